#include "FTControl/ZNSpeedButton.h"

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ImgList.h"

TZNSpeedButton::TZNSpeedButton(TComponent* AOwner)
    : TGraphicControl(AOwner), FGlyph(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 25, 25);
  FControlStyle = csCaptureMouse | csDoubleClicks;
  FGlyph->OnChange = [this](TObject*) { Invalidate(); };
  LoadSkinColors();
}

TZNSpeedButton::~TZNSpeedButton() = default;

void TZNSpeedButton::LoadSkinColors() {
  auto color = [](const char16_t* Name) {
    return SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"SpeedButton", Name, SkinClNone)) : clNone;
  };
  FColorFocused = color(u"FocusColor");
  FColorBorder = FColorHighLight = FColorShadow = color(u"BorderColor");
  FControlColor = color(u"ControlColor");
  FBackColor = color(u"BackColor");
}

#define FOT_SETTER(Name, Type, Field) \
  void TZNSpeedButton::Set##Name(Type Value) { \
    if (Field == Value) return;               \
    Field = Value;                            \
    Invalidate();                             \
  }
FOT_SETTER(TransparentMode, TTransparentMode, FTransparentMode)
FOT_SETTER(ColorDown, TColor, FColorDown)
FOT_SETTER(ColorBorder, TColor, FColorBorder)
FOT_SETTER(ColorFocused, TColor, FColorFocused)
FOT_SETTER(ColorHighLight, TColor, FColorHighLight)
FOT_SETTER(ColorShadow, TColor, FColorShadow)
FOT_SETTER(Layout, TZNButtonLayout, FLayout)
FOT_SETTER(Spacing, int, FSpacing)
#undef FOT_SETTER

void TZNSpeedButton::SetNumGlyphs(int Value) {
  Value = std::clamp(Value, 1, 4);
  if (Value == FNumGlyphs) return;
  FNumGlyphs = Value;
  Invalidate();
}

void TZNSpeedButton::SetMargin(int Value) {
  if (Value < -1 || Value == FMargin) return;
  FMargin = Value;
  Invalidate();
}

void TZNSpeedButton::SetGlyph(TBitmap* Value) {
  FGlyph->Assign(Value);
  if (Value && !FGlyph->Empty() && FGlyph->Width() % FGlyph->Height() == 0) {
    const int n = FGlyph->Width() / FGlyph->Height();
    FNumGlyphs = n > 4 ? 1 : n;
  }
  Invalidate();
}

void TZNSpeedButton::SetGroupIndex(int Value) {
  FGroupIndex = Value;
  AnnounceToGroup();
}

void TZNSpeedButton::SetAllowAllUp(bool Value) {
  FAllowAllUp = Value;
  AnnounceToGroup();
}

void TZNSpeedButton::SetDown(bool Value) {
  if (FGroupIndex == 0) Value = false;
  if (Value == FDown || (FDown && !FAllowAllUp)) return;
  FDown = Value;
  if (Value) {
    if (FState == bsUp) Invalidate();
    FState = bsHeldDown;
    AnnounceToGroup();
  } else {
    FState = bsUp;
    Repaint();
  }
}

void TZNSpeedButton::AnnounceToGroup() { AnnounceButtonDown(this, FGroupIndex); }

void TZNSpeedButton::Click() {
  if (FParent)
    if (TCustomForm* form = ParentForm()) form->SetModalResult(FModalResult);
  TGraphicControl::Click();
}

void TZNSpeedButton::DblClick() {
  if (FDown) TGraphicControl::DblClick();
}

void TZNSpeedButton::Loaded() {
  TGraphicControl::Loaded();
  Invalidate();
}

