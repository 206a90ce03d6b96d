// What the rich edit draws: colours and styles where the text is, start
// indents, the selection, the blinking caret, Chinese in a Latin face,
// transparency, objects at their extent and nothing under a redraw lock.
#include <functional>

#include "tests/platform/win/richedit/RichHarness.h"

using namespace retest;

namespace {

// Creates rich edit controls in a host window, gives them text, formats, selections or embedded
// objects, and judges most results by reading pixels back from the window. Character positions are
// turned into client rectangles, and the pixels inside them are counted by closeness to a colour
// or by difference from the background. A paint has to be finished before pixels are read, so
// tests force one after a change with UpdateWindow and Pump. Keyboard focus decides whether
// selection and caret show, so several tests park it on the host first. Two small embedded objects
// supply content whose size, colour and draw count are known in advance.
class RichPaint : public TRichTest {
protected:
  // The control has been painted once and its messages handled before it is returned, so a test
  // starts from a settled window rather than from a pending first paint.
  HWND MakeShown(DWORD Style = ES_MULTILINE, int W = 360, int H = 200, DWORD Ex = 0) {
    HWND e = Make(Style, W, H, RICHEDIT_CLASSW, Ex);
    UpdateWindow(e);
    Pump();
    return e;
  }
  // EM_POSFROMCHAR takes the point to fill in wParam and the character index in lParam. The result
  // is in client coordinates, which the pixel readers below use as well. An index equal to the
  // text length gives the end of the text, which tests use as a right edge.
  static POINT At(HWND E, int Cp) {
    POINT p{};
    SendMessageW(E, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), Cp);
    return p;
  }
  // Pixels of colour C (within Tolerance per channel) in R.
  static int CountNear(HWND E, const RECT& R, COLORREF C, int Tolerance = 40) {
    TPixels px(E, R);
    int n = 0;
    for (int y = R.top; y < R.bottom; ++y)
      for (int x = R.left; x < R.right; ++x) {
        COLORREF p = px(x, y);
        // The channel getters yield bytes, which are promoted to int before the subtraction, so a
        // darker pixel gives a negative difference and abs sees the true distance. With C =
        // RGB(255, 0, 0) and the default 40, RGB(220, 30, 30) counts and RGB(200, 0, 0) does not,
        // being 55 away in red.
        if (std::abs(GetRValue(p) - GetRValue(C)) <= Tolerance && std::abs(GetGValue(p) - GetGValue(C)) <= Tolerance &&
            std::abs(GetBValue(p) - GetBValue(C)) <= Tolerance)
          ++n;
      }
    return n;
  }
  // Counts exact mismatches with Background, so softened glyph edges count as ink too. It
  // therefore suits tests for blankness (0) or a modest minimum, not for an exact glyph area.
  static int Ink(HWND E, const RECT& R, COLORREF Background) {
    TPixels px(E, R);
    int n = 0;
    for (int y = R.top; y < R.bottom; ++y)
      for (int x = R.left; x < R.right; ++x) n += px(x, y) != Background;
    return n;
  }
  static void Repaint(HWND E) {
    InvalidateRect(E, nullptr, TRUE);
    UpdateWindow(E);
    Pump();
  }
};

