/*
 * Turns window messages into control behaviour: layout, painting, mouse, keyboard, focus and drag
 * and drop. A TWinControl has a window whose procedure leads through MainWndProc and WindowProc to
 * the virtual WndProc, and from there to DefaultHandler and the procedure of the underlying window
 * class. A graphic control has no window, so its parent forwards mouse messages and paints it with
 * a shifted DC. Changes of colour, font and hints run down the parent tree as CM_ messages sent
 * with Perform. Mouse capture, the control under the pointer and the drag in progress are shared
 * by all controls in file-level variables, which destructors clear. Windows are created late,
 * parents before children, and fields such as FText and the bounds stand in for a window until it
 * exists.
 */
#include "platform/vcl/Controls.h"

#include "platform/vcl/ActnList.h"

#include <algorithm>
#include <cstdlib>

#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Themes.h"

namespace {

// Name of the window property that holds the TWinControl pointer. AttachWindow sets it,
// FindControl reads it and WM_NCDESTROY removes it.
const WideChar kControlProp[] = u"FotControl";
// Hands the control from CreateWindowHandle to InitWndProc, because the first messages arrive
// while CreateWindowExW is still running and no handle has been returned yet. It is kept per
// thread, as a window's messages run on the thread that creates it.
thread_local TWinControl* gCreationControl = nullptr;

// The control that gets the mouse even when the pointer is elsewhere. It can be a graphic control,
// in which case its parent's window holds the real capture and ControlMouseMessage passes the
// messages on.
TControl* gCaptureControl = nullptr;
// The control that was last told CM_MOUSEENTER and is still owed a CM_MOUSELEAVE.
TControl* gMouseControl = nullptr;

// The drag in progress.
struct TDragState_ {
  // Set from BeginDrag on, also while the pointer has not yet passed the threshold; Active tells
  // the two phases apart.
  TControl* Control = nullptr;
  TObject* Source = nullptr;
  TControl* Target = nullptr;
  TPoint Start;
  TPoint Pos;
  int Threshold = 0;
  bool Active = false;
  // The answer of the target to its latest enter or move message; it picks the cursor and decides
  // whether a release counts as a drop.
  bool Accepted = false;
  // The window that captured the mouse for the drag. TWinControl::WndProc handles drag messages
  // just for this window.
  HWND CaptureWnd = nullptr;
  HCURSOR SavedCursor = nullptr;
  TDragImageList* Images = nullptr;  // the source's picture under the pointer
} gDrag;

LRESULT InitWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWinControl* c = gCreationControl;
  if (!c) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  // Cleared before the message goes on, so that a window created while this one handles its first
  // messages is not attached to the same control.
  gCreationControl = nullptr;
  return c->AttachWindow(Wnd, Msg, WParam, LParam);
}

// The macros keep the sign of each half, which matters for points left of or above the origin, as
// on a second monitor or during capture.
TPoint PointOf(LPARAM L) { return TPoint(GET_X_LPARAM(L), GET_Y_LPARAM(L)); }


}  // namespace

// Looks for the first single ampersand and compares the character after it without regard to case.
// A doubled one stands for a literal ampersand and is skipped: in "A && &Bc" the pair is passed
// over and B is the accelerator. An ampersand at the very end has no letter and is ignored.
bool IsAccel(WideChar Ch, const WideString& Str) {
  for (size_t i = 0; i + 1 < Str.size(); ++i) {
    if (Str[i] != u'&') continue;
    if (Str[i + 1] == u'&') {
      ++i;
      continue;
    }
    return WideUpperCase(WideString(1, Str[i + 1])) == WideUpperCase(WideString(1, Ch));
  }
  return false;
}

