// The login manager's settings, session values, proxy and logs, without a
// server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Pub/IniFunc.h"
#include "Pub/RC4Crypt.h"
#include "Pub/WideFileFunc.h"
#include "im/AES.h"
#include "platform/rtl/WinCrypt.h"
#include "platform/win/Registry.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "tests/app/login/InstallId.h"
#include "tests/peers/Peers.h"

namespace {

// Settings reach a manager through the global AppConfig, so Use must run before the TSysLogin that
// is meant to see them is built. File is initialised from Dir, which therefore has to stay
// declared above it.
class SysLoginTest : public ::testing::Test {
protected:
  // Replaces the whole file and points AppConfig at it again, so a second call in one test starts
  // from the new text alone and not from a mixture of both.
  void Use(const std::string& Ini) {
    fotpeers::WriteFile(File, Ini);
    AppConfig.Init(FromSysPath(File), u"Settings");
  }
  // Environment variables belong to the process: a proxy left set here would show up in the
  // GetProxyInfo of a later test. gtest also runs this after a failed ASSERT, which a cleanup at
  // the end of a test body would miss.
  void TearDown() override {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    FreeHttpThreadPool();
  }
  fotpeers::TempDir Dir;
  std::string File = Dir.File("Fotarin.ini");
};

}  // namespace

TEST_F(SysLoginTest, SettingsAreReadAndTheAutomaticWayWritten) {
  // No ProxyType is given, so Socks5Proxy=1 alone has to produce kind 2. The upload ways are
  // stored as numbers: 2 reads back as uwHttp and 1 as uwFtp.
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
  // With the switch cleared, the refusals that follow can only come from the missing host.
  l.NoServerLog = false;
  EXPECT_FALSE(l.SendServerLog(8, 102, ltError, u"x", "", "", 3));
  EXPECT_FALSE(l.LogConnectionError(8, 102, ltError, u"x", nullptr, 3));
  // The setter writes to the settings at once, without SaveSettings. The default of 0 passed to
  // the read makes a missing key fail the comparison with 2.
  l.SetAutoUploadWay(uwHttp);
  EXPECT_EQ(AppConfig.ReadIntegerIn(u"Server", u"AutoUploadWay", 0), 2);
  int checks = 0;
  // Three calls give one check: changing from HTTP to automatic starts it, repeating automatic
  // does not, and neither does changing to FTP.
  l.OnStartServerCheck = [&] { ++checks; };
  l.SetUploadWay(uwAutomatic);
  l.SetUploadWay(uwAutomatic);
  l.SetUploadWay(uwFtp);
  EXPECT_EQ(checks, 1);
  // ProxyType overrides the SOCKS switch
  Use("[Server]\nSocks5Proxy=1\nProxyType=1\n");
  // A new manager is needed to read the new text. ProxyType=1 now gives kind 1, where the same
  // Socks5Proxy=1 gave 2 above.
  TSysLogin m;
  EXPECT_EQ(m.ProxyInfo.Kind, 1);
}

TEST_F(SysLoginTest, TheLoginReplyFillsTheSession) {
  // An empty file leaves the reply as the source of the values checked below.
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
  // An ASSERT, because a shorter list would make the indexing below read past its end. The
  // parameters are checked by position, so their order counts as well as their values.
  ASSERT_EQ(p.size(), 13u);
  EXPECT_EQ(p[4], u"62CC2D8B4BF2D8728120D052163A77DF");  // md5sum of "demo123"
  EXPECT_EQ(p[8], u"full");
}

