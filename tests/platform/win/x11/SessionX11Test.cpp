// Session services of the X11 driver on a private Xvfb: a hot key pressed
// by xdotool reaches WM_HOTKEY (also with Num Lock on), one held by another
// X client is refused; idle time and the screen saver come from
// MIT-SCREEN-SAVER, and a server without it has no idle source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <thread>

#include "platform/win/User.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"
#include "tests/platform/win/x11/X11Screen.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace fotwin;

namespace {

x11test::TX11Screen* gX = nullptr;

class X11Session : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gX = new x11test::TX11Screen;
    if (!fotpeers::MissingPrograms({"Xvfb", "xdotool", "xset"}).empty()) return;
    gX->Open({{640, 480}});
  }
  static void TearDownTestSuite() {
    delete gX;
    gX = nullptr;
  }
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool", "xset");
    ASSERT_NE(gX->Driver(), nullptr) << gX->Failure();
    ASSERT_STREQ(Driver()->Name(), "x11");
  }
  // Serves messages until Done or Ms of real time pass.
  static bool PumpUntil(const std::function<bool()>& Done, int Ms = 5000) { return x11test::ServeUntil(Done, Ms); }
  static int Tool(const std::vector<std::string>& Argv) { return fotpeers::RunOnDisplay(gX->Display(), Argv); }
};

struct THotKeyLog {
  std::vector<std::pair<WPARAM, LPARAM>> Presses;
};
THotKeyLog gHotKeys;

LRESULT HotKeyProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_HOTKEY) gHotKeys.Presses.push_back({WParam, LParam});
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

HWND HotKeyWindow() {
  WNDCLASSW c{};
  c.lpfnWndProc = &HotKeyProc;
  c.lpszClassName = u"FotX11HotKey";
  RegisterClassW(&c);
  return CreateWindowExW(0, u"FotX11HotKey", u"hot key", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                         nullptr, nullptr);
}

TEST_F(X11Session, HotKeyPressedByAnotherProgramReachesTheWindow) {
  HWND wnd = HotKeyWindow();
  gHotKeys = {};
  const UINT mods = MOD_CONTROL | MOD_ALT;
  ASSERT_TRUE(RegisterHotKey(wnd, 7, mods, 'Z')) << GetLastError();
  ASSERT_EQ(Tool({"xdotool", "key", "ctrl+alt+z"}), 0);
  ASSERT_TRUE(PumpUntil([] { return !gHotKeys.Presses.empty(); }));
  EXPECT_EQ(gHotKeys.Presses[0].first, 7u);
  EXPECT_EQ(gHotKeys.Presses[0].second, MAKELONG(mods, 'Z'));
  // Num Lock on does not change the combination.
  ASSERT_EQ(Tool({"xdotool", "key", "Num_Lock"}), 0);
  ASSERT_EQ(Tool({"xdotool", "key", "ctrl+alt+z"}), 0);
  EXPECT_TRUE(PumpUntil([] { return gHotKeys.Presses.size() == 2; }));
  ASSERT_EQ(Tool({"xdotool", "key", "Num_Lock"}), 0);
  // Ctrl+Z alone is not the hot key.
  ASSERT_EQ(Tool({"xdotool", "key", "ctrl+z"}), 0);
  EXPECT_FALSE(PumpUntil([] { return gHotKeys.Presses.size() > 2; }, 300));

  ASSERT_TRUE(UnregisterHotKey(wnd, 7));
  ASSERT_EQ(Tool({"xdotool", "key", "ctrl+alt+z"}), 0);
  EXPECT_FALSE(PumpUntil([] { return gHotKeys.Presses.size() > 2; }, 300));
  DestroyWindow(wnd);
}

int gOtherError = 0;

