// "SysTreeView32" (WC_TREEVIEW, ICC_TREEVIEW_CLASSES): a tree of items with
// text, images, state images (check boxes with TVS_CHECKBOXES, switchable
// while the window lives), buttons and lines, expanded and collapsed by the
// mouse, the keyboard and TVM_EXPAND; one selected item; label editing in an
// "EDIT" child; drag notifications; custom draw.
//
// Expanding by TVM_EXPAND asks the parent (TVN_ITEMEXPANDING, which may
// refuse, and TVN_ITEMEXPANDED) only while the item has not been expanded
// once (TVIS_EXPANDEDONCE); the mouse and the keyboard always ask.  The
// records keep the platform's field order with 8-byte pointers; their
// 64-bit layout is asserted below.
#pragma once

#include <cstddef>

#include "platform/win/controls/CommCtrl.h"

struct TREEITEM__;
using HTREEITEM = TREEITEM__*;

inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFD));

// ---- styles -------------------------------------------------------------------------------
inline constexpr DWORD TVS_HASBUTTONS = 0x1, TVS_HASLINES = 0x2, TVS_LINESATROOT = 0x4, TVS_EDITLABELS = 0x8,
                       TVS_DISABLEDRAGDROP = 0x10, TVS_SHOWSELALWAYS = 0x20, TVS_RTLREADING = 0x40,
                       TVS_NOTOOLTIPS = 0x80, TVS_CHECKBOXES = 0x100, TVS_TRACKSELECT = 0x200,
                       TVS_SINGLEEXPAND = 0x400, TVS_INFOTIP = 0x800, TVS_FULLROWSELECT = 0x1000,
                       TVS_NOSCROLL = 0x2000, TVS_NONEVENHEIGHT = 0x4000, TVS_NOHSCROLL = 0x8000;
// Extended styles (TVM_SETEXTENDEDSTYLE): drawing through a memory bitmap.
inline constexpr DWORD TVS_EX_DOUBLEBUFFER = 0x4;

// ---- items --------------------------------------------------------------------------------
inline constexpr UINT TVIF_TEXT = 0x1, TVIF_IMAGE = 0x2, TVIF_PARAM = 0x4, TVIF_STATE = 0x8, TVIF_HANDLE = 0x10,
                      TVIF_SELECTEDIMAGE = 0x20, TVIF_CHILDREN = 0x40, TVIF_INTEGRAL = 0x80,
                      TVIF_DI_SETITEM = 0x1000;
inline constexpr UINT TVIS_SELECTED = 0x2, TVIS_CUT = 0x4, TVIS_DROPHILITED = 0x8, TVIS_BOLD = 0x10,
                      TVIS_EXPANDED = 0x20, TVIS_EXPANDEDONCE = 0x40, TVIS_EXPANDPARTIAL = 0x80,
                      TVIS_OVERLAYMASK = 0xF00, TVIS_STATEIMAGEMASK = 0xF000, TVIS_USERMASK = 0xF000;
constexpr UINT STATEIMAGEMASKTOINDEX(UINT S) { return (S & TVIS_STATEIMAGEMASK) >> 12; }

struct TVITEMW {
  UINT mask = 0;
  HTREEITEM hItem = nullptr;
  UINT state = 0;
  UINT stateMask = 0;
  WideChar* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  int iSelectedImage = 0;
  int cChildren = 0;
  LPARAM lParam = 0;
};
static_assert(sizeof(TVITEMW) == 56 && offsetof(TVITEMW, pszText) == 24 && offsetof(TVITEMW, lParam) == 48);
// TVITEMW with the fields of later versions after it.
struct TVITEMEXW {
  UINT mask = 0;
  HTREEITEM hItem = nullptr;
  UINT state = 0;
  UINT stateMask = 0;
  WideChar* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  int iSelectedImage = 0;
  int cChildren = 0;
  LPARAM lParam = 0;
  int iIntegral = 1;
  UINT uStateEx = 0;
  HWND hwnd = nullptr;
  int iExpandedImage = 0;
  int iReserved = 0;
};
static_assert(sizeof(TVITEMEXW) == 80 && offsetof(TVITEMEXW, iIntegral) == 56);
using TVITEM = TVITEMW;
using TVITEMEX = TVITEMEXW;

struct TVINSERTSTRUCTW {
  HTREEITEM hParent = nullptr;
  HTREEITEM hInsertAfter = nullptr;
  // TVITEMEXW fields beyond TVITEMW count with TVIF_INTEGRAL.
  union {
    TVITEMEXW itemex;
    TVITEMW item;
  };
  TVINSERTSTRUCTW() : itemex() {}
};
static_assert(sizeof(TVINSERTSTRUCTW) == 96);
using TVINSERTSTRUCT = TVINSERTSTRUCTW;

