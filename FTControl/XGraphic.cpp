/*
 * Blends and copies between device contexts without the system's AlphaBlend. SoftAlphaBlend finds
 * the DIB memory behind both contexts, cuts the rectangle to it and passes each row to the routine
 * slots of XBlend; when the sizes differ it first stretches into temporary bitmaps and then calls
 * itself at equal size. MaskedStretchBlt works through GDI calls alone and leaves out one colour,
 * by a transparent blit or, when shrinking, by a mask. Temporary contexts and bitmaps belong to
 * local objects whose destructors release them on every return.
 */
#include "FTControl/XGraphic.h"

#include <algorithm>

#include "FTControl/XBlend.h"

TDIBSectionBits DIBSectionBits(HDC DC) {
  TDIBSectionBits r;
  HGDIOBJ bmp = GetCurrentObject(DC, OBJ_BITMAP);
  DIBSECTION ds{};
  // GetObject fills a whole DIBSECTION only for a DIB section; for a device-dependent bitmap it
  // returns the smaller size of BITMAP, so the empty result goes back.
  if (!bmp || GetObject(bmp, sizeof ds, &ds) != static_cast<int>(sizeof ds)) return r;
  r.Bits = ds.dsBm.bmBits;
  r.Width = ds.dsBmih.biWidth;
  r.Height = ds.dsBmih.biHeight;
  return r;
}

namespace {

// A memory DC holding a new 32-bit bottom-up DIB section.
struct TTempBitmap {
  HDC DC = nullptr;
  HBITMAP Bmp = nullptr;
  HGDIOBJ Old = nullptr;
  TTempBitmap(int W, int H) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = H;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    Bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    DC = CreateCompatibleDC(nullptr);
    if (Bmp && DC) Old = SelectObject(DC, Bmp);
  }
  // The old bitmap is selected back first, because a bitmap must not be deleted while a DC still
  // holds it.
  ~TTempBitmap() {
    if (DC) {
      if (Old) SelectObject(DC, Old);
      DeleteDC(DC);
    }
    if (Bmp) DeleteObject(Bmp);
  }
  // Old is set only after a successful selection, so it also proves that DC draws into Bmp.
  bool Ok() const { return DC && Bmp && Old; }
};

// Row y (logical) of a DC's DIB as a pixel pointer at column x, or null when
// it lies outside the DIB.
uint32_t* PixelAt(const TDIBSectionBits& D, POINT Org, int X, int Y) {
  // Subtracting the window origin turns logical coordinates into positions in the bitmap.
  int row = Y - Org.y, col = X - Org.x;
  int h = D.Height < 0 ? -D.Height : D.Height;
  if (row < 0 || row >= h || col < 0 || col >= D.Width) return nullptr;
  // Bottom-up DIBs store the last row first: with 100 rows, row 0 lies at memory row 99. The row
  // step is D.Width pixels, so the DIB must have 32 bits per pixel.
  int mem = D.Height > 0 ? h - 1 - row : row;
  return static_cast<uint32_t*>(D.Bits) + static_cast<ptrdiff_t>(mem) * D.Width + col;
}

}  // namespace

bool SoftAlphaBlend(HDC DestDC, int DestX, int DestY, int DestWidth, int DestHeight, HDC SrcDC, int SrcX, int SrcY,
                    int SrcWidth, int SrcHeight, BLENDFUNCTION BlendFunction) {
  if (SrcWidth <= 0 || SrcHeight <= 0) return false;
  // The stretched case blends in a copy of the destination and writes that copy back. The inner
  // call has equal sizes, so it goes no deeper than one level.
  if (SrcWidth != DestWidth || SrcHeight != DestHeight) {
    if (DestWidth <= 0 || DestHeight <= 0) return false;
    TTempBitmap back(DestWidth, DestHeight), front(DestWidth, DestHeight);
    if (!back.Ok() || !front.Ok()) return false;
    if (!BitBlt(back.DC, 0, 0, DestWidth, DestHeight, DestDC, DestX, DestY, SRCCOPY)) return false;
    SetStretchBltMode(front.DC, COLORONCOLOR);
    if (!StretchBlt(front.DC, 0, 0, DestWidth, DestHeight, SrcDC, SrcX, SrcY, SrcWidth, SrcHeight, SRCCOPY))
      return false;
    bool r = SoftAlphaBlend(back.DC, 0, 0, DestWidth, DestHeight, front.DC, 0, 0, DestWidth, DestHeight,
                            BlendFunction);
    if (!BitBlt(DestDC, DestX, DestY, DestWidth, DestHeight, back.DC, 0, 0, SRCCOPY)) return false;
    return r;
  }
  POINT dOrg{}, sOrg{};
  GetWindowOrgEx(DestDC, &dOrg);
  GetWindowOrgEx(SrcDC, &sOrg);
  TDIBSectionBits d = DIBSectionBits(DestDC), s = DIBSectionBits(SrcDC);
  // From here on the result is true even if nothing is drawn, as when a context holds no DIB
  // section or the alpha format is unknown.
  if (!d.Bits || !s.Bits || DestHeight <= 0) return true;
  uint8_t c = BlendFunction.SourceConstantAlpha;
  uint8_t format = BlendFunction.AlphaFormat;
  if (format != 0 && format != AC_SRC_ALPHA) return true;
  for (int y = 0; y < DestHeight; ++y) {
    // Only the columns inside both DIBs are touched.
    int x0 = 0, x1 = DestWidth;
    // Example: DestX = -5 with both origins at 0 starts at column 5, and the source pointer moves
    // by the same 5.
    x0 = std::max({x0, dOrg.x - DestX, sOrg.x - SrcX});
    // A DIB 100 wide with DestX = 90 leaves 10 columns of a wider blit.
    x1 = std::min({x1, d.Width + dOrg.x - DestX, s.Width + sOrg.x - SrcX});
    // The column range is the same in every row, so an empty one ends the loop. A row outside a
    // DIB is only skipped, since later rows may lie inside.
    if (x1 <= x0) break;
    uint32_t* dp = PixelAt(d, dOrg, DestX + x0, DestY + y);
    uint32_t* sp = PixelAt(s, sOrg, SrcX + x0, SrcY + y);
    if (!dp || !sp) continue;
    // Format 0 ignores the pixels' own alpha as a weight and uses the constant. With per-pixel
    // alpha, a constant of 255 takes BlendRow, which copies opaque pixels exactly.
    if (format == 0) BlendRowConstant(sp, dp, x1 - x0, c, 0);
    else if (c == 255) BlendRow(sp, dp, x1 - x0);
    else BlendRowMaster(sp, dp, x1 - x0, c);
  }
  return true;
}

