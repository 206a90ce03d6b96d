/*
 * Turns the bytes of an icon or cursor file into an HICON. IconFromFile checks the directory,
 * keeps the entries whose data lies inside the buffer, sorts them by closeness to the wanted size
 * and hands each slice to MakeIcon until one converts. MakeIcon decodes one uncompressed DIB into
 * top-down 32-bit pixels and a 1-bit mask, then builds the icon from two temporary bitmaps. No
 * state outlives a call, and failure is a plain nullptr.
 */
#include "platform/win/IconFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fotwin {

namespace {

// Little-endian; the casts stop bytes from 0x80 up from sign-extending. There is no bounds check,
// so callers compare the size first.
uint32_t U16(std::string_view B, size_t O) {
  return static_cast<uint8_t>(B[O]) | (static_cast<uint8_t>(B[O + 1]) << 8);
}
uint32_t U32(std::string_view B, size_t O) { return U16(B, O) | (U16(B, O + 2) << 16); }

struct TEntry {
  int W, H;
  int Bpp;
  uint32_t HotX, HotY;
  uint32_t Size, Offset;
};

// One DIB of an icon entry: colour rows, then the AND mask, both bottom-up.
HICON MakeIcon(std::string_view Img, bool Cursor, uint32_t HotX, uint32_t HotY) {
  // The header fields read below reach offset 35, so 40 bytes must be there before the first U32.
  if (Img.size() < 40 || Img.substr(0, 4) == "\x89PNG") return nullptr;
  uint32_t hdr = U32(Img, 0);
  int32_t w = static_cast<int32_t>(U32(Img, 4)), h2 = static_cast<int32_t>(U32(Img, 8));
  uint32_t planes = U16(Img, 12), bpp = U16(Img, 14), compression = U32(Img, 16), used = U32(Img, 32);
  if (hdr < 40 || hdr > Img.size() || w <= 0 || w > 256 || h2 <= 0 || h2 > 512 || h2 % 2 || planes != 1 ||
      compression != 0)
    return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  // The stored height counts colour rows and mask rows together: 64 means a picture 32 high.
  int h = h2 / 2;
  // A used count of 0 or one too large means the full table: 4 bpp with 0 gives 16 entries.
  size_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : (1u << bpp)) : 0;
  size_t pal = hdr, xorOff = pal + colours * 4;
  // File rows are padded to 32 bits: 17 pixels at 24 bpp are 408 bits, so 52 bytes; their mask row
  // takes 4.
  size_t xorStride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4, andStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  size_t andOff = xorOff + xorStride * static_cast<size_t>(h);
  // The mask comes last, so this one test covers the palette and every row read below.
  if (andOff + andStride * static_cast<size_t>(h) > Img.size()) return nullptr;

  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  // CreateBitmap wants mask rows padded to 16 bits, not 32: a width of 40 takes 6 bytes here but 8
  // in the file.
  std::vector<uint8_t> mask(static_cast<size_t>((w + 15) / 16 * 2) * h, 0);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    size_t row = xorOff + static_cast<size_t>(h - 1 - y) * xorStride;
    size_t mrow = andOff + static_cast<size_t>(h - 1 - y) * andStride;
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      if (bpp == 32) {
        v = U32(Img, row + static_cast<size_t>(x) * 4);
      } else if (bpp == 24) {
        size_t o = row + static_cast<size_t>(x) * 3;
        v = static_cast<uint8_t>(Img[o]) | (static_cast<uint8_t>(Img[o + 1]) << 8) | (static_cast<uint8_t>(Img[o + 2]) << 16);
      } else {
        size_t bit = static_cast<size_t>(x) * bpp;
        uint8_t byte = static_cast<uint8_t>(Img[row + bit / 8]);
        // The leftmost pixel sits in the high bits: at 4 bpp, x = 0 shifts by 4 and x = 1 by 0.
        size_t index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        v = index < colours ? (U32(Img, pal + index * 4) & 0xFFFFFF) : 0;
      }
      bool clear = (static_cast<uint8_t>(Img[mrow + static_cast<size_t>(x) / 8]) >> (7 - x % 8)) & 1;
      if (clear) mask[static_cast<size_t>(y) * ((w + 15) / 16 * 2) + static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      anyAlpha = anyAlpha || (bpp == 32 && (v >> 24) != 0);
      px[static_cast<size_t>(y) * w + x] = v;
    }
  }
  // Without alpha of its own the picture is opaque where the mask shows it.
  if (!anyAlpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool clear = (mask[static_cast<size_t>(y) * ((w + 15) / 16 * 2) + static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1;
        uint32_t& v = px[static_cast<size_t>(y) * w + x];
        v = clear ? 0 : (v & 0xFFFFFF) | 0xFF000000u;
      }
  HBITMAP colour = CreateBitmap(w, h, 1, 32, px.data());
  HBITMAP andMask = CreateBitmap(w, h, 1, 1, mask.data());
  HICON icon = nullptr;
  if (colour && andMask) {
    ICONINFO ii;
    ii.fIcon = Cursor ? FALSE : TRUE;
    ii.xHotspot = Cursor ? HotX : static_cast<DWORD>(w / 2);
    ii.yHotspot = Cursor ? HotY : static_cast<DWORD>(h / 2);
    ii.hbmMask = andMask;
    ii.hbmColor = colour;
    icon = CreateIconIndirect(&ii);
  }
  // Both bitmaps are released on every path, also when only one could be made.
  if (colour) DeleteObject(colour);
  if (andMask) DeleteObject(andMask);
  return icon;
}

}  // namespace

