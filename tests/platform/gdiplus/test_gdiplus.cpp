// The GDI+ stand-in: codecs against ImageMagick's files and our own, lock
// bits, drawing, thumbnails, metafile headers and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

// Exercises the flat GDI+ calls end to end: pictures are drawn pixel by pixel or written by
// outside tools, passed through load, save, lock, draw or turn calls, then read back and compared.
// The fixture starts GDI+ once for the whole suite and keeps the token and the output directory in
// statics. Its helpers hand out raw image handles, which the calling test must dispose. Gradient
// and GradientAt belong together: the first paints what the second computes, so a test can work
// out the expected colour of a pixel. GdipStart stands outside the fixture because it needs GDI+
// not started.
class Gdip : public ::testing::Test {
protected:
  // Runs once before the first test of the suite. A failed startup returns at the assertion, so
  // dir is filled only when GDI+ is running.
  static void SetUpTestSuite() {
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
    dir = fixtures::OutDir("gdiplus");
  }
  static void TearDownTestSuite() { GdiplusShutdown(token); }

  static WideString Path(const std::string& name) { return Utf8ToWide(dir + "/" + name); }
  static std::string SysPath(const std::string& name) { return dir + "/" + name; }

  // A failed load is recorded but does not stop the test, and the handle starts as null. Callers
  // therefore assert on the result before using it where a failure is likely to matter. The caller
  // disposes the image.
  static GpImage* Load(const std::string& name) {
    GpImage* img = nullptr;
    EXPECT_EQ(GdipLoadImageFromFile(Path(name).c_str(), &img), Ok) << name;
    return img;
  }

  // Looks the encoder up by MIME type in two steps: ask for count and byte size, then fill a
  // buffer of just that size. The class id is returned by value, so it outlives the buffer. An
  // unknown type records a failure and gives a zeroed id.
  static CLSID Encoder(const char16_t* mime) {
    uint32_t n = 0, size = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&n, &size), Ok);
    std::vector<uint8_t> buf(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
    EXPECT_EQ(GdipGetImageEncoders(n, size, codecs), Ok);
    for (uint32_t i = 0; i < n; ++i)
      if (WideString(codecs[i].MimeType) == mime) return codecs[i].Clsid;
    ADD_FAILURE() << "no encoder";
    return CLSID{};
  }

  // The encoder allocates the output block. It is copied into a vector and given back with
  // GdipFree here, so callers have nothing to release.
  static std::vector<uint8_t> Save(GpImage* img, const char16_t* mime, const EncoderParameters* p = nullptr) {
    CLSID c = Encoder(mime);
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(GdipFotSaveImageToMemory(img, &c, p, &data, &size), Ok);
    std::vector<uint8_t> v(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    GdipFree(data);
    return v;
  }

  // Passing another status as want turns this into a check that the bytes are refused; such
  // callers ignore the returned handle.
  static GpImage* FromBytes(const std::vector<uint8_t>& v, GpStatus want = Ok) {
    GpImage* img = nullptr;
    EXPECT_EQ(GdipFotLoadImageFromMemory(v.data(), v.size(), &img), want);
    return img;
  }

  // A failed read records a failure and gives 0, which also reads as fully transparent black.
  static ARGB Pixel(GpImage* img, int x, int y) {
    ARGB c = 0;
    EXPECT_EQ(GdipBitmapGetPixel(img, x, y, &c), Ok);
    return c;
  }

  // A 40 x 30 picture: red rises to the right, green downwards, blue fixed;
  // alpha 255 on the left half, 128 on the right.
  static GpImage* Gradient(PixelFormat f = PixelFormat32bppARGB) {
    // Stride 0 with no scan pointer makes the bitmap own its pixels, unlike the test that passes
    // outside memory.
    GpImage* b = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(40, 30, 0, f, nullptr, &b), Ok);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) EXPECT_EQ(GdipBitmapSetPixel(b, x, y, GradientAt(x, y)), Ok);
    return b;
  }
  // The factors keep each channel within its byte: red ends at 39 * 6 = 234 and green at 29 * 8 =
  // 232, so nothing carries into the next channel. Pixel (10, 5) gives 0xFF3C2840. A change of the
  // picture's size must keep this bound.
  static ARGB GradientAt(int x, int y) {
    uint32_t a = x < 20 ? 255 : 128;
    return (a << 24) | (uint32_t(x * 6) << 16) | (uint32_t(y * 8) << 8) | 0x40;
  }

  // Compares the four bytes one by one, alpha included; a difference equal to tol still passes.
  // Comparing the whole numbers would let a small change in a high channel outweigh the rest.
  static bool Near(ARGB a, ARGB b, int tol) {
    for (int s = 0; s < 32; s += 8)
      if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tol) return false;
    return true;
  }

  static ULONG_PTR token;
  static std::string dir;
};
ULONG_PTR Gdip::token = 0;
std::string Gdip::dir;

