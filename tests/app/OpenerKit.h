// A stand-in xdg-open first on the PATH that writes what it was given, so a
// test sees the address a link or command opened.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace apptest {

class TOpener {
public:
  explicit TOpener(const std::string& Name) {
    Dir = std::filesystem::path(FOT_TEST_OUTPUT) / Name;
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    Log = Dir / "opened";
    std::ofstream(Dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << Log.string() << ".part\nmv "
                                    << Log.string() << ".part " << Log.string() << "\n";
    std::filesystem::permissions(Dir / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = getenv("PATH");
    SavedPath = path ? path : "";
    setenv("PATH", (Dir.string() + ":" + SavedPath).c_str(), 1);
  }
  ~TOpener() { setenv("PATH", SavedPath.c_str(), 1); }
  // What the stand-in was given; empty when it did not run within a second.
  std::string Opened() {
    for (int i = 0; i < 100 && !std::filesystem::exists(Log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(Log);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(Log);
    return s;
  }
  std::filesystem::path Dir, Log;
  std::string SavedPath;
};

}  // namespace apptest
