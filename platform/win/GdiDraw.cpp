// Drawing: lines with the pen, filled shapes with the brush, rectangles and
// regions, edges, frame controls, gradients, pixels and icons.  Shapes are
// rasterised by cairo without anti-aliasing into a coverage mask, which the
// DC's binary raster operation then applies inside the clip.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rtl/Handles.h"
#include "platform/win/GdiInternal.h"

using namespace fotgdi;

namespace {

// Coverage of one shape, a byte per pixel, on its way from cairo to the DC. BeginMask sizes it,
// the caller adds a path and fills or strokes it, and EndMask applies it. The cairo surface draws
// straight into M, so M must not be resized while S exists, and the struct must not be copied, as
// the destructor releases both cairo objects.
struct TMask {
  int X = 0, Y = 0, W = 0, H = 0;  // surface coordinates; W is the row stride
  std::vector<uint8_t> M;
  cairo_surface_t* S = nullptr;
  cairo_t* Cr = nullptr;
  ~TMask() {
    if (Cr) cairo_destroy(Cr);
    if (S) cairo_surface_destroy(S);
  }
};

// A mask over the drawable part of [X0, X1) x [Y0, Y1) (surface
// coordinates); cairo draws in device coordinates of the DC.
bool BeginMask(TDC& dc, double X0, double Y0, double X1, double Y1, TMask& m) {
  TRgn d = dc.Drawable();
  if (d.Empty()) return false;
  const pixman_box32_t* e = pixman_region32_extents(&d.R);
  // The requested box gets a pixel of margin on each side and is then cut to the drawable extents,
  // so a huge shape costs no more memory than the visible area.
  int x0 = std::max<int>(e->x1, static_cast<int>(std::floor(X0)) - 1);
  int y0 = std::max<int>(e->y1, static_cast<int>(std::floor(Y0)) - 1);
  int x1 = std::min<int>(e->x2, static_cast<int>(std::ceil(X1)) + 1);
  int y1 = std::min<int>(e->y2, static_cast<int>(std::ceil(Y1)) + 1);
  // Nothing visible: m stays without a context, so callers must skip drawing and EndMask on false.
  if (x1 <= x0 || y1 <= y0) return false;
  m.X = x0;
  m.Y = y0;
  // Cairo wants aligned rows, so W can exceed the drawn width: 5 pixels take 8 bytes. The spare
  // columns remain zero and therefore uncovered.
  m.W = cairo_format_stride_for_width(CAIRO_FORMAT_A8, x1 - x0);
  m.H = y1 - y0;
  m.M.assign(static_cast<size_t>(m.W) * m.H, 0);
  m.S = cairo_image_surface_create_for_data(m.M.data(), CAIRO_FORMAT_A8, x1 - x0, m.H, m.W);
  m.Cr = cairo_create(m.S);
  cairo_set_antialias(m.Cr, CAIRO_ANTIALIAS_NONE);
  // Adding the DC origin turns device into surface coordinates; subtracting x0, y0 makes them
  // relative to the mask.
  cairo_translate(m.Cr, dc.Origin.x - x0, dc.Origin.y - y0);
  cairo_set_source_rgba(m.Cr, 0, 0, 0, 1);
  return true;
}

// The flush makes cairo finish its writes to M before ApplyMask reads it. Callers pass either a
// brush, or a null brush together with the pen colour.
void EndMask(TDC& dc, TMask& m, const TBrush* Brush, COLORREF Pen) {
  cairo_surface_flush(m.S);
  ApplyMask(dc, m.M, m.X, m.Y, m.W, m.H, Brush, Pen);
}

// Reads the pen without a null test, so HasPen must have succeeded first. A DCPen takes its colour
// from the DC instead of the pen object.
COLORREF PenColor(const TDC& dc) { return dc.S.Pen->DCPen ? dc.S.DCPenColor : dc.S.Pen->Color; }
// The style is masked because cap and join flags share the same field.
bool HasPen(const TDC& dc) { return dc.S.Pen && (dc.S.Pen->Style & PS_STYLE_MASK) != PS_NULL; }
bool HasBrush(const TDC& dc) { return dc.S.Brush && dc.S.Brush->Style != BS_NULL; }

// Device coordinates to surface coordinates.
int SX(const TDC& dc, int x) { return dc.ToDevX(x) + dc.Origin.x; }
int SY(const TDC& dc, int y) { return dc.ToDevY(y) + dc.Origin.y; }

// One-pixel cosmetic lines: Bresenham without the end point, in the pen's
// style; gaps take the background colour when the mode is opaque.
void ThinLine(TDC& dc, int x0, int y0, int x1, int y1, int& StylePos) {
  // Coordinates here are surface coordinates, already converted by the caller. StylePos is taken
  // by reference so that the dash pattern runs on from one segment to the next.
  TBitmap* t = dc.Target();
  if (!t) return;
  // Run lengths in pixels, drawn and skipped by turns, beginning with a drawn run.
  static const int kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6}, kDashDotDot[] = {9, 3, 3, 3, 3, 3};
  const int* pat = nullptr;
  int patN = 0;
  switch (dc.S.Pen->Style & PS_STYLE_MASK) {
    case PS_DASH: pat = kDash; patN = 2; break;
    case PS_DOT: pat = kDot; patN = 2; break;
    case PS_DASHDOT: pat = kDashDot; patN = 4; break;
    case PS_DASHDOTDOT: pat = kDashDotDot; patN = 6; break;
  }
  int patLen = 0;
  for (int i = 0; i < patN; ++i) patLen += pat[i];
  TRgn d = dc.Drawable();
  // Both colours are converted once to the target's pixel format, ahead of the loop.
  uint32_t pen = ColorValue(*t, PenColor(dc)), bk = ColorValue(*t, dc.S.BkColor);
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  int x = x0, y = y0;
  // Stopping before the end point means joined segments touch their common pixel once, which
  // matters for raster operations such as XOR. A segment of length zero draws nothing.
  while (x != x1 || y != y1) {
    bool on = true;
    if (pat) {
      // Finds the run that holds this pixel; an even index is a dash. For PS_DASHDOT (9, 6, 3, 6;
      // total 24) at position 10, p drops to 1 in run 1, so the pixel is a gap.
      int p = StylePos % patLen, k = 0;
      while (p >= pat[k]) p -= pat[k++];
      on = (k % 2) == 0;
    }
    // Counts clipped pixels and gaps too, so the pattern does not shift with the clip region.
    ++StylePos;
    if ((on || dc.S.BkMode == OPAQUE) && pixman_region32_contains_point(&d.R, x, y, nullptr))
      Store(*t, x, y, Rop2(dc.S.Rop2, on ? pen : bk, Load(*t, x, y)));
    // Both tests use the same e2, so one turn can step in x and y together. From (0,0) to (2,1)
    // err starts at 1, the first turn moves to (1,1), the second to (2,1), and the pixels (0,0)
    // and (1,1) are drawn.
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Strokes the whole polyline as one cairo path, so corners get real joins and overlapping segments
// pass through the raster operation once.
void WideLine(TDC& dc, const POINT* P, int N) {
  int w = dc.S.Pen->Width;
  // Bounds are gathered in surface coordinates, as BeginMask expects, while the path below uses
  // device coordinates; the context's translation accounts for the difference.
  double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
  for (int i = 0; i < N; ++i) {
    minx = std::min<double>(minx, SX(dc, P[i].x));
    maxx = std::max<double>(maxx, SX(dc, P[i].x));
    miny = std::min<double>(miny, SY(dc, P[i].y));
    maxy = std::max<double>(maxy, SY(dc, P[i].y));
  }
  TMask m;
  if (!BeginMask(dc, minx - w, miny - w, maxx + w, maxy + w, m)) return;
  for (int i = 0; i < N; ++i) {
    // Half a pixel moves the line onto pixel centres.
    double x = dc.ToDevX(P[i].x) + 0.5, y = dc.ToDevY(P[i].y) + 0.5;
    i ? cairo_line_to(m.Cr, x, y) : cairo_move_to(m.Cr, x, y);
  }
  UINT st = dc.S.Pen->Style;
  cairo_set_line_width(m.Cr, w);
  // Round caps and joins are the fallback, because their style flags have the value zero and
  // cannot be tested.
  cairo_set_line_cap(m.Cr, (st & PS_ENDCAP_FLAT) ? CAIRO_LINE_CAP_BUTT
                           : (st & PS_ENDCAP_SQUARE) ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(m.Cr, (st & PS_JOIN_MITER) ? CAIRO_LINE_JOIN_MITER
                            : (st & PS_JOIN_BEVEL) ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(m.Cr);
  EndMask(dc, m, nullptr, PenColor(dc));
}

// Takes logical points and converts them on the way. Widths of 0 and 1 go to the pixel-exact
// ThinLine, larger ones to cairo. No pen or fewer than two points draws nothing.
void PolyLineDev(TDC& dc, const POINT* P, int N) {
  if (!HasPen(dc) || N < 2) return;
  if (dc.S.Pen->Width > 1) {
    WideLine(dc, P, N);
    return;
  }
  // Shared by all segments, so that dashes continue around corners.
  int pos = 0;
  for (int i = 0; i + 1 < N; ++i) ThinLine(dc, SX(dc, P[i].x), SY(dc, P[i].y), SX(dc, P[i + 1].x), SY(dc, P[i + 1].y), pos);
}

// A closed shape: Path adds the outline (device coordinates, pixel edges) to
// the cairo context; the interior is filled with the brush, then the
// outline stroked with the pen along pixel centres.
template <class FFill, class FStroke>
void Shape(TDC& dc, int L, int T, int R, int B, FFill Fill, FStroke Stroke, int FillRule = ALTERNATE) {
  if (L > R) std::swap(L, R);
  if (T > B) std::swap(T, B);
  double x0 = SX(dc, L), y0 = SY(dc, T), x1 = SX(dc, R), y1 = SY(dc, B);
  // A pen of width 0 still draws one pixel; pw = 0 is kept to mean no pen.
  int pw = HasPen(dc) ? std::max(1, dc.S.Pen->Width) : 0;
  // Interior and outline need separate masks, since each is applied with its own colour. The fill
  // goes first so the outline lies on top.
  if (HasBrush(dc)) {
    TMask m;
    if (BeginMask(dc, x0, y0, x1, y1, m)) {
      cairo_set_fill_rule(m.Cr, FillRule == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      Fill(m.Cr, dc.ToDevX(L), dc.ToDevY(T), dc.ToDevX(R), dc.ToDevY(B), pw);
      cairo_fill(m.Cr);
      EndMask(dc, m, dc.S.Brush.get(), 0);
    }
  }
  if (pw) {
    TMask m;
    // The box grows by the pen width because half of the stroke falls outside the path.
    if (BeginMask(dc, x0 - pw, y0 - pw, x1 + pw, y1 + pw, m)) {
      Stroke(m.Cr, dc.ToDevX(L), dc.ToDevY(T), dc.ToDevX(R), dc.ToDevY(B), pw);
      cairo_set_line_width(m.Cr, pw);
      cairo_stroke(m.Cr);
      EndMask(dc, m, nullptr, PenColor(dc));
    }
  }
}

// Adds a unit circle scaled to the two radii. The restore leaves the path in place but removes the
// scale, which would otherwise distort the width of a later stroke. Empty radii are skipped, as a
// zero scale puts the cairo context into an error state.
void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

// Radii are limited to half of each side, so opposite corners cannot cross: a width of 10 with rx
// = 8 uses 5. If either radius is zero or less, the result is a plain rectangle.
void RoundRectPath(cairo_t* cr, double l, double t, double r, double b, double rx, double ry) {
  rx = std::min(rx, (r - l) / 2);
  ry = std::min(ry, (b - t) / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  auto corner = [&](double cx, double cy, double a0) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
    cairo_restore(cr);
  };
  // Starts afresh, so the first arc is not joined to an earlier current point.
  cairo_new_sub_path(cr);
  // The corners run clockwise from the top right. Cairo links each arc to the end of the previous
  // one with a straight line, which forms the sides; closing the path adds the top edge.
  corner(r - rx, t + ry, -M_PI / 2);
  corner(r - rx, b - ry, 0);
  corner(l + rx, b - ry, M_PI / 2);
  corner(l + rx, t + ry, M_PI);
  cairo_close_path(cr);
}

// Logical rectangle to a surface region.
TRgn SurfaceRect(const TDC& dc, const RECT& R) {
  return RectRgn(SX(dc, R.left), SY(dc, R.top), SX(dc, R.right), SY(dc, R.bottom));
}

// Clips to the drawable region before filling. Code goes on to FillRegionRop: brush fills use the
// default, while InvertRect passes 0x55 with a null brush.
void FillRectWith(TDC& dc, const RECT& R, const TBrush* B, uint8_t Code = 0xF0) {
  TRgn r = SurfaceRect(dc, R);
  r.Intersect(dc.Drawable());
  FillRegionRop(dc, B, r, Code);
}

// The brush lives on the stack for this one call, so no GDI handle has to be created or deleted.
void FillSys(TDC& dc, const RECT& R, int SysColor) {
  TBrush b;
  b.Color = GetSysColor(SysColor);
  FillRectWith(dc, R, &b);
}

}  // namespace

// ---- lines and shapes ------------------------------------------------------------------------------------
BOOL LineTo(HDC DC, int X, int Y) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  POINT p[2] = {dc->S.Pos, POINT{X, Y}};
  PolyLineDev(*dc, p, 2);
  // The position moves even when no line was drawn, for instance with a null pen.
  dc->S.Pos = POINT{X, Y};
  return TRUE;
}

// Leaves the current position alone, unlike PolylineTo, and so needs two points of its own.
BOOL Polyline(HDC DC, const POINT* Points, int Count) {
  TDC* dc = FindDC(DC);
  if (!dc || !Points || Count < 2 || Count > MaxPolygonPoints) return FALSE;
  PolyLineDev(*dc, Points, Count);
  return TRUE;
}

BOOL PolylineTo(HDC DC, const POINT* Points, int Count) {
  TDC* dc = FindDC(DC);
  if (!dc || !Points || Count < 1 || Count > MaxPolygonPoints) return FALSE;
  std::vector<POINT> p(Points, Points + Count);
  // The current position becomes the first point, which is why a Count of 1 is enough here.
  p.insert(p.begin(), dc->S.Pos);
  PolyLineDev(*dc, p.data(), static_cast<int>(p.size()));
  dc->S.Pos = Points[Count - 1];
  return TRUE;
}

// All polygons go into one path, so the fill rule works across them: under ALTERNATE, a polygon
// inside another cuts a hole.
BOOL PolyPolygon(HDC DC, const POINT* Points, const int* Counts, int Polygons) {
  TDC* dc = FindDC(DC);
  if (!dc || !Points || !Counts || Polygons <= 0) return FALSE;
  long total = 0;
  for (int i = 0; i < Polygons; ++i) {
    // The sum is checked as it grows, before any point is read, so the loops below stay within the
    // limit.
    if (Counts[i] < 2 || (total += Counts[i]) > MaxPolygonPoints) return FALSE;
  }
  int minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
  for (long i = 0; i < total; ++i) {
    minx = std::min<int>(minx, Points[i].x);
    maxx = std::max<int>(maxx, Points[i].x);
    miny = std::min<int>(miny, Points[i].y);
    maxy = std::max<int>(maxy, Points[i].y);
  }
  // Walks the flat point array polygon by polygon; p moves on by each count, and every polygon is
  // closed separately. off places the vertices on pixel centres.
  auto path = [&](cairo_t* cr, double off) {
    const POINT* p = Points;
    for (int i = 0; i < Polygons; ++i) {
      for (int k = 0; k < Counts[i]; ++k) {
        double x = dc->ToDevX(p[k].x) + off, y = dc->ToDevY(p[k].y) + off;
        k ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
      }
      cairo_close_path(cr);
      p += Counts[i];
    }
  };
  // Shape treats right and bottom as exclusive, hence the + 1. Both callbacks ignore the rectangle
  // handed to them and use the original points.
  Shape(
      *dc, minx, miny, maxx + 1, maxy + 1, [&](cairo_t* cr, int, int, int, int, int) { path(cr, 0.5); },
      [&](cairo_t* cr, int, int, int, int, int) { path(cr, 0.5); }, dc->S.PolyFill);
  return TRUE;
}

// The parameter itself serves as an array of one count.
BOOL Polygon(HDC DC, const POINT* Points, int Count) { return PolyPolygon(DC, Points, &Count, 1); }

BOOL Rectangle(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  if (Left > Right) std::swap(Left, Right);
  if (Top > Bottom) std::swap(Top, Bottom);
  bool pen = HasPen(*dc);
  int pw = pen ? std::max(1, dc->S.Pen->Width) : 0;
  // Filled ahead of the outline. With a one-pixel pen and sides 0 and 10, the interior covers 1 up
  // to but not including 9, and the outline lies on pixels 0 and 9.
  if (HasBrush(*dc)) {
    // Without a pen the rectangle is one pixel smaller at the right and bottom.
    RECT in = pen ? RECT{Left + pw / 2 + (pw & 1), Top + pw / 2 + (pw & 1), Right - pw / 2 - (pw & 1) + (pw > 1),
                         Bottom - pw / 2 - (pw & 1) + (pw > 1)}
                  : RECT{Left, Top, Right - 1, Bottom - 1};
    if (pen && pw == 1) in = RECT{Left + 1, Top + 1, Right - 1, Bottom - 1};
    TRgn r = SurfaceRect(*dc, in);
    r.Intersect(dc->Drawable());
    // The brush goes through the binary raster operation like any fill.
    std::vector<uint8_t> mask;
    if (!r.Empty()) {
      const pixman_box32_t* e = pixman_region32_extents(&r.R);
      int w = e->x2 - e->x1, h = e->y2 - e->y1;
      // Plain copying can fill the region directly. Other modes must combine with the existing
      // pixels, so a fully covered mask over the region's extents is sent through ApplyMask.
      if (dc->S.Rop2 == R2_COPYPEN) {
        FillRegionRop(*dc, dc->S.Brush.get(), r, 0xF0);
      } else {
        mask.assign(static_cast<size_t>(w) * h, 255);
        ApplyMask(*dc, mask, e->x1, e->y1, w, h, dc->S.Brush.get(), 0);
      }
    }
  }
  if (pen) {
    if (pw == 1) {
      // The first corner is repeated to close the outline. Each segment omits its end point, so in
      // a normal rectangle the next segment supplies the corner and no corner is drawn twice.
      POINT p[5] = {{Left, Top}, {Right - 1, Top}, {Right - 1, Bottom - 1}, {Left, Bottom - 1}, {Left, Top}};
      int pos = 0;
      TDC& d = *dc;
      for (int i = 0; i < 4; ++i) ThinLine(d, SX(d, p[i].x), SY(d, p[i].y), SX(d, p[i + 1].x), SY(d, p[i + 1].y), pos);
      // A rectangle one pixel wide or high still shows its last pixel.
      if (Right - Left == 1 || Bottom - Top == 1) ThinLine(d, SX(d, Right - 1), SY(d, Bottom - 1), SX(d, Right), SY(d, Bottom), pos);
    } else {
      TMask m;
      // PS_INSIDEFRAME moves the stroke's centre in by half its width: with pw = 4 and Left = 0 it
      // is centred on 2 and covers 0 to 4. Other styles are centred on the edge pixel and spread
      // to both sides.
      double inset = (dc->S.Pen->Style & PS_STYLE_MASK) == PS_INSIDEFRAME ? pw / 2.0 : 0.5;
      if (BeginMask(*dc, SX(*dc, Left) - pw, SY(*dc, Top) - pw, SX(*dc, Right) + pw, SY(*dc, Bottom) + pw, m)) {
        cairo_rectangle(m.Cr, dc->ToDevX(Left) + inset, dc->ToDevY(Top) + inset, Right - Left - 2 * inset,
                        Bottom - Top - 2 * inset);
        cairo_set_line_width(m.Cr, pw);
        // Mitred joins keep the corners of a wide frame square.
        cairo_set_line_join(m.Cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(m.Cr);
        EndMask(*dc, m, nullptr, PenColor(*dc));
      }
    }
  }
  return TRUE;
}

BOOL RoundRect(HDC DC, int Left, int Top, int Right, int Bottom, int Width, int Height) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  Shape(
      *dc, Left, Top, Right, Bottom,
      [&](cairo_t* cr, int l, int t, int r, int b, int pw) {
        // With a pen the fill follows the same path as the outline; without one it stops a pixel
        // short at the right and bottom, as Rectangle does. Width and Height describe the whole
        // corner ellipse, so the radii are half of them.
        RoundRectPath(cr, l + (pw ? 0.5 : 0), t + (pw ? 0.5 : 0), r - (pw ? 0.5 : 1), b - (pw ? 0.5 : 1), Width / 2.0,
                      Height / 2.0);
      },
      [&](cairo_t* cr, int l, int t, int r, int b, int) {
        RoundRectPath(cr, l + 0.5, t + 0.5, r - 0.5, b - 0.5, Width / 2.0, Height / 2.0);
      });
  return TRUE;
}

BOOL Ellipse(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  auto path = [](cairo_t* cr, int l, int t, int r, int b, int) {
    // The radii are half a pixel short on each side, so the path runs through the centres of the
    // border pixels. From 0 to 11 the centre is 5.5 and the radius 5, giving 0.5 to 10.5.
    EllipsePath(cr, (l + r) / 2.0, (t + b) / 2.0, (r - l - 1) / 2.0, (b - t - 1) / 2.0);
  };
  Shape(*dc, Left, Top, Right, Bottom, path, path);
  return TRUE;
}

namespace {

// Common to Pie and Arc. The points X1, Y1 and X2, Y2 supply directions from the centre; their
// distance has no effect.
BOOL ArcShape(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2, bool Pie) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  double cx = (L + R) / 2.0, cy = (T + B) / 2.0;
  // Counter-clockwise from the first radial to the second, y pointing down.
  double a0 = std::atan2(Y1 - cy, X1 - cx), a1 = std::atan2(Y2 - cy, X2 - cx);
  auto path = [&](cairo_t* cr, int l, int t, int r, int b, int) {
    double rx = (r - l - 1) / 2.0, ry = (b - t - 1) / 2.0;
    // A zero scale would put the context into an error state, so flat shapes add no path.
    if (rx <= 0 || ry <= 0) return;
    double x = (l + r) / 2.0, y = (t + b) / 2.0;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, rx, ry);
    // Starting at the centre makes cairo draw the first radius up to the arc; closing the path
    // adds the second one.
    if (Pie) cairo_move_to(cr, 0, 0);
    // Decreasing angles are counter-clockwise on screen because y points down. From 0 to -pi/2
    // this traces the upper right quarter. When a1 is larger than a0, cairo takes full turns off
    // it until it is smaller.
    cairo_arc_negative(cr, 0, 0, 1, a0, a1);
    if (Pie) cairo_close_path(cr);
    cairo_restore(cr);
  };
  if (Pie) {
    Shape(*dc, L, T, R, B, path, path);
  } else {
    TBrush* keep = nullptr;
    // An arc has no interior, yet Shape fills with whatever brush the DC holds. The null brush
    // stands in during the call and the old one must be put back afterwards.
    auto saved = dc->S.Brush;
    dc->S.Brush = Find<TBrush>(GetStockObject(NULL_BRUSH));
    Shape(*dc, L, T, R, B, path, path);
    dc->S.Brush = saved;
    (void)keep;
  }
  return TRUE;
}

}  // namespace

BOOL Pie(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2) {
  return ArcShape(DC, L, T, R, B, X1, Y1, X2, Y2, true);
}
BOOL Arc(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2) {
  return ArcShape(DC, L, T, R, B, X1, Y1, X2, Y2, false);
}

// ---- pixels -----------------------------------------------------------------------------------------------
COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color) {
  TDC* dc = FindDC(DC);
  if (!dc || !dc->Target()) return CLR_INVALID;
  int x = SX(*dc, X), y = SY(*dc, Y);
  TRgn d = dc->Drawable();
  // A clipped pixel is reported as CLR_INVALID, the same as a bad DC.
  if (!pixman_region32_contains_point(&d.R, x, y, nullptr)) return CLR_INVALID;
  TBitmap& t = *dc->Target();
  // Stored directly, without the DC's raster operation.
  Store(t, x, y, ColorValue(t, Color));
  // On a monochrome target the pixel is read back, so the caller learns whether it became black or
  // white. Otherwise the requested colour is returned without its top byte.
  return t.Mono() ? (t.Get(x, y) ? 0xFFFFFF : 0) : Color & 0xFFFFFF;
}
// Works because a successful SetPixel returns at most 0xFFFFFF, which cannot equal CLR_INVALID.
BOOL SetPixelV(HDC DC, int X, int Y, COLORREF Color) { return SetPixel(DC, X, Y, Color) != CLR_INVALID; }
COLORREF GetPixel(HDC DC, int X, int Y) {
  TDC* dc = FindDC(DC);
  if (!dc || !dc->Target()) return CLR_INVALID;
  int x = SX(*dc, X), y = SY(*dc, Y);
  TRgn d = dc->Drawable();
  if (!pixman_region32_contains_point(&d.R, x, y, nullptr)) return CLR_INVALID;
  TBitmap& t = *dc->Target();
  uint32_t v = t.Get(x, y);
  if (t.Mono()) return v ? 0xFFFFFF : 0;
  // Pixels hold red in the high byte and COLORREF holds it in the low one, so a stored 0xFF8000 is
  // returned as 0x0080FF.
  return Swap(v & 0xFFFFFF);
}

