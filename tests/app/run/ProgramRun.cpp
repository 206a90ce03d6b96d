/*
 * Runs the real program against local peers and observes it from outside, through signals, wait
 * calls and its windows. TRunPeers brings up the servers, TProgramTree lays out the program's
 * files with settings that point at them, and TProgram starts the program in an environment and
 * process group of its own and ends it. The peers must be running before the settings are written,
 * since their ports go into the file. Windows are read straight from the X server while input goes
 * through xdotool, and waiting is done by polling up to a time limit.
 */
#include "tests/app/run/ProgramRun.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace fs = std::filesystem;

namespace fotrun {

// Stretches a time limit for slow machines: a factor of 2.5 turns 20000 into 50000. Text that is
// not a number reads as 0 and, like a negative factor, counts as 1.
int Scaled(int Ms) {
  const char* s = std::getenv("FOTARIN_TIMEOUT_SCALE");
  double f = s ? std::atof(s) : 1.0;
  if (f <= 0) f = 1.0;
  return static_cast<int>(Ms * f);
}

// Asks before it looks at the clock, so even a limit of 0 asks once. The steady clock keeps a
// change of the system time from shortening or stretching the wait.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int CountRequests(const std::string& RequestList, const std::string& Method) {
  // The list is XML: the URLs' ampersands come as &amp;.
  int n = 0;
  // The closing ampersand ends the name, so "login" does not also count "login_action". It matches
  // the first character of &amp;, which means that a method standing last in its URL is not
  // counted.
  const std::string key = "method=" + Method + "&";
  for (size_t at = RequestList.find(key); at != std::string::npos; at = RequestList.find(key, at + 1)) ++n;
  return n;
}

// ---- peers ------------------------------------------------------------------------

std::string TRunPeers::Start() {
  // Made out for the address as well as the domain, because the settings written below reach the
  // chat server as 127.0.0.1.
  fotpeers::TestCA::Cert cert = CA.Make("chat", {Domain, "127.0.0.1"});
  if (!Chat.Prepare(Domain, cert)) return "prosody is not installed";
  // The relay gets the same two accounts further down, with the same passwords, so one login works
  // with both servers.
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
  // Empty means success. Each failure above returns its reason at once, and the peers after it are
  // not started.
  return "";
}

// ---- program tree ------------------------------------------------------------------

namespace {

// Folders are created anew and only files are linked, so whatever the program adds to a folder
// stays in the test's tree. A linked file shares its content with the build output: writing into
// it in place would change both.
void LinkOrCopy(const fs::path& From, const fs::path& To) {
  std::error_code ec;
  if (fs::is_directory(From)) {
    fs::create_directories(To);
    for (auto& e : fs::directory_iterator(From)) LinkOrCopy(e.path(), To / e.path().filename());
    return;
  }
  // Reports failure through ec instead of throwing. A link cannot cross file systems, for
  // instance, and then the copy takes its place.
  fs::create_hard_link(From, To, ec);
  if (ec) fs::copy_file(From, To, fs::copy_options::overwrite_existing);
}

}  // namespace

TProgramTree::TProgramTree() {
  const fs::path bin = FOT_BIN_DIR;
  LinkOrCopy(bin / "Fotarin", Program());
  // The shared libraries go beside the program, as in the build folder. The data folders after
  // them are optional and skipped when the build has none.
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
  // FGroup stays set after the program itself has been waited for, so helpers it left behind are
  // ended too. The waitpid below collects a program that was still running, which would otherwise
  // remain as a zombie.
  if (FGroup > 0) kill(-FGroup, SIGKILL);
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    int st;
    waitpid(FPid, &st, 0);
  }
}