TShiftState KeysToShiftState(WPARAM Keys) {
  TShiftState s = 0;
  if (Keys & MK_SHIFT) s |= ssShift;
  if (Keys & MK_CONTROL) s |= ssCtrl;
  if (Keys & MK_LBUTTON) s |= ssLeft;
  if (Keys & MK_RBUTTON) s |= ssRight;
  if (Keys & MK_MBUTTON) s |= ssMiddle;
  // The mouse message's key flags have no bit for Alt, so it is read from the keyboard state; a
  // negative value means the key is down.
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

TShiftState KeyboardStateToShiftState() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

TControl* CaptureControl() { return gCaptureControl; }

// Records the control, then captures the mouse with its own window or, for a graphic control, with
// its parent's. No window is created for this: without one just the record changes. Null releases
// the capture.
void SetCaptureControl(TControl* Control) {
  gCaptureControl = Control;
  if (!Control) {
    ReleaseCapture();
    return;
  }
  auto* w = dynamic_cast<TWinControl*>(Control);
  if (!w) w = Control->Parent();
  if (w && w->HandleAllocated()) SetCapture(w->Handle());
}

// ---- TControl -------------------------------------------------------------------
TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FColor(clBtnFace), FFont(std::make_unique<TFont>()) {
  // Messages enter through this replaceable function and not through WndProc directly, so code
  // outside can put its own handler in front.
  WindowProc = [this](TMessage& M) { WndProc(M); };
  FFont->OnChange = [this](TObject*) {
    // A change of font made directly on the control ends its link to the parent's font.
    // FFontFromParent is set while the parent's font is being copied, so that copy leaves the link
    // in place.
    if (!FFontFromParent) FParentFont = false;
    Perform(CM_FONTCHANGED, 0, 0);
  };
}

TControl::~TControl() {
  if (Application) Application->ControlDestroyed(this);
  // The file-level pointers do not own the controls they name, so each must be dropped here or the
  // next mouse message would use a deleted object.
  if (gCaptureControl == this) gCaptureControl = nullptr;
  if (gMouseControl == this) gMouseControl = nullptr;
  if (gDrag.Control == this || gDrag.Target == this) CancelDrag();
  if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AParent) {
  if (FParent == AParent) return;
  if (AParent == this) throw EInvalidOperation(u"A control cannot have itself as its parent");
  // RemoveControl clears FParent and InsertControl sets it again, so the control is never in two
  // child lists.
  if (FParent) FParent->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

void TControl::SetPopupMenu(TPopupMenu* Value) {
  if (FPopupMenu == Value) return;
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = Value;
  // Asking for notification lets Notification clear FPopupMenu when the menu is deleted first.
  if (Value) Value->FreeNotification(this);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  // The action is going (a link whose action went already is dropped too).
  if (Operation == opRemove && FActionLink && (AComponent == FActionLink->Action() || !FActionLink->Action()))
    FActionLink.reset();
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// A limit of zero or less means no limit. The maximum is applied after the minimum and so wins if
// they conflict: with minimum 100 and maximum 50, a width of 80 becomes 100 and then 50.
void TControl::ConstrainedResize(int& W, int& H) {
  if (FConstraints.MinWidth > 0 && W < FConstraints.MinWidth) W = FConstraints.MinWidth;
  if (FConstraints.MaxWidth > 0 && W > FConstraints.MaxWidth) W = FConstraints.MaxWidth;
  if (FConstraints.MinHeight > 0 && H < FConstraints.MinHeight) H = FConstraints.MinHeight;
  if (FConstraints.MaxHeight > 0 && H > FConstraints.MaxHeight) H = FConstraints.MaxHeight;
}

// The handler may change the proposed size through the references or refuse it. After a refusal
// SetBounds keeps the old size but still applies the new position.
bool TControl::CanResize(int& NewWidth, int& NewHeight) {
  bool ok = true;
  if (OnCanResize) OnCanResize(this, NewWidth, NewHeight, ok);
  return ok;
}

bool TControl::CanAutoSize(int&, int&) { return true; }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (!CanResize(AWidth, AHeight)) {
    AWidth = FWidth;
    AHeight = FHeight;
  }
  ConstrainedResize(AWidth, AHeight);
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  // Stopping when nothing changes also ends the chain in which a layout sets bounds and bounds ask
  // for a layout.
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  bool sized = AWidth != FWidth || AHeight != FHeight;
  // Invalidated once with the old bounds and once with the new, so the parent repaints both the
  // place left and the place taken.
  Invalidate();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Invalidate();
  // The anchor distances are recorded before the alignment is requested, because a layout of the
  // parent places the control by them.
  UpdateAnchorRules();
  RequestAlign();
  if (sized) Resize();
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

TRect TControl::ClientRect() { return TRect(0, 0, FWidth, FHeight); }

void TControl::SetClientSize(int W, int H) {
  TRect c = ClientRect();
  // Keeps the difference between outer and client size. With a width of 200, a client width of 184
  // and 300 wanted, the new width is 200 - 184 + 300 = 316.
  SetBounds(FLeft, FTop, FWidth - c.Width() + W, FHeight - c.Height() + H);
}

// A control with a window asks the system for its origin. Others add their position to the
// parent's origin, step by step, until a control with a window or the top of the tree is reached.
TPoint TControl::ClientOrigin() {
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->FHandle) {
    POINT p{0, 0};
    ::ClientToScreen(w->FHandle, &p);
    return TPoint(p);
  }
  if (!FParent) return TPoint(FLeft, FTop);
  TPoint p = FParent->ClientOrigin();
  return TPoint(p.X + FLeft, p.Y + FTop);
}

TPoint TControl::ClientToScreen(const TPoint& P) {
  TPoint o = ClientOrigin();
  return TPoint(P.X + o.X, P.Y + o.Y);
}

TPoint TControl::ScreenToClient(const TPoint& P) {
  TPoint o = ClientOrigin();
  return TPoint(P.X - o.X, P.Y - o.Y);
}

void TControl::SetAlign(TAlign Value) {
  if (FAlign == Value) return;
  TAlign old = FAlign;
  FAlign = Value;
  if (old != alNone || Value != alNone) {
    // The parent lays out again even when the new value is alNone, because the siblings may take
    // over the space this control gives up.
    if (FParent) FParent->Realign();
  }
}

void TControl::SetAnchors(TAnchors Value) {
  FAnchors = Value;
  UpdateAnchorRules();
}

// Records how far the right and bottom edges lie from the parent's. In a client width of 300, a
// control at 200 that is 80 wide gets FAnchorRight 20. During the parent's own alignment nothing
// is recorded, since the children are then being moved by these very distances.
void TControl::UpdateAnchorRules() {
  if (!FParent || (FParent->FControlState & csAligning)) return;
  TRect r = FParent->ClientRect();
  FAnchorRight = r.Width() - (FLeft + FWidth);
  FAnchorBottom = r.Height() - (FTop + FHeight);
}

void TControl::SetConstraints(const TSizeConstraints& C) {
  FConstraints = C;
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAutoSize(bool Value) {
  if (FAutoSize == Value) return;
  FAutoSize = Value;
  if (Value) AdjustSize();
}

// Does nothing while loading, when children may still be absent; CanAutoSize may replace both
// sizes or refuse.
void TControl::AdjustSize() {
  if (!FAutoSize || HasState(csLoading)) return;
  int w = FWidth, h = FHeight;
  if (CanAutoSize(w, h)) SetBounds(FLeft, FTop, w, h);
}

void TControl::RequestAlign() {
  // The parent needs a new layout if this control is docked to a side, if the parent sizes itself
  // to its children, or if it says that it depends on their bounds.
  if (FParent && (FAlign != alNone || FParent->FAutoSize || FParent->AlignsOnChildBounds())) FParent->Realign();
}

void TControl::Loaded() {
  TComponent::Loaded();
  UpdateAnchorRules();
}

// Being visible is not enough: the parents must show too, up to a windowed one, which asks the
// system. Without a parent the answer is false.
bool TControl::Showing() {
  if (!FVisible) return false;
  return FParent ? FParent->Showing() : false;
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  VisibleChanging();
  FVisible = Value;
  Perform(CM_VISIBLECHANGED, Value, 0);
  if (FParent) {
    // The parent is invalidated directly because Invalidate ignores a control that is not visible,
    // and a control just hidden must still be painted over.
    FParent->InvalidateRect(BoundsRect(), true);
    FParent->Realign();
  }
}

void TControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

// Once a window exists it holds the current text, which the user may have edited; FText serves
// before that and after the window is destroyed.
WideString TControl::Text() {
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated()) return GetWindowText(w->FHandle);
  return FText;
}

void TControl::SetText(const WideString& Value) {
  if (Text() == Value) return;
  FText = Value;
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated()) SetWindowTextW(w->FHandle, Value.c_str());
  Perform(CM_TEXTCHANGED, 0, 0);
}

TColor TControl::EffectiveColor() const { return FColor; }

void TControl::SetColor(TColor Value) {
  // Setting the colour it already has still goes on when the colour came from the parent, so that
  // the link to the parent is cut.
  if (FColor == Value && !FParentColor) return;
  FColor = Value;
  FParentColor = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool Value) {
  if (FParentColor == Value) return;
  FParentColor = Value;
  if (Value && FParent) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::SetParentFont(bool Value) {
  if (FParentFont == Value) return;
  FParentFont = Value;
  if (Value && FParent) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::SetParentShowHint(bool Value) {
  FParentShowHint = Value;
  // The field is set directly because SetShowHint would switch FParentShowHint off again.
  if (Value && FParent) FShowHint = FParent->FShowHint;
}

void TControl::SetShowHint(bool Value) {
  FShowHint = Value;
  FParentShowHint = false;
  Perform(CM_SHOWHINTCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor Value) {
  if (FCursor == Value) return;
  FCursor = Value;
  Perform(CM_CURSORCHANGED, 0, 0);
}

// Calls the control's message function at once, without the system's queue, which also makes it
// work for controls that have no window.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m;
  m.Msg = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  WindowProc(m);
  return m.Result;
}

// Answers the text messages from FText for controls without a window, so callers need not tell the
// two kinds apart.
void TControl::DefaultHandler(TMessage& Message) {
  switch (Message.Msg) {
    case WM_GETTEXTLENGTH:
      Message.Result = static_cast<LRESULT>(FText.size());
      break;
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<WideChar*>(Message.LParam);
      // WParam is the buffer size with the terminator included. For a text of 10 characters and a
      // size of 5, 4 characters and a zero are written and 4 is returned; a size of 0 writes
      // nothing.
      size_t n = std::min(FText.size(), Message.WParam ? static_cast<size_t>(Message.WParam) - 1 : 0);
      if (buf && Message.WParam) {
        std::copy_n(FText.data(), n, buf);
        buf[n] = 0;
      }
      Message.Result = static_cast<LRESULT>(n);
      break;
    }
    case WM_SETTEXT:
      FText = Message.LParam ? WideString(reinterpret_cast<const WideChar*>(Message.LParam)) : WideString();
      Message.Result = 1;
      break;
    default:
      break;
  }
}

// A handler of the control's own takes the place of the action; the link runs just when OnClick is
// empty.
void TControl::Click() {
  if (OnClick) OnClick(this);
  else if (FActionLink) FActionLink->Execute(this);
}

TBasicAction* TControl::Action() const { return FActionLink ? FActionLink->Action() : nullptr; }

void TControl::SetAction(TBasicAction* Value) {
  // Null is let through while a link exists, because a link whose action has already gone also
  // reports null and still has to be dropped.
  if (Action() == Value && (Value || !FActionLink)) return;
  if (TBasicAction* old = Action()) old->RemoveFreeNotification(this);
  if (!Value) {
    FActionLink.reset();
    return;
  }
  if (!FActionLink) FActionLink = CreateActionLink();
  FActionLink->OnChange = [this](TObject* Sender) {
    // A change reported by something other than the current action is ignored.
    if (Sender && Sender == Action()) ActionChange(Sender, false);
  };
  FActionLink->SetAction(Value);
  // While the action is still loading, CheckDefaults is true and values already set on the control
  // are kept.
  ActionChange(Value, Value->HasState(csLoading));
  Value->FreeNotification(this);
}

std::unique_ptr<TControlActionLink> TControl::CreateActionLink() { return std::make_unique<TControlActionLink>(this); }

// Copies the action's properties to the control. With CheckDefaults a property is copied only
// where the control still looks untouched: a caption that is empty or equal to the name, an empty
// hint, or Enabled and Visible still true. A caption "Button1" on a control named Button1 is
// replaced, while "Save" stays.
void TControl::ActionChange(TObject* Sender, bool CheckDefaults) {
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  if (!a) return;
  if (!CheckDefaults || Caption().empty() || Caption() == Name()) SetCaption(a->Caption());
  if (!CheckDefaults || FEnabled) SetEnabled(a->Enabled());
  if (!CheckDefaults || FHint.empty()) SetHint(a->Hint());
  if (!CheckDefaults || FVisible) SetVisible(a->Visible());
}

void TControl::InitiateAction() {
  if (FActionLink) FActionLink->Update();
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::Invalidate() {
  // A graphic control has no surface of its own, so the matching part of the parent is
  // invalidated. The background is erased first unless the control covers its whole area.
  if (FParent && FVisible) FParent->InvalidateRect(BoundsRect(), !IsOpaque());
}

void TControl::Update() {
  if (FParent) FParent->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// The order of FControls is the stacking order: painting goes from front to back of the list, so
// the last control lies on top, and ControlAtPos searches from the end.
void TControl::BringToFront() {
  if (!FParent) return;
  auto& v = FParent->FControls;
  v.erase(std::find(v.begin(), v.end(), this));
  v.push_back(this);
  Invalidate();
}

void TControl::SendToBack() {
  if (!FParent) return;
  auto& v = FParent->FControls;
  v.erase(std::find(v.begin(), v.end(), this));
  v.insert(v.begin(), this);
  Invalidate();
}

// Climbs to the topmost control and returns it if it is a form. A control that is not yet placed
// on a form gets null, which callers have to expect.
TCustomForm* TControl::ParentForm() {
  TControl* c = this;
  while (c->FParent) c = c->FParent;
  return dynamic_cast<TCustomForm*>(c);
}

void TControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE:
      // The window's own class sees the mouse first (a system control acts
      // on it), then the component's events run.
      if (dynamic_cast<TWinControl*>(this)) DefaultHandler(Message);
      break;
    default:
      break;
  }
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      TMouseButton b = Message.Msg == WM_RBUTTONDOWN || Message.Msg == WM_RBUTTONDBLCLK   ? mbRight
                       : Message.Msg == WM_MBUTTONDOWN || Message.Msg == WM_MBUTTONDBLCLK ? mbMiddle
                                                                                            : mbLeft;
      bool dbl = Message.Msg == WM_LBUTTONDBLCLK || Message.Msg == WM_RBUTTONDBLCLK || Message.Msg == WM_MBUTTONDBLCLK;
      TPoint p = PointOf(Message.LParam);
      TShiftState s = KeysToShiftState(Message.WParam);
      if (b == mbLeft) {
        if (dbl && (FControlStyle & csDoubleClicks)) DblClick();
        if (FControlStyle & csCaptureMouse) {
          FControlState |= csLButtonDown;
          // A windowed control gets its capture in TWinControl::WndProc; a graphic one has to
          // borrow its parent's here, or a release outside its bounds would not reach it.
          if (!dynamic_cast<TWinControl*>(this)) SetCaptureControl(this);
        }
        if (FControlStyle & csClickEvents) FControlState |= csClicked;
        // Starts without Immediate, so the drag waits for the pointer to pass the threshold and a
        // plain click still works.
        if (FDragMode == dmAutomatic && !dbl) BeginDrag(false);
      }
      MouseDown(b, s | (dbl ? ssDouble : 0u), p.X, p.Y);
      break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      TMouseButton b = Message.Msg == WM_RBUTTONUP ? mbRight : Message.Msg == WM_MBUTTONUP ? mbMiddle : mbLeft;
      TPoint p = PointOf(Message.LParam);
      if (b == mbLeft) {
        bool clicked = (FControlState & csClicked) != 0;
        // The flags are read and cleared and the capture is released before Click, because its
        // handler can run for long or start another mouse action.
        FControlState &= ~(csLButtonDown | csClicked);
        if (gCaptureControl == this) SetCaptureControl(nullptr);
        // A click needs both press and release on the control; letting go outside the client area
        // cancels it.
        if (clicked && ClientRect().Contains(p)) Click();
      }
      MouseUp(b, KeysToShiftState(Message.WParam), p.X, p.Y);
      break;
    }
    case WM_MOUSEMOVE: {
      TPoint p = PointOf(Message.LParam);
      MouseMove(KeysToShiftState(Message.WParam), p.X, p.Y);
      break;
    }
    case CM_MOUSEENTER:
      FMouseInClient = true;
      if (OnMouseEnter) OnMouseEnter(this);
      break;
    case CM_MOUSELEAVE:
      FMouseInClient = false;
      if (OnMouseLeave) OnMouseLeave(this);
      break;
    case CM_ENABLEDCHANGED:
    case CM_COLORCHANGED:
    case CM_TEXTCHANGED:
      Invalidate();
      break;
    case CM_PARENTFONTCHANGED:
      if (FParentFont && FParent) {
        // Without this mark the font's OnChange would take the copy for a change by hand and clear
        // FParentFont.
        FFontFromParent = true;
        FFont->Assign(FParent->FFont.get());
        FFontFromParent = false;
      }
      break;
    case CM_FONTCHANGED:
      Invalidate();
      break;
    case CM_PARENTCOLORCHANGED:
      if (FParentColor && FParent) {
        FColor = FParent->FColor;
        // Sent so that a windowed control passes the new colour on to its own children.
        // FParentColor is set again afterwards, as a SetColor call on the way would have cleared
        // it.
        Perform(CM_COLORCHANGED, 0, 0);
        FParentColor = true;
      }
      break;
    case CM_HINTSHOW:
      Message.Result = 0;
      break;
    case CM_DRAG: {
      // The record lives on the stack of SendDrag and is valid during this call only. Its position
      // is in screen coordinates and is converted for the handlers.
      auto* rec = reinterpret_cast<TDragRec*>(Message.LParam);
      TPoint p = ScreenToClient(rec->Pos);
      switch (static_cast<TDragMessage>(Message.WParam)) {
        case dmDragEnter:
        case dmDragLeave:
        case dmDragMove: {
          bool accept = false;
          TDragState st = Message.WParam == dmDragEnter   ? dsDragEnter
                          : Message.WParam == dmDragLeave ? dsDragLeave
                                                          : dsDragMove;
          DragOver(rec->Source, p.X, p.Y, st, accept);
          Message.Result = accept ? 1 : 0;
          break;
        }
        case dmDragDrop:
          if (OnDragDrop) OnDragDrop(this, rec->Source, p.X, p.Y);
          break;
        default:
          break;
      }
      break;
    }
    default:
      DefaultHandler(Message);
      break;
  }
}

