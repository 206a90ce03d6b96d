// The rich-edit window classes: "RICHEDIT" (always registered by this
// library) and, when RICHED20.so is loaded, "RICHEDIT20W" and "RICHEDIT20A"
// over the same engine.
//
// Text is UTF-16 with one CR per paragraph end: CR LF, LF or CR given in
// text become one CR; text reads back with CR (CR LF where a message asks
// for it, and its lengths count the same way).  An embedded object is one
// U+FFFC.  "RICHEDIT" and "RICHEDIT20A" take and give 8-bit text in the
// system code page, "RICHEDIT20W" UTF-16.
//
// Records keep the system's byte layout (static_assert below); REOBJECT
// holds pointers, so it has the 64-bit layout here (the 32-bit one is
// written beside it).
#pragma once

#include <cstddef>

#include "platform/win/User.h"
#include "platform/win/controls/CommCtrl.h"
#include "platform/win/controls/Edit.h"

using LCID = DWORD;

// ---- class names -----------------------------------------------------------------------
inline constexpr const WideChar* RICHEDIT_CLASS10A = u"RICHEDIT";
inline constexpr const WideChar* RICHEDIT_CLASSW = u"RICHEDIT20W";
inline constexpr const WideChar* RICHEDIT_CLASSA = u"RICHEDIT20A";

// ---- styles ------------------------------------------------------------------------------
inline constexpr DWORD ES_SAVESEL = 0x00008000, ES_SUNKEN = 0x00004000, ES_DISABLENOSCROLL = 0x00002000,
                       ES_SELECTIONBAR = 0x01000000, ES_NOOLEDRAGDROP = 0x00000008;

// ---- messages ----------------------------------------------------------------------------
inline constexpr UINT EM_CANPASTE = WM_USER + 50, EM_DISPLAYBAND = WM_USER + 51, EM_EXGETSEL = WM_USER + 52,
                      EM_EXLIMITTEXT = WM_USER + 53, EM_EXLINEFROMCHAR = WM_USER + 54,
                      EM_EXSETSEL = WM_USER + 55, EM_FINDTEXT = WM_USER + 56, EM_FORMATRANGE = WM_USER + 57,
                      EM_GETCHARFORMAT = WM_USER + 58, EM_GETEVENTMASK = WM_USER + 59,
                      EM_GETOLEINTERFACE = WM_USER + 60, EM_GETPARAFORMAT = WM_USER + 61,
                      EM_GETSELTEXT = WM_USER + 62, EM_HIDESELECTION = WM_USER + 63,
                      EM_PASTESPECIAL = WM_USER + 64, EM_REQUESTRESIZE = WM_USER + 65,
                      EM_SELECTIONTYPE = WM_USER + 66, EM_SETBKGNDCOLOR = WM_USER + 67,
                      EM_SETCHARFORMAT = WM_USER + 68, EM_SETEVENTMASK = WM_USER + 69,
                      EM_SETOLECALLBACK = WM_USER + 70, EM_SETPARAFORMAT = WM_USER + 71,
                      EM_SETTARGETDEVICE = WM_USER + 72, EM_STREAMIN = WM_USER + 73,
                      EM_STREAMOUT = WM_USER + 74, EM_GETTEXTRANGE = WM_USER + 75,
                      EM_FINDWORDBREAK = WM_USER + 76, EM_SETOPTIONS = WM_USER + 77,
                      EM_GETOPTIONS = WM_USER + 78, EM_FINDTEXTEX = WM_USER + 79, EM_SETUNDOLIMIT = WM_USER + 82,
                      EM_REDO = WM_USER + 84, EM_CANREDO = WM_USER + 85, EM_STOPGROUPTYPING = WM_USER + 88,
                      EM_SETTEXTMODE = WM_USER + 89, EM_GETTEXTMODE = WM_USER + 90,
                      EM_AUTOURLDETECT = WM_USER + 91, EM_GETAUTOURLDETECT = WM_USER + 92,
                      EM_GETTEXTEX = WM_USER + 94, EM_GETTEXTLENGTHEX = WM_USER + 95,
                      EM_SHOWSCROLLBAR = WM_USER + 96, EM_SETTEXTEX = WM_USER + 97,
                      EM_SETLANGOPTIONS = WM_USER + 120, EM_GETLANGOPTIONS = WM_USER + 121,
                      EM_FINDTEXTW = WM_USER + 123, EM_FINDTEXTEXW = WM_USER + 124,
                      EM_GETSCROLLPOS = WM_USER + 221, EM_SETSCROLLPOS = WM_USER + 222;

