/*
 * Runs the picture classes through real files, streams, resources and canvases and checks sizes,
 * formats and pixels. The fixture paints a picture in two colours and saves it in the format a
 * test asks for; the test then loads that file through a picture class, so encoder and decoder are
 * both at work. Red on the left and blue on the right let a test tell from two pixels whether
 * scaling, assigning or drawing kept the picture in place. Files go to one shared folder, so each
 * test uses its own file names.
 */
#include "Pub/GPGraphics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/Resources.h"

namespace {

class GPGraphics : public ::testing::Test {
protected:
  void SetUp() override {
    // Succeeds when the folder is already there, so it can run before each test.
    std::filesystem::create_directories(FOT_TEST_OUTPUT "/gpgraphics");
    // Ends in a slash because file names are appended to it directly.
    Dir = W(FOT_TEST_OUTPUT "/gpgraphics/");
  }
  // A picture file of the format: left half red, right half blue.
  WideString MakeFile(const char* Name, const GUID& Format, int Width, int Height, bool Alpha = false) {
    auto B = TGPBitmap::CreateBlank(Width, Height, PixelFormat32bppARGB);
    auto G = TGPGraphics::CreateFromImage(B.get());
    G->FillColor(Alpha ? 0 : 0xFFFFFFFFu);
    TGPSolidBrush Red(0xFFFF0000u), Blue(0xFF0000FFu);
    // With Alpha the ground is clear and red fills only the upper half of its side, which leaves
    // the lower left quarter transparent.
    G->PaintRect(&Red, 0, 0, Width / 2, Alpha ? Height / 2 : Height);
    // The width is what the red half left over, so an odd width leaves no unpainted column: 5
    // gives 2 red and 3 blue.
    G->PaintRect(&Blue, Width / 2, 0, Width - Width / 2, Height);
    // The graphics object must go before the save, so that its drawing on the bitmap is finished.
    G.reset();
    WideString F = Dir + W(Name);
    B->SaveToFile(F, Format);
    return F;
  }
  WideString Dir;
};

TEST_F(GPGraphics, PictureContainerLoadsThroughTheFormatClasses) {
  WideString F = MakeFile("a.jpg", ImageFormatJPEG, 64, 48);
  TPicture P;
  P.LoadFromFile(F);
  // Classes are compared by the address of their ClassRef; the cast below relies on this check.
  ASSERT_EQ(P.Graphic()->ClassType(), &TJPEGImage::ClassRef);
  auto* J = static_cast<TJPEGImage*>(P.Graphic());
  EXPECT_EQ(J->PixelFormat(), pf24bit);
  EXPECT_EQ(J->Width(), 64);
  EXPECT_EQ(J->Height(), 48);
  EXPECT_EQ(J->CompressionQuality(), 90);
  // The lookup ignores case: "JPG" finds the same class as the lower case names.
  for (const char16_t* Ext : {u"jfif", u"jpeg", u"JPG"})
    EXPECT_EQ(TPicture::FindGraphicClass(Ext), &TJPEGImage::ClassRef) << WideToUtf8(Ext);
  EXPECT_EQ(TPicture::FindGraphicClass(u"tiff"), &TTIFImage::ClassRef);
  EXPECT_EQ(TPicture::FindGraphicClass(u"bmp"), &TBitmap::ClassRef);  // the platform's own stays
  EXPECT_EQ(TPicture::FindGraphicClass(u"wmf"), nullptr);
}

TEST_F(GPGraphics, PicturesLoadFromTheProgramsResources) {
  TPNGImage P;
  P.LoadFromResourceName(nullptr, u"PhotoError", RT_RCDATA);
  EXPECT_EQ(P.Width(), 80);
  EXPECT_EQ(P.Height(), 80);
  EXPECT_EQ(P.PixelFormat(), pf32bit);
  EXPECT_EQ(P.ImageFormat(), ImageFormatPNG);
  EXPECT_THROW(P.LoadFromResourceName(nullptr, u"NoSuchPicture", RT_RCDATA), EResNotFound);
  EXPECT_EQ(P.Width(), 80);  // a missing resource leaves the picture as it was
}

TEST_F(GPGraphics, MetafilesMeasureInScreenPixels) {
  // Placeable metafile: 960 x 480 units at 1440 to the inch.
  std::vector<uint8_t> V(22 + 18, 0);
  const uint8_t Head[] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0xC0, 0x03, 0xE0, 0x01, 0xA0, 0x05};
  std::copy(std::begin(Head), std::end(Head), V.begin());
  const uint8_t Wmf[] = {1, 0, 9, 0, 0, 3, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(Wmf), std::end(Wmf), V.begin() + 22);
  TMemoryStream S;
  S.WriteBuffer(V.data(), V.size());
  // Writing left the position at the end; loading starts from the current position.
  S.SetPosition(0);
  TMetaFileImage M;
  M.LoadFromStream(&S);
  // 960 / 1440 of an inch at 96 pixels to the inch is 64 pixels, and 480 / 1440 gives 32.
  EXPECT_EQ(M.Width(), 64);
  EXPECT_EQ(M.Height(), 32);
}

