// The skinned single-line edit: a 3-pixel border painted by the control
// from skin item "Edit" (or a plain themed or sunken frame), the frame's
// inside showing behind the text, text alignment, digits-only input and a
// transparent mode.
#pragma once

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/StdCtrls.h"

class TZNCustomEdit : public TCustomEdit {
public:
  explicit TZNCustomEdit(TComponent* AOwner);
  ~TZNCustomEdit() override;

  void LoadSkin();
  TSkinItem* SkinItem() const { return FSkinItem; }
  const WideString& SkinName() const { return FSkinName; }
  void SetSkinName(const WideString& Value);
  // The part the frame is drawn from: 2 when the item starts with a button
  // part, else 0.
  int FramePartId() const { return FButtonPartFirst ? 2 : 0; }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool NumberOnly() const { return FNumberOnly; }
  void SetNumberOnly(bool Value);
  // The frame into R: the skin state for the edit's state, else the plain one.
  void DrawFrame(TCanvas* Canvas, const TRect& R);
  void AdjustHeight() override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void Loaded() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;
  // Called by the full paint with the control's rectangle; nothing here.
  virtual void PaintHook(const TRect& R);
  // The whole control (frame and client) into DC.
  void FullPaint(HDC DC);
  void RedrawFrame();
  bool FrameDown();

  TSkinItem* FSkinItem = nullptr;
  WideString FSkinName = u"Edit";
  bool FButtonPartFirst = false;
  TControlCanvas FCanvas;
  bool FTransparent = false;
  TAlignment FAlignment = taLeftJustify;
  bool FNumberOnly = false;
};

class TZNEdit : public TZNCustomEdit {
public:
  explicit TZNEdit(TComponent* AOwner) : TZNCustomEdit(AOwner) {}
};
