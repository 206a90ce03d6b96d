#include "platform/gdiplus/GpHdc.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gdiplus/GpPaint.h"

using namespace fotgp;

namespace {

// Graphics made over DCs, with the image over the DC's pixels each one owns.
// GdipDeleteGraphics does not know of the image, so images whose graphics
// is gone are disposed of at the next call here.
struct TDcGraphics {
  GpImage* Image;
  HDC DC;
};
std::mutex gLock;
std::map<GpGraphics*, TDcGraphics> gGraphics;

void Sweep() {
  for (auto it = gGraphics.begin(); it != gGraphics.end();) {
    if (it->second.Image->graphics == 0) {
      GdipDisposeImage(it->second.Image);
      it = gGraphics.erase(it);
    } else {
      ++it;
    }
  }
}

// At exit, the images of graphics deleted since the last call.
struct TAtExit {
  ~TAtExit() {
    std::lock_guard<std::mutex> g(gLock);
    Sweep();
  }
} gAtExit;

// The DC's window and viewport origins become the graphics' base offset,
// and its clip (with the visible box) a clip no GdipResetClip removes.
void ApplyDC(GpGraphics* g, HDC hdc) {
  POINT win{}, vp{};
  GetWindowOrgEx(hdc, &win);
  GetViewportOrgEx(hdc, &vp);
  g->baseDx = vp.x - win.x;
  g->baseDy = vp.y - win.y;
  // Asked of the GDI in one call: each object of a chat paint makes a
  // graphics on the paint's DC.
  std::vector<RECT> boxes;
  fotgdi::DCDeviceClip(hdc, boxes);
  for (const RECT& r : boxes) g->baseClip.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
  g->hasBaseClip = true;
  GdipResetClip(g);
}

}  // namespace

namespace fotgp {

void ReleaseImageDC(GpGraphics* g) {
  if (!g->imageDC) return;
  DeleteDC(static_cast<HDC>(g->imageDC));
  DeleteObject(static_cast<HBITMAP>(g->imageDCBitmap));
  g->imageDC = g->imageDCBitmap = nullptr;
  cairo_surface_mark_dirty(g->surface);
  KeepOpaque(g);  // GDI leaves alpha alone; a picture without alpha stays opaque
}

}  // namespace fotgp

extern "C" {

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  POINT org{};
  HBITMAP surface = fotgdi::DCSurface(hdc, &org);
  fotgdi::TPixels px;
  if (!surface || !fotgdi::GetBitmapPixels(surface, px)) return InvalidParameter;
  if (px.BitsPixel != 32) return NotImplemented;
  if (org.x < 0 || org.y < 0 || org.x >= px.Width || org.y >= px.Height) return GenericError;
  std::lock_guard<std::mutex> g(gLock);
  Sweep();
  GpBitmap* bmp = nullptr;
  GpStatus st = GdipCreateBitmapFromScan0(px.Width - org.x, px.Height - org.y, static_cast<int32_t>(px.Stride),
                                          PixelFormat32bppPARGB, px.Top + org.y * px.Stride + org.x * 4, &bmp);
  if (st != Ok) return st;
  st = GdipGetImageGraphicsContext(bmp, graphics);
  if (st != Ok) {
    GdipDisposeImage(bmp);
    return st;
  }
  gGraphics[*graphics] = TDcGraphics{bmp, hdc};
  ApplyDC(*graphics, hdc);
  return Ok;
}

GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc) {
  if (!graphics || !hdc) return InvalidParameter;
  std::lock_guard<std::mutex> g(gLock);
  Sweep();
  auto it = gGraphics.find(graphics);
  if (it == gGraphics.end()) {
    // A graphics over an image: a memory DC over the pixels it draws on.
    if (graphics->imageDC) return ObjectBusy;
    cairo_surface_flush(graphics->surface);
    HBITMAP bmp = fotgdi::CreateBitmapOverMemory(cairo_image_surface_get_data(graphics->surface),
                                                 cairo_image_surface_get_width(graphics->surface),
                                                 cairo_image_surface_get_height(graphics->surface),
                                                 cairo_image_surface_get_stride(graphics->surface));
    if (!bmp) return OutOfMemory;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
      DeleteObject(bmp);
      return OutOfMemory;
    }
    SelectObject(dc, bmp);
    graphics->imageDC = dc;
    graphics->imageDCBitmap = bmp;
    *hdc = dc;
    return Ok;
  }
  GdipFlush(graphics, 0);
  *hdc = it->second.DC;
  return Ok;
}

GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc) {
  if (!graphics || !hdc) return InvalidParameter;
  std::lock_guard<std::mutex> g(gLock);
  Sweep();
  auto it = gGraphics.find(graphics);
  if (it == gGraphics.end()) {
    if (graphics->imageDC != hdc) return InvalidParameter;
    ReleaseImageDC(graphics);
    return Ok;
  }
  if (it->second.DC != hdc) return InvalidParameter;
  return Ok;
}

GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  BITMAP bm{};
  if (!hbm || !GetObject(hbm, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return InvalidParameter;
  if (!PixelsAllowed(static_cast<uint64_t>(bm.bmWidth), static_cast<uint64_t>(bm.bmHeight))) return OutOfMemory;
  // Rows through GetDIBits (top-down, 32 bits), so every bitmap kind reads
  // the same way; monochrome bits come out black and white.
  std::vector<uint32_t> rows(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biBitCount = 32;
  if (GetDIBits(nullptr, hbm, 0, static_cast<UINT>(bm.bmHeight), rows.data(), &bi, DIB_RGB_COLORS) != bm.bmHeight)
    return GenericError;
  GpImage* img = NewBitmap(bm.bmWidth, bm.bmHeight, PixelFormat32bppRGB);
  if (!img) return OutOfMemory;
  Frame& f = img->Active();
  for (int y = 0; y < bm.bmHeight; ++y) {
    uint32_t* out = f.Row(y);
    const uint32_t* in = rows.data() + static_cast<size_t>(y) * bm.bmWidth;
    for (int x = 0; x < bm.bmWidth; ++x) out[x] = in[x] | 0xFF000000;
  }
  *bitmap = img;
  return Ok;
}

GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background) {
  if (!bitmap || !hbmReturn) return InvalidParameter;
  *hbmReturn = nullptr;
  if (bitmap->type != ImageTypeBitmap) return InvalidParameter;
  Frame& f = bitmap->Active();
  GpStatus st = EnsureDecoded(bitmap, f);
  if (st != Ok) return st;
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = f.width;
  bi.bmiHeader.biHeight = -f.height;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!h) return OutOfMemory;
  uint32_t* out = static_cast<uint32_t*>(bits);
  uint32_t bgA = background >> 24;
  uint32_t bg = Premultiply(background);
  for (int32_t y = 0; y < f.height; ++y)
    for (int32_t x = 0; x < f.width; ++x) {
      uint32_t p = Premultiply(f.Get(x, y));
      if (bgA) {
        uint32_t a = p >> 24, r = 0;
        for (int s = 0; s < 32; s += 8)
          r |= std::min<uint32_t>(255, ((p >> s) & 255) + (((bg >> s) & 255) * (255 - a) + 127) / 255) << s;
        p = r;
      }
      out[static_cast<size_t>(y) * f.width + x] = p;
    }
  *hbmReturn = h;
  return Ok;
}

}  // extern "C"