TEST_F(RichPaint, RunsDrawInTheirColoursAndStyles) {
  HWND e = MakeShown();
  SetText(e, u"RED green LINK");
  Sel(e, 0, 3);
  SetFormat(e, Face(u"Tahoma", 360, RGB(255, 0, 0), CFE_BOLD));
  Sel(e, 4, 9);
  SetFormat(e, Face(u"Tahoma", 360, RGB(0, 160, 0), CFE_ITALIC));
  Sel(e, 10, 14);
  CHARFORMAT2W link = Face(u"Tahoma", 360, 0, CFE_LINK | CFE_AUTOCOLOR);
  // An effect bit is applied only where its mask bit is set, so CFE_LINK would be ignored without
  // this.
  link.dwMask |= CFM_LINK;
  SetFormat(e, link);
  Sel(e, 0, 0);
  // With the focus on the host and the selection collapsed, neither highlight nor caret can add
  // coloured pixels to the counts.
  SetFocus(Host.Wnd);
  Repaint(e);
  Shot(Host.Wnd, "richedit_runs");
  POINT r0 = At(e, 0), g0 = At(e, 4), l0 = At(e, 10), end = At(e, 14);
  // Each box runs from the start of its run to the start of the next, so the first two include the
  // space after the word.
  RECT red{r0.x, r0.y, g0.x, r0.y + 30}, green{g0.x, g0.y, l0.x, g0.y + 30}, lnk{l0.x, l0.y, end.x, l0.y + 30};
  EXPECT_GT(CountNear(e, red, RGB(255, 0, 0)), 40);
  EXPECT_EQ(CountNear(e, red, RGB(0, 160, 0)), 0);
  EXPECT_GT(CountNear(e, green, RGB(0, 160, 0)), 30);
  EXPECT_EQ(CountNear(e, green, RGB(255, 0, 0)), 0);
  // A link in the automatic colour is blue and underlined: a blue row
  // under the letters runs the whole width of the word.
  EXPECT_GT(CountNear(e, lnk, RGB(0, 0, 255)), 30);
  TPixels px(e, lnk);
  int longest = 0;
  for (int y = lnk.top; y < lnk.bottom; ++y) {
    int run = 0;
    // Blue must exceed red by more than 60, which leaves out white, grey and black, where the
    // channels are equal. The sum is of all such pixels in the row, not of an unbroken stretch, so
    // only a row that is mostly blue, as an underline is, reaches three quarters of the word's
    // width.
    for (int x = lnk.left; x < lnk.right; ++x) run += GetBValue(px(x, y)) - GetRValue(px(x, y)) > 60;
    longest = std::max(longest, run);
  }
  EXPECT_GT(longest, (lnk.right - lnk.left) * 3 / 4);
  // The white background around the text.
  EXPECT_EQ(Pixel(e, 350, 190), RGB(255, 255, 255));
}

TEST_F(RichPaint, CapitalsAndHiddenTextDrawAsTheirEffectsSay) {
  HWND e = MakeShown();
  // One paragraph per case; each begins with the same three letters.
  SetText(e, u"abc|\rabc|\rabc|\rABC|\rabHIDDENcd");
  // Setting the same bits in mask and effects turns that one effect on and leaves the other
  // formatting of the range alone. The ranges below follow from five characters per paragraph,
  // break included: the second starts at 5, the third at 10 and the last at 20, which puts HIDDEN
  // at 22 to 28.
  auto effect = [&](int From, int To, DWORD Mask) {
    Sel(e, From, To);
    CHARFORMAT2W cf{};
    cf.dwMask = Mask;
    cf.dwEffects = Mask;
    SetFormat(e, cf);
  };
  effect(5, 8, CFM_ALLCAPS);
  effect(10, 13, CFM_SMALLCAPS);
  effect(22, 28, CFM_HIDDEN);
  Sel(e, 0, 0);
  SetFocus(Host.Wnd);
  Repaint(e);
  Shot(Host.Wnd, "richedit_caps_hidden");
  // The width of the first three letters of a paragraph. Para 3 starts at 3 * 5 = 15, so its width
  // is the distance from character 15 to character 18. This holds only while the first four
  // paragraphs keep their length of five.
  auto width = [&](int Para) {
    int s = Para * 5;
    return At(e, s + 3).x - At(e, s).x;
  };
  const int plain = width(0), all = width(1), small = width(2), upper = width(3);
  EXPECT_EQ(all, upper) << "all capitals are the capitals";
  EXPECT_NE(plain, upper);
  EXPECT_LT(small, upper) << "small capitals are smaller";
  EXPECT_NE(small, plain);
  // Hidden text takes no room (so leaves no ink); it stays in the text.
  EXPECT_EQ(At(e, 28).x, At(e, 22).x);
  // Position 28 is the c after the hidden word. Ink found there shows that the text after the
  // hidden range is still drawn, moved up against the b.
  POINT c = At(e, 28);
  EXPECT_EQ(Text(e).substr(20), u"abHIDDENcd");
  RECT after{c.x, c.y, c.x + 14, c.y + 14};
  EXPECT_GT(Ink(e, after, RGB(255, 255, 255)), 5);
}

