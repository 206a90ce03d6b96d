// "SysTreeView32" (WC_TREEVIEW, ICC_TREEVIEW_CLASSES).
#pragma once

#include "platform/win/controls/CommCtrl.h"

// The parts and states of its theme class ("TreeView"; "Explorer::TreeView"
// after SetWindowTheme(Wnd, "explorer")).
inline constexpr int TVP_TREEITEM = 1, TVP_GLYPH = 2, TVP_BRANCH = 3, TVP_HOTGLYPH = 4;
inline constexpr int TREIS_NORMAL = 1, TREIS_HOT = 2, TREIS_SELECTED = 3, TREIS_DISABLED = 4,
                     TREIS_SELECTEDNOTFOCUS = 5, TREIS_HOTSELECTED = 6;
inline constexpr int GLPS_CLOSED = 1, GLPS_OPENED = 2;
inline constexpr int HGLPS_CLOSED = 1, HGLPS_OPENED = 2;
