// The SOCKS5 UDP request header in front of a datagram from the proxy's
// relay, then what it carries.
#include "netrelay/CommTransport.h"
#include "tests/fuzz/netrelay/NetrelayFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  uint32_t ip = 0;
  uint16_t port = 0;
  size_t head = CommParseSocksUdpHeader(Data, Size, ip, port);
  if (head == 0 || head > Size) return 0;
  static auto e = nrfuzz::StartedEngine();
  e->Receive(Data + head, Size - head, ip, port);
  return 0;
}
