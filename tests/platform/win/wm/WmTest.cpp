// The window manager as the form and control code relies on it: message
// orders of creating, showing, sizing and painting, frame painting on text
// changes, focus and activation, capture, double clicks, the keyboard,
// timers, hit codes, trees, regions, layering, and a headless screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/win/User.h"
#include "platform/win/drivers/headless/Headless.h"

using namespace fotwin;

namespace {

// One delivered message with its parameters as raw values. A pointer in LParam, such as the
// STYLESTRUCT of a style change, may be dead once the call has returned, so the tests compare it
// as a number and do not follow it.
struct TLogged {
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};
// Shared by the windows of both test classes, in order of arrival. A test clears it just before
// the step it wants to look at. An arriving message may reallocate it, so iterators into it must
// not be kept across a call that can send messages.
std::vector<TLogged> gLog;
// The current test's hook into the window procedure. Returning true ends the message with the
// result written to the last argument; returning false lets DefWindowProcW handle it as well.
std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> gHandler;

// Logs before it acts, so a message sent from inside another one stands after its outer message,
// and a message the handler swallows is still in the log.
LRESULT CALLBACK_Log(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  gLog.push_back({Wnd, Msg, WParam, LParam});
  LRESULT r = 0;
  // An empty std::function throws when called, hence the test before the call.
  if (gHandler && gHandler(Wnd, Msg, WParam, LParam, r)) return r;
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

// Window classes outlive a single test, so the second SetUp finds them already registered and
// returns early. The ASSERT leaves this function only; the calling SetUp goes on.
void RegisterOnce(const WideChar* Name, UINT Style) {
  WNDCLASSW c;
  if (GetClassInfoW(nullptr, Name, &c)) return;
  c.style = Style;
  c.lpfnWndProc = &CALLBACK_Log;
  // A class background may be a system colour index plus one instead of a brush; the one keeps
  // index 0 apart from "no brush". This is why erased areas are later compared with
  // GetSysColor(COLOR_WINDOW).
  c.hbrBackground = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  c.lpszClassName = Name;
  ASSERT_NE(RegisterClassW(&c), 0);
}

// Empties the calling thread's queue and returns when nothing is left. Messages that handlers post
// while it runs are taken in the same call. A modal loop started by a dispatched message runs
// inside DispatchMessageW, so its whole input must be queued beforehand or come from gHandler.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Makes the WM_CHAR messages out of key presses; without it the typing test would see
    // WM_KEYDOWN and WM_KEYUP alone.
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The default filter of Order. Messages outside it, such as WM_NCHITTEST or WM_TIMER, are dropped
// without a word, so a test that looks for one of those has to pass its own set.
const std::set<UINT> kOrderMessages = {
    WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
    WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS,
    WM_KILLFOCUS, WM_NCPAINT, WM_ERASEBKGND, WM_PAINT, WM_CAPTURECHANGED, WM_STYLECHANGING, WM_STYLECHANGED,
    WM_MOUSEACTIVATE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE,
    WM_MOVING, WM_SIZING};

// Picks the message numbers out of gLog without changing it. A null window takes the messages of
// every window. The result is a copy and stays valid after gLog is cleared.
std::vector<UINT> Order(HWND Wnd = nullptr, const std::set<UINT>& Keep = kOrderMessages) {
  std::vector<UINT> out;
  for (auto& l : gLog)
    if ((!Wnd || l.Wnd == Wnd) && Keep.count(l.Msg)) out.push_back(l.Msg);
  return out;
}

// Gives each test the two window classes, an empty log and a virtual clock. Windows, capture,
// activation and the clock belong to the process and not to the fixture object, so TearDown has to
// put them back by hand.
class Wm : public ::testing::Test {
protected:
  void SetUp() override {
    Headless();
    // From here time moves through AdvanceClock, which is what lets tests compare tick differences
    // exactly, 50 ms for a scroll repeat for example.
    SetVirtualClock(true);
    RegisterOnce(u"WmTest", CS_HREDRAW | CS_VREDRAW);
    // The class differs from WmTest in its style alone: it has CS_DBLCLKS but no redraw on size
    // changes. The double-click test needs one class of each kind.
    RegisterOnce(u"WmTestDbl", CS_DBLCLKS);
    gLog.clear();
    gHandler = nullptr;
  }
  // The order matters: the handler goes first, then the windows, then the messages they left, then
  // activation and capture, and the clock last.
  void TearDown() override {
    // Handlers capture locals of the test body by reference, and that body has already returned.
    // Destroying the windows below sends messages, which must not reach such a handler.
    gHandler = nullptr;
    // A test may have closed a window itself, and destroying a parent or owner takes its children
    // and owned windows along, so some handles in the list are already dead.
    for (HWND h : Made)
      if (IsWindow(h)) DestroyWindow(h);
    // Takes out what is still queued, so that the next test does not find messages of this one.
    Pump();
    SetActiveWindow(nullptr);
    ReleaseCapture();
    SetVirtualClock(false);
  }
  // Creates a window and notes it for TearDown. For WS_CHILD the position counts from the parent's
  // client area; for other styles Parent becomes the owner. A failed creation is reported, but the
  // test goes on with a null handle.
  HWND Make(DWORD Style, int X, int Y, int W, int H, HWND Parent = nullptr, const WideChar* Cls = u"WmTest",
            const WideChar* Text = u"Test", DWORD Ex = 0) {
    HWND h = CreateWindowExW(Ex, Cls, Text, Style, X, Y, W, H, Parent, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    Made.push_back(h);
    return h;
  }
  // In order of creation, so parents stand before their children. Handles stay in the list after
  // their window is gone.
  std::vector<HWND> Made;
};

// Follows one window through creation, showing, painting, sizing and moving, clearing the log
// between the steps so that each list holds the messages of one step.
TEST_F(Wm, CreateShowSizePaintOrder) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, 50, 60, 300, 200);
  // Created without WS_VISIBLE, so neither WM_SHOWWINDOW nor activation or painting may show up
  // yet.
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  RECT wr, cr;
  GetWindowRect(w, &wr);
  GetClientRect(w, &cr);
  EXPECT_EQ(wr, (RECT{50, 60, 350, 260}));
  // The frame is taken off on both sides, left and right here and top and bottom below, while the
  // caption is taken off once.
  EXPECT_EQ(cr.right, 300 - 2 * GetSystemMetrics(SM_CXFRAME));
  EXPECT_EQ(cr.bottom, 200 - 2 * GetSystemMetrics(SM_CYFRAME) - GetSystemMetrics(SM_CYCAPTION));
  EXPECT_FALSE(IsWindowVisible(w));

  gLog.clear();
  ShowWindow(w, SW_SHOW);
  // The activation messages fall between WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED. Frame and
  // background are painted during the call; WM_PAINT is missing because it waits for the queue.
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP, WM_NCACTIVATE,
                                         WM_ACTIVATE, WM_SETFOCUS, WM_NCPAINT, WM_ERASEBKGND,
                                         WM_WINDOWPOSCHANGED}));
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_EQ(GetFocus(), w);
  gLog.clear();
  Pump();
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_PAINT}));
  gLog.clear();
  Pump();
  EXPECT_TRUE(Order(w).empty()) << "painting validated the window";

  gLog.clear();
  SetWindowPos(w, nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER);
  // WmTest has CS_HREDRAW and CS_VREDRAW, so a new size erases the client area again. SWP_NOMOVE
  // keeps WM_MOVE out of the list.
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_NCPAINT, WM_ERASEBKGND,
                                         WM_WINDOWPOSCHANGED, WM_SIZE}));
  auto sz = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_SIZE; });
  GetClientRect(w, &cr);
  // WM_SIZE carries the client size, not the window size of 320 by 240: width in the low word,
  // height in the high word.
  EXPECT_EQ(sz->LParam, MAKELONG(cr.right, cr.bottom));
  gLog.clear();
  Pump();
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_PAINT}));

  // A move alone repaints nothing and says WM_MOVE only.
  gLog.clear();
  // The size passed is the one the window already has, so this is a pure move although the repaint
  // argument is TRUE.
  MoveWindow(w, 10, 10, 320, 240, TRUE);
  Pump();
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE}));
}

// WM_NCPAINT carries 1 for the whole frame or else the handle of a region that bounds the part to
// paint. The test provokes both forms.
TEST_F(Wm, NcPaintGetsTheWholeWindowOrItsPart) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, 100, 100, 200, 150);
  std::vector<WPARAM> got;
  std::vector<RECT> boxes;
  gHandler = [&](HWND h, UINT m, WPARAM wp, LPARAM, LRESULT&) {
    if (h == w && m == WM_NCPAINT) {
      got.push_back(wp);
      RECT b{};
      // Values above 1 are region handles. The box is copied here because the handle is good for
      // the length of the message only.
      if (wp > 1) GetRgnBox(reinterpret_cast<HRGN>(wp), &b);
      boxes.push_back(b);
    }
    // False lets the default handling paint the frame as usual; the handler just listens.
    return false;
  };
  ShowWindow(w, SW_SHOW);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], 1u) << "showing paints the whole frame";
  Pump();
  got.clear();
  boxes.clear();
  // The caption strip only, given in client coordinates above the client area.
  int top = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  // The client area starts below the caption, so the caption has negative client coordinates. With
  // the window at y 100, -top + 2 is screen row 102.
  RECT caption{10, -top + 2, 60, -top + 12};
  // RDW_ERASENOW delivers WM_NCPAINT before the call returns, so the check below needs no Pump.
  RedrawWindow(w, &caption, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASENOW);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_GT(got[0], 1u);
  POINT o{0, 0};
  ClientToScreen(w, &o);
  // Adding the client origin o turns the client rectangle into screen coordinates: o.y is 100 +
  // top, so the upper edge o.y - top + 2 is 102 again.
  EXPECT_EQ(boxes[0], (RECT{o.x + 10, o.y - top + 2, o.x + 60, o.y - top + 12})) << "screen coordinates";
  // Without WS_VISIBLE nothing is painted and the frame is not touched.
  got.clear();
  ShowWindow(w, SW_HIDE);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASENOW);
  EXPECT_TRUE(got.empty());
}

