// Hue, luminance and saturation on the 0..240 scale, both ways, and
// luminance adjustments.
#include "platform/vcl/GraphUtil.h"

#include <gtest/gtest.h>

TEST(GraphUtil, RgbAndHlsConvertBothWays) {
  struct TCase {
    TColor Color;
    WORD H, L, S;
  };
  const TCase cases[] = {
      {clRed, 0, 120, 240},   {clLime, 80, 120, 240}, {clBlue, 160, 120, 240}, {clWhite, 160, 240, 0},
      {clBlack, 160, 0, 0},   {clGray, 160, 120, 0},  {clYellow, 40, 120, 240},
      {static_cast<TColor>(RGB(49, 106, 197)), 145, 116, 144},
  };
  for (const TCase& c : cases) {
    WORD h, l, s;
    ColorRGBToHLS(c.Color, h, l, s);
    EXPECT_EQ(h, c.H) << std::hex << c.Color;
    EXPECT_EQ(l, c.L) << std::hex << c.Color;
    EXPECT_EQ(s, c.S) << std::hex << c.Color;
    // Back again within one step of the scale's rounding.
    COLORREF back = ColorToRGB(ColorHLSToRGB(h, l, s)), orig = ColorToRGB(c.Color);
    EXPECT_NEAR(GetRValue(back), GetRValue(orig), 2) << std::hex << c.Color;
    EXPECT_NEAR(GetGValue(back), GetGValue(orig), 2) << std::hex << c.Color;
    EXPECT_NEAR(GetBValue(back), GetBValue(orig), 2) << std::hex << c.Color;
  }
  // A system colour is taken at its value.
  WORD h1, l1, s1, h2, l2, s2;
  ColorRGBToHLS(clBtnFace, h1, l1, s1);
  ColorRGBToHLS(static_cast<TColor>(GetSysColor(COLOR_BTNFACE)), h2, l2, s2);
  EXPECT_EQ(l1, l2);
}

TEST(GraphUtil, AdjustLumaScalesTowardWhiteOrBlackAndStaysOnTheScale) {
  EXPECT_EQ(ColorAdjustLuma(clRed, 500, true), static_cast<TColor>(RGB(255, 128, 128)));
  EXPECT_EQ(ColorAdjustLuma(clRed, -500, true), static_cast<TColor>(RGB(128, 0, 0)));
  EXPECT_EQ(ColorAdjustLuma(clRed, 0, true), clRed);
  // Without scaling the step is a share of the whole scale.
  EXPECT_EQ(ColorAdjustLuma(clGray, 250, false), static_cast<TColor>(RGB(191, 191, 191)));
  EXPECT_EQ(ColorAdjustLuma(clWhite, 900, false), clWhite);
  EXPECT_EQ(ColorAdjustLuma(clBlack, -900, true), clBlack);
}
