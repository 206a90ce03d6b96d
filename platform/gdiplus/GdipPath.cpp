// Paths of the GDI+ flat interface: figures of lines and cubic Béziers.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/gdiplus/GpGeometry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Bounds the points one path may hold, before anything grows.
constexpr size_t kMaxPathPoints = size_t(1) << 24;

// Callers ask for the largest number of points they may add, and do so before the first Add, so a
// refusal leaves the path as it was. The limit also keeps the point count well inside int32_t, to
// which several functions cast it.
bool Room(const GpPath* P, size_t More) { return P->points.size() + More <= kMaxPathPoints; }

// Adds a point that continues the figure (or starts one).
void Add(GpPath* P, REAL X, REAL Y, uint8_t Type) {
  // The first point of a figure becomes a Start whatever type was passed, so callers can give the
  // same type for a whole run. Points and types grow together and must keep equal lengths.
  if (P->newFigure) {
    Type = PathPointTypeStart;
    P->newFigure = false;
  }
  P->points.push_back({X, Y});
  P->types.push_back(Type);
}

// A line's first point joins the open figure with a line; repeated points
// where the figure already is are dropped.
void AddJoin(GpPath* P, REAL X, REAL Y) {
  // The comparison is exact, and a pending new figure keeps its first point even where it equals
  // the last one stored.
  if (!P->newFigure && !P->points.empty() && P->points.back().X == X && P->points.back().Y == Y) return;
  Add(P, X, Y, PathPointTypeLine);
}

// The close flag sits on the figure's last point. A second call in a row finds newFigure set and
// changes no type.
void Close(GpPath* P) {
  if (!P->types.empty() && !P->newFigure) P->types.back() |= PathPointTypeCloseSubpath;
  P->newFigure = true;
}

// The point of the ellipse (centre cx, cy, radii rx, ry) seen from its
// centre at Degrees, and its parametric angle.
double Parametric(double Degrees, double Rx, double Ry) {
  // Angles are seen from the centre, but the curve is traced by its parameter, and the two differ
  // unless the radii are equal. With Rx 2, Ry 1 and 45 degrees, t is about 63.4 degrees, which
  // gives the point (0.894, 0.894), on the 45 degree ray.
  const double a = Degrees * kPi / 180;
  if (Rx == Ry) return a;
  // Keep whole turns so that long sweeps stay monotonic.
  const double turns = std::floor(a / (2 * kPi));
  double t = std::atan2(std::sin(a) / Ry, std::cos(a) / Rx);
  if (t < 0) t += 2 * kPi;
  double base = a - turns * 2 * kPi;
  // Near the seam at zero, rounding may put t and base on opposite sides of it; this moves t to
  // the turn where base lies. For 405 degrees with radii 2 and 1, turns is 1, base is 45 degrees
  // and the result about 423.4.
  if (std::fabs(t - base) > kPi) t += t < base ? 2 * kPi : -2 * kPi;
  return t + turns * 2 * kPi;
}

// Approximates the arc with cubic Béziers, working in parametric angles. Sweeps past a full turn
// are cut to one turn, and a negative sweep runs the other way through a negative step.
void AddArc(GpPath* P, double X, double Y, double W, double H, double Start, double Sweep) {
  const double rx = W / 2, ry = H / 2, cx = X + rx, cy = Y + ry;
  if (Sweep > 360) Sweep = 360;
  if (Sweep < -360) Sweep = -360;
  const double t0 = Parametric(Start, rx, ry);
  // A full turn is added to t0 directly, as start and end are the same point and their angles
  // alone could not tell it from an empty sweep.
  const double t1 = std::fabs(Sweep) >= 360 ? t0 + (Sweep > 0 ? 2 * kPi : -2 * kPi) : Parametric(Start + Sweep, rx, ry);
  double total = t1 - t0;
  if (Sweep > 0 && total < 0) total += 2 * kPi;
  if (Sweep < 0 && total > 0) total -= 2 * kPi;
  // Each segment spans at most a quarter turn. The 1e-9 keeps rounding from adding a segment, so a
  // full ellipse takes 4, and a zero sweep still takes 1.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(total) / (kPi / 2) - 1e-9)));
  // k is the length of the control arms relative to the radius, about 0.5523 for a quarter turn.
  // On the unit circle from 0 to 90 degrees the controls are (1, 0.5523) and (0.5523, 1).
  const double step = total / n, k = 4.0 / 3.0 * std::tan(step / 4);
  double t = t0;
  AddJoin(P, REAL(cx + rx * std::cos(t)), REAL(cy + ry * std::sin(t)));
  for (int i = 0; i < n; ++i, t += step) {
    const double c0 = std::cos(t), s0 = std::sin(t), c1 = std::cos(t + step), s1 = std::sin(t + step);
    Add(P, REAL(cx + rx * (c0 - k * s0)), REAL(cy + ry * (s0 + k * c0)), PathPointTypeBezier);
    Add(P, REAL(cx + rx * (c1 + k * s1)), REAL(cy + ry * (s1 - k * c1)), PathPointTypeBezier);
    Add(P, REAL(cx + rx * c1), REAL(cy + ry * s1), PathPointTypeBezier);
  }
}

