// A container with a caption bar drawn from the skin item "TitlePanel": an
// icon and a caption over the skin's background, the children below.
#pragma once

#include <memory>

#include "platform/vcl/Controls.h"

class TZNTitlePanel : public TCustomControl {
public:
  explicit TZNTitlePanel(TComponent* AOwner);
  ~TZNTitlePanel() override;

  TIcon* Icon() { return FIcon.get(); }
  void SetIcon(TIcon* Value);
  int CaptionHeight() const { return FCaptionHeight; }
  void SetCaptionHeight(int Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int Value);
  TFont* CaptionFont() { return FCaptionFont.get(); }
  void SetCaptionFont(TFont* Value);
  // Where the icon and the caption went in the last paint.
  TPoint IconPos() const { return FIconPos; }
  const TRect& CaptionRect() const { return FCaptionRect; }

protected:
  void AdjustClientRect(TRect& Rect) override;
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;

  std::unique_ptr<TIcon> FIcon;
  int FCaptionHeight = 30;
  TAlignment FAlignment = taLeftJustify;
  int FBorderWidth = 0;
  std::unique_ptr<TFont> FCaptionFont;
  bool FCaptionFontChanged = false;
  bool FTakingParentFont = false;
  TPoint FIconPos;
  TRect FCaptionRect;
};
