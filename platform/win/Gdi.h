// GDI: device contexts, bitmaps and DIB sections, pens, brushes, fonts,
// regions, raster operations, blits and text, drawn with our own raster code
// over pixman regions and cairo masks, text through pango.
//
// Pixels: colour bitmaps are 32 bits (B, G, R, A in memory) or, for DIB
// sections only, 24 bits; monochrome bitmaps hold one bit per pixel (0 black,
// 1 white).  As on the platform, pixels that drawing calls write carry alpha
// 0; blits copy all 32 bits.  A screen or window surface is opaque: its alpha
// byte is never read by the compositor.
//
// Coordinates are MM_TEXT only: device = logical - window origin + viewport
// origin.  Every object is thread-safe to create and delete; one DC is used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/RtlTypes.h"
#include "platform/win/Messages.h"

// ---- basic types --------------------------------------------------------------
using ULONG_PTR = uintptr_t;
using COLORREF = DWORD;
struct HDC__;
struct HBITMAP__;
struct HPEN__;
struct HBRUSH__;
struct HFONT__;
struct HRGN__;
struct HICON__;
struct HPALETTE__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HRGN = HRGN__*;
using HICON = HICON__*;
using HCURSOR = HICON;
using HPALETTE = HPALETTE__*;
using HGDIOBJ = void*;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<DWORD>(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return c & 255; }
constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 255; }
constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 255; }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

// ---- rectangles (user32's helpers) ------------------------------------------------
BOOL SetRect(RECT* R, int Left, int Top, int Right, int Bottom);
BOOL SetRectEmpty(RECT* R);
BOOL CopyRect(RECT* Dst, const RECT* Src);
BOOL InflateRect(RECT* R, int Dx, int Dy);
BOOL OffsetRect(RECT* R, int Dx, int Dy);
BOOL IsRectEmpty(const RECT* R);
BOOL EqualRect(const RECT* A, const RECT* B);
BOOL PtInRect(const RECT* R, POINT P);
// Empty result (all zero) and FALSE when they do not meet.
BOOL IntersectRect(RECT* Dst, const RECT* A, const RECT* B);
BOOL UnionRect(RECT* Dst, const RECT* A, const RECT* B);
BOOL SubtractRect(RECT* Dst, const RECT* A, const RECT* B);

// ---- records ------------------------------------------------------------------------
#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
enum : DWORD { BI_RGB = 0, BI_BITFIELDS = 3 };
enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };

// The bitmap record; bmBits is non-null only for DIB sections.
struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};
// The 64-bit layout of the DIB section record: BITMAP (32 bytes with the
// pointer widened), the info header (40), three masks (12), the section
// handle (8) and its offset (4); 104 bytes with the padding to 8.  Where the
// 32-bit system's record is 84 bytes, GetObject answers sizeof(DIBSECTION).
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3] = {0, 0, 0};
  HANDLE dshSection = nullptr;
  DWORD dsOffset = 0;
};
static_assert(sizeof(BITMAP) == 32);
static_assert(offsetof(DIBSECTION, dsBmih) == 32);
static_assert(offsetof(DIBSECTION, dsBitfields) == 72);
static_assert(offsetof(DIBSECTION, dshSection) == 88);
static_assert(sizeof(DIBSECTION) == 104);

struct BLENDFUNCTION {
  BYTE BlendOp = 0;
  BYTE BlendFlags = 0;
  BYTE SourceConstantAlpha = 255;
  BYTE AlphaFormat = 0;
};
static_assert(sizeof(BLENDFUNCTION) == 4);
enum : BYTE { AC_SRC_OVER = 0, AC_SRC_ALPHA = 1 };

constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WideChar lfFaceName[LF_FACESIZE] = {};
};
static_assert(sizeof(LOGFONTW) == 92);
using LOGFONT = LOGFONTW;
enum : LONG { FW_DONTCARE = 0, FW_THIN = 100, FW_LIGHT = 300, FW_NORMAL = 400, FW_MEDIUM = 500, FW_SEMIBOLD = 600, FW_BOLD = 700, FW_HEAVY = 900 };
enum : BYTE { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, GB2312_CHARSET = 134 };
enum : BYTE { DEFAULT_QUALITY = 0, NONANTIALIASED_QUALITY = 3, ANTIALIASED_QUALITY = 4, CLEARTYPE_QUALITY = 5 };

struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 96;
  LONG tmDigitizedAspectY = 96;
  WideChar tmFirstChar = 0x20;
  WideChar tmLastChar = 0xFFFC;
  WideChar tmDefaultChar = 0x1F;
  WideChar tmBreakChar = 0x20;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};
using TEXTMETRIC = TEXTMETRICW;

