/*
 * Runs the fotrelay program as a child process for tests and steers it by text lines, and sends
 * commands to the test relay server over TCP. A reader thread splits the child's output into
 * FLines; the methods that look for replies and notices search that list under FLock and sleep on
 * FCv until more lines come or the output ends. The free functions make repeatable test files,
 * hash files and pick numbers out of a line.
 */
#include "tests/netrelay/peers/CommProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/rtl/Md5.h"

namespace commpeers {

TFotRelay::TFotRelay(const TOptions& O) {
  // Passwords travel in files under FHome, which keeps them out of the program's argument list.
  std::string pw = FHome.File("password"), spw = FHome.File("socks-password");
  fotpeers::WriteFile(pw, O.Password + "\n");
  // Prefix comes first, so a wrapper, such as the vector from TNetLab::Exec, can start the
  // program; argv[0] is then the wrapper.
  std::vector<std::string> argv = O.Prefix;
  argv.push_back(std::string(FOT_BIN_DIR) + "/fotrelay");
  argv.insert(argv.end(), {"--home", FHome.File("bin"), "--relay", O.Relay, "--user", O.User, "--password-file", pw});
  if (!O.Socks.empty()) {
    argv.insert(argv.end(), {"--socks5", O.Socks});
    if (!O.SocksUser.empty()) {
      fotpeers::WriteFile(spw, O.SocksPassword + "\n");
      argv.insert(argv.end(), {"--socks-user", O.SocksUser, "--socks-password-file", spw});
    }
  }
  for (const auto& kv : O.Ini) argv.insert(argv.end(), {"--ini", kv});
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children. A client started later would otherwise
  // hold this one's input open after the destructor closes it. The copies dup2 makes below lack
  // the flag and survive execv.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::string scale = O.TimeoutScale;
  pid_t parent = getpid();
  FPid = fork();
  if (FPid == 0) {
    // A process group of its own lets the destructor kill a wrapper together with what it started.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the parent went earlier,
    // getppid has already changed and the child leaves.
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    int err = open(FHome.File("stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, 2);
    setenv("FOTARIN_TIMEOUT_SCALE", scale.c_str(), 1);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::string prog = fotpeers::FindProgram(argv[0]);
    execv(prog.c_str(), a.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held the write end itself, ReadLoop would
  // never see the end of the output.
  close(in[0]);
  close(out[1]);
  FIn = in[1];
  FOut = out[0];
  FReader = std::thread([this] { ReadLoop(); });
  // Needs the reader thread running. The result is not kept, so after ten seconds without "ready"
  // the constructor returns all the same.
  Wait({"ready"}, 10000);
}

TFotRelay::~TFotRelay() {
  if (FIn >= 0) {
    const char q[] = "quit\n";
    (void)!write(FIn, q, sizeof q - 1);
    close(FIn);
  }
  if (FPid > 0) {
    // Five seconds to leave on its own after "quit" and the end of its input, then the whole group
    // is killed.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int st;
    bool gone = false;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(FPid, &st, WNOHANG) == FPid) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!gone) {
      kill(-FPid, SIGKILL);
      kill(FPid, SIGKILL);
      waitpid(FPid, &st, 0);
    }
  }
  // The reader ends when the output closes, so it is joined after the process is gone, and FOut is
  // closed only once nobody reads it.
  if (FReader.joinable()) FReader.join();
  if (FOut >= 0) close(FOut);
}

bool TFotRelay::Running() {
  int st;
  // waitpid gives 0 only while the child runs. The call that finds it ended also reaps it; later
  // calls get -1, so the answer stays false.
  return FPid > 0 && waitpid(FPid, &st, WNOHANG) == 0;
}

void TFotRelay::ReadLoop() {
  std::string buf;
  char b[65536];
  for (;;) {
    ssize_t n = read(FOut, b, sizeof b);
    if (n <= 0) break;
    // A read may stop in the middle of a line; the rest waits in buf for the next one. A last line
    // without a newline is not passed on.
    buf.append(b, static_cast<size_t>(n));
    size_t nl;
    std::vector<std::string> got;
    while ((nl = buf.find('\n')) != std::string::npos) {
      got.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
    if (!got.empty()) {
      std::lock_guard l(FLock);
      FLines.insert(FLines.end(), got.begin(), got.end());
      FCv.notify_all();
    }
  }
  std::lock_guard l(FLock);
  // Set under the lock and announced, so waiting callers give up at once instead of sleeping out
  // their timeout.
  FEnded = true;
  FCv.notify_all();
}

namespace {
// A part may end in a blank to match a whole field, also the line's last.
bool Has(const std::string& L, const std::vector<std::string>& Parts) {
  // With the blank added, the part "cmd=1 " matches a line ending in "cmd=1" but not one ending in
  // "cmd=10".
  std::string line = L + " ";
  for (auto& p : Parts)
    if (line.find(p) == std::string::npos) return false;
  return true;
}
}  // namespace

// A reply begins with the command's own first word: "start" is answered by "start 0", which
// returns 0. INT_MIN stands for a failed write, a reply without a number, a timeout or an ended
// program.
int TFotRelay::Cmd(const std::string& Line, int TimeoutMs) {
  size_t from;
  {
    std::lock_guard l(FLock);
    // Noted before sending, so an older reply to the same word is not taken for this one.
    from = FLines.size();
  }
  std::string s = Line + "\n";
  if (write(FIn, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return INT_MIN;
  std::string word = Line.substr(0, Line.find(' '));
  std::unique_lock l(FLock);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    for (size_t i = from; i < FLines.size(); ++i) {
      const std::string& x = FLines[i];
      if (x.compare(0, word.size() + 1, word + " ") == 0) {
        std::string rest = x.substr(word.size() + 1);
        try {
          return std::stoi(rest);
        } catch (...) {
          return INT_MIN;
        }
      }
    }
    from = FLines.size();
    if (FEnded || FCv.wait_until(l, end) == std::cv_status::timeout) {
      // Lines may have come in just as the time ran out, so the new ones get a last look.
      for (size_t i = from; i < FLines.size(); ++i)
        if (FLines[i].compare(0, word.size() + 1, word + " ") == 0) return std::stoi(FLines[i].substr(word.size() + 1));
      return INT_MIN;
    }
  }
}

std::string TFotRelay::Wait(const std::vector<std::string>& Parts, int TimeoutMs) {
  std::unique_lock l(FLock);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // Starts at the very first line, so a notice that came before the call is found too. Waiting
  // again for the same parts returns the same old line at once.
  size_t from = 0;
  for (;;) {
    for (size_t i = from; i < FLines.size(); ++i)
      if (Has(FLines[i], Parts)) return FLines[i];
    from = FLines.size();
    if (FEnded || FCv.wait_until(l, end) == std::cv_status::timeout) {
      for (size_t i = from; i < FLines.size(); ++i)
        if (Has(FLines[i], Parts)) return FLines[i];
      return "";
    }
  }
}

size_t TFotRelay::Count(const std::vector<std::string>& Parts) {
  std::lock_guard l(FLock);
  size_t n = 0;
  for (auto& x : FLines) n += Has(x, Parts);
  return n;
}

std::vector<std::string> TFotRelay::Lines() {
  std::lock_guard l(FLock);
  // Returns a copy, since the reader may add lines as soon as the lock is released.
  return FLines;
}

TRelayScript::~TRelayScript() {
  if (FFd >= 0) close(FFd);
}

std::vector<std::string> TRelayScript::Cmd(const std::string& Line) {
  // Connects on first use and keeps the connection. After a failed connect FFd is -1 again, so the
  // next command tries anew.
  if (FFd < 0) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(FPort));
    inet_pton(AF_INET, FHost.c_str(), &a.sin_addr);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(FFd);
      FFd = -1;
      return {};
    }
  }
  std::string s = Line + "\n";
  if (send(FFd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) return {};
  std::vector<std::string> out;
  std::string cur;
  char c;
  for (;;) {
    pollfd p{FFd, POLLIN, 0};
    // The ten seconds apply to each byte, not to the whole reply. On a timeout or a closed
    // connection the complete lines so far are returned.
    if (poll(&p, 1, 10000) != 1 || recv(FFd, &c, 1, 0) != 1) return out;
    if (c != '\n') {
      cur += c;
      continue;
    }
    // A line with a single dot ends the reply. Reading byte by byte takes nothing beyond it.
    if (cur == ".") return out;
    out.push_back(cur);
    cur.clear();
  }
}

std::string FileMd5(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  // No digest can equal this word, as digests are 32 hex digits.
  if (!f) return "missing";
  std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TMd5State st;
  Md5Init(st);
  Md5Update(st, d.data(), d.size());
  uint8_t dig[16];
  Md5Final(st, dig);
  char hex[33];
  // Each step writes two digits and a terminator that the next step overwrites; the last one fills
  // hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", dig[i]);
  return hex;
}

void MakeFile(const std::string& Path, size_t N, uint32_t Seed) {
  // The standard fixes this generator's sequence, so the same Seed and N give the same bytes on
  // each run.
  std::mt19937 r(Seed);
  std::string s(N, '\0');
  for (auto& c : s) c = static_cast<char>(r());
  fotpeers::WriteFile(Path, s);
}

long Field(const std::string& Line, const std::string& Key) {
  // The leading blank stops "id" from matching inside "fileid=3". In "x id=7" p is 1, and skipping
  // the key plus two characters lands on the 7.
  size_t p = Line.find(" " + Key + "=");
  if (p == std::string::npos) return -1;
  return std::stol(Line.substr(p + Key.size() + 2));
}

}  // namespace commpeers