// ---- drag -----------------------------------------------------------------------
void TControl::DoStartDrag(TObject*& DragObject) {
  if (OnStartDrag) OnStartDrag(this, DragObject);
}

// Without a handler the control accepts nothing. With one, Accept starts out true, so a handler
// that leaves it alone accepts the drag.
void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  Accept = false;
  if (OnDragOver) {
    Accept = true;
    OnDragOver(this, Source, X, Y, State, Accept);
  }
}

void TControl::DoEndDrag(TObject* Target, int X, int Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}

bool TControl::Dragging() const { return gDrag.Control == this; }

namespace {

TPoint CursorPoint() {
  POINT p;
  GetCursorPos(&p);
  return TPoint(p);
}

// Sends one drag step to a target. Just the answers to enter and move are stored; a leave or a
// drop does not change Accepted.
void SendDrag(TControl* Target, TDragMessage Msg) {
  TDragRec rec;
  rec.Pos = gDrag.Pos;
  rec.Source = gDrag.Source;
  rec.Target = Target;
  LRESULT r = Target->Perform(CM_DRAG, Msg, reinterpret_cast<LPARAM>(&rec));
  if (Msg == dmDragEnter || Msg == dmDragMove) gDrag.Accepted = r != 0;
}

void StartDrag() {
  TControl* c = gDrag.Control;
  // Active is set before the handler runs, so a cancel from inside it takes the full path through
  // DragDone, OnEndDrag included.
  gDrag.Active = true;
  TObject* obj = nullptr;
  c->DoStartDrag(obj);
  if (gDrag.Control != c) return;  // the handler cancelled it
  // The handler may supply an object to stand for the dragged data; otherwise the control itself
  // is the source.
  gDrag.Source = obj ? obj : c;
  TDragImageList* images = c->GetDragImages();
  if (images && images->BeginDrag(nullptr, gDrag.Pos.X, gDrag.Pos.Y)) gDrag.Images = images;
}

// The source's picture shows over empty space and over targets that ask for
// it; other targets paint their own feedback.
void UpdateDragImage() {
  TDragImageList* images = gDrag.Images;
  if (!images || !images->Dragging()) return;
  images->DragMove(gDrag.Pos.X, gDrag.Pos.Y);
  if (!gDrag.Target || (gDrag.Target->ControlStyle() & csDisplayDragImage))
    images->ShowDragImage();
  else
    images->HideDragImage();
}

// Moves the drag to a screen position. A change of target sends leave to the old one and enter to
// the new one, and the current target then gets a move in either case, so a new target receives
// enter and move in the same step.
void DragTo(const TPoint& Pos) {
  gDrag.Pos = Pos;
  TControl* t = FindDragTarget(Pos, false);
  if (t != gDrag.Target) {
    if (gDrag.Target) SendDrag(gDrag.Target, dmDragLeave);
    gDrag.Target = t;
    gDrag.Accepted = false;
    if (t) SendDrag(t, dmDragEnter);
  }
  if (gDrag.Target) SendDrag(gDrag.Target, dmDragMove);
  if (!gDrag.Control) return;  // a handler ended the drag
  UpdateDragImage();
  // The drag cursor shows only over a target that accepted the latest step.
  TCursor cur = gDrag.Accepted ? gDrag.Control->DragCursor() : crNoDrop;
  ::SetCursor(Screen->Cursors(cur));
}

void DragDone(bool Drop) {
  TControl* c = gDrag.Control;
  if (!c) return;
  bool active = gDrag.Active;
  TControl* target = gDrag.Target;
  bool accepted = gDrag.Accepted && Drop && target;
  TPoint pos = gDrag.Pos;
  HWND cap = gDrag.CaptureWnd;
  HCURSOR saved = gDrag.SavedCursor;
  TDragState_ done = gDrag;
  // The state is emptied before anything else is called. ReleaseCapture below makes the system
  // send WM_CAPTURECHANGED, whose handler would otherwise end the same drag a second time.
  gDrag = TDragState_();
  if (done.Images) done.Images->EndDrag();
  if (GetCapture() == cap) ReleaseCapture();
  // The pointer never passed the threshold, so no drag was announced and neither a target nor
  // OnEndDrag is called.
  if (!active) return;
  ::SetCursor(saved);
  gDrag.Source = done.Source;  // the messages below still name the source
  gDrag.Pos = pos;
  // A target that did not accept, or a cancelled drag, gets a leave, so it can remove its
  // feedback.
  if (target) SendDrag(target, accepted ? dmDragDrop : dmDragLeave);
  gDrag = TDragState_();
  TPoint local = accepted ? target->ScreenToClient(pos) : TPoint();
  // OnEndDrag goes to the control that started the drag. A null target tells it that nothing was
  // dropped; after a drop the position is in the target's coordinates.
  c->DoEndDrag(accepted ? target : nullptr, local.X, local.Y);
}

}  // namespace

// Prepares a drag from the current cursor position. One drag can exist at a time, so a second call
// is ignored. With Immediate it starts at once; otherwise the capturing window's WndProc starts it
// when the pointer has moved far enough. A negative Threshold takes the value from Mouse.
void TControl::BeginDrag(bool Immediate, int Threshold) {
  if (gDrag.Control) return;
  gDrag = TDragState_();
  gDrag.Control = this;
  gDrag.Start = gDrag.Pos = CursorPoint();
  gDrag.Threshold = Threshold < 0 ? Mouse->DragThreshold() : Threshold;
  gDrag.SavedCursor = GetCursor();
  auto* w = dynamic_cast<TWinControl*>(this);
  // A graphic control drags through its parent's window, since only a window can capture the
  // mouse.
  if (!w) w = FParent;
  if (w && w->HandleAllocated()) {
    gDrag.CaptureWnd = w->Handle();
    SetCapture(gDrag.CaptureWnd);
  }
  if (Immediate) {
    StartDrag();
    // The start handler may have cancelled the drag, so its owner is checked again.
    if (gDrag.Control == this) DragTo(gDrag.Pos);
  }
}

void TControl::EndDrag(bool Drop) {
  if (gDrag.Control == this) DragDone(Drop);
}

// Null while a drag is merely prepared and still below the threshold.
TControl* DragControl() { return gDrag.Active ? gDrag.Control : nullptr; }

void CancelDrag() {
  if (gDrag.Control) DragDone(false);
}

// Climbs from the window under the point to the nearest one that belongs to a control, since a
// system control can contain inner windows of its own. A child found there at the point is
// preferred to the window's control itself.
TControl* FindDragTarget(const TPoint& Pos, bool AllowDisabled) {
  POINT p = Pos;
  HWND w = WindowFromPoint(p);
  TWinControl* c = nullptr;
  while (w && !(c = TWinControl::FindControl(w))) w = GetParent(w);
  if (!c) return nullptr;
  TControl* g = c->ControlAtPos(c->ScreenToClient(Pos), AllowDisabled);
  return g ? g : c;
}

// ---- TWinControl ----------------------------------------------------------------
TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner), FBrush(std::make_unique<TBrush>()) {
  // Makes a window procedure bound to this object. AttachWindow installs it, so it has to outlive
  // the window and is freed at the end of the destructor.
  FObjectInstance = fotwin::MakeObjectInstance([this](TMessage& M) { MainWndProc(M); });
  if (!FObjectInstance) throw EOutOfResources(u"Error creating window object instance");
}

