// Fonts and text through pango and fontconfig: LOGFONT requests, metrics,
// extents, TextOut and DrawText with its layout flags.  Face names resolve
// through the alias table shared with GDI+; Chinese text falls back to
// WenQuanYi Micro Hei.
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/gdiplus/FontAlias.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/GdiInternal.h"

namespace fotgdi {

TFont::~TFont() {
  if (Desc) pango_font_description_free(Desc);
}

// Text work runs one thread at a time: fontconfig, cairo's font caches and
// harfbuzz are shared by every font map of the process (GDI+ text too).
std::recursive_mutex& TextLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

}  // namespace fotgdi

using namespace fotgdi;

namespace {

constexpr const char* kDefaultFamily = "DejaVu Sans";
constexpr const char* kChineseFamily = "WenQuanYi Micro Hei";


// One font map and context per thread: pango objects are not shared across
// threads.
struct TPango {
  PangoFontMap* Map = nullptr;
  PangoContext* Ctx = nullptr;
  PangoLayout* Layout = nullptr;
  TPango() {
    Map = pango_cairo_font_map_new();
    Ctx = pango_font_map_create_context(Map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(Ctx, o);
    cairo_font_options_destroy(o);
    pango_cairo_context_set_resolution(Ctx, 96);
    Layout = pango_layout_new(Ctx);
  }
  ~TPango() {
    std::lock_guard<std::recursive_mutex> g(TextLock());
    g_object_unref(Layout);
    g_object_unref(Ctx);
    g_object_unref(Map);
  }
};
TPango& Pango() {
  thread_local TPango p;
  return p;
}

PangoFontDescription* MakeDesc(const UTF8String& Families, int Em, const LOGFONTW& Lf) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, Families.c_str());
  pango_font_description_set_absolute_size(d, Em * PANGO_SCALE);
  int w = Lf.lfWeight == 0 ? 400 : std::clamp<int>(Lf.lfWeight, 100, 1000);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(w));
  pango_font_description_set_style(d, Lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void Metrics(PangoFontDescription* D, int& Ascent, int& Descent, int& Ave, int& Max) {
  // Asking pango for metrics loads the fonts of the description, and fonts
  // are made again and again (a canvas's font after every change); the
  // answer per description is kept.  Called under the text lock.
  static std::unordered_map<std::string, std::array<int, 4>> known;
  char* name = pango_font_description_to_string(D);
  std::string key = name ? name : "";
  g_free(name);
  auto hit = known.find(key);
  if (hit != known.end()) {
    Ascent = hit->second[0];
    Descent = hit->second[1];
    Ave = hit->second[2];
    Max = hit->second[3];
    return;
  }
  TPango& p = Pango();
  PangoFontMetrics* m = pango_context_get_metrics(p.Ctx, D, pango_language_from_string("en"));
  Ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
  Descent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
  Ave = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
  Max = PANGO_PIXELS(pango_font_metrics_get_approximate_digit_width(m)) * 2;
  pango_font_metrics_unref(m);
  if (known.size() >= 1024) known.clear();
  known.emplace(std::move(key), std::array<int, 4>{Ascent, Descent, Ave, Max});
}

std::shared_ptr<TFont> MakeFontUncached(const LOGFONTW& Lf, const WideString& face);

namespace {

// Fonts made already, by everything of their LOGFONT that counts: controls
// make the same font for every item they draw, and each new one asks pango
// for its metrics.  The font data never changes once made, so handles share it.
std::string FontKey(const LOGFONTW& Lf, const WideString& Face) {
  // The fields' bytes as they are: a key made for every font a paint
  // selects, so no numbers are written out.
  const int32_t v[] = {static_cast<int32_t>(Lf.lfHeight),     static_cast<int32_t>(Lf.lfWidth),
                       static_cast<int32_t>(Lf.lfEscapement), static_cast<int32_t>(Lf.lfOrientation),
                       static_cast<int32_t>(Lf.lfWeight),     Lf.lfItalic,
                       Lf.lfUnderline,                        Lf.lfStrikeOut,
                       Lf.lfCharSet,                          Lf.lfOutPrecision,
                       Lf.lfClipPrecision,                    Lf.lfQuality,
                       Lf.lfPitchAndFamily};
  std::string k(reinterpret_cast<const char*>(v), sizeof v);
  k.append(reinterpret_cast<const char*>(Face.data()), Face.size() * sizeof(char16_t));
  return k;
}

}  // namespace

std::shared_ptr<TFont> MakeFont(const LOGFONTW& Lf) {
  std::lock_guard<std::recursive_mutex> g(TextLock());
  WideString face(Lf.lfFaceName, std::find(Lf.lfFaceName, Lf.lfFaceName + LF_FACESIZE, u'\0'));
  static std::unordered_map<std::string, std::shared_ptr<TFont>> made;
  std::string madeKey = FontKey(Lf, face);
  if (auto it = made.find(madeKey); it != made.end()) return it->second;
  if (made.size() >= 512) made.clear();
  auto f = MakeFontUncached(Lf, face);
  if (f) made.emplace(std::move(madeKey), f);
  return f;
}

std::shared_ptr<TFont> MakeFontUncached(const LOGFONTW& Lf, const WideString& face) {
  UTF8String family = face.empty() ? UTF8String(kDefaultFamily) : FotFontFamilyFor(face);
  if (!FotFamilyInstalled(family)) return nullptr;
  auto f = std::make_shared<TFont>();
  f->Lf = Lf;
  f->Families = family == kChineseFamily ? family : family + "," + kChineseFamily;
  int em = Lf.lfHeight < 0 ? -Lf.lfHeight : Lf.lfHeight == 0 ? 12 : Lf.lfHeight;
  em = std::clamp(em, 1, 2000);
  int asc = 0, desc = 0, ave = 0, mx = 0;
  PangoFontDescription* d = MakeDesc(f->Families, em, Lf);
  Metrics(d, asc, desc, ave, mx);
  if (Lf.lfHeight > 0 && asc + desc > 0) {
    // A positive height is the cell height: ascent plus descent.
    int em2 = std::max(1, static_cast<int>(std::lround(double(em) * em / (asc + desc))));
    pango_font_description_free(d);
    em = em2;
    d = MakeDesc(f->Families, em, Lf);
    Metrics(d, asc, desc, ave, mx);
  }
  f->Desc = d;
  f->Em = em;
  char* key = pango_font_description_to_string(d);
  f->Key = key ? key : "";
  g_free(key);
  f->Key += "|" + std::to_string(Lf.lfUnderline != 0) + std::to_string(Lf.lfStrikeOut != 0) + "|" +
            std::to_string(Lf.lfQuality) + "|" + std::to_string(Lf.lfEscapement);
  TEXTMETRICW& tm = f->Tm;
  tm.tmAscent = asc;
  tm.tmDescent = desc;
  tm.tmHeight = asc + desc;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - em);
  tm.tmExternalLeading = 0;
  tm.tmAveCharWidth = std::max(1, ave);
  tm.tmMaxCharWidth = std::max(tm.tmAveCharWidth, std::max(mx, em));
  tm.tmWeight = Lf.lfWeight == 0 ? FW_NORMAL : Lf.lfWeight;
  tm.tmItalic = Lf.lfItalic;
  tm.tmUnderlined = Lf.lfUnderline;
  tm.tmStruckOut = Lf.lfStrikeOut;
  tm.tmCharSet = Lf.lfCharSet;
  tm.tmPitchAndFamily = 0x06;  // variable pitch, TrueType
  return f;
}

