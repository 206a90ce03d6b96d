// Icons stretched to their rectangle and sized by their own pictures, made
// from bitmaps with masks, and greyed in place.
#include <gtest/gtest.h>

#include <memory>

#include "FTControl/IconImage.h"
#include "Pub/ZNUtils.h"

namespace {

// The colour DrawIcon-style drawing of Graphic leaves at (X, Y) of a W x H
// canvas filled with green first.
COLORREF DrawnAt(TGraphic* Graphic, int W, int H, int X, int Y) {
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(W, H);
  b.Canvas()->Brush()->SetColor(clLime);
  b.Canvas()->FillRect(TRect(0, 0, W, H));
  Graphic->Draw(b.Canvas(), TRect(0, 0, W, H));
  return static_cast<COLORREF>(b.Canvas()->Pixels(X, Y));
}

}  // namespace

TEST(IconEx, SizeOfItsPicturesAndDrawnStretched) {
  TIconEx icon;
  EXPECT_EQ(icon.Width(), 0);
  icon.SetHandle(LoadIconImage(u"MAINICON", 48, 48, 0));
  EXPECT_EQ(icon.Width(), 48);
  EXPECT_EQ(icon.Height(), 48);
  // The mark's frame spans 3..29 of 32 units: stretched to 64 pixels its
  // red edge is at 6..10, its clear margin outside.
  COLORREF edge = DrawnAt(&icon, 64, 64, 8, 32);
  EXPECT_GT(GetRValue(edge), 150);
  EXPECT_LT(GetGValue(edge), 100);
  EXPECT_EQ(DrawnAt(&icon, 64, 64, 2, 32), static_cast<COLORREF>(clLime));
  EXPECT_EQ(DrawnAt(&icon, 64, 64, 61, 61), static_cast<COLORREF>(clLime));
}

TEST(IconEx, FromABitmapAndItsMask) {
  TBitmap b;
  b.SetSize(16, 16);
  // An icon's colour is black where its mask is set (drawing xors it).
  b.Canvas()->Brush()->SetColor(clBlack);
  b.Canvas()->FillRect(TRect(0, 0, 16, 16));
  b.Canvas()->Brush()->SetColor(clBlue);
  b.Canvas()->FillRect(TRect(4, 4, 12, 12));
  b.SetTransparentColor(clBlack);
  std::unique_ptr<TIconEx> icon(BitmapToIcon(&b));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Width(), 16);
  EXPECT_EQ(DrawnAt(icon.get(), 16, 16, 8, 8), static_cast<COLORREF>(RGB(0, 0, 255)));
  EXPECT_EQ(DrawnAt(icon.get(), 16, 16, 1, 1), static_cast<COLORREF>(clLime)) << "the transparent colour is masked";
  TBitmap empty;
  EXPECT_EQ(BitmapToIcon(&empty), nullptr);
}

TEST(IconEx, GreyInPlace) {
  TIcon icon;
  icon.SetHandle(LoadIconImage(u"MAINICON", 32, 32, 0));
  COLORREF before = DrawnAt(&icon, 32, 32, 4, 16);
  ASSERT_NE(GetRValue(before), GetGValue(before)) << "the frame is coloured";
  MakeIconGray(&icon);
  ASSERT_NE(icon.Handle(), nullptr);
  for (auto [x, y] : {std::pair{4, 16}, std::pair{16, 16}, std::pair{10, 18}, std::pair{20, 11}}) {
    COLORREF c = DrawnAt(&icon, 32, 32, x, y);
    EXPECT_TRUE(GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) << x << "," << y << " " << std::hex << c;
  }
  EXPECT_EQ(DrawnAt(&icon, 32, 32, 1, 1), static_cast<COLORREF>(clLime)) << "the clear margin stays clear";
  // An icon without pictures stays as it is.
  TIcon empty;
  MakeIconGray(&empty);
  EXPECT_EQ(empty.Handle(), nullptr);
}
