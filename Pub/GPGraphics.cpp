/*
 * Loads pictures through GDI+ into a shared TGPImageData, draws and animates them, and encodes
 * them again in the format the graphic names. The loaders decode an image and hand it to
 * TakeImage, which resets the old data, reads sizes and format, and applies the animation state.
 * Saving goes the other way: a target holding a file name or a stream passes through a format
 * method to SaveImage, which looks up the encoder. Assignment shares FData between graphics, so
 * replacing a picture makes a new data object instead of clearing the old one. The end of the code
 * makes thumbnails and registers the classes with TPicture.
 */
#include "Pub/GPGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Pub/GPAnimator.h"
#include "Pub/Quantizer.h"
#include "platform/win/Resources.h"

// The mapping loses detail: 555, 565, 1555 and grey 16-bit layouts all become pf16bit, and the
// 32-bit layouts all become pf32bit. Going back through PixelFormatToGPPixelFormat therefore need
// not give the layout one began with; 565 comes back as 555.
TPixelFormat GPPixelFormatToPixelFormat(PixelFormat Format) {
  switch (Format) {
    case PixelFormat1bppIndexed:
      return pf1bit;
    case PixelFormat4bppIndexed:
      return pf4bit;
    case PixelFormat8bppIndexed:
      return pf8bit;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555:
    case PixelFormat16bppGrayScale:
      return pf16bit;
    case PixelFormat24bppRGB:
      return pf24bit;
    case PixelFormat32bppRGB:
    case PixelFormat32bppPARGB:
    case PixelFormat32bppARGB:
      return pf32bit;
    default:
      return pfCustom;
  }
}

// Bit 7 is masked off before the lookup. A value with no counterpart gives 0, while pfCustom gives
// 48-bit RGB.
PixelFormat PixelFormatToGPPixelFormat(int Format) {
  switch (Format & 0x7F) {
    case pf1bit:
      return PixelFormat1bppIndexed;
    case pf4bit:
      return PixelFormat4bppIndexed;
    case pf8bit:
      return PixelFormat8bppIndexed;
    case pf15bit:
    case pf16bit:
      return PixelFormat16bppRGB555;
    case pf24bit:
      return PixelFormat24bppRGB;
    case pf32bit:
      return PixelFormat32bppARGB;
    case pfCustom:
      return PixelFormat48bppRGB;
    default:
      return 0;
  }
}

// For example 3 gives 15, and 0x83 gives 15 as well once bit 7 is masked off; 0 and 6 are out of
// range and give 0.
uint32_t TransformationToEncoderValue(int Transformation) {
  int T = Transformation & 0x7F;
  return T >= 1 && T <= 5 ? static_cast<uint32_t>(12 + T) : 0;
}

namespace {
// Identifies this class's frame handler to the animator.
const char FrameHandlerCode = 0;
bool IsUndefined(const GUID& G) { return G == ImageFormatUndefined; }
}  // namespace

const TGraphicClassRef TGPGraphic::ClassRef = {u"TGPGraphic", &TGraphic::ClassRef,
                                               []() -> TGraphic* { return new TGPGraphic(); }};

// FData is set from the start and is only ever replaced by another object, so the methods test
// FData->Image and not FData itself. The undefined format means that none has been chosen yet.
TGPGraphic::TGPGraphic() : FData(std::make_shared<TGPImageData>()), FImageFormat(ImageFormatUndefined) {}

// The frame handler captures this, so an animation still running must be stopped before the object
// goes. Exceptions are swallowed because one leaving a destructor would end the process.
TGPGraphic::~TGPGraphic() {
  try {
    SetAnimate(false);
  } catch (...) {
  }
}

void TGPGraphic::ResetImage() {
  // Stopping comes first, since ApplyAnimation needs the old image to find its animator. Animate
  // stays off afterwards, so a caller who wants the next picture to move must switch it on again.
  SetAnimate(false);
  // A fresh object leaves the picture intact for other graphics that share the old one; the last
  // holder frees it.
  FData = std::make_shared<TGPImageData>();
}

