// The tray on the session bus: every icon is a StatusNotifierItem on a bus
// connection of its own (so that its going is seen by the watcher as its
// name leaving), registered with org.kde.StatusNotifierWatcher; balloons are
// notifications of org.freedesktop.Notifications.  The bus is served on a
// thread of its own; what the host reports runs on the main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/win/NotifyIcon.h"

namespace fotwin {

class TSniTray {
public:
  // Address: a D-Bus address; empty for the session bus of the environment.
  explicit TSniTray(const std::string& Address = {});
  ~TSniTray();
  TSniTray(const TSniTray&) = delete;
  TSniTray& operator=(const TSniTray&) = delete;

  // False with Error set when the bus could not be reached.
  bool Connected() const;
  const std::string& Error() const;
  // A watcher is on the bus now.
  bool HostPresent() const;
  // Main thread: the icon's record changed (FindTrayIcon has it) or it went.
  void IconChanged(HWND Owner, UINT Id, bool Removed);
  void Balloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon);
  // The bus name an icon's item has, empty for none (tests read it).
  std::string ItemName(HWND Owner, UINT Id) const;
  // How many balloons the notification server took so far.
  int BalloonsShown() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace fotwin
