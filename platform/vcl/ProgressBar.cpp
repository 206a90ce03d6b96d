/*
 * Keeps a position inside a range and paints its share of that range as a filled bar. The setters
 * that affect the picture store a new value and call Invalidate, and Paint then asks BarRect how
 * much to fill. FMin <= FPosition <= FMax holds throughout: SetRange restores it after a change of
 * range, and steps go through SetPosition, which clamps.
 */
#include "platform/vcl/ProgressBar.h"

#include <algorithm>

#include "platform/vcl/ExtCtrls.h"

// ---- TProgressBar ---------------------------------------------------------------------------

TProgressBar::TProgressBar(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle &= ~csAcceptsControls;
  FControlStyle |= csOpaque;
  FWidth = 150;
  FHeight = 16;
  FColor = clBtnFace;
  FParentColor = false;
}

void TProgressBar::SetRange(int AMin, int AMax) {
  // std::clamp, here and in SetPosition, is undefined when the low bound exceeds the high one.
  if (AMax < AMin) AMax = AMin;
  if (FMin == AMin && FMax == AMax) return;
  FMin = AMin;
  FMax = AMax;
  FPosition = std::clamp(FPosition, FMin, FMax);
  Invalidate();
}

void TProgressBar::SetPosition(int Value) {
  Value = std::clamp(Value, FMin, FMax);
  if (FPosition == Value) return;
  FPosition = Value;
  Invalidate();
}

void TProgressBar::StepBy(int Delta) {
  // The common control wraps a step past the end round to the start.
  int64_t p = static_cast<int64_t>(FPosition) + Delta;
  const int64_t span = static_cast<int64_t>(FMax) - FMin;
  // The double remainder keeps a negative step in range: with 0 to 100, 95 + 10 gives 5 and 5 - 10
  // gives 95. Landing exactly on FMax does not wrap.
  if (span > 0 && (p > FMax || p < FMin)) p = FMin + ((p - FMin) % span + span) % span;
  SetPosition(static_cast<int>(std::clamp<int64_t>(p, FMin, FMax)));
}

void TProgressBar::StepIt() { StepBy(FStep); }

void TProgressBar::SetSmooth(bool Value) {
  if (FSmooth == Value) return;
  FSmooth = Value;
  Invalidate();
}

void TProgressBar::SetOrientation(TProgressBarOrientation Value) {
  if (FOrientation == Value) return;
  FOrientation = Value;
  Invalidate();
}

TRect TProgressBar::BarRect() {
  TRect r = ClientRect();
  r.Left += 2, r.Top += 2, r.Right -= 2, r.Bottom -= 2;
  if (r.Width() <= 0 || r.Height() <= 0) return Rect(r.Left, r.Top, r.Left, r.Top);
  const int64_t span = static_cast<int64_t>(FMax) - FMin;
  const int64_t done = static_cast<int64_t>(FPosition) - FMin;
  const int64_t length = FOrientation == pbHorizontal ? r.Width() : r.Height();
  // The product is taken in 64 bits, so a wide range cannot overflow it; 146 pixels at 25 of 100
  // give 36. An empty range fills nothing.
  int filled = span > 0 ? static_cast<int>(length * done / span) : 0;
  if (FOrientation == pbHorizontal) return Rect(r.Left, r.Top, r.Left + filled, r.Bottom);
  return Rect(r.Left, r.Bottom - filled, r.Right, r.Bottom);
}

void TProgressBar::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  Frame3D(c, r, clBtnShadow, clBtnHighlight, 1);
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(Color());
  c->FillRect(r);
  TRect bar = BarRect();
  if (bar.Width() <= 0 || bar.Height() <= 0) return;
  c->Brush()->SetColor(clHighlight);
  if (FSmooth) {
    c->FillRect(bar);
    return;
  }
  // Blocks two thirds of the bar's thickness long, two pixels apart; the
  // last one may be cut by the filled length.
  const bool across = FOrientation == pbHorizontal;
  const int thick = across ? bar.Height() : bar.Width();
  // A thickness of 12 gives blocks of 8, repeated every 10 pixels; the minimum of 2 keeps blocks
  // visible on a very thin bar.
  const int block = std::max(2, thick * 2 / 3), gap = 2;
  if (across) {
    for (int x = bar.Left; x < bar.Right; x += block + gap)
      c->FillRect(Rect(x, bar.Top, std::min(x + block, bar.Right), bar.Bottom));
  } else {
    for (int y = bar.Bottom; y > bar.Top; y -= block + gap)
      c->FillRect(Rect(bar.Left, std::max(y - block, bar.Top), bar.Right, y));
  }
}
