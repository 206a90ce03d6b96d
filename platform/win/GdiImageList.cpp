// Image lists over the GDI objects: each picture keeps its 32-bit pixels and
// its mask.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/rtl/Handles.h"
#include "platform/win/GdiInternal.h"
#include "platform/win/ImageList.h"

using namespace fotgdi;

namespace {

// Bounds each side in create, resize and merge, so Cx * Cy is at most 4096 * 4096 and fits easily
// in the size_t products used for the pixel arrays.
constexpr int kMaxSide = 4096;
constexpr size_t kMaxImages = 65536;

struct TPicture {
  // Cx * Cy values, top row first with no padding: pixel (x, y) is at y * Cx + x. Mask has the
  // same length and indexing, and the draw loops rely on both without checking sizes.
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Mask;  // 1 transparent
  bool Alpha = false;         // any pixel with alpha: drawn with it
};

// A worker may add and replace pictures while the window thread draws from
// the list, so every access takes the list's lock.
struct TImageList : TObj {
  // -1 marks an overlay slot with no picture.
  TImageList() : TObj(0x5000) { std::fill(std::begin(Overlays), std::end(Overlays), -1); }
  // Recursive because ImageList_Replace holds it while calling AddStrip, which takes it again.
  std::recursive_mutex Lock;
  int Cx = 16, Cy = 16;
  UINT Flags = 0;
  COLORREF Bk = CLR_NONE;
  std::vector<TPicture> Pictures;
  int Overlays[16];  // overlay 1..15: the picture drawn over
};
using TListGuard = std::lock_guard<std::recursive_mutex>;

// The shared_ptr keeps the list alive until the calling function returns, even if another thread
// destroys the handle meanwhile.
std::shared_ptr<TImageList> List(HIMAGELIST H) { return Find<TImageList>(H); }

// Reads picture I of a strip bitmap, with its mask from Mask (may be null).
bool ReadPicture(const TImageList& L, const TBitmap& Img, const TBitmap* Mask, int I, TPicture& P) {
  // Starting from zeros matters: where the strip or its mask is too small, the pixel stays black
  // and unmasked.
  P.Pixels.assign(static_cast<size_t>(L.Cx) * L.Cy, 0);
  P.Mask.assign(P.Pixels.size(), 0);
  for (int y = 0; y < L.Cy; ++y)
    for (int x = 0; x < L.Cx; ++x) {
      int sx = I * L.Cx + x;
      if (sx >= Img.W || y >= Img.H) continue;
      uint32_t v = Img.Get(sx, y);
      // A monochrome bit is widened to full white or black, so that every stored picture holds
      // 32-bit colours.
      if (Img.Mono()) v = v ? 0x00FFFFFF : 0;
      if (Img.Bpp == 24) v &= 0xFFFFFF;
      P.Pixels[static_cast<size_t>(y) * L.Cx + x] = v;
      if (Mask && sx < Mask->W && y < Mask->H) P.Mask[static_cast<size_t>(y) * L.Cx + x] = Mask->Get(sx, y) ? 1 : 0;
    }
  // 0xFE drops the ILC_MASK bit and the flags above the colour depth, so 0x21 (mask plus 32-bit)
  // still matches ILC_COLOR32. A 32-bit picture whose alpha bytes are all 0 counts as having none;
  // otherwise it would draw as fully invisible.
  P.Alpha = (L.Flags & 0xFE) == ILC_COLOR32 &&
            std::any_of(P.Pixels.begin(), P.Pixels.end(), [](uint32_t v) { return (v >> 24) != 0; });
  return true;
}

// Shared by the add and replace calls. A negative Replace appends and returns the index of the
// first new picture; otherwise only the leftmost picture of the strip is read, and it overwrites
// that index. -1 means failure, with the list left unchanged by the checks.
int AddStrip(HIMAGELIST H, HBITMAP Image, HBITMAP Mask, int Replace, COLORREF* MaskColor) {
  auto l = List(H);
  auto img = Find<TBitmap>(Image);
  if (!l || !img) return -1;
  std::shared_ptr<TBitmap> mask;
  if (Mask) {
    mask = Find<TBitmap>(Mask);
    if (!mask) return -1;
  }
  TListGuard g(l->Lock);
  if (Replace >= static_cast<int>(l->Pictures.size())) return -1;
  // Whole pictures only: a strip 50 wide with Cx 16 gives 3 and drops the last 2 columns. One
  // narrower than Cx still gives 1, padded on the right.
  int n = Replace >= 0 ? 1 : std::max(1, img->W / l->Cx);
  if (Replace < 0 && l->Pictures.size() + n > kMaxImages) return -1;
  int first = Replace >= 0 ? Replace : static_cast<int>(l->Pictures.size());
  for (int i = 0; i < n; ++i) {
    TPicture p;
    ReadPicture(*l, *img, mask.get(), i, p);
    if (MaskColor) {
      // A COLORREF has red in its low byte while the stored pixels have blue there, so the key is
      // swapped before comparing. The alpha byte is left out on both sides.
      uint32_t key = Swap(*MaskColor & 0xFFFFFF);
      for (size_t k = 0; k < p.Pixels.size(); ++k)
        if ((p.Pixels[k] & 0xFFFFFF) == key) {
          p.Mask[k] = 1;
          // Zeroing the pixel clears its alpha too. Blended draws go by alpha and not by the mask,
          // so this is what makes the keyed pixel vanish in a picture with alpha.
          p.Pixels[k] = 0;
        }
    }
    if (Replace >= 0) l->Pictures[Replace] = std::move(p);
    else l->Pictures.push_back(std::move(p));
  }
  return first;
}

}  // namespace

