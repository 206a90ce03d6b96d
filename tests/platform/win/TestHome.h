// A home of the test's own: HOME, the XDG folders and the machine root point
// into a fresh temporary folder for the fixture's lifetime, and are put back
// (the folder removed) afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

class TTestHome {
public:
  TTestHome() {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fot-home-XXXXXX";
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "no temporary folder";
    Root = tmpl;
    Set("HOME", Root + "/home");
    Set("XDG_CONFIG_HOME", Root + "/home/.config");
    Set("XDG_DATA_HOME", Root + "/home/.local/share");
    Set("FOTARIN_MACHINE_ROOT", Root + "/machine");
    std::filesystem::create_directories(Root + "/home");
  }
  ~TTestHome() {
    for (auto& [name, old] : Saved) {
      if (old) setenv(name.c_str(), old->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }
  TTestHome(const TTestHome&) = delete;
  TTestHome& operator=(const TTestHome&) = delete;

  // Sets a variable until the fixture ends.
  void Set(const std::string& Name, const std::string& Value) {
    if (!Saved.count(Name)) {
      const char* v = getenv(Name.c_str());
      Saved[Name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv(Name.c_str(), Value.c_str(), 1);
  }
  std::string Home() const { return Root + "/home"; }
  static std::string Read(const std::string& File) {
    std::ifstream f(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static void Write(const std::string& File, const std::string& Bytes) {
    std::filesystem::create_directories(std::filesystem::path(File).parent_path());
    std::ofstream f(File, std::ios::binary);
    f << Bytes;
  }

  std::string Root;

private:
  std::map<std::string, std::optional<std::string>> Saved;
};
