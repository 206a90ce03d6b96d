// Two programs of the same user finding each other: the instance mutex and
// the broadcast instance message between real processes, and the message
// hot key grabbed on a real X server and pressed by xdotool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/app/ProcessKit.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"

using namespace fotpeers;
using proctest::WaitEnded;
using proctest::WaitFor;

namespace {

class InstanceTest : public ::testing::Test {
protected:
  std::string Ini(const std::string& Name, bool OnlyOne) {
    std::string f = Dir.File(Name);
    WriteFile(f, std::string("[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n[Login]\nOnlyOneInstance=") +
                     (OnlyOne ? "1" : "0") + "\n");
    return f;
  }
  std::string Host() const { return std::string(FOT_BIN_DIR) + "/fotinstancehost"; }
  TempDir Dir;
  proctest::TPrivateSession Session{Dir};
};

TEST_F(InstanceTest, SecondInstanceBringsTheFirstForwardOrEndsIt) {
  Process first;
  std::string firstLog = Dir.File("first.log");
  ASSERT_TRUE(first.Start({Host(), Ini("a.ini", true)}, firstLog));
  ASSERT_TRUE(WaitFor(firstLog, "first")) << ReadFile(firstLog);

  // With OnlyOneInstance the second one ends at once and the first shows
  // its main window.
  Process second;
  std::string secondLog = Dir.File("second.log");
  ASSERT_TRUE(second.Start({Host(), Ini("b.ini", true)}, secondLog));
  EXPECT_TRUE(WaitEnded(second));
  EXPECT_EQ(ReadFile(secondLog), "second\n");
  EXPECT_TRUE(WaitFor(firstLog, "showmain")) << ReadFile(firstLog);
  EXPECT_TRUE(first.Running());
  // A text handed over travels in the message (wParam 3) and reaches the
  // first one's debug output.
  Process texting;
  ASSERT_TRUE(texting.Start({Host(), Ini("t.ini", true), "text", "你好 from the second"}, Dir.File("texting.log")));
  EXPECT_TRUE(WaitEnded(texting));
  EXPECT_TRUE(WaitFor(firstLog, "你好 from the second")) << ReadFile(firstLog);

  // Without it the second one stays, and a first one that is not logged in
  // ends its session.
  Process third;
  std::string thirdLog = Dir.File("third.log");
  ASSERT_TRUE(third.Start({Host(), Ini("c.ini", false)}, thirdLog));
  ASSERT_TRUE(WaitFor(thirdLog, "second")) << ReadFile(thirdLog);
  EXPECT_TRUE(WaitFor(firstLog, "ended")) << ReadFile(firstLog);
  EXPECT_TRUE(WaitEnded(first));
  EXPECT_EQ(ReadFile(firstLog), "first\nshowmain\nshowmain\n你好 from the second\nended\n");
  EXPECT_TRUE(third.Running()) << "the second instance goes on";
  third.Stop();
}

TEST_F(InstanceTest, MessageHotKeyIsPressedOnTheDisplayAndHeldAgainstOthers) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool");
  Xvfb x;
  ASSERT_TRUE(x.Start()) << x.Log();
  ::unsetenv("FOTARIN_DISPLAY");
  ::setenv("DISPLAY", x.Display().c_str(), 1);

  Process holder;
  std::string holderLog = Dir.File("holder.log");
  ASSERT_TRUE(holder.Start({Host(), Ini("a.ini", false), "hotkey"}, holderLog));
  ASSERT_TRUE(WaitFor(holderLog, "first")) << ReadFile(holderLog);
  ASSERT_TRUE(WaitFor(holderLog, "hotkey", 10000, false)) << ReadFile(holderLog);
  EXPECT_EQ(ReadFile(holderLog).find("balloon"), std::string::npos) << ReadFile(holderLog);

  // Ctrl+Alt+Z (the default shortcut) reaches the holder.
  EXPECT_EQ(RunOnDisplay(x.Display(), {"xdotool", "key", "ctrl+alt+z"}), 0);
  EXPECT_TRUE(WaitFor(holderLog, "nextmessage")) << ReadFile(holderLog);

  // Another program asking for the same keys is told they are taken (it is
  // a first instance of its own: the holder's session stays).
  ::mkdir(Dir.File("run2").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", Dir.File("run2").c_str(), 1);
  Process other;
  std::string otherLog = Dir.File("other.log");
  ASSERT_TRUE(other.Start({Host(), Ini("b.ini", false), "hotkey"}, otherLog));
  EXPECT_TRUE(WaitFor(otherLog, "balloon 注册消息热键失败,请在参数设置中选用其它键值.")) << ReadFile(otherLog);
  other.Stop();
  EXPECT_TRUE(holder.Running());
  holder.Stop();
}

}  // namespace
