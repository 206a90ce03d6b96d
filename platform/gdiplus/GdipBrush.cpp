// Linear gradient and texture brushes, and every brush as a cairo source.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/gdiplus/GpPaint.h"

using namespace fotgp;

namespace {

// Creates linear gradient and texture brushes, reads and changes their settings, and turns a brush
// into a cairo source. Gradient creation ends in NewLine and texture creation in
// GdipCreateTexture2I; both fill a GpBrush. Later calls go through Line or Texture, which answer
// null for a missing brush or one of the wrong type. SetBrushSource builds a new cairo pattern
// from the brush's fields at each use, so changed colours, blends, wrap modes and transforms show
// at the next drawing call. Preset colours and blend factors exclude each other: setting one
// clears the other.
constexpr double kPi = 3.14159265358979323846;
// The largest count either blend setter accepts, 65536; a larger one is refused before the
// caller's arrays are read.
constexpr int32_t kMaxBlend = 1 << 16;

// Relies on the wrap modes being numbered without gaps from Tile to Clamp. Clamp passes, so
// gradient code has to deal with it separately.
bool ValidWrap(GpWrapMode w) { return w >= WrapModeTile && w <= WrapModeClamp; }

// Alpha sits in the top byte, then red, green and blue; cairo wants each as a fraction of 1 and
// not premultiplied. 0x80FF0000 becomes red 1, green 0, blue 0, alpha 128/255, about 0.5.
void AddStop(cairo_pattern_t* p, double at, ARGB c) {
  cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                                    (c >> 24) / 255.0);
}

ARGB Mix(ARGB a, ARGB b, double t) {
  // Blend factors come from the caller unchecked. Outside 0 to 1 a channel could pass 255 and
  // spill into the next one, so such factors give one of the end colours.
  t = std::clamp(t, 0.0, 1.0);
  ARGB r = 0;
  for (int s = 0; s < 32; s += 8) {
    // Alpha is mixed like the colour channels, one byte at a time. From 0 to 255 at t = 0.25 the
    // value is 63.75, which rounds to 64.
    double v = ((a >> s) & 255) * (1 - t) + ((b >> s) & 255) * t;
    r |= static_cast<ARGB>(std::lround(v)) << s;
  }
  return r;
}

// The last step of every gradient creation. The result is set to null before the other checks, so
// a failure here leaves no stale pointer with the caller.
GpStatus NewLine(GpPointF p1, GpPointF p2, ARGB c1, ARGB c2, GpWrapMode wrap, GpLineBrush** out) {
  if (!out) return InvalidParameter;
  *out = nullptr;
  // Clamp is no wrap mode for gradients; coincident ends give no direction.
  if (!ValidWrap(wrap) || wrap == WrapModeClamp) return InvalidParameter;
  if (p1.X == p2.X && p1.Y == p2.Y) return OutOfMemory;
  auto* b = new (std::nothrow) GpBrush;
  if (!b) return OutOfMemory;
  b->type = BrushTypeLinearGradient;
  b->p1 = p1;
  b->p2 = p2;
  b->colors[0] = c1;
  b->colors[1] = c2;
  b->wrap = wrap;
  // The box around both ends, which GdipGetLineRect reports; it may be flat, as (0,5) to (10,5)
  // gives height 0. LineAtAngle replaces it with the caller's rectangle.
  b->rect = {std::min(p1.X, p2.X), std::min(p1.Y, p2.Y), std::fabs(p2.X - p1.X), std::fabs(p2.Y - p1.Y)};
  *out = b;
  return Ok;
}

