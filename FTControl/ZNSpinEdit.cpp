/*
 * Joins an edit box and a spin button into a number field. The arrows and the up and down keys end
 * in StepUp or StepDown, which read the text with GetValue, apply the increment and write the
 * result through SetValue. The text is the only store of the number, and the range is applied when
 * SetValue writes, so typed text may lie outside it until the focus leaves.
 */
#include "FTControl/ZNSpinEdit.h"

#include <climits>

#include "platform/rtl/SysUtils.h"
#include "platform/win/controls/Edit.h"

TZNSpinEditInteger::TZNSpinEditInteger(TComponent* AOwner) : TZNCustomEdit(AOwner) {
  FButton = new TSpinButton(this);
  FButton->SetWidth(22);
  FButton->SetHeight(10);
  FButton->SetVisible(true);
  FButton->SetParent(this);
  FButton->SetFocusControl(this);
  FButton->OnUpClick = [this](TObject*) { StepUp(); };
  FButton->OnDownClick = [this](TObject*) { StepDown(); };
  SetText(u"0");
  // With this style on, the component's name could be taken over as the text.
  FControlStyle &= ~csSetCaption;
}

TZNSpinEditInteger::~TZNSpinEditInteger() { FButton = nullptr; }

int TZNSpinEditInteger::ClampValue(int Value) const {
  if (FMinValue == FMaxValue) return Value;
  if (Value < FMinValue) return FMinValue;
  if (Value > FMaxValue) return FMaxValue;
  return Value;
}

int TZNSpinEditInteger::GetValue() {
  const WideString t = Trim(Text());
  // Decimal digits with an optional sign, within 32 bits.
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  // An empty text or a lone sign is no number, and neither is "12a", which the loop refuses at the
  // letter.
  if (i == t.size()) return FMinValue;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return FMinValue;
    v = v * 10 + (t[i] - u'0');
    // Stops long before the sum could overflow, yet lets 2147483648 through, because with a minus
    // sign it is INT_MIN. Without the sign the check after the loop refuses it.
    if (v > 2147483648LL) return FMinValue;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return FMinValue;
  return static_cast<int>(v);
}

void TZNSpinEditInteger::SetValue(int Value) { SetText(IntToStr(ClampValue(Value))); }

void TZNSpinEditInteger::StepUp() {
  if (FReadOnly) {
    MessageBeep(0);
    return;
  }
  // Summed in 64 bits, so 2147483647 plus 1 is held at INT_MAX instead of wrapping. SetValue then
  // applies the range.
  const long long v = static_cast<long long>(GetValue()) + FIncrement;
  SetValue(static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)));
}

void TZNSpinEditInteger::StepDown() {
  if (FReadOnly) {
    MessageBeep(0);
    return;
  }
  const long long v = static_cast<long long>(GetValue()) - FIncrement;
  SetValue(static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)));
}

bool TZNSpinEditInteger::AcceptsKey(WideChar Ch) {
  if (!FEditorEnabled && (Ch >= 32 || Ch == 8)) return false;
  return Ch == u'+' || Ch == u'-' || (Ch >= u'0' && Ch <= u'9') || Ch == u'.' || (Ch < 32 && Ch != 13);
}

int TZNSpinEditInteger::MinHeight() { return ScreenTextMetrics(Font()).tmHeight + 7; }

void TZNSpinEditInteger::UpdateEditRect() {
  if (!FHandle || !FButton) return;
  RECT r{0, 0, ClientWidth() - FButton->Width() - 3, ClientHeight()};
  // Ends the text area 3 pixels short of the button's width; this form of the message does not
  // redraw the edit.
  SendMessageW(FHandle, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&r));
}

void TZNSpinEditInteger::PlaceButton() {
  if (!FButton) return;
  UpdateEditRect();
  // At width 100 and height 24, a button 22 wide lands at 73 and is 18 high.
  FButton->SetBounds(Width() - FButton->Width() - 5, 0, FButton->Width(), Height() - 6);
}

void TZNSpinEditInteger::CreateParams(TCreateParams& Params) {
  TZNCustomEdit::CreateParams(Params);
  // Keeps the edit's own painting off the button, which is its child window.
  Params.Style |= WS_CLIPCHILDREN;
}

void TZNSpinEditInteger::CreateWnd() {
  TZNCustomEdit::CreateWnd();
  PlaceButton();
}

void TZNSpinEditInteger::Loaded() {
  TZNCustomEdit::Loaded();
  PlaceButton();
}

bool TZNSpinEditInteger::DoKeyDown(WORD& Key, TShiftState Shift) {
  if (Key == VK_UP) StepUp();
  else if (Key == VK_DOWN) StepDown();
  return TZNCustomEdit::DoKeyDown(Key, Shift);
}

bool TZNSpinEditInteger::DoKeyPress(WideChar& Key) {
  if (!AcceptsKey(Key)) {
    Key = 0;
    MessageBeep(0);
    return true;
  }
  return TZNCustomEdit::DoKeyPress(Key);
}

void TZNSpinEditInteger::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SIZE: {
      TZNCustomEdit::WndProc(Message);
      // The bounds would follow this message; they are needed now.
      UpdateBounds();
      if (Height() < MinHeight()) SetHeight(MinHeight());  // the resize places the button
      else PlaceButton();
      return;
    }
    case WM_PASTE:
    case WM_CUT:
      // Ctrl+V and Ctrl+X pass AcceptsKey as control characters, so pasting and cutting have to be
      // stopped here.
      if (!FEditorEnabled || FReadOnly) return;
      break;
    case CM_EXIT: {
      TZNCustomEdit::WndProc(Message);
      const int v = GetValue();
      // With a range of 1 to 10, a typed 50 becomes 10 on leaving.
      if (ClampValue(v) != v) SetValue(v);
      return;
    }
    default:
      break;
  }
  TZNCustomEdit::WndProc(Message);
}
