// Drawing on a GDI+ graphics: fill modes, pens, gradient and texture brushes
// with their wrap modes, the world transform and its state stack, clips,
// text and fonts, write-back to outside memory, graphics over DCs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/gdiplus/GpDrawFlat.h"
#include "platform/gdiplus/GpHdc.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

// fontconfig's caches live as long as the process (pango and the DCs'
// default font hold them); they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr ARGB kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00,
               kBlue = 0xFF0000FF;

// Whether two colours agree channel by channel within Tol.
bool Near(ARGB a, ARGB b, int tol) {
  // Alpha is compared like the three colour bytes, so the right colour with the wrong opacity
  // fails. The bytes are cast to int before subtracting because an unsigned difference would wrap.
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tol) return false;
  return true;
}
std::string Hex(ARGB c) {
  char b[16];
  snprintf(b, sizeof b, "%08X", c);
  return b;
}

// One GDI+ session serves the whole suite, while each test gets a fresh object with null bmp and
// g. A test calls Canvas first, draws through g, then reads pixels with At or keeps a picture with
// Shot, both of which flush before touching bmp. Tests that draw on their own memory or DC leave
// both members null and release their own handles.
class GdipDraw : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
    dir = fixtures::OutDir("gdiplus_draw");
  }
  static void TearDownTestSuite() { GdiplusShutdown(token); }

  void SetUp() override {}
  // This also runs after an ASSERT has ended a test early, so whatever Canvas made is released
  // here. The graphics goes before the bitmap it draws on, and a null pointer means there is
  // nothing to release.
  void TearDown() override {
    if (g) GdipDeleteGraphics(g);
    if (bmp) GdipDisposeImage(bmp);
  }

  // A white W x H picture and a graphics on it.
  void Canvas(int w, int h, ARGB fill = kWhite) {
    // Stride 0 with null memory makes GDI+ allocate the pixels itself. Canvas overwrites bmp and g
    // without releasing them, so a test that wants a second canvas must delete the first pair
    // beforehand.
    ASSERT_EQ(GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &bmp), Ok);
    ASSERT_EQ(GdipGetImageGraphicsContext(bmp, &g), Ok);
    ASSERT_EQ(GdipGraphicsClear(g, fill), Ok);
  }
  // Takes device pixels of the bitmap, so a world transform or clip set on g does not affect what
  // is read. The flush makes pending drawing reach the bitmap first.
  ARGB At(int x, int y) {
    GdipFlush(g, 0);
    ARGB c = 0;
    EXPECT_EQ(GdipBitmapGetPixel(bmp, x, y, &c), Ok);
    return c;
  }
  void Shot(const std::string& name) {
    GdipFlush(g, 0);
    // The size is in bytes and exceeds n structures, because the strings the entries point to lie
    // behind them in the same block. Hence the byte buffer, which has to outlive the loop reading
    // MimeType.
    uint32_t n = 0, size = 0;
    GdipGetImageEncodersSize(&n, &size);
    std::vector<uint8_t> buf(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
    GdipGetImageEncoders(n, size, codecs);
    for (uint32_t i = 0; i < n; ++i)
      if (WideString(codecs[i].MimeType) == u"image/png") {
        EXPECT_EQ(GdipSaveImageToFile(bmp, Utf8ToWide(dir + "/" + name + ".png").c_str(), &codecs[i].Clsid, nullptr), Ok);
      }
  }
  // The caller owns the brush; the tests hand it straight to a BrushPtr.
  static GpBrush* Solid(ARGB c) {
    GpSolidFill* b = nullptr;
    EXPECT_EQ(GdipCreateSolidFill(c, &b), Ok);
    return b;
  }

  // The token and the directory belong to the suite and are set once; bmp and g below belong to a
  // single test.
  static inline ULONG_PTR token = 0;
  static inline std::string dir;
  GpImage* bmp = nullptr;
  GpGraphics* g = nullptr;
};

// Brushes have to be released through the flat API. Gradient and texture brushes are held by the
// same pointer type as their base, GpBrush.
struct BrushDel {
  void operator()(GpBrush* b) const { GdipDeleteBrush(b); }
};
using BrushPtr = std::unique_ptr<GpBrush, BrushDel>;

