// Device contexts: memory, surface and screen DCs, their state, saved
// states, origins and clipping; the fill and mask primitives drawing uses.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/rtl/Handles.h"
#include "platform/win/GdiInternal.h"

namespace fotgdi {

namespace {

// Keeps device contexts behind HDC handles and gives drawing code their clip, brush colours and
// fill and mask primitives. A call turns its handle into a TDC with FindDC and works on the state
// in S, which SaveDC and RestoreDC copy whole. Points pass through three spaces: logical units,
// device units after the window and viewport origins, and surface pixels after Origin. Drawable()
// joins the bitmap's bounds, the visible region and the selected clip into one region in surface
// pixels, which clip queries also use. gScreenLock guards the screen surface.
std::mutex gScreenLock;
PBitmap gScreen;        // the registered surface
// Changes together with gScreen under gScreenLock, so that DCSurface can hand out the handle
// matching the surface.
HGDIOBJ gScreenH = nullptr;
PBitmap gOwnScreen;     // private stand-in without one

PBitmap ScreenSurface() {
  std::lock_guard<std::mutex> g(gScreenLock);
  if (gScreen) return gScreen;
  TScreenProfile p = GetScreenProfile();
  // A change of the screen profile's size brings a new bitmap. DCs made earlier hold their own
  // reference to the old one and go on drawing there.
  if (!gOwnScreen || gOwnScreen->W != p.Width || gOwnScreen->H != p.Height) {
    auto b = std::make_shared<TBitmap>();
    if (!AllocBitmap(*b, p.Width, p.Height, 32, false)) return nullptr;
    gOwnScreen = b;
  }
  return gOwnScreen;
}

}  // namespace

// Puts every field back to its default and selects the stock objects. The reset also drops the
// bitmap, so NewDC and ResetDC select the stock bitmap afterwards for a memory DC, and a bitmap
// marked as selected must be released beforehand.
void InitDCState(TDCState& S) {
  S = TDCState{};
  S.Pen = Find<TPen>(GetStockObject(BLACK_PEN));
  S.PenH = GetStockObject(BLACK_PEN);
  S.Brush = Find<TBrush>(GetStockObject(WHITE_BRUSH));
  S.BrushH = GetStockObject(WHITE_BRUSH);
  S.FontH = GetStockObject(SYSTEM_FONT);
  S.Font = Find<TFont>(S.FontH);
  S.PaletteH = GetStockObject(DEFAULT_PALETTE);
  S.Palette = Find<TPalette>(S.PaletteH);
}

TRgn TDC::Drawable() const {
  // Records that the DC may have been drawn on, for SurfaceDCBounds. It is set even when the
  // result is empty, and by mere queries such as GetClipBox.
  Touched = true;
  TBitmap* t = Target();
  if (!t) return TRgn();
  TRgn r = RectRgn(0, 0, t->W, t->H);
  if (Vis) r.Intersect(*Vis);
  if (S.Clip) {
    // The clip is kept in device units, so a copy is moved to the surface: with Origin (100,50), a
    // clip of (0,0,10,10) becomes (100,50,110,60). Vis is in surface pixels already.
    TRgn c = *S.Clip;
    c.Translate(Origin.x, Origin.y);
    r.Intersect(c);
  }
  return r;
}

uint32_t BrushValue(const TDC& DC, const TBrush& B, const TBitmap& Target, int Dx, int Dy) {
  // A system colour is looked up at each use and comes before the DC's brush colour, which comes
  // before the brush's own.
  COLORREF c = B.SysColor >= 0 ? GetSysColor(B.SysColor) : B.DCBrush ? DC.S.DCBrushColor : B.Color;
  switch (B.Style) {
    case BS_HATCHED: {
      // The remainder of a negative number is negative in C++, so 8 is added and the remainder
      // taken again: an offset of -3 gives 5, continuing the tile to the left.
      int x = ((Dx - DC.S.BrushOrg.x) % 8 + 8) % 8, y = ((Dy - DC.S.BrushOrg.y) % 8 + 8) % 8;
      bool on = false;
      switch (B.Hatch) {
        case HS_HORIZONTAL: on = y == 7; break;
        case HS_VERTICAL: on = x == 7; break;
        case HS_FDIAGONAL: on = x == y; break;
        case HS_BDIAGONAL: on = x == 7 - y; break;
        case HS_CROSS: on = x == 7 || y == 7; break;
        case HS_DIAGCROSS: on = x == y || x == 7 - y; break;
      }
      return ColorValue(Target, on ? c : DC.S.BkColor);
    }
    case BS_PATTERN: {
      const TBitmap& p = *B.Pattern;
      int x = ((Dx - DC.S.BrushOrg.x) % p.W + p.W) % p.W, y = ((Dy - DC.S.BrushOrg.y) % p.H + p.H) % p.H;
      uint32_t v = p.Get(x, y);
      if (p.Mono()) return ColorValue(Target, v ? DC.S.BkColor : DC.S.TextColor);
      // ColorValue takes a COLORREF, whose red and blue are the other way round from a pixel's,
      // hence the Swap.
      if (Target.Mono()) return ColorValue(Target, Swap(v & 0xFFFFFF));
      return v;
    }
    default:
      return ColorValue(Target, c);
  }
}

// Paints Rgn, given in surface pixels, with a raster operation on pattern and destination. Rgn is
// not clipped here, so the caller must already have cut it to the bitmap and the clip. The source
// operand is passed as 0.
void FillRegionRop(TDC& DC, const TBrush* Brush, const TRgn& Rgn, uint8_t Code) {
  TBitmap* t = DC.Target();
  if (!t) return;
  bool needP = ((Code >> 4) & 0x0F) != (Code & 0x0F);
  if (needP && (!Brush || Brush->Style == BS_NULL)) return;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&Rgn.R), &n);
  bool solid = Brush && Brush->Style == BS_SOLID;
  uint32_t p0 = solid ? BrushValue(DC, *Brush, *t, 0, 0) : 0;
  for (int i = 0; i < n; ++i) {
    const pixman_box32_t& b = boxes[i];
    if (solid && Code == 0xF0 && t->Bpp == 32 && t->Stride % 4 == 0 && b.x2 > b.x1 && b.y2 > b.y1) {
      // A plain fill, as pixman does it fastest: from the row lowest in
      // memory, whichever way up the bitmap is.
      const bool down = t->Stride > 0;
      // For a bottom-up bitmap the last row of the box is lowest in memory: rows 2 to 4 with a
      // stride of -400 bytes start at row 4 with a stride of 100 words.
      auto* base = reinterpret_cast<uint32_t*>(t->Row(down ? b.y1 : b.y2 - 1));
      const int stride = static_cast<int>((down ? t->Stride : -t->Stride) / 4);
      // pixman_fill returns false where it has no routine for the job; the row loop below then
      // does the box.
      if (pixman_fill(base, stride, 32, b.x1, 0, b.x2 - b.x1, b.y2 - b.y1, p0)) continue;
    }
    for (int y = b.y1; y < b.y2; ++y) {
      if (solid && Code == 0xF0 && t->Bpp == 32) {
        FillPixels(reinterpret_cast<uint32_t*>(t->Row(y)) + b.x1, static_cast<size_t>(b.x2 - b.x1), p0);
        continue;
      }
      for (int x = b.x1; x < b.x2; ++x) {
        uint32_t p = !needP ? 0 : solid ? p0 : BrushValue(DC, *Brush, *t, x - DC.Origin.x, y - DC.Origin.y);
        Store(*t, x, y, Rop3(Code, p, 0, Load(*t, x, y)));
      }
    }
  }
}

