// JPEG 2000 pictures through the outside coder library: the compressed bytes
// and a decoded bitmap kept side by side, each made from the other on demand.
#pragma once

#include <memory>

#include "Pub/J2kCoder.h"
#include "platform/vcl/Graphics.h"

// A read-only stream over memory it does not own.
class TBufferMemoryStream : public TStream {
public:
  TBufferMemoryStream(const void* Data, int64_t Size) : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  // Both raise EStreamError "Method not support".
  int32_t Write(const void* Buffer, int32_t Count) override;
  void SetSize(int64_t NewSize) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

struct TJPEG2Data {
  std::unique_ptr<TMemoryStream> Data;  // none for a new record
  int32_t Height = 0;
  int32_t Width = 0;
};

class TJPEG2Image : public TGraphic {
  FOT_GRAPHIC_CLASS(TJPEG2Image)
public:
  TJPEG2Image();
  ~TJPEG2Image() override;
  void Assign(TPersistent* Source) override;

  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void ReadData(TStream* Stream);
  void WriteData(TStream* Stream);
  bool Equals(TGraphic* Graphic) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;
  void SaveToClipboardFormat(WORD& Format, HANDLE& Data, HANDLE& Palette) override;
  void LoadFromClipboardFormat(WORD Format, HANDLE Data, HANDLE Palette) override;

  // The decoded bitmap, made on first use (empty when there is nothing).
  TBitmap* Decode();
  TBitmap* EnsureBitmap() { return Decode(); }
  // Encodes when there are no bytes yet; Encode always does.
  void EnsureEncoded();
  void Encode();

  // 0 colour, 1 a 16-bit source, 2 an 8-bit source.
  uint8_t PixelKind() const { return FPixelKind; }
  uint8_t Quality() const { return FQuality; }
  void SetQuality(uint8_t Value) { FQuality = Value; }

protected:
  bool GetEmpty() override;
  int GetWidth() override;
  int GetHeight() override;
  void DoSetWidth(int Value) override;
  void DoSetHeight(int Value) override;
  void AssignTo(TPersistent* Dest) override;

private:
  void LoadBytes(TStream* Stream, int64_t Count);
  void ResetData() { FData = std::make_shared<TJPEG2Data>(); }
  void ResetBitmap() { FBitmap = std::make_unique<TBitmap>(); }
  std::shared_ptr<TJPEG2Data> FData;
  std::unique_ptr<TBitmap> FBitmap;
  uint8_t FPixelKind = 0;
  uint8_t FQuality = 90;
};
