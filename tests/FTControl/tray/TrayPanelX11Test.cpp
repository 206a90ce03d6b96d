// The tray icon in a real panel: Xvfb, a private session bus, xfce4-panel
// with a configuration of its own holding only the status tray, and the
// program on the X11 driver.  The icon must appear in the panel, and a
// click of the server's mouse on it must reach OnClick.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "FTControl/ZNTrayIcon.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/FTControl/tray/TrayKit.h"
#include "tests/platform/win/x11/X11Screen.h"

namespace {

using namespace traytest;

const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

TEST(TrayPanelX11, IconAppearsInThePanelAndTakesAClick) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool", "dbus-daemon", "xfce4-panel");
  fotpeers::TempDir dir;
  x11test::TX11Screen x;
  const std::filesystem::path config = std::filesystem::path(dir.Path()) / "config";
  std::filesystem::create_directories(config / "xfce4/xfconf/xfce-perchannel-xml");
  fotpeers::WriteFile((config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml").string(), kPanelConfig);
  fotpeers::Process bus, panel;
  const std::string address = StartPrivateBus(dir, bus, true);
  ASSERT_FALSE(address.empty()) << fotpeers::ReadFile(dir.File("bus.log"));
  // DISPLAY names the server from here on: the bus and what it starts keep
  // the test's own.
  ASSERT_TRUE(x.Start({{640, 480}})) << x.Failure();
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ASSERT_TRUE(panel.Start({"xfce4-panel", "--disable-wm-check"}, dir.File("panel.log")));

  struct TGuard {
    x11test::TX11Screen& X;
    ~TGuard() {
      delete Application;
      X.ReleaseDriver();
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      unsetenv("XDG_CONFIG_HOME");
    }
  } guard{x};
  ASSERT_TRUE(x.SelectDriver()) << x.Failure();
  auto* drv = x.Driver();
  new TApplication(nullptr);

  // The panel's tray is the watcher: once it is there the icon goes in.
  auto* tray = new TZNTrayIcon(Application);
  TIcon icon;
  SolidIcon(&icon, 0xFF00FF00u);
  tray->SetIcon(&icon);
  tray->SetHint(u"Fotarin");
  int clicks = 0;
  tray->OnClick = [&](TObject*) { ++clicks; };
  tray->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return !fotwin::TrayIcons().empty(); }, 20000))
      << "no tray host came up\n" << fotpeers::ReadFile(dir.File("panel.log"));

  // The icon's green on the server's screen.
  std::vector<uint32_t> px(640 * 480);
  int gx = -1, gy = -1;
  auto findGreen = [&] {
    return PumpUntil([&] {
      if (!drv->ReadScreen(px.data(), 0, 0, 640, 480)) return false;
      for (int y = 0; y < 480; ++y)
        for (int xx = 0; xx < 640; ++xx)
          if ((px[static_cast<size_t>(y) * 640 + xx] & 0xFFFFFF) == 0x00FF00) {
            gx = xx;
            gy = y;
            return true;
          }
      return false;
    }, 20000);
  };
  ASSERT_TRUE(findGreen()) << "the icon never showed in the panel\n" << fotpeers::ReadFile(dir.File("panel.log"));
  // A shot of the panel for a person to look at, beside the pixel found.
  x.Shot("tray_xfce4_panel");
  // A panel still laying itself out (a loaded machine) may move the icon
  // between the look and the click: the click is aimed again where the icon
  // is then, as a user would click again.
  for (int attempt = 0; attempt < 3 && clicks == 0; ++attempt) {
    if (attempt) {
      ASSERT_TRUE(findGreen());
    }
    ASSERT_EQ(x.Xdotool({"mousemove", std::to_string(gx + 3), std::to_string(gy + 3), "click", "1"}), 0);
    PumpUntil([&] { return clicks > 0; }, 5000);
  }
  EXPECT_EQ(clicks, 1) << fotpeers::ReadFile(dir.File("panel.log"));
  delete tray;
  panel.Stop();
}

}  // namespace
