// netrelay's file transfer between network namespaces a and b, joined by a
// router r that drops 0%, 1% or 5% of what it forwards, directly and through
// a third client relaying behind the router, beside a socat TCP copy (through
// a socat forwarder on the relay path) and tftp-hpa (512-byte lock-step) on
// the same links.  Medians of three; short retransmission timers so lossy
// runs end, the same for both (netrelay's time-outs scaled by SCALE, tftpd's
// --retransmit SCALE seconds), netrelay unpaced; then once at 0% with
// netrelay's own timers and pacing.
//
//   bench_netrelay [MiB] [tftp MiB] [default-timers MiB] [SCALE]
//                  (200, 30, 50, 0.01)
//
// SCALE 0.01 gives 10 ms timers.  To work on one figure, FOT_BENCH_LOSSES
// (say "0,5") and FOT_BENCH_SIDES (of direct, relayed, tcp, tftp, default)
// run only those; the targets of what did not run are not checked.
//
// Targets: at least 3x tftp at 0%, 10x at 1% and 5%; at least 0.05x TCP at
// 0%, 0.2x at 5%; at 5% at least half of the own 0% rate; relayed at least
// 0.5x direct; with the default timers at least tftp's rate.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/netrelay/netns/NetLab.h"
#include "tests/netrelay/peers/CommProcess.h"

using namespace commpeers;
using netlab::TNetLab;
namespace fs = std::filesystem;

namespace {

const char* const AIp = "10.88.1.2";
const char* const BIp = "10.88.2.2";
const char* const SIp = "10.88.3.2";  // the relay server and the relaying client

double Seconds(std::chrono::steady_clock::time_point T0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

// Whether two files hold the same bytes: every side's copy is checked whole,
// after its time is taken.
bool SameBytes(const std::string& A, const std::string& B) {
  std::ifstream a(A, std::ios::binary), b(B, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || !std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) return false;
    if (a.gcount() == 0) return true;
  }
}

// A copy that arrived with the right size but other bytes is no result.
double Checked(const char* Side, double Rate, const std::string& Source, const std::string& Copy) {
  if (Rate > 0 && !SameBytes(Source, Copy)) {
    std::fprintf(stderr, "%s: the copy differs from its source\n", Side);
    return 0;
  }
  return Rate;
}

// Before a side's time starts, what earlier sides wrote is on disk: its
// write-back would otherwise slow whichever side comes next.
void Settled() { ::sync(); }

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

struct TBench {
  TNetLab Lab{"b"};
  std::unique_ptr<TRelayScript> Script;
  std::string Data;  // a folder for the files
  int NextFile = 1;

