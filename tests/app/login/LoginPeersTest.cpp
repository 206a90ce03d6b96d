// The login against real servers: the service stand-in for the web stage,
// prosody for the chat stage, tinyproxy and dante in between.
#include <gtest/gtest.h>

#include <cstdlib>

#include "JabberCore/JabberSession.h"
#include "Pub/DdeController.h"
#include "Pub/IniFunc.h"
#include "Pub/SSLInterface.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/ZNUtils.h"
#include "app/login/Login3.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Clock.h"
#include "platform/win/Registry.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/app/login/DialogKit.h"
#include "tests/app/login/InstallId.h"
#include "tests/app/login/LoginServers.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/peers/Require.h"
#include "tests/peers/ServiceStandin.h"
#include "tests/peers/xmpp/Prosody.h"

namespace {

struct TLoggedRequest {
  std::string Method, Url, Xml;
  bool Cookie;
};

// The tests share one global SysLogin: Make() replaces it, Attempt() runs it to an end, Results
// keeps what its callback reported, and Requests() shows what reached the service. Success is
// judged by these together, because a local state alone would not prove that the servers were
// asked.
class LoginPeers : public logintest::LoginServers {
protected:
  void SetUp() override {
    LoginServers::SetUp();
    // Settings() below uses Service, so nothing more may run once the base set-up has stopped the
    // test.
    if (Stopped()) return;
    EnsureApplication();
    Application->SetTerminated(false);
    Settings("");
  }
  // The login object goes first, while the host and the HTTP pool it was running with still exist;
  // the servers go last. gtest calls this even after SetUp() returned early, and deleting a null
  // SysLogin is harmless.
  void TearDown() override {
    Free();
    ShellHost = nullptr;
    FreeHttpThreadPool();
    LoginServers::TearDown();
  }
  // Rewrites the whole file, so settings from an earlier call do not linger. Server is appended
  // while the [Server] section is still open: pass complete "Key=value\n" lines, or an empty
  // string for a login without a proxy.
  void Settings(const std::string& Server) {
    fotpeers::WriteFile(File, "[Server]\nApiHost=" + Service->HostPort() + "\nAdminHost=" + Service->HostPort() + "\n" +
                                  Server);
    AppConfig.Init(FromSysPath(File), u"Settings");
  }
  // The callback captures this fixture, so the object must not outlive it; Free() in TearDown()
  // sees to that. Results is left alone here and is emptied by Attempt().
  TSysLogin* Make(const AnsiString& User, const WideString& Password) {
    Free();
    ShellHost = &Host;
    SysLogin = new TSysLogin();
    SysLogin->SetUserId(User);
    SysLogin->SetPassword(Password);
    // the chat's step 1 (authenticated, not bound yet) comes and goes
    SysLogin->OnLoginResult = [this](int Stage, int Code) {
      if (Stage != 1 || Code != 1) Results.emplace_back(Stage, Code);
    };
    return SysLogin;
  }
  void Free() {
    delete SysLogin;
    SysLogin = nullptr;
    // A termination flag raised during one login must not carry over into the next one of the same
    // test.
    Application->SetTerminated(false);
  }
  // One login attempt to its end.
  int Attempt() {
    // The 0 that the tests expect from WaitLogin() comes back for refused logins as well as for
    // good ones, so the outcome has to be read from Results and IsLoggedIn().
    Results.clear();
    SysLogin->StartLogin();
    return SysLogin->WaitLogin();
  }
  // Entry is a plain substring of the URL. The log covers the whole test, not the last attempt:
  // after a login, a logout and another login, "method=login_action" gives two entries. An
  // unparsable log and a log without a match both give an empty list.
  std::vector<TLoggedRequest> Requests(const std::string& Entry) {
    std::vector<TLoggedRequest> out;
    auto doc = ParseXMLString(Service->Requests());
    if (!doc) return out;
    for (TXMLTag* r : *doc->ChildTags()) {
      std::string url = WideToUtf8(r->GetAttribute(u"url"));
      if (url.find(Entry) == std::string::npos) continue;
      out.push_back({WideToUtf8(r->GetAttribute(u"method")), url, WideToUtf8(r->GetBasicText(u"xml")),
                     r->GetAttribute(u"cookie") == u"1"});
    }
    return out;
  }

  std::string File = Dir.File("Fotarin.ini");
  TRecordingHost Host;
  // Pairs of stage and code, in order of arrival. Stage 0 is the web, stage 1 the chat; {0, 0}
  // followed by {1, 2} is a complete login.
  std::vector<std::pair<int, int>> Results;
};

}  // namespace

