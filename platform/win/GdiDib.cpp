// Packed DIBs in and out: the form of bitmaps in BMP files, icon files and
// on the clipboard.
#include <cstring>

#include "platform/win/Gdi.h"

namespace fotgdi {

namespace {

// Little-endian read, independent of the alignment of P. The top byte is widened to unsigned
// before the shift, since a byte of 0x80 or more moved by 24 would reach the sign bit of an int.
uint32_t ReadU32(const uint8_t* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<uint32_t>(P[3]) << 24); }
uint16_t ReadU16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

// Bounds of what a picture may ask for.
constexpr int64_t MaxSide = 1 << 16;

// Number of zero bits below the lowest set bit: 0x7C00 gives 10. A zero mask returns early, as the
// loop would never meet a set bit.
int MaskShift(uint32_t Mask) {
  if (!Mask) return 0;
  int S = 0;
  while (!(Mask & 1)) {
    Mask >>= 1;
    ++S;
  }
  return S;
}

// Scales the masked field to 0..255 by its own maximum. With Mask 0x03E0 the shift is 5 and M is
// 31, so a field of 16 becomes 16 * 255 / 31 = 131 and a full field becomes 255. A zero mask must
// leave first, or M would be a zero divisor.
uint8_t MaskValue(uint32_t Px, uint32_t Mask) {
  if (!Mask) return 0;
  int S = MaskShift(Mask);
  uint32_t M = Mask >> S;
  return static_cast<uint8_t>(((Px & Mask) >> S) * 255 / M);
}

// Needs no colour table, as the caller asks for 24 or 32 bits. The handle belongs to the caller;
// null means the section could not be created.
HBITMAP NewDIB(int Width, int Height, int Bits, void** Pixels) {
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = Height;  // bottom-up, as the platform's bitmaps
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = static_cast<WORD>(Bits);
  Info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, Pixels, nullptr, 0);
}

}  // namespace

