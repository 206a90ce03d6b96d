// The X11 driver on a private Xvfb: windows appear where the window system
// puts them, take clicks, typing and drags from xdotool, look in an xwd
// shot as the in-memory composition does, take their regions as shapes,
// and the monitors of a two-screen server are listed.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <unistd.h>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Resources.h"
#include "platform/win/User.h"
#include "platform/win/controls/ComboBox.h"
#include "platform/win/controls/Edit.h"
#include "platform/win/controls/ListBox.h"
#include "platform/win/controls/ListView.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"
#include "tests/platform/win/x11/X11Screen.h"

// Last: Xlib's macros (None, Above, ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include "tests/peers/XKeys.h"

using namespace fotwin;

namespace {

// One message as CALLBACK_Test got it. A pointer in LParam is good just while the message is
// handled, so tests compare plain values; for WM_MOVING the two parameters are replaced by the
// left and top of the proposed rectangle.
struct TLogged {
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};
// Shared by the test windows and filled in order of arrival. SetUp empties it, and tests empty it
// again before a step whose messages they count, so that earlier traffic does not add to the
// result.
std::vector<TLogged> gLog;
int gCaption = 0;  // rows of the client area that hit as a caption
bool gKeepOnScreen = false;  // the window keeps its left edge at 0 or right of it

LRESULT CALLBACK_Test(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // Logged before it is handled, so the log also holds messages that are answered here without
  // DefWindowProcW. The WM_MOVING case relies on this entry being the last one.
  gLog.push_back({Wnd, Msg, WParam, LParam});
  switch (Msg) {
    case WM_NCHITTEST: {
      // The coordinates are signed 16-bit halves: -50 is packed as 0xFFCE, and without the cast
      // through short it would come back as 65486.
      POINT p{static_cast<short>(LOWORD(LParam)), static_cast<short>(HIWORD(LParam))};
      ScreenToClient(Wnd, &p);
      RECT c;
      GetClientRect(Wnd, &c);
      // The corner is tested before the caption and exists just while gCaption is set. In a 200 by
      // 120 window it starts at (190, 110), so (195, 115) sizes the window, (50, 10) with a
      // caption of 20 moves it, and (50, 50) is client area.
      if (gCaption && p.x >= c.right - 10 && p.y >= c.bottom - 10) return HTBOTTOMRIGHT;
      return p.y < gCaption ? HTCAPTION : HTCLIENT;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* p = reinterpret_cast<WINDOWPOS*>(LParam);
      // The position counts only when the change is a move; with SWP_NOMOVE the x field means
      // nothing. A proposed x of -50 becomes 0, while y and the size pass unchanged.
      if (gKeepOnScreen && !(p->flags & SWP_NOMOVE) && p->x < 0) p->x = 0;
      return 0;
    }
    case WM_MOVING: {
      // Keep the rectangle each step proposes.
      auto* r = reinterpret_cast<RECT*>(LParam);
      // LParam points at the sender's rectangle, which is different at the next step, so its
      // values are copied into the entry pushed above while they are current.
      gLog.back().WParam = static_cast<WPARAM>(r->left);
      gLog.back().LParam = r->top;
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      RECT r;
      GetClientRect(Wnd, &r);
      HBRUSH white = CreateSolidBrush(RGB(250, 250, 245));
      FillRect(dc, &r, white);
      DeleteObject(white);
      // Tests sample this square: client point (20, 20) lies in it. Its colour is read back from
      // the screen as 0xDC1E28, because pixels hold red in the high byte where a COLORREF holds it
      // in the low one.
      RECT red{10, 10, 60, 40};
      HBRUSH b = CreateSolidBrush(RGB(220, 30, 40));
      FillRect(dc, &red, b);
      DeleteObject(b);
      HGDIOBJ ob = SelectObject(dc, CreateSolidBrush(RGB(20, 90, 200)));
      Ellipse(dc, 70, 10, 130, 60);
      // The inner call puts the old brush back and returns the blue one, which can be deleted once
      // it is no longer selected.
      DeleteObject(SelectObject(dc, ob));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      // The length is in UTF-16 units: seven letters, a space and two Chinese characters make 10.
      TextOutW(dc, 10, 70, u"Fotarin 相册", 10);
      SelectObject(dc, of);
      EndPaint(Wnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

using x11test::Pump;

// Pumps until Done holds; false after the time runs out (a loaded machine
// gets a generous one, a quick one does not wait for it).
bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) { return x11test::ServeUntil(Done, Ms); }

int Count(HWND Wnd, UINT Msg) {
  int n = 0;
  for (auto& l : gLog) n += l.Wnd == Wnd && l.Msg == Msg;
  return n;
}

x11test::TX11Screen* gX = nullptr;
TX11Driver* gDrv = nullptr;
// A connection of its own, so its requests have no fixed order against those of the driver. What
// it reads can lag behind a call just made, which is why tests poll with PumpUntil or call Synced
// first.
Display* gPeek = nullptr;  // the server as another client sees it

class X11 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Made before the early returns, because SetUp asks gX for the failure text when gDrv stayed
    // null.
    gX = new x11test::TX11Screen;
    if (!fotpeers::MissingPrograms({"Xvfb"}).empty()) return;
    if (!gX->Open({{800, 600}})) return;
    gDrv = gX->Driver();
    gPeek = XOpenDisplay(gX->Display().c_str());
    WNDCLASSW c;
    c.lpfnWndProc = &CALLBACK_Test;
    c.lpszClassName = u"X11Test";
    RegisterClassW(&c);
  }
  static void TearDownTestSuite() {
    // The order matters: deleting gX stops the server, and Xlib ends the process when it finds the
    // connection of an open display broken.
    if (gPeek) XCloseDisplay(gPeek);
    gPeek = nullptr;
    gDrv = nullptr;
    delete gX;
    gX = nullptr;
  }
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("Xvfb");
    ASSERT_NE(gDrv, nullptr) << gX->Failure();
    ASSERT_NE(gPeek, nullptr);
    gLog.clear();
    gCaption = 0;
    gKeepOnScreen = false;
  }
  void TearDown() override {
    // A handle can be gone already, since destroying an owner destroys the windows it owns: in
    // KindsOfWindows the tool window goes with the app window, which comes first in Made.
    for (HWND h : Made)
      if (IsWindow(h)) DestroyWindow(h);
    // Serves what the destruction left in the queue, so that it does not reach the next test's
    // log.
    Pump();
  }
  HWND Make(DWORD Style, DWORD Ex, int X, int Y, int W, int H, HWND Owner = nullptr) {
    HWND h = CreateWindowExW(Ex, u"X11Test", u"x11 test", Style, X, Y, W, H, Owner, nullptr, nullptr, nullptr);
    Made.push_back(h);
    return h;
  }
  // Makes a visible popup and waits until the driver reports it mapped, so that clicks and reads
  // sent afterwards find it. On a time-out the test is marked as failed but goes on with the
  // handle.
  HWND Shown(int X, int Y, int W, int H) {
    HWND h = Make(WS_POPUP | WS_VISIBLE, 0, X, Y, W, H);
    EXPECT_TRUE(PumpUntil([&] { return gDrv->Mapped(h); })) << "never mapped";
    return h;
  }
  // Where the server has the window: root position and size.
  static RECT XRect(HWND Wnd) {
    Window xw = gDrv->XWindowOf(Wnd), child;
    XWindowAttributes a{};
    // A window without an X window, or one the server does not know, gives an empty rectangle, so
    // a polled comparison simply stays false.
    if (!xw || !XGetWindowAttributes(gPeek, xw, &a)) return RECT{};
    int x, y;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to the root instead. The size can be taken from the attributes as it is.
    XTranslateCoordinates(gPeek, xw, DefaultRootWindow(gPeek), 0, 0, &x, &y, &child);
    return RECT{x, y, x + a.width, y + a.height};
  }
  static int Xdotool(std::vector<std::string> Args) { return gX->Xdotool(std::move(Args)); }
  // Everything the driver sent has reached the server.
  static void Synced() {
    // Flush just sends. Reading a pixel needs an answer, and the server works through the requests
    // of one connection in order, so when the answer is here the earlier requests have been
    // handled.
    gDrv->Flush();
    uint32_t px;
    gDrv->ReadScreen(&px, 0, 0, 1, 1);
  }
  std::vector<HWND> Made;
};

TEST_F(X11, MappedAtItsPlaceTakesClickAndTypedText) {
  HWND w = Shown(100, 80, 240, 160);
  EXPECT_EQ(XRect(w), (RECT{100, 80, 340, 240}));
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(gPeek, gDrv->XWindowOf(w), &a));
  EXPECT_EQ(a.map_state, IsViewable);

