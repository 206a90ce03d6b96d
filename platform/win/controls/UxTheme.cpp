/*
 * Keeps a process-wide table of renderers under upper-cased names and hands out theme handles that
 * each wrap one of them. OpenThemeData picks the renderer from the window's sub-application name
 * and the class list; the drawing, colour and size calls then unwrap the handle and forward to it.
 * SetWindowTheme stores its choice as a window property that is read only when a theme is opened,
 * so a handle opened earlier keeps its renderer until it is closed and opened again.
 */
#include "platform/win/controls/UxTheme.h"

#include <map>
#include <mutex>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/CommCtrl.h"

namespace fotctl {

namespace {

// The lock and the table are function-local statics because renderers register during static
// initialisation, when a plain global could still be unconstructed.
std::mutex& RendererLock() {
  static std::mutex M;
  return M;
}
std::map<WideString, TThemeRenderer*>& Renderers() {
  static std::map<WideString, TThemeRenderer*> R;
  return R;
}

// The lock covers the lookup alone. The pointer is used after it is released, so a registered
// renderer must never be destroyed.
TThemeRenderer* FindRenderer(const WideString& Name) {
  std::lock_guard<std::mutex> g(RendererLock());
  auto it = Renderers().find(WideUpperCase(Name));
  return it == Renderers().end() ? nullptr : it->second;
}

// Without this property a window has no choice of its own. Otherwise the value is either the off
// mark or a global atom; string atoms start at 0xC000, so they can't be mistaken for 1.
const WideChar kThemeProp[] = u"FotWindowTheme";
// The property value that marks a window whose theme was switched off.
constexpr uintptr_t kThemeOff = 1;

// The flat push buttons and check boxes of our look.
class TButtonRenderer : public TThemeRenderer {
public:
  // An empty rectangle counts as drawn. False means an unknown part, which DrawThemeBackground
  // reports as E_INVALIDARG.
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    if (R.right <= R.left || R.bottom <= R.top) return true;
    if (Part == BP_PUSHBUTTON) {
      struct TLook {
        COLORREF Border, Top, Bottom;
      };
      static const TLook Looks[] = {
          {RGB(112, 112, 112), RGB(242, 242, 242), RGB(221, 221, 221)},
          {RGB(60, 127, 177), RGB(234, 246, 253), RGB(190, 230, 253)},
          {RGB(44, 98, 139), RGB(196, 229, 246), RGB(152, 209, 239)},
          {RGB(173, 178, 181), RGB(244, 244, 244), RGB(244, 244, 244)},
          {RGB(60, 127, 177), RGB(242, 242, 242), RGB(221, 221, 221)},
      };
      // States count from 1 and the table from 0: pressed (3) takes Looks[2]. A state outside 1 to
      // 5 is drawn as normal.
      const TLook& L = Looks[(State >= 1 && State <= 5 ? State : 1) - 1];
      // Two halves: the flat renderer's gradient.
      RECT Top = R, Bottom = R;
      // Both halves share one edge, so an odd height leaves no gap: 23 rows split into 11 above
      // and 12 below.
      Top.bottom = Bottom.top = R.top + (R.bottom - R.top) / 2;
      FillSolid(DC, Top, L.Top);
      FillSolid(DC, Bottom, L.Bottom);
      // The frame lies inside R, over pixels the fills have just covered, so it has to come last.
      FrameSolid(DC, R, L.Border);
      if (State == PBS_DEFAULTED) {
        RECT In = R;
        InflateRect(&In, -1, -1);
        FrameSolid(DC, In, RGB(140, 190, 230));
      }
      return true;
    }
    if (Part == BP_CHECKBOX) {
      // Checked states repeat the four unchecked ones, shifted by 4: state 6 gives S = 2 (hot) and
      // Checked. Out-of-range values fall back to the normal colours, yet anything above 4 still
      // counts as checked.
      int S = State > 4 ? State - 4 : State;
      if (S < 1 || S > 4) S = 1;
      bool Checked = State > 4;
      int Size = 13;
      // The box sits at the left edge and is centred vertically: in a height of 20 it starts (20 -
      // 13) / 2 = 3 rows down.
      RECT Box{R.left, R.top + (R.bottom - R.top - Size) / 2, 0, 0};
      Box.right = Box.left + Size;
      Box.bottom = Box.top + Size;
      static const COLORREF Borders[] = {RGB(112, 112, 112), RGB(51, 153, 255), RGB(0, 124, 222), RGB(188, 188, 188)};
      static const COLORREF Faces[] = {RGB(255, 255, 255), RGB(229, 241, 251), RGB(204, 228, 247), RGB(230, 230, 230)};
      FillSolid(DC, Box, Faces[S - 1]);
      FrameSolid(DC, Box, Borders[S - 1]);
      if (Checked) {
        HPEN P = CreatePen(PS_SOLID, 2, S == 4 ? RGB(160, 160, 160) : RGB(33, 33, 33));
        HGDIOBJ Old = SelectObject(DC, P);
        POINT Pts[3] = {{Box.left + 3, Box.top + 6}, {Box.left + 5, Box.top + 9}, {Box.left + 10, Box.top + 3}};
        Polyline(DC, Pts, 3);
        // The old pen goes back first, because GDI objects must not be deleted while selected into
        // a DC.
        SelectObject(DC, Old);
        DeleteObject(P);
      }
      return true;
    }
    if (Part == BP_RADIOBUTTON) {
      // The same states as the check box, in a round 13-pixel frame.
      int S = State > 4 ? State - 4 : State;
      if (S < 1 || S > 4) S = 1;
      const bool Checked = State > 4;
      const int Size = 13;
      const int L = R.left, T = R.top + (R.bottom - R.top - Size) / 2;
      static const COLORREF Borders[] = {RGB(112, 112, 112), RGB(51, 153, 255), RGB(0, 124, 222), RGB(188, 188, 188)};
      static const COLORREF Faces[] = {RGB(255, 255, 255), RGB(229, 241, 251), RGB(204, 228, 247), RGB(230, 230, 230)};
      HPEN P = CreatePen(PS_SOLID, 1, Borders[S - 1]);
      HBRUSH B = CreateSolidBrush(Faces[S - 1]);
      HGDIOBJ OldP = SelectObject(DC, P), OldB = SelectObject(DC, B);
      Ellipse(DC, L, T, L + Size, T + Size);
      SelectObject(DC, OldP);
      SelectObject(DC, OldB);
      DeleteObject(P);
      DeleteObject(B);
      if (Checked) {
        const COLORREF Dot = S == 4 ? RGB(160, 160, 160) : RGB(33, 33, 33);
        HPEN DP = CreatePen(PS_SOLID, 1, Dot);
        HBRUSH DB = CreateSolidBrush(Dot);
        OldP = SelectObject(DC, DP);
        OldB = SelectObject(DC, DB);
        // The dot's bounds run from 4 to 9, which leaves 4 pixels on both sides of the 13-pixel
        // circle.
        Ellipse(DC, L + 4, T + 4, L + 9, T + 9);
        SelectObject(DC, OldP);
        SelectObject(DC, OldB);
        DeleteObject(DP);
        DeleteObject(DB);
      }
      return true;
    }
    return false;
  }
  // Push buttons have no size of their own; returning false makes GetThemePartSize answer with the
  // caller's rectangle.
  bool PartSize(int Part, int, SIZE& S) override {
    if (Part != BP_CHECKBOX && Part != BP_RADIOBUTTON) return false;
    S = SIZE{13, 13};
    return true;
  }
  bool Defined(int Part, int) override { return Part == BP_PUSHBUTTON || Part == BP_CHECKBOX || Part == BP_RADIOBUTTON; }
};

// The initialiser runs for its side effect: it registers the renderer at start-up, and the static
// object inside it stays valid for later lookups.
[[maybe_unused]] const bool kButtonRegistered = [] {
  static TButtonRenderer B;
  RegisterThemeRenderer(u"Button", &B);
  return true;
}();

}  // namespace

