// The tray icon against the headless tray host: which picture shows, the
// tip, clicks against double clicks on the virtual clock, balloons and their
// ends, menus, hiding into the tray and back, animation, and the icon put
// back when the host comes again.
#include <gtest/gtest.h>

#include "FTControl/ZNTrayIcon.h"
#include "platform/rtl/Clock.h"
#include "platform/vcl/FormsEx.h"
#include "tests/FTControl/tray/TrayKit.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;
using traytest::SolidIcon;
using vcltest::Pump;

namespace {

constexpr uint32_t Red = 0xFFFF0000u, Green = 0xFF00FF00u, Blue = 0xFF0000FFu, Yellow = 0xFFFFFF00u;

// A pop-up menu that counts its showings instead of running a menu loop.
class TCountingMenu : public TPopupMenu {
public:
  using TPopupMenu::TPopupMenu;
  void Popup(int X, int Y) override {
    ++Shown;
    At = TPoint(X, Y);
  }
  int Shown = 0;
  TPoint At;
};

class Tray : public ::testing::Test {
protected:
  void SetUp() override {
    // A host that came back in an earlier test has told its owners; that
    // is served before this test's icon exists.
    if (!Headless()->TrayHost) Headless()->SetTrayHost(true);
    Pump();
    Headless()->Balloons.clear();
    Headless()->TrayRect = RECT{};
    SetShellVersion(TShellVersion{});
    SetVirtualClock(true);
    SetDoubleClickTime(500);
    Owner = new TComponent(nullptr);
    T = new TZNTrayIcon(Owner);
    Images = new TCustomImageList(Owner, 16, 16);
    for (uint32_t c : {Red, Green, Blue}) {
      TIcon i;
      SolidIcon(&i, c);
      Images->AddIcon(&i);
    }
    Menu = new TCountingMenu(Owner);
  }
  void TearDown() override {
    delete Owner;
    Pump();
    SetVirtualClock(false);
    SetShellVersion(TShellVersion{});
    Application->SetVisible(true);
    Application->Icon()->SetHandle(nullptr);
  }
  HWND App() { return Application->Handle(); }
  // The shown icon's middle pixel, 0 when none shows.
  uint32_t ShownPixel() {
    auto& t = Headless()->Tray;
    if (t.empty() || t[0].Pixels.empty()) return 0;
    return t[0].Pixels[11 * 22 + 11];
  }
  void Later(DWORD Ms) {
    AdvanceClock(Ms);
    Pump();
  }
  TComponent* Owner;
  TZNTrayIcon* T;
  TCustomImageList* Images;
  TCountingMenu* Menu;
};

TEST_F(Tray, ActiveAddsTheIconWithItsPictureAndTip) {
  TIcon yellow;
  SolidIcon(&yellow, Yellow);
  T->SetIcon(&yellow);
  T->SetHint(u"Fotarin|long help");
  EXPECT_TRUE(Headless()->Tray.empty());
  T->SetActive(true);
  ASSERT_EQ(Headless()->Tray.size(), 1u);
  EXPECT_EQ(Headless()->Tray[0].Owner, App());
  EXPECT_EQ(Headless()->Tray[0].Id, 1u);
  EXPECT_EQ(Headless()->Tray[0].Tip, u"Fotarin");
  EXPECT_EQ(ShownPixel(), Yellow);
  TTrayIcon icon;
  ASSERT_TRUE(FindTrayIcon(App(), 1, icon));
  EXPECT_EQ(icon.CallbackMessage, 1025u);
  EXPECT_EQ(icon.Version, 3u);
  // The host's sizes.
  for (int size : {22, 24, 32}) EXPECT_EQ(IconArgb(icon.Icon, size).size(), static_cast<size_t>(size * size));

  // Which picture: the list's at IconIndex, else Icon, else the program's.
  TIcon app;
  SolidIcon(&app, Blue);
  Application->SetIcon(&app);
  T->SetIcons(Images);
  struct Row {
    int Index;
    bool WithIcon;
    uint32_t Shown;
  } rows[] = {{1, true, Green}, {0, true, Red}, {3, true, Yellow}, {-1, true, Yellow}, {7, false, Blue}};
  for (const Row& r : rows) {
    TIcon none;
    T->SetIcon(r.WithIcon ? &yellow : &none);
    T->SetIconIndex(r.Index);
    EXPECT_EQ(ShownPixel(), r.Shown) << r.Index;
  }

  T->SetActive(false);
  EXPECT_TRUE(Headless()->Tray.empty());
  EXPECT_FALSE(FindTrayIcon(App(), 1, icon));
}

TEST_F(Tray, TipsByShellVersion) {
  T->SetActive(true);
  const WideString lineA(70, u'a'), lineB(70, u'b');
  struct Row {
    DWORD Major;
    WideString Hint, Tip;
  } rows[] = {
      // Before 5.0 two lines become one, and 63 characters show.
      {4, u"first\r\nsecond", u"first - second"},
      {4, lineA + u"\r\n" + lineB, (lineA + u" - " + lineB).substr(0, 63)},
      {6, u"first\r\nsecond", u"first\r\nsecond"},
      {6, lineA + lineB, (lineA + lineB).substr(0, 127)},
  };
  for (const Row& r : rows) {
    SetShellVersion(TShellVersion{r.Major, 0});
    T->SetHint(u"");
    T->SetHint(r.Hint);
    // At once: the host reports no mouse moves.
    ASSERT_EQ(Headless()->Tray.size(), 1u);
    EXPECT_EQ(Headless()->Tray[0].Tip, r.Tip) << r.Major;
  }
}

TEST_F(Tray, ClickAgainstDoubleClick) {
  std::vector<std::string> log;
  T->OnMouseDown = [&](TObject*, TMouseButton B, TShiftState, int, int) { log.push_back("down" + std::to_string(B)); };
  T->OnMouseUp = [&](TObject*, TMouseButton B, TShiftState, int, int) { log.push_back("up" + std::to_string(B)); };
  T->SetActive(true);
  // Neither action: nothing but the mouse events.
  TrayActivate(App(), 1);
  Later(600);
  EXPECT_EQ(log, (std::vector<std::string>{"down0", "up0"}));

  T->OnClick = [&](TObject*) { log.push_back("click"); };
  T->OnDblClick = [&](TObject*) { log.push_back("dbl"); };
  // A single click waits out the double-click time.
  log.clear();
  TrayActivate(App(), 1);
  Pump();
  EXPECT_TRUE(T->ClickPending());
  Later(499);
  EXPECT_EQ(log, (std::vector<std::string>{"down0", "up0"}));
  Later(1);
  EXPECT_EQ(log, (std::vector<std::string>{"down0", "up0", "click"}));
  // Twice within it: the double click alone.
  Later(1000);
  log.clear();
  TrayActivate(App(), 1);
  Pump();
  Later(200);
  TrayActivate(App(), 1);
  Pump();
  Later(1000);
  EXPECT_EQ(log, (std::vector<std::string>{"down0", "up0", "dbl", "up0"}));
  EXPECT_FALSE(T->ClickPending());
  // A click action only runs at once; the middle button is the secondary one.
  T->OnDblClick = nullptr;
  log.clear();
  Later(1000);
  TraySecondaryActivate(App(), 1);
  Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"down2", "click", "up2"}));
}