  ASSERT_EQ(Xdotool({"mousemove", "150", "150", "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(w, WM_LBUTTONUP) == 1; }));
  // A popup without a border has its client area at the window's corner, so the click at (150,
  // 150) arrives at (150 - 100, 150 - 80) = (50, 70).
  for (auto& l : gLog) {
    if (l.Wnd == w && l.Msg == WM_LBUTTONDOWN) {
      EXPECT_EQ(l.LParam, MAKELONG(50, 70));
    }
  }
  EXPECT_EQ(GetActiveWindow(), w);

  // Letters through the key messages, the rest as the layout's text: a
  // layout with e acute and a Chinese character on spare keys.
  ASSERT_TRUE(fotpeers::MapOnSpareKeys(gPeek, {XK_eacute, 0x1004E2D}));
  ASSERT_EQ(Xdotool({"type", "--delay", "1", "Hi 5,\xc3\xa9\xe4\xb8\xad"}), 0);
  // Seven characters are expected: H, i, the space, 5, the comma and the two from the spare keys.
  // The result is kept and asserted after the text is collected, so that a failure can print what
  // did arrive.
  bool all = PumpUntil([&] { return Count(w, WM_CHAR) == 7; });
  WideString typed;
  for (auto& l : gLog)
    if (l.Wnd == w && l.Msg == WM_CHAR) typed += static_cast<WideChar>(l.WParam);
  ASSERT_TRUE(all) << WideToUtf8(typed);
  EXPECT_EQ(typed, u"Hi 5,\u00e9\u4e2d");
  // The letter must also come as a key press with the virtual key 'H', once. The Shift that goes
  // with it has another key code and does not count here.
  int letterH = 0;
  for (auto& l : gLog) letterH += l.Wnd == w && l.Msg == WM_KEYDOWN && l.WParam == 'H';
  EXPECT_EQ(letterH, 1);

  // The wheel, one notch each way.
  ASSERT_EQ(Xdotool({"click", "4", "click", "5"}), 0);
  // Buttons 4 and 5 are how X reports the wheel turning up and down. The distance is the signed
  // high word, so a notch down, stored as 0xFF88, has to be read through short to give -120.
  ASSERT_TRUE(PumpUntil([&] { return Count(w, WM_MOUSEWHEEL) == 2; }));
  std::vector<int> deltas;
  for (auto& l : gLog)
    if (l.Wnd == w && l.Msg == WM_MOUSEWHEEL) deltas.push_back(static_cast<short>(HIWORD(l.WParam)));
  EXPECT_EQ(deltas, (std::vector<int>{120, -120}));
}

TEST_F(X11, TitlesReachEveryClientByBothNames) {
  HWND w = Shown(40, 40, 200, 100);
  struct Case {
    const char16_t* Title;
    const char* Pattern;
  } cases[] = {{u"Snapora登录", "^Snapora登录$"}, {u"plain", "^plain$"}, {u"caf\u00e9", "^caf\xc3\xa9$"}};
  // The patterns are anchored at both ends because xdotool searches with regular expressions;
  // without the anchors a title with extra characters around the wanted text would match too.
  for (const Case& c : cases) {
    SetWindowTextW(w, c.Title);
    const std::string want = WideToUtf8(c.Title);
    // The EWMH name, and WM_NAME for the clients that read only that one.
    auto netName = [&] {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      std::string name;
      // The limit of 256 counts 32-bit units, so up to 1024 bytes are read. A property that is not
      // there yet leaves data null and the name empty, and the poll below tries again.
      if (XGetWindowProperty(gPeek, gDrv->XWindowOf(w), XInternAtom(gPeek, "_NET_WM_NAME", False), 0, 256, False,
                             XInternAtom(gPeek, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
          data) {
        name.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
      }
      return name;
    };
    EXPECT_TRUE(PumpUntil([&] { return netName() == want; })) << netName();
    XTextProperty prop{};
    ASSERT_TRUE(XGetWMName(gPeek, gDrv->XWindowOf(w), &prop));
    char** list = nullptr;
    int count = 0;
    // Errors are negative, and a positive result counts characters that could not be converted.
    // Those pass this line, but the comparison with the wanted text below would show them.
    ASSERT_GE(Xutf8TextPropertyToTextList(gPeek, &prop, &list, &count), Success);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(list[0]), want);
    // The list and the property's value are separate allocations of Xlib, each with its own way to
    // be freed.
    XFreeStringList(list);
    XFree(prop.value);
    // xdotool finds it by the name.
    EXPECT_EQ(Xdotool({"search", "--onlyvisible", "--name", c.Pattern}), 0) << want;
  }
}

TEST_F(X11, ClickActivatesAndFocusFollows) {
  HWND a = Shown(20, 20, 100, 80);
  HWND b = Shown(200, 20, 100, 80);
  // The points 60 and 30 lie in a, which spans 20 to 120, and 250 lies in b, which spans 200 to
  // 300. The third click returns to a window that was active before, so activation is tested in
  // both directions.
  for (auto [wnd, x] : {std::pair{a, 60}, std::pair{b, 250}, std::pair{a, 30}}) {
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), "50", "click", "1"}), 0);
    // The window system and the server must agree in the same poll: one tells which window is
    // active, the other where key presses go.
    ASSERT_TRUE(PumpUntil([&] {
      Window f;
      int rev;
      XGetInputFocus(gPeek, &f, &rev);
      return GetActiveWindow() == wnd && f == gDrv->XWindowOf(wnd);
    })) << "x " << x;
  }
  // Activation by the program moves the keyboard too.
  SetForegroundWindow(b);
  EXPECT_TRUE(PumpUntil([&] {
    Window f;
    int rev;
    XGetInputFocus(gPeek, &f, &rev);
    return f == gDrv->XWindowOf(b);
  }));
}