TEST_F(GdipDraw, FillModesDecideInnerFigures) {
  // Two squares drawn the same way round, and a star: the inner parts are
  // holes with alternate and filled with winding.
  struct Case {
    GpFillMode Mode;
    // The expected colour where figures overlap. At (20, 20) both squares wind the same way,
    // giving a count of 2: even, so a hole for alternate; non-zero, so filled for winding.
    ARGB Centre;
  } cases[] = {{FillModeAlternate, kWhite}, {FillModeWinding, kBlack}};
  for (const Case& c : cases) {
    Canvas(100, 50);
    GpPath* p = nullptr;
    ASSERT_EQ(GdipCreatePath(c.Mode, &p), Ok);
    GdipAddPathRectangle(p, 0, 0, 40, 40);
    GdipAddPathRectangle(p, 10, 10, 20, 20);
    BrushPtr black(Solid(kBlack));
    ASSERT_EQ(GdipFillPath(g, black.get(), p), Ok);
    // The points run to every second tip of the star, so the outline crosses itself and goes round
    // the middle pentagon twice, while each tip is enclosed once.
    const GpPointF star[] = {{75, 2}, {87, 45}, {52, 18}, {98, 18}, {63, 45}};
    // A path carries its fill mode from creation, whereas a polygon is given it with the call, so
    // both routes are tested.
    ASSERT_EQ(GdipFillPolygon(g, black.get(), star, 5, c.Mode), Ok);
    EXPECT_EQ(At(5, 5), kBlack);
    EXPECT_EQ(At(20, 20), c.Centre) << c.Mode;
    EXPECT_EQ(At(75, 25), c.Centre) << c.Mode;  // the star's pentagon
    EXPECT_EQ(At(75, 5), kBlack);                // one of its points
    EXPECT_EQ(At(45, 45), kWhite);
    Shot(c.Mode == FillModeWinding ? "fill_winding" : "fill_alternate");
    GdipDeletePath(p);
    // Released by hand because the next round calls Canvas again. Nulling the pointers keeps
    // TearDown from deleting them a second time after the last round.
    GdipDeleteGraphics(g);
    GdipDisposeImage(bmp);
    g = nullptr;
    bmp = nullptr;
  }
}

TEST_F(GdipDraw, PensStrokeWithWidthJoinAndAlignment) {
  Canvas(60, 60);
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(kBlack, 4, UnitWorld, &pen), Ok);
  // Centred: two pixels each side of the edge at 10.
  ASSERT_EQ(GdipDrawRectangle(g, pen, 10, 10, 20, 20), Ok);
  // A width of 4 centred on x = 10 spans 8 to 12, that is pixel columns 8 to 11; 7 and 13 are
  // clear of it on either side.
  EXPECT_EQ(At(8, 20), kBlack);
  EXPECT_EQ(At(11, 20), kBlack);
  EXPECT_EQ(At(13, 20), kWhite);
  EXPECT_EQ(At(7, 20), kWhite);
  // Inset: all of the width inside the figure.
  GdipSetPenMode(pen, PenAlignmentInset);
  ASSERT_EQ(GdipDrawRectangle(g, pen, 40, 10, 15, 15), Ok);
  // Inset puts the left side on columns 40 to 43. Row 15 is just below the top side, which takes
  // rows 10 to 13, so column 44 shows the empty inside.
  EXPECT_EQ(At(39, 15), kWhite);
  EXPECT_EQ(At(40, 15), kBlack);
  EXPECT_EQ(At(43, 15), kBlack);
  EXPECT_EQ(At(44, 15), kWhite);
  // Miter joins fill the corner square, bevel joins cut it.
  GdipSetPenMode(pen, PenAlignmentCenter);
  GdipSetPenWidth(pen, 6);
  // With width 6 the two strokes meeting at (30, 50) leave an outer corner reaching to (33, 47).
  // Pixel (32, 48) lies in it and is black only if the join fills it.
  const GpPointF corner[] = {{10, 50}, {30, 50}, {30, 58}};
  GdipSetPenLineJoin(pen, LineJoinMiter);
  ASSERT_EQ(GdipDrawLines(g, pen, corner, 3), Ok);
  EXPECT_EQ(At(32, 48), kBlack);
  // The same bend at (50, 40) has its outer corner at (53, 37). A bevel runs from (50, 37) to (53,
  // 40), leaving pixel (52, 38) outside, while (48, 40) is on the stroke itself.
  const GpPointF corner2[] = {{40, 40}, {50, 40}, {50, 48}};
  GdipSetPenLineJoin(pen, LineJoinBevel);
  ASSERT_EQ(GdipDrawLines(g, pen, corner2, 3), Ok);
  EXPECT_EQ(At(52, 38), kWhite);
  EXPECT_EQ(At(48, 40), kBlack);
  Shot("pens");
  // A pen thinner than a pixel still draws one.
  GdipSetPenWidth(pen, 0.1f);
  // Row 35 is untouched by the figures above, so the black must come from this line. Full black is
  // expected, not a tenth of it blended into white.
  ASSERT_EQ(GdipDrawLine(g, pen, 0, 35, 60, 35), Ok);
  EXPECT_EQ(At(5, 35), kBlack);
  EXPECT_EQ(GdipDrawLine(g, nullptr, 0, 0, 1, 1), InvalidParameter);
  GdipDeletePen(pen);
}