struct LOGBRUSH {
  UINT lbStyle = 0;
  COLORREF lbColor = 0;
  ULONG_PTR lbHatch = 0;
};
struct LOGPEN {
  UINT lopnStyle = 0;
  POINT lopnWidth;
  COLORREF lopnColor = 0;
};
struct ICONINFO {
  BOOL fIcon = TRUE;
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  HBITMAP hbmMask = nullptr;
  HBITMAP hbmColor = nullptr;
};

// ---- constants --------------------------------------------------------------------------
// Ternary raster operations.
enum : DWORD {
  SRCCOPY = 0x00CC0020,
  SRCPAINT = 0x00EE0086,
  SRCAND = 0x008800C6,
  SRCINVERT = 0x00660046,
  SRCERASE = 0x00440328,
  NOTSRCCOPY = 0x00330008,
  NOTSRCERASE = 0x001100A6,
  MERGECOPY = 0x00C000CA,
  MERGEPAINT = 0x00BB0226,
  PATCOPY = 0x00F00021,
  PATPAINT = 0x00FB0A09,
  PATINVERT = 0x005A0049,
  DSTINVERT = 0x00550009,
  BLACKNESS = 0x00000042,
  WHITENESS = 0x00FF0062,
  NOMIRRORBITMAP = 0x80000000,
  CAPTUREBLT = 0x40000000,
};
// A MaskBlt operation: foreground (mask 1) in the high byte of the result's
// third byte, background (mask 0) in the third byte.
constexpr DWORD MAKEROP4(DWORD Fore, DWORD Back) { return ((Back << 8) & 0xFF000000) | Fore; }

// Binary raster operations of pens and fills.
enum : int {
  R2_BLACK = 1, R2_NOTMERGEPEN, R2_MASKNOTPEN, R2_NOTCOPYPEN, R2_MASKPENNOT, R2_NOT, R2_XORPEN, R2_NOTMASKPEN,
  R2_MASKPEN, R2_NOTXORPEN, R2_NOP, R2_MERGENOTPEN, R2_COPYPEN, R2_MERGEPENNOT, R2_MERGEPEN, R2_WHITE
};
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4, STRETCH_ANDSCANS = 1,
             STRETCH_ORSCANS = 2, STRETCH_DELETESCANS = 3, STRETCH_HALFTONE = 4 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { MM_TEXT = 1 };

enum : UINT {
  PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5, PS_INSIDEFRAME = 6,
  PS_STYLE_MASK = 0xF, PS_ENDCAP_ROUND = 0, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200,
  PS_JOIN_ROUND = 0, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_COSMETIC = 0, PS_GEOMETRIC = 0x10000,
};
enum : UINT { BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5 };
enum : int { HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4, HS_DIAGCROSS = 5 };

enum : int {
  WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4, NULL_BRUSH = 5,
  HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11,
  ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16,
  DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19,
};
enum : UINT {
  OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_PAL = 5, OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_REGION = 8,
  OBJ_MEMDC = 10, OBJ_EXTPEN = 11,
};
// Region answers and CombineRgn modes.
enum : int { ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
constexpr int RGN_ERROR = ERROR_REGION;
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
inline HGDIOBJ const HGDI_ERROR = reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1));
constexpr int GDI_ERROR = -1;

// Text.
enum : UINT {
  TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8,
  TA_BASELINE = 24,
};
enum : UINT { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };
enum : UINT {
  DT_TOP = 0, DT_LEFT = 0, DT_CENTER = 1, DT_RIGHT = 2, DT_VCENTER = 4, DT_BOTTOM = 8, DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_TABSTOP = 0x80, DT_NOCLIP = 0x100, DT_EXTERNALLEADING = 0x200,
  DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_INTERNAL = 0x1000, DT_EDITCONTROL = 0x2000,
  DT_PATH_ELLIPSIS = 0x4000, DT_END_ELLIPSIS = 0x8000, DT_MODIFYSTRING = 0x10000, DT_RTLREADING = 0x20000,
  DT_WORD_ELLIPSIS = 0x40000, DT_NOFULLWIDTHCHARBREAK = 0x80000, DT_HIDEPREFIX = 0x100000,
  DT_PREFIXONLY = 0x200000,
};

