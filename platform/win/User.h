// The window system over the message core: window geometry, the parent,
// child and owner trees with their z-order, showing and moving, painting and
// invalidation, window DCs, the default window procedure with a plain frame
// and plain scroll bars, input (mouse, keyboard, capture, focus, activation),
// and the reported system.
//
// Every window lives on the virtual screen of the display driver
// (platform/win/drivers/Driver.h); top-level windows keep a backing surface
// of their size that child windows draw into, and the driver composes them.
// Like the platform's, these calls are made on the windows' own thread.
#pragma once

#include <functional>
#include <string>

#include "platform/win/Clipboard.h"
#include "platform/win/Gdi.h"
#include "platform/win/Library.h"
#include "platform/win/Messages.h"
#include "platform/win/Session.h"

struct HMENU__;
using HMENU = HMENU__*;
using HHOOK = void*;
using HMONITOR = void*;
using SHORT = int16_t;

constexpr LPARAM MAKELONG(int Lo, int Hi) {
  return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(Lo)) | (static_cast<DWORD>(static_cast<WORD>(Hi)) << 16));
}
constexpr WORD LOWORD(uintptr_t V) { return static_cast<WORD>(V & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t V) { return static_cast<WORD>((V >> 16) & 0xFFFF); }
constexpr int GET_X_LPARAM(LPARAM L) { return static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(L))); }
constexpr int GET_Y_LPARAM(LPARAM L) { return static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(L))); }

// ---- messages --------------------------------------------------------------
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_WININICHANGE = 0x001A;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_DELETEITEM = 0x002D;
inline constexpr UINT WM_VKEYTOITEM = 0x002E;
inline constexpr UINT WM_CHARTOITEM = 0x002F;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_COMPAREITEM = 0x0039;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCMBUTTONUP = 0x00A8;
inline constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
inline constexpr UINT WM_NCXBUTTONDBLCLK = 0x00AD;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSDEADCHAR = 0x0107;
inline constexpr UINT WM_UNICHAR = 0x0109;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_NCMOUSEHOVER = 0x02A0;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
inline constexpr UINT WM_RENDERFORMAT = 0x0305;
inline constexpr UINT WM_RENDERALLFORMATS = 0x0306;
inline constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;

// What a control asks for in WM_GETDLGCODE.
inline constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4,
                         DLGC_WANTMESSAGE = 0x4, DLGC_HASSETSEL = 0x8, DLGC_DEFPUSHBUTTON = 0x10,
                         DLGC_UNDEFPUSHBUTTON = 0x20, DLGC_RADIOBUTTON = 0x40, DLGC_WANTCHARS = 0x80,
                         DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000;
// Edit notifications (WM_COMMAND); the hot-key control sends EN_CHANGE too.
inline constexpr WORD EN_CHANGE = 0x0300;

// ---- styles ----------------------------------------------------------------
inline constexpr DWORD WS_OVERLAPPED = 0;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400;
inline constexpr DWORD WS_EX_LEFTSCROLLBAR = 0x00004000;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_COMPOSITED = 0x02000000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_DROPSHADOW = 0x00020000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ---- positions -------------------------------------------------------------
struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0, y = 0, cx = 0, cy = 0;
  UINT flags = 0;
};
struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS* lppos = nullptr;
};
struct MINMAXINFO {
  POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};
struct STYLESTRUCT {
  DWORD styleOld = 0, styleNew = 0;
};
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_DRAWFRAME = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOREPOSITION = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_DEFERERASE = 0x2000;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MINIMIZED = 1;
inline constexpr UINT SIZE_MAXIMIZED = 2;
inline constexpr LRESULT WVR_VALIDRECTS = 0x0400;
inline constexpr LRESULT WVR_REDRAW = 0x0300;
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
inline constexpr UINT GW_ENABLEDPOPUP = 6;
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

HWND CreateWindowW(const WideChar* ClassName, const WideChar* WindowName, DWORD Style, int X, int Y, int Width,
                   int Height, HWND Parent, HANDLE Menu, HANDLE Instance, void* Param);
