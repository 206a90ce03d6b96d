// Server replies as the FTP client reads them: lines cut at CRLF go through
// the multi-line reader, then the code, PASV, number, hash and quote readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Pub/ZNFtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string in(reinterpret_cast<const char*>(Data), Size);
  TFtpReplyReader reader;
  TStringList reply;
  size_t p = 0;
  while (p <= in.size()) {
    size_t e = in.find("\r\n", p);
    std::string line = in.substr(p, e == std::string::npos ? std::string::npos : e - p);
    reply.Add(line);
    bool done = reader.AddLine(line);
    if (reader.Lines() > TFtpReplyReader::MaxLines) std::abort();
    AnsiString host, text;
    uint16_t port = 0;
    if (ParsePasvReply(line, host, port) && (port == 0 || host.size() > 15)) std::abort();
    int64_t n = FtpReplyNumber(line);
    if (n < -1) std::abort();
    AnsiString hex = FtpReplyHex(line);
    if (hex.size() > line.size()) std::abort();
    if (FtpQuotedText(line, text) && text.size() + 2 > line.size()) std::abort();
    if (done || e == std::string::npos) break;
    p = e + 2;
  }
  std::vector<uint16_t> codes = FtpReplyCodes(reply);
  for (size_t i = 1; i < codes.size(); ++i)
    if (codes[i] == codes[i - 1]) std::abort();
  return 0;
}
