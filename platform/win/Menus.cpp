// Menus as far as the window manager needs them now: a window's menu handle.
// Menu contents, the menu bar and the menu loop come with the menu unit.
#include "platform/win/WmInternal.h"

namespace fotwin {

void MenuWindowDestroyed(HWND) {}

// No menu bar is drawn yet, so it takes no room.
int MenuBarHeight(HWND, int) { return 0; }
void PaintMenuBar(HWND, HDC, const RECT&) {}
void MenuBarClick(HWND, POINT) {}
LRESULT ShowSystemMenu(HWND, int, int) { return 0; }

}  // namespace fotwin

using namespace fotwin;

HMENU GetMenu(HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  return w ? w->Menu : nullptr;
}

BOOL SetMenu(HWND Wnd, HMENU Menu) {
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w || (w->Style & WS_CHILD)) return FALSE;
    w->Menu = Menu;
  }
  SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}
