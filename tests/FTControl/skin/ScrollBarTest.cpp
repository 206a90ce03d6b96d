// The skinned window scroll bars on the virtual clock: arrow auto-repeat, the
// painter's own thumb drag with the track position reported through the
// intercepted GetScrollInfo, disabled bars, geometry, redirected scroll calls
// and timer dispatch, and the system's bars when the skin has none.
#include <gtest/gtest.h>

#include <filesystem>

#include "FTControl/ZNWinSubClass.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/headless/Headless.h"

namespace fs = std::filesystem;
using namespace fotwin;

namespace {

// One scroll message as the target window got it: the code from the low word, the position from
// the high word read as signed, and the tick count at arrival.
struct TScroll {
  UINT Msg;
  int Code, Pos;
  DWORD Time;
};
// The window procedure is a plain function and cannot reach the fixture, so its record and its
// hook are globals that SetUp clears for each test.
std::vector<TScroll> gScrolls;
std::function<void(HWND, UINT, WPARAM, LPARAM)> gOnMessage;

LRESULT CALLBACK_Target(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_VSCROLL || Msg == WM_HSCROLL)
    gScrolls.push_back({Msg, LOWORD(W), static_cast<SHORT>(HIWORD(W)), GetTickCount()});
  // The hook runs after the message is recorded, so a hook that looks at gScrolls.size() already
  // counts the current one. The default handling follows in either case.
  if (gOnMessage) gOnMessage(Wnd, Msg, W, L);
  return DefWindowProcW(Wnd, Msg, W, L);
}

// Empties the queue, so that input and timers a test has just caused reach the window before it
// checks anything.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Counts the repaints of the skinned bars.
class TCountingScrollBar : public TSkinScrollBar {
public:
  using TSkinScrollBar::TSkinScrollBar;
  // Paint is virtual, so repaints that the base class starts by itself are counted as well.
  void Paint(HDC DC, const RECT& Rect) override {
    ++Paints;
    TSkinScrollBar::Paint(DC, Rect);
  }
  int Paints = 0;
};

class SkinScrollBar : public ::testing::Test {
protected:
  void SetUp() override {
    Headless();
    SetVirtualClock(true);
    SetSkinPixelsPerInch(96);
    WNDCLASSW c;
    // A window class stays registered for the whole process, and registering it again would fail,
    // so only the first test does it.
    if (!GetClassInfoW(nullptr, u"SkinScrollTarget", &c)) {
      c = WNDCLASSW{};
      c.lpfnWndProc = &CALLBACK_Target;
      // Win32 takes a system colour index plus one in place of a brush handle.
      c.hbrBackground = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
      c.lpszClassName = u"SkinScrollTarget";
      ASSERT_NE(RegisterClassW(&c), 0);
    }
    Engine.SetSkinPath(Utf8ToWide((fs::path(FOT_BIN_DIR) / "Skin").string()));
    ASSERT_TRUE(Engine.LoadSkinFile(u"ControlSkin"));
    gScrolls.clear();
    gOnMessage = nullptr;
  }
  void TearDown() override {
    // The hooks capture locals of the test body, which are gone by now, while destroying the
    // window still sends messages.
    gOnMessage = nullptr;
    // The painter goes while its window still exists; the window is destroyed after it.
    Bar.reset();
    if (Wnd && IsWindow(Wnd)) DestroyWindow(Wnd);
    Pump();
    ReleaseCapture();
    SetVirtualClock(false);
  }
  // A window with a vertical bar over 0..99 with a page of 10.
  void Make(DWORD Style = WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, int W = 200, int H = 300,
            TZNSkinEngine* E = nullptr) {
    Wnd = CreateWindowExW(0, u"SkinScrollTarget", u"t", Style, 100, 100, W, H, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Wnd, nullptr);
    // The range is set before the painter is attached, so the bar starts with a thumb to lay out.
    SetRange(99, 10);
    Bar = std::make_unique<TCountingScrollBar>(nullptr, E ? E : &Engine);
    Bar->AttachWindow(Wnd, true);
    Pump();
  }
  // Both ends of the range count: 0..99 with a page of 10 has 100 positions, and the furthest one
  // is 99 - 10 + 1 = 90. The final TRUE asks for a redraw, which the paint-counting test relies
  // on.
  void SetRange(int Max, UINT Page, int Pos = 0) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0, si.nMax = Max, si.nPage = Page, si.nPos = Pos;
    SetScrollInfo(Wnd, SB_VERT, &si, TRUE);
  }
  // Screen rectangle of the vertical bar.
  RECT VertBar() {
    RECT h, v, c, wr;
    GetScrollBarRects(Wnd, h, v, c);
    GetWindowRect(Wnd, &wr);
    // The rectangles come relative to the window's corner; mouse input and ScreenPixels need
    // screen coordinates.
    OffsetRect(&v, wr.left, wr.top);
    return v;
  }
  TZNSkinEngine Engine;
  HWND Wnd = nullptr;
  std::unique_ptr<TCountingScrollBar> Bar;
};

