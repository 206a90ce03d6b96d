// Fotarin: program entry.
#include <cstdio>

#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/SysUtils.h"

int main(int argc, char** argv) {
  // Before anything reads a setting: the product ini file beside the program.
  AppConfig.Init(WideChangeFileExt(WideModuleFileName(), u".ini"), u"Settings");
  std::printf("Fotarin: the user interface is not built yet.\n");
  try {
    AppConfig.Flush();
  } catch (const Exception& e) {
    std::fprintf(stderr, "Fotarin: %s\n", e.what());
  }
  return 0;
}
