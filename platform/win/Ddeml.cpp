/*
 * Implements the DDEML calls on top of the IPC bus, with client and server sides in the same
 * tables. For a client call, Transact registers a wait under a serial number, sends the message
 * and serves the thread's messages until the answer arrives. Incoming frames pass through Route,
 * which checks them and posts them to an instance's mailbox; Deliver then runs on that instance's
 * thread and calls the callback or completes the wait. One mutex guards the tables and is released
 * around callbacks and sends, so entries are looked up again afterwards. DdeInitializeW must come
 * first: it starts the bus and installs Route.
 */
#include "platform/win/Ddeml.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/DdeWire.h"

namespace {

using namespace fotwin;
using namespace fotwin::dde;

// ---- tables -----------------------------------------------------------------------------

struct TInstance {
  DWORD Id = 0;
  DWORD ThreadId = 0;
  PFNCALLBACK Callback = nullptr;
  DWORD Cmd = 0;
  UINT LastError = 0;
  bool Filter = true;
  std::vector<HSZ> Services;
  // References to string handles the instance made itself.
  std::map<HSZ, int> OwnStrings;
  std::unique_ptr<bus::TMailbox> Mailbox;
};

// An advise link, identified within its conversation by Item and Fmt together. It holds its own
// reference to Item.
struct TAdvise {
  HSZ Item = nullptr;
  UINT Fmt = 0;
  UINT Flags = 0;
};

// One side of a conversation. When client and server live in the same process there are two
// entries, and each one's Partner is the other's Id. The three string handles are references of
// the entry, released by DropConv.
struct TConv {
  uint64_t Id = 0;
  DWORD Inst = 0;
  bool Client = false;
  bool Connected = false;
  bus::TConnection Connection = bus::SelfConnection;
  uint64_t Partner = 0;
  HSZ Service = nullptr;
  HSZ ServiceReq = nullptr;
  HSZ Topic = nullptr;
  std::vector<TAdvise> Links;
};

// A Transact call waiting for its answer, found by the serial of the frame it sent. Done ends the
// wait; Lost set with it means the wait failed and Reply is not used.
struct TPending {
  DWORD Inst = 0;
  bus::TConnection Connection = bus::SelfConnection;
  bool Done = false;
  bool Lost = false;
  TMsg Reply;
};

struct TString {
  WideString Text;
  int Refs = 0;
};

struct TData {
  static constexpr uint32_t Live = 0x41544444;
  uint32_t Magic = Live;
  DWORD Inst = 0;
  std::vector<uint8_t> Bytes;
  UINT Fmt = 0;
  HSZ Item = nullptr;
  bool AppOwned = false;
};

struct TDde {
  std::mutex Lock;
  std::map<DWORD, std::unique_ptr<TInstance>> Instances;
  DWORD NextInst = 1;
  std::map<uint64_t, TConv> Convs;
  uint64_t NextConv = 1;
  std::map<uintptr_t, TString> Strings;
  // Upper-cased text to handle number, so texts that differ in case alone share one handle.
  std::map<WideString, uintptr_t> StringKeys;
  uintptr_t NextString = 0xC000;
  std::set<TData*> Data;
  std::map<uint32_t, std::shared_ptr<TPending>> Pending;
  bool RouterSet = false;
};

TDde& D() {
  // Allocated and left in place, so the tables still exist for other threads while static objects
  // are destroyed at exit.
  static TDde* d = new TDde;
  return *d;
}

using TGuard = std::lock_guard<std::mutex>;

HCONV ConvHandle(uint64_t Id) { return reinterpret_cast<HCONV>(static_cast<uintptr_t>(Id)); }
uint64_t ConvId(HCONV C) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(C)); }

TInstance* Inst(DWORD Id) {
  // The caller holds the lock, and the pointer is good only while it does: DdeUninitialize may
  // remove the instance afterwards.
  auto it = D().Instances.find(Id);
  return it == D().Instances.end() ? nullptr : it->second.get();
}

void SetError(DWORD Id, UINT Error) {
  if (TInstance* i = Inst(Id)) i->LastError = Error;
}

// ---- strings (under the lock) -----------------------------------------------------

HSZ MakeString(const WideString& Text) {
  // An empty text gives null, which stands for a wildcard or for no item. Otherwise the caller
  // receives a reference to release: "Prices" and then "PRICES" give the same handle with Refs 2,
  // and the stored text stays "Prices".
  if (Text.empty() || Text.size() > MaxName) return nullptr;
  auto& d = D();
  WideString key = WideUpperCase(Text);
  auto it = d.StringKeys.find(key);
  uintptr_t id;
  if (it != d.StringKeys.end()) {
    id = it->second;
  } else {
    id = d.NextString++;
    d.StringKeys[key] = id;
    d.Strings[id].Text = Text;
  }
  ++d.Strings[id].Refs;
  return reinterpret_cast<HSZ>(id);
}

bool KeepString(HSZ H) {
  auto it = D().Strings.find(reinterpret_cast<uintptr_t>(H));
  if (it == D().Strings.end()) return false;
  ++it->second.Refs;
  return true;
}

bool ReleaseString(HSZ H) {
  auto& d = D();
  auto it = d.Strings.find(reinterpret_cast<uintptr_t>(H));
  if (it == d.Strings.end()) return false;
  if (--it->second.Refs <= 0) {
    d.StringKeys.erase(WideUpperCase(it->second.Text));
    d.Strings.erase(it);
  }
  return true;
}

WideString StringText(HSZ H) {
  if (!H) return WideString();
  auto it = D().Strings.find(reinterpret_cast<uintptr_t>(H));
  return it == D().Strings.end() ? WideString() : it->second.Text;
}

// ---- data handles (under the lock) ------------------------------------------------------

TData* ValidData(HDDEDATA H) {
  // The set is searched before anything is read through the pointer, so a value that is no handle,
  // such as the 1 that DdeNameService returns, is turned away unread.
  auto* p = reinterpret_cast<TData*>(H);
  return p && D().Data.count(p) ? p : nullptr;
}

