// The application object driven from other processes: fotauto against a
// host program that offers it as the program does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/win/Bus.h"
#include "tests/app/ProcessKit.h"
#include "tests/peers/Peers.h"

using namespace fotpeers;
using proctest::WaitEnded;
using proctest::WaitFor;

namespace {

class RemoteTest : public ::testing::Test {
protected:
  void TearDown() override { Host.Stop(); }
  static std::string Bin(const std::string& Name) { return std::string(FOT_BIN_DIR) + "/" + Name; }
  void StartHost(std::vector<std::string> Options = {}) {
    Options.insert(Options.begin(), Bin("fotautohost"));
    ASSERT_TRUE(Host.Start(Options, HostLog));
    ASSERT_TRUE(WaitFor(HostLog, "ready")) << ReadFile(HostLog);
  }
  // fotauto with Commands: its exit status, and what it printed in Out.
  int Auto(const std::vector<std::string>& Commands, std::string& Out) {
    std::vector<std::string> argv{Bin("fotauto")};
    argv.insert(argv.end(), Commands.begin(), Commands.end());
    std::string log = Dir.File("auto" + std::to_string(++Runs) + ".log");
    int status = fotpeers::Run(argv, log);
    Out = ReadFile(log);
    return status;
  }
  // The host's lines after its "ready".
  std::string HostSaid() const {
    std::string all = ReadFile(HostLog);
    size_t at = all.find("ready\n");
    return at == std::string::npos ? all : all.substr(at + 6);
  }

