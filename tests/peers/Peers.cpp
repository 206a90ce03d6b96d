#include "tests/peers/Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fotpeers {

namespace fs = std::filesystem;

std::string PeersDir() { return FOT_PEERS_DIR; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/fotpeers-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  FPath = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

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
    for (size_t p = r.find(key); p != std::string::npos; p = r.find(key, p + v.size())) r.replace(p, key.size(), v);
  }
  return r;
}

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
pid_t Spawn(const std::vector<std::string>& Argv, const std::string& LogFile, bool Group) {
  std::string prog = FindProgram(Argv.at(0));
  if (prog.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (Group) setpgid(0, 0);
  // The peer goes when the test process goes, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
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

int Run(const std::vector<std::string>& Argv, const std::string& LogFile) {
  pid_t pid = Spawn(Argv, LogFile, false);
  if (pid < 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool Process::Start(const std::vector<std::string>& Argv, const std::string& LogFile) {
  Stop();
  FPid = Spawn(Argv, LogFile, true);
  return FPid > 0;
}

bool Process::Running() {
  if (FPid <= 0) return false;
  int st;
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
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
      children[ppid].push_back(std::atoi(name.c_str()));
  }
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
  std::vector<pid_t> below = Descendants(FPid);
  kill(-FPid, SIGKILL);
  kill(FPid, SIGKILL);
  for (pid_t p : below) kill(p, SIGKILL);
  int st;
  waitpid(FPid, &st, 0);
  FPid = -1;
}

void Process::Stop() {
  if (FPid <= 0) return;
  kill(-FPid, SIGTERM);
  kill(FPid, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int st;
  bool gone = false;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = waitpid(FPid, &st, WNOHANG);
    if (r == FPid || r < 0) {
      gone = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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
  int r = Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", FKey, "-out", FCA, "-days", "3", "-subj", "/CN=Fotarin Test CA"},
              log);
  if (r != 0) throw std::runtime_error("openssl could not make the test CA: " + ReadFile(log));
}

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
    std::string conf = Render(ReadFile(PeersDir() + "/templates/nginx.conf.in"),
                              {{"DIR", Dir()},
                               {"PORT", std::to_string(FPort)},
                               {"ROOT", FRoot},
                               {"KEEPALIVE", std::to_string(O.KeepAliveTimeout)},
                               {"TLS_SERVER", tls}});
    WriteFile(FDir.File("nginx.conf"), conf);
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
    return Launch({"tinyproxy", "-d", "-c", FDir.File("tinyproxy.conf")}, FPort);
  });
}

bool Dante::Start(const std::string& Method) {
  return Attempts([&] {
    FPort = FreePort();
    WriteFile(FDir.File("danted.conf"),
              Render(ReadFile(PeersDir() + "/templates/danted.conf.in"),
                     {{"DIR", Dir()}, {"PORT", std::to_string(FPort)}, {"SOCKSMETHOD", Method}}));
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
    std::string path = Script.find('/') == std::string::npos ? PeersDir() + "/" + Script : Script;
    std::vector<std::string> argv{"python3", "-u", path, "--port", std::to_string(FPort), "--dir", Dir()};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return Launch(argv, FPort);
  });
}

bool SslServer::Start(const TestCA::Cert& Cert) {
  return Attempts([&] {
    FPort = FreePort();
    return Launch({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(FPort), "-cert", Cert.CertFile,
                   "-key", Cert.KeyFile, "-www", "-quiet"},
                  FPort);
  });
}

}  // namespace fotpeers
