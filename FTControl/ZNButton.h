// The skinned dialog push button: a face from a skin part (item "Button"
// part 0 unless told otherwise) or the plain themed face, a caption and an
// optional icon beside it, and the dialog behaviour of a standard push
// button (Default and Cancel keys, ModalResult, the focus, the Space key).
#pragma once

#include <memory>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/FormsEx.h"

// The size of a picture used as a button glyph: icons by their colour
// bitmap, other graphics by their own size; 0 x 0 for an empty picture.
void GlyphPictureSize(TPicture* Picture, int& Width, int& Height);
// Draws Picture's graphic at X, Y as a button glyph: icons unchanged, other
// graphics with Transparent as their transparency, grey when the button is
// disabled.
void DrawGlyphPicture(TCanvas* Canvas, TPicture* Picture, int X, int Y, bool Enabled, bool Transparent);
// Whether Picture holds a graphic worth drawing.
bool HasGlyphGraphic(TPicture* Picture);

class TZNCustomButton : public TCustomControl {
public:
  explicit TZNCustomButton(TComponent* AOwner);
  ~TZNCustomButton() override;

  void SetSkin(const WideString& ItemName, int PartId);
  void SetIconSkin(const WideString& ItemName, int PartId);
  void LoadSkin();
  // The icon item must already be loaded: this looks, it does not load.
  void LoadIconSkin();
  TSkinItemPart* FacePart() const { return FFacePart; }
  TSkinItemPart* IconPart() const { return FIconPart; }
  const WideString& SkinName() const { return FSkinName; }
  int SkinPartId() const { return FSkinPartId; }
  const WideString& IconSkinName() const { return FIconSkinName; }
  int IconPartId() const { return FIconPartId; }

  // Answers Enter: set by the focus or a press, cleared by losing it.
  bool Active() const { return FActive; }
  bool Hot() const { return FHot; }
  bool Pressed() const { return FPressed; }

  TZNButtonLayout Layout() const { return FLayout; }
  void SetLayout(TZNButtonLayout Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalAlignment Value);
  // Made on first use; its changes repaint the button.
  TPicture* Glyph();
  void SetGlyph(TPicture* Value);
  bool HasGlyph() const { return FGlyph != nullptr; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool DownOffset() const { return FDownOffset; }
  void SetDownOffset(bool Value) { FDownOffset = Value; }
  int Spacing() const { return FSpacing; }
  void SetSpacing(int Value);
  int Margin() const { return FMargin; }
  void SetMargin(int Value);

  // Where caption and glyph go for a caption of TextW x TextH and a glyph
  // of GlyphW x GlyphH, in the button's state now.
  TGlyphTextPlaces CalcPlaces(int TextW, int TextH, int GlyphW, int GlyphH);
  // The glyph's size: the Glyph picture, else the icon part's.
  void GetGlyphSize(int& Width, int& Height);
  // The caption's rectangle of the last paint.
  TRect CaptionRect() const { return FCaptionRect; }

  void Click() override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void Loaded() override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  bool DoKeyDown(WORD& Key, TShiftState Shift) override;
  UINT CaptionFlags() const;
  void DrawGlyph(int X, int Y);
  void GlyphChanged(TObject* Sender);

  TSkinItemPart* FFacePart = nullptr;
  TSkinItemPart* FIconPart = nullptr;
  WideString FSkinName = u"Button";
  WideString FIconSkinName;
  int FSkinPartId = 0, FIconPartId = 0;
  bool FActive = false;
  bool FDownOffset = true;
  bool FHot = false;
  bool FPressed = false;
  TZNButtonLayout FLayout = blGlyphLeft;
  TAlignment FAlignment = taCenter;
  std::unique_ptr<TPicture> FGlyph;
  bool FCancel = false, FDefault = false;
  TModalResult FModalResult = mrNone;
  bool FTransparent = false;
  int FSpacing = 4, FMargin = 4;
  TVerticalAlignment FVerticalAlignment = taVerticalCenter;
  TRect FCaptionRect;
};

class TZNButton : public TZNCustomButton {
public:
  explicit TZNButton(TComponent* AOwner) : TZNCustomButton(AOwner) {}
};
