// A private X server for tests: Xvfb on a display number nobody uses, in its
// own process group, stopped with the object (and when the test dies).
#pragma once

#include <string>
#include <vector>

#include "tests/peers/Peers.h"

namespace fotpeers {

struct XvfbScreen {
  int Width = 800, Height = 600;
};

class Xvfb {
public:
  ~Xvfb() { Stop(); }
  // Screens beyond the first are joined with Xinerama; Extra goes on the
  // command line (such as "-extension", "MIT-SCREEN-SAVER").  False when
  // Xvfb is missing or no display came up.  The server goes when the
  // thread that started it ends (the parent-death signal is the thread's).
  bool Start(const std::vector<XvfbScreen>& Screens = {XvfbScreen{}}, const std::vector<std::string>& Extra = {});
  void Stop() { FProc.Stop(); }
  // ":N"
  const std::string& Display() const { return FDisplay; }
  std::string Log() const { return ReadFile(FLog); }

private:
  TempDir FDir;
  Process FProc;
  std::string FDisplay, FLog;
};

// The process named in display N's lock file, or -1 when there is none.
long XLockHolder(int N);

// Runs an X client program (argument vector) on Display to its end; its
// exit status.
int RunOnDisplay(const std::string& Display, const std::vector<std::string>& Argv, const std::string& LogFile = "");

}  // namespace fotpeers
