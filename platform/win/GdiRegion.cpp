// Regions over pixman's banded rectangle regions; polygons and ellipses are
// scanned at pixel centres.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rtl/Handles.h"
#include "platform/win/GdiInternal.h"

namespace fotgdi {

// Builds, combines and queries regions held as pixman rectangle sets behind HRGN handles. Curved
// and polygonal shapes are scanned row by row into pixel spans, gathered as one-row boxes and
// handed to pixman in one go, while plain rectangles skip the scan. New shapes are built in a
// local TRgn and then copied into a handle object, so a failed build never yields a handle. The
// remaining calls look the handle up first, and those that change a region do so in place, leaving
// the handle as it was.
TRgn RectRgn(int64_t L, int64_t T, int64_t R, int64_t B) { return TRgn(L, T, R, B); }

namespace {

// The result follows pixman's rectangle count, so an L shape, which needs two rectangles, is
// COMPLEXREGION even though it is one connected area.
int Kind(const pixman_region32_t& r) {
  int n = pixman_region32_n_rects(const_cast<pixman_region32_t*>(&r));
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Adds the spans of one row to Out, merging with the previous row band when
// they are the same.
struct TRowBuilder {
  std::vector<pixman_box32_t> Boxes;
  void AddRow(int Y, const std::vector<std::pair<int, int>>& Spans) {
    // Each span becomes its own box one pixel high, and empty spans are dropped here. Joining
    // equal rows into taller rectangles is left to pixman in Into.
    for (auto& s : Spans)
      if (s.second > s.first) Boxes.push_back(pixman_box32_t{s.first, Y, s.second, Y + 1});
  }
  void Into(TRgn& Out) {
    // Out already holds an initialised region, and init_rects overwrites it without freeing, so
    // fini must come first. With no boxes the result is an empty region.
    pixman_region32_fini(&Out.R);
    pixman_region32_init_rects(&Out.R, Boxes.data(), static_cast<int>(Boxes.size()));
  }
};

// Spans of row Y (sampled at Y + 0.5) of a shape given by a predicate on x:
// the inside of an ellipse in [L, R) x [T, B).
void EllipseSpan(double Cx, double Cy, double Rx, double Ry, double Yc, double& X0, double& X1, bool& Any) {
  double dy = (Yc - Cy) / Ry;
  // A zero Ry makes the division above infinite or NaN, which the Ry > 0 test then rejects. When
  // Any is false, X0 and X1 are left unset.
  Any = Rx > 0 && Ry > 0 && dy * dy < 1;
  if (!Any) return;
  // For a 5 x 5 ellipse at the origin, row 0 has Yc 0.5 and dy -0.8, so dx is 2.5 * 0.6 = 1.5 and
  // the span runs from 1 to 4.
  double dx = Rx * std::sqrt(1 - dy * dy);
  X0 = Cx - dx;
  X1 = Cx + dx;
}

// Pixels x with x + 0.5 in [A, B).
std::pair<int, int> Cover(double A, double B) {
  // Both ends round the same way, so shapes sharing an edge never claim the same pixel. Cover(1.2,
  // 3.5) gives {1, 3}: pixels 1 and 2, as the centre 3.5 lies on the open end.
  return {static_cast<int>(std::ceil(A - 0.5)), static_cast<int>(std::ceil(B - 0.5))};
}

}  // namespace

bool RegionFromPolygons(TRgn& Out, const POINT* Points, const int* Counts, int Polygons, int FillMode) {
  if (!Points || !Counts || Polygons <= 0) return false;
  struct TEdge {
    double X0, Y0, X1, Y1;
    int Dir;
  };
  std::vector<TEdge> edges;
  long total = 0;
  const POINT* p = Points;
  int minY = INT32_MAX, maxY = INT32_MIN;
  for (int i = 0; i < Polygons; ++i) {
    int n = Counts[i];
    // The running total is checked before this polygon's points are read. A count of 0 is accepted
    // and adds no edges.
    if (n < 0 || (total += n) > MaxPolygonPoints) return false;
    for (int k = 0; k < n; ++k) {
      const POINT& a = p[k];
      // The modulo joins the last point back to the first, so callers need not repeat it.
      const POINT& b = p[(k + 1) % n];
      minY = std::min<int>(minY, a.y);
      maxY = std::max<int>(maxY, a.y);
      // Horizontal edges cannot cross a row centre, and they would divide by zero in the
      // interpolation. The others are stored top to bottom, with Dir keeping the original
      // direction for the winding count.
      if (a.y == b.y) continue;
      if (a.y < b.y)
        edges.push_back(TEdge{double(a.x), double(a.y), double(b.x), double(b.y), 1});
      else
        edges.push_back(TEdge{double(b.x), double(b.y), double(a.x), double(a.y), -1});
    }
    p += n;
  }
  TRowBuilder rb;
  // The difference is taken in 64 bits because extreme coordinates would overflow an int. If this
  // test fails no row is scanned, and Out becomes empty with a true result.
  if (!edges.empty() && static_cast<int64_t>(maxY) - minY <= 1 << 20) {
    std::vector<std::pair<double, int>> xs;
    std::vector<std::pair<int, int>> spans;
    // Edges by their top; the active list holds those the row crosses.
    std::sort(edges.begin(), edges.end(), [](const TEdge& a, const TEdge& b) { return a.Y0 < b.Y0; });
    // These pointers refer into edges, which must not grow or be reordered from here on.
    std::vector<const TEdge*> active;
    size_t next = 0;
    for (int y = minY; y < maxY; ++y) {
      double yc = y + 0.5;
      while (next < edges.size() && edges[next].Y0 <= yc) active.push_back(&edges[next++]);
      // An edge counts from Y0 up to but not including Y1, so a vertex where one edge ends and the
      // next begins is not counted twice.
      active.erase(std::remove_if(active.begin(), active.end(), [&](const TEdge* e) { return e->Y1 <= yc; }),
                   active.end());
      xs.clear();
      for (const TEdge* e : active)
        if (yc >= e->Y0 && yc < e->Y1)
          xs.emplace_back(e->X0 + (yc - e->Y0) * (e->X1 - e->X0) / (e->Y1 - e->Y0), e->Dir);
      std::sort(xs.begin(), xs.end());
      spans.clear();
      // Take squares spanning 0 to 10 and 3 to 6, drawn in the same direction. Winding counts 1,
      // 2, 1, 0 and fills 0 to 10 whole; the alternate rule pairs the crossings and leaves 3 to 6
      // open.
      if (FillMode == WINDING) {
        int wind = 0;
        double start = 0;
        for (auto& [x, d] : xs) {
          int before = wind;
          wind += d;
          if (before == 0 && wind != 0) start = x;
          else if (before != 0 && wind == 0) spans.push_back(Cover(start, x));
        }
      } else {
        for (size_t k = 0; k + 1 < xs.size(); k += 2) spans.push_back(Cover(xs[k].first, xs[k + 1].first));
      }
      rb.AddRow(y, spans);
    }
  }
  rb.Into(Out);
  return true;
}

}  // namespace fotgdi

using namespace fotgdi;

namespace {

HRGN NewRegion(const TRgn& R) {
  auto r = std::make_shared<TRegion>();
  pixman_region32_copy(&r->R, const_cast<pixman_region32_t*>(&R.R));
  return static_cast<HRGN>(AddObject(r));
}

// Rounded rectangle (or ellipse, with the full size as corner) inside
// [L, R) x [T, B).
HRGN RoundShape(int L, int T, int R, int B, int Ew, int Eh) {
  if (L > R) std::swap(L, R);
  if (T > B) std::swap(T, B);
  // Limiting the corner size to the box keeps the top and bottom corner bands from overlapping.
  Ew = std::min(std::abs(Ew), R - L);
  Eh = std::min(std::abs(Eh), B - T);
  if (static_cast<int64_t>(B) - T > 1 << 20) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TRowBuilder rb;
  std::vector<std::pair<int, int>> spans(1);
  double rx = Ew / 2.0, ry = Eh / 2.0;
  for (int y = T; y < B; ++y) {
    double yc = y + 0.5;
    double x0 = L, x1 = R;
    // Inside a corner band the edge follows the corner ellipse.
    double cy = yc < T + ry ? T + ry : (yc > B - ry ? B - ry : yc);
    if (cy != yc) {
      bool any;
      double a, b;
      EllipseSpan(L + rx, cy, rx, ry, yc, a, b, any);
      if (!any) continue;
      x0 = a;
      // The span was computed for the left corner, so its right half is moved to the right
      // corner's centre. With L 0, R 20, rx 5 and b 8, x1 becomes 15 + 3 = 18.
      x1 = (R - rx) + (b - (L + rx));
    }
    spans[0] = Cover(x0, x1);
    rb.AddRow(y, spans);
  }
  TRgn out;
  rb.Into(out);
  return NewRegion(out);
}

std::shared_ptr<TRegion> Rgn(HRGN H) { return Find<TRegion>(H); }

}  // namespace

HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom) {
  if (Left > Right) std::swap(Left, Right);
  if (Top > Bottom) std::swap(Top, Bottom);
  return NewRegion(RectRgn(Left, Top, Right, Bottom));
}
HRGN CreateRectRgnIndirect(const RECT* R) { return R ? CreateRectRgn(R->left, R->top, R->right, R->bottom) : nullptr; }
HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int EllipseWidth, int EllipseHeight) {
  return RoundShape(Left, Top, Right - 1, Bottom - 1, EllipseWidth, EllipseHeight);
}
HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom) {
  // The corner passed is one larger than the reduced box, and RoundShape trims it. A 0 to 6 square
  // gives a 5 x 5 box with radii of 2.5.
  return RoundShape(Left, Top, Right - 1, Bottom - 1, std::abs(Right - Left), std::abs(Bottom - Top));
}
HRGN CreateEllipticRgnIndirect(const RECT* R) {
  return R ? CreateEllipticRgn(R->left, R->top, R->right, R->bottom) : nullptr;
}
HRGN CreatePolygonRgn(const POINT* Points, int Count, int FillMode) {
  return CreatePolyPolygonRgn(Points, &Count, 1, FillMode);
}
HRGN CreatePolyPolygonRgn(const POINT* Points, const int* Counts, int Polygons, int FillMode) {
  TRgn r;
  if ((FillMode != ALTERNATE && FillMode != WINDING) || !RegionFromPolygons(r, Points, Counts, Polygons, FillMode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewRegion(r);
}

int CombineRgn(HRGN Dst, HRGN Src1, HRGN Src2, int Mode) {
  auto d = Rgn(Dst), a = Rgn(Src1);
  if (!d || !a) return ERROR_REGION;
  // Copying returns before Src2 is looked up, so Src2 may be null in this mode.
  if (Mode == RGN_COPY) {
    pixman_region32_copy(&d->R, &a->R);
    return Kind(d->R);
  }
  auto b = Rgn(Src2);
  if (!b) return ERROR_REGION;
  switch (Mode) {
    case RGN_AND: pixman_region32_intersect(&d->R, &a->R, &b->R); break;
    case RGN_OR: pixman_region32_union(&d->R, &a->R, &b->R); break;
    case RGN_DIFF: pixman_region32_subtract(&d->R, &a->R, &b->R); break;
    case RGN_XOR: {
      // Both differences are finished before Dst is written, so Dst may also be a source. Spans 0
      // to 10 and 5 to 15 leave 0 to 5 and 10 to 15.
      TRgn x, y;
      pixman_region32_subtract(&x.R, &a->R, &b->R);
      pixman_region32_subtract(&y.R, &b->R, &a->R);
      pixman_region32_union(&d->R, &x.R, &y.R);
      break;
    }
    default: return ERROR_REGION;
  }
  return Kind(d->R);
}

BOOL SetRectRgn(HRGN Rgn_, int Left, int Top, int Right, int Bottom) {
  auto r = Rgn(Rgn_);
  if (!r) return FALSE;
  if (Left > Right) std::swap(Left, Right);
  if (Top > Bottom) std::swap(Top, Bottom);
  pixman_region32_fini(&r->R);
  pixman_region32_init_rect(&r->R, Left, Top, Right - Left, Bottom - Top);
  return TRUE;
}
int OffsetRgn(HRGN Rgn_, int X, int Y) {
  auto r = Rgn(Rgn_);
  if (!r) return ERROR_REGION;
  pixman_region32_translate(&r->R, X, Y);
  return Kind(r->R);
}
int GetRgnBox(HRGN Rgn_, RECT* R) {
  auto r = Rgn(Rgn_);
  if (!r || !R) return ERROR_REGION;
  if (!pixman_region32_not_empty(&r->R)) {
    *R = RECT{};
    return NULLREGION;
  }
  const pixman_box32_t* e = pixman_region32_extents(&r->R);
  *R = RECT{e->x1, e->y1, e->x2, e->y2};
  return Kind(r->R);
}
BOOL PtInRegion(HRGN Rgn_, int X, int Y) {
  auto r = Rgn(Rgn_);
  return r && pixman_region32_contains_point(&r->R, X, Y, nullptr);
}
BOOL RectInRegion(HRGN Rgn_, const RECT* R) {
  auto r = Rgn(Rgn_);
  if (!r || !R || IsRectEmpty(R)) return FALSE;
  pixman_box32_t b{R->left, R->top, R->right, R->bottom};
  // A partial overlap counts as inside, so only PIXMAN_REGION_OUT gives FALSE.
  return pixman_region32_contains_rectangle(&r->R, &b) != PIXMAN_REGION_OUT;
}
BOOL EqualRgn(HRGN A, HRGN B) {
  auto a = Rgn(A), b = Rgn(B);
  if (!a || !b) return ERROR_REGION;
  return pixman_region32_equal(&a->R, &b->R) ? TRUE : FALSE;
}

DWORD GetRegionData(HRGN Rgn_, DWORD Count, RGNDATA* Data) {
  auto r = Rgn(Rgn_);
  if (!r) return 0;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&r->R, &n);
  DWORD need = static_cast<DWORD>(sizeof(RGNDATAHEADER) + sizeof(RECT) * n);
  // Callers can pass null Data first to learn the size, then call again with a buffer that large.
  if (!Data) return need;
  if (Count < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // dwSize and iType keep what RGNDATAHEADER{} gives them, and ExtCreateRegion tests both.
  Data->rdh = RGNDATAHEADER{};
  Data->rdh.nCount = static_cast<DWORD>(n);
  Data->rdh.nRgnSize = static_cast<DWORD>(sizeof(RECT) * n);
  GetRgnBox(Rgn_, &Data->rdh.rcBound);
  RECT* out = reinterpret_cast<RECT*>(reinterpret_cast<char*>(Data) + sizeof(RGNDATAHEADER));
  for (int i = 0; i < n; ++i) out[i] = RECT{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
  return need;
}

HRGN ExtCreateRegion(const void* Xform, DWORD Count, const RGNDATA* Data) {
  // Count is tested before any header field is read, and dividing the remaining bytes avoids
  // overflow from multiplying a huge nCount. Transforms are refused.
  if (Xform || !Data || Count < sizeof(RGNDATAHEADER) || Data->rdh.dwSize < sizeof(RGNDATAHEADER) ||
      Data->rdh.iType != 1 || Data->rdh.nCount > (Count - sizeof(RGNDATAHEADER)) / sizeof(RECT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const RECT* in = reinterpret_cast<const RECT*>(reinterpret_cast<const char*>(Data) + Data->rdh.dwSize);
  // The rectangles start at dwSize, which may exceed the struct, so the space is checked again
  // from that offset.
  if (Data->rdh.dwSize + sizeof(RECT) * static_cast<size_t>(Data->rdh.nCount) > Count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TRgn out;
  for (DWORD i = 0; i < Data->rdh.nCount; ++i) {
    TRgn one(in[i]);
    // Taking the union lets the input rectangles overlap or come in any order; with none, the
    // region stays empty.
    pixman_region32_union(&out.R, &out.R, &one.R);
  }
  return NewRegion(out);
}
