// The library's use of the GDI+ stand-in.
#pragma once

#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/RtlTypes.h"

// Starts GDI+ once for the library; false when it cannot start.
bool PixEnsureGdiplus();
// The encoder whose MIME type is MimeType.
bool PixFindEncoder(const WideString& MimeType, CLSID& Clsid);