TEST_F(RichPaint, StartIndentMovesTheInk) {
  HWND e = MakeShown();
  SetText(e, u"indented paragraph\rflush");
  Sel(e, 0, 0);
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_STARTINDENT;
  pf.dxStartIndent = 1440;  // one inch: 96 pixels here
  SendMessageW(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  Repaint(e);
  // The first paragraph has 18 letters and spaces and then its break, so character 19 is the first
  // of the second paragraph, which has no indent and serves as the reference.
  POINT p0 = At(e, 0), p1 = At(e, 19);
  EXPECT_EQ(p0.x, p1.x + 96);
  // The strip stops just short of the text, so the column that touches the first letter is not
  // judged.
  RECT left{0, p0.y, p0.x - 1, p1.y};
  EXPECT_EQ(Ink(e, left, RGB(255, 255, 255)), 0);
  RECT right{p0.x, p0.y, p0.x + 80, p1.y};
  EXPECT_GT(Ink(e, right, RGB(255, 255, 255)), 20);
  RECT second{p1.x, p1.y, p1.x + 30, p1.y + 14};
  EXPECT_GT(Ink(e, second, RGB(255, 255, 255)), 10);
}

TEST_F(RichPaint, SelectionIsHighlightedOnlyWhileFocused) {
  HWND e = MakeShown();
  SetText(e, u"select me");
  SetFocus(e);
  Pump();
  Sel(e, 0, 6);
  Repaint(e);
  POINT a = At(e, 0), b = At(e, 6);
  RECT r{a.x, a.y, b.x, a.y + 12};
  COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
  // The strip is 12 pixels high, so 6 per column means more than half of it has the highlight
  // colour; the letters take up part of the rest.
  EXPECT_GT(CountNear(e, r, hi, 10), (b.x - a.x) * 6);
  RECT rest{b.x + 2, a.y, b.x + 20, a.y + 12};
  EXPECT_EQ(CountNear(e, rest, hi, 10), 0);
  SetFocus(Host.Wnd);
  Repaint(e);
  EXPECT_EQ(CountNear(e, r, hi, 10), 0);
}

TEST_F(RichPaint, CaretBlinksOnTheClock) {
  HWND e = MakeShown();
  SetText(e, u"ab");
  SetFocus(e);
  Pump();
  Sel(e, 1, 1);
  Pump();
  POINT c = At(e, 1);
  RECT col{c.x - 1, c.y + 2, c.x + 2, c.y + 10};
  std::vector<int> ink;
  // Each pass samples before it moves the clock by one blink time, so the four samples fall at 0,
  // 1, 2 and 3 blinks. The column may also hold ink of the letters beside the caret, but that is
  // the same in each sample, so only the caret can make them differ. Nothing is assumed about
  // which phase comes first.
  for (int i = 0; i < 4; ++i) {
    ink.push_back(Ink(e, col, RGB(255, 255, 255)));
    AdvanceClock(GetCaretBlinkTime());
    Pump();
  }
  // On and off in turn.
  EXPECT_NE(ink[0], ink[1]);
  EXPECT_EQ(ink[0], ink[2]);
  EXPECT_EQ(ink[1], ink[3]);
}

TEST_F(RichPaint, ChineseInATahomaRunHasRealGlyphs) {
  HWND e = MakeShown();
  const WideString text = u"中文聊天记录";
  SetText(e, text);
  Sel(e, 0, static_cast<int>(text.size()));
  SetFormat(e, Face(u"Tahoma", 280, RGB(0, 0, 0)));
  Sel(e, 0, 0);
  SetFocus(Host.Wnd);
  Repaint(e);
  Shot(Host.Wnd, "richedit_chinese");
  // A placeholder box would pass the width and ink checks below, so the engine's own count has to
  // rule it out.
  EXPECT_EQ(fotre::EngineOf(e)->UnknownGlyphs(), 0);
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    POINT a = At(e, i), b = At(e, i + 1);
    RECT cell{a.x, a.y, b.x, a.y + 18};
    EXPECT_GT(b.x - a.x, 8) << i;
    EXPECT_GT(Ink(e, cell, RGB(255, 255, 255)), 15) << i;
  }
}

