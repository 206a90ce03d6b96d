// The common controls as a program sees them: InitCommonControlsEx and the
// class names it registers, the notification header and codes that every
// control sends with WM_NOTIFY, custom draw, owner-draw types and the
// tooltip records.  The records keep the platform's field order; pointer
// fields are 8 bytes here, so the 64-bit layout is the one asserted below.
//
// The standard classes ("EDIT", "LISTBOX", "COMBOBOX", "ComboLBox") are
// registered when this library loads; the common ones by
// InitCommonControlsEx, as on the platform (a program that forgets it cannot
// create them).
#pragma once

#include <cstddef>

#include "platform/win/ImageList.h"
#include "platform/win/User.h"

// ---- classes ------------------------------------------------------------------------
inline constexpr const WideChar* WC_LISTVIEW = u"SysListView32";
// These constants are pointers to UTF-16 literals, so == on them compares addresses. A class name
// read back from a window has to be compared by its characters.
inline constexpr const WideChar* WC_HEADER = u"SysHeader32";
inline constexpr const WideChar* WC_TREEVIEW = u"SysTreeView32";
inline constexpr const WideChar* TOOLTIPS_CLASS = u"tooltips_class32";
inline constexpr const WideChar* HOTKEY_CLASS = u"msctls_hotkey32";
inline constexpr const WideChar* TRACKBAR_CLASS = u"msctls_trackbar32";
inline constexpr const WideChar* ANIMATE_CLASS = u"SysAnimate32";
inline constexpr const WideChar* WC_EDIT = u"EDIT";
inline constexpr const WideChar* WC_LISTBOX = u"LISTBOX";
inline constexpr const WideChar* WC_COMBOBOX = u"COMBOBOX";
inline constexpr const WideChar* WC_COMBOLBOX = u"ComboLBox";

// Each group is a single bit, so a program can ask for several at once: 0x1 | 0x4 gives 0x5.
// RegisterClasses takes a class when its own mask shares at least one bit with the request, so a
// class that belongs to several groups is found through any of them.
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1;  // list view, header
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x2;  // tree view, tooltips
inline constexpr DWORD ICC_BAR_CLASSES = 0x4;       // tool bar, status bar, track bar, tooltips
inline constexpr DWORD ICC_TAB_CLASSES = 0x8;       // tab, tooltips
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x10;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x20;
inline constexpr DWORD ICC_HOTKEY_CLASS = 0x40;
inline constexpr DWORD ICC_ANIMATE_CLASS = 0x80;
// The union of the eight bits from 0x1 to 0x80. The groups from 0x100 upwards lie outside it and
// have to be requested by name through InitCommonControlsEx.
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
inline constexpr DWORD ICC_DATE_CLASSES = 0x100;
inline constexpr DWORD ICC_USEREX_CLASSES = 0x200;
inline constexpr DWORD ICC_COOL_CLASSES = 0x400;
inline constexpr DWORD ICC_INTERNET_CLASSES = 0x800;
inline constexpr DWORD ICC_PAGESCROLLER_CLASS = 0x1000;
inline constexpr DWORD ICC_NATIVEFNTCTL_CLASS = 0x2000;
inline constexpr DWORD ICC_STANDARD_CLASSES = 0x4000;
inline constexpr DWORD ICC_LINK_CLASS = 0x8000;

struct INITCOMMONCONTROLSEX {
  // The default fills in the size that InitCommonControlsEx checks for. A caller that zeroes the
  // record afterwards must set it again, or the call returns FALSE and registers nothing.
  DWORD dwSize = sizeof(INITCOMMONCONTROLSEX);
  DWORD dwICC = 0;
};
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);
// Registers the classes of the groups in dwICC; FALSE for a wrong size.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* Init);
// The groups of the first common controls (ICC_WIN95_CLASSES).
void InitCommonControls();

// The version the library reports (DllGetVersion of the platform's
// common-controls library): 6.0.
struct DLLVERSIONINFO {
  // GetComCtlVersion accepts exactly this size and leaves the record untouched otherwise, so the
  // zeros below remain after a failed call.
  DWORD cbSize = sizeof(DLLVERSIONINFO);
  DWORD dwMajorVersion = 0, dwMinorVersion = 0, dwBuildNumber = 0, dwPlatformID = 0;
};
inline constexpr DWORD DLLVER_PLATFORM_NT = 2;
namespace fotctl {
// FALSE for a null record or a wrong size.
BOOL GetComCtlVersion(DLLVERSIONINFO* Info);
}  // namespace fotctl

// ---- messages every common control takes ------------------------------------------------
// The state-image bits of an item's state (tree and list views alike).
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT I) { return I << 12; }