// Notifications: EN_CHANGE, EN_UPDATE and EN_MAXTEXT come in WM_COMMAND,
// these in WM_NOTIFY.
inline constexpr UINT EN_MSGFILTER = 0x0700, EN_REQUESTRESIZE = 0x0701, EN_SELCHANGE = 0x0702,
                      EN_DROPFILES = 0x0703, EN_PROTECTED = 0x0704, EN_SAVECLIPBOARD = 0x0708,
                      EN_OLEOPFAILED = 0x0709, EN_LINK = 0x070B, EN_DRAGDROPDONE = 0x070C;

// Event mask.
inline constexpr DWORD ENM_NONE = 0, ENM_CHANGE = 0x1, ENM_UPDATE = 0x2, ENM_SCROLL = 0x4,
                       ENM_KEYEVENTS = 0x10000, ENM_MOUSEEVENTS = 0x20000, ENM_REQUESTRESIZE = 0x40000,
                       ENM_SELCHANGE = 0x80000, ENM_DROPFILES = 0x100000, ENM_PROTECTED = 0x200000,
                       ENM_LINK = 0x4000000;

// Options (EM_SETOPTIONS).
inline constexpr DWORD ECO_AUTOWORDSELECTION = 0x1, ECO_AUTOVSCROLL = 0x40, ECO_AUTOHSCROLL = 0x80,
                       ECO_NOHIDESEL = 0x100, ECO_READONLY = 0x800, ECO_WANTRETURN = 0x1000,
                       ECO_SAVESEL = 0x8000, ECO_SELECTIONBAR = 0x01000000;
inline constexpr WPARAM ECOOP_SET = 1, ECOOP_OR = 2, ECOOP_AND = 3, ECOOP_XOR = 4;

// ---- character formats ------------------------------------------------------------------
inline constexpr DWORD CFM_BOLD = 0x1, CFM_ITALIC = 0x2, CFM_UNDERLINE = 0x4, CFM_STRIKEOUT = 0x8,
                       CFM_PROTECTED = 0x10, CFM_LINK = 0x20, CFM_SMALLCAPS = 0x40, CFM_ALLCAPS = 0x80,
                       CFM_HIDDEN = 0x100, CFM_OUTLINE = 0x200, CFM_SHADOW = 0x400, CFM_EMBOSS = 0x800,
                       CFM_IMPRINT = 0x1000, CFM_DISABLED = 0x2000, CFM_REVISED = 0x4000,
                       CFM_REVAUTHOR = 0x8000, CFM_SUBSCRIPT = 0x30000, CFM_SUPERSCRIPT = 0x30000,
                       CFM_ANIMATION = 0x40000, CFM_STYLE = 0x80000, CFM_KERNING = 0x100000,
                       CFM_SPACING = 0x200000, CFM_WEIGHT = 0x400000, CFM_UNDERLINETYPE = 0x800000,
                       CFM_LCID = 0x2000000, CFM_BACKCOLOR = 0x4000000, CFM_CHARSET = 0x8000000,
                       CFM_OFFSET = 0x10000000, CFM_FACE = 0x20000000, CFM_COLOR = 0x40000000,
                       CFM_SIZE = 0x80000000;
inline constexpr DWORD CFM_EFFECTS = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_STRIKEOUT |
                                     CFM_PROTECTED | CFM_LINK;
