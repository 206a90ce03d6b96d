// The radio button drawn from the skin item "RadioButton" (part 0 the
// checked glyphs, part 1 the unchecked ones), or the themed or classic
// glyph: checking one unchecks the others of its parent with the same
// GroupIndex, and the checked one is its group's tab stop.
#pragma once

#include "FTControl/ZNCheckBox.h"

class TZNRadioButton : public TCustomControl {
public:
  explicit TZNRadioButton(TComponent* AOwner);
  ~TZNRadioButton() override;

  void LoadSkin();
  TSkinItem* SkinItem() const { return FSkinItem; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value) { FGroupIndex = Value; }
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
  void CreateParams(TCreateParams& Params) override;
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void DrawGlyph(const TRect& R);
  TCheckCaptionStyle Style() const;
  void StyleChanged();

  bool FHot = false, FPressed = false;
  int FGroupIndex = 0;
  bool FChecked = false, FShadow = false, FTransparent = false;
  TSkinItem* FSkinItem = nullptr;
  WideString FSkinName = u"RadioButton";
  TCheckCaptionStyle FStyle;
  TCheckPlaces FPlaces;
};
