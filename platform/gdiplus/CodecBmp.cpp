// Our own BMP, DIB and icon coder, the metafile header reader, and turning
// frames.
#include <climits>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

namespace {

// One colour channel of a packed pixel. The constructor finds the lowest set bit and the length of
// the run of ones above it: 0x7E0 gives shift 5 and bits 6. A zero mask leaves bits at 0, which
// Get must not divide by, so Get returns early for it.
struct Mask {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Mask(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint32_t Get(uint32_t v) const {
    if (!mask) return 0;
    uint32_t x = (v & mask) >> shift;
    // Channels of 8 bits or more keep their top 8: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return x >> (bits - 8);
    // Widen by repeating the bits.
    uint32_t r = 0;
    // A 5-bit 16 is repeated into the 10 bits 528, and the shift by 2 below gives 132. In the same
    // way 31 becomes 1023 and then 255, where a plain shift left would stop at 248.
    for (int got = 0; got < 8; got += bits) r = (r << bits) | x;
    return (r >> ((((8 + bits - 1) / bits) * bits) - 8)) & 255;
  }
};

// RLE8 and RLE4 into an index buffer of bottom-up rows; false on bad data.
bool DecodeRle(const uint8_t* p, size_t n, int bpp, int32_t w, int32_t h, std::vector<uint8_t>& idx) {
  // The write position; y counts rows in file order. Pixels the stream jumps over keep what the
  // caller put in idx, which DecodeDib fills with 0.
  int32_t x = 0, y = 0;
  size_t i = 0;
  auto put = [&](uint8_t v) {
    // Pixels past the right edge are dropped while x still advances, so an overlong run doesn't
    // spill into the next row.
    if (x < w && y < h) idx[static_cast<size_t>(y) * w + x] = v;
    ++x;
  };
  while (i + 1 < n) {
    uint8_t c = p[i], v = p[i + 1];
    i += 2;
    if (c > 0) {
      // A run of c pixels. For RLE4 the two nibbles of v alternate, high one first: the bytes 05
      // 12 write 1 2 1 2 1.
      for (int k = 0; k < c; ++k) put(bpp == 8 ? v : (k & 1 ? v & 15 : v >> 4));
      continue;
    }
    // A zero count is an escape: 0 ends the row, 1 ends the picture, 2 moves the position, and a
    // value from 3 up says how many literal pixels follow.
    if (v == 0) {
      x = 0;
      if (++y >= h) return true;
    } else if (v == 1) {
      return true;
    } else if (v == 2) {
      if (i + 1 >= n) return false;
      // Both distances are unsigned bytes, so the position moves only right and on to later rows.
      x += p[i];
      y += p[i + 1];
      i += 2;
      if (y >= h) return true;
    } else {
      // Literal pixels are padded to an even number of bytes. Five RLE4 pixels take (5 + 1) / 2 =
      // 3 bytes, and i then moves on by 4.
      size_t bytes = bpp == 8 ? v : (v + 1) / 2;
      if (i + bytes > n) return false;
      for (int k = 0; k < v; ++k) put(bpp == 8 ? p[i + k] : (k & 1 ? p[i + k / 2] & 15 : p[i + k / 2] >> 4));
      i += (bytes + 1) & ~size_t(1);
    }
  }
  // Data that ends without an end marker is accepted; the pixels not reached stay 0.
  return true;
}

}  // namespace

// Decodes a DIB whose header starts at d. bitsOffset counts from that header, and 0 means the
// pixels follow the header, masks and palette directly. andMask is set for icons, whose colour
// rows are followed by a one-bit mask. F is replaced only on success, and dpiX and dpiY may be
// null.
GpStatus DecodeDib(const uint8_t* d, size_t n, size_t bitsOffset, bool andMask, Frame& F, REAL* dpiX, REAL* dpiY) {
  if (n < 12) return GenericError;
  uint32_t hs = Le32(d);
  // 64 bits wide, so that negating a height of -2147483648 further down doesn't overflow.
  int64_t w, h;
  uint32_t bpp, comp = 0, clrUsed = 0, xppm = 0, yppm = 0;
  size_t entry = 4;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t maskBytes = 0;
  // The 12-byte header has 16-bit sizes, no compression field and palette entries of 3 bytes
  // instead of 4.
  if (hs == 12) {
    w = Le16(d + 4);
    h = static_cast<int16_t>(Le16(d + 6));
    bpp = Le16(d + 10);
    entry = 3;
  } else if (hs >= 40 && hs <= n && hs <= 4096) {
    w = static_cast<int32_t>(Le32(d + 4));
    h = static_cast<int32_t>(Le32(d + 8));
    bpp = Le16(d + 14);
    comp = Le32(d + 16);
    xppm = Le32(d + 24);
    yppm = Le32(d + 28);
    clrUsed = Le32(d + 32);
    // Longer headers hold the channel masks themselves, at the same offset where a 40-byte header
    // is followed by them.
    if (hs >= 52) {
      masks[0] = Le32(d + 40);
      masks[1] = Le32(d + 44);
      masks[2] = Le32(d + 48);
    }
    if (hs >= 56) masks[3] = Le32(d + 52);
    // Here the masks lie outside the header, so maskBytes has to push back the palette and the
    // pixels.
    if (hs == 40 && (comp == 3 || comp == 6)) {
      maskBytes = comp == 3 ? 12 : 16;
      if (n < 40 + maskBytes) return GenericError;
      for (size_t k = 0; k < maskBytes / 4; ++k) masks[k] = Le32(d + 40 + 4 * k);
    }
  } else {
    return GenericError;
  }
  // An icon's height counts the colour and mask rows together: a 32-row icon says 64.
  if (andMask) h /= 2;
  // A negative height means the first row in the file is the top one.
  bool topDown = h < 0;
  if (topDown) h = -h;
  // A size that is zero or negative is bad data; one that is merely too large gets its own status.
  if (w <= 0 || h <= 0 || !PixelsAllowed(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return w <= 0 || h <= 0 ? GenericError : ValueOverflow;
  bool rle = comp == 1 || comp == 2;
  // RLE8 needs 8 bits per pixel and RLE4 needs 4; explicit masks need 16 or 32.
  if (!(comp == 0 || (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4) || ((comp == 3 || comp == 6) && (bpp == 16 || bpp == 32))))
    return GenericError;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return GenericError;
  // The RLE decoder's rows run bottom-up, so a top-down picture is refused.
  if (topDown && rle) return GenericError;
  std::vector<ARGB> pal;
  size_t palBytes = 0;
  if (bpp <= 8) {
    uint32_t max = 1u << bpp;
    // Zero or too many used colours means the full table: 4 bits per pixel with clrUsed 0 gives 16
    // entries, or 64 bytes of 4-byte entries.
    uint32_t count = clrUsed && clrUsed < max ? clrUsed : max;
    if (clrUsed > 65536) return GenericError;
    palBytes = static_cast<size_t>(count) * entry;
    size_t at = hs + maskBytes;
    if (at + palBytes > n) {
      // Some writers leave out a full palette; take what is there.
      if (at > n) return GenericError;
      // palBytes shrinks with count, so pixels located from the palette's end start after the
      // entries really read.
      count = static_cast<uint32_t>((n - at) / entry);
      palBytes = count * entry;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + at + i * entry;
      // Entries are stored blue, green, red. A fourth byte is ignored and the colour made opaque.
      pal.push_back(0xFF000000 | (e[2] << 16) | (e[1] << 8) | e[0]);
    }
  }
  size_t bits = bitsOffset ? bitsOffset : hs + maskBytes + palBytes;
  // Must come before the size checks below, where n - bits would otherwise wrap round.
  if (bits > n) return GenericError;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
  uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  std::vector<uint8_t> rleIdx;
  if (rle) {
    // RLE data has no fixed row size, so it is unpacked to one index per pixel first and the pixel
    // loop reads that instead of row.
    rleIdx.assign(static_cast<size_t>(W) * H, 0);
    if (!DecodeRle(d + bits, n - bits, bpp, W, H, rleIdx)) return GenericError;
  } else if (stride * H > n - bits) {
    return GenericError;
  }
  Frame f;
  f.width = W;
  f.height = H;
  // Icons are expanded to ARGB even when they have a palette, because the mask sets transparency
  // pixel by pixel.
  bool indexed = bpp <= 8 && !andMask;
  if (indexed) f.format = bpp == 1 ? PixelFormat1bppIndexed : bpp == 4 ? PixelFormat4bppIndexed : PixelFormat8bppIndexed;
  else if (andMask) f.format = PixelFormat32bppARGB;
  else if (bpp == 16) f.format = masks[1] == 0x7E0 ? PixelFormat16bppRGB565 : PixelFormat16bppRGB555;
  else if (bpp == 24) f.format = PixelFormat24bppRGB;
  else f.format = (comp == 3 || comp == 6) && masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
  if (indexed) {
    f.palette = pal;
    // Guarantees that index 0 exists, since indices beyond the palette are replaced by 0 in the
    // pixel loop.
    if (f.palette.empty()) f.palette.push_back(0xFF000000);
  }
  if (!f.Allocate()) return OutOfMemory;
  // Uncompressed 16-bit pixels are 5-5-5, whatever masks a longer header held.
  if (bpp == 16 && comp == 0) {
    masks[0] = 0x7C00;
    masks[1] = 0x3E0;
    masks[2] = 0x1F;
  }
  // The top byte of uncompressed 32-bit pixels counts as alpha only in icons; elsewhere it is
  // ignored.
  if (bpp == 32 && comp == 0) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
    masks[3] = andMask ? 0xFF000000 : 0;
  }
  Mask mr(masks[0]), mg(masks[1]), mb(masks[2]), ma(masks[3]);
  bool anyAlpha = false;
  for (int32_t y = 0; y < H; ++y) {
    // y is the row in the file and dy the row in the picture: with H = 3, file row 0 of a
    // bottom-up picture is row 2.
    int32_t dy = topDown ? y : H - 1 - y;
    const uint8_t* row = d + bits + stride * y;
    for (int32_t x = 0; x < W; ++x) {
      uint32_t i = 0;
      ARGB c = 0;
      if (bpp <= 8) {
        if (rle) i = rleIdx[static_cast<size_t>(y) * W + x];
        else if (bpp == 8) i = row[x];
        else if (bpp == 4) i = (row[x / 2] >> (x & 1 ? 0 : 4)) & 15;
        else i = (row[x / 8] >> (7 - (x & 7))) & 1;
        if (indexed) {
          f.index[static_cast<size_t>(dy) * W + x] = static_cast<uint8_t>(i < f.palette.size() ? i : 0);
          continue;
        }
        c = i < pal.size() ? pal[i] : 0xFF000000;
      } else if (bpp == 24) {
        c = 0xFF000000 | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x];
      } else {
        uint32_t v = bpp == 16 ? Le16(row + 2 * x) : Le32(row + 4 * x);
        // Without an alpha mask a pixel is opaque. anyAlpha then records whether a masked alpha
        // was ever nonzero, which decides below if the icon's bit mask is needed.
        uint32_t a = ma.mask ? ma.Get(v) : 255;
        if (ma.mask && a) anyAlpha = true;
        c = (a << 24) | (mr.Get(v) << 16) | (mg.Get(v) << 8) | mb.Get(v);
      }
      f.own[static_cast<size_t>(dy) * W + x] = c;  // straight for now
    }
  }
  if (andMask) {
    // A 32-bit icon without any alpha, and every smaller one, uses the mask.
    size_t maskAt = bits + stride * H;
    uint64_t mstride = ((static_cast<uint64_t>(W) + 31) / 32) * 4;
    // The mask is used only if all its rows are present. With a cut mask an icon without alpha
    // comes out fully opaque.
    bool useMask = (bpp < 32 || !anyAlpha) && maskAt + mstride * H <= n;
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* mrow = useMask ? d + maskAt + mstride * y : nullptr;
      for (int32_t x = 0; x < W; ++x) {
        ARGB& c = f.own[static_cast<size_t>(H - 1 - y) * W + x];
        // The colours hold no usable alpha in this case, so each pixel starts opaque and a set
        // mask bit, highest bit first, then clears it to transparent.
        if (bpp < 32 || !anyAlpha) c |= 0xFF000000;
        if (mrow && ((mrow[x / 8] >> (7 - (x & 7))) & 1)) c = 0;
      }
    }
  }
  // Multiplying waits until here because the mask step above may still change alpha. Formats
  // without alpha are forced opaque.
  if (!indexed)
    for (auto& p : f.own) p = IsAlphaPixelFormat(f.format) ? Premultiply(p) : (p | 0xFF000000);
  // Pixels per metre to dots per inch: 3780 * 0.0254 is about 96. A zero leaves the caller's value
  // alone.
  if (dpiX && xppm) *dpiX = REAL(xppm * 0.0254);
  if (dpiY && yppm) *dpiY = REAL(yppm * 0.0254);
  F = std::move(f);
  // Set again after the move so that pixels refers to the buffer F now owns.
  if (!F.Indexed()) F.pixels = F.own.data();
  return Ok;
}

