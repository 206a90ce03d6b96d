#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/gdiplus/GpGeometry.h"

namespace {

GpPointF Apply(GpMatrix* M, GpPointF P) {
  EXPECT_EQ(GdipTransformMatrixPoints(M, &P, 1), Ok);
  return P;
}

TEST(GdipMatrix, OrderTranslateRotateInvert) {
  GpMatrix* m = nullptr;
  ASSERT_EQ(GdipCreateMatrix(&m), Ok);
  BOOL id = FALSE;
  GdipIsMatrixIdentity(m, &id);
  EXPECT_TRUE(id);
  // Rotation then translation (appended): (1, 0) turns to (0, 1), then moves.
  ASSERT_EQ(GdipRotateMatrix(m, 90, MatrixOrderAppend), Ok);
  ASSERT_EQ(GdipTranslateMatrix(m, 10, 20, MatrixOrderAppend), Ok);
  GpPointF p = Apply(m, {1, 0});
  EXPECT_NEAR(p.X, 10, 1e-5);
  EXPECT_NEAR(p.Y, 21, 1e-5);
  // Prepended, the translation happens first.
  GpMatrix* n = nullptr;
  ASSERT_EQ(GdipCreateMatrix(&n), Ok);
  ASSERT_EQ(GdipRotateMatrix(n, 90, MatrixOrderPrepend), Ok);
  ASSERT_EQ(GdipTranslateMatrix(n, 10, 20, MatrixOrderPrepend), Ok);
  p = Apply(n, {1, 0});
  EXPECT_NEAR(p.X, -20, 1e-5);
  EXPECT_NEAR(p.Y, 11, 1e-5);
  // The inverse undoes it.
  GpMatrix* inv = nullptr;
  ASSERT_EQ(GdipCloneMatrix(m, &inv), Ok);
  ASSERT_EQ(GdipInvertMatrix(inv), Ok);
  ASSERT_EQ(GdipMultiplyMatrix(inv, m, MatrixOrderAppend), Ok);
  GdipIsMatrixIdentity(inv, &id);
  EXPECT_TRUE(id);
  ASSERT_EQ(GdipScaleMatrix(m, 0, 2, MatrixOrderAppend), Ok);
  EXPECT_EQ(GdipInvertMatrix(m), InvalidParameter);
  EXPECT_EQ(GdipTranslateMatrix(m, 1, 1, MatrixOrder(7)), InvalidParameter);
  REAL e[6];
  ASSERT_EQ(GdipSetMatrixElements(n, 1, 2, 3, 4, 5, 6), Ok);
  ASSERT_EQ(GdipGetMatrixElements(n, e), Ok);
  EXPECT_EQ(e[2], 3);
  EXPECT_EQ(e[5], 6);
  GdipDeleteMatrix(m);
  GdipDeleteMatrix(n);
  GdipDeleteMatrix(inv);
}

std::vector<uint8_t> Types(GpPath* P) {
  int32_t n = 0;
  GdipGetPointCount(P, &n);
  std::vector<uint8_t> t(static_cast<size_t>(n));
  if (n) GdipGetPathTypes(P, t.data(), n);
  return t;
}

std::vector<GpPointF> Points(GpPath* P) {
  int32_t n = 0;
  GdipGetPointCount(P, &n);
  std::vector<GpPointF> t(static_cast<size_t>(n));
  if (n) GdipGetPathPoints(P, t.data(), n);
  return t;
}

GpPointF BezierAt(const GpPointF& A, const GpPointF& B, const GpPointF& C, const GpPointF& D, double T) {
  double u = 1 - T;
  return {REAL(u * u * u * A.X + 3 * u * u * T * B.X + 3 * u * T * T * C.X + T * T * T * D.X),
          REAL(u * u * u * A.Y + 3 * u * u * T * B.Y + 3 * u * T * T * C.Y + T * T * T * D.Y)};
}

TEST(GdipPath, FiguresOfLinesAndShapes) {
  GpPath* p = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &p), Ok);
  ASSERT_EQ(GdipAddPathRectangle(p, 2, 4, 10, 5), Ok);
  EXPECT_EQ(Types(p), (std::vector<uint8_t>{0, 1, 1, 0x81}));
  // Lines continue their figure: the second line's start joins the first's end.
  ASSERT_EQ(GdipAddPathLine(p, 0, 0, 5, 0), Ok);
  ASSERT_EQ(GdipAddPathLine(p, 5, 0, 5, 5), Ok);
  EXPECT_EQ(Types(p), (std::vector<uint8_t>{0, 1, 1, 0x81, 0, 1, 1}));
  ASSERT_EQ(GdipClosePathFigure(p), Ok);
  ASSERT_EQ(GdipAddPathLine(p, 9, 9, 8, 8), Ok);
  std::vector<uint8_t> t = Types(p);
  EXPECT_EQ(t[6], 0x81);
  EXPECT_EQ(t[7], 0);
  std::vector<fotgp::PathFigure> figs = fotgp::PathFigures(*p);
  ASSERT_EQ(figs.size(), 3u);
  EXPECT_TRUE(figs[0].Closed);
  EXPECT_EQ(figs[0].Segments.size(), 3u);
  EXPECT_TRUE(figs[1].Closed);
  EXPECT_FALSE(figs[2].Closed);
  GpRectF b;
  ASSERT_EQ(GdipGetPathWorldBounds(p, &b, nullptr, nullptr), Ok);
  EXPECT_EQ(b.X, 0);
  EXPECT_EQ(b.Y, 0);
  EXPECT_EQ(b.Width, 12);
  EXPECT_EQ(b.Height, 9);
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(0xFF0000FF, 4, UnitPixel, &pen), Ok);
  ASSERT_EQ(GdipGetPathWorldBounds(p, &b, nullptr, pen), Ok);
  EXPECT_EQ(b.X, -2);
  EXPECT_EQ(b.Width, 16);
  GdipDeletePen(pen);
  // Polygons close; the winding mode is the path's.
  GpPointF star[5];
  for (int k = 0; k < 5; ++k) {
    double a = ((90 + 144 * k) % 360) * 3.14159265358979 / 180;
    star[k] = {REAL(std::trunc(21 * std::cos(a))), REAL(std::trunc(-21 * std::sin(a)))};
  }
  ASSERT_EQ(GdipResetPath(p), Ok);
  ASSERT_EQ(GdipSetPathFillMode(p, FillModeWinding), Ok);
  ASSERT_EQ(GdipAddPathPolygon(p, star, 5), Ok);
  EXPECT_EQ(Types(p), (std::vector<uint8_t>{0, 1, 1, 1, 0x81}));
  GpFillMode mode;
  GdipGetPathFillMode(p, &mode);
  EXPECT_EQ(mode, FillModeWinding);
  EXPECT_EQ(GdipAddPathPolygon(p, star, 2), InvalidParameter);
  EXPECT_EQ(GdipSetPathFillMode(p, GpFillMode(5)), InvalidParameter);
  GdipDeletePath(p);
}

