// Class objects: those this process registers, and in-process servers
// found through the registry and loaded by absolute path.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/ComInternal.h"
#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"
#include "platform/win/Registry.h"

namespace {

struct TClassEntry {
  CLSID Clsid;
  ComPtr<IUnknown> Factory;
  DWORD Context;
  DWORD Flags;
  DWORD Cookie;
  DWORD Thread;
};

struct TServer {
  HMODULE Module = nullptr;
  TDllGetClassObject GetClassObject = nullptr;
  TDllCanUnloadNow CanUnloadNow = nullptr;
};

struct TComState {
  std::recursive_mutex Lock;
  std::vector<TClassEntry> Classes;
  DWORD NextCookie = 1;
  std::map<WideString, TServer> Servers;  // by absolute path
  // The server found in the registry for a class, kept so that objects made
  // one after another (an emoticon for each chat line) do not look the
  // class up again; its class object is still asked of the server each
  // time, as a server counts its class objects among what keeps it loaded.
  // Forgotten when the class is registered again or removed, when its
  // server is freed, and when a thread ends its use of COM.
  std::map<CLSID, WideString> ServerOfClass;
};

TComState& St() {
  static TComState* s = new TComState;  // servers may be asked at exit
  return *s;
}

WideString KeyOfClass(const CLSID& Clsid) { return u"CLSID\\" + GUIDToString(Clsid); }

// A key's default (or named) string value; empty when missing.
bool ReadString(HKEY Root, const WideString& SubKey, const WideChar* Name, WideString& Value) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(Root, SubKey.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = false;
  if (RegQueryValueExW(k, Name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size <= 65536) {
    std::vector<BYTE> buf(size + 2, 0);
    if (RegQueryValueExW(k, Name, nullptr, &type, buf.data(), &size) == ERROR_SUCCESS) {
      Value.assign(reinterpret_cast<const WideChar*>(buf.data()), size / 2);
      while (!Value.empty() && Value.back() == 0) Value.pop_back();
      ok = true;
    }
  }
  RegCloseKey(k);
  return ok;
}

bool WriteString(HKEY Root, const WideString& SubKey, const WideChar* Name, const WideString& Value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(Root, SubKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS r = RegSetValueExW(k, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                             static_cast<DWORD>((Value.size() + 1) * sizeof(WideChar)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

bool IsAbsolutePath(const WideString& Path) { return !Path.empty() && (Path[0] == '/' || Path[0] == '\\'); }

// The server at Path, loaded on first use.
HRESULT ServerAt(const WideString& Path, TServer*& Out) {
  auto& s = St();
  auto it = s.Servers.find(Path);
  if (it == s.Servers.end()) {
    HMODULE m = LoadLibraryW(Path.c_str());
    if (!m) return CO_E_DLLNOTFOUND;
    TServer srv;
    srv.Module = m;
    srv.GetClassObject = GetProcAddressAs<TDllGetClassObject>(m, "DllGetClassObject");
    srv.CanUnloadNow = GetProcAddressAs<TDllCanUnloadNow>(m, "DllCanUnloadNow");
    if (!srv.GetClassObject) {
      FreeLibrary(m);
      return CO_E_ERRORINDLL;
    }
    it = s.Servers.emplace(Path, srv).first;
  }
  Out = &it->second;
  return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(const CLSID& Clsid, DWORD Context, void*, const IID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (!ComInitialized()) return CO_E_NOTINITIALIZED;
  auto& s = St();
  WideString path;
  {
    std::unique_lock<std::recursive_mutex> g(s.Lock);
    for (auto& c : s.Classes)
      if (c.Clsid == Clsid && (c.Context & Context)) return c.Factory->QueryInterface(Riid, Object);
    if (Context & CLSCTX_INPROC_SERVER) {
      if (auto known = s.ServerOfClass.find(Clsid); known != s.ServerOfClass.end()) {
        auto srv = s.Servers.find(known->second);
        if (srv != s.Servers.end()) return srv->second.GetClassObject(Clsid, Riid, Object);
        s.ServerOfClass.erase(known);
      }
      ReadString(HKEY_CLASSES_ROOT, KeyOfClass(Clsid) + u"\\InprocServer32", nullptr, path);
    }
    if (path.empty()) {
      g.unlock();
      // Another process of the user serves it, or its program is started.
      if (Context & CLSCTX_LOCAL_SERVER) return fotcom::RemoteClassObject(Clsid, Riid, Object);
      return REGDB_E_CLASSNOTREG;
    }
    // Only a library named by its full path is loaded: a bare or relative
    // name would be looked up wherever the process happens to stand.
    if (!IsAbsolutePath(path)) return CO_E_DLLNOTFOUND;
    TServer* srv = nullptr;
    HRESULT r = ServerAt(path, srv);
    if (FAILED(r)) return r;
    r = srv->GetClassObject(Clsid, Riid, Object);
    if (SUCCEEDED(r)) s.ServerOfClass[Clsid] = path;
    return r;
  }
}

void fotcom::ForgetClassServers(const CLSID* Clsid) {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (Clsid) s.ServerOfClass.erase(*Clsid);
  else s.ServerOfClass.clear();
}

HRESULT CoRegisterClassObject(const CLSID& Clsid, IUnknown* Factory, DWORD Context, DWORD Flags, DWORD* Cookie) {
  if (!Factory || !Cookie) return E_INVALIDARG;
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  *Cookie = s.NextCookie++;
  DWORD context = Context ? Context : CLSCTX_INPROC_SERVER;
  s.Classes.push_back({Clsid, ComPtr<IUnknown>(Factory), context, Flags, *Cookie, GetCurrentThreadId()});
  // Offered to other processes: their calls are served on this thread.
  if (context & CLSCTX_LOCAL_SERVER) fotcom::ServeOthersOnThisThread();
  return S_OK;
}

bool fotcom::FindRegisteredClass(const CLSID& Clsid, DWORD Context, ComPtr<IUnknown>& Factory) {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  for (auto& c : s.Classes)
    if (c.Clsid == Clsid && (c.Context & Context)) {
      Factory = c.Factory;
      return true;
    }
  return false;
}

WideString fotcom::LocalServerPath(const CLSID& Clsid) {
  WideString path;
  ReadString(HKEY_CLASSES_ROOT, KeyOfClass(Clsid) + u"\\LocalServer32", nullptr, path);
  return path;
}

HRESULT RegisterLocalServer(const CLSID& Clsid, const WideString& Path, const WideString& Description,
                            const WideString& ProgId) {
  if (!IsAbsolutePath(Path)) return E_INVALIDARG;
  // The user's own classes: the program is the user's, and a registration
  // of it never touches the machine's hive.
  const WideString classes = u"Software\\Classes\\";
  WideString key = classes + KeyOfClass(Clsid);
  bool ok = WriteString(HKEY_CURRENT_USER, key, nullptr, Description) &&
            WriteString(HKEY_CURRENT_USER, key + u"\\LocalServer32", nullptr, Path);
  if (ok && !ProgId.empty()) {
    ok = WriteString(HKEY_CURRENT_USER, key + u"\\ProgID", nullptr, ProgId) &&
         WriteString(HKEY_CURRENT_USER, classes + ProgId, nullptr, Description) &&
         WriteString(HKEY_CURRENT_USER, classes + ProgId + u"\\CLSID", nullptr, GUIDToString(Clsid));
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT CoRevokeClassObject(DWORD Cookie) {
  ComPtr<IUnknown> gone;
  {
    auto& s = St();
    std::lock_guard<std::recursive_mutex> g(s.Lock);
    for (auto it = s.Classes.begin(); it != s.Classes.end(); ++it)
      if (it->Cookie == Cookie) {
        gone = it->Factory;
        s.Classes.erase(it);
        break;
      }
  }
  return gone ? S_OK : CO_E_OBJNOTREG;
}

void CoFreeUnusedLibraries() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  for (auto it = s.Servers.begin(); it != s.Servers.end();) {
    // Without the export a server cannot say it is idle, so it stays.
    if (it->second.CanUnloadNow && it->second.CanUnloadNow() == S_OK) {
      FreeLibrary(it->second.Module);
      it = s.Servers.erase(it);
    } else {
      ++it;
    }
  }
}

bool CoServerLoaded(const WideString& Path) {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  return s.Servers.count(Path) > 0;
}

HRESULT CLSIDFromProgID(const WideChar* ProgId, CLSID* Clsid) {
  if (!ProgId || !Clsid) return E_INVALIDARG;
  *Clsid = GUID_NULL;
  WideString text;
  if (!ReadString(HKEY_CLASSES_ROOT, WideString(ProgId) + u"\\CLSID", nullptr, text)) return CO_E_CLASSSTRING;
  return TryStringToGUID(text, *Clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromString(const WideChar* Text, CLSID* Clsid) {
  if (!Text || !Clsid) return E_INVALIDARG;
  if (TryStringToGUID(Text, *Clsid)) return S_OK;
  return CLSIDFromProgID(Text, Clsid);
}

HRESULT StringFromCLSID(const CLSID& Clsid, WideChar** Text) {
  if (!Text) return E_INVALIDARG;
  WideString s = GUIDToString(Clsid);
  *Text = static_cast<WideChar*>(CoTaskMemAlloc((s.size() + 1) * sizeof(WideChar)));
  if (!*Text) return E_OUTOFMEMORY;
  std::copy(s.begin(), s.end(), *Text);
  (*Text)[s.size()] = 0;
  return S_OK;
}

HRESULT RegisterInprocServer(const CLSID& Clsid, const WideString& Path, const WideString& Description,
                             const WideString& ThreadingModel, const WideString& ProgId) {
  if (!IsAbsolutePath(Path)) return E_INVALIDARG;
  fotcom::ForgetClassServers(&Clsid);
  WideString key = KeyOfClass(Clsid);
  bool ok = WriteString(HKEY_CLASSES_ROOT, key, nullptr, Description) &&
            WriteString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, Path) &&
            WriteString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel", ThreadingModel);
  if (ok && !ProgId.empty()) {
    ok = WriteString(HKEY_CLASSES_ROOT, key + u"\\ProgID", nullptr, ProgId) &&
         WriteString(HKEY_CLASSES_ROOT, ProgId, nullptr, Description) &&
         WriteString(HKEY_CLASSES_ROOT, ProgId + u"\\CLSID", nullptr, GUIDToString(Clsid));
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterInprocServer(const CLSID& Clsid, const WideString& ProgId) {
  fotcom::ForgetClassServers(&Clsid);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, KeyOfClass(Clsid).c_str());
  if (!ProgId.empty()) RegDeleteTreeW(HKEY_CLASSES_ROOT, ProgId.c_str());
  return S_OK;
}

WideString ModulePathOfAddress(const void* Address) {
  Dl_info info;
  if (!::dladdr(Address, &info) || !info.dli_fname) return WideString();
  char* real = ::realpath(info.dli_fname, nullptr);
  WideString r = FromSysPath(real ? real : info.dli_fname);
  std::free(real);
  return r;
}
