#include "tests/app/run/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace fotrun {

int Scaled(int Ms) {
  const char* s = std::getenv("FOTARIN_TIMEOUT_SCALE");
  double f = s ? std::atof(s) : 1.0;
  if (f <= 0) f = 1.0;
  return static_cast<int>(Ms * f);
}

// ---- peers ------------------------------------------------------------------------

std::string TRunPeers::Start() {
  fotpeers::TestCA::Cert cert = CA.Make("chat", {Domain, "127.0.0.1"});
  if (!Chat.Prepare(Domain, cert)) return "prosody is not installed";
  for (auto [user, pwd] : {std::pair{"demo", "demo123"}, std::pair{"friend", "friend123"}})
    if (!Chat.Register(user, pwd)) return std::string("prosodyctl could not register ") + user;
  if (!Chat.Start()) return "prosody did not start: " + Chat.Log() + Chat.ServerLog();
  fotpeers::StandinOptions o;
  o.SeedDemo = true;
  o.BuiltinFtp = true;
  o.Domain = Domain;
  o.JabberPort = std::to_string(Chat.Port());
  o.ProsodyctlConfig = Chat.ConfigFile();
  if (!Service.Start(o)) return "the service stand-in did not start: " + Service.Log();
  if (!Relay.Start("relayserver.py", {"--account", "demo:demo123:10001", "--account", "friend:friend123:10002"}))
    return "the relay server did not start: " + Relay.Log();
  return "";
}

// ---- program tree ------------------------------------------------------------------

namespace {

void LinkOrCopy(const fs::path& From, const fs::path& To) {
  std::error_code ec;
  if (fs::is_directory(From)) {
    fs::create_directories(To);
    for (auto& e : fs::directory_iterator(From)) LinkOrCopy(e.path(), To / e.path().filename());
    return;
  }
  fs::create_hard_link(From, To, ec);
  if (ec) fs::copy_file(From, To, fs::copy_options::overwrite_existing);
}

}  // namespace

TProgramTree::TProgramTree() {
  const fs::path bin = FOT_BIN_DIR;
  LinkOrCopy(bin / "Fotarin", Program());
  for (auto& e : fs::directory_iterator(bin))
    if (e.path().extension() == ".so") LinkOrCopy(e.path(), fs::path(Dir()) / e.path().filename());
  for (const char* d : {"Skin", "Resources", "Sounds", "Emoticons"})
    if (fs::is_directory(bin / d)) LinkOrCopy(bin / d, fs::path(Dir()) / d);
}

void TProgramTree::WriteSettings(const TRunPeers& Peers, const std::string& Extra) {
  const std::string service = Peers.Service.HostPort();
  std::string ini = "[Server]\n";
  for (const char* key : {"ApiHost", "WebHost", "AlbumHost", "ClientHost", "AdminHost", "UpdateHost"})
    ini += std::string(key) + "=" + service + "\n";
  ini += "ZISHost=127.0.0.1\nZISPort=" + std::to_string(Peers.Chat.Port()) + "\n";
  ini += "ZNSHost=127.0.0.1\nZNSPort=" + std::to_string(Peers.Relay.Port()) + "\n";
  fotpeers::WriteFile(Ini(), ini + Extra);
}

// ---- program ------------------------------------------------------------------------

TProgram::~TProgram() {
  if (FPid > 0) {
    kill(-FPid, SIGKILL);
    kill(FPid, SIGKILL);
    int st;
    waitpid(FPid, &st, 0);
  }
}

