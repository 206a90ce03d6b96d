#include "FTControl/ZNTrayIcon.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Library.h"

namespace {

template <size_t N>
void CopyText(WideChar (&To)[N], const WideString& From, size_t Max) {
  const size_t n = std::min({From.size(), Max, N - 1});
  std::copy_n(From.data(), n, To);
  To[n] = 0;
}

// The part of a hint before a bar.
WideString ShortHintOf(const WideString& Hint) {
  const size_t bar = Hint.find(u'|');
  return bar == WideString::npos ? Hint : Hint.substr(0, bar);
}

HWND AppWindow() { return Application ? Application->Handle() : nullptr; }

}  // namespace

TZNTrayIcon::TZNTrayIcon(TComponent* AOwner)
    : TComponent(AOwner), FIcon(std::make_unique<TIcon>()), FShownIcon(std::make_unique<TIcon>()) {
  FTaskbarCreatedMessage = RegisterWindowMessageW(u"TaskbarCreated");
  FData.cbSize = sizeof FData;
  FData.hWnd = AppWindow();
  FData.uID = IconId;
  FData.uCallbackMessage = CallbackMessage;
  if (Application) Application->HookMainWindow(this, [this](TMessage& M) { return HookProc(M); });
}

TZNTrayIcon::~TZNTrayIcon() {
  if (HWND app = AppWindow()) {
    KillTimer(app, AnimateTimer);
    KillTimer(app, ClickTimer);
    KillTimer(app, BalloonTimer);
  }
  SetActive(false);
  if (Application && !Application->HasState(csDestroying)) SetTaskListVisible(true);
  if (Application) Application->UnhookMainWindow(this);
}

bool TZNTrayIcon::ShellFrom5() const { return fotwin::GetShellFileVersion(u"shell32.dll") >= (5u << 16); }

bool TZNTrayIcon::ApplicationVisible() const { return Application && Application->Visible(); }

void TZNTrayIcon::Send(DWORD Message, UINT Flags) {
  FData.hWnd = AppWindow();
  FData.uFlags = Flags;
  Shell_NotifyIconW(Message, &FData);
}

void TZNTrayIcon::ApplyIconSource() {
  if (HasState(csLoading)) return;
  if (FIcons && FIconIndex >= 0 && FIconIndex < FIcons->Count()) FIcons->GetIcon(FIconIndex, FShownIcon.get());
  else if (!FIcon->Empty()) FShownIcon->Assign(FIcon.get());
  else if (Application) FShownIcon->Assign(Application->Icon());
  FData.hIcon = FShownIcon->Handle();
  if (FIconAdded) Send(NIM_MODIFY, NIF_ICON);
}

void TZNTrayIcon::UpdateIcon() {
  FData.hIcon = FShownIcon->Handle();
  if (FActive) Send(NIM_MODIFY, FData.uFlags | NIF_ICON);
}

void TZNTrayIcon::SetIcon(TIcon* Value) {
  FIcon->Assign(Value);
  ApplyIconSource();
}

void TZNTrayIcon::SetIconIndex(int Value) {
  FIconIndex = Value;
  ApplyIconSource();
}

void TZNTrayIcon::SetIcons(TCustomImageList* Value) {
  if (FIcons == Value) return;
  if (FIcons) FIcons->RemoveFreeNotification(this);
  FIcons = Value;
  if (FIcons) FIcons->FreeNotification(this);
  ApplyIconSource();
}

void TZNTrayIcon::SetDropDownMenu(TPopupMenu* Value) {
  if (FDropDownMenu) FDropDownMenu->RemoveFreeNotification(this);
  FDropDownMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TZNTrayIcon::SetPopupMenu(TPopupMenu* Value) {
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TZNTrayIcon::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FIcons) {
    FIcons = nullptr;
    ApplyIconSource();
  }
  if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
  if (AComponent == FPopupMenu) FPopupMenu = nullptr;
}

