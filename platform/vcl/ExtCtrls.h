// TTimer: OnTimer every Interval milliseconds while Enabled, on the thread
// that made it, through a hidden window and the platform clock.
#pragma once

#include <memory>

#include "platform/vcl/Controls.h"

class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  UINT Interval() const { return FInterval; }
  void SetInterval(UINT Value);
  TNotifyEvent OnTimer;
  void SetOnTimer(TNotifyEvent Value);

protected:
  virtual void Timer();

private:
  void UpdateTimer();
  void WndProc(TMessage& Message);
  HWND FWindow = nullptr;
  bool FEnabled = true;
  UINT FInterval = 1000;
};

// TImage: a picture drawn by its parent, at its own size (from the top
// left, or centred), stretched to the control, or fitted keeping its aspect
// (Proportional shrinks a larger picture only unless Stretch is set too).
class TImage : public TGraphicControl {
public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  TPicture* Picture() { return FPicture.get(); }
  void SetPicture(TPicture* Value) { FPicture->Assign(Value); }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  // The canvas of the picture's bitmap (an empty picture gets a bitmap of
  // the control's size); EInvalidOperation for a picture of another kind.
  TCanvas* Canvas();
  // Where the picture is drawn in the client area.
  TRect DestRect();

protected:
  void Paint() override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  virtual void PictureChanged(TObject* Sender);

private:
  std::unique_ptr<TPicture> FPicture;
  bool FStretch = false, FCenter = false, FProportional = false, FTransparent = false;
  bool FDrawing = false;
};
