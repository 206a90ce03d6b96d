// Inside of GDI: the objects behind the handles.  Not for use outside the
// GDI sources of platform/win.
#pragma once

#include <pixman.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/Gdi.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace fotgdi {

struct TObj {
  explicit TObj(UINT AType) : Type(AType) {}
  virtual ~TObj() = default;
  UINT Type;
  bool Stock = false;
};

// Pixel memory: 1 bit per pixel is stored as one byte (0 or 1) per pixel.
struct TBitmap : TObj {
  TBitmap() : TObj(OBJ_BITMAP) {}
  int W = 0, H = 0;
  int Bpp = 32;  // 1, 24 or 32
  uint8_t* Top = nullptr;
  ptrdiff_t Stride = 0;
  std::vector<uint8_t> Own;
  bool Dib = false;
  BITMAPINFOHEADER Bmih;
  void* DibBits = nullptr;
  void* SelectedIn = nullptr;  // the memory DC holding it

  uint8_t* Row(int y) const { return Top + static_cast<ptrdiff_t>(y) * Stride; }
  // As a 32-bit value: colour 0xAARRGGBB; monochrome 0 or 1.
  uint32_t Get(int x, int y) const {
    const uint8_t* r = Row(y);
    switch (Bpp) {
      case 32: return reinterpret_cast<const uint32_t*>(r)[x];
      case 24: r += x * 3; return r[0] | (r[1] << 8) | (r[2] << 16);
      default: return r[x];
    }
  }
  void Put(int x, int y, uint32_t v) {
    uint8_t* r = Row(y);
    switch (Bpp) {
      case 32: reinterpret_cast<uint32_t*>(r)[x] = v; break;
      case 24: r += x * 3; r[0] = v & 255; r[1] = (v >> 8) & 255; r[2] = (v >> 16) & 255; break;
      default: r[x] = v & 1; break;
    }
  }
  bool Mono() const { return Bpp == 1; }
};
using PBitmap = std::shared_ptr<TBitmap>;
// Allocates an owned store (zeroed); false when too large.
bool AllocBitmap(TBitmap& B, int W, int H, int Bpp, bool BottomUp);

struct TPen : TObj {
  TPen() : TObj(OBJ_PEN) {}
  UINT Style = PS_SOLID;
  int Width = 1;
  COLORREF Color = 0;
  bool DCPen = false;
};
struct TBrush : TObj {
  TBrush() : TObj(OBJ_BRUSH) {}
  UINT Style = BS_SOLID;
  COLORREF Color = 0;
  int Hatch = 0;
  PBitmap Pattern;  // a copy
  int SysColor = -1;  // system colour brushes follow the colour table
  bool DCBrush = false;
};
struct TFont : TObj {
  TFont() : TObj(OBJ_FONT) {}
  ~TFont() override;
  LOGFONTW Lf;
  PangoFontDescription* Desc = nullptr;
  UTF8String Families;
  int Em = 12;  // pixels
  TEXTMETRICW Tm;
  // Everything of the font that changes how a text looks: the key of the
  // measure and raster caches.
  std::string Key;
};
struct TRegion : TObj {
  TRegion() : TObj(OBJ_REGION) { pixman_region32_init(&R); }
  ~TRegion() override { pixman_region32_fini(&R); }
  pixman_region32_t R;
};
struct TPalette : TObj {
  TPalette() : TObj(OBJ_PAL) {}
  std::vector<PALETTEENTRY> Entries;
};
struct TIcon : TObj {
  TIcon() : TObj(0x4000) {}
  ICONINFO Info;
  PBitmap Mask, Color;
  bool Shared = false;  // loaded once for everyone: DestroyIcon leaves it
  // The icon file it was loaded from (CopyImage with LR_COPYFROMRESOURCE).
  std::shared_ptr<const std::string> Source;
};