// ---- messages -------------------------------------------------------------------------------
inline constexpr UINT TV_FIRST = 0x1100;
inline constexpr UINT TVM_INSERTITEMW = TV_FIRST + 50, TVM_DELETEITEM = TV_FIRST + 1, TVM_EXPAND = TV_FIRST + 2,
                      TVM_GETITEMRECT = TV_FIRST + 4, TVM_GETCOUNT = TV_FIRST + 5, TVM_GETINDENT = TV_FIRST + 6,
                      TVM_SETINDENT = TV_FIRST + 7, TVM_GETIMAGELIST = TV_FIRST + 8,
                      TVM_SETIMAGELIST = TV_FIRST + 9, TVM_GETNEXTITEM = TV_FIRST + 10,
                      TVM_SELECTITEM = TV_FIRST + 11, TVM_GETEDITCONTROL = TV_FIRST + 15,
                      TVM_GETVISIBLECOUNT = TV_FIRST + 16, TVM_HITTEST = TV_FIRST + 17,
                      TVM_CREATEDRAGIMAGE = TV_FIRST + 18, TVM_SORTCHILDREN = TV_FIRST + 19,
                      TVM_ENSUREVISIBLE = TV_FIRST + 20, TVM_SORTCHILDRENCB = TV_FIRST + 21,
                      TVM_ENDEDITLABELNOW = TV_FIRST + 22, TVM_SETINSERTMARK = TV_FIRST + 26,
                      TVM_SETITEMHEIGHT = TV_FIRST + 27, TVM_GETITEMHEIGHT = TV_FIRST + 28,
                      TVM_SETBKCOLOR = TV_FIRST + 29, TVM_SETTEXTCOLOR = TV_FIRST + 30,
                      TVM_GETBKCOLOR = TV_FIRST + 31, TVM_GETTEXTCOLOR = TV_FIRST + 32,
                      TVM_SETINSERTMARKCOLOR = TV_FIRST + 37, TVM_GETINSERTMARKCOLOR = TV_FIRST + 38,
                      TVM_GETITEMSTATE = TV_FIRST + 39, TVM_SETLINECOLOR = TV_FIRST + 40,
                      TVM_GETLINECOLOR = TV_FIRST + 41, TVM_SETEXTENDEDSTYLE = TV_FIRST + 44,
                      TVM_GETEXTENDEDSTYLE = TV_FIRST + 45, TVM_GETITEMW = TV_FIRST + 62,
                      TVM_SETITEMW = TV_FIRST + 63, TVM_GETISEARCHSTRINGW = TV_FIRST + 64,
                      TVM_EDITLABELW = TV_FIRST + 65;
inline constexpr UINT TVM_INSERTITEM = TVM_INSERTITEMW, TVM_GETITEM = TVM_GETITEMW, TVM_SETITEM = TVM_SETITEMW,
                      TVM_EDITLABEL = TVM_EDITLABELW, TVM_GETISEARCHSTRING = TVM_GETISEARCHSTRINGW;

// TVM_EXPAND (wParam).
inline constexpr UINT TVE_COLLAPSE = 0x1, TVE_EXPAND = 0x2, TVE_TOGGLE = 0x3, TVE_EXPANDPARTIAL = 0x4000,
                      TVE_COLLAPSERESET = 0x8000;
// TVM_GETNEXTITEM and TVM_SELECTITEM (wParam).
inline constexpr UINT TVGN_ROOT = 0x0, TVGN_NEXT = 0x1, TVGN_PREVIOUS = 0x2, TVGN_PARENT = 0x3, TVGN_CHILD = 0x4,
                      TVGN_FIRSTVISIBLE = 0x5, TVGN_NEXTVISIBLE = 0x6, TVGN_PREVIOUSVISIBLE = 0x7,
                      TVGN_DROPHILITE = 0x8, TVGN_CARET = 0x9, TVGN_LASTVISIBLE = 0xA, TVGN_NEXTSELECTED = 0xB;
inline constexpr UINT TVSI_NOSINGLEEXPAND = 0x8000;
// TVM_SETIMAGELIST and TVM_GETIMAGELIST (wParam).
inline constexpr WPARAM TVSIL_NORMAL = 0, TVSIL_STATE = 2;

struct TVHITTESTINFO {
  POINT pt;
  UINT flags = 0;
  HTREEITEM hItem = nullptr;
};
inline constexpr UINT TVHT_NOWHERE = 0x1, TVHT_ONITEMICON = 0x2, TVHT_ONITEMLABEL = 0x4, TVHT_ONITEMINDENT = 0x8,
                      TVHT_ONITEMBUTTON = 0x10, TVHT_ONITEMRIGHT = 0x20, TVHT_ONITEMSTATEICON = 0x40,
                      TVHT_ABOVE = 0x100, TVHT_BELOW = 0x200, TVHT_TORIGHT = 0x400, TVHT_TOLEFT = 0x800,
                      TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;

// Answers < 0 when the item with lParam1 goes first.
using PFNTVCOMPARE = int (*)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
struct TVSORTCB {
  HTREEITEM hParent = nullptr;
  PFNTVCOMPARE lpfnCompare = nullptr;
  LPARAM lParam = 0;
};

