// Settings whose service hosts answer nobody (a refused port on 127.0.0.1),
// for the tests that run the engine without a server: its requests fail at
// once instead of going out.
#pragma once

#include <string>

#include "Pub/IniFunc.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

inline void UseOfflineSettings(const fotpeers::TempDir& Dir, const std::string& More = "") {
  fotpeers::WriteFile(Dir.File("Fotarin.ini"), "[Server]\nApiHost=127.0.0.1:1\nAdminHost=127.0.0.1:1\n" + More);
  AppConfig.Init(FromSysPath(Dir.File("Fotarin.ini")), u"Settings");
}
