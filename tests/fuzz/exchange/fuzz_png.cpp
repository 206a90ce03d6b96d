// Fuzz target: PNG pictures of any content; a picture that reads gives a
// DIB that decodes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win/DataExchange.h"
#include "platform/win/Gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> dib;
  if (!fotwin::DibOfPng(Data, Size, dib)) return 0;
  fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(dib.data(), dib.size());
  if (!d.Bitmap) abort();
  DeleteObject(d.Bitmap);
  return 0;
}
