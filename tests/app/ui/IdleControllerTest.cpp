// The idle controller: where the display has idle time the hooks library is
// never loaded; where it has none FTIdleHooks is, and on a real X server
// without MIT-SCREEN-SAVER it follows xdotool's input.  Desktop states from
// the screen saver and from a scripted login manager's LockedHint, whose
// Lock, Unlock and Active changes also reach a registered window as session
// notices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "Pub/SessionNotify.h"
#include "app/ui/IdleController.h"
#include "platform/rtl/Clock.h"
#include "platform/win/drivers/Driver.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"

namespace {

using fotwin::Headless;

// Dispatches the thread's waiting messages, then tests Done, then the deadline, so Done is tested
// at least once even when Ms is 0. The deadline uses the steady clock, not the tick count that
// AdvanceClock moves. Between rounds it sleeps 5 ms to leave the processor to the processes being
// waited for.
bool PumpUntil(const std::function<bool()>& Done, int Ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (Done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(IdleController, DisplayWithIdleTimeNeedsNoHooks) {
  TVirtualClockScope clock(false);
  TIdleController c;
  EXPECT_NE(c.GetLastInputInfoProc, nullptr);
  EXPECT_EQ(c.HooksLibrary, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"FTIdleHooks"), nullptr) << "never loaded";
  fotwin::InputMouseMove(3, 4);
  // The mouse move is expected to be stamped with the tick read here. After AdvanceClock adds
  // 90000 ms the stamp has to stay the same, and the difference divided by 1000 gives the 90
  // seconds checked below.
  const DWORD at = GetTickCount();
  AdvanceClock(90000);
  EXPECT_EQ(c.GetLastInputTick(), at);
  EXPECT_EQ((GetTickCount() - c.GetLastInputTick()) / 1000, 90u) << "idle seconds";
}

TEST(IdleController, WithoutIdleTimeTheHooksLibraryIsLoaded) {
  // Changed before the controller is built, because the source it picked is checked right after
  // construction. The flag belongs to the shared headless driver, so it is set back at the end for
  // the tests that follow.
  Headless()->IdleSource = false;
  const char* display = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv need not stay valid once the variable is removed. An
  // unset and an empty DISPLAY both end up as an empty string here, and then nothing is put back.
  std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  {
    // The inner block ends the controller's life before the module handle is looked up again,
    // which is how the unloading is seen.
    TIdleController c;
    EXPECT_EQ(c.GetLastInputInfoProc, nullptr);
    ASSERT_NE(c.HooksLibrary, nullptr) << LastLoadErrorText();
    EXPECT_NE(c.InitHooks, nullptr);
    EXPECT_NE(c.StopHooks, nullptr);
    EXPECT_NE(c.KeyHook, nullptr);
    EXPECT_NE(c.GetLastTick, nullptr);
    // No display to listen to: no idle information, which is 0.
    EXPECT_EQ(c.GetLastInputTick(), 0u);
  }
  EXPECT_EQ(GetModuleHandleW(u"FTIdleHooks"), nullptr) << "freed with the controller";
  Headless()->IdleSource = true;
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
}

TEST(IdleController, NoSourceAtAllGivesZero) {
  TIdleController c;
  // This display has idle time, so no hooks library was loaded either. Clearing the pointer
  // therefore leaves the controller without a source, and 0 stands for "no information".
  c.GetLastInputInfoProc = nullptr;
  EXPECT_EQ(c.GetLastInputTick(), 0u);
}

TEST(IdleController, ScreenSaverIsState4AndOtherwiseTheDesktopIsNormal) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fotarin-test-bus", 1);
  // The bus address names a socket that does not exist, so no login manager can answer. The state
  // must then fall back to normal instead of failing or reading as locked.
  TIdleController c;
  EXPECT_EQ(c.GetDesktopState(), dtsNormal);
  SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, 1, nullptr, 0);
  EXPECT_EQ(c.GetDesktopState(), dtsScreenSaver);
  // The running flag is a system setting and not part of the controller, so it is cleared here and
  // does not leak into later tests.
  SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, 0, nullptr, 0);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(IdleController, HooksFollowInputOnAServerWithoutScreenSaverExtension) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool");
  fotpeers::Xvfb bare;
  // With the extension switched off this server cannot report idle time itself. DISPLAY has to
  // name it before the controller is made, since the hooks library listens to the display found
  // there.
  ASSERT_TRUE(bare.Start({{320, 240}}, {"-extension", "MIT-SCREEN-SAVER"})) << bare.Log();
  Headless()->IdleSource = false;  // as the x11 driver on this server says
  ::setenv("DISPLAY", bare.Display().c_str(), 1);
  {
    TIdleController c;
    ASSERT_NE(c.HooksLibrary, nullptr) << LastLoadErrorText();
    // A tick other than 0 shows that the library is listening, as 0 is the answer without a
    // display. It is also the baseline that the click has to pass.
    const DWORD start = c.GetLastInputTick();
    ASSERT_NE(start, 0u) << "listening";
    // Ticks count milliseconds and the check below is a strict "greater than". The pause keeps an
    // input from falling on the same tick as the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(fotpeers::RunOnDisplay(bare.Display(), {"xdotool", "click", "1"}), 0);
    // xdotool can be finished before the library has seen the event, so the tick is polled while
    // messages are pumped.
    EXPECT_TRUE(PumpUntil([&] { return c.GetLastInputTick() > start; })) << "the click was seen";
    const DWORD moved = c.GetLastInputTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(fotpeers::RunOnDisplay(bare.Display(), {"xdotool", "key", "a"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return c.GetLastInputTick() > moved; })) << "the key was seen";
  }
  ::unsetenv("DISPLAY");
  Headless()->IdleSource = true;
}

