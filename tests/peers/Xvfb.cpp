#include "tests/peers/Xvfb.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fotpeers {

long XLockHolder(int N) {
  std::string text;
  if (FILE* f = std::fopen(("/tmp/.X" + std::to_string(N) + "-lock").c_str(), "r")) {
    char buf[32] = {};
    size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    text.assign(buf, got);
  }
  char* end = nullptr;
  long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() ? pid : -1;
}

namespace {

bool Exists(const std::string& Path) {
  struct stat st;
  return stat(Path.c_str(), &st) == 0;
}

// True once the server accepts on its socket.
bool Accepts(int N) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", N);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Display N is held by a live server, or may be: a server that was killed
// leaves its lock file and socket behind, and a new one takes both over.
bool Held(int N) {
  long holder = XLockHolder(N);
  if (holder > 0) return kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM;
  return Exists("/tmp/.X" + std::to_string(N) + "-lock") || Exists("/tmp/.X11-unix/X" + std::to_string(N));
}

}  // namespace

bool Xvfb::Start(const std::vector<XvfbScreen>& Screens, const std::vector<std::string>& Extra) {
  std::string prog = FindProgram("Xvfb");
  if (prog.empty() || Screens.empty()) return false;
  FLog = FDir.File("xvfb.log");
  // Numbers far from the ones people use; a lost race moves on to the next.
  // A server that ends by itself while nobody holds its number did not lose
  // a race: after a few of those the log says why.
  int failed = 0;
  for (int n = 90 + static_cast<int>(getpid() % 400); n < 1000 && failed < 5; ++n) {
    if (Held(n)) continue;
    std::vector<std::string> argv = {prog, ":" + std::to_string(n), "-nolisten", "tcp", "-noreset", "-br"};
    if (Screens.size() > 1) argv.push_back("+xinerama");
    for (size_t i = 0; i < Screens.size(); ++i) {
      argv.push_back("-screen");
      argv.push_back(std::to_string(i));
      argv.push_back(std::to_string(Screens[i].Width) + "x" + std::to_string(Screens[i].Height) + "x24");
    }
    argv.insert(argv.end(), Extra.begin(), Extra.end());
    if (!FProc.Start(argv, FLog)) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && FProc.Running()) {
      if (Accepts(n)) {
        // Two servers may start on one number at the same moment: the one
        // that loses exits, but the socket it waited for accepts, the winner's.
        if (XLockHolder(n) != FProc.Pid()) break;
        FDisplay = ":" + std::to_string(n);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!FProc.Running() && !Held(n)) ++failed;
    FProc.Stop();
  }
  return false;
}

int RunOnDisplay(const std::string& Display, const std::vector<std::string>& Argv, const std::string& LogFile) {
  std::vector<std::string> argv = {"env", "DISPLAY=" + Display};
  argv.insert(argv.end(), Argv.begin(), Argv.end());
  return Run(argv, LogFile);
}

}  // namespace fotpeers