void TGPGraphic::ReadSize() {
  TGPImage* I = FData->Image.get();
  GpSize S = I->BoundsSize();
  uint32_t Flags = I->GetFlags();
  FData->Width = S.Width;
  FData->Height = S.Height;
  // Pictures that carry a real resolution but no real pixel size are shown at their physical size
  // on the screen. At 300 dpi on a 96 dpi screen, a width of 600 becomes 600 * 96 / 300 = 192. The
  // product is made in 64 bits so that large pictures do not overflow.
  if (!(Flags & ImageFlagsHasRealPixelSize) && (Flags & ImageFlagsHasRealDPI)) {
    REAL HR = 0, VR = 0;
    I->CheckStatus(GdipGetImageHorizontalResolution(I->NativeImage, &HR));
    I->CheckStatus(GdipGetImageVerticalResolution(I->NativeImage, &VR));
    int Dpi = GetScreenProfile().Dpi;
    long H = lround(HR), V = lround(VR);
    // A resolution of 0 says nothing: the pixel size stands.
    if (H > 0) FData->Width = static_cast<int32_t>(static_cast<int64_t>(S.Width) * Dpi / H);
    if (V > 0) FData->Height = static_cast<int32_t>(static_cast<int64_t>(S.Height) * Dpi / V);
  }
  ::PixelFormat PF = 0;
  I->CheckStatus(GdipGetImagePixelFormat(I->NativeImage, &PF));
  FPixelFormat = GPPixelFormatToPixelFormat(PF);
}

void TGPGraphic::TakeImage(std::unique_ptr<TGPImage> Image) {
  ResetImage();
  FData->Image = std::move(Image);
  if (!FData->Image) return;
  ReadSize();
  // Only an undefined format is filled in from the picture. A TPNGImage that loads a JPEG keeps
  // PNG and saves as PNG, and a plain TGPGraphic keeps the format of its first picture until
  // SetImageFormat changes it.
  if (IsUndefined(FImageFormat)) FImageFormat = FData->Image->RawFormatGUID();
  // With Animate off after the reset, this selects the first frame and reports the change to the
  // graphic's listeners.
  ApplyAnimation();
}

void TGPGraphic::LoadFromFile(const WideString& FileName) {
  // The old picture goes before the new one is decoded, so a load that raises leaves the graphic
  // empty.
  ResetImage();
  std::unique_ptr<TGPImage> I;
  if (FBitmapMode)
    I = TGPBitmap::CreateFromFile(FileName, false);
  else
    I = LoadGPImageFromFile(FileName, false);
  // The format is asked for here because the image is moved away on the next line.
  bool Jpeg = I && I->RawFormatGUID() == ImageFormatJPEG;
  TakeImage(std::move(I));
  if (Jpeg) {
    TFileStream S(FileName, fmOpenRead | fmShareDenyWrite);
    // Read straight into the kept store: a camera picture is megabytes.
    auto B = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(S.Size()));
    S.ReadBuffer(B->data(), static_cast<int64_t>(B->size()));
    // This has to follow TakeImage, whose reset replaces FData and would drop bytes stored
    // earlier.
    FData->JpegSource = std::move(B);
  }
}

void TGPGraphic::LoadFromStreamSize(TStream* Stream, int64_t Count) {
  ResetImage();
  int64_t Left = Stream->Size() - Stream->Position();
  // A count that is zero, negative or larger than what remains means everything up to the end of
  // the stream.
  if (Count <= 0 || Count > Left) Count = Left;
  // Read once into the store the image and the kept JPEG share.
  auto B = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(std::max<int64_t>(Count, 0)));
  if (Count > 0) Stream->ReadBuffer(B->data(), Count);
  std::unique_ptr<TGPImage> I = LoadGPImageFromBytes(B, FBitmapMode);
  bool Jpeg = I && I->RawFormatGUID() == ImageFormatJPEG;
  TakeImage(std::move(I));
  if (Jpeg) FData->JpegSource = std::move(B);
}

void TGPGraphic::LoadFromStream(TStream* Stream) { LoadFromStreamSize(Stream, 0); }

void TGPGraphic::LoadFromResourceName(HMODULE Instance, const WideString& Name, const WideChar* ResourceType) {
  // The stream may end with this method, because loading copies its bytes into a store of their
  // own.
  TResourceStream Stream(Instance, Name, ResourceType);
  LoadFromStream(&Stream);
}

void TGPGraphic::ReadData(TStream* Stream) {
  int32_t Count = 0;
  Stream->ReadBuffer(&Count, 4);
  // LoadFromStreamSize would quietly shorten a count that is too large, so a damaged length is
  // rejected here first.
  if (Count < 0 || Count > Stream->Size() - Stream->Position()) throw EReadError(u"Stream read error");
  // Zero stands for an empty graphic and is handled here, because LoadFromStreamSize would take it
  // as "read to the end".
  if (Count == 0) {
    ResetImage();
    return;
  }
  LoadFromStreamSize(Stream, Count);
}

