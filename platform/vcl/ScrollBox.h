// Scrolling containers: TScrollingWinControl keeps a horizontal and a
// vertical TControlScrollBar over the window's own scroll bars; with
// AutoScroll their ranges follow the children, and scrolling moves the
// children.  TScrollBox is the bordered one forms place.
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/vcl/FormsEx.h"

class TScrollingWinControl;

enum TScrollBarKind { sbHorizontal, sbVertical };

class TControlScrollBar : public TPersistent {
public:
  TControlScrollBar(TScrollingWinControl* AControl, TScrollBarKind AKind) : FControl(AControl), FKind(AKind) {}
  TScrollBarKind Kind() const { return FKind; }
  // Pixels scrolled, between 0 and Range less the client size.
  int Position() const { return FPosition; }
  void SetPosition(int Value);
  // The size of what is scrolled (AutoScroll sets it from the children).
  int Range() const { return FRange; }
  void SetRange(int Value);
  // Pixels a line moves (the arrows; the wheel moves three lines).
  int Increment() const { return FIncrement; }
  void SetIncrement(int Value) { FIncrement = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // Dragging the thumb scrolls at once, else when it is let go.
  bool Tracking() const { return FTracking; }
  void SetTracking(bool Value) { FTracking = Value; }
  // Room kept after the last child.
  int Margin() const { return FMargin; }
  void SetMargin(int Value);
  bool IsScrollBarVisible() const;
  // The client size along the bar.
  int ControlSize() const;
  // WM_HSCROLL or WM_VSCROLL's code and position.
  void ScrollMessage(WORD Code, int Pos);

private:
  friend class TScrollingWinControl;
  void Update();
  int MaxPosition() const;
  TScrollingWinControl* FControl;
  TScrollBarKind FKind;
  int FPosition = 0, FRange = 0, FIncrement = 8, FMargin = 0;
  bool FVisible = true, FTracking = false;
};

class TScrollingWinControl : public TWinControl {
public:
  explicit TScrollingWinControl(TComponent* AOwner);
  ~TScrollingWinControl() override;
  TControlScrollBar* HorzScrollBar() { return &FHorz; }
  TControlScrollBar* VertScrollBar() { return &FVert; }
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool Value);
  // Scrolls so that AControl (a child or one below) is wholly in view.
  void ScrollInView(TControl* AControl);
  // Moves the children by DeltaX, DeltaY.
  void ScrollBy(int DeltaX, int DeltaY);

protected:
  friend class TControlScrollBar;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  void AdjustClientRect(TRect& Rect) override;
  void AlignControls(TControl* AControl, TRect& Rect) override;
  bool AlignsOnChildBounds() const override { return FAutoScroll; }
  // The ranges from the children.
  void CalcAutoRange();
  void UpdateScrollBars();
  // After the window scrolled (by bar, key or wheel).
  virtual void Scrolled(TScrollBarKind Kind) {}

private:
  TControlScrollBar FHorz{this, sbHorizontal}, FVert{this, sbVertical};
  bool FAutoScroll = true;
  bool FUpdating = false;
};

class TScrollBox : public TScrollingWinControl {
public:
  explicit TScrollBox(TComponent* AOwner);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  // A new border makes the window anew.
  void SetBorderStyle(TBorderStyle Value);

protected:
  void CreateParams(TCreateParams& Params) override;
  void WndProc(TMessage& Message) override;

private:
  TBorderStyle FBorderStyle = bsSingle;
};
