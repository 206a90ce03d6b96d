// The windowless picture button of tool bars: a face skin part and/or a
// glyph (skin part or picture), a caption that may wrap, and a Down state
// that can stick and be exclusive within a group of siblings.
#pragma once

#include <memory>

#include "FTControl/ZNButton.h"

class TZNSkinButton : public TGraphicControl {
public:
  // The button's look: up, disabled, pressed, held down.
  enum : uint8_t { bsUp = 0, bsDisabled = 1, bsPressed = 2, bsHeldDown = 3 };

  explicit TZNSkinButton(TComponent* AOwner);
  ~TZNSkinButton() override;

  void SetSkin(const WideString& ItemName, int PartId);
  void SetGlyphSkin(const WideString& ItemName, int PartId);
  void LoadSkin();
  void LoadGlyphSkin();
  TSkinItemPart* FacePart() const { return FFacePart; }
  TSkinItemPart* GlyphPart() const { return FGlyphPart; }
  const WideString& SkinName() const { return FSkinName; }
  int SkinPartId() const { return FSkinPartId; }
  const WideString& GlyphSkinName() const { return FGlyphSkinName; }
  int GlyphPartId() const { return FGlyphPartId; }

  bool Down() const { return FDown; }
  void SetDown(bool Value);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  int DownOffset() const { return FDownOffset; }
  void SetDownOffset(int Value) { FDownOffset = Value; }
  TZNButtonLayout Layout() const { return FLayout; }
  void SetLayout(TZNButtonLayout Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalAlignment Value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int Value);
  // Values below -1 are refused.
  int Margin() const { return FMargin; }
  void SetMargin(int Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // Stored only: the face part's fill mode decides how the face is drawn.
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool FaceStretch() const { return FFaceStretch; }
  TPicture* Glyph();
  void SetGlyph(TPicture* Value);
  bool HasGlyph() const { return FGlyph != nullptr; }

  uint8_t State() const { return FState; }
  bool MouseInControl() const { return FMouseInControl; }
  bool IsDragging() const { return FDragging; }
  // The glyph picture's size, else the glyph part's state 0, else 0 x 0.
  void GetGlyphSize(int& Width, int& Height);
  // The caption of the last paint as it was drawn (cut to fit with WordWrap)
  // and its rectangle.
  const WideString& DrawnCaption() const { return FDrawnCaption; }
  TRect CaptionRect() const { return FCaptionRect; }

protected:
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  // Measures (DT_CALCRECT in Flags: R becomes the extent) or draws the caption.
  void DrawCaption(TRect& R, UINT Flags);
  void DrawGlyph(int X, int Y);
  void UpdateTracking();
  void AnnounceToGroup();
  bool Inside(int X, int Y);

  int FGroupIndex = 0;
  bool FDown = false;
  bool FDragging = false;
  bool FAllowAllUp = false;
  TZNButtonLayout FLayout = blGlyphLeft;
  int FSpacing = 4;
  bool FTransparent = false;
  int FMargin = 4;
  bool FMouseInControl = false;
  TSkinItemPart* FFacePart = nullptr;
  TSkinItemPart* FGlyphPart = nullptr;
  WideString FSkinName, FGlyphSkinName;
  int FSkinPartId = 0, FGlyphPartId = 0;
  TVerticalAlignment FVerticalAlignment = taVerticalCenter;
  bool FExclusive = false;
  int FDownOffset = 1;
  TAlignment FAlignment = taCenter;
  bool FWordWrap = false;
  std::unique_ptr<TPicture> FGlyph;
  bool FFaceStretch = false;
  bool FStretch = true;
  uint8_t FState = bsUp;
  WideString FDrawnCaption;
  TRect FCaptionRect;
};
