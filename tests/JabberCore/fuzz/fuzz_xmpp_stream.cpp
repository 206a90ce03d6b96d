// The stream cutter on hostile input: the first byte picks the read size, the
// rest is the stream.  Every stream must end in elements or an EJabberError.
#include <cstddef>
#include <cstdint>

#include "JabberCore/JabberStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  size_t step = 1 + Data[0] % 64;
  TJabberStreamCutter c;
  c.MaxStanzaSize = 4096;
  size_t elements = 0;
  c.OnElement = [&](std::unique_ptr<TXMLTag> T) {
    elements += T->GetXML().size() > 0;
    return true;
  };
  try {
    for (size_t i = 1; i < Size; i += step)
      if (c.Feed(reinterpret_cast<const char*>(Data) + i, std::min(step, Size - i))) break;
  } catch (const EJabberError&) {
  }
  return 0;
}
