/*
 * Renders short strings through RenderText and checks the pictures by size, alpha coverage and
 * pixel colour. A test takes a record from the Record helper, then changes a field or two between
 * renders, so that a difference between two pictures has a known cause. Further tests cover font
 * scaling, the alpha-weighted box blur, which is compared with a slow reference, and the choice of
 * acceptable picture files. Scratch files go to the test output folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "photosmith/PixArtText.h"
#include "photosmith/PixCanvas.h"
#include "tests/photosmith/PixTestUtil.h"

namespace {

// Cap counts WideChar units, not bytes, and must be at least 1, since Cap - 1 would wrap at 0.
// Clearing the whole field first leaves the copy zero-terminated, and longer text is cut: with Cap
// 64, a 70-unit name keeps its first 63 units.
void SetText(WideChar* Dst, size_t Cap, const WideString& S) {
  std::memset(Dst, 0, Cap * sizeof(WideChar));
  std::memcpy(Dst, S.data(), std::min(S.size(), Cap - 1) * sizeof(WideChar));
}

// Fields not set here start at zero, so there is no style, halo or shadow offset until a test asks
// for one. BrushType 99 draws plain text in FontClr with no shadow, which serves as the baseline.
TTextRecord Record(const WideString& Text, const WideString& Face = u"Tahoma", int32_t Size = 32) {
  TTextRecord r{};
  r.PixType = 3;
  SetText(r.TEXT, 512, Text);
  SetText(r.FontName, 64, Face);
  r.FontSize = Size;
  // Record colours keep red in the low byte, while Get32 returns blue there and alpha on top, so
  // this value reads back from an opaque pixel as 0xFFFF0000.
  r.FontClr = 0x000000FF;  // red
  r.BrushType = 99;
  r.LinClrNum = 2;
  return r;
}

// With Min at 1 this counts every pixel that is not fully transparent; with 255 it counts the
// opaque ones alone.
int CountAlpha(const CPixDib& P, int Min = 1) {
  int n = 0;
  for (int y = 0; y < P.Height(); ++y)
    for (int x = 0; x < P.Width(); ++x) n += int(P.Get32(x, y) >> 24) >= Min;
  return n;
}

TEST(ArtText, SizesAndItalic) {
  CPixDib up, it;
  TTextRecord r = Record(u"Fotarin 2026");
  ASSERT_EQ(RenderText(up, r), 1);
  r.FontStyle = PixFontItalic;
  ASSERT_EQ(RenderText(it, r), 1);
  ASSERT_FALSE(up.Empty());
  EXPECT_GT(up.Width(), 100);
  EXPECT_GE(up.Height(), 32);
  EXPECT_LT(up.Height(), 60);
  EXPECT_EQ(it.Height(), up.Height() + 4);
  // Two lines are taller than one and no wider than the longer line.
  CPixDib two;
  ASSERT_EQ(RenderText(two, Record(u"Fotarin 2026\r\nab")), 1);
  EXPECT_GT(two.Height(), up.Height() * 3 / 2);
  EXPECT_EQ(two.Width(), up.Width());
  SaveScreenshot(it, "arttext_italic");
}

TEST(ArtText, UnknownFamilyGivesNoPicture) {
  CPixDib p;
  // The target starts with a picture in it, so the Empty check below proves that RenderText
  // discards old content. An unknown family still counts as success.
  ASSERT_EQ(p.Create(3, 3, 32), 1);
  EXPECT_EQ(RenderText(p, Record(u"abc", u"No Such Family 77")), 1);
  EXPECT_TRUE(p.Empty());
  EXPECT_FALSE(PixFamilyInstalled("No Such Family 77"));
  EXPECT_TRUE(PixFamilyInstalled("DejaVu Sans"));
  // The installed families, for the font list: sorted, no repeats, with the
  // faces the seals and the interface need.
  std::vector<UTF8String> all = PixInstalledFamilies();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // Equal entries are neighbours only in a sorted list, so this check and the binary searches
  // below depend on the order tested just above.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (const char* f : {"DejaVu Sans", "Noto Serif CJK SC", "WenQuanYi Micro Hei"})
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), UTF8String(f))) << f;
}

TEST(ArtText, SolidWithShadow) {
  TTextRecord r = Record(u"HALO", u"Tahoma", 40);
  r.BrushType = 0;
  // The shadow offsets are still zero, so the shadow sits exactly beneath the letters. Any strong
  // blue in an opaque pixel would mean that it shows through.
  r.SdwClr = 0x00FF0000;  // blue
  CPixDib same;
  ASSERT_EQ(RenderText(same, r), 1);
  int opaque = 0;
  for (int y = 0; y < same.Height(); ++y)
    for (int x = 0; x < same.Width(); ++x) {
      uint32_t v = same.Get32(x, y);
      if (v >> 24 != 255) continue;
      ++opaque;
      // The shadow lies under the text; only anti-aliased edges mix a little.
      EXPECT_GE(int(v >> 16 & 255), 240) << x << "," << y;
      EXPECT_LE(int(v & 255), 16) << x << "," << y;
    }
  // Without a minimum count the loop above would also pass on a picture with no opaque pixels.
  EXPECT_GT(opaque, 100);
  // Compared with the text drawn without a shadow: the same footprint and
  // the same solid interior; only the anti-aliased rims grow denser.
  r.BrushType = 99;
  CPixDib plain;
  ASSERT_EQ(RenderText(plain, r), 1);
  ASSERT_EQ(plain.Width(), same.Width());
  ASSERT_EQ(plain.Height(), same.Height());
  int covered = 0, interior = 0;
  for (int y = 0; y < same.Height(); ++y)
    for (int x = 0; x < same.Width(); ++x) {
      uint32_t a = same.Get32(x, y), b = plain.Get32(x, y);
      EXPECT_EQ((a >> 24) == 0, (b >> 24) == 0) << x << "," << y;
      covered += (b >> 24) != 0;
      if (b >> 24 == 255) {
        ++interior;
        EXPECT_EQ(a, b) << x << "," << y;
      }
    }
  // This keeps the exact comparison meaningful: with 900 covered pixels, more than 300 must have
  // been solid and therefore compared.
  EXPECT_GT(interior, covered / 3);
  r.BrushType = 0;
  // Moving the shadow by 3 pixels on both axes uncovers part of it, so pure opaque blue must now
  // appear.
  r.SdwOffsetX = 3;
  r.SdwOffsetY = 3;
  CPixDib shifted;
  ASSERT_EQ(RenderText(shifted, r), 1);
  int blue = 0;
  for (int y = 0; y < shifted.Height(); ++y)
    for (int x = 0; x < shifted.Width(); ++x) blue += shifted.Get32(x, y) == Bgra(255, 0, 0, 255);
  EXPECT_GT(blue, 20);
  SaveScreenshot(shifted, "arttext_shadow");
}

TEST(ArtText, OtherBrushTypesAndTheHalo) {
  TTextRecord r = Record(u"Halo", u"Tahoma", 36);
  // Type 5 leaves the letters out but keeps the picture at the text's size, so the halo added
  // below can be examined alone.
  r.BrushType = 5;
  CPixDib none;
  ASSERT_EQ(RenderText(none, r), 1);
  ASSERT_FALSE(none.Empty());
  EXPECT_EQ(CountAlpha(none), 0);  // transparent at the text's size
  r.HalValue = 3;
  r.HalClr = 0x0000FFFF;  // yellow
  CPixDib halo;
  ASSERT_EQ(RenderText(halo, r), 1);
  EXPECT_EQ(halo.Width(), none.Width());
  EXPECT_GT(CountAlpha(halo), 100);
  // The halo is soft: some partly transparent pixels, coloured by HalClr.
  EXPECT_GT(CountAlpha(halo, 1) - CountAlpha(halo, 255), 20);
  for (int y = 0; y < halo.Height(); ++y)
    for (int x = 0; x < halo.Width(); ++x) {
      uint32_t v = halo.Get32(x, y);
      if (v >> 24 >= 64) {
        EXPECT_EQ(v & 0xFFFFFF, 0xFFFF00u) << x << "," << y;
      }
    }
  r.BrushType = 99;
  CPixDib both;
  ASSERT_EQ(RenderText(both, r), 1);
  SaveScreenshot(both, "arttext_halo");
  // A texture that is missing or of another type: only the halo remains.
  r.BrushType = 1;
  SetText(r.TexturePix, 260, u"/no/such/texture.png");
  CPixDib tex;
  ASSERT_EQ(RenderText(tex, r), 1);
  // Equality with the halo-only picture shows that a texture which cannot be loaded drops the
  // letters and leaves the halo as it was.
  EXPECT_TRUE(SamePixels(tex, halo));
}

TEST(ArtText, TextureBrush) {
  // A texture of red and green halves.
  CPixDib t;
  ASSERT_EQ(t.Create(8, 8, 32), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) t.Set32(x, y, x < 4 ? Bgra(0, 0, 255, 255) : Bgra(0, 255, 0, 255));
  // The record carries a path and not a picture, so the texture has to be on disk before
  // rendering.
  std::string bmp = TestOutputDir() + "/texture.bmp";
  ASSERT_EQ(t.SaveBmp(Utf8ToWide(bmp)), 1);
  TTextRecord r = Record(u"MMMM", u"Tahoma", 40);
  r.BrushType = 1;
  SetText(r.TexturePix, 260, Utf8ToWide(bmp));
  CPixDib p;
  ASSERT_EQ(RenderText(p, r), 1);
  int red = 0, green = 0, other = 0;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      uint32_t v = p.Get32(x, y);
      if (v >> 24 != 255) continue;
      if (v == Bgra(0, 0, 255, 255)) {
        ++red;
      } else if (v == Bgra(0, 255, 0, 255)) {
        ++green;
      } else {
        ++other;
      }
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(green, 50);
  // Opaque pixels that are neither pure red nor pure green are tolerated as long as they stay in
  // the minority: with 300 red and 200 green there may be at most 499.
  EXPECT_LT(other, red + green);
  SaveScreenshot(p, "arttext_texture");
  SetText(r.TexturePix, 260, Utf8ToWide(TestOutputDir() + "/texture.webp"));
  CPixDib q;
  ASSERT_EQ(RenderText(q, r), 1);
  // No halo is set here, so without a usable texture nothing is drawn at all.
  EXPECT_EQ(CountAlpha(q), 0);
}

TEST(ArtText, GradientBlend) {
  TTextRecord r = Record(u"WWWWWW", u"Tahoma", 48);
  r.BrushType = 2;
  r.LinBeginClr = 0x000000FF;
  r.LinEndClr = 0x00FF0000;
  r.LinMidClr = 0x0000FF00;
  r.LinAngle = 0;
  CPixDib a, b, c;
  ASSERT_EQ(RenderText(a, r), 1);
  // LinClrNum is still 2 from Record, so changing the middle colour alone must not alter a single
  // pixel.
  r.LinMidClr = 0x00FFFFFF;
  ASSERT_EQ(RenderText(b, r), 1);
  EXPECT_TRUE(SamePixels(a, b));  // two colours: the middle one is ignored
  r.LinClrNum = 3;
  ASSERT_EQ(RenderText(c, r), 1);
  EXPECT_FALSE(SamePixels(a, c));
  SaveScreenshot(a, "arttext_gradient2");
  SaveScreenshot(c, "arttext_gradient3");
  // At 0 degrees the left edge is the first colour: mostly red on the left.
  int x0 = 0;
  // The lambda is true for a column without an opaque pixel, so x0 stops at the first column that
  // has one. Reaching the full width means there was none, and the assertion below then prevents a
  // read past the picture.
  while (x0 < a.Width() && [&] {
    for (int y = 0; y < a.Height(); ++y)
      if (a.Get32(x0, y) >> 24 == 255) return false;
    return true;
  }())
    ++x0;
  ASSERT_LT(x0, a.Width());
  for (int y = 0; y < a.Height(); ++y) {
    uint32_t v = a.Get32(x0, y);
    if (v >> 24 == 255) {
      EXPECT_GT(int(v >> 16 & 255), int(v & 255));
    }
  }
}

TEST(ArtText, ChineseInTheSongFace) {
  CPixDib p;
  ASSERT_EQ(RenderText(p, Record(u"图片工厂", u"宋体", 40)), 1);
  ASSERT_FALSE(p.Empty());
  // Four square characters at size 40 come to about 160, so 150 leaves a little slack.
  EXPECT_GE(p.Width(), 150);  // four full-width characters
  EXPECT_GT(CountAlpha(p, 255), 100);
  SaveScreenshot(p, "arttext_song");
}

TEST(ArtText, ScaleFontFollowsTheHeight) {
  TTextRecord r = Record(u"x");
  r.FontSize = 24;
  r.HalValue = 3;
  // The old width and height come first, then the new ones. The factor is 80 / 40 = 2, which takes
  // the font from 24 to 48 and the halo from 3 to 6.
  ScaleTextFont(r, 100, 40, 200, 80);
  EXPECT_EQ(r.FontSize, 48);
  EXPECT_EQ(r.HalValue, 6);
  ScaleTextFont(r, 200, 80, 200, 80);
  EXPECT_EQ(r.FontSize, 48);
  r.HalValue = 0;
  ScaleTextFont(r, 200, 80, 100, 40);
  EXPECT_EQ(r.FontSize, 24);
  EXPECT_EQ(r.HalValue, 0);
}

// The box filter by its definition, window by window.
void NaiveBox(const CPixDib& In, CPixDib& Out, int N) {
  // The margins make a window of N around each pixel: N = 3 adds 1 before and 1 after, N = 4 adds
  // 2 before and 1 after. The window that starts at (x, y) in the grown copy therefore belongs to
  // pixel (x, y) of In. The margin has alpha 0, so it adds nothing to the sums.
  auto g = In.ExpandWhite(N / 2, N / 2, N % 2 ? N / 2 : N / 2 - 1, N % 2 ? N / 2 : N / 2 - 1);
  Out.Assign(In);
  for (int y = 0; y < In.Height(); ++y)
    for (int x = 0; x < In.Width(); ++x) {
      int64_t a = 0, s[3] = {0, 0, 0};
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          const uint8_t* p = g->Pixel(x + i, y + j);
          a += p[3];
          for (int c = 0; c < 3; ++c) s[c] += int64_t(p[3]) * p[c];
        }
      uint8_t* o = Out.Pixel(x, y);
      // Dividing by the alpha total keeps transparent pixels from tinting the colour; a window
      // without any alpha gets colour 0 instead of a division by zero.
      for (int c = 0; c < 3; ++c) o[c] = a ? uint8_t(s[c] / a) : 0;
      // The divisor stays N * N at the borders too, so the transparent margin makes the edges
      // fade.
      o[3] = uint8_t(a / (N * N));
    }
}

TEST(ArtText, BoxFilterMatchesItsDefinition) {
  for (int n : {2, 3, 4, 7}) {
    CPixDib p, ref;
    ASSERT_EQ(p.Create(13, 9, 32), 1);
    FillRandom(p, uint32_t(n));
    NaiveBox(p, ref, n);
    PixBoxBlurAlpha(p, n);
    EXPECT_TRUE(SamePixels(p, ref)) << n;
  }
  // One opaque pixel spreads over the 4 by 4 window and keeps its colour.
  CPixDib one;
  ASSERT_EQ(one.Create(8, 8, 32), 1);
  one.Fill(0x00FFFFFF);
  one.Set32(4, 4, Bgra(10, 20, 30, 255));
  PixBoxBlurAlpha(one, 4);
  // The alpha is 255 / 16 = 15 after truncation, while the colour stays exact because the white
  // background has no weight.
  EXPECT_EQ(one.Get32(4, 4), Bgra(10, 20, 30, 15));
  // Pixel x sums columns x - 2 .. x + 1: the spot covers 3..6.
  EXPECT_EQ(one.Get32(3, 3), Bgra(10, 20, 30, 15));
  EXPECT_EQ(one.Get32(6, 6), Bgra(10, 20, 30, 15));
  // No window here reaches the spot, so even the white of the transparent background is cleared to
  // 0.
  EXPECT_EQ(one.Get32(2, 2), 0u);
  EXPECT_EQ(one.Get32(7, 7), 0u);
}

TEST(ArtText, AcceptedPictureExtensions) {
  std::string dir = TestOutputDir();
  // The files stay empty, so acceptance cannot depend on their contents.
  for (const char* name : {"acc.PNG", "acc.jfif", "acc.webp", "acc"}) {
    std::string p = dir + "/" + name;
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_TRUE(IsAcceptedPictureFile(Utf8ToWide(dir + "/acc.PNG")));
  EXPECT_TRUE(IsAcceptedPictureFile(Utf8ToWide(dir + "/acc.jfif")));
  EXPECT_FALSE(IsAcceptedPictureFile(Utf8ToWide(dir + "/acc.webp")));
  EXPECT_FALSE(IsAcceptedPictureFile(Utf8ToWide(dir + "/acc")));
  EXPECT_FALSE(IsAcceptedPictureFile(Utf8ToWide(dir + "/missing.png")));
  // A folder with a picture extension must be refused, so the name alone is not enough.
  std::string folder = dir + "/folder.png";
  ::mkdir(folder.c_str(), 0755);
  EXPECT_FALSE(IsAcceptedPictureFile(Utf8ToWide(folder)));
}

}  // namespace
