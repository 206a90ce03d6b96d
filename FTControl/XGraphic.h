// Blending between device contexts without the system's AlphaBlend, and a
// stretch copy that leaves out one colour.
#pragma once

#include "platform/win/Gdi.h"

struct TDIBSectionBits {
  void* Bits = nullptr;
  int Width = 0;
  int Height = 0;  // as the DIB's header: positive for bottom-up rows
};
// The pixels of the bitmap selected into DC when it is a DIB section; nil and
// 0 x 0 otherwise.
TDIBSectionBits DIBSectionBits(HDC DC);

// AlphaBlend's arguments; BlendFunction: byte 0 operation, 1 flags, 2 source
// constant alpha, 3 alpha format (1 = AC_SRC_ALPHA).
bool SoftAlphaBlend(HDC DestDC, int DestX, int DestY, int DestWidth, int DestHeight, HDC SrcDC, int SrcX, int SrcY,
                    int SrcWidth, int SrcHeight, BLENDFUNCTION BlendFunction);

bool MaskedStretchBlt(HDC DestDC, int DestX, int DestY, int DestWidth, int DestHeight, HDC SrcDC, int SrcX, int SrcY,
                      int SrcWidth, int SrcHeight, COLORREF TransparentColor);