// Edges and frame controls.
enum : UINT {
  BDR_RAISEDOUTER = 1, BDR_SUNKENOUTER = 2, BDR_RAISEDINNER = 4, BDR_SUNKENINNER = 8,
  EDGE_RAISED = 5, EDGE_SUNKEN = 10, EDGE_ETCHED = 6, EDGE_BUMP = 9,
};
enum : UINT {
  BF_LEFT = 1, BF_TOP = 2, BF_RIGHT = 4, BF_BOTTOM = 8, BF_TOPLEFT = 3, BF_TOPRIGHT = 6, BF_BOTTOMLEFT = 9,
  BF_BOTTOMRIGHT = 12, BF_RECT = 15, BF_DIAGONAL = 16, BF_MIDDLE = 0x800, BF_SOFT = 0x1000, BF_ADJUST = 0x2000,
  BF_FLAT = 0x4000, BF_MONO = 0x8000,
};
enum : UINT { DFC_CAPTION = 1, DFC_MENU = 2, DFC_SCROLL = 3, DFC_BUTTON = 4 };
enum : UINT {
  DFCS_CAPTIONCLOSE = 0, DFCS_CAPTIONMIN = 1, DFCS_CAPTIONMAX = 2, DFCS_CAPTIONRESTORE = 3, DFCS_CAPTIONHELP = 4,
  DFCS_MENUARROW = 0, DFCS_MENUCHECK = 1, DFCS_MENUBULLET = 2, DFCS_MENUARROWRIGHT = 4,
  DFCS_SCROLLUP = 0, DFCS_SCROLLDOWN = 1, DFCS_SCROLLLEFT = 2, DFCS_SCROLLRIGHT = 3, DFCS_SCROLLCOMBOBOX = 5,
  DFCS_SCROLLSIZEGRIP = 8,
  DFCS_BUTTONCHECK = 0, DFCS_BUTTONRADIOIMAGE = 1, DFCS_BUTTONRADIOMASK = 2, DFCS_BUTTONRADIO = 4,
  DFCS_BUTTON3STATE = 8, DFCS_BUTTONPUSH = 0x10,
  DFCS_INACTIVE = 0x100, DFCS_PUSHED = 0x200, DFCS_CHECKED = 0x400, DFCS_TRANSPARENT = 0x800, DFCS_HOT = 0x1000,
  DFCS_ADJUSTRECT = 0x2000, DFCS_FLAT = 0x4000, DFCS_MONO = 0x8000,
};
enum : UINT { DI_MASK = 1, DI_IMAGE = 2, DI_NORMAL = 3, DI_COMPAT = 4, DI_DEFAULTSIZE = 8 };

// System colours.
enum : int {
  COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3, COLOR_MENU = 4,
  COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9,
  COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12, COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18,
  COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20, COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22,
  COLOR_INFOTEXT = 23, COLOR_INFOBK = 24, COLOR_HOTLIGHT = 26, COLOR_GRADIENTACTIVECAPTION = 27,
  COLOR_GRADIENTINACTIVECAPTION = 28, COLOR_MENUHILIGHT = 29, COLOR_MENUBAR = 30, COLOR_COUNT = 31,
  COLOR_DESKTOP = 1, COLOR_3DFACE = 15, COLOR_3DSHADOW = 16, COLOR_3DHIGHLIGHT = 20, COLOR_3DHILIGHT = 20,
  COLOR_BTNHILIGHT = 20,
};

// Device capabilities.
enum : int {
  DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, BITSPIXEL = 12,
  PLANES = 14, NUMBRUSHES = 16, NUMPENS = 18, NUMFONTS = 22, NUMCOLORS = 24, RASTERCAPS = 38, LOGPIXELSX = 88,
  LOGPIXELSY = 90, SIZEPALETTE = 104, NUMRESERVED = 106, COLORRES = 108, DESKTOPVERTRES = 117,
  DESKTOPHORZRES = 118, SHADEBLENDCAPS = 120,
};
enum : int { DT_RASDISPLAY = 1 };
enum : int { RC_BITBLT = 1, RC_BITMAP64 = 8, RC_DI_BITMAP = 0x80, RC_DIBTODEV = 0x200, RC_STRETCHBLT = 0x800,
             RC_STRETCHDIB = 0x2000 };
enum : int { SB_PIXEL_ALPHA = 0x2, SB_CONST_ALPHA = 0x1, SB_PREMULT_ALPHA = 0x4 };

// System metrics.
enum : int {
  SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4, SM_CXBORDER = 5,
  SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CYVTHUMB = 9, SM_CXHTHUMB = 10, SM_CXICON = 11,
  SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14, SM_CYMENU = 15, SM_CXFULLSCREEN = 16,
  SM_CYFULLSCREEN = 17, SM_CYVSCROLL = 20, SM_CXHSCROLL = 21, SM_SWAPBUTTON = 23, SM_CXMIN = 28,
  SM_CYMIN = 29, SM_CXSIZE = 30, SM_CYSIZE = 31, SM_CXFRAME = 32, SM_CYFRAME = 33, SM_CXMINTRACK = 34,
  SM_CYMINTRACK = 35, SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37, SM_CXICONSPACING = 38, SM_CYICONSPACING = 39,
  SM_CXEDGE = 45, SM_CYEDGE = 46, SM_CXSMICON = 49, SM_CYSMICON = 50, SM_CYSMCAPTION = 51, SM_CXSMSIZE = 52,
  SM_CYSMSIZE = 53, SM_CXMENUSIZE = 54, SM_CYMENUSIZE = 55, SM_CXMINIMIZED = 57, SM_CYMINIMIZED = 58,
  SM_CXMAXTRACK = 59, SM_CYMAXTRACK = 60, SM_CXMAXIMIZED = 61, SM_CYMAXIMIZED = 62, SM_CXDRAG = 68,
  SM_CYDRAG = 69, SM_CXMENUCHECK = 71, SM_CYMENUCHECK = 72, SM_XVIRTUALSCREEN = 76, SM_YVIRTUALSCREEN = 77,
  SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79, SM_CMONITORS = 80, SM_CXFOCUSBORDER = 83,
  SM_CYFOCUSBORDER = 84, SM_CXFIXEDFRAME = 7, SM_CYFIXEDFRAME = 8, SM_CXSIZEFRAME = 32, SM_CYSIZEFRAME = 33,
  SM_CXPADDEDBORDER = 92,
};