TWinControl::~TWinControl() {
  if (Screen && Screen->ActiveControl() == this) Screen->SetActiveControl(nullptr);
  // A handler placed in WindowProc from outside may rely on things already destroyed, so the last
  // messages go straight to this class.
  WindowProc = [this](TMessage& M) { TWinControl::WndProc(M); };
  if (FParent) FParent->RemoveControl(this);
  // The window goes before the child controls are deleted. The system destroys the child windows
  // along with it, and their WM_NCDESTROY clears each child's handle.
  if (FHandle) DestroyWindowHandle();
  while (!FControls.empty()) {
    TControl* c = FControls.back();
    RemoveControl(c);
    // A parent deletes its children even if another component owns them; the child's destructor
    // then takes it off the owner's list, so it is not deleted twice.
    delete c;
  }
  if (FMouseControl == gMouseControl) gMouseControl = nullptr;
  fotwin::FreeObjectInstance(FObjectInstance);
}

// Returns null for windows that do not belong to a control here, as they lack the property.
TWinControl* TWinControl::FindControl(HWND Wnd) {
  if (!Wnd) return nullptr;
  return static_cast<TWinControl*>(GetPropW(Wnd, kControlProp));
}

// Ties a fresh window to this control. The handle is stored first because the message forwarded at
// the end already runs the control's handlers, and later messages reach FObjectInstance without
// InitWndProc.
LRESULT TWinControl::AttachWindow(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  FHandle = Wnd;
  SetPropW(Wnd, kControlProp, this);
  SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FObjectInstance));
  return CallWindowProcW(FObjectInstance, Wnd, Msg, WParam, LParam);
}

// Creates the window on first use, and with it the windows of the child controls. Code that must
// not cause this tests FHandle or HandleAllocated.
HWND TWinControl::Handle() {
  if (!FHandle) CreateHandle();
  return FHandle;
}

void TWinControl::SetParentWindow(HWND Value) {
  // A parent control takes precedence, so a bare parent window is ignored while there is one.
  if (FParent || FParentWindow == Value) return;
  FParentWindow = Value;
  if (FHandle) RecreateWnd();
}

void TWinControl::InsertControl(TControl* AControl) {
  AControl->FParent = this;
  FControls.push_back(AControl);
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) {
    FTabList.push_back(w);
    if (w->FParentCtl3D) w->Perform(CM_PARENTCTL3DCHANGED, 0, 0);
    // A control added to a living window gets its own window now; otherwise it waits until the
    // parent's CreateHandle creates the children.
    if (FHandle) w->CreateHandle();
  }
  if (AControl->FParentColor) AControl->FColor = FColor;
  if (AControl->FParentFont) AControl->Perform(CM_PARENTFONTCHANGED, 0, 0);
  if (AControl->FParentShowHint) AControl->FShowHint = FShowHint;
  // The distances are taken from the control's present place before Realign uses them.
  AControl->UpdateAnchorRules();
  // LParam is 1 for an insertion and 0 for a removal.
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(AControl), 1);
  AControl->Invalidate();
  Realign();
}

void TWinControl::RemoveControl(TControl* AControl) {
  auto it = std::find(FControls.begin(), FControls.end(), AControl);
  if (it == FControls.end()) return;
  // Has to come while FParent is still set, as a graphic control invalidates its area through the
  // parent.
  AControl->Invalidate();
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(AControl), 0);
  if (FMouseControl == AControl) FMouseControl = nullptr;
  // Searched again because the handlers of CM_CONTROLLISTCHANGE may have altered the list, which
  // would leave the earlier iterator invalid.
  FControls.erase(std::find(FControls.begin(), FControls.end(), AControl));
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) {
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), w), FTabList.end());
    if (TCustomForm* f = ParentForm()) f->ControlRemoved(w);
    // A control that lives on loses its window here, since that window is a child of this one. A
    // control being destroyed takes its window down in its own destructor.
    if (w->FHandle && !w->HasState(csDestroying)) w->DestroyHandle();
  }
  AControl->FParent = nullptr;
  if (!HasState(csDestroying)) Realign();
}

// A control counts as containing itself, so IsChildOf is also true for the same control.
bool TWinControl::ContainsControl(TControl* Control) const {
  for (TControl* c = Control; c; c = c->FParent)
    if (c == this) return true;
  return false;
}

bool TWinControl::IsChildOf(TWinControl* Ancestor) { return Ancestor && Ancestor->ContainsControl(this); }

// P is in client coordinates. The search runs from the topmost control down; hidden controls are
// passed over, and disabled ones too unless allowed, so whatever lies beneath them can be found.
TControl* TWinControl::ControlAtPos(const TPoint& P, bool AllowDisabled, bool AllowWinControls) {
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    bool win = dynamic_cast<TWinControl*>(c) != nullptr;
    if (win && !AllowWinControls) continue;
    if (!c->FVisible || (!c->FEnabled && !AllowDisabled)) continue;
    if (c->BoundsRect().Contains(P)) return c;
  }
  return nullptr;
}

void TWinControl::SetPadding(const TPadding& Value) {
  FPadding = Value;
  Realign();
}

TRect TWinControl::ClientRect() {
  if (FHandle) {
    RECT r;
    ::GetClientRect(FHandle, &r);
    return TRect(r);
  }
  // Before the window exists: the client area its style will leave.
  TCreateParams p;
  CreateParams(p);
  // Adjusting an empty rectangle leaves just the frame. If it becomes -2 to 2 in both directions,
  // the frame takes 4, and a width of 100 leaves a client width of 96.
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, p.Style, FALSE, p.ExStyle);
  return TRect(0, 0, std::max(0, FWidth - (r.right - r.left)), std::max(0, FHeight - (r.bottom - r.top)));
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (!CanResize(AWidth, AHeight)) {
    AWidth = FWidth;
    AHeight = FHeight;
  }
  ConstrainedResize(AWidth, AHeight);
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  if (FHandle) {
    // WM_WINDOWPOSCHANGED brings the new bounds back through UpdateBounds.
    SetWindowPos(FHandle, nullptr, ALeft, ATop, AWidth, AHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    if (FLeft != ALeft || FTop != ATop || FWidth != AWidth || FHeight != AHeight) {
      // The window manager kept a different size (minimum track size).
      UpdateBounds();
    }
    return;
  }
  StoreBounds(ALeft, ATop, AWidth, AHeight);
}

// Takes over bounds that are already settled, without touching the window. The children are laid
// out before Resize, so an OnResize handler finds them in their new places.
void TWinControl::StoreBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const bool sized = AWidth != FWidth || AHeight != FHeight;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  UpdateAnchorRules();
  RequestAlign();
  if (sized) {
    Realign();
    Resize();
  }
}

void TWinControl::UpdateBounds() {
  if (!FHandle) return;
  RECT r;
  GetWindowRect(FHandle, &r);
  HWND parent = GetParent(FHandle);
  // The window rectangle comes in screen coordinates; a child's two corners are mapped to its
  // parent's client area. The style is tested because GetParent also returns the owner of a popup
  // window.
  if (parent && (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_CHILD)) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w == FWidth && h == FHeight && r.left == FLeft && r.top == FTop) return;
  // BoundsRect still gives the old place here, which the parent must repaint.
  if (FParent) FParent->InvalidateRect(BoundsRect(), true);
  StoreBounds(r.left, r.top, w, h);
}

void TWinControl::EnableAlign() {
  // Lays out when the last block is lifted, and only if a request was held back in the meantime.
  if (--FAlignLevel == 0 && (FControlState & csAlignmentNeeded)) Realign();
}

// Lays out the children. While blocked, loading, being destroyed or already aligning, it only
// notes the request in csAlignmentNeeded. The csAligning flag matters because each child moved by
// AlignControls asks its parent for an alignment again, which would recurse.
void TWinControl::Realign() {
  if (FAlignLevel > 0 || HasState(csLoading) || HasState(csDestroying) || (FControlState & csAligning)) {
    FControlState |= csAlignmentNeeded;
    return;
  }
  FControlState &= ~csAlignmentNeeded;
  FControlState |= csAligning;
  try {
    TRect r = ClientRect();
    AdjustClientRect(r);
    AlignControls(nullptr, r);
  } catch (...) {
    FControlState &= ~csAligning;
    throw;
  }
  FControlState &= ~csAligning;
  // Runs after csAligning is cleared, because a changed size has to bring a new layout; that ends
  // once AdjustSize finds the size already right.
  AdjustSize();
}

void TWinControl::AdjustClientRect(TRect& Rect) {
  Rect.Left += FPadding.Left;
  Rect.Top += FPadding.Top;
  Rect.Right -= FPadding.Right;
  Rect.Bottom -= FPadding.Bottom;
}

// First moves the anchored controls, measured on the full client area, then docks the aligned
// ones, each cutting its share off Rect. From 400 by 300, an alTop control 30 high leaves 400 by
// 270, an alLeft one 100 wide then gets a height of 270, and alClient is left with 300 by 270.
void TWinControl::AlignControls(TControl*, TRect& Rect) {
  TRect client = ClientRect();
  // Anchored controls keep their distances to the right and bottom edges,
  // hidden ones too, so that they show in their place when they are shown.
  for (TControl* c : FControls) {
    if (c->FAlign != alNone) continue;
    int l = c->FLeft, t = c->FTop, w = c->FWidth, h = c->FHeight;
    // Anchored on both sides a control stretches, on the right alone it moves. With left 10, width
    // 270 and distance 20, a client width of 400 gives either width 400 - 10 - 20 = 370 or left
    // 400 - 270 - 20 = 110.
    if (c->FAnchors & akRight) {
      if (c->FAnchors & akLeft) w = client.Width() - l - c->FAnchorRight;
      else l = client.Width() - w - c->FAnchorRight;
    }
    if (c->FAnchors & akBottom) {
      if (c->FAnchors & akTop) h = client.Height() - t - c->FAnchorBottom;
      else t = client.Height() - h - c->FAnchorBottom;
    }
    c->SetBounds(l, t, w, h);
  }
  // This order gives top and bottom controls the full width, the left and right ones the height
  // between them, and alClient the rest.
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
    std::vector<TControl*> list;
    for (TControl* c : FControls)
      if (c->FAlign == a && c->FVisible) list.push_back(c);
    // Controls of one side stack in the order of their place.
    std::stable_sort(list.begin(), list.end(), [a](TControl* x, TControl* y) {
      switch (a) {
        case alTop: return x->FTop < y->FTop;
        // The control whose bottom edge lies lowest comes first and so ends up nearest the edge;
        // alRight works likewise. Equal places keep the order of FControls.
        case alBottom: return x->FTop + x->FHeight > y->FTop + y->FHeight;
        case alLeft: return x->FLeft < y->FLeft;
        case alRight: return x->FLeft + x->FWidth > y->FLeft + y->FWidth;
        default: return false;
      }
    });
    for (TControl* c : list) {
      int w = std::max(0, Rect.Width()), h = std::max(0, Rect.Height());
      switch (a) {
        case alTop:
          c->SetBounds(Rect.Left, Rect.Top, w, c->FHeight);
          // Uses the height after SetBounds, since constraints or a handler may have changed what
          // was asked for.
          Rect.Top += c->FHeight;
          break;
        case alBottom:
          c->SetBounds(Rect.Left, Rect.Bottom - c->FHeight, w, c->FHeight);
          Rect.Bottom -= c->FHeight;
          break;
        case alLeft:
          c->SetBounds(Rect.Left, Rect.Top, c->FWidth, h);
          Rect.Left += c->FWidth;
          break;
        case alRight:
          c->SetBounds(Rect.Right - c->FWidth, Rect.Top, c->FWidth, h);
          Rect.Right -= c->FWidth;
          break;
        case alClient:
          c->SetBounds(Rect.Left, Rect.Top, w, h);
          break;
        default:
          break;
      }
    }
  }
}

