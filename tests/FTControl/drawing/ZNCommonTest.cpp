/*
 * Checks the drawing and utility helpers by calling them with small inputs and comparing numbers,
 * pixels or strings. The picture tests draw into bitmaps in memory and read the result back;
 * several nine-grid tests share a source of three colour columns and a function that turns a pixel
 * row into letters, so a whole row is compared as one string. Others work with windows, a keyboard
 * hook and system settings on the headless driver. The face test replaces the process-wide system
 * version and puts it back at its end, and the task-key test depends on the order in which its
 * hooks go in.
 */
#include "FTControl/ZNCommon.h"

#include <gtest/gtest.h>

#include "platform/vcl/Themes.h"
#include "platform/win/drivers/headless/Headless.h"

namespace {

// Without stretch a picture that fits keeps its size and is centred: for 40 x 20 the left is (100
// - 40) / 2 = 30 and the top (100 - 20) / 2 = 40. Proportional scales a larger one down: 400 x 100
// becomes 100 x 25 at top 37, as (100 - 25) / 2 is cut. A size of 0 x 0 gives the whole rectangle.
TEST(Layout, ImageRect) {
  struct TCase {
    int W, H;
    bool Stretch, Proportional;
    TRect Expect;
  };
  const TRect B = Rect(0, 0, 100, 100);
  for (TCase C : {TCase{40, 20, false, true, Rect(30, 40, 70, 60)},    // smaller: own size, centred
                  TCase{400, 100, true, true, Rect(0, 37, 100, 62)},   // 100 x 25
                  TCase{400, 100, true, false, Rect(0, 0, 100, 100)},  // stretch alone fills
                  TCase{0, 0, true, true, Rect(0, 0, 100, 100)},
                  TCase{200, 300, false, false, Rect(-50, -100, 150, 200)},  // larger sticks out evenly
                  TCase{100, 400, false, true, Rect(37, 0, 62, 100)}})
    EXPECT_EQ(CalcImageRect(B, C.W, C.H, C.Stretch, C.Proportional), C.Expect) << C.W << "x" << C.H;
}

TEST(Layout, GlyphAndCaption) {
  // 100 x 40 button, glyph 16 x 16, caption 30 x 12, margin 4, spacing 2.
  struct TCase {
    TZNButtonLayout L;
    TAlignment A;
    TVerticalAlignment V;
    // An offset added to all four results. In the second case glyph, gap and caption take 16 + 2 +
    // 30 = 48, so the glyph would start at (100 - 48) / 2 = 26 and lands at 27.
    int O;
    TGlyphTextPlaces P;
  };
  // In the first case the glyph starts at the margin, 4, and its top is (40 - 16) / 2 = 12; the
  // caption follows at 4 + 16 + 2 = 22 with top (40 - 12) / 2 = 14. From the right, the third has
  // 100 - 4 - 16 = 80 for the glyph and 80 - 2 - 30 = 48 for the caption.
  for (TCase C : {TCase{blGlyphLeft, taLeftJustify, taVerticalCenter, 0, {4, 12, 22, 14}},
                  TCase{blGlyphLeft, taCenter, taAlignTop, 1, {27, 5, 45, 5}},
                  TCase{blGlyphRight, taRightJustify, taAlignBottom, 0, {80, 20, 48, 24}},
                  TCase{blGlyphTop, taCenter, taVerticalCenter, 0, {42, 5, 35, 23}},
                  TCase{blGlyphBottom, taLeftJustify, taAlignBottom, 0, {4, 20, 4, 6}}}) {
    TGlyphTextPlaces P = CalcGlyphTextLayout(C.L, C.A, C.V, 100, 40, 16, 16, 30, 12, C.O, 4, 2);
    EXPECT_EQ(P.GlyphLeft, C.P.GlyphLeft) << C.L << C.A << C.V;
    EXPECT_EQ(P.GlyphTop, C.P.GlyphTop) << C.L << C.A << C.V;
    EXPECT_EQ(P.TextLeft, C.P.TextLeft) << C.L << C.A << C.V;
    EXPECT_EQ(P.TextTop, C.P.TextTop) << C.L << C.A << C.V;
  }
}

TEST(Layout, SpeedButtonCentresWithAutoMargin) {
  TBitmap Strip(64, 16);  // four glyphs of 16 x 16
  TBitmap Canvas(10, 10);
  TRect Text;
  TPoint Glyph;
  // A margin of -1 asks for centring. The strip's 64 pixels hold four glyphs, so one is 16 wide;
  // the offset of 1, 1 is added after centring.
  CalcSpeedButtonLayout(Canvas.Canvas(), Rect(0, 0, 40, 30), Point(1, 1), blGlyphLeft, 4, -1, &Strip, 4, u"",
                        Text, Glyph);
  // No caption: no spacing, the glyph centred: margin (40 - 16 + 1) div 2.
  EXPECT_EQ(Glyph, Point(12 + 1, 7 + 1));
  EXPECT_EQ(Text.Width(), 0);
}

// A 60 x 20 source: red, green and blue columns of 20.
struct TSkinFixture {
  TBitmap Src{60, 20};
  TSkinFixture() {
    Src.SetPixelFormat(pf32bit);
    TCanvas* C = Src.Canvas();
    C->Brush()->SetColor(clRed);
    C->FillRect(Rect(0, 0, 20, 20));
    C->Brush()->SetColor(clLime);
    C->FillRect(Rect(20, 0, 40, 20));
    C->Brush()->SetColor(clBlue);
    C->FillRect(Rect(40, 0, 60, 20));
  }
};

// Any other colour becomes '?', so a blended pixel shows in the comparison. '.' is the white that
// tests fill the destination with beforehand.
std::string Row(TBitmap& B, int Y) {
  std::string S;
  for (int X = 0; X < B.Width(); ++X) {
    TColor C = B.Canvas()->Pixels(X, Y);
    S += C == clRed ? 'r' : C == clLime ? 'g' : C == clBlue ? 'b' : C == clWhite ? '.' : '?';
  }
  return S;
}

// The margins want 20 + 20 = 40 pixels but there are 30. Both shrink to 15 and the green middle
// gets no room.
TEST(NineGrid, NarrowDestinationShrinksTheMargins) {
  TSkinFixture F;
  TBitmap Dst(30, 4);
  Dst.SetPixelFormat(pf32bit);
  TSkinMargins M;
  M.Left = M.Right = 20;
  ASSERT_TRUE(SkinStretchBlt(Dst.Canvas()->Handle(), RECT{0, 0, 30, 4}, F.Src.Canvas()->Handle(),
                             RECT{0, 0, 60, 20}, M, M, 0, 0, 0, nullptr));
  EXPECT_EQ(Row(Dst, 2), std::string(15, 'r') + std::string(15, 'b'));
}

TEST(NineGrid, PiecesAndClip) {
  TSkinFixture F;
  TSkinMargins M;
  M.Left = M.Right = 20;
  struct TCase {
    // 0 draws the whole picture, 3 and 5 only the left and right column at their own width,
    // leaving the rest untouched. With 2 and 4 the middle piece is stretched over the whole
    // destination, margins included.
    uint8_t Piece;
    const char* Expect;
  };
  // 80 wide: 20 left, 40 middle, 20 right.
  for (TCase C : {TCase{0, "rrrrrrrrrrrrrrrrrrrrggggggggggggggggggggggggggggggggggggggggbbbbbbbbbbbbbbbbbbbb"},
                  TCase{2, "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"},
                  TCase{3, "rrrrrrrrrrrrrrrrrrrr............................................................"},
                  TCase{5, "............................................................bbbbbbbbbbbbbbbbbbbb"},
                  TCase{4, "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg"}}) {
    TBitmap Dst(80, 4);
    Dst.SetPixelFormat(pf32bit);
    Dst.Canvas()->Brush()->SetColor(clWhite);
    Dst.Canvas()->FillRect(Rect(0, 0, 80, 4));
    ASSERT_TRUE(SkinStretchBlt(Dst.Canvas()->Handle(), RECT{0, 0, 80, 4}, F.Src.Canvas()->Handle(),
                               RECT{0, 0, 60, 20}, M, M, 0, 0, C.Piece, nullptr))
        << int(C.Piece);
    EXPECT_EQ(Row(Dst, 1), C.Expect) << int(C.Piece);
  }
  // A clip limits the blit and stays on the destination afterwards.
  TBitmap Dst(80, 4);
  Dst.SetPixelFormat(pf32bit);
  Dst.Canvas()->Brush()->SetColor(clWhite);
  Dst.Canvas()->FillRect(Rect(0, 0, 80, 4));
  HDC D = Dst.Canvas()->Handle();
  // Of the 80 columns the clip lets through 10 to 69, so half of each 20-wide margin is lost and
  // the 40 of the middle stay whole.
  RECT Clip{10, 0, 70, 4};
  TSkinMargins None;
  SkinStretchBlt(D, RECT{0, 0, 80, 4}, F.Src.Canvas()->Handle(), RECT{0, 0, 60, 20}, M, M, 0, 0, 0, &Clip);
  RECT Box;
  GetClipBox(D, &Box);
  EXPECT_EQ(Box, Clip);
  // The clip has to go before the row is read and refilled, as it would hide the outer columns
  // from both.
  SelectClipRgn(D, nullptr);
  EXPECT_EQ(Row(Dst, 0), std::string(10, '.') + std::string(10, 'r') + std::string(40, 'g') + std::string(10, 'b') +
                             std::string(10, '.'));
  // Fast path with a colour key: blue stays out.
  Dst.Canvas()->FillRect(Rect(0, 0, 80, 4));
  // No margins: the 60 columns shrink evenly to 30, 10 per colour. The key is blue, so columns 20
  // to 29 keep the white, and 30 and 31 lie outside the destination.
  SkinStretchBlt(D, RECT{0, 0, 30, 4}, F.Src.Canvas()->Handle(), RECT{0, 0, 60, 20}, None, None, 1, RGB(0, 0, 255), 0,
                 nullptr);
  EXPECT_EQ(Row(Dst, 0).substr(0, 32), std::string(10, 'r') + std::string(10, 'g') + std::string(12, '.'));
  EXPECT_FALSE(SkinStretchBlt(D, RECT{0, 0, 0, 4}, F.Src.Canvas()->Handle(), RECT{0, 0, 60, 20}, None, None, 0, 0,
                              0, nullptr));
}

// A state of a strip picture (its rectangle away from the origin) drawn into
// the middle of the destination, in each transparency mode.
TEST(NineGrid, PiecesComeFromTheSourceRectAndLandInTheDestRect) {
  TSkinFixture F;  // red, green, blue columns of 20
  for (int Y = 0; Y < 20; ++Y) {  // opaque, for the alpha mode
    auto* P = static_cast<uint32_t*>(F.Src.ScanLine(Y));
    for (int X = 0; X < 60; ++X) P[X] |= 0xFF000000u;
  }
  TSkinMargins M;
  M.Left = M.Right = 5;
  // The key passed to all three is white, which the source lacks, so keyed drawing must give the
  // same row as plain copying and alpha blending. The source's middle of 20 shrinks to 10, while
  // the margins of 5 stay.
  for (uint8_t Mode : {0, 1, 2}) {
    SCOPED_TRACE(int(Mode));
    TBitmap Dst(40, 4);
    Dst.SetPixelFormat(pf32bit);
    Dst.Canvas()->Brush()->SetColor(clWhite);
    Dst.Canvas()->FillRect(Rect(0, 0, 40, 4));
    // the source's green column, with 5 of red before and 5 of blue after
    ASSERT_TRUE(SkinStretchBlt(Dst.Canvas()->Handle(), RECT{10, 0, 30, 4}, F.Src.Canvas()->Handle(),
                               RECT{15, 0, 45, 20}, M, M, Mode, RGB(255, 255, 255), 0, nullptr));
    EXPECT_EQ(Row(Dst, 2), std::string(10, '.') + std::string(5, 'r') + std::string(10, 'g') + std::string(5, 'b') +
                               std::string(10, '.'));
  }
}

TEST(NineGrid, AlphaBlendsOverTheDestination) {
  TBitmap Src(3, 1);
  Src.SetPixelFormat(pf32bit);
  auto* P = static_cast<uint32_t*>(Src.ScanLine(0));
  P[0] = P[1] = 0xFFFF0000u;  // opaque red (premultiplied)
  // A clear pixel in the right margin must leave the blue under it, while the two red ones cover
  // columns 0 to 18: the left margin of 1 and the stretched middle.
  P[2] = 0;                   // clear
  TBitmap Dst(20, 2);
  Dst.SetPixelFormat(pf32bit);
  Dst.Canvas()->Brush()->SetColor(clBlue);
  Dst.Canvas()->FillRect(Rect(0, 0, 20, 2));
  TSkinMargins M;
  M.Left = M.Right = 1;
  ASSERT_TRUE(SkinStretchBlt(Dst.Canvas()->Handle(), RECT{0, 0, 20, 2}, Src.Canvas()->Handle(), RECT{0, 0, 3, 1},
                             M, M, 2, 0, 0, nullptr));
  EXPECT_EQ(Dst.Canvas()->Pixels(0, 0), clRed);
  EXPECT_EQ(Dst.Canvas()->Pixels(10, 0), clRed);
  EXPECT_EQ(Dst.Canvas()->Pixels(19, 1), clBlue);
}

// Kept pieces stand for drawing them: every pixel (alpha included) of the
// destination as the blit without a cache leaves it, at the first draw and
// at a later one elsewhere, for blits that can be kept and those that cannot.
TEST(NineGrid, KeptPiecesDrawTheSamePixels) {
  // 12 x 16, a frame of 3, the key colour in the corners and in a checker
  // over the middle, there with another alpha.
  TBitmap Src(12, 16);
  Src.SetPixelFormat(pf32bit);
  for (int Y = 0; Y < 16; ++Y) {
    auto* P = static_cast<uint32_t*>(Src.ScanLine(Y));
    for (int X = 0; X < 12; ++X) {
      bool corner = (X < 2 || X > 9) && (Y < 2 || Y > 13);
      bool checker = X >= 3 && X < 9 && Y >= 3 && Y < 13 && (X + Y) % 2 == 0;
      P[X] = corner    ? 0x00FF00FFu
             : checker ? 0x7FFF00FFu
                       : 0x10000000u * static_cast<uint32_t>(X % 3) + 0x030507u * static_cast<uint32_t>(X + 12 * Y);
    }
  }
  auto Fill = [](TBitmap& B) {
    B.SetPixelFormat(pf32bit);
    for (int Y = 0; Y < B.Height(); ++Y) {
      auto* P = static_cast<uint32_t*>(B.ScanLine(Y));
      // The destination differs from pixel to pixel and has an alpha of 0x9F, so a pixel wrongly
      // touched or wrongly left, even in alpha alone, is noticed.
      for (int X = 0; X < B.Width(); ++X) P[X] = 0x9F000000u | (static_cast<uint32_t>(X * 7919 + Y * 104729) & 0xFFFFFF);
    }
  };
  TSkinMargins M;
  M.Left = M.Right = M.Top = M.Bottom = 3;
  TSkinMargins None;
  struct TCase {
    const char* Name;
    uint8_t Mode, Piece;
    int W, H;
    bool Margins, Clipped;
  };
  for (TCase C : {TCase{"keyed, grown", 1, 0, 150, 19, true, false},
                  TCase{"keyed, grown, clipped", 1, 0, 150, 19, true, true},
                  TCase{"keyed, shrunk (masked copy)", 1, 0, 8, 10, true, false},
                  TCase{"keyed, one piece", 1, 0, 40, 30, false, false},
                  TCase{"keyed, left column", 1, 3, 60, 20, true, false},
                  TCase{"copy, grown", 0, 0, 150, 19, true, false},
                  TCase{"copy, shrunk", 0, 0, 8, 10, true, false},
                  TCase{"copy, left column (key colour set, rest left)", 0, 3, 60, 20, true, false},
                  TCase{"copy, border", 0, 1, 60, 20, true, false}}) {
    SCOPED_TRACE(C.Name);
    const TSkinMargins& SM = C.Margins ? M : None;
    RECT Clip{5, 3, 50, 12};
    auto Draw = [&](TBitmap& Dst, int X, int Y, TSkinBlitCache* Cache) {
      HDC D = Dst.Canvas()->Handle();
      // The blit leaves its clip on the destination, so the context is saved and restored around
      // it.
      SaveDC(D);
      RECT Moved = Clip;
      OffsetRect(&Moved, X, Y);
      bool R = SkinStretchBlt(D, RECT{X, Y, X + C.W, Y + C.H}, Src.Canvas()->Handle(), RECT{0, 0, 12, 16}, SM, SM,
                              C.Mode, RGB(255, 0, 255), C.Piece, C.Clipped ? &Moved : nullptr, Cache);
      RestoreDC(D, -1);
      return R;
    };
    // A new cache for each case, shared by both places, so the second draw meets the entry the
    // first one left.
    TSkinBlitCache Cache;
    for (POINT At : {POINT{2, 1}, POINT{20, 7}}) {
      TBitmap Plain(200, 40), Kept(200, 40);
      Fill(Plain);
      Fill(Kept);
      bool Expect = Draw(Plain, At.x, At.y, nullptr);
      EXPECT_EQ(Draw(Kept, At.x, At.y, &Cache), Expect);
      int Differ = 0;
      for (int Y = 0; Y < 40; ++Y)
        for (int X = 0; X < 200; ++X)
          if (static_cast<uint32_t*>(Plain.ScanLine(Y))[X] != static_cast<uint32_t*>(Kept.ScanLine(Y))[X]) ++Differ;
      EXPECT_EQ(Differ, 0) << "at " << At.x << "," << At.y;
    }
    // One entry for the one size, whichever place it was drawn at.
    EXPECT_EQ(Cache.Entries.size(), 1u);
  }
}

TEST(Outline, TracesAndScales) {
  TBitmap B(4, 3);
  B.SetPixelFormat(pf24bit);
  B.Canvas()->Brush()->SetColor(clRed);
  B.Canvas()->FillRect(Rect(0, 0, 4, 3));
  // White is the colour taken as transparent; the points run down the left side and back up the
  // right.
  auto O = TraceOutline(&B, RECT{0, 0, 4, 3}, clWhite);
  std::vector<POINT> Expect = {{0, 0}, {0, 2}, {1, 3}, {3, 3}, {4, 2}, {4, 0}};
  EXPECT_EQ(O, Expect);
  // A transparent left column moves the left edge in.
  B.Canvas()->Brush()->SetColor(clWhite);
  B.Canvas()->FillRect(Rect(0, 0, 1, 3));
  O = TraceOutline(&B, RECT{0, 0, 4, 3}, clWhite);
  EXPECT_EQ(O.front().x, 1);
  // Margins keep their size; the middle stretches; the far end keeps its distance.
  std::vector<POINT> Pts = {{0, 0}, {2, 1}, {5, 2}, {10, 10}};
  TSkinMargins M;
  M.Left = M.Right = M.Top = M.Bottom = 2;
  // The width grows from 10 to 18 with margins of 2, so the middle goes from 6 to 14; the height
  // stays 10 and leaves each y as it was.
  EXPECT_TRUE(ScaleOutline(Pts, RECT{0, 0, 10, 10}, M, 18, 10));
  EXPECT_EQ(Pts[0], (POINT{0, 0}));
  EXPECT_EQ(Pts[1], (POINT{2, 1}));
  EXPECT_EQ(Pts[2], (POINT{9, 2}));  // 2 + round(3 * 14 / 6)
  EXPECT_EQ(Pts[3], (POINT{18, 10}));
  TBitmap Empty;
  EXPECT_TRUE(TraceOutline(&Empty, RECT{0, 0, 4, 3}, clWhite).empty());
}

TEST(Bitmaps, GreyAndDisabledGlyph) {
  TBitmap B(3, 1);
  B.SetPixelFormat(pf8bit);
  B.Canvas()->SetPixels(0, 0, clWhite);
  B.Canvas()->SetPixels(1, 0, clRed);
  B.Canvas()->SetPixels(2, 0, clLime);
  // Lime is passed as the colour to leave alone, so it comes out unchanged beside the greys. The
  // bitmap is turned from 8 into 24 bits in place.
  GrayscaleBitmap(&B, clLime);
  EXPECT_EQ(B.PixelFormat(), pf24bit);
  EXPECT_EQ(B.Canvas()->Pixels(0, 0), clWhite);
  EXPECT_EQ(B.Canvas()->Pixels(1, 0), static_cast<TColor>(RGB(77, 77, 77)));  // (77 * 255 + 128) >> 8
  EXPECT_EQ(B.Canvas()->Pixels(2, 0), clLime);

  // A black mark on white: the shadow where it was, the highlight one down
  // and to the right, face elsewhere.
  TBitmap G(4, 4);
  G.Canvas()->Brush()->SetColor(clWhite);
  G.Canvas()->FillRect(Rect(0, 0, 4, 4));
  G.Canvas()->SetPixels(1, 1, clBlack);
  // The caller owns the returned bitmap. The colours passed are the mark's black, then face
  // silver, highlight white and shadow grey.
  std::unique_ptr<TBitmap> D(CreateDisabledGlyph(&G, clBlack, clSilver, clWhite, clGray, true));
  EXPECT_EQ(D->Canvas()->Pixels(1, 1), clGray);
  EXPECT_EQ(D->Canvas()->Pixels(2, 2), clWhite);
  EXPECT_EQ(D->Canvas()->Pixels(3, 0), clSilver);
}

TEST(Faces, ThemedAndClassicBranches) {
  using namespace fotwin;
  TSystemVersion Saved = SystemVersion();
  struct TCase {
    bool Themes;
    TColor Face;
  };
  for (TCase C : {TCase{true, static_cast<TColor>(RGB(242, 242, 242))},
                  TCase{false, static_cast<TColor>(GetSysColor(COLOR_BTNFACE))}}) {
    TSystemVersion V = Saved;
    V.Themes = C.Themes;
    SetSystemVersion(V);
    EXPECT_EQ(ThemeServices().ThemesEnabled(), C.Themes);
    TBitmap B(40, 20);
    DrawPushButtonFace(HWND(nullptr), B.Canvas()->Handle(), RECT{0, 0, 40, 20}, true, false, false, false, false);
    EXPECT_EQ(B.Canvas()->Pixels(20, 5), C.Face) << C.Themes;
    TBitmap Box(16, 16);
    DrawCheckBoxFace(HWND(nullptr), Box.Canvas()->Handle(), RECT{0, 0, 16, 16}, false, false, false, true, false);
    // A disabled box shows no check mark in either look.
    EXPECT_NE(Box.Canvas()->Pixels(7, 9), clBlack) << C.Themes;
  }
  SetSystemVersion(Saved);
}

TEST(Borders, FrameAndGradient) {
  TBitmap B(10, 10);
  B.Canvas()->Brush()->SetColor(clWhite);
  B.Canvas()->FillRect(Rect(0, 0, 10, 10));
  DrawFrameBorder(B.Canvas(), Rect(0, 0, 10, 10), clRed, clBlue, 2);
  EXPECT_EQ(B.Canvas()->Pixels(0, 5), clRed);
  EXPECT_EQ(B.Canvas()->Pixels(1, 5), clRed);
  EXPECT_EQ(B.Canvas()->Pixels(9, 5), clBlue);
  EXPECT_EQ(B.Canvas()->Pixels(8, 5), clBlue);
  EXPECT_EQ(B.Canvas()->Pixels(5, 5), clWhite);
  // clNone leaves the outer frame out: the red from the call before remains at column 0, while
  // lime covers 1 and 2.
  DrawBorder(B.Canvas()->Handle(), RECT{0, 0, 10, 10}, clLime, clNone, true);
  EXPECT_EQ(B.Canvas()->Pixels(0, 5), clRed);   // no outer frame
  EXPECT_EQ(B.Canvas()->Pixels(1, 5), clLime);  // inner frame
  EXPECT_EQ(B.Canvas()->Pixels(2, 5), clLime);  // the sunken line
  TBitmap G(4, 64);
  // The shade steps in bands: band 30 of 0 to 31 is 30 * 255 / 31 = 246, which the bottom row
  // shows in place of full white.
  DrawVerticalGradient(G.Canvas(), clBlack, clWhite, 0, 0, 4, 64);
  EXPECT_EQ(G.Canvas()->Pixels(1, 0), clBlack);
  // 32 bands over 64 rows: the last band starts at the bottom, so the last
  // rows show band 30.
  EXPECT_EQ(G.Canvas()->Pixels(1, 63), static_cast<TColor>(RGB(246, 246, 246)));
  EXPECT_LT(GetRValue(G.Canvas()->Pixels(1, 20)), GetRValue(G.Canvas()->Pixels(1, 40)));
}

TEST(Text, Helpers) {
  struct TTrim {
    const char16_t *In, *Out;
  };
  // Zeros go only after a decimal point, and a point left bare goes with them: 100 stays, 2.00
  // becomes 2. A trailing space does not stop the trimming.
  for (TTrim T : {TTrim{u"1.50", u"1.5"}, TTrim{u"2.00", u"2"}, TTrim{u"1.05", u"1.05"}, TTrim{u"100", u"100"},
                  TTrim{u"100.0", u"100"}, TTrim{u"0.50", u"0.5"}, TTrim{u"3.10 ", u"3.1"}})
    EXPECT_EQ(TrimTrailingZeros(T.In), T.Out) << WideToUtf8(T.In);
  struct TParse {
    const char16_t* In;
    const char16_t* Name;
    int Id;
  };
  for (TParse T : {TParse{u"button(3)", u"button", 3}, TParse{u"button(3", u"button", 0}, TParse{u"button", u"button", 0},
                   TParse{u"b(-12)", u"b", 12}, TParse{u"b()", u"b", 0}}) {
    WideString N;
    // Preset to -1 so that an Id left unwritten would show. Text without a closed bracket gives 0,
    // and in b(-12) the minus is passed over, giving 12.
    int Id = -1;
    ParseNameAndId(T.In, N, Id);
    EXPECT_EQ(N, T.Name) << WideToUtf8(T.In);
    EXPECT_EQ(Id, T.Id) << WideToUtf8(T.In);
  }
  EXPECT_EQ(FormatNameAndId(u"", 5), u"");
  EXPECT_EQ(FormatNameAndId(u"bar", 5), u"bar(5)");
  // 0x27 is 0x20 + 0x04 + 0x02 + 0x01: archive, system, hidden and read-only, written in the order
  // R, H, S, A.
  EXPECT_EQ(FileAttrLetters(0x27), u"RHSA");
  EXPECT_EQ(FileAttrLetters(0x20), u"A");
}

TEST(Icons, SizeOfTheColourBitmap) {
  TBitmap C(24, 16), M(24, 16);
  M.SetPixelFormat(pf1bit);
  ICONINFO I;
  I.hbmColor = C.Handle();
  I.hbmMask = M.Handle();
  HICON Icon = CreateIconIndirect(&I);
  int W = -1, H = -1;
  GetIconSize(Icon, W, H);
  EXPECT_EQ(W, 24);
  EXPECT_EQ(H, 16);
  DestroyIcon(Icon);
  // A black and white icon has no colour bitmap, and its mask holds two halves one above the
  // other: 32 rows for 16. GetIconSize goes by the colour bitmap and so answers 0 x 0.
  TBitmap Mono(16, 32);
  Mono.SetPixelFormat(pf1bit);
  ICONINFO J;
  J.hbmMask = Mono.Handle();
  Icon = CreateIconIndirect(&J);
  GetIconSize(Icon, W, H);
  EXPECT_EQ(W, 0);
  EXPECT_EQ(H, 0);
  DestroyIcon(Icon);
  GetIconSize(nullptr, W, H);
  EXPECT_EQ(W, 0);
}

TEST(TaskKeys, SwallowedWhileTheHookIsIn) {
  fotwin::Headless();
  EXPECT_FALSE(DisableTaskKeys(false));  // nothing installed: nothing to do
  // The hook is a lambda turned into a plain function pointer and cannot capture, so the list is
  // static.
  static std::vector<DWORD> Seen;
  // The hook installed last is called first. This one goes in before the task-key hook, so it sees
  // just the keys that hook passes on.
  HHOOK Watch = SetWindowsHookExW(WH_KEYBOARD_LL, [](int Code, WPARAM W, LPARAM L) -> LRESULT {
    Seen.push_back(reinterpret_cast<KBDLLHOOKSTRUCT*>(L)->vkCode);
    return CallNextHookEx(nullptr, Code, W, L);
  }, nullptr, 0);
  ASSERT_TRUE(DisableTaskKeys(true));
  EXPECT_TRUE(DisableTaskKeys(true));  // a second request changes nothing
  EXPECT_TRUE(fotwin::Headless()->Grabbed);
  const auto Press = [](int Vk) {
    fotwin::InputKey(Vk, true);
    fotwin::InputKey(Vk, false);
  };
  Seen.clear();
  Press(VK_LWIN);
  Press(VK_RWIN);
  Press('A');
  fotwin::InputKey(VK_CONTROL, true);
  // Esc is swallowed while Ctrl is down, and Tab while Alt is down; the modifiers themselves pass,
  // and Tab alone passes afterwards.
  Press(VK_ESCAPE);
  fotwin::InputKey(VK_CONTROL, false);
  fotwin::InputKey(VK_MENU, true);
  Press(VK_TAB);
  fotwin::InputKey(VK_MENU, false);
  Press(VK_TAB);
  // Only what the task-key hook let through reached the hook installed first.
  std::vector<DWORD> Expect = {'A', 'A', VK_CONTROL, VK_CONTROL, VK_MENU, VK_MENU, VK_TAB, VK_TAB};
  EXPECT_EQ(Seen, Expect);
  EXPECT_FALSE(DisableTaskKeys(false));
  Seen.clear();
  Press(VK_LWIN);
  EXPECT_EQ(Seen.size(), 2u);
  UnhookWindowsHookEx(Watch);
}

}  // namespace

