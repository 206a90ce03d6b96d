// Palettes and indexed device-independent bitmaps: the colour table of a
// DIB, or with DIB_PAL_COLORS the DC's selected palette, decides each pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win/Gdi.h"
#include "tests/platform/win/TestWindows.h"

namespace {

// A bottom-up DIB header followed by Count colour-table slots of 4 bytes.
std::vector<uint8_t> Info(int W, int H, int Bits, const std::vector<uint32_t>& Table) {
  // An empty table still gets one slot, because the callers read this memory as a BITMAPINFO,
  // which holds one colour entry itself.
  std::vector<uint8_t> mem(sizeof(BITMAPINFOHEADER) + 4 * std::max<size_t>(Table.size(), 1));
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(mem.data());
  *h = BITMAPINFOHEADER{};
  h->biWidth = W;
  h->biHeight = H;
  h->biBitCount = static_cast<WORD>(Bits);
  // The size of the table is also the number of colours in use; 0 stands for the default of the
  // bit depth.
  h->biClrUsed = static_cast<DWORD>(Table.size());
  if (!Table.empty()) std::memcpy(mem.data() + sizeof(BITMAPINFOHEADER), Table.data(), 4 * Table.size());
  return mem;
}

TEST(Palette, CreatedSelectedRealized) {
  std::vector<uint8_t> mem(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(mem.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 3;
  lp->palPalEntry[0] = {255, 0, 0, 0};
  lp->palPalEntry[1] = {0, 255, 0, 0};
  lp->palPalEntry[2] = {0, 0, 255, 0};
  HPALETTE pal = CreatePalette(lp);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(GetObjectType(pal), static_cast<DWORD>(OBJ_PAL));
  WORD n = 0;
  // For a palette GetObject writes the number of entries as a WORD, so it returns 2 bytes and n is
  // 3.
  EXPECT_EQ(GetObjectW(pal, sizeof n, &n), 2);
  EXPECT_EQ(n, 3);
  PALETTEENTRY e[3];
  // Five entries are asked for from index 1, but just 1 and 2 exist, so two are copied and the
  // first is the green one.
  EXPECT_EQ(GetPaletteEntries(pal, 1, 5, e), 2u);
  EXPECT_EQ(e[0].peGreen, 255);
  TWhiteCanvas canvas(4, 1);
  // Selecting returns the palette that was in the DC before. It is kept so that it can be put back
  // before pal is deleted.
  HPALETTE def = SelectPalette(canvas.DC(), pal, FALSE);
  EXPECT_EQ(def, GetStockObject(DEFAULT_PALETTE));
  // The result is the number of entries mapped: 3 for this palette, and 20 for the default one
  // once it is back.
  EXPECT_EQ(RealizePalette(canvas.DC()), 3u);
  EXPECT_EQ(SelectPalette(canvas.DC(), def, FALSE), pal);
  EXPECT_EQ(RealizePalette(canvas.DC()), 20u);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  // A palette without entries is refused, as a null description is.
  lp->palNumEntries = 0;
  EXPECT_EQ(CreatePalette(lp), nullptr);
  EXPECT_TRUE(DeleteObject(pal));
}

TEST(Palette, IndexedBitsGoThroughTheColourTable) {
  // Rows bottom-up: the top row last in memory.
  struct TCase {
    int Bits;
    // Each row is padded to 4 bytes, and the leftmost pixel sits in the highest bits. With 4 bits,
    // 0x21 0x03 is entries 2, 1, 0, 3; with 1 bit, 0xA0 is 1010, so entries 1, 0, 1, 0.
    std::vector<uint8_t> Rows;  // two rows of 4 pixels, bottom row first
    std::vector<uint32_t> WantTop, WantBottom;
  } cases[] = {
      {8, {2, 1, 0, 3, 0, 1, 2, 3}, {0x0000FF, 0x00FF00, 0xFF0000, 0x000000}, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000}},
      {4, {0x21, 0x03, 0, 0, 0x01, 0x23, 0, 0}, {0x0000FF, 0x00FF00, 0xFF0000, 0x000000},
       {0xFF0000, 0x00FF00, 0x0000FF, 0x000000}},
      {1, {0xA0, 0, 0, 0, 0x50, 0, 0, 0}, {0x0000FF, 0x00FF00, 0x0000FF, 0x00FF00}, {0x00FF00, 0x0000FF, 0x00FF00, 0x0000FF}},
  };
  // Entries are blue, green, red, 0; the canvas reads back B, G, R, X.
  const std::vector<uint32_t> table = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00000000};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Bits);
    // One bit can name two colours, so that case gets a table of two.
    auto info = Info(4, 2, c.Bits, c.Bits == 1 ? std::vector<uint32_t>{table[0], table[1]} : table);
    TWhiteCanvas canvas(4, 2);
    // The result is the number of rows set.
    ASSERT_EQ(SetDIBitsToDevice(canvas.DC(), 0, 0, 4, 2, 0, 0, 0, 2, c.Rows.data(),
                                reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS),
              2);
    auto px = canvas.Pixels();
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(px[x] & 0xFFFFFF, c.WantTop[x]) << x;
      // The canvas holds the top row first, so the bottom row starts at index 4. The mask drops
      // the unused high byte.
      EXPECT_EQ(px[4 + x] & 0xFFFFFF, c.WantBottom[x]) << x;
    }
  }
}

