// Images and bitmaps of the GDI+ stand-in: start-up, loading, queries,
// frames, properties, palettes, lock bits, thumbnails and saving.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/stat.h>

#include "platform/gdiplus/GpInternal.h"
#include "platform/gdiplus/GpDraw.h"
#include "platform/rtl/StrUtils.h"

// Loads, inspects, edits and saves pictures held as GpImage objects, each a list of frames with
// one active. Files, streams and memory blocks end up as one byte vector, and DecodeImage picks
// the decoder by its leading bytes. JPEG and TIFF keep those bytes, and EnsureDecoded makes pixels
// from them once a call needs any. Pixels are then reached singly or through a lock, which blocks
// saving, turning and switching frames until it is released. Saving goes through EncodeToBytes
// whatever the target. Loading works only between GdiplusStartup and the matching GdiplusShutdown.
const GUID ImageFormatUndefined = {0xB96B3CA9, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatMemoryBMP = {0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatBMP = {0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatEMF = {0xB96B3CAC, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatWMF = {0xB96B3CAD, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatJPEG = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatPNG = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatGIF = {0xB96B3CB0, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatTIFF = {0xB96B3CB1, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatEXIF = {0xB96B3CB2, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatIcon = {0xB96B3CB5, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// A caller names a frame dimension by one of these, and the frame calls accept only the one stored
// in image->dimension.
const GUID FrameDimensionTime = {0x6AEDBD6D, 0x3FB5, 0x418A, {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};
const GUID FrameDimensionResolution = {0x84236F7B, 0x3BD3, 0x428F, {0x8D, 0xAB, 0x4E, 0xA1, 0x43, 0x9C, 0xA3, 0x15}};
const GUID FrameDimensionPage = {0x7462DC86, 0x6180, 0x4C7E, {0x8E, 0x3F, 0xEE, 0x73, 0x33, 0xA7, 0xA4, 0x83}};
const GUID EncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};
const GUID EncoderTransformation = {0x8D0EB2D1, 0xA58E, 0x4EA8, {0xAA, 0x14, 0x10, 0x80, 0x74, 0xB7, 0xB6, 0xF9}};
const GUID EncoderCompression = {0xE09D739D, 0xCCD4, 0x44EE, {0x8E, 0xBA, 0x3F, 0xBF, 0x8B, 0xE4, 0xFC, 0x58}};
const GUID EncoderColorDepth = {0x66087055, 0xAD66, 0x4C7C, {0x9A, 0x18, 0x38, 0xA2, 0x31, 0x0B, 0x83, 0x37}};
const GUID EncoderSaveFlag = {0x292266FC, 0xAC40, 0x47BF, {0x8C, 0xFC, 0xA8, 0x5B, 0x89, 0xA6, 0x55, 0xDE}};

namespace {

// Startups minus shutdowns; loading is allowed while it is above zero. It is atomic so that
// threads may start and stop independently.
std::atomic<int> gStarted{0};
// Generous enough for a 100-megapixel photo with room to spare.
std::atomic<uint64_t> gPixelLimit{150'000'000};
// 1073741824 bytes, the most that is accepted from a file, a stream or a block of memory.
constexpr size_t kMaxFileBytes = size_t(1) << 30;

// The codec number goes into the first field: kJpeg = 1 gives 0x557CF401. Callers pass these
// identifiers back when saving, so the numbers in the enum below must not change.
constexpr CLSID EncoderClsid(uint32_t n) {
  return {0x557CF400u + n, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}
enum { kBmp = 0, kJpeg = 1, kGif = 2, kEmf = 3, kWmf = 4, kTiff = 5, kPng = 6, kIco = 7 };

// One codec as callers see it. The strings are literals, so CodecList can hand out the pointers
// and nobody has to free them.
struct CodecRow {
  int id;
  const GUID* format;
  const WideChar* name;
  const WideChar* desc;
  const WideChar* ext;
  const WideChar* mime;
  // True makes the codec available for saving; such a row also needs its own case in
  // EncodeToBytes, or saving ends in InvalidParameter.
  bool encoder;
};
const CodecRow kCodecs[] = {
    {kBmp, &ImageFormatBMP, u"Built-in BMP Codec", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp", true},
    {kJpeg, &ImageFormatJPEG, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", true},
    {kGif, &ImageFormatGIF, u"Built-in GIF Codec", u"GIF", u"*.GIF", u"image/gif", true},
    {kEmf, &ImageFormatEMF, u"Built-in EMF Codec", u"EMF", u"*.EMF", u"image/x-emf", false},
    {kWmf, &ImageFormatWMF, u"Built-in WMF Codec", u"WMF", u"*.WMF", u"image/x-wmf", false},
    {kTiff, &ImageFormatTIFF, u"Built-in TIFF Codec", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff", true},
    {kPng, &ImageFormatPNG, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png", true},
    {kIco, &ImageFormatIcon, u"Built-in ICO Codec", u"ICO", u"*.ICO", u"image/x-icon", false},
};

// Serves both the size query and the listing: with out null it only counts, otherwise it fills up
// to cap entries. The table gives 5 encoders and 8 decoders.
GpStatus CodecList(bool encoders, uint32_t* num, uint32_t* size, ImageCodecInfo* out, uint32_t cap) {
  uint32_t n = 0;
  for (const auto& r : kCodecs) {
    if (encoders && !r.encoder) continue;
    if (out) {
      if (n >= cap) return InsufficientBuffer;
      ImageCodecInfo& c = out[n];
      std::memset(&c, 0, sizeof c);
      c.Clsid = EncoderClsid(r.id);
      c.FormatID = *r.format;
      c.CodecName = r.name;
      c.DllName = nullptr;
      c.FormatDescription = r.desc;
      c.FilenameExtension = r.ext;
      c.MimeType = r.mime;
      c.Flags = ImageCodecFlagsBuiltin | ImageCodecFlagsSupportBitmap |
                (r.encoder ? ImageCodecFlagsEncoder : 0) | ImageCodecFlagsDecoder;
      c.Version = 1;
    }
    ++n;
  }
  if (num) *num = n;
  if (size) *size = n * sizeof(ImageCodecInfo);
  return Ok;
}

// Appends the file to out and translates errno into a status. A path that runs through something
// other than a directory counts as not found.
GpStatus ReadWholeFile(const WideChar* name, std::vector<uint8_t>& out) {
  if (!name) return InvalidParameter;
  std::string path = ToSysPath(name);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT || errno == ENOTDIR) return FileNotFound;
    if (errno == EACCES) return AccessDenied;
    return Win32Error;
  }
  GpStatus st = Ok;
  // Room for the whole file at once: pictures are megabytes, and growing the
  // store as it fills would copy them over and over.
  struct stat info;
  // The reported size is only a hint for reserving. Reading goes on until nothing more comes, so a
  // file that reports zero or grows meanwhile is still read as far as it goes.
  if (fstat(fileno(f), &info) == 0 && info.st_size > 0 && static_cast<uint64_t>(info.st_size) <= kMaxFileBytes)
    out.reserve(static_cast<size_t>(info.st_size));
  uint8_t buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n == 0) break;
    // Tested before the insert, so out never grows beyond the limit.
    if (out.size() + n > kMaxFileBytes) {
      st = ValueOverflow;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  // fread returns 0 both at the end and on an error, and only ferror tells them apart.
  if (st == Ok && std::ferror(f)) st = Win32Error;
  std::fclose(f);
  return st;
}

// The common end of the loading calls: decodes into a new GpImage that the caller then owns. On
// failure the half-made image is deleted and *image stays null.
GpStatus LoadBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, GpImage** image) {
  if (!image) return InvalidParameter;
  *image = nullptr;
  if (!fotgp::Started()) return GdiplusNotInitialized;
  auto* img = new (std::nothrow) GpImage;
  if (!img) return OutOfMemory;
  GpStatus st;
  try {
    // Exceptions must not leave through the C interface, so running out of memory while decoding
    // becomes a status.
    st = fotgp::DecodeImage(std::move(bytes), img);
  } catch (const std::bad_alloc&) {
    st = OutOfMemory;
  }
  if (st != Ok || img->frames.empty()) {
    delete img;
    return st != Ok ? st : UnknownImageFormat;
  }
  *image = img;
  return Ok;
}

// The stream from its current position to the end, bounded.
GpStatus ReadWholeStream(IStream* stream, std::vector<uint8_t>& out) {
  // A failed read gives Win32Error, and whatever had arrived by then stays in out; LoadStream
  // drops it.
  if (!stream) return InvalidParameter;
  uint8_t buf[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) return Win32Error;
    if (got == 0) break;
    if (out.size() + got > kMaxFileBytes) return ValueOverflow;
    out.insert(out.end(), buf, buf + got);
    // S_FALSE with a short count is taken as the end and saves one more call. A short count with
    // S_OK is not, since a stream may deliver in pieces.
    if (hr == S_FALSE && got < sizeof buf) break;
  }
  return Ok;
}

GpStatus LoadStream(IStream* stream, GpImage** image) {
  if (!image) return InvalidParameter;
  *image = nullptr;
  if (!fotgp::Started()) return GdiplusNotInitialized;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  GpStatus st;
  try {
    // Memory can run out while the vector grows, before LoadBytes and its own handler are reached.
    st = ReadWholeStream(stream, *bytes);
  } catch (const std::bad_alloc&) {
    st = OutOfMemory;
  }
  if (st != Ok) return st;
  return LoadBytes(std::move(bytes), image);
}

GpStatus LoadFile(const WideChar* filename, GpImage** image) {
  if (!image) return InvalidParameter;
  *image = nullptr;
  if (!fotgp::Started()) return GdiplusNotInitialized;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  GpStatus st = ReadWholeFile(filename, *bytes);
  if (st != Ok) return st;
  return LoadBytes(std::move(bytes), image);
}

// Finds the first property with this id. The pointer leads into img->props and may go stale as
// soon as a property is added or removed.
bool FindProp(GpImage* img, PROPID id, fotgp::Property*& p) {
  for (auto& q : img->props)
    if (q.id == id) {
      p = &q;
      return true;
    }
  return false;
}

// Record of one lock kept in BitmapData::Reserved.
struct LockRec {
  GpRect rect;
  uint32_t flags;
  PixelFormat format;
  // Filled only for a lock that needs conversion and brought no buffer of its own; it is freed
  // with the record, so Scan0 is dead after the unlock.
  std::vector<uint8_t> buf;
  // True when the caller works on the frame's own memory, so the unlock has nothing to convert
  // back.
  bool direct;
  // The address handed out, whichever memory it belongs to. The unlock uses this and the stride
  // below, not what the caller may have changed in BitmapData.
  uint8_t* userScan0;
  int32_t userStride;
};

// Bytes per row, rounded up to a multiple of four: 5 pixels at 24 bits are 120 bits, (120 + 31) /
// 32 = 4 words, 16 bytes. The 64-bit product keeps wide rows from overflowing.
int32_t StrideFor(PixelFormat f, int32_t w) {
  int64_t bits = int64_t(GetPixelFormatSize(f)) * w;
  return static_cast<int32_t>(((bits + 31) / 32) * 4);
}

// Indexed formats need an indexed frame because nothing here matches colours to a palette; the 24
// and 32-bit formats work on both kinds.
bool LockFormatSupported(const fotgp::Frame& F, PixelFormat f) {
  switch (f) {
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
    case PixelFormat32bppRGB:
    case PixelFormat24bppRGB:
      return true;
    case PixelFormat8bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat1bppIndexed:
      return F.Indexed();
    default:
      return false;
  }
}

// Copies the rectangle of the frame into Dst in format f.
void ReadRect(const fotgp::Frame& F, const GpRect& r, PixelFormat f, uint8_t* dst, int32_t stride) {
  for (int32_t y = 0; y < r.Height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
    int32_t sy = r.Y + y;
    if (IsIndexedPixelFormat(f)) {
      // An indexed frame keeps one byte per pixel in memory whatever its format, so the 1 and
      // 4-bit formats are packed here and unpacked in WriteRect.
      const uint8_t* s = F.index.data() + static_cast<size_t>(sy) * F.width + r.X;
      int bpp = GetPixelFormatSize(f);
      if (bpp == 8) {
        std::memcpy(d, s, r.Width);
      } else {
        // The pixels are ORed in below, so the old bits have to go first. The length comes from
        // the format and not from stride, which may be larger or negative in a caller's buffer.
        std::memset(d, 0, StrideFor(f, r.Width));
        int per = 8 / bpp;
        for (int32_t x = 0; x < r.Width; ++x) {
          // The leftmost pixel takes the highest bits. At 4 bits x = 0 shifts by 4 and x = 1 by 0;
          // at 1 bit x = 0 shifts by 7.
          int shift = 8 - bpp * (x % per + 1);
          d[x / per] |= static_cast<uint8_t>((s[x] & ((1 << bpp) - 1)) << shift);
        }
      }
      continue;
    }
    for (int32_t x = 0; x < r.Width; ++x) {
      ARGB c;
      if (F.Indexed()) {
        uint8_t i = F.index[static_cast<size_t>(sy) * F.width + r.X + x];
        // A number past the end of the palette reads as opaque black, the same as in Frame::Get.
        c = i < F.palette.size() ? F.palette[i] : 0xFF000000;
      } else {
        uint32_t raw = F.Row(sy)[r.X + x];
        // Colours pass through straight ARGB whatever the frame stores, so one switch serves both
        // kinds of frame.
        c = F.straight ? raw : fotgp::Unpremultiply(raw);
      }
      switch (f) {
        case PixelFormat32bppARGB:
          // memcpy, because a caller's buffer need not be aligned for 32-bit access.
          std::memcpy(d + 4 * x, &c, 4);
          break;
        case PixelFormat32bppPARGB: {
          uint32_t p = fotgp::Premultiply(c);
          std::memcpy(d + 4 * x, &p, 4);
          break;
        }
        case PixelFormat32bppRGB: {
          uint32_t p = c | 0xFF000000;
          std::memcpy(d + 4 * x, &p, 4);
          break;
        }
        case PixelFormat24bppRGB:
          // 24-bit pixels lie in memory as blue, green, red: 0xFF112233 is stored as the bytes 33
          // 22 11.
          d[3 * x] = c & 255;
          d[3 * x + 1] = (c >> 8) & 255;
          d[3 * x + 2] = (c >> 16) & 255;
          break;
      }
    }
  }
}

// The reverse of ReadRect: unpacks or converts the buffer into the frame's own storage. The
// rectangle must lie inside the frame, which GdipBitmapLockBits has checked.
void WriteRect(fotgp::Frame& F, const GpRect& r, PixelFormat f, const uint8_t* src, int32_t stride) {
  bool opaque = !IsAlphaPixelFormat(F.format);
  for (int32_t y = 0; y < r.Height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * stride;
    int32_t dy = r.Y + y;
    if (IsIndexedPixelFormat(f)) {
      uint8_t* d = F.index.data() + static_cast<size_t>(dy) * F.width + r.X;
      int bpp = GetPixelFormatSize(f);
      if (bpp == 8) {
        std::memcpy(d, s, r.Width);
      } else {
        int per = 8 / bpp;
        for (int32_t x = 0; x < r.Width; ++x) {
          int shift = 8 - bpp * (x % per + 1);
          // Takes the pixels out from the high bits down: at 4 bits the byte 0xA7 gives 10 and
          // then 7.
          d[x] = (s[x / per] >> shift) & ((1 << bpp) - 1);
        }
      }
      continue;
    }
    uint32_t* d = F.Row(dy) + r.X;
    for (int32_t x = 0; x < r.Width; ++x) {
      ARGB c = 0;
      switch (f) {
        case PixelFormat32bppARGB:
          std::memcpy(&c, s + 4 * x, 4);
          break;
        case PixelFormat32bppPARGB: {
          uint32_t p;
          std::memcpy(&p, s + 4 * x, 4);
          c = fotgp::Unpremultiply(p);
          break;
        }
        case PixelFormat32bppRGB:
          std::memcpy(&c, s + 4 * x, 4);
          c |= 0xFF000000;
          break;
        case PixelFormat24bppRGB:
          c = 0xFF000000 | (s[3 * x + 2] << 16) | (s[3 * x + 1] << 8) | s[3 * x];
          break;
      }
      // A frame without alpha has to stay opaque even when the buffer came in a format with alpha.
      if (opaque) c |= 0xFF000000;
      d[x] = F.straight ? c : fotgp::Premultiply(c);
    }
  }
}

}  // namespace

namespace fotgp {

bool Started() { return gStarted.load() > 0; }
uint64_t PixelLimit() { return gPixelLimit.load(); }
// Checks one frame and then the total over all frames. Under a limit of 150 million pixels, one
// frame of 10000 x 10000 passes and two do not.
bool PixelsAllowed(uint64_t w, uint64_t h, uint64_t frames) {
  if (w == 0 || h == 0 || frames == 0) return false;
  // With both sides at most 2^30 the product stays within 2^60 and cannot overflow 64 bits. A
  // negative int32 turned into uint64_t is huge and fails here too.
  if (w > (1u << 30) || h > (1u << 30)) return false;
  uint64_t px = w * h;
  if (px > PixelLimit()) return false;
  // Dividing back exposes a product that wrapped round and only looks small.
  return px * frames <= PixelLimit() && px * frames / frames == px;
}

// Gives the frame zeroed storage of its own: index 0 for indexed formats, transparent black
// otherwise. width, height and format must be set before.
bool Frame::Allocate() {
  if (!PixelsAllowed(width, height)) return false;
  try {
    if (Indexed()) {
      index.assign(static_cast<size_t>(width) * height, 0);
      // A palette that is already there, for example one a decoder has read, is kept.
      if (palette.empty()) DefaultPalette(palette, format);
      pixels = nullptr;
      stride = width;
    } else {
      own.assign(static_cast<size_t>(width) * height, 0);
      pixels = own.data();
      stride = width * 4;
      straight = false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Marks that no decoding is pending, since the pixels now live in the frame.
  lazy = LazyKind::None;
  return true;
}

// Gives straight ARGB whatever the storage. x and y are not checked, so callers have to keep them
// inside the frame.
ARGB Frame::Get(int32_t x, int32_t y) const {
  if (Indexed()) {
    uint8_t i = index[static_cast<size_t>(y) * width + x];
    return i < palette.size() ? palette[i] : 0xFF000000;
  }
  uint32_t c = Row(y)[x];
  // Formats without alpha ignore the fourth byte (outside memory may hold
  // anything there).
  if (!IsAlphaPixelFormat(format)) return c | 0xFF000000;
  return straight ? c : Unpremultiply(c);
}

// Works on 32-bit storage only, as it writes through Row; GdipBitmapSetPixel turns indexed frames
// away first.
void Frame::Set(int32_t x, int32_t y, ARGB c) {
  if (!IsAlphaPixelFormat(format)) c |= 0xFF000000;
  Row(y)[x] = straight ? c : Premultiply(c);
}

void DefaultPalette(std::vector<ARGB>& p, PixelFormat f) {
  static const ARGB vga[16] = {0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                               0xFF008080, 0xFF808080, 0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                               0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
  p.clear();
  int bpp = GetPixelFormatSize(f);
  if (bpp == 1) {
    p = {0xFF000000, 0xFFFFFFFF};
  } else if (bpp == 4) {
    p.assign(vga, vga + 16);
  } else {
    p.assign(vga, vga + 16);
    // Entries 16 to 39 are filled with black so that the colour cube starts at 40 and ends at 255,
    // as 40 + 6 * 6 * 6 = 256.
    p.resize(40, 0xFF000000);
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) p.push_back(0xFF000000 | (r * 51 << 16) | (g * 51 << 8) | (b * 51));
  }
}

// Creates a one-frame bitmap in memory that the caller owns. Null means either no memory or a size
// PixelsAllowed refuses.
GpImage* NewBitmap(int32_t w, int32_t h, PixelFormat format) {
  auto* img = new (std::nothrow) GpImage;
  if (!img) return nullptr;
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatMemoryBMP;
  img->dimension = FrameDimensionPage;
  img->flags = IsAlphaPixelFormat(format) ? ImageFlagsHasAlpha : ImageFlagsNone;
  Frame f;
  f.width = w;
  f.height = h;
  f.format = format;
  if (!f.Allocate()) {
    delete img;
    return nullptr;
  }
  img->frames.push_back(std::move(f));
  // The frame was moved into the list, so its pointer is taken afresh from the vector where it now
  // lives. Indexed frames leave own empty and get null.
  img->frames[0].pixels = img->frames[0].own.empty() ? nullptr : img->frames[0].own.data();
  return img;
}

// Turns the kept source bytes into pixels the first time they are needed; later calls return at
// once. Call it before Row, Get or anything else that reads pixels, as an undecoded frame may have
// none.
GpStatus EnsureDecoded(GpImage* img, Frame& F) {
  if (F.Decoded()) return Ok;
  // No pixels and no bytes to make them from.
  if (!img->source) return WrongState;
  const auto& s = *img->source;
  GpStatus st = GenericError;
  try {
    switch (F.lazy) {
      case LazyKind::Jpeg:
        st = DecodeJpegPixels(s.data(), s.size(), F);
        break;
      case LazyKind::TiffPage:
        st = DecodeTiffPage(s.data(), s.size(), F);
        break;
      case LazyKind::Metafile:
        st = NotImplemented;
        break;
      case LazyKind::None:
        st = Ok;
        break;
    }
  } catch (const std::bad_alloc&) {
    st = OutOfMemory;
  }
  return st;
}

GpStatus DecodeImage(std::shared_ptr<const std::vector<uint8_t>> bytes, GpImage* img) {
  const uint8_t* d = bytes->data();
  size_t n = bytes->size();
  // Kept for now and dropped again below for the formats that are decoded in full at once.
  img->source = bytes;
  img->dimension = FrameDimensionPage;
  auto is = [&](size_t off, const char* sig, size_t len) {
    // The length is tested first, so input shorter than a signature fails the match without being
    // read past its end.
    return n >= off + len && std::memcmp(d + off, sig, len) == 0;
  };
  GpStatus st;
  if (is(0, "\xFF\xD8\xFF", 3)) {
    // JPEG and TIFF keep their source, because EnsureDecoded reads the pixels from it later and
    // the JPEG encoder can work on it untouched.
    st = DecodeJpegInfo(d, n, img);
  } else if (is(0, "\x89PNG\r\n\x1A\n", 8)) {
    st = DecodePng(d, n, img);
    // d stays valid here because the parameter bytes still holds the data until the return.
    img->source.reset();
  } else if (is(0, "GIF87a", 6) || is(0, "GIF89a", 6)) {
    st = DecodeGif(d, n, img);
    img->source.reset();
  } else if (is(0, "II*\0", 4) || is(0, "MM\0*", 4)) {
    st = DecodeTiffInfo(d, n, img);
  } else if (is(0, "BM", 2)) {
    st = DecodeBmp(d, n, img);
    img->source.reset();
  } else if (is(0, "\0\0\1\0", 4) || is(0, "\0\0\2\0", 4)) {
    st = DecodeIco(d, n, img);
    img->source.reset();
  } else if ((is(0, "\1\0\0\0", 4) && is(40, " EMF", 4)) || is(0, "\xD7\xCD\xC6\x9A", 4)) {
    // An EMF is recognised by its first record and the text " EMF" at byte 40, a WMF only when it
    // starts with the placeable header's key.
    st = DecodeMetafile(d, n, img);
  } else {
    st = UnknownImageFormat;
  }
  // A decoder that succeeds without giving a frame counts as a failure, because Active() needs a
  // frame to return.
  if (st == Ok && img->frames.empty()) st = UnknownImageFormat;
  return st;
}

}  // namespace fotgp

using namespace fotgp;

extern "C" {

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1 && input->GdiplusVersion != 2) return UnsupportedGdiplusVersion;
  // With the background thread suppressed, GDI+ demands an output structure to return its hooks
  // in; here both hooks come back null.
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (output) {
    output->NotificationHook = nullptr;
    output->NotificationUnhook = nullptr;
  }
  // The first startup gives token 1, so a token is not 0, and 0 can mean that nothing was started.
  int n = ++gStarted;
  *token = static_cast<ULONG_PTR>(n);
  return Ok;
}

// Lowers the start count by one for any token but 0; the token's value is not compared with
// anything.
void GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  int cur = gStarted.load();
  // The count is lowered only while above zero, so one shutdown too many changes nothing. When
  // another thread gets in between, the exchange fails, cur is reloaded and the test is made
  // again.
  while (cur > 0 && !gStarted.compare_exchange_weak(cur, cur - 1)) {
  }
}

// malloc(0) may return null, which a caller would take for a failure, so at least one byte is
// asked for. Release the block with GdipFree.
void* GdipAlloc(size_t size) { return std::malloc(size ? size : 1); }
void GdipFree(void* ptr) { std::free(ptr); }

// Returns the previous limit so that a caller can put it back. Images already loaded are not
// measured again.
uint64_t GdipFotSetPixelLimit(uint64_t pixels) { return gPixelLimit.exchange(pixels); }
uint64_t GdipFotGetPixelLimit() { return gPixelLimit.load(); }

GpStatus GdipLoadImageFromFile(const WideChar* filename, GpImage** image) { return LoadFile(filename, image); }
GpStatus GdipLoadImageFromFileICM(const WideChar* filename, GpImage** image) { return LoadFile(filename, image); }
GpStatus GdipCreateBitmapFromFile(const WideChar* filename, GpBitmap** bitmap) {
  GpStatus st = LoadFile(filename, bitmap);
  if (st == Ok && (*bitmap)->type != ImageTypeBitmap) {
    // The file loaded but is a metafile, which is no bitmap: it is released here, and the caller
    // gets null with the error.
    GdipDisposeImage(*bitmap);
    *bitmap = nullptr;
    return InvalidParameter;
  }
  return st;
}
GpStatus GdipCreateBitmapFromFileICM(const WideChar* filename, GpBitmap** bitmap) {
  return GdipCreateBitmapFromFile(filename, bitmap);
}

GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image) { return LoadStream(stream, image); }
GpStatus GdipLoadImageFromStreamICM(IStream* stream, GpImage** image) { return LoadStream(stream, image); }
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
  GpStatus st = LoadStream(stream, bitmap);
  if (st == Ok && (*bitmap)->type != ImageTypeBitmap) {
    GdipDisposeImage(*bitmap);
    *bitmap = nullptr;
    return InvalidParameter;
  }
  return st;
}
GpStatus GdipCreateBitmapFromStreamICM(IStream* stream, GpBitmap** bitmap) {
  return GdipCreateBitmapFromStream(stream, bitmap);
}

GpStatus GdipFotLoadImageFromMemory(const void* data, size_t size, GpImage** image) {
  // Null data is accepted together with size 0; the empty input then matches no signature and ends
  // as UnknownImageFormat.
  if (!image || (!data && size)) return InvalidParameter;
  *image = nullptr;
  if (size > kMaxFileBytes) return ValueOverflow;
  std::shared_ptr<std::vector<uint8_t>> bytes;
  try {
    auto p = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the caller may free its buffer as soon as the call returns.
    bytes = std::make_shared<std::vector<uint8_t>>(p, p + size);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return LoadBytes(std::move(bytes), image);
}

}  // extern "C"

// Shares the vector instead of copying it. The image may decode from it much later, so the bytes
// must not be changed through another pointer while the image lives.
GpStatus GdipFotLoadImageFromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, GpImage** image) {
  if (!image) return InvalidParameter;
  *image = nullptr;
  if (!bytes) return InvalidParameter;
  if (bytes->size() > kMaxFileBytes) return ValueOverflow;
  return LoadBytes(std::move(bytes), image);
}

extern "C" {

GpStatus GdipCloneImage(GpImage* image, GpImage** clone) {
  if (!image || !clone) return InvalidParameter;
  *clone = nullptr;
  GpImage* c = new (std::nothrow) GpImage;
  if (!c) return OutOfMemory;
  try {
    *c = *image;
    // Locks and graphics belong to the original, and the clone starts with neither.
    c->locks = 0;
    c->graphics = 0;
    for (auto& f : c->frames) {
      // Indexed frames hold their data in vectors that were copied already, and undecoded frames
      // go on relying on the source bytes.
      if (f.Indexed() || !f.Decoded()) continue;
      // After the plain copy f.pixels still points at the original's memory, so without this the
      // clone would draw into the original and dangle once that is deleted.
      if (f.pixels && (f.own.empty() || f.pixels != f.own.data())) {
        // Outside memory or a copied vector: own a copy.
        std::vector<uint32_t> copy(static_cast<size_t>(f.width) * f.height);
        for (int32_t y = 0; y < f.height; ++y) {
          const uint32_t* s = f.Row(y);
          // The copy comes out packed, top-down and premultiplied, whatever stride or alpha the
          // original had; the fields set below have to agree with that.
          for (int32_t x = 0; x < f.width; ++x) copy[static_cast<size_t>(y) * f.width + x] = f.straight ? Premultiply(s[x]) : s[x];
        }
        f.own = std::move(copy);
        f.straight = false;
      }
      f.pixels = f.own.data();
      f.stride = f.width * 4;
    }
  } catch (const std::bad_alloc&) {
    delete c;
    return OutOfMemory;
  }
  *clone = c;
  return Ok;
}

// Delete any GpGraphics on the image first, as GdipDeleteGraphics still writes to the image.
// Memory passed to GdipCreateBitmapFromScan0 stays with its owner.
GpStatus GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  delete image;
  return Ok;
}

GpStatus GdipGetImageType(GpImage* image, ImageType* type) {
  if (!image || !type) return InvalidParameter;
  *type = image->type;
  return Ok;
}
GpStatus GdipGetImageFlags(GpImage* image, uint32_t* flags) {
  if (!image || !flags) return InvalidParameter;
  *flags = image->flags;
  return Ok;
}
GpStatus GdipGetImageRawFormat(GpImage* image, GUID* format) {
  if (!image || !format) return InvalidParameter;
  *format = image->raw;
  return Ok;
}
GpStatus GdipGetImageBounds(GpImage* image, GpRectF* rect, GpUnit* unit) {
  if (!image || !rect || !unit) return InvalidParameter;
  if (image->type == ImageTypeMetafile) {
    *rect = image->metaBounds;
  } else {
    const Frame& f = image->Active();
    *rect = {0, 0, static_cast<REAL>(f.width), static_cast<REAL>(f.height)};
  }
  *unit = UnitPixel;
  return Ok;
}
GpStatus GdipGetImageDimension(GpImage* image, REAL* width, REAL* height) {
  if (!image || !width || !height) return InvalidParameter;
  // The size is that of the active frame, so it can change after GdipImageSelectActiveFrame.
  const Frame& f = image->Active();
  *width = static_cast<REAL>(f.width);
  *height = static_cast<REAL>(f.height);
  return Ok;
}
GpStatus GdipGetImageWidth(GpImage* image, uint32_t* width) {
  if (!image || !width) return InvalidParameter;
  *width = static_cast<uint32_t>(image->Active().width);
  return Ok;
}
GpStatus GdipGetImageHeight(GpImage* image, uint32_t* height) {
  if (!image || !height) return InvalidParameter;
  *height = static_cast<uint32_t>(image->Active().height);
  return Ok;
}
GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  if (!image || !format) return InvalidParameter;
  *format = image->Active().format;
  return Ok;
}
GpStatus GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution) {
  if (!image || !resolution) return InvalidParameter;
  *resolution = image->dpiX;
  return Ok;
}
GpStatus GdipGetImageVerticalResolution(GpImage* image, REAL* resolution) {
  if (!image || !resolution) return InvalidParameter;
  *resolution = image->dpiY;
  return Ok;
}
GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi) {
  // Written as !(x > 0) so that a NaN is refused along with zero and negative values.
  if (!bitmap || !(xdpi > 0) || !(ydpi > 0)) return InvalidParameter;
  bitmap->dpiX = xdpi;
  bitmap->dpiY = ydpi;
  return Ok;
}

// Stretches the active frame to exactly width x height without keeping proportions. A metafile is
// not drawn and gives a fully transparent thumbnail with Ok.
GpStatus GdipGetImageThumbnail(GpImage* image, uint32_t width, uint32_t height, GpImage** thumb,
                               GetThumbnailImageAbort, void*) {
  if (!image || !thumb) return InvalidParameter;
  *thumb = nullptr;
  if (width == 0) width = 120;
  if (height == 0) height = 120;
  if (!PixelsAllowed(width, height)) return OutOfMemory;
  // Premultiplied and top-down, as ScaleFrameInto needs its target.
  GpImage* t = NewBitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), PixelFormat32bppPARGB);
  if (!t) return OutOfMemory;
  t->dpiX = image->dpiX;
  t->dpiY = image->dpiY;
  GpStatus st = Ok;
  if (image->type == ImageTypeBitmap) {
    Frame& f = image->Active();
    try {
      if (!f.Decoded() && f.lazy == LazyKind::Jpeg && image->source) {
        // Scaled decoding: only the DCT scale the thumbnail needs.
        Frame small;
        small.format = f.format;
        // Decodes into a temporary frame, so the image itself stays undecoded and a large photo
        // does not take up memory for the sake of a thumbnail.
        st = DecodeJpegPixels(image->source->data(), image->source->size(), small,
                              static_cast<int32_t>(width), static_cast<int32_t>(height));
        if (st == Ok) st = ScaleFrameInto(small, t->frames[0], InterpolationModeHighQualityBilinear);
      } else {
        st = EnsureDecoded(image, f);
        if (st == Ok) st = ScaleFrameInto(f, t->frames[0], InterpolationModeHighQualityBilinear);
      }
    } catch (const std::bad_alloc&) {
      st = OutOfMemory;
    }
  }
  if (st != Ok) {
    delete t;
    return st;
  }
  *thumb = t;
  return Ok;
}

GpStatus GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  if (!image || type < RotateNoneFlipNone || type > Rotate270FlipX) return InvalidParameter;
  if (image->type != ImageTypeBitmap) return NotImplemented;
  // A lock may hold a pointer into the pixels that are about to be replaced.
  if (image->locks) return WrongState;
  if (type == RotateNoneFlipNone) return Ok;
  Frame& f = image->Active();
  GpStatus st = EnsureDecoded(image, f);
  if (st != Ok) return st;
  try {
    Frame out;
    RotateFlipFrame(f, type, out);
    if (f.straight && !f.own.empty()) out.straight = false;
    f = std::move(out);
    // The turned frame lives in its own vector. A bitmap made over outside memory therefore stops
    // using that memory here, and later changes no longer reach it.
    if (!f.Indexed()) f.pixels = f.own.data();
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  // The odd values are the quarter turns, which swap width and height, so the two resolutions
  // change places as well.
  if (type & 1) std::swap(image->dpiX, image->dpiY);
  return Ok;
}

GpStatus GdipImageGetFrameDimensionsCount(GpImage* image, uint32_t* count) {
  if (!image || !count) return InvalidParameter;
  *count = 1;
  return Ok;
}
GpStatus GdipImageGetFrameDimensionsList(GpImage* image, GUID* ids, uint32_t count) {
  if (!image || !ids || count != 1) return InvalidParameter;
  ids[0] = image->dimension;
  return Ok;
}
GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dim, uint32_t* count) {
  if (!image || !dim || !count) return InvalidParameter;
  // Asking for the time dimension of an image that counts pages is an error, not a count of zero.
  if (*dim != image->dimension) return InvalidParameter;
  *count = static_cast<uint32_t>(image->frames.size());
  return Ok;
}
GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dim, uint32_t index) {
  if (!image || !dim) return InvalidParameter;
  if (*dim != image->dimension || index >= image->frames.size()) return InvalidParameter;
  // Unlocking and write-back find their frame through Active(); switching in between would send
  // the pixels to the wrong frame.
  if (image->locks || image->graphics) return WrongState;
  image->active = index;
  return Ok;
}