TEST(GdipPath, ArcsLieOnTheirEllipse) {
  GpPath* p = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &p), Ok);
  // The seal frame's top-right corner: a 15-pixel circle from 270 degrees.
  ASSERT_EQ(GdipAddPathArc(p, 100, 10, 15, 15, 270, 90), Ok);
  std::vector<GpPointF> pts = Points(p);
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_NEAR(pts[0].X, 107.5, 1e-4);  // top of the circle
  EXPECT_NEAR(pts[0].Y, 10, 1e-4);
  EXPECT_NEAR(pts[3].X, 115, 1e-4);  // its right side
  EXPECT_NEAR(pts[3].Y, 17.5, 1e-4);
  for (double t : {0.25, 0.5, 0.75}) {
    GpPointF q = BezierAt(pts[0], pts[1], pts[2], pts[3], t);
    EXPECT_NEAR(std::hypot(q.X - 107.5, q.Y - 17.5), 7.5, 0.01);
  }
  // An ellipse: four Béziers, closed, its bounds the rectangle.
  ASSERT_EQ(GdipResetPath(p), Ok);
  ASSERT_EQ(GdipAddPathEllipse(p, -75, -75, 150, 100), Ok);
  std::vector<uint8_t> t = Types(p);
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(t[12], 0x83);
  pts = Points(p);
  for (size_t i = 0; i + 3 < pts.size(); i += 3)
    for (double u : {0.3, 0.6}) {
      GpPointF q = BezierAt(pts[i], pts[i + 1], pts[i + 2], pts[i + 3], u);
      double r = (q.X / 75) * (q.X / 75) + ((q.Y + 25) / 50) * ((q.Y + 25) / 50);
      EXPECT_NEAR(r, 1, 0.002);
    }
  // A quarter of an ellipse from 45 degrees: the start is where the ray at
  // 45 degrees meets the ellipse, not the parametric point.
  ASSERT_EQ(GdipResetPath(p), Ok);
  ASSERT_EQ(GdipAddPathArc(p, 0, 0, 200, 100, 45, 90), Ok);
  pts = Points(p);
  EXPECT_NEAR(pts[0].X - 100, pts[0].Y - 50, 1e-3);
  EXPECT_NEAR(pts.back().X - 100, -(pts.back().Y - 50), 1e-3);
  EXPECT_EQ(GdipAddPathArc(p, 0, 0, 0, 10, 0, 90), InvalidParameter);
  GdipDeletePath(p);
}