TEST_F(GPGraphics, FormatClassFixesTheSavedFormat) {
  WideString F = MakeFile("b.png", ImageFormatPNG, 40, 20);
  TJPEGImage J;
  J.LoadFromFile(F);
  TMemoryStream S;
  J.SaveToStream(&S);
  const auto* B = static_cast<const uint8_t*>(S.Memory());
  ASSERT_GT(S.Size(), 4);
  // FF D8 opens every JPEG file. The picture came from a PNG, so the class, not the loaded format,
  // decides what is written.
  EXPECT_EQ(B[0], 0xFF);
  EXPECT_EQ(B[1], 0xD8);
  // A transformation goes with the quality: the saved picture is turned.
  J.SetTransformation(1);
  J.SaveToFile(Dir + u"b_rot.jpg");
  TGPGraphic R;
  R.LoadFromFile(Dir + u"b_rot.jpg");
  EXPECT_EQ(R.Width(), 20);
  EXPECT_EQ(R.Height(), 40);
}

TEST_F(GPGraphics, GIFSaveQuantizesAPictureOfAnotherFormat) {
  WideString F = MakeFile("c.png", ImageFormatPNG, 30, 30);
  TGIFImage G;
  G.LoadFromFile(F);
  G.SaveToFile(Dir + u"c.gif");
  TGPGraphic L;
  L.LoadFromFile(Dir + u"c.gif");
  EXPECT_EQ(L.GetGPImage()->RawFormatGUID(), ImageFormatGIF);
  EXPECT_EQ(L.PixelFormat(), pf8bit);
  // A loaded GIF is written back byte for byte.
  TGIFImage Again;
  Again.LoadFromFile(Dir + u"c.gif");
  TMemoryStream A;
  Again.SaveToStream(&A);
  TFileStream Orig(Dir + u"c.gif", fmOpenRead);
  EXPECT_EQ(A.Size(), Orig.Size());
}

TEST_F(GPGraphics, SizesChangeOnlyInBitmapMode) {
  TJPEGImage J;
  J.LoadFromFile(MakeFile("d.jpg", ImageFormatJPEG, 16, 16));
  // ADD_FAILURE is reached only if SetWidth returns; the expected way out is the exception.
  try {
    J.SetWidth(10);
    ADD_FAILURE();
  } catch (const EInvalidGraphicOperation& E) {
    EXPECT_EQ(E.Message(), u"Cannot change the size of This image type");
  }
  TGPGraphic B;
  B.SetPixelFormat(pf32bit);
  // In bitmap mode the image is made once both sides are known, so the width alone leaves the
  // picture empty.
  B.SetBitmapMode(true);
  B.SetWidth(12);
  EXPECT_TRUE(B.Empty());  // no height yet
  B.SetHeight(7);
  ASSERT_FALSE(B.Empty());
  EXPECT_EQ(B.GetGPImage()->BoundsSize().Width, 12);
  EXPECT_EQ(B.GetGPImage()->BoundsSize().Height, 7);
}

TEST_F(GPGraphics, ThumbnailsFitTheBox) {
  TJPEGImage J;
  J.LoadFromFile(MakeFile("e.jpg", ImageFormatJPEG, 800, 600));
  struct TCase {
    int W, H, ExpectW, ExpectH;
  };
  // The smaller of the two ratios wins. For a 120 x 30 box they are 120/800 and 30/600, so 1/20 is
  // used and gives 40 x 30. The 1600 box shows that small pictures are enlarged.
  for (TCase C : {TCase{120, 120, 120, 90}, TCase{120, 30, 40, 30}, TCase{1600, 1600, 1600, 1200}}) {
    std::unique_ptr<TBMPImage> T(CreateGPThumbnail(&J, C.W, C.H));
    ASSERT_TRUE(T) << C.W;
    EXPECT_EQ(T->Width(), C.ExpectW);
    EXPECT_EQ(T->Height(), C.ExpectH);
  }
  EXPECT_EQ(J.Width(), 800);
  TGPGraphic Empty;
  EXPECT_EQ(CreateGPThumbnail(&Empty, 10, 10), nullptr);
}

