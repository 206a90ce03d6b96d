// Fuzz target: the body of an automation frame, after a first byte naming
// the op of the call it would answer.  The reader must either refuse it with
// a reason or give a body within the bounds that writes back to the very
// same bytes (nothing read is lost or made up).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/AutoWire.h"

using namespace fotcom::autowire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  uint8_t answerTo = Data[0];
  ++Data, --Size;
  TBody b;
  std::string why;
  if (!Decode(Data, Size, answerTo, b, why)) {
    if (why.empty()) abort();
    return 0;
  }
  if (b.Args.size() > MaxArgs || b.Named.size() > b.Args.size() || b.Names.size() > MaxNames ||
      b.Ids.size() > MaxNames || b.Outs.size() > MaxArgs)
    abort();
  if (b.Op == opNames && b.Names.empty()) abort();
  std::vector<uint8_t> again = Encode(b);
  if (again.size() != Size || (Size && std::memcmp(again.data(), Data, Size) != 0)) abort();
  return 0;
}
