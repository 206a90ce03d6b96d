// The in-process server: the class object of GifAnimator and the four
// exports, with the registration of the class and the type library.
#include <atomic>

#include "gifsprite/GifAnimator.h"
#include "platform/win/Registry.h"

namespace {

// Counts LockServer calls not yet undone; DllCanUnloadNow refuses to unload while it is above
// zero.
std::atomic<long> gLocks{0};

class TGifAnimatorFactory : public TInterfacedImpl<IClassFactory> {
public:
  HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    // The local ComPtr holds the new animator only during the query. On success the reference
    // handed out in Object keeps it alive; when Riid is refused, nothing else holds it and it goes
    // away on return.
    ComPtr<TOleGifAnimator> o(new TOleGifAnimator);
    return o->QueryInterface(Riid, Object);
  }
  HRESULT LockServer(BOOL Lock) override {
    if (Lock) ++gLocks;
    else --gLocks;
    return S_OK;
  }
};

bool WriteKey(const WideString& Key, const WideChar* Name, const WideString& Value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // A null Name sets the key's default value. The size is in bytes and counts the terminator:
  // "1.0" takes (3 + 1) * 2 = 8 bytes.
  LSTATUS r = RegSetValueExW(k, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                             static_cast<DWORD>((Value.size() + 1) * sizeof(WideChar)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

// The type library's keys: the library by its identifier and version, and
// the interface pointing at it.  There is no library file to name.
bool RegisterTypeLib() {
  const WideString lib = GUIDToString(LIBID_gifsprite);
  const WideString intf = u"Interface\\" + GUIDToString(IGifAnimator::Iid);
  // The Version value under the interface must match the version subkey under TypeLib, 1.0 in
  // both. The chain stops at the first write that fails, and DllRegisterServer then returns
  // SELFREG_E_CLASS.
  return WriteKey(u"TypeLib\\" + lib + u"\\1.0", nullptr, u"gifsprite") &&
         WriteKey(u"TypeLib\\" + lib + u"\\1.0\\FLAGS", nullptr, u"0") &&
         WriteKey(intf, nullptr, u"IGifAnimator") && WriteKey(intf + u"\\TypeLib", nullptr, lib) &&
         WriteKey(intf + u"\\TypeLib", u"Version", u"1.0") &&
         WriteKey(u"CLSID\\" + GUIDToString(CLSID_GifAnimator) + u"\\TypeLib", nullptr, lib) &&
         WriteKey(u"CLSID\\" + GUIDToString(CLSID_GifAnimator) + u"\\Version", nullptr, u"1.0");
}

void UnregisterTypeLib() {
  // The results are dropped, so a key that is already absent does not change what
  // DllUnregisterServer returns.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"TypeLib\\" + GUIDToString(LIBID_gifsprite)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Interface\\" + GUIDToString(IGifAnimator::Iid)).c_str());
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& Clsid, const IID& Riid,
                                                                   void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Clsid != CLSID_GifAnimator) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<TGifAnimatorFactory> f(new TGifAnimatorFactory);
  return f->QueryInterface(Riid, Object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  if (TOleGifAnimator::ObjectCount() > 0 || gLocks.load() > 0) return S_FALSE;
  // The shared picture state may go only after the check above, since a living animator may still
  // use it.
  ShutdownGifPictures();
  return S_OK;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // The path is looked up from the address of this very function, so it names this library and not
  // the program that loaded it. An empty path fails before anything is registered.
  WideString path = ModulePathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer));
  HRESULT hr = path.empty() ? SELFREG_E_CLASS
                            : RegisterInprocServer(CLSID_GifAnimator, path, u"GifAnimator Object", u"Apartment",
                                                   GifAnimatorProgId);
  if (SUCCEEDED(hr) && !RegisterTypeLib()) hr = SELFREG_E_CLASS;
  ShutdownGifPictures();
  return hr;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  HRESULT hr = UnregisterInprocServer(CLSID_GifAnimator, GifAnimatorProgId);
  UnregisterTypeLib();
  ShutdownGifPictures();
  return hr;
}

}  // extern "C"
