// Fuzz target: icon and cursor files of any content.  A file that reads
// gives an icon whose pictures can be asked for and drawn.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/win/IconFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  for (int size : {0, 16, 32}) {
    HICON icon = fotwin::IconFromFile(bytes, size, size);
    if (!icon) continue;
    ICONINFO ii;
    if (!GetIconInfo(icon, &ii)) abort();
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(32, 32, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    DestroyIcon(icon);
  }
  return 0;
}
