/*
 * Applies one picture effect, chosen by a command code, to a copy of a picture. RunFilter copies
 * the source into the target, CreatePixFilter builds the filter for the code, and ApplyPixFilter
 * drives it: Accepts, Prepare, then either ProcessWhole or ProcessPixel for each pixel, and
 * Finish. Pixels change in place, so filters that look at neighbours either read a separate copy
 * or the source, or rely on the order of the walk. Bytes 0, 1 and 2 of a pixel are blue, green and
 * red, and a fourth is alpha, which the colour filters leave alone.
 */
#include "photosmith/PixFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

inline uint8_t Clamp255(int32_t V) { return static_cast<uint8_t>(V < 0 ? 0 : V > 255 ? 255 : V); }
inline int32_t Bpp(const CPixDib& P) { return P.BitCount() / 8; }

// A copy of Picture grown by N on every side whose border repeats the edge
// (stretched over the grown area, then the picture copied into its middle).
std::unique_ptr<CPixDib> GrownCopy(const CPixDib& Picture, int32_t N) {
  if (Picture.Empty() || N < 0) return nullptr;
  // The sums are made in 64 bits because a large N could push them past the 32-bit sizes that
  // Create takes.
  const int64_t w = int64_t(Picture.Width()) + 2 * int64_t(N), h = int64_t(Picture.Height()) + 2 * int64_t(N);
  if (w > INT32_MAX || h > INT32_MAX) return nullptr;
  auto copy = std::make_unique<CPixDib>();
  if (!copy->Create(static_cast<int32_t>(w), static_cast<int32_t>(h), Picture.BitCount())) return nullptr;
  CPixDib::StretchNearest(Picture, *copy);
  CPixDib::Copy(*copy, Picture, N, N, Picture.Width(), Picture.Height(), 0, 0);
  return copy;
}

// ---- colour tables --------------------------------------------------------

class CTableFilter : public CPixFilter {
public:
  explicit CTableFilter(int32_t Mask) : FMask(Mask) {}
  // Map runs once for each of the 256 byte values here, so derived filters can do their sums in
  // double without paying for it at every pixel.
  bool Prepare(CPixDib&) override {
    for (int v = 0; v < 256; ++v) FTable[v] = Clamp255(static_cast<int32_t>(Map(v)));
    return true;
  }
  // In the mask, 1 selects red, 2 green and 4 blue; 7 changes all three and 0 none.
  void ProcessPixel(CPixDib&, int32_t, int32_t, uint8_t* P) override {
    if (FMask & 4) P[0] = FTable[P[0]];
    if (FMask & 2) P[1] = FTable[P[1]];
    if (FMask & 1) P[2] = FTable[P[2]];
  }

protected:
  int32_t FMask;
  uint8_t FTable[256] = {};
};

class CNegativeFilter : public CTableFilter {
public:
  CNegativeFilter() : CTableFilter(7) {}
  double Map(double V) override { return 255 - V; }
};

class CBrightnessFilter : public CTableFilter {
public:
  CBrightnessFilter(int32_t Percent, int32_t Mask) : CTableFilter(Mask), FP(Percent > 0 ? Percent : 0) {}
  double Map(double V) override {
    // Percent 100 changes nothing, and zero or less gives black. A value of 200 at 150 percent
    // makes 300, which is cut to 255.
    int64_t v = static_cast<int64_t>(V) * FP / 100;
    return static_cast<double>(std::min<int64_t>(v, 255));
  }

private:
  int64_t FP;
};

class CContrastFilter : public CTableFilter {
public:
  CContrastFilter(int32_t Percent, int32_t Mask) : CTableFilter(Mask), FP(Percent) {}
  double Map(double V) override {
    // Values move away from or towards the middle, 128, which itself never changes. At 150
    // percent, 100 becomes 128 - 28 * 150 / 100 = 86; at 0 percent everything becomes 128.
    int64_t v = 128 + (static_cast<int64_t>(V) - 128) * FP / 100;
    return static_cast<double>(std::clamp<int64_t>(v, 0, 255));
  }

private:
  int64_t FP;
};

// ---- simple per-pixel filters ---------------------------------------------------

class CGrayFilter : public CPixFilter {
public:
  void ProcessPixel(CPixDib&, int32_t, int32_t, uint8_t* P) override {
    // The weights add up to 100, so white stays 255 and the sum needs no clamp.
    uint8_t v = static_cast<uint8_t>((30 * P[2] + 59 * P[1] + 11 * P[0]) / 100);
    P[0] = P[1] = P[2] = v;
  }
};

