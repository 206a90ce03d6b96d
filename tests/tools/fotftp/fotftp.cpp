// fotftp: uploads a file through TFtpClient and prints every command and
// reply line (the password masked), then the server's hash of the uploaded
// range beside the local one when the server offers XCRC.
//
//   fotftp [options] HOST PORT FILE [REMOTE-NAME]
//     --user U                 login name (default "anonymous")
//     --password W             password (or FOTFTP_PASSWORD)
//     --tls none|explicit|explicit-ssl|implicit
//                              explicit: AUTH TLS; explicit-ssl: AUTH SSL
//     --clear-data             data connection without TLS (PROT C)
//     --dir A/B/C              remote folder, made when missing
//     --resume                 continue a partial remote file (SIZE, REST)
//     --socks5 H:P             SOCKS5 proxy for control and data
//     --proxy-user U           (and FOTFTP_PROXY_PASSWORD)
//     --cafile F               extra trusted CA certificates (PEM)
//     --buffer N               bytes per send (default 1024)
//     --timeout MS             wait for each reply line (default 20000)
// Exit status 0 when the upload succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Pub/SSLInterface.h"
#include "Pub/ZNFtp.h"
#include "platform/rtl/StrUtils.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fotftp [--user U] [--password W] [--tls none|explicit|explicit-ssl|implicit]\n"
               "              [--clear-data] [--dir A/B] [--resume] [--socks5 H:P] [--proxy-user U]\n"
               "              [--cafile F] [--buffer N] [--timeout MS] HOST PORT FILE [REMOTE-NAME]\n");
  return 2;
}

std::string BaseName(const std::string& Path) {
  size_t p = Path.find_last_of('/');
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

}  // namespace

int main(int argc, char** argv) {
  TFtpClient c;
  std::string tls = "none", dir, socks, proxyUser, host, port, file, remote;
  bool resume = false;
  c.User = "anonymous";
  if (const char* p = std::getenv("FOTFTP_PASSWORD")) c.Password = p;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::exit(Usage());
      }
      return argv[++i];
    };
    if (a == "--user") c.User = next();
    else if (a == "--password") c.Password = next();
    else if (a == "--tls") tls = next();
    else if (a == "--clear-data") c.ProtectData = false;
    else if (a == "--dir") dir = next();
    else if (a == "--resume") resume = true;
    else if (a == "--socks5") socks = next();
    else if (a == "--proxy-user") proxyUser = next();
    else if (a == "--cafile") SetSSLExtraCAFile(next());
    else if (a == "--buffer") c.BufferSize = std::max(1, std::atoi(next().c_str()));
    else if (a == "--timeout") c.Timeout = std::atoi(next().c_str());
    else if (a.size() > 1 && a[0] == '-') return Usage();
    else pos.push_back(a);
  }
  if (pos.size() < 3 || pos.size() > 4) return Usage();
  host = pos[0];
  port = pos[1];
  file = pos[2];
  remote = pos.size() == 4 ? pos[3] : BaseName(file);
  if (tls == "none") c.SecurityMode = fsmPlain;
  else if (tls == "explicit") c.SecurityMode = fsmExplicitTLS;
  else if (tls == "explicit-ssl") c.SecurityMode = fsmExplicitSSL;
  else if (tls == "implicit") c.SecurityMode = fsmImplicitTLS;
  else return Usage();

  c.Control()->SetHost(host);
  c.Control()->SetPort(port);
  if (!socks.empty()) {
    size_t colon = socks.rfind(':');
    if (colon == std::string::npos) return Usage();
    const char* pw = std::getenv("FOTFTP_PROXY_PASSWORD");
    c.Control()->Proxy()->SetProxyInfo(
        {2, socks.substr(0, colon), socks.substr(colon + 1), proxyUser, pw ? pw : "", ""});
  }
  c.OnCommand = [](TObject*, const AnsiString& L) { std::printf("> %s\n", L.c_str()); };
  c.OnReplyLine = [](TObject*, const AnsiString& L) { std::printf("< %s\n", L.c_str()); };

  std::unique_ptr<TFileStream> s;
  try {
    s = std::make_unique<TFileStream>(Utf8ToWide(file), fmOpenRead | fmShareDenyNone);
  } catch (const Exception& e) {
    std::fprintf(stderr, "fotftp: %s\n", e.what());
    return 1;
  }
  auto failed = [&](const char* What) {
    const TNetFailure& f = c.Failure();
    std::fprintf(stderr, "fotftp: %s: %s [%s] (reply %u, state %u, socket error %d)\n", What,
                 f.Failed() ? f.Message.c_str() : "failed", NetErrorKindName(f.Kind), c.LastReplyCode, c.ErrorState,
                 c.LastSocketError);
  };
  bool loggedIn;
  try {
    loggedIn = c.Login();
  } catch (const Exception&) {
    loggedIn = false;  // the SOCKS5 handshake raises; the failure says why
  }
  if (!loggedIn) {
    failed("login failed");
    return 1;
  }
  // the remote folder, one step at a time, made where missing
  size_t start = 0;
  while (start < dir.size()) {
    size_t end = dir.find('/', start);
    std::string part = dir.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? dir.size() : end + 1;
    if (part.empty()) continue;
    if (!c.ChangeDir(part) && !(c.MakeDir(part) && c.ChangeDir(part))) {
      failed(("cannot reach folder " + part).c_str());
      return 1;
    }
  }
  int64_t from = 0;
  if (resume) {
    c.SendCommand("TYPE", "I", {200});  // some servers give sizes in image type only
    int64_t have = c.GetFileSize(remote);
    if (have > 0 && have <= s->Size()) from = have;
  }
  s->SetPosition(from);
  bool ok = c.Upload(s.get(), remote, resume && from > 0);
  std::printf("upload %s: %lld of %lld bytes from %lld\n", ok ? "done" : "failed", static_cast<long long>(c.Position),
              static_cast<long long>(s->Size()), static_cast<long long>(from));
  if (!ok) failed("upload failed");
  if (ok && c.HasFeature("XCRC")) {
    int64_t size = s->Size();
    int64_t remoteCrc = c.GetRemoteCRC(remote, from, size);
    uint32_t local = StreamRangeCRC32(s.get(), from, size);
    std::printf("XCRC %lld..%lld: server %08llX local %08X %s\n", static_cast<long long>(from),
                static_cast<long long>(size), static_cast<unsigned long long>(remoteCrc), local,
                static_cast<uint32_t>(remoteCrc) == local ? "match" : "DIFFER");
  }
  c.Logout();
  return ok ? 0 : 1;
}