// ---- the screen profile ---------------------------------------------------------------
// What the display reports: size, pixels per inch, work area, metrics and
// timings.  Tests switch it; the window system reads it.
struct TScreenProfile {
  int Width = 1280;
  int Height = 1024;
  int Dpi = 96;  // 96, 120 or 144
  RECT WorkArea{0, 0, 1280, 994};
  UINT TaskbarEdge = 3;  // ABE_BOTTOM
  UINT DoubleClickTime = 500;
  UINT CaretBlinkTime = 530;
};
TScreenProfile GetScreenProfile();
// Sets the profile; metrics scale with Dpi (frame 4, edge 2, scroll bar 17
// and drag 4 at 96).
void SetScreenProfile(const TScreenProfile& Profile);
int GetSystemMetrics(int Index);
DWORD GetSysColor(int Index);
HBRUSH GetSysColorBrush(int Index);
BOOL SetSysColors(int Count, const int* Elements, const COLORREF* Values);
// The colours as they start (the classic scheme of the reported system).
void ResetSysColors();

// ---- device contexts ----------------------------------------------------------------
// Memory DC with the stock 1x1 monochrome bitmap; DC may be null (screen).
HDC CreateCompatibleDC(HDC DC);
BOOL DeleteDC(HDC DC);
// An information or screen DC: "DISPLAY" gives a DC over the screen surface
// the window system registered (see fotgdi::SetScreenSurface).
HDC CreateDCW(const WideChar* Driver, const WideChar* Device, const WideChar* Output, const void* InitData);
int SaveDC(HDC DC);
// Level > 0: that saved state; < 0: relative to the top.
BOOL RestoreDC(HDC DC, int Level);
HGDIOBJ SelectObject(HDC DC, HGDIOBJ Obj);
HGDIOBJ GetCurrentObject(HDC DC, UINT Type);
BOOL DeleteObject(HGDIOBJ Obj);
HGDIOBJ GetStockObject(int Index);
// Bytes written; with Buffer null the size needed.  Bitmaps: sizeof(BITMAP)
// or, for DIB sections with room, sizeof(DIBSECTION).
int GetObjectW(HGDIOBJ Obj, int Size, void* Buffer);
inline int GetObject(HGDIOBJ Obj, int Size, void* Buffer) { return GetObjectW(Obj, Size, Buffer); }
DWORD GetObjectType(HGDIOBJ Obj);
int GetDeviceCaps(HDC DC, int Index);

COLORREF SetTextColor(HDC DC, COLORREF Color);
COLORREF GetTextColor(HDC DC);
COLORREF SetBkColor(HDC DC, COLORREF Color);
COLORREF GetBkColor(HDC DC);
int SetBkMode(HDC DC, int Mode);
int GetBkMode(HDC DC);
int SetROP2(HDC DC, int Rop2);
int GetROP2(HDC DC);
int SetStretchBltMode(HDC DC, int Mode);
int GetStretchBltMode(HDC DC);
int SetPolyFillMode(HDC DC, int Mode);
int GetPolyFillMode(HDC DC);
UINT SetTextAlign(HDC DC, UINT Align);
UINT GetTextAlign(HDC DC);
int SetTextCharacterExtra(HDC DC, int Extra);
COLORREF SetDCBrushColor(HDC DC, COLORREF Color);
COLORREF SetDCPenColor(HDC DC, COLORREF Color);
int SetMapMode(HDC DC, int Mode);
int GetMapMode(HDC DC);
BOOL SetWindowOrgEx(HDC DC, int X, int Y, POINT* Old);
BOOL GetWindowOrgEx(HDC DC, POINT* Org);
BOOL OffsetWindowOrgEx(HDC DC, int X, int Y, POINT* Old);
BOOL SetViewportOrgEx(HDC DC, int X, int Y, POINT* Old);
BOOL GetViewportOrgEx(HDC DC, POINT* Org);
BOOL OffsetViewportOrgEx(HDC DC, int X, int Y, POINT* Old);
BOOL SetBrushOrgEx(HDC DC, int X, int Y, POINT* Old);
BOOL GetBrushOrgEx(HDC DC, POINT* Org);
BOOL LPtoDP(HDC DC, POINT* Points, int Count);
BOOL DPtoLP(HDC DC, POINT* Points, int Count);
BOOL MoveToEx(HDC DC, int X, int Y, POINT* Old);
BOOL GetCurrentPositionEx(HDC DC, POINT* Pos);