inline constexpr DWORD CFM_ALL = CFM_EFFECTS | CFM_SIZE | CFM_FACE | CFM_OFFSET | CFM_CHARSET;
inline constexpr DWORD CFM_EFFECTS2 = CFM_EFFECTS | CFM_DISABLED | CFM_SMALLCAPS | CFM_ALLCAPS | CFM_HIDDEN |
                                      CFM_OUTLINE | CFM_SHADOW | CFM_EMBOSS | CFM_IMPRINT | CFM_REVISED |
                                      CFM_SUBSCRIPT | CFM_BACKCOLOR;
inline constexpr DWORD CFM_ALL2 = CFM_ALL | CFM_EFFECTS2 | CFM_BACKCOLOR | CFM_LCID | CFM_UNDERLINETYPE |
                                  CFM_WEIGHT | CFM_REVAUTHOR | CFM_SPACING | CFM_KERNING | CFM_STYLE |
                                  CFM_ANIMATION;
inline constexpr DWORD CFE_BOLD = 0x1, CFE_ITALIC = 0x2, CFE_UNDERLINE = 0x4, CFE_STRIKEOUT = 0x8,
                       CFE_PROTECTED = 0x10, CFE_LINK = 0x20, CFE_SMALLCAPS = 0x40, CFE_ALLCAPS = 0x80,
                       CFE_HIDDEN = 0x100, CFE_OUTLINE = 0x200, CFE_SHADOW = 0x400, CFE_EMBOSS = 0x800,
                       CFE_IMPRINT = 0x1000, CFE_DISABLED = 0x2000, CFE_REVISED = 0x4000,
                       CFE_SUBSCRIPT = 0x10000, CFE_SUPERSCRIPT = 0x20000, CFE_AUTOBACKCOLOR = 0x4000000,
                       CFE_AUTOCOLOR = 0x40000000;
inline constexpr BYTE CFU_UNDERLINENONE = 0, CFU_UNDERLINE = 1, CFU_UNDERLINEWORD = 2, CFU_UNDERLINEDOUBLE = 3,
                      CFU_UNDERLINEDOTTED = 4;
// EM_SETCHARFORMAT's wParam.
inline constexpr WPARAM SCF_DEFAULT = 0, SCF_SELECTION = 1, SCF_WORD = 2, SCF_ALL = 4, SCF_USEUIRULES = 8;


// The 1.0 record (92 bytes) and the 2.0 one (116 bytes); the 8-bit forms
// hold the face in the system code page (60 and 84 bytes).
struct CHARFORMATW {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WideChar szFaceName[LF_FACESIZE];
};
static_assert(sizeof(CHARFORMATW) == 92 && offsetof(CHARFORMATW, szFaceName) == 26);
struct CHARFORMAT2W {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WideChar szFaceName[LF_FACESIZE];
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  LCID lcid;
  DWORD dwReserved;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bReserved1;
};
static_assert(sizeof(CHARFORMAT2W) == 116);
static_assert(offsetof(CHARFORMAT2W, wWeight) == 90 && offsetof(CHARFORMAT2W, crBackColor) == 96 &&
              offsetof(CHARFORMAT2W, lcid) == 100 && offsetof(CHARFORMAT2W, sStyle) == 108 &&
              offsetof(CHARFORMAT2W, bUnderlineType) == 112 && offsetof(CHARFORMAT2W, bReserved1) == 115);
struct CHARFORMATA {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[LF_FACESIZE];
};
static_assert(sizeof(CHARFORMATA) == 60);
struct CHARFORMAT2A {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[LF_FACESIZE];
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  LCID lcid;
  DWORD dwReserved;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bReserved1;
};
static_assert(sizeof(CHARFORMAT2A) == 84 && offsetof(CHARFORMAT2A, wWeight) == 58);

