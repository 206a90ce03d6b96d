// The flat tool button of the picture factory's position choosers: drawn
// in its own colours (from skin item "SpeedButton"), with a strip of up to
// four glyph images and a one-line caption; it can stay down in a group.
#pragma once

#include <memory>

#include "FTControl/ZNCommon.h"
#include "platform/vcl/FormsEx.h"

class TZNSpeedButton : public TGraphicControl {
public:
  // How much background the button paints: none, only while hovered, all.
  enum TTransparentMode { tmAlways, tmNotFocused, tmNone };
  enum : uint8_t { bsUp = 0, bsDisabled = 1, bsPressed = 2, bsHeldDown = 3 };

  explicit TZNSpeedButton(TComponent* AOwner);
  ~TZNSpeedButton() override;

  virtual void LoadSkinColors();

  TTransparentMode TransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode Value);
  TBitmap* Glyph() { return FGlyph.get(); }
  // A copy; a strip whose width is a multiple of its height sets NumGlyphs.
  void SetGlyph(TBitmap* Value);
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int Value);
  TColor ColorDown() const { return FColorDown; }
  void SetColorDown(TColor Value);
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor Value);
  TColor ColorFocused() const { return FColorFocused; }
  void SetColorFocused(TColor Value);
  TColor ColorHighLight() const { return FColorHighLight; }
  void SetColorHighLight(TColor Value);
  TColor ColorShadow() const { return FColorShadow; }
  void SetColorShadow(TColor Value);
  TColor ControlColor() const { return FControlColor; }
  TColor BackColor() const { return FBackColor; }
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value);
  bool Down() const { return FDown; }
  void SetDown(bool Value);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool Value);
  TZNButtonLayout Layout() const { return FLayout; }
  void SetLayout(TZNButtonLayout Value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int Value);
  // Values below -1 are refused.
  int Margin() const { return FMargin; }
  void SetMargin(int Value);
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  uint8_t State() const { return FState; }
  bool MouseIn() const { return FMouseIn; }
  // Results of the last paint.
  TRect TextBounds() const { return FTextBounds; }
  TPoint GlyphPos() const { return FGlyphPos; }

  void Click() override;

protected:
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DblClick() override;
  void ActionChange(TObject* Sender, bool CheckDefaults) override;
  void AnnounceToGroup();
  void UpdateHover();

  TTransparentMode FTransparentMode = tmNone;
  TRect FTextBounds;
  TPoint FGlyphPos;
  int FNumGlyphs = 1;
  TColor FColorDown = clWhite;
  TColor FColorBorder = clNone;
  TColor FControlColor = clNone, FBackColor = clNone;
  TColor FColorHighLight = clNone, FColorShadow = clNone;
  TColor FColorFocused = clNone;
  int FGroupIndex = 0;
  std::unique_ptr<TBitmap> FGlyph;
  bool FDown = false, FDragging = false, FAllowAllUp = false;
  TZNButtonLayout FLayout = blGlyphTop;
  int FSpacing = 4, FMargin = -1;
  bool FMouseIn = false;
  TModalResult FModalResult = mrNone;
  uint8_t FState = bsUp;
};