TEST_F(Tray, DoubleClickRunsTheDefaultItemAndRestores) {
  auto* show = new TMenuItem(Owner);
  show->SetCaption(u"显示主界面...");
  auto* quit = new TMenuItem(Owner);
  quit->SetCaption(u"Quit");
  Menu->Items()->Add(quit);
  Menu->Items()->Add(show);
  show->SetDefault(true);
  int shown = 0, quits = 0;
  show->OnClick = [&](TObject*) { ++shown; };
  quit->OnClick = [&](TObject*) { ++quits; };
  T->SetPopupMenu(Menu);
  T->SetVisibility(tvVisibleTaskBar | tvVisibleTaskList | tvRestoreDbClick);
  T->SetActive(true);
  T->HideMainForm();
  EXPECT_FALSE(Application->Visible());
  EXPECT_TRUE(Application->Minimized());
  EXPECT_FALSE(T->Visibility() & tvVisibleTaskBar);
  TrayActivate(App(), 1);
  Pump();
  Later(100);
  TrayActivate(App(), 1);
  Pump();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(Application->Visible());
  EXPECT_FALSE(Application->Minimized());
  EXPECT_TRUE(T->Visibility() & tvVisibleTaskBar);
}

TEST_F(Tray, ContextMenuOpensOnceAtThePoint) {
  T->SetPopupMenu(Menu);
  T->SetActive(true);
  InputMouseMove(300, 200);
  TrayContextMenu(App(), 1);
  Pump();
  EXPECT_EQ(Menu->Shown, 1);
  EXPECT_EQ(Menu->At, TPoint(300, 200));
  EXPECT_EQ(Menu->PopupComponent(), T);
  // A handler may take the request.
  T->OnContextPopup = [](TObject*, const TPoint&, bool& Handled) { Handled = true; };
  TrayContextMenu(App(), 1);
  Pump();
  EXPECT_EQ(Menu->Shown, 1);
  T->OnContextPopup = nullptr;
  // Before 5.0 the release itself opens it (the host sends no request there).
  SetShellVersion(TShellVersion{4, 0});
  PostMessageW(App(), 1025, 1, WM_RBUTTONDOWN);
  PostMessageW(App(), 1025, 1, WM_RBUTTONUP);
  Pump();
  EXPECT_EQ(Menu->Shown, 2);
}

