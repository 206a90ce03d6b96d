// Objects in chat text: shortcut expansion, the sizing of animated
// pictures, the progress bar's rules and pixels, and the insertion routines
// into a chat text control with emoticons from a list of our own.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <set>

#include "UI/OleDragdrop/RichEditUtils.h"
#include "im/Emoticons.h"
#include "im/RichEdit2.h"
#include "platform/rtl/StrUtils.h"
#include "tests/gifsprite/GifFiles.h"
#include "platform/rtl/Clock.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

// ---- shortcut expansion -------------------------------------------------------------

std::string Show(const std::vector<TEmoticonPiece>& Pieces) {
  std::string s;
  // A piece with an index of 0 or more is an emoticon and is shown in brackets; any other is text
  // in quotes. The quotes show where pieces begin and end, so text split in two would not look
  // like one piece.
  for (const TEmoticonPiece& p : Pieces) s += p.Emoticon >= 0 ? "[" + std::to_string(p.Emoticon) + "]" : "'" + WideToUtf8(p.Text) + "'";
  return s;
}

TEST(EmoticonShortcuts, TokensStartAtMarksAndEndAtBlanks) {
  // Known shortcuts, found ignoring letter case.
  const std::vector<std::string> known = {":)", "/b", ":D", "(ok)"};
  // Stands in for the emoticon list: it returns an index into known, or -1. Both sides are
  // lowered, so ":d" finds ":D". The cast to unsigned char is needed because tolower is undefined
  // for negative values, which bytes of non-ASCII text can have.
  auto find = [&](const AnsiString& S) {
    for (size_t i = 0; i < known.size(); ++i) {
      std::string a = S, b = known[i];
      for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (a == b) return static_cast<int>(i);
    }
    return -1;
  };
  // A token runs from a mark to the next blank or the end, and only the whole token is looked up.
  // In ":):)" the second colon starts a new token, so the first ":)" stays text and the second
  // becomes emoticon 0.
  struct Row {
    const char16_t* Text;
    const char* Want;
  } rows[] = {
      {u"hi :) there", "'hi '[0]'there'"},            // the blank after the emoticon goes with it
      {u"(x y", "'(x y'"},                             // an unknown token stays as it was
      {u"a:/b", "'a:'[1]"},                            // the slash restarts the token
      {u"see :)", "'see '[0]"},                        // at the end, without a blank
      {u":) first", "[0]'first'"},                     // at the start
      {u":d", "[2]"},                                  // letter case
      {u":):)", "':)'[0]"},                            // back to back: the later start wins
      {u"::)", "':'[0]"},                              // overlapping marks
      {u"(ok) :) /b", "[3][0][1]"},                    // one after another with blanks
      {u"x :( y", "'x :( y'"},
      {u"no marks at all", "'no marks at all'"},
      {u"", ""},
      {u"end:", "'end:'"},                             // a lone mark at the end
      {u"中文 :) 好", "'中文 '[0]'好'"},
  };
  for (const Row& r : rows) EXPECT_EQ(Show(SplitEmoticons(r.Text, find)), r.Want) << WideToUtf8(r.Text);
}

// ---- sizes ----------------------------------------------------------------------------

TEST(GifExtent, RequestsNeverPassThePictureAndKeepItsProportion) {
  // Sizes are held in hundredths of a millimetre, 2540 to the inch, so 100 pixels at 96 dpi are
  // about 2646 units. Results are compared after conversion back to pixels, where the rounding no
  // longer shows.
  const SIZEL pic{PixelsToHiMetric(100, 96), PixelsToHiMetric(40, 96)};
  // A zero means "not given". Width 50 gives height 50 * 40 / 100 = 20, and width 200 is first
  // lowered to 100 and then gives 40. With both zero the result stays zero, which stands for the
  // natural size, and with both given the proportion is not enforced.
  struct Row {
    int W, H;
    int WantW, WantH;  // pixels
  } rows[] = {
      {50, 0, 50, 20},    // the height follows the width
      {0, 20, 50, 20},    // and the width the height
      {200, 0, 100, 40},  // lowered to the picture
      {0, 0, 0, 0},       // natural size
      {30, 30, 30, 30},   // both given: as asked
  };
  for (const Row& r : rows) {
    SIZEL s = FitGifExtent(r.W, r.H, pic, 96);
    EXPECT_EQ(HiMetricToPixels(s.cx, 96), r.WantW) << r.W << "x" << r.H;
    EXPECT_EQ(HiMetricToPixels(s.cy, 96), r.WantH) << r.W << "x" << r.H;
  }
}