TEST(GdipPath, CurvesAndTransforms) {
  GpPath* p = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &p), Ok);
  GpPointF through[4] = {{0, 0}, {10, 10}, {20, 0}, {30, 10}};
  ASSERT_EQ(GdipAddPathCurve2(p, through, 4, 0.5f), Ok);
  std::vector<GpPointF> pts = Points(p);
  ASSERT_EQ(pts.size(), 10u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pts[3 * i].X, through[i].X);
    EXPECT_EQ(pts[3 * i].Y, through[i].Y);
  }
  // Tension 0 gives straight segments.
  ASSERT_EQ(GdipResetPath(p), Ok);
  ASSERT_EQ(GdipAddPathCurve2(p, through, 4, 0), Ok);
  pts = Points(p);
  EXPECT_EQ(pts[1].X, 0);
  EXPECT_EQ(pts[2].X, 10);
  // Stretching the points vertically, as the round seal's rim does.
  GpMatrix* m = nullptr;
  ASSERT_EQ(GdipCreateMatrix2(1, 0, 0, 1.4f, 0, 0, &m), Ok);
  ASSERT_EQ(GdipTransformPath(p, m), Ok);
  GpRectF b;
  ASSERT_EQ(GdipGetPathWorldBounds(p, &b, nullptr, nullptr), Ok);
  EXPECT_NEAR(b.Height, 14, 1e-5);
  EXPECT_NEAR(b.Width, 30, 1e-5);
  ASSERT_EQ(GdipGetPathWorldBounds(p, &b, m, nullptr), Ok);
  EXPECT_NEAR(b.Height, 19.6, 1e-4);
  GdipDeleteMatrix(m);
  GpPath* q = nullptr;
  ASSERT_EQ(GdipClonePath(p, &q), Ok);
  EXPECT_EQ(Points(q).size(), Points(p).size());
  GdipDeletePath(q);
  GdipDeletePath(p);
}

TEST(GdipPen, Properties) {
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(0xFFC80000, 2, UnitWorld, &pen), Ok);
  REAL w;
  ARGB c;
  GpLineJoin j;
  GpPenAlignment a;
  GdipGetPenWidth(pen, &w);
  GdipGetPenColor(pen, &c);
  GdipGetPenLineJoin(pen, &j);
  GdipGetPenMode(pen, &a);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(c, 0xFFC80000u);
  EXPECT_EQ(j, LineJoinMiter);
  EXPECT_EQ(a, PenAlignmentCenter);
  ASSERT_EQ(GdipSetPenLineJoin(pen, LineJoinRound), Ok);
  ASSERT_EQ(GdipSetPenMode(pen, PenAlignmentInset), Ok);
  GpPen* copy = nullptr;
  ASSERT_EQ(GdipClonePen(pen, &copy), Ok);
  GdipGetPenLineJoin(copy, &j);
  GdipGetPenMode(copy, &a);
  EXPECT_EQ(j, LineJoinRound);
  EXPECT_EQ(a, PenAlignmentInset);
  EXPECT_EQ(GdipSetPenWidth(pen, -1), InvalidParameter);
  EXPECT_EQ(GdipSetPenLineJoin(pen, GpLineJoin(9)), InvalidParameter);
  EXPECT_EQ(GdipCreatePen1(0, NAN, UnitPixel, &copy), InvalidParameter);
  GdipDeletePen(pen);
  GdipDeletePen(copy);
}

}  // namespace
