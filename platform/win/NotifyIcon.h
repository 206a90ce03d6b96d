// The notification area: icons of a window with a callback message, tips
// and balloons (Shell_NotifyIcon), and the shell's version.
//
// The host shows the icons (the display driver: a StatusNotifierItem on the
// session bus under X11, a recorded tray on the headless screen).  What the
// host reports comes back as the callback message to the icon's window,
// with the icon's id in WParam and the notification in LParam.  When a host
// appears or comes back it knows no icons: "TaskbarCreated" goes to the
// top-level windows and to every window that has had an icon, and the
// owners add theirs again.  Without a host, NIM_ADD fails.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win/User.h"

inline constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2, NIM_SETFOCUS = 3, NIM_SETVERSION = 4;
inline constexpr UINT NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4, NIF_STATE = 8, NIF_INFO = 16;
inline constexpr DWORD NIIF_NONE = 0, NIIF_INFO = 1, NIIF_WARNING = 2, NIIF_ERROR = 3, NIIF_NOSOUND = 0x10;
// Notifications of shells from 5.0 (version 3 and above).
inline constexpr UINT NIN_SELECT = WM_USER, NIN_KEYSELECT = WM_USER + 1, NIN_BALLOONSHOW = WM_USER + 2,
                      NIN_BALLOONHIDE = WM_USER + 3, NIN_BALLOONTIMEOUT = WM_USER + 4,
                      NIN_BALLOONUSERCLICK = WM_USER + 5;
inline constexpr UINT NOTIFYICON_VERSION = 3;

// The record in its version-2 form.  On 32-bit systems the 8-bit record is
// 488 bytes and the UTF-16 one 936; here the window and icon handles are 8
// bytes wide, which gives 504 and 952.
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  char szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  char szInfoTitle[64];
  DWORD dwInfoFlags;
};
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == 8 && offsetof(NOTIFYICONDATAA, hIcon) == 32);
static_assert(offsetof(NOTIFYICONDATAA, szTip) == 40 && offsetof(NOTIFYICONDATAA, szInfo) == 176);
static_assert(offsetof(NOTIFYICONDATAA, uTimeout) == 432 && offsetof(NOTIFYICONDATAA, szInfoTitle) == 436);
static_assert(sizeof(NOTIFYICONDATAA) == 504);

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WideChar szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WideChar szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WideChar szInfoTitle[64];
  DWORD dwInfoFlags;
};
static_assert(offsetof(NOTIFYICONDATAW, szTip) == 40 && offsetof(NOTIFYICONDATAW, szInfo) == 304);
static_assert(offsetof(NOTIFYICONDATAW, uTimeout) == 816 && offsetof(NOTIFYICONDATAW, szInfoTitle) == 820);
static_assert(sizeof(NOTIFYICONDATAW) == 952);

// FALSE for a record too small, an unknown icon (modify, delete, version),
// an icon already there (add) or no host (add).
BOOL Shell_NotifyIconW(DWORD Message, NOTIFYICONDATAW* Data);
BOOL Shell_NotifyIconA(DWORD Message, NOTIFYICONDATAA* Data);
inline BOOL Shell_NotifyIcon(DWORD Message, NOTIFYICONDATAA* Data) { return Shell_NotifyIconA(Message, Data); }

struct NOTIFYICONIDENTIFIER {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  uint8_t guidItem[16];  // unused: icons are told apart by window and id
};
// Where the host shows the icon (screen coordinates): false when the host
// does not tell, or there is no such icon.
BOOL Shell_NotifyIconGetRect(const NOTIFYICONIDENTIFIER* Identifier, RECT* IconLocation);

namespace fotwin {

// The shell's version: 6.1 unless a test switches it.
struct TShellVersion {
  DWORD Major = 6;
  DWORD Minor = 1;
};
TShellVersion ShellVersion();
void SetShellVersion(const TShellVersion& Version);
// The file version (major in the high word, minor in the low one) of
// "shell32.dll", whatever its path or case; 0 for other files.
DWORD GetShellFileVersion(const WideString& FileName);

// An icon as the host sees it.
struct TTrayIcon {
  HWND Owner = nullptr;
  UINT Id = 0;
  UINT CallbackMessage = 0;
  HICON Icon = nullptr;  // the tray's own copy
  WideString Tip;
  UINT Version = 0;
};
// A balloon: empty title and text take the shown one down.
struct TTrayBalloon {
  WideString Title, Text;
  DWORD InfoFlags = 0;  // NIIF_*
  UINT Timeout = 0;     // milliseconds
};
std::vector<TTrayIcon> TrayIcons();
bool FindTrayIcon(HWND Owner, UINT Id, TTrayIcon& Icon);
// Icon's pixels at Size x Size, ARGB (alpha in the high byte), rows top first.
std::vector<uint32_t> IconArgb(HICON Icon, int Size);

// For the hosts, on the main thread.  Activate: the primary click (513 and
// 514, or 515 and 514 when it comes again within the double-click time);
// SecondaryActivate: the middle button (519, 520); ContextMenu: the right
// button and the menu request (516, 517, WM_CONTEXTMENU).
void TrayActivate(HWND Owner, UINT Id);
void TraySecondaryActivate(HWND Owner, UINT Id);
void TrayContextMenu(HWND Owner, UINT Id);
// The balloon's end: clicked (NIN_BALLOONUSERCLICK), expired or closed by the
// user (NIN_BALLOONTIMEOUT), or taken down by the owner (NIN_BALLOONHIDE).
enum TBalloonEnd { beClicked, beTimeout, beHidden };
void TrayBalloonEnded(HWND Owner, UINT Id, TBalloonEnd End);
// The host went (false) or appeared (true): the icons are dropped either way,
// and an appearing host makes the owners add theirs again.
void TrayHostChanged(bool Present);

}  // namespace fotwin
