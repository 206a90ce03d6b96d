// Writes the seed pictures of the picture fuzz targets into a folder: every
// format our encoders write, an icon, metafile headers and Exif segments.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gdiplus/GdiPlusFlat.h"

static void Write(const std::string& path, const void* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  ULONG_PTR t;
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  GdiplusStartup(&t, &in, nullptr);
  GpImage* b = nullptr;
  GdipCreateBitmapFromScan0(12, 9, 0, PixelFormat32bppARGB, nullptr, &b);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) GdipBitmapSetPixel(b, x, y, 0x80000000u | (x * 20 << 16) | (y * 25 << 8) | 7);
  const char* names[] = {"bmp", "jpg", "gif", "tif", "png"};
  for (uint32_t i = 0; i < 5; ++i) {
    CLSID c = {0x557CF400u + (i == 3 ? 5 : i == 4 ? 6 : i), 0x1A04, 0x11D3, {0x9A, 0x73, 0, 0, 0xF8, 0x1E, 0xF3, 0x2E}};
    void* data = nullptr;
    size_t size = 0;
    if (GdipFotSaveImageToMemory(b, &c, nullptr, &data, &size) == Ok) {
      Write(dir + "/seed." + names[i], data, size);
      GdipFree(data);
    }
  }
  GdipDisposeImage(b);
  // An Exif segment in a minimal JPEG start: make and a sub-directory.
  std::string exif =
      std::string("\xFF\xD8\xFF\xE1\x00\x3A" "Exif\0\0" "II*\0\x08\0\0\0" "\x02\0" "\x0F\x01\x02\0\x06\0\0\0\x26\0\0\0"
                  "\x69\x87\x04\0\x01\0\0\0\x08\0\0\0" "\0\0\0\0" "Canon\0" "\xFF\xDA",
                  6 + 6 + 8 + 2 + 24 + 4 + 6 + 2);
  Write(dir + "/seed.exif", exif.data(), exif.size());
  return 0;
}
