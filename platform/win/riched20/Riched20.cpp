// The Rich Edit 2.0 library: its window classes, registered when it is
// loaded, are the engine's in Unicode and 8-bit forms.
#include "platform/win/richedit/RichEdit.h"

namespace {

struct TRegister {
  TRegister() {
    fotre::RegisterRichEditClass(RICHEDIT_CLASSW, true);
    fotre::RegisterRichEditClass(RICHEDIT_CLASSA, false);
  }
  ~TRegister() {
    UnregisterClassW(RICHEDIT_CLASSW, nullptr);
    UnregisterClassW(RICHEDIT_CLASSA, nullptr);
  }
};
const TRegister kRegister;

}  // namespace
