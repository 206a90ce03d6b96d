// "SysListView32": items with sub-items in the icon, small-icon, list and
// report views, a "SysHeader32" child for the columns, owner data, owner
// drawing, custom draw, groups, work areas, the insert mark, label editing
// in an "EDIT" child, tooltips for long labels and info tips, and the
// keyboard and mouse of the platform's list view.  Registered with
// ICC_LISTVIEW_CLASSES.
//
// Text is UTF-16: the unsuffixed message names are the W messages.  A paint
// asks LVN_GETDISPINFO only for the rows it draws.
#pragma once

#include <cstddef>

#include "platform/win/controls/CommCtrl.h"
#include "platform/win/controls/Header.h"

// ---- styles ----------------------------------------------------------------------------
inline constexpr DWORD LVS_ICON = 0x0, LVS_REPORT = 0x1, LVS_SMALLICON = 0x2, LVS_LIST = 0x3, LVS_TYPEMASK = 0x3,
                       LVS_SINGLESEL = 0x4, LVS_SHOWSELALWAYS = 0x8, LVS_SORTASCENDING = 0x10,
                       LVS_SORTDESCENDING = 0x20, LVS_SHAREIMAGELISTS = 0x40, LVS_NOLABELWRAP = 0x80,
                       LVS_AUTOARRANGE = 0x100, LVS_EDITLABELS = 0x200, LVS_OWNERDRAWFIXED = 0x400,
                       LVS_ALIGNTOP = 0x0, LVS_ALIGNLEFT = 0x800, LVS_ALIGNMASK = 0xC00, LVS_OWNERDATA = 0x1000,
                       LVS_NOSCROLL = 0x2000, LVS_NOCOLUMNHEADER = 0x4000, LVS_NOSORTHEADER = 0x8000,
                       LVS_TYPESTYLEMASK = 0xFC00;

// These bits live in a separate extended-style word and reuse the numbers of the LVS_ styles: 0x1
// is LVS_EX_GRIDLINES here but LVS_REPORT in the window style. They go through
// LVM_SETEXTENDEDLISTVIEWSTYLE, not through the window's style word.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x1, LVS_EX_SUBITEMIMAGES = 0x2, LVS_EX_CHECKBOXES = 0x4,
                       LVS_EX_TRACKSELECT = 0x8, LVS_EX_HEADERDRAGDROP = 0x10, LVS_EX_FULLROWSELECT = 0x20,
                       LVS_EX_ONECLICKACTIVATE = 0x40, LVS_EX_TWOCLICKACTIVATE = 0x80, LVS_EX_FLATSB = 0x100,
                       LVS_EX_REGIONAL = 0x200, LVS_EX_INFOTIP = 0x400, LVS_EX_UNDERLINEHOT = 0x800,
                       LVS_EX_UNDERLINECOLD = 0x1000, LVS_EX_MULTIWORKAREAS = 0x2000, LVS_EX_LABELTIP = 0x4000,
                       LVS_EX_BORDERSELECT = 0x8000, LVS_EX_DOUBLEBUFFER = 0x10000, LVS_EX_HIDELABELS = 0x20000,
                       LVS_EX_SINGLEROW = 0x40000, LVS_EX_SNAPTOGRID = 0x80000, LVS_EX_SIMPLESELECT = 0x100000;

// The first four values equal the LVS_ type bits, so style & LVS_TYPEMASK yields a view number
// directly. LV_VIEW_TILE does not fit those two bits: 4 & LVS_TYPEMASK is 0, the icon view, and 4
// as a style bit is LVS_SINGLESEL. Tile view therefore has to go through LVM_SETVIEW.
inline constexpr DWORD LV_VIEW_ICON = 0, LV_VIEW_DETAILS = 1, LV_VIEW_SMALLICON = 2, LV_VIEW_LIST = 3,
                       LV_VIEW_TILE = 4;