TEST_F(Gdip, EncoderListCarriesTheRecordsAndMimeTypes) {
  uint32_t n = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&n, &size), Ok);
  ASSERT_EQ(n, 5u);
  // With 8-byte pointers a record takes two GUIDs (32), five string pointers (40), four 32-bit
  // numbers (16) and two more pointers (16), which makes 104 bytes. Five records need 520, which
  // leaves no room in the buffer for the strings themselves.
  EXPECT_EQ(size, n * 104u);
  std::vector<uint8_t> buf(size);
  auto* c = reinterpret_cast<ImageCodecInfo*>(buf.data());
  ASSERT_EQ(GdipGetImageEncoders(n, size, c), Ok);
  const char16_t* mimes[] = {u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff", u"image/png"};
  const GUID* formats[] = {&ImageFormatBMP, &ImageFormatJPEG, &ImageFormatGIF, &ImageFormatTIFF, &ImageFormatPNG};
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(WideString(c[i].MimeType), mimes[i]);
    EXPECT_TRUE(c[i].FormatID == *formats[i]);
    EXPECT_TRUE(c[i].Flags & ImageCodecFlagsEncoder);
  }
  // A size one byte short must be refused rather than filled in part.
  EXPECT_EQ(GdipGetImageEncoders(n, size - 1, c), GenericError);
}

TEST_F(Gdip, OwnEncodersRoundTrip) {
  // raw is the format the reloaded image must report. Formats without keepsAlpha are expected to
  // come back opaque, and tolerance is the loss allowed per channel.
  struct Case {
    const char16_t* mime;
    const GUID* raw;
    bool keepsAlpha;
    int tolerance;
  } cases[] = {
      {u"image/png", &ImageFormatPNG, true, 0},
      {u"image/tiff", &ImageFormatTIFF, true, 0},
      {u"image/bmp", &ImageFormatBMP, false, 0},
      {u"image/jpeg", &ImageFormatJPEG, false, 12},
  };
  GpImage* src = Gradient();
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.mime));
    auto bytes = Save(src, c.mime);
    GpImage* img = FromBytes(bytes);
    ASSERT_NE(img, nullptr);
    GUID raw;
    ASSERT_EQ(GdipGetImageRawFormat(img, &raw), Ok);
    EXPECT_TRUE(raw == *c.raw);
    uint32_t w = 0, h = 0;
    GdipGetImageWidth(img, &w);
    GdipGetImageHeight(img, &h);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
    // The steps sample 5 rows and 8 columns. Columns 20 to 35 lie in the half with alpha 128, so
    // both alpha values are covered.
    for (int y = 0; y < 30; y += 7)
      for (int x = 0; x < 40; x += 5) {
        ARGB want = GradientAt(x, y);
        // Only the alpha changes; the colour must be stored as it was, not blended with a
        // background. Pixel (20, 0) goes in as 0x80780040 and is expected as 0xFF780040.
        if (!c.keepsAlpha) want |= 0xFF000000;
        // One step is added to the table's tolerance, so the lossless formats may differ by 1 per
        // channel and JPEG by 13.
        EXPECT_TRUE(Near(Pixel(img, x, y), want, c.tolerance + 1))
            << std::hex << Pixel(img, x, y) << " vs " << want << " at " << std::dec << x << "," << y;
      }
    GdipDisposeImage(img);
  }
  GdipDisposeImage(src);
}

TEST_F(Gdip, IndexedBitmapSavedAsGifKeepsPaletteAndIndices) {
  GpImage* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(17, 9, 0, PixelFormat8bppIndexed, nullptr, &b), Ok);
  // The palette is a header of two 32-bit fields followed by its entries: 8 + 4 * 200 = 808 bytes.
  std::vector<uint8_t> palBuf(8 + 4 * 200);
  auto* pal = reinterpret_cast<ColorPalette*>(palBuf.data());
  pal->Flags = 0;
  pal->Count = 200;
  // Red equals the index, so no two entries are alike and a reordered palette shows up. Entry 199
  // is red 199, green 0 and blue 199 * 7 & 255 = 113.
  for (uint32_t i = 0; i < 200; ++i) pal->Entries[i] = 0xFF000000 | (i << 16) | ((199 - i) << 8) | (i * 7 & 255);
  ASSERT_EQ(GdipSetImagePalette(b, pal), Ok);
  BitmapData bd{};
  // The lock uses the bitmap's own indexed format, so the bytes written are palette indices and no
  // colour matching takes place. Rows are reached through Stride because a 17-byte row may be
  // padded. The modulo keeps each index below 200, inside the palette.
  ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeWrite, PixelFormat8bppIndexed, &bd), Ok);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) static_cast<uint8_t*>(bd.Scan0)[y * bd.Stride + x] = static_cast<uint8_t>((x * 13 + y * 31) % 200);
  ASSERT_EQ(GdipBitmapUnlockBits(b, &bd), Ok);

  auto gif = Save(b, u"image/gif");
  GpImage* back = FromBytes(gif);
  ASSERT_NE(back, nullptr);
  PixelFormat pf;
  GdipGetImagePixelFormat(back, &pf);
  EXPECT_EQ(pf, PixelFormat8bppIndexed);
  int32_t size = 0;
  ASSERT_EQ(GdipGetImagePaletteSize(back, &size), Ok);
  std::vector<uint8_t> got(size);
  auto* gp = reinterpret_cast<ColorPalette*>(got.data());
  ASSERT_EQ(GdipGetImagePalette(back, gp, size), Ok);
  // GIF colour tables hold a power of two entries, so 200 colours may come back as 256. Only the
  // first 200 are compared.
  ASSERT_GE(gp->Count, 200u);
  for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(gp->Entries[i], pal->Entries[i]) << i;
  BitmapData rd{};
  ASSERT_EQ(GdipBitmapLockBits(back, nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &rd), Ok);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x)
      EXPECT_EQ(static_cast<uint8_t*>(rd.Scan0)[y * rd.Stride + x], (x * 13 + y * 31) % 200);
  GdipBitmapUnlockBits(back, &rd);
  GdipDisposeImage(back);
  GdipDisposeImage(b);
}

