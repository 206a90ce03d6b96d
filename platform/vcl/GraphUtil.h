// Colours in hue, luminance and saturation, each on the scale 0 to 240 (a
// grey has the hue 160 and the saturation 0), and lightening or darkening a
// colour by its luminance.
#pragma once

#include "platform/vcl/Graphics.h"

inline constexpr WORD HLSMAX = 240;

void ColorRGBToHLS(TColor Color, WORD& Hue, WORD& Luminance, WORD& Saturation);
TColor ColorHLSToRGB(WORD Hue, WORD Luminance, WORD Saturation);
// N in thousandths: with Scale the luminance moves that share of the way to
// white (N > 0) or black (N < 0); without, by N thousandths of the whole
// scale.  The result stays on the scale.
TColor ColorAdjustLuma(TColor Color, int N, bool Scale);
