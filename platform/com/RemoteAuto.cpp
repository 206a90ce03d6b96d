// Automation between processes over the IPC bus.
//
// Body of a kindAutomation frame (little endian): an op byte, then
//   answer   (1): the result of the call the frame answers (ReplyTo), then
//                 what the op returns;
//   find     (2): class id (16) -> result (S_OK when this process offers it);
//   create   (3): class id -> result, object;
//   active   (4): class id -> result, object;
//   names    (5): object (8), locale (4), count (4), names -> result, count,
//                 ids;
//   invoke   (6): object, member (4), locale (4), flags (2), count (4),
//                 arguments (reversed, as DISPPARAMS holds them), count of
//                 named ones (4) and their ids -> result, value, exception
//                 (a byte, then code (2), scode (4), source, description),
//                 argument error (4), count (4) and (index (4), value) of the
//                 by-reference arguments;
//   release  (7): object, count (4);
//   addref   (8): object.
// Strings: a 32-bit count of UTF-16 units (0xFFFFFFFF: null) and the units.
// Values: the type (2) and its bytes; a by-reference value is the type with
// VT_BYREF and the value it points to.  An object: a byte (0 none), the
// process that owns it (4) and its number there (8).
#include "platform/com/RemoteAuto.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/com/ComInternal.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/BusCodec.h"
#include "platform/win/Messages.h"

extern char** environ;