#include "FTControl/XBlend.h"
#include "FTControl/XGraphicCommon.h"

namespace {

TEST(Bitmap32, CopyBlendAndAlpha) {
  SelectBlendRoutines();
  TBitmap A(4, 2), B(4, 2), Mono(4, 2);
  A.SetPixelFormat(pf32bit);
  B.SetPixelFormat(pf32bit);
  Mono.SetPixelFormat(pf24bit);
  for (int Y = 0; Y < 2; ++Y) {
    auto* P = static_cast<uint32_t*>(A.ScanLine(Y));
    auto* Q = static_cast<uint32_t*>(B.ScanLine(Y));
    for (int X = 0; X < 4; ++X) {
      P[X] = X < 2 ? 0xFFFF0000u : 0;  // opaque red, then clear
      Q[X] = 0xFF0000FFu;               // opaque blue
    }
  }
  // At strength 255 the source's own alpha decides: red replaces blue, and the clear pixels leave
  // it.
  BlendBitmapRect(0, 0, Rect(0, 0, 4, 2), 255, &A, &B);
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(1))[0], 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(1))[3], 0xFF0000FFu);
  // Rectangles that leave the bitmaps are cut, not overrun.
  CopyBitmapPixels32(&A, &B, Rect(0, 0, 4, 2), 3, 1);
  // Placed at 3, 1 only the first pixel of A still fits in the 4 x 2 of B.
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(1))[3], 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(0))[3], 0xFF0000FFu);
  CopyBitmapPixels32(&A, &B, Rect(-2, 0, 4, 2), 5, 0);  // wholly outside: nothing
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(0))[3], 0xFF0000FFu);
  SetRectAlpha(&B, Rect(0, 0, 1, 1), 7);
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(0))[0] >> 24, 7u);
  ClearRectAlpha(&B, Rect(0, 0, 10, 10));
  EXPECT_EQ(static_cast<uint32_t*>(B.ScanLine(1))[1] >> 24, 0u);
  SetBitmapAlpha(&Mono, 0);  // not 32-bit: untouched, no error

  TBitmap Back(8, 4);
  Back.Canvas()->Brush()->SetColor(clLime);
  Back.Canvas()->FillRect(Rect(0, 0, 8, 4));
  // 4 x 2 is doubled to 8 x 4: column 1 comes from the red half, column 6 from the clear one,
  // where lime shows through.
  AlphaStretchDraw(&A, Back.Canvas(), Rect(0, 0, 8, 4));
  EXPECT_EQ(Back.Canvas()->Pixels(1, 1), clRed);
  EXPECT_EQ(Back.Canvas()->Pixels(6, 1), clLime);
}

}  // namespace

