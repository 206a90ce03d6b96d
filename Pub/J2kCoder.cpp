/*
 * Binds the coder library at run time: each wrapper first makes sure the module is loaded, then
 * calls through one process-wide record of function pointers. Loading and unloading share a lock;
 * the calls through the pointers run outside it. A static object unloads the module when the
 * process ends.
 */
#include "Pub/J2kCoder.h"

#include <mutex>

TJ2kCoder J2kCoder = {};

namespace {

std::mutex gLoadLock;

// Declared after the lock and so destroyed before it, which lets the unload still take the lock.
struct TJ2kCoderUnit {
  ~TJ2kCoderUnit() { J2kCoderUnload(); }
} gUnit;

}  // namespace

void J2kCoderLoad() {
  std::lock_guard<std::mutex> g(gLoadLock);
  if (J2kCoder.Module) return;
  // A missing coder raises the operating-system error naming the library.
  HMODULE m = LoadLibraryOrRaise(u"FTJ2kCoder.dll");
  J2kCoder.ConvertPixMemToJpeg2KMem = GetProcAddressAs<TConvertPixMemToJpeg2KMem>(m, "ConvertPixMemToJpeg2KMem");
  J2kCoder.ConvertJpeg2KMemToPixMem = GetProcAddressAs<TConvertJpeg2KMemToPixMem>(m, "ConvertJpeg2KMemToPixMem");
  J2kCoder.DestroyHeapHandle = GetProcAddressAs<TDestroyHeapHandle>(m, "DestroyHeapHandle");
  J2kCoder.GetJp2kFileInfo = GetProcAddressAs<TGetJp2kFileInfo>(m, "GetJp2kFileInfo");
  // Set last because Module marks a finished record: when loading raises, it stays null and the
  // next call tries again.
  J2kCoder.Module = m;
}

int32_t J2kCoderFileInfo(const void* Data, int32_t Size, TJ2kFileInfo* Info) {
  J2kCoderLoad();
  if (!J2kCoder.GetJp2kFileInfo) return -1;
  return J2kCoder.GetJp2kFileInfo(static_cast<const uint8_t*>(Data), Size, Info);
}

uintptr_t J2kCoderDecode(const void* Data, int32_t Size, int32_t* OutSize, uint8_t** Out) {
  J2kCoderLoad();
  if (!J2kCoder.ConvertJpeg2KMemToPixMem) return 0;
  return J2kCoder.ConvertJpeg2KMemToPixMem(static_cast<const uint8_t*>(Data), Size, 0, OutSize, Out);
}

uintptr_t J2kCoderEncode(const void* Bmp, int32_t Size, uint8_t Quality, int32_t* OutSize, uint8_t** Out) {
  J2kCoderLoad();
  if (!J2kCoder.ConvertPixMemToJpeg2KMem) return 0;
  return J2kCoder.ConvertPixMemToJpeg2KMem(static_cast<const uint8_t*>(Bmp), Size, Quality, OutSize, Out);
}

// Gives 1 once the handle is passed on; the handle itself is not checked, so callers test it for
// zero first.
int32_t J2kCoderFreeResult(uintptr_t Handle) {
  J2kCoderLoad();
  if (!J2kCoder.DestroyHeapHandle) return 0;
  J2kCoder.DestroyHeapHandle(Handle);
  return 1;
}

void J2kCoderUnload() {
  std::lock_guard<std::mutex> g(gLoadLock);
  if (J2kCoder.Module) FreeLibrary(J2kCoder.Module);
  J2kCoder = {};
}
