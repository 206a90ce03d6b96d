// Theme services: whether the themed look is on (the reported system's
// switch) and one flat renderer of our own for the themed elements.
#pragma once

#include "platform/win/Gdi.h"
#include "platform/win/User.h"

enum TThemedElement { teButton };
enum TThemedButton {
  tbPushButtonNormal, tbPushButtonHot, tbPushButtonPressed, tbPushButtonDisabled, tbPushButtonDefaulted,
  tbCheckBoxUncheckedNormal, tbCheckBoxUncheckedHot, tbCheckBoxUncheckedPressed, tbCheckBoxUncheckedDisabled,
  tbCheckBoxCheckedNormal, tbCheckBoxCheckedHot, tbCheckBoxCheckedPressed, tbCheckBoxCheckedDisabled,
};

struct TThemedElementDetails {
  TThemedElement Element = teButton;
  int Part = 0;   // 1 push button, 3 check box
  int State = 0;  // 1 normal, 2 hot, 3 pressed, 4 disabled, 5 defaulted (check boxes: +4 when checked)
};

class TThemeServices {
public:
  // The themed branch runs when the reported system has themes on and the
  // program is themed (SetSystemVersion switches both for tests).
  bool ThemesEnabled() const;
  TThemedElementDetails GetElementDetails(TThemedButton Detail) const;
  // Draws the element into R with our flat look.
  void DrawElement(HDC DC, const TThemedElementDetails& Details, const RECT& R) const;
  // What Wnd's parent shows under R (Wnd's client coordinates): the parent
  // erases and paints into DC moved to its coordinates.
  void DrawParentBackground(HWND Wnd, HDC DC, const RECT* R) const;
};

TThemeServices& ThemeServices();