class CFlipFilter : public CPixFilter {
public:
  explicit CFlipFilter(bool Vertical) : FVertical(Vertical) {}
  // Whole pixels are moved without looking at their colours, so 8-bit pictures are taken too.
  bool Accepts(const CPixDib& P) const override { return !P.Empty() && P.BitCount() >= 8; }
  void ProcessPixel(CPixDib& Pic, int32_t X, int32_t Y, uint8_t* P) override {
    uint8_t* other;
    if (FVertical) {
      // Only the first half swaps; going on would swap each pair back. With height 5, rows 0 and 1
      // trade with 4 and 3, and row 2 stays. The horizontal case stops at half the width likewise.
      if (Y >= Pic.Height() / 2) return;
      other = Pic.Pixel(X, Pic.Height() - 1 - Y);
    } else {
      if (X >= Pic.Width() / 2) return;
      other = Pic.Pixel(Pic.Width() - 1 - X, Y);
    }
    uint8_t tmp[4];
    size_t n = static_cast<size_t>(Bpp(Pic));
    std::memcpy(tmp, P, n);
    std::memcpy(P, other, n);
    std::memcpy(other, tmp, n);
  }

private:
  bool FVertical;
};

class CMedianFilter : public CPixFilter {
public:
  bool Prepare(CPixDib& Pic) override {
    // One extra pixel on each side gives border pixels a full 3 by 3 window. It also shifts
    // coordinates: the window starting at X, Y in Work is centred on pixel X, Y of the picture.
    Work = GrownCopy(Pic, 1);
    return Work != nullptr;
  }
  void ProcessPixel(CPixDib& Pic, int32_t X, int32_t Y, uint8_t* P) override {
    const int32_t n = Bpp(Pic);
    const uint8_t* e[9];
    // Keys: blue above the entry's index, ordered by a median-of-nine network.
    uint32_t k[9];
    int i = 0;
    for (int dy = 0; dy < 3; ++dy) {
      const uint8_t* row = Work->Row(Y + dy) + static_cast<ptrdiff_t>(X) * n;
      for (int dx = 0; dx < 3; ++dx, ++i) {
        e[i] = row + dx * n;
        // The index 0..8 fits in the low four bits, so sorting the keys carries the pixel along,
        // and equal blues are ordered by position.
        k[i] = uint32_t(e[i][0]) << 4 | uint32_t(i);
      }
    }
    auto sw = [&k](int a, int b) {
      uint32_t lo = std::min(k[a], k[b]), hi = std::max(k[a], k[b]);
      k[a] = lo;
      k[b] = hi;
    };
    // The order of these exchanges and of their arguments matters: the smaller key goes to the
    // first index, as in sw(4, 2). At the end only k[4] is sure to be in its sorted place.
    sw(1, 2); sw(4, 5); sw(7, 8); sw(0, 1); sw(3, 4); sw(6, 7); sw(1, 2); sw(4, 5); sw(7, 8);
    sw(0, 3); sw(5, 8); sw(4, 7); sw(3, 6); sw(1, 4); sw(2, 5); sw(4, 7); sw(4, 2); sw(6, 4); sw(4, 2);
    // The low bits lead back to the pixel. Its three colours are taken together, so no colour
    // appears that was not in the window.
    const uint8_t* m = e[k[4] & 15];
    P[0] = m[0];
    P[1] = m[1];
    P[2] = m[2];
  }
};

class CAutoLevelsFilter : public CPixFilter {
public:
  bool Prepare(CPixDib& Pic) override {
    // The limits start the wrong way round so that the first pixel sets both.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    const int32_t n = Bpp(Pic);
    for (int32_t y = 0; y < Pic.Height(); ++y) {
      const uint8_t* p = Pic.Row(y);
      for (int32_t x = 0; x < Pic.Width(); ++x, p += n)
        for (int c = 0; c < 3; ++c) {
          lo[c] = std::min<int>(lo[c], p[c]);
          hi[c] = std::max<int>(hi[c], p[c]);
        }
    }
    for (int c = 0; c < 3; ++c) {
      // The table starts as identity, which a channel with a single value keeps; stretching it
      // would divide by zero. Otherwise each channel is spread over 0..255 by its own limits: with
      // 50 to 150, the value 100 becomes 50 * 255 / 100 = 127.
      for (int v = 0; v < 256; ++v) FTable[c][v] = static_cast<uint8_t>(v);
      if (hi[c] > lo[c])
        for (int v = lo[c]; v <= hi[c]; ++v)
          FTable[c][v] = static_cast<uint8_t>((v - lo[c]) * 255 / (hi[c] - lo[c]));
    }
    return true;
  }
  void ProcessPixel(CPixDib&, int32_t, int32_t, uint8_t* P) override {
    for (int c = 0; c < 3; ++c) P[c] = FTable[c][P[c]];
  }

private:
  uint8_t FTable[3][256] = {};
};

