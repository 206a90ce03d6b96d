// Uploads one file (50 MiB unless FOT_BENCH_FTP_MB says otherwise) to vsftpd
// on 127.0.0.1 with TFtpClient and with curl -T, plain and with AUTH TLS
// (vsftpd requiring TLS session reuse, as it ships).  The client runs as its
// callers use it: its default pieces of 1024 bytes, and the 8192 bytes the
// transfer engine's file-server sessions set.  Every round uploads with
// curl and the client at both sizes, in an order that turns each round;
// each is timed from connecting to logging out and its file checked on the
// server.  Printed: median speeds, the median of the rounds' ratios to curl
// and its spread, against the targets 0.8 (1024) and 0.95 (8192).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Pub/SSLInterface.h"
#include "Pub/ZNFtp.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/FtpPeers.h"

using namespace fotpeers;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void MakeFile(const std::string& Name, int64_t Size) {
  std::mt19937_64 g(1);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  for (auto& x : block) x = g();
  std::ofstream out(Name, std::ios::binary);
  for (int64_t left = Size; left > 0;) {
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * 8));
    block[0] ^= static_cast<uint64_t>(left);  // no two blocks alike
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

// The upload arrived whole: same size, same bytes.
bool SameFile(const std::string& A, const std::string& B) {
  if (!fs::exists(B) || fs::file_size(A) != fs::file_size(B)) return false;
  std::ifstream a(A, std::ios::binary), b(B, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  while (a && b) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || !std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) return false;
  }
  return true;
}

// Seconds of one upload with TFtpClient, login to logout; 0 when it failed.
double ClientUpload(const Vsftpd& Srv, const std::string& File, uint8_t Mode, int32_t Buffer) {
  TFtpClient c;
  c.Control()->SetHost("127.0.0.1");
  c.Control()->SetPort(std::to_string(Srv.Port()));
  c.User = FtpTestUser::Name();
  c.Password = FtpTestUser::Password();
  c.SecurityMode = Mode;
  c.BufferSize = Buffer;
  int64_t last = -1;
  bool monotonic = true;
  c.OnProgress = [&](TObject*, int64_t P, int64_t) {
    monotonic = monotonic && P >= last;
    last = P;
  };
  auto start = std::chrono::steady_clock::now();
  bool ok = c.Login();
  {
    TFileStream s(Utf8ToWide(File), fmOpenRead | fmShareDenyNone);
    ok = ok && c.Upload(&s, "client.bin", false);
    ok = ok && monotonic && last == s.Size();
  }
  c.Logout();
  double t = Seconds(start);
  ok = ok && SameFile(File, Srv.Root() + "/client.bin");
  if (!ok) std::fprintf(stderr, "client upload (%d) failed: %s\n", Buffer, c.GetReplyText().c_str());
  fs::remove(Srv.Root() + "/client.bin");
  return ok ? t : 0;
}

double CurlUpload(const Vsftpd& Srv, const std::string& File, bool Tls, const std::string& CAFile,
                  const std::string& Netrc) {
  std::vector<std::string> argv{"curl", "-sS", "--netrc-file", Netrc, "-T", File,
                                "ftp://127.0.0.1:" + std::to_string(Srv.Port()) + "/curl.bin"};
  if (Tls) argv.insert(argv.end(), {"--ssl-reqd", "--cacert", CAFile});
  auto start = std::chrono::steady_clock::now();
  int r = Run(argv, Srv.Dir() + "/curl.log");
  double t = Seconds(start);
  bool ok = r == 0 && SameFile(File, Srv.Root() + "/curl.bin");
  fs::remove(Srv.Root() + "/curl.bin");
  if (!ok) std::fprintf(stderr, "curl failed: %s\n", ReadFile(Srv.Dir() + "/curl.log").c_str());
  return ok ? t : 0;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t n = V.size();
  return n == 0 ? 0 : n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

}  // namespace

int main() {
  int64_t mb = 50;
  if (const char* e = std::getenv("FOT_BENCH_FTP_MB")) mb = std::max<int64_t>(1, std::atoll(e));
  int rounds = 7;
  if (const char* e = std::getenv("FOT_BENCH_FTP_ROUNDS")) rounds = std::max(1, std::atoi(e));
  TempDir dir;
  std::string file = dir.File("upload.bin");
  MakeFile(file, mb << 20);
  const double bytes = static_cast<double>(fs::file_size(file));
  TestCA ca;
  TestCA::Cert cert = ca.Make("ftp", {"127.0.0.1"});
  SetSSLExtraCAFile(ca.CAFile());
  std::string netrc = dir.File("netrc");
  WriteFile(netrc, std::string("machine 127.0.0.1 login ") + FtpTestUser::Name() + " password " +
                       FtpTestUser::Password() + "\n");
  std::printf("upload of %lld MiB to vsftpd on 127.0.0.1, %d rounds; medians (spread of the ratio: min..max)\n",
              static_cast<long long>(mb), rounds);
  std::printf("%-9s %9s | %-32s | %-32s\n", "", "curl -T", "client, 1024-byte pieces", "client, 8192-byte pieces");
  std::printf("%-9s %9s | %8s %6s %10s %5s | %8s %6s %10s %5s\n", "mode", "MB/s", "MB/s", "ratio", "spread",
              ">=0.8", "MB/s", "ratio", "spread", ">=.95");
  int failures = 0;
  bool met = true;
  for (bool tls : {false, true}) {
    Vsftpd srv;
    if (!srv.Start(tls ? FtpTls::Explicit : FtpTls::None, &cert)) {
      std::fprintf(stderr, "vsftpd did not start: %s\n", srv.Log().c_str());
      return 1;
    }
    uint8_t mode = tls ? fsmExplicitTLS : fsmPlain;
    std::vector<double> curl, small, large, rsmall, rlarge;
    for (int r = 0; r < rounds; ++r) {
      double t[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        int which = (r + k) % 3;
        if (which == 0) t[0] = CurlUpload(srv, file, tls, ca.CAFile(), netrc);
        if (which == 1) t[1] = ClientUpload(srv, file, mode, 1024);
        if (which == 2) t[2] = ClientUpload(srv, file, mode, 8192);
      }
      if (t[0] == 0 || t[1] == 0 || t[2] == 0) {
        ++failures;
        continue;
      }
      curl.push_back(bytes / t[0] / 1e6);
      small.push_back(bytes / t[1] / 1e6);
      large.push_back(bytes / t[2] / 1e6);
      rsmall.push_back(t[0] / t[1]);
      rlarge.push_back(t[0] / t[2]);
    }
    if (curl.empty()) continue;
    double ms = Median(rsmall), ml = Median(rlarge);
    bool ok = ms >= 0.8 && ml >= 0.95;
    met = met && ok;
    std::printf("%-9s %9.1f | %8.1f %6.2f %4.2f..%4.2f %5s | %8.1f %6.2f %4.2f..%4.2f %5s\n",
                tls ? "AUTH TLS" : "plain", Median(curl), Median(small), ms,
                *std::min_element(rsmall.begin(), rsmall.end()), *std::max_element(rsmall.begin(), rsmall.end()),
                ms >= 0.8 ? "yes" : "NO", Median(large), ml, *std::min_element(rlarge.begin(), rlarge.end()),
                *std::max_element(rlarge.begin(), rlarge.end()), ml >= 0.95 ? "yes" : "NO");
    std::fflush(stdout);
  }
  if (failures) std::printf("%d rounds had a failed upload\n", failures);
  return failures || !met ? 1 : 0;
}
