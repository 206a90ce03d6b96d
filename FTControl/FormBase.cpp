/*
 * Gives forms a frame of their own: borders, caption buttons, window menu, animation, edge hiding
 * and placement. Free functions at the top work out styles, hits, button states and positions;
 * TBaseForm collects their input from the window and applies the results. WndProc is the centre,
 * first serving messages that matter with either frame, then those of the custom frame while
 * IsCustomFrameActive holds. UpdateFrameMetrics must have run before the client area is
 * calculated, since the system frame is swapped for the form's own by their difference. Code that
 * runs handlers or message loops checks AliveToken before it touches the form again.
 */
#include "FTControl/FormBase.h"

#include <algorithm>
#include <type_traits>

#include "platform/win/Gdi.h"

namespace {
// Right and bottom are excluded: a rectangle from 0 to 10 holds 9 but not 10, so two buttons side
// by side are never hit together.
bool In(const RECT& R, POINT P) { return P.x >= R.left && P.x < R.right && P.y >= R.top && P.y < R.bottom; }
}  // namespace

// The window's real extended style outranks the declared one. With the tool window bit fsSingle
// becomes fsToolWindow; without it fsToolWindow becomes fsDialog. Styles that already agree with
// the bit, and fsNone, come back unchanged.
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

// Measures the frame the platform would draw. Top includes the caption while BorderX and BorderY
// are the bare border: with a 4 pixel border and a 19 pixel caption, Top is 23 and Bottom 4. For
// fsNone the record is returned as it was created.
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

// Refines the platform's hit result in steps, later ones overriding earlier ones: caption strip,
// child control, caption buttons, and last the sizing edges. The point is relative to the window's
// top left corner, not the client area's. A form that cannot be sized, or is maximized, skips the
// edges.
LRESULT FrameHitTest(const TFrameHitInput& In_, LRESULT Result) {
  const POINT p = In_.Pt;
  if (p.y > 0 && p.y < In_.FrameTop) Result = HTCAPTION;
  if (In_.OnMouseChild) Result = HTCLIENT;
  // The platform still reports its own buttons where it would have drawn them. Turned into caption
  // hits, those places drag the window unless one of the form's buttons claims them below.
  if (Result == HTSYSMENU || Result == HTMINBUTTON || Result == HTMAXBUTTON || Result == HTCLOSE || Result == HTHELP)
    Result = HTCAPTION;
  const bool withSysMenu = In_.Style == fsSingle || In_.Style == fsSizeable;
  // Index 0 is the system-menu button, so Buttons must keep the order of CaptionButtons. Styles
  // other than fsSingle and fsSizeable start at 1 and have no menu hit.
  for (size_t i = withSysMenu ? 0 : 1; i < In_.Buttons.size(); ++i) {
    const TCaptionButtonHit& b = In_.Buttons[i];
    if (!b.Visible || !In(b.Bounds, p)) continue;
    // A disabled button answers HTOBJECT so that a click there does nothing, while a disabled
    // system-menu button counts as caption and can be dragged.
    Result = b.Enabled ? b.HitCode : (i == 0 ? HTCAPTION : HTOBJECT);
    break;
  }
  if (!IsSizeableStyle(In_.Style) || In_.Maximized) return Result;
  const int F = In_.FrameX, G = In_.FrameY, W = In_.Width, H = In_.Height;
  // Corners come before sides, because a corner point also passes a side test. The bottom right
  // corner is twice as large as the others: with a frame of 4 in a 300 by 200 window it takes x
  // above 292 together with y above 192.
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

// Minimize and maximize appear as a pair on framed styles; with minimize alone among the icons,
// the maximize button shows but is disabled. The system-menu button's former visibility is an
// input, so this can hide that button but not bring it back.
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

// A right or bottom that lies before the left or top is read as a width or height. Left 300 with
// right 25 becomes right 325; a rectangle already in order is left alone.
RECT NormalizeSizeRect(RECT R) {
  if (R.right < R.left) R.right = R.left + R.right;
  if (R.bottom < R.top) R.bottom = R.top + R.bottom;
  return R;
}

// C must already be the client area inside the system frame. Each side moves by the difference of
// the two frames: a system top of 23 and an own top of 30 move the top edge down by 7, and bottoms
// of 4 and 6 move the bottom edge up by 2.
void AdjustClientForFrame(RECT& C, const TSysFrame& S, int FL, int FT, int FR, int FB) {
  C.left += FL - S.Left;
  C.top += FT - S.Top;
  C.right += S.Right - FR;
  C.bottom += S.Bottom - FB;
}

// The borders of a maximized window hang outside the work area. A work area of 1920 by 1040 at 0,0
// with borders of 4 gives position -4,-4 and size 1928 by 1048.
void CalcMaximizedBounds(const RECT& Work, int BX, int BY, POINT& Position, POINT& Size) {
  Position = POINT{Work.left - BX, Work.top - BY};
  Size = POINT{Work.right - Work.left + 2 * BX, Work.bottom - Work.top + 2 * BY};
}

// Left and top are corrected last, so a window larger than the area keeps its top left corner in
// view. With Left 50, width 1200 and an area from 0 to 1000, Left first becomes -200 and then 0.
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

// Looks first for the monitor with the largest overlap, then, if none overlaps, for the nearest
// one by squared distance. A gap of 30 across and 40 down counts as 2500. On a tie the earlier
// monitor stays, and an empty list gives 0. The 64-bit values keep the products from overflowing.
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

// Tests use the position as it came in, so moving to one edge cannot trigger another. Near a
// corner both coordinates snap, but the last match is the docked edge: with a buffer of 10 and a
// monitor at 0,0, a form at 6,-4 goes to 0,0 and docks at the top. The edge that holds the taskbar
// is left out.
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

// Works out where a docked form stands when shown and when hidden, leaving 2 pixels on the
// monitor. A form 300 high at a top edge of 0 hides at y = -298. The other coordinate stays.
// Direction numbers index the table in AnimateFlags: 1 right, 2 left, 3 down, 4 up. Without a
// docked edge the result is false and nothing should be animated.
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

// Picks the window that a modal form should sit on, in this order: usable active window, owner
// form, main form, application window. ActiveChain starts with the active window itself and goes
// on through its owners, each with its tool window flag. The main form is not offered to itself,
// and a form with a parent gets no owner.
HWND CalcModalOwner(const TModalOwnerInput& In_) {
  if (In_.HasParent) return nullptr;
  HWND w = In_.ActiveUsable ? In_.Active : nullptr;
  if (w && !In_.ActiveChain.empty() && In_.ActiveChain.front().second) {
    // A tool window cannot carry a modal form: its first owner that is none.
    HWND r = nullptr;
    for (size_t i = 1; i < In_.ActiveChain.size() && !r; ++i)
      if (!In_.ActiveChain[i].second) r = In_.ActiveChain[i].first;
    // This may still be null, and then the general choices below apply.
    if (!r) r = In_.MainFormIsTool ? In_.AppWindow : In_.MainForm;
    w = r;
  }
  if (w) return w;
  if (In_.OwnerForm) return In_.OwnerForm;
  if (In_.MainForm && !In_.IsMainForm) return In_.MainForm;
  return In_.AppWindow;
}

// A maximized window can neither be moved nor sized, and its default item is Restore; a normal
// window's default is Maximize. Maximize stays open to a minimized window, since only the
// maximized state rules it out.
TSysMenuStates CalcSysMenuStates(bool Minimized, bool Maximized, bool Sizeable, bool MinimizeAvailable,
                                 bool RestoreEnabled, bool MaximizeAvailable) {
  TSysMenuStates s;
  const bool normal = !Minimized && !Maximized;
  s.Minimize = !Minimized && MinimizeAvailable;
  s.Size = normal && Sizeable;
  s.Move = normal;
  s.Restore = !normal && RestoreEnabled;
  s.Maximize = !Maximized && MaximizeAvailable;
  s.Default = normal ? SC_MAXIMIZE : SC_RESTORE;
  return s;
}

// Opposite corners share a cursor. Zero means that the hit is no sizing edge, which WMSetCursor
// takes as a sign to leave the cursor to the platform.
uintptr_t SizingCursorForHit(LRESULT Hit) {
  switch (Hit) {
    case HTLEFT:
    case HTRIGHT: return IDC_SIZEWE;
    case HTTOP:
    case HTBOTTOM: return IDC_SIZENS;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: return IDC_SIZENWSE;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: return IDC_SIZENESW;
    default: return 0;
  }
}

// ---- the form base ---------------------------------------------------------------

#include "platform/win/Messages.h"

bool TCaptionButton::ContainsPoint(POINT P) const { return Visible && In(Bounds, P); }

void TCaptionButton::Invalidate() {
  if (!Form || !Form->HandleAllocated() || !Form->IsCustomFrameActive()) return;
  if (Bounds.right <= Bounds.left || Bounds.bottom <= Bounds.top) return;
  // Only the button's own rectangle.
  RECT wr;
  // PaintNonClientRgn expects screen coordinates, as WM_NCPAINT delivers them, while Bounds is
  // relative to the window. The region is copied there, so this one is still ours and is deleted
  // even when painting throws.
  GetWindowRect(Form->Handle(), &wr);
  std::unique_ptr<std::remove_pointer_t<HRGN>, decltype(&DeleteObject)> r(
      CreateRectRgn(wr.left + Bounds.left, wr.top + Bounds.top, wr.left + Bounds.right, wr.top + Bounds.bottom),
      &DeleteObject);
  Form->PaintNonClientRgn(r.get(), true, true);
}

void TCaptionButton::SetHot(bool V) {
  // The state is stored before the repaint, because Paint reads it. NCMouseMove calls this on each
  // mouse move, and the comparison keeps those calls from repainting the button every time.
  if (Hot != V) Hot = V, Invalidate();
}
void TCaptionButton::SetDown(bool V) {
  if (Down != V) Down = V, Invalidate();
}
void TCaptionButton::SetEnabled(bool V) {
  if (Enabled != V) Enabled = V, Invalidate();
}
void TCaptionButton::SetVisible(bool V) {
  if (Visible != V) Visible = V, Invalidate();
}

void TCaptionButton::SetSkin(const WideString& ItemName, int32_t APartId) {
  SkinName = ItemName;
  PartId = APartId;
  TSkinItem* it = SkinEngine ? SkinEngine->FindItem(ItemName) : nullptr;
  Part = it ? it->FindPart(APartId) : nullptr;
  // The fields are set directly so that the single Invalidate at the end repaints once. Without a
  // matching part the position, visibility and enabled state stay as they were. Bounds is not
  // updated here; LayoutCaptionButtons derives it from Position.
  if (Part) {
    Position = Part->Position;
    Visible = Position.HasRelPos && Part->Visible;
    Enabled = Part->Enabled;
  }
  Invalidate();
}

bool TCaptionButton::NCMouseDown(POINT P) {
  if (!ContainsPoint(P)) return false;
  // The system-menu button leaves the press to the form, which opens the
  // window menu; the others take it, disabled or not.  Read first: the
  // handler may free the form.
  const bool claims = HitCode != HTSYSMENU;
  if (Enabled) {
    SetDown(true);
    // The handler runs from a local copy, since freeing the form would otherwise destroy the
    // function while it is running.
    if (TMouseEvent down = OnMouseDown) down(Form, mbLeft, KeyboardStateToShiftState(), P.x, P.y);
  }
  return claims;
}

// True means that the release belongs to this button and the platform must not see it. Down is
// cleared before the point is tested, so a press that is dragged off and released elsewhere leaves
// no button stuck. A release here without a press here is taken but triggers nothing.
bool TCaptionButton::NCMouseUp(POINT P) {
  const bool wasDown = Down;
  SetDown(false);
  if (!ContainsPoint(P) || !Enabled) return false;
  if (!wasDown) return true;
  // Copies: a handler may free the form and this button with it.
  TBaseForm* form = Form;
  const WPARAM command = SysCommand;
  const TNotifyEvent click = OnClick;
  if (TMouseEvent up = OnMouseUp) {
    auto alive = form->AliveToken();
    up(form, mbLeft, KeyboardStateToShiftState(), P.x, P.y);
    if (!*alive) return true;
  }
  // A system command takes the same road as one chosen from the window menu: WndProc finds the
  // button for it and runs its OnClick. Calling the click here as well would perform the action
  // twice.
  if (command) SendMessageW(form->Handle(), WM_SYSCOMMAND, command, MAKELONG(P.x, P.y));
  else if (click) click(form);
  return true;
}

// Returns whether the mouse is over the button, disabled or not. The release may have happened
// where this window did not see it, so a button still marked down is let go once the left key is
// found up.
bool TCaptionButton::NCMouseMove(POINT P) {
  if (!ContainsPoint(P)) {
    SetHot(false);
    return false;
  }
  if (Enabled) {
    SetHot(true);
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) SetDown(false);
  }
  return true;
}