TEST_F(RichPaint, UnknownFacesDrawInTheDefaultFace) {
  HWND e = MakeShown();
  SetText(e, u"Sample");
  Repaint(e);
  int plain = At(e, 6).x - At(e, 0).x;
  Sel(e, 0, 6);
  CHARFORMAT2W f{};
  f.dwMask = CFM_FACE;
  // The name has 14 characters and a terminator, 15 units of two bytes, which makes the 30 bytes
  // copied.
  std::memcpy(f.szFaceName, u"NoSuchFace Pro", 30);
  SetFormat(e, f);
  EXPECT_EQ(WideString(Format(e).szFaceName), u"NoSuchFace Pro");  // kept as given
  EXPECT_EQ(At(e, 6).x - At(e, 0).x, plain);                      // drawn as the default
}

TEST_F(RichPaint, TransparentWindowsShowTheParent) {
  // The host fills itself green when asked to erase. R = 1 answers that the background is done,
  // and returning true marks the message as handled; other messages return false.
  Host.Handler = [](UINT Msg, WPARAM W, LPARAM, LRESULT& R) {
    if (Msg != WM_ERASEBKGND) return false;
    RECT all{0, 0, 600, 460};
    HBRUSH b = CreateSolidBrush(RGB(0, 200, 0));
    FillRect(reinterpret_cast<HDC>(W), &all, b);
    DeleteObject(b);
    R = 1;
    return true;
  };
  // With WS_CLIPCHILDREN the host's painting would leave out the area of its child, and no green
  // would lie beneath the transparent control.
  SetWindowLongPtrW(Host.Wnd, GWL_STYLE, GetWindowLongPtrW(Host.Wnd, GWL_STYLE) & ~WS_CLIPCHILDREN);
  HWND e = MakeShown(ES_MULTILINE, 200, 80, WS_EX_TRANSPARENT);
  SetText(e, u"over green");
  RedrawWindow(Host.Wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  Shot(Host.Wnd, "richedit_transparent");
  EXPECT_EQ(Pixel(e, 190, 70), RGB(0, 200, 0));
  RECT text{0, 0, 80, 16};
  EXPECT_GT(Ink(e, text, RGB(0, 200, 0)), 20);
  // Opaque: its own background.
  SetWindowLongPtrW(e, GWL_EXSTYLE, 0);
  Repaint(e);
  EXPECT_EQ(Pixel(e, 190, 70), RGB(255, 255, 255));
}

// A test object: a magenta block of its extent.
class TBlock : public fotre::TEmbedded {
public:
  TBlock(int W, int H, bool Below = false) : FSize{W, H}, FBelow(Below) {}
  SIZE Extent() override { return FSize; }
  bool BelowBaseline() override { return FBelow; }
  void Draw(HDC DC, const RECT& R) override {
    ++Draws;
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(DC, &R, b);
    DeleteObject(b);
  }
  // Lets a test show that a step caused no paint: the count is read before and after.
  int Draws = 0;

private:
  SIZE FSize;
  bool FBelow;
};

TEST_F(RichPaint, ObjectsDrawAtTheirExtentInTheLine) {
  HWND e = MakeShown();
  SetText(e, u"ab");
  auto block = std::make_shared<TBlock>(40, 30);
  fotre::EngineOf(e)->InsertObject(1, block);
  EXPECT_EQ(Text(e), u"a\xFFFC" u"b");
  EXPECT_EQ(fotre::EngineOf(e)->Doc().ObjectCount(), 1);
  Sel(e, 0, 0);
  SetFocus(Host.Wnd);
  Repaint(e);
  Shot(Host.Wnd, "richedit_object");
  POINT p = At(e, 1), q = At(e, 2);
  EXPECT_EQ(q.x - p.x, 40);
  RECT box{p.x - 2, 0, p.x + 42, 60};
  // The box is larger than the object on the sides and below, and the tolerance is 0. Exactly 40 *
  // 30 = 1200 magenta pixels therefore means the object was neither stretched nor clipped.
  EXPECT_EQ(CountNear(e, box, RGB(255, 0, 255), 0), 40 * 30);
  EXPECT_EQ(SendMessageW(e, EM_SELECTIONTYPE, 0, 0), SEL_EMPTY);
  Sel(e, 1, 2);
  EXPECT_EQ(SendMessageW(e, EM_SELECTIONTYPE, 0, 0), SEL_OBJECT);
  // Undo takes it out and back in.
  Sel(e, 0, 3);
  Replace(e, u"");
  EXPECT_EQ(fotre::EngineOf(e)->Doc().ObjectCount(), 0);
  SendMessageW(e, EM_UNDO, 0, 0);
  EXPECT_EQ(fotre::EngineOf(e)->Doc().ObjectCount(), 1);
  // Out of view, a changed object costs no paint.
  for (int i = 0; i < 30; ++i) Append(e, u"\rmore");
  SendMessageW(e, WM_VSCROLL, SB_BOTTOM, 0);
  // Paints still pending from the appends and the scroll are finished here, so the draw count read
  // next is settled and a later increase could come only from ObjectChanged.
  Pump();
  RECT r;
  EXPECT_FALSE(fotre::EngineOf(e)->ObjectRect(block.get(), r));
  int before = block->Draws;
  fotre::EngineOf(e)->ObjectChanged(block.get());
  UpdateWindow(e);
  Pump();
  EXPECT_EQ(block->Draws, before);
}

TEST_F(RichPaint, NothingIsPaintedUnderARedrawLock) {
  HWND e = MakeShown();
  SetText(e, u"before");
  Repaint(e);
  RECT all{0, 0, 360, 40};
  int inkBefore = Ink(e, all, RGB(255, 255, 255));
  ASSERT_GT(inkBefore, 0);
  SendMessageW(e, WM_SETREDRAW, FALSE, 0);
  SetText(e, u"");
  // The text is already empty, but the lock holds the paint back, so the ink counted next must
  // still be that of the old word.
  Repaint(e);
  EXPECT_EQ(Ink(e, all, RGB(255, 255, 255)), inkBefore);
  SendMessageW(e, WM_SETREDRAW, TRUE, 0);
  // No InvalidateRect comes before this, so switching redraw back on must itself have marked the
  // control for painting; otherwise the old word would stay.
  UpdateWindow(e);
  Pump();
  EXPECT_EQ(Ink(e, all, RGB(255, 255, 255)), 0);
  // WM_PRINTCLIENT draws into the DC it is given.
  SetText(e, u"printed");
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would have no colours.
  HBITMAP bmp = CreateCompatibleBitmap(screen, 360, 200);
  SelectObject(mem, bmp);
  SendMessageW(e, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
  int ink = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) ink += GetPixel(mem, x, y) != RGB(255, 255, 255);
  EXPECT_GT(ink, 20);
  // The DC goes first, since a bitmap cannot be deleted while it is selected into one.
  DeleteDC(mem);
  DeleteObject(bmp);
  ReleaseDC(nullptr, screen);
}

TEST_F(RichPaint, ScrollingKeepsOnlyTheVisibleLinesDrawn) {
  HWND e = MakeShown(ES_MULTILINE | WS_VSCROLL, 300, 100);
  // The first line gets no leading break, so 200 appends make exactly 200 lines and not 201.
  for (int i = 0; i < 200; ++i) Append(e, (i ? u"\rline " : u"line ") + Utf8ToWide(std::to_string(i)));
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 200);
  SendMessageW(e, WM_VSCROLL, SB_BOTTOM, 0);
  int first = static_cast<int>(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(first, 180);
  SendMessageW(e, EM_LINESCROLL, 0, -10);
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), first - 10);
  LRESULT r = SendMessageW(e, EM_SCROLL, SB_LINEDOWN, 0);
  // The low word of the EM_SCROLL result is the number of lines moved; it is signed because
  // scrolling up gives a negative count.
  EXPECT_EQ(static_cast<SHORT>(LOWORD(r)), 1);
  // The wheel scrolls three lines a notch.
  int at = static_cast<int>(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  // The wheel delta sits in the high word. 120 is one notch away from the user, so the first
  // visible line goes down by three.
  SendMessageW(e, WM_MOUSEWHEEL, MAKELONG(0, 120), 0);
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), at - 3);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
  EXPECT_GT(si.nMax, 1000);
  Repaint(e);
  Shot(Host.Wnd, "richedit_scrolled");
}

