/*
 * Checks the bitmap class from its memory layout and size limits to the operations that blend,
 * copy, resample, rotate, grow and save pictures. Small cases are worked out by hand, and random
 * pictures serve where larger areas are compared. Pixel coordinates count rows from the top
 * although memory holds them bottom-up, and a 32-bit value has alpha in its top byte and blue in
 * its lowest. The byte limit and the progress callback are global, so the tests that set them also
 * put them back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "photosmith/PixDib.h"
#include "platform/rtl/StrUtils.h"
#include "tests/photosmith/PixTestUtil.h"

namespace {

// A file that cannot be opened gives an empty vector, which the caller notices through its size
// check.
std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Bounds are not checked, so At + 3 must lie inside B. The top byte is widened to unsigned before
// the shift, because a value of 0x80 or more would otherwise reach the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24;
}

// Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits need 15 bytes and take 16; 33
// pixels of 1 bit need 5 bytes and take 8.
TEST(PixDib, RowBytesRule) {
  struct Case {
    int32_t W, Bits, Row;
  } cases[] = {{3, 24, 12}, {3, 32, 12}, {5, 24, 16}, {1, 1, 4}, {33, 1, 8}, {7, 4, 4}, {9, 4, 8}, {3, 8, 4},
               {5, 16, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(CPixDib::RowBytesFor(c.W, c.Bits), c.Row) << c.W << "x" << c.Bits;
    CPixDib p;
    ASSERT_EQ(p.Create(c.W, 2, c.Bits), 1);
    EXPECT_EQ(p.RowBytes(), c.Row);
    EXPECT_EQ(p.Header()->biSizeImage, uint32_t(c.Row * 2));
  }
}

TEST(PixDib, CreateKeepsSameSizeAndZeroesOtherwise) {
  CPixDib p;
  ASSERT_EQ(p.Create(4, 3, 32), 1);
  const TPixInfoHeader* h = p.Header();
  EXPECT_EQ(h->biSize, 40u);
  EXPECT_EQ(h->biWidth, 4);
  EXPECT_EQ(h->biHeight, 3);  // positive: bottom-up
  EXPECT_EQ(h->biPlanes, 1);
  EXPECT_EQ(h->biBitCount, 32);
  EXPECT_EQ(p.HeaderSize(), 40u);
  // Row 0 is the last row in memory.
  EXPECT_EQ(p.Row(0), p.Bits() + 2 * p.RowBytes());
  p.Set32(1, 1, 0x11223344);
  // Asking again for the same width, height and bit count must keep the buffer and its contents,
  // so pointers into it stay valid. Another size gives zeroed pixels.
  uint8_t* bits = p.Bits();
  ASSERT_EQ(p.Create(4, 3, 32), 1);
  EXPECT_EQ(p.Bits(), bits);
  EXPECT_EQ(p.Get32(1, 1), 0x11223344u);
  ASSERT_EQ(p.Create(5, 3, 32), 1);
  EXPECT_EQ(p.Get32(1, 1), 0u);
  ASSERT_EQ(p.Create(2, 2, 8), 1);
  // The 8-bit palette follows the 40-byte header with 256 entries of 4 bytes, which makes 1024.
  EXPECT_EQ(p.HeaderSize(), 40u + 1024u);
  EXPECT_EQ(p.PaletteCount(), 256);
}

TEST(PixDib, CreateRefusesBadOrHugeSizes) {
  CPixDib p;
  EXPECT_EQ(p.Create(0, 5, 32), 0);
  EXPECT_EQ(p.Create(5, -1, 32), 0);
  EXPECT_EQ(p.Create(5, 5, 12), 0);
  // The byte count does not fit in 32 bits: cut to that width, 40,000,000,000 would read as
  // 1,345,294,336 and look far smaller than it is.
  EXPECT_EQ(p.Create(100000, 100000, 32), 0);  // 40 GB: bounded before allocation
  EXPECT_TRUE(p.Empty());
  // At a limit of 1000 bytes, 16 by 16 pixels need 1024 and are refused, while 8 by 8 need 256 and
  // pass. The old limit is restored below because it applies to the whole process.
  uint64_t old = SetPixByteLimit(1000);
  EXPECT_EQ(p.Create(16, 16, 32), 0);
  EXPECT_EQ(p.Create(8, 8, 32), 1);
  SetPixByteLimit(old);
}

TEST(PixDib, AssignCopiesPaletteAndBits) {
  CPixDib a;
  ASSERT_EQ(a.Create(3, 2, 8), 1);
  a.PaletteEntries()[5] = 0x00112233;
  a.Row(1)[2] = 5;
  a.SetPath(u"/x/y.png");
  CPixDib b;
  b.Assign(a);
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(b.PaletteEntries()[5], 0x00112233u);
  EXPECT_EQ(b.Row(1)[2], 5);
  CPixDib empty;
  // Assigning an empty picture must release the old content, not leave it in place.
  b.Assign(empty);
  EXPECT_TRUE(b.Empty());
}

TEST(PixDib, BlendHalfRedOverWhite) {
  CPixDib t, s;
  ASSERT_EQ(t.Create(2, 2, 32), 1);
  ASSERT_EQ(s.Create(2, 2, 32), 1);
  // The odd alpha of 7 makes it visible if blending touches the target's alpha.
  t.Fill(Bgra(255, 255, 255, 7));
  s.Fill(Bgra(0, 0, 255, 255));
  // A width and height of -1 take the whole source. The 50 is a percentage, and 255 * 50 / 100
  // gives a = 127, so green becomes (0 * 127 + 255 * 128) / 255 = 128.
  EXPECT_EQ(CPixDib::Blend(t, s, 0, 0, -1, -1, 0, 0, 50, 0, 0), 1);
  const uint8_t* p = t.Pixel(1, 1);
  EXPECT_EQ(p[2], 255);  // red
  EXPECT_EQ(p[1], 128);  // green: a = 127
  EXPECT_EQ(p[0], 128);
  EXPECT_EQ(p[3], 7);  // target alpha stays
}

TEST(PixDib, BlendKeyAndClipping) {
  CPixDib t, s;
  ASSERT_EQ(t.Create(4, 4, 32), 1);
  ASSERT_EQ(s.Create(3, 3, 32), 1);
  t.Fill(Bgra(0, 0, 0, 255));
  s.Fill(Bgra(10, 20, 30, 255));
  s.Set32(2, 2, Bgra(1, 2, 3, 255));  // the key colour 0x00030201 (BBGGRR: R=1? no) below
  // Key is 0x00BBGGRR: blue 1, green 2, red 3.
  ASSERT_EQ(CPixDib::Blend(t, s, -1, -1, -1, -1, 0, 0, 100, 1, 0x00010203), 1);
  // Negative X and Y shift the source: source (1,1) lands on target (0,0).
  EXPECT_EQ(t.Get32(0, 0), Bgra(10, 20, 30, 255));
  // With the shift of -1, the key pixel at source (2, 2) falls on target (1, 1). Target (2, 0)
  // would need source column 3, which a picture 3 wide does not have.
  EXPECT_EQ(t.Get32(1, 1), Bgra(0, 0, 0, 255));  // the key pixel is skipped
  EXPECT_EQ(t.Get32(2, 0), Bgra(0, 0, 0, 255));  // outside the clipped width
  // Entirely outside, or empty: nothing drawn, still a success.
  EXPECT_EQ(CPixDib::Blend(t, s, 10, 0, -1, -1, 0, 0, 100, 0, 0), 1);
  // A width of 0 means nothing to draw, unlike -1, and still succeeds. Only the empty source at
  // the end makes Blend return 0.
  EXPECT_EQ(CPixDib::Blend(t, s, 0, 0, 0, 3, 0, 0, 100, 0, 0), 1);
  EXPECT_EQ(t.Get32(3, 3), Bgra(0, 0, 0, 255));
  CPixDib empty;
  EXPECT_EQ(CPixDib::Blend(t, empty, 0, 0, -1, -1, 0, 0, 100, 0, 0), 0);
}

TEST(PixDib, CopyClipsAndHandlesSmallBitCounts) {
  CPixDib t, s;
  ASSERT_EQ(t.Create(4, 3, 24), 1);
  ASSERT_EQ(s.Create(3, 3, 24), 1);
  FillRandom(s, 1);
  ASSERT_EQ(CPixDib::Copy(t, s, 2, 1, -1, -1, 0, 0), 1);
  // Six bytes are two 24-bit pixels, all that fits between column 2 and the right edge of a target
  // 4 wide. The third source row is clipped in the same way.
  EXPECT_EQ(0, memcmp(t.Pixel(2, 1), s.Pixel(0, 0), 6));
  EXPECT_EQ(0, memcmp(t.Pixel(2, 2), s.Pixel(0, 1), 6));
  EXPECT_EQ(t.Pixel(1, 1)[0], 0);
  CPixDib b32;
  ASSERT_EQ(b32.Create(3, 3, 32), 1);
  EXPECT_EQ(CPixDib::Copy(t, b32, 0, 0, -1, -1, 0, 0), 0);  // bit counts differ

  CPixDib m1, m2;
  ASSERT_EQ(m1.Create(10, 2, 1), 1);
  ASSERT_EQ(m2.Create(10, 2, 1), 1);
  m2.Row(0)[0] = 0xA5;  // pixels 0..7 of row 0: 1 0 1 0 0 1 0 1
  // The five pixels start at bit 3 of the byte, so they must be shifted and merged with the bits
  // already there. The leftmost pixel is the highest bit: 000 followed by 10100 is 0x14.
  ASSERT_EQ(CPixDib::Copy(m1, m2, 3, 0, 5, 1, 0, 0), 1);
  EXPECT_EQ(m1.Row(0)[0], 0x14);  // pixels 3..7 = 1 0 1 0 0
}

TEST(PixDib, AlphaOverBothCases) {
  CPixDib t, o;
  ASSERT_EQ(t.Create(3, 1, 32), 1);
  ASSERT_EQ(o.Create(3, 1, 32), 1);
  t.Set32(0, 0, Bgra(200, 100, 0, 255));
  t.Set32(1, 0, Bgra(9, 9, 9, 0));
  t.Set32(2, 0, Bgra(50, 50, 50, 255));
  o.Set32(0, 0, Bgra(0, 255, 255, 51));
  o.Set32(1, 0, Bgra(40, 30, 20, 77));
  o.Set32(2, 0, Bgra(1, 1, 1, 0));
  ASSERT_EQ(CPixDib::AlphaOver(t, o), 1);
  // With d = 51, blue is 200 * 204 / 255 = 160, green is (255 * 51 + 100 * 204) / 255 = 131 and
  // red is 255 * 51 / 255 = 51.
  EXPECT_EQ(t.Get32(0, 0), Bgra(160, 131, 51, 255));  // (o d + t (255 - d)) / 255
  EXPECT_EQ(t.Get32(1, 0), Bgra(40, 30, 20, 77));      // transparent target takes the overlay
  EXPECT_EQ(t.Get32(2, 0), Bgra(50, 50, 50, 255));     // d = 0 leaves it
}

TEST(PixDib, BilinearTwoByTwoToThreeByThree) {
  CPixDib s, t;
  ASSERT_EQ(s.Create(2, 2, 32), 1);
  ASSERT_EQ(t.Create(3, 3, 32), 1);
  s.Set32(0, 0, Bgra(0, 0, 0, 255));
  s.Set32(1, 0, Bgra(100, 40, 8, 255));
  s.Set32(0, 1, Bgra(200, 80, 16, 255));
  s.Set32(1, 1, Bgra(100, 40, 8, 255));
  // Corners map onto corners, so the middle target pixel samples (0.5, 0.5) and weighs all four
  // source pixels equally: blue is (0 + 100 + 200 + 100) / 4 = 100.
  ASSERT_EQ(CPixDib::Resample(s, t, 1), 1);
  EXPECT_EQ(t.Get32(1, 1), Bgra(100, 40, 8, 255));  // the average of the four
  EXPECT_EQ(t.Get32(0, 0), s.Get32(0, 0));
  EXPECT_EQ(t.Get32(2, 0), s.Get32(1, 0));
  EXPECT_EQ(t.Get32(0, 2), s.Get32(0, 1));
  EXPECT_EQ(t.Get32(2, 2), s.Get32(1, 1));
}

TEST(PixDib, ResamplersKeepSameSizeAndMeetCorners) {
  CPixDib s;
  ASSERT_EQ(s.Create(17, 11, 32), 1);
  FillRandom(s, 7);
  for (int kind = 0; kind < 3; ++kind) {
    CPixDib same;
    ASSERT_EQ(same.Create(17, 11, 32), 1);
    ASSERT_EQ(CPixDib::Resample(s, same, kind), 1);
    EXPECT_TRUE(SamePixels(s, same)) << "kind " << kind;
    // Below twice the size, so that bicubic does not smooth.
    CPixDib up;
    // The last target column 24 has to land exactly on source column 16, and row 15 on row 10. A
    // mapping that drifts by rounding would miss these corners.
    ASSERT_EQ(up.Create(25, 16, 32), 1);
    ASSERT_EQ(CPixDib::Resample(s, up, kind), 1);
    EXPECT_EQ(up.Get32(0, 0), s.Get32(0, 0)) << kind;
    EXPECT_EQ(up.Get32(24, 15), s.Get32(16, 10)) << kind;
    EXPECT_EQ(up.Get32(24, 0), s.Get32(16, 0)) << kind;
  }
  CPixDib t24;
  ASSERT_EQ(t24.Create(4, 4, 24), 1);
  // Resampling works on 32-bit pictures; a 24-bit target is refused with 0.
  EXPECT_EQ(CPixDib::Resample(s, t24, 1), 0);
}

TEST(PixDib, OnePixelTargetsAreFilled) {
  CPixDib s;
  ASSERT_EQ(s.Create(5, 3, 32), 1);
  s.Fill(Bgra(10, 20, 30, 255));
  // A corner-to-corner mapping divides by the target size less one, which is zero for a side of
  // one pixel. The expected result is a sample of the source's middle instead: column 2 of 5 and
  // row 1 of 3.
  s.Set32(2, 1, Bgra(90, 80, 70, 255));  // the middle
  for (int kind = 0; kind < 3; ++kind) {
    CPixDib col, row;
    ASSERT_EQ(col.Create(1, 3, 32), 1);
    ASSERT_EQ(row.Create(5, 1, 32), 1);
    ASSERT_EQ(CPixDib::Resample(s, col, kind), 1);
    ASSERT_EQ(CPixDib::Resample(s, row, kind), 1);
    EXPECT_EQ(col.Get32(0, 0), Bgra(10, 20, 30, 255)) << kind;
    EXPECT_EQ(col.Get32(0, 1), Bgra(90, 80, 70, 255)) << kind;
    EXPECT_EQ(row.Get32(2, 0), Bgra(90, 80, 70, 255)) << kind;
    EXPECT_EQ(row.Get32(0, 0), Bgra(10, 20, 30, 255)) << kind;
  }
}

TEST(PixDib, BicubicSmoothsOnlyOutsideTheHalfToDoubleRange) {
  // One row 0 0 0 90 0 0 0; the middle target pixel samples source column 3.
  CPixDib s;
  ASSERT_EQ(s.Create(7, 1, 32), 1);
  s.Fill(Bgra(0, 0, 0, 255));
  s.Set32(3, 0, Bgra(90, 90, 90, 255));
  // Steps are in units of 1 / 4096. Seven columns onto five give 6 / 4 = 1.5, or 6144, which is
  // under double; onto three they give 6 / 2 = 3, or 12288, which is over it. In both cases the
  // middle pixel lands on column 3.
  struct Case {
    int32_t Tw, X;
    uint8_t Value;
  } cases[] = {
      {5, 2, 90},  // step 6144: no smoothing
      {3, 1, 45},  // step 12288: s1 = (90 + 0 + 0) / 2
  };
  for (const Case& c : cases) {
    CPixDib t;
    ASSERT_EQ(t.Create(c.Tw, 1, 32), 1);
    ASSERT_EQ(CPixDib::Resample(s, t, 2), 1);
    EXPECT_EQ(t.Pixel(c.X, 0)[0], c.Value) << c.Tw;
    EXPECT_EQ(t.Pixel(c.X, 0)[3], 255);
  }
}

TEST(PixDib, BicubicClampsOvershoot) {
  CPixDib s, t;
  ASSERT_EQ(s.Create(4, 4, 32), 1);
  ASSERT_EQ(t.Create(5, 5, 32), 1);
  s.Fill(Bgra(0, 0, 0, 255));
  for (int y = 0; y < 4; ++y)
    for (int x = 2; x < 4; ++x) s.Set32(x, y, Bgra(255, 255, 255, 255));
  // Four columns onto five give a step of 0.75, so target columns 1, 2 and 3 sample 0.75, 1.5 and
  // 2.25, around the jump between source columns 1 and 2. Stored in a byte without clamping, -36
  // would wrap to 220 and 291 to 35.
  ASSERT_EQ(CPixDib::Resample(s, t, 2), 1);
  // The kernel rings on both sides of the step (-36 and 291 unclamped).
  EXPECT_EQ(t.Pixel(1, 3)[0], 0);
  EXPECT_EQ(t.Pixel(3, 3)[0], 255);
  EXPECT_EQ(t.Pixel(2, 3)[0], 128);
}

// The progress callback receives no context pointer, so its findings are kept in globals, and a
// test resets the counter before it starts.
int gLastPercent = -1, gReports = 0;
void Progress(int32_t Code, int32_t Percent, int32_t Total) {
  if (Code == 9999 && Total == 100) {
    gLastPercent = Percent;
    ++gReports;
  }
}

TEST(PixDib, RotateAnyNinetyAndFortyFive) {
  CPixDib s, t;
  ASSERT_EQ(s.Create(100, 50, 32), 1);
  FillRandom(s, 3);
  SetPixProgress(Progress);
  gReports = 0;
  ASSERT_EQ(CPixDib::RotateAny(t, s, 90), 1);
  // The callback is removed before the other rotations, which would otherwise go on counting.
  SetPixProgress(nullptr);
  EXPECT_EQ(gLastPercent, 100);
  EXPECT_EQ(gReports, 100);  // once per percentage, 100 rows
  ASSERT_EQ(t.Width(), 50);
  ASSERT_EQ(t.Height(), 100);
  // Clockwise: the source's bottom-left corner goes to the top-left.
  EXPECT_EQ(t.Get32(0, 0), s.Get32(0, 49));
  EXPECT_EQ(t.Get32(49, 0), s.Get32(0, 0));
  EXPECT_EQ(t.Get32(49, 99), s.Get32(99, 0));
  bool all = true;
  // Target row i is source column i read from the bottom up, and 49 is the last source row. The
  // flag reports one failure instead of up to 5000.
  for (int i = 0; i < 100 && all; ++i)
    for (int j = 0; j < 50; ++j)
      if (t.Get32(j, i) != s.Get32(i, 49 - j)) all = false;
  EXPECT_TRUE(all);

  ASSERT_EQ(CPixDib::RotateAny(t, s, 45), 1);
  // The turned box measures (100 + 50) * 0.7071 = 106.07 on both sides, cut to 106. Corners that
  // no source pixel reaches are white with alpha 0.
  EXPECT_EQ(t.Width(), 106);
  EXPECT_EQ(t.Height(), 106);
  EXPECT_EQ(t.Get32(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(t.Get32(105, 105), 0x00FFFFFFu);
  EXPECT_EQ(t.Get32(53, 53) >> 24, s.Get32(50, 25) >> 24);

  ASSERT_EQ(CPixDib::RotateAny(t, s, 0), 1);
  EXPECT_TRUE(SamePixels(t, s));
  ASSERT_EQ(CPixDib::RotateAny(t, s, 180), 1);
  EXPECT_EQ(t.Get32(0, 0), s.Get32(99, 49));

  // Quarter turns take a tiled path; it must agree with the general formula,
  // which runs for an angle whose single-precision cosine and sine are the
  // same.
  CPixDib odd;
  // Unequal prime sides leave incomplete tiles at the edges and expose a swapped width and height.
  ASSERT_EQ(odd.Create(37, 23, 32), 1);
  FillRandom(odd, 8);
  for (double a : {90.0, 180.0, 270.0}) {
    CPixDib fast, general;
    ASSERT_EQ(CPixDib::RotateAny(fast, odd, a), 1);
    ASSERT_EQ(CPixDib::RotateAny(general, odd, a - 1e-8), 1);
    EXPECT_TRUE(SamePixels(fast, general)) << a;
  }
  CPixDib m90;
  // Negative angles are accepted, and a turn of -90 must equal one of 270.
  ASSERT_EQ(CPixDib::RotateAny(m90, odd, -90), 1);
  CPixDib r270;
  ASSERT_EQ(CPixDib::RotateAny(r270, odd, 270), 1);
  EXPECT_TRUE(SamePixels(m90, r270));

  // In place.
  CPixDib q;
  q.Assign(s);
  // Target and source are the same object here, so the source pixels must outlive the resizing of
  // the target.
  ASSERT_EQ(CPixDib::RotateAny(q, q, 270), 1);
  EXPECT_EQ(q.Width(), 50);
  EXPECT_EQ(q.Get32(0, 0), s.Get32(99, 0));

  CPixDib s24;
  ASSERT_EQ(s24.Create(4, 4, 24), 1);
  EXPECT_EQ(CPixDib::RotateAny(t, s24, 90), 0);
}

TEST(PixDib, SaveBmpWritesHeaderPaletteAndBits) {
  std::string dir = FOT_TEST_OUTPUT;
  std::string cmd = "mkdir -p '" + dir + "'";
  // The folder has to exist first, because SaveBmp does not create one, as the last check of this
  // test shows.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct Case {
    int32_t Bits;
    uint32_t Off;
  } cases[] = {{32, 54}, {24, 54}, {8, 54 + 1024}, {1, 54 + 8}};
  // Pixels start after the 14-byte file header, the 40-byte info header and the palette: 54 bytes,
  // plus 256 * 4 at 8 bits or 2 * 4 at 1 bit.
  for (const Case& c : cases) {
    CPixDib p;
    ASSERT_EQ(p.Create(5, 3, c.Bits), 1);
    // A different first byte in each row, 0x10 to 0x12 from the top, reveals the order in which
    // rows are stored.
    for (int y = 0; y < 3; ++y) p.Row(y)[0] = static_cast<uint8_t>(0x10 + y);
    if (c.Bits <= 8) p.PaletteEntries()[1] = 0x00FF0000;
    std::string path = dir + "/pixdib_" + std::to_string(c.Bits) + ".bmp";
    ASSERT_EQ(p.SaveBmp(Utf8ToWide(path)), 1);
    std::vector<uint8_t> f = ReadFile(path);
    // This must stop the test on a short file, since the reads below do not check their offsets.
    ASSERT_EQ(f.size(), c.Off + p.ImageSize()) << c.Bits;
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Le32(f, 2), f.size());
    EXPECT_EQ(Le32(f, 6), 0u);
    EXPECT_EQ(Le32(f, 10), c.Off);
    EXPECT_EQ(Le32(f, 14), 40u);
    EXPECT_EQ(Le32(f, 22), 3u);
    // Bottom-up: the first stored row is the bottom one.
    EXPECT_EQ(f[c.Off], 0x12);
    if (c.Bits <= 8) {
      // Palette entry 1 lies 4 bytes into the table that begins at offset 54.
      EXPECT_EQ(Le32(f, 54 + 4), 0x00FF0000u);
    }
  }
  CPixDib empty;
  EXPECT_EQ(empty.SaveBmp(Utf8ToWide(dir + "/empty.bmp")), 0);
  CPixDib p;
  ASSERT_EQ(p.Create(2, 2, 32), 1);
  EXPECT_EQ(p.SaveBmp(Utf8ToWide(dir + "/no-such-folder/x.bmp")), 0);
}

TEST(PixDib, ExpandRepeatsTheEdgeAndExpandWhiteFills) {
  CPixDib p;
  ASSERT_EQ(p.Create(4, 3, 32), 1);
  // Columns differ, rows repeat: the left and right borders repeat the edges.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) p.Set32(x, y, Bgra(uint8_t(10 * x + 1), 0, 0, 255));
  CPixDib cols;
  cols.Assign(p);
  cols.Expand(true, 1, 1, 1, 1);
  ASSERT_EQ(cols.Width(), 6);
  ASSERT_EQ(cols.Height(), 5);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(cols.Get32(0, y), p.Get32(0, 0));
    EXPECT_EQ(cols.Get32(5, y), p.Get32(3, 0));
  }
  FillRandom(p, 11);
  CPixDib orig;
  orig.Assign(p);
  p.Expand(true, 1, 1, 1, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(p.Get32(x + 1, y + 1), orig.Get32(x, y));
  EXPECT_EQ(p.Get32(0, 0), orig.Get32(0, 0));
  EXPECT_EQ(p.Get32(5, 4), orig.Get32(3, 2));
  CPixDib q;
  q.Assign(orig);
  // With false the new border is zeroed instead of repeating the edge. The 2 is added on the left,
  // so the old corner moves to column 2.
  q.Expand(false, 2, 0, 0, 1);
  EXPECT_EQ(q.Get32(0, 0), 0u);
  EXPECT_EQ(q.Get32(2, 0), orig.Get32(0, 0));
  // The margins are left, top, right and bottom: the width is 4 + 1 + 3 = 8 and the height 3 + 2 +
  // 4 = 9. Unlike Expand, this returns a new picture and leaves orig as it is.
  std::unique_ptr<CPixDib> w = orig.ExpandWhite(1, 2, 3, 4);
  ASSERT_EQ(w->Width(), 8);
  ASSERT_EQ(w->Height(), 9);
  EXPECT_EQ(w->Get32(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(w->Get32(7, 8), 0x00FFFFFFu);
  EXPECT_EQ(w->Get32(1, 2), orig.Get32(0, 0));
}

}  // namespace