namespace fotcom {

namespace {

using namespace fotwin;
using bus::TReader;
using bus::TWriter;

enum : uint8_t { opAnswer = 1, opFind = 2, opCreate = 3, opActive = 4, opNames = 5, opInvoke = 6, opRelease = 7,
                 opAddRef = 8 };

constexpr uint32_t MaxArgs = 64;
constexpr uint32_t MaxNames = 64;
constexpr uint32_t NullString = 0xFFFFFFFFu;
constexpr HRESULT RPC_E_CALL_CANCELED_ = MakeHResult(0x80010002);

// What a remote object answers to QueryInterface, so that it can be told
// from a local one.
constexpr GUID IID_IRemoteObject = {0x5E7C1D2A, 0x4B6F, 0x4C1E, {0x9A, 0x3D, 0x71, 0x0B, 0x2E, 0x58, 0xC4, 0x19}};

uint32_t OwnPid() { return static_cast<uint32_t>(::getpid()); }

struct TPending {
  bus::TConnection Connection = 0;
  DWORD Thread = 0;
  bool Done = false;
  bool Disconnected = false;
  uint32_t PeerPid = 0;
  std::vector<uint8_t> Body;
};

struct TExport {
  ComPtr<IUnknown> Object;
  // References held by each connection.
  std::map<bus::TConnection, uint32_t> Refs;
};

struct TState {
  std::mutex Lock;
  std::map<uint32_t, TPending*> Pending;
  std::set<bus::TConnection> Closed;
  std::map<uint64_t, TExport> Exports;
  std::map<IUnknown*, uint64_t> ExportIds;
  uint64_t NextId = 1;
  std::unique_ptr<bus::TMailbox> Mailbox;
};

TState& S() {
  static auto* s = new TState;  // calls may arrive while the process ends
  return *s;
}

void Wake(DWORD Thread) { PostThreadMessageW(Thread, WM_NULL, 0, 0); }

// ---- strings and values --------------------------------------------------------

void PutString(TWriter& W, const WideChar* Text, size_t Units) {
  W.U32(static_cast<uint32_t>(Units));
  for (size_t i = 0; i < Units; ++i) W.U16(Text[i]);
}
void PutBStr(TWriter& W, BSTR Text) {
  if (!Text) {
    W.U32(NullString);
    return;
  }
  PutString(W, Text, SysStringLen(Text));
}
bool GetString(TReader& R, WideString& Out, bool* IsNull = nullptr) {
  uint32_t n = 0;
  if (!R.U32(n)) return false;
  if (IsNull) *IsNull = n == NullString;
  if (n == NullString) {
    Out.clear();
    return true;
  }
  const uint8_t* p = nullptr;
  if (n > bus::MaxFrameBody / 2 || !R.Bytes(static_cast<size_t>(n) * 2, p)) return false;
  Out.resize(n);
  for (uint32_t i = 0; i < n; ++i) Out[i] = static_cast<WideChar>(p[2 * i] | (p[2 * i + 1] << 8));
  return true;
}
bool GetBStr(TReader& R, BSTR& Out) {
  WideString s;
  bool isNull = false;
  if (!GetString(R, s, &isNull)) return false;
  Out = isNull ? nullptr : SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return true;
}

class TRemoteObject;

// An object handed to the process at the other end of To: a remote object
// of that process travels as its own number, one of a third process as that
// process's, a local one is exported for To.
void PutObject(TWriter& W, IUnknown* Object, bus::TConnection To);
// The object a frame from Connection (of PeerPid) names, with a reference.
bool GetObject(TReader& R, bus::TConnection Connection, uint32_t PeerPid, IUnknown*& Out);

// Size of the value of a simple type; 0 for the others.
size_t SimpleSize(VARTYPE Vt) {
  switch (Vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

// The value at Data of type Vt (without VT_BYREF).
HRESULT PutValueAt(TWriter& W, VARTYPE Vt, const void* Data, bus::TConnection To) {
  if (Vt == VT_EMPTY || Vt == VT_NULL) return S_OK;
  if (size_t n = SimpleSize(Vt)) {
    uint64_t v = 0;
    std::memcpy(&v, Data, n);
    for (size_t i = 0; i < n; ++i) W.U8(static_cast<uint8_t>(v >> (8 * i)));
    return S_OK;
  }
  switch (Vt) {
    case VT_BSTR: PutBStr(W, *static_cast<BSTR const*>(Data)); return S_OK;
    case VT_DISPATCH: case VT_UNKNOWN: PutObject(W, *static_cast<IUnknown* const*>(Data), To); return S_OK;
    case VT_VARIANT: {
      const VARIANT* v = static_cast<const VARIANT*>(Data);
      if (v->vt & (VT_BYREF | VT_ARRAY)) return DISP_E_BADVARTYPE;
      W.U16(v->vt);
      return PutValueAt(W, v->vt, &v->llVal, To);
    }
    default: return DISP_E_BADVARTYPE;
  }
}

HRESULT PutVariant(TWriter& W, const VARIANT& V, bus::TConnection To) {
  if (V.vt & VT_ARRAY) return DISP_E_BADVARTYPE;
  W.U16(V.vt);
  if (V.vt & VT_BYREF) {
    if (!V.byref) return E_POINTER;
    return PutValueAt(W, static_cast<VARTYPE>(V.vt & ~VT_BYREF), V.byref, To);
  }
  return PutValueAt(W, V.vt, &V.llVal, To);
}

// Reads a value of type Vt into Data (zeroed storage of that type).
bool GetValueAt(TReader& R, VARTYPE Vt, void* Data, bus::TConnection C, uint32_t Pid) {
  if (Vt == VT_EMPTY || Vt == VT_NULL) return true;
  if (size_t n = SimpleSize(Vt)) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = 0;
      if (!R.U8(b)) return false;
      v |= static_cast<uint64_t>(b) << (8 * i);
    }
    std::memcpy(Data, &v, n);
    return true;
  }
  switch (Vt) {
    case VT_BSTR: return GetBStr(R, *static_cast<BSTR*>(Data));
    case VT_DISPATCH: case VT_UNKNOWN: return GetObject(R, C, Pid, *static_cast<IUnknown**>(Data));
    case VT_VARIANT: {
      VARIANT* v = static_cast<VARIANT*>(Data);
      uint16_t vt = 0;
      if (!R.U16(vt) || (vt & (VT_BYREF | VT_ARRAY))) return false;
      v->vt = vt;
      return GetValueAt(R, vt, &v->llVal, C, Pid);
    }
    default: return false;
  }
}

// The types a plain variant may hold on the wire.
bool PlainType(uint16_t Vt) {
  return Vt == VT_EMPTY || Vt == VT_NULL || Vt == VT_BSTR || Vt == VT_DISPATCH || Vt == VT_UNKNOWN || SimpleSize(Vt);
}

// A plain (not by-reference) variant.
bool GetVariant(TReader& R, VARIANT& V, bus::TConnection C, uint32_t Pid) {
  VariantInit(&V);
  uint16_t vt = 0;
  if (!R.U16(vt) || !PlainType(vt)) return false;
  V.vt = vt;
  if (!GetValueAt(R, vt, &V.llVal, C, Pid)) {
    V.vt = VT_EMPTY;
    return false;
  }
  return true;
}

// ---- calls to other processes --------------------------------------------------

// One request and its answer; Timeout INFINITE waits for the answer or the
// end of the connection, serving this thread's messages meanwhile.
HRESULT Call(bus::TConnection C, const std::vector<uint8_t>& Body, std::vector<uint8_t>& Answer,
             uint32_t* PeerPid = nullptr, DWORD Timeout = INFINITE) {
  auto& s = S();
  TPending p;
  p.Connection = C;
  p.Thread = GetCurrentThreadId();
  uint32_t serial = bus::NextSerial();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Closed.count(C)) return RPC_E_DISCONNECTED;
    s.Pending[serial] = &p;
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> g(s.Lock);
    s.Pending.erase(serial);
  };
  if (!bus::Send(C, bus::kindAutomation, serial, 0, Body)) {
    forget();
    return RPC_E_DISCONNECTED;
  }
  bool done = bus::ServeMessagesUntil(
      [&] {
        std::lock_guard<std::mutex> g(s.Lock);
        return p.Done;
      },
      Timeout);
  forget();
  if (!done) return Timeout == INFINITE ? RPC_E_CALL_CANCELED_ : RPC_E_CALL_REJECTED;
  if (p.Disconnected) return RPC_E_DISCONNECTED;
  Answer = std::move(p.Body);
  if (PeerPid) *PeerPid = p.PeerPid;
  return S_OK;
}

