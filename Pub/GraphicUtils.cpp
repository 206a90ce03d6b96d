/*
 * Maps picture kinds to file extensions and graphic classes, and converts, scales and rotates
 * pictures with the help of that mapping. A conversion creates an object of the target class and
 * lets Assign carry the picture over. Scaling draws into a new 32-bit GDI+ graphic. Rotation picks
 * its route by the loaded format: JPEG bytes are turned without decoding where possible, other
 * GDI+ images turn in place, and the rest go through a bitmap and back.
 */
#include "Pub/GraphicUtils.h"

#include <turbojpeg.h>

#include <cmath>

#include "Pub/Jpeg2k.h"
#include "Pub/WideFileFunc.h"

WideString PictureKindToExt(TPictureKind Kind) {
  static const char16_t* const Exts[] = {u"", u"bmp", u"jpg", u"gif", u"png", u"jp2", u"tif", u"ico", u"wmf", u"emf"};
  // Bit 7 is masked off first, so 0x82 becomes 2 and gives "jpg". Numbers past the table give an
  // empty string.
  unsigned K = Kind & 0x7F;
  return K < 10 ? WideString(Exts[K]) : WideString();
}

TPictureKind ExtToPictureKind(const WideString& Ext) {
  WideString E = WideLowerCase(Ext);
  if (E == u"jpg" || E == u"jpeg") return pkJPEG;
  if (E == u"jp2") return pkJPEG2000;
  if (E == u"gif") return pkGIF;
  if (E == u"png") return pkPNG;
  if (E == u"bmp" || E == u"dib") return pkBMP;
  if (E == u"wmf") return pkWMF;
  if (E == u"emf") return pkEMF;
  if (E == u"ico") return pkIcon;
  if (E == u"tif" || E == u"tiff") return pkTIFF;
  return pkJPEG;
}

TPictureKind FilePictureKind(const WideString& FileName) {
  WideString E = WideExtractFileExt(FileName);
  if (!E.empty() && E[0] == u'.') E.erase(0, 1);
  return ExtToPictureKind(E);
}

TGraphicClass PictureKindClass(TPictureKind Kind) {
  switch (Kind & 0x7F) {
    case pkBMP:
      return &TBitmap::ClassRef;
    case pkJPEG:
      return &TJPEGImage::ClassRef;
    case pkGIF:
      return &TGIFImage::ClassRef;
    case pkPNG:
      return &TPNGImage::ClassRef;
    case pkJPEG2000:
      return &TJPEG2Image::ClassRef;
    case pkTIFF:
      return &TTIFImage::ClassRef;
    case pkIcon:
      return &TICONImage::ClassRef;
    // Both metafile kinds share one class, so the way back through GraphicClassToPictureKind
    // yields pkWMF for either.
    case pkWMF:
    case pkEMF:
      return &TMetaFileImage::ClassRef;
    default:
      return nullptr;
  }
}

TPictureKind GraphicClassToPictureKind(TGraphicClass C) {
  if (!C) return pkNone;
  if (C->InheritsFrom(&TBitmap::ClassRef) || C->InheritsFrom(&TBMPImage::ClassRef)) return pkBMP;
  if (C->InheritsFrom(&TJPEGImage::ClassRef)) return pkJPEG;
  if (C->InheritsFrom(&TGIFImage::ClassRef)) return pkGIF;
  if (C->InheritsFrom(&TPNGImage::ClassRef)) return pkPNG;
  if (C->InheritsFrom(&TJPEG2Image::ClassRef)) return pkJPEG2000;
  if (C->InheritsFrom(&TTIFImage::ClassRef)) return pkTIFF;
  if (C->InheritsFrom(&TIcon::ClassRef) || C->InheritsFrom(&TICONImage::ClassRef)) return pkIcon;
  if (C->InheritsFrom(&TMetaFileImage::ClassRef)) return pkWMF;
  return pkNone;
}