// This is what an HTHEME really points to. It belongs to the handle, while the renderer it names
// does not.
struct TOpenTheme {
  TThemeRenderer* Renderer;
};

// Registering a name again replaces the renderer for later opens; themes already open keep the old
// one.
void RegisterThemeRenderer(const WideChar* Name, TThemeRenderer* Renderer) {
  if (!Name || !Renderer) return;
  std::lock_guard<std::mutex> g(RendererLock());
  Renderers()[WideUpperCase(Name)] = Renderer;
}

// No property and the off mark both give an empty name, so OpenThemeData tests for the mark
// itself.
WideString WindowThemeName(HWND Wnd) {
  auto v = reinterpret_cast<uintptr_t>(GetPropW(Wnd, kThemeProp));
  if (v <= kThemeOff) return WideString();
  WideChar buf[64] = {};
  UINT n = GlobalGetAtomNameW(static_cast<ATOM>(v), buf, 64);
  return WideLowerCase(std::u16string_view(buf, n));
}

TThemeRenderer* FindThemeRenderer(const WideChar* Name) { return Name ? FindRenderer(Name) : nullptr; }

TThemeRenderer* ThemeRenderer(HTHEME Theme) {
  return Theme ? reinterpret_cast<TOpenTheme*>(Theme)->Renderer : nullptr;
}

