// What the list benchmarks share: the headless screen (or the X display) with
// the default skin and a form for one view.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/drivers/Driver.h"
#include "platform/win/drivers/headless/Headless.h"

namespace listbench {

// The application on the headless screen (with X11: on the display that
// DISPLAY names, through the X11 driver) under the default skin; false (said
// on stderr) when the display or the skin did not load.
inline bool Start(bool X11 = false) {
  if (X11) {
    unsetenv("FOTARIN_DISPLAY");
    std::string error;
    if (!fotwin::SelectDisplayDriver(error) || std::string(fotwin::Driver()->Name()) != "x11") {
      std::fprintf(stderr, "the X11 driver did not start: %s\n", error.c_str());
      return false;
    }
  } else {
    fotwin::Headless();
  }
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
