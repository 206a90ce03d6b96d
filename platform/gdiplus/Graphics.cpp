// Graphics on images, image attributes and solid brushes, over cairo.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/gdiplus/GpPaint.h"
#include "platform/gdiplus/GpScaleBest.h"

namespace fotgp {

// Draws pictures onto bitmaps by laying cairo surfaces over pixel memory. A GpGraphics pairs a
// cairo context with the target image; SourceSurface supplies the picture to read, and the surface
// it returns borrows either the frame's pixels or Tmp, so both must outlive it. The GdipDrawImage
// calls end in DrawImage, which sets clip, matrix and filter, then paints through OwnBestScale or
// cairo. Where the target's pixels do not suit cairo, the graphics works on a copy and WriteBack
// carries the changes home on GdipFlush and GdipDeleteGraphics.
cairo_surface_t* SourceSurface(Frame& F, std::vector<uint32_t>& Tmp, int32_t* Shrink) {
  // The loop ends at the smallest divisor that brings both sides within kCairoMaxSide: a side 2.5
  // times the limit is still too long at 2 and ends with k = 3.
  int32_t k = 1;
  while (F.width / k > kCairoMaxSide || F.height / k > kCairoMaxSide) ++k;
  // The surface is k times smaller than the frame, so a caller has to multiply its scale by k to
  // get the intended size.
  if (Shrink) *Shrink = k;
  if (k > 1) {
    // Box average of k x k blocks, premultiplied.
    int32_t w = F.width / k, h = F.height / k;
    // A long thin picture can lose its short side to the integer division: 3 pixels wide with k =
    // 4 gives 0, and cairo needs at least one column.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    Tmp.assign(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
        for (int32_t yy = y * k; yy < (y + 1) * k && yy < F.height; ++yy)
          for (int32_t xx = x * k; xx < (x + 1) * k && xx < F.width; ++xx) {
            // Averaging premultiplied values lets a transparent pixel add nothing to the colour,
            // whatever colour it carries.
            uint32_t c = Premultiply(F.Get(xx, yy));
            for (int s = 0; s < 4; ++s) sum[s] += (c >> (8 * s)) & 255;
            ++n;
          }
        uint32_t c = 0;
        for (int s = 0; s < 4; ++s) c |= static_cast<uint32_t>(n ? sum[s] / n : 0) << (8 * s);
        Tmp[static_cast<size_t>(y) * w + x] = c;
      }
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(Tmp.data()), CAIRO_FORMAT_ARGB32, w, h,
                                               w * 4);
  }
  // Palette numbers, straight alpha and negative strides cannot be handed to cairo as they stand,
  // so the frame is first turned into packed, top-down premultiplied pixels in Tmp.
  if (F.Indexed() || F.straight || F.stride < 0) {
    Tmp.resize(static_cast<size_t>(F.width) * F.height);
    for (int32_t y = 0; y < F.height; ++y)
      for (int32_t x = 0; x < F.width; ++x)
        Tmp[static_cast<size_t>(y) * F.width + x] = Premultiply(F.Get(x, y));
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(Tmp.data()),
                                               CAIRO_FORMAT_ARGB32, F.width, F.height, F.width * 4);
  }
  // This surface lies directly on the frame's pixels: drawing on it changes the frame without any
  // copying back.
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(F.pixels), CAIRO_FORMAT_ARGB32,
                                             F.width, F.height, F.stride);
}

// sx and sy are output size over source size, so 0.25 means four times smaller. They matter for
// the bilinear modes alone; the caller passes absolute values, since a negative scale would count
// as shrinking.
cairo_filter_t FilterFor(InterpolationMode mode, double sx, double sy) {
  switch (mode) {
    case InterpolationModeNearestNeighbor:
      return CAIRO_FILTER_NEAREST;
    case InterpolationModeLowQuality:
    case InterpolationModeBilinear:
      // Bilinear sampling as such only while not shrinking much; beyond a
      // half it would skip source pixels.
      return (sx < 0.5 || sy < 0.5) ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR;
    case InterpolationModeHighQualityBicubic:
    case InterpolationModeBicubic:
      return CAIRO_FILTER_BEST;
    default:
      return CAIRO_FILTER_GOOD;
  }
}