// The handle lives until FreeData runs on it, at the latest in DdeUninitialize, which frees
// whatever the instance still has. Item gets a reference of its own.
HDDEDATA MakeData(DWORD Inst, std::vector<uint8_t> Bytes, HSZ Item, UINT Fmt, bool AppOwned) {
  auto* t = new TData;
  t->Inst = Inst;
  t->Bytes = std::move(Bytes);
  t->Item = Item;
  if (Item) KeepString(Item);
  t->Fmt = Fmt;
  t->AppOwned = AppOwned;
  D().Data.insert(t);
  return reinterpret_cast<HDDEDATA>(t);
}

void FreeData(TData* T) {
  D().Data.erase(T);
  if (T->Item) ReleaseString(T->Item);
  T->Magic = 0;
  delete T;
}

// The bytes of a handle the application gave back; the handle is freed
// unless the application owns it.  False when it is no handle.
bool TakeData(HDDEDATA H, std::vector<uint8_t>& Bytes, UINT& Fmt) {
  TData* t = ValidData(H);
  if (!t) return false;
  Bytes = t->Bytes;
  Fmt = t->Fmt;
  if (!t->AppOwned) FreeData(t);
  return true;
}

// ---- conversations (under the lock) -------------------------------------------------------

TConv* Conv(uint64_t Id) {
  auto it = D().Convs.find(Id);
  return it == D().Convs.end() ? nullptr : &it->second;
}

void DropConv(uint64_t Id) {
  // An unknown id is let pass, since a callback may have dropped the conversation before
  // Disconnected gets here.
  auto it = D().Convs.find(Id);
  if (it == D().Convs.end()) return;
  for (HSZ h : {it->second.Service, it->second.ServiceReq, it->second.Topic})
    if (h) ReleaseString(h);
  for (auto& l : it->second.Links)
    if (l.Item) ReleaseString(l.Item);
  D().Convs.erase(it);
}

// ---- callbacks ------------------------------------------------------------------------------

// Calls the instance's callback without the lock.  Strings and data made for
// the call are released after it.
HDDEDATA Call(DWORD InstId, UINT Type, UINT Fmt, HCONV Conv, HSZ H1, HSZ H2, HDDEDATA Data, ULONG_PTR D1,
              ULONG_PTR D2) {
  // The pointer is copied under the lock and called without it: the callback may call the Dde
  // functions, which take the same non-recursive mutex and would deadlock.
  PFNCALLBACK cb = nullptr;
  {
    TGuard g(D().Lock);
    if (TInstance* i = Inst(InstId)) cb = i->Callback;
  }
  return cb ? cb(Type, Fmt, Conv, H1, H2, Data, D1, D2) : nullptr;
}

// True for an instance that is gone as well, so callers treat it like one that refuses this kind
// of call.
bool Skips(DWORD InstId, DWORD Flag) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  return !i || (i->Cmd & Flag);
}

void Reply(const bus::TFrame& F, TMsg M) {
  // The asker's serial goes out as the reply-to number, by which Route and Deliver find the
  // waiting TPending.
  bus::Send(F.Connection, bus::kindDde, 0, F.Serial, Encode(M));
}

TMsg StatusReply(const TMsg& Asked, uint32_t Status) {
  TMsg r;
  r.Op = opReply;
  r.Conv = Asked.From;
  r.From = Asked.Conv;
  r.Fmt = Asked.Fmt;
  r.Status = Status;
  return r;
}

// ---- the server side ---------------------------------------------------------------------------

// The first pair of an answer to XTYP_WILDCONNECT: HSZPAIR records up to a
// zero pair; records that do not name two texts are passed over.
bool FirstPair(const std::vector<uint8_t>& Bytes, WideString& Service, WideString& Topic) {
  for (size_t at = 0; at + sizeof(HSZPAIR) <= Bytes.size(); at += sizeof(HSZPAIR)) {
    HSZPAIR p;
    std::memcpy(&p, Bytes.data() + at, sizeof p);
    if (!p.hszSvc && !p.hszTopic) break;
    Service = StringText(p.hszSvc);
    Topic = StringText(p.hszTopic);
    if (!Service.empty() && !Topic.empty()) return true;
  }
  return false;
}