// The answer's own result, after its op byte.
HRESULT AnswerResult(TReader& R) {
  uint8_t op = 0;
  uint32_t hr = 0;
  if (!R.U8(op) || op != opAnswer || !R.U32(hr)) return RPC_E_SERVERFAULT;
  return static_cast<HRESULT>(hr);
}

void Send(bus::TConnection C, uint8_t Op, uint64_t Id, uint32_t Count) {
  TWriter w;
  w.U8(Op);
  w.U64(Id);
  if (Op == opRelease) w.U32(Count);
  bus::Send(C, bus::kindAutomation, 0, 0, w.B);
}

class TRemoteObject : public TInterfacedObject, public IDispatch {
public:
  TRemoteObject(bus::TConnection C, uint32_t Owner, uint64_t Id) : FConnection(C), FOwner(Owner), FId(Id) {}
  ~TRemoteObject() override {
    bool closed;
    {
      std::lock_guard<std::mutex> g(S().Lock);
      closed = S().Closed.count(FConnection) > 0;
    }
    if (!closed) Send(FConnection, opRelease, FId, 1);
  }
  HRESULT QueryInterface(const GUID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    if (Riid == IID_IUnknown || Riid == IDispatch::Iid || Riid == IID_IRemoteObject) {
      *Object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG Release() override { return TInterfacedObject::Release(); }
  HRESULT GetTypeInfoCount(UINT* Count) override {
    if (!Count) return E_POINTER;
    *Count = 0;  // no type library crosses
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** Info) override {
    if (Info) *Info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetIDsOfNames(const IID&, OLECHAR** Names, UINT Count, LCID Lcid, DISPID* Ids) override;
  HRESULT Invoke(DISPID Member, const IID&, LCID Lcid, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                 EXCEPINFO* ExcepInfo, UINT* ArgErr) override;

  bus::TConnection Connection() const { return FConnection; }
  uint32_t Owner() const { return FOwner; }
  uint64_t Id() const { return FId; }

private:
  bus::TConnection FConnection;
  uint32_t FOwner;
  uint64_t FId;
  // Names asked before, one at a time (member names without parameters).
  std::map<WideString, DISPID> FNames;
};

TRemoteObject* AsRemote(IUnknown* Object) {
  if (!Object) return nullptr;
  void* p = nullptr;
  if (FAILED(Object->QueryInterface(IID_IRemoteObject, &p)) || !p) return nullptr;
  auto* r = static_cast<TRemoteObject*>(static_cast<IDispatch*>(p));
  r->Release();  // the caller holds Object
  return r;
}

HRESULT TRemoteObject::GetIDsOfNames(const IID&, OLECHAR** Names, UINT Count, LCID Lcid, DISPID* Ids) {
  if (!Names || !Ids || Count == 0) return E_INVALIDARG;
  if (Count > MaxNames) return E_INVALIDARG;
  if (Count == 1) {
    auto it = FNames.find(WideUpperCase(WideString(Names[0])));
    if (it != FNames.end()) {
      Ids[0] = it->second;
      return S_OK;
    }
  }
  TWriter w;
  w.U8(opNames);
  w.U64(FId);
  w.U32(Lcid);
  w.U32(Count);
  for (UINT i = 0; i < Count; ++i) {
    WideString n = Names[i] ? WideString(Names[i]) : WideString();
    PutString(w, n.data(), n.size());
  }
  std::vector<uint8_t> answer;
  HRESULT hr = Call(FConnection, w.B, answer);
  if (FAILED(hr)) return hr;
  TReader r(answer);
  hr = AnswerResult(r);
  uint32_t n = 0;
  if (!r.U32(n) || n != Count) return RPC_E_SERVERFAULT;
  for (UINT i = 0; i < Count; ++i) {
    uint32_t id = 0;
    if (!r.U32(id)) return RPC_E_SERVERFAULT;
    Ids[i] = static_cast<DISPID>(id);
  }
  if (SUCCEEDED(hr) && Count == 1) FNames[WideUpperCase(WideString(Names[0]))] = Ids[0];
  return hr;
}

HRESULT TRemoteObject::Invoke(DISPID Member, const IID&, LCID Lcid, WORD Flags, DISPPARAMS* Params,
                              VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!Params) Params = &none;
  if (Params->cArgs > MaxArgs || Params->cNamedArgs > Params->cArgs) return E_INVALIDARG;
  TWriter w;
  w.U8(opInvoke);
  w.U64(FId);
  w.U32(static_cast<uint32_t>(Member));
  w.U32(Lcid);
  w.U16(Flags);
  w.U32(Params->cArgs);
  for (UINT i = 0; i < Params->cArgs; ++i) {
    HRESULT hr = PutVariant(w, Params->rgvarg[i], FConnection);
    if (FAILED(hr)) {
      if (ArgErr) *ArgErr = i;
      return hr;
    }
  }
  w.U32(Params->cNamedArgs);
  for (UINT i = 0; i < Params->cNamedArgs; ++i) w.U32(static_cast<uint32_t>(Params->rgdispidNamedArgs[i]));
  std::vector<uint8_t> answer;
  HRESULT hr = Call(FConnection, w.B, answer);
  if (FAILED(hr)) return hr;
  TReader r(answer);
  hr = AnswerResult(r);
  VARIANT value;
  uint8_t hasExcep = 0;
  if (!GetVariant(r, value, FConnection, FOwner) || !r.U8(hasExcep)) return RPC_E_SERVERFAULT;
  TOleVariant keep;
  keep.V = value;
  EXCEPINFO info{};
  if (hasExcep) {
    uint16_t code = 0;
    uint32_t scode = 0;
    if (!r.U16(code) || !r.U32(scode) || !GetBStr(r, info.bstrSource) || !GetBStr(r, info.bstrDescription)) {
      ClearExcepInfo(info);
      return RPC_E_SERVERFAULT;
    }
    info.wCode = code;
    info.scode = static_cast<SCODE>(scode);
  }
  uint32_t argErr = 0, outs = 0;
  if (!r.U32(argErr) || !r.U32(outs) || outs > Params->cArgs) {
    ClearExcepInfo(info);
    return RPC_E_SERVERFAULT;
  }
  for (uint32_t i = 0; i < outs; ++i) {
    uint32_t index = 0;
    VARIANT out;
    if (!r.U32(index) || index >= Params->cArgs || !GetVariant(r, out, FConnection, FOwner)) {
      ClearExcepInfo(info);
      return RPC_E_SERVERFAULT;
    }
    VARIANT& arg = Params->rgvarg[index];
    VARTYPE base = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
    if (!(arg.vt & VT_BYREF) || !arg.byref) {
      VariantClear(&out);
      continue;
    }
    if (base == VT_VARIANT) {
      VariantClear(arg.pvarVal);
      *arg.pvarVal = out;
      continue;
    }
    // The caller's storage takes the value in its own type.
    if (SUCCEEDED(VariantChangeType(&out, &out, 0, base))) {
      if (base == VT_BSTR) {
        SysFreeString(*arg.pbstrVal);
        *arg.pbstrVal = out.bstrVal;
        out.vt = VT_EMPTY;
      } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
        if (*arg.ppunkVal) (*arg.ppunkVal)->Release();
        *arg.ppunkVal = out.punkVal;
        out.vt = VT_EMPTY;
      } else if (size_t n = SimpleSize(base)) {
        std::memcpy(arg.byref, &out.llVal, n);
      }
    }
    VariantClear(&out);
  }
  if (hr == DISP_E_EXCEPTION && ExcepInfo) {
    *ExcepInfo = info;
  } else {
    ClearExcepInfo(info);
  }
  if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && ArgErr) *ArgErr = argErr;
  if (Result) {
    *Result = keep.V;
    keep.V.vt = VT_EMPTY;
  }
  return hr;
}