// Finds the size that just holds the visible children. With width 200, client width 184, the
// rightmost edge at 150 and a right padding of 5, the result is 200 - 184 + 150 + 5 = 171. With no
// visible child it refuses, so the control does not collapse.
bool TWinControl::CanAutoSize(int& NewWidth, int& NewHeight) {
  int right = 0, bottom = 0;
  bool any = false;
  for (TControl* c : FControls) {
    if (!c->FVisible) continue;
    any = true;
    right = std::max(right, c->FLeft + c->FWidth);
    bottom = std::max(bottom, c->FTop + c->FHeight);
  }
  if (!any) return false;
  TRect cr = ClientRect();
  NewWidth = FWidth - cr.Width() + right + FPadding.Right;
  NewHeight = FHeight - cr.Height() + bottom + FPadding.Bottom;
  return true;
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Now the parent's size is final, so the children's distances are measured afresh. The inherited
  // call has cleared csLoading, which lets Realign run.
  for (TControl* c : FControls) c->UpdateAnchorRules();
  Realign();
}

int TWinControl::TabOrder() const {
  if (!FParent) return -1;
  auto& v = FParent->FTabList;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TWinControl::SetTabOrder(int Value) {
  if (!FParent) return;
  auto& v = FParent->FTabList;
  auto it = std::find(v.begin(), v.end(), this);
  if (it == v.end()) return;
  v.erase(it);
  // The position refers to the list without this control. Moving A to 2 in A, B, C leaves B, C and
  // gives B, C, A; a negative or too large value puts it last.
  size_t pos = Value < 0 ? v.size() : std::min(static_cast<size_t>(Value), v.size());
  v.insert(v.begin() + static_cast<long>(pos), this);
}

void TWinControl::SetTabStop(bool Value) {
  if (FTabStop == Value) return;
  FTabStop = Value;
  if (FHandle) {
    LONG_PTR s = GetWindowLongPtrW(FHandle, GWL_STYLE);
    // The style is changed on the living window, so it need not be recreated.
    SetWindowLongPtrW(FHandle, GWL_STYLE, Value ? (s | WS_TABSTOP) : (s & ~static_cast<LONG_PTR>(WS_TABSTOP)));
  }
  Perform(CM_TABSTOPCHANGED, 0, 0);
}

bool TWinControl::CanFocus() {
  TCustomForm* form = ParentForm();
  if (!form) return false;
  // One hidden or disabled ancestor is enough to rule out the focus.
  for (TControl* c = this; c; c = c->FParent)
    if (!c->FVisible || !c->FEnabled) return false;
  return true;
}

bool TWinControl::Focused() { return FHandle && GetFocus() == FHandle; }

// On a form the form moves the focus and keeps track of it. Without one, the window takes it
// directly if this control is a root or sits in a foreign parent window; any other control raises.
void TWinControl::SetFocus() {
  if (TCustomForm* form = ParentForm()) {
    form->FocusControl(this);
  } else if (FParentWindow || !FParent) {
    ::SetFocus(Handle());
  } else {
    throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  }
}

// Lists a control before its own children, at every depth, which is the order in which Tab visits
// them.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) {
  for (TWinControl* c : FTabList) {
    List.push_back(c);
    c->GetTabOrderList(List);
  }
}

// Steps through the flattened tab order from CurControl, wrapping at the ends, until a control
// passes the checks. It returns null when it comes round to CurControl without finding another.
TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop,
                                          bool CheckParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  long n = static_cast<long>(list.size());
  long start = -1;
  for (long i = 0; i < n; ++i)
    if (list[static_cast<size_t>(i)] == CurControl) start = i;
  // For an unknown CurControl the start is chosen so that the first step lands on the first entry
  // going forward and on the last going backward.
  if (start < 0) start = GoForward ? n - 1 : 0;
  long i = start;
  for (long k = 0; k < n; ++k) {
    i = GoForward ? (i + 1) % n : (i - 1 + n) % n;
    TWinControl* c = list[static_cast<size_t>(i)];
    if (c == CurControl) break;
    if ((!CheckTabStop || c->FTabStop) && (!CheckParent || c->FParent == this) && c->CanFocus()) return c;
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
  if (TWinControl* c = FindNextControl(CurControl, GoForward, CheckTabStop, false)) c->SetFocus();
}

void TWinControl::SetParentBackground(bool Value) {
  if (Value) FControlStyle |= csParentBackground;
  else FControlStyle &= ~csParentBackground;
  Invalidate();
}

void TWinControl::SetCtl3D(bool Value) {
  FParentCtl3D = false;
  if (FCtl3D == Value) return;
  FCtl3D = Value;
  Perform(CM_CTL3DCHANGED, 0, 0);
  for (TControl* c : FControls)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->Perform(CM_PARENTCTL3DCHANGED, 0, 0);
}

void TWinControl::SetParentCtl3D(bool Value) {
  if (FParentCtl3D == Value) return;
  FParentCtl3D = Value;
  if (Value) Perform(CM_PARENTCTL3DCHANGED, 0, 0);
}

bool TWinControl::Showing() {
  // The system's answer takes hidden parent windows into account as well.
  if (FHandle) return IsWindowVisible(FHandle) != 0;
  return false;
}

