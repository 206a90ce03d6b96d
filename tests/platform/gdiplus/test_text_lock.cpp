// GDI text and GDI+ text drawn on two threads at once: fontconfig, pango and
// harfbuzz are process-wide, so both go through the window system's one
// text lock, and every picture comes out as it does on a quiet process.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gdiplus/GpDrawFlat.h"
#include "platform/gdiplus/GpPaint.h"
#include "platform/win/Gdi.h"

namespace {

constexpr int kRounds = 40;

// Dark pixels of a GDI TextOut in a memory DC.
int GdiInk(const WideChar* Text) {
  HBITMAP bmp = fotgdi::CreateSurfaceBitmap(200, 40);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ ob = SelectObject(dc, bmp);
  RECT all{0, 0, 200, 40};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  LOGFONTW lf;
  lf.lfHeight = -16;
  std::u16string face = u"Tahoma";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ of = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 4, 4, Text, static_cast<int>(std::char_traits<char16_t>::length(Text)));
  int ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x)
      if (GetRValue(GetPixel(dc, x, y)) < 128) ++ink;
  SelectObject(dc, of);
  SelectObject(dc, ob);
  DeleteObject(font);
  DeleteDC(dc);
  DeleteObject(bmp);
  return ink;
}

// Dark pixels of a GDI+ DrawString on a picture.
int GdipInk(const WideChar* Text) {
  GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromScan0(200, 40, 0, PixelFormat32bppARGB, nullptr, &bmp) != Ok) return -1;
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(bmp, &g);
  GdipGraphicsClear(g, 0xFFFFFFFF);
  GpFontFamily* f = nullptr;
  GdipCreateFontFamilyFromName(u"宋体", nullptr, &f);
  GpFont* font = nullptr;
  GdipCreateFont(f, 16, FontStyleRegular, UnitPixel, &font);
  GpSolidFill* black = nullptr;
  GdipCreateSolidFill(0xFF000000, &black);
  GpRectF layout{2, 2, 196, 36};
  GpRectF box{};
  GdipMeasureString(g, Text, -1, font, &layout, nullptr, &box, nullptr, nullptr);
  GdipDrawString(g, Text, -1, font, &layout, nullptr, reinterpret_cast<GpBrush*>(black));
  GdipFlush(g, 0);
  int ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      ARGB c = 0;
      GdipBitmapGetPixel(bmp, x, y, &c);
      if (((c >> 16) & 255) < 128) ++ink;
    }
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(black));
  GdipDeleteFont(font);
  GdipDeleteFontFamily(f);
  GdipDeleteGraphics(g);
  GdipDisposeImage(bmp);
  return ink;
}

}  // namespace

TEST(TextLock, GdiAndGdiplusTextShareOneLock) {
  EXPECT_EQ(&fotgp::TextLock(), &fotgdi::TextLock());
  ULONG_PTR token = 0;
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  const WideChar* gdiText = u"Album 相册 typed";
  const WideChar* gdipText = u"相册印章 stamps";
  const int gdiQuiet = GdiInk(gdiText);
  const int gdipQuiet = GdipInk(gdipText);
  EXPECT_GT(gdiQuiet, 50);
  EXPECT_GT(gdipQuiet, 50);
  std::vector<int> gdi(kRounds), gdip(kRounds);
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) gdi[i] = GdiInk(gdiText);
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) gdip[i] = GdipInk(gdipText);
  });
  a.join();
  b.join();
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(gdi[i], gdiQuiet) << "GDI round " << i;
    EXPECT_EQ(gdip[i], gdipQuiet) << "GDI+ round " << i;
  }
  GdiplusShutdown(token);
}
