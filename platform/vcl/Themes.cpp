/*
 * Turns typed theme elements into a theme class, a part and a state, and has them drawn by the
 * flat renderers. A caller picks a GetElementDetails overload through the enum it passes and hands
 * the result to DrawElement, which finds the renderer by way of RendererOf and ThemeClass. Much of
 * the mapping is arithmetic on enum positions, so the enums in the header must keep the order of
 * the theme's own constants.
 */
#include "platform/vcl/Themes.h"

#include "platform/win/controls/TrackBar.h"
#include "platform/win/controls/TreeView.h"
#include "platform/win/controls/UxTheme.h"

bool TThemeServices::ThemesEnabled() const { return IsThemeActive() && IsAppThemed(); }

// Element keeps its default, teButton. The comparisons rely on the enum listing push buttons
// first, then check boxes, then radio buttons.
TThemedElementDetails TThemeServices::GetElementDetails(TThemedButton Detail) const {
  TThemedElementDetails D;
  if (Detail <= tbPushButtonDefaulted) {
    D.Part = BP_PUSHBUTTON;
    D.State = PBS_NORMAL + (Detail - tbPushButtonNormal);
  } else if (Detail <= tbCheckBoxCheckedDisabled) {
    D.Part = BP_CHECKBOX;
    // The checked states follow the four unchecked ones: tbCheckBoxCheckedHot lies 5 past
    // tbCheckBoxUncheckedNormal and gives CBS_UNCHECKEDNORMAL + 5.
    D.State = CBS_UNCHECKEDNORMAL + (Detail - tbCheckBoxUncheckedNormal);
  } else {
    // Radio states count as the check box's do.
    D.Part = BP_RADIOBUTTON;
    D.State = CBS_UNCHECKEDNORMAL + (Detail - tbRadioButtonUncheckedNormal);
  }
  return D;
}

TThemedElementDetails TThemeServices::GetElementDetails(TThemedTreeview Detail) const {
  TThemedElementDetails D;
  D.Element = teTreeview;
  // A value outside these cases leaves Part and State at 0.
  switch (Detail) {
    case ttItemNormal: D.Part = TVP_TREEITEM; D.State = TREIS_NORMAL; break;
    case ttItemHot: D.Part = TVP_TREEITEM; D.State = TREIS_HOT; break;
    case ttItemSelected: D.Part = TVP_TREEITEM; D.State = TREIS_SELECTED; break;
    case ttItemDisabled: D.Part = TVP_TREEITEM; D.State = TREIS_DISABLED; break;
    case ttItemSelectedNotFocus: D.Part = TVP_TREEITEM; D.State = TREIS_SELECTEDNOTFOCUS; break;
    case ttGlyphClosed: D.Part = TVP_GLYPH; D.State = GLPS_CLOSED; break;
    case ttGlyphOpened: D.Part = TVP_GLYPH; D.State = GLPS_OPENED; break;
    case ttHotGlyphClosed: D.Part = TVP_HOTGLYPH; D.State = HGLPS_CLOSED; break;
    case ttHotGlyphOpened: D.Part = TVP_HOTGLYPH; D.State = HGLPS_OPENED; break;
  }
  return D;
}

TThemedElementDetails TThemeServices::GetElementDetails(TThemedTrackBar Detail) const {
  TThemedElementDetails D;
  D.Element = teTrackBar;
  // Track and tics are picked out before the thumb arithmetic, which holds only for the thumb run;
  // ttbThumbTics would count as 30 there and give a seventh shape.
  if (Detail == ttbTrack || Detail == ttbTrackVert) {
    D.Part = Detail == ttbTrack ? TKP_TRACK : TKP_TRACKVERT;
    D.State = TRS_NORMAL;
  } else if (Detail == ttbThumbTics || Detail == ttbThumbTicsVert) {
    D.Part = Detail == ttbThumbTics ? TKP_TICS : TKP_TICSVERT;
    D.State = TSS_NORMAL;
  } else {
    // Six thumb shapes of five states each, in the order of the parts.
    int i = Detail - ttbThumbNormal;
    // For example ttbThumbTopHot is 11 past ttbThumbNormal: 11 / 5 = 2 picks the third shape and
    // 11 % 5 = 1 its second state.
    D.Part = TKP_THUMB + i / 5;
    D.State = TUS_NORMAL + i % 5;
  }
  return D;
}

TThemedElementDetails TThemeServices::GetElementDetails(TThemedEdit Detail) const {
  TThemedElementDetails D;
  D.Element = teEdit;
  if (Detail <= teEditTextReadOnly) {
    D.Part = EP_EDITTEXT;
    D.State = ETS_NORMAL + (Detail - teEditTextNormal);
  } else {
    D.Part = EP_EDITBORDER_NOSCROLL;
    D.State = EPSN_NORMAL + (Detail - teEditBorderNoScrollNormal);
  }
  return D;
}

TThemedElementDetails TThemeServices::GetElementDetails(TThemedComboBox Detail) const {
  TThemedElementDetails D;
  D.Element = teComboBox;
  if (Detail <= tcDropDownButtonDisabled) {
    D.Part = CP_DROPDOWNBUTTON;
    D.State = CBXS_NORMAL + (Detail - tcDropDownButtonNormal);
  } else if (Detail <= tcBorderDisabled) {
    D.Part = CP_BORDER;
    // Each group counts from its own first value, so tcBorderFocused gives CBB_NORMAL + 2.
    D.State = CBB_NORMAL + (Detail - tcBorderNormal);
  } else {
    D.Part = CP_READONLY;
    D.State = CBRO_NORMAL + (Detail - tcReadOnlyNormal);
  }
  return D;
}

TThemedElementDetails TThemeServices::GetElementDetails(TThemedListBox Detail) const {
  TThemedElementDetails D;
  D.Element = teListBox;
  D.Part = LBCP_BORDER_NOSCROLL;
  // Focused comes before hot here, unlike in the edit's border, because the LBPSN states are
  // numbered that way.
  D.State = LBPSN_NORMAL + (Detail - tlListBoxBorderNormal);
  return D;
}

namespace {

// The theme class behind each element.
const WideChar* ThemeClass(TThemedElement Element) {
  switch (Element) {
    case teButton: return u"Button";
    case teTreeview: return u"TreeView";
    case teTrackBar: return u"TrackBar";
    case teEdit: return u"Edit";
    case teComboBox: return u"ComboBox";
    case teListBox: return u"ListBox";
  }
  return u"Button";
}

}  // namespace

void TThemeServices::DrawElement(HDC DC, const TThemedElementDetails& D, const RECT& R) const {
  // An empty or inverted rectangle draws nothing, and so does an element for which no renderer is
  // found.
  if (R.right <= R.left || R.bottom <= R.top) return;
  // The renderers are ours, so they draw whatever the theme switch says.
  if (fotctl::TThemeRenderer* Renderer = RendererOf(D.Element)) Renderer->Draw(DC, D.Part, D.State, R);
}

fotctl::TThemeRenderer* TThemeServices::RendererOf(TThemedElement Element) const {
  return fotctl::FindThemeRenderer(ThemeClass(Element));
}

void TThemeServices::DrawParentBackground(HWND Wnd, HDC DC, const RECT* R) const {
  DrawThemeParentBackground(Wnd, DC, R);
}

TThemeServices& ThemeServices() {
  // Made on the first call and shared by all callers afterwards.
  static TThemeServices S;
  return S;
}