TEST_F(SkinScrollBar, HeldArrowRepeatsAfterTheBlinkTimeThenEvery50ms) {
  Make();
  RECT v = VertBar();
  // Three pixels above the bar's end is inside the down arrow.
  InputMouseMove((v.left + v.right) / 2, v.bottom - 3);
  InputMouseButton(0, true);
  Pump();
  ASSERT_EQ(gScrolls.size(), 1u) << "one line at once";
  EXPECT_EQ(gScrolls[0].Code, static_cast<int>(SB_LINEDOWN));
  EXPECT_EQ(Bar->Pressed, TSkinScrollBar::seDown);
  const DWORD blink = GetCaretBlinkTime();
  // Stopping one millisecond short and then adding it pins the first delay exactly, not just
  // roughly.
  AdvanceClock(blink - 1);
  Pump();
  EXPECT_EQ(gScrolls.size(), 1u);
  AdvanceClock(1);
  Pump();
  ASSERT_EQ(gScrolls.size(), 2u) << "the first repeat after the caret blink time";
  for (int i = 0; i < 3; ++i) {
    AdvanceClock(50);
    Pump();
  }
  ASSERT_EQ(gScrolls.size(), 5u) << "then every 50 ms";
  // Starts at 2 because the gap between the first two messages is the blink time, not 50 ms.
  for (size_t i = 2; i < gScrolls.size(); ++i) {
    EXPECT_EQ(gScrolls[i].Code, static_cast<int>(SB_LINEDOWN));
    EXPECT_EQ(gScrolls[i].Time - gScrolls[i - 1].Time, 50u);
  }
  InputMouseButton(0, false);
  Pump();
  // Ten more repeats would fit into this time if the timer still ran.
  AdvanceClock(500);
  Pump();
  EXPECT_EQ(gScrolls.size(), 5u) << "the release stops the repeat";
  EXPECT_EQ(Bar->Pressed, TSkinScrollBar::seNone);

  // A page click repeats the same way with the page code.
  gScrolls.clear();
  // This point lies above the arrow and below the thumb. The target never moves its position, so
  // the thumb stays at the top and the point remains in the page zone.
  InputMouseMove((v.left + v.right) / 2, v.bottom - 40);
  InputMouseButton(0, true);
  Pump();
  AdvanceClock(blink);
  Pump();
  InputMouseButton(0, false);
  Pump();
  ASSERT_EQ(gScrolls.size(), 2u);
  EXPECT_EQ(gScrolls[0].Code, static_cast<int>(SB_PAGEDOWN));
  EXPECT_EQ(Bar->Pressed, TSkinScrollBar::seNone) << "page zones press no element";
}

