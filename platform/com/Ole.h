// OLE on a thread: CoInitialize(Ex) and OleInitialize with their counts,
// objects by class identifier (class objects registered in the process,
// else in-process servers registered under HKEY_CLASSES_ROOT\CLSID), task
// memory, the drop targets windows register and the drags that reach them,
// the clipboard as data objects, and the helpers of embedded objects.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/OleIdl.h"
#include "platform/win/User.h"

inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTREG = MakeHResult(0x800401FB);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
inline constexpr HRESULT REGDB_E_IIDNOTREG = MakeHResult(0x80040155);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);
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

// A class object: first one registered in this process with
// CoRegisterClassObject, else an in-process server.  The server is the
// library named by the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32; it is loaded only by an
// absolute path (a relative or bare name gives CO_E_DLLNOTFOUND without
// loading anything), stays loaded until CoFreeUnusedLibraries finds its
// DllCanUnloadNow answering S_OK, and is asked through its export
// DllGetClassObject (missing: CO_E_ERRORINDLL).  CO_E_NOTINITIALIZED on a
// thread without COM; REGDB_E_CLASSNOTREG for a class nobody serves;
// CO_E_DLLNOTFOUND when the library does not load.  With CLSCTX_LOCAL_SERVER
// and no such class here, another process of the user that registered it
// with CLSCTX_LOCAL_SERVER serves it over the bus (RemoteAuto.h), its program
// started when none does.
HRESULT CoGetClassObject(const CLSID& Clsid, DWORD Context, void* ServerInfo, const IID& Riid, void** Object);
HRESULT CoCreateInstance(const CLSID& Clsid, IUnknown* Outer, DWORD Context, const IID& Riid, void** Object);

// The exports of an in-process server, by these names.
using TDllGetClassObject = HRESULT (*)(const CLSID& Clsid, const IID& Riid, void** Object);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
inline constexpr DWORD REGCLS_SUSPENDED = 4;

// A class object of this process, for the contexts given, until revoked;
// the registration holds a reference.  *Cookie names it for revoking.
HRESULT CoRegisterClassObject(const CLSID& Clsid, IUnknown* Factory, DWORD Context, DWORD Flags, DWORD* Cookie);
// CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD Cookie);
// Frees every loaded server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// Whether a server library is loaded now (by its absolute path).
bool CoServerLoaded(const WideString& Path);

// The class of a program identifier: HKEY_CLASSES_ROOT\<ProgId>\CLSID.
// CO_E_CLASSSTRING when it is not registered.
HRESULT CLSIDFromProgID(const WideChar* ProgId, CLSID* Clsid);
// The class identifier in its braced text form, or from a program
// identifier.
HRESULT CLSIDFromString(const WideChar* Text, CLSID* Clsid);
HRESULT StringFromCLSID(const CLSID& Clsid, WideChar** Text);  // task memory

// Registration of an in-process server (what DllRegisterServer writes):
// HKEY_CLASSES_ROOT\CLSID\{clsid} with the description as default value,
// InprocServer32 with Path (absolute) and the threading model, and the
// program identifier both ways when one is given.  S_OK, or
// SELFREG_E_CLASS when the registry refused a key.
HRESULT RegisterInprocServer(const CLSID& Clsid, const WideString& Path, const WideString& Description,
                             const WideString& ThreadingModel = u"Apartment", const WideString& ProgId = u"");
// Registration of a program that serves classes to other processes, in the
// user's classes (HKEY_CURRENT_USER\Software\Classes): its class key with
// LocalServer32 naming Path (absolute), started with "-Embedding" when a
// client asks for the class and no process offers it, and the program
// identifier both ways when one is given.
HRESULT RegisterLocalServer(const CLSID& Clsid, const WideString& Path, const WideString& Description,
                            const WideString& ProgId = u"");
