// What the system tells a program about the user's session and desktop, and
// what reaches its windows from other programs of the same user:
//
// - hot keys: a key combination taken for the whole display (the x11 driver
//   grabs it on the root window); pressing it posts WM_HOTKEY to the window
//   that registered it;
// - broadcast messages: BroadcastSystemMessageW reaches the top-level windows
//   of the same user's other processes over the IPC bus (platform/win/Bus.h);
//   registered messages travel by name, so each process gets its own number;
// - WM_COPYDATA to a window of another process, in the same frames;
// - last input and the screen saver (the display driver's idle source), the
//   input desktop ("Winlogon" while the session is locked);
// - the time format of the user's locale (LC_TIME).
//
// Session lock notices (WM_WTSSESSION_CHANGE) come from the library
// Wtsapi32 (platform/win/wtsapi), which asks the login manager of the
// machine; without one it answers false, as systems without terminal
// services do.
#pragma once

#include <string>
#include <vector>

#include "platform/win/GlobalMemory.h"
#include "platform/win/Messages.h"

using ULONG_PTR = uintptr_t;
using ACCESS_MASK = DWORD;

// ---- hot keys ---------------------------------------------------------------------
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT MOD_ALT = 0x0001, MOD_CONTROL = 0x0002, MOD_SHIFT = 0x0004, MOD_WIN = 0x0008,
                      MOD_NOREPEAT = 0x4000;
inline constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409, ERROR_HOTKEY_NOT_REGISTERED = 1419;
// FALSE with ERROR_HOTKEY_ALREADY_REGISTERED when this or another program
// holds the combination, ERROR_INVALID_WINDOW_HANDLE for a window of another
// thread or none.  WM_HOTKEY: wParam the id, lParam MAKELONG(modifiers, key).
BOOL RegisterHotKey(HWND Wnd, int Id, UINT Modifiers, UINT VirtualKey);
BOOL UnregisterHotKey(HWND Wnd, int Id);

// ---- session notices --------------------------------------------------------------------
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr WPARAM WTS_CONSOLE_CONNECT = 1, WTS_CONSOLE_DISCONNECT = 2, WTS_REMOTE_CONNECT = 3,
                        WTS_REMOTE_DISCONNECT = 4, WTS_SESSION_LOGON = 5, WTS_SESSION_LOGOFF = 6,
                        WTS_SESSION_LOCK = 7, WTS_SESSION_UNLOCK = 8;

// ---- broadcast messages --------------------------------------------------------------------
inline constexpr DWORD BSF_QUERY = 0x1, BSF_IGNORECURRENTTASK = 0x2, BSF_FLUSHDISK = 0x4, BSF_NOHANG = 0x8,
                       BSF_POSTMESSAGE = 0x10, BSF_FORCEIFHUNG = 0x20, BSF_NOTIMEOUTIFNOTHUNG = 0x40,
                       BSF_ALLOWSFW = 0x80, BSF_SENDNOTIFYMESSAGE = 0x100;
// This layer's own: lParam is a global memory block whose bytes (at most
// MaxBroadcastData) travel with the message; each receiving process hands
// its windows a moveable copy of its own, which the system frees later.
inline constexpr DWORD BSF_LPARAMGLOBALDATA = 0x10000000;
inline constexpr size_t MaxBroadcastData = 64 * 1024;
inline constexpr DWORD BSM_ALLCOMPONENTS = 0x0, BSM_VXDS = 0x1, BSM_NETDRIVER = 0x2, BSM_INSTALLABLEDRIVERS = 0x4,
                       BSM_APPLICATIONS = 0x8, BSM_ALLDESKTOPS = 0x10;
// Sends or posts Msg to every top-level window of this process (unless
// BSF_IGNORECURRENTTASK) and of the same user's other processes on the bus.
// Messages below WM_USER and registered messages cross; private ones
// (WM_USER to 0xBFFF) mean nothing elsewhere and are refused (-1,
// ERROR_INVALID_PARAMETER).  Other processes always get the message posted:
// their answers do not come back.  Positive on success, -1 on failure.
long BroadcastSystemMessageW(DWORD Flags, DWORD* Recipients, UINT Msg, WPARAM WParam, LPARAM LParam);
inline long BroadcastSystemMessage(DWORD Flags, DWORD* Recipients, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return BroadcastSystemMessageW(Flags, Recipients, Msg, WParam, LParam);
}
// The name a registered message was registered under (0 when Msg is none).
int GetRegisteredMessageNameW(UINT Msg, WideChar* Buffer, int Size);

