/*
 * Sends filter commands through RunFilter and compares the results with hand-worked pixels, with
 * slow reference loops or with properties such as a flip undoing itself. RunFilter fills a target
 * picture from a source; for an unknown code or a refused picture the target is a plain copy and
 * the call still returns 1. Small helpers build commands, one-colour sources and single-pixel
 * results. The last test installs a global progress callback and removes it after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "photosmith/PixFilter.h"
#include "tests/photosmith/PixTestUtil.h"

namespace {

// The meaning of P1 and P2 depends on the code: 19018 takes a percentage and a channel mask, while
// 19023 takes a radius in P1.
TFactoryCommand Cmd(int32_t Code, int32_t P1 = 0, int32_t P2 = 0) { return TFactoryCommand{Code, P1, P2, 0, 0}; }

// Copies the low Bits / 8 bytes of Value into each pixel. At 24 bits on a little-endian machine
// these are blue, green and red, and the alpha byte is dropped. EXPECT is used because ASSERT
// would not compile in a function that returns a value.
CPixDib& Uniform(CPixDib& P, int32_t W, int32_t H, uint32_t Value, int32_t Bits = 32) {
  EXPECT_EQ(P.Create(W, H, Bits), 1);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) memcpy(P.Pixel(x, y), &Value, Bits / 8);
  return P;
}

// Each call filters Src afresh into a local picture, so calls do not build on one another. A
// result that is not 32-bit gives 0; Out, when passed, receives the whole picture.
uint32_t Filtered(const CPixDib& Src, TFactoryCommand C, int32_t X, int32_t Y, CPixDib* Out = nullptr) {
  CPixDib t;
  EXPECT_EQ(RunFilter(t, Src, C), 1);
  uint32_t v = t.BitCount() == 32 ? t.Get32(X, Y) : 0;
  if (Out) Out->Assign(t);
  return v;
}

TEST(PixFilter, InvolutionsTwiceAreTheIdentity) {
  CPixDib src;
  ASSERT_EQ(src.Create(13, 9, 32), 1);
  FillRandom(src, 5);
  for (int32_t code : {19001, 19008, 19009}) {
    CPixDib once, twice;
    RunFilter(once, src, Cmd(code));
    // A filter that did nothing would also be its own inverse, so the first pass must change the
    // picture.
    EXPECT_FALSE(SamePixels(once, src)) << code;
    RunFilter(twice, once, Cmd(code));
    EXPECT_TRUE(SamePixels(twice, src)) << code;
  }
  // Negative leaves alpha alone; the flips move whole pixels.
  CPixDib neg, flip;
  RunFilter(neg, src, Cmd(19001));
  EXPECT_EQ(neg.Get32(3, 4) >> 24, src.Get32(3, 4) >> 24);
  EXPECT_EQ(neg.Get32(3, 4) & 0xFFFFFF, ~src.Get32(3, 4) & 0xFFFFFF);
  RunFilter(flip, src, Cmd(19008));
  // Row 0 comes from row 8, the last of 9, so this code flips top to bottom; the next one takes
  // column 0 from column 12, the last of 13.
  EXPECT_EQ(flip.Get32(2, 0), src.Get32(2, 8));
  RunFilter(flip, src, Cmd(19009));
  EXPECT_EQ(flip.Get32(0, 2), src.Get32(12, 2));
}

TEST(PixFilter, ColourTables) {
  CPixDib src;
  ASSERT_EQ(src.Create(4, 1, 32), 1);
  src.Set32(0, 0, Bgra(64, 64, 64, 200));
  src.Set32(1, 0, Bgra(200, 200, 200, 200));
  src.Set32(2, 0, Bgra(128, 10, 250, 200));
  src.Set32(3, 0, Bgra(0, 255, 1, 200));
  CPixDib same;
  // One hundred percent is the neutral setting of both filters, and mask 7 selects all three
  // channels.
  for (TFactoryCommand c : {Cmd(19018, 100, 7), Cmd(19019, 100, 7)}) {
    RunFilter(same, src, c);
    EXPECT_TRUE(SamePixels(same, src)) << c.Code;
  }
  EXPECT_EQ(Filtered(src, Cmd(19018, 0, 7), 2, 0), Bgra(0, 0, 0, 200));
  EXPECT_EQ(Filtered(src, Cmd(19018, -20, 7), 1, 0), Bgra(0, 0, 0, 200));
  // At 150 percent, 128 becomes 192 and 10 becomes 15, while 250 would become 375 and is clamped
  // to 255. Alpha stays at 200.
  EXPECT_EQ(Filtered(src, Cmd(19018, 150, 7), 2, 0), Bgra(192, 15, 255, 200));
  // This filter scales the distance from 128: (64 - 128) * 2 + 128 = 0, and (200 - 128) * 2 + 128
  // = 272 is clamped to 255.
  EXPECT_EQ(Filtered(src, Cmd(19019, 200, 7), 0, 0), Bgra(0, 0, 0, 200));        // 64 -> 0
  EXPECT_EQ(Filtered(src, Cmd(19019, 200, 7), 1, 0), Bgra(255, 255, 255, 200));  // 200 -> 255
  EXPECT_EQ(Filtered(src, Cmd(19019, 50, 7), 3, 0), Bgra(64, 191, 65, 200));     // toward zero: 128 + 127 / 2, 128 - 127 / 2
  // Channel mask: 1 red, 2 green, 4 blue.
  EXPECT_EQ(Filtered(src, Cmd(19018, 0, 1), 2, 0), Bgra(128, 10, 0, 200));
  EXPECT_EQ(Filtered(src, Cmd(19018, 0, 6), 2, 0), Bgra(0, 0, 250, 200));
}

TEST(PixFilter, GrayAndAutomaticLevels) {
  CPixDib src;
  ASSERT_EQ(src.Create(3, 1, 32), 1);
  src.Set32(0, 0, Bgra(20, 200, 50, 9));
  src.Set32(1, 0, Bgra(20, 210, 100, 9));
  src.Set32(2, 0, Bgra(20, 220, 150, 9));
  // The sum is 1500 + 11800 + 220 = 13520, so gray is 135 after truncation.
  uint8_t g = (30 * 50 + 59 * 200 + 11 * 20) / 100;
  EXPECT_EQ(Filtered(src, Cmd(19010), 0, 0), Bgra(g, g, g, 9));
  CPixDib lv;
  // Each channel is stretched by its own range: green runs from 200 to 220, so 210 becomes 10 *
  // 255 / 20 = 127. A channel with one value has no range to divide by and must stay unchanged.
  RunFilter(lv, src, Cmd(19012));
  EXPECT_EQ(lv.Get32(1, 0), Bgra(20, 127, 127, 9));  // red 50..150: 100 -> 127
  EXPECT_EQ(lv.Get32(0, 0), Bgra(20, 0, 0, 9));
  EXPECT_EQ(lv.Get32(2, 0), Bgra(20, 255, 255, 9));  // blue is one value: unchanged
  CPixDib one, out;
  Uniform(one, 5, 4, Bgra(33, 66, 99, 255));
  RunFilter(out, one, Cmd(19012));
  EXPECT_TRUE(SamePixels(out, one));
}

TEST(PixFilter, HalftoneCountsPerBlock) {
  // The counts agree with Level / 4 in a block of 64 pixels. Level 255 gives 63, so even a full
  // white source leaves one black pixel in the block.
  struct Case {
    uint8_t Level;
    int White;
  } cases[] = {{0, 0}, {255, 63}, {128, 32}};
  for (const Case& c : cases) {
    CPixDib src, out;
    // Sixteen columns hold two blocks side by side, which shows that the pattern starts anew at
    // column 8.
    Uniform(src, 16, 8, Bgra(c.Level, c.Level, c.Level, 255));
    RunFilter(out, src, Cmd(19037));
    for (int block = 0; block < 2; ++block) {
      int white = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          uint32_t v = out.Get32(block * 8 + x, y);
          EXPECT_TRUE(v == Bgra(255, 255, 255, 255) || v == Bgra(0, 0, 0, 255));
          white += v == Bgra(255, 255, 255, 255);
        }
      EXPECT_EQ(white, c.White) << int(c.Level);
    }
  }
}

TEST(PixFilter, EmbossAgainstTheRightNeighbour) {
  CPixDib src, out;
  Uniform(src, 4, 3, Bgra(90, 10, 200, 255));
  // Every pixel equals its right neighbour here, so the difference is zero and only the middle
  // gray of 128 remains.
  RunFilter(out, src, Cmd(19024, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.Get32(x, y), Bgra(128, 128, 128, 255));
  ASSERT_EQ(src.Create(3, 1, 32), 1);
  src.Set32(0, 0, Bgra(30, 30, 30, 255));  // sum 90
  src.Set32(1, 0, Bgra(0, 0, 0, 255));     // sum 0
  src.Set32(2, 0, Bgra(100, 100, 100, 255));
  RunFilter(out, src, Cmd(19024, 2));
  EXPECT_EQ(out.Pixel(0, 0)[0], 188);  // 90 * 2 / 3 + 128
  // The difference of the channel sums is 0 - 300, which gives -200 + 128 = -72 and is clamped to
  // 0.
  EXPECT_EQ(out.Pixel(1, 0)[0], 0);    // -300 * 2 / 3 + 128 clamped
  // The last column has no right neighbour, so it gets plain 128 instead of a value from beyond
  // the row.
  EXPECT_EQ(out.Pixel(2, 0)[0], 128);  // the last column
  RunFilter(out, src, Cmd(19024, -1));
  EXPECT_EQ(out.Pixel(0, 0)[0], 98);   // -90 / 3 + 128
}

TEST(PixFilter, ConvolutionsKeepUniformPicturesBordersIncluded) {
  CPixDib src;
  Uniform(src, 7, 5, Bgra(17, 130, 240, 77));
  // The weights of each kernel add up to its divisor, for example 22 - 8 = 14, so a flat colour
  // passes unchanged. At the borders this holds only if the missing neighbours repeat the edge.
  for (int32_t code : {19051, 19052, 19053, 19054, 19055}) {
    CPixDib out;
    RunFilter(out, src, Cmd(code));
    EXPECT_TRUE(SamePixels(out, src)) << code;
  }
}

TEST(PixFilter, ConvolutionsByTheirDefinition) {
  // The weighted sums over the grown copy, pixel by pixel.
  struct K {
    int32_t Code, Size, Div;
    std::vector<int32_t> W;
  } kernels[] = {
      {19051, 3, 14, {-1, -1, -1, -1, 22, -1, -1, -1, -1}},
      {19052, 3, 8, {-1, -1, -1, -1, 16, -1, -1, -1, -1}},
      {19053, 3, 4, {-1, -1, -1, -1, 12, -1, -1, -1, -1}},
      {19054, 3, 16, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
      {19055, 5, 52, {0, 1, 2, 1, 0, 1, 3, 4, 3, 1, 2, 4, 8, 4, 2, 1, 3, 4, 3, 1, 0, 1, 2, 1, 0}},
  };
  CPixDib src;
  ASSERT_EQ(src.Create(23, 11, 32), 1);
  FillRandom(src, 99);
  for (const K& k : kernels) {
    CPixDib grown;
    grown.Assign(src);
    // Growing by half the kernel size means that the window starting at (x, y) in the grown copy
    // is centred on (x, y) of the source, with repeated edge pixels outside it.
    grown.Expand(true, k.Size / 2, k.Size / 2, k.Size / 2, k.Size / 2);
    CPixDib out;
    RunFilter(out, src, Cmd(k.Code));
    for (int y = 0; y < src.Height(); ++y)
      for (int x = 0; x < src.Width(); ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int j = 0; j < k.Size; ++j)
            for (int i = 0; i < k.Size; ++i) sum += k.W[j * k.Size + i] * grown.Pixel(x + i, y + j)[c];
          // Alpha is copied from the source, not convolved. The division truncates before
          // clamping, because the sharpening kernels can give sums below 0 or above 255 times the
          // divisor.
          int want = c == 3 ? src.Pixel(x, y)[3] : std::clamp(sum / k.Div, 0, 255);
          ASSERT_EQ(out.Pixel(x, y)[c], want) << k.Code << " at " << x << "," << y << " byte " << c;
        }
  }
}

TEST(PixFilter, ConvolutionFromTheSourceEqualsTheGrownCopy) {
  // RunFilter reads the untouched source a window of rows at a time; the
  // filter on its own makes the whole grown copy.  Both must agree, borders
  // included, for any shape.
  struct Size {
    // The shapes include pictures smaller than the 5 by 5 kernel, where each window reaches over a
    // border, both pixel sizes, and one picture 300 rows tall, which needs the window of rows to
    // move many times.
    int32_t W, H, Bits;
  } sizes[] = {{1, 1, 32}, {2, 7, 32}, {7, 2, 24}, {5, 5, 32}, {33, 17, 24}, {3, 300, 32}, {260, 3, 32}};
  for (const Size& z : sizes)
    for (int32_t code : {19051, 19052, 19053, 19054, 19055}) {
      CPixDib src;
      ASSERT_EQ(src.Create(z.W, z.H, z.Bits), 1);
      FillRandom(src, uint32_t(z.W * 31 + z.H + code));
      CPixDib viaRun, alone;
      RunFilter(viaRun, src, Cmd(code));
      alone.Assign(src);
      std::unique_ptr<CPixFilter> f = CreatePixFilter(Cmd(code));
      ApplyPixFilter(*f, alone);
      EXPECT_TRUE(SamePixels(viaRun, alone)) << code << " " << z.W << "x" << z.H;
      // And onto itself.
      CPixDib self;
      self.Assign(src);
      // Target and source are one object, so a row must not be overwritten while later rows still
      // need its old values.
      RunFilter(self, self, Cmd(code));
      EXPECT_TRUE(SamePixels(self, alone)) << code;
    }
}

TEST(PixFilter, ConvolutionKernels) {
  // One bright pixel in the middle of 5 by 5 black.
  CPixDib src;
  Uniform(src, 5, 5, Bgra(0, 0, 0, 255));
  src.Set32(2, 2, Bgra(160, 160, 160, 255));
  // Black neighbours add nothing, so each value is 160 times the weight that falls on the bright
  // pixel, divided and truncated: 160 * 8 / 52 = 24.6 gives 24. The far corner has weight 0 in the
  // 5 by 5 kernel.
  struct Case {
    int32_t Code;
    int32_t X, Y;
    uint8_t Value;
  } cases[] = {
      {19054, 2, 2, 40},  // 160 * 4 / 16
      {19054, 1, 2, 20},  // 160 * 2 / 16
      {19054, 1, 1, 10},
      {19055, 2, 2, 24},  // 160 * 8 / 52
      {19055, 0, 0, 0},
      {19055, 1, 1, 9},   // 160 * 3 / 52
      {19052, 2, 2, 255}, // 160 * 16 / 8 clamped
      {19052, 1, 2, 0},   // -160 / 8 clamped
      {19051, 2, 2, 251}, // 160 * 22 / 14
      {19053, 2, 2, 255},
  };
  for (const Case& c : cases) {
    CPixDib out;
    RunFilter(out, src, Cmd(c.Code));
    EXPECT_EQ(out.Pixel(c.X, c.Y)[1], c.Value) << c.Code << " at " << c.X << "," << c.Y;
    EXPECT_EQ(out.Pixel(c.X, c.Y)[3], 255);
  }
}

TEST(PixFilter, MedianIsKeyedOnBlue) {
  CPixDib src, out;
  Uniform(src, 3, 3, Bgra(50, 1, 2, 255));
  src.Set32(1, 1, Bgra(250, 250, 250, 255));  // an outlier
  RunFilter(out, src, Cmd(19011));
  EXPECT_EQ(out.Get32(1, 1), Bgra(50, 1, 2, 255));
  // Blue orders the pixels; green and red come along with the median's blue.
  ASSERT_EQ(src.Create(3, 3, 32), 1);
  uint8_t blues[9] = {9, 1, 8, 2, 7, 3, 6, 4, 5};
  for (int i = 0; i < 9; ++i) src.Set32(i % 3, i / 3, Bgra(blues[i], uint8_t(100 + i), uint8_t(200 - i), 255));
  // The blues are 1 to 9 in mixed order, so the median is 5. It stands at index 8, whose green is
  // 100 + 8 = 108 and whose red is 200 - 8 = 192.
  EXPECT_EQ(Filtered(src, Cmd(19014), 1, 1), Bgra(5, 108, 192, 255));
  // Interior pixels of a random picture take the middle blue of their
  // neighbourhood, with the green and red of a pixel that has it.
  ASSERT_EQ(src.Create(20, 15, 32), 1);
  FillRandom(src, 17);
  CPixDib med;
  RunFilter(med, src, Cmd(19011));
  // The loops skip the outermost pixels, which have no full 3 by 3 neighbourhood.
  for (int y = 1; y < 14; ++y)
    for (int x = 1; x < 19; ++x) {
      std::vector<uint32_t> n;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) n.push_back(src.Get32(x + dx, y + dy));
      // Pixels with equal blue may end up in any order, so only the blue of the middle entry is
      // certain. The search below then accepts the green and red of any neighbour with that blue.
      std::sort(n.begin(), n.end(), [](uint32_t a, uint32_t b) { return (a & 255) < (b & 255); });
      uint32_t got = med.Get32(x, y);
      ASSERT_EQ(got & 255, n[4] & 255) << x << "," << y;
      bool found = false;
      for (uint32_t v : n) found = found || (v & 0xFFFFFF) == (got & 0xFFFFFF);
      EXPECT_TRUE(found);
      // Alpha comes from the pixel being replaced, not from the neighbour that supplied the
      // colour.
      EXPECT_EQ(got >> 24, src.Get32(x, y) >> 24);
    }
}

TEST(PixFilter, OilPaintTakesTheCommonestGray) {
  CPixDib src, out;
  Uniform(src, 5, 5, Bgra(10, 20, 30, 255));
  src.Set32(2, 2, Bgra(200, 200, 200, 255));
  src.Set32(3, 2, Bgra(200, 200, 200, 255));
  // A radius of 0 acts as 1. The 3 by 3 window then holds two bright pixels against seven of the
  // base colour, so the base colour wins even at a bright pixel.
  RunFilter(out, src, Cmd(19023, 0));  // radius 1
  EXPECT_EQ(out.Get32(2, 2), Bgra(10, 20, 30, 255));
  // Radius 2 on a picture that is two thirds one colour.
  Uniform(src, 6, 6, Bgra(10, 20, 30, 255));
  for (int y = 0; y < 6; ++y)
    for (int x = 4; x < 6; ++x) src.Set32(x, y, Bgra(1, 2, 3, 255));
  RunFilter(out, src, Cmd(19023, 2));
  // The window covers columns 1 to 5, of which three have the first colour: 15 pixels against 10.
  EXPECT_EQ(out.Get32(3, 3), Bgra(10, 20, 30, 255));
  // Within the picture the corner's window covers columns 3 to 5 of rows 0 to 2, so the second
  // colour leads by 6 pixels to 3.
  EXPECT_EQ(out.Get32(5, 0), Bgra(1, 2, 3, 255));
}

TEST(PixFilter, ColourStretch) {
  CPixDib src;
  Uniform(src, 3, 2, Bgra(77, 77, 77, 255));
  CPixDib out;
  RunFilter(out, src, Cmd(19013));
  EXPECT_TRUE(SamePixels(out, src));  // grays have no chromatic part
  // With two coloured pixels, one is the strongest and the other the weakest of the picture, so
  // both ends of the stretch are tested at once.
  ASSERT_EQ(src.Create(2, 1, 32), 1);
  src.Set32(0, 0, Bgra(0, 0, 255, 255));      // strongest chroma: stays
  src.Set32(1, 0, Bgra(128, 128, 255, 255));  // weakest: stretched to none
  RunFilter(out, src, Cmd(19013));
  EXPECT_EQ(out.Get32(0, 0), Bgra(0, 0, 255, 255));
  EXPECT_EQ(out.Get32(1, 0), Bgra(255, 255, 255, 255));
}

TEST(PixFilter, CylinderWarp) {
  CPixDib src, out;
  Uniform(src, 9, 4, Bgra(5, 6, 7, 255));
  RunFilter(out, src, Cmd(19028));
  EXPECT_TRUE(SamePixels(out, src));
  // Columns are drawn toward the edges: the middle keeps its column, the
  // first keeps the first.
  ASSERT_EQ(src.Create(9, 2, 32), 1);
  // Each column holds 20 times its number in blue, so an output byte divided by 20 tells which
  // source column was sampled.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) src.Set32(x, y, Bgra(uint8_t(20 * x), 0, 0, 255));
  RunFilter(out, src, Cmd(19028));
  EXPECT_EQ(out.Pixel(0, 0)[0], 0);
  // Column x of a picture W wide samples W * acos(1 - 2x / W) / pi. For x = 4 the argument is 1 -
  // 8 / 9 = 1 / 9, and 20 * 4.18 rounds to 84.
  EXPECT_EQ(out.Pixel(4, 0)[0], 84);  // source column 9 acos(1 / 9) / pi = 4.18
  EXPECT_EQ(out.Pixel(2, 0)[0], 56);  // 2.81: the sides are pulled toward the edge
  EXPECT_EQ(out.Pixel(8, 0)[0], 141);  // 7.05
  // A translucent neighbourhood weights the colours by alpha.
  ASSERT_EQ(src.Create(4, 2, 32), 1);
  src.Fill(Bgra(0, 0, 0, 0));
  // The transparent neighbours are black, so an unweighted average would darken the result to
  // about 67 instead of keeping 200.
  for (int y = 0; y < 2; ++y) src.Set32(2, y, Bgra(200, 200, 200, 255));
  RunFilter(out, src, Cmd(19028));
  // Column 1 samples 1.33: a third of the opaque pixel's alpha, all of its colour.
  EXPECT_EQ(out.Pixel(1, 0)[0], 200);
  // The sample lies a third of the way from column 1 to column 2, so alpha is 255 / 3 = 85.
  EXPECT_EQ(out.Pixel(1, 0)[3], 85);
  // Not accepted: one pixel wide.
  Uniform(src, 1, 3, Bgra(1, 2, 3, 4));
  RunFilter(out, src, Cmd(19028));
  EXPECT_TRUE(SamePixels(out, src));
}

TEST(PixFilter, UnknownCodesAndRefusedPicturesLeaveTheCopy) {
  CPixDib src;
  ASSERT_EQ(src.Create(6, 5, 32), 1);
  FillRandom(src, 9);
  for (int32_t code : {19050, 19042, 19044, 19064, 19999}) {
    CPixDib out;
    // Parameters are passed as well, to show that they have no effect on these codes.
    EXPECT_EQ(RunFilter(out, src, Cmd(code, 5, 5)), 1);
    EXPECT_TRUE(SamePixels(out, src)) << code;
  }
  // 8-bit pictures: gray refuses them, the flip takes them.
  CPixDib p8;
  ASSERT_EQ(p8.Create(4, 2, 8), 1);
  p8.Row(0)[0] = 1;
  p8.Row(1)[0] = 2;
  CPixDib out;
  RunFilter(out, p8, Cmd(19010));
  EXPECT_TRUE(SamePixels(out, p8));
  // The first call left a plain copy, and this one must swap the two rows, so the marks 1 and 2
  // change places.
  RunFilter(out, p8, Cmd(19008));
  EXPECT_EQ(out.Row(0)[0], 2);
  EXPECT_EQ(out.Row(1)[0], 1);
  // 24-bit pictures are filtered like 32-bit ones.
  CPixDib p24;
  Uniform(p24, 3, 3, 0x102030, 24);
  RunFilter(out, p24, Cmd(19001));
  // The value 0x102030 is stored with its low byte first, so byte 0 is blue 0x30 and byte 2 is red
  // 0x10.
  EXPECT_EQ(out.Pixel(1, 1)[0], 255 - 0x30);
  EXPECT_EQ(out.Pixel(1, 1)[2], 255 - 0x10);
}

std::vector<int32_t> gSeen;
// Installed as the progress callback; it keeps the percentages in the order of arrival, and gSeen
// has to be cleared before each run.
void Record(int32_t Code, int32_t Percent, int32_t Total) {
  EXPECT_EQ(Code, 9999);
  EXPECT_EQ(Total, 100);
  gSeen.push_back(Percent);
}

TEST(PixFilter, ProgressOncePerChangedPercentage) {
  CPixDib src, out;
  // With 250 rows several rows share a percentage, so a report for each row would exceed the 101
  // expected below.
  Uniform(src, 3, 250, Bgra(1, 2, 3, 4));
  SetPixProgress(Record);
  gSeen.clear();
  RunFilter(out, src, Cmd(19054));
  SetPixProgress(nullptr);
  ASSERT_EQ(gSeen.size(), 101u);  // 0 after preparing, then 1..100
  for (size_t i = 0; i < gSeen.size(); ++i) EXPECT_EQ(gSeen[i], int32_t(i));
  gSeen.clear();
  SetPixProgress(Record);
  Uniform(src, 3, 7, Bgra(1, 2, 3, 4));
  RunFilter(out, src, Cmd(19001));
  SetPixProgress(nullptr);
  // Seven rows move the percentage by about 14 at a time, which gives one report for 0 and one for
  // each row. Values in between are skipped, but 100 must still come last.
  EXPECT_EQ(gSeen.size(), 8u);
  EXPECT_EQ(gSeen.back(), 100);
}

}  // namespace
