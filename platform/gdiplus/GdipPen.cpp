// Pens of the GDI+ flat interface.
#include <cmath>
#include <new>

#include "platform/gdiplus/GpGeometry.h"

extern "C" {

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  // Zero is a valid width, while negative, infinite and NaN widths are refused. The unit check
  // relies on the enum's values running from UnitWorld to UnitMillimeter without gaps.
  if (!pen || !std::isfinite(width) || width < 0 || unit < UnitWorld || unit > UnitMillimeter) return InvalidParameter;
  *pen = new (std::nothrow) GpPen;
  // After a failed allocation the caller's pointer is null. On success, the join and alignment
  // keep the defaults of GpPen.
  if (!*pen) return OutOfMemory;
  (*pen)->color = color;
  (*pen)->width = width;
  (*pen)->unit = unit;
  return Ok;
}

// The clone is a separate object with its own GdipDeletePen call.
GpStatus GdipClonePen(GpPen* pen, GpPen** clone) {
  if (!pen || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpPen(*pen);
  return *clone ? Ok : OutOfMemory;
}

GpStatus GdipDeletePen(GpPen* pen) {
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}

GpStatus GdipSetPenWidth(GpPen* pen, REAL width) {
  // Applies the same width rule as GdipCreatePen1; a refused value leaves the old width in place.
  if (!pen || !std::isfinite(width) || width < 0) return InvalidParameter;
  pen->width = width;
  return Ok;
}

GpStatus GdipGetPenWidth(GpPen* pen, REAL* width) {
  if (!pen || !width) return InvalidParameter;
  *width = pen->width;
  return Ok;
}

GpStatus GdipSetPenColor(GpPen* pen, ARGB color) {
  if (!pen) return InvalidParameter;
  pen->color = color;
  return Ok;
}

GpStatus GdipGetPenColor(GpPen* pen, ARGB* color) {
  if (!pen || !color) return InvalidParameter;
  *color = pen->color;
  return Ok;
}

GpStatus GdipSetPenLineJoin(GpPen* pen, GpLineJoin join) {
  // A range check, so it depends on the order of the join values.
  if (!pen || join < LineJoinMiter || join > LineJoinMiterClipped) return InvalidParameter;
  pen->join = join;
  return Ok;
}

GpStatus GdipGetPenLineJoin(GpPen* pen, GpLineJoin* join) {
  if (!pen || !join) return InvalidParameter;
  *join = pen->join;
  return Ok;
}

GpStatus GdipSetPenMode(GpPen* pen, GpPenAlignment alignment) {
  // Of the alignments, just Center and Inset are accepted.
  if (!pen || (alignment != PenAlignmentCenter && alignment != PenAlignmentInset)) return InvalidParameter;
  pen->alignment = alignment;
  return Ok;
}

GpStatus GdipGetPenMode(GpPen* pen, GpPenAlignment* alignment) {
  if (!pen || !alignment) return InvalidParameter;
  *alignment = pen->alignment;
  return Ok;
}

}  // extern "C"
