// "SysHeader32": the column header of a list view, or a control of its own.
// Items have a text, a width, a format, an image and a display order; the
// user sizes them at their dividers (HDN_BEGINTRACK, TRACK, ENDTRACK),
// clicks them (HDN_ITEMCLICK) and, with HDS_DRAGDROP, drags them to a new
// place (HDN_BEGINDRAG, ENDDRAG).  Registered with ICC_LISTVIEW_CLASSES.
#pragma once

#include <cstddef>

#include "platform/win/controls/CommCtrl.h"

// HDS_HORZ is 0, so it cannot be tested with a bitwise and.
inline constexpr DWORD HDS_HORZ = 0x0, HDS_BUTTONS = 0x2, HDS_HOTTRACK = 0x4, HDS_HIDDEN = 0x8,
                       HDS_DRAGDROP = 0x40, HDS_FULLDRAG = 0x80, HDS_FILTERBAR = 0x100, HDS_FLAT = 0x200,
                       HDS_CHECKBOXES = 0x400, HDS_NOSIZING = 0x800, HDS_OVERFLOW = 0x1000;

// Mask bits that say which fields of HDITEMW are valid or wanted. HDI_WIDTH and HDI_HEIGHT are the
// same bit because both stand for cxy.
inline constexpr UINT HDI_WIDTH = 0x1, HDI_HEIGHT = 0x1, HDI_TEXT = 0x2, HDI_FORMAT = 0x4, HDI_LPARAM = 0x8,
                      HDI_BITMAP = 0x10, HDI_IMAGE = 0x20, HDI_DI_SETITEM = 0x40, HDI_ORDER = 0x80,
                      HDI_FILTER = 0x100, HDI_STATE = 0x200;

// The two lowest bits form one alignment value, to be compared after masking with HDF_JUSTIFYMASK;
// HDF_LEFT is 0 and has no bit to test. The rest are separate flags.
inline constexpr int HDF_LEFT = 0x0, HDF_RIGHT = 0x1, HDF_CENTER = 0x2, HDF_JUSTIFYMASK = 0x3,
                     HDF_RTLREADING = 0x4, HDF_CHECKBOX = 0x40, HDF_CHECKED = 0x80, HDF_FIXEDWIDTH = 0x100,
                     HDF_SORTDOWN = 0x200, HDF_SORTUP = 0x400, HDF_IMAGE = 0x800, HDF_BITMAP_ON_RIGHT = 0x1000,
                     HDF_BITMAP = 0x2000, HDF_STRING = 0x4000, HDF_OWNERDRAW = 0x8000,
                     HDF_SPLITBUTTON = 0x1000000;

// A point inside the client area gets one of the low flags. Outside it the direction flags can
// combine: above and to the right is 0x100 | 0x400 = 0x500.
inline constexpr UINT HHT_NOWHERE = 0x1, HHT_ONHEADER = 0x2, HHT_ONDIVIDER = 0x4, HHT_ONDIVOPEN = 0x8,
                      HHT_ONFILTER = 0x10, HHT_ONFILTERBUTTON = 0x20, HHT_ABOVE = 0x100, HHT_BELOW = 0x200,
                      HHT_TORIGHT = 0x400, HHT_TOLEFT = 0x800, HHT_ONITEMSTATEICON = 0x1000,
                      HHT_ONDROPDOWN = 0x2000, HHT_ONOVERFLOW = 0x4000;

inline constexpr WPARAM HDSIL_NORMAL = 0, HDSIL_STATE = 1;

// The messages are fixed offsets from here, part of the Windows interface that callers are
// compiled against, so HDM_LAYOUT has to stay 0x1205.
inline constexpr UINT HDM_FIRST = 0x1200;
inline constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
inline constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;
inline constexpr UINT HDM_LAYOUT = HDM_FIRST + 5;
inline constexpr UINT HDM_HITTEST = HDM_FIRST + 6;
inline constexpr UINT HDM_GETITEMRECT = HDM_FIRST + 7;
inline constexpr UINT HDM_SETIMAGELIST = HDM_FIRST + 8;
inline constexpr UINT HDM_GETIMAGELIST = HDM_FIRST + 9;
inline constexpr UINT HDM_INSERTITEMW = HDM_FIRST + 10;
inline constexpr UINT HDM_GETITEMW = HDM_FIRST + 11;
inline constexpr UINT HDM_SETITEMW = HDM_FIRST + 12;
inline constexpr UINT HDM_ORDERTOINDEX = HDM_FIRST + 15;
inline constexpr UINT HDM_CREATEDRAGIMAGE = HDM_FIRST + 16;
inline constexpr UINT HDM_GETORDERARRAY = HDM_FIRST + 17;
inline constexpr UINT HDM_SETORDERARRAY = HDM_FIRST + 18;
inline constexpr UINT HDM_SETHOTDIVIDER = HDM_FIRST + 19;
inline constexpr UINT HDM_SETBITMAPMARGIN = HDM_FIRST + 20;
inline constexpr UINT HDM_GETBITMAPMARGIN = HDM_FIRST + 21;
inline constexpr UINT HDM_GETFOCUSEDITEM = HDM_FIRST + 27;
inline constexpr UINT HDM_SETFOCUSEDITEM = HDM_FIRST + 28;
inline constexpr UINT HDM_INSERTITEM = HDM_INSERTITEMW, HDM_GETITEM = HDM_GETITEMW, HDM_SETITEM = HDM_SETITEMW;

