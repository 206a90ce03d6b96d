#include "platform/win/drivers/headless/Headless.h"

#include <cairo.h>

#include <algorithm>
#include <mutex>

namespace fotwin {

namespace {

std::mutex& DriverLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::unique_ptr<TDisplayDriver>& Current() {
  static auto* d = new std::unique_ptr<TDisplayDriver>;
  return *d;
}

std::vector<uint32_t> Compose(int& W, int& H) {
  TScreenProfile p = GetScreenProfile();
  W = std::max(p.Width, 1);
  H = std::max(p.Height, 1);
  std::vector<uint32_t> px(static_cast<size_t>(W) * H);
  ComposeScreen(px.data(), W, H);
  return px;
}

}  // namespace

TDisplayDriver* Driver() {
  std::lock_guard<std::mutex> g(DriverLock());
  auto& d = Current();
  if (!d) d = std::make_unique<THeadlessDriver>();
  return d.get();
}

void SetDriver(std::unique_ptr<TDisplayDriver> D) {
  std::lock_guard<std::mutex> g(DriverLock());
  Current() = std::move(D);
}

THeadlessDriver* Headless() {
  if (auto h = dynamic_cast<THeadlessDriver*>(Driver())) return h;
  SetDriver(std::make_unique<THeadlessDriver>());
  return static_cast<THeadlessDriver*>(Driver());
}

void THeadlessDriver::TaskbarButton(HWND Wnd, bool Shown) {
  auto it = std::find(TaskbarButtons.begin(), TaskbarButtons.end(), Wnd);
  if (Shown && it == TaskbarButtons.end()) TaskbarButtons.push_back(Wnd);
  if (!Shown && it != TaskbarButtons.end()) TaskbarButtons.erase(it);
}

COLORREF THeadlessDriver::ScreenPixel(int X, int Y) {
  int w, h;
  auto px = Compose(w, h);
  if (X < 0 || Y < 0 || X >= w || Y >= h) return CLR_INVALID;
  uint32_t v = px[static_cast<size_t>(Y) * w + X];
  return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
}

std::vector<COLORREF> THeadlessDriver::ScreenPixels(const RECT& R) {
  int w, h;
  auto px = Compose(w, h);
  std::vector<COLORREF> out;
  for (int y = R.top; y < R.bottom; ++y)
    for (int x = R.left; x < R.right; ++x) {
      if (x < 0 || y < 0 || x >= w || y >= h) {
        out.push_back(CLR_INVALID);
        continue;
      }
      uint32_t v = px[static_cast<size_t>(y) * w + x];
      out.push_back(RGB((v >> 16) & 255, (v >> 8) & 255, v & 255));
    }
  return out;
}

bool THeadlessDriver::SaveScreenshot(const std::string& Path, const RECT* Part) {
  int w, h;
  auto px = Compose(w, h);
  RECT r{0, 0, w, h};
  if (Part) IntersectRect(&r, &r, Part);
  int cw = r.right - r.left, ch = r.bottom - r.top;
  if (cw <= 0 || ch <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < ch; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < cw; ++x)
      row[x] = px[static_cast<size_t>(y + r.top) * w + (x + r.left)] | 0xFF000000u;
  }
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, Path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace fotwin
