/*
 * Two skinned progress bars, one a graphic control and one with a window of its own, that share
 * one value model and one drawing routine. The value setters clamp their input and return bits
 * saying whether the value changed and whether the picture must follow. Apply turns those bits
 * into an Invalidate and an OnChange call. Painting reads the current values and a skin part that
 * Bind looks up by name and id, again after every WM_SKINCHANGED.
 */
#include "FTControl/ZNProgressBar.h"

#include <cstdlib>

#include "FTControl/ZNCommon.h"

// ---- values ---------------------------------------------------------------------------------
unsigned TProgressValues::SetMax(int Value) {
  // Raising comes before the comparison: with Min 10 a request for 5 becomes 11, and repeating it
  // returns 0.
  if (Value <= Min) Value = Min + 1;
  if (Value == Max) return 0;
  Max = Value;
  if (Position > Max) Position = Max;
  return Repaint | Changed;
}

unsigned TProgressValues::SetMin(int Value) {
  // Max above Min is what the bar divides by: a Min that would reach Max is
  // refused, as a Max that would is raised.
  if (Value == Min || Value >= Max) return 0;
  Min = Value;
  if (Position < Min) Position = Min;
  return Repaint | Changed;
}

unsigned TProgressValues::SetPosition(int Value) {
  if (Value < Min) Value = Min;
  if (Value > Max) Value = Max;
  if (Value == Position) return 0;
  Position = Value;
  unsigned r = Changed;
  // Small moves report Changed alone, sparing paints that would shift the bar by less than a
  // pixel. With Step 5 and LastPainted 10, 11 to 14 skip the repaint and 15 gets it. Zero and Max
  // repaint at any distance, so a finished bar is not left short.
  if (Value == 0 || Value == Max || std::llabs(static_cast<long long>(Value) - LastPainted) >= Step) {
    LastPainted = Value;
    r |= Repaint;
  }
  return r;
}

// Step is the value range covered by one pixel, at least 1: 0 to 1000 over 200 pixels gives 5, 0
// to 100 gives 1.
void TProgressValues::Resized(int ClientWidth) {
  const long long range = std::llabs(static_cast<long long>(Max) - Min);
  // A bar without width shows nothing either way; it repaints every change.
  Step = ClientWidth > 0 ? static_cast<int>(std::max(1LL, range / ClientWidth)) : 1;
}

// ---- TZNProgressBar --------------------------------------------------------------------------
TZNProgressBar::TZNProgressBar(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle |= csOpaque;
  Bind();
  SetBounds(0, 0, 200, 16);
}

void TZNProgressBar::Apply(unsigned What) {
  if (What & TProgressValues::Repaint) Invalidate();
  // Runs for changes too small to repaint as well.
  if ((What & TProgressValues::Changed) && OnChange) OnChange(this);
}

void TZNProgressBar::SetShowPercent(bool Value) {
  if (FShowPercent == Value) return;
  FShowPercent = Value;
  Invalidate();
}

void TZNProgressBar::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  // Without csOpaque the parent also paints the area behind the bar.
  if (Value) FControlStyle &= ~csOpaque;
  else FControlStyle |= csOpaque;
  Invalidate();
}

void TZNProgressBar::SetSkin(const WideString& ItemName, int PartId) {
  FSkinItemName = ItemName;
  FSkinPartId = PartId;
  FPart = nullptr;
  Bind();
}

void TZNProgressBar::Bind() {
  FPart = SkinEngine ? SkinEngine->GetPart(FSkinItemName, FSkinPartId) : nullptr;
  TSkinItemPart::ApplyToControl(FPart, this);
  Invalidate();
}

void TZNProgressBar::Paint() {
  DrawSkinProgress(Canvas(), ClientRect(), FPart, FValues.Position, FValues.Min, FValues.Max, FShowPercent);
}

void TZNProgressBar::Resize() {
  // Comes before the inherited call, so resize handlers already meet the new Step.
  FValues.Resized(ClientWidth());
  TGraphicControl::Resize();
}

void TZNProgressBar::WndProc(TMessage& Message) {
  TGraphicControl::WndProc(Message);
  if (Message.Msg == WM_SKINCHANGED) Bind();
}

// ---- TZNProgressBar2 -------------------------------------------------------------------------
TZNProgressBar2::TZNProgressBar2(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = (FControlStyle | csOpaque) & ~csAcceptsControls;
  Bind();
  SetBounds(0, 0, 200, 16);
}

void TZNProgressBar2::Apply(unsigned What) {
  if (What & TProgressValues::Repaint) Invalidate();
  if ((What & TProgressValues::Changed) && OnChange) OnChange(this);
}

void TZNProgressBar2::SetShowPercent(bool Value) {
  if (FShowPercent == Value) return;
  FShowPercent = Value;
  Invalidate();
}

void TZNProgressBar2::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  Invalidate();
}

void TZNProgressBar2::SetSkin(const WideString& ItemName, int PartId) {
  FSkinItemName = ItemName;
  FSkinPartId = PartId;
  FPart = nullptr;
  Bind();
  Invalidate();
}

// Only looks the part up, null without an engine; SetSkin and the WM_SKINCHANGED branch invalidate
// themselves.
void TZNProgressBar2::Bind() { FPart = SkinEngine ? SkinEngine->GetPart(FSkinItemName, FSkinPartId) : nullptr; }

void TZNProgressBar2::Paint() {
  DrawSkinProgress(Canvas(), ClientRect(), FPart, FValues.Position, FValues.Min, FValues.Max, FShowPercent);
}

void TZNProgressBar2::Resize() {
  FValues.Resized(ClientWidth());
  TCustomControl::Resize();
}

void TZNProgressBar2::WndProc(TMessage& Message) {
  if (Message.Msg == WM_ERASEBKGND && FTransparent) {
    // With double buffering the parent is painted into the buffer only.
    if (!FDoubleBuffered || Message.WParam == static_cast<WPARAM>(Message.LParam))
      DrawParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
    // Tells Windows the erase is done; returning here keeps the inherited erase from covering the
    // parent's picture.
    Message.Result = 1;
    return;
  }
  TCustomControl::WndProc(Message);
  if (Message.Msg == WM_SKINCHANGED) {
    Bind();
    Invalidate();
  }
}
