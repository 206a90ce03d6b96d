// The octree quantizer and the Stucki ditherer.
#include <gtest/gtest.h>

#include <set>

#include "Pub/Quantizer.h"

namespace {

std::unique_ptr<TGPBitmap> Picture(int w, int h, const std::function<ARGB(int, int)>& f) {
  auto b = TGPBitmap::CreateBlank(w, h, PixelFormat32bppARGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) GdipBitmapSetPixel(b->NativeImage, x, y, f(x, y));
  return b;
}

std::vector<ARGB> PaletteOf(TGPBitmap* b) {
  int32_t size = 0;
  GdipGetImagePaletteSize(b->NativeImage, &size);
  auto buf = TColorPaletteBuffer::FromByteSize(size);
  GdipGetImagePalette(b->NativeImage, buf.Palette(), size);
  return std::vector<ARGB>(buf.Palette()->Entries, buf.Palette()->Entries + buf.Palette()->Count);
}

uint8_t IndexAt(TGPBitmap* b, int x, int y) {
  BitmapData d{};
  GpRect r{x, y, 1, 1};
  EXPECT_EQ(GdipBitmapLockBits(b->NativeImage, &r, ImageLockModeRead, PixelFormat8bppIndexed, &d), Ok);
  uint8_t v = *static_cast<uint8_t*>(d.Scan0);
  GdipBitmapUnlockBits(b->NativeImage, &d);
  return v;
}

TEST(Quantizer, ArgumentsAreChecked) {
  try {
    TOctreeQuantizer q(256, 8);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The number of colors should be less than 256");
  }
  try {
    TOctreeQuantizer q(200, 9);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"This should be between 1 and 8");
  }
  EXPECT_THROW(TOctreeQuantizer(300, 0), Exception);
}

TEST(Quantizer, FewColoursAreKeptExactly) {
  // 240 distinct opaque colours, each pixel must map to its own.
  auto colour = [](int x, int y) -> ARGB {
    int i = (y * 16 + x) % 240;
    return 0xFF000000u | (ARGB(i) << 16) | (ARGB(255 - i) << 8) | ARGB((i * 37) & 255);
  };
  auto src = Picture(16, 15, colour);
  TOctreeQuantizer q(255, 8);
  auto out = q.Quantize(src.get());
  PixelFormat pf;
  GdipGetImagePixelFormat(out->NativeImage, &pf);
  EXPECT_EQ(pf, PixelFormat8bppIndexed);
  auto pal = PaletteOf(out.get());
  ASSERT_EQ(pal.size(), 256u);
  EXPECT_EQ(pal[255], 0xFF000000u);
  std::set<ARGB> used;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t i = IndexAt(out.get(), x, y);
      EXPECT_EQ(pal[i], colour(x, y)) << x << "," << y;
      used.insert(pal[i]);
    }
  EXPECT_EQ(used.size(), 240u);
}

TEST(Quantizer, OnePixelGivesOneLeafAndTheBlackEntry) {
  auto src = Picture(1, 1, [](int, int) { return 0xFF336699u; });
  TOctreeQuantizer q(255, 8);
  auto out = q.Quantize(src.get());
  auto pal = PaletteOf(out.get());
  EXPECT_EQ(pal[0], 0xFF336699u);
  EXPECT_EQ(pal[255], 0xFF000000u);
  EXPECT_EQ(IndexAt(out.get(), 0, 0), 0);
}

TEST(Quantizer, TransparentPixelMapsLikeItsOpaqueColour) {
  // Not the transparent index 255: the dithered lookup asks for opaque colours.
  auto src = Picture(2, 1, [](int x, int) { return x == 0 ? 0xFF000000u : 0x00000000u; });
  TOctreeQuantizer q(255, 8);
  auto out = q.Quantize(src.get());
  EXPECT_EQ(IndexAt(out.get(), 0, 0), IndexAt(out.get(), 1, 0));
  EXPECT_NE(IndexAt(out.get(), 1, 0), 255);
}

TEST(Quantizer, ManyColoursAreMergedAndDitheredCloseToTheSource) {
  auto colour = [](int x, int y) -> ARGB {
    return 0xFF000000u | (ARGB(x * 4) << 16) | (ARGB(y * 4) << 8) | ARGB((x + y) * 2);
  };
  auto src = Picture(64, 64, colour);
  TOctreeQuantizer q(255, 8);
  auto out = q.Quantize(src.get());
  auto pal = PaletteOf(out.get());
  // Error diffusion keeps the average colour of a block close to the source's.
  for (int by = 0; by < 64; by += 16)
    for (int bx = 0; bx < 64; bx += 16) {
      double want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
      for (int y = by; y < by + 16; ++y)
        for (int x = bx; x < bx + 16; ++x) {
          ARGB s = colour(x, y), g = pal[IndexAt(out.get(), x, y)];
          for (int c = 0; c < 3; ++c) {
            want[c] += (s >> (16 - 8 * c)) & 255;
            got[c] += (g >> (16 - 8 * c)) & 255;
          }
        }
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c] / 256, want[c] / 256, 8.0) << bx << "," << by << " ch " << c;
    }
}

// A lookup with two grey levels, to watch the error travel.
struct TwoLevels : TColorLookup {
  uint8_t NearestIndex(int r, int g, int b, int& pr, int& pg, int& pb) override {
    int v = r < 128 ? 0 : 255;
    pr = pg = pb = v;
    return v ? 1 : 0;
  }
};

TEST(Quantizer, StuckiSpreadsErrorsAndRunsSerpentine) {
  TwoLevels lookup;
  TStuckiDitherer d(4, &lookup);
  EXPECT_EQ(d.Direction, 1);
  // 100 maps to 0 with error 100; the next pixel gets 8/42 of it: 100 + (800 + 21) / 42 = 119, still 0.
  EXPECT_EQ(d.MapPixel(100, 100, 100), 0);
  EXPECT_EQ(d.Column, 1);
  EXPECT_EQ(d.MapPixel(100, 100, 100), 0);
  d.StartRow();
  EXPECT_EQ(d.Direction, -1);
  EXPECT_EQ(d.Column, 3);
  // Row two starts at the right: column 3 got 2 x 119 from above: 100 + (238 + 21) / 42 = 106.
  EXPECT_EQ(d.MapPixel(100, 100, 100), 0);
  EXPECT_EQ(d.Column, 2);
  // Column 2 got 2 x 100 + 4 x 119 from above and 8 x 106 from its right: 100 + 1545 / 42 = 136.
  EXPECT_EQ(d.MapPixel(100, 100, 100), 1);
}

TEST(Quantizer, SecondRowIsScannedRightToLeft) {
  // With a lookup that counts calls per column, row two must start at the right.
  struct Recorder : TColorLookup {
    std::vector<int> order;
    TDitherEngine* engine = nullptr;
    uint8_t NearestIndex(int, int, int, int& pr, int& pg, int& pb) override {
      order.push_back(engine->Column);
      pr = pg = pb = 0;
      return 0;
    }
  } rec;
  TStuckiDitherer d(3, &rec);
  rec.engine = &d;
  for (int row = 0; row < 2; ++row) {
    while (d.Column >= 0 && d.Column < 3) d.MapPixel(0, 0, 0);
    d.StartRow();
  }
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 2, 1, 0}));
}

}  // namespace
