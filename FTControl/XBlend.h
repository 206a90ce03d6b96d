// Row blends of 32-bit pixels (B, G, R, A in memory) with per-pixel alpha,
// with a master alpha on top, and with a constant alpha; bound once at
// start-up to the fastest routines the processor runs.
//
// Three forms exist of each blend: the plain form; a scalar reference of the
// processor-specific formula; and SSE2 and AVX2 routines, which equal the
// reference bit for bit.  The plain form and the reference differ by at most
// 2 in a byte for BlendRow and 3 for BlendRowMaster.
#pragma once

#include <cstdint>

using TBlendRowProc = void (*)(const uint32_t* Src, uint32_t* Dst, int Count);
using TBlendRowMasterProc = void (*)(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master);
using TBlendRowConstantProc = void (*)(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Constant, int Bias);

// The routine slots, set by SelectBlendRoutines before any drawing.
extern TBlendRowProc BlendRow;
extern TBlendRowMasterProc BlendRowMaster;
extern TBlendRowConstantProc BlendRowConstant;

enum class TBlendKind { Plain, Sse2, Avx2 };
// Binds the slots to the vector forms when the processor has MMX (and builds
// the weight table), the best of AVX2 and SSE2; otherwise to the plain forms.
void SelectBlendRoutines();
// Binds one kind (tests and benchmarks); false when the processor lacks it.
bool SelectBlendRoutinesFor(TBlendKind Kind);
TBlendKind SelectedBlendKind();

// Weight table: 256 entries of four 16-bit words equal to the index, 8-byte
// aligned; entry 128 is the rounding bias.  Null until built.
using TBlendWeights = const uint16_t (*)[4];
TBlendWeights BlendTable();
void BuildBlendTable();
void FreeBlendTable();

// ---- the forms ----------------------------------------------------------------
namespace xblend {

// a = 0: unchanged; a = 255: copied; else ((a F + 128) >> 8) + (((255 - a) B + 128) >> 8).
void BlendRowPlain(const uint32_t* Src, uint32_t* Dst, int Count);
// a = 0: unchanged; w = ((M + 1) a) >> 8 when (M + 1) a >= 256 (else unchanged).
void BlendRowMasterPlain(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master);

// a = 0: unchanged; a = 255: copied; else (F a + B (256 - a) + 128) >> 8.
void BlendRowRef(const uint32_t* Src, uint32_t* Dst, int Count);
// d = M (a + 1); d > 255: w = d >> 8 and (F w + B (256 - w) + 128) >> 8.
void BlendRowMasterRef(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master);
// ((B 256 + C (F - B)) >> 8) + Bias, clamped to 0..255; F's alpha unread.
void BlendRowConstantRef(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Constant, int Bias);

void BlendRowSse2(const uint32_t* Src, uint32_t* Dst, int Count);
void BlendRowMasterSse2(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master);
void BlendRowConstantSse2(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Constant, int Bias);
void BlendRowAvx2(const uint32_t* Src, uint32_t* Dst, int Count);
void BlendRowMasterAvx2(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Master);
void BlendRowConstantAvx2(const uint32_t* Src, uint32_t* Dst, int Count, uint8_t Constant, int Bias);

}  // namespace xblend
