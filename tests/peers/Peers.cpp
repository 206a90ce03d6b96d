/*
 * Runs real server programs as child processes of a test and clears them away again. A server's
 * Start takes a port from FreePort, renders or assembles its settings and calls Launch, which
 * starts the process, waits until the port accepts a connection and checks that the child is still
 * alive. Attempts repeats that whole sequence, because a port can still be lost before the server
 * binds it. Spawn is the one place that forks: Run waits for its child, while Process keeps the
 * child's id until Stop or Kill has reaped it. The ports handed out are shared by the whole
 * process and stay reserved until it ends.
 */
#include "tests/peers/Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace fotpeers {

namespace fs = std::filesystem;

std::string PeersDir() { return FOT_PEERS_DIR; }

// An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, hence the
// writable, zero-terminated copy.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/fotpeers-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  FPath = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

namespace {

// Tries a real bind and listen on loopback and gives the port back at once. SO_REUSEADDR is not
// set, so a port with connections still in TIME_WAIT counts as taken too.
bool CanListenOn(int Port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(Port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

// The kernel's range for the local ports of outgoing connections.
std::pair<int, int> EphemeralPorts() {
  // These values stand when the file cannot be opened.
  int low = 32768, high = 60999;
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  f >> low >> high;
  return {low, high};
}

}  // namespace

// Ports come from below the kernel's range for outgoing connections (so no
// connection of a test running now holds one), each locked by a file for as
// long as this process lives, so that two tests running at once never pick
// the same one between one's choice and its server's bind.
int FreePort() {
  // Returns 0 when no port in the range can be had. The mutex covers threads of this process, the
  // lock files cover other processes.
  static std::mutex lock;
  static std::vector<int> held;  // lock files, open until the process ends
  static unsigned next = 0;
  std::lock_guard<std::mutex> g(lock);
  const std::string dir = "/tmp/fotarin-test-ports";
  ::mkdir(dir.c_str(), 01777);
  auto [low, high] = EphemeralPorts();
  int first = 10000, last = low - 1;
  // With the usual 32768 to 60999 the choice is 10000 to 32767. If the kernel's range starts too
  // low to leave about a thousand ports, for example at 1024, the ports above its upper end are
  // used instead.
  if (last - first < 1000) first = high + 1, last = 65535;
  const int count = last - first + 1;
  // Processes start at different places in the range, so they seldom compete for the same lock
  // files. Later calls go on from the last position.
  if (next == 0) next = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(time(nullptr));
  for (int i = 0; i < count; ++i) {
    int port = first + static_cast<int>(next++ % static_cast<unsigned>(count));
    std::string file = dir + "/" + std::to_string(port);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // The lock comes before the trial bind, so that two processes never probe the same port at
    // once and each take the other's probe for a server.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !CanListenOn(port)) {
      ::close(fd);
      continue;
    }
    // Closing the descriptor would release the lock, so it stays open. O_CLOEXEC keeps started
    // servers from inheriting it and holding the port beyond this process.
    held.push_back(fd);
    return port;
  }
  return 0;
}

// Every try uses a new socket, since one whose connect failed cannot be relied on for another. The
// server sees the successful try as a connection that closes without sending anything.
bool WaitForPort(int Port, int TimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A file that cannot be opened reads as empty text. Descendants relies on this for processes that
// end while it looks.
std::string ReadFile(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& Name, const std::string& Text) {
  std::ofstream f(Name, std::ios::binary | std::ios::trunc);
  f << Text;
}

std::string Render(const std::string& TemplateText, const std::map<std::string, std::string>& Vars) {
  std::string r = TemplateText;
  for (const auto& [k, v] : Vars) {
    std::string key = "@" + k + "@";
    // The search goes on behind the inserted value, so a value that contains its own key does not
    // loop forever. Names are replaced in alphabetical order, so a value may still be expanded by
    // a name that comes later.
    for (size_t p = r.find(key); p != std::string::npos; p = r.find(key, p + v.size())) r.replace(p, key.size(), v);
  }
  return r;
}

// A name with a slash is only checked, not searched for. The system folders are appended because
// servers often live in sbin, which an ordinary user's PATH may leave out. Empty means not found.
std::string FindProgram(const std::string& Name) {
  if (Name.find('/') != std::string::npos) return access(Name.c_str(), X_OK) == 0 ? Name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream ss(dirs);
  std::string d;
  while (std::getline(ss, d, ':')) {
    if (d.empty()) continue;
    std::string p = d + "/" + Name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

bool MissingPeersAllowed() {
  const char* e = std::getenv("FOTARIN_ALLOW_MISSING_PEERS");
  return e && std::string(e) == "1";
}

// Gives text ready for a skip message, such as "nginx, danted are not installed", or empty when
// all are there.
std::string MissingPrograms(std::initializer_list<std::string> Names) {
  std::string missing;
  int n = 0;
  for (const auto& name : Names) {
    if (!FindProgram(name).empty()) continue;
    missing += (missing.empty() ? "" : ", ") + name;
    ++n;
  }
  if (missing.empty()) return "";
  return missing + (n == 1 ? " is" : " are") + " not installed";
}

void NoteSkipped(const std::string& Test, const std::string& Why) {
  const char* file = std::getenv("FOTARIN_SKIPPED_PEERS_FILE");
  if (!file || !*file) return;
  // One line per write, appended: test programs run side by side.
  std::string line = Test + ": " + Why + "\n";
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, line.data(), line.size());
  (void)w;
  close(fd);
}

namespace {
// Returns -1 when the program is not found or the fork fails. A failing execv shows only later, as
// exit code 127. Path and argument array are built before the fork, which leaves the child little
// to do besides system calls. The parent-death signal follows the thread that forked, so a peer
// has to be started from a thread that outlives it.
pid_t Spawn(const std::vector<std::string>& Argv, const std::string& LogFile, bool Group) {
  std::string prog = FindProgram(Argv.at(0));
  if (prog.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // With a group of its own, the child and its helpers can be signalled together through the
  // negative process id.
  if (Group) setpgid(0, 0);
  // The peer goes when the test process goes, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died between fork and prctl, the death signal would never come; a changed parent
  // id reveals that.
  if (getppid() != parent) _exit(127);
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  int out = open(LogFile.empty() ? "/dev/null" : LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  execv(prog.c_str(), args.data());
  _exit(127);
}
}  // namespace

// Returns the exit code, or -1 when the program was not found or a signal ended it.
int Run(const std::vector<std::string>& Argv, const std::string& LogFile) {
  pid_t pid = Spawn(Argv, LogFile, false);
  if (pid < 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// An earlier child is stopped first, so one object never holds two.
bool Process::Start(const std::vector<std::string>& Argv, const std::string& LogFile) {
  Stop();
  FPid = Spawn(Argv, LogFile, true);
  return FPid > 0;
}

bool Process::Running() {
  if (FPid <= 0) return false;
  int st;
  // 0 means the child still runs. If it has ended, this call reaps it, and later calls get an
  // error from waitpid, which also reads as not running.
  return waitpid(FPid, &st, WNOHANG) == 0;
}

namespace {
// Every process below Pid, from /proc: servers such as vsftpd give each
// session a process group of its own.
std::vector<pid_t> Descendants(pid_t Pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = ReadFile(e.path().string() + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one: "812 (a) b) S 790" gives state S and parent 790.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
      children[ppid].push_back(std::atoi(name.c_str()));
  }
  // Walks down from Pid through the parent links; Pid itself is not in the result.
  std::vector<pid_t> all, todo{Pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      all.push_back(c);
      todo.push_back(c);
    }
  }
  return all;
}
}  // namespace

void Process::Kill() {
  if (FPid <= 0) return;
  // Collected before the first kill: once a parent is dead its children get another parent and
  // could no longer be found from here.
  std::vector<pid_t> below = Descendants(FPid);
  kill(-FPid, SIGKILL);
  kill(FPid, SIGKILL);
  for (pid_t p : below) kill(p, SIGKILL);
  int st;
  waitpid(FPid, &st, 0);
  FPid = -1;
}

// Asks with SIGTERM, waits up to three seconds and then forces the end. Unlike Kill, it reaches
// the child and its process group, not descendants that moved to other groups.
void Process::Stop() {
  if (FPid <= 0) return;
  kill(-FPid, SIGTERM);
  kill(FPid, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int st;
  bool gone = false;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = waitpid(FPid, &st, WNOHANG);
    // A negative result means there is nothing left to wait for, as when Running has already
    // reaped the child.
    if (r == FPid || r < 0) {
      gone = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Sent even after a clean exit, because members of the group can outlive their leader.
  kill(-FPid, SIGKILL);
  if (!gone) {
    kill(FPid, SIGKILL);
    waitpid(FPid, &st, 0);
  }
  FPid = -1;
}

// ---------------------------------------------------------------------------

TestCA::TestCA() {
  FCA = FDir.File("ca.pem");
  FKey = FDir.File("ca.key");
  std::string log = FDir.File("openssl.log");
  // A self-signed certificate for three days. The key is left unencrypted, so signing in Make
  // needs no passphrase.
  int r = Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", FKey, "-out", FCA, "-days", "3", "-subj", "/CN=Fotarin Test CA"},
              log);
  if (r != 0) throw std::runtime_error("openssl could not make the test CA: " + ReadFile(log));
}

// Makes a key and a request, then signs the request with the CA. Names must hold at least one
// entry, since the first also becomes the common name. Files are named after Id, so using an Id
// again overwrites the earlier certificate.
TestCA::Cert TestCA::Make(const std::string& Id, const std::vector<std::string>& Names, int Days) {
  Cert c{FDir.File(Id + ".pem"), FDir.File(Id + ".key")};
  std::string csr = FDir.File(Id + ".csr"), ext = FDir.File(Id + ".ext"), log = FDir.File("openssl.log");
  std::string san = "subjectAltName=";
  for (size_t i = 0; i < Names.size(); ++i) {
    unsigned char b[16];
    bool ip = inet_pton(AF_INET, Names[i].c_str(), b) == 1 || inet_pton(AF_INET6, Names[i].c_str(), b) == 1;
    san += (i ? "," : "") + std::string(ip ? "IP:" : "DNS:") + Names[i];
  }
  WriteFile(ext, san + "\n");
  int r = Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               c.KeyFile, "-out", csr, "-subj", "/CN=" + Names.at(0)},
              log);
  if (r == 0)
    r = Run({"openssl", "x509", "-req", "-in", csr, "-CA", FCA, "-CAkey", FKey, "-CAcreateserial", "-out",
             c.CertFile, "-days", std::to_string(Days), "-extfile", ext},
            log);
  if (r != 0) throw std::runtime_error("openssl could not make a certificate: " + ReadFile(log));
  return c;
}

// ---------------------------------------------------------------------------

bool Peer::Launch(const std::vector<std::string>& Argv, int WaitPort) {
  if (FLog.empty()) FLog = FDir.File("peer.log");
  FArgv = Argv;
  // A program that is not installed fails here at once; one that starts and exits early is noticed
  // by the port wait or the check after it.
  if (!FProc.Start(Argv, FLog)) return false;
  if (!WaitForPort(WaitPort)) {
    FProc.Stop();
    return false;
  }
  // Somebody else may have taken the port between FreePort and our bind: then
  // the answer came from them and our server is on its way out.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!FProc.Running()) {
    FProc.Stop();
    return false;
  }
  return true;
}

template <class F>
static bool Attempts(F Try) {
  // Try has to pick its port and write its configuration itself. FreePort keeps earlier choices
  // locked and moves on, so each round works with a new port.
  for (int i = 0; i < 3; ++i)
    if (Try()) return true;
  return false;
}

bool Nginx::Start(const NginxOptions& O) {
  return Attempts([&] {
    FPort = FreePort();
    FRoot = O.Root.empty() ? FDir.File("root") : O.Root;
    fs::create_directories(FRoot);
    fs::create_directories(FDir.File("temp"));
    std::string tls;
    if (O.Tls) {
      FTlsPort = FreePort();
      tls = Render(ReadFile(PeersDir() + "/templates/nginx-tls.conf.in"),
                   {{"PORT", std::to_string(FTlsPort)},
                    {"CERT", O.Tls->CertFile},
                    {"KEY", O.Tls->KeyFile},
                    {"ROOT", FRoot}});
    }
    // The TLS server block is rendered first and inserted as a whole; without a certificate its
    // place stays empty.
    std::string conf = Render(ReadFile(PeersDir() + "/templates/nginx.conf.in"),
                              {{"DIR", Dir()},
                               {"PORT", std::to_string(FPort)},
                               {"ROOT", FRoot},
                               {"KEEPALIVE", std::to_string(O.KeepAliveTimeout)},
                               {"TLS_SERVER", tls}});
    WriteFile(FDir.File("nginx.conf"), conf);
    // Launch watches only the plain port, so the TLS port needs a wait of its own.
    return Launch({"nginx", "-p", Dir(), "-c", FDir.File("nginx.conf"), "-e", FDir.File("error.log")}, FPort) &&
           (!O.Tls || WaitForPort(FTlsPort));
  });
}

bool Tinyproxy::Start(const std::string& User, const std::string& Password) {
  return Attempts([&] {
    FPort = FreePort();
    std::string auth = User.empty() ? "" : "BasicAuth " + User + " " + Password;
    WriteFile(FDir.File("tinyproxy.conf"),
              Render(ReadFile(PeersDir() + "/templates/tinyproxy.conf.in"),
                     {{"DIR", Dir()}, {"PORT", std::to_string(FPort)}, {"AUTH", auth}}));
    // -d keeps tinyproxy in the foreground. As a daemon it would leave the process that Launch
    // watches and Stop signals.
    return Launch({"tinyproxy", "-d", "-c", FDir.File("tinyproxy.conf")}, FPort);
  });
}

bool Dante::Start(const std::string& Method) {
  return Attempts([&] {
    FPort = FreePort();
    WriteFile(FDir.File("danted.conf"),
              Render(ReadFile(PeersDir() + "/templates/danted.conf.in"),
                     {{"DIR", Dir()}, {"PORT", std::to_string(FPort)}, {"SOCKSMETHOD", Method}}));
    // The pid file goes into the peer's folder, so several servers can run side by side without
    // sharing the system's one.
    return Launch({"danted", "-f", FDir.File("danted.conf"), "-p", FDir.File("danted.pid")}, FPort);
  });
}

bool Microsocks::Start(const std::string& User, const std::string& Password) {
  return Attempts([&] {
    FPort = FreePort();
    return Launch({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(FPort), "-u", User, "-P", Password}, FPort);
  });
}

bool PythonPeer::Start(const std::string& Script, const std::vector<std::string>& Args) {
  return Attempts([&] {
    FPort = FreePort();
    // A bare script name is looked up in the peers folder; one with a slash is used as given.
    std::string path = Script.find('/') == std::string::npos ? PeersDir() + "/" + Script : Script;
    // -u turns off Python's output buffering, so the log holds what the script printed even if it
    // is killed.
    std::vector<std::string> argv{"python3", "-u", path, "--port", std::to_string(FPort), "--dir", Dir()};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return Launch(argv, FPort);
  });
}

bool SslServer::Start(const TestCA::Cert& Cert) {
  return Attempts([&] {
    FPort = FreePort();
    // -www makes s_server answer requests with a status page, so a client gets a complete HTTP
    // reply over TLS.
    return Launch({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(FPort), "-cert", Cert.CertFile,
                   "-key", Cert.KeyFile, "-www", "-quiet"},
                  FPort);
  });
}

}  // namespace fotpeers
