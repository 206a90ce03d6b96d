// Fuzz target: clip files of any content.  A clip that reads has frames of
// its stated size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/win/controls/AviClip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fotctl::TAviClip clip;
  std::string error;
  if (!fotctl::ParseAviClip(std::string_view(reinterpret_cast<const char*>(Data), Size), clip, error)) {
    if (error.empty() || clip.FrameCount() != 0) abort();
    return 0;
  }
  if (clip.Width <= 0 || clip.Height <= 0 || clip.FrameCount() <= 0) abort();
  for (auto& f : clip.Frames)
    if (f.size() != static_cast<size_t>(clip.Width) * static_cast<size_t>(clip.Height)) abort();
  return 0;
}