bool Finite(REAL V) { return std::isfinite(V); }

}  // namespace

extern "C" {

GpStatus GdipCreatePath(GpFillMode fillMode, GpPath** path) {
  if (!path || (fillMode != FillModeAlternate && fillMode != FillModeWinding)) return InvalidParameter;
  *path = new (std::nothrow) GpPath;
  if (!*path) return OutOfMemory;
  (*path)->fillMode = fillMode;
  return Ok;
}

GpStatus GdipClonePath(GpPath* path, GpPath** clone) {
  if (!path || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpPath(*path);
  return *clone ? Ok : OutOfMemory;
}

GpStatus GdipDeletePath(GpPath* path) {
  if (!path) return InvalidParameter;
  delete path;
  return Ok;
}

// The fill mode goes back to Alternate too, not to the one given at creation.
GpStatus GdipResetPath(GpPath* path) {
  if (!path) return InvalidParameter;
  path->points.clear();
  path->types.clear();
  path->newFigure = true;
  path->fillMode = FillModeAlternate;
  return Ok;
}

GpStatus GdipGetPointCount(GpPath* path, int32_t* count) {
  if (!path || !count) return InvalidParameter;
  *count = static_cast<int32_t>(path->points.size());
  return Ok;
}

GpStatus GdipGetPathPoints(GpPath* path, GpPointF* points, int32_t count) {
  // count is the room in the caller's array: it may exceed the number of points but not fall short
  // of it.
  if (!path || !points || count < static_cast<int32_t>(path->points.size())) return InvalidParameter;
  std::copy(path->points.begin(), path->points.end(), points);
  return Ok;
}

GpStatus GdipGetPathTypes(GpPath* path, uint8_t* types, int32_t count) {
  if (!path || !types || count < static_cast<int32_t>(path->types.size())) return InvalidParameter;
  std::copy(path->types.begin(), path->types.end(), types);
  return Ok;
}

GpStatus GdipGetPathFillMode(GpPath* path, GpFillMode* fillMode) {
  if (!path || !fillMode) return InvalidParameter;
  *fillMode = path->fillMode;
  return Ok;
}

GpStatus GdipSetPathFillMode(GpPath* path, GpFillMode fillMode) {
  if (!path || (fillMode != FillModeAlternate && fillMode != FillModeWinding)) return InvalidParameter;
  path->fillMode = fillMode;
  return Ok;
}

// Adds no point and closes nothing: the figure so far stays open, and the next point added becomes
// a Start.
GpStatus GdipStartPathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  path->newFigure = true;
  return Ok;
}

GpStatus GdipClosePathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  Close(path);
  return Ok;
}

GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!path || !Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return InvalidParameter;
  if (!Room(path, 2)) return OutOfMemory;
  // Lines that meet share a point: (0,0)-(10,0) followed by (10,0)-(10,5) stores three points, not
  // four.
  AddJoin(path, x1, y1);
  Add(path, x2, y2, PathPointTypeLine);
  return Ok;
}

GpStatus GdipAddPathLineI(GpPath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return GdipAddPathLine(path, REAL(x1), REAL(y1), REAL(x2), REAL(y2));
}

