/*
 * Tells when the user last gave input and what state the desktop is in. The constructor settles on
 * one input source for the object's whole life, and GetLastInputTick asks that source at each
 * call. GetDesktopState uses none of this and queries Windows afresh each time.
 */
#include "app/ui/IdleController.h"

#include "platform/rtl/StrUtils.h"

TIdleController* IdleController = nullptr;

TIdleController::TIdleController() {
  if (HMODULE user32 = GetModuleHandleW(u"user32.dll"))
    GetLastInputInfoProc = reinterpret_cast<TGetLastInputInfo>(GetProcAddress(user32, "GetLastInputInfo"));
  // With the system function found, HooksLibrary stays null, so the destructor has nothing to stop
  // or free.
  if (GetLastInputInfoProc) return;
  HooksLibrary = LoadLibraryW(u"FTIdleHooks");
  if (!HooksLibrary) return;
  InitHooks = reinterpret_cast<TInitHooks>(GetProcAddress(HooksLibrary, "InitHooks"));
  StopHooks = reinterpret_cast<TStopHooks>(GetProcAddress(HooksLibrary, "StopHooks"));
  KeyHook = GetProcAddress(HooksLibrary, "KeyHook");
  GetLastTick = reinterpret_cast<TGetLastTick>(GetProcAddress(HooksLibrary, "GetLastTick"));
  if (InitHooks) InitHooks();
}

TIdleController::~TIdleController() {
  if (!HooksLibrary) return;
  // The hooks stop while the library's code is still mapped, hence before FreeLibrary.
  if (StopHooks) StopHooks();
  FreeLibrary(HooksLibrary);
  HooksLibrary = nullptr;
}

DWORD TIdleController::GetLastInputTick() {
  if (HooksLibrary && GetLastTick) return GetLastTick();
  if (GetLastInputInfoProc) {
    LASTINPUTINFO info;
    info.cbSize = sizeof info;
    if (GetLastInputInfoProc(&info)) return info.dwTime;
  }
  return 0;
}

int TIdleController::GetDesktopState() {
  OSVERSIONINFOW v;
  if (GetVersionExW(&v)) {
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion < 5) return dtsUnknown;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion > 89) return dtsUnknown;
  }
  BOOL saver = FALSE;
  if (SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &saver, 0) && saver) return dtsScreenSaver;
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return dtsUnknown;
  HDESK desk = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
  if (!desk) return dtsUnknown;
  int state = dtsUnknown;
  WideChar name[256] = {};
  DWORD needed = 0;
  // The size passed leaves out the last character, so the zeroed buffer keeps a terminator.
  if (GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name - sizeof(WideChar), &needed)) {
    WideString n = name;
    if (WideSameText(n, u"Default")) {
      state = dtsNormal;
    } else if (WideSameText(n, u"Screen-saver")) {
      state = dtsScreenSaver;
    } else if (WideSameText(n, u"Winlogon")) {
      HWINSTA station = OpenWindowStationW(u"winsta0", FALSE, WINSTA_ENUMDESKTOPS | WINSTA_ENUMERATE);
      if (station) {
        DWORD sid = 0;
        // A null buffer only asks for the SID's size. A station without a user has none, so size 0
        // on Winlogon means nobody is logged on, otherwise locked.
        GetUserObjectInformationW(station, UOI_USER_SID, nullptr, 0, &sid);
        state = sid != 0 ? dtsLocked : dtsLogonScreen;
        CloseWindowStation(station);
      }
    }
  }
  CloseDesktop(desk);
  return state;
}
