// fotget: fetches a URL through THTTPClient and prints the status line and the
// response headers; a failure is printed in words, with its kind.
//
//   fotget [options] URL
//     --proxy none|http|socks5   --proxy-host H  --proxy-port P
//     --proxy-user U             --proxy-password W (or FOTGET_PROXY_PASSWORD)
//     --cafile F                 extra trusted CA certificates (PEM)
//     --range START:LENGTH       ranged request
//     --conditional              conditional download to the -o file
//     --head                     HEAD only
//     --timeout MS               wait for reply data (default 60000)
//     -o FILE                    write the body to FILE (else it is read and
//                                counted)
// Exit status 0 when the request succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Pub/HTTPClient.h"
#include "Pub/SSLInterface.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fotget [--proxy none|http|socks5] [--proxy-host H] [--proxy-port P]\n"
               "              [--proxy-user U] [--proxy-password W] [--cafile F]\n"
               "              [--range START:LENGTH] [--conditional] [--head] [--timeout MS]\n"
               "              [-o FILE] URL\n");
  return 2;
}

void PrintHead(THTTPClient& C) {
  for (int i = 0; i < C.Headers.Count(); ++i) std::printf("%s\n", C.Headers[i].c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  TZNProxyInfo proxy;
  std::string url, out, caFile;
  int64_t rangeStart = 0, rangeLength = 0;
  bool useRange = false, conditional = false, head = false;
  int timeout = 60000;
  if (const char* pw = std::getenv("FOTGET_PROXY_PASSWORD")) proxy.Password = pw;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fotget: %s needs a value\n", a.c_str());
        std::exit(Usage());
      }
      return argv[++i];
    };
    if (a == "--proxy") {
      std::string k = next();
      proxy.Kind = k == "http" ? 1 : k == "socks5" ? 2 : 0;
      if (k != "http" && k != "socks5" && k != "none") return Usage();
    } else if (a == "--proxy-host") proxy.Host = next();
    else if (a == "--proxy-port") proxy.Port = next();
    else if (a == "--proxy-user") proxy.User = next();
    else if (a == "--proxy-password") proxy.Password = next();
    else if (a == "--cafile") caFile = next();
    else if (a == "--range") {
      std::string r = next();
      size_t c = r.find(':');
      if (c == std::string::npos) return Usage();
      rangeStart = std::atoll(r.substr(0, c).c_str());
      rangeLength = std::atoll(r.substr(c + 1).c_str());
      useRange = true;
    } else if (a == "--conditional") conditional = true;
    else if (a == "--head") head = true;
    else if (a == "--timeout") timeout = std::atoi(next().c_str());
    else if (a == "-o") out = next();
    else if (a == "-h" || a == "--help") return Usage();
    else if (!a.empty() && a[0] == '-') return Usage();
    else url = a;
  }
  if (url.empty()) return Usage();
  if (!caFile.empty()) SetSSLExtraCAFile(caFile);

  THTTPClient c;
  c.Timeout = timeout;
  c.Connection()->Proxy()->SetProxyInfo(proxy);
  bool ok;
  if (head) {
    ok = c.Head(url);
    PrintHead(c);
  } else if (!out.empty()) {
    ok = c.DownloadFile(url, FromSysPath(out), rangeLength, rangeStart, useRange, conditional);
    PrintHead(c);
  } else {
    ok = c.Request(url, "", false, rangeLength, rangeStart, useRange);
    PrintHead(c);
    if (ok) {
      TMemoryStream body;
      int64_t n = c.ReadBody(&body);
      ok = n >= c.ContentLength && c.LastError == 0;
      std::fprintf(stderr, "fotget: %lld bytes received, %lld after decoding\n", static_cast<long long>(n),
                   static_cast<long long>(body.Size()));
    }
  }
  if (!ok) {
    const TNetFailure& f = c.Failure();
    std::fprintf(stderr, "fotget: %s [%s] (status %d, error %d)\n",
                 f.Failed() ? f.Message.c_str() : "request failed", NetErrorKindName(f.Kind), c.StatusCode,
                 c.LastError);
    return 1;
  }
  return 0;
}
