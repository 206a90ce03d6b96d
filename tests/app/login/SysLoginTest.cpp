// The login manager's settings, session values, proxy and logs, without a
// server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Pub/IniFunc.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace {

class SysLoginTest : public ::testing::Test {
protected:
  void Use(const std::string& Ini) {
    fotpeers::WriteFile(File, Ini);
    AppConfig.Init(FromSysPath(File), u"Settings");
  }
  void TearDown() override {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    FreeHttpThreadPool();
  }
  fotpeers::TempDir Dir;
  std::string File = Dir.File("Fotarin.ini");
};

}  // namespace

TEST_F(SysLoginTest, SettingsAreReadAndTheAutomaticWayWritten) {
  Use("[Login]\nUserName=bob\n[Server]\nSocks5Proxy=1\nProxyHost=p.example\nProxyPort=1080\nProxyUser=u\n"
      "UploadWay=2\nAutoUploadWay=1\n[Settings]\nNoServerLog=1\n");
  TSysLogin l;
  EXPECT_EQ(l.UserId, "bob");
  EXPECT_EQ(l.AccountName, "bob");
  EXPECT_EQ(l.ProxyInfo.Kind, 2);
  EXPECT_EQ(l.ProxyInfo.Host, "p.example");
  EXPECT_EQ(l.ProxyInfo.User, "u");
  EXPECT_EQ(l.UploadWay, uwHttp);
  EXPECT_EQ(l.AutoUploadWay, uwFtp);
  EXPECT_TRUE(l.NoServerLog);
  // nothing goes out with NoServerLog, or without a host
  EXPECT_FALSE(l.SendServerLog(8, 102, ltError, u"x", "", "127.0.0.1", 3));
  l.NoServerLog = false;
  EXPECT_FALSE(l.SendServerLog(8, 102, ltError, u"x", "", "", 3));
  EXPECT_FALSE(l.LogConnectionError(8, 102, ltError, u"x", nullptr, 3));
  l.SetAutoUploadWay(uwHttp);
  EXPECT_EQ(AppConfig.ReadIntegerIn(u"Server", u"AutoUploadWay", 0), 2);
  int checks = 0;
  l.OnStartServerCheck = [&] { ++checks; };
  l.SetUploadWay(uwAutomatic);
  l.SetUploadWay(uwAutomatic);
  l.SetUploadWay(uwFtp);
  EXPECT_EQ(checks, 1);
  // ProxyType overrides the SOCKS switch
  Use("[Server]\nSocks5Proxy=1\nProxyType=1\n");
  TSysLogin m;
  EXPECT_EQ(m.ProxyInfo.Kind, 1);
}

TEST_F(SysLoginTest, TheLoginReplyFillsTheSession) {
  Use("");
  TSysLogin l;
  auto reply = std::make_unique<TXMLTag>(u"Fotarin");
  for (auto [k, v] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"lumid", u"u1"}, {u"jabber_id", u"u1@chat.example"}, {u"jabber_port", u"5222"}, {u"validate", u"v9"},
           {u"face_id", u"x"}, {u"nick", u"昵称"}, {u"level", u"3"}, {u"level_name", u"会员"},
           {u"user_type", u"Guest"}, {u"original_passwd", u"gp"}})
    reply->AddBasicTag(k, v);
  EXPECT_EQ(l.ApplyLoginReply(reply.get()), 0);  // no errorcode: success
  EXPECT_EQ(l.UserId, "u1");
  EXPECT_EQ(l.ChatHost, "chat.example");
  EXPECT_EQ(l.ChatPort, "5222");
  EXPECT_EQ(l.Validate, "v9");
  EXPECT_EQ(l.FaceId, 0);
  EXPECT_EQ(l.Level, 3);
  EXPECT_EQ(l.NickName, u"昵称");
  EXPECT_EQ(l.Password, u"gp");  // a guest gets its password from the reply
  EXPECT_EQ(l.LoginReply->GetBasicText(u"validate"), u"v9");
  // a set port stays; a refusal's code comes back
  l.ChatPort = "443";
  auto refused = std::make_unique<TXMLTag>(u"Fotarin");
  refused->AddBasicTag(u"errorcode", u"3");
  refused->AddBasicTag(u"jabber_port", u"5222");
  EXPECT_EQ(l.ApplyLoginReply(refused.get()), 3);
  EXPECT_EQ(l.ChatPort, "443");
  // the login body: the password as the upper-case MD5 of its UTF-8 bytes
  l.UserId = "demo";
  l.SetPassword(u"demo123");
  auto p = l.WebLoginParams("full");
  ASSERT_EQ(p.size(), 13u);
  EXPECT_EQ(p[4], u"62CC2D8B4BF2D8728120D052163A77DF");  // md5sum of "demo123"
  EXPECT_EQ(p[8], u"full");
}

TEST_F(SysLoginTest, TheDesktopProxyComesFromTheEnvironment) {
  Use("[Server]\nUseIEProxy=1\nProxyType=1\nProxyHost=stored\nProxyPort=1\n");
  TSysLogin l;
  EXPECT_EQ(l.GetProxyInfo().Kind, 0);  // nothing set: direct
  setenv("all_proxy", "socks5://s.example:1080", 1);
  EXPECT_EQ(l.GetProxyInfo().Kind, 2);
  EXPECT_EQ(l.GetProxyInfo().Host, "s.example");
  EXPECT_EQ(l.GetProxyInfo().Port, "1080");
  setenv("https_proxy", "http://user@p.example:8080/", 1);
  EXPECT_EQ(l.GetProxyInfo().Kind, 1);
  EXPECT_EQ(l.GetProxyInfo().Host, "p.example");
  EXPECT_EQ(l.GetProxyInfo().Port, "8080");
  l.UseIEProxy = false;
  EXPECT_EQ(l.GetProxyInfo().Host, "stored");
  std::unique_ptr<THTTPClient> c(l.CreateHttpClient());
  EXPECT_FALSE(c->AutoReferer());
}