void FillSolid(HDC DC, const RECT& R, COLORREF C) {
  HBRUSH B = CreateSolidBrush(C);
  FillRect(DC, &R, B);
  DeleteObject(B);
}

void FrameSolid(HDC DC, const RECT& R, COLORREF C) {
  HBRUSH B = CreateSolidBrush(C);
  FrameRect(DC, &R, B);
  DeleteObject(B);
}

void FillGradient(HDC DC, const RECT& R, COLORREF Top, COLORREF Bottom) {
  if (R.right <= R.left || R.bottom <= R.top) return;
  // Vertex colours have 16 bits per channel, so each byte moves to the upper half: 221 becomes 221
  // * 256 = 56576.
  TRIVERTEX v[2] = {{R.left, R.top, static_cast<WORD>(GetRValue(Top) << 8), static_cast<WORD>(GetGValue(Top) << 8),
                     static_cast<WORD>(GetBValue(Top) << 8), 0},
                    {R.right, R.bottom, static_cast<WORD>(GetRValue(Bottom) << 8),
                     static_cast<WORD>(GetGValue(Bottom) << 8), static_cast<WORD>(GetBValue(Bottom) << 8), 0}};
  GRADIENT_RECT g{0, 1};
  GradientFill(DC, v, 2, &g, 1, GRADIENT_FILL_RECT_V);
}

}  // namespace fotctl

using namespace fotctl;

HTHEME OpenThemeData(HWND Wnd, const WideChar* ClassList) {
  if (!ClassList || !IsThemeActive() || !IsAppThemed()) return nullptr;
  if (Wnd && reinterpret_cast<uintptr_t>(GetPropW(Wnd, kThemeProp)) == kThemeOff) return nullptr;
  WideString app = Wnd ? WindowThemeName(Wnd) : WideString();
  std::u16string_view list(ClassList);
  // Each entry is tried with the application's name before the next entry is looked at. For
  // "ListView; Header" and "explorer" the order is explorer::ListView, ListView, explorer::Header,
  // Header, so a plain early class beats a special later one. Blank entries are skipped.
  while (!list.empty()) {
    size_t semi = list.find(u';');
    WideString name(Trim(list.substr(0, semi)));
    list = semi == std::u16string_view::npos ? std::u16string_view() : list.substr(semi + 1);
    if (name.empty()) continue;
    TThemeRenderer* r = nullptr;
    if (!app.empty()) r = FindRenderer(app + u"::" + name);
    if (!r) r = FindRenderer(name);
    if (r) return reinterpret_cast<HTHEME>(new TOpenTheme{r});
  }
  return nullptr;
}

// Frees the wrapper only, and a null handle is accepted. The handle must not be used afterwards.
HRESULT CloseThemeData(HTHEME Theme) {
  delete reinterpret_cast<TOpenTheme*>(Theme);
  return S_OK;
}

HRESULT DrawThemeBackground(HTHEME Theme, HDC DC, int Part, int State, const RECT* R, const RECT* Clip) {
  TThemeRenderer* r = ThemeRenderer(Theme);
  if (!r || !DC || !R) return E_INVALIDARG;
  int saved = 0;
  // The clip is narrowed inside a saved state so that the caller's own clip region returns after
  // drawing; saved stays 0 when there is nothing to restore.
  if (Clip) {
    saved = SaveDC(DC);
    IntersectClipRect(DC, Clip->left, Clip->top, Clip->right, Clip->bottom);
  }
  bool ok = r->Draw(DC, Part, State, *R);
  if (saved) RestoreDC(DC, saved);
  return ok ? S_OK : E_INVALIDARG;
}