// Asks whether a window wants narrow or wide notification records. The answer is one of the NFR_
// values below; TNotifier::HandleCommon answers NFR_UNICODE whatever the parameters are.
inline constexpr UINT WM_NOTIFYFORMAT = 0x0055;
inline constexpr UINT WM_CHANGEUISTATE = 0x0127;
inline constexpr UINT WM_UPDATEUISTATE = 0x0128;
inline constexpr UINT WM_QUERYUISTATE = 0x0129;
inline constexpr UINT WM_THEMECHANGED = 0x031A;
inline constexpr LRESULT NFR_ANSI = 1, NFR_UNICODE = 2;
// These travel in the lParam of WM_NOTIFYFORMAT and give the direction of the question: NF_QUERY
// goes from a control to its parent, NF_REQUERY from a parent to the control, to make it ask
// again.
inline constexpr LPARAM NF_QUERY = 3, NF_REQUERY = 4;

// The shared messages start at 0x2000, well above the small WM_USER offsets that controls use for
// their own messages. TTM_GETCURRENTTOOLW, for example, is 0x43B, so one window procedure can
// serve both sets without a clash.
inline constexpr UINT CCM_FIRST = 0x2000;
inline constexpr UINT CCM_SETBKCOLOR = CCM_FIRST + 1;
inline constexpr UINT CCM_SETCOLORSCHEME = CCM_FIRST + 2;
inline constexpr UINT CCM_GETCOLORSCHEME = CCM_FIRST + 3;
inline constexpr UINT CCM_GETDROPTARGET = CCM_FIRST + 4;
inline constexpr UINT CCM_SETUNICODEFORMAT = CCM_FIRST + 5;
inline constexpr UINT CCM_GETUNICODEFORMAT = CCM_FIRST + 6;
inline constexpr UINT CCM_SETVERSION = CCM_FIRST + 7;
inline constexpr UINT CCM_GETVERSION = CCM_FIRST + 8;
// The result is the window that was notified before, so a caller can put it back later.
inline constexpr UINT CCM_SETNOTIFYWINDOW = CCM_FIRST + 9;  // wParam: the new window
inline constexpr UINT CCM_SETWINDOWTHEME = CCM_FIRST + 11;
inline constexpr UINT CCM_DPISCALE = CCM_FIRST + 12;

// ---- notifications ------------------------------------------------------------------------
// The header of every WM_NOTIFY record (24 bytes: two 8-byte fields and
// the code, padded).
struct NMHDR {
  // TNotifier::Notify fills these three fields just before sending, so code that builds a larger
  // record sets only the fields that follow the header.
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  // Four bytes of padding follow, so in a record that begins with this header an 8-byte field
  // starts at offset 24. A receiver reads the code first and only then casts the pointer to the
  // larger record that the code implies.
  UINT code = 0;
};
static_assert(sizeof(NMHDR) == 24 && offsetof(NMHDR, code) == 16);

// Notification codes are negative numbers in ranges per control.
inline constexpr UINT NM_FIRST = 0u;
// The subtraction wraps because the type is unsigned: 0 - 1 is 0xFFFFFFFF and NM_CLICK is
// 0xFFFFFFFE. Keep codes in a UINT when comparing; widened to a signed 64-bit value they are large
// positive numbers, not -1 and -2.
inline constexpr UINT NM_OUTOFMEMORY = NM_FIRST - 1;
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_RDBLCLK = NM_FIRST - 6;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;
// Here the receiver's return value matters: it is a set of CDRF_ bits that steers the rest of the
// paint. Zero, which is also what a window that ignores the message normally returns, means
// default drawing.
inline constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;
inline constexpr UINT NM_HOVER = NM_FIRST - 13;
inline constexpr UINT NM_NCHITTEST = NM_FIRST - 14;
inline constexpr UINT NM_KEYDOWN = NM_FIRST - 15;
inline constexpr UINT NM_RELEASEDCAPTURE = NM_FIRST - 16;
inline constexpr UINT NM_SETCURSOR = NM_FIRST - 17;
inline constexpr UINT NM_CHAR = NM_FIRST - 18;
inline constexpr UINT NM_TOOLTIPSCREATED = NM_FIRST - 19;
inline constexpr UINT NM_LDOWN = NM_FIRST - 20;
inline constexpr UINT NM_RDOWN = NM_FIRST - 21;
inline constexpr UINT NM_THEMECHANGED = NM_FIRST - 22;