// ---- messages --------------------------------------------------------------------------
inline constexpr UINT LVM_FIRST = 0x1000;
// The offsets are part of the platform's binary interface, so the jumps in the numbering must
// stay. LVM_DELETEITEM, for example, is 0x1008 even though LVM_GETITEMCOUNT before it is 0x1004.
inline constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
inline constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
inline constexpr UINT LVM_GETCALLBACKMASK = LVM_FIRST + 10;
inline constexpr UINT LVM_SETCALLBACKMASK = LVM_FIRST + 11;
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
// This message packs x and y into the two 16-bit halves of lParam, which limits the range in a
// large icon view. LVM_SETITEMPOSITION32 takes a pointer to a POINT instead and has no such limit.
inline constexpr UINT LVM_SETITEMPOSITION = LVM_FIRST + 15;
inline constexpr UINT LVM_GETITEMPOSITION = LVM_FIRST + 16;
inline constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
inline constexpr UINT LVM_SCROLL = LVM_FIRST + 20;
inline constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
inline constexpr UINT LVM_ARRANGE = LVM_FIRST + 22;
inline constexpr UINT LVM_GETEDITCONTROL = LVM_FIRST + 24;
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
inline constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
inline constexpr UINT LVM_CREATEDRAGIMAGE = LVM_FIRST + 33;
inline constexpr UINT LVM_GETVIEWRECT = LVM_FIRST + 34;
inline constexpr UINT LVM_GETTEXTCOLOR = LVM_FIRST + 35;
inline constexpr UINT LVM_SETTEXTCOLOR = LVM_FIRST + 36;
inline constexpr UINT LVM_GETTEXTBKCOLOR = LVM_FIRST + 37;
inline constexpr UINT LVM_SETTEXTBKCOLOR = LVM_FIRST + 38;
inline constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
inline constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
inline constexpr UINT LVM_GETORIGIN = LVM_FIRST + 41;
inline constexpr UINT LVM_UPDATE = LVM_FIRST + 42;
// A wParam of -1 applies the change to all items. The state and stateMask of the record are what
// count here, so clearing the selection means state 0 with stateMask LVIS_SELECTED.
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
// With LVS_OWNERDATA this sets how many rows the list has, since the control keeps no item
// records. Without that style it only reserves room for items that are inserted later.
inline constexpr UINT LVM_SETITEMCOUNT = LVM_FIRST + 47;
inline constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
inline constexpr UINT LVM_SETITEMPOSITION32 = LVM_FIRST + 49;
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
inline constexpr UINT LVM_GETITEMSPACING = LVM_FIRST + 51;
inline constexpr UINT LVM_SETICONSPACING = LVM_FIRST + 53;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
// The RECT is both input and output: on entry left holds an LVIR_ code and top the sub-item index,
// and on return both are overwritten. A loop over sub-items must set them again before each call.
inline constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;
inline constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
inline constexpr UINT LVM_SETCOLUMNORDERARRAY = LVM_FIRST + 58;
inline constexpr UINT LVM_GETCOLUMNORDERARRAY = LVM_FIRST + 59;
inline constexpr UINT LVM_SETHOTITEM = LVM_FIRST + 60;
inline constexpr UINT LVM_GETHOTITEM = LVM_FIRST + 61;
inline constexpr UINT LVM_SETHOTCURSOR = LVM_FIRST + 62;
inline constexpr UINT LVM_GETHOTCURSOR = LVM_FIRST + 63;
inline constexpr UINT LVM_APPROXIMATEVIEWRECT = LVM_FIRST + 64;
inline constexpr UINT LVM_SETWORKAREAS = LVM_FIRST + 65;
inline constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
inline constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;
inline constexpr UINT LVM_GETWORKAREAS = LVM_FIRST + 70;
inline constexpr UINT LVM_SETHOVERTIME = LVM_FIRST + 71;
inline constexpr UINT LVM_GETHOVERTIME = LVM_FIRST + 72;
inline constexpr UINT LVM_GETNUMBEROFWORKAREAS = LVM_FIRST + 73;
inline constexpr UINT LVM_SETTOOLTIPS = LVM_FIRST + 74;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
inline constexpr UINT LVM_GETTOOLTIPS = LVM_FIRST + 78;
inline constexpr UINT LVM_SORTITEMSEX = LVM_FIRST + 81;
inline constexpr UINT LVM_FINDITEMW = LVM_FIRST + 83;
inline constexpr UINT LVM_GETSTRINGWIDTHW = LVM_FIRST + 87;
inline constexpr UINT LVM_GETGROUPSTATE = LVM_FIRST + 92;
inline constexpr UINT LVM_GETFOCUSEDGROUP = LVM_FIRST + 93;
inline constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
inline constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_GETGROUPRECT = LVM_FIRST + 98;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
inline constexpr UINT LVM_GETISEARCHSTRINGW = LVM_FIRST + 117;
inline constexpr UINT LVM_EDITLABELW = LVM_FIRST + 118;
inline constexpr UINT LVM_SETSELECTEDCOLUMN = LVM_FIRST + 140;
inline constexpr UINT LVM_SETVIEW = LVM_FIRST + 142;
inline constexpr UINT LVM_GETVIEW = LVM_FIRST + 143;
inline constexpr UINT LVM_INSERTGROUP = LVM_FIRST + 145;
inline constexpr UINT LVM_SETGROUPINFO = LVM_FIRST + 147;
inline constexpr UINT LVM_GETGROUPINFO = LVM_FIRST + 149;
inline constexpr UINT LVM_REMOVEGROUP = LVM_FIRST + 150;
inline constexpr UINT LVM_MOVEGROUP = LVM_FIRST + 151;
inline constexpr UINT LVM_GETGROUPCOUNT = LVM_FIRST + 152;
inline constexpr UINT LVM_GETGROUPINFOBYINDEX = LVM_FIRST + 153;
inline constexpr UINT LVM_MOVEITEMTOGROUP = LVM_FIRST + 154;
inline constexpr UINT LVM_ENABLEGROUPVIEW = LVM_FIRST + 157;
inline constexpr UINT LVM_REMOVEALLGROUPS = LVM_FIRST + 160;
inline constexpr UINT LVM_HASGROUP = LVM_FIRST + 161;
inline constexpr UINT LVM_SETINSERTMARK = LVM_FIRST + 166;
inline constexpr UINT LVM_GETINSERTMARK = LVM_FIRST + 167;
inline constexpr UINT LVM_INSERTMARKHITTEST = LVM_FIRST + 168;
inline constexpr UINT LVM_GETINSERTMARKRECT = LVM_FIRST + 169;
inline constexpr UINT LVM_SETINSERTMARKCOLOR = LVM_FIRST + 170;
inline constexpr UINT LVM_GETINSERTMARKCOLOR = LVM_FIRST + 171;
inline constexpr UINT LVM_GETSELECTEDCOLUMN = LVM_FIRST + 174;
inline constexpr UINT LVM_ISGROUPVIEWENABLED = LVM_FIRST + 175;
inline constexpr UINT LVM_GETOUTLINECOLOR = LVM_FIRST + 176;
inline constexpr UINT LVM_SETOUTLINECOLOR = LVM_FIRST + 177;
inline constexpr UINT LVM_CANCELEDITLABEL = LVM_FIRST + 179;
// Item indexes shift when items are inserted, deleted or sorted. An id obtained here stays with
// its item, and LVM_MAPIDTOINDEX turns it back into the current index.
inline constexpr UINT LVM_MAPINDEXTOID = LVM_FIRST + 180;
inline constexpr UINT LVM_MAPIDTOINDEX = LVM_FIRST + 181;
inline constexpr UINT LVM_ISITEMVISIBLE = LVM_FIRST + 182;
// The unsuffixed names are plain aliases of the W values, so they must follow those definitions,
// and a switch cannot have a case for both names of one message.
inline constexpr UINT LVM_GETITEM = LVM_GETITEMW, LVM_SETITEM = LVM_SETITEMW, LVM_INSERTITEM = LVM_INSERTITEMW,
                      LVM_FINDITEM = LVM_FINDITEMW, LVM_GETSTRINGWIDTH = LVM_GETSTRINGWIDTHW,
                      LVM_GETCOLUMN = LVM_GETCOLUMNW, LVM_SETCOLUMN = LVM_SETCOLUMNW,
                      LVM_INSERTCOLUMN = LVM_INSERTCOLUMNW, LVM_GETITEMTEXT = LVM_GETITEMTEXTW,
                      LVM_SETITEMTEXT = LVM_SETITEMTEXTW, LVM_GETISEARCHSTRING = LVM_GETISEARCHSTRINGW,
                      LVM_EDITLABEL = LVM_EDITLABELW;

