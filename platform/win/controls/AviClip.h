// The clips of the animation control: AVI files of one video stream whose
// frames are device-independent bitmaps, uncompressed (8, 24 or 32 bits) or
// run-length encoded (8 bits), with their frame rate.  Everything is checked
// against the file's size before it is used; a clip of more than
// MaxClipPixels pixels in all is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fotctl {

inline constexpr int MaxClipSide = 4096;
inline constexpr uint64_t MaxClipPixels = 1ull << 26;

struct TAviClip {
  int Width = 0, Height = 0;
  uint32_t MicroSecPerFrame = 0;
  // Each frame top row first, 0x00RRGGBB per pixel.
  std::vector<std::vector<uint32_t>> Frames;
  int FrameCount() const { return static_cast<int>(Frames.size()); }
};

// False with Error set ("not an AVI file", "unsupported compression 3", ...)
// for what cannot be shown.
bool ParseAviClip(std::string_view Bytes, TAviClip& Clip, std::string& Error);

}  // namespace fotctl
