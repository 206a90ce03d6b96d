/*
 * Takes pictures through files and back: the tests build small CPixDib pictures with known pixels,
 * write them to the test output folder, then load or encode them and compare pixels, depth or
 * return codes. The last test lays a GDI+ bitmap over a picture's own pixels and checks that
 * encoding and drawing through it use that memory. The tests share no objects, only the folder, so
 * they keep to separate file names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "photosmith/PixDib.h"
#include "photosmith/PixGdip.h"
#include "tests/photosmith/PixTestUtil.h"

namespace {

std::string Out(const std::string& Name) { return TestOutputDir() + "/" + Name; }

bool FileExists(const std::string& P) {
  struct stat st;
  return ::stat(P.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty vector, so the caller checks the size before it
// indexes.
std::vector<uint8_t> Bytes(const std::string& P) {
  std::ifstream f(P, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(PixGdip, Load32CopiesRowsUpsideDownAndRemembersThePath) {
  CPixDib src;
  ASSERT_EQ(src.Create(5, 4, 24), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = src.Pixel(x, y);
      // Blue runs 0 to 40 across and green 0 to 150 down, so each pixel has its own pair and a
      // flipped or shifted row shows up.
      p[0] = uint8_t(10 * x);
      p[1] = uint8_t(50 * y);
      p[2] = 200;
    }
  std::string bmp = Out("load32.bmp");
  ASSERT_EQ(src.SaveBmp(Utf8ToWide(bmp)), 1);
  CPixDib p;
  ASSERT_EQ(p.Load32(Utf8ToWide(bmp)), 1);
  ASSERT_EQ(p.BitCount(), 32);
  ASSERT_EQ(p.Width(), 5);
  ASSERT_EQ(p.Height(), 4);
  EXPECT_EQ(p.Path(), Utf8ToWide(bmp));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(p.Get32(x, y), Bgra(uint8_t(10 * x), uint8_t(50 * y), 200, 255));

  // A file that cannot be decoded leaves the picture as it was.
  std::string junk = Out("junk.png");
  std::ofstream(junk) << "not a picture";
  EXPECT_EQ(p.Load32(Utf8ToWide(junk)), 0);
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.Load32(Utf8ToWide(Out("missing.png"))), 0);
}

TEST(PixGdip, LoadNativeKeepsTheFilesFormat) {
  // 8-bit with its palette.
  CPixDib p8;
  ASSERT_EQ(p8.Create(3, 2, 8), 1);
  p8.PaletteEntries()[0] = 0x00000000;
  p8.PaletteEntries()[1] = 0x000000FF;  // blue, green, red, 0: blue
  p8.PaletteEntries()[2] = 0x00FF0000;  // red
  p8.Row(0)[0] = 1;
  p8.Row(1)[2] = 2;
  // In an 8-bit BMP header 0 would mean all 256 entries; 3 covers just the ones set above.
  p8.Header()->biClrUsed = 3;
  std::string f8 = Out("native8.bmp");
  ASSERT_EQ(p8.SaveBmp(Utf8ToWide(f8)), 1);
  CPixDib n;
  ASSERT_EQ(n.LoadNative(Utf8ToWide(f8)), 1);
  EXPECT_EQ(n.BitCount(), 8);
  // Row gives palette indices, so an expansion to colours would fail here even if the picture
  // looked the same.
  EXPECT_EQ(n.Row(0)[0], 1);
  EXPECT_EQ(n.Row(1)[2], 2);
  EXPECT_EQ(n.PaletteEntries()[1], 0x000000FFu);
  EXPECT_EQ(n.PaletteEntries()[2], 0x00FF0000u);
  // 24-bit stays 24; a PNG with alpha is 32.
  CPixDib p24;
  ASSERT_EQ(p24.Create(3, 2, 24), 1);
  p24.Pixel(2, 1)[2] = 77;
  std::string f24 = Out("native24.bmp");
  ASSERT_EQ(p24.SaveBmp(Utf8ToWide(f24)), 1);
  ASSERT_EQ(n.LoadNative(Utf8ToWide(f24)), 1);
  EXPECT_EQ(n.BitCount(), 24);
  EXPECT_EQ(n.Pixel(2, 1)[2], 77);
  std::string png = Out("native32.png");
  ASSERT_EQ(CPixDib::SaveWithEncoder(Utf8ToWide(f24), Utf8ToWide(png), u"image/png", 0), 1);
  ASSERT_EQ(n.LoadNative(Utf8ToWide(png)), 1);
  // The PNG is made from a BMP without alpha, so either depth will do; red is byte 2 of the pixel
  // in both.
  EXPECT_TRUE(n.BitCount() == 24 || n.BitCount() == 32);
  EXPECT_EQ(n.Pixel(2, 1)[2], 77);
}

TEST(PixGdip, SaveWithEncoderByMimeType) {
  CPixDib src;
  ASSERT_EQ(src.Create(64, 48, 32), 1);
  // Noise is hard to compress, so the two JPEG qualities below give clearly different file sizes.
  FillRandom(src, 4);
  std::string bmp = Out("encode.bmp");
  ASSERT_EQ(src.SaveBmp(Utf8ToWide(bmp)), 1);
  std::string lo = Out("encode_q10.jpg"), hi = Out("encode_q95.jpg");
  ASSERT_EQ(CPixDib::SaveWithEncoder(Utf8ToWide(bmp), Utf8ToWide(lo), u"image/jpeg", 10), 1);
  ASSERT_EQ(CPixDib::SaveWithEncoder(Utf8ToWide(bmp), Utf8ToWide(hi), u"image/jpeg", 95), 1);
  std::vector<uint8_t> a = Bytes(lo), b = Bytes(hi);
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0], 0xFF);
  EXPECT_EQ(a[1], 0xD8);
  EXPECT_LT(a.size(), b.size());  // the quality reached the encoder
  std::string png = Out("encode.png");
  ASSERT_EQ(CPixDib::SaveWithEncoder(Utf8ToWide(bmp), Utf8ToWide(png), u"image/png", 100), 1);
  CPixDib back;
  ASSERT_EQ(back.Load32(Utf8ToWide(png)), 1);
  EXPECT_EQ(back.Get32(7, 9) & 0xFFFFFF, src.Get32(7, 9) & 0xFFFFFF);
  // No encoder for the type: nothing written.
  std::string none = Out("encode.webp");
  ::unlink(none.c_str());
  // A file left by an earlier run was removed first, or the check for no output would fail on it.
  EXPECT_EQ(CPixDib::SaveWithEncoder(Utf8ToWide(bmp), Utf8ToWide(none), u"image/webp", 90), 0);
  EXPECT_FALSE(FileExists(none));
  EXPECT_EQ(CPixDib::SaveWithEncoder(Utf8ToWide(Out("missing.bmp")), Utf8ToWide(png), u"image/png", 0), 0);
}

}  // namespace

namespace {

TEST(PixGdip, BitmapOverThePicturesOwnMemory) {
  CPixDib p;
  ASSERT_EQ(p.Create(6, 4, 32), 1);
  p.Fill(Bgra(1, 2, 3, 0));
  p.Set32(0, 0, Bgra(10, 20, 30, 128));
  // b works on p's pixels, so p must keep its memory until GdipDisposeImage.
  GpBitmap* b = PixBitmapOver(p);
  ASSERT_NE(b, nullptr);
  ARGB c = 0;
  ASSERT_EQ(GdipBitmapGetPixel(b, 0, 0, &c), Ok);  // top-left is the top row
  EXPECT_EQ(c, Bgra(10, 20, 30, 128));
  // Encoding reads the same memory.
  CLSID png;
  ASSERT_TRUE(PixFindEncoder(u"image/png", png));
  std::string path = Out("over.png");
  ASSERT_EQ(GdipSaveImageToFile(b, Utf8ToWide(path).c_str(), &png, nullptr), Ok);
  CPixDib back;
  ASSERT_EQ(back.Load32(Utf8ToWide(path)), 1);
  // Decoded pictures are kept premultiplied by the stand-in: a half
  // transparent pixel comes back within one step.
  uint32_t v0 = back.Get32(0, 0);
  EXPECT_EQ(v0 >> 24, 128u);
  // At alpha 128 red 30 is stored as 15, and 15 * 255 / 128 is 29.9, which comes back as 29 or 30.
  EXPECT_NEAR(int(v0 >> 16 & 255), 30, 1);
  EXPECT_NEAR(int(v0 & 255), 10, 1);
  // Drawing through GDI+ lands in the picture, in straight alpha.
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(b, &g), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0x80FF0000, &brush), Ok);
  // The fill covers pixels whose alpha is 0, so the result is the brush colour itself: alpha 0x80
  // with red near 255. Premultiplied storage would show red near 128.
  ASSERT_EQ(GdipFillRectangleI(g, brush, 2, 1, 2, 2), Ok);
  GdipDeleteBrush(brush);
  GdipDeleteGraphics(g);
  uint32_t v = p.Get32(2, 1);
  EXPECT_EQ(v >> 24, 0x80u);
  EXPECT_NEAR(int(v >> 16 & 255), 255, 2);
  GdipDisposeImage(b);
  CPixDib p24;
  ASSERT_EQ(p24.Create(2, 2, 24), 1);
  EXPECT_EQ(PixBitmapOver(p24), nullptr);
}

}  // namespace