// ---- notifications ------------------------------------------------------------------------
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
// Notification codes count down from LVN_FIRST in unsigned arithmetic. With the platform's base of
// -100 this one is -101, held as 0xFFFFFF9B, so handlers should compare codes as UINT rather than
// test for a negative value.
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_INSERTITEM = LVN_FIRST - 2;
inline constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
inline constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
inline constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
inline constexpr UINT LVN_BEGINDRAG = LVN_FIRST - 9;
inline constexpr UINT LVN_BEGINRDRAG = LVN_FIRST - 11;
inline constexpr UINT LVN_ODCACHEHINT = LVN_FIRST - 13;
inline constexpr UINT LVN_ITEMACTIVATE = LVN_FIRST - 14;
inline constexpr UINT LVN_ODSTATECHANGED = LVN_FIRST - 15;
inline constexpr UINT LVN_HOTTRACK = LVN_FIRST - 21;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
inline constexpr UINT LVN_MARQUEEBEGIN = LVN_FIRST - 56;
inline constexpr UINT LVN_GETINFOTIPW = LVN_FIRST - 58;
inline constexpr UINT LVN_BEGINLABELEDITW = LVN_FIRST - 75;
inline constexpr UINT LVN_ENDLABELEDITW = LVN_FIRST - 76;
inline constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;
inline constexpr UINT LVN_SETDISPINFOW = LVN_FIRST - 78;
inline constexpr UINT LVN_ODFINDITEMW = LVN_FIRST - 79;
inline constexpr UINT LVN_BEGINSCROLL = LVN_FIRST - 80;
inline constexpr UINT LVN_ENDSCROLL = LVN_FIRST - 81;
inline constexpr UINT LVN_GETINFOTIP = LVN_GETINFOTIPW, LVN_BEGINLABELEDIT = LVN_BEGINLABELEDITW,
                      LVN_ENDLABELEDIT = LVN_ENDLABELEDITW, LVN_GETDISPINFO = LVN_GETDISPINFOW,
                      LVN_SETDISPINFO = LVN_SETDISPINFOW, LVN_ODFINDITEM = LVN_ODFINDITEMW;