// A class factory of another process.
class TRemoteFactory : public TInterfacedImpl<IClassFactory> {
public:
  TRemoteFactory(bus::TConnection C, uint32_t Pid, const CLSID& Clsid) : FConnection(C), FPid(Pid), FClsid(Clsid) {}
  HRESULT CreateInstance(IUnknown* Outer, const IID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    TWriter w;
    w.U8(opCreate);
    w.Bytes(&FClsid, sizeof FClsid);
    std::vector<uint8_t> answer;
    HRESULT hr = Call(FConnection, w.B, answer);
    if (FAILED(hr)) return hr;
    TReader r(answer);
    hr = AnswerResult(r);
    IUnknown* obj = nullptr;
    if (!GetObject(r, FConnection, FPid, obj)) return RPC_E_SERVERFAULT;
    if (FAILED(hr)) {
      if (obj) obj->Release();
      return hr;
    }
    if (!obj) return E_NOINTERFACE;
    hr = obj->QueryInterface(Riid, Object);
    obj->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

private:
  bus::TConnection FConnection;
  uint32_t FPid;
  CLSID FClsid;
};

void PutObject(TWriter& W, IUnknown* Object, bus::TConnection To) {
  if (!Object) {
    W.U8(0);
    return;
  }
  if (TRemoteObject* r = AsRemote(Object)) {
    // Another process's object: it travels as that process's.  Handed to a
    // third process, that one takes a reference of its own from the owner.
    W.U8(1);
    W.U32(r->Owner());
    W.U64(r->Id());
    return;
  }
  ComPtr<IUnknown> identity;
  Object->QueryInterface(IID_IUnknown, identity.PutVoid());
  IUnknown* key = identity ? identity.Get() : Object;
  auto& s = S();
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.ExportIds.find(key);
    if (it == s.ExportIds.end()) {
      id = s.NextId++;
      s.ExportIds[key] = id;
      s.Exports[id].Object = ComPtr<IUnknown>(key);
    } else {
      id = it->second;
    }
    ++s.Exports[id].Refs[To];
  }
  W.U8(1);
  W.U32(OwnPid());
  W.U64(id);
}

