// What the tests of programs talking to each other share: a runtime folder,
// registry and display of their own for the programs they start, and waits
// (in real time: other processes) for what those programs print.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/peers/Peers.h"

namespace proctest {

// The environment the started programs inherit: their bus, mutexes and
// registry are not those of other tests running now.  Undone when it goes.
class TPrivateSession {
public:
  explicit TPrivateSession(const fotpeers::TempDir& Dir) {
    ::mkdir(Dir.File("run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", Dir.File("run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    ::setenv("FOTARIN_MACHINE_ROOT", Dir.File("machine").c_str(), 1);
    ::setenv("FOTARIN_DISPLAY", "headless", 1);
  }
  ~TPrivateSession() {
    for (const char* v : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "FOTARIN_MACHINE_ROOT", "FOTARIN_DISPLAY", "DISPLAY"})
      ::unsetenv(v);
  }
};

// Waits until the log holds Line as a line of its own (Whole) or anywhere.
inline bool WaitFor(const std::string& Log, const std::string& Line, int Ms = 15000, bool Whole = true) {
  for (int i = 0; i < Ms / 20; ++i) {
    if (fotpeers::ReadFile(Log).find(Whole ? Line + "\n" : Line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline bool WaitEnded(fotpeers::Process& P, int Ms = 15000) {
  for (int i = 0; i < Ms / 20 && P.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !P.Running();
}

}  // namespace proctest