// FIRST is the larger number and LAST the smaller, since the codes count downwards: 0xFFFFFF9C
// down to 0xFFFFFF39 here. A range test therefore reads code <= LVN_FIRST && code >= LVN_LAST.
inline constexpr UINT LVN_FIRST = 0u - 100u;
inline constexpr UINT LVN_LAST = 0u - 199u;
inline constexpr UINT HDN_FIRST = 0u - 300u;
inline constexpr UINT HDN_LAST = 0u - 399u;
inline constexpr UINT TVN_FIRST = 0u - 400u;
inline constexpr UINT TVN_LAST = 0u - 499u;
inline constexpr UINT TTN_FIRST = 0u - 520u;
inline constexpr UINT TTN_LAST = 0u - 549u;
inline constexpr UINT TCN_FIRST = 0u - 550u;
inline constexpr UINT CBEN_FIRST = 0u - 800u;
inline constexpr UINT UDN_FIRST = 0u - 721u;
inline constexpr UINT TRBN_FIRST = 0u - 1501u;

// Mouse, key and character notifications.
struct NMMOUSE {
  // The header has to stay the first member here and in the other notification records, because
  // WM_NOTIFY carries one address that is read as an NMHDR before it is read as the full record.
  NMHDR hdr;
  DWORD_PTR dwItemSpec = 0;
  DWORD_PTR dwItemData = 0;
  POINT pt;
  LPARAM dwHitInfo = 0;
};
using NMCLICK = NMMOUSE;
struct NMKEY {
  NMHDR hdr;
  UINT nVKey = 0;
  UINT uFlags = 0;
};
struct NMCHAR {
  NMHDR hdr;
  UINT ch = 0;
  DWORD dwItemPrev = 0;
  DWORD dwItemNext = 0;
};

// ---- custom draw --------------------------------------------------------------------------
inline constexpr DWORD CDDS_PREPAINT = 0x1;
// The low values name the moment and the high bits name what is being drawn, so the two combine
// with |. The values 1 to 4 are an enumeration and not flags: 0x3 is the erase stage, not PREPAINT
// together with POSTPAINT.
inline constexpr DWORD CDDS_POSTPAINT = 0x2;
inline constexpr DWORD CDDS_PREERASE = 0x3;
inline constexpr DWORD CDDS_POSTERASE = 0x4;
// Without this bit a stage concerns the whole control. With it CDDS_PREPAINT becomes 0x10001, and
// adding CDDS_SUBITEM gives 0x30001 for one column of an item.
inline constexpr DWORD CDDS_ITEM = 0x10000;
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr DWORD CDDS_ITEMPREERASE = CDDS_ITEM | CDDS_PREERASE;
inline constexpr DWORD CDDS_ITEMPOSTERASE = CDDS_ITEM | CDDS_POSTERASE;
inline constexpr DWORD CDDS_SUBITEM = 0x20000;

// Zero has no bit to test, so it can only be recognised by comparing the whole answer. The values
// after it are bits that may be combined, such as 0x10 | 0x20 to hear about the items and about
// the end of the paint.
inline constexpr LRESULT CDRF_DODEFAULT = 0x0;
inline constexpr LRESULT CDRF_NEWFONT = 0x2;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x4;
inline constexpr LRESULT CDRF_DOERASE = 0x8;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
// Shares 0x20 with CDRF_NOTIFYITEMDRAW. The stage being answered tells them apart: in reply to
// CDDS_PREPAINT the bit asks for items, in reply to CDDS_ITEMPREPAINT it asks for subitems.
inline constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x20;
inline constexpr LRESULT CDRF_NOTIFYPOSTERASE = 0x40;
inline constexpr LRESULT CDRF_SKIPPOSTPAINT = 0x100;

inline constexpr UINT CDIS_SELECTED = 0x1;
inline constexpr UINT CDIS_GRAYED = 0x2;
inline constexpr UINT CDIS_DISABLED = 0x4;
inline constexpr UINT CDIS_CHECKED = 0x8;
inline constexpr UINT CDIS_FOCUS = 0x10;
inline constexpr UINT CDIS_DEFAULT = 0x20;
inline constexpr UINT CDIS_HOT = 0x40;
inline constexpr UINT CDIS_MARKED = 0x80;
inline constexpr UINT CDIS_INDETERMINATE = 0x100;
inline constexpr UINT CDIS_SHOWKEYBOARDCUES = 0x200;
inline constexpr UINT CDIS_NEARHOT = 0x400;
inline constexpr UINT CDIS_OTHERSIDEHOT = 0x800;
inline constexpr UINT CDIS_DROPHILITED = 0x1000;