// ---- colour stretch -------------------------------------------------------------

constexpr double kEpsilon = 1.1920929e-7;

// Hue, saturation and value, each in 0..1, with the hue's full circle as 1.
struct THsv {
  double H, S, V;
};

// Takes colours in 0..255, while FromHsv gives them back in 0..1. Greys return early with hue and
// saturation 0, which also keeps black from dividing by zero.
THsv ToHsv(double R, double G, double B) {
  double mx = std::max({R, G, B}), mn = std::min({R, G, B});
  THsv o{0, 0, mx / 255.0};
  if (mx == mn) return o;
  double d = mx - mn;
  o.S = d / mx;
  double h;
  if (R == mx) h = (G - B) / d;
  else if (G == mx) h = 2 + (B - R) / d;
  else h = 4 + (R - G) / d;
  h /= 6;
  // When red is the largest and blue exceeds green the hue comes out negative, so it is wrapped
  // round the circle.
  if (h < 0) h += 1;
  if (h >= 1) h -= 1;
  o.H = h;
  return o;
}

void FromHsv(const THsv& C, double& R, double& G, double& B) {
  if (C.S < kEpsilon) {
    R = G = B = C.V;
    return;
  }
  double h = C.H * 6;
  if (h >= 6) h = 0;
  // The circle has six sectors. In each, one colour is at V, one at the low p, and the third falls
  // along q or rises along t.
  int i = static_cast<int>(std::floor(h));
  double f = h - i, p = C.V * (1 - C.S), q = C.V * (1 - C.S * f), t = C.V * (1 - C.S * (1 - f));
  switch (i) {
    case 0: R = C.V; G = t; B = p; break;
    case 1: R = q; G = C.V; B = p; break;
    case 2: R = p; G = C.V; B = t; break;
    case 3: R = p; G = q; B = C.V; break;
    case 4: R = t; G = p; B = C.V; break;
    default: R = C.V; G = p; B = q; break;
  }
}

// Works on complements, as with inks: the part common to all three is set aside, the strength of
// the remaining colour is stretched over the full range, and the common part is added back. Hue
// and saturation of the remainder are kept.
class CColourStretchFilter : public CPixFilter {
public:
  bool Prepare(CPixDib& Pic) override {
    // Both limits start reversed so that the first pixel replaces them.
    FMax = 0;
    FMin = 1;
    const int32_t n = Bpp(Pic);
    for (int32_t y = 0; y < Pic.Height(); ++y) {
      const uint8_t* p = Pic.Row(y);
      for (int32_t x = 0; x < Pic.Width(); ++x, p += n) {
        int k;
        double r, g, b;
        Chromatic(p, r, g, b, k);
        double v = ToHsv(r, g, b).V;
        FMax = std::max(FMax, v);
        FMin = std::min(FMin, v);
      }
    }
    return true;
  }
  void ProcessPixel(CPixDib&, int32_t, int32_t, uint8_t* P) override {
    int k;
    double r, g, b;
    Chromatic(P, r, g, b, k);
    THsv c = ToHsv(r, g, b);
    // With one strength throughout there is no range to stretch, and the value stays. Otherwise
    // the weakest becomes 0 and the strongest 1.
    if (FMax != FMin) c.V = (c.V - FMin) / (FMax - FMin);
    FromHsv(c, r, g, b);
    auto back = [k](double v) {
      int32_t x = static_cast<int32_t>(std::lround(std::clamp(v * 255.0, 0.0, 255.0)));
      // Adding the common part can pass 255, hence the cut. Take red 200, green 150, blue 100: the
      // complements are 55, 105, 155, the common part 55 and the rest 0, 50, 100. If 100 is the
      // strongest and 0 the weakest, blue's rest becomes 255, plus 55 is cut to 255, and blue ends
      // at 0, while red stays 200.
      x = std::min(x + k, 255);
      return static_cast<uint8_t>(255 - x);
    };
    P[2] = back(r);
    P[1] = back(g);
    P[0] = back(b);
  }

private:
  // The complements less their smallest one.
  static void Chromatic(const uint8_t* P, double& R, double& G, double& B, int& K) {
    int cr = 255 - P[2], cg = 255 - P[1], cb = 255 - P[0];
    K = std::min({cr, cg, cb});
    R = cr - K;
    G = cg - K;
    B = cb - K;
  }
  double FMax = 0, FMin = 1;
};

// ---- neighbourhood filters ------------------------------------------------------

