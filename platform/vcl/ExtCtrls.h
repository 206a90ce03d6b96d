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

// ---- plain graphic shapes ------------------------------------------------------------
// Frame3D: a raised or sunken frame of Width pixels, TopColor on the top and
// left, BottomColor on the bottom and right; Rect shrinks inside it.
void Frame3D(TCanvas* ACanvas, TRect& Rect, TColor TopColor, TColor BottomColor, int Width);

// TBevel: a sunken or raised box, frame or single line.
enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TGraphicControl {
public:
  explicit TBevel(TComponent* AOwner);
  TBevelShape Shape() const { return FShape; }
  void SetShape(TBevelShape Value);
  TBevelStyle Style() const { return FStyle; }
  void SetStyle(TBevelStyle Value);

protected:
  void Paint() override;

private:
  TBevelShape FShape = bsBox;
  TBevelStyle FStyle = bsLowered;
};

// TPaintBox: a place its owner draws on in OnPaint, and nothing else.
class TPaintBox : public TGraphicControl {
public:
  explicit TPaintBox(TComponent* AOwner);
};

// TShape: a rectangle, square, rounded box, ellipse or circle in its pen and
// brush; the square and circle shapes are centred in the control.
enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

class TShape : public TGraphicControl {
public:
  explicit TShape(TComponent* AOwner);
  ~TShape() override;
  TShapeType Shape() const { return FShape; }
  void SetShape(TShapeType Value);
  // Changes of either repaint the shape.
  TPen* Pen() { return FPen.get(); }
  void SetPen(TPen* Value) { FPen->Assign(Value); }
  TBrush* Brush() { return FBrush.get(); }
  void SetBrush(TBrush* Value) { FBrush->Assign(Value); }

protected:
  void Paint() override;

private:
  std::unique_ptr<TPen> FPen;
  std::unique_ptr<TBrush> FBrush;
  TShapeType FShape = stRectangle;
};

// ---- panel --------------------------------------------------------------------------------
// A container with an outer and an inner bevel, a border between them and
// its caption drawn in the middle; children are aligned inside the bevels.
enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TCustomPanel : public TCustomControl {
public:
  explicit TCustomPanel(TComponent* AOwner);
  TPanelBevel BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TPanelBevel Value);
  TPanelBevel BevelInner() const { return FBevelInner; }
  void SetBevelInner(TPanelBevel Value);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int Value);
  // Space between the outer and the inner bevel.
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int Value);
  // bsSingle: a one-pixel window frame outside the bevels.
  bool BorderSingle() const { return FBorderSingle; }
  void SetBorderSingle(bool Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalAlignment Value);
  // Off: the panel leaves its face unpainted (the parent shows through
  // what the panel does not draw) and draws no caption.
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);
  // Width of the bevels and border on each side.
  int FrameWidth() const;

  void AdjustClientRect(TRect& Rect) override;

protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;

private:
  void Changed();
  TPanelBevel FBevelOuter = bvRaised;
  TPanelBevel FBevelInner = bvNone;
  int FBevelWidth = 1;
  int FBorderWidth = 0;
  bool FBorderSingle = false;
  bool FShowCaption = true;
  TAlignment FAlignment = taCenter;
  TVerticalAlignment FVerticalAlignment = taVerticalCenter;
};

class TPanel : public TCustomPanel {
public:
  explicit TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {}
};
