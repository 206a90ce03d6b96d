// The tray icon on a real session bus: a private dbus-daemon, a scripted
// StatusNotifierWatcher that records the item and calls it, gdbus reading
// the item's properties, and dunst (under Xvfb) showing the balloons, which
// dunstctl clicks and closes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FTControl/ZNTrayIcon.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/headless/Headless.h"
#include "platform/win/drivers/x11/SniTray.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"
#include "tests/FTControl/tray/TrayKit.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;
using namespace traytest;
using vcltest::Pump;

namespace {

// The headless screen with its tray on the bus.
class TBusTrayDriver : public THeadlessDriver {
public:
  explicit TBusTrayDriver(const std::string& Address) : Sni(Address) {}
  bool TrayHostPresent() override { return Sni.HostPresent(); }
  void TrayIconChanged(HWND Owner, UINT Id, bool Removed) override { Sni.IconChanged(Owner, Id, Removed); }
  void TrayBalloon(HWND Owner, UINT Id, const TTrayBalloon& B) override { Sni.Balloon(Owner, Id, B); }
  TSniTray Sni;
};

class TCountingMenu : public TPopupMenu {
public:
  using TPopupMenu::TPopupMenu;
  void Popup(int, int) override { ++Shown; }
  int Shown = 0;
};

size_t Count(const std::string& Text, const std::string& What) {
  size_t n = 0;
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
  return n;
}

class TrayBus : public ::testing::Test {
protected:
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("dbus-daemon", "gdbus");
    Address = StartPrivateBus(Dir, Bus);
    ASSERT_FALSE(Address.empty()) << fotpeers::ReadFile(Dir.File("bus.log"));
    // Messages of an earlier test's host are served before ours exist.
    Pump();
    auto d = std::make_unique<TBusTrayDriver>(Address);
    Driver = d.get();
    ASSERT_TRUE(Driver->Sni.Connected()) << Driver->Sni.Error();
    SetDriver(std::move(d));
    Owner = new TComponent(nullptr);
    Menu = new TCountingMenu(Owner);
    // The callback messages as they come, before the tray icon's own hook.
    Application->HookMainWindow(this, [this](TMessage& M) {
      if (M.Msg == TZNTrayIcon::CallbackMessage) Seen.push_back(static_cast<UINT>(M.LParam));
      return false;
    });
    T = new TZNTrayIcon(Owner);
    TIcon icon;
    SolidIcon(&icon, 0xFF00FF00u);
    T->SetIcon(&icon);
    T->SetPopupMenu(Menu);
  }
  void TearDown() override {
    Application->UnhookMainWindow(this);
    delete Owner;
    Pump();
    SetDriver(std::make_unique<THeadlessDriver>());
    Pump();
  }
  void StartWatcher() {
    WatcherLog = Dir.File("watcher" + std::to_string(++Watchers) + ".log");
    Commands = Dir.File("commands" + std::to_string(Watchers));
    ASSERT_TRUE(Watcher.Start({"/usr/bin/python3", fotpeers::PeersDir() + "/snwatcher.py", Address, Commands},
                              WatcherLog));
    ASSERT_TRUE(PumpUntil([&] { return Log().find("ready") != std::string::npos; })) << Log();
  }
  std::string Log() { return fotpeers::ReadFile(WatcherLog); }
  bool WaitLog(const std::string& What, size_t N = 1) {
    return PumpUntil([&] { return Count(Log(), What) >= N; });
  }
  void Command(const std::string& Line) { std::ofstream(Commands, std::ios::app) << Line << "\n"; }
  std::string Gdbus(const std::vector<std::string>& Args) {
    std::vector<std::string> argv{"gdbus", "call", "--address", Address};
    argv.insert(argv.end(), Args.begin(), Args.end());
    const std::string out = Dir.File("gdbus.out");
    EXPECT_EQ(fotpeers::Run(argv, out), 0) << fotpeers::ReadFile(out);
    return fotpeers::ReadFile(out);
  }

  fotpeers::TempDir Dir;
  std::string Address, WatcherLog, Commands;
  int Watchers = 0;
  fotpeers::Process Bus, Watcher;
  TBusTrayDriver* Driver = nullptr;
  TComponent* Owner = nullptr;
  TCountingMenu* Menu = nullptr;
  TZNTrayIcon* T = nullptr;
  std::vector<UINT> Seen;
};

TEST_F(TrayBus, ItemRegistersShowsItsPropertiesAndIsCalled) {
  StartWatcher();
  T->SetHint(u"Fotarin\r\n2 new messages");
  T->SetActive(true);
  ASSERT_TRUE(WaitLog("registered")) << Log();
  ASSERT_TRUE(WaitLog("props")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("category=ApplicationStatus status=Active menu=False sizes=22x22,24x24,32x32 middle=ff00ff00"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("tip='Fotarin' tiptext='2 new messages'"), std::string::npos) << log;

  // gdbus reads the same from the item's bus name.
  const std::string name = Driver->Sni.ItemName(Application->Handle(), 1);
  ASSERT_FALSE(name.empty());
  const std::string all = Gdbus({"--dest", name, "--object-path", "/StatusNotifierItem", "--method",
                                 "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem"});
  for (const char* part : {"'Category': <'ApplicationStatus'>", "'ItemIsMenu': <false>", "'Status': <'Active'>",
                           "'Title': <'Fotarin'>"})
    EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;

  // A new tip reaches the host at once.
  T->SetHint(u"Fotarin");
  ASSERT_TRUE(WaitLog("signal NewToolTip")) << Log();
  ASSERT_TRUE(WaitLog("tip='Fotarin' tiptext=''")) << Log();

  // The host's calls: a click, a double click, the middle button, the menu.
  int clicks = 0, dbl = 0;
  T->OnClick = [&](TObject*) { ++clicks; };
  T->OnDblClick = [&](TObject*) { ++dbl; };
  Command("activate 10 20");
  Command("activate 10 20");
  ASSERT_TRUE(PumpUntil([&] { return dbl == 1; })) << Log();
  Command("secondary 5 5");
  Command("context 30 40");
  ASSERT_TRUE(PumpUntil([&] { return Menu->Shown == 1; })) << Log();
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; }, 3000));  // the middle button's click, after the wait
  EXPECT_EQ(Seen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_MBUTTONDOWN,
                                     WM_MBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}));
  EXPECT_EQ(Menu->Shown, 1);

  // Gone: the watcher sees the item's name leave the bus.
  T->SetActive(false);
  ASSERT_TRUE(PumpUntil([&] { return Driver->Sni.ItemName(Application->Handle(), 1).empty(); }));
}

