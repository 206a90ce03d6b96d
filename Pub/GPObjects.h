// The picture object layer over the GDI+ flat interface: objects that own the
// native handles, status checks that raise fixed exceptions, encoder lookup
// and parameter blocks, and the kept source bytes of pictures whose
// re-encoding would lose content (animated GIF, metafiles).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/ComStream.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/gdiplus/GpHdc.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

FOT_DECLARE_EXCEPTION(GDIPlusException, Exception);
FOT_DECLARE_EXCEPTION(ExternalException, GDIPlusException);
FOT_DECLARE_EXCEPTION(ArgumentException, GDIPlusException);
FOT_DECLARE_EXCEPTION(OutOfMemoryException, GDIPlusException);
FOT_DECLARE_EXCEPTION(InvalidOperationException, GDIPlusException);
FOT_DECLARE_EXCEPTION(NotImplementedException, GDIPlusException);
FOT_DECLARE_EXCEPTION(FileNotFoundException, GDIPlusException);
FOT_DECLARE_EXCEPTION(OverflowException, GDIPlusException);

using TGdiplusToken = ULONG_PTR;

// ---- start and stop ------------------------------------------------------------
// Run by the layer's own initialization and finalization; a failed start is
// silent and every later call reports "GdiplusNotInitialized".
// GDI+ for the process: started at program start and by every entry point of
// the layer (EnsureGdiplus, cheap once started), stopped at exit.
void StartGdiplus();
void EnsureGdiplus();
void StopGdiplus(bool InLibrary);
bool GdiplusStarted();
// Set by the frame animator so that stopping GDI+ stops its thread first, and
// so that an image being destroyed stops its animations first.
extern void (*GPStopAnimatorHook)();
class TGPImage;
extern void (*GPImageDestroyHook)(TGPImage* Image);

// ---- statuses --------------------------------------------------------------------
// The exception for a status, by the fixed table; also writes
// "GDIPlus Exception: %d - %s" to the debugger output.
std::exception_ptr CreateStatusException(int32_t Status);
[[noreturn]] void RaiseStatus(int32_t Status);
// Where debugger output lines go (stderr unless replaced, e.g. by tests).
extern std::function<void(const WideString&)> GPDebugOutput;

// ---- colour and geometry -------------------------------------------------------------
inline ARGB PackARGB(uint8_t A, uint8_t R, uint8_t G, uint8_t B) {
  return (ARGB(A) << 24) | (ARGB(R) << 16) | (ARGB(G) << 8) | B;
}
inline ARGB OpaqueARGB(uint8_t R, uint8_t G, uint8_t B) { return 0xFF000000u | (ARGB(R) << 16) | (ARGB(G) << 8) | B; }
inline ARGB OpaqueARGBOfColorRef(uint32_t ColorRef) {
  return PackARGB(255, ColorRef & 255, (ColorRef >> 8) & 255, (ColorRef >> 16) & 255);
}
inline uint32_t ColorRefOfARGB(ARGB Color) {
  return ((Color >> 16) & 255) | (Color & 0xFF00) | ((Color & 255) << 16);
}
template <class R>
GpRect RectToGPRect(const R& Rect) {
  return GpRect{Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top};
}
inline GpRect InitGPRect(int32_t X, int32_t Y, int32_t Width, int32_t Height) { return GpRect{X, Y, Width, Height}; }
inline GpSize InitGPSize(int32_t Width, int32_t Height) { return GpSize{Width, Height}; }

// ---- encoders --------------------------------------------------------------------------
std::vector<ImageCodecInfo> ListEncoders();
// All zero (null format id, null class id) when no encoder has the format.
ImageCodecInfo FindEncoderForFormat(const GUID& FormatGUID);

