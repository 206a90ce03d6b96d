// Fuzz target: URI lists and copied-files texts of any content; every path
// read is absolute and comes back from its own URI.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/DataExchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view text(reinterpret_cast<const char*>(Data), Size);
  for (auto* files : {&fotwin::FilesOfUriList, &fotwin::FilesOfGnomeCopiedFiles})
    for (const WideString& p : files(text)) {
      if (p.empty() || p[0] != u'/') abort();
      WideString back;
      if (!fotwin::PathOfFileUri(fotwin::FileUriOf(p), back) || back != p) abort();
    }
  return 0;
}