std::vector<std::string> TProgram::Environment(const std::string& Display, const std::string& Home,
                                               const std::string& CAFile) {
  // Copies the test's own environment but leaves out the names that are set anew below, so none
  // occurs twice. FOTARIN_DISPLAY is dropped without a replacement.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    bool drop = false;
    // The equals sign belongs to each name, so that only the exact variable matches and not a
    // longer one that begins the same way.
    for (const char* name : {"DISPLAY=", "FOTARIN_DISPLAY=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                             "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "FOTARIN_MACHINE_ROOT=", "FOTARIN_CA_FILE="})
      drop = drop || v.rfind(name, 0) == 0;
    if (!drop) env.push_back(v);
  }
  for (const char* d : {"/.config", "/.local/share", "/.cache", "/.local/state", "/machine", "/runtime"})
    fs::create_directories(Home + d);
  // The instance mutex and the program's bus live in the runtime folder: a
  // folder of the test's own keeps programs of other tests apart.
  fs::permissions(Home + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  env.push_back("DISPLAY=" + Display);
  env.push_back("XDG_CONFIG_HOME=" + Home + "/.config");
  env.push_back("XDG_DATA_HOME=" + Home + "/.local/share");
  env.push_back("XDG_CACHE_HOME=" + Home + "/.cache");
  env.push_back("XDG_STATE_HOME=" + Home + "/.local/state");
  env.push_back("XDG_RUNTIME_DIR=" + Home + "/runtime");
  env.push_back("FOTARIN_MACHINE_ROOT=" + Home + "/machine");
  env.push_back("FOTARIN_CA_FILE=" + CAFile);
  return env;
}

bool TProgram::Start(const TProgramTree& Tree, const std::string& Display, const std::string& Home,
                     const std::string& CAFile, const std::vector<std::string>& Args) {
  std::vector<std::string> argv{Tree.Program()};
  argv.insert(argv.end(), Args.begin(), Args.end());
  // A log of its own for each run (a test may run several side by side).
  static int runs = 0;
  return Spawn(argv, Environment(Display, Home, CAFile), Home + "/fotarin." + std::to_string(++runs) + ".log");
}

