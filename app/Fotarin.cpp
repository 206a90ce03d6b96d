// Fotarin: program entry.
#include <cstdio>

#include "Pub/XMLParserInterface.h"
#include "app/Startup.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win/drivers/Driver.h"

int main(int argc, char** argv) {
  // The display: x11 where DISPLAY is set, headless when FOTARIN_DISPLAY says
  // so; with neither the program cannot show anything and stops.
  std::string displayError;
  if (!fotwin::SelectDisplayDriver(displayError)) {
    std::fprintf(stderr, "Fotarin: %s\n", displayError.c_str());
    return 1;
  }
  try {
    // The XML parser library is bound at start: without it nothing the
    // program exchanges with its service can be read.
    XMLParserInterface();
  } catch (const Exception& e) {
    std::fprintf(stderr, "Fotarin: %s\n", e.what());
    return 1;
  }
  return FotarinMain();
}