// Paints where the mask is 128 or more, without blending. Mask holds W * H bytes with its corner
// at surface pixel (X, Y). A brush takes precedence over PenColor.
void ApplyMask(TDC& DC, const std::vector<uint8_t>& Mask, int X, int Y, int W, int H, const TBrush* Brush,
               COLORREF PenColor) {
  TBitmap* t = DC.Target();
  if (!t) return;
  TRgn area = DC.Drawable();
  area.Intersect(RectRgn(X, Y, int64_t(X) + W, int64_t(Y) + H));
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  uint32_t pen = ColorValue(*t, PenColor);
  for (int i = 0; i < n; ++i)
    for (int y = boxes[i].y1; y < boxes[i].y2; ++y) {
      // The pointer is shifted by X so that m[x] takes a surface column; the clip to the mask's
      // rectangle above keeps x - X in range.
      const uint8_t* m = Mask.data() + static_cast<size_t>(y - Y) * W - X;
      for (int x = boxes[i].x1; x < boxes[i].x2; ++x) {
        if (m[x] < 128) continue;
        uint32_t p = Brush ? BrushValue(DC, *Brush, *t, x - DC.Origin.x, y - DC.Origin.y) : pen;
        Store(*t, x, y, Rop2(DC.S.Rop2, p, Load(*t, x, y)));
      }
    }
}