class TEncoderParamList {
public:
  TEncoderParamList() = default;
  TEncoderParamList(const TEncoderParamList&) = delete;
  TEncoderParamList& operator=(const TEncoderParamList&) = delete;
  ~TEncoderParamList() { Clear(); }
  void SetCount(int Count);
  int Count() const { return static_cast<int>(FItems.size()); }
  // Takes the entry's value buffer over; ignored out of range.
  void Put(int Index, const EncoderParameter& Entry);
  const EncoderParameter& Get(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  void Clear();

private:
  std::vector<EncoderParameter> FItems;
};
// An entry with one 32-bit value in a new buffer (owned by the list it goes to).
EncoderParameter MakeLongEncoderParam(const GUID& Guid, uint32_t Value);
// The EncoderParameters block of the list (header, then the entries).
std::vector<uint8_t> EncoderParamsBlock(const TEncoderParamList& List);

// ---- streams --------------------------------------------------------------------------------
// GDI+'s access to the bytes of an image source.
struct IImageBytes : IUnknown {
  static constexpr GUID Iid = {0x025D1823, 0x6C7D, 0x447B, {0xBB, 0xDB, 0xA3, 0xCB, 0xC3, 0xDF, 0xA2, 0xFC}};
  using Base = IUnknown;
  virtual HRESULT CountBytes(uint32_t* Count) = 0;
  virtual HRESULT LockBytes(uint32_t Count, uint64_t Offset, const void** Buffer) = 0;
  virtual HRESULT UnlockBytes(const void* Buffer, uint32_t Count, uint64_t Offset) = 0;
};

// IStream and IImageBytes over a platform stream, positions relative to
// where the stream stood when the adapter was made (the layer always makes
// it over a fresh memory stream at 0).
class TGPStreamAdapter : public TStreamAdapter, public IImageBytes {
public:
  TGPStreamAdapter(TStream* AStream, TStreamOwnership AOwnership);
  HRESULT QueryInterface(const GUID& Riid, void** Object) override;
  ULONG AddRef() override { return TStreamAdapter::AddRef(); }
  ULONG Release() override { return TStreamAdapter::Release(); }
  HRESULT CountBytes(uint32_t* Count) override;
  HRESULT LockBytes(uint32_t Count, uint64_t Offset, const void** Buffer) override;
  HRESULT UnlockBytes(const void* Buffer, uint32_t Count, uint64_t Offset) override;
  int64_t Origin() const { return FOrigin; }

private:
  int64_t FOrigin;
};

// The platform stream over an IStream; a failing result raises with the
// system's text for the code.
using TOleStream = TComStream;

// ---- objects -----------------------------------------------------------------------------
// Wrapper objects live in GdipAlloc memory.
class TGdiplusBase {
public:
  virtual ~TGdiplusBase() = default;
  static void* operator new(size_t Size);
  static void operator delete(void* Ptr);
  int32_t LastStatus = 0;
  // 0 returns 0; any other status is kept in LastStatus and raised.
  int32_t CheckStatus(int32_t Status);
};

class TGPImage : public TGdiplusBase {
public:
  // Wraps an existing handle (owned from now on).
  TGPImage(GpImage* Handle, int32_t Status);
  ~TGPImage() override;
  static std::unique_ptr<TGPImage> CreateFromNative(GpImage* Handle, int32_t Status) {
    return std::make_unique<TGPImage>(Handle, Status);
  }

  GpImage* NativeImage = nullptr;
  std::unique_ptr<TMemoryStream> SourceBytes;