bool GetObject(TReader& R, bus::TConnection C, uint32_t PeerPid, IUnknown*& Out) {
  Out = nullptr;
  uint8_t present = 0;
  if (!R.U8(present) || present > 1) return false;
  if (!present) return true;
  uint32_t owner = 0;
  uint64_t id = 0;
  if (!R.U32(owner) || !R.U64(id)) return false;
  if (owner == OwnPid()) {
    // One of ours coming back.
    std::lock_guard<std::mutex> g(S().Lock);
    auto it = S().Exports.find(id);
    if (it != S().Exports.end()) {
      Out = it->second.Object.Get();
      Out->AddRef();
    }
    return true;
  }
  bus::TConnection to = C;
  if (owner != PeerPid) {
    std::string why;
    to = bus::ConnectToProcess(owner, why);
    if (!to) return true;  // its owner is gone: nothing to stand for
    Send(to, opAddRef, id, 0);
  }
  auto* r = new TRemoteObject(to, owner, id);
  r->AddRef();
  Out = static_cast<IDispatch*>(r);
  return true;
}

// ---- serving others -------------------------------------------------------------

void Answer(bus::TConnection C, uint32_t Serial, const TWriter& W) {
  bus::Send(C, bus::kindAutomation, 0, Serial, W.B);
}

TWriter AnswerWith(HRESULT Hr) {
  TWriter w;
  w.U8(opAnswer);
  w.U32(static_cast<uint32_t>(Hr));
  return w;
}

ComPtr<IDispatch> ExportedDispatch(uint64_t Id) {
  std::lock_guard<std::mutex> g(S().Lock);
  auto it = S().Exports.find(Id);
  if (it == S().Exports.end()) return nullptr;
  return Supports<IDispatch>(it->second.Object.Get());
}

// Drops Count references of connection C to Id (all of them for ~0u).
void DropRefs(uint64_t Id, bus::TConnection C, uint32_t Count) {
  ComPtr<IUnknown> gone;
  {
    std::lock_guard<std::mutex> g(S().Lock);
    auto it = S().Exports.find(Id);
    if (it == S().Exports.end()) return;
    auto& refs = it->second.Refs;
    auto r = refs.find(C);
    if (r == refs.end()) return;
    r->second = Count >= r->second ? 0 : r->second - Count;
    if (r->second == 0) refs.erase(r);
    if (refs.empty()) {
      gone = std::move(it->second.Object);
      S().ExportIds.erase(gone.Get());
      S().Exports.erase(it);
    }
  }
  // Released here, on the serving thread, outside the lock.
}