// Asks the server instances of First's thread one after another until one accepts, then creates
// the server's TConv and acknowledges. If none accepts, the acknowledgement goes back with status
// 0 and no conversation id.
void Initiate(DWORD First, const bus::TFrame& F, const TMsg& M) {
  const bool wild = M.S1.empty() || M.S2.empty();
  std::vector<DWORD> candidates;
  HSZ svc, topic;
  {
    TGuard g(D().Lock);
    TInstance* first = Inst(First);
    if (first)
      for (auto& [id, i] : D().Instances)
        if (i->ThreadId == first->ThreadId && !(i->Cmd & APPCMD_CLIENTONLY)) candidates.push_back(id);
    svc = MakeString(M.S1);
    topic = MakeString(M.S2);
  }
  WideString gotService, gotTopic;
  DWORD server = 0;
  for (DWORD id : candidates) {
    // For an initiate, Fmt carries the initiator's instance id. It counts only on the own-process
    // connection, because each process numbers its instances from 1.
    bool same = F.Connection == bus::SelfConnection && M.Fmt == id;
    {
      TGuard g(D().Lock);
      // Looked up on every round: a callback of an earlier candidate may have uninitialized this
      // one.
      TInstance* i = Inst(id);
      if (!i || (i->Cmd & CBF_FAIL_CONNECTIONS) || (same && (i->Cmd & CBF_FAIL_SELFCONNECTIONS))) continue;
      // Comparing handles is enough, since equal names share one handle. svc is null when no
      // service was named, and then the filter does not apply.
      if (svc && i->Filter && std::find(i->Services.begin(), i->Services.end(), svc) == i->Services.end()) continue;
    }
    CONVCONTEXT cc;
    if (!wild) {
      if (Call(id, XTYP_CONNECT, 0, nullptr, topic, svc, nullptr, reinterpret_cast<ULONG_PTR>(&cc), same)) {
        gotService = M.S1;
        gotTopic = M.S2;
        server = id;
        break;
      }
      continue;
    }
    HDDEDATA h = Call(id, XTYP_WILDCONNECT, 0, nullptr, topic, svc, nullptr, reinterpret_cast<ULONG_PTR>(&cc), same);
    TGuard g(D().Lock);
    std::vector<uint8_t> bytes;
    UINT fmt;
    // A wildcard is accepted by a data handle whose first usable pair names the service and topic
    // the conversation gets.
    if (TakeData(h, bytes, fmt) && FirstPair(bytes, gotService, gotTopic)) {
      server = id;
      break;
    }
  }
  TMsg ack;
  ack.Op = opInitiateAck;
  ack.Conv = M.Conv;
  uint64_t convId = 0;
  HSZ cSvc = nullptr, cTopic = nullptr;
  {
    TGuard g(D().Lock);
    if (svc) ReleaseString(svc);
    if (topic) ReleaseString(topic);
    if (server && Inst(server)) {
      convId = D().NextConv++;
      TConv& c = D().Convs[convId];
      c.Id = convId;
      c.Inst = server;
      c.Connected = true;
      c.Connection = F.Connection;
      c.Partner = M.Conv;
      c.Service = cSvc = MakeString(gotService);
      c.Topic = cTopic = MakeString(gotTopic);
      ack.Status = 1;
      ack.From = convId;
      ack.S1 = gotService;
      ack.S2 = gotTopic;
    }
  }
  // The conversation is already in the table, so a request that follows this answer at once finds
  // it.
  Reply(F, ack);
  if (convId && !Skips(server, CBF_SKIP_CONNECT_CONFIRMS))
    Call(server, XTYP_CONNECT_CONFIRM, 0, ConvHandle(convId), cTopic, cSvc, nullptr, 0,
         F.Connection == bus::SelfConnection && M.Fmt == server);
}

// Data for the client: a request's answer.
void Request(const bus::TFrame& F, const TMsg& M, TConv C) {
  // Status 0 without data stands unless the callback returns a data handle; the client reports
  // that as DMLERR_NOTPROCESSED.
  TMsg r = StatusReply(M, 0);
  if (!Skips(C.Inst, CBF_FAIL_REQUESTS)) {
    HSZ item;
    {
      TGuard g(D().Lock);
      item = MakeString(M.S2);
    }
    HDDEDATA h = Call(C.Inst, XTYP_REQUEST, M.Fmt, ConvHandle(C.Id), C.Topic, item, nullptr, 0, 0);
    TGuard g(D().Lock);
    UINT fmt;
    if (TakeData(h, r.Data, fmt)) {
      r.HasData = true;
      r.Status = DDE_FACK;
      r.Fmt = fmt;
    }
    if (item) ReleaseString(item);
  }
  Reply(F, r);
}

// A poke or an execute: the status the callback answers.
void Transfer(const bus::TFrame& F, const TMsg& M, TConv C, UINT Type) {
  uint32_t status = DDE_FNOTPROCESSED;
  if (!Skips(C.Inst, Type == XTYP_POKE ? CBF_FAIL_POKES : CBF_FAIL_EXECUTES)) {
    HSZ item = nullptr;
    HDDEDATA data;
    {
      TGuard g(D().Lock);
      if (Type == XTYP_POKE) item = MakeString(M.S2);
      data = MakeData(C.Inst, M.Data, item, M.Fmt, false);
    }
    HDDEDATA r = Call(C.Inst, Type, M.Fmt, ConvHandle(C.Id), C.Topic, item, data, 0, 0);
    // The callback's return value is a set of flags and not a handle: a returned 0x8000 (DDE_FACK)
    // becomes status 0x8000.
    status = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r)) & 0xFFFF;
    TGuard g(D().Lock);
    // The callback may have freed the handle itself, so it is checked first.
    if (TData* t = ValidData(data)) FreeData(t);
    if (item) ReleaseString(item);
  }
  Reply(F, StatusReply(M, status));
}

// Start asks the callback and records the link if it agrees; stop removes the link first and then
// tells the callback. Status 0 goes back when the start is refused or there was no such link to
// stop.
void Advise(const bus::TFrame& F, const TMsg& M, TConv C, bool Start) {
  uint32_t status = 0;
  HSZ item;
  {
    TGuard g(D().Lock);
    item = MakeString(M.S2);
  }
  if (Start) {
    if (!Skips(C.Inst, CBF_FAIL_ADVISES) &&
        Call(C.Inst, XTYP_ADVSTART, M.Fmt, ConvHandle(C.Id), C.Topic, item, nullptr, 0, 0)) {
      TGuard g(D().Lock);
      // The conversation may have ended during the callback; then nothing is recorded and the
      // status stays 0.
      if (TConv* c = Conv(C.Id)) {
        auto& links = c->Links;
        auto it = std::find_if(links.begin(), links.end(), [&](const TAdvise& l) { return l.Item == item && l.Fmt == M.Fmt; });
        if (it == links.end()) {
          KeepString(item);
          links.push_back({item, M.Fmt, M.Status & (XTYPF_NODATA | XTYPF_ACKREQ)});
        } else {
          // A second start for the same item and format changes the flags and adds no link, so an
          // update is not sent twice.
          it->Flags = M.Status & (XTYPF_NODATA | XTYPF_ACKREQ);
        }
        status = DDE_FACK;
      }
    }
  } else {
    bool had = false;
    {
      TGuard g(D().Lock);
      if (TConv* c = Conv(C.Id)) {
        auto& links = c->Links;
        auto it = std::find_if(links.begin(), links.end(), [&](const TAdvise& l) { return l.Item == item && l.Fmt == M.Fmt; });
        if (it != links.end()) {
          // item still holds a reference, so the handle stays good for the XTYP_ADVSTOP call.
          ReleaseString(it->Item);
          links.erase(it);
          had = true;
        }
      }
    }
    if (had) {
      Call(C.Inst, XTYP_ADVSTOP, M.Fmt, ConvHandle(C.Id), C.Topic, item, nullptr, 0, 0);
      status = DDE_FACK;
    }
  }
  {
    TGuard g(D().Lock);
    if (item) ReleaseString(item);
  }
  Reply(F, StatusReply(M, status));
}

