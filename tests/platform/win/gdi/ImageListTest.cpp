// Icons and image lists: masks, colour keys and per-pixel alpha.
#include <gtest/gtest.h>

#include "platform/win/ImageList.h"

namespace {

struct TDc {
  HDC DC;
  HBITMAP Bmp;
  HGDIOBJ Old;
  TDc(HBITMAP B) : Bmp(B) {
    DC = CreateCompatibleDC(nullptr);
    Old = SelectObject(DC, Bmp);
  }
  ~TDc() {
    SelectObject(DC, Old);
    DeleteDC(DC);
  }
};

HBITMAP Strip(int W, int H, COLORREF Fill) {
  HBITMAP b = CreateBitmap(W, H, 1, 32, nullptr);
  TDc d(b);
  HBRUSH br = CreateSolidBrush(Fill);
  RECT r{0, 0, W, H};
  FillRect(d.DC, &r, br);
  DeleteObject(br);
  return b;
}

TEST(ImageList, MaskedPicturesKeepTheBackground) {
  HIMAGELIST il = ImageList_Create(2, 2, ILC_COLOR24 | ILC_MASK, 4, 4);
  ASSERT_NE(il, nullptr);
  // Two pictures in one strip: red with a magenta key pixel, then blue.
  HBITMAP strip = Strip(4, 2, RGB(255, 0, 0));
  {
    TDc d(strip);
    SetPixel(d.DC, 0, 0, RGB(255, 0, 255));
    RECT r{2, 0, 4, 2};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(d.DC, &r, blue);
    DeleteObject(blue);
  }
  EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 2);
  HBITMAP target = Strip(4, 2, RGB(0, 255, 0));
  TDc t(target);
  ASSERT_TRUE(ImageList_Draw(il, 0, t.DC, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(t.DC, 0, 0), RGB(0, 255, 0));  // the key pixel shows the target
  EXPECT_EQ(GetPixel(t.DC, 1, 1), RGB(255, 0, 0));
  // With a background colour the masked pixel takes it.
  ASSERT_TRUE(ImageList_DrawEx(il, 0, t.DC, 2, 0, 0, 0, RGB(9, 9, 9), CLR_NONE, ILD_NORMAL));
  EXPECT_EQ(GetPixel(t.DC, 2, 0), RGB(9, 9, 9));
  EXPECT_FALSE(ImageList_Draw(il, 5, t.DC, 0, 0, ILD_NORMAL));
  EXPECT_TRUE(ImageList_Remove(il, 0));
  EXPECT_EQ(ImageList_GetImageCount(il), 1);
  // An icon out of the list draws the same picture.
  HICON icon = ImageList_GetIcon(il, 0, ILD_NORMAL);
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(DrawIconEx(t.DC, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(t.DC, 1, 1), RGB(0, 0, 255));
  DestroyIcon(icon);
  ImageList_Destroy(il);
  DeleteObject(strip);
  DeleteObject(target);
  EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
}

TEST(ImageList, AlphaIconsBlend) {
  // A 32-bit icon with alpha: drawn over the target with its alpha.
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 2;
  bi.bmiHeader.biHeight = -1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  static_cast<uint32_t*>(bits)[0] = 0xFFFF0000;
  static_cast<uint32_t*>(bits)[1] = 0x80000000;
  HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);
  ICONINFO ii;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON icon = CreateIconIndirect(&ii);
  ASSERT_NE(icon, nullptr);
  HBITMAP target = Strip(2, 1, RGB(255, 255, 255));
  TDc t(target);
  ASSERT_TRUE(DrawIconEx(t.DC, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(t.DC, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(t.DC, 1, 0), RGB(127, 127, 127));
  HIMAGELIST il = ImageList_Create(2, 1, ILC_COLOR32 | ILC_MASK, 1, 1);
  EXPECT_EQ(ImageList_AddIcon(il, icon), 0);
  HBITMAP t2b = Strip(2, 1, RGB(255, 255, 255));
  TDc t2(t2b);
  ASSERT_TRUE(ImageList_Draw(il, 0, t2.DC, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(t2.DC, 1, 0), RGB(127, 127, 127));
  // GetIconInfo hands out copies the caller deletes.
  ICONINFO back;
  ASSERT_TRUE(GetIconInfo(icon, &back));
  BITMAP bm;
  ASSERT_EQ(GetObject(back.hbmColor, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 2);
  DeleteObject(back.hbmColor);
  DeleteObject(back.hbmMask);
  ImageList_Destroy(il);
  DestroyIcon(icon);
  for (HBITMAP b : {color, mask, target, t2b}) DeleteObject(b);
}

}  // namespace
