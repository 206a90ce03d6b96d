// Blits: one engine for BitBlt, StretchBlt, MaskBlt and PatBlt evaluating any
// ternary raster operation; AlphaBlend, TransparentBlt and the DIB blits.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/rtl/Handles.h"
#include "platform/win/GdiInternal.h"

using namespace fotgdi;

namespace {

// Moves rectangles of pixels onto a device context. The raster operation calls describe their
// source with SourceOf as a TSource in surface coordinates, take the operation byte from bits 16
// to 23 of Rop and hand both to Blit, which clips to the DC's drawable area and combines pattern,
// source and destination. AlphaBlend and TransparentBlt run their own loops but share SourceOf and
// TSpan, the mapping from destination to source columns and rows. The DIB calls lay a TBitmap over
// the caller's memory, or make a converted copy, and go through Blit as well.
struct TSource {
  const TBitmap* Bmp = nullptr;
  int X = 0, Y = 0, W = 0, H = 0;  // surface coordinates, W and H > 0
  // Set when the caller's source size was negative; W and H are positive by then, so the direction
  // survives only here.
  bool MirrorX = false, MirrorY = false;
  COLORREF BkColor = 0xFFFFFF;     // the source DC's, for colour to mono
};

// The source value of pixel (x, y) in the destination's domain.
inline uint32_t Fetch(const TSource& S, int x, int y, const TDC& D, const TBitmap& Dst) {
  uint32_t v = S.Bmp->Get(x, y);
  if (S.Bmp->Mono()) {
    if (Dst.Mono()) return v ? 0xFFFFFFFF : 0;
    // A set bit takes the destination DC's background colour and a clear bit its text colour; the
    // source DC's colours play no part.
    return ColorValue(Dst, v ? D.S.BkColor : D.S.TextColor);
  }
  // BkColor is a COLORREF with red in the low byte, while pixels keep red in bits 16 to 23, hence
  // Swap. A match becomes all ones rather than 1, so that bitwise operations treat it like a
  // 32-bit value.
  if (Dst.Mono()) return (v & 0xFFFFFF) == Swap(S.BkColor) ? 0xFFFFFFFF : 0;
  return v;
}

// The source span [first, last) of destination column (or row) I.
struct TSpan {
  int DstLen = 1, SrcLen = 1;
  bool Mirror = false, Shrinking = false;
  TSpan() = default;
  TSpan(int D, int S, bool M, bool Sh) : DstLen(D), SrcLen(S), Mirror(M), Shrinking(Sh) {}
  std::pair<int, int> operator[](int I) const {
    int a, b;
    if (Shrinking) {
      a = static_cast<int>(static_cast<int64_t>(I) * SrcLen / DstLen);
      b = static_cast<int>(static_cast<int64_t>(I + 1) * SrcLen / DstLen);
      if (b <= a) b = a + 1;
    } else {
      // Takes the source pixel under the centre of the destination pixel, (I + 1/2) * SrcLen /
      // DstLen, doubled to stay in integers. Growing 2 to 4 gives 0, 0, 1, 1.
      a = static_cast<int>((2 * static_cast<int64_t>(I) + 1) * SrcLen / (2 * static_cast<int64_t>(DstLen)));
      b = a + 1;
    }
    // Reflects the span and swaps its ends, so first stays below second: in a source of 10, [0,2)
    // becomes [8,10).
    if (Mirror) return {SrcLen - b, SrcLen - a};
    return {a, b};
  }
};

// Sums each of the four bytes separately over the span and divides by the pixel count, rounding to
// nearest. The ranges must not be empty, or that count is zero.
uint32_t Average(const TSource& S, int x0, int x1, int y0, int y1, const TDC& D, const TBitmap& Dst) {
  uint64_t sum[4] = {0, 0, 0, 0};
  uint64_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      uint32_t v = Fetch(S, S.X + x, S.Y + y, D, Dst);
      for (int c = 0; c < 4; ++c) sum[c] += (v >> (8 * c)) & 255;
      ++n;
    }
  uint32_t r = 0;
  for (int c = 0; c < 4; ++c) r |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
  // On a mono destination Fetch returns only 0 or all ones, so the four averages are equal and
  // this compares one of them with 128. A tie is white: one of two gives (255 + 1) / 2 = 128, one
  // of three gives 85.
  if (Dst.Mono()) return r >= 0x80808080u ? 0xFFFFFFFF : 0;
  return r;
}