HRESULT DrawThemeText(HTHEME Theme, HDC DC, int Part, int State, const WideChar* Text, int Length, DWORD Flags,
                      DWORD, const RECT* R) {
  TThemeRenderer* r = ThemeRenderer(Theme);
  if (!r || !DC || !R || !Text) return E_INVALIDARG;
  COLORREF c;
  // A renderer without a text colour for this state gets the system's button text colour.
  if (!r->Color(Part, State, TMT_TEXTCOLOR, c)) c = GetSysColor(COLOR_BTNTEXT);
  COLORREF old = SetTextColor(DC, c);
  int mode = SetBkMode(DC, TRANSPARENT);
  // DrawTextW may write to its rectangle (DT_CALCRECT does), so it works on a copy of the caller's
  // constant one.
  RECT t = *R;
  DrawTextW(DC, Text, Length, &t, Flags);
  SetBkMode(DC, mode);
  SetTextColor(DC, old);
  return S_OK;
}

HRESULT GetThemeColor(HTHEME Theme, int Part, int State, int Prop, COLORREF* Color) {
  TThemeRenderer* r = ThemeRenderer(Theme);
  if (!r || !Color) return E_INVALIDARG;
  return r->Color(Part, State, Prop, *Color) ? S_OK : E_INVALIDARG;
}

HRESULT GetThemePartSize(HTHEME Theme, HDC, int Part, int State, const RECT* R, THEMESIZE, SIZE* Out) {
  TThemeRenderer* r = ThemeRenderer(Theme);
  if (!r || !Out) return E_INVALIDARG;
  // The renderer's fixed size wins; otherwise the part is as large as R, and without R there is no
  // answer.
  if (r->PartSize(Part, State, *Out)) return S_OK;
  if (!R) return E_INVALIDARG;
  *Out = SIZE{R->right - R->left, R->bottom - R->top};
  return S_OK;
}

BOOL IsThemePartDefined(HTHEME Theme, int Part, int State) {
  TThemeRenderer* r = ThemeRenderer(Theme);
  return r && r->Defined(Part, State) ? TRUE : FALSE;
}

HRESULT DrawThemeParentBackground(HWND Wnd, HDC DC, const RECT* R) {
  HWND Parent = GetParent(Wnd);
  if (!Parent || !DC) return E_INVALIDARG;
  POINT Org{0, 0};
  MapWindowPoints(Wnd, Parent, &Org, 1);
  int Saved = SaveDC(DC);
  // R is in Wnd's coordinates, so the clip must be set before the origin moves to the parent's.
  if (R) IntersectClipRect(DC, R->left, R->top, R->right, R->bottom);
  // For a child at (10, 20) in its parent, the parent's point (10, 20) now lands on the child's
  // (0, 0), and the parent can paint in its own coordinates.
  OffsetWindowOrgEx(DC, Org.x, Org.y, nullptr);
  SendMessageW(Parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), 0);
  SendMessageW(Parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(DC), PRF_CLIENT);
  RestoreDC(DC, Saved);
  return S_OK;
}

HRESULT SetWindowTheme(HWND Wnd, const WideChar* SubAppName, const WideChar*) {
  if (!IsWindow(Wnd)) return E_HANDLE;
  // The old choice is removed first in every case, and its atom is released because each
  // GlobalAddAtomW adds a reference. With a null SubAppName nothing follows, which leaves the
  // window without a choice.
  auto old = reinterpret_cast<uintptr_t>(RemovePropW(Wnd, kThemeProp));
  if (old > kThemeOff) GlobalDeleteAtom(static_cast<ATOM>(old));
  if (SubAppName) {
    WideString name = Trim(std::u16string_view(SubAppName));
    // A name that is blank after trimming stores the off mark instead of an atom.
    if (name.empty())
      SetPropW(Wnd, kThemeProp, reinterpret_cast<HANDLE>(kThemeOff));
    else if (ATOM a = GlobalAddAtomW(name.c_str()))
      SetPropW(Wnd, kThemeProp, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(a)));
  }
  // Sent once the new property is in place, so a control that reopens its theme in the handler
  // gets the new choice.
  SendMessageW(Wnd, WM_THEMECHANGED, 0, 0);
  return S_OK;
}