namespace {

// Color (alpha 0) over D through coverage A, every byte as
// (c a + d (255 - a)) / 255 rounded: A of 255 gives the colour with the
// alpha cleared, A of 0 leaves D as it is.
inline uint32_t BlendPixel(uint32_t C, uint32_t A, uint32_t D) {
  const uint32_t na = 255 - A;
  return Div255((C & 255) * A + (D & 255) * na) | Div255(((C >> 8) & 255) * A + ((D >> 8) & 255) * na) << 8 |
         Div255(((C >> 16) & 255) * A + ((D >> 16) & 255) * na) << 16 | Div255((D >> 24) * na) << 24;
}

// The same over a row, four pixels a step where the vector unit is there:
// the formula in 16-bit lanes gives the same bytes.
void BlendRow(uint32_t* Row, const uint8_t* M, int X, int End, uint32_t C) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
  // Two pixels' worth of colour in 16-bit lanes, used for the lower and the upper half of each
  // step alike.
  const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(C)), zero);
  for (; X + 4 <= End; X += 4) {
    uint32_t cover;
    std::memcpy(&cover, M + X, 4);
    if (!cover) continue;
    __m128i a = _mm_cvtsi32_si128(static_cast<int>(cover));
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a);  // each coverage byte four times
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + X));
    auto mix = [&](__m128i A, __m128i D) {
      __m128i v = _mm_add_epi16(_mm_mullo_epi16(colour, A), _mm_mullo_epi16(D, _mm_sub_epi16(full, A)));
      v = _mm_add_epi16(v, half);
      // Divides by 255 without a division: with 128 already added, (v + (v >> 8)) >> 8 is the
      // rounded quotient. The largest case, 255 * 255 + 128 = 65153, grows to 65407, which still
      // fits an unsigned 16-bit lane, and yields 255.
      return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    const __m128i lo = mix(alo, _mm_unpacklo_epi8(d, zero)), hi = mix(ahi, _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + X), _mm_packus_epi16(lo, hi));
  }
#endif
  // Finishes the pixels left over from the steps of four, or does the whole row without SSE2. Zero
  // coverage leaves the pixel untouched.
  for (; X < End; ++X)
    if (const uint32_t a = M[X]) Row[X] = a == 255 ? C : BlendPixel(C, a, Row[X]);
}

}  // namespace

// Blends one colour through a coverage mask placed at surface pixel (X, Y). Area must already be
// clipped to the bitmap, as Drawable() is not consulted here.
void BlendMask(TDC& DC, const TRgn& Area, const TCoverage& Mask, int X, int Y, COLORREF Color) {
  TBitmap* t = DC.Target();
  if (!t) return;
  TRgn area = Area;
  area.Intersect(RectRgn(X, Y, int64_t(X) + Mask.W, int64_t(Y) + Mask.H));
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  const uint32_t c = Swap(Color & 0xFFFFFF);
  for (int i = 0; i < n; ++i)
    for (int y = boxes[i].y1; y < boxes[i].y2; ++y) {
      const int my = y - Y;
      // InkFirst and InkEnd bound the part of the mask row worth visiting, counted from the mask's
      // left edge, so blank margins and blank rows cost nothing.
      const int xa = std::max<int>(boxes[i].x1, X + Mask.InkFirst[my]);
      const int xb = std::min<int>(boxes[i].x2, X + Mask.InkEnd[my]);
      if (xa >= xb) continue;
      const uint8_t* m = Mask.Bits + static_cast<size_t>(my) * Mask.Stride - X;
      if (t->Bpp == 32) {
        // Fully covered pixels take the text colour with the alpha byte
        // cleared, as the platform's text output leaves what text covers.
        BlendRow(reinterpret_cast<uint32_t*>(t->Row(y)), m, xa, xb, c);
        continue;
      }
      for (int x = xa; x < xb; ++x) {
        uint32_t a = m[x];
        if (!a) continue;
        if (t->Mono()) {
          if (a >= 128) Store(*t, x, y, ColorValue(*t, Color));
          continue;
        }
        if (a == 255) {
          t->Put(x, y, c);
          continue;
        }
        uint32_t d = t->Get(x, y), r = 0;
        for (int s = 0; s < 24; s += 8) {
          uint32_t cv = (c >> s) & 255, dv = (d >> s) & 255;
          r |= ((cv * a + dv * (255 - a) + 127) / 255) << s;
        }
        uint32_t da = ((d >> 24) * (255 - a) + 127) / 255;
        t->Put(x, y, r | (da << 24));
      }
    }
}

}  // namespace fotgdi

using namespace fotgdi;

namespace {

// InitDCState has to come first because it clears the bitmap. A memory DC then starts on the stock
// bitmap.
HDC NewDC(std::shared_ptr<TDC> dc) {
  InitDCState(dc->S);
  if (dc->Memory) {
    dc->S.Bitmap = StockBitmap();
    dc->S.BitmapH = StockBitmapHandle();
  }
  return static_cast<HDC>(AddObject(dc));
}

// Clears the bitmap's mark so that another DC can select it. The mark is touched only if it names
// this DC, and the stock bitmap is left out. S.Bitmap itself stays, so the caller must reset or
// delete the DC next.
void Deselect(TDC* dc) {
  if (dc->Memory && dc->S.Bitmap && dc->S.Bitmap != StockBitmap()) {
    std::lock_guard<std::mutex> g(GdiLock());
    if (dc->S.Bitmap->SelectedIn == dc) dc->S.Bitmap->SelectedIn = nullptr;
  }
}

}  // namespace

