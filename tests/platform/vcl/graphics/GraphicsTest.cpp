/*
 * Draws into small in-memory bitmaps and reads single pixels back, so canvases, bitmaps, icons and
 * pictures are judged by their result and no window is needed. The stream tests fill a memory
 * stream and must set it back to position 0 before loading from it. Tests build their own objects,
 * but the table of file formats belongs to the TPicture class and outlives a test, so the test
 * that changes it registers TBitmap again at its end.
 */
#include "platform/vcl/Graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

TColor At(TBitmap& B, int X, int Y) { return B.Canvas()->Pixels(X, Y); }

TEST(Canvas, ShapesTakeThePenAndBrushOfTheMoment) {
  TBitmap B(20, 10);
  B.SetPixelFormat(pf32bit);
  TCanvas* C = B.Canvas();
  C->Brush()->SetColor(clRed);
  // The right and bottom edges are exclusive: this fills columns 0 to 9 and the next fill starts
  // at column 10 without overlap.
  C->FillRect(Rect(0, 0, 10, 10));
  // Changing the brush while it is selected must take effect at once.
  C->Brush()->SetColor(clBlue);
  C->FillRect(Rect(10, 0, 20, 10));
  EXPECT_EQ(At(B, 5, 5), clRed);
  EXPECT_EQ(At(B, 15, 5), clBlue);
  C->Pen()->SetColor(clLime);
  C->MoveTo(0, 0);
  C->LineTo(20, 0);
  EXPECT_EQ(At(B, 7, 0), clLime);
  // The pen position is kept as given, even though x = 20 lies just outside the 20 pixel wide
  // bitmap.
  EXPECT_EQ(C->PenPos(), Point(20, 0));
  C->Brush()->SetStyle(bsClear);
  C->Pen()->SetColor(clBlack);
  // The outline runs through columns 2 and 7, so (2, 5) lies on the left edge and (5, 5) inside,
  // where the first red fill must survive.
  C->Rectangle(2, 2, 8, 8);
  EXPECT_EQ(At(B, 2, 5), clBlack);
  EXPECT_EQ(At(B, 5, 5), clRed);  // a clear brush leaves the inside
}

TEST(Canvas, ObjectsChangedWhileSelectedLeakNoHandles) {
  // Counted before the bitmap exists and compared after the inner scope has destroyed it, so the
  // handles of the bitmap and its canvas must be gone too.
  size_t Before = fotgdi::LiveObjects();
  {
    TBitmap B(8, 8);
    for (int I = 0; I < 20; ++I) {
      // Each change is followed by drawing, so that the next round changes a font or pen that has
      // already been in use.
      B.Canvas()->Font()->SetSize(8 + I);
      B.Canvas()->TextOut(0, 0, u"x");
      B.Canvas()->Pen()->SetWidth(1 + I % 3);
      B.Canvas()->LineTo(I % 8, 7);
    }
  }
  EXPECT_EQ(fotgdi::LiveObjects(), Before);
}

TEST(Canvas, TextMeasuresAndDraws) {
  TBitmap B(100, 30);
  TCanvas* C = B.Canvas();
  C->Brush()->SetColor(clWhite);
  C->FillRect(Rect(0, 0, 100, 30));
  C->Font()->SetColor(clBlack);
  int W1 = C->TextWidth(u"i");
  int W5 = C->TextWidth(u"WWWWW");
  // Five glyphs against three times the width of one: this holds even in a font where all glyphs
  // are equally wide, where it compares 5 with 3.
  EXPECT_GT(W5, W1 * 3);
  EXPECT_GT(C->TextHeight(u""), 5);
  C->Brush()->SetStyle(bsClear);
  C->TextOut(2, 2, u"WWW");
  bool Dark = false;
  // Searches an area instead of testing one pixel, because the exact glyph shapes depend on the
  // font. The clear brush keeps the background white, so a pixel that differs comes from the text.
  for (int X = 0; X < 40; ++X)
    for (int Y = 0; Y < 20; ++Y) Dark |= At(B, X, Y) != clWhite;
  EXPECT_TRUE(Dark);
  // A canvas that belongs to no bitmap and has no handle has nothing to draw on, and must raise.
  EXPECT_THROW(TCanvas().LineTo(1, 1), EInvalidOperation);
}

