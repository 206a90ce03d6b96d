/*
 * Checks the helpers that map between file extensions, picture kinds and graphic classes, and
 * those that scale, convert and rotate pictures. Sources are built in memory or painted and saved,
 * and results are judged by class, size and single pixels. JPEG rotation is held against a file
 * turned by the jpegtran program, which has to be installed. The functions that make a graphic
 * return a raw pointer the caller owns, so tests wrap it in a unique_ptr at once. The affine
 * matrix is tested with plain numbers.
 */
#include "Pub/GraphicUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Pub/Jpeg2k.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

TEST(PictureKinds, ExtensionsAndClasses) {
  struct TCase {
    const char16_t* Ext;
    TPictureKind Kind;
  };
  // The lookup ignores case, and an empty or unknown extension falls back to JPEG.
  for (TCase C : {TCase{u"TIFF", pkTIFF}, TCase{u"Jpeg", pkJPEG}, TCase{u"", pkJPEG}, TCase{u"txt", pkJPEG},
                  TCase{u"dib", pkBMP}, TCase{u"jp2", pkJPEG2000}, TCase{u"EMF", pkEMF}, TCase{u"ico", pkIcon}})
    EXPECT_EQ(ExtToPictureKind(C.Ext), C.Kind) << WideToUtf8(C.Ext);
  // The top bit of a kind is ignored: 130 is 0x82, so kind 2 remains. Kind 10 is beyond the known
  // ones and has no extension.
  EXPECT_EQ(PictureKindToExt(130), u"jpg");
  EXPECT_EQ(PictureKindToExt(10), u"");
  // Only the dot in the file name counts, not the one in the folder.
  EXPECT_EQ(FilePictureKind(u"C:\\a.b\\photo.PNG"), pkPNG);
  EXPECT_EQ(GraphicClassToPictureKind(&TGPGraphic::ClassRef), pkNone);
  EXPECT_EQ(GraphicClassToPictureKind(&TBMPImage::ClassRef), pkBMP);
  EXPECT_EQ(GraphicClassToPictureKind(&TIcon::ClassRef), pkIcon);
  for (TPictureKind K = 1; K <= 8; ++K) EXPECT_EQ(GraphicClassToPictureKind(PictureKindClass(K)), K);
  // EMF and WMF share one class, so the way back from the class yields WMF and the round trip
  // above does not hold for EMF.
  EXPECT_EQ(GraphicClassToPictureKind(PictureKindClass(pkEMF)), pkWMF);
  TJPEGImage J;
  EXPECT_TRUE(IsGraphicOfKind(&J, pkJPEG | 0x80));
  EXPECT_FALSE(IsGraphicOfKind(&J, pkNone));
}

// Makes a clear picture of the given size, owned by the caller. Bitmap mode must be on before the
// sizes are set, since other pictures refuse a new size.
TGPGraphic* Blank(int W, int H) {
  auto* G = new TGPGraphic();
  G->SetPixelFormat(pf32bit);
  G->SetBitmapMode(true);
  G->SetWidth(W);
  G->SetHeight(H);
  return G;
}

TEST(PictureScaling, FitsWithoutEnlarging) {
  struct TCase {
    int W, H, ExpectW, ExpectH;
  };
  // The tighter side sets the scale: 800/3000 turns 2000 into 533.3, cut to 533, and 800/4000
  // turns 1000 into 200. A picture already inside the box keeps its size.
  for (TCase C : {TCase{3000, 2000, 800, 533}, TCase{400, 300, 400, 300}, TCase{1000, 4000, 200, 800}}) {
    std::unique_ptr<TGPGraphic> G(Blank(C.W, C.H));
    std::unique_ptr<TGPGraphic> F(FitGraphic(G.get(), 800, 800, &TJPEGImage::ClassRef));
    ASSERT_TRUE(F);
    EXPECT_EQ(F->ClassType(), &TJPEGImage::ClassRef);
    EXPECT_EQ(F->Width(), C.ExpectW) << C.W;
    EXPECT_EQ(F->Height(), C.ExpectH) << C.W;
  }
}