// ---- paragraph formats ------------------------------------------------------------------
inline constexpr DWORD PFM_STARTINDENT = 0x1, PFM_RIGHTINDENT = 0x2, PFM_OFFSET = 0x4, PFM_ALIGNMENT = 0x8,
                       PFM_TABSTOPS = 0x10, PFM_NUMBERING = 0x20, PFM_SPACEBEFORE = 0x40,
                       PFM_SPACEAFTER = 0x80, PFM_LINESPACING = 0x100, PFM_STYLE = 0x400,
                       PFM_BORDER = 0x800, PFM_SHADING = 0x1000, PFM_NUMBERINGSTYLE = 0x2000,
                       PFM_NUMBERINGTAB = 0x4000, PFM_NUMBERINGSTART = 0x8000, PFM_RTLPARA = 0x10000,
                       PFM_KEEP = 0x20000, PFM_KEEPNEXT = 0x40000, PFM_PAGEBREAKBEFORE = 0x80000,
                       PFM_NOLINENUMBER = 0x100000, PFM_NOWIDOWCONTROL = 0x200000,
                       PFM_DONOTHYPHEN = 0x400000, PFM_SIDEBYSIDE = 0x800000, PFM_TABLE = 0x40000000,
                       PFM_OFFSETINDENT = 0x80000000;
inline constexpr DWORD PFM_ALL = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET | PFM_ALIGNMENT | PFM_TABSTOPS |
                                 PFM_NUMBERING | PFM_OFFSETINDENT;
inline constexpr DWORD PFM_ALL2 = PFM_ALL | PFM_SPACEBEFORE | PFM_SPACEAFTER | PFM_LINESPACING | PFM_STYLE |
                                  PFM_BORDER | PFM_SHADING | PFM_NUMBERINGSTYLE | PFM_NUMBERINGTAB |
                                  PFM_NUMBERINGSTART | PFM_RTLPARA | PFM_KEEP | PFM_KEEPNEXT |
                                  PFM_PAGEBREAKBEFORE | PFM_NOLINENUMBER | PFM_NOWIDOWCONTROL |
                                  PFM_DONOTHYPHEN | PFM_SIDEBYSIDE | PFM_TABLE;
inline constexpr WORD PFA_LEFT = 1, PFA_RIGHT = 2, PFA_CENTER = 3, PFA_JUSTIFY = 4;
inline constexpr int MAX_TAB_STOPS = 32;

// The 1.0 record (156 bytes) and the 2.0 one (188 bytes).
struct PARAFORMAT {
  UINT cbSize;
  DWORD dwMask;
  WORD wNumbering;
  WORD wEffects;
  LONG dxStartIndent;
  LONG dxRightIndent;
  LONG dxOffset;
  WORD wAlignment;
  SHORT cTabCount;
  LONG rgxTabs[MAX_TAB_STOPS];
};
static_assert(sizeof(PARAFORMAT) == 156);
struct PARAFORMAT2 {
  UINT cbSize;
  DWORD dwMask;
  WORD wNumbering;
  WORD wEffects;
  LONG dxStartIndent;
  LONG dxRightIndent;
  LONG dxOffset;
  WORD wAlignment;
  SHORT cTabCount;
  LONG rgxTabs[MAX_TAB_STOPS];
  LONG dySpaceBefore;
  LONG dySpaceAfter;
  LONG dyLineSpacing;
  SHORT sStyle;
  BYTE bLineSpacingRule;
  BYTE bOutlineLevel;
  WORD wShadingWeight;
  WORD wShadingStyle;
  WORD wNumberingStart;
  WORD wNumberingStyle;
  WORD wNumberingTab;
  WORD wBorderSpace;
  WORD wBorderWidth;
  WORD wBorders;
};
static_assert(sizeof(PARAFORMAT2) == 188);
static_assert(offsetof(PARAFORMAT2, dxStartIndent) == 12 && offsetof(PARAFORMAT2, wAlignment) == 24 &&
              offsetof(PARAFORMAT2, rgxTabs) == 28 && offsetof(PARAFORMAT2, dySpaceBefore) == 156 &&
              offsetof(PARAFORMAT2, sStyle) == 168 && offsetof(PARAFORMAT2, wBorders) == 186);

// ---- ranges, text and streams -----------------------------------------------------------
struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};
struct TEXTRANGEW {
  CHARRANGE chrg;
  WideChar* lpstrText;
};
struct TEXTRANGEA {
  CHARRANGE chrg;
  char* lpstrText;
};