// The press starts a tracking loop that returns when the button is released, so the later input
// comes out of the WM_VSCROLL handler, which moves the clock or lets the button go from inside the
// loop.
TEST_F(Wm, PlainScrollBarTracking) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 100, 100, 200, 300);
  Pump();
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 99;
  si.nPage = 10;
  si.nPos = 0;
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  RECT wr, cr;
  GetWindowRect(w, &wr);
  GetClientRect(w, &cr);
  POINT c{0, 0};
  ClientToScreen(w, &c);
  // The middle of the vertical bar, which lies directly to the right of the client area.
  int x = c.x + cr.right + GetSystemMetrics(SM_CXVSCROLL) / 2;
  std::vector<std::pair<int, int>> codes;  // code, position
  std::vector<DWORD> times;
  int trackSeen = -1;
  // Swallows WM_VSCROLL and sets no position, so the bar stays at 0 and the second part of the
  // test finds the thumb at the top of the track.
  gHandler = [&](HWND h, UINT m, WPARAM wp, LPARAM, LRESULT&) {
    if (h != w || m != WM_VSCROLL) return false;
    codes.push_back({LOWORD(wp), static_cast<SHORT>(HIWORD(wp))});
    times.push_back(GetTickCount());
    if (LOWORD(wp) == SB_LINEDOWN) {
      // The first repeat after the caret blink time, then every 50 ms.
      if (codes.size() == 1) AdvanceClock(GetCaretBlinkTime());
      else if (codes.size() < 4) AdvanceClock(50);
      else InputMouseButton(0, false);
    }
    if (LOWORD(wp) == SB_THUMBTRACK) {
      SCROLLINFO t;
      t.fMask = SIF_TRACKPOS;
      GetScrollInfo(w, SB_VERT, &t);
      // WM_VSCROLL has room for 16 bits of position; SIF_TRACKPOS reads the full value while the
      // drag is going on. Here both must agree.
      trackSeen = t.nTrackPos;
      InputMouseButton(0, false);
    }
    return true;
  };
  // Press the down arrow and hold it.
  InputMouseMove(x, c.y + cr.bottom - 3);
  InputMouseButton(0, true);
  Pump();
  ASSERT_EQ(codes.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(codes[i].first, static_cast<int>(SB_LINEDOWN));
  EXPECT_EQ(codes[4].first, static_cast<int>(SB_ENDSCROLL));
  EXPECT_EQ(times[1] - times[0], GetCaretBlinkTime());
  EXPECT_EQ(times[2] - times[1], 50u);

  // Drag the thumb (at the top of the track) half way down.
  codes.clear();
  int arrow = GetSystemMetrics(SM_CYVSCROLL);
  InputMouseMove(x, c.y + arrow + 3);
  InputMouseButton(0, true);
  // Queued before Pump, so the drag loop finds the move waiting as soon as the press has started
  // it. The track is the bar without its two arrows, and the move covers half of it.
  InputMouseMove(x, c.y + arrow + 3 + (cr.bottom - 2 * arrow) / 2);
  Pump();
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].first, static_cast<int>(SB_THUMBTRACK));
  // The highest position is 99 - 10 + 1 = 90, so half the track lands around the middle. The bound
  // of 30 leaves room for the size of the thumb and for rounding.
  EXPECT_GT(codes[0].second, 30);
  EXPECT_EQ(trackSeen, codes[0].second);
  EXPECT_EQ(codes[1], std::make_pair(static_cast<int>(SB_THUMBPOSITION), codes[0].second));
  EXPECT_EQ(codes[2].first, static_cast<int>(SB_ENDSCROLL));
  EXPECT_EQ(GetCapture(), nullptr);
}

// Checks how the update area grows, what a paint receives, and how the area is emptied by painting
// and by validation.
TEST_F(Wm, InvalidationAndUpdate) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  RECT r{10, 10, 20, 20};
  InvalidateRect(w, &r, FALSE);
  RECT u;
  EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
  EXPECT_EQ(u, r);
  RECT r2{50, 50, 60, 70};
  InvalidateRect(w, &r2, TRUE);
  GetUpdateRect(w, &u, FALSE);
  // The update rectangle is the box around both parts: 10 to 60 across and 10 to 70 down,
  // including the space between them.
  EXPECT_EQ(u, (RECT{10, 10, 60, 70}));
  PAINTSTRUCT ps{};
  gHandler = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT&) {
    if (h == w && m == WM_PAINT) {
      // BeginPaint takes over the update area and validates it, and returning true keeps the
      // default painting out. Without this pair the window would stay invalid.
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return true;
    }
    return false;
  };
  gLog.clear();
  UpdateWindow(w);
  // One of the two invalidations asked for an erase, and that is enough for the whole area. The
  // erase is logged ahead of WM_PAINT, so it arrives before the paint message and not from within
  // BeginPaint.
  EXPECT_EQ(Order(w), (std::vector<UINT>{WM_ERASEBKGND, WM_PAINT}));
  EXPECT_EQ(ps.rcPaint, (RECT{10, 10, 60, 70}));
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
  // WM_SETREDRAW off: invalidation is ignored until it is switched on again.
  SendMessageW(w, WM_SETREDRAW, FALSE, 0);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
  SendMessageW(w, WM_SETREDRAW, TRUE, 0);
  // Switching redraw on again is followed by an explicit RedrawWindow, as usual with WM_SETREDRAW,
  // to mark the content and the frame for painting.
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
  ValidateRect(w, nullptr);
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
}

// Reads the composed screen, so what other windows cover, regions and layering count, unlike with
// GetPixel on a window's own DC.
COLORREF Pixel(int X, int Y) { return Headless()->ScreenPixel(X, Y); }

// The pixels of a screen rectangle as one vector, so two states can be compared with a single
// EXPECT.
std::vector<COLORREF> Strip(const RECT& R) { return Headless()->ScreenPixels(R); }

TEST_F(Wm, SetTextRepaintsTheFrameOnlyWhileVisible) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 120, nullptr, u"WmTest", u"A");
  Pump();
  int f = GetSystemMetrics(SM_CXFRAME);
  // A piece of the caption from 20 to 140 pixels inside the frame, where the title text is drawn.
  RECT caption{100 + f + 20, 100 + f, 100 + f + 140, 100 + f + GetSystemMetrics(SM_CYCAPTION)};
  auto before = Strip(caption);
  SetWindowTextW(w, u"A much longer caption");
  // Read without a Pump in between, so the new caption has to be on the screen when SetWindowTextW
  // returns.
  auto after = Strip(caption);
  EXPECT_NE(before, after) << "visible: the caption shows the new text at once";
  EXPECT_EQ(GetWindowText(w), u"A much longer caption");

  // Without WS_VISIBLE for the default handling the frame is not touched.
  LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  gLog.clear();
  // Clears the style bit alone. The window is not hidden by this and its old pixels stay on the
  // screen, which is what allows the comparison below.
  SetWindowLongPtrW(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VISIBLE));
  // Calls the default procedure directly, so the text changes without the class procedure seeing
  // WM_SETTEXT.
  DefWindowProcW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"B"));
  SetWindowLongPtrW(w, GWL_STYLE, style);
  EXPECT_EQ(Strip(caption), after);
  EXPECT_EQ(GetWindowText(w), u"B");
  std::vector<UINT> styleMsgs = Order(w, {WM_STYLECHANGING, WM_STYLECHANGED});
  // One pair comes from clearing WS_VISIBLE and one from putting it back.
  EXPECT_EQ(styleMsgs, (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED, WM_STYLECHANGING, WM_STYLECHANGED}));
  auto changed = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_STYLECHANGED; });
  auto* ss = reinterpret_cast<STYLESTRUCT*>(changed->LParam);
  (void)ss;  // the record lives for the call only
  // WParam tells which of the two style words changed, GWL_STYLE or GWL_EXSTYLE.
  EXPECT_EQ(changed->WParam, static_cast<WPARAM>(GWL_STYLE));
}

// Messages are compared as pairs of window and message here, since the order between the two
// windows is what matters.
TEST_F(Wm, FocusAndActivationOrder) {
  HWND a = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr, u"WmTest", u"a");
  HWND b = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 0, 200, 200, nullptr, u"WmTest", u"b");
  HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, b);
  Pump();
  SetActiveWindow(a);
  EXPECT_EQ(GetFocus(), a);
  gLog.clear();
  SetActiveWindow(b);
  std::vector<std::pair<HWND, UINT>> got;
  for (auto& l : gLog)
    if (l.Msg == WM_NCACTIVATE || l.Msg == WM_ACTIVATE || l.Msg == WM_SETFOCUS || l.Msg == WM_KILLFOCUS)
      got.push_back({l.Wnd, l.Msg});
  // The old window loses its active frame first, then the new one gains it; focus moves last, once
  // activation is done.
  std::vector<std::pair<HWND, UINT>> want = {{a, WM_NCACTIVATE}, {a, WM_ACTIVATE}, {b, WM_NCACTIVATE},
                                             {b, WM_ACTIVATE}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(ZOrder().front(), b);

  gLog.clear();
  SetFocus(child);
  EXPECT_EQ(GetFocus(), child);
  auto k = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_KILLFOCUS; });
  ASSERT_NE(k, gLog.end());
  EXPECT_EQ(k->Wnd, b);
  // WM_KILLFOCUS names the window that receives the focus, here the child inside the same
  // top-level window.
  EXPECT_EQ(k->WParam, reinterpret_cast<WPARAM>(child));

  // Focusing a window of another top-level window activates that one first.
  SetFocus(a);
  EXPECT_EQ(GetActiveWindow(), a);

  // Shown without activation.
  HWND c = Make(WS_POPUP, 600, 0, 50, 50);
  ShowWindow(c, SW_SHOWNA);
  EXPECT_TRUE(IsWindowVisible(c));
  EXPECT_EQ(GetActiveWindow(), a);

  // Hiding the active window activates another one.
  ShowWindow(a, SW_HIDE);
  EXPECT_NE(GetActiveWindow(), a);
  EXPECT_NE(GetActiveWindow(), nullptr);
}