// Notification codes count down from HDN_FIRST, and their values are fixed by the Windows
// interface in the same way.
inline constexpr UINT HDN_ITEMCHANGINGW = HDN_FIRST - 20;
inline constexpr UINT HDN_ITEMCHANGEDW = HDN_FIRST - 21;
inline constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;
inline constexpr UINT HDN_ITEMDBLCLICKW = HDN_FIRST - 23;
inline constexpr UINT HDN_DIVIDERDBLCLICKW = HDN_FIRST - 25;
inline constexpr UINT HDN_BEGINTRACKW = HDN_FIRST - 26;
inline constexpr UINT HDN_ENDTRACKW = HDN_FIRST - 27;
inline constexpr UINT HDN_TRACKW = HDN_FIRST - 28;
inline constexpr UINT HDN_GETDISPINFOW = HDN_FIRST - 29;
inline constexpr UINT HDN_BEGINDRAG = HDN_FIRST - 10;
inline constexpr UINT HDN_ENDDRAG = HDN_FIRST - 11;
inline constexpr UINT HDN_ITEMKEYDOWN = HDN_FIRST - 17;
inline constexpr UINT HDN_ITEMCHANGING = HDN_ITEMCHANGINGW, HDN_ITEMCHANGED = HDN_ITEMCHANGEDW,
                      HDN_ITEMCLICK = HDN_ITEMCLICKW, HDN_ITEMDBLCLICK = HDN_ITEMDBLCLICKW,
                      HDN_DIVIDERDBLCLICK = HDN_DIVIDERDBLCLICKW, HDN_BEGINTRACK = HDN_BEGINTRACKW,
                      HDN_ENDTRACK = HDN_ENDTRACKW, HDN_TRACK = HDN_TRACKW, HDN_GETDISPINFO = HDN_GETDISPINFOW;

// Serves both directions: in a set or insert the mask names the fields to take, in a get the
// fields to fill. For a get, pszText and cchTextMax describe the caller's buffer.
struct HDITEMW {
  UINT mask = 0;
  int cxy = 0;
  WideChar* pszText = nullptr;
  HBITMAP hbm = nullptr;
  int cchTextMax = 0;
  int fmt = 0;
  LPARAM lParam = 0;
  int iImage = 0;
  int iOrder = 0;
  UINT type = 0;
  void* pvFilter = nullptr;
  UINT state = 0;
};
// Pins the 64-bit layout that callers share. The pointer at 56 leaves 4 bytes of padding after
// type, and the 4 bytes of state at 64 are padded to a total of 72.
static_assert(sizeof(HDITEMW) == 72 && offsetof(HDITEMW, lParam) == 32 && offsetof(HDITEMW, state) == 64);
using HDITEM = HDITEMW;

// HDM_LAYOUT: the header takes its height from the top of *prc and answers
// where it goes in *pwpos.  A positive cy already in *pwpos is the height
// the caller proposes; the header keeps it.
struct HDLAYOUT {
  // In and out: the area to divide up, whose top is moved down by the header's height.
  RECT* prc = nullptr;
  WINDOWPOS* pwpos = nullptr;
};
struct HDHITTESTINFO {
  // The caller sets pt in client coordinates; HDM_HITTEST fills in the other two, with iItem -1
  // where no item is hit.
  POINT pt;
  UINT flags = 0;
  int iItem = -1;
};
struct NMHEADERW {
  // Has to come first, because the parent receives a pointer to hdr and casts it back to the whole
  // structure.
  NMHDR hdr;
  int iItem = -1;
  int iButton = 0;
  // Null for clicks and double clicks, so a handler has to check the code before reading it.
  HDITEMW* pitem = nullptr;
};
static_assert(sizeof(NMHEADERW) == 40);
using NMHEADER = NMHEADERW;
struct NMHDDISPINFOW {
  NMHDR hdr;
  int iItem = 0;
  // Names what is being asked for. The parent adds HDI_DI_SETITEM to have its answer stored in the
  // item.
  UINT mask = 0;
  WideChar* pszText = nullptr;
  int cchTextMax = 0;
  // Starts at 0, so a parent that leaves an image request unanswered gets the first image of the
  // list.
  int iImage = 0;
  LPARAM lParam = 0;
};
static_assert(sizeof(NMHDDISPINFOW) == 56);