// ---- progress bar ---------------------------------------------------------------------

class TViewSink : public TInterfacedImpl<IAdviseSink> {
public:
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  // The only notice that is counted; the other sink methods exist because the interface demands
  // them.
  void OnViewChange(DWORD, LONG) override { ++Changes; }
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override {}
  int Changes = 0;
};

TEST(OleProgressBar, PropertyRulesAndViewNotices) {
  ComPtr<TOleProgressBar> p(new TOleProgressBar);
  ComPtr<TViewSink> sink(new TViewSink);
  // Without ADVF_PRIMEFIRST nothing is sent on connecting, so the first change of position brings
  // the count to exactly 1.
  ASSERT_EQ(p->SetAdvise(DVASPECT_CONTENT, 0, sink.Get()), S_OK);
  EXPECT_EQ(p->SetAdvise(DVASPECT_ICON, 0, sink.Get()), DV_E_DVASPECT);
  p->SetPosition(50);
  EXPECT_EQ(sink->Changes, 1);
  p->SetMax(0);  // not above Min: Min + 1, and Position follows
  // Min is 0 here, so asking for Max 0 gives 1, and the position of 50 is pulled down to the new
  // limit. Below, -5 is raised to Min and a higher Min lifts the position along with it.
  EXPECT_EQ(p->Max(), 1);
  EXPECT_EQ(p->Position(), 1);
  p->SetPosition(-5);
  EXPECT_EQ(p->Position(), 0);
  p->SetMin(1);
  EXPECT_EQ(p->Position(), 1);
  p->SetHeight(5);
  EXPECT_EQ(p->BarHeight(), 5);
  // Taken as a baseline because the number of notices sent by the setters above is not part of
  // this check.
  int n = sink->Changes;
  p->SetText(u"a.jpg");
  p->SetText(u"a.jpg");
  EXPECT_EQ(sink->Changes, n + 1) << "the same text tells nothing";
  // Once only: the sink goes after its first notice.
  ComPtr<TViewSink> once(new TViewSink);
  p->SetAdvise(DVASPECT_CONTENT, ADVF_ONLYONCE | ADVF_PRIMEFIRST, once.Get());
  // ADVF_PRIMEFIRST sends a notice from within SetAdvise, and with ADVF_ONLYONCE that first notice
  // uses up the connection, so the count must stay at 1 afterwards.
  EXPECT_EQ(once->Changes, 1);
  p->SetPosition(0);
  EXPECT_EQ(once->Changes, 1);
  // Unsupported verbs answer OLEOBJ_S_INVALIDVERB, which is a success code, so callers must
  // compare the value and not merely test for failure. Hide has to stay last, because the check
  // after the loop reads the state it leaves.
  struct Verb {
    LONG V;
    HRESULT R;
  } verbs[] = {{0, S_OK}, {-7, S_OK}, {-2, OLEOBJ_S_INVALIDVERB}, {3, OLEOBJ_S_INVALIDVERB}, {-3, S_OK}};
  for (const Verb& v : verbs) EXPECT_EQ(p->DoVerb(v.V, nullptr, nullptr, 0, nullptr, nullptr), v.R) << v.V;
  EXPECT_FALSE(p->Active()) << "hide";
  IEnumOLEVERB* e = nullptr;
  EXPECT_EQ(p->EnumVerbs(&e), E_NOTIMPL);
  // Extents arrive in hundredths of a millimetre while Width answers in pixels, so 120 pixels at
  // 96 dpi must survive the conversion both ways.
  SIZEL s{PixelsToHiMetric(120, 96), PixelsToHiMetric(40, 96)};
  EXPECT_EQ(p->SetExtent(DVASPECT_CONTENT, &s), S_OK);
  EXPECT_EQ(p->Width(), 120);
  EXPECT_EQ(p->SetExtent(DVASPECT_ICON, &s), DV_E_DVASPECT);
  FORMATETC f{};
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM m;
  // The bar renders only as a metafile picture. m holds nothing after this refusal and is released
  // only after the successful call below.
  EXPECT_EQ(p->GetData(&f, &m), DV_E_FORMATETC);
  f.tymed = TYMED_MFPICT;
  ASSERT_EQ(p->GetData(&f, &m), S_OK);
  EXPECT_EQ(m.tymed, TYMED_MFPICT);
  ReleaseStgMedium(&m);
}

