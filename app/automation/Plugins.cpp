/*
 * Finds add-in libraries, creates the add-in objects they serve and holds them in a list until
 * they are deleted or the manager goes. LoadPlugins feeds files to AddPlugin, which has Create
 * load the library, ask its discovery object for the add-in class and connect through DoSetLoaded.
 * Inside, failures travel as exceptions; SetLoaded turns them into an HRESULT and a text,
 * AddPlugin into a log line and a null pointer. Interface pointers into a library must be released
 * before UnloadDll, because releasing them runs the library's code.
 */
#include "app/automation/Plugins.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Pub/WideFileFunc.h"
#include "Pub/ZNUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Works only inside a catch block: it rethrows the exception in hand to sort it by type, and a
// bare throw with none in hand ends the program.
WideString ExceptionText() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return Utf8ToWide(e.what());
  } catch (...) {
    return u"unknown exception";
  }
}

void Check(HRESULT Hr, const WideString& What) {
  if (FAILED(Hr)) throw EOleSysError(What + u": " + HResultMessage(Hr), Hr);
}

}  // namespace

// ---- TPlugin ---------------------------------------------------------------------

ComPtr<TPlugin> TPlugin::Create(TPlugins* Manager, const WideString& FileName) {
  ComPtr<TPlugin> p(new TPlugin(Manager, FileName));
  try {
    ComPtr<IUnknown> discovery = p->CreateClassObject(CLSID_FTPluginInfo);
    auto info = Supports<IFTPluginInfo>(discovery.Get());
    if (!info) throw EOleSysError(FileName + u": the library serves no add-in information", E_NOINTERFACE);
    Check(info->GetPluginClassId(&p->FClassId), FileName + u": the add-in class is not known");
    info = nullptr;
    discovery = nullptr;
    p->DoSetLoaded(true);
  } catch (...) {
    // What a half-made plug-in holds goes with it.
    p->FAddin = nullptr;
    p->FLoaded = false;
    // By now unwinding has released info and discovery, so this function holds no pointer into the
    // library when it goes.
    p->UnloadDll();
    throw;
  }
  return p;
}

TPlugin::~TPlugin() { UnloadDll(); }

WideString TPlugin::Name() const { return WideExtractFileName(FFileName); }

WideString TPlugin::Path() const {
  // The position after the last separator, 0 when there is none.
  return FFileName.substr(0, WideLastDelimiter(u"/\\", FFileName));
}

void TPlugin::LoadDll() {
  if (FLibrary) return;
  HMODULE lib = SafeLoadLibrary(FFileName);
  if (!lib) {
    WideString why = Utf8ToWide(LastLoadErrorText());
    if (why.empty()) why = SysErrorMessage(GetLastError());
    throw Exception(Format(u"%s: %s", {why, FFileName}));
  }
  FLibrary = lib;
  FGetClassObjectProc = GetProcAddressAs<TDllGetClassObject>(lib, "DllGetClassObject");
  FCanUnloadNowProc = GetProcAddressAs<TDllCanUnloadNow>(lib, "DllCanUnloadNow");
}

void TPlugin::UnloadDll() {
  if (FLibrary) {
    // The answer is not looked at: the library is freed whatever it says, so callers drop their
    // pointers first.
    if (FCanUnloadNowProc) FCanUnloadNowProc();
    FreeLibrary(FLibrary);
    FLibrary = nullptr;
  }
  FGetClassObjectProc = nullptr;
  FCanUnloadNowProc = nullptr;
}

