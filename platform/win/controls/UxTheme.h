// Visual styles: theme data of a window class, opened while themes are on,
// and our own flat renderers of the parts and states.  Each control unit
// registers the renderer of its class; a window that SetWindowTheme gave a
// sub-application name ("explorer") gets that application's renderer of a
// class first ("Explorer::ListView") when one exists.
#pragma once

#include "platform/com/Com.h"
#include "platform/win/User.h"

struct HTHEME__;
using HTHEME = HTHEME__*;

// Parts and states, as the platform numbers them.
inline constexpr int BP_PUSHBUTTON = 1, BP_RADIOBUTTON = 2, BP_CHECKBOX = 3, BP_GROUPBOX = 4;
inline constexpr int PBS_NORMAL = 1, PBS_HOT = 2, PBS_PRESSED = 3, PBS_DISABLED = 4, PBS_DEFAULTED = 5;
inline constexpr int CBS_UNCHECKEDNORMAL = 1, CBS_UNCHECKEDHOT = 2, CBS_UNCHECKEDPRESSED = 3,
                     CBS_UNCHECKEDDISABLED = 4, CBS_CHECKEDNORMAL = 5, CBS_CHECKEDHOT = 6, CBS_CHECKEDPRESSED = 7,
                     CBS_CHECKEDDISABLED = 8;

inline constexpr int HP_HEADERITEM = 1, HP_HEADERITEMLEFT = 2, HP_HEADERITEMRIGHT = 3, HP_HEADERSORTARROW = 4,
                     HP_HEADERDROPDOWN = 5;
inline constexpr int HIS_NORMAL = 1, HIS_HOT = 2, HIS_PRESSED = 3, HIS_SORTEDNORMAL = 4, HIS_SORTEDHOT = 5,
                     HIS_SORTEDPRESSED = 6;
inline constexpr int HSAS_SORTEDUP = 1, HSAS_SORTEDDOWN = 2;

inline constexpr int LVP_LISTITEM = 1, LVP_LISTGROUP = 2, LVP_LISTDETAIL = 3, LVP_LISTSORTEDDETAIL = 4,
                     LVP_EMPTYTEXT = 5, LVP_GROUPHEADER = 6, LVP_GROUPHEADERLINE = 7;
inline constexpr int LISS_NORMAL = 1, LISS_HOT = 2, LISS_SELECTED = 3, LISS_DISABLED = 4,
                     LISS_SELECTEDNOTFOCUS = 5, LISS_HOTSELECTED = 6;
inline constexpr int LVGH_OPEN = 1, LVGH_OPENHOT = 2, LVGH_OPENSELECTED = 3;

// "Edit", "ComboBox", "ListBox": the standard classes' fields and borders.
inline constexpr int EP_EDITTEXT = 1, EP_EDITBORDER_NOSCROLL = 6;
inline constexpr int ETS_NORMAL = 1, ETS_HOT = 2, ETS_SELECTED = 3, ETS_DISABLED = 4, ETS_FOCUSED = 5,
                     ETS_READONLY = 6;
inline constexpr int EPSN_NORMAL = 1, EPSN_HOT = 2, EPSN_FOCUSED = 3, EPSN_DISABLED = 4;
inline constexpr int CP_DROPDOWNBUTTON = 1, CP_BORDER = 4, CP_READONLY = 5;
inline constexpr int CBXS_NORMAL = 1, CBXS_HOT = 2, CBXS_PRESSED = 3, CBXS_DISABLED = 4;
inline constexpr int CBB_NORMAL = 1, CBB_HOT = 2, CBB_FOCUSED = 3, CBB_DISABLED = 4;
inline constexpr int CBRO_NORMAL = 1, CBRO_HOT = 2, CBRO_PRESSED = 3, CBRO_DISABLED = 4;
inline constexpr int LBCP_BORDER_NOSCROLL = 3;
inline constexpr int LBPSN_NORMAL = 1, LBPSN_FOCUSED = 2, LBPSN_HOT = 3, LBPSN_DISABLED = 4;

