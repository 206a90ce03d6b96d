/*
 * Implements form, hint and screen behaviour directly on the Win32 API. A form registers itself
 * with the global Screen when constructed and leaves it when destroyed; in between, its window
 * messages pass through TCustomForm::WndProc, which tracks activation, hands on the focus and
 * routes dialog keys and menu commands. ShowModal runs a nested message loop that ends once
 * FModalResult is set and CloseModal lets it stand. Hints go from a mouse message through a show
 * timer to ActivateHint and then a hide timer, all on the application's window. Screen holds plain
 * pointers to forms and controls, so each must be withdrawn before it dies.
 */
#include "platform/vcl/FormsEx.h"

#include <algorithm>

#include "platform/vcl/Menus.h"

// Form constructors use this pointer unchecked, so no form may be built by a static initializer
// that could run earlier in another translation unit.
TScreen* Screen = new TScreen(nullptr);

namespace {

// Both timers are set on the application's window and told apart only by WParam in
// HintTimerMessage, so the two ids must differ.
constexpr UINT_PTR kHintShowTimer = 0xF0A1;
constexpr UINT_PTR kHintHideTimer = 0xF0A2;
// Only the address is used, as the key under which the hint hook is registered.
const int kHintKey = 0;

// The part of a hint before '|' (the short hint).
WideString ShortHint(const WideString& Hint) {
  // A hint without a bar comes back whole. "Save|Writes the file" gives "Save", and "|Writes the
  // file" gives an empty string.
  size_t bar = Hint.find(u'|');
  return bar == WideString::npos ? Hint : Hint.substr(0, bar);
}

}  // namespace

// ---- TCustomForm ------------------------------------------------------------------
TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A plain assignment, so it replaces the style set by the base constructor instead of adding to
  // it.
  FControlStyle = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  // Forms start hidden. ShowModal refuses a visible form, and SetVisible runs DoShow only on the
  // change from hidden to visible.
  FVisible = false;
  FParentColor = false;
  FColor = SysColor(COLOR_BTNFACE);
  FWidth = 320;
  FHeight = 240;
  FFormState |= fsCreating;
  Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
  // From here on the derived form is gone: focus moving while the handles go must not run
  // the handlers its controls hold.
  Destroying();
  // The handler runs while the form is still registered and its window may still exist. An
  // exception must not leave a destructor, so it goes to the application, or is dropped when there
  // is none.
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      if (Application) Application->HandleException(this);
    }
  }
  if (Application && Application->MainForm() == this) Application->SetMainForm(nullptr);
  Screen->RemoveForm(this);
  // DestroyHandle makes the window system send messages at once. The qualified call ties them to
  // this class's handler, whatever WindowProc held before.
  WindowProc = [this](TMessage& M) { TCustomForm::WndProc(M); };
  if (HandleAllocated()) DestroyHandle();
}