TEST_F(GPGraphics, CoveringImagesTakeTheSmallestEighthThatCovers) {
  TJPEGImage J;
  J.LoadFromFile(MakeFile("cover.jpg", ImageFormatJPEG, 1600, 1200));
  struct TCase {
    int W, H, ExpectW, ExpectH;  // 0: no smaller image
  };
  // One eighth of 1600 x 1200 is 200 x 150. Width 201 needs two eighths, 400 x 300; width 1200
  // needs six, 1200 x 900. Seven eighths are 1400 wide, so 1401 would need the full size and
  // yields null, as does a zero side.
  for (TCase C : {TCase{200, 150, 200, 150}, TCase{201, 150, 400, 300}, TCase{318, 238, 400, 300},
                  TCase{1200, 100, 1200, 900}, TCase{1401, 1, 0, 0}, TCase{0, 10, 0, 0}}) {
    SCOPED_TRACE(C.W);
    std::unique_ptr<TBMPImage> T(CreateGPCoveringImage(&J, C.W, C.H));
    if (!C.ExpectW) {
      EXPECT_EQ(T, nullptr);
      continue;
    }
    ASSERT_TRUE(T);
    EXPECT_EQ(T->Width(), C.ExpectW);
    EXPECT_EQ(T->Height(), C.ExpectH);
    TBitmap B;
    B.Assign(T.get());
    // The samples lie in the middle of each half, away from the seam, and the mask drops the low
    // four bits of each channel because JPEG colours are not exact.
    EXPECT_EQ(B.Canvas()->Pixels(C.ExpectW / 4, C.ExpectH / 2) & 0xF0F0F0, clRed & 0xF0F0F0);
    EXPECT_EQ(B.Canvas()->Pixels(C.ExpectW * 3 / 4, C.ExpectH / 2) & 0xF0F0F0, clBlue & 0xF0F0F0);
  }
  TPNGImage P;
  P.LoadFromFile(MakeFile("cover.png", ImageFormatPNG, 1600, 1200));
  EXPECT_EQ(CreateGPCoveringImage(&P, 200, 150), nullptr) << "only a JPEG decodes smaller";
}

TEST_F(GPGraphics, AssignSharesAndConvertsToBitmaps) {
  TPNGImage P;
  P.LoadFromFile(MakeFile("f.png", ImageFormatPNG, 10, 10));
  TPNGImage Q;
  int Changes = 0;
  Q.OnChange = [&](TObject*) { ++Changes; };
  Q.Assign(&P);
  // Both pictures hold the same image object after Assign; no pixels are copied, and OnChange of
  // the target does not fire.
  EXPECT_EQ(Q.GetGPImage(), P.GetGPImage());
  EXPECT_EQ(Changes, 0);
  EXPECT_TRUE(Q.Equals(&P));
  TBitmap B;
  B.Assign(&P);
  EXPECT_EQ(B.Width(), 10);
  EXPECT_EQ(B.Canvas()->Pixels(1, 1), clRed);
  EXPECT_EQ(B.Canvas()->Pixels(8, 1), clBlue);
  // Back: a transparent bitmap keys its colour out.
  B.SetTransparentColor(clBlue);
  B.SetTransparent(true);
  TGPGraphic G;
  G.Assign(&B);
  ARGB Px = 0;
  // Column 8 was blue, the key colour, so its alpha is now 0; red at column 1 stays opaque.
  GdipBitmapGetPixel(G.GetGPImage()->NativeImage, 8, 1, &Px);
  EXPECT_EQ(Px >> 24, 0u);
  GdipBitmapGetPixel(G.GetGPImage()->NativeImage, 1, 1, &Px);
  EXPECT_EQ(Px, 0xFFFF0000u);
}

TEST_F(GPGraphics, DrawsOntoACanvasAndNeverRaises) {
  TPNGImage P;
  P.LoadFromFile(MakeFile("g.png", ImageFormatPNG, 10, 10));
  TBitmap B(20, 20);
  B.SetPixelFormat(pf32bit);
  B.Canvas()->StretchDraw(Rect(0, 0, 20, 20), &P);
  // Doubled to 20 pixels, the seam lies at column 10; columns 3 and 16 are well inside their
  // halves.
  EXPECT_EQ(B.Canvas()->Pixels(3, 10), clRed);
  EXPECT_EQ(B.Canvas()->Pixels(16, 10), clBlue);
  TCanvas NoDC;
  P.Draw(&NoDC, Rect(0, 0, 5, 5));  // nothing, no error
  TMemoryStream Bad;
  Bad.WriteBuffer("not a picture", 13);
  Bad.SetPosition(0);
  // Loading does raise, unlike drawing, and a failed load leaves the new picture empty.
  TPNGImage E;
  EXPECT_THROW(E.LoadFromStream(&Bad), GDIPlusException);
  EXPECT_TRUE(E.Empty());
}

}  // namespace
