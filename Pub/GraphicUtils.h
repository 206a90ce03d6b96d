// Picture kinds, conversions between graphic classes, scaling into GDI+
// graphics, rotation of picture files and the affine transform of the viewer.
#pragma once

#include "Pub/GPGraphics.h"

using TPictureKind = uint8_t;
enum : TPictureKind {
  pkNone = 0, pkBMP = 1, pkJPEG = 2, pkGIF = 3, pkPNG = 4, pkJPEG2000 = 5, pkTIFF = 6, pkIcon = 7, pkWMF = 8,
  pkEMF = 9,
};

// Bit 7 of a kind is ignored everywhere.
WideString PictureKindToExt(TPictureKind Kind);
// Without the dot, any case; unknown and empty extensions count as JPEG.
TPictureKind ExtToPictureKind(const WideString& Ext);
TPictureKind FilePictureKind(const WideString& FileName);
TGraphicClass PictureKindClass(TPictureKind Kind);
TPictureKind GraphicClassToPictureKind(TGraphicClass GraphicClass);
bool IsGraphicOfKind(TGraphic* Graphic, TPictureKind Kind);

// New graphics owned by the caller, or nil.
TGraphic* ConvertGraphic(TGraphic* Graphic, TGraphicClass TargetClass);
TGraphic* ConvertGraphicToKind(TGraphic* Graphic, TPictureKind Kind);
TGraphic* ConvertStreamGraphic(TStream* Stream, TPictureKind FromKind, TPictureKind ToKind);
// TargetClass is TGPGraphic or one of its format classes; transparent areas
// become white.  Failures raise.
TGPGraphic* ScaleGraphic(TGraphic* Graphic, TGraphicClass TargetClass, double Factor);
// The same into a W x H picture.
TGPGraphic* ScaleGraphicTo(TGraphic* Graphic, TGraphicClass TargetClass, int W, int H);
// Never enlarges.
TGPGraphic* FitGraphic(TGraphic* Graphic, int MaxWidth, int MaxHeight, TGraphicClass TargetClass);

// Degrees 0, 90, 180 or 270; JPEG pictures turn without loss.
bool RotateGraphicToFile(const WideString& TargetFile, TGraphic* Graphic, int Degrees);
// In place (TargetFile == SourceFile) through a temporary file in its folder.
bool RotateImageFile(const WideString& TargetFile, const WideString& SourceFile, int Degrees);

// The layout of the world-transform record.
struct TAffine {
  float M11 = 0, M12 = 0, M21 = 0, M22 = 0, Dx = 0, Dy = 0;
  explicit TAffine(bool Identity = true) {
    if (Identity) Reset();
  }
  void Reset() {
    M11 = M22 = 1;
    M12 = M21 = Dx = Dy = 0;
  }
  // This applied first, then Other; false and no change for a singular Other.
  bool Multiply(const TAffine& Other);
  bool Translate(float X, float Y) {
    Dx += X;
    Dy += Y;
    return true;
  }
};
static_assert(sizeof(TAffine) == 24);