// A region value with copy semantics.
class TRgn {
public:
  TRgn() { pixman_region32_init(&R); }
  // Coordinates are clamped to ±2^30, so sizes cannot overflow.
  TRgn(int64_t L, int64_t T, int64_t Ri, int64_t B) {
    auto c = [](int64_t v) { return static_cast<int>(v < -(1 << 30) ? -(1 << 30) : v > (1 << 30) ? (1 << 30) : v); };
    // r - l stays within 2^31 - 1.
    int l = c(L), t = c(T), r = c(Ri), b = c(B);
    pixman_region32_init_rect(&R, l, t, r > l ? static_cast<unsigned>(int64_t(r) - l) : 0u,
                              b > t ? static_cast<unsigned>(int64_t(b) - t) : 0u);
  }
  explicit TRgn(const RECT& Rc) : TRgn(Rc.left, Rc.top, Rc.right, Rc.bottom) {}
  TRgn(const TRgn& O) { pixman_region32_init(&R); pixman_region32_copy(&R, &O.R); }
  TRgn& operator=(const TRgn& O) { if (this != &O) pixman_region32_copy(&R, &O.R); return *this; }
  ~TRgn() { pixman_region32_fini(&R); }
  pixman_region32_t R;
  void Intersect(const TRgn& O) { pixman_region32_intersect(&R, &R, &O.R); }
  void Translate(int X, int Y) { pixman_region32_translate(&R, X, Y); }
  bool Empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&R)); }
};

struct TDCState {
  std::shared_ptr<TPen> Pen;
  std::shared_ptr<TBrush> Brush;
  std::shared_ptr<TFont> Font;
  PBitmap Bitmap;  // memory DCs
  std::shared_ptr<TPalette> Palette;
  HGDIOBJ PaletteH = nullptr;
  HGDIOBJ PenH = nullptr, BrushH = nullptr, FontH = nullptr, BitmapH = nullptr;
  COLORREF TextColor = 0;
  COLORREF BkColor = 0xFFFFFF;
  int BkMode = OPAQUE;
  int Rop2 = R2_COPYPEN;
  int StretchMode = BLACKONWHITE;
  int PolyFill = ALTERNATE;
  UINT TextAlign = 0;
  int CharExtra = 0;
  COLORREF DCBrushColor = 0xFFFFFF, DCPenColor = 0;
  POINT WinOrg, VpOrg, BrushOrg, Pos;
  std::optional<TRgn> Clip;  // device coordinates
};

struct TDC : TObj {
  TDC() : TObj(OBJ_DC) {}
  TDCState S;
  std::vector<TDCState> Saved;
  bool Memory = false;
  PBitmap Surface;     // surface DCs
  HGDIOBJ SurfaceH = nullptr;
  POINT Origin;        // device (0, 0) on the surface
  std::optional<TRgn> Vis;  // surface coordinates
  bool Screen = false;
  // Set once anything asked where the DC may draw, which every drawing
  // does: a DC only measured with has drawn nothing.
  mutable bool Touched = false;

  TBitmap* Target() const { return Memory ? S.Bitmap.get() : Surface.get(); }
  // Clamped to ±2^30: far-away coordinates stay far away without overflow.
  static int Clamp30(int64_t v) { return static_cast<int>(v < -(1 << 30) ? -(1 << 30) : v > (1 << 30) ? (1 << 30) : v); }
  int ToDevX(int x) const { return Clamp30(int64_t(x) - S.WinOrg.x + S.VpOrg.x); }
  int ToDevY(int y) const { return Clamp30(int64_t(y) - S.WinOrg.y + S.VpOrg.y); }
  // The pixels drawing may touch, in surface coordinates.
  TRgn Drawable() const;
};

// ---- handle table ------------------------------------------------------------------
HGDIOBJ AddObject(std::shared_ptr<TObj> Obj);
std::shared_ptr<TObj> FindObject(HGDIOBJ H);
// Drops the handle (stock objects stay); false for an unknown one.
bool RemoveObject(HGDIOBJ H);
template <class T>
std::shared_ptr<T> Find(HGDIOBJ H) {
  return std::dynamic_pointer_cast<T>(FindObject(H));
}
TDC* FindDC(HDC DC);
std::shared_ptr<TBrush> BrushOf(HBRUSH H);  // also system colour numbers + 1
PBitmap StockBitmap();
HGDIOBJ StockBitmapHandle();
std::shared_ptr<TFont> DefaultFont();
void InitDCState(TDCState& S);
std::mutex& GdiLock();