// Removes the keys RegisterInprocServer wrote.
HRESULT UnregisterInprocServer(const CLSID& Clsid, const WideString& ProgId = u"");
// The absolute path of the library holding Address (a server finds itself
// this way for DllRegisterServer).
WideString ModulePathOfAddress(const void* Address);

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

// ---- embedded objects ---------------------------------------------------------------

// Tells a running object that it is embedded (IRunnableObject's
// SetContainedObject); S_OK for an object that does not run apart.
HRESULT OleSetContainedObject(IUnknown* Object, BOOL Contained);

// A copy of a clipboard handle of Format that the caller owns: CF_BITMAP
// (a bitmap), CF_PALETTE (a palette), CF_METAFILEPICT (a new block with a
// copy of the metafile), other formats as global memory (Flags are the
// new block's; 0 gives GMEM_MOVEABLE).  nullptr when it cannot be copied.
HANDLE OleDuplicateData(HANDLE Source, CLIPFORMAT Format, UINT Flags);

// A holder of IAdviseSink connections for an object's Advise, Unadvise and
// EnumAdvise, which sends OnRename, OnSave and OnClose to every sink.
// Connections count from 1.
HRESULT CreateOleAdviseHolder(IOleAdviseHolder** Holder);

// A static picture object made from a data object's CF_DIB, CF_BITMAP or
// CF_METAFILEPICT (the format Format names when RenderOpt is
// OLERENDER_FORMAT, else the first of these the data gives).  It draws the
// picture stretched over the bounds it is given, reports the picture's
// size as its extent (HIMETRIC at the screen's resolution; the metafile
// picture's own extent), is CLSID_StaticDib or CLSID_StaticMetafile, keeps
// its picture in Storage (IPersistStorage) and answers every verb with
// OLE_E_STATIC.  DV_E_FORMATETC when the data has no such picture.
HRESULT OleCreateStaticFromData(IDataObject* Data, const IID& Riid, DWORD RenderOpt, FORMATETC* Format,
                                IOleClientSite* Site, IStorage* Storage, void** Object);

// An object back from its storage: the storage's class (CLSID_StaticDib
// and CLSID_StaticMetafile here, others through CoCreateInstance), loaded
// by IPersistStorage::Load, with its client site set.
HRESULT OleLoad(IStorage* Storage, const IID& Riid, IOleClientSite* Site, void** Object);
// Writes the object's class into the storage, then IPersistStorage::Save.
HRESULT OleSave(IPersistStorage* Object, IStorage* Storage, BOOL SameAsLoad);
HRESULT ReadClassStg(IStorage* Storage, CLSID* Clsid);
HRESULT WriteClassStg(IStorage* Storage, const CLSID& Clsid);

// ---- metafile pictures ---------------------------------------------------------------
// A metafile here records one picture: a bitmap stretched over the
// metafile's window extent.  Playing it stretches the bitmap over the
// rectangle it is played into.

inline constexpr LONG MM_ANISOTROPIC = 8;
inline constexpr LONG MM_ISOTROPIC = 7;
inline constexpr LONG MM_HIMETRIC = 3;

// A metafile of a copy of Bitmap over the window extent ExtX x ExtY (in
// the units of the picture that holds it).  nullptr for a bad bitmap.
HMETAFILE CreateBitmapMetaFile(HBITMAP Bitmap, LONG ExtX, LONG ExtY);
HMETAFILE CopyMetaFile(HMETAFILE Source);
BOOL DeleteMetaFile(HMETAFILE MetaFile);
// The window extent it was made for; false for an unknown handle.
bool GetMetaFileExtent(HMETAFILE MetaFile, SIZE* Extent);
// Plays the metafile stretched over Bounds (device pixels of DC).
BOOL PlayMetaFileInto(HDC DC, HMETAFILE MetaFile, const RECT& Bounds);
// A metafile picture block (GMEM_MOVEABLE | GMEM_SHARE) holding Pict.
HGLOBAL MetaFilePictToGlobal(const METAFILEPICT& Pict);