TEST_F(SysLoginTest, TheDesktopProxyComesFromTheEnvironment) {
  // The stored proxy is complete and of kind 1, so the kind 0 expected next shows that UseIEProxy
  // sets it aside instead of falling back to it.
  Use("[Server]\nUseIEProxy=1\nProxyType=1\nProxyHost=stored\nProxyPort=1\n");
  TSysLogin l;
  EXPECT_EQ(l.GetProxyInfo().Kind, 0);  // nothing set: direct
  setenv("all_proxy", "socks5://s.example:1080", 1);
  EXPECT_EQ(l.GetProxyInfo().Kind, 2);
  EXPECT_EQ(l.GetProxyInfo().Host, "s.example");
  EXPECT_EQ(l.GetProxyInfo().Port, "1080");
  // all_proxy is still set, so this also shows that https_proxy wins over it. The user name before
  // the @ and the closing slash must not end up in the host or the port. One manager sees each
  // change because GetProxyInfo looks at the environment again on every call.
  setenv("https_proxy", "http://user@p.example:8080/", 1);
  EXPECT_EQ(l.GetProxyInfo().Kind, 1);
  EXPECT_EQ(l.GetProxyInfo().Host, "p.example");
  EXPECT_EQ(l.GetProxyInfo().Port, "8080");
  // Both variables are still set; with the switch off they no longer count and the stored host
  // comes back.
  l.UseIEProxy = false;
  EXPECT_EQ(l.GetProxyInfo().Host, "stored");
  std::unique_ptr<THTTPClient> c(l.CreateHttpClient());
  EXPECT_FALSE(c->AutoReferer());
}

namespace {

// The ini file, the user's registry and autostart folder, and the machine's
// registry, all in a folder of the test's own.
class SettingsTest : public SysLoginTest {
protected:
  // Runs before a test body builds its first manager, so that neither the registry nor the
  // autostart folder of the real user is touched.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    setenv("FOTARIN_MACHINE_ROOT", Dir.File("machine").c_str(), 1);
  }
  // The override hides the base version, which has to be called by hand or the proxy variables and
  // the HTTP thread pool would outlive the test.
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("FOTARIN_MACHINE_ROOT");
    SysLoginTest::TearDown();
  }
  // Reads the raw file and not AppConfig, so the tests see what really stands on disk, protected
  // or plain.
  std::string Ini() { return fotpeers::ReadFile(File); }
};

}  // namespace