bool MaskedStretchBlt(HDC DestDC, int DestX, int DestY, int DestWidth, int DestHeight, HDC SrcDC, int SrcX, int SrcY,
                      int SrcWidth, int SrcHeight, COLORREF TransparentColor) {
  if (DestWidth <= 0 || DestHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) return false;
  // Kept or enlarged, the masked copy below is a transparent blit: one pass
  // instead of four bitmaps and eight blits (skinned controls draw their
  // parts this way many times a paint).  Shrinking keeps the masked copy,
  // whose colour-on-colour stretch picks other pixels.
  if (SrcWidth <= DestWidth && SrcHeight <= DestHeight)
    return TransparentBlt(DestDC, DestX, DestY, DestWidth, DestHeight, SrcDC, SrcX, SrcY, SrcWidth, SrcHeight,
                          TransparentColor) != 0;
  // Everything starts as null, so the destructor can clean up after a Make that failed halfway.
  struct TObjects {
    HDC Dc[4] = {};
    HBITMAP Bmp[4] = {};
    HGDIOBJ Old[4] = {};
    ~TObjects() {
      for (int i = 0; i < 4; ++i) {
        if (Dc[i]) {
          if (Old[i]) SelectObject(Dc[i], Old[i]);
          DeleteDC(Dc[i]);
        }
        if (Bmp[i]) DeleteObject(Bmp[i]);
      }
    }
    bool Make(int i, int W, int H, UINT Bits) {
      Bmp[i] = CreateBitmap(W, H, 1, Bits, nullptr);
      Dc[i] = CreateCompatibleDC(nullptr);
      if (!Bmp[i] || !Dc[i]) return false;
      Old[i] = SelectObject(Dc[i], Bmp[i]);
      return Old[i] != nullptr;
    }
  } o;
  enum { S, M, S2, M2 };
  // Screen-compatible bitmaps are 32-bit here.
  if (!o.Make(S, SrcWidth, SrcHeight, 32) || !o.Make(M, SrcWidth, SrcHeight, 1) ||
      !o.Make(S2, DestWidth, DestHeight, 32) || !o.Make(M2, DestWidth, DestHeight, 32))
    return false;
  BitBlt(o.Dc[S], 0, 0, SrcWidth, SrcHeight, SrcDC, SrcX, SrcY, SRCCOPY);
  // The mask: 1 where S has the transparent colour.
  PatBlt(o.Dc[M], 0, 0, SrcWidth, SrcHeight, BLACKNESS);
  // When GDI copies colour to monochrome, pixels equal to the source's background colour become 1
  // and the others 0. The mask was cleared before, so the XOR stores these bits as they are.
  SetBkColor(o.Dc[S], TransparentColor);
  BitBlt(o.Dc[M], 0, 0, SrcWidth, SrcHeight, o.Dc[S], 0, 0, SRCINVERT);
  // Transparent pixels of S become black.
  SetBkColor(o.Dc[S], RGB(0, 0, 0));
  // Going from monochrome to colour, 1 takes the background colour and 0 the text colour. The AND
  // below thus blackens the transparent pixels and keeps the others.
  SetTextColor(o.Dc[S], RGB(255, 255, 255));
  BitBlt(o.Dc[S], 0, 0, SrcWidth, SrcHeight, o.Dc[M], 0, 0, SRCAND);
  SetStretchBltMode(o.Dc[M2], COLORONCOLOR);
  StretchBlt(o.Dc[M2], 0, 0, DestWidth, DestHeight, o.Dc[M], 0, 0, SrcWidth, SrcHeight, SRCCOPY);
  // Mask and picture need the same stretch mode, so that both drop the same rows and columns and
  // their edges still match.
  SetStretchBltMode(o.Dc[S2], COLORONCOLOR);
  StretchBlt(o.Dc[S2], 0, 0, DestWidth, DestHeight, o.Dc[S], 0, 0, SrcWidth, SrcHeight, SRCCOPY);
  // The AND must come before the OR. A transparent pixel has a white mask and black picture, so
  // the destination D stays D; any other has a black mask, so D becomes 0 and then takes the
  // picture's colour.
  BitBlt(DestDC, DestX, DestY, DestWidth, DestHeight, o.Dc[M2], 0, 0, SRCAND);
  return BitBlt(DestDC, DestX, DestY, DestWidth, DestHeight, o.Dc[S2], 0, 0, SRCPAINT) != 0;
}