void TWinControl::UpdateShowing() {
  if (!FHandle) {
    // A control that becomes visible gets its window now if the parent has one; otherwise it is
    // created together with the parent's.
    if (FVisible && (FParent ? FParent->FHandle != nullptr : false)) CreateHandle();
    return;
  }
  // SW_SHOWNA shows the window without activating it, so the focus stays where it is.
  ShowWindow(FHandle, FVisible ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  VisibleChanging();
  FVisible = Value;
  Perform(CM_VISIBLECHANGED, Value, 0);
  UpdateShowing();
  // An aligned control gives up its space when hidden and claims it again when shown.
  if (FParent) FParent->Realign();
}

void TWinControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  if (FHandle) EnableWindow(FHandle, Value);
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TWinControl::Invalidate() {
  if (FHandle) ::InvalidateRect(FHandle, nullptr, !IsOpaque());
}

void TWinControl::InvalidateRect(const TRect& R, bool Erase) {
  if (!FHandle) return;
  RECT r = R;
  ::InvalidateRect(FHandle, &r, Erase);
}

void TWinControl::Update() {
  if (FHandle) UpdateWindow(FHandle);
}

void TWinControl::BringToFront() {
  TControl::BringToFront();
  // The window's stacking order is separate from the order of FControls, so both have to change.
  if (FHandle) SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TWinControl::SendToBack() {
  TControl::SendToBack();
  if (FHandle) SetWindowPos(FHandle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---- the window -----------------------------------------------------------------
void TWinControl::CreateParams(TCreateParams& Params) {
  Params = TCreateParams();
  Params.Caption = FText;
  Params.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (FControlStyle & csAcceptsControls) Params.Style |= WS_CLIPCHILDREN | 0;
  if (FTabStop) Params.Style |= WS_TABSTOP;
  if (FVisible && FParent) Params.Style |= WS_VISIBLE;
  if (!FEnabled) Params.Style |= WS_DISABLED;
  Params.ExStyle = (FControlStyle & csAcceptsControls) ? WS_EX_CONTROLPARENT : 0;
  Params.X = FLeft;
  Params.Y = FTop;
  Params.Width = FWidth;
  Params.Height = FHeight;
  // Reads the parent's handle without creating it; CreateWnd raises if a child window ends up with
  // none.
  Params.WndParent = FParent ? FParent->FHandle : FParentWindow;
  Params.WindowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  Params.WindowClass.lpfnWndProc = &DefWindowProcW;
  Params.WindowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  Params.WinClassName = ClassName();
}

// Bases the window class on a registered one such as a system control. That class's procedure
// stays in Params and becomes FDefWndProc, so DefaultHandler brings out the system control's
// behaviour. The bits for private, shared and parent DCs and for global classes are dropped.
void TWinControl::CreateSubClass(TCreateParams& Params, const WideChar* ControlClassName) {
  if (!ControlClassName) return;
  HANDLE instance = Params.WindowClass.hInstance;
  if (!GetClassInfoW(nullptr, ControlClassName, &Params.WindowClass))
    throw EOutOfResources(Format(u"Window class '%s' is not registered", {WideString(ControlClassName)}));
  Params.WindowClass.hInstance = instance;
  Params.WindowClass.lpszClassName = nullptr;
  Params.WindowClass.style =
      (Params.WindowClass.style & ~(CS_OWNDC | CS_CLASSDC | CS_PARENTDC | CS_GLOBALCLASS)) | CS_VREDRAW | CS_HREDRAW;
}

TBrush* TWinControl::Brush() {
  FBrush->SetColor(EffectiveColor());
  return FBrush.get();
}

void TWinControl::CreateWindowHandle(const TCreateParams& Params) {
  gCreationControl = this;
  HWND w = CreateWindowExW(Params.ExStyle, Params.WinClassName.c_str(), Params.Caption.c_str(), Params.Style,
                           Params.X, Params.Y, Params.Width, Params.Height, Params.WndParent, nullptr, nullptr,
                           Params.Param);
  // Reset in case creation failed before any message arrived; the pointer would otherwise be
  // picked up by the next window.
  gCreationControl = nullptr;
  // If the class does not use InitWndProc, the window comes back unattached and is tied to the
  // control here with a harmless WM_NULL.
  if (w && !FHandle) AttachWindow(w, WM_NULL, 0, 0);
}

void TWinControl::CreateWnd() {
  TCreateParams p;
  CreateParams(p);
  if ((p.Style & WS_CHILD) && !p.WndParent)
    throw EInvalidOperation(Format(u"Control '%s' has no parent window", {Name()}));
  // Set before the window is created, because the messages sent during creation already go through
  // DefaultHandler.
  FDefWndProc = p.WindowClass.lpfnWndProc;
  WNDCLASSW existing;
  // A class name is registered once and shared by all controls with that name. Its procedure is
  // InitWndProc, while the real one is kept in FDefWndProc.
  if (!GetClassInfoW(nullptr, p.WinClassName.c_str(), &existing)) {
    WNDCLASSW c = p.WindowClass;
    c.lpfnWndProc = &InitWndProc;
    c.lpszClassName = p.WinClassName.c_str();
    if (!RegisterClassW(&c)) throw EOutOfResources(u"Error creating window class");
  }
  FControlState |= csCreating;
  try {
    CreateWindowHandle(p);
  } catch (...) {
    FControlState &= ~csCreating;
    throw;
  }
  FControlState &= ~csCreating;
  if (!FHandle) throw EOutOfResources(u"Error creating window");
  // A new window starts with the system's font, so the control's own has to be sent to it.
  Perform(WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 1);
}

void TWinControl::CreateHandle() {
  if (FHandle) return;
  CreateWnd();
  // The children come after the parent's window, whose handle their CreateParams needs.
  for (TControl* c : FControls)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->CreateHandle();
  UpdateBounds();
  Realign();
}

void TWinControl::DestroyHandle() {
  if (!FHandle) return;
  FControlState |= csDestroyingHandle;
  // The children go first so that each saves its text in DestroyWnd; destroying the parent's
  // window would take their windows along before that.
  for (TControl* c : FControls)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  DestroyWnd();
  FControlState &= ~csDestroyingHandle;
}

void TWinControl::DestroyWnd() {
  // The text is brought back into FText, from where CreateParams gives it to the next window.
  FText = GetWindowText(FHandle);
  DestroyWindowHandle();
}

void TWinControl::DestroyWindowHandle() {
  FControlState |= csDestroyingHandle;
  // A copy is used because WM_NCDESTROY clears FHandle while DestroyWindow is still running.
  HWND h = FHandle;
  if (h) DestroyWindow(h);
  FHandle = nullptr;
  FControlState &= ~csDestroyingHandle;
}

// Applies settings that can be given only at creation by replacing the window and those of its
// children. The focus is lost with the old window and so is set again at the end.
void TWinControl::RecreateWnd() {
  if (!FHandle) return;
  bool focused = Focused();
  FControlState |= csRecreating;
  try {
    DestroyHandle();
    CreateHandle();
  } catch (...) {
    FControlState &= ~csRecreating;
    throw;
  }
  FControlState &= ~csRecreating;
  if (focused && FHandle) ::SetFocus(FHandle);
}

// The caller is the system's message dispatch, which an exception must not cross, so everything is
// caught here and handed to Application.
void TWinControl::MainWndProc(TMessage& Message) {
  try {
    WindowProc(Message);
  } catch (...) {
    if (Application) Application->HandleException(this);
  }
}

void TWinControl::DefaultHandler(TMessage& Message) {
  if (!FHandle) {
    TControl::DefaultHandler(Message);
    return;
  }
  switch (Message.Msg) {
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
      if (TWinControl* c = FindControl(reinterpret_cast<HWND>(Message.LParam)); c && c != this) {
        // The colour question goes to the parent, but the child knows its own colours, so it is
        // sent back to the child under a CN_ number.
        Message.Result = c->Perform(CN_BASE + Message.Msg, Message.WParam, Message.LParam);
        return;
      }
      break;
    default:
      break;
  }
  // Goes through CallWindowProcW because FDefWndProc may be the procedure of a system control.
  Message.Result = CallWindowProcW(FDefWndProc ? FDefWndProc : &DefWindowProcW, FHandle, Message.Msg,
                                   Message.WParam, Message.LParam);
}

// Sends a notification that the system gave to the parent back to the child it is about, as
// CN_BASE plus the message number. It returns false when no child control is involved, as with a
// menu command or the window's own scroll bar, whose LParam is null.
bool TWinControl::ReflectMessage(TMessage& Message) {
  HWND child = nullptr;
  switch (Message.Msg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
      child = reinterpret_cast<HWND>(Message.LParam);
      break;
    case WM_NOTIFY:
      if (Message.LParam) child = *reinterpret_cast<HWND*>(Message.LParam);  // NMHDR.hwndFrom
      break;
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
      if (d && d->CtlType != ODT_MENU) child = d->hwndItem;
      break;
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
      // This message carries only the control's id, so the window has to be looked up.
      if (m && m->CtlType != ODT_MENU) child = GetDlgItem(FHandle, static_cast<int>(m->CtlID));
      break;
    }
    default:
      return false;
  }
  TWinControl* c = FindControl(child);
  if (!c || c == this) return false;
  Message.Result = c->Perform(CN_BASE + Message.Msg, Message.WParam, Message.LParam);
  return true;
}

void TWinControl::TrackMouse(TControl* Under) {
  if (gMouseControl != Under) {
    TControl* old = gMouseControl;
    // The new control is stored before the old one hears of the leave. That handler may change the
    // pointer's control again, hence the second test before the enter.
    gMouseControl = Under;
    if (old) old->Perform(CM_MOUSELEAVE, 0, 0);
    if (Under && gMouseControl == Under) Under->Perform(CM_MOUSEENTER, 0, 0);
  }
  if (FHandle) {
    TRACKMOUSEEVENT t;
    t.dwFlags = TME_LEAVE;
    t.hwndTrack = FHandle;
    // A request for WM_MOUSELEAVE is used up when the message comes, so it is renewed on each
    // move.
    TrackMouseEvent(&t);
  }
}

// Offers a mouse message to a graphic child, the capturing one first and otherwise the one under
// the pointer. False means the window handles it itself, also when a control elsewhere holds the
// capture.
bool TWinControl::ControlMouseMessage(TMessage& Message) {
  TControl* target = nullptr;
  if (gCaptureControl && gCaptureControl->FParent == this) {
    target = gCaptureControl;
  } else if (!gCaptureControl || gCaptureControl == this) {
    target = ControlAtPos(PointOf(Message.LParam), false);
  }
  if (!target || dynamic_cast<TWinControl*>(target)) return false;
  TPoint p = PointOf(Message.LParam);
  // Client coordinates become the child's own: point (50, 40) on a child at (30, 25) arrives as
  // (20, 15).
  Message.Result = target->Perform(Message.Msg, Message.WParam, MAKELONG(p.X - target->FLeft, p.Y - target->FTop));
  return true;
}

bool TWinControl::DoKeyDown(WORD& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
  // A handler consumes the key by setting it to 0.
  return Key == 0;
}

bool TWinControl::DoKeyPress(WideChar& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
  return Key == 0;
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

bool TWinControl::IsMenuKey(WORD Key, TShiftState Shift) {
  // The pop-up menus of the control and its parents first, then the form.
  TShortCut sc = ShortCut(Key, Shift);
  for (TControl* c = this; c; c = c->Parent())
    if (TPopupMenu* m = c->PopupMenu(); m && m->IsShortCut(sc)) return true;
  TCustomForm* form = ParentForm();
  return form && form->IsShortCut(Key, Shift);
}

// Decides whether a key is used up before the window sees it: menus and shortcuts first, then the
// form's preview, then OnKeyDown, and last the form's navigation keys. True means that it is
// consumed.
bool TWinControl::HandleKey(TMessage& Message) {
  WORD key = static_cast<WORD>(Message.WParam);
  TShiftState shift = KeyboardStateToShiftState();
  if (IsMenuKey(key, shift)) return true;
  // A form with KeyPreview sees its controls' keys first.
  TCustomForm* preview = ParentForm();
  if (preview && preview != this && preview->KeyPreview() && preview->DoKeyDown(key, shift)) return true;
  if (DoKeyDown(key, shift)) return true;
  LRESULT want = 0;
  // Maps navigation keys to the dialog code with which a control claims them. Other keys go
  // straight to the window.
  switch (key) {
    case VK_TAB: want = DLGC_WANTTAB; break;
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: want = DLGC_WANTARROWS; break;
    case VK_RETURN: case VK_ESCAPE: case VK_CANCEL: want = DLGC_WANTALLKEYS; break;
    default: return false;
  }
  LRESULT code = Perform(WM_GETDLGCODE, 0, 0);
  // A control that wants all keys still leaves Tab and the arrows to the
  // form unless it asks for them by name.
  if (code & want) return false;
  if (Perform(CM_WANTSPECIALKEY, key, 0)) return false;
  TCustomForm* form = ParentForm();
  // Nobody claimed the key, so the form may use it to move the focus or press a button.
  return form && form->Perform(CM_DIALOGKEY, key, Message.LParam) != 0;
}

void TWinControl::WMEraseBkgnd(TMessage& Message) {
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  // The same DC in both parameters marks an erase made by WMPaint, by PaintTo or by a child
  // painting its parent's background. The system's own erase does not look like that and is
  // skipped when double-buffered.
  if (FDoubleBuffered && Message.WParam != static_cast<WPARAM>(Message.LParam) && !(FControlState & csPaintCopy)) {
    // The real erase comes with the memory DC of WMPaint.
    Message.Result = 1;
    return;
  }
  RECT r = ClientRect();
  if ((FControlStyle & csParentBackground) && FParent && ThemeServices().ThemesEnabled() && FParent->FHandle) {
    // Paint the parent's background and face under this control.  The erase
    // carries the DC in both parameters, so a double-buffered parent paints
    // it too.
    int saved = SaveDC(dc);
    // Shifts the origin so that the parent can paint in its own coordinates: for a control at (40,
    // 20), the parent's point (40, 20) falls on this control's corner.
    OffsetViewportOrgEx(dc, -FLeft, -FTop, nullptr);
    IntersectClipRect(dc, FLeft, FTop, FLeft + FWidth, FTop + FHeight);
    FParent->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dc));
    FParent->Perform(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    RestoreDC(dc, saved);
  } else {
    HBRUSH b = CreateSolidBrush(ColorToRGB(EffectiveColor()));
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  Message.Result = 1;
}

void TWinControl::PaintWindow(HDC DC) {
  TMessage m;
  m.Msg = WM_PAINT;
  m.WParam = reinterpret_cast<WPARAM>(DC);
  // Goes straight to DefaultHandler, as Perform would lead back through WMPaint to here.
  DefaultHandler(m);
}

// Paints the visible graphic children from the bottom up, starting at First if one is given. Each
// sees its own corner as (0, 0) and is clipped to its size; RestoreDC undoes both before the next.
void TWinControl::PaintControls(HDC DC, TControl* First) {
  bool painting = First == nullptr;
  RECT clip;
  GetClipBox(DC, &clip);
  for (TControl* c : FControls) {
    if (!painting) {
      if (c != First) continue;
      painting = true;
    }
    if (dynamic_cast<TWinControl*>(c) || !c->FVisible) continue;
    TRect b = c->BoundsRect();
    if (b.Right <= clip.left || b.Left >= clip.right || b.Bottom <= clip.top || b.Top >= clip.bottom) continue;
    int saved = SaveDC(DC);
    OffsetViewportOrgEx(DC, c->FLeft, c->FTop, nullptr);
    IntersectClipRect(DC, 0, 0, c->FWidth, c->FHeight);
    c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
    RestoreDC(DC, saved);
  }
}

void TWinControl::PaintHandler(TMessage& Message) {
  PAINTSTRUCT ps;
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  bool began = false;
  // A DC given by the caller is used as it is. BeginPaint and EndPaint belong together and are
  // needed only for a real paint of the window.
  if (!dc) {
    dc = BeginPaint(FHandle, &ps);
    began = true;
  }
  try {
    bool graphic = false;
    for (TControl* c : FControls)
      if (!dynamic_cast<TWinControl*>(c) && c->FVisible) graphic = true;
    if (graphic) {
      int saved = SaveDC(dc);
      // Areas that opaque children will cover are cut out of the window's own painting, which
      // avoids flicker. RestoreDC brings them back before the children paint.
      for (TControl* c : FControls)
        if (!dynamic_cast<TWinControl*>(c) && c->FVisible && c->IsOpaque())
          ExcludeClipRect(dc, c->FLeft, c->FTop, c->FLeft + c->FWidth, c->FTop + c->FHeight);
      PaintWindow(dc);
      RestoreDC(dc, saved);
      PaintControls(dc, nullptr);
    } else {
      PaintWindow(dc);
    }
  } catch (...) {
    if (began) EndPaint(FHandle, &ps);
    throw;
  }
  if (began) EndPaint(FHandle, &ps);
}

void TWinControl::WMPaint(TMessage& Message) {
  if (Message.WParam || !FDoubleBuffered) {
    // A window that paints itself does so unless the control paints it.
    if (!(FControlState & csCustomPaint) && FControls.empty()) DefaultHandler(Message);
    else PaintHandler(Message);
    return;
  }
  // Paint the part to update into a memory bitmap, erase included, and copy
  // it in one go: the bitmap's origin is the part's corner, so that a paint
  // of one item draws that item only (its clip box is the part).
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(FHandle, &ps);
  RECT r = ps.rcPaint;
  if (IsRectEmpty(&r)) ::GetClientRect(FHandle, &r);
  // At least one pixel each way, since a bitmap of zero size cannot serve as the drawing surface.
  int w = std::max<LONG>(1, r.right - r.left), h = std::max<LONG>(1, r.bottom - r.top);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  // Drawing keeps the window's coordinates: for a part that starts at (100, 50), that point falls
  // on the bitmap's corner. BitBlt can therefore use the same numbers for both DCs.
  SetWindowOrgEx(mem, r.left, r.top, nullptr);
  // Patterns keep their place on the window.
  SetBrushOrgEx(mem, -r.left, -r.top, nullptr);
  try {
    Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), reinterpret_cast<LPARAM>(mem));
    TMessage m;
    m.Msg = WM_PAINT;
    m.WParam = reinterpret_cast<WPARAM>(mem);
    PaintHandler(m);
    BitBlt(dc, r.left, r.top, w, h, mem, r.left, r.top, SRCCOPY);
  } catch (...) {
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    EndPaint(FHandle, &ps);
    throw;
  }
  // A bitmap cannot be deleted while it is selected, so the old one goes back first; the error
  // path follows the same order.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  EndPaint(FHandle, &ps);
}

void TWinControl::PaintTo(HDC DC, int X, int Y) {
  // Tells WMEraseBkgnd that a copy is being painted, so a double-buffered control erases as well.
  FControlState |= csPaintCopy;
  int saved = SaveDC(DC);
  try {
    OffsetViewportOrgEx(DC, X, Y, nullptr);
    IntersectClipRect(DC, 0, 0, FWidth, FHeight);
    Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), reinterpret_cast<LPARAM>(DC));
    Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
    // Child windows are not part of the parent's WM_PAINT and paint themselves afterwards, each
    // shifted from the origin already moved here.
    for (TControl* c : FControls)
      if (auto* w = dynamic_cast<TWinControl*>(c); w && w->FVisible) w->PaintTo(DC, w->FLeft, w->FTop);
  } catch (...) {
    RestoreDC(DC, saved);
    FControlState &= ~csPaintCopy;
    throw;
  }
  RestoreDC(DC, saved);
  FControlState &= ~csPaintCopy;
}