// Checks the 14-byte file header and leaves the rest to DecodeDib. img is filled in only once that
// has succeeded.
GpStatus DecodeBmp(const uint8_t* d, size_t n, GpImage* img) {
  if (n < 14 + 12) return GenericError;
  uint32_t off = Le32(d + 10);
  if (off != 0 && (off < 14 || off > n)) return GenericError;
  Frame f;
  REAL dx = 0, dy = 0;
  // The file counts off from its own start but DecodeDib counts from the DIB header, so 1078
  // becomes 1064. An off of 0 lets DecodeDib work out the place.
  GpStatus st = DecodeDib(d + 14, n - 14, off ? off - 14 : 0, false, f, &dx, &dy);
  if (st != Ok) return st;
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatBMP;
  img->dimension = FrameDimensionPage;
  img->flags = ImageFlagsReadOnly | ImageFlagsHasRealPixelSize | ImageFlagsColorSpaceRGB |
               (IsAlphaPixelFormat(f.format) ? ImageFlagsHasAlpha : 0);
  // The resolution is taken only if both directions are given; otherwise img keeps its own.
  if (dx > 0 && dy > 0) {
    img->dpiX = dx;
    img->dpiY = dy;
    img->flags |= ImageFlagsHasRealDPI;
  }
  img->frames.push_back(std::move(f));
  if (!img->frames[0].Indexed()) img->frames[0].pixels = img->frames[0].own.data();
  return Ok;
}

