// Classes behind CoCreateInstance: in-process servers found in the
// registry and loaded by absolute path only, their unloading, and class
// objects registered by the process itself.
#include <gtest/gtest.h>

#include "platform/com/Ole.h"
#include "platform/win/Library.h"
#include "platform/win/Registry.h"
#include "tests/platform/com/TestComServer.h"
#include "tests/platform/win/TestHome.h"

namespace {

class ComServer : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  // Registers the test server the way its own DllRegisterServer does.
  static HRESULT SelfRegister() {
    HMODULE m = LoadLibraryW(u"FotComServer.so");
    if (!m) return E_FAIL;
    auto reg = GetProcAddressAs<TDllRegisterServer>(m, "DllRegisterServer");
    HRESULT r = reg ? reg() : E_FAIL;
    FreeLibrary(m);
    return r;
  }
  static void SetServerPath(const WideString& Path) {
    ASSERT_EQ(RegisterInprocServer(CLSID_TestCounter, u"placeholder.so", u"Test counter"), E_INVALIDARG);
    HKEY k = nullptr;
    WideString key = u"CLSID\\" + GUIDToString(CLSID_TestCounter) + u"\\InprocServer32";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Path.c_str()),
                   static_cast<DWORD>((Path.size() + 1) * 2));
    RegCloseKey(k);
  }
  TTestHome Home;
};

TEST_F(ComServer, RegisteredServerIsLoadedCreatesObjectsAndUnloadsWhenIdle) {
  WideString path = LibraryPath(u"FotComServer.so");
  ASSERT_EQ(SelfRegister(), S_OK);
  WideString written;
  {
    HKEY k = nullptr;
    WideString key = u"CLSID\\" + GUIDToString(CLSID_TestCounter) + u"\\InprocServer32";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k), 0);
    WideChar buf[1024] = {};
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), 0);
    RegCloseKey(k);
    written = buf;
  }
  EXPECT_EQ(written, path);  // the server wrote its own absolute path
  ASSERT_FALSE(CoServerLoaded(path));

  ComPtr<ITestCounter> a, b;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::Iid, a.PutVoid()), S_OK);
  EXPECT_TRUE(CoServerLoaded(path));
  EXPECT_EQ(a->Add(2), 2);
  EXPECT_EQ(a->Add(3), 5);
  // A second object of its own, from the same loaded library.
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, ITestCounter::Iid, b.PutVoid()), S_OK);
  EXPECT_EQ(b->Add(1), 1);
  EXPECT_EQ(b->Objects(), 2);
  // The class object itself, locked: the server must stay while locked.
  ComPtr<IClassFactory> f;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::Iid, f.PutVoid()),
            S_OK);
  f->LockServer(TRUE);
  f = nullptr;
  a = nullptr;
  b = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_TRUE(CoServerLoaded(path));  // still locked
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::Iid, f.PutVoid()),
            S_OK);
  f->LockServer(FALSE);
  f = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_FALSE(CoServerLoaded(path));

  // By program identifier, and loaded again on demand.
  CLSID c;
  ASSERT_EQ(CLSIDFromProgID(u"FotTest.Counter", &c), S_OK);
  EXPECT_EQ(c, CLSID_TestCounter);
  ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::Iid, a.PutVoid()), S_OK);
  EXPECT_EQ(a->Add(7), 7);
  // The factory asked for an interface the object lacks.
  ComPtr<IDataObject> none;
  EXPECT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IDataObject::Iid, none.PutVoid()), E_NOINTERFACE);
  a = nullptr;

  HMODULE m = LoadLibraryW(path.c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(GetProcAddressAs<TDllRegisterServer>(m, "DllUnregisterServer")(), S_OK);
  FreeLibrary(m);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::Iid, a.PutVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(u"FotTest.Counter", &c), CO_E_CLASSSTRING);
}

// The server found for a class is kept while objects of it are made, but
// a new registration of the class, or its use after COM ended on the
// thread, looks in the registry again.
TEST_F(ComServer, ClassesRegisteredAgainAreLookedUpAgain) {
  ASSERT_EQ(SelfRegister(), S_OK);
  auto make = [] {
    ComPtr<ITestCounter> c;
    return CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::Iid, c.PutVoid());
  };
  ASSERT_EQ(make(), S_OK);
  ASSERT_EQ(make(), S_OK);
  // Registered again to a library without the export: that library answers.
  ASSERT_EQ(RegisterInprocServer(CLSID_TestCounter, LibraryPath(u"FotTestLib.so"), u"Test counter"), S_OK);
  EXPECT_EQ(make(), CO_E_ERRORINDLL);
  ASSERT_EQ(SelfRegister(), S_OK);
  ASSERT_EQ(make(), S_OK);
  // Changed behind the class table's back while COM was ended on the thread.
  CoUninitialize();
  SetServerPath(u"FotComServer.so");
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  EXPECT_EQ(make(), CO_E_DLLNOTFOUND);
}

TEST_F(ComServer, RefusedServers) {
  struct Case {
    const char* What;
    WideString Path;
    DWORD Context;
    HRESULT Want;
  };
  WideString abs = LibraryPath(u"FotComServer.so");
  const Case cases[] = {
      {"bare name beside the program", u"FotComServer.so", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"relative path", u"./FotComServer.so", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"missing file", u"/nonexistent/FotComServer.so", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"library without the export", LibraryPath(u"FotTestLib.so"), CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"only local servers asked", abs, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"empty path", u"", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SetServerPath(c.Path);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, c.Context, ITestCounter::Iid, &obj), c.Want);
    EXPECT_EQ(obj, nullptr);
  }
  // Nothing was loaded by a name that is not a full path.
  EXPECT_FALSE(CoServerLoaded(abs));
  EXPECT_EQ(GetModuleHandleW(abs.c_str()), nullptr);
  // Not registered at all.
  void* obj = nullptr;
  const CLSID other = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IUnknown::Iid, &obj), REGDB_E_CLASSNOTREG);
}

// A class object of the process itself.
class TLocalFactory : public TInterfacedImpl<IClassFactory> {
public:
  int Created = 0;
  HRESULT CreateInstance(IUnknown*, const IID& Riid, void** Object) override {
    ++Created;
    ComPtr<IUnknown> o(static_cast<IUnknown*>(static_cast<TInterfacedObject*>(new TInterfacedObject)));
    return o->QueryInterface(Riid, Object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(ComServer, ProcessClassObjectsComeFirstUntilRevoked) {
  ASSERT_EQ(SelfRegister(), S_OK);
  ComPtr<TLocalFactory> f(new TLocalFactory);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, static_cast<IClassFactory*>(f.Get()), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_EQ(f->RefCount(), 2);  // the registration holds one
  ComPtr<IUnknown> u;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IUnknown::Iid, u.PutVoid()), S_OK);
  EXPECT_EQ(f->Created, 1);
  EXPECT_FALSE(CoServerLoaded(LibraryPath(u"FotComServer.so")));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(f->RefCount(), 1);
  ComPtr<ITestCounter> c;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::Iid, c.PutVoid()), S_OK);
  EXPECT_EQ(f->Created, 1);  // the registry's server answered this time
}

}  // namespace