void TGPGraphic::WriteData(TStream* Stream) {
  // The length goes before the data, so the picture is encoded into memory first. An empty graphic
  // encodes to nothing and is written as a count of 0.
  TMemoryStream M;
  SaveToStream(&M);
  int32_t Count = static_cast<int32_t>(M.Size());
  Stream->WriteBuffer(&Count, 4);
  if (Count) Stream->WriteBuffer(M.Memory(), Count);
}

void TGPGraphic::ApplyAnimation() {
  if (!FData->Image) return;
  TGPFrameHandler H;
  H.Proc = [this](TObject*) { FrameChanged(); };
  // The address, not the value, is the identity: StopAnimation below finds the animators by this
  // code.
  H.Code = &FrameHandlerCode;
  H.Data = this;
  if (FAnimate) {
    // The result is nil for a picture that cannot animate, which is why FrameChanged tests
    // Animator even while Animate is on.
    FData->Animator = TGPImageAnimator::StartAnimation(FData->Image.get(), H);
  } else {
    // The pointer is dropped before StopAnimation frees the animator, so the FrameChanged call
    // below does not touch freed memory.
    FData->Animator = nullptr;
    TGPImageAnimator::StopAnimation(FData->Image.get(), H);
    // Back to the first frame, for pictures that have frames in time.
    TGPImage* I = FData->Image.get();
    uint32_t Frames = 0;
    if (GdipImageGetFrameCount(I->NativeImage, &FrameDimensionTime, &Frames) == Ok && Frames > 0)
      I->CheckStatus(GdipImageSelectActiveFrame(I->NativeImage, &FrameDimensionTime, 0));
    FrameChanged();
  }
}

// Serves both as the animator's handler and as the plain notice after a stop. The frame is
// selected before Changed, so that whoever redraws in response gets the new one.
void TGPGraphic::FrameChanged() {
  if (FData->Animator) TGPImageAnimator::ApplyFrame(FData->Animator);
  Changed(this);
}

void TGPGraphic::SetAnimate(bool Value) {
  if (Value == FAnimate) return;
  FAnimate = Value;
  ApplyAnimation();
}

// A format set on the graphic wins over the caller's; Own is only the fallback.
const GUID& TGPGraphic::FormatOr(const GUID& Own) const { return IsUndefined(FImageFormat) ? Own : FImageFormat; }

void TGPGraphic::SaveImage(const TTarget& T, TGPImage* Image, const GUID& Format, const TEncoderParamList* Params) {
  ImageCodecInfo Codec = FindEncoderForFormat(Format);
  if (T.FileName)
    Image->SaveToFile(*T.FileName, Codec, Params);
  else
    Image->SaveToStream(T.Stream, Codec, Params);
}

void TGPGraphic::SaveAsFormat(const TTarget& T, const GUID& Format) {
  if (!FData->Image) return;
  SaveImage(T, FData->Image.get(), FormatOr(Format), nullptr);
}

void TGPGraphic::SaveAsJPEG(const TTarget& T) {
  if (!FData->Image) return;
  TEncoderParamList Params;
  // The list is sized to what is really sent: the transformation takes a second entry only when it
  // is not zero.
  Params.SetCount(FTransformation ? 2 : 1);
  Params.Put(0, MakeLongEncoderParam(EncoderQuality, FCompressionQuality));
  if (FTransformation)
    Params.Put(1, MakeLongEncoderParam(EncoderTransformation, TransformationToEncoderValue(FTransformation)));
  SaveImage(T, FData->Image.get(), FormatOr(ImageFormatJPEG), &Params);
}

