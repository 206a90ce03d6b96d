// Loading and re-encoding pictures through the GDI+ stand-in.  GDI+ objects
// live only inside each call.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "photosmith/PixDib.h"
#include "photosmith/PixGdip.h"
#include "platform/gdiplus/GdiPlusFlat.h"

// Starts GDI+ on the first call and remembers the outcome: later calls get the same answer, and a
// failed start is not tried again. Concurrent first callers wait in call_once until ok is set.
bool PixEnsureGdiplus() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ULONG_PTR token = 0;
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ok = GdiplusStartup(&token, &in, nullptr) == Ok;
  });
  return ok;
}

namespace {

// Owns the bitmap for the length of a load, so that each early return in Load32 and LoadNative
// still disposes it.
struct TBitmapHolder {
  GpBitmap* B = nullptr;
  ~TBitmapHolder() {
    if (B) GdipDisposeImage(B);
  }
};

// Copies the locked rows (top-down) into the picture's rows.
int32_t CopyLocked(GpBitmap* Bitmap, PixelFormat Format, CPixDib& Picture, int32_t RowLen) {
  BitmapData data{};
  // The null rectangle locks the whole bitmap, and GDI+ delivers the pixels in Format. Picture
  // must already have the bitmap's size, as its height drives the loop below.
  if (GdipBitmapLockBits(Bitmap, nullptr, ImageLockModeRead, Format, &data) != Ok) return 0;
  // Rows are copied one at a time because the order in memory is reversed and the strides may
  // differ. RowLen counts only the bytes in use: 3 pixels of 24 bits are 9 bytes in a 12-byte row.
  for (int32_t y = 0; y < Picture.Height(); ++y)
    std::memcpy(Picture.Row(y), static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(data.Stride) * y,
                static_cast<size_t>(RowLen));
  GdipBitmapUnlockBits(Bitmap, &data);
  return 1;
}

// W and H are written only on success. Zero sizes and sizes beyond int32_t are refused, as CPixDib
// keeps signed dimensions.
bool Size(GpBitmap* B, int32_t& W, int32_t& H) {
  uint32_t w = 0, h = 0;
  if (GdipGetImageWidth(B, &w) != Ok || GdipGetImageHeight(B, &h) != Ok) return false;
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  W = static_cast<int32_t>(w);
  H = static_cast<int32_t>(h);
  return true;
}

}  // namespace

// Decodes into a temporary and swaps at the very end, so a failure at any step leaves the current
// picture and its path as they were.
int32_t CPixDib::Load32(const WideString& Path) {
  if (!PixEnsureGdiplus()) return 0;
  TBitmapHolder b;
  if (GdipCreateBitmapFromFile(Path.c_str(), &b.B) != Ok) return 0;
  int32_t w, h;
  if (!Size(b.B, w, h)) return 0;
  CPixDib tmp;
  if (!tmp.Create(w, h, 32)) return 0;
  if (!CopyLocked(b.B, PixelFormat32bppARGB, tmp, w * 4)) return 0;
  Swap(tmp);
  SetPath(Path);
  return 1;
}

