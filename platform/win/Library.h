// Libraries by file name.  LoadLibrary("X.dll") opens X.so by absolute path
// from the program's folder (the folder of the running executable): a name
// without a folder is looked up there only, a relative path is taken from
// there, ".dll" becomes ".so" and a name without an extension gets ".so".
// Loading the same file again gives the same handle and counts a reference;
// FreeLibrary closes it with the last one.
//
// Functions are found by name (the library's exported symbol) or by ordinal:
// a library that binds by ordinal exports an ordinal table, e.g.
//
//   FOT_ORDINAL_TABLE = {{1, "CommStart", (void*)&CommStart}, ..., {0, nullptr, nullptr}};
//
// and GetProcAddress(Module, MAKEINTRESOURCEA(1)) returns its entry.
#pragma once

#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"

using HMODULE = HANDLE;
using HINSTANCE = HANDLE;
using FARPROC = void*;

struct TOrdinalEntry {
  WORD Ordinal;
  const char* Name;
  void* Proc;
};

#define FOT_EXPORT extern "C" __attribute__((visibility("default")))
#define FOT_ORDINAL_TABLE_NAME "FotOrdinalTable"
#define FOT_ORDINAL_TABLE FOT_EXPORT const TOrdinalEntry FotOrdinalTable[]

// An ordinal passed where a name is expected (values below 0x10000).
inline const char* MAKEINTRESOURCEA(WORD Ordinal) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(Ordinal));
}
inline const WideChar* MAKEINTRESOURCEW(uintptr_t Id) { return reinterpret_cast<const WideChar*>(Id); }
inline bool IS_INTRESOURCE(const void* P) { return reinterpret_cast<uintptr_t>(P) < 0x10000; }

// nullptr (last error ERROR_MOD_NOT_FOUND, or ERROR_BAD_EXE_FORMAT when the
// file exists but is no library) when it cannot be loaded.
HMODULE LoadLibraryW(const WideChar* FileName);
inline HMODULE LoadLibrary(const WideString& FileName) { return LoadLibraryW(FileName.c_str()); }
inline HMODULE SafeLoadLibrary(const WideString& FileName) { return LoadLibraryW(FileName.c_str()); }
BOOL FreeLibrary(HMODULE Module);
// By name, or by ordinal through MAKEINTRESOURCEA.  nullptr with the last
// error ERROR_PROC_NOT_FOUND (or ERROR_INVALID_HANDLE for a bad module).
FARPROC GetProcAddress(HMODULE Module, const char* ProcName);
template <class F>
F GetProcAddressAs(HMODULE Module, const char* ProcName) {
  return reinterpret_cast<F>(GetProcAddress(Module, ProcName));
}

// The handle of a loaded library by its file name (nullptr: the program),
// without counting a reference.
HMODULE GetModuleHandleW(const WideChar* FileName);
// The full path of a loaded library; of the program for nullptr.
WideString GetModuleFileName(HMODULE Module);
// The program's folder, with a trailing separator.
WideString ProgramFolder();
// The absolute path LoadLibrary opens for FileName.
WideString LibraryPath(const WideString& FileName);
// The loader's own text for the last failure of LoadLibrary on this thread.
AnsiString LastLoadErrorText();

enum : DWORD { ERROR_BAD_EXE_FORMAT = 193 };

// The operating-system error: EOSError "System Error.  Code: %d.\r\n%s"
// with the system's text for the code.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD Code);
// The same error naming the library file on a line of its own.
[[noreturn]] void RaiseLibraryLoadError(const WideString& FileName);
// LoadLibrary, raising RaiseLibraryLoadError when it fails.
HMODULE LoadLibraryOrRaise(const WideString& FileName);
