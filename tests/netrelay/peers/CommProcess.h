// netrelay between processes: fotrelay clients driven through their standard
// input and output, and the relay server stand-in's script port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/Peers.h"

namespace commpeers {

// One fotrelay process, run from a program folder of its own.
class TFotRelay {
public:
  struct TOptions {
    std::string Relay;  // host:port
    std::string User, Password;
    std::string Socks, SocksUser, SocksPassword;
    std::vector<std::string> Ini;  // Key=Value of [Comm]
    std::string TimeoutScale = "0.1";
    // Runs the program through this prefix (e.g. ip netns exec NAME).
    std::vector<std::string> Prefix;
  };
  explicit TFotRelay(const TOptions& O);
  ~TFotRelay();
  TFotRelay(const TFotRelay&) = delete;
  TFotRelay& operator=(const TFotRelay&) = delete;

  // Sends a command line and waits for its answer "<word> <result>";
  // INT32_MIN when none came.
  int Cmd(const std::string& Line, int TimeoutMs = 30000);
  // Waits for a line that contains every one of Parts, from the first line on
  // (or after the Nth seen); the line or empty.
  std::string Wait(const std::vector<std::string>& Parts, int TimeoutMs = 30000);
  // How many lines so far contain every one of Parts.
  size_t Count(const std::vector<std::string>& Parts);
  std::vector<std::string> Lines();
  const std::string& Home() const { return FHome.Path(); }
  std::string File(const std::string& Name) const { return FHome.File(Name); }
  bool Running();

private:
  void ReadLoop();
  fotpeers::TempDir FHome;
  int FPid = -1;
  int FIn = -1, FOut = -1;
  std::thread FReader;
  std::mutex FLock;
  std::condition_variable FCv;
  std::vector<std::string> FLines;
  bool FEnded = false;
};

// The relay server stand-in's script.
class TRelayScript {
public:
  explicit TRelayScript(int Port, const std::string& Host = "127.0.0.1") : FPort(Port), FHost(Host) {}
  // Over a connection made elsewhere (in another network namespace).
  struct TConnected {
    int Fd;
  };
  explicit TRelayScript(TConnected C) : FPort(0), FFd(C.Fd) {}
  ~TRelayScript();
  // The answer lines (without the closing "."); empty on failure.
  std::vector<std::string> Cmd(const std::string& Line);

private:
  int FPort;
  std::string FHost;
  int FFd = -1;
};

std::string FileMd5(const std::string& Path);
// A file of N pseudo-random bytes.
void MakeFile(const std::string& Path, size_t N, uint32_t Seed);
// The number after "key=" in a notice line.
long Field(const std::string& Line, const std::string& Key);

}  // namespace commpeers