GpStatus GdipGetPropertyCount(GpImage* image, uint32_t* count) {
  if (!image || !count) return InvalidParameter;
  *count = static_cast<uint32_t>(image->props.size());
  return Ok;
}
GpStatus GdipGetPropertyIdList(GpImage* image, uint32_t count, PROPID* list) {
  if (!image || !list) return InvalidParameter;
  // The count must match exactly, so ask GdipGetPropertyCount just before.
  if (count != image->props.size()) return InvalidParameter;
  for (uint32_t i = 0; i < count; ++i) list[i] = image->props[i].id;
  return Ok;
}
GpStatus GdipGetPropertyItemSize(GpImage* image, PROPID id, uint32_t* size) {
  if (!image || !size) return InvalidParameter;
  Property* p;
  if (!FindProp(image, id, p)) return PropertyNotFound;
  *size = static_cast<uint32_t>(sizeof(PropertyItem) + p->value.size());
  return Ok;
}
GpStatus GdipGetPropertyItem(GpImage* image, PROPID id, uint32_t size, PropertyItem* buffer) {
  if (!image || !buffer) return InvalidParameter;
  Property* p;
  if (!FindProp(image, id, p)) return PropertyNotFound;
  // The size must be exactly the one GdipGetPropertyItemSize gave; a larger buffer is refused too.
  if (size != sizeof(PropertyItem) + p->value.size()) return InvalidParameter;
  buffer->id = p->id;
  buffer->length = static_cast<uint32_t>(p->value.size());
  buffer->type = p->type;
  // The value lies right behind the header in the same buffer. The pointer is absolute, so a
  // caller that moves the block has to set it again.
  buffer->value = reinterpret_cast<uint8_t*>(buffer) + sizeof(PropertyItem);
  if (!p->value.empty()) std::memcpy(buffer->value, p->value.data(), p->value.size());
  return Ok;
}

