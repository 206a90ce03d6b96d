// The shared layer of the control classes: registration by
// InitCommonControlsEx, notifications and their target, the custom-draw
// flow, painting into a given DC with the parent's colours, drag
// detection, type-ahead on the virtual clock and theme lookup.
#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/ControlHarness.h"

using namespace ctltest;

namespace {

// Results and settings shared between ProbeProc and the tests. Drags gets one entry per button
// press, and ColorMessage picks the message that asks the parent for its brush.
struct TProbeState {
  std::vector<fotctl::TDragResult> Drags;
  std::vector<DWORD> Stages;
  LRESULT PrePaintAnswer = CDRF_DODEFAULT;
  UINT ColorMessage = WM_CTLCOLORSTATIC;
};
TProbeState gProbe;

// A control made of the kit only: it notifies its parent, paints with the
// parent's brush through the custom-draw flow (two items) and detects drags.
LRESULT ProbeProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // One notifier serves the whole class, so these tests keep a single probe alive at a time. The
  // Self() check below keeps it away from messages for a window it is not bound to, such as those
  // before WM_CREATE.
  static fotctl::TNotifier N;
  LRESULT r = 0;
  if (N.Self() == Wnd && N.HandleCommon(Msg, WParam, LParam, r)) return r;
  switch (Msg) {
    case WM_CREATE:
      N.Bind(Wnd, reinterpret_cast<CREATESTRUCTW*>(LParam)->hwndParent);
      return 0;
    case WM_LBUTTONDOWN: {
      POINT at;
      // The call returns only once the gesture is decided, so the result is stored before any
      // click is sent. A drag or a cancel sends nothing.
      gProbe.Drags.push_back(fotctl::DetectDrag(Wnd, POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)}, 0, &at));
      if (gProbe.Drags.back() == fotctl::TDragResult::Released) N.Notify(NM_CLICK);
      return 0;
    }
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      // WParam is the caller's DC for WM_PRINTCLIENT and normally 0 for WM_PAINT, which lets both
      // messages share this path.
      fotctl::TPaintScope paint(Wnd, WParam);
      // The same record serves each stage, so it is declared before cd to outlive it, and
      // dwItemSpec is set before each item is sent.
      NMCUSTOMDRAW rec;
      fotctl::TCustomDraw cd(N, rec);
      RECT client;
      GetClientRect(Wnd, &client);
      cd.PrePaint(paint.DC(), client);
      if (!cd.SkipAll()) {
        FillRect(paint.DC(), &client, fotctl::ParentColorBrush(Wnd, gProbe.ColorMessage, paint.DC()));
        if (cd.WantItems())
          for (int i = 0; i < 2; ++i) {
            rec.dwItemSpec = static_cast<DWORD_PTR>(i);
            cd.Send(CDDS_ITEMPREPAINT);
          }
      }
      // Called even after a skip: the parent sees the stage only if it answered
      // CDRF_NOTIFYPOSTPAINT without CDRF_SKIPDEFAULT.
      cd.PostPaint();
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background is erased, so the paint branch does all the filling and a skipped
      // paint leaves the old pixels.
      return 1;
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

// Must stay above gProbeClass, which reads it during static initialisation; objects in one file
// are initialised from top to bottom.
const WNDCLASSW kProbeClass = [] {
  WNDCLASSW c;
  c.lpfnWndProc = &ProbeProc;
  c.lpszClassName = u"CtlKitProbe";
  return c;
}();
// In a group no real class uses, so that only this test registers it.
fotctl::TControlClass gProbeClass(kProbeClass, ICC_DATE_CLASSES);

class ControlKit : public THostTest {
protected:
  // The base runs first because the probe needs Host.Wnd as its parent. The state is reset before
  // the window exists, so nothing carries over from an earlier test.
  void SetUp() override {
    THostTest::SetUp();
    gProbe = TProbeState();
    INITCOMMONCONTROLSEX icc;
    icc.dwICC = ICC_DATE_CLASSES;
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    Probe = CreateWindowExW(0, u"CtlKitProbe", u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, Host.Wnd,
                            reinterpret_cast<HANDLE>(7), nullptr, nullptr);
    ASSERT_NE(Probe, nullptr);
    SetWindowLongPtrW(Probe, GWLP_ID, 7);
    // The host copies only the header by default, and reading such a copy as NMCUSTOMDRAW would
    // run past its end.
    Host.RecordSize = [](UINT Code, HWND) { return Code == NM_CUSTOMDRAW ? sizeof(NMCUSTOMDRAW) : sizeof(NMHDR); };
    Pump();
    // The first paint already sends custom-draw notes; dropping them leaves each test with only
    // its own.
    Host.Notes.clear();
  }
  HWND Probe = nullptr;
};

}  // namespace