// ---- rectangles and regions -------------------------------------------------------------------------------
int FillRect(HDC DC, const RECT* R, HBRUSH Brush) {
  TDC* dc = FindDC(DC);
  auto b = BrushOf(Brush);
  if (!dc || !R || !b) return 0;
  FillRectWith(*dc, *R, b.get());
  return 1;
}

// Draws a border one pixel thick just inside R. An empty rectangle counts as success and paints
// nothing.
int FrameRect(HDC DC, const RECT* R, HBRUSH Brush) {
  TDC* dc = FindDC(DC);
  auto b = BrushOf(Brush);
  if (!dc || !R || !b) return 0;
  if (R->right <= R->left || R->bottom <= R->top) return 1;
  RECT sides[4] = {{R->left, R->top, R->right, R->top + 1},
                   {R->left, R->bottom - 1, R->right, R->bottom},
                   {R->left, R->top, R->left + 1, R->bottom},
                   {R->right - 1, R->top, R->right, R->bottom}};
  // The four strips overlap at the corners; their union makes each pixel part of a single fill.
  TRgn all;
  for (auto& s : sides) {
    TRgn one = SurfaceRect(*dc, s);
    pixman_region32_union(&all.R, &all.R, &one.R);
  }
  all.Intersect(dc->Drawable());
  FillRegionRop(*dc, b.get(), all, 0xF0);
  return 1;
}