TEST_F(Gdip, ImageMagickFixturesDecode) {
  const std::string cv = fixtures::Convert();
  // These files come from another encoder, so a mistake shared by our own encoder and decoder
  // cannot hide here. A nonzero exit code ends the test before a stale or absent file is loaded.
  ASSERT_EQ(fixtures::Run({cv, "-size", "64x48", "gradient:red-blue", SysPath("im.jpg")}), 0);
  ASSERT_EQ(fixtures::Run({cv, "-size", "64x48", "gradient:white-black", "-colorspace", "Gray", SysPath("grey.jpg")}), 0);
  ASSERT_EQ(fixtures::Run({cv, "-size", "32x32", "xc:none", "-fill", "#00FF00", "-draw", "rectangle 0,0 15,31",
                           SysPath("alpha.png")}), 0);
  ASSERT_EQ(fixtures::Run({cv, "-size", "30x20", "xc:#FF0000", "-type", "TrueColor", "BMP3:" + SysPath("im24.bmp")}), 0);
  ASSERT_EQ(fixtures::Run({cv, "-size", "30x20", "gradient:blue-red", "-colors", "100", "-type", "Palette",
                           "BMP3:" + SysPath("im8.bmp")}), 0);
  ASSERT_EQ(fixtures::Run({cv, "-size", "24x24", "xc:#FFFF00", SysPath("im.ico")}), 0);
  // A tolerance of -1 means that the centre pixel is not compared, as for the gradients, whose
  // ends are checked further down. In alpha.png the centre is (16, 16), one column past the green
  // rectangle, so transparent 0 is expected.
  struct Case {
    std::string file;
    const GUID* raw;
    uint32_t w, h;
    PixelFormat format;
    ARGB centre;
    int tolerance;
  } cases[] = {
      {"im.jpg", &ImageFormatJPEG, 64, 48, PixelFormat24bppRGB, 0, -1},
      {"grey.jpg", &ImageFormatJPEG, 64, 48, PixelFormat8bppIndexed, 0, -1},
      {"alpha.png", &ImageFormatPNG, 32, 32, PixelFormat32bppARGB, 0, 0},
      {"im24.bmp", &ImageFormatBMP, 30, 20, PixelFormat24bppRGB, 0xFFFF0000, 0},
      {"im8.bmp", &ImageFormatBMP, 30, 20, PixelFormat8bppIndexed, 0, -1},
      {"im.ico", &ImageFormatIcon, 24, 24, PixelFormat32bppARGB, 0xFFFFFF00, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    GpImage* img = Load(c.file);
    ASSERT_NE(img, nullptr);
    GUID raw;
    GdipGetImageRawFormat(img, &raw);
    EXPECT_TRUE(raw == *c.raw);
    uint32_t w, h;
    GdipGetImageWidth(img, &w);
    GdipGetImageHeight(img, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    PixelFormat pf;
    GdipGetImagePixelFormat(img, &pf);
    EXPECT_EQ(pf, c.format);
    if (c.tolerance >= 0) {
      EXPECT_TRUE(Near(Pixel(img, c.w / 2, c.h / 2), c.centre, c.tolerance)) << std::hex << Pixel(img, c.w / 2, c.h / 2);
    }
    GdipDisposeImage(img);
  }
  // The gradient runs red to blue from top to bottom; grey white to black.
  GpImage* j = Load("im.jpg");
  EXPECT_TRUE(Near(Pixel(j, 32, 0), 0xFFFF0000, 12));
  EXPECT_TRUE(Near(Pixel(j, 32, 47), 0xFF0000FF, 12));
  GdipDisposeImage(j);
  GpImage* g = Load("grey.jpg");
  EXPECT_TRUE(Near(Pixel(g, 10, 0), 0xFFFFFFFF, 8));
  EXPECT_TRUE(Near(Pixel(g, 10, 47), 0xFF000000, 8));
  GdipDisposeImage(g);
  // Left half opaque green, right half transparent.
  GpImage* p = Load("alpha.png");
  EXPECT_EQ(Pixel(p, 3, 3), 0xFF00FF00u);
  // Only alpha is checked here, since the colour stored under a fully transparent pixel does not
  // show.
  EXPECT_EQ(Pixel(p, 28, 3) >> 24, 0u);
  uint32_t flags = 0;
  GdipGetImageFlags(p, &flags);
  EXPECT_TRUE(flags & ImageFlagsHasAlpha);
  GdipDisposeImage(p);
}

TEST_F(Gdip, AnimatedGifGivesEveryFrameAndItsDelay) {
  // ImageMagick applies each -delay to the pictures that follow it, so the frames get 0, 25 and 7
  // hundredths of a second. The differing values show whether delays are kept in frame order, and
  // the 0 must not be replaced by a default.
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-delay", "0", "-size", "20x10", "xc:red", "-delay", "25", "xc:lime",
                           "-delay", "7", "xc:blue", "-loop", "0", SysPath("anim.gif")}), 0);
  GpImage* img = Load("anim.gif");
  ASSERT_NE(img, nullptr);
  uint32_t dims = 0;
  ASSERT_EQ(GdipImageGetFrameDimensionsCount(img, &dims), Ok);
  ASSERT_EQ(dims, 1u);
  GUID dim;
  ASSERT_EQ(GdipImageGetFrameDimensionsList(img, &dim, 1), Ok);
  EXPECT_TRUE(dim == FrameDimensionTime);
  uint32_t frames = 0;
  ASSERT_EQ(GdipImageGetFrameCount(img, &dim, &frames), Ok);
  ASSERT_EQ(frames, 3u);
  uint32_t size = 0;
  ASSERT_EQ(GdipGetPropertyItemSize(img, PropertyTagFrameDelay, &size), Ok);
  // The item and its values share this one block, so buf must stay alive as long as delays is
  // read. The value part is three 32-bit delays, 12 bytes.
  std::vector<uint8_t> buf(size);
  auto* item = reinterpret_cast<PropertyItem*>(buf.data());
  ASSERT_EQ(GdipGetPropertyItem(img, PropertyTagFrameDelay, size, item), Ok);
  ASSERT_EQ(item->length, 12u);
  EXPECT_EQ(item->type, PropertyTagTypeLong);
  const uint32_t* delays = static_cast<uint32_t*>(item->value);
  EXPECT_EQ(delays[0], 0u);
  EXPECT_EQ(delays[1], 25u);
  EXPECT_EQ(delays[2], 7u);
  const ARGB colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (uint32_t i = 0; i < 3; ++i) {
    // The selection is state on the image: pixel reads after it see the chosen frame. Each frame
    // is one flat colour, so a single pixel tells which one is active.
    ASSERT_EQ(GdipImageSelectActiveFrame(img, &FrameDimensionTime, i), Ok);
    EXPECT_EQ(Pixel(img, 5, 5), colours[i]) << i;
  }
  // Frames count from 0, so 3 is one past the last. The next check asks for a valid index in the
  // page dimension, which an animated GIF does not have.
  EXPECT_EQ(GdipImageSelectActiveFrame(img, &FrameDimensionTime, 3), InvalidParameter);
  EXPECT_EQ(GdipImageSelectActiveFrame(img, &FrameDimensionPage, 0), InvalidParameter);
  EXPECT_EQ(GdipGetPropertyItemSize(img, 0x1234, &size), PropertyNotFound);
  GdipDisposeImage(img);
}

