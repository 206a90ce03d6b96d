// The list view's stored item forms read into a list without a view: the
// first byte picks the reader, the rest is the stream.
#include <cstdint>

#include "FTControl/ZNComCtrls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TMemoryStream s;
  s.WriteBuffer(Data + 1, static_cast<int64_t>(Size - 1));
  s.SetPosition(0);
  TZNListItems items(nullptr);
  try {
    if (Data[0] & 1) items.ReadOldData(&s);
    else items.ReadItemData(&s);
    // What was read writes back and reads again.
    TMemoryStream out;
    items.WriteItemData(&out);
    out.SetPosition(0);
    TZNListItems again(nullptr);
    again.ReadItemData(&out);
    if (again.Count() != items.Count()) __builtin_trap();
  } catch (const EReadError&) {
  }
  return 0;
}
