// 3 × 3 neighbourhood filters over the locked pixels of a GDI+ bitmap, and
// the sharpen filter the upload preparation runs over every picture it
// scales or converts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Pub/GPObjects.h"

class TBitmapFilter {
public:
  TBitmapFilter() = default;
  virtual ~TBitmapFilter() = default;
  // The filtered value of the byte at Data; its horizontal neighbours lie
  // Step bytes away, its vertical ones Stride bytes.
  virtual uint8_t FilterPixel(const uint8_t* Data, int32_t Step, int32_t Stride) = 0;
  // One row of 1, 3 or 4 bytes per pixel from Src into Dest; the first and
  // last Border pixels are copied as they are, and so is an alpha byte.
  virtual void FilterRow8(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width);
  virtual void FilterRow24(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width);
  virtual void FilterRow32(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width);

  // Pixels at each end of a row, and rows at the top and bottom, that are
  // left unchanged.
  int32_t Border = 1;

private:
  void FilterRow(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width, int32_t Bytes, int32_t Colours);
};

class TBitmap33Filter : public TBitmapFilter {
public:
  // Coefficients in row order: top-left, top, top-right, left, centre,
  // right, bottom-left, bottom, bottom-right.
  TBitmap33Filter(const int32_t (&ACoefficients)[9], int32_t ADivisor, int32_t ABias, bool AClamp);
  // The weighted sum divided by the divisor plus the bias, rounded half to
  // even; clamped to 0..255 when Clamp is set.
  uint8_t FilterPixel(const uint8_t* Data, int32_t Step, int32_t Stride) override;
  // The rows work the same formula out inline, without a call per byte; a
  // subclass with a FilterPixel of its own overrides them as well.
  void FilterRow8(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) override;
  void FilterRow24(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) override;
  void FilterRow32(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width) override;

  int32_t Coefficients[9];
  int32_t Divisor;
  int32_t Bias;
  bool Clamp;

private:
  uint8_t Weigh(const uint8_t* Data, ptrdiff_t Step, ptrdiff_t Stride) const;
  template <int Bytes, int Colours>
  void Rows(uint8_t* Dest, const uint8_t* Src, int32_t Stride, int32_t Width);
};

class TSharpenBitmapFilter : public TBitmap33Filter {
public:
  TSharpenBitmapFilter();
};

// Filters the bitmap in place, row by row in memory order, each row written
// back before the next is read.  8-bit paletted, 24-bit and 32-bit pictures;
// false for any other format, for a missing image or filter and on errors.
bool ApplyBitmapFilter(TGPImage* Image, TBitmapFilter* Filter);
bool SharpenGPImage(TGPImage* Image);
