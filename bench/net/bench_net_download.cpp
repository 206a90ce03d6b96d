// Downloads one large file from nginx on 127.0.0.1 with THTTPClient and with
// curl, plain and over TLS, and prints the throughput of each and the ratios.
// Targets: at least 90% of curl's throughput plain, 80% over TLS.
//
//   bench_net_download [MiB]     (default 1024)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Pub/HTTPClient.h"
#include "Pub/SSLInterface.h"
#include "tests/peers/Peers.h"

using namespace fotpeers;

namespace {

// Counts what it is given and keeps nothing.
class TNullStream : public TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t Count) override {
    FSize += Count;
    return Count;
  }
  // Ignores the requested position; the count of bytes written stands for both position and size.
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  void SetSize(int64_t) override {}
  int64_t Written() const { return FSize; }

private:
  int64_t FSize = 0;
};

double Seconds(std::chrono::steady_clock::time_point T0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

// Bytes per second, or 0 for a failed or incomplete transfer, which main treats as the slowest
// possible run.
double OurRate(const std::string& Url, int64_t Size) {
  THTTPClient c;
  // The check below compares the bytes received with the file's size, so the body has to arrive
  // unencoded.
  c.AcceptEncoding = false;
  TNullStream sink;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = c.GetStream(Url, &sink);
  double s = Seconds(t0);
  if (!ok || sink.Written() != Size) {
    std::fprintf(stderr, "THTTPClient failed on %s (%lld of %lld bytes, status %d)\n", Url.c_str(),
                 static_cast<long long>(sink.Written()), static_cast<long long>(Size), c.StatusCode);
    return 0;
  }
  return Size / s;
}

// The time includes starting the curl process, which weighs more the smaller the file is. Success
// is judged by the exit status, and -f makes HTTP errors count as failures there.
double CurlRate(const std::string& Url, const std::string& CA, int64_t Size, const std::string& Log) {
  auto t0 = std::chrono::steady_clock::now();
  int r = Run({"curl", "-s", "-f", "--cacert", CA, "-o", "/dev/null", Url}, Log);
  double s = Seconds(t0);
  if (r != 0) {
    std::fprintf(stderr, "curl failed on %s: %s\n", Url.c_str(), ReadFile(Log).c_str());
    return 0;
  }
  return Size / s;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  // MiB to bytes: 1024 << 20 is 1073741824.
  int64_t size = mib << 20;
  TestCA ca;
  TestCA::Cert cert = ca.Make("bench", {"localhost", "127.0.0.1"});
  // Makes the test authority known to THTTPClient; curl is given the same file through --cacert.
  SetSSLExtraCAFile(ca.CAFile());
  Nginx web;
  NginxOptions o;
  o.Tls = &cert;
  o.KeepAliveTimeout = 60;
  if (!web.Start(o)) {
    std::fprintf(stderr, "nginx did not start: %s\n", web.Log().c_str());
    return 1;
  }
  // a sparse file: the data is zeros, what counts is moving it
  std::string file = web.Root() + "/big.bin";
  // ftruncate sets the length without writing data, so even a large file is ready at once.
  int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) return 1;
  close(fd);
  std::string plain = "http://127.0.0.1:" + std::to_string(web.Port()) + "/big.bin";
  // The certificate made above names both localhost and 127.0.0.1.
  std::string tls = "https://localhost:" + std::to_string(web.TlsPort()) + "/big.bin";
  std::string log = web.Dir() + "/curl.log";

  struct Row {
    const char* Name;
    std::string Url;
    double Target;
    double Ours = 0, Curl = 0;
  } rows[] = {{"plain", plain, 0.90}, {"tls", tls, 0.80}};
  const int rounds = 5;
  for (auto& r : rows) {
    for (int i = 0; i < rounds; ++i) {
      // The best run is kept, so a failed one, being 0, cannot lower the result. The two clients
      // alternate within each round, which spreads a passing slowdown over both.
      r.Ours = std::max(r.Ours, OurRate(r.Url, size));
      r.Curl = std::max(r.Curl, CurlRate(r.Url, ca.CAFile(), size, log));
    }
  }
  std::printf("download of %lld MiB from nginx on loopback, best of %d\n", static_cast<long long>(mib), rounds);
  std::printf("%-6s %14s %14s %8s %8s\n", "", "THTTPClient", "curl", "ratio", "target");
  bool met = true;
  for (const auto& r : rows) {
    // When no curl run succeeded the ratio is 0, and the row misses its target instead of dividing
    // by zero.
    double ratio = r.Curl > 0 ? r.Ours / r.Curl : 0;
    met = met && ratio >= r.Target;
    std::printf("%-6s %9.0f MB/s %9.0f MB/s %7.0f%% %7.0f%%%s\n", r.Name, r.Ours / 1e6, r.Curl / 1e6, ratio * 100,
                r.Target * 100, ratio >= r.Target ? "" : "  below target");
  }
  // 3 means a missed target, as distinct from 1 for a failed setup.
  return met ? 0 : 3;
}
