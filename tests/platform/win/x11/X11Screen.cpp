/*
 * Starts a private X server, points this process at it and makes the X11 driver the selected one,
 * then gives tests a message loop and command-line clients to work with it. Start has to come
 * before SelectDriver, because the driver finds its server through the DISPLAY variable that Start
 * sets. A step that fails leaves its reason in FFailure and returns false, so Open stops there.
 */
#include "tests/platform/win/x11/X11Screen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/Kernel.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/x11/X11Driver.h"

namespace x11test {

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

bool ServeUntil(const std::function<bool()>& Done, int Ms, const std::function<void()>& Serve) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    // Done is asked after serving and before the clock is read, so a condition that already holds
    // passes even when the time is up. The wait below ends after 5 ms without input, since Done
    // may depend on the server and not on a message.
    Serve();
    if (Done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

bool TX11Screen::Open(const std::vector<fotpeers::XvfbScreen>& Screens) { return Start(Screens) && SelectDriver(); }

bool TX11Screen::Start(const std::vector<fotpeers::XvfbScreen>& Screens) {
  if (!FServer.Start(Screens)) {
    FFailure = "Xvfb is installed but gave no display:\n" + FServer.Log();
    return false;
  }
  setenv("DISPLAY", FServer.Display().c_str(), 1);
  unsetenv("FOTARIN_DISPLAY");
  return true;
}

bool TX11Screen::SelectDriver() {
  // Set before the attempt, so that ReleaseDriver clears the display driver also when the
  // selection fails.
  FSelected = true;
  std::string err;
  if (!fotwin::SelectDisplayDriver(err)) {
    FFailure = err;
    return false;
  }
  FDriver = dynamic_cast<fotwin::TX11Driver*>(fotwin::Driver());
  if (!FDriver) FFailure = std::string("the display driver on ") + Display() + " is not the X11 one";
  return FDriver != nullptr;
}

void TX11Screen::ReleaseDriver() {
  if (FSelected) fotwin::SetDriver(nullptr);
  FSelected = false;
  FDriver = nullptr;
}

int TX11Screen::Xdotool(std::vector<std::string> Args) const {
  Args.insert(Args.begin(), "xdotool");
  return fotpeers::RunOnDisplay(Display(), Args);
}

std::string TX11Screen::Shot(const std::string& Name) const {
  const std::string base = std::string(FOT_TEST_OUTPUT) + "/" + Name;
  std::filesystem::create_directories(FOT_TEST_OUTPUT);
  if (FDriver) FDriver->Flush();
  bool ok = fotpeers::RunOnDisplay(Display(), {"xwd", "-root", "-silent", "-out", base + ".xwd"}) == 0 &&
            fotpeers::Run({"convert", "xwd:" + base + ".xwd", "png:" + base + ".png"}) == 0;
  std::remove((base + ".xwd").c_str());
  return ok ? base + ".png" : std::string();
}

}  // namespace x11test
