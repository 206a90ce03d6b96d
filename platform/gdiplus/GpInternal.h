// Inside of the GDI+ stand-in: the image object, its frames and the codec
// entry points.  Not for use outside platform/gdiplus.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gdiplus/GdiPlusFlat.h"

namespace fotgp {

// A 32-bit store pixel is cairo's ARGB32: a native-endian uint32 holding
// 0xAARRGGBB, i.e. bytes B, G, R, A in memory, premultiplied unless the frame
// works on outside memory in straight alpha.
inline uint32_t Premultiply(ARGB c) {
  uint32_t a = c >> 24;
  if (a == 255) return c;
  if (a == 0) return 0;
  uint32_t r = ((c >> 16) & 255) * a, g = ((c >> 8) & 255) * a, b = (c & 255) * a;
  r = (r + 128 + ((r + 128) >> 8)) >> 8;
  g = (g + 128 + ((g + 128) >> 8)) >> 8;
  b = (b + 128 + ((b + 128) >> 8)) >> 8;
  return (a << 24) | (r << 16) | (g << 8) | b;
}
inline ARGB Unpremultiply(uint32_t c) {
  uint32_t a = c >> 24;
  if (a == 255 || a == 0) return a == 0 ? 0 : c;
  uint32_t r = ((c >> 16) & 255) * 255 / a, g = ((c >> 8) & 255) * 255 / a,
           b = (c & 255) * 255 / a;
  if (r > 255) r = 255;
  if (g > 255) g = 255;
  if (b > 255) b = 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

enum class LazyKind { None, Jpeg, TiffPage, Metafile };

struct Frame {
  int32_t width = 0, height = 0;
  PixelFormat format = PixelFormat32bppARGB;  // what the frame reports
  // 32-bit store (every format that is not indexed).
  std::vector<uint32_t> own;
  uint32_t* pixels = nullptr;  // own.data() or outside memory
  int32_t stride = 0;          // bytes
  bool straight = false;       // outside memory in straight alpha
  // Indexed store: one byte per pixel, rows of width bytes.
  std::vector<uint8_t> index;
  std::vector<ARGB> palette;
  uint32_t paletteFlags = 0;
  // Not decoded yet: decoded on first use from the image's source bytes.
  LazyKind lazy = LazyKind::None;
  int32_t page = 0;
  uint32_t delay = 0;  // hundredths of a second (GIF)

  bool Indexed() const { return IsIndexedPixelFormat(format); }
  bool Decoded() const { return lazy == LazyKind::None; }
  uint32_t* Row(int32_t y) { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * stride); }
  const uint32_t* Row(int32_t y) const { return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * stride); }
  // Makes an owned store of the frame's size and format (zeroed).
  bool Allocate();
  // The pixel at (x, y) as straight ARGB.
  ARGB Get(int32_t x, int32_t y) const;
  void Set(int32_t x, int32_t y, ARGB c);
};

struct Property {
  PROPID id = 0;
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

}  // namespace fotgp

struct GpImage {
  ImageType type = ImageTypeBitmap;
  GUID raw{};
  uint32_t flags = 0;
  REAL dpiX = 96, dpiY = 96;
  GUID dimension{};
  std::vector<fotgp::Frame> frames;
  uint32_t active = 0;
  std::vector<fotgp::Property> props;
  std::shared_ptr<const std::vector<uint8_t>> source;  // for lazy frames
  GpRectF metaBounds{};
  int locks = 0;
  int graphics = 0;

  fotgp::Frame& Active() { return frames[active]; }
};

namespace fotgp {

bool Started();
uint64_t PixelLimit();
// Whether a picture of Width x Height x Frames may be decoded or made.
bool PixelsAllowed(uint64_t Width, uint64_t Height, uint64_t Frames = 1);

// Decodes a lazy frame; Ok when it is decoded.
GpStatus EnsureDecoded(GpImage* Image, Frame& F);
// A new image with one owned frame.
GpImage* NewBitmap(int32_t Width, int32_t Height, PixelFormat Format);
void DefaultPalette(std::vector<ARGB>& Palette, PixelFormat Format);

// Decoders: fill a fresh image from the bytes.
GpStatus DecodeImage(std::shared_ptr<const std::vector<uint8_t>> Bytes, GpImage* Image);
GpStatus DecodeJpegInfo(const uint8_t* Data, size_t Size, GpImage* Image);
// Decodes at the smallest DCT scale whose size still covers MinW x MinH
// (0, 0: full size) into F (owned store).
GpStatus DecodeJpegPixels(const uint8_t* Data, size_t Size, Frame& F, int32_t MinW = 0, int32_t MinH = 0);
GpStatus DecodePng(const uint8_t* Data, size_t Size, GpImage* Image);
GpStatus DecodeGif(const uint8_t* Data, size_t Size, GpImage* Image);
GpStatus DecodeTiffInfo(const uint8_t* Data, size_t Size, GpImage* Image);
GpStatus DecodeTiffPage(const uint8_t* Data, size_t Size, Frame& F);
GpStatus DecodeBmp(const uint8_t* Data, size_t Size, GpImage* Image);
GpStatus DecodeIco(const uint8_t* Data, size_t Size, GpImage* Image);
GpStatus DecodeMetafile(const uint8_t* Data, size_t Size, GpImage* Image);
// A DIB (info header, palette, bits) into F; AndMask: icon layout with a
// doubled height and a 1-bit mask after the colour bits.
GpStatus DecodeDib(const uint8_t* Data, size_t Size, size_t BitsOffset, bool AndMask, Frame& F,
                   REAL* DpiX, REAL* DpiY);

// Encoders: the active frame (decoded) into Out.
GpStatus EncodeJpeg(GpImage* Image, Frame& F, const EncoderParameters* Params, std::vector<uint8_t>& Out);
GpStatus EncodePng(Frame& F, std::vector<uint8_t>& Out);
GpStatus EncodeGif(GpImage* Image, Frame& F, std::vector<uint8_t>& Out);
GpStatus EncodeTiff(GpImage* Image, Frame& F, std::vector<uint8_t>& Out);
GpStatus EncodeBmp(GpImage* Image, Frame& F, std::vector<uint8_t>& Out);

// A rotated or flipped copy of F into Out (owned store).
void RotateFlipFrame(const Frame& F, RotateFlipType Type, Frame& Out);

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint32_t Be32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
inline void PutLe16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(x & 255); v.push_back((x >> 8) & 255); }
inline void PutLe32(std::vector<uint8_t>& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 255); }

}  // namespace fotgp
