// Matrices, paths and pens of the GDI+ flat interface: the geometry that
// drawing on a graphics is made of.  Values of enums are the published ones.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdiplus/GdiPlusFlat.h"

struct GpPointF {
  REAL X, Y;
};
struct GpPoint {
  int32_t X, Y;
};

enum MatrixOrder : int32_t { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum GpFillMode : int32_t { FillModeAlternate = 0, FillModeWinding = 1 };
enum : uint8_t {
  PathPointTypeStart = 0,
  PathPointTypeLine = 1,
  PathPointTypeBezier = 3,
  PathPointTypePathTypeMask = 0x07,
  PathPointTypeCloseSubpath = 0x80,
};
enum GpLineJoin : int32_t {
  LineJoinMiter = 0,
  LineJoinBevel = 1,
  LineJoinRound = 2,
  LineJoinMiterClipped = 3,
};
enum GpPenAlignment : int32_t { PenAlignmentCenter = 0, PenAlignmentInset = 1 };

struct GpMatrix {
  // x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy
  REAL m[6] = {1, 0, 0, 1, 0, 0};
};

struct GpPath {
  std::vector<GpPointF> points;
  std::vector<uint8_t> types;
  GpFillMode fillMode = FillModeAlternate;
  bool newFigure = true;  // the next point starts a figure
};

struct GpPen {
  ARGB color = 0xFF000000;
  REAL width = 1;
  GpUnit unit = UnitWorld;
  GpLineJoin join = LineJoinMiter;
  GpPenAlignment alignment = PenAlignmentCenter;
  REAL miterLimit = 10;
};

extern "C" {

// ---- matrices ------------------------------------------------------------------
GpStatus GdipCreateMatrix(GpMatrix** matrix);
GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
GpStatus GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone);
GpStatus GdipDeleteMatrix(GpMatrix* matrix);
GpStatus GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
GpStatus GdipGetMatrixElements(const GpMatrix* matrix, REAL* elements);
GpStatus GdipMultiplyMatrix(GpMatrix* matrix, const GpMatrix* matrix2, MatrixOrder order);
GpStatus GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, MatrixOrder order);
GpStatus GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, MatrixOrder order);
GpStatus GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order);
GpStatus GdipInvertMatrix(GpMatrix* matrix);
GpStatus GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* points, int32_t count);
GpStatus GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* result);

// ---- paths -------------------------------------------------------------------------
GpStatus GdipCreatePath(GpFillMode fillMode, GpPath** path);
GpStatus GdipClonePath(GpPath* path, GpPath** clone);
GpStatus GdipDeletePath(GpPath* path);
GpStatus GdipResetPath(GpPath* path);
GpStatus GdipGetPointCount(GpPath* path, int32_t* count);
GpStatus GdipGetPathPoints(GpPath* path, GpPointF* points, int32_t count);
GpStatus GdipGetPathTypes(GpPath* path, uint8_t* types, int32_t count);
GpStatus GdipGetPathFillMode(GpPath* path, GpFillMode* fillMode);
GpStatus GdipSetPathFillMode(GpPath* path, GpFillMode fillMode);
GpStatus GdipStartPathFigure(GpPath* path);
GpStatus GdipClosePathFigure(GpPath* path);
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipAddPathLineI(GpPath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
GpStatus GdipAddPathLine2(GpPath* path, const GpPointF* points, int32_t count);
GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
GpStatus GdipAddPathArcI(GpPath* path, int32_t x, int32_t y, int32_t width, int32_t height, REAL startAngle,
                         REAL sweepAngle);
GpStatus GdipAddPathBezier(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4);
GpStatus GdipAddPathCurve2(GpPath* path, const GpPointF* points, int32_t count, REAL tension);
GpStatus GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipAddPathPolygon(GpPath* path, const GpPointF* points, int32_t count);
GpStatus GdipAddPathPolygonI(GpPath* path, const GpPoint* points, int32_t count);
GpStatus GdipTransformPath(GpPath* path, GpMatrix* matrix);
// Bounds of the points after matrix (may be null); a pen widens them by half
// its width.
GpStatus GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen);

// ---- pens --------------------------------------------------------------------------
GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus GdipClonePen(GpPen* pen, GpPen** clone);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipSetPenWidth(GpPen* pen, REAL width);
GpStatus GdipGetPenWidth(GpPen* pen, REAL* width);
GpStatus GdipSetPenColor(GpPen* pen, ARGB color);
GpStatus GdipGetPenColor(GpPen* pen, ARGB* color);
GpStatus GdipSetPenLineJoin(GpPen* pen, GpLineJoin join);
GpStatus GdipGetPenLineJoin(GpPen* pen, GpLineJoin* join);
GpStatus GdipSetPenMode(GpPen* pen, GpPenAlignment alignment);
GpStatus GdipGetPenMode(GpPen* pen, GpPenAlignment* alignment);

}  // extern "C"

namespace fotgp {
// The path as a cairo-ready list of figures: for each figure its start and
// segments (lines and cubic Béziers) and whether it is closed.  Drawing code
// walks this.
struct PathSegment {
  bool Bezier;
  GpPointF P[3];  // line: P[0]; Bézier: two controls and the end
};
struct PathFigure {
  GpPointF Start;
  std::vector<PathSegment> Segments;
  bool Closed;
};
std::vector<PathFigure> PathFigures(const GpPath& Path);
}  // namespace fotgp