ComPtr<IUnknown> TPlugin::CreateClassObject(const CLSID& ClassId) {
  LoadDll();
  if (!FGetClassObjectProc) {
    throw Exception(FFileName + u": the library has no class objects (" +
                    SysErrorMessage(ERROR_PROC_NOT_FOUND) + u")");
  }
  ComPtr<IClassFactory> factory;
  Check(FGetClassObjectProc(ClassId, IClassFactory::Iid, factory.PutVoid()),
        FFileName + u": no class object for " + GUIDToString(ClassId));
  if (!factory) throw EOleSysError(FFileName + u": no class object for " + GUIDToString(ClassId), E_POINTER);
  ComPtr<IUnknown> obj;
  Check(factory->CreateInstance(nullptr, IUnknown::Iid, obj.PutVoid()),
        FFileName + u": the object of " + GUIDToString(ClassId) + u" could not be made");
  if (!obj) throw EOleSysError(FFileName + u": the class factory made nothing", E_POINTER);
  return obj;
}

void TPlugin::DoSetLoaded(bool Value) {
  if (Value == FLoaded) return;
  if (Value) {
    ComPtr<IUnknown> obj = CreateClassObject(FClassId);
    // An object without IFTPlugin leaves FAddin null; OnConnection is passed over and the library
    // still counts as loaded.
    FAddin = Supports<IFTPlugin>(obj.Get());
    if (FAddin) {
      PSafeArray custom = nullptr;
      HRESULT hr = FAddin->OnConnection(FManager ? FManager->Application() : nullptr, cmStartup,
                                        static_cast<IDispatch*>(this), &custom);
      if (FAILED(hr)) {
        // Dropped before Check raises, so that FAddin stays set only for an add-in that accepted;
        // FLoaded is still false.
        FAddin = nullptr;
        Check(hr, FFileName + u": the add-in refused to connect");
      }
    }
  } else {
    if (FAddin) {
      PSafeArray custom = nullptr;
      // A failure raises here, before anything is released: the library stays in memory and
      // FLoaded stays true.
      Check(FAddin->OnDisconnection(dcmHostShutdown, &custom), FFileName + u": the add-in failed to disconnect");
    }
    FAddin = nullptr;
    UnloadDll();
  }
  FLoaded = Value;
}

HRESULT TPlugin::SetLoaded(bool Value) {
  try {
    DoSetLoaded(Value);
    FLastError.clear();
    return S_OK;
  } catch (const EOleSysError& e) {
    FLastError = e.Message();
    return e.ErrorCode;
  } catch (...) {
    // Only OLE errors carry a code of their own; others, such as a library that cannot be loaded,
    // come back as E_FAIL.
    FLastError = ExceptionText();
    return E_FAIL;
  }
}

void TPlugin::Free() {
  // Succeeds at once when FLoaded is already false, yet the library may still be in memory after a
  // refused connection, so the steps below run in any case.
  if (FAILED(SetLoaded(false)) && FManager) {
    FManager->Log(u"Plug-in " + FFileName + u" failed while being freed: " + FLastError + u"; unloaded anyway");
  }
  // Whatever the add-in said, nothing of the library may outlive this.
  FAddin = nullptr;
  FLoaded = false;
  UnloadDll();
}