GpStatus GdipAddPathLine2(GpPath* path, const GpPointF* points, int32_t count) {
  if (!path || !points || count <= 0) return InvalidParameter;
  if (!Room(path, static_cast<size_t>(count))) return OutOfMemory;
  // Only the first point can be dropped as a repeat; equal neighbours later in the array are
  // stored.
  AddJoin(path, points[0].X, points[0].Y);
  for (int32_t i = 1; i < count; ++i) Add(path, points[i].X, points[i].Y, PathPointTypeLine);
  return Ok;
}

GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  // Written as !(width > 0), the test turns away NaN along with zero and negative sizes.
  if (!path || !(width > 0) || !(height > 0) || !Finite(x) || !Finite(y) || !Finite(startAngle) ||
      !Finite(sweepAngle))
    return InvalidParameter;
  // At most one joining point and four segments of three points each.
  if (!Room(path, 13)) return OutOfMemory;
  AddArc(path, x, y, width, height, startAngle, sweepAngle);
  return Ok;
}

GpStatus GdipAddPathArcI(GpPath* path, int32_t x, int32_t y, int32_t width, int32_t height, REAL startAngle,
                         REAL sweepAngle) {
  return GdipAddPathArc(path, REAL(x), REAL(y), REAL(width), REAL(height), startAngle, sweepAngle);
}

GpStatus GdipAddPathBezier(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
  if (!path) return InvalidParameter;
  if (!Room(path, 4)) return OutOfMemory;
  // The joining point, or the equal one already there, serves as the curve's start; the three
  // Bézier points that follow rely on it.
  AddJoin(path, x1, y1);
  Add(path, x2, y2, PathPointTypeBezier);
  Add(path, x3, y3, PathPointTypeBezier);
  Add(path, x4, y4, PathPointTypeBezier);
  return Ok;
}

GpStatus GdipAddPathCurve2(GpPath* path, const GpPointF* p, int32_t count, REAL tension) {
  if (!path || !p || count < 2 || !Finite(tension)) return InvalidParameter;
  // The curve needs at most 3 * count - 2 points, so this asks for slightly more than it adds.
  if (!Room(path, static_cast<size_t>(count) * 3)) return OutOfMemory;
  // A cardinal spline: the tangent at each point is tension times the chord
  // of its neighbours, a third of it on each side as Bézier controls.
  const double t = tension / 3.0;
  AddJoin(path, p[0].X, p[0].Y);
  // At the ends the missing neighbour is replaced by the end point itself. For x = 0, 10, 20 and
  // tension 0.5, the first segment has its controls at about 1.67 and 6.67. Tension 0 puts the
  // controls on the points, which gives straight lines.
  for (int32_t i = 0; i + 1 < count; ++i) {
    const GpPointF& a = p[i > 0 ? i - 1 : 0];
    const GpPointF& b = p[i];
    const GpPointF& c = p[i + 1];
    const GpPointF& d = p[i + 2 < count ? i + 2 : count - 1];
    Add(path, REAL(b.X + t * (c.X - a.X)), REAL(b.Y + t * (c.Y - a.Y)), PathPointTypeBezier);
    Add(path, REAL(c.X - t * (d.X - b.X)), REAL(c.Y - t * (d.Y - b.Y)), PathPointTypeBezier);
    Add(path, c.X, c.Y, PathPointTypeBezier);
  }
  return Ok;
}

GpStatus GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
  if (!path) return InvalidParameter;
  if (!Room(path, 4)) return OutOfMemory;
  // A rectangle is a figure of its own: an open figure before it is neither joined nor closed.
  path->newFigure = true;
  Add(path, x, y, PathPointTypeStart);
  Add(path, x + width, y, PathPointTypeLine);
  Add(path, x + width, y + height, PathPointTypeLine);
  Add(path, x, y + height, PathPointTypeLine);
  Close(path);
  return Ok;
}

GpStatus GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
  if (!path || !(width > 0) || !(height > 0)) return InvalidParameter;
  if (!Room(path, 13)) return OutOfMemory;
  path->newFigure = true;
  // Starts at the rightmost point and returns to it, so the last of the 13 points repeats the
  // first and then takes the close flag.
  AddArc(path, x, y, width, height, 0, 360);
  Close(path);
  return Ok;
}

