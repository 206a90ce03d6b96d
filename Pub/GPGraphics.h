// Graphics of every picture format through GDI+: one graphic class that
// decodes, draws and encodes, thin per-format classes that fix the format a
// picture is saved in, their registration with the picture container, and
// thumbnails.
#pragma once

#include <memory>

#include "Pub/GPObjects.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/Library.h"

class TGPImageAnimator;
class TBMPImage;
TBMPImage* CreateGPThumbnail(class TGPGraphic* Graphic, int Width, int Height);

// The image several graphics share after an assignment.
struct TGPImageData {
  std::unique_ptr<TGPImage> Image;  // nil: the graphic is empty
  TGPImageAnimator* Animator = nullptr;
  int32_t Height = 0;
  int32_t Width = 0;
  // The file's bytes of a JPEG picture, for turns without loss.
  std::shared_ptr<const std::vector<uint8_t>> JpegSource;
};

TPixelFormat GPPixelFormatToPixelFormat(PixelFormat Format);
PixelFormat PixelFormatToGPPixelFormat(int Format);
// 1 to 5 give the encoder's rotation and flip values 13 to 17; bit 7 ignored.
uint32_t TransformationToEncoderValue(int Transformation);

class TGPGraphic : public TGraphic {
  FOT_GRAPHIC_CLASS(TGPGraphic)
public:
  TGPGraphic();
  ~TGPGraphic() override;
  void Assign(TPersistent* Source) override;

  void LoadFromFile(const WideString& FileName) override;
  void SaveToFile(const WideString& FileName) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  // Count bytes from the current position (0: to the end).
  void LoadFromStreamSize(TStream* Stream, int64_t Count);
  // A picture among a module's resources (EResNotFound when it has none).
  void LoadFromResourceName(HMODULE Instance, const WideString& Name, const WideChar* ResourceType);
  // A 32-bit count, then the bytes; and back.
  void ReadData(TStream* Stream);
  void WriteData(TStream* Stream);
  bool Equals(TGraphic* Graphic) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

  TGPImage* GetGPImage() const { return FData->Image.get(); }
  // The loaded JPEG bytes (nil for other pictures and made ones).
  const std::vector<uint8_t>* JpegSource() const { return FData->JpegSource.get(); }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat Value);
  bool BitmapMode() const { return FBitmapMode; }
  void SetBitmapMode(bool Value);
  const GUID& ImageFormat() const { return FImageFormat; }
  void SetImageFormat(const GUID& Value) { FImageFormat = Value; }
  bool Animate() const { return FAnimate; }
  void SetAnimate(bool Value);
  uint8_t CompressionQuality() const { return FCompressionQuality; }
  void SetCompressionQuality(uint8_t Value) { FCompressionQuality = Value; }
  uint8_t Transformation() const { return FTransformation; }
  void SetTransformation(uint8_t Value) { FTransformation = Value; }
  int32_t InterpolationMode() const { return FInterpolationMode; }
  void SetInterpolationMode(int32_t Value) { FInterpolationMode = Value; }

  // Takes Image over as this graphic's picture, sizes and format read from it.
  void TakeImage(std::unique_ptr<TGPImage> Image);

protected:
  bool GetEmpty() override { return !FData->Image; }
  int GetWidth() override { return FData->Width; }
  int GetHeight() override { return FData->Height; }
  void DoSetWidth(int Value) override;
  void DoSetHeight(int Value) override;
  void AssignTo(TPersistent* Dest) override;

  // Saves, for a file name or a stream (one of the two is set).
  struct TTarget {
    const WideString* FileName = nullptr;
    TStream* Stream = nullptr;
  };
  void SaveTo(const TTarget& T);
  void SaveAsFormat(const TTarget& T, const GUID& Format);
  void SaveAsJPEG(const TTarget& T);
  void SaveAsGIF(const TTarget& T);
  void SaveImage(const TTarget& T, TGPImage* Image, const GUID& Format, const TEncoderParamList* Params);
  const GUID& FormatOr(const GUID& Own) const;

  void ResetImage();
  void RecreateBitmap();
  void ApplyAnimation();
  void FrameChanged();
  void ReadSize();

  friend TBMPImage* CreateGPThumbnail(TGPGraphic* Graphic, int Width, int Height);
  std::shared_ptr<TGPImageData> FData;
  TPixelFormat FPixelFormat = pf32bit;
  bool FBitmapMode = false;
  GUID FImageFormat;
  bool FAnimate = false;
  uint8_t FCompressionQuality = 0;
  uint8_t FTransformation = 0;
  int32_t FInterpolationMode = 0;
};

#define FOT_GP_FORMAT_CLASS(Cls)                          \
  class Cls : public TGPGraphic {                         \
    FOT_GRAPHIC_CLASS(Cls)                                \
  public:                                                 \
    Cls();                                                \
    void SaveToFile(const WideString& FileName) override; \
    void SaveToStream(TStream* Stream) override;          \
  };
FOT_GP_FORMAT_CLASS(TJPEGImage)
FOT_GP_FORMAT_CLASS(TPNGImage)
FOT_GP_FORMAT_CLASS(TGIFImage)
FOT_GP_FORMAT_CLASS(TTIFImage)
FOT_GP_FORMAT_CLASS(TBMPImage)
FOT_GP_FORMAT_CLASS(TICONImage)
#undef FOT_GP_FORMAT_CLASS

class TMetaFileImage : public TGPGraphic {
  FOT_GRAPHIC_CLASS(TMetaFileImage)
public:
  TMetaFileImage();
};

// A new TBMPImage with the thumbnail, the box fitted to the picture's aspect
// when both sides are positive; nil for an empty graphic or on failure.
TBMPImage* CreateGPThumbnail(TGPGraphic* Graphic, int Width, int Height);
// A JPEG decoded only at the smallest of its scales (eighths) that still
// covers Width x Height, as a new TBMPImage, for drawing it small; nil when
// it is no JPEG, is needed whole, or on failure.
TBMPImage* CreateGPCoveringImage(TGPGraphic* Graphic, int Width, int Height);

// Registers jfif, jpeg, jpg, png, gif, tif and tiff with the picture
// container (made once at start-up; safe to call again) and takes them off.
void RegisterGPGraphics();
void UnregisterGPGraphics();
