// Scaling a picture with the high-quality filter without going through
// pixman: the same filter cairo sets up for CAIRO_FILTER_BEST (Catmull-Rom,
// a box beyond 16 times smaller), the same fixed-point taps, phases,
// rounding, clamping and edge padding, and the same compositing, so the
// pixels come out identical, only several times faster.
#pragma once

#include <cstdint>

namespace fotgp {

// Draws all of Src (W x H premultiplied ARGB, rows SrcStride bytes apart)
// scaled by ScaleX x ScaleY over the premultiplied ARGB pixels of Dst,
// covering DstW x DstH from its top-left corner, exactly as cairo paints a
// surface pattern with CAIRO_FILTER_BEST, CAIRO_EXTEND_PAD and
// CAIRO_OPERATOR_OVER through a clip of that rectangle under the matrix
// scale(ScaleX, ScaleY).  False (and Dst untouched) for what this does not
// cover: no scaling at all, or a size pixman's fixed point cannot hold.
bool DrawScaledBestOver(const uint32_t* Src, int32_t SrcW, int32_t SrcH, int32_t SrcStride, double ScaleX,
                        double ScaleY, uint32_t* Dst, int32_t DstW, int32_t DstH, int32_t DstStride);

// Whether drawing uses DrawScaledBestOver where it applies (on by default);
// off, everything goes through cairo, which is how it is checked.
void SetOwnBestScaler(bool On);
bool OwnBestScaler();
// How many drawings it has made so far.
uint64_t OwnBestScalerUses();

}  // namespace fotgp
