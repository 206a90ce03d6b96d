#include "platform/vcl/Themes.h"

bool TThemeServices::ThemesEnabled() const { return IsThemeActive() && IsAppThemed(); }

TThemedElementDetails TThemeServices::GetElementDetails(TThemedButton Detail) const {
  TThemedElementDetails D;
  if (Detail <= tbPushButtonDefaulted) {
    D.Part = 1;
    D.State = 1 + (Detail - tbPushButtonNormal);
  } else {
    D.Part = 3;
    D.State = 1 + (Detail - tbCheckBoxUncheckedNormal);
  }
  return D;
}

namespace {

void Fill(HDC DC, const RECT& R, COLORREF C) {
  HBRUSH B = CreateSolidBrush(C);
  FillRect(DC, &R, B);
  DeleteObject(B);
}

void Frame(HDC DC, const RECT& R, COLORREF C) {
  HBRUSH B = CreateSolidBrush(C);
  FrameRect(DC, &R, B);
  DeleteObject(B);
}

// Face colours by state: normal, hot, pressed, disabled, defaulted.
struct TLook {
  COLORREF Border, Top, Bottom;
};
const TLook ButtonLooks[] = {
    {RGB(112, 112, 112), RGB(242, 242, 242), RGB(221, 221, 221)},
    {RGB(60, 127, 177), RGB(234, 246, 253), RGB(190, 230, 253)},
    {RGB(44, 98, 139), RGB(196, 229, 246), RGB(152, 209, 239)},
    {RGB(173, 178, 181), RGB(244, 244, 244), RGB(244, 244, 244)},
    {RGB(60, 127, 177), RGB(242, 242, 242), RGB(221, 221, 221)},
};

}  // namespace

void TThemeServices::DrawElement(HDC DC, const TThemedElementDetails& D, const RECT& R) const {
  if (R.right <= R.left || R.bottom <= R.top) return;
  if (D.Part == 1) {
    const TLook& L = ButtonLooks[(D.State >= 1 && D.State <= 5 ? D.State : 1) - 1];
    // Two halves: the flat renderer's gradient.
    RECT Top = R, Bottom = R;
    Top.bottom = Bottom.top = R.top + (R.bottom - R.top) / 2;
    Fill(DC, Top, L.Top);
    Fill(DC, Bottom, L.Bottom);
    Frame(DC, R, L.Border);
    if (D.State == 5) {
      RECT In = R;
      InflateRect(&In, -1, -1);
      Frame(DC, In, RGB(140, 190, 230));
    }
    return;
  }
  if (D.Part == 3) {
    int State = D.State > 4 ? D.State - 4 : D.State;
    bool Checked = D.State > 4;
    int Size = 13;
    RECT Box{R.left, R.top + (R.bottom - R.top - Size) / 2, 0, 0};
    Box.right = Box.left + Size;
    Box.bottom = Box.top + Size;
    static const COLORREF Borders[] = {RGB(112, 112, 112), RGB(51, 153, 255), RGB(0, 124, 222), RGB(188, 188, 188)};
    static const COLORREF Faces[] = {RGB(255, 255, 255), RGB(229, 241, 251), RGB(204, 228, 247), RGB(230, 230, 230)};
    Fill(DC, Box, Faces[State - 1]);
    Frame(DC, Box, Borders[State - 1]);
    if (Checked) {
      HPEN P = CreatePen(PS_SOLID, 2, State == 4 ? RGB(160, 160, 160) : RGB(33, 33, 33));
      HGDIOBJ Old = SelectObject(DC, P);
      POINT Pts[3] = {{Box.left + 3, Box.top + 6}, {Box.left + 5, Box.top + 9}, {Box.left + 10, Box.top + 3}};
      Polyline(DC, Pts, 3);
      SelectObject(DC, Old);
      DeleteObject(P);
    }
  }
}

void TThemeServices::DrawParentBackground(HWND Wnd, HDC DC, const RECT* R) const {
  HWND Parent = GetParent(Wnd);
  if (!Parent) return;
  POINT Org{0, 0};
  MapWindowPoints(Wnd, Parent, &Org, 1);
  int Saved = SaveDC(DC);
  if (R) IntersectClipRect(DC, R->left, R->top, R->right, R->bottom);
  OffsetWindowOrgEx(DC, Org.x, Org.y, nullptr);
  SendMessageW(Parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), 0);
  SendMessageW(Parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(DC), PRF_CLIENT);
  RestoreDC(DC, Saved);
}

TThemeServices& ThemeServices() {
  static TThemeServices S;
  return S;
}
