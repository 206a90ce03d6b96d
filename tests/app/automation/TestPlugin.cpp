// An add-in library for the plug-in manager's tests, built once per kind
// (PLUGIN_KIND).  It writes what happens to it, one line each, to the file
// $FOT_PLUGIN_LOG, which outlives the library.
#include <cstdio>
#include <cstdlib>

#include "app/automation/Plugins.h"

// A client asks DllGetClassObject for one of two classes and gets a TFactory, whose flag decides
// whether CreateInstance builds the information object or the add-in. The information object names
// the add-in's class id, which leads the client to its second request. PLUGIN_KIND is fixed at
// build time and breaks at most one step of this chain, so a test picks its fault by picking the
// library.
#define KIND_GOOD 0
#define KIND_NO_EXPORT 1
#define KIND_NO_INFO 2
#define KIND_NO_PLUGIN 3
#define KIND_FAIL_CONNECT 4
#define KIND_FAIL_DISCONNECT 5

namespace {

// N is declared last but printed first, so a format must put its %d before the two %p. Formats
// without placeholders ignore the extra arguments. Opening and closing the file for each line
// leaves the line on disk even if the library is unloaded right after.
void Note(const char* Fmt, const void* A = nullptr, const void* B = nullptr, int N = 0) {
  const char* path = std::getenv("FOT_PLUGIN_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, Fmt, N, A, B);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

constexpr CLSID CLSID_TestAddin = {0x5F1C0D2E, 0x1B3A, 0x4C6D, {0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25}};

template <class... I>
class TDispatchObject : public TInterfacedImpl<I...> {
public:
  HRESULT GetTypeInfoCount(UINT* Count) override {
    *Count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, WideChar**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

class TInfo : public TDispatchObject<IFTPluginInfo> {
public:
  HRESULT GetPluginClassId(GUID* ClassId) override {
    *ClassId = CLSID_TestAddin;
    return S_OK;
  }
};

class TAddin : public TDispatchObject<IFTPlugin> {
public:
  // Tells a test that the last reference was given up, which a failed connection must also lead
  // to.
  ~TAddin() override { Note("addin freed"); }
  HRESULT OnConnection(IDispatch* Application, ConnectMode Mode, IDispatch* AddinInst, PSafeArray*) override {
    Note("connect %d app=%p inst=%p", Application, AddinInst, Mode);
    return PLUGIN_KIND == KIND_FAIL_CONNECT ? E_FAIL : S_OK;
  }
  HRESULT OnDisconnection(DisConnectMode Mode, PSafeArray*) override {
    Note("disconnect %d", nullptr, nullptr, Mode);
    return PLUGIN_KIND == KIND_FAIL_DISCONNECT ? E_FAIL : S_OK;
  }
  HRESULT OnAddInsUpdate(PSafeArray*) override { return S_OK; }
  HRESULT OnStartupComplete(PSafeArray*) override { return S_OK; }
  HRESULT OnBeginShutdown(PSafeArray*) override { return S_OK; }
  HRESULT OnShowConfig() override { return S_OK; }
};

// An add-in class that forgot the add-in interface.
class TPlainObject : public TInterfacedObject {
public:
  ~TPlainObject() override { Note("addin freed"); }
};

class TFactory : public TInterfacedImpl<IClassFactory> {
public:
  explicit TFactory(bool Info) : FInfo(Info) {}
  HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) override {
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IUnknown> obj;
    if (FInfo) {
      // The wrong object is built without complaint here; the fault appears at the QueryInterface
      // below, when the requested interface is not found.
      if (PLUGIN_KIND == KIND_NO_INFO)
        obj = (new TInterfacedObject)->Unknown();
      else
        obj = static_cast<IFTPluginInfo*>(new TInfo);
    } else if (PLUGIN_KIND == KIND_NO_PLUGIN) {
      obj = (new TPlainObject)->Unknown();
    } else {
      obj = static_cast<IFTPlugin*>(new TAddin);
    }
    return obj->QueryInterface(Riid, Object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

private:
  bool FInfo;
};

}  // namespace

#if PLUGIN_KIND != KIND_NO_EXPORT
// Left out for KIND_NO_EXPORT, while DllCanUnloadNow stays exported. A class id other than the two
// known ones is refused before a factory is made.
FOT_EXPORT HRESULT DllGetClassObject(const CLSID& Clsid, const IID& Riid, void** Object) {
  *Object = nullptr;
  bool info = Clsid == CLSID_FTPluginInfo;
  if (!info && Clsid != CLSID_TestAddin) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<TFactory> f(new TFactory(info));
  return f->QueryInterface(Riid, Object);
}
#endif

FOT_EXPORT HRESULT DllCanUnloadNow() {
  Note("can unload");
  return S_OK;
}
