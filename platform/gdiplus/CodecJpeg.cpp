// JPEG through libjpeg-turbo's TurboJPEG interface: header first, pixels on
// first use (scaled by the DCT for thumbnails), quality and lossless
// transformations when encoding.
#include <turbojpeg.h>

#include <climits>
#include <cmath>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

namespace {

// Owns a TurboJPEG handle: kind 0 decompresses, 1 compresses, anything else transforms. Creation
// can fail, so users test h first.
struct Tj {
  tjhandle h;
  explicit Tj(int kind) : h(kind == 0 ? tjInitDecompress() : kind == 1 ? tjInitCompress() : tjInitTransform()) {}
  ~Tj() {
    if (h) tjDestroy(h);
  }
};

// JFIF density, when the APP0 segment gives one.
bool JfifDensity(const uint8_t* d, size_t n, REAL& dx, REAL& dy) {
  // Skips the two-byte start marker. Each segment is then FF, a marker byte and a length that
  // includes its own two bytes, so an APP0 of length 16 at 2 puts the next segment at 20.
  size_t p = 2;
  while (p + 4 <= n && d[p] == 0xFF) {
    uint8_t m = d[p + 1];
    size_t len = (size_t(d[p + 2]) << 8) | d[p + 3];
    if (len < 2 || p + 2 + len > n) return false;
    if (m == 0xE0 && len >= 16 && std::memcmp(d + p + 4, "JFIF\0", 5) == 0) {
      uint8_t units = d[p + 11];
      unsigned x = (d[p + 12] << 8) | d[p + 13], y = (d[p + 14] << 8) | d[p + 15];
      // Units of 0 mean the numbers are only a pixel aspect ratio, not a resolution.
      if (units == 0 || x == 0 || y == 0) return false;
      // Units other than 1 are read as dots per centimetre: 118 becomes 299.72 dpi.
      dx = units == 1 ? REAL(x) : REAL(x * 2.54);
      dy = units == 1 ? REAL(y) : REAL(y * 2.54);
      return true;
    }
    // Compressed data follows the start of a scan, so walking by segment length ends here.
    if (m == 0xDA) break;
    p += 2 + len;
  }
  return false;
}

}  // namespace