// Scrolled down a pixel at a time through a line and a half, the view
// shows the same pixels one row higher each time: lines cut at the top
// still draw what shows of them.
TEST_F(RichPaint, ScrolledAPixelTheViewMovesAPixel) {
  HWND e = MakeShown(ES_MULTILINE, 160, 90);
  WideString text;
  for (int i = 0; i < 6; ++i) text += u"words that wrap in a narrow view, Wyj " + Utf8ToWide(std::to_string(i)) + u" ";
  SetText(e, text + u"\rgy last");
  RECT tr{};
  SendMessageW(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&tr));
  // Scrolls to Y, checks that exactly this position was taken and not one rounded to a line, then
  // repaints and returns the pixels of the text rectangle row by row. Pixel (x, y) is at index y *
  // w + x, counted from the rectangle's corner.
  auto view = [&](int Y) {
    POINT p{0, Y};
    SendMessageW(e, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&p));
    POINT now{};
    SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&now));
    EXPECT_EQ(now.y, Y);
    Repaint(e);
    TPixels px(e, tr);
    std::vector<COLORREF> rows;
    for (int y = tr.top; y < tr.bottom; ++y)
      for (int x = tr.left; x < tr.right; ++x) rows.push_back(px(x, y));
    return rows;
  };
  const int w = tr.right - tr.left, h = tr.bottom - tr.top;
  const std::vector<COLORREF> first = view(0);
  // Guards against an empty view, which would match itself at any offset.
  ASSERT_GT(std::count_if(first.begin(), first.end(), [](COLORREF C) { return C != RGB(255, 255, 255); }), 200);
  for (int d = 1; d <= 24; ++d) {
    const std::vector<COLORREF> now = view(d);
    int differ = 0;
    // Only rows present in both views are compared. For d = 3, row 0 now must equal row 3 of the
    // first view, and the last three rows are left out because they show text that was not visible
    // before.
    for (int y = 0; y + d < h; ++y)
      for (int x = 0; x < w; ++x)
        differ += now[static_cast<size_t>(y) * w + x] != first[static_cast<size_t>(y + d) * w + x];
    EXPECT_EQ(differ, 0) << "scrolled by " << d;
  }
}