// Clipping; regions given to and taken from a DC are in device coordinates.
int SelectClipRgn(HDC DC, HRGN Rgn);
int ExtSelectClipRgn(HDC DC, HRGN Rgn, int Mode);
int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int ExcludeClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int OffsetClipRgn(HDC DC, int X, int Y);
// 1 and a copy into Rgn when the DC has a clip region, 0 without, -1 on error.
int GetClipRgn(HDC DC, HRGN Rgn);
// The visible part in logical coordinates.
int GetClipBox(HDC DC, RECT* R);
BOOL PtVisible(HDC DC, int X, int Y);
BOOL RectVisible(HDC DC, const RECT* R);

// ---- bitmaps ------------------------------------------------------------------------------
// Planes must be 1; BitsPerPixel 1 (monochrome) or 32; Bits, when given, rows
// padded to 16 bits as the platform's device-dependent bitmaps are.
HBITMAP CreateBitmap(int Width, int Height, UINT Planes, UINT BitsPerPixel, const void* Bits);
// The DC's format: monochrome for a DC holding a monochrome bitmap, 32-bit
// otherwise.  Width or height 0 gives the stock 1x1 monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC DC, int Width, int Height);
// 24 or 32 bits, BI_RGB (BI_BITFIELDS with the standard masks for 32); height
// positive for bottom-up rows, negative for top-down.  Rows are padded to 32
// bits.  Sizes are bounded (fotgdi::MaxBitmapPixels).
HBITMAP CreateDIBSection(HDC DC, const BITMAPINFO* Info, UINT Usage, void** Bits, HANDLE Section, DWORD Offset);
HBITMAP CreateDIBitmap(HDC DC, const BITMAPINFOHEADER* Header, DWORD Init, const void* Bits, const BITMAPINFO* Info,
                       UINT Usage);
enum : DWORD { CBM_INIT = 4 };
// Rows Start..Start+Lines counted from the bottom for a bottom-up request;
// with Bits null only the header is filled.  24 and 32 bits.
int GetDIBits(HDC DC, HBITMAP Bmp, UINT Start, UINT Lines, void* Bits, BITMAPINFO* Info, UINT Usage);
int SetDIBits(HDC DC, HBITMAP Bmp, UINT Start, UINT Lines, const void* Bits, const BITMAPINFO* Info, UINT Usage);
int StretchDIBits(HDC DC, int XDest, int YDest, int DestWidth, int DestHeight, int XSrc, int YSrc, int SrcWidth,
                  int SrcHeight, const void* Bits, const BITMAPINFO* Info, UINT Usage, DWORD Rop);
int SetDIBitsToDevice(HDC DC, int XDest, int YDest, DWORD Width, DWORD Height, int XSrc, int YSrc, UINT StartScan,
                      UINT Lines, const void* Bits, const BITMAPINFO* Info, UINT Usage);
LONG GetBitmapBits(HBITMAP Bmp, LONG Count, void* Bits);
LONG SetBitmapBits(HBITMAP Bmp, DWORD Count, const void* Bits);
BOOL GetBitmapDimensionEx(HBITMAP Bmp, SIZE* Size);

// ---- pens, brushes ----------------------------------------------------------------------
HPEN CreatePen(int Style, int Width, COLORREF Color);
HPEN CreatePenIndirect(const LOGPEN* Pen);
HPEN ExtCreatePen(DWORD Style, DWORD Width, const LOGBRUSH* Brush, DWORD StyleCount, const DWORD* StyleArray);
HBRUSH CreateSolidBrush(COLORREF Color);
HBRUSH CreateHatchBrush(int Hatch, COLORREF Color);
// The bitmap is copied (at most 64x64 is not a limit here).
HBRUSH CreatePatternBrush(HBITMAP Bmp);
HBRUSH CreateBrushIndirect(const LOGBRUSH* Brush);