// Has to run before the ControlKit tests in the same process: their SetUp asks for
// ICC_DATE_CLASSES and nothing here unregisters the class, so the check that it is absent would
// fail.
TEST(ControlKitRegistration, ClassesComeWithTheirGroupOnly) {
  // Another group leaves the class out; a wrong record size is refused.
  WNDCLASSW c;
  INITCOMMONCONTROLSEX other;
  other.dwICC = ICC_HOTKEY_CLASS;
  EXPECT_TRUE(InitCommonControlsEx(&other));
  INITCOMMONCONTROLSEX wrong;
  wrong.dwSize = 4;
  wrong.dwICC = ICC_DATE_CLASSES;
  EXPECT_FALSE(InitCommonControlsEx(&wrong));
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
  EXPECT_FALSE(GetClassInfoW(nullptr, u"CtlKitProbe", &c));
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_DATE_CLASSES | ICC_HOTKEY_CLASS;
  EXPECT_TRUE(InitCommonControlsEx(&icc));
  // The lower-case spelling also checks that class names are matched without regard to case.
  EXPECT_TRUE(GetClassInfoW(nullptr, u"ctlkitprobe", &c));
  // Asking again keeps the registration.
  EXPECT_TRUE(InitCommonControlsEx(&icc));

  DLLVERSIONINFO v;
  ASSERT_TRUE(fotctl::GetComCtlVersion(&v));
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  v.cbSize = 8;
  EXPECT_FALSE(fotctl::GetComCtlVersion(&v));
}

TEST_F(ControlKit, NotificationsCarryTheHeaderAndFollowTheNotifyWindow) {
  Click(Probe, 20, 20);
  // Codes() leaves out custom draw, so a repaint during the click cannot upset the comparison.
  ASSERT_EQ(Host.Codes(), std::vector<UINT>{NM_CLICK});
  const NMHDR& h = Host.Notes[0].As<NMHDR>();
  EXPECT_EQ(h.hwndFrom, Probe);
  EXPECT_EQ(h.idFrom, 7u);

  // A second window takes over; the answer is the previous target.
  HWND other = CreateWindowExW(0, u"CtlTestHost", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The second window shares HostProc, which logs only for Host.Wnd. Notes sent to it therefore
  // vanish, and an empty log after the next click shows that the target moved.
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(Probe, CCM_SETNOTIFYWINDOW, reinterpret_cast<WPARAM>(other), 0)),
            Host.Wnd);
  Host.Notes.clear();
  Click(Probe, 20, 20);
  EXPECT_TRUE(Host.Notes.empty());
  EXPECT_EQ(SendMessageW(Probe, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(Host.Wnd), NF_QUERY), NFR_UNICODE);
  DestroyWindow(other);
}

TEST_F(ControlKit, CustomDrawAnswersChooseTheLaterStages) {
  struct TCase {
    const char* Name;
    LRESULT Answer;
    std::vector<DWORD> Stages;
    bool Filled;
  };
  const TCase cases[] = {
      {"default", CDRF_DODEFAULT, {CDDS_PREPAINT}, true},
      {"items", CDRF_NOTIFYITEMDRAW, {CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT}, true},
      {"post-paint", CDRF_NOTIFYPOSTPAINT, {CDDS_PREPAINT, CDDS_POSTPAINT}, true},
      {"both", CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT,
       {CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT, CDDS_POSTPAINT}, true},
      {"skip", CDRF_SKIPDEFAULT | CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYITEMDRAW, {CDDS_PREPAINT}, false},
  };
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Handler = [&](UINT Msg, WPARAM, LPARAM LParam, LRESULT& R) {
      if (Msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(LParam)->code == NM_CUSTOMDRAW) {
        auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(LParam);
        // Only the answer to the first stage varies; the item and post-paint stages get the
        // default.
        R = cd->dwDrawStage == CDDS_PREPAINT ? c.Answer : CDRF_DODEFAULT;
        return true;
      }
      if (Msg == WM_CTLCOLORSTATIC) {
        R = reinterpret_cast<LRESULT>(red);
        return true;
      }
      return false;
    };
    Host.Notes.clear();
    InvalidateRect(Probe, nullptr, TRUE);
    // Paints before returning, so the log is complete without pumping messages.
    UpdateWindow(Probe);
    std::vector<DWORD> stages;
    for (const TNote& n : Host.Notes)
      if (n.Code == NM_CUSTOMDRAW) stages.push_back(n.As<NMCUSTOMDRAW>().dwDrawStage);
    EXPECT_EQ(stages, c.Stages);
    // The skip case has no pixel check, since red from an earlier pass may still be on the screen.
    if (c.Filled) {
      EXPECT_EQ(Pixel(Probe, 5, 5), RGB(255, 0, 0));
    }
    // The item stages carry their item.
    if (c.Stages.size() > 2 && c.Stages[1] == CDDS_ITEMPREPAINT) {
      std::vector<DWORD_PTR> items;
      for (const TNote& n : Host.Notes)
        if (n.Code == NM_CUSTOMDRAW && n.As<NMCUSTOMDRAW>().dwDrawStage == CDDS_ITEMPREPAINT)
          items.push_back(n.As<NMCUSTOMDRAW>().dwItemSpec);
      EXPECT_EQ(items, (std::vector<DWORD_PTR>{0, 1}));
    }
  }
  DeleteObject(red);
}