TEST_F(GdipDraw, LinearGradientEndsBlendsAndWrapModes) {
  // Twice as wide as the 100 pixel gradient, so the second half shows what the wrap mode does
  // beyond the end point.
  Canvas(200, 4);
  const GpPointF a{0, 0}, b{100, 0};
  struct Case {
    GpWrapMode Wrap;
    ARGB At100, At199;
  } cases[] = {
      {WrapModeTile, kRed, kBlue},         // starts again
      {WrapModeTileFlipX, kBlue, kRed},    // mirrored
      {WrapModeTileFlipXY, kBlue, kRed},
      {WrapModeTileFlipY, kRed, kBlue},    // flipping along the colour lines shows nothing
  };
  // No clearing between rounds is needed: each fill is opaque and covers the whole canvas.
  for (const Case& c : cases) {
    GpLineBrush* lb = nullptr;
    ASSERT_EQ(GdipCreateLineBrush(&a, &b, kRed, kBlue, c.Wrap, &lb), Ok);
    BrushPtr keep(lb);
    ASSERT_EQ(GdipFillRectangleI(g, lb, 0, 0, 200, 4), Ok);
    // One pixel is a hundredth of the ramp, about 2.55 levels per channel, so the tolerances allow
    // for where inside the pixel the colour is sampled.
    EXPECT_TRUE(Near(At(0, 1), kRed, 4)) << Hex(At(0, 1));
    EXPECT_TRUE(Near(At(99, 1), kBlue, 6)) << Hex(At(99, 1));
    EXPECT_TRUE(Near(At(50, 1), 0xFF800080, 6)) << Hex(At(50, 1));
    EXPECT_TRUE(Near(At(100, 1), c.At100, 6)) << c.Wrap << " " << Hex(At(100, 1));
    EXPECT_TRUE(Near(At(199, 1), c.At199, 6)) << c.Wrap << " " << Hex(At(199, 1));
  }
  GpLineBrush* lb = nullptr;
  // A line gradient refuses clamp. Two equal points give no direction and are refused too, but
  // with OutOfMemory, so the two failures have different codes.
  EXPECT_EQ(GdipCreateLineBrush(&a, &b, kRed, kBlue, WrapModeClamp, &lb), InvalidParameter);
  EXPECT_EQ(GdipCreateLineBrush(&a, &a, kRed, kBlue, WrapModeTile, &lb), OutOfMemory);
  // Preset colours and blend factors.
  ASSERT_EQ(GdipCreateLineBrush(&a, &b, kRed, kBlue, WrapModeTile, &lb), Ok);
  BrushPtr keep(lb);
  const ARGB preset[] = {kRed, kGreen, kBlue};
  const REAL pos[] = {0, 0.5f, 1};
  ASSERT_EQ(GdipSetLinePresetBlend(lb, preset, pos, 3), Ok);
  GdipFillRectangleI(g, lb, 0, 0, 100, 4);
  EXPECT_TRUE(Near(At(50, 1), kGreen, 8)) << Hex(At(50, 1));
  // A factor is the share of the end colour: 0 is red, 1 is blue. The ramp therefore peaks at x =
  // 50 and is back to red at 99. Blue rather than green at 50 also shows that the factors replaced
  // the preset colours.
  const REAL factors[] = {0, 1, 0};
  ASSERT_EQ(GdipSetLineBlend(lb, factors, pos, 3), Ok);
  GdipFillRectangleI(g, lb, 0, 0, 100, 4);
  EXPECT_TRUE(Near(At(50, 1), kBlue, 8)) << Hex(At(50, 1));
  EXPECT_TRUE(Near(At(99, 1), kRed, 8)) << Hex(At(99, 1));
  // The positions have to start at 0; this list starts at 0.2 and is refused.
  const REAL badPos[] = {0.2f, 0.5f, 1};
  EXPECT_EQ(GdipSetLinePresetBlend(lb, preset, badPos, 3), InvalidParameter);
  Shot("gradient");
}