  TempDir Dir;
  proctest::TPrivateSession Session{Dir};
  Process Host;
  std::string HostLog = Dir.File("host.log");
  int Runs = 0;
};

TEST_F(RemoteTest, EveryMemberAnswersAnotherProcess) {
  StartHost({"--login-after", "0"});
  std::string caption(4096, 'x');
  for (size_t i = 0; i < caption.size(); i += 7) caption[i] = 'A' + static_cast<char>(i % 26);
  std::string jpg = Dir.File("a.jpg");
  WriteFile(jpg, "not really a picture");
  std::string out;
  ASSERT_EQ(Auto({"Version", "Caption", "Caption=" + caption, "Caption", "Left", "Top", "Width", "Height", "Left=55",
                  "Left", "Visible", "WindowState", "WindowState=2", "WindowState", "WindowState=7", "WindowState",
                  "CurUser", "CaptionButtons", "TabPanels", "PlugIns.Count", "WaitAvail", "Login(False,True)",
                  "Upload(" + jpg + "\\n" + Dir.File("missing.jpg") + ",2,2)", "PastePixUrl(http://h/a.jpg)",
                  "Logout", "ShowLoginDialog(0)", "Activate"},
                 out),
            0)
      << out;
  EXPECT_EQ(out, "09010801\nSnapora2009\n" + caption + "\n40\n30\n420\n300\n55\nTrue\n0\n2\n2\n" +
                     "(nothing)\n(nothing)\n(nothing)\n0\nTrue\nTrue\n\n\n\nFalse\n\n");
  EXPECT_EQ(HostSaid(), "Upload 1 1\nUploadFromUrlCache http://h/a.jpg\nLogout\nLoginForm 2\nShowMainWindow\n");

  // A member that is not built yet fails with its text; the next command
  // is not run.
  EXPECT_EQ(Auto({"PastePixUrls(http://h/a.jpg,1)", "Version"}, out), 1);
  EXPECT_EQ(out, "fotauto: PastePixUrls: PastePixUrls: 该功能尚不可用 (0x80004001)\n");
  // The running program's object, as GetActiveObject finds it; Quit ends it.
  ASSERT_EQ(Auto({"--active", "Path", "Quit"}, out), 0) << out;
  EXPECT_EQ(out.substr(out.find('\n')), "\n\n");
  EXPECT_TRUE(WaitEnded(Host));
  EXPECT_TRUE(WaitFor(HostLog, "ended"));
}

TEST_F(RemoteTest, WithoutMainWindowMembersFailAndActivateGivesUpAfterTwentySeconds) {
  StartHost({"--no-main", "--virtual-clock"});
  std::string out;
  for (const char* member : {"Caption", "Hwnd", "Left=1", "WindowState"}) {
    EXPECT_EQ(Auto({member}, out), 1) << member;
    EXPECT_NE(out.find("主窗体无效"), std::string::npos) << out;
  }
  // Twenty seconds of the host's clock (virtual, advancing by itself):
  // returns without showing anything.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Auto({"Activate", "Version"}, out), 0) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(out, "\n09010801\n");
  EXPECT_EQ(HostSaid(), "");
}

TEST_F(RemoteTest, ActivateWaitsForTheMainWindowWhileOthersAreServed) {
  std::string mainFlag = Dir.File("main"), loginFlag = Dir.File("login");
  // The login may take longer than the login manager's 20 s on a loaded
  // machine; what is tested is who waits for what, not that time-out.
  StartHost({"--main-when", mainFlag, "--login-when", loginFlag, "--login-wait", "120000"});
  // WaitAvail first: the host waits for the login inside that call; calls
  // that come meanwhile are served inside it, and end before it.
  Process waiting, activating;
  std::string waitLog = Dir.File("wait.log"), activateLog = Dir.File("activate.log");
  ASSERT_TRUE(waiting.Start({Bin("fotauto"), "WaitAvail"}, waitLog));
  ASSERT_TRUE(WaitFor(HostLog, "WaitLogin")) << ReadFile(HostLog);
  ASSERT_TRUE(activating.Start({Bin("fotauto"), "Activate"}, activateLog));
  // While both wait inside their calls, a third client is answered.
  std::string out;
  ASSERT_EQ(Auto({"Version"}, out), 0) << out;
  EXPECT_EQ(out, "09010801\n");
  EXPECT_TRUE(waiting.Running()) << ReadFile(waitLog);
  EXPECT_TRUE(activating.Running()) << ReadFile(activateLog) << ReadFile(HostLog);
  // The main window comes: Activate shows it; then the login: WaitAvail
  // answers.
  WriteFile(mainFlag, "");
  EXPECT_TRUE(WaitEnded(activating));
  EXPECT_EQ(ReadFile(activateLog), "\n");
  EXPECT_TRUE(waiting.Running());
  WriteFile(loginFlag, "");
  EXPECT_TRUE(WaitEnded(waiting));
  EXPECT_EQ(ReadFile(waitLog), "True\n");
  EXPECT_EQ(HostSaid(), "WaitLogin\nShowMainWindow\n");
}

TEST_F(RemoteTest, ServerKilledMidCallGivesDisconnected) {
  StartHost();  // never logged in: WaitAvail waits
  Process client;
  std::string log = Dir.File("client.log");
  ASSERT_TRUE(client.Start({Bin("fotauto"), "WaitAvail"}, log));
  // Killed only once the call is inside the host: killed before, the client
  // would start a new host of its own.
  ASSERT_TRUE(WaitFor(HostLog, "WaitLogin")) << ReadFile(HostLog);
  ASSERT_TRUE(client.Running()) << ReadFile(log);
  Host.Kill();
  EXPECT_TRUE(WaitEnded(client));
  EXPECT_EQ(ReadFile(log).find("fotauto: WaitAvail: "), 0u) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("(0x80010108)"), std::string::npos) << ReadFile(log);
}

