// What the tray tests share: an icon of one colour, a pump that waits for
// real peers, and a private session bus in a test's folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "tests/peers/Peers.h"

namespace traytest {

// A 16 x 16 icon of Argb's colour (its alpha is not used).
inline void SolidIcon(TIcon* Icon, uint32_t Argb) {
  TBitmap b(16, 16);
  b.Canvas()->Brush()->SetColor(static_cast<TColor>(RGB((Argb >> 16) & 255, (Argb >> 8) & 255, Argb & 255)));
  b.Canvas()->FillRect(TRect(0, 0, 16, 16));
  TCustomImageList l(nullptr, 16, 16);
  l.Add(&b, nullptr);
  l.GetIcon(0, Icon);
}

// Serves the application's messages until Done or Ms have passed.
inline bool PumpUntil(const std::function<bool()>& Done, int Ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    for (int i = 0; i < 5; ++i) Application->ProcessMessages();
    if (Done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

// dbus-daemon on a socket in Dir, for everyone in the folder's user; with
// Activation, the session's services (xfconfd) start on demand.  The bus's
// address, empty when it did not come up (its log is Dir's "bus.log").
inline std::string StartPrivateBus(const fotpeers::TempDir& Dir, fotpeers::Process& Bus, bool Activation = false) {
  const std::string address = "unix:path=" + Dir.File("bus");
  fotpeers::WriteFile(Dir.File("bus.conf"),
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>" + address + "</listen><auth>EXTERNAL</auth>" +
                          (Activation ? "<standard_session_servicedirs/>" : "") +
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // The daemon prints its address once it listens (the socket's file comes
  // a moment before that).
  if (!Bus.Start({"dbus-daemon", "--nofork", "--nopidfile", "--print-address", "--config-file=" + Dir.File("bus.conf")},
                 Dir.File("bus.log")))
    return "";
  return PumpUntil([&] { return fotpeers::ReadFile(Dir.File("bus.log")).find("unix:path=") != std::string::npos; },
                   30000)
             ? address
             : "";
}

}  // namespace traytest