GpStatus GdipSetPropertyItem(GpImage* image, const PropertyItem* item) {
  // A null value is allowed only with length 0, and a value may have at most 16777216 bytes.
  if (!image || !item || (item->length && !item->value) || item->length > (1u << 24)) return InvalidParameter;
  Property* p;
  if (!FindProp(image, item->id, p)) {
    // An unknown id adds a property at the end; a known one is overwritten in its place.
    image->props.emplace_back();
    p = &image->props.back();
  }
  p->id = item->id;
  p->type = item->type;
  const auto* v = static_cast<const uint8_t*>(item->value);
  p->value.assign(v, v + item->length);
  return Ok;
}
GpStatus GdipRemovePropertyItem(GpImage* image, PROPID id) {
  if (!image) return InvalidParameter;
  for (size_t i = 0; i < image->props.size(); ++i)
    if (image->props[i].id == id) {
      image->props.erase(image->props.begin() + static_cast<ptrdiff_t>(i));
      return Ok;
    }
  return PropertyNotFound;
}

GpStatus GdipGetImagePaletteSize(GpImage* image, int32_t* size) {
  if (!image || !size) return InvalidParameter;
  size_t n = image->Active().palette.size();
  *size = static_cast<int32_t>(8 + 4 * (n ? n : 1));
  return Ok;
}
GpStatus GdipGetImagePalette(GpImage* image, ColorPalette* palette, int32_t size) {
  if (!image || !palette) return InvalidParameter;
  const Frame& f = image->Active();
  size_t n = f.palette.size();
  if (size < static_cast<int32_t>(8 + 4 * (n ? n : 1))) return InvalidParameter;
  palette->Flags = f.paletteFlags;
  palette->Count = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) palette->Entries[i] = f.palette[i];
  return Ok;
}
GpStatus GdipSetImagePalette(GpImage* image, const ColorPalette* palette) {
  if (!image || !palette || palette->Count > 256) return InvalidParameter;
  Frame& f = image->Active();
  // A palette shorter than the numbers in use is accepted; pixels pointing past its end then read
  // as opaque black.
  f.palette.assign(palette->Entries, palette->Entries + palette->Count);
  f.paletteFlags = palette->Flags;
  return Ok;
}