// Keeps a single picture of the icon: the largest, and among equal sizes the one with most bits.
// Of 16 x 16 at 32 bits, 48 x 48 at 8 and 48 x 48 at 32, the last is taken.
GpStatus DecodeIco(const uint8_t* d, size_t n, GpImage* img) {
  if (n < 6) return GenericError;
  uint32_t count = Le16(d + 4);
  if (count == 0 || 6 + 16ull * count > n) return GenericError;
  int best = -1;
  uint64_t bestArea = 0;
  uint32_t bestBits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 6 + 16 * i;
    // A size byte can't hold 256, so 0 stands for it.
    uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    uint32_t bits = Le16(e + 6);
    uint32_t size = Le32(e + 8), at = Le32(e + 12);
    // Entries reaching outside the data are passed over, not fatal. Testing at first keeps n - at
    // from wrapping.
    if (at > n || size > n - at || size < 12) continue;
    if (w * h > bestArea || (w * h == bestArea && bits > bestBits)) {
      best = static_cast<int>(i);
      bestArea = w * h;
      bestBits = bits;
    }
  }
  if (best < 0) return GenericError;
  const uint8_t* e = d + 6 + 16 * best;
  const uint8_t* p = d + Le32(e + 12);
  size_t size = Le32(e + 8);
  Frame f;
  // An entry holds either a whole PNG file, known by its signature, or a DIB without a file
  // header.
  if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0) {
    GpImage png;
    GpStatus st = DecodePng(p, size, &png);
    if (st != Ok) return st;
    f = std::move(png.frames[0]);
    f.format = PixelFormat32bppARGB;
  } else {
    GpStatus st = DecodeDib(p, size, 0, true, f, nullptr, nullptr);
    if (st != Ok) return st;
  }
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatIcon;
  img->dimension = FrameDimensionPage;
  img->flags = ImageFlagsReadOnly | ImageFlagsHasRealPixelSize | ImageFlagsColorSpaceRGB | ImageFlagsHasAlpha;
  img->frames.push_back(std::move(f));
  img->frames[0].pixels = img->frames[0].own.data();
  return Ok;
}