TEST_F(SkinScrollBar, ThumbDragSendsTrackPositionAndEnd) {
  Make();
  RECT v = VertBar();
  const int arrow = GetSystemMetrics(SM_CYVSCROLL);
  int trackSeen = -1;
  // The hook steers the drag from inside the track messages: the first one moves the mouse 1000
  // pixels on, the second releases the button. One Pump thus carries the drag to its end.
  gOnMessage = [&](HWND, UINT M, WPARAM W, LPARAM) {
    if (M == WM_VSCROLL && LOWORD(W) == SB_THUMBTRACK) {
      SCROLLINFO t;
      t.fMask = SIF_TRACKPOS;
      // Asked during the message, as a program would do to get the position being dragged to.
      GetScrollInfo(Wnd, SB_VERT, &t);
      trackSeen = t.nTrackPos;
      if (gScrolls.size() == 1) InputMouseMove((v.left + v.right) / 2, v.top + arrow + 3 + 1000);
      else InputMouseButton(0, false);
    }
  };
  // At position 0 the thumb begins right below the arrow, so three pixels further is on it.
  const int x = (v.left + v.right) / 2, y = v.top + arrow + 3;
  InputMouseMove(x, y);
  InputMouseButton(0, true);
  InputMouseMove(x, y + 60);
  Pump();
  ASSERT_EQ(gScrolls.size(), 4u);
  const auto& b = Bar->Bars[SB_VERT];
  // The thumb can travel the track less its own size, and that distance stands for the 90
  // positions. With 180 free pixels, a move of 60 would give 60 * 90 / 180 = 30.
  const int expected = 60 * 90 / (b.TrackLength - b.ThumbSize);
  EXPECT_EQ(gScrolls[0].Code, static_cast<int>(SB_THUMBTRACK));
  EXPECT_EQ(gScrolls[0].Pos, expected);
  EXPECT_EQ(gScrolls[1].Code, static_cast<int>(SB_THUMBTRACK));
  EXPECT_EQ(gScrolls[1].Pos, 90) << "past the end the thumb stops at max - page + 1";
  EXPECT_EQ(trackSeen, 90) << "GetScrollInfo reports the dragged position";
  EXPECT_EQ(gScrolls[2].Code, static_cast<int>(SB_THUMBPOSITION));
  EXPECT_EQ(gScrolls[2].Pos, 90);
  EXPECT_EQ(gScrolls[3].Code, static_cast<int>(SB_ENDSCROLL));
  EXPECT_FALSE(Bar->Dragging);
  EXPECT_EQ(GetCapture(), nullptr);
  SCROLLINFO t;
  t.fMask = SIF_TRACKPOS;
  GetScrollInfo(Wnd, SB_VERT, &t);
  EXPECT_EQ(t.nTrackPos, 0) << "after the drag the system's track position again";
}

TEST_F(SkinScrollBar, PageEqualToTheRangeDisablesTheBar) {
  Make();
  // The range 0..99 has 100 positions, so a page of 100 shows everything and nothing is left to
  // scroll.
  SetRange(99, 100);
  Bar->CalcLayout();
  Bar->CalcThumb(SB_VERT);
  EXPECT_FALSE(Bar->Bars[SB_VERT].Enabled);
  EXPECT_EQ(Bar->Bars[SB_VERT].ThumbPos, 0);
  RECT v = VertBar();
  InputMouseMove((v.left + v.right) / 2, v.bottom - 3);
  InputMouseButton(0, true);
  Pump();
  AdvanceClock(1000);
  InputMouseButton(0, false);
  Pump();
  EXPECT_TRUE(gScrolls.empty()) << "a disabled bar swallows the press";
}

