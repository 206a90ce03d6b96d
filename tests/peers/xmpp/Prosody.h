// prosody for the chat tests: its own config, folder, port and certificate,
// accounts registered with prosodyctl against the same config.
#pragma once
#include <string>

#include "tests/peers/Peers.h"

namespace fotpeers {

class Prosody : public Peer {
public:
  // Writes the config for the virtual host Host (its certificate made for
  // Host and 127.0.0.1 by the test CA) and picks a free port.
  bool Prepare(const std::string& Host, const TestCA::Cert& Cert);
  // Before or after Start.
  bool Register(const std::string& User, const std::string& Password);
  // Runs prosody in the foreground; true once it accepts connections.
  bool Start();
  const std::string& Host() const { return FHost; }
  // The port and secret of the component "msn.<host>" (made per run).
  int ComponentPort() const { return FComponentPort; }
  const std::string& ComponentSecret() const { return FComponentSecret; }
  std::string ConfigFile() const { return Dir() + "/prosody.cfg.lua"; }
  std::string ServerLog() const { return ReadFile(Dir() + "/prosody.log"); }

private:
  std::string FHost;
  int FComponentPort = 0;
  std::string FComponentSecret;
};

}  // namespace fotpeers
