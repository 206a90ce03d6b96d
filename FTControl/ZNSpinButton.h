// The small up-and-down control of the integer spin edit: two speed buttons
// side by side that repeat their clicks while held.
#pragma once

#include "FTControl/ZNSpeedButton.h"
#include "Pub/ZNClasses.h"

// A speed button that clicks again and again while it is held: first after
// 400 ms, then every 100 ms, while the pointer stays on it.
class TTimerSpeedButton : public TZNSpeedButton {
public:
  enum TTimeBtnStateFlag : unsigned { tbFocusRect = 1, tbAllowTimer = 2 };
  explicit TTimerSpeedButton(TComponent* AOwner) : TZNSpeedButton(AOwner) {}
  ~TTimerSpeedButton() override;
  unsigned TimeBtnState() const { return FTimeBtnState; }
  void SetTimeBtnState(unsigned Value) { FTimeBtnState = Value; }
  TWndLessTimer* RepeatTimer() const { return FRepeatTimer; }

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void TimerExpired(TObject* Sender);

  TWndLessTimer* FRepeatTimer = nullptr;  // owned as a component
  unsigned FTimeBtnState = 0;
};

class TSpinButton : public TCustomControl {
public:
  explicit TSpinButton(TComponent* AOwner);

  TTimerSpeedButton* UpButton() const { return FUpButton; }
  TTimerSpeedButton* DownButton() const { return FDownButton; }
  TTimerSpeedButton* FocusedButton() const { return FFocusedButton; }
  TWinControl* FocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);
  TBitmap* UpGlyph() { return FUpButton->Glyph(); }
  // nil makes the default arrow.
  void SetUpGlyph(TBitmap* Value);
  TBitmap* DownGlyph() { return FDownButton->Glyph(); }
  void SetDownGlyph(TBitmap* Value);
  int UpNumGlyphs() const { return FUpButton->NumGlyphs(); }
  void SetUpNumGlyphs(int Value) { FUpButton->SetNumGlyphs(Value); }
  int DownNumGlyphs() const { return FDownButton->NumGlyphs(); }
  void SetDownNumGlyphs(int Value) { FDownButton->SetNumGlyphs(Value); }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  TNotifyEvent OnUpClick, OnDownClick;

protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Paint() override;
  void WndProc(TMessage& Message) override;
  bool DoKeyDown(WORD& Key, TShiftState Shift) override;
  void AdjustButtons();
  void SetFocusBtn(TTimerSpeedButton* Button);
  void DefaultArrow(TTimerSpeedButton* Button, bool Up);
  void ButtonClick(TObject* Sender);
  void ButtonMouseDown(TObject* Sender, TMouseButton Button);

  TTimerSpeedButton* FUpButton = nullptr;
  TTimerSpeedButton* FDownButton = nullptr;
  TTimerSpeedButton* FFocusedButton = nullptr;
  TWinControl* FFocusControl = nullptr;
};