// ---- record fields -------------------------------------------------------------------------
inline constexpr UINT LVIF_TEXT = 0x1, LVIF_IMAGE = 0x2, LVIF_PARAM = 0x4, LVIF_STATE = 0x8, LVIF_INDENT = 0x10,
                      LVIF_NORECOMPUTE = 0x800, LVIF_GROUPID = 0x100, LVIF_COLUMNS = 0x200, LVIF_COLFMT = 0x10000,
                      LVIF_DI_SETITEM = 0x1000;
// The state word mixes flags with two packed indexes: bits 8 to 11 hold the overlay image and bits
// 12 to 15 the state image. State image 2 is stored as 0x2000, and (0x2000 & LVIS_STATEIMAGEMASK)
// >> 12 gives 2 again. Each index is one-based with 0 for no image, so 15 is the highest.
inline constexpr UINT LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2, LVIS_CUT = 0x4, LVIS_DROPHILITED = 0x8,
                      LVIS_GLOW = 0x10, LVIS_ACTIVATING = 0x20, LVIS_OVERLAYMASK = 0xF00,
                      LVIS_STATEIMAGEMASK = 0xF000;
inline constexpr int I_INDENTCALLBACK = -1;
// Both -1 callback values share a number, and the field that holds them tells them apart. Group id
// 0 is an ordinary id, so an item outside all groups needs I_GROUPIDNONE, not zero.
inline constexpr int I_GROUPIDCALLBACK = -1, I_GROUPIDNONE = -2;