HIMAGELIST ImageList_Create(int Cx, int Cy, UINT Flags, int, int) {
  if (Cx <= 0 || Cy <= 0 || Cx > kMaxSide || Cy > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto l = std::make_shared<TImageList>();
  l->Cx = Cx;
  l->Cy = Cy;
  l->Flags = Flags;
  return static_cast<HIMAGELIST>(AddObject(l));
}
// The lookup comes first so that a handle which is not an image list is not removed through this
// call.
BOOL ImageList_Destroy(HIMAGELIST L) { return List(L) && RemoveObject(L) ? TRUE : FALSE; }
int ImageList_GetImageCount(HIMAGELIST L) {
  auto l = List(L);
  if (!l) return 0;
  TListGuard g(l->Lock);
  return static_cast<int>(l->Pictures.size());
}
BOOL ImageList_SetImageCount(HIMAGELIST L, UINT Count) {
  auto l = List(L);
  if (!l || Count > kMaxImages) return FALSE;
  TListGuard g(l->Lock);
  TPicture blank;
  // New entries need full-size arrays because drawing indexes them directly. They are black and
  // unmasked until replaced; a smaller Count drops pictures from the end.
  blank.Pixels.assign(static_cast<size_t>(l->Cx) * l->Cy, 0);
  blank.Mask.assign(blank.Pixels.size(), 0);
  l->Pictures.resize(Count, blank);
  return TRUE;
}
BOOL ImageList_GetIconSize(HIMAGELIST L, int* Cx, int* Cy) {
  auto l = List(L);
  if (!l || !Cx || !Cy) return FALSE;
  TListGuard g(l->Lock);
  *Cx = l->Cx;
  *Cy = l->Cy;
  return TRUE;
}
BOOL ImageList_SetIconSize(HIMAGELIST L, int Cx, int Cy) {
  auto l = List(L);
  if (!l || Cx <= 0 || Cy <= 0 || Cx > kMaxSide || Cy > kMaxSide) return FALSE;
  TListGuard g(l->Lock);
  l->Cx = Cx;
  l->Cy = Cy;
  // The stored pixels are laid out with the old Cx as their row length, so they can't be read at
  // the new size. The list is emptied even when the size is the same.
  l->Pictures.clear();
  return TRUE;
}
COLORREF ImageList_SetBkColor(HIMAGELIST L, COLORREF C) {
  auto l = List(L);
  if (!l) return CLR_NONE;
  TListGuard g(l->Lock);
  COLORREF old = l->Bk;
  l->Bk = C;
  return old;
}
COLORREF ImageList_GetBkColor(HIMAGELIST L) {
  auto l = List(L);
  if (!l) return CLR_NONE;
  TListGuard g(l->Lock);
  return l->Bk;
}
int ImageList_Add(HIMAGELIST L, HBITMAP Image, HBITMAP Mask) { return AddStrip(L, Image, Mask, -1, nullptr); }
int ImageList_AddMasked(HIMAGELIST L, HBITMAP Image, COLORREF MaskColor) {
  return AddStrip(L, Image, nullptr, -1, &MaskColor);
}
BOOL ImageList_Replace(HIMAGELIST L, int Index, HBITMAP Image, HBITMAP Mask) {
  auto l = List(L);
  if (!l || Index < 0 || Index >= static_cast<int>(l->Pictures.size())) return FALSE;
  TListGuard g(l->Lock);
  // Index can't be negative here, which AddStrip would take as a request to append. AddStrip
  // returns the index on success, so 0 is a success as well.
  return AddStrip(L, Image, Mask, Index, nullptr) >= 0;
}
BOOL ImageList_Remove(HIMAGELIST L, int Index) {
  auto l = List(L);
  if (!l) return FALSE;
  TListGuard g(l->Lock);
  // A negative index empties the whole list.
  if (Index < 0) {
    l->Pictures.clear();
    return TRUE;
  }
  if (Index >= static_cast<int>(l->Pictures.size())) return FALSE;
  // Pictures after this one move down by one index.
  l->Pictures.erase(l->Pictures.begin() + Index);
  return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST L, int Index, HICON Icon) {
  auto l = List(L);
  ICONINFO ii;
  if (!l || (Index >= static_cast<int>(l->Pictures.size())) || !GetIconInfo(Icon, &ii)) return -1;
  // Draw the icon into a picture of the list's size through DrawIconEx.
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = l->Cx;
  // A negative height makes the rows run from the top down.
  bi.bmiHeader.biHeight = -l->Cy;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HBITMAP mask = CreateBitmap(l->Cx, l->Cy, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  int r = -1;
  if (color && mask && dc) {
    HGDIOBJ old = SelectObject(dc, color);
    auto icon = Find<TIcon>(Icon);
    // Only a 32-bit colour bitmap can carry alpha; other icons are drawn through DrawIconEx.
    bool alpha = icon && icon->Color && icon->Color->Bpp == 32;
    if (alpha) {
      // Keep the icon's own alpha: copy its colour pixels as they are.
      HDC src = CreateCompatibleDC(nullptr);
      HGDIOBJ o2 = SelectObject(src, ii.hbmColor);
      // COLORONCOLOR takes whole source pixels when scaling instead of averaging neighbours, so a
      // colour stays with its own alpha.
      SetStretchBltMode(dc, COLORONCOLOR);
      StretchBlt(dc, 0, 0, l->Cx, l->Cy, src, 0, 0, icon->Color->W, icon->Color->H, SRCCOPY);
      SelectObject(src, o2);
      DeleteDC(src);
    } else {
      DrawIconEx(dc, 0, 0, Icon, l->Cx, l->Cy, 0, nullptr, DI_IMAGE);
    }
    // Selecting the mask also releases the colour bitmap from the DC. The same DC then receives
    // the icon's mask, scaled to the same size.
    SelectObject(dc, mask);
    DrawIconEx(dc, 0, 0, Icon, l->Cx, l->Cy, 0, nullptr, DI_MASK);
    // Both bitmaps must be out of the DC before they are deleted below.
    SelectObject(dc, old);
    if (Index < 0) r = AddStrip(L, color, mask, -1, nullptr);
    else r = AddStrip(L, color, mask, Index, nullptr);
  }
  if (dc) DeleteDC(dc);
  if (color) DeleteObject(color);
  if (mask) DeleteObject(mask);
  // GetIconInfo hands out bitmaps that the caller owns, so they are freed whether or not the
  // picture was added.
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  return r;
}

HICON ImageList_GetIcon(HIMAGELIST L, int Index, UINT) {
  auto l = List(L);
  if (!l || Index < 0 || Index >= static_cast<int>(l->Pictures.size())) return nullptr;
  TListGuard g(l->Lock);
  const TPicture& p = l->Pictures[Index];
  HBITMAP color = CreateBitmap(l->Cx, l->Cy, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(l->Cx, l->Cy, 1, 1, nullptr);
  auto c = Find<TBitmap>(color);
  auto m = Find<TBitmap>(mask);
  HICON icon = nullptr;
  if (c && m) {
    for (int y = 0; y < l->Cy; ++y)
      for (int x = 0; x < l->Cx; ++x) {
        c->Put(x, y, p.Pixels[static_cast<size_t>(y) * l->Cx + x]);
        // A 1 means transparent both here and in an icon's mask, so the values are copied without
        // inverting.
        m->Put(x, y, p.Mask[static_cast<size_t>(y) * l->Cx + x]);
      }
    ICONINFO ii;
    ii.hbmColor = color;
    ii.hbmMask = mask;
    icon = CreateIconIndirect(&ii);
  }
  // CreateIconIndirect makes its own copies of the bitmaps, so these are released on success and
  // failure alike.
  if (color) DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

namespace {

// Draws picture Index of the locked list l at device (x0, y0) of t inside
// area, w x h of it; Blend (0, 25 or 50) mixes the drawn pixels with Fg.
// A row of a picture with alpha over a 32-bit row: each colour byte
// (s a + d (255 - a)) / 255 rounded, the destination's alpha byte kept.
// Four opaque or clear pixels at a time go over (or stay) whole.
void AlphaRow(uint32_t* Out, const uint32_t* In, int N) {
  const auto one = [&](int x) {
    const uint32_t v = In[x], a = v >> 24;
    if (a == 0) return;
    const uint32_t d = Out[x];
    if (a == 255) {
      Out[x] = (v & 0xFFFFFF) | (d & 0xFF000000);
      return;
    }
    uint32_t r = 0;
    // Example: source 200 with alpha 128 over destination 100 gives (200 * 128 + 100 * 127) / 255
    // = 150.2, so 150.
    for (int s = 0; s < 24; s += 8) r |= Div255((v >> s & 255) * a + (d >> s & 255) * (255 - a)) << s;
    Out[x] = r | (d & 0xFF000000);
  };
  int x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm_setzero_si128();
  for (; x + 4 <= N; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + x));
    const __m128i a = _mm_and_si128(v, alpha);
    // The byte mask is 0xFFFF only when all four alphas are 255. Then the colour comes from the
    // source and the alpha byte from the destination, as in the single-pixel case.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xFFFF) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Out + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + x),
                       _mm_or_si128(_mm_andnot_si128(alpha, v), _mm_and_si128(d, alpha)));
    } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) != 0xFFFF) {
      // A mixed group goes pixel by pixel; four clear pixels reach neither branch and leave Out
      // untouched.
      for (int k = 0; k < 4; ++k) one(x + k);
    }
  }