// DC is only checked for validity and may be null; the new memory DC takes no settings from it.
HDC CreateCompatibleDC(HDC DC) {
  if (DC && !FindDC(DC)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<TDC>();
  dc->Memory = true;
  return NewDC(dc);
}

BOOL DeleteDC(HDC DC) {
  auto o = Find<TDC>(DC);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Deselect(o.get());
  for (auto& s : o->Saved)
    if (s.Bitmap && s.Bitmap != o->S.Bitmap && s.Bitmap->SelectedIn == o.get()) s.Bitmap->SelectedIn = nullptr;
  return RemoveObject(DC) ? TRUE : FALSE;
}

HDC CreateDCW(const WideChar* Driver, const WideChar* Device, const WideChar*, const void*) {
  WideString d = Driver ? Driver : (Device ? Device : u"");
  if (d != u"DISPLAY" && d != u"display") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateScreenDC();
}

namespace fotgdi {

HDC CreateSurfaceDC(HBITMAP Surface, POINT Origin, HRGN Visible) {
  auto b = Find<TBitmap>(Surface);
  if (!b || b->Mono()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<TDC>();
  dc->Surface = b;
  dc->SurfaceH = Surface;
  dc->Origin = Origin;
  if (Visible) {
    auto r = Find<TRegion>(Visible);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    dc->Vis.emplace();
    // The region is copied, so the caller may change or delete its own afterwards. Without a Vis
    // the whole bitmap is visible.
    pixman_region32_copy(&dc->Vis->R, &r->R);
  }
  return NewDC(dc);
}

BOOL SetSurfaceDCArea(HDC DC, POINT Origin, HRGN Visible) {
  TDC* dc = FindDC(DC);
  if (!dc || dc->Memory) return FALSE;
  // A selected clip is stored in device units, so it moves across the surface together with the
  // new Origin.
  dc->Origin = Origin;
  dc->Vis.reset();
  if (Visible) {
    auto r = Find<TRegion>(Visible);
    if (!r) return FALSE;
    dc->Vis.emplace();
    pixman_region32_copy(&dc->Vis->R, &r->R);
  }
  return TRUE;
}

bool SurfaceDCBounds(HDC DC, RECT& Box) {
  Box = RECT{};
  TDC* dc = FindDC(DC);
  // Only a DC made over a surface handle qualifies; memory DCs and screen DCs give false.
  if (!dc || dc->Memory || !dc->SurfaceH || !dc->Surface) return false;
  if (!dc->Touched) return true;
  // The selected clip is not applied, as it may differ from the one in force when earlier drawing
  // took place.
  TRgn r = RectRgn(0, 0, dc->Surface->W, dc->Surface->H);
  if (dc->Vis) r.Intersect(*dc->Vis);
  if (r.Empty()) return true;
  const pixman_box32_t* e = pixman_region32_extents(&r.R);
  Box = RECT{e->x1, e->y1, e->x2, e->y2};
  return true;
}

void ResetDC(HDC DC) {
  TDC* dc = FindDC(DC);
  if (!dc) return;
  // Must run before InitDCState, which drops the reference to the bitmap whose mark is to be
  // cleared. Origin and Vis are kept.
  Deselect(dc);
  dc->Saved.clear();
  InitDCState(dc->S);
  if (dc->Memory) {
    dc->S.Bitmap = StockBitmap();
    dc->S.BitmapH = StockBitmapHandle();
  }
}

HBITMAP DCSurface(HDC DC, POINT* Origin) {
  TDC* dc = FindDC(DC);
  if (!dc) return nullptr;
  if (Origin) *Origin = dc->Memory ? POINT{} : dc->Origin;
  if (dc->Memory) return static_cast<HBITMAP>(dc->S.BitmapH);
  if (dc->SurfaceH) return static_cast<HBITMAP>(dc->SurfaceH);
  if (dc->Screen) {
    std::lock_guard<std::mutex> g(gScreenLock);
    if (gScreen == dc->Surface) return static_cast<HBITMAP>(gScreenH);
  }
  return nullptr;
}

bool DCDeviceClip(HDC DC, std::vector<RECT>& Boxes) {
  Boxes.clear();
  TDC* dc = FindDC(DC);
  if (!dc) return false;
  TRgn r = dc->Drawable();
  if (r.Empty()) return true;
  const pixman_box32_t* e = pixman_region32_extents(&r.R);
  // Only the outline of the drawable area is used, moved back to device units, and the selected
  // clip is then cut from it. Boxes may therefore cover pixels that gaps in Vis hide.
  TRgn box = RectRgn(e->x1 - dc->Origin.x, e->y1 - dc->Origin.y, e->x2 - dc->Origin.x, e->y2 - dc->Origin.y);
  if (dc->S.Clip) box.Intersect(*dc->S.Clip);
  int n = 0;
  const pixman_box32_t* b = pixman_region32_rectangles(&box.R, &n);
  for (int i = 0; i < n; ++i) Boxes.push_back(RECT{b[i].x1, b[i].y1, b[i].x2, b[i].y2});
  return true;
}

bool DCDrawsAll(HDC DC, const RECT& R) {
  TDC* dc = FindDC(DC);
  if (!dc || R.left >= R.right || R.top >= R.bottom) return false;
  TRgn r = dc->Drawable();
  pixman_box32_t box{R.left + dc->Origin.x, R.top + dc->Origin.y, R.right + dc->Origin.x, R.bottom + dc->Origin.y};
  // A rectangle that is only partly drawable does not count; R is in device units.
  return pixman_region32_contains_rectangle(&r.R, &box) == PIXMAN_REGION_IN;
}

// A null or unknown handle removes the registration, and later screen DCs use the private bitmap.
// DCs already made keep the surface they hold.
void SetScreenSurface(HBITMAP Surface) {
  auto b = Find<TBitmap>(Surface);
  std::lock_guard<std::mutex> g(gScreenLock);
  gScreen = b;
  gScreenH = b ? Surface : nullptr;
}

HDC CreateScreenDC() {
  PBitmap s = ScreenSurface();
  if (!s) return nullptr;
  auto dc = std::make_shared<TDC>();
  dc->Surface = s;
  dc->Screen = true;
  return NewDC(dc);
}

}  // namespace fotgdi

// ---- state ----------------------------------------------------------------------------------------------
int SaveDC(HDC DC) {
  TDC* dc = FindDC(DC);
  if (!dc) return 0;
  // The copy shares ownership of the selected objects, so they stay alive while the state is
  // saved.
  dc->Saved.push_back(dc->S);
  return static_cast<int>(dc->Saved.size());
}

BOOL RestoreDC(HDC DC, int Level) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  int n = static_cast<int>(dc->Saved.size());
  // Negative levels count back from the newest state, positive ones are SaveDC's results: with
  // three saved, -1 gives index 2 and 2 gives index 1.
  int idx = Level < 0 ? n + Level : Level - 1;
  if (Level == 0 || idx < 0 || idx >= n) return FALSE;
  // Copied out first, because the resize destroys this entry together with the later ones.
  TDCState s = dc->Saved[idx];
  dc->Saved.resize(idx);
  if (dc->Memory && s.Bitmap != dc->S.Bitmap) {
    // The saved bitmap comes back only when it is not selected elsewhere.
    std::lock_guard<std::mutex> g(GdiLock());
    if (s.Bitmap != StockBitmap() && s.Bitmap->SelectedIn && s.Bitmap->SelectedIn != dc) return FALSE;
    if (dc->S.Bitmap && dc->S.Bitmap != StockBitmap()) dc->S.Bitmap->SelectedIn = nullptr;
    if (s.Bitmap != StockBitmap()) s.Bitmap->SelectedIn = dc;
  }
  dc->S = std::move(s);
  return TRUE;
}

HGDIOBJ SelectObject(HDC DC, HGDIOBJ Obj) {
  TDC* dc = FindDC(DC);
  auto o = FindObject(Obj);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ old = nullptr;
  switch (o->Type) {
    case OBJ_PEN:
      old = dc->S.PenH;
      dc->S.Pen = std::static_pointer_cast<TPen>(o);
      dc->S.PenH = Obj;
      return old;
    case OBJ_BRUSH:
      old = dc->S.BrushH;
      dc->S.Brush = std::static_pointer_cast<TBrush>(o);
      dc->S.BrushH = Obj;
      return old;
    case OBJ_FONT:
      old = dc->S.FontH;
      dc->S.Font = std::static_pointer_cast<TFont>(o);
      dc->S.FontH = Obj;
      return old;
    case OBJ_REGION: {
      // For a region the result is the kind of clip, not an earlier object, and the region is
      // copied rather than held.
      int r = SelectClipRgn(DC, static_cast<HRGN>(Obj));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r));
    }
    case OBJ_BITMAP: {
      if (!dc->Memory) return nullptr;
      auto b = std::static_pointer_cast<TBitmap>(o);
      {
        std::lock_guard<std::mutex> g(GdiLock());
        if (b != StockBitmap()) {
          // A bitmap belongs to one memory DC at a time, while selecting it again into the same DC
          // is allowed. The stock bitmap carries no mark, so many DCs can share it.
          if (b->SelectedIn && b->SelectedIn != dc) return nullptr;
          b->SelectedIn = dc;
        }
        // The comparison with b keeps the mark just set when the same bitmap is selected again.
        if (dc->S.Bitmap && dc->S.Bitmap != StockBitmap() && dc->S.Bitmap != b) dc->S.Bitmap->SelectedIn = nullptr;
      }
      old = dc->S.BitmapH;
      dc->S.Bitmap = b;
      dc->S.BitmapH = Obj;
      // Selecting a bitmap resets the clip to the whole bitmap.
      dc->S.Clip.reset();
      return old;
    }
    default:
      return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC DC, UINT Type) {
  TDC* dc = FindDC(DC);
  if (!dc) return nullptr;
  switch (Type) {
    case OBJ_PEN: return dc->S.PenH;
    case OBJ_BRUSH: return dc->S.BrushH;
    case OBJ_FONT: return dc->S.FontH;
    case OBJ_BITMAP: return dc->Memory ? dc->S.BitmapH : StockBitmapHandle();
    default: return nullptr;
  }
}

