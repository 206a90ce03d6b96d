// Start-up time and memory of Fotarin against a minimal Xlib program that
// maps one window, on an Xvfb of its own with the peers up: from the exec to
// the MapNotify of the named window seen on the root window, and the peak
// resident size (wait4, after the process is killed at that moment).  Five
// rounds, the three runs alternating within each; medians.  The login's own
// round trips (a web login to the stand-in, a chat login to prosody) are
// timed apart with plain clients, so that the main window's time can be read
// without them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/select.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/run/ProgramRun.h"
#include "tests/peers/Xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double Ms = 0;
  double CpuMs = 0;  // user and system time of the process up to the kill
  double RssMB = 0;
  bool Ok = false;
};

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

std::string NameOf(Display* D, Window W) {
  Atom utf8 = XInternAtom(D, "UTF8_STRING", False), netName = XInternAtom(D, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(D, W, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    name.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  if (name.empty()) {
    char* text = nullptr;
    if (XFetchName(D, W, &text) && text) {
      name = text;
      XFree(text);
    }
  }
  return name;
}

// Runs Argv with Env on the display until a window named Name is mapped on
// the root; then kills it and takes its peak resident size.  Under perf
// (PerfData names its file) only the program is killed, so that perf writes
// its profile of the start.
Sample Measure(Display* D, const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
               const std::string& Name, int TimeoutMs, const std::string& LogFile,
               const std::string& PerfData = "") {
  Sample s;
  XSelectInput(D, DefaultRootWindow(D), SubstructureNotifyMask);
  XSync(D, True);
  fotrun::TProgram p;
  std::vector<std::string> argv = Argv;
  if (!PerfData.empty())
    argv.insert(argv.begin(), {"/usr/bin/perf", "record", "--call-graph", "dwarf,16384", "-F", "3000", "-o", PerfData, "--"});
  const auto start = Clock::now();
  if (!p.Spawn(argv, Env, LogFile)) return s;
  const auto end = start + std::chrono::milliseconds(TimeoutMs);
  int fd = ConnectionNumber(D);
  while (!s.Ok && Clock::now() < end) {
    while (XPending(D)) {
      XEvent ev;
      XNextEvent(D, &ev);
      if (ev.type == MapNotify && !s.Ok && NameOf(D, ev.xmap.window) == Name) {
        s.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        s.Ok = true;
      }
    }
    if (s.Ok) break;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 20000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
  if (!PerfData.empty()) {
    std::string kids = fotpeers::ReadFile("/proc/" + std::to_string(p.Pid()) + "/task/" + std::to_string(p.Pid()) +
                                          "/children");
    if (!kids.empty()) kill(std::atoi(kids.c_str()), SIGKILL);
    int status = 0;
    p.WaitExit(30000, status);
  }
  rusage ru{};
  if (p.KillAndUsage(ru)) {
    s.RssMB = ru.ru_maxrss / 1024.0;
    s.CpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
  }
  XSelectInput(D, DefaultRootWindow(D), NoEventMask);
  XSync(D, True);
  return s;
}

double TimeMs(const std::function<bool()>& Fn, bool& Ok) {
  auto t = Clock::now();
  Ok = Fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main() {
  fotpeers::Xvfb x;
  if (!x.Start({{1280, 1024}})) {
    std::fprintf(stderr, "bench_startup: Xvfb did not start: %s\n", x.Log().c_str());
    return 1;
  }
  fotrun::TRunPeers peers;
  std::string why = peers.Start();
  if (!why.empty()) {
    std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
    return 1;
  }
  Display* d = XOpenDisplay(x.Display().c_str());
  if (!d) return 1;
  // Fonts warm: one program run that draws text before anything is timed.
  fotpeers::Run({"sh", "-c", "DISPLAY='" + x.Display() + "' fc-list >/dev/null"});

  fotrun::TProgramTree dialogTree, mainTree;
  dialogTree.WriteSettings(peers, "[Login]\nUserName=demo@fotarin.test\n");
  mainTree.WriteSettings(peers, "[Login]\nUserName=demo@fotarin.test\nAutoLogin=1\nPassword=demo123\nPwdCryptType=0\n");
  fotpeers::TempDir home;
  const std::vector<std::string> env = fotrun::TProgram::Environment(x.Display(), home.Path(), peers.CA.CAFile());
  const std::string log = home.File("runs.log");
  const std::string xlib = std::string(FOT_BIN_DIR) + "/bench_startup_xlib";

  std::vector<double> xlibMs, xlibMB, dialogMs, dialogMB, mainMs, mainMB, webMs, chatMs, serviceRequests;
  std::vector<double> xlibCpu, dialogCpu, mainCpu;
  // A first start of each that is not counted (caches, the stand-in's first
  // replies).
  Measure(d, {dialogTree.Program()}, env, "Snapora登录", fotrun::Scaled(60000), log);
  Measure(d, {mainTree.Program()}, env, "Snapora2009", fotrun::Scaled(60000), log);
  for (int round = 0; round < 5; ++round) {
    Sample a = Measure(d, {xlib}, env, "xlib-startup", 10000, log);
    Sample b = Measure(d, {dialogTree.Program()}, env, "Snapora登录", fotrun::Scaled(60000), log);
    peers.Service.Clear();
    Sample c = Measure(d, {mainTree.Program()}, env, "Snapora2009", fotrun::Scaled(60000), log);
    const std::string asked = peers.Service.Requests();
    int n = 0;
    for (size_t at = asked.find("<request "); at != std::string::npos; at = asked.find("<request ", at + 1)) ++n;
    serviceRequests.push_back(n);
    if (!a.Ok || !b.Ok || !c.Ok) {
      std::fprintf(stderr, "bench_startup: round %d: a window did not map (xlib %d, dialog %d, main %d)\n", round,
                   a.Ok, b.Ok, c.Ok);
      return 1;
    }
    xlibMs.push_back(a.Ms), xlibMB.push_back(a.RssMB), xlibCpu.push_back(a.CpuMs);
    dialogMs.push_back(b.Ms), dialogMB.push_back(b.RssMB), dialogCpu.push_back(b.CpuMs);
    mainMs.push_back(c.Ms), mainMB.push_back(c.RssMB), mainCpu.push_back(c.CpuMs);
    bool ok = false;
    webMs.push_back(TimeMs([&] { return !peers.Service.Login("demo", "demo123").empty(); }, ok));
    if (!ok) return 1;
    chatMs.push_back(TimeMs(
        [&] {
          return fotpeers::Run({"env", "FOTXMPP_PASSWORD=demo123", std::string(FOT_BIN_DIR) + "/fotxmpp", "--jid",
                                "demo@" + peers.Domain, "--port",
                                std::to_string(peers.Chat.Port()), "--ca", peers.CA.CAFile(), "--wait", "0"},
                               home.File("fotxmpp.log")) == 0;
        },
        ok));
    if (!ok) {
      std::fprintf(stderr, "bench_startup: fotxmpp: %s\n", fotpeers::ReadFile(home.File("fotxmpp.log")).c_str());
      return 1;
    }
  }
  // FOT_BENCH_PERF=<folder>: one more start of each under perf record
  // (DWARF call graphs: the build keeps no frame pointers), for perf report;
  // not counted.
  if (const char* perfDir = std::getenv("FOT_BENCH_PERF")) {
    const std::string dir = perfDir;
    Measure(d, {dialogTree.Program()}, env, "Snapora登录", fotrun::Scaled(120000), log, dir + "/dialog.data");
    Measure(d, {mainTree.Program()}, env, "Snapora2009", fotrun::Scaled(120000), log, dir + "/main.data");
    std::printf("profiles: %s/dialog.data %s/main.data\n", dir.c_str(), dir.c_str());
  }
  XCloseDisplay(d);

  const double xm = Median(xlibMs), xr = Median(xlibMB);
  const double dm = Median(dialogMs), dr = Median(dialogMB), mm = Median(mainMs), mr = Median(mainMB);
  const double wm = Median(webMs), cm = Median(chatMs);
  std::printf("start-up to a mapped window, medians of 5 rounds (exec to MapNotify; processor time; peak RSS)\n");
  std::printf("  %-34s %9.1f ms %9.1f ms cpu %8.1f MB\n", "Xlib program, one window", xm, Median(xlibCpu), xr);
  std::printf("  %-34s %9.1f ms %9.1f ms cpu %8.1f MB\n", "Fotarin, login dialog", dm, Median(dialogCpu), dr);
  std::printf("  %-34s %9.1f ms %9.1f ms cpu %8.1f MB\n", "Fotarin, main window (saved login)", mm, Median(mainCpu),
              mr);
  std::printf("  requests to the stand-in up to the main window: %.0f\n", Median(serviceRequests));
  std::printf("  login round trips, timed apart: web login %.1f ms, chat login (fotxmpp, whole run) %.1f ms\n", wm, cm);
  std::printf("  main window less those round trips: %.1f ms\n", mm - wm - cm);
  std::printf("ratio dialog / Xlib time:      %7.1fx (target <= 60x)\n", dm / xm);
  std::printf("ratio main window / Xlib time: %7.1fx (target <= 150x)\n", mm / xm);
  std::printf("  the same less the login's round trips: %.1fx\n", (mm - wm - cm) / xm);
  std::printf("ratio peak RSS dialog / Xlib:  %7.1fx (target <= 40x)\n", dr / xr);
  std::printf("ratio peak RSS main / Xlib:    %7.1fx (target <= 40x)\n", mr / xr);
  return 0;
}