GpStatus GdipAddPathPolygon(GpPath* path, const GpPointF* points, int32_t count) {
  if (!path || !points || count < 3) return InvalidParameter;
  if (!Room(path, static_cast<size_t>(count))) return OutOfMemory;
  path->newFigure = true;
  for (int32_t i = 0; i < count; ++i) Add(path, points[i].X, points[i].Y, PathPointTypeLine);
  Close(path);
  return Ok;
}

GpStatus GdipAddPathPolygonI(GpPath* path, const GpPoint* points, int32_t count) {
  // The count is checked before the vector is sized, since a negative one would turn into a huge
  // size_t.
  if (!path || !points || count < 3) return InvalidParameter;
  std::vector<GpPointF> f(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) f[i] = {REAL(points[i].X), REAL(points[i].Y)};
  return GdipAddPathPolygon(path, f.data(), count);
}

GpStatus GdipTransformPath(GpPath* path, GpMatrix* matrix) {
  if (!path) return InvalidParameter;
  // GdipTransformMatrixPoints refuses a count of zero, so an empty path is answered here; a null
  // matrix changes nothing.
  if (!matrix || path->points.empty()) return Ok;
  return GdipTransformMatrixPoints(matrix, path->points.data(), static_cast<int32_t>(path->points.size()));
}

GpStatus GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen) {
  if (!path || !bounds) return InvalidParameter;
  *bounds = GpRectF{0, 0, 0, 0};
  if (path->points.empty()) return Ok;
  // The transform runs on a copy, so the path keeps its points.
  std::vector<GpPointF> pts = path->points;
  if (matrix) {
    GpMatrix m = *matrix;
    GdipTransformMatrixPoints(&m, pts.data(), static_cast<int32_t>(pts.size()));
  }
  REAL x0 = pts[0].X, y0 = pts[0].Y, x1 = x0, y1 = y0;
  // Bézier control points count as well. A curve lies within the hull of its points, so the box
  // contains it but can be larger than it.
  for (const GpPointF& p : pts) {
    x0 = std::min(x0, p.X);
    y0 = std::min(y0, p.Y);
    x1 = std::max(x1, p.X);
    y1 = std::max(y1, p.Y);
  }
  if (pen) {
    // Half the width is added after the transform and is not scaled by it. The line (0,0)-(10,0)
    // with a pen of width 4 gives {-2, -2, 14, 4}.
    const REAL h = pen->width / 2;
    x0 -= h;
    y0 -= h;
    x1 += h;
    y1 += h;
  }
  *bounds = GpRectF{x0, y0, x1 - x0, y1 - y0};
  return Ok;
}

}  // extern "C"

namespace fotgp {

// Splits the flat arrays into figures of a start point plus segments. A rectangle yields three
// line segments with Closed set; its fourth edge is implied by the flag and not stored.
std::vector<PathFigure> PathFigures(const GpPath& Path) {
  std::vector<PathFigure> out;
  const size_t n = Path.points.size();
  for (size_t i = 0; i < n;) {
    PathFigure f{Path.points[i], {}, (Path.types[i] & PathPointTypeCloseSubpath) != 0};
    size_t j = i + 1;
    while (j < n && (Path.types[j] & PathPointTypePathTypeMask) != PathPointTypeStart) {
      const uint8_t t = Path.types[j] & PathPointTypePathTypeMask;
      // A Bézier uses up three points and carries its close flag on the third. With fewer than
      // three left, the points are taken as lines, which keeps the reads inside the arrays.
      if (t == PathPointTypeBezier && j + 2 < n) {
        f.Segments.push_back({true, {Path.points[j], Path.points[j + 1], Path.points[j + 2]}});
        f.Closed = f.Closed || (Path.types[j + 2] & PathPointTypeCloseSubpath);
        j += 3;
      } else {
        f.Segments.push_back({false, {Path.points[j], {}, {}}});
        f.Closed = f.Closed || (Path.types[j] & PathPointTypeCloseSubpath);
        ++j;
      }
      // A closed figure ends here even when no Start follows; the next point then opens a new
      // figure whatever its type.
      if (f.Closed) break;
    }
    out.push_back(std::move(f));
    // j is at least i + 1, so each round moves forward.
    i = j;
  }
  return out;
}

}  // namespace fotgp