Window XFocus() {
  // The server can also answer with None or PointerRoot, which name no window; compared with a
  // driver window they are just unequal, so a poll goes on.
  Window f = 0;
  int rev;
  XGetInputFocus(gPeek, &f, &rev);
  return f;
}

TEST_F(X11, ActivationWithoutAWindowChangeMovesTheKeyboard) {
  HWND a = Shown(20, 120, 100, 80);
  HWND b = Shown(200, 120, 100, 80);
  SetForegroundWindow(b);
  ASSERT_TRUE(PumpUntil([&] { return XFocus() == gDrv->XWindowOf(b); }));
  // a on top but b active: activating a changes no window's place.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Pump();
  // Checks the starting point: raising a with SWP_NOACTIVATE must have left b active, else the
  // activation below would change nothing.
  ASSERT_EQ(GetActiveWindow(), b);
  SetActiveWindow(a);
  EXPECT_TRUE(PumpUntil([&] { return XFocus() == gDrv->XWindowOf(a); }));
  EXPECT_EQ(GetActiveWindow(), a);
}

// A plain window of another X client.
struct TOtherClient {
  Window X = 0;
  TOtherClient() {
    // Created over gPeek, so the driver did not make it and the window system has no handle for
    // it. At (600, 400) it stays clear of the windows in the test that uses it.
    X = XCreateSimpleWindow(gPeek, DefaultRootWindow(gPeek), 600, 400, 80, 60, 0, 0, 0xFFFFFF);
    XMapWindow(gPeek, X);
    XSync(gPeek, False);
  }
  ~TOtherClient() {
    XDestroyWindow(gPeek, X);
    XSync(gPeek, False);
  }
  bool Viewable() {
    XWindowAttributes a{};
    return XGetWindowAttributes(gPeek, X, &a) && a.map_state == IsViewable;
  }
};

TEST_F(X11, KeyboardToAnotherClientDeactivatesAndBackActivates) {
  HWND a = Shown(20, 220, 100, 80);
  HWND b = Shown(200, 220, 100, 80);
  TOtherClient other;
  // The server refuses the focus to a window that is not viewable, and Xlib's default handler ends
  // the process on such an error, so the wait comes before XSetInputFocus.
  ASSERT_TRUE(PumpUntil([&] { return other.Viewable(); }));
  SetForegroundWindow(a);
  ASSERT_TRUE(PumpUntil([&] { return XFocus() == gDrv->XWindowOf(a); }));
  Pump();
  gLog.clear();

  XSetInputFocus(gPeek, other.X, RevertToParent, CurrentTime);
  XSync(gPeek, False);
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == nullptr; }));
  // Looks for one logged message by window, kind and low word of WParam. The low word is used
  // because WM_ACTIVATE carries the minimized state in the high one.
  auto sent = [&](HWND W, UINT Msg, WPARAM WParam) {
    for (auto& l : gLog)
      if (l.Wnd == W && l.Msg == Msg && LOWORD(l.WParam) == WParam) return true;
    return false;
  };
  EXPECT_TRUE(sent(a, WM_NCACTIVATE, FALSE));
  EXPECT_TRUE(sent(a, WM_ACTIVATE, WA_INACTIVE));
  EXPECT_TRUE(sent(a, WM_ACTIVATEAPP, FALSE));
  // No window of this thread may keep the focus while the keyboard is with another client. The
  // check of XFocus after it makes sure that the deactivation did not pull the keyboard back.
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(XFocus(), other.X) << "the program took the keyboard back";

  // Back to one of ours: that one is active, and the program with it.
  gLog.clear();
  XSetInputFocus(gPeek, gDrv->XWindowOf(b), RevertToParent, CurrentTime);
  XSync(gPeek, False);
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == b; }));
  EXPECT_TRUE(sent(b, WM_ACTIVATEAPP, TRUE));
  EXPECT_TRUE(sent(b, WM_NCACTIVATE, TRUE));
  EXPECT_TRUE(sent(b, WM_ACTIVATE, WA_ACTIVE));

  // From one of ours to another the program stays active throughout.
  gLog.clear();
  XSetInputFocus(gPeek, gDrv->XWindowOf(a), RevertToParent, CurrentTime);
  XSync(gPeek, False);
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == a; }));
  // A count of zero means something only after late messages had their chance, so the server is
  // caught up with and the queue served before counting.
  Synced();
  Pump();
  EXPECT_EQ(Count(a, WM_ACTIVATEAPP) + Count(b, WM_ACTIVATEAPP), 0);
  EXPECT_TRUE(sent(b, WM_ACTIVATE, WA_INACTIVE));
  EXPECT_EQ(XFocus(), gDrv->XWindowOf(a));
}