// Keeps the file's own bit depth where a case below handles it. As in Load32, the picture changes
// only by the final swap, but FPath is left alone.
int32_t CPixDib::LoadNative(const WideString& Path) {
  if (!PixEnsureGdiplus()) return 0;
  TBitmapHolder b;
  if (GdipCreateBitmapFromFile(Path.c_str(), &b.B) != Ok) return 0;
  int32_t w, h;
  PixelFormat f = 0;
  if (!Size(b.B, w, h) || GdipGetImagePixelFormat(b.B, &f) != Ok) return 0;
  CPixDib tmp;
  switch (f) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat8bppIndexed: {
      int bits = GetPixelFormatSize(f);
      if (!tmp.Create(w, h, bits)) return 0;
      // The row length is rounded up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2
      // bytes. The product is taken in 64 bits so that a wide picture cannot overflow it.
      if (!CopyLocked(b.B, f, tmp, static_cast<int32_t>((int64_t(w) * bits + 7) / 8))) return 0;
      int32_t size = 0;
      // The size is in bytes, and the first 8 are the flags and the count, so Count can be read.
      // When the palette cannot be fetched, the load still succeeds with the entries Create left.
      if (GdipGetImagePaletteSize(b.B, &size) == Ok && size >= 8) {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        auto* pal = reinterpret_cast<ColorPalette*>(buf.data());
        if (GdipGetImagePalette(b.B, pal, size) == Ok) {
          // The header has room for 2^bits entries, so a larger count is cut: a 4-bit picture
          // takes at most 16.
          uint32_t n = std::min<uint32_t>(pal->Count, 1u << bits);
          // Palette entries of a bitmap are blue, green, red and a zero byte.
          for (uint32_t i = 0; i < n; ++i) tmp.PaletteEntries()[i] = pal->Entries[i] & 0x00FFFFFF;
          tmp.Header()->biClrUsed = n;
        }
      }
      break;
    }
    case PixelFormat24bppRGB:
      if (!tmp.Create(w, h, 24) || !CopyLocked(b.B, PixelFormat24bppRGB, tmp, w * 3)) return 0;
      break;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555: {
      // The stand-in locks 16-bit pictures only as 32 bits: packed here.
      CPixDib wide;
      if (!wide.Create(w, h, 32) || !CopyLocked(b.B, PixelFormat32bppARGB, wide, w * 4)) return 0;
      if (!tmp.Create(w, h, 16)) return 0;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = wide.Row(y);
        uint8_t* d = tmp.Row(y);
        for (int32_t x = 0; x < w; ++x, s += 4, d += 2) {
          uint16_t v;
          // Each channel keeps its top bits. Full red (255, 0, 0) becomes 0xF800 in 565 and 0x7C00
          // in 555; in 1555 an alpha of 128 or more also sets the top bit, giving 0xFC00.
          if (f == PixelFormat16bppRGB565)
            v = static_cast<uint16_t>((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | s[0] >> 3);
          else
            v = static_cast<uint16_t>((f == PixelFormat16bppARGB1555 && s[3] >= 128 ? 0x8000 : 0) |
                                      (s[2] >> 3) << 10 | (s[1] >> 3) << 5 | s[0] >> 3);
          // The low byte is stored first, whatever the byte order of the machine.
          d[0] = static_cast<uint8_t>(v);
          d[1] = static_cast<uint8_t>(v >> 8);
        }
      }
      break;
    }
    // Any other format, with or without alpha, is converted by GDI+ to 32 bits.
    default:
      if (!tmp.Create(w, h, 32) || !CopyLocked(b.B, PixelFormat32bppARGB, tmp, w * 4)) return 0;
      break;
  }
  Swap(tmp);
  return 1;
}

// The bitmap works directly on the picture's memory, without a copy. The picture must therefore
// keep its bits until the bitmap is disposed, which is the caller's task.
GpBitmap* PixBitmapOver(CPixDib& Picture) {
  if (Picture.Empty() || Picture.BitCount() != 32 || !PixEnsureGdiplus()) return nullptr;
  GpBitmap* b = nullptr;
  // Row 0 (the top) is the last row in memory: a negative stride walks up.
  if (GdipCreateBitmapFromScan0(Picture.Width(), Picture.Height(), -Picture.RowBytes(), PixelFormat32bppARGB,
                                Picture.Row(0), &b) != Ok)
    return nullptr;
  return b;
}

// Takes the first encoder whose MIME type matches exactly, case included. Clsid is left untouched
// when the answer is false.
bool PixFindEncoder(const WideString& MimeType, CLSID& Clsid) {
  if (!PixEnsureGdiplus()) return false;
  uint32_t n = 0, size = 0;
  if (GdipGetImageEncodersSize(&n, &size) != Ok || n == 0) return false;
  // The size in bytes exceeds n records, because the strings they point to lie in the same buffer.
  // It must stay alive during the search; the Clsid is copied out by value.
  std::vector<uint8_t> buf(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
  if (GdipGetImageEncoders(n, size, codecs) != Ok) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (codecs[i].MimeType && MimeType == codecs[i].MimeType) {
      Clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

// Re-encodes from file to file; no CPixDib pixels take part.
int32_t CPixDib::SaveWithEncoder(const WideString& SourceFile, const WideString& TargetFile,
                                 const WideString& MimeType, int32_t Quality) {
  CLSID clsid;
  // This comes before the load because the lookup also starts GDI+.
  if (!PixFindEncoder(MimeType, clsid)) return 0;
  GpImage* img = nullptr;
  if (GdipLoadImageFromFile(SourceFile.c_str(), &img) != Ok) return 0;
  EncoderParameters params{};
  // The parameter holds only the address of this variable, so it has to live until the save has
  // returned.
  uint32_t quality = static_cast<uint32_t>(Quality);
  params.Count = 1;
  params.Parameter[0].Guid = EncoderQuality;
  params.Parameter[0].NumberOfValues = 1;
  params.Parameter[0].Type = EncoderParameterValueTypeLong;
  params.Parameter[0].Value = &quality;
  // Quality is handed over for JPEG only; for other types it has no effect.
  bool jpeg = MimeType == u"image/jpeg";
  GpStatus st = GdipSaveImageToFile(img, TargetFile.c_str(), &clsid, jpeg ? &params : nullptr);
  GdipDisposeImage(img);
  return st == Ok ? 1 : 0;
}