BOOL InvertRect(HDC DC, const RECT* R) {
  TDC* dc = FindDC(DC);
  if (!dc || !R) return FALSE;
  FillRectWith(*dc, *R, nullptr, 0x55);
  return TRUE;
}

BOOL DrawFocusRect(HDC DC, const RECT* R) {
  TDC* dc = FindDC(DC);
  if (!dc || !R || !dc->Target()) return FALSE;
  TBitmap& t = *dc->Target();
  TRgn d = dc->Drawable();
  // Every other pixel of the border, inverted: a second call restores.
  auto dot = [&](int lx, int ly) {
    int x = SX(*dc, lx), y = SY(*dc, ly);
    // The parity uses device coordinates, so the pattern stays fixed to the DC wherever its origin
    // lies on the surface. Comparing with 0 also covers negative sums, whose remainder is -1.
    if (((x - dc->Origin.x) + (y - dc->Origin.y)) % 2 != 0) return;
    if (!pixman_region32_contains_point(&d.R, x, y, nullptr)) return;
    Store(t, x, y, Load(t, x, y) ^ ColorValue(t, 0xFFFFFF));
  };
  if (R->right <= R->left || R->bottom <= R->top) return TRUE;
  // The horizontal edges own the corners, and the vertical loop leaves them out. The extra tests
  // handle rectangles one pixel high or wide: inverting a pixel twice would erase it.
  for (int x = R->left; x < R->right; ++x) {
    dot(x, R->top);
    if (R->bottom - 1 != R->top) dot(x, R->bottom - 1);
  }
  for (int y = R->top + 1; y < R->bottom - 1; ++y) {
    dot(R->left, y);
    if (R->right - 1 != R->left) dot(R->right - 1, y);
  }
  return TRUE;
}