void ServeInvoke(TReader& R, bus::TFrame& F) {
  uint64_t id = 0;
  uint32_t member = 0, lcid = 0, count = 0;
  uint16_t flags = 0;
  if (!R.U64(id) || !R.U32(member) || !R.U32(lcid) || !R.U16(flags) || !R.U32(count) || count > MaxArgs) {
    bus::Close(F.Connection);
    return;
  }
  // The arguments, and storage for the by-reference ones.
  std::vector<VARIANT> args(count), store(count);
  std::vector<bool> byref(count, false);
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    VariantInit(&args[i]);
    VariantInit(&store[i]);
    uint16_t vt = 0;
    ok = R.U16(vt) && !(vt & VT_ARRAY);
    if (!ok) break;
    if (vt & VT_BYREF) {
      VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
      byref[i] = true;
      store[i].vt = base == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : base;
      ok = base == VT_VARIANT ? GetVariant(R, store[i], F.Connection, F.PeerPid)
                              : GetValueAt(R, base, &store[i].llVal, F.Connection, F.PeerPid);
      args[i].vt = vt;
      args[i].byref = base == VT_VARIANT ? static_cast<void*>(&store[i]) : static_cast<void*>(&store[i].llVal);
    } else {
      ok = PlainType(vt);
      args[i].vt = vt;
      if (ok) ok = GetValueAt(R, vt, &args[i].llVal, F.Connection, F.PeerPid);
      if (!ok) args[i].vt = VT_EMPTY;
    }
  }
  uint32_t named = 0;
  std::vector<DISPID> namedIds;
  if (ok) ok = R.U32(named) && named <= count;
  for (uint32_t i = 0; ok && i < named; ++i) {
    uint32_t v = 0;
    ok = R.U32(v);
    namedIds.push_back(static_cast<DISPID>(v));
  }
  auto clear = [&] {
    for (uint32_t i = 0; i < count; ++i) {
      if (!byref[i]) VariantClear(&args[i]);
      VariantClear(&store[i]);
    }
  };
  if (!ok || !R.End()) {
    clear();
    bus::Close(F.Connection);
    return;
  }
  ComPtr<IDispatch> obj = ExportedDispatch(id);
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argErr = 0;
  HRESULT hr = RPC_E_DISCONNECTED;
  if (obj) {
    DISPPARAMS p{args.data(), namedIds.data(), count, named};
    hr = obj->Invoke(static_cast<DISPID>(member), GUID_NULL, lcid, flags, &p, &result, &info, &argErr);
    if (hr == DISP_E_EXCEPTION && info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  }
  TWriter w = AnswerWith(hr);
  if (FAILED(PutVariant(w, result, F.Connection))) {
    w = AnswerWith(DISP_E_BADVARTYPE);
    w.U16(VT_EMPTY);
  }
  w.U8(hr == DISP_E_EXCEPTION ? 1 : 0);
  if (hr == DISP_E_EXCEPTION) {
    w.U16(info.wCode);
    w.U32(static_cast<uint32_t>(info.scode));
    PutBStr(w, info.bstrSource);
    PutBStr(w, info.bstrDescription);
  }
  w.U32(argErr);
  uint32_t outs = 0;
  for (uint32_t i = 0; i < count; ++i) outs += byref[i] ? 1 : 0;
  w.U32(outs);
  for (uint32_t i = 0; i < count; ++i) {
    if (!byref[i]) continue;
    w.U32(i);
    if (FAILED(PutVariant(w, store[i], F.Connection))) w.U16(VT_EMPTY);
  }
  ClearExcepInfo(info);
  VariantClear(&result);
  clear();
  Answer(F.Connection, F.Serial, w);
}

void Deliver(bus::TFrame& F) {
  if (F.Kind == bus::kindClosed) {
    std::vector<uint64_t> ids;
    {
      std::lock_guard<std::mutex> g(S().Lock);
      for (auto& [id, e] : S().Exports)
        if (e.Refs.count(F.Connection)) ids.push_back(id);
    }
    for (uint64_t id : ids) DropRefs(id, F.Connection, ~0u);
    return;
  }
  TReader r(F.Body);
  uint8_t op = 0;
  r.U8(op);
  switch (op) {
    case opCreate: {
      CLSID clsid;
      const uint8_t* p = nullptr;
      if (!r.Bytes(sizeof clsid, p) || !r.End()) return bus::Close(F.Connection);
      std::memcpy(&clsid, p, sizeof clsid);
      ComPtr<IUnknown> factory;
      HRESULT hr = REGDB_E_CLASSNOTREG;
      ComPtr<IDispatch> obj;
      if (FindRegisteredClass(clsid, CLSCTX_LOCAL_SERVER, factory)) {
        auto cf = Supports<IClassFactory>(factory.Get());
        hr = cf ? cf->CreateInstance(nullptr, IDispatch::Iid, obj.PutVoid()) : E_NOINTERFACE;
      }
      TWriter w = AnswerWith(hr);
      PutObject(w, SUCCEEDED(hr) ? static_cast<IUnknown*>(obj.Get()) : nullptr, F.Connection);
      return Answer(F.Connection, F.Serial, w);
    }
    case opActive: {
      CLSID clsid;
      const uint8_t* p = nullptr;
      if (!r.Bytes(sizeof clsid, p) || !r.End()) return bus::Close(F.Connection);
      std::memcpy(&clsid, p, sizeof clsid);
      IUnknown* raw = nullptr;
      HRESULT hr = LocalActiveObject(clsid, &raw);
      ComPtr<IUnknown> obj(raw);
      if (raw) raw->Release();
      TWriter w = AnswerWith(hr);
      PutObject(w, SUCCEEDED(hr) ? obj.Get() : nullptr, F.Connection);
      return Answer(F.Connection, F.Serial, w);
    }
    case opNames: {
      uint64_t id = 0;
      uint32_t lcid = 0, count = 0;
      if (!r.U64(id) || !r.U32(lcid) || !r.U32(count) || count == 0 || count > MaxNames)
        return bus::Close(F.Connection);
      std::vector<WideString> names(count);
      for (auto& n : names)
        if (!GetString(r, n)) return bus::Close(F.Connection);
      if (!r.End()) return bus::Close(F.Connection);
      std::vector<OLECHAR*> ptrs;
      for (auto& n : names) ptrs.push_back(n.data());
      std::vector<DISPID> ids(count, DISPID_UNKNOWN);
      ComPtr<IDispatch> obj = ExportedDispatch(id);
      HRESULT hr = obj ? obj->GetIDsOfNames(GUID_NULL, ptrs.data(), count, lcid, ids.data()) : RPC_E_DISCONNECTED;
      TWriter w = AnswerWith(hr);
      w.U32(count);
      for (DISPID d : ids) w.U32(static_cast<uint32_t>(d));
      return Answer(F.Connection, F.Serial, w);
    }
    case opInvoke: return ServeInvoke(r, F);
    case opRelease: {
      uint64_t id = 0;
      uint32_t count = 0;
      if (!r.U64(id) || !r.U32(count) || !r.End()) return bus::Close(F.Connection);
      return DropRefs(id, F.Connection, count);
    }
    case opAddRef: {
      uint64_t id = 0;
      if (!r.U64(id) || !r.End()) return bus::Close(F.Connection);
      std::lock_guard<std::mutex> g(S().Lock);
      auto it = S().Exports.find(id);
      if (it != S().Exports.end()) ++it->second.Refs[F.Connection];
      return;
    }
    default: return bus::Close(F.Connection);
  }
}

