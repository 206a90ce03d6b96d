// Pictures drawn scaled with high-quality bicubic go through our own scaler
// where the drawing is a whole picture into the top-left of a graphics; its
// pixels must be cairo's to the last bit, in every size and ratio, and every
// other drawing must still go to cairo.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/gdiplus/GpDrawFlat.h"
#include "platform/gdiplus/GpScaleBest.h"

namespace {

struct Picture {
  int W = 0, H = 0;
  std::vector<uint32_t> Px;  // premultiplied ARGB, rows of W
};

// Noise, so that nearly every sum lands somewhere else in its rounding;
// translucent pixels stay premultiplied.
Picture Noise(int W, int H, bool Opaque, uint32_t Seed) {
  Picture p{W, H, std::vector<uint32_t>(static_cast<size_t>(W) * H)};
  std::mt19937 g(Seed);
  for (auto& c : p.Px) {
    uint32_t a = Opaque ? 255 : g() % 256, v = 0;
    for (int s = 0; s < 24; s += 8) v |= (a ? g() % (a + 1) : 0) << s;
    c = a << 24 | v;
  }
  return p;
}

struct ImageDel {
  void operator()(GpImage* i) const { GdipDisposeImage(i); }
};
using ImagePtr = std::unique_ptr<GpImage, ImageDel>;

// A bitmap of Format holding P (converted from premultiplied by the bitmap's
// own locking); RowPad adds bytes to each row of an outside store.
ImagePtr Bitmap(const Picture& P, PixelFormat Format, std::vector<uint8_t>* Store = nullptr, int RowPad = 0) {
  GpBitmap* b = nullptr;
  if (Store) {
    int stride = P.W * 4 + RowPad;
    Store->assign(static_cast<size_t>(stride) * P.H, 0xA5);
    EXPECT_EQ(GdipCreateBitmapFromScan0(P.W, P.H, stride, Format, Store->data(), &b), Ok);
  } else {
    EXPECT_EQ(GdipCreateBitmapFromScan0(P.W, P.H, 0, Format, nullptr, &b), Ok);
  }
  GpRect r{0, 0, P.W, P.H};
  BitmapData d{};
  EXPECT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeWrite, PixelFormat32bppPARGB, &d), Ok);
  for (int y = 0; y < P.H; ++y)
    std::memcpy(static_cast<uint8_t*>(d.Scan0) + static_cast<ptrdiff_t>(y) * d.Stride, &P.Px[static_cast<size_t>(y) * P.W],
                static_cast<size_t>(P.W) * 4);
  GdipBitmapUnlockBits(b, &d);
  return ImagePtr(b);
}

// The bytes of a bitmap in its own format.
std::vector<uint8_t> Bytes(GpImage* Img) {
  uint32_t w = 0, h = 0;
  GdipGetImageWidth(Img, &w);
  GdipGetImageHeight(Img, &h);
  PixelFormat f = 0;
  GdipGetImagePixelFormat(Img, &f);
  GpRect r{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  BitmapData d{};
  EXPECT_EQ(GdipBitmapLockBits(static_cast<GpBitmap*>(Img), &r, ImageLockModeRead, f, &d), Ok);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(d.Scan0) + static_cast<ptrdiff_t>(y) * d.Stride;
    out.insert(out.end(), row, row + w * 4);
  }
  GdipBitmapUnlockBits(static_cast<GpBitmap*>(Img), &d);
  return out;
}

// Where two pictures of W pixels a row first differ, for the message.
std::string FirstDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int W) {
  if (A.size() != B.size()) return "sizes differ";
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i]) {
      size_t px = i / 4;
      char m[120];
      std::snprintf(m, sizeof m, "first at pixel (%zu, %zu) byte %zu: %u against cairo's %u", px % W, px / W, i % 4,
                    A[i], B[i]);
      return m;
    }
  return "";
}

