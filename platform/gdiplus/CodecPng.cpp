// PNG through libpng's simplified interface (its errors come back as results,
// never as a jump through our frames).
#include <png.h>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

namespace {

// The pHYs chunk, when it gives pixels per metre.
bool PngDensity(const uint8_t* d, size_t n, REAL& dx, REAL& dy) {
  // Chunks start after the 8-byte signature, and each has a length, a type and a CRC of 4 bytes,
  // so it takes 12 bytes beyond its data. A 13-byte IHDR moves p from 8 to 33.
  size_t p = 8;
  while (p + 12 <= n) {
    uint32_t len = Be32(d + p);
    // Subtracting is sound because the loop condition keeps n - p at 12 or more; adding len to p
    // first could pass n unnoticed.
    if (len > n - p - 12) return false;
    const uint8_t* type = d + p + 4;
    // pHYs has to stand before the image data, so the search ends at the first IDAT.
    if (std::memcmp(type, "IDAT", 4) == 0) return false;
    if (std::memcmp(type, "pHYs", 4) == 0 && len == 9) {
      uint32_t x = Be32(d + p + 8), y = Be32(d + p + 12);
      // Unit byte 1 means metre; with 0 the numbers give just an aspect ratio, not a density.
      if (d[p + 16] != 1 || x == 0 || y == 0) return false;
      // An inch is 0.0254 m, so 3780 pixels per metre give about 96 dpi.
      dx = REAL(x * 0.0254);
      dy = REAL(y * 0.0254);
      return true;
    }
    p += 12 + len;
  }
  return false;
}

}  // namespace

GpStatus DecodePng(const uint8_t* d, size_t n, GpImage* img) {
  png_image im;
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&im, d, n)) return GenericError;
  // The size declared in the header is checked before pixel memory is taken for it.
  if (!PixelsAllowed(im.width, im.height)) {
    png_image_free(&im);
    return ValueOverflow;
  }
  // Alpha and grey describe the file and must be read before im.format is overwritten with the
  // requested BGRA.
  bool alpha = (im.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  bool grey = (im.format & PNG_FORMAT_FLAG_COLOR) == 0;
  Frame f;
  f.width = static_cast<int32_t>(im.width);
  f.height = static_cast<int32_t>(im.height);
  f.format = alpha ? PixelFormat(PixelFormat32bppARGB) : PixelFormat(PixelFormat24bppRGB);
  if (!f.Allocate()) {
    png_image_free(&im);
    return OutOfMemory;
  }
  im.format = PNG_FORMAT_BGRA;
  // A successful finish releases libpng's state itself, so png_image_free stands on the early
  // exits alone.
  if (!png_image_finish_read(&im, nullptr, f.own.data(), f.width * 4, nullptr)) {
    png_image_free(&im);
    return GenericError;
  }
  // On a little-endian machine the BGRA bytes read as 0xAARRGGBB words, which this loop changes in
  // place.
  for (auto& p : f.own) p = alpha ? Premultiply(p) : (p | 0xFF000000);
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatPNG;
  img->dimension = FrameDimensionPage;
  img->flags = ImageFlagsReadOnly | ImageFlagsHasRealPixelSize |
               (grey ? ImageFlagsColorSpaceGRAY : ImageFlagsColorSpaceRGB) | (alpha ? ImageFlagsHasAlpha : 0);
  REAL dx, dy;
  if (PngDensity(d, n, dx, dy)) {
    img->dpiX = dx;
    img->dpiY = dy;
    img->flags |= ImageFlagsHasRealDPI;
  }
  img->frames.push_back(std::move(f));
  img->frames[0].pixels = img->frames[0].own.data();
  return Ok;
}

GpStatus EncodePng(Frame& F, std::vector<uint8_t>& out) {
  png_image im;
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  im.width = static_cast<png_uint_32>(F.width);
  im.height = static_cast<png_uint_32>(F.height);
  std::vector<uint8_t> buf;
  std::vector<uint8_t> map;
  png_int_32 stride;
  if (F.Indexed()) {
    im.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_COLORMAP;
    // An empty palette becomes one zero entry, and the loop below then turns each index into 0.
    // With 16 entries an index of 200 also becomes 0.
    im.colormap_entries = static_cast<png_uint_32>(F.palette.empty() ? 1 : F.palette.size());
    map.resize(4 * im.colormap_entries, 0);
    for (size_t i = 0; i < F.palette.size(); ++i) std::memcpy(&map[4 * i], &F.palette[i], 4);
    // Indexes are corrected in a copy, so the frame keeps its own.
    buf = F.index;
    for (auto& v : buf)
      if (v >= im.colormap_entries) v = 0;
    stride = F.width;
  } else if (IsAlphaPixelFormat(F.format)) {
    im.format = PNG_FORMAT_BGRA;
    buf.resize(static_cast<size_t>(F.width) * F.height * 4);
    for (int32_t y = 0; y < F.height; ++y)
      for (int32_t x = 0; x < F.width; ++x) {
        ARGB c = F.Get(x, y);
        std::memcpy(&buf[(static_cast<size_t>(y) * F.width + x) * 4], &c, 4);
      }
    stride = F.width * 4;
  } else {
    im.format = PNG_FORMAT_BGR;
    buf.resize(static_cast<size_t>(F.width) * F.height * 3);
    for (int32_t y = 0; y < F.height; ++y)
      for (int32_t x = 0; x < F.width; ++x) {
        ARGB c = F.Get(x, y);
        uint8_t* p = &buf[(static_cast<size_t>(y) * F.width + x) * 3];
        p[0] = c & 255;
        p[1] = (c >> 8) & 255;
        p[2] = (c >> 16) & 255;
      }
    stride = F.width * 3;
  }
  // One pass into a buffer of the largest size the picture can take (asking
  // for the size first would compress it twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(im);
  out.resize(size);
  // size holds the capacity on entry and the bytes written on return, hence the second resize.
  if (!png_image_write_to_memory(&im, out.data(), &size, 0, buf.data(), stride, map.empty() ? nullptr : map.data())) {
    png_image_free(&im);
    out.clear();
    return GenericError;
  }
  out.resize(size);
  out.shrink_to_fit();
  return Ok;
}

}  // namespace fotgp
