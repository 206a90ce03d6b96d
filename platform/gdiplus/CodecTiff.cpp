// TIFF through libtiff: pages as frames of the page dimension, each decoded
// on first use; written as one LZW page.
#include <tiffio.h>

#include <climits>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

namespace {

// Bounds the directory walk; pages after the 4096th get no frame.
constexpr int kMaxPages = 4096;

// The state behind libtiff's callbacks. With out set the file is that growing vector; with out
// null it is the n bytes at d, which cannot be written. It owns neither.
struct MemIo {
  const uint8_t* d;
  size_t n;
  size_t pos;
  std::vector<uint8_t>* out;
};

// Serves written files too, since libtiff may read back what it wrote. Near the end it returns a
// short count: with 10 bytes, pos 8 and size 4 it copies 2.
tsize_t ReadProc(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<MemIo*>(h);
  size_t len = m->out ? m->out->size() : m->n;
  const uint8_t* d = m->out ? m->out->data() : m->d;
  if (size <= 0 || m->pos >= len) return 0;
  size_t k = len - m->pos < size_t(size) ? len - m->pos : size_t(size);
  std::memcpy(buf, d + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t WriteProc(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<MemIo*>(h);
  if (!m->out || size < 0) return -1;
  // A seek may have left pos past the end; resize fills the gap with zeros. With 8 bytes stored,
  // pos 20 and size 4, the vector grows to 24 and bytes 8 to 19 are zero.
  if (m->pos + size_t(size) > m->out->size()) m->out->resize(m->pos + size_t(size));
  std::memcpy(m->out->data() + m->pos, buf, size_t(size));
  m->pos += size_t(size);
  return size;
}
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemIo*>(h);
  size_t len = m->out ? m->out->size() : m->n;
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : len;
  // off is unsigned, so a backward seek arrives as a huge number and the sum wraps to the right
  // place: pos 100 with -20 gives 80. A result below zero wraps to a value far above 2^40 and is
  // refused by the next line.
  uint64_t p = base + off;
  if (p > (uint64_t(1) << 40)) return static_cast<toff_t>(-1);
  m->pos = static_cast<size_t>(p);
  return p;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) {
  auto* m = static_cast<MemIo*>(h);
  return m->out ? m->out->size() : m->n;
}
// Zero means that no mapping is offered, so libtiff goes through ReadProc.
int MapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void UnmapProc(thandle_t, tdata_t, toff_t) {}
// The nonzero result tells libtiff that the message is dealt with, so its global handlers do not
// print it.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Ties the TIFF handle and its options to a scope. t stays null when opening fails, so callers
// test it first; the MemIo must outlive this object, because closing can still write through it.
struct TiffFile {
  TIFF* t = nullptr;
  TIFFOpenOptions* opts = nullptr;
  TiffFile(MemIo* io, const char* mode) {
    opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
    // Room for the largest allowed picture at 4 bytes a pixel plus 1 MiB: a limit of 1,000,000
    // pixels gives 5,048,576 bytes. This stops a file from making libtiff take huge blocks on the
    // strength of its tags.
    uint64_t lim = PixelLimit() * 4 + (1 << 20);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, lim > uint64_t(LLONG_MAX) ? LLONG_MAX : static_cast<tmsize_t>(lim));
    t = TIFFClientOpenExt("memory", mode, io, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc,
                          opts);
  }
  ~TiffFile() {
    if (t) TIFFClose(t);
    if (opts) TIFFOpenOptionsFree(opts);
  }
};

}  // namespace

