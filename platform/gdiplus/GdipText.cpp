// Font families, fonts, string formats and text over pango: drawing,
// measuring and text added to paths.
#include <hb-ot.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "platform/gdiplus/FontAlias.h"
#include "platform/gdiplus/GpPaint.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"

// A family as callers hold it. Its metrics are in design units of the regular face, so they mean
// something only relative to emHeight. The listed flag decides ownership: GdipDeleteFontFamily
// leaves listed objects alone.
struct GpFontFamily {
  WideString name;     // as asked for (or as installed, for listed families)
  UTF8String family;   // the installed family
  bool listed = false;  // belongs to the installed collection
  // emHeight must not be zero, because the font height is divided by it. A zero in the other three
  // makes LoadMetrics fill in a fallback.
  uint16_t emHeight = 2048, ascent = 0, descent = 0, lineSpacing = 0;
};

// Holds its family by value, so the family it was created from may be deleted first.
struct GpFont {
  GpFontFamily family;
  REAL emSize = 0;
  int32_t style = 0;
  GpUnit unit = UnitPoint;
};

struct GpStringFormat {
  int32_t flags = 0;
  StringAlignment align = StringAlignmentNear;
  StringAlignment lineAlign = StringAlignmentNear;
  bool typographic = false;  // no padding beside the text
};

// Owns its families through pointers, so the addresses handed out by
// GdipGetFontCollectionFamilyList stay valid when the vector grows.
struct GpFontCollection {
  std::vector<std::unique_ptr<GpFontFamily>> families;
};

using namespace fotgp;

namespace fotgp {
// Hands out the mutex of fotgdi rather than one of its own, so code locking through either
// function excludes the other. Being recursive, it can be taken again by a thread that holds it.
std::recursive_mutex& TextLock() { return fotgdi::TextLock(); }
}  // namespace fotgp

namespace {

// Longer text is cut at this length, not refused.
constexpr int32_t kMaxText = 1 << 20;
// Has the same value as the limit in GdipPath.cpp. Both files grow the same paths, so the two
// should change together.
constexpr size_t kMaxPathPoints = size_t(1) << 24;

// The caller frees the result. Underline and strikeout are not part of a Pango description; LayOut
// adds them as attributes.
PangoFontDescription* Describe(const UTF8String& family, double pixels, int32_t style) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family.c_str());
  // An absolute size is in device units, so Pango applies no resolution of its own. The lower
  // bound keeps the size above zero.
  pango_font_description_set_absolute_size(d, std::max(pixels, 0.01) * PANGO_SCALE);
  pango_font_description_set_weight(d, style & FontStyleBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, style & FontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Design metrics of the family's regular face, as the font's tables give
// them: the Windows ascent and descent, the em and the line spacing.
void LoadMetrics(GpFontFamily& f) {
  // Callers hold TextLock. The size of 100 has no effect on the result, as the figures are read
  // through a second HarfBuzz font made from the face alone.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoFontDescription* d = Describe(f.family, 100, 0);
  PangoFont* font = pango_font_map_load_font(map, ctx, d);
  if (font) {
    // Both the font and the face are borrowed from Pango and are not released here; only hb,
    // created below, is destroyed.
    hb_font_t* scaled = pango_font_get_hb_font(font);
    hb_face_t* face = scaled ? hb_font_get_face(scaled) : nullptr;
    if (face) {
      hb_font_t* hb = hb_font_create(face);  // scale: one unit per design unit
      const unsigned upem = hb_face_get_upem(face);
      hb_position_t asc = 0, desc = 0, hasc = 0, hdesc = 0, gap = 0;
      if (!hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &asc)) asc = 0;
      if (!hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &desc)) desc = 0;
      hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &hasc);
      hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &hdesc);
      hb_ot_metrics_get_position(hb, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &gap);
      // Fonts without usable Windows values fall back to the horizontal header. Its descender is
      // negative below the baseline, hence the sign change.
      if (asc <= 0) asc = hasc;
      if (desc <= 0) desc = -hdesc;
      // Limits the values to what uint16_t can hold, where a plain cast would wrap around.
      auto clamp16 = [](long v) { return static_cast<uint16_t>(std::clamp<long>(v, 0, 65535)); };
      f.emHeight = clamp16(upem ? upem : 2048);
      f.ascent = clamp16(asc);
      f.descent = clamp16(std::labs(desc));
      // Takes the larger of the Windows height and the header height with its gap. Ascent 1900 and
      // descent 500 against 1800, -400 and a gap of 100 gives max(2400, 2300) = 2400.
      f.lineSpacing = clamp16(std::max<long>(long(asc) + std::labs(desc), long(hasc) - hdesc + gap));
      hb_font_destroy(hb);
    }
    g_object_unref(font);
  }
  // Reached with zeros when no font was loaded or its tables gave nothing. With an em of 2048 the
  // fallbacks are 1802, 245 and a spacing of 2047.
  if (!f.ascent) f.ascent = static_cast<uint16_t>(f.emHeight * 0.88);
  if (!f.descent) f.descent = static_cast<uint16_t>(f.emHeight * 0.12);
  if (!f.lineSpacing) f.lineSpacing = static_cast<uint16_t>(f.ascent + f.descent);
  pango_font_description_free(d);
  g_object_unref(ctx);
}