// Reads only the header, for size and resolution. The frame is marked lazy and gets no pixels
// here.
GpStatus DecodeMetafile(const uint8_t* d, size_t n, GpImage* img) {
  Frame f;
  f.format = PixelFormat32bppRGB;
  f.lazy = LazyKind::Metafile;
  if (n >= 4 && Le32(d) == 0x9AC6CDD7u) {
    // Placeable WMF: bounds in logical units, Inch of them to the inch.
    if (n < 22 + 18) return GenericError;
    int16_t l = static_cast<int16_t>(Le16(d + 6)), t = static_cast<int16_t>(Le16(d + 8));
    int16_t r = static_cast<int16_t>(Le16(d + 10)), b = static_cast<int16_t>(Le16(d + 12));
    uint16_t inch = Le16(d + 14);
    if (inch == 0 || r <= l || b <= t) return GenericError;
    img->raw = ImageFormatWMF;
    // One logical unit counts as one pixel, so bounds 1440 wide with inch 1440 give 1440 pixels at
    // 1440 dpi, one inch.
    img->dpiX = img->dpiY = inch;
    img->metaBounds = {REAL(l), REAL(t), REAL(r - l), REAL(b - t)};
  } else {
    if (n < 88) return GenericError;
    uint32_t size = Le32(d + 4);
    if (size < 88 || size > n) return GenericError;
    int32_t fl = static_cast<int32_t>(Le32(d + 24)), ft = static_cast<int32_t>(Le32(d + 28));
    int32_t fr = static_cast<int32_t>(Le32(d + 32)), fb = static_cast<int32_t>(Le32(d + 36));
    int32_t devX = static_cast<int32_t>(Le32(d + 72)), devY = static_cast<int32_t>(Le32(d + 76));
    int32_t mmX = static_cast<int32_t>(Le32(d + 80)), mmY = static_cast<int32_t>(Le32(d + 84));
    if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0 || fr <= fl || fb <= ft) return GenericError;
    // Resolution of the reference device: 1920 pixels over 508 mm are 96 dpi. A frame 5080 units
    // wide is then 5080 * 96 / 2540 = 192 pixels. The differences are taken in 64 bits because two
    // int32 edges can lie further apart than an int32 holds.
    double dpx = devX * 25.4 / mmX, dpy = devY * 25.4 / mmY;
    img->raw = ImageFormatEMF;
    img->dpiX = REAL(dpx);
    img->dpiY = REAL(dpy);
    // The frame is in hundredths of a millimetre.
    img->metaBounds = {REAL(fl * dpx / 2540), REAL(ft * dpy / 2540), REAL((int64_t(fr) - fl) * dpx / 2540),
                       REAL((int64_t(fb) - ft) * dpy / 2540)};
  }
  f.width = static_cast<int32_t>(img->metaBounds.Width + 0.5f);
  f.height = static_cast<int32_t>(img->metaBounds.Height + 0.5f);
  // Bounds that are valid but round to no pixels are refused too.
  if (f.width <= 0 || f.height <= 0) return GenericError;
  img->type = ImageTypeMetafile;
  img->dimension = FrameDimensionPage;
  img->flags = ImageFlagsReadOnly | ImageFlagsScalable | ImageFlagsHasRealDPI;
  img->frames.push_back(std::move(f));
  return Ok;
}

