// Pictures on GDI devices.
#include <vector>

#include "photosmith/PixDib.h"
#include "platform/win/Gdi.h"

// Needs only the forward-declared handle type from PixDib.h, so callers can release a palette
// without the GDI header.
void PixFreePalette(HPALETTE__* Palette) { DeleteObject(Palette); }

// A handle already in FPalette is returned without comparing it with the current entries; an empty
// picture or one above 8 bits gets none built.
HPALETTE__* CPixDib::Palette() {
  if (FPalette || Empty() || FBitCount > 8) return FPalette;
  const uint32_t* e = PaletteEntries();
  const int32_t n = PaletteCount();
  // LOGPALETTE already contains one PALETTEENTRY, so this leaves room for one entry more than the
  // n written.
  std::vector<uint8_t> mem(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<size_t>(n));
  auto* lp = reinterpret_cast<LOGPALETTE*>(mem.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(n);
  for (int32_t i = 0; i < n; ++i) {
    // Entries are blue, green, red, 0.
    lp->palPalEntry[i].peRed = static_cast<BYTE>(e[i] >> 16);
    lp->palPalEntry[i].peGreen = static_cast<BYTE>(e[i] >> 8);
    lp->palPalEntry[i].peBlue = static_cast<BYTE>(e[i]);
    lp->palPalEntry[i].peFlags = 0;
  }
  FPalette = CreatePalette(lp);
  return FPalette;
}

int32_t CPixDib::DrawToDevice(HDC__* DC, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SrcX, int32_t SrcY) {
  if (Empty() || !DC) return 0;
  // One negative value replaces both: W 50 with H -1 draws the full width and height.
  if (W < 0 || H < 0) {
    W = FWidth;
    H = FHeight;
  }
  HPALETTE old = nullptr;
  if (FBitCount <= 8 && Palette()) {
    old = SelectPalette(DC, FPalette, FALSE);
    RealizePalette(DC);
  }
  // The header is followed by its palette, as the device expects.
  int r = SetDIBitsToDevice(DC, X, Y, static_cast<DWORD>(W), static_cast<DWORD>(H), SrcX, SrcY, 0,
                            static_cast<UINT>(FHeight), FBits, reinterpret_cast<const BITMAPINFO*>(FHeader),
                            DIB_RGB_COLORS);
  // The caller's palette goes back in, because GDI cannot delete FPalette while a device still has
  // it selected.
  if (old) SelectPalette(DC, old, FALSE);
  // SetDIBitsToDevice answers the number of scan lines set, so 0 means nothing was drawn.
  return r ? 1 : 0;
}
