// A program around one login manager, started the way the program starts
// it: the instance check first, then (with "hotkey") the message hot key of
// the user's settings.  What the shell is asked is printed, a line each:
//   first | second        the instance check's answer (a second one ends)
//   showmain              the instance message asked for the main window
//   nextmessage           the message hot key was pressed
//   balloon <text>        a tray balloon
//   ended                 the session ended (the message loop stops)
//   <text>                a second instance's text (on standard error)
// Usage: fotinstancehost <ini file> [hotkey | text TEXT]
// With "text" a second instance also hands TEXT to the first one (the
// instance message's wParam 3).
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "JabberCore/JabberSysCfg.h"
#include "Pub/IniFunc.h"
#include "app/login/ShellHost.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/drivers/Driver.h"

namespace {

void Say(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

class TPrintingHost : public IShellHost {
public:
  void StartConnectingAnimation() override {}
  void UpdateTrayIcon() override {}
  void RefreshTrayIcon() override {}
  void ShowTrayBalloon(const WideString&, const WideString& Text, uint32_t, uint8_t) override {
    Say("balloon " + WideToUtf8(Text));
  }
  void ShowMainWindow() override { Say("showmain"); }
  void OpenNextMessage() override { Say("nextmessage"); }
  void CheckAutoAway() override {}
  void AutoWake() override {}
  void SetAutoAway() override {}
  void BuildAwayMenu() override {}
  bool LoginFormVisible() override { return false; }
  void BringLoginFormToFront() override {}
  void ShowMessageBox(const WideString& Text, uint8_t) override { Say("box " + WideToUtf8(Text)); }
  bool Confirm(const WideString&) override { return false; }
  bool ShowUpdateNotice(const WideString&, uint8_t, const WideString&) override { return false; }
  void Login(bool, bool) override {}
  void UpdateMainLayout() override {}
  void SetMainEdgeAutoHide(bool) override {}
  TCustomForm* DebugConsole() override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fotinstancehost <ini file> [hotkey]\n");
    return 2;
  }
  std::string error;
  if (!fotwin::SelectDisplayDriver(error)) {
    std::fprintf(stderr, "fotinstancehost: %s\n", error.c_str());
    return 1;
  }
  new TApplication(nullptr);
  AppConfig.Init(FromSysPath(argv[1]), u"Settings");
  TPrintingHost host;
  ShellHost = &host;
  SysLogin = new TSysLogin();
  SysLogin->NoServerLog = true;
  if (SysLogin->SignalRunningInstance()) {
    Say("second");
    if (argc > 3 && std::strcmp(argv[2], "text") == 0) {
      WideString text = Utf8ToWide(argv[3]);
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WideChar));
      if (auto* p = static_cast<WideChar*>(GlobalLock(block))) {
        std::copy(text.begin(), text.end(), p);
        p[text.size()] = 0;
        GlobalUnlock(block);
      }
      SysLogin->OnSignalInstance(RegisterInstanceMessage(), 3, reinterpret_cast<LPARAM>(block));
      GlobalFree(block);
    }
    // As the start-up does: with OnlyOneInstance the second one ends here.
    if (SysLogin->OnlyOneInstance) {
      delete SysLogin;
      return 0;
    }
  } else {
    Say("first");
  }
  if (argc > 2 && std::strcmp(argv[2], "hotkey") == 0) {
    SysCfg = new TFTSysCfg(nullptr);
    SysCfg->WriteBool(u"hotkey\\enabled", true);
    SysLogin->RegisterMsgHotkey();
    Say("hotkey " + std::to_string(SysLogin->HotkeyId));
  }
  // The message loop, bounded so that a test that dies leaves nothing.
  const DWORD start = GetTickCount();
  SetTimer(nullptr, 0, 100, nullptr);
  while (!Application->Terminated() && GetTickCount() - start < 60000) Application->HandleMessage();
  if (Application->Terminated()) Say("ended");
  // The manager frees the session's objects, the settings among them.
  delete SysLogin;
  SysLogin = nullptr;
  return 0;
}