GpStatus EncodeBmp(GpImage* img, Frame& F, std::vector<uint8_t>& out) {
  // Palettes of 1 and 4 bits are also written as 8 bits per pixel, one index to a byte.
  int bpp = F.Indexed() ? 8 : IsAlphaPixelFormat(F.format) ? 32 : 24;
  uint32_t palCount = F.Indexed() ? static_cast<uint32_t>(F.palette.size()) : 0;
  uint64_t stride = ((static_cast<uint64_t>(F.width) * bpp + 31) / 32) * 4;
  uint64_t bits = 14 + 40 + 4ull * palCount;
  uint64_t total = bits + stride * F.height;
  // The file header stores the size in 32 bits.
  if (total > UINT32_MAX) return ValueOverflow;
  out.clear();
  out.reserve(static_cast<size_t>(total));
  out.push_back('B');
  out.push_back('M');
  PutLe32(out, static_cast<uint32_t>(total));
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(bits));
  PutLe32(out, 40);
  PutLe32(out, static_cast<uint32_t>(F.width));
  // A positive height announces bottom-up rows, which the loop at the end writes.
  PutLe32(out, static_cast<uint32_t>(F.height));
  PutLe16(out, 1);
  PutLe16(out, static_cast<uint32_t>(bpp));
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(stride * F.height));
  // Dots per inch to pixels per metre, rounded: 96 / 0.0254 + 0.5 gives 3780.
  PutLe32(out, static_cast<uint32_t>(img->dpiX / 0.0254 + 0.5));
  PutLe32(out, static_cast<uint32_t>(img->dpiY / 0.0254 + 0.5));
  PutLe32(out, palCount);
  PutLe32(out, 0);
  for (uint32_t i = 0; i < palCount; ++i) PutLe32(out, F.palette[i] & 0xFFFFFF);
  // Zeroes the whole pixel area, so the padding at the row ends needs no writing.
  out.resize(static_cast<size_t>(total), 0);
  for (int32_t y = 0; y < F.height; ++y) {
    uint8_t* row = out.data() + bits + stride * (F.height - 1 - y);
    for (int32_t x = 0; x < F.width; ++x) {
      if (bpp == 8) {
        row[x] = F.index[static_cast<size_t>(y) * F.width + x];
        continue;
      }
      ARGB c = F.Get(x, y);
      row[x * (bpp / 8)] = c & 255;
      row[x * (bpp / 8) + 1] = (c >> 8) & 255;
      row[x * (bpp / 8) + 2] = (c >> 16) & 255;
      if (bpp == 32) row[x * 4 + 3] = c >> 24;
    }
  }
  return Ok;
}

