/*
 * Converts colours between RGB and a hue, luminance and saturation scale in integer arithmetic.
 * ColorAdjustLuma joins the two conversions: it splits a colour, moves only the luminance and puts
 * the parts together again, so a colour may come back slightly altered by rounding. Nothing is
 * kept between calls.
 */
#include "platform/vcl/GraphUtil.h"

#include <algorithm>

namespace {

constexpr int RGBMAX = 255;
// The hue given to a grey, 240 * 2 / 3 = 160. Pure blue gets 160 as well, so only the saturation
// of 0 marks a grey.
constexpr int UNDEFINED = HLSMAX * 2 / 3;

int HueToRGB(int N1, int N2, int Hue) {
  // The callers shift the hue by at most 80, so for a hue from 0 to 240 one turn brings it back
  // onto the scale.
  if (Hue < 0) Hue += HLSMAX;
  if (Hue > HLSMAX) Hue -= HLSMAX;
  if (Hue < HLSMAX / 6) return N1 + ((N2 - N1) * Hue + HLSMAX / 12) / (HLSMAX / 6);
  if (Hue < HLSMAX / 2) return N2;
  if (Hue < HLSMAX * 2 / 3) return N1 + ((N2 - N1) * (HLSMAX * 2 / 3 - Hue) + HLSMAX / 12) / (HLSMAX / 6);
  return N1;
}

}  // namespace

void ColorRGBToHLS(TColor Color, WORD& Hue, WORD& Luminance, WORD& Saturation) {
  COLORREF c = ColorToRGB(Color);
  int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  int l = ((hi + lo) * HLSMAX + RGBMAX) / (2 * RGBMAX);
  int h, s;
  if (hi == lo) {
    s = 0;
    h = UNDEFINED;
  } else {
    if (l <= HLSMAX / 2) s = ((hi - lo) * HLSMAX + (hi + lo) / 2) / (hi + lo);
    else s = ((hi - lo) * HLSMAX + (2 * RGBMAX - hi - lo) / 2) / (2 * RGBMAX - hi - lo);
    // How far each channel lies below the highest, scaled to 0 to 40, a sixth of the circle. For
    // 255, 128, 0 these are 0, 20 and 40, and red leads, so the hue is 40 - 20 = 20.
    int dr = ((hi - r) * (HLSMAX / 6) + (hi - lo) / 2) / (hi - lo);
    int dg = ((hi - g) * (HLSMAX / 6) + (hi - lo) / 2) / (hi - lo);
    int db = ((hi - b) * (HLSMAX / 6) + (hi - lo) / 2) / (hi - lo);
    if (r == hi) h = db - dg;
    else if (g == hi) h = HLSMAX / 3 + dr - db;
    else h = HLSMAX * 2 / 3 + dg - dr;
    if (h < 0) h += HLSMAX;
    if (h > HLSMAX) h -= HLSMAX;
  }
  Hue = static_cast<WORD>(h);
  Luminance = static_cast<WORD>(l);
  Saturation = static_cast<WORD>(s);
}

TColor ColorHLSToRGB(WORD Hue, WORD Luminance, WORD Saturation) {
  int h = Hue, l = std::min<int>(Luminance, HLSMAX), s = std::min<int>(Saturation, HLSMAX);
  int r, g, b;
  if (s == 0) {
    r = g = b = l * RGBMAX / HLSMAX;
  } else {
    int m2 = l <= HLSMAX / 2 ? (l * (HLSMAX + s) + HLSMAX / 2) / HLSMAX : l + s - (l * s + HLSMAX / 2) / HLSMAX;
    int m1 = 2 * l - m2;
    r = (HueToRGB(m1, m2, h + HLSMAX / 3) * RGBMAX + HLSMAX / 2) / HLSMAX;
    g = (HueToRGB(m1, m2, h) * RGBMAX + HLSMAX / 2) / HLSMAX;
    b = (HueToRGB(m1, m2, h - HLSMAX / 3) * RGBMAX + HLSMAX / 2) / HLSMAX;
  }
  auto clamp = [](int v) { return static_cast<BYTE>(std::clamp(v, 0, RGBMAX)); };
  return static_cast<TColor>(RGB(clamp(r), clamp(g), clamp(b)));
}

TColor ColorAdjustLuma(TColor Color, int N, bool Scale) {
  WORD h, l, s;
  ColorRGBToHLS(Color, h, l, s);
  int v = l;
  // From a luminance of 120, N = 500 gives 180 with Scale and 240 without.
  if (Scale) v += N > 0 ? (HLSMAX - v) * N / 1000 : v * N / 1000;
  else v += N * HLSMAX / 1000;
  return ColorHLSToRGB(h, static_cast<WORD>(std::clamp<int>(v, 0, HLSMAX)), s);
}
