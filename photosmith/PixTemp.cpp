#include "photosmith/PixTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

#include "platform/rtl/StrUtils.h"

namespace {

bool OwnPrivateFolder(const std::string& Dir) {
  struct stat st;
  if (::lstat(Dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(Dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

WideString PixTempFolder() {
  static std::mutex lock;
  static std::string fallback;
  std::lock_guard<std::mutex> g(lock);
  std::string base;
  const char* env = std::getenv("TMPDIR");
  struct stat st;
  if (env && env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) base = env;
  else base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/fotarin-" + std::to_string(::geteuid());
  if ((::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && OwnPrivateFolder(dir))
    return FromSysPath(dir) + u"/";
  // Someone else holds the usual name: a folder of our own beside it.
  if (fallback.empty() || !OwnPrivateFolder(fallback)) {
    std::string tmpl = dir + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return WideString();
    fallback = tmpl;
  }
  return FromSysPath(fallback) + u"/";
}

int PixCreateTempFile(const WideString& Prefix, const WideString& Suffix, WideString& Path) {
  WideString folder = PixTempFolder();
  if (folder.empty()) return -1;
  static std::mutex lock;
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
    if (errno != EEXIST) return -1;
  }
  return -1;
}
