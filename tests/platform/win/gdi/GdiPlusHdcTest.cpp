// GDI+ on the window system: graphics over DCs and bitmaps to and from
// bitmap handles.
#include <gtest/gtest.h>

#include "platform/gdiplus/GpHdc.h"

namespace {

class GdiPlusHdc : public ::testing::Test {
protected:
  // ASSERT_EQ makes a failed startup fatal, so the test body does not run without a valid token.
  void SetUp() override {
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&Token, &in, nullptr), Ok);
  }
  // Shutdown must come after the last GDI+ call, so each test deletes its graphics, brushes and
  // images in its own body.
  void TearDown() override { GdiplusShutdown(Token); }
  ULONG_PTR Token = 0;
};

// Makes a 32-bit DIB section and hands back its pixel memory through Bits. That memory belongs to
// the bitmap, so the pointer is good only until the handle is deleted.
HBITMAP Dib(int W, int H, bool BottomUp, uint32_t** Bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = W;
  // A positive height stores the bottom row first in memory; a negative one stores the top row
  // first.
  bi.bmiHeader.biHeight = BottomUp ? H : -H;
  bi.bmiHeader.biBitCount = 32;
  void* p = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  *Bits = static_cast<uint32_t*>(p);
  return b;
}

TEST_F(GdiPlusHdc, GraphicsDrawIntoTheDCsPixels) {
  // A bottom-up DIB: GDI+ row 0 is the last row in memory.
  uint32_t* bits;
  HBITMAP b = Dib(4, 3, true, &bits);
  HDC dc = CreateCompatibleDC(nullptr);
  // The previous bitmap is kept so that it can be selected back at the end; a bitmap must not be
  // deleted while a DC still holds it.
  HGDIOBJ old = SelectObject(dc, b);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  GpSolidFill* red = nullptr;
  GdipCreateSolidFill(0xFFFF0000, &red);
  ASSERT_EQ(GdipFillRectangleI(g, red, 1, 0, 2, 1), Ok);
  HDC back = nullptr;
  ASSERT_EQ(GdipGetDC(g, &back), Ok);
  EXPECT_EQ(back, dc);
  EXPECT_EQ(GetPixel(back, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GdipReleaseDC(g, back), Ok);
  // The fill covers x 1 to 2 of row 0. With 3 rows of 4 pixels stored bottom-up, row 0 is memory
  // row 2, so pixel (1, 0) is at index 2 * 4 + 1 = 9. Index 0 is the bottom left pixel, which the
  // fill does not reach.
  EXPECT_EQ(bits[2 * 4 + 1], 0xFFFF0000u);
  EXPECT_EQ(bits[0], 0u);
  GdipDeleteGraphics(g);
  GdipDeleteBrush(red);
  // A graphics over a picture gives a DC over the picture's pixels; what GDI
  // draws there is in the picture once the DC is released.
  GpBitmap* pic = nullptr;
  GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppRGB, nullptr, &pic);
  GpGraphics* pg = nullptr;
  GdipGetImageGraphicsContext(pic, &pg);
  ASSERT_EQ(GdipGetDC(pg, &back), Ok);
  // Only one DC can be out at a time. The refused call must leave back unchanged, since the next
  // lines draw through it and release it.
  EXPECT_EQ(GdipGetDC(pg, &back), ObjectBusy);
  EXPECT_EQ(SetPixel(back, 1, 1, RGB(0, 0, 255)), RGB(0, 0, 255));
  EXPECT_EQ(GdipReleaseDC(pg, back), Ok);
  GdipDeleteGraphics(pg);
  ARGB c = 0;
  GdipBitmapGetPixel(pic, 1, 1, &c);
  EXPECT_EQ(c, 0xFF0000FFu);
  GdipDisposeImage(pic);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
}

TEST_F(GdiPlusHdc, SurfaceDCStartsAtItsOrigin) {
  HBITMAP surf = fotgdi::CreateSurfaceBitmap(10, 10);
  HDC dc = fotgdi::CreateSurfaceDC(surf, POINT{3, 4}, nullptr);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  GpSolidFill* blue = nullptr;
  GdipCreateSolidFill(0xFF0000FF, &blue);
  GdipFillRectangleI(g, blue, 0, 0, 1, 1);
  GdipDeleteGraphics(g);
  GdipDeleteBrush(blue);
  fotgdi::TPixels px;
  ASSERT_TRUE(fotgdi::GetBitmapPixels(surf, px));
  // The DC's origin is (3, 4), so a fill at (0, 0) lands on row 4, column 3 of the surface, and
  // the surface's own corner stays zero.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(px.Top + 4 * px.Stride)[3], 0xFF0000FFu);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(px.Top)[0], 0u);
  DeleteDC(dc);
  DeleteObject(surf);
  EXPECT_EQ(GdipCreateFromHDC(nullptr, &g), InvalidParameter);
}

TEST_F(GdiPlusHdc, BitmapsToAndFromHandles) {
  uint32_t* bits;
  HBITMAP b = Dib(2, 1, false, &bits);
  bits[0] = 0x00102030;
  bits[1] = 0x80FFFFFF;
  GpBitmap* img = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(b, nullptr, &img), Ok);
  PixelFormat fmt;
  GdipGetImagePixelFormat(img, &fmt);
  EXPECT_EQ(fmt, PixelFormat32bppRGB);
  ARGB c;
  GdipBitmapGetPixel(img, 0, 0, &c);
  EXPECT_EQ(c, 0xFF102030u);  // alpha is not carried over
  GdipDisposeImage(img);
  // Monochrome bitmaps come over black and white.
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mono);
  SetPixel(dc, 1, 0, RGB(255, 255, 255));
  // The bitmap is taken out of the DC before GDI+ reads it, as a bitmap passed to this call must
  // not be selected into a DC.
  SelectObject(dc, old);
  DeleteDC(dc);
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(mono, nullptr, &img), Ok);
  GdipBitmapGetPixel(img, 0, 0, &c);
  EXPECT_EQ(c, 0xFF000000u);
  GdipBitmapGetPixel(img, 1, 0, &c);
  EXPECT_EQ(c, 0xFFFFFFFFu);
  GdipDisposeImage(img);
  DeleteObject(mono);
  DeleteObject(b);

  // To a handle: premultiplied, top-down; a background fills under alpha.
  GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &img);
  GdipBitmapSetPixel(img, 0, 0, 0x80FF0000);
  HBITMAP h = nullptr;
  ASSERT_EQ(GdipCreateHBITMAPFromBitmap(img, &h, 0), Ok);
  DIBSECTION ds{};
  // GetObject returns the number of bytes it filled in; the full DIBSECTION size shows that the
  // handle is a DIB section and not a plain bitmap.
  ASSERT_EQ(GetObject(h, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_LT(ds.dsBmih.biHeight, 0);
  // Red is scaled by alpha: 0xFF * 0x80 / 0xFF = 0x80, and alpha itself stays 0x80.
  EXPECT_EQ(static_cast<uint32_t*>(ds.dsBm.bmBits)[0], 0x80800000u);
  DeleteObject(h);
  ASSERT_EQ(GdipCreateHBITMAPFromBitmap(img, &h, 0xFFFFFFFF), Ok);
  GetObject(h, sizeof ds, &ds);
  // White shows through at 255 - 128 = 127, or 0x7F. Red becomes 0x80 + 0x7F = 0xFF, green and
  // blue become 0x7F, and the result is opaque.
  EXPECT_EQ(static_cast<uint32_t*>(ds.dsBm.bmBits)[0], 0xFFFF7F7Fu);
  DeleteObject(h);
  GdipDisposeImage(img);
}

}  // namespace
