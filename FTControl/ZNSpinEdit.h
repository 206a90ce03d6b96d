// The integer spin edit: a skinned edit with an embedded spin button, a
// range and a step.
#pragma once

#include "FTControl/ZNEdit.h"
#include "FTControl/ZNSpinButton.h"

class TZNSpinEditInteger : public TZNCustomEdit {
public:
  explicit TZNSpinEditInteger(TComponent* AOwner);
  ~TZNSpinEditInteger() override;

  // The text as a number; MinValue when it is not one.
  int GetValue();
  void SetValue(int Value);
  // MinValue equal to MaxValue means no limits.
  int ClampValue(int Value) const;
  int MinValue() const { return FMinValue; }
  void SetMinValue(int Value) { FMinValue = Value; }
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int Value) { FMaxValue = Value; }
  int Increment() const { return FIncrement; }
  void SetIncrement(int Value) { FIncrement = Value; }
  bool EditorEnabled() const { return FEditorEnabled; }
  void SetEditorEnabled(bool Value) { FEditorEnabled = Value; }
  TSpinButton* Button() const { return FButton; }
  // One step up or down, held at the 32-bit limits; a read-only edit beeps.
  virtual void StepUp();
  virtual void StepDown();
  virtual bool AcceptsKey(WideChar Ch);
  int MinHeight();
  void UpdateEditRect();

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void Loaded() override;
  void WndProc(TMessage& Message) override;
  bool DoKeyDown(WORD& Key, TShiftState Shift) override;
  bool DoKeyPress(WideChar& Key) override;
  void PlaceButton();

  int FMinValue = 0, FMaxValue = 0;
  int FIncrement = 1;
  TSpinButton* FButton = nullptr;  // owned as a component
  bool FEditorEnabled = true;
};
