// CPixDib: the picture buffer of the library.  A bottom-up device-independent
// bitmap: an info header with its palette, and the rows of bits.  Pixels are
// addressed top-down (row y lies at Bits + RowBytes * (Height - y - 1)); a
// 32-bit pixel is the bytes blue, green, red, alpha, in straight alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/rtl/RtlTypes.h"

// The 40-byte header of a device-independent bitmap, as files and devices
// expect it.
#pragma pack(push, 2)
struct TPixInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(TPixInfoHeader) == 40, "bitmap info header");

struct HDC__;
struct HPALETTE__;

// The progress target of the library: (Code, Percent, Total).  Filters and
// the rotation report with Code 9999.
using TPixProgressProc = void (*)(int32_t Code, int32_t Percent, int32_t Total);
void SetPixProgress(TPixProgressProc Proc);
TPixProgressProc PixProgressTarget();
void PixProgress(int32_t Code, int32_t Percent, int32_t Total);

// Largest picture the library allocates, in bytes of pixel memory.  A larger
// request fails as an allocation failure does.  Returns the old value.
uint64_t SetPixByteLimit(uint64_t Bytes);
uint64_t PixByteLimit();

#include <vector>

// Sample positions in 4096ths of a pixel of T target pixels over S source
// pixels: the first and last meet the source's first and last; a one-pixel
// target samples the middle.
std::vector<int64_t> PixSamplePositions(int32_t S, int32_t T);

class CPixDib {
public:
  CPixDib() = default;
  CPixDib(const CPixDib&) = delete;
  CPixDib& operator=(const CPixDib&) = delete;
  virtual ~CPixDib();

  // ((Width * BitCount + 31) / 8) rounded down to a multiple of 4.
  static int32_t RowBytesFor(int32_t Width, int32_t BitCount);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t BitCount() const { return FBitCount; }
  int32_t RowBytes() const { return FRowBytes; }
  bool Empty() const { return FBits == nullptr; }
  uint8_t* Bits() { return FBits; }
  const uint8_t* Bits() const { return FBits; }
  // Header followed by its palette (2^BitCount entries for 8 bits or less).
  TPixInfoHeader* Header() { return reinterpret_cast<TPixInfoHeader*>(FHeader); }
  const TPixInfoHeader* Header() const { return reinterpret_cast<const TPixInfoHeader*>(FHeader); }
  size_t HeaderSize() const { return FHeaderSize; }
  // Palette entries as the bytes blue, green, red, 0; null above 8 bits.
  uint32_t* PaletteEntries();
  const uint32_t* PaletteEntries() const;
  int32_t PaletteCount() const { return FBitCount <= 8 && FBits ? 1 << FBitCount : 0; }
  size_t ImageSize() const { return static_cast<size_t>(FRowBytes) * static_cast<size_t>(FHeight); }

  // Row y counted from the top.
  uint8_t* Row(int32_t Y) { return FBits + static_cast<ptrdiff_t>(FRowBytes) * (FHeight - Y - 1); }
  const uint8_t* Row(int32_t Y) const { return FBits + static_cast<ptrdiff_t>(FRowBytes) * (FHeight - Y - 1); }
  uint8_t* Pixel(int32_t X, int32_t Y) { return Row(Y) + static_cast<ptrdiff_t>(X) * (FBitCount / 8); }
  const uint8_t* Pixel(int32_t X, int32_t Y) const { return Row(Y) + static_cast<ptrdiff_t>(X) * (FBitCount / 8); }
  // 32-bit pictures: the pixel as 0xAARRGGBB.
  uint32_t Get32(int32_t X, int32_t Y) const;
  void Set32(int32_t X, int32_t Y, uint32_t Value);

  // Keeps the content when the size and bit count are already these; 0 when
  // the bits cannot be allocated (the picture is then empty).
  int32_t Create(int32_t Width, int32_t Height, int32_t BitCount);
  void Assign(const CPixDib& Other);
  void Free();
  // Exchanges pixels, header and size (not the path).
  void Swap(CPixDib& Other);
  int32_t SaveBmp(const WideString& Path) const;
  int32_t Fill(uint32_t Value);
  void Expand(bool Stretch, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  std::unique_ptr<CPixDib> ExpandWhite(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) const;

  // Sets the bits to the device at X, Y (W or H below 0: the picture's size)
  // from SrcX, SrcY; for 8 bits or less the picture's palette is selected
  // and realized first (PixDibDevice.cpp).
  int32_t DrawToDevice(HDC__* DC, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SrcX, int32_t SrcY);
  // The GDI palette of the palette entries, made on first use (8 bits or less).
  HPALETTE__* Palette();

  // Through the GDI+ stand-in (PixDibGdip.cpp).
  int32_t Load32(const WideString& Path);
  int32_t LoadNative(const WideString& Path);
  static int32_t SaveWithEncoder(const WideString& SourceFile, const WideString& TargetFile,
                                 const WideString& MimeType, int32_t Quality);

  static int32_t Blend(CPixDib& Target, const CPixDib& Source, int32_t X, int32_t Y, int32_t W,
                       int32_t H, int32_t SrcX, int32_t SrcY, int32_t Opacity, int32_t UseKey,
                       uint32_t Key);
  static int32_t Copy(CPixDib& Target, const CPixDib& Source, int32_t X, int32_t Y, int32_t W,
                      int32_t H, int32_t SrcX, int32_t SrcY);
  static int32_t AlphaOver(CPixDib& Target, const CPixDib& Overlay);
  // Kind 0 nearest, 1 bilinear, 2 bicubic; both pictures 32-bit.
  static int32_t Resample(const CPixDib& Source, CPixDib& Target, int32_t Kind);
  static int32_t RotateAny(CPixDib& Target, const CPixDib& Source, double Degrees);
  // Turns by 90, 180 or 270 degrees clockwise.
  static int32_t RotateQuarter(CPixDib& Target, const CPixDib& Source, int32_t Turn);
  // Nearest scaling for any whole-byte pixel size (the border of grown copies).
  static int32_t StretchNearest(const CPixDib& Source, CPixDib& Target);

  const WideString& Path() const { return FPath; }
  void SetPath(const WideString& P) { FPath = P.substr(0, 259); }

private:
  uint8_t* FBits = nullptr;
  uint8_t* FHeader = nullptr;
  size_t FHeaderSize = 0;
  int32_t FWidth = 0, FHeight = 0, FBitCount = 0, FRowBytes = 0;
  WideString FPath;
  HPALETTE__* FPalette = nullptr;
};