// The engine.  Dx..Dh: destination rectangle in logical units of D (sizes may
// be negative to mirror); Src may be null when the operations do not read it.
BOOL Blit(TDC& D, int Dx, int Dy, int Dw, int Dh, TSource* Src, uint8_t Fore, uint8_t Back, const TBitmap* Mask,
          int Mx, int My) {
  TBitmap* dst = D.Target();
  // INT32_MIN has no positive counterpart in an int, so it must not reach the negations below.
  if (!dst || Dw == INT32_MIN || Dh == INT32_MIN) return FALSE;
  bool mirrorX = false, mirrorY = false;
  // A negative size runs from the given pixel backwards, that pixel
  // included.
  if (Dw < 0) {
    // With Dx 10 and Dw -3 the rectangle starts at 8 and covers 8, 9 and 10. The 64-bit sum cannot
    // overflow before it is clamped.
    Dx = TDC::Clamp30(int64_t(Dx) + Dw + 1);
    Dw = -Dw;
    mirrorX = true;
  }
  if (Dh < 0) {
    Dy = TDC::Clamp30(int64_t(Dy) + Dh + 1);
    Dh = -Dh;
    mirrorY = true;
  }
  if (Dw == 0 || Dh == 0) return TRUE;
  int x0 = D.ToDevX(Dx) + D.Origin.x, y0 = D.ToDevY(Dy) + D.Origin.y;
  TRgn area = D.Drawable();
  area.Intersect(RectRgn(x0, y0, int64_t(x0) + Dw, int64_t(y0) + Dh));
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  if (n == 0) return TRUE;

  // A ternary code is a truth table of eight bits, indexed by pattern * 4 + source * 2 +
  // destination. The source matters when its entries for 1 and 0 differ: 0xCC gives 0x33 against
  // 0, but 0xF0 gives 0x30 both times.
  bool needS = ((Fore >> 2) & 0x33) != (Fore & 0x33) || (Mask && ((Back >> 2) & 0x33) != (Back & 0x33));
  // The same test for the pattern, upper against lower four entries: 0xF0 gives 0x0F against 0,
  // 0xCC gives 0x0C both times.
  bool needP = ((Fore >> 4) & 0x0F) != (Fore & 0x0F) || (Mask && ((Back >> 4) & 0x0F) != (Back & 0x0F));
  const TBrush* brush = D.S.Brush.get();
  if (needP && brush && brush->Style == BS_NULL) needP = false;  // a hollow brush paints nothing
  bool solid = brush && brush->Style == BS_SOLID;
  uint32_t p0 = needP && solid ? BrushValue(D, *brush, *dst, 0, 0) : 0;

  TSpan cols, rows;
  TBitmap snapshot;
  TSource src;
  if (needS) {
    // Reached only with something to draw: an empty or clipped-out rectangle has already returned
    // TRUE, even with a needed source absent.
    if (!Src || !Src->Bmp) return FALSE;
    src = *Src;
    // A source overlapping the destination is read from a copy.
    if (src.Bmp == dst) {
      if (!AllocBitmap(snapshot, src.W, src.H, dst->Bpp == 1 ? 1 : 32, false)) return FALSE;
      // Only the part inside the bitmap is read (the rest stays zero); rows
      // of 32 bits go over whole (a scrolled window moves most of itself).
      const int xa = std::max(0, -src.X), xb = std::min(src.W, dst->W - src.X);
      // xa and xb bound the source columns that exist in the bitmap: src.X -5 and src.W 20 in a
      // bitmap 100 wide give 5 to 20. Rows are bounded alike.
      for (int y = std::max(0, -src.Y), ye = std::min(src.H, dst->H - src.Y); y < ye && xa < xb; ++y) {
        if (dst->Bpp == 32) {
          std::memcpy(reinterpret_cast<uint32_t*>(snapshot.Row(y)) + xa,
                      reinterpret_cast<const uint32_t*>(dst->Row(src.Y + y)) + src.X + xa,
                      static_cast<size_t>(xb - xa) * 4);
          continue;
        }
        for (int x = xa; x < xb; ++x) snapshot.Put(x, y, dst->Get(src.X + x, src.Y + y));
      }
      snapshot.W = src.W;
      snapshot.H = src.H;
      // The copy starts at the corner of the source rectangle, hence the zero offsets below. It
      // lives in this call's frame, so the pointer must not outlast it.
      src.Bmp = &snapshot;
      src.X = 0;
      src.Y = 0;
    }
    // Two reversals cancel: the picture is mirrored only when exactly one of the rectangles had a
    // negative size.
    bool mx = mirrorX != src.MirrorX, my = mirrorY != src.MirrorY;
    cols = TSpan(Dw, src.W, mx, src.W > Dw);
    rows = TSpan(Dh, src.H, my, src.H > Dh);
  }
  int mode = D.S.StretchMode;
  bool fastCopy = needS && !needP && Fore == 0xCC && !Mask && src.W == Dw && src.H == Dh && !mirrorX && !mirrorY &&
                  !src.MirrorX && !src.MirrorY && dst->Bpp == 32 && src.Bmp->Bpp == 32;

  // The source columns of every destination column drawn, worked out once
  // (only over the drawn area: the rectangle itself may be huge).
  std::vector<std::pair<int, int>> colSpans;
  int spanFirst = 0;
  if (needS && !fastCopy) {
    const pixman_box32_t* ext = pixman_region32_extents(&area.R);
    // The table starts at the leftmost column drawn: with x0 100 and a clip from 130 to 150,
    // spanFirst is 30 and 20 entries are made.
    spanFirst = ext->x1 - x0;
    colSpans.resize(static_cast<size_t>(ext->x2 - ext->x1));
    for (size_t k = 0; k < colSpans.size(); ++k) colSpans[k] = cols[spanFirst + static_cast<int>(k)];
  }
  for (int i = 0; i < n; ++i) {
    const pixman_box32_t& b = boxes[i];
    for (int y = b.y1; y < b.y2; ++y) {
      int ry = y - y0;
      if (fastCopy) {
        int sy = src.Y + ry;
        if (sy < 0 || sy >= src.Bmp->H) continue;
        // Column x reads src.X + x - x0, which must lie between 0 and the bitmap's width.
        // Destination pixels outside that run keep their value.
        int xa = std::max<int>(b.x1, x0 - src.X), xb = std::min<int>(b.x2, x0 - src.X + src.Bmp->W);
        if (xa < xb)
          memcpy(reinterpret_cast<uint32_t*>(dst->Row(y)) + xa,
                 reinterpret_cast<const uint32_t*>(src.Bmp->Row(sy)) + (src.X + xa - x0),
                 static_cast<size_t>(xb - xa) * 4);
        continue;
      }
      std::pair<int, int> rowSpan = needS ? rows[ry] : std::pair<int, int>(0, 1);
      for (int x = b.x1; x < b.x2; ++x) {
        int rx = x - x0;
        uint8_t code = Fore;
        if (Mask) {
          int mxp = Mx + rx, myp = My + ry;
          // A position outside the mask counts as a clear bit and takes Back. Mirroring does not
          // affect how the mask is read.
          bool m = mxp >= 0 && myp >= 0 && mxp < Mask->W && myp < Mask->H && Mask->Get(mxp, myp) != 0;
          code = m ? Fore : Back;
        }
        uint32_t s = 0;
        if (needS) {
          auto [ca, cb] = colSpans[static_cast<size_t>(rx - spanFirst)];
          auto [ra, rb] = rowSpan;
          // Pixels whose source lies outside the source bitmap stay.
          if (src.X + ca < 0 || src.Y + ra < 0 || src.X + cb > src.Bmp->W || src.Y + rb > src.Bmp->H) continue;
          // A single source pixel needs no combining, whatever the mode. Shrinking along one axis
          // is enough to go on to the branches below.
          if (cb - ca == 1 && rb - ra == 1) {
            s = Fetch(src, src.X + ca, src.Y + ra, D, *dst);
          } else if (mode == HALFTONE) {
            s = Average(src, ca, cb, ra, rb, D, *dst);
          } else if (mode == COLORONCOLOR) {
            s = Fetch(src, src.X + (ca + cb) / 2, src.Y + (ra + rb) / 2, D, *dst);
          } else {
            // BLACKONWHITE starts from all ones and ANDs, so a zero bit anywhere in the span wins;
            // the remaining mode starts from zero and ORs.
            bool andScans = mode == BLACKONWHITE;
            s = andScans ? 0xFFFFFFFF : 0;
            for (int yy = ra; yy < rb; ++yy)
              for (int xx = ca; xx < cb; ++xx) {
                uint32_t v = Fetch(src, src.X + xx, src.Y + yy, D, *dst);
                s = andScans ? (s & v) : (s | v);
              }
          }
        }
        // BrushValue expects device coordinates, so Origin is taken off again; patterns then line
        // up with the brush origin, not with the bitmap.
        uint32_t p = !needP ? 0 : solid ? p0 : BrushValue(D, *brush, *dst, x - D.Origin.x, y - D.Origin.y);
        Store(*dst, x, y, Rop3(code, p, s, Load(*dst, x, y)));
      }
    }
  }
  return TRUE;
}

