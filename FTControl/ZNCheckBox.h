// Check boxes drawn from the skin item "CheckBox" (part 0 the checked
// glyphs, part 1 the unchecked ones), with the themed or classic glyph when
// the skin has none: a windowed one with focus and the Space key, and one
// without a window of its own for places that make it in code.  The glyph
// and caption layout here is shared with the radio button.
#pragma once

#include <functional>

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/StdCtrls.h"

// How a check control lays out its glyph and caption.
struct TCheckCaptionStyle {
  TAlignment Alignment = taRightJustify;  // taRightJustify: the glyph left of the caption
  TTextLayout Layout = tlCenter;
  int Spacing = 4;
  bool WordWrap = false;
  bool Shadow = false;
  bool Enabled = true;
};

// Where the glyph and the caption of a check control went.
struct TCheckPlaces {
  TRect Glyph;
  TRect CaptionArea;  // moved by the layout
  int TextWidth = 0, TextHeight = 0;
};

UINT CheckCaptionFlags(const TCheckCaptionStyle& Style);
// Lays out and paints glyph and caption into Client on Canvas (its font set
// by the caller); DrawGlyph paints the glyph into the rectangle given.
TCheckPlaces PaintCheckControl(TCanvas* Canvas, const TRect& Client, int Height, SIZE GlyphSize,
                               const WideString& Caption, const TCheckCaptionStyle& Style,
                               const std::function<void(const TRect&)>& DrawGlyph);
// The size a check control takes with AutoSize: the caption measured in the
// space beside the glyph (on a screen context), plus glyph and spacing.
SIZE CheckAutoSize(TFont* Font, SIZE GlyphSize, const WideString& Caption, const TCheckCaptionStyle& Style,
                   int Width, int Height);
// A glyph state of Item for the check state (nil without item or state).
TSkinItemState* CheckGlyphState(TSkinItem* Item, bool Checked, bool Enabled, bool Pressed, bool Hot);
// The focus rectangle of a windowed check control around its caption.
void DrawCheckFocus(TCanvas* Canvas, const TCheckPlaces& Places, int ClientHeight);

// What every check control has: the check state, hot and pressed, the
// caption's layout and look, the auto size around glyph and caption.
template <class Base>
class TZNCheckControl : public Base {
public:
  explicit TZNCheckControl(TComponent* AOwner) : Base(AOwner) {}

  TSkinItem* SkinItem() const { return FSkinItem; }
  const WideString& SkinName() const { return FSkinName; }
  bool Checked() const { return FChecked; }
  virtual void SetChecked(bool Value) {
    if (FChecked == Value) return;
    FChecked = Value;
    this->Invalidate();
  }
  bool Hot() const { return FHot; }
  bool Pressed() const { return FPressed; }
  bool Shadow() const { return FShadow; }
  void SetShadow(bool Value) {
    FShadow = Value;
    this->Invalidate();
  }
  bool Transparent() const { return FTransparent; }
  TTextLayout Layout() const { return FStyle.Layout; }
  void SetLayout(TTextLayout Value) {
    FStyle.Layout = Value;
    StyleChanged();
  }
  int Spacing() const { return FStyle.Spacing; }
  void SetSpacing(int Value) {
    FStyle.Spacing = Value;
    StyleChanged();
  }
  TAlignment Alignment() const { return FStyle.Alignment; }
  void SetAlignment(TAlignment Value) {
    FStyle.Alignment = Value;
    StyleChanged();
  }
  bool WordWrap() const { return FStyle.WordWrap; }
  void SetWordWrap(bool Value) {
    FStyle.WordWrap = Value;
    StyleChanged();
  }
  // The glyph's size in the state now.
  virtual SIZE GlyphSize() = 0;
  // The layout of the last paint.
  const TCheckPlaces& Places() const { return FPlaces; }

protected:
  TCheckCaptionStyle Style() const {
    TCheckCaptionStyle s = FStyle;
    s.Shadow = FShadow;
    s.Enabled = this->FEnabled;
    return s;
  }
  void StyleChanged() {
    this->AdjustSize();
    this->Invalidate();
  }
  bool CanAutoSize(int& NewWidth, int& NewHeight) override {
    const SIZE s = CheckAutoSize(this->Font(), GlyphSize(), this->Caption(), Style(), this->Width(), this->Height());
    NewWidth = s.cx;
    NewHeight = s.cy;
    return true;
  }
  // The state of the glyph the skin item holds for the check state now.
  TSkinItemState* SkinGlyph() const { return CheckGlyphState(FSkinItem, FChecked, this->FEnabled, FPressed, FHot); }
  // The messages all check controls answer alike; true when handled whole.
  bool CheckControlMessage(TMessage& Message) {
    switch (Message.Msg) {
      case CM_ENABLEDCHANGED:
        if (!this->FEnabled) FHot = FPressed = false;
        return false;
      case CM_MOUSEENTER:
      case CM_MOUSELEAVE:
        FHot = Message.Msg == CM_MOUSEENTER;
        this->Invalidate();
        return false;
      case CM_TEXTCHANGED:
      case CM_FONTCHANGED:
        Base::WndProc(Message);
        StyleChanged();
        return true;
      default:
        return false;
    }
  }

  TSkinItem* FSkinItem = nullptr;
  WideString FSkinName = u"CheckBox";
  bool FHot = false, FPressed = false, FChecked = false, FShadow = false, FTransparent = false;
  TCheckCaptionStyle FStyle;
  TCheckPlaces FPlaces;
};

// The windowed check controls: focus, the Space key, the focus rectangle
// and the platform's glyph when the skin has none.
class TZNWinCheckControl : public TZNCheckControl<TCustomControl> {
public:
  explicit TZNWinCheckControl(TComponent* AOwner);

  void LoadSkin();
  void SetSkinName(const WideString& Value);
  void SetTransparent(bool Value);
  SIZE GlyphSize() override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  // The platform's glyph into R.
  virtual void DrawPlainGlyph(const TRect& R) = 0;
  // Space was let go after it pressed the control.
  virtual void SpaceReleased() = 0;
  // The caption's accelerator was typed and the control can take the focus.
  virtual void AccelPressed() = 0;
  void DrawGlyph(const TRect& R);
};

class TZNCheckBox : public TZNWinCheckControl {
public:
  explicit TZNCheckBox(TComponent* AOwner) : TZNWinCheckControl(AOwner) { LoadSkin(); }
  void Click() override;

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DrawPlainGlyph(const TRect& R) override;
  void SpaceReleased() override { SetChecked(!FChecked); }
  void AccelPressed() override;
};

// The same check box drawn by its parent; without the skin item it draws
// only its caption.
class TZNCheckBox2 : public TZNCheckControl<TGraphicControl> {
public:
  explicit TZNCheckBox2(TComponent* AOwner);

  // Finds the item among the loaded ones; it loads nothing.
  void LoadSkin();
  void SetTransparent(bool Value);
  SIZE GlyphSize() override;
  void Click() override;

protected:
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
};