// A press on a child tells each parent up the chain before the child sees
// it; WS_EX_NOPARENTNOTIFY stops the chain at that window.
TEST_F(Wm, ButtonPressesNotifyTheParentChain) {
  HWND top = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  HWND mid = Make(WS_CHILD | WS_VISIBLE, 20, 30, 150, 150, top);
  HWND leaf = Make(WS_CHILD | WS_VISIBLE, 5, 5, 50, 50, mid);
  HWND quiet = Make(WS_CHILD | WS_VISIBLE, 70, 5, 50, 50, mid, u"WmTest", u"quiet", WS_EX_NOPARENTNOTIFY);
  Pump();
  SetActiveWindow(top);
  // Collects parent notices and button presses of every window in arrival order, so a notice and
  // the press that caused it can be compared in one list.
  auto notes = [&] {
    std::vector<std::pair<HWND, UINT>> out;
    for (auto& l : gLog)
      if (l.Msg == WM_PARENTNOTIFY || l.Msg == WM_RBUTTONDOWN || l.Msg == WM_LBUTTONDOWN)
        out.push_back({l.Wnd, l.Msg});
    return out;
  };
  gLog.clear();
  InputMouseMove(30, 40);  // (5, 5) in leaf, (10, 10) in mid
  InputMouseButton(1, true);
  Pump();
  // The chain runs from the inside out: mid, then top, and at last the press itself for leaf.
  EXPECT_EQ(notes(), (std::vector<std::pair<HWND, UINT>>{
                         {mid, WM_PARENTNOTIFY}, {top, WM_PARENTNOTIFY}, {leaf, WM_RBUTTONDOWN}}));
  for (auto& l : gLog)
    if (l.Msg == WM_PARENTNOTIFY) {
      EXPECT_EQ(LOWORD(l.WParam), WM_RBUTTONDOWN);
      // Each parent gets the position in its own client coordinates: screen (30, 40) minus mid's
      // origin (20, 30) is (10, 10), while top lies at the screen origin.
      EXPECT_EQ(l.LParam, l.Wnd == mid ? MAKELONG(10, 10) : MAKELONG(30, 40));
    }
  gLog.clear();
  InputMouseButton(1, false);
  Pump();
  EXPECT_TRUE(notes().empty()) << "releases are not told";

  gLog.clear();
  // quiet begins at 20 + 70 = 90 across and 30 + 5 = 35 down, so this point is (5, 5) inside it.
  InputMouseMove(95, 40);
  InputMouseButton(0, true);
  InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(notes(), (std::vector<std::pair<HWND, UINT>>{{quiet, WM_LBUTTONDOWN}}));

  gLog.clear();
  InputMouseMove(10, 10);  // the top-level window itself has no parent to tell
  InputMouseButton(0, true);
  InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(notes(), (std::vector<std::pair<HWND, UINT>>{{top, WM_LBUTTONDOWN}}));
}

TEST_F(Wm, ClicksActivateAndDoubleClicksFollowTheClassStyle) {
  HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, u"WmTestDbl");
  HWND b = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, u"WmTest");
  Pump();
  SetActiveWindow(b);
  gLog.clear();
  InputMouseMove(10, 20);
  InputMouseButton(0, true);
  Pump();
  EXPECT_EQ(GetActiveWindow(), a);
  // The window is asked first, then activated, and only then sees the press that caused it.
  EXPECT_EQ(Order(a, {WM_MOUSEACTIVATE, WM_ACTIVATE, WM_LBUTTONDOWN}),
            (std::vector<UINT>{WM_MOUSEACTIVATE, WM_ACTIVATE, WM_LBUTTONDOWN}));
  auto down = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_LBUTTONDOWN; });
  EXPECT_EQ(down->LParam, MAKELONG(10, 20));
  EXPECT_EQ(down->WParam & MK_LBUTTON, MK_LBUTTON);
  InputMouseButton(0, false);

  // One row is two clicks: the second at X, Gap milliseconds after the first, with Second as the
  // message expected for its press.
  struct Case {
    HWND Wnd;
    int X;
    DWORD Gap;
    UINT Second;
  };
  const Case cases[] = {
      {a, 10, 100, WM_LBUTTONDBLCLK},   // class asks for double clicks
      {a, 10, 600, WM_LBUTTONDOWN},     // later than the double-click time
      {a, 30, 100, WM_LBUTTONDOWN},     // outside the double-click rectangle
      {b, 210, 100, WM_LBUTTONDOWN},    // class without CS_DBLCLKS
  };
  for (const Case& c : cases) {
    // Puts enough time between the rows that the last press of one does not pair up with the first
    // press of the next.
    AdvanceClock(1000);
    // For the row with X 30 the first click stays at 10, so the two presses are 20 pixels apart;
    // in the other rows both are at the same place.
    InputMouseMove(c.X == 30 ? 10 : c.X, 20);
    InputMouseButton(0, true);
    InputMouseButton(0, false);
    Pump();
    AdvanceClock(c.Gap);
    InputMouseMove(c.X, 20);
    // Drops the first click from the log, which leaves exactly one press message to judge below.
    gLog.clear();
    InputMouseButton(0, true);
    InputMouseButton(0, false);
    Pump();
    auto got = Order(c.Wnd, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
    ASSERT_EQ(got.size(), 1u) << c.X << " " << c.Gap;
    EXPECT_EQ(got[0], c.Second) << c.X << " " << c.Gap;
  }
}

TEST_F(Wm, CaptureGetsTheMouseAndHearsItsLoss) {
  HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = Make(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  Pump();
  SetCapture(a);
  EXPECT_EQ(GetCapture(), a);
  gLog.clear();
  InputMouseMove(250, 50);
  Pump();
  auto mv = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_MOUSEMOVE; });
  ASSERT_NE(mv, gLog.end());
  EXPECT_EQ(mv->Wnd, a);
  // The point lies over b but is reported to a in a's client coordinates. a is at the screen
  // origin, so they equal the screen position and lie outside its 100 pixels.
  EXPECT_EQ(mv->LParam, MAKELONG(250, 50));
  gLog.clear();
  SetCapture(b);
  ASSERT_EQ(Order(a, {WM_CAPTURECHANGED}).size(), 1u);
  // WM_CAPTURECHANGED tells the loser which window takes over.
  EXPECT_EQ(gLog[0].LParam, reinterpret_cast<LPARAM>(b));
  gLog.clear();
  ReleaseCapture();
  EXPECT_EQ(Order(b, {WM_CAPTURECHANGED}).size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
  // Without capture the move goes to the window under the cursor.
  gLog.clear();
  InputMouseMove(250, 60);
  Pump();
  mv = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_MOUSEMOVE; });
  ASSERT_NE(mv, gLog.end());
  EXPECT_EQ(mv->Wnd, b);
  // Window b starts at x 200, so screen x 250 is 50 in its client area.
  EXPECT_EQ(mv->LParam, MAKELONG(50, 60));
}

// Tracking is asked for once per notice: after a hover or leave has been reported, the next one
// needs a new TrackMouseEvent call, which is why the test arms it again.
TEST_F(Wm, TrackMouseEventHoverAndLeave) {
  HWND a = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  Pump();
  POINT c{0, 0};
  ClientToScreen(a, &c);
  InputMouseMove(c.x + 50, c.y + 50);
  Pump();
  TRACKMOUSEEVENT t;
  t.dwFlags = TME_HOVER | TME_LEAVE;
  t.hwndTrack = a;
  t.dwHoverTime = 300;
  ASSERT_TRUE(TrackMouseEvent(&t));
  gLog.clear();
  AdvanceClock(200);
  InputMouseMove(c.x + 51, c.y + 50);  // a move starts the hover time again
  // 400 ms have passed since tracking began but 200 since the move, so the 300 ms are not reached.
  // The next 150 make it 350 and the hover is due.
  AdvanceClock(200);
  Pump();
  EXPECT_TRUE(Order(a, {WM_MOUSEHOVER}).empty());
  AdvanceClock(150);
  Pump();
  auto h = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_MOUSEHOVER; });
  ASSERT_NE(h, gLog.end());
  EXPECT_EQ(h->LParam, MAKELONG(51, 50));
  gLog.clear();
  // Onto the caption: the client part is left.
  InputMouseMove(100, GetSystemMetrics(SM_CYFRAME) + 3);
  Pump();
  // The hover has already been reported, the leave request was still pending.
  EXPECT_EQ(Order(a, {WM_MOUSELEAVE, WM_NCMOUSELEAVE}), (std::vector<UINT>{WM_MOUSELEAVE}));
  // Non-client tracking: leaving the window reports WM_NCMOUSELEAVE.
  t.dwFlags = TME_LEAVE | TME_NONCLIENT;
  ASSERT_TRUE(TrackMouseEvent(&t));
  gLog.clear();
  InputMouseMove(700, 700);
  Pump();
  EXPECT_EQ(Order(a, {WM_MOUSELEAVE, WM_NCMOUSELEAVE}), (std::vector<UINT>{WM_NCMOUSELEAVE}));
  // Asking to track a part the cursor is not over reports the leave at once.
  t.dwFlags = TME_LEAVE;
  gLog.clear();
  // The cursor is still at (700, 700), far outside the window, so the request is answered with a
  // leave straight away.
  TrackMouseEvent(&t);
  Pump();
  EXPECT_EQ(Order(a, {WM_MOUSELEAVE}).size(), 1u);
}

