// Drawing inside the GDI+ stand-in: cairo surfaces over frames.
#pragma once

#include <cairo.h>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

// A cairo surface showing frame F.  Indexed and straight-alpha frames are
// copied into Tmp (premultiplied) first; others are shared.
cairo_surface_t* SourceSurface(Frame& F, std::vector<uint32_t>& Tmp);
cairo_filter_t FilterFor(InterpolationMode Mode, double ScaleX, double ScaleY);
// Scales all of Src into all of Dst (a 32-bit store).
GpStatus ScaleFrameInto(Frame& Src, Frame& Dst, InterpolationMode Mode);

}  // namespace fotgp
