// Helpers on 32-bit bitmaps: copies, blends of a rectangle, a stretch draw
// that composes over what a canvas shows, and alpha fills.  Each does nothing
// unless every bitmap involved is pf32bit.
#pragma once

#include "platform/vcl/Graphics.h"

void CopyBitmapPixels32(TBitmap* Src, TBitmap* Dst, const TRect& SrcRect, int DstX, int DstY);
// Alpha 255: per-pixel alpha; below: with Alpha as the master alpha too.
void BlendBitmapRect(int DstX, int DstY, const TRect& SrcRect, uint8_t Alpha, TBitmap* Src, TBitmap* Dst);
// Other bitmaps are simply stretch-drawn.
void AlphaStretchDraw(TBitmap* Bitmap, TCanvas* Canvas, const TRect& Rect);
void SetBitmapAlpha(TBitmap* Bitmap, uint8_t Alpha);
void SetRectAlpha(TBitmap* Bitmap, const TRect& Rect, uint8_t Alpha);