TEST_F(SettingsTest, SavedPasswordsReadBackInEveryForm) {
  // This has to match the key the manager uses when the settings name none, since the type 1 and
  // type 2 cases decode without a PasswordKey line.
  const AnsiString key = "Fotarin@Snapora2009";
  ASSERT_EQ(key.size(), 19u);
  // The file says AutoLogin=1 in each case, so an expected false means that the manager itself
  // turned it off, as it does for an empty password or one it cannot decode.
  struct Case {
    const char* Name;
    std::string Login;  // the [Login] lines after UserName and AutoLogin
    std::string Server;
    const char16_t* Password;
    bool AutoLogin;
  };
  AnsiString rc4 = CryptRC4Text("pw-rc4", key, true, PROV_RSA_FULL, true);
  AnsiString aes = AESEncryptString("pw-aes", key, true);
  AnsiString otherKey = AESEncryptString("pw-aes", "another-key-of-19ch", true);
  const Case cases[] = {
      {"plain without a type", "Password=pw-plain\n", "", u"pw-plain", true},
      {"type 0", "Password=pw-plain\nPwdCryptType=0\n", "", u"pw-plain", true},
      {"type 1 (RC4)", "Password=" + rc4 + "\nPwdCryptType=1\n", "", u"pw-rc4", true},
      {"type 2 (AES)", "Password=" + aes + "\nPwdCryptType=2\n", "", u"pw-aes", true},
      {"the key from the settings", "Password=" + otherKey + "\nPwdCryptType=2\n", "PasswordKey=another-key-of-19ch\n",
       u"pw-aes", true},
      {"not hex for AES", "Password=zz\nPwdCryptType=2\n", "", u"", false},
      {"empty password", "Password=\n", "", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Use("[Login]\nUserName=bob\nAutoLogin=1\n" + c.Login + "[Server]\n" + c.Server);
    TSysLogin l;
    EXPECT_EQ(l.Password, c.Password);
    EXPECT_EQ(l.AutoLogin, c.AutoLogin);
  }
  // a wrong key gives garbage, never the password (the login then fails)
  Use("[Login]\nUserName=bob\nAutoLogin=1\nPassword=" + otherKey + "\nPwdCryptType=2\n");
  {
    // Only inequality is checked, because what a wrong key yields has no fixed value.
    TSysLogin wrong;
    EXPECT_NE(wrong.Password, u"pw-aes");
  }
  // without AutoLogin the password is not kept in memory
  Use("[Login]\nUserName=bob\nAutoLogin=0\nPassword=pw-plain\n");
  TSysLogin l;
  EXPECT_EQ(l.Password, u"");
}

TEST_F(SettingsTest, SavingWritesThePasswordProtectedAndForgetsItWhenNotRemembered) {
  Use("[Login]\nUserName=bob\n");
  TSysLogin l;
  // The file still names bob, so finding carol afterwards proves that the save wrote the name.
  l.UserId = "carol";
  l.AutoLogin = true;
  // The characters outside ASCII make the round trip cover the text encoding as well as the
  // encryption; the search for the plain text uses the ASCII part only.
  l.SetPassword(u"s3cret-密码");
  l.SaveSettings();
  std::string ini = Ini();
  EXPECT_EQ(ini.find("s3cret"), std::string::npos) << ini;
  EXPECT_NE(ini.find("UserName=carol"), std::string::npos) << ini;
  {
    TSysLogin back;
    EXPECT_EQ(back.Password, u"s3cret-密码");
    EXPECT_TRUE(back.AutoLogin);
  }
  // unchecking "remember" takes the password and its type out of the file
  l.AutoLogin = false;
  l.SaveSettings();
  ini = Ini();
  EXPECT_EQ(ini.find("Password="), std::string::npos) << ini;
  EXPECT_EQ(ini.find("PwdCryptType"), std::string::npos) << ini;
  // a guest writes neither the user nor the password
  Use("[Login]\nUserName=bob\n");
  TSysLogin g;
  g.SetWorkMode(wmGuest);
  g.UserId = "guest77";
  // With AutoLogin on, a standard login would store its password. Its absence below is thus due to
  // the guest mode and not to an unchecked "remember".
  g.AutoLogin = true;
  g.SetPassword(u"gpw");
  g.SaveSettings();
  ini = Ini();
  EXPECT_NE(ini.find("UserName=bob"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Password"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("guest77"), std::string::npos) << ini;
  // leaving the guest mode clears its password
  g.SetWorkMode(wmStandard);
  EXPECT_EQ(g.Password, u"");
}

TEST_F(SettingsTest, TheProxyPasswordIsStoredProtectedAndOldPlainOnesStillRead) {
  Use("[Server]\nProxyType=2\nProxyHost=s\nProxyPort=1080\nProxyUser=u\nProxyPwd=plain-old\n");
  TSysLogin l;
  EXPECT_EQ(l.ProxyInfo.Password, "plain-old");
  // The password was not changed, yet saving must replace the old plain text with the protected
  // form, which the next manager then reads back to the same value.
  l.SaveSettings();
  std::string ini = Ini();
  EXPECT_EQ(ini.find("plain-old"), std::string::npos) << ini;
  TSysLogin back;
  EXPECT_EQ(back.ProxyInfo.Password, "plain-old");
  EXPECT_EQ(back.ProxyInfo.Kind, 2);
  // hex-looking plain passwords stay what they are
  for (const char* plain : {"DEADBEEF", "00000000000000000000000000000000000000000000"}) {
    SCOPED_TRACE(plain);
    // Looking like hex is not enough to be taken for protected text: whatever ProtectText did not
    // make has to come back unchanged.
    EXPECT_EQ(TSysLogin::UnprotectText(plain), plain);
  }
  EXPECT_EQ(TSysLogin::UnprotectText(TSysLogin::ProtectText("x")), "x");
}

TEST_F(SettingsTest, RelayHostIdsAreScrambledWithTheConfiguredByte) {
  // XOR with the same byte scrambles and restores. With no HostIdXor in the file the byte is 0x5A:
  // 7 is stored as 93 and 300 as 374, and the manager must show 7 and 300 again.
  Use("[Server]\nZNSHost1=" + std::to_string(7 ^ 0x5A) + "\nZNSHost2=" + std::to_string(300 ^ 0x5A) +
      "\nZNSHost=relay.test\nZNSPort=9000\n");
  TSysLogin l;
  EXPECT_EQ(l.RelayHostIds[0], 7);
  EXPECT_EQ(l.RelayHostIds[1], 300);
  EXPECT_EQ(l.RelayHost, "relay.test");
  EXPECT_EQ(l.RelayPort, "9000");
  // The ids in memory are already plain, so the byte may change between load and save. Saving uses
  // the new one: 7 is now stored as 22, and a new manager decodes with the same byte.
  AppConfig.WriteIntegerIn(u"Server", u"HostIdXor", 0x11);
  l.SaveSettings();
  EXPECT_EQ(AppConfig.ReadIntegerIn(u"Server", u"ZNSHost1", 0), 7 ^ 0x11);
  TSysLogin back;
  EXPECT_EQ(back.RelayHostIds[1], 300);
}

TEST_F(SettingsTest, RegistryValuesOfTheLoginAndTheInstaller) {
  Use("");
  TSysLogin l;
  EXPECT_EQ(l.ReadInstallId(), "");  // no key: nothing, and nothing made
  l.IncLoginTimes();
  l.IncLoginTimes();
  EXPECT_EQ(l.LoginTimes, 2);
  l.SaveGuestId("guest42");
  HKEY k = nullptr;
  // Goes through the registry calls and not the manager, which pins down the key and the value
  // name. An ASSERT, because the query needs a valid handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fotarin\\Login", 0, KEY_READ, &k), 0);
  char16_t buf[64] = {};
  // The size is in bytes, not characters, and the call overwrites it with the length of the value.
  // The zeroed buffer keeps the text terminated.
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExW(k, u"GuestId", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), 0);
  EXPECT_EQ(WideString(buf), u"guest42");
  RegCloseKey(k);
  ASSERT_TRUE(WriteInstallId(u"INST-1234"));
  EXPECT_EQ(l.ReadInstallId(), "INST-1234");
}

TEST_F(SettingsTest, StartingWithTheDesktopWritesAQuotedAutostartEntry) {
  Use("");
  TSysLogin l;
  l.SetWithWindowsStart(true);
  std::string file = WideToUtf8(TSysLogin::AutostartFile());
  EXPECT_EQ(file, Dir.File("config") + "/autostart/Fotarin.desktop");
  std::string entry = fotpeers::ReadFile(file);
  std::string program = WideToUtf8(WideModuleFileName());
  // The quotes keep a program path with spaces together as one argument. The line end in the
  // search text shows that nothing follows -StartPanel.
  EXPECT_NE(entry.find("Exec=\"" + program + "\" -StartPanel\n"), std::string::npos) << entry;
  EXPECT_TRUE(l.WithWindowsStart);
  l.SetWithWindowsStart(false);
  // Switching off has to delete the entry, not just empty it.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(HostUrl, HostsMayNameTheirScheme) {
  struct Case {
    const char *Host, *Want;
  } cases[] = {
      {"api.example:8080", "http://api.example:8080/my/index.php"},
      {"https://api.example/", "https://api.example/my/index.php"},
      {"HTTP://api.example", "HTTP://api.example/my/index.php"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostUrl(c.Host, "/my/index.php"), c.Want) << c.Host;
}