class COilPaintFilter : public CPixFilter {
public:
  // The radius is at least 1, so the window is never smaller than 3 by 3; radius 2 gives 5 by 5.
  explicit COilPaintFilter(int32_t Radius) : FR(Radius < 2 ? 1 : Radius) {}
  bool Prepare(CPixDib& Pic) override {
    Work = GrownCopy(Pic, FR);
    // Grey levels are worked out once for the grown copy, since each of them is counted again in
    // many overlapping windows.
    if (!Work) return false;
    const int32_t n = Bpp(*Work), w = Work->Width(), h = Work->Height();
    FGray.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* p = Work->Row(y);
      for (int32_t x = 0; x < w; ++x, p += n)
        FGray[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((59 * p[1] + 30 * p[2] + 11 * p[0]) / 100);
    }
    return true;
  }
  // Finds the most frequent grey in the window and takes the colour of the pixel that brought it
  // to its top count. Coordinates are those of the grown copy, so the window starting at X, Y is
  // centred on the picture's pixel.
  void ProcessPixel(CPixDib& Pic, int32_t X, int32_t Y, uint8_t* P) override {
    const int32_t size = 2 * FR + 1, w = Work->Width(), n = Bpp(Pic);
    int32_t best = 0, bx = X, by = Y;
    for (int32_t dy = 0; dy < size; ++dy) {
      const uint8_t* g = &FGray[static_cast<size_t>(Y + dy) * w + X];
      for (int32_t dx = 0; dx < size; ++dx) {
        int32_t c = ++FCount[g[dx]];
        // On a tie the grey that reached the count first keeps its place.
        if (c > best) {
          best = c;
          bx = X + dx;
          by = Y + dy;
        }
      }
    }
    // The counts must be all zero for the next pixel. Walking the window again clears just the
    // entries that were raised.
    for (int32_t dy = 0; dy < size; ++dy) {
      const uint8_t* g = &FGray[static_cast<size_t>(Y + dy) * w + X];
      for (int32_t dx = 0; dx < size; ++dx) FCount[g[dx]] = 0;
    }
    const uint8_t* src = Work->Row(by) + static_cast<ptrdiff_t>(bx) * n;
    P[0] = src[0];
    P[1] = src[1];
    P[2] = src[2];
  }
  void Finish(CPixDib& Pic) override {
    CPixFilter::Finish(Pic);
    FGray.clear();
  }

private:
  int32_t FR;
  std::vector<uint8_t> FGray;
  int32_t FCount[256] = {};
};

class CEmbossFilter : public CPixFilter {
public:
  explicit CEmbossFilter(int32_t Strength) : FS(Strength) {}
  void ProcessPixel(CPixDib& Pic, int32_t X, int32_t, uint8_t* P) override {
    uint8_t v = 128;
    // The last column has no right neighbour and gets the flat middle grey.
    if (X < Pic.Width() - 1) {
      const uint8_t* r = P + Bpp(Pic);
      // The right neighbour still has its original colours because ApplyPixFilter walks each row
      // from left to right. Sums of 300 and 240 at strength 2 give 60 * 2 / 3 + 128 = 168; equal
      // neighbours give 128.
      int64_t d = (P[0] + P[1] + P[2]) - (r[0] + r[1] + r[2]);
      v = static_cast<uint8_t>(std::clamp<int64_t>(d * FS / 3 + 128, 0, 255));
    }
    P[0] = P[1] = P[2] = v;
  }

private:
  int64_t FS;
};

// Thresholds 0..63, each once, scattered so that neighbouring cells differ widely.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

class CHalftoneFilter : public CPixFilter {
public:
  void ProcessPixel(CPixDib&, int32_t X, int32_t Y, uint8_t* P) override {
    int g = (30 * P[2] + 59 * P[1] + 11 * P[0]) / 100;
    // The grey is brought to 0..63 to match the thresholds, and the pattern repeats every 8
    // pixels. Grey 128 gives 32, so the 32 cells holding 0..31 turn white, half of the tile.
    uint8_t v = kBayer[Y % 8][X % 8] < g / 4 ? 255 : 0;
    P[0] = P[1] = P[2] = v;
  }
};

// Convolutions run row by row over whole rows of bytes, one kernel tap at a
// time, so that the inner loops vectorise; the divisor is a constant of each
// instantiation.
template <int32_t Div, class T>
void ConvolveRow(const T* Acc, uint8_t* Out, size_t Count, int32_t N) {
  // All bytes in one straight loop (it vectorises), then alpha put back.
  uint8_t alpha[256];
  // A block is 1024 bytes, the 256 four-byte pixels whose alpha fits the buffer. Being a multiple
  // of 4, it starts on a pixel, which the 4 * x + 3 positions depend on.
  for (size_t x0 = 0; x0 < Count; x0 += sizeof alpha * 4) {
    const size_t len = std::min(Count - x0, sizeof alpha * 4);
    uint8_t* out = Out + x0;
    if (N == 4)
      for (size_t x = 0; x < len / 4; ++x) alpha[x] = out[4 * x + 3];
    const T* acc = Acc + x0;
    for (size_t i = 0; i < len; ++i) {
      T v = static_cast<T>(acc[i] / Div);
      v = v < 0 ? T(0) : v;
      v = v > 255 ? T(255) : v;
      out[i] = static_cast<uint8_t>(v);
    }
    if (N == 4)
      for (size_t x = 0; x < len / 4; ++x) out[4 * x + 3] = alpha[x];
  }
}

