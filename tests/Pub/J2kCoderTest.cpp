// The JPEG 2000 coder through its binding, against OpenJPEG's own tools in
// both directions.  Stated fidelity: quality 90 keeps at least 38 dB PSNR on
// 24-bit colour and on 8-bit grey; quality 100 is lossless.
#include <gtest/gtest.h>

#include <cmath>

#include "Pub/GPObjects.h"
#include "Pub/J2kCoder.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

// Width and height differ, so an exchange of the two shows up in the checks.
constexpr int W = 96, H = 64;

std::string Dir() {
  // The folder is set up once and then shared by the tests, so the file names in it must differ
  // between them.
  static std::string d = fixtures::OutDir("pub_j2k");
  return d;
}

// Smooth photo-like content, 8-bit samples; Channels 3 (RGB) or 1 (grey).
std::vector<uint8_t> Source(int channels) {
  std::vector<uint8_t> v(static_cast<size_t>(W) * H * channels);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < channels; ++c) {
        // The wave lies between 38 and 218 and the ramp adds up to (95 + 63) * 0.3 = 47.4, so a
        // sum may pass 255 and is clamped before the cast. The channel number shifts the phase,
        // which gives each channel its own pattern and makes swapped channels visible.
        double s = 128 + 90 * std::sin(x * 0.09 + c) * std::cos(y * 0.07 - c) + (x + y) * 0.3;
        v[(static_cast<size_t>(y) * W + x) * channels + c] = static_cast<uint8_t>(std::clamp(s, 0.0, 255.0));
      }
  return v;
}

// Peak signal-to-noise ratio in decibels, from the mean squared error. The limit of 38 dB allows a
// mean squared error of about 10.3, or roughly 3.2 levels per sample.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double se = 0;
  // The loop stops at the shorter input, so a size mismatch is reported above without reading past
  // an end.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Equal inputs would divide by zero; 1000 stands for a perfect match and passes every limit used
  // here.
  if (se == 0) return 1000;
  return 10 * std::log10(255.0 * 255.0 / (se / a.size()));
}

// The samples as a BMP file image made by the GDI+ layer (24-bit, or 8-bit
// with a grey palette).
std::vector<uint8_t> Bmp(const std::vector<uint8_t>& px, int channels) {
  auto b = TGPBitmap::CreateBlank(W, H, channels == 3 ? PixelFormat24bppRGB : PixelFormat8bppIndexed);
  if (channels == 1) {
    auto pal = TColorPaletteBuffer::FromCount(256);
    // Entry i is the opaque grey i, so a pixel's index is also its sample value.
    for (uint32_t i = 0; i < 256; ++i) pal.Palette()->Entries[i] = 0xFF000000 | (i << 16) | (i << 8) | i;
    GdipSetImagePalette(b->NativeImage, pal.Palette());
  }
  BitmapData d{};
  EXPECT_EQ(GdipBitmapLockBits(b->NativeImage, nullptr, ImageLockModeWrite,
                               channels == 3 ? PixelFormat24bppRGB : PixelFormat8bppIndexed, &d), Ok);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Rows are found through Stride, because a bitmap row may be padded beyond its pixels.
      uint8_t* o = static_cast<uint8_t*>(d.Scan0) + y * d.Stride + x * channels;
      const uint8_t* s = &px[(static_cast<size_t>(y) * W + x) * channels];
      // GDI+ keeps 24-bit pixels as blue, green, red, while the source is red, green, blue, so the
      // colour branch swaps the outer two.
      if (channels == 1) o[0] = s[0];
      else o[0] = s[2], o[1] = s[1], o[2] = s[0];
    }
  // The lock must be released before the bitmap is saved.
  GdipBitmapUnlockBits(b->NativeImage, &d);
  TMemoryStream m;
  b->SaveToStream(&m, ImageFormatBMP);
  return m.Bytes();
}

