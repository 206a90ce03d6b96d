// The data module with a session logged in to a real prosody: the tray's
// picture for online, away and invisible, the away item that follows the
// status text, and the automatic away and extended away on the virtual
// clock from the headless screen's input.
#include <gtest/gtest.h>

#include "JabberCore/JabberSysCfg.h"
#include "Pub/IniFunc.h"
#include "Pub/SSLInterface.h"
#include "Pub/ZNUtils.h"
#include "app/login/SysLogin.h"
#include "app/ui/DataModule.h"
#include "platform/rtl/Clock.h"
#include "platform/win/NotifyIcon.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/JabberCore/Harness.h"
#include "tests/app/ui/IconPixels.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"
#include "tests/peers/xmpp/Prosody.h"

namespace {

using fotwin::Headless;
using fotwin::IconArgb;


struct DataModulePeers : ::testing::Test {
  static inline std::unique_ptr<fotpeers::TestCA> CA;
  static inline std::unique_ptr<fotpeers::Prosody> Server;
  static inline bool Ready = false;
  static inline int Next = 0;

  static void SetUpTestSuite() {
    Headless();
    if (fotpeers::FindProgram("prosody").empty()) return;
    CA = std::make_unique<fotpeers::TestCA>();
    auto cert = CA->Make("xmpp", {"localhost", "127.0.0.1"});
    Server = std::make_unique<fotpeers::Prosody>();
    if (!Server->Prepare("localhost", cert)) return;
    SetSSLExtraCAFile(CA->CAFile());
    Ready = Server->Start();
  }
  static void TearDownTestSuite() {
    Server.reset();
    CA.reset();
  }
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("prosody");
    ASSERT_TRUE(Ready) << "prosody did not start: " << (Server ? Server->ServerLog() : std::string());
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    fotpeers::WriteFile(Ini, "[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n");
    AppConfig.Init(FromSysPath(Ini), u"Settings");
    Headless()->SetTrayHost(true);
    D = new TDM(nullptr);
    SysLogin->NoServerLog = true;
    D->TrayIcon->SetActive(true);
    std::string user = "dm" + std::to_string(++Next);
    ASSERT_TRUE(Server->Register(user, user + "-pw"));
    Probe = std::make_unique<TSessionProbe>("localhost", Server->Port(), Utf8ToWide(user), Utf8ToWide(user + "-pw"));
    Probe->S->Connect();
    ASSERT_TRUE(Probe->WaitAuth(2));
    JabberSession = Probe->S.get();
    Probe->S->SetPresence(ptAvailable, 0, true, 1, WideString());
    SysLogin->LoginState = lsLoggedIn;
    SysLogin->StageFlags = sfWeb | sfChat;
    SysCfg = new TFTSysCfg(JabberSession);
    D->BindSession();
    D->BuildAwayMenu();
  }
  void TearDown() override {
    // The session and its settings are the probe's: the login manager,
    // which frees what it finds in the globals, must not see them.
    JabberSession = nullptr;
    TFTSysCfg* cfg = SysCfg;
    SysCfg = nullptr;
    delete D;
    D = nullptr;
    delete cfg;
    Probe.reset();
  }
  std::vector<uint32_t> Shown() { return IconArgb(D->TrayIcon->ShownIcon()->Handle(), 16); }
  std::vector<uint32_t> AppIcon16() { return ResourceCopy16(D->AppIcon()->Handle()); }
  void SetAway(int AwayMinutes, int XaMinutes) {
    SysCfg->WriteBool(u"away\\autoaway", true);
    SysCfg->WriteBool(u"away\\keymouseactive", true);
    SysCfg->WriteInteger(u"away\\awaytime", AwayMinutes);
    SysCfg->WriteInteger(u"away\\xatime", XaMinutes);
    SysCfg->WriteInteger(u"reply\\autoreplyidx", 1);
  }

  fotpeers::TempDir Dir;
  std::string Ini = Dir.File("Fotarin.ini");
  TDM* D = nullptr;
  std::unique_ptr<TSessionProbe> Probe;
};

TEST_F(DataModulePeers, TrayShowsTheOwnPresence) {
  struct TCase {
    const char* Name;
    uint8_t Show;
  } cases[] = {{"online", 0}, {"away", 2}, {"extended away", 3}, {"invisible", 4}};
  std::vector<std::vector<uint32_t>> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    D->SetPresence(ptAvailable, c.Show, 1, u"");
    // The session's presence change redraws the tray.
    std::vector<uint32_t> px = Shown();
    EXPECT_EQ(Quarter(px, 16, 0), Quarter(AppIcon16(), 16, 0)) << "the program's mark stays";
    EXPECT_NE(Quarter(px, 16, 3), Quarter(AppIcon16(), 16, 3)) << "a badge in the corner";
    seen.push_back(px);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[1], seen[2]) << "away and extended away look alike";
  EXPECT_NE(seen[3], seen[0]);
  EXPECT_NE(seen[3], seen[1]);
  // The chat stage gone: the web login alone shows online.
  SysLogin->StageFlags = sfWeb;
  D->UpdateTrayIcon();
  EXPECT_EQ(Shown(), seen[0]);
}