TEST(Canvas, CopyRectAndStretchDraw) {
  TBitmap Src(2, 2);
  Src.SetPixelFormat(pf24bit);
  Src.Canvas()->SetPixels(0, 0, clRed);
  Src.Canvas()->SetPixels(1, 0, clLime);
  Src.Canvas()->SetPixels(0, 1, clBlue);
  Src.Canvas()->SetPixels(1, 1, clYellow);
  TBitmap Dst(8, 8);
  // Each source pixel grows to a 4 x 4 block. Pixel (6, 1) falls in block (1, 0), which is lime in
  // the source.
  Dst.Canvas()->StretchDraw(Rect(0, 0, 8, 8), &Src);
  EXPECT_EQ(At(Dst, 1, 1), clRed);
  EXPECT_EQ(At(Dst, 6, 1), clLime);
  EXPECT_EQ(At(Dst, 1, 6), clBlue);
  EXPECT_EQ(At(Dst, 6, 6), clYellow);
  TBitmap Part(4, 4);
  // Takes the lower right quarter, which came entirely from the yellow source pixel.
  Part.Canvas()->CopyRect(Rect(0, 0, 4, 4), Dst.Canvas(), Rect(4, 4, 8, 8));
  EXPECT_EQ(At(Part, 2, 2), clYellow);
}

TEST(Bitmap, TransparentDrawLeavesTheKeyColour) {
  TBitmap Sprite(4, 4);
  Sprite.SetPixelFormat(pf24bit);
  Sprite.Canvas()->Brush()->SetColor(clFuchsia);
  Sprite.Canvas()->FillRect(Rect(0, 0, 4, 4));
  Sprite.Canvas()->SetPixels(1, 1, clNavy);
  Sprite.SetTransparent(true);
  EXPECT_EQ(Sprite.TransparentColor(), clFuchsia);  // bottom-left pixel
  TBitmap Back(4, 4);
  Back.Canvas()->Brush()->SetColor(clGreen);
  Back.Canvas()->FillRect(Rect(0, 0, 4, 4));
  Back.Canvas()->Draw(0, 0, &Sprite);
  EXPECT_EQ(At(Back, 0, 0), clGreen);
  EXPECT_EQ(At(Back, 1, 1), clNavy);
  // The mask: 1 where the key colour was.
  TBitmap M;
  // Works on a copy, because Mask turns the bitmap itself into a monochrome one.
  M.Assign(&Sprite);
  M.Mask(clFuchsia);
  EXPECT_TRUE(M.Monochrome());
  EXPECT_EQ(At(M, 0, 0), clWhite);
  EXPECT_EQ(At(M, 1, 1), clBlack);
}

TEST(Bitmap, AlphaPixelsBlendThroughScanLines) {
  TBitmap A(2, 1);
  A.SetPixelFormat(pf32bit);
  auto* P = static_cast<uint8_t*>(A.ScanLine(0));
  // The bytes of a pixel are blue, green, red, alpha. The second pixel still holds red 255 with
  // alpha 0, so getting plain blue there shows that the colour is weighted by its alpha.
  const uint8_t Px[8] = {0, 0, 255, 255, 0, 0, 255, 0};  // opaque red, clear
  std::memcpy(P, Px, 8);
  A.SetAlphaFormat(afDefined);
  TBitmap Back(2, 1);
  Back.Canvas()->Brush()->SetColor(clBlue);
  Back.Canvas()->FillRect(Rect(0, 0, 2, 1));
  Back.Canvas()->Draw(0, 0, &A);
  EXPECT_EQ(At(Back, 0, 0), clRed);
  EXPECT_EQ(At(Back, 1, 0), clBlue);
  // The bitmap is one row high, so row 1 is the first one out of range.
  EXPECT_THROW(A.ScanLine(1), EInvalidGraphicOperation);
  TBitmap Dev(2, 2);
  EXPECT_EQ(Dev.PixelFormat(), pfDevice);
  EXPECT_THROW(Dev.ScanLine(0), EInvalidGraphicOperation);
}