// The low four bits have the same values as the matching LVIS_ flags, so flags & LVNI_STATEMASK
// can be compared with an item's state without translation. LVNI_ALL is zero and cannot be tested
// with &; it is simply the absence of other criteria.
inline constexpr UINT LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2, LVNI_CUT = 0x4,
                      LVNI_DROPHILITED = 0x8, LVNI_STATEMASK = 0xF, LVNI_VISIBLEORDER = 0x10, LVNI_PREVIOUS = 0x20,
                      LVNI_VISIBLEONLY = 0x40, LVNI_SAMEGROUPONLY = 0x80, LVNI_ABOVE = 0x100, LVNI_BELOW = 0x200,
                      LVNI_TOLEFT = 0x400, LVNI_TORIGHT = 0x800, LVNI_DIRECTIONMASK = 0xF00;

// The flags choose which fields of LVFINDINFOW are read: lParam for LVFI_PARAM, psz for the string
// searches, and pt with vkDirection for LVFI_NEARESTXY.
inline constexpr UINT LVFI_PARAM = 0x1, LVFI_STRING = 0x2, LVFI_SUBSTRING = 0x4, LVFI_PARTIAL = 0x8,
                      LVFI_WRAP = 0x20, LVFI_NEARESTXY = 0x40;

// For LVM_GETITEMRECT the code travels in the left member of the RECT that receives the answer, so
// it must be written before the call and is gone afterwards.
inline constexpr int LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2, LVIR_SELECTBOUNDS = 3;

// LVHT_ONITEM is the union of the icon, label and state icon bits, 0x2 | 0x4 | 0x8 = 0xE.
// LVHT_ABOVE shares 0x8 with LVHT_ONITEMSTATEICON, so a point above and to the right gives 0x28,
// and 0x28 & LVHT_ONITEM is nonzero although no item was hit. Check iItem for -1 before trusting
// the flags.
inline constexpr UINT LVHT_NOWHERE = 0x1, LVHT_ONITEMICON = 0x2, LVHT_ONITEMLABEL = 0x4,
                      LVHT_ONITEMSTATEICON = 0x8, LVHT_ONITEM = 0xE, LVHT_ABOVE = 0x8, LVHT_BELOW = 0x10,
                      LVHT_TORIGHT = 0x20, LVHT_TOLEFT = 0x40, LVHT_EX_GROUP_HEADER = 0x10000000;

inline constexpr WPARAM LVA_DEFAULT = 0x0, LVA_ALIGNLEFT = 0x1, LVA_ALIGNTOP = 0x2, LVA_ALIGNRIGHT = 0x3,
                        LVA_ALIGNBOTTOM = 0x4, LVA_SNAPTOGRID = 0x5;

// Ownership depends on the window style: without LVS_SHAREIMAGELISTS the control destroys its
// image lists along with itself, so a list used elsewhere needs that style.
inline constexpr WPARAM LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2, LVSIL_GROUPHEADER = 3;

// These go in lParam of LVM_SETITEMCOUNT and matter for owner-data lists, where a changed count
// would otherwise repaint the whole list and may move the scroll position.
inline constexpr LPARAM LVSICF_NOINVALIDATEALL = 0x1, LVSICF_NOSCROLL = 0x2;

inline constexpr UINT LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8, LVCF_IMAGE = 0x10,
                      LVCF_ORDER = 0x20, LVCF_MINWIDTH = 0x40, LVCF_DEFAULTWIDTH = 0x80, LVCF_IDEALWIDTH = 0x100;
// Left alignment is zero, so it can be recognised only by masking first: (fmt &
// LVCFMT_JUSTIFYMASK) == LVCFMT_LEFT. Centre and right are values of a two-bit field, not
// independent flags to be combined.
inline constexpr int LVCFMT_LEFT = 0x0, LVCFMT_RIGHT = 0x1, LVCFMT_CENTER = 0x2, LVCFMT_JUSTIFYMASK = 0x3,
                     LVCFMT_IMAGE = 0x800, LVCFMT_BITMAP_ON_RIGHT = 0x1000, LVCFMT_COL_HAS_IMAGES = 0x8000,
                     LVCFMT_FIXED_WIDTH = 0x100;