inline constexpr int TTP_STANDARD = 1, TTP_STANDARDTITLE = 2, TTP_BALLOON = 3;
inline constexpr int TTSS_NORMAL = 1, TTSS_LINK = 2;

// Colour properties.
inline constexpr int TMT_BORDERCOLOR = 3801, TMT_FILLCOLOR = 3802, TMT_TEXTCOLOR = 3803,
                     TMT_EDGEFILLCOLOR = 3808, TMT_HEADING1TEXTCOLOR = 3824;
// Part sizes.
enum THEMESIZE { TS_MIN = 0, TS_TRUE = 1, TS_DRAW = 2 };

// Null while themes are off (IsThemeActive, IsAppThemed), for a window
// whose theme SetWindowTheme switched off, or for a class without renderer.
// ClassList: names separated by ";", the first known one is taken.
HTHEME OpenThemeData(HWND Wnd, const WideChar* ClassList);
HRESULT CloseThemeData(HTHEME Theme);
HRESULT DrawThemeBackground(HTHEME Theme, HDC DC, int Part, int State, const RECT* R, const RECT* Clip);
// DrawText flags; the part's text colour.
HRESULT DrawThemeText(HTHEME Theme, HDC DC, int Part, int State, const WideChar* Text, int Length, DWORD Flags,
                      DWORD Flags2, const RECT* R);
HRESULT GetThemeColor(HTHEME Theme, int Part, int State, int Prop, COLORREF* Color);
HRESULT GetThemePartSize(HTHEME Theme, HDC DC, int Part, int State, const RECT* R, THEMESIZE Size, SIZE* Out);
BOOL IsThemePartDefined(HTHEME Theme, int Part, int State);
// What the parent shows under R (Wnd's client coordinates; null: all of it):
// the parent erases and paints into DC moved to its coordinates.
HRESULT DrawThemeParentBackground(HWND Wnd, HDC DC, const RECT* R);
// SubAppName "explorer" gives the window the explorer look of its class;
// null takes a name away again; " " (a space) switches the window's theme
// off.  The window gets WM_THEMECHANGED.
HRESULT SetWindowTheme(HWND Wnd, const WideChar* SubAppName, const WideChar* SubIdList);

namespace fotctl {

class TThemeRenderer {
public:
  virtual ~TThemeRenderer() = default;
  virtual bool Draw(HDC DC, int Part, int State, const RECT& R) = 0;
  virtual bool Color(int Part, int State, int Prop, COLORREF& C) { return false; }
  virtual bool PartSize(int Part, int State, SIZE& S) { return false; }
  virtual bool Defined(int Part, int State) { return true; }
};
// Name: a class ("ListView") or an application's class ("Explorer::ListView"),
// without regard to case.  The renderer lives as long as the process.
void RegisterThemeRenderer(const WideChar* Name, TThemeRenderer* Renderer);
// The sub-application name SetWindowTheme gave Wnd (lower case), empty when none.
WideString WindowThemeName(HWND Wnd);
// The renderer registered under Name (null for none), whatever the theme
// switch says.
TThemeRenderer* FindThemeRenderer(const WideChar* Name);
// The renderer behind an open theme (null for none).
TThemeRenderer* ThemeRenderer(HTHEME Theme);

// Paints the themed client edge of Wnd over its frame (WS_EX_CLIENTEDGE):
// a border line in the part's colour and the pixel inside it in Fill.
// Nothing while Wnd has no theme of the class.
void DrawThemedClientEdge(HWND Wnd, const WideChar* ClassName, int Part, int State, COLORREF Fill);

// Small drawing helpers of the renderers.
void FillSolid(HDC DC, const RECT& R, COLORREF C);
void FrameSolid(HDC DC, const RECT& R, COLORREF C);
// A vertical gradient from Top to Bottom over R.
void FillGradient(HDC DC, const RECT& R, COLORREF Top, COLORREF Bottom);

}  // namespace fotctl