// Checks the whole layout against Size before a bitmap is created, so each early return gives the
// empty result and has nothing to release. BitsOffset 0 means the pixels follow the palette; a
// positive RowsOverride replaces the stored height, as icon images need, where that height also
// counts the mask rows. The returned Bitmap passes to the caller.
TDecodedDIB DecodePackedDIB(const uint8_t* Data, size_t Size, size_t BitsOffset, int RowsOverride) {
  TDecodedDIB R;
  if (!Data || Size < 40) return R;
  uint32_t HeaderSize = ReadU32(Data);
  if (HeaderSize < 40 || HeaderSize > Size) return R;
  int32_t W = static_cast<int32_t>(ReadU32(Data + 4));
  int32_t H = static_cast<int32_t>(ReadU32(Data + 8));
  uint16_t Planes = ReadU16(Data + 12);
  uint16_t Bits = ReadU16(Data + 14);
  uint32_t Compression = ReadU32(Data + 16);
  uint32_t ClrUsed = ReadU32(Data + 32);
  bool TopDown = H < 0;
  // Widened before negating, because the lowest 32-bit height has no positive counterpart in 32
  // bits.
  int64_t AbsH = TopDown ? -static_cast<int64_t>(H) : H;
  if (RowsOverride > 0) AbsH = RowsOverride;
  if (Planes != 1 || W <= 0 || AbsH <= 0 || W > MaxSide || AbsH > MaxSide) return R;
  if (static_cast<uint64_t>(W) * static_cast<uint64_t>(AbsH) > MaxBitmapPixels) return R;
  if (Bits != 1 && Bits != 4 && Bits != 8 && Bits != 16 && Bits != 24 && Bits != 32) return R;
  uint32_t Masks[3] = {0, 0, 0};
  if (Compression == BI_BITFIELDS) {
    if (Bits != 16 && Bits != 32) return R;
    // After a plain info header, inside the larger ones: at 40 either way.
    if (40 + 12 > Size) return R;
    for (int I = 0; I < 3; ++I) Masks[I] = ReadU32(Data + 40 + 4 * I);
  } else if (Compression == BI_RGB) {
    if (Bits == 16) {
      Masks[0] = 0x7C00;
      Masks[1] = 0x03E0;
      Masks[2] = 0x001F;
    }
  } else {
    return R;
  }
  // Masks behind a 40-byte header push the palette to 52; larger headers already contain them.
  size_t PaletteAt = HeaderSize + (Compression == BI_BITFIELDS && HeaderSize == 40 ? 12 : 0);
  size_t Colors = 0;
  if (Bits <= 8) {
    Colors = ClrUsed ? ClrUsed : (1u << Bits);
    // More entries than the depth can index is refused, which also keeps the size sum below small.
    if (Colors > (1u << Bits)) return R;
    if (PaletteAt + Colors * 4 > Size) return R;
  }
  if (BitsOffset == 0) BitsOffset = PaletteAt + Colors * 4;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, rounded up to 96, so 12 bytes.
  uint64_t Stride = ((static_cast<uint64_t>(W) * Bits + 31) / 32) * 4;
  // The first test guards the subtraction in the second from wrapping below zero.
  if (BitsOffset > Size || Stride * static_cast<uint64_t>(AbsH) > Size - BitsOffset) return R;

  bool Alpha32 = Bits == 32;
  void* Px = nullptr;
  HBITMAP B = NewDIB(W, static_cast<int>(AbsH), Alpha32 ? 32 : 24, &Px);
  if (!B) return R;
  TPixels Out;
  GetBitmapPixels(B, Out);
  const uint8_t* Pal = Data + PaletteAt;
  bool AnyAlpha = false;
  for (int64_t Y = 0; Y < AbsH; ++Y) {
    // Rows are bottom-up unless the height was negative.
    int64_t FileRow = TopDown ? Y : AbsH - 1 - Y;
    const uint8_t* Src = Data + BitsOffset + FileRow * Stride;
    uint8_t* Dst = Out.Top + Y * Out.Stride;
    for (int X = 0; X < W; ++X) {
      uint8_t Bl = 0, G = 0, Rd = 0, A = 255;
      if (Bits <= 8) {
        unsigned Index;
        if (Bits == 8) {
          Index = Src[X];
        } else if (Bits == 4) {
          Index = (Src[X / 2] >> ((X & 1) ? 0 : 4)) & 15;
        } else {
          // The leftmost pixel sits in the highest bit: X = 10 reads bit 5 of byte 1.
          Index = (Src[X / 8] >> (7 - (X & 7))) & 1;
        }
        // A short palette can leave indexes without an entry; those pixels stay black instead of
        // reading past the table.
        if (Index < Colors) {
          Bl = Pal[Index * 4];
          G = Pal[Index * 4 + 1];
          Rd = Pal[Index * 4 + 2];
        }
      } else if (Bits == 16) {
        uint32_t V = ReadU16(Src + X * 2);
        Rd = MaskValue(V, Masks[0]);
        G = MaskValue(V, Masks[1]);
        Bl = MaskValue(V, Masks[2]);
      } else if (Bits == 24) {
        Bl = Src[X * 3];
        G = Src[X * 3 + 1];
        Rd = Src[X * 3 + 2];
      } else {
        uint32_t V = ReadU32(Src + X * 4);
        if (Compression == BI_BITFIELDS) {
          Rd = MaskValue(V, Masks[0]);
          G = MaskValue(V, Masks[1]);
          Bl = MaskValue(V, Masks[2]);
          A = static_cast<uint8_t>(V >> 24);
        } else {
          Bl = Src[X * 4];
          G = Src[X * 4 + 1];
          Rd = Src[X * 4 + 2];
          A = Src[X * 4 + 3];
        }
        if (A) AnyAlpha = true;
      }
      if (Alpha32) {
        Dst[X * 4] = Bl;
        Dst[X * 4 + 1] = G;
        Dst[X * 4 + 2] = Rd;
        Dst[X * 4 + 3] = A;
      } else {
        Dst[X * 3] = Bl;
        Dst[X * 3 + 1] = G;
        Dst[X * 3 + 2] = Rd;
      }
    }
  }
  R.Bitmap = B;
  R.Bits = Alpha32 ? 32 : 24;
  R.Width = W;
  R.Height = static_cast<int>(AbsH);
  // False for a 32-bit picture means its top byte was zero in every pixel, so callers can tell
  // unused alpha from real alpha.
  R.HasAlpha = AnyAlpha;
  return R;
}

// Returns the header followed by 32-bit bottom-up rows, with no palette and no row padding, as
// four bytes per pixel are already aligned. Failure gives an empty vector.
std::vector<uint8_t> EncodePackedDIB(HBITMAP Bmp) {
  std::vector<uint8_t> out;
  BITMAP bm{};
  if (!Bmp || GetObjectW(Bmp, sizeof bm, &bm) < static_cast<int>(sizeof bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
    return out;
  BITMAPINFO info{};
  BITMAPINFOHEADER& h = info.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = bm.bmWidth;
  h.biHeight = bm.bmHeight;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  size_t bytes = static_cast<size_t>(bm.bmWidth) * bm.bmHeight * 4;
  h.biSizeImage = static_cast<DWORD>(bytes);
  h.biXPelsPerMeter = h.biYPelsPerMeter = 3780;  // 96 pixels per inch
  out.resize(sizeof(BITMAPINFOHEADER) + bytes);
  std::memcpy(out.data(), &h, sizeof h);
  HDC dc = CreateCompatibleDC(nullptr);
  int got = GetDIBits(dc, Bmp, 0, static_cast<UINT>(bm.bmHeight), out.data() + sizeof(BITMAPINFOHEADER), &info,
                      DIB_RGB_COLORS);
  DeleteDC(dc);
  // A partial copy is dropped, so a result that is not empty holds every row.
  if (got != bm.bmHeight) out.clear();
  return out;
}

}  // namespace fotgdi
