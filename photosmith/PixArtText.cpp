/*
 * Turns a text record into a 32-bit picture and holds the helpers for that job. RenderText cuts
 * the strings out of the record, measures the text, sizes the picture by it and paints in layers:
 * base fill, blurred halo, then the glyphs in the chosen brush. A layer must be back in the
 * picture before the next one starts, because a canvas works on its own copy of the pixels. The
 * texture and gradient helpers return cairo patterns that the caller must destroy.
 */
#include "photosmith/PixArtText.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "photosmith/PixCanvas.h"
#include "platform/rtl/StrUtils.h"

// Text that fills the whole array needs no closing zero, since the scan also stops at Capacity.
WideString RecordText(const WideChar* Text, size_t Capacity) {
  size_t n = 0;
  while (n < Capacity && Text[n]) ++n;
  return WideString(Text, n);
}

bool IsAcceptedPictureFile(const WideString& Path) {
  static const char16_t* const kExt[] = {u"bmp", u"dib", u"jpg", u"jpe", u"tif", u"png", u"gif", u"jpeg", u"jfif", u"tiff"};
  size_t dot = Path.rfind(u'.');
  if (dot == WideString::npos) return false;
  WideString ext = Path.substr(dot + 1);
  bool known = false;
  for (const char16_t* e : kExt) known = known || WideSameText(ext, e);
  if (!known) return false;
  struct stat st;
  // stat follows links, so a link to a regular file passes, while a folder named like a picture
  // does not.
  return ::stat(ToSysPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ScaleTextFont(TTextRecord& R, int32_t OldWidth, int32_t OldHeight, int32_t NewWidth, int32_t NewHeight) {
  if ((OldWidth == NewWidth && OldHeight == NewHeight) || OldHeight == 0) return;
  // The product is formed in 64 bits and the quotient truncated: size 25 going from height 100 to
  // 150 gives 37. A HalValue of 1 at half the height becomes 0, and RenderText then draws no halo.
  R.FontSize = static_cast<int32_t>(int64_t(NewHeight) * R.FontSize / OldHeight);
  if (R.HalValue > 0) R.HalValue = static_cast<int32_t>(int64_t(NewHeight) * R.HalValue / OldHeight);
}

void PixBoxBlurAlpha(CPixDib& P, int32_t N) {
  if (N < 2 || P.Empty() || P.BitCount() != 32) return;
  // The two margins add up to N - 1, so each output pixel has a full N by N window. For N = 4 they
  // are 2 and 1, and output x averages source columns x - 2 to x + 1.
  const int32_t lead = N / 2, trail = N % 2 == 0 ? N / 2 - 1 : N / 2;
  std::unique_ptr<CPixDib> g = P.ExpandWhite(lead, lead, trail, trail);
  if (g->Empty()) return;
  const int32_t w = P.Width(), h = P.Height(), gw = g->Width();
  // Column sums over the N rows of the window: alpha, then alpha times blue,
  // green and red.
  std::vector<int64_t> col(static_cast<size_t>(gw) * 4, 0);
  auto addRow = [&](int32_t y, int sign) {
    const uint8_t* p = g->Row(y);
    for (int32_t x = 0; x < gw; ++x, p += 4) {
      int64_t a = p[3];
      int64_t* c = &col[static_cast<size_t>(x) * 4];
      c[0] += sign * a;
      c[1] += sign * a * p[0];
      c[2] += sign * a * p[1];
      c[3] += sign * a * p[2];
    }
  };
  for (int32_t y = 0; y < N; ++y) addRow(y, 1);
  const int64_t area = int64_t(N) * N;
  for (int32_t y = 0; y < h; ++y) {
    if (y > 0) {
      // Moves the window down one row by taking out the row that left and adding the new one, so
      // the cost per pixel does not grow with N.
      addRow(y - 1, -1);
      addRow(y + N - 1, 1);
    }
    int64_t s[4] = {0, 0, 0, 0};
    for (int32_t x = 0; x < N; ++x)
      for (int k = 0; k < 4; ++k) s[k] += col[static_cast<size_t>(x) * 4 + k];
    uint8_t* out = P.Row(y);
    for (int32_t x = 0; x < w; ++x, out += 4) {
      if (x > 0)
        for (int k = 0; k < 4; ++k)
          s[k] += col[static_cast<size_t>(x + N - 1) * 4 + k] - col[static_cast<size_t>(x - 1) * 4 + k];
      const int64_t a = s[0];
      // Colour is divided by the alpha sum and alpha by the window area, so transparent neighbours
      // fade a pixel without tinting it. With N = 4 and four pixels of alpha 255, alpha is 1020 /
      // 16 = 63 and the colour is the average of those four.
      out[0] = a ? static_cast<uint8_t>(s[1] / a) : 0;
      out[1] = a ? static_cast<uint8_t>(s[2] / a) : 0;
      out[2] = a ? static_cast<uint8_t>(s[3] / a) : 0;
      out[3] = static_cast<uint8_t>(a / area);
    }
  }
}

namespace {

// The texture tiled with every other tile mirrored left to right.
cairo_pattern_t* TexturePattern(const WideString& Path, std::vector<uint32_t>& Store) {
  CPixDib pic;
  if (!pic.Load32(Path)) return nullptr;
  const int32_t w = pic.Width(), h = pic.Height();
  // Keeps the stride of the doubled row, 2 * w * 4 bytes, within 32 bits.
  if (int64_t(w) * 2 > INT32_MAX / 4) return nullptr;
  Store.assign(static_cast<size_t>(w) * 2 * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* d = &Store[static_cast<size_t>(y) * w * 2];
    for (int32_t x = 0; x < w; ++x) {
      uint32_t c = pic.Get32(x, y), a = c >> 24;
      if (a != 255) {
        auto m = [a](uint32_t v) { return (v * a + 127) / 255; };
        c = a << 24 | m(c >> 16 & 255) << 16 | m(c >> 8 & 255) << 8 | m(c & 255);
      }
      d[x] = c;
      // Writing each pixel from both ends makes the joints seamless across: a row 0 1 2 becomes 0
      // 1 2 2 1 0.
      d[2 * w - 1 - x] = c;
    }
  }
  // The surface uses Store's memory directly, so Store must stay alive and unresized as long as
  // the pattern is in use.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(Store.data()),
                                                           CAIRO_FORMAT_ARGB32, 2 * w, h, 2 * w * 4);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
  cairo_surface_destroy(s);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  return p;
}

void AddStop(cairo_pattern_t* P, double At, uint32_t Colorref) {
  cairo_pattern_add_color_stop_rgb(P, At, (Colorref & 255) / 255.0, (Colorref >> 8 & 255) / 255.0,
                                   (Colorref >> 16 & 255) / 255.0);
}

// A linear gradient over (0, 0, W, H) at Degrees, the angle scaled with the
// rectangle, reflected beyond it.
cairo_pattern_t* GradientPattern(const TTextRecord& R, double W, double H) {
  const double a = R.LinAngle * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  // In the unit square: the gradient covers the projections of its corners.
  double t[4] = {0, c, s, c + s};
  double lo = t[0], hi = t[0];
  for (double v : t) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // The line runs along the angle from the lowest to the highest projection. At 0 degrees it goes
  // from (0, 0) to (1, 0); at 180 degrees lo is -1 and hi is 0, so it starts at (1, 0) and runs
  // left.
  cairo_pattern_t* p = cairo_pattern_create_linear(c * lo, s * lo, c * hi, s * hi);
  AddStop(p, 0, R.LinBeginClr);
  if (R.LinClrNum == 3) AddStop(p, 0.3, R.LinMidClr);
  AddStop(p, 1, R.LinEndClr);
  cairo_matrix_t m;
  // A pattern matrix maps drawing coordinates to pattern coordinates, hence the inverse scale. W
  // and H must not be 0.
  cairo_matrix_init_scale(&m, 1 / W, 1 / H);
  cairo_pattern_set_matrix(p, &m);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REFLECT);
  return p;
}

}  // namespace