HICON IconFromFile(std::string_view B, int Width, int Height) {
  if (B.size() < 6 || U16(B, 0) != 0) return nullptr;
  uint32_t type = U16(B, 2), count = U16(B, 4);
  if ((type != 1 && type != 2) || count == 0 || 6 + 16 * static_cast<size_t>(count) > B.size()) return nullptr;
  std::vector<TEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    size_t o = 6 + 16 * static_cast<size_t>(i);
    TEntry e;
    // A size byte of 0 stands for 256, which a byte cannot hold.
    e.W = static_cast<uint8_t>(B[o]) ? static_cast<uint8_t>(B[o]) : 256;
    e.H = static_cast<uint8_t>(B[o + 1]) ? static_cast<uint8_t>(B[o + 1]) : 256;
    e.HotX = U16(B, o + 4);
    e.HotY = U16(B, o + 6);
    // In a cursor file these bytes are the hot spot's y, so the depth stays 0.
    e.Bpp = type == 1 ? static_cast<int>(U16(B, o + 6)) : 0;
    e.Size = U32(B, o + 8);
    e.Offset = U32(B, o + 12);
    // Subtracting avoids the 32-bit wrap that Offset + Size could have.
    if (e.Offset > B.size() || e.Size > B.size() - e.Offset) continue;
    entries.push_back(e);
  }
  // Nearest in size first, then the deepest colour.
  std::vector<const TEntry*> order;
  // Pointers are taken only once entries has stopped growing, or a reallocation would leave them
  // dangling.
  for (const TEntry& e : entries) order.push_back(&e);
  auto distance = [&](const TEntry* e) {
    // With 0 x 0 all distances tie, so the depth decides, then the file order.
    return (Width || Height) ? std::abs(e->W - Width) + std::abs(e->H - Height) : 0;
  };
  std::stable_sort(order.begin(), order.end(), [&](const TEntry* a, const TEntry* b) {
    int da = distance(a), db = distance(b);
    return da != db ? da < db : a->Bpp > b->Bpp;
  });
  for (const TEntry* e : order)
    if (HICON icon = MakeIcon(B.substr(e->Offset, e->Size), type == 2, e->HotX, e->HotY)) return icon;
  return nullptr;
}

}  // namespace fotwin