// A private bus with the scripted login manager of tests/peers.
class Login1 : public ::testing::Test {
protected:
  // The order matters: the bus must be listening before the manager connects to it, and the
  // manager must be ready before DBUS_SYSTEM_BUS_ADDRESS leads a controller there. Each start is
  // therefore followed by a wait for a word in that process's log.
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("dbus-daemon");
    const std::string address = "unix:path=" + Dir.File("bus");
    fotpeers::WriteFile(Dir.File("bus.conf"),
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>system</type><listen>" +
                            address +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n");
    ASSERT_TRUE(Bus.Start({"dbus-daemon", "--nofork", "--nopidfile", "--print-address",
                           "--config-file=" + Dir.File("bus.conf")},
                          Dir.File("bus.log")));
    // The --print-address option makes the daemon write its address to its output, which goes to
    // this log. Finding it there tells that the socket exists.
    ASSERT_TRUE(PumpUntil([&] { return fotpeers::ReadFile(Dir.File("bus.log")).find("unix:path=") != std::string::npos; }))
        << fotpeers::ReadFile(Dir.File("bus.log"));
    fotpeers::WriteFile(Dir.File("commands"), "");
    // The last argument, 4, is the session number that the lock notice is later expected to carry
    // as its LParam.
    ASSERT_TRUE(Manager.Start({"/usr/bin/python3", fotpeers::PeersDir() + "/login1.py", address, Dir.File("commands"), "4"},
                              Dir.File("login1.log")));
    ASSERT_TRUE(PumpUntil([&] { return Log().find("ready") != std::string::npos; })) << Log();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The manager is a client of the bus, so it goes first.
    Manager.Stop();
    Bus.Stop();
  }
  std::string Log() { return fotpeers::ReadFile(Dir.File("login1.log")); }
  // Appends a command and waits until the manager did it.
  void Do(const std::string& Line) {
    // The file is written whole each time, so the earlier commands are kept in front of the new
    // one.
    Commands += Line + "\n";
    fotpeers::WriteFile(Dir.File("commands"), Commands);
    // The newline is part of the text searched for, so a longer command that begins with the same
    // words does not count as the answer.
    ASSERT_TRUE(PumpUntil([&] { return Log().find("did " + Line + "\n") != std::string::npos; })) << Log();
  }
  // Declared first and so destroyed last: the folder's object outlives the processes that keep
  // their logs and socket in it.
  fotpeers::TempDir Dir;
  fotpeers::Process Bus, Manager;
  std::string Commands;
};

// Global because a window procedure is a plain function and cannot reach a test's locals. The test
// empties it before registering.
std::vector<std::pair<WPARAM, LPARAM>> gNotices;

LRESULT NoticeProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_WTSSESSION_CHANGE) gNotices.push_back({WParam, LParam});
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

TEST_F(Login1, LockedHintMakesTheDesktopLocked) {
  TIdleController c;
  EXPECT_EQ(c.GetDesktopState(), dtsNormal);
  // The same controller is asked before, during and after the hint, so a state remembered from the
  // first call would fail.
  Do("lockedhint 1");
  EXPECT_EQ(c.GetDesktopState(), dtsLocked);
  Do("lockedhint 0");
  EXPECT_EQ(c.GetDesktopState(), dtsNormal);
}

TEST_F(Login1, LockUnlockAndActiveReachTheRegisteredWindow) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = &NoticeProc;
  cls.lpszClassName = u"FotNoticeTest";
  RegisterClassW(&cls);
  HWND wnd = CreateWindowExW(0, cls.lpszClassName, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  gNotices.clear();
  ASSERT_TRUE(RegisterSessionNotification(wnd, NOTIFY_FOR_THIS_SESSION)) << GetLastError();
  // The manager's session was found by the process id.
  EXPECT_NE(Log().find("by-pid"), std::string::npos);
  Do("lock");
  // The count is asserted before the entry is read, as an index past the end of the vector would
  // be undefined behaviour.
  ASSERT_TRUE(PumpUntil([] { return gNotices.size() == 1; }));
  EXPECT_EQ(gNotices[0], (std::pair<WPARAM, LPARAM>{WTS_SESSION_LOCK, 4}));
  // The locker's LockedHint that follows tells the same lock: no second notice.
  Do("lockedhint 1");
  Do("unlock");
  // Had the hint above given a notice of its own, a second lock would stand at index 1 and the
  // next check would fail.
  ASSERT_TRUE(PumpUntil([] { return gNotices.size() == 2; }));
  EXPECT_EQ(gNotices[1].first, WTS_SESSION_UNLOCK);
  Do("lockedhint 0");
  Do("active 0");
  Do("active 1");
  // Four in all: lock, unlock, disconnect, connect. The hint going back to 0 after the unlock adds
  // none.
  ASSERT_TRUE(PumpUntil([] { return gNotices.size() == 4; })) << gNotices.size();
  EXPECT_EQ(gNotices[2].first, WTS_CONSOLE_DISCONNECT);
  EXPECT_EQ(gNotices[3].first, WTS_CONSOLE_CONNECT);
  // A lock told only by LockedHint counts too.
  Do("lockedhint 1");
  ASSERT_TRUE(PumpUntil([] { return gNotices.size() == 5; }));
  EXPECT_EQ(gNotices[4].first, WTS_SESSION_LOCK);

  EXPECT_TRUE(UnRegisterSessionNotification(wnd));
  Do("unlock");
  // Here running out of time is the good outcome, so the wait is cut from 10 seconds to 300 ms.
  EXPECT_FALSE(PumpUntil([] { return gNotices.size() > 5; }, 300)) << "no notices after unregistering";
  DestroyWindow(wnd);
}

}  // namespace