namespace {

// Gives a clipped copy in surface coordinates and leaves the caller's region unchanged. Ok
// separates an invalid handle from a region that is merely empty, which still counts as success.
TRgn LogicalRegion(const TDC& dc, HRGN H, bool& Ok) {
  auto r = Find<TRegion>(H);
  Ok = r != nullptr;
  TRgn out;
  if (!r) return out;
  pixman_region32_copy(&out.R, &r->R);
  // Moves the region by the mapped logical origin; its size is not scaled.
  out.Translate(dc.ToDevX(0) + dc.Origin.x, dc.ToDevY(0) + dc.Origin.y);
  out.Intersect(dc.Drawable());
  return out;
}

}  // namespace

BOOL FillRgn(HDC DC, HRGN Rgn, HBRUSH Brush) {
  TDC* dc = FindDC(DC);
  auto b = BrushOf(Brush);
  bool ok = false;
  if (!dc || !b) return FALSE;
  TRgn r = LogicalRegion(*dc, Rgn, ok);
  if (!ok) return FALSE;
  FillRegionRop(*dc, b.get(), r, 0xF0);
  return TRUE;
}
// Uses the brush selected into the DC, by way of its handle, so FillRgn does the validation.
BOOL PaintRgn(HDC DC, HRGN Rgn) {
  TDC* dc = FindDC(DC);
  return dc ? FillRgn(DC, Rgn, static_cast<HBRUSH>(dc->S.BrushH)) : FALSE;
}
BOOL InvertRgn(HDC DC, HRGN Rgn) {
  TDC* dc = FindDC(DC);
  bool ok = false;
  if (!dc) return FALSE;
  TRgn r = LogicalRegion(*dc, Rgn, ok);
  if (!ok) return FALSE;
  FillRegionRop(*dc, nullptr, r, 0x55);
  return TRUE;
}
BOOL FrameRgn(HDC DC, HRGN Rgn, HBRUSH Brush, int Width, int Height) {
  TDC* dc = FindDC(DC);
  auto b = BrushOf(Brush);
  bool ok = false;
  if (!dc || !b || Width < 0 || Height < 0) return FALSE;
  TRgn r = LogicalRegion(*dc, Rgn, ok);
  if (!ok) return FALSE;
  // The frame: the region minus itself shrunk by Width x Height, i.e. minus
  // the intersection of its copies moved by ±Width and ±Height.
  TRgn inner = r;
  // With Width 2 and Height 1, a 10 x 10 square at the origin leaves an inner part from 2 to 8
  // across and 1 to 9 down. If both are 0, the inner part equals the region and the frame is
  // empty.
  for (auto [dx, dy] : {std::pair{Width, 0}, {-Width, 0}, {0, Height}, {0, -Height}}) {
    TRgn m = r;
    m.Translate(dx, dy);
    inner.Intersect(m);
  }
  pixman_region32_subtract(&r.R, &r.R, &inner.R);
  FillRegionRop(*dc, b.get(), r, 0xF0);
  return TRUE;
}

