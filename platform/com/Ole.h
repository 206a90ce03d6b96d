// OLE on a thread: CoInitialize(Ex) and OleInitialize with their counts,
// objects by class identifier, task memory, and the drop targets windows
// register.  No class is registered yet, so CoCreateInstance answers
// REGDB_E_CLASSNOTREG for every class.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/OleIdl.h"
#include "platform/win/User.h"

inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);

inline constexpr DWORD COINIT_MULTITHREADED = 0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 8;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

struct IClassFactory : IUnknown {
  static constexpr GUID Iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) = 0;
  virtual HRESULT LockServer(BOOL Lock) = 0;
};

// S_OK the first time on a thread, S_FALSE when it already was (counted);
// RPC_E_CHANGED_MODE when the thread chose the other model.
HRESULT CoInitializeEx(void* Reserved, DWORD CoInit);
inline HRESULT CoInitialize(void* Reserved) { return CoInitializeEx(Reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize();
// COM in the single-threaded model plus OLE (drag and drop, the clipboard).
HRESULT OleInitialize(void* Reserved);
void OleUninitialize();
// Whether the calling thread has COM, and OLE, initialized.
bool ComInitialized();
bool OleInitialized();

// CO_E_NOTINITIALIZED on a thread without COM; REGDB_E_CLASSNOTREG for a
// class nobody serves.
HRESULT CoGetClassObject(const CLSID& Clsid, DWORD Context, void* ServerInfo, const IID& Riid, void** Object);
HRESULT CoCreateInstance(const CLSID& Clsid, IUnknown* Outer, DWORD Context, const IID& Riid, void** Object);

// Task memory (CoTaskMemAlloc and CoTaskMemFree are the COM core's) grown
// or shrunk.
void* CoTaskMemRealloc(void* Memory, size_t Bytes);

// A window's drop target: registration holds a reference until
// RevokeDragDrop.  E_OUTOFMEMORY on a thread without OleInitialize (as the
// system answers), DRAGDROP_E_INVALIDHWND, DRAGDROP_E_ALREADYREGISTERED,
// DRAGDROP_E_NOTREGISTERED.
HRESULT RegisterDragDrop(HWND Wnd, IDropTarget* Target);
HRESULT RevokeDragDrop(HWND Wnd);
// The target registered for the window (none: nullptr).
ComPtr<IDropTarget> RegisteredDropTarget(HWND Wnd);