// A gradient over Rect at Angle (degrees, clockwise from the x axis): the
// first colour at the corner first reached along the direction, the second
// at the last one.
GpStatus LineAtAngle(const GpRectF* rect, ARGB c1, ARGB c2, double angle, bool scalable, GpWrapMode wrap,
                     GpLineBrush** out) {
  if (!rect || !out) return InvalidParameter;
  if (rect->Width <= 0 || rect->Height <= 0) return OutOfMemory;
  double a = angle * kPi / 180;
  double dx = std::cos(a), dy = std::sin(a);
  if (scalable) {
    // The angle is meant for a square stretched to the rectangle: colour
    // lines stretch with it, so the direction scales inversely.
    dx /= rect->Width;
    dy /= rect->Height;
    // Back to unit length, since the projections below are used as distances along the direction.
    // For a 100 by 50 rectangle at 45 degrees the direction becomes about (0.447, 0.894).
    double n = std::hypot(dx, dy);
    dx /= n;
    dy /= n;
  }
  const double cx = rect->X + rect->Width / 2, cy = rect->Y + rect->Height / 2;
  // Start values beyond any real projection, so the first corner replaces both.
  double lo = 1e300, hi = -1e300;
  const double xs[2] = {rect->X, rect->X + rect->Width}, ys[2] = {rect->Y, rect->Y + rect->Height};
  for (double x : xs)
    for (double y : ys) {
      // The corner's distance from the centre, measured along the direction. In the 100 by 50
      // example at the origin two corners give -44.7 and 44.7 and the other two give 0, so those
      // two lie on the middle colour.
      double t = (x - cx) * dx + (y - cy) * dy;
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
  // Both ends lie on the line through the centre. The example gives (30,-15) and (70,65): the ends
  // may fall outside the rectangle, while its extreme corners still get the pure end colours.
  GpPointF p1{REAL(cx + lo * dx), REAL(cy + lo * dy)}, p2{REAL(cx + hi * dx), REAL(cy + hi * dy)};
  GpStatus st = NewLine(p1, p2, c1, c2, wrap, out);
  // Done on success alone, because NewLine leaves a null result when it fails.
  if (st == Ok) (*out)->rect = *rect;
  return st;
}

// The texture surface for a wrap mode: the picture, or the picture with its
// mirror images beside and below it, repeated.
cairo_surface_t* TextureSurface(const GpBrush* b) {
  // FlipXY counts for both axes, so the surface grows to two by two pictures; a single flip
  // doubles one side, and Tile and Clamp keep the picture's size.
  const bool fx = b->wrap == WrapModeTileFlipX || b->wrap == WrapModeTileFlipXY;
  const bool fy = b->wrap == WrapModeTileFlipY || b->wrap == WrapModeTileFlipXY;
  const int32_t w = b->texWidth * (fx ? 2 : 1), h = b->texHeight * (fy ? 2 : 1);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // cairo reports failure through an error surface, not a null pointer. It goes back as it is; the
  // caller checks the status and destroys the surface in either case.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  // cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards, or
  // it may work from outdated contents.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int32_t y = 0; y < h; ++y) {
    // Rows are found by cairo's stride, which may be larger than four bytes times the width.
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    // The second half runs backwards and repeats the edge row: with height 3 the source rows are
    // 0, 1, 2, 2, 1, 0, as y = 3 gives 6 - 1 - 3 = 2. Columns mirror the same way below.
    int32_t sy = y < b->texHeight ? y : 2 * b->texHeight - 1 - y;
    // The stored pixels are already premultiplied, as CAIRO_FORMAT_ARGB32 needs, so they are
    // copied unchanged.
    const uint32_t* src = b->texture->data() + static_cast<size_t>(sy) * b->texWidth;
    for (int32_t x = 0; x < w; ++x) row[x] = src[x < b->texWidth ? x : 2 * b->texWidth - 1 - x];
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// A cairo pattern matrix leads from user space to the pattern, the reverse of a brush transform,
// hence the inversion. A brush scaled by 2 gets a matrix of 0.5, so user x = 10 reads pattern x =
// 5. A transform without an inverse gives InvalidParameter.
GpStatus SetPatternMatrix(cairo_pattern_t* p, const GpMatrix& m) {
  cairo_matrix_t c = ToCairo(m);
  if (cairo_matrix_invert(&c) != CAIRO_STATUS_SUCCESS) return InvalidParameter;
  cairo_pattern_set_matrix(p, &c);
  return Ok;
}

// Folds the null check and the type check into one, so callers test a single pointer. Line does
// the same for gradients.
GpBrush* Texture(GpTexture* b) { return b && b->type == BrushTypeTextureFill ? b : nullptr; }
GpBrush* Line(GpLineBrush* b) { return b && b->type == BrushTypeLinearGradient ? b : nullptr; }

}  // namespace

namespace fotgp {

// cairo ties a source to the matrix in force when it is set, so the caller must have the world
// transform in place first. The current path is left alone. On failure the context keeps its
// former source.
GpStatus SetBrushSource(cairo_t* Cr, const GpBrush* B) {
  if (!B) return InvalidParameter;
  switch (B->type) {
    case BrushTypeSolidColor:
      SetSourceColor(Cr, B->color);
      return Ok;
    case BrushTypeLinearGradient: {
      cairo_pattern_t* p = cairo_pattern_create_linear(B->p1.X, B->p1.Y, B->p2.X, B->p2.Y);
      // Preset colours come first, then blend factors, then the plain pair of colours.
      if (!B->presetColors.empty()) {
        for (size_t i = 0; i < B->presetColors.size(); ++i) AddStop(p, B->presetPositions[i], B->presetColors[i]);
      } else if (!B->blendFactors.empty()) {
        // A factor is the share of the second colour at its position: factors 0, 1, 0 at 0, 0.5, 1
        // run from the first colour to the second and back.
        for (size_t i = 0; i < B->blendFactors.size(); ++i)
          AddStop(p, B->blendPositions[i], Mix(B->colors[0], B->colors[1], B->blendFactors[i]));
      } else {
        AddStop(p, 0, B->colors[0]);
        AddStop(p, 1, B->colors[1]);
      }
      // Flipping across the gradient is what shows along it; flipping along
      // its lines changes nothing.
      cairo_pattern_set_extend(p, B->wrap == WrapModeTileFlipX || B->wrap == WrapModeTileFlipXY ? CAIRO_EXTEND_REFLECT
                                                                                              : CAIRO_EXTEND_REPEAT);
      GpStatus st = SetPatternMatrix(p, B->transform);
      // cairo takes its own reference to the pattern, so the destroy below gives up just the one
      // held here, also when the matrix was refused.
      if (st == Ok) cairo_set_source(Cr, p);
      cairo_pattern_destroy(p);
      return st;
    }
    case BrushTypeTextureFill: {
      cairo_surface_t* s = TextureSurface(B);
      if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return OutOfMemory;
      }
      cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
      // The pattern keeps the surface alive from here on.
      cairo_surface_destroy(s);
      // Mirror images are already part of the surface, so plain repetition serves all the tiling
      // modes. With Clamp everything outside the one picture stays transparent.
      cairo_pattern_set_extend(p, B->wrap == WrapModeClamp ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
      GpStatus st = SetPatternMatrix(p, B->transform);
      if (st == Ok) cairo_set_source(Cr, p);
      cairo_pattern_destroy(p);
      return st;
    }
    default:
      return NotImplemented;
  }
}

}  // namespace fotgp

extern "C" {

GpStatus GdipGetBrushType(GpBrush* brush, GpBrushType* type) {
  if (!brush || !type) return InvalidParameter;
  *type = brush->type;
  return Ok;
}

GpStatus GdipCreateLineBrush(const GpPointF* p1, const GpPointF* p2, ARGB c1, ARGB c2, GpWrapMode wrap,
                             GpLineBrush** out) {
  if (!p1 || !p2) return InvalidParameter;
  return NewLine(*p1, *p2, c1, c2, wrap, out);
}
GpStatus GdipCreateLineBrushI(const GpPoint* p1, const GpPoint* p2, ARGB c1, ARGB c2, GpWrapMode wrap,
                              GpLineBrush** out) {
  if (!p1 || !p2) return InvalidParameter;
  return NewLine({REAL(p1->X), REAL(p1->Y)}, {REAL(p2->X), REAL(p2->Y)}, c1, c2, wrap, out);
}
GpStatus GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB c1, ARGB c2, LinearGradientMode mode,
                                     GpWrapMode wrap, GpLineBrush** out) {
  // Indexed by the mode, so the order must follow the LinearGradientMode values; the range check
  // below guards the index. Passing true for scalable fits the diagonals to the rectangle's shape.
  static constexpr double kAngles[] = {0, 90, 45, 135};
  if (mode < LinearGradientModeHorizontal || mode > LinearGradientModeBackwardDiagonal) return InvalidParameter;
  return LineAtAngle(rect, c1, c2, kAngles[mode], true, wrap, out);
}
GpStatus GdipCreateLineBrushFromRectWithAngle(const GpRectF* rect, ARGB c1, ARGB c2, REAL angle, BOOL scalable,
                                              GpWrapMode wrap, GpLineBrush** out) {
  return LineAtAngle(rect, c1, c2, angle, scalable != 0, wrap, out);
}
GpStatus GdipSetLineColors(GpLineBrush* brush, ARGB c1, ARGB c2) {
  GpBrush* b = Line(brush);
  if (!b) return InvalidParameter;
  // While preset colours are set the new pair is stored but does not show, since SetBrushSource
  // looks at the presets first.
  b->colors[0] = c1;
  b->colors[1] = c2;
  return Ok;
}
GpStatus GdipGetLineColors(GpLineBrush* brush, ARGB* colors) {
  GpBrush* b = Line(brush);
  // The caller's array must have room for two colours.
  if (!b || !colors) return InvalidParameter;
  colors[0] = b->colors[0];
  colors[1] = b->colors[1];
  return Ok;
}
// Gives the rectangle fixed at creation; a later transform of the brush does not change it.
GpStatus GdipGetLineRect(GpLineBrush* brush, GpRectF* rect) {
  GpBrush* b = Line(brush);
  if (!b || !rect) return InvalidParameter;
  *rect = b->rect;
  return Ok;
}
GpStatus GdipSetLineWrapMode(GpLineBrush* brush, GpWrapMode wrap) {
  GpBrush* b = Line(brush);
  if (!b || !ValidWrap(wrap)) return InvalidParameter;
  if (wrap != WrapModeClamp) b->wrap = wrap;  // GDI+ ignores clamp here
  return Ok;
}
GpStatus GdipGetLineWrapMode(GpLineBrush* brush, GpWrapMode* wrap) {
  GpBrush* b = Line(brush);
  if (!b || !wrap) return InvalidParameter;
  *wrap = b->wrap;
  return Ok;
}
GpStatus GdipSetLineBlend(GpLineBrush* brush, const REAL* blend, const REAL* positions, int32_t count) {
  GpBrush* b = Line(brush);
  // The count is checked before it is used to index the last position.
  if (!b || !blend || !positions || count < 1 || count > kMaxBlend) return InvalidParameter;
  // More than one factor must span the whole line, as GDI+ asks.
  if (count > 1 && (positions[0] != 0 || positions[count - 1] != 1)) return InvalidParameter;
  // Positions may not go backwards, but equal neighbours are allowed and make a hard colour edge.
  for (int32_t i = 1; i < count; ++i)
    if (positions[i] < positions[i - 1]) return InvalidParameter;
  b->blendFactors.assign(blend, blend + count);
  b->blendPositions.assign(positions, positions + count);
  // Presets win in SetBrushSource, so any left here would hide the new factors.
  b->presetColors.clear();
  b->presetPositions.clear();
  return Ok;
}
// A brush without blend factors answers 1, not 0, unlike the preset count below.
GpStatus GdipGetLineBlendCount(GpLineBrush* brush, int32_t* count) {
  GpBrush* b = Line(brush);
  if (!b || !count) return InvalidParameter;
  *count = b->blendFactors.empty() ? 1 : static_cast<int32_t>(b->blendFactors.size());
  return Ok;
}
GpStatus GdipSetLinePresetBlend(GpLineBrush* brush, const ARGB* blend, const REAL* positions, int32_t count) {
  GpBrush* b = Line(brush);
  // At least two colours are needed, because the first position must be 0 and the last 1.
  if (!b || !blend || !positions || count < 2 || count > kMaxBlend) return InvalidParameter;
  if (positions[0] != 0 || positions[count - 1] != 1) return InvalidParameter;
  for (int32_t i = 1; i < count; ++i)
    if (positions[i] < positions[i - 1]) return InvalidParameter;
  b->presetColors.assign(blend, blend + count);
  b->presetPositions.assign(positions, positions + count);
  // Clearing the factors makes GdipGetLineBlendCount answer 1 again.
  b->blendFactors.clear();
  b->blendPositions.clear();
  return Ok;
}
GpStatus GdipGetLinePresetBlendCount(GpLineBrush* brush, int32_t* count) {
  GpBrush* b = Line(brush);
  if (!b || !count) return InvalidParameter;
  *count = static_cast<int32_t>(b->presetColors.size());
  return Ok;
}
GpStatus GdipSetLineTransform(GpLineBrush* brush, const GpMatrix* m) {
  GpBrush* b = Line(brush);
  if (!b || !m) return InvalidParameter;
  // Stored without a test for an inverse; a matrix that has none is reported when the brush is
  // used.
  b->transform = *m;
  return Ok;
}
GpStatus GdipGetLineTransform(GpLineBrush* brush, GpMatrix* m) {
  GpBrush* b = Line(brush);
  if (!b || !m) return InvalidParameter;
  *m = b->transform;
  return Ok;
}
GpStatus GdipResetLineTransform(GpLineBrush* brush) {
  GpBrush* b = Line(brush);
  if (!b) return InvalidParameter;
  b->transform = GpMatrix{};
  return Ok;
}

GpStatus GdipCreateTexture2I(GpImage* image, GpWrapMode wrap, int32_t x, int32_t y, int32_t w, int32_t h,
                             GpTexture** out) {
  if (!out) return InvalidParameter;
  *out = nullptr;
  if (!image || !ValidWrap(wrap) || image->type != ImageTypeBitmap) return InvalidParameter;
  Frame& f = image->Active();
  // Must succeed before the frame's pixels are read below.
  GpStatus st = EnsureDecoded(image, f);
  if (st != Ok) return st;
  // Comparing x with width - w avoids the sum x + w, which could overflow. For width 100 and w 30
  // the largest x allowed is 70.
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x > f.width - w || y > f.height - h) return InvalidParameter;
  // Half of cairo's limit, because a flipping wrap mode doubles the sides. It holds for all modes,
  // since GdipSetTextureWrapMode can switch to a flipping one later.
  if (w > kCairoMaxSide / 2 || h > kCairoMaxSide / 2) return OutOfMemory;
  auto px = std::make_shared<std::vector<uint32_t>>();
  try {
    px->resize(static_cast<size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  // The pixels are copied, so later changes to the image do not reach the brush. Premultiplying
  // once here spares TextureSurface the work at each use.
  for (int32_t yy = 0; yy < h; ++yy)
    for (int32_t xx = 0; xx < w; ++xx) (*px)[static_cast<size_t>(yy) * w + xx] = Premultiply(f.Get(x + xx, y + yy));
  auto* b = new (std::nothrow) GpBrush;
  if (!b) return OutOfMemory;
  b->type = BrushTypeTextureFill;
  b->wrap = wrap;
  b->texture = std::move(px);
  b->texWidth = w;
  b->texHeight = h;
  *out = b;
  return Ok;
}
GpStatus GdipCreateTexture2(GpImage* image, GpWrapMode wrap, REAL x, REAL y, REAL w, REAL h, GpTexture** out) {
  // Rounds to the nearest whole pixel, halves away from zero: 2.5 becomes 3, while a width of 0.4
  // becomes 0 and is refused.
  return GdipCreateTexture2I(image, wrap, static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)),
                             static_cast<int32_t>(std::lround(w)), static_cast<int32_t>(std::lround(h)), out);
}
GpStatus GdipCreateTexture(GpImage* image, GpWrapMode wrap, GpTexture** out) {
  if (!out) return InvalidParameter;
  *out = nullptr;
  if (!image || image->type != ImageTypeBitmap) return InvalidParameter;
  Frame& f = image->Active();
  // The frame's size is read before GdipCreateTexture2I decodes the image, so it must be known by
  // then.
  return GdipCreateTexture2I(image, wrap, 0, 0, f.width, f.height, out);
}
GpStatus GdipSetTextureWrapMode(GpTexture* brush, GpWrapMode wrap) {
  GpBrush* b = Texture(brush);
  if (!b || !ValidWrap(wrap)) return InvalidParameter;
  // Clamp is a real choice for textures, unlike gradients. The surface is built when the brush is
  // used, so nothing else needs refreshing.
  b->wrap = wrap;
  return Ok;
}
GpStatus GdipGetTextureWrapMode(GpTexture* brush, GpWrapMode* wrap) {
  GpBrush* b = Texture(brush);
  if (!b || !wrap) return InvalidParameter;
  *wrap = b->wrap;
  return Ok;
}
GpStatus GdipSetTextureTransform(GpTexture* brush, const GpMatrix* m) {
  GpBrush* b = Texture(brush);
  if (!b || !m) return InvalidParameter;
  b->transform = *m;
  return Ok;
}
GpStatus GdipGetTextureTransform(GpTexture* brush, GpMatrix* m) {
  GpBrush* b = Texture(brush);
  if (!b || !m) return InvalidParameter;
  *m = b->transform;
  return Ok;
}
GpStatus GdipResetTextureTransform(GpTexture* brush) {
  GpBrush* b = Texture(brush);
  if (!b) return InvalidParameter;
  b->transform = GpMatrix{};
  return Ok;
}
GpStatus GdipTranslateTextureTransform(GpTexture* brush, REAL dx, REAL dy, MatrixOrder order) {
  GpBrush* b = Texture(brush);
  if (!b) return InvalidParameter;
  // The matrix call works directly on the brush's own transform, and its status is handed back
  // unchanged; scaling and rotating below do the same.
  return GdipTranslateMatrix(&b->transform, dx, dy, order);
}
GpStatus GdipScaleTextureTransform(GpTexture* brush, REAL sx, REAL sy, MatrixOrder order) {
  GpBrush* b = Texture(brush);
  if (!b) return InvalidParameter;
  return GdipScaleMatrix(&b->transform, sx, sy, order);
}
GpStatus GdipRotateTextureTransform(GpTexture* brush, REAL angle, MatrixOrder order) {
  GpBrush* b = Texture(brush);
  if (!b) return InvalidParameter;
  return GdipRotateMatrix(&b->transform, angle, order);
}

}  // extern "C"