TEST_F(ControlKit, PrintClientPaintsTheGivenDcWithTheParentsBrushAsGiven) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 200, 100);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bmp);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT all{0, 0, 200, 100};
  struct TCase {
    const char* Name;
    HBRUSH Answer;  // null: the parent answers nothing
    COLORREF Expected;
  };
  const TCase cases[] = {
      {"parent's brush", blue, RGB(0, 0, 255)},
      {"null brush fills nothing", static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)), RGB(0, 255, 0)},
      {"default", nullptr, GetSysColor(COLOR_BTNFACE)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Handler = [&](UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& R) {
      // Without a brush the message falls through to DefWindowProcW, which supplies the
      // button-face colour.
      if (Msg != WM_CTLCOLORSTATIC || !c.Answer) return false;
      EXPECT_EQ(reinterpret_cast<HDC>(WParam), mem);
      EXPECT_EQ(reinterpret_cast<HWND>(LParam), Probe);
      R = reinterpret_cast<LRESULT>(c.Answer);
      return true;
    };
    // Repainted green on each pass; otherwise the blue of the first case would remain and the
    // null-brush case could not show that nothing was filled.
    FillRect(mem, &all, green);
    SendMessageW(Probe, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    // The mask drops the top byte, so only red, green and blue are compared.
    EXPECT_EQ(GetPixel(mem, 100, 50) & 0xFFFFFF, c.Expected);
  }
  // The bitmap must leave the DC before it is deleted, as GDI does not delete a selected bitmap.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  DeleteObject(green);
  DeleteObject(blue);
}

