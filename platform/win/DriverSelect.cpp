// Chooses the display driver at start: the x11 driver lives in its own
// library so that fotwin loads without libX11.
#include <cstdlib>
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

bool SelectDisplayDriver(std::string& Error) {
  const char* mode = std::getenv("FOTARIN_DISPLAY");
  if (mode && std::strcmp(mode, "headless") == 0) {
    Driver();  // headless is the default driver
    return true;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    Error = "No display: set DISPLAY to show the windows on X11, or FOTARIN_DISPLAY=headless to run without one.";
    return false;
  }
  HMODULE lib = LoadLibraryW(u"fotx11.dll");
  if (!lib) {
    Error = "The X11 display driver fotx11.so could not be loaded: " + LastLoadErrorText();
    return false;
  }
  using TCreate = TDisplayDriver* (*)(const char*, char*, size_t);
  auto create = reinterpret_cast<TCreate>(GetProcAddress(lib, "FotX11CreateDriver"));
  if (!create) {
    Error = "fotx11.so has no driver entry.";
    return false;
  }
  char err[512] = "";
  TDisplayDriver* d = create(display, err, sizeof err);
  if (!d) {
    Error = std::string("The X display \"") + display + "\" cannot be used: " + err;
    return false;
  }
  SetDriver(std::unique_ptr<TDisplayDriver>(d));
  return true;
}

}  // namespace fotwin