// ---- regions ------------------------------------------------------------------------------
HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom);
HRGN CreateRectRgnIndirect(const RECT* R);
// Covers the rounded rectangle inside (Left, Top, Right - 1, Bottom - 1), as
// the platform's regions do.
HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int EllipseWidth, int EllipseHeight);
HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom);
HRGN CreateEllipticRgnIndirect(const RECT* R);
// ALTERNATE or WINDING; a pixel belongs when its centre is inside.  Counts
// are bounded (fotgdi::MaxPolygonPoints).
HRGN CreatePolygonRgn(const POINT* Points, int Count, int FillMode);
HRGN CreatePolyPolygonRgn(const POINT* Points, const int* Counts, int Polygons, int FillMode);
int CombineRgn(HRGN Dst, HRGN Src1, HRGN Src2, int Mode);
BOOL SetRectRgn(HRGN Rgn, int Left, int Top, int Right, int Bottom);
int OffsetRgn(HRGN Rgn, int X, int Y);
int GetRgnBox(HRGN Rgn, RECT* R);
BOOL PtInRegion(HRGN Rgn, int X, int Y);
BOOL RectInRegion(HRGN Rgn, const RECT* R);
BOOL EqualRgn(HRGN A, HRGN B);
struct RGNDATAHEADER {
  DWORD dwSize = 32;
  DWORD iType = 1;  // RDH_RECTANGLES
  DWORD nCount = 0;
  DWORD nRgnSize = 0;
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
};
// Bytes needed or written (header plus rectangles).
DWORD GetRegionData(HRGN Rgn, DWORD Count, RGNDATA* Data);
HRGN ExtCreateRegion(const void* Xform, DWORD Count, const RGNDATA* Data);
BOOL FillRgn(HDC DC, HRGN Rgn, HBRUSH Brush);
BOOL FrameRgn(HDC DC, HRGN Rgn, HBRUSH Brush, int Width, int Height);
BOOL PaintRgn(HDC DC, HRGN Rgn);
BOOL InvertRgn(HDC DC, HRGN Rgn);

// ---- drawing ----------------------------------------------------------------------------------
BOOL LineTo(HDC DC, int X, int Y);
BOOL Polyline(HDC DC, const POINT* Points, int Count);
BOOL PolylineTo(HDC DC, const POINT* Points, int Count);
BOOL Polygon(HDC DC, const POINT* Points, int Count);
BOOL PolyPolygon(HDC DC, const POINT* Points, const int* Counts, int Polygons);
BOOL Rectangle(HDC DC, int Left, int Top, int Right, int Bottom);
BOOL RoundRect(HDC DC, int Left, int Top, int Right, int Bottom, int Width, int Height);
BOOL Ellipse(HDC DC, int Left, int Top, int Right, int Bottom);
BOOL Pie(HDC DC, int Left, int Top, int Right, int Bottom, int X1, int Y1, int X2, int Y2);
BOOL Arc(HDC DC, int Left, int Top, int Right, int Bottom, int X1, int Y1, int X2, int Y2);
COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color);
BOOL SetPixelV(HDC DC, int X, int Y, COLORREF Color);
COLORREF GetPixel(HDC DC, int X, int Y);
// Brush handles up to COLOR_COUNT stand for the system colour Brush - 1.
int FillRect(HDC DC, const RECT* R, HBRUSH Brush);
int FrameRect(HDC DC, const RECT* R, HBRUSH Brush);
BOOL InvertRect(HDC DC, const RECT* R);
BOOL DrawFocusRect(HDC DC, const RECT* R);
BOOL DrawEdge(HDC DC, RECT* R, UINT Edge, UINT Flags);
BOOL DrawFrameControl(HDC DC, RECT* R, UINT Type, UINT State);
struct TRIVERTEX {
  LONG x, y;
  WORD Red, Green, Blue, Alpha;
};
struct GRADIENT_RECT {
  ULONG UpperLeft, LowerRight;
};
enum : ULONG { GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1 };
BOOL GradientFill(HDC DC, const TRIVERTEX* Vertices, ULONG NumVertices, const void* Mesh, ULONG NumMesh, ULONG Mode);

// ---- blits ----------------------------------------------------------------------------------
// Src may be null for operations without a source.  Colour-to-monochrome:
// the source DC's background colour becomes 1; monochrome-to-colour: 0 gives
// the destination DC's text colour, 1 its background colour.
BOOL BitBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, DWORD Rop);
// Negative sizes mirror.  The stretch mode of the destination picks how
// shrunken rows and columns combine (AND, OR, deleted, or averaged).
BOOL StretchBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, int SrcWidth,
                int SrcHeight, DWORD Rop);
BOOL PatBlt(HDC DC, int X, int Y, int Width, int Height, DWORD Rop);
// Mask: a monochrome bitmap; 1 selects the foreground operation (low word's
// ternary code, see MAKEROP4), 0 the background one.
BOOL MaskBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, HBITMAP Mask, int XMask,
             int YMask, DWORD Rop);
// Premultiplied source as the platform's: dst = src + dst * (1 - srcA).
BOOL AlphaBlend(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, int SrcWidth,
                int SrcHeight, BLENDFUNCTION Blend);
BOOL TransparentBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, int SrcWidth,
                    int SrcHeight, UINT Transparent);
