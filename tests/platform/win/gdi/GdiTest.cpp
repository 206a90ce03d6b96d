// GDI: golden pixels of the raster operations, blits, stretch modes, mono
// conversion, regions and text layouts.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/rtl/Handles.h"
#include "platform/win/Gdi.h"

namespace {

// A memory DC over a 32-bit top-down DIB section.
struct TCanvas {
  HDC DC = nullptr;
  HBITMAP Bmp = nullptr;
  HGDIOBJ Old = nullptr;
  uint32_t* Bits = nullptr;
  int W = 0, H = 0;
  TCanvas(int AW, int AH, uint32_t Fill = 0, bool BottomUp = false) : W(AW), H(AH) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = BottomUp ? H : -H;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    Bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    Bits = static_cast<uint32_t*>(bits);
    for (int i = 0; i < W * H; ++i) Bits[i] = Fill;
    DC = CreateCompatibleDC(nullptr);
    Old = SelectObject(DC, Bmp);
  }
  ~TCanvas() {
    SelectObject(DC, Old);
    DeleteDC(DC);
    DeleteObject(Bmp);
  }
  uint32_t& At(int x, int y) { return Bits[y * W + x]; }
  uint32_t Rgb(int x, int y) { return At(x, y) & 0xFFFFFF; }
  // Pixels whose colour differs from Bg.
  int Ink(uint32_t Bg, RECT* Box = nullptr) {
    int n = 0;
    RECT b{W, H, -1, -1};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if ((At(x, y) & 0xFFFFFF) != (Bg & 0xFFFFFF)) {
          ++n;
          b.left = std::min<LONG>(b.left, x);
          b.top = std::min<LONG>(b.top, y);
          b.right = std::max<LONG>(b.right, x + 1);
          b.bottom = std::max<LONG>(b.bottom, y + 1);
        }
    if (Box) *Box = b;
    return n;
  }
  void Save(const std::string& Name) {
    std::filesystem::create_directories(FOT_TEST_OUTPUT);
    std::vector<uint32_t> opaque(Bits, Bits + W * H);
    for (auto& p : opaque) p |= 0xFF000000;
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(opaque.data()),
                                                             CAIRO_FORMAT_ARGB32, W, H, W * 4);
    cairo_surface_write_to_png(s, (std::string(FOT_TEST_OUTPUT) + "/" + Name).c_str());
    cairo_surface_destroy(s);
  }
};

// A monochrome memory DC.
struct TMono {
  HDC DC;
  HBITMAP Bmp;
  HGDIOBJ Old;
  TMono(int W, int H) {
    Bmp = CreateBitmap(W, H, 1, 1, nullptr);
    DC = CreateCompatibleDC(nullptr);
    Old = SelectObject(DC, Bmp);
  }
  ~TMono() {
    SelectObject(DC, Old);
    DeleteDC(DC);
    DeleteObject(Bmp);
  }
};

TEST(GdiRop, TernaryCodesOnAllBits) {
  const uint32_t P = 0x00F0CC55, S = 0x00AA3C0F, D = 0x9966FF00;
  struct TCase {
    DWORD Rop;
    uint32_t Want;
  } cases[] = {
      {SRCCOPY, S},
      {SRCPAINT, S | D},
      {SRCAND, S & D},
      {SRCINVERT, S ^ D},
      {SRCERASE, S & ~D},
      {NOTSRCCOPY, ~S},
      {NOTSRCERASE, ~(S | D)},
      {MERGECOPY, P & S},
      {MERGEPAINT, ~S | D},
      {PATCOPY, P},
      {PATPAINT, P | ~S | D},
      {PATINVERT, P ^ D},
      {DSTINVERT, ~D},
      {BLACKNESS, 0},
      {WHITENESS, 0xFFFFFFFF},
      {0x00E20746, (P & S) | (~S & D)},  // brush where the source is 1
      {0x00B8074A, (P & ~S) | (S & D)},
      {0x00960169, P ^ S ^ D},
      {0x00AA0029, D},
      {0x001B0000 /* only the code byte matters */, (~S & ~D & ~P) | (S & ~D & ~P) | (~S & D & ~P) | (S & D & P) | 0},
  };
  // The last case checks the truth-table reading: code 0x1B has bits 0, 1, 3
  // and 4 set: (p,s,d) = 000, 001, 011, 100.
  cases[19].Want = (~P & ~S & ~D) | (~P & ~S & D) | (~P & S & D) | (P & ~S & ~D);
  // The brush's pixel value is 0x00RRGGBB of its colour.
  HBRUSH brush = CreateSolidBrush(RGB((P >> 16) & 255, (P >> 8) & 255, P & 255));
  for (const TCase& c : cases) {
    TCanvas dst(3, 2, D), src(3, 2, S);
    HGDIOBJ ob = SelectObject(dst.DC, brush);
    ASSERT_TRUE(BitBlt(dst.DC, 1, 0, 2, 2, src.DC, 0, 0, c.Rop)) << std::hex << c.Rop;
    EXPECT_EQ(dst.At(1, 1), c.Want) << std::hex << "rop " << c.Rop;
    EXPECT_EQ(dst.At(0, 0), D) << "outside the rectangle";
    SelectObject(dst.DC, ob);
  }
  DeleteObject(brush);
}

TEST(GdiRop, PatBltRefusesSourceOperations) {
  TCanvas c(2, 2, 0x123456);
  EXPECT_FALSE(PatBlt(c.DC, 0, 0, 2, 2, SRCCOPY));
  EXPECT_TRUE(PatBlt(c.DC, 0, 0, 2, 2, DSTINVERT));
  EXPECT_EQ(c.At(1, 1), ~0x123456u);
}