  uint32_t GetFlags();
  GUID RawFormatGUID();
  GpSize BoundsSize();
  std::unique_ptr<TGPImage> MakeThumbnail(int32_t Width, int32_t Height);
  int32_t SaveToFile(const WideString& FileName, const ImageCodecInfo& Codec, const TEncoderParamList* Params);
  int32_t SaveToFile(const WideString& FileName, const GUID& FormatGUID, const TEncoderParamList* Params = nullptr);
  int32_t SaveToStream(TStream* Stream, const ImageCodecInfo& Codec, const TEncoderParamList* Params);
  int32_t SaveToStream(TStream* Stream, const GUID& FormatGUID);
  void KeyOutColor(ARGB Color);
  // Swaps the native handles of two images (their kept bytes stay).
  void SwapNative(TGPImage& Other) { std::swap(NativeImage, Other.NativeImage); }
};

class TGPBitmap : public TGPImage {
public:
  using TGPImage::TGPImage;
  static std::unique_ptr<TGPBitmap> CreateFromFile(const WideString& FileName, bool UseICM = false);
  // Size 0: from the current position to the end.
  static std::unique_ptr<TGPBitmap> CreateFromStream(TStream* Stream, bool UseICM = false, int64_t Size = 0);
  static std::unique_ptr<TGPBitmap> CreateBlank(int32_t Width, int32_t Height, PixelFormat GPPixelFormat);
  // Over outside memory (32-bit formats), which must outlive the bitmap.
  static std::unique_ptr<TGPBitmap> CreateOnMemory(int32_t Width, int32_t Height, int32_t Stride,
                                                   PixelFormat GPPixelFormat, void* Scan0);
  static std::unique_ptr<TGPBitmap> CreateFromHBITMAP(HBITMAP HBitmap, HPALETTE Palette);
};

class TGPMetafile : public TGPImage {
public:
  using TGPImage::TGPImage;
};

std::unique_ptr<TGPImage> WrapNativeImage(GpImage* Handle);
std::unique_ptr<TGPImage> LoadGPImageFromFile(const WideString& FileName, bool UseICM = false);
std::unique_ptr<TGPImage> LoadGPImageFromStream(TStream* Stream, int64_t Size = 0, bool UseICM = false);
// The picture of Bytes, which the image shares rather than copies; a bitmap
// (an error for a metafile) with AsBitmap.
std::unique_ptr<TGPImage> LoadGPImageFromBytes(std::shared_ptr<const std::vector<uint8_t>> Bytes, bool AsBitmap);
// Keeps the encoded bytes of GIF, WMF and EMF pictures in the image.
void KeepSourceBytes(TGPImage* Image, const WideString& FileName, TStream* Stream = nullptr);

class TGPImageAttributes : public TGdiplusBase {
public:
  TGPImageAttributes();
  ~TGPImageAttributes() override;
  void SetColorKeys(ARGB Low, ARGB High);
  GpImageAttributes* Native() const { return FNative; }

private:
  GpImageAttributes* FNative = nullptr;
};

class TGPBrush : public TGdiplusBase {
public:
  explicit TGPBrush(GpBrush* Native = nullptr, int32_t Status = 0) : FNative(Native) { LastStatus = Status; }
  ~TGPBrush() override;
  virtual std::unique_ptr<TGPBrush> Clone() { return Duplicate(); }
  std::unique_ptr<TGPBrush> Duplicate();
  GpBrush* Native() const { return FNative; }

protected:
  GpBrush* FNative;
};

class TGPSolidBrush : public TGPBrush {
public:
  explicit TGPSolidBrush(ARGB Color);
};

class TGPGraphics : public TGdiplusBase {
public:
  // A nil image gives an object without a handle.
  static std::unique_ptr<TGPGraphics> CreateFromImage(TGPImage* Image);
  static std::unique_ptr<TGPGraphics> CreateFromDC(HDC DC);
  ~TGPGraphics() override;
  void FillColor(ARGB Color);
  void PaintRect(TGPBrush* Brush, int32_t X, int32_t Y, int32_t Width, int32_t Height);
  void DrawWhole(TGPImage* Image, int32_t X, int32_t Y, int32_t Width, int32_t Height);
  void DrawPart(TGPImage* Image, const GpRect& Dest, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                GpUnit Unit, TGPImageAttributes* Attributes);
  GpGraphics* Native() const { return FNative; }

private:
  GpGraphics* FNative = nullptr;
};

// ---- property items ------------------------------------------------------------------------
WideString PropertyItemToString(const PropertyItem& Item);
struct TPropertyItemCopy {
  PROPID Id = 0;
  uint32_t Length = 0;
  uint16_t Type = 0;
  std::vector<uint8_t> Value;
};
TPropertyItemCopy CopyPropertyItem(const PropertyItem& Item);

// ---- palette buffer --------------------------------------------------------------------------
class TColorPaletteBuffer {
public:
  static TColorPaletteBuffer FromByteSize(int32_t Size);
  static TColorPaletteBuffer FromCount(uint32_t Count);
  ColorPalette* Palette() { return reinterpret_cast<ColorPalette*>(FBytes.data()); }
  int32_t ByteSize() const { return static_cast<int32_t>(FBytes.size()); }
  uint32_t Capacity() const { return FBytes.size() < 8 ? 0 : static_cast<uint32_t>((FBytes.size() - 8) / 4); }

private:
  std::vector<uint8_t> FBytes;
};