// The general form for a divisor known only at run time; alpha bytes are skipped one by one
// instead of being saved and restored.
template <class T>
void ConvolveRowAny(const T* Acc, uint8_t* Out, size_t Count, int32_t N, int32_t Div) {
  for (size_t i = 0; i < Count; ++i)
    if (N != 4 || (i & 3) != 3) Out[i] = Clamp255(Acc[i] / Div);
}

// Replaces each pixel by the weighted sum of its neighbourhood over a divisor. Prepare picks where
// rows come from, the whole grown copy or a ring of FSize rows, and WindowRow hides the difference
// from Convolve. The kernel's side must be odd, and at most 5 because Convolve holds five row
// pointers.
class CConvolutionFilter : public CPixFilter {
public:
  CConvolutionFilter(int32_t Size, const int32_t* Kernel, int32_t Divisor)
      : FSize(Size), FKernel(Kernel, Kernel + Size * Size), FDivisor(Divisor) {
    FSymmetric = true;
    for (int32_t y = 0; y < Size; ++y)
      for (int32_t x = 0; x < Size; ++x) {
        const int32_t k = FKernel[y * Size + x];
        // One weight that differs from either mirror image sends the whole kernel down the plain
        // path.
        if (k != FKernel[y * Size + (Size - 1 - x)] || k != FKernel[(Size - 1 - y) * Size + x]) FSymmetric = false;
      }
  }
  int32_t Method() const override { return 0; }
  bool Prepare(CPixDib& Pic) override {
    // With the untouched source at hand, the rows of the grown copy are made
    // a window at a time from it; otherwise the whole grown copy is made.
    if (Source() && Source()->Width() == Pic.Width() && Source()->Height() == Pic.Height() &&
        Source()->BitCount() == Pic.BitCount())
      return PrepareRows(Pic);
    Work = GrownCopy(Pic, FSize / 2);
    return Work != nullptr;
  }
  void ProcessWhole(CPixDib& Pic, TPixProgressProc Progress) override {
    // Sums that fit 16 bits are added in 16 bits: twice the lanes.
    int64_t reach = 0;
    // This is the largest sum the weights can reach on either side of zero, so partial sums fit as
    // well. The wide blur's weights add up to 52, giving 13260, well within 16 bits.
    for (int32_t k : FKernel) reach += std::abs(k) * 255;
    if (reach <= 32767)
      Convolve<int16_t>(Pic, Progress);
    else
      Convolve<int32_t>(Pic, Progress);
  }
  void Finish(CPixDib& Pic) override {
    CPixFilter::Finish(Pic);
    FRing.clear();
    FPx.clear();
    FPy.clear();
  }

private:
  // Row R of the grown copy (the picture stretched over the grown area, the
  // picture itself in the middle), built from the source into Out.
  void GrownRow(int32_t R, uint8_t* Out) const {
    const CPixDib& src = *Source();
    const int32_t n = Bpp(src), w = src.Width(), h = src.Height(), N = FSize / 2, gw = w + 2 * N;
    // The positions carry 12 fractional bits, so the shift leaves the whole source index.
    const uint8_t* stretched = src.Row(static_cast<int32_t>(FPy[R] >> 12));
    // In the middle rows only the N columns at each end show the stretched picture; the rest is
    // source row R - N. Rows above and below are stretched throughout.
    if (R >= N && R < h + N) {
      for (int32_t c = 0; c < N; ++c) {
        std::memcpy(Out + c * n, stretched + (FPx[c] >> 12) * n, n);
        std::memcpy(Out + (gw - 1 - c) * n, stretched + (FPx[gw - 1 - c] >> 12) * n, n);
      }
      std::memcpy(Out + N * n, src.Row(R - N), static_cast<size_t>(w) * n);
    } else {
      for (int32_t c = 0; c < gw; ++c) std::memcpy(Out + c * n, stretched + (FPx[c] >> 12) * n, n);
    }
  }