// At 96 dpi, 12 points are 12 * 96 / 72 = 16 pixels. Units in the default branch ignore dpi.
double PixelsOf(REAL size, GpUnit unit, double dpi = 96) {
  switch (unit) {
    case UnitPoint: return size * dpi / 72;
    case UnitInch: return size * dpi;
    case UnitDocument: return size * dpi / 300;
    case UnitMillimeter: return size * dpi / 25.4;
    default: return size;  // world, display and pixel: pixels here
  }
}

UTF8String TextOf(const WideChar* s, int32_t length) {
  // A negative length means the text ends at a null character, and the search for it stops at
  // kMaxText. A length of zero or more is taken as given, without looking for a null.
  if (length < 0) {
    length = 0;
    while (length < kMaxText && s[length]) ++length;
  }
  return WideToUtf8(WideString(s, s + std::min(length, kMaxText)));
}

// The text laid out for a rectangle: the layout and where its top-left goes.
struct TLaid {
  // Null until LayOut stores the layout here; the destructor then drops that reference.
  PangoLayout* Layout = nullptr;
  // X and Width describe the text without its padding, so the padded box starts at X - Pad and is
  // Width + 2 * Pad wide.
  double X = 0, Y = 0, Width = 0, Height = 0, Pad = 0;
  ~TLaid() {
    if (Layout) g_object_unref(Layout);
  }
};

