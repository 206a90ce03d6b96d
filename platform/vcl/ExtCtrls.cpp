/*
 * Runs a timer through a hidden window and draws the simple controls: pictures, bevels, shapes and
 * panels. A setter given a new value stores it and then starts the follow-up: the timer is armed
 * again, the picture state is worked out again, or a repaint is requested, after a realign where
 * the panel's frame changes. Painting reads the stored fields afresh and keeps no drawing state
 * between calls apart from the picture's busy flag. Bevels and panels share one frame routine that
 * shrinks the rectangle it is given, so successive calls nest from the outside in.
 */
#include "platform/vcl/ExtCtrls.h"

#include <algorithm>

#include "platform/vcl/Forms.h"

// A new timer is enabled but idle: no platform timer runs until SetOnTimer supplies a handler.
TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  FWindow = AllocateHWnd([this](TMessage& M) { WndProc(M); });
}

// With FEnabled off, UpdateTimer only kills the timer. That has to come before the window goes,
// because the timer is identified by that window.
TTimer::~TTimer() {
  FEnabled = false;
  UpdateTimer();
  DeallocateHWnd(FWindow);
}

void TTimer::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::SetInterval(UINT Value) {
  if (FInterval == Value) return;
  FInterval = Value;
  UpdateTimer();
}

// OnTimer is also a public field, but assigning it directly does not arm the timer; this method
// does, and an empty Value stops it.
void TTimer::SetOnTimer(TNotifyEvent Value) {
  OnTimer = std::move(Value);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  // The old timer is killed first, so each call starts a full new interval: going from 1000 to 200
  // ms after 900 ms have passed waits another 200.
  KillTimer(FWindow, 1);
  if (FEnabled && FInterval != 0 && OnTimer && !HasState(csDestroying)) {
    if (!SetTimer(FWindow, 1, FInterval, nullptr)) throw EOutOfResources(u"Not enough timers available");
  }
}

void TTimer::Timer() {
  // FEnabled is tested again because KillTimer does not withdraw a WM_TIMER that is already
  // queued.
  if (FEnabled && OnTimer) OnTimer(this);
}

void TTimer::WndProc(TMessage& Message) {
  if (Message.Msg == WM_TIMER) {
    // An exception from the handler must not unwind into the message dispatcher. Without an
    // Application it is dropped here.
    try {
      Timer();
    } catch (...) {
      if (Application) Application->HandleException(this);
    }
    return;
  }
  Message.Result = DefWindowProcW(FWindow, Message.Msg, Message.WParam, Message.LParam);
}

// ---- TImage ------------------------------------------------------------------------------

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(std::make_unique<TPicture>()) {
  FControlStyle |= csReplicatable;
  FPicture->OnChange = [this](TObject* S) { PictureChanged(S); };
  FWidth = 105;
  FHeight = 105;
}

// The picture outlives this body, and a change notice from it would then call into a control that
// is partly destroyed.
TImage::~TImage() { FPicture->OnChange = nullptr; }

TRect TImage::DestRect() {
  int cw = ClientWidth(), ch = ClientHeight();
  SIZE fit = FitPictureSize(FPicture->Width(), FPicture->Height(), cw, ch, FStretch, FProportional);
  int w = fit.cx, h = fit.cy;
  TRect r(0, 0, w, h);
  if (FCenter) {
    // The offsets go negative when the picture is larger than the client area: a width of 140 in
    // 100 gives dx = -20, so it overhangs equally on both sides.
    int dx = (cw - w) / 2, dy = (ch - h) / 2;
    r = TRect(dx, dy, dx + w, dy + h);
  }
  return r;
}

void TImage::Paint() {
  TGraphic* g = FPicture->Graphic();
  if (!g || g->Empty()) return;
  // While this is set PictureChanged does not invalidate, so a graphic that reports a change as it
  // is drawn cannot cause endless repaints. It is cleared on the exception path too, or later
  // changes would no longer repaint.
  FDrawing = true;
  try {
    // The base class is named because TImage::Canvas is the picture's own canvas, not the
    // control's.
    TGraphicControl::Canvas()->StretchDraw(DestRect(), g);
  } catch (...) {
    FDrawing = false;
    throw;
  }
  FDrawing = false;
}