// The layout of the thread, set to Text in Font.
PangoLayout* Layout(const TFont& F, std::u16string_view Text, bool Underline = false) {
  TPango& p = Pango();
  pango_layout_set_font_description(p.Layout, F.Desc);
  UTF8String u = WideToUtf8(Text);
  pango_layout_set_text(p.Layout, u.data(), static_cast<int>(u.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  if (F.Lf.lfUnderline || Underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (F.Lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(p.Layout, attrs);
  pango_attr_list_unref(attrs);
  return p.Layout;
}

// Tables by text, looked up with the caller's text as it is (no copy).
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view S) const { return std::hash<std::u16string_view>{}(S); }
};
struct TTextEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view A, std::u16string_view B) const { return A == B; }
};
template <class V>
using TByText = std::unordered_map<std::u16string, V, TTextHash, TTextEqual>;

// Widths already measured, per font: lists and labels measure the same texts
// over and over (to place, to cut with dots, to draw), and every measure
// shapes the text anew.  The font asked for last is kept, as texts come in
// runs of one font.  Used under the text lock, as the layout is.
struct TWidthCache {
  static constexpr size_t Limit = 16384;
  std::unordered_map<std::string, TByText<int>> ByFont;
  size_t Count = 0;
  std::string LastFont;
  TByText<int>* Last = nullptr;
  TByText<int>& Of(const std::string& Font) {
    if (!Last || Font != LastFont) {
      Last = &ByFont[Font];
      LastFont = Font;
    }
    return *Last;
  }
};

int Width(const TDC& dc, const TFont& F, std::u16string_view Text) {
  if (Text.empty()) return 0;
  static TWidthCache cache;
  int w;
  auto& widths = cache.Of(F.Key);
  auto hit = widths.find(Text);
  if (hit != widths.end()) {
    w = hit->second;
  } else {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(Layout(F, Text), nullptr, &logical);
    w = logical.width;
    if (cache.Count >= TWidthCache::Limit) {
      cache.ByFont.clear();
      cache.Last = nullptr;
      cache.Count = 0;
    }
    cache.Of(F.Key).emplace(std::u16string(Text), w);
    ++cache.Count;
  }
  return w + dc.S.CharExtra * static_cast<int>(Text.size());
}

