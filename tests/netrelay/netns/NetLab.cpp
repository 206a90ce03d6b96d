/*
 * Builds small test networks out of Linux network namespaces by running ip, nft and the vde tools,
 * and takes them down in the destructor. A caller adds namespaces first, joins them with Link or
 * DelayLink, sets routes or router rules, and then runs programs inside through Run, Start or
 * ConnectFrom. Ns turns a caller's short name into the system-wide one. Namespaces, pid files and
 * processes are recorded as they come into being, so a setup step that fails halfway just returns
 * false and leaves the undoing to the destructor.
 */
#include "tests/netrelay/netns/NetLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace netlab {

TNetLab::TNetLab(const std::string& Prefix) {
  // Prefix has to be letters only, because the scan below reads a name back as letters, digits,
  // dash: a digit at its end would run into the process id.
  FPrefix = "fotnr" + Prefix + std::to_string(getpid()) + "-";
  // A lab whose process died without cleaning up goes now: its name says
  // which process made it.
  std::error_code ec;
  // With the error code passed in, a directory that cannot be opened gives an empty range instead
  // of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind("fotnr", 0) != 0) continue;
    // Five is the length of "fotnr". In "fotnrab4242-vde1" i stops at 7 and j at 11, so the owner
    // is process 4242.
    size_t i = 5;
    while (i < n.size() && std::isalpha(static_cast<unsigned char>(n[i]))) ++i;
    size_t j = i;
    while (j < n.size() && std::isdigit(static_cast<unsigned char>(n[j]))) ++j;
    if (j == i || j >= n.size() || n[j] != '-') continue;
    pid_t owner = static_cast<pid_t>(std::stol(n.substr(i, j - i)));
    // Signal 0 only asks whether the process exists. Other errors, such as a lack of permission,
    // mean that it does, so ESRCH alone counts as dead.
    if (kill(owner, 0) != 0 && errno == ESRCH) fotpeers::Run({"ip", "netns", "del", n}, FDir.File("lab.log"));
  }
}

TNetLab::~TNetLab() {
  // A namespace lives on while a process is inside it, even once its name is gone, so programs are
  // stopped before the names are deleted.
  for (auto it = FProcesses.rbegin(); it != FProcesses.rend(); ++it) (*it)->Stop();
  for (const auto& pidFile : FPidFiles) {
    std::ifstream f(pidFile);
    int pid = 0;
    // Zero or a negative number would make kill address whole process groups. A pid file that is
    // missing or holds no number is passed over.
    if (f >> pid && pid > 0) kill(pid, SIGTERM);
  }
  // Deleting a namespace takes its interfaces with it.
  for (auto it = FNamespaces.rbegin(); it != FNamespaces.rend(); ++it)
    fotpeers::Run({"ip", "netns", "del", *it}, FDir.File("lab.log"));
}

std::string TNetLab::Unavailable() {
  if (geteuid() != 0) return "network namespaces need root";
  return fotpeers::MissingPrograms({"ip", "nft"});
}

std::string TNetLab::Log() const { return fotpeers::ReadFile(FDir.File("lab.log")); }

bool TNetLab::Ip(const std::vector<std::string>& Args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return fotpeers::Run(argv, FDir.File("lab.log")) == 0;
}

bool TNetLab::AddNamespace(const std::string& Name) {
  if (!Ip({"netns", "add", Ns(Name)})) return false;
  // Recorded before the loopback step, so the destructor deletes the namespace even when that step
  // fails. Loopback starts out down in a new namespace.
  FNamespaces.push_back(Ns(Name));
  return Ip({"-n", Ns(Name), "link", "set", "lo", "up"});
}

bool TNetLab::Link(const std::string& A, const std::string& IfA, const std::string& AddrA, const std::string& B,
                   const std::string& IfB, const std::string& AddrB) {
  // Each end is made directly in its own namespace, so IfA and IfB may even be the same name.
  return Ip({"link", "add", "name", IfA, "netns", Ns(A), "type", "veth", "peer", "name", IfB, "netns", Ns(B)}) &&
         Ip({"-n", Ns(A), "addr", "add", AddrA, "dev", IfA}) && Ip({"-n", Ns(B), "addr", "add", AddrB, "dev", IfB}) &&
         Ip({"-n", Ns(A), "link", "set", IfA, "up"}) && Ip({"-n", Ns(B), "link", "set", IfB, "up"});
}