TEST_F(GdipDraw, GradientFromRectangleFollowsItsAngle) {
  Canvas(40, 80);
  const GpRectF r{0, 0, 40, 80};
  struct Case {
    REAL Angle;
    // Across 40 pixels one pixel is about 6.4 levels, which is why the tolerance here is 10 rather
    // than the 4 to 6 used for the longer ramp.
    int X0, Y0, X1, Y1;  // where the first and the last colour show
  } cases[] = {{0, 0, 40, 39, 40}, {90, 20, 0, 20, 79}, {180, 39, 40, 1, 40}};
  for (const Case& c : cases) {
    GpLineBrush* lb = nullptr;
    ASSERT_EQ(GdipCreateLineBrushFromRectWithAngle(&r, kRed, kBlue, c.Angle, FALSE, WrapModeTile, &lb), Ok);
    BrushPtr keep(lb);
    GdipFillRectangleI(g, lb, 0, 0, 40, 80);
    EXPECT_TRUE(Near(At(c.X0, c.Y0), kRed, 10)) << c.Angle << " " << Hex(At(c.X0, c.Y0));
    EXPECT_TRUE(Near(At(c.X1, c.Y1), kBlue, 10)) << c.Angle << " " << Hex(At(c.X1, c.Y1));
  }
  GpLineBrush* lb = nullptr;
  // The vertical mode has to match the 90 degree case: red at the top, blue at the bottom.
  ASSERT_EQ(GdipCreateLineBrushFromRect(&r, kRed, kBlue, LinearGradientModeVertical, WrapModeTile, &lb), Ok);
  BrushPtr keep(lb);
  GpRectF got{};
  GdipGetLineRect(lb, &got);
  EXPECT_EQ(got.Height, 80);
  GdipFillRectangleI(g, lb, 0, 0, 40, 80);
  EXPECT_TRUE(Near(At(5, 0), kRed, 10));
  EXPECT_TRUE(Near(At(5, 79), kBlue, 10));
}

TEST_F(GdipDraw, TextureTilesInEveryWrapMode) {
  // A 2 x 2 texture: red green / blue black.
  GpImage* tex = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &tex), Ok);
  GdipBitmapSetPixel(tex, 0, 0, kRed);
  GdipBitmapSetPixel(tex, 1, 0, kGreen);
  GdipBitmapSetPixel(tex, 0, 1, kBlue);
  GdipBitmapSetPixel(tex, 1, 1, kBlack);
  const ARGB t[2][2] = {{kRed, kGreen}, {kBlue, kBlack}};  // [y][x]
  struct Case {
    GpWrapMode Wrap;
    bool FlipX, FlipY;
  } cases[] = {{WrapModeTile, false, false},
               {WrapModeTileFlipX, true, false},
               {WrapModeTileFlipY, false, true},
               {WrapModeTileFlipXY, true, true}};
  Canvas(8, 8);
  for (const Case& c : cases) {
    GpTexture* b = nullptr;
    ASSERT_EQ(GdipCreateTexture(tex, c.Wrap, &b), Ok);
    BrushPtr keep(b);
    ASSERT_EQ(GdipFillRectangleI(g, b, 0, 0, 8, 8), Ok);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // x % 2 is the column within a tile and x / 2 the tile's number; odd tiles are mirrored in
        // a flip mode. With FlipX, x = 2 is in tile 1, so column 0 becomes 1 and green is expected
        // where plain tiling gives red.
        int tx = x % 2, ty = y % 2;
        if (c.FlipX && (x / 2) % 2) tx = 1 - tx;
        if (c.FlipY && (y / 2) % 2) ty = 1 - ty;
        // Compared exactly: at this scale each texel has to land on one pixel without blending
        // into its neighbours.
        ASSERT_EQ(At(x, y), t[ty][tx]) << c.Wrap << " at " << x << "," << y;
      }
  }
  // Clamp: the picture once; a transform moves it.
  GdipGraphicsClear(g, kWhite);
  GpTexture* b = nullptr;
  // Only the top row of the texture is taken, so after the move by (3, 3) just the pixels (3, 3)
  // and (4, 3) are painted. Repeating tiles would also have coloured (1, 3) and (5, 3).
  ASSERT_EQ(GdipCreateTexture2I(tex, WrapModeClamp, 0, 0, 2, 1, &b), Ok);
  BrushPtr keep(b);
  ASSERT_EQ(GdipTranslateTextureTransform(b, 3, 3, MatrixOrderPrepend), Ok);
  GdipFillRectangleI(g, b, 0, 0, 8, 8);
  EXPECT_EQ(At(3, 3), kRed);
  EXPECT_EQ(At(4, 3), kGreen);
  EXPECT_EQ(At(3, 4), kWhite);
  EXPECT_EQ(At(5, 3), kWhite);
  EXPECT_EQ(At(1, 3), kWhite);
  // A 2 x 2 part starting at (1, 1) reaches past the 2 x 2 picture and is refused.
  EXPECT_EQ(GdipCreateTexture2I(tex, WrapModeTile, 1, 1, 2, 2, &b), InvalidParameter);
  GdipDisposeImage(tex);
}

