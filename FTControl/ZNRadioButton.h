// The radio button drawn from the skin item "RadioButton" (part 0 the
// checked glyphs, part 1 the unchecked ones), or the themed or classic
// glyph: checking one unchecks the others of its parent with the same
// GroupIndex, and the checked one is its group's tab stop.
#pragma once

#include "FTControl/ZNCheckBox.h"

class TZNRadioButton : public TZNWinCheckControl {
public:
  explicit TZNRadioButton(TComponent* AOwner);

  void SetChecked(bool Value) override;
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value) { FGroupIndex = Value; }
  void Click() override;

protected:
  void WndProc(TMessage& Message) override;
  void DrawPlainGlyph(const TRect& R) override;
  void SpaceReleased() override { SetChecked(true); }
  void AccelPressed() override { SetFocus(); }

  int FGroupIndex = 0;
};
