#include "Pub/SessionNotify.h"

#include <mutex>

#include "platform/win/Library.h"

namespace {

using TRegister = BOOL (*)(HANDLE, DWORD);
using TUnRegister = BOOL (*)(HANDLE);

// The library, loaded on first use and kept for the life of the process:
// its watch thread may still be running when the program ends.
class TWtsLibrary {
public:
  // The function, or null with the last error naming what is missing.
  FARPROC Function(const char* Name) {
    std::call_once(FOnce, [this] { FModule = LoadLibraryW(u"Wtsapi32.dll"); });
    if (!FModule) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return GetProcAddress(FModule, Name);
  }

private:
  std::once_flag FOnce;
  HMODULE FModule = nullptr;
};

TWtsLibrary Library;

}  // namespace

bool RegisterSessionNotification(HANDLE Window, DWORD Flags) {
  auto fn = reinterpret_cast<TRegister>(Library.Function("WTSRegisterSessionNotification"));
  return fn && fn(Window, Flags) != 0;
}

bool UnRegisterSessionNotification(HANDLE Window) {
  auto fn = reinterpret_cast<TUnRegister>(Library.Function("WTSUnRegisterSessionNotification"));
  return fn && fn(Window) != 0;
}