// The first of In[X..End) whose colour is Key (End when none): four pixels
// a step where the processor has the vector unit for it.
int KeyedRunEnd(const uint32_t* In, int X, int End, uint32_t Key) {
#if defined(__SSE2__)
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF), key = _mm_set1_epi32(static_cast<int>(Key));
  while (X + 4 <= End) {
    __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In + X)), colour);
    // Stops without advancing, and the loop below finds which of the four pixels holds the key.
    // That loop also covers the last pixels, fewer than four.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, key))) break;
    X += 4;
  }
#endif
  while (X < End && (In[X] & 0xFFFFFF) != Key) ++X;
  return X;
}

// Turns a rectangle in S's logical units into surface coordinates. Out.Bmp is borrowed from the
// DC, not owned. A zero size passes: StretchBlt and AlphaBlend test for it afterwards.
bool SourceOf(TDC& S, int X, int Y, int W, int H, TSource& Out) {
  Out.Bmp = S.Target();
  if (!Out.Bmp || W == INT32_MIN || H == INT32_MIN) return false;
  Out.MirrorX = W < 0;
  Out.MirrorY = H < 0;
  if (W < 0) {
    X = TDC::Clamp30(int64_t(X) + W + 1);
    W = -W;
  }
  if (H < 0) {
    Y = TDC::Clamp30(int64_t(Y) + H + 1);
    H = -H;
  }
  Out.X = S.ToDevX(X) + S.Origin.x;
  Out.Y = S.ToDevY(Y) + S.Origin.y;
  Out.W = W;
  Out.H = H;
  Out.BkColor = S.S.BkColor;
  return true;
}

}  // namespace