TEST_F(GdipDraw, WorldTransformAndSavedStates) {
  Canvas(60, 60);
  BrushPtr black(Solid(kBlack));
  ASSERT_EQ(GdipTranslateWorldTransform(g, 10, 10, MatrixOrderPrepend), Ok);
  // The outer state holds the translation alone, the inner one the translation and the scale, so
  // the matrix read later tells which was restored.
  GraphicsState outer = 0, inner = 0;
  ASSERT_EQ(GdipSaveGraphics(g, &outer), Ok);
  ASSERT_EQ(GdipScaleWorldTransform(g, 2, 2, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipSaveGraphics(g, &inner), Ok);
  GdipRotateWorldTransform(g, 90, MatrixOrderPrepend);
  GdipResetWorldTransform(g);
  GdipFillRectangleI(g, black.get(), 0, 0, 2, 2);  // no transform: the corner
  EXPECT_EQ(At(1, 1), kBlack);
  // Restoring the outer state drops the inner one too.
  ASSERT_EQ(GdipRestoreGraphics(g, outer), Ok);
  GpMatrix m;
  ASSERT_EQ(GdipGetWorldTransform(g, &m), Ok);
  // m[4] is the x offset and m[0] the x scale: 10 and 1 mean the translation is back and the scale
  // of 2 is gone.
  EXPECT_FLOAT_EQ(m.m[4], 10);
  EXPECT_FLOAT_EQ(m.m[0], 1);
  EXPECT_EQ(GdipRestoreGraphics(g, inner), Ok);  // gone: nothing changes
  GdipGetWorldTransform(g, &m);
  EXPECT_FLOAT_EQ(m.m[0], 1);
  // Covers device 10 to 15. Had the inner state come back, the scale of 2 would have carried the
  // square to 20 and blackened (16, 12).
  GdipFillRectangleI(g, black.get(), 0, 0, 5, 5);
  EXPECT_EQ(At(12, 12), kBlack);
  EXPECT_EQ(At(16, 12), kWhite);
  // Scale then rotate about the origin: (x, y) -> (-2y, 2x) + (40, 20).
  GpMatrix* rot = nullptr;
  GdipCreateMatrix2(0, 2, -2, 0, 40, 20, &rot);
  ASSERT_EQ(GdipSetWorldTransform(g, rot), Ok);
  GdipFillRectangleI(g, black.get(), 0, 0, 5, 5);  // device x 30..40, y 20..30
  EXPECT_EQ(At(35, 25), kBlack);
  // A rotation with the opposite sign would have put the square at x 40 to 50, over this pixel.
  EXPECT_EQ(At(45, 25), kWhite);
  GdipDeleteMatrix(rot);
  GpMatrix* flat = nullptr;
  GdipCreateMatrix2(1, 0, 0, 0, 0, 0, &flat);
  EXPECT_EQ(GdipSetWorldTransform(g, flat), InvalidParameter);  // not invertible
  GdipDeleteMatrix(flat);
  Shot("transform");
}

TEST_F(GdipDraw, ClipsCombineSurviveTransformsAndRestore) {
  Canvas(40, 40);
  BrushPtr black(Solid(kBlack));
  GdipTranslateWorldTransform(g, 5, 5, MatrixOrderPrepend);
  ASSERT_EQ(GdipSetClipRectI(g, 0, 0, 10, 10, CombineModeReplace), Ok);  // device 5..15
  GdipResetWorldTransform(g);  // the clip stays where it was set
  GpRectF bounds{};
  // Bounds are reported in world coordinates. With the transform reset these equal device ones, so
  // the clip set at 0 under the translation reads as 5.
  GdipGetClipBounds(g, &bounds);
  EXPECT_FLOAT_EQ(bounds.X, 5);
  EXPECT_FLOAT_EQ(bounds.Width, 10);
  GraphicsState s = 0;
  GdipSaveGraphics(g, &s);
  ASSERT_EQ(GdipSetClipRectI(g, 10, 0, 20, 40, CombineModeIntersect), Ok);  // now 10..15 wide
  GdipFillRectangleI(g, black.get(), 0, 0, 40, 40);
  EXPECT_EQ(At(7, 7), kWhite);
  EXPECT_EQ(At(12, 7), kBlack);
  EXPECT_EQ(At(16, 7), kWhite);
  // Brings back the clip of 5 to 15 from before the intersection, which is why (7, 7), white a
  // moment ago, can turn red below.
  GdipRestoreGraphics(g, s);
  GdipGraphicsClear(g, kRed);  // clear keeps to the clip as well
  EXPECT_EQ(At(7, 7), kRed);
  EXPECT_EQ(At(2, 2), kWhite);
  // Exclude cuts a hole; a path clip follows its shape.
  GdipResetClip(g);
  // After the reset the clip is unbounded, so excluding a square leaves everything but that square
  // drawable.
  ASSERT_EQ(GdipSetClipRectI(g, 20, 20, 10, 10, CombineModeExclude), Ok);
  GdipFillRectangleI(g, black.get(), 18, 18, 20, 20);
  EXPECT_EQ(At(19, 19), kBlack);
  EXPECT_EQ(At(25, 25), kWhite);
  GdipResetClip(g);
  GpPath* p = nullptr;
  GdipCreatePath(FillModeAlternate, &p);
  GdipAddPathEllipse(p, 0, 20, 20, 20);
  ASSERT_EQ(GdipSetClipPath(g, p, CombineModeReplace), Ok);
  GdipGraphicsClear(g, kBlue);
  EXPECT_EQ(At(10, 30), kBlue);
  EXPECT_EQ(At(1, 21), kWhite);  // outside the circle, inside its box
  EXPECT_EQ(GdipSetClipRectI(g, 0, 0, 1, 1, CombineModeUnion), NotImplemented);
  GdipDeletePath(p);
  Shot("clip");
}

TEST_F(GdipDraw, FontFamiliesResolveThroughTheAliasTableOnly) {
  GpFontFamily* f = nullptr;
  // An unknown name has to fail and leave the pointer null instead of quietly giving a default
  // font.
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"No Such Family Anywhere", nullptr, &f), FontFamilyNotFound);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"宋体", nullptr, &f), Ok);
  WideChar name[32];
  ASSERT_EQ(GdipGetFamilyName(f, name, 0), Ok);
  // The family reports the name it was asked for, although the em below is that of the font
  // standing in for it.
  EXPECT_EQ(WideString(name), u"宋体");
  uint16_t em = 0, asc = 0, desc = 0, spacing = 0;
  GdipGetEmHeight(f, FontStyleRegular, &em);
  GdipGetCellAscent(f, FontStyleRegular, &asc);
  GdipGetCellDescent(f, FontStyleRegular, &desc);
  GdipGetLineSpacing(f, FontStyleRegular, &spacing);
  EXPECT_EQ(em, 1000);  // Noto CJK's em
  EXPECT_GT(asc, em / 2);
  EXPECT_GT(desc, 0);
  EXPECT_GE(spacing, asc + desc);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(f, 20, FontStyleRegular, UnitPixel, &font), Ok);
  REAL h = 0;
  ASSERT_EQ(GdipGetFontHeight(font, nullptr, &h), Ok);
  // Line height is the font size times spacing over em, both in design units; no graphics is
  // needed for a size in pixels.
  EXPECT_NEAR(h, 20.0 * spacing / em, 0.01);
  GpFont* pt = nullptr;
  ASSERT_EQ(GdipCreateFont(f, 15, FontStyleRegular, UnitPoint, &pt), Ok);  // 20 pixels at 96 dpi
  REAL h2 = 0;
  GdipGetFontHeight(pt, nullptr, &h2);
  EXPECT_NEAR(h2, h, 0.01);
  GpFont* bad = nullptr;
  EXPECT_EQ(GdipCreateFont(f, 0, FontStyleRegular, UnitPixel, &bad), InvalidParameter);
  EXPECT_EQ(bad, nullptr);
  GdipDeleteFont(font);
  GdipDeleteFont(pt);
  GdipDeleteFontFamily(f);
  // The installed collection lists real families, among them the aliased ones.
  GpFontCollection* c = nullptr;
  ASSERT_EQ(GdipNewInstalledFontCollection(&c), Ok);
  int32_t n = 0;
  GdipGetFontCollectionFamilyCount(c, &n);
  ASSERT_GT(n, 2);
  std::vector<GpFontFamily*> list(n);
  int32_t found = 0;
  ASSERT_EQ(GdipGetFontCollectionFamilyList(c, n, list.data(), &found), Ok);
  EXPECT_EQ(found, n);
  bool dejavu = false;
  for (GpFontFamily* lf : list) {
    GdipGetFamilyName(lf, name, 0);
    dejavu = dejavu || WideString(name) == u"DejaVu Sans";
  }
  EXPECT_TRUE(dejavu);
  GdipDeleteFontCollection(&c);
}