TEST_F(X11, MovedOrSizedByAnotherClientFollowsWithoutLoops) {
  HWND w = Shown(100, 100, 200, 150);
  std::string id = std::to_string(gDrv->XWindowOf(w));
  Pump();
  gLog.clear();
  ASSERT_EQ(Xdotool({"windowmove", id, "300", "250"}), 0);
  // The size must survive the move: 300 + 200 = 500 and 250 + 150 = 400. After the sizing below
  // the corner must stay instead: 300 + 260 = 560 and 250 + 180 = 430.
  ASSERT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(w, &r);
    return r == RECT{300, 250, 500, 400};
  }));
  EXPECT_GE(Count(w, WM_WINDOWPOSCHANGED), 1);
  EXPECT_GE(Count(w, WM_MOVE), 1);

  gLog.clear();
  ASSERT_EQ(Xdotool({"windowsize", id, "260", "180"}), 0);
  ASSERT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(w, &r);
    return r == RECT{300, 250, 560, 430};
  }));
  EXPECT_GE(Count(w, WM_SIZE), 1);
  // Settled: nothing goes back and forth between the two.
  Synced();
  Pump();
  // The count is taken once things are quiet and again after another trip to the server. If the
  // driver and the window system kept correcting each other, the second count would be higher.
  int changed = Count(w, WM_WINDOWPOSCHANGED);
  Synced();
  Pump();
  EXPECT_EQ(Count(w, WM_WINDOWPOSCHANGED), changed);
  EXPECT_EQ(XRect(w), (RECT{300, 250, 560, 430}));

  // The window system places it elsewhere: the server follows once.
  gKeepOnScreen = true;
  gLog.clear();
  ASSERT_EQ(Xdotool({"windowmove", id, "-50", "40"}), 0);
  // The proposed x of -50 is turned into 0 by WM_WINDOWPOSCHANGING, while the server already has
  // the window at -50. Waiting on the server's rectangle therefore proves that the correction was
  // sent back to it.
  ASSERT_TRUE(PumpUntil([&] { return XRect(w) == RECT{0, 40, 260, 220}; }));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r, (RECT{0, 40, 260, 220}));
  Synced();
  Pump();
  changed = Count(w, WM_WINDOWPOSCHANGED);
  Synced();
  Pump();
  EXPECT_EQ(Count(w, WM_WINDOWPOSCHANGED), changed);
  // Up to two position changes are accepted for one move from outside; more would mean that the
  // correction was itself answered with a move.
  EXPECT_LE(changed, 2);

  // And the program still places it itself.
  SetWindowPos(w, nullptr, 50, 60, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return XRect(w) == RECT{50, 60, 310, 240}; }));
}

TEST_F(X11, ExposedPartsRepaintFromTheLastFrame) {
  HWND w = Shown(60, 300, 200, 100);
  Synced();
  // Another client's window covers ours and goes away; nothing is kept for
  // us by the server, so the driver must put its pixels back.
  Window cover = XCreateSimpleWindow(gPeek, DefaultRootWindow(gPeek), 50, 290, 120, 80, 0, 0, 0x00FF00);
  // Just the field named by the mask is read, so the others need no value. It is set before
  // mapping because that is when a window manager would take charge of the window.
  XSetWindowAttributes at;
  at.override_redirect = True;
  XChangeWindowAttributes(gPeek, cover, CWOverrideRedirect, &at);
  XMapRaised(gPeek, cover);
  XSync(gPeek, False);
  std::vector<uint32_t> got(200 * 100), want(800 * 600);
  auto green = [&] {
    gDrv->ReadScreen(got.data(), 60, 300, 200, 100);
    // Pixel (10, 10) of our window is (70, 310) on the screen, inside the cover, which spans 50 to
    // 170 by 290 to 370. Seeing green there proves that the pixels were really hidden before the
    // cover goes.
    return (got[10 * 200 + 10] & 0xFFFFFF) == 0x00FF00;
  };
  ASSERT_TRUE(PumpUntil(green));
  XDestroyWindow(gPeek, cover);
  XSync(gPeek, False);
  // The window system knows nothing of the other client's window, so its composition is what the
  // screen must return to. It can be taken once, since nothing of ours changes during the wait.
  ComposeScreen(want.data(), 800, 600);
  ASSERT_TRUE(PumpUntil([&] {
    gDrv->ReadScreen(got.data(), 60, 300, 200, 100);
    // The whole window is compared, not just the covered part, so a repaint put at a wrong offset
    // shows as well. Row y of the window is row 300 + y of the screen, column x is 60 + x.
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if ((got[y * 200 + x] & 0xFFFFFF) != (want[(300 + y) * 800 + 60 + x] & 0xFFFFFF)) return false;
    return true;
  }));
  (void)w;
}

TEST_F(X11, DragMovesTheWindowWithMovingAtEachStep) {
  gCaption = 20;
  HWND w = Shown(200, 150, 200, 120);
  // Three steps of the pointer with the button down, then the release.
  ASSERT_EQ(Xdotool({"mousemove", "250", "160", "mousedown", "1", "mousemove", "270", "170", "mousemove", "290",
                     "180", "mousemove", "310", "190", "mouseup", "1"}),
            0);
  ASSERT_TRUE(PumpUntil([&] { return Count(w, WM_EXITSIZEMOVE) == 1; }));
  // The press at (250, 160) is client point (50, 10), within the 20 caption rows, so it starts a
  // move. The first step goes 20 right and 10 down, from (200, 150) to (220, 160); the third ends
  // at 60 and 30, giving (260, 180).
  std::vector<POINT> steps;
  for (auto& l : gLog)
    if (l.Wnd == w && l.Msg == WM_MOVING) steps.push_back(POINT{static_cast<int>(l.WParam), static_cast<int>(l.LParam)});
  // The function after the count runs when the check fails and lists the messages the window got,
  // in order, to show where the drag went astray.
  ASSERT_EQ(steps.size(), 3u) << [&] {
    std::string t;
    for (auto& l : gLog)
      if (l.Wnd == w) t += std::to_string(l.Msg) + " ";
    return t;
  }();
  EXPECT_EQ(steps[0].x, 220);
  EXPECT_EQ(steps[0].y, 160);
  EXPECT_EQ(steps[2].x, 260);
  EXPECT_EQ(steps[2].y, 180);
  EXPECT_GE(Count(w, WM_WINDOWPOSCHANGING), 3);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r, (RECT{260, 180, 460, 300}));
  EXPECT_TRUE(PumpUntil([&] { return XRect(w) == r; }));
  // The move loop must have let go of the mouse, else later clicks would still go to this window.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(X11, SizeLoopSizesWithSizingAtEachStep) {
  gCaption = 20;
  HWND w = Shown(200, 150, 200, 120);
  ASSERT_EQ(Xdotool({"mousemove", "395", "265", "mousedown", "1", "mousemove", "405", "270", "mousemove", "415",
                     "275", "mousemove", "425", "280", "mouseup", "1"}),
            0);
  ASSERT_TRUE(PumpUntil([&] { return Count(w, WM_EXITSIZEMOVE) == 1; }));
  // The press at (395, 265) is client point (195, 115), in the bottom right corner. The pointer
  // ends 30 right and 15 down of it, so the right edge goes from 400 to 430 and the bottom from
  // 270 to 285, while the left top corner stays.
  EXPECT_EQ(Count(w, WM_SIZING), 3);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r, (RECT{200, 150, 430, 285}));
  EXPECT_TRUE(PumpUntil([&] { return XRect(w) == r; }));
}

