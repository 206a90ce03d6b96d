// Icons and image lists: masks, colour keys and per-pixel alpha, overlays,
// blending, merged pictures, and pictures replaced while another thread draws.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/ImageList.h"

namespace {

// A memory DC with a bitmap selected for the length of a scope. The destructor first puts the
// former object back and then deletes the DC, so the bitmap is free again afterwards. It does not
// own the bitmap, which the test deletes. A bitmap can be selected into one DC at a time, so tests
// close the block of a TDc before handing its bitmap to an image list.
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

// Makes a 32-bit bitmap of one colour. The bits are undefined until FillRect, which leaves out the
// right and bottom edges of its rectangle, so {0, 0, W, H} covers exactly W x H pixels. The local
// TDc ends on return, so the caller gets an unselected bitmap that it can select itself and has to
// delete.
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
  // Pictures are 2 x 2, so the 4 x 2 strip below is cut into two: columns 0 and 1, then columns 2
  // and 3.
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
  // One call adds both pictures and returns the index of the first, hence 0 and then a count of 2.
  EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 2);
  HBITMAP target = Strip(4, 2, RGB(0, 255, 0));
  TDc t(target);
  ASSERT_TRUE(ImageList_Draw(il, 0, t.DC, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(t.DC, 0, 0), RGB(0, 255, 0));  // the key pixel shows the target
  EXPECT_EQ(GetPixel(t.DC, 1, 1), RGB(255, 0, 0));
  // With a background colour the masked pixel takes it.
  ASSERT_TRUE(ImageList_DrawEx(il, 0, t.DC, 2, 0, 0, 0, RGB(9, 9, 9), CLR_NONE, ILD_NORMAL));
  // This draw is placed at x = 2, so pixel (0, 0) of the picture lands on (2, 0). A width and
  // height of 0 mean the full picture.
  EXPECT_EQ(GetPixel(t.DC, 2, 0), RGB(9, 9, 9));
  EXPECT_FALSE(ImageList_Draw(il, 5, t.DC, 0, 0, ILD_NORMAL));
  // Removing picture 0 moves the later ones down: blue was 1 and is now 0, which is why the icon
  // taken from index 0 must be blue.
  EXPECT_TRUE(ImageList_Remove(il, 0));
  EXPECT_EQ(ImageList_GetImageCount(il), 1);
  // An icon out of the list draws the same picture.
  HICON icon = ImageList_GetIcon(il, 0, ILD_NORMAL);
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(DrawIconEx(t.DC, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  // The icon is drawn where the red picture was, so blue at (1, 1) proves that it was painted over
  // the red found there before.
  EXPECT_EQ(GetPixel(t.DC, 1, 1), RGB(0, 0, 255));
  DestroyIcon(icon);
  ImageList_Destroy(il);
  DeleteObject(strip);
  DeleteObject(target);
  // A picture width of zero is refused with a null list.
  EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
}

TEST(ImageList, AlphaIconsBlend) {
  // A 32-bit icon with alpha: drawn over the target with its alpha.
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 2;
  // A negative height makes the rows run from the top down.
  bi.bmiHeader.biHeight = -1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Pixels are alpha, red, green, blue from the high byte down: an opaque red, then a black with
  // alpha 128. Over white the second gives (0 * 128 + 255 * 127) / 255 = 127 in each colour, the
  // grey expected below.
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
  // The same icon goes through an image list onto a fresh white target, and the half-clear pixel
  // must come out as the same 127 grey as with DrawIconEx.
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
  // GetObject returns the number of bytes written, so a full BITMAP proves that hbmColor is a real
  // bitmap.
  ASSERT_EQ(GetObject(back.hbmColor, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 2);
  DeleteObject(back.hbmColor);
  DeleteObject(back.hbmMask);
  ImageList_Destroy(il);
  DestroyIcon(icon);
  for (HBITMAP b : {color, mask, target, t2b}) DeleteObject(b);
}

TEST(ImageList, AlphaPicturesBlendEachPixelOverTheTarget) {
  // One row of 15: four opaque, four clear, a mixed four, then three more;
  // over a target of other colours and alpha bytes.  Each colour byte is
  // (s a + d (255 - a)) / 255 rounded and the target's alpha byte stays.
  const uint8_t alphas[15] = {255, 255, 255, 255, 0, 0, 0, 0, 255, 128, 0, 7, 255, 64, 0};
  // Makes a one-row 32-bit bitmap whose pixels are written and read straight through Bits, alpha
  // byte included, which GetPixel would not show.
  auto dib = [](int W, void** Bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = -1;
    bi.bmiHeader.biBitCount = 32;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, Bits, nullptr, 0);
  };
  void* pic = nullptr;
  HBITMAP picture = dib(15, &pic);
  auto* px = static_cast<uint32_t*>(pic);
  // The colours are not multiplied by alpha, so clear pixels carry colour too and would show if
  // alpha were ignored. For x = 9 the alpha is 128 and the colour 0x102030 * 10 = 0xA141E0, giving
  // 0x80A141E0.
  for (int x = 0; x < 15; ++x) px[x] = static_cast<uint32_t>(alphas[x]) << 24 | (0x102030u * static_cast<uint32_t>(x + 1) & 0xFFFFFF);
  HIMAGELIST il = ImageList_Create(15, 1, ILC_COLOR32, 1, 1);
  ASSERT_EQ(ImageList_Add(il, picture, nullptr), 0);
  void* out = nullptr;
  // The target is two pixels wider than the picture, which is drawn at x = 1. Pixels 0 and 16 are
  // thus guards that must stay as they were.
  HBITMAP target = dib(17, &out);
  auto* d = static_cast<uint32_t*>(out);
  // The alpha bytes run 0, 0x11 up to 0x44 and repeat. The largest colour factor is 19, and 0x0C *
  // 19 = 228 still fits a byte, so no colour carries into its neighbour or into alpha.
  for (int x = 0; x < 17; ++x) d[x] = 0x11000000u * static_cast<uint32_t>(x % 5) + 0x0A0B0Cu * static_cast<uint32_t>(x + 3);
  // The expected values need the old pixels, which the draw overwrites in place.
  std::vector<uint32_t> before(d, d + 17);
  {
    TDc t(target);
    ASSERT_TRUE(ImageList_Draw(il, 0, t.DC, 1, 0, ILD_TRANSPARENT));
  }
  for (int x = 0; x < 17; ++x) {
    uint32_t want = before[static_cast<size_t>(x)];
    if (x >= 1 && x < 16) {
      const uint32_t s = px[x - 1], a = s >> 24, o = want;
      want = o & 0xFF000000;
      // Adding 127 before the division rounds to the nearest value. Blue at x = 10 has source 224,
      // alpha 128 and target 156: (224 * 128 + 156 * 127 + 127) / 255 = 190.
      for (int k = 0; k < 24; k += 8) want |= ((((s >> k) & 255) * a + ((o >> k) & 255) * (255 - a) + 127) / 255) << k;
    }
    EXPECT_EQ(d[x], want) << x;
  }
  ImageList_Destroy(il);
  DeleteObject(picture);
  DeleteObject(target);
}

// A list of 4 x 2 pictures: 0 blue, 1 red whose left half is transparent.
HIMAGELIST BlueAndHalfRed() {
  HIMAGELIST il = ImageList_Create(4, 2, ILC_COLOR24 | ILC_MASK, 2, 2);
  HBITMAP strip = Strip(8, 2, RGB(0, 0, 255));
  {
    TDc d(strip);
    RECT red{4, 0, 8, 2}, key{4, 0, 6, 2};
    HBRUSH r = CreateSolidBrush(RGB(255, 0, 0)), k = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(d.DC, &red, r);
    // The key colour goes on after the red, covering columns 4 and 5. Painted the other way round,
    // the red would wipe it out and picture 1 would have no transparent half.
    FillRect(d.DC, &key, k);
    DeleteObject(r);
    DeleteObject(k);
  }
  EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
  DeleteObject(strip);
  // The caller owns the list and destroys it.
  return il;
}

TEST(ImageList, OverlaysAndBlendsDrawOverThePicture) {
  HIMAGELIST il = BlueAndHalfRed();
  // Picture 1 becomes overlay 1. The two refusals after it are for overlay number 16, past the
  // last one of 15, and for picture 7 in a list of two. The second leaves overlay 2 unset, which a
  // case below relies on.
  EXPECT_TRUE(ImageList_SetOverlayImage(il, 1, 1));
  EXPECT_FALSE(ImageList_SetOverlayImage(il, 1, 16));
  EXPECT_FALSE(ImageList_SetOverlayImage(il, 7, 2));
  const COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  // Each channel is weighted in 256ths and cut, not rounded. Blue with half white gives (255 *
  // 128) >> 8 = 127 for red and green and keeps blue at 255; a quarter of green gives (0, 63,
  // 191).
  auto mix = [](COLORREF a, COLORREF b, int w) {  // w/256 of b
    return RGB((GetRValue(a) * (256 - w) + GetRValue(b) * w) >> 8, (GetGValue(a) * (256 - w) + GetGValue(b) * w) >> 8,
               (GetBValue(a) * (256 - w) + GetBValue(b) * w) >> 8);
  };
  struct TCase {
    const char* Name;
    UINT Style;
    COLORREF Fg;
    // With overlay 1 the left pixel lies under its transparent half and keeps the picture's
    // colour, while the right one lies under its red half.
    COLORREF Left, Right;  // pixels (0, 0) and (3, 1)
  };
  const TCase cases[] = {
      {"plain", ILD_NORMAL, CLR_DEFAULT, RGB(0, 0, 255), RGB(0, 0, 255)},
      {"overlay 1", INDEXTOOVERLAYMASK(1), CLR_DEFAULT, RGB(0, 0, 255), RGB(255, 0, 0)},
      {"unset overlay 2", INDEXTOOVERLAYMASK(2), CLR_DEFAULT, RGB(0, 0, 255), RGB(0, 0, 255)},
      {"blend 50 with white", ILD_BLEND50, RGB(255, 255, 255), mix(RGB(0, 0, 255), RGB(255, 255, 255), 128),
       mix(RGB(0, 0, 255), RGB(255, 255, 255), 128)},
      {"selected: highlight", ILD_SELECTED, CLR_DEFAULT, mix(RGB(0, 0, 255), hl, 128), mix(RGB(0, 0, 255), hl, 128)},
      {"blend 25", ILD_BLEND25, RGB(0, 255, 0), mix(RGB(0, 0, 255), RGB(0, 255, 0), 64),
       mix(RGB(0, 0, 255), RGB(0, 255, 0), 64)},
      {"blend keeps the overlay plain", ILD_BLEND50 | INDEXTOOVERLAYMASK(1), RGB(255, 255, 255),
       mix(RGB(0, 0, 255), RGB(255, 255, 255), 128), RGB(255, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    HBITMAP target = Strip(4, 2, RGB(0, 0, 0));
    TDc t(target);
    ASSERT_TRUE(ImageList_DrawEx(il, 0, t.DC, 0, 0, 0, 0, CLR_NONE, c.Fg, c.Style));
    EXPECT_EQ(GetPixel(t.DC, 0, 0), c.Left);
    EXPECT_EQ(GetPixel(t.DC, 3, 1), c.Right);
    DeleteObject(target);
  }
  // The transparent half of picture 1 stays transparent when blended.
  HBITMAP target = Strip(4, 2, RGB(0, 255, 0));
  TDc t(target);
  ASSERT_TRUE(ImageList_DrawEx(il, 1, t.DC, 0, 0, 0, 0, CLR_NONE, RGB(255, 255, 255), ILD_BLEND50 | ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(t.DC, 0, 0), RGB(0, 255, 0));
  // Half white over red is (255, 127, 127): the opaque half is blended although its neighbour is
  // left alone.
  EXPECT_EQ(GetPixel(t.DC, 3, 0), mix(RGB(255, 0, 0), RGB(255, 255, 255), 128));
  DeleteObject(target);
  ImageList_Destroy(il);
}

TEST(ImageList, MergedPicturesHoldBothOnTheUnionCanvas) {
  HIMAGELIST il = BlueAndHalfRed();
  struct TCase {
    int Dx, Dy;
    int W, H;
    // A Clear of -1 means that the merged picture has no uncovered pixel to check.
    POINT Blue, Red, Clear;  // a pixel of each in the merged picture
  };
  const TCase cases[] = {
      {0, 0, 4, 2, {0, 0}, {3, 1}, {-1, -1}},   // the red half covers the blue one
      {3, 1, 7, 3, {0, 0}, {6, 2}, {6, 0}},     // below right: corners stay clear
      {-2, -1, 6, 3, {5, 2}, {3, 0}, {0, 2}},   // above left: the canvas grows there
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Dx << "," << c.Dy);
    // The second picture is shifted by (Dx, Dy) against the first and the canvas spans both. For
    // (3, 1) the width is 3 + 4 = 7 and the height 1 + 2 = 3. For (-2, -1) the canvas starts at
    // (-2, -1), so the blue picture moves to (2, 1) and the size is 6 x 3.
    HIMAGELIST m = ImageList_Merge(il, 0, il, 1, c.Dx, c.Dy);
    ASSERT_NE(m, nullptr);
    int w = 0, h = 0;
    ImageList_GetIconSize(m, &w, &h);
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
    HBITMAP target = Strip(w, h, RGB(0, 255, 0));
    TDc t(target);
    ASSERT_TRUE(ImageList_Draw(m, 0, t.DC, 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(GetPixel(t.DC, c.Blue.x, c.Blue.y), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(t.DC, c.Red.x, c.Red.y), RGB(255, 0, 0));
    if (c.Clear.x >= 0) {
      EXPECT_EQ(GetPixel(t.DC, c.Clear.x, c.Clear.y), RGB(0, 255, 0));
    }
    DeleteObject(target);
    ImageList_Destroy(m);
  }
  // A picture index outside the list gives no merged list.
  EXPECT_EQ(ImageList_Merge(il, 0, il, 9, 0, 0), nullptr);
  ImageList_Destroy(il);
}

TEST(ImageList, PicturesReplacedOnAnotherThreadNeverDrawHalfDone) {
  // A thumbnail worker replaces and adds while the window thread draws.
  const int side = 64;
  HIMAGELIST il = ImageList_Create(side, side, ILC_COLOR24 | ILC_MASK, 4, 4);
  HBITMAP red = Strip(side, side, RGB(255, 0, 0)), green = Strip(side, side, RGB(0, 255, 0));
  HBITMAP mask = CreateBitmap(side, side, 1, 1, nullptr);
  ASSERT_EQ(ImageList_Add(il, red, mask), 0);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; !stop; ++i) {
      // Even rounds put in green and odd ones red, so picture 0 keeps changing between two solid
      // colours.
      ImageList_Replace(il, 0, (i & 1) ? red : green, mask);
      // Every sixteenth round also adds a picture, up to 200, so the list outgrows its first four
      // places while the other thread draws from it.
      if (i % 16 == 0 && ImageList_GetImageCount(il) < 200) ImageList_Add(il, green, mask);
    }
  });
  HBITMAP target = Strip(side, side, RGB(0, 0, 0));
  TDc t(target);
  int mixed = 0;
  for (int round = 0; round < 300; ++round) {
    ASSERT_TRUE(ImageList_Draw(il, 0, t.DC, 0, 0, ILD_NORMAL));
    // Both corners come from the same draw of a solid picture. Different colours would mean that
    // it was read partly before and partly after a replacement.
    COLORREF first = GetPixel(t.DC, 0, 0), last = GetPixel(t.DC, side - 1, side - 1);
    mixed += first != last;
  }
  stop = true;
  // The worker uses the list and the bitmaps, so it must have ended before they are destroyed.
  worker.join();
  EXPECT_EQ(mixed, 0);
  ImageList_Destroy(il);
  for (HBITMAP b : {red, green, mask, target}) DeleteObject(b);
}

}  // namespace