BOOL PatBlt(HDC DC, int X, int Y, int Width, int Height, DWORD Rop) {
  TDC* d = FindDC(DC);
  if (!d) return FALSE;
  uint8_t code = (Rop >> 16) & 255;
  if (((code >> 2) & 0x33) != (code & 0x33)) return FALSE;  // needs a source
  return Blit(*d, X, Y, Width, Height, nullptr, code, code, nullptr, 0, 0);
}

BOOL BitBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, DWORD Rop) {
  TDC* d = FindDC(Dst);
  // The sizes are tested before they are negated for SourceOf, as -INT32_MIN does not fit an int.
  if (!d || Width == INT32_MIN || Height == INT32_MIN) return FALSE;
  uint8_t code = (Rop >> 16) & 255;
  TSource s, *ps = nullptr;
  if (Src) {
    TDC* sd = FindDC(Src);
    if (!sd || !SourceOf(*sd, XSrc, YSrc, Width < 0 ? -Width : Width, Height < 0 ? -Height : Height, s)) return FALSE;
    ps = &s;
  }
  return Blit(*d, X, Y, Width, Height, ps, code, code, nullptr, 0, 0);
}

BOOL StretchBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, int SrcWidth,
                int SrcHeight, DWORD Rop) {
  TDC* d = FindDC(Dst);
  if (!d) return FALSE;
  uint8_t code = (Rop >> 16) & 255;
  TSource s, *ps = nullptr;
  if (Src) {
    TDC* sd = FindDC(Src);
    if (!sd || !SourceOf(*sd, XSrc, YSrc, SrcWidth, SrcHeight, s)) return FALSE;
    if (s.W == 0 || s.H == 0) return FALSE;
    ps = &s;
  }
  return Blit(*d, X, Y, Width, Height, ps, code, code, nullptr, 0, 0);
}