TEST_F(Wm, PerPixelLayeringAndScrolling) {
  COLORREF desk = GetSysColor(COLOR_DESKTOP);
  HWND l = Make(WS_POPUP | WS_VISIBLE, 300, 300, 20, 20, nullptr, u"WmTest", u"", WS_EX_LAYERED);
  BITMAPINFO bi{};
  // A negative height makes the bitmap top-down, so its first 200 pixels are the upper ten rows.
  bi.bmiHeader.biWidth = 20;
  bi.bmiHeader.biHeight = -20;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP pic = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The colours are premultiplied as AC_SRC_ALPHA wants them: 0x80 red with alpha 0x80 is full red
  // at half strength. The lower half is opaque green.
  for (int i = 0; i < 400; ++i) static_cast<uint32_t*>(bits)[i] = i < 200 ? 0x80800000u : 0xFF00FF00u;
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, pic);
  POINT at{300, 300}, src{0, 0};
  SIZE sz{20, 20};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(l, nullptr, &at, &sz, mem, &src, 0, &bf, ULW_ALPHA));
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first. The
  // pixels are read after pic is gone, so the window has to hold the picture by itself.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(pic);
  COLORREF half = Pixel(305, 302), opaque = Pixel(305, 315);
  // Premultiplied source plus what the remaining alpha of 127 lets through, rounded. A desktop red
  // of 255 gives 128 + 127 = 255, a red of 0 gives 128.
  EXPECT_EQ(GetRValue(half), 128 + (GetRValue(desk) * 127 + 127) / 255) << "premultiplied red at half alpha";
  EXPECT_EQ(opaque, RGB(0, 255, 0));

  // Scrolling moves the pixels and leaves the uncovered strip to paint.
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  HDC dc = GetDC(w);
  RECT band{0, 0, 100, 10};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &band, red);
  DeleteObject(red);
  ReleaseDC(w, dc);
  RECT upd;
  // Moving 20 down takes the band from rows 0 to 10 to rows 20 to 30 and uncovers rows 0 to 20,
  // which are returned in upd and, through SW_INVALIDATE, also become the window's update area.
  EXPECT_EQ(ScrollWindowEx(w, 0, 20, nullptr, nullptr, nullptr, &upd, SW_INVALIDATE), SIMPLEREGION);
  EXPECT_EQ(upd, (RECT{0, 0, 100, 20}));
  EXPECT_EQ(Pixel(50, 25), RGB(255, 0, 0)) << "the band moved down by 20";
  RECT u;
  EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
  EXPECT_EQ(u, (RECT{0, 0, 100, 20}));
  std::vector<HWND> mine;
  // The callback is a plain function pointer, so the lambda cannot capture and gets the vector
  // through lParam. Returning TRUE continues the enumeration.
  EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&mine));
  EXPECT_NE(std::find(mine.begin(), mine.end(), w), mine.end());
  EXPECT_NE(std::find(mine.begin(), mine.end(), l), mine.end());
}

TEST_F(Wm, DroppedFilesGoToTheWindowThatAcceptsThem) {
  HWND top = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
  // The point is over the child, and neither it nor its parent accepts files, so the drop is
  // refused.
  EXPECT_FALSE(InputDropFiles(POINT{20, 20}, {u"/tmp/a.jpg"})) << "nobody accepts files yet";
  DragAcceptFiles(top, TRUE);
  std::vector<WideString> files;
  POINT at{};
  BOOL inClient = FALSE;
  gHandler = [&](HWND h, UINT m, WPARAM wp, LPARAM, LRESULT&) {
    if (m != WM_DROPFILES) return false;
    EXPECT_EQ(h, top);
    auto d = reinterpret_cast<HDROP>(wp);
    // The index 0xFFFFFFFF asks for the number of files.
    UINT n = DragQueryFileW(d, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      // A null buffer returns the length without the closing zero. The string is made that long,
      // and the copy below passes one more so that the zero fits on the string's own terminator.
      WideString f(DragQueryFileW(d, i, nullptr, 0), u'\0');
      DragQueryFileW(d, i, f.data(), static_cast<UINT>(f.size() + 1));
      files.push_back(f);
    }
    inClient = DragQueryPoint(d, &at);
    // Frees the drop record, so it has to come after the last query on it.
    DragFinish(d);
    return true;
  };
  EXPECT_TRUE(InputDropFiles(POINT{20, 30}, {u"/tmp/照片.jpg", u"/tmp/b.png"}));
  Pump();
  EXPECT_EQ(files, (std::vector<WideString>{u"/tmp/照片.jpg", u"/tmp/b.png"})) << "the child passed them on";
  EXPECT_EQ(at, (POINT{20, 30}));
  EXPECT_TRUE(inClient);
  (void)child;
}

// The caret is drawn by inverting pixels, so a single pixel shows whether it is on. The virtual
// clock moves it from one blink phase to the next.
TEST_F(Wm, CaretBlinksOnTheClock) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  COLORREF white = GetSysColor(COLOR_WINDOW);
  COLORREF inverse = RGB(255 - GetRValue(white), 255 - GetGValue(white), 255 - GetBValue(white));
  ASSERT_TRUE(CreateCaret(w, nullptr, 2, 12));
  SetCaretPos(10, 10);
  EXPECT_EQ(Pixel(11, 15), white) << "a new caret is hidden";
  ShowCaret(w);
  // Two pixels wide at x 10 covers columns 10 and 11, so column 12 keeps the background.
  EXPECT_EQ(Pixel(11, 15), inverse);
  EXPECT_EQ(Pixel(12, 15), white) << "two pixels wide";
  AdvanceClock(GetCaretBlinkTime());
  Pump();
  EXPECT_EQ(Pixel(11, 15), white);
  AdvanceClock(GetCaretBlinkTime());
  Pump();
  EXPECT_EQ(Pixel(11, 15), inverse);
  // Painting hides it for the time of the paint and shows it again.
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(Pixel(11, 15), inverse);
  HideCaret(w);
  EXPECT_EQ(Pixel(11, 15), white);
  DestroyCaret();

  // A caret from a bitmap inverts where the bitmap is white.
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = -4;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The two left columns of each row are white, the two right ones black.
  for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(bits)[i] = (i % 4) < 2 ? 0x00FFFFFFu : 0;
  // With a bitmap the size arguments are not used; the caret takes the 4 by 4 pixels of the
  // picture.
  CreateCaret(w, bmp, 0, 0);
  SetCaretPos(40, 40);
  ShowCaret(w);
  EXPECT_EQ(Pixel(40, 41), inverse);
  EXPECT_EQ(Pixel(42, 41), white);
  DestroyCaret();
  EXPECT_EQ(Pixel(40, 41), white);
  // The bitmap still belongs to the caller and is deleted after the caret that uses it is gone.
  DeleteObject(bmp);
}

TEST_F(Wm, WindowsOfAnEndedThreadAreForgotten) {
  HWND made = nullptr;
  // A window belongs to the thread that created it. The thread ends without destroying it, so the
  // clean-up has to come from the end of the thread. join also makes made and gLog ready to read
  // here.
  std::thread t([&] {
    made = CreateWindowExW(0, u"WmTest", u"", WS_POPUP | WS_VISIBLE, 500, 500, 40, 40, nullptr, nullptr, nullptr,
                           nullptr);
  });
  t.join();
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(IsWindow(made));
  auto z = ZOrder();
  EXPECT_EQ(std::find(z.begin(), z.end(), made), z.end());
  EXPECT_EQ(Pixel(510, 510), GetSysColor(COLOR_DESKTOP));
  // WM_CANCELMODE ends a capture.
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  SetCapture(w);
  SendMessageW(w, WM_CANCELMODE, 0, 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Wm, HitCodesOfThePlainFrame) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 0, 0, 400, 300);
  int f = GetSystemMetrics(SM_CXFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  struct Case {
    int X, Y;
    LRESULT Code;
  };
  // The window lies at the screen origin and is 400 by 300, so screen and window coordinates are
  // equal. 400 - f is the inner edge of the right frame: 5 pixels inside it is the scroll bar at
  // mid height, 8 pixels inside it in the caption is the close button.
  const Case cases[] = {
      {200, f + cap / 2, HTCAPTION},     {397, 298, HTBOTTOMRIGHT}, {2, 298, HTBOTTOMLEFT},
      {200, 298, HTBOTTOM},              {1, 150, HTLEFT},          {200, 1, HTTOP},
      {100, 150, HTCLIENT},              {400 - f - 5, 150, HTVSCROLL},
      {400 - f - 8, f + cap / 2, HTCLOSE}, {f + 8, f + cap / 2, HTSYSMENU}, {500, 150, HTNOWHERE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELONG(c.X, c.Y)), c.Code) << c.X << "," << c.Y;
  // The cursor follows the hit code.
  InputMouseMove(397, 298);
  // Loading a system cursor gives the shared handle each time, so comparing handles is enough.
  // There is no Pump, so the cursor must have changed when InputMouseMove returns.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_SIZENWSE)));
  InputMouseMove(1, 150);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_SIZEWE)));
  InputMouseMove(200, f + cap / 2);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW)));
}

// Covers the order of keys and characters, text without key presses, a low-level hook that
// swallows a key, and closing by Alt+F4.
TEST_F(Wm, KeysCharactersAndTheLowLevelHook) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  Pump();
  SetFocus(w);
  gLog.clear();
  // Typed ahead: the character of a key comes before the next key.
  InputKey('A', true);
  InputKey('A', false);
  InputText(u"中文");
  Pump();
  std::vector<std::pair<UINT, WPARAM>> got;
  for (auto& l : gLog)
    if (l.Wnd == w && (l.Msg == WM_KEYDOWN || l.Msg == WM_KEYUP || l.Msg == WM_CHAR)) got.push_back({l.Msg, l.WParam});
  // No shift is held, so 'A' gives the character 'a', and it stands before the WM_KEYUP queued
  // ahead of it. The two characters from InputText come without key messages.
  std::vector<std::pair<UINT, WPARAM>> want = {
      {WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}, {WM_CHAR, 0x4E2D}, {WM_CHAR, 0x6587}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(GetKeyState('A') & 0x8000, 0);

  static int swallowed = 0;
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, [](int, WPARAM, LPARAM l) -> LRESULT {
    auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(l);
    // A non-zero result keeps the key from the windows. The counter is static because a hook is a
    // plain function and the lambda cannot capture.
    if (k->vkCode == 'X') return ++swallowed;
    return 0;
  }, nullptr, 0);
  gLog.clear();
  InputKey('X', true);
  InputKey('Y', true);
  Pump();
  EXPECT_EQ(swallowed, 1);
  // X was swallowed, so Y's press is the one that arrives.
  EXPECT_EQ(Order(w, {WM_KEYDOWN}).size(), 1u);
  EXPECT_TRUE(Headless()->Grabbed) << "the keyboard is grabbed while a low-level hook is in";
  UnhookWindowsHookEx(hook);
  EXPECT_FALSE(Headless()->Grabbed);
  InputKey('Y', false);

  // Alt+F4 closes through the system command.
  InputKey(VK_MENU, true);
  InputKey(VK_F4, true);
  InputKey(VK_F4, false);
  InputKey(VK_MENU, false);
  Pump();
  EXPECT_FALSE(IsWindow(w));
}

