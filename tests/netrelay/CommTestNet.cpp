/*
 * Runs client engines against a scripted server inside one process, with a queue in place of
 * sockets and a virtual clock in place of real time. Whatever either side sends waits in the
 * shared network until Deliver hands it to the endpoint attached at its address. A test adds its
 * clients first, then starts each one, then alternates between settling the traffic and moving the
 * clock. The server answers from tables the test fills, and it repeats its numbered packets until
 * they are acknowledged or given up.
 */
#include "tests/netrelay/CommTestNet.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/rtl/StrUtils.h"

namespace commtest {

namespace fs = std::filesystem;

// ---- server ----------------------------------------------------------------------

TFakeServer::TFakeServer(TFakeNet& Net, uint32_t AIp, uint16_t APort) : FNet(Net), FIp(AIp), FPort(APort) {
  FNet.Attach(FIp, FPort, [this](const TDatagram& D) { OnDatagram(D, false); });
  // Both ports share one handler; the flag tells it which port was hit, so that acknowledgements
  // leave from the port the packet came to.
  FNet.Attach(FIp, static_cast<uint16_t>(FPort + 1), [this](const TDatagram& D) { OnDatagram(D, true); });
}

// Seq 0 marks a packet as unnumbered and FromPort 0 stands for the main port. Only numbered
// packets under the server's own id are kept for resending, so packets sent under another sender
// id go out once.
void TFakeServer::SendAs(int32_t SenderId, uint32_t ToIp, uint16_t ToPort, const TCommPayload& P, uint16_t Seq,
                         uint16_t FromPort) {
  TDatagram d{FIp, FromPort ? FromPort : FPort, ToIp, ToPort, CommBuildPacket(SenderId, Seq, P)};
  // The key packs port and number: port 4000 with number 2 gives 262144002. The copy has to be
  // stored before the datagram is moved into the network below. Count starts at 1 because this
  // first send counts.
  if (Seq != 0 && SenderId == CommServerId)
    FUnacked[{ToIp, (uint32_t(ToPort) << 16) | Seq}] = TUnacked{d, GetTickCount64(), 1};
  FNet.Send(std::move(d));
}

void TFakeServer::Tick() {
  uint64_t now = GetTickCount64();
  for (auto it = FUnacked.begin(); it != FUnacked.end();) {
    // The age counts from the latest send, not the first, so an unanswered packet goes out at most
    // once a second and 20 times in all.
    if (now - it->second.Sent < 1000) {
      ++it;
    } else if (it->second.Count >= 20) {
      it = FUnacked.erase(it);
    } else {
      ++it->second.Count;
      it->second.Sent = now;
      FNet.Send(it->second.D);
      ++it;
    }
  }
}

// Finds the client by the address it wrote from, to pick its number sequence. Senders that match
// no client share the sequence of id 0.
void TFakeServer::Reply(const TDatagram& To, const TCommPayload& P, bool Sequenced, bool FromProbe) {
  int32_t id = 0;
  for (auto& [cid, c] : Clients)
    if (c.Ip == To.FromIp && c.Port == To.FromPort) id = cid;
  uint16_t seq = 0;
  if (Sequenced) {
    seq = ++FSeq[id];
    // Numbers are 16 bits wide, so 65535 is followed by 0, which would mean unnumbered; it is
    // skipped and 1 comes next.
    if (seq == 0) seq = ++FSeq[id];
  }
  SendAs(CommServerId, To.FromIp, To.FromPort, P, seq, FromProbe ? static_cast<uint16_t>(FPort + 1) : 0);
}

void TFakeServer::OnDatagram(const TDatagram& D, bool ProbePort) {
  if (D.Data.size() < 13) return;
  TCommPacketView p{D.Data.data(), D.Data.size()};
  uint16_t code = p.Code();
  Received.push_back(code);
  // A silenced code is still recorded in Received but gets neither acknowledgement nor answer, so
  // to the client it looks lost.
  if (Silenced.count(code)) return;
  if (code == ccAck) FUnacked.erase({D.FromIp, (uint32_t(D.FromPort) << 16) | p.Ref()});
  // Acknowledgements go out with number 0 and are never acknowledged themselves, otherwise the two
  // sides would answer each other forever.
  if (p.Sequence() != 0 && code != ccAck)
    SendAs(CommServerId, D.FromIp, D.FromPort, TCommPayload(ccAck, p.Sequence()), 0,
           ProbePort ? static_cast<uint16_t>(FPort + 1) : 0);
  // Unlike Reply, this addresses a client by id, which lets one client's request reach another. An
  // id that has not logged in is skipped silently.
  auto send = [&](int32_t To, const TCommPayload& P) {
    auto it = Clients.find(To);
    if (it == Clients.end()) return;
    uint16_t seq = ++FSeq[To];
    if (seq == 0) seq = ++FSeq[To];
    SendAs(CommServerId, it->second.Ip, it->second.Port, P, seq);
  };
  // Stays 0 when the sender's address belongs to no client.
  int32_t from = 0;
  for (auto& [cid, c] : Clients)
    if (c.Ip == D.FromIp && c.Port == D.FromPort) from = cid;
  switch (code) {
    case ccLogin: {
      if (!p.Has(4, 50)) return;
      // The name may fill all 30 bytes without a terminator, hence the bounded length.
      std::string user(reinterpret_cast<const char*>(p.Payload() + 4), strnlen(reinterpret_cast<const char*>(p.Payload() + 4), 30));
      auto it = Accounts.find(user);
      // A user the test did not list is answered with id 0 and result 1.
      TAccount a = it == Accounts.end() ? TAccount{0, 1} : it->second;
      if (a.Result == 0 || a.Result == 4) {
        // Must happen before the reply: Reply then finds this id by its address, and the login
        // reply becomes number 1 of the new session. A kind set earlier survives a second login.
        Clients[a.Id] = TClient{D.FromIp, D.FromPort, Clients[a.Id].Kind};
        // A new session numbers from 1 again.
        FSeq[a.Id] = 0;
      }
      Reply(D, TCommPayload(ccLoginReply, p.Sequence()).U32(a.Id).U8(a.Result).U32(D.FromIp).U16(D.FromPort));
      break;
    }
    case ccPortProbe:
      // Only the second port answers, and from that same port; a numbered probe to the main port
      // is merely acknowledged. With a shift of 3, a client on port 4000 is told 4003.
      if (ProbePort)
        Reply(D, TCommPayload(ccPortProbeReply, p.Sequence()).U32(0).U16(static_cast<uint16_t>(D.FromPort + ProbePortShift)),
              false, true);
      break;
    case ccNatState:
      if (from && p.Has(4, 1)) Clients[from].Kind = p.U8(4);
      break;
    case ccKeepAlive:
      Reply(D, TCommPayload(ccKeepAliveReply), false);
      break;
    case ccAddressRequest: {
      int32_t peer = static_cast<int32_t>(p.U32(4));
      auto it = Clients.find(peer);
      TClient c = it == Clients.end() ? TClient{} : it->second;
      // The override wins even for a peer that never logged in, whose address is reported as
      // zeros.
      auto k = KindOverride.find(peer);
      if (k != KindOverride.end()) c.Kind = k->second;
      Reply(D, TCommPayload(ccAddressReply, p.Sequence()).U32(peer).U32(c.Ip).U16(c.Port).U8(c.Kind));
      break;
    }
    case ccRelayListRequest: {
      TCommPayload r(ccRelayList, p.Sequence());
      r.U8(static_cast<uint8_t>(Candidates.size()));
      for (auto& [id, ip, port] : Candidates) r.U32(id).U32(ip).U16(port);
      Reply(D, r);
      break;
    }
    case ccRelayRequest: {
      auto c = Clients[from];
      TCommPayload r(ccUseRelay);
      // Passes on the 14 bytes from offset 4 to 17 unchanged and appends the requester's id. The
      // id at offset 18 selects who receives it.
      r.U16(p.U16(4)).U32(p.U32(6)).U16(p.U16(10)).U32(p.U32(12)).U16(p.U16(16)).U32(static_cast<uint32_t>(from));
      (void)c;
      send(static_cast<int32_t>(p.U32(18)), r);
      break;
    }
    case ccIntroduce: {
      TCommPayload r(ccIntroduced);
      // Here the receiver's id sits at offset 12; it and the six bytes at offsets 6 to 11 are left
      // out of what is forwarded.
      r.U16(p.U16(4)).U32(p.U32(16)).U16(p.U16(20)).U32(p.U32(22)).U16(p.U16(26)).U32(static_cast<uint32_t>(from));
      send(static_cast<int32_t>(p.U32(12)), r);
      break;
    }
    default:
      break;
  }
}

// ---- fixture ------------------------------------------------------------------------

namespace {
// SlotProcs needs one instantiation per slot, so the two must grow together.
constexpr int MaxClients = 8;
CommNetTest* GFixture = nullptr;
TClient* GSlots[MaxClients] = {};

// The callback carries no context argument, so each client gets its own instantiation, whose N
// leads back to the client. The payload is copied, since tests read notices after the call has
// returned.
template <int N>
int32_t NotifySlot(const void* Payload, int32_t Size, uint8_t Flag) {
  TClient* c = GSlots[N];
  if (!c) return 0;
  std::lock_guard l(c->NoticeLock);
  auto b = static_cast<const uint8_t*>(Payload);
  c->Notices.push_back({TCommBytes(b, b + Size), Flag});
  return 0;
}
TCommNotifyProc SlotProcs[MaxClients] = {NotifySlot<0>, NotifySlot<1>, NotifySlot<2>, NotifySlot<3>,
                                         NotifySlot<4>, NotifySlot<5>, NotifySlot<6>, NotifySlot<7>};
}  // namespace

CommNetTest::CommNetTest() : Server(Net, Ip(203, 0, 113, 1), 8000) {
  GFixture = this;
  IniValues = {{"SendFileDelay", "0"}, {"LocalSendFileDelay", "0"}, {"ProxySendFileDelay", "0"}};
}

CommNetTest::~CommNetTest() {
  // Engines go first, while the slots, network and server they may still call are in place.
  for (auto& c : Clients) c->Engine.reset();
  for (auto& s : GSlots) s = nullptr;
  for (auto& c : Clients) {
    std::error_code ec;
    fs::remove_all(c->Dir, ec);
  }
  GFixture = nullptr;
}

TClient& CommNetTest::AddClient(uint32_t AIp, uint16_t APort, std::vector<uint32_t> Own) {
  int slot = static_cast<int>(Clients.size());
  if (slot >= MaxClients) throw std::runtime_error("too many clients");
  auto c = std::make_unique<TClient>();
  c->Ip = AIp;
  c->Port = APort;
  // Without addresses of its own the client owns its public one; passing different ones puts it
  // behind a translator.
  c->OwnAddresses = Own.empty() ? std::vector<uint32_t>{AIp} : Own;
  c->LocalAddress = c->OwnAddresses.front();
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/fotnr-XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable, terminated buffer.
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  c->Dir = buf.data();
  std::string ini = "[Comm]\r\n";
  for (auto& [k, v] : IniValues) ini += k + "=" + v + "\r\n";
  WriteFile(c->File("Fotarin.ini"), ini);
  c->IniFile = Utf8ToWide(c->File("Fotarin.ini"));
  // The callbacks below keep this pointer. It stays valid when the owner moves into Clients,
  // because only the unique_ptr moves.
  TClient* raw = c.get();
  TCommEngineSetup s;
  s.IniFile = c->IniFile;
  // With no threads of its own, the engine advances only through the fixture's Receive, SendPass
  // and TimerTick calls.
  s.Threads = false;
  s.MakeTransport = [this, raw](const TCommConfig&) {
    auto t = std::make_unique<TFakeTransport>(Net, raw->Ip, raw->Port);
    raw->Transport = t.get();
    return t;
  };
  s.OwnAddresses = [raw] { return raw->OwnAddresses; };
  s.LocalAddress = [raw] { return raw->LocalAddress; };
  // Every host name leads to the fake server, so no real lookup takes place.
  s.Resolve = [this](const std::string&) { return Server.Ip(); };
  s.Diagnostic = [raw](const std::string& L) { raw->Diagnostics.push_back(L); };
  c->Engine = std::make_unique<TCommEngine>(std::move(s));
  Net.Attach(AIp, APort, [raw](const TDatagram& D) { raw->Deliver(D); });
  c->Net = &Net;
  GSlots[slot] = raw;
  Clients.push_back(std::move(c));
  return *raw;
}

int CommNetTest::Start(TClient& C, const std::string& User, const std::string& Password) {
  TCommConfig cfg{};
  int slot = 0;
  for (int i = 0; i < MaxClients; ++i)
    if (GSlots[i] == &C) slot = i;
  cfg.NotifyProc = SlotProcs[slot];
  std::snprintf(cfg.RelayHost, sizeof cfg.RelayHost, "relay.test");
  cfg.RelayPort = Server.Port();
  std::snprintf(cfg.UserId, sizeof cfg.UserId, "%s", User.c_str());
  std::snprintf(cfg.Password, sizeof cfg.Password, "%s", Password.c_str());
  // Start blocks until the login ends, so it runs on another thread while this one plays network
  // and clock. cfg is captured by reference and must outlive the call, which f.get() ensures.
  auto f = std::async(std::launch::async, [&] { return C.Engine->Start(&cfg); });
  // The login waits for answers that only the network's delivery brings, and
  // for resends that only the clock brings.
  for (int i = 0; i < 400; ++i) {
    if (f.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    Net.Deliver();
    if (f.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) break;
    // Reached only if the delivered answers did not finish the login, so a quick login costs
    // little virtual time. All 400 rounds together cover 40 virtual seconds.
    AdvanceClock(100);
    C.Engine->TimerTick();
  }
  int r = f.get();
  Net.Deliver();
  return r;
}

// The clock stands still here. One full round without a delivery or a send pass is needed to stop,
// since a delivery can give a sender new work and the reverse.
void CommNetTest::Settle() {
  for (int round = 0; round < 1000000; ++round) {
    bool moved = Net.Deliver() > 0;
    for (auto& c : Clients)
      while (c->Engine->SendPass()) {
        moved = true;
        Net.Deliver();
      }
    if (!moved && Net.Idle()) return;
  }
  ADD_FAILURE() << "the network never came to rest";
}

void CommNetTest::Run(uint32_t Ms) {
  Settle();
  // Ms is rounded up to whole ticks: 250 runs three ticks, 300 ms. Settling after each tick lets
  // its packets arrive before the next timers run.
  for (uint32_t t = 0; t < Ms; t += 100) {
    AdvanceClock(100);
    for (auto& c : Clients) c->Engine->TimerTick();
    Server.Tick();
    Settle();
  }
}

size_t CommNetTest::FloodSenders(TClient& C, int32_t FirstId, size_t Count) {
  TCommPayload probe(ccCandidateProbe);
  probe.U16(1);
  return FloodSenders(C, FirstId, Count, probe, ccCandidateReply);
}

size_t CommNetTest::FloodSenders(TClient& C, int32_t FirstId, size_t Count, const TCommPayload& P, uint16_t Answer,
                                 uint16_t Seq) {
  Settle();
  // Clears earlier traffic so that only answers to this flood are counted.
  Net.ClearLog();
  for (size_t i = 0; i < Count; ++i) {
    TCommBytes p = CommBuildPacket(FirstId + static_cast<int32_t>(i), Seq, P);
    // Packets go straight into the engine, past the network. The answers are still counted,
    // because the log records each send even when nobody is attached at FloodIp. Ports repeat
    // after 1000 senders: i = 1500 uses 4500.
    C.Engine->Receive(p.data(), p.size(), FloodIp, static_cast<uint16_t>(4000 + i % 1000));
  }
  Settle();
  size_t answered = 0;
  for (const TDatagram& d : Net.Sent(Answer)) answered += d.ToIp == FloodIp;
  return answered;
}

void CommNetTest::WriteFile(const std::string& Path, const std::string& Data) {
  // Binary mode keeps the \r\n line ends and random file contents byte for byte.
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f << Data;
}

// A file that cannot be opened reads as an empty string.
std::string CommNetTest::ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The same seed gives the same bytes on every run, and a shorter result is a prefix of a longer
// one.
std::string RandomBytes(size_t N, uint32_t Seed) {
  std::mt19937 r(Seed);
  std::string s(N, '\0');
  for (auto& c : s) c = static_cast<char>(r());
  return s;
}

}  // namespace commtest
