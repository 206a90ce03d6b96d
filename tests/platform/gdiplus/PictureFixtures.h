// Fixture pictures for the picture-layer tests: made at test time with our
// own encoder or with Debian's tools, run by argument vector.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

inline std::string OutDir(const std::string& Sub) {
  std::string d = std::string(FOT_TEST_OUTPUT);
  ::mkdir(d.c_str(), 0755);
  d += "/" + Sub;
  ::mkdir(d.c_str(), 0755);
  return d;
}

// Runs argv[0] (found in PATH) with the arguments; the exit code, -1 when it
// could not run.  Output goes to /dev/null unless Capture is given.
inline int Run(const std::vector<std::string>& Argv, std::string* Capture = nullptr) {
  int fds[2] = {-1, -1};
  if (Capture && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (Capture) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    } else {
      FILE* n = std::fopen("/dev/null", "w");
      if (n) dup2(fileno(n), 1);
    }
    FILE* n2 = std::fopen("/dev/null", "w");
    if (n2) dup2(fileno(n2), 2);
    std::vector<char*> a;
    for (auto& s : Argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  if (Capture) {
    close(fds[1]);
    char buf[4096];
    ssize_t k;
    while ((k = read(fds[0], buf, sizeof buf)) > 0) Capture->append(buf, static_cast<size_t>(k));
    close(fds[0]);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) < 0) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// ImageMagick's own convert (the one Debian installs).
inline std::string Convert() {
  if (access("/usr/bin/convert-im6.q16", X_OK) == 0) return "/usr/bin/convert-im6.q16";
  return "/usr/bin/convert";
}

inline std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 255);
}

// A minimal enhanced metafile: the header and the end record.  Frame in
// hundredths of a millimetre, device 1000 x 1000 pixels on 254 x 254 mm
// (100 dpi).
inline std::vector<uint8_t> MakeEmf(int32_t FrameRight, int32_t FrameBottom) {
  std::vector<uint8_t> v;
  Put32(v, 1);    // EMR_HEADER
  Put32(v, 88);   // record size
  for (int32_t x : {0, 0, 99, 99}) Put32(v, static_cast<uint32_t>(x));                  // bounds
  for (int32_t x : {0, 0, FrameRight, FrameBottom}) Put32(v, static_cast<uint32_t>(x));  // frame
  Put32(v, 0x464D4520);  // " EMF"
  Put32(v, 0x10000);
  Put32(v, 88 + 20);  // bytes
  Put32(v, 2);        // records
  Put32(v, 1);        // handles, reserved
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 0);        // palette entries
  Put32(v, 1000);
  Put32(v, 1000);     // device pixels
  Put32(v, 254);
  Put32(v, 254);      // millimetres
  Put32(v, 14);       // EMR_EOF
  Put32(v, 20);
  Put32(v, 0);
  Put32(v, 16);
  Put32(v, 20);
  return v;
}

}  // namespace fixtures