// Stretches the whole of Src over the whole of Dst without keeping proportions. Dst.pixels goes to
// cairo as it is, so Dst must hold allocated, top-down, premultiplied 32-bit pixels; Src must
// already be decoded.
GpStatus ScaleFrameInto(Frame& Src, Frame& Dst, InterpolationMode Mode) {
  if (Src.width <= 0 || Src.height <= 0) return InvalidParameter;
  if (Dst.width > kCairoMaxSide || Dst.height > kCairoMaxSide) return OutOfMemory;
  std::vector<uint32_t> tmp;
  int32_t k = 1;
  cairo_surface_t* src = SourceSurface(Src, tmp, &k);
  cairo_surface_t* dst = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(Dst.pixels),
                                                             CAIRO_FORMAT_ARGB32, Dst.width, Dst.height, Dst.stride);
  cairo_t* cr = cairo_create(dst);
  // The ratio is taken from the full source size and then multiplied by k. With a source 6000
  // wide, k = 2 and a target 300 wide, sx is 0.05, and the 3000-pixel surface scaled by 0.1 gives
  // 300 again.
  double sx = double(Dst.width) / Src.width, sy = double(Dst.height) / Src.height;
  cairo_scale(cr, sx * k, sy * k);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), FilterFor(Mode, sx * k, sy * k));
  // Near the border the filter reads beyond the picture; repeating the edge pixels there keeps the
  // border from fading into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // SOURCE replaces the old contents of Dst, alpha included, instead of blending with them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // A cairo context keeps its first error, so one look after painting covers the steps before it.
  GpStatus st = cairo_status(cr) == CAIRO_STATUS_SUCCESS ? Ok : OutOfMemory;
  cairo_destroy(cr);
  cairo_surface_finish(dst);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);
  return st;
}

}  // namespace fotgp

using namespace fotgp;

namespace {

// Writes a copied frame back from the graphics' premultiplied copy: only
// the pixels drawing changed, so undrawn straight-alpha pixels keep their
// colour exactly and semi-transparent ones do not drift.
void WriteBack(GpGraphics* g) {
  // Without a copy cairo has drawn into the frame itself and there is nothing to carry back.
  if (!g->copied) return;
  cairo_surface_flush(g->surface);
  Frame& f = g->image->Active();
  for (int32_t y = 0; y < f.height; ++y) {
    // Both copies are packed rows of f.width pixels. That holds because
    // GdipGetImageGraphicsContext refuses sides over kCairoMaxSide, so SourceSurface did not
    // shrink the copy.
    const uint32_t* now = g->tmp.data() + static_cast<size_t>(y) * f.width;
    uint32_t* was = g->before.data() + static_cast<size_t>(y) * f.width;
    uint32_t* out = f.Row(y);
    for (int32_t x = 0; x < f.width; ++x)
      if (now[x] != was[x]) {
        out[x] = f.straight ? Unpremultiply(now[x]) : now[x];
        // Bringing the snapshot up to date makes the next call write only what was drawn after
        // this one.
        was[x] = now[x];
      }
  }
}

}  // namespace

namespace fotgp {

// Drawing or clearing can lower the alpha of a picture whose format has none; this sets it back to
// 255 over the whole surface. Clearing with 0x80FF0000 stores the premultiplied 0x80800000, which
// becomes 0xFF800000, the colour as seen over black.
void KeepOpaque(GpGraphics* g) {
  Frame& f = g->image->Active();
  if (IsAlphaPixelFormat(f.format)) return;
  // cairo wants a flush before its pixels are touched from outside and mark_dirty afterwards, or
  // it may work with stale contents.
  cairo_surface_flush(g->surface);
  unsigned char* data = cairo_image_surface_get_data(g->surface);
  int stride = cairo_image_surface_get_stride(g->surface);
  for (int32_t y = 0; y < f.height; ++y) {
    uint32_t* p = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int32_t x = 0; x < f.width; ++x) p[x] |= 0xFF000000;
  }
  cairo_surface_mark_dirty(g->surface);
}

}  // namespace fotgp

