#include "platform/vcl/Themes.h"

#include "platform/win/controls/UxTheme.h"

bool TThemeServices::ThemesEnabled() const { return IsThemeActive() && IsAppThemed(); }

TThemedElementDetails TThemeServices::GetElementDetails(TThemedButton Detail) const {
  TThemedElementDetails D;
  if (Detail <= tbPushButtonDefaulted) {
    D.Part = BP_PUSHBUTTON;
    D.State = PBS_NORMAL + (Detail - tbPushButtonNormal);
  } else {
    D.Part = BP_CHECKBOX;
    D.State = CBS_UNCHECKEDNORMAL + (Detail - tbCheckBoxUncheckedNormal);
  }
  return D;
}

namespace {

// The theme class behind each element.
const WideChar* ThemeClass(TThemedElement Element) {
  switch (Element) {
    case teButton: return u"Button";
  }
  return u"Button";
}

}  // namespace

void TThemeServices::DrawElement(HDC DC, const TThemedElementDetails& D, const RECT& R) const {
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
  static TThemeServices S;
  return S;
}
