// The high-quality scaling of pictures, computed here.  cairo hands
// CAIRO_FILTER_BEST to pixman as a separable convolution, which pixman
// evaluates tap by tap, with the edge repeat and a 64-bit product for each tap
// and four multiplications more; a thumbnail from a large picture takes over a
// thousand taps a pixel.  Here the same taps are precomputed per phase pair and summed in
// vector registers, so the result stays identical to the last bit: every
// floating-point step below is the one cairo takes (same operations in the
// same order), every integer step the one pixman takes.
//
// The two-dimensional weight of a tap is rounded on its own before it
// multiplies the pixel ((fx * fy + 0x8000) >> 16): the sum therefore cannot be
// split into a pass over rows and one over columns without changing the
// rounding, so each output pixel sums its whole window of taps.
#include "platform/gdiplus/GpScaleBest.h"

#include <cairo.h>
#include <immintrin.h>
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace fotgp {

namespace {

std::atomic<bool> gOwnBest{true};
std::atomic<uint64_t> gOwnBestUses{0};

// ---- the filter as cairo sets it up ----------------------------------------------

// cairo's conversion to 16.16: the low word of d plus 1.5 * 2^36, which
// rounds halves to even.
int32_t Fixed1616(double D) {
  double u = D + 103079215104.0;
  uint64_t bits;
  std::memcpy(&bits, &u, sizeof bits);
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

constexpr int32_t kFixed1 = 65536;

double Max(double A, double B) { return A > B ? A : B; }
double Min(double A, double B) { return A < B ? A : B; }

double BoxKernel(double X, double R) { return Max(0.0, Min(Min(R, 1.0), Min((R + 1) / 2 - X, (R + 1) / 2 + X))); }
int BoxWidth(double R) { return R < 1.0 ? 2 : static_cast<int>(std::ceil(R + 1)); }

double GeneralCubic(double X, double R, double B, double C) {
  if (R < 1.0) return GeneralCubic(X * 2 - .5, R * 2, B, C) + GeneralCubic(X * 2 + .5, R * 2, B, C);
  double ax = std::fabs(X / R);
  if (ax < 1) return (((12 - 9 * B - 6 * C) * ax + (-18 + 12 * B + 6 * C)) * ax * ax + (6 - 2 * B)) / 6;
  if (ax < 2)
    return ((((-B - 6 * C) * ax + (6 * B + 30 * C)) * ax + (-12 * B - 48 * C)) * ax + (8 * B + 24 * C)) / 6;
  return 0.0;
}
double CatmullRom(double X, double R) { return GeneralCubic(X, R, 0.0, 0.5); }
int CubicWidth(double R) { return static_cast<int>(Max(2, std::ceil(R * 4))); }

// One axis of the filter: Width taps for each of 2^Bits phases.
struct Axis {
  int Width = 0, Bits = 0;
  std::vector<int32_t> Taps;  // phase * Width + tap, 16.16

  void Make(bool Box, double R) {
    Width = Box ? BoxWidth(R) : CubicWidth(R);
    Bits = 0;
    if (Width > 1)
      while (R * (1 << Bits) <= 128.0) ++Bits;
    const int phases = 1 << Bits;
    Taps.assign(static_cast<size_t>(phases) * Width, 0);
    const double step = 1.0 / phases;
    for (int i = 0; i < phases; ++i) {
      int32_t* p = &Taps[static_cast<size_t>(i) * Width];
      double frac = (i + .5) * step;
      double x1 = std::ceil(frac - Width / 2.0 - 0.5) - frac + 0.5;
      double total = 0;
      int32_t newTotal = 0;
      for (int j = 0; j < Width; ++j) {
        double v = Box ? BoxKernel(x1 + j, R) : CatmullRom(x1 + j, R);
        total += v;
        p[j] = static_cast<int32_t>(v * 65536.0);
      }
      total = 1 / total;
      for (int j = 0; j < Width; ++j) newTotal += (p[j] = static_cast<int32_t>(p[j] * total));
      p[Width / 2] += kFixed1 - newTotal;
    }
  }
};

// The scale cairo's best filter works with for a pattern scale of D source
// pixels per output pixel; Box is set when either axis shrinks beyond 16.
double BestScale(double D, bool& Box) {
  if (!(D < 0x7FFF)) D = 0x7FFF;
  if (D > 16.0) {
    Box = true;
    return 16.0;
  }
  if (D < 1.0) {
    if (D < 1.0 / 128) return 1.0 / 127;
    if (D < 0.5) return 1.0 / (1.0 / D - 1.0);
    return 1.0;
  }
  return D;
}

// Whether cairo takes M for a matrix without scaling: its determinant near
// +-1 (a scale of 2 x 0.5 counts as well) and no rotation.
bool UnityScale(const cairo_matrix_t& M) {
  constexpr double kEpsilon = 1.0 / 256;
  double det = M.xx * M.yy - M.yx * M.xy;
  return std::fabs(det * det - 1.0) < kEpsilon && ((std::fabs(M.xy) < kEpsilon && std::fabs(M.yx) < kEpsilon) ||
                                                   (std::fabs(M.xx) < kEpsilon && std::fabs(M.yy) < kEpsilon));
}

// cairo's pixman transform for the pattern matrix M (a pure scale) over the
// composite extents W x H, with the correction that makes the extents'
// centre map exactly.  False where cairo would refuse the matrix.
bool PixmanTransform(const cairo_matrix_t& M, int32_t W, int32_t H, pixman_transform_t& T) {
  constexpr double kMaxInt = 32767;  // pixman's 16.16 range, kept for deltas
  std::memset(&T, 0, sizeof T);
  T.matrix[0][0] = Fixed1616(M.xx);
  T.matrix[0][1] = Fixed1616(M.xy);
  T.matrix[0][2] = Fixed1616(M.x0);
  T.matrix[1][0] = Fixed1616(M.yx);
  T.matrix[1][1] = Fixed1616(M.yy);
  T.matrix[1][2] = Fixed1616(M.y0);
  T.matrix[2][2] = kFixed1;
  if (UnityScale(M)) return true;
  if (std::fabs(M.xx) > kMaxInt || std::fabs(M.xy) > kMaxInt || std::fabs(M.x0) > kMaxInt ||
      std::fabs(M.yx) > kMaxInt || std::fabs(M.yy) > kMaxInt || std::fabs(M.y0) > kMaxInt)
    return false;
  cairo_matrix_t inv = M;
  if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return true;
  const double xc = 0 + W / 2., yc = 0 + H / 2.;
  for (int left = 5; left > 0; --left) {
    pixman_vector_t v{{Fixed1616(xc), Fixed1616(yc), kFixed1}};
    if (!pixman_transform_point_3d(&T, &v)) return true;
    double x = v.vector[0] / double(kFixed1), y = v.vector[1] / double(kFixed1);
    cairo_matrix_transform_point(&inv, &x, &y);
    x -= xc;
    y -= yc;
    cairo_matrix_transform_distance(&M, &x, &y);
    int32_t dx = Fixed1616(x), dy = Fixed1616(y);
    T.matrix[0][2] -= dx;
    T.matrix[1][2] -= dy;
    if (dx == 0 && dy == 0) break;
  }
  return true;
}

// Whether cairo's sampled area of the W x H extents is one source pixel,
// which it paints as a solid colour.
bool SamplesOnePixel(const cairo_matrix_t& M, int32_t W, int32_t H) {
  double x1 = 0 + 0.5, y1 = 0 + 0.5;
  double x2 = x1 + (W - 1), y2 = y1 + (H - 1);
  auto span = [](double& a, double& b, double s) {
    if (s != 1.) {
      double qa = a * s, qb = b * s;
      a = std::min(qa, qb);
      b = std::max(qa, qb);
    }
  };
  span(x1, x2, M.xx);
  span(y1, y2, M.yy);
  double padx = std::min(std::hypot(M.xx, M.xy) * 1.98, 7.92);
  double pady = std::min(std::hypot(M.yx, M.yy) * 1.98, 7.92);
  return std::floor(x2 + padx) + 1.0 - std::floor(x1 - padx) == 1 &&
         std::floor(y2 + pady) + 1.0 - std::floor(y1 - pady) == 1;
}

// ---- the sums, as pixman's separable-convolution fetcher makes them ---------------

struct Plan {
  const uint8_t* Src;
  int32_t SrcW, SrcH, SrcStride;
  uint32_t* Dst;
  int32_t DstW, DstH, DstStride;
  const Axis* X;
  const Axis* Y;
  int XShift, YShift, XOff, YOff;
  pixman_fixed_t Vx0, Ux;
  const std::vector<pixman_fixed_t>* Vy;  // per output row
};

// Sums the window of one output pixel: Ch rows of Pairs pixel pairs from
// Rows[i] + Offset, times the 2-D weights W (Pairs * 2 a row), into the four
// channels in memory order (blue, green, red, alpha).
__attribute__((target("avx2"))) inline __m128i Window(const uint8_t* const* Rows, int Ch, size_t Offset,
                                                      const int32_t* W, int Pairs) {
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  for (int i = 0; i < Ch; ++i) {
    const uint8_t* p = Rows[i] + Offset;
    const int32_t* w = W + static_cast<size_t>(i) * Pairs * 2;
    int t = 0;
    for (; t + 1 < Pairs; t += 2) {
      __m256i p0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * t)));
      __m256i p1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * t + 8)));
      __m256i w0 = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 2 * t))), spread);
      __m256i w1 = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 2 * t + 2))), spread);
      acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(p0, w0));
      acc1 = _mm256_add_epi32(acc1, _mm256_mullo_epi32(p1, w1));
    }
    if (t < Pairs) {
      __m256i p0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * t)));
      __m256i w0 = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 2 * t))), spread);
      acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(p0, w0));
    }
  }
  acc0 = _mm256_add_epi32(acc0, acc1);
  return _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
}

