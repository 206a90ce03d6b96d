// How long the user has not touched keyboard or mouse, and whether the
// desktop is locked, on the logon screen or showing the screen saver: the
// facts of the automatic away presence.  The one object is IdleController,
// made by the data module.
#pragma once

#include "platform/win/Library.h"
#include "platform/win/User.h"

// GetDesktopState's answers.
enum : int {
  dtsUnknown = 0,
  dtsNormal = 1,
  dtsLocked = 2,
  dtsLogonScreen = 3,
  dtsScreenSaver = 4,
};

class TIdleController {
public:
  // The system's GetLastInputInfo is looked up in user32; only where it is
  // missing the library FTIdleHooks is loaded and its hooks started.
  TIdleController();
  ~TIdleController();
  TIdleController(const TIdleController&) = delete;
  TIdleController& operator=(const TIdleController&) = delete;

  // The tick of the last input: the hooks' when loaded, else the system's;
  // 0 when neither can say.
  DWORD GetLastInputTick();
  int GetDesktopState();

  using TInitHooks = BOOL (*)();
  using TStopHooks = void (*)();
  using TGetLastTick = DWORD (*)();
  using TGetLastInputInfo = BOOL (*)(LASTINPUTINFO*);

  HMODULE HooksLibrary = nullptr;
  TInitHooks InitHooks = nullptr;
  TStopHooks StopHooks = nullptr;
  FARPROC KeyHook = nullptr;
  TGetLastTick GetLastTick = nullptr;
  TGetLastInputInfo GetLastInputInfoProc = nullptr;
};

extern TIdleController* IdleController;