BOOL SetWindowPos(HWND Wnd, HWND InsertAfter, int X, int Y, int Cx, int Cy, UINT Flags);
BOOL MoveWindow(HWND Wnd, int X, int Y, int Width, int Height, BOOL Repaint);
// Answers whether the window was visible before.
BOOL ShowWindow(HWND Wnd, int Cmd);
BOOL IsWindowVisible(HWND Wnd);
BOOL IsWindowEnabled(HWND Wnd);
// Answers whether the window was disabled before.
BOOL EnableWindow(HWND Wnd, BOOL Enable);
BOOL IsIconic(HWND Wnd);
BOOL IsZoomed(HWND Wnd);
BOOL IsChild(HWND Parent, HWND Wnd);
BOOL GetWindowRect(HWND Wnd, RECT* R);
BOOL GetClientRect(HWND Wnd, RECT* R);
BOOL ClientToScreen(HWND Wnd, POINT* P);
BOOL ScreenToClient(HWND Wnd, POINT* P);
// From the client area of From to that of To (nullptr: the screen).
int MapWindowPoints(HWND From, HWND To, POINT* Points, UINT Count);
BOOL AdjustWindowRectEx(RECT* R, DWORD Style, BOOL Menu, DWORD ExStyle);
HWND GetWindow(HWND Wnd, UINT Cmd);
HWND GetAncestor(HWND Wnd, UINT Flags);
HWND GetTopWindow(HWND Wnd);
HWND GetDesktopWindow();
HWND SetParent(HWND Child, HWND NewParent);
BOOL BringWindowToTop(HWND Wnd);
HWND WindowFromPoint(POINT P);
HWND ChildWindowFromPoint(HWND Parent, POINT P);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC Proc, LPARAM Param);
BOOL EnumChildWindows(HWND Parent, WNDENUMPROC Proc, LPARAM Param);
BOOL EnumThreadWindows(DWORD ThreadId, WNDENUMPROC Proc, LPARAM Param);
// Top-level windows by class and caption (either may be null).
HWND FindWindowW(const WideChar* ClassName, const WideChar* WindowName);
HWND FindWindowExW(HWND Parent, HWND After, const WideChar* ClassName, const WideChar* WindowName);
// The window's class name, cut to Max - 1 units; 0 for no window.
int GetClassNameW(HWND Wnd, WideChar* Buffer, int Max);
int GetWindowTextW(HWND Wnd, WideChar* Buffer, int Max);
int GetWindowTextLengthW(HWND Wnd);
BOOL SetWindowTextW(HWND Wnd, const WideChar* Text);
WideString GetWindowText(HWND Wnd);
int GetDlgCtrlID(HWND Wnd);
HWND GetDlgItem(HWND Dialog, int Id);
HMENU GetMenu(HWND Wnd);
BOOL SetMenu(HWND Wnd, HMENU Menu);

// Window regions (window coordinates); the system owns the region afterwards.
int SetWindowRgn(HWND Wnd, HRGN Rgn, BOOL Redraw);
// Copies the region into Rgn; ERROR_REGION when the window has none.
int GetWindowRgn(HWND Wnd, HRGN Rgn);

// Properties and atoms.
BOOL SetPropW(HWND Wnd, const WideChar* Name, HANDLE Data);
HANDLE GetPropW(HWND Wnd, const WideChar* Name);
HANDLE RemovePropW(HWND Wnd, const WideChar* Name);
ATOM GlobalAddAtomW(const WideChar* Name);
ATOM GlobalFindAtomW(const WideChar* Name);
ATOM GlobalDeleteAtom(ATOM Atom);
UINT GlobalGetAtomNameW(ATOM Atom, WideChar* Buffer, int Size);
inline const WideChar* MAKEINTATOM(ATOM A) { return reinterpret_cast<const WideChar*>(static_cast<uintptr_t>(A)); }

// Layered windows.
inline constexpr DWORD LWA_COLORKEY = 1;
inline constexpr DWORD LWA_ALPHA = 2;
inline constexpr DWORD ULW_COLORKEY = 1;
inline constexpr DWORD ULW_ALPHA = 2;
inline constexpr DWORD ULW_OPAQUE = 4;
BOOL SetLayeredWindowAttributes(HWND Wnd, COLORREF Key, BYTE Alpha, DWORD Flags);
BOOL GetLayeredWindowAttributes(HWND Wnd, COLORREF* Key, BYTE* Alpha, DWORD* Flags);
// Per-pixel alpha: the premultiplied 32-bit image of Src at SrcPos becomes
// the window's picture.
BOOL UpdateLayeredWindow(HWND Wnd, HDC Dst, POINT* Pos, SIZE* Size, HDC Src, POINT* SrcPos, COLORREF Key,
                         BLENDFUNCTION* Blend, DWORD Flags);

// Does nothing here: there is no desktop window manager to ask.
long DwmSetWindowAttribute(HWND Wnd, DWORD Attribute, const void* Value, DWORD Size);

// ---- painting --------------------------------------------------------------
struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  RECT rcPaint;
  BOOL fRestore = FALSE, fIncUpdate = FALSE;
  BYTE rgbReserved[32] = {};
};
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;
inline constexpr DWORD DCX_WINDOW = 0x1;
inline constexpr DWORD DCX_CACHE = 0x2;
inline constexpr DWORD DCX_NORESETATTRS = 0x4;
inline constexpr DWORD DCX_CLIPCHILDREN = 0x8;
inline constexpr DWORD DCX_CLIPSIBLINGS = 0x10;
inline constexpr DWORD DCX_PARENTCLIP = 0x20;
inline constexpr DWORD DCX_EXCLUDERGN = 0x40;
inline constexpr DWORD DCX_INTERSECTRGN = 0x80;
inline constexpr DWORD DCX_EXCLUDEUPDATE = 0x100;
inline constexpr DWORD DCX_INTERSECTUPDATE = 0x200;
inline constexpr DWORD DCX_LOCKWINDOWUPDATE = 0x400;
inline constexpr DWORD DCX_VALIDATE = 0x200000;
inline constexpr DWORD DCX_USESTYLE = 0x10000;
inline constexpr LPARAM PRF_CHECKVISIBLE = 0x1;
inline constexpr LPARAM PRF_NONCLIENT = 0x2;
inline constexpr LPARAM PRF_CLIENT = 0x4;
inline constexpr LPARAM PRF_ERASEBKGND = 0x8;
inline constexpr LPARAM PRF_CHILDREN = 0x10;
inline constexpr LPARAM PRF_OWNED = 0x20;
inline constexpr UINT SW_SCROLLCHILDREN = 1;
inline constexpr UINT SW_INVALIDATE = 2;
inline constexpr UINT SW_ERASE = 4;

