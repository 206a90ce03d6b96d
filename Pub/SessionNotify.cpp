#include "Pub/SessionNotify.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

namespace {

using TRegister = BOOL (*)(HANDLE, DWORD);
using TUnRegister = BOOL (*)(HANDLE);

// The library handle, loaded on first use and released when the program ends.
class TWtsLibrary {
public:
  ~TWtsLibrary() {
    if (FHandle) ::dlclose(FHandle);
  }
  void* Symbol(const char* Name) {
    std::call_once(FOnce, [this] { Load(); });
    return FHandle ? ::dlsym(FHandle, Name) : nullptr;
  }

private:
  // Only from the program's own folder, never through the search path.
  void Load() {
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "Wtsapi32.so";
    FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }

  std::once_flag FOnce;
  void* FHandle = nullptr;
};

TWtsLibrary Library;

}  // namespace

bool RegisterSessionNotification(HANDLE Window, DWORD Flags) {
  auto fn = reinterpret_cast<TRegister>(Library.Symbol("WTSRegisterSessionNotification"));
  return fn && fn(Window, Flags) != 0;
}

bool UnRegisterSessionNotification(HANDLE Window) {
  auto fn = reinterpret_cast<TUnRegister>(Library.Symbol("WTSUnRegisterSessionNotification"));
  return fn && fn(Window) != 0;
}