namespace {

struct TCounted : TObject {
  static inline int Alive = 0;
  TCounted() { ++Alive; }
  ~TCounted() override { --Alive; }
};

TEST(Text, FreeStringListObjects) {
  TWideStringList L;
  L.AddObject(u"a", new TCounted);
  L.Add(u"b");  // no object
  L.AddObject(u"c", new TCounted);
  // The strings stay, all three; only their objects are destroyed, and the entry without one is
  // passed over.
  FreeStringListObjects(&L);
  EXPECT_EQ(TCounted::Alive, 0);
  EXPECT_EQ(L.Count(), 3);
  L.Clear();
}

}  // namespace

namespace {

// Still -1 after the call would mean that WM_SHOWWINDOW never reached the window.
int AnimationDuringShow = -1;

// Reads the animation setting at the moment the window is shown, as it is back to its old value by
// the time the call returns.
LRESULT ShowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_SHOWWINDOW) {
    ANIMATIONINFO A;
    SystemParametersInfoW(SPI_GETANIMATION, sizeof(A), &A, 0);
    AnimationDuringShow = A.iMinAnimate;
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

TEST(Windows, ShowWithoutTheAnimation) {
  fotwin::Headless();
  WNDCLASSW C;
  C.lpfnWndProc = &ShowProc;
  C.lpszClassName = u"ZNCommonShowTest";
  ASSERT_NE(RegisterClassW(&C), 0);
  HWND Wnd = CreateWindowExW(0, u"ZNCommonShowTest", u"", WS_OVERLAPPEDWINDOW, 10, 10, 100, 80, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(Wnd, nullptr);
  ANIMATIONINFO A;
  // Turned on first, so that there is something for the call to turn off and on again.
  A.iMinAnimate = 1;
  SystemParametersInfoW(SPI_SETANIMATION, sizeof(A), &A, 0);
  ShowWindowNoAnimate(Wnd, SW_SHOWNORMAL);
  EXPECT_EQ(AnimationDuringShow, 0);
  SystemParametersInfoW(SPI_GETANIMATION, sizeof(A), &A, 0);
  EXPECT_EQ(A.iMinAnimate, 1);  // on again afterwards
  EXPECT_TRUE(IsWindowVisible(Wnd));
  // Client coordinates to window coordinates: the frame's offset.
  RECT R{0, 0, 10, 10};
  // The rectangle starts at 0, 0, so afterwards its corner is the client area's offset in the
  // window, the value worked out below from the two screen positions.
  ASSERT_TRUE(ClientRectToWindow(Wnd, R));
  RECT W;
  GetWindowRect(Wnd, &W);
  POINT O{0, 0};
  ClientToScreen(Wnd, &O);
  EXPECT_EQ(R.left, O.x - W.left);
  EXPECT_EQ(R.top, O.y - W.top);
  EXPECT_FALSE(ClientRectToWindow(nullptr, R));
  DestroyWindow(Wnd);
}

}  // namespace
