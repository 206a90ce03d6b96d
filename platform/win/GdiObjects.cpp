// GDI objects: the handle table, stock objects, pens, brushes, bitmaps and
// DIB sections, icons; rectangles; the screen profile and system colours.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/rtl/Handles.h"
#include "platform/win/GdiInternal.h"

namespace fotgdi {

namespace {

// Holds every GDI object in one mutex-guarded table from handle to shared pointer; the create
// calls build an object, register it with AddObject and hand out the number. Queries turn a handle
// back into an object with Find or FindObject, and deletion only drops the table's reference, so
// an object still held by a DC state or a brush lives on. Stock objects are built once on first
// use, carry the Stock flag and survive deletion. Bitmaps of 1, 24 and 32 bits share one pixel
// interface, through which the bit and DIB calls convert. Rectangle arithmetic, scaled system
// metrics, system colours and palettes complete the set; the screen profile and the colours have a
// mutex of their own.
struct TTable {
  // Guards Objects and Next. It is not recursive, and GdiLock hands out this same mutex.
  std::mutex Lock;
  std::unordered_map<uintptr_t, std::shared_ptr<TObj>> Objects;
  uintptr_t Next = 1;
};
TTable& Table() {
  static TTable* t = new TTable;  // outlives every static destructor
  return *t;
}

}  // namespace

// Whoever holds this lock must not call AddObject, FindObject, RemoveObject or anything built on
// them, since each takes the same non-recursive mutex.
std::mutex& GdiLock() { return Table().Lock; }

// Handles count up from a base far from small integers and never repeat, so
// a stale handle finds nothing.
HGDIOBJ AddObject(std::shared_ptr<TObj> Obj) {
  if (!Obj) return nullptr;
  TTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  // The counter fills the bits above the low four, which repeat the low bits of the type. With
  // Next at 5 an icon (type 0x4000, low bits 0) gets 0x10000 + 0x50 + 0 = 0x10050. Lookups do not
  // decode these bits; they check the object itself.
  uintptr_t h = 0x10000 + (t.Next++ << 4) + (Obj->Type & 15);
  t.Objects.emplace(h, std::move(Obj));
  return reinterpret_cast<HGDIOBJ>(h);
}

// The result is a reference of the caller's own, so the object stays valid for as long as the
// caller keeps it, even if another thread removes the handle meanwhile.
std::shared_ptr<TObj> FindObject(HGDIOBJ H) {
  TTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Objects.find(reinterpret_cast<uintptr_t>(H));
  return it == t.Objects.end() ? nullptr : it->second;
}

bool RemoveObject(HGDIOBJ H) {
  // Locals are destroyed in reverse order, so this must be declared before the guard: the mutex is
  // then released first, and a destructor that uses the table cannot deadlock.
  std::shared_ptr<TObj> keep;  // destroyed outside the lock
  TTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Objects.find(reinterpret_cast<uintptr_t>(H));
  if (it == t.Objects.end()) return false;
  // Deleting a stock object counts as success, yet its handle stays valid.
  if (it->second->Stock) return true;
  // Moving the pointer out first leaves the erase an empty one to destroy, so no object destructor
  // runs under the lock.
  keep = std::move(it->second);
  t.Objects.erase(it);
  return true;
}

// Counts table entries that are not stock. An object whose handle is gone but which a DC or brush
// still holds is not included.
size_t LiveObjects() {
  TTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  size_t n = 0;
  for (auto& [h, o] : t.Objects)
    if (!o->Stock) ++n;
  return n;
}

TDC* FindDC(HDC DC) {
  // A DC lives while its handle does; callers use it on one thread.
  auto o = FindObject(DC);
  // The static_cast rests on the type number alone, so no class but TDC may carry these two types.
  // The local reference ends here; the raw pointer is then kept valid only by the references that
  // remain, normally the table's.
  return o && (o->Type == OBJ_DC || o->Type == OBJ_MEMDC) ? static_cast<TDC*>(o.get()) : nullptr;
}

bool AllocBitmap(TBitmap& B, int W, int H, int Bpp, bool BottomUp) {
  // The product is taken in 64 bits, after both sides are known to be positive, so large sizes
  // cannot wrap past the limit.
  if (W <= 0 || H <= 0 || static_cast<uint64_t>(W) * H > MaxBitmapPixels) return false;
  // Monochrome rows take one byte per pixel without padding; others are rounded up to 4 bytes. A
  // 24-bit row of 5 pixels is 120 bits, (120 + 31) / 32 = 4 words, so 16 bytes.
  size_t stride = Bpp == 1 ? static_cast<size_t>(W) : ((static_cast<size_t>(W) * Bpp + 31) / 32) * 4;
  try {
    // The size fields are set only after this succeeds, so running out of memory never leaves B
    // with dimensions it has no pixels for.
    B.Own.assign(stride * H, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  B.W = W;
  B.H = H;
  B.Bpp = Bpp;
  if (BottomUp) {
    // Row 0 is the top line whatever the memory order. With 3 rows of 16 bytes stored bottom-up,
    // Top is data + 32 and Stride is -16, so Row(2) lands on the start of the store.
    B.Top = B.Own.data() + stride * (H - 1);
    B.Stride = -static_cast<ptrdiff_t>(stride);
  } else {
    B.Top = B.Own.data();
    B.Stride = static_cast<ptrdiff_t>(stride);
  }
  return true;
}

uint32_t ColorValue(const TBitmap& Target, COLORREF C) {
  if (Target.Mono()) {
    // The nearer of black and white.
    int sum = GetRValue(C) * 30 + GetGValue(C) * 59 + GetBValue(C) * 11;
    // The weights add up to 100, so the threshold equals a grey of 128: grey 128 gives 12800 and
    // turns white, grey 127 gives 12700 and turns black. White is all ones so that the bitwise
    // raster operations work on it; Store keeps just the low bit.
    return sum >= 12800 ? 0xFFFFFFFF : 0;
  }
  // COLORREF has red in the low byte, pixels have blue there: 0x0000FF becomes 0xFF0000. The mask
  // drops the top byte, which leaves alpha 0.
  return Swap(C & 0xFFFFFF);
}

namespace {

struct TStock {
  // Indexed by the stock object number; numbers that Stock() does not fill stay null.
  HGDIOBJ Handles[20] = {};
  HGDIOBJ Bitmap = nullptr;
  PBitmap BitmapObj;
  std::shared_ptr<TFont> Font;
  // Indexed by system colour number, one brush for each.
  HGDIOBJ SysBrushes[COLOR_COUNT] = {};
};

// The flag is set before the object enters the table, so no thread can ever find it in a deletable
// state.
HGDIOBJ AddStock(std::shared_ptr<TObj> O) {
  O->Stock = true;
  return AddObject(std::move(O));
}

// Built by the initialiser of a function-local static, which the language runs once even when
// threads race. Nothing inside the lambda may call Stock(), BrushOf or GetStockObject, because
// re-entering the initialisation is undefined. The structure is never freed, so it stays usable
// during program exit.
TStock& Stock() {
  static TStock* s = [] {
    auto* st = new TStock;
    auto brush = [&](UINT style, COLORREF c) {
      auto b = std::make_shared<TBrush>();
      b->Style = style;
      b->Color = c;
      return AddStock(b);
    };
    auto pen = [&](UINT style, COLORREF c) {
      auto p = std::make_shared<TPen>();
      p->Style = style;
      p->Color = c;
      return AddStock(p);
    };
    st->Handles[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    st->Handles[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
    st->Handles[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
    st->Handles[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
    st->Handles[BLACK_BRUSH] = brush(BS_SOLID, 0);
    st->Handles[NULL_BRUSH] = brush(BS_NULL, 0);
    st->Handles[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
    st->Handles[BLACK_PEN] = pen(PS_SOLID, 0);
    st->Handles[NULL_PEN] = pen(PS_NULL, 0);
    auto dcb = std::make_shared<TBrush>();
    // Only the flag marks this brush; its own Color stays 0, while the per-DC colour lives in
    // TDCState::DCBrushColor.
    dcb->DCBrush = true;
    st->Handles[DC_BRUSH] = AddStock(dcb);
    auto dcp = std::make_shared<TPen>();
    dcp->DCPen = true;
    st->Handles[DC_PEN] = AddStock(dcp);
    // The 20 colours the system reserves, in its order.
    auto pal = std::make_shared<TPalette>();
    static const BYTE kSystem[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (auto& c : kSystem) pal->Entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    st->Handles[DEFAULT_PALETTE] = AddStock(pal);
    st->BitmapObj = std::make_shared<TBitmap>();
    // One monochrome pixel, which also stands in wherever a bitmap of zero width or height is
    // requested.
    AllocBitmap(*st->BitmapObj, 1, 1, 1, false);
    st->Bitmap = AddStock(st->BitmapObj);
    for (int i = 0; i < COLOR_COUNT; ++i) {
      auto b = std::make_shared<TBrush>();
      // The brush stores the colour's number, not its value, so one handle stays right after
      // SetSysColors.
      b->SysColor = i;
      st->SysBrushes[i] = AddStock(b);
    }
    return st;
  }();
  return *s;
}

}  // namespace

PBitmap StockBitmap() { return Stock().BitmapObj; }
HGDIOBJ StockBitmapHandle() { return Stock().Bitmap; }

std::shared_ptr<TBrush> BrushOf(HBRUSH H) {
  uintptr_t v = reinterpret_cast<uintptr_t>(H);
  // Small numbers mean system colour + 1, so 1 selects SysBrushes[0]. They cannot clash with real
  // handles, which start above 0x10000. Zero falls through to the table and finds nothing.
  if (v >= 1 && v <= COLOR_COUNT) return Find<TBrush>(Stock().SysBrushes[v - 1]);
  return Find<TBrush>(H);
}

}  // namespace fotgdi

using namespace fotgdi;

HGDIOBJ GetStockObject(int Index) {
  TStock& s = Stock();
  if (Index == SYSTEM_FONT || Index == DEFAULT_GUI_FONT || Index == ANSI_VAR_FONT || Index == DEVICE_DEFAULT_FONT ||
      Index == OEM_FIXED_FONT || Index == ANSI_FIXED_FONT || Index == SYSTEM_FIXED_FONT) {
    // All the font numbers above share one object, made on the first request rather than in
    // Stock(). The static keeps whatever that first attempt gave, including null when there was no
    // default font.
    static HGDIOBJ font = [] {
      auto f = DefaultFont();
      return f ? AddStock(f) : nullptr;
    }();
    return font;
  }
  // The bound is the size of Handles.
  if (Index < 0 || Index >= 20) return nullptr;
  return s.Handles[Index];
}

// Works on any object that has no delete call of its own. There is no check for being selected: a
// DC holds its own reference, so a pen or bitmap in use loses its handle but stays drawable. Stock
// objects report TRUE and remain.
BOOL DeleteObject(HGDIOBJ Obj) {
  auto o = FindObject(Obj);
  // DCs, icons and image lists have calls of their own.
  if (!o || o->Type == OBJ_DC || o->Type == OBJ_MEMDC || o->Type >= 0x4000) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return RemoveObject(Obj) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ Obj) {
  auto o = FindObject(Obj);
  if (!o || o->Type >= 0x4000) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // TDC is constructed with type OBJ_DC, so the Memory flag tells the two kinds apart here.
  if (o->Type == OBJ_DC && static_cast<TDC*>(o.get())->Memory) return OBJ_MEMDC;
  return o->Type;
}

int GetObjectW(HGDIOBJ Obj, int Size, void* Buffer) {
  auto o = FindObject(Obj);
  if (!o) return 0;
  // Shared ending of most cases: without a buffer it returns the size needed, otherwise it copies
  // at most Size bytes, cutting the record short if need be, and returns the number copied. A zero
  // or negative Size copies nothing.
  auto put = [&](const void* rec, int n) {
    if (!Buffer) return n;
    n = std::min(n, Size);
    if (n <= 0) return 0;
    memcpy(Buffer, rec, n);
    return n;
  };
  switch (o->Type) {
    case OBJ_PAL: {
      // For a palette the record is just the number of entries, as a WORD.
      WORD n = static_cast<WORD>(static_cast<TPalette*>(o.get())->Entries.size());
      return put(&n, sizeof n);
    }
    case OBJ_BITMAP: {
      auto* b = static_cast<TBitmap*>(o.get());
      DIBSECTION ds;
      ds.dsBm.bmType = 0;
      ds.dsBm.bmWidth = b->W;
      ds.dsBm.bmHeight = b->H;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b->Bpp);
      // A DIB section reports its real row size. Other bitmaps report the 2-byte aligned packed
      // size used by GetBitmapBits and SetBitmapBits, not the internal one: 17 monochrome pixels
      // give (17 + 15) / 16 * 2 = 4 bytes, though 17 are stored.
      ds.dsBm.bmWidthBytes = b->Dib ? static_cast<LONG>(b->Stride < 0 ? -b->Stride : b->Stride)
                                    : ((b->W * b->Bpp + 15) / 16) * 2;
      ds.dsBm.bmBits = b->Dib ? b->DibBits : nullptr;
      if (!b->Dib) return put(&ds.dsBm, sizeof(BITMAP));
      ds.dsBmih = b->Bmih;
      if (b->Bpp == 32 && b->Bmih.biCompression == BI_BITFIELDS) {
        ds.dsBitfields[0] = 0xFF0000;
        ds.dsBitfields[1] = 0xFF00;
        ds.dsBitfields[2] = 0xFF;
      }
      if (!Buffer) return sizeof(BITMAP);
      // The full record is given only if it fits whole; a smaller buffer gets the leading BITMAP
      // part, which is also the size quoted when no buffer is passed.
      if (Size >= static_cast<int>(sizeof(DIBSECTION))) return put(&ds, sizeof(DIBSECTION));
      return put(&ds.dsBm, sizeof(BITMAP));
    }
    case OBJ_PEN: {
      auto* p = static_cast<TPen*>(o.get());
      LOGPEN lp;
      lp.lopnStyle = p->Style;
      lp.lopnWidth.x = p->Width;
      lp.lopnColor = p->Color;
      return put(&lp, sizeof lp);
    }
    case OBJ_BRUSH: {
      auto* b = static_cast<TBrush*>(o.get());
      LOGBRUSH lb;
      lb.lbStyle = b->Style;
      // System colour brushes are resolved at the time of the query, so the answer follows later
      // colour changes.
      lb.lbColor = b->SysColor >= 0 ? GetSysColor(b->SysColor) : b->Color;
      lb.lbHatch = static_cast<ULONG_PTR>(b->Hatch);
      return put(&lb, sizeof lb);
    }
    case OBJ_FONT:
      return put(&static_cast<TFont*>(o.get())->Lf, sizeof(LOGFONTW));
    default:
      return 0;
  }
}

// ---- pens and brushes ----------------------------------------------------------------------------
HPEN CreatePen(int Style, int Width, COLORREF Color) {
  // Only the bits under the style mask are checked; any others are kept in Style as they came.
  if ((Style & PS_STYLE_MASK) > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<TPen>();
  p->Style = static_cast<UINT>(Style);
  // Negative widths are treated as 0.
  p->Width = Width < 0 ? 0 : Width;
  p->Color = Color & 0xFFFFFF;
  return static_cast<HPEN>(AddObject(p));
}
HPEN CreatePenIndirect(const LOGPEN* Pen) {
  return Pen ? CreatePen(static_cast<int>(Pen->lopnStyle), Pen->lopnWidth.x, Pen->lopnColor) : nullptr;
}
// Reduces an extended pen to a plain one. Bits outside the masks are dropped and the dash array is
// ignored; PS_USERSTYLE, which would need that array, lies above PS_INSIDEFRAME and is refused by
// CreatePen.
HPEN ExtCreatePen(DWORD Style, DWORD Width, const LOGBRUSH* Brush, DWORD, const DWORD*) {
  if (!Brush) return nullptr;
  return CreatePen(static_cast<int>(Style & (PS_STYLE_MASK | 0xF00 | 0xF000)), static_cast<int>(Width),
                   Brush->lbStyle == BS_NULL ? 0 : Brush->lbColor);
}
HBRUSH CreateSolidBrush(COLORREF Color) {
  auto b = std::make_shared<TBrush>();
  b->Color = Color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}
HBRUSH CreateHatchBrush(int Hatch, COLORREF Color) {
  if (Hatch < HS_HORIZONTAL || Hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<TBrush>();
  b->Style = BS_HATCHED;
  b->Hatch = Hatch;
  b->Color = Color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}
HBRUSH CreatePatternBrush(HBITMAP Bmp) {
  auto src = Find<TBitmap>(Bmp);
  if (!src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The brush gets pixels of its own, so the source bitmap may be redrawn or deleted afterwards.
  // Monochrome stays monochrome, so that it can still be told from a colour pattern; 24-bit
  // sources are widened to 32.
  auto copy = std::make_shared<TBitmap>();
  if (!AllocBitmap(*copy, src->W, src->H, src->Bpp == 1 ? 1 : 32, false)) return nullptr;
  for (int y = 0; y < src->H; ++y)
    for (int x = 0; x < src->W; ++x) copy->Put(x, y, src->Get(x, y));
  auto b = std::make_shared<TBrush>();
  b->Style = BS_PATTERN;
  b->Pattern = copy;
  return static_cast<HBRUSH>(AddObject(b));
}
HBRUSH CreateBrushIndirect(const LOGBRUSH* Brush) {
  if (!Brush) return nullptr;
  switch (Brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(Brush->lbColor);
    // This is the shared stock brush, not a new object; deleting it has no effect, so callers can
    // treat it like the others.
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(Brush->lbHatch), Brush->lbColor);
    // For patterns lbHatch carries the bitmap handle.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(Brush->lbHatch));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// ---- bitmaps ---------------------------------------------------------------------------------------------
HBITMAP CreateBitmap(int Width, int Height, UINT Planes, UINT BitsPerPixel, const void* Bits) {
  if (Planes != 1 || (BitsPerPixel != 1 && BitsPerPixel != 32) || Width < 0 || Height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The stock bitmap is shared and 1 x 1, so callers must not count on the size they asked for.
  // DeleteObject leaves it in place.
  if (Width == 0 || Height == 0) return static_cast<HBITMAP>(StockBitmapHandle());
  auto b = std::make_shared<TBitmap>();
  if (!AllocBitmap(*b, Width, Height, static_cast<int>(BitsPerPixel), false)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HBITMAP h = static_cast<HBITMAP>(AddObject(b));
  // Bits is taken as rows padded to 2 bytes: 10 monochrome pixels by 3 rows need (10 + 15) / 16 *
  // 2 * 3 = 6 bytes. The object must already be in the table, since SetBitmapBits finds it by
  // handle.
  if (Bits) SetBitmapBits(h, static_cast<DWORD>(((Width * BitsPerPixel + 15) / 16) * 2 * Height), Bits);
  return h;
}

LONG SetBitmapBits(HBITMAP Bmp, DWORD Count, const void* Bits) {
  auto b = Find<TBitmap>(Bmp);
  if (!b || !Bits) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(Bits);
  // The caller's rows are packed and padded to 2 bytes, top line first, whatever the stride or
  // direction of the store. Width is at least 1, so this is never 0 and can be divided by.
  int rowBytes = ((b->W * b->Bpp + 15) / 16) * 2;
  // Only whole rows are taken: with 4-byte rows a Count of 7 sets one row, and the return value is
  // 4.
  int rows = std::min<int>(b->H, static_cast<int>(Count / static_cast<DWORD>(rowBytes)));
  for (int y = 0; y < rows; ++y, p += rowBytes)
    for (int x = 0; x < b->W; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 9 reads byte 1, shifted right by 6.
      if (b->Bpp == 1)
        b->Put(x, y, (p[x >> 3] >> (7 - (x & 7))) & 1);
      else if (b->Bpp == 32)
        b->Put(x, y, reinterpret_cast<const uint32_t*>(p)[x]);
      else
        b->Put(x, y, p[x * 3] | (p[x * 3 + 1] << 8) | (p[x * 3 + 2] << 16));
    }
  return rows * rowBytes;
}

LONG GetBitmapBits(HBITMAP Bmp, LONG Count, void* Bits) {
  auto b = Find<TBitmap>(Bmp);
  if (!b || !Bits || Count <= 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(Bits);
  int rowBytes = ((b->W * b->Bpp + 15) / 16) * 2;
  int rows = std::min<int>(b->H, Count / rowBytes);
  for (int y = 0; y < rows; ++y, p += rowBytes) {
    // Monochrome output only sets bits for ones, so the row has to start as zeros; this also gives
    // the padding a defined value.
    memset(p, 0, rowBytes);
    for (int x = 0; x < b->W; ++x) {
      uint32_t v = b->Get(x, y);
      if (b->Bpp == 1) {
        if (v) p[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (b->Bpp == 32) {
        memcpy(p + x * 4, &v, 4);
      } else {
        p[x * 3] = v & 255;
        p[x * 3 + 1] = (v >> 8) & 255;
        p[x * 3 + 2] = (v >> 16) & 255;
      }
    }
  }
  return rows * rowBytes;
}

// TBitmap stores no physical dimensions, so a valid bitmap reports 0 x 0.
BOOL GetBitmapDimensionEx(HBITMAP Bmp, SIZE* Size) {
  if (!Find<TBitmap>(Bmp) || !Size) return FALSE;
  *Size = SIZE{};
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC DC, int Width, int Height) {
  TDC* dc = FindDC(DC);
  if (!dc || Width < 0 || Height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Width == 0 || Height == 0) return static_cast<HBITMAP>(StockBitmapHandle());
  TBitmap* t = dc->Target();
  // Follows the DC's target: a memory DC holding the monochrome stock bitmap yields a monochrome
  // bitmap. Any other target, a 24-bit one included, or none at all yields 32 bits.
  return CreateBitmap(Width, Height, 1, t && t->Mono() ? 1 : 32, nullptr);
}

namespace {

// Accepts uncompressed 24-bit and 32-bit images, and 32-bit ones with BI_BITFIELDS. INT32_MIN is
// refused as a height because the caller negates negative heights, and that one has no positive
// counterpart.
bool ValidDibHeader(const BITMAPINFOHEADER& h) {
  if (h.biSize < 40 || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  if (h.biBitCount == 32) return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
  if (h.biBitCount == 24) return h.biCompression == BI_RGB;
  return false;
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* Info, UINT Usage, void** Bits, HANDLE Section, DWORD) {
  // Cleared before any check, so a failed call leaves the caller with null and not a stale
  // pointer.
  if (Bits) *Bits = nullptr;
  if (!Info || Usage != DIB_RGB_COLORS || Section || !ValidDibHeader(Info->bmiHeader)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  auto b = std::make_shared<TBitmap>();
  // A positive height means bottom-up storage, a negative one top-down.
  if (!AllocBitmap(*b, h.biWidth, height, h.biBitCount, h.biHeight > 0)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->Dib = true;
  // This is the start of the memory, not the top line: in a bottom-up section it is the bottom
  // row, as the caller's layout expects. The pixels belong to the bitmap, so the pointer dies with
  // it. Drawing uses the same memory, and each side sees the other's writes at once.
  b->DibBits = b->Own.data();
  b->Bmih = h;
  // Only the basic 40-byte header is kept, so a larger size given by the caller must not be
  // repeated.
  b->Bmih.biSize = 40;
  b->Bmih.biSizeImage = static_cast<DWORD>(b->Own.size());
  if (Bits) *Bits = b->DibBits;
  return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP CreateDIBitmap(HDC DC, const BITMAPINFOHEADER* Header, DWORD Init, const void* Bits, const BITMAPINFO* Info,
                       UINT Usage) {
  if (!Header) return nullptr;
  int h = Header->biHeight < 0 ? -Header->biHeight : Header->biHeight;
  // Header supplies only the size and whether the bitmap is monochrome; all other depths become 32
  // bits.
  HBITMAP b = CreateBitmap(Header->biWidth, h, 1, Header->biBitCount == 1 ? 1 : 32, nullptr);
  // The layout of the pixels is described by Info, not by Header.
  if (b && (Init & CBM_INIT) && Bits && Info) SetDIBits(DC, b, 0, static_cast<UINT>(h), Bits, Info, Usage);
  return b;
}

namespace {

// The row of a DIB buffer that holds line Y (0 = top) of an image Height high.
const uint8_t* DibRow(const void* Bits, const BITMAPINFOHEADER& h, int Y, int Height) {
  size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  int row = h.biHeight > 0 ? Height - 1 - Y : Y;
  return static_cast<const uint8_t*>(Bits) + stride * row;
}

}  // namespace

int GetDIBits(HDC, HBITMAP Bmp, UINT Start, UINT Lines, void* Bits, BITMAPINFO* Info, UINT Usage) {
  auto b = Find<TBitmap>(Bmp);
  if (!b || !Info || Usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& h = Info->bmiHeader;
  // Without a buffer this is a query: a zero bit count asks for the header to be filled in, any
  // other value leaves it alone. Both return the height.
  if (!Bits) {
    if (h.biBitCount == 0) {
      h.biWidth = b->W;
      h.biHeight = b->H;
      h.biPlanes = 1;
      h.biBitCount = static_cast<WORD>(b->Bpp == 1 ? 1 : b->Bpp);
      h.biCompression = BI_RGB;
      h.biSizeImage = static_cast<DWORD>(((b->W * h.biBitCount + 31) / 32) * 4 * b->H);
    }
    return b->H;
  }
  // No scaling or cropping is done, so width and height must match the bitmap exactly, and only 24
  // and 32 bits are produced.
  if ((h.biBitCount != 32 && h.biBitCount != 24) || h.biWidth != b->W) return 0;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (height != b->H) return 0;
  size_t stride = ((static_cast<size_t>(b->W) * h.biBitCount + 31) / 32) * 4;
  int done = 0;
  for (UINT i = 0; i < Lines && Start + i < static_cast<UINT>(b->H); ++i) {
    // Scan lines count from the bottom for a bottom-up request.
    int y = h.biHeight > 0 ? b->H - 1 - static_cast<int>(Start + i) : static_cast<int>(Start + i);
    uint8_t* out = static_cast<uint8_t*>(Bits) + stride * i;
    if (b->Bpp == 32 && h.biBitCount == 32) {
      // The same layout: the row as it is (a window's frame is read so).
      memcpy(out, b->Row(y), static_cast<size_t>(b->W) * 4);
      ++done;
      continue;
    }
    for (int x = 0; x < b->W; ++x) {
      uint32_t v = b->Get(x, y);
      // Monochrome pixels are 0 or 1 in the store; a one is written out as white.
      if (b->Mono()) v = v ? 0xFFFFFF : 0;
      if (h.biBitCount == 32) {
        memcpy(out + x * 4, &v, 4);
      } else {
        out[x * 3] = v & 255;
        out[x * 3 + 1] = (v >> 8) & 255;
        out[x * 3 + 2] = (v >> 16) & 255;
      }
    }
    ++done;
  }
  return done;
}

// The counterpart of GetDIBits. The sign of the header's height gives the direction, while the
// lines are counted against the bitmap's own height; lines beyond it are ignored, and the result
// is the number set.
int SetDIBits(HDC, HBITMAP Bmp, UINT Start, UINT Lines, const void* Bits, const BITMAPINFO* Info, UINT Usage) {
  auto b = Find<TBitmap>(Bmp);
  if (!b || !Info || !Bits || Usage != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  if ((h.biBitCount != 32 && h.biBitCount != 24) || h.biWidth != b->W) return 0;
  size_t stride = ((static_cast<size_t>(b->W) * h.biBitCount + 31) / 32) * 4;
  int done = 0;
  for (UINT i = 0; i < Lines && Start + i < static_cast<UINT>(b->H); ++i) {
    int y = h.biHeight > 0 ? b->H - 1 - static_cast<int>(Start + i) : static_cast<int>(Start + i);
    const uint8_t* in = static_cast<const uint8_t*>(Bits) + stride * i;
    for (int x = 0; x < b->W; ++x) {
      // The value is put together byte by byte, so the input needs no alignment. 24-bit input
      // gives a top byte of 0.
      uint32_t v = h.biBitCount == 32 ? (in[x * 4] | (in[x * 4 + 1] << 8) | (in[x * 4 + 2] << 16) |
                                         (static_cast<uint32_t>(in[x * 4 + 3]) << 24))
                                      : (in[x * 3] | (in[x * 3 + 1] << 8) | (in[x * 3 + 2] << 16));
      // Only pure white becomes 1. Unlike ColorValue, this takes no nearest colour: 0xFFFFFE turns
      // black.
      if (b->Mono()) v = (v & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
      b->Put(x, y, v);
    }
    ++done;
  }
  return done;
}

namespace fotgdi {
const uint8_t* DibRowOf(const void* Bits, const BITMAPINFOHEADER& h, int Y, int Height);
// DibRow has internal linkage, so this forwarder is what code outside this source can link to.
const uint8_t* DibRowOf(const void* Bits, const BITMAPINFOHEADER& h, int Y, int Height) {
  return DibRow(Bits, h, Y, Height);
}

// Wraps pixels that belong to the caller: Own stays empty and nothing is copied or freed. The
// memory must outlive the handle and also any DC that still holds the bitmap.
HBITMAP CreateBitmapOverMemory(void* Top, int Width, int Height, ptrdiff_t Stride) {
  // A negative stride is allowed, with Top still the top line. Its size must cover a row of 4-byte
  // pixels, so a width of 100 needs at least 400.
  if (!Top || Width <= 0 || Height <= 0 || (Stride < 0 ? -Stride : Stride) < static_cast<ptrdiff_t>(Width) * 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<TBitmap>();
  b->W = Width;
  b->H = Height;
  b->Bpp = 32;
  b->Top = static_cast<uint8_t*>(Top);
  b->Stride = Stride;
  return static_cast<HBITMAP>(AddObject(b));
}

// Unlike CreateBitmap, a zero size fails here instead of giving the stock bitmap.
HBITMAP CreateSurfaceBitmap(int Width, int Height) {
  auto b = std::make_shared<TBitmap>();
  if (!AllocBitmap(*b, Width, Height, 32, false)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HBITMAP>(AddObject(b));
}

bool GetBitmapPixels(HBITMAP Bmp, TPixels& Out) {
  auto b = Find<TBitmap>(Bmp);
  // Monochrome bitmaps are stored as a byte per pixel, a layout that would not match a depth of 1.
  if (!b || b->Mono()) return false;
  // Hands out a raw pointer without a reference, so it is good only while the bitmap exists. The
  // stride is negative for bottom-up stores, so rows must be reached by adding it to Top.
  Out.Top = b->Top;
  Out.Stride = b->Stride;
  Out.Width = b->W;
  Out.Height = b->H;
  Out.BitsPixel = b->Bpp;
  return true;
}

}  // namespace fotgdi

// ---- icons ------------------------------------------------------------------------------------------------
namespace {

// Makes an independent top-down copy, monochrome or 32-bit, and returns null for an unknown handle
// or when memory runs out. GetIconInfo relies on the top-down order.
PBitmap CopyOf(HBITMAP H) {
  auto src = Find<TBitmap>(H);
  if (!src) return nullptr;
  auto c = std::make_shared<TBitmap>();
  if (!AllocBitmap(*c, src->W, src->H, src->Bpp == 1 ? 1 : 32, false)) return nullptr;
  for (int y = 0; y < src->H; ++y)
    for (int x = 0; x < src->W; ++x) c->Put(x, y, src->Get(x, y));
  return c;
}

}  // namespace

HICON CreateIconIndirect(const ICONINFO* Info) {
  if (!Info || !Info->hbmMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto ic = std::make_shared<TIcon>();
  // This also copies the caller's two bitmap handles, which may go stale; GetIconInfo replaces
  // them with fresh ones before it returns the record.
  ic->Info = *Info;
  ic->Mask = CopyOf(Info->hbmMask);
  if (!ic->Mask) return nullptr;
  if (Info->hbmColor) {
    ic->Color = CopyOf(Info->hbmColor);
    if (!ic->Color) return nullptr;
  }
  // Registered last, so the failures above leave nothing behind in the table.
  return static_cast<HICON>(AddObject(ic));
}

BOOL GetIconInfo(HICON Icon, ICONINFO* Info) {
  auto ic = Find<TIcon>(Icon);
  if (!ic || !Info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *Info = ic->Info;
  // The caller owns (and deletes) copies of both bitmaps.
  auto copy = [](const PBitmap& b) -> HBITMAP {
    if (!b) return nullptr;
    auto c = std::make_shared<TBitmap>(*b);
    c->Own = b->Own;
    // The copied Top still points into the source's pixels and must be moved to the new store. The
    // start of the store is the top line only because CopyOf stores icon bitmaps top-down.
    c->Top = c->Own.data();
    c->SelectedIn = nullptr;
    c->Stock = false;
    return static_cast<HBITMAP>(AddObject(c));
  };
  Info->hbmMask = copy(ic->Mask);
  Info->hbmColor = copy(ic->Color);
  return TRUE;
}

HICON CopyIcon(HICON Icon) {
  auto ic = Find<TIcon>(Icon);
  if (!ic) return nullptr;
  // The new icon shares the Mask and Color bitmaps with the old one; only the record around them
  // is duplicated.
  auto c = std::make_shared<TIcon>(*ic);
  c->Stock = false;
  return static_cast<HICON>(AddObject(c));
}

BOOL DestroyIcon(HICON Icon) {
  auto ic = Find<TIcon>(Icon);
  if (!ic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success without dropping the handle, so other users of a shared icon keep it.
  if (ic->Shared) return TRUE;
  return RemoveObject(Icon) ? TRUE : FALSE;
}

void fotgdi::SetIconShared(HICON Icon) {
  if (auto ic = Find<TIcon>(Icon)) ic->Shared = true;
}

// ---- rectangles -------------------------------------------------------------------------------------------
BOOL SetRect(RECT* R, int Left, int Top, int Right, int Bottom) {
  if (!R) return FALSE;
  *R = RECT{Left, Top, Right, Bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* R) { return SetRect(R, 0, 0, 0, 0); }
BOOL CopyRect(RECT* Dst, const RECT* Src) {
  if (!Dst || !Src) return FALSE;
  *Dst = *Src;
  return TRUE;
}
// Negative amounts shrink. Shrinking too far makes the edges cross, which IsRectEmpty then counts
// as empty.
BOOL InflateRect(RECT* R, int Dx, int Dy) {
  if (!R) return FALSE;
  R->left -= Dx;
  R->top -= Dy;
  R->right += Dx;
  R->bottom += Dy;
  return TRUE;
}
BOOL OffsetRect(RECT* R, int Dx, int Dy) {
  if (!R) return FALSE;
  R->left += Dx;
  R->right += Dx;
  R->top += Dy;
  R->bottom += Dy;
  return TRUE;
}
// A null pointer counts as empty, as do crossed edges.
BOOL IsRectEmpty(const RECT* R) { return !R || R->right <= R->left || R->bottom <= R->top; }
BOOL EqualRect(const RECT* A, const RECT* B) { return A && B && *A == *B; }
// Left and top belong to the rectangle, right and bottom do not: 0 to 10 contains 0 but not 10, so
// adjoining rectangles never both contain a point.
BOOL PtInRect(const RECT* R, POINT P) {
  return R && P.x >= R->left && P.x < R->right && P.y >= R->top && P.y < R->bottom;
}
BOOL IntersectRect(RECT* Dst, const RECT* A, const RECT* B) {
  if (!Dst || !A || !B) return FALSE;
  // Worked out in a local before Dst is written, so Dst may be the same rectangle as A or B.
  // Touching edges do not overlap: 0 to 10 and 10 to 20 give 10 to 10, which is empty.
  RECT r{std::max(A->left, B->left), std::max(A->top, B->top), std::min(A->right, B->right),
         std::min(A->bottom, B->bottom)};
  if (IsRectEmpty(A) || IsRectEmpty(B) || r.left >= r.right || r.top >= r.bottom) {
    *Dst = RECT{};
    return FALSE;
  }
  *Dst = r;
  return TRUE;
}
BOOL UnionRect(RECT* Dst, const RECT* A, const RECT* B) {
  if (!Dst || !A || !B) return FALSE;
  // Empty inputs are left out, so their coordinates do not stretch the result.
  if (IsRectEmpty(A)) {
    if (IsRectEmpty(B)) {
      *Dst = RECT{};
      return FALSE;
    }
    *Dst = *B;
    return TRUE;
  }
  if (IsRectEmpty(B)) {
    *Dst = *A;
    return TRUE;
  }
  *Dst = RECT{std::min(A->left, B->left), std::min(A->top, B->top), std::max(A->right, B->right),
              std::max(A->bottom, B->bottom)};
  return TRUE;
}
BOOL SubtractRect(RECT* Dst, const RECT* A, const RECT* B) {
  if (!Dst || !A || !B) return FALSE;
  // Working on a copy lets Dst be the same as A or B.
  RECT r = *A, i;
  if (IntersectRect(&i, A, B)) {
    // Only a cut that leaves a rectangle shrinks it.
    if (i.top == r.top && i.bottom == r.bottom) {
      // With A from 0 to 100 and B covering 60 to 200 over the full height, the overlap is 60 to
      // 100 and right becomes 60. If B covers A whole, left moves to A's right edge and the result
      // is empty. A hole in the middle or a cut corner leaves A as it was.
      if (i.left == r.left) r.left = i.right;
      else if (i.right == r.right) r.right = i.left;
    } else if (i.left == r.left && i.right == r.right) {
      if (i.top == r.top) r.top = i.bottom;
      else if (i.bottom == r.bottom) r.bottom = i.top;
    }
  }
  *Dst = r;
  return !IsRectEmpty(&r);
}

// ---- screen profile, metrics and colours ---------------------------------------------------------------------
namespace {

// Guards both gProfile and gColors, separately from the handle table.
std::mutex gProfileLock;
TScreenProfile gProfile;

const COLORREF kDefaultColors[COLOR_COUNT] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(51, 153, 255),  RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
    RGB(240, 240, 240)};
// The colours in force. They start equal to kDefaultColors, so the two lists must be changed
// together or a reset would differ from the initial state.
COLORREF gColors[COLOR_COUNT] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(51, 153, 255),  RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
    RGB(240, 240, 240)};

}  // namespace

TScreenProfile GetScreenProfile() {
  std::lock_guard<std::mutex> g(gProfileLock);
  return gProfile;
}
void SetScreenProfile(const TScreenProfile& Profile) {
  std::lock_guard<std::mutex> g(gProfileLock);
  gProfile = Profile;
}

int GetSystemMetrics(int Index) {
  // One snapshot serves the whole call, so a concurrent SetScreenProfile cannot mix two profiles
  // in one result.
  TScreenProfile p = GetScreenProfile();
  // Scales a size given for 96 dpi, rounded to the nearest pixel: 17 at 120 dpi is (2040 + 48) /
  // 96 = 21.
  auto sc = [&](int v) { return (v * p.Dpi + 48) / 96; };
  switch (Index) {
    case SM_CXSCREEN: case SM_CXVIRTUALSCREEN: return p.Width;
    case SM_CYSCREEN: case SM_CYVIRTUALSCREEN: return p.Height;
    case SM_XVIRTUALSCREEN: case SM_YVIRTUALSCREEN: return 0;
    case SM_CXFULLSCREEN: return p.WorkArea.right - p.WorkArea.left;
    // The work area less a caption, so this 22 has to match SM_CYCAPTION.
    case SM_CYFULLSCREEN: return p.WorkArea.bottom - p.WorkArea.top - sc(22);
    // A maximised window extends past the work area by one frame on each side: at 96 dpi a work
    // area 1920 wide gives 1928.
    case SM_CXMAXIMIZED: return p.WorkArea.right - p.WorkArea.left + 2 * sc(4);
    case SM_CYMAXIMIZED: return p.WorkArea.bottom - p.WorkArea.top + 2 * sc(4);
    case SM_CXMAXTRACK: return p.Width + 2 * sc(4) + 4;
    case SM_CYMAXTRACK: return p.Height + 2 * sc(4) + 4;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: case SM_CYVTHUMB:
    case SM_CXHTHUMB: return sc(17);
    case SM_CYCAPTION: return sc(22);
    case SM_CYSMCAPTION: return sc(18);
    case SM_CYMENU: return sc(20);
    // These stay one pixel at any resolution.
    case SM_CXBORDER: case SM_CYBORDER: case SM_CXFOCUSBORDER: case SM_CYFOCUSBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return sc(3);
    case SM_CXFRAME: case SM_CYFRAME: return sc(4);
    case SM_CXEDGE: case SM_CYEDGE: return sc(2);
    case SM_CXDRAG: case SM_CYDRAG: return sc(4);
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return sc(4);
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return sc(32);
    case SM_CXSMICON: case SM_CYSMICON: return sc(16);
    case SM_CXSIZE: case SM_CYSIZE: return sc(22);
    case SM_CXSMSIZE: case SM_CYSMSIZE: return sc(18);
    case SM_CXMENUSIZE: case SM_CYMENUSIZE: return sc(19);
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return sc(13);
    case SM_CXMIN: return sc(112);
    case SM_CYMIN: return sc(27);
    case SM_CXMINTRACK: return sc(112);
    case SM_CYMINTRACK: return sc(27);
    case SM_CXMINIMIZED: return sc(160);
    case SM_CYMINIMIZED: return sc(24);
    case SM_CXICONSPACING: case SM_CYICONSPACING: return sc(75);
    case SM_CMONITORS: return 1;
    case SM_SWAPBUTTON: return 0;
    case SM_CXPADDEDBORDER: return 0;
    // Unknown numbers give 0, which a caller cannot tell from a metric that is 0.
    default: return 0;
  }
}

DWORD GetSysColor(int Index) {
  if (Index < 0 || Index >= COLOR_COUNT) return 0;
  std::lock_guard<std::mutex> g(gProfileLock);
  return gColors[Index];
}
HBRUSH GetSysColorBrush(int Index) {
  if (Index < 0 || Index >= COLOR_COUNT) return nullptr;
  // The brush is a shared stock object, so the caller need not delete it, and deleting it does no
  // harm.
  return static_cast<HBRUSH>(Stock().SysBrushes[Index]);
}
BOOL SetSysColors(int Count, const int* Elements, const COLORREF* Values) {
  if (Count < 0 || (Count > 0 && (!Elements || !Values))) return FALSE;
  {
    std::lock_guard<std::mutex> g(gProfileLock);
    // Unknown colour numbers are skipped while the rest still apply. If a number is repeated, the
    // last value wins.
    for (int i = 0; i < Count; ++i)
      if (Elements[i] >= 0 && Elements[i] < COLOR_COUNT) gColors[Elements[i]] = Values[i] & 0xFFFFFF;
  }
  return TRUE;
}
void ResetSysColors() {
  std::lock_guard<std::mutex> g(gProfileLock);
  memcpy(gColors, kDefaultColors, sizeof gColors);
}

// ---- palettes ----------------------------------------------------------------------------------------------
HPALETTE CreatePalette(const LOGPALETTE* Palette) {
  // The count is checked before the entries are read; 1 to 1024 are accepted.
  if (!Palette || Palette->palNumEntries == 0 || Palette->palNumEntries > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<TPalette>();
  p->Entries.assign(Palette->palPalEntry, Palette->palPalEntry + Palette->palNumEntries);
  return static_cast<HPALETTE>(AddObject(p));
}

HPALETTE SelectPalette(HDC DC, HPALETTE Palette, BOOL) {
  TDC* dc = FindDC(DC);
  auto p = Find<TPalette>(Palette);
  if (!dc || !p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ old = dc->S.PaletteH;
  // The object is kept along with its handle, so the palette stays usable in the DC after its
  // handle has been deleted.
  dc->S.Palette = p;
  dc->S.PaletteH = Palette;
  return static_cast<HPALETTE>(old);
}

// Maps nothing; it just reports how many entries the selected palette has, or 0 without one.
UINT RealizePalette(HDC DC) {
  TDC* dc = FindDC(DC);
  if (!dc) return GDI_ERROR;
  return dc->S.Palette ? static_cast<UINT>(dc->S.Palette->Entries.size()) : 0;
}

UINT GetPaletteEntries(HPALETTE Palette, UINT Start, UINT Count, PALETTEENTRY* Entries) {
  auto p = Find<TPalette>(Palette);
  if (!p) return 0;
  const UINT size = static_cast<UINT>(p->Entries.size());
  if (!Entries) return size;
  if (Start >= size) return 0;
  // Start is below size here, so the subtraction cannot wrap: with 256 entries, Start 250 and
  // Count 10 give 6.
  UINT n = std::min(Count, size - Start);
  std::copy_n(p->Entries.begin() + Start, n, Entries);
  return n;
}

UINT SetPaletteEntries(HPALETTE Palette, UINT Start, UINT Count, const PALETTEENTRY* Entries) {
  auto p = Find<TPalette>(Palette);
  // The stock palette is shared by everyone and therefore read-only.
  if (!p || !Entries || p->Stock) return 0;
  const UINT size = static_cast<UINT>(p->Entries.size());
  if (Start >= size) return 0;
  UINT n = std::min(Count, size - Start);
  // Written into the shared object, so every DC that has this palette selected sees the new
  // entries without selecting it again.
  std::copy_n(Entries, n, p->Entries.begin() + Start);
  return n;
}