BOOL InvalidateRect(HWND Wnd, const RECT* R, BOOL Erase);
BOOL InvalidateRgn(HWND Wnd, HRGN Rgn, BOOL Erase);
BOOL ValidateRect(HWND Wnd, const RECT* R);
BOOL ValidateRgn(HWND Wnd, HRGN Rgn);
BOOL GetUpdateRect(HWND Wnd, RECT* R, BOOL Erase);
int GetUpdateRgn(HWND Wnd, HRGN Rgn, BOOL Erase);
BOOL UpdateWindow(HWND Wnd);
// Rects and regions are in client coordinates (with RDW_FRAME the whole
// window is meant when both are null).
BOOL RedrawWindow(HWND Wnd, const RECT* R, HRGN Rgn, UINT Flags);
HDC BeginPaint(HWND Wnd, PAINTSTRUCT* Paint);
BOOL EndPaint(HWND Wnd, const PAINTSTRUCT* Paint);
HDC GetDC(HWND Wnd);
HDC GetWindowDC(HWND Wnd);
// Clip (screen coordinates) with DCX_INTERSECTRGN or DCX_EXCLUDERGN; the
// call takes the region over.
HDC GetDCEx(HWND Wnd, HRGN Clip, DWORD Flags);
int ReleaseDC(HWND Wnd, HDC DC);
HWND WindowFromDC(HDC DC);
int ScrollWindowEx(HWND Wnd, int Dx, int Dy, const RECT* Scroll, const RECT* Clip, HRGN Update, RECT* UpdateRect,
                   UINT Flags);
BOOL ScrollWindow(HWND Wnd, int Dx, int Dy, const RECT* Scroll, const RECT* Clip);
BOOL LockWindowUpdate(HWND Wnd);

// ---- scroll bars --------------------------------------------------------------
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;
inline constexpr UINT SB_LINEUP = 0;
inline constexpr UINT SB_LINELEFT = 0;
inline constexpr UINT SB_LINEDOWN = 1;
inline constexpr UINT SB_LINERIGHT = 1;
inline constexpr UINT SB_PAGEUP = 2;
inline constexpr UINT SB_PAGELEFT = 2;
inline constexpr UINT SB_PAGEDOWN = 3;
inline constexpr UINT SB_PAGERIGHT = 3;
inline constexpr UINT SB_THUMBPOSITION = 4;
inline constexpr UINT SB_THUMBTRACK = 5;
inline constexpr UINT SB_TOP = 6;
inline constexpr UINT SB_BOTTOM = 7;
inline constexpr UINT SB_ENDSCROLL = 8;
inline constexpr UINT SIF_RANGE = 1;
inline constexpr UINT SIF_PAGE = 2;
inline constexpr UINT SIF_POS = 4;
inline constexpr UINT SIF_DISABLENOSCROLL = 8;
inline constexpr UINT SIF_TRACKPOS = 16;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
struct SCROLLINFO {
  UINT cbSize = 28;
  UINT fMask = 0;
  int nMin = 0, nMax = 0;
  UINT nPage = 0;
  int nPos = 0, nTrackPos = 0;
};
int SetScrollInfo(HWND Wnd, int Bar, const SCROLLINFO* Info, BOOL Redraw);
BOOL GetScrollInfo(HWND Wnd, int Bar, SCROLLINFO* Info);
int SetScrollPos(HWND Wnd, int Bar, int Pos, BOOL Redraw);
int GetScrollPos(HWND Wnd, int Bar);
BOOL SetScrollRange(HWND Wnd, int Bar, int Min, int Max, BOOL Redraw);
BOOL GetScrollRange(HWND Wnd, int Bar, int* Min, int* Max);
BOOL ShowScrollBar(HWND Wnd, int Bar, BOOL Show);

// ---- default window procedure -------------------------------------------------
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTSYSMENU = 3;
inline constexpr LRESULT HTGROWBOX = 4;
inline constexpr LRESULT HTSIZE = 4;
inline constexpr LRESULT HTMENU = 5;
inline constexpr LRESULT HTHSCROLL = 6;
inline constexpr LRESULT HTVSCROLL = 7;
inline constexpr LRESULT HTMINBUTTON = 8;
inline constexpr LRESULT HTMAXBUTTON = 9;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT HTBORDER = 18;
inline constexpr LRESULT HTOBJECT = 19;
inline constexpr LRESULT HTCLOSE = 20;
inline constexpr LRESULT HTHELP = 21;
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_NEXTWINDOW = 0xF040;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_VSCROLL = 0xF070;
inline constexpr WPARAM SC_HSCROLL = 0xF080;
inline constexpr WPARAM SC_MOUSEMENU = 0xF090;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr WPARAM SC_TASKLIST = 0xF130;
inline constexpr WPARAM SC_DEFAULT = 0xF160;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;
// The frame a style gets (borders, caption, menu bar and scroll bars).
RECT NonClientMargins(HWND Wnd);