BOOL GdiFlush();

// ---- fonts and text -------------------------------------------------------------------------
// The face resolves through the shared alias table; a face that is neither
// installed nor aliased gives null (ERROR_INVALID_PARAMETER), an empty face
// the default UI face.  lfHeight < 0: character height, > 0: cell height,
// 0: 12 pixels.  lfEscapement 900: text at 90 degrees (upwards).
HFONT CreateFontIndirectW(const LOGFONTW* Font);
inline HFONT CreateFontIndirect(const LOGFONTW* Font) { return CreateFontIndirectW(Font); }
HFONT CreateFontW(int Height, int Width, int Escapement, int Orientation, int Weight, DWORD Italic, DWORD Underline,
                  DWORD StrikeOut, DWORD CharSet, DWORD OutPrecision, DWORD ClipPrecision, DWORD Quality,
                  DWORD PitchAndFamily, const WideChar* Face);
BOOL GetTextMetricsW(HDC DC, TEXTMETRICW* Metrics);
inline BOOL GetTextMetrics(HDC DC, TEXTMETRICW* Metrics) { return GetTextMetricsW(DC, Metrics); }
int GetTextFaceW(HDC DC, int Count, WideChar* Face);
BOOL GetTextExtentPoint32W(HDC DC, const WideChar* Text, int Length, SIZE* Size);
inline BOOL GetTextExtentPoint32(HDC DC, const WideChar* Text, int Length, SIZE* Size) {
  return GetTextExtentPoint32W(DC, Text, Length, Size);
}
// Fit: how many characters fit in MaxExtent; Dx: the extent after each one.
BOOL GetTextExtentExPointW(HDC DC, const WideChar* Text, int Length, int MaxExtent, int* Fit, int* Dx, SIZE* Size);
BOOL TextOutW(HDC DC, int X, int Y, const WideChar* Text, int Length);
inline BOOL TextOut(HDC DC, int X, int Y, const WideChar* Text, int Length) { return TextOutW(DC, X, Y, Text, Length); }
BOOL ExtTextOutW(HDC DC, int X, int Y, UINT Options, const RECT* R, const WideChar* Text, UINT Length, const int* Dx);
// Length -1: up to the terminating zero.  Answers the text height (offset
// to its bottom with DT_VCENTER or DT_BOTTOM), 0 on failure.
int DrawTextW(HDC DC, const WideChar* Text, int Length, RECT* R, UINT Format);
inline int DrawText(HDC DC, const WideChar* Text, int Length, RECT* R, UINT Format) {
  return DrawTextW(DC, Text, Length, R, Format);
}
struct DRAWTEXTPARAMS {
  UINT cbSize = 20;
  int iTabLength = 0;
  int iLeftMargin = 0;
  int iRightMargin = 0;
  UINT uiLengthDrawn = 0;
};
int DrawTextExW(HDC DC, WideChar* Text, int Length, RECT* R, UINT Format, DRAWTEXTPARAMS* Params);