#endif
  // Finishes what the groups of four left: for N = 10, pixels 8 and 9. Without SSE2 it handles the
  // whole row.
  for (; x < N; ++x) one(x);
}

// The caller holds the list's lock, has checked Index, and passes w and h no larger than the
// list's Cx and Cy. The area is a copy, so narrowing it here leaves the caller's region intact for
// the overlay.
void DrawPicture(const TImageList& l, int Index, TBitmap& t, TRgn area, int x0, int y0, int w, int h,
                 COLORREF Bk, COLORREF Fg, UINT Style) {
  const TPicture& p = l.Pictures[static_cast<size_t>(Index)];
  bool masked = (l.Flags & ILC_MASK) != 0;
  bool transparent = masked && ((Style & ILD_TRANSPARENT) || Bk == CLR_NONE);
  // After this, each box lies inside the picture's rectangle, which keeps the source indexes below
  // in range. The sums are made in 64 bits so that a position near the int limit does not wrap.
  area.Intersect(RectRgn(x0, y0, int64_t(x0) + w, int64_t(y0) + h));
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area.R, &n);
  uint32_t bk = Bk == CLR_NONE ? 0 : ColorValue(t, Bk);
  // Weights out of 256: 128 is half, 64 a quarter. With source 200 and Fg 100, mix gives 150 at
  // 128 and 175 at 64, keeping the source's alpha byte.
  int blend = (Style & ILD_BLEND50) ? 128 : (Style & ILD_BLEND25) ? 64 : 0;
  uint32_t fg = Swap((Fg == CLR_DEFAULT || Fg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : Fg) & 0xFFFFFF);
  auto mix = [&](uint32_t v) {
    if (!blend) return v;
    uint32_t r = 0;
    for (int s = 0; s < 24; s += 8)
      r |= (((v >> s & 255) * (256 - blend) + (fg >> s & 255) * blend) >> 8) << s;
    return r | (v & 0xFF000000);
  };
  if (t.Bpp == 32 && !blend && !(Style & ILD_MASK)) {
    // The common draw, row by row: a picture with alpha blended over, or
    // one without copied with its alpha byte cleared where the mask lets it.
    for (int k = 0; k < n; ++k)
      for (int y = boxes[k].y1; y < boxes[k].y2; ++y) {
        const int x1 = boxes[k].x1, len = boxes[k].x2 - x1;
        // Maps a target position back to the picture: with x0 = 100, y0 = 50 and Cx = 16, target
        // (105, 52) is 2 * 16 + 5 = 37.
        const size_t i = static_cast<size_t>(y - y0) * l.Cx + (x1 - x0);
        uint32_t* out = reinterpret_cast<uint32_t*>(t.Row(y)) + x1;
        const uint32_t* in = p.Pixels.data() + i;
        if (p.Alpha) {
          AlphaRow(out, in, len);
          continue;
        }
        // Null when the list was made without ILC_MASK; all pixels are then copied, whatever their
        // mask bytes say.
        const uint8_t* clear = masked ? p.Mask.data() + i : nullptr;
        for (int x = 0; x < len; ++x) {
          if (clear && clear[x]) {
            if (!transparent) out[x] = bk;
            continue;
          }
          out[x] = in[x] & 0xFFFFFF;
        }
      }
    return;
  }
  for (int k = 0; k < n; ++k)
    for (int y = boxes[k].y1; y < boxes[k].y2; ++y)
      for (int x = boxes[k].x1; x < boxes[k].x2; ++x) {
        size_t i = static_cast<size_t>(y - y0) * l.Cx + (x - x0);
        bool clear = masked && p.Mask[i];
        // Draws the mask itself, white where transparent and black elsewhere, ahead of any alpha
        // or blending.
        if (Style & ILD_MASK) {
          Store(t, x, y, ColorValue(t, clear ? 0xFFFFFF : 0));
          continue;
        }
        uint32_t v = p.Pixels[i];
        // A monochrome target can't hold blended colours, so there a picture with alpha falls
        // through to the mask test.
        if (p.Alpha && !t.Mono()) {
          // Straight alpha over what is there.
          uint32_t a = v >> 24, d = t.Get(x, y), r = 0;
          // Skipped before mix, so that the blend colour does not tint fully clear pixels.
          if (a == 0) continue;
          v = mix(v);
          for (int s = 0; s < 24; s += 8)
            r |= (((v >> s & 255) * a + (d >> s & 255) * (255 - a) + 127) / 255) << s;
          t.Put(x, y, r | (d & 0xFF000000));
          continue;
        }
        if (clear) {
          if (!transparent) Store(t, x, y, bk);
          continue;
        }
        v = mix(v & 0xFFFFFF);
        // ColorValue takes a COLORREF, hence the swap back from pixel order for a monochrome
        // target.
        Store(t, x, y, t.Mono() ? ColorValue(t, Swap(v & 0xFFFFFF)) : (v & 0xFFFFFF));
      }
}

}  // namespace

