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

class TZNCheckBox : public TCustomControl {
public:
  explicit TZNCheckBox(TComponent* AOwner);
  ~TZNCheckBox() override;

  void LoadSkin();
  TSkinItem* SkinItem() const { return FSkinItem; }
  const WideString& SkinName() const { return FSkinName; }
  void SetSkinName(const WideString& Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  bool Hot() const { return FHot; }
  bool Pressed() const { return FPressed; }
  bool Shadow() const { return FShadow; }
  void SetShadow(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  TTextLayout Layout() const { return FStyle.Layout; }
  void SetLayout(TTextLayout Value);
  int Spacing() const { return FStyle.Spacing; }
  void SetSpacing(int Value);
  TAlignment Alignment() const { return FStyle.Alignment; }
  void SetAlignment(TAlignment Value);
  bool WordWrap() const { return FStyle.WordWrap; }
  void SetWordWrap(bool Value);
  // The glyph's size: the skin state's, else the platform glyph's 13 x 13.
  SIZE GlyphSize();
  // The layout of the last paint.
  const TCheckPlaces& Places() const { return FPlaces; }

  void Click() override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DrawGlyph(const TRect& R);
  TCheckCaptionStyle Style() const;
  void StyleChanged();

  TSkinItem* FSkinItem = nullptr;
  WideString FSkinName = u"CheckBox";
  bool FHot = false, FPressed = false;
  bool FChecked = false, FShadow = false, FTransparent = false;
  TCheckCaptionStyle FStyle;
  TCheckPlaces FPlaces;
};

// The same check box drawn by its parent; without the skin item it draws
// only its caption.
class TZNCheckBox2 : public TGraphicControl {
public:
  explicit TZNCheckBox2(TComponent* AOwner);
  ~TZNCheckBox2() override;

  // Finds the item among the loaded ones; it loads nothing.
  void LoadSkin();
  TSkinItem* SkinItem() const { return FSkinItem; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  bool Hot() const { return FHot; }
  bool Pressed() const { return FPressed; }
  bool Shadow() const { return FShadow; }
  void SetShadow(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  TTextLayout Layout() const { return FStyle.Layout; }
  void SetLayout(TTextLayout Value);
  int Spacing() const { return FStyle.Spacing; }
  void SetSpacing(int Value);
  TAlignment Alignment() const { return FStyle.Alignment; }
  void SetAlignment(TAlignment Value);
  bool WordWrap() const { return FStyle.WordWrap; }
  void SetWordWrap(bool Value);
  SIZE GlyphSize();
  const TCheckPlaces& Places() const { return FPlaces; }

  void Click() override;

protected:
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  TCheckCaptionStyle Style() const;
  void StyleChanged();

  bool FHot = false, FPressed = false, FChecked = false, FShadow = false;
  TSkinItem* FSkinItem = nullptr;
  WideString FSkinName = u"CheckBox";
  bool FTransparent = false;
  TCheckCaptionStyle FStyle;
  TCheckPlaces FPlaces;
};