TEST_F(GdipDraw, ChineseTextDrawsInsideItsMeasuredBox) {
  Canvas(240, 120);
  GpFontFamily* f = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"宋体", nullptr, &f), Ok);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(f, 24, FontStyleRegular, UnitPixel, &font), Ok);
  GpStringFormat* fmt = nullptr;
  ASSERT_EQ(GdipCreateStringFormat(0, 0, &fmt), Ok);
  // Centring both ways puts the text's middle at that of the layout, (20 + 200 / 2, 10 + 100 / 2)
  // = (120, 60), whatever the glyphs measure.
  GdipSetStringFormatAlign(fmt, StringAlignmentCenter);
  GdipSetStringFormatLineAlign(fmt, StringAlignmentCenter);
  GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
  const GpRectF layout{20, 10, 200, 100};
  const char16_t* text = u"相册印章";
  GpRectF box{};
  int32_t fitted = 0, lines = 0;
  ASSERT_EQ(GdipMeasureString(g, text, -1, font, &layout, fmt, &box, &fitted, &lines), Ok);
  EXPECT_EQ(fitted, 4);
  EXPECT_EQ(lines, 1);
  EXPECT_NEAR(box.Width, 4 * 24 + 2 * 4, 3);  // four ems and the padding
  EXPECT_NEAR(box.X + box.Width / 2, 120, 1);
  EXPECT_NEAR(box.Y + box.Height / 2, 60, 1);
  BrushPtr black(Solid(kBlack));
  ASSERT_EQ(GdipDrawString(g, text, -1, font, &layout, fmt, black.get()), Ok);
  Shot("text_chinese");
  int inked = 0, outside = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 240; ++x) {
      // Black text on white is grey, so the green byte alone gives the brightness. Faint
      // antialiased edge pixels, above 128, do not count as ink.
      if (((At(x, y) >> 8) & 255) > 128) continue;
      ++inked;
      if (x < box.X - 1 || x > box.X + box.Width + 1 || y < box.Y - 1 || y > box.Y + box.Height + 1) ++outside;
    }
  // Without this the check for ink outside the box would pass when nothing was drawn at all.
  EXPECT_GT(inked, 200);
  EXPECT_EQ(outside, 0);
  // A narrow rectangle wraps onto more lines.
  const GpRectF narrow{0, 0, 60, 0};
  // Four 24 pixel characters need about 96 pixels and only 60 are given, so at least two lines are
  // needed. The layout height of 0 sets no limit on them.
  ASSERT_EQ(GdipMeasureString(g, text, -1, font, &narrow, fmt, &box, nullptr, &lines), Ok);
  EXPECT_GE(lines, 2);
  EXPECT_LE(box.Width, 60);
  GdipDeleteStringFormat(fmt);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(f);
}

