// The COM core: GUIDs, result codes, IUnknown reference counting,
// TInterfacedObject and a counted interface pointer.  Interfaces are structs
// of pure virtual functions in the order of their published definitions, each
// with its identifier as the static member Iid and its parent interface as
// Base.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using TGUID = GUID;
using IID = GUID;
using CLSID = GUID;

constexpr bool operator==(const GUID& A, const GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (A.Data4[i] != B.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& A, const GUID& B) { return !(A == B); }
inline bool IsEqualGUID(const GUID& A, const GUID& B) { return A == B; }
bool operator<(const GUID& A, const GUID& B);

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
WideString GUIDToString(const GUID& G);
// Accepts the braced form in any letter case; raises EConvertError
// "'%s' is not a valid GUID value" otherwise.
GUID StringToGUID(std::u16string_view S);
bool TryStringToGUID(std::u16string_view S, GUID& G);
// ---- result codes ---------------------------------------------------------
using HRESULT = int32_t;
constexpr HRESULT MakeHResult(uint32_t V) { return static_cast<HRESULT>(V); }
constexpr bool SUCCEEDED(HRESULT Hr) { return Hr >= 0; }
constexpr bool FAILED(HRESULT Hr) { return Hr < 0; }
constexpr HRESULT HResultFromWin32(DWORD Code) {
  return Code == 0 ? 0 : MakeHResult((Code & 0xFFFF) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = MakeHResult(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHResult(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHResult(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070);
inline constexpr HRESULT STG_E_REVERTED = MakeHResult(0x80030102);
inline constexpr HRESULT STG_E_CANTSAVE = MakeHResult(0x80030103);

// The system's text for a result code.
WideString HResultMessage(HRESULT Hr);

// A failed COM call, with its result code.
class EOleSysError : public Exception {
public:
  EOleSysError(WideString Msg, HRESULT Code) : Exception(std::move(Msg)), ErrorCode(Code) {}
  HRESULT ErrorCode;
};
FOT_DECLARE_EXCEPTION(EOleError, Exception);
// Raises EOleSysError with the system's text for a failed code.
void OleCheck(HRESULT Hr);

// Task memory: blocks that one party allocates and another frees (names
// handed out in STATSTG records and the like).
void* CoTaskMemAlloc(size_t Size);
void CoTaskMemFree(void* Block);

// A new random (version 4) GUID.
HRESULT CreateGUID(GUID& G);

// ---- IUnknown -------------------------------------------------------------

struct IUnknown {
  static constexpr GUID Iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT QueryInterface(const GUID& Riid, void** Object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~IUnknown() = default;  // released, never deleted through the interface
};
inline constexpr GUID IID_IUnknown = IUnknown::Iid;

// Whether an interface is I or derives from it through the Base chain.
template <class I>
bool InterfaceMatches(const GUID& Riid) {
  if (Riid == I::Iid) return true;
  if constexpr (requires { typename I::Base; }) return InterfaceMatches<typename I::Base>(Riid);
  return false;
}

// A counted object that answers IUnknown.  It starts with no reference: the
// first counted pointer takes it; the last Release frees it.
class TInterfacedObject : public TObject, public IUnknown {
public:
  HRESULT QueryInterface(const GUID& Riid, void** Object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  LONG RefCount() const { return FRefCount.load(); }
  // The object's identity (its IUnknown).
  IUnknown* Unknown() { return static_cast<IUnknown*>(this); }

protected:
  std::atomic<LONG> FRefCount{0};
};

// A counted object implementing the interfaces Intfs (and their bases).
// Subclasses that answer more identifiers override QueryInterface and call
// this one for the rest.
template <class... Intfs>
class TInterfacedImpl : public TInterfacedObject, public Intfs... {
public:
  HRESULT QueryInterface(const GUID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Riid == IUnknown::Iid) {
      *Object = static_cast<IUnknown*>(static_cast<TInterfacedObject*>(this));
    } else {
      ((!*Object && InterfaceMatches<Intfs>(Riid) ? (*Object = static_cast<Intfs*>(this), 0) : 0), ...);
    }
    if (!*Object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG Release() override { return TInterfacedObject::Release(); }
};

// A counted interface pointer (the platform's interface variable).
template <class T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  ComPtr(T* P) : FPtr(P) {
    if (FPtr) FPtr->AddRef();
  }
  ComPtr(const ComPtr& O) : ComPtr(O.FPtr) {}
  ComPtr(ComPtr&& O) noexcept : FPtr(O.FPtr) { O.FPtr = nullptr; }
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& O) {
    ComPtr(O).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& O) noexcept {
    ComPtr(std::move(O)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  void Reset() {
    if (T* p = FPtr) {
      FPtr = nullptr;
      p->Release();
    }
  }
  void Swap(ComPtr& O) noexcept { std::swap(FPtr, O.FPtr); }
  // Takes over a reference the caller owns (an out parameter's).
  void Attach(T* P) {
    Reset();
    FPtr = P;
  }
  T* Detach() {
    T* p = FPtr;
    FPtr = nullptr;
    return p;
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // For out parameters: releases what it held first.
  T** Put() {
    Reset();
    return &FPtr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // QueryInterface for U.
  template <class U>
  HRESULT As(ComPtr<U>& Out) const {
    if (!FPtr) return E_POINTER;
    return FPtr->QueryInterface(U::Iid, Out.PutVoid());
  }
  bool operator==(const ComPtr& O) const { return FPtr == O.FPtr; }

private:
  T* FPtr = nullptr;
};

// The interface I of an object, as a counted pointer (nullptr when it has none).
template <class I>
ComPtr<I> Supports(IUnknown* Obj) {
  ComPtr<I> r;
  if (Obj) Obj->QueryInterface(I::Iid, r.PutVoid());
  return r;
}
