// The login loop against a recording shell: which passes log in silently,
// which show the dialog, and when the loop ends.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Pub/IniFunc.h"
#include "app/Startup.h"
#include "app/automation/FotarinApp.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "tests/peers/Peers.h"

namespace {

// Saved credentials that log in at once; each dialog answers from a queue.
// After a login, the session ends as Ends says: with a re-login ("relogin",
// as "切换用户" does), without one ("exit"), or not at all.
class TRecordingShell : public IAutomationHost {
public:
  TCustomForm* MainWindow() override { return nullptr; }
  void ShowMainWindow() override {}
  bool IsSessionReady() override { return false; }
  bool IsLoggedIn() override { return LoggedIn; }
  bool HasCredentials() override { return true; }
  bool AutoLoginSetting() override { return true; }
  int LoginStyleSetting() override { return 2; }
  void SetReLogin(bool Value) override { SysLogin->ReLogin = Value; }
  void StartLogin() override { Calls.push_back("silent"); }
  int WaitLogin() override { return 0; }
  int LoginState() override { return 2; }
  int WorkMode() override { return 0; }
  void SetWorkMode(int) override {}
  void AfterLogin() override {
    LoggedIn = true;
    std::string end = Ends.empty() ? "exit" : Ends.front();
    if (!Ends.empty()) Ends.pop_front();
    // What the message loop will see: the session ended (the loop runs no
    // further than the end it finds).
    if (end == "relogin") SysLogin->EndSession(true);
    if (end == "exit") SysLogin->EndSession(false);
  }
  void Logout(bool) override {}
  void EndSession(bool) override {}
  bool StickwiseRequested() override { return false; }
  bool BringLoginFormForward() override { return false; }
  bool ShowLoginForm(int Style, bool) override {
    Calls.push_back("dialog " + std::to_string(Style));
    bool ok = !Answers.empty() && Answers.front();
    if (!Answers.empty()) Answers.pop_front();
    return ok;
  }
  void FreeLoginForm() override {}
  void EnterStickwise() override {}
  void EnterMainMode() override { Calls.push_back("main"); }
  bool HasTransferController() override { return false; }
  bool IsPictureFile(const WideString&) override { return false; }
  void UploadFiles(int, const std::vector<WideString>&) override {}
  int PictureAlbumCount() override { return 0; }
  void OpenNewAlbumDialog() override {}
  bool SelectTargetAlbum(int, WideString&, WideString&, int&) override { return false; }
  void UploadFromUrlCache(const WideString&, const WideString&, int, const WideString&) override {}
  IDispatch* PlugIns() override { return nullptr; }

  std::vector<std::string> Calls;
  std::deque<bool> Answers;
  std::deque<std::string> Ends;
  bool LoggedIn = false;
};

class LoginLoopTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    setenv("FOTARIN_MACHINE_ROOT", Dir.File("machine").c_str(), 1);
    fotpeers::WriteFile(Dir.File("Fotarin.ini"), "[Login]\nUserName=demo\n");
    AppConfig.Init(FromSysPath(Dir.File("Fotarin.ini")), u"Settings");
    new TApplication(nullptr);
    SysLogin = new TSysLogin;
    FotarinApp = new TFotarinApplication;
    FotarinApp->AddRef();
    AutomationHost = &Shell;
  }
  void TearDown() override {
    AutomationHost = nullptr;
    FotarinApp->Release();
    delete SysLogin;
    SysLogin = nullptr;
    delete Application;
    FreeHttpThreadPool();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("FOTARIN_MACHINE_ROOT");
  }
  fotpeers::TempDir Dir;
  TRecordingShell Shell;
};

TEST_F(LoginLoopTest, PassesAfterTheFirstAlwaysShowTheDialog) {
  struct Case {
    const char* Name;
    bool SecondInstance;
    std::deque<bool> Answers;
    std::deque<std::string> Ends;
    std::vector<std::string> Calls;
    int Passes;
  } cases[] = {
      // A saved login, then "退出": one pass, no dialog.
      {"exit", false, {}, {"exit"}, {"silent", "main"}, 1},
      // "切换用户" brings the dialog back, never the silent login; the
      // dialog closed ends the program.
      {"relogin then close", false, {false}, {"relogin"}, {"silent", "main", "dialog 2"}, 2},
      // Two switches in a row, then the end.
      {"relogin twice", false, {true, true}, {"relogin", "relogin", "exit"},
       {"silent", "main", "dialog 2", "main", "dialog 2", "main"}, 3},
      // Another instance was running at start: even the first pass asks.
      {"second instance", true, {false}, {}, {"dialog 2"}, 1},
  };
  for (Case& c : cases) {
    Shell.Calls.clear();
    Shell.Answers = c.Answers;
    Shell.Ends = c.Ends;
    SysLogin->SecondInstance = c.SecondInstance;
    SysLogin->ReLogin = false;
    EXPECT_EQ(RunLoginLoop(), c.Passes) << c.Name;
    EXPECT_EQ(Shell.Calls, c.Calls) << c.Name;
    // Nothing is left asking for another pass, and a later loop may run.
    EXPECT_FALSE(SysLogin->ReLogin) << c.Name;
    EXPECT_FALSE(Application->Terminated()) << c.Name;
  }
}

}  // namespace