GpStatus GdipGetImageEncodersSize(uint32_t* num, uint32_t* size) {
  if (!num || !size) return InvalidParameter;
  return CodecList(true, num, size, nullptr, 0);
}
GpStatus GdipGetImageEncoders(uint32_t num, uint32_t size, ImageCodecInfo* encoders) {
  if (!encoders) return InvalidParameter;
  uint32_t n, s;
  CodecList(true, &n, &s, nullptr, 0);
  // num has to be the exact count from the size call, while size may be larger than needed.
  // CodecList checks num again as its capacity.
  if (num != n || size < s) return GenericError;
  return CodecList(true, nullptr, nullptr, encoders, num);
}
GpStatus GdipGetImageDecodersSize(uint32_t* num, uint32_t* size) {
  if (!num || !size) return InvalidParameter;
  return CodecList(false, num, size, nullptr, 0);
}
GpStatus GdipGetImageDecoders(uint32_t num, uint32_t size, ImageCodecInfo* decoders) {
  if (!decoders) return InvalidParameter;
  uint32_t n, s;
  CodecList(false, &n, &s, nullptr, 0);
  if (num != n || size < s) return GenericError;
  return CodecList(false, nullptr, nullptr, decoders, num);
}

}  // extern "C"

namespace {

// Encodes the active frame into out for the three saving calls, so that each of them has the
// complete result before it touches its target.
GpStatus EncodeToBytes(GpImage* image, const CLSID* clsid, const EncoderParameters* params,
                       std::vector<uint8_t>& out) {
  if (!image || !clsid) return InvalidParameter;
  if (image->locks) return WrongState;
  int id = -1;
  for (const auto& r : kCodecs)
    if (r.encoder && EncoderClsid(r.id) == *clsid) id = r.id;
  if (id < 0) return InvalidParameter;
  if (image->type != ImageTypeBitmap) return NotImplemented;
  Frame& f = image->Active();
  // The JPEG encoder decodes only when it must: a lossless turn works on the
  // untouched source.
  if (id != kJpeg) {
    GpStatus st = EnsureDecoded(image, f);
    if (st != Ok) return st;
  }
  try {
    switch (id) {
      case kBmp:
        return EncodeBmp(image, f, out);
      case kJpeg:
        return EncodeJpeg(image, f, params, out);
      case kGif:
        return EncodeGif(image, f, out);
      case kTiff:
        return EncodeTiff(image, f, out);
      case kPng:
        return EncodePng(f, out);
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return InvalidParameter;
}

}  // namespace

extern "C" {

GpStatus GdipSaveImageToFile(GpImage* image, const WideChar* filename, const CLSID* clsid,
                             const EncoderParameters* params) {
  if (!filename) return InvalidParameter;
  std::vector<uint8_t> out;
  // Encoding comes before opening, so a picture that cannot be encoded leaves an existing file of
  // that name as it was.
  GpStatus st = EncodeToBytes(image, clsid, params, out);
  if (st != Ok) return st;
  std::string path = ToSysPath(filename);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return errno == EACCES ? AccessDenied : Win32Error;
  bool ok = out.empty() || std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing writes out what is still buffered, so a full disk may show only here. fclose stands
  // first in the expression so that it runs even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  return ok ? Ok : Win32Error;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* clsid, const EncoderParameters* params) {
  if (!stream) return InvalidParameter;
  std::vector<uint8_t> out;
  GpStatus st = EncodeToBytes(image, clsid, params, out);
  if (st != Ok) return st;
  size_t done = 0;
  while (done < out.size()) {
    // At most 1 MB goes out per call, and a short write is continued where it stopped. A write of
    // 0 bytes counts as failure, or the loop would not end.
    ULONG n = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 20)), written = 0;
    if (FAILED(stream->Write(out.data() + done, n, &written)) || written == 0) return Win32Error;
    done += written;
  }
  return Ok;
}

GpStatus GdipFotSaveImageToMemory(GpImage* image, const CLSID* clsid, const EncoderParameters* params,
                                  void** data, size_t* size) {
  if (!data || !size) return InvalidParameter;
  *data = nullptr;
  *size = 0;
  std::vector<uint8_t> out;
  GpStatus st = EncodeToBytes(image, clsid, params, out);
  if (st != Ok) return st;
  // The block comes from GdipAlloc, and the caller must release it with GdipFree.
  void* p = GdipAlloc(out.size());
  if (!p) return OutOfMemory;
  if (!out.empty()) std::memcpy(p, out.data(), out.size());
  *data = p;
  *size = out.size();
  return Ok;
}

// Makes an empty bitmap when scan0 is null and otherwise wraps the caller's memory without copying
// it. That memory must then stay valid for as long as the bitmap uses it.
GpStatus GdipCreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride, PixelFormat format,
                                   uint8_t* scan0, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (width <= 0 || height <= 0) return InvalidParameter;
  switch (format) {
    case PixelFormat1bppIndexed: case PixelFormat4bppIndexed: case PixelFormat8bppIndexed:
    case PixelFormat16bppGrayScale: case PixelFormat16bppRGB555: case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555: case PixelFormat24bppRGB: case PixelFormat32bppRGB:
    case PixelFormat32bppARGB: case PixelFormat32bppPARGB: case PixelFormat48bppRGB:
    case PixelFormat64bppARGB: case PixelFormat64bppPARGB:
      break;
    default:
      return InvalidParameter;
  }
  if (!PixelsAllowed(width, height)) return OutOfMemory;
  if (scan0) {
    // Outside memory: the 32-bit formats, rows of at least width pixels.
    if (GetPixelFormatSize(format) != 32 || IsIndexedPixelFormat(format)) return NotImplemented;
    // A negative stride means rows stored bottom-up, with scan0 at the top row. Rows are read as
    // 32-bit values, hence the multiple of four.
    if (stride == 0 || (stride > 0 ? stride : -stride) < width * 4 || (stride & 3)) return InvalidParameter;
    auto* img = new (std::nothrow) GpImage;
    if (!img) return OutOfMemory;
    img->raw = ImageFormatMemoryBMP;
    img->dimension = FrameDimensionPage;
    img->flags = IsAlphaPixelFormat(format) ? ImageFlagsHasAlpha : ImageFlagsNone;
    Frame f;
    f.width = width;
    f.height = height;
    f.format = format;
    f.pixels = reinterpret_cast<uint32_t*>(scan0);
    f.stride = stride;
    // Only this format holds straight alpha; drawing on it goes through the graphics'
    // premultiplied copy.
    f.straight = format == PixelFormat32bppARGB;
    img->frames.push_back(std::move(f));
    *bitmap = img;
    return Ok;
  }
  GpImage* img = NewBitmap(width, height, format);
  if (!img) return OutOfMemory;
  *bitmap = img;
  return Ok;
}