// ---- edges and frame controls -----------------------------------------------------------------------------
BOOL DrawEdge(HDC DC, RECT* R, UINT Edge, UINT Flags) {
  TDC* dc = FindDC(DC);
  if (!dc || !R) return FALSE;
  // Worked on as a copy; the caller's rectangle changes only if BF_ADJUST is set.
  RECT rc = *R;
  auto line = [&](const RECT& l, int color) { FillSys(*dc, l, color); };
  struct TPair {
    int TL, BR;
  };
  // Outer then inner ring.
  TPair rings[2] = {{-1, -1}, {-1, -1}};
  // The low two bits of Edge ask for the outer ring and the next two for the inner one. A ring not
  // asked for keeps -1, which the drawing loop skips.
  if (Flags & BF_MONO) {
    if (Edge & 3) rings[0] = {COLOR_WINDOWFRAME, COLOR_WINDOWFRAME};
    if (Edge & 12) rings[1] = {COLOR_WINDOW, COLOR_WINDOW};
  } else if (Flags & BF_FLAT) {
    if (Edge & 3) rings[0] = {COLOR_BTNSHADOW, COLOR_BTNSHADOW};
    if (Edge & 12) rings[1] = {COLOR_BTNFACE, COLOR_BTNFACE};
  } else {
    // TL colours the left and top sides, BR the right and bottom. BF_SOFT exchanges the top-left
    // shades between the outer and inner rings.
    if (Edge & BDR_RAISEDOUTER) rings[0] = {(Flags & BF_SOFT) ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW};
    else if (Edge & BDR_SUNKENOUTER) rings[0] = {(Flags & BF_SOFT) ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT};
    if (Edge & BDR_RAISEDINNER) rings[1] = {(Flags & BF_SOFT) ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW};
    else if (Edge & BDR_SUNKENINNER) rings[1] = {(Flags & BF_SOFT) ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW, COLOR_3DLIGHT};
  }
  if (!(Flags & BF_DIAGONAL)) {
    for (const TPair& p : rings) {
      // An absent ring takes no space, so an inner ring by itself is drawn on the outermost
      // pixels.
      if (p.TL < 0) continue;
      if (rc.right <= rc.left || rc.bottom <= rc.top) break;
      if (Flags & BF_LEFT) line(RECT{rc.left, rc.top, rc.left + 1, rc.bottom}, p.TL);
      if (Flags & BF_TOP) line(RECT{rc.left, rc.top, rc.right, rc.top + 1}, p.TL);
      // Drawn after left and top, so the BR colour wins at the top right and bottom left corners.
      if (Flags & BF_RIGHT) line(RECT{rc.right - 1, rc.top, rc.right, rc.bottom}, p.BR);
      if (Flags & BF_BOTTOM) line(RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom}, p.BR);
      // Shrinks just the sides that were drawn. With BF_RECT and both rings, 0 to 10 ends as 2 to
      // 8, which is what BF_MIDDLE fills and BF_ADJUST returns.
      if (Flags & BF_LEFT) ++rc.left;
      if (Flags & BF_TOP) ++rc.top;
      if (Flags & BF_RIGHT) --rc.right;
      if (Flags & BF_BOTTOM) --rc.bottom;
    }
  }
  if ((Flags & BF_MIDDLE) && rc.right > rc.left && rc.bottom > rc.top)
    FillSys(*dc, rc, (Flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE);
  if (Flags & BF_ADJUST) *R = rc;
  return TRUE;
}