void TGPGraphic::SaveAsGIF(const TTarget& T) {
  TGPImage* I = FData->Image.get();
  if (!I) return;
  const GUID& Format = FormatOr(ImageFormatGIF);
  // A GIF that still has its source bytes is saved as it is, without reducing its colours again.
  if (I->SourceBytes && I->RawFormatGUID() == ImageFormatGIF) {
    SaveImage(T, I, Format, nullptr);
    return;
  }
  // Remembers where the output begins, since the stream may already hold other data.
  int64_t At = T.Stream ? T.Stream->Position() : 0;
  try {
    TOctreeQuantizer Q(255, 8);
    std::unique_ptr<TGPBitmap> B = Q.Quantize(I);
    if (!B) throw InvalidOperationException(u"Quantize");
    SaveImage(T, B.get(), Format, nullptr);
  } catch (const std::exception&) {
    // A failed attempt may have written part of a picture. The stream is cut back to the start
    // position, and the unquantized image is saved instead; an error from that second save reaches
    // the caller.
    if (T.Stream) {
      T.Stream->SetPosition(At);
      T.Stream->SetSize(At);
    }
    SaveImage(T, I, Format, nullptr);
  }
}

void TGPGraphic::SaveTo(const TTarget& T) {
  TGPImage* I = FData->Image.get();
  if (!I) return;
  // Formats without a branch below, such as the WMF of TMetaFileImage, are saved by the image's
  // raw format, not by F.
  GUID F = IsUndefined(FImageFormat) ? I->RawFormatGUID() : FImageFormat;
  if (F == ImageFormatJPEG)
    SaveAsJPEG(T);
  else if (F == ImageFormatPNG || F == ImageFormatTIFF || F == ImageFormatBMP || F == ImageFormatIcon)
    SaveAsFormat(T, F);
  else if (F == ImageFormatGIF)
    SaveAsGIF(T);
  else
    SaveImage(T, I, I->RawFormatGUID(), nullptr);
}

void TGPGraphic::SaveToFile(const WideString& FileName) { SaveTo(TTarget{&FileName, nullptr}); }
void TGPGraphic::SaveToStream(TStream* Stream) { SaveTo(TTarget{nullptr, Stream}); }

void TGPGraphic::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (!FData->Image || !ACanvas || !ACanvas->HandleAllocated()) return;
  try {
    std::unique_ptr<TGPGraphics> G = TGPGraphics::CreateFromDC(ACanvas->Handle());
    G->CheckStatus(GdipSetInterpolationMode(G->Native(), static_cast<::InterpolationMode>(FInterpolationMode)));
    G->DrawWhole(FData->Image.get(), Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
  } catch (...) {
    // A picture that cannot be drawn is simply not shown.
  }
}

bool TGPGraphic::Equals(TGraphic* Graphic) {
  auto* G = dynamic_cast<TGPGraphic*>(Graphic);
  if (!G) return false;
  // Two pictures are compared by their encoded bytes, each through its own SaveToStream, so the
  // same pixels saved in different formats count as different. This encodes both in full. If
  // either is empty, they are equal only when they share one data object.
  if (FData->Image && G->FData->Image) {
    TMemoryStream A, B;
    SaveToStream(&A);
    G->SaveToStream(&B);
    return A.Size() == B.Size() && std::memcmp(A.Memory(), B.Memory(), static_cast<size_t>(A.Size())) == 0;
  }
  return FData == G->FData;
}

void TGPGraphic::DoSetWidth(int Value) {
  // A decoded picture has a fixed size; only an empty graphic or one in bitmap mode may be
  // resized.
  if (!FBitmapMode && !Empty()) throw EInvalidGraphicOperation(u"Cannot change the size of This image type");
  FData->Width = Value;
  RecreateBitmap();
}

void TGPGraphic::DoSetHeight(int Value) {
  if (!FBitmapMode && !Empty()) throw EInvalidGraphicOperation(u"Cannot change the size of This image type");
  FData->Height = Value;
  RecreateBitmap();
}

void TGPGraphic::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
  FPixelFormat = Value;
  if (FBitmapMode) RecreateBitmap();
}

void TGPGraphic::SetBitmapMode(bool Value) {
  if (Value == FBitmapMode) return;
  FBitmapMode = Value;
  if (Value) RecreateBitmap();
}

void TGPGraphic::RecreateBitmap() {
  // The sizes are copied out because ResetImage swaps in data with zero sizes. Nothing is built
  // until both are set: on an empty graphic, width 100 alone is just stored, and height 50 then
  // creates a blank 100 x 50 bitmap. Earlier pixels are not carried over.
  int W = FData->Width, H = FData->Height;
  if (!W || !H || !FPixelFormat) return;
  ResetImage();
  FData->Width = W;
  FData->Height = H;
  FData->Image = TGPBitmap::CreateBlank(W, H, PixelFormatToGPPixelFormat(FPixelFormat));
}