TEST_F(X11Session, HotKeyHeldByAnotherClientIsRefused) {
  Display* other = XOpenDisplay(gX->Display().c_str());
  ASSERT_NE(other, nullptr);
  Window root = DefaultRootWindow(other);
  KeyCode z = XKeysymToKeycode(other, XK_z);
  XGrabKey(other, z, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  HWND wnd = HotKeyWindow();
  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(wnd, 8, MOD_CONTROL | MOD_ALT, 'Z'));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  // Once the other client lets go, it is ours.
  XUngrabKey(other, z, ControlMask | Mod1Mask, root);
  XSync(other, False);
  EXPECT_TRUE(RegisterHotKey(wnd, 8, MOD_CONTROL | MOD_ALT, 'Z')) << GetLastError();
  // And now the other client is refused.
  gOtherError = 0;
  auto old = XSetErrorHandler([](Display*, XErrorEvent* E) -> int {
    gOtherError = E->error_code;
    return 0;
  });
  XGrabKey(other, z, ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(old);
  EXPECT_EQ(gOtherError, BadAccess);
  EXPECT_TRUE(UnregisterHotKey(wnd, 8));
  DestroyWindow(wnd);
  XCloseDisplay(other);
}

TEST_F(X11Session, IdleTimeAndScreenSaverFromTheServer) {
  HMODULE user32 = GetModuleHandleW(u"user32.dll");
  ASSERT_NE(GetProcAddress(user32, "GetLastInputInfo"), nullptr);
  ASSERT_EQ(Tool({"xdotool", "mousemove", "100", "100"}), 0);
  ASSERT_EQ(Tool({"xdotool", "mousemove", "120", "110"}), 0);
  LASTINPUTINFO info;
  ASSERT_TRUE(GetLastInputInfo(&info));
  DWORD idle = GetTickCount() - info.dwTime;
  EXPECT_LT(idle, 2000u) << "input a moment ago";
  // The server counts on without input.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_GE(GetTickCount() - info.dwTime, idle + 300);

  BOOL running = TRUE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  ASSERT_EQ(Tool({"xset", "s", "activate"}), 0);
  EXPECT_TRUE(PumpUntil([&] {
    SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running != 0;
  }));
  ASSERT_EQ(Tool({"xset", "s", "reset"}), 0);
  EXPECT_TRUE(PumpUntil([&] {
    SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running == 0;
  }));
}

TEST_F(X11Session, ServerWithoutScreenSaverExtensionHasNoIdleSource) {
  fotpeers::Xvfb bare;
  ASSERT_TRUE(bare.Start({{320, 240}}, {"-extension", "MIT-SCREEN-SAVER"})) << bare.Log();
  std::string err;
  auto d = TX11Driver::Open(bare.Display().c_str(), err);
  ASSERT_TRUE(d) << err;
  EXPECT_FALSE(d->HasIdleSource());
  DWORD ms = 0;
  EXPECT_FALSE(d->IdleMilliseconds(ms));
  bool shown = true;
  EXPECT_FALSE(d->ScreenSaverShown(shown));
  EXPECT_TRUE(gX && static_cast<TX11Driver*>(Driver())->HasIdleSource()) << "the other server has one";
}

// Servers started at the same moment from one process all try the same
// display numbers first; each must come up on a number of its own, never
// report the display of another that won the race for it.
TEST_F(X11Session, PrivateServersStartedTogetherEachGetTheirOwnDisplay) {
  constexpr int kServers = 6;
  std::vector<std::unique_ptr<fotpeers::Xvfb>> servers;
  for (int i = 0; i < kServers; ++i) servers.push_back(std::make_unique<fotpeers::Xvfb>());
  std::vector<int> started(kServers, 0), answers(kServers, -1);
  // A server goes with the thread that started it: each starter stays until
  // every display was asked, then stops its own.
  std::latch up(kServers), asked(1);
  std::vector<std::thread> starters;
  for (int i = 0; i < kServers; ++i)
    starters.emplace_back([&, i] {
      started[i] = servers[i]->Start({{64, 48}});
      up.count_down();
      asked.wait();
      servers[i]->Stop();
    });
  up.wait();
  for (int i = 0; i < kServers; ++i)
    if (started[i]) answers[i] = fotpeers::RunOnDisplay(servers[i]->Display(), {"xset", "q"});
  asked.count_down();
  for (auto& t : starters) t.join();
  std::set<std::string> displays;
  for (int i = 0; i < kServers; ++i) {
    ASSERT_TRUE(started[i]) << servers[i]->Log();
    EXPECT_EQ(answers[i], 0) << servers[i]->Display() << " did not answer:\n" << servers[i]->Log();
    displays.insert(servers[i]->Display());
  }
  EXPECT_EQ(displays.size(), static_cast<size_t>(kServers)) << "two servers reported one display";
  EXPECT_EQ(displays.count(gX->Display()), 0u) << "a server reported the suite's display";
}

// A server that cannot start on any number fails after a few tries, with
// the reason in its log, rather than trying every number there is.
TEST_F(X11Session, ServerThatCannotStartFailsWithItsReason) {
  fotpeers::Xvfb broken;
  EXPECT_FALSE(broken.Start({{64, 48}}, {"-nosuchoption"}));
  std::string log = broken.Log();
  // Each try names the option a line or two; one per number would be hundreds.
  size_t named = 0;
  for (size_t at = log.find("-nosuchoption"); at != std::string::npos; at = log.find("-nosuchoption", at + 1)) ++named;
  EXPECT_GE(named, 1u) << log;
  EXPECT_LE(named, 20u) << "tried on and on";
}

// A server that was killed leaves its lock file and socket behind: the
// number is free again, not lost for good.
TEST_F(X11Session, DisplayLeftByAKilledServerIsTakenAgain) {
  pid_t gone = fork();  // a process that has ended: its pid names nobody
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  // The first number this process's servers try that no live server holds,
  // left as a killed one leaves it.
  int n = 90 + static_cast<int>(getpid() % 400);
  std::string lock, sock;
  for (; n < 1000; ++n) {
    lock = "/tmp/.X" + std::to_string(n) + "-lock";
    sock = "/tmp/.X11-unix/X" + std::to_string(n);
    long holder = fotpeers::XLockHolder(n);
    if (holder > 0 && kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH) break;  // one is left already
    if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) continue;
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd < 0) continue;
    char text[16];
    int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(gone));
    bool written = write(fd, text, static_cast<size_t>(len)) == len;
    close(fd);
    ASSERT_TRUE(written);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    bool bound = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    ASSERT_TRUE(bound) << sock;
    break;
  }
  ASSERT_LT(n, 1000);
  fotpeers::Xvfb server;
  ASSERT_TRUE(server.Start({{64, 48}})) << server.Log();
  // Another process starting a server now may take the number first.
  long holder = fotpeers::XLockHolder(n);
  bool taken = server.Display() == ":" + std::to_string(n) || (holder > 0 && kill(static_cast<pid_t>(holder), 0) == 0);
  if (!taken) {
    unlink(lock.c_str());
    unlink(sock.c_str());
  }
  EXPECT_TRUE(taken) << ":" << n << " was passed over for " << server.Display();
}

}  // namespace