// A BMP file image back to samples, through the GDI+ layer.
std::vector<uint8_t> FromBmp(const uint8_t* data, int32_t size, int channels, PixelFormat* format = nullptr) {
  TMemoryStream m;
  m.WriteBuffer(data, size);
  // Writing left the position at the end, and the loader reads from the current position.
  m.SetPosition(0);
  auto img = LoadGPImageFromStream(&m);
  if (format) GdipGetImagePixelFormat(img->NativeImage, format);
  std::vector<uint8_t> v;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      ARGB c = 0;
      GdipBitmapGetPixel(img->NativeImage, x, y, &c);
      // In a grey pixel the three colour bytes are equal, so the lowest one is the sample.
      if (channels == 1) v.push_back(c & 255);
      else v.insert(v.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  return v;
}

void WritePnm(const std::string& path, const std::vector<uint8_t>& px, int channels) {
  // For the colour picture the header is "P6", "96 64" and "255", each ended by a line feed, 13
  // bytes in all; the raw samples follow directly.
  std::string head = (channels == 3 ? "P6\n" : "P5\n") + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<uint8_t> f(head.begin(), head.end());
  f.insert(f.end(), px.begin(), px.end());
  fixtures::WriteFile(path, f);
}

std::vector<uint8_t> ReadPnm(const std::string& path) {
  auto f = fixtures::ReadFile(path);
  // Magic, width, height and maximum, each ended by one blank; comment lines skipped.
  size_t pos = 0;
  int fields = 0;
  // A field is counted at the blank that ends it. With a 13-byte header the fourth blank is at
  // position 12, and the step at the end of the loop leaves pos at 13, the first sample.
  while (fields < 4 && pos < f.size()) {
    // The skip stops on the line feed, which the common step below then passes, so a comment line
    // adds no field.
    if (f[pos] == '#') {
      while (pos < f.size() && f[pos] != '\n') ++pos;
    } else if (f[pos] == ' ' || f[pos] == '\n') {
      ++fields;
    }
    ++pos;
  }
  return std::vector<uint8_t>(f.begin() + static_cast<ptrdiff_t>(pos), f.end());
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& bmp, uint8_t quality) {
  int32_t size = 0;
  uint8_t* out = nullptr;
  uintptr_t h = J2kCoderEncode(bmp.data(), static_cast<int32_t>(bmp.size()), quality, &size, &out);
  EXPECT_NE(h, 0u);
  // A fatal check cannot be used in a function that returns a value, so failure is recorded above
  // and passed on as an empty vector.
  if (!h) return {};
  // The bytes belong to the handle, so they are copied before it is released.
  std::vector<uint8_t> v(out, out + size);
  J2kCoderFreeResult(h);
  return v;
}

TEST(J2kCoder, OurFilesDecodeWithOpenJpegsTool) {
  for (int channels : {3, 1}) {
    SCOPED_TRACE(channels);
    auto src = Source(channels);
    auto jp2 = Encode(Bmp(src, channels), 90);
    ASSERT_FALSE(jp2.empty());
    TJ2kFileInfo info{};
    ASSERT_EQ(J2kCoderFileInfo(jp2.data(), static_cast<int32_t>(jp2.size()), &info), 0);
    EXPECT_EQ(info.Height, H);
    EXPECT_EQ(info.Width, W);
    // 24 for colour and 8 for grey.
    EXPECT_EQ(info.BitsPerPixel, channels * 8);
    std::string base = Dir() + "/ours" + std::to_string(channels);
    fixtures::WriteFile(base + ".jp2", jp2);
    std::string out = base + (channels == 3 ? ".ppm" : ".pgm");
    ASSERT_EQ(fixtures::Run({"opj_decompress", "-i", base + ".jp2", "-o", out}), 0);
    EXPECT_GE(Psnr(src, ReadPnm(out)), 38.0);
  }
}

TEST(J2kCoder, OpenJpegsFilesDecodeThroughTheBinding) {
  for (int channels : {3, 1}) {
    for (bool lossy : {false, true}) {
      SCOPED_TRACE(std::to_string(channels) + (lossy ? " lossy" : " lossless"));
      auto src = Source(channels);
      // The channel count and the letter r or l keep the files of the four runs apart.
      std::string base = Dir() + "/theirs" + std::to_string(channels) + (lossy ? "r" : "l");
      std::string in = base + (channels == 3 ? ".ppm" : ".pgm");
      WritePnm(in, src, channels);
      std::vector<std::string> args = {"opj_compress", "-i", in, "-o", base + ".jp2"};
      // This asks the tool for a compression ratio of 10 to 1; without it the file is lossless and
      // must come back exactly.
      if (lossy) args.insert(args.end(), {"-r", "10"});
      ASSERT_EQ(fixtures::Run(args), 0);
      auto jp2 = fixtures::ReadFile(base + ".jp2");
      TJ2kFileInfo info{};
      ASSERT_EQ(J2kCoderFileInfo(jp2.data(), static_cast<int32_t>(jp2.size()), &info), 0);
      EXPECT_EQ(info.BitsPerPixel, channels * 8);
      int32_t size = 0;
      uint8_t* out = nullptr;
      uintptr_t h = J2kCoderDecode(jp2.data(), static_cast<int32_t>(jp2.size()), &size, &out);
      ASSERT_NE(h, 0u);
      PixelFormat pf = 0;
      auto back = FromBmp(out, size, channels, &pf);
      // The decoded BMP is read from the handle's memory, so the release has to follow FromBmp.
      J2kCoderFreeResult(h);
      EXPECT_EQ(pf, channels == 3 ? PixelFormat24bppRGB : PixelFormat8bppIndexed);
      if (lossy) EXPECT_GE(Psnr(src, back), 35.0);
      else EXPECT_EQ(back, src);
    }
  }
}

TEST(J2kCoder, QualityHundredIsLossless) {
  for (int channels : {3, 1}) {
    auto src = Source(channels);
    auto jp2 = Encode(Bmp(src, channels), 100);
    int32_t size = 0;
    uint8_t* out = nullptr;
    uintptr_t h = J2kCoderDecode(jp2.data(), static_cast<int32_t>(jp2.size()), &size, &out);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(FromBmp(out, size, channels), src);
    J2kCoderFreeResult(h);
    // A lower quality must give a smaller file, which shows that the quality value reaches the
    // coder.
    EXPECT_LT(Encode(Bmp(src, channels), 50).size(), jp2.size());
  }
}

TEST(J2kCoder, BadInputGivesNoResult) {
  auto jp2 = Encode(Bmp(Source(3), 3), 90);
  // Nothing at all, three stray bytes, the first 40 bytes of a real file and its first half.
  std::vector<std::vector<uint8_t>> bad = {
      {}, {1, 2, 3}, std::vector<uint8_t>(jp2.begin(), jp2.begin() + 40), std::vector<uint8_t>(jp2.begin(), jp2.begin() + static_cast<ptrdiff_t>(jp2.size() / 2))};
  for (const auto& b : bad) {
    // Size and pointer start with values that are not a valid empty result, so the zero and null
    // expected after a failure must come from the call.
    int32_t size = 7;
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uintptr_t h = J2kCoderDecode(b.data(), static_cast<int32_t>(b.size()), &size, &out);
    if (h) {
      // A cut code stream may still decode to a full-size, blurred picture.
      EXPECT_GT(size, 0);
      J2kCoderFreeResult(h);
    } else {
      EXPECT_EQ(size, 0);
      EXPECT_EQ(out, nullptr);
    }
  }
  TJ2kFileInfo info{};
  EXPECT_NE(J2kCoderFileInfo("junkjunkjunkjunk", 16, &info), 0);
  int32_t size;
  uint8_t* out;
  // The BMP signature is right but what follows is no header, so the signature alone must not be
  // enough.
  const char notBmp[] = "BMxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  EXPECT_EQ(J2kCoderEncode(notBmp, sizeof notBmp, 90, &size, &out), 0u);
  // A released handle released again is ignored.
  auto bmp = Bmp(Source(1), 1);
  uintptr_t h = J2kCoderEncode(bmp.data(), static_cast<int32_t>(bmp.size()), 90, &size, &out);
  ASSERT_NE(h, 0u);
  J2kCoderFreeResult(h);
  J2kCoderFreeResult(h);
}

TEST(J2kCoder, MissingFunctionsAreNotCalled) {
  J2kCoderLoad();
  ASSERT_NE(J2kCoder.Module, nullptr);
  // The global function table is copied after loading and put back at the end, so that later tests
  // find it complete. The checks in between are not fatal, so a failure still reaches the restore.
  TJ2kCoder saved = J2kCoder;
  J2kCoder.GetJp2kFileInfo = nullptr;
  J2kCoder.ConvertJpeg2KMemToPixMem = nullptr;
  TJ2kFileInfo info{};
  int32_t size;
  uint8_t* out;
  // With its function pointer null, the information call reports -1 and the decoder gives the null
  // handle.
  EXPECT_EQ(J2kCoderFileInfo("x", 1, &info), -1);
  EXPECT_EQ(J2kCoderDecode("x", 1, &size, &out), 0u);
  J2kCoder = saved;
}

}  // namespace