// Without a picture the proposed size is left as it came, so an empty image keeps its size instead
// of collapsing to zero.
bool TImage::CanAutoSize(int& NewWidth, int& NewHeight) {
  if (FPicture->Width() > 0 && FPicture->Height() > 0) {
    NewWidth = FPicture->Width();
    NewHeight = FPicture->Height();
  }
  return true;
}

// Runs for changes of the picture and from the setters here. The size and the transparency are
// settled first because the opacity test below depends on both.
void TImage::PictureChanged(TObject*) {
  TGraphic* g = FPicture->Graphic();
  if (FAutoSize && FPicture->Width() > 0 && FPicture->Height() > 0) SetBounds(FLeft, FTop, FPicture->Width(), FPicture->Height());
  if (g && !dynamic_cast<TIcon*>(g)) g->SetTransparent(FTransparent);
  // Opaque only where the picture covers the whole control.
  TRect d = DestRect();
  // An opaque control promises to cover everything behind it. A 50 by 50 picture in a 105 by 105
  // control leaves a gap, so the flag has to be off there.
  if (g && !g->Empty() && !g->Transparent() && d.Left <= 0 && d.Top <= 0 && d.Right >= FWidth && d.Bottom >= FHeight)
    FControlStyle |= csOpaque;
  else
    FControlStyle &= ~csOpaque;
  if (!FDrawing) Invalidate();
}

TCanvas* TImage::Canvas() {
  // Bitmap() is relied on to put a bitmap into an empty picture; the cast below then finds it as
  // the graphic.
  if (!FPicture->Graphic()) {
    auto* b = FPicture->Bitmap();
    b->SetSize(FWidth, FHeight);
  }
  if (auto* b = dynamic_cast<TBitmap*>(FPicture->Graphic())) return b->Canvas();
  throw EInvalidOperation(u"Can only modify an image if it contains a bitmap");
}

void TImage::SetStretch(bool Value) {
  if (FStretch == Value) return;
  FStretch = Value;
  PictureChanged(this);
}

void TImage::SetCenter(bool Value) {
  if (FCenter == Value) return;
  FCenter = Value;
  PictureChanged(this);
}

void TImage::SetProportional(bool Value) {
  if (FProportional == Value) return;
  FProportional = Value;
  PictureChanged(this);
}

void TImage::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  PictureChanged(this);
}

// ---- plain graphic shapes ----------------------------------------------------------------------

void Frame3D(TCanvas* ACanvas, TRect& Rect, TColor TopColor, TColor BottomColor, int Width) {
  // Each pass draws one ring and moves Rect in by a pixel, so (0, 0, 10, 10) becomes (1, 1, 9, 9).
  // A rectangle used up early ends the loop: one of 3 by 3 takes at most two passes.
  for (int i = 0; i < Width && Rect.Width() > 0 && Rect.Height() > 0; ++i) {
    // The top and left lines end one pixel short so the corners go to the
    // bottom colour, as a raised face looks lit from the top left.
    ACanvas->Pen()->SetStyle(psSolid);
    ACanvas->Pen()->SetWidth(1);
    ACanvas->Pen()->SetColor(TopColor);
    ACanvas->MoveTo(Rect.Left, Rect.Bottom - 1);
    ACanvas->LineTo(Rect.Left, Rect.Top);
    ACanvas->LineTo(Rect.Right - 1, Rect.Top);
    ACanvas->Pen()->SetColor(BottomColor);
    ACanvas->LineTo(Rect.Right - 1, Rect.Bottom - 1);
    // LineTo leaves out its end point, so the line aims at Left - 1 to include the bottom left
    // pixel.
    ACanvas->LineTo(Rect.Left - 1, Rect.Bottom - 1);
    Rect.Left += 1, Rect.Top += 1, Rect.Right -= 1, Rect.Bottom -= 1;
  }
}

TBevel::TBevel(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle |= csReplicatable;
  FWidth = 50;
  FHeight = 50;
}

void TBevel::SetShape(TBevelShape Value) {
  if (FShape == Value) return;
  FShape = Value;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Invalidate();
}