// A timer without a procedure reaches the window as WM_TIMER with lParam 0. One with a procedure
// carries it in lParam, and DispatchMessageW calls it instead of the window.
TEST_F(Wm, TimersAndTheReplaceableDispatch) {
  HWND w = Make(WS_POPUP, 0, 0, 10, 10);
  SetTimer(w, 7, 100, nullptr);
  static int procCalls = 0, intercepted = 0;
  SetTimer(w, 8, 250, [](HWND, UINT, UINT_PTR, DWORD) { ++procCalls; });
  AdvanceClock(100);
  Pump();
  EXPECT_EQ(Order(w, {WM_TIMER}).size(), 1u);
  // Keeps the function that was in place, so the replacement can call it directly. Calling
  // DispatchMessageW by name would lead back into the replacement.
  static TDispatchMessageFn real = reinterpret_cast<TDispatchMessageFn>(ResolveImport(reinterpret_cast<void*>(&DispatchMessageW)));
  TDispatchMessageFn repl = [](const MSG* m) -> LRESULT {
    if (m->message == WM_TIMER && m->lParam) ++intercepted;
    return real(m);
  };
  EXPECT_EQ(PatchImports(reinterpret_cast<void*>(real), reinterpret_cast<void*>(repl)), 1);
  // The clock now stands at 300, so the 250 ms timer has come due once. The 100 ms timer fires too
  // but has no procedure, and so it is not counted as intercepted.
  AdvanceClock(200);
  Pump();
  EXPECT_EQ(procCalls, 1);
  EXPECT_EQ(intercepted, 1);
  // Import patches hold for the whole process, so the real function must be put back before other
  // tests run.
  EXPECT_EQ(PatchImports(reinterpret_cast<void*>(repl), reinterpret_cast<void*>(real)), 1);
  KillTimer(w, 7);
  KillTimer(w, 8);
}

TEST_F(Wm, ScrollCallsCanBeRedirected) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VSCROLL, 0, 0, 200, 200);
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 99;
  si.nPage = 10;
  si.nPos = 95;
  // 99 - 10 + 1 = 90, so the requested 95 is cut down, and the call returns the position really
  // set.
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, TRUE), 90) << "the position stops at max - page + 1";
  static int calls = 0;
  using TSet = int (*)(HWND, int, const SCROLLINFO*, BOOL);
  static TSet real = reinterpret_cast<TSet>(ResolveImport(reinterpret_cast<void*>(&SetScrollInfo)));
  TSet repl = [](HWND h, int b, const SCROLLINFO* i, BOOL) {
    ++calls;
    return real(h, b, i, FALSE);
  };
  EXPECT_EQ(PatchImports(reinterpret_cast<void*>(real), reinterpret_cast<void*>(repl)), 1);
  // With SIF_POS alone the range and page set above stay as they are.
  si.fMask = SIF_POS;
  si.nPos = 5;
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 5);
  PatchImports(reinterpret_cast<void*>(repl), reinterpret_cast<void*>(real));
}

// One small tree serves every check: top holds c1 and c2, c2 holds grand, and owned is created
// with c1 as its parent window.
TEST_F(Wm, TreesZOrderLookupsAndHandles) {
  HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 300, nullptr, u"WmTest", u"Main");
  HWND c1 = Make(WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top, u"WmTest", u"one");
  HWND c2 = Make(WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, top, u"WmTest", u"two");
  HWND grand = Make(WS_CHILD | WS_VISIBLE, 5, 5, 10, 10, c2);
  HWND owned = Make(WS_POPUP, 0, 0, 10, 10, c1);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top) << "the owner is the top-level window";
  EXPECT_EQ(GetParent(c1), top);
  EXPECT_EQ(GetAncestor(grand, GA_ROOT), top);
  EXPECT_EQ(ZOrder(top), (std::vector<HWND>{c1, c2})) << "children are created at the bottom";
  SetWindowPos(c2, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(top, GW_CHILD), c2);
  EXPECT_EQ(GetWindow(c2, GW_HWNDNEXT), c1);
  std::vector<HWND> seen;
  EnumChildWindows(top, [](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&seen));
  // Goes through the tree depth first in z-order: c2, which was just raised, then its child, then
  // c1.
  EXPECT_EQ(seen, (std::vector<HWND>{c2, grand, c1}));
  // Class names are compared without regard to case.
  EXPECT_EQ(FindWindowW(u"wmtest", u"Main"), top);
  EXPECT_EQ(FindWindowW(nullptr, u"nothing"), nullptr);
  POINT p{1, 2};
  MapWindowPoints(grand, nullptr, &p, 1);
  POINT q{1, 2};
  ClientToScreen(grand, &q);
  EXPECT_EQ(p, q);
  RECT gr;
  GetWindowRect(grand, &gr);
  // grand has no frame, so its point (1, 2) lies at gr.left + 1 on the screen, and p.x - 2 equals
  // gr.left - 1.
  EXPECT_EQ(gr.left - 1, p.x - 2 + 0) << "grand child sits at parent client + 5";

  // A moved parent carries its children.
  RECT before, after;
  GetWindowRect(grand, &before);
  SetWindowPos(top, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  GetWindowRect(grand, &after);
  EXPECT_EQ(after.left - before.left, 50);
  EXPECT_EQ(after.top - before.top, 20);

  // Topmost windows stay above the others.
  HWND tm = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, u"WmTest", u"tm", WS_EX_TOPMOST);
  SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // HWND_TOP lifts top above the ordinary windows only; the topmost one stays in front.
  EXPECT_EQ(ZOrder().front(), tm);

  ATOM atom = GlobalAddAtomW(u"WM_TEST_PROP");
  EXPECT_TRUE(SetPropW(top, MAKEINTATOM(atom), reinterpret_cast<HANDLE>(42)));
  EXPECT_EQ(GetPropW(top, MAKEINTATOM(atom)), reinterpret_cast<HANDLE>(42));
  EXPECT_EQ(RemovePropW(top, MAKEINTATOM(atom)), reinterpret_cast<HANDLE>(42));
  EXPECT_EQ(GetPropW(top, MAKEINTATOM(atom)), nullptr);
  EXPECT_EQ(GlobalFindAtomW(u"wm_test_prop"), atom);

  // Handles are never given out twice.
  std::set<HWND> handles(Made.begin(), Made.end());
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(c1));
  EXPECT_FALSE(IsWindow(owned));
  HWND again = Make(WS_POPUP, 0, 0, 10, 10);
  EXPECT_EQ(handles.count(again), 0u);
}

TEST_F(Wm, ObjectInstancesAndSubclassing) {
  HWND w = Make(WS_POPUP, 0, 0, 10, 10);
  std::vector<UINT> seen;
  static WNDPROC previous = nullptr;
  // Wraps a closure into a plain window procedure. previous is null until the assignment below is
  // done, so no message may reach inst before that.
  WNDPROC inst = MakeObjectInstance([&](TMessage& m) {
    seen.push_back(m.Msg);
    if (m.Msg == WM_APP) {
      m.Result = 5 + CallWindowProcW(previous, w, m.Msg, m.WParam, m.LParam);
      return;
    }
    m.Result = CallWindowProcW(previous, w, m.Msg, m.WParam, m.LParam);
  });
  ASSERT_NE(inst, nullptr);
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inst)));
  EXPECT_EQ(previous, &CALLBACK_Log);
  gHandler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT& r) {
    if (m != WM_APP) return false;
    r = 10;
    return true;
  };
  gLog.clear();
  // The handler behind the class procedure answers 10 and the subclass adds 5, which shows that
  // the result passes back through the chain.
  EXPECT_EQ(SendMessageW(w, WM_APP, 0, 0), 15);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_APP}));
  EXPECT_EQ(Order(w, {WM_APP}).size(), 1u) << "the chain reached the class procedure";
  // The old procedure goes back in before the instance is freed, because the window still receives
  // messages when TearDown destroys it.
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  FreeObjectInstance(inst);
}

