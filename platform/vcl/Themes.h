// Theme services: whether the themed look is on (the reported system's
// switch) and the elements drawn by the flat renderers of the visual-style
// layer (platform/win/controls/UxTheme.h).
#pragma once

#include "platform/win/Gdi.h"
#include "platform/win/User.h"

namespace fotctl {
class TThemeRenderer;
}

enum TThemedElement { teButton, teTreeview, teTrackBar, teEdit, teComboBox, teListBox };
enum TThemedButton {
  tbPushButtonNormal, tbPushButtonHot, tbPushButtonPressed, tbPushButtonDisabled, tbPushButtonDefaulted,
  tbCheckBoxUncheckedNormal, tbCheckBoxUncheckedHot, tbCheckBoxUncheckedPressed, tbCheckBoxUncheckedDisabled,
  tbCheckBoxCheckedNormal, tbCheckBoxCheckedHot, tbCheckBoxCheckedPressed, tbCheckBoxCheckedDisabled,
  tbRadioButtonUncheckedNormal, tbRadioButtonUncheckedHot, tbRadioButtonUncheckedPressed,
  tbRadioButtonUncheckedDisabled, tbRadioButtonCheckedNormal, tbRadioButtonCheckedHot, tbRadioButtonCheckedPressed,
  tbRadioButtonCheckedDisabled,
};
enum TThemedTreeview {
  ttItemNormal, ttItemHot, ttItemSelected, ttItemDisabled, ttItemSelectedNotFocus,
  ttGlyphClosed, ttGlyphOpened, ttHotGlyphClosed, ttHotGlyphOpened,
};
enum TThemedTrackBar {
  ttbTrack, ttbTrackVert,
  ttbThumbNormal, ttbThumbHot, ttbThumbPressed, ttbThumbFocused, ttbThumbDisabled,
  ttbThumbBottomNormal, ttbThumbBottomHot, ttbThumbBottomPressed, ttbThumbBottomFocused, ttbThumbBottomDisabled,
  ttbThumbTopNormal, ttbThumbTopHot, ttbThumbTopPressed, ttbThumbTopFocused, ttbThumbTopDisabled,
  ttbThumbVertNormal, ttbThumbVertHot, ttbThumbVertPressed, ttbThumbVertFocused, ttbThumbVertDisabled,
  ttbThumbLeftNormal, ttbThumbLeftHot, ttbThumbLeftPressed, ttbThumbLeftFocused, ttbThumbLeftDisabled,
  ttbThumbRightNormal, ttbThumbRightHot, ttbThumbRightPressed, ttbThumbRightFocused, ttbThumbRightDisabled,
  ttbThumbTics, ttbThumbTicsVert,
};

enum TThemedEdit {
  teEditTextNormal, teEditTextHot, teEditTextSelected, teEditTextDisabled, teEditTextFocused, teEditTextReadOnly,
  teEditBorderNoScrollNormal, teEditBorderNoScrollHot, teEditBorderNoScrollFocused, teEditBorderNoScrollDisabled,
};
enum TThemedComboBox {
  tcDropDownButtonNormal, tcDropDownButtonHot, tcDropDownButtonPressed, tcDropDownButtonDisabled,
  tcBorderNormal, tcBorderHot, tcBorderFocused, tcBorderDisabled,
  tcReadOnlyNormal, tcReadOnlyHot, tcReadOnlyPressed, tcReadOnlyDisabled,
};
enum TThemedListBox { tlListBoxBorderNormal, tlListBoxBorderFocused, tlListBoxBorderHot, tlListBoxBorderDisabled };

struct TThemedElementDetails {
  TThemedElement Element = teButton;
  int Part = 0;   // the theme class's part (BP_PUSHBUTTON, BP_CHECKBOX ...)
  int State = 0;  // and its state (PBS_NORMAL ...; check boxes +4 when checked)
};

class TThemeServices {
public:
  // The themed branch runs when the reported system has themes on and the
  // program is themed (SetSystemVersion switches both for tests).
  bool ThemesEnabled() const;
  TThemedElementDetails GetElementDetails(TThemedButton Detail) const;
  TThemedElementDetails GetElementDetails(TThemedTreeview Detail) const;
  TThemedElementDetails GetElementDetails(TThemedTrackBar Detail) const;
  TThemedElementDetails GetElementDetails(TThemedEdit Detail) const;
  TThemedElementDetails GetElementDetails(TThemedComboBox Detail) const;
  TThemedElementDetails GetElementDetails(TThemedListBox Detail) const;
  // Draws the element into R with our flat look.
  void DrawElement(HDC DC, const TThemedElementDetails& Details, const RECT& R) const;
  // What Wnd's parent shows under R (Wnd's client coordinates): the parent
  // erases and paints into DC moved to its coordinates.
  void DrawParentBackground(HWND Wnd, HDC DC, const RECT* R) const;

private:
  fotctl::TThemeRenderer* RendererOf(TThemedElement Element) const;
};

TThemeServices& ThemeServices();
