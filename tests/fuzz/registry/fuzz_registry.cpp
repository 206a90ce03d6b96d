// Fuzz target: registry files of any content.  A file that parses is
// written again, and what is written must parse to the same text; a file
// that does not parse must say why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string text(reinterpret_cast<const char*>(Data), Size);
  fotreg::TKey root;
  std::string error;
  if (!fotreg::ParseHive(text, root, error)) {
    if (error.empty()) abort();
    return 0;
  }
  std::string written = fotreg::WriteHive(root);
  fotreg::TKey again;
  if (!fotreg::ParseHive(written, again, error)) abort();
  if (fotreg::WriteHive(again) != written) abort();
  return 0;
}
