// Small pictures for the pixel tests.
#pragma once

#include <cstdint>
#include <random>

#include "photosmith/PixDib.h"

inline uint32_t Bgra(uint8_t B, uint8_t G, uint8_t R, uint8_t A) {
  return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16 | uint32_t(A) << 24;
}

inline void FillRandom(CPixDib& P, uint32_t Seed) {
  std::mt19937 rng(Seed);
  for (int32_t y = 0; y < P.Height(); ++y)
    for (int32_t x = 0; x < P.Width() * (P.BitCount() / 8); ++x) P.Row(y)[x] = static_cast<uint8_t>(rng());
}

inline bool SamePixels(const CPixDib& A, const CPixDib& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.BitCount() != B.BitCount()) return false;
  size_t n = static_cast<size_t>(A.Width()) * (A.BitCount() / 8);
  for (int32_t y = 0; y < A.Height(); ++y)
    for (size_t i = 0; i < n; ++i)
      if (A.Row(y)[i] != B.Row(y)[i]) return false;
  return true;
}