struct TDibDC {
  TDibDC(int W, int H) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = W;
    // A negative height makes the rows run from the top down.
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    DC = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    Bmp = CreateDIBSection(DC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    Old = SelectObject(DC, Bmp);
    RECT all{0, 0, W, H};
    // White everywhere first, so a pixel that the bar did not draw can be told from one it did.
    FillRect(DC, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~TDibDC() {
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back in first, then the bitmap is deleted, then the context.
    SelectObject(DC, Old);
    DeleteObject(Bmp);
    DeleteDC(DC);
  }
  HDC DC;
  HBITMAP Bmp;
  HGDIOBJ Old;
};

TEST(OleProgressBar, FillsItsShareOfTheWidthInBlue) {
  // The filled share is (Position - Min) / (Max - Min) of the width. The last row gives (15 - 10)
  // / (20 - 10), half of 100 pixels, where a share computed without Min would give 75.
  struct Row {
    int Min, Max, Position, Filled;
  } rows[] = {{0, 100, 50, 50}, {0, 100, 0, 0}, {0, 100, 100, 100}, {10, 20, 15, 50}};
  for (const Row& r : rows) {
    ComPtr<TOleProgressBar> p(new TOleProgressBar);
    p->SetMax(r.Max);
    p->SetMin(r.Min);
    // Set after both limits, since the position is clamped to whatever limits are in force at that
    // moment.
    p->SetPosition(r.Position);
    TDibDC c(140, 40);
    // The rectangle is 100 pixels wide, so percent and pixels are the same number, and it is
    // offset from the corner, so drawing at the origin instead of inside the given bounds would
    // fail the count.
    RECTL b{10, 5, 110, 35};
    ASSERT_EQ(p->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, c.DC, &b, nullptr, nullptr, 0), S_OK);
    int blue = 0;
    for (int x = 10; x < 110; ++x)
      if (GetPixel(c.DC, x, 10) == RGB(0, 0, 255)) ++blue;
    EXPECT_EQ(blue, r.Filled) << r.Position;
    // The right bound is exclusive, so 109 is the last column. In a full bar that column is blue,
    // hence the condition.
    if (r.Filled < 100) {
      EXPECT_EQ(GetPixel(c.DC, 109, 10), static_cast<COLORREF>(RGB(0, 0, 0))) << "outline while active";
    }
    EXPECT_EQ(GetPixel(c.DC, 60, 30), static_cast<COLORREF>(RGB(255, 255, 255))) << "nothing below without text";
  }
  ComPtr<TOleProgressBar> p(new TOleProgressBar);
  TDibDC c(10, 10);
  RECTL b{0, 0, 10, 10};
  EXPECT_EQ(p->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, c.DC, &b, nullptr, nullptr, 0), DV_E_DVASPECT);
}

// ---- insertion into the chat text ---------------------------------------------------