// Reads only the header and leaves a lazy frame with size and format, so opening a picture costs
// no decoding. EncodeJpeg also relies on that lazy mark to know the source is untouched.
GpStatus DecodeJpegInfo(const uint8_t* d, size_t n, GpImage* img) {
  // TurboJPEG takes the length as unsigned long, which is 32 bits on Windows.
  if (n > ULONG_MAX) return ValueOverflow;
  Tj tj(0);
  if (!tj.h) return OutOfMemory;
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj.h, d, static_cast<unsigned long>(n), &w, &h, &sub, &cs) != 0) return GenericError;
  if (!PixelsAllowed(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return ValueOverflow;
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatJPEG;
  img->dimension = FrameDimensionPage;
  Frame f;
  f.width = w;
  f.height = h;
  uint32_t space = ImageFlagsColorSpaceYCBCR;
  // Grey files are shown as 8-bit indexed; DecodeJpegPixels picks its format by the same test and
  // supplies the grey palette.
  if (cs == TJCS_GRAY) {
    f.format = PixelFormat8bppIndexed;
    space = ImageFlagsColorSpaceGRAY;
  } else {
    f.format = PixelFormat24bppRGB;
    if (cs == TJCS_CMYK) space = ImageFlagsColorSpaceCMYK;
    if (cs == TJCS_YCCK) space = ImageFlagsColorSpaceYCCK;
  }
  if (cs == TJCS_RGB) space = ImageFlagsColorSpaceRGB;
  f.lazy = LazyKind::Jpeg;
  img->flags = ImageFlagsReadOnly | ImageFlagsHasRealPixelSize | space;
  REAL dx, dy;
  if (JfifDensity(d, n, dx, dy)) {
    img->dpiX = dx;
    img->dpiY = dy;
    img->flags |= ImageFlagsHasRealDPI;
  }
  img->frames.push_back(std::move(f));
  return Ok;
}

// Decodes into F, at full size or, if minW and minH are both positive, at a reduced size that
// still covers them. F then holds the reduced width and height. All work is done in a local frame,
// so F is unchanged on failure.
GpStatus DecodeJpegPixels(const uint8_t* d, size_t n, Frame& F, int32_t minW, int32_t minH) {
  Tj tj(0);
  if (!tj.h) return OutOfMemory;
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj.h, d, static_cast<unsigned long>(n), &w, &h, &sub, &cs) != 0) return GenericError;
  if (!PixelsAllowed(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return ValueOverflow;
  // Full size remains if no factor qualifies, for example when the wanted size is larger than the
  // picture.
  int sw = w, sh = h;
  if (minW > 0 && minH > 0) {
    int count = 0;
    tjscalingfactor* fs = tjGetScalingFactors(&count);
    int best = INT_MAX;
    for (int i = 0; i < count; ++i) {
      if (fs[i].num > fs[i].denom) continue;  // never enlarge here
      int tw = TJSCALED(w, fs[i]), th = TJSCALED(h, fs[i]);
      // Takes the smallest area that covers both minimums: 4000 x 3000 for 300 x 200 ends at 1/8,
      // 500 x 375. The 64-bit product is compared first, so the int stored in best can't overflow.
      if (tw >= minW && th >= minH && tw * 1LL * th < best) {
        best = tw * th;
        sw = tw;
        sh = th;
      }
    }
  }
  bool grey = cs == TJCS_GRAY;
  bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  Frame out;
  out.width = sw;
  out.height = sh;
  out.format = grey ? PixelFormat8bppIndexed : PixelFormat24bppRGB;
  if (grey) {
    out.palette.resize(256);
    // Entry i is the grey of level i, so the decoded samples serve directly as indices.
    for (uint32_t i = 0; i < 256; ++i) out.palette[i] = 0xFF000000 | (i << 16) | (i << 8) | i;
    out.paletteFlags = PaletteFlagsGrayScale;
  }
  if (!out.Allocate()) return OutOfMemory;
  // Makes a progressive file with an excessive number of scans fail instead of taking very long.
  int flags = TJFLAG_LIMITSCANS;
  int rc;
  if (grey) {
    rc = tjDecompress2(tj.h, d, static_cast<unsigned long>(n), out.index.data(), sw, sw, sh, TJPF_GRAY, flags);
  } else if (cmyk) {
    // CMYK needs its own buffer, as the four bytes of a pixel are inks and not yet colours.
    std::vector<uint8_t> buf(static_cast<size_t>(sw) * sh * 4);
    rc = tjDecompress2(tj.h, d, static_cast<unsigned long>(n), buf.data(), sw, sw * 4, sh, TJPF_CMYK, flags);
    // Stored inverted, as Adobe writes it: the values are already 255 - ink.
    for (size_t i = 0, e = static_cast<size_t>(sw) * sh; i < e; ++i) {
      uint32_t c = buf[4 * i], m = buf[4 * i + 1], y = buf[4 * i + 2], k = buf[4 * i + 3];
      // With inverted values, multiplying by k darkens: c = 200 and k = 128 give 200 * 128 / 255 =
      // 100, and 255 with 255 stays white.
      uint32_t r = c * k / 255, g = m * k / 255, b = y * k / 255;
      out.own[i] = 0xFF000000 | (r << 16) | (g << 8) | b;
    }
  } else {
    // Blue, green, red, alpha in memory is how a 0xAARRGGBB value lies on a little-endian machine,
    // so this path needs no copy.
    rc = tjDecompress2(tj.h, d, static_cast<unsigned long>(n), reinterpret_cast<unsigned char*>(out.own.data()), sw,
                       sw * 4, sh, TJPF_BGRA, flags);
  }
  // A warning (a cut file) keeps what was decoded, as viewers do; an error fails.
  if (rc != 0 && tjGetErrorCode(tj.h) != TJERR_WARNING) return GenericError;
  if (!grey && !cmyk)
    for (auto& p : out.own) p |= 0xFF000000;
  out.lazy = LazyKind::None;
  // Fields are set one by one, so the ones not named here keep their values in F.
  F.width = out.width;
  F.height = out.height;
  F.format = out.format;
  F.own = std::move(out.own);
  F.index = std::move(out.index);
  F.palette = std::move(out.palette);
  F.paletteFlags = out.paletteFlags;
  // Taken after the move, since it must point into F's own buffer; grey pictures use index
  // instead.
  F.pixels = F.own.empty() ? nullptr : F.own.data();
  F.stride = grey ? F.width : F.width * 4;
  F.straight = false;
  F.lazy = LazyKind::None;
  return Ok;
}

// Tries a lossless transformation first when one is asked for, and otherwise compresses the
// decoded pixels. Without parameters the quality is 75 and nothing is turned.
GpStatus EncodeJpeg(GpImage* img, Frame& F, const EncoderParameters* params, std::vector<uint8_t>& out) {
  int quality = 75;
  uint32_t transform = 0;
  if (params) {
    for (uint32_t i = 0; i < params->Count; ++i) {
      const EncoderParameter& p = params->Parameter[i];
      // Parameters that are empty or not of type long are ignored, while a known one with a value
      // out of range fails the call.
      if (p.NumberOfValues < 1 || !p.Value || p.Type != EncoderParameterValueTypeLong) continue;
      uint32_t v;
      std::memcpy(&v, p.Value, 4);
      if (p.Guid == EncoderQuality) {
        if (v > 100) return InvalidParameter;
        quality = static_cast<int>(v);
      } else if (p.Guid == EncoderTransformation) {
        if (v < EncoderValueTransformRotate90 || v > EncoderValueTransformFlipVertical) return InvalidParameter;
        transform = v;
      }
    }
  }
  // In the order of the EncoderValueTransform constants, as is kOp below; both are indexed by the
  // distance from Rotate90. A half turn with a horizontal flip is the vertical flip.
  static const RotateFlipType kRotate[] = {Rotate90FlipNone, Rotate180FlipNone, Rotate270FlipNone, RotateNoneFlipX,
                                           Rotate180FlipX};
  if (transform) {
    // Lossless on the untouched JPEG source, as long as the blocks fit.
    if (img->raw == ImageFormatJPEG && img->source && img->frames.size() == 1 && F.lazy == LazyKind::Jpeg) {
      static const int kOp[] = {TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270, TJXOP_HFLIP, TJXOP_VFLIP};
      Tj tj(2);
      if (!tj.h) return OutOfMemory;
      unsigned char* dst = nullptr;
      unsigned long dsize = 0;
      tjtransform xf{};
      xf.op = kOp[transform - EncoderValueTransformRotate90];
      // Makes the transformation fail if partial blocks at an edge would be left unturned.
      // Flipping a 1000-pixel width with 16-pixel blocks does so, as 1000 / 16 is 62.5, and the
      // code below then turns the pixels instead.
      xf.options = TJXOPT_PERFECT;
      if (tjTransform(tj.h, img->source->data(), static_cast<unsigned long>(img->source->size()), 1, &dst, &dsize,
                      &xf, 0) == 0) {
        // The buffer was allocated by TurboJPEG, so it is copied and released with tjFree.
        out.assign(dst, dst + dsize);
        tjFree(dst);
        return Ok;
      }
      if (dst) tjFree(dst);
    }
    // The way out for pictures that can't be turned losslessly: decode, turn, compress again.
    GpStatus st = EnsureDecoded(img, F);
    if (st != Ok) return st;
    Frame r;
    RotateFlipFrame(F, kRotate[transform - EncoderValueTransformRotate90], r);
    // The quality still applies to the turned picture.
    EncoderParameters one{};
    one.Count = 1;
    uint32_t q = static_cast<uint32_t>(quality);
    one.Parameter[0] = {EncoderQuality, 1, EncoderParameterValueTypeLong, &q};
    // The parameters passed on hold only the quality, so transform is 0 in the inner call and it
    // goes no deeper.
    return EncodeJpeg(img, r, &one, out);
  }
  GpStatus decoded = EnsureDecoded(img, F);
  if (decoded != Ok) return decoded;
  Tj tj(1);
  if (!tj.h) return OutOfMemory;
  unsigned char* dst = nullptr;
  unsigned long dsize = 0;
  int rc;
  if (F.Indexed()) {
    // Only a palette marked as grey is written with one channel; others are expanded to four bytes
    // per pixel.
    bool grey = F.paletteFlags & PaletteFlagsGrayScale;
    std::vector<uint8_t> buf(static_cast<size_t>(F.width) * F.height * (grey ? 1 : 4));
    for (int32_t y = 0; y < F.height; ++y)
      for (int32_t x = 0; x < F.width; ++x) {
        ARGB c = F.Get(x, y);
        size_t i = static_cast<size_t>(y) * F.width + x;
        if (grey) buf[i] = c & 255;
        else std::memcpy(&buf[4 * i], &c, 4);
      }
    rc = tjCompress2(tj.h, buf.data(), F.width, grey ? F.width : F.width * 4, F.height, grey ? TJPF_GRAY : TJPF_BGRX,
                     &dst, &dsize, grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
  } else {
    std::vector<uint32_t> buf;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(F.pixels);
    int pitch = F.stride;
    // Premultiplied colours are darkened by their alpha and would stay dark once it is dropped.
    // Other frames are passed to the coder without a copy.
    if (IsAlphaPixelFormat(F.format) && !F.straight) {
      // Alpha is dropped; the colours are the straight ones.
      buf.resize(static_cast<size_t>(F.width) * F.height);
      for (int32_t y = 0; y < F.height; ++y)
        for (int32_t x = 0; x < F.width; ++x) buf[static_cast<size_t>(y) * F.width + x] = Unpremultiply(F.Row(y)[x]);
      src = reinterpret_cast<const unsigned char*>(buf.data());
      pitch = F.width * 4;
    }
    int flags = 0;
    if (pitch < 0) {
      // Rows walking up in memory: the coder takes them from the lowest
      // address as a bottom-up picture.
      src = reinterpret_cast<const unsigned char*>(F.Row(F.height - 1));
      pitch = -pitch;
      flags = TJFLAG_BOTTOMUP;
    }
    // BGRX tells the coder to skip the fourth byte, so alpha never reaches the file.
    rc = tjCompress2(tj.h, src, F.width, pitch, F.height, TJPF_BGRX, &dst, &dsize, TJSAMP_420, quality, flags);
  }
  if (rc != 0) {
    if (dst) tjFree(dst);
    return GenericError;
  }
  out.assign(dst, dst + dsize);
  tjFree(dst);
  return Ok;
}

}  // namespace fotgp