TEST(PictureScaling, TransparencyBecomesWhite) {
  std::unique_ptr<TGPGraphic> G(Blank(20, 20));  // all clear
  {
    auto Gr = TGPGraphics::CreateFromImage(G->GetGPImage());
    TGPSolidBrush Red(0xFFFF0000u);
    Gr->PaintRect(&Red, 0, 0, 10, 20);
  }
  // At half size, column 8 comes from the clear right half and column 2 from the red left half.
  std::unique_ptr<TGPGraphic> S(ScaleGraphic(G.get(), &TPNGImage::ClassRef, 0.5));
  ASSERT_EQ(S->Width(), 10);
  ARGB Px = 0;
  GdipBitmapGetPixel(S->GetGPImage()->NativeImage, 8, 5, &Px);
  EXPECT_EQ(Px, 0xFFFFFFFFu);
  GdipBitmapGetPixel(S->GetGPImage()->NativeImage, 2, 5, &Px);
  EXPECT_EQ(Px, 0xFFFF0000u);
  // A platform bitmap goes through a canvas.
  TBitmap B(8, 8);
  B.Canvas()->Brush()->SetColor(clBlue);
  B.Canvas()->FillRect(Rect(0, 0, 8, 8));
  std::unique_ptr<TGPGraphic> T(ScaleGraphic(&B, &TGPGraphic::ClassRef, 2));
  ASSERT_EQ(T->Width(), 16);
  GdipBitmapGetPixel(T->GetGPImage()->NativeImage, 8, 8, &Px);
  EXPECT_EQ(Px, 0xFF0000FFu);
}

TEST(PictureConversion, BetweenClasses) {
  TBitmap B(6, 4);
  B.Canvas()->SetPixels(1, 1, clRed);
  std::unique_ptr<TGraphic> P(ConvertGraphicToKind(&B, pkPNG));
  ASSERT_TRUE(P);
  EXPECT_EQ(P->ClassType(), &TPNGImage::ClassRef);
  EXPECT_EQ(P->Width(), 6);
  std::unique_ptr<TGraphic> Back(ConvertGraphic(P.get(), &TBitmap::ClassRef));
  ASSERT_TRUE(Back);
  EXPECT_EQ(static_cast<TBitmap*>(Back.get())->Canvas()->Pixels(1, 1), clRed);
  // An icon cannot take a bitmap, not even through one.
  EXPECT_THROW(ConvertGraphic(&B, &TIcon::ClassRef), EConvertError);
  TMemoryStream S;
  P->SaveToStream(&S);
  // The conversion reads from the current position, which the save left at the end.
  S.SetPosition(0);
  std::unique_ptr<TGraphic> J(ConvertStreamGraphic(&S, pkPNG, pkJPEG2000));
  ASSERT_TRUE(J);
  EXPECT_EQ(J->ClassType(), &TJPEG2Image::ClassRef);
  EXPECT_EQ(J->Height(), 4);
}

// Pixels of a decoded picture file, as ARGB.
std::vector<ARGB> Decoded(const WideString& File, int* W, int* H) {
  auto I = LoadGPImageFromFile(File);
  GpSize S = I->BoundsSize();
  *W = S.Width;
  *H = S.Height;
  std::vector<ARGB> V;
  // Rows outside, columns inside: two results can be compared element by element only if their
  // sizes agree too.
  for (int Y = 0; Y < S.Height; ++Y)
    for (int X = 0; X < S.Width; ++X) {
      ARGB P = 0;
      GdipBitmapGetPixel(I->NativeImage, X, Y, &P);
      V.push_back(P);
    }
  return V;
}