void TGPGraphic::Assign(TPersistent* Source) {
  if (auto* G = dynamic_cast<TGPGraphic*>(Source)) {
    if (G == this) return;
    // The animation must be stopped while FData still refers to the old image. Only the data is
    // shared afterwards: FImageFormat stays, so a TPNGImage assigned from a TJPEGImage saves as
    // PNG.
    SetAnimate(false);
    FData = G->FData;
    return;
  }
  if (auto* B = dynamic_cast<TBitmap*>(Source)) {
    ResetImage();
    if (!B->Empty()) {
      FData->Image = TGPBitmap::CreateFromHBITMAP(B->Handle(), nullptr);
      // The sizes come straight from the bitmap, without the resolution scaling of ReadSize.
      FData->Width = B->Width();
      FData->Height = B->Height();
      ::PixelFormat PF = 0;
      FData->Image->CheckStatus(GdipGetImagePixelFormat(FData->Image->NativeImage, &PF));
      FPixelFormat = GPPixelFormatToPixelFormat(PF);
      if (B->Transparent()) FData->Image->KeyOutColor(OpaqueARGBOfColorRef(ColorToRGB(B->TransparentColor())));
    }
    return;
  }
  TGraphic::Assign(Source);
}

void TGPGraphic::AssignTo(TPersistent* Dest) {
  if (auto* B = dynamic_cast<TBitmap*>(Dest)) {
    if (!FData->Image) return;
    TMemoryStream M;
    FData->Image->SaveToStream(&M, ImageFormatBMP);
    // Writing left the position at the end, and the bitmap loads from the current one.
    M.SetPosition(0);
    B->LoadFromStream(&M);
    return;
  }
  if (auto* G = dynamic_cast<TGPGraphic*>(Dest)) {
    G->Assign(this);
    return;
  }
  TGraphic::AssignTo(Dest);
}

// ---- format classes ---------------------------------------------------------------------------
#define FOT_GP_FORMAT_IMPL(Cls, Format, Save)                                              \
  FOT_GRAPHIC_CLASS_DEFINE(Cls, TGPGraphic);                                               \
  void Cls::SaveToFile(const WideString& FileName) { Save(TTarget{&FileName, nullptr}); } \
  void Cls::SaveToStream(TStream* Stream) { Save(TTarget{nullptr, Stream}); }

// Expands to a lambda that is called on the spot, so the Save slot of the macro above accepts
// either a method name or a fixed format.
#define FOT_SAVE_AS(F) [this](const TTarget& T) { SaveAsFormat(T, F); }
FOT_GP_FORMAT_IMPL(TJPEGImage, ImageFormatJPEG, SaveAsJPEG)
FOT_GP_FORMAT_IMPL(TGIFImage, ImageFormatGIF, SaveAsGIF)
FOT_GP_FORMAT_IMPL(TPNGImage, ImageFormatPNG, FOT_SAVE_AS(ImageFormatPNG))
FOT_GP_FORMAT_IMPL(TTIFImage, ImageFormatTIFF, FOT_SAVE_AS(ImageFormatTIFF))
FOT_GP_FORMAT_IMPL(TBMPImage, ImageFormatBMP, FOT_SAVE_AS(ImageFormatBMP))
FOT_GP_FORMAT_IMPL(TICONImage, ImageFormatIcon, FOT_SAVE_AS(ImageFormatIcon))
#undef FOT_SAVE_AS
#undef FOT_GP_FORMAT_IMPL

TJPEGImage::TJPEGImage() {
  FImageFormat = ImageFormatJPEG;
  // The base class starts at 0; this is the quality SaveAsJPEG passes to the encoder unless it is
  // changed.
  FCompressionQuality = 90;
  FTransformation = 0;
}
TPNGImage::TPNGImage() { FImageFormat = ImageFormatPNG; }
TGIFImage::TGIFImage() { FImageFormat = ImageFormatGIF; }
TTIFImage::TTIFImage() { FImageFormat = ImageFormatTIFF; }
TBMPImage::TBMPImage() { FImageFormat = ImageFormatBMP; }
TICONImage::TICONImage() { FImageFormat = ImageFormatIcon; }

FOT_GRAPHIC_CLASS_DEFINE(TMetaFileImage, TGPGraphic);
TMetaFileImage::TMetaFileImage() { FImageFormat = ImageFormatWMF; }