void TBevel::Paint() {
  TCanvas* c = Canvas();
  const TColor dark = clBtnShadow, light = clBtnHighlight;
  // Light is taken to fall from the top left, so a lowered bevel is dark on top and a raised one
  // light.
  const TColor top = FStyle == bsLowered ? dark : light, bottom = FStyle == bsLowered ? light : dark;
  auto line = [&](int X1, int Y1, int X2, int Y2, TColor Color) {
    c->Pen()->SetColor(Color);
    c->MoveTo(X1, Y1);
    c->LineTo(X2, Y2);
  };
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  const int w = FWidth, h = FHeight;
  switch (FShape) {
    case bsBox: {
      TRect r = Rect(0, 0, w, h);
      Frame3D(c, r, top, bottom, 1);
      break;
    }
    case bsFrame: {
      // Two boxes one pixel apart: an etched or bumped frame.
      TRect outer = Rect(0, 0, w - 1, h - 1), inner = Rect(1, 1, w, h);
      // The inner box goes first so that the outer one wins the two pixels where they cross: (1,
      // 48) and (48, 1) in a 50 by 50 bevel.
      Frame3D(c, inner, bottom, bottom, 1);
      Frame3D(c, outer, top, top, 1);
      break;
    }
    case bsTopLine: line(0, 0, w, 0, top), line(0, 1, w, 1, bottom); break;
    // The pair fills the last two rows, 48 and 49 for a height of 50.
    case bsBottomLine: line(0, h - 2, w, h - 2, top), line(0, h - 1, w, h - 1, bottom); break;
    case bsLeftLine: line(0, 0, 0, h, top), line(1, 0, 1, h, bottom); break;
    case bsRightLine: line(w - 2, 0, w - 2, h, top), line(w - 1, 0, w - 1, h, bottom); break;
    case bsSpacer: break;
  }
}

TPaintBox::TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle |= csReplicatable;
  FWidth = 105;
  FHeight = 105;
}

TShape::TShape(TComponent* AOwner)
    : TGraphicControl(AOwner), FPen(std::make_unique<TPen>()), FBrush(std::make_unique<TBrush>()) {
  FControlStyle |= csReplicatable;
  FWidth = 65;
  FHeight = 65;
  FPen->OnChange = [this](TObject*) { Invalidate(); };
  FBrush->OnChange = [this](TObject*) { Invalidate(); };
}

TShape::~TShape() {
  // Both callbacks capture this control, so they are detached before the pen and brush are
  // destroyed.
  FPen->OnChange = nullptr;
  FBrush->OnChange = nullptr;
}

void TShape::SetShape(TShapeType Value) {
  if (FShape == Value) return;
  FShape = Value;
  Invalidate();
}

void TShape::Paint() {
  TCanvas* c = Canvas();
  c->SetPen(FPen.get());
  c->SetBrush(FBrush.get());
  // The pen stays inside the control: half its width in from each edge.
  const int pw = FPen->Width(), x = pw / 2, y = pw / 2;
  // The right and bottom edges passed to the canvas are exclusive, hence the + 1. In a 65 pixel
  // control a pen of 1 gives x = 0 and w = 65, a pen of 4 gives x = 2 and w = 62.
  int w = FWidth - pw + 1, h = FHeight - pw + 1;
  // A pen of width 0 still draws one pixel; without this w would be 66 in a 65 pixel control.
  if (pw == 0) --w, --h;
  int left = x, top = y;
  if (FShape == stSquare || FShape == stRoundSquare || FShape == stCircle) {
    // The smaller side wins and the rest is split: 100 by 60 gives s = 60 and moves left by 20.
    int s = std::min(w, h);
    left += (w - s) / 2;
    top += (h - s) / 2;
    w = h = s;
  }
  switch (FShape) {
    case stRectangle:
    case stSquare: c->Rectangle(left, top, left + w, top + h); break;
    case stRoundRect:
    case stRoundSquare: {
      int r = std::min(w, h) / 4;
      c->RoundRect(left, top, left + w, top + h, r, r);
      break;
    }
    case stEllipse:
    case stCircle: c->Ellipse(left, top, left + w, top + h); break;
  }
}

// ---- panel ------------------------------------------------------------------------------------

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle |= csAcceptsControls | csSetCaption | csOpaque | csDoubleClicks | csReplicatable;
  FWidth = 185;
  FHeight = 41;
  FColor = clBtnFace;
  // Keeps clBtnFace from being replaced by the parent's colour.
  FParentColor = false;
}