void TCustomForm::Loaded() {
  TWinControl::Loaded();
  // Cleared before DoCreate, so the OnCreate handler already sees a form that is no longer being
  // created.
  FFormState &= ~fsCreating;
  DoCreate();
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TCustomForm::SetBorderStyle(TBorderStyle Value) {
  // The border is turned into style bits only in CreateParams, so a change needs a new window. The
  // early return spares that cost when nothing changes.
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TCustomForm::SetBorderIcons(TBorderIcons Value) {
  if (FBorderIcons == Value) return;
  FBorderIcons = Value;
  RecreateWnd();
}

void TCustomForm::SetFormStyle(TFormStyle Value) {
  if (FFormStyle == Value) return;
  FFormStyle = Value;
  // Without a handle the stored value is enough: CreateParams adds WS_EX_TOPMOST from it later.
  if (HandleAllocated())
    SetWindowPos(FHandle, Value == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TWindowState TCustomForm::WindowState() const {
  // The live window is asked first, and the stored field answers only while there is no handle.
  if (FHandle) {
    if (IsIconic(FHandle)) return wsMinimized;
    if (IsZoomed(FHandle)) return wsMaximized;
    return wsNormal;
  }
  return FWindowState;
}

void TCustomForm::SetWindowState(TWindowState Value) {
  FWindowState = Value;
  // ShowWindow would reveal a hidden window, so for a hidden form the state is only stored, and
  // SetVisible applies it at the next show.
  if (FHandle && IsWindowVisible(FHandle))
    ShowWindow(FHandle, Value == wsMaximized ? SW_MAXIMIZE : Value == wsMinimized ? SW_MINIMIZE : SW_RESTORE);
}

void TCustomForm::SetPopupMode(TPopupMode Value) {
  if (FPopupMode == Value) return;
  FPopupMode = Value;
  // For a top-level window GWLP_HWNDPARENT sets the owner, not the parent, so a form placed in
  // another control is left out.
  if (FHandle && !FParent) SetWindowLongPtrW(FHandle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(OwnerWindowForPopup()));
}

void TCustomForm::SetPopupParent(TCustomForm* Value) {
  // The old parent's notification is withdrawn before the new one is requested. Notification
  // clears the pointer when the parent is removed.
  if (FPopupParent) FPopupParent->RemoveFreeNotification(this);
  FPopupParent = Value;
  if (Value) {
    Value->FreeNotification(this);
    // Giving a parent forces pmExplicit. Passing null leaves the mode alone, and with pmExplicit
    // and no parent OwnerWindowForPopup ends at the main form.
    FPopupMode = pmExplicit;
  }
  if (FHandle && !FParent) SetWindowLongPtrW(FHandle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(OwnerWindowForPopup()));
}

void TCustomForm::SetAlphaBlend(bool Value) {
  FAlphaBlend = Value;
  ApplyAlpha();
}

void TCustomForm::SetAlphaBlendValue(uint8_t Value) {
  FAlphaBlendValue = Value;
  ApplyAlpha();
}

void TCustomForm::ApplyAlpha() {
  // Setters may run before the window exists; CreateWnd calls this again once there is a handle.
  if (!FHandle || FParent) return;
  LONG_PTR ex = GetWindowLongPtrW(FHandle, GWL_EXSTYLE);
  if (FAlphaBlend) {
    // The layered style must be on before the alpha value is set, because
    // SetLayeredWindowAttributes fails on a window without it.
    if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(FHandle, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    SetLayeredWindowAttributes(FHandle, 0, FAlphaBlendValue, LWA_ALPHA);
  } else if (ex & WS_EX_LAYERED) {
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
  }
}

HWND TCustomForm::OwnerWindowForPopup() {
  // Gives null for no form, for this form itself and for a form without a handle, so a form never
  // owns itself and no window is created just to be an owner.
  auto usable = [this](TCustomForm* f) { return f && f != this && f->HandleAllocated() ? f->FHandle : nullptr; };
  TPopupMode mode = FPopupMode;
  // A modal form without a mode of its own follows the application's.
  if (mode == pmNone && Application && (FFormState & fsModal)) mode = Application->ModalPopupMode();
  // This result is final: if the explicit parent has no window yet the owner is null, with no
  // fallback to the main form.
  if (mode == pmExplicit && FPopupParent) return usable(FPopupParent);
  if (mode == pmAuto && Screen) {
    HWND w = usable(Screen->ActiveForm());
    // A minimized, hidden or disabled form cannot carry a pop-up.
    if (w && (IsIconic(w) || !IsWindowVisible(w) || !IsWindowEnabled(w))) w = nullptr;
    // Nor can a tool window: its first owner that is none.
    while (w && (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) w = GetWindow(w, GW_OWNER);
    // The walk up the owners can end at null or at this very form; both cases go on to the main
    // form below.
    if (w && w != FHandle) return w;
  }
  // The application window is message-only here, so unowned forms fall
  // back to the main form as their owner.
  return Application ? usable(Application->MainForm()) : nullptr;
}

void TCustomForm::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  // An embedded form keeps the child style the base class has just built.
  if (FParent || FParentWindow) return;  // a form placed inside another control
  // WS_CHILD cannot be combined with WS_POPUP, and WS_VISIBLE would show the window before
  // SetVisible has positioned it and run OnShow.
  Params.Style &= ~(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS);
  Params.Style |= WS_CLIPCHILDREN;
  Params.ExStyle &= ~WS_EX_CONTROLPARENT;
  switch (FBorderStyle) {
    case bsNone:
      Params.Style |= WS_POPUP;
      break;
    case bsSingle:
    case bsToolWindow:
      Params.Style |= WS_CAPTION;
      break;
    case bsSizeable:
    case bsSizeToolWin:
      Params.Style |= WS_CAPTION | WS_THICKFRAME;
      break;
    case bsDialog:
      Params.Style |= WS_POPUP | WS_CAPTION;
      Params.ExStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
  }
  if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) Params.ExStyle |= WS_EX_TOOLWINDOW;
  // Without the system menu there are no caption buttons at all. Minimize and maximize also need
  // bsSingle or bsSizeable, so a bsDialog form with biMinimize gets no minimize box. The help
  // button is kept to dialogs, since Windows does not combine it with those boxes.
  if (FBorderStyle != bsNone && (FBorderIcons & biSystemMenu)) {
    Params.Style |= WS_SYSMENU;
    if (FBorderStyle == bsSingle || FBorderStyle == bsSizeable) {
      if (FBorderIcons & biMinimize) Params.Style |= WS_MINIMIZEBOX;
      if (FBorderIcons & biMaximize) Params.Style |= WS_MAXIMIZEBOX;
    }
    if (FBorderStyle == bsDialog && (FBorderIcons & biHelp)) Params.ExStyle |= WS_EX_CONTEXTHELP;
  }
  if (FFormStyle == fsStayOnTop) Params.ExStyle |= WS_EX_TOPMOST;
  if (FAlphaBlend) Params.ExStyle |= WS_EX_LAYERED;
  // Windows picks the place for these two positions, and ApplyPosition returns without moving such
  // a form.
  if (FPosition == poDefault || FPosition == poDefaultPosOnly) Params.X = Params.Y = CW_USEDEFAULT;
  Params.WndParent = OwnerWindowForPopup();
  // Windows sends double-click messages only to window classes with this style.
  Params.WindowClass.style |= CS_DBLCLKS;
}

void TCustomForm::CreateWnd() {
  TWinControl::CreateWnd();
  // Alpha and menu belong to the window, not just to the form, so they are applied anew each time
  // a handle is created.
  ApplyAlpha();
  if (FMenu) FMenu->SetWindowHandle(FHandle);
}

void TCustomForm::ApplyPosition() {
  // Set first, so SetVisible positions the form only once and a later show keeps the place the
  // user moved it to.
  FPositioned = true;
  TRect area = Screen->WorkAreaRect();
  TRect over = area;
  switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
      break;
    case poMainFormCenter:
      if (Application && Application->MainForm() && Application->MainForm() != this)
        over = Application->MainForm()->BoundsRect();
      break;
    case poOwnerFormCenter: {
      auto* f = dynamic_cast<TCustomForm*>(Owner());
      // An owner that is not a form, or no owner, falls back to the main form. If that is missing
      // or is this form, the work area remains the reference.
      if (!f && Application) f = Application->MainForm();
      if (f && f != this) over = f->BoundsRect();
      break;
    }
    default:
      return;
  }
  // Centres the form in the chosen rectangle: with a work area of 1920 by 1040 and a form of 320
  // by 240, left is (1920 - 320) / 2 = 800 and top is (1040 - 240) / 2 = 400.
  int l = over.Left + (over.Width() - FWidth) / 2;
  int t = over.Top + (over.Height() - FHeight) / 2;
  if (FPosition == poMainFormCenter || FPosition == poOwnerFormCenter) {
    // Keeps the form inside the work area. A computed left of 1740 with width 320 and a right edge
    // of 1920 becomes 1600. The outer max wins when the form is larger than the area, so its top
    // left corner stays reachable.
    l = std::max(area.Left, std::min(l, area.Right - FWidth));
    t = std::max(area.Top, std::min(t, area.Bottom - FHeight));
  }
  SetBounds(l, t, FWidth, FHeight);
}

void TCustomForm::SetVisible(bool Value) {
  if (FParent || FParentWindow) {
    TWinControl::SetVisible(Value);
    return;
  }
  if (Value) {
    // Order matters: the handle exists and the position is settled before OnShow runs, and the
    // window appears only afterwards, so changes made by the handler do not flicker.
    HandleNeeded();
    if (!FPositioned) ApplyPosition();
    if (!FVisible) {
      // Set before DoShow, so a nested Show from the handler does not fire OnShow a second time.
      FVisible = true;
      DoShow();
    }
    int cmd = FWindowState == wsMaximized ? SW_SHOWMAXIMIZED : FWindowState == wsMinimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    // OnShow may already have shown the window; a second ShowWindow could undo a state it has set.
    if (!IsWindowVisible(FHandle)) ShowWindow(FHandle, cmd);
    if (FFormStyle == fsStayOnTop) SetWindowPos(FHandle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  } else {
    if (!FVisible) return;
    FVisible = false;
    DoHide();
    if (FHandle) ShowWindow(FHandle, SW_HIDE);
  }
  // Also sent when a visible form is shown again, since only the hiding branch returns early.
  Perform(CM_VISIBLECHANGED, Value, 0);
}

bool TCustomForm::Showing() {
  if (FParent) return TWinControl::Showing();
  // Asks the window, not FVisible, which is already true while OnShow runs and nothing is on the
  // screen yet.
  return FHandle && IsWindowVisible(FHandle);
}

void TCustomForm::BringToFront() {
  if (FParent) {
    TWinControl::BringToFront();
    return;
  }
  if (FHandle) SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool TCustomForm::IsShortCut(WORD Key, TShiftState Shift) {
  bool handled = false;
  // The form's handler comes first; setting handled keeps the key from the menu.
  if (OnShortCut) OnShortCut(Key, Shift, handled);
  if (handled) return true;
  return FMenu && FMenu->IsShortCut(ShortCut(Key, Shift));
}

void TCustomForm::SetMenu(TMainMenu* Value) {
  if (FMenu == Value) return;
  if (FMenu) {
    // The old menu lets go of the window before the new one takes it. Without a handle nothing is
    // attached here, and CreateWnd does it later.
    FMenu->SetWindowHandle(nullptr);
    FMenu->RemoveFreeNotification(this);
  }
  FMenu = Value;
  if (Value) Value->FreeNotification(this);
  if (FHandle) {
    if (Value) Value->SetWindowHandle(FHandle);
    else ::SetMenu(FHandle, nullptr);
  }
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  // Dropping the pointers here keeps CreateWnd, IsShortCut and OwnerWindowForPopup from using a
  // component that has been removed.
  if (Operation == opRemove) {
    if (AComponent == FMenu) FMenu = nullptr;
    if (AComponent == FPopupParent) FPopupParent = nullptr;
  }
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  if (FActiveControl == Control) return;
  // Null is allowed and just clears the active control; anything else must lie within this form
  // and be able to take the focus.
  if (Control && (!Control->IsChildOf(this) || !Control->CanFocus()))
    throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  FActiveControl = Control;
  // An inactive form only remembers the control, and WM_ACTIVATE focuses it later, so setting it
  // does not pull the focus from another window.
  if (Control && FActive && FHandle) ::SetFocus(Control->Handle());
}

void TCustomForm::FocusControl(TWinControl* Control) {
  if (!Control->CanFocus()) throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  // On a visible form the focus really moves. On a hidden one the control is stored for the next
  // activation.
  if (FHandle && IsWindowVisible(FHandle)) {
    ::SetFocus(Control->Handle());
  } else {
    FActiveControl = Control;
  }
}

void TCustomForm::SetFocusedControl(TWinControl* Control) {
  Screen->SetFocusedForm(this);
  if (FActiveControl != Control) {
    TWinControl* old = FActiveControl;
    // Changed before the exit handlers run, so they already see the new control as active.
    FActiveControl = Control;
    // While the form is being destroyed the CM_EXIT and CM_ENTER messages still go out, but DoExit
    // and DoEnter are skipped.
    bool quiet = HasState(csDestroying);
    if (old) {
      old->Perform(CM_EXIT, 0, 0);
      if (!quiet) old->DoExit();
    }
    // An exit handler may have moved the focus elsewhere; then the enter steps for this control no
    // longer apply.
    if (FActiveControl == Control && Control) {
      Control->Perform(CM_ENTER, 0, 0);
      if (!quiet) Control->DoEnter();
    }
  }
  Screen->SetActiveControl(Control);
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(Control));
}

void TCustomForm::ControlRemoved(TWinControl* Control) {
  // The active control may sit deep inside the removed one, hence the containment test instead of
  // a comparison.
  if (FActiveControl && Control->ContainsControl(FActiveControl)) FActiveControl = nullptr;
  if (Screen->ActiveControl() && Control->ContainsControl(Screen->ActiveControl())) Screen->SetActiveControl(nullptr);
}

bool TCustomForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

void TCustomForm::Close() {
  // A modal form only records the result here. ShowModal's loop then calls CloseModal, which asks
  // CloseQuery and OnClose.
  if (FFormState & fsModal) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  // For the main form every action except caNone ends the application, caMinimize included.
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    case caFree: Release(); break;
    default: break;
  }
}

void TCustomForm::CloseModal() {
  // Starts as caNone, so a refusal by CloseQuery has the same effect as an OnClose handler that
  // refuses.
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  // Resetting the result keeps ShowModal's loop running. Release only posts a message, so
  // ShowModal can still use the form after this call.
  if (action == caNone) FModalResult = mrNone;
  else if (action == caFree) Release();
}

// Posting delays the delete until WndProc receives CM_RELEASE, so handlers now running on this
// form can finish first.
void TCustomForm::Release() { PostMessageW(Handle(), CM_RELEASE, 0, 0); }

// Call this only after fsModal has been set or cleared, because OwnerWindowForPopup reads that
// flag.
void TCustomForm::SetModalOwner() {
  // The owner may change with the modal state (the application's mode).
  if (FHandle && !FParent)
    SetWindowLongPtrW(FHandle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(OwnerWindowForPopup()));
}

TModalResult TCustomForm::ShowModal() {
  CancelDrag();
  // These checks come before ModalStarted, so a refused call leaves the modal level and the form
  // state untouched.
  if (FVisible || !FEnabled || (FFormState & fsModal) || FFormStyle == fsMDIChild)
    throw EInvalidOperation(u"Cannot make a visible window modal");
  // A control that still holds the mouse capture would keep mouse input from the modal form.
  if (HWND cap = GetCapture()) {
    SendMessageW(cap, WM_CANCELMODE, 0, 0);
    ReleaseCapture();
  }
  if (Application) Application->ModalStarted();
  FFormState |= fsModal;
  HWND activeWindow = nullptr, focus = nullptr, owner = nullptr;
  // These flags record how far the setup got, so the clean-up undoes only what was really done if
  // an exception cuts in.
  bool pushed = false, disabled = false;
  TCursor saveCursor = crDefault;
  int saveCount = 0;
  // May run twice: clearing the flag makes the second call do nothing.
  auto enableOwner = [&] {
    if (disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    disabled = false;
  };
  auto finish = [&] {
    enableOwner();
    if (pushed) {
      // SetCursor counts each call, and ShowModal makes one itself. With a saved count of 5, a
      // count of 6 means nobody else changed the cursor and the old one returns; 7 means someone
      // did, and it goes to crDefault.
      if (Screen->CursorCount() == saveCount + 1) Screen->SetCursor(saveCursor);
      else Screen->SetCursor(crDefault);
      Screen->PopFocusedForm();
    }
    if (activeWindow && IsWindow(activeWindow)) SetActiveWindow(activeWindow);
    // The focus goes back only to a control inside the window just reactivated; otherwise this
    // would activate a different window.
    if (activeWindow && focus && IsWindow(focus) && GetAncestor(focus, GA_ROOT) == activeWindow) ::SetFocus(focus);
    FFormState &= ~fsModal;
    if (Application) Application->ModalFinished();
  };
  try {
    SetModalOwner();
    // Taken before Show, which moves both activation and focus to this form.
    activeWindow = GetActiveWindow();
    focus = GetFocus();
    Screen->PushFocusedForm(this);
    pushed = true;
    saveCursor = Screen->Cursor();
    saveCount = Screen->CursorCount();
    Screen->SetCursor(crDefault);
    // Clears the result left by an earlier run, which would end the loop after its first message.
    FModalResult = mrNone;
    Show();
    // Only the owner window is disabled; the other windows stay usable.
    owner = GetWindow(FHandle, GW_OWNER);
    // An owner that is already disabled, perhaps by an outer modal form, is not counted as ours,
    // so it stays disabled when this form closes.
    disabled = owner && (!Application || owner != Application->Handle()) && IsWindowEnabled(owner);
    if (disabled) EnableWindow(owner, FALSE);
    SendMessageW(FHandle, CM_ACTIVATE, 0, 0);
    do {
      Application->HandleMessage();
      // Termination sets mrCancel without going through CloseModal, so no handler can veto it.
      // Otherwise CloseModal may reset the result to mrNone, and the loop goes on.
      if (Application->Terminated()) FModalResult = mrCancel;
      else if (FModalResult != mrNone) CloseModal();
    } while (FModalResult == mrNone);
    if (FHandle) SendMessageW(FHandle, CM_DEACTIVATE, 0, 0);
    // If another window is active by now, clearing this stops the clean-up from pulling activation
    // and focus back.
    if (GetActiveWindow() != FHandle) activeWindow = nullptr;
    // The owner comes back before the form hides: the window system passes
    // activation to the owner only when it is enabled, to some other window
    // otherwise.
    enableOwner();
    Hide();
  } catch (...) {
    enableOwner();
    // An exception from Hide is dropped, so the one that broke the loop is the one rethrown below.
    try {
      Hide();
    } catch (...) {
    }
    finish();
    throw;
  }
  finish();
  return FModalResult;
}

void TCustomForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ACTIVATE:
      // Default handling runs first because it may set the focus itself; the choice of control
      // below must come last.
      DefaultHandler(Message);
      if (LOWORD(Message.WParam) != WA_INACTIVE) {
        FActive = true;
        FFormState |= fsActivated;
        // Done before Activate, so an OnActivate handler finds this form as the screen's active
        // form.
        Screen->SetActiveForm(this);
        Activate();
        if (FActiveControl && FActiveControl->CanFocus() && FHandle) ::SetFocus(FActiveControl->Handle());
        else if (!FActiveControl) SelectNext(nullptr, true, true);
      } else {
        FActive = false;
        Deactivate();
      }
      return;
    case WM_SETFOCUS:
      Screen->SetFocusedForm(this);
      DefaultHandler(Message);
      // The form's own window got the focus, so it is passed on to the remembered control.
      if (FActiveControl && FActiveControl != this && FActiveControl->CanFocus()) ::SetFocus(FActiveControl->Handle());
      return;
    case WM_CLOSE:
      Close();
      return;
    case WM_SIZE:
      // Follows changes made through the caption buttons, so a form that is hidden and shown again
      // returns in the same state. The base class still gets the message.
      if (Message.WParam == SIZE_MAXIMIZED) FWindowState = wsMaximized;
      else if (Message.WParam == SIZE_MINIMIZED) FWindowState = wsMinimized;
      else if (Message.WParam == SIZE_RESTORED) FWindowState = wsNormal;
      break;
    case CM_ACTIVATE:
    case CM_DEACTIVATE:
      return;
    case CM_RELEASE:
      // Nothing may touch the object after this, hence the immediate return.
      delete this;
      return;
    case CM_DIALOGKEY:
      switch (static_cast<int>(Message.WParam)) {
        case VK_TAB:
          // GetKeyState is negative while a key is down, so Ctrl+Tab is left alone and Shift
          // reverses the direction.
          if (GetKeyState(VK_CONTROL) >= 0) {
            SelectNext(FActiveControl, GetKeyState(VK_SHIFT) >= 0, true);
            Message.Result = 1;
            return;
          }
          break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
          // Arrow keys search from the control's own parent, whereas Tab searches from the whole
          // form.
          if (FActiveControl && FActiveControl->Parent()) {
            FActiveControl->Parent()->SelectNext(FActiveControl,
                                                 Message.WParam == VK_RIGHT || Message.WParam == VK_DOWN, false);
            Message.Result = 1;
            return;
          }
          break;
        default: {
          // Enter and Escape go to the default and cancel buttons.
          std::vector<TWinControl*> list;
          GetTabOrderList(list);
          // The first control that returns nonzero consumes the key. If none does, Result stays as
          // it came in.
          for (TWinControl* c : list)
            if (c->Perform(CM_DIALOGKEY, Message.WParam, Message.LParam)) {
              Message.Result = 1;
              return;
            }
          break;
        }
      }
      return;
    case CM_DIALOGCHAR: {
      std::vector<TWinControl*> list;
      GetTabOrderList(list);
      // The tab order list holds windowed controls only, so the form's direct children without a
      // window are asked separately, and first.
      for (TControl* c : FControls)
        if (!dynamic_cast<TWinControl*>(c) && c->Perform(CM_DIALOGCHAR, Message.WParam, Message.LParam)) {
          Message.Result = 1;
          return;
        }
      for (TWinControl* c : list)
        if (c->Perform(CM_DIALOGCHAR, Message.WParam, Message.LParam)) {
          Message.Result = 1;
          return;
        }
      return;
    }
    case WM_COMMAND:
      // A zero LParam with a zero high word marks a menu choice; control notifications carry a
      // window handle, and accelerators a high word of 1.
      if (Message.LParam == 0 && HIWORD(Message.WParam) == 0 && DispatchMenuCommand(LOWORD(Message.WParam))) return;
      break;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      if (MenuOwnerDrawMessage(Message)) return;
      break;
    case WM_INITMENUPOPUP:
      MenuPopupMessage(Message);
      break;
    default:
      break;
  }
  TWinControl::WndProc(Message);
}

// ---- TFrame and TDataModule ---------------------------------------------------------
TFrame::TFrame(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle |= csAcceptsControls | csParentBackground;
  FWidth = 320;
  FHeight = 240;
}

TDataModule::TDataModule(TComponent* AOwner) : TComponent(AOwner) {}

TDataModule::~TDataModule() {
  // Runs before the TComponent destructor, so the base part of the module is still intact for the
  // handler.
  if (OnDestroy) OnDestroy(this);
}

void TDataModule::Loaded() {
  TComponent::Loaded();
  if (OnCreate) OnCreate(this);
}

// ---- THintWindow -------------------------------------------------------------------
THintWindow::THintWindow(TComponent* AOwner) : TCustomControl(AOwner) {
  FVisible = false;
  FParentColor = false;
  FColor = Application ? Application->HintColor : SysColor(COLOR_INFOBK);
}

void THintWindow::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Assigned outright, which drops the child style from the base class: a hint is a top-level
  // pop-up that must not take activation.
  Params.Style = WS_POPUP | WS_BORDER;
  Params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  Params.WndParent = nullptr;
  Params.WindowClass.style |= CS_SAVEBITS | CS_DROPSHADOW;
}

// Measures with the screen's device context, so no window is needed yet. Font and wrapping flags
// must match those in Paint, or the text would not fit the computed rectangle.
TRect THintWindow::CalcHintRect(int MaxWidth, const WideString& AHint) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, MaxWidth, 0};
  DrawTextW(dc, AHint.c_str(), static_cast<int>(AHint.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // The extra space leaves room for the border and for the offset of 2 and 1 used in Paint: text
  // of 100 by 13 gives a window of 108 by 17.
  return TRect(0, 0, r.right + 8, r.bottom + 4);
}

void THintWindow::ActivateHint(const TRect& Rect, const WideString& AHint) {
  FText = AHint;
  HandleNeeded();
  SetWindowTextW(FHandle, AHint.c_str());
  FVisible = true;
  // SWP_NOACTIVATE leaves the focus where the user is typing. The repaint below is needed when a
  // new text replaces one in a window that is already visible.
  SetWindowPos(FHandle, HWND_TOPMOST, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), SWP_SHOWWINDOW | SWP_NOACTIVATE);
  ::InvalidateRect(FHandle, nullptr, TRUE);
}