  bool PrepareRows(CPixDib& Pic) {
    const int32_t N = FSize / 2;
    const int64_t gw = int64_t(Pic.Width()) + 2 * N, gh = int64_t(Pic.Height()) + 2 * N;
    if (gw > INT32_MAX || gh > INT32_MAX) return false;
    FPx = PixSamplePositions(Pic.Width(), static_cast<int32_t>(gw));
    FPy = PixSamplePositions(Pic.Height(), static_cast<int32_t>(gh));
    FRowBytes = static_cast<size_t>(gw) * Bpp(Pic);
    // The ring holds as many rows as the kernel is high, so memory grows with the width of the
    // picture and not with its height.
    FRing.assign(FRowBytes * FSize, 0);
    return true;
  }

  // Row R of the grown copy, from the whole copy or from the ring (made on
  // first use; a window only moves down).
  const uint8_t* WindowRow(int32_t R) {
    if (Work) return Work->Row(R);
    // Row R shares its slot with R - FSize. With size 3, row 3 overwrites row 0, which is no
    // longer needed once the window starts at row 1. Asking for an older row would return the
    // wrong one.
    uint8_t* slot = FRing.data() + static_cast<size_t>(R % FSize) * FRowBytes;
    if (R > FBuilt) {
      GrownRow(R, slot);
      FBuilt = R;
    }
    return slot;
  }

  // A kernel equal to its mirror images left to right and top to bottom:
  // rows mirrored about the middle are added first, then the columns
  // mirrored about the middle, so that each weight is applied once for up
  // to four pixels.
  template <class T>
  void AddSymmetric(const uint8_t* const* Rows, T* Acc, T* Pair, size_t Count, int32_t N) const {
    const int32_t mid = FSize / 2;
    // The columns to the right of the last pixel are included, because the taps below read up to
    // FSize - 1 pixels further on.
    const size_t span = Count + static_cast<size_t>(FSize - 1) * N;
    for (int32_t dy = 0; dy <= mid; ++dy) {
      const uint8_t* a = Rows[dy];
      const uint8_t* b = Rows[FSize - 1 - dy];
      // The middle row is its own mirror image and must be added once; the middle column below is
      // treated the same way.
      if (dy != mid)
        for (size_t i = 0; i < span; ++i) Pair[i] = static_cast<T>(a[i] + b[i]);
      else
        for (size_t i = 0; i < span; ++i) Pair[i] = static_cast<T>(a[i]);
      for (int32_t dx = 0; dx <= mid; ++dx) {
        // Only the top left quarter of the kernel, with its middle lines, is read. In the 3 by 3
        // blur the corner weight 1 is applied once to the sum of four pixels.
        const T k = static_cast<T>(FKernel[dy * FSize + dx]);
        if (k == 0) continue;
        const T* l = Pair + static_cast<size_t>(dx) * N;
        if (dx != mid) {
          const T* r = Pair + static_cast<size_t>(FSize - 1 - dx) * N;
          for (size_t i = 0; i < Count; ++i) Acc[i] = static_cast<T>(Acc[i] + k * (l[i] + r[i]));
        } else {
          for (size_t i = 0; i < Count; ++i) Acc[i] = static_cast<T>(Acc[i] + k * l[i]);
        }
      }
    }
  }

  template <class T>
  void Convolve(CPixDib& Pic, TPixProgressProc Progress) {
    const int32_t n = Bpp(Pic), w = Pic.Width(), h = Pic.Height();
    const size_t count = static_cast<size_t>(w) * n;
    std::vector<T> acc(count);
    std::vector<T> pair(count + static_cast<size_t>(FSize) * n);
    const uint8_t* rows[5];
    int32_t last = 0;
    // Nothing is in the ring yet; a row number left from an earlier run would make WindowRow hand
    // out old rows.
    FBuilt = -1;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t dy = 0; dy < FSize; ++dy) rows[dy] = WindowRow(y + dy);
      std::fill(acc.begin(), acc.end(), T(0));
      if (FSymmetric)
        AddSymmetric(rows, acc.data(), pair.data(), count, n);
      else
        for (int32_t dy = 0; dy < FSize; ++dy) {
          for (int32_t dx = 0; dx < FSize; ++dx) {
            const T k = static_cast<T>(FKernel[dy * FSize + dx]);
            if (k == 0) continue;
            // Rows are in grown coordinates, so moving the start by dx pixels lines each neighbour
            // up with its target byte.
            const uint8_t* src = rows[dy] + static_cast<ptrdiff_t>(dx) * n;
            T* a = acc.data();
            for (size_t i = 0; i < count; ++i) a[i] = static_cast<T>(a[i] + k * src[i]);
          }
        }
      // The result can go straight into the picture, as the window reads from the grown copy or
      // the source.
      uint8_t* out = Pic.Row(y);
      // These are the divisors CreatePixFilter uses; any other still works through the default,
      // only without a constant divisor.
      switch (FDivisor) {
        case 4: ConvolveRow<4>(acc.data(), out, count, n); break;
        case 8: ConvolveRow<8>(acc.data(), out, count, n); break;
        case 14: ConvolveRow<14>(acc.data(), out, count, n); break;
        case 16: ConvolveRow<16>(acc.data(), out, count, n); break;
        case 52: ConvolveRow<52>(acc.data(), out, count, n); break;
        default: ConvolveRowAny(acc.data(), out, count, n, FDivisor); break;
      }
      const int32_t pct = static_cast<int32_t>(int64_t(y + 1) * 100 / h);
      // Reported only when the percentage moves, so a tall picture makes about a hundred calls and
      // not one for each row.
      if (pct != last && Progress) Progress(9999, pct, 100);
      last = pct;
    }
  }

  bool FSymmetric = false;
  std::vector<uint8_t> FRing;
  std::vector<int64_t> FPx, FPy;
  size_t FRowBytes = 0;
  int32_t FBuilt = -1;