TEST_F(SkinScrollBar, GeometryOfGripShortBarsAndHitZones) {
  // Only a vertical bar with a size grip: the grip takes the bottom square.
  Make();
  RECT h, v, c;
  // These rectangles are left relative to the window, like those the painter keeps, and can be
  // compared without an offset.
  GetScrollBarRects(Wnd, h, v, c);
  Bar->SizeGrip = true;
  Bar->CalcLayout();
  // The grip is a square as wide as the bar: with a width of 17 the bar would end 17 pixels
  // higher.
  const int side = v.right - v.left;
  EXPECT_TRUE(Bar->HasCorner);
  EXPECT_EQ(Bar->CornerRect.bottom, v.bottom);
  EXPECT_EQ(Bar->CornerRect.top, v.bottom - side);
  EXPECT_EQ(Bar->Bars[SB_VERT].Rect.bottom, v.bottom - side);

  // Hit zones along the bar from its top.
  Bar->SizeGrip = false;
  Bar->CalcLayout();
  // Position 45 is halfway to 90, so there is a page zone on both sides of the thumb.
  SetRange(99, 10, 45);
  Bar->CalcThumb(SB_VERT);
  const auto& b = Bar->Bars[SB_VERT];
  const int a = b.ArrowLength;
  struct {
    // The zone numbers equal the Win32 codes: 0 and 1 for a line up and down, 2 and 3 for a page
    // up and down, 5 for the thumb, and -1 past the end. The rows test the pixels on either side
    // of each border; with an arrow of 17, pixel 16 is still the arrow and 17 the page zone.
    int Pos, Zone;
  } rows[] = {{0, 0},
              {a - 1, 0},
              {a, 2},
              {a + b.ThumbPos - 1, 2},
              {a + b.ThumbPos, 5},
              {a + b.ThumbPos + b.ThumbSize - 1, 5},
              {a + b.ThumbPos + b.ThumbSize, 3},
              {a + b.TrackLength, 1},
              {2 * a + b.TrackLength - 1, 1},
              {2 * a + b.TrackLength, -1}};
  for (auto& r : rows) EXPECT_EQ(Bar->HitZone(SB_VERT, r.Pos), r.Zone) << r.Pos;
  EXPECT_GT(b.ThumbPos, 0);
  // The page's share of the track, but at least 16 pixels: a track of 230 gives 23, one of 120
  // gives 16 instead of 12.
  EXPECT_EQ(b.ThumbSize, std::max(16, 10 * b.TrackLength / 100));
}

TEST_F(SkinScrollBar, TwentyPixelBarHasTwoTenPixelArrowsAndNoTrack) {
  // A window whose client area is 20 pixels high.
  Make(WS_POPUP | WS_VSCROLL | WS_VISIBLE, 100, 20);
  Bar->CalcLayout();
  Bar->CalcThumb(SB_VERT);
  const auto& b = Bar->Bars[SB_VERT];
  ASSERT_EQ(b.Rect.bottom - b.Rect.top, 20);
  // Two arrows of full length do not fit into 20 pixels, so each gets half and nothing remains for
  // a thumb.
  EXPECT_EQ(b.ArrowLength, 10);
  EXPECT_EQ(b.TrackLength, 0);
  EXPECT_EQ(Bar->HitZone(SB_VERT, 9), 0);
  EXPECT_EQ(Bar->HitZone(SB_VERT, 10), 1);
  // Both halves are arrow buttons: the up arrow's glyph in the top ten rows,
  // the down arrow's in the bottom ten, mirrored.
  Bar->Invalidate();
  RECT v = VertBar();
  // The pixels come row by row, so the one at x, y has the index y * w + x.
  auto top = Headless()->ScreenPixels(RECT{v.left, v.top, v.right, v.top + 10});
  auto bottom = Headless()->ScreenPixels(RECT{v.left, v.top + 10, v.right, v.bottom});
  const int w = v.right - v.left;
  int mirrored = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < w; ++x) mirrored += top[y * w + x] == bottom[(9 - y) * w + x];
  // Four fifths must match, not all of them, as shading need not be mirrored. A width of 17 has
  // 170 pixels and needs more than 136.
  EXPECT_GT(mirrored, w * 10 * 8 / 10);
}