struct Drawing {
  // the destination, its format and what it holds before
  int DstW, DstH;
  PixelFormat DstFormat = PixelFormat32bppRGB;
  bool NoiseBelow = false;  // else white
  bool Outside = false;     // the destination's pixels in outside memory
  // what is drawn, and where
  int X = 0, Y = 0, W = 0, H = 0;
  InterpolationMode Mode = InterpolationModeHighQualityBicubic;
  // changes made to the graphics before the drawing
  std::function<void(GpGraphics*)> Setup;
};

// Draws Src as D says, with our scaler allowed or not.
std::vector<uint8_t> Draw(GpImage* Src, const Drawing& D, bool Own) {
  fotgp::SetOwnBestScaler(Own);
  Picture below = D.NoiseBelow ? Noise(D.DstW, D.DstH, false, 99) : Picture{D.DstW, D.DstH, {}};
  if (!D.NoiseBelow) below.Px.assign(static_cast<size_t>(D.DstW) * D.DstH, 0xFFFFFFFF);
  std::vector<uint8_t> store;
  ImagePtr dst = Bitmap(below, D.DstFormat, D.Outside ? &store : nullptr);
  GpGraphics* g = nullptr;
  EXPECT_EQ(GdipGetImageGraphicsContext(dst.get(), &g), Ok);
  EXPECT_EQ(GdipSetInterpolationMode(g, D.Mode), Ok);
  if (D.Setup) D.Setup(g);
  EXPECT_EQ(GdipDrawImageRectI(g, Src, D.X, D.Y, D.W, D.H), Ok);
  GdipDeleteGraphics(g);
  fotgp::SetOwnBestScaler(true);
  return Bytes(dst.get());
}

class GdipScale : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  }
  static void TearDownTestSuite() { GdiplusShutdown(token); }
  static inline ULONG_PTR token = 0;
};

TEST_F(GdipScale, OwnScalerGivesCairosPixelsInEverySizeAndRatio) {
  struct Case {
    int SrcW, SrcH, DstW, DstH;
    const char* What;
  };
  const Case cases[] = {
      {1000, 750, 120, 90, "thumbnail from a quarter-scale camera decode: 34 x 34 taps"},
      {1000, 750, 720, 540, "normal picture from the same decode: 6 x 6 taps, 128 phases"},
      {750, 1000, 405, 540, "upright"},
      {640, 480, 120, 90, "thumbnail of a small picture"},
      {33, 17, 8, 5, "odd sizes"},
      {64, 48, 32, 24, "exactly half"},
      {7, 5, 3, 2, "tiny"},
      {5, 5, 1, 1, "to one pixel"},
      {3, 3, 10, 7, "up"},
      {1, 1, 5, 5, "one pixel up"},
      {1, 40, 1, 9, "one column, only the height scaled"},
      {40, 1, 9, 1, "one row, only the width scaled"},
      {300, 20, 17, 20, "only the width scaled"},
      {100, 60, 50, 100, "one side down, the other up"},
      {2, 2, 300, 300, "far up: the narrowest kernel"},
      {4, 4, 9, 9, "up beyond twice: the kernel widened"},
      {10, 10, 15, 15, "up below twice: square pixels"},
      {100, 100, 7, 7, "down 14 times: 58 taps"},
      {160, 160, 10, 10, "down exactly 16 times: still Catmull-Rom"},
      {1590, 1190, 100, 75, "down 15.9 times: cairo's sampled area inside the picture, still padded"},
      {2000, 1500, 120, 90, "down beyond 16 times: the box"},
      {4000, 3000, 120, 90, "a camera picture straight to a thumbnail"},
      {999, 1, 1, 1, "a long row to one pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.SrcW) + "x" + std::to_string(c.SrcH) + " to " + std::to_string(c.DstW) + "x" +
                 std::to_string(c.DstH) + ": " + c.What);
    // as decoded from a JPEG onto white; translucent over translucent; and
    // over straight alpha in outside memory, which is drawn on a copy
    for (int variant = 0; variant < 3; ++variant) {
      const bool opaque = variant == 0;
      Picture pic = Noise(c.SrcW, c.SrcH, opaque, static_cast<uint32_t>(c.SrcW * 31 + c.DstW));
      std::vector<uint8_t> store;
      // the opaque one lies in outside memory with padded rows
      ImagePtr src = opaque ? Bitmap(pic, PixelFormat32bppRGB, &store, 12) : Bitmap(pic, PixelFormat32bppPARGB);
      const PixelFormat below[] = {PixelFormat32bppRGB, PixelFormat32bppPARGB, PixelFormat32bppARGB};
      Drawing d{c.DstW, c.DstH, below[variant], !opaque, variant == 2, 0, 0, c.DstW, c.DstH,
                InterpolationModeHighQualityBicubic, {}};
      const uint64_t before = fotgp::OwnBestScalerUses();
      std::vector<uint8_t> own = Draw(src.get(), d, true);
      EXPECT_EQ(fotgp::OwnBestScalerUses(), before + 1) << "the drawing did not go through our scaler";
      std::vector<uint8_t> cairo = Draw(src.get(), d, false);
      EXPECT_EQ(fotgp::OwnBestScalerUses(), before + 1);
      EXPECT_TRUE(own == cairo) << "variant " << variant << ": " << FirstDifference(own, cairo, c.DstW);
    }
  }
}

