// Fuzz target: the same bytes as a mount table, as a user-dirs.dirs file and
// as an item identifier list.  What the readers give back must hold their
// promises: mount points below the media folders, absolute folders, and
// identifiers that encode to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/shell/ShellInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view text(reinterpret_cast<const char*>(Data), Size);
  for (const std::string& m : fotshell::ParseMounts(text))
    if (m.rfind("/media", 0) != 0 && m.rfind("/run/media", 0) != 0 && m.rfind("/mnt", 0) != 0) abort();
  for (auto& [key, value] : fotshell::ParseUserDirs(text, "/home/u"))
    if (value.empty() || value[0] != '/') abort();

  // As an identifier list of a known size.
  std::vector<uint8_t> pidl(Data, Data + Size);
  fotshell::TItems items;
  if (fotshell::DecodeItems(reinterpret_cast<PCUIDLIST_RELATIVE>(pidl.data()), items, pidl.size())) {
    PIDLIST_RELATIVE again = fotshell::EncodeItems(items);
    UINT n = ILGetSize(again);
    if (n > pidl.size() || std::memcmp(again, pidl.data(), n - 2) != 0) abort();
    ILFree(again);
  }
  return 0;
}
