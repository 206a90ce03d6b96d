/*
 * Blends rows of 32-bit pixels in software. Callers go through three function pointers, which a
 * static object at the end binds at start-up to the AVX2, SSE2 or plain routines, depending on
 * what the processor supports. The scalar Ref routines define the result the vector ones must
 * reproduce, and they also finish the row: AVX2 hands its leftover pixels to SSE2, and SSE2 hands
 * its own to Ref. A change to a formula therefore has to be made in all three, or the last pixels
 * of a row would look different from the rest.
 */
#include "FTControl/XBlend.h"

#include <immintrin.h>

#include <algorithm>
#include <new>

#include "FTControl/XCPU.h"

using namespace xblend;

// These initial values are constants, so the slots can already be called while other static
// objects are being constructed, before gInit has run.
TBlendRowProc BlendRow = BlendRowPlain;
TBlendRowMasterProc BlendRowMaster = BlendRowMasterPlain;
TBlendRowConstantProc BlendRowConstant = BlendRowConstantRef;

namespace {

// Must agree with the initial slot values above, because SelectedBlendKind can be asked before any
// selection was made.
TBlendKind gKind = TBlendKind::Plain;
uint16_t (*gTable)[4] = nullptr;

// Mixes all four bytes, alpha included, rounding each product on its own. The two weights add up
// to 255 while the shift divides by 256, so a mix can lose one step: white over white at a = 64
// gives 64 + 190 = 254. The sum never passes 255, so no byte carries into the next.
inline uint32_t PlainMix(uint32_t f, uint32_t b, uint32_t a) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) {
    uint32_t fc = (f >> s) & 255, bc = (b >> s) & 255;
    r |= (((a * fc + 128) >> 8) + (((255 - a) * bc + 128) >> 8)) << s;
  }
  return r;
}

// Here the weights add up to 256 and the sum is rounded once, so equal bytes stay equal. With f =
// 200, b = 100 and w = 128 the sum is 25600 + 12800 + 128 = 38528, and the shift gives 150. The
// largest sum, 65408, still shifts down to 255.
inline uint32_t RefMix(uint32_t f, uint32_t b, uint32_t w) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) {
    uint32_t fc = (f >> s) & 255, bc = (b >> s) & 255;
    r |= ((fc * w + bc * (256 - w) + 128) >> 8) << s;
  }
  return r;
}

}  // namespace

namespace xblend {

void BlendRowPlain(const uint32_t* Src, uint32_t* Dst, int Count) {
  for (int i = 0; i < Count; ++i) {
    uint32_t f = Src[i], a = f >> 24;
    if (a == 0) continue;
    // Opaque pixels need the copy: PlainMix with a = 255 would turn a byte of 255 into (65025 +
    // 128) >> 8 = 254.
    Dst[i] = a == 255 ? f : PlainMix(f, Dst[i], a);
  }
}

void BlendRowMasterPlain(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master) {
  for (int i = 0; i < Count; ++i) {
    uint32_t f = Src[i], a = f >> 24;
    if (a == 0) continue;
    // The + 1 makes a master of 255 neutral: 256 * a >> 8 is a again. A master of 0 gives d = a,
    // which is below 256, so the pixel stays.
    uint32_t d = (Master + 1u) * a;
    if (d < 256) continue;
    Dst[i] = PlainMix(f, Dst[i], d >> 8);
  }
}

void BlendRowRef(const uint32_t* Src, uint32_t* Dst, int Count) {
  for (int i = 0; i < Count; ++i) {
    uint32_t f = Src[i], a = f >> 24;
    if (a == 0) continue;
    Dst[i] = a == 255 ? f : RefMix(f, Dst[i], a);
  }
}

void BlendRowMasterRef(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master) {
  for (int i = 0; i < Count; ++i) {
    uint32_t f = Src[i], a = f >> 24;
    if (a == 0) continue;
    // Here the + 1 sits on the pixel's alpha, so an opaque pixel gets exactly Master as its
    // weight. The two forms can part at the low end: Master = 127 and a = 1 give 254 and no change
    // here, but 256 and a weight of 1 in the plain form.
    uint32_t d = Master * (a + 1);
    if (d > 255) Dst[i] = RefMix(f, Dst[i], d >> 8);
  }
}

// The alpha byte goes through the same formula as the colours, so the source alpha is blended into
// the destination and does not act as a weight. Example: F = 200, B = 100 and C = 128 give 38400
// >> 8 = 150; a Bias of -200 then clamps the byte to 0.
void BlendRowConstantRef(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Constant, int Bias) {
  for (int i = 0; i < Count; ++i) {
    uint32_t f = Src[i], b = Dst[i], r = 0;
    for (int s = 0; s < 32; s += 8) {
      int fc = (f >> s) & 255, bc = (b >> s) & 255;
      // The sum is made in 64 bits because Bias can be any int and could overflow a 32-bit
      // addition.
      int64_t v = ((bc * 256 + Constant * (fc - bc)) >> 8) + static_cast<int64_t>(Bias);
      r |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << s;
    }
    Dst[i] = r;
  }
}

// ---- SSE2: two pixels per register in 16-bit lanes ---------------------------------
namespace {

// F - B may wrap below zero in its lane, but the final sum lies between 0 and 65408, so the wrap
// cancels out. The last shift must be the logical one, since sums above 32767 would count as
// negative in an arithmetic shift.
inline __m128i Mix16(__m128i f, __m128i b, __m128i w, __m128i round) {
  // (F - B) w + B 256 + round, exact modulo 2^16; the true value fits.
  __m128i t = _mm_mullo_epi16(_mm_sub_epi16(f, b), w);
  t = _mm_add_epi16(t, _mm_slli_epi16(b, 8));
  return _mm_srli_epi16(_mm_add_epi16(t, round), 8);
}
// Copies word 3 of each pixel, its alpha, into all four of its words, so that one multiplication
// weights every channel.
inline __m128i Alpha16(__m128i p) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF); }

}  // namespace