bool IsGraphicOfKind(TGraphic* Graphic, TPictureKind Kind) {
  // A graphic of an unlisted class maps to pkNone, so asking for pkNone is refused up front
  // instead of matching it.
  if ((Kind & 0x7F) == pkNone || !Graphic) return false;
  return GraphicClassToPictureKind(Graphic->ClassType()) == (Kind & 0x7F);
}

TGraphic* ConvertGraphic(TGraphic* Graphic, TGraphicClass TargetClass) {
  if (!TargetClass || !TargetClass->Create) return nullptr;
  std::unique_ptr<TGraphic> R(TargetClass->Create());
  // An empty result from a source that had a picture means the conversion failed; an empty or null
  // source may give an empty result. release() hands the object to the caller.
  const auto Check = [&]() -> TGraphic* {
    if (Graphic && !Graphic->Empty() && R->Empty()) return nullptr;
    return R.release();
  };
  try {
    R->Assign(Graphic);
  } catch (const EConvertError&) {
    // The target does not take this class directly, so the picture goes through a plain bitmap. An
    // error in this second attempt reaches the caller; other errors of the first are left to
    // Check.
    try {
      TBitmap B;
      B.Assign(Graphic);
      R->Assign(&B);
    } catch (...) {
      throw;  // R goes with the scope
    }
  } catch (...) {
  }
  return Check();
}

TGraphic* ConvertGraphicToKind(TGraphic* Graphic, TPictureKind Kind) {
  return ConvertGraphic(Graphic, PictureKindClass(Kind));
}

TGraphic* ConvertStreamGraphic(TStream* Stream, TPictureKind FromKind, TPictureKind ToKind) {
  TGraphicClass From = PictureKindClass(FromKind);
  std::unique_ptr<TGraphic> G(From ? From->Create() : new TGPGraphic());
  G->LoadFromStream(Stream);
  return ConvertGraphicToKind(G.get(), ToKind);
}

// A 5 x 7 picture at 0.5 gives 2.5 and 3.5, which round to 2 x 4.
TGPGraphic* ScaleGraphic(TGraphic* Graphic, TGraphicClass TargetClass, double Factor) {
  // Halves to even, as the platform's Round.
  int W = static_cast<int>(std::nearbyint(Graphic->Width() * Factor));
  int H = static_cast<int>(std::nearbyint(Factor * Graphic->Height()));
  return ScaleGraphicTo(Graphic, TargetClass, W, H);
}

TGPGraphic* ScaleGraphicTo(TGraphic* Graphic, TGraphicClass TargetClass, int W, int H) {
  // Has to come before the static_cast below, which is valid just for descendants of TGPGraphic.
  if (!TargetClass || !TargetClass->InheritsFrom(&TGPGraphic::ClassRef)) throw EInvalidArgument(u"ScaleGraphic");
  std::unique_ptr<TGPGraphic> R(static_cast<TGPGraphic*>(TargetClass->Create()));
  R->SetPixelFormat(pf32bit);
  R->SetBitmapMode(true);
  R->SetWidth(W);
  R->SetHeight(H);
  if (R->Empty()) throw EInvalidGraphicOperation(u"Cannot scale an empty picture");
  {
    std::unique_ptr<TGPGraphics> G = TGPGraphics::CreateFromImage(R->GetGPImage());
    G->CheckStatus(GdipSetPageUnit(G->Native(), UnitPixel));
    G->CheckStatus(GdipSetInterpolationMode(G->Native(), InterpolationModeHighQualityBicubic));
    G->CheckStatus(GdipSetSmoothingMode(G->Native(), SmoothingModeDefault));
    // The target starts as opaque white, so transparent pixels of the source blend into white.
    TGPSolidBrush White(0xFFFFFFFFu);
    G->PaintRect(&White, 0, 0, W, H);
    G->CheckStatus(GdipFlush(G->Native(), 1));
    if (auto* GP = dynamic_cast<TGPGraphic*>(Graphic)) {
      G->DrawWhole(GP->GetGPImage(), 0, 0, W, H);
    } else {
      // Other graphics draw through a canvas with the halftone stretch, on
      // white, and the pixels go over.
      TBitmap B(W, H);
      B.SetPixelFormat(pf32bit);
      TCanvas* C = B.Canvas();
      C->Brush()->SetColor(clWhite);
      C->FillRect(Rect(0, 0, W, H));
      SetStretchBltMode(C->Handle(), HALFTONE);
      C->StretchDraw(Rect(0, 0, W, H), Graphic);
      std::unique_ptr<TGPBitmap> Px = TGPBitmap::CreateFromHBITMAP(B.Handle(), nullptr);
      G->DrawWhole(Px.get(), 0, 0, W, H);
    }
  }
  return R.release();
}