TEST(Bitmap, SizeChangesKeepPixelsAndWhitenTheRest) {
  TBitmap B(2, 2);
  B.SetPixelFormat(pf24bit);
  B.Canvas()->SetPixels(1, 1, clRed);
  B.SetSize(4, 3);
  EXPECT_EQ(B.Width(), 4);
  EXPECT_EQ(At(B, 1, 1), clRed);
  EXPECT_EQ(At(B, 3, 2), clWhite);
  int Changes = 0;
  // Attached only after the first resize, so the count covers just the two calls below: the same
  // size again is silent, a new width notifies once.
  B.OnChange = [&](TObject*) { ++Changes; };
  B.SetSize(4, 3);
  EXPECT_EQ(Changes, 0);
  B.SetWidth(5);
  EXPECT_EQ(Changes, 1);
}

// A format to save in and the format expected after loading. They differ for pf1bit and pfDevice,
// which both come back as pf24bit.
struct TRoundTrip {
  TPixelFormat Format;
  TPixelFormat Loaded;
};
class BitmapStream : public ::testing::TestWithParam<TRoundTrip> {};
TEST_P(BitmapStream, SavesAndLoadsBMP) {
  TBitmap B(5, 3);
  B.SetPixelFormat(GetParam().Format);
  B.Canvas()->Brush()->SetColor(clWhite);
  B.Canvas()->FillRect(Rect(0, 0, 5, 3));
  B.Canvas()->SetPixels(0, 0, clBlack);
  // A one-bit bitmap cannot hold teal, so black stands in. The last pixel of the last row shows
  // that row padding is handled: 5 pixels of 3 bytes make 15, stored as 16.
  B.Canvas()->SetPixels(4, 2, GetParam().Format == pf1bit ? clBlack : clTeal);
  TMemoryStream S;
  B.SaveToStream(&S);
  S.SetPosition(0);
  TBitmap L;
  L.LoadFromStream(&S);
  EXPECT_EQ(L.Width(), 5);
  EXPECT_EQ(L.Height(), 3);
  EXPECT_EQ(L.PixelFormat(), GetParam().Loaded);
  EXPECT_EQ(At(L, 0, 0), clBlack);
  EXPECT_EQ(At(L, 1, 0), clWhite);
  EXPECT_EQ(At(L, 4, 2), GetParam().Format == pf1bit ? clBlack : clTeal);
}
INSTANTIATE_TEST_SUITE_P(Formats, BitmapStream,
                         ::testing::Values(TRoundTrip{pf24bit, pf24bit}, TRoundTrip{pf32bit, pf32bit},
                                           TRoundTrip{pf1bit, pf24bit}, TRoundTrip{pfDevice, pf24bit}));

// A 4 x 2 BMP with an 8-bit palette of two colours, bottom-up.
std::vector<uint8_t> PaletteBMP() {
  // The pixel offset is 14 + 40 + 8 = 62, right behind the palette; with 8 bytes of rows the file
  // has 70 bytes.
  std::vector<uint8_t> V = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 8, 0, 0, 0,
                            40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t Pal[] = {255, 0, 0, 0, 0, 255, 0, 0};  // blue, green
  V.insert(V.end(), Pal, Pal + 8);
  const uint8_t Rows[] = {0, 0, 0, 0, 1, 1, 1, 0};  // bottom row blue; top row green but the last
  V.insert(V.end(), Rows, Rows + 8);
  return V;
}

TEST(Bitmap, LoadsPaletteBMP) {
  auto V = PaletteBMP();
  TMemoryStream S;
  S.WriteBuffer(V.data(), V.size());
  S.SetPosition(0);
  TBitmap B;
  B.LoadFromStream(&S);
  // The row stored last is the top one: its indices 1, 1, 1, 0 give green at x = 0 and blue at x =
  // 3.
  EXPECT_EQ(At(B, 0, 0), clLime);
  EXPECT_EQ(At(B, 3, 0), clBlue);
  EXPECT_EQ(At(B, 2, 1), clBlue);
}

