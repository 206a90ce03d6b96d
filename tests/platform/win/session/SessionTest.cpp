// Session services on the headless display: hot keys, the idle source and
// its place among user32's exports, the screen saver, the input desktop, the
// time format of the locale and the proxy of the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/User.h"
#include "platform/win/WinInet.h"
#include "platform/win/drivers/Driver.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/peers/Peers.h"
#include "tests/platform/win/TestWindows.h"

namespace {

using fotwin::Headless;

MSG TakeHotKey(HWND Wnd) {
  MSG m{};
  if (!PeekMessageW(&m, Wnd, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) m.message = 0;
  return m;
}

TEST(HotKey, PressReachesTheWindowThatHoldsIt) {
  HWND wnd = MakePlainWindow(u"FotHotKeyTest");
  const UINT mods = MOD_CONTROL | MOD_ALT;
  ASSERT_TRUE(RegisterHotKey(wnd, 100, mods, 'Z'));
  EXPECT_EQ(Headless()->GrabbedHotKeys, (std::vector<std::pair<UINT, UINT>>{{mods, 'Z'}}));
  EXPECT_TRUE(fotwin::InputHotKey(mods, 'Z'));
  MSG m = TakeHotKey(wnd);
  ASSERT_EQ(m.message, WM_HOTKEY);
  EXPECT_EQ(m.wParam, 100u);
  EXPECT_EQ(LOWORD(m.lParam), mods);
  EXPECT_EQ(HIWORD(m.lParam), 'Z');
  // Other combinations are not ours.
  EXPECT_FALSE(fotwin::InputHotKey(MOD_CONTROL, 'Z'));
  EXPECT_EQ(TakeHotKey(wnd).message, 0u);

  ASSERT_TRUE(UnregisterHotKey(wnd, 100));
  EXPECT_TRUE(Headless()->GrabbedHotKeys.empty());
  EXPECT_FALSE(fotwin::InputHotKey(mods, 'Z'));
  SetLastError(0);
  EXPECT_FALSE(UnregisterHotKey(wnd, 100));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
  DestroyWindow(wnd);
}

TEST(HotKey, TakenCombinationsAreRefusedWithTheSystemError) {
  HWND wnd = MakePlainWindow(u"FotHotKeyTest");
  const UINT mods = MOD_CONTROL | MOD_ALT;
  ASSERT_TRUE(RegisterHotKey(wnd, 1, mods, 'Q'));
  struct Case {
    const char* What;
    int Id;
    UINT Mods, Key;
  } cases[] = {
      {"the same id again", 1, MOD_SHIFT, 'Q'},
      {"the same keys under another id", 2, mods, 'Q'},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(wnd, c.Id, c.Mods, c.Key)) << c.What;
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED) << c.What;
  }
  // Another program holds Ctrl+Shift+X.
  Headless()->HotKeysOfOthers = {{MOD_CONTROL | MOD_SHIFT, 'X'}};
  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(wnd, 3, MOD_CONTROL | MOD_SHIFT, 'X'));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  EXPECT_EQ(SysErrorMessage(GetLastError()), u"Hot key is already registered");
  Headless()->HotKeysOfOthers.clear();
  EXPECT_TRUE(RegisterHotKey(wnd, 3, MOD_CONTROL | MOD_SHIFT, 'X'));
  // A window that goes gives its keys back.
  DestroyWindow(wnd);
  EXPECT_TRUE(Headless()->GrabbedHotKeys.empty());
  EXPECT_FALSE(fotwin::InputHotKey(mods, 'Q'));
}

TEST(IdleSource, LastInputIsTheTimeOfTheLastInjectedInput) {
  TVirtualClockScope clock(false);
  fotwin::InputMouseMove(5, 5);
  const DWORD at = GetTickCount();
  AdvanceClock(65000);
  LASTINPUTINFO info;
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, at);
  fotwin::InputKey(VK_SHIFT, true);
  fotwin::InputKey(VK_SHIFT, false);
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, at + 65000);
  info.cbSize = 4;
  EXPECT_FALSE(GetLastInputInfo(&info));
}