void Disconnected(uint64_t ConvIdValue) {
  DWORD inst = 0;
  {
    TGuard g(D().Lock);
    TConv* c = Conv(ConvIdValue);
    if (!c) return;
    inst = c->Inst;
    // Cleared before the callback, so a DdeDisconnect from inside it drops the entry without
    // sending a terminate back to the partner.
    c->Connected = false;
  }
  if (!Skips(inst, CBF_SKIP_DISCONNECTS)) Call(inst, XTYP_DISCONNECT, 0, ConvHandle(ConvIdValue), nullptr, nullptr, nullptr, 0, 0);
  TGuard g(D().Lock);
  DropConv(ConvIdValue);
}

// A frame for an instance, on its thread.
void Deliver(DWORD InstId, bus::TFrame& F) {
  if (F.Kind == bus::kindClosed) {
    std::vector<uint64_t> lost;
    {
      TGuard g(D().Lock);
      // The ids are collected first because Disconnected takes the lock and erases from Convs.
      for (auto& [id, c] : D().Convs)
        if (c.Inst == InstId && c.Connection == F.Connection) lost.push_back(id);
      for (auto& [s, p] : D().Pending)
        if (p->Inst == InstId && p->Connection == F.Connection) p->Done = p->Lost = true;
    }
    for (uint64_t id : lost) Disconnected(id);
    return;
  }
  TMsg m;
  if (!Decode(F.Body, m)) return;
  if (m.Op == opInitiate) {
    Initiate(InstId, F, m);
    return;
  }
  if (m.Op == opInitiateAck || m.Op == opReply) {
    TGuard g(D().Lock);
    auto it = D().Pending.find(F.ReplyTo);
    // The first answer counts. One that comes after Transact has removed its entry finds nothing
    // and is ignored.
    if (it != D().Pending.end() && !it->second->Done) {
      it->second->Reply = std::move(m);
      it->second->Done = true;
    }
    return;
  }
  TConv c;
  {
    TGuard g(D().Lock);
    TConv* p = Conv(m.Conv);
    // The frame waited in the mailbox, and the conversation may have ended since Route checked it.
    if (!p || p->Inst != InstId) return;
    c = *p;
  }
  switch (m.Op) {
    case opTerminate: Disconnected(c.Id); return;
    case opRequest: Request(F, m, c); return;
    case opPoke: Transfer(F, m, c, XTYP_POKE); return;
    case opExecute: Transfer(F, m, c, XTYP_EXECUTE); return;
    case opAdvStart: Advise(F, m, c, true); return;
    case opAdvStop: Advise(F, m, c, false); return;
    case opAdvData: {
      HSZ item;
      HDDEDATA data = nullptr;
      {
        TGuard g(D().Lock);
        item = MakeString(m.S2);
        if (m.HasData) data = MakeData(InstId, m.Data, item, m.Fmt, false);
      }
      Call(InstId, XTYP_ADVDATA, m.Fmt, ConvHandle(c.Id), c.Topic, item, data, 0, 0);
      TGuard g(D().Lock);
      if (TData* t = ValidData(data)) FreeData(t);
      if (item) ReleaseString(item);
      return;
    }
    default: return;
  }
}

// On the bus's reading thread (or the sender's, for the own process): checks
// the frame and queues it for the instance it is for.  False for a frame
// that breaks the rules.
bool Route(bus::TFrame& F) {
  if (F.Kind == bus::kindClosed) {
    TGuard g(D().Lock);
    // A set, so an instance with several conversations on the connection gets one notice.
    std::set<DWORD> touched;
    for (auto& [id, c] : D().Convs)
      if (c.Connection == F.Connection) touched.insert(c.Inst);
    for (auto& [s, p] : D().Pending)
      if (p->Connection == F.Connection) touched.insert(p->Inst);
    for (DWORD i : touched)
      if (TInstance* inst = Inst(i)) {
        bus::TFrame copy = F;
        inst->Mailbox->Post(std::move(copy));
      }
    return true;
  }
  TMsg m;
  if (!Decode(F.Body, m)) return false;
  // Unlocked by hand before the sends below: a send to the own process runs Route on this same
  // thread, which would lock the mutex again.
  std::unique_lock<std::mutex> g(D().Lock);
  TInstance* target = nullptr;
  bool answerRefusal = false;
  switch (m.Op) {
    case opInitiate:
      // The server instance with the lowest id receives the frame; Initiate then also asks the
      // others on its thread.
      for (auto& [id, i] : D().Instances)
        if (!(i->Cmd & APPCMD_CLIENTONLY)) {
          target = i.get();
          break;
        }
      answerRefusal = !target;
      break;
    case opInitiateAck:
    case opReply: {
      auto it = D().Pending.find(F.ReplyTo);
      // An answer counts only from the connection the question went to, so another peer cannot
      // complete the wait by using its serial.
      if (it != D().Pending.end() && it->second->Connection == F.Connection) {
        target = Inst(it->second->Inst);
      } else if (m.Op == opInitiateAck && m.Status) {
        // Accepted after the initiator gave up: end that conversation.
        TMsg t;
        t.Op = opTerminate;
        t.Conv = m.From;
        t.From = m.Conv;
        g.unlock();
        bus::Send(F.Connection, bus::kindDde, 0, 0, Encode(t));
        return true;
      }
      break;
    }
    default: {
      // Only the partner of a conversation may address it.
      TConv* c = Conv(m.Conv);
      if (c && c->Connection == F.Connection && c->Partner == m.From) target = Inst(c->Inst);
      // Terminate and advise data are sent with serial 0, so nobody waits for a refusal of them.
      answerRefusal = !target && m.Op != opTerminate && m.Op != opAdvData;
      break;
    }
  }
  if (target) {
    uint32_t serial = F.Serial;
    if (target->Mailbox->Post(std::move(F))) return true;
    // The instance does not keep up: the sender hears it is busy.
    g.unlock();
    if (m.Op == opInitiate || m.Op == opInitiateAck || m.Op == opReply) return false;
    bus::TFrame f;
    f.Connection = F.Connection;
    f.Serial = serial;
    Reply(f, StatusReply(m, DDE_FBUSY));
    return true;
  }
  g.unlock();
  if (answerRefusal) {
    // A refused initiate gets an acknowledgement with status 0, so DdeConnect moves on to the next
    // peer without waiting out its timeout.
    TMsg r = m.Op == opInitiate ? TMsg() : StatusReply(m, DDE_FNOTPROCESSED);
    if (m.Op == opInitiate) {
      r.Op = opInitiateAck;
      r.Conv = m.Conv;
    }
    Reply(F, r);
  }
  return true;
}