// The scroll bar follows a batch of changes once they are painted: its
// pixels then are those of a bar drawn at once with the same settings, and
// not those it had before the batch.
TEST_F(RichPaint, TheScrollBarShowsTheTextAfterThePaint) {
  struct TCase {
    const char* Name;
    bool Locked;  // the batch under WM_SETREDRAW FALSE
  };
  for (const TCase& c : {TCase{"lines added one by one", false}, TCase{"lines added under a redraw lock", true}}) {
    HWND e = MakeShown(ES_MULTILINE | WS_VSCROLL, 200, 100);
    RECT client;
    GetClientRect(e, &client);
    // The bar lies outside the client area, directly to its right, so its rectangle in client
    // coordinates starts at client.right.
    const RECT barRect{client.right, 0, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom};
    auto bar = [&] {
      TPixels px(e, barRect);
      std::vector<COLORREF> out;
      for (int y = barRect.top; y < barRect.bottom; ++y)
        for (int x = barRect.left; x < barRect.right; ++x) out.push_back(px(x, y));
      return out;
    };
    SetText(e, u"one");
    Repaint(e);
    std::vector<COLORREF> before = bar();
    if (c.Locked) SendMessageW(e, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < 60; ++i) Append(e, u"\rline " + Utf8ToWide(std::to_string(i)));
    SendMessageW(e, WM_VSCROLL, SB_BOTTOM, 0);
    if (c.Locked) SendMessageW(e, WM_SETREDRAW, TRUE, 0);
    Repaint(e);
    std::vector<COLORREF> after = bar();
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si)) << c.Name;
    EXPECT_GT(si.nMax, 500) << c.Name;
    EXPECT_GT(si.nPos, 0) << c.Name;
    // Sets the values just read back again with an immediate redraw, which gives the reference
    // picture. It has to come after the bar was captured in after, or that capture would show this
    // redraw instead of the paint under test.
    SetScrollInfo(e, SB_VERT, &si, TRUE);
    EXPECT_NE(after, before) << c.Name;
    EXPECT_EQ(after, bar()) << c.Name;
    DestroyWindow(e);
  }
}

