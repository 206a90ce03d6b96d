/*
 * Runs neighbourhood filters over the locked pixels of a GDI+ bitmap and supplies the sharpening
 * kernel. ApplyBitmapFilter locks the picture, picks a row method by pixel size and, for each row
 * inside the border, lets the filter write into a scratch row that is then copied over the
 * picture. The base class works a row out with a virtual FilterPixel call per colour byte; the 3 ×
 * 3 class uses row templates instead, which take an integer loop when the settings allow it and
 * Weigh otherwise. The filters keep no state between rows.
 */
#include "albums/transfer/ImageFilters.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Pub/GPGraphics.h"

void TBitmapFilter::FilterRow(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width, int32_t Bytes,
                              int32_t Colours) {
  // A negative width would turn into a huge size_t in the copy below.
  if (Width <= 0) return;
  // The border pixels (and anything a row too short to filter holds) stay.
  std::memcpy(Dest, Src, static_cast<size_t>(Width) * Bytes);
  for (int32_t x = Border; x < Width - Border; ++x) {
    const uint8_t* s = Src + static_cast<ptrdiff_t>(x) * Bytes;
    uint8_t* d = Dest + static_cast<ptrdiff_t>(x) * Bytes;
    for (int32_t c = 0; c < Colours; ++c) d[c] = FilterPixel(s + c, Bytes, Stride);
  }
}

void TBitmapFilter::FilterRow8(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  FilterRow(Dest, Src, Stride, Width, 1, 1);
}

// Three bytes per pixel, all of them colours; a neighbour of the same colour lies 3 bytes away.
void TBitmapFilter::FilterRow24(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  FilterRow(Dest, Src, Stride, Width, 3, 3);
}

// Steps by 4 bytes but filters 3, so the fourth byte keeps the value the initial copy gave it.
void TBitmapFilter::FilterRow32(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  FilterRow(Dest, Src, Stride, Width, 4, 3);
}

TBitmap33Filter::TBitmap33Filter(const int32_t (&ACoefficients)[9], int32_t ADivisor, int32_t ABias, bool AClamp)
    : Divisor(ADivisor), Bias(ABias), Clamp(AClamp) {
  std::memcpy(Coefficients, ACoefficients, sizeof Coefficients);
}

inline uint8_t TBitmap33Filter::Weigh(const uint8_t* Data, ptrdiff_t Step, ptrdiff_t Stride) const {
  const uint8_t* up = Data - Stride;
  const uint8_t* down = Data + Stride;
  // The 64-bit products keep the sum from overflowing, since this path also takes the large
  // coefficients that IntegerFilter turns down.
  int64_t sum = int64_t(up[-Step]) * Coefficients[0] + int64_t(up[0]) * Coefficients[1] +
                int64_t(up[Step]) * Coefficients[2] + int64_t(Data[-Step]) * Coefficients[3] +
                int64_t(Data[0]) * Coefficients[4] + int64_t(Data[Step]) * Coefficients[5] +
                int64_t(down[-Step]) * Coefficients[6] + int64_t(down[0]) * Coefficients[7] +
                int64_t(down[Step]) * Coefficients[8];
  // A divisor of 0 counts as 1. The bias is added before rounding, so with ties to even a value of
  // 2.5 becomes 2 and 3.5 becomes 4.
  double v = std::nearbyint(static_cast<double>(sum) / (Divisor ? Divisor : 1) + Bias);
  if (Clamp) {
    if (v < 0) v = 0;
    if (v > 255) v = 255;
  }
  // Unclamped values keep their low byte, as a byte store does.
  return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xFF);
}

uint8_t TBitmap33Filter::FilterPixel(const uint8_t* Data, int32_t Step, int32_t Stride) {
  return Weigh(Data, Step, Stride);
}

