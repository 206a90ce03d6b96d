/*
 * Loads shared libraries by file name, hands out handles for them and looks up functions in them.
 * A file name becomes an absolute path, which is the key of one table from path to handle, so a
 * repeated load finds the first handle and adds a reference. The mutex in that table guards the
 * lookups, the reference counts and the removal of an entry. The user32 names bypass the table and
 * resolve to a single built-in object. Failures return null or FALSE with a last error, which the
 * Raise functions turn into exceptions.
 */
#include "platform/win/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/WmInternal.h"

namespace {

// A file-backed module has Dl set, the built-in one has System set, and the program's own handle
// has neither. Refs matters only for file-backed modules.
class TModuleObject : public THandleObject {
public:
  std::string Path;
  void* Dl = nullptr;
  int Refs = 0;
  // The system's own library: its exports come from this layer.
  void* (*System)(const char* Name) = nullptr;
};

// "user32" and "user32.dll" without a folder name the system's library.
HMODULE SystemModule(const WideChar* FileName) {
  if (!FileName) return nullptr;
  std::string n = ToSysPath(FileName);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n != "user32" && n != "user32.dll") return nullptr;
  static HMODULE user32 = [] {
    auto m = std::make_shared<TModuleObject>();
    m->Path = "user32";
    m->System = &fotwin::User32Export;
    return RegisterHandle(m);
  }();
  return user32;
}

struct TModules {
  std::mutex Lock;
  std::map<std::string, HMODULE> ByPath;
};

TModules& M() {
  // Allocated once and not deleted, so the table still exists while static objects are being
  // destroyed at exit.
  static TModules* m = new TModules;
  return *m;
}

thread_local AnsiString tLastLoadError;

std::string ExePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string SysLibraryPath(const WideString& FileName) {
  std::string name = ToSysPath(FileName);
  std::string path;
  if (!name.empty() && name[0] == '/') {
    path = name;
  } else {
    path = ToSysPath(ProgramFolder()) + name;
  }
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot counts as an extension only after the last slash: "lib.d/foo" becomes "lib.d/foo.so",
  // "foo.DLL" becomes "foo.so", and "foo.v1" stays as it is.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    path += ".so";
  } else if (SameText(std::string_view(path).substr(dot), ".dll")) {
    path.replace(dot, std::string::npos, ".so");
  }
  return path;
}

}  // namespace

WideString ProgramFolder() {
  std::string exe = ExePath();
  size_t slash = exe.rfind('/');
  return FromSysPath(slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1));
}

WideString LibraryPath(const WideString& FileName) { return FromSysPath(SysLibraryPath(FileName)); }

AnsiString LastLoadErrorText() { return tLastLoadError; }

HMODULE LoadLibraryW(const WideChar* FileName) {
  if (!FileName || !*FileName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (HMODULE sys = SystemModule(FileName)) return sys;
  std::string path = SysLibraryPath(FileName);
  auto& m = M();
  // Held through dlopen and the insert, so two threads loading the same path cannot both register
  // a handle for it.
  std::lock_guard<std::mutex> g(m.Lock);
  auto it = m.ByPath.find(path);
  if (it != m.ByPath.end()) {
    // An entry whose handle no longer resolves is ignored; the load goes on and overwrites it
    // below.
    if (auto mod = LookupHandleAs<TModuleObject>(it->second)) {
      ++mod->Refs;
      return it->second;
    }
  }
  struct stat st;
  // Checked before dlopen so that a missing file and a file that is no library give different
  // error codes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    tLastLoadError = path + ": no such file";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* e = ::dlerror();
    tLastLoadError = e ? e : "dlopen failed";
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto mod = std::make_shared<TModuleObject>();
  mod->Path = path;
  mod->Dl = dl;
  mod->Refs = 1;
  HMODULE h = RegisterHandle(mod);
  m.ByPath[path] = h;
  return h;
}

BOOL FreeLibrary(HMODULE Module) {
  auto& m = M();
  void* dl = nullptr;
  {
    std::lock_guard<std::mutex> g(m.Lock);
    auto mod = LookupHandleAs<TModuleObject>(Module);
    if (!mod) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The built-in module is not counted and stays registered however often it is freed.
    if (mod->System) return TRUE;
    if (--mod->Refs > 0) return TRUE;
    m.ByPath.erase(mod->Path);
    dl = mod->Dl;
    mod->Dl = nullptr;
    CloseHandle(Module);
  }
  // Runs after the lock is released, because dlclose may run the library's finalisers, and these
  // may call back into functions that take the same mutex.
  if (dl) ::dlclose(dl);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE Module, const char* ProcName) {
  auto mod = LookupHandleAs<TModuleObject>(Module);
  if (!mod || (!mod->Dl && !mod->System)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!ProcName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (mod->System) {
    void* p = IS_INTRESOURCE(ProcName) ? nullptr : mod->System(ProcName);
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
  }
  // Null when the library exports no table; both loops below then end at once.
  auto table = static_cast<const TOrdinalEntry*>(::dlsym(mod->Dl, FOT_ORDINAL_TABLE_NAME));
  if (IS_INTRESOURCE(ProcName)) {
    WORD ord = static_cast<WORD>(reinterpret_cast<uintptr_t>(ProcName));
    // Bounded walk: a table without its end mark stops at 65535 entries.
    for (int i = 0; table && ord != 0 && i < 65535 && table[i].Ordinal != 0; ++i)
      if (table[i].Ordinal == ord) return table[i].Proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Exported symbols win; the table's names serve functions that have no symbol of that name.
  if (void* p = ::dlsym(mod->Dl, ProcName)) return p;
  for (int i = 0; table && i < 65535 && table[i].Ordinal != 0; ++i)
    if (table[i].Name && std::string_view(table[i].Name) == ProcName) return table[i].Proc;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleW(const WideChar* FileName) {
  if (!FileName) {
    static HMODULE self = RegisterHandle(std::make_shared<TModuleObject>());
    return self;
  }
  if (HMODULE sys = SystemModule(FileName)) return sys;
  auto& m = M();
  std::lock_guard<std::mutex> g(m.Lock);
  auto it = m.ByPath.find(SysLibraryPath(FileName));
  if (it == m.ByPath.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

WideString GetModuleFileName(HMODULE Module) {
  if (!Module || Module == GetModuleHandleW(nullptr)) return FromSysPath(ExePath());
  auto mod = LookupHandleAs<TModuleObject>(Module);
  return mod ? FromSysPath(mod->Path) : WideString();
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD Code) {
  if (Code == 0) throw EOSError(u"A call to an OS function failed", 0);
  throw EOSError(Format(u"System Error.  Code: %d.\r\n%s", {Code, SysErrorMessage(Code)}), Code);
}

void RaiseLibraryLoadError(const WideString& FileName) {
  // The exception needs a real code even when nothing set one.
  DWORD code = GetLastError();
  if (code == 0) code = ERROR_MOD_NOT_FOUND;
  throw EOSError(Format(u"System Error.  Code: %d.\r\n%s\r\n%s", {code, SysErrorMessage(code), FileName}),
                 code);
}

HMODULE LoadLibraryOrRaise(const WideString& FileName) {
  HMODULE h = LoadLibrary(FileName);
  // Nothing may come between the failed load and this call, which reads the last error.
  if (!h) RaiseLibraryLoadError(FileName);
  return h;
}
