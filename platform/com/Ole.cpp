/*
 * Keeps each thread's counts of COM and OLE initialization, creates objects through their class
 * factories, and stores a window's drop target as a window property. OleInitialize raises both
 * counts and OleUninitialize lowers both, so the calls have to be paired on one thread.
 * RegisterDragDrop checks the OLE count first, and the reference it takes is given back by
 * RevokeDragDrop.
 */
#include "platform/com/Ole.h"

#include "platform/com/ComInternal.h"
#include "platform/com/OleData.h"

#include <cstdlib>

namespace {

struct TThreadOle {
  int ComCount = 0;
  DWORD Model = COINIT_APARTMENTTHREADED;
  int OleCount = 0;
};

thread_local TThreadOle tOle;

// The window property that holds a registered target, as the system names it.
constexpr const WideChar* kTargetProp = u"OleDropTargetInterface";

}  // namespace

HRESULT CoInitializeEx(void*, DWORD CoInit) {
  // CoInit carries other flag bits too; 2 | 4 is reduced to 2, so just the threading model is
  // compared on a nested call.
  DWORD model = (CoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  if (tOle.ComCount > 0) {
    if (model != tOle.Model) return RPC_E_CHANGED_MODE;
    ++tOle.ComCount;
    return S_FALSE;
  }
  tOle.ComCount = 1;
  tOle.Model = model;
  return S_OK;
}

void CoUninitialize() {
  if (tOle.ComCount > 0 && --tOle.ComCount == 0) fotcom::ForgetClassServers();
}

HRESULT OleInitialize(void*) {
  HRESULT r = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(r)) return r;
  ++tOle.OleCount;
  return r;
}

void OleUninitialize() {
  if (tOle.OleCount == 0) return;
  // Runs while OleCount is still 1, so OleInitialized() answers true during the clipboard's
  // cleanup.
  if (tOle.OleCount == 1) fotole::EndThreadClipboard();
  --tOle.OleCount;
  CoUninitialize();
}

bool ComInitialized() { return tOle.ComCount > 0; }
bool OleInitialized() { return tOle.OleCount > 0; }

HRESULT CoCreateInstance(const CLSID& Clsid, IUnknown* Outer, DWORD Context, const IID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Outer && Riid != IUnknown::Iid) return CLASS_E_NOAGGREGATION;
  ComPtr<IClassFactory> factory;
  HRESULT r = CoGetClassObject(Clsid, Context, nullptr, IClassFactory::Iid, factory.PutVoid());
  if (FAILED(r)) return r;
  return factory->CreateInstance(Outer, Riid, Object);
}

// A size of 0 asks for one byte, because realloc with 0 may free the block and return null.
void* CoTaskMemRealloc(void* Memory, size_t Bytes) { return std::realloc(Memory, Bytes ? Bytes : 1); }

HRESULT RegisterDragDrop(HWND Wnd, IDropTarget* Target) {
  if (!OleInitialized()) return E_OUTOFMEMORY;
  if (!Target) return E_INVALIDARG;
  if (!IsWindow(Wnd)) return DRAGDROP_E_INVALIDHWND;
  if (GetPropW(Wnd, kTargetProp)) return DRAGDROP_E_ALREADYREGISTERED;
  // The property stores a bare pointer, so the reference is taken first and undone if SetPropW
  // fails.
  Target->AddRef();
  if (!SetPropW(Wnd, kTargetProp, Target)) {
    Target->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT RevokeDragDrop(HWND Wnd) {
  if (!IsWindow(Wnd)) return DRAGDROP_E_INVALIDHWND;
  auto* t = static_cast<IDropTarget*>(RemovePropW(Wnd, kTargetProp));
  if (!t) return DRAGDROP_E_NOTREGISTERED;
  t->Release();
  return S_OK;
}

ComPtr<IDropTarget> RegisteredDropTarget(HWND Wnd) {
  if (!IsWindow(Wnd)) return nullptr;
  return ComPtr<IDropTarget>(static_cast<IDropTarget*>(GetPropW(Wnd, kTargetProp)));
}