TEST_F(Gdip, MultiPageTiffGivesPages) {
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "16x8", "xc:red", "xc:lime", "xc:blue", SysPath("pages.tif")}), 0);
  GpImage* img = Load("pages.tif");
  ASSERT_NE(img, nullptr);
  uint32_t n = 0;
  ASSERT_EQ(GdipImageGetFrameCount(img, &FrameDimensionPage, &n), Ok);
  ASSERT_EQ(n, 3u);
  const ARGB colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (uint32_t i = 0; i < 3; ++i) {
    // TIFF pages use the same selection call as GIF frames, but under the page dimension instead
    // of time.
    ASSERT_EQ(GdipImageSelectActiveFrame(img, &FrameDimensionPage, i), Ok);
    EXPECT_EQ(Pixel(img, 3, 3), colours[i]);
  }
  GdipDisposeImage(img);
}

TEST_F(Gdip, MetafilesLoadWithHeaderBoundsAndAreNotDrawn) {
  // 5080 x 2540 hundredths of a millimetre at 100 dpi: 200 x 100 pixels.
  fixtures::WriteFile(SysPath("pic.emf"), fixtures::MakeEmf(5080, 2540));
  GpImage* img = Load("pic.emf");
  ASSERT_NE(img, nullptr);
  ImageType t;
  GdipGetImageType(img, &t);
  EXPECT_EQ(t, ImageTypeMetafile);
  GUID raw;
  GdipGetImageRawFormat(img, &raw);
  EXPECT_TRUE(raw == ImageFormatEMF);
  GpRectF r;
  GpUnit u;
  ASSERT_EQ(GdipGetImageBounds(img, &r, &u), Ok);
  EXPECT_NEAR(r.Width, 200, 0.5);
  EXPECT_NEAR(r.Height, 100, 0.5);
  REAL dpi;
  GdipGetImageHorizontalResolution(img, &dpi);
  EXPECT_NEAR(dpi, 100, 0.01);
  GpImage* canvas = Gradient();
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
  // Drawing a metafile answers Ok but must leave the canvas as it was, which the pixel check after
  // it confirms.
  EXPECT_EQ(GdipDrawImageRectI(g, img, 0, 0, 40, 30), Ok);
  GdipDeleteGraphics(g);
  EXPECT_EQ(Pixel(canvas, 1, 1), GradientAt(1, 1));
  CLSID png = Encoder(u"image/png");
  void* data;
  size_t size;
  // The encoder id is a valid one, so the refusal comes from the image being a metafile.
  EXPECT_EQ(GdipFotSaveImageToMemory(img, &png, nullptr, &data, &size), NotImplemented);
  GdipDisposeImage(canvas);
  GdipDisposeImage(img);
  // A cut header is refused.
  auto emf = fixtures::MakeEmf(5080, 2540);
  // The header record declares 88 bytes, so 60 ends inside it.
  emf.resize(60);
  FromBytes(emf, GenericError);
}