TEST(IdleSource, User32ExportsGetLastInputInfoOnlyWhereTheDisplayHasIt) {
  HMODULE user32 = GetModuleHandleW(u"user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(LoadLibraryW(u"USER32"), user32);
  EXPECT_EQ(GetProcAddress(user32, "GetLastInputInfo"), reinterpret_cast<void*>(&GetLastInputInfo));
  EXPECT_EQ(GetProcAddress(user32, "NoSuchCall"), nullptr);
  Headless()->IdleSource = false;
  EXPECT_EQ(GetProcAddress(user32, "GetLastInputInfo"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  LASTINPUTINFO info;
  SetLastError(0);
  EXPECT_FALSE(GetLastInputInfo(&info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  Headless()->IdleSource = true;
  // The system's library is never unloaded.
  EXPECT_TRUE(FreeLibrary(user32));
  EXPECT_EQ(GetModuleHandleW(u"user32"), user32);
}

TEST(ScreenSaver, HeadlessReportsWhatWasSet) {
  BOOL on = TRUE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &on, 0));
  EXPECT_FALSE(on);
  SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, 1, nullptr, 0);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &on, 0));
  EXPECT_TRUE(on);
  SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, 0, nullptr, 0);
}

WideString ObjectName(HANDLE Object) {
  WideChar name[64] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(Object, UOI_NAME, name, sizeof name, &needed)) return u"(failed)";
  return name;
}

TEST(Desktops, InputDesktopAndStationAsTheIdleCheckReadsThem) {
  // No login manager here: the session counts as open.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fotarin-test-bus", 1);
  HDESK desk = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(ObjectName(desk), u"Default");
  DWORD needed = 0;
  WideChar tiny[2];
  SetLastError(0);
  EXPECT_FALSE(GetUserObjectInformationW(desk, UOI_NAME, tiny, sizeof tiny, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(u"Default"));
  EXPECT_TRUE(CloseDesktop(desk));
  EXPECT_FALSE(CloseDesktop(desk));

  HWINSTA station = OpenWindowStationW(u"WinSta0", FALSE, WINSTA_ENUMDESKTOPS | WINSTA_ENUMERATE);
  ASSERT_NE(station, nullptr);
  needed = 0;
  GetUserObjectInformationW(station, UOI_USER_SID, nullptr, 0, &needed);
  EXPECT_GT(needed, 0u) << "a user is logged on";
  EXPECT_TRUE(CloseWindowStation(station));
  EXPECT_EQ(OpenWindowStationW(u"Service-0x0-3e7$", FALSE, 0), nullptr);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(TimeFormat, StrftimeFormatsBecomeTimePictures) {
  struct Case {
    const char* Format;
    const char16_t* Picture;
  } cases[] = {
      {"%H:%M:%S", u"HH:mm:ss"},
      {"%T", u"HH:mm:ss"},
      {"%r", u"hh:mm:ss tt"},
      {"%I:%M:%S %p", u"hh:mm:ss tt"},
      {"%l:%M %P", u"h:mm tt"},
      {"%k.%M", u"H.mm"},
      {"%H时%M分%S秒", u"HH时mm分ss秒"},
      {"%H.%M.%S Uhr", u"HH.mm.ss 'Uhr'"},
      {"%H:%M:%S %Z", u"HH:mm:ss"},
      {"%-H:%M", u"HH:mm"},
      {"%R", u"HH:mm"},
      {"", u"HH:mm:ss"},
  };
  for (auto& c : cases) EXPECT_EQ(fotwin::TimePictureOfStrftime(c.Format), c.Picture) << c.Format;
}

// Locales made from the system's sources into a folder of the test (the
// machine may have none compiled).
class LocaleTimeFormat : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new fotpeers::TempDir;
    for (auto [input, name] : {std::pair<const char*, const char*>{"en_US", "en_US.UTF-8"}, {"zh_CN", "zh_CN.UTF-8"}})
      Made[name] = fotpeers::Run({"localedef", "-i", input, "-f", "UTF-8", Dir->File(name)}) <= 1 &&
                   std::filesystem::exists(Dir->File(name));
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void TearDown() override {
    for (const char* v : {"LOCPATH", "LC_ALL", "LC_TIME", "LANG"}) ::unsetenv(v);
  }
  static WideString Picture() {
    WideChar b[80] = {};
    int n = GetLocaleInfoW(GetThreadLocale(), LOCALE_STIMEFORMAT, b, 80);
    return n > 0 ? WideString(b) : u"(failed)";
  }
  static inline fotpeers::TempDir* Dir = nullptr;
  static inline std::map<std::string, bool> Made;
};

TEST_F(LocaleTimeFormat, FollowsLcTimeOfTheEnvironment) {
  ASSERT_TRUE(Made["en_US.UTF-8"] && Made["zh_CN.UTF-8"]) << "localedef could not make the test locales";
  ::setenv("LOCPATH", Dir->Path().c_str(), 1);
  struct Case {
    const char *LcAll, *LcTime, *Lang;
    const char16_t* Picture;
  } cases[] = {
      {nullptr, nullptr, nullptr, u"HH:mm:ss"},
      {nullptr, nullptr, "C", u"HH:mm:ss"},
      {nullptr, nullptr, "en_US.UTF-8", u"hh:mm:ss tt"},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", u"HH时mm分ss秒"},
      {"en_US.UTF-8", "zh_CN.UTF-8", nullptr, u"hh:mm:ss tt"},
      {nullptr, "xx_NOWHERE.UTF-8", nullptr, u"HH:mm:ss"},
  };
  for (auto& c : cases) {
    for (auto [v, value] : {std::pair{"LC_ALL", c.LcAll}, {"LC_TIME", c.LcTime}, {"LANG", c.Lang}})
      value ? ::setenv(v, value, 1) : ::unsetenv(v);
    EXPECT_EQ(Picture(), c.Picture) << (c.LcAll ? c.LcAll : "-") << " " << (c.LcTime ? c.LcTime : "-") << " "
                                    << (c.Lang ? c.Lang : "-");
  }
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  WideChar sep[4] = {};
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, sep, 4), 2);
  EXPECT_EQ(WideString(sep), u":");
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, nullptr, 0), 12) << "length with the zero";
  WideChar small[4];
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, small, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(EnvironmentProxy, VariablesBecomeANamedProxyList) {
  struct Case {
    std::map<std::string, std::string> Env;
    const char16_t* Proxy;
    const char16_t* Bypass;
  } cases[] = {
      {{}, u"", u""},
      {{{"https_proxy", "http://user:secret@proxy.lan:3128/"}}, u"https=proxy.lan:3128", u""},
      {{{"HTTPS_PROXY", "proxy.lan:3128"}, {"http_proxy", "http://web:8080"}}, u"http=web:8080 https=proxy.lan:3128",
       u""},
      {{{"all_proxy", "socks5://127.0.0.1:1080"}}, u"socks=127.0.0.1:1080", u""},
      {{{"all_proxy", "socks5h://10.0.0.1"}}, u"socks=10.0.0.1:1080", u""},
      {{{"ALL_PROXY", "http://p:8000"}}, u"http=p:8000 https=p:8000", u""},
      {{{"all_proxy", "http://p:8000"}, {"https_proxy", "http://s:3128"}}, u"http=p:8000 https=s:3128", u""},
      {{{"https_proxy", "http://h"}}, u"https=h:80", u""},
      {{{"https_proxy", "http://[::1]:3128"}}, u"https=[::1]:3128", u""},
      {{{"https_proxy", "://"}, {"http_proxy", "http://h:x1"}}, u"", u""},
      {{{"https_proxy", "http://h:1"}, {"no_proxy", "localhost,127.0.0.1"}}, u"https=h:1", u"localhost;127.0.0.1"},
  };
  for (auto& c : cases) {
    auto got = fotwin::ProxyOfEnvironment([&](const char* Name) -> const char* {
      auto it = c.Env.find(Name);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    });
    std::string what;
    for (auto& [k, v] : c.Env) what += k + "=" + v + " ";
    EXPECT_EQ(got.Proxy, c.Proxy) << what;
    EXPECT_EQ(got.Bypass, c.Bypass) << what;
  }
}

