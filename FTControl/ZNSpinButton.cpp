/*
 * Runs a pair of arrow buttons that repeat while held and turns their clicks into OnUpClick and
 * OnDownClick. A press starts the timer in TTimerSpeedButton, its ticks call Click, and the
 * handler set in the TSpinButton constructor passes the click on with the spin button as sender.
 * FFocusedButton is the arrow that the space key clicks. Its tbFocusRect flag follows the keyboard
 * focus, so code that changes either the focus or the chosen button has to keep the flag in step.
 */
#include "FTControl/ZNSpinButton.h"

#include "FTControl/ZNSkinEngine.h"

// ---- TTimerSpeedButton ---------------------------------------------------------------------
TTimerSpeedButton::~TTimerSpeedButton() = default;

void TTimerSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TZNSpeedButton::MouseDown(Button, Shift, X, Y);
  if (!(FTimeBtnState & tbAllowTimer)) return;
  if (!FRepeatTimer) {
    FRepeatTimer = new TWndLessTimer(this);
    FRepeatTimer->SetOnTimer([this](TObject* S) { TimerExpired(S); });
  }
  // TimerExpired leaves the interval at 100, so the long first wait has to be set again for this
  // press.
  FRepeatTimer->SetInterval(400);
  FRepeatTimer->SetEnabled(true);
}

void TTimerSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TZNSpeedButton::MouseUp(Button, Shift, X, Y);
  if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
}

void TTimerSpeedButton::TimerExpired(TObject*) {
  // Held down, the button clicks at about 400, 500 and 600 ms. The timer runs on when the check
  // below fails, so clicking resumes once the button is pressed and captured again.
  FRepeatTimer->SetInterval(100);
  // Only while held with the pointer on the button.
  if (FState != bsPressed || CaptureControl() != this) return;
  try {
    Click();
  } catch (...) {
    // With the timer left running, a failing click handler would be called again 100 ms later and
    // could fail over and over.
    FRepeatTimer->SetEnabled(false);
    throw;
  }
}

// ---- TSpinButton -----------------------------------------------------------------------------
TSpinButton::TSpinButton(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = (FControlStyle & ~(csAcceptsControls | csSetCaption)) | csFramed | csOpaque;
  auto make = [this](bool Up) {
    auto* b = new TTimerSpeedButton(this);
    b->OnClick = [this](TObject* S) { ButtonClick(S); };
    b->OnMouseDown = [this](TObject* S, TMouseButton Btn, TShiftState, int, int) { ButtonMouseDown(S, Btn); };
    b->SetVisible(true);
    b->SetEnabled(true);
    b->SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
    b->SetParent(this);
    DefaultArrow(b, Up);
    return b;
  };
  FUpButton = make(true);
  FDownButton = make(false);
  // The key and focus handlers use FFocusedButton without a null check, so it needs a value from
  // the start.
  FFocusedButton = FUpButton;
  // Lays out the buttons through AdjustButtons, so it has to follow their creation.
  SetBounds(FLeft, FTop, 21, 10);
}

// Draws a triangle in the skin's border colour, or clNone without a skin engine, on a black 5 by 6
// bitmap. The up arrow has its base on row 4 and its tip at (2, 2). SetGlyph takes a copy, so the
// bitmap can be local.
void TSpinButton::DefaultArrow(TTimerSpeedButton* Button, bool Up) {
  TBitmap bmp(5, 6);
  bmp.SetPixelFormat(pf24bit);
  TCanvas* c = bmp.Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, 5, 6));
  const TColor color = SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"SpinButton", u"BorderColor", SkinClNone)) : clNone;
  c->Pen()->SetColor(color);
  c->Brush()->SetColor(color);
  if (Up) c->Polygon({TPoint(0, 4), TPoint(4, 4), TPoint(2, 2)});
  else c->Polygon({TPoint(0, 2), TPoint(4, 2), TPoint(2, 4)});
  Button->SetGlyph(&bmp);
  // Resets a count left by an earlier strip of several images.
  Button->SetNumGlyphs(1);
  Button->SetMargin(2);
  Button->SetLayout(Up ? blGlyphTop : blGlyphBottom);
}