bool TNetLab::DelayLink(const std::string& A, const std::string& IfA, const std::string& AddrA, const std::string& B,
                        const std::string& IfB, const std::string& AddrB, int DelayMs, int JitterMs) {
  // The switches make their taps inside a namespace of their own; each tap
  // then moves to its side.
  std::string vde = "vde" + std::to_string(++FSerial);
  // Registered like any other namespace, so it goes with the lab.
  if (!AddNamespace(vde)) return false;
  std::string s1 = FDir.File(vde + "-a"), s2 = FDir.File(vde + "-b");
  std::string p1 = s1 + ".pid", p2 = s2 + ".pid", pw = FDir.File(vde + "-wire.pid");
  auto exec = Exec(vde);
  auto run = [&](std::vector<std::string> Argv) {
    std::vector<std::string> a = exec;
    a.insert(a.end(), Argv.begin(), Argv.end());
    return fotpeers::Run(a, FDir.File("lab.log")) == 0;
  };
  // Here -d sends the switch to the background, which lets Run return; for wirefilter below, -d is
  // the delay. Both taps exist side by side in this namespace for a while, so IfA and IfB must
  // differ, unlike in Link.
  if (!run({"vde_switch", "-s", s1, "-t", IfA, "-d", "-p", p1})) return false;
  FPidFiles.push_back(p1);
  if (!run({"vde_switch", "-s", s2, "-t", IfB, "-d", "-p", p2})) return false;
  FPidFiles.push_back(p2);
  // A delay of 40 with a jitter of 5 becomes "40+5"; without jitter it is plain "40".
  std::string d = std::to_string(DelayMs) + (JitterMs ? "+" + std::to_string(JitterMs) : "");
  if (!run({"wirefilter", "-v", s1 + ":" + s2, "-d", d, "--daemon", "--pidfile", pw})) return false;
  FPidFiles.push_back(pw);
  // Moving an interface to another namespace drops its addresses and takes it down, so addresses
  // and "up" come after the move.
  return Ip({"-n", Ns(vde), "link", "set", IfA, "netns", Ns(A)}) &&
         Ip({"-n", Ns(vde), "link", "set", IfB, "netns", Ns(B)}) &&
         Ip({"-n", Ns(A), "addr", "add", AddrA, "dev", IfA}) && Ip({"-n", Ns(B), "addr", "add", AddrB, "dev", IfB}) &&
         Ip({"-n", Ns(A), "link", "set", IfA, "up"}) && Ip({"-n", Ns(B), "link", "set", IfB, "up"});
}

bool TNetLab::DefaultRoute(const std::string& N, const std::string& Via) {
  return Ip({"-n", Ns(N), "route", "add", "default", "via", Via});
}

bool TNetLab::Forwarding(const std::string& N) {
  // The kernel keeps this setting per namespace, so the host's own forwarding stays as it was.
  return Run(N, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) == 0;
}

int TNetLab::Run(const std::string& N, const std::vector<std::string>& Argv) {
  std::vector<std::string> a = Exec(N);
  a.insert(a.end(), Argv.begin(), Argv.end());
  return fotpeers::Run(a, FDir.File("lab.log"));
}

bool TNetLab::Nft(const std::string& N, const std::string& Rules) {
  // The serial number gives each ruleset its own file, so a second one for the same namespace does
  // not overwrite the first.
  std::string f = FDir.File(N + "-" + std::to_string(++FSerial) + ".nft");
  fotpeers::WriteFile(f, Rules);
  return Run(N, {"nft", "-f", f}) == 0;
}

bool TNetLab::Router(const std::string& N, const std::string& Wan, bool Random, int DropPercent) {
  // Unasked-for packets from outside are dropped before their connection is
  // confirmed, as home routers do: an early probe leaves no entry behind that
  // would make the router choose another port for the answer going out.
  std::string rules = "table ip fotnr {\n"
                      "  chain post {\n"
                      "    type nat hook postrouting priority 100;\n"
                      "    oifname \"" + Wan + "\" masquerade" + (Random ? " fully-random" : "") + "\n"
                      "  }\n"
                      "  chain in {\n"
                      "    type filter hook input priority 0;\n"
                      "    iifname \"" + Wan + "\" ct state new drop\n"
                      "  }\n";
  // The generator yields 0 to 99, so a DropPercent of 5 drops on 0 to 4, five packets in a hundred
  // on average. At zero the chain is left out.
  if (DropPercent > 0)
    rules += "  chain forward_drop {\n"
             "    type filter hook forward priority 0;\n"
             "    numgen random mod 100 < " + std::to_string(DropPercent) + " drop\n"
             "  }\n";
  rules += "}\n";
  // Loading adds to a table that already exists, so a second call for the same namespace would
  // stack its rules on the first.
  return Forwarding(N) && Nft(N, rules);
}

fotpeers::Process& TNetLab::Start(const std::string& N, const std::vector<std::string>& Argv, const std::string& Log) {
  std::vector<std::string> a = Exec(N);
  a.insert(a.end(), Argv.begin(), Argv.end());
  // Held by pointer, so the reference handed out stays valid when the vector grows.
  FProcesses.push_back(std::make_unique<fotpeers::Process>());
  FProcesses.back()->Start(a, Log);
  return *FProcesses.back();
}

int TNetLab::ConnectFrom(const std::string& N, const std::string& Host, int Port) {
  int fd = -1;
  // A socket belongs to the namespace of the thread that made it.
  std::thread t([&] {
    int nsfd = open(("/run/netns/" + Ns(N)).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) return;
    // setns moves only the calling thread, which is why a helper thread does this and the caller
    // stays in its own namespace.
    bool in = setns(nsfd, CLONE_NEWNET) == 0;
    close(nsfd);
    if (!in) return;
    // Tries for up to ten seconds, so a server that was only just started has time to listen. Host
    // must be a dotted IPv4 address; names are not looked up.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(Port));
      inet_pton(AF_INET, Host.c_str(), &a.sin_addr);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd = s;
        return;
      }
      // A socket whose connect failed is not reliably usable again, so each try makes a new one.
      close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The join comes before fd is read. The descriptor belongs to the whole process, so it outlives
  // the thread, and the caller closes it.
  t.join();
  return fd;
}

}  // namespace netlab