// ---- input ------------------------------------------------------------------------
inline constexpr WPARAM MK_LBUTTON = 1;
inline constexpr WPARAM MK_RBUTTON = 2;
inline constexpr WPARAM MK_SHIFT = 4;
inline constexpr WPARAM MK_CONTROL = 8;
inline constexpr WPARAM MK_MBUTTON = 0x10;
inline constexpr int VK_LBUTTON = 1;
inline constexpr int VK_RBUTTON = 2;
inline constexpr int VK_CANCEL = 3;
inline constexpr int VK_MBUTTON = 4;
inline constexpr int VK_BACK = 8;
inline constexpr int VK_TAB = 9;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;
inline constexpr int VK_APPS = 0x5D;
inline constexpr int VK_SELECT = 0x29;
inline constexpr int VK_SNAPSHOT = 0x2C;
inline constexpr int VK_HELP = 0x2F;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_NUMPAD9 = 0x69;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SEPARATOR = 0x6C;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F3 = 0x72;
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F12 = 0x7B;
inline constexpr int VK_F24 = 0x87;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
inline constexpr int VK_OEM_1 = 0xBA;
inline constexpr int VK_OEM_PLUS = 0xBB;
inline constexpr int VK_OEM_COMMA = 0xBC;
inline constexpr int VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE;
inline constexpr int VK_OEM_2 = 0xBF;
inline constexpr int VK_OEM_3 = 0xC0;
inline constexpr int VK_OEM_4 = 0xDB;
inline constexpr int VK_OEM_5 = 0xDC;
inline constexpr int VK_OEM_6 = 0xDD;
inline constexpr int VK_OEM_7 = 0xDE;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
// Scan codes are the virtual-key codes here (the drivers report keys by
// virtual key), so the two maps are the identity on known keys.
inline constexpr UINT MAPVK_VK_TO_VSC = 0, MAPVK_VSC_TO_VK = 1, MAPVK_VK_TO_CHAR = 2;
UINT MapVirtualKeyW(UINT Code, UINT MapType);
// The key's name from a key message's LParam (scan code in bits 16 to 23):
// "Ctrl", "Page Up", "Num 5", "F7", "A"; 0 when it has none.
int GetKeyNameTextW(LONG LParam, WideChar* Buffer, int Size);
SHORT GetKeyState(int Key);
SHORT GetAsyncKeyState(int Key);
BOOL GetKeyboardState(BYTE* State);
HWND SetCapture(HWND Wnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND Wnd);
HWND GetFocus();
HWND SetActiveWindow(HWND Wnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND Wnd);
HWND GetForegroundWindow();
// The input state (focus, active window, keys) is one for the whole process
// here, so threads share it already: TRUE for two different thread ids,
// FALSE for 0 or a thread attached to itself.
BOOL AttachThreadInput(DWORD IdAttach, DWORD IdAttachTo, BOOL Attach);
BOOL GetCursorPos(POINT* P);
BOOL SetCursorPos(int X, int Y);
DWORD GetMessagePos();
UINT GetDoubleClickTime();
BOOL SetDoubleClickTime(UINT Ms);

inline constexpr DWORD TME_HOVER = 1;
inline constexpr DWORD TME_LEAVE = 2;
inline constexpr DWORD TME_NONCLIENT = 0x10;
inline constexpr DWORD TME_QUERY = 0x40000000;
inline constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
  DWORD cbSize = 24;
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = HOVER_DEFAULT;
};
BOOL TrackMouseEvent(TRACKMOUSEEVENT* Event);

// Cursors: the standard ones by id; SetCursor answers the previous one.
inline constexpr uintptr_t IDC_ARROW = 32512;
inline constexpr uintptr_t IDC_IBEAM = 32513;
inline constexpr uintptr_t IDC_WAIT = 32514;
inline constexpr uintptr_t IDC_CROSS = 32515;
inline constexpr uintptr_t IDC_UPARROW = 32516;
inline constexpr uintptr_t IDC_SIZENWSE = 32642;
inline constexpr uintptr_t IDC_SIZENESW = 32643;
inline constexpr uintptr_t IDC_SIZEWE = 32644;
inline constexpr uintptr_t IDC_SIZENS = 32645;
inline constexpr uintptr_t IDC_SIZEALL = 32646;
inline constexpr uintptr_t IDC_NO = 32648;
inline constexpr uintptr_t IDC_HAND = 32649;
inline constexpr uintptr_t IDC_APPSTARTING = 32650;
HCURSOR LoadCursorW(HANDLE Instance, const WideChar* Name);

// Icons: the system's stock icons by id (null Instance), and icons of a
// module's resources by name or number (Resources/.../ICON).  LoadIconW
// answers the shared icon at the system size (SM_CXICON).
inline constexpr uintptr_t IDI_APPLICATION = 32512;
inline constexpr uintptr_t IDI_HAND = 32513, IDI_ERROR = 32513;
inline constexpr uintptr_t IDI_QUESTION = 32514;
inline constexpr uintptr_t IDI_EXCLAMATION = 32515, IDI_WARNING = 32515;
inline constexpr uintptr_t IDI_ASTERISK = 32516, IDI_INFORMATION = 32516;
inline constexpr uintptr_t IDI_WINLOGO = 32517;
inline constexpr uintptr_t IDI_SHIELD = 32518;
HICON LoadIconW(HANDLE Instance, const WideChar* Name);
inline constexpr UINT IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0, LR_MONOCHROME = 0x1, LR_COLOR = 0x2, LR_COPYRETURNORG = 0x4,
                      LR_COPYDELETEORG = 0x8, LR_LOADFROMFILE = 0x10, LR_DEFAULTSIZE = 0x40, LR_VGACOLOR = 0x80,
                      LR_CREATEDIBSECTION = 0x2000, LR_COPYFROMRESOURCE = 0x4000, LR_SHARED = 0x8000;