// Gives the caller a rectangle of pixels in one of three ways: the frame's own memory when the
// layout already fits, the caller's buffer, or a converted copy kept in the LockRec. One lock at a
// time is allowed.
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, uint32_t flags, PixelFormat format,
                            BitmapData* data) {
  if (!bitmap || !data || bitmap->type != ImageTypeBitmap) return InvalidParameter;
  if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0) return InvalidParameter;
  if (bitmap->locks) return WrongState;
  Frame& f = bitmap->Active();
  GpStatus st = EnsureDecoded(bitmap, f);
  if (st != Ok) return st;
  GpRect r = rect ? *rect : GpRect{0, 0, f.width, f.height};
  // Subtracting instead of adding avoids overflow with a huge X. In a frame 100 wide, X = 90 with
  // Width = 20 fails because 90 > 80.
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X > f.width - r.Width ||
      r.Y > f.height - r.Height)
    return InvalidParameter;
  if (!LockFormatSupported(f, format)) return InvalidParameter;
  auto* rec = new (std::nothrow) LockRec{r, flags, format, {}, false, nullptr, 0};
  if (!rec) return OutOfMemory;
  bool user = (flags & ImageLockModeUserInputBuf) != 0;
  uint8_t* scan0;
  int32_t stride;
  // Direct access needs the stored alpha kind to match the requested one; index bytes can be used
  // directly only as 8-bit.
  bool direct = !user && ((format == PixelFormat32bppPARGB && !f.Indexed() && !f.straight) ||
                          (format == PixelFormat32bppARGB && !f.Indexed() && f.straight) ||
                          (format == PixelFormat8bppIndexed && f.Indexed()));
  if (direct) {
    if (f.Indexed()) {
      scan0 = f.index.data() + static_cast<size_t>(r.Y) * f.width + r.X;
      // Rows of the index store are not padded: a frame 5 wide gives a stride of 5, not 8, so
      // callers must go by data->Stride.
      stride = f.width;
    } else {
      scan0 = reinterpret_cast<uint8_t*>(f.Row(r.Y) + r.X);
      // This can be negative for a bitmap wrapped over bottom-up memory.
      stride = f.stride;
    }
  } else if (user) {
    if (!data->Scan0 || data->Stride == 0) {
      delete rec;
      return InvalidParameter;
    }
    scan0 = static_cast<uint8_t*>(data->Scan0);
    stride = data->Stride;
  } else {
    stride = StrideFor(format, r.Width);
    try {
      rec->buf.assign(static_cast<size_t>(stride) * r.Height, 0);
    } catch (const std::bad_alloc&) {
      delete rec;
      return OutOfMemory;
    }
    scan0 = rec->buf.data();
  }
  // A write-only lock skips this, and a buffer made here then starts as zeros. The unlock writes
  // back the whole rectangle, so the caller has to fill every pixel of it.
  if (!direct && (flags & ImageLockModeRead)) ReadRect(f, r, format, scan0, stride);
  rec->direct = direct;
  rec->userScan0 = scan0;
  rec->userStride = stride;
  data->Width = static_cast<uint32_t>(r.Width);
  data->Height = static_cast<uint32_t>(r.Height);
  data->Stride = stride;
  data->PixelFormat = format;
  data->Scan0 = scan0;
  // The record travels in the caller's BitmapData, so the unlock needs this same structure, or a
  // copy with Reserved intact.
  data->Reserved = reinterpret_cast<UINT_PTR>(rec);
  ++bitmap->locks;
  return Ok;
}

GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
  if (!bitmap || !data || !data->Reserved) return InvalidParameter;
  if (!bitmap->locks) return WrongState;
  auto* rec = reinterpret_cast<LockRec*>(data->Reserved);
  Frame& f = bitmap->Active();
  // After a read-only lock, changes to a converted buffer are dropped; changes made through direct
  // memory are already in the frame.
  if (rec->flags & ImageLockModeWrite) {
    if (!rec->direct) {
      WriteRect(f, rec->rect, rec->format, rec->userScan0, rec->userStride);
    } else if (!f.Indexed() && !IsAlphaPixelFormat(f.format)) {
      // A frame without alpha can be locked directly as PARGB, and the caller may have left
      // anything in the fourth byte, so the rectangle is made opaque again.
      for (int32_t y = 0; y < rec->rect.Height; ++y) {
        uint32_t* p = f.Row(rec->rect.Y + y) + rec->rect.X;
        for (int32_t x = 0; x < rec->rect.Width; ++x) p[x] |= 0xFF000000;
      }
    }
  }
  delete rec;
  // Cleared so that a second unlock with the same data is refused instead of using the deleted
  // record.
  data->Reserved = 0;
  --bitmap->locks;
  return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, int32_t x, int32_t y, ARGB* color) {
  if (!bitmap || !color || bitmap->type != ImageTypeBitmap) return InvalidParameter;
  if (bitmap->locks) return WrongState;
  Frame& f = bitmap->Active();
  GpStatus st = EnsureDecoded(bitmap, f);
  if (st != Ok) return st;
  // Get does no range check of its own, so a point outside the frame must stop here. This comes
  // after decoding.
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return InvalidParameter;
  *color = f.Get(x, y);
  return Ok;
}

GpStatus GdipBitmapSetPixel(GpBitmap* bitmap, int32_t x, int32_t y, ARGB color) {
  if (!bitmap || bitmap->type != ImageTypeBitmap) return InvalidParameter;
  if (bitmap->locks) return WrongState;
  Frame& f = bitmap->Active();
  GpStatus st = EnsureDecoded(bitmap, f);
  if (st != Ok) return st;
  // A colour cannot be stored in an indexed frame without choosing a palette entry, which is not
  // done here.
  if (f.Indexed() || x < 0 || y < 0 || x >= f.width || y >= f.height) return InvalidParameter;
  f.Set(x, y, color);
  return Ok;
}

}  // extern "C"