namespace {

// The whole of a picture scaled into the top-left of a graphics without
// transform or other clip, the way pictures are made smaller for sending,
// goes through our own scaler, which gives cairo's pixels several times
// faster; false leaves the drawing to cairo.
// Whether the clip of Cr, in device space, is the rectangle W x H at the
// origin.
bool ClipIsRect(cairo_t* Cr, double W, double H) {
  // cairo reports the rectangles in user space, so this has to be asked before the context is
  // moved or scaled. A clip that is not made of whole rectangles comes back with an error status
  // and counts as not plain.
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(Cr);
  bool plain = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 && clip->rectangles[0].x == 0 &&
               clip->rectangles[0].y == 0 && clip->rectangles[0].width == W && clip->rectangles[0].height == H;
  cairo_rectangle_list_destroy(clip);
  return plain;
}

// Returns true once the picture is drawn. On false the target is unchanged and the caller must
// paint with cairo, so a condition may be added here without losing a drawing.
bool OwnBestScale(GpGraphics* g, cairo_surface_t* src, bool plainClip, double dx, double dy, double dw, double dh,
                  double sx, double sy, double sw, double sh, int32_t shrink, double scx, double scy) {
  if (!plainClip || cairo_status(g->cr) != CAIRO_STATUS_SUCCESS || shrink != 1 || dx != 0 || dy != 0 || sx != 0 || sy != 0) return false;
  // DrawScaledBestOver blends source over target from the top-left corner, which rules out copying
  // mode and any base offset.
  if (g->compositing != CompositingModeSourceOver || g->baseDx != 0 || g->baseDy != 0) return false;
  static const double kIdentity[6] = {1, 0, 0, 1, 0, 0};
  if (!std::equal(std::begin(kIdentity), std::end(kIdentity), g->world.m)) return false;
  if (cairo_image_surface_get_format(src) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(g->surface) != CAIRO_FORMAT_ARGB32)
    return false;
  const int32_t w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
  // Only the whole source onto whole pixels qualifies: 320 x 240 onto 160 x 120 passes, while a
  // width of 160.5 would need a partly covered column and goes to cairo.
  if (sw != w || sh != h || dw != std::floor(dw) || dh != std::floor(dh)) return false;
  // The scaler writes straight to memory, so the target rectangle has to lie inside the surface.
  // Negative sizes have already failed in ClipIsRect, as clip rectangles have no negative width.
  if (dw > cairo_image_surface_get_width(g->surface) || dh > cairo_image_surface_get_height(g->surface)) return false;
  cairo_surface_flush(src);
  cairo_surface_flush(g->surface);
  bool done = DrawScaledBestOver(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(src)), w, h,
                                 cairo_image_surface_get_stride(src), scx, scy,
                                 reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(g->surface)),
                                 static_cast<int32_t>(dw), static_cast<int32_t>(dh),
                                 cairo_image_surface_get_stride(g->surface));
  if (done) cairo_surface_mark_dirty(g->surface);
  return done;
}