private:
  int32_t FSize;
  std::vector<int32_t> FKernel;
  int32_t FDivisor;
};

// In these five kernels the weights add up to the divisor CreatePixFilter passes with them, here
// 22 - 8 = 14, so flat areas keep their colour. A smaller centre with its smaller divisor sharpens
// more.
constexpr int32_t kSharpenLight[9] = {-1, -1, -1, -1, 22, -1, -1, -1, -1};
constexpr int32_t kSharpen[9] = {-1, -1, -1, -1, 16, -1, -1, -1, -1};
constexpr int32_t kSharpenStrong[9] = {-1, -1, -1, -1, 12, -1, -1, -1, -1};
constexpr int32_t kBlur[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr int32_t kBlurWide[25] = {0, 1, 2, 1, 0, 1, 3, 4, 3, 1, 2, 4, 8, 4, 2, 1, 3, 4, 3, 1, 0, 1, 2, 1, 0};

class CCylinderFilter : public CPixFilter {
public:
  bool Accepts(const CPixDib& P) const override {
    // Blending reads the pixel to the right and the one below, so at least two of each are needed.
    return CPixFilter::Accepts(P) && P.Width() > 1 && P.Height() > 1;
  }
  bool Prepare(CPixDib& Pic) override {
    Work = std::make_unique<CPixDib>();
    // Columns are fetched from elsewhere in the same row, so reading from the picture itself would
    // pick up pixels already changed.
    Work->Assign(Pic);
    if (Work->Empty()) return false;
    FCols.resize(static_cast<size_t>(Pic.Width()));
    // The source column depends on X alone, so it is worked out once per column and not for every
    // pixel.
    for (int32_t x = 0; x < Pic.Width(); ++x) FCols[x] = Map(x);
    return true;
  }
  double Map(double X) override {
    double w = Work->Width(), half = w / 2;
    // Runs from 1 at the left edge to -1 at the right. At width 100, column 25 gives 0.5, whose
    // arc cosine is a third of pi, so it reads from column 33.3. The middle comes out widened and
    // the sides squeezed.
    double a = std::clamp((half - X) / half, -1.0, 1.0);
    return w * std::acos(a) / 3.14159265358979323846;
  }
  void ProcessPixel(CPixDib& Pic, int32_t X, int32_t Y, uint8_t* P) override {
    const int32_t n = Bpp(Pic);
    // The limit keeps the right neighbour inside: at width 100 it is 98.9, so columns 98 and 99
    // are blended. The row is limited in the same way, which only affects the last one.
    double sx = std::clamp(FCols[X], 0.0, Pic.Width() - 1.1);
    double sy = std::clamp(static_cast<double>(Y), 0.0, Pic.Height() - 1.1);
    int32_t ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
    double fx = sx - ix, fy = sy - iy;
    const uint8_t* p00 = Work->Pixel(ix, iy);
    const uint8_t* p10 = p00 + n;
    const uint8_t* p01 = Work->Pixel(ix, iy + 1);
    const uint8_t* p11 = p01 + n;
    // Four equal pixels blend to themselves, so flat areas skip the arithmetic.
    if (std::memcmp(p00, p10, n) == 0 && std::memcmp(p00, p01, n) == 0 && std::memcmp(p00, p11, n) == 0) {
      std::memcpy(P, p00, n);
      return;
    }
    if (fx < kEpsilon && fy < kEpsilon) {
      std::memcpy(P, p00, n);
      return;
    }
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    // The AND is 255 only when all four are opaque. Otherwise each colour is weighted by its alpha
    // and divided by the blended alpha, so that the hidden colour of a transparent pixel doesn't
    // seep in. If the blended alpha is 0, the colours become 0.
    if (n == 4 && (p00[3] & p10[3] & p01[3] & p11[3]) != 255) {
      double a = w00 * p00[3] + w10 * p10[3] + w01 * p01[3] + w11 * p11[3];
      for (int c = 0; c < 3; ++c) {
        double v = w00 * p00[3] * p00[c] + w10 * p10[3] * p10[c] + w01 * p01[3] * p01[c] + w11 * p11[3] * p11[c];
        P[c] = a > 0 ? Clamp255(static_cast<int32_t>(v / a + 0.5)) : 0;
      }
      P[3] = Clamp255(static_cast<int32_t>(a + 0.5));
      return;
    }
    for (int c = 0; c < 3; ++c)
      P[c] = Clamp255(static_cast<int32_t>(w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c] + 0.5));
  }

private:
  std::vector<double> FCols;
};

}  // namespace

