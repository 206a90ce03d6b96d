#include "FTControl/ZNRadioButton.h"

#include "FTControl/ZNCommon.h"
#include "platform/vcl/Themes.h"

TZNRadioButton::TZNRadioButton(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = (FControlStyle | csOpaque) & ~csAcceptsControls;
  SetParentColor(true);
  SetParentFont(true);
  SetTabStop(true);
  FAutoSize = true;
  LoadSkin();
  SetBounds(0, 0, 121, 17);
}

TZNRadioButton::~TZNRadioButton() = default;

void TZNRadioButton::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->GetItem(FSkinName) : nullptr;
  if (FSkinItem) TSkinItemPart::ApplyToControl(FSkinItem->GetPartByIndex(0), this);
  Invalidate();
}

void TZNRadioButton::SetChecked(bool Value) {
  if (FChecked == Value) return;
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

void TZNRadioButton::SetShadow(bool Value) {
  FShadow = Value;
  Invalidate();
}

void TZNRadioButton::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  if (Value) {
    FControlStyle = (FControlStyle & ~csOpaque) | csParentBackground;
    SetDoubleBuffered(true);
  } else {
    FControlStyle = (FControlStyle | csOpaque) & ~csParentBackground;
  }
  Invalidate();
}

void TZNRadioButton::StyleChanged() {
  AdjustSize();
  Invalidate();
}

void TZNRadioButton::SetLayout(TTextLayout Value) {
  FStyle.Layout = Value;
  StyleChanged();
}
void TZNRadioButton::SetSpacing(int Value) {
  FStyle.Spacing = Value;
  StyleChanged();
}
void TZNRadioButton::SetAlignment(TAlignment Value) {
  FStyle.Alignment = Value;
  StyleChanged();
}
void TZNRadioButton::SetWordWrap(bool Value) {
  FStyle.WordWrap = Value;
  StyleChanged();
}

TCheckCaptionStyle TZNRadioButton::Style() const {
  TCheckCaptionStyle s = FStyle;
  s.Shadow = FShadow;
  s.Enabled = FEnabled;
  return s;
}

SIZE TZNRadioButton::GlyphSize() {
  if (!FSkinItem) return SIZE{13, 13};
  TSkinItemState* s = CheckGlyphState(FSkinItem, FChecked, FEnabled, FPressed, FHot);
  return s ? SIZE{s->GetWidth(), s->GetHeight()} : SIZE{0, 0};
}

void TZNRadioButton::DrawGlyph(const TRect& R) {
  HDC dc = Canvas()->Handle();
  if (FSkinItem) {
    if (TSkinItemState* s = CheckGlyphState(FSkinItem, FChecked, FEnabled, FPressed, FHot))
      s->Draw(Canvas(), R, 0, nullptr, false, false);
    return;
  }
  TThemeServices& t = ThemeServices();
  if (t.ThemesEnabled()) {
    const int state = !FEnabled ? 3 : FPressed ? 2 : FHot ? 1 : 0;
    const auto detail =
        static_cast<TThemedButton>((FChecked ? tbRadioButtonCheckedNormal : tbRadioButtonUncheckedNormal) + state);
    // The parent shows under the round glyph.
    if (FParent && FParent->DoubleBuffered()) {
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

void TZNRadioButton::Paint() {
  TCanvas* c = Canvas();
  c->Font()->Assign(Font());
  const TRect client = ClientRect();
  FPlaces = PaintCheckControl(c, client, Height(), GlyphSize(), Caption(), Style(),
                              [this](const TRect& R) { DrawGlyph(R); });
  if (Focused() && !Caption().empty()) DrawCheckFocus(c, FPlaces, client.Height());
}

bool TZNRadioButton::CanAutoSize(int& NewWidth, int& NewHeight) {
  const SIZE s = CheckAutoSize(Font(), GlyphSize(), Caption(), Style(), Width(), Height());
  NewWidth = s.cx;
  NewHeight = s.cy;
  return true;
}

void TZNRadioButton::Click() {
  SetChecked(true);
  TCustomControl::Click();
}

void TZNRadioButton::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
  if (!HasState(csDesigning)) Params.WindowClass.style &= ~CS_DBLCLKS;
}

void TZNRadioButton::Loaded() {
  TCustomControl::Loaded();
  LoadSkin();
  AdjustSize();
}

void TZNRadioButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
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
    case WM_ERASEBKGND:
      if (FTransparent) {
        const bool forBuffer = Message.WParam == static_cast<WPARAM>(Message.LParam);
        if (!FDoubleBuffered || forBuffer) DrawParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
        Message.Result = 1;
        return;
      }
      break;
    case WM_KEYDOWN:
      if (Message.WParam == VK_SPACE && FEnabled) {
        FPressed = true;
        Invalidate();
      }
      break;
    case WM_KEYUP:
      if (Message.WParam == VK_SPACE && FPressed) {
        FPressed = false;
        SetChecked(true);
        Invalidate();
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TCustomControl::WndProc(Message);
      Invalidate();
      return;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && CanFocus()) {
        SetFocus();
        Message.Result = 1;
        return;
      }
      break;
    case CN_COMMAND:
      if (HIWORD(Message.WParam) == 0) {  // BN_CLICKED
        Click();
        return;
      }
      break;
    case CM_ENABLEDCHANGED:
      if (!FEnabled) FHot = FPressed = false;
      break;
    case CM_MOUSEENTER:
      FHot = true;
      Invalidate();
      break;
    case CM_MOUSELEAVE:
      FHot = false;
      Invalidate();
      break;
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
      TCustomControl::WndProc(Message);
      StyleChanged();
      return;
    case CM_SYSCOLORCHANGE:
      Invalidate();
      break;
    case WM_SKINCHANGED:
      LoadSkin();
      AdjustSize();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}