// ---- raster helpers -----------------------------------------------------------------
// Colour as a pixel value of Target: colour pixel (alpha 0) or mono 0 / ~0.
uint32_t ColorValue(const TBitmap& Target, COLORREF C);
inline uint32_t Swap(COLORREF C) { return ((C & 255) << 16) | (C & 0xFF00) | ((C >> 16) & 255); }
inline uint32_t Rop3(uint8_t Code, uint32_t P, uint32_t S, uint32_t D) {
  switch (Code) {
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFF;
    case 0xCC: return S;
    case 0xF0: return P;
    case 0xAA: return D;
    case 0x88: return S & D;
    case 0xEE: return S | D;
    case 0x66: return S ^ D;
    case 0x55: return ~D;
    case 0x5A: return P ^ D;
    case 0x33: return ~S;
    case 0xC0: return P & S;
    case 0xB8: return (P & ~S) | (S & D);
    case 0xE2: return (S & P) | (~S & D);
    default: break;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if ((Code >> i) & 1) r |= ((i & 4) ? P : ~P) & ((i & 2) ? S : ~S) & ((i & 1) ? D : ~D);
  return r;
}
inline uint32_t Rop2(int Mode, uint32_t P, uint32_t D) {
  switch (Mode) {
    case R2_BLACK: return 0;
    case R2_NOTMERGEPEN: return ~(P | D);
    case R2_MASKNOTPEN: return ~P & D;
    case R2_NOTCOPYPEN: return ~P;
    case R2_MASKPENNOT: return P & ~D;
    case R2_NOT: return ~D;
    case R2_XORPEN: return P ^ D;
    case R2_NOTMASKPEN: return ~(P & D);
    case R2_MASKPEN: return P & D;
    case R2_NOTXORPEN: return ~(P ^ D);
    case R2_NOP: return D;
    case R2_MERGENOTPEN: return ~P | D;
    case R2_MERGEPEN: return P | D;
    case R2_MERGEPENNOT: return P | ~D;
    case R2_WHITE: return 0xFFFFFFFF;
    default: return P;
  }
}
// N pixels of V from P: the first few one by one, the rest copied from
// them in doubling blocks (the library's copy is many times faster than a
// store per pixel, and a row of a large fill is most of a paint).
inline void FillPixels(uint32_t* P, size_t N, uint32_t V) {
  const size_t head = N < 16 ? N : 16;
  for (size_t i = 0; i < head; ++i) P[i] = V;
  for (size_t done = head; done < N;) {
    const size_t k = done < N - done ? done : N - done;
    std::memcpy(P + done, P, k * sizeof *P);
    done += k;
  }
}
// Stores V (a value in Target's domain).
inline void Store(TBitmap& T, int x, int y, uint32_t V) { T.Put(x, y, T.Mono() ? (V & 1) : V); }
inline uint32_t Load(const TBitmap& T, int x, int y) {
  uint32_t v = T.Get(x, y);
  return T.Mono() ? (v ? 0xFFFFFFFF : 0) : v;
}
// The brush's pattern value at device pixel (Dx, Dy) of DC for Target.
uint32_t BrushValue(const TDC& DC, const TBrush& B, const TBitmap& Target, int Dx, int Dy);

// Fills Rgn (surface coordinates) of DC's target with the brush under the
// ternary code.
void FillRegionRop(TDC& DC, const TBrush* Brush, const TRgn& Rgn, uint8_t Code);
// Applies ROP2 with the pen colour or brush over a coverage mask: Mask is
// W x H bytes at surface (X, Y); coverage >= 128 counts.
void ApplyMask(TDC& DC, const std::vector<uint8_t>& Mask, int X, int Y, int W, int H, const TBrush* Brush,
               COLORREF PenColor);
// Coverage of an anti-aliased shape (a line of text): W x H bytes, row by
// row Stride apart, and each row's inked columns [InkFirst, InkEnd) (both 0
// for a blank row) so that blending skips what is blank.
struct TCoverage {
  const uint8_t* Bits = nullptr;
  size_t Stride = 0;
  int W = 0, H = 0;
  const uint16_t* InkFirst = nullptr;
  const uint16_t* InkEnd = nullptr;
};
// Blends Color through the coverage placed at surface (X, Y), inside Area
// (surface coordinates, within what DC may draw).
void BlendMask(TDC& DC, const TRgn& Area, const TCoverage& Mask, int X, int Y, COLORREF Color);

// Rounded v / 255 for v up to 255 * 255, without a division.
inline uint32_t Div255(uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

bool RegionFromPolygons(TRgn& Out, const POINT* Points, const int* Counts, int Polygons, int FillMode);
TRgn RectRgn(int64_t L, int64_t T, int64_t R, int64_t B);

}  // namespace fotgdi