// The server's screen as xwd took it (kept in test-output/<Name>.png).
cairo_surface_t* XwdShot(const std::string& Name) {
  const std::string png = gX->Shot(Name);
  if (png.empty()) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  // Cairo returns a surface in an error state instead of null when the picture cannot be read, so
  // the status is asked and that surface is destroyed too. On success the caller owns the surface.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

TEST_F(X11, XwdShotMatchesTheComposedScreen) {
  Shown(40, 40, 200, 120);
  Synced();
  // The process id in the name keeps test runs at the same time from overwriting each other's
  // picture.
  cairo_surface_t* shot = XwdShot("x11_window_" + std::to_string(getpid()));
  ASSERT_NE(shot, nullptr) << "xwd or convert failed";
  int sw = cairo_image_surface_get_width(shot), sh = cairo_image_surface_get_height(shot);
  ASSERT_EQ(sw, 800);
  ASSERT_EQ(sh, 600);
  std::vector<uint32_t> composed(800 * 600);
  ComposeScreen(composed.data(), 800, 600);
  std::vector<uint32_t> read(200 * 120);
  ASSERT_TRUE(gDrv->ReadScreen(read.data(), 40, 40, 200, 120));
  const uint8_t* data = cairo_image_surface_get_data(shot);
  int stride = cairo_image_surface_get_stride(shot);
  // Two comparisons with the composition run side by side: the shot may differ by up to 2 in a
  // channel, the driver's own read not at all. The worst difference is kept for the failure
  // message.
  int off = 0, offRead = 0, worst = 0;
  for (int y = 40; y < 160; ++y)
    for (int x = 40; x < 240; ++x) {
      // The stride is in bytes, so the row is found first and the pixel indexed after the cast.
      // The mask drops the top byte, which holds no colour.
      uint32_t a = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
      uint32_t b = composed[y * 800 + x] & 0xFFFFFF;
      int d = 0;
      for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
      worst = std::max(worst, d);
      off += d > 2;
      offRead += (read[(y - 40) * 200 + (x - 40)] & 0xFFFFFF) != b;
    }
  cairo_surface_destroy(shot);
  EXPECT_EQ(off, 0) << "worst channel difference " << worst;
  EXPECT_EQ(offRead, 0);
  // The shot shows the picture, not an empty window.
  EXPECT_EQ(composed[(40 + 20) * 800 + 40 + 20] & 0xFFFFFF, 0xDC1E28u);
}

// A read of the whole screen (through shared memory) gives what a read of
// a part (over the socket) gives, also the second time the kept image is
// used; a read reaching past the screen's edge is black beyond it.
TEST_F(X11, WholeScreenReadsMatchPartReads) {
  Shown(40, 40, 200, 120);
  Synced();
  std::vector<uint32_t> composed(800 * 600);
  ComposeScreen(composed.data(), 800, 600);
  // One row less than the screen, so this read counts as a part while still covering nearly
  // everything that the whole read returns.
  std::vector<uint32_t> part(800 * 599);
  ASSERT_TRUE(gDrv->ReadScreen(part.data(), 0, 0, 800, 599));
  std::vector<uint32_t> whole(800 * 600);
  for (int round = 0; round < 2; ++round) {
    // Filled anew in both rounds, so that a read which writes nothing cannot pass on the pixels of
    // the round before.
    std::fill(whole.begin(), whole.end(), 0x123456u);
    ASSERT_TRUE(gDrv->ReadScreen(whole.data(), 0, 0, 800, 600));
    int offPart = 0, offWindow = 0;
    // The values are compared unmasked, so the top byte must match as well; against the
    // composition below it has to be 0.
    for (size_t i = 0; i < part.size(); ++i) offPart += whole[i] != part[i];
    for (int y = 40; y < 160; ++y)
      for (int x = 40; x < 240; ++x) offWindow += whole[y * 800 + x] != (composed[y * 800 + x] & 0xFFFFFF);
    EXPECT_EQ(offPart, 0) << "round " << round;
    EXPECT_EQ(offWindow, 0) << "round " << round;
  }
  std::vector<uint32_t> edge(100 * 50, 0x123456u);
  // The read starts 50 columns and 20 rows before the screen's corner, as 800 - 750 = 50 and 600 -
  // 580 = 20. The part within those bounds must equal the whole read, and the rest must be 0
  // instead of the filler.
  ASSERT_TRUE(gDrv->ReadScreen(edge.data(), 750, 580, 100, 50));
  int wrong = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint32_t want = x < 50 && y < 20 ? whole[(580 + y) * 800 + 750 + x] : 0u;
      wrong += edge[y * 100 + x] != want;
    }
  EXPECT_EQ(wrong, 0);
}

bool ShapeHolds(Window X, int Px, int Py) {
  int n = 0, order = 0;
  // The rectangles are relative to the window. A window without a shape reports its full
  // rectangle, so the same test works before a region is set and after it is dropped. Right and
  // bottom edges are outside, and an empty list holds no point.
  XRectangle* r = XShapeGetRectangles(gPeek, X, ShapeBounding, &n, &order);
  bool in = false;
  for (int i = 0; i < n; ++i)
    in |= Px >= r[i].x && Px < r[i].x + r[i].width && Py >= r[i].y && Py < r[i].y + r[i].height;
  if (r) XFree(r);
  return in;
}

TEST_F(X11, WindowRegionCutsTheShape) {
  HWND w = Shown(300, 300, 200, 100);
  Window xw = gDrv->XWindowOf(w);
  EXPECT_TRUE(ShapeHolds(xw, 1, 1));
  // The window system owns the region after this call, so it is not deleted here. Of the points
  // tested, (1, 1) and (198, 98) are outside the ellipse, while its centre (100, 50) and the top
  // middle (100, 1) are inside.
  SetWindowRgn(w, CreateEllipticRgn(0, 0, 200, 100), TRUE);
  ASSERT_TRUE(PumpUntil([&] { return !ShapeHolds(xw, 1, 1); }));
  EXPECT_TRUE(ShapeHolds(xw, 100, 50));
  EXPECT_TRUE(ShapeHolds(xw, 100, 1));
  EXPECT_FALSE(ShapeHolds(xw, 198, 98));
  // Dropping the region gives the whole rectangle back.
  SetWindowRgn(w, nullptr, TRUE);
  ASSERT_TRUE(PumpUntil([&] { return ShapeHolds(xw, 1, 1); }));

  // A colour key cuts its pixels too, where nobody composites.
  if (!gDrv->Composited()) {
    HWND k = Make(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, 520, 300, 200, 100);
    SetLayeredWindowAttributes(k, RGB(250, 250, 245), 255, LWA_COLORKEY);
    ASSERT_TRUE(PumpUntil([&] { return gDrv->Mapped(k); }));
    Window kx = gDrv->XWindowOf(k);
    // The key is the background colour that CALLBACK_Test paints, and (150, 90) is such a
    // background pixel, so it must drop out of the shape.
    ASSERT_TRUE(PumpUntil([&] { return !ShapeHolds(kx, 150, 90); }));
    EXPECT_TRUE(ShapeHolds(kx, 20, 20));  // the red square stays
  }
}