TEST_F(GdipScale, OtherDrawingsStayWithCairo) {
  Picture pic = Noise(1000, 60, true, 7);
  ImagePtr src = Bitmap(pic, PixelFormat32bppRGB);
  struct Case {
    const char* What;
    Drawing D;
  };
  const Case cases[] = {
      {"a world transform", {40, 30, PixelFormat32bppRGB, false, false, 0, 0, 40, 30, InterpolationModeHighQualityBicubic,
                             [](GpGraphics* g) { GdipScaleWorldTransform(g, 0.5f, 0.5f, MatrixOrderPrepend); }}},
      {"a clip", {40, 30, PixelFormat32bppRGB, false, false, 0, 0, 40, 30, InterpolationModeHighQualityBicubic,
                  [](GpGraphics* g) { GdipSetClipRectI(g, 3, 4, 20, 10, CombineModeReplace); }}},
      {"not at the origin", {40, 30, PixelFormat32bppRGB, false, false, 5, 2, 30, 20, InterpolationModeHighQualityBicubic, {}}},
      {"beyond the destination", {40, 30, PixelFormat32bppRGB, false, false, 0, 0, 45, 30, InterpolationModeHighQualityBicubic, {}}},
      {"source copy", {40, 30, PixelFormat32bppRGB, true, false, 0, 0, 40, 30, InterpolationModeHighQualityBicubic,
                       [](GpGraphics* g) { GdipSetCompositingMode(g, CompositingModeSourceCopy); }}},
      {"bilinear", {40, 30, PixelFormat32bppRGB, false, false, 0, 0, 40, 30, InterpolationModeBilinear, {}}},
      {"mirrored", {40, 30, PixelFormat32bppRGB, false, false, 40, 0, -40, 30, InterpolationModeHighQualityBicubic, {}}},
      {"not scaled", {1000, 60, PixelFormat32bppRGB, false, false, 0, 0, 1000, 60, InterpolationModeHighQualityBicubic, {}}},
      // cairo takes these for unscaled and draws the nearest pixel
      {"twice as wide, half as high", {2000, 30, PixelFormat32bppRGB, false, false, 0, 0, 2000, 30, InterpolationModeHighQualityBicubic, {}}},
      {"narrower by a thousandth", {999, 60, PixelFormat32bppRGB, false, false, 0, 0, 999, 60, InterpolationModeHighQualityBicubic, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const uint64_t before = fotgp::OwnBestScalerUses();
    std::vector<uint8_t> own = Draw(src.get(), c.D, true);
    EXPECT_EQ(fotgp::OwnBestScalerUses(), before);
    EXPECT_TRUE(own == Draw(src.get(), c.D, false));
  }
}

}  // namespace