// Sends M on the conversation's connection and serves messages until the
// answer comes, the connection ends, or Timeout passes.
bool Transact(DWORD InstId, bus::TConnection Connection, const TMsg& M, DWORD Timeout, TMsg& Answer, bool& Lost) {
  auto p = std::make_shared<TPending>();
  p->Inst = InstId;
  p->Connection = Connection;
  uint32_t serial = bus::NextSerial();
  {
    TGuard g(D().Lock);
    // Entered before the send, because the answer may arrive on another thread before Send
    // returns.
    D().Pending[serial] = p;
  }
  bool sent = bus::Send(Connection, bus::kindDde, serial, 0, Encode(M));
  // The answer reaches this thread through the instance's mailbox, so messages have to be served
  // while waiting. Callbacks can therefore run inside this call, and the instance or conversation
  // may be gone when it returns.
  bool done = sent && bus::ServeMessagesUntil(
                          [&] {
                            TGuard g(D().Lock);
                            return p->Done;
                          },
                          Timeout);
  TGuard g(D().Lock);
  D().Pending.erase(serial);
  // Separates a failed send, a closed connection or an ended instance from a plain timeout;
  // DdeClientTransaction reports them differently.
  Lost = !sent || p->Lost;
  if (!done || p->Lost) return false;
  Answer = std::move(p->Reply);
  return true;
}

}  // namespace


// ---- instances ---------------------------------------------------------------------------------

UINT DdeInitializeW(DWORD* InstOut, PFNCALLBACK Callback, DWORD Cmd, DWORD) {
  if (!InstOut || !Callback) return DMLERR_INVALIDPARAMETER;
  if (*InstOut != 0) return DMLERR_INVALIDPARAMETER;
  if (!bus::Start()) return DMLERR_SYS_ERROR;
  auto inst = std::make_unique<TInstance>();
  inst->ThreadId = GetCurrentThreadId();
  inst->Callback = Callback;
  inst->Cmd = Cmd;
  {
    TGuard g(D().Lock);
    inst->Id = D().NextInst++;
  }
  // The mailbox's window belongs to this thread; the instance is seen by the
  // router only once it has one.
  DWORD id = inst->Id;
  inst->Mailbox = std::make_unique<bus::TMailbox>([id](bus::TFrame& F) { Deliver(id, F); });
  {
    TGuard g(D().Lock);
    D().Instances[id] = std::move(inst);
    if (!D().RouterSet) {
      D().RouterSet = true;
      bus::SetRouter(bus::kindDde, &Route);
    }
  }
  *InstOut = id;
  return DMLERR_NO_ERROR;
}

// Takes the instance apart under the lock, but sends the terminates and destroys the mailbox after
// releasing it. The instance's own callback is not called for the conversations that end here.
BOOL DdeUninitialize(DWORD InstId) {
  std::vector<std::pair<bus::TConnection, TMsg>> goodbyes;
  std::unique_ptr<TInstance> gone;
  {
    TGuard g(D().Lock);
    auto it = D().Instances.find(InstId);
    if (it == D().Instances.end() || !it->second->Mailbox) return FALSE;
    std::vector<uint64_t> convs;
    for (auto& [id, c] : D().Convs)
      if (c.Inst == InstId) {
        convs.push_back(id);
        if (c.Connected) {
          TMsg t;
          t.Op = opTerminate;
          t.Conv = c.Partner;
          t.From = id;
          goodbyes.emplace_back(c.Connection, t);
        }
      }
    for (uint64_t id : convs) DropConv(id);
    // Needed when a callback uninitializes the instance during a Transact: the wait ends as lost.
    for (auto& [s, p] : D().Pending)
      if (p->Inst == InstId) p->Done = p->Lost = true;
    std::vector<TData*> data;
    for (TData* t : D().Data)
      if (t->Inst == InstId) data.push_back(t);
    for (TData* t : data) FreeData(t);
    for (HSZ h : it->second->Services) ReleaseString(h);
    // Remaining string references go by count: a handle created twice and freed once is released
    // once more here.
    for (auto& [h, n] : it->second->OwnStrings)
      for (int k = 0; k < n; ++k) ReleaseString(h);
    gone = std::move(it->second);
    D().Instances.erase(it);
  }
  for (auto& [conn, t] : goodbyes) bus::Send(conn, bus::kindDde, 0, 0, Encode(t));
  // The mailbox goes on its own thread; frames still queued for it are dropped.
  gone.reset();
  return TRUE;
}

UINT DdeGetLastError(DWORD InstId) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  if (!i) return DMLERR_DLL_NOT_INITIALIZED;
  UINT e = i->LastError;
  i->LastError = 0;
  return e;
}

// ---- strings ----------------------------------------------------------------------------------------