// Maps the source rectangle sx, sy, sw, sh onto dx, dy, dw, dh of the graphics. A negative width
// or height on one side mirrors the picture; a zero one draws nothing and still gives Ok.
GpStatus DrawImage(GpGraphics* g, GpImage* image, double dx, double dy, double dw, double dh, double sx, double sy,
                   double sw, double sh, const GpImageAttributes* attr) {
  if (!g || !image) return InvalidParameter;
  if (image->type != ImageTypeBitmap) return Ok;  // metafiles are not drawn
  // Source and target would be the same pixels, read and overwritten in one pass.
  if (image == g->image) return ObjectBusy;
  Frame& f = image->Active();
  GpStatus st = EnsureDecoded(image, f);
  if (st != Ok) return st;
  // These sizes become divisors and scale factors below; a zero would give an infinite scale or a
  // matrix that cannot be inverted.
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return Ok;
  std::vector<uint32_t> tmp;
  cairo_surface_t* src;
  int32_t shrink = 1;
  if (attr && attr->keyEnabled) {
    // The colour-key branch builds its copy at full size and does not shrink as SourceSurface
    // does, so oversized pictures stop here.
    if (f.width > kCairoMaxSide || f.height > kCairoMaxSide) return OutOfMemory;
    tmp.resize(static_cast<size_t>(f.width) * f.height);
    // A colour is keyed out only when blue, green and red each lie within the bounds, ends
    // included; alpha is not compared. With 0xF0F0F0 to 0xFFFFFF, 0xFFF8F8F8 matches, but
    // 0xFFF8F8E0 does not, because blue 0xE0 is below 0xF0.
    auto in = [&](ARGB c) {
      for (int s = 0; s < 24; s += 8) {
        uint32_t v = (c >> s) & 255;
        if (v < ((attr->keyLow >> s) & 255) || v > ((attr->keyHigh >> s) & 255)) return false;
      }
      return true;
    };
    for (int32_t y = 0; y < f.height; ++y)
      for (int32_t x = 0; x < f.width; ++x) {
        ARGB c = f.Get(x, y);
        // The key is tested on the straight colour, before premultiplying changes its channels; a
        // match becomes a fully transparent pixel.
        tmp[static_cast<size_t>(y) * f.width + x] = in(c) ? 0 : Premultiply(c);
      }
    src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(tmp.data()), CAIRO_FORMAT_ARGB32,
                                              f.width, f.height, f.width * 4);
  } else {
    src = SourceSurface(f, tmp, &shrink);
  }
  cairo_t* cr = g->cr;
  Begin(g, false);
  // The extended pattern has no end, so this clip is what confines the paint to the target
  // rectangle.
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  // read while user space is still device space
  const bool plainClip =
      OwnBestScaler() && FilterFor(g->interpolation, 1, 1) == CAIRO_FILTER_BEST && ClipIsRect(cr, dw, dh);
  // cairo applies the last transform first: move the source corner to the origin, scale, then move
  // to the target. With dx = 10, dw = 100, sx = 20 and sw = 50, scx is 2 and source x = 30 lands
  // at (30 - 20) * 2 + 10 = 30.
  double scx = dw / sw, scy = dh / sh;
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, scx, scy);
  cairo_translate(cr, -sx, -sy);
  // One pixel of a shrunken surface stands for shrink source pixels, and this makes up for it.
  cairo_scale(cr, shrink, shrink);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_filter_t filter = FilterFor(g->interpolation, std::fabs(scx) * shrink, std::fabs(scy) * shrink);
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  if (!(filter == CAIRO_FILTER_BEST && OwnBestScale(g, src, plainClip, dx, dy, dw, dh, sx, sy, sw, sh, shrink, scx, scy)))
    cairo_paint(cr);
  End(g);
  cairo_surface_destroy(src);
  // The error stays in the context, so after one failure later drawings on this graphics report
  // GenericError too.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return GenericError;
  KeepOpaque(g);
  return Ok;
}

}  // namespace

extern "C" {

// Opens a drawing context on the active frame. The image must outlive the graphics, which keeps a
// plain pointer to it and uses it until GdipDeleteGraphics.
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!image || !graphics) return InvalidParameter;
  *graphics = nullptr;
  if (image->type != ImageTypeBitmap) return NotImplemented;
  if (image->locks) return WrongState;
  Frame& f = image->Active();
  if (f.Indexed()) return OutOfMemory;  // as GDI+: no graphics on indexed bitmaps
  if (f.width > kCairoMaxSide || f.height > kCairoMaxSide) return OutOfMemory;
  GpStatus st = EnsureDecoded(image, f);
  if (st != Ok) return st;
  auto* g = new (std::nothrow) GpGraphics;
  if (!g) return OutOfMemory;
  g->image = image;
  if (f.straight || f.stride < 0) {
    // cairo takes neither straight alpha nor bottom-up rows.
    g->copied = true;
    g->surface = SourceSurface(f, g->tmp);
    // The snapshot lets WriteBack tell drawn pixels from untouched ones.
    g->before = g->tmp;
  } else {
    g->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(f.pixels), CAIRO_FORMAT_ARGB32,
                                                     f.width, f.height, f.stride);
  }
  g->cr = cairo_create(g->surface);
  // cairo_create hands back a context in an error state rather than null, so the status is what
  // tells of failure, and the context still has to be destroyed.
  if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(g->cr);
    cairo_surface_destroy(g->surface);
    delete g;
    return OutOfMemory;
  }
  // While this count is above zero GdipImageSelectActiveFrame refuses to switch, since Active()
  // must keep naming the frame being drawn on.
  ++image->graphics;
  *graphics = g;
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* g) {
  if (!g) return InvalidParameter;
  ReleaseImageDC(g);
  // Must come before the surface and the copies are released, as it reads all of them.
  WriteBack(g);
  cairo_destroy(g->cr);
  cairo_surface_finish(g->surface);
  cairo_surface_destroy(g->surface);
  --g->image->graphics;
  delete g;
  return Ok;
}

