// The real program on an Xvfb with its peers, driven by xdotool and window
// names: the fixture the program's tests share.  One Xvfb and one set of
// peers serve every test of the program; each test has a program tree, a
// home and settings of its own, and leaves nothing running on the display.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/run/ProgramRun.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"

inline constexpr const char* DialogName = "^Snapora登录$";
inline constexpr const char* MainName = "^Snapora2009$";
inline constexpr const char* DemoSettings = "[Login]\nUserName=demo@fotarin.test\n";

inline std::string Shot(const std::string& Name) { return std::string(FOT_TEST_OUTPUT) + "/program_" + Name + ".png"; }

class ProgramTest : public ::testing::Test {
protected:
  struct TShared {
    fotpeers::Xvfb X;
    fotrun::TRunPeers Peers;
    bool Started = false;
    std::string Failure;
  };

  ProgramTest() : Peers(SharedMade().Peers) {}

  static void TearDownTestSuite() { Shared().reset(); }

  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool", "xwd", "convert", "prosody", "prosodyctl");
    TShared& s = SharedMade();
    if (!s.Started) {
      s.Started = true;
      if (!s.X.Start({{1280, 1024}})) s.Failure = "Xvfb did not start: " + s.X.Log();
      else s.Failure = s.Peers.Start();
    }
    ASSERT_EQ(s.Failure, "");
    // Each test counts the requests of its own programs only.
    ASSERT_TRUE(Peers.Service.Clear());
    Tree.WriteSettings(Peers, DemoSettings);
  }

  // Whatever a test left running goes, and its windows with it: the next
  // test starts on an empty display.
  void TearDown() override {
    std::vector<int> pids;
    for (fotrun::TProgram* p : Programs()) {
      if (p->Pid() > 0) pids.push_back(p->Pid());
      struct rusage ru;
      if (p->Running()) p->KillAndUsage(ru);
    }
    bool gone = fotrun::WaitGone(
        Display(), [&](const fotrun::TXWindow& W) { return W.Pid > 0 && std::find(pids.begin(), pids.end(), W.Pid) != pids.end(); },
        fotrun::Scaled(10000));
    EXPECT_TRUE(gone) << "windows of the test's programs stayed on the display";
  }

  // The programs TearDown ends; P is one, tests add those they start.
  virtual std::vector<fotrun::TProgram*> Programs() { return {&P}; }

  const std::string& Display() const { return Shared()->X.Display(); }

  bool Start(fotrun::TProgram& Program, const std::vector<std::string>& Args = {}) {
    return Program.Start(Tree, Display(), Home.Path(), Peers.CA.CAFile(), Args);
  }
  bool Start(const std::vector<std::string>& Args = {}) { return Start(P, Args); }

  std::string WaitDialog() { return fotrun::FindWindow(Display(), DialogName, fotrun::Scaled(60000)); }
  // The main window: the product's name on a normal window (its message
  // boxes carry the same name on dialog windows).
  std::string WaitMain(int Ms = 60000) {
    auto w = fotrun::WaitWindow(Display(), fotrun::Named(MainName, "NORMAL"), fotrun::Scaled(Ms));
    return w ? w->Id : "";
  }
  // A message box of the program.
  std::string WaitBox(int Ms = 30000) {
    auto w = fotrun::WaitWindow(Display(), fotrun::Named(MainName, "DIALOG"), fotrun::Scaled(Ms));
    return w ? w->Id : "";
  }
  bool BoxShown() { return fotrun::WaitWindow(Display(), fotrun::Named(MainName, "DIALOG"), 0).has_value(); }

  // The dialog's password typed and Return pressed; the main window's id.
  std::string LogIn(const std::string& Password) {
    std::string dialog = WaitDialog();
    if (dialog.empty()) return "";
    fotrun::TypeText(Display(), dialog, Password, true);
    return WaitMain();
  }

  // Presses Return on the box and waits until it has gone.
  bool CloseBox(const std::string& Box) {
    fotrun::Xdo(Display(), {"windowfocus", "--sync", Box});
    fotrun::Xdo(Display(), {"key", "Return"});
    return fotrun::WaitGone(Display(), [&](const fotrun::TXWindow& W) { return W.Id == Box; }, fotrun::Scaled(10000));
  }

  // A right click on the main window's caption pops up the tray's menu;
  // Keys then choose in it.  False when no menu showed.
  bool CaptionMenu(const std::string& Main, const std::vector<std::string>& Keys) {
    auto main = fotrun::WaitWindow(Display(), [&](const fotrun::TXWindow& W) { return W.Id == Main; }, 0);
    if (!main) return false;
    fotrun::Xdo(Display(), {"windowfocus", "--sync", Main});
    fotrun::Xdo(Display(), {"mousemove", "--window", Main, std::to_string(main->Width / 2), "12"});
    fotrun::Xdo(Display(), {"click", "3"});
    if (!fotrun::WaitWindow(Display(), [](const fotrun::TXWindow& W) { return W.Type == "POPUP_MENU"; },
                            fotrun::Scaled(10000)))
      return false;
    std::vector<std::string> args{"key", "--delay", "50"};
    args.insert(args.end(), Keys.begin(), Keys.end());
    return fotrun::Xdo(Display(), args);
  }

  // Ends the program with SIGTERM; its exit status (-1 when it did not end).
  int Terminate(fotrun::TProgram& Program) {
    Program.Signal(SIGTERM);
    int status = 0;
    if (!Program.WaitExit(fotrun::Scaled(20000), status)) return -1;
    return status;
  }

  int Requests(const std::string& Method) { return fotrun::CountRequests(Peers.Service.Requests(), Method); }
  // Waits until the stand-in has seen at least Count requests of Method.
  bool WaitRequests(const std::string& Method, int Count, int Ms = 30000) {
    return fotrun::WaitFor([&] { return Requests(Method) >= Count; }, fotrun::Scaled(Ms));
  }

  static std::unique_ptr<TShared>& Shared() {
    static std::unique_ptr<TShared> s;
    return s;
  }
  static TShared& SharedMade() {
    if (!Shared()) Shared() = std::make_unique<TShared>();
    return *Shared();
  }

  fotrun::TRunPeers& Peers;
  fotrun::TProgramTree Tree;
  fotpeers::TempDir Home;
  fotrun::TProgram P;
};
