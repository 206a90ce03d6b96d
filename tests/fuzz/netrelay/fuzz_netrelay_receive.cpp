// A datagram from the wire through the receive path to its handler.
#include "tests/fuzz/netrelay/NetrelayFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto e = nrfuzz::StartedEngine();
  nrfuzz::Feed(*e, Data, Size);
  // What the input left behind is run by the timer and the sender too.
  e->TimerTick();
  e->SendPass();
  return 0;
}
