// Uploads one file (1 GiB unless FOT_BENCH_FTP_MB says otherwise) to vsftpd
// on 127.0.0.1 with TFtpClient and with curl -T, plain and with AUTH TLS, and
// prints the speeds and the client's share of curl's speed.  The client runs
// with its own piece size of 1024 bytes and that send buffer, with 1024-byte
// pieces and the system's send buffer, and with 64 KiB pieces, to show what
// each costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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

// MB/s of one upload with TFtpClient; 0 when it failed.
double ClientUpload(const Vsftpd& Srv, const std::string& File, uint8_t Mode, int32_t Buffer, bool SizeSendBuffer) {
  TFtpClient c;
  c.Control()->SetHost("127.0.0.1");
  c.Control()->SetPort(std::to_string(Srv.Port()));
  c.User = FtpTestUser::Name();
  c.Password = FtpTestUser::Password();
  c.SecurityMode = Mode;
  c.BufferSize = Buffer;
  c.SizeSendBuffer = SizeSendBuffer;
  // timed like curl: login included
  auto start = std::chrono::steady_clock::now();
  if (!c.Login()) return 0;
  TFileStream s(Utf8ToWide(File), fmOpenRead | fmShareDenyNone);
  bool ok = c.Upload(&s, "client.bin", false);
  double t = Seconds(start);
  c.Logout();
  fs::remove(Srv.Root() + "/client.bin");
  return ok ? static_cast<double>(s.Size()) / t / 1e6 : 0;
}

double CurlUpload(const Vsftpd& Srv, const std::string& File, bool Tls, const std::string& CAFile,
                  const std::string& Netrc) {
  std::vector<std::string> argv{"curl", "-sS", "--netrc-file", Netrc, "-T", File,
                                "ftp://127.0.0.1:" + std::to_string(Srv.Port()) + "/curl.bin"};
  if (Tls) argv.insert(argv.end(), {"--ssl-reqd", "--cacert", CAFile});
  auto start = std::chrono::steady_clock::now();
  int r = Run(argv, Srv.Dir() + "/curl.log");
  double t = Seconds(start);
  double size = static_cast<double>(fs::file_size(File));
  bool ok = r == 0 && fs::exists(Srv.Root() + "/curl.bin") && fs::file_size(Srv.Root() + "/curl.bin") == size;
  fs::remove(Srv.Root() + "/curl.bin");
  if (!ok) std::fprintf(stderr, "curl failed: %s\n", ReadFile(Srv.Dir() + "/curl.log").c_str());
  return ok ? size / t / 1e6 : 0;
}

}  // namespace

int main() {
  int64_t mb = 1024;
  if (const char* e = std::getenv("FOT_BENCH_FTP_MB")) mb = std::max<int64_t>(1, std::atoll(e));
  TempDir dir;
  std::string file = dir.File("upload.bin");
  MakeFile(file, mb << 20);
  TestCA ca;
  TestCA::Cert cert = ca.Make("ftp", {"127.0.0.1"});
  SetSSLExtraCAFile(ca.CAFile());
  std::string netrc = dir.File("netrc");
  WriteFile(netrc, std::string("machine 127.0.0.1 login ") + FtpTestUser::Name() + " password " +
                       FtpTestUser::Password() + "\n");
  std::printf("upload of %lld MiB to vsftpd on 127.0.0.1\n", static_cast<long long>(mb));
  std::printf("%-9s %10s | %-24s | %-24s | %-24s\n", "", "curl", "client: 1K, 1K buffer", "1K, system buffer",
              "64K, 64K buffer");
  std::printf("%-9s %10s | %12s %11s | %12s %11s | %12s %11s\n", "mode", "MB/s", "MB/s", "of curl", "MB/s",
              "of curl", "MB/s", "of curl");
  int failures = 0;
  for (bool tls : {false, true}) {
    Vsftpd srv;
    if (!srv.Start(tls ? FtpTls::Explicit : FtpTls::None, &cert)) {
      std::fprintf(stderr, "vsftpd did not start: %s\n", srv.Log().c_str());
      return 1;
    }
    uint8_t mode = tls ? fsmExplicitTLS : fsmPlain;
    double curl = CurlUpload(srv, file, tls, ca.CAFile(), netrc);
    double small = ClientUpload(srv, file, mode, 1024, true);
    double sysbuf = ClientUpload(srv, file, mode, 1024, false);
    double big = ClientUpload(srv, file, mode, 65536, true);
    failures += (curl == 0) + (small == 0) + (sysbuf == 0) + (big == 0);
    auto pct = [&](double v) { return curl > 0 ? 100 * v / curl : 0; };
    std::printf("%-9s %10.1f | %12.1f %10.0f%% | %12.1f %10.0f%% | %12.1f %10.0f%%\n", tls ? "AUTH TLS" : "plain",
                curl, small, pct(small), sysbuf, pct(sysbuf), big, pct(big));
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}