TEST_F(GdipDraw, TextAddedToAPathFillsLikeDrawnText) {
  Canvas(200, 60);
  GpFontFamily* f = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Tahoma", nullptr, &f), Ok);
  GpStringFormat* fmt = nullptr;
  // The typographic format adds no padding at the sides, so the outline can be checked against the
  // layout's origin directly.
  ASSERT_EQ(GdipStringFormatGetGenericTypographic(&fmt), Ok);
  GpPath* p = nullptr;
  GdipCreatePath(FillModeWinding, &p);
  const GpRectF at{10, 5, 0, 0};
  // A path takes the family, style and em size itself instead of a GpFont. The empty layout
  // rectangle gives only the origin, so the text does not wrap.
  ASSERT_EQ(GdipAddPathString(p, u"Seal 印", -1, f, FontStyleBold, 40, &at, fmt), Ok);
  int32_t n = 0;
  GdipGetPointCount(p, &n);
  EXPECT_GT(n, 20);
  GpRectF b{};
  GdipGetPathWorldBounds(p, &b, nullptr, nullptr);
  EXPECT_GE(b.X, 10);
  EXPECT_GE(b.Y, 5);
  EXPECT_LT(b.Y + b.Height, 5 + 40 * 1.3);
  BrushPtr black(Solid(kBlack));
  GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
  ASSERT_EQ(GdipFillPath(g, black.get(), p), Ok);
  int inked = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) inked += ((At(x, y) >> 8) & 255) < 128;
  EXPECT_GT(inked, 300);
  Shot("text_path");
  EXPECT_EQ(GdipAddPathString(p, u"x", -1, f, 0, 0, &at, fmt), InvalidParameter);
  GdipDeletePath(p);
  GdipDeleteStringFormat(fmt);
  GdipDeleteFontFamily(f);
}