// Only hides the window; the handle is kept and used again for the next hint.
void THintWindow::ReleaseHandle() {
  FVisible = false;
  if (FHandle) ShowWindow(FHandle, SW_HIDE);
}

void THintWindow::Paint() {
  HDC dc = FPaintDC;
  RECT r = ClientRect();
  r.left += 2;
  r.top += 1;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  WideString t = Text();
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  TCustomControl::Paint();
}

void THintWindow::WndProc(TMessage& Message) {
  // Lets the mouse reach the window beneath, so a hint under the pointer does not cut off the
  // mouse messages that control it.
  if (Message.Msg == WM_NCHITTEST) {
    Message.Result = HTTRANSPARENT;
    return;
  }
  if (Message.Msg == WM_MOUSEACTIVATE) {
    Message.Result = MA_NOACTIVATE;
    return;
  }
  TCustomControl::WndProc(Message);
}

// ---- TApplication: modal level and hints -------------------------------------------------
void TApplication::ShowMainFormForRun() {
  if (!FMainForm || !FShowMainForm) return;
  if (FMinimized) Minimize();
  else FMainForm->Show();
}

TIcon* TApplication::Icon() {
  // Created on first use and owned by the application, so callers must not delete the returned
  // pointer.
  if (!FIcon) FIcon = std::make_unique<TIcon>();
  return FIcon.get();
}

