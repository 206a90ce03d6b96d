// Writes 24-bit bottom-up BMP files for the skin fixtures of the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/win/Gdi.h"

// Builds the whole file in memory as a 54-byte header followed by the pixel rows, then writes it
// in one go. Px is asked once per pixel, with y counted from the top.
inline void WriteBmp(const std::filesystem::path& File, int W, int H, const std::function<COLORREF(int, int)>& Px) {
  // Rows are padded to 4 bytes: W = 5 gives 15 + 3 = 18, masked to 16.
  const int stride = (W * 3 + 3) & ~3;
  const uint32_t size = 54 + static_cast<uint32_t>(stride * H);
  std::vector<uint8_t> b(size, 0);
  auto put32 = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(W));
  put32(22, static_cast<uint32_t>(H));
  b[26] = 1, b[28] = 24;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      COLORREF c = Px(x, y);
      // The top row, y = 0, goes into the last stride.
      uint8_t* p = &b[54 + static_cast<size_t>((H - 1 - y) * stride + x * 3)];
      p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
    }
  std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), size);
}