// Works on four pixels at a time with unaligned loads, so neither row needs any alignment. A Count
// of zero or less falls through both loops.
void BlendRowSse2(const uint32_t* Src, uint32_t* Dst, int Count) {
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
  const __m128i amask = _mm_set1_epi32(static_cast<int>(0xFF000000));
  int i = 0;
  for (; i + 4 <= Count; i += 4) {
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
    __m128i fa = _mm_and_si128(f, amask);
    __m128i opaque = _mm_cmpeq_epi32(fa, amask);
    int mo = _mm_movemask_epi8(opaque);
    // All 16 byte flags set means four opaque pixels, which are stored without reading the
    // destination.
    if (mo == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), f);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(fa, zero)) == 0xFFFF) continue;
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
    __m128i flo = _mm_unpacklo_epi8(f, zero), fhi = _mm_unpackhi_epi8(f, zero);
    __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    // Unpacking low and high halves and packing them in the same order puts the pixels back in
    // their places.
    __m128i r = _mm_packus_epi16(Mix16(flo, blo, Alpha16(flo), round), Mix16(fhi, bhi, Alpha16(fhi), round));
    // Opaque pixels in a mixed group are taken from the source, because a weight of 255 out of 256
    // would let some destination through. Pixels with alpha 0 need no mask: (B * 256 + 128) >> 8
    // is B.
    r = _mm_or_si128(_mm_and_si128(opaque, f), _mm_andnot_si128(opaque, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), r);
  }
  // At most three pixels are left for the scalar form.
  BlendRowRef(Src + i, Dst + i, Count - i);
}

void BlendRowMasterSse2(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master) {
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  const __m128i m = _mm_set1_epi16(Master);
  const __m128i amask = _mm_set1_epi32(static_cast<int>(0xFF000000));
  int i = 0;
  for (; i + 4 <= Count; i += 4) {
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
    // Only a shortcut: with a = 0 the weight is M >> 8 = 0, so the mix would store the same bytes
    // again.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(f, amask), zero)) == 0xFFFF) continue;
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
    __m128i flo = _mm_unpacklo_epi8(f, zero), fhi = _mm_unpackhi_epi8(f, zero);
    __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    // w = M (a + 1) >> 8; w = 0 leaves the pixel as it is.
    __m128i wlo = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(Alpha16(flo), one), m), 8);
    // M * (a + 1) is at most 255 * 256 = 65280, so the low 16 bits of the product are the whole
    // product.
    __m128i whi = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(Alpha16(fhi), one), m), 8);
    __m128i r = _mm_packus_epi16(Mix16(flo, blo, wlo, round), Mix16(fhi, bhi, whi, round));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), r);
  }
  BlendRowMasterRef(Src + i, Dst + i, Count - i, Master);
}