TEST(EnvironmentProxy, InternetQueryOptionReportsItInOneBuffer) {
  ::setenv("https_proxy", "http://user:secret@proxy.lan:3128", 1);
  ::setenv("all_proxy", "socks5://127.0.0.1:1080", 1);
  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, sizeof(INTERNET_PROXY_INFO));
  alignas(INTERNET_PROXY_INFO) uint8_t buffer[4096];
  DWORD len = sizeof buffer;
  ASSERT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer, &len));
  EXPECT_EQ(len, size);
  auto* info = reinterpret_cast<INTERNET_PROXY_INFO*>(buffer);
  EXPECT_EQ(info->dwAccessType, INTERNET_OPEN_TYPE_PROXY);
  ASSERT_NE(info->lpszProxy, nullptr);
  WideString list = info->lpszProxy;
  EXPECT_EQ(list, u"https=proxy.lan:3128 socks=127.0.0.1:1080");
  EXPECT_EQ(list.find(u"secret"), WideString::npos);
  EXPECT_EQ(info->lpszProxyBypass, nullptr);
  EXPECT_GE(reinterpret_cast<const uint8_t*>(info->lpszProxy), buffer + sizeof(INTERNET_PROXY_INFO));

  ::unsetenv("https_proxy");
  ::unsetenv("all_proxy");
  len = sizeof buffer;
  ASSERT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer, &len));
  EXPECT_EQ(info->dwAccessType, INTERNET_OPEN_TYPE_DIRECT);
  EXPECT_EQ(info->lpszProxy, nullptr);
  SetLastError(0);
  EXPECT_FALSE(InternetQueryOptionW(nullptr, 39, buffer, &len));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
}

}  // namespace