bool TProgram::Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
                     const std::string& LogFile) {
  FLog = LogFile;
  // posix_spawn wants pointers to writable characters, hence the copies. Neither vector may change
  // once the pointers are taken, and each pointer list has to end with a null.
  std::vector<std::string> argv = Argv, env = Env;
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Appends, so earlier text in the log survives. The next action makes stderr a duplicate of this
  // descriptor and must come after it; both streams then land in one file in the order written.
  posix_spawn_file_actions_addopen(&fa, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child itself, which is why FPid and FGroup get the
  // same value below. Signals to the negative number then reach the program and the helpers that
  // stay in its group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int r = posix_spawn(&pid, a[0], &fa, &attr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return false;
  FPid = FGroup = pid;
  return true;
}

// Ends the program with its group and collects its resource usage. SIGKILL cannot be caught, so
// the wait has no time limit. Returns false and leaves Usage alone when there is no child left to
// wait for.
bool TProgram::KillAndUsage(struct rusage& Usage) {
  if (FPid <= 0) return false;
  kill(-FPid, SIGKILL);
  kill(FPid, SIGKILL);
  int st;
  bool ok = wait4(FPid, &st, 0, &Usage) == FPid;
  // The process has been collected and its number may be given to another one, so it must not be
  // signalled again.
  FPid = -1;
  return ok;
}

// Signal 0 delivers nothing and only tests whether the group exists. An error other than ESRCH,
// such as a lack of permission, still means that some process is there. It works after the
// program's own exit, since FGroup is kept.
bool TProgram::GroupAlive() const { return FGroup > 0 && (kill(-FGroup, 0) == 0 || errno != ESRCH); }

bool TProgram::Running() {
  if (FPid <= 0) return false;
  int st;
  // With WNOHANG, 0 means that the child exists and has not changed state.
  return waitpid(FPid, &st, WNOHANG) == 0;
}

void TProgram::Signal(int Sig) {
  // Reaches the program alone and not its group. The check matters because FPid is -1 after the
  // exit, and kill with -1 would signal every process the user may signal.
  if (FPid > 0) kill(FPid, Sig);
}

// Polls every 20 ms, so the limit can be kept without a signal handler. WaitStatus is the raw
// value for WIFEXITED and WEXITSTATUS, not the exit code. Without a child it returns false at
// once.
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
    // The command goes through a shell, so each argument stands in single quotes. A quote inside
    // closes them, adds an escaped one and opens them again: it's becomes 'it'\''s'.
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
  // The output is handed over even when xdotool failed; only the return value tells the two apart.
  // It was read to its end before pclose, so a full pipe cannot block the command.
  if (Output) *Output = out;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

namespace {

// Returns the bytes of a text property, or the first item of a 32-bit one. Empty means that the
// property is missing or has another type, so callers compare the size before they read a number
// from it.
std::string Property(::Display* D, Window W, Atom Name, Atom Type) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string v;
  if (XGetWindowProperty(D, W, Name, 0, 4096, False, Type, &type, &format, &n, &after, &data) == Success && data) {
    if (format == 8) v.assign(reinterpret_cast<char*>(data), n);
    else if (format == 32 && n > 0) v.assign(reinterpret_cast<char*>(data), sizeof(long));
    XFree(data);
  }
  return v;
}

// Xlib's default handler ends the whole process on an error, and a window that closes between two
// requests is enough to cause one.
int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

// Windows can go while they are read: their errors are not the test's.
std::vector<TXWindow> ListWindows(const std::string& Display, bool MappedOnly) {
  std::vector<TXWindow> out;
  ::Display* d = XOpenDisplay(Display.c_str());
  if (!d) return out;
  // The handler applies to the whole process and not to this connection, so the old one is kept
  // and put back at the end.
  auto oldHandler = XSetErrorHandler(IgnoreErrors);
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
             netType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), netPid = XInternAtom(d, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  // Asks for the direct children of the root only. These are the program's own top windows, as no
  // window manager puts frames around them. They come in stacking order, the lowest first.
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      // The window may have gone since the list was made; it is then left out.
      if (!XGetWindowAttributes(d, kids[i], &a)) continue;
      if (MappedOnly && a.map_state != IsViewable) continue;
      TXWindow w;
      w.Id = std::to_string(kids[i]);
      w.Name = Property(d, kids[i], netName, utf8);
      // The older property serves windows that do not set the UTF-8 name.
      if (w.Name.empty()) w.Name = Property(d, kids[i], XA_WM_NAME, XA_STRING);
      std::string t = Property(d, kids[i], netType, XA_ATOM);
      if (t.size() == sizeof(long)) {
        Atom atom = static_cast<Atom>(*reinterpret_cast<const long*>(t.data()));
        if (char* name = XGetAtomName(d, atom)) {
          w.Type = name;
          XFree(name);
          // Cuts _NET_WM_WINDOW_TYPE_DIALOG down to DIALOG, the short form that Named compares
          // with. Only the first type a window lists is looked at.
          const std::string prefix = "_NET_WM_WINDOW_TYPE_";
          if (w.Type.rfind(prefix, 0) == 0) w.Type = w.Type.substr(prefix.size());
        }
      }
      std::string pid = Property(d, kids[i], netPid, XA_CARDINAL);
      if (pid.size() == sizeof(long)) w.Pid = static_cast<int>(*reinterpret_cast<const long*>(pid.data()));
      w.X = a.x, w.Y = a.y, w.Width = a.width, w.Height = a.height;
      out.push_back(std::move(w));
    }
    if (kids) XFree(kids);
  }
  // Waits until the server has answered everything, so that late errors still meet IgnoreErrors
  // and not the handler restored next.
  XSync(d, False);
  XSetErrorHandler(oldHandler);
  XCloseDisplay(d);
  return out;
}

}  // namespace

std::vector<TXWindow> TopWindows(const std::string& Display) { return ListWindows(Display, true); }

// Gives one line per window with its id, state, type, size, position and name. The mapped windows
// are listed first and then all of them; an id found in both is shown as mapped.
std::string DescribeWindows(const std::string& Display) {
  std::vector<TXWindow> mapped = ListWindows(Display, true);
  std::string out;
  for (const TXWindow& w : ListWindows(Display, false)) {
    bool shown = std::any_of(mapped.begin(), mapped.end(), [&](const TXWindow& m) { return m.Id == w.Id; });
    // Leaves out unmapped windows that name no process.
    if (w.Pid == 0 && !shown) continue;
    out += w.Id + (shown ? " mapped " : " hidden ") + w.Type + " " + std::to_string(w.Width) + "x" +
           std::to_string(w.Height) + "+" + std::to_string(w.X) + "+" + std::to_string(w.Y) + " \"" + w.Name + "\"\n";
  }
  return out;
}

