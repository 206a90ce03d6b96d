// The volume slider of the media player: a track drawn as a progress bar
// and a thumb, both from one skin item (callers name "VolumeTrackBar").
#pragma once

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Controls.h"

class TZNVolumeTrackBar : public TGraphicControl {
public:
  explicit TZNVolumeTrackBar(TComponent* AOwner);

  const WideString& SkinName() const { return FSkinItemName; }
  // Binds the item of that name again (loading its file when needed).
  void SetSkinName(const WideString& Value);
  TSkinItem* SkinItem() const { return FItem; }
  int Min() const { return FMin; }
  // Taken only when below Max.
  void SetMin(int Value);
  int Max() const { return FMax; }
  // Taken only when above Min.
  void SetMax(int Value);
  int Position() const { return FPosition; }
  // Ignored outside Min..Max.
  void SetPosition(int Value);
  int ThumbWidth() const { return FThumbWidth; }
  bool IsDragging() const { return FDragging; }
  // The value at a client x.
  int PosFromX(int X);
  // The thumb's rectangle in the client area.
  TRect ThumbRect();
  TNotifyEvent OnChange;

protected:
  virtual void Changed();
  void Bind();
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

  TSkinItem* FItem = nullptr;
  WideString FSkinItemName;
  bool FDragging = false;
  int FMin = 0, FMax = 100, FPosition = 0;
  int FThumbWidth = 12;
};