// Shared by drawing, measuring and paths, so that all three place text alike. Callers hold
// TextLock and pass a fresh TLaid, since out.Layout is overwritten without releasing an earlier
// one.
void LayOut(cairo_t* cr, TLaid& out, const UTF8String& text, const UTF8String& family, double pixels, int32_t style,
            const GpRectF& rect, const GpStringFormat* format) {
  static const GpStringFormat kDefault;
  if (!format) format = &kDefault;
  PangoLayout* l = pango_cairo_create_layout(cr);
  cairo_font_options_t* fo = cairo_font_options_create();
  // Sizes that do not depend on the device grid, so measuring and drawing
  // agree under any transform.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango_layout_get_context(l), fo);
  cairo_font_options_destroy(fo);
  // The layout must be told that its context's font options changed, or it could go on using what
  // it worked out before.
  pango_layout_context_changed(l);
  PangoFontDescription* d = Describe(family, pixels, style);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  if (style & (FontStyleUnderline | FontStyleStrikeout)) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes ownership of each attribute inserted.
    if (style & FontStyleUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style & FontStyleStrikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(l, attrs);
    // The layout holds its own reference to the list, so this releases just the local one.
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
  // Outside the typographic format GDI+ leaves a sixth of the em on each side.
  const double pad = format->typographic ? 0 : pixels / 6;
  // Without a positive width there is nothing to wrap against, so the text runs on until its own
  // line breaks.
  const bool wrap = rect.Width > 0 && !(format->flags & StringFormatFlagsNoWrap);
  if (wrap) {
    // With 24 pixel text the padding is 4, so a rectangle 100 wide leaves 92 for the lines. The
    // lower bound matters for rectangles narrower than their padding: Pango reads a width of -1 as
    // no wrapping.
    pango_layout_set_width(l, static_cast<int>(std::max(1.0, rect.Width - 2 * pad) * PANGO_SCALE));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    // Pango aligns wrapped lines within the set width. Unwrapped text has no such width, so it is
    // positioned by hand below.
    pango_layout_set_alignment(l, format->align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                  : format->align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                         : PANGO_ALIGN_LEFT);
  }
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  const double lw = double(logical.width) / PANGO_SCALE, lh = double(logical.height) / PANGO_SCALE;
  out.Layout = l;
  out.Pad = pad;
  if (wrap) {
    out.X = rect.X + pad;
    out.Width = lw;
  } else {
    // With text 50 wide, padding 4 and a rectangle from 0 to 100, box is 58. Centred text starts
    // at 21 + 4 = 25, and far text at 42 + 4 = 46, which ends it 4 short of the edge. If the
    // rectangle has no width, the same sums centre the text on rect.X or end it just before.
    const double box = lw + 2 * pad;
    out.X = format->align == StringAlignmentCenter ? rect.X + (rect.Width - box) / 2 + pad
            : format->align == StringAlignmentFar  ? rect.X + rect.Width - box + pad
                                                   : rect.X + pad;
    out.Width = lw;
  }
  // The same holds vertically: with a height of zero, rect.Y acts as the middle or the bottom of
  // the text.
  out.Y = format->lineAlign == StringAlignmentCenter ? rect.Y + (rect.Height - lh) / 2
          : format->lineAlign == StringAlignmentFar  ? rect.Y + rect.Height - lh
                                                     : rect.Y;
  out.Height = lh;
  // The ink box of wrapped lines: where the logical extents start.
  if (wrap) out.X += double(logical.x) / PANGO_SCALE, out.Width = lw;
}

// A scratch cairo context for measuring and paths.
struct TScratch {
  // One pixel is enough, as nothing is rendered to it. S must stay declared before Cr, because
  // members are initialised in that order and Cr is created from S.
  cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* Cr = cairo_create(S);
  ~TScratch() {
    cairo_destroy(Cr);
    cairo_surface_destroy(S);
  }
};

}  // namespace

