// The group box: its frame from skin item "GroupBox" part 0 (or the plain
// etched frame), the caption set into the top edge, children below it.
#pragma once

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Controls.h"

class TZNCustomGroupBox : public TCustomControl {
public:
  explicit TZNCustomGroupBox(TComponent* AOwner);
  ~TZNCustomGroupBox() override;

  void LoadSkin();
  void SetSkin(const WideString& ItemName, int PartId);
  TSkinItemPart* FramePart() const { return FFramePart; }
  // The group box shows its parent behind it.
  bool Transparent() const { return ParentBackground(); }
  void SetTransparent(bool Value) { SetParentBackground(Value); }
  // The caption's and the frame's rectangles of the last paint.
  const TRect& CaptionRect() const { return FCaptionRect; }
  const TRect& FrameRect() const { return FFrameRect; }

protected:
  void AdjustClientRect(TRect& Rect) override;
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void WndProc(TMessage& Message) override;

  TSkinItemPart* FFramePart = nullptr;
  WideString FSkinName = u"GroupBox";
  int FSkinPartId = 0;
  TRect FCaptionRect, FFrameRect;
};

class TZNGroupBox : public TZNCustomGroupBox {
public:
  explicit TZNGroupBox(TComponent* AOwner) : TZNCustomGroupBox(AOwner) {}
};
