// The library's use of the GDI+ stand-in.
#pragma once

#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/RtlTypes.h"

// Starts GDI+ once for the library; false when it cannot start.
bool PixEnsureGdiplus();
// The encoder whose MIME type is MimeType.
bool PixFindEncoder(const WideString& MimeType, CLSID& Clsid);

class CPixDib;
// A GDI+ bitmap working on the picture's own bottom-up memory (32-bit
// pictures: straight alpha ARGB); null for other pictures.  Dispose of it
// before the picture changes its size or is freed.
GpBitmap* PixBitmapOver(CPixDib& Picture);