// On the bus's reading thread.
bool Route(bus::TFrame& F) {
  auto& s = S();
  if (F.Kind == bus::kindClosed) {
    {
      std::lock_guard<std::mutex> g(s.Lock);
      s.Closed.insert(F.Connection);
      for (auto& [serial, p] : s.Pending)
        if (p->Connection == F.Connection && !p->Done) {
          p->Done = p->Disconnected = true;
          Wake(p->Thread);
        }
      if (s.Mailbox) s.Mailbox->Post(std::move(F));
    }
    return true;
  }
  if (F.Body.empty()) return false;
  uint8_t op = F.Body[0];
  if (op == opAnswer) {
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Pending.find(F.ReplyTo);
    if (it != s.Pending.end() && it->second->Connection == F.Connection && !it->second->Done) {
      it->second->Body = std::move(F.Body);
      it->second->PeerPid = F.PeerPid;
      it->second->Done = true;
      Wake(it->second->Thread);
    }
    return true;
  }
  if (op == opFind) {
    // Answered at once: a busy serving thread does not hold up the search.
    if (F.Body.size() != 1 + sizeof(CLSID)) return false;
    CLSID clsid;
    std::memcpy(&clsid, F.Body.data() + 1, sizeof clsid);
    ComPtr<IUnknown> factory;
    Answer(F.Connection, F.Serial, AnswerWith(FindRegisteredClass(clsid, CLSCTX_LOCAL_SERVER, factory)
                                                 ? S_OK
                                                 : REGDB_E_CLASSNOTREG));
    return true;
  }
  if (op < opCreate || op > opAddRef) return false;
  std::lock_guard<std::mutex> g(s.Lock);
  if (!s.Mailbox || !s.Mailbox->Post(std::move(F))) {
    // Nothing here serves others (or too much waits): the caller is told.
    if (op == opRelease || op == opAddRef) return true;
    TWriter w = AnswerWith(RPC_E_CALL_REJECTED);
    if (op == opCreate || op == opActive) w.U8(0);
    if (op == opNames) w.U32(0);
    bus::Send(F.Connection, bus::kindAutomation, 0, F.Serial, w.B);
  }
  return true;
}

void EnsureRouter() {
  static std::once_flag once;
  std::call_once(once, [] { bus::SetRouter(bus::kindAutomation, &Route); });
}