// Frames that break the rules, sent straight over the bus: each closes only
// its own connection (or is answered as a failed call), and the host goes on
// serving others.
TEST_F(RemoteTest, MalformedFramesCloseTheirConnectionOnly) {
  StartHost();
  std::string out;
  ASSERT_EQ(Auto({"--active", "Version"}, out), 0) << out;
  uint32_t pid = static_cast<uint32_t>(Host.Pid());
  auto le = [](std::vector<uint8_t>& B, uint64_t V, int N) {
    for (int i = 0; i < N; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
  };
  std::vector<std::vector<uint8_t>> bodies;
  bodies.push_back({});                      // no op
  bodies.push_back({0x7F});                  // unknown op
  bodies.push_back({3, 1, 2});               // create: class id cut short
  bodies.push_back({5});                     // names: nothing after the op
  {
    std::vector<uint8_t> b{5};
    le(b, 1, 8), le(b, 0, 4), le(b, 0xFFFFFFFF, 4);  // names: a count beyond every bound
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{5};
    le(b, 1, 8), le(b, 0, 4), le(b, 1, 4), le(b, 0x7FFFFFFF, 4);  // a name longer than the frame
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{6};
    le(b, 1, 8), le(b, 0xDA, 4), le(b, 0, 4), le(b, 2, 2), le(b, 1000, 4);  // invoke: too many arguments
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{6};
    le(b, 1, 8), le(b, 0xDA, 4), le(b, 0, 4), le(b, 2, 2), le(b, 1, 4), le(b, 0x2003, 2);  // an array argument
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{6};
    le(b, 1, 8), le(b, 0xDA, 4), le(b, 0, 4), le(b, 2, 2), le(b, 1, 4), le(b, 8, 2), le(b, 50, 4);  // a cut string
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{6};
    le(b, 1, 8), le(b, 0xDA, 4), le(b, 0, 4), le(b, 2, 2), le(b, 0, 4), le(b, 3, 4);  // more named than arguments
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{7};
    le(b, 99999, 8);  // release: no count
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{6};
    le(b, 1, 8), le(b, 0xDA, 4), le(b, 0, 4), le(b, 2, 2), le(b, 1, 4), le(b, 9, 2), le(b, 2, 1);  // object marker 2
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{6};  // a VARIANT by reference holding another by reference
    le(b, 1, 8), le(b, 0xDA, 4), le(b, 0, 4), le(b, 2, 2), le(b, 1, 4), le(b, 0x400C, 2), le(b, 0x400C, 2);
    bodies.push_back(b);
  }
  {
    std::vector<uint8_t> b{1};
    le(b, 0, 4);  // an answer nobody asked for
    bodies.push_back(b);
  }
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::string why;
    // A connection of its own for each: the one before was closed.
    fotwin::bus::TConnection c = fotwin::bus::ConnectTo(Dir.File("run/fotarin/bus-" + std::to_string(pid)), why);
    ASSERT_NE(c, 0u) << why;
    ASSERT_TRUE(fotwin::bus::Send(c, fotwin::bus::kindAutomation, fotwin::bus::NextSerial(), 0, bodies[i])) << i;
    fotwin::bus::Close(c);
  }
  // The host goes on serving everyone else.
  ASSERT_EQ(Auto({"--active", "Version", "PlugIns.Count"}, out), 0) << out;
  EXPECT_EQ(out, "09010801\n0\n");
  EXPECT_TRUE(Host.Running());
}

TEST_F(RemoteTest, NotRunningServerIsStartedWithEmbedding) {
  // One run writes the class key naming the host program.
  StartHost();
  std::string out;
  ASSERT_EQ(Auto({"Quit"}, out), 0) << out;
  ASSERT_TRUE(WaitEnded(Host));
  // Nothing offers the class now: fotauto starts the program and waits.
  ASSERT_EQ(Auto({"Version", "Quit"}, out), 0) << out;
  EXPECT_NE(out.find("args -Embedding\n"), std::string::npos) << out;
  EXPECT_NE(out.find("09010801\n"), std::string::npos) << out;
  // Without a class key nothing can be started.
  Host.Stop();
  std::filesystem::remove_all(Dir.File("config"));
  EXPECT_EQ(Auto({"Version"}, out), 1);
  EXPECT_NE(out.find("(0x80040154)"), std::string::npos) << out;
}

}  // namespace