std::optional<TXWindow> WaitWindow(const std::string& Display, const std::function<bool(const TXWindow&)>& Match,
                                   int TimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // Looks before it checks the time, so a limit of 0 means one look at the present state. The
  // result is a snapshot: the window may have moved or closed by the time it is used.
  do {
    for (const TXWindow& w : TopWindows(Display))
      if (Match(w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

// The opposite of WaitWindow: succeeds as soon as one listing holds no mapped window that matches.
// A window that is merely hidden counts as gone.
bool WaitGone(const std::string& Display, const std::function<bool(const TXWindow&)>& Match, int TimeoutMs) {
  return WaitFor(
      [&] {
        for (const TXWindow& w : TopWindows(Display))
          if (Match(w)) return false;
        return true;
      },
      TimeoutMs);
}

std::function<bool(const TXWindow&)> Named(const std::string& Pattern, const std::string& Type) {
  // Shared, so that copies of the returned function use one compiled pattern, which lives as long
  // as the last of them. The search accepts a hit anywhere in the name, so a pattern for the whole
  // name needs ^ and $. An empty Type accepts every type.
  auto re = std::make_shared<std::regex>(Pattern);
  return [re, Type](const TXWindow& W) { return std::regex_search(W.Name, *re) && (Type.empty() || W.Type == Type); };
}

// Returns at once, without waiting. With Visible false the unmapped windows are included.
std::vector<std::string> Windows(const std::string& Display, const std::string& Pattern, bool Visible) {
  std::vector<std::string> ids;
  auto match = Named(Pattern);
  for (const TXWindow& w : ListWindows(Display, Visible))
    if (match(w)) ids.push_back(w.Id);
  return ids;
}

std::string FindWindow(const std::string& Display, const std::string& Pattern, int TimeoutMs) {
  std::optional<TXWindow> w = WaitWindow(Display, Named(Pattern), TimeoutMs);
  return w ? w->Id : "";
}

std::string WindowName(const std::string& Display, const std::string& Window) {
  std::string out;
  Xdo(Display, {"getwindowname", Window}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The test's X server has no window manager to activate windows: the
// keyboard focus is set directly.
void TypeText(const std::string& Display, const std::string& Window, const std::string& Text, bool Return) {
  // xdotool types into whatever window has the focus, so this has to come first.
  Xdo(Display, {"windowfocus", "--sync", Window});
  if (!Text.empty()) Xdo(Display, {"type", "--delay", "30", Text});
  if (Return) Xdo(Display, {"key", "Return"});
}

void ClickClient(const std::string& Display, const std::string& Window, int X, int Y) {
  // The program's windows draw their own frame: the client area starts
  // below the caption, inside the border.
  const int border = 3, caption = 25;
  Xdo(Display, {"windowfocus", "--sync", Window});
  // No --sync: it waits for a motion, and there is none when the pointer
  // already stands there.  The server keeps the order of the two anyway.
  Xdo(Display, {"mousemove", "--window", Window, std::to_string(X + border), std::to_string(Y + caption)});
  Xdo(Display, {"click", "1"});
}

bool Screenshot(const std::string& Display, const std::string& PngFile) {
  // Files of this process only, the picture put in place whole.
  const std::string part = PngFile + "." + std::to_string(getpid()), xwd = part + ".xwd", png = part + ".png";
  // Takes the whole root window. The && skips the conversion when xwd failed, and the shell then
  // returns the failure.
  int r = fotpeers::Run({"sh", "-c", "DISPLAY='" + Display + "' xwd -root -silent > '" + xwd + "' && convert 'xwd:" +
                                         xwd + "' '" + png + "'"});
  // The raw dump goes in either case; an incomplete PNG goes only after a failure.
  std::remove(xwd.c_str());
  if (r != 0) {
    std::remove(png.c_str());
    return false;
  }
  // Both names are in the same folder, so the rename replaces an older picture in one step and a
  // reader never meets half a file.
  return std::rename(png.c_str(), PngFile.c_str()) == 0;
}

}  // namespace fotrun