// ---- thumbnails and registration ------------------------------------------------------------------
TBMPImage* CreateGPThumbnail(TGPGraphic* Graphic, int Width, int Height) {
  if (!Graphic || Graphic->Empty()) return nullptr;
  int GW = Graphic->Width(), GH = Graphic->Height();
  // Cross products compare the two aspects without rounding, in 64 bits against overflow. A 400 x
  // 200 picture in a 100 x 100 box keeps the width and gets height 100 * 200 / 400 = 50. When a
  // side is not positive, the box is passed on unchanged.
  if (Width > 0 && Height > 0 && static_cast<int64_t>(Width) * GH != static_cast<int64_t>(Height) * GW) {
    if (static_cast<int64_t>(Height) * GW < static_cast<int64_t>(Width) * GH)
      Width = static_cast<int>(static_cast<int64_t>(Height) * GW / GH);
    else
      Height = static_cast<int>(static_cast<int64_t>(Width) * GH / GW);
  }
  std::unique_ptr<TBMPImage> R;
  try {
    std::unique_ptr<TGPImage> Thumb = Graphic->GetGPImage()->MakeThumbnail(Width, Height);
    if (!Thumb) return nullptr;
    R = std::make_unique<TBMPImage>();
    R->TakeImage(std::move(Thumb));
    // The thumbnail's own pixel size, whatever its resolution says.
    GpSize S = R->GetGPImage()->BoundsSize();
    R->FData->Width = S.Width;
    R->FData->Height = S.Height;
  } catch (...) {
    return nullptr;
  }
  // The caller owns the result and must free it.
  return R.release();
}

TBMPImage* CreateGPCoveringImage(TGPGraphic* Graphic, int Width, int Height) {
  if (!Graphic || Graphic->Empty() || Width <= 0 || Height <= 0) return nullptr;
  try {
    if (Graphic->GetGPImage()->RawFormatGUID() != ImageFormatJPEG) return nullptr;
  } catch (...) {
    return nullptr;
  }
  int64_t GW = Graphic->Width(), GH = Graphic->Height();
  // Tries one eighth to seven eighths, rounding up. For a 1000 x 800 picture and a 300 x 200 box,
  // 125 x 100 and 250 x 200 are too small, and 375 x 300 is taken. Eight eighths would be the
  // whole picture, so the loop stops before it and nil is returned.
  for (int K = 1; K < 8; ++K) {
    int W = static_cast<int>((GW * K + 7) / 8), H = static_cast<int>((GH * K + 7) / 8);
    // The thumbnail decodes at the scale that covers its box.
    if (W >= Width && H >= Height) return CreateGPThumbnail(Graphic, W, H);
  }
  return nullptr;
}

void RegisterGPGraphics() {
  // Taking the classes off first keeps a repeated call from adding each extension twice.
  UnregisterGPGraphics();
  TPicture::RegisterFileFormat(u"jfif", u"JPEG Image File", &TJPEGImage::ClassRef);
  TPicture::RegisterFileFormat(u"jpeg", u"JPEG Image File", &TJPEGImage::ClassRef);
  TPicture::RegisterFileFormat(u"jpg", u"JPEG Image File", &TJPEGImage::ClassRef);
  TPicture::RegisterFileFormat(u"png", u"Portable Network Graphics", &TPNGImage::ClassRef);
  TPicture::RegisterFileFormat(u"gif", u"GIF CompuServe GIF", &TGIFImage::ClassRef);
  TPicture::RegisterFileFormat(u"tif", u"Tag Image File Format", &TTIFImage::ClassRef);
  TPicture::RegisterFileFormat(u"tiff", u"Tag Image File Format", &TTIFImage::ClassRef);
}

namespace {
// Ties registration to the life of a static object: made during start-up, undone when the statics
// are destroyed.
struct TAutoRegister {
  TAutoRegister() { RegisterGPGraphics(); }
  ~TAutoRegister() { UnregisterGPGraphics(); }
} AutoRegister;
}  // namespace

// Works by class, not by extension, so one entry for TJPEGImage covers jfif, jpeg and jpg. A class
// newly added to RegisterGPGraphics must be listed here too.
void UnregisterGPGraphics() {
  for (TGraphicClass C : {&TJPEGImage::ClassRef, &TPNGImage::ClassRef, &TGIFImage::ClassRef, &TTIFImage::ClassRef})
    TPicture::UnregisterGraphicClass(C);
}
