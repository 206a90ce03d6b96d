#include "FTControl/ZNVideoTrackBar.h"

#include <algorithm>
#include <cmath>

#include "FTControl/ZNCommon.h"

namespace {

// The item lives in the wizard's skin file; it is loaded when the bar is
// first needed after the skin was (re)set, as the wizard form loads it too.
void LoadFormSkin() {
  if (SkinEngine && !SkinEngine->FindItem(u"VideoTrackBar")) SkinEngine->LoadSkinFile(u"FLVForm");
}

int RoundEven(double V) { return static_cast<int>(std::nearbyint(V)); }

}  // namespace

TZNVideoTrackBar::TZNVideoTrackBar(TComponent* AOwner) : TGraphicControl(AOwner) {
  LoadFormSkin();
  SetBounds(FLeft, FTop, 360, 24);
}

void TZNVideoTrackBar::SetSkinName(const WideString& Value) {
  if (Value == FSkinItemName) return;
  FSkinItemName = Value;
  FItem = nullptr;
  Bind();
  Invalidate();
}

void TZNVideoTrackBar::Bind() {
  FItem = SkinEngine && !FSkinItemName.empty() ? SkinEngine->FindItem(FSkinItemName) : nullptr;
  FTrack = FItem ? FItem->FindPart(0) : nullptr;
  FThumb = FItem ? FItem->FindPart(1) : nullptr;
  FMarker = FItem ? FItem->FindPart(2) : nullptr;
}

void TZNVideoTrackBar::SetMin(int Value) {
  if (Value >= FMax || Value == FMin) return;
  FMin = Value;
  FCutLeftPosition = Value;
}

void TZNVideoTrackBar::SetMax(int Value) {
  if (Value <= FMin || Value == FMax) return;
  FMax = Value;
  FCutRightPosition = Value;
}

void TZNVideoTrackBar::SetPosition(int Value) {
  Value = std::clamp(Value, FMin, FMax);
  Value = std::max(Value, FCutLeftPosition);
  Value = std::min(Value, FCutRightPosition);
  if (Value == FPosition) return;
  FPosition = Value;
  if (OnChange) OnChange(this);
  Invalidate();
}

void TZNVideoTrackBar::SetCutLeftPosition(int Value) {
  if (Value < FMin || Value > FCutRightPosition || Value == FCutLeftPosition) return;
  if (Value >= FPosition) SetPosition(Value);
  FCutLeftPosition = Value;
  Invalidate();
  if (OnLeftPositionChange) OnLeftPositionChange(this);
}

void TZNVideoTrackBar::SetCutRightPosition(int Value) {
  if (Value > FMax || Value < FCutLeftPosition || Value == FCutRightPosition) return;
  if (FPosition >= Value) SetPosition(Value);
  FCutRightPosition = Value;
  Invalidate();
  if (OnRightPositionChange) OnRightPositionChange(this);
}

void TZNVideoTrackBar::ResetCutPositions() {
  FCutLeftPosition = FMin;
  FCutRightPosition = FMax;
  Invalidate();
}

void TZNVideoTrackBar::SetVisibleCutButton(bool Value) {
  FVisibleCutButton = Value;
  Invalidate();
}

int TZNVideoTrackBar::PosFromX(int X, int W) {
  if (X < 0) return FMin;
  if (X > Width()) return FMax;
  const int span = Width() - W;
  // A bar no wider than the thing dragged over it has no positions between.
  if (span <= 0) return FMin;
  const int v = FMin + RoundEven(static_cast<double>(X) * (static_cast<double>(FMax) - FMin) / span);
  return std::clamp(v, FMin, FMax);
}

double TZNVideoTrackBar::Scale(const TSkinItemPart* Part) {
  const int w = Part ? Part->Position.Width : 0;
  const double range = static_cast<double>(FMax) - FMin;
  return range > 0 ? (Width() - w) / range : 0.0;
}