TEST(Palette, PaletteIndicesLookUpTheSelectedPalette) {
  std::vector<uint8_t> mem(sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(mem.data());
  lp->palNumEntries = 2;
  lp->palPalEntry[0] = {10, 20, 30, 0};
  lp->palPalEntry[1] = {200, 100, 50, 0};
  HPALETTE pal = CreatePalette(lp);
  // The colour table holds WORD indices into the palette: 1 then 0.
  auto info = Info(2, 1, 8, {0x00000001});
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
  // Two indices of 2 bytes fill the single 4-byte slot that Info made, so the count is set to 2 by
  // hand.
  h->biClrUsed = 2;
  info.resize(sizeof(BITMAPINFOHEADER) + 4);
  const uint16_t idx[2] = {1, 0};
  std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), idx, 4);
  // Pixel 0 names table slot 0, which holds 1, so it takes palette entry 1; pixel 1 takes entry 0
  // the same way. The last two bytes pad the row.
  const uint8_t bits[4] = {0, 1, 0, 0};
  TWhiteCanvas canvas(2, 1);
  // The indices are looked up in the palette selected when the bits are drawn, so it has to be in
  // the DC before StretchDIBits.
  HPALETTE old = SelectPalette(canvas.DC(), pal, FALSE);
  RealizePalette(canvas.DC());
  ASSERT_EQ(StretchDIBits(canvas.DC(), 0, 0, 2, 1, 0, 0, 2, 1, bits, reinterpret_cast<const BITMAPINFO*>(info.data()),
                          DIB_PAL_COLORS, SRCCOPY),
            1);
  auto px = canvas.Pixels();
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xC86432u);  // palette entry 1: red 200, green 100, blue 50
  // Palette entry 0: 10, 20, 30 is 0x0A, 0x14, 0x1E.
  EXPECT_EQ(px[1] & 0xFFFFFF, 0x0A141Eu);
  SelectPalette(canvas.DC(), old, FALSE);
  DeleteObject(pal);
}

TEST(Palette, SixteenBitsAreFiveFiveFive) {
  auto info = Info(2, 1, 16, {});
  reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biClrUsed = 0;
  // 0x7C00 has the top five of the fifteen colour bits set, full red, and 0x001F the lowest five,
  // full blue. Read as 5-6-5, 0x7C00 would be a half red with half green. Two pixels of 2 bytes
  // fill the row without padding.
  const uint16_t bits[2] = {0x7C00, 0x001F};
  TWhiteCanvas canvas(2, 1);
  ASSERT_EQ(SetDIBitsToDevice(canvas.DC(), 0, 0, 2, 1, 0, 0, 0, 1, bits, reinterpret_cast<const BITMAPINFO*>(info.data()),
                              DIB_RGB_COLORS),
            1);
  auto px = canvas.Pixels();
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[1] & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