TBaseForm::TBaseForm(TComponent* AOwner) : TForm(AOwner) {
  // The order is relied on: FrameHitTest treats index 0 as the system-menu button.
  CaptionButtons[0] = &SysMenuButton, CaptionButtons[1] = &MinimizeButton, CaptionButtons[2] = &MaximizeButton;
  CaptionButtons[3] = &RestoreButton, CaptionButtons[4] = &CloseButton, CaptionButtons[5] = &ExtraButton;
  InitCaptionButtons();
  // From Windows 6.0 on, flicker is held off by composited windows instead of the control's own
  // buffer; see SetDoubleBuffered.
  UseComposited = fotwin::SystemVersion().Major >= 6;
  UpdateFrameMetrics();
  SetShowHint(true);
  if (Application && !Application->HintWindowClass) InstallZNHintWindow();
}

// The flag goes false first, so that code holding an AliveToken across a handler or a message loop
// learns that the form is gone. The buttons' copied icons are owned here and freed with them.
TBaseForm::~TBaseForm() {
  *FAlive = false;
  for (TCaptionButton* b : CaptionButtons) b->FreeIcon();
}

void TCaptionButton::FreeIcon() {
  if (Icon) DestroyIcon(Icon);
  Icon = nullptr;
}

void TCaptionButton::Paint(HDC DC) {
  if (!Visible || Bounds.right <= Bounds.left || Bounds.bottom <= Bounds.top) return;
  const bool sys = HitCode == HTSYSMENU;
  // The pressed look needs the mouse over the button as well, so dragging off shows it released.
  // The system-menu button is drawn in its enabled look and has no hot or pressed one.
  TSkinItemState* st = Part ? Part->SelectState(sys || Enabled, !sys && Hot, !sys && Down && Hot, false) : nullptr;
  if (st) {
    st->DrawToDC(DC, Bounds, 0, nullptr, false, false);
    return;
  }
  // Without a skin image nothing is drawn except the system-menu button, which falls back to an
  // icon. The icon is a private copy, made on the first paint and kept until WM_SETICON or the
  // destructor frees it.
  if (!sys || !Form || !Form->HandleAllocated()) return;
  if (!Icon) {
    // Never an empty button: the form's icon, the application's or the system's.
    if (HICON icon = GetFormIcon(Form)) Icon = CopyIcon(icon);
  }
  if (Icon) DrawIconEx(DC, Bounds.left, Bounds.top, Icon, 16, 16, 0, nullptr, DI_NORMAL);
}

void TBaseForm::InitCaptionButtons() {
  for (TCaptionButton* b : CaptionButtons) b->Form = this;
  struct {
    TCaptionButton* B;
    int Part;
    WPARAM Cmd;
    const char16_t* Hint;
    void (TBaseForm::*Click)(TObject*);
  } rows[] = {{&SysMenuButton, 2, 0, u"", nullptr},
              {&RestoreButton, 3, SC_RESTORE, u"Restore", &TBaseForm::RestoreButtonClick},
              {&MinimizeButton, 4, SC_MINIMIZE, u"Minimize", &TBaseForm::MinimizeButtonClick},
              {&MaximizeButton, 5, SC_MAXIMIZE, u"Maximize", &TBaseForm::MaximizeButtonClick},
              {&CloseButton, 6, SC_CLOSE, u"Close", &TBaseForm::CloseButtonClick}};
  // HTOBJECT keeps the platform from acting on the buttons itself, as it would on HTCLOSE or
  // HTMINBUTTON. The member pointer is captured by value, because the table ends with this method.
  // ExtraButton has no row, so it gets its form but no command or click.
  for (auto& r : rows) {
    r.B->PartId = r.Part;
    r.B->SysCommand = r.Cmd;
    r.B->Hint = r.Hint;
    r.B->HitCode = HTOBJECT;
    if (r.Click) r.B->OnClick = [this, f = r.Click](TObject* S) { (this->*f)(S); };
  }
  SysMenuButton.HitCode = HTSYSMENU;
  // A 16 by 16 square, the size at which Paint draws the icon. The menu opens at 12,26, right
  // below it, so both places must change together. A skin part with a position replaces these
  // bounds.
  SysMenuButton.Bounds = RECT{12, 10, 28, 26};
}

