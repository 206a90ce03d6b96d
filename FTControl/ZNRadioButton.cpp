/*
 * Implements a radio button whose checked state is exclusive among the parent's controls with an
 * equal group index. A click or key release ends in SetChecked, which moves the tab stop and
 * unchecks the others before repainting. Mouse messages only set the pressed look here and then go
 * on to the base class.
 */
#include "FTControl/ZNRadioButton.h"

#include "FTControl/ZNCommon.h"
#include "platform/vcl/Themes.h"

TZNRadioButton::TZNRadioButton(TComponent* AOwner) : TZNWinCheckControl(AOwner) {
  FSkinName = u"RadioButton";
  LoadSkin();
}

void TZNRadioButton::SetChecked(bool Value) {
  if (FChecked == Value) return;
  // The recursive calls below pass false, so they skip the loop and cannot recurse further.
  SetTabStop(Value);
  FChecked = Value;
  if (Value && FParent) {
    for (int i = 0; i < FParent->ControlCount(); ++i) {
      auto* r = dynamic_cast<TZNRadioButton*>(FParent->Controls(i));
      if (!r || r == this || r->FGroupIndex != FGroupIndex) continue;
      r->SetChecked(false);
      // One tab stop per group: also the ones that were never checked.
      r->SetTabStop(false);
    }
  }
  Invalidate();
}

void TZNRadioButton::DrawPlainGlyph(const TRect& R) {
  HDC dc = Canvas()->Handle();
  TThemeServices& t = ThemeServices();
  if (t.ThemesEnabled()) {
    // Relies on the enum order normal, hot, pressed, disabled: a pressed checked button is
    // tbRadioButtonCheckedNormal + 2.
    const int state = !FEnabled ? 3 : FPressed ? 2 : FHot ? 1 : 0;
    const auto detail =
        static_cast<TThemedButton>((FChecked ? tbRadioButtonCheckedNormal : tbRadioButtonUncheckedNormal) + state);
    // The parent shows under the round glyph.
    if (FParent && FParent->DoubleBuffered()) {
      // Painting the parent may alter the DC, so its state is restored before the glyph is drawn.
      const int saved = SaveDC(dc);
      DrawParentBackground(this, dc);
      RestoreDC(dc, saved);
    } else if (HandleAllocated()) {
      RECT r = R;
      t.DrawParentBackground(Handle(), dc, &r);
    }
    t.DrawElement(dc, t.GetElementDetails(detail), R);
    return;
  }
  UINT state = DFCS_BUTTONRADIO;
  if (!FEnabled) state |= DFCS_INACTIVE;
  else if (FChecked || FPressed) state |= DFCS_CHECKED;
  RECT r = R;
  DrawFrameControl(dc, &r, DFC_BUTTON, state);
}

void TZNRadioButton::Click() {
  SetChecked(true);
  TCustomControl::Click();
}

void TZNRadioButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Returning here also keeps the message from the base class.
      if (!FEnabled) return;
      if (CanFocus()) SetFocus();
      FPressed = true;
      Invalidate();
      break;
    case WM_LBUTTONUP:
      if (!FEnabled) return;
      FPressed = false;
      Invalidate();
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      // Only the left button acts on a radio button.
      return;
    default:
      break;
  }
  TZNWinCheckControl::WndProc(Message);
}