void BlendRowConstantSse2(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Constant, int Bias) {
  // Past ±255 the bias decides alone; within it 16-bit sums are exact.
  const __m128i zero = _mm_setzero_si128(), w = _mm_set1_epi16(Constant);
  // A mixed byte is 0 to 255, so a bias of 256 already forces 255 and -256 forces 0. Without the
  // clamp, a large Bias would be cut to 16 bits and could change its sign.
  const __m128i bias = _mm_set1_epi16(static_cast<short>(std::clamp(Bias, -256, 256)));
  int i = 0;
  for (; i + 4 <= Count; i += 4) {
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
    __m128i flo = _mm_unpacklo_epi8(f, zero), fhi = _mm_unpackhi_epi8(f, zero);
    __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    // The rounding term is zero here, because the scalar form truncates.
    __m128i rlo = _mm_add_epi16(Mix16(flo, blo, w, zero), bias);
    __m128i rhi = _mm_add_epi16(Mix16(fhi, bhi, w, zero), bias);
    // The lanes hold -256 to 511, and the signed-to-unsigned pack does the clamping to 0..255.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), _mm_packus_epi16(rlo, rhi));
  }
  BlendRowConstantRef(Src + i, Dst + i, Count - i, Constant, Bias);
}

// ---- AVX2: the same lane by lane, eight pixels at a time ------------------------------
namespace {

// The target attribute allows AVX2 instructions in this function alone, so the rest of the file
// still runs on older processors. The helpers carry it too, as they use the same instructions.
__attribute__((target("avx2"))) inline __m256i Mix16x(__m256i f, __m256i b, __m256i w, __m256i round) {
  __m256i t = _mm256_mullo_epi16(_mm256_sub_epi16(f, b), w);
  t = _mm256_add_epi16(t, _mm256_slli_epi16(b, 8));
  return _mm256_srli_epi16(_mm256_add_epi16(t, round), 8);
}
__attribute__((target("avx2"))) inline __m256i Alpha16x(__m256i p) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(p, 0xFF), 0xFF);
}

}  // namespace

// May run only where HasAVX2 is true, which SelectBlendRoutinesFor checks before binding it.
__attribute__((target("avx2"))) void BlendRowAvx2(const uint32_t* Src, uint32_t* Dst, int Count) {
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi16(128);
  const __m256i amask = _mm256_set1_epi32(static_cast<int>(0xFF000000));
  int i = 0;
  for (; i + 8 <= Count; i += 8) {
    __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i));
    __m256i fa = _mm256_and_si256(f, amask);
    __m256i opaque = _mm256_cmpeq_epi32(fa, amask);
    // The mask has 32 bits here, so all bytes set reads as -1 and not as 0xFFFF.
    if (_mm256_movemask_epi8(opaque) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), f);
      continue;
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(fa, zero)) == -1) continue;
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Dst + i));
    __m256i flo = _mm256_unpacklo_epi8(f, zero), fhi = _mm256_unpackhi_epi8(f, zero);
    __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
    // The AVX2 unpack and pack both work inside each 128-bit half, so the pixel order comes back
    // without a permute.
    __m256i r = _mm256_packus_epi16(Mix16x(flo, blo, Alpha16x(flo), round), Mix16x(fhi, bhi, Alpha16x(fhi), round));
    r = _mm256_blendv_epi8(r, f, opaque);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), r);
  }
  // A row of 15 pixels is done as 8 here, 4 in SSE2 and 3 in the scalar form.
  BlendRowSse2(Src + i, Dst + i, Count - i);
}

