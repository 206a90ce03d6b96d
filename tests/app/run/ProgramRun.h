// The real program in tests: its peers (prosody, the service stand-in with
// the demo data, the relay server), a program tree of its own with its
// settings, the program started on a display with folders of its own, and
// xdotool and xwd on that display.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/Peers.h"
#include "tests/peers/ServiceStandin.h"
#include "tests/peers/xmpp/Prosody.h"

namespace fotrun {

// Milliseconds stretched by FOTARIN_TIMEOUT_SCALE.
int Scaled(int Ms);
// True once Done holds, tried every 50 ms for at most TimeoutMs.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs);
// How many requests of the web API's Method (method=Method) the stand-in's
// request list holds.
int CountRequests(const std::string& RequestList, const std::string& Method);

class TRunPeers {
public:
  // Empty on success, else what failed with the peer's log.
  std::string Start();
  std::string Domain = "localhost";
  fotpeers::TestCA CA;
  fotpeers::Prosody Chat;
  fotpeers::ServiceStandin Service;
  fotpeers::PythonPeer Relay;
};

// The build's program, libraries and data linked into a folder of its own,
// so that its settings file beside the program is the test's.
class TProgramTree {
public:
  TProgramTree();
  std::string Dir() const { return FDir.Path(); }
  std::string Program() const { return FDir.File("Fotarin"); }
  std::string Ini() const { return FDir.File("Fotarin.ini"); }
  // Settings naming the peers' hosts (and Extra, ini text, after them).
  void WriteSettings(const TRunPeers& Peers, const std::string& Extra = "");
  std::string ReadSettings() const { return fotpeers::ReadFile(Ini()); }

private:
  fotpeers::TempDir FDir;
};

// One run of the program.
class TProgram {
public:
  ~TProgram();
  // The test's environment with the display, the program's own XDG folders
  // (the runtime folder with its instance lock and bus among them) and
  // machine root under Home, and the CA it trusts.
  static std::vector<std::string> Environment(const std::string& Display, const std::string& Home,
                                              const std::string& CAFile);
  bool Start(const TProgramTree& Tree, const std::string& Display, const std::string& Home, const std::string& CAFile,
             const std::vector<std::string>& Args = {});
  // Any program, in a process group of its own, its output into LogFile.
  bool Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const std::string& LogFile);
  // SIGKILL, and what the process used (its peak resident size).
  bool KillAndUsage(struct rusage& Usage);
  bool Running();
  void Signal(int Sig);
  // True once it ended within TimeoutMs; its wait status in WaitStatus.
  bool WaitExit(int TimeoutMs, int& WaitStatus);
  std::string Log() const { return fotpeers::ReadFile(FLog); }
  int Pid() const { return FPid; }
  // True while a process of its group (the program, or one it started)
  // is left.
  bool GroupAlive() const;

private:
  int FPid = -1, FGroup = -1;
  std::string FLog;
};

// A top-level window of the display as the X server has it.
struct TXWindow {
  std::string Id;    // decimal, as xdotool takes it
  std::string Name;  // _NET_WM_NAME, else WM_NAME
  std::string Type;  // _NET_WM_WINDOW_TYPE without its prefix: NORMAL, DIALOG, POPUP_MENU...
  int Pid = 0;       // _NET_WM_PID
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The mapped top-level windows, bottom to top (there is no window manager:
// they are the root's children).
std::vector<TXWindow> TopWindows(const std::string& Display);
// The first mapped window that Match accepts within TimeoutMs.
std::optional<TXWindow> WaitWindow(const std::string& Display, const std::function<bool(const TXWindow&)>& Match,
                                   int TimeoutMs);
// Every top-level window, one a line (id, mapped, type, size, name): what a
// failed wait saw.
std::string DescribeWindows(const std::string& Display);
// True once no mapped window is accepted by Match (within TimeoutMs).
bool WaitGone(const std::string& Display, const std::function<bool(const TXWindow&)>& Match, int TimeoutMs);
// Common matches: a name (a regular expression over the whole name) and a
// window type.
std::function<bool(const TXWindow&)> Named(const std::string& Pattern, const std::string& Type = "");

// The first visible window named by the pattern (a regular expression over
// the whole name) within TimeoutMs; its id, empty when none showed.
std::string FindWindow(const std::string& Display, const std::string& Pattern, int TimeoutMs);
// Windows of that name now (mapped ones only when Visible).
std::vector<std::string> Windows(const std::string& Display, const std::string& Pattern, bool Visible = true);
// xdotool with the arguments; its output, and whether it succeeded.
bool Xdo(const std::string& Display, const std::vector<std::string>& Args, std::string* Output = nullptr);
std::string WindowName(const std::string& Display, const std::string& Window);
// Types Text (Latin letters and digits) into the focused window and presses
// Return when asked.
void TypeText(const std::string& Display, const std::string& Window, const std::string& Text, bool Return);
// A click with the left button at a point of the window's client area.
void ClickClient(const std::string& Display, const std::string& Window, int X, int Y);
// The whole screen as a PNG.
bool Screenshot(const std::string& Display, const std::string& PngFile);

}  // namespace fotrun
