/*
 * Maps a value between Min and Max onto a horizontal slider and back, and draws it from a skin
 * item. Mouse presses and drags go through PosFromX to SetPosition, which repaints and fires
 * OnChange, while Paint goes the other way through ThumbRect. Bind looks up the item by name and
 * caches the thumb width; it runs when the name is set and again on WM_SKINCHANGED.
 */
#include "FTControl/ZNVolumeTrackBar.h"

#include <cmath>

#include "FTControl/ZNCommon.h"

TZNVolumeTrackBar::TZNVolumeTrackBar(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(FLeft, FTop, 82, 15);
}

void TZNVolumeTrackBar::SetSkinName(const WideString& Value) {
  FSkinItemName = Value;
  FItem = nullptr;
  Bind();
  Invalidate();
}

void TZNVolumeTrackBar::Bind() {
  FItem = SkinEngine ? SkinEngine->GetItem(FSkinItemName) : nullptr;
  const TSkinItemPart* thumb = FItem ? FItem->FindPart(1) : nullptr;
  FThumbWidth = thumb ? thumb->Position.Width : 0;
  // A missing item or thumb part, or a width of 0, leaves 12 pixels, so the thumb geometry works
  // without a skin.
  if (FThumbWidth == 0) FThumbWidth = 12;
}

void TZNVolumeTrackBar::SetMin(int Value) {
  // Rejecting values from Max upward keeps the range above zero, and ThumbRect divides by it.
  if (Value < FMax) FMin = Value;
}

void TZNVolumeTrackBar::SetMax(int Value) {
  if (Value > FMin) FMax = Value;
}

void TZNVolumeTrackBar::SetPosition(int Value) {
  if (Value < FMin || Value > FMax || Value == FPosition) return;
  FPosition = Value;
  Invalidate();
  Changed();
}

void TZNVolumeTrackBar::Changed() {
  if (OnChange) OnChange(this);
}

int TZNVolumeTrackBar::PosFromX(int X) {
  if (X < 0) return FMin;
  if (X >= Width()) return FMax;
  // At a width of 82 and a range of 0..100, X = 41 gives 50.
  return FMin + static_cast<int>(std::nearbyint(static_cast<double>(X) * (static_cast<double>(FMax) - FMin) / Width()));
}

TRect TZNVolumeTrackBar::ThumbRect() {
  const TSkinItemPart* thumb = FItem ? FItem->FindPart(1) : nullptr;
  // A position left outside a narrowed range keeps the thumb on the track.
  const double pos = std::clamp(FPosition, FMin, FMax) - static_cast<double>(FMin);
  // The left edge travels over the width less the thumb: 82 - 12 = 70 pixels, so position 50 of
  // 0..100 puts it at 35.
  const int left =
      static_cast<int>(std::nearbyint((Width() - FThumbWidth) * pos / (static_cast<double>(FMax) - FMin)));
  const int top = thumb ? thumb->Position.Y : 0;
  const int bottom = Height() - (thumb ? thumb->Position.Y2 : 0);
  return TRect(left, top, left + FThumbWidth, bottom);
}

void TZNVolumeTrackBar::Paint() {
  if (!FItem) return;
  TSkinItemPart* track = FItem->FindPart(0);
  TSkinItemState* back = TSkinItemPart::GetStateSafe(track, 0);
  TSkinItemState* fill = TSkinItemPart::GetStateSafe(track, 1);
  if (back && fill) {
    TRect r = ClientRect();
    r.Top += track->Position.Y;
    r.Bottom -= track->Position.Y2;
    DrawProgressBar(Canvas(), r, back, fill, FPosition, FMin, FMax, false);
  }
  if (TSkinItemState* s = TSkinItemPart::GetStateSafe(FItem->FindPart(1), 0))
    s->Draw(Canvas(), ThumbRect(), 0, nullptr, false, false);
}

void TZNVolumeTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  SetPosition(PosFromX(X));
  FDragging = true;
}

void TZNVolumeTrackBar::MouseMove(TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (FDragging) SetPosition(PosFromX(X));
}

void TZNVolumeTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  FDragging = false;
}

void TZNVolumeTrackBar::WndProc(TMessage& Message) {
  TGraphicControl::WndProc(Message);
  if (Message.Msg == WM_SKINCHANGED) {
    Bind();
    Invalidate();
  }
}
