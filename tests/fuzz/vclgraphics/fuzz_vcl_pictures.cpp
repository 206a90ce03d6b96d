// Bytes as a BMP file (first byte even) or an ICO file (odd); what loads is
// saved again, so the writers see every shape the readers accept.
#include <cstddef>
#include <cstdint>

#include "platform/vcl/Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TMemoryStream In;
  In.WriteBuffer(Data + 1, static_cast<int64_t>(Size - 1));
  In.SetPosition(0);
  try {
    TMemoryStream Out;
    if (Data[0] & 1) {
      TIcon I;
      I.LoadFromStream(&In);
      I.SaveToStream(&Out);
    } else {
      TBitmap B;
      B.LoadFromStream(&In);
      B.SaveToStream(&Out);
    }
  } catch (const Exception&) {
  }
  return 0;
}