  bool Build() {
    for (auto n : {"a", "b", "r", "s"})
      if (!Lab.AddNamespace(n)) return false;
    return Lab.Link("r", "ra", "10.88.1.1/24", "a", "eth0", std::string(AIp) + "/24") &&
           Lab.Link("r", "rb", "10.88.2.1/24", "b", "eth0", std::string(BIp) + "/24") &&
           Lab.Link("r", "rs", "10.88.3.1/24", "s", "eth0", std::string(SIp) + "/24") &&
           Lab.DefaultRoute("a", "10.88.1.1") && Lab.DefaultRoute("b", "10.88.2.1") &&
           Lab.DefaultRoute("s", "10.88.3.1") && Lab.Forwarding("r") && Loss(0);
  }
  bool Loss(int Percent) {
    std::string rules = "flush ruleset\ntable ip fotnr {\n  chain forward_drop {\n"
                        "    type filter hook forward priority 0;\n";
    if (Percent > 0) rules += "    numgen random mod 100 < " + std::to_string(Percent) + " drop\n";
    rules += "  }\n}\n";
    return Lab.Nft("r", rules);
  }
  bool StartServer() {
    Lab.Start("s",
              {"python3", "-u", fotpeers::PeersDir() + "/relayserver.py", "--port", "7000", "--dir", Lab.Dir(),
               "--host", SIp, "--resend-ms", "50", "--account", "a:pa:11", "--account", "b:pb:22", "--account", "c:pc:33", "--account",
               "d:pd:44", "--account", "e:pe:55"},
              Lab.Dir() + "/server.log");
    int fd = Lab.ConnectFrom("s", SIp, 7000);
    if (fd < 0) return false;
    Script = std::make_unique<TRelayScript>(TRelayScript::TConnected{fd});
    // d and e are reported behind proxies, so their traffic goes relayed.
    Script->Cmd("kind 44 4");
    Script->Cmd("kind 55 4");
    return true;
  }
  std::unique_ptr<TFotRelay> Client(const std::string& Ns, const std::string& User, const std::string& Scale,
                                    bool Unpaced) {
    TFotRelay::TOptions o;
    o.Relay = std::string(SIp) + ":7000";
    o.User = User;
    o.Password = "p" + User;
    o.Prefix = Lab.Exec(Ns);
    o.TimeoutScale = Scale;
    if (Unpaced) o.Ini = {"SendFileDelay=0", "LocalSendFileDelay=0", "ProxySendFileDelay=0"};
    auto c = std::make_unique<TFotRelay>(o);
    if (c->Cmd("start") != 0) {
      std::fprintf(stderr, "%s could not log in\n", User.c_str());
      return nullptr;
    }
    return c;
  }
  // Bytes per second of one netrelay transfer of File from S to R, 0 on failure.
  double Netrelay(TFotRelay& S, int Sid, TFotRelay& R, int Rid, const std::string& File, uint64_t Size) {
    int id = NextFile++;
    std::string f = " file=" + std::to_string(id) + " ", l = " local=" + std::to_string(1000 + id) + " ";
    std::string dst = R.File("dst.bin");
    fs::remove(dst);
    S.Cmd("offer " + std::to_string(Rid) + " 1 1 0 " + std::to_string(id) + " " + File);
    if (R.Wait({"notice 60036", f}, 60000).empty()) return 0;
    R.Cmd("answer " + std::to_string(Sid) + " " + std::to_string(id) + " " + std::to_string(1000 + id) + " " + dst);
    if (S.Wait({"notice 61006", f, "cmd=6"}, 60000).empty()) return 0;
    Settled();
    auto t0 = std::chrono::steady_clock::now();
    S.Cmd("sender " + std::to_string(Rid) + " " + std::to_string(id) + " " + std::to_string(1000 + id) + " 11");
    // A transfer that has not ended after ten minutes counts as failed; the
    // last lines of both sides say how it went.
    if (R.Wait({"notice 60002", l, "progress=10000"}, 600000).empty()) {
      for (TFotRelay* side : {&S, &R}) {
        std::vector<std::string> told;
        for (auto& line : side->Lines())
          if (line.rfind("notice 5 ", 0) != 0 && line.rfind("notice 1005 ", 0) != 0 && line.rfind("notice 4 ", 0) != 0)
            told.push_back(line);
        for (size_t i = told.size() > 12 ? told.size() - 12 : 0; i < told.size(); ++i)
          std::fprintf(stderr, "%s: %s\n", side == &S ? "sender" : "receiver", told[i].c_str());
      }
      return 0;
    }
    double s = Seconds(t0);
    if (fs::file_size(dst) != Size) return 0;
    return Checked("netrelay", Size / s, File, dst);
  }
  // A socat TCP copy from a to b, through a forwarder in s when Relayed.
  double Socat(const std::string& File, uint64_t Size, bool Relayed) {
    std::string dst = Data + "/socat.bin";
    fs::remove(dst);
    auto& listen = Lab.Start("b", {"socat", "-u", "TCP-LISTEN:7100,reuseaddr", "OPEN:" + dst + ",creat,trunc"},
                             Lab.Dir() + "/socat-b.log");
    fotpeers::Process* fwd = nullptr;
    if (Relayed)
      fwd = &Lab.Start("s", {"socat", "TCP-LISTEN:7101,reuseaddr", std::string("TCP:") + BIp + ":7100"},
                       Lab.Dir() + "/socat-s.log");
    usleep(200000);
    Settled();
    auto t0 = std::chrono::steady_clock::now();
    std::string target = Relayed ? std::string(SIp) + ":7101" : std::string(BIp) + ":7100";
    int r = Lab.Run("a", {"socat", "-u", "OPEN:" + File, "TCP:" + target});
    // The listener ends when the copy is written.
    while (listen.Running() && Seconds(t0) < 600) usleep(1000);
    double s = Seconds(t0);
    if (fwd) fwd->Stop();
    std::error_code ec;
    if (r != 0 || fs::file_size(dst, ec) != Size) return 0;
    return Checked("socat", Size / s, File, dst);
  }
  // tftp-hpa: tftpd in a serves, the client in b gets.
  double Tftp(const std::string& Name, uint64_t Size) {
    std::string dst = Data + "/tftp.bin";
    fs::remove(dst);
    Settled();
    auto t0 = std::chrono::steady_clock::now();
    int r = Lab.Run("b", {"tftp", "-m", "binary", AIp, "6969", "-c", "get", Name, dst});
    double s = Seconds(t0);
    std::error_code ec;
    if (r != 0 || fs::file_size(dst, ec) != Size) return 0;
    return Checked("tftp", Size / s, Data + "/" + Name, dst);
  }
};

void MakeData(const std::string& Path, uint64_t Size) {
  MakeFile(Path, static_cast<size_t>(Size), 42);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  uint64_t tftpMib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 30;
  uint64_t defMib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 50;
  std::string scale = argc > 4 ? argv[4] : "0.01";
  auto listed = [](const char* Var, const std::string& Item) {
    const char* v = std::getenv(Var);
    if (!v || !*v) return true;
    std::string l = std::string(",") + v + ",";
    return l.find("," + Item + ",") != std::string::npos;
  };
  auto side = [&](const char* Name) { return listed("FOT_BENCH_SIDES", Name); };
  std::string retransmitUs = std::to_string(static_cast<long>(std::strtod(scale.c_str(), nullptr) * 1000000));
  std::string why = TNetLab::Unavailable();
  if (why.empty()) why = fotpeers::MissingPrograms({"python3", "socat", "in.tftpd", "tftp"});
  if (!why.empty()) {
    std::fprintf(stderr, "bench_netrelay: %s\n", why.c_str());
    return 1;
  }
  TBench b;
  b.Data = b.Lab.Dir() + "/data";
  fs::create_directories(b.Data);
  if (!b.Build() || !b.StartServer()) {
    std::fprintf(stderr, "bench_netrelay: the namespaces could not be set up\n%s", b.Lab.Log().c_str());
    return 1;
  }
  uint64_t size = mib << 20, tsize = tftpMib << 20, dsize = defMib << 20;
  std::string big = b.Data + "/big.bin", small = b.Data + "/tftp-src.bin", mid = b.Data + "/default.bin";
  MakeData(big, size);
  MakeData(small, tsize);
  MakeData(mid, dsize);
  b.Lab.Start("a", {"in.tftpd", "-L", "-a", std::string(AIp) + ":6969", "-s", "-u", "root", "-T", retransmitUs, b.Data},
              b.Lab.Dir() + "/tftpd.log");

  auto a = b.Client("a", "a", scale, true), bb = b.Client("b", "b", scale, true);
  auto c = b.Client("s", "c", scale, true);
  auto d = b.Client("a", "d", scale, true), e = b.Client("b", "e", scale, true);
  if (!a || !bb || !c || !d || !e) return 1;
  b.Script->Cmd("candidates 33:" + std::string(SIp) + ":5000");

  struct TRow {
    double Direct = 0, Relayed = 0, Tcp = 0, TcpRelayed = 0, Tftp = 0;
  };
  std::map<int, TRow> rows;
  std::map<std::string, bool> ran;
  for (int loss : {0, 1, 5}) {
    if (!listed("FOT_BENCH_LOSSES", std::to_string(loss))) continue;
    b.Loss(loss);
    std::vector<double> dir, rel, tcp, tcpr, tf;
    for (int i = 0; i < 3; ++i) {
      // Direct and relayed take turns at going first.
      for (int k = 0; k < 2; ++k) {
        if ((k == i % 2) && side("direct")) dir.push_back(b.Netrelay(*a, 11, *bb, 22, big, size));
        if ((k != i % 2) && side("relayed")) rel.push_back(b.Netrelay(*d, 44, *e, 55, big, size));
      }
      if (side("tcp")) tcp.push_back(b.Socat(big, size, false));
      if (side("tcp")) tcpr.push_back(b.Socat(big, size, true));
      if (side("tftp")) tf.push_back(b.Tftp("tftp-src.bin", tsize));
    }
    for (const char* n : {"direct", "relayed", "tcp", "tftp"})
      if (side(n)) ran[n + std::to_string(loss)] = true;
    rows[loss] = {Median(dir), Median(rel), Median(tcp), Median(tcpr), Median(tf)};
    std::printf("loss %d%%: netrelay direct %.2f MB/s, relayed %.2f MB/s; TCP %.2f MB/s, relayed %.2f MB/s; "
                "tftp %.2f MB/s\n",
                loss, rows[loss].Direct / 1e6, rows[loss].Relayed / 1e6, rows[loss].Tcp / 1e6,
                rows[loss].TcpRelayed / 1e6, rows[loss].Tftp / 1e6);
    std::fflush(stdout);
  }
  b.Loss(0);
  a.reset();
  bb.reset();
  double def = 0;
  if (side("default")) {
    auto da = b.Client("a", "a", "1", false), db = b.Client("b", "b", "1", false);
    def = da && db ? b.Netrelay(*da, 11, *db, 22, mid, dsize) : 0;
    ran["default0"] = true;
    std::printf("default timers and pacing, 0%%, %llu MiB: netrelay %.2f MB/s\n",
                static_cast<unsigned long long>(defMib), def / 1e6);
  }
  std::printf("\n");

  auto ratio = [](double A, double B) { return B > 0 ? A / B : 0; };
  bool ok = true;
  // Needs: the rows the figure is made of.
  auto check = [&](const char* What, double Value, double Target, std::vector<std::string> Needs) {
    for (auto& n : Needs)
      if (!ran[n]) {
        std::printf("%-44s     not run\n", What);
        return;
      }
    bool met = Value >= Target;
    ok = ok && met;
    std::printf("%-44s %7.2fx  (target %.2fx) %s\n", What, Value, Target, met ? "met" : "MISSED");
  };
  check("direct / tftp at 0%", ratio(rows[0].Direct, rows[0].Tftp), 3, {"direct0", "tftp0"});
  check("direct / tftp at 1%", ratio(rows[1].Direct, rows[1].Tftp), 10, {"direct1", "tftp1"});
  check("direct / tftp at 5%", ratio(rows[5].Direct, rows[5].Tftp), 10, {"direct5", "tftp5"});
  check("direct / TCP at 0%", ratio(rows[0].Direct, rows[0].Tcp), 0.05, {"direct0", "tcp0"});
  check("direct / TCP at 5%", ratio(rows[5].Direct, rows[5].Tcp), 0.2, {"direct5", "tcp5"});
  check("direct at 5% / direct at 0%", ratio(rows[5].Direct, rows[0].Direct), 0.5, {"direct5", "direct0"});
  for (int loss : {0, 1, 5}) {
    std::string what = "relayed / direct at " + std::to_string(loss) + "%", l = std::to_string(loss);
    check(what.c_str(), ratio(rows[loss].Relayed, rows[loss].Direct), 0.5, {"relayed" + l, "direct" + l});
  }
  check("default timers / tftp at 0%", ratio(def, rows[0].Tftp), 1, {"default0", "tftp0"});
  return ok ? 0 : 2;
}
