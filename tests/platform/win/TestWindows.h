// Small drawing and window helpers of the platform tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/User.h"

// A white 32-bit canvas (B, G, R, X rows, top first) to draw on and read.
class TWhiteCanvas {
public:
  TWhiteCanvas(int Width, int Height) : FWidth(Width), FHeight(Height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = Width;
    bi.bmiHeader.biHeight = -Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    FDC = CreateCompatibleDC(nullptr);
    FBitmap = CreateDIBSection(FDC, &bi, DIB_RGB_COLORS, &FBits, nullptr, 0);
    FOld = SelectObject(FDC, FBitmap);
    RECT r{0, 0, Width, Height};
    FillRect(FDC, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~TWhiteCanvas() {
    SelectObject(FDC, FOld);
    DeleteObject(FBitmap);
    DeleteDC(FDC);
  }
  TWhiteCanvas(const TWhiteCanvas&) = delete;
  TWhiteCanvas& operator=(const TWhiteCanvas&) = delete;
  HDC DC() const { return FDC; }
  std::vector<uint32_t> Pixels() const {
    auto* p = static_cast<const uint32_t*>(FBits);
    return std::vector<uint32_t>(p, p + FWidth * FHeight);
  }

private:
  int FWidth, FHeight;
  HDC FDC;
  HBITMAP FBitmap;
  HGDIOBJ FOld;
  void* FBits = nullptr;
};

// A plain top-level window of a class that only has the default procedure.
inline HWND MakePlainWindow(const WideChar* Class) {
  WNDCLASSW c{};
  if (!GetClassInfoW(nullptr, Class, &c)) {
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = Class;
    RegisterClassW(&c);
  }
  return CreateWindowExW(0, Class, u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}