// Body to every other process on the bus at once; Accept sees each answer
// (on this thread, as it comes) until it takes one.  Processes that do not
// answer (they may speak no automation) cost at most Timeout together.
bool AskAll(const std::vector<uint8_t>& Body, DWORD Timeout,
            const std::function<bool(TReader&, bus::TConnection, uint32_t)>& Accept) {
  auto& s = S();
  std::vector<std::pair<uint32_t, std::unique_ptr<TPending>>> asked;
  for (bus::TConnection c : bus::ConnectAll()) {
    auto p = std::make_unique<TPending>();
    p->Connection = c;
    p->Thread = GetCurrentThreadId();
    uint32_t serial = bus::NextSerial();
    {
      std::lock_guard<std::mutex> g(s.Lock);
      if (s.Closed.count(c)) continue;
      s.Pending[serial] = p.get();
    }
    if (!bus::Send(c, bus::kindAutomation, serial, 0, Body)) p->Done = p->Disconnected = true;
    asked.emplace_back(serial, std::move(p));
  }
  std::vector<bool> seen(asked.size(), false);
  bool taken = false;
  bus::ServeMessagesUntil(
      [&] {
        for (size_t i = 0; i < asked.size() && !taken; ++i) {
          TPending& p = *asked[i].second;
          {
            std::lock_guard<std::mutex> g(s.Lock);
            if (seen[i] || !p.Done) continue;
          }
          seen[i] = true;
          if (p.Disconnected) continue;
          TReader r(p.Body);
          taken = Accept(r, p.Connection, p.PeerPid);
        }
        return taken || std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
      },
      Timeout);
  std::lock_guard<std::mutex> g(s.Lock);
  for (auto& [serial, p] : asked) s.Pending.erase(serial);
  return taken;
}

// A process on the bus offering Clsid; 0 when none does.
bus::TConnection FindServer(const CLSID& Clsid, uint32_t& Pid) {
  TWriter w;
  w.U8(opFind);
  w.Bytes(&Clsid, sizeof Clsid);
  bus::TConnection found = 0;
  // The reading thread of the other side answers: a short wait is enough.
  AskAll(w.B, 2000, [&](TReader& R, bus::TConnection C, uint32_t P) {
    if (AnswerResult(R) != S_OK) return false;
    found = C;
    Pid = P;
    return true;
  });
  return found;
}

// Starts the program of Path with "-Embedding"; its process id, 0 when it
// could not be started.
pid_t StartServer(const WideString& Path) {
  std::string file = ToSysPath(Path);
  std::string flag = "-Embedding";
  char* argv[] = {file.data(), flag.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the server outlives the client that started it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int r = posix_spawn(&pid, file.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return 0;
  // Reaped when it ends, whoever started it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace

void ServeOthersOnThisThread() {
  EnsureRouter();
  {
    std::lock_guard<std::mutex> g(S().Lock);
    if (S().Mailbox) return;
  }
  auto box = std::make_unique<bus::TMailbox>([](bus::TFrame& F) { Deliver(F); });
  {
    std::lock_guard<std::mutex> g(S().Lock);
    if (!S().Mailbox) S().Mailbox = std::move(box);
  }
  bus::Start();
}

HRESULT RemoteClassObject(const CLSID& Clsid, const IID& Riid, void** Object) {
  *Object = nullptr;
  EnsureRouter();
  std::string why;
  if (!bus::Start(&why)) return CO_E_SERVER_EXEC_FAILURE;
  uint32_t pid = 0;
  bus::TConnection c = FindServer(Clsid, pid);
  if (!c) {
    WideString path = LocalServerPath(Clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    pid_t started = StartServer(path);
    if (!started) return CO_E_SERVER_EXEC_FAILURE;
    const uint64_t deadline = GetTickCount64() + ScaleTimeout(ServerStartTimeout);
    while (!(c = FindServer(Clsid, pid)) && GetTickCount64() < deadline) {
      // A server that ended (or never ran) will not offer anything.
      if (::kill(started, 0) != 0) break;
      bus::ServeMessagesUntil([] { return false; }, 50);
    }
    if (!c) return CO_E_SERVER_EXEC_FAILURE;
  }
  ComPtr<IClassFactory> f(new TRemoteFactory(c, pid, Clsid));
  return f->QueryInterface(Riid, Object);
}

HRESULT RemoteActiveObject(const CLSID& Clsid, IUnknown** Object) {
  *Object = nullptr;
  EnsureRouter();
  if (!bus::Start()) return MK_E_UNAVAILABLE;
  TWriter w;
  w.U8(opActive);
  w.Bytes(&Clsid, sizeof Clsid);
  // Served on the other side's serving thread, which may be busy a while.
  AskAll(w.B, ScaleTimeout(5000), [&](TReader& R, bus::TConnection C, uint32_t Pid) {
    HRESULT hr = AnswerResult(R);
    IUnknown* obj = nullptr;
    if (!GetObject(R, C, Pid, obj)) return false;
    if (SUCCEEDED(hr) && obj) {
      *Object = obj;
      return true;
    }
    if (obj) obj->Release();
    return false;
  });
  return *Object ? S_OK : MK_E_UNAVAILABLE;
}

}  // namespace fotcom
