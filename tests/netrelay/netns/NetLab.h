// Network namespaces for netrelay's tests and benchmark: namespaces joined by
// veth pairs made inside them (nothing is added to the host's own network),
// routers with nftables, and links through vde_switch and wirefilter for
// delay.  Every name carries the lab's prefix; all of it goes with the lab.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/peers/Peers.h"

namespace netlab {

class TNetLab {
public:
  // Prefix: a short word of the caller's ("fotnr" and the process id go in
  // front, so labs of parallel tests never meet).
  explicit TNetLab(const std::string& Prefix);
  ~TNetLab();
  TNetLab(const TNetLab&) = delete;
  TNetLab& operator=(const TNetLab&) = delete;

  // Why a lab cannot be made here (not root, programs missing), or empty.
  static std::string Unavailable();

  // The full name of a namespace of this lab.
  std::string Ns(const std::string& Name) const { return FPrefix + Name; }
  bool AddNamespace(const std::string& Name);
  // A veth pair from A's interface IfA (address AddrA, "10.0.0.1/24") to B's.
  bool Link(const std::string& A, const std::string& IfA, const std::string& AddrA, const std::string& B,
            const std::string& IfB, const std::string& AddrB);
  // The same link through two vde switches joined by wirefilter with the
  // given delay and jitter (milliseconds).
  bool DelayLink(const std::string& A, const std::string& IfA, const std::string& AddrA, const std::string& B,
                 const std::string& IfB, const std::string& AddrB, int DelayMs, int JitterMs);
  bool DefaultRoute(const std::string& Ns, const std::string& Via);
  bool Forwarding(const std::string& Ns);
  // Loads an nftables ruleset into a namespace.
  bool Nft(const std::string& Ns, const std::string& Rules);
  // A router's rules: masquerade out of Wan (fully random ports when Random),
  // no unasked-for packets from outside, and a random drop of DropPercent of
  // what it forwards.
  bool Router(const std::string& Ns, const std::string& Wan, bool Random, int DropPercent);
  // The argument vector prefix that runs a program inside a namespace.
  std::vector<std::string> Exec(const std::string& Ns) const { return {"ip", "netns", "exec", this->Ns(Ns)}; }
  int Run(const std::string& Ns, const std::vector<std::string>& Argv);
  // A program left running in a namespace until the lab goes.
  fotpeers::Process& Start(const std::string& Ns, const std::vector<std::string>& Argv, const std::string& Log);
  // A socket connected to Host:Port from inside a namespace (-1 on failure).
  int ConnectFrom(const std::string& Ns, const std::string& Host, int Port);
  const std::string& Dir() const { return FDir.Path(); }
  std::string Log() const;

private:
  bool Ip(const std::vector<std::string>& Args);
  std::string FPrefix;
  fotpeers::TempDir FDir;
  std::vector<std::string> FNamespaces;
  std::vector<std::unique_ptr<fotpeers::Process>> FProcesses;
  std::vector<std::string> FPidFiles;
  int FSerial = 0;
};

}  // namespace netlab