TFrameStyle TBaseForm::EffectiveStyle() {
  // Before a window exists there is no extended style to read, so a tool window style counts as
  // its ordinary counterpart until CreateWnd measures again.
  bool tool = HandleAllocated() && (GetWindowLongPtrW(Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  return EffectiveFrameStyle(static_cast<TFrameStyle>(BorderStyle()), tool);
}

void TBaseForm::UpdateFrameMetrics() {
  // The previous values are kept for KeepSizeOnFrameChange, which works from old against new. A
  // second call without that step in between would save the new values as the old ones and lose
  // the difference.
  SavedSysFrame = SysFrame;
  SavedMenuHeight = MenuHeight;
  DlgFrameX = GetSystemMetrics(SM_CXDLGFRAME), DlgFrameY = GetSystemMetrics(SM_CYDLGFRAME);
  FrameX = GetSystemMetrics(SM_CXFRAME), FrameY = GetSystemMetrics(SM_CYFRAME);
  MenuHeight = GetSystemMetrics(SM_CYMENU);
  SysFrame = CalcSysFrame(EffectiveStyle());
  CaptionHeight = SysFrame.Caption;
  BorderX = SysFrame.BorderX, BorderY = SysFrame.BorderY;
  // Widths given by SetFrameWidths survive a new measurement only together with a skin. Otherwise
  // the form's frame follows the system's, and AdjustClientForFrame then changes nothing.
  if (!FHasSkin || !FWidthsSet) {
    FrameLeft = SysFrame.Left, FrameTop = SysFrame.Top, FrameRight = SysFrame.Right, FrameBottom = SysFrame.Bottom;
  }
}

void TBaseForm::SetFrameWidths(int L, int T, int R, int B) {
  FrameLeft = L, FrameTop = T, FrameRight = R, FrameBottom = B;
  FWidthsSet = true;
  if (HandleAllocated()) RefreshFrame(true);
}

bool TBaseForm::IsCustomFrameActive() {
  // The gate for nearly all custom painting and hit testing. A minimized window is left to the
  // platform, so the answer can change without any setter being called.
  return FCustomFrame && FHasSkin && HandleAllocated() && !IsIconic(Handle());
}

void TBaseForm::SetCustomFrame(bool V) {
  if (FCustomFrame == V) return;
  FCustomFrame = V;
  // Without a window the flag alone is kept; CreateWnd sets up the buttons and frame later.
  if (!HandleAllocated()) return;
  if (V && !FHasSkin) LoadSkin();
  if (V) UpdateCaptionButtons();
  KeepSizeOnFrameChange(false);
  RefreshFrame(true);
  UpdateRegion(true);
  UpdateComposited();
}

void TBaseForm::SetHasSkin(bool V) {
  if (FHasSkin == V) return;
  FHasSkin = V;
  if (!HandleAllocated()) return;
  KeepSizeOnFrameChange(false);
  RefreshFrame(true);
  UpdateComposited();
}

void TBaseForm::SetKeepWindowSize(bool V) {
  if (FKeepWindowSize == V) return;
  FKeepWindowSize = V;
  if (IsCustomFrameActive()) KeepSizeOnFrameChange(true);
}

void TBaseForm::KeepSizeOnFrameChange(bool FromSystemChange) {
  if (!HandleAllocated()) return;
  // Only a real switch of the frame changes the size: the same call also
  // comes when the skin changes while the frame stays as it was.
  const bool on = IsCustomFrameActive();
  const bool switched = on != FSizedForCustom;
  // Recorded before the early return below, so a switch made while the form is maximized is not
  // taken for a new one later.
  if (!FromSystemChange) FSizedForCustom = on;
  if (IsZoomed(Handle()) || BorderStyle() == bsNone || FKeepWindowSize) return;
  int w = Width(), h = Height();
  const TSysFrame& o = SavedSysFrame;
  const TSysFrame& n = SysFrame;
  if (FromSystemChange) {
    h += (o.Top + o.Bottom) - (n.Top + n.Bottom);
    if (Menu()) h += SavedMenuHeight - MenuHeight;
    w += (o.Left + o.Right) - (n.Left + n.Right);
  } else {
    if (!switched) return;
    // The window changes by the difference of the frames, so the client area keeps its size. With
    // an own frame of 30 + 6 and a system frame of 23 + 4, dh is 9: switching on adds 9 to the
    // height, switching off takes 9 away.
    const int dh = FrameTop + FrameBottom - n.Top - n.Bottom, dw = FrameLeft + FrameRight - n.Left - n.Right;
    h += on ? dh : -dh;
    w += on ? dw : -dw;
  }
  if (w != Width() || h != Height()) SetBounds(Left(), Top(), w, h);
}

RECT TBaseForm::GetFrameRect() { return RECT{0, 0, Width(), Height()}; }

RECT TBaseForm::GetClientFrameRect() {
  // The result is relative to the window's corner, as painting and the caption buttons need it.
  // Below, for the platform's frame, the same offset is found by comparing the client origin with
  // the window's corner on the screen.
  if (IsCustomFrameActive()) return RECT{FrameLeft, FrameTop, ClientWidth() + FrameLeft, ClientHeight() + FrameTop};
  RECT r{0, 0, ClientWidth(), ClientHeight()};
  if (!HandleAllocated()) return r;
  GetClientRect(Handle(), &r);
  RECT wr;
  GetWindowRect(Handle(), &wr);
  POINT o{0, 0};
  ::ClientToScreen(Handle(), &o);
  OffsetRect(&r, o.x - wr.left, o.y - wr.top);
  return r;
}

void TBaseForm::UpdateRegion(bool Redraw) {
  if (HandleAllocated()) ApplyWindowRegion(Redraw);
}

void TBaseForm::LoadSkin() {
  if (FCustomFrame && FHasSkin) UpdateCaptionButtons();
}

void TBaseForm::UpdateCaptionButtons() {
  TCaptionButtonStates s = CalcCaptionButtonStates(BorderIcons(), static_cast<TFrameStyle>(BorderStyle()),
                                                   SysMenuButton.Visible);
  SysMenuButton.SetVisible(s.SysMenuVisible);
  MinimizeButton.SetVisible(s.MinimizeVisible);
  MaximizeButton.SetVisible(s.MaximizeVisible);
  MaximizeButton.SetEnabled(s.MaximizeEnabled);
  RestoreButton.SetVisible(s.RestoreVisible);
  CloseButton.SetVisible(s.CloseVisible);
  // Hidden on each update, so code that wants this button must show it afterwards.
  ExtraButton.SetVisible(false);
}

void TBaseForm::LayoutCaptionButtons() {
  const RECT all{0, 0, Width(), Height()};
  // Buttons without a skin part keep the bounds they have, which is how the system-menu button
  // stays at its fixed place. Positions are relative to the whole window, so this must run again
  // after the size changes.
  for (TCaptionButton* b : CaptionButtons)
    if (b->Part) b->Bounds = NormalizeSizeRect(CalcPositionRect(b->Position, all));
}

int TBaseForm::CaptionButtonWidth() const {
  return ::CaptionButtonWidth(BorderIcons(), static_cast<TFrameStyle>(BorderStyle()));
}

// Moves and sizes nothing. With SWP_FRAMECHANGED the window gets a new WM_NCCALCSIZE, and that is
// the point where changed frame widths reach the client area.
void TBaseForm::RefreshFrame(bool FrameChanged) {
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (FrameChanged ? SWP_FRAMECHANGED : 0));
}

void TBaseForm::StartMove() {
  // The move loop takes the mouse capture for itself, so it has to be free first. SC_MOVE together
  // with HTCAPTION starts a move by mouse instead of by keyboard, and the call returns when the
  // move is over.
  ReleaseCapture();
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

void TBaseForm::ShowSystemMenu(HWND Wnd, int X, int Y) {
  // The handle is remembered so that WMInitMenuPopup can recognise the menu: shown through
  // TrackPopupMenu, it does not arrive marked as a window menu. The choice comes back as
  // WM_COMMAND, which WndProc posts on as WM_SYSCOMMAND.
  SystemMenu = GetSystemMenu(Handle(), FALSE);
  if (SystemMenu) TrackPopupMenu(SystemMenu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, X, Y, 0, Wnd, nullptr);
}

void TBaseForm::CloseButtonClick(TObject*) {
  Close();
  // Closing the sole modal form ends the application when there is no main form, or when this form
  // is the main form.
  if ((FormState() & fsModal) && Application && Application->ModalLevel() == 1 &&
      (!Application->MainForm() || Application->MainForm() == this))
    Application->Terminate();
}

void TBaseForm::MaximizeButtonClick(TObject*) {
  // Works as a toggle: a maximized window is restored, and a minimized one is left as it is.
  if (IsZoomed(Handle())) ShowWindow(Handle(), SW_RESTORE);
  else if (!IsIconic(Handle())) ShowWindow(Handle(), SW_SHOWMAXIMIZED);
}
void TBaseForm::RestoreButtonClick(TObject*) { ShowWindow(Handle(), SW_RESTORE); }
void TBaseForm::MinimizeButtonClick(TObject*) { ShowWindow(Handle(), SW_MINIMIZE); }
void TBaseForm::RestoreWindow() { ShowWindow(Handle(), SW_RESTORE); }
void TBaseForm::MaximizeWindow() { ShowWindow(Handle(), SW_SHOWMAXIMIZED); }

void TBaseForm::CreateWnd() {
  // Tells AfterConstruction not to recreate the window while it is still being created. The flag
  // is reset on both paths, as a failed creation may be tried again.
  FInCreateWnd = true;
  try {
    TForm::CreateWnd();
  } catch (...) {
    FInCreateWnd = false;
    throw;
  }
  FInCreateWnd = false;
  if (WasRecreating) {
    WasRecreating = false;
    RefreshFrame(true);
  }
  // Only now can the window's own extended style be read, so the metrics taken in the constructor
  // may describe another frame. The refresh below makes the client area follow the new values.
  UpdateFrameMetrics();
  if (FCustomFrame && FHasSkin) {
    UpdateCaptionButtons();
    RefreshFrame(true);
  }
  // The size the form was given is the window's size with whichever frame it
  // starts with.
  FSizedForCustom = IsCustomFrameActive();
  // The timer belongs to the window and ended with the previous one, so each new window starts its
  // own.
  if (EdgeAutoHide) SetEdgeTimer(true);
  // The frame is ours: no non-client rendering by a desktop window manager.
  const DWORD disabled = 1;
  DwmSetWindowAttribute(Handle(), 2, &disabled, sizeof(disabled));
  // A form that is never loaded is built once its first window exists.
  if (!(ComponentState() & csLoading)) RunAfterConstruction();
}

void TBaseForm::AdjustNCCalcSize(TMessage& M) {
  // With a zero WParam, LParam points to a single rectangle and not to this structure, and the
  // platform's result stands.
  if (!M.WParam) return;
  auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(M.LParam);
  // The platform must have handled the message before, since rgrc[0] has to be its client area
  // already. Passing the same rectangle as rgrc[1] with WVR_VALIDRECTS names it as the place for
  // the kept window contents.
  AdjustClientForFrame(p->rgrc[0], SysFrame, FrameLeft, FrameTop, FrameRight, FrameBottom);
  p->rgrc[1] = p->rgrc[0];
  M.Result = WVR_VALIDRECTS;
}

namespace {
// The ternary raster operation that leaves the target as it is.
constexpr DWORD kDstCopy = 0x00AA0029;
}  // namespace

void TBaseForm::PaintNonClient(HDC DC, const RECT& Rect, bool ExcludeClient, bool Buffered, TPaintProc PaintProc) {
  if (!DC) return;
  if (!PaintProc) PaintProc = &TBaseForm::PaintFrame;
  // Whatever a step throws, the DC gets its state back and the buffers go.
  struct TBuffers {
    HDC Target;
    int Saved;
    HDC Mem = nullptr, Mask = nullptr;
    HBITMAP MemBmp = nullptr, MaskBmp = nullptr;
    HGDIOBJ OldMem = nullptr, OldMask = nullptr;
    ~TBuffers() {
      // A bitmap has to leave its DC before it can be deleted, hence this order. OldMask is null
      // when the mask was never selected or has already been taken out.
      if (Mask) {
        if (OldMask) SelectObject(Mask, OldMask);
        DeleteDC(Mask);
      }
      if (MaskBmp) DeleteObject(MaskBmp);
      if (Mem) {
        SelectObject(Mem, OldMem);
        DeleteDC(Mem);
      }
      if (MemBmp) DeleteObject(MemBmp);
      RestoreDC(Target, Saved);
    }
  } b{DC, SaveDC(DC)};
  if (!Buffered) {
    BeforePaintFrame(DC, ExcludeClient);
    (this->*PaintProc)(DC);
    AfterPaintFrame(DC, ExcludeClient);
    return;
  }
  const int w = Rect.right - Rect.left, h = Rect.bottom - Rect.top;
  if (w <= 0 || h <= 0) return;
  b.Mem = CreateCompatibleDC(DC);
  b.MemBmp = CreateCompatibleBitmap(DC, w, h);
  if (!b.Mem || !b.MemBmp) return;
  b.OldMem = SelectObject(b.Mem, b.MemBmp);
  // Moves the origin so that painting code can go on using window coordinates: the point
  // Rect.left, Rect.top lands on pixel 0,0 of the buffer.
  SetWindowOrgEx(b.Mem, Rect.left, Rect.top, nullptr);
  BeforePaintFrame(DC, ExcludeClient);
  const bool nt = fotwin::SystemVersion().Platform == VER_PLATFORM_WIN32_NT;
  if (nt) {
    // White where the before step keeps the target, black where the image
    // goes.
    b.Mask = CreateCompatibleDC(DC);
    b.MaskBmp = CreateBitmap(w, h, 1, 1, nullptr);
    if (!b.Mask || !b.MaskBmp) return;
    b.OldMask = SelectObject(b.Mask, b.MaskBmp);
    SetWindowOrgEx(b.Mask, Rect.left, Rect.top, nullptr);
    // First all is white; then BeforePaintFrame clips the mask DC as it did the target, and the
    // black fill reaches only what is left. With the client area excluded, the client stays white
    // and the frame turns black.
    PatBlt(b.Mask, Rect.left, Rect.top, w, h, WHITENESS);
    BeforePaintFrame(b.Mask, ExcludeClient);
    PatBlt(b.Mask, Rect.left, Rect.top, w, h, BLACKNESS);
    // MaskBlt takes the bitmap by its handle, so it must no longer be selected in a DC. Clearing
    // OldMask keeps the destructor from selecting it a second time.
    SelectObject(b.Mask, b.OldMask);
    b.OldMask = nullptr;
  } else {
    // MaskBlt belongs to the NT line. Here the target's present pixels are copied into the buffer
    // first, so what the painting leaves out comes back unchanged.
    BitBlt(b.Mem, Rect.left, Rect.top, w, h, DC, Rect.left, Rect.top, SRCCOPY);
  }
  BeforePaintFrame(b.Mem, ExcludeClient);
  (this->*PaintProc)(b.Mem);
  AfterPaintFrame(b.Mem, ExcludeClient);
  if (nt) {
    // White mask bits use the foreground operation and keep the target; black ones copy the
    // buffer. The client area is therefore untouched even though one rectangle is sent.
    MaskBlt(DC, Rect.left, Rect.top, w, h, b.Mem, Rect.left, Rect.top, b.MaskBmp, 0, 0,
            MAKEROP4(kDstCopy, SRCCOPY));
  } else {
    BitBlt(DC, Rect.left, Rect.top, w, h, b.Mem, Rect.left, Rect.top, SRCCOPY);
  }
}

void TBaseForm::BeforePaintFrame(HDC DC, bool ExcludeClient) {
  if (!ExcludeClient) return;
  // Children and client content are painted elsewhere; without this the frame image would wipe
  // over them.
  const RECT c = GetClientFrameRect();
  ExcludeClipRect(DC, c.left, c.top, c.right, c.bottom);
}

void TBaseForm::ClipToRegion(HDC DC) {
  if (!DC || !HandleAllocated()) return;
  // GetWindowRgn copies into a region that must already exist. A window without a region answers
  // ERROR_REGION, and the DC's clipping then stays as it was.
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(Handle(), r) != ERROR_REGION) {
    HRGN current = CreateRectRgn(0, 0, 0, 0);
    // A DC without clipping takes the region as it is.
    if (GetClipRgn(DC, current) == 1) ExtSelectClipRgn(DC, r, RGN_AND);
    else SelectClipRgn(DC, r);
    DeleteObject(current);
  }
  DeleteObject(r);
}

// Paints the frame at once, outside the normal paint cycle. A null region, like the value 1, means
// the whole window; another region limits the painting and must be in screen coordinates.
void TBaseForm::PaintNonClientRgn(HRGN Rgn, bool ExcludeClient, bool Buffered) {
  if (!HandleAllocated()) return;
  HWND h = Handle();
  // 1 stands for the whole window, as WM_NCPAINT's value.
  const bool part = reinterpret_cast<uintptr_t>(Rgn) > 1;
  HRGN clip = nullptr;
  if (part) {
    // The DC takes its region over; the caller keeps its own.
    clip = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(clip, Rgn, nullptr, RGN_COPY);
  }
  HDC dc = GetDCEx(h, clip, DCX_WINDOW | DCX_CACHE | DCX_CLIPSIBLINGS | (part ? DCX_INTERSECTRGN : 0));
  if (!dc) return;
  try {
    ClipToRegion(dc);
    PaintNonClient(dc, GetFrameRect(), ExcludeClient, Buffered);
  } catch (...) {
    ReleaseDC(h, dc);
    throw;
  }
  ReleaseDC(h, dc);
}

void TBaseForm::PaintFrameNow() { PaintNonClientRgn(nullptr, true, true); }

void TBaseForm::RepaintFrame() {
  if (HandleAllocated() && IsCustomFrameActive()) PaintFrameNow();
}

// With an application object a failing skin is reported and the form goes on without it; otherwise
// the exception travels to the caller.
void TBaseForm::LoadSkinSafely() {
  try {
    LoadSkin();
  } catch (...) {
    if (!Application) throw;
    Application->HandleException(this, std::current_exception());
  }
}

void TBaseForm::AfterConstruction() {
  // A window made maximized before the frame was set up takes it now.
  if (HandleAllocated() && !FInCreateWnd && (FWindowState == wsMaximized || IsZoomed(Handle()))) {
    // The new window's first size message would make a hidden form normal.
    RecreateWnd();
    FWindowState = wsMaximized;
  }
  if (!FHasSkin) LoadSkinSafely();
  LayoutCaptionButtons();
}

void TBaseForm::RunAfterConstruction() {
  // Reached from both CreateWnd and Loaded, and whichever comes first does the work. The flag is
  // set before the call, because AfterConstruction may recreate the window and CreateWnd would
  // come back here.
  if (FConstructed || HasState(csDestroying)) return;
  FConstructed = true;
  AfterConstruction();
}

void TBaseForm::SetVisible(bool Value) {
  // WMNCActivate reads this flag to know that an activation comes from showing the form. The
  // former value is put back, not false, so that nested calls keep the outer one's state.
  const bool was = InShowingChanged;
  InShowingChanged = true;
  try {
    TForm::SetVisible(Value);
  } catch (...) {
    InShowingChanged = was;
    throw;
  }
  InShowingChanged = was;
}

void TBaseForm::WMNCActivate(TMessage& M) {
  Active = M.WParam != 0;
  if (InShowingChanged && fotwin::SystemVersion().Major >= 6) {
    // The platform keeps its own activation state, but its frame must not
    // show over ours: it paints only on a visible window.
    const bool hid = InheritedUnpainted(M, true);
    if (!ShowAnimation) ApplyWindowRegion(false);
    if (hid && IsCustomFrameActive()) PaintNonClientRgn(nullptr, true, true);
    return;
  }
  // The message is not passed on, as the platform would paint its own caption in answer. TRUE lets
  // an activation change go ahead when the window is being deactivated.
  PaintNonClientRgn(nullptr, true, true);
  M.Result = TRUE;
}

POINT TBaseForm::WindowPoint(LPARAM L) {
  RECT wr;
  GetWindowRect(Handle(), &wr);
  // The casts keep the sign: on a monitor left of the primary one, a low word of 0xFFF6 is -10,
  // and with the window at -100 the result is 90. Read as unsigned it would be 65536 too large.
  return POINT{static_cast<SHORT>(LOWORD(L)) - wr.left, static_cast<SHORT>(HIWORD(L)) - wr.top};
}

void TBaseForm::WndProc(TMessage& M) {
  // In this first switch a return means that the message is finished, and a break sends it on to
  // the frame handling further down. These cases apply whichever frame is shown, unless they ask
  // IsCustomFrameActive themselves.
  switch (M.Msg) {
    case WM_SHOWWINDOW:
      // AnimateWindow and the edge slide send this message again themselves; Sliding keeps those
      // from starting another animation.
      if (!NoShowAnimation && !Sliding && HandleAllocated()) {
        const bool show = M.WParam != 0;
        if (show && (FormState() & fsModal) && !IsZoomed(Handle()) && !IsIconic(Handle())) {
          // A modal form must not open partly off its monitor.
          RECT wr;
          GetWindowRect(Handle(), &wr);
          MONITORINFO mi;
          mi.cbSize = sizeof(mi);
          if (GetMonitorInfoW(MonitorFromRect(&wr, MONITOR_DEFAULTTONEAREST), &mi)) {
            int l = wr.left, t = wr.top;
            ClampToWorkArea(l, t, wr.right - wr.left, wr.bottom - wr.top, mi.rcWork);
            if (l != wr.left || t != wr.top)
              SetWindowPos(Handle(), nullptr, l, t, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          }
        }
        // A zero LParam means that the form was shown or hidden by a direct call and not because
        // its owner was minimized or restored. Layered forms are not animated.
        if (!AlphaBlend() && ShowAnimation && !IsZoomed(Handle()) && M.LParam == 0 && show == Visible()) {
          if (show) {
            Active = true;
            LayoutCaptionButtons();
          }
          AnimateShow(show ? 2 : 1, AnimationTime, ShowEffect, ShowDirection);
        }
      }
      // The message comes before the window's visible state changes, so the coming state is passed
      // along instead of being asked from the window.
      if (HandleAllocated() && !Sliding) UpdateCompositedFor(M.WParam != 0);
      TForm::WndProc(M);
      if (M.WParam && EdgeAutoHide && !Sliding && HandleAllocated()) SnapToEdges();
      return;
    case WM_TIMER:
      if (M.WParam == kEdgeTimerId) {
        EdgeTimerTick();
        M.Result = 0;
        return;
      }
      break;
    case WM_ACTIVATE: {
      TForm::WndProc(M);
      const bool activated = LOWORD(M.WParam) != WA_INACTIVE;
      if (activated && !Sliding && EdgeHidden) SlideToEdge(false);
      HWND other = reinterpret_cast<HWND>(M.LParam);
      if (!activated && other && HandleAllocated()) {
        // A dead handle is forgotten first, since the system may give the same value to a later
        // window.
        if (CenteredDialog && !IsWindow(CenteredDialog)) CenteredDialog = nullptr;
        WideChar cls[16] = {};
        // A standard dialog that this form owns is centred when it takes the activation.
        // CenteredDialog remembers it, so a dialog the user has moved is not pulled back when the
        // focus returns to it.
        if (WasActive && other != CenteredDialog && GetWindow(other, GW_OWNER) == Handle() &&
            GetClassNameW(other, cls, 16) && WideString(cls) == u"#32770") {
          CenterWindow(Handle(), other);
          CenteredDialog = other;
        }
      }
      WasActive = activated;
      return;
    }
    case CM_HINTSHOW: {
      TForm::WndProc(M);
      auto* info = reinterpret_cast<THintInfo*>(M.LParam);
      if (!info || info->HintControl != this || !IsCustomFrameActive()) return;
      const RECT c = GetClientFrameRect();
      // Hints work in client coordinates and the buttons in window coordinates. With the client
      // area at 8,30 a cursor at y = -20 is at 10 in the window, and a button starting at 250 is
      // reported as starting at 242.
      const POINT p{info->CursorPos.X + c.left, info->CursorPos.Y + c.top};
      for (TCaptionButton* b : {&ExtraButton, &MinimizeButton, &MaximizeButton, &RestoreButton, &CloseButton}) {
        if (!b->ContainsPoint(p)) continue;
        info->HintStr = b->Hint;
        info->CursorRect = TRect(b->Bounds.left - c.left, b->Bounds.top - c.top, b->Bounds.right - c.left,
                                 b->Bounds.bottom - c.top);
        break;
      }
      return;
    }
    case WM_PARENTNOTIFY:
      if (LOWORD(M.WParam) == WM_DESTROY && CenteredDialog && reinterpret_cast<HWND>(M.LParam) == CenteredDialog)
        CenteredDialog = nullptr;
      break;
    case WM_NCACTIVATE:
      // Also while the platform paints the frame, so that ours shows the
      // right look when it comes back.
      Active = M.WParam != 0;
      break;
    case WM_ENABLE:
      TForm::WndProc(M);
      // The window was enabled or disabled from outside (a modal loop).
      FEnabled = M.WParam != 0;
      return;
    case WM_INITMENUPOPUP:
      WMInitMenuPopup(M);
      return;
    case WM_SETICON:
      // The system-menu button copies the icon once; a new one replaces it.
      SysMenuButton.FreeIcon();
      if (CaptionSuppressed(M)) return;
      break;
    case WM_INITMENU:
    case WM_SETTEXT:
      if (CaptionSuppressed(M)) return;
      break;
    case WM_PRINT:
      WMPrint(M);
      return;
    case WM_SETCURSOR:
      if (IsCustomFrameActive() && WMSetCursor(M)) return;
      break;
    case WM_ENTERSIZEMOVE:
      if (FRedrawOff) {
        FRedrawOff = false;
        SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
      }
      break;
    case WM_COMMAND:
      TForm::WndProc(M);
      // System commands chosen from a menu the form showed itself.
      if (IsCustomFrameActive() && LOWORD(M.WParam) > 0xEFFF)
        PostMessageW(Handle(), WM_SYSCOMMAND, LOWORD(M.WParam), 0);
      return;
    case WM_CONTEXTMENU:
      // An LParam of -1 means the menu key, which carries no mouse position. Otherwise the form
      // asks itself with WM_NCHITTEST, so its own caption and buttons decide whether the window
      // menu opens.
      if (IsCustomFrameActive() && M.LParam != -1) {
        const LRESULT hit = SendMessageW(Handle(), WM_NCHITTEST, 0, M.LParam);
        if (hit == HTCAPTION || hit == HTSYSMENU || hit == HTHSCROLL || hit == HTVSCROLL) {
          ShowSystemMenu(reinterpret_cast<HWND>(M.WParam), GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
          M.Result = 0;
          return;
        }
      }
      break;
    case WM_UNINITMENUPOPUP:
      TForm::WndProc(M);
      if (SysMenuOpen) {
        SysMenuOpen = false;
        POINT c{};
        GetCursorPos(&c);
        const POINT p = WindowPoint(MAKELONG(c.x, c.y));
        // A double click on the icon closes the form.  Posted: the menu loop
        // is still unwinding.
        if (GetTickCount() - SysMenuTick < GetDoubleClickTime() && SysMenuButton.ContainsPoint(p))
          PostMessageW(Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return;
    case kWmTaskbarMenu:
      if (IsCustomFrameActive() && Enabled()) {
        // A popup menu closes on a click elsewhere only if its window is in the foreground.
        SetForegroundWindow(Handle());
        const DWORD at = GetMessagePos();
        ShowSystemMenu(Handle(), GET_X_LPARAM(static_cast<LPARAM>(at)), GET_Y_LPARAM(static_cast<LPARAM>(at)));
        M.Result = 0;
        return;
      }
      break;
    case WM_WINDOWPOSCHANGING: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(M.LParam);
      const bool moves = !(wp->flags & SWP_NOMOVE);
      // A request that carries the present size counts as a plain move and may snap. A real size
      // change does not, as it would shift the opposite edge.
      const bool sized = !(wp->flags & SWP_NOSIZE) && (wp->cx != Width() || wp->cy != Height());
      if (EdgeAutoHide && !EdgeHidden && !Sliding && HandleAllocated() && moves && !sized) {
        RECT r{wp->x, wp->y, wp->x + Width(), wp->y + Height()};
        MONITORINFO mi;
        mi.cbSize = sizeof(mi);
        HMONITOR mon = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
        if (mon && GetMonitorInfoW(mon, &mi)) {
          // The taskbar sits on the primary monitor only.
          const UINT taskbar = (mi.dwFlags & MONITORINFOF_PRIMARY) ? GetScreenProfile().TaskbarEdge : 0xFFFFFFFFu;
          int l = wp->x, t = wp->y;
          uint8_t e = CalcSnap(l, t, Width(), Height(), mi.rcMonitor, taskbar, SnapBuffer());
          // The request itself is changed before the base class sees it, so the window lands right
          // on the edge without a second move. When nothing snaps the docked edge is kept;
          // dragging clears it in WM_MOVING.
          if (e != deNone) wp->x = l, wp->y = t, DockedEdge = e;
        }
        UserMoving = false;
      }
      TForm::WndProc(M);
      return;
    }
    case WM_MOVING:
      UserMoving = true;
      DockedEdge = deNone;
      break;
    case WM_SIZE:
      TForm::WndProc(M);
      UserMoving = false;
      return;
    case WM_SIZING:
      UserMoving = true;
      break;
    case WM_GETMINMAXINFO:
      if (IsCustomFrameActive()) {
        // The base class fills in its size limits first; after that only the maximized place and
        // size are replaced.
        TForm::WndProc(M);
        auto* mm = reinterpret_cast<MINMAXINFO*>(M.LParam);
        MONITORINFO mi;
        mi.cbSize = sizeof(mi);
        if (GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &mi))
          CalcMaximizedBounds(mi.rcWork, BorderX, BorderY, mm->ptMaxPosition, mm->ptMaxSize);
        M.Result = 0;
        return;
      }
      break;
    default: break;
  }
  // Only the messages listed here are diverted to the custom frame. All others reach the platform
  // even while that frame is shown.
  const bool active = (M.Msg == WM_NCCALCSIZE || M.Msg == WM_NCHITTEST || M.Msg == WM_NCLBUTTONDOWN ||
                       M.Msg == WM_NCLBUTTONUP || M.Msg == WM_NCMOUSEMOVE || M.Msg == WM_NCMOUSELEAVE ||
                       M.Msg == WM_SYSCOMMAND || M.Msg == WM_NCLBUTTONDBLCLK || M.Msg == WM_NCPAINT ||
                       M.Msg == WM_NCACTIVATE || M.Msg == WM_WINDOWPOSCHANGED) &&
                      IsCustomFrameActive();
  if (!active) {
    TForm::WndProc(M);
    if (M.Msg == WM_STYLECHANGED || M.Msg == WM_SETTINGCHANGE) {
      const auto* ss = reinterpret_cast<const STYLESTRUCT*>(M.LParam);
      // Our own WS_VISIBLE switches around the platform's caption painting
      // change no metrics.
      const bool onlyVisible = M.Msg == WM_STYLECHANGED && ss && M.WParam == static_cast<WPARAM>(GWL_STYLE) &&
                               ((ss->styleOld ^ ss->styleNew) & ~WS_VISIBLE) == 0;
      if (!onlyVisible) {
        UpdateFrameMetrics();
        if (IsCustomFrameActive()) {
          KeepSizeOnFrameChange(true);
          if (M.Msg == WM_SETTINGCHANGE) RepaintFrame();
        }
      }
    }
    if (M.Msg == WM_SKINCHANGED) LoadSkin();
    // Edge hiding works with the platform's frame too, so a mouse on it still has to bring the
    // form back.
    if (M.Msg == WM_NCMOUSEMOVE) NCMouseMoved();
    return;
  }
  switch (M.Msg) {
    case WM_NCPAINT:
      PaintNonClientRgn(reinterpret_cast<HRGN>(M.WParam), true, true);
      M.Result = 0;
      return;
    case WM_NCACTIVATE:
      WMNCActivate(M);
      return;
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(M.LParam);
      TForm::WndProc(M);
      // Button places and the window region depend on the size and the frame, so a mere move needs
      // neither.
      if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED)) {
        LayoutCaptionButtons();
        ApplyWindowRegion(true);
      }
      return;
    }
    case WM_NCCALCSIZE:
      TForm::WndProc(M);
      AdjustNCCalcSize(M);
      return;
    case WM_NCHITTEST: {
      // The platform's answer comes first and serves as the default that FrameHitTest refines.
      TForm::WndProc(M);
      TFrameHitInput in;
      in.Pt = WindowPoint(M.LParam);
      in.Width = Width(), in.Height = Height();
      in.FrameX = FrameX, in.FrameY = FrameY, in.FrameTop = FrameTop;
      in.Style = static_cast<TFrameStyle>(BorderStyle());
      in.Maximized = IsZoomed(Handle());
      POINT cp{static_cast<SHORT>(LOWORD(M.LParam)), static_cast<SHORT>(HIWORD(M.LParam))};
      ::ScreenToClient(Handle(), &cp);
      TControl* c = ControlAtPos(TPoint{cp.x, cp.y}, false, false);
      // Only controls without a window count, since a windowed child gets mouse messages of its
      // own.
      in.OnMouseChild = c && !dynamic_cast<TWinControl*>(c);
      for (TCaptionButton* b : CaptionButtons) in.Buttons.push_back({b->Bounds, b->Visible, b->Enabled, b->HitCode});
      M.Result = FrameHitTest(in, M.Result);
      return;
    }
    case WM_NCMOUSEMOVE: {
      TForm::WndProc(M);
      if (Application) {
        // The application's hints, so that caption buttons show theirs.
        POINT c{GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)};
        ::ScreenToClient(Handle(), &c);
        TMessage mm{};
        mm.Msg = WM_MOUSEMOVE;
        mm.LParam = MAKELONG(c.x, c.y);
        Application->HintMouseMessage(this, mm);
      }
      POINT p = WindowPoint(M.LParam);
      bool any = false;
      // The call stands before the || so that it runs for each button. The other way round, the
      // first hit would skip the rest, and a button just left would stay hot.
      for (TCaptionButton* b : CaptionButtons) any = b->NCMouseMove(p) || any;
      if (any) {
        M.Result = 1;
        TRACKMOUSEEVENT t;
        // The leave notice is given once per request, so it is asked for again with each move over
        // a button. WM_NCMOUSELEAVE then clears the hot button.
        t.dwFlags = TME_LEAVE | TME_NONCLIENT;
        t.hwndTrack = Handle();
        TrackMouseEvent(&t);
      }
      NCMouseMoved();
      return;
    }
    case WM_NCMOUSELEAVE:
      for (TCaptionButton* b : CaptionButtons) b->SetHot(false);
      TForm::WndProc(M);
      return;
    case WM_NCLBUTTONDOWN: {
      POINT p = WindowPoint(M.LParam);
      // Menus and the move and size loops serve messages: the form may be
      // gone when they return.
      const auto alive = AliveToken();
      for (TCaptionButton* b : CaptionButtons)
        if (b->NCMouseDown(p) || !*alive) return;
      switch (static_cast<LRESULT>(M.WParam)) {
        case HTCAPTION:
          BringWindowToTop(Handle());
          // Returns only after the move loop has ended. The message record belongs to the caller,
          // so its result can be set even if the form went away meanwhile.
          if (MoveByCaption && !IsZoomed(Handle())) StartMove();
          M.Result = 0;
          return;
        case HTSYSMENU:
          // The menu runs a message loop of its own, and the flag keeps a second press during it
          // from opening another. The tick is compared in WM_UNINITMENUPOPUP to tell a double
          // click on the icon from a single one.
          if (!SysMenuOpen) {
            SysMenuOpen = true;
            SysMenuTick = GetTickCount();
            RECT wr;
            GetWindowRect(Handle(), &wr);
            ShowSystemMenu(Handle(), wr.left + 12, wr.top + 26);
            M.Result = 0;
            if (!*alive) return;
            SysMenuOpen = false;
            // The menu loop took the release.
            if (HandleAllocated()) SysMenuButton.SetDown(false);
          }
          M.Result = 0;
          return;
        case HTMENU:
          TForm::WndProc(M);
          if (*alive) RepaintFrame();
          return;
        default:
          if (static_cast<LRESULT>(M.WParam) == HTGROWBOX ||
              (static_cast<LRESULT>(M.WParam) >= HTLEFT && static_cast<LRESULT>(M.WParam) <= HTBOTTOMRIGHT)) {
            // No frame repaints while the system sizing loop starts; it
            // switches redraw on again on WM_ENTERSIZEMOVE.
            FRedrawOff = true;
            SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
          }
          TForm::WndProc(M);
          if (*alive && FRedrawOff && HandleAllocated()) {
            FRedrawOff = false;
            SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
          }
          return;
      }
    }
    case WM_NCLBUTTONUP: {
      POINT p = WindowPoint(M.LParam);
      const LRESULT code = static_cast<LRESULT>(M.WParam);
      if (FRedrawOff && (code == HTGROWBOX || (code >= HTLEFT && code <= HTBOTTOMRIGHT))) {
        FRedrawOff = false;
        SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
      }
      // The system's own caption buttons never act.
      if (code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE || code == HTHELP) M.WParam = HTOBJECT;
      bool claimed = false;
      const auto alive = AliveToken();
      for (TCaptionButton* b : CaptionButtons) {
        // All buttons are asked, even after one has claimed the release, because each has to drop
        // its pressed state. The alive check follows each call, since the button list is part of
        // the form.
        claimed = b->NCMouseUp(p) || claimed;
        if (!*alive) return;
      }
      if (!claimed) {
        TForm::WndProc(M);
        ReleaseCapture();
      }
      return;
    }
    case WM_NCLBUTTONDBLCLK:
      if (static_cast<LRESULT>(M.WParam) != HTCAPTION) break;
      // A double click on the caption toggles between maximized and normal, but it maximizes only
      // where the maximize button is visible and enabled.
      if (IsZoomed(Handle()) || IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
      else if (MaximizeButton.Visible && MaximizeButton.Enabled) ShowWindow(Handle(), SW_SHOWMAXIMIZED);
      M.Result = 0;
      return;
    case WM_SYSCOMMAND: {
      TCaptionButton* target = nullptr;
      // The system uses the low four bits itself, so they are masked off: a mouse move arrives as
      // 0xF012 and has to compare as SC_MOVE, 0xF010.
      switch (M.WParam & 0xFFF0) {
        case SC_MINIMIZE: target = &MinimizeButton; break;
        case SC_MAXIMIZE: target = &MaximizeButton; break;
        case SC_RESTORE: target = &RestoreButton; break;
        case SC_CLOSE: target = &CloseButton; break;
        case SC_KEYMENU: {
          RECT wr;
          GetWindowRect(Handle(), &wr);
          ShowSystemMenu(Handle(), wr.left + 12, wr.top + 26);
          M.Result = 0;
          return;
        }
        default: break;
      }
      if (target && target->OnClick) {
        // Copied because the click may close and free the form. The handlers set in
        // InitCaptionButtons call Close or ShowWindow and send no command of their own, so this
        // does not loop.
        const TNotifyEvent click = target->OnClick;
        click(this);
        M.Result = 0;
        return;
      }
      break;
    }
    default: break;
  }
  TForm::WndProc(M);
}

