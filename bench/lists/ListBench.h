// What the list benchmarks share: the headless screen with the default skin
// and a form for one view.
#pragma once

#include <cstdio>
#include <filesystem>

#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/drivers/headless/Headless.h"

namespace listbench {

// The application on the headless screen under the default skin; false
// (said on stderr) when the skin did not load.
inline bool Start() {
  fotwin::Headless();
  new TApplication(nullptr);
  SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
  if (SkinEngine->LoadSkinFile(u"ControlSkin")) return true;
  std::fprintf(stderr, "the default skin did not load from %s/Skin\n", FOT_BIN_DIR);
  return false;
}

inline void Pump() {
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
}

// A frameless form that loads until Done shows it.
class TBenchForm : public TForm {
public:
  explicit TBenchForm(const TRect& R) : TForm(nullptr) {
    BeginLoading();
    SetBorderStyle(bsNone);
    SetBoundsRect(R);
  }
  void Done() {
    Loaded();
    Show();
    Pump();
  }
};

}  // namespace listbench
