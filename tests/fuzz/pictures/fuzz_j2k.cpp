// The JPEG 2000 coder's decoding side: file information and decoding.
#include <cstddef>
#include <cstdint>

extern "C" {
int32_t GetJp2kFileInfo(const uint8_t* Data, int32_t Size, int32_t* Info);
uintptr_t ConvertJpeg2KMemToPixMem(const uint8_t* Data, int32_t Size, int32_t Zero, int32_t* OutSize, uint8_t** Out);
uintptr_t ConvertPixMemToJpeg2KMem(const uint8_t* Bmp, int32_t Size, uint8_t Quality, int32_t* OutSize, uint8_t** Out);
void DestroyHeapHandle(uintptr_t Handle);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Bigger inputs are skipped, which also keeps the cast to int32_t below exact.
  if (Size > (1u << 20)) return 0;
  int32_t info[3];
  int32_t n = static_cast<int32_t>(Size);
  // The product is taken in 64 bits: 65536 by 65536 is 4294967296, which would not fit in 32.
  // Above 1,000,000 the decode is skipped, so a short header cannot demand a huge picture.
  if (GetJp2kFileInfo(Data, n, info) == 0 && static_cast<int64_t>(info[0]) * info[1] <= 1'000'000) {
    int32_t size = 0;
    uint8_t* out = nullptr;
    uintptr_t h = ConvertJpeg2KMemToPixMem(Data, n, 0, &size, &out);
    // Cleanup goes through the returned handle; out is not freed separately.
    if (h) DestroyHeapHandle(h);
  }
  // The same bytes as a BMP file image to encode.
  if (Size >= 2 && Data[0] == 'B' && Data[1] == 'M') {
    int32_t size = 0;
    uint8_t* out = nullptr;
    uintptr_t h = ConvertPixMemToJpeg2KMem(Data, n, 50, &size, &out);
    if (h) DestroyHeapHandle(h);
  }
  return 0;
}
