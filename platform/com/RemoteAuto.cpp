// Automation between processes over the IPC bus: frames of kind
// kindAutomation, whose bodies platform/com/AutoWire.h lays out.  Every body
// is read whole and checked before any of it is acted on.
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

#include "platform/com/AutoWire.h"
#include "platform/com/ComInternal.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/Messages.h"

extern char** environ;

namespace fotcom {

namespace {

using namespace fotwin;
using namespace autowire;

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

// A thread that waits for an answer needs its message queue before it asks:
// the wake-up posted to a thread without one is lost, and the answer with it.
void HaveQueue() { GetQueueStatus(0); }

// ---- values ------------------------------------------------------------------

TText TextOf(BSTR Text) { return Text ? TText{false, WideString(Text, SysStringLen(Text))} : TText{true, {}}; }
BSTR BStrOf(const TText& Text) {
  return Text.Null ? nullptr : SysAllocStringLen(Text.Units.data(), static_cast<UINT>(Text.Units.size()));
}

class TRemoteObject;

// An object handed to the process at the other end of To: a remote object
// of that process travels as its own number, one of a third process as that
// process's, a local one is exported for To.
TObjectRef RefFor(IUnknown* Object, bus::TConnection To);
// The object a reference from Connection (of PeerPid) names, with a
// reference of its own; null when it is gone.
IUnknown* ObjectOf(const TObjectRef& Ref, bus::TConnection Connection, uint32_t PeerPid);

// The value at Data of type Vt (without VT_BYREF).
HRESULT WireValueAt(VARTYPE Vt, const void* Data, bus::TConnection To, TValue& Out) {
  if (Vt == VT_EMPTY || Vt == VT_NULL) return S_OK;
  if (size_t n = SimpleSize(Vt)) {
    std::memcpy(&Out.Bits, Data, n);
    return S_OK;
  }
  switch (Vt) {
    case VT_BSTR: Out.Text = TextOf(*static_cast<BSTR const*>(Data)); return S_OK;
    case VT_DISPATCH: case VT_UNKNOWN: Out.Object = RefFor(*static_cast<IUnknown* const*>(Data), To); return S_OK;
    default: return DISP_E_BADVARTYPE;
  }
}

// V as it travels to the other end of To; by reference only where ByRef
// allows it (the arguments of a call).
HRESULT ToWire(const VARIANT& V, bus::TConnection To, bool ByRef, TValue& Out) {
  Out = TValue{};
  if (V.vt & VT_ARRAY) return DISP_E_BADVARTYPE;
  Out.Vt = V.vt;
  if (!(V.vt & VT_BYREF)) return PlainType(V.vt) ? WireValueAt(V.vt, &V.llVal, To, Out) : DISP_E_BADVARTYPE;
  if (!ByRef) return DISP_E_BADVARTYPE;
  if (!V.byref) return E_POINTER;
  VARTYPE base = static_cast<VARTYPE>(V.vt & ~VT_BYREF);
  if (base == VT_VARIANT) {
    const VARIANT* held = V.pvarVal;
    if (!PlainType(held->vt)) return DISP_E_BADVARTYPE;
    Out.Held = held->vt;
    return WireValueAt(held->vt, &held->llVal, To, Out);
  }
  return PlainType(base) ? WireValueAt(base, V.byref, To, Out) : DISP_E_BADVARTYPE;
}

// Stores the value of V, of type Vt (a plain type), into Data (zeroed
// storage of that type).
void StoreAt(const TValue& V, VARTYPE Vt, void* Data, bus::TConnection C, uint32_t Pid) {
  if (size_t n = SimpleSize(Vt)) {
    std::memcpy(Data, &V.Bits, n);
  } else if (Vt == VT_BSTR) {
    *static_cast<BSTR*>(Data) = BStrOf(V.Text);
  } else if (Vt == VT_DISPATCH || Vt == VT_UNKNOWN) {
    *static_cast<IUnknown**>(Data) = ObjectOf(V.Object, C, Pid);
  }
}

// A plain value as a VARIANT of this process.
void FromWire(const TValue& V, bus::TConnection C, uint32_t Pid, VARIANT& Out) {
  VariantInit(&Out);
  VARTYPE t = V.ValueType();
  Out.vt = t;
  StoreAt(V, t, &Out.llVal, C, Pid);
}

// ---- calls to other processes --------------------------------------------------

// One request and its answer; Timeout INFINITE waits for the answer or the
// end of the connection, serving this thread's messages meanwhile.
HRESULT Call(bus::TConnection C, const std::vector<uint8_t>& Body, std::vector<uint8_t>& Answer,
             uint32_t* PeerPid = nullptr, DWORD Timeout = INFINITE) {
  auto& s = S();
  HaveQueue();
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

// Request to C and its answer, read as one to Request's op; RPC_E_SERVERFAULT
// for an answer that breaks the layout.
HRESULT CallFor(bus::TConnection C, const TBody& Request, TBody& Answer, uint32_t* PeerPid = nullptr) {
  std::vector<uint8_t> raw;
  HRESULT hr = Call(C, Encode(Request), raw, PeerPid);
  if (FAILED(hr)) return hr;
  std::string why;
  return Decode(raw, Request.Op, Answer, why) ? S_OK : RPC_E_SERVERFAULT;
}

void Send(bus::TConnection C, uint8_t Op, uint64_t Id, uint32_t Count) {
  TBody b;
  b.Op = Op;
  b.Object = Id;
  b.Count = Count;
  bus::Send(C, bus::kindAutomation, 0, 0, Encode(b));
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
  TBody call;
  call.Op = opNames;
  call.Object = FId;
  call.Locale = Lcid;
  for (UINT i = 0; i < Count; ++i) call.Names.push_back(Names[i] ? WideString(Names[i]) : WideString());
  TBody answer;
  HRESULT hr = CallFor(FConnection, call, answer);
  if (FAILED(hr)) return hr;
  if (answer.Bare) return answer.Result;
  if (answer.Ids.size() != Count) return RPC_E_SERVERFAULT;
  for (UINT i = 0; i < Count; ++i) Ids[i] = static_cast<DISPID>(answer.Ids[i]);
  if (SUCCEEDED(answer.Result) && Count == 1) FNames[WideUpperCase(WideString(Names[0]))] = Ids[0];
  return answer.Result;
}

HRESULT TRemoteObject::Invoke(DISPID Member, const IID&, LCID Lcid, WORD Flags, DISPPARAMS* Params,
                              VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!Params) Params = &none;
  if (Params->cArgs > MaxArgs || Params->cNamedArgs > Params->cArgs) return E_INVALIDARG;
  TBody call;
  call.Op = opInvoke;
  call.Object = FId;
  call.Member = static_cast<uint32_t>(Member);
  call.Locale = Lcid;
  call.Flags = Flags;
  call.Args.resize(Params->cArgs);
  for (UINT i = 0; i < Params->cArgs; ++i) {
    HRESULT hr = ToWire(Params->rgvarg[i], FConnection, true, call.Args[i]);
    if (FAILED(hr)) {
      if (ArgErr) *ArgErr = i;
      return hr;
    }
  }
  for (UINT i = 0; i < Params->cNamedArgs; ++i)
    call.Named.push_back(static_cast<uint32_t>(Params->rgdispidNamedArgs[i]));
  TBody answer;
  HRESULT hr = CallFor(FConnection, call, answer);
  if (FAILED(hr)) return hr;
  if (answer.Bare) return answer.Result;
  // Every argument given back must be one of this call's.
  for (auto& [index, value] : answer.Outs)
    if (index >= Params->cArgs) return RPC_E_SERVERFAULT;
  hr = answer.Result;
  for (auto& [index, value] : answer.Outs) {
    VARIANT& arg = Params->rgvarg[index];
    if (!(arg.vt & VT_BYREF) || !arg.byref) continue;
    VARTYPE base = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
    VARIANT out;
    FromWire(value, FConnection, FOwner, out);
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
    *ExcepInfo = EXCEPINFO{};
  }
  if (hr == DISP_E_EXCEPTION && ExcepInfo && answer.HasException) {
    ExcepInfo->wCode = answer.Code;
    ExcepInfo->scode = static_cast<SCODE>(answer.Scode);
    ExcepInfo->bstrSource = BStrOf(answer.Source);
    ExcepInfo->bstrDescription = BStrOf(answer.Description);
  }
  if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && ArgErr) *ArgErr = answer.ArgErr;
  if (Result) FromWire(answer.Value, FConnection, FOwner, *Result);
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
    TBody call;
    call.Op = opCreate;
    call.Class = FClsid;
    TBody answer;
    HRESULT hr = CallFor(FConnection, call, answer);
    if (FAILED(hr)) return hr;
    IUnknown* obj = answer.Bare ? nullptr : ObjectOf(answer.Found, FConnection, FPid);
    if (FAILED(answer.Result)) {
      if (obj) obj->Release();
      return answer.Result;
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

TObjectRef RefFor(IUnknown* Object, bus::TConnection To) {
  if (!Object) return {};
  if (TRemoteObject* r = AsRemote(Object)) {
    // Another process's object: it travels as that process's.  Handed to a
    // third process, that one takes a reference of its own from the owner.
    return {true, r->Owner(), r->Id()};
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
  return {true, OwnPid(), id};
}

IUnknown* ObjectOf(const TObjectRef& Ref, bus::TConnection C, uint32_t PeerPid) {
  if (!Ref.Present) return nullptr;
  if (Ref.Owner == OwnPid()) {
    // One of ours coming back.
    std::lock_guard<std::mutex> g(S().Lock);
    auto it = S().Exports.find(Ref.Id);
    if (it == S().Exports.end()) return nullptr;
    IUnknown* out = it->second.Object.Get();
    out->AddRef();
    return out;
  }
  bus::TConnection to = C;
  if (Ref.Owner != PeerPid) {
    std::string why;
    to = bus::ConnectToProcess(Ref.Owner, why);
    if (!to) return nullptr;  // its owner is gone: nothing to stand for
    Send(to, opAddRef, Ref.Id, 0);
  }
  auto* r = new TRemoteObject(to, Ref.Owner, Ref.Id);
  r->AddRef();
  return static_cast<IDispatch*>(r);
}

// ---- serving others -------------------------------------------------------------

TBody AnswerBody(uint8_t Op, HRESULT Hr) {
  TBody b;
  b.Op = opAnswer;
  b.AnswerTo = Op;
  b.Result = Hr;
  return b;
}

void Answer(const bus::TFrame& F, const TBody& B) {
  bus::Send(F.Connection, bus::kindAutomation, 0, F.Serial, Encode(B));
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

void ServeInvoke(const TBody& B, bus::TFrame& F) {
  const uint32_t count = static_cast<uint32_t>(B.Args.size());
  // The arguments, and storage for the by-reference ones.
  std::vector<VARIANT> args(count), store(count);
  std::vector<bool> byref(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    const TValue& a = B.Args[i];
    VariantInit(&args[i]);
    VariantInit(&store[i]);
    args[i].vt = a.Vt;
    if (a.Vt & VT_BYREF) {
      VARTYPE base = static_cast<VARTYPE>(a.Vt & ~VT_BYREF);
      byref[i] = true;
      if (base == VT_VARIANT) {
        FromWire(a, F.Connection, F.PeerPid, store[i]);
        args[i].byref = &store[i];
      } else {
        store[i].vt = base;
        StoreAt(a, base, &store[i].llVal, F.Connection, F.PeerPid);
        args[i].byref = &store[i].llVal;
      }
    } else {
      StoreAt(a, a.Vt, &args[i].llVal, F.Connection, F.PeerPid);
    }
  }
  std::vector<DISPID> namedIds;
  for (uint32_t id : B.Named) namedIds.push_back(static_cast<DISPID>(id));
  ComPtr<IDispatch> obj = ExportedDispatch(B.Object);
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argErr = 0;
  HRESULT hr = RPC_E_DISCONNECTED;
  if (obj) {
    DISPPARAMS p{args.data(), namedIds.data(), count, static_cast<UINT>(namedIds.size())};
    hr = obj->Invoke(static_cast<DISPID>(B.Member), GUID_NULL, B.Locale, B.Flags, &p, &result, &info, &argErr);
    if (hr == DISP_E_EXCEPTION && info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  }
  TBody a = AnswerBody(opInvoke, hr);
  if (FAILED(ToWire(result, F.Connection, false, a.Value))) {
    a.Result = DISP_E_BADVARTYPE;
    a.Value = TValue{};
  }
  if (hr == DISP_E_EXCEPTION) {
    a.HasException = true;
    a.Code = info.wCode;
    a.Scode = static_cast<uint32_t>(info.scode);
    a.Source = TextOf(info.bstrSource);
    a.Description = TextOf(info.bstrDescription);
  }
  a.ArgErr = argErr;
  for (uint32_t i = 0; i < count; ++i) {
    if (!byref[i]) continue;
    TValue out;
    // What the member left there that cannot travel comes back empty.
    if (FAILED(ToWire(store[i], F.Connection, false, out))) out = TValue{};
    a.Outs.emplace_back(i, std::move(out));
  }
  ClearExcepInfo(info);
  VariantClear(&result);
  for (uint32_t i = 0; i < count; ++i) {
    if (!byref[i]) VariantClear(&args[i]);
    VariantClear(&store[i]);
  }
  Answer(F, a);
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
  TBody b;
  std::string why;
  // A body that breaks the layout ends its connection, before any of it is
  // acted on; an answer has no place here.
  if (!Decode(F.Body, 0, b, why) || b.Op == opAnswer || b.Op == opFind) return bus::Close(F.Connection);
  switch (b.Op) {
    case opCreate: {
      ComPtr<IUnknown> factory;
      HRESULT hr = REGDB_E_CLASSNOTREG;
      ComPtr<IDispatch> obj;
      if (FindRegisteredClass(b.Class, CLSCTX_LOCAL_SERVER, factory)) {
        auto cf = Supports<IClassFactory>(factory.Get());
        hr = cf ? cf->CreateInstance(nullptr, IDispatch::Iid, obj.PutVoid()) : E_NOINTERFACE;
      }
      TBody a = AnswerBody(opCreate, hr);
      a.Found = RefFor(SUCCEEDED(hr) ? static_cast<IUnknown*>(obj.Get()) : nullptr, F.Connection);
      return Answer(F, a);
    }
    case opActive: {
      IUnknown* raw = nullptr;
      HRESULT hr = LocalActiveObject(b.Class, &raw);
      ComPtr<IUnknown> obj(raw);
      if (raw) raw->Release();
      TBody a = AnswerBody(opActive, hr);
      a.Found = RefFor(SUCCEEDED(hr) ? obj.Get() : nullptr, F.Connection);
      return Answer(F, a);
    }
    case opNames: {
      std::vector<OLECHAR*> ptrs;
      for (auto& n : b.Names) ptrs.push_back(n.data());
      std::vector<DISPID> ids(b.Names.size(), DISPID_UNKNOWN);
      ComPtr<IDispatch> obj = ExportedDispatch(b.Object);
      HRESULT hr = obj ? obj->GetIDsOfNames(GUID_NULL, ptrs.data(), static_cast<UINT>(ptrs.size()), b.Locale,
                                            ids.data())
                       : RPC_E_DISCONNECTED;
      TBody a = AnswerBody(opNames, hr);
      for (DISPID d : ids) a.Ids.push_back(static_cast<uint32_t>(d));
      return Answer(F, a);
    }
    case opInvoke: return ServeInvoke(b, F);
    case opRelease: return DropRefs(b.Object, F.Connection, b.Count);
    case opAddRef: {
      std::lock_guard<std::mutex> g(S().Lock);
      auto it = S().Exports.find(b.Object);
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
    // Read by the caller, which knows what it asked.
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
    TBody b;
    std::string why;
    if (!Decode(F.Body, 0, b, why)) return false;
    ComPtr<IUnknown> factory;
    Answer(F, AnswerBody(opFind, FindRegisteredClass(b.Class, CLSCTX_LOCAL_SERVER, factory) ? S_OK
                                                                                               : REGDB_E_CLASSNOTREG));
    return true;
  }
  if (op < opCreate || op > opLast) return false;
  std::lock_guard<std::mutex> g(s.Lock);
  if (!s.Mailbox || !s.Mailbox->Post(std::move(F))) {
    // Nothing here serves others (or too much waits): the caller is told.
    if (op == opRelease || op == opAddRef) return true;
    TBody a = AnswerBody(op, RPC_E_CALL_REJECTED);
    a.Bare = true;
    Answer(F, a);
  }
  return true;
}

void EnsureRouter() {
  static std::once_flag once;
  std::call_once(once, [] { bus::SetRouter(bus::kindAutomation, &Route); });
}

// Request to every other process on the bus at once; Accept sees each
// answer that keeps to the layout (on this thread, as it comes) until it
// takes one.  Processes that do not answer (they may speak no automation)
// cost at most Timeout together.
bool AskAll(const TBody& Request, DWORD Timeout,
            const std::function<bool(const TBody&, bus::TConnection, uint32_t)>& Accept) {
  auto& s = S();
  const std::vector<uint8_t> body = Encode(Request);
  HaveQueue();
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
    if (!bus::Send(c, bus::kindAutomation, serial, 0, body)) p->Done = p->Disconnected = true;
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
          TBody answer;
          std::string why;
          if (Decode(p.Body, Request.Op, answer, why)) taken = Accept(answer, p.Connection, p.PeerPid);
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
  TBody call;
  call.Op = opFind;
  call.Class = Clsid;
  bus::TConnection found = 0;
  // The reading thread of the other side answers: a short wait is enough.
  AskAll(call, 2000, [&](const TBody& A, bus::TConnection C, uint32_t P) {
    if (A.Result != S_OK) return false;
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
  TBody call;
  call.Op = opActive;
  call.Class = Clsid;
  // Served on the other side's serving thread, which may be busy a while.
  AskAll(call, ScaleTimeout(5000), [&](const TBody& A, bus::TConnection C, uint32_t Pid) {
    if (A.Bare) return false;
    IUnknown* obj = ObjectOf(A.Found, C, Pid);
    if (SUCCEEDED(A.Result) && obj) {
      *Object = obj;
      return true;
    }
    if (obj) obj->Release();
    return false;
  });
  return *Object ? S_OK : MK_E_UNAVAILABLE;
}

}  // namespace fotcom
