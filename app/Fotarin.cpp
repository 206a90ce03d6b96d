// Fotarin: program entry.
#include <cstdio>

#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "Pub/XMLParserInterface.h"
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
  // Before anything reads a setting: the product ini file beside the program.
  AppConfig.Init(WideChangeFileExt(WideModuleFileName(), u".ini"), u"Settings");
  // The settings are flushed at the very end, whichever way the program ends.
  struct TFlushAtEnd {
    ~TFlushAtEnd() {
      try {
        AppConfig.Flush();
      } catch (const Exception& e) {
        std::fprintf(stderr, "Fotarin: %s\n", e.what());
      }
    }
  } flushAtEnd;
  try {
    // The XML parser library is bound at start: without it nothing the
    // program exchanges with its service can be read.
    XMLParserInterface();
  } catch (const Exception& e) {
    std::fprintf(stderr, "Fotarin: %s\n", e.what());
    return 1;
  }
  std::printf("Fotarin: the user interface is not built yet.\n");
  return 0;
}
