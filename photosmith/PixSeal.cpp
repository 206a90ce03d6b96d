/*
 * Draws seals and stamps with cairo and Pango into a picture it creates itself. The rectangular
 * seal and the stamp measure their text first and size the picture from it, while the round seal
 * is drawn at fixed coordinates and then cropped. Each picture is filled with the transparent
 * background before a canvas is opened on it. The render functions return 1 on every path; after a
 * failed Create the picture is left freed.
 */
#include "photosmith/PixSeal.h"

#include <cmath>

#include "photosmith/PixArtText.h"
#include "photosmith/PixCanvas.h"

const WideChar* const kSealFace = u"宋体";

namespace {

constexpr uint32_t kSealBack = 0x00C8C8C8;  // transparent gray
constexpr double kPi = 3.14159265358979323846;

void ShowText(CPixCanvas& C, const CPixFont& Font, const WideString& Text, double X, double Y) {
  if (!Font.Valid() || Text.empty()) return;
  PangoLayout* layout = C.NewLayout(Font, Text);
  cairo_move_to(C.Cr(), X, Y);
  pango_cairo_show_layout(C.Cr(), layout);
  g_object_unref(layout);
}

// Stroking also clears the path, so the next shape starts from an empty one.
void Stroke(CPixCanvas& C, uint32_t Colorref, double Width) {
  C.SetColorref(Colorref);
  cairo_set_line_width(C.Cr(), Width);
  cairo_set_line_join(C.Cr(), CAIRO_LINE_JOIN_MITER);
  cairo_stroke(C.Cr());
}

// A quarter arc of the circle in the Diameter-wide square at (X, Y), from
// Start degrees clockwise (the y axis points down).
void Arc(cairo_t* Cr, double X, double Y, double Diameter, double Start) {
  double r = Diameter / 2;
  cairo_arc(Cr, X + r, Y + r, r, Start * kPi / 180, (Start + 90) * kPi / 180);
}

}  // namespace

// Whole division: 8 characters give 31 degrees, 30 give 8. A count of 0 or less is taken as 1,
// which avoids dividing by zero.
int32_t RoundSealStep(int32_t CharCount) { return 250 / (CharCount > 0 ? CharCount : 1); }

int32_t RenderRectSeal(CPixDib& Picture, const TRectSealRecord& R) {
  CPixFont font(kSealFace, 30, 0);
  const WideString text = RecordText(R.Text, 30);
  double mw, mh;
  PixMeasureText(font, text, mw, mh);
  const int32_t w = static_cast<int32_t>(mw), h = static_cast<int32_t>(mh);
  if (!Picture.Create(w + 10, h + 10, 32)) {
    Picture.Free();
    return 1;
  }
  Picture.Fill(kSealBack);
  CPixCanvas c(Picture);
  if (!c.Ok()) return 1;
  cairo_t* cr = c.Cr();
  c.SetAntiAlias(true);
  cairo_translate(cr, 0, 3);
  if (R.IsRound == 1) {
    const double l = 2, t = 4, r = w + 8, b = h + 2, d = 15;
    // The corners run clockwise from the top right. cairo joins the end of one arc to the start of
    // the next with a straight line, which makes the right, bottom and left sides; closing the
    // path adds the top one.
    cairo_new_path(cr);
    Arc(cr, r - d, t, d, 270);
    Arc(cr, r - d, b - d, d, 0);
    Arc(cr, l, b - d, d, 90);
    Arc(cr, l, t, d, 180);
    cairo_close_path(cr);
  } else {
    cairo_rectangle(cr, 2, 4, w + 7, h - 2);
  }
  Stroke(c, R.FrameClr, 2);
  c.SetColorref(R.TextClr);
  ShowText(c, font, text, 6, (h + 8 - font.LineHeight()) / 2);
  return 1;
}

