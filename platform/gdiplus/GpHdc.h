// GDI+ on the window system: graphics over device contexts and bitmaps to
// and from bitmap handles.
#pragma once

#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/win/Gdi.h"


extern "C" {

// Graphics drawing straight into the DC's pixels (32-bit surfaces), from the
// DC's device origin, with the DC's window and viewport origins and its clip
// (within its visible box) applied.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
// The DC a graphics made by GdipCreateFromHDC draws on; for a graphics over
// an image a memory DC over its pixels, valid until GdipReleaseDC.
GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc);
GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc);
// A copy of the bitmap's pixels in 32bppRGB (colour and monochrome bitmaps).
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
// A top-down 32-bit DIB section with premultiplied alpha; a background with
// any alpha is composed under the picture.
GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background);

}  // extern "C"
