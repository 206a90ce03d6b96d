// The X11 driver on a private Xvfb, for tests that drive real windows with
// the server's own mouse and keyboard: DISPLAY points at the server, the
// driver is selected on it and let go before the server stops, X clients
// (xdotool, xwd) run on it, and its screen is shot into test-output/.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/peers/Xvfb.h"

namespace fotwin {
class TX11Driver;
}

namespace x11test {

// Serves the thread's messages (translated and dispatched).
void Pump();

// Serves messages with Serve until Done holds; false when Ms of real time
// pass first (the server and its clients answer in real time).
bool ServeUntil(const std::function<bool()>& Done, int Ms, const std::function<void()>& Serve = Pump);

class TX11Screen {
public:
  TX11Screen() = default;
  TX11Screen(const TX11Screen&) = delete;
  TX11Screen& operator=(const TX11Screen&) = delete;
  // The driver lets go of the server before the server stops.
  ~TX11Screen() { ReleaseDriver(); }

  // Start and SelectDriver in one.
  bool Open(const std::vector<fotpeers::XvfbScreen>& Screens);
  // Starts the server and points DISPLAY at it (FOTARIN_DISPLAY unset), for
  // tests that start other clients before the driver comes up.
  bool Start(const std::vector<fotpeers::XvfbScreen>& Screens);
  // Selects the display driver, which is the X11 one on this server.
  bool SelectDriver();
  // No display driver is left on the server (one the test selected goes).
  void ReleaseDriver();

  // Why Open, Start or SelectDriver failed (the server's log when it did not
  // start).
  const std::string& Failure() const { return FFailure; }
  fotwin::TX11Driver* Driver() const { return FDriver; }
  const std::string& Display() const { return FServer.Display(); }

  // Runs xdotool with Args on the server; its exit status.
  int Xdotool(std::vector<std::string> Args) const;
  // The server's whole screen, once the driver's requests reached it, as
  // test-output/<Name>.png: its path, empty when it could not be taken.
  std::string Shot(const std::string& Name) const;

private:
  fotpeers::Xvfb FServer;
  fotwin::TX11Driver* FDriver = nullptr;
  bool FSelected = false;
  std::string FFailure;
};

}  // namespace x11test