void TApplication::SetIcon(TIcon* Value) { Icon()->Assign(Value); }

void TApplication::Minimize() {
  if (FMainForm && FMainForm->HandleAllocated() && FMainForm->Visible())
    ShowWindow(FMainForm->Handle(), SW_MINIMIZE);
  // The window is minimized on each call, but the flag makes OnMinimize fire only once until
  // Restore clears it.
  if (FMinimized) return;
  FMinimized = true;
  if (OnMinimize) OnMinimize(this);
}

void TApplication::Restore() {
  if (FMainForm && FMainForm->HandleAllocated() && IsIconic(FMainForm->Handle()))
    ShowWindow(FMainForm->Handle(), SW_RESTORE);
  if (!FMinimized) return;
  FMinimized = false;
  if (OnRestore) OnRestore(this);
}

void TApplication::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (!FMainForm || !FMainForm->HandleAllocated()) return;
  if (Value) fotwin::TaskbarAddTab(FMainForm->Handle());
  else fotwin::TaskbarDeleteTab(FMainForm->Handle());
}

void TApplication::ModalStarted() {
  // Only the outermost modal form fires the events: with two nested forms the level goes 1, 2, 1,
  // 0, with OnModalBegin at the first 1 and OnModalEnd at 0.
  if (++FModalLevel == 1 && OnModalBegin) OnModalBegin(this);
}