TEST_F(Gdip, LockBitsConvertsAndWritesBack) {
  GpImage* b = Gradient();
  // The rectangle is x, y, width, height. Twenty pixels of 3 bytes make 60, already a multiple of
  // 4, so the stride has no padding.
  GpRect r{10, 5, 20, 10};
  BitmapData d{};
  ASSERT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB, &d), Ok);
  EXPECT_EQ(d.Width, 20u);
  EXPECT_EQ(d.Stride, 60);
  auto* px = static_cast<uint8_t*>(d.Scan0);
  // In memory a 24-bit pixel runs blue, green, red, so red is at offset 2; here it is 10 * 6 = 60.
  EXPECT_EQ(px[2], (GradientAt(10, 5) >> 16) & 255);  // R of (10, 5)
  // A bitmap can hold one lock at a time; the second request is turned down while the first is
  // open, and the first stays usable.
  EXPECT_EQ(GdipBitmapLockBits(b, &r, ImageLockModeRead, PixelFormat24bppRGB, &d), WrongState);
  px[0] = 0x11;
  px[1] = 0x22;
  px[2] = 0x33;
  ASSERT_EQ(GdipBitmapUnlockBits(b, &d), Ok);
  // 24-bit writes make the pixel opaque; alpha of a 32-bit lock is straight.
  EXPECT_EQ(Pixel(b, 10, 5), 0xFF332211u);
  ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
  uint32_t v;
  // Thirty pixels of 4 bytes into the first row lands in the half with alpha 128. A null rectangle
  // has locked the whole bitmap, so Scan0 is pixel (0, 0).
  std::memcpy(&v, static_cast<uint8_t*>(d.Scan0) + 30 * 4, 4);
  EXPECT_TRUE(Near(v, GradientAt(30, 0), 1));
  GdipBitmapUnlockBits(b, &d);
  ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
  std::memcpy(&v, static_cast<uint8_t*>(d.Scan0) + 30 * 4, 4);
  EXPECT_EQ(v >> 24, 128u);
  // Premultiplied red is the straight value scaled by alpha: 180 * 128 / 255 is about 90.4, and
  // rounding either way stays within 1.
  EXPECT_NEAR(double((v >> 16) & 255), (GradientAt(30, 0) >> 16 & 255) * 128 / 255.0, 1.0);
  GdipBitmapUnlockBits(b, &d);
  // In turn: a negative origin, a width one over 40, a start in the last column with width 2, and
  // an empty width. None may be clipped to fit.
  GpRect bad[] = {{-1, 0, 5, 5}, {0, 0, 41, 5}, {39, 29, 2, 1}, {0, 0, 0, 5}};
  for (const auto& rr : bad) EXPECT_EQ(GdipBitmapLockBits(b, &rr, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  EXPECT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &d), InvalidParameter);
  GdipDisposeImage(b);
}

TEST_F(Gdip, GraphicsClearFillDrawAndColourKey) {
  GpImage* dst = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(20, 20, 0, PixelFormat32bppARGB, nullptr, &dst), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(dst, &g), Ok);
  ASSERT_EQ(GdipGraphicsClear(g, 0xFF0000FF), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFFFF0000, &brush), Ok);
  ASSERT_EQ(GdipFillRectangleI(g, brush, 0, 0, 10, 10), Ok);
  // A 2 x 2 source: white, black / black, white; white keyed out.
  GpImage* src = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppRGB, nullptr, &src), Ok);
  GdipBitmapSetPixel(src, 0, 0, 0xFFFFFFFF);
  GdipBitmapSetPixel(src, 1, 0, 0xFF000000);
  GdipBitmapSetPixel(src, 0, 1, 0xFF000000);
  GdipBitmapSetPixel(src, 1, 1, 0xFFFFFFFF);
  GpImageAttributes* attr = nullptr;
  ASSERT_EQ(GdipCreateImageAttributes(&attr), Ok);
  // The low and high ends of the key are the same, so only pure white is dropped.
  ASSERT_EQ(GdipSetImageAttributesColorKeys(attr, ColorAdjustTypeDefault, TRUE, 0xFFFFFFFF, 0xFFFFFFFF), Ok);
  // Each source pixel must become a plain 5 x 5 block. A smoothing mode would mix black and white
  // into greys that the exact key does not match.
  ASSERT_EQ(GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor), Ok);
  ASSERT_EQ(GdipDrawImageRectRectI(g, src, 10, 10, 10, 10, 0, 0, 2, 2, UnitPixel, attr, nullptr, nullptr), Ok);
  GdipDeleteGraphics(g);
  EXPECT_EQ(Pixel(dst, 2, 2), 0xFFFF0000u);
  EXPECT_EQ(Pixel(dst, 15, 2), 0xFF0000FFu);
  EXPECT_EQ(Pixel(dst, 12, 12), 0xFF0000FFu);  // keyed white shows the blue under it
  // Target (17, 12) falls in the source's pixel (1, 0), which is black and not keyed; (12, 12) and
  // (17, 17) fall in the two white ones.
  EXPECT_EQ(Pixel(dst, 17, 12), 0xFF000000u);
  EXPECT_EQ(Pixel(dst, 17, 17), 0xFF0000FFu);
  // No graphics on an indexed bitmap, as GDI+.
  GpImage* ix = nullptr;
  GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat8bppIndexed, nullptr, &ix);
  EXPECT_EQ(GdipGetImageGraphicsContext(ix, &g), OutOfMemory);
  GdipDisposeImage(ix);
  GdipDisposeImageAttributes(attr);
  GdipDeleteBrush(brush);
  GdipDisposeImage(src);
  GdipDisposeImage(dst);
}

