// OLE on a thread: CoInitialize(Ex) and OleInitialize with their counts,
// objects by class identifier, task memory, the drop targets windows
// register and the drags that reach them, and the clipboard as data
// objects.  No class is registered yet, so CoCreateInstance answers
// REGDB_E_CLASSNOTREG for every class.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/OleIdl.h"
#include "platform/win/User.h"

inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
inline constexpr HRESULT CLIPBRD_E_CANT_OPEN = MakeHResult(0x800401D0);
inline constexpr HRESULT CLIPBRD_E_CANT_EMPTY = MakeHResult(0x800401D1);
inline constexpr HRESULT CLIPBRD_E_CANT_SET = MakeHResult(0x800401D2);
inline constexpr HRESULT CLIPBRD_E_BAD_DATA = MakeHResult(0x800401D3);
inline constexpr HRESULT CLIPBRD_E_CANT_CLOSE = MakeHResult(0x800401D4);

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

// Frees a medium: through its release object when it names one (which may
// keep the data), else by its kind (global memory, GDI object, stream or
// storage released, file name freed).  The medium is cleared.
void ReleaseStgMedium(STGMEDIUM* Medium);

// The modal drag of Data.  Under the pointer: a window of another program
// (the display driver speaks for it), the drop target registered for our
// window there or its nearest ancestor, else a window that takes dropped
// files when Data carries CF_HDROP (a copy; WM_DROPFILES on the drop).
// The source is asked on every step whether the drag goes on (Escape and
// the key state) and for feedback on the effect.  DRAGDROP_S_DROP with the
// effect of the drop, DRAGDROP_S_CANCEL (effect none) when it was cancelled
// or released where nothing took it.
HRESULT DoDragDrop(IDataObject* Data, IDropSource* Source, DWORD OkEffects, DWORD* Effect);

// The clipboard as a data object.  OleSetClipboard promises every format
// Data enumerates for getting (global memory, streams, and GDI for the
// bitmap formats) and renders each from Data when it is read; nullptr
// empties the clipboard when it holds our object.  OleGetClipboard gives
// a view of whatever the clipboard holds (our object's data directly while
// it is there); its mediums are the caller's.  OleFlushClipboard renders
// everything and lets the object go; the data stays.  All need
// OleInitialize; the thread's object is flushed by its last
// OleUninitialize.
HRESULT OleSetClipboard(IDataObject* Data);
HRESULT OleGetClipboard(IDataObject** Data);
// S_OK while Data is what OleSetClipboard put there, else S_FALSE.
HRESULT OleIsCurrentClipboard(IDataObject* Data);
HRESULT OleFlushClipboard();

// An enumerator over a copy of the records.
HRESULT CreateFormatEnumerator(UINT Count, const FORMATETC* Formats, IEnumFORMATETC** Enum);
