// The progress bar drawing of the skinned bars and the list's progress
// column: the plain bar, the one from two skin states, the percentage, and
// ranges and positions a caller may pass by mistake.
#include "FTControl/ZNCommon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/StrUtils.h"
#include "tests/FTControl/TestBmp.h"

namespace fs = std::filesystem;

namespace {

constexpr TColor Back = 0x00808080;  // what the bar draws over

// A 24-bit canvas of W x H filled with Back.
struct TSheet {
  TBitmap B;
  TSheet(int W, int H) : B(W, H) {
    B.SetPixelFormat(pf24bit);
    B.Canvas()->Brush()->SetColor(Back);
    B.Canvas()->FillRect(Rect(0, 0, W, H));
  }
  // Read from the pixels: a clip on the canvas must not hide them.
  TColor At(int X, int Y) {
    GdiFlush();
    const auto* p = static_cast<const uint8_t*>(B.ScanLine(Y)) + X * 3;
    return static_cast<TColor>(RGB(p[2], p[1], p[0]));
  }
  TCanvas* C() { return B.Canvas(); }
};

TEST(ProgressText, RoundsToTheNearestAndKeepsTheRealShare) {
  struct {
    int Pos, Min, Max;
    const char16_t* Want;
  } rows[] = {
      {1, 0, 3, u"33%"},   {2, 0, 3, u"67%"},    {0, 0, 100, u"0%"},     {100, 0, 100, u"100%"},
      {15, 10, 20, u"50%"}, {150, 0, 100, u"150%"}, {-10, 0, 100, u"-10%"},  // outside the range: its own share
      {5, 5, 5, u"0%"},    {5, 10, 0, u"0%"},     // no range at all
      {0, -2147483647 - 1, 2147483647, u"50%"},   // the widest range does not overflow
  };
  for (auto& r : rows)
    EXPECT_EQ(ProgressPercentText(r.Pos, r.Min, r.Max), WideString(r.Want)) << r.Pos << " " << r.Min << ".." << r.Max;
}

TEST(ProgressPlain, FillEndsAtTheShareAndStaysInTheBar) {
  // 102 wide: the inside is 100 pixels, one per percent.
  struct {
    int Pos, Min, Max;
    int FilledRight;  // first x that is white (1 + filled width)
  } rows[] = {
      {0, 0, 100, 1},   {50, 0, 100, 51},  {100, 0, 100, 101}, {1, 0, 3, 34},
      {-20, 0, 100, 1}, {150, 0, 100, 101},  // clipped for drawing
      {7, 7, 7, 1},     {9, 10, 3, 1},       // no range: empty
  };
  for (auto& r : rows) {
    TSheet s(110, 14);
    DrawProgressBar(s.C(), Rect(0, 0, 102, 12), nullptr, nullptr, r.Pos, r.Min, r.Max, false);
    SCOPED_TRACE(std::to_string(r.Pos) + " in " + std::to_string(r.Min) + ".." + std::to_string(r.Max));
    EXPECT_EQ(s.At(0, 6), static_cast<TColor>(ColorToRGB(clWindowFrame))) << "the frame";
    EXPECT_EQ(s.At(101, 6), static_cast<TColor>(ColorToRGB(clWindowFrame)));
    if (r.FilledRight > 1) {
      EXPECT_EQ(s.At(r.FilledRight - 1, 6), clBlue);
    }
    if (r.FilledRight < 101) {
      EXPECT_EQ(s.At(r.FilledRight, 6), clWhite);
    }
    EXPECT_EQ(s.At(102, 6), Back) << "nothing right of the bar";
    EXPECT_EQ(s.At(50, 12), Back) << "nothing under it";
  }
}

TEST(ProgressPlain, TextChangesColourWhereTheFillEnds) {
  // At Min the text is black on white; at Max white on blue.
  for (int pos : {0, 100}) {
    TSheet s(104, 24);
    s.C()->Font()->SetName(u"DejaVu Sans");
    s.C()->Font()->SetHeight(-16);
    DrawProgressBar(s.C(), Rect(0, 0, 104, 24), nullptr, nullptr, pos, 0, 100, true);
    // Anti-aliased: count pixels near the text colour (red channel high on
    // blue, everything low on white).
    int text = 0;
    for (int y = 1; y < 23; ++y)
      for (int x = 1; x < 103; ++x) {
        const COLORREF c = static_cast<COLORREF>(s.At(x, y));
        if (pos ? GetRValue(c) > 192 : GetRValue(c) + GetGValue(c) + GetBValue(c) < 192) ++text;
      }
    EXPECT_GT(text, 15) << pos;
  }
}

class ProgressSkin : public ::testing::Test {
protected:
  void SetUp() override {
    SetSkinPixelsPerInch(96);
    // One folder per test: ctest runs the tests of this fixture at once.
    Dir = fs::path(FOT_TEST_OUTPUT) / "progress-fixture" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(Dir);
    // Track green, fill red; 10 x 10 each.
    WriteBmp(Dir / "bar.bmp", 20, 10, [](int x, int) { return x < 10 ? RGB(0, 255, 0) : RGB(255, 0, 0); });
    std::ofstream(Dir / "Bars.xml")
        << "<Skin><Item name='Bars'><graphic name='bar.bmp'/><Part id='0'>"
           "<State Left='0' Top='0' Width='10' Height='10'><Spaces Left='2' Top='0' Right='0' Bottom='0'/></State>"
           "<State Left='10' Top='0' Width='10' Height='10'><Spaces Left='0' Top='0' Right='3' Bottom='0'/></State>"
           "</Part><Part id='1'><State Left='0' Top='0' Width='10' Height='10'/></Part></Item></Skin>";
    Engine.SetSkinPath(Utf8ToWide(Dir.string()));
    ASSERT_TRUE(Engine.LoadSkinFile(u"Bars"));
    Part = Engine.GetPart(u"Bars", 0);
    ASSERT_NE(Part, nullptr);
  }
  fs::path Dir;
  TZNSkinEngine Engine;
  TSkinItemPart* Part = nullptr;
};

TEST_F(ProgressSkin, FillLeftOfTheShareTrackRightOfIt) {
  // 100 wide: f = round(p (100 - 2 - 3) / r) + 2, halves to even.
  struct {
    int Pos, Max;
    int F;
  } rows[] = {{0, 100, 2}, {100, 100, 97}, {50, 100, 50}, {1, 2, 50}, {3, 2, 97}, {-1, 2, 2}, {4, 4, 97}};
  for (auto& r : rows) {
    TSheet s(110, 10);
    DrawSkinProgress(s.C(), Rect(0, 0, 100, 10), Part, r.Pos, 0, r.Max, false);
    SCOPED_TRACE(std::to_string(r.Pos) + "/" + std::to_string(r.Max));
    EXPECT_EQ(s.At(r.F - 1, 5), clRed);
    EXPECT_EQ(s.At(r.F, 5), clLime);
    EXPECT_EQ(s.At(99, 5), clLime);
    EXPECT_EQ(s.At(100, 5), Back);
  }
}

TEST_F(ProgressSkin, NarrowerThanAStateDrawsNothing) {
  TSheet s(20, 10);
  DrawSkinProgress(s.C(), Rect(0, 0, 9, 10), Part, 5, 0, 10, true);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(s.At(x, 5), Back) << x;
  // Exactly as wide as the states draws.
  DrawSkinProgress(s.C(), Rect(0, 0, 10, 10), Part, 10, 0, 10, false);
  EXPECT_EQ(s.At(5, 5), clRed);
}

TEST_F(ProgressSkin, MissingStateGivesThePlainBarAndTheClipIsKept) {
  // Part 1 has one state: the plain bar.
  TSheet s(110, 12);
  DrawSkinProgress(s.C(), Rect(0, 0, 102, 12), Engine.GetPart(u"Bars", 1), 100, 0, 100, false);
  EXPECT_EQ(s.At(50, 6), clBlue);
  DrawSkinProgress(s.C(), Rect(0, 0, 102, 12), nullptr, 0, 0, 100, false);
  EXPECT_EQ(s.At(50, 6), clWhite);

  // A caller's clip (a cell, a graphic control) limits the bar and is still
  // in force afterwards.
  TSheet c(110, 10);
  HDC dc = c.C()->Handle();
  IntersectClipRect(dc, 0, 0, 60, 10);
  DrawSkinProgress(c.C(), Rect(0, 0, 100, 10), Part, 100, 0, 100, false);
  EXPECT_EQ(c.At(59, 5), clRed);
  EXPECT_EQ(c.At(60, 5), Back);
  c.C()->Brush()->SetStyle(bsSolid);
  c.C()->Brush()->SetColor(clBlue);
  c.C()->FillRect(Rect(0, 0, 110, 10));
  EXPECT_EQ(c.At(59, 5), clBlue);
  EXPECT_EQ(c.At(80, 5), Back) << "the caller's clip survived the drawing";
}

}  // namespace