std::vector<std::string> TProgram::Environment(const std::string& Display, const std::string& Home,
                                               const std::string& CAFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    bool drop = false;
    for (const char* name : {"DISPLAY=", "FOTARIN_DISPLAY=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                             "XDG_STATE_HOME=", "FOTARIN_MACHINE_ROOT=", "FOTARIN_CA_FILE="})
      drop = drop || v.rfind(name, 0) == 0;
    if (!drop) env.push_back(v);
  }
  for (const char* d : {"/.config", "/.local/share", "/.cache", "/.local/state", "/machine"})
    fs::create_directories(Home + d);
  env.push_back("DISPLAY=" + Display);
  env.push_back("XDG_CONFIG_HOME=" + Home + "/.config");
  env.push_back("XDG_DATA_HOME=" + Home + "/.local/share");
  env.push_back("XDG_CACHE_HOME=" + Home + "/.cache");
  env.push_back("XDG_STATE_HOME=" + Home + "/.local/state");
  env.push_back("FOTARIN_MACHINE_ROOT=" + Home + "/machine");
  env.push_back("FOTARIN_CA_FILE=" + CAFile);
  return env;
}

bool TProgram::Start(const TProgramTree& Tree, const std::string& Display, const std::string& Home,
                     const std::string& CAFile, const std::vector<std::string>& Args) {
  std::vector<std::string> argv{Tree.Program()};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return Spawn(argv, Environment(Display, Home, CAFile), Home + "/fotarin.log");
}

bool TProgram::Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
                     const std::string& LogFile) {
  FLog = LogFile;
  std::vector<std::string> argv = Argv, env = Env;
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int r = posix_spawn(&pid, a[0], &fa, &attr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return false;
  FPid = pid;
  return true;
}

bool TProgram::KillAndUsage(struct rusage& Usage) {
  if (FPid <= 0) return false;
  kill(-FPid, SIGKILL);
  kill(FPid, SIGKILL);
  int st;
  bool ok = wait4(FPid, &st, 0, &Usage) == FPid;
  FPid = -1;
  return ok;
}

bool TProgram::Running() {
  if (FPid <= 0) return false;
  int st;
  return waitpid(FPid, &st, WNOHANG) == 0;
}

void TProgram::Signal(int Sig) {
  if (FPid > 0) kill(FPid, Sig);
}

bool TProgram::WaitExit(int TimeoutMs, int& WaitStatus) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (FPid > 0) {
    pid_t r = waitpid(FPid, &WaitStatus, WNOHANG);
    if (r == FPid) {
      FPid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- display -------------------------------------------------------------------------

bool Xdo(const std::string& Display, const std::vector<std::string>& Args, std::string* Output) {
  std::string cmd = "env DISPLAY='" + Display + "' xdotool";
  for (const std::string& a : Args) {
    std::string q;
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " '" + q + "'";
  }
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (Output) *Output = out;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::vector<std::string> Windows(const std::string& Display, const std::string& Pattern, bool Visible) {
  std::vector<std::string> args{"search"};
  if (Visible) args.push_back("--onlyvisible");
  args.insert(args.end(), {"--name", Pattern});
  std::string out;
  Xdo(Display, args, &out);
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) ids.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

std::string FindWindow(const std::string& Display, const std::string& Pattern, int TimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  do {
    std::vector<std::string> ids = Windows(Display, Pattern);
    if (!ids.empty()) return ids.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return "";
}

std::string WindowName(const std::string& Display, const std::string& Window) {
  std::string out;
  Xdo(Display, {"getwindowname", Window}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void TypeText(const std::string& Display, const std::string& Window, const std::string& Text, bool Return) {
  Xdo(Display, {"windowactivate", "--sync", Window});
  Xdo(Display, {"windowfocus", "--sync", Window});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!Text.empty()) Xdo(Display, {"type", "--delay", "30", Text});
  if (Return) Xdo(Display, {"key", "Return"});
}

void ClickClient(const std::string& Display, const std::string& Window, int X, int Y) {
  // The program's windows draw their own frame: the client area starts
  // below the caption, inside the border.
  const int border = 3, caption = 25;
  Xdo(Display, {"windowactivate", "--sync", Window});
  Xdo(Display, {"mousemove", "--sync", "--window", Window, std::to_string(X + border), std::to_string(Y + caption)});
  Xdo(Display, {"click", "1"});
}

bool Screenshot(const std::string& Display, const std::string& PngFile) {
  std::string xwd = PngFile + ".xwd";
  int r = fotpeers::Run({"sh", "-c", "DISPLAY='" + Display + "' xwd -root -silent > '" + xwd + "' && convert 'xwd:" +
                                         xwd + "' '" + PngFile + "'"});
  std::remove(xwd.c_str());
  return r == 0;
}

}  // namespace fotrun
