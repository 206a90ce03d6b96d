// Processor features for the choice of the blend routines.
#pragma once

// CPUID is available (bit 21 of the flags can be toggled), the family of
// CPUID function 1 is 5 or more and the MMX feature bit is set.
bool HasMMX();
// The vector units the blend routines can use instead of MMX.
bool HasSSE2();
bool HasAVX2();
