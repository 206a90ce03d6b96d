// Small pictures for the pixel tests.
#pragma once

#include <cstdint>
#include <random>

#include "photosmith/PixDib.h"

// Packs the bytes as 0xAARRGGBB, the layout Get32 returns: Bgra(10, 20, 30, 128) is 0x801E140A.
inline uint32_t Bgra(uint8_t B, uint8_t G, uint8_t R, uint8_t A) {
  return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16 | uint32_t(A) << 24;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. At 32 bits the
// alpha is random too; row padding is left alone.
inline void FillRandom(CPixDib& P, uint32_t Seed) {
  std::mt19937 rng(Seed);
  for (int32_t y = 0; y < P.Height(); ++y)
    for (int32_t x = 0; x < P.Width() * (P.BitCount() / 8); ++x) P.Row(y)[x] = static_cast<uint8_t>(rng());
}

// The size and depth check comes first because the loops use A's dimensions to read B. Row padding
// is not compared.
inline bool SamePixels(const CPixDib& A, const CPixDib& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.BitCount() != B.BitCount()) return false;
  size_t n = static_cast<size_t>(A.Width()) * (A.BitCount() / 8);
  for (int32_t y = 0; y < A.Height(); ++y)
    for (size_t i = 0; i < n; ++i)
      if (A.Row(y)[i] != B.Row(y)[i]) return false;
  return true;
}

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/rtl/StrUtils.h"

// The folder renders are written to, made on first use.
inline std::string TestOutputDir() {
  // The parent has to be made before the subfolder. The mkdir results are ignored, as both folders
  // usually exist already.
  std::string dir = std::string(FOT_TEST_OUTPUT) + "/photosmith";
  ::mkdir(FOT_TEST_OUTPUT, 0755);
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// Writes P (straight alpha) as a PNG screenshot named Name into the test
// output folder.
inline bool SaveScreenshot(const CPixDib& P, const std::string& Name) {
  if (P.Empty() || P.BitCount() != 32) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, P.Width(), P.Height());
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int32_t y = 0; y < P.Height(); ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(stride) * y);
    for (int32_t x = 0; x < P.Width(); ++x) {
      uint32_t v = P.Get32(x, y), a = v >> 24;
      // Cairo's ARGB32 wants colours multiplied by alpha; adding 127 rounds to nearest, so 255 at
      // alpha 128 gives 128.
      auto m = [a](uint32_t q) { return (q * a + 127) / 255; };
      row[x] = a << 24 | m(v >> 16 & 255) << 16 | m(v >> 8 & 255) << 8 | m(v & 255);
    }
  }
  // Cairo must be told that its pixels were changed directly before it uses the surface again.
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, (TestOutputDir() + "/" + Name + ".png").c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}