// The press on the caption starts a move loop inside Pump. The handler drives it by giving the
// next input each time the loop reports a step.
TEST_F(Wm, MoveLoopByTheCaption) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  Pump();
  int f = GetSystemMetrics(SM_CXFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  POINT start{150, 100 + f + cap / 2};
  static int step = 0;
  step = 0;
  gHandler = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT&) {
    if (h != w) return false;
    // Posted and not acted on at once, so the first mouse move happens when the loop is already
    // fetching messages.
    if (m == WM_ENTERSIZEMOVE) PostMessageW(w, WM_APP + 1, 0, 0);
    if (m == WM_APP + 1) {
      InputMouseMove(start.x + 10, start.y + 5);
      return true;
    }
    // One move per step of the loop, then the release.
    if (m == WM_MOVING) {
      if (++step < 3) {
        // Positions count from the start point and do not add up. The moves are +10, +20 and +30
        // across, and +5, +10 and +15 down; the third WM_MOVING releases the button.
        InputMouseMove(start.x + 10 * (step + 1), start.y + 5 * (step + 1));
      } else {
        InputMouseButton(0, false);
      }
    }
    return false;
  };
  InputMouseMove(start.x, start.y);
  gLog.clear();
  InputMouseButton(0, true);
  Pump();
  RECT r;
  GetWindowRect(w, &r);
  // 100 + 30 and 100 + 15 give the new corner, and the size is still 200 by 150.
  EXPECT_EQ(r, (RECT{130, 115, 330, 265}));
  auto got = Order(w, {WM_ENTERSIZEMOVE, WM_MOVING, WM_EXITSIZEMOVE});
  EXPECT_EQ(got, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_MOVING, WM_MOVING, WM_MOVING, WM_EXITSIZEMOVE}));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Wm, RegionsAndLayeringOnTheScreen) {
  COLORREF desk = GetSysColor(COLOR_DESKTOP);
  HWND a = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  Pump();
  EXPECT_EQ(Pixel(50, 50), GetSysColor(COLOR_WINDOW));
  // A round region leaves the corner to the desktop and to hit tests below.
  SetWindowRgn(a, CreateEllipticRgn(0, 0, 100, 100), TRUE);
  Pump();
  EXPECT_EQ(Pixel(1, 1), desk);
  EXPECT_EQ(Pixel(50, 50), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(WindowFromPoint(POINT{1, 1}), nullptr);
  EXPECT_EQ(WindowFromPoint(POINT{50, 50}), a);

  // Constant alpha blends the window with what lies below.
  HWND l = Make(WS_POPUP | WS_VISIBLE, 200, 0, 50, 50, nullptr, u"WmTest", u"", WS_EX_LAYERED);
  Pump();
  EXPECT_EQ(Pixel(210, 10), desk) << "a layered window shows nothing before its attributes are set";
  SetLayeredWindowAttributes(l, 0, 128, LWA_ALPHA);
  COLORREF w = GetSysColor(COLOR_WINDOW);
  COLORREF got = Pixel(210, 10);
  // Source times 128 plus background times 127, rounded. White over black gives (255 * 128 + 127)
  // / 255 = 128.
  auto mix = [](int s, int d) { return (s * 128 + d * 127 + 127) / 255; };
  EXPECT_EQ(GetRValue(got), mix(GetRValue(w), GetRValue(desk)));
  EXPECT_EQ(GetBValue(got), mix(GetBValue(w), GetBValue(desk)));
  // A colour key makes its colour transparent.
  SetLayeredWindowAttributes(l, w, 255, LWA_COLORKEY);
  EXPECT_EQ(Pixel(210, 10), desk);
}

// Prints a window that is never shown into a memory bitmap of the same size, once with the
// visibility check and once without it.
TEST_F(Wm, PrintGoesThroughEraseAndPrintClient) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = fotgdi::CreateSurfaceBitmap(100, 100);
  HGDIOBJ old = SelectObject(mem, bmp);
  gLog.clear();
  SendMessageW(w, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CHECKVISIBLE | PRF_CLIENT | PRF_ERASEBKGND);
  EXPECT_TRUE(Order(w, {WM_ERASEBKGND, WM_PRINTCLIENT}).empty()) << "hidden windows print nothing when checked";
  SendMessageW(w, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
  EXPECT_EQ(Order(w, {WM_ERASEBKGND, WM_PRINTCLIENT}), (std::vector<UINT>{WM_ERASEBKGND, WM_PRINTCLIENT}));
  int f = GetSystemMetrics(SM_CXFRAME);
  // The window was never activated, so its caption has the inactive colour.
  EXPECT_EQ(GetPixel(mem, 30, f + 1), GetSysColor(COLOR_INACTIVECAPTION)) << "the frame was printed";
  EXPECT_EQ(GetPixel(mem, 50, 60), GetSysColor(COLOR_WINDOW)) << "the background was erased";
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

TEST_F(Wm, ScreenshotOfAFramedWindow) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL | WS_VISIBLE, 40, 30, 420, 300, nullptr, u"WmTest",
                u"截图 Screenshot");
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 1, u"&Open");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
  AppendMenuW(bar, MF_STRING, 2, u"帮助(&H)");
  // The menu bar takes room from the client area, so the client origin is fetched later, after the
  // menu and the scroll bars are in place.
  SetMenu(w, bar);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMax = 99;
  si.nPage = 25;
  si.nPos = 30;
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  SetScrollInfo(w, SB_HORZ, &si, TRUE);
  // A half-transparent blue square drawn with AlphaBlend, and Chinese text.
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 80;
  bi.bmiHeader.biHeight = -80;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP pic = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(pic, nullptr);
  for (int i = 0; i < 80 * 80; ++i) static_cast<uint32_t*>(bits)[i] = 0x80000080;  // premultiplied blue, alpha 128
  gHandler = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT&) {
    if (h != w || m != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const WideChar* text = u"你好，世界";
    TextOutW(dc, 20, 20, text, 5);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, pic);
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The square covers 150 to 230 across and 60 to 140 down in client coordinates, so the pixel
    // checked below, (190, 100), is its centre.
    AlphaBlend(dc, 150, 60, 80, 80, mem, 0, 0, 80, 80, bf);
    SelectObject(mem, old);
    DeleteDC(mem);
    EndPaint(h, &ps);
    return true;
  };
  Pump();
  POINT o{0, 0};
  ClientToScreen(w, &o);
  COLORREF bg = GetSysColor(COLOR_WINDOW);
  COLORREF blended = Pixel(o.x + 190, o.y + 100);
  // Blue is the premultiplied 128 plus the weakened background; the red checked next is the
  // weakened background alone. On white that gives 255 and 127.
  EXPECT_EQ(GetBValue(blended), 128 + (GetBValue(bg) * 127 + 127) / 255);
  EXPECT_EQ(GetRValue(blended), (GetRValue(bg) * 127 + 127) / 255);
  int dark = 0;
  // Counts dark pixels instead of comparing shapes, so the check does not depend on the exact
  // font.
  for (COLORREF c : Strip(RECT{o.x + 20, o.y + 20, o.x + 100, o.y + 40}))
    if (GetRValue(c) < 100) ++dark;
  EXPECT_GT(dark, 30) << "the Chinese text was drawn";
  EXPECT_EQ(Pixel(200, 30 + GetSystemMetrics(SM_CYFRAME) + 2), GetSysColor(COLOR_ACTIVECAPTION));
  std::filesystem::create_directories(FOT_TEST_OUTPUT);
  // The window ends at (460, 330), so the picture shows it with some desktop around it.
  RECT part{0, 0, 500, 360};
  EXPECT_TRUE(Headless()->SaveScreenshot(std::string(FOT_TEST_OUTPUT) + "/wm_framed_window.png", &part));
  // The paint handler draws from pic, so it is kept until the last paint of the test has been
  // done.
  DeleteObject(pic);
}

// TrackPopupMenu returns when the menu is closed, so the keys have to come from inside its loop.
// The handler types the sequence in keys as soon as the root menu opens.
TEST_F(Wm, PopupMenuDrivenByKeys) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  Pump();
  SetFocus(w);
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 201, u"One");
  AppendMenuW(sub, MF_STRING | MF_GRAYED, 202, u"Two");
  HMENU root = CreatePopupMenu();
  AppendMenuW(root, MF_STRING, 100, u"&Open\tCtrl+O");
  AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&Recent");
  AppendMenuW(root, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(root, MF_STRING, 300, u"E&xit");
  // EnableMenuItem returns the state before the change, or -1 for an item that does not exist.
  EXPECT_EQ(EnableMenuItem(root, 300, MF_GRAYED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(root, 300, MF_ENABLED), static_cast<int>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(root, 999, MF_GRAYED), -1);
  SetMenuDefaultItem(root, 100, FALSE);
  EXPECT_EQ(GetMenuDefaultItem(root, FALSE, 0), 100u);

  static std::vector<int> keys;
  gHandler = [&](HWND h, UINT m, WPARAM wp, LPARAM, LRESULT&) {
    // Reacts to the root menu alone; opening the sub-menu sends the same message and would
    // otherwise type the keys a second time.
    if (h == w && m == WM_INITMENUPOPUP && reinterpret_cast<HMENU>(wp) == root) PostMessageW(w, WM_APP + 2, 0, 0);
    if (h == w && m == WM_APP + 2) {
      for (int k : keys) {
        InputKey(k, true);
        InputKey(k, false);
      }
      return true;
    }
    return false;
  };
  // Down to "Recent" (the separator is skipped later), open it, the grey
  // item does not choose, up and choose "One".
  keys = {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN, VK_UP, VK_RETURN};
  gLog.clear();
  EXPECT_EQ(TrackPopupMenu(root, TPM_RETURNCMD, 120, 130, 0, w, nullptr), 201);
  auto got = Order(w, {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_UNINITMENUPOPUP, WM_EXITMENULOOP});
  // The second pair of pop-up messages belongs to the sub-menu, which is opened and closed inside
  // the root menu.
  EXPECT_EQ(got, (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_INITMENUPOPUP,
                                    WM_UNINITMENUPOPUP, WM_UNINITMENUPOPUP, WM_EXITMENULOOP}));
  std::vector<LPARAM> popups;
  for (auto& l : gLog)
    if (l.Msg == WM_INITMENUPOPUP) popups.push_back(static_cast<LPARAM>(l.WParam));
  EXPECT_EQ(popups, (std::vector<LPARAM>{reinterpret_cast<LPARAM>(root), reinterpret_cast<LPARAM>(sub)}));

  // With nothing selected Up starts at the last item, Down at the first.
  keys = {VK_UP, VK_RETURN};
  EXPECT_EQ(TrackPopupMenu(root, TPM_RETURNCMD, 120, 130, 0, w, nullptr), 300);
  keys = {VK_UP, VK_UP, VK_UP, VK_RETURN};
  // From the last item up: Exit, then Recent past the separator, then Open with command 100.
  EXPECT_EQ(TrackPopupMenu(root, TPM_RETURNCMD, 120, 130, 0, w, nullptr), 100) << "the separator is skipped";
  keys = {VK_DOWN, VK_RETURN};
  EXPECT_EQ(TrackPopupMenu(root, TPM_RETURNCMD, 120, 130, 0, w, nullptr), 100);

  // Escape closes without a choice; a mnemonic chooses and posts WM_COMMAND.
  keys = {VK_ESCAPE};
  EXPECT_EQ(TrackPopupMenu(root, TPM_RETURNCMD, 120, 130, 0, w, nullptr), 0);
  keys = {'X'};
  gLog.clear();
  // Without TPM_RETURNCMD the result tells success only, and the choice is posted as WM_COMMAND,
  // hence the Pump before the log is searched.
  EXPECT_TRUE(TrackPopupMenu(root, 0, 120, 130, 0, w, nullptr));
  Pump();
  auto cmd = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_COMMAND; });
  ASSERT_NE(cmd, gLog.end());
  EXPECT_EQ(cmd->WParam, 300u);
  DestroyMenu(root);
  EXPECT_FALSE(IsMenu(sub)) << "sub-menus go with their menu";
}