TEST(Bitmap, DamagedBMPRaisesAndKeepsThePicture) {
  struct TCase {
    size_t Offset;
    uint8_t Value;
  };
  // Each case overwrites one byte of an otherwise valid file. For example, 0x80 at offset 19 is
  // the second byte of the width and makes it 4 + 32768 = 32772, and 0xF0 at offset 10 moves the
  // pixels to 240 in a file of 70 bytes.
  const TCase Cases[] = {
      {0, 'X'},     // signature
      {18, 0},      // width 0
      {19, 0x80},   // width beyond any bound
      {26, 2},      // two planes
      {28, 7},      // 7 bits per pixel
      {30, 1},      // RLE compression
      {46, 0xFF},   // palette larger than its bits allow
      {10, 0xF0},   // pixel offset past the end
  };
  for (const TCase& C : Cases) {
    auto V = PaletteBMP();
    V[C.Offset] = C.Value;
    TMemoryStream S;
    S.WriteBuffer(V.data(), V.size());
    S.SetPosition(0);
    // Starts at a size the file does not have, so a width of 3 afterwards proves that the failed
    // load changed nothing there.
    TBitmap B(3, 3);
    EXPECT_THROW(B.LoadFromStream(&S), EInvalidGraphic) << C.Offset;
    EXPECT_EQ(B.Width(), 3) << C.Offset;
  }
  // Rows cut short.
  auto V = PaletteBMP();
  // Leaves 67 bytes: headers and palette are whole, but only 5 of the 8 row bytes remain, so the
  // error has to come from reading the rows.
  V.resize(V.size() - 3);
  TMemoryStream S;
  S.WriteBuffer(V.data(), V.size());
  S.SetPosition(0);
  TBitmap B;
  EXPECT_THROW(B.LoadFromStream(&S), EInvalidGraphic);
}

TEST(Icon, SavesAndLoadsWithAlpha) {
  TBitmap Color(16, 16);
  Color.SetPixelFormat(pf32bit);
  for (int Y = 0; Y < 16; ++Y) {
    auto* P = static_cast<uint32_t*>(Color.ScanLine(Y));
    for (int X = 0; X < 16; ++X) P[X] = X < 8 ? 0xFFFF0000u : 0;  // left half opaque red
  }
  TBitmap Mask(16, 16);
  Mask.SetPixelFormat(pf1bit);
  ICONINFO I;
  I.hbmColor = Color.Handle();
  I.hbmMask = Mask.Handle();
  TIcon Icon;
  // CreateIconIndirect copies both bitmaps, so Color and Mask keep their own handles.
  Icon.SetHandle(CreateIconIndirect(&I));
  EXPECT_EQ(Icon.Width(), 16);
  TMemoryStream S;
  Icon.SaveToStream(&S);
  S.SetPosition(0);
  // There is no file name here, so the picture has to recognise an icon from the stream's content.
  TPicture P;
  P.LoadFromStream(&S);
  ASSERT_TRUE(P.Graphic()->InheritsFrom(&TIcon::ClassRef));
  EXPECT_EQ(P.Width(), 16);
  TBitmap Back(16, 16);
  Back.Canvas()->Brush()->SetColor(clWhite);
  Back.Canvas()->FillRect(Rect(0, 0, 16, 16));
  Back.Canvas()->Draw(0, 0, P.Graphic());
  EXPECT_EQ(At(Back, 2, 2), clRed);
  EXPECT_EQ(At(Back, 12, 2), clWhite);
  TMemoryStream Bad;
  // The length is passed explicitly because the data contain zero bytes. The stream ends before
  // any picture data.
  Bad.WriteBuffer("\0\0\1\0\1\0", 6);
  Bad.SetPosition(0);
  EXPECT_THROW(TIcon().LoadFromStream(&Bad), EInvalidGraphic);
}

// Adds nothing but a class reference of its own, which lets the registry tell it from TBitmap.
class TMyBitmap : public TBitmap {
  FOT_GRAPHIC_CLASS(TMyBitmap)
};
FOT_GRAPHIC_CLASS_DEFINE(TMyBitmap, TBitmap);