// ---- WM_COPYDATA between processes -------------------------------------------------------
struct COPYDATASTRUCT {
  ULONG_PTR dwData = 0;
  DWORD cbData = 0;
  void* lpData = nullptr;
};
inline constexpr DWORD MaxCopyData = 4u << 20;
// Window handles are numbers of their own process.  A window handed to
// another program (on a command line, in a message) is given out as its
// shared handle: SendMessageW of WM_COPYDATA to a shared handle of another
// process carries the bytes over the bus and waits for the answer, serving
// this thread's messages meanwhile; to one of this process it is the window
// itself.  nullptr for a window that is not one.
HWND SharedWindowHandle(HWND Wnd);
// True for a shared handle of another process.
bool IsForeignWindow(HWND Wnd);

// ---- idle time, screen saver and desktops ---------------------------------------------------
struct LASTINPUTINFO {
  UINT cbSize = sizeof(LASTINPUTINFO);
  DWORD dwTime = 0;
};
// The tick (GetTickCount) of the last keyboard or mouse input of the user,
// from the display driver.  FALSE (ERROR_NOT_SUPPORTED) when the display
// has no such information: then GetProcAddress finds no "GetLastInputInfo"
// in "user32.dll" either.
BOOL GetLastInputInfo(LASTINPUTINFO* Info);

inline constexpr UINT SPI_GETSCREENSAVERRUNNING = 0x0072;

using HDESK = HANDLE;
using HWINSTA = HANDLE;
inline constexpr DWORD DESKTOP_READOBJECTS = 0x0001,
                       WINSTA_ENUMDESKTOPS = 0x0001, WINSTA_ENUMERATE = 0x0100;
inline constexpr int UOI_FLAGS = 1, UOI_NAME = 2, UOI_TYPE = 3, UOI_USER_SID = 4;
// The desktop that takes input now: "Default", or "Winlogon" while the
// session is locked (the login manager's LockedHint, asked through the
// library Wtsapi32's "FotSessionLockedHint").
HDESK OpenInputDesktop(DWORD Flags, BOOL Inherit, ACCESS_MASK Access);
BOOL CloseDesktop(HDESK Desktop);
HWINSTA OpenWindowStationW(const WideChar* Name, BOOL Inherit, ACCESS_MASK Access);
BOOL CloseWindowStation(HWINSTA Station);
// UOI_NAME: the name as UTF-16 with its zero; UOI_USER_SID of a window
// station: the user's id (Needed 0 when no user is logged on).  FALSE with
// ERROR_INSUFFICIENT_BUFFER and Needed set when Buffer is too small.
BOOL GetUserObjectInformationW(HANDLE Object, int Index, void* Buffer, DWORD Size, DWORD* Needed);

// ---- locale --------------------------------------------------------------------------------------
using LCID = DWORD;
using LCTYPE = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800, LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003, LOCALE_STIME = 0x001E, LOCALE_ITIME = 0x0023;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
LCID GetThreadLocale();
LCID GetUserDefaultLCID();
// LOCALE_STIMEFORMAT ("HH:mm:ss", "h:mm:ss tt"), LOCALE_STIME and
// LOCALE_ITIME from the time format of the user's LC_TIME locale.  The
// length with the zero; with Size 0 the length needed; 0 with
// ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_FLAGS.
int GetLocaleInfoW(LCID Locale, LCTYPE Type, WideChar* Buffer, int Size);
inline int GetLocaleInfo(LCID Locale, LCTYPE Type, WideChar* Buffer, int Size) {
  return GetLocaleInfoW(Locale, Type, Buffer, Size);
}

namespace fotwin {
// A strftime time format (nl_langinfo's T_FMT) written as the system's time
// picture: %H "HH", %I "hh", %M "mm", %S "ss", %p "tt", %T, %R and %r in
// their parts; other letters are quoted.
WideString TimePictureOfStrftime(const std::string& Format);
// The time format of LC_TIME (LC_ALL, LC_TIME, LANG), "%H:%M:%S" for C.
std::string LocaleTimeFormat();

// ---- the idle source, as the display drivers feed it ------------------------------------------
// Every injected or driver input calls this (the headless idle source).
void NoteUserInput();

// The number of a message registered under Name in this process, 0 when
// none is (a name from outside registers nothing).
UINT FindRegisteredMessage(const WideString& Name);

// ---- hot keys, as the display drivers feed them ------------------------------------------------
// The combination was pressed: WM_HOTKEY goes to the window holding it.
// True when a registration took it.
bool InputHotKey(UINT Modifiers, UINT VirtualKey);
}  // namespace fotwin