namespace {

// A glyph drawn in a system colour: a list of filled rectangles relative to
// the centre of the frame.
void Glyph(TDC& dc, const RECT& R, int Color, std::initializer_list<RECT> Parts, bool Shift) {
  // Shift moves the glyph one pixel right and down, so that it follows a pressed button.
  int cx = (R.left + R.right) / 2 + (Shift ? 1 : 0), cy = (R.top + R.bottom) / 2 + (Shift ? 1 : 0);
  for (RECT p : Parts) FillSys(dc, RECT{cx + p.left, cy + p.top, cx + p.right, cy + p.bottom}, Color);
}

void Arrow(TDC& dc, const RECT& R, int Dir, int Color, bool Shift) {
  // A 7-pixel-wide triangle: rows of 7, 5, 3, 1 pixels.
  int cx = (R.left + R.right) / 2 + (Shift ? 1 : 0), cy = (R.top + R.bottom) / 2 + (Shift ? 1 : 0);
  for (int i = 0; i < 4; ++i) {
    RECT r;
    // Each turn draws one row or column, from the base at i = 0 to the tip at i = 3. For an up
    // arrow centred on 10, 10 the base covers x 7 to 13 at y 11 and the tip is x 10 at y 8.
    // Directions not listed point down.
    switch (Dir) {
      case DFCS_SCROLLUP: r = RECT{cx - 3 + i, cy + 1 - i, cx + 4 - i, cy + 2 - i}; break;
      case DFCS_SCROLLLEFT: r = RECT{cx + 1 - i, cy - 3 + i, cx + 2 - i, cy + 4 - i}; break;
      case DFCS_SCROLLRIGHT: r = RECT{cx - 1 + i, cy - 3 + i, cx + i, cy + 4 - i}; break;
      default: r = RECT{cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i}; break;
    }
    FillSys(dc, r, Color);
  }
}

}  // namespace

