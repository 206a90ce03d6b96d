/*
 * Holds a picture as JPEG 2000 bytes, as a bitmap or as both, and makes the other form through the
 * coder wrappers when it is needed. Loading keeps the bytes and asks the coder only for size and
 * depth; Decode reads the coder's output as a bitmap file, and Encode feeds it one. Images
 * assigned from each other share the byte record but own separate bitmaps. Each coder result must
 * be copied before its handle is freed.
 */
#include "Pub/Jpeg2k.h"

#include <cstring>

// Gives what is left when Count asks for more: with 10 bytes and position 8, a request for 4
// copies 2. At or past the end it returns 0.
int32_t TBufferMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPos >= FSize) return 0;
  int64_t N = std::min<int64_t>(Count, FSize - FPos);
  std::memcpy(Buffer, FData + FPos, static_cast<size_t>(N));
  FPos += N;
  return static_cast<int32_t>(N);
}
int32_t TBufferMemoryStream::Write(const void*, int32_t) { throw EStreamError(u"Method not support"); }
void TBufferMemoryStream::SetSize(int64_t) { throw EStreamError(u"Method not support"); }
// Stops at 0 but not at the end, so the position may lie past the data; Read copes with that.
int64_t TBufferMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FSize;
  FPos = std::max<int64_t>(0, Base + Offset);
  return FPos;
}

FOT_GRAPHIC_CLASS_DEFINE(TJPEG2Image, TGraphic);

TJPEG2Image::TJPEG2Image() { ResetData(); }
TJPEG2Image::~TJPEG2Image() = default;

void TJPEG2Image::LoadBytes(TStream* Stream, int64_t Count) {
  ResetData();
  FBitmap.reset();
  // The coder takes a signed 32-bit size, hence the upper limit. A negative Count can come from a
  // stored length or from a stream positioned past its end.
  if (Count < 0 || Count > INT32_MAX) throw EReadError(u"Stream read error");
  FData->Data = std::make_unique<TMemoryStream>();
  FData->Data->SetSize(Count);
  if (Count) Stream->ReadBuffer(FData->Data->Memory(), Count);
  TJ2kFileInfo Info{};
  // Only 0 means success. Any other result, such as -1 for a missing function, leaves width and
  // height at 0 while the bytes are kept.
  if (J2kCoderFileInfo(FData->Data->Memory(), static_cast<int32_t>(Count), &Info) == 0) {
    FData->Height = Info.Height;
    FData->Width = Info.Width;
    FPixelKind = Info.BitsPerPixel == 8 ? 2 : Info.BitsPerPixel == 16 ? 1 : 0;
  }
  Changed(this);
}

void TJPEG2Image::LoadFromStream(TStream* Stream) { LoadBytes(Stream, Stream->Size() - Stream->Position()); }

// Expects a four-byte length before the bytes, as WriteData puts it, whereas LoadFromStream takes
// everything up to the end of the stream.
void TJPEG2Image::ReadData(TStream* Stream) {
  int32_t Count = 0;
  Stream->ReadBuffer(&Count, 4);
  LoadBytes(Stream, Count);
}

void TJPEG2Image::SaveToStream(TStream* Stream) {
  EnsureEncoded();
  if (FData->Data && FData->Data->Size()) Stream->WriteBuffer(FData->Data->Memory(), FData->Data->Size());
}

void TJPEG2Image::WriteData(TStream* Stream) {
  int32_t Count = FData->Data ? static_cast<int32_t>(FData->Data->Size()) : 0;
  Stream->WriteBuffer(&Count, 4);
  if (Count) Stream->WriteBuffer(FData->Data->Memory(), Count);
}

TBitmap* TJPEG2Image::Decode() {
  if (FBitmap) return FBitmap.get();
  // Set before decoding, so when there are no bytes or the coder gives no result, later calls
  // return this empty bitmap without trying again.
  FBitmap = std::make_unique<TBitmap>();
  if (!FData->Data || FData->Data->Size() == 0) return FBitmap.get();
  int32_t OutSize = 0;
  uint8_t* Out = nullptr;
  uintptr_t H = J2kCoderDecode(FData->Data->Memory(), static_cast<int32_t>(FData->Data->Size()), &OutSize, &Out);
  try {
    if (H && Out && OutSize > 0) {
      // The stream only borrows the coder's memory, so the bitmap must have finished loading
      // before the handle is freed below.
      TBufferMemoryStream S(Out, OutSize);
      FBitmap->LoadFromStream(&S);
      // Grey sources stay 8-bit pictures for those who ask.
      if (FPixelKind == 2) FBitmap->SetPixelFormat(pf8bit);
    }
  } catch (const EAbort&) {
  } catch (...) {
    // EAbort ends quietly and reaches the free after the block; any other error frees here before
    // passing on, so the handle is released once either way.
    if (H) J2kCoderFreeResult(H);
    throw;
  }
  if (H) J2kCoderFreeResult(H);
  return FBitmap.get();
}

