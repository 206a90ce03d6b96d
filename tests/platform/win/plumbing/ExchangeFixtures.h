// Small data for the clipboard and data-exchange tests: a wide text block,
// and one 3 x 2 picture as a DIB and as a PNG made by cairo.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/DataExchange.h"
#include "platform/win/Gdi.h"

inline HGLOBAL WideTextBlock(std::u16string_view Text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (Text.size() + 1) * sizeof(WideChar));
  auto* p = static_cast<WideChar*>(GlobalLock(h));
  std::memcpy(p, Text.data(), Text.size() * sizeof(WideChar));
  p[Text.size()] = 0;
  GlobalUnlock(h);
  return h;
}

// The picture's pixels as 0xRRGGBB, rows top first.
inline const std::vector<uint32_t>& FixtureColors() {
  static const std::vector<uint32_t> c = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030, 0xFFFFFF, 0x808000};
  return c;
}

// A packed 32-bit bottom-up DIB of the picture (opaque).
inline std::vector<uint8_t> FixtureDib() {
  BITMAPINFOHEADER h{};
  h.biWidth = 3;
  h.biHeight = 2;
  h.biBitCount = 32;
  std::vector<uint8_t> out(sizeof h + 3 * 2 * 4);
  std::memcpy(out.data(), &h, sizeof h);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint32_t c = FixtureColors()[y * 3 + x];
      uint8_t* p = out.data() + sizeof h + ((1 - y) * 3 + x) * 4;
      p[0] = c & 255;
      p[1] = c >> 8 & 255;
      p[2] = c >> 16 & 255;
      p[3] = 255;
    }
  return out;
}

// The picture as a PNG written by cairo.
inline std::string FixturePng() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2);
  cairo_surface_flush(s);
  auto* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      reinterpret_cast<uint32_t*>(d + y * stride)[x] = 0xFF000000u | FixtureColors()[y * 3 + x];
  cairo_surface_mark_dirty(s);
  std::string png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* C, const unsigned char* Data, unsigned int Length) {
        static_cast<std::string*>(C)->append(reinterpret_cast<const char*>(Data), Length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  return png;
}

// A packed DIB shows the picture.
inline void ExpectFixturePixels(const std::vector<uint8_t>& Dib) {
  fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(Dib.data(), Dib.size());
  ASSERT_NE(d.Bitmap, nullptr) << "not a DIB";
  EXPECT_EQ(d.Width, 3);
  EXPECT_EQ(d.Height, 2);
  fotgdi::TPixels px;
  ASSERT_TRUE(fotgdi::GetBitmapPixels(d.Bitmap, px));
  int bpp = px.BitsPixel / 8;
  for (int y = 0; y < 2 && d.Width == 3 && d.Height == 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = px.Top + y * px.Stride + x * bpp;
      uint32_t got = static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
      EXPECT_EQ(got, FixtureColors()[y * 3 + x]) << "pixel " << x << "," << y;
    }
  DeleteObject(d.Bitmap);
}