void TZNTrayIcon::SetActive(bool Value) {
  if (HasState(csLoading)) {
    FLoadedActive = Value;
    return;
  }
  FActive = Value;
  if (Value) {
    FData.cbSize = sizeof FData;
    FData.hWnd = AppWindow();
    FData.uID = IconId;
    FData.uCallbackMessage = CallbackMessage;
    FData.hIcon = FShownIcon->Handle() ? FShownIcon->Handle() : (Application ? Application->Icon()->Handle() : nullptr);
    CopyText(FData.szTip, ShortHintOf(FHint), static_cast<size_t>(TipLength()));
    FData.uFlags = 0;
    if (!HasState(csDesigning) || (FVisibility & tvVisibleDesign)) ShowIcon();
  } else {
    StopAnimation();
    HideIcon();
  }
}

void TZNTrayIcon::ShowIcon() {
  if (FIconAdded || !FActive) return;
  if (HasState(csDesigning) ? !(FVisibility & tvVisibleDesign)
                            : (FVisibility & tvAutoHideIcon) && ApplicationVisible())
    return;
  FIconAdded = true;
  Send(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (ShellFrom5()) {
    FData.uVersion = NOTIFYICON_VERSION;
    Shell_NotifyIconW(NIM_SETVERSION, &FData);
    FData.uTimeout = 0;
  }
  if (FAnimated) StartAnimation();
}

void TZNTrayIcon::HideIcon() {
  if (!FIconAdded) return;
  FIconAdded = false;
  StopAnimation();
  Send(NIM_DELETE, 0);
}

void TZNTrayIcon::StartAnimation() {
  if (!FIconAdded || FAnimating || !AppWindow()) return;
  SetTimer(AppWindow(), AnimateTimer, FDelay, nullptr);
  FAnimating = true;
}

void TZNTrayIcon::StopAnimation() {
  if (AppWindow()) KillTimer(AppWindow(), AnimateTimer);
  FAnimating = false;
}

void TZNTrayIcon::SetAnimated(bool Value) {
  FAnimated = Value;
  if (Value) StartAnimation();
  else StopAnimation();
}

void TZNTrayIcon::AnimateStep() {
  if (!FIconAdded || !FIcons || FIcons->Count() == 0) return;
  SetIconIndex(FIconIndex < 0 ? 0 : (FIconIndex + 1) % FIcons->Count());
  if (OnAnimate) OnAnimate(this, FIconIndex);
}

void TZNTrayIcon::SetDelay(UINT Value) {
  const bool was = FAnimated;
  SetAnimated(false);
  try {
    FDelay = Value;
  } catch (...) {
    SetAnimated(was);
    throw;
  }
  SetAnimated(was);
}

void TZNTrayIcon::SetHint(const WideString& Value) {
  WideString v = Value;
  if (!ShellFrom5())
    for (size_t at = v.find(u"\r\n"); at != WideString::npos; at = v.find(u"\r\n", at + 3)) v.replace(at, 2, u" - ");
  if (v == FHint) return;
  FHint = v;
  FTipChanged = true;
  // The hosts report no mouse moves over the icon: the tip goes at once.
  UpdateTip();
}

void TZNTrayIcon::UpdateTip() {
  CopyText(FData.szTip, ShortHintOf(FHint), static_cast<size_t>(TipLength()));
  if (FIconAdded) Send(NIM_MODIFY, NIF_TIP);
  FTipChanged = false;
}

void TZNTrayIcon::ShowBalloonHint(const WideString& Title, const WideString& Text, bool HidePrevious, UINT Timeout,
                                  int IconKind) {
  if (!ShellFrom5()) return;
  FBalloonShownAt = GetTickCount();
  FBalloonSeconds = Timeout / 1000;
  if (HidePrevious) HideBalloonHint();
  CopyText(FData.szInfoTitle, Title, 63);
  CopyText(FData.szInfo, Text, 255);
  FData.uTimeout = Timeout;
  static constexpr DWORD kinds[] = {NIIF_NONE, NIIF_ERROR, NIIF_INFO, NIIF_WARNING};
  FData.dwInfoFlags = (IconKind >= 0 && IconKind <= 3 ? kinds[IconKind] : NIIF_NONE) | (FBalloonNoSound ? NIIF_NOSOUND : 0);
  Send(NIM_MODIFY, NIF_INFO);
  const bool some = !Title.empty() || !Text.empty();
  if (some) ++FBalloonCount;
  else FBalloonCount = std::max(0, FBalloonCount - 1);
  // The host keeps a balloon for its own least time; a shorter one is ended
  // here.
  if (Timeout < 10000 && some && AppWindow()) {
    KillTimer(AppWindow(), BalloonTimer);
    SetTimer(AppWindow(), BalloonTimer, Timeout, nullptr);
  }
  if (OnBalloonShow) OnBalloonShow(this);
}

void TZNTrayIcon::HideBalloonHint() {
  const int n = FBalloonCount + 1;
  for (int i = 0; i < n; ++i) ShowBalloonHint(u"", u"", false, 5000, 0);
}

bool TZNTrayIcon::GetIconRect(TRect& R) {
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof id;
  id.hWnd = AppWindow();
  id.uID = IconId;
  RECT r{};
  if (!Shell_NotifyIconGetRect(&id, &r)) return false;
  R = TRect(r);
  return true;
}

void TZNTrayIcon::SetTaskListVisible(bool Visible) {
  if (HasState(csDesigning) || Visible == FTaskListVisible) return;
  FTaskListVisible = Visible;
  // Only the oldest systems list processes that way; elsewhere there is
  // nothing to do.
  using TRegisterServiceProcess = DWORD (*)(DWORD, DWORD);
  if (HMODULE k = GetModuleHandleW(u"kernel32.dll"))
    if (auto f = GetProcAddressAs<TRegisterServiceProcess>(k, "RegisterServiceProcess"))
      f(GetCurrentProcessId(), Visible ? 0 : 1);
}

void TZNTrayIcon::SetVisibility(TTrayVisibilities Value) {
  const TTrayVisibilities old = FVisibility;
  FVisibility = Value;
  if (!FActive) return;
  const TTrayVisibilities set = Value & ~old, cleared = old & ~Value;
  if (HasState(csDesigning)) {
    if (set & tvVisibleDesign) ShowIcon();
    if (cleared & tvVisibleDesign) HideIcon();
    return;
  }
  SetTaskListVisible((Value & tvVisibleTaskList) != 0);
  const bool minimized = Application && Application->Minimized();
  if ((set & tvAutoHide) && minimized) HideMainForm();
  if (set & tvVisibleTaskBar) ShowMainForm();
  if (cleared & tvVisibleTaskBar) HideMainForm();
  if ((set & tvAutoHideIcon) && !minimized) HideIcon();
  if ((cleared & tvAutoHideIcon) && !minimized) ShowIcon();
}

void TZNTrayIcon::AnimateMainForm(bool IntoTray) {
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  if (!(FVisibility & tvAnimateToTray) || !main || !main->HandleAllocated()) return;
  RECT form;
  GetWindowRect(main->Handle(), &form);
  // Where the host does not tell the icon's place, the screen's corner
  // where trays sit stands for it.
  TRect icon;
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  const RECT tray = GetIconRect(icon) ? RECT(icon) : RECT{cx - 16, cy - 16, cx, cy};
  if (IntoTray) DrawAnimatedRects(main->Handle(), IDANI_CAPTION, &form, &tray);
  else DrawAnimatedRects(main->Handle(), IDANI_CAPTION, &tray, &form);
}

void TZNTrayIcon::HideMainForm() {
  if (!Application) return;
  if (ApplicationVisible()) {
    TCustomForm* main = Application->MainForm();
    if ((FSnap || (FVisibility & tvAnimateToTray)) && main) {
      AnimateMainForm(true);
      main->Hide();
      Application->SetShowMainForm(false);
    }
    Application->Minimize();
  }
  Application->SetVisible(false);
  FVisibility &= ~tvVisibleTaskBar;
  if (FVisibility & tvAutoHideIcon) ShowIcon();
}

void TZNTrayIcon::ShowMainForm() {
  if (!Application) return;
  const bool animate = (FVisibility & tvAnimateToTray) != 0;
  if (FHiddenAtStart) {
    Application->Minimize();
    if (!FSnap && !animate) Application->SetShowMainForm(true);
  }
  FVisibility |= tvVisibleTaskBar;
  const bool wasVisible = ApplicationVisible();
  Application->SetVisible(true);
  TCustomForm* main = Application->MainForm();
  if (!wasVisible || Application->Minimized()) {
    AnimateMainForm(false);
    Application->Restore();
    if (main && !FSnap) main->Show();
  }
  FHiddenAtStart = false;
  if (FVisibility & tvAutoHideIcon) HideIcon();
}

void TZNTrayIcon::Loaded() {
  TComponent::Loaded();
  ApplyIconSource();
  if (FLoadedActive) SetActive(true);
  if (HasState(csDesigning) || !Application) return;
  if (!(FVisibility & tvVisibleTaskBar)) {
    Application->SetShowMainForm(false);
    Application->SetVisible(false);
    FHiddenAtStart = true;
  }
  if (!(FVisibility & tvVisibleTaskList)) SetTaskListVisible(false);
}

bool TZNTrayIcon::HasClickAction(TMouseButton Button) const {
  return OnClick || (Button == mbLeft && (FDropDownMenu || (FVisibility & (tvRestoreClick | tvMinimizeClick))));
}

bool TZNTrayIcon::HasDblClickAction() const {
  return OnDblClick || (FVisibility & (tvRestoreDbClick | tvMinimizeDbClick));
}

bool TZNTrayIcon::HookProc(TMessage& Message) {
  HWND app = AppWindow();
  switch (Message.Msg) {
    case WM_QUERYENDSESSION:
      Message.Result = 1;
      return false;
    case WM_ENDSESSION:
      if (Message.WParam) HideIcon();
      else if (FActive) ShowIcon();
      return false;
    case WM_TIMER:
      switch (Message.WParam) {
        case AnimateTimer:
          AnimateStep();
          return true;
        case BalloonTimer:
          KillTimer(app, BalloonTimer);
          HideBalloonHint();
          return true;
        case ClickTimer:
          KillTimer(app, ClickTimer);
          if (FClickPending) {
            FClickPending = false;
            ClickIcon(FPendingButton, FPendingShift, FPendingPoint);
          }
          return true;
        default:
          return false;
      }
    default:
      break;
  }
  if (Message.Msg == FTaskbarCreatedMessage && FTaskbarCreatedMessage) {
    FTaskbarRecreated = true;
    // The new host knows no icon: removing only clears the mark.
    HideIcon();
    if (FActive) ShowIcon();
    return false;
  }
  if (Message.Msg == CallbackMessage && !HasState(csDesigning)) {
    try {
      CallbackMessageReceived(Message);
    } catch (...) {
      if (Application) Application->HandleException(this);
    }
    Message.Result = 0;
    return true;
  }
  return false;
}

void TZNTrayIcon::CallbackMessageReceived(TMessage& Message) {
  POINT cp{};
  GetCursorPos(&cp);
  const TPoint p(cp.x, cp.y);
  TShiftState shift = 0;
  auto down = [](int Vk) { return (GetKeyState(Vk) & 0x8000) != 0; };
  if (down(VK_SHIFT)) shift |= ssShift;
  if (down(VK_CONTROL)) shift |= ssCtrl;
  if (down(VK_MENU)) shift |= ssAlt;
  if (down(VK_LBUTTON)) shift |= ssLeft;
  if (down(VK_RBUTTON)) shift |= ssRight;
  if (down(VK_MBUTTON)) shift |= ssMiddle;
  const UINT n = static_cast<UINT>(Message.LParam);
  auto button = [](UINT N) {
    return N == WM_RBUTTONDOWN || N == WM_RBUTTONUP || N == WM_RBUTTONDBLCLK   ? mbRight
           : N == WM_MBUTTONDOWN || N == WM_MBUTTONUP || N == WM_MBUTTONDBLCLK ? mbMiddle
                                                                               : mbLeft;
  };
  switch (n) {
    case WM_CONTEXTMENU:
    case NIN_KEYSELECT:
      PopupContextMenu(p);
      break;
    case WM_MOUSEMOVE:
      if (FTipChanged) UpdateTip();
      if (OnMouseMove) OnMouseMove(this, shift, p.X, p.Y);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      FButtonPressed = true;
      if (OnMouseDown) OnMouseDown(this, button(n), shift, p.X, p.Y);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      MouseUp(button(n), shift, p);
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      DblClickIcon(button(n));
      break;
    case NIN_BALLOONHIDE:
      try {
        if (OnBalloonHide) OnBalloonHide(this);
      } catch (...) {
      }
      break;
    case NIN_BALLOONTIMEOUT:
      if ((GetTickCount() - FBalloonShownAt) / 1000 > FBalloonSeconds) HideBalloonHint();
      break;
    case NIN_BALLOONUSERCLICK:
      try {
        if (OnBalloonClick) OnBalloonClick(this);
      } catch (...) {
      }
      HideBalloonHint();
      break;
    default:
      break;
  }
}

void TZNTrayIcon::MouseUp(TMouseButton Button, TShiftState Shift, const TPoint& P) {
  if (FButtonPressed) {
    FButtonPressed = false;
    const bool click = HasClickAction(Button), dbl = HasDblClickAction();
    if (click && dbl) {
      if (!FClickPending && AppWindow()) {
        FClickPending = true;
        FPendingButton = Button;
        FPendingShift = Shift;
        FPendingPoint = P;
        SetTimer(AppWindow(), ClickTimer, GetDoubleClickTime(), nullptr);
      }
    } else if (click) {
      ClickIcon(Button, Shift, P);
    }
  }
  if (OnMouseUp) OnMouseUp(this, Button, Shift, P.X, P.Y);
  // From 5.0 the host's menu request opens the menu; a re-created taskbar
  // changes nothing about that, so the menu opens once.
  if (Button == mbRight && !ShellFrom5()) PopupContextMenu(P);
}

void TZNTrayIcon::ShowMenu(TPopupMenu* Menu, const TPoint& P) {
  HWND list = PopupListWindow();
  SetForegroundWindow(list);
  Menu->SetPopupComponent(this);
  Menu->Popup(P.X, P.Y);
  // Lets the menu close properly when the user clicks elsewhere.
  PostMessageW(list, WM_NULL, 0, 0);
}

void TZNTrayIcon::ClickIcon(TMouseButton Button, TShiftState, const TPoint& P) {
  if (OnClick) OnClick(this);
  if (Button != mbLeft) return;
  if (FDropDownMenu) ShowMenu(FDropDownMenu, P);
  if (ApplicationVisible()) {
    if (FVisibility & tvMinimizeClick) HideMainForm();
  } else if (FVisibility & tvRestoreClick) {
    ShowMainForm();
  }
}

void TZNTrayIcon::DblClickIcon(TMouseButton Button) {
  FClickPending = false;
  if (AppWindow()) KillTimer(AppWindow(), ClickTimer);
  if (OnDblClick) {
    OnDblClick(this);
    return;
  }
  if (Button != mbLeft) return;
  if (FPopupMenu)
    for (int i = 0; i < FPopupMenu->Items()->Count(); ++i)
      if (TMenuItem* it = FPopupMenu->Items()->Items(i); it->Default()) {
        it->Click();
        break;
      }
  if (ApplicationVisible()) {
    if (FVisibility & tvMinimizeDbClick) HideMainForm();
  } else if (FVisibility & tvRestoreDbClick) {
    ShowMainForm();
  }
}

void TZNTrayIcon::PopupContextMenu(const TPoint& P) {
  bool handled = false;
  if (OnContextPopup) OnContextPopup(this, P, handled);
  if (!handled && FPopupMenu) ShowMenu(FPopupMenu, P);
}