// The x position after each UTF-16 unit of Text, from one shaping: the right
// edge of the glyph cluster the unit belongs to.
std::vector<int> ShapeAdvances(const TDC& dc, const TFont& F, std::u16string_view Text) {
  std::vector<int> adv(Text.size(), 0);
  if (Text.empty()) return adv;
  PangoLayout* lay = Layout(F, Text);
  std::vector<std::pair<int, int>> clusters;  // start byte, right edge
  PangoLayoutIter* it = pango_layout_get_iter(lay);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_cluster_extents(it, nullptr, &logical);
    clusters.emplace_back(pango_layout_iter_get_index(it), PANGO_PIXELS(logical.x + logical.width));
  } while (pango_layout_iter_next_cluster(it));
  pango_layout_iter_free(it);
  std::sort(clusters.begin(), clusters.end());
  int byte = 0, right = 0;
  size_t k = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    while (k < clusters.size() && clusters[k].first <= byte) right = std::max(right, clusters[k++].second);
    char16_t c = Text[i];
    bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < Text.size();
    byte += c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
    adv[i] = right + dc.S.CharExtra * static_cast<int>(i + 1);
    if (pair) {
      adv[i + 1] = adv[i];
      ++i;
    }
  }
  return adv;
}

// Advances already worked out, per font and character spacing: labels that
// wrap or end in dots are measured this way on every paint (icon views ask
// for each label's rectangle as well).  Used under the text lock.
struct TAdvanceCache {
  static constexpr size_t LimitUnits = size_t{1} << 20;
  std::unordered_map<std::string, TByText<std::vector<int>>> ByStyle;
  size_t Units = 0;
  std::string LastFont;
  int LastExtra = 0;
  TByText<std::vector<int>>* Last = nullptr;
  TByText<std::vector<int>>& Of(const std::string& Font, int Extra) {
    if (!Last || Extra != LastExtra || Font != LastFont) {
      Last = &ByStyle[Font + "|" + std::to_string(Extra)];
      LastFont = Font;
      LastExtra = Extra;
    }
    return *Last;
  }
};

std::vector<int> Advances(const TDC& dc, const TFont& F, std::u16string_view Text) {
  if (Text.empty()) return {};
  static TAdvanceCache cache;
  auto& table = cache.Of(F.Key, dc.S.CharExtra);
  if (auto hit = table.find(Text); hit != table.end()) return hit->second;
  std::vector<int> adv = ShapeAdvances(dc, F, Text);
  if (cache.Units + Text.size() > TAdvanceCache::LimitUnits) {
    cache.ByStyle.clear();
    cache.Last = nullptr;
    cache.Units = 0;
  }
  cache.Units += Text.size();
  cache.Of(F.Key, dc.S.CharExtra).emplace(std::u16string(Text), adv);
  return adv;
}

const TFont& FontOf(const TDC& dc) { return *dc.S.Font; }

// A line of text rasterised once: its coverage over a box placed relative to
// the cell's top-left in device pixels.  Cells sit on whole pixels, so the
// same line drawn anywhere has the same coverage.
struct TTextMask {
  int X = 0, Y = 0, W = 0, H = 0;
  std::vector<uint8_t> Bits;  // W x H, stride W
  // Per row the inked columns [first, end): most of the box is blank.
  std::vector<uint16_t> InkFirst, InkEnd;
};

// Lines already rasterised: lists and labels draw the same texts on every
// repaint and scroll, and shaping and rasterising are most of their cost.
// Keyed by everything that changes the coverage (font, text, the underlined
// character, character spacing); cleared whole when it grows too big.  Used
// under the text lock.
struct TMaskCache {
  static constexpr size_t LimitBytes = 16u << 20;
  std::unordered_map<std::string, TByText<TTextMask>> ByStyle;
  size_t Bytes = 0;
  // The style asked for last, found again without building its key.
  struct TLast {
    std::string Font;
    int Underline = -1, Extra = 0;
    bool Only = false;
    TByText<TTextMask>* Lines = nullptr;
  } Last;
};

TMaskCache& MaskCache() {
  static TMaskCache* cache = new TMaskCache;
  return *cache;
}

