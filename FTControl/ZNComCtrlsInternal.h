// What the list view's source files share.
#pragma once

#include "platform/win/User.h"

namespace zncomctrls {

// Windows 5.1 and later, as the reported system says.
bool IsWinXP();
// Windows 6.0 and later.
bool IsWinVista();
// The reported system has themes on and they are active.
bool ThemesOn();
LRESULT Send(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);
// The window's class name.
WideString ClassNameOf(HWND Wnd);

}  // namespace zncomctrls