TEST_F(Gdip, OutsideMemoryIsSharedBothWays) {
  std::vector<uint32_t> mem(8 * 4, 0);
  GpImage* b = nullptr;
  // The bitmap works on mem directly, with a stride of 8 * 4 = 32 bytes, so mem must outlive it.
  ASSERT_EQ(GdipCreateBitmapFromScan0(8, 4, 32, PixelFormat32bppPARGB, reinterpret_cast<uint8_t*>(mem.data()), &b), Ok);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(b, &g), Ok);
  GdipGraphicsClear(g, 0x80FF0000);
  GdipDeleteGraphics(g);
  // Red 255 at alpha 0x80 is stored as 255 * 128 / 255 = 128, hence 0x80800000.
  EXPECT_EQ(mem[5], 0x80800000u);  // premultiplied, as DIB sections keep it
  mem[0] = 0xFF00FF00;
  EXPECT_EQ(Pixel(b, 0, 0), 0xFF00FF00u);
  GdipDisposeImage(b);
  // A stride of 16 is less than the 32 bytes one row needs, so rows would overlap.
  EXPECT_EQ(GdipCreateBitmapFromScan0(8, 4, 16, PixelFormat32bppPARGB, reinterpret_cast<uint8_t*>(mem.data()), &b),
            InvalidParameter);
}

TEST_F(Gdip, SharedBytesAreKeptNotCopied) {
  GpImage* src = Gradient();
  auto bytes = std::make_shared<const std::vector<uint8_t>>(Save(src, u"image/jpeg"));
  GpImage* img = nullptr;
  ASSERT_EQ(GdipFotLoadImageFromBytes(bytes, &img), Ok);
  // the image holds the same store, and decodes from it
  EXPECT_GT(bytes.use_count(), 1);
  uint32_t w = 0;
  GdipGetImageWidth(img, &w);
  EXPECT_EQ(w, 40u);
  GpImage* copied = FromBytes(*bytes);
  // Both images come from the same JPEG bytes, one through the shared store and one through plain
  // memory, so their lossless PNG copies must match byte for byte.
  EXPECT_EQ(Save(img, u"image/png"), Save(copied, u"image/png"));
  GdipDisposeImage(copied);
  GdipDisposeImage(img);
  // Disposing the image must drop its hold on the store, which leaves this test as the sole owner.
  EXPECT_EQ(bytes.use_count(), 1);
  // what is not a picture fails as from memory; no store is no picture
  auto junk = std::make_shared<const std::vector<uint8_t>>(16, uint8_t(7));
  EXPECT_EQ(GdipFotLoadImageFromBytes(junk, &img), UnknownImageFormat);
  // img still held the handle disposed above, so this shows that a failed load overwrites it with
  // null.
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(GdipFotLoadImageFromBytes(nullptr, &img), InvalidParameter);
  GdipDisposeImage(src);
}

TEST_F(Gdip, ThumbnailsOfLargeJpegUseScaledDecoding) {
  // One flat colour at the thumbnail's own 4:3 shape: whichever way the picture is reduced, each
  // pixel should keep that colour, apart from small JPEG loss.
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "1600x1200", "xc:#3080C0", "-quality", "90", SysPath("big.jpg")}), 0);
  GpImage* img = Load("big.jpg");
  ASSERT_NE(img, nullptr);
  GpImage* t = nullptr;
  ASSERT_EQ(GdipGetImageThumbnail(img, 120, 90, &t, nullptr, nullptr), Ok);
  uint32_t w, h;
  GdipGetImageWidth(t, &w);
  GdipGetImageHeight(t, &h);
  EXPECT_EQ(w, 120u);
  EXPECT_EQ(h, 90u);
  EXPECT_TRUE(Near(Pixel(t, 60, 45), 0xFF3080C0, 4)) << std::hex << Pixel(t, 60, 45);
  GdipDisposeImage(t);
  // A size of 0 x 0 asks for the default, which is 120 pixels wide here.
  ASSERT_EQ(GdipGetImageThumbnail(img, 0, 0, &t, nullptr, nullptr), Ok);
  GdipGetImageWidth(t, &w);
  EXPECT_EQ(w, 120u);
  GdipDisposeImage(t);
  GdipDisposeImage(img);
}