void TSpinButton::SetUpGlyph(TBitmap* Value) {
  if (Value) FUpButton->SetGlyph(Value);
  else DefaultArrow(FUpButton, true);
}

void TSpinButton::SetDownGlyph(TBitmap* Value) {
  if (Value) FDownButton->SetGlyph(Value);
  else DefaultArrow(FDownButton, false);
}

void TSpinButton::SetFocusControl(TWinControl* Value) {
  FFocusControl = Value;
  // Asks for the opRemove call in which Notification clears the pointer before it can dangle.
  if (Value) Value->FreeNotification(this);
}

void TSpinButton::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

void TSpinButton::AdjustButtons() {
  // Nothing is placed while loading; Loaded does it at the end.
  if (!FUpButton || !FDownButton || HasState(csLoading)) return;
  const int h = Height();
  FUpButton->SetBounds(0, 0, 11, h);
  // The buttons share column 10: columns 0 to 10 and 10 to 20 make up the 21 pixels set in the
  // constructor.
  FDownButton->SetBounds(10, 0, 11, h);
}

void TSpinButton::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  AdjustButtons();
}

void TSpinButton::Loaded() {
  TCustomControl::Loaded();
  AdjustButtons();
}

void TSpinButton::Paint() { DrawDesignFrame(this, Canvas()); }

void TSpinButton::ButtonClick(TObject* Sender) {
  if (Sender == FUpButton && OnUpClick) OnUpClick(this);
  if (Sender == FDownButton && OnDownClick) OnDownClick(this);
}

void TSpinButton::ButtonMouseDown(TObject* Sender, TMouseButton Button) {
  if (Button != mbLeft) return;
  // The pressed arrow is remembered before the focus moves, so that WM_SETFOCUS flags the right
  // button.
  if (auto* b = dynamic_cast<TTimerSpeedButton*>(Sender)) SetFocusBtn(b);
  if (FFocusControl && FFocusControl->TabStop() && FFocusControl->CanFocus() && !FFocusControl->Focused())
    FFocusControl->SetFocus();
  else if (TabStop() && CanFocus() && !Focused())
    SetFocus();
}

void TSpinButton::SetFocusBtn(TTimerSpeedButton* Button) {
  if (!TabStop() || !CanFocus() || Button == FFocusedButton) return;
  FFocusedButton->SetTimeBtnState(FFocusedButton->TimeBtnState() & ~TTimerSpeedButton::tbFocusRect);
  FFocusedButton = Button;
  if (Focused()) {
    FFocusedButton->SetTimeBtnState(FFocusedButton->TimeBtnState() | TTimerSpeedButton::tbFocusRect);
    Invalidate();
  }
}

bool TSpinButton::DoKeyDown(WORD& Key, TShiftState Shift) {
  if (TCustomControl::DoKeyDown(Key, Shift)) return true;
  switch (Key) {
    case VK_SPACE: FFocusedButton->Click(); return true;
    case VK_UP:
      SetFocusBtn(FUpButton);
      FUpButton->Click();
      return true;
    case VK_DOWN:
      SetFocusBtn(FDownButton);
      FDownButton->Click();
      return true;
    default: return false;
  }
}

void TSpinButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_GETDLGCODE:
      // Claims the arrow keys, which dialog navigation would otherwise use to move the focus, so
      // that DoKeyDown gets them.
      Message.Result = DLGC_WANTARROWS;
      return;
    case WM_SIZE:
      TCustomControl::WndProc(Message);
      AdjustButtons();
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      TCustomControl::WndProc(Message);
      const unsigned s = FFocusedButton->TimeBtnState();
      FFocusedButton->SetTimeBtnState(Message.Msg == WM_SETFOCUS ? s | TTimerSpeedButton::tbFocusRect
                                                                 : s & ~TTimerSpeedButton::tbFocusRect);
      FFocusedButton->Invalidate();
      return;
    }
    default:
      TCustomControl::WndProc(Message);
      return;
  }
}