// Icons and cursors (IMAGE_ICON, IMAGE_CURSOR): a null Instance with a
// stock id gives the system's picture, LR_LOADFROMFILE reads Name as a
// file, otherwise the module's resource.  Cx, Cy 0 mean the system size
// with LR_DEFAULTSIZE, else the size of the file's first picture; the
// picture nearest in size is taken and scaled when it differs.  LR_SHARED
// answers one icon for every such call (DestroyIcon leaves it).  Bitmaps are
// not loaded this way here: nullptr with ERROR_NOT_SUPPORTED.
HANDLE LoadImageW(HANDLE Instance, const WideChar* Name, UINT Type, int Cx, int Cy, UINT Flags);
// A new icon of the given size (0: the same) from Image; LR_COPYFROMRESOURCE
// goes back to the pictures the icon was loaded from and takes the nearest
// one; LR_COPYDELETEORG destroys Image.  Icons and cursors only.
HANDLE CopyImage(HANDLE Image, UINT Type, int Cx, int Cy, UINT Flags);
HCURSOR SetCursor(HCURSOR Cursor);
HCURSOR GetCursor();
int ShowCursor(BOOL Show);

// Caret.
BOOL CreateCaret(HWND Wnd, HBITMAP Bitmap, int Width, int Height);
BOOL DestroyCaret();
BOOL SetCaretPos(int X, int Y);
BOOL GetCaretPos(POINT* P);
BOOL ShowCaret(HWND Wnd);
BOOL HideCaret(HWND Wnd);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT Ms);

// In-process low-level keyboard hook (WH_KEYBOARD_LL); a hook answering
// non-zero swallows the key.
inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int HC_ACTION = 0;
inline constexpr DWORD LLKHF_EXTENDED = 1;
inline constexpr DWORD LLKHF_INJECTED = 0x10;
inline constexpr DWORD LLKHF_ALTDOWN = 0x20;
inline constexpr DWORD LLKHF_UP = 0x80;
struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0, scanCode = 0, flags = 0, time = 0;
  ULONG_PTR dwExtraInfo = 0;
};
using HOOKPROC = LRESULT (*)(int, WPARAM, LPARAM);
HHOOK SetWindowsHookExW(int Id, HOOKPROC Proc, HANDLE Module, DWORD ThreadId);
BOOL UnhookWindowsHookEx(HHOOK Hook);
LRESULT CallNextHookEx(HHOOK Hook, int Code, WPARAM WParam, LPARAM LParam);

// ---- the reported system -----------------------------------------------------
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize = 276;
  DWORD dwMajorVersion = 0, dwMinorVersion = 0, dwBuildNumber = 0, dwPlatformId = 0;
  WideChar szCSDVersion[128] = {};
};
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
BOOL GetVersionExW(OSVERSIONINFOW* Info);
BOOL IsThemeActive();
BOOL IsAppThemed();


// ---- menus ------------------------------------------------------------------------
inline constexpr UINT MF_INSERT = 0x0, MF_BYCOMMAND = 0x0, MF_BYPOSITION = 0x400, MF_STRING = 0x0,
                      MF_ENABLED = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_BITMAP = 0x4, MF_UNCHECKED = 0x0,
                      MF_CHECKED = 0x8, MF_POPUP = 0x10, MF_MENUBARBREAK = 0x20, MF_MENUBREAK = 0x40,
                      MF_HILITE = 0x80, MF_OWNERDRAW = 0x100, MF_SEPARATOR = 0x800, MF_DEFAULT = 0x1000,
                      MF_SYSMENU = 0x2000, MF_RIGHTJUSTIFY = 0x4000, MF_MOUSESELECT = 0x8000;
inline constexpr UINT MFT_STRING = 0x0, MFT_BITMAP = 0x4, MFT_MENUBARBREAK = 0x20, MFT_MENUBREAK = 0x40,
                      MFT_OWNERDRAW = 0x100, MFT_RADIOCHECK = 0x200, MFT_SEPARATOR = 0x800, MFT_RIGHTORDER = 0x2000,
                      MFT_RIGHTJUSTIFY = 0x4000;
inline constexpr UINT MFS_ENABLED = 0x0, MFS_GRAYED = 0x3, MFS_DISABLED = 0x3, MFS_CHECKED = 0x8, MFS_HILITE = 0x80,
                      MFS_DEFAULT = 0x1000;
inline constexpr UINT MIIM_STATE = 0x1, MIIM_ID = 0x2, MIIM_SUBMENU = 0x4, MIIM_CHECKMARKS = 0x8, MIIM_TYPE = 0x10,
                      MIIM_DATA = 0x20, MIIM_STRING = 0x40, MIIM_BITMAP = 0x80, MIIM_FTYPE = 0x100;
inline constexpr UINT TPM_LEFTBUTTON = 0x0, TPM_RIGHTBUTTON = 0x2, TPM_LEFTALIGN = 0x0, TPM_CENTERALIGN = 0x4,
                      TPM_RIGHTALIGN = 0x8, TPM_TOPALIGN = 0x0, TPM_VCENTERALIGN = 0x10, TPM_BOTTOMALIGN = 0x20,
                      TPM_NONOTIFY = 0x80, TPM_RETURNCMD = 0x100, TPM_RECURSE = 0x1;
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
inline constexpr UINT ODS_SELECTED = 1, ODS_GRAYED = 2, ODS_DISABLED = 4, ODS_CHECKED = 8, ODS_FOCUS = 0x10,
                      ODS_DEFAULT = 0x20, ODS_HOTLIGHT = 0x40, ODS_NOACCEL = 0x100;