TEST_F(Gdip, SidesBeyondCairosLimitStillScale) {
  GpImage* tall = nullptr;
  // Cairo's image surfaces end at 32767 pixels a side, so 40000 rows cannot be handed to it whole.
  ASSERT_EQ(GdipCreateBitmapFromScan0(12, 40000, 0, PixelFormat32bppARGB, nullptr, &tall), Ok);
  BitmapData d{};
  ASSERT_EQ(GdipBitmapLockBits(tall, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
  for (int y = 0; y < 40000; ++y)
    for (int x = 0; x < 12; ++x) {
      uint32_t c = y < 20000 ? 0xFFFF0000 : 0xFF0000FF;
      std::memcpy(static_cast<uint8_t*>(d.Scan0) + y * d.Stride + 4 * x, &c, 4);
    }
  GdipBitmapUnlockBits(tall, &d);
  GpImage* t = nullptr;
  // Each of the 8 thumbnail rows stands for 5000 source rows, and the colour changes at row 20000,
  // between rows 3 and 4. Rows 1 and 6 lie well inside their halves, so filtering at the border
  // does not reach them.
  ASSERT_EQ(GdipGetImageThumbnail(tall, 4, 8, &t, nullptr, nullptr), Ok);
  EXPECT_TRUE(Near(Pixel(t, 2, 1), 0xFFFF0000, 2));
  EXPECT_TRUE(Near(Pixel(t, 2, 6), 0xFF0000FF, 2));
  GdipDisposeImage(t);
  GpGraphics* g = nullptr;
  // Scaling has a way round the limit, but a drawing context does not, and the request fails.
  EXPECT_EQ(GdipGetImageGraphicsContext(tall, &g), OutOfMemory);
  GdipDisposeImage(tall);
}

TEST_F(Gdip, JpegQualityAndLosslessTurn) {
  // The fixed seed makes the same picture on each run. Its fine detail gives the quality setting
  // something to save on, so the sizes differ clearly.
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-seed", "3", "-size", "64x32", "plasma:fractal", SysPath("plasma.jpg")}), 0);
  GpImage* img = Load("plasma.jpg");
  ASSERT_NE(img, nullptr);
  // The parameter holds a pointer to q, which is valid because Save finishes before the lambda
  // returns.
  auto withQuality = [&](uint32_t q) {
    EncoderParameters p{};
    p.Count = 1;
    p.Parameter[0] = {EncoderQuality, 1, EncoderParameterValueTypeLong, &q};
    return Save(img, u"image/jpeg", &p).size();
  };
  EXPECT_LT(withQuality(10), withQuality(95));
  uint32_t turn = EncoderValueTransformRotate90;
  EncoderParameters p{};
  p.Count = 1;
  p.Parameter[0] = {EncoderTransformation, 1, EncoderParameterValueTypeLong, &turn};
  // The turn is checked on a smooth gradient, where corner pixels can be compared within a small
  // tolerance.
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "64x32", "gradient:red-blue", SysPath("smooth.jpg")}), 0);
  GdipDisposeImage(img);
  img = Load("smooth.jpg");
  GpImage* back = FromBytes(Save(img, u"image/jpeg", &p));
  ASSERT_NE(back, nullptr);
  uint32_t w, h;
  GdipGetImageWidth(back, &w);
  GdipGetImageHeight(back, &h);
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 64u);
  // Top-left of the turned picture is the bottom-left of the original.
  EXPECT_TRUE(Near(Pixel(back, 0, 0), Pixel(img, 0, 31), 8));
  // A quarter turn clockwise sends (x, y) to (31 - y, x) for a source 32 high, so the old top-left
  // (0, 0) arrives at (31, 0).
  EXPECT_TRUE(Near(Pixel(back, 31, 0), Pixel(img, 0, 0), 8));
  // The turn is lossless: it decodes to exactly what jpegtran's perfect turn
  // of the same file decodes to (64x32 fits the 16x16 blocks).
  std::string turned;
  // With -perfect, jpegtran exits with an error instead of leaving edge blocks unturned, so exit
  // code 0 vouches for the reference.
  ASSERT_EQ(fixtures::Run({"jpegtran", "-rotate", "90", "-perfect", "-outfile", SysPath("turned.jpg"),
                           SysPath("smooth.jpg")}),
            0);
  GpImage* ref = Load("turned.jpg");
  ASSERT_NE(ref, nullptr);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(Pixel(back, x, y), Pixel(ref, x, y)) << x << "," << y;
  GdipDisposeImage(ref);
  GdipDisposeImage(back);
  GdipDisposeImage(img);
}

