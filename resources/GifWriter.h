// Animated GIF files of our own drawing: frames of palette indexes over one
// global palette, each shown for its delay, looping for ever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TGifFrame {
  std::vector<uint8_t> Pixels;  // Width * Height palette indexes
  int DelayCs = 10;             // hundredths of a second
};

struct TGifImage {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Palette;  // 0xRRGGBB, at most 256 entries
  int Transparent = -1;           // palette index shown as background, -1 none
  std::vector<TGifFrame> Frames;
};

// False (and Error says why) when the file cannot be written.
bool WriteGif(const std::string& Path, const TGifImage& Image, std::string& Error);