TEST_F(DataModulePeers, TheAwayItemFollowsTheStatusText) {
  std::vector<TMenuItem*> items = D->AwayItems();
  ASSERT_EQ(items.size(), 6u);
  D->SetPresence(ptAvailable, 2, 1, u"接听电话中");
  EXPECT_TRUE(items[2]->Checked());
  EXPECT_FALSE(items[0]->Checked());
  // Another text unchecks it; the status menu's invisible entry is off while
  // invisible.
  D->SetPresence(ptAvailable, 4, 1, u"");
  EXPECT_FALSE(items[2]->Checked());
  D->pmTrayMenu->OnPopup(D->pmTrayMenu);
  EXPECT_FALSE(D->miStatusHide->Enabled());
  D->SetPresence(ptAvailable, 0, 1, u"");
  D->pmTrayMenu->OnPopup(D->pmTrayMenu);
  EXPECT_TRUE(D->miStatusHide->Enabled());
}

struct TAwayCase {
  const char* Name;
  int Away, Xa;
  // Show codes after each step: idle since the away time, long after the
  // extended-away time, then input.
  uint8_t AtAway, Later;
};

TEST_F(DataModulePeers, AutomaticAwayOnTheClock) {
  const TAwayCase cases[] = {
      {"away 5, extended away 10", 5, 10, 2, 3},
      {"away 5, extended away 5: never extended", 5, 5, 2, 2},
      {"away 5, no extended away", 5, 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVirtualClockScope clock;
    SetAway(c.Away, c.Xa);
    D->SetPresence(ptAvailable, 0, 1, u"");
    fotwin::InputMouseMove(10, 10);
    // Idle below the away time: nothing.
    AdvanceClock(static_cast<DWORD>(c.Away) * 60000 - 1000);
    D->CheckAutoAway();
    EXPECT_EQ(JabberSession->OwnShow(), 0);
    EXPECT_FALSE(D->IsAutoAway());
    // The away time reached: away with the chosen reply in one presence
    // (going away serves the away timer's due tick, which checks again), the
    // check every second.
    int presences = 0;
    JabberDebug().SetOutput([&](const WideString& L) { presences += L.rfind(u"Send: <presence", 0) == 0; });
    AdvanceClock(1000);
    D->CheckAutoAway();
    JabberDebug().SetOutput(nullptr);
    EXPECT_EQ(presences, 1);
    EXPECT_EQ(JabberSession->OwnShow(), c.AtAway);
    EXPECT_TRUE(D->IsAutoAway());
    EXPECT_EQ(JabberSession->StatusText(), u"正在会议中");
    EXPECT_EQ(SysLogin->AutoAwayInterval, 1000u);
    EXPECT_TRUE(D->AwayItems()[1]->Checked());
    // Long after: extended away only when its time is later than away's.
    for (int minute = 0; minute < 40; ++minute) {
      AdvanceClock(60000);
      D->CheckAutoAway();
    }
    EXPECT_EQ(JabberSession->OwnShow(), c.Later);
    EXPECT_EQ(D->IsAutoXA(), c.Later == 3);
    // Input wakes it: online again, the check every three seconds.
    fotwin::InputMouseMove(20, 20);
    AdvanceClock(1000);
    D->CheckAutoAway();
    EXPECT_EQ(JabberSession->OwnShow(), 0);
    EXPECT_FALSE(D->IsAutoAway());
    EXPECT_FALSE(D->IsAutoXA());
    EXPECT_EQ(SysLogin->AutoAwayInterval, 3000u);
    EXPECT_FALSE(D->AwayItems()[1]->Checked());
  }
}

TEST_F(DataModulePeers, AManualAwayIsNeitherReplacedNorWoken) {
  TVirtualClockScope clock;
  SetAway(5, 10);
  D->SetPresence(ptAvailable, 2, 1, u"我去吃饭了，一会儿再回来");
  fotwin::InputMouseMove(10, 10);
  AdvanceClock(6 * 60000);
  D->CheckAutoAway();
  EXPECT_FALSE(D->IsAutoAway()) << "already away by the user's choice";
  EXPECT_EQ(JabberSession->StatusText(), u"我去吃饭了，一会儿再回来");
  fotwin::InputMouseMove(20, 20);
  AdvanceClock(1000);
  D->CheckAutoAway();
  EXPECT_EQ(JabberSession->OwnShow(), 2) << "input does not end a chosen away";
  // Without the setting nothing happens at all.
  D->SetPresence(ptAvailable, 0, 1, u"");
  SysCfg->WriteBool(u"away\\autoaway", false);
  AdvanceClock(60 * 60000);
  D->CheckAutoAway();
  EXPECT_EQ(JabberSession->OwnShow(), 0);
}

}  // namespace
