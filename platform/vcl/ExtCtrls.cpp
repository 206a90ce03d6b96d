#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Forms.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  FWindow = AllocateHWnd([this](TMessage& M) { WndProc(M); });
}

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

void TTimer::SetOnTimer(TNotifyEvent Value) {
  OnTimer = std::move(Value);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  KillTimer(FWindow, 1);
  if (FEnabled && FInterval != 0 && OnTimer && !HasState(csDestroying)) {
    if (!SetTimer(FWindow, 1, FInterval, nullptr)) throw EOutOfResources(u"Not enough timers available");
  }
}

void TTimer::Timer() {
  if (FEnabled && OnTimer) OnTimer(this);
}

void TTimer::WndProc(TMessage& Message) {
  if (Message.Msg == WM_TIMER) {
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

TImage::~TImage() { FPicture->OnChange = nullptr; }

TRect TImage::DestRect() {
  int cw = ClientWidth(), ch = ClientHeight();
  SIZE fit = FitPictureSize(FPicture->Width(), FPicture->Height(), cw, ch, FStretch, FProportional);
  int w = fit.cx, h = fit.cy;
  TRect r(0, 0, w, h);
  if (FCenter) {
    int dx = (cw - w) / 2, dy = (ch - h) / 2;
    r = TRect(dx, dy, dx + w, dy + h);
  }
  return r;
}

void TImage::Paint() {
  TGraphic* g = FPicture->Graphic();
  if (!g || g->Empty()) return;
  FDrawing = true;
  try {
    TGraphicControl::Canvas()->StretchDraw(DestRect(), g);
  } catch (...) {
    FDrawing = false;
    throw;
  }
  FDrawing = false;
}

bool TImage::CanAutoSize(int& NewWidth, int& NewHeight) {
  if (FPicture->Width() > 0 && FPicture->Height() > 0) {
    NewWidth = FPicture->Width();
    NewHeight = FPicture->Height();
  }
  return true;
}

void TImage::PictureChanged(TObject*) {
  TGraphic* g = FPicture->Graphic();
  if (FAutoSize && FPicture->Width() > 0 && FPicture->Height() > 0) SetBounds(FLeft, FTop, FPicture->Width(), FPicture->Height());
  if (g && !dynamic_cast<TIcon*>(g)) g->SetTransparent(FTransparent);
  // Opaque only where the picture covers the whole control.
  TRect d = DestRect();
  if (g && !g->Empty() && !g->Transparent() && d.Left <= 0 && d.Top <= 0 && d.Right >= FWidth && d.Bottom >= FHeight)
    FControlStyle |= csOpaque;
  else
    FControlStyle &= ~csOpaque;
  if (!FDrawing) Invalidate();
}

TCanvas* TImage::Canvas() {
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
