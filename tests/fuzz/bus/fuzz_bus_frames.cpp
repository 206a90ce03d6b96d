// Fuzz target: a byte stream as a bus connection delivers it, cut into
// chunks whose sizes the first byte chooses.  The reader must either refuse
// it with a reason or give frames whose bytes add up to what was fed; every
// DDE body that reads must write back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/Bus.h"
#include "platform/win/DdeWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  size_t chunk = Data[0] % 64 + 1;
  ++Data, --Size;
  fotwin::bus::TFrameReader r;
  size_t taken = 0;
  for (size_t at = 0; at < Size; at += chunk) {
    std::string why;
    bool ok = r.Feed(Data + at, std::min(chunk, Size - at), why);
    for (auto& f : r.Take()) {
      taken += fotwin::bus::HeaderSize + f.Body.size();
      if (f.Body.size() > fotwin::bus::MaxFrameBody) abort();
      fotwin::dde::TMsg m;
      if (f.Kind == fotwin::bus::kindDde && fotwin::dde::Decode(f.Body, m) && fotwin::dde::Encode(m) != f.Body)
        abort();
    }
    if (!ok) {
      if (why.empty()) abort();
      return 0;
    }
  }
  if (taken + r.Pending() != Size) abort();
  return 0;
}