// These stand in for a pixel width in LVM_SETCOLUMNWIDTH, which is why they are negative. Code
// that clamps widths to zero or more must let them through.
inline constexpr int LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2;

inline constexpr DWORD LVIM_AFTER = 0x1;

inline constexpr UINT LVGF_NONE = 0x0, LVGF_HEADER = 0x1, LVGF_FOOTER = 0x2, LVGF_STATE = 0x4, LVGF_ALIGN = 0x8,
                      LVGF_GROUPID = 0x10, LVGF_SUBTITLE = 0x100, LVGF_TASK = 0x200, LVGF_DESCRIPTIONTOP = 0x400,
                      LVGF_DESCRIPTIONBOTTOM = 0x800, LVGF_TITLEIMAGE = 0x1000, LVGF_EXTENDEDIMAGE = 0x2000,
                      LVGF_ITEMS = 0x4000, LVGF_SUBSET = 0x8000, LVGF_SUBSETITEMS = 0x10000;
// LVGS_NORMAL has no bits, so returning to it takes a mask: stateMask LVGS_COLLAPSED with state 0
// expands a group, while stateMask 0 changes nothing.
inline constexpr UINT LVGS_NORMAL = 0x0, LVGS_COLLAPSED = 0x1, LVGS_HIDDEN = 0x2, LVGS_NOHEADER = 0x4,
                      LVGS_COLLAPSIBLE = 0x8, LVGS_FOCUSED = 0x10, LVGS_SELECTED = 0x20, LVGS_SUBSETED = 0x40,
                      LVGS_SUBSETLINKFOCUSED = 0x80;
// Footer bits are the header bits shifted left by three, as in 0x2 << 3 = 0x10 for centre, so one
// header and one footer alignment can be combined in a single uAlign.
inline constexpr UINT LVGA_HEADER_LEFT = 0x1, LVGA_HEADER_CENTER = 0x2, LVGA_HEADER_RIGHT = 0x4,
                      LVGA_FOOTER_LEFT = 0x8, LVGA_FOOTER_CENTER = 0x10, LVGA_FOOTER_RIGHT = 0x20;
// The code is passed in the top member of the RECT given to LVM_GETGROUPRECT, unlike the item
// rectangle codes, which use left.
inline constexpr LONG LVGGR_GROUP = 0, LVGGR_HEADER = 1, LVGGR_LABEL = 2;

inline constexpr DWORD LVCDI_ITEM = 0x0, LVCDI_GROUP = 0x1, LVCDI_ITEMSLIST = 0x2;
inline constexpr DWORD LVGIT_UNFOLDED = 0x1;

// ---- records ---------------------------------------------------------------------------------
struct LVITEMW {
  // The LVIF_ bits here decide which of the other fields count. A field set without its bit is
  // ignored by the control, and the zero defaults below are harmless only while their bits are
  // off.
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  // Limits a state change to the named bits. With state LVIS_SELECTED and stateMask LVIS_SELECTED
  // | LVIS_FOCUSED the item becomes selected and loses the focus.
  UINT stateMask = 0;
  WideChar* pszText = nullptr;
  // Capacity of pszText in characters, including the terminator, when text is being read. It is
  // not a byte count.
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
  int iIndent = 0;
  int iGroupId = 0;
  UINT cColumns = 0;
  UINT* puColumns = nullptr;
  int* piColFmt = nullptr;
  int iGroup = 0;
};
// The layout is shared with the platform and these sizes assume 8-byte pointers. Five 4-byte
// fields end at 20, and padding moves pszText to 24; iGroup ends at 84, and tail padding makes 88.
// Reordering or resizing a field breaks callers.
static_assert(sizeof(LVITEMW) == 88 && offsetof(LVITEMW, pszText) == 24 && offsetof(LVITEMW, lParam) == 40 &&
              offsetof(LVITEMW, iGroupId) == 52);
using LVITEM = LVITEMW;