// An object that draws opaque pixels with alpha, as pictures drawn through
// GDI+ leave them.
class TAlphaBlock : public fotre::TEmbedded {
public:
  SIZE Extent() override { return SIZE{20, 12}; }
  bool BelowBaseline() override { return false; }
  // Writes straight into the memory behind the DC, where GDI clipping does not apply, so the loops
  // clamp to the surface themselves. org moves R from DC coordinates to surface coordinates. The
  // value written has alpha 255 over red 0x20, green 0x60 and blue 0xA0. Without a readable 32-bit
  // surface nothing is drawn.
  void Draw(HDC DC, const RECT& R) override {
    POINT org{};
    fotgdi::TPixels px;
    HBITMAP surface = fotgdi::DCSurface(DC, &org);
    if (!surface || !fotgdi::GetBitmapPixels(surface, px) || px.BitsPixel != 32) return;
    for (int y = std::max<int>(R.top + org.y, 0); y < std::min<int>(R.bottom + org.y, px.Height); ++y)
      for (int x = std::max<int>(R.left + org.x, 0); x < std::min<int>(R.right + org.x, px.Width); ++x)
        reinterpret_cast<uint32_t*>(px.Top + y * px.Stride)[x] = 0xFF2060A0u;
  }
};

// What a paint leaves is colour with alpha 0, as the GDI keeps it, under
// every kind of ink: text, a large bold italic run, an underlined link, a
// selection, an object drawing with alpha; in a DIB it is printed into and
// in the window's own pixels.
TEST_F(RichPaint, PaintedPixelsCarryNoAlpha) {
  struct TCase {
    const char* Name;
    std::function<void(HWND)> Make;
  };
  const TCase cases[] = {
      {"text", [](HWND E) { SetText(E, u"ink on every line\rand more ink"); }},
      {"a large bold italic run",
       [](HWND E) {
         SetText(E, u"ink\rWide");
         Sel(E, 4, 8);
         SetFormat(E, Face(u"Tahoma", 400, RGB(0, 0, 128), CFE_BOLD | CFE_ITALIC));
         Sel(E, 0, 0);
       }},
      {"an underlined link",
       [](HWND E) {
         // Detection is switched on before the text goes in, so that the address is recognised as
         // the text arrives.
         SendMessageW(E, EM_AUTOURLDETECT, TRUE, 0);
         SetText(E, u"see http://example.org/ now");
       }},
      {"a selection",
       [](HWND E) {
         SetText(E, u"ink on every line\rand more ink");
         // The highlight is drawn only while the control has the focus.
         SetFocus(E);
         Sel(E, 2, 20);
       }},
      {"an object drawing with alpha",
       [](HWND E) {
         SetText(E, u"a b\rc");
         fotre::EngineOf(E)->InsertObject(2, std::make_shared<TAlphaBlock>());
       }},
  };
  for (const TCase& c : cases) {
    HWND e = MakeShown(ES_MULTILINE, 101, 51);
    c.Make(e);
    RECT cl;
    GetClientRect(e, &cl);
    const int w = cl.right, h = cl.bottom;
    // Printed into a DIB.
    const std::vector<uint32_t> px = Printed(e, 0xFF000000u);
    ASSERT_EQ(px.size(), static_cast<size_t>(w) * h) << c.Name;
    int ink = 0, alpha = 0;
    for (uint32_t p : px) {
      // The low 24 bits are the colour and the top byte is the alpha. A pixel of 0x00FFFFFF is
      // plain background and adds to neither count, while 0xFF000000 would add to both.
      ink += (p & 0xFFFFFF) != 0xFFFFFF;
      alpha += (p >> 24) != 0;
    }
    // Without this a control that drew nothing would pass the alpha check.
    EXPECT_GT(ink, 50) << c.Name;
    EXPECT_EQ(alpha, 0) << c.Name << ", printed";
    // The window's own pixels after its paint.
    Repaint(e);
    HDC dc = GetDC(e);
    POINT org{};
    fotgdi::TPixels sp;
    ASSERT_TRUE(fotgdi::GetBitmapPixels(fotgdi::DCSurface(dc, &org), sp)) << c.Name;
    alpha = 0;
    for (int y = 0; y < h; ++y) {
      // The surface may start elsewhere than the client area, so org shifts both the row and the
      // column to the window's own pixels.
      const auto* row = reinterpret_cast<const uint32_t*>(sp.Top + (y + org.y) * sp.Stride) + org.x;
      for (int x = 0; x < w; ++x) alpha += (row[x] >> 24) != 0;
    }
    ReleaseDC(e, dc);
    EXPECT_EQ(alpha, 0) << c.Name << ", painted";
    DestroyWindow(e);
  }
}