// ---- owner window and taskbar button ---------------------------------------------

void TBaseForm::SetShowInTaskBar(bool V) {
  if (FShowInTaskBar == V) return;
  FShowInTaskBar = V;
  if (!HandleAllocated()) return;
  HWND h = Handle();
  HWND owner = reinterpret_cast<HWND>(GetWindowLongPtrW(h, GWLP_HWNDPARENT));
  HWND app = ApplicationOwner();
  HWND desktop = GetDesktopWindow();
  LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  if (V) {
    SetWindowLongPtrW(h, GWL_EXSTYLE, ex | WS_EX_APPWINDOW);
    // Only a missing owner or the application's default one is replaced; a window owned by some
    // other form keeps that owner. Turning the button off undoes just this change, recognised by
    // the desktop as owner.
    if (!owner || owner == app) SetWindowLongPtrW(h, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(desktop));
  } else {
    SetWindowLongPtrW(h, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW));
    if (owner == desktop) SetWindowLongPtrW(h, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(app));
  }
  // The style alone does not move a button of a window already shown.
  if (IsWindowVisible(h)) {
    if (V) fotwin::TaskbarAddTab(h);
    else fotwin::TaskbarDeleteTab(h);
  }
}

void TBaseForm::SetOwnerWindow(HWND Wnd) {
  if (FOwnerWindow == Wnd) return;
  FOwnerWindow = Wnd;
  // CreateParams applies the owner, so a window that exists must be recreated for it. Clearing the
  // owner waits for the next creation instead. The form is shown again without taking the
  // activation.
  if (!Wnd || !HandleAllocated()) return;
  const bool shown = IsWindowVisible(Handle());
  RecreateWnd();
  if (shown) ShowWindow(Handle(), SW_SHOWNA);
}