void TJPEG2Image::EnsureEncoded() {
  if (!FData->Data) Encode();
}

void TJPEG2Image::Encode() {
  // Existing bytes may be shared with another image, so they are left untouched and a new record
  // is begun.
  if (FData->Data) ResetData();
  FData->Data = std::make_unique<TMemoryStream>();
  if (!FBitmap || FBitmap->Width() == 0 || FBitmap->Height() == 0) return;
  TMemoryStream Bmp;
  uintptr_t H = 0;
  try {
    // The coder takes a colour BMP file.
    TBitmap Colour;
    // Works on a copy, so the change to 24 bits does not alter the image's own bitmap.
    Colour.Assign(FBitmap.get());
    if (Colour.PixelFormat() != pf24bit && Colour.PixelFormat() != pf32bit) Colour.SetPixelFormat(pf24bit);
    Colour.SaveToStream(&Bmp);
    int32_t OutSize = 0;
    uint8_t* Out = nullptr;
    H = J2kCoderEncode(Bmp.Memory(), static_cast<int32_t>(Bmp.Size()), FQuality, &OutSize, &Out);
    if (H && Out && OutSize > 0) {
      FData->Data->WriteBuffer(Out, OutSize);
      FData->Data->SetPosition(0);
    }
  } catch (const EAbort&) {
    ResetData();
  } catch (...) {
    if (H) J2kCoderFreeResult(H);
    throw;
  }
  if (H) J2kCoderFreeResult(H);
}

void TJPEG2Image::Draw(TCanvas* ACanvas, const TRect& Rect) { ACanvas->StretchDraw(Rect, Decode()); }

// The coder's header values serve until a bitmap exists; from then on the bitmap's own size
// counts.
int TJPEG2Image::GetWidth() { return FBitmap ? FBitmap->Width() : FData->Width; }
int TJPEG2Image::GetHeight() { return FBitmap ? FBitmap->Height() : FData->Height; }

bool TJPEG2Image::GetEmpty() {
  if (FData->Data) return false;
  return !FBitmap || FBitmap->Empty();
}

void TJPEG2Image::DoSetWidth(int) { throw EInvalidGraphicOperation(u"Cannot change the size of a JPEG 2000 image"); }
void TJPEG2Image::DoSetHeight(int) { throw EInvalidGraphicOperation(u"Cannot change the size of a JPEG 2000 image"); }

// Compares compressed bytes, not pixels: one picture encoded at two qualities is unequal. If
// either side has no bytes, only a shared record counts as equal.
bool TJPEG2Image::Equals(TGraphic* Graphic) {
  auto* J = dynamic_cast<TJPEG2Image*>(Graphic);
  if (!J) return false;
  if (FData->Data && J->FData->Data)
    return FData->Data->Size() == J->FData->Data->Size() &&
           std::memcmp(FData->Data->Memory(), J->FData->Data->Memory(), static_cast<size_t>(FData->Data->Size())) ==
               0;
  return FData == J->FData;
}

void TJPEG2Image::Assign(TPersistent* Source) {
  if (auto* J = dynamic_cast<TJPEG2Image*>(Source)) {
    if (J == this) return;
    // Shares the compressed bytes instead of copying them; the bitmap below is copied.
    FData = J->FData;
    FPixelKind = J->FPixelKind;
    if (J->FBitmap) {
      ResetBitmap();
      FBitmap->Assign(J->FBitmap.get());
    } else {
      FBitmap.reset();
    }
    Changed(this);
    return;
  }
  if (auto* B = dynamic_cast<TBitmap*>(Source)) {
    // The old bytes no longer match the new bitmap. Dropping them makes EnsureEncoded encode
    // afresh.
    ResetData();
    ResetBitmap();
    FBitmap->Assign(B);
    FPixelKind = 0;
    Changed(this);
    return;
  }
  TGraphic::Assign(Source);
}

void TJPEG2Image::AssignTo(TPersistent* Dest) {
  if (auto* B = dynamic_cast<TBitmap*>(Dest)) {
    B->Assign(Decode());
    return;
  }
  if (auto* J = dynamic_cast<TJPEG2Image*>(Dest)) {
    J->Assign(this);
    return;
  }
  TGraphic::AssignTo(Dest);
}

void TJPEG2Image::SaveToClipboardFormat(WORD& Format, HANDLE& Data, HANDLE& Palette) {
  Decode()->SaveToClipboardFormat(Format, Data, Palette);
}

void TJPEG2Image::LoadFromClipboardFormat(WORD Format, HANDLE Data, HANDLE Palette) {
  if (FBitmap) FBitmap->LoadFromClipboardFormat(Format, Data, Palette);
}

namespace {
struct TAutoRegister {
  TAutoRegister() { TPicture::RegisterFileFormat(u"jp2", u"JPEG 2000 Image File", &TJPEG2Image::ClassRef); }
  ~TAutoRegister() { TPicture::UnregisterGraphicClass(&TJPEG2Image::ClassRef); }
} AutoRegister;
}  // namespace