TRect TZNVideoTrackBar::PartRect(const TSkinItemPart* Part, int Value, double S) {
  if (!Part) return TRect();
  // Drawn on the track even when a lowered Max left the value outside.
  const double v = std::clamp(Value, FMin, FMax) - static_cast<double>(FMin);
  const int left = RoundEven(v * S);
  return Bounds(left, Part->Position.Y, Part->Position.Width, Part->Position.Height);
}

TRect TZNVideoTrackBar::ThumbRect() { return PartRect(FThumb, FPosition, Scale(FThumb)); }
TRect TZNVideoTrackBar::LeftMarkerRect() { return PartRect(FMarker, FCutLeftPosition, Scale(FMarker)); }
TRect TZNVideoTrackBar::RightMarkerRect() { return PartRect(FMarker, FCutRightPosition, Scale(FMarker)); }

void TZNVideoTrackBar::Paint() {
  TCanvas* c = Canvas();
  TSkinItemState* back = TSkinItemPart::GetStateSafe(FTrack, 0);
  TSkinItemState* fill = TSkinItemPart::GetStateSafe(FTrack, 1);
  if (back && fill) {
    const TSkinPosition& p = FTrack->Position;
    const TRect r(p.X, p.Y, Width() - p.X2, p.Y + p.Height);
    DrawProgressBar(c, r, back, fill, FPosition, FMin, FMax, false);
  }
  if (FThumb)
    if (TSkinItemState* s = FThumb->SelectState(true, false, FThumbPressed, false))
      s->Draw(c, ThumbRect(), 0, nullptr, false, false);
  if (FVisibleCutButton && FMarker) {
    const double scale = Scale(FMarker);
    const TRect l = PartRect(FMarker, FCutLeftPosition, scale), r = PartRect(FMarker, FCutRightPosition, scale);
    if (TSkinItemState* s = FMarker->GetState(0)) {
      s->Draw(c, l, 0, nullptr, false, false);
      s->Draw(c, r, 0, nullptr, false, false);
    }
    if (FCutLeftPosition != FMin || FCutRightPosition != FMax) {
      const int y = FMarker->Position.Y + FMarker->Position.Height / 2;
      c->Pen()->SetColor(clRed);
      c->Pen()->SetStyle(psSolid);
      c->MoveTo(l.Right, y);
      c->LineTo(r.Left, y);
    }
  }
}

void TZNVideoTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  const TPoint p(X, Y);
  if (ThumbRect().Contains(p)) FThumbPressed = true;
  if (FVisibleCutButton) {
    const bool left = LeftMarkerRect().Contains(p), right = RightMarkerRect().Contains(p);
    // Markers on one spot: the right one moves, so the range can open.
    if (right) FRightDragged = true;
    else if (left) FLeftDragged = true;
  }
  Invalidate();
}

void TZNVideoTrackBar::MouseMove(TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (!(Shift & ssLeft)) return;
  if (FThumbPressed) SetPosition(PosFromX(X, FThumb ? FThumb->Position.Width : 0));
  const int wm = FMarker ? FMarker->Position.Width : 0;
  if (FLeftDragged) SetCutLeftPosition(PosFromX(X, wm));
  if (FRightDragged) SetCutRightPosition(PosFromX(X, wm));
}

void TZNVideoTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  FThumbPressed = false;
  if (FLeftDragged) {
    FLeftDragged = false;
    if (FVisibleCutButton && OnCutLRButtonMouseDowned) OnCutLRButtonMouseDowned(this, 1);
  }
  if (FRightDragged) {
    FRightDragged = false;
    if (FVisibleCutButton && OnCutLRButtonMouseDowned) OnCutLRButtonMouseDowned(this, 2);
  }
  Invalidate();
}

void TZNVideoTrackBar::WndProc(TMessage& Message) {
  TGraphicControl::WndProc(Message);
  if (Message.Msg == WM_SKINCHANGED) {
    Bind();
    Invalidate();
  }
}