int GetDeviceCaps(HDC DC, int Index) {
  TDC* dc = FindDC(DC);
  if (!dc) return 0;
  TScreenProfile p = GetScreenProfile();
  TBitmap* t = dc->Target();
  switch (Index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: case DESKTOPHORZRES: return dc->Screen || !t ? p.Width : t->W;
    case VERTRES: case DESKTOPVERTRES: return dc->Screen || !t ? p.Height : t->H;
    // Millimetres from pixels: 1920 at 96 dots per inch give 1920 * 254 / 960 = 508.
    case HORZSIZE: return p.Width * 254 / (p.Dpi * 10);
    case VERTSIZE: return p.Height * 254 / (p.Dpi * 10);
    case BITSPIXEL: return t && t->Mono() ? 1 : 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case NUMBRUSHES: case NUMPENS: return -1;
    case NUMFONTS: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case LOGPIXELSX: case LOGPIXELSY: return p.Dpi;
    case SIZEPALETTE: case NUMRESERVED: return 0;
    case COLORRES: return 24;
    case SHADEBLENDCAPS: return SB_CONST_ALPHA | SB_PIXEL_ALPHA | SB_PREMULT_ALPHA;
    default: return 0;
  }
}

COLORREF SetTextColor(HDC DC, COLORREF C) {
  TDC* dc = FindDC(DC);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->S.TextColor;
  // Clearing the top byte means a stored colour can never equal CLR_INVALID, which callers get
  // back as the sign of failure.
  dc->S.TextColor = C & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.TextColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC DC, COLORREF C) {
  TDC* dc = FindDC(DC);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->S.BkColor;
  dc->S.BkColor = C & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.BkColor : CLR_INVALID;
}
int SetBkMode(HDC DC, int Mode) {
  TDC* dc = FindDC(DC);
  if (!dc || (Mode != OPAQUE && Mode != TRANSPARENT)) return 0;
  int old = dc->S.BkMode;
  dc->S.BkMode = Mode;
  return old;
}
int GetBkMode(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.BkMode : 0;
}
int SetROP2(HDC DC, int Rop) {
  TDC* dc = FindDC(DC);
  // Zero means failure and is outside the accepted range, so an old mode returned is never
  // mistaken for one.
  if (!dc || Rop < R2_BLACK || Rop > R2_WHITE) return 0;
  int old = dc->S.Rop2;
  dc->S.Rop2 = Rop;
  return old;
}
int GetROP2(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.Rop2 : 0;
}
int SetStretchBltMode(HDC DC, int Mode) {
  TDC* dc = FindDC(DC);
  if (!dc || Mode < BLACKONWHITE || Mode > HALFTONE) return 0;
  int old = dc->S.StretchMode;
  dc->S.StretchMode = Mode;
  return old;
}
int GetStretchBltMode(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.StretchMode : 0;
}
int SetPolyFillMode(HDC DC, int Mode) {
  TDC* dc = FindDC(DC);
  if (!dc || (Mode != ALTERNATE && Mode != WINDING)) return 0;
  int old = dc->S.PolyFill;
  dc->S.PolyFill = Mode;
  return old;
}
int GetPolyFillMode(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.PolyFill : 0;
}
UINT SetTextAlign(HDC DC, UINT Align) {
  TDC* dc = FindDC(DC);
  // Zero is a valid alignment, left and top, so failure needs a different value.
  if (!dc) return GDI_ERROR;
  UINT old = dc->S.TextAlign;
  dc->S.TextAlign = Align;
  return old;
}
UINT GetTextAlign(HDC DC) {
  TDC* dc = FindDC(DC);
  return dc ? dc->S.TextAlign : GDI_ERROR;
}
int SetTextCharacterExtra(HDC DC, int Extra) {
  TDC* dc = FindDC(DC);
  if (!dc) return static_cast<int>(0x80000000);
  int old = dc->S.CharExtra;
  dc->S.CharExtra = Extra;
  return old;
}
COLORREF SetDCBrushColor(HDC DC, COLORREF C) {
  TDC* dc = FindDC(DC);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->S.DCBrushColor;
  // BrushValue reads this at paint time, so a DC brush already selected changes colour at once.
  dc->S.DCBrushColor = C & 0xFFFFFF;
  return old;
}
COLORREF SetDCPenColor(HDC DC, COLORREF C) {
  TDC* dc = FindDC(DC);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->S.DCPenColor;
  dc->S.DCPenColor = C & 0xFFFFFF;
  return old;
}
int SetMapMode(HDC DC, int Mode) {
  // Only the text mode: one logical unit is one pixel.
  if (!FindDC(DC) || Mode != MM_TEXT) return 0;
  return MM_TEXT;
}
int GetMapMode(HDC DC) { return FindDC(DC) ? MM_TEXT : 0; }