// The application window is message-only here: it can neither own nor show
// a button, so the owner it would give is the one the platform gives unowned
// forms (the main form's window, else none).
HWND TBaseForm::ApplicationOwner() {
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  return main && main != this && main->HandleAllocated() ? main->Handle() : nullptr;
}

void TBaseForm::CreateParams(TCreateParams& P) {
  TForm::CreateParams(P);
  // A child form keeps what the platform chose. Otherwise the taskbar button comes first, then the
  // window given to SetOwnerWindow, then the owning form, provided that it is visible, and last
  // the application's default.
  if (Parent() || ParentWindow()) return;
  if (FShowInTaskBar) {
    P.WndParent = GetDesktopWindow();
    P.ExStyle |= WS_EX_APPWINDOW;
  } else if (FOwnerWindow) {
    P.WndParent = FOwnerWindow;
  } else if (PopupToOwner && PopupMode() == pmNone) {
    // An explicit popup parent keeps the owner the platform gave.
    auto* of = dynamic_cast<TCustomForm*>(Owner());
    if (of && of != this && !of->Parent() && !of->ParentWindow() && of->HandleAllocated() &&
        IsWindowVisible(of->Handle()))
      P.WndParent = of->Handle();
    else
      P.WndParent = ApplicationOwner();
  }
}