// Writes F, turned and flipped, into out. F must already hold its pixels and must not be the same
// object as out, which is reset before F is read. The result is premultiplied even if F was
// straight.
void RotateFlipFrame(const Frame& F, RotateFlipType type, Frame& out) {
  // The low two bits of type count quarter turns, and an odd count swaps width and height. Values
  // from RotateNoneFlipX up add the flip.
  bool swap = type & 1;
  out = Frame();
  out.format = F.format;
  out.width = swap ? F.height : F.width;
  out.height = swap ? F.width : F.height;
  out.palette = F.palette;
  out.paletteFlags = F.paletteFlags;
  if (F.Indexed()) {
    out.index.assign(static_cast<size_t>(out.width) * out.height, 0);
    out.stride = out.width;
  } else {
    out.own.assign(static_cast<size_t>(out.width) * out.height, 0);
    out.pixels = out.own.data();
    out.stride = out.width * 4;
  }
  int rot = type & 3;
  bool flipX = type >= RotateNoneFlipX;
  for (int32_t y = 0; y < F.height; ++y)
    for (int32_t x = 0; x < F.width; ++x) {
      // Turned clockwise first, then flipped horizontally.
      int32_t nx, ny;
      // Maps a source pixel to its place. For a quarter turn of a 3 x 2 picture, (0, 0) goes to nx
      // = 2 - 1 - 0 = 1, ny = 0, the top right corner of the 2 x 3 result.
      switch (rot) {
        case 1: nx = F.height - 1 - y; ny = x; break;
        case 2: nx = F.width - 1 - x; ny = F.height - 1 - y; break;
        case 3: nx = y; ny = F.width - 1 - x; break;
        default: nx = x; ny = y; break;
      }
      // Uses the turned width. After a half turn this restores x and leaves only y reversed, which
      // is a vertical flip.
      if (flipX) nx = out.width - 1 - nx;
      size_t di = static_cast<size_t>(ny) * out.width + nx;
      if (F.Indexed()) out.index[di] = F.index[static_cast<size_t>(y) * F.width + x];
      else out.own[di] = F.straight ? Premultiply(F.Row(y)[x]) : F.Row(y)[x];
    }
}

}  // namespace fotgp