// The scroll bar follows every change of the text: at once after the
// messages that change it, and after lines added the way a chat view adds
// them by the next paint or the next other message.
TEST_F(RichPaint, TheScrollBarFollowsEachChange) {
  WideString lines;
  for (int i = 0; i < 40; ++i) lines += u"line " + Utf8ToWide(std::to_string(i)) + u"\r";
  auto range = [](HWND E) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE;
    GetScrollInfo(E, SB_VERT, &si);
    return si.nMax;
  };
  struct TCase {
    const char* Name;
    std::function<void(HWND)> Change;
  };
  const TCase cases[] = {
      {"text set", [&](HWND E) { SetText(E, lines); }},
      {"text streamed in",
       [&](HWND E) {
         // The lines take 10 * 7 + 30 * 8 = 310 bytes, since numbers from 10 on have two digits.
         std::string u8 = WideToUtf8(lines);  // ASCII: the same as 8-bit text
         struct TSource {
           std::string Data;
           size_t At = 0;
         } src{u8, 0};
         EDITSTREAM es{};
         es.dwCookie = reinterpret_cast<DWORD_PTR>(&src);
         // The lambda captures nothing, as it must to become a plain function pointer; its state
         // arrives through the cookie. Each call hands over at most Cb bytes and moves At forward.
         // If Cb were 256, the calls would give 256, then 54, then 0 bytes, and 0 bytes ends the
         // stream. The return value 0 means no error. src outlives the calls because SendMessageW
         // returns only when the streaming is done.
         es.pfnCallback = [](DWORD_PTR Cookie, BYTE* Buf, LONG Cb, LONG* Got) -> DWORD {
           auto* s = reinterpret_cast<TSource*>(Cookie);
           size_t n = std::min<size_t>(static_cast<size_t>(Cb), s->Data.size() - s->At);
           std::memcpy(Buf, s->Data.data() + s->At, n);
           s->At += n;
           *Got = static_cast<LONG>(n);
           return 0;
         };
         SendMessageW(E, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&es));
       }},
      {"an append undone",
       [&](HWND E) {
         SetText(E, lines);
         Append(E, lines);
         // Lets the appended lines reach the scroll bar first, so the undo has to shrink a range
         // that had really grown.
         SendMessageW(E, EM_GETLINECOUNT, 0, 0);
         SendMessageW(E, EM_UNDO, 0, 0);
       }},
      {"lines appended, then painted",
       [&](HWND E) {
         Append(E, lines);
         UpdateWindow(E);
       }},
      {"lines appended, then the line count asked",
       [&](HWND E) {
         Append(E, lines);
         SendMessageW(E, EM_GETLINECOUNT, 0, 0);
       }},
  };
  // A control filled in one step gives the expected range. Each case ends with the same text in a
  // control of the same size and style, so its range must be equal.
  HWND ref = MakeShown(ES_MULTILINE | WS_VSCROLL, 200, 100);
  SetText(ref, lines);
  const int want = range(ref);
  ASSERT_GT(want, 500);
  for (const TCase& c : cases) {
    HWND e = MakeShown(ES_MULTILINE | WS_VSCROLL, 200, 100);
    c.Change(e);
    // The range is read right after the change with no repaint in between, since a paint here
    // could bring a late bar up to date and hide the delay.
    EXPECT_EQ(range(e), want) << c.Name;
    DestroyWindow(e);
  }
}

}  // namespace