struct LVCOLUMNW {
  UINT mask = 0;
  int fmt = 0;
  int cx = 0;
  WideChar* pszText = nullptr;
  int cchTextMax = 0;
  // The sub-item whose text the column shows, which is independent of where the column stands. The
  // position from left to right is iOrder.
  int iSubItem = 0;
  int iImage = 0;
  int iOrder = 0;
  int cxMin = 0;
  int cxDefault = 0;
  int cxIdeal = 0;
};
static_assert(sizeof(LVCOLUMNW) == 56 && offsetof(LVCOLUMNW, pszText) == 16);
using LVCOLUMN = LVCOLUMNW;

struct LVFINDINFOW {
  UINT flags = 0;
  const WideChar* psz = nullptr;
  LPARAM lParam = 0;
  POINT pt;
  UINT vkDirection = 0;
};
static_assert(sizeof(LVFINDINFOW) == 40);
using LVFINDINFO = LVFINDINFOW;

// The caller fills pt in client coordinates and the control fills the rest. It holds no pointers,
// so its size does not depend on the platform's pointer width.
struct LVHITTESTINFO {
  POINT pt;
  UINT flags = 0;
  int iItem = -1;
  int iSubItem = 0;
  int iGroup = 0;
};
static_assert(sizeof(LVHITTESTINFO) == 24);

struct NMLISTVIEW {
  NMHDR hdr;
  // For a change in an owner-data list, -1 means that it applies to all items, so handlers must
  // not use this as an index unchecked.
  int iItem = -1;
  int iSubItem = 0;
  // Compare with uOldState to find what really changed. From 0x1 to 0x3, uNewState & ~uOldState is
  // 0x2, so the item has just been selected. The pair is meaningful when uChanged contains
  // LVIF_STATE.
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction;
  LPARAM lParam = 0;
};
static_assert(sizeof(NMLISTVIEW) == 64 && offsetof(NMLISTVIEW, lParam) == 56);
// Repeats NMLISTVIEW field for field and appends uKeyFlags at offset 64, so a handler written for
// the shorter record can read this one through the same offsets. The two must be changed together.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction;
  LPARAM lParam = 0;
  UINT uKeyFlags = 0;
};
static_assert(sizeof(NMITEMACTIVATE) == 72);
inline constexpr UINT LVKF_ALT = 0x1, LVKF_CONTROL = 0x2, LVKF_SHIFT = 0x4;

struct NMLVDISPINFOW {
  NMHDR hdr;
  // Carries the request and the answer. On LVN_GETDISPINFO the mask names the fields wanted, and
  // the handler either copies text into pszText within cchTextMax or points pszText at its own
  // string, which must then outlive the call.
  LVITEMW item;
};
static_assert(sizeof(NMLVDISPINFOW) == 112);
using NMLVDISPINFO = NMLVDISPINFOW;

// Extends the common custom draw record, which must stay first because the drawing stage is read
// from it. A handler changes the colours in place before it returns, and the control then draws
// with them.
struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText = 0;
  COLORREF clrTextBk = 0;
  // Meaningful in the sub-item stages, which arrive only after the handler has asked for them in
  // the item stage.
  int iSubItem = 0;
  DWORD dwItemType = 0;
  COLORREF clrFace = 0;
  int iIconEffect = 0;
  int iIconPhase = 0;
  int iPartId = 0;
  int iStateId = 0;
  RECT rcText;
  UINT uAlign = 0;
};
static_assert(sizeof(NMLVCUSTOMDRAW) == 136 && offsetof(NMLVCUSTOMDRAW, clrText) == 80 &&
              offsetof(NMLVCUSTOMDRAW, iSubItem) == 88);