class ChatObjects : public ::testing::Test {
protected:
  // The server is registered and the emoticon list loaded before the control exists, as the
  // insertion routines need both. smile.gif has a yellow and a red frame of 19 by 19 pixels;
  // big.gif has one frame of 100 by 40, used by the sizing test.
  void SetUp() override {
    CoInitialize(nullptr);
    Server = std::make_unique<TRegisteredServer>();
    Folder = fs::path(Home.Root) / "Emoticons";
    fs::create_directories(Folder);
    WriteSolidGif((Folder / "smile.gif").string(), 19, 19, {0xFFCC00, 0xFF0000});
    WriteSolidGif((Folder / "big.gif").string(), 100, 40, {0x00AA00});
    // The ids 3 and 9 differ from the list positions 0 and 1, so Content shows that objects carry
    // the id as their user value and not the index.
    std::ofstream(Folder / "emoticons.xml") << "<emoticons><item id=\"3\" shortcut=\":)\" hint=\"smile\" "
                                               "filename=\"smile.gif\"/><item id=\"9\" shortcut=\":B\" hint=\"big\" "
                                               "filename=\"big.gif\"/></emoticons>";
    GetEmoticonsList(W(Folder));
    F = new vcltest::TTestForm(nullptr);
    R = new TRichEdit2(F);
    R->SetParent(F);
    R->SetBounds(10, 10, 300, 150);
    R->SetIncludeOLE(true);
    F->DoneShown();
  }
  void TearDown() override {
    // The form goes first, taking the control and its embedded objects with it while their server
    // is still registered and COM is still up. The list, the server and COM follow in that order.
    delete F;
    vcltest::Pump();
    GetEmoticonsList(u"");
    Server.reset();
    CoUninitialize();
  }
  // The text with each object as "[user value]".
  WideString Content() {
    // The text holds one U+FFFC for each object, so the nth such character belongs to the nth
    // object. No interfaces are requested, so there are no references to release.
    WideString t = R->GetWideText(), out;
    IRichEditOle* ole = GetRichEditOle(R);
    LONG n = 0;
    for (char16_t c : t) {
      if (c != 0xFFFC) {
        out.push_back(c);
        continue;
      }
      REOBJECT ro;
      ole->GetObject(n++, &ro, REO_GETOBJ_NO_INTERFACES);
      out += u"[" + Utf8ToWide(std::to_string(ro.dwUser)) + u"]";
    }
    return out;
  }
  TTestHome Home;
  std::unique_ptr<TRegisteredServer> Server;
  fs::path Folder;
  vcltest::TTestForm* F = nullptr;
  TRichEdit2* R = nullptr;
};

TEST_F(ChatObjects, TextWithEmoticonsBecomesPicturesAtTheEnd) {
  R->SetWideText(u"start");
  // The caret is put inside "start" to show that insertion ignores it and appends at the end of
  // the text.
  R->SetSelStart(1);
  InsertTextWithEmoticons(R, u"hi :) and :b");
  InsertTextWithEmoticons(R, u"(x y");
  // Each call ends its text with a line end. The blank after ":)" is gone because it belonged to
  // the shortcut, ":b" finds ":B" despite the case, and "(x" matches nothing and stays text.
  EXPECT_EQ(Content(), u"starthi [3]and [9]\r(x y\r");
  IRichEditOle* ole = GetRichEditOle(R);
  ASSERT_EQ(ole->GetObjectCount(), 2);
  REOBJECT ro;
  ASSERT_EQ(ole->GetObject(0, &ro, REO_GETOBJ_POLEOBJ), S_OK);
  EXPECT_EQ(ro.clsid, CLSID_GifAnimator);
  EXPECT_EQ(ro.dwFlags & (REO_BELOWBASELINE | REO_STATIC), REO_BELOWBASELINE | REO_STATIC);
  SIZEL e;
  ASSERT_EQ(ro.poleobj->GetExtent(DVASPECT_CONTENT, &e), S_OK);
  EXPECT_EQ(HiMetricToPixels(e.cx, 96), 19);
  // REO_GETOBJ_POLEOBJ hands out a counted reference, which the caller must give back.
  ro.poleobj->Release();
}