// ---- notifications --------------------------------------------------------------------------
inline constexpr UINT TVN_SELCHANGINGW = TVN_FIRST - 50, TVN_SELCHANGEDW = TVN_FIRST - 51,
                      TVN_GETDISPINFOW = TVN_FIRST - 52, TVN_SETDISPINFOW = TVN_FIRST - 53,
                      TVN_ITEMEXPANDINGW = TVN_FIRST - 54, TVN_ITEMEXPANDEDW = TVN_FIRST - 55,
                      TVN_BEGINDRAGW = TVN_FIRST - 56, TVN_BEGINRDRAGW = TVN_FIRST - 57,
                      TVN_DELETEITEMW = TVN_FIRST - 58, TVN_BEGINLABELEDITW = TVN_FIRST - 59,
                      TVN_ENDLABELEDITW = TVN_FIRST - 60, TVN_KEYDOWN = TVN_FIRST - 12,
                      TVN_GETINFOTIPW = TVN_FIRST - 14, TVN_SINGLEEXPAND = TVN_FIRST - 15,
                      TVN_ITEMCHANGINGW = TVN_FIRST - 17,
                      TVN_ITEMCHANGEDW = TVN_FIRST - 19;
inline constexpr UINT TVN_SELCHANGING = TVN_SELCHANGINGW, TVN_SELCHANGED = TVN_SELCHANGEDW,
                      TVN_GETDISPINFO = TVN_GETDISPINFOW, TVN_SETDISPINFO = TVN_SETDISPINFOW,
                      TVN_ITEMEXPANDING = TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDED = TVN_ITEMEXPANDEDW,
                      TVN_BEGINDRAG = TVN_BEGINDRAGW, TVN_BEGINRDRAG = TVN_BEGINRDRAGW,
                      TVN_DELETEITEM = TVN_DELETEITEMW, TVN_BEGINLABELEDIT = TVN_BEGINLABELEDITW,
                      TVN_ENDLABELEDIT = TVN_ENDLABELEDITW, TVN_ITEMCHANGING = TVN_ITEMCHANGINGW,
                      TVN_ITEMCHANGED = TVN_ITEMCHANGEDW;
// TVN_SINGLEEXPAND's answer: leave the old item open, the new one closed.
inline constexpr LRESULT TVNRET_DEFAULT = 0, TVNRET_SKIPOLD = 1, TVNRET_SKIPNEW = 2;
// How a selection changed (NMTREEVIEWW.action).
inline constexpr UINT TVC_UNKNOWN = 0x0, TVC_BYMOUSE = 0x1, TVC_BYKEYBOARD = 0x2;

// Selection, expansion, deletion and drag notices.
struct NMTREEVIEWW {
  NMHDR hdr;
  UINT action = 0;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
};
static_assert(sizeof(NMTREEVIEWW) == 152 && offsetof(NMTREEVIEWW, itemOld) == 32 &&
              offsetof(NMTREEVIEWW, itemNew) == 88 && offsetof(NMTREEVIEWW, ptDrag) == 144);
using NMTREEVIEW = NMTREEVIEWW;
// Display information and label editing: item.pszText is the new label in
// TVN_ENDLABELEDIT (null when editing was cancelled).
struct NMTVDISPINFOW {
  NMHDR hdr;
  TVITEMW item;
};
static_assert(sizeof(NMTVDISPINFOW) == 80);
using NMTVDISPINFO = NMTVDISPINFOW;
struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey = 0;
  UINT flags = 0;
};
static_assert(sizeof(NMTVKEYDOWN) == 32);
struct NMTVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText = 0;
  COLORREF clrTextBk = 0;
  int iLevel = 0;
};
static_assert(sizeof(NMTVCUSTOMDRAW) == 96 && offsetof(NMTVCUSTOMDRAW, clrText) == 80);
// A state change of an item made by the user (its check box).
struct NMTVITEMCHANGE {
  NMHDR hdr;
  UINT uChanged = 0;
  HTREEITEM hItem = nullptr;
  UINT uStateNew = 0;
  UINT uStateOld = 0;
  LPARAM lParam = 0;
};
static_assert(sizeof(NMTVITEMCHANGE) == 56 && offsetof(NMTVITEMCHANGE, hItem) == 32);

// ---- theme --------------------------------------------------------------------------------
// The parts and states of its theme class ("TreeView"; "Explorer::TreeView"
// after SetWindowTheme(Wnd, "explorer")).
inline constexpr int TVP_TREEITEM = 1, TVP_GLYPH = 2, TVP_BRANCH = 3, TVP_HOTGLYPH = 4;
inline constexpr int TREIS_NORMAL = 1, TREIS_HOT = 2, TREIS_SELECTED = 3, TREIS_DISABLED = 4,
                     TREIS_SELECTEDNOTFOCUS = 5, TREIS_HOTSELECTED = 6;
inline constexpr int GLPS_CLOSED = 1, GLPS_OPENED = 2;
inline constexpr int HGLPS_CLOSED = 1, HGLPS_OPENED = 2;
