#include "FTControl/FormBase.h"

#include <algorithm>

#include "platform/win/Gdi.h"

namespace {
bool In(const RECT& R, POINT P) { return P.x >= R.left && P.x < R.right && P.y >= R.top && P.y < R.bottom; }
}  // namespace

TFrameStyle EffectiveFrameStyle(TFrameStyle Style, bool ToolWindowExStyle) {
  if (ToolWindowExStyle) {
    if (Style == fsSingle || Style == fsDialog) return fsToolWindow;
    if (Style == fsSizeable) return fsSizeToolWin;
  } else {
    if (Style == fsToolWindow) return fsDialog;
    if (Style == fsSizeToolWin) return fsSizeable;
  }
  return Style;
}

bool IsSizeableStyle(TFrameStyle Style) { return Style == fsSizeable || Style == fsSizeToolWin; }

TSysFrame CalcSysFrame(TFrameStyle Style) {
  TSysFrame f;
  const int dx = GetSystemMetrics(SM_CXDLGFRAME), dy = GetSystemMetrics(SM_CYDLGFRAME);
  const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
  const bool sizing = IsSizeableStyle(Style);
  if (Style == fsNone) return f;
  f.Caption = GetSystemMetrics(Style == fsToolWindow || Style == fsSizeToolWin ? SM_CYSMCAPTION : SM_CYCAPTION);
  const int x = sizing ? fx : dx, y = sizing ? fy : dy;
  f.Left = f.Right = x;
  f.Top = y + f.Caption;
  f.Bottom = y;
  f.BorderX = x;
  f.BorderY = y;
  return f;
}

LRESULT FrameHitTest(const TFrameHitInput& In_, LRESULT Result) {
  const POINT p = In_.Pt;
  if (p.y > 0 && p.y < In_.FrameTop) Result = HTCAPTION;
  if (In_.OnMouseChild) Result = HTCLIENT;
  if (Result == HTSYSMENU || Result == HTMINBUTTON || Result == HTMAXBUTTON || Result == HTCLOSE || Result == HTHELP)
    Result = HTCAPTION;
  const bool withSysMenu = In_.Style == fsSingle || In_.Style == fsSizeable;
  for (size_t i = withSysMenu ? 0 : 1; i < In_.Buttons.size(); ++i) {
    const TCaptionButtonHit& b = In_.Buttons[i];
    if (!b.Visible || !In(b.Bounds, p)) continue;
    Result = b.Enabled ? b.HitCode : (i == 0 ? HTCAPTION : HTOBJECT);
    break;
  }
  if (!IsSizeableStyle(In_.Style) || In_.Maximized) return Result;
  const int F = In_.FrameX, G = In_.FrameY, W = In_.Width, H = In_.Height;
  if (p.x < F && p.y < G) return HTTOPLEFT;
  if (p.x > W - F && p.y < G) return HTTOPRIGHT;
  if (p.x > W - 2 * F && p.y > H - 2 * G) return HTBOTTOMRIGHT;
  if (p.x < F && p.y > H - G) return HTBOTTOMLEFT;
  if (p.x < F) return HTLEFT;
  if (p.y < G) return HTTOP;
  if (p.x > W - F) return HTRIGHT;
  if (p.y > H - G) return HTBOTTOM;
  return Result;
}

TCaptionButtonStates CalcCaptionButtonStates(unsigned Icons, TFrameStyle Style, bool SysMenuWasVisible) {
  TCaptionButtonStates s;
  const bool framed = Style == fsSingle || Style == fsSizeable;
  s.SysMenuVisible = SysMenuWasVisible && (Icons & fiSystemMenu);
  s.MinimizeVisible = (Icons & fiMinimize) && framed;
  s.MaximizeVisible = s.MinimizeVisible;
  s.MaximizeEnabled = s.MaximizeVisible && (Icons & fiMaximize);
  s.RestoreVisible = !s.MaximizeVisible && framed;
  s.CloseVisible = Icons & fiSystemMenu;
  return s;
}

int CaptionButtonWidth(unsigned Icons, TFrameStyle Style) {
  return (Style == fsSingle || Style == fsSizeable) && (Icons & (fiMinimize | fiMaximize)) ? 50 : 25;
}

RECT NormalizeSizeRect(RECT R) {
  if (R.right < R.left) R.right = R.left + R.right;
  if (R.bottom < R.top) R.bottom = R.top + R.bottom;
  return R;
}

