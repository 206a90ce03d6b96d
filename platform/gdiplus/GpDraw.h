// Drawing inside the GDI+ stand-in: cairo surfaces over frames.
#pragma once

#include <cairo.h>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

// Largest side cairo draws.
constexpr int32_t kCairoMaxSide = 32767;

// A cairo surface showing frame F.  Indexed and straight-alpha frames are
// copied into Tmp (premultiplied) first; others are shared.  A frame with a
// side beyond cairo's limit is shrunk by a whole factor into Tmp first;
// *Shrink tells by how much (1 when not).
cairo_surface_t* SourceSurface(Frame& F, std::vector<uint32_t>& Tmp, int32_t* Shrink = nullptr);
cairo_filter_t FilterFor(InterpolationMode Mode, double ScaleX, double ScaleY);
// Scales all of Src into all of Dst (a 32-bit store).
GpStatus ScaleFrameInto(Frame& Src, Frame& Dst, InterpolationMode Mode);

}  // namespace fotgp