// Has to add up the same parts that Paint draws, or children would overlap the frame. With the
// single border, two bevels of width 2 and a border of 3 it gives 1 + 2 + 3 + 2 = 8. A bvSpace
// bevel counts like a drawn one.
int TCustomPanel::FrameWidth() const {
  int n = FBorderSingle ? 1 : 0;
  if (FBevelOuter != bvNone) n += FBevelWidth;
  n += FBorderWidth;
  if (FBevelInner != bvNone) n += FBevelWidth;
  return n;
}

void TCustomPanel::AdjustClientRect(TRect& Rect) {
  TCustomControl::AdjustClientRect(Rect);
  const int n = FrameWidth();
  Rect.Left += n, Rect.Top += n, Rect.Right -= n, Rect.Bottom -= n;
}

// For setters that alter FrameWidth: children are placed inside it, so they must be aligned again.
// Caption settings move no child and only invalidate.
void TCustomPanel::Changed() {
  Realign();
  Invalidate();
}

void TCustomPanel::SetBevelOuter(TPanelBevel Value) {
  if (FBevelOuter == Value) return;
  FBevelOuter = Value;
  Changed();
}

void TCustomPanel::SetBevelInner(TPanelBevel Value) {
  if (FBevelInner == Value) return;
  FBevelInner = Value;
  Changed();
}

void TCustomPanel::SetBevelWidth(int Value) {
  // Clamped before the comparison, so asking for 0 when the width is already 1 changes nothing.
  if (Value < 1) Value = 1;
  if (FBevelWidth == Value) return;
  FBevelWidth = Value;
  Changed();
}

void TCustomPanel::SetBorderWidth(int Value) {
  if (Value < 0) Value = 0;
  if (FBorderWidth == Value) return;
  FBorderWidth = Value;
  Changed();
}

void TCustomPanel::SetBorderSingle(bool Value) {
  if (FBorderSingle == Value) return;
  FBorderSingle = Value;
  Changed();
}

void TCustomPanel::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TCustomPanel::SetVerticalAlignment(TVerticalAlignment Value) {
  if (FVerticalAlignment == Value) return;
  FVerticalAlignment = Value;
  Invalidate();
}

void TCustomPanel::SetShowCaption(bool Value) {
  if (FShowCaption == Value) return;
  FShowCaption = Value;
  Invalidate();
}

void TCustomPanel::WndProc(TMessage& Message) {
  TCustomControl::WndProc(Message);
  if (Message.Msg == CM_TEXTCHANGED || Message.Msg == CM_COLORCHANGED || Message.Msg == CM_FONTCHANGED)
    Invalidate();
}

void TCustomPanel::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  if (FBorderSingle) Frame3D(c, r, clWindowFrame, clWindowFrame, 1);
  auto bevel = [&](TPanelBevel B) {
    if (B == bvNone) return;
    if (B == bvSpace) {
      // Takes the bevel's room but paints it in the panel's colour.
      Frame3D(c, r, Color(), Color(), FBevelWidth);
      return;
    }
    const TColor top = B == bvLowered ? clBtnShadow : clBtnHighlight;
    const TColor bottom = B == bvLowered ? clBtnHighlight : clBtnShadow;
    Frame3D(c, r, top, bottom, FBevelWidth);
  };
  bevel(FBevelOuter);
  // The border is painted here because the fill below covers only what remains of r.
  Frame3D(c, r, Color(), Color(), FBorderWidth);
  bevel(FBevelInner);
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(Color());
  c->FillRect(r);
  WideString text = Caption();
  if (!FShowCaption || text.empty()) return;
  // Both tables are indexed by enum value, so their order must follow TAlignment and
  // TVerticalAlignment.
  static const UINT Horizontal[] = {DT_LEFT, DT_RIGHT, DT_CENTER};
  static const UINT Vertical[] = {DT_TOP, DT_BOTTOM, DT_VCENTER};
  c->Brush()->SetStyle(bsClear);
  // The font is copied to the canvas, so greying it for a disabled panel leaves the control's own
  // font alone.
  c->Font()->Assign(Font());
  if (!Enabled()) c->Font()->SetColor(clGrayText);
  // DT_VCENTER and DT_BOTTOM only work together with DT_SINGLELINE.
  c->DrawText(r, text, DT_EXPANDTABS | DT_SINGLELINE | Horizontal[FAlignment] | Vertical[FVerticalAlignment]);
}
