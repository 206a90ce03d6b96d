// The status line (and whatever lines follow it) of a reply.
#include "NetFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  THTTPClient c;
  FuzzReply(std::string(reinterpret_cast<const char*>(Data), Size) + "\r\nContent-Length: 0\r\n\r\n", c);
  return 0;
}
