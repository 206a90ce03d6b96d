#include "app/Startup.h"

#include <cstdio>

#include "Pub/HttpThreadPool.h"
#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "app/automation/FotarinApp.h"
#include "app/login/ShellHost.h"
#include "app/ProgramWindows.h"
#include "app/login/SysLogin.h"
#include "app/ui/DataModule.h"
#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Messages.h"
#include "platform/win/User.h"

// Present only in a build with the leak checker (the sanitizer build).
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

bool IsFtlLinkParam(const WideString& Param) {
  return Param.size() >= 6 && WideSameText(std::u16string_view(Param).substr(0, 6), u"ftl://");
}

namespace {

// The product's settings are flushed whichever way the start ends.
struct TFlushSettingsAtEnd {
  ~TFlushSettingsAtEnd() {
    if (AppConfig.FileName.empty()) return;
    try {
      AppConfig.Flush();
    } catch (const Exception& e) {
      std::fprintf(stderr, "Fotarin: %s\n", e.what());
    }
  }
};

void ReportError(const char* What) { std::fprintf(stderr, "Fotarin: %s\n", What); }

}  // namespace

void ProgramExit() {
  if (DM) {
    DM->Exit();
  } else if (SysLogin) {
    SysLogin->ReLogin = false;
    SysLogin->Logout(false);
    SysLogin->EndSession(false);
  } else if (Application) {
    Application->Terminate();
  }
}

int RunLoginLoop() {
  int loopCount = 0;
  do {
    if (DM) DM->TrayIcon->SetActive(true);
    // Only the first pass may log in silently, and not when another
    // instance was running at start.
    const bool showUI = loopCount > 0 || (SysLogin && SysLogin->SecondInstance);
    if (FotarinApp->Login(showUI, false)) Application->Run();
    Application->SetTerminated(false);
    if (SysLogin) SysLogin->SetAutoAway(false);
    if (ShellHost) ShellHost->UpdateTrayIcon();
    ++loopCount;
  } while (SysLogin && SysLogin->ReLogin);
  return loopCount;
}

int FotarinMain() {
  TFlushSettingsAtEnd flushAtEnd;
  // The application window and the main thread's COM apartment come first:
  // the class factories below live in it.
  if (!Application) new TApplication(nullptr);
  // The library only records the application's message boxes (its tests
  // read them); the program shows them.
  SetMessageBoxRoutine([](HWND Owner, const WideString& Text, const WideString& Caption, UINT Flags) {
    return MessageBoxW(Owner, Text.c_str(), Caption.c_str(), Flags);
  });
  // Before anything that writes files (the registry flushes each change to
  // disk, slow on a busy machine): a stop signal from now on is served by
  // the message loop.
  TStopSignals::Install(StopProgramBySignal);
  OleInitialize(nullptr);
  RegisterAutomationServer();

  // No task-bar button of the hidden application window itself.
  const HWND appWnd = Application->Handle();
  LONG_PTR ex = GetWindowLongPtrW(appWnd, GWL_EXSTYLE);
  SetWindowLongPtrW(appWnd, GWL_EXSTYLE, (ex | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW));

  const WideString programFile = WideParamStr(0);
  WideSetCurrentDir(WideExtractFileDir(programFile));
  FotarinApp = nullptr;
  AppConfig.Init(WideChangeFileExt(programFile, u".ini"), u"Settings");
  // The leak report needs the leak checker, which only the sanitizer build
  // carries; elsewhere the setting has nothing to switch on.
  const bool reportLeaks = AppConfig.ReadBoolIn(u"Settings", u"ReportMemoryLeaksOnShutdown", false);
  const bool startedByUrl = WideParamCount() >= 1 && IsFtlLinkParam(WideParamStr(1));
  Application->SetModalPopupMode(pmAuto);

  int status = 0;
  try {
    // The data module is the shell the application object works through:
    // it comes first (and makes the login manager), then the object's own
    // construction steps load the add-ins.  The start holds the object's
    // reference to the end.
    InstallProgramWindows();
    if (!DM) new TDM(Application);
    TFotarinApplication::Create();
    if (!AutomationHost) {
      // Nothing around the application object shows a window yet.
      std::printf("Fotarin: the user interface is not built yet.\n");
    } else if (SysLogin && SysLogin->SignalRunningInstance() && SysLogin->OnlyOneInstance) {
      // the running instance shows itself
    } else {
      if (SysLogin) {
        SysLogin->StartUrlPending = startedByUrl;
        if (startedByUrl) SysLogin->StartUrl = WideParamStr(1);
        SysLogin->CheckUpdate(false);
      }
      if (!Application->Terminated()) RunLoginLoop();
    }
  } catch (const Exception& e) {
    ReportError(e.what());
    status = 1;
  } catch (const std::exception& e) {
    ReportError(e.what());
    status = 1;
  }
  // A stop signal during the clean-up below (long on a loaded machine) must
  // not kill the program half-way through it.
  TStopSignals::Ending();
  if (TFotarinApplication* app = FotarinApp) {
    try {
      // Freed whatever clients still hold: the windows, the data module
      // (and with it the login manager, which logs out) and the add-ins go
      // now.
      app->Shutdown();
      app->Release();
    } catch (const Exception& e) {
      ReportError(e.what());
      status = 1;
    }
  }
  RevokeAutomationServer();
  // The HTTP workers are waited for while the main thread's message queue
  // still exists: freed by the exit handlers, their wait would find it gone.
  FreeHttpThreadPool();
  // Until the process ends (its exit handlers and the leak check take a
  // while too), a stop signal changes nothing.
  TStopSignals::Uninstall(false);
  if (reportLeaks && __lsan_do_recoverable_leak_check) __lsan_do_recoverable_leak_check();
  return status;
}