struct MENUITEMINFOW {
  UINT cbSize = 80;
  UINT fMask = 0, fType = 0, fState = 0, wID = 0;
  HMENU hSubMenu = nullptr;
  HBITMAP hbmpChecked = nullptr, hbmpUnchecked = nullptr;
  ULONG_PTR dwItemData = 0;
  WideChar* dwTypeData = nullptr;
  UINT cch = 0;
  HBITMAP hbmpItem = nullptr;
};
struct MEASUREITEMSTRUCT {
  UINT CtlType = 0, CtlID = 0, itemID = 0, itemWidth = 0, itemHeight = 0;
  ULONG_PTR itemData = 0;
};
struct DRAWITEMSTRUCT {
  UINT CtlType = 0, CtlID = 0, itemID = 0, itemAction = 0, itemState = 0;
  HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  RECT rcItem;
  ULONG_PTR itemData = 0;
};
struct DELETEITEMSTRUCT {
  UINT CtlType = 0, CtlID = 0, itemID = 0;
  HWND hwndItem = nullptr;
  ULONG_PTR itemData = 0;
};
struct COMPAREITEMSTRUCT {
  UINT CtlType = 0, CtlID = 0;
  HWND hwndItem = nullptr;
  UINT itemID1 = 0;
  ULONG_PTR itemData1 = 0;
  UINT itemID2 = 0;
  ULONG_PTR itemData2 = 0;
  DWORD dwLocaleId = 0;
};
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU Menu);
BOOL IsMenu(HMENU Menu);
// Item: an id, or a sub-menu handle with MF_POPUP; Text: a string, or item
// data for MF_OWNERDRAW.
BOOL AppendMenuW(HMENU Menu, UINT Flags, UINT_PTR Item, const WideChar* Text);
BOOL InsertMenuW(HMENU Menu, UINT Position, UINT Flags, UINT_PTR Item, const WideChar* Text);
BOOL ModifyMenuW(HMENU Menu, UINT Position, UINT Flags, UINT_PTR Item, const WideChar* Text);
BOOL InsertMenuItemW(HMENU Menu, UINT Item, BOOL ByPosition, const MENUITEMINFOW* Info);
BOOL GetMenuItemInfoW(HMENU Menu, UINT Item, BOOL ByPosition, MENUITEMINFOW* Info);
BOOL SetMenuItemInfoW(HMENU Menu, UINT Item, BOOL ByPosition, const MENUITEMINFOW* Info);
BOOL DeleteMenu(HMENU Menu, UINT Position, UINT Flags);
BOOL RemoveMenu(HMENU Menu, UINT Position, UINT Flags);
int GetMenuItemCount(HMENU Menu);
UINT GetMenuItemID(HMENU Menu, int Pos);
HMENU GetSubMenu(HMENU Menu, int Pos);
int GetMenuStringW(HMENU Menu, UINT Item, WideChar* Buffer, int Max, UINT Flags);
// Answers the previous state (MF_GRAYED, MF_DISABLED), -1 when there is no such item.
int EnableMenuItem(HMENU Menu, UINT Item, UINT Enable);
DWORD CheckMenuItem(HMENU Menu, UINT Item, UINT Check);
UINT GetMenuState(HMENU Menu, UINT Item, UINT Flags);
BOOL SetMenuDefaultItem(HMENU Menu, UINT Item, UINT ByPos);
UINT GetMenuDefaultItem(HMENU Menu, UINT ByPos, UINT Flags);
BOOL DrawMenuBar(HWND Wnd);
// The window's copy of the standard system menu; Revert drops the copy.
HMENU GetSystemMenu(HWND Wnd, BOOL Revert);
// The menu loop: arrows move, Right and Left open and close sub-menus,
// Enter and mnemonics choose, Escape closes.  With TPM_RETURNCMD the chosen
// id is answered (0 for none), otherwise it is posted to Owner as WM_COMMAND.
BOOL TrackPopupMenu(HMENU Menu, UINT Flags, int X, int Y, int Reserved, HWND Owner, const RECT* Rect);
BOOL TrackPopupMenuEx(HMENU Menu, UINT Flags, int X, int Y, HWND Owner, const void* Params);
BOOL EndMenu();

// ---- desktop services --------------------------------------------------------------
inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                      MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_ICONHAND = 0x10, MB_ICONERROR = 0x10,
                      MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30,
                      MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40, MB_DEFBUTTON2 = 0x100,
                      MB_DEFBUTTON3 = 0x200, MB_APPLMODAL = 0x0, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
                      MB_TOPMOST = 0x40000, MB_SETFOREGROUND = 0x10000;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
// A modal window of class "#32770" owned by Owner (disabled meanwhile) with
// one button per answer; Enter gives the default button, Escape cancels
// where a cancel answer exists.
int MessageBoxW(HWND Owner, const WideChar* Text, const WideChar* Caption, UINT Type);
// The text of Box while it is the message box this thread shows; empty for
// any other window.
WideString GetMessageBoxText(HWND Box);
// The display's bell (the x11 driver rings XBell; headless keeps a record).
// Type: MB_OK, MB_ICON*, or 0xFFFFFFFF for the plain beep.
BOOL MessageBeep(UINT Type);