extern "C" {

// ---- families ----------------------------------------------------------------------

GpStatus GdipCreateFontFamilyFromName(const WideChar* name, GpFontCollection*, GpFontFamily** out) {
  if (!name || !out) return InvalidParameter;
  *out = nullptr;
  WideString face(name);
  // Empty and overlong names are reported as not found rather than as a bad parameter. By then the
  // caller's pointer is already null.
  if (face.empty() || face.size() > 255) return FontFamilyNotFound;
  std::lock_guard<std::recursive_mutex> lock(TextLock());
  UTF8String family = FotFontFamilyFor(face);
  // An uninstalled family is an error here, where Pango itself would quietly use a substitute.
  if (!FotFamilyInstalled(family)) return FontFamilyNotFound;
  auto* f = new (std::nothrow) GpFontFamily;
  if (!f) return OutOfMemory;
  // name keeps what the caller asked for, which GdipGetFamilyName returns; family is the one
  // handed to Pango.
  f->name = face;
  f->family = family;
  LoadMetrics(*f);
  *out = f;
  return Ok;
}
// The copy belongs to the caller even when the source is listed. If the flag were kept,
// GdipDeleteFontFamily would ignore the copy and its memory would be lost.
GpStatus GdipCloneFontFamily(GpFontFamily* f, GpFontFamily** clone) {
  if (!f || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpFontFamily(*f);
  if (!*clone) return OutOfMemory;
  (*clone)->listed = false;
  return Ok;
}
GpStatus GdipDeleteFontFamily(GpFontFamily* f) {
  if (!f) return InvalidParameter;
  // Listed families are owned by the installed collection, so deleting one succeeds without doing
  // anything.
  if (!f->listed) delete f;
  return Ok;
}
GpStatus GdipGetFamilyName(const GpFontFamily* f, WideChar* name, LANGID) {
  if (!f || !name) return InvalidParameter;
  // Writes at most 31 characters and a null, so the caller's buffer needs room for 32. The
  // language is ignored.
  size_t n = std::min<size_t>(f->name.size(), 31);
  std::copy(f->name.begin(), f->name.begin() + n, name);
  name[n] = 0;
  return Ok;
}
GpStatus GdipIsStyleAvailable(const GpFontFamily* f, int32_t, BOOL* available) {
  // fontconfig makes bold and italic of any face (synthesised when missing).
  if (!f || !available) return InvalidParameter;
  *available = TRUE;
  return Ok;
}
// The style is ignored here and in the three functions that follow, because only the regular face
// was measured.
GpStatus GdipGetEmHeight(const GpFontFamily* f, int32_t, uint16_t* v) {
  if (!f || !v) return InvalidParameter;
  *v = f->emHeight;
  return Ok;
}
GpStatus GdipGetCellAscent(const GpFontFamily* f, int32_t, uint16_t* v) {
  if (!f || !v) return InvalidParameter;
  *v = f->ascent;
  return Ok;
}
GpStatus GdipGetCellDescent(const GpFontFamily* f, int32_t, uint16_t* v) {
  if (!f || !v) return InvalidParameter;
  *v = f->descent;
  return Ok;
}
GpStatus GdipGetLineSpacing(const GpFontFamily* f, int32_t, uint16_t* v) {
  if (!f || !v) return InvalidParameter;
  *v = f->lineSpacing;
  return Ok;
}

GpStatus GdipNewInstalledFontCollection(GpFontCollection** out) {
  if (!out) return InvalidParameter;
  static GpFontCollection installed;
  static std::once_flag once;
  // The first call loads the metrics of every installed family, so it costs far more than later
  // ones. Simultaneous first calls wait until the list is complete, and all callers receive the
  // same object.
  std::call_once(once, [] {
    std::lock_guard<std::recursive_mutex> lock(TextLock());
    for (const UTF8String& n : FotInstalledFamilies()) {
      auto f = std::make_unique<GpFontFamily>();
      f->name = Utf8ToWide(n);
      f->family = n;
      f->listed = true;
      LoadMetrics(*f);
      installed.families.push_back(std::move(f));
    }
  });
  *out = &installed;
  return Ok;
}
GpStatus GdipDeleteFontCollection(GpFontCollection** c) {
  if (!c) return InvalidParameter;
  *c = nullptr;  // the installed collection lives with the process
  return Ok;
}
GpStatus GdipGetFontCollectionFamilyCount(GpFontCollection* c, int32_t* n) {
  if (!c || !n) return InvalidParameter;
  *n = static_cast<int32_t>(c->families.size());
  return Ok;
}
// The pointers stay owned by the collection. Asking for 10 families when 3 are installed fills 3
// entries and sets found to 3.
GpStatus GdipGetFontCollectionFamilyList(GpFontCollection* c, int32_t sought, GpFontFamily** list, int32_t* found) {
  if (!c || !list || !found || sought < 0) return InvalidParameter;
  int32_t n = std::min<int32_t>(sought, static_cast<int32_t>(c->families.size()));
  for (int32_t i = 0; i < n; ++i) list[i] = c->families[i].get();
  *found = n;
  return Ok;
}

// ---- fonts ---------------------------------------------------------------------------

GpStatus GdipCreateFont(const GpFontFamily* f, REAL emSize, int32_t style, GpUnit unit, GpFont** out) {
  if (!out) return InvalidParameter;
  *out = nullptr;
  // NaN fails the first size test and infinity the second. UnitDisplay lies inside the enum's
  // range, so it needs a test of its own.
  if (!f || !(emSize > 0) || emSize > 1e5f || unit < UnitWorld || unit > UnitMillimeter || unit == UnitDisplay)
    return InvalidParameter;
  auto* font = new (std::nothrow) GpFont;
  if (!font) return OutOfMemory;
  font->family = *f;
  // A font's family is a private copy, even when it was made from a listed one.
  font->family.listed = false;
  font->emSize = emSize;
  // Keeps the four style bits: bold, italic, underline and strikeout.
  font->style = style & 15;
  font->unit = unit;
  *out = font;
  return Ok;
}
GpStatus GdipCloneFont(GpFont* font, GpFont** clone) {
  if (!font || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpFont(*font);
  return *clone ? Ok : OutOfMemory;
}
GpStatus GdipDeleteFont(GpFont* font) {
  if (!font) return InvalidParameter;
  delete font;
  return Ok;
}
// Returns a new family that the caller deletes, not a pointer into the font.
GpStatus GdipGetFamily(GpFont* font, GpFontFamily** family) {
  if (!font || !family) return InvalidParameter;
  return GdipCloneFontFamily(&font->family, family);
}
GpStatus GdipGetFontStyle(GpFont* font, int32_t* style) {
  if (!font || !style) return InvalidParameter;
  *style = font->style;
  return Ok;
}
GpStatus GdipGetFontSize(GpFont* font, REAL* size) {
  if (!font || !size) return InvalidParameter;
  *size = font->emSize;
  return Ok;
}
GpStatus GdipGetFontUnit(GpFont* font, GpUnit* unit) {
  if (!font || !unit) return InvalidParameter;
  *unit = font->unit;
  return Ok;
}
// Scales the line spacing from design units to pixels. For 12 points at 96 dpi, a spacing of 2400
// and an em of 2048 give 16 * 2400 / 2048 = 18.75.
GpStatus GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height) {
  if (!font || !height || !(dpi > 0)) return InvalidParameter;
  const GpFontFamily& f = font->family;
  *height = static_cast<REAL>(PixelsOf(font->emSize, font->unit, dpi) * f.lineSpacing / f.emHeight);
  return Ok;
}
// The graphics object is ignored and 96 dpi assumed, the same default PixelsOf uses for drawing.
GpStatus GdipGetFontHeight(const GpFont* font, const GpGraphics*, REAL* height) {
  return GdipGetFontHeightGivenDPI(font, 96, height);
}

// ---- string formats --------------------------------------------------------------------

GpStatus GdipCreateStringFormat(int32_t flags, LANGID, GpStringFormat** out) {
  if (!out) return InvalidParameter;
  *out = new (std::nothrow) GpStringFormat;
  if (!*out) return OutOfMemory;
  (*out)->flags = flags;
  return Ok;
}
// Each call makes a new object, which the caller deletes like any other format.
GpStatus GdipStringFormatGetGenericDefault(GpStringFormat** out) { return GdipCreateStringFormat(0, 0, out); }
GpStatus GdipStringFormatGetGenericTypographic(GpStringFormat** out) {
  GpStatus st = GdipCreateStringFormat(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit |
                                           StringFormatFlagsNoClip,
                                       0, out);
  // The flag has no setter of its own: it is set here and copied by GdipCloneStringFormat. It
  // makes LayOut use no padding.
  if (st == Ok) (*out)->typographic = true;
  return st;
}
GpStatus GdipCloneStringFormat(const GpStringFormat* f, GpStringFormat** out) {
  if (!f || !out) return InvalidParameter;
  *out = new (std::nothrow) GpStringFormat(*f);
  return *out ? Ok : OutOfMemory;
}
GpStatus GdipDeleteStringFormat(GpStringFormat* f) {
  if (!f) return InvalidParameter;
  delete f;
  return Ok;
}
GpStatus GdipSetStringFormatFlags(GpStringFormat* f, int32_t flags) {
  if (!f) return InvalidParameter;
  f->flags = flags;
  return Ok;
}
GpStatus GdipGetStringFormatFlags(const GpStringFormat* f, int32_t* flags) {
  if (!f || !flags) return InvalidParameter;
  *flags = f->flags;
  return Ok;
}
GpStatus GdipSetStringFormatAlign(GpStringFormat* f, StringAlignment a) {
  if (!f || a < StringAlignmentNear || a > StringAlignmentFar) return InvalidParameter;
  f->align = a;
  return Ok;
}
GpStatus GdipGetStringFormatAlign(const GpStringFormat* f, StringAlignment* a) {
  if (!f || !a) return InvalidParameter;
  *a = f->align;
  return Ok;
}
GpStatus GdipSetStringFormatLineAlign(GpStringFormat* f, StringAlignment a) {
  if (!f || a < StringAlignmentNear || a > StringAlignmentFar) return InvalidParameter;
  f->lineAlign = a;
  return Ok;
}
GpStatus GdipGetStringFormatLineAlign(const GpStringFormat* f, StringAlignment* a) {
  if (!f || !a) return InvalidParameter;
  *a = f->lineAlign;
  return Ok;
}

// ---- text ------------------------------------------------------------------------------------

GpStatus GdipDrawString(GpGraphics* g, const WideChar* string, int32_t length, const GpFont* font,
                        const GpRectF* rect, const GpStringFormat* format, const GpBrush* brush) {
  if (!g || !string || !font || !rect || !brush) return InvalidParameter;
  UTF8String text = TextOf(string, length);
  // Returns before Begin, so there is nothing for End to undo.
  if (text.empty()) return Ok;
  std::lock_guard<std::recursive_mutex> lock(TextLock());
  // Paired with End below; a return added in between would skip it.
  Begin(g);
  cairo_t* cr = g->cr;
  const bool bilevel = g->textHint == TextRenderingHintSingleBitPerPixel ||
                       g->textHint == TextRenderingHintSingleBitPerPixelGridFit;
  cairo_set_antialias(cr, bilevel ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
  // Clips to the rectangle unless the format forbids it. A rectangle without width or height is
  // only an anchor point, and clipping to it would hide all the text.
  if (!(format && (format->flags & StringFormatFlagsNoClip)) && rect->Width > 0 && rect->Height > 0) {
    cairo_rectangle(cr, rect->X, rect->Y, rect->Width, rect->Height);
    cairo_clip(cr);
  }
  TLaid laid;
  LayOut(cr, laid, text, font->family.family, PixelsOf(font->emSize, font->unit), font->style, *rect, format);
  PangoRectangle logical;
  pango_layout_get_extents(laid.Layout, nullptr, &logical);
  // For wrapped text LayOut has added the logical offset to X, while Pango applies it again when
  // it places the lines. Taking it off gives the layout's origin: centred lines that start 20 in
  // would otherwise land 40 in.
  cairo_move_to(cr, laid.X - double(logical.x) / PANGO_SCALE, laid.Y);
  // The glyphs become a path, so the brush fills them like any other shape. The winding rule keeps
  // overlapping outlines solid.
  pango_cairo_layout_path(cr, laid.Layout);
  GpStatus st = FillCurrent(g, brush, FillModeWinding);
  End(g);
  return st;
}

GpStatus GdipMeasureString(GpGraphics* g, const WideChar* string, int32_t length, const GpFont* font,
                           const GpRectF* rect, const GpStringFormat* format, GpRectF* box, int32_t* fitted,
                           int32_t* lines) {
  if (!g || !string || !font || !rect || !box) return InvalidParameter;
  UTF8String text = TextOf(string, length);
  std::lock_guard<std::recursive_mutex> lock(TextLock());
  // Measuring runs on a scratch context, so the transform and state of g do not affect the result;
  // g is only checked for null.
  TScratch scratch;
  TLaid laid;
  LayOut(scratch.Cr, laid, text, font->family.family, PixelsOf(font->emSize, font->unit), font->style, *rect, format);
  // Adds back the padding that LayOut left out of Width. Empty text is reported with no width,
  // though it keeps the height of a line.
  double w = text.empty() ? 0 : laid.Width + 2 * laid.Pad;
  double x = laid.X - laid.Pad;
  // The box is cut to the rectangle only along sides that have a positive size; zero means
  // unlimited.
  if (rect->Width > 0 && w > rect->Width) w = rect->Width;
  double h = laid.Height;
  if (rect->Height > 0 && h > rect->Height) h = rect->Height;
  *box = {REAL(x), REAL(laid.Y), REAL(w), REAL(h)};
  if (fitted) {
    int32_t n = 0;
    // Follows the length rule of TextOf, including its limit, and counts in the caller's
    // characters rather than in UTF-8 bytes.
    if (length < 0)
      while (n < kMaxText && string[n]) ++n;
    else
      n = std::min(length, kMaxText);
    *fitted = n;
  }
  // Pango counts one line even in an empty layout, so empty text is handled apart.
  if (lines) *lines = text.empty() ? 0 : pango_layout_get_line_count(laid.Layout);
  return Ok;
}

// Adds the glyph outlines to the path. emSize goes to LayOut as it is, without PixelsOf, because
// no unit comes with it.
GpStatus GdipAddPathString(GpPath* path, const WideChar* string, int32_t length, const GpFontFamily* family,
                           int32_t style, REAL emSize, const GpRectF* rect, const GpStringFormat* format) {
  if (!path || !string || !family || !rect || !(emSize > 0) || emSize > 1e5f) return InvalidParameter;
  UTF8String text = TextOf(string, length);
  if (text.empty()) return Ok;
  std::lock_guard<std::recursive_mutex> lock(TextLock());
  TScratch scratch;
  TLaid laid;
  LayOut(scratch.Cr, laid, text, family->family, emSize, style, *rect, format);
  PangoRectangle logical;
  pango_layout_get_extents(laid.Layout, nullptr, &logical);
  cairo_move_to(scratch.Cr, laid.X - double(logical.x) / PANGO_SCALE, laid.Y);
  pango_cairo_layout_path(scratch.Cr, laid.Layout);
  cairo_path_t* p = cairo_copy_path(scratch.Cr);
  // cairo returns a path object even on failure, with the error in its status, so it is destroyed
  // on this way out too.
  if (p->status != CAIRO_STATUS_SUCCESS) {
    cairo_path_destroy(p);
    return OutOfMemory;
  }
  // num_data counts headers as well as points, so it overstates what will be added: a curve takes
  // four entries for three points. Testing before the loop leaves the path untouched on refusal.
  if (path->points.size() + static_cast<size_t>(p->num_data) > kMaxPathPoints) {
    cairo_path_destroy(p);
    return OutOfMemory;
  }
  // header.length covers the header and its points, so the step lands on the next header. Entry 0
  // is the header itself and the points begin at d[1].
  for (int i = 0; i < p->num_data; i += p->data[i].header.length) {
    const cairo_path_data_t* d = &p->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        // Points are stored directly, not through the helpers in GdipPath.cpp, so this code must
        // itself keep points and types in step and set newFigure.
        path->points.push_back({REAL(d[1].point.x), REAL(d[1].point.y)});
        path->types.push_back(PathPointTypeStart);
        path->newFigure = false;
        break;
      case CAIRO_PATH_LINE_TO:
        path->points.push_back({REAL(d[1].point.x), REAL(d[1].point.y)});
        path->types.push_back(PathPointTypeLine);
        break;
      case CAIRO_PATH_CURVE_TO:
        for (int k = 1; k <= 3; ++k) {
          path->points.push_back({REAL(d[k].point.x), REAL(d[k].point.y)});
          path->types.push_back(PathPointTypeBezier);
        }
        break;
      case CAIRO_PATH_CLOSE_PATH:
        if (!path->types.empty()) path->types.back() |= PathPointTypeCloseSubpath;
        path->newFigure = true;
        break;
    }
  }
  // Whatever is added next starts its own figure and is not joined by a line to the last glyph.
  path->newFigure = true;
  cairo_path_destroy(p);
  return Ok;
}
GpStatus GdipAddPathStringI(GpPath* path, const WideChar* string, int32_t length, const GpFontFamily* family,
                            int32_t style, REAL emSize, const GpRect* rect, const GpStringFormat* format) {
  // rect is read here, so it is checked here; GdipAddPathString checks the other arguments.
  if (!rect) return InvalidParameter;
  GpRectF r{REAL(rect->X), REAL(rect->Y), REAL(rect->Width), REAL(rect->Height)};
  return GdipAddPathString(path, string, length, family, style, emSize, &r, format);
}

}  // extern "C"