TTextMask RasterLine(const TDC& dc, const TFont& f, std::u16string_view Text, int UnderlineAt, bool OnlyUnderline) {
  TTextMask out;
  PangoLayout* lay = Layout(f, Text);
  if (UnderlineAt >= 0 && UnderlineAt < static_cast<int>(Text.size())) {
    UTF8String before = WideToUtf8(Text.substr(0, UnderlineAt));
    UTF8String ch = WideToUtf8(Text.substr(UnderlineAt, 1));
    PangoAttrList* attrs = pango_layout_get_attributes(lay);
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = static_cast<guint>(before.size());
    a->end_index = static_cast<guint>(before.size() + ch.size());
    pango_attr_list_insert(attrs, a);
    pango_layout_set_attributes(lay, attrs);
  }
  if (dc.S.CharExtra) {
    PangoAttrList* attrs = pango_layout_get_attributes(lay);
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(dc.S.CharExtra * PANGO_SCALE));
    pango_layout_set_attributes(lay, attrs);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(lay, nullptr, &logical);
  int baseline = pango_layout_get_baseline(lay) / PANGO_SCALE;
  double angle = f.Lf.lfEscapement / 10.0 * M_PI / 180.0;
  int w = logical.width + 2, h = f.Tm.tmHeight;
  // Bounding box of the rotated cell, from the cell's top-left.
  double ca = std::cos(angle), sa = std::sin(angle);
  double xs[4], ys[4];
  double cx[4] = {0, double(w), 0, double(w)}, cy[4] = {-2, -2, double(h) + 2, double(h) + 2};
  for (int i = 0; i < 4; ++i) {
    xs[i] = cx[i] * ca + cy[i] * sa;
    ys[i] = -cx[i] * sa + cy[i] * ca;
  }
  out.X = static_cast<int>(std::floor(*std::min_element(xs, xs + 4))) - 1;
  out.Y = static_cast<int>(std::floor(*std::min_element(ys, ys + 4))) - 1;
  out.W = static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))) + 1 - out.X;
  out.H = static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))) + 1 - out.Y;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, out.W);
  std::vector<uint8_t> mask(static_cast<size_t>(stride) * out.H, 0);
  cairo_surface_t* s = cairo_image_surface_create_for_data(mask.data(), CAIRO_FORMAT_A8, out.W, out.H, stride);
  cairo_t* cr = cairo_create(s);
  cairo_translate(cr, -out.X, -out.Y);
  cairo_rotate(cr, -angle);
  if (f.Lf.lfQuality == NONANTIALIASED_QUALITY) {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
  }
  // The baseline sits tmAscent below the cell top, whichever font of the
  // fallback list shaped the line.
  cairo_move_to(cr, -logical.x, f.Tm.tmAscent - baseline);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (OnlyUnderline) {
    // Only the prefix underline: a one-pixel line under that character.
    if (UnderlineAt >= 0) {
      PangoRectangle pos;
      UTF8String before = WideToUtf8(Text.substr(0, UnderlineAt));
      pango_layout_index_to_pos(lay, static_cast<int>(before.size()), &pos);
      cairo_rectangle(cr, PANGO_PIXELS(pos.x), f.Tm.tmAscent + 1, std::max(1, PANGO_PIXELS(pos.width)), 1);
      cairo_fill(cr);
    }
  } else {
    pango_cairo_update_context(cr, pango_layout_get_context(lay));
    pango_layout_context_changed(lay);
    pango_cairo_show_layout(cr, lay);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  out.Bits.resize(static_cast<size_t>(out.W) * out.H);
  out.InkFirst.assign(static_cast<size_t>(out.H), 0);
  out.InkEnd.assign(static_cast<size_t>(out.H), 0);
  for (int y = 0; y < out.H; ++y) {
    uint8_t* row = out.Bits.data() + static_cast<size_t>(y) * out.W;
    std::memcpy(row, mask.data() + static_cast<size_t>(y) * stride, static_cast<size_t>(out.W));
    int first = 0, end = out.W;
    while (first < end && !row[first]) ++first;
    while (end > first && !row[end - 1]) --end;
    if (first < end) {
      out.InkFirst[static_cast<size_t>(y)] = static_cast<uint16_t>(first);
      out.InkEnd[static_cast<size_t>(y)] = static_cast<uint16_t>(end);
    }
  }
  return out;
}

const TTextMask& CachedLine(const TDC& dc, const TFont& f, std::u16string_view Text, int UnderlineAt,
                            bool OnlyUnderline) {
  if (UnderlineAt < 0 || UnderlineAt >= static_cast<int>(Text.size())) UnderlineAt = -1;
  TMaskCache& cache = MaskCache();
  TMaskCache::TLast& last = cache.Last;
  const auto linesOf = [&]() -> TByText<TTextMask>& {
    if (last.Lines && last.Font == f.Key && last.Underline == UnderlineAt && last.Only == OnlyUnderline &&
        last.Extra == dc.S.CharExtra)
      return *last.Lines;
    std::string style = f.Key + "|" + std::to_string(UnderlineAt) + (OnlyUnderline ? "|u" : "|t") + "|" +
                        std::to_string(dc.S.CharExtra);
    last = TMaskCache::TLast{f.Key, UnderlineAt, dc.S.CharExtra, OnlyUnderline, &cache.ByStyle[style]};
    return *last.Lines;
  };
  auto& lines = linesOf();
  auto hit = lines.find(Text);
  if (hit != lines.end()) return hit->second;
  TTextMask m = RasterLine(dc, f, Text, UnderlineAt, OnlyUnderline);
  size_t bytes = m.Bits.size() + Text.size() * 2 + 64;
  if (cache.Bytes + bytes > TMaskCache::LimitBytes) {
    cache.ByStyle.clear();
    cache.Last.Lines = nullptr;
    cache.Bytes = 0;
  }
  cache.Bytes += bytes;
  return linesOf().emplace(std::u16string(Text), std::move(m)).first->second;
}