TEST_F(LoginPeers, WebStageAnswersEndTheAttempt) {
  struct Case {
    const char* User;
    int LoginError;  // the account's answer; -1: no such account
    const char16_t* Password;
    // The code expected from the web stage. "pw3" is a healthy account (answer 0) tried with a
    // wrong password, which gives 3; "nobody" is not added to the service at all, which gives 8.
    int Code;
  } cases[] = {
      {"err1", 1, u"pw", 1}, {"err2", 2, u"pw", 2}, {"err4", 4, u"pw", 4}, {"err5", 5, u"pw", 5},
      {"err6", 6, u"pw", 6}, {"err7", 7, u"pw", 7}, {"pw3", 0, u"wrong", 3}, {"nobody", -1, u"pw", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.User);
    if (c.LoginError >= 0) ASSERT_TRUE(Service->AddUser(c.User, "pw", c.LoginError));
    Make(c.User, c.Password);
    EXPECT_EQ(Attempt(), 0);
    ASSERT_FALSE(Results.empty());
    EXPECT_EQ(Results.front(), std::make_pair(0, c.Code));
    EXPECT_EQ(SysLogin->LoginState, lsIdle);
    EXPECT_EQ(SysLogin->StageFlags, 0);
    // The global session may not exist yet or may be left unconnected; both mean that the chat
    // stage did not get through.
    EXPECT_EQ(JabberSession == nullptr || !JabberSession->IsConnected(), true);
  }
  // a failing service is code 6, logged to the service's log without the password
  ASSERT_TRUE(Service->AddUser("err500", "pw"));
  // The account and its password are right, so the injected fault is what makes this attempt fail.
  ASSERT_TRUE(Service->Fault("user.user.login_action", "500"));
  Make("err500", u"pw");
  EXPECT_EQ(Attempt(), 0);
  EXPECT_EQ(Results.front(), std::make_pair(0, 6));
  // The log entry may arrive after the attempt has ended, hence the pumping for up to five
  // seconds.
  EXPECT_TRUE(PumpJabberMessages([&] { return !Requests("server_logs").empty(); }, 5000));
  auto logs = Requests("server_logs.php");
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs[0].Url.find("server_type=8&module_type=101&submod_type=3"), std::string::npos) << logs[0].Url;
}

TEST_F(LoginPeers, TheWholeRoadThenLogoutAndAFreshLogin) {
  // The last argument also puts the account on the chat server; without it the chat stage fails,
  // as in AChatRetrySendsNoSecondWebLogin.
  ASSERT_TRUE(Service->AddUser("road", "road-pw", 0, true));
  Make("road", u"road-pw");
  EXPECT_EQ(Attempt(), 0) << ::testing::PrintToString(Results);
  EXPECT_EQ(Results, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
  EXPECT_TRUE(SysLogin->IsLoggedIn());
  EXPECT_EQ(SysLogin->StageFlags, sfWeb | sfChat);
  EXPECT_EQ(SysLogin->JabberId, "road@localhost");
  EXPECT_EQ(SysLogin->ChatHost, "localhost");
  EXPECT_EQ(SysLogin->ChatPort, std::to_string(Chat->Port()));
  ASSERT_NE(JabberSession, nullptr);
  EXPECT_TRUE(JabberSession->IsConnected());
  ASSERT_NE(DdeServer, nullptr);
  EXPECT_EQ(DdeServer->TopicName(), "FTLroad");
  auto logins = Requests("method=login_action");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Method, "POST");
  EXPECT_NE(logins[0].Xml.find("<mode>full</mode>"), std::string::npos) << logins[0].Xml;
  // logout: a HEAD with the session's cookie; the next login starts without it
  SysLogin->Logout(false);
  EXPECT_FALSE(SysLogin->IsLoggedIn());
  EXPECT_FALSE(JabberSession->IsConnected());
  auto logouts = Requests("method=logout_client");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].Method, "HEAD");
  EXPECT_TRUE(logouts[0].Cookie);
  // The same object logs in again without Make(), so it must have kept its user and password
  // through Logout().
  EXPECT_EQ(Attempt(), 0);
  EXPECT_TRUE(SysLogin->IsLoggedIn());
  logins = Requests("method=login_action");
  ASSERT_EQ(logins.size(), 2u);
  // Index 1 is the second login, since the log still holds the first.
  EXPECT_FALSE(logins[1].Cookie);
}