// Walks the directories and records size, format and page number without decoding a pixel;
// DecodeTiffPage fills a frame later from the same bytes. A page with a missing or refused size
// fails the whole file.
GpStatus DecodeTiffInfo(const uint8_t* d, size_t n, GpImage* img) {
  MemIo io{d, n, 0, nullptr};
  TiffFile tf(&io, "rm");
  if (!tf.t) return GenericError;
  int page = 0;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(tf.t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tf.t, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0) return GenericError;
    if (!PixelsAllowed(w, h)) return ValueOverflow;
    uint16_t extra = 0, *extraTypes = nullptr, photometric = 0;
    TIFFGetField(tf.t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    TIFFGetField(tf.t, TIFFTAG_PHOTOMETRIC, &photometric);
    Frame f;
    f.width = static_cast<int32_t>(w);
    f.height = static_cast<int32_t>(h);
    f.format = extra > 0 ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    f.lazy = LazyKind::TiffPage;
    f.page = page;
    if (page == 0) {
      float xr = 0, yr = 0;
      // Inch is the TIFF default and stays in place when the tag is absent.
      uint16_t unit = RESUNIT_INCH;
      TIFFGetField(tf.t, TIFFTAG_RESOLUTIONUNIT, &unit);
      if (TIFFGetField(tf.t, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tf.t, TIFFTAG_YRESOLUTION, &yr) && xr > 0 &&
          yr > 0 && unit != RESUNIT_NONE) {
        // Dots per centimetre become dots per inch: 118.11 gives about 300.
        img->dpiX = unit == RESUNIT_CENTIMETER ? REAL(xr * 2.54) : xr;
        img->dpiY = unit == RESUNIT_CENTIMETER ? REAL(yr * 2.54) : yr;
        img->flags |= ImageFlagsHasRealDPI;
      }
      // The two grey kinds are 0 and 1, so a missing tag, which leaves 0, counts as grey. Palette
      // and YCbCr pages are reported as RGB.
      img->flags |= photometric == PHOTOMETRIC_SEPARATED ? ImageFlagsColorSpaceCMYK
                    : photometric <= PHOTOMETRIC_MINISBLACK ? ImageFlagsColorSpaceGRAY
                                                            : ImageFlagsColorSpaceRGB;
      if (extra > 0) img->flags |= ImageFlagsHasAlpha;
    }
    img->frames.push_back(std::move(f));
    ++page;
  } while (page < kMaxPages && TIFFReadDirectory(tf.t));
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatTIFF;
  img->dimension = FrameDimensionPage;
  img->flags |= ImageFlagsReadOnly | ImageFlagsHasRealPixelSize;
  return Ok;
}

// Opens the file anew and decodes one page into a separate frame, so F is unchanged unless the
// whole decode succeeds.
GpStatus DecodeTiffPage(const uint8_t* d, size_t n, Frame& F) {
  MemIo io{d, n, 0, nullptr};
  TiffFile tf(&io, "rm");
  if (!tf.t) return GenericError;
  if (!TIFFSetDirectory(tf.t, static_cast<tdir_t>(F.page))) return GenericError;
  uint32_t w = 0, h = 0;
  TIFFGetField(tf.t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tf.t, TIFFTAG_IMAGELENGTH, &h);
  // F was sized from the first walk; a page that now reports another size is refused.
  if (static_cast<int32_t>(w) != F.width || static_cast<int32_t>(h) != F.height) return GenericError;
  // TIFFRGBAImageOK expects room for 1024 characters.
  char msg[1024];
  if (!TIFFRGBAImageOK(tf.t, msg)) return GenericError;
  Frame out;
  out.width = F.width;
  out.height = F.height;
  out.format = F.format;
  if (!out.Allocate()) return OutOfMemory;
  // Without the orientation argument libtiff would put the bottom row first.
  if (!TIFFReadRGBAImageOriented(tf.t, w, h, out.own.data(), ORIENTATION_TOPLEFT, 0)) return GenericError;
  // libtiff gives R in the low byte and associated alpha.
  for (auto& p : out.own) {
    // Red and blue change places: 0xFF302010 from libtiff becomes 0xFF102030.
    uint32_t r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255, a = p >> 24;
    if (!IsAlphaPixelFormat(out.format)) a = 255;
    p = (a << 24) | (r << 16) | (g << 8) | b;
  }
  F.own = std::move(out.own);
  F.pixels = F.own.data();
  F.stride = F.width * 4;
  F.straight = false;
  F.lazy = LazyKind::None;
  return Ok;
}

GpStatus EncodeTiff(GpImage* img, Frame& F, std::vector<uint8_t>& out) {
  out.clear();
  MemIo io{nullptr, 0, 0, &out};
  // An indexed frame gets a fourth sample when its palette is flagged as having alpha.
  bool alpha = IsAlphaPixelFormat(F.format) || (F.Indexed() && (F.paletteFlags & PaletteFlagsHasAlpha));
  {
    TiffFile tf(&io, "w");
    if (!tf.t) return GenericError;
    TIFF* t = tf.t;
    uint16_t spp = alpha ? 4 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(F.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(F.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, img->dpiX);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, img->dpiY);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (alpha) {
      uint16_t es = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &es);
    }
    // The default strip size is worked out from the width and sample layout, so those tags must be
    // set before it.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(static_cast<size_t>(F.width) * spp);
    for (int32_t y = 0; y < F.height; ++y) {
      for (int32_t x = 0; x < F.width; ++x) {
        ARGB c = F.Get(x, y);
        uint8_t* p = &row[static_cast<size_t>(x) * spp];
        p[0] = (c >> 16) & 255;
        p[1] = (c >> 8) & 255;
        p[2] = c & 255;
        if (alpha) p[3] = c >> 24;
      }
      if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) return GenericError;
    }
    if (!TIFFWriteDirectory(t)) return GenericError;
  }
  // The inner block has closed the file by now, so pending writes have reached out.
  return out.empty() ? GenericError : Ok;
}

}  // namespace fotgp
