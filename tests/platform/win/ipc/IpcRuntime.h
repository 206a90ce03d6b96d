// A runtime folder of the test program's own, set before anything asks for
// it, so that buses of tests running side by side never meet.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& TestRuntimeFolder() {
  static const std::string folder = [] {
    std::string t = "/tmp/fot-ipc-XXXXXX";
    if (!mkdtemp(t.data())) return std::string();
    ::chmod(t.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", t.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::getenv("XDG_RUNTIME_DIR"), ec);
    });
    return t + "/fotarin";
  }();
  return folder;
}
