// The position bar of the video conversion wizard: a track drawn as a
// progress bar, a position thumb and two cut markers that select the part
// of the video to convert, all from the skin item "VideoTrackBar" of the
// skin file "FLVForm".
#pragma once

#include <functional>

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Controls.h"

// LR: 1 the left marker, 2 the right one.
using TCutLRButtonDownedEvent = std::function<void(TObject* Sender, int LR)>;

class TZNVideoTrackBar : public TGraphicControl {
public:
  explicit TZNVideoTrackBar(TComponent* AOwner);

  const WideString& GetSkinName() const { return FSkinItemName; }
  // Binds the item of that name among the loaded ones (nothing is loaded).
  void SetSkinName(const WideString& Value);
  TSkinItem* SkinItem() const { return FItem; }
  int Min() const { return FMin; }
  void SetMin(int Value);
  int Max() const { return FMax; }
  void SetMax(int Value);
  int Position() const { return FPosition; }
  void SetPosition(int Value);
  int CutLeftPosition() const { return FCutLeftPosition; }
  void SetCutLeftPosition(int Value);
  int CutRightPosition() const { return FCutRightPosition; }
  void SetCutRightPosition(int Value);
  void ResetCutPositions();
  bool VisibleCutButton() const { return FVisibleCutButton; }
  void SetVisibleCutButton(bool Value);
  bool ThumbPressed() const { return FThumbPressed; }

  // Client rectangles of the thumb and of the markers.
  TRect ThumbRect();
  TRect LeftMarkerRect();
  TRect RightMarkerRect();
  // The value at a client x for a thing W pixels wide.
  int PosFromX(int X, int W);

  TNotifyEvent OnChange, OnLeftPositionChange, OnRightPositionChange;
  TCutLRButtonDownedEvent OnCutLRButtonMouseDowned;

protected:
  void Bind();
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  TRect PartRect(const TSkinItemPart* Part, int Value, double Scale);
  double Scale(const TSkinItemPart* Part);

  TSkinItem* FItem = nullptr;
  TSkinItemPart* FTrack = nullptr;
  TSkinItemPart* FThumb = nullptr;
  TSkinItemPart* FMarker = nullptr;
  WideString FSkinItemName;
  int FMin = 0, FMax = 100, FPosition = 0;
  bool FThumbPressed = false;
  int FCutLeftPosition = 0, FCutRightPosition = 100;
  bool FVisibleCutButton = false;
  bool FLeftDragged = false, FRightDragged = false;
};