inline constexpr DWORD AW_HOR_POSITIVE = 0x1, AW_HOR_NEGATIVE = 0x2, AW_VER_POSITIVE = 0x4, AW_VER_NEGATIVE = 0x8,
                       AW_CENTER = 0x10, AW_HIDE = 0x10000, AW_ACTIVATE = 0x20000, AW_SLIDE = 0x40000,
                       AW_BLEND = 0x80000;
// Runs on the platform clock in steps of 10 ms (virtual time in tests); the
// window ends shown or hidden as asked.
BOOL AnimateWindow(HWND Wnd, DWORD Time, DWORD Flags);

inline constexpr UINT SPI_GETWORKAREA = 0x30, SPI_SETWORKAREA = 0x2F, SPI_GETANIMATION = 0x48,
                      SPI_SETANIMATION = 0x49, SPI_SETSCREENSAVERRUNNING = 0x61, SPI_GETNONCLIENTMETRICS = 0x29,
                      SPI_GETMENUANIMATION = 0x1002, SPI_GETTOOLTIPANIMATION = 0x1016,
                      SPI_SETTOOLTIPANIMATION = 0x1017, SPI_GETTOOLTIPFADE = 0x1018, SPI_SETTOOLTIPFADE = 0x1019,
                      SPI_GETDRAGFULLWINDOWS = 0x26, SPI_GETWHEELSCROLLLINES = 0x68, SPI_GETFONTSMOOTHING = 0x4A,
                      SPI_GETSCREENSAVEACTIVE = 0x10, SPI_GETDESKWALLPAPER = 0x73, SPI_GETKEYBOARDDELAY = 0x16,
                      SPI_GETKEYBOARDSPEED = 0x0A;
inline constexpr UINT SPIF_UPDATEINIFILE = 1, SPIF_SENDCHANGE = 2;
struct ANIMATIONINFO {
  UINT cbSize = 8;
  int iMinAnimate = 1;
};
struct NONCLIENTMETRICSW {
  UINT cbSize = sizeof(NONCLIENTMETRICSW);
  int iBorderWidth = 1, iScrollWidth = 17, iScrollHeight = 17, iCaptionWidth = 18, iCaptionHeight = 18;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth = 12, iSmCaptionHeight = 15;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth = 18, iMenuHeight = 18;
  LOGFONTW lfMenuFont, lfStatusFont, lfMessageFont;
  int iPaddedBorderWidth = 0;
};
// The values the program reads and sets; set values stay inside this layer
// (with SPIF_SENDCHANGE WM_SETTINGCHANGE goes to the top-level windows).
BOOL SystemParametersInfoW(UINT Action, UINT UiParam, void* PvParam, UINT WinIni);

inline constexpr DWORD ABM_GETSTATE = 4, ABM_GETTASKBARPOS = 5;
inline constexpr UINT ABE_LEFT = 0, ABE_TOP = 1, ABE_RIGHT = 2, ABE_BOTTOM = 3;
inline constexpr UINT ABS_AUTOHIDE = 1, ABS_ALWAYSONTOP = 2;
struct APPBARDATA {
  DWORD cbSize = sizeof(APPBARDATA);
  HWND hWnd = nullptr;
  UINT uCallbackMessage = 0;
  UINT uEdge = 0;
  RECT rc;
  LPARAM lParam = 0;
};
UINT_PTR SHAppBarMessage(DWORD Message, APPBARDATA* Data);

// Monitors: one per profile (the virtual screen); work area from the profile.
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor, rcWork;
  DWORD dwFlags = 0;
};
HMONITOR MonitorFromWindow(HWND Wnd, DWORD Flags);
HMONITOR MonitorFromPoint(POINT P, DWORD Flags);
HMONITOR MonitorFromRect(const RECT* R, DWORD Flags);
BOOL GetMonitorInfoW(HMONITOR Monitor, MONITORINFO* Info);

struct FLASHWINFO {
  UINT cbSize = 32;
  HWND hwnd = nullptr;
  DWORD dwFlags = 0;
  UINT uCount = 0;
  DWORD dwTimeout = 0;
};
inline constexpr DWORD FLASHW_STOP = 0, FLASHW_CAPTION = 1, FLASHW_TRAY = 2, FLASHW_ALL = 3;
// The caption is toggled Count times at once (the driver shows no blinking);
// answers whether the window looked active before.
BOOL FlashWindowEx(const FLASHWINFO* Info);
// Minimize-to-tray animation: nothing to animate here; the call succeeds.
inline constexpr int IDANI_OPEN = 1, IDANI_CAPTION = 3;
BOOL DrawAnimatedRects(HWND Wnd, int Ani, const RECT* From, const RECT* To);
// The owned pop-up that was active last (or Wnd itself).
HWND GetLastActivePopup(HWND Wnd);
struct WINDOWPLACEMENT {
  UINT length = 44;
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition, ptMaxPosition;
  RECT rcNormalPosition;
};
BOOL GetWindowPlacement(HWND Wnd, WINDOWPLACEMENT* Placement);
BOOL SetWindowPlacement(HWND Wnd, const WINDOWPLACEMENT* Placement);