// Draws Text with its cell's top-left at logical (X, Y), rotated by the
// font's escapement; Underline: the index of one character to underline
// (-1 none).  Clip (logical, optional) limits it further.
void DrawLine(TDC& dc, int X, int Y, std::u16string_view Text, const RECT* Clip, int UnderlineAt = -1,
              bool OnlyUnderline = false) {
  if (Text.empty() || !dc.Target()) return;
  TRgn area = dc.Drawable();
  if (Clip) {
    TRgn c = RectRgn(dc.ToDevX(Clip->left) + dc.Origin.x, dc.ToDevY(Clip->top) + dc.Origin.y,
                     dc.ToDevX(Clip->right) + dc.Origin.x, dc.ToDevY(Clip->bottom) + dc.Origin.y);
    area.Intersect(c);
  }
  if (area.Empty()) return;
  const TTextMask& line = CachedLine(dc, FontOf(dc), Text, UnderlineAt, OnlyUnderline);
  if (line.W <= 0 || line.H <= 0) return;
  // The line's box on the device; blended only where the clip lets it.
  TCoverage cover;
  cover.Bits = line.Bits.data();
  cover.Stride = static_cast<size_t>(line.W);
  cover.W = line.W;
  cover.H = line.H;
  cover.InkFirst = line.InkFirst.data();
  cover.InkEnd = line.InkEnd.data();
  int lx = dc.ToDevX(X) + dc.Origin.x + line.X, ly = dc.ToDevY(Y) + dc.Origin.y + line.Y;
  BlendMask(dc, area, cover, lx, ly, dc.S.TextColor);
}

void FillBk(TDC& dc, const RECT& R) {
  TBrush b;
  b.Color = dc.S.BkColor;
  TRgn r = RectRgn(dc.ToDevX(R.left) + dc.Origin.x, dc.ToDevY(R.top) + dc.Origin.y, dc.ToDevX(R.right) + dc.Origin.x,
                   dc.ToDevY(R.bottom) + dc.Origin.y);
  r.Intersect(dc.Drawable());
  FillRegionRop(dc, &b, r, 0xF0);
}

bool IsCJK(char16_t c) { return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3000 && c <= 0x303F); }

}  // namespace

namespace fotgdi {

std::shared_ptr<TFont> DefaultFont() {
  LOGFONTW lf;
  lf.lfHeight = -12;
  lf.lfWeight = FW_NORMAL;
  return MakeFont(lf);
}

}  // namespace fotgdi