namespace {

// The filter in integers where that is exact: with an odd divisor no sum lies
// half-way between two results, so rounding to the nearest is floor((2 * sum +
// d) / 2d), worked out in doubles far more exactly than the distance of 1/2d
// to the next result needs; the bounds keep every sum small.
bool IntegerFilter(const int32_t (&C)[9], int32_t Divisor, int32_t Bias, bool Clamp) {
  // Unclamped filters stay with Weigh because the integer loop clamps its result in any case. An
  // even divisor could give a tie, such as 5 / 2, which the loop would round up where Weigh rounds
  // to even.
  if (!Clamp || Divisor < 1 || Divisor > 255 || Divisor % 2 == 0 || Bias < -65536 || Bias > 65536) return false;
  // With nine coefficients of at most 255 in size and bytes up to 255, a sum stays within ±585225,
  // so twice the sum fits an int32_t and the quotient stays below kLift.
  for (int32_t c : C)
    if (c < -255 || c > 255) return false;
  return true;
}

// Dest and Src must not overlap, as __restrict promises the compiler; ApplyBitmapFilter meets this
// with its scratch row. Step and colour count are template constants, so the inner loop has fixed
// bounds.
template <int Bytes, int Colours>
void IntegerRows(const int32_t (&C)[9], int32_t Divisor, int32_t Bias, uint8_t* __restrict Dest,
                 const uint8_t* __restrict Src, ptrdiff_t Stride, int32_t From, int32_t To) {
  const double scale = 1.0 / (2.0 * Divisor);
  constexpr double kLift = 1048576.0;  // above every quotient: truncation is floor
  const uint8_t* up = Src - Stride;
  const uint8_t* down = Src + Stride;
  for (int32_t x = From; x < To; ++x)
    for (int c = 0; c < Colours; ++c) {
      const ptrdiff_t i = static_cast<ptrdiff_t>(x) * Bytes + c;
      int32_t sum = up[i - Bytes] * C[0] + up[i] * C[1] + up[i + Bytes] * C[2] + Src[i - Bytes] * C[3] +
                    Src[i] * C[4] + Src[i + Bytes] * C[5] + down[i - Bytes] * C[6] + down[i] * C[7] +
                    down[i + Bytes] * C[8];
      // The lift makes the value positive before the cast, which truncates towards zero. With
      // divisor 5, sum 543 gives 1091 / 10 = 109.1 and so 109; sum -3 gives -0.1, which becomes -1
      // as floor requires, where a bare cast would give 0.
      int32_t q = static_cast<int32_t>((2 * sum + Divisor) * scale + kLift) - static_cast<int32_t>(kLift) + Bias;
      Dest[i] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    }
}

}  // namespace

template <int Bytes, int Colours>
void TBitmap33Filter::Rows(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  if (Width <= 0) return;
  // The whole row is copied first, so border pixels and alpha bytes are already in place and the
  // loops write colour bytes alone.
  std::memcpy(Dest, Src, static_cast<size_t>(Width) * Bytes);
  if (IntegerFilter(Coefficients, Divisor, Bias, Clamp)) {
    IntegerRows<Bytes, Colours>(Coefficients, Divisor, Bias, Dest, Src, Stride, Border, Width - Border);
    return;
  }
  for (int32_t x = Border; x < Width - Border; ++x) {
    const uint8_t* s = Src + static_cast<ptrdiff_t>(x) * Bytes;
    uint8_t* d = Dest + static_cast<ptrdiff_t>(x) * Bytes;
    for (int c = 0; c < Colours; ++c) d[c] = Weigh(s + c, Bytes, Stride);
  }
}

void TBitmap33Filter::FilterRow8(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  Rows<1, 1>(Dest, Src, Stride, Width);
}

void TBitmap33Filter::FilterRow24(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  Rows<3, 3>(Dest, Src, Stride, Width);
}

void TBitmap33Filter::FilterRow32(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) {
  Rows<4, 3>(Dest, Src, Stride, Width);
}

