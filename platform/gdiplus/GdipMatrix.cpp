// Matrices of the GDI+ flat interface.
#include <cmath>
#include <new>

#include "platform/gdiplus/GpGeometry.h"

namespace {

// a then b: the product that applies a first.
void Multiply(const REAL* a, const REAL* b, REAL* out) {
  // Points are row vectors, so with elements {m11, m12, m21, m22, dx, dy} the offsets of a pass
  // through b's 2x2 part before b's own are added. A move by 10 followed by a scale of 2 gives dx
  // = 10 * 2 = 20.
  REAL r[6] = {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
               a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
               a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  // Combine passes m->m both as an input and as out, so out is written only once all six products
  // are in r.
  for (int i = 0; i < 6; ++i) out[i] = r[i];
}

// On a matrix that scales by 2, a translation of 10 gives dx 20 when prepended and 10 when
// appended. Any value other than Prepend appends, hence the ValidOrder check in the callers.
void Combine(GpMatrix* m, const REAL* op, MatrixOrder order) {
  // Prepend: the new operation applies first.
  if (order == MatrixOrderPrepend) Multiply(op, m->m, m->m);
  else Multiply(m->m, op, m->m);
}

bool ValidOrder(MatrixOrder o) { return o == MatrixOrderPrepend || o == MatrixOrderAppend; }

}  // namespace

extern "C" {

GpStatus GdipCreateMatrix(GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  *matrix = new (std::nothrow) GpMatrix;
  return *matrix ? Ok : OutOfMemory;
}

GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  *matrix = new (std::nothrow) GpMatrix{{m11, m12, m21, m22, dx, dy}};
  return *matrix ? Ok : OutOfMemory;
}

GpStatus GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone) {
  if (!matrix || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpMatrix(*matrix);
  return *clone ? Ok : OutOfMemory;
}

GpStatus GdipDeleteMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  delete matrix;
  return Ok;
}

GpStatus GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  if (!matrix) return InvalidParameter;
  *matrix = GpMatrix{{m11, m12, m21, m22, dx, dy}};
  return Ok;
}

GpStatus GdipGetMatrixElements(const GpMatrix* matrix, REAL* elements) {
  if (!matrix || !elements) return InvalidParameter;
  for (int i = 0; i < 6; ++i) elements[i] = matrix->m[i];
  return Ok;
}

GpStatus GdipMultiplyMatrix(GpMatrix* matrix, const GpMatrix* matrix2, MatrixOrder order) {
  if (!matrix || !matrix2 || !ValidOrder(order)) return InvalidParameter;
  // The copy lets matrix and matrix2 be the same object, which then multiplies by itself.
  REAL op[6];
  for (int i = 0; i < 6; ++i) op[i] = matrix2->m[i];
  Combine(matrix, op, order);
  return Ok;
}

GpStatus GdipTranslateMatrix(GpMatrix* matrix, REAL x, REAL y, MatrixOrder order) {
  if (!matrix || !ValidOrder(order)) return InvalidParameter;
  const REAL op[6] = {1, 0, 0, 1, x, y};
  Combine(matrix, op, order);
  return Ok;
}

GpStatus GdipScaleMatrix(GpMatrix* matrix, REAL sx, REAL sy, MatrixOrder order) {
  if (!matrix || !ValidOrder(order)) return InvalidParameter;
  const REAL op[6] = {sx, 0, 0, sy, 0, 0};
  Combine(matrix, op, order);
  return Ok;
}

GpStatus GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order) {
  if (!matrix || !ValidOrder(order)) return InvalidParameter;
  // Degrees, clockwise on a y-down surface.
  const double r = angle * 3.14159265358979323846 / 180.0;
  const REAL c = static_cast<REAL>(std::cos(r)), s = static_cast<REAL>(std::sin(r));
  // At 90 degrees c is about 0 and s is 1, so the point (1, 0) goes to (0, 1).
  const REAL op[6] = {c, s, -s, c, 0, 0};
  Combine(matrix, op, order);
  return Ok;
}

// Inverts in place, and a matrix without a usable determinant is left unchanged. {2, 0, 0, 4, 10,
// 20} has det 8 and becomes {0.5, 0, 0, 0.25, -5, -5}.
GpStatus GdipInvertMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  const REAL* m = matrix->m;
  const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  if (det == 0 || !std::isfinite(det)) return InvalidParameter;
  const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  // The inverse offset is the old one sent through the inverted 2x2 part and negated.
  const double dx = -(m[4] * a + m[5] * c), dy = -(m[4] * b + m[5] * d);
  *matrix = GpMatrix{{REAL(a), REAL(b), REAL(c), REAL(d), REAL(dx), REAL(dy)}};
  return Ok;
}

GpStatus GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* points, int32_t count) {
  if (!matrix || !points || count <= 0) return InvalidParameter;
  const REAL* m = matrix->m;
  for (int32_t i = 0; i < count; ++i) {
    // Both coordinates are read first because the new Y still needs the old X.
    const REAL x = points[i].X, y = points[i].Y;
    points[i].X = m[0] * x + m[2] * y + m[4];
    points[i].Y = m[1] * x + m[3] * y + m[5];
  }
  return Ok;
}

GpStatus GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* result) {
  if (!matrix || !result) return InvalidParameter;
  const REAL id[6] = {1, 0, 0, 1, 0, 0};
  *result = TRUE;
  // The tolerance absorbs rounding: a turn of 360 degrees leaves a sine near 2.4e-16.
  for (int i = 0; i < 6; ++i)
    if (std::fabs(matrix->m[i] - id[i]) > 1e-6f) *result = FALSE;
  return Ok;
}

}  // extern "C"
