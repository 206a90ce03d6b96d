/*
 * Finds the temporary folder and creates files in it under random numbers, trying another number
 * when a name is taken.
 */
#include "photosmith/PixTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/WinFiles.h"

WideString PixTempFolder() {
  // The runtime's per-user temporary folder (mode 0700, owned by the user,
  // a private one beside it when another user holds the usual name).
  std::vector<WideChar> buf(4096);
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  // A result as large as the buffer is the size needed, not a length, so the call is repeated with
  // more room.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n >= buf.size()) return WideString();
  return WideString(buf.data(), n);
}

int PixCreateTempFile(const WideString& Prefix, const WideString& Suffix, WideString& Path) {
  WideString folder = PixTempFolder();
  if (folder.empty()) return -1;
  static std::mutex lock;
  // One generator serves all threads, so each draw is made under the lock.
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> g(lock);
      n = rng() % 2147483647u;
    }
    WideString p = folder + Prefix + Utf8ToWide(std::to_string(n)) + Suffix;
    int fd = ::open(ToSysPath(p).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      Path = p;
      return fd;
    }
    // Only a name already in use is worth another try; other errors would come back for each
    // number.
    if (errno != EEXIST) return -1;
  }
  return -1;
}