TEST_F(ChatObjects, AMissingClassIsRegisteredAndAMissingServerLeavesText) {
  // The server's own unregistering function is called directly, which removes the class while the
  // library stays loaded in the fixture.
  auto unreg = GetProcAddressAs<TDllRegisterServer>(Server->Module, "DllUnregisterServer");
  ASSERT_EQ(unreg(), S_OK);
  // The class missing: the program registers its server and goes on.
  InsertTextWithEmoticons(R, u"a :) b");
  EXPECT_EQ(Content(), u"a [3]b\r");
  CLSID c;
  // The lookup by program name works again, so the insertion above did register the class and did
  // not merely load the library.
  EXPECT_EQ(CLSIDFromProgID(GifAnimatorProgId, &c), S_OK);
  // Without the server the shortcut stays readable.
  ASSERT_EQ(unreg(), S_OK);
  // The library name is a global variable, so it is put back once the failing insertion is done;
  // later insertions need the real one.
  const WideString saved = GifSpriteLibraryName;
  GifSpriteLibraryName = u"nogifsprite.dll";
  EXPECT_EQ(RegisterGifAnimator(), CO_E_DLLNOTFOUND);
  InsertTextWithEmoticons(R, u":)");
  GifSpriteLibraryName = saved;
  // The shortcut is kept as typed, and it starts a new line because the first insertion already
  // ended its own.
  EXPECT_EQ(Content(), u"a [3]b\r:)\r");
  // Without an OLE interface the routines refuse by name.
  R->SetIncludeOLE(false);
  try {
    InsertEmoticonObject(nullptr, u"x.gif", 1);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"RichEditOle is null! (UI\\OleDragdrop\\RichEditUtils)");
  }
  try {
    InsertEmoticonObject(GetRichEditOle(R), u"", 1);
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"RichEditOle is null!"), WideString::npos);
  }
  EXPECT_THROW(SetRichEditOleCallback(nullptr, nullptr), EOleError);
}

