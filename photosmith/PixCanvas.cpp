/*
 * Resolves fonts to installed families and lets cairo and pango draw on a 32-bit picture. A canvas
 * keeps two pixel buffers: the one cairo paints into and a copy of the state last written back.
 * Flush, which the destructor also runs, compares them and converts the differing pixels to
 * straight alpha. The picture must therefore outlive the canvas and keep its size, and direct
 * changes to it in the meantime are not seen by the canvas. Text passes from a CPixFont through
 * NewLayout to a layout that the caller draws or measures and then releases.
 */
#include "photosmith/PixCanvas.h"


#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdiplus/FontAlias.h"
#include "platform/rtl/StrUtils.h"

namespace {

inline uint32_t Premul(uint32_t c) {
  uint32_t a = c >> 24;
  if (a == 255) return c;
  if (a == 0) return 0;
  auto m = [a](uint32_t v) {
    uint32_t t = v * a + 128;
    // Divides by 255 with rounding but without a division: v = 200 at a = 128 gives t = 25728 and
    // a result of 100.
    return (t + (t >> 8)) >> 8;
  };
  return a << 24 | m(c >> 16 & 255) << 16 | m(c >> 8 & 255) << 8 | m(c & 255);
}

inline uint32_t Unpremul(uint32_t c) {
  uint32_t a = c >> 24;
  if (a == 255) return c;
  if (a == 0) return 0;
  // Rounds to nearest, yet the round trip loses detail: 200 at alpha 128 is stored as 100 and
  // comes back as 199. Flush avoids this for untouched pixels by skipping them. The cap covers a
  // channel larger than its alpha.
  auto d = [a](uint32_t v) { return std::min<uint32_t>((v * 255 + a / 2) / a, 255); };
  return a << 24 | d(c >> 16 & 255) << 16 | d(c >> 8 & 255) << 8 | d(c & 255);
}

}  // namespace

bool PixFamilyInstalled(const UTF8String& Family) { return !Family.empty() && FotFamilyInstalled(Family); }

std::vector<UTF8String> PixInstalledFamilies() { return FotInstalledFamilies(); }

CPixFont::CPixFont(const WideString& Face, double PixelSize, int32_t Style) : FStyle(Style), FSize(PixelSize) {
  UTF8String family = FotFontFamilyFor(Face);
  // Written as a negated test so that a NaN size is refused too. On refusal FDesc stays null,
  // which is what Valid reports.
  if (!(PixelSize > 0) || PixelSize > 10000 || !PixFamilyInstalled(family)) return;
  FDesc = pango_font_description_new();
  pango_font_description_set_family(FDesc, family.c_str());
  // An absolute size is in pixels rather than points, counted in units of 1 / PANGO_SCALE.
  pango_font_description_set_absolute_size(FDesc, PixelSize * PANGO_SCALE);
  pango_font_description_set_weight(FDesc, Style & PixFontBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(FDesc, Style & PixFontItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
}

CPixFont::~CPixFont() {
  if (FDesc) pango_font_description_free(FDesc);
}

double CPixFont::LineHeight() const {
  if (!FDesc) return 0;
  // The default font map belongs to pango and is not released here; the context and the metrics
  // are.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoFontMetrics* m = pango_context_get_metrics(ctx, FDesc, nullptr);
  double h = double(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / PANGO_SCALE;
  pango_font_metrics_unref(m);
  g_object_unref(ctx);
  return h;
}

CPixCanvas::CPixCanvas(CPixDib& Target) : FTarget(Target) {
  if (Target.Empty() || Target.BitCount() != 32) return;
  const int32_t w = Target.Width(), h = Target.Height();
  FPixels.resize(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(Target.Row(y));
    uint32_t* d = &FPixels[static_cast<size_t>(y) * w];
    for (int32_t x = 0; x < w; ++x) d[x] = Premul(s[x]);
  }
  FOriginal = FPixels;
  // cairo paints straight into FPixels, so that vector must not be resized while the surface
  // exists.
  FSurface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(FPixels.data()),
                                                 CAIRO_FORMAT_ARGB32, w, h, w * 4);
  FCr = cairo_create(FSurface);
  if (cairo_status(FCr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(FCr);
    cairo_surface_destroy(FSurface);
    FCr = nullptr;
    FSurface = nullptr;
    return;
  }
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(FCr, fo);
  cairo_font_options_destroy(fo);
}

CPixCanvas::~CPixCanvas() {
  if (!FCr) return;
  // Must come before the surface is destroyed, and needs FTarget to be still alive.
  Flush();
  cairo_destroy(FCr);
  cairo_surface_finish(FSurface);
  cairo_surface_destroy(FSurface);
}

void CPixCanvas::Flush() {
  if (!FCr) return;
  cairo_surface_flush(FSurface);
  const int32_t w = FTarget.Width(), h = FTarget.Height();
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* d = reinterpret_cast<uint32_t*>(FTarget.Row(y));
    const size_t row = static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x)
      if (FPixels[row + x] != FOriginal[row + x]) d[x] = Unpremul(FPixels[row + x]);
  }
  // The new baseline makes a later Flush write only what was drawn after this one.
  FOriginal = FPixels;
}

void CPixCanvas::SetAntiAlias(bool On) {
  if (FCr) cairo_set_antialias(FCr, On ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// The caller owns the layout and must release it with g_object_unref. The canvas must be Ok, as
// FCr is used without a check.
PangoLayout* CPixCanvas::NewLayout(const CPixFont& Font, const WideString& Text) {
  PangoLayout* layout = pango_cairo_create_layout(FCr);
  if (Font.Valid()) pango_layout_set_font_description(layout, Font.Desc());
  UTF8String utf8 = WideToUtf8(Text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_width(layout, -1);
  if (Font.Style() & (PixFontUnderline | PixFontStrikeout)) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (Font.Style() & PixFontUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (Font.Style() & PixFontStrikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list, so ours can go.
    pango_attr_list_unref(attrs);
  }
  return layout;
}

void CPixCanvas::LayoutSize(PangoLayout* Layout, double& W, double& H) {
  PangoRectangle ink, logical;
  pango_layout_get_extents(Layout, &ink, &logical);
  // The box offset is included and the fraction kept; RenderText truncates the result.
  W = double(logical.x + logical.width) / PANGO_SCALE;
  H = double(logical.y + logical.height) / PANGO_SCALE;
}

void CPixCanvas::SetColorref(uint32_t C) { SetArgb(ColorrefToArgb(C)); }

void CPixCanvas::SetArgb(uint32_t C) {
  if (FCr)
    cairo_set_source_rgba(FCr, (C >> 16 & 255) / 255.0, (C >> 8 & 255) / 255.0, (C & 255) / 255.0,
                          (C >> 24) / 255.0);
}

void PixMeasureText(const CPixFont& Font, const WideString& Text, double& W, double& H) {
  W = H = 0;
  if (!Font.Valid() || Text.empty()) return;
  // A layout needs a cairo context, so a one-pixel picture supplies one with the same setup as
  // real drawing. When a step fails, W and H stay 0.
  CPixDib scratch;
  if (!scratch.Create(1, 1, 32)) return;
  CPixCanvas c(scratch);
  if (!c.Ok()) return;
  PangoLayout* layout = c.NewLayout(Font, Text);
  CPixCanvas::LayoutSize(layout, W, H);
  g_object_unref(layout);
}
