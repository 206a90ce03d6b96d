// Fuzz target: packed DIBs of any content (headers, masks, colour tables
// and sizes), decoded and written out as PNG.
#include <cstdint>
#include <vector>

#include "platform/win/DataExchange.h"
#include "platform/win/Gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(Data, Size);
  if (d.Bitmap) DeleteObject(d.Bitmap);
  std::vector<uint8_t> png;
  fotwin::PngOfDib(Data, Size, png);
  return 0;
}