HSZ DdeCreateStringHandleW(DWORD InstId, const WideChar* Text, int CodePage) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  if (!i) return nullptr;
  WideString t = Text ? WideString(Text) : WideString();
  if ((CodePage != CP_WINANSI && CodePage != CP_WINUNICODE && CodePage != 0) || t.size() > MaxName) {
    i->LastError = DMLERR_INVALIDPARAMETER;
    return nullptr;
  }
  HSZ h = MakeString(t);
  if (h) ++i->OwnStrings[h];
  return h;
}

HSZ DdeCreateStringHandleA(DWORD InstId, const char* Text, int CodePage) {
  WideString t = Text ? AnsiToWide(Text) : WideString();
  return DdeCreateStringHandleW(InstId, t.c_str(), CodePage == 0 ? CP_WINANSI : CodePage);
}

BOOL DdeFreeStringHandle(DWORD InstId, HSZ Hsz) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  if (!i || !Hsz) return FALSE;
  // The application can give back just the references it took, so those held by conversations,
  // links and data are out of its reach.
  auto it = i->OwnStrings.find(Hsz);
  if (it == i->OwnStrings.end()) return FALSE;
  if (--it->second == 0) i->OwnStrings.erase(it);
  return ReleaseString(Hsz);
}

BOOL DdeKeepStringHandle(DWORD InstId, HSZ Hsz) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  if (!i || !KeepString(Hsz)) return FALSE;
  ++i->OwnStrings[Hsz];
  return TRUE;
}

DWORD DdeQueryStringW(DWORD InstId, HSZ Hsz, WideChar* Buffer, DWORD Max, int) {
  TGuard g(D().Lock);
  if (!Inst(InstId)) return 0;
  WideString t = StringText(Hsz);
  if (!Buffer) return static_cast<DWORD>(t.size());
  if (Max == 0) return 0;
  // One unit is kept for the zero: "Prices" with Max 4 stores "Pri" and returns 3.
  size_t n = std::min<size_t>(t.size(), Max - 1);
  std::copy(t.begin(), t.begin() + static_cast<ptrdiff_t>(n), Buffer);
  Buffer[n] = 0;
  return static_cast<DWORD>(n);
}

DWORD DdeQueryStringA(DWORD InstId, HSZ Hsz, char* Buffer, DWORD Max, int) {
  AnsiString t;
  {
    TGuard g(D().Lock);
    if (!Inst(InstId)) return 0;
    t = WideToAnsi(StringText(Hsz));
  }
  // Lengths here count bytes of the converted text, which may differ from the number of UTF-16
  // units.
  if (!Buffer) return static_cast<DWORD>(t.size());
  if (Max == 0) return 0;
  size_t n = std::min<size_t>(t.size(), Max - 1);
  std::memcpy(Buffer, t.data(), n);
  Buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// Texts equal but for case share a handle and compare as 0. Otherwise the order follows the handle
// numbers, that is the order of creation and not the alphabet.
int DdeCmpStringHandles(HSZ A, HSZ B) {
  if (A == B) return 0;
  return reinterpret_cast<uintptr_t>(A) < reinterpret_cast<uintptr_t>(B) ? -1 : 1;
}

// ---- data --------------------------------------------------------------------------------------------

HDDEDATA DdeCreateDataHandle(DWORD InstId, const void* Src, DWORD Cb, DWORD Off, HSZ Item, UINT Fmt, UINT Cmd) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  if (!i) return nullptr;
  if (Cb > bus::MaxFrameBody) {
    i->LastError = DMLERR_MEMORY_ERROR;
    return nullptr;
  }
  std::vector<uint8_t> bytes(Cb);
  // Cb counts the bytes taken from Src + Off: with Off 4 and Cb 10, the block at Src has to hold
  // 14.
  if (Src && Cb) std::memcpy(bytes.data(), static_cast<const uint8_t*>(Src) + Off, Cb);
  return MakeData(InstId, std::move(bytes), Item, Fmt, (Cmd & HDATA_APPOWNED) != 0);
}

DWORD DdeGetData(HDDEDATA Data, void* Buffer, DWORD Max, DWORD Off) {
  TGuard g(D().Lock);
  TData* t = ValidData(Data);
  if (!t) return 0;
  DWORD size = static_cast<DWORD>(t->Bytes.size());
  if (!Buffer) return size;
  if (Off >= size) return 0;
  // Off is below size here, so the difference cannot wrap: 10 bytes read from Off 8 with Max 5
  // give 2.
  DWORD n = std::min(Max, size - Off);
  std::memcpy(Buffer, t->Bytes.data() + Off, n);
  return n;
}

uint8_t* DdeAccessData(HDDEDATA Data, DWORD* Size) {
  TGuard g(D().Lock);
  TData* t = ValidData(Data);
  if (!t) return nullptr;
  if (Size) *Size = static_cast<DWORD>(t->Bytes.size());
  // An empty block still has an address.
  if (t->Bytes.empty()) t->Bytes.reserve(1);
  // Points into the handle's own bytes and is used without the lock, so it is good until the
  // handle is freed.
  return t->Bytes.data();
}

BOOL DdeUnaccessData(HDDEDATA Data) {
  TGuard g(D().Lock);
  // DdeAccessData pins nothing, so there is nothing to undo; the result tells whether the handle
  // is valid.
  return ValidData(Data) ? TRUE : FALSE;
}

BOOL DdeFreeDataHandle(HDDEDATA Data) {
  TGuard g(D().Lock);
  TData* t = ValidData(Data);
  if (!t) return FALSE;
  FreeData(t);
  return TRUE;
}

// ---- servers and conversations ----------------------------------------------------------------------