TEST_F(GdipDraw, StraightAlphaMemoryKeepsUndrawnPixelsExactly) {
  // Transparent pixels with colour and a semi-transparent one that a
  // premultiplied round trip would change.
  std::vector<uint32_t> mem(4 * 2, 0x00FF8040);
  // With alpha 3 the green 0x7F premultiplies to 1 and comes back as 85, and the blue 1 becomes 0.
  // A round trip would thus return 0x03FF5500.
  mem[1] = 0x03FF7F01;
  mem[2] = 0x80102030;
  GpImage* b = nullptr;
  // The bitmap works on the caller's memory, 16 bytes for each row of four pixels, so mem has to
  // stay in place until the image is disposed.
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 2, 16, PixelFormat32bppARGB, reinterpret_cast<uint8_t*>(mem.data()), &b), Ok);
  GpGraphics* gg = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(b, &gg), Ok);
  BrushPtr red(Solid(0x80FF0000));
  ASSERT_EQ(GdipFillRectangleI(gg, red.get(), 3, 1, 1, 1), Ok);
  // The graphics is deleted before mem is read, so that its drawing has been written back by then.
  ASSERT_EQ(GdipDeleteGraphics(gg), Ok);
  EXPECT_EQ(mem[0], 0x00FF8040u);
  EXPECT_EQ(mem[1], 0x03FF7F01u);
  EXPECT_EQ(mem[2], 0x80102030u);
  EXPECT_EQ(mem[6], 0x00FF8040u);
  // Index 7 is row 1, column 3, the one pixel drawn. It was fully transparent, so the result is
  // the brush's own colour and the hidden 0xFF8040 must not mix in.
  EXPECT_TRUE(Near(mem[7], 0x80FF0000, 2)) << Hex(mem[7]);
  GdipDisposeImage(b);
}

TEST_F(GdipDraw, BottomUpMemoryIsDrawnTheRightWayUp) {
  // Rows bottom-up: the first row in GDI+ is the last in memory.
  std::vector<uint32_t> mem(3 * 3, 0);
  GpImage* b = nullptr;
  // The start pointer is the last row in memory and the stride of -12 steps back three pixels a
  // row, so row y begins at mem[6 - 3 * y].
  ASSERT_EQ(GdipCreateBitmapFromScan0(3, 3, -12, PixelFormat32bppPARGB,
                                      reinterpret_cast<uint8_t*>(mem.data() + 6), &b),
            Ok);
  GpGraphics* gg = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(b, &gg), Ok);
  BrushPtr blue(Solid(kBlue));
  GdipFillRectangleI(gg, blue.get(), 0, 0, 3, 1);
  GdipDeleteGraphics(gg);
  EXPECT_EQ(mem[6], kBlue);
  EXPECT_EQ(mem[8], kBlue);
  EXPECT_EQ(mem[0], 0u);
  EXPECT_EQ(mem[3], 0u);
  GdipDisposeImage(b);
}

TEST_F(GdipDraw, DcGraphicsTakeTheWindowOriginAndTheClip) {
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 30;
  // A negative height makes the rows run top-down, which lets px below index them as y * 30 + x.
  bi.bmiHeader.biHeight = -30;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  // Logical (5, 5) becomes device (0, 0), so device coordinates are the logical ones less 5.
  SetWindowOrgEx(dc, 5, 5, nullptr);
  IntersectClipRect(dc, 0, 0, 15, 15);  // logical: device 0..10
  GpGraphics* gg = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &gg), Ok);
  BrushPtr red(Solid(kRed));
  ASSERT_EQ(GdipFillRectangleI(gg, red.get(), 5, 5, 20, 20), Ok);  // device 0..20, clipped to 0..10
  ASSERT_EQ(GdipResetClip(gg), Ok);  // the DC's clip stays
  // Lands on device 15 to 25, outside the DC's clip. Pixel (17, 17) would turn red if the reset
  // had lifted that clip as well.
  ASSERT_EQ(GdipFillRectangleI(gg, red.get(), 20, 20, 10, 10), Ok);
  GdipDeleteGraphics(gg);
  auto px = [&](int x, int y) { return static_cast<uint32_t*>(bits)[y * 30 + x]; };
  EXPECT_EQ(px(0, 0), kRed);
  EXPECT_EQ(px(9, 9), kRed);
  EXPECT_EQ(px(10, 5), 0u);
  EXPECT_EQ(px(17, 17), 0u);
  // The DC's former bitmap is selected back first, because a bitmap still selected into a DC
  // cannot be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

}  // namespace