// The pixel of the four sums, rounded and clamped to 0..255 as pixman does,
// then put OVER D: d * (255 - sa) / 255 rounded as pixman multiplies, plus
// the pixel with saturation.
__attribute__((target("avx2"))) inline uint32_t PixelOver(__m128i Sum, uint32_t D) {
  __m128i v = _mm_srai_epi32(_mm_add_epi32(Sum, _mm_set1_epi32(0x8000)), 16);
  v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);  // saturates to 0..255 exactly as a clamp
  const uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  const uint32_t ia = 255 - (s >> 24);
  if (ia == 0) return s;
  __m128i d = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(D)));
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(static_cast<short>(ia))), _mm_set1_epi16(0x80));
  t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_packus_epi16(t, t), v)));
}

__attribute__((target("avx2"))) void RunPlan(const Plan& P) {
  const int cw = P.X->Width, ch = P.Y->Width;
  const int pairs = (cw + 1) / 2, rowTaps = pairs * 2;
  const int xPhases = 1 << P.X->Bits;
  // the 2-D weights of the phase pairs of one output row, rows of taps
  // padded to whole pixel pairs
  const size_t tableSize = static_cast<size_t>(ch) * rowTaps;
  std::vector<int32_t> tables;
  std::vector<int32_t> slot(static_cast<size_t>(xPhases), -1);
  std::vector<int> usedPhases;
  std::vector<int32_t> colPhase(static_cast<size_t>(P.DstW)), colX1(static_cast<size_t>(P.DstW));
  for (int32_t k = 0; k < P.DstW; ++k) {
    pixman_fixed_t vx = P.Vx0 + k * P.Ux;
    pixman_fixed_t x = ((vx >> P.XShift) << P.XShift) + ((1 << P.XShift) >> 1);
    colPhase[static_cast<size_t>(k)] = (x & 0xffff) >> P.XShift;
    colX1[static_cast<size_t>(k)] = (x - 1 - P.XOff) >> 16;
  }
  std::vector<const uint8_t*> rows(static_cast<size_t>(ch));
  // the window of a pixel near an edge, with the edge repeated outwards
  std::vector<uint32_t> gathered(static_cast<size_t>(ch) * rowTaps);
  std::vector<const uint8_t*> gatheredRows(static_cast<size_t>(ch));
  for (int i = 0; i < ch; ++i)
    gatheredRows[static_cast<size_t>(i)] = reinterpret_cast<const uint8_t*>(&gathered[static_cast<size_t>(i) * rowTaps]);

  for (int32_t line = 0; line < P.DstH; ++line) {
    pixman_fixed_t vy = (*P.Vy)[static_cast<size_t>(line)];
    pixman_fixed_t y = ((vy >> P.YShift) << P.YShift) + ((1 << P.YShift) >> 1);
    const int py = (y & 0xffff) >> P.YShift;
    const int y1 = (y - 1 - P.YOff) >> 16;
    const int32_t* fy = &P.Y->Taps[static_cast<size_t>(py) * ch];
    bool rowsInside = true;
    for (int i = 0; i < ch; ++i) {
      int ry = y1 + i;
      if (ry < 0 || ry >= P.SrcH) {
        rowsInside = false;
        ry = std::clamp(ry, 0, P.SrcH - 1);
      }
      rows[static_cast<size_t>(i)] = P.Src + static_cast<ptrdiff_t>(ry) * P.SrcStride;
    }
    for (int ph : usedPhases) slot[static_cast<size_t>(ph)] = -1;
    usedPhases.clear();
    tables.clear();
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(P.Dst) + static_cast<ptrdiff_t>(line) * P.DstStride);
    for (int32_t k = 0; k < P.DstW; ++k) {
      const int px = colPhase[static_cast<size_t>(k)];
      int32_t& s = slot[static_cast<size_t>(px)];
      if (s < 0) {
        s = static_cast<int32_t>(usedPhases.size());
        usedPhases.push_back(px);
        tables.resize(tables.size() + tableSize);
        int32_t* t = &tables[static_cast<size_t>(s) * tableSize];
        const int32_t* fx = &P.X->Taps[static_cast<size_t>(px) * cw];
        for (int i = 0; i < ch; ++i) {
          const int64_t fyi = fy[i];
          int32_t* q = t + static_cast<size_t>(i) * rowTaps;
          for (int j = 0; j < cw; ++j) q[j] = static_cast<int32_t>((fx[j] * fyi + 0x8000) >> 16);
          for (int j = cw; j < rowTaps; ++j) q[j] = 0;
        }
      }
      const int32_t* w = &tables[static_cast<size_t>(s) * tableSize];
      const int x1 = colX1[static_cast<size_t>(k)];
      __m128i sum;
      if (rowsInside && x1 >= 0 && x1 + rowTaps <= P.SrcW) {
        sum = Window(rows.data(), ch, static_cast<size_t>(x1) * 4, w, pairs);
      } else {
        for (int i = 0; i < ch; ++i) {
          const uint32_t* r = reinterpret_cast<const uint32_t*>(rows[static_cast<size_t>(i)]);
          uint32_t* g = &gathered[static_cast<size_t>(i) * rowTaps];
          for (int j = 0; j < rowTaps; ++j) g[j] = r[std::clamp(x1 + j, 0, P.SrcW - 1)];
        }
        sum = Window(gatheredRows.data(), ch, 0, w, pairs);
      }
      out[k] = PixelOver(sum, out[k]);
    }
  }
}

}  // namespace

