// Wtsapi32.so: session notices of the login manager (systemd-logind, over
// the system D-Bus) as WM_WTSSESSION_CHANGE to the registered windows:
//   Lock, or LockedHint becoming true     WTS_SESSION_LOCK (7)
//   Unlock, or LockedHint becoming false  WTS_SESSION_UNLOCK (8)
//   Active becoming false / true          WTS_CONSOLE_DISCONNECT (2) / WTS_CONSOLE_CONNECT (1)
// A lock is told once, however many of its signs arrive.  lParam is the
// session's number (1 when its id is not a number).
//
// Without a login manager (no system bus, no logind, a process outside any
// session) registering fails, as on a system without terminal services.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Library.h"
#include "platform/win/Messages.h"
#include "platform/win/Session.h"

namespace {

constexpr const char* Login1 = "org.freedesktop.login1";
constexpr const char* SessionIface = "org.freedesktop.login1.Session";
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;

// The path of this process's session object, empty when there is none.
std::string SessionPath(sd_bus* Bus) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string path;
  if (sd_bus_call_method(Bus, Login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
                         &err, &reply, "u", static_cast<uint32_t>(::getpid())) < 0) {
    sd_bus_error_free(&err);
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id ||
        sd_bus_call_method(Bus, Login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                           &err, &reply, "s", id) < 0) {
      sd_bus_error_free(&err);
      return path;
    }
  }
  const char* p = nullptr;
  if (sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
  sd_bus_message_unref(reply);
  return path;
}

// -1 when the property cannot be read.
int BoolProperty(sd_bus* Bus, const std::string& Path, const char* Name) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int value = 0;
  int r = sd_bus_get_property_trivial(Bus, Login1, Path.c_str(), SessionIface, Name, &err, 'b', &value);
  sd_bus_error_free(&err);
  return r < 0 ? -1 : (value ? 1 : 0);
}

std::string StringProperty(sd_bus* Bus, const std::string& Path, const char* Name) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  std::string out;
  if (sd_bus_get_property_string(Bus, Login1, Path.c_str(), SessionIface, Name, &err, &value) >= 0 && value)
    out = value;
  std::free(value);
  sd_bus_error_free(&err);
  return out;
}

// The watcher of the session: one bus connection and the thread that reads it.
struct TWatch {
  std::mutex Lock;
  std::vector<HWND> Windows;
  sd_bus* Bus = nullptr;
  std::string Path;
  LPARAM SessionId = 1;
  bool Locked = false;
  bool Active = true;
  std::atomic<bool> Stop{false};
  std::thread Reader;
};

TWatch& W() {
  static TWatch* w = new TWatch;
  return *w;
}

void Notify(WPARAM Code) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> g(W().Lock);
    windows = W().Windows;
  }
  for (HWND h : windows) PostMessageW(h, WM_WTSSESSION_CHANGE, Code, W().SessionId);
}

// Changes of the lock and of Active (on the reading thread only).
void SetLocked(bool Locked) {
  if (W().Locked == Locked) return;
  W().Locked = Locked;
  Notify(Locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK);
}

void SetActive(bool Active) {
  if (W().Active == Active) return;
  W().Active = Active;
  Notify(Active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
}

int OnLock(sd_bus_message*, void*, sd_bus_error*) {
  SetLocked(true);
  return 0;
}

int OnUnlock(sd_bus_message*, void*, sd_bus_error*) {
  SetLocked(false);
  return 0;
}

int OnProperties(sd_bus_message* M, void*, sd_bus_error*) {
  const char* iface = nullptr;
  if (sd_bus_message_read(M, "s", &iface) < 0 || !iface || std::strcmp(iface, SessionIface) != 0) return 0;
  if (sd_bus_message_enter_container(M, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(M, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(M, "s", &name) < 0 || !name) break;
    bool known = std::strcmp(name, "LockedHint") == 0 || std::strcmp(name, "Active") == 0;
    int value = 0;
    if (known && sd_bus_message_enter_container(M, 'v', "b") > 0) {
      if (sd_bus_message_read(M, "b", &value) >= 0) {
        if (name[0] == 'L') SetLocked(value != 0);
        else SetActive(value != 0);
      }
      sd_bus_message_exit_container(M);
    } else {
      sd_bus_message_skip(M, "v");
    }
    sd_bus_message_exit_container(M);
  }
  return 0;
}

void Run() {
  sd_bus* bus = W().Bus;
  while (!W().Stop.load()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    // Short waits, so that the last unregistration ends the thread soon.
    if (sd_bus_wait(bus, 100000) < 0) break;
  }
}

// Connects and starts watching; false when there is no login manager.
bool StartWatch() {
  auto& w = W();
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  std::string path = SessionPath(bus);
  int locked = path.empty() ? -1 : BoolProperty(bus, path, "LockedHint");
  int active = path.empty() ? -1 : BoolProperty(bus, path, "Active");
  if (path.empty() || (locked < 0 && active < 0)) {
    sd_bus_flush_close_unref(bus);
    return false;
  }
  std::string id = StringProperty(bus, path, "Id");
  char* end = nullptr;
  long n = id.empty() ? 0 : std::strtol(id.c_str(), &end, 10);
  w.SessionId = (end && *end == 0 && n > 0) ? n : 1;
  if (sd_bus_match_signal(bus, nullptr, Login1, path.c_str(), SessionIface, "Lock", &OnLock, nullptr) < 0 ||
      sd_bus_match_signal(bus, nullptr, Login1, path.c_str(), SessionIface, "Unlock", &OnUnlock, nullptr) < 0 ||
      sd_bus_match_signal(bus, nullptr, Login1, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          &OnProperties, nullptr) < 0) {
    sd_bus_flush_close_unref(bus);
    return false;
  }
  w.Bus = bus;
  w.Path = path;
  w.Locked = locked == 1;
  w.Active = active != 0;
  w.Stop = false;
  w.Reader = std::thread(&Run);
  return true;
}

void StopWatch() {
  auto& w = W();
  w.Stop = true;
  if (w.Reader.joinable()) w.Reader.join();
  if (w.Bus) sd_bus_flush_close_unref(w.Bus);
  w.Bus = nullptr;
}

std::mutex gRegisterLock;

}  // namespace

FOT_EXPORT BOOL WTSRegisterSessionNotification(HWND Wnd, DWORD Flags) {
  (void)Flags;
  if (!IsWindow(Wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> reg(gRegisterLock);
  bool first;
  {
    std::lock_guard<std::mutex> g(W().Lock);
    first = W().Windows.empty();
  }
  if (first && !StartWatch()) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(W().Lock);
  if (std::find(W().Windows.begin(), W().Windows.end(), Wnd) == W().Windows.end()) W().Windows.push_back(Wnd);
  return TRUE;
}

FOT_EXPORT BOOL WTSUnRegisterSessionNotification(HWND Wnd) {
  std::lock_guard<std::mutex> reg(gRegisterLock);
  bool last;
  {
    std::lock_guard<std::mutex> g(W().Lock);
    auto& v = W().Windows;
    auto it = std::find(v.begin(), v.end(), Wnd);
    if (it == v.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    v.erase(it);
    last = v.empty();
  }
  if (last) StopWatch();
  return TRUE;
}

// This layer's own: whether the login manager says the session is locked
// (1), open (0) or cannot say (-1).
FOT_EXPORT int FotSessionLockedHint() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return -1;
  std::string path = SessionPath(bus);
  int locked = path.empty() ? -1 : BoolProperty(bus, path, "LockedHint");
  sd_bus_flush_close_unref(bus);
  return locked;
}