void TBaseForm::DestroyWindowHandle() {
  // Read before the base class acts. CreateWnd uses it to refresh the frame of the replacement
  // window.
  WasRecreating = (ControlState() & csRecreating) != 0;
  // The timer is tied to this handle, so it is stopped while the handle still exists.
  SetEdgeTimer(false);
  TForm::DestroyWindowHandle();
}

// ---- show and hide animation ------------------------------------------------------

DWORD AnimateFlags(int Mode, uint8_t Effect, uint8_t Direction) {
  // Mode 0 shows without activating, 1 hides, 2 shows and activates. Mode 1, effect 1 and
  // direction 4 give AW_HIDE, AW_SLIDE and AW_VER_NEGATIVE, an upward slide out. Out-of-range
  // modes and directions are pulled to the nearest table entry, so neither lookup leaves its
  // table.
  static const DWORD modes[] = {0, AW_HIDE, AW_ACTIVATE};
  static const DWORD dirs[] = {AW_CENTER, AW_HOR_POSITIVE, AW_HOR_NEGATIVE, AW_VER_POSITIVE, AW_VER_NEGATIVE};
  return modes[std::clamp(Mode, 0, 2)] | (Effect ? AW_SLIDE : AW_BLEND) | dirs[std::min<int>(Direction, 4)];
}

void TBaseForm::AnimateShow(int Mode, int Time, uint8_t Effect, uint8_t Direction) {
  if (!HandleAllocated()) return;
  const fotwin::TSystemVersion v = fotwin::SystemVersion();
  if (Effect == 0 && v.Major < 5) return;  // no blending before Windows 2000
  const bool oldSlide = Effect == 1 && (v.Major < 5 || (v.Major == 5 && v.Minor == 0));
  // On these systems the window region is taken off for the slide and put back at the end.
  if (oldSlide) SetWindowRgn(Handle(), nullptr, FALSE);
  const bool buffered = DoubleBuffered();
  const bool sliding = Sliding;
  // The base method is called directly, because the form's own SetDoubleBuffered would also change
  // UseComposited.
  TForm::SetDoubleBuffered(false);
  Sliding = true;
  AnimateWindow(Handle(), static_cast<DWORD>(std::max(Time, 0)), AnimateFlags(Mode, Effect, Direction));
  // The former value is restored, not false, as SlideToEdge calls this with Sliding set and still
  // has work to do afterwards.
  Sliding = sliding;
  TForm::SetDoubleBuffered(buffered);
  if (oldSlide && !HasState(csDestroying) && HandleAllocated()) ApplyWindowRegion(true);
}

void TBaseForm::Loaded() {
  // From Windows 6.0 on the desktop animates windows itself.
  const fotwin::TSystemVersion v = fotwin::SystemVersion();
  ShowAnimation = ShowAnimation && BorderStyle() != bsNone && v.Major < 6;
  UpdateFrameMetrics();
  TForm::Loaded();
  // While the form was loading, CreateWnd left this step out, so it is made up for here.
  RunAfterConstruction();
}

// ---- hint window -----------------------------------------------------------------

void InstallZNHintWindow() {
  if (Application) Application->HintWindowClass = [](TComponent* O) -> THintWindow* { return new TZNHintWindow(O); };
}

void TZNHintWindow::ActivateHint(const TRect& Rect, const WideString& AHint) {
  // Setting the caption makes WndProc resize the window to the text. The flag stops that, because
  // the size comes from Rect here.
  Activating = true;
  SetCaption(AHint);
  HandleNeeded();
  HWND h = Handle();
  RECT r{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom + 4};
  // The desktop: every monitor together.
  RECT desk{0, 0, GetScreenProfile().Width, GetScreenProfile().Height};
  if (Screen && Screen->MonitorCount() > 0) {
    desk = Screen->Monitors(0)->BoundsRect();
    for (int i = 1; i < Screen->MonitorCount(); ++i) {
      RECT m = Screen->Monitors(i)->BoundsRect();
      UnionRect(&desk, &desk, &m);
    }
  }
  int l = r.left, t = r.top;
  const int w = r.right - r.left, ht = r.bottom - r.top;
  ClampToWorkArea(l, t, w, ht, desk);
  SetBounds(l, t, w, ht);
  SetWindowPos(h, HWND_TOPMOST, l, t, w, ht, SWP_NOACTIVATE);
  const DWORD now = GetTickCount();
  BOOL anim = FALSE, fade = FALSE;
  // Animated only when more than 250 ms have passed since the last hint, so moving along a row of
  // buttons switches hints at once. Longer texts skip the animation too. The unsigned subtraction
  // stays right when the tick count wraps around.
  if (now - LastActivation > 250 && AHint.size() < 100 && SystemParametersInfoW(SPI_GETTOOLTIPANIMATION, 0, &anim, 0) &&
      anim && !IsWindowVisible(h)) {
    DWORD flags;
    if (SystemParametersInfoW(SPI_GETTOOLTIPFADE, 0, &fade, 0) && fade) {
      flags = AW_BLEND;
    } else {
      POINT c{};
      GetCursorPos(&c);
      // The hint grows away from the mouse: upwards when its top is above the cursor, otherwise
      // downwards.
      flags = AW_SLIDE | (c.y > t ? AW_VER_NEGATIVE : AW_VER_POSITIVE);
    }
    AnimateWindow(h, 100, flags);
  }
  FVisible = true;
  ShowWindow(h, SW_SHOWNOACTIVATE);
  ::InvalidateRect(h, nullptr, TRUE);
  UpdateWindow(h);
  LastActivation = GetTickCount();
  Activating = false;
}

void TZNHintWindow::WndProc(TMessage& M) {
  THintWindow::WndProc(M);
  if (M.Msg != CM_TEXTCHANGED || Activating) return;
  // A text changed while the hint is up has to resize the window itself. It is measured on a
  // screen DC, whose old font goes back in before the DC is released. A text of 100 by 13 pixels
  // makes the window 106 by 17.
  const WideString t = Text();
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  SetWidth(sz.cx + 6);
  SetHeight(sz.cy + 4);
}

bool TZNHintWindow::IsHintMsg(const MSG& Msg) {
  const UINT m = Msg.message;
  // Mouse moves must not end a hint, since WndProc feeds non-client moves to the hint code to show
  // the buttons' hints. Clicks, keys, commands and the wheel do end it. The client move is left
  // out below by the strict comparison.
  if (m == WM_NCMOUSEMOVE) return false;
  if (m >= WM_NCLBUTTONDOWN && m <= WM_NCXBUTTONDBLCLK) return true;
  return (m >= WM_KEYDOWN && m <= WM_UNICHAR) || m == WM_COMMAND || (m > WM_MOUSEMOVE && m <= WM_MOUSELAST);
}

// ---- edge auto-hide ---------------------------------------------------------------

void TBaseForm::SetEdgeAutoHide(bool V) {
  if (EdgeAutoHide == V) return;
  EdgeAutoHide = V;
  SetEdgeTimer(V);
}