HDDEDATA DdeNameService(DWORD InstId, HSZ Hsz1, HSZ, UINT Cmd) {
  TGuard g(D().Lock);
  TInstance* i = Inst(InstId);
  if (!i) return nullptr;
  if (i->Cmd & APPCMD_CLIENTONLY) {
    i->LastError = DMLERR_DLL_USAGE;
    return nullptr;
  }
  if (Cmd & DNS_FILTERON) i->Filter = true;
  if (Cmd & DNS_FILTEROFF) i->Filter = false;
  auto& s = i->Services;
  if (Cmd & DNS_REGISTER) {
    if (!Hsz1 || StringText(Hsz1).empty()) {
      i->LastError = DMLERR_INVALIDPARAMETER;
      return nullptr;
    }
    // Registering a name again succeeds without a second entry, so a single unregister removes it.
    if (std::find(s.begin(), s.end(), Hsz1) == s.end()) {
      KeepString(Hsz1);
      s.push_back(Hsz1);
    }
  } else if (Cmd & DNS_UNREGISTER) {
    if (!Hsz1) {
      for (HSZ h : s) ReleaseString(h);
      s.clear();
    } else {
      auto it = std::find(s.begin(), s.end(), Hsz1);
      if (it == s.end()) {
        i->LastError = DMLERR_INVALIDPARAMETER;
        return nullptr;
      }
      ReleaseString(*it);
      s.erase(it);
    }
  }
  return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(1));
}

// Enters an unconnected conversation, then offers it to the own process and to the other peers in
// turn until one accepts. Each peer has its own timeout, so several silent ones add up.
HCONV DdeConnect(DWORD InstId, HSZ Service, HSZ Topic, CONVCONTEXT*) {
  uint64_t convId;
  TMsg m;
  {
    TGuard g(D().Lock);
    if (!Inst(InstId)) return nullptr;
    convId = D().NextConv++;
    TConv& c = D().Convs[convId];
    c.Id = convId;
    c.Inst = InstId;
    c.Client = true;
    c.ServiceReq = Service;
    if (Service) KeepString(Service);
    m.Op = opInitiate;
    m.Conv = convId;
    m.Fmt = InstId;
    // Texts travel instead of handles, whose numbers mean nothing in another process. A null
    // handle becomes an empty text, the wildcard.
    m.S1 = StringText(Service);
    m.S2 = StringText(Topic);
  }
  std::vector<bus::TConnection> peers{bus::SelfConnection};
  for (bus::TConnection c : bus::ConnectAll()) peers.push_back(c);
  for (bus::TConnection peer : peers) {
    TMsg ack;
    bool lost;
    if (!Transact(InstId, peer, m, 2000, ack, lost) || ack.Op != opInitiateAck || !ack.Status) continue;
    {
      TGuard g(D().Lock);
      if (TConv* c = Conv(convId)) {
        c->Connection = peer;
        c->Partner = ack.From;
        // The names the server answered with, which for a wildcard are the actual ones; ServiceReq
        // keeps what was asked for.
        c->Service = MakeString(ack.S1);
        c->Topic = MakeString(ack.S2);
        c->Connected = true;
        return ConvHandle(convId);
      }
    }
    // The instance went away meanwhile: the server's side ends too.
    TMsg t;
    t.Op = opTerminate;
    t.Conv = ack.From;
    t.From = convId;
    bus::Send(peer, bus::kindDde, 0, 0, Encode(t));
    return nullptr;
  }
  TGuard g(D().Lock);
  DropConv(convId);
  SetError(InstId, DMLERR_NO_CONV_ESTABLISHED);
  return nullptr;
}

BOOL DdeDisconnect(HCONV ConvH) {
  bus::TConnection conn;
  TMsg t;
  {
    TGuard g(D().Lock);
    TConv* c = Conv(ConvId(ConvH));
    if (!c) return FALSE;
    // Reached, for instance, from an XTYP_DISCONNECT callback: the entry goes, and no terminate is
    // sent.
    if (!c->Connected) {
      SetError(c->Inst, DMLERR_NO_CONV_ESTABLISHED);
      DropConv(c->Id);
      return FALSE;
    }
    conn = c->Connection;
    t.Op = opTerminate;
    t.Conv = c->Partner;
    t.From = c->Id;
    DropConv(c->Id);
  }
  bus::Send(conn, bus::kindDde, 0, 0, Encode(t));
  return TRUE;
}