TEST_F(ControlKit, DragDetectionEndsByReleaseThresholdEscapeOrLostCapture) {
  struct TCase {
    const char* Name;
    std::vector<POINT> Moves;  // relative to the press
    bool Escape;
    fotctl::TDragResult Result;
    bool Captured;  // the control still holds the mouse afterwards
  };
  const int cx = GetSystemMetrics(SM_CXDRAG), cy = GetSystemMetrics(SM_CYDRAG);
  // The threshold itself still counts as inside. If cx were 4, a press at x = 50 could move to 54
  // and still be a click, while 55 starts a drag.
  const TCase cases[] = {
      {"press and release", {}, false, fotctl::TDragResult::Released, false},
      {"wiggle inside the rectangle", {{cx, 0}, {-cx, cy}, {0, -cy}}, false, fotctl::TDragResult::Released, false},
      {"past the width", {{cx + 1, 0}}, false, fotctl::TDragResult::Dragged, true},
      {"past the height", {{0, -(cy + 1)}}, false, fotctl::TDragResult::Dragged, true},
      {"escape", {{1, 1}}, true, fotctl::TDragResult::Cancelled, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    gProbe.Drags.clear();
    Host.Notes.clear();
    MoveTo(Probe, 50, 50);
    Pump();
    // The whole gesture is queued before Pump, because ProbeProc stays inside DetectDrag until the
    // outcome is known and the test could not add input meanwhile.
    fotwin::InputMouseButton(0, true);
    for (POINT d : c.Moves) MoveTo(Probe, 50 + d.x, 50 + d.y);
    if (c.Escape) {
      fotwin::InputKey(VK_ESCAPE, true);
      fotwin::InputKey(VK_ESCAPE, false);
    }
    // The release stays queued when the drag began or was cancelled.
    if (c.Result == fotctl::TDragResult::Released) fotwin::InputMouseButton(0, false);
    Pump();
    ASSERT_EQ(gProbe.Drags.size(), 1u);
    EXPECT_EQ(gProbe.Drags[0], c.Result);
    EXPECT_EQ(GetCapture() == Probe, c.Captured);
    EXPECT_EQ(Host.Count(NM_CLICK), c.Result == fotctl::TDragResult::Released ? 1u : 0u);
    // Lets the button go and gives up the capture a drag leaves behind, so the next case starts
    // clean.
    if (c.Result != fotctl::TDragResult::Released) fotwin::InputMouseButton(0, false);
    ReleaseCapture();
    Pump();
  }
}

TEST(ControlKitTypeAhead, KeysWithinASecondSearchTogether) {
  TVirtualClockScope clock;
  fotctl::TTypeAhead t;
  EXPECT_EQ(t.Add(u'p'), u"p");
  // 900 ms after the first key still extends the search; the 1001 ms step further down passes the
  // one-second limit and starts a new one.
  AdvanceClock(900);
  EXPECT_EQ(t.Add(u'h'), u"ph");
  EXPECT_FALSE(t.Repeating());
  AdvanceClock(1001);
  EXPECT_EQ(t.Add(u'x'), u"x");
  // Both keys are the same letter apart from case, which counts as repeating; "ph" above does not.
  EXPECT_EQ(t.Add(u'X'), u"xX");
  EXPECT_TRUE(t.Repeating());
  t.Reset();
  EXPECT_EQ(t.Add(u'q'), u"q");
}

namespace {

// Ignores part and state and fills the rectangle with one colour, so a single pixel tells which
// renderer was chosen.
struct TFill : fotctl::TThemeRenderer {
  explicit TFill(COLORREF C) : Colour(C) {}
  bool Draw(HDC DC, int, int, const RECT& R) override {
    fotctl::FillSolid(DC, R, Colour);
    return true;
  }
  COLORREF Colour;
};

int gThemeChanges = 0;
// Stands in for ProbeProc without calling it, so the probe cannot paint or notify until the old
// procedure is put back.
LRESULT CountThemeChanges(HWND W, UINT M, WPARAM Wp, LPARAM Lp) {
  if (M == WM_THEMECHANGED) ++gThemeChanges;
  return DefWindowProcW(W, M, Wp, Lp);
}

}  // namespace

TEST_F(ControlKit, ThemesFollowTheSwitchAndTheWindowsSubApplication) {
  // Static because registration takes their addresses and nothing here withdraws them.
  static TFill plain(RGB(10, 20, 30)), explorer(RGB(40, 50, 60));
  fotctl::RegisterThemeRenderer(u"KitProbe", &plain);
  fotctl::RegisterThemeRenderer(u"Explorer::KitProbe", &explorer);
  // Looks up the theme for W but always draws on the probe, so one pixel there serves for both
  // windows. The class list also tests that an unknown name is passed over and case is ignored.
  auto drawn = [&](HWND W) -> COLORREF {
    HTHEME t = OpenThemeData(W, u"NoSuchClass; kitprobe");
    if (!t) return CLR_INVALID;
    HDC dc = GetDC(Probe);
    RECT r{0, 0, 4, 4};
    EXPECT_EQ(DrawThemeBackground(t, dc, 1, 1, &r, nullptr), S_OK);
    ReleaseDC(Probe, dc);
    CloseThemeData(t);
    return Pixel(Probe, 1, 1);
  };
  EXPECT_EQ(drawn(Probe), RGB(10, 20, 30));

  gThemeChanges = 0;
  WNDPROC prev =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(Probe, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountThemeChanges)));
  EXPECT_EQ(SetWindowTheme(Probe, u"Explorer", nullptr), S_OK);
  // Already 1 without pumping, so the message must arrive during the SetWindowTheme call.
  EXPECT_EQ(gThemeChanges, 1);
  SetWindowLongPtrW(Probe, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
  EXPECT_EQ(fotctl::WindowThemeName(Probe), u"explorer");
  EXPECT_EQ(drawn(Probe), RGB(40, 50, 60));
  // Another window keeps the plain look.
  EXPECT_EQ(drawn(Host.Wnd), RGB(10, 20, 30));

  // A blank name turns themes off for this window alone, while null brings back the plain look.
  SetWindowTheme(Probe, u" ", nullptr);
  EXPECT_EQ(OpenThemeData(Probe, u"KitProbe"), nullptr);
  SetWindowTheme(Probe, nullptr, nullptr);
  EXPECT_EQ(drawn(Probe), RGB(10, 20, 30));

  // Changes a copy of the reported version, so only the theme switch differs, and turns it back on
  // at the end.
  fotwin::TSystemVersion v = fotwin::SystemVersion();
  v.Themes = false;
  fotwin::SetSystemVersion(v);
  EXPECT_EQ(OpenThemeData(Probe, u"KitProbe"), nullptr);
  v.Themes = true;
  fotwin::SetSystemVersion(v);
}