GpStatus GdipFlush(GpGraphics* g, int32_t) {
  if (!g) return InvalidParameter;
  cairo_surface_flush(g->surface);
  WriteBack(g);
  return Ok;
}

// Replaces the pixels, alpha included. The colour goes in straight, as cairo premultiplies it
// itself, and save and restore keep the operator and source from leaking into later drawing.
GpStatus GdipGraphicsClear(GpGraphics* g, ARGB color) {
  if (!g) return InvalidParameter;
  cairo_save(g->cr);
  cairo_set_operator(g->cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(g->cr, ((color >> 16) & 255) / 255.0, ((color >> 8) & 255) / 255.0, (color & 255) / 255.0,
                        (color >> 24) / 255.0);
  cairo_paint(g->cr);
  cairo_restore(g->cr);
  KeepOpaque(g);
  return Ok;
}

GpStatus GdipSetInterpolationMode(GpGraphics* g, InterpolationMode mode) {
  if (!g || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return InvalidParameter;
  // Default and low quality are bilinear, high quality is bicubic.
  if (mode == InterpolationModeDefault || mode == InterpolationModeLowQuality) mode = InterpolationModeBilinear;
  if (mode == InterpolationModeHighQuality) mode = InterpolationModeHighQualityBicubic;
  // The stored mode is the mapped one, so setting HighQuality reads back as HighQualityBicubic.
  g->interpolation = mode;
  return Ok;
}
GpStatus GdipGetInterpolationMode(GpGraphics* g, InterpolationMode* mode) {
  if (!g || !mode) return InvalidParameter;
  *mode = g->interpolation;
  return Ok;
}
GpStatus GdipSetSmoothingMode(GpGraphics* g, SmoothingMode mode) {
  if (!g || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  g->smoothing = mode;
  cairo_set_antialias(g->cr, mode == SmoothingModeHighQuality || mode == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_DEFAULT
                                                                                              : CAIRO_ANTIALIAS_NONE);
  return Ok;
}
GpStatus GdipGetSmoothingMode(GpGraphics* g, SmoothingMode* mode) {
  if (!g || !mode) return InvalidParameter;
  *mode = g->smoothing;
  return Ok;
}
// Recorded without touching the cairo context.
GpStatus GdipSetPixelOffsetMode(GpGraphics* g, PixelOffsetMode mode) {
  if (!g || mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return InvalidParameter;
  g->pixelOffset = mode;
  return Ok;
}
GpStatus GdipSetCompositingMode(GpGraphics* g, CompositingMode mode) {
  if (!g || (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy)) return InvalidParameter;
  g->compositing = mode;
  return Ok;
}
GpStatus GdipGetCompositingMode(GpGraphics* g, CompositingMode* mode) {
  if (!g || !mode) return InvalidParameter;
  *mode = g->compositing;
  return Ok;
}
GpStatus GdipSetPageUnit(GpGraphics* g, GpUnit unit) {
  // Pictures are drawn in pixels; the world unit is not a page unit.
  if (!g || unit < UnitDisplay || unit > UnitMillimeter) return InvalidParameter;
  // Accepting pixel units alone lets coordinates pass through with no conversion.
  if (unit != UnitDisplay && unit != UnitPixel) return NotImplemented;
  g->unit = unit;
  return Ok;
}
GpStatus GdipGetPageUnit(GpGraphics* g, GpUnit* unit) {
  if (!g || !unit) return InvalidParameter;
  *unit = g->unit;
  return Ok;
}

GpStatus GdipDrawImageRectRect(GpGraphics* g, GpImage* image, REAL dx, REAL dy, REAL dw, REAL dh, REAL sx, REAL sy,
                               REAL sw, REAL sh, GpUnit unit, const GpImageAttributes* attr, DrawImageAbort,
                               void*) {
  // The unit is checked before the pointers, so a wrong unit gives NotImplemented even with a null
  // image. The abort callback is not called.
  if (unit != UnitPixel && unit != UnitDisplay && unit != UnitWorld) return NotImplemented;
  return DrawImage(g, image, dx, dy, dw, dh, sx, sy, sw, sh, attr);
}
GpStatus GdipDrawImageRectRectI(GpGraphics* g, GpImage* image, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                                int32_t sx, int32_t sy, int32_t sw, int32_t sh, GpUnit unit,
                                const GpImageAttributes* attr, DrawImageAbort cb, void* data) {
  // REAL is a float and holds whole numbers exactly up to 16777216.
  return GdipDrawImageRectRect(g, image, REAL(dx), REAL(dy), REAL(dw), REAL(dh), REAL(sx), REAL(sy), REAL(sw), REAL(sh),
                               unit, attr, cb, data);
}
GpStatus GdipDrawImageRect(GpGraphics* g, GpImage* image, REAL x, REAL y, REAL w, REAL h) {
  if (!g || !image) return InvalidParameter;
  if (image->type != ImageTypeBitmap) return Ok;
  const Frame& f = image->Active();
  return DrawImage(g, image, x, y, w, h, 0, 0, f.width, f.height, nullptr);
}
GpStatus GdipDrawImageRectI(GpGraphics* g, GpImage* image, int32_t x, int32_t y, int32_t w, int32_t h) {
  return GdipDrawImageRect(g, image, REAL(x), REAL(y), REAL(w), REAL(h));
}
// Draws one source pixel to one unit of the graphics; the image's resolution plays no part.
GpStatus GdipDrawImageI(GpGraphics* g, GpImage* image, int32_t x, int32_t y) {
  if (!g || !image) return InvalidParameter;
  if (image->type != ImageTypeBitmap) return Ok;
  const Frame& f = image->Active();
  return DrawImage(g, image, x, y, f.width, f.height, 0, 0, f.width, f.height, nullptr);
}

GpStatus GdipCreateImageAttributes(GpImageAttributes** attributes) {
  if (!attributes) return InvalidParameter;
  *attributes = new (std::nothrow) GpImageAttributes;
  return *attributes ? Ok : OutOfMemory;
}
GpStatus GdipCloneImageAttributes(const GpImageAttributes* attributes, GpImageAttributes** clone) {
  if (!attributes || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpImageAttributes(*attributes);
  return *clone ? Ok : OutOfMemory;
}
GpStatus GdipDisposeImageAttributes(GpImageAttributes* attributes) {
  if (!attributes) return InvalidParameter;
  delete attributes;
  return Ok;
}
GpStatus GdipSetImageAttributesColorKeys(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable, ARGB low,
                                         ARGB high) {
  if (!attributes || type < ColorAdjustTypeDefault || type >= ColorAdjustTypeCount) return InvalidParameter;
  // Pictures are drawn with the default and bitmap adjustments only.
  if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return Ok;
  // Default and bitmap adjustments share one key range, so the later call wins.
  attributes->keyEnabled = enable != 0;
  attributes->keyLow = low;
  attributes->keyHigh = high;
  return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (!brush) return InvalidParameter;
  *brush = new (std::nothrow) GpBrush;
  if (!*brush) return OutOfMemory;
  (*brush)->color = color;
  return Ok;
}
GpStatus GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
  if (!brush || !color || brush->type != BrushTypeSolidColor) return InvalidParameter;
  *color = brush->color;
  return Ok;
}
GpStatus GdipSetSolidFillColor(GpSolidFill* brush, ARGB color) {
  if (!brush || brush->type != BrushTypeSolidColor) return InvalidParameter;
  brush->color = color;
  return Ok;
}
GpStatus GdipCloneBrush(GpBrush* brush, GpBrush** clone) {
  if (!brush || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpBrush(*brush);
  return *clone ? Ok : OutOfMemory;
}
GpStatus GdipDeleteBrush(GpBrush* brush) {
  if (!brush) return InvalidParameter;
  delete brush;
  return Ok;
}

}  // extern "C"