// The names without the W.
inline LRESULT CallWindowProc(WNDPROC Proc, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return CallWindowProcW(Proc, Wnd, Msg, WParam, LParam);
}
inline HCURSOR LoadCursor(HANDLE Instance, const WideChar* Name) { return LoadCursorW(Instance, Name); }
inline HICON LoadIcon(HANDLE Instance, const WideChar* Name) { return LoadIconW(Instance, Name); }
inline HANDLE LoadImage(HANDLE Instance, const WideChar* Name, UINT Type, int Cx, int Cy, UINT Flags) {
  return LoadImageW(Instance, Name, Type, Cx, Cy, Flags);
}
inline BOOL SystemParametersInfo(UINT Action, UINT UiParam, void* PvParam, UINT WinIni) {
  return SystemParametersInfoW(Action, UiParam, PvParam, WinIni);
}
inline BOOL SetProp(HWND Wnd, const WideChar* Name, HANDLE Data) { return SetPropW(Wnd, Name, Data); }
inline HANDLE GetProp(HWND Wnd, const WideChar* Name) { return GetPropW(Wnd, Name); }
inline HANDLE RemoveProp(HWND Wnd, const WideChar* Name) { return RemovePropW(Wnd, Name); }
inline HWND FindWindow(const WideChar* ClassName, const WideChar* WindowName) {
  return FindWindowW(ClassName, WindowName);
}
inline int GetWindowTextLength(HWND Wnd) { return GetWindowTextLengthW(Wnd); }
inline BOOL SetWindowText(HWND Wnd, const WideChar* Text) { return SetWindowTextW(Wnd, Text); }
inline int MessageBox(HWND Owner, const WideChar* Text, const WideChar* Caption, UINT Type) {
  return MessageBoxW(Owner, Text, Caption, Type);
}
inline BOOL AppendMenu(HMENU Menu, UINT Flags, UINT_PTR Item, const WideChar* Text) {
  return AppendMenuW(Menu, Flags, Item, Text);
}
inline BOOL InsertMenu(HMENU Menu, UINT Position, UINT Flags, UINT_PTR Item, const WideChar* Text) {
  return InsertMenuW(Menu, Position, Flags, Item, Text);
}
inline BOOL GetMonitorInfo(HMONITOR Monitor, MONITORINFO* Info) { return GetMonitorInfoW(Monitor, Info); }
inline ATOM GlobalAddAtom(const WideChar* Name) { return GlobalAddAtomW(Name); }
inline ATOM GlobalFindAtom(const WideChar* Name) { return GlobalFindAtomW(Name); }
inline HHOOK SetWindowsHookEx(int Id, HOOKPROC Proc, HANDLE Module, DWORD ThreadId) {
  return SetWindowsHookExW(Id, Proc, Module, ThreadId);
}
inline BOOL GetVersionEx(OSVERSIONINFOW* Info) { return GetVersionExW(Info); }

// Dropped files: WM_DROPFILES carries a global block that starts with
// DROPFILES (the names follow at pFiles, each with its zero, one more zero
// after the last; UTF-16 when fWide is set, else 8-bit).  The receiver frees
// it with DragFinish.
struct HDROP__;
using HDROP = HDROP__*;
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);
// Index 0xFFFFFFFF: the number of files; Buffer null: the length of one
// (without its zero); otherwise the characters copied (at most Size - 1).
// 0 for a block that is not a drop list.
UINT DragQueryFileW(HDROP Drop, UINT Index, WideChar* Buffer, UINT Size);
UINT DragQueryFileA(HDROP Drop, UINT Index, char* Buffer, UINT Size);
// The drop point in the client coordinates of the window; true when it was
// in the client area.
BOOL DragQueryPoint(HDROP Drop, POINT* P);
void DragFinish(HDROP Drop);
void DragAcceptFiles(HWND Wnd, BOOL Accept);

namespace fotwin {
// The taskbar stand-in behind the shell's taskbar list: AddTab and
// DeleteTab, and the buttons the rules give visible top-level windows
// (WS_EX_APPWINDOW, or unowned and not WS_EX_TOOLWINDOW).  The driver hears
// every change.
void TaskbarAddTab(HWND Wnd);
void TaskbarDeleteTab(HWND Wnd);
std::vector<HWND> TaskbarButtons();
// Sets the screen profile (metrics follow it) and sends WM_SETTINGCHANGE to
// the top-level windows.
void ChangeScreenProfile(const TScreenProfile& Profile);
}  // namespace fotwin

namespace fotwin {

// What the system reports itself to be: NT 6.1 with themes on unless a test
// switches it.
struct TSystemVersion {
  DWORD Major = 6;
  DWORD Minor = 1;
  DWORD Build = 7601;
  DWORD Platform = VER_PLATFORM_WIN32_NT;
  bool Themes = true;
};
TSystemVersion SystemVersion();
void SetSystemVersion(const TSystemVersion& Version);

// Entries a program may redirect for the whole process, as import-table
// patching does on the platform: ResolveImport gives the real function behind
// a public entry (SetScrollInfo, GetScrollInfo, SetScrollPos,
// SetScrollRange, DispatchMessageW), PatchImports replaces every entry that
// currently leads to Target and answers how many.
void* ResolveImport(void* Function);
int PatchImports(void* Target, void* Replacement);

// Sends WM_SETTINGCHANGE to every top-level window (after a profile change).
void BroadcastSettingChange(UINT Action, const WideChar* Section);

// The windows in z-order, top first (top-level ones, or the children of Parent).
std::vector<HWND> ZOrder(HWND Parent = nullptr);

// A window procedure that carries Method: the object instance the component
// classes make for their windows.  Free it with FreeObjectInstance.
WNDPROC MakeObjectInstance(TWndMethod Method);
void FreeObjectInstance(WNDPROC Proc);

}  // namespace fotwin