TEST_F(Tray, IconComesBackWithTheHost) {
  T->SetPopupMenu(Menu);
  T->SetActive(true);
  const int before = Headless()->TrayUpdates;
  // The host goes and comes back: the icon is there again without any call.
  Headless()->SetTrayHost(false);
  EXPECT_TRUE(Headless()->Tray.empty());
  Headless()->SetTrayHost(true);
  Pump();
  ASSERT_EQ(Headless()->Tray.size(), 1u);
  EXPECT_GT(Headless()->TrayUpdates, before);
  EXPECT_TRUE(T->TaskbarRecreated());
  // A right click now opens the menu once.
  TrayContextMenu(App(), 1);
  Pump();
  EXPECT_EQ(Menu->Shown, 1);

  // Without a host at the start the icon waits for one.
  T->SetActive(false);
  Headless()->SetTrayHost(false);
  T->SetActive(true);
  EXPECT_TRUE(Headless()->Tray.empty());
  Headless()->SetTrayHost(true);
  Pump();
  EXPECT_EQ(Headless()->Tray.size(), 1u);
}

TEST_F(Tray, BalloonsTimeoutsAndCount) {
  int shows = 0, hides = 0, clicks = 0;
  T->OnBalloonShow = [&](TObject*) { ++shows; };
  T->OnBalloonHide = [&](TObject*) { ++hides; };
  T->OnBalloonClick = [&](TObject*) {
    ++clicks;
    throw Exception(u"a handler's fault is swallowed");
  };
  T->SetBalloonNoSound(true);
  T->SetActive(true);
  auto& b = Headless()->Balloons;
  struct Row {
    int Kind;
    DWORD Flags;
  } kinds[] = {{0, NIIF_NONE}, {1, NIIF_ERROR}, {2, NIIF_INFO}, {3, NIIF_WARNING}};
  for (const Row& r : kinds) {
    b.clear();
    T->ShowBalloonHint(u"Fotarin", u"text", false, 15000, r.Kind);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].Balloon.InfoFlags, r.Flags | NIIF_NOSOUND) << r.Kind;
  }
  T->HideBalloonHint();
  EXPECT_EQ(T->BalloonCount(), 0);

  // 3000 ms: taken down after 3 seconds; 15000: the host's own time.
  b.clear();
  T->ShowBalloonHint(u"Fotarin", u"three", false, 3000, 2);
  EXPECT_EQ(b.back().Balloon.Timeout, 3000u);
  Later(2999);
  EXPECT_EQ(b.size(), 1u);
  Later(1);
  ASSERT_EQ(b.size(), 3u);  // one balloon: count + 1 empty ones
  EXPECT_TRUE(b[1].Balloon.Title.empty() && b[1].Balloon.Text.empty());
  EXPECT_EQ(T->BalloonCount(), 0);
  b.clear();
  T->ShowBalloonHint(u"Fotarin", u"fifteen", false, 15000, 2);
  Later(5000);
  EXPECT_EQ(b.size(), 1u);

  // Two balloons, then HideBalloonHint: three empty ones and a count of 0.
  T->ShowBalloonHint(u"Fotarin", u"second", false, 15000, 2);
  EXPECT_EQ(T->BalloonCount(), 2);
  b.clear();
  shows = 0;
  T->HideBalloonHint();
  ASSERT_EQ(b.size(), 3u);
  for (auto& x : b) EXPECT_TRUE(x.Balloon.Title.empty() && x.Balloon.Text.empty());
  EXPECT_EQ(T->BalloonCount(), 0);
  EXPECT_EQ(shows, 3);
  Pump();
  EXPECT_GE(hides, 1);  // the host told of the one it took down

  // A click on a balloon: the handler (its fault swallowed), then all go.
  T->ShowBalloonHint(u"Fotarin", u"click me", false, 15000, 2);
  b.clear();
  TrayBalloonEnded(App(), 1, beClicked);
  Pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(T->BalloonCount(), 0);

  // Shells before 5.0 have no balloons.
  SetShellVersion(TShellVersion{4, 0});
  b.clear();
  T->ShowBalloonHint(u"Fotarin", u"old", false, 3000, 2);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(T->BalloonCount(), 0);
}

