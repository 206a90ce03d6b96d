// Pixels of icons for the data module's tests: an icon at a size, and one
// quarter of a square picture.
#pragma once

#include <cstdint>
#include <vector>

#include "Pub/ZNUtils.h"
#include "platform/win/NotifyIcon.h"

// The pixels of the quarter of a square picture (0 top left ... 3 bottom right).
inline std::vector<uint32_t> Quarter(const std::vector<uint32_t>& Px, int Size, int Q) {
  std::vector<uint32_t> out;
  const int h = Size / 2, x0 = (Q % 2) * h, y0 = (Q / 2) * h;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + h; ++x) out.push_back(Px.at(static_cast<size_t>(y * Size + x)));
  return out;
}

// The program's icon resource Id at Size.
inline std::vector<uint32_t> ResourcePixels(int Id, int Size) {
  HICON h = LoadIconImage(MAKEINTRESOURCEW(static_cast<uintptr_t>(Id)), Size, Size, 0);
  std::vector<uint32_t> px = fotwin::IconArgb(h, Size);
  DestroyIcon(h);
  return px;
}

// A copy of Icon at 16 pixels taken from its resource, as the tray takes it.
inline std::vector<uint32_t> ResourceCopy16(HICON Icon) {
  HICON h = static_cast<HICON>(CopyImage(Icon, IMAGE_ICON, 16, 16, LR_COPYFROMRESOURCE));
  std::vector<uint32_t> px = fotwin::IconArgb(h, 16);
  DestroyIcon(h);
  return px;
}