struct NMCUSTOMDRAW {
  // TCustomDraw keeps one such record for a whole paint and sends the address of this header, so
  // values set for one stage are still there at the next unless they are reset.
  NMHDR hdr;
  DWORD dwDrawStage = 0;
  HDC hdc = nullptr;
  RECT rc;
  DWORD_PTR dwItemSpec = 0;
  UINT uItemState = 0;
  LPARAM lItemlParam = 0;
};
// The offsets follow from alignment: the header ends at 24, the 4-byte stage is padded to 32, the
// DC and the 16-byte rectangle reach 56, and the 4-byte state is padded so that the last field
// starts at 72.
static_assert(sizeof(NMCUSTOMDRAW) == 80 && offsetof(NMCUSTOMDRAW, hdc) == 32 &&
              offsetof(NMCUSTOMDRAW, dwItemSpec) == 56);

// ---- owner drawing ------------------------------------------------------------------------
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODT_HEADER = 100;
inline constexpr UINT ODT_TAB = 101;
inline constexpr UINT ODT_LISTVIEW = 102;
inline constexpr UINT ODS_INACTIVE = 0x80;
inline constexpr UINT ODS_NOFOCUSRECT = 0x200;
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;

// Text and image "ask me" values shared by the item records.
inline WideChar* const LPSTR_TEXTCALLBACKW = reinterpret_cast<WideChar*>(static_cast<intptr_t>(-1));
// A marker with all address bits set, meant for comparison only. Code has to test for it before it
// reads, copies or measures a text pointer.
inline WideChar* const LPSTR_TEXTCALLBACK = LPSTR_TEXTCALLBACKW;
// Real image indexes start at 0, so both markers are negative. A bare "index < 0" test would merge
// "ask the parent" with "no image".
inline constexpr int I_IMAGECALLBACK = -1;
inline constexpr int I_IMAGENONE = -2;
inline constexpr int I_CHILDRENCALLBACK = -1;

// ---- tooltips -------------------------------------------------------------------------------
inline constexpr DWORD TTS_ALWAYSTIP = 0x1;
inline constexpr DWORD TTS_NOPREFIX = 0x2;
inline constexpr DWORD TTS_NOANIMATE = 0x10;
inline constexpr DWORD TTS_NOFADE = 0x20;
inline constexpr DWORD TTS_BALLOON = 0x40;
inline constexpr DWORD TTS_CLOSE = 0x80;

inline constexpr UINT TTF_IDISHWND = 0x1;
inline constexpr UINT TTF_CENTERTIP = 0x2;
inline constexpr UINT TTF_RTLREADING = 0x4;
// The tooltip then watches the tool window's mouse messages itself. Without the flag the program
// has to forward them with TTM_RELAYEVENT.
inline constexpr UINT TTF_SUBCLASS = 0x10;
// A tracking tip is shown and moved by the program, through TTM_TRACKACTIVATE and
// TTM_TRACKPOSITION, instead of by the mouse resting on the tool.
inline constexpr UINT TTF_TRACK = 0x20;
inline constexpr UINT TTF_ABSOLUTE = 0x80;
inline constexpr UINT TTF_TRANSPARENT = 0x100;
inline constexpr UINT TTF_PARSELINKS = 0x1000;
inline constexpr UINT TTF_DI_SETITEM = 0x8000;

inline constexpr WPARAM TTDT_AUTOMATIC = 0, TTDT_RESHOW = 1, TTDT_AUTOPOP = 2, TTDT_INITIAL = 3;