// The weights add up to 9 - 4 = 5, the divisor, so an evenly coloured area keeps its value. A byte
// of 100 among four neighbours of 90 becomes (900 - 360) / 5 = 108, which widens the difference.
TSharpenBitmapFilter::TSharpenBitmapFilter() : TBitmap33Filter({0, -1, 0, -1, 9, -1, 0, -1, 0}, 5, 0, true) {}

bool ApplyBitmapFilter(TGPImage* Image, TBitmapFilter* Filter) {
  if (!Image || !Image->NativeImage || !Filter) return false;
  ImageType type = ImageTypeUnknown;
  if (GdipGetImageType(Image->NativeImage, &type) != Ok || type != ImageTypeBitmap) return false;
  PixelFormat native = 0;
  if (GdipGetImagePixelFormat(Image->NativeImage, &native) != Ok) return false;
  PixelFormat lockAs;
  int32_t bits;
  void (TBitmapFilter::*row)(uint8_t*, const uint8_t*, int32_t, int32_t);
  // The lock format and the row method must agree on the bytes per pixel, so each case sets both
  // together with the bit count.
  switch (GPPixelFormatToPixelFormat(native)) {
    case pf8bit:
      lockAs = PixelFormat8bppIndexed;
      bits = 8;
      row = &TBitmapFilter::FilterRow8;
      break;
    case pf24bit:
      lockAs = PixelFormat24bppRGB;
      bits = 24;
      row = &TBitmapFilter::FilterRow24;
      break;
    case pf32bit:
      lockAs = PixelFormat32bppARGB;
      bits = 32;
      row = &TBitmapFilter::FilterRow32;
      break;
    default:
      return false;
  }
  uint32_t w = 0, h = 0;
  if (GdipGetImageWidth(Image->NativeImage, &w) != Ok || GdipGetImageHeight(Image->NativeImage, &h) != Ok) return false;
  if (w == 0 || h == 0) return false;
  GpRect rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  BitmapData data{};
  if (GdipBitmapLockBits(Image->NativeImage, &rect, ImageLockModeRead | ImageLockModeWrite, lockAs, &data) != Ok)
    return false;
  // From here on nothing may leave the function before the unlock; that is why an exception, such
  // as a failed scratch allocation, only clears the flag.
  bool ok = true;
  try {
    // Rounded up to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
    size_t rowSize = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    std::vector<uint8_t> scratch(rowSize + 4);
    int32_t border = Filter->Border;
    // Memory order, from the lowest address; the distance between rows is
    // the lock's stride, which a paletted lock does not round up.
    ptrdiff_t step = data.Stride < 0 ? -static_cast<ptrdiff_t>(data.Stride) : data.Stride;
    auto* base = static_cast<uint8_t*>(data.Scan0);
    // With a negative stride Scan0 is the row at the highest address. For a stride of -16 and 4
    // rows, base moves back 48 bytes to the lowest one, and the loop can go up by the positive
    // step.
    if (data.Stride < 0) base += static_cast<ptrdiff_t>(data.Stride) * (static_cast<ptrdiff_t>(h) - 1);
    size_t bytes = (static_cast<size_t>(w) * bits + 7) / 8;
    // A border of at least 1 keeps the reads of the rows above and below inside the locked area. A
    // picture of one or two rows then gets no pass at all.
    for (int64_t y = border; y < static_cast<int64_t>(h) - border; ++y) {
      uint8_t* line = base + y * step;
      (Filter->*row)(scratch.data(), line, static_cast<int32_t>(step), static_cast<int32_t>(w));
      // Copies the bytes the pixels fill and leaves the padding alone: 15 of 16 for 5 pixels of 24
      // bits.
      std::memcpy(line, scratch.data(), bytes);
    }
  } catch (...) {
    ok = false;
  }
  if (GdipBitmapUnlockBits(Image->NativeImage, &data) != Ok) ok = false;
  return ok;
}

// A picture less than 3 pixels wide or high comes back unchanged but still with true.
bool SharpenGPImage(TGPImage* Image) {
  TSharpenBitmapFilter f;
  return ApplyBitmapFilter(Image, &f);
}