HDDEDATA DdeClientTransaction(const void* Data, DWORD Size, HCONV ConvH, HSZ Item, UINT Fmt, UINT Type,
                              DWORD Timeout, DWORD* Result) {
  if (Result) *Result = 0;
  TMsg m;
  DWORD inst;
  bus::TConnection conn;
  const UINT kind = Type & ~(XTYPF_NODATA | XTYPF_ACKREQ);
  {
    TGuard g(D().Lock);
    TConv* c = Conv(ConvId(ConvH));
    if (!c) return nullptr;
    inst = c->Inst;
    if (!c->Client || !c->Connected) {
      SetError(inst, DMLERR_NO_CONV_ESTABLISHED);
      return nullptr;
    }
    if (Timeout == TIMEOUT_ASYNC || (kind != XTYP_EXECUTE && !Item)) {
      SetError(inst, DMLERR_INVALIDPARAMETER);
      return nullptr;
    }
    switch (kind) {
      case XTYP_REQUEST: m.Op = opRequest; break;
      case XTYP_POKE: m.Op = opPoke; break;
      case XTYP_EXECUTE: m.Op = opExecute; break;
      case XTYP_ADVSTART: m.Op = opAdvStart; break;
      case XTYP_ADVSTOP: m.Op = opAdvStop; break;
      default: SetError(inst, DMLERR_INVALIDPARAMETER); return nullptr;
    }
    if (m.Op == opPoke || m.Op == opExecute) {
      m.HasData = true;
      UINT fmt;
      // With this size, Data is a data handle. TakeData frees it unless the application owns it,
      // whatever becomes of the transaction.
      if (Size == 0xFFFFFFFF) {
        if (!TakeData(reinterpret_cast<HDDEDATA>(const_cast<void*>(Data)), m.Data, fmt)) {
          SetError(inst, DMLERR_INVALIDPARAMETER);
          return nullptr;
        }
      } else if (Data && Size) {
        // The 1024 bytes leave room for the rest of the body: 37 fixed bytes and an item text of
        // at most 255 units, 510 bytes, make 547.
        if (Size > bus::MaxFrameBody - 1024) {
          SetError(inst, DMLERR_MEMORY_ERROR);
          return nullptr;
        }
        m.Data.assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size);
      }
    }
    // The server's Route accepts the frame only if both ids and the connection match its entry.
    m.Conv = c->Partner;
    m.From = c->Id;
    m.Fmt = Fmt;
    m.Status = Type & (XTYPF_NODATA | XTYPF_ACKREQ);
    m.S2 = StringText(Item);
    conn = c->Connection;
  }
  TMsg a;
  bool lost = false;
  if (!Transact(inst, conn, m, Timeout, a, lost)) {
    TGuard g(D().Lock);
    UINT e = DMLERR_SERVER_DIED;
    if (!lost) {
      switch (kind) {
        case XTYP_REQUEST: e = DMLERR_DATAACKTIMEOUT; break;
        case XTYP_POKE: e = DMLERR_POKEACKTIMEOUT; break;
        case XTYP_EXECUTE: e = DMLERR_EXECACKTIMEOUT; break;
        case XTYP_ADVSTART: e = DMLERR_ADVACKTIMEOUT; break;
        default: e = DMLERR_UNADVACKTIMEOUT; break;
      }
    }
    SetError(inst, e);
    return nullptr;
  }
  if (Result) *Result = a.Status;
  TGuard g(D().Lock);
  if (!(a.Status & DDE_FACK)) {
    SetError(inst, (a.Status & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
    return nullptr;
  }
  if (kind == XTYP_REQUEST) {
    if (!a.HasData) {
      SetError(inst, DMLERR_NOTPROCESSED);
      return nullptr;
    }
    // The new handle belongs to the instance and stays until the caller frees it or
    // DdeUninitialize does.
    return MakeData(inst, std::move(a.Data), Item, a.Fmt, false);
  }
  if (kind == XTYP_ADVSTART || kind == XTYP_ADVSTOP) {
    // The client keeps its own list of links beside the server's, from which DdeQueryConvInfo
    // derives ST_ADVISE. The conversation is looked up again because Transact served messages
    // meanwhile.
    if (TConv* c = Conv(ConvId(ConvH))) {
      auto& links = c->Links;
      auto it = std::find_if(links.begin(), links.end(), [&](const TAdvise& l) { return l.Item == Item && l.Fmt == Fmt; });
      if (kind == XTYP_ADVSTART && it == links.end()) {
        KeepString(Item);
        links.push_back({Item, Fmt, Type & (XTYPF_NODATA | XTYPF_ACKREQ)});
      } else if (kind == XTYP_ADVSTOP && it != links.end()) {
        ReleaseString(it->Item);
        links.erase(it);
      }
    }
  }
  return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(1));
}

BOOL DdePostAdvise(DWORD InstId, HSZ Topic, HSZ Item) {
  struct TTarget {
    uint64_t Conv;
    TAdvise Link;
  };
  // A snapshot, because the XTYP_ADVREQ callbacks run without the lock and may change the
  // conversations and links. Each target keeps a reference to its item until its turn is over.
  std::vector<TTarget> targets;
  {
    TGuard g(D().Lock);
    if (!Inst(InstId)) return FALSE;
    for (auto& [id, c] : D().Convs) {
      if (c.Inst != InstId || c.Client || !c.Connected || (Topic && c.Topic != Topic)) continue;
      for (auto& l : c.Links)
        if (!Item || l.Item == Item) {
          KeepString(l.Item);
          targets.push_back({id, l});
        }
    }
  }
  for (size_t k = 0; k < targets.size(); ++k) {
    TTarget& t = targets[k];
    HSZ topic;
    {
      TGuard g(D().Lock);
      TConv* c = Conv(t.Conv);
      topic = c ? c->Topic : nullptr;
    }
    TMsg m;
    m.Op = opAdvData;
    m.From = t.Conv;
    m.Fmt = t.Link.Fmt;
    bool send = topic != nullptr;
    if (send && !(t.Link.Flags & XTYPF_NODATA)) {
      // The callback is told how many targets come after this one: with three they are 2, 1 and 0.
      HDDEDATA h = Call(InstId, XTYP_ADVREQ, t.Link.Fmt, ConvHandle(t.Conv), topic, t.Link.Item, nullptr,
                        static_cast<ULONG_PTR>(targets.size() - k - 1), 0);
      TGuard g(D().Lock);
      UINT fmt;
      send = TakeData(h, m.Data, fmt);
      m.HasData = send;
    }
    bus::TConnection conn = bus::SelfConnection;
    {
      TGuard g(D().Lock);
      TConv* c = Conv(t.Conv);
      if (c && send) {
        m.Conv = c->Partner;
        m.S2 = StringText(t.Link.Item);
        conn = c->Connection;
      } else {
        send = false;
      }
      ReleaseString(t.Link.Item);
    }
    if (send) bus::Send(conn, bus::kindDde, 0, 0, Encode(m));
  }
  return TRUE;
}

UINT DdeQueryConvInfo(HCONV ConvH, DWORD, CONVINFO* Info) {
  TGuard g(D().Lock);
  TConv* c = Conv(ConvId(ConvH));
  // The caller sets cb beforehand; a smaller structure is refused, since the fields below could be
  // written past its end.
  if (!c || !Info || Info->cb < sizeof(CONVINFO)) return 0;
  Info->hConvPartner = nullptr;
  Info->hszSvcPartner = c->Service;
  Info->hszServiceReq = c->ServiceReq;
  Info->hszTopic = c->Topic;
  Info->wStatus = (c->Connected ? ST_CONNECTED : ST_TERMINATED) | (c->Client ? ST_CLIENT : 0) |
                  (c->Connection == bus::SelfConnection ? ST_ISLOCAL : 0) | (c->Links.empty() ? 0 : ST_ADVISE);
  return sizeof(CONVINFO);
}