TEST_F(Gdip, RotateFlipMovesPixels) {
  // The turn comes first and the mirror second. For Rotate90FlipX the marker goes from (1, 0) to
  // (1, 1) in a picture 2 wide, and the mirror then takes it to (0, 1). Quarter turns also swap
  // the 3 x 2 size to 2 x 3.
  struct Case {
    RotateFlipType t;
    uint32_t w, h;
    int x, y;  // where the source's (1, 0) ends up
  } cases[] = {{Rotate90FlipNone, 2, 3, 1, 1}, {Rotate180FlipNone, 3, 2, 1, 1}, {Rotate270FlipNone, 2, 3, 0, 1},
               {RotateNoneFlipX, 3, 2, 1, 0}, {Rotate180FlipX, 3, 2, 1, 1}, {Rotate90FlipX, 2, 3, 0, 1},
               {Rotate270FlipX, 2, 3, 1, 1}};
  for (const auto& c : cases) {
    GpImage* b = nullptr;
    GdipCreateBitmapFromScan0(3, 2, 0, PixelFormat32bppARGB, nullptr, &b);
    GdipBitmapSetPixel(b, 1, 0, 0xFF123456);
    ASSERT_EQ(GdipImageRotateFlip(b, c.t), Ok);
    uint32_t w, h;
    GdipGetImageWidth(b, &w);
    GdipGetImageHeight(b, &h);
    EXPECT_EQ(w, c.w) << c.t;
    EXPECT_EQ(h, c.h) << c.t;
    EXPECT_EQ(Pixel(b, c.x, c.y), 0xFF123456u) << c.t;
    GdipDisposeImage(b);
  }
}

TEST_F(Gdip, HostileAndCutFilesFailCleanly) {
  GpImage* src = Gradient();
  const char16_t* mimes[] = {u"image/png", u"image/gif", u"image/tiff", u"image/bmp", u"image/jpeg"};
  for (auto m : mimes) {
    auto bytes = Save(src, m);
    // The cuts give no data, a few bytes, part of a header, a third of the file, and a file short
    // of its last 10 bytes. Either outcome is accepted, since some decoders can show a partial
    // picture, but a failure must leave the handle null.
    for (size_t cut : {size_t(0), size_t(5), size_t(20), bytes.size() / 3, bytes.size() - 10}) {
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      GpImage* img = nullptr;
      GpStatus st = GdipFotLoadImageFromMemory(part.data(), part.size(), &img);
      if (st == Ok) {
        // What a cut file still shows must be usable.
        ARGB c;
        EXPECT_NE(GdipBitmapGetPixel(img, 0, 0, &c), ObjectBusy);
        GdipDisposeImage(img);
      } else {
        EXPECT_EQ(img, nullptr);
      }
    }
  }
  // Declared sizes beyond the limit are refused before any pixel is made.
  auto bmp = Save(src, u"image/bmp");
  auto png = Save(src, u"image/png");
  GdipDisposeImage(src);
  uint32_t huge = 70000;
  // Width and height stand at offsets 18 and 22 of a BMP, after the 14-byte file header and the
  // 4-byte size field. 70000 x 70000 is 4.9 billion pixels, more than 32 bits can count.
  std::memcpy(&bmp[18], &huge, 4);
  std::memcpy(&bmp[22], &huge, 4);
  FromBytes(bmp, ValueOverflow);
  // The 40 x 30 picture has 1200 pixels, just over the lowered limit. Loading then reports
  // ValueOverflow while creating a bitmap reports OutOfMemory.
  uint64_t old = GdipFotSetPixelLimit(1000);
  FromBytes(png, ValueOverflow);
  GpImage* b = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(40, 30, 0, PixelFormat32bppARGB, nullptr, &b), OutOfMemory);
  // The limit belongs to no image, so it would outlast this block; the Gradient made below needs
  // 1200 pixels and would fail without this reset.
  GdipFotSetPixelLimit(old);
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  GpImage* img = nullptr;
  EXPECT_EQ(GdipFotLoadImageFromMemory(junk, sizeof junk, &img), UnknownImageFormat);
  EXPECT_EQ(GdipLoadImageFromFile(Path("missing.png").c_str(), &img), FileNotFound);
  CLSID c = Encoder(u"image/png");
  GpImage* s = Gradient();
  // The encoder and image are both good, so the status comes from the directory that does not
  // exist.
  EXPECT_EQ(GdipSaveImageToFile(s, Path("no/such/dir/x.png").c_str(), &c, nullptr), Win32Error);
  CLSID zero{};
  EXPECT_EQ(GdipSaveImageToFile(s, Path("x.emf").c_str(), &zero, nullptr), InvalidParameter);
  GdipDisposeImage(s);
}

// A plain TEST does not run the fixture's startup, and the Gdip suite shuts GDI+ down when it
// ends. The two bytes are the BMP signature, yet the answer must be about the missing startup and
// not about the data.
TEST(GdipStart, CallsBeforeStartupFail) {
  GpImage* img = nullptr;
  const uint8_t d[] = {0x42, 0x4D};
  EXPECT_EQ(GdipFotLoadImageFromMemory(d, 2, &img), GdiplusNotInitialized);
  // Version 3 is refused where the fixture's version 1 is accepted. No token results, so there is
  // nothing to shut down.
  GdiplusStartupInput bad{3, nullptr, FALSE, FALSE};
  ULONG_PTR t;
  EXPECT_EQ(GdiplusStartup(&t, &bad, nullptr), UnsupportedGdiplusVersion);
}

}  // namespace
