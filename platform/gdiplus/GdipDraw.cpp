// Filling and stroking on a graphics, its world transform, state stack and
// clip, over cairo.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/gdiplus/GpPaint.h"

using namespace fotgp;

namespace fotgp {

// Fills and strokes shapes through cairo and keeps a graphics' world transform, saved states and
// clip. Most drawing calls build a temporary path and hand it to FillPath or DrawPath, which paint
// between Begin and End; Begin derives cairo's matrix and modes from the graphics, and End puts
// the old cairo state back. The clip lives in cairo's state alone, so clip calls work outside that
// pair. For the same reason the list of saved states must stay in step with cairo's save stack.
void Begin(GpGraphics* G, bool PixelOffset) {
  cairo_t* cr = G->cr;
  // Undone by End. A return between the two would leave cairo's stack one level too deep, and
  // GdipRestoreGraphics would then bring back the wrong clip.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  // With the default offsets pixel centres sit on whole coordinates, so a
  // shape's coordinates move half a pixel on cairo's grid.
  const bool half = G->pixelOffset == PixelOffsetModeHalf || G->pixelOffset == PixelOffsetModeHighQuality;
  const bool aa = G->smoothing == SmoothingModeAntiAlias || G->smoothing == SmoothingModeHighQuality;
  double off = PixelOffset && !half ? 0.5 : 0;
  // Remembered for FillCurrent, which has to take the shift out again for textures.
  G->halfShift = off != 0;
  // Set before the world transform, so the offset counts in device pixels and is not scaled. With
  // a world scale of 3, a base of 10 and the half pixel, x = 2 lands on 16.5.
  cairo_translate(cr, G->baseDx + off, G->baseDy + off);
  cairo_matrix_t w = ToCairo(G->world);
  cairo_transform(cr, &w);
  // SourceCopy replaces what is there, alpha included, instead of blending over it.
  cairo_set_operator(cr, G->compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_new_path(cr);
}

void End(GpGraphics* G) {
  // The path is not part of what cairo saves and restores, so it has to be dropped separately or
  // the next shape would include it.
  cairo_new_path(G->cr);
  cairo_restore(G->cr);
  KeepOpaque(G);
}

// Adds to whatever path is current, and cairo converts the points with the matrix in force, so the
// caller clears the path and sets the matrix first.
void AppendPath(cairo_t* Cr, const GpPath& Path) {
  for (const PathFigure& f : PathFigures(Path)) {
    cairo_move_to(Cr, f.Start.X, f.Start.Y);
    for (const PathSegment& s : f.Segments) {
      // A curve uses all three points, two controls and the end; a line uses just the first.
      if (s.Bezier) cairo_curve_to(Cr, s.P[0].X, s.P[0].Y, s.P[1].X, s.P[1].Y, s.P[2].X, s.P[2].Y);
      else cairo_line_to(Cr, s.P[0].X, s.P[0].Y);
    }
    // Closing joins the last segment to the first; merely returning to the start would leave two
    // butt ends there.
    if (f.Closed) cairo_close_path(Cr);
  }
}

GpStatus FillCurrent(GpGraphics* G, const GpBrush* Brush, GpFillMode Mode) {
  GpStatus st = SetBrushSource(G->cr, Brush);
  if (st != Ok) {
    // A refused brush leaves the path unused, so it is cleared here.
    cairo_new_path(G->cr);
    return st;
  }
  if (Brush->type == BrushTypeTextureFill && G->halfShift) {
    // Texels sit on pixels whatever the pixel offset: the picture moves by
    // the half pixel Begin moved the shapes.
    double vx = 0.5, vy = 0.5;
    // Half a device pixel in user units, for instance 0.25 under a world scale of 2.
    cairo_device_to_user_distance(G->cr, &vx, &vy);
    cairo_pattern_t* p = cairo_get_source(G->cr);
    cairo_matrix_t pm, t, r;
    cairo_pattern_get_matrix(p, &pm);
    cairo_matrix_init_translate(&t, vx, vy);
    // cairo applies the first factor first, so a point is shifted and then looked up in the
    // pattern. With no other transform or base offset, the centre of device pixel 0 is user 0 and
    // now reads pattern 0.5, the centre of texel 0. The pattern was made for this fill, so the
    // brush itself is not changed.
    cairo_matrix_multiply(&r, &t, &pm);
    cairo_pattern_set_matrix(p, &r);
  }
  cairo_set_fill_rule(G->cr, Mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(G->cr);
  // A cairo context keeps its first error, so a failure from an earlier call is reported here as
  // well.
  return cairo_status(G->cr) == CAIRO_STATUS_SUCCESS ? Ok : OutOfMemory;
}

GpStatus StrokeCurrent(GpGraphics* G, const GpPen* Pen, bool AllClosed) {
  cairo_t* cr = G->cr;
  SetSourceColor(cr, Pen->color);
  double w = Pen->width;
  // A pen thinner than a device pixel draws one pixel wide, as GDI+ does.
  double dx = w, dy = 0;
  // Measures the width on the device along the user x axis.
  cairo_user_to_device_distance(cr, &dx, &dy);
  double dev = std::hypot(dx, dy);
  if (dev < 1) {
    double ux = 1, uy = 0;
    cairo_device_to_user_distance(cr, &ux, &uy);
    // The user length of one device pixel. Under a scale of 2 a pen of 0.25 covers half a pixel,
    // so its width is raised to 0.5.
    w = std::hypot(ux, uy);
  }
  switch (Pen->join) {
    case LineJoinBevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
    case LineJoinRound: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
    // Every join other than bevel and round is drawn as a miter, subject to the limit set below.
    default: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
  }
  cairo_set_miter_limit(cr, Pen->miterLimit);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // An inset needs an inside, so one open figure makes the whole path use a centred line; so does
  // a pen thinner than a device pixel.
  if (Pen->alignment == PenAlignmentInset && AllClosed && dev >= 1) {
    // Inset: the inner half of a pen twice as wide.
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // Keeps the path, which the stroke below still needs.
    cairo_clip_preserve(cr);
    // A pen of width 4 strokes 8, of which the clip leaves the 4 inside the outline.
    cairo_set_line_width(cr, 2 * w);
    cairo_stroke(cr);
    // Removes the temporary clip, which would otherwise confine the rest of the drawing.
    cairo_restore(cr);
  } else {
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
  }
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? Ok : OutOfMemory;
}

}  // namespace fotgp

namespace {

GpStatus FillPath(GpGraphics* g, const GpBrush* brush, const GpPath& path) {
  // Checked before Begin, so an early return cannot leave Begin without its End.
  if (!g || !brush) return InvalidParameter;
  Begin(g);
  AppendPath(g->cr, path);
  GpStatus st = FillCurrent(g, brush, path.fillMode);
  End(g);
  return st;
}

GpStatus DrawPath(GpGraphics* g, const GpPen* pen, const GpPath& path) {
  if (!g || !pen) return InvalidParameter;
  // Stays true until an open figure turns up; StrokeCurrent uses it to decide whether an inset is
  // possible.
  bool closed = true;
  for (const PathFigure& f : PathFigures(path)) closed = closed && f.Closed;
  Begin(g);
  AppendPath(g->cr, path);
  GpStatus st = StrokeCurrent(g, pen, closed);
  End(g);
  return st;
}

// A temporary path built by one of the path calls.
template <typename F>
GpStatus WithPath(GpFillMode mode, F build) {
  // The path lives only for this call, so the callback must both build and paint it. Its status,
  // from either step, is the result.
  GpPath p;
  p.fillMode = mode;
  GpStatus st = build(&p);
  return st;
}

// The callers check for null and for a positive count first; a negative count would turn into a
// huge vector size.
std::vector<GpPointF> ToF(const GpPoint* pts, int32_t n) {
  std::vector<GpPointF> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[i] = {REAL(pts[i].X), REAL(pts[i].Y)};
  return v;
}

// Lets through all combine modes, including those CombineClip answers with NotImplemented.
bool ValidMode(CombineMode m) { return m >= CombineModeReplace && m <= CombineModeComplement; }

// The DC's clip, which no GdipResetClip removes.
void ApplyBaseClip(GpGraphics* g) {
  if (!g->hasBaseClip) return;
  cairo_t* cr = g->cr;
  cairo_save(cr);
  // The rectangles are in device pixels. cairo converts points as they are added, so the matrix
  // can be restored before clipping.
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  for (const cairo_rectangle_int_t& r : g->baseClip) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_restore(cr);
  // With the winding rule overlapping rectangles add up instead of cancelling. An empty list clips
  // everything away.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr);
}

// Combines the clip with the region cairo's current path covers (device
// matrix already set by the caller).
GpStatus CombineClip(GpGraphics* g, CombineMode mode, cairo_fill_rule_t rule) {
  cairo_t* cr = g->cr;
  switch (mode) {
    case CombineModeReplace: {
      // cairo can only shrink a clip, so replacing means resetting first. The base clip then uses
      // the current path for itself, hence the copy of the new shape.
      cairo_path_t* p = cairo_copy_path(cr);
      cairo_reset_clip(cr);
      ApplyBaseClip(g);
      // Without a base clip the old path is still current; appending the copy to it would make
      // every edge double, and the even-odd rule would cancel the shape.
      cairo_new_path(cr);
      cairo_append_path(cr, p);
      cairo_path_destroy(p);
      cairo_set_fill_rule(cr, rule);
      cairo_clip(cr);
      return Ok;
    }
    case CombineModeIntersect:
      cairo_set_fill_rule(cr, rule);
      cairo_clip(cr);
      return Ok;
    case CombineModeExclude: {
      // The cut works by counting: a point in the shape lies inside both the rectangle and the
      // shape, two being even and so outside the clip. Winding shapes do not fit this and leave
      // the clip unchanged.
      if (rule != CAIRO_FILL_RULE_EVEN_ODD) return NotImplemented;
      // The shape cut out of a rectangle beyond every surface.
      cairo_save(cr);
      // Keeps the world transform from scaling or turning the big rectangle.
      cairo_identity_matrix(cr);
      cairo_rectangle(cr, -1e6, -1e6, 2e6, 2e6);
      cairo_restore(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr);
      return Ok;
    }
    default:
      // Union, Xor and Complement end here with the clip as it was.
      cairo_new_path(cr);
      return NotImplemented;
  }
}

// Sets the device matrix of Begin on cairo's own state, for clipping that
// must outlast the call.
void ClipMatrix(GpGraphics* g) {
  // Unlike Begin, this adds no half pixel, so a clip edge at 10 falls on the pixel boundary.
  // Callers must reset the matrix afterwards or wrap the call in a save and restore.
  cairo_identity_matrix(g->cr);
  cairo_translate(g->cr, g->baseDx, g->baseDy);
  cairo_matrix_t w = ToCairo(g->world);
  cairo_transform(g->cr, &w);
  cairo_set_antialias(g->cr, g->smoothing == SmoothingModeAntiAlias || g->smoothing == SmoothingModeHighQuality
                                 ? CAIRO_ANTIALIAS_DEFAULT
                                 : CAIRO_ANTIALIAS_NONE);
}

}  // namespace

extern "C" {

GpStatus GdipGetPixelOffsetMode(GpGraphics* g, PixelOffsetMode* mode) {
  if (!g || !mode) return InvalidParameter;
  *mode = g->pixelOffset;
  return Ok;
}
GpStatus GdipSetCompositingQuality(GpGraphics* g, CompositingQuality q) {
  // cairo composes one way; the setting is kept and answered.
  if (!g || q < CompositingQualityDefault || q > CompositingQualityAssumeLinear) return InvalidParameter;
  g->compositingQuality = q;
  return Ok;
}
GpStatus GdipGetCompositingQuality(GpGraphics* g, CompositingQuality* q) {
  if (!g || !q) return InvalidParameter;
  *q = g->compositingQuality;
  return Ok;
}
GpStatus GdipSetTextRenderingHint(GpGraphics* g, TextRenderingHint mode) {
  if (!g || mode < TextRenderingHintSystemDefault || mode > TextRenderingHintClearTypeGridFit) return InvalidParameter;
  g->textHint = mode;
  return Ok;
}
GpStatus GdipGetTextRenderingHint(GpGraphics* g, TextRenderingHint* mode) {
  if (!g || !mode) return InvalidParameter;
  *mode = g->textHint;
  return Ok;
}

GpStatus GdipFillPath(GpGraphics* g, GpBrush* brush, GpPath* path) {
  // The path is passed on by reference, so it must be checked here; the graphics and brush are
  // checked in FillPath.
  if (!path) return InvalidParameter;
  return FillPath(g, brush, *path);
}
GpStatus GdipDrawPath(GpGraphics* g, GpPen* pen, GpPath* path) {
  if (!path) return InvalidParameter;
  return DrawPath(g, pen, *path);
}

GpStatus GdipFillRectangle(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  GpRectF r{x, y, w, h};
  return GdipFillRectangles(g, brush, &r, 1);
}
GpStatus GdipFillRectangleI(GpGraphics* g, GpBrush* brush, int32_t x, int32_t y, int32_t w, int32_t h) {
  GpRectF r{REAL(x), REAL(y), REAL(w), REAL(h)};
  return GdipFillRectangles(g, brush, &r, 1);
}
GpStatus GdipFillRectangles(GpGraphics* g, GpBrush* brush, const GpRectF* rects, int32_t count) {
  if (!g || !brush || !rects || count <= 0) return InvalidParameter;
  Begin(g);
  for (int32_t i = 0; i < count; ++i) cairo_rectangle(g->cr, rects[i].X, rects[i].Y, rects[i].Width, rects[i].Height);
  // All rectangles form one path, so where two of the same orientation overlap, a half-transparent
  // brush paints once and does not darken.
  GpStatus st = FillCurrent(g, brush, FillModeWinding);
  End(g);
  return st;
}
GpStatus GdipFillRectanglesI(GpGraphics* g, GpBrush* brush, const GpRect* rects, int32_t count) {
  if (!rects || count <= 0) return InvalidParameter;
  std::vector<GpRectF> v(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) v[i] = {REAL(rects[i].X), REAL(rects[i].Y), REAL(rects[i].Width), REAL(rects[i].Height)};
  return GdipFillRectangles(g, brush, v.data(), count);
}
GpStatus GdipFillEllipse(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathEllipse(p, x, y, w, h);
    // If the path cannot be built, its status is returned and cairo is not touched. The other
    // shape calls follow the same pattern.
    return st == Ok ? FillPath(g, brush, *p) : st;
  });
}
GpStatus GdipFillEllipseI(GpGraphics* g, GpBrush* brush, int32_t x, int32_t y, int32_t w, int32_t h) {
  return GdipFillEllipse(g, brush, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipFillPolygon(GpGraphics* g, GpBrush* brush, const GpPointF* pts, int32_t count, GpFillMode mode) {
  // Checked here because FillCurrent would take any value other than winding for even-odd.
  if (mode != FillModeAlternate && mode != FillModeWinding) return InvalidParameter;
  return WithPath(mode, [&](GpPath* p) {
    GpStatus st = GdipAddPathPolygon(p, pts, count);
    return st == Ok ? FillPath(g, brush, *p) : st;
  });
}
GpStatus GdipFillPolygonI(GpGraphics* g, GpBrush* brush, const GpPoint* pts, int32_t count, GpFillMode mode) {
  // The conversion reads the points before GdipFillPolygon could refuse them, so the check comes
  // first.
  if (!pts || count <= 0) return InvalidParameter;
  std::vector<GpPointF> v = ToF(pts, count);
  return GdipFillPolygon(g, brush, v.data(), count, mode);
}
GpStatus GdipFillPolygon2(GpGraphics* g, GpBrush* brush, const GpPointF* pts, int32_t count) {
  // With the alternate rule a self-crossing outline leaves holes: the middle of a five-pointed
  // star drawn in one stroke stays empty.
  return GdipFillPolygon(g, brush, pts, count, FillModeAlternate);
}

GpStatus GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathLine(p, x1, y1, x2, y2);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawLineI(GpGraphics* g, GpPen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return GdipDrawLine(g, pen, REAL(x1), REAL(y1), REAL(x2), REAL(y2));
}
GpStatus GdipDrawLines(GpGraphics* g, GpPen* pen, const GpPointF* pts, int32_t count) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    // The points and count are left for the path call to judge. The figure stays open, so an inset
    // pen draws centred here, while GdipDrawPolygon closes the outline.
    GpStatus st = GdipAddPathLine2(p, pts, count);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawLinesI(GpGraphics* g, GpPen* pen, const GpPoint* pts, int32_t count) {
  if (!pts || count <= 0) return InvalidParameter;
  std::vector<GpPointF> v = ToF(pts, count);
  return GdipDrawLines(g, pen, v.data(), count);
}
GpStatus GdipDrawRectangle(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathRectangle(p, x, y, w, h);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawRectangleI(GpGraphics* g, GpPen* pen, int32_t x, int32_t y, int32_t w, int32_t h) {
  return GdipDrawRectangle(g, pen, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipDrawEllipse(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathEllipse(p, x, y, w, h);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawEllipseI(GpGraphics* g, GpPen* pen, int32_t x, int32_t y, int32_t w, int32_t h) {
  return GdipDrawEllipse(g, pen, REAL(x), REAL(y), REAL(w), REAL(h));
}
GpStatus GdipDrawArc(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathArc(p, x, y, w, h, start, sweep);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawBezier(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4,
                        REAL y4) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathBezier(p, x1, y1, x2, y2, x3, y3, x4, y4);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawCurve2(GpGraphics* g, GpPen* pen, const GpPointF* pts, int32_t count, REAL tension) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathCurve2(p, pts, count, tension);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawCurve(GpGraphics* g, GpPen* pen, const GpPointF* pts, int32_t count) {
  return GdipDrawCurve2(g, pen, pts, count, 0.5f);
}
GpStatus GdipDrawPolygon(GpGraphics* g, GpPen* pen, const GpPointF* pts, int32_t count) {
  return WithPath(FillModeAlternate, [&](GpPath* p) {
    GpStatus st = GdipAddPathPolygon(p, pts, count);
    return st == Ok ? DrawPath(g, pen, *p) : st;
  });
}
GpStatus GdipDrawPolygonI(GpGraphics* g, GpPen* pen, const GpPoint* pts, int32_t count) {
  if (!pts || count <= 0) return InvalidParameter;
  std::vector<GpPointF> v = ToF(pts, count);
  return GdipDrawPolygon(g, pen, v.data(), count);
}

// ---- world transform ----------------------------------------------------------------------

GpStatus GdipSetWorldTransform(GpGraphics* g, const GpMatrix* m) {
  if (!g || !m) return InvalidParameter;
  cairo_matrix_t c = ToCairo(*m);
  // The inverse itself is thrown away; this only tests that one exists. A matrix without one would
  // put the cairo context into a lasting error at the next Begin. On refusal the old transform
  // stays.
  if (cairo_matrix_invert(&c) != CAIRO_STATUS_SUCCESS) return InvalidParameter;
  g->world = *m;
  return Ok;
}
GpStatus GdipResetWorldTransform(GpGraphics* g) {
  if (!g) return InvalidParameter;
  g->world = GpMatrix{};
  return Ok;
}
GpStatus GdipGetWorldTransform(GpGraphics* g, GpMatrix* m) {
  if (!g || !m) return InvalidParameter;
  *m = g->world;
  return Ok;
}
GpStatus GdipMultiplyWorldTransform(GpGraphics* g, const GpMatrix* m, MatrixOrder order) {
  if (!g || !m) return InvalidParameter;
  // Works on a copy, so a product that has no inverse is refused with the current transform
  // untouched.
  GpMatrix w = g->world;
  GpStatus st = GdipMultiplyMatrix(&w, m, order);
  return st == Ok ? GdipSetWorldTransform(g, &w) : st;
}
GpStatus GdipTranslateWorldTransform(GpGraphics* g, REAL dx, REAL dy, MatrixOrder order) {
  if (!g) return InvalidParameter;
  // A shift cannot make an invertible matrix singular, so it is applied in place; the same goes
  // for rotation. Scaling can, with a factor of 0, and goes through GdipSetWorldTransform.
  return GdipTranslateMatrix(&g->world, dx, dy, order);
}
GpStatus GdipScaleWorldTransform(GpGraphics* g, REAL sx, REAL sy, MatrixOrder order) {
  if (!g) return InvalidParameter;
  GpMatrix w = g->world;
  GpStatus st = GdipScaleMatrix(&w, sx, sy, order);
  return st == Ok ? GdipSetWorldTransform(g, &w) : st;
}
GpStatus GdipRotateWorldTransform(GpGraphics* g, REAL angle, MatrixOrder order) {
  if (!g) return InvalidParameter;
  return GdipRotateMatrix(&g->world, angle, order);
}

// ---- state ------------------------------------------------------------------------------------

GpStatus GdipSaveGraphics(GpGraphics* g, GraphicsState* state) {
  if (!g || !state) return InvalidParameter;
  // Limits the growth of this list and of cairo's stack, which gains one level with each entry.
  if (g->states.size() >= 4096) return OutOfMemory;
  // The values must follow the order of SavedState's fields.
  SavedState s{g->nextState++,   g->world,         g->smoothing,     g->compositing,
               g->compositingQuality, g->pixelOffset, g->interpolation, g->textHint};
  g->states.push_back(s);
  cairo_save(g->cr);  // the clip
  *state = s.id;
  return Ok;
}
GpStatus GdipRestoreGraphics(GpGraphics* g, GraphicsState state) {
  if (!g) return InvalidParameter;
  auto it = std::find_if(g->states.begin(), g->states.end(), [&](const SavedState& s) { return s.id == state; });
  // An unknown or already restored state changes nothing, as GDI+.
  if (it == g->states.end()) return Ok;
  // Copied because the loop below removes the entry itself.
  const SavedState s = *it;
  // Drops the wanted state and all saved after it, one cairo level for each. After saves A, B and
  // C, restoring B removes C and B and leaves A; restoring C later does nothing.
  while (g->states.size() > static_cast<size_t>(it - g->states.begin())) {
    g->states.pop_back();
    cairo_restore(g->cr);
  }
  // The clip came back with cairo_restore, but these fields live outside cairo. A new setting has
  // to be added to the save and to this list.
  g->world = s.world;
  g->smoothing = s.smoothing;
  g->compositing = s.compositing;
  g->compositingQuality = s.compositingQuality;
  g->pixelOffset = s.pixelOffset;
  g->interpolation = s.interpolation;
  g->textHint = s.textHint;
  return Ok;
}

// ---- clip ---------------------------------------------------------------------------------------

GpStatus GdipSetClipRect(GpGraphics* g, REAL x, REAL y, REAL w, REAL h, CombineMode mode) {
  if (!g || !ValidMode(mode)) return InvalidParameter;
  // No cairo_save here: its restore would take the new clip away again.
  ClipMatrix(g);
  cairo_new_path(g->cr);
  cairo_rectangle(g->cr, x, y, w, h);
  GpStatus st = CombineClip(g, mode, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_new_path(g->cr);
  // cairo holds the clip in device space, so resetting the matrix does not move it.
  cairo_identity_matrix(g->cr);
  return st;
}
GpStatus GdipSetClipRectI(GpGraphics* g, int32_t x, int32_t y, int32_t w, int32_t h, CombineMode mode) {
  return GdipSetClipRect(g, REAL(x), REAL(y), REAL(w), REAL(h), mode);
}
GpStatus GdipSetClipPath(GpGraphics* g, GpPath* path, CombineMode mode) {
  if (!g || !path || !ValidMode(mode)) return InvalidParameter;
  ClipMatrix(g);
  cairo_new_path(g->cr);
  AppendPath(g->cr, *path);
  // A path in winding mode cannot be excluded; CombineClip answers NotImplemented for it.
  GpStatus st = CombineClip(g, mode, path->fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING
                                                                       : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_new_path(g->cr);
  cairo_identity_matrix(g->cr);
  return st;
}
GpStatus GdipResetClip(GpGraphics* g) {
  if (!g) return InvalidParameter;
  cairo_reset_clip(g->cr);
  // The reset also removed the base clip, so it is put back at once.
  ApplyBaseClip(g);
  return Ok;
}
GpStatus GdipGetClipBounds(GpGraphics* g, GpRectF* rect) {
  if (!g || !rect) return InvalidParameter;
  // Saving is fine here, as the clip is only read; the restore takes back the matrix and antialias
  // setting of ClipMatrix.
  cairo_save(g->cr);
  ClipMatrix(g);
  double x1, y1, x2, y2;
  // The extents come in world coordinates: under a scale of 2, a clip 100 pixels wide is reported
  // as 50. With a rotation it is the box around the turned clip.
  cairo_clip_extents(g->cr, &x1, &y1, &x2, &y2);
  cairo_restore(g->cr);
  *rect = {REAL(x1), REAL(y1), REAL(x2 - x1), REAL(y2 - y1)};
  return Ok;
}

}  // extern "C"