namespace {

// Field chooses which point of the state to change, so one body serves the origins and the current
// position. Old receives the value from before the change.
BOOL SetPoint(HDC DC, POINT TDCState::*Field, int X, int Y, POINT* Old, bool Offset) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  POINT& p = dc->S.*Field;
  if (Old) *Old = p;
  if (Offset) {
    p.x += X;
    p.y += Y;
  } else {
    p = POINT{X, Y};
  }
  return TRUE;
}
BOOL GetPoint(HDC DC, POINT TDCState::*Field, POINT* Out) {
  TDC* dc = FindDC(DC);
  if (!dc || !Out) return FALSE;
  *Out = dc->S.*Field;
  return TRUE;
}

}  // namespace

BOOL SetWindowOrgEx(HDC DC, int X, int Y, POINT* Old) { return SetPoint(DC, &TDCState::WinOrg, X, Y, Old, false); }
BOOL GetWindowOrgEx(HDC DC, POINT* Org) { return GetPoint(DC, &TDCState::WinOrg, Org); }
BOOL OffsetWindowOrgEx(HDC DC, int X, int Y, POINT* Old) { return SetPoint(DC, &TDCState::WinOrg, X, Y, Old, true); }
BOOL SetViewportOrgEx(HDC DC, int X, int Y, POINT* Old) { return SetPoint(DC, &TDCState::VpOrg, X, Y, Old, false); }
BOOL GetViewportOrgEx(HDC DC, POINT* Org) { return GetPoint(DC, &TDCState::VpOrg, Org); }
BOOL OffsetViewportOrgEx(HDC DC, int X, int Y, POINT* Old) {
  return SetPoint(DC, &TDCState::VpOrg, X, Y, Old, true);
}
BOOL SetBrushOrgEx(HDC DC, int X, int Y, POINT* Old) { return SetPoint(DC, &TDCState::BrushOrg, X, Y, Old, false); }
BOOL GetBrushOrgEx(HDC DC, POINT* Org) { return GetPoint(DC, &TDCState::BrushOrg, Org); }
BOOL MoveToEx(HDC DC, int X, int Y, POINT* Old) { return SetPoint(DC, &TDCState::Pos, X, Y, Old, false); }
BOOL GetCurrentPositionEx(HDC DC, POINT* Pos) { return GetPoint(DC, &TDCState::Pos, Pos); }