void TApplication::ModalFinished() {
  if (--FModalLevel == 0 && OnModalEnd) OnModalEnd(this);
}

void TApplication::SetShowHint(bool Value) {
  FShowHint = Value;
  if (!Value) CancelHint();
}

void TApplication::SetHint(const WideString& Value) {
  if (FHint == Value) return;
  FHint = Value;
  if (OnHint) OnHint(this);
}

bool TApplication::HintTimerMessage(TMessage& Message) {
  if (Message.Msg != WM_TIMER || (Message.WParam != kHintShowTimer && Message.WParam != kHintHideTimer)) return false;
  // Windows timers repeat until killed, so this makes each of them fire once.
  KillTimer(FHandle, Message.WParam);
  if (Message.WParam == kHintShowTimer) {
    POINT p;
    GetCursorPos(&p);
    ActivateHint(p);
  } else {
    HideHint();
  }
  return true;
}

void TApplication::HintMouseMessage(TControl* Control, TMessage&) {
  // The hook goes in with the first mouse message and only once; without it the timer messages
  // would never reach HintTimerMessage.
  if (!FHintHooked) {
    FHintHooked = true;
    HookMainWindow(&kHintKey, [this](TMessage& M) { return HintTimerMessage(M); });
  }
  // Sets the full text, including the part after the bar, even when pop-up hints are switched off.
  if (Control) SetHint(Control->Hint());
  if (!FShowHint) return;
  if (Control == FHintControl) {
    // No rectangle yet means the show timer may still be running, and it is not restarted by each
    // small mouse move.
    if (!Control || !FHintRectSet) return;
    POINT p;
    GetCursorPos(&p);
    const TPoint c = Control->ScreenToClient(TPoint(p));
    const RECT& r = FHintCursorRect;
    // Still inside the area the hint applies to, right and bottom edges excluded. Leaving it on
    // the same control falls through and starts a new hint, which lets one control give different
    // hints for its parts.
    if (c.X >= r.left && c.X < r.right && c.Y >= r.top && c.Y < r.bottom) return;
  }
  // Must be read before HideHint clears it. Moving on from a visible hint uses HintShortPause
  // instead of HintPause.
  bool wasShowing = FHintActive;
  HideHint();
  FHintControl = Control;
  FHintRectSet = false;
  KillTimer(FHandle, kHintShowTimer);
  // The text may come from CM_HINTSHOW alone, so an empty hint starts the
  // timer too; ActivateHint shows nothing when no text comes.
  if (Control && Control->ShowHint())
    SetTimer(FHandle, kHintShowTimer, static_cast<UINT>(wasShowing ? HintShortPause : HintPause), nullptr);
}