void TWinControl::WndProc(TMessage& Message) {
  // A drag in progress owns the pointer and Escape.
  if (gDrag.Control && FHandle && gDrag.CaptureWnd == FHandle) {
    switch (Message.Msg) {
      case WM_MOUSEMOVE: {
        TPoint p = CursorPoint();
        if (!gDrag.Active) {
          // Either direction is enough. From (100, 100) with a threshold of 5, (103, 104) does not
          // start the drag and (105, 100) does.
          if (std::abs(p.X - gDrag.Start.X) >= gDrag.Threshold || std::abs(p.Y - gDrag.Start.Y) >= gDrag.Threshold) {
            StartDrag();
            if (gDrag.Control) DragTo(p);
          } else {
            break;  // below the threshold the control sees its moves
          }
        } else {
          DragTo(p);
        }
        return;
      }
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        if (gDrag.Active) {
          gDrag.Pos = CursorPoint();
          DragDone(true);
          return;
        }
        // The drag never began, so it is dropped quietly and the release goes on to complete an
        // ordinary click.
        DragDone(false);
        break;
      case WM_KEYDOWN:
        if (Message.WParam == VK_ESCAPE && gDrag.Active) {
          DragDone(false);
          return;
        }
        break;
      case WM_CAPTURECHANGED:
        // Another window has taken the mouse, so the end of the drag would never be seen here.
        if (reinterpret_cast<HWND>(Message.LParam) != FHandle) DragDone(false);
        break;
      default:
        break;
    }
  }
  switch (Message.Msg) {
    case WM_PAINT:
      WMPaint(Message);
      return;
    case WM_ERASEBKGND:
      WMEraseBkgnd(Message);
      return;
    case WM_PRINTCLIENT:
      if (!(Message.LParam & PRF_CLIENT)) break;
      {
        TMessage m;
        m.Msg = WM_PAINT;
        m.WParam = Message.WParam;
        // Paints into the caller's DC directly, past the double buffering of WMPaint.
        PaintHandler(m);
      }
      return;
    case WM_MOUSEMOVE: {
      TControl* under = ControlAtPos(PointOf(Message.LParam), false);
      if (gCaptureControl && gCaptureControl->FParent == this) under = gCaptureControl;
      TrackMouse(under ? under : this);
      if (Application) Application->HintMouseMessage(under ? under : this, Message);
      if (ControlMouseMessage(Message)) return;
      break;
    }
    case WM_MOUSELEAVE:
      // Acts only if the pointer was on this window or one of its graphic children. Another window
      // may already have taken over and sent the leave.
      if (gMouseControl == this ||
          (gMouseControl && gMouseControl->FParent == this && !dynamic_cast<TWinControl*>(gMouseControl))) {
        TControl* old = gMouseControl;
        gMouseControl = nullptr;
        old->Perform(CM_MOUSELEAVE, 0, 0);
      }
      if (Application) Application->CancelHint();
      DefaultHandler(Message);
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (Application) Application->CancelHint();
      if (ControlMouseMessage(Message)) return;
      // Reached only if no graphic child took the press. The capture lets the window see a release
      // outside its bounds.
      if (Message.Msg == WM_LBUTTONDOWN && (FControlStyle & csCaptureMouse)) SetCapture(FHandle);
      if (Message.Msg == WM_LBUTTONUP && GetCapture() == FHandle && !gDrag.Control) ReleaseCapture();
      break;
    case WM_CONTEXTMENU: {
      TPoint p = PointOf(Message.LParam);
      TControl* c = nullptr;
      // An LParam of -1 means that the menu was asked for by keyboard; there is no point to
      // search, so the window itself is meant and the menu opens at its corner.
      if (Message.LParam != -1) c = ControlAtPos(ScreenToClient(p), false);
      if (!c) c = this;
      bool handled = false;
      c->DoContextPopup(Message.LParam == -1 ? TPoint(-1, -1) : c->ScreenToClient(p), handled);
      if (handled) {
        Message.Result = 1;
        return;
      }
      if (c->FPopupMenu && c->FPopupMenu->AutoPopup()) {
        if (Message.LParam == -1) p = ClientToScreen(TPoint(0, 0));
        c->FPopupMenu->SetPopupComponent(c);
        c->FPopupMenu->Popup(p.X, p.Y);
        Message.Result = 1;
        return;
      }
      // The system's default handling passes the request to the parent window, whose menu then
      // gets its turn.
      DefaultHandler(Message);
      return;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (ReflectMessage(Message)) return;
      DefaultHandler(Message);
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The key first goes round as a CN_ message, which ends in HandleKey; a nonzero answer means
      // that it is consumed.
      if (Perform(Message.Msg == WM_KEYDOWN ? CN_KEYDOWN : CN_SYSKEYDOWN, Message.WParam, Message.LParam)) return;
      DefaultHandler(Message);
      return;
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN:
      Message.Result = HandleKey(Message) ? 1 : 0;
      return;
    case WM_SYSCHAR:
      // Alt and a letter: the mnemonics of the form's controls.
      if (TCustomForm* form = ParentForm(); form && form->Perform(CM_DIALOGCHAR, Message.WParam, Message.LParam)) return;
      DefaultHandler(Message);
      return;
    case WM_KEYUP: {
      WORD key = static_cast<WORD>(Message.WParam);
      if (OnKeyUp) OnKeyUp(this, key, KeyboardStateToShiftState());
      if (key == 0) return;
      DefaultHandler(Message);
      return;
    }
    case WM_CHAR: {
      WideChar ch = static_cast<WideChar>(Message.WParam);
      TCustomForm* preview = ParentForm();
      if (preview && preview != this && preview->KeyPreview() && preview->DoKeyPress(ch)) return;
      if (DoKeyPress(ch)) return;
      // A handler may have replaced the character, so the changed one goes to the window.
      Message.WParam = ch;
      DefaultHandler(Message);
      return;
    }
    case WM_SETFOCUS:
      if (TCustomForm* form = ParentForm(); form && form != this) form->SetFocusedControl(this);
      DefaultHandler(Message);
      return;
    case WM_WINDOWPOSCHANGED:
      DefaultHandler(Message);
      // The default handling comes first; then the control's fields take over the bounds the
      // window really has.
      UpdateBounds();
      return;
    case WM_SIZE:
      DefaultHandler(Message);
      Realign();
      return;
    case WM_NCDESTROY:
      // The last message of a window. The property is removed while the handle is still valid, and
      // after that the control counts as having no window.
      DefaultHandler(Message);
      if (FHandle) RemovePropW(FHandle, kControlProp);
      FHandle = nullptr;
      return;
    case CM_ENABLEDCHANGED:
      Invalidate();
      return;
    case CM_COLORCHANGED:
      FBrush->SetColor(EffectiveColor());
      Invalidate();
      // Every child is told, but just those with FParentColor set take the colour over and pass it
      // on.
      for (TControl* c : FControls) c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
      return;
    case CN_CTLCOLOREDIT:
    case CN_CTLCOLORLISTBOX:
    case CN_CTLCOLORSTATIC: {
      // Our font's colour on our colour.
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      SetTextColor(dc, ColorToRGB(FFont->Color()));
      SetBkColor(dc, ColorToRGB(EffectiveColor()));
      // The system uses the returned brush without freeing it; it stays the property of FBrush.
      Message.Result = reinterpret_cast<LRESULT>(Brush()->Handle());
      return;
    }
    case CM_FONTCHANGED:
      if (FHandle) SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 0);
      Invalidate();
      for (TControl* c : FControls) c->Perform(CM_PARENTFONTCHANGED, 0, 0);
      return;
    case CM_SHOWHINTCHANGED:
      for (TControl* c : FControls)
        if (c->FParentShowHint) {
          c->FShowHint = FShowHint;
          c->Perform(CM_SHOWHINTCHANGED, 0, 0);
        }
      return;
    case CM_INVALIDATE:
      Invalidate();
      return;
    case CM_FOCUSCHANGED:
      // Every control of the form hears which one has the focus now.
      for (TControl* c : std::vector<TControl*>(FControls)) c->Perform(CM_FOCUSCHANGED, Message.WParam, Message.LParam);
      return;
    case CM_DIALOGCHAR:
      // The form asks the windowed controls itself; their graphic children
      // hear it from them.
      for (TControl* c : std::vector<TControl*>(FControls))
        if (!dynamic_cast<TWinControl*>(c) && c->Perform(CM_DIALOGCHAR, Message.WParam, Message.LParam)) {
          Message.Result = 1;
          return;
        }
      Message.Result = 0;
      return;
    case CM_RECREATEWND:
      RecreateWnd();
      return;
    case CM_PARENTCTL3DCHANGED:
      if (FParentCtl3D && FParent) {
        SetCtl3D(FParent->FCtl3D);
        // SetCtl3D clears the link to the parent as if the value had been set by hand, so it is
        // restored here.
        FParentCtl3D = true;
      }
      return;
    default:
      break;
  }
  TControl::WndProc(Message);
}

