// Shared state of the window manager's units.  Lock rule: the WM lock may be
// taken before the kernel lock, never after it, and no window procedure is
// called while it is held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/User.h"

namespace fotwin {

struct TScrollBarState {
  int Min = 0, Max = 100, Pos = 0, TrackPos = 0;
  UINT Page = 0;
  bool Shown = true;
  bool Enabled = true;
};

struct TWin {
  HWND Handle = nullptr;
  DWORD Thread = 0;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  HWND Parent = nullptr;  // WS_CHILD windows only
  HWND Owner = nullptr;   // top-level windows only
  std::vector<HWND> Children;  // top first
  RECT Window;  // screen coordinates
  RECT Client;  // screen coordinates
  UINT ClassStyle = 0;
  HANDLE ClassBrush = nullptr;
  HCURSOR ClassCursor = nullptr;
  WideString ClassName;
  WideString Text;
  bool Created = false;  // WM_CREATE answered: moves send WM_SIZE and WM_MOVE
  bool SizeSent = false;
  // Painting, in window coordinates.
  HRGN Update = nullptr;
  bool Erase = false;
  bool NcPaint = false;
  bool NcWhole = false;     // the whole frame is due (WM_NCPAINT wParam 1)
  HRGN NcUpdate = nullptr;  // else the part of it, window coordinates
  bool InternalPaint = false;
  bool InPaint = false;
  bool Redraw = true;
  HRGN Region = nullptr;  // window region, window coordinates
  // Layering.
  bool LayeredSet = false;
  BYTE Alpha = 255;
  COLORREF Key = CLR_INVALID;
  DWORD LayeredFlags = 0;
  HBITMAP PerPixel = nullptr;  // from UpdateLayeredWindow
  // Top-level surface.
  HBITMAP Surface = nullptr;
  int SurfaceW = 0, SurfaceH = 0;
  RECT Restore;  // normal position while minimized or maximized
  TScrollBarState Bars[2];
  HMENU Menu = nullptr;
  HMENU SysMenu = nullptr;
  HICON IconBig = nullptr, IconSmall = nullptr;
  HFONT Font = nullptr;
  std::map<WideString, HANDLE, std::less<>> Props;  // found by the caller's name as it is
  bool NcActive = false;
};

std::recursive_mutex& WmLock();
using TWmGuard = std::lock_guard<std::recursive_mutex>;
// With the WM lock held.
TWin* Win(HWND Wnd);
std::vector<HWND>& TopLevels();  // top first
// The top-level window that holds Wnd.
HWND RootOf(HWND Wnd);
bool IsVisibleChain(HWND Wnd);
// Changes the style without WM_STYLECHANGING and WM_STYLECHANGED.
void SetStyleQuiet(HWND Wnd, DWORD Style);

// Painting units.
void PaintWindowCreated(TWin& W);
void PaintWindowDestroyed(TWin& W);
void SurfaceResize(HWND Root);
// Invalidates Rgn (window coordinates of Wnd, nullptr: all of it).
void InvalidateWin(HWND Wnd, HRGN Rgn, bool Erase, bool Frame, bool Children);
// Sends WM_NCPAINT and WM_ERASEBKGND now where they are due (and children).
void EraseNow(HWND Wnd, bool Children);
void MarkPaintPending(DWORD Thread);
bool PaintPendingLeaf(DWORD Thread);
bool NextPaint(HWND Filter, UINT First, UINT Last, MSG* Msg);
// The part of Wnd that can be seen on its root surface (root coordinates),
// clipped by ancestors and, by their styles, children and siblings.
HRGN VisibleRegion(HWND Wnd, bool Client, bool ClipChildren, bool ClipSiblings);

// Input unit.
bool NextInput(HWND Filter, UINT First, UINT Last, bool Remove, MSG* Msg);
DWORD InputPending(DWORD Thread);
void InputWindowDestroyed(HWND Wnd);
// A shared handle of this process's own window is the window (Broadcast.cpp).
HWND LocalWindowOf(HWND Wnd);
// WM_COPYDATA to a window of another process, over the bus.
bool SendForeignCopyData(HWND Wnd, WPARAM WParam, LPARAM LParam, UINT Timeout, DWORD_PTR* Result);
// Hot keys of a window that goes are given back (Session.cpp).
void HotKeysWindowDestroyed(HWND Wnd);
// The display-dependent exports of "user32" (nullptr: none of that name).
void* User32Export(const char* Name);
void InputWindowHidden(HWND Wnd);

// The frame of the default window procedure.
void NcMarginsOf(const TWin& W, RECT& Margins);
void PaintFrame(HWND Wnd, HRGN Rgn);
void PaintScrollBars(HWND Wnd, HDC DC);
LRESULT DefWindowProcExt(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, bool& Handled);

// Menus.
void MenuWindowDestroyed(HWND Wnd);
int MenuBarHeight(HWND Wnd, int Width);
void PaintMenuBar(HWND Wnd, HDC DC, const RECT& R);
void MenuBarClick(HWND Wnd, POINT Screen);
// The menu bar opened from the keyboard: Key 0 selects the first item, a
// character opens the item with that mnemonic. False: nothing to open.
bool MenuBarKey(HWND Wnd, WideChar Key);
LRESULT ShowSystemMenu(HWND Wnd, int X, int Y);

}  // namespace fotwin