void AdjustClientForFrame(RECT& C, const TSysFrame& S, int FL, int FT, int FR, int FB) {
  C.left += FL - S.Left;
  C.top += FT - S.Top;
  C.right += S.Right - FR;
  C.bottom += S.Bottom - FB;
}

void CalcMaximizedBounds(const RECT& Work, int BX, int BY, POINT& Position, POINT& Size) {
  Position = POINT{Work.left - BX, Work.top - BY};
  Size = POINT{Work.right - Work.left + 2 * BX, Work.bottom - Work.top + 2 * BY};
}

void ClampToWorkArea(int& Left, int& Top, int Width, int Height, const RECT& Work) {
  if (Left + Width > Work.right) Left = Work.right - Width;
  if (Top + Height > Work.bottom) Top = Work.bottom - Height;
  Left = std::max<int>(Left, Work.left);
  Top = std::max<int>(Top, Work.top);
}

POINT CenterOver(const RECT& Owner, int Width, int Height, const RECT& Work) {
  int l = Owner.left + (Owner.right - Owner.left - Width) / 2;
  int t = Owner.top + (Owner.bottom - Owner.top - Height) / 2;
  ClampToWorkArea(l, t, Width, Height, Work);
  return POINT{l, t};
}

int MonitorIndexForRect(const std::vector<RECT>& Monitors, const RECT& R) {
  int best = -1;
  int64_t bestArea = 0, bestDist = INT64_MAX;
  for (size_t i = 0; i < Monitors.size(); ++i) {
    const RECT& m = Monitors[i];
    int64_t w = std::min(m.right, R.right) - std::max(m.left, R.left);
    int64_t h = std::min(m.bottom, R.bottom) - std::max(m.top, R.top);
    if (w > 0 && h > 0 && w * h > bestArea) bestArea = w * h, best = static_cast<int>(i);
  }
  if (best >= 0 || Monitors.empty()) return best < 0 ? 0 : best;
  for (size_t i = 0; i < Monitors.size(); ++i) {
    const RECT& m = Monitors[i];
    int64_t dx = R.right <= m.left ? m.left - R.right : (R.left >= m.right ? R.left - m.right : 0);
    int64_t dy = R.bottom <= m.top ? m.top - R.bottom : (R.top >= m.bottom ? R.top - m.bottom : 0);
    if (dx * dx + dy * dy < bestDist) bestDist = dx * dx + dy * dy, best = static_cast<int>(i);
  }
  return best;
}

uint8_t CalcSnap(int& Left, int& Top, int Width, int Height, const RECT& M, UINT TaskbarEdge, int SnapBuffer) {
  uint8_t docked = deNone;
  const int l = Left, t = Top;
  if (TaskbarEdge != ABE_LEFT && std::abs(l - M.left) <= SnapBuffer) Left = M.left, docked = deLeft;
  if (TaskbarEdge != ABE_TOP && std::abs(t - M.top) <= SnapBuffer) Top = M.top, docked = deTop;
  if (TaskbarEdge != ABE_RIGHT && std::abs(l + Width - M.right) <= SnapBuffer) Left = M.right - Width, docked = deRight;
  if (TaskbarEdge != ABE_BOTTOM && std::abs(t + Height - M.bottom) <= SnapBuffer)
    Top = M.bottom - Height, docked = deBottom;
  return docked;
}

bool CalcSlidePlan(uint8_t Edge, const RECT& M, const RECT& B, TSlidePlan& P) {
  const int w = B.right - B.left, h = B.bottom - B.top;
  P.Shown = P.Hidden = POINT{B.left, B.top};
  switch (Edge) {
    case deTop:
      P.Shown.y = M.top, P.Hidden.y = M.top + 2 - h;
      P.HideDirection = 4, P.ShowDirection = 3;
      return true;
    case deLeft:
      P.Shown.x = M.left, P.Hidden.x = M.left + 2 - w;
      P.HideDirection = 2, P.ShowDirection = 1;
      return true;
    case deRight:
      P.Shown.x = M.right - w, P.Hidden.x = M.right - 2;
      P.HideDirection = 1, P.ShowDirection = 2;
      return true;
    case deBottom:
      P.Shown.y = M.bottom - h, P.Hidden.y = M.bottom - 2;
      P.HideDirection = 3, P.ShowDirection = 4;
      return true;
    default: return false;
  }
}