void TApplication::ActivateHint(const POINT& CursorPos) {
  TControl* c = FHintControl;
  if (!c || !FShowHint) return;
  THintInfo info;
  info.HintControl = c;
  info.CursorPos = c->ScreenToClient(TPoint(CursorPos));
  info.CursorRect = c->ClientRect();
  info.HintMaxWidth = Screen->Width();
  info.HintColor = HintColor;
  info.HintStr = ShortHint(c->Hint());
  info.HideTimeout = HintHidePause;
  // A zero result allows the hint. The control may change the fields first, then OnShowHint has
  // the last word on text and permission.
  bool canShow = c->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) == 0;
  if (OnShowHint) OnShowHint(info.HintStr, canShow, info);
  // Stored even if nothing gets shown, so HintMouseMessage does not keep restarting the timer
  // inside the same area.
  FHintCursorRect = RECT{info.CursorRect.Left, info.CursorRect.Top, info.CursorRect.Right, info.CursorRect.Bottom};
  FHintRectSet = true;
  if (!canShow || info.HintStr.empty()) return;
  if (!FHintWindow) {
    // Created once and reused, so a later change of HintWindowClass takes effect only after the
    // present window has been destroyed.
    FHintWindow = HintWindowClass ? HintWindowClass(this) : new THintWindow(this);
  }
  FHintWindow->SetColor(info.HintColor);
  TRect r = FHintWindow->CalcHintRect(info.HintMaxWidth, info.HintStr);
  int x = CursorPos.x, y = CursorPos.y + 20;
  TRect area = Screen->WorkAreaRect();
  if (x + r.Width() > area.Right) x = area.Right - r.Width();
  // Flips the hint above the pointer when it would pass the bottom: with the pointer at 1030,
  // height 17 and a limit of 1040, 1050 + 17 is too far, so y becomes 1030 - 17 - 4 = 1009.
  if (y + r.Height() > area.Bottom) y = CursorPos.y - r.Height() - 4;
  FHintWindow->ActivateHint(Bounds(x, y, r.Width(), r.Height()), info.HintStr);
  FHintActive = true;
  // A timeout of zero or less sets no timer, and the hint stays until the mouse or a cancel
  // removes it.
  if (info.HideTimeout > 0) SetTimer(FHandle, kHintHideTimer, static_cast<UINT>(info.HideTimeout), nullptr);
}