TEST_F(SkinScrollBar, ScrollCallsRepaintTheSkinnedBarsExceptWhileAListEmpties) {
  Make();
  int before = Bar->Paints;
  // The test's own call is intercepted too, which is how the painter learns of the redraw request.
  SetRange(99, 10, 30);
  EXPECT_EQ(Bar->Paints, before + 1) << "a redraw request repaints the skinned bars";
  SetScrollPos(Wnd, SB_VERT, 40, TRUE);
  EXPECT_EQ(Bar->Paints, before + 2);
  SetScrollPos(Wnd, SB_VERT, 41, FALSE);
  EXPECT_EQ(Bar->Paints, before + 2) << "without redraw nothing is painted";
  EXPECT_EQ(GetScrollPos(Wnd, SB_VERT), 41);

  // A list view clears its items: its SetScrollInfo calls paint nothing.
  gOnMessage = [&](HWND, UINT M, WPARAM, LPARAM) {
    if (M == 0x1009) SetRange(99, 10, 0);
  };
  before = Bar->Paints;
  SendMessageW(Wnd, 0x1009, 0, 0);
  EXPECT_EQ(Bar->Paints, before);
  EXPECT_EQ(Bar->Prop.Suspended, 0) << "suspended only during the message";
  // The same call outside the message paints again, which shows that the suspension has ended.
  SetRange(99, 10, 5);
  EXPECT_EQ(Bar->Paints, before + 1);
}

TEST_F(SkinScrollBar, TimerProceduresRunWithoutTheBarsInTheRegion) {
  Make();
  static HWND wnd;
  // Both start with the value that fails the test, so a timer procedure that never runs is
  // noticed.
  static bool barInRegion = true, hadRegion = false;
  // A timer procedure is a plain function pointer, so the lambda may not capture and reads the
  // window from a static.
  wnd = Wnd;
  SetTimer(Wnd, 3, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    // GetWindowRgn copies into a region that must already exist; this one stays the procedure's
    // own and is deleted below.
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    hadRegion = GetWindowRgn(wnd, r) != ERROR_REGION;
    RECT h, v, c;
    GetScrollBarRects(wnd, h, v, c);
    // Window regions and these rectangles share the window's corner as origin, so the point needs
    // no offset.
    barInRegion = PtInRegion(r, v.left + 2, v.top + 2);
    DeleteObject(r);
  });
  const int before = Bar->Paints;
  AdvanceClock(100);
  Pump();
  KillTimer(Wnd, 3);
  EXPECT_TRUE(hadRegion);
  EXPECT_FALSE(barInRegion);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(Wnd, r), ERROR_REGION) << "the window gets its own (no) region back";
  DeleteObject(r);
  EXPECT_EQ(Bar->Paints, before + 1) << "the bars are repainted after the procedure";
}

TEST_F(SkinScrollBar, WithoutAScrollBarItemTheSystemBarsStay) {
  // The system's bar as a plain window shows it.
  Wnd = CreateWindowExW(0, u"SkinScrollTarget", u"t", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 100, 100, 200,
                        300, nullptr, nullptr, nullptr, nullptr);
  SetRange(99, 10);
  Pump();
  RECT v = VertBar();
  auto plain = Headless()->ScreenPixels(v);
  // The reference window has to go first, because Make puts its own at the same spot and
  // overwrites Wnd.
  DestroyWindow(Wnd);
  Pump();

  Make();
  Bar->Invalidate();
  auto skinned = Headless()->ScreenPixels(v);
  EXPECT_NE(skinned, plain) << "the skin paints the bar";
  Headless()->SaveScreenshot((fs::path(FOT_TEST_OUTPUT) / "skin-scrollbar.png").string(), &v);

  // The skin changes to one without the item: the system paints again and
  // handles the press with its own loop.
  TZNSkinEngine empty;
  Bar->Engine = &empty;
  // Swapping the engine pointer alone is not enough; this message makes the painter look up its
  // item again.
  SendMessageW(Wnd, WM_SKINCHANGED, 0, 0);
  EXPECT_EQ(Bar->ScrollBarItem, nullptr);
  // Nothing moves or changes size. SWP_FRAMECHANGED alone makes the system work out the frame
  // anew, bars included.
  SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  Pump();
  EXPECT_EQ(Headless()->ScreenPixels(v), plain);
  // The system tracks the press in a loop of its own inside Pump, so the release has to come from
  // within a message or the loop would not end.
  gOnMessage = [&](HWND, UINT M, WPARAM W, LPARAM) {
    if (M == WM_VSCROLL && LOWORD(W) == SB_LINEDOWN) InputMouseButton(0, false);
  };
  InputMouseMove((v.left + v.right) / 2, v.bottom - 3);
  InputMouseButton(0, true);
  Pump();
  ASSERT_GE(gScrolls.size(), 2u);
  EXPECT_EQ(gScrolls.back().Code, static_cast<int>(SB_ENDSCROLL)) << "the system's loop ends with ENDSCROLL";
  EXPECT_EQ(Bar->Pressed, TSkinScrollBar::seNone);
}

}  // namespace