TEST_F(X11, PerPixelAlphaWithoutACompositorShapesTheClearPart) {
  ASSERT_FALSE(gDrv->Composited()) << "the private Xvfb runs no compositor";
  HWND w = Make(WS_POPUP, WS_EX_LAYERED, 400, 40, 120, 60);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 120;
  // A negative height stores the top row first, so y * 120 + x below addresses the pixel as it is
  // seen.
  bi.bmiHeader.biHeight = -60;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  // Left half clear, right half opaque blue.
  auto* px = static_cast<uint32_t*>(bits);
  // The pixels are premultiplied ARGB: a clear one is 0 in each channel, and the blue has alpha
  // 255, so its colour stays as written.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) px[y * 120 + x] = x < 60 ? 0u : 0xFF1050C0u;
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, dib);
  POINT pos{400, 40}, src{0, 0};
  SIZE size{120, 60};
  BLENDFUNCTION bf;
  bf.SourceConstantAlpha = 255;
  bf.AlphaFormat = AC_SRC_ALPHA;
  // The picture is set while the window is still hidden, so it has its content and size when it is
  // first mapped.
  ASSERT_TRUE(UpdateLayeredWindow(w, nullptr, &pos, &size, mem, &src, 0, &bf, ULW_ALPHA));
  // The bitmap must leave the DC before it is deleted, because GDI does not delete a bitmap that
  // is still selected.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(dib);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return gDrv->Mapped(w); }));
  Window xw = gDrv->XWindowOf(w);
  // Both points are needed: (10, 30) is in the clear half and must be cut, (100, 30) is in the
  // opaque half and must stay. The pixel read below, (500, 70) on the screen, is that second
  // point.
  ASSERT_TRUE(PumpUntil([&] { return !ShapeHolds(xw, 10, 30) && ShapeHolds(xw, 100, 30); }));
  Synced();
  uint32_t seen = 0;
  gDrv->ReadScreen(&seen, 500, 70, 1, 1);
  EXPECT_EQ(seen, 0x1050C0u);
}

TEST_F(X11, ResizeFollowsAndRepaints) {
  HWND w = Shown(500, 400, 100, 60);
  // Position and size change in one call and the new rectangle reaches past the old one on each
  // side, so pixels of the former size cannot fill it: 480 + 220 = 700 and 380 + 150 = 530.
  SetWindowPos(w, nullptr, 480, 380, 220, 150, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return XRect(w) == RECT{480, 380, 700, 530}; }));
  Synced();
  std::vector<uint32_t> got(220 * 150), want(800 * 600);
  ComposeScreen(want.data(), 800, 600);
  ASSERT_TRUE(gDrv->ReadScreen(got.data(), 480, 380, 220, 150));
  int off = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 220; ++x) off += (got[y * 220 + x] & 0xFFFFFF) != (want[(380 + y) * 800 + 480 + x] & 0xFFFFFF);
  EXPECT_EQ(off, 0);
}

std::vector<Atom> States(Window X) {
  std::vector<Atom> out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Xlib hands over 32-bit properties as an array of long, which is the size of Atom, so the data
  // can be read as atoms directly. A window without the property gives an empty list.
  if (XGetWindowProperty(gPeek, X, XInternAtom(gPeek, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM, &type, &format,
                         &n, &after, &data) == Success && data) {
    auto* a = reinterpret_cast<Atom*>(data);
    out.assign(a, a + n);
    XFree(data);
  }
  return out;
}

TEST_F(X11, KindsOfWindows) {
  HWND app = Shown(10, 400, 100, 60);
  HWND tool = Make(WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 120, 400, 100, 60, app);
  HWND notice = Make(WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 230, 400, 100, 60);
  ASSERT_TRUE(PumpUntil([&] { return gDrv->Mapped(tool) && gDrv->Mapped(notice); }));
  Atom skip = XInternAtom(gPeek, "_NET_WM_STATE_SKIP_TASKBAR", False);
  Atom above = XInternAtom(gPeek, "_NET_WM_STATE_ABOVE", False);
  auto has = [](const std::vector<Atom>& V, Atom A) { return std::find(V.begin(), V.end(), A) != V.end(); };
  struct TCase {
    HWND Wnd;
    bool Unmanaged, SkipTaskbar, OnTop;
  } cases[] = {{app, false, false, false}, {tool, false, true, false}, {notice, true, true, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Wnd == app ? "app" : c.Wnd == tool ? "tool" : "notice");
    Window xw = gDrv->XWindowOf(c.Wnd);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(gPeek, xw, &a));
    EXPECT_EQ(a.override_redirect != 0, c.Unmanaged);
    auto st = States(xw);
    EXPECT_EQ(has(st, skip), c.SkipTaskbar);
    EXPECT_EQ(has(st, above), c.OnTop);
  }
  // A taskbar tab added by hand shows a button for the tool window.
  gDrv->TaskbarButton(tool, true);
  // The states are read over the other connection, so the driver's change of the property must
  // have been handled by the server first.
  Synced();
  EXPECT_FALSE(has(States(gDrv->XWindowOf(tool)), skip));
  // Hiding unmaps.
  ShowWindow(app, SW_HIDE);
  ASSERT_TRUE(PumpUntil([&] { return !gDrv->Mapped(app); }));
}