// ---- palettes -----------------------------------------------------------------------------
// The display is true colour: a palette selected into a DC is the colour
// table that DIB_PAL_COLORS indices of SetDIBitsToDevice and StretchDIBits
// look up; realizing it maps every entry (the count is answered).  A new DC
// holds the stock DEFAULT_PALETTE of the 20 system colours.
struct PALETTEENTRY {
  BYTE peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
struct LOGPALETTE {
  WORD palVersion = 0x300;
  WORD palNumEntries = 0;
  PALETTEENTRY palPalEntry[1];
};
// nullptr for no record, 0 entries or more than 1024.
HPALETTE CreatePalette(const LOGPALETTE* Palette);
// Answers the DC's previous palette.
HPALETTE SelectPalette(HDC DC, HPALETTE Palette, BOOL ForceBackground);
// The number of entries mapped, GDI_ERROR for an unknown DC.
UINT RealizePalette(HDC DC);
// Copies entries from Start; with Entries null the palette's size.
UINT GetPaletteEntries(HPALETTE Palette, UINT Start, UINT Count, PALETTEENTRY* Entries);
UINT SetPaletteEntries(HPALETTE Palette, UINT Start, UINT Count, const PALETTEENTRY* Entries);

// ---- icons ------------------------------------------------------------------------------------
// The bitmaps are copied; a 32-bit colour bitmap with any alpha is drawn with
// its alpha, otherwise through the AND mask and the XOR colour bitmap.
HICON CreateIconIndirect(const ICONINFO* Info);
BOOL GetIconInfo(HICON Icon, ICONINFO* Info);
HICON CopyIcon(HICON Icon);
// A shared icon (as LoadCursorW hands out) stays: DestroyIcon answers TRUE.
BOOL DestroyIcon(HICON Icon);
inline BOOL DestroyCursor(HICON Cursor) { return DestroyIcon(Cursor); }
BOOL DrawIconEx(HDC DC, int X, int Y, HICON Icon, int Width, int Height, UINT Step, HBRUSH Flicker, UINT Flags);
BOOL DrawIcon(HDC DC, int X, int Y, HICON Icon);

// ---- inside the window system -------------------------------------------------------------
namespace fotgdi {

constexpr uint64_t MaxBitmapPixels = 1ull << 28;
constexpr int MaxPolygonPoints = 1 << 20;

// A 32-bit bitmap over memory the caller keeps (top row at Top, Stride bytes
// from row to row, negative for bottom-up rows).  The window system makes
// window surfaces and the screen this way.
HBITMAP CreateBitmapOverMemory(void* Top, int Width, int Height, ptrdiff_t Stride);
// A 32-bit top-down bitmap owning its pixels (zero).
HBITMAP CreateSurfaceBitmap(int Width, int Height);
// The pixel memory of a 32- or 24-bit bitmap: top row, stride, size, bits.
struct TPixels {
  uint8_t* Top = nullptr;
  ptrdiff_t Stride = 0;
  int Width = 0;
  int Height = 0;
  int BitsPixel = 0;
};
bool GetBitmapPixels(HBITMAP Bmp, TPixels& Out);

// A packed DIB (info header, masks, colour table, bits) of Size bytes: 1, 4,
// 8, 16, 24 and 32 bits, uncompressed or bit fields, every size checked
// before anything is allocated.  BitsOffset is where the pixels start (0:
// after the colour table); RowsOverride > 0 reads only that many rows (icons
// keep their mask after the colour rows).  The picture becomes a bottom-up
// DIB section of 32 bits (32-bit input) or 24 bits (the rest); no bitmap when
// the DIB is not valid.
struct TDecodedDIB {
  HBITMAP Bitmap = nullptr;
  int Bits = 24;
  int Width = 0;
  int Height = 0;
  bool HasAlpha = false;  // a 32-bit picture with any alpha that is not 0
};
TDecodedDIB DecodePackedDIB(const uint8_t* Data, size_t Size, size_t BitsOffset = 0, int RowsOverride = 0);
// A bitmap as a packed DIB: a 40-byte header and 32-bit bottom-up rows
// (B, G, R, A).  Empty for a handle that is not a colour bitmap.
std::vector<uint8_t> EncodePackedDIB(HBITMAP Bmp);

// A DC over Surface (a bitmap that is not selected anywhere else; it may be
// shared by several such DCs): device (0, 0) is Origin on the surface, and
// drawing stays inside Visible (in surface coordinates; null: the whole
// surface).  The region is copied.  Delete the DC with DeleteDC (or
// ReleaseDC of the window system).  GetObjectType answers OBJ_DC.
HDC CreateSurfaceDC(HBITMAP Surface, POINT Origin, HRGN Visible);
// Moves a surface DC and changes its visible region (surface coordinates).
BOOL SetSurfaceDCArea(HDC DC, POINT Origin, HRGN Visible);
// The box of the surface pixels a surface DC may have drawn on (its visible
// region within the surface; empty while nothing drew or asked where it may
// draw, as a DC only measured with), in surface coordinates; false for other
// DCs.  A clip the DC selects only narrows it.
bool SurfaceDCBounds(HDC DC, RECT& Box);
// Back to the initial state (objects, colours, origins, clip), for DC caches.
void ResetDC(HDC DC);
// The bitmap a DC draws on (selected or surface) and the DC's device origin
// on it.
HBITMAP DCSurface(HDC DC, POINT* Origin);
// The device pixels drawing on DC may touch as a graphics made on it takes
// them: its clip box with the selected clip region, in device coordinates
// (GetClipBox, GetClipRgn and their combination in one call).  False for no
// DC.
bool DCDeviceClip(HDC DC, std::vector<RECT>& Boxes);
// Whether drawing on DC may touch every pixel of R (device coordinates):
// the DC's visible region and clip hold all of it.  False for no DC.
bool DCDrawsAll(HDC DC, const RECT& R);
// The surface behind GetDC(nullptr) and CreateDC("DISPLAY"); without one the
// screen DC draws into a private bitmap of the profile's size.
void SetScreenSurface(HBITMAP Surface);
HDC CreateScreenDC();

// Makes DestroyIcon leave the icon alone: it is loaded once for everyone.
void SetIconShared(HICON Icon);

// Number of live GDI objects (for leak checks in tests).
size_t LiveObjects();

// The one lock for text work of the process: fontconfig, cairo's font caches,
// pango and harfbuzz are process-wide, so GDI and GDI+ text both take it.
std::recursive_mutex& TextLock();

// Whether fontconfig knows Family (a family name as pango takes it).
bool FamilyInstalled(const UTF8String& Family);

}  // namespace fotgdi