HFONT CreateFontIndirectW(const LOGFONTW* Font) {
  if (!Font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = MakeFont(*Font);
  if (!f) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HFONT>(AddObject(f));
}

HFONT CreateFontW(int Height, int Width, int Escapement, int Orientation, int Weight, DWORD Italic, DWORD Underline,
                  DWORD StrikeOut, DWORD CharSet, DWORD OutPrecision, DWORD ClipPrecision, DWORD Quality,
                  DWORD PitchAndFamily, const WideChar* Face) {
  LOGFONTW lf;
  lf.lfHeight = Height;
  lf.lfWidth = Width;
  lf.lfEscapement = Escapement;
  lf.lfOrientation = Orientation;
  lf.lfWeight = Weight;
  lf.lfItalic = static_cast<BYTE>(Italic != 0);
  lf.lfUnderline = static_cast<BYTE>(Underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(StrikeOut != 0);
  lf.lfCharSet = static_cast<BYTE>(CharSet);
  lf.lfOutPrecision = static_cast<BYTE>(OutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(ClipPrecision);
  lf.lfQuality = static_cast<BYTE>(Quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(PitchAndFamily);
  if (Face)
    for (int i = 0; i < LF_FACESIZE - 1 && Face[i]; ++i) lf.lfFaceName[i] = Face[i];
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC DC, TEXTMETRICW* Metrics) {
  TDC* dc = FindDC(DC);
  if (!dc || !Metrics || !dc->S.Font) return FALSE;
  *Metrics = dc->S.Font->Tm;
  return TRUE;
}

int GetTextFaceW(HDC DC, int Count, WideChar* Face) {
  TDC* dc = FindDC(DC);
  if (!dc || !dc->S.Font) return 0;
  const WideChar* f = dc->S.Font->Lf.lfFaceName;
  WideString name = f[0] ? WideString(f) : Utf8ToWide(kDefaultFamily);
  if (!Face) return static_cast<int>(name.size()) + 1;
  int n = std::min<int>(Count - 1, static_cast<int>(name.size()));
  if (n < 0) return 0;
  std::copy_n(name.data(), n, Face);
  Face[n] = 0;
  return n + 1;
}

BOOL GetTextExtentPoint32W(HDC DC, const WideChar* Text, int Length, SIZE* Size) {
  std::lock_guard<std::recursive_mutex> textLock(TextLock());
  TDC* dc = FindDC(DC);
  if (!dc || !Size || Length < 0 || (Length > 0 && !Text) || !dc->S.Font) return FALSE;
  Size->cx = Width(*dc, *dc->S.Font, std::u16string_view(Text, Length));
  Size->cy = dc->S.Font->Tm.tmHeight;
  return TRUE;
}

BOOL GetTextExtentExPointW(HDC DC, const WideChar* Text, int Length, int MaxExtent, int* Fit, int* Dx, SIZE* Size) {
  std::lock_guard<std::recursive_mutex> textLock(TextLock());
  TDC* dc = FindDC(DC);
  if (!dc || Length < 0 || (Length > 0 && !Text) || !dc->S.Font) return FALSE;
  const TFont& f = *dc->S.Font;
  std::u16string_view t(Text, Length);
  PangoLayout* lay = Layout(f, t);
  UTF8String u = WideToUtf8(t);
  int fit = 0;
  // Extents after each UTF-16 unit: the right edge of its glyph cluster.
  size_t byte = 0;
  for (int i = 0; i < Length; ++i) {
    char16_t c = t[i];
    int units = (c >= 0xD800 && c < 0xDC00 && i + 1 < Length) ? 2 : 1;
    size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : units == 2 ? 4 : 3;
    byte += bytes;
    int x = 0;
    if (byte >= u.size()) {
      PangoRectangle logical;
      pango_layout_get_pixel_extents(lay, nullptr, &logical);
      x = logical.width;
    } else {
      PangoRectangle pos;
      pango_layout_index_to_pos(lay, static_cast<int>(byte), &pos);
      x = PANGO_PIXELS(pos.x);
    }
    x += dc->S.CharExtra * (i + units);
    for (int k = 0; k < units; ++k) {
      if (Dx) Dx[i + k] = x;
      if (MaxExtent < 0 || x <= MaxExtent) fit = i + k + 1;
    }
    i += units - 1;
  }
  if (Fit) *Fit = fit;
  if (Size) {
    Size->cx = Width(*dc, f, t);
    Size->cy = f.Tm.tmHeight;
  }
  return TRUE;
}

BOOL ExtTextOutW(HDC DC, int X, int Y, UINT Options, const RECT* R, const WideChar* Text, UINT Length, const int* Dx) {
  std::lock_guard<std::recursive_mutex> textLock(TextLock());
  TDC* dc = FindDC(DC);
  if (!dc || !dc->S.Font || (Length > 0 && !Text) || Length > (1u << 24)) return FALSE;
  if (R && (Options & ETO_OPAQUE)) FillBk(*dc, *R);
  if (Length == 0) return TRUE;
  std::u16string_view t(Text, Length);
  const TFont& f = *dc->S.Font;
  UINT align = dc->S.TextAlign;
  if (align & TA_UPDATECP) {
    X = dc->S.Pos.x;
    Y = dc->S.Pos.y;
  }
  int w = 0;
  if (Dx)
    for (UINT i = 0; i < Length; ++i) w += Dx[i];
  else
    w = Width(*dc, f, t);
  int h = f.Tm.tmHeight;
  // The cell's top-left from the reference point, along the text direction.
  int ox = (align & TA_CENTER) == TA_CENTER ? -w / 2 : (align & TA_RIGHT) ? -w : 0;
  int oy = (align & TA_BASELINE) == TA_BASELINE ? -f.Tm.tmAscent : (align & TA_BOTTOM) ? -h : 0;
  double angle = f.Lf.lfEscapement / 10.0 * M_PI / 180.0;
  int cx = X + static_cast<int>(std::lround(ox * std::cos(angle) + oy * std::sin(angle)));
  int cy = Y + static_cast<int>(std::lround(-ox * std::sin(angle) + oy * std::cos(angle)));
  const RECT* clip = (R && (Options & ETO_CLIPPED)) ? R : nullptr;
  if (dc->S.BkMode == OPAQUE && !(R && (Options & ETO_OPAQUE)) && f.Lf.lfEscapement == 0) {
    RECT cell{cx, cy, cx + w, cy + h};
    if (clip) IntersectRect(&cell, &cell, clip);
    FillBk(*dc, cell);
  }
  if (Dx) {
    int x = 0;
    for (UINT i = 0; i < Length; ++i) {
      DrawLine(*dc, cx + x, cy, t.substr(i, 1), clip);
      x += Dx[i];
    }
  } else {
    DrawLine(*dc, cx, cy, t, clip);
  }
  if (align & TA_UPDATECP) dc->S.Pos.x += w;
  return TRUE;
}

BOOL TextOutW(HDC DC, int X, int Y, const WideChar* Text, int Length) {
  if (Length < 0) return FALSE;
  return ExtTextOutW(DC, X, Y, 0, nullptr, Text, static_cast<UINT>(Length), nullptr);
}

// ---- DrawText ----------------------------------------------------------------------------------------------
namespace {

struct TLine {
  WideString Text;
  int Underline = -1;  // index into Text
};

// Removes prefix marks: "&x" underlines x, "&&" is one "&".
void StripPrefix(WideString& S, int& Underline, UINT Format) {
  Underline = -1;
  if (Format & DT_NOPREFIX) return;
  WideString out;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == u'&' && i + 1 < S.size()) {
      ++i;
      if (S[i] != u'&') Underline = static_cast<int>(out.size());
    } else if (S[i] == u'&') {
      continue;
    }
    out += S[i];
  }
  if (Format & DT_HIDEPREFIX) Underline = -1;
  S = out;
}

WideString ExpandTabs(const TDC& dc, const TFont& f, const WideString& S, int TabWidth) {
  if (S.find(u'\t') == WideString::npos) return S;
  WideString out;
  int spaceW = std::max(1, Width(dc, f, u" "));
  for (char16_t c : S) {
    if (c != u'\t') {
      out += c;
      continue;
    }
    int w = Width(dc, f, out);
    int next = (w / TabWidth + 1) * TabWidth;
    while (Width(dc, f, out) < next) out += u' ';
    (void)spaceW;
  }
  return out;
}

// Fits S into MaxW with "..." in place of what does not fit.
WideString Ellipsize(const TDC& dc, const TFont& f, const WideString& S, int MaxW, UINT Format) {
  if (Width(dc, f, S) <= MaxW) return S;
  const WideString dots = u"...";
  if (Format & DT_PATH_ELLIPSIS) {
    size_t slash = S.find_last_of(u"\\/");
    if (slash != WideString::npos && slash > 0) {
      WideString tail = S.substr(slash);
      WideString head = S.substr(0, slash);
      while (!head.empty()) {
        head.pop_back();
        if (Width(dc, f, head + dots + tail) <= MaxW) return head + dots + tail;
      }
      if (Width(dc, f, dots + tail) <= MaxW) return dots + tail;
    }
  }
  WideString cut = S;
  if (!(Format & (DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS))) {
    // The longest head that leaves room for the dots.
    std::vector<int> adv = Advances(dc, f, S);
    int room = MaxW - Width(dc, f, dots);
    size_t n = 0;
    while (n < S.size() && adv[n] <= room) ++n;
    if (n > 0 && S[n - 1] >= 0xD800 && S[n - 1] < 0xDC00) --n;
    return S.substr(0, n) + dots;
  }
  if (Format & DT_WORD_ELLIPSIS) {
    while (!cut.empty()) {
      size_t sp = cut.find_last_of(u' ');
      cut = sp == WideString::npos ? WideString() : cut.substr(0, sp);
      if (Width(dc, f, cut + dots) <= MaxW) return cut + dots;
    }
    cut = S;
  }
  while (!cut.empty()) {
    cut.pop_back();
    if (!cut.empty() && cut.back() >= 0xD800 && cut.back() < 0xDC00) cut.pop_back();
    if (Width(dc, f, cut + dots) <= MaxW) return cut + dots;
  }
  return dots;
}

// Breaks a paragraph into lines no wider than MaxW at spaces and between
// Chinese characters; a word longer than a line breaks only as an edit
// control would (DT_EDITCONTROL).
void WrapParagraph(const TDC& dc, const TFont& f, const WideString& P, int MaxW, bool BreakWords,
                   std::vector<WideString>& Out) {
  // One shaping of the paragraph; a piece's width is the difference of the
  // advances at its ends.
  std::vector<int> adv = Advances(dc, f, P);
  size_t start = 0;
  while (start < P.size()) {
    size_t lastBreak = WideString::npos, i = start;
    size_t end = P.size();
    bool broke = false;
    int base = start > 0 ? adv[start - 1] : 0;
    for (i = start; i < P.size(); ++i) {
      // A break opportunity before i (after a space, or around a CJK char).
      if (i > start && (P[i - 1] == u' ' || IsCJK(P[i]) || IsCJK(P[i - 1]))) lastBreak = i;
      if (adv[i] - base > MaxW && P[i] != u' ') {
        if (lastBreak != WideString::npos && lastBreak > start) end = lastBreak;
        else if (BreakWords && i > start) end = i;
        else {
          // The long word stays whole on its own line.
          size_t j = i;
          while (j < P.size() && P[j] != u' ' && !IsCJK(P[j])) ++j;
          end = j;
        }
        broke = true;
        break;
      }
    }
    WideString line = P.substr(start, end - start);
    while (!line.empty() && line.back() == u' ') line.pop_back();
    Out.push_back(line);
    start = end;
    if (broke)
      while (start < P.size() && P[start] == u' ') ++start;
  }
  if (P.empty()) Out.push_back(WideString());
}

}  // namespace

int DrawTextExW(HDC DC, WideChar* Text, int Length, RECT* R, UINT Format, DRAWTEXTPARAMS* Params) {
  std::lock_guard<std::recursive_mutex> textLock(TextLock());
  TDC* dc = FindDC(DC);
  if (!dc || !R || !dc->S.Font || (!Text && Length != 0)) return 0;
  if (Length < 0) Length = Text ? static_cast<int>(std::char_traits<char16_t>::length(Text)) : 0;
  if (Length > (1 << 22)) return 0;
  const TFont& f = *dc->S.Font;
  WideString all(Text ? Text : u"", Length);
  int lineH = f.Tm.tmHeight + ((Format & DT_EXTERNALLEADING) ? f.Tm.tmExternalLeading : 0);
  RECT rc = *R;
  if (Params) {
    rc.left += Params->iLeftMargin;
    rc.right -= Params->iRightMargin;
  }
  int maxW = rc.right - rc.left;
  int tabChars = 8;
  if (Format & DT_TABSTOP) tabChars = (Format >> 8) & 0xFF, Format &= ~0xFF00u;
  if (Params && Params->iTabLength > 0) tabChars = Params->iTabLength;
  int tabW = std::max(1, tabChars * f.Tm.tmAveCharWidth);

  std::vector<TLine> lines;
  std::vector<WideString> paras;
  if (Format & DT_SINGLELINE) {
    WideString s;
    for (char16_t c : all)
      if (c != u'\r' && c != u'\n') s += c;
    paras.push_back(s);
  } else {
    WideString cur;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == u'\r' || all[i] == u'\n') {
        paras.push_back(cur);
        cur.clear();
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
      } else {
        cur += all[i];
      }
    }
    paras.push_back(cur);
  }
  for (WideString& p : paras) {
    TLine base;
    base.Text = p;
    StripPrefix(base.Text, base.Underline, Format);
    if (Format & DT_EXPANDTABS) base.Text = ExpandTabs(*dc, f, base.Text, tabW);
    if ((Format & DT_WORDBREAK) && !(Format & DT_SINGLELINE)) {
      std::vector<WideString> wrapped;
      WrapParagraph(*dc, f, base.Text, std::max(1, maxW), (Format & DT_EDITCONTROL) != 0, wrapped);
      int offset = 0;
      for (auto& w : wrapped) {
        TLine l;
        l.Text = w;
        size_t at = base.Text.find(w, static_cast<size_t>(offset));
        int start = at == WideString::npos ? offset : static_cast<int>(at);
        if (base.Underline >= start && base.Underline < start + static_cast<int>(w.size()))
          l.Underline = base.Underline - start;
        offset = start + static_cast<int>(w.size());
        lines.push_back(l);
      }
    } else {
      lines.push_back(base);
    }
  }
  if (Format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) {
    for (TLine& l : lines) {
      WideString e = Ellipsize(*dc, f, l.Text, maxW, Format);
      if (e != l.Text) {
        if (Format & DT_MODIFYSTRING && lines.size() == 1 && Text) {
          size_t n = std::min<size_t>(e.size(), static_cast<size_t>(Length));
          std::copy_n(e.data(), n, Text);
        }
        if (l.Underline >= static_cast<int>(e.size()) - 3) l.Underline = -1;
        l.Text = e;
      }
    }
  }
  int widest = 0;
  for (TLine& l : lines) widest = std::max(widest, Width(*dc, f, l.Text));
  int total = lineH * static_cast<int>(lines.size());
  if (all.empty() && !(Format & DT_SINGLELINE)) total = lineH;

  int top = rc.top;
  bool single = (Format & DT_SINGLELINE) != 0;
  if (single && (Format & DT_VCENTER)) top = rc.top + (rc.bottom - rc.top - lineH) / 2;
  else if (single && (Format & DT_BOTTOM)) top = rc.bottom - lineH;

  if (Format & DT_CALCRECT) {
    R->right = R->left + widest + (Params ? Params->iLeftMargin + Params->iRightMargin : 0);
    R->bottom = R->top + total;
    if (Params) Params->uiLengthDrawn = static_cast<UINT>(Length);
    return total;
  }
  const RECT* clip = (Format & DT_NOCLIP) ? nullptr : R;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TLine& l = lines[i];
    int w = Width(*dc, f, l.Text);
    int x = (Format & DT_CENTER) ? rc.left + (maxW - w) / 2 : (Format & DT_RIGHT) ? rc.right - w : rc.left;
    int y = top + static_cast<int>(i) * lineH;
    if (dc->S.BkMode == OPAQUE && !(Format & DT_PREFIXONLY)) {
      RECT cell{x, y, x + w, y + lineH};
      if (clip) IntersectRect(&cell, &cell, clip);
      FillBk(*dc, cell);
    }
    DrawLine(*dc, x, y, l.Text, clip, l.Underline, (Format & DT_PREFIXONLY) != 0);
  }
  if (Params) Params->uiLengthDrawn = static_cast<UINT>(Length);
  if (single && (Format & (DT_VCENTER | DT_BOTTOM))) return top - rc.top + lineH;
  return total;
}

int DrawTextW(HDC DC, const WideChar* Text, int Length, RECT* R, UINT Format) {
  // DT_MODIFYSTRING needs a writable copy; without it the text is not touched.
  return DrawTextExW(DC, const_cast<WideChar*>(Text), Length, R, Format & ~DT_MODIFYSTRING, nullptr);
}

namespace fotgdi {
bool FamilyInstalled(const UTF8String& Family) { return FotFamilyInstalled(Family); }
}  // namespace fotgdi