TGPGraphic* FitGraphic(TGraphic* Graphic, int MaxWidth, int MaxHeight, TGraphicClass TargetClass) {
  if (!Graphic || Graphic->Empty()) throw EInvalidGraphicOperation(u"Cannot scale an empty picture");
  double W = Graphic->Width(), H = Graphic->Height();
  // Each side is capped at its limit before the division, so neither ratio exceeds 1. 4000 x 3000
  // into 800 x 800 gives 0.2 and 0.267; the smaller one wins and yields 800 x 600.
  double Factor = std::min(std::min<double>(W, MaxWidth) / W, std::min<double>(H, MaxHeight) / H);
  return ScaleGraphic(Graphic, TargetClass, Factor);
}

namespace {

// Turns JPEG bytes without decoding them; false when the picture's blocks do
// not fit the turn (the encoder then turns the pixels).
bool TurnJpegBytes(const std::vector<uint8_t>& Source, int Code, const WideString& TargetFile) {
  static const int Ops[] = {TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  tjhandle H = tjInitTransform();
  if (!H) return false;
  unsigned char* Out = nullptr;
  unsigned long OutSize = 0;
  tjtransform X{};
  // Code is 1, 2 or 3 as DegreesCode numbers the turns. The caller has to deal with 0 and -1
  // before, since they would index outside Ops.
  X.op = Ops[Code - 1];
  // With this option tjTransform fails on a picture whose edge blocks are incomplete for the turn,
  // instead of leaving those edges unturned.
  X.options = TJXOPT_PERFECT;
  bool Ok = tjTransform(H, Source.data(), static_cast<unsigned long>(Source.size()), 1, &Out, &OutSize, &X, 0) == 0;
  tjDestroy(H);
  if (Ok) {
    TFileStream S(TargetFile, fmCreate);
    S.WriteBuffer(Out, static_cast<int64_t>(OutSize));
  }
  if (Out) tjFree(Out);
  return Ok;
}

int DegreesCode(int Degrees) {
  switch (Degrees) {
    case 0:
      return 0;
    case 90:
      return 1;
    case 180:
      return 2;
    case 270:
      return 3;
    default:
      return -1;
  }
}

RotateFlipType RotateType(int Degrees) {
  return Degrees == 90 ? Rotate90FlipNone : Degrees == 180 ? Rotate180FlipNone
                                          : Degrees == 270 ? Rotate270FlipNone
                                                           : RotateNoneFlipNone;
}

// Turns the image of G in place and saves it in its own format.
bool RotateInPlaceAndSave(TGPImage* I, int Degrees, const WideString* Target) {
  I->CheckStatus(GdipImageRotateFlip(I->NativeImage, RotateType(Degrees)));
  // The kept source bytes still describe the unturned picture and must not outlive the turn.
  I->SourceBytes.reset();
  if (Target) I->SaveToFile(*Target, I->RawFormatGUID(), nullptr);
  return true;
}

}  // namespace

bool RotateGraphicToFile(const WideString& TargetFile, TGraphic* Graphic, int Degrees) {
  if (auto* GP = dynamic_cast<TGPGraphic*>(Graphic)) {
    TGPImage* I = GP->GetGPImage();
    if (!I) return false;
    if (I->RawFormatGUID() == ImageFormatJPEG) {
      int Code = DegreesCode(Degrees);
      if (Code < 0) return false;
      if (Code == 0) return I->SaveToFile(TargetFile, ImageFormatJPEG, nullptr) == 0;
      // The encoder decodes before it turns; from the loaded bytes the turn
      // keeps every coefficient.
      if (GP->JpegSource() && TurnJpegBytes(*GP->JpegSource(), Code, TargetFile)) return true;
      // The blocks did not fit or no bytes were kept, so the encoder gets the turn as its single
      // parameter.
      TEncoderParamList Params;
      Params.SetCount(1);
      Params.Put(0, MakeLongEncoderParam(EncoderTransformation, TransformationToEncoderValue(Code)));
      return I->SaveToFile(TargetFile, ImageFormatJPEG, &Params) == 0;
    }
    try {
      // This turns the caller's Graphic itself, not a copy; the JPEG route leaves it as it was.
      return RotateInPlaceAndSave(I, Degrees, &TargetFile);
    } catch (...) {
      return false;
    }
  }
  try {
    std::unique_ptr<TGraphic> B(ConvertGraphicToKind(Graphic, pkBMP));
    if (!B) return false;
    TGPGraphic G;
    G.Assign(B.get());
    if (!G.GetGPImage()) return false;
    RotateInPlaceAndSave(G.GetGPImage(), Degrees, nullptr);
    std::unique_ptr<TGraphic> Back(ConvertGraphic(&G, Graphic->ClassType()));
    if (!Back) return false;
    Back->SaveToFile(TargetFile);
    return true;
  } catch (...) {
    return false;
  }
}

bool RotateImageFile(const WideString& TargetFile, const WideString& SourceFile, int Degrees) {
  auto Picture = std::make_unique<TPicture>();
  Picture->LoadFromFile(SourceFile);
  if (TargetFile != SourceFile) return RotateGraphicToFile(TargetFile, Picture->Graphic(), Degrees);
  // Made in the target's folder, so the move stays within one volume.
  WideString Temp = WideGetTempFileName(WideExtractFileDir(TargetFile), u"transform.$$$", 0);
  if (Temp.empty()) return false;
  bool Ok = false;
  try {
    if (RotateGraphicToFile(Temp, Picture->Graphic(), Degrees)) {
      Picture.reset();  // lets go of the source file
      Ok = WideMoveFile(Temp, TargetFile, 3);
    }
  } catch (...) {
    WideDeleteFile(Temp);
    throw;
  }
  // After a successful move nothing is left under this name; after a failure this removes the
  // partial file.
  WideDeleteFile(Temp);
  return Ok;
}

bool TAffine::Multiply(const TAffine& O) {
  // A zero determinant means O cannot be undone, and *this stays as it was.
  if (O.M12 * O.M21 == O.M11 * O.M22) return false;
  // The result is built aside because the products still read the old members, and O may be this
  // very object. Each field gets set below, so the identity start is skipped.
  TAffine R(false);
  R.M11 = M11 * O.M11 + M12 * O.M21;
  R.M12 = M11 * O.M12 + M12 * O.M22;
  R.M21 = M21 * O.M11 + M22 * O.M21;
  R.M22 = M21 * O.M12 + M22 * O.M22;
  // The offset runs through O's matrix before O's own offset is added: Dx 10 under a scale of 3
  // with offset 5 becomes 10 * 3 + 5 = 35.
  R.Dx = Dx * O.M11 + Dy * O.M21 + O.Dx;
  R.Dy = Dx * O.M12 + Dy * O.M22 + O.Dy;
  *this = R;
  return true;
}