// ---- TGraphicControl and TCustomControl ---------------------------------------------
namespace {

// Runs Paint with a control's canvas on DC (PaintDC says which DC while it
// runs) and the control's font in it; the canvas lets go of the DC however
// Paint ends.
template <class TPaint>
void PaintThroughCanvas(HDC DC, HDC& PaintDC, TCanvas* Canvas, TFont* Font, TPaint&& Paint) {
  struct TRelease {
    HDC& Slot;
    TCanvas* Drawn;
    ~TRelease() {
      Drawn->SetHandle(nullptr);
      Slot = nullptr;
    }
  };
  PaintDC = DC;
  Canvas->SetHandle(DC);
  TRelease release{PaintDC, Canvas};
  // The canvas keeps its own font object, so the control's font is copied in for each paint.
  Canvas->Font()->Assign(Font);
  Paint();
}

}  // namespace

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner), FCanvas(std::make_unique<TCanvas>()) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::WndProc(TMessage& Message) {
  // WParam carries the DC that the parent's PaintControls has already shifted and clipped. Without
  // one there is nothing to draw on and the message goes to the base class.
  if (Message.Msg == WM_PAINT && Message.WParam) {
    const HDC dc = reinterpret_cast<HDC>(Message.WParam);
    PaintThroughCanvas(dc, FPaintDC, FCanvas.get(), FFont.get(), [this] { Paint(); });
    return;
  }
  TControl::WndProc(Message);
}

void TControl::DoContextPopup(const TPoint& MousePos, bool& Handled) {
  if (OnContextPopup) OnContextPopup(this, MousePos, Handled);
}

void TGraphicControl::Paint() {
  if (OnPaint) OnPaint(this);
}

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner), FCanvas(std::make_unique<TCanvas>()) {
  FControlStyle |= csAcceptsControls;
}

TCustomControl::~TCustomControl() = default;

void TCustomControl::WndProc(TMessage& Message) {
  if (Message.Msg == WM_PAINT) {
    // The control paints its window itself.
    TControlState saved = FControlState & csCustomPaint;
    // Makes WMPaint take the PaintHandler path even without children, so PaintWindow is called.
    // The former state of the bit is put back afterwards, which keeps nested paints right.
    FControlState |= csCustomPaint;
    try {
      TWinControl::WndProc(Message);
    } catch (...) {
      FControlState = (FControlState & ~csCustomPaint) | saved;
      throw;
    }
    FControlState = (FControlState & ~csCustomPaint) | saved;
    return;
  }
  TWinControl::WndProc(Message);
}

// Replaces the window class's own painting with Paint, so DefaultHandler is not asked to draw.
void TCustomControl::PaintWindow(HDC DC) {
  PaintThroughCanvas(DC, FPaintDC, FCanvas.get(), FFont.get(), [this] { Paint(); });
}

void TCustomControl::Paint() {
  if (OnPaint) OnPaint(this);
}

// ---- TControlCanvas ----------------------------------------------------------------
TControlCanvas::~TControlCanvas() { FreeHandle(); }

void TControlCanvas::SetControl(TControl* Value) {
  if (FControl == Value) return;
  // The DC belongs to the old control's window and must go back before the control changes.
  FreeHandle();
  FControl = Value;
}

void TControlCanvas::FreeHandle() {
  if (!FDeviceContext) return;
  HDC dc = FDeviceContext;
  // Cleared before anything is called, so a nested call finds nothing to release. The canvas gives
  // up the handle before the DC is returned with the window it came from.
  FDeviceContext = nullptr;
  if (HandleAllocated() && Handle() == dc) SetHandle(nullptr);
  ReleaseDC(FWindowHandle, dc);
  FWindowHandle = nullptr;
}

void TControlCanvas::CreateHandle() {
  if (!FControl) return;
  auto* w = dynamic_cast<TWinControl*>(FControl);
  TWinControl* host = w ? w : FControl->Parent();
  // Does not force a window into being; without one the canvas simply gets no handle.
  if (!host || !host->HandleAllocated()) return;
  FWindowHandle = host->Handle();
  FDeviceContext = GetDCEx(FWindowHandle, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS);
  if (!FDeviceContext) return;
  if (!w) {
    // A graphic control draws on its part of the parent.
    SetWindowOrgEx(FDeviceContext, -FControl->Left(), -FControl->Top(), nullptr);
    // With the origin set to (-30, -10) for a control at (30, 10), logical (0, 0) falls on its
    // corner in the parent, so the clip is given in the control's own coordinates.
    IntersectClipRect(FDeviceContext, 0, 0, FControl->Width(), FControl->Height());
  }
  SetHandle(FDeviceContext);
}

// ---- TMouse --------------------------------------------------------------------------
namespace {
TMouse gMouse;
}
TMouse* Mouse = &gMouse;

TPoint TMouse::CursorPos() const {
  POINT p;
  GetCursorPos(&p);
  return TPoint(p);
}

void TMouse::SetCursorPos(const TPoint& Value) { ::SetCursorPos(Value.X, Value.Y); }

HWND TMouse::Capture() const { return GetCapture(); }

void TMouse::SetCapture(HWND Value) {
  if (Value) ::SetCapture(Value);
  else ReleaseCapture();
}

int TMouse::WheelScrollLines() const {
  // Three lines remain if the system call fails. The system's value for scrolling a page at a time
  // is the largest UINT and comes out as -1.
  UINT n = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &n, 0);
  return static_cast<int>(n);
}
