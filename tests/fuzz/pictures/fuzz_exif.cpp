// The EXIF reader over arbitrary bytes; a JPEG start is put in front half
// the time so that the segment walk is reached quickly.
#include <cstddef>
#include <cstdint>

#include "Pub/ZNExif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  RawByteString bytes(reinterpret_cast<const char*>(Data), Size);
  if (Size > 0 && (Data[0] & 1)) bytes = std::string("\xFF\xD8", 2) + bytes.substr(1);
  TStringStream s(bytes);
  TZNExif exif(&s);
  if (exif.HasExif()) {
    volatile size_t n = exif.Info->CameraMake.size() + exif.Info->CameraModel.size() + exif.Info->DateTime.size();
    (void)n;
  }
  return 0;
}