TEST_F(LoginPeers, StickwiseStopsAfterTheWebStage) {
  // The account exists on the chat server too, so a missing chat connection comes from the work
  // mode and not from a missing account.
  ASSERT_TRUE(Service->AddUser("stick", "stick-pw", 0, true));
  Make("stick", u"stick-pw");
  SysLogin->SetWorkMode(wmStickwise);
  EXPECT_EQ(Attempt(), 0);
  EXPECT_EQ(Results, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_TRUE(SysLogin->IsLoggedIn());
  EXPECT_EQ(SysLogin->StageFlags, sfWeb);
  EXPECT_TRUE(JabberSession == nullptr || !JabberSession->IsConnected());
  EXPECT_FALSE(SysLogin->RelayStarting);
  auto logins = Requests("method=login_action");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].Xml.find("<mode>pastepix</mode>"), std::string::npos);
}

TEST_F(LoginPeers, AChatRetrySendsNoSecondWebLogin) {
  ASSERT_TRUE(Service->AddUser("late", "late-pw"));  // not on the chat server yet
  Make("late", u"late-pw");
  EXPECT_EQ(Attempt(), 0);
  ASSERT_EQ(Results.size(), 2u);
  EXPECT_EQ(Results[0], std::make_pair(0, 0));
  EXPECT_EQ(Results[1].first, 1);
  // Which failure code the chat gives is left open; what counts is that it is not 2, the code for
  // success.
  EXPECT_NE(Results[1].second, 2);
  EXPECT_FALSE(SysLogin->IsLoggedIn());
  ASSERT_TRUE(Chat->Register("late", "late-pw"));
  // the failed chat stage cleared the flags: the retry starts with the web
  // stage again, so it is the flag's own test that matters
  SysLogin->StageFlags = sfWeb;
  // With sfWeb already set, StartLogin() goes straight to the chat, so Results has no stage 0
  // entry and the request count below stays at one.
  EXPECT_EQ(Attempt(), 0);
  EXPECT_EQ(Results, (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_TRUE(SysLogin->IsLoggedIn());
  EXPECT_EQ(Requests("method=login_action").size(), 1u);
}

TEST_F(LoginPeers, GuestsLogInWithTheirInstallIdAndKeepTheirAccount) {
  ASSERT_TRUE(WriteInstallId(u"install-77"));
  Make("", u"");
  SysLogin->SetWorkMode(wmGuest);
  EXPECT_EQ(Attempt(), 0) << ::testing::PrintToString(Results);
  EXPECT_EQ(Results, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
  // Copied now, because the next Make() deletes the object that holds it.
  AnsiString guest = SysLogin->UserId;
  EXPECT_EQ(guest.rfind("guest", 0), 0u) << guest;
  EXPECT_FALSE(SysLogin->Password.empty());  // the reply's original_passwd
  auto logins = Requests("method=login_action");
  ASSERT_EQ(logins.size(), 1u);
  // A guest has no credentials yet, so neither element may be sent; the install id in register_id
  // identifies the caller instead.
  EXPECT_EQ(logins[0].Xml.find("userid"), std::string::npos) << logins[0].Xml;
  EXPECT_EQ(logins[0].Xml.find("userpass"), std::string::npos) << logins[0].Xml;
  EXPECT_NE(logins[0].Xml.find("<register_id>" + ScrambleText("-1|install-77") + "</register_id>"), std::string::npos)
      << logins[0].Xml;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fotarin\\Login", 0, KEY_READ, &k), 0);
  // Zeroed so that the text ends properly even if the stored value has no terminator. The size
  // passed to the query is in bytes, not characters.
  char16_t buf[64] = {};
  DWORD type = 0, size = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(k, u"GuestId", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), 0);
  RegCloseKey(k);
  EXPECT_EQ(WideToAnsi(buf), guest);
  // the same installation is the same guest
  Make("", u"");
  SysLogin->SetWorkMode(wmGuest);
  EXPECT_EQ(Attempt(), 0);
  // The new object was given an empty user id, so equality means the account was found again.
  EXPECT_EQ(SysLogin->UserId, guest);
  EXPECT_TRUE(SysLogin->IsLoggedIn());
}

namespace {

// The parameter is the ProxyType written to the settings: 1 is HTTP CONNECT through tinyproxy, 2
// is SOCKS5 through dante.
class LoginThroughProxy : public LoginPeers, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(LoginThroughProxy, BothStagesGoThroughTheProxy) {
  int kind = GetParam();
  std::unique_ptr<fotpeers::Peer> proxy;
  if (kind == 1) {
    FOT_REQUIRE_PROGRAMS("tinyproxy");
    auto p = std::make_unique<fotpeers::Tinyproxy>();
    ASSERT_TRUE(p->Start()) << p->Log();
    proxy = std::move(p);
  } else {
    FOT_REQUIRE_PROGRAMS("danted");
    auto p = std::make_unique<fotpeers::Dante>();
    ASSERT_TRUE(p->Start()) << p->Log();
    proxy = std::move(p);
  }
  // The proxy must be running by now, because its port goes into the file.
  Settings("ProxyType=" + std::to_string(kind) + "\nProxyHost=127.0.0.1\nProxyPort=" + std::to_string(proxy->Port()) +
           "\n");
  std::string user = "proxied" + std::to_string(kind);
  ASSERT_TRUE(Service->AddUser(user, "pw", 0, true));
  Make(user, u"pw");
  EXPECT_EQ(Attempt(), 0) << ::testing::PrintToString(Results);
  EXPECT_EQ(Results, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
  EXPECT_EQ(JabberSession->ProxyKind, kind);
  // without the proxy neither stage gets through
  SysLogin->Logout(false);
  // The settings still name the proxy and the servers stay up, so a login that succeeded now would
  // have gone around it.
  proxy->Kill();
  Make(user, u"pw");
  EXPECT_EQ(Attempt(), 0);
  ASSERT_FALSE(Results.empty());
  EXPECT_EQ(Results[0].first, 0);
  EXPECT_NE(Results[0].second, 0);
  // Otherwise the web stage would fail first again and the chat stage would not be tried.
  SysLogin->StageFlags = sfWeb;  // the chat stage alone
  EXPECT_EQ(Attempt(), 0);
  ASSERT_FALSE(Results.empty());
  EXPECT_EQ(Results[0].first, 1);
  EXPECT_NE(Results[0].second, 2);
  EXPECT_FALSE(SysLogin->IsLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(Proxies, LoginThroughProxy, ::testing::Values(1, 2),
                         [](const auto& Info) { return Info.param == 1 ? "HttpConnect" : "Socks5"; });

// The default login dialog in front of the same servers: a wrong password
// shows the service's answer over the dialog, which is editable again with
// the focus in the password; every third wrong answer waits (scaled) before
// its box; the right password closes the dialog with OK once the chat is up.
TEST_F(LoginPeers, TheDialogAfterWrongPasswordsAndThenTheRightOne) {
  ASSERT_TRUE(Service->AddUser("77001", "right-pw", 0, true));
  Make("", u"");
  SysLogin->NoServerLog = true;
  SetTimeoutScale(0.05);
  logintest::TBoxAnswerer boxes;
  auto* f = new TfrmLogin3(Application);
  f->Show();
  PumpJabberMessages(nullptr, 50);
  // The login goes on while messages are pumped, so the dialog is still busy right after the
  // click. The wait has two ends: a refusal makes the dialog idle again, while success is
  // recognised by mrOk even if it still counts as busy.
  auto attempt = [&](const char16_t* Password) {
    f->cbUserName->SetText(u"77001");
    f->edPassword->SetText(Password);
    f->btnOk->Click();
    EXPECT_TRUE(f->Busy());
    return PumpJabberMessages([&] { return !f->Busy() || f->ModalResult() == mrOk; }, 20000);
  };
  std::vector<uint64_t> took;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Emptied each round, so that exactly one box per wrong password can be checked.
    boxes.Clear();
    uint64_t start = GetTickCount64();
    ASSERT_TRUE(attempt(u"wrong-pw"));
    took.push_back(GetTickCount64() - start);
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0], u"用户名或密码错误");
    EXPECT_EQ(boxes.Owners[0], f->Handle());
    EXPECT_TRUE(f->btnOk->Enabled());
    EXPECT_TRUE(f->edPassword->Focused());
    EXPECT_EQ(f->ModalResult(), mrNone);
  }
  SetTimeoutScale(1.0);
  // 10 s scaled by 0.05: the third waits half a second more than the others
  EXPECT_GE(took[2], 500u) << took[0] << " " << took[1] << " " << took[2];
  // Each time includes the service's reply, so the first round is compared with the third and not
  // with a fixed limit.
  EXPECT_LT(took[0], took[2]);
  boxes.Clear();
  ASSERT_TRUE(attempt(u"right-pw"));
  EXPECT_EQ(f->ModalResult(), mrOk);
  EXPECT_TRUE(boxes.Shown.empty());
  EXPECT_TRUE(SysLogin->IsLoggedIn());
  // Make() was given no user, so this id came from the dialog's user box.
  EXPECT_EQ(SysLogin->UserId, "77001");
  delete f;
  EXPECT_EQ(LoginForm, nullptr);
}