void TBaseForm::SetEdgeTimer(bool On) {
  // Without a window there is no timer to stop, so the stored id is just forgotten. CreateWnd
  // calls again when edge hiding is on.
  if (!HandleAllocated()) {
    EdgeTimer = 0;
    return;
  }
  if (On) {
    EdgeTimer = SetTimer(Handle(), kEdgeTimerId, 500, nullptr);
  } else if (EdgeTimer) {
    KillTimer(Handle(), kEdgeTimerId);
    EdgeTimer = 0;
  }
}

bool TBaseForm::IsMouseOver() {
  if (!HandleAllocated()) return false;
  POINT p{};
  RECT wr;
  return GetCursorPos(&p) && GetWindowRect(Handle(), &wr) && In(wr, p);
}

void TBaseForm::EdgeTimerTick() {
  // The position is polled, because a mouse that leaves for another window need not tell this one.
  if (!EdgeAutoHide || Sliding || !Visible() || !HandleAllocated()) return;
  if (IsMouseOver()) {
    if (EdgeHidden) SlideToEdge(false);
    MouseInside = true;
  } else {
    // The form hides only on the change from inside to outside: one tick with the mouse over it,
    // then one without. A docked form the mouse has not yet entered stays in view.
    if (MouseInside) SlideToEdge(true);
    MouseInside = false;
  }
}

void TBaseForm::NCMouseMoved() {
  MouseInside = true;
  if (EdgeAutoHide && EdgeHidden && !Sliding) SlideToEdge(false);
}

void TBaseForm::SnapToEdges() {
  if (!HandleAllocated()) return;
  RECT wr;
  GetWindowRect(Handle(), &wr);
  MONITORINFO mi;
  mi.cbSize = sizeof(mi);
  if (!GetMonitorInfoW(MonitorFromRect(&wr, MONITOR_DEFAULTTONEAREST), &mi)) return;
  const UINT taskbar = (mi.dwFlags & MONITORINFOF_PRIMARY) ? GetScreenProfile().TaskbarEdge : 0xFFFFFFFFu;
  int l = wr.left, t = wr.top;
  const uint8_t e = CalcSnap(l, t, wr.right - wr.left, wr.bottom - wr.top, mi.rcMonitor, taskbar, SnapBuffer());
  if (e == deNone) return;
  // Set even if the form already stands exactly on the edge and needs no move, since SlideToEdge
  // does nothing without a docked edge.
  DockedEdge = e;
  if (l != wr.left || t != wr.top)
    SetWindowPos(Handle(), nullptr, l, t, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TBaseForm::SlideToEdge(bool Hide) {
  // A form being dragged, already sliding, or already in the wanted state is left alone.
  if (DockedEdge == deNone || EdgeHidden == Hide || UserMoving || Sliding || !HandleAllocated()) return;
  HWND h = Handle();
  if (IsIconic(h) || IsZoomed(h)) return;
  RECT wr;
  GetWindowRect(h, &wr);
  if (Hide) {
    // Slid in again on the monitor it slid out on, even where the hidden
    // strip now overlaps a neighbouring monitor more.
    MONITORINFO mi;
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoW(MonitorFromRect(&wr, MONITOR_DEFAULTTONEAREST), &mi)) return;
    FSlideMonitor = mi.rcMonitor;
  }
  TSlidePlan plan;
  if (!CalcSlidePlan(DockedEdge, FSlideMonitor, wr, plan)) return;
  // Set before the first handler or window call, because the steps below cause activation and show
  // messages that would otherwise lead back here.
  Sliding = true;
  if (OnEdgeSlideStart) OnEdgeSlideStart(this);
  const UINT quiet = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  if (Hide) {
    if (!IsWindowVisible(h)) ShowWindow(h, SW_SHOWNA);
  } else {
    // The animation shows hidden windows only: the strip goes first.
    if (IsWindowVisible(h)) SetWindowPos(h, nullptr, 0, 0, 0, 0, quiet | SWP_NOMOVE | SWP_HIDEWINDOW);
    SetWindowPos(h, nullptr, plan.Shown.x, plan.Shown.y, 0, 0, quiet);
  }
  // Mode 0 brings the form back without activating it, so passing the mouse over the strip does
  // not take the focus.
  AnimateShow(Hide ? 1 : 0, 250, 1, Hide ? plan.HideDirection : plan.ShowDirection);
  // Messages are served during the animation, so the window may be gone or going by now.
  if (HasState(csDestroying) || !HandleAllocated()) {
    Sliding = false;
    return;
  }
  // Hidden, the form keeps a strip of 2 pixels on the monitor to come back by.
  const POINT at = Hide ? plan.Hidden : plan.Shown;
  // AnimateWindow leaves a hidden window behind. It is shown again at its hidden position, so that
  // the 2 pixel strip can notice the mouse.
  SetWindowPos(h, nullptr, at.x, at.y, 0, 0, quiet | (IsWindowVisible(h) ? 0 : SWP_SHOWWINDOW));
  FVisible = true;
  const bool buffered = DoubleBuffered();
  TForm::SetDoubleBuffered(true);
  UpdateRegion(false);
  const UINT z = SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOMOVE | SWP_NOSIZE;
  // The strip goes above other windows, where the mouse can reach it. Coming back, the form gives
  // that place up unless it is a stay-on-top form anyway.
  if (Hide) SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, z);
  else if (FormStyle() != fsStayOnTop) SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, z);
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  TForm::SetDoubleBuffered(buffered);
  // Changed only after the slide has finished, and before the end handler, which therefore sees
  // the final state.
  EdgeHidden = Hide;
  Sliding = false;
  if (OnEdgeSlideEnd) OnEdgeSlideEnd(this);
}

// ---- modality ---------------------------------------------------------------------

namespace {
TCustomForm* ParentFormOf(TControl* C) {
  while (C && C->Parent()) C = C->Parent();
  // Walks up to the topmost parent. If that control is not a form, or C was null, the result is
  // null.
  return dynamic_cast<TCustomForm*>(C);
}
bool IsToolWindow(HWND W) { return (GetWindowLongPtrW(W, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0; }
}  // namespace

// Collects the facts that CalcModalOwner decides on. Handles are read only from forms that already
// have a window. If the choice falls on this form itself the result is null, since a window cannot
// own itself.
HWND TBaseForm::GetModalOwner() {
  TModalOwnerInput in;
  in.HasParent = Parent() || ParentWindow();
  if (in.HasParent) return nullptr;
  HWND self = HandleAllocated() ? Handle() : nullptr;
  in.AppWindow = Application ? Application->Handle() : nullptr;
  HWND a = GetActiveWindow();
  // GetActiveWindow knows this thread's windows only and gives null while another program is
  // active; the application's last popup then stands in.
  if (!a && in.AppWindow) a = GetLastActivePopup(in.AppWindow);
  if (a == in.AppWindow) a = nullptr;
  in.Active = a;
  in.ActiveUsable = a && a != self && !IsIconic(a) && IsWindowVisible(a) && IsWindowEnabled(a);
  // Bounded: owner chains are short, and a broken one must not hang us.
  for (HWND w = a; w && in.ActiveChain.size() < 64; w = GetWindow(w, GW_OWNER))
    in.ActiveChain.emplace_back(w, IsToolWindow(w));
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  if (main && main->HandleAllocated()) {
    in.MainForm = main->Handle();
    in.MainFormIsTool = IsToolWindow(in.MainForm);
  }
  in.IsMainForm = main == this;
  auto* of = dynamic_cast<TCustomForm*>(Owner());
  if (of && of != this && !of->Parent() && !of->ParentWindow() && of->HandleAllocated()) in.OwnerForm = of->Handle();
  HWND r = CalcModalOwner(in);
  return r == self ? nullptr : r;
}

void TBaseForm::SetModalOwner() {
  // The platform's choice where the popup modes ask for it.
  const bool automatic = PopupMode() == pmAuto && Application && Application->ModalPopupMode() == pmAuto;
  if (automatic || (PopupMode() == pmExplicit && PopupParent())) {
    TForm::SetModalOwner();
    return;
  }
  // The window that is disabled while the form is modal.
  auto* wc = dynamic_cast<TWinControl*>(Owner());
  HWND owner = nullptr;
  if (wc) {
    // An owner that is a control on a form stands for the whole form, because only a top-level
    // window can own another.
    TCustomForm* pf = ParentFormOf(wc);
    owner = pf && pf != this && pf->HandleAllocated() ? pf->Handle() : nullptr;
  } else {
    owner = GetModalOwner();
  }
  // The application window is message-only here and owns nothing.
  if (Application && owner == Application->Handle()) owner = nullptr;
  // An owner set through SetOwnerWindow, or the desktop used for a taskbar button, is not
  // overwritten, in line with CreateParams.
  if (HandleAllocated() && PopupToOwner && owner && !FOwnerWindow && !FShowInTaskBar)
    SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
}

// ---- dialogs over the form --------------------------------------------------------

HICON GetFormIcon(TCustomForm* Form) {
  // Tries the small window icon, then the big one, then the application's, then the system's. The
  // handle still belongs to its source, so the caller must not destroy it; Paint makes a copy for
  // that reason.
  if (Form && Form->HandleAllocated()) {
    auto icon = reinterpret_cast<HICON>(SendMessageW(Form->Handle(), WM_GETICON, ICON_SMALL, 0));
    if (!icon) icon = reinterpret_cast<HICON>(SendMessageW(Form->Handle(), WM_GETICON, ICON_BIG, 0));
    if (icon) return icon;
  }
  if (Application && Application->Icon()->Handle()) return Application->Icon()->Handle();
  return LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION));
}