TEST_F(ChatObjects, SizedPicturesProgressBarsAndBitmaps) {
  ComPtr<IGifAnimator> gif;
  // Only the width is given, so the 100 by 40 picture becomes 50 by 20 in the text. The 7 is the
  // user value read back below.
  ASSERT_TRUE(InsertGifObject(GetRichEditOle(R), W(Folder / "big.gif"), 7, 50, 0, gif));
  ASSERT_TRUE(gif);
  ComPtr<TOleProgressBar> bar;
  ASSERT_TRUE(InsertProgressBarObject(GetRichEditOle(R), bar));
  ASSERT_TRUE(bar);
  TBitmap bmp(30, 20);
  bmp.SetPixelFormat(pf24bit);
  bmp.Canvas()->Brush()->SetColor(clRed);
  bmp.Canvas()->FillRect(Rect(0, 0, 30, 20));
  ASSERT_TRUE(InsertBitmapObject(GetRichEditOle(R), bmp.Handle()));
  IRichEditOle* ole = GetRichEditOle(R);
  ASSERT_EQ(ole->GetObjectCount(), 3);
  // Objects are numbered in text order, which here is the order of insertion. The bar has its
  // default size of 100 by 30, the bitmap its own size, and both have user value 0.
  struct Row {
    int Index, W, H;
    DWORD User;
  } rows[] = {{0, 50, 20, 7}, {1, 100, 30, 0}, {2, 30, 20, 0}};
  for (const Row& r : rows) {
    REOBJECT ro;
    ASSERT_EQ(ole->GetObject(r.Index, &ro, REO_GETOBJ_NO_INTERFACES), S_OK);
    EXPECT_EQ(HiMetricToPixels(ro.sizel.cx, 96), r.W) << r.Index;
    EXPECT_EQ(HiMetricToPixels(ro.sizel.cy, 96), r.H) << r.Index;
    EXPECT_EQ(ro.dwUser, r.User) << r.Index;
    EXPECT_TRUE(ro.dwFlags & REO_STATIC) << r.Index;
  }
  // The bar in the text is the caller's: a change repaints it there.
  bar->SetPosition(40);
  EXPECT_EQ(bar->Position(), 40);
  // Shown in place through the control's site, which marks it so.
  EXPECT_EQ(bar->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  EXPECT_TRUE(bar->InPlaceActive());
  EXPECT_TRUE(bar->UIActive());
  REOBJECT ro;
  // REOBJECT is a snapshot, so the object is read again after each change of state to see the
  // control's current flags.
  ASSERT_EQ(ole->GetObject(1, &ro, REO_GETOBJ_NO_INTERFACES), S_OK);
  EXPECT_TRUE(ro.dwFlags & REO_INPLACEACTIVE);
  // Closing ends in-place activity as well, and the control's own flag has to follow, which the
  // last check reads.
  EXPECT_EQ(bar->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_FALSE(bar->Active());
  EXPECT_FALSE(bar->InPlaceActive());
  ASSERT_EQ(ole->GetObject(1, &ro, REO_GETOBJ_NO_INTERFACES), S_OK);
  EXPECT_FALSE(ro.dwFlags & REO_INPLACEACTIVE);
}

// Pixels of the objects in the control, on the virtual clock.
class ChatObjectPixels : public ChatObjects {
protected:
  // As a member it is set up before SetUp and removed after TearDown, so the control lives
  // entirely on the virtual clock.
  TVirtualClockScope Clock{true};
  void TearDown() override { ChatObjects::TearDown(); }
  // The screen pixel at a point of the control's client area, after it painted.
  COLORREF At(TRichEdit2* E, int X, int Y) {
    // Pending painting is done first; otherwise the screen could still show the state before the
    // last change. ScreenPixel takes screen coordinates, hence the conversion.
    UpdateWindow(E->Handle());
    TPoint p = E->ClientToScreen(TPoint{X, Y});
    return fotwin::Headless()->ScreenPixel(p.X, p.Y);
  }
  // The object's rectangle in the control (client coordinates).
  static RECT ObjectRect(TRichEdit2* E, LONG Cp, SIZE Size) {
    // The message yields only the position of the character at Cp, so the caller has to supply the
    // object's size in pixels.
    POINTL pt{};
    SendMessageW(E->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&pt), Cp);
    return RECT{pt.x, pt.y, pt.x + Size.cx, pt.y + Size.cy};
  }
};

TEST_F(ChatObjectPixels, EmoticonsMoveBitmapsAndBarsShowAndCopiesAreObjectsOfTheirOwn) {
  InsertTextWithEmoticons(R, u":)");
  RECT face = ObjectRect(R, 0, SIZE{19, 19});
  const int fx = face.left + 9, fy = face.bottom - 9;
  // Frame 0 is yellow; the clock brings the red frame.
  const COLORREF yellow = RGB(0xFF, 0xCC, 0x00), red = RGB(0xFF, 0, 0);
  // Read before any messages are pumped, so the animation has had no chance to leave its first
  // frame.
  EXPECT_EQ(At(R, fx, fy), yellow);
  std::set<COLORREF> seen;
  // The loop ends as soon as two colours were seen. The five seconds keep a picture that never
  // changes from hanging the test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
    vcltest::Pump();
    seen.insert(At(R, fx, fy));
  }
  EXPECT_TRUE(seen.count(red)) << "the emoticon changes frame in the text";
  EXPECT_TRUE(seen.count(yellow));

  // A progress bar at 50 fills 50 of its 100 pixels; a bitmap shows at its size.
  ComPtr<TOleProgressBar> bar;
  // Both ends lie past any text, which collapses the selection to a caret at the very end. It is
  // set again before the bitmap so that the bitmap lands after the bar.
  CHARRANGE end{INT32_MAX, INT32_MAX};
  SendMessageW(R->Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  ASSERT_TRUE(InsertProgressBarObject(GetRichEditOle(R), bar));
  bar->SetPosition(50);
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 30, 20);
  ReleaseDC(nullptr, screen);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    HBRUSH lime = CreateSolidBrush(RGB(0, 255, 0));
    RECT all{0, 0, 30, 20};
    FillRect(dc, &all, lime);
    DeleteObject(lime);
    // The bitmap is taken out of this context before it is used elsewhere, as a bitmap can be
    // selected into only one context at a time.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  SendMessageW(R->Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  ASSERT_TRUE(InsertBitmapObject(GetRichEditOle(R), bmp));
  // The caller's bitmap is deleted straight after insertion and its pixels are checked later, so
  // the object in the text must have a copy of its own.
  DeleteObject(bmp);
  const LONG barCp = 2, bmpCp = 3;  // ":)" became one object, then the line's "\r"
  RECT b = ObjectRect(R, barCp, SIZE{100, 30});
  RECT m = ObjectRect(R, bmpCp, SIZE{30, 20});
  // The rectangle is 30 pixels high, so this is the sixth pixel row below its top, inside the
  // filled part of the bar.
  const int barY = b.bottom - 30 + 6;
  int blue = 0;
  for (int x = b.left; x < b.left + 100; ++x)
    if (At(R, x, barY) == RGB(0, 0, 255)) ++blue;
  EXPECT_EQ(blue, 50);
  const int bmpY = m.bottom - 10;
  EXPECT_EQ(At(R, m.left + 1, bmpY), static_cast<COLORREF>(RGB(0, 255, 0)));
  EXPECT_EQ(At(R, m.left + 28, bmpY), static_cast<COLORREF>(RGB(0, 255, 0)));
  EXPECT_NE(At(R, m.left + 31, bmpY), static_cast<COLORREF>(RGB(0, 255, 0))) << "no wider than the bitmap";
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(std::string(FOT_TEST_OUTPUT) + "/chat_objects.png"));

  // Copied into a second control, the emoticon is an object of its own.
  auto* r2 = new TRichEdit2(F);
  r2->SetParent(F);
  r2->SetBounds(10, 170, 300, 100);
  r2->SetIncludeOLE(true);
  vcltest::Pump();
  // Selects exactly one character, the emoticon object, so the copy carries neither the line end
  // nor the bar.
  CHARRANGE first{0, 1};
  SendMessageW(R->Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&first));
  SendMessageW(R->Handle(), WM_COPY, 0, 0);
  SendMessageW(r2->Handle(), WM_PASTE, 0, 0);
  IRichEditOle* o2 = GetRichEditOle(r2);
  ASSERT_EQ(o2->GetObjectCount(), 1);
  REOBJECT a, c;
  ASSERT_EQ(GetRichEditOle(R)->GetObject(0, &a, REO_GETOBJ_POLEOBJ), S_OK);
  ASSERT_EQ(o2->GetObject(0, &c, REO_GETOBJ_POLEOBJ), S_OK);
  EXPECT_EQ(c.clsid, CLSID_GifAnimator);
  // Different objects with the same class and, below, the same file name: the paste made a new
  // picture from the copied state instead of sharing the old one.
  EXPECT_NE(a.poleobj, c.poleobj);
  ComPtr<IGifAnimator> ga = Supports<IGifAnimator>(c.poleobj);
  WideChar* name = nullptr;
  ASSERT_TRUE(ga);
  ga->GetFileName(&name);
  EXPECT_EQ(WideString(name ? name : u""), EmoticonsList()->Get(0)->GetFilePath());
  // GetFileName hands over a string allocated with the COM task allocator, so the caller frees it
  // this way.
  CoTaskMemFree(name);
  a.poleobj->Release();
  c.poleobj->Release();
  RECT face2 = ObjectRect(r2, 0, SIZE{19, 19});
  COLORREF px = At(r2, face2.left + 9, face2.bottom - 9);
  // Either colour is accepted because nothing fixes which frame the pasted picture is showing at
  // this moment.
  EXPECT_TRUE(px == yellow || px == red) << px;
  bar->Close(OLECLOSE_NOSAVE);
}

}  // namespace
