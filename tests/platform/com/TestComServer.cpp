// An in-process server with one class, for the COM tests: counts its live
// objects and its locks so that DllCanUnloadNow can be watched.
#include <atomic>

#include "platform/com/Ole.h"
#include "platform/win/Library.h"
#include "tests/platform/com/TestComServer.h"

namespace {

// Serves a counter object along the usual COM path: DllGetClassObject makes a TFactory for the one
// class id, and the factory's CreateInstance makes a TCounter. The constructors and destructors of
// both types keep gObjects, so a held factory counts as a live object too, while LockServer moves
// gLocks. Both counts must be zero before DllCanUnloadNow answers S_OK. Registration stores this
// module's own path under the class id.
std::atomic<LONG> gObjects{0};
std::atomic<LONG> gLocks{0};

class TCounter : public TInterfacedImpl<ITestCounter> {
public:
  TCounter() { ++gObjects; }
  ~TCounter() override { --gObjects; }
  LONG Add(LONG By) override { return FCount += By; }
  LONG Objects() override { return gObjects.load(); }

private:
  LONG FCount = 0;
};

class TFactory : public TInterfacedImpl<IClassFactory> {
public:
  TFactory() { ++gObjects; }
  ~TFactory() override { --gObjects; }
  HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    ComPtr<TCounter> c(new TCounter);
    return c->QueryInterface(Riid, Object);
  }
  HRESULT LockServer(BOOL Lock) override {
    Lock ? ++gLocks : --gLocks;
    return S_OK;
  }
};

}  // namespace

FOT_EXPORT HRESULT DllGetClassObject(const CLSID& Clsid, const IID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Clsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<TFactory> f(new TFactory);
  return f->QueryInterface(Riid, Object);
}

FOT_EXPORT HRESULT DllCanUnloadNow() { return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE; }

FOT_EXPORT HRESULT DllRegisterServer() {
  // The address of a function in this library finds the library's own path; the running program's
  // path would register the wrong module.
  return RegisterInprocServer(CLSID_TestCounter, ModulePathOfAddress(reinterpret_cast<const void*>(&DllCanUnloadNow)),
                              u"Test counter", u"Apartment", u"FotTest.Counter");
}

FOT_EXPORT HRESULT DllUnregisterServer() { return UnregisterInprocServer(CLSID_TestCounter, u"FotTest.Counter"); }