BOOL MaskBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, HBITMAP Mask, int XMask,
             int YMask, DWORD Rop) {
  TDC* d = FindDC(Dst);
  if (!d) return FALSE;
  // Bits 16 to 23 hold the operation for set mask bits, bits 24 to 31 the one for clear bits.
  uint8_t fore = (Rop >> 16) & 255, back = (Rop >> 24) & 255;
  std::shared_ptr<TBitmap> mask;
  if (Mask) {
    mask = Find<TBitmap>(Mask);
    if (!mask || !mask->Mono()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  TSource s, *ps = nullptr;
  if (Src) {
    TDC* sd = FindDC(Src);
    // Both rectangles get the same signed sizes, so their mirror flags cancel: a negative size
    // moves them back without reversing the picture.
    if (!sd || !SourceOf(*sd, XSrc, YSrc, Width, Height, s)) return FALSE;
    ps = &s;
  }
  return Blit(*d, X, Y, Width, Height, ps, fore, mask ? back : fore, mask.get(), XMask, YMask);
}

BOOL AlphaBlend(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, int SrcWidth,
                int SrcHeight, BLENDFUNCTION Blend) {
  TDC* d = FindDC(Dst);
  TDC* sd = FindDC(Src);
  if (!d || !sd || Blend.BlendOp != AC_SRC_OVER || Width < 0 || Height < 0 || SrcWidth < 0 || SrcHeight < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TBitmap* dst = d->Target();
  TSource s;
  if (!dst || dst->Mono() || !SourceOf(*sd, XSrc, YSrc, SrcWidth, SrcHeight, s) || s.Bmp->Mono()) return FALSE;
  // The source rectangle must lie inside the source bitmap.
  if (s.X < 0 || s.Y < 0 || s.X + s.W > s.Bmp->W || s.Y + s.H > s.Bmp->H) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool perPixel = (Blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  if (perPixel && s.Bmp->Bpp != 32) return FALSE;
  if (Width == 0 || Height == 0 || s.W == 0 || s.H == 0) return TRUE;
  int x0 = d->ToDevX(X) + d->Origin.x, y0 = d->ToDevY(Y) + d->Origin.y;
  TRgn area = d->Drawable();
  area.Intersect(RectRgn(x0, y0, int64_t(x0) + Width, int64_t(y0) + Height));
  // Shrinking is off, so each destination pixel takes one source pixel even when the picture is
  // reduced.
  TSpan cols(Width, s.W, false, false), rows(Height, s.H, false, false);
  uint32_t sca = Blend.SourceConstantAlpha;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  for (int i = 0; i < n; ++i)
    for (int y = boxes[i].y1; y < boxes[i].y2; ++y)
      for (int x = boxes[i].x1; x < boxes[i].x2; ++x) {
        uint32_t sv = s.Bmp->Get(s.X + cols[x - x0].first, s.Y + rows[y - y0].first);
        uint32_t dv = dst->Get(x, y), r = 0;
        if (perPixel) {
          uint32_t a = (((sv >> 24) * sca) + 127) / 255;
          for (int c = 0; c < 32; c += 8) {
            // Only the constant alpha scales the colour, which is expected premultiplied by its
            // own. Alpha 128, colour 128, constant 255 and 100 below give a 128 and sc 128; adding
            // (100 * 127 + 127) / 255 = 50 makes 178.
            uint32_t sc = (((sv >> c) & 255) * sca + 127) / 255, dc = (dv >> c) & 255;
            uint32_t v = sc + (dc * (255 - a) + 127) / 255;
            // A colour byte larger than its alpha can push the sum over 255; the limit stops a
            // carry into the next byte.
            r |= std::min<uint32_t>(v, 255) << c;
          }
        } else {
          for (int c = 0; c < 32; c += 8) {
            uint32_t sc = (sv >> c) & 255, dc = (dv >> c) & 255;
            r |= ((sc * sca + dc * (255 - sca) + 127) / 255) << c;
          }
        }
        dst->Put(x, y, r);
      }
  return TRUE;
}

BOOL TransparentBlt(HDC Dst, int X, int Y, int Width, int Height, HDC Src, int XSrc, int YSrc, int SrcWidth,
                    int SrcHeight, UINT Transparent) {
  TDC* d = FindDC(Dst);
  TDC* sd = FindDC(Src);
  if (!d || !sd || Width <= 0 || Height <= 0 || SrcWidth <= 0 || SrcHeight <= 0) return FALSE;
  TBitmap* dst = d->Target();
  TSource s;
  if (!dst || !SourceOf(*sd, XSrc, YSrc, SrcWidth, SrcHeight, s)) return FALSE;
  if (s.X < 0 || s.Y < 0 || s.X + s.W > s.Bmp->W || s.Y + s.H > s.Bmp->H) return FALSE;
  int x0 = d->ToDevX(X) + d->Origin.x, y0 = d->ToDevY(Y) + d->Origin.y;
  TRgn area = d->Drawable();
  area.Intersect(RectRgn(x0, y0, int64_t(x0) + Width, int64_t(y0) + Height));
  TSpan cols(Width, s.W, false, false), rows(Height, s.H, false, false);
  // Puts the key in the form in which source pixels are compared: a bit for a mono source, 0 for
  // black and 1 for any other colour, otherwise the pixels' byte order.
  uint32_t key = s.Bmp->Mono() ? (Transparent & 0xFFFFFF ? 1 : 0) : Swap(Transparent & 0xFFFFFF);
  if (area.Empty()) return TRUE;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  if (s.Bmp->Bpp == 32 && dst->Bpp == 32 && s.W == Width && s.H == Height && s.Bmp != dst) {
    // Both 32 bits, not stretched (a picture made for this size) and apart:
    // the runs between key pixels go over whole.
    for (int i = 0; i < n; ++i)
      for (int y = boxes[i].y1; y < boxes[i].y2; ++y) {
        const uint32_t* in = reinterpret_cast<const uint32_t*>(s.Bmp->Row(s.Y + y - y0)) + (s.X - x0);
        uint32_t* out = reinterpret_cast<uint32_t*>(dst->Row(y));
        for (int x = boxes[i].x1, end = boxes[i].x2; x < end;) {
          while (x < end && (in[x] & 0xFFFFFF) == key) ++x;
          // Everything from here to the next key pixel goes over in one piece: in a row A A key B
          // the runs are [0,2) and [3,4).
          const int run = x;
          x = KeyedRunEnd(in, x, end, key);
          if (x > run) std::memcpy(out + run, in + run, static_cast<size_t>(x - run) * sizeof *out);
        }
      }
    return TRUE;
  }
  // Source columns worked out once for the area, not per pixel.
  const pixman_box32_t* e = pixman_region32_extents(&area.R);
  std::vector<int> srcX(static_cast<size_t>(e->x2 - e->x1));
  for (int x = e->x1; x < e->x2; ++x) srcX[static_cast<size_t>(x - e->x1)] = s.X + cols[x - x0].first;
  bool mono = s.Bmp->Mono();
  if (s.Bmp->Bpp == 32 && dst->Bpp == 32) {
    // Both 32 bits: the pixel goes over as it is, row by row.
    for (int i = 0; i < n; ++i)
      for (int y = boxes[i].y1; y < boxes[i].y2; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(s.Bmp->Row(s.Y + rows[y - y0].first));
        uint32_t* out = reinterpret_cast<uint32_t*>(dst->Row(y));
        const int* sx = srcX.data() - e->x1;
        for (int x = boxes[i].x1; x < boxes[i].x2; ++x) {
          uint32_t v = src[sx[x]];
          if ((v & 0xFFFFFF) != key) out[x] = v;
        }
      }
    return TRUE;
  }
  for (int i = 0; i < n; ++i)
    for (int y = boxes[i].y1; y < boxes[i].y2; ++y) {
      int sy = s.Y + rows[y - y0].first;
      for (int x = boxes[i].x1; x < boxes[i].x2; ++x) {
        int sx = srcX[static_cast<size_t>(x - e->x1)];
        uint32_t raw = s.Bmp->Get(sx, sy);
        if ((mono ? raw : (raw & 0xFFFFFF)) == key) continue;
        Store(*dst, x, y, Fetch(s, sx, sy, *d, *dst));
      }
    }
  return TRUE;
}

BOOL GdiFlush() { return TRUE; }

// ---- DIB blits -------------------------------------------------------------------------------------------
namespace {

// A bitmap over the caller's DIB memory, read only (24 and 32 bits), or a
// 32-bit copy of an indexed (1, 4, 8 bits, through the colour table or, with
// DIB_PAL_COLORS, the DC's palette) or 16-bit (5-5-5) one.
bool WrapDib(const void* Bits, const BITMAPINFO* Info, UINT Usage, const TDC& Dc, TBitmap& Out) {
  if (!Bits || !Info) return false;
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  const int bpp = h.biBitCount;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return false;
  if (Usage != DIB_RGB_COLORS && Usage != DIB_PAL_COLORS) return false;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (static_cast<uint64_t>(h.biWidth) * height > MaxBitmapPixels) return false;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4 = 12
  // bytes.
  ptrdiff_t stride = ((static_cast<ptrdiff_t>(h.biWidth) * bpp + 31) / 32) * 4;
  const uint8_t* base = static_cast<const uint8_t*>(Bits);
  auto rowOf = [&](int y) { return base + stride * (h.biHeight > 0 ? height - 1 - y : y); };
  if (bpp == 24 || bpp == 32) {
    Out.W = h.biWidth;
    Out.H = height;
    Out.Bpp = bpp;
    // No pixels are copied: Top is the upper row of the picture, and a bottom-up DIB gets a
    // negative stride. Out depends on the caller's memory, and nothing may draw into it although
    // the cast drops const.
    Out.Top = const_cast<uint8_t*>(rowOf(0));
    Out.Stride = h.biHeight > 0 ? -stride : stride;
    return true;
  }
  if (!AllocBitmap(Out, h.biWidth, height, 32, false)) return false;
  if (bpp == 16) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* r = rowOf(y);
      for (int x = 0; x < h.biWidth; ++x) {
        uint32_t v = r[x * 2] | r[x * 2 + 1] << 8;
        // Stretches 0 to 31 over 0 to 255, rounding down: 31 gives 255 and 16 gives 131.
        uint32_t cr = (v >> 10 & 31) * 255 / 31, cg = (v >> 5 & 31) * 255 / 31, cb = (v & 31) * 255 / 31;
        Out.Put(x, y, cr << 16 | cg << 8 | cb);
      }
    }
    return true;
  }
  // The colour table follows the header: RGBQUADs, or palette indices.
  const uint32_t entries = 1u << bpp;
  const uint32_t used = h.biClrUsed && h.biClrUsed < entries ? h.biClrUsed : entries;
  // Sized for every index the pixel bits can form, so lookups need no check; entries not supplied
  // stay black.
  std::vector<uint32_t> table(entries, 0);
  // The header's own biSize gives the start, so a longer header is stepped over too.
  const uint8_t* colours = reinterpret_cast<const uint8_t*>(Info) + h.biSize;
  for (uint32_t i = 0; i < used; ++i) {
    if (Usage == DIB_RGB_COLORS) {
      const uint8_t* q = colours + i * 4;
      table[i] = static_cast<uint32_t>(q[2]) << 16 | q[1] << 8 | q[0];
    } else {
      uint16_t index;
      std::memcpy(&index, colours + i * 2, 2);
      if (Dc.S.Palette && index < Dc.S.Palette->Entries.size()) {
        const PALETTEENTRY& e = Dc.S.Palette->Entries[index];
        table[i] = static_cast<uint32_t>(e.peRed) << 16 | e.peGreen << 8 | e.peBlue;
      }
    }
  }
  const int perByte = 8 / bpp;
  for (int y = 0; y < height; ++y) {
    const uint8_t* r = rowOf(y);
    for (int x = 0; x < h.biWidth; ++x) {
      // The leftmost pixel is in the highest bits of its byte: with 4 bits, x 0 shifts by 4 and x
      // 1 by 0.
      int shift = (perByte - 1 - x % perByte) * bpp;
      uint32_t index = (r[x / perByte] >> shift) & (entries - 1);
      Out.Put(x, y, table[index]);
    }
  }
  return true;
}

}  // namespace

int StretchDIBits(HDC DC, int XDest, int YDest, int DestWidth, int DestHeight, int XSrc, int YSrc, int SrcWidth,
                  int SrcHeight, const void* Bits, const BITMAPINFO* Info, UINT Usage, DWORD Rop) {
  TDC* d = FindDC(DC);
  TBitmap dib;
  if (!d || !WrapDib(Bits, Info, Usage, *d, dib)) return 0;
  TSource s;
  // BkColor keeps its default white, so on a mono destination the white pixels of the DIB become
  // ones and the others zeros.
  s.Bmp = &dib;
  s.MirrorX = SrcWidth < 0;
  s.MirrorY = SrcHeight < 0;
  if (SrcWidth < 0) XSrc += SrcWidth + 1, SrcWidth = -SrcWidth;
  if (SrcHeight < 0) YSrc += SrcHeight + 1, SrcHeight = -SrcHeight;
  // YSrc counts from the bottom for a bottom-up DIB.
  s.X = XSrc;
  // In a bottom-up DIB of height 100, YSrc 10 with SrcHeight 20 starts at row 100 - 10 - 20 = 70
  // from the top.
  s.Y = Info->bmiHeader.biHeight > 0 ? dib.H - YSrc - SrcHeight : YSrc;
  s.W = SrcWidth;
  s.H = SrcHeight;
  if (s.W == 0 || s.H == 0) return 0;
  uint8_t code = (Rop >> 16) & 255;
  return Blit(*d, XDest, YDest, DestWidth, DestHeight, &s, code, code, nullptr, 0, 0) ? SrcHeight : 0;
}

int SetDIBitsToDevice(HDC DC, int XDest, int YDest, DWORD Width, DWORD Height, int XSrc, int YSrc, UINT StartScan,
                      UINT Lines, const void* Bits, const BITMAPINFO* Info, UINT Usage) {
  // Transfer in bands is not taken up: the first scan must be 0 and the lines given must hold the
  // whole picture.
  if (!Info || StartScan != 0 || Lines == 0) return 0;
  int h = Info->bmiHeader.biHeight < 0 ? -Info->bmiHeader.biHeight : Info->bmiHeader.biHeight;
  if (static_cast<UINT>(h) > Lines) return 0;
  // The info goes on whole: its colour table follows the header.
  int r = StretchDIBits(DC, XDest, YDest, static_cast<int>(Width), static_cast<int>(Height), XSrc, YSrc,
                        static_cast<int>(Width), static_cast<int>(Height), Bits, Info, Usage, SRCCOPY);
  return r ? static_cast<int>(Lines) : 0;
}