void CenterWindow(HWND Owner, HWND Wnd) {
  if (!IsWindow(Wnd)) return;
  RECT over{};
  if (Owner && IsWindow(Owner)) {
    GetWindowRect(Owner, &over);
  } else {
    // Without an owner window the dialog is centred on a monitor: the one with the active form,
    // else the main form's, else the primary one.
    TCustomForm* f = Screen ? Screen->ActiveForm() : nullptr;
    if (!f || !f->HandleAllocated()) f = Application ? Application->MainForm() : nullptr;
    HMONITOR m = f && f->HandleAllocated() ? MonitorFromWindow(f->Handle(), MONITOR_DEFAULTTONEAREST)
                                           : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi;
    mi.cbSize = sizeof(mi);
    if (!GetMonitorInfoW(m, &mi)) return;
    over = mi.rcMonitor;
  }
  RECT wr;
  GetWindowRect(Wnd, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // Centred first, then held inside the work area of the monitor it lands on.
  RECT at{over.left + (over.right - over.left - w) / 2, over.top + (over.bottom - over.top - h) / 2, 0, 0};
  at.right = at.left + w, at.bottom = at.top + h;
  MONITORINFO mi;
  mi.cbSize = sizeof(mi);
  // If the monitor cannot be asked, the target itself serves as the area, and the clamping then
  // changes nothing.
  RECT work = at;
  if (GetMonitorInfoW(MonitorFromRect(&at, MONITOR_DEFAULTTONEAREST), &mi)) work = mi.rcWork;
  const POINT p = CenterOver(over, w, h, work);
  SetWindowPos(Wnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- double buffering -------------------------------------------------------------

void TBaseForm::SetDoubleBuffered(bool V) {
  // Two ways against flicker, of which this method switches on at most one. From Windows 6.0 on,
  // the control's buffer is off and V decides on the composited style; earlier it is the other way
  // round.
  if (fotwin::SystemVersion().Major >= 6) {
    TForm::SetDoubleBuffered(false);
    UseComposited = V;
    UpdateComposited();
  } else {
    UseComposited = false;
    TForm::SetDoubleBuffered(V);
    UpdateComposited();
  }
}

void TBaseForm::UpdateComposited() { UpdateCompositedFor(HandleAllocated() && IsWindowVisible(Handle())); }

void TBaseForm::UpdateCompositedFor(bool Shown) {
  if (!HandleAllocated()) return;
  const fotwin::TSystemVersion v = fotwin::SystemVersion();
  const bool xp = v.Major > 5 || (v.Major == 5 && v.Minor >= 1);
  const bool on = UseComposited && xp && IsCustomFrameActive() && Shown;
  const LONG_PTR ex = GetWindowLongPtrW(Handle(), GWL_EXSTYLE);
  const LONG_PTR want = on ? ex | WS_EX_COMPOSITED : ex & ~static_cast<LONG_PTR>(WS_EX_COMPOSITED);
  // Written only when it differs, because a changed style sends WM_STYLECHANGED, which makes the
  // form measure its frame again.
  if (want != ex) SetWindowLongPtrW(Handle(), GWL_EXSTYLE, want);
}

// ---- placement --------------------------------------------------------------------

void TBaseForm::PlaceAt(const RECT& R, int DX, int DY) {
  // With another position setting, showing the form could move it away from the place chosen here.
  SetPosition(poDesigned);
  SetBoundsInWorkArea(R.left + DX, R.top + DY, true, nullptr, Height(), Width());
}

void TBaseForm::SetBoundsInWorkArea(int L, int T, bool Clamp, HMONITOR Monitor, int H, int W) {
  // H comes before W in this method, unlike in SetBounds, so the two are easily swapped in a call.
  // Without a window, or with Clamp off, the bounds are passed on as given.
  if (!Clamp || !HandleAllocated()) {
    SetBounds(L, T, W, H);
    return;
  }
  // Without a monitor: the one the form is going to, not the one it leaves.
  const RECT target{L, T, L + W, T + H};
  if (!Monitor) Monitor = MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi;
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfoW(Monitor, &mi)) ClampToWorkArea(L, T, W, H, mi.rcWork);
  SetBounds(L, T, W, H);
}

void TBaseForm::SetBounds(int L, int T, int W, int H) {
  // A modal form on screen is held inside the work area whoever moves it. Before it is shown it
  // can be placed freely; WM_SHOWWINDOW then does the check.
  if ((FormState() & fsModal) && HandleAllocated() && IsWindowVisible(Handle())) {
    const RECT target{L, T, L + W, T + H};
    MONITORINFO mi;
    mi.cbSize = sizeof(mi);
    if (GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &mi)) ClampToWorkArea(L, T, W, H, mi.rcWork);
  }
  TForm::SetBounds(L, T, W, H);
}

// ---- the platform's caption, the window menu, printing, cursors ------------------

bool TBaseForm::InheritedUnpainted(TMessage& M, bool Hide) {
  HWND h = Handle();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  const bool hid = Hide && (style & WS_VISIBLE) != 0;
  // Puts the bit back even if the message handler throws. The style is read afresh, so other bits
  // changed meanwhile survive, and a window destroyed meanwhile is left alone.
  struct TShowAgain {
    HWND Wnd;
    bool On;
    ~TShowAgain() {
      if (On && IsWindow(Wnd)) SetWindowLongPtrW(Wnd, GWL_STYLE, GetWindowLongPtrW(Wnd, GWL_STYLE) | WS_VISIBLE);
    }
  } again{h, hid};
  // Changes the style bit without hiding the window on screen. The platform skips its caption
  // painting for a window that does not count as visible, but still does its other work for the
  // message.
  if (hid) SetWindowLongPtrW(h, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VISIBLE));
  TForm::WndProc(M);
  return hid;
}

// True means that the message has already gone to the base class, so WndProc must not pass it on
// again. WM_INITMENU is held back only for the window menu; other menus go the normal way.
bool TBaseForm::CaptionSuppressed(TMessage& M) {
  if (!IsCustomFrameActive()) return false;
  HWND h = Handle();
  if (M.Msg == WM_INITMENU && reinterpret_cast<HMENU>(M.WParam) != GetSystemMenu(h, FALSE)) return false;
  // The platform paints its caption only on a visible window.
  const bool hid = InheritedUnpainted(M, true);
  if (M.Msg == WM_SETTEXT) ApplyWindowRegion(true);
  // The new text or icon shows in our own frame.
  if (M.Msg != WM_INITMENU && hid) RepaintFrame();
  return true;
}

void TBaseForm::WMInitMenuPopup(TMessage& M) {
  auto* menu = reinterpret_cast<HMENU>(M.WParam);
  // The system marks its window menu in the high word. One opened by ShowSystemMenu lacks the mark
  // and is known by its handle.
  const bool sysMenu = HIWORD(static_cast<uintptr_t>(M.LParam)) != 0 || (SystemMenu && menu == SystemMenu);
  if (!FCustomFrame || !FHasSkin || !HandleAllocated() || !sysMenu) {
    TForm::WndProc(M);
    return;
  }
  HWND h = Handle();
  // The items follow the form's own caption buttons, so the menu does not offer a command whose
  // button is hidden or disabled.
  const TSysMenuStates st =
      CalcSysMenuStates(IsIconic(h), IsZoomed(h), IsSizeableStyle(static_cast<TFrameStyle>(BorderStyle())),
                        MinimizeButton.Visible && MinimizeButton.Enabled, RestoreButton.Enabled,
                        MaximizeButton.Visible && MaximizeButton.Enabled);
  const struct {
    WPARAM Id;
    bool On;
  } items[] = {{SC_MINIMIZE, st.Minimize}, {SC_SIZE, st.Size}, {SC_MOVE, st.Move},
               {SC_RESTORE, st.Restore},   {SC_MAXIMIZE, st.Maximize}};
  for (const auto& i : items)
    EnableMenuItem(menu, static_cast<UINT>(i.Id), MF_BYCOMMAND | (i.On ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
  SetMenuDefaultItem(menu, static_cast<UINT>(st.Default), FALSE);
  InheritedUnpainted(M, IsCustomFrameActive());
}

bool TBaseForm::WMSetCursor(TMessage& M) {
  if (reinterpret_cast<HWND>(M.WParam) != Handle()) return false;
  // The hit code is signed: HTERROR is -2 and arrives as 0xFFFE, so without the cast the
  // comparison below would fail.
  const LRESULT hit = static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(M.LParam)));
  const UINT mouse = HIWORD(static_cast<uintptr_t>(M.LParam));
  if (hit == HTERROR && fotwin::SystemVersion().Major < 5 &&
      (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN)) {
    // Older systems do not point at the window that keeps this one disabled.
    if (HWND popup = GetWindow(Handle(), GW_ENABLEDPOPUP)) {
      FLASHWINFO fi;
      fi.hwnd = popup;
      fi.dwFlags = FLASHW_CAPTION;
      fi.uCount = 5;
      fi.dwTimeout = 40;
      FlashWindowEx(&fi);
      M.Result = TRUE;
      return true;
    }
    return false;
  }
  const uintptr_t id = SizingCursorForHit(hit);
  if (!id) return false;
  ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(id)));
  M.Result = TRUE;
  return true;
}

// Draws the window into a DC supplied by the sender, in the order frame, background, client,
// children. The window may be hidden or layered at that time, so its styles are changed for the
// duration and put back by the guard below.
void TBaseForm::WMPrint(TMessage& M) {
  HWND h = Handle();
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  const bool buffered = DoubleBuffered();
  TForm::SetDoubleBuffered(false);
  const LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  const bool unlayer = AlphaBlend() && (ex & WS_EX_LAYERED);
  const bool unhide = !(style & WS_VISIBLE);
  if (unlayer) SetWindowLongPtrW(h, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
  if (unhide) SetWindowLongPtrW(h, GWL_STYLE, style | WS_VISIBLE);
  M.LParam |= PRF_CHECKVISIBLE;
  // Whatever the painting throws, the window is left as it was: a hidden
  // window keeping WS_VISIBLE would count as shown.
  struct TRestore {
    TBaseForm* Form;
    HWND Wnd;
    bool Unhide, Unlayer, Buffered;
    HDC DC = nullptr;
    int Saved = 0;
    ~TRestore() {
      if (DC) RestoreDC(DC, Saved);
      if (!IsWindow(Wnd)) return;
      if (Unhide)
        SetWindowLongPtrW(Wnd, GWL_STYLE, GetWindowLongPtrW(Wnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE));
      if (Unlayer) {
        SetWindowLongPtrW(Wnd, GWL_EXSTYLE, GetWindowLongPtrW(Wnd, GWL_EXSTYLE) | WS_EX_LAYERED);
        // A window that gets its layered style back has lost its opacity, so that has to be set
        // again.
        Form->ApplyAlpha();
      }
      Form->TForm::SetDoubleBuffered(Buffered);
    }
  } restore{this, h, unhide, unlayer, buffered};
  if (!IsCustomFrameActive()) {
    TForm::WndProc(M);
    return;
  }
  restore.Saved = SaveDC(dc);
  // Set only after SaveDC, because the guard restores the DC as soon as this field is filled.
  restore.DC = dc;
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(h, rgn) != ERROR_REGION) ExtSelectClipRgn(dc, rgn, RGN_AND);
  DeleteObject(rgn);
  const RECT client = GetClientFrameRect();
  if (M.LParam & PRF_NONCLIENT) {
    // Unbuffered, so it paints straight into the given DC. The client area is cut out for this
    // call only; PaintNonClient restores the DC, and the client can be painted next.
    PaintNonClient(dc, GetFrameRect(), true, false);
  }
  // Client painting expects its own corner at 0,0, so the origin moves in by the frame, and the
  // clip keeps it off the frame.
  OffsetViewportOrgEx(dc, client.left, client.top, nullptr);
  IntersectClipRect(dc, 0, 0, client.right - client.left, client.bottom - client.top);
  if (M.LParam & PRF_ERASEBKGND) SendMessageW(h, WM_ERASEBKGND, M.WParam, 0);
  if (M.LParam & PRF_CLIENT) SendMessageW(h, WM_PRINTCLIENT, M.WParam, M.LParam);
  if (M.LParam & PRF_CHILDREN) {
    auto kids = fotwin::ZOrder(h);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (!IsWindowVisible(*it)) continue;
      RECT cr;
      GetWindowRect(*it, &cr);
      POINT o{cr.left, cr.top};
      ::ScreenToClient(h, &o);
      const int s3 = SaveDC(dc);
      // Shifts on top of the client offset: with the client at 8,30 and a child at 20,10, the
      // child paints from 28,40. Restoring the DC afterwards keeps the shifts from adding up over
      // the children.
      OffsetViewportOrgEx(dc, o.x, o.y, nullptr);
      SendMessageW(*it, WM_PRINT, M.WParam, PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
      RestoreDC(dc, s3);
    }
  }
  M.Result = 1;
}