// Keeps FHintControl, so a hint that timed out does not return while the pointer rests in the same
// area. CancelHint forgets the control as well.
void TApplication::HideHint() {
  KillTimer(FHandle, kHintHideTimer);
  if (FHintWindow) FHintWindow->ReleaseHandle();
  FHintActive = false;
}

void TApplication::CancelHint() {
  KillTimer(FHandle, kHintShowTimer);
  HideHint();
  FHintControl = nullptr;
  FHintRectSet = false;
}

void TApplication::ControlDestroyed(TControl* Control) {
  // The show timer could otherwise fire later and use the dead control. The hint window can itself
  // be the one destroyed, hence the second test.
  if (FHintControl == Control) CancelHint();
  if (FHintWindow == Control) FHintWindow = nullptr;
}

// ---- TScreen ---------------------------------------------------------------------
TRect TMonitor::BoundsRect() const {
  MONITORINFO mi;
  GetMonitorInfoW(Handle, &mi);
  return TRect(mi.rcMonitor);
}

TRect TMonitor::WorkareaRect() const {
  MONITORINFO mi;
  GetMonitorInfoW(Handle, &mi);
  return TRect(mi.rcWork);
}

bool TMonitor::Primary() const {
  MONITORINFO mi;
  GetMonitorInfoW(Handle, &mi);
  return (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
}

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

TScreen::~TScreen() = default;

void TScreen::AddForm(TCustomForm* Form) { FForms.push_back(Form); }

void TScreen::RemoveForm(TCustomForm* Form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), Form), FForms.end());
  // A form destroyed during a modal loop must not come back through PopFocusedForm.
  FSaveFocusedList.erase(std::remove(FSaveFocusedList.begin(), FSaveFocusedList.end(), Form), FSaveFocusedList.end());
  // The form has already left the list when OnActiveFormChange fires from here.
  if (FActiveForm == Form) SetActiveForm(nullptr);
  if (FFocusedForm == Form) FFocusedForm = nullptr;
  if (FActiveControl && Form->ContainsControl(FActiveControl)) SetActiveControl(nullptr);
}