TEST_F(TrayBus, WatcherRestartBringsTheIconBackAndTheMenuOpensOnce) {
  // No watcher yet: the icon waits.
  T->SetActive(true);
  EXPECT_FALSE(Driver->Sni.HostPresent());
  EXPECT_TRUE(TrayIcons().empty());
  StartWatcher();
  ASSERT_TRUE(WaitLog("registered")) << Log();
  EXPECT_TRUE(T->TaskbarRecreated());

  // The watcher dies and comes back: the icon registers again by itself.
  Watcher.Kill();
  ASSERT_TRUE(PumpUntil([&] { return !Driver->Sni.HostPresent(); }));
  StartWatcher();
  ASSERT_TRUE(WaitLog("registered")) << Log();
  ASSERT_TRUE(WaitLog("props")) << Log();
  Command("context 30 40");
  ASSERT_TRUE(PumpUntil([&] { return Menu->Shown >= 1; })) << Log();
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(Menu->Shown, 1);
}

TEST_F(TrayBus, BalloonsThroughDunst) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "dunst", "dunstctl");
  fotpeers::Xvfb x;
  ASSERT_TRUE(x.Start({{640, 480}})) << x.Log();
  setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
  fotpeers::WriteFile(Dir.File("dunstrc"), "[global]\n    mouse_left_click = do_action, close_current\n");
  fotpeers::Process dunst;
  {
    const std::string old = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", x.Display().c_str(), 1);
    ASSERT_TRUE(dunst.Start({"dunst", "-config", Dir.File("dunstrc")}, Dir.File("dunst.log")));
    if (old.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", old.c_str(), 1);
  }
  StartWatcher();
  int clicks = 0, hides = 0;
  T->OnBalloonClick = [&](TObject*) { ++clicks; };
  T->OnBalloonHide = [&](TObject*) { ++hides; };
  T->SetActive(true);
  ASSERT_TRUE(WaitLog("registered")) << Log();
  // Every close the server reports: 1027 (ours) or 1028 (expired, or the user's).
  auto closed = [&] {
    return std::count_if(Seen.begin(), Seen.end(),
                         [](UINT N) { return N == NIN_BALLOONHIDE || N == NIN_BALLOONTIMEOUT; });
  };
  auto show = [&](const WideString& Text, UINT Timeout, int Kind) {
    const int before = Driver->Sni.BalloonsShown();
    T->ShowBalloonHint(u"Fotarin", Text, false, Timeout, Kind);
    return PumpUntil([&] { return Driver->Sni.BalloonsShown() == before + 1; });
  };
  // Wait for dunst to own the notification service.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string out = Dir.File("owner");
    return fotpeers::Run({"gdbus", "call", "--address", Address, "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "org.freedesktop.Notifications"},
                         out) == 0 &&
           fotpeers::ReadFile(out).find("true") != std::string::npos;
  })) << fotpeers::ReadFile(Dir.File("dunst.log"));

  // Clicked: 1029, the click handler, then every balloon goes.
  ASSERT_TRUE(show(u"照片已上传", 15000, 2)) << fotpeers::ReadFile(Dir.File("dunst.log"));
  fotpeers::Run({"dunstctl", "action", "0"});
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; })) << fotpeers::ReadFile(Dir.File("dunst.log"));
  EXPECT_EQ(std::count(Seen.begin(), Seen.end(), NIN_BALLOONUSERCLICK), 1);
  EXPECT_EQ(T->BalloonCount(), 0);
  ASSERT_TRUE(PumpUntil([&] { return closed() == 1; }));

  // Closed by the user: 1028.
  ASSERT_TRUE(show(u"second", 15000, 3));
  fotpeers::Run({"dunstctl", "close"});
  ASSERT_TRUE(PumpUntil([&] { return closed() == 2; }));
  EXPECT_EQ(Seen.back(), NIN_BALLOONTIMEOUT);

  // Taken down by us: the server tells of it (1027).
  hides = 0;
  ASSERT_TRUE(show(u"third", 15000, 1));
  T->HideBalloonHint();
  ASSERT_TRUE(PumpUntil([&] { return hides >= 1; }));
  EXPECT_EQ(closed(), 3);
  EXPECT_EQ(Seen.back(), NIN_BALLOONHIDE);

  // 3000 ms: gone after 3 seconds (the server's expiry or our timer).
  ASSERT_TRUE(show(u"short", 3000, 1));
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return closed() == 4; }, 8000));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::milliseconds(2500));
  dunst.Stop();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
