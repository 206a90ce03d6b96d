#include "FTControl/XCPU.h"

#include <cpuid.h>

namespace {

// On x86-64 the identification flag can always be toggled: CPUID exists.
bool Leaf(unsigned Leaf, unsigned Sub, unsigned& A, unsigned& B, unsigned& C, unsigned& D) {
  if (__get_cpuid_max(0, nullptr) < Leaf) return false;
  __cpuid_count(Leaf, Sub, A, B, C, D);
  return true;
}

}  // namespace

bool HasMMX() {
  unsigned a, b, c, d;
  if (!Leaf(1, 0, a, b, c, d)) return false;
  return ((a >> 8) & 0xF) >= 5 && (d & (1u << 23)) != 0;
}

bool HasSSE2() {
  unsigned a, b, c, d;
  return Leaf(1, 0, a, b, c, d) && (d & (1u << 26)) != 0;
}

bool HasAVX2() {
  unsigned a, b, c, d;
  if (!Leaf(1, 0, a, b, c, d)) return false;
  // The system must save the YMM state (OSXSAVE and XCR0 bits 1 and 2).
  if (!(c & (1u << 27)) || !(c & (1u << 28))) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;
  return Leaf(7, 0, a, b, c, d) && (b & (1u << 5)) != 0;
}