void TScreen::PushFocusedForm(TCustomForm* NewForm) {
  // The saved entry may be null when no form had the focus; PopFocusedForm then restores null.
  FSaveFocusedList.push_back(FFocusedForm);
  FFocusedForm = NewForm;
}

void TScreen::PopFocusedForm() {
  if (FSaveFocusedList.empty()) return;
  FFocusedForm = FSaveFocusedList.back();
  FSaveFocusedList.pop_back();
}

void TScreen::SetActiveForm(TCustomForm* Form) {
  if (FActiveForm == Form) return;
  FActiveForm = Form;
  // The active form comes first in the list.
  if (Form) {
    auto it = std::find(FForms.begin(), FForms.end(), Form);
    // Moves the form to the front and keeps the order of the rest: activating C in A, B, C gives
    // C, A, B.
    if (it != FForms.end()) std::rotate(FForms.begin(), it, it + 1);
  }
  if (OnActiveFormChange) OnActiveFormChange(this);
}

void TScreen::SetActiveControl(TWinControl* Control) {
  if (FActiveControl == Control) return;
  FActiveControl = Control;
  if (OnActiveControlChange) OnActiveControlChange(this);
}

HCURSOR TScreen::Cursors(TCursor Index) {
  // Registered cursors take precedence, even over the built-in indexes. Unknown indexes end up as
  // the arrow, and crNone gives null, which hides the pointer.
  auto it = FCursors.find(Index);
  if (it != FCursors.end()) return it->second;
  uintptr_t id = IDC_ARROW;
  switch (Index) {
    case crCross: id = IDC_CROSS; break;
    case crIBeam: id = IDC_IBEAM; break;
    case crSizeNESW: id = IDC_SIZENESW; break;
    case crSizeNS: case crVSplit: id = IDC_SIZENS; break;
    case crSizeNWSE: id = IDC_SIZENWSE; break;
    case crSizeWE: case crHSplit: id = IDC_SIZEWE; break;
    case crUpArrow: id = IDC_UPARROW; break;
    case crHourGlass: id = IDC_WAIT; break;
    case crNoDrop: case crNo: id = IDC_NO; break;
    case crAppStart: id = IDC_APPSTARTING; break;
    case crHandPoint: id = IDC_HAND; break;
    case crSizeAll: id = IDC_SIZEALL; break;
    case crNone: return nullptr;
    default: break;
  }
  return LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
}

void TScreen::SetCursors(TCursor Index, HCURSOR Handle) {
  // A null handle removes the entry, so Cursors falls back to the system shape. The replaced
  // handle is not destroyed here.
  if (Handle) FCursors[Index] = Handle;
  else FCursors.erase(Index);
}

void TScreen::SetCursor(TCursor Value) {
  // Counts every call, even with an unchanged value; ShowModal relies on this to notice changes
  // made by others.
  ++FCursorCount;
  FCursor = Value;
  ::SetCursor(Cursors(Value == crDefault ? crArrow : Value));
}

int TScreen::PixelsPerInch() const {
  HDC dc = GetDC(nullptr);
  int v = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return v;
}

int TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

// Windows reports the primary monitor's area here, without the taskbar.
TRect TScreen::WorkAreaRect() const {
  RECT r;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return TRect(r);
}

std::vector<TMonitor*> TScreen::MonitorList() {
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  bool known = false;
  // The list is rebuilt only when the primary monitor's handle changes, so TMonitor pointers
  // already handed out stay valid until then.
  for (auto& m : FMonitors) known = known || m->Handle == primary;
  if (!known) {
    FMonitors.clear();
    auto m = std::make_unique<TMonitor>();
    m->Handle = primary;
    FMonitors.push_back(std::move(m));
  }
  std::vector<TMonitor*> out;
  for (auto& m : FMonitors) out.push_back(m.get());
  return out;
}

int TScreen::MonitorCount() { return static_cast<int>(MonitorList().size()); }

TMonitor* TScreen::Monitors(int Index) {
  auto l = MonitorList();
  return Index >= 0 && Index < static_cast<int>(l.size()) ? l[static_cast<size_t>(Index)] : nullptr;
}

TMonitor* TScreen::MonitorFromWindow(HWND Wnd) {
  HMONITOR h = ::MonitorFromWindow(Wnd, MONITOR_DEFAULTTONEAREST);
  for (TMonitor* m : MonitorList())
    if (m->Handle == h) return m;
  // The list holds just the primary monitor, so a window on another one also gets that entry.
  return Monitors(0);
}

TMonitor* TScreen::MonitorFromPoint(const TPoint& P) {
  HMONITOR h = ::MonitorFromPoint(P, MONITOR_DEFAULTTONEAREST);
  for (TMonitor* m : MonitorList())
    if (m->Handle == h) return m;
  return Monitors(0);
}