TEST(GdiBlt, MonoConversions) {
  // Colour to mono: the source's background colour becomes 1 (white).
  TCanvas src(2, 1);
  src.At(0, 0) = 0x00FF00FF;  // RGB(255, 0, 255)
  src.At(1, 0) = 0x00000080;
  SetBkColor(src.DC, RGB(255, 0, 255));
  TMono m(2, 1);
  ASSERT_TRUE(BitBlt(m.DC, 0, 0, 2, 1, src.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(m.DC, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(GetPixel(m.DC, 1, 0), 0u);
  // Mono to colour: 0 gives the destination's text colour, 1 its background.
  TCanvas dst(2, 1);
  SetTextColor(dst.DC, RGB(10, 20, 30));
  SetBkColor(dst.DC, RGB(200, 150, 100));
  ASSERT_TRUE(BitBlt(dst.DC, 0, 0, 2, 1, m.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(0, 0), 0x00C89664u);
  EXPECT_EQ(dst.At(1, 0), 0x000A141Eu);
}

TEST(GdiBlt, MaskBltForegroundKeepsBackgroundCopies) {
  // The frame painter's operation: mask white keeps the target, black copies.
  TCanvas dst(4, 1, 0x00111111), src(4, 1, 0x00EEEEEE);
  TMono mask(4, 1);
  PatBlt(mask.DC, 0, 0, 4, 1, BLACKNESS);
  PatBlt(mask.DC, 1, 0, 2, 1, WHITENESS);
  ASSERT_TRUE(MaskBlt(dst.DC, 0, 0, 4, 1, src.DC, 0, 0, mask.Bmp, 0, 0, MAKEROP4(0x00AA0029, SRCCOPY)));
  EXPECT_EQ(dst.At(0, 0), 0x00EEEEEEu);
  EXPECT_EQ(dst.At(1, 0), 0x00111111u);
  EXPECT_EQ(dst.At(2, 0), 0x00111111u);
  EXPECT_EQ(dst.At(3, 0), 0x00EEEEEEu);
  // A colour mask is refused.
  EXPECT_FALSE(MaskBlt(dst.DC, 0, 0, 4, 1, src.DC, 0, 0, src.Bmp, 0, 0, SRCCOPY));
}

TEST(GdiBlt, StretchModes) {
  // Source row: white, black, white, black, shrunk to two pixels.
  TCanvas src(4, 1, 0x00FFFFFF);
  src.At(1, 0) = 0;
  src.At(3, 0) = 0;
  struct TCase {
    int Mode;
    uint32_t Want;
  } cases[] = {
      {BLACKONWHITE, 0x00000000},  // AND keeps black
      {WHITEONBLACK, 0x00FFFFFF},  // OR keeps white
      {COLORONCOLOR, 0x00000000},  // one of the pair: the second
      {HALFTONE, 0x00808080},      // average, rounded
  };
  for (const TCase& c : cases) {
    TCanvas dst(2, 1, 0x00123456);
    SetStretchBltMode(dst.DC, c.Mode);
    ASSERT_TRUE(StretchBlt(dst.DC, 0, 0, 2, 1, src.DC, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(dst.At(0, 0) & 0xFFFFFF, c.Want) << "mode " << c.Mode;
    EXPECT_EQ(dst.At(1, 0) & 0xFFFFFF, c.Want) << "mode " << c.Mode;
  }
  // Enlarging repeats pixels; a negative width mirrors.
  TCanvas grow(8, 1);
  ASSERT_TRUE(StretchBlt(grow.DC, 0, 0, 8, 1, src.DC, 0, 0, 4, 1, SRCCOPY));
  EXPECT_EQ(grow.At(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(grow.At(1, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(grow.At(2, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(grow.At(7, 0) & 0xFFFFFF, 0u);
  TCanvas mirror(4, 1);
  ASSERT_TRUE(StretchBlt(mirror.DC, 3, 0, -4, 1, src.DC, 0, 0, 4, 1, SRCCOPY));
  EXPECT_EQ(mirror.At(0, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(mirror.At(3, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(GdiBlt, TransparentBltSkipsTheKeyOnEveryFormat) {
  // A 3 x 2 source: the key colour (magenta) at (1, 0) and (2, 1), the
  // second with an alpha byte, doubled or at its own size onto a
  // destination whose clip leaves out its last columns.  The same pixels
  // land whether both sides are 32 bits or the destination has 24.
  const uint32_t key = 0xFF00FF, bg = 0x102030;
  TCanvas src(3, 2);
  const uint32_t px[2][3] = {{0x111111, key, 0x333333}, {0x444444, 0x555555, 0x7F000000 | key}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.At(x, y) = px[y][x];
  for (int scale : {2, 1}) {
    for (int bits : {32, 24}) {
      SCOPED_TRACE(bits);
      SCOPED_TRACE(scale);
      BITMAPINFO bi{};
      bi.bmiHeader.biWidth = 8;
      bi.bmiHeader.biHeight = -5;
      bi.bmiHeader.biBitCount = static_cast<WORD>(bits);
      void* mem = nullptr;
      HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &mem, nullptr, 0);
      ASSERT_NE(bmp, nullptr);
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, bmp);
      const int stride = ((8 * bits + 31) / 32) * 4;
      auto at = [&](int x, int y) {
        const uint8_t* p = static_cast<uint8_t*>(mem) + y * stride + x * (bits / 8);
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
      };
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
          uint8_t* p = static_cast<uint8_t*>(mem) + y * stride + x * (bits / 8);
          p[0] = bg & 0xFF;
          p[1] = (bg >> 8) & 0xFF;
          p[2] = (bg >> 16) & 0xFF;
        }
      const int right = scale == 2 ? 6 : 3;
      HRGN clip = CreateRectRgn(0, 0, right, 5);
      SelectClipRgn(dc, clip);
      DeleteObject(clip);
      ASSERT_TRUE(TransparentBlt(dc, 1, 1, 3 * scale, 2 * scale, src.DC, 0, 0, 3, 2, RGB(255, 0, 255)));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
          uint32_t want = bg;
          if (x >= 1 && x < right && y >= 1 && y < 1 + 2 * scale) {
            uint32_t v = px[(y - 1) / scale][(x - 1) / scale] & 0xFFFFFF;
            if (v != key) want = v;
          }
          EXPECT_EQ(at(x, y), want) << x << "," << y;
        }
      SelectObject(dc, old);
      DeleteDC(dc);
      DeleteObject(bmp);
    }
  }
}

TEST(GdiBlt, TransparentBltAtItsOwnSizeCopiesTheRunsBetweenKeys) {
  // One row of 13 with the key at the ends, inside a block of four and
  // alone, with and without an alpha byte; drawn at its own size over a
  // clip that starts one pixel in.
  const uint32_t key = 0xFF00FF, bg = 0x00102030;
  TCanvas src(13, 1), dst(16, 1, bg);
  for (int x = 0; x < 13; ++x) src.At(x, 0) = 0x01000000u * static_cast<uint32_t>(x) + 0x010101u * static_cast<uint32_t>(x + 1);
  for (int x : {0, 4, 5, 12}) src.At(x, 0) = key;
  src.At(9, 0) = 0x80000000u | key;
  HRGN clip = CreateRectRgn(2, 0, 16, 1);
  SelectClipRgn(dst.DC, clip);
  DeleteObject(clip);
  ASSERT_TRUE(TransparentBlt(dst.DC, 1, 0, 13, 1, src.DC, 0, 0, 13, 1, RGB(255, 0, 255)));
  for (int x = 0; x < 16; ++x) {
    uint32_t want = bg;
    if (x >= 2 && x < 14 && (src.At(x - 1, 0) & 0xFFFFFF) != key) want = src.At(x - 1, 0);
    EXPECT_EQ(dst.At(x, 0), want) << x;
  }
}

TEST(GdiBlt, HugeRectanglesAreClippedNotOverflowed) {
  TCanvas c(4, 3, 0x00123456), one(1, 1, 0x00ABCDEF);
  SelectObject(c.DC, GetStockObject(BLACK_BRUSH));
  ASSERT_TRUE(PatBlt(c.DC, INT32_MIN / 2, INT32_MIN / 2, INT32_MAX, INT32_MAX, PATCOPY));
  EXPECT_EQ(c.At(3, 2), 0u);
  // One source pixel stretched over two billion columns: only the visible
  // ones are computed.
  ASSERT_TRUE(StretchBlt(c.DC, 0, 0, 2000000000, 3, one.DC, 0, 0, 1, 1, SRCCOPY));
  EXPECT_EQ(c.At(3, 1), 0x00ABCDEFu);
  EXPECT_FALSE(BitBlt(c.DC, 0, 0, INT32_MIN, 1, one.DC, 0, 0, SRCCOPY));
  RECT all{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  SetWindowOrgEx(c.DC, INT32_MAX, 0, nullptr);
  EXPECT_TRUE(FillRect(c.DC, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
}

TEST(GdiBlt, OverlappingCopyWithinOneBitmap) {
  TCanvas c(5, 1);
  for (int i = 0; i < 5; ++i) c.At(i, 0) = i + 1;
  ASSERT_TRUE(BitBlt(c.DC, 1, 0, 4, 1, c.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(c.At(1, 0), 1u);
  EXPECT_EQ(c.At(4, 0), 4u);
}

TEST(GdiBlt, AlphaBlendPremultiplied) {
  TCanvas dst(2, 1, 0x00FFFFFF), src(2, 1);
  src.At(0, 0) = 0x80400000;  // half alpha, premultiplied red 0x40
  src.At(1, 0) = 0x00000000;
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(AlphaBlend(dst.DC, 0, 0, 2, 1, src.DC, 0, 0, 2, 1, bf));
  // dst = src + dst * (255 - 128) / 255
  EXPECT_EQ(dst.At(0, 0), 0x80BF7F7Fu);
  EXPECT_EQ(dst.At(1, 0), 0x00FFFFFFu);
  // A source rectangle outside the source bitmap fails.
  EXPECT_FALSE(AlphaBlend(dst.DC, 0, 0, 2, 1, src.DC, 1, 0, 2, 1, bf));
}

TEST(GdiBitmap, DibSectionsTopDownAndBottomUp) {
  for (bool bottomUp : {false, true}) {
    TCanvas c(3, 2, 0, bottomUp);
    SetPixel(c.DC, 0, 0, RGB(1, 2, 3));
    DIBSECTION ds{};
    ASSERT_EQ(GetObject(c.Bmp, sizeof ds, &ds), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(ds.dsBm.bmBits, c.Bits);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
    EXPECT_EQ(ds.dsBmih.biHeight, bottomUp ? 2 : -2);
    // Row 0 of a bottom-up DIB is the last row in memory.
    EXPECT_EQ(c.Bits[bottomUp ? 3 : 0], 0x00010203u);
    BITMAP bm{};
    EXPECT_EQ(GetObject(c.Bmp, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
  }
  // Device-dependent bitmaps report no bits; a zero size is the stock bitmap.
  HBITMAP ddb = CreateBitmap(4, 4, 1, 32, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObject(ddb, sizeof(DIBSECTION), &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmBits, nullptr);
  DeleteObject(ddb);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 5), GetCurrentObject(dc, OBJ_BITMAP));
  DeleteDC(dc);
  BITMAPINFO bad{};
  bad.bmiHeader.biWidth = 100000;
  bad.bmiHeader.biHeight = 100000;
  bad.bmiHeader.biBitCount = 32;
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// A solid fill inside a clip of several boxes, on DIBs either way up: the
// boxes land on their own rows and columns and nothing outside them moves.
TEST(GdiBitmap, SolidFillsKeepToTheClipEitherWayUp) {
  for (bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    TCanvas c(9, 6, 0x00112233, bottomUp);
    ExcludeClipRect(c.DC, 3, 2, 5, 4);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{1, 1, 8, 5};
    ASSERT_TRUE(FillRect(c.DC, &r, red));
    DeleteObject(red);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        // Row y of a bottom-up DIB is row H - 1 - y in memory.
        uint32_t px = c.At(x, bottomUp ? c.H - 1 - y : y);
        bool filled = x >= 1 && x < 8 && y >= 1 && y < 5 && !(x >= 3 && x < 5 && y >= 2 && y < 4);
        EXPECT_EQ(px, filled ? 0x00FF0000u : 0x00112233u) << x << "," << y;
      }
  }
}

TEST(GdiBitmap, OneBitmapInOneDC) {
  HBITMAP b = CreateBitmap(2, 2, 1, 32, nullptr);
  HDC a = CreateCompatibleDC(nullptr), c = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(a, b);
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(c, b), nullptr);
  SelectObject(a, old);
  EXPECT_NE(SelectObject(c, b), nullptr);
  DeleteDC(a);
  DeleteDC(c);
  DeleteObject(b);
}

TEST(GdiRegion, PolygonFillModes) {
  // A pentagram: its centre is inside with WINDING, outside with ALTERNATE.
  POINT star[5] = {{50, 0}, {79, 90}, {2, 35}, {97, 35}, {21, 90}};
  HRGN alt = CreatePolygonRgn(star, 5, ALTERNATE), wind = CreatePolygonRgn(star, 5, WINDING);
  ASSERT_TRUE(alt && wind);
  EXPECT_FALSE(PtInRegion(alt, 50, 50));
  EXPECT_TRUE(PtInRegion(wind, 50, 50));
  EXPECT_TRUE(PtInRegion(alt, 50, 10));  // a tip
  EXPECT_TRUE(PtInRegion(wind, 50, 10));
  RECT box;
  EXPECT_EQ(GetRgnBox(wind, &box), COMPLEXREGION);
  EXPECT_LE(box.top, 2);  // the tip is thinner than a pixel
  EXPECT_EQ(box.bottom, 90);
  EXPECT_NEAR(box.left, 2, 1);
  EXPECT_NEAR(box.right, 97, 1);
  // A right triangle: pixels whose centres lie inside.
  POINT tri[3] = {{0, 0}, {4, 0}, {0, 4}};
  HRGN t = CreatePolygonRgn(tri, 3, ALTERNATE);
  const char* want[] = {"###.", "##..", "#...", "...."};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PtInRegion(t, x, y) != 0, want[y][x] == '#') << x << "," << y;
  // An outline of many points (a traced skin shape): a circle of radius 500.
  std::vector<POINT> circle;
  for (int i = 0; i < 4000; ++i)
    circle.push_back(POINT{static_cast<LONG>(std::lround(500 + 500 * std::cos(i * 2 * M_PI / 4000))),
                           static_cast<LONG>(std::lround(500 + 500 * std::sin(i * 2 * M_PI / 4000)))});
  HRGN c = CreatePolygonRgn(circle.data(), static_cast<int>(circle.size()), ALTERNATE);
  DWORD size = GetRegionData(c, 0, nullptr);
  std::vector<char> data(size);
  GetRegionData(c, size, reinterpret_cast<RGNDATA*>(data.data()));
  const RGNDATA* rd = reinterpret_cast<const RGNDATA*>(data.data());
  const RECT* rects = reinterpret_cast<const RECT*>(data.data() + sizeof(RGNDATAHEADER));
  double area = 0;
  for (DWORD i = 0; i < rd->rdh.nCount; ++i)
    area += double(rects[i].right - rects[i].left) * (rects[i].bottom - rects[i].top);
  EXPECT_NEAR(area, M_PI * 500 * 500, 2000);
  EXPECT_TRUE(PtInRegion(c, 500, 500));
  EXPECT_FALSE(PtInRegion(c, 40, 40));
  DeleteObject(c);
  // Too many points are refused before anything is allocated.
  EXPECT_EQ(CreatePolygonRgn(tri, 1 << 30, ALTERNATE), nullptr);
  DeleteObject(alt);
  DeleteObject(wind);
  DeleteObject(t);
}

TEST(GdiRegion, CombineAndRoundRect) {
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), d = CreateRectRgn(0, 0, 0, 0);
  struct TCase {
    int Mode, Kind;
    POINT In, Out;
  } cases[] = {
      {RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},
      {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
      {RGN_DIFF, COMPLEXREGION, {2, 2}, {7, 7}},
      {RGN_XOR, COMPLEXREGION, {12, 12}, {7, 7}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(CombineRgn(d, a, b, c.Mode), c.Kind) << c.Mode;
    EXPECT_TRUE(PtInRegion(d, c.In.x, c.In.y)) << c.Mode;
    EXPECT_FALSE(PtInRegion(d, c.Out.x, c.Out.y)) << c.Mode;
  }
  // The skinned form's shape: (0, 0)-(401, 301) covers 400 x 300 with
  // rounded corners.
  HRGN rr = CreateRoundRectRgn(0, 0, 401, 301, 10, 10);
  RECT box;
  GetRgnBox(rr, &box);
  EXPECT_EQ(box, (RECT{0, 0, 400, 300}));
  EXPECT_FALSE(PtInRegion(rr, 0, 0));
  EXPECT_TRUE(PtInRegion(rr, 5, 0));
  EXPECT_TRUE(PtInRegion(rr, 200, 150));
  EXPECT_FALSE(PtInRegion(rr, 399, 299));
  // Region data round trip.
  DWORD n = GetRegionData(rr, 0, nullptr);
  std::vector<char> buf(n);
  ASSERT_EQ(GetRegionData(rr, n, reinterpret_cast<RGNDATA*>(buf.data())), n);
  HRGN back = ExtCreateRegion(nullptr, n, reinterpret_cast<RGNDATA*>(buf.data()));
  EXPECT_TRUE(EqualRgn(rr, back));
  // A count that does not fit the buffer is refused.
  reinterpret_cast<RGNDATA*>(buf.data())->rdh.nCount += 1000;
  EXPECT_EQ(ExtCreateRegion(nullptr, n, reinterpret_cast<RGNDATA*>(buf.data())), nullptr);
  for (HRGN r : {a, b, d, rr, back}) DeleteObject(r);
}

TEST(GdiDC, SurfaceDCOriginVisibleRegionAndClip) {
  // A window DC over a shared surface: origin (10, 5), visible 10..30 x 5..15.
  HBITMAP surf = fotgdi::CreateSurfaceBitmap(40, 20);
  fotgdi::TPixels px;
  ASSERT_TRUE(fotgdi::GetBitmapPixels(surf, px));
  HRGN vis = CreateRectRgn(10, 5, 30, 15);
  HDC dc = fotgdi::CreateSurfaceDC(surf, POINT{10, 5}, vis);
  ASSERT_NE(dc, nullptr);
  // Measured with only, it has drawn nothing; once drawn on, all it may
  // touch is the visible box.
  RECT drawn{1, 1, 2, 2};
  SIZE ext;
  GetTextExtentPoint32W(dc, u"measured", 8, &ext);
  RECT calc{0, 0, 100, 0};
  DrawTextW(dc, u"measured", 8, &calc, DT_CALCRECT);
  ASSERT_TRUE(fotgdi::SurfaceDCBounds(dc, drawn));
  EXPECT_TRUE(IsRectEmpty(&drawn));
  RECT all{-100, -100, 100, 100};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  ASSERT_TRUE(fotgdi::SurfaceDCBounds(dc, drawn));
  EXPECT_EQ(drawn, (RECT{10, 5, 30, 15}));
  HDC mem = CreateCompatibleDC(nullptr);
  EXPECT_FALSE(fotgdi::SurfaceDCBounds(mem, drawn)) << "not a surface DC";
  DeleteDC(mem);
  auto at = [&](int x, int y) { return reinterpret_cast<uint32_t*>(px.Top + y * px.Stride)[x]; };
  EXPECT_EQ(at(10, 5), 0x00FF0000u);
  EXPECT_EQ(at(29, 14), 0x00FF0000u);
  EXPECT_EQ(at(9, 5), 0u);
  EXPECT_EQ(at(30, 14), 0u);
  RECT clip;
  EXPECT_EQ(GetClipBox(dc, &clip), SIMPLEREGION);
  EXPECT_EQ(clip, (RECT{0, 0, 20, 10}));
  // Window origin and a clip rectangle in logical units.
  SaveDC(dc);
  SetWindowOrgEx(dc, -2, -2, nullptr);
  IntersectClipRect(dc, 0, 0, 3, 3);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &all, blue);
  EXPECT_EQ(at(12, 7), 0x000000FFu);
  EXPECT_EQ(at(14, 9), 0x000000FFu);
  EXPECT_EQ(at(15, 10), 0x00FF0000u);
  RestoreDC(dc, -1);
  POINT org;
  GetWindowOrgEx(dc, &org);
  EXPECT_EQ(org, (POINT{0, 0}));
  EXPECT_EQ(GetClipRgn(dc, vis), 0);
  DeleteDC(dc);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(surf), static_cast<HGDIOBJ>(vis), static_cast<HGDIOBJ>(red),
                    static_cast<HGDIOBJ>(blue)})
    DeleteObject(o);
}

TEST(GdiDraw, RectangleLinesAndFocusRect) {
  TCanvas c(8, 6, 0x00FFFFFF);
  SelectObject(c.DC, GetStockObject(BLACK_PEN));
  SelectObject(c.DC, GetStockObject(GRAY_BRUSH));
  Rectangle(c.DC, 1, 1, 6, 5);
  const char* want[] = {"........", ".#####..", ".#ooo#..", ".#ooo#..", ".#####..", "........"};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t v = c.Rgb(x, y);
      char got = v == 0 ? '#' : v == 0x808080 ? 'o' : v == 0xFFFFFF ? '.' : '?';
      EXPECT_EQ(got, want[y][x]) << x << "," << y;
    }
  // LineTo leaves out its end point.
  TCanvas l(6, 1, 0x00FFFFFF);
  MoveToEx(l.DC, 0, 0, nullptr);
  LineTo(l.DC, 4, 0);
  EXPECT_EQ(l.Rgb(3, 0), 0u);
  EXPECT_EQ(l.Rgb(4, 0), 0xFFFFFFu);
  // Focus rectangles invert every other pixel; twice restores.
  TCanvas f(6, 6, 0x00FFFFFF);
  RECT r{0, 0, 6, 6};
  DrawFocusRect(f.DC, &r);
  EXPECT_EQ(f.Rgb(0, 0), 0u);
  EXPECT_EQ(f.Rgb(1, 0), 0xFFFFFFu);
  EXPECT_EQ(f.Rgb(3, 3), 0xFFFFFFu);
  DrawFocusRect(f.DC, &r);
  EXPECT_EQ(f.Ink(0xFFFFFF), 0);
}

TEST(GdiDraw, PenStylesAndBinaryRasterOperations) {
  // A dotted cosmetic pen: three on, three off; the gaps take the background
  // colour only in opaque mode.
  TCanvas c(12, 2, 0x00FFFFFF);
  HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(c.DC, dot);
  SetBkMode(c.DC, TRANSPARENT);
  MoveToEx(c.DC, 0, 0, nullptr);
  LineTo(c.DC, 12, 0);
  std::string row;
  for (int x = 0; x < 12; ++x) row += c.Rgb(x, 0) == 0 ? '#' : '.';
  EXPECT_EQ(row, "###...###...");
  SetBkMode(c.DC, OPAQUE);
  SetBkColor(c.DC, RGB(255, 0, 0));
  MoveToEx(c.DC, 0, 1, nullptr);
  LineTo(c.DC, 6, 1);
  EXPECT_EQ(c.Rgb(4, 1), 0xFF0000u);
  // R2_NOT inverts whatever the pen passes; twice restores.
  SelectObject(c.DC, GetStockObject(BLACK_PEN));
  SetROP2(c.DC, R2_NOT);
  for (int i = 0; i < 2; ++i) {
    MoveToEx(c.DC, 6, 0, nullptr);
    LineTo(c.DC, 9, 0);
    EXPECT_EQ(c.Rgb(7, 0), i == 0 ? 0xFFFFFFu : 0u);
  }
  // R2_XORPEN with a red pen on white gives cyan.
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(c.DC, red);
  SetROP2(c.DC, R2_XORPEN);
  MoveToEx(c.DC, 11, 1, nullptr);
  LineTo(c.DC, 12, 1);
  EXPECT_EQ(c.Rgb(11, 1), 0x00FFFFu);
  SelectObject(c.DC, old);
  DeleteObject(dot);
  DeleteObject(red);
}

TEST(GdiDraw, EdgesUseTheSystemColours) {
  TCanvas c(6, 6);
  RECT r{0, 0, 6, 6};
  DrawEdge(c.DC, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
  auto sw = [](int i) {
    COLORREF k = GetSysColor(i);
    return static_cast<uint32_t>((GetRValue(k) << 16) | (GetGValue(k) << 8) | GetBValue(k));
  };
  EXPECT_EQ(c.Rgb(0, 2), sw(COLOR_3DLIGHT));
  EXPECT_EQ(c.Rgb(5, 2), sw(COLOR_3DDKSHADOW));
  EXPECT_EQ(c.Rgb(1, 2), sw(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(c.Rgb(4, 2), sw(COLOR_BTNSHADOW));
  EXPECT_EQ(c.Rgb(2, 2), sw(COLOR_BTNFACE));
  EXPECT_EQ(r, (RECT{2, 2, 4, 4}));
}

TEST(GdiDraw, HatchAndPatternBrushes) {
  // A cross hatch on an 8-pixel grid, its gaps in the background colour.
  TCanvas c(8, 8);
  HBRUSH h = CreateHatchBrush(HS_CROSS, RGB(255, 0, 0));
  SetBkColor(c.DC, RGB(0, 0, 255));
  RECT r{0, 0, 8, 8};
  FillRect(c.DC, &r, h);
  EXPECT_EQ(c.Rgb(7, 0), 0xFF0000u);
  EXPECT_EQ(c.Rgb(0, 7), 0xFF0000u);
  EXPECT_EQ(c.Rgb(3, 3), 0x0000FFu);
  DeleteObject(h);
  // A monochrome pattern takes the DC's text (0) and background (1) colours
  // and repeats from the brush origin.
  TMono pat(2, 1);
  SetPixel(pat.DC, 1, 0, RGB(255, 255, 255));
  HBRUSH p = CreatePatternBrush(pat.Bmp);
  TCanvas d(4, 1);
  SetTextColor(d.DC, RGB(1, 1, 1));
  SetBkColor(d.DC, RGB(2, 2, 2));
  RECT rr{0, 0, 4, 1};
  FillRect(d.DC, &rr, p);
  EXPECT_EQ(d.Rgb(0, 0), 0x010101u);
  EXPECT_EQ(d.Rgb(1, 0), 0x020202u);
  EXPECT_EQ(d.Rgb(2, 0), 0x010101u);
  SetBrushOrgEx(d.DC, 1, 0, nullptr);
  FillRect(d.DC, &rr, p);
  EXPECT_EQ(d.Rgb(0, 0), 0x020202u);
  DeleteObject(p);
}

TEST(GdiDraw, FrameControlsAndScreenshot) {
  // Check boxes: a checked box shows the glyph colour inside, an unchecked
  // one only the window colour.
  TCanvas c(220, 110, 0x00F0F0F0);
  auto sw = [](int i) {
    COLORREF k = GetSysColor(i);
    return static_cast<uint32_t>((GetRValue(k) << 16) | (GetGValue(k) << 8) | GetBValue(k));
  };
  auto count = [&](RECT r, uint32_t v) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += c.Rgb(x, y) == v;
    return n;
  };
  RECT on{10, 10, 23, 23}, off{30, 10, 43, 23}, push{50, 10, 125, 32};
  DrawFrameControl(c.DC, &on, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
  DrawFrameControl(c.DC, &off, DFC_BUTTON, DFCS_BUTTONCHECK);
  EXPECT_GT(count(RECT{12, 12, 21, 21}, sw(COLOR_BTNTEXT)), 10);
  EXPECT_EQ(count(RECT{32, 12, 41, 21}, sw(COLOR_BTNTEXT)), 0);
  EXPECT_EQ(count(RECT{32, 12, 41, 21}, sw(COLOR_WINDOW)), 81);
  DrawFrameControl(c.DC, &push, DFC_BUTTON, DFCS_BUTTONPUSH);
  EXPECT_EQ(c.Rgb(50, 10), sw(COLOR_3DLIGHT));
  EXPECT_EQ(c.Rgb(124, 31), sw(COLOR_3DDKSHADOW));
  RECT pushed{130, 10, 205, 32};
  DrawFrameControl(c.DC, &pushed, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED);
  EXPECT_EQ(c.Rgb(130, 10), sw(COLOR_BTNSHADOW));
  // Caption buttons, scroll arrows, a radio button and shapes for the eye.
  UINT caps[] = {DFCS_CAPTIONMIN, DFCS_CAPTIONMAX, DFCS_CAPTIONRESTORE, DFCS_CAPTIONCLOSE};
  for (int i = 0; i < 4; ++i) {
    RECT b{10 + i * 22, 40, 30 + i * 22, 58};
    DrawFrameControl(c.DC, &b, DFC_CAPTION, caps[i]);
  }
  UINT arrows[] = {DFCS_SCROLLUP, DFCS_SCROLLDOWN, DFCS_SCROLLLEFT, DFCS_SCROLLRIGHT};
  for (int i = 0; i < 4; ++i) {
    RECT b{110 + i * 19, 40, 127 + i * 19, 57};
    DrawFrameControl(c.DC, &b, DFC_SCROLL, arrows[i]);
  }
  RECT radio{10, 65, 23, 78};
  DrawFrameControl(c.DC, &radio, DFC_BUTTON, DFCS_BUTTONRADIO | DFCS_CHECKED);
  SelectObject(c.DC, GetStockObject(BLACK_PEN));
  SelectObject(c.DC, GetStockObject(LTGRAY_BRUSH));
  Ellipse(c.DC, 30, 65, 70, 100);
  RoundRect(c.DC, 75, 65, 125, 100, 12, 12);
  POINT tri[3] = {{130, 100}, {155, 65}, {180, 100}};
  Polygon(c.DC, tri, 3);
  EXPECT_EQ(c.Rgb(50, 82), 0xC0C0C0u);  // inside the ellipse
  EXPECT_EQ(c.Rgb(31, 66), 0xF0F0F0u);  // its corner stays
  c.Save("gdi_frame_controls.png");
}

// ---- text -------------------------------------------------------------------------------------
HFONT Font(const char16_t* Face, int Height, int Weight = FW_NORMAL) {
  LOGFONTW lf;
  lf.lfHeight = Height;
  lf.lfWeight = Weight;
  std::char_traits<char16_t>::copy(lf.lfFaceName, Face, std::char_traits<char16_t>::length(Face));
  return CreateFontIndirectW(&lf);
}

TEST(GdiText, FacesResolveThroughTheAliasTable) {
  for (const char16_t* face : {u"Tahoma", u"MS Sans Serif", u"宋体", u"微软雅黑", u"DejaVu Sans", u""}) {
    HFONT f = Font(face, -12);
    EXPECT_NE(f, nullptr) << std::u16string(face).size();
    DeleteObject(f);
  }
  EXPECT_EQ(Font(u"No Such Face Anywhere", -12), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Character height (negative) against cell height (positive).
  TCanvas c(4, 4);
  HFONT ch = Font(u"Tahoma", -20), cell = Font(u"Tahoma", 20);
  TEXTMETRICW a, b;
  SelectObject(c.DC, ch);
  GetTextMetrics(c.DC, &a);
  SelectObject(c.DC, cell);
  GetTextMetrics(c.DC, &b);
  EXPECT_GT(a.tmHeight, 20);
  EXPECT_EQ(a.tmHeight - a.tmInternalLeading, 20);
  EXPECT_NEAR(b.tmHeight, 20, 1);
  EXPECT_EQ(b.tmAscent + b.tmDescent, b.tmHeight);
  SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(ch);
  DeleteObject(cell);
}

// Measures are remembered per font: the same text measured again, in turn
// with other fonts and with character spacing, keeps each font's width.
TEST(GdiText, RepeatedMeasuresKeepEachFontsWidth) {
  TCanvas c(4, 4);
  HFONT fonts[] = {Font(u"Tahoma", -12), Font(u"Tahoma", -24), Font(u"Tahoma", -12, FW_BOLD)};
  auto width = [&](HFONT F, const char16_t* Text) {
    SelectObject(c.DC, F);
    SIZE s{};
    GetTextExtentPoint32W(c.DC, Text, static_cast<int>(std::char_traits<char16_t>::length(Text)), &s);
    return s.cx;
  };
  int first[3];
  for (int i = 0; i < 3; ++i) first[i] = width(fonts[i], u"Wide words");
  EXPECT_GT(first[1], first[0] * 3 / 2);
  EXPECT_GT(first[2], first[0]);
  for (int round = 0; round < 2; ++round)
    for (int i = 2; i >= 0; --i) EXPECT_EQ(width(fonts[i], u"Wide words"), first[i]) << i;
  SelectObject(c.DC, fonts[0]);
  SetTextCharacterExtra(c.DC, 2);
  EXPECT_EQ(width(fonts[0], u"Wide words"), first[0] + 2 * 10);
  SetTextCharacterExtra(c.DC, 0);
  EXPECT_LT(width(fonts[0], u"Wide"), first[0]);
  SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
  for (HFONT f : fonts) DeleteObject(f);
}

// Lines once drawn are drawn again from memory: whatever changes a line's
// look (its text, font, spacing, prefix underline, colour, a font made anew
// in place of a deleted one) draws the new look, and the same line drawn
// elsewhere or clipped keeps its pixels.
TEST(GdiText, TextBlendsItsColourOverEachPixelByCoverage) {
  // White on black gives the coverage itself; the same line in a colour over
  // pixels of every colour and alpha gives (c a + d (255 - a)) / 255 rounded
  // in each byte, the alpha byte as if the text's were 0.
  HFONT font = Font(u"Tahoma", -13, FW_BOLD);
  const char16_t* text = u"Sub 1234.5 Wg";
  const COLORREF colour = RGB(200, 40, 90);
  auto draw = [&](TCanvas& c, COLORREF Ink) {
    SelectObject(c.DC, font);
    SetBkMode(c.DC, TRANSPARENT);
    SetTextColor(c.DC, Ink);
    RECT r{3, 2, 200, 30};
    DrawTextW(c.DC, text, -1, &r, DT_SINGLELINE | DT_NOCLIP);
    SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
  };
  TCanvas cover(200, 30, 0);
  draw(cover, RGB(255, 255, 255));
  TCanvas over(200, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) over.At(x, y) = static_cast<uint32_t>(x * 2654435761u + y * 40503u);
  std::vector<uint32_t> under(over.Bits, over.Bits + 200 * 30);
  draw(over, colour);
  const uint32_t c[3] = {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
  int partial = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint32_t a = cover.At(x, y) & 255, d = under[static_cast<size_t>(y * 200 + x)];
      ASSERT_EQ(cover.At(x, y) & 0xFFFFFF, a * 0x010101u) << x << "," << y;
      if (a > 0 && a < 255) ++partial;
      uint32_t want = 0;
      for (int k = 0; k < 4; ++k) {
        const uint32_t ck = k < 3 ? c[k] : 0, dk = (d >> (8 * k)) & 255;
        want |= ((ck * a + dk * (255 - a) + 127) / 255) << (8 * k);
      }
      ASSERT_EQ(over.At(x, y), a ? want : d) << x << "," << y << " coverage " << a;
    }
  EXPECT_GT(partial, 20);
  DeleteObject(font);
}

TEST(GdiText, RedrawnLinesFollowTextFontAndPlace) {
  struct TLook {
    const char16_t* Text = u"Item 1";
    HFONT Font = nullptr;
    int X = 5, Extra = 0;
    COLORREF Color = 0;
    LONG ClipRight = 0;  // 0: no clip
    bool Hole = false;   // columns 9 to 11 cut out of the DC's clip
  };
  auto draw = [](const TLook& L) {
    TCanvas c(120, 30, 0xFFFFFF);
    SelectObject(c.DC, L.Font);
    SetBkMode(c.DC, TRANSPARENT);
    SetTextColor(c.DC, L.Color);
    SetTextCharacterExtra(c.DC, L.Extra);
    if (L.Hole) ExcludeClipRect(c.DC, 9, 0, 12, 30);
    RECT r{L.X, 5, L.ClipRight ? L.ClipRight : 120, 30};
    DrawTextW(c.DC, L.Text, -1, &r, DT_SINGLELINE | (L.ClipRight ? 0u : static_cast<UINT>(DT_NOCLIP)));
    SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
    std::vector<uint32_t> px(c.Bits, c.Bits + c.W * c.H);
    for (auto& p : px) p &= 0xFFFFFF;
    return px;
  };
  HFONT regular = Font(u"Tahoma", -12), bold = Font(u"Tahoma", -12, FW_BOLD);
  const std::vector<uint32_t> base = draw({.Font = regular});
  ASSERT_NE(std::count(base.begin(), base.end(), 0u), 0);
  struct TCase {
    const char* Name;
    TLook Look;
  } changed[] = {
      {"text", {.Text = u"Item 2", .Font = regular}},
      {"font", {.Font = bold}},
      {"spacing", {.Font = regular, .Extra = 2}},
      {"prefix", {.Text = u"&Item 1", .Font = regular}},
      {"colour", {.Font = regular, .Color = RGB(255, 0, 0)}},
  };
  for (const TCase& k : changed) EXPECT_NE(draw(k.Look), base) << k.Name;
  EXPECT_EQ(draw({.Font = regular}), base);
  std::vector<uint32_t> red = draw({.Font = regular, .Color = RGB(255, 0, 0)});
  EXPECT_NE(std::count(red.begin(), red.end(), 0xFF0000u), 0);
  EXPECT_EQ(std::count(red.begin(), red.end(), 0u), 0);
  // Moved 20 pixels right: the same pixels 20 pixels on; clipped to its
  // rectangle up to x 20: the same pixels inside it and nothing outside,
  // also where the DC's own clip has a hole.
  std::vector<uint32_t> moved = draw({.Font = regular, .X = 25}), clipped = draw({.Font = regular, .ClipRight = 20});
  std::vector<uint32_t> holed = draw({.Font = regular, .ClipRight = 20, .Hole = true});
  EXPECT_NE(holed, clipped);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) {
      size_t i = static_cast<size_t>(y * 120 + x);
      uint32_t before = x >= 20 ? base[i - 20] : 0xFFFFFFu;
      ASSERT_EQ(moved[i], before) << x << "," << y;
      bool inside = x >= 5 && x < 20 && y >= 5;
      ASSERT_EQ(clipped[i], inside ? base[i] : 0xFFFFFFu) << x << "," << y;
      bool hole = x >= 9 && x < 12;
      ASSERT_EQ(holed[i], inside && !hole ? base[i] : 0xFFFFFFu) << x << "," << y;
    }
  // A font made in place of a deleted one draws in its own size.
  DeleteObject(regular);
  HFONT larger = Font(u"Tahoma", -16);
  std::vector<uint32_t> big = draw({.Font = larger});
  EXPECT_GT(std::count(big.begin(), big.end(), 0u), std::count(base.begin(), base.end(), 0u));
  DeleteObject(larger);
  DeleteObject(bold);
}

TEST(GdiText, DrawTextLayouts) {
  TCanvas c(200, 120, 0x00FFFFFF);
  HFONT f = Font(u"Tahoma", -12);
  SelectObject(c.DC, f);
  SetBkMode(c.DC, TRANSPARENT);
  TEXTMETRICW tm;
  GetTextMetrics(c.DC, &tm);
  const char16_t* text = u"one two three four five six";
  SIZE ext;
  GetTextExtentPoint32W(c.DC, text, -1 + static_cast<int>(std::char_traits<char16_t>::length(text)) + 1, &ext);

  // Single line: the width of the text, one line high.
  RECT r{10, 10, 60, 10};
  int h = DrawTextW(c.DC, text, -1, &r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(h, tm.tmHeight);
  EXPECT_EQ(r.right - r.left, ext.cx);
  EXPECT_EQ(r.bottom - r.top, tm.tmHeight);
  // Word break into a narrow column: several lines, none wider than the column.
  r = RECT{10, 10, 70, 10};
  h = DrawTextW(c.DC, text, -1, &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(h, 3 * tm.tmHeight);
  EXPECT_EQ(h % tm.tmHeight, 0);
  EXPECT_LE(r.right - r.left, 60);
  // The layout drawn stays inside the rectangle calculated for it.
  RECT drawn = r;
  DrawTextW(c.DC, text, -1, &drawn, DT_WORDBREAK);
  RECT ink;
  ASSERT_GT(c.Ink(0xFFFFFF, &ink), 0);
  EXPECT_GE(ink.left, r.left - 1);
  EXPECT_LE(ink.right, r.right + 1);
  EXPECT_GE(ink.top, r.top);
  EXPECT_LE(ink.bottom, r.bottom);
  // Prefixes: "&&" is one ampersand, "&x" underlines, no prefix keeps both.
  SIZE amp, amp2;
  GetTextExtentPoint32W(c.DC, u"a&b", 3, &amp);
  GetTextExtentPoint32W(c.DC, u"a&&b", 4, &amp2);
  RECT p1{0, 0, 0, 0}, p2{0, 0, 0, 0};
  DrawTextW(c.DC, u"a&&b", -1, &p1, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(c.DC, u"a&&b", -1, &p2, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(p1.right, amp.cx);
  EXPECT_EQ(p2.right, amp2.cx);
  // Ellipsis: the drawn text ends inside the rectangle.
  TCanvas e(120, 20, 0x00FFFFFF);
  SelectObject(e.DC, f);
  SetBkMode(e.DC, TRANSPARENT);
  RECT er{0, 0, 60, 20};
  DrawTextW(e.DC, text, -1, &er, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
  RECT eink;
  e.Ink(0xFFFFFF, &eink);
  EXPECT_LE(eink.right, 60);
  EXPECT_GT(eink.right, 30);
  // Alignment: right-aligned and vertically centred single line.
  TCanvas a(100, 40, 0x00FFFFFF);
  SelectObject(a.DC, f);
  SetBkMode(a.DC, TRANSPARENT);
  RECT ar{0, 0, 100, 40};
  int off = DrawTextW(a.DC, u"Right", -1, &ar, DT_SINGLELINE | DT_RIGHT | DT_VCENTER);
  EXPECT_EQ(off, (40 - tm.tmHeight) / 2 + tm.tmHeight);
  RECT aink;
  a.Ink(0xFFFFFF, &aink);
  EXPECT_GE(aink.right, 97);
  EXPECT_GT(aink.left, 50);
  EXPECT_GE(aink.top, (40 - tm.tmHeight) / 2);
  EXPECT_LE(aink.bottom, (40 - tm.tmHeight) / 2 + tm.tmHeight);
  // Extents after each character rise to the whole width; Fit counts the
  // characters inside the limit.
  int dx[5], fit = 0;
  SIZE whole;
  ASSERT_TRUE(GetTextExtentExPointW(a.DC, u"abcde", 5, 20, &fit, dx, &whole));
  for (int i = 1; i < 5; ++i) EXPECT_GE(dx[i], dx[i - 1]);
  EXPECT_EQ(dx[4], whole.cx);
  EXPECT_GT(fit, 0);
  EXPECT_LT(fit, 5);
  EXPECT_LE(dx[fit - 1], 20);
  EXPECT_GT(dx[fit], 20);
  // Tabs expand to stops of eight average characters; path ellipses keep
  // the last component.
  RECT t1{0, 0, 0, 0};
  DrawTextW(a.DC, u"a\tb", -1, &t1, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
  SIZE b1;
  GetTextExtentPoint32W(a.DC, u"b", 1, &b1);
  EXPECT_GE(t1.right, 8 * tm.tmAveCharWidth + b1.cx - 1);
  EXPECT_LE(t1.right, 8 * tm.tmAveCharWidth + b1.cx + tm.tmAveCharWidth);
  TCanvas pth(200, 20, 0x00FFFFFF);
  SelectObject(pth.DC, f);
  SetBkMode(pth.DC, TRANSPARENT);
  const char16_t* path = u"C:\\Photos\\Albums\\Summer 2026\\beach.jpg";
  RECT full{0, 0, 0, 0};
  DrawTextW(pth.DC, path, -1, &full, DT_CALCRECT | DT_SINGLELINE);
  RECT pr{0, 0, full.right / 2, 20};
  DrawTextW(pth.DC, path, -1, &pr, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_NOCLIP);
  RECT pink;
  pth.Ink(0xFFFFFF, &pink);
  EXPECT_LE(pink.right, full.right / 2);
  SIZE tail;
  GetTextExtentPoint32W(pth.DC, u"\\beach.jpg", 10, &tail);
  EXPECT_GT(pink.right, tail.cx);
  // An edit control breaks a word longer than the line; DrawText keeps it.
  RECT w1{0, 0, 30, 0}, w2{0, 0, 30, 0};
  DrawTextW(a.DC, u"unbreakableword", -1, &w1, DT_CALCRECT | DT_WORDBREAK);
  DrawTextW(a.DC, u"unbreakableword", -1, &w2, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL);
  EXPECT_EQ(w1.bottom, tm.tmHeight);
  EXPECT_GT(w1.right, 30);
  EXPECT_GT(w2.bottom, tm.tmHeight);
  EXPECT_LE(w2.right, 30);
  SelectObject(pth.DC, GetStockObject(SYSTEM_FONT));
  SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
  SelectObject(e.DC, GetStockObject(SYSTEM_FONT));
  SelectObject(a.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(GdiText, ChineseTextAndRotation) {
  TCanvas c(240, 120, 0x00FFFFFF);
  HFONT f = Font(u"宋体", -16);
  HFONT ui = Font(u"Tahoma", -14);
  SelectObject(c.DC, ui);
  SetTextColor(c.DC, RGB(0, 0, 128));
  SetBkMode(c.DC, TRANSPARENT);
  const char16_t* zh = u"相册上传完成";
  RECT r{8, 8, 232, 40};
  DrawTextW(c.DC, zh, -1, &r, DT_SINGLELINE | DT_LEFT | DT_TOP);
  RECT ink;
  ASSERT_GT(c.Ink(0xFFFFFF, &ink), 50);
  // Six square ideographs of a 14-pixel font: about 6 x 14 wide.
  SIZE ext;
  GetTextExtentPoint32W(c.DC, zh, 6, &ext);
  EXPECT_NEAR(ext.cx, 6 * 14, 8);
  SelectObject(c.DC, f);
  TextOutW(c.DC, 8, 40, u"宋体印章", 4);
  // Text at 90 degrees: it runs upwards from the reference point.
  LOGFONTW lf;
  GetObject(ui, sizeof lf, &lf);
  lf.lfEscapement = 900;
  HFONT up = CreateFontIndirectW(&lf);
  SelectObject(c.DC, up);
  TCanvas v(40, 120, 0x00FFFFFF);
  SelectObject(v.DC, up);
  SetBkMode(v.DC, TRANSPARENT);
  TextOutW(v.DC, 5, 110, u"Vertical", 8);
  RECT vink;
  ASSERT_GT(v.Ink(0xFFFFFF, &vink), 20);
  EXPECT_GT(vink.bottom - vink.top, vink.right - vink.left);
  EXPECT_LE(vink.bottom, 111);
  c.Save("gdi_text_chinese.png");
  v.Save("gdi_text_vertical.png");
  SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
  SelectObject(v.DC, GetStockObject(SYSTEM_FONT));
  for (HFONT x : {f, ui, up}) DeleteObject(x);
}

TEST(GdiObjects, DeletedHandlesStayInvalid) {
  size_t before = fotgdi::LiveObjects();
  HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(GetObjectType(b), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b));
  EXPECT_EQ(GetObjectType(b), 0u);
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_EQ(fotgdi::LiveObjects(), before);
}

TEST(GdiObjects, ThreadsDrawIntoTheirOwnBitmaps) {
  // The thumbnail builder draws on a worker while the main thread paints:
  // objects are made, drawn with and deleted on both at once.
  auto work = [](int Seed, int* Ink) {
    for (int i = 0; i < 20; ++i) {
      TCanvas c(64, 24, 0x00FFFFFF);
      HFONT f = Font(u"Tahoma", -11 - (Seed + i) % 3);
      HBRUSH b = CreateSolidBrush(RGB(Seed * 40, i, 0));
      RECT r{0, 0, 8, 8};
      FillRect(c.DC, &r, b);
      SelectObject(c.DC, f);
      SetBkMode(c.DC, TRANSPARENT);
      RECT t{10, 0, 64, 24};
      DrawTextW(c.DC, u"缩略图 thumb", -1, &t, DT_SINGLELINE | DT_END_ELLIPSIS);
      *Ink += c.Ink(0xFFFFFF) > 64 ? 1 : 0;
      SelectObject(c.DC, GetStockObject(SYSTEM_FONT));
      DeleteObject(f);
      DeleteObject(b);
    }
  };
  int a = 0, b = 0;
  std::thread t1(work, 1, &a), t2(work, 2, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(a, 20);
  EXPECT_EQ(b, 20);
}

TEST(GdiScreen, ProfileScalesMetrics) {
  TScreenProfile keep = GetScreenProfile();
  struct TCase {
    int Dpi, Scroll, Frame, Edge, Drag;
  } cases[] = {{96, 17, 4, 2, 4}, {120, 21, 5, 3, 5}, {144, 26, 6, 3, 6}};
  for (auto& c : cases) {
    TScreenProfile p = keep;
    p.Dpi = c.Dpi;
    SetScreenProfile(p);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), c.Scroll);
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), c.Frame);
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), c.Edge);
    EXPECT_EQ(GetSystemMetrics(SM_CXDRAG), c.Drag);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.Dpi);
    DeleteDC(dc);
  }
  SetScreenProfile(keep);
  EXPECT_EQ(keep.DoubleClickTime, 500u);
  EXPECT_EQ(keep.CaretBlinkTime, 530u);
}

}  // namespace

// fontconfig keeps its configuration and font caches for the life of the
// process (pango holds them); they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