// Numbers from WM_USER upwards have a meaning only for the window class that defines them. Sent to
// a window of another class, the same number may be a quite different request.
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_WINDOWFROMPOINT = WM_USER + 16;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
inline constexpr UINT TTM_SETTIPBKCOLOR = WM_USER + 19;
inline constexpr UINT TTM_SETTIPTEXTCOLOR = WM_USER + 20;
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
inline constexpr UINT TTM_GETTIPBKCOLOR = WM_USER + 22;
inline constexpr UINT TTM_GETTIPTEXTCOLOR = WM_USER + 23;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr UINT TTM_SETMARGIN = WM_USER + 26;
inline constexpr UINT TTM_GETMARGIN = WM_USER + 27;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_UPDATE = WM_USER + 29;
inline constexpr UINT TTM_GETBUBBLESIZE = WM_USER + 30;
inline constexpr UINT TTM_ADJUSTRECT = WM_USER + 31;
inline constexpr UINT TTM_SETTITLEW = WM_USER + 33;
inline constexpr UINT TTM_POPUP = WM_USER + 34;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;
inline constexpr UINT TTM_NEWTOOLRECTW = WM_USER + 52;
inline constexpr UINT TTM_GETTOOLINFOW = WM_USER + 53;
inline constexpr UINT TTM_SETTOOLINFOW = WM_USER + 54;
inline constexpr UINT TTM_HITTESTW = WM_USER + 55;
inline constexpr UINT TTM_GETTEXTW = WM_USER + 56;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
inline constexpr UINT TTM_ENUMTOOLSW = WM_USER + 58;
inline constexpr UINT TTM_GETCURRENTTOOLW = WM_USER + 59;
// The plain names are the wide messages, so text pointers passed with them refer to WideChar
// strings.
inline constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLW, TTM_DELTOOL = TTM_DELTOOLW, TTM_NEWTOOLRECT = TTM_NEWTOOLRECTW,
                      TTM_GETTOOLINFO = TTM_GETTOOLINFOW, TTM_SETTOOLINFO = TTM_SETTOOLINFOW,
                      TTM_HITTEST = TTM_HITTESTW, TTM_GETTEXT = TTM_GETTEXTW,
                      TTM_UPDATETIPTEXT = TTM_UPDATETIPTEXTW, TTM_ENUMTOOLS = TTM_ENUMTOOLSW,
                      TTM_GETCURRENTTOOL = TTM_GETCURRENTTOOLW, TTM_SETTITLE = TTM_SETTITLEW;

// Works out as -520 - 10 = -530, or 0xFFFFFDEE, inside the tooltip range that ends at -549.
inline constexpr UINT TTN_GETDISPINFOW = TTN_FIRST - 10;
// This name and the next two are the same value, so a switch can have a case for only one of them.
inline constexpr UINT TTN_GETDISPINFO = TTN_GETDISPINFOW;
inline constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW;
inline constexpr UINT TTN_NEEDTEXT = TTN_GETDISPINFOW;
inline constexpr UINT TTN_SHOW = TTN_FIRST - 1;
inline constexpr UINT TTN_POP = TTN_FIRST - 2;
inline constexpr UINT TTN_LINKCLICK = TTN_FIRST - 3;

// One tool: a rectangle of a window (uId) or a whole window (TTF_IDISHWND,
// uId the window).  lpszText: the text, LPSTR_TEXTCALLBACK to ask with
// TTN_GETDISPINFO, or a resource id below 65536 (not used here).
struct TTTOOLINFOW {
  // The size also tells which version of the record the caller built, so it has to be looked at
  // before the trailing fields are touched.
  UINT cbSize = sizeof(TTTOOLINFOW);
  UINT uFlags = 0;
  HWND hwnd = nullptr;
  UINT_PTR uId = 0;
  RECT rect;
  HANDLE hinst = nullptr;
  WideChar* lpszText = nullptr;
  LPARAM lParam = 0;
  void* lpReserved = nullptr;
};
static_assert(sizeof(TTTOOLINFOW) == 72 && offsetof(TTTOOLINFOW, rect) == 24 &&
              offsetof(TTTOOLINFOW, lpszText) == 48);
using TOOLINFOW = TTTOOLINFOW;
using TOOLINFO = TTTOOLINFOW;
// The record's size before lpReserved, which older callers pass.
inline constexpr UINT TTTOOLINFOW_V2_SIZE = offsetof(TTTOOLINFOW, lpReserved);
// With this layout V1 is 56 bytes and V2 is 64, against 72 for the full record. A V1 record ends
// where lParam would start, so neither lParam nor lpReserved may be read or written in it.
inline constexpr UINT TTTOOLINFOW_V1_SIZE = offsetof(TTTOOLINFOW, lParam);

struct TTHITTESTINFOW {
  HWND hwnd = nullptr;
  POINT pt;
  // The nested record sets its own cbSize through its default, so a freshly declared hit-test
  // record already announces the full size.
  TTTOOLINFOW ti;
};
struct NMTTDISPINFOW {
  NMHDR hdr;
  WideChar* lpszText = nullptr;
  // Room for 79 characters and the terminating zero. A longer text has to be supplied through
  // lpszText, in storage that outlives the notification.
  WideChar szText[80] = {};
  HANDLE hinst = nullptr;
  int uFlags = 0;
  LPARAM lParam = 0;
};
// The buffer takes 160 bytes from offset 32 to 192; hinst follows, then the 4-byte flags with
// padding, and lParam at 208 closes the record at 216.
static_assert(offsetof(NMTTDISPINFOW, szText) == 32 && sizeof(NMTTDISPINFOW) == 216);
using NMTTDISPINFO = NMTTDISPINFOW;
using TOOLTIPTEXTW = NMTTDISPINFOW;