int32_t RenderText(CPixDib& Picture, const TTextRecord& R) {
  const WideString text = RecordText(R.TEXT, 512);
  CPixFont font(RecordText(R.FontName, 64), R.FontSize, R.FontStyle);
  double mw, mh;
  PixMeasureText(font, text, mw, mh);
  const int32_t w = static_cast<int32_t>(mw);
  const int32_t h = static_cast<int32_t>(mh) + (R.FontStyle & PixFontItalic ? 4 : 0);
  if (!font.Valid() || w <= 0 || h <= 0 || !Picture.Create(w, h, 32)) {
    // Failure still returns 1; the caller can tell it by the empty picture.
    Picture.Free();
    return 1;
  }
  // Needed even after Create, which keeps the old pixels when the size has not changed.
  Picture.Fill(R.FontClr);

  if (R.HalValue > 0) {
    CPixDib halo;
    if (halo.Create(w, h, 32)) {
      halo.Fill(0x00FFFFFF);
      {
        // The inner scope ends the canvas before the blur, because its destructor is what writes
        // the drawing into halo.
        CPixCanvas c(halo);
        if (c.Ok()) {
          c.SetAntiAlias(true);
          PangoLayout* layout = c.NewLayout(font, text);
          cairo_move_to(c.Cr(), -1, 2);
          pango_cairo_layout_path(c.Cr(), layout);
          g_object_unref(layout);
          c.SetColorref(R.HalClr);
          cairo_fill_preserve(c.Cr());
          // The stroke is centred on the outline, so a HalValue of 6 reaches 3 pixels outside the
          // glyphs.
          cairo_set_line_width(c.Cr(), R.HalValue);
          cairo_set_line_join(c.Cr(), CAIRO_LINE_JOIN_MITER);
          cairo_stroke(c.Cr());
        }
      }
      PixBoxBlurAlpha(halo, 4);
      CPixDib::AlphaOver(Picture, halo);
    }
  }

  // Opened only after the halo is merged, since the canvas copies the picture when it is built.
  CPixCanvas c(Picture);
  if (!c.Ok()) return 1;
  cairo_t* cr = c.Cr();
  c.SetAntiAlias(true);
  cairo_translate(cr, 0, 3);
  PangoLayout* layout = c.NewLayout(font, text);
  auto show = [&](double X, double Y) {
    cairo_move_to(cr, X, Y);
    pango_cairo_show_layout(cr, layout);
  };
  switch (R.BrushType) {
    case 0:
      // The shadow goes first so that the text covers it.
      c.SetColorref(R.SdwClr);
      show(R.SdwOffsetX, R.SdwOffsetY);
      c.SetColorref(R.FontClr);
      show(0, 0);
      break;
    case 1: {
      WideString path = RecordText(R.TexturePix, 260);
      std::vector<uint32_t> store;
      if (IsAcceptedPictureFile(path)) {
        if (cairo_pattern_t* p = TexturePattern(path, store)) {
          cairo_set_source(cr, p);
          show(0, 0);
          cairo_set_source_rgb(cr, 0, 0, 0);  // the pattern's pixels die with this scope
          cairo_pattern_destroy(p);
        }
      }
      break;
    }
    case 2: {
      double lh = font.LineHeight();
      if (lh > 0) {
        // The gradient spans 100 pixels by one line height and is mirrored beyond that. At 90
        // degrees it runs from the first colour to the last down one line height, then back over
        // the next.
        cairo_pattern_t* p = GradientPattern(R, 100, lh);
        cairo_set_source(cr, p);
        show(0, 0);
        cairo_pattern_destroy(p);
      }
      break;
    }
    case 99:
      c.SetColorref(R.FontClr);
      show(0, 0);
      break;
    default:
      break;
  }
  g_object_unref(layout);
  return 1;
}