TEST(PictureRotation, LosslessJPEGMatchesJpegtran) {
  std::string Dir = fixtures::OutDir("pub_rotate");
  WideString WDir = W(Dir);
  // Files of an earlier run would make copy_file below throw and would upset the list of names at
  // the end.
  for (auto& E : std::filesystem::directory_iterator(Dir)) std::filesystem::remove(E.path());
  // Noise shows any re-encoding; 64 x 48 is whole 16 x 16 blocks.
  auto B = TGPBitmap::CreateBlank(64, 48, PixelFormat32bppARGB);
  // A fixed seed gives the same picture on each run.
  std::mt19937 Rng(7);
  {
    auto G = TGPGraphics::CreateFromImage(B.get());
    for (int Y = 0; Y < 48; Y += 4)
      for (int X = 0; X < 64; X += 4) {
        TGPSolidBrush Br(0xFF000000u | (Rng() & 0xFFFFFF));
        G->PaintRect(&Br, X, Y, 4, 4);
      }
  }
  WideString Photo = WDir + u"/photo.jpg";
  B->SaveToFile(Photo, ImageFormatJPEG);
  std::filesystem::copy_file(Dir + "/photo.jpg", Dir + "/orig.jpg");
  // With -perfect jpegtran fails rather than leave edge blocks unturned; the test therefore needs
  // sides that are whole blocks.
  ASSERT_EQ(fixtures::Run({"jpegtran", "-rotate", "90", "-perfect", "-outfile", Dir + "/ref.jpg", Dir + "/orig.jpg"}),
            0);

  // An angle that is no quarter turn is refused with false, and the file keeps its bytes.
  EXPECT_FALSE(RotateImageFile(Photo, Photo, 45));
  EXPECT_EQ(fixtures::ReadFile(Dir + "/photo.jpg"), fixtures::ReadFile(Dir + "/orig.jpg"));
  ASSERT_TRUE(RotateImageFile(Photo, Photo, 90));
  int W1, H1, W2, H2;
  auto Mine = Decoded(Photo, &W1, &H1);
  auto Ref = Decoded(WDir + u"/ref.jpg", &W2, &H2);
  EXPECT_EQ(W1, 48);
  EXPECT_EQ(H1, 64);
  EXPECT_EQ(W1, W2);
  EXPECT_EQ(H1, H2);
  // Decoded pixels are compared, not file bytes, since two lossless files may differ in how they
  // are written.
  EXPECT_TRUE(Mine == Ref);
  // In place leaves nothing behind.
  std::vector<std::string> Names;
  for (auto& E : std::filesystem::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  // A directory is listed in no fixed order.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"orig.jpg", "photo.jpg", "ref.jpg"}));
  // To another file, another format: the pixels turn.
  WideString Png = WDir + u"/wide.png";
  {
    auto P = TGPBitmap::CreateBlank(30, 10, PixelFormat32bppARGB);
    P->SaveToFile(Png, ImageFormatPNG);
  }
  // The target comes first and the source second. A turn by 270 degrees swaps the sides, 30 x 10
  // to 10 x 30.
  ASSERT_TRUE(RotateImageFile(WDir + u"/tall.png", Png, 270));
  auto Tall = Decoded(WDir + u"/tall.png", &W1, &H1);
  EXPECT_EQ(W1, 10);
  EXPECT_EQ(H1, 30);
  EXPECT_THROW(RotateImageFile(WDir + u"/x.abc", WDir + u"/x.abc", 90), EInvalidGraphic);
}

TEST(Affine, MultiplyAndTranslate) {
  TAffine A;
  TAffine Zero(false);
  // A matrix of zeros is refused, and the identity in A must survive the refusal.
  EXPECT_FALSE(A.Multiply(Zero));
  EXPECT_EQ(A.M11, 1);
  EXPECT_EQ(A.M22, 1);
  // Rotating by 90 degrees about (10, 5): (10, 0) goes to (15, 5).
  TAffine Rot(false);
  Rot.M12 = 1;
  Rot.M21 = -1;
  // Steps apply in the order they are called: (10, 0) moves to (0, -5), turns to (5, 0), and moves
  // back to (15, 5). Without the two moves the turn would be about the origin.
  A.Translate(-10, -5);
  ASSERT_TRUE(A.Multiply(Rot));
  A.Translate(10, 5);
  float X = 10, Y = 0;
  EXPECT_FLOAT_EQ(X * A.M11 + Y * A.M21 + A.Dx, 15);
  EXPECT_FLOAT_EQ(X * A.M12 + Y * A.M22 + A.Dy, 5);
}

}  // namespace