// Both ends are included: iFrom 10 and iTo 19 ask for ten rows. It is a hint for filling a cache,
// so later display requests may still name rows outside the range.
struct NMLVCACHEHINT {
  NMHDR hdr;
  int iFrom = 0;
  int iTo = 0;
};
// Reports one state change for a whole run of owner-data rows, iFrom to iTo inclusive, in place of
// a notification for each row.
struct NMLVODSTATECHANGE {
  NMHDR hdr;
  int iFrom = 0;
  int iTo = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
};
// The owner of the data does the search, starting at iStart, and gives the found index as the
// result of the notification, or -1 for no match. The 4-byte iStart is followed by padding, which
// puts lvfi at 32.
struct NMLVFINDITEMW {
  NMHDR hdr;
  int iStart = 0;
  LVFINDINFOW lvfi;
};
static_assert(sizeof(NMLVFINDITEMW) == 72);
using NMLVFINDITEM = NMLVFINDITEMW;
struct NMLVGETINFOTIPW {
  NMHDR hdr;
  DWORD dwFlags = 0;
  WideChar* pszText = nullptr;
  int cchTextMax = 0;
  int iItem = 0;
  int iSubItem = 0;
  LPARAM lParam = 0;
};
static_assert(sizeof(NMLVGETINFOTIPW) == 64);
using NMLVGETINFOTIP = NMLVGETINFOTIPW;
#pragma pack(push, 1)
// Byte packing puts flags at offset 26, right after the 2-byte key, for 24 + 2 + 4 = 30 bytes.
// With normal alignment flags would move to 28 and the size to 32. As flags is misaligned, copy it
// rather than take its address.
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey = 0;
  UINT flags = 0;
};
#pragma pack(pop)
static_assert(sizeof(NMLVKEYDOWN) == 30);

// The insert mark: 16 bytes on every platform.
struct LVINSERTMARK {
  // Filled in by default because the control checks the size before it uses the record. Code that
  // zeroes the whole record must set it again.
  UINT cbSize = sizeof(LVINSERTMARK);
  DWORD dwFlags = 0;
  // An index of -1 means no insert mark, so a default record removes the mark when it is sent with
  // LVM_SETINSERTMARK.
  int iItem = -1;
  DWORD dwReserved = 0;
};
static_assert(sizeof(LVINSERTMARK) == 16);

// A group.  On the 32-bit platform this record is 96 bytes (56 up to uAlign
// for the first version); with 8-byte pointers it is the 152 bytes asserted
// here, and the control takes cbSize of either version.
struct LVGROUP {
  UINT cbSize = sizeof(LVGROUP);
  UINT mask = 0;
  WideChar* pszHeader = nullptr;
  // The cch fields give buffer capacity in characters when group text is read back.
  int cchHeader = 0;
  WideChar* pszFooter = nullptr;
  int cchFooter = 0;
  int iGroupId = 0;
  // The mask comes before the state here, the reverse of LVITEMW, so a positional initializer
  // copied from one record to the other would swap them.
  UINT stateMask = 0;
  UINT state = 0;
  UINT uAlign = 0;
  WideChar* pszSubtitle = nullptr;
  UINT cchSubtitle = 0;
  WideChar* pszTask = nullptr;
  UINT cchTask = 0;
  WideChar* pszDescriptionTop = nullptr;
  UINT cchDescriptionTop = 0;
  WideChar* pszDescriptionBottom = nullptr;
  UINT cchDescriptionBottom = 0;
  int iTitleImage = -1;
  int iExtendedImage = -1;
  int iFirstItem = 0;
  UINT cItems = 0;
  WideChar* pszSubsetTitle = nullptr;
  UINT cchSubsetTitle = 0;
};
static_assert(sizeof(LVGROUP) == 152 && offsetof(LVGROUP, pszHeader) == 8 && offsetof(LVGROUP, iGroupId) == 36 &&
              offsetof(LVGROUP, uAlign) == 48 && offsetof(LVGROUP, pszSubtitle) == 56 &&
              offsetof(LVGROUP, iTitleImage) == 116 && offsetof(LVGROUP, pszSubsetTitle) == 136);
// In this layout uAlign ends at 52 and four bytes of padding follow, so the shorter record is 56
// bytes. A cbSize of this value means that the fields from pszSubtitle on are absent and must not
// be read or written.
inline constexpr UINT LVGROUP_V5_SIZE = offsetof(LVGROUP, pszSubtitle);

// The comparison of LVM_SORTITEMS (item parameters) and LVM_SORTITEMSEX
// (item indexes).
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);
using PFNLVGROUPCOMPARE = int (*)(int, int, void*);