BOOL DrawFrameControl(HDC DC, RECT* R, UINT Type, UINT State) {
  TDC* dc = FindDC(DC);
  if (!dc || !R) return FALSE;
  RECT rc = *R;
  bool pushed = State & DFCS_PUSHED, inactive = State & DFCS_INACTIVE, flat = State & DFCS_FLAT;
  int glyph = inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT;
  // Draws the button face and returns the area inside its edge. The rectangle comes in by value,
  // so BF_ADJUST shrinks the copy and rc keeps the full frame.
  auto button = [&](RECT r) {
    if (flat) DrawEdge(DC, &r, pushed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT | BF_MIDDLE | BF_ADJUST);
    else if (pushed) DrawEdge(DC, &r, EDGE_SUNKEN, BF_RECT | BF_MIDDLE | BF_ADJUST | BF_FLAT);
    else DrawEdge(DC, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    return r;
  };
  switch (Type) {
    case DFC_BUTTON: {
      // The low byte of State selects the kind of control; the higher bits are modifiers such as
      // pushed or checked.
      UINT kind = State & 0xFF;
      if (kind == DFCS_BUTTONPUSH) {
        RECT in = button(rc);
        if (State & DFCS_ADJUSTRECT) *R = in;
        return TRUE;
      }
      // Check and radio boxes: 13 x 13 at the left, vertically centred.
      int size = std::min<int>(13, std::min(rc.right - rc.left, rc.bottom - rc.top));
      RECT box{rc.left, rc.top + (rc.bottom - rc.top - size) / 2, 0, 0};
      box.right = box.left + size;
      box.bottom = box.top + size;
      bool checked = State & DFCS_CHECKED;
      if (kind == DFCS_BUTTONRADIO || kind == DFCS_BUTTONRADIOIMAGE || kind == DFCS_BUTTONRADIOMASK) {
        HBRUSH face = GetSysColorBrush(pushed || inactive ? COLOR_BTNFACE : COLOR_WINDOW);
        // The previous brush and pen are kept because the drawing below goes through the DC's
        // selected objects.
        HGDIOBJ ob = SelectObject(DC, face);
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ op = SelectObject(DC, pen);
        Ellipse(DC, box.left, box.top, box.right, box.bottom);
        if (checked) {
          SelectObject(DC, GetSysColorBrush(glyph));
          // Without an outline the dot consists of the brush colour alone.
          SelectObject(DC, GetStockObject(NULL_PEN));
          Ellipse(DC, box.left + 4, box.top + 4, box.right - 3, box.bottom - 3);
        }
        // The old pen must return to the DC before the new one is deleted. The system colour
        // brushes are not ours to delete.
        SelectObject(DC, op);
        SelectObject(DC, ob);
        DeleteObject(pen);
        return TRUE;
      }
      RECT in = box;
      // Flat and mono boxes have a one-pixel frame, others a two-pixel sunken edge. Either way, in
      // ends up as the interior.
      if (flat || (State & DFCS_MONO)) {
        FrameRect(DC, &in, GetSysColorBrush(COLOR_BTNSHADOW));
        InflateRect(&in, -1, -1);
      } else {
        DrawEdge(DC, &in, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      }
      // DFCS_TRANSPARENT leaves the existing pixels inside the box.
      if (!(State & DFCS_TRANSPARENT)) FillSys(*dc, in, pushed || inactive ? COLOR_BTNFACE : COLOR_WINDOW);
      if (checked) {
        // The tick: a 7-pixel-wide, 3-pixel-thick check mark.
        int x = in.left + (in.right - in.left - 7) / 2, y = in.top + (in.bottom - in.top - 7) / 2;
        for (int i = 0; i < 7; ++i) {
          // Starting two rows down, the column tops go 2, 3, 4 and then 3, 2, 1, 0: a short stroke
          // down and a long one up.
          int top = i < 3 ? y + 2 + i : y + 4 - (i - 2);
          FillSys(*dc, RECT{x + i, top, x + i + 1, top + 3}, glyph);
        }
      }
      return TRUE;
    }
    case DFC_CAPTION: {
      RECT in = button(rc);
      int w = in.right - in.left, h = in.bottom - in.top;
      // Glyph size from the shorter side: 14 gives 6. The minimum of 2 keeps tiny buttons from
      // losing the glyph.
      int s = std::max(2, std::min(w, h) / 2 - 1);
      switch (State & 0xFF) {
        case DFCS_CAPTIONCLOSE:
          // Each row has two pieces, two pixels wide, at i and mirrored at -i, which together form
          // the cross.
          for (int i = -s / 2; i <= s / 2; ++i)
            Glyph(*dc, in, glyph, {RECT{i - 1, i, i + 1, i + 1}, RECT{i - 1, -i, i + 1, -i + 1}}, pushed);
          break;
        case DFCS_CAPTIONMIN: Glyph(*dc, in, glyph, {RECT{-s / 2, s / 2 - 1, s / 2 + 1, s / 2 + 1}}, pushed); break;
        case DFCS_CAPTIONMAX:
          // An outline whose top side is two pixels thick, like a window with a title bar.
          Glyph(*dc, in, glyph,
                {RECT{-s / 2, -s / 2, s / 2 + 1, -s / 2 + 2}, RECT{-s / 2, -s / 2, -s / 2 + 1, s / 2 + 1},
                 RECT{s / 2, -s / 2, s / 2 + 1, s / 2 + 1}, RECT{-s / 2, s / 2, s / 2 + 1, s / 2 + 1}},
                pushed);
          break;
        case DFCS_CAPTIONRESTORE:
          // Two overlapping windows: the rear one shows its top and right sides, the front one is
          // a full outline offset to the lower left.
          Glyph(*dc, in, glyph,
                {RECT{-s / 2 + 2, -s / 2, s / 2 + 1, -s / 2 + 2}, RECT{s / 2, -s / 2, s / 2 + 1, s / 2 - 2},
                 RECT{-s / 2, -s / 2 + 3, s / 2 - 2, -s / 2 + 5}, RECT{-s / 2, -s / 2 + 3, -s / 2 + 1, s / 2 + 1},
                 RECT{s / 2 - 3, -s / 2 + 3, s / 2 - 2, s / 2 + 1}, RECT{-s / 2, s / 2, s / 2 - 2, s / 2 + 1}},
                pushed);
          break;
        default: Glyph(*dc, in, glyph, {RECT{-1, -s / 2, 1, s / 2 - 1}, RECT{-1, s / 2, 1, s / 2 + 2}}, pushed); break;
      }
      return TRUE;
    }
    case DFC_SCROLL: {
      UINT kind = State & 0xFF;
      if (kind == DFCS_SCROLLSIZEGRIP) {
        FillSys(*dc, rc, COLOR_BTNFACE);
        // Three diagonals, 3, 7 and 11 pixels long, rise from the bottom edge to the right edge
        // around the corner.
        for (int i = 0; i < 3; ++i) {
          int o = 4 * i + 3;
          for (int k = 0; k < o; ++k) {
            FillSys(*dc, RECT{rc.right - o + k, rc.bottom - 1 - k, rc.right - o + k + 1, rc.bottom - k}, COLOR_BTNSHADOW);
          }
        }
        return TRUE;
      }
      RECT in = button(rc);
      // The combo box button borrows the down arrow; the other kinds pass straight through as
      // directions.
      Arrow(*dc, in, kind == DFCS_SCROLLCOMBOBOX ? static_cast<int>(DFCS_SCROLLDOWN) : static_cast<int>(kind), glyph, pushed);
      return TRUE;
    }
    case DFC_MENU: {
      UINT kind = State & 0xFF;
      // Menu glyphs are drawn without a button face, so the menu's own background shows around
      // them. Kinds not named here get the tick.
      if (kind == DFCS_MENUARROW) Arrow(*dc, rc, DFCS_SCROLLRIGHT, COLOR_MENUTEXT, false);
      else if (kind == DFCS_MENUARROWRIGHT) Arrow(*dc, rc, DFCS_SCROLLLEFT, COLOR_MENUTEXT, false);  // right to left
      else if (kind == DFCS_MENUBULLET) Glyph(*dc, rc, COLOR_MENUTEXT, {RECT{-2, -1, 2, 1}, RECT{-1, -2, 1, 2}}, false);
      else {
        int x = (rc.left + rc.right) / 2 - 3, y = (rc.top + rc.bottom) / 2 - 3;
        for (int i = 0; i < 7; ++i) {
          int top = i < 3 ? y + 2 + i : y + 4 - (i - 2);
          FillSys(*dc, RECT{x + i, top, x + i + 1, top + 3}, COLOR_MENUTEXT);
        }
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- gradients -----------------------------------------------------------------------------------------------
BOOL GradientFill(HDC DC, const TRIVERTEX* V, ULONG NumVertices, const void* Mesh, ULONG NumMesh, ULONG Mode) {
  TDC* dc = FindDC(DC);
  if (!dc || !V || !Mesh || (Mode != GRADIENT_FILL_RECT_H && Mode != GRADIENT_FILL_RECT_V)) return FALSE;
  TBitmap* t = dc->Target();
  if (!t) return FALSE;
  const GRADIENT_RECT* g = static_cast<const GRADIENT_RECT*>(Mesh);
  TRgn d = dc->Drawable();
  for (ULONG i = 0; i < NumMesh; ++i) {
    // Indexes come from the caller and are checked for each rectangle in turn, so a bad one ends
    // the call after earlier rectangles were painted.
    if (g[i].UpperLeft >= NumVertices || g[i].LowerRight >= NumVertices) return FALSE;
    // Copies, because the corners may be swapped for position. The colours below are read from the
    // original vertices, so UpperLeft's colour stays at the left or top.
    TRIVERTEX a = V[g[i].UpperLeft], b = V[g[i].LowerRight];
    if (a.x > b.x) std::swap(a.x, b.x);
    if (a.y > b.y) std::swap(a.y, b.y);
    TRgn r = RectRgn(SX(*dc, a.x), SY(*dc, a.y), SX(*dc, b.x), SY(*dc, b.y));
    r.Intersect(d);
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&r.R, &n);
    int x0 = SX(*dc, a.x), y0 = SY(*dc, a.y);
    int len = Mode == GRADIENT_FILL_RECT_H ? b.x - a.x : b.y - a.y;
    const TRIVERTEX& c0 = V[g[i].UpperLeft];
    const TRIVERTEX& c1 = V[g[i].LowerRight];
    for (int k = 0; k < n; ++k)
      for (int y = boxes[k].y1; y < boxes[k].y2; ++y)
        for (int x = boxes[k].x1; x < boxes[k].x2; ++x) {
          // Measured from the unclipped edge, so clipping hides part of the gradient without
          // shifting it.
          int pos = Mode == GRADIENT_FILL_RECT_H ? x - x0 : y - y0;
          // Interpolates the 16-bit channels and keeps the high byte: from 0 to 0xFF00 with pos 2
          // of 4 gives 32640, then 127. 64 bits hold the product, and max keeps the divisor from
          // being zero.
          auto mix = [&](WORD p, WORD q) {
            return static_cast<uint32_t>((p + (static_cast<int64_t>(q) - p) * pos / std::max(1, len)) >> 8) & 255;
          };
          uint32_t px = (mix(c0.Red, c1.Red) << 16) | (mix(c0.Green, c1.Green) << 8) | mix(c0.Blue, c1.Blue) |
                        (mix(c0.Alpha, c1.Alpha) << 24);
          Store(*t, x, y, t->Mono() ? ColorValue(*t, Swap(px)) : px);
        }
  }
  return TRUE;
}

// ---- icons ------------------------------------------------------------------------------------------------------
BOOL DrawIconEx(HDC DC, int X, int Y, HICON Icon, int Width, int Height, UINT, HBRUSH Flicker, UINT Flags) {
  TDC* dc = FindDC(DC);
  auto ic = Find<TIcon>(Icon);
  if (!dc || !ic || !dc->Target()) return FALSE;
  TBitmap& t = *dc->Target();
  const TBitmap& mask = *ic->Mask;
  const TBitmap* color = ic->Color.get();
  // An icon without a colour bitmap stacks two images in its mask, the AND part above the XOR
  // part, so its real height is half.
  int iw = mask.W, ih = color ? mask.H : mask.H / 2;
  if (Width == 0) Width = (Flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : iw;
  if (Height == 0) Height = (Flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : ih;
  if (Width <= 0 || Height <= 0 || iw <= 0 || ih <= 0) return FALSE;
  // Paints the background first, so the icon is then combined with the brush instead of the old
  // pixels.
  if (Flicker) {
    RECT r{X, Y, X + Width, Y + Height};
    FillRect(DC, &r, Flicker);
  }
  bool alpha = false;
  // One pixel with a nonzero top byte is enough to treat the image as having alpha. If all are
  // zero, the mask decides what is transparent.
  if (color && color->Bpp == 32)
    for (int y = 0; y < color->H && !alpha; ++y)
      for (int x = 0; x < color->W; ++x)
        if (color->Get(x, y) >> 24) {
          alpha = true;
          break;
        }
  int x0 = SX(*dc, X), y0 = SY(*dc, Y);
  TRgn area = dc->Drawable();
  // Widened so that a position plus a large size cannot overflow an int.
  area.Intersect(RectRgn(x0, y0, int64_t(x0) + Width, int64_t(y0) + Height));
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  for (int k = 0; k < n; ++k)
    for (int y = boxes[k].y1; y < boxes[k].y2; ++y)
      for (int x = boxes[k].x1; x < boxes[k].x2; ++x) {
        // Picks the nearest source pixel: column 5 of an icon 32 wide drawn at 16 comes from
        // column 10. Offsets count from the unclipped corner, and the product is formed in 64
        // bits.
        int sx = static_cast<int>(static_cast<int64_t>(x - x0) * iw / Width);
        int sy = static_cast<int>(static_cast<int64_t>(y - y0) * ih / Height);
        uint32_t d = Load(t, x, y);
        uint32_t andBit = mask.Get(sx, sy) ? 0xFFFFFFFF : 0;
        uint32_t xorV = color ? color->Get(sx, sy) : (mask.Get(sx, sy + ih) ? 0xFFFFFFFF : 0);
        // Alpha replaces the mask here, even when DI_MASK is set as well.
        if (alpha && (Flags & DI_IMAGE) && !t.Mono()) {
          // Straight alpha over the destination.
          uint32_t a = xorV >> 24, r = 0;
          for (int c = 0; c < 24; c += 8) {
            uint32_t s = (xorV >> c) & 255, dv = (d >> c) & 255;
            // Adding 127 rounds to nearest: 255 over 0 at alpha 128 gives 128.
            r |= ((s * a + dv * (255 - a) + 127) / 255) << c;
          }
          t.Put(x, y, r | (d & 0xFF000000));
          continue;
        }
        uint32_t v = d;
        // A set mask bit keeps the destination and a clear one blackens it. The OR protects the
        // top byte of a colour pixel.
        if (Flags & DI_MASK) v &= andBit | (t.Mono() ? 0 : 0xFF000000);
        if (Flags & DI_IMAGE) {
          // A colour image is reduced to the target's single bit; the XOR half of a mask can be
          // used as it is.
          if (t.Mono()) xorV = color ? ColorValue(t, Swap(xorV & 0xFFFFFF)) : xorV;
          else if (!color) xorV &= 0xFFFFFF;
          // After the AND step, XOR puts the image onto the blackened pixels. Where the mask kept
          // the destination, black leaves it alone and white inverts it. Without DI_MASK the image
          // simply replaces the pixel.
          v = (Flags & DI_MASK) ? (v ^ (xorV & (t.Mono() ? 0xFFFFFFFF : 0xFFFFFF))) : xorV;
        }
        Store(t, x, y, v);
      }
  return TRUE;
}

// Zero sizes together with DI_DEFAULTSIZE make DrawIconEx use the system icon size.
BOOL DrawIcon(HDC DC, int X, int Y, HICON Icon) { return DrawIconEx(DC, X, Y, Icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE); }