BOOL LPtoDP(HDC DC, POINT* Points, int Count) {
  TDC* dc = FindDC(DC);
  if (!dc || (Count > 0 && !Points)) return FALSE;
  // The result is in device units, in place; Origin is not added, so these are not surface pixels.
  for (int i = 0; i < Count; ++i) Points[i] = POINT{dc->ToDevX(Points[i].x), dc->ToDevY(Points[i].y)};
  return TRUE;
}
BOOL DPtoLP(HDC DC, POINT* Points, int Count) {
  TDC* dc = FindDC(DC);
  if (!dc || (Count > 0 && !Points)) return FALSE;
  // The window origin is added and the viewport origin taken off: device 35 with WinOrg 10 and
  // VpOrg 30 gives logical 15.
  for (int i = 0; i < Count; ++i)
    Points[i] = POINT{Points[i].x + dc->S.WinOrg.x - dc->S.VpOrg.x, Points[i].y + dc->S.WinOrg.y - dc->S.VpOrg.y};
  return TRUE;
}

// ---- clipping -------------------------------------------------------------------------------------------
namespace {

// Judges the whole drawable area, so the answer also depends on the bitmap's bounds and Vis, not
// on the selected clip alone.
int ClipKind(TDC* dc) {
  TRgn r = dc->Drawable();
  int n = pixman_region32_n_rects(&r.R);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The clip a DC has when none is selected: all of its device area.
TRgn WholeDevice(TDC* dc) {
  TBitmap* t = dc->Target();
  if (!t) return TRgn();
  // Taking Origin off cancels the shift that Drawable() applies: an 800 by 600 bitmap with Origin
  // (100,50) gives (-100,-50,700,550).
  return RectRgn(-dc->Origin.x, -dc->Origin.y, t->W - dc->Origin.x, t->H - dc->Origin.y);
}

}  // namespace

int ExtSelectClipRgn(HDC DC, HRGN Rgn, int Mode) {
  TDC* dc = FindDC(DC);
  if (!dc) return ERROR_REGION;
  if (!Rgn) {
    // Only a plain copy may go without a region; it removes the clip.
    if (Mode != RGN_COPY) return ERROR_REGION;
    dc->S.Clip.reset();
    return ClipKind(dc);
  }
  auto r = Find<TRegion>(Rgn);
  if (!r) return ERROR_REGION;
  TRgn src;
  pixman_region32_copy(&src.R, &r->R);
  // With no clip selected, the other modes need a starting region, so subtracting from "no clip"
  // leaves the rest of the device area.
  TRgn cur = dc->S.Clip ? *dc->S.Clip : WholeDevice(dc);
  switch (Mode) {
    case RGN_COPY: cur = src; break;
    case RGN_AND: cur.Intersect(src); break;
    case RGN_OR: pixman_region32_union(&cur.R, &cur.R, &src.R); break;
    case RGN_DIFF: pixman_region32_subtract(&cur.R, &cur.R, &src.R); break;
    // The union of the two differences: what lies in just one of the regions. cur is read for both
    // before it is overwritten.
    case RGN_XOR: {
      TRgn a, b;
      pixman_region32_subtract(&a.R, &cur.R, &src.R);
      pixman_region32_subtract(&b.R, &src.R, &cur.R);
      pixman_region32_union(&cur.R, &a.R, &b.R);
      break;
    }
    default: return ERROR_REGION;
  }
  dc->S.Clip = cur;
  return ClipKind(dc);
}
int SelectClipRgn(HDC DC, HRGN Rgn) { return ExtSelectClipRgn(DC, Rgn, RGN_COPY); }

int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDC* dc = FindDC(DC);
  if (!dc) return ERROR_REGION;
  // The corners are converted now and the clip is kept in device units, so a later change of the
  // window or viewport origin does not move it.
  TRgn r = RectRgn(dc->ToDevX(Left), dc->ToDevY(Top), dc->ToDevX(Right), dc->ToDevY(Bottom));
  TRgn cur = dc->S.Clip ? *dc->S.Clip : WholeDevice(dc);
  cur.Intersect(r);
  dc->S.Clip = cur;
  return ClipKind(dc);
}
int ExcludeClipRect(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDC* dc = FindDC(DC);
  if (!dc) return ERROR_REGION;
  TRgn r = RectRgn(dc->ToDevX(Left), dc->ToDevY(Top), dc->ToDevX(Right), dc->ToDevY(Bottom));
  TRgn cur = dc->S.Clip ? *dc->S.Clip : WholeDevice(dc);
  pixman_region32_subtract(&cur.R, &cur.R, &r.R);
  dc->S.Clip = cur;
  return ClipKind(dc);
}
int OffsetClipRgn(HDC DC, int X, int Y) {
  TDC* dc = FindDC(DC);
  if (!dc) return ERROR_REGION;
  if (dc->S.Clip) dc->S.Clip->Translate(X, Y);
  return ClipKind(dc);
}
int GetClipRgn(HDC DC, HRGN Rgn) {
  TDC* dc = FindDC(DC);
  auto r = Find<TRegion>(Rgn);
  if (!dc || !r) return -1;
  // No clip selected is reported as 0 and leaves Rgn untouched; -1 means a bad handle. Only the
  // selected clip is copied, without Vis.
  if (!dc->S.Clip) return 0;
  pixman_region32_copy(&r->R, &dc->S.Clip->R);
  return 1;
}
int GetClipBox(HDC DC, RECT* R) {
  TDC* dc = FindDC(DC);
  if (!dc || !R) return ERROR_REGION;
  TRgn r = dc->Drawable();
  if (r.Empty()) {
    *R = RECT{};
    return NULLREGION;
  }
  const pixman_box32_t* e = pixman_region32_extents(&r.R);
  // Goes from surface pixels back to logical units in one step: x 120 with Origin 100, WinOrg 5
  // and VpOrg 0 gives 25.
  int dx = -dc->Origin.x + dc->S.WinOrg.x - dc->S.VpOrg.x, dy = -dc->Origin.y + dc->S.WinOrg.y - dc->S.VpOrg.y;
  *R = RECT{e->x1 + dx, e->y1 + dy, e->x2 + dx, e->y2 + dy};
  return ClipKind(dc);
}
BOOL PtVisible(HDC DC, int X, int Y) {
  TDC* dc = FindDC(DC);
  if (!dc) return FALSE;
  TRgn r = dc->Drawable();
  return pixman_region32_contains_point(&r.R, dc->ToDevX(X) + dc->Origin.x, dc->ToDevY(Y) + dc->Origin.y, nullptr);
}
BOOL RectVisible(HDC DC, const RECT* R) {
  TDC* dc = FindDC(DC);
  if (!dc || !R || IsRectEmpty(R)) return FALSE;
  TRgn r = dc->Drawable();
  pixman_box32_t b{dc->ToDevX(R->left) + dc->Origin.x, dc->ToDevY(R->top) + dc->Origin.y,
                   dc->ToDevX(R->right) + dc->Origin.x, dc->ToDevY(R->bottom) + dc->Origin.y};
  // Being partly inside is enough, in contrast to DCDrawsAll.
  return pixman_region32_contains_rectangle(&r.R, &b) != PIXMAN_REGION_OUT;
}