BOOL ImageList_DrawEx(HIMAGELIST L, int Index, HDC DC, int X, int Y, int Dx, int Dy, COLORREF Bk, COLORREF Fg,
                      UINT Style) {
  auto l = List(L);
  TDC* dc = FindDC(DC);
  if (!l || !dc || !dc->Target()) return FALSE;
  TListGuard g(l->Lock);
  if (Index < 0 || Index >= static_cast<int>(l->Pictures.size())) return FALSE;
  TBitmap& t = *dc->Target();
  // Zero or negative means the full size, and larger requests are cut: 40 on a 16-wide list draws
  // 16. Nothing is scaled.
  int w = Dx > 0 ? std::min(Dx, l->Cx) : l->Cx, h = Dy > 0 ? std::min(Dy, l->Cy) : l->Cy;
  if (Bk == CLR_DEFAULT) Bk = l->Bk;
  int x0 = dc->ToDevX(X) + dc->Origin.x, y0 = dc->ToDevY(Y) + dc->Origin.y;
  TRgn area = dc->Drawable();
  DrawPicture(*l, Index, t, area, x0, y0, w, h, Bk, Fg, Style);
  // The overlay goes over the picture, transparently and unblended.
  int overlay = static_cast<int>((Style & ILD_OVERLAYMASK) >> 8);
  if (overlay > 0 && !(Style & ILD_MASK)) {
    int o = l->Overlays[overlay];
    // The slot was checked when set, but pictures may have been removed since, so the index is
    // checked again. An empty slot, -1, fails here too.
    if (o >= 0 && o < static_cast<int>(l->Pictures.size()))
      DrawPicture(*l, o, t, area, x0, y0, w, h, CLR_NONE, Fg, ILD_TRANSPARENT);
  }
  return TRUE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST L, int Image, int Overlay) {
  auto l = List(L);
  if (!l || Overlay < 1 || Overlay > 15) return FALSE;
  TListGuard g(l->Lock);
  // -1 is accepted and clears the slot.
  if (Image < -1 || Image >= static_cast<int>(l->Pictures.size())) return FALSE;
  l->Overlays[Overlay] = Image;
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST L, int Index, HDC DC, int X, int Y, UINT Style) {
  // The zeros ask for the full size; CLR_DEFAULT picks the list's own background and the system
  // highlight as the blend colour.
  return ImageList_DrawEx(L, Index, DC, X, Y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, Style);
}