namespace {

// A control that skins its own vertical bar from its window creation on.
class TScrolledControl : public TCustomControl {
public:
  // The painter is made before any window exists and only attached later. Passing the control as
  // owner ties its life to the control's.
  TScrolledControl(TComponent* AOwner, TZNSkinEngine* E) : TCustomControl(AOwner), Painter(new TSkinScrollBar(this, E)) {}
  TSkinScrollBar* Painter;  // owned by the control
  std::vector<std::pair<int, int>> Codes;

protected:
  void CreateParams(TCreateParams& P) override {
    TCustomControl::CreateParams(P);
    P.Style |= WS_VSCROLL;
  }
  void CreateWnd() override {
    TCustomControl::CreateWnd();
    // Attaching here and not in the constructor gives the painter a live window, also when the
    // control's window is created again.
    Painter->AttachControl(this, true);
  }
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_VSCROLL) {
      Codes.push_back({LOWORD(M.WParam), static_cast<SHORT>(HIWORD(M.WParam))});
      // Releasing at the first track message ends the drag at once, which leaves three codes in
      // all: track, position and end.
      if (LOWORD(M.WParam) == SB_THUMBTRACK) InputMouseButton(0, false);
    }
    TCustomControl::WndProc(M);
  }
};

TEST_F(SkinScrollBar, ControlsAttachThroughTheirWindowProcChain) {
  TScrolledControl* c = new TScrolledControl(nullptr, &Engine);
  HWND host = CreateWindowExW(0, u"SkinScrollTarget", u"host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr,
                              nullptr, nullptr, nullptr);
  c->SetParentWindow(host);
  c->SetBounds(50, 50, 150, 250);
  HWND h = c->Handle();
  ASSERT_NE(h, nullptr);
  ShowWindow(h, SW_SHOWNA);
  // Lends the control's window to SetRange and VertBar, which work on Wnd. Bar stays empty in this
  // test.
  Wnd = h;
  SetRange(99, 10);
  Pump();
  EXPECT_EQ(FindHookWndProp(h), &c->Painter->Prop);
  RECT v = VertBar();
  const int x = (v.left + v.right) / 2, y = v.top + GetSystemMetrics(SM_CYVSCROLL) + 3;
  InputMouseMove(x, y);
  InputMouseButton(0, true);
  InputMouseMove(x, y + 40);
  Pump();
  ASSERT_EQ(c->Codes.size(), 3u);
  EXPECT_EQ(c->Codes[0].first, static_cast<int>(SB_THUMBTRACK));
  EXPECT_EQ(c->Codes[1].first, static_cast<int>(SB_THUMBPOSITION));
  EXPECT_EQ(c->Codes[1].second, c->Codes[0].second);
  EXPECT_EQ(c->Codes[2].first, static_cast<int>(SB_ENDSCROLL));
  // The window belongs to the control, so TearDown must not destroy it.
  Wnd = nullptr;
  delete c;  // the painter goes with its control
  Pump();
  // Looking up the old handle must find nothing, or a later window with the same handle value
  // could meet a painter already freed.
  EXPECT_EQ(FindHookWndProp(h), nullptr);
  // The host goes last, since destroying it earlier would take the control's child window with it.
  DestroyWindow(host);
}

}  // namespace