HRESULT TPlugin::CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) {
  const bool get = F.InvKind == INVOKE_PROPERTYGET;
  switch (F.MemId) {
    case 0xC9: *R = MakeVariantDispatch(FManager ? FManager->Application() : nullptr); break;
    case 0xCA: *R = MakeVariantBStr(Name()); break;
    case 0xCB: *R = MakeVariantBStr(FullName()); break;
    case 0xCC: *R = MakeVariantBStr(Path()); break;
    case 0xCD:
      if (get) {
        *R = MakeVariantBool(FLoaded);
      } else {
        HRESULT hr = SetLoaded(A[0].boolVal != VARIANT_FALSE);
        if (FAILED(hr)) throw EOleSysError(FLastError, hr);
      }
      break;
    case 0xCE:
      if (get) *R = MakeVariantBool(Registered());
      break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

// ---- TPlugins --------------------------------------------------------------------

TPlugins::TPlugins(IDispatch* Application, WideString Folder)
    : FApplication(Application), FFolder(std::move(Folder)) {}

TPlugins::~TPlugins() {
  // Clients may still hold the dispatch object; detached first, it answers with an error instead
  // of reaching into a manager half gone.
  if (FDispatch) FDispatch->Detach();
  // Freed explicitly, since a client's reference can keep a TPlugin alive after the list lets go
  // of it.
  for (auto& p : FItems) p->Free();
  FItems.clear();
}

WideString TPlugins::DefaultFolder() { return ProgramFolder() + u"FTLPlugIns"; }

void TPlugins::Log(const WideString& Text) const {
  if (OnLog)
    OnLog(Text);
  else
    DebugOut(Text);
}

int32_t TPlugins::LoadPlugins() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir(ToSysPath(FFolder));
  std::vector<fs::path> files;
  // A folder that cannot be opened sets ec, so the loop body does not run and the answer is 0.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Regular files only: a link could point anywhere.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (it->path().extension() == ".so") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  int32_t added = 0;
  for (const auto& f : files) {
    if (AddPlugin(FromSysPath(fs::absolute(f, ec).string()))) ++added;
  }
  return added;
}

// The list keeps the reference; the pointer handed out is borrowed and good only while the plug-in
// stays listed or the caller takes a reference.
TPlugin* TPlugins::AddPlugin(const WideString& FileName) {
  try {
    ComPtr<TPlugin> p = TPlugin::Create(this, LibraryPath(FileName));
    FItems.push_back(p);
    return p.Get();
  } catch (...) {
    Log(u"Not a plug-in: " + ExceptionText());
    return nullptr;
  }
}

HRESULT TPlugins::Item(int32_t Index, TPlugin** Plugin) const {
  if (!Plugin) return E_POINTER;
  *Plugin = nullptr;
  if (Index < 0 || Index >= Count()) return E_INVALIDARG;
  *Plugin = FItems[static_cast<size_t>(Index)].Get();
  return S_OK;
}

// A library that gives no plug-in is no error here: the answer is S_OK with *Plugin null.
HRESULT TPlugins::Add(const WideString& FileName, TPlugin** Plugin) {
  if (!Plugin) return E_POINTER;
  *Plugin = AddPlugin(FileName);
  return S_OK;
}

HRESULT TPlugins::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return E_INVALIDARG;
  ComPtr<TPlugin> p = FItems[static_cast<size_t>(Index)];
  // p keeps the plug-in alive past the erase, and the list is already shorter when the add-in is
  // told to disconnect: deleting 1 of 0, 1, 2 makes the old 2 the new 1.
  FItems.erase(FItems.begin() + Index);
  p->Free();
  return S_OK;
}

IDispatch* TPlugins::Dispatch() {
  if (!FDispatch) FDispatch = ComPtr<TPlugInsObject>(new TPlugInsObject(this));
  return FDispatch->Dispatch();
}

HRESULT TPlugInsObject::CallMember(const TFuncData& F, std::vector<VARIANT>& A, VARIANT* R) {
  if (!FManager) throw EOleSysError(u"the add-in manager is gone", E_UNEXPECTED);
  auto check = [](HRESULT Hr) {
    if (Hr == E_INVALIDARG) throw EOleSysError(u"add-in index out of range", Hr);
    if (FAILED(Hr)) throw EOleSysError(HResultMessage(Hr), Hr);
  };
  TPlugin* p = nullptr;
  switch (F.MemId) {
    case 0xB: *R = MakeVariantI4(FManager->Count()); break;
    case 0xC:
    case 0xC9:
      check(FManager->Item(A[0].lVal, &p));
      *R = MakeVariantDispatch(p->Dispatch());
      break;
    case 0xCA:
      check(FManager->Add(BStrToWide(A[0].bstrVal), &p));
      *R = MakeVariantDispatch(p ? p->Dispatch() : nullptr);
      break;
    case 0xCB: check(FManager->Delete(A[0].lVal)); break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}