HIMAGELIST ImageList_Merge(HIMAGELIST L1, int I1, HIMAGELIST L2, int I2, int Dx, int Dy) {
  auto a = List(L1), b = List(L2);
  if (!a || !b) return nullptr;
  // Copies of the two pictures, so that no two list locks are held at once.
  TPicture pa, pb;
  int aw, ah, bw, bh;
  UINT flags;
  {
    TListGuard g(a->Lock);
    if (I1 < 0 || I1 >= static_cast<int>(a->Pictures.size())) return nullptr;
    pa = a->Pictures[static_cast<size_t>(I1)];
    aw = a->Cx;
    ah = a->Cy;
    flags = a->Flags;
    // The put step below reads the mask without looking at the flags, so an unmasked list's
    // picture gets a mask of zeros and counts as fully opaque.
    if (!(flags & ILC_MASK)) pa.Mask.assign(pa.Mask.size(), 0);
  }
  {
    TListGuard g(b->Lock);
    if (I2 < 0 || I2 >= static_cast<int>(b->Pictures.size())) return nullptr;
    pb = b->Pictures[static_cast<size_t>(I2)];
    bw = b->Cx;
    bh = b->Cy;
    if (!(b->Flags & ILC_MASK)) pb.Mask.assign(pb.Mask.size(), 0);
  }
  // A negative offset moves the origin. For two 16-wide pictures with Dx = -8, left is -8 and w is
  // 16 + 8 = 24; the first lands at x = 8 and the second at 0.
  int left = std::min(0, Dx), top = std::min(0, Dy);
  int w = std::max(aw, Dx + bw) - left, h = std::max(ah, Dy + bh) - top;
  if (w > kMaxSide || h > kMaxSide) return nullptr;
  auto m = std::make_shared<TImageList>();
  m->Cx = w;
  m->Cy = h;
  m->Flags = ILC_MASK | ILC_COLOR32;
  TPicture p;
  p.Pixels.assign(static_cast<size_t>(w) * h, 0);
  // Everything starts transparent, so areas covered by neither picture stay clear.
  p.Mask.assign(p.Pixels.size(), 1);
  auto put = [&](const TPicture& s, int sw, int sh, int ox, int oy) {
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        size_t si = static_cast<size_t>(y) * sw + x;
        uint32_t v = s.Pixels[si];
        if (s.Alpha ? (v >> 24) == 0 : s.Mask[si] != 0) continue;
        size_t di = static_cast<size_t>(y + oy) * w + (x + ox);
        // The result is marked as having alpha, so an opaque pixel from a picture without it needs
        // 255 here or it would not be drawn.
        p.Pixels[di] = s.Alpha ? v : (v | 0xFF000000);
        p.Mask[di] = 0;
      }
  };
  put(pa, aw, ah, -left, -top);
  // Put second, so it wins where the two overlap. Its pixels replace those below rather than
  // blending with them, even when partly transparent.
  put(pb, bw, bh, Dx - left, Dy - top);
  p.Alpha = true;
  m->Pictures.push_back(std::move(p));
  return static_cast<HIMAGELIST>(AddObject(m));
}