bool CPixFilter::Accepts(const CPixDib& Picture) const {
  // The default asks for at least three bytes per pixel, because the colour filters touch P[0] to
  // P[2].
  return !Picture.Empty() && Picture.BitCount() >= 24;
}

// A code outside this list gives none, which RunFilter treats as nothing to apply. What Param1 and
// Param2 mean depends on the code: for brightness and contrast they are the percentage and the
// channel mask.
std::unique_ptr<CPixFilter> CreatePixFilter(const TFactoryCommand& Command) {
  switch (Command.Code) {
    case 19001: return std::make_unique<CNegativeFilter>();
    case 19008: return std::make_unique<CFlipFilter>(true);
    case 19009: return std::make_unique<CFlipFilter>(false);
    case 19010: return std::make_unique<CGrayFilter>();
    case 19011:
    case 19014: return std::make_unique<CMedianFilter>();
    case 19012: return std::make_unique<CAutoLevelsFilter>();
    case 19013: return std::make_unique<CColourStretchFilter>();
    case 19018: return std::make_unique<CBrightnessFilter>(Command.Param1, Command.Param2);
    case 19019: return std::make_unique<CContrastFilter>(Command.Param1, Command.Param2);
    case 19023: return std::make_unique<COilPaintFilter>(Command.Param1);
    case 19024: return std::make_unique<CEmbossFilter>(Command.Param1);
    case 19028: return std::make_unique<CCylinderFilter>();
    case 19037: return std::make_unique<CHalftoneFilter>();
    case 19051: return std::make_unique<CConvolutionFilter>(3, kSharpenLight, 14);
    case 19052: return std::make_unique<CConvolutionFilter>(3, kSharpen, 8);
    case 19053: return std::make_unique<CConvolutionFilter>(3, kSharpenStrong, 4);
    case 19054: return std::make_unique<CConvolutionFilter>(3, kBlur, 16);
    case 19055: return std::make_unique<CConvolutionFilter>(5, kBlurWide, 52);
    default: return nullptr;
  }
}

void ApplyPixFilter(CPixFilter& Filter, CPixDib& Picture) {
  if (!Filter.Accepts(Picture)) return;
  if (!Filter.Prepare(Picture)) {
    // Finish runs after a failed Prepare too, so that whatever was already set up is released; the
    // picture's pixels have not been touched by then.
    Filter.Finish(Picture);
    return;
  }
  PixProgress(9999, 0, 100);
  if (Filter.Method() == 0) {
    Filter.ProcessWhole(Picture, PixProgressTarget());
  } else {
    const int32_t h = Picture.Height(), w = Picture.Width(), n = Picture.BitCount() / 8;
    int32_t last = 0;
    // Top to bottom and left to right is part of the contract: the emboss filter counts on pixels
    // to its right being unchanged.
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* p = Picture.Row(y);
      for (int32_t x = 0; x < w; ++x, p += n) Filter.ProcessPixel(Picture, x, y, p);
      int32_t pct = static_cast<int32_t>(int64_t(y + 1) * 100 / h);
      if (pct != last) {
        last = pct;
        PixProgress(9999, pct, 100);
      }
    }
  }
  Filter.Finish(Picture);
}

int32_t RunFilter(CPixDib& Target, const CPixDib& Source, const TFactoryCommand& Command) {
  if (&Target == &Source) {
    // Filtering a picture onto itself: from a copy of it.
    CPixDib copy;
    // Convolutions read the source while the target is being written, so the two must not share
    // pixels. The copy lives until the inner call returns.
    copy.Assign(Source);
    return RunFilter(Target, copy, Command);
  }
  Target.Assign(Source);
  if (std::unique_ptr<CPixFilter> f = CreatePixFilter(Command)) {
    // Must come before ApplyPixFilter, whose Prepare step decides by the source whether rows can
    // be built from it.
    f->SetSource(&Source);
    ApplyPixFilter(*f, Target);
  }
  // The answer is 1 even when the code is unknown or the filter declines the picture; Target is
  // then a plain copy of Source.
  return 1;
}