TEST_F(Tray, AnimatesThroughTheList) {
  std::vector<int> steps;
  T->OnAnimate = [&](TObject*, int I) { steps.push_back(I); };
  T->SetIcons(Images);
  T->SetDelay(400);
  T->SetAnimated(true);
  // Not added yet: no steps.
  Later(800);
  EXPECT_TRUE(steps.empty());
  T->SetActive(true);
  EXPECT_EQ(ShownPixel(), Red);
  for (int i = 0; i < 4; ++i) Later(400);
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 0, 1}));
  EXPECT_EQ(ShownPixel(), Green);
  // A new delay keeps the animation going at the new pace.
  T->SetDelay(100);
  EXPECT_TRUE(T->Animated());
  Later(100);
  EXPECT_EQ(steps.back(), 2);
}

TEST_F(Tray, IconRectOnlyWhenTheHostTellsIt) {
  T->SetActive(true);
  TRect r;
  EXPECT_FALSE(T->GetIconRect(r));
  Headless()->TrayRect = RECT{1000, 740, 1022, 762};
  ASSERT_TRUE(T->GetIconRect(r));
  EXPECT_EQ(r, TRect(1000, 740, 1022, 762));
  T->SetActive(false);
  EXPECT_FALSE(T->GetIconRect(r));
}

TEST(TrayRecords, NarrowRecordReachesTheTray) {
  Headless()->SetTrayHost(true);
  HWND w = Application->Handle();
  NOTIFYICONDATAA a{};
  a.cbSize = sizeof a;
  a.hWnd = w;
  a.uID = 7;
  a.uFlags = NIF_MESSAGE | NIF_TIP;
  a.uCallbackMessage = 2000;
  const AnsiString tip = WideToAnsi(u"照片");
  std::copy(tip.begin(), tip.end(), a.szTip);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &a));  // already there
  TTrayIcon icon;
  ASSERT_TRUE(FindTrayIcon(w, 7, icon));
  EXPECT_EQ(icon.Tip, u"照片");
  EXPECT_EQ(icon.CallbackMessage, 2000u);
  a.cbSize = 40;  // shorter than the tip
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &a));
  a.cbSize = sizeof a;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &a));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &a));
  EXPECT_EQ(GetShellFileVersion(u"C:\\Windows\\System32\\SHELL32.DLL"), (6u << 16) | 1u);
  EXPECT_EQ(GetShellFileVersion(u"kernel32.dll"), 0u);
}

}  // namespace