__attribute__((target("avx2"))) void BlendRowMasterAvx2(const uint32_t* Src, uint32_t* Dst, int Count,
                                                        uint8_t Master) {
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi16(128), one = _mm256_set1_epi16(1);
  const __m256i m = _mm256_set1_epi16(Master);
  const __m256i amask = _mm256_set1_epi32(static_cast<int>(0xFF000000));
  int i = 0;
  for (; i + 8 <= Count; i += 8) {
    __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(f, amask), zero)) == -1) continue;
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Dst + i));
    __m256i flo = _mm256_unpacklo_epi8(f, zero), fhi = _mm256_unpackhi_epi8(f, zero);
    __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
    __m256i wlo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_add_epi16(Alpha16x(flo), one), m), 8);
    __m256i whi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_add_epi16(Alpha16x(fhi), one), m), 8);
    __m256i r = _mm256_packus_epi16(Mix16x(flo, blo, wlo, round), Mix16x(fhi, bhi, whi, round));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), r);
  }
  BlendRowMasterSse2(Src + i, Dst + i, Count - i, Master);
}

__attribute__((target("avx2"))) void BlendRowConstantAvx2(const uint32_t* Src, uint32_t* Dst, int Count,
                                                          uint8_t Constant, int Bias) {
  const __m256i zero = _mm256_setzero_si256(), w = _mm256_set1_epi16(Constant);
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(std::clamp(Bias, -256, 256)));
  int i = 0;
  for (; i + 8 <= Count; i += 8) {
    __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Dst + i));
    __m256i flo = _mm256_unpacklo_epi8(f, zero), fhi = _mm256_unpackhi_epi8(f, zero);
    __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
    __m256i rlo = _mm256_add_epi16(Mix16x(flo, blo, w, zero), bias);
    __m256i rhi = _mm256_add_epi16(Mix16x(fhi, bhi, w, zero), bias);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), _mm256_packus_epi16(rlo, rhi));
  }
  BlendRowConstantSse2(Src + i, Dst + i, Count - i, Constant, Bias);
}

}  // namespace xblend

// ---- selection ------------------------------------------------------------------------
TBlendWeights BlendTable() { return gTable; }

void BuildBlendTable() {
  if (gTable) return;
  // Allocated with an explicit alignment, so it must be released by the matching aligned operator
  // in FreeBlendTable.
  gTable = new (std::align_val_t(8)) uint16_t[256][4];
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 4; ++k) gTable[i][k] = static_cast<uint16_t>(i);
}

void FreeBlendTable() {
  if (!gTable) return;
  ::operator delete[](gTable, std::align_val_t(8));
  // Cleared so that a second call does nothing and BuildBlendTable can build the table anew.
  gTable = nullptr;
}

// The processor is asked before a slot is touched, so a refused kind leaves the earlier binding
// and gKind as they were.
bool SelectBlendRoutinesFor(TBlendKind Kind) {
  switch (Kind) {
    case TBlendKind::Avx2:
      if (!HasAVX2()) return false;
      BlendRow = BlendRowAvx2;
      BlendRowMaster = BlendRowMasterAvx2;
      BlendRowConstant = BlendRowConstantAvx2;
      break;
    case TBlendKind::Sse2:
      if (!HasSSE2()) return false;
      BlendRow = BlendRowSse2;
      BlendRowMaster = BlendRowMasterSse2;
      BlendRowConstant = BlendRowConstantSse2;
      break;
    case TBlendKind::Plain:
      BlendRow = BlendRowPlain;
      BlendRowMaster = BlendRowMasterPlain;
      // The constant blend has one scalar form, which serves the plain kind as well.
      BlendRowConstant = BlendRowConstantRef;
      break;
  }
  gKind = Kind;
  return true;
}

TBlendKind SelectedBlendKind() { return gKind; }

void SelectBlendRoutines() {
  if (HasMMX() && HasSSE2()) {
    BuildBlendTable();
    // AVX2 is tried first. The result of the SSE2 call can be ignored, because HasSSE2 was true
    // just above.
    if (!SelectBlendRoutinesFor(TBlendKind::Avx2)) SelectBlendRoutinesFor(TBlendKind::Sse2);
  } else {
    SelectBlendRoutinesFor(TBlendKind::Plain);
  }
}

namespace {

// Unit start and end: the slots are bound before any drawing.
struct TInit {
  TInit() { SelectBlendRoutines(); }
  ~TInit() { FreeBlendTable(); }
} gInit;

}  // namespace