TEST_F(X11, AProgramCursorShowsItsPicture) {
  HWND w = Shown(100, 100, 200, 150);
  ASSERT_EQ(Xdotool({"mousemove", "180", "170"}), 0);
  // The server tells the cursor that is on display, so the pointer must be over this window before
  // its cursor can be checked.
  ASSERT_TRUE(PumpUntil([&] { return Count(w, WM_MOUSEMOVE) > 0; }));
  HCURSOR c = LoadCursorW(GetModuleHandleW(nullptr), u"AutoScrollRight");
  ASSERT_NE(c, nullptr);
  // The picture as the server keeps cursors: premultiplied ARGB.
  std::vector<unsigned long> want;
  {
    ICONINFO ii;
    ASSERT_TRUE(GetIconInfo(c, &ii));
    fotgdi::TPixels px;
    ASSERT_TRUE(fotgdi::GetBitmapPixels(ii.hbmColor, px));
    for (int y = 0; y < px.Height; ++y)
      for (int x = 0; x < px.Width; ++x) {
        // The bitmap holds plain colours beside alpha, the server colours already multiplied by
        // it: a channel of 200 with alpha 128 becomes 200 * 128 / 255 = 100.
        uint32_t v = reinterpret_cast<const uint32_t*>(px.Top + y * px.Stride)[x], a = v >> 24;
        want.push_back(a << 24 | ((v >> 16 & 255) * a / 255) << 16 | ((v >> 8 & 255) * a / 255) << 8 |
                       (v & 255) * a / 255);
      }
    // GetIconInfo hands out bitmaps that the caller has to delete, apart from the cursor itself.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
  }
  auto shown = [&](int& Worst) {
    XFixesCursorImage* im = XFixesGetCursorImage(gPeek);
    if (!im) return false;
    // Size and hot spot are compared first, and the pixel loop runs just when they match, so a
    // smaller image on the server is not read past its end. A difference of 1 per channel is let
    // through for rounding.
    bool same = im->width == 32 && im->height == 32 && im->xhot == 15 && im->yhot == 15;
    Worst = 0;
    for (size_t i = 0; same && i < want.size(); ++i)
      for (int sh : {0, 8, 16, 24})
        Worst = std::max(Worst, std::abs(int(im->pixels[i] >> sh & 255) - int(want[i] >> sh & 255)));
    XFree(im);
    return same && Worst <= 1;
  };
  int worst = -1;
  SetCursor(c);
  EXPECT_TRUE(PumpUntil([&] { return shown(worst); })) << "largest difference " << worst;
  // The counterpart: with another cursor set the comparison must fail, which shows that it can
  // tell pictures apart.
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW)));
  EXPECT_TRUE(PumpUntil([&] { return !shown(worst); }));
}

TEST_F(X11, MessageBeepRingsTheDisplaysBell) {
  int op, event, error, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(gPeek, &op, &event, &error, &major, &minor));
  // The first mask names the events to change, the second their new state. The XSync after it puts
  // the selection in force before the bell rings, else the event could be missed.
  ASSERT_TRUE(XkbSelectEvents(gPeek, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask));
  XSync(gPeek, False);
  EXPECT_TRUE(MessageBeep(MB_ICONEXCLAMATION));
  bool rang = PumpUntil([&] {
    while (XPending(gPeek)) {
      XEvent e;
      XNextEvent(gPeek, &e);
      // XKB events share one event code, so the kind has to be read from the event itself. Other
      // events waiting on this connection are taken off and dropped.
      if (e.type == event && reinterpret_cast<XkbEvent*>(&e)->any.xkb_type == XkbBellNotify) return true;
    }
    return false;
  }, 5000);
  EXPECT_TRUE(rang);
  // gPeek is shared with the other tests, so the bell events are turned off again.
  XkbSelectEvents(gPeek, XkbUseCoreKbd, XkbBellNotifyMask, 0);
}

TEST_F(X11, MonitorsOfATwoScreenServer) {
  fotpeers::Xvfb two;
  ASSERT_TRUE(two.Start({{640, 480}, {320, 240}})) << two.Log();
  std::string err;
  // Opened directly and not selected, so the window system keeps running on gDrv; the screen width
  // of 800 at the end confirms that.
  auto d = TX11Driver::Open(two.Display().c_str(), err);
  ASSERT_TRUE(d) << err;
  auto mons = d->Monitors();
  ASSERT_EQ(mons.size(), 2u);
  EXPECT_TRUE(mons[0].Primary);
  EXPECT_FALSE(mons[1].Primary);
  EXPECT_EQ(mons[0].Monitor.right - mons[0].Monitor.left, 640);
  EXPECT_EQ(mons[1].Monitor.right - mons[1].Monitor.left, 320);
  EXPECT_EQ(mons[1].Monitor.bottom - mons[1].Monitor.top, 240);
  EXPECT_EQ(mons[1].Work, mons[1].Monitor);  // no window manager, no hint
  // The one-screen server of the other tests has one monitor, the profile's size.
  auto one = gDrv->Monitors();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Monitor, (RECT{0, 0, 800, 600}));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
}