TEST(Picture, FileFormatRegistry) {
  // Registered in upper case without a dot and found as ".myb", so lookup ignores both case and a
  // leading dot.
  TPicture::RegisterFileFormat(u"MYB", u"My bitmaps", &TMyBitmap::ClassRef);
  EXPECT_EQ(TPicture::FindGraphicClass(u".myb"), &TMyBitmap::ClassRef);
  EXPECT_EQ(TPicture::FindGraphicClass(u"bmp"), &TBitmap::ClassRef);
  WideString Filter = TPicture::GraphicFilter(&TBitmap::ClassRef);
  EXPECT_EQ(Filter, u"All (*.bmp;*.myb)|*.bmp;*.myb|Bitmaps (*.bmp)|*.bmp|My bitmaps (*.myb)|*.myb");

  std::filesystem::create_directories(FOT_TEST_OUTPUT "/vclgraphics");
  WideString Dir = W(FOT_TEST_OUTPUT "/vclgraphics");
  TBitmap B(3, 2);
  // Written by a plain TBitmap; on loading, the extension alone decides that a TMyBitmap is
  // created.
  B.SaveToFile(Dir + u"/a.myb");
  TPicture P;
  int Changes = 0;
  P.OnChange = [&](TObject*) { ++Changes; };
  P.LoadFromFile(Dir + u"/a.myb");
  EXPECT_EQ(P.Graphic()->ClassType(), &TMyBitmap::ClassRef);
  EXPECT_EQ(P.Width(), 3);
  EXPECT_EQ(Changes, 1);
  P.Bitmap()->Canvas()->SetPixels(0, 0, clRed);  // drawing notifies the picture
  EXPECT_GT(Changes, 1);

  // Unregistering TBitmap takes its descendants along.
  TPicture::UnregisterGraphicClass(&TBitmap::ClassRef);
  EXPECT_EQ(TPicture::FindGraphicClass(u"myb"), nullptr);
  EXPECT_EQ(TPicture::FindGraphicClass(u"bmp"), nullptr);
  try {
    P.LoadFromFile(Dir + u"/a.myb");
    ADD_FAILURE();
  } catch (const EInvalidGraphic& E) {
    EXPECT_EQ(E.Message(), u"Unknown picture file extension (.myb)");
  }
  // The registry is shared by the whole process, so later tests need the bmp entry back.
  TPicture::RegisterFileFormat(u"bmp", u"Bitmaps", &TBitmap::ClassRef);
}

TEST(Picture, AssignCopiesTheGraphic) {
  TBitmap B(2, 2);
  B.Canvas()->SetPixels(0, 0, clRed);
  TPicture P;
  P.SetGraphic(&B);
  // Changed after the picture took its copy, so the picture must stay red. This also makes B
  // differ from both pictures in the last check.
  B.Canvas()->SetPixels(0, 0, clBlue);
  EXPECT_EQ(P.Bitmap()->Canvas()->Pixels(0, 0), clRed);
  TPicture Q;
  Q.Assign(&P);
  EXPECT_TRUE(Q.Graphic()->Equals(P.Graphic()));
  EXPECT_FALSE(Q.Graphic()->Equals(&B));
}

TEST(Font, SizeAndHeightFollowThePixelsPerInch) {
  TFont F;
  EXPECT_EQ(F.Size(), 8);
  // Height is the negative of size * 96 / 72 at 96 pixels per inch: 8 gives 10.67, rounded to 11,
  // and 12 gives exactly 16.
  EXPECT_EQ(F.Height(), -11);
  F.SetSize(12);
  EXPECT_EQ(F.Height(), -16);
  F.SetStyle(fsBold | fsItalic);
  LOGFONTW L = F.LogFont();
  EXPECT_EQ(L.lfWeight, FW_BOLD);
  EXPECT_EQ(L.lfItalic, 1);
  TFont G;
  // G is given only the handle, so its height and style have to be read back from the font behind
  // it.
  G.SetHandle(F.Handle());
  EXPECT_EQ(G.Height(), -16);
  EXPECT_EQ(G.Style(), fsBold | fsItalic);
  EXPECT_EQ(ColorToRGB(clBtnFace), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FFu);
}

}  // namespace