void SetOwnBestScaler(bool On) { gOwnBest = On; }
bool OwnBestScaler() { return gOwnBest; }
uint64_t OwnBestScalerUses() { return gOwnBestUses; }

bool DrawScaledBestOver(const uint32_t* Src, int32_t SrcW, int32_t SrcH, int32_t SrcStride, double ScaleX,
                        double ScaleY, uint32_t* Dst, int32_t DstW, int32_t DstH, int32_t DstStride) {
  // the sums are made with AVX2; without it cairo makes them
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (!avx2 || !Src || !Dst || SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0 || SrcStride < SrcW * 4 ||
      DstStride < DstW * 4 || !(ScaleX > 0) || !(ScaleY > 0))
    return false;
  // the pattern matrix: the inverse of the drawing's scale, as cairo keeps it
  cairo_matrix_t m;
  cairo_matrix_init(&m, 1 / ScaleX, 0, 0, 1 / ScaleY, 0, 0);
  if (!std::isfinite(m.xx) || !std::isfinite(m.yy)) return false;
  // cairo draws a matrix without scaling with the nearest pixel, and a
  // sample of one pixel as a solid colour: not handled here
  if (UnityScale(m) || SamplesOnePixel(m, DstW, DstH)) return false;
  // the source pixels' range must keep pixman's coordinates in 16.16
  if (SrcW >= 32768 || SrcH >= 32768 || DstW >= 32768 || DstH >= 32768) return false;
  pixman_transform_t t;
  if (!PixmanTransform(m, DstW, DstH, t)) return false;

  bool box = false;
  double dx = BestScale(std::hypot(m.xx, m.xy), box);
  double dy = BestScale(std::hypot(m.yx, m.yy), box);
  Axis ax, ay;
  ax.Make(box, dx);
  ay.Make(box, dy);

  Plan p{};
  p.Src = reinterpret_cast<const uint8_t*>(Src);
  p.SrcW = SrcW;
  p.SrcH = SrcH;
  p.SrcStride = SrcStride;
  p.Dst = Dst;
  p.DstW = DstW;
  p.DstH = DstH;
  p.DstStride = DstStride;
  p.X = &ax;
  p.Y = &ay;
  p.XShift = 16 - ax.Bits;
  p.YShift = 16 - ay.Bits;
  p.XOff = ((ax.Width << 16) - kFixed1) >> 1;
  p.YOff = ((ay.Width << 16) - kFixed1) >> 1;
  std::vector<pixman_fixed_t> vy(static_cast<size_t>(DstH));
  for (int32_t line = 0; line < DstH; ++line) {
    pixman_vector_t v{{pixman_int_to_fixed(0) + kFixed1 / 2, pixman_int_to_fixed(line) + kFixed1 / 2, kFixed1}};
    // pixman leaves a line it cannot place unfilled: leave such a drawing
    // to it
    if (!pixman_transform_point_3d(&t, &v)) return false;
    if (line == 0) p.Vx0 = v.vector[0];
    else if (v.vector[0] != p.Vx0) return false;
    vy[static_cast<size_t>(line)] = v.vector[1];
  }
  p.Ux = t.matrix[0][0];
  p.Vy = &vy;
  RunPlan(p);
  ++gOwnBestUses;
  return true;
}

}  // namespace fotgp