TEST_F(X11, TheWheelScrollsAListView) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_LISTVIEW_CLASSES;
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  HWND w = Shown(60, 60, 320, 240);
  HWND lv = CreateWindowExW(0, WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 300, 220, w, nullptr,
                            nullptr, nullptr);
  ASSERT_NE(lv, nullptr);
  LVCOLUMNW c;
  c.mask = LVCF_TEXT | LVCF_WIDTH;
  c.pszText = const_cast<WideChar*>(u"名称");
  c.cx = 200;
  SendMessageW(lv, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&c));
  for (int i = 0; i < 100; ++i) {
    WideString t = u"图片 " + IntToStr(i);
    LVITEMW it;
    it.mask = LVIF_TEXT;
    it.iItem = i;
    it.pszText = t.data();
    SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  // A click gives it the keyboard, the wheel then turns it.
  ASSERT_EQ(Xdotool({"mousemove", "150", "150", "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == lv; }));
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  // The system's setting replaces this start value, and the expected positions are derived from
  // it: with 3 lines a notch, two notches down give top index 6 and one back up gives 3.
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  ASSERT_EQ(Xdotool({"click", "5", "click", "5"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(lv, LVM_GETTOPINDEX, 0, 0) == static_cast<LRESULT>(2 * lines); }))
      << SendMessageW(lv, LVM_GETTOPINDEX, 0, 0);
  ASSERT_EQ(Xdotool({"click", "4"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(lv, LVM_GETTOPINDEX, 0, 0) == static_cast<LRESULT>(lines); }));
  EXPECT_EQ(GetScrollPos(lv, SB_VERT), static_cast<int>(lines));
  // What the server shows is the list as drawn.
  UpdateWindow(w);
  Synced();
  // The list's place on the screen is the window's corner plus its own offset, 60 + 10 = 70 in
  // both directions.
  std::vector<uint32_t> read(300 * 220), composed(800 * 600);
  ASSERT_TRUE(gDrv->ReadScreen(read.data(), 70, 70, 300, 220));
  ComposeScreen(composed.data(), 800, 600);
  int off = 0;
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 300; ++x) off += (read[y * 300 + x] & 0xFFFFFF) != (composed[(70 + y) * 800 + 70 + x] & 0xFFFFFF);
  EXPECT_EQ(off, 0);
  cairo_surface_t* shot = XwdShot("x11_listview_" + std::to_string(getpid()));
  ASSERT_NE(shot, nullptr);
  cairo_surface_destroy(shot);
}

TEST_F(X11, XdotoolTypesIntoAnEdit) {
  HWND w = Shown(60, 60, 300, 120);
  HWND e = CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDIT, u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 250, 24, w,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(Xdotool({"mousemove", "100", "80", "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == e; }));
  ASSERT_EQ(Xdotool({"type", "--delay", "1", "hello world"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return GetWindowText(e) == u"hello world"; })) << WideToUtf8(GetWindowText(e));
  // Keys with Ctrl reach it as the edit's shortcuts: all, cut, paste twice.
  ASSERT_EQ(Xdotool({"key", "ctrl+a", "ctrl+x"}), 0);
  // The cut must be done before the pastes are sent: the empty text shows that the selection was
  // taken, and the clipboard then holds what gets pasted twice.
  ASSERT_TRUE(PumpUntil([&] { return GetWindowText(e).empty(); })) << WideToUtf8(GetWindowText(e));
  ASSERT_EQ(Xdotool({"key", "ctrl+v", "ctrl+v"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return GetWindowText(e) == u"hello worldhello world"; }))
      << WideToUtf8(GetWindowText(e));
  // Word moves and Shift selection from the server's keyboard.
  ASSERT_EQ(Xdotool({"key", "Home", "ctrl+shift+Right", "BackSpace"}), 0);
  // Home goes to the start, Ctrl+Shift+Right selects "hello " with the space after it, and
  // BackSpace removes those six characters.
  EXPECT_TRUE(PumpUntil([&] { return GetWindowText(e) == u"worldhello world"; })) << WideToUtf8(GetWindowText(e));
}

TEST_F(X11, ComboListOpensAsItsOwnWindowPastTheFormAndAClickPicks) {
  // The form ends 24 pixels below the combo; its list reaches much further.
  HWND w = Shown(200, 200, 260, 60);
  HWND c = CreateWindowExW(0, WC_COMBOBOX, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 10, 200, 300, w,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  for (const char16_t* s : {u"一月", u"二月", u"三月", u"四月", u"五月", u"六月", u"七月", u"八月"})
    SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  COMBOBOXINFO info;
  GetComboBoxInfo(c, &info);
  HWND list = info.hwndList;
  Pump();
  // The button's middle is taken from the control itself and turned into screen coordinates,
  // because xdotool moves the pointer in those.
  POINT b{(info.rcButton.left + info.rcButton.right) / 2, (info.rcButton.top + info.rcButton.bottom) / 2};
  ClientToScreen(c, &b);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(b.x), std::to_string(b.y), "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return gDrv->Mapped(list); })) << "the list never showed";
  EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
  // Its own X window, placed by us over everything, beyond the form.
  Window lx = gDrv->XWindowOf(list);
  ASSERT_NE(lx, 0u);
  EXPECT_NE(lx, gDrv->XWindowOf(w));
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(gPeek, lx, &a));
  EXPECT_TRUE(a.override_redirect);
  RECT lr;
  GetWindowRect(list, &lr);
  EXPECT_TRUE(PumpUntil([&] { return XRect(list) == lr; }));
  RECT form = XRect(w);
  EXPECT_GT(lr.bottom, form.bottom + 40);
  // The form keeps the keyboard.
  EXPECT_EQ(GetActiveWindow(), w);
  // The server shows the list as drawn, and an xwd shot of the screen says
  // the same as the composition in memory.
  UpdateWindow(list);
  Synced();
  std::vector<uint32_t> composed(800 * 600);
  ComposeScreen(composed.data(), 800, 600);
  cairo_surface_t* shot = XwdShot("x11_combo");
  ASSERT_NE(shot, nullptr) << "xwd or convert failed";
  const uint8_t* data = cairo_image_surface_get_data(shot);
  int stride = cairo_image_surface_get_stride(shot);
  int off = 0, total = 0;
  // Both rectangles are checked, so the form is also compared where the list lies over it: the
  // shot and the composition must agree on which window is on top.
  for (const RECT& r : {form, lr})
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
        uint32_t q = composed[y * 800 + x] & 0xFFFFFF;
        int d = 0;
        for (int k = 0; k < 24; k += 8)
          d = std::max(d, std::abs(static_cast<int>((p >> k) & 255) - static_cast<int>((q >> k) & 255)));
        off += d > 2;
        ++total;
      }
  cairo_surface_destroy(shot);
  EXPECT_EQ(off, 0) << "of " << total;
  // A click on the sixth item picks it and closes the list.
  RECT item;
  // Items count from 0, so 5 is the sixth. Its middle has to lie below the form, which is checked
  // before the click, so that the click can reach just the list's own window.
  SendMessageW(list, LB_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&item));
  POINT at{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
  ClientToScreen(list, &at);
  ASSERT_GT(at.y, form.bottom);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return !gDrv->Mapped(list); })) << "the list stayed";
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 5);
  EXPECT_EQ(GetWindowText(c), u"六月");
  EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
}

TEST(X11Select, NoDisplayIsAClearError) {
  struct TCase {
    const char* Display;
    const char* Mode;
    const char* ErrorPart;
  } cases[] = {{nullptr, nullptr, "No display"}, {":999", nullptr, "cannot be used"}};
  const char* keepD = std::getenv("DISPLAY");
  // Copied, because the text that getenv returns may change or go away when the variable is set
  // below.
  std::string keptDisplay = keepD ? keepD : "";
  TDisplayDriver* before = Driver();
  for (auto& c : cases) {
    SCOPED_TRACE(c.Display ? c.Display : "(none)");
    if (c.Display) setenv("DISPLAY", c.Display, 1);
    else unsetenv("DISPLAY");
    unsetenv("FOTARIN_DISPLAY");
    std::string err;
    EXPECT_FALSE(SelectDisplayDriver(err));
    EXPECT_NE(err.find(c.ErrorPart), std::string::npos) << err;
    // A failed selection must leave the driver in use as it was, besides giving the error text.
    EXPECT_EQ(Driver(), before);
  }
  setenv("FOTARIN_DISPLAY", "headless", 1);
  std::string err;
  // DISPLAY still names a server that cannot be used here, so success shows that FOTARIN_DISPLAY
  // decides when it is set.
  EXPECT_TRUE(SelectDisplayDriver(err));
  unsetenv("FOTARIN_DISPLAY");
  if (!keptDisplay.empty()) setenv("DISPLAY", keptDisplay.c_str(), 1);
}

}  // namespace