// The menu bar from the keyboard: Alt alone, F10 and Alt with a mnemonic
// open it; Left and Right walk the bar (wrapping, reopening pop-ups), Down
// opens, Escape steps back, Enter picks.
TEST_F(Wm, MenuBarOpenedAndDrivenByKeys) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 1, u"&Open");
  AppendMenuW(file, MF_STRING, 2, u"&Save");
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, 11, u"Cu&t");
  AppendMenuW(edit, MF_STRING, 12, u"&Copy");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), u"&Edit");
  AppendMenuW(bar, MF_STRING, 3, u"&Help");
  SetMenu(w, bar);
  Pump();
  SetFocus(w);
  Pump();
  constexpr int kNone = 0;
  struct Case {
    const char* Name;
    std::vector<std::vector<int>> Chords;  // each pressed in order, released in reverse
    int Command;                           // WM_COMMAND posted, or kNone
    std::vector<HMENU> Popups;             // WM_INITMENUPOPUP in order
  };
  // A pop-up opens with nothing selected, so in the first row one Down opens Edit and the next
  // reaches its first item, 11. In the third row Right goes from Edit to the plain Help, then
  // wraps to File, where two Downs reach Save, 2.
  const std::vector<Case> cases = {
      {"Alt alone, Right, Down opens, Down, Enter", {{VK_MENU}, {VK_RIGHT}, {VK_DOWN}, {VK_DOWN}, {VK_RETURN}}, 11, {edit}},
      {"F10, Left wraps to a plain item, Enter", {{VK_F10}, {VK_LEFT}, {VK_RETURN}}, 3, {}},
      {"Alt+E, Right, Right wraps and reopens", {{VK_MENU, 'E'}, {VK_RIGHT}, {VK_RIGHT}, {VK_DOWN}, {VK_DOWN}, {VK_RETURN}},
       2, {edit, file}},
      {"Alt+F, Left wraps over the plain item, Right back", {{VK_MENU, 'F'}, {VK_LEFT}, {VK_LEFT}, {VK_RIGHT}, {VK_ESCAPE}, {VK_ESCAPE}},
       kNone, {file, edit}},
      {"Escape steps back to the bar, Down reopens", {{VK_MENU, 'F'}, {VK_ESCAPE}, {VK_DOWN}, {VK_ESCAPE}, {VK_ESCAPE}}, kNone,
       {file, file}},
      {"Alt, then a mnemonic in the bar", {{VK_MENU}, {'E'}, {'C'}}, 12, {edit}},
      {"Alt alone twice closes", {{VK_MENU}, {VK_MENU}}, kNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gLog.clear();
    for (auto& chord : c.Chords) {
      // A whole row is queued before Pump, and the menu loop then reads the keys from the queue.
      // {VK_MENU, 'E'} becomes Alt down, E down, E up, Alt up.
      for (int k : chord) InputKey(k, true);
      for (auto k = chord.rbegin(); k != chord.rend(); ++k) InputKey(*k, false);
    }
    Pump();
    std::vector<HMENU> popups;
    std::vector<WPARAM> commands;
    for (auto& l : gLog) {
      if (l.Wnd != w) continue;
      if (l.Msg == WM_INITMENUPOPUP) popups.push_back(reinterpret_cast<HMENU>(l.WParam));
      if (l.Msg == WM_COMMAND) commands.push_back(l.WParam);
    }
    EXPECT_EQ(popups, c.Popups);
    EXPECT_EQ(commands, c.Command ? std::vector<WPARAM>{static_cast<WPARAM>(c.Command)} : std::vector<WPARAM>{});
    auto order = Order(w, {WM_ENTERMENULOOP, WM_INITMENU, WM_EXITMENULOOP, WM_COMMAND});
    // Entering, initialising and leaving make three messages. A chosen command is the fourth and
    // comes after the loop has ended.
    EXPECT_EQ(order.size(), c.Command ? 4u : 3u);
    if (order.size() >= 3) {
      EXPECT_EQ(order[0], WM_ENTERMENULOOP);
      EXPECT_EQ(order[1], WM_INITMENU);
      EXPECT_EQ(order[2], WM_EXITMENULOOP);
    }
    for (auto& l : gLog)
      if (l.Msg == WM_INITMENU) {
        EXPECT_EQ(reinterpret_cast<HMENU>(l.WParam), bar);
      }
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_HILITE, 0u) << "the bar is left unselected";
  }

  // WM_MENUSELECT follows the bar selection and ends with the closing record.
  gLog.clear();
  for (int k : {VK_MENU, VK_RIGHT, VK_RIGHT, VK_ESCAPE}) {
    InputKey(k, true);
    InputKey(k, false);
  }
  Pump();
  std::vector<std::pair<WPARAM, LPARAM>> selects;
  for (auto& l : gLog)
    if (l.Wnd == w && l.Msg == WM_MENUSELECT) selects.push_back({l.WParam, l.LParam});
  auto bl = reinterpret_cast<LPARAM>(bar);
  // The low word is the position for an item with a pop-up, 0 and 1 here, but the command number
  // for a plain item, 3. Flags of 0xFFFF with a null menu mean that the menu was closed.
  EXPECT_EQ(selects, (std::vector<std::pair<WPARAM, LPARAM>>{{MAKELONG(0, MF_POPUP | MF_HILITE), bl},
                                                              {MAKELONG(1, MF_POPUP | MF_HILITE), bl},
                                                              {MAKELONG(3, MF_HILITE), bl},
                                                              {MAKELONG(0, 0xFFFF), 0}}));

  // Alt used with another key opens nothing; Alt+Space still gives the system menu.
  gLog.clear();
  InputKey(VK_MENU, true);
  // Another key between the press and the release of Alt means that Alt was not used alone.
  InputKey(VK_SHIFT, true);
  InputKey(VK_SHIFT, false);
  InputKey(VK_MENU, false);
  InputKey(VK_MENU, true);
  InputKey('Q', true);  // no such mnemonic
  InputKey('Q', false);
  InputKey(VK_MENU, false);
  Pump();
  EXPECT_TRUE(Order(w, {WM_ENTERMENULOOP}).empty());
}

// Owner-drawn bar items (skinned menus) are measured and drawn by the window,
// the item selected from the keyboard with ODS_SELECTED.
TEST_F(Wm, OwnerDrawnMenuBarItemsShowTheKeyboardSelection) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 1, u"&Open");
  // For an owner-drawn item the text argument is not a string but a free value that comes back as
  // itemData. The two values tell the items apart in the handler.
  AppendMenuW(bar, MF_POPUP | MF_OWNERDRAW, reinterpret_cast<UINT_PTR>(file),
              reinterpret_cast<const WideChar*>(static_cast<uintptr_t>(0x51)));
  AppendMenuW(bar, MF_OWNERDRAW, 2, reinterpret_cast<const WideChar*>(static_cast<uintptr_t>(0x52)));
  std::vector<std::pair<ULONG_PTR, UINT>> drawn;
  std::vector<RECT> rects;
  gHandler = [&](HWND h, UINT m, WPARAM, LPARAM lp, LRESULT& r) {
    if (h != w) return false;
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      mi->itemWidth = mi->itemData == 0x51 ? 40 : 60;
      r = TRUE;
      return true;
    }
    if (m == WM_DRAWITEM) {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      drawn.push_back({d->itemData, d->itemState & ODS_SELECTED});
      rects.push_back(d->rcItem);
      r = TRUE;
      return true;
    }
    return false;
  };
  SetMenu(w, bar);
  Pump();
  SetFocus(w);
  Pump();
  // The rectangles come from the first painting of the bar. They must follow each other without a
  // gap and have exactly the widths answered to WM_MEASUREITEM.
  ASSERT_GE(rects.size(), 2u);
  EXPECT_EQ(rects[0].right - rects[0].left, 40);
  EXPECT_EQ(rects[1].left, rects[0].right);
  EXPECT_EQ(rects[1].right - rects[1].left, 60);
  drawn.clear();
  InputKey(VK_MENU, true);
  InputKey(VK_MENU, false);
  InputKey(VK_RIGHT, true);
  InputKey(VK_RIGHT, false);
  InputKey(VK_RETURN, true);
  InputKey(VK_RETURN, false);
  gLog.clear();
  Pump();
  auto selected = std::find(drawn.begin(), drawn.end(), std::pair<ULONG_PTR, UINT>{0x51, ODS_SELECTED});
  EXPECT_NE(selected, drawn.end()) << "the first item drawn selected";
  // Searches from the first hit onwards, so the second item has to be drawn selected after the
  // first one was.
  EXPECT_NE(std::find(selected, drawn.end(), std::pair<ULONG_PTR, UINT>{0x52, ODS_SELECTED}), drawn.end());
  EXPECT_EQ(drawn.back().second, 0u) << "the bar is drawn plain again at the end";
  auto cmd = std::find_if(gLog.begin(), gLog.end(), [](const TLogged& l) { return l.Msg == WM_COMMAND; });
  ASSERT_NE(cmd, gLog.end());
  EXPECT_EQ(cmd->WParam, 2u);
  DestroyWindow(w);
  DestroyMenu(bar);
}

// First an owner-drawn pop-up item that is measured and drawn by the window, then the window's
// system menu, its items and its opening from the keyboard.
TEST_F(Wm, OwnerDrawnItemsAndTheSystemMenu) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  Pump();
  SetFocus(w);
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_OWNERDRAW, 7, reinterpret_cast<const WideChar*>(static_cast<uintptr_t>(0x1234)));
  ULONG_PTR measured = 0, drawn = 0;
  gHandler = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT& r) {
    if (h != w) return false;
    if (msg == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      measured = mi->itemData;
      mi->itemWidth = 120;
      mi->itemHeight = 30;
      r = TRUE;
      return true;
    }
    if (msg == WM_DRAWITEM) {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      drawn = di->itemData;
      EXPECT_EQ(di->CtlType, ODT_MENU);
      // The height answered to WM_MEASUREITEM is the height of the rectangle to draw in.
      EXPECT_EQ(di->rcItem.bottom - di->rcItem.top, 30);
      r = TRUE;
      return true;
    }
    if (msg == WM_INITMENUPOPUP) PostMessageW(w, WM_APP + 2, 0, 0);
    if (msg == WM_APP + 2) {
      // Sends the press alone from inside the menu loop; the release follows after TrackPopupMenu
      // has returned.
      InputKey(VK_ESCAPE, true);
      return true;
    }
    return false;
  };
  TrackPopupMenu(m, TPM_RETURNCMD, 10, 10, 0, w, nullptr);
  InputKey(VK_ESCAPE, false);
  EXPECT_EQ(measured, 0x1234u);
  EXPECT_EQ(drawn, 0x1234u);
  DestroyMenu(m);

  HMENU sys = GetSystemMenu(w, FALSE);
  EXPECT_EQ(GetSystemMenu(w, FALSE), sys);
  EXPECT_EQ(GetMenuItemCount(sys), 7);
  // Positions count from zero, so 6 is the last of the seven entries.
  EXPECT_EQ(GetMenuItemID(sys, 6), static_cast<UINT>(SC_CLOSE));
  EXPECT_EQ(EnableMenuItem(sys, SC_MAXIMIZE, MF_GRAYED | MF_DISABLED), static_cast<int>(MF_ENABLED));
  EXPECT_EQ(GetMenuState(sys, SC_MAXIMIZE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), MF_GRAYED | MF_DISABLED);
  // Alt+Space opens it; choosing Close sends the system command.
  gHandler = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT&) {
    // The high word of lParam is set when the pop-up is the window's system menu.
    if (h == w && msg == WM_INITMENUPOPUP && HIWORD(static_cast<uintptr_t>(lp))) PostMessageW(w, WM_APP + 2, 0, 0);
    if (h == w && msg == WM_APP + 2) {
      InputKey('C', true);
      InputText(u"c");
      InputKey('C', false);
      return true;
    }
    return false;
  };
  gLog.clear();
  // The command that Alt+Space stands for, with the space as its character. The call runs the menu
  // loop, and the Pump after it handles what the choice has posted.
  SendMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, u' ');
  Pump();
  EXPECT_FALSE(IsWindow(w)) << "Close was chosen from the system menu";
}

