// The header block of a 200 reply, with the body it announces (length,
// chunked, gzip or deflate), the cookies it sets and the dates it carries.
#include "NetFuzz.h"
#include "Pub/CookieMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string in(reinterpret_cast<const char*>(Data), Size);
  THTTPClient c;
  FuzzReply("HTTP/1.1 200 OK\r\n" + in, c);
  ParseHttpDate(in.substr(0, 200));
  GetCookieManager()->SetCookie("fuzz.invalid", in.substr(0, 5000));
  GetCookieManager()->GetCookies("fuzz.invalid", "/x");
  if (GetCookieManager()->DomainCount() > 100) GetCookieManager()->Clear();
  return 0;
}
