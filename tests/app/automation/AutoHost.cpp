// A program that offers the application object to other programs the way
// Fotarin does, around a main window of its own and a login that comes when
// told.  What the object asks of it is printed, a line each ("args ...",
// "WaitLogin", "ShowMainWindow", "Logout", "EndSession", "LoginForm 2",
// "Upload 1 2").
// Options:
//   --no-main          no main window
//   --main-when FILE   the main window comes once FILE exists
//   --login-after MS   logged in MS milliseconds after the start
//   --login-when FILE  logged in once FILE exists (never logged in without
//                      one of the two)
//   --login-wait MS    how long a wait for the login lasts (20000, the login
//                      manager's)
//   --virtual-clock    waits run on the virtual clock, advancing by themselves
//   --minutes N        how long it serves at most (2 by default)
//   -Embedding         started by a client (printed with the arguments)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/automation/FotarinApp.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Bus.h"
#include "platform/win/drivers/Driver.h"

namespace {

void Say(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

DWORD Start = 0;
long LoginAfter = -1;
long LoginWait = 20000;
std::string MainWhen, LoginWhen;
bool NoMain = false;
TForm* Main = nullptr;

bool Exists(const std::string& File) { return !File.empty() && ::access(File.c_str(), F_OK) == 0; }

bool LoggedInNow() {
  return (LoginAfter >= 0 && GetTickCount() - Start >= static_cast<DWORD>(LoginAfter)) || Exists(LoginWhen);
}

void MakeMainWindow() {
  Main = new TForm(nullptr);
  Main->SetBounds(40, 30, 420, 300);
  Main->SetCaption(u"Snapora2009");
  Main->SetVisible(true);
  Application->SetMainForm(Main);
}

class THost : public IAutomationHost {
public:
  TCustomForm* MainWindow() override { return Main; }
  void ShowMainWindow() override { Say("ShowMainWindow"); }
  bool IsSessionReady() override { return LoggedInNow(); }
  bool IsLoggedIn() override { return LoggedInNow(); }
  bool HasCredentials() override { return false; }
  bool AutoLoginSetting() override { return false; }
  int LoginStyleSetting() override { return -1; }
  void SetReLogin(bool) override {}
  void StartLogin() override { Say("StartLogin"); }
  int WaitLogin() override {
    // As the login manager waits: its time-out, or the login coming.
    Say("WaitLogin");
    const DWORD from = GetTickCount();
    SetTimer(nullptr, 0, 50, nullptr);
    while (!LoggedInNow() && !Application->Terminated() && GetTickCount() - from < static_cast<DWORD>(LoginWait)) Application->HandleMessage();
    if (Application->Terminated()) return 2;
    return LoggedInNow() ? 0 : 1;
  }
  int LoginState() override { return LoggedInNow() ? 2 : 0; }
  int WorkMode() override { return 0; }
  void SetWorkMode(int) override {}
  void AfterLogin() override { Say("AfterLogin"); }
  void Logout(bool) override { Say("Logout"); }
  void EndSession(bool) override {
    Say("EndSession");
    Application->Terminate();
  }
  bool StickwiseRequested() override { return false; }
  bool BringLoginFormForward() override { return false; }
  bool ShowLoginForm(int Style, bool) override {
    Say("LoginForm " + std::to_string(Style));
    return false;
  }
  void FreeLoginForm() override {}
  void EnterStickwise() override {}
  void EnterMainMode() override {}
  bool HasTransferController() override { return true; }
  bool IsPictureFile(const WideString& Path) override {
    return Path.size() > 4 && WideLowerCase(Path.substr(Path.size() - 4)) == u".jpg";
  }
  void UploadFiles(int Kind, const std::vector<WideString>& Files) override {
    Say("Upload " + std::to_string(Kind) + " " + std::to_string(Files.size()));
  }
  int PictureAlbumCount() override { return 1; }
  void OpenNewAlbumDialog() override { Say("NewAlbum"); }
  bool SelectTargetAlbum(int, WideString& Id, WideString& Name, int& Branch) override {
    Id = u"1";
    Name = u"a";
    Branch = 0;
    return true;
  }
  void UploadFromUrlCache(const WideString&, const WideString&, int, const WideString& Url) override {
    Say("UploadFromUrlCache " + WideToUtf8(Url));
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string args = "args";
  bool virtualClock = false;
  long minutes = 2;
  for (int i = 1; i < argc; ++i) {
    args += std::string(" ") + argv[i];
    if (!std::strcmp(argv[i], "--no-main")) NoMain = true;
    if (!std::strcmp(argv[i], "--virtual-clock")) virtualClock = true;
    if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) minutes = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--main-when") && i + 1 < argc) MainWhen = argv[i + 1];
    if (!std::strcmp(argv[i], "--login-when") && i + 1 < argc) LoginWhen = argv[i + 1];
    if (!std::strcmp(argv[i], "--login-after") && i + 1 < argc) LoginAfter = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--login-wait") && i + 1 < argc) LoginWait = std::atol(argv[i + 1]);
  }
  std::string error;
  if (!fotwin::SelectDisplayDriver(error)) {
    std::fprintf(stderr, "fotautohost: %s\n", error.c_str());
    return 1;
  }
  if (virtualClock) {
    SetVirtualClock(true);
    SetClockAutoAdvance(true);
  }
  Say(args);
  new TApplication(nullptr);
  THost host;
  AutomationHost = &host;
  Start = GetTickCount();
  TFotarinApplication* app = TFotarinApplication::Create();
  if (!NoMain && MainWhen.empty()) MakeMainWindow();
  // Looked for from a timer, so that it comes also while a call is served.
  if (!NoMain && !MainWhen.empty())
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR Id, DWORD) {
      if (Main || !Exists(MainWhen)) return;
      KillTimer(nullptr, Id);
      MakeMainWindow();
    });
  char* self = ::realpath(argv[0], nullptr);
  bool offered = RegisterAutomationServer(FromSysPath(self ? self : argv[0]));
  std::free(self);
  if (!offered) {
    std::fprintf(stderr, "fotautohost: the application class could not be offered\n");
    return 1;
  }
  Say("ready");
  // The message loop until the object's Quit, bounded so that nothing is
  // left behind by a test that dies.
  SetTimer(nullptr, 0, 20, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  while (!Application->Terminated() && std::chrono::steady_clock::now() < end) {
    Application->HandleMessage();
  }
  RevokeAutomationServer();
  app->Release();
  delete Main;
  Say("ended");
  return 0;
}