TEST_F(Wm, MessageBoxIsModalOverItsOwner) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
  HWND other = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 100, 200, 200);
  Pump();
  SetActiveWindow(w);
  HWND seenBox = nullptr;
  // Both start with the opposite of the expected value, so the checks fail if the handler never
  // gets to run.
  bool ownerEnabled = true, otherEnabled = false;
  gHandler = [&](HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT&) {
    // The box has its own window class, so its messages do not reach this handler. It is
    // recognised through the owner's deactivation, whose lParam is the window taking over; #32770
    // is the class of dialogs.
    if (h == w && msg == WM_ACTIVATE && LOWORD(wp) == WA_INACTIVE && lp &&
        GetClassName(reinterpret_cast<HWND>(lp)) == u"#32770") {
      seenBox = reinterpret_cast<HWND>(lp);
      // Posted, so that it is handled in the box's own message loop, when the box is up and can
      // take keys.
      PostMessageW(w, WM_APP + 3, 0, 0);
    }
    if (h == w && msg == WM_APP + 3) {
      ownerEnabled = IsWindowEnabled(w);
      otherEnabled = IsWindowEnabled(other);
      // The first button, Yes, has the focus. Right moves to No and Enter presses it, which gives
      // IDNO.
      InputKey(VK_RIGHT, true);
      InputKey(VK_RIGHT, false);
      InputKey(VK_RETURN, true);
      InputKey(VK_RETURN, false);
      return true;
    }
    return false;
  };
  EXPECT_EQ(MessageBoxW(w, u"保存更改吗？", u"Fotarin", MB_YESNO | MB_ICONQUESTION), IDNO);
  ASSERT_NE(seenBox, nullptr);
  EXPECT_FALSE(IsWindow(seenBox));
  EXPECT_FALSE(ownerEnabled) << "the owner is disabled while the box is up";
  EXPECT_TRUE(otherEnabled) << "other windows stay enabled";
  EXPECT_TRUE(IsWindowEnabled(w));
  EXPECT_EQ(GetActiveWindow(), w);
  // Escape cancels where there is a cancel answer.
  gHandler = [&](HWND h, UINT msg, WPARAM wp, LPARAM, LRESULT&) {
    if (h == w && msg == WM_ACTIVATE && LOWORD(wp) == WA_INACTIVE) PostMessageW(w, WM_APP + 3, 0, 0);
    if (h == w && msg == WM_APP + 3) {
      InputKey(VK_ESCAPE, true);
      InputKey(VK_ESCAPE, false);
      return true;
    }
    return false;
  };
  EXPECT_EQ(MessageBoxW(w, u"Go on?", u"Fotarin", MB_OKCANCEL), IDCANCEL);
}

TEST_F(Wm, DesktopServices) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, 100, 100, 200, 200);
  // AnimateWindow does not return until its time is over, and no one can call AdvanceClock
  // meanwhile, so the clock has to run on by itself for this part.
  SetClockAutoAdvance(true);
  DWORD start = GetTickCount();
  EXPECT_TRUE(AnimateWindow(w, 200, AW_BLEND | AW_ACTIVATE));
  EXPECT_GE(GetTickCount() - start, 200u);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(GetActiveWindow(), w);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED, 0) << "layering was only for the animation";
  EXPECT_FALSE(AnimateWindow(w, 100, AW_BLEND)) << "already shown";
  EXPECT_TRUE(AnimateWindow(w, 100, AW_HIDE | AW_SLIDE | AW_VER_NEGATIVE));
  EXPECT_FALSE(IsWindowVisible(w));
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn copies into an existing region, hence the empty one made above. ERROR_REGION
  // means that the window has no region.
  EXPECT_EQ(GetWindowRgn(w, r), ERROR_REGION) << "the region is given back";
  DeleteObject(r);
  SetClockAutoAdvance(false);

  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, GetScreenProfile().WorkArea);
  APPBARDATA ab;
  ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &ab));
  EXPECT_EQ(ab.uEdge, ABE_BOTTOM);
  // The taskbar fills the strip between the lower edge of the work area and the lower edge of the
  // screen.
  EXPECT_EQ(ab.rc, (RECT{0, work.bottom, GetScreenProfile().Width, GetScreenProfile().Height}));

  HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50);
  gLog.clear();
  BOOL fade = TRUE;
  // The new value is in the pointer argument itself, so null switches the fade off.
  // SPIF_SENDCHANGE is what makes the windows hear of it.
  SystemParametersInfoW(SPI_SETTOOLTIPFADE, 0, nullptr, SPIF_SENDCHANGE);
  SystemParametersInfoW(SPI_GETTOOLTIPFADE, 0, &fade, 0);
  EXPECT_FALSE(fade);
  EXPECT_EQ(Order(top, {WM_SETTINGCHANGE}).size(), 1u);
  // The setting belongs to the process, so it is switched on again for the tests that follow, this
  // time without telling the windows.
  SystemParametersInfoW(SPI_SETTOOLTIPFADE, 0, reinterpret_cast<void*>(1), 0);

  // A profile at 144 DPI scales the metrics and tells the windows.
  TScreenProfile saved = GetScreenProfile();
  int bar = GetSystemMetrics(SM_CXVSCROLL);
  TScreenProfile p = saved;
  p.Dpi = 144;
  gLog.clear();
  ChangeScreenProfile(p);
  EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), bar);
  EXPECT_EQ(Order(top, {WM_SETTINGCHANGE}).size(), 1u);
  // Puts the shared profile back before the monitor is checked against it and before other tests
  // rely on its metrics.
  ChangeScreenProfile(saved);
  MONITORINFO mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &mi));
  EXPECT_EQ(mi.rcWork, saved.WorkArea);
  EXPECT_EQ(MonitorFromPoint(POINT{-5000, 0}, MONITOR_DEFAULTTONULL), nullptr);
}

TEST_F(Wm, MinimizeMaximizeRestoreAndPlacement) {
  HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
  HWND popup = Make(WS_POPUP | WS_VISIBLE, 150, 150, 50, 50, w);
  SetActiveWindow(w);
  SetActiveWindow(popup);
  EXPECT_EQ(GetLastActivePopup(w), popup);
  ShowWindow(popup, SW_HIDE);
  EXPECT_EQ(GetLastActivePopup(w), w) << "a hidden pop-up is not offered";
  gLog.clear();
  ShowWindow(w, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(w));
  RECT r;
  GetWindowRect(w, &r);
  RECT work = GetScreenProfile().WorkArea;
  int f = GetSystemMetrics(SM_CXFRAME);
  // A maximized window is larger than the work area by the frame on each side, so that the frame
  // falls outside.
  EXPECT_EQ(r, (RECT{work.left - f, work.top - f, work.right + f, work.bottom + f})) << "the frame lies outside";
  auto sz = std::find_if(gLog.begin(), gLog.end(), [&](const TLogged& l) { return l.Wnd == w && l.Msg == WM_SIZE; });
  ASSERT_NE(sz, gLog.end());
  EXPECT_EQ(sz->WParam, SIZE_MAXIMIZED);
  WINDOWPLACEMENT wp;
  GetWindowPlacement(w, &wp);
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  // The placement keeps the size from before maximizing, 100 + 300 by 100 + 200 as right and lower
  // edge, and the restore further down returns to it.
  EXPECT_EQ(wp.rcNormalPosition, (RECT{100, 100, 400, 300}));
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_FALSE(IsZoomed(w));
  EXPECT_NE(GetActiveWindow(), w);
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r, (RECT{100, 100, 400, 300}));
  EXPECT_EQ(GetActiveWindow(), w);
  // The caption buttons send their system commands.
  InputMouseMove(400 - f - 8, 100 + f + GetSystemMetrics(SM_CYCAPTION) / 2);
  gLog.clear();
  InputMouseButton(0, true);
  InputMouseButton(0, false);
  Pump();
  EXPECT_FALSE(IsWindow(w)) << "the close button closed the window";
}

// Visible windows without an owner get a button; tool windows and owned windows do not, unless
// WS_EX_APPWINDOW asks for one. Adding or deleting a tab by hand goes before these rules.
TEST_F(Wm, TaskbarButtonsFollowTheRules) {
  HWND plain = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50);
  HWND tool = Make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, u"WmTest", u"", WS_EX_TOOLWINDOW);
  HWND owned = Make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, plain);
  HWND app = Make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, plain, u"WmTest", u"", WS_EX_APPWINDOW);
  // Asks for the list anew at each call, so it also sees the changes made by hand below.
  auto has = [](HWND h) {
    auto b = TaskbarButtons();
    return std::find(b.begin(), b.end(), h) != b.end();
  };
  EXPECT_TRUE(has(plain));
  EXPECT_FALSE(has(tool));
  EXPECT_FALSE(has(owned));
  EXPECT_TRUE(has(app));
  TaskbarAddTab(tool);
  EXPECT_TRUE(has(tool));
  auto& d = Headless()->TaskbarButtons;
  EXPECT_NE(std::find(d.begin(), d.end(), tool), d.end()) << "the driver heard of it";
  TaskbarDeleteTab(plain);
  EXPECT_FALSE(has(plain));
}

}  // namespace