int32_t RenderRoundSeal(CPixDib& Picture, const TRoundSealRecord& R) {
  if (!Picture.Create(300, 300, 32)) {
    Picture.Free();
    return 1;
  }
  Picture.Fill(kSealBack);
  {
    // The inner block ends the canvas before Picture's contents are swapped below.
    CPixCanvas c(Picture);
    if (!c.Ok()) return 1;
    cairo_t* cr = c.Cr();
    c.SetAntiAlias(true);

    cairo_save(cr);
    // The ring is centred on (79, 79). Radius 75 plus half the line width of 4 reaches 77, so it
    // covers 2 to 156 and fits the 158-pixel crop.
    cairo_translate(cr, 79, 79);
    cairo_arc(cr, 0, 0, 75, 0, 2 * kPi);
    Stroke(c, R.FrameClr, 4);
    cairo_restore(cr);

    // The rim: one character at a time, each turned further round.
    const WideString text = RecordText(R.Text, 30);
    CPixFont rim(kSealFace, 23.5, PixFontBold);
    const int32_t count = static_cast<int32_t>(text.size());
    const int32_t step = RoundSealStep(count);
    // Degrees clockwise from the top, so the first character stands at the lower left. With 10
    // characters the step is 25 and the last one stands at 460, which is 100.
    double angle = 235;
    for (int32_t i = 0; i < (count > 0 ? count : 1); ++i) {
      if (i < count && rim.Valid()) {
        cairo_save(cr);
        cairo_translate(cr, 79, 79);
        cairo_rotate(cr, angle * kPi / 180);
        // Scaling after the turn stretches each character along the radius; the offset of -50
        // becomes 70 units from the centre, still inside the ring.
        cairo_scale(cr, 1, 1.4);
        PangoLayout* layout = c.NewLayout(rim, text.substr(static_cast<size_t>(i), 1));
        cairo_move_to(cr, 0, -50);
        pango_cairo_layout_path(cr, layout);
        g_object_unref(layout);
        cairo_restore(cr);
        // The path is not part of cairo's saved state, so it keeps its turn and stretch after the
        // restore and is filled here.
        c.SetColorref(R.TextClr);
        cairo_fill(cr);
      }
      angle += step;
    }

    // The sub-text under the star, stretched like the rim.
    const WideString sub = RecordText(R.SubText, 10);
    CPixFont subFont(kSealFace, 18, PixFontBold);
    double sw, sh;
    PixMeasureText(subFont, sub, sw, sh);
    cairo_save(cr);
    cairo_scale(cr, 1, 1.4);
    c.SetColorref(R.SubTextClr);
    // The scale applies to the position too: 85.714286 times 1.4 puts the top of the text at y
    // 120. x is not scaled, so half the width centres it on 79.
    ShowText(c, subFont, sub, 79 - sw / 2, 85.714286);
    cairo_restore(cr);

    // The star: every second point of a pentagon, filled by winding.
    cairo_new_path(cr);
    for (int k = 0; k < 5; ++k) {
      // The angles are 90, 234, 18, 162 and 306 degrees. The sine is negated because y points
      // down, so the first point is (79, 58), straight above the centre.
      int a = (90 + 144 * k) % 360;
      double x = std::trunc(21 * std::cos(a * kPi / 180)), y = std::trunc(-21 * std::sin(a * kPi / 180));
      if (k == 0) cairo_move_to(cr, 79 + x, 79 + y);
      else cairo_line_to(cr, 79 + x, 79 + y);
    }
    cairo_close_path(cr);
    // The outline goes round the middle twice; the even-odd rule would leave a hole there.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    c.SetColorref(R.StarClr);
    cairo_fill(cr);
  }
  CPixDib cut;
  // 158 is twice the centre of 79. If the crop cannot be made, the picture stays 300 by 300.
  if (cut.Create(158, 158, 32) && CPixDib::Copy(cut, Picture, 0, 0, 158, 158, 0, 0)) Picture.Swap(cut);
  return 1;
}

int32_t RenderStamp(CPixDib& Picture, const TEmailStampRecord& R) {
  CPixFont font(RecordText(R.FontName, 64), 17, PixFontBold);
  const WideString name = RecordText(R.Name, 20);
  double wt, ht;
  PixMeasureText(font, name, wt, ht);
  CPixDib stamp;
  const WideString pix = RecordText(R.Pix, 260);
  double wp = !pix.empty() && stamp.Load32(pix) ? stamp.Width() : 0;
  if (!Picture.Create(static_cast<int32_t>(wt + wp + 8), static_cast<int32_t>(ht + 8), 32)) {
    Picture.Free();
    return 1;
  }
  Picture.Fill(kSealBack);
  CPixCanvas c(Picture);
  if (!c.Ok()) return 1;
  cairo_t* cr = c.Cr();
  c.SetAntiAlias(true);
  cairo_translate(cr, 0, 3);
  c.SetColorref(R.NameClr);
  ShowText(c, font, name, 2, 0);
  if (R.IsAddFrame == 1) {
    // With the shift of 3 above, y -2 lands on row 1, so the frame has the same margin at the top
    // as at the left.
    cairo_rectangle(cr, 1, -2, Picture.Width() - 3, Picture.Height() - 3);
    Stroke(c, R.FrameClr, 2);
  }
  if (!stamp.Empty()) {
    // Straight alpha to cairo's premultiplied form.
    std::vector<uint32_t> px(static_cast<size_t>(stamp.Width()) * stamp.Height());
    for (int32_t y = 0; y < stamp.Height(); ++y)
      for (int32_t x = 0; x < stamp.Width(); ++x) {
        uint32_t v = stamp.Get32(x, y), a = v >> 24;
        // Adding 127 rounds the division: a colour byte of 200 at alpha 128 gives 25727 / 255,
        // which is 100.
        auto m = [a](uint32_t q) { return (q * a + 127) / 255; };
        px[static_cast<size_t>(y) * stamp.Width() + x] =
            a << 24 | m(v >> 16 & 255) << 16 | m(v >> 8 & 255) << 8 | m(v & 255);
      }
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                             CAIRO_FORMAT_ARGB32, stamp.Width(), stamp.Height(),
                                                             stamp.Width() * 4);
    cairo_set_source_surface(cr, s, wt - 2, 0);
    cairo_paint(cr);
    // A new source makes the context let go of the surface, which only points into px; px is freed
    // at the end of this block.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_surface_destroy(s);
  }
  return 1;
}
