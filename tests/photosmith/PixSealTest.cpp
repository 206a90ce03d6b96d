#include <gtest/gtest.h>

#include <cstring>

#include "photosmith/PixCanvas.h"
#include "photosmith/PixSeal.h"
#include "tests/photosmith/PixTestUtil.h"

namespace {

template <size_t N>
void SetText(WideChar (&Dst)[N], const WideString& S) {
  std::memset(Dst, 0, sizeof Dst);
  std::memcpy(Dst, S.data(), std::min(S.size(), N - 1) * sizeof(WideChar));
}

// Opaque-ish pixels whose colour is near C (0x00BBGGRR).
int CountColour(const CPixDib& P, uint32_t Colorref, int X0 = 0, int Y0 = 0, int X1 = -1, int Y1 = -1) {
  uint32_t argb = ColorrefToArgb(Colorref);
  if (X1 < 0) X1 = P.Width();
  if (Y1 < 0) Y1 = P.Height();
  int n = 0;
  for (int y = Y0; y < Y1; ++y)
    for (int x = X0; x < X1; ++x) {
      uint32_t v = P.Get32(x, y);
      if (v >> 24 < 200) continue;
      bool near = true;
      for (int s = 0; s < 24; s += 8) near = near && std::abs(int(v >> s & 255) - int(argb >> s & 255)) <= 40;
      n += near;
    }
  return n;
}

TEST(Seal, RoundSealIsAlways158) {
  for (const WideString& text : {WideString(), WideString(u"印"), WideString(u"图片工厂专用章"),
                                 WideString(u"一二三四五六七八九十一二三四五六七八九十")}) {
    TRoundSealRecord r{};
    r.PixType = 4;
    SetText(r.Text, text);
    SetText(r.SubText, u"专用");
    r.TextClr = 0x000000FF;
    r.SubTextClr = 0x000000FF;
    r.StarClr = 0x00FF0000;
    r.FrameClr = 0x000000FF;
    CPixDib p;
    ASSERT_EQ(RenderRoundSeal(p, r), 1);
    EXPECT_EQ(p.Width(), 158);
    EXPECT_EQ(p.Height(), 158);
    // The star's middle is solid (winding fill), the frame crosses the top.
    EXPECT_EQ(p.Get32(79, 79), ColorrefToArgb(r.StarClr));
    EXPECT_GT(CountColour(p, r.FrameClr, 70, 2, 90, 7), 10);
    if (text.size() == 7) SaveScreenshot(p, "seal_round");
  }
  EXPECT_EQ(RoundSealStep(5), 50);
  EXPECT_EQ(RoundSealStep(3), 83);
  EXPECT_EQ(RoundSealStep(0), 250);
}

TEST(Seal, RoundSealRimAndSubText) {
  TRoundSealRecord r{};
  SetText(r.Text, u"图片工厂");
  SetText(r.SubText, u"专用");
  r.TextClr = 0x0000FF00;     // green rim text
  r.SubTextClr = 0x00FF0000;  // blue sub-text
  r.StarClr = 0x000000FF;
  r.FrameClr = 0x000000FF;
  CPixDib p;
  ASSERT_EQ(RenderRoundSeal(p, r), 1);
  // The rim starts at 235 degrees, lower left of the centre, and runs clockwise
  // over the top: the upper half holds rim text, the bottom middle none.
  EXPECT_GT(CountColour(p, r.TextClr, 0, 0, 158, 79), 100);
  EXPECT_EQ(CountColour(p, r.TextClr, 60, 130, 100, 158), 0);
  // The sub-text sits below the star, about 120 pixels from the top.
  EXPECT_GT(CountColour(p, r.SubTextClr, 40, 110, 118, 150), 30);
  EXPECT_EQ(CountColour(p, r.SubTextClr, 0, 0, 158, 100), 0);
}

TEST(Seal, RectangularSeal) {
  TRectSealRecord r{};
  SetText(r.Text, u"张三之印");
  r.TextClr = 0x000000FF;
  r.FrameClr = 0x00FF0000;
  CPixDib plain, round;
  ASSERT_EQ(RenderRectSeal(plain, r), 1);
  r.IsRound = 1;
  ASSERT_EQ(RenderRectSeal(round, r), 1);
  CPixFont font(kSealFace, 30, 0);
  ASSERT_TRUE(font.Valid());
  double w, h;
  PixMeasureText(font, u"张三之印", w, h);
  EXPECT_EQ(plain.Width(), int(w) + 10);
  EXPECT_EQ(plain.Height(), int(h) + 10);
  EXPECT_EQ(round.Width(), plain.Width());
  // Top side of the frame at y = 4 + 3; the plain corner is square, the
  // rounded one is cut.
  EXPECT_GT(CountColour(plain, r.FrameClr, 10, 6, plain.Width() - 10, 9), 20);
  EXPECT_GT(CountColour(plain, r.FrameClr, 1, 6, 4, 9), 0);
  EXPECT_EQ(CountColour(round, r.FrameClr, 1, 6, 4, 9), 0);
  EXPECT_GT(CountColour(plain, r.TextClr), 100);
  SaveScreenshot(plain, "seal_rect");
  SaveScreenshot(round, "seal_rect_round");
  // Transparent gray where nothing is drawn.
  EXPECT_EQ(plain.Get32(0, 0), 0x00C8C8C8u);
  // An empty text still has its frame.
  SetText(r.Text, u"");
  CPixDib empty;
  ASSERT_EQ(RenderRectSeal(empty, r), 1);
  EXPECT_EQ(empty.Width(), 10);
}

TEST(Seal, EmailStamp) {
  CPixDib stamp;
  ASSERT_EQ(stamp.Create(20, 24, 32), 1);
  stamp.Fill(Bgra(0, 200, 0, 255));
  std::string path = TestOutputDir() + "/stamp.bmp";
  ASSERT_EQ(stamp.SaveBmp(Utf8ToWide(path)), 1);
  TEmailStampRecord r{};
  r.PixType = 5;
  SetText(r.Pix, Utf8ToWide(path));
  SetText(r.Name, u"小明");
  SetText(r.FontName, u"Tahoma");
  r.NameClr = 0x00000000;
  r.FrameClr = 0x00FF0000;
  CPixDib framed, bare, alone;
  r.IsAddFrame = 1;
  ASSERT_EQ(RenderStamp(framed, r), 1);
  r.IsAddFrame = 0;
  ASSERT_EQ(RenderStamp(bare, r), 1);
  EXPECT_EQ(framed.Width(), bare.Width());
  EXPECT_EQ(framed.Height(), bare.Height());
  EXPECT_GT(CountColour(framed, r.FrameClr, 0, 0, 3, framed.Height()), 5);
  EXPECT_EQ(CountColour(bare, r.FrameClr), 0);
  EXPECT_GT(CountColour(bare, 0x0000C800), 300);  // the stamp picture, at its own size
  SaveScreenshot(framed, "stamp_framed");
  // A missing stamp picture: the text alone, 20 pixels narrower.
  SetText(r.Pix, u"/no/such/stamp.png");
  ASSERT_EQ(RenderStamp(alone, r), 1);
  EXPECT_EQ(alone.Width(), bare.Width() - 20);
  EXPECT_EQ(CountColour(alone, 0x0000C800), 0);
}

}  // namespace

// fontconfig keeps its configuration and font caches for the life of the
// process (pango holds them); they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