void TZNSpeedButton::Paint() {
  TCanvas* c = Canvas();
  const TRect client = ClientRect();
  const bool hasGlyph = !FGlyph->Empty();
  const TColor mask = hasGlyph ? FGlyph->Canvas()->Pixels(0, FGlyph->Height() - 1) : clNone;
  const TPoint offset = FState == bsPressed || FState == bsHeldDown ? TPoint(1, 1) : TPoint(0, 0);
  CalcSpeedButtonLayout(c, client, offset, FLayout, FSpacing, FMargin, hasGlyph ? FGlyph.get() : nullptr, FNumGlyphs,
                        Caption(), FTextBounds, FGlyphPos);
  if (FEnabled) {
    if (FState == bsDisabled) FState = FDown && FGroupIndex != 0 ? bsHeldDown : bsUp;
  } else {
    FState = bsDisabled;
    FDragging = false;
  }
  // Background.
  c->Brush()->SetStyle(bsSolid);
  auto fill = [&](TColor Color) {
    c->Brush()->SetColor(Color);
    c->FillRect(client);
  };
  if (FTransparentMode == tmNotFocused) {
    if (FMouseIn) fill(FState == bsDisabled ? Color() : FState == bsPressed ? FColorDown : FColorFocused);
  } else if (FTransparentMode == tmNone) {
    switch (FState) {
      case bsUp:
        DrawVerticalGradient(c, FBackColor, FControlColor, client.Left + 1, client.Top + 1, client.Right - 1,
                             client.Bottom - 1);
        break;
      case bsDisabled: fill(Color()); break;
      case bsPressed:
        DrawVerticalGradient(c, FControlColor, FBackColor, client.Left + 1, client.Top + 1, client.Right - 1,
                             client.Bottom - 1);
        break;
      default: fill(FMouseIn ? FColorFocused : FColorDown); break;
    }
  }
  DrawFrameBorder(c, client, FColorBorder, FColorBorder, 1);
  if (hasGlyph) {
    // The image of the strip for the state.
    static const int kImage[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 2, 2}, {0, 1, 2, 3}};
    const int index = std::min(kImage[FNumGlyphs - 1][FState], FNumGlyphs - 1);
    const int gw = FGlyph->Width() / FNumGlyphs, gh = FGlyph->Height();
    TBitmap image(gw, gh);
    image.SetPixelFormat(pf24bit);
    image.Canvas()->CopyRect(Rect(0, 0, gw, gh), FGlyph->Canvas(), Bounds(index * gw, 0, gw, gh));
    TColor key = mask;
    std::unique_ptr<TBitmap> disabled;
    if (FNumGlyphs == 1 && FState == bsDisabled) {
      disabled.reset(CreateDisabledGlyph(&image, clBlack, clBtnFace, clBtnHighlight, clBtnShadow, true));
      key = disabled->Canvas()->Pixels(0, gh - 1);
    }
    TImageList list(nullptr, gw, gh);
    list.AddMasked(disabled ? disabled.get() : &image, key);
    list.Draw(c, FGlyphPos.X, FGlyphPos.Y, 0);
  }
  const WideString caption = Caption();
  if (!caption.empty()) {
    c->Brush()->SetStyle(bsClear);
    const UINT flags = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
    if (FState == bsDisabled) {
      TRect r = FTextBounds;
      r.Left += 1, r.Top += 1, r.Right += 1, r.Bottom += 1;
      c->Font()->SetColor(clBtnHighlight);
      c->DrawText(r, caption, flags);
      c->Font()->SetColor(clBtnShadow);
    }
    TRect r = FTextBounds;
    c->DrawText(r, caption, flags);
  }
}

void TZNSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  if (!FDown) {
    FState = bsPressed;
    Invalidate();
  }
  FDragging = true;
}

void TZNSpeedButton::MouseMove(TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (!FDragging) return;
  uint8_t state = FDown ? bsHeldDown : bsUp;
  if (X >= 0 && X < ClientWidth() && Y >= 0 && Y <= ClientHeight()) state = FDown ? bsHeldDown : bsPressed;
  if (state != FState) {
    FState = state;
    Invalidate();
  }
}

void TZNSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (!FDragging) return;
  FDragging = false;
  const bool doClick = X >= 0 && X < ClientWidth() && Y >= 0 && Y <= ClientHeight();
  if (FGroupIndex == 0) {
    FState = bsUp;
    FMouseIn = false;
    if (doClick) Invalidate();
  } else if (doClick) {
    SetDown(!FDown);
    if (FDown) Repaint();
  } else {
    if (FDown) FState = bsHeldDown;
    Repaint();
  }
  if (doClick) {
    Click();
  } else if (FMouseIn && FEnabled) {
    FMouseIn = false;
    Invalidate();
  }
  UpdateHover();
}

void TZNSpeedButton::UpdateHover() {
  FMouseIn = FindDragTarget(Mouse->CursorPos(), true) == this;
  Invalidate();
}

void TZNSpeedButton::ActionChange(TObject* Sender, bool CheckDefaults) {
  TGraphicControl::ActionChange(Sender, CheckDefaults);
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  if (!a || !FGlyph->Empty()) return;
  TCustomImageList* images = a->Images();
  if (!images || a->ImageIndex() < 0 || a->ImageIndex() >= images->Count()) return;
  FGlyph->SetSize(images->Width(), images->Height());
  FGlyph->Canvas()->Brush()->SetColor(clFuchsia);
  FGlyph->Canvas()->FillRect(Rect(0, 0, images->Width(), images->Height()));
  images->Draw(FGlyph->Canvas(), 0, 0, a->ImageIndex());
}

void TZNSpeedButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_BUTTONPRESSED: {
      auto* sender = dynamic_cast<TZNSpeedButton*>(reinterpret_cast<TControl*>(Message.LParam));
      if (sender && static_cast<int>(Message.WParam) == FGroupIndex && sender != this) {
        if (sender->Down() && FDown) {
          FDown = false;
          FState = bsUp;
          Invalidate();
        }
        FAllowAllUp = sender->AllowAllUp();
      }
      return;
    }
    case CM_ENABLEDCHANGED:
      if (!FEnabled) {
        FMouseIn = false;
        FState = bsDisabled;
      }
      UpdateHover();
      Repaint();
      return;
    case CM_MOUSEENTER:
      FMouseIn = true;
      break;
    case CM_MOUSELEAVE:
      FMouseIn = false;
      break;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && FEnabled) {
        Click();
        Message.Result = 1;
        return;
      }
      break;
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
    case CM_SYSCOLORCHANGE:
    case CM_PARENTCOLORCHANGED:
      TGraphicControl::WndProc(Message);
      Invalidate();
      return;
    case WM_SKINCHANGED:
      LoadSkinColors();
      Invalidate();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TGraphicControl::WndProc(Message);
}
