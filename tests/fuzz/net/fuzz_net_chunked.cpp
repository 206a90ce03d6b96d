// A chunked body.
#include "NetFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  THTTPClient c;
  // The fixed header block is already closed by its blank line, so input starts at the first
  // chunk-size line.
  FuzzReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=5\r\n\r\n" +
                std::string(reinterpret_cast<const char*>(Data), Size),
            c);
  return 0;
}
