// Decoding through the picture layer: every format the GDI+ stand-in reads,
// then the calls that touch the pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdiplus/GdiPlusFlat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    GdiplusStartup(&t, &in, nullptr);
    // Small enough that hostile sizes are refused instead of exhausting memory.
    GdipFotSetPixelLimit(4'000'000);
    return t;
  }();
  (void)token;
  GpImage* img = nullptr;
  if (GdipFotLoadImageFromMemory(Data, Size, &img) != Ok) return 0;
  uint32_t frames = 0;
  GUID dim;
  if (GdipImageGetFrameDimensionsList(img, &dim, 1) == Ok && GdipImageGetFrameCount(img, &dim, &frames) == Ok) {
    for (uint32_t i = 0; i < frames && i < 4; ++i) {
      if (GdipImageSelectActiveFrame(img, &dim, i) != Ok) continue;
      BitmapData d{};
      if (GdipBitmapLockBits(img, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d) == Ok)
        GdipBitmapUnlockBits(img, &d);
    }
  }
  GpImage* thumb = nullptr;
  if (GdipGetImageThumbnail(img, 16, 16, &thumb, nullptr, nullptr) == Ok) GdipDisposeImage(thumb);
  uint32_t size = 0;
  if (GdipGetPropertyItemSize(img, PropertyTagFrameDelay, &size) == Ok && size < (1u << 20)) {
    std::vector<uint8_t> buf(size);
    GdipGetPropertyItem(img, PropertyTagFrameDelay, size, reinterpret_cast<PropertyItem*>(buf.data()));
  }
  GdipDisposeImage(img);
  return 0;
}