// EM_FINDTEXT's wParam: forward (else backward from cpMin to cpMax), whole
// words, matching case.
inline constexpr WPARAM FR_DOWN = 0x1, FR_WHOLEWORD = 0x2, FR_MATCHCASE = 0x4;
struct FINDTEXTW {
  CHARRANGE chrg;
  const WideChar* lpstrText;
};
struct FINDTEXTA {
  CHARRANGE chrg;
  const char* lpstrText;
};
// EM_FINDTEXTEX: the range found in chrgText ({-1, -1} when none).
struct FINDTEXTEXW {
  CHARRANGE chrg;
  const WideChar* lpstrText;
  CHARRANGE chrgText;
};
struct FINDTEXTEXA {
  CHARRANGE chrg;
  const char* lpstrText;
  CHARRANGE chrgText;
};
static_assert(sizeof(FINDTEXTEXW) == 24 && offsetof(FINDTEXTEXW, chrgText) == 16);

inline constexpr DWORD GT_DEFAULT = 0, GT_USECRLF = 1, GT_SELECTION = 2, GT_RAWTEXT = 4;
inline constexpr DWORD GTL_DEFAULT = 0, GTL_USECRLF = 1, GTL_PRECISE = 2, GTL_CLOSE = 4, GTL_NUMCHARS = 8,
                       GTL_NUMBYTES = 16;
inline constexpr DWORD ST_DEFAULT = 0, ST_KEEPUNDO = 1, ST_SELECTION = 2;
inline constexpr UINT CP_UNICODE = 1200;
inline constexpr UINT CP_ACP_ = 0;  // the system code page

struct GETTEXTEX {
  DWORD cb;  // bytes of the buffer
  DWORD flags;
  UINT codepage;
  const char* lpDefaultChar;
  BOOL* lpUsedDefChar;
};
struct GETTEXTLENGTHEX {
  DWORD flags;
  UINT codepage;
};
struct SETTEXTEX {
  DWORD flags;
  UINT codepage;
};

inline constexpr WPARAM SF_TEXT = 0x1, SF_RTF = 0x2, SF_RTFNOOBJS = 0x3, SF_TEXTIZED = 0x4,
                        SF_UNICODE = 0x10, SF_USECODEPAGE = 0x20, SFF_PLAINRTF = 0x4000,
                        SFF_SELECTION = 0x8000;
// Reads (EM_STREAMIN) or takes (EM_STREAMOUT) up to Count bytes at Buffer;
// *Done: the bytes moved.  A result other than 0 ends the transfer.
using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR Cookie, BYTE* Buffer, LONG Count, LONG* Done);
struct EDITSTREAM {
  DWORD_PTR dwCookie;
  DWORD dwError;
  EDITSTREAMCALLBACK pfnCallback;
};

struct FORMATRANGE {
  HDC hdc;
  HDC hdcTarget;
  RECT rc;      // twips
  RECT rcPage;  // twips
  CHARRANGE chrg;
};

// Selection types (EN_SELCHANGE, EM_SELECTIONTYPE).
inline constexpr WORD SEL_EMPTY = 0, SEL_TEXT = 1, SEL_OBJECT = 2, SEL_MULTICHAR = 4, SEL_MULTIOBJECT = 8;

// ---- notification records ---------------------------------------------------------------
struct ENLINK {
  NMHDR nmhdr;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  CHARRANGE chrg;
};
struct ENPROTECTED {
  NMHDR nmhdr;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  CHARRANGE chrg;
};
struct SELCHANGE {
  NMHDR nmhdr;
  CHARRANGE chrg;
  WORD seltyp;
};
struct REQRESIZE {
  NMHDR nmhdr;
  RECT rc;
};

// The text a new rich edit takes at most until EM_EXLIMITTEXT; 0 there sets
// this again.
inline constexpr LONG RICHEDIT_DEFAULT_LIMIT = 32767;
// Undo steps kept by default (EM_SETUNDOLIMIT).
inline constexpr int RICHEDIT_DEFAULT_UNDO = 100;

namespace fotre {
// Registers the class Name over the engine; Unicode: its text messages
// carry UTF-16, else text in the system code page.  False when the name is
// taken.
bool RegisterRichEditClass(const WideChar* Name, bool Unicode);
}  // namespace fotre
