/*
 * Carries a numbered datagram protocol between a client, its relay server and its peers, and
 * reports the traffic to the host's callbacks. An outgoing payload gets a number from NextSeq, and
 * DirectSend files a copy in FPending before Transmit, which ResendPass repeats until it is
 * settled or given up. Incoming datagrams run from ReceiveLoop through Receive, which unwraps
 * relayed ones, to OnPacket, where check, sequence window, acknowledgement, settling, command
 * handler and host notice follow in that order. The receive thread, the timer thread and callers
 * share tables guarded by separate locks. Start opens the transport and logs in; Stop joins both
 * threads and clears the tables.
 */
#include "netrelay/CommEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Kernel.h"

namespace {
// A packet goes out at most this often before it counts as unanswered.
constexpr uint8_t MaxSends = 20;

// Volatile writes can't be dropped as dead stores, as a plain memset before a free may be.
void SecureZero(void* P, size_t N) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(P);
  while (N--) *b++ = 0;
}
}  // namespace

// Looks through one relay wrap, so time-out handling sees the packet meant for the peer and not
// its envelope. The size is tested before anything inside the wrap is read.
TCommPacketView TCommUnanswered::View() const {
  TCommPacketView v{Packet.data(), Packet.size()};
  if (Packet.size() >= CommWrapOffset + CommHeaderSize + 4 && v.Code() == ccRelayWrap)
    v = TCommPacketView{Packet.data() + CommWrapOffset, Packet.size() - CommWrapOffset};
  return v;
}

TCommEngine::TCommEngine(TCommEngineSetup Setup) : FSetup(std::move(Setup)) {}

TCommEngine::~TCommEngine() {
  // Stop ends the receive and timer threads; the sender thread is woken and joined here, because
  // destroying a std::thread that is still joinable terminates the program.
  Stop();
  FStopSend = true;
  WakeSender();
  if (FSendThread.joinable()) FSendThread.join();
}

// ---- time ---------------------------------------------------------------------

// The library's clock: the platform clock, running faster when time-outs are
// scaled down, so every interval of the library shrinks with them.
uint64_t TCommEngine::NowMs() const {
  // With a scale of 0.1, 1000 real ms count as 10000. At 1.0 the value skips the trip through
  // double.
  double scale = TimeoutScale();
  uint64_t t = GetTickCount64();
  return scale == 1.0 ? t : static_cast<uint64_t>(static_cast<double>(t) / scale);
}

// Wraps after 65536 seconds, about 18 hours, so two values may be compared just by their 16-bit
// difference, as ResendPass does.
uint16_t TCommEngine::NowSeconds() const { return static_cast<uint16_t>(NowMs() / 1000); }

// ---- notices --------------------------------------------------------------------

void TCommEngine::Notify(const uint8_t* Data, size_t Size, uint8_t Flag) {
  if (Size < 2) return;
  uint16_t code = CommGet16(Data);
  // The procs are copied and called without the lock, so a callback may call back into the engine.
  // One that is registered twice for a code is called twice.
  std::vector<TCommNotifyProc> procs;
  {
    std::lock_guard l(FCallbackLock);
    for (const TCallback& c : FCallbacks)
      if (code >= c.Low && code <= c.High) procs.push_back(c.Proc);
  }
  for (TCommNotifyProc p : procs) p(Data, static_cast<int32_t>(Size), Flag);
}

void TCommEngine::Flush(TNotices& N) {
  for (TNotice& n : N) Notify(n.Data.data(), n.Data.size(), n.Flag);
  N.clear();
}

void TCommEngine::NotifyPacket(const TCommPacketView& P, uint8_t Flag) {
  // The host sees the packet's sequence number in the ref word.
  TCommBytes copy(P.Payload(), P.Payload() + P.PayloadSize());
  CommPut16(&copy[2], P.Sequence());
  // The payload is code (2), ref (2), user (30) and password (20), so the password fills bytes 34
  // to 53. The host gets zeros there, and the whole copy is wiped afterwards.
  if (P.Code() == ccLogin && copy.size() >= 54) SecureZero(&copy[34], 20);
  Notify(copy.data(), copy.size(), Flag);
  SecureZero(copy.data(), copy.size());
}

void TCommEngine::NotifyPeer(uint16_t Code, int32_t PeerId) {
  Notify(TCommPayload(Code).U32(static_cast<uint32_t>(PeerId)));
}

void TCommEngine::NotifyId(uint16_t Code, uint16_t Id) { Notify(TCommPayload(Code).U16(Id)); }

void TCommEngine::Diagnose(const std::string& Line) {
  if (FSetup.Diagnostic)
    FSetup.Diagnostic(Line);
  else
    std::fputs(Line.c_str(), stderr);
}

void TCommEngine::ReportUnhandled(uint16_t Code) {
  Diagnose(" Error command code: " + std::to_string(Code) + "\r\n");
}

// ---- packet layer ----------------------------------------------------------------

TCommEngine::TPeerState& TCommEngine::PeerState(int32_t PeerId) {
  // The caller must hold FSeqLock, as NextSeq does; the same goes for ErasePeerState and
  // MakeRoomForQuietPeer.
  auto it = FPeerStates.find(PeerId);
  if (it == FPeerStates.end()) it = FPeerStates.emplace(PeerId, TPeerState{}).first;
  return it->second;
}

void TCommEngine::ErasePeerState(int32_t PeerId) {
  auto it = FPeerStates.find(PeerId);
  if (it == FPeerStates.end()) return;
  if (it->second.Quiet) FQuietPeers.erase(it->second.At);
  FPeerStates.erase(it);
}

bool TCommEngine::MakeRoomForQuietPeer(int32_t& Forgotten) {
  // Accept moves a quiet peer to the front when it is heard, so the back has been silent longest;
  // if even that one is too fresh, there is nobody to forget. The id goes out through Forgotten,
  // so the caller can clear the other tables once FSeqLock is released.
  if (FQuietPeers.size() < CommQuietPeerLimit) return true;
  auto it = FPeerStates.find(FQuietPeers.back());
  // Silent for less than a resend span: a copy of what it sent last could
  // still come, and a fresh record would take it as new.
  if (it != FPeerStates.end() && NowMs() - it->second.LastHeard < CommQuietPeerIdleMs) return false;
  if (it != FPeerStates.end()) FPeerStates.erase(it);
  Forgotten = FQuietPeers.back();
  FQuietPeers.pop_back();
  FPeersForgotten = true;
  return true;
}

void TCommEngine::ForgetQuietPeer(int32_t PeerId) {
  {
    // Only a path that lapsed or failed and holds nothing: one a probe
    // opened goes this way after its silence, one in use never does.
    std::lock_guard l(FRouteLock);
    auto it = FRoutes.find(PeerId);
    if (it != FRoutes.end() && it->second.Queue.empty() &&
        (it->second.State == rsFailed || it->second.State == rsRelayFailed))
      FRoutes.erase(it);
  }
  std::lock_guard l(FProgressLock);
  FLastProgress.erase(PeerId);
}

uint16_t TCommEngine::NextSeq(int32_t PeerId) {
  std::lock_guard l(FSeqLock);
  TPeerState& st = PeerState(PeerId);
  // Numbered towards: kept until reset, wherever it stood in the list.
  if (st.Quiet) {
    FQuietPeers.erase(st.At);
    st.Quiet = false;
  }
  return CommNextSequence(st.Seq);
}

// One train per thread: it needs no lock, and datagrams of different threads don't mix.
thread_local TCommEngine::TTrain* TCommEngine::FCurrentTrain = nullptr;

TCommEngine::TTrainScope::TTrainScope(TCommEngine& E) {
  FTrain.Owner = &E;
  // An inner scope leaves the train to the outer one.
  if (!FCurrentTrain) {
    FCurrentTrain = &FTrain;
    FActive = true;
  }
}

TCommEngine::TTrainScope::~TTrainScope() {
  if (!FActive) return;
  Flush();
  FCurrentTrain = nullptr;
}

void TCommEngine::TTrainScope::Flush() { FTrain.Owner->FlushTrain(); }

void TCommEngine::FlushTrain() {
  if (FCurrentTrain && FCurrentTrain->Owner == this) SendTrain(*FCurrentTrain);
}

void TCommEngine::SendTrain(TTrain& T) {
  if (T.Count == 0) return;
  // A copy of the pointer keeps the transport alive while sending outside the lock, even if Stop
  // resets it meanwhile. With no transport the gathered data is dropped.
  std::shared_ptr<TCommTransport> t;
  {
    std::lock_guard l(FTransportLock);
    t = FTransport;
  }
  if (t) {
    if (T.Count == 1)
      t->SendTo(T.Ip, T.Port, T.Data.data(), static_cast<uint16_t>(T.Data.size()));
    else
      t->SendTrain(T.Ip, T.Port, T.Data.data(), static_cast<uint32_t>(T.Data.size()), T.Segment);
  }
  T.Data.clear();
  T.Count = 0;
  T.Closed = false;
}

int TCommEngine::Transmit(uint32_t Ip, uint16_t Port, const uint8_t* Data, size_t Length) {
  // In a train the datagrams before the last have the length of the first. Lengths 1000, 1000, 400
  // make one train with Segment 1000, closed by the 400; another 1000 sends that train and starts
  // a new one.
  TTrain* train = FCurrentTrain;
  if (train && train->Owner == this && Ip != 0 && Port != 0 && Length > 0 && Length <= CommReceiveBuffer) {
    TTrain& T = *train;
    if (T.Count > 0 && (T.Ip != Ip || T.Port != Port || T.Closed || Length > T.Segment ||
                        T.Count >= CommTrainMaxDatagrams || T.Data.size() + Length > CommTrainMaxBytes))
      SendTrain(T);
    if (T.Count == 0) {
      T.Ip = Ip;
      T.Port = Port;
      T.Segment = static_cast<uint16_t>(Length);
    }
    T.Data.insert(T.Data.end(), Data, Data + Length);
    ++T.Count;
    if (Length < T.Segment) T.Closed = true;
    return 0;
  }
  std::shared_ptr<TCommTransport> t;
  {
    std::lock_guard l(FTransportLock);
    t = FTransport;
  }
  if (!t || Length > 0xFFFF) return -1;
  return t->SendTo(Ip, Port, Data, static_cast<uint16_t>(Length));
}

int TCommEngine::SendPayload(int32_t PeerId, const TCommPayload& P, TCommSendOptions O) {
  // Sequence 0 marks an unnumbered packet, which DirectSend doesn't keep for resending.
  uint16_t seq = O.WantAck ? NextSeq(PeerId) : 0;
  return Route(PeerId, CommBuildPacket(FOwnId, seq, P), O);
}

int TCommEngine::DirectSend(int32_t PeerId, uint32_t Ip, uint16_t Port, TCommBytes Packet, TCommSendOptions O) {
  TCommPacketView v{Packet.data(), Packet.size()};
  // Registered before it is sent, because the receive thread may see the answer before Transmit
  // returns.
  if (O.WantAck && v.Sequence() != 0) AddPending(PeerId, v.Sequence(), Ip, Port, Packet, O.WaitReply != 0);
  int r = Transmit(Ip, Port, Packet.data(), Packet.size());
  if (!O.WantAck && v.Code() == ccLogin) SecureZero(Packet.data(), Packet.size());
  return r;
}

void TCommEngine::AddPending(int32_t PeerId, uint16_t Tag, uint32_t Ip, uint16_t Port, const TCommBytes& Packet,
                             bool WaitReply) {
  TCommPendingPacket p;
  p.Ip = Ip;
  p.Port = Port;
  p.Packet = Packet;
  p.LastSent = NowSeconds();
  // The caller sends the packet once itself, right after this, so the count starts at 1.
  p.SendCount = 1;
  p.WaitReply = WaitReply;
  p.Resend = true;
  std::lock_guard l(FPendingLock);
  auto& slot = FPending[{PeerId, Tag}];
  WipePending(slot);
  slot = std::move(p);
}

void TCommEngine::SendTagged(int32_t PeerId, uint16_t Tag, uint32_t Ip, uint16_t Port, const TCommPayload& P) {
  // Sequence 0 goes on the wire; the copy is filed under Tag, and an answer that brings Tag back
  // as its ref finds it.
  TCommBytes pkt = CommBuildPacket(FOwnId, 0, P);
  AddPending(PeerId, Tag, Ip, Port, pkt, true);
  Transmit(Ip, Port, pkt.data(), pkt.size());
}

void TCommEngine::SendAddressOnly(uint32_t Ip, uint16_t Port, const TCommPayload& P) {
  TCommBytes pkt = CommBuildPacket(FOwnId, 0, P);
  Transmit(Ip, Port, pkt.data(), pkt.size());
}

void TCommEngine::WipePending(TCommPendingPacket& P) {
  if (P.Packet.size() >= CommHeaderSize + 4 && CommGet16(&P.Packet[9]) == ccLogin)
    SecureZero(P.Packet.data(), P.Packet.size());
}

bool TCommEngine::SourceMatches(const TCommPendingPacket& P, int32_t PeerId, const TCommItem& Item) {
  // Called with FPendingLock held and takes FAddrLock inside it, so no code may take the two in
  // the opposite order. A relayed answer must come from the relay the packet went to; a direct one
  // from the same ip and port, with the two exceptions below.
  if (Item.ViaRelay) return P.Ip == Item.RelayIp && P.Port == Item.RelayPort;
  if (P.Ip == Item.Ip && P.Port == Item.Port) return true;
  std::lock_guard l(FAddrLock);
  if (P.Ip == 0 && PeerId == CommServerId) {
    // Sent to the relay by name through the proxy.
    auto it = FAddrs.find(CommServerId);
    return P.Port == Item.Port && it != FAddrs.end() && it->second.Ip == Item.Ip;
  }
  if (PeerId > 0 && FPublicIp != 0) {
    // Behind the same translator a peer answers from its local address.
    auto it = FAddrs.find(PeerId);
    return it != FAddrs.end() && it->second.Known && it->second.Ip == FPublicIp;
  }
  return false;
}

bool TCommEngine::PendingAnswered(int32_t PeerId, uint16_t Ref, uint16_t Code, const TCommItem& Item,
                                  TCommBytes* Packet, bool CheckSource) {
  if (Ref == 0) return false;
  // Looks without settling: the packet under Ref must have been sent with Code. The copy is made
  // under the lock, as the entry may go as soon as that is released.
  std::lock_guard l(FPendingLock);
  auto it = FPending.find({PeerId, Ref});
  if (it == FPending.end()) return false;
  TCommPacketView v{it->second.Packet.data(), it->second.Packet.size()};
  if (v.Length < CommHeaderSize + 4 || v.Code() != Code) return false;
  if (CheckSource && !SourceMatches(it->second, PeerId, Item)) return false;
  if (Packet) *Packet = it->second.Packet;
  return true;
}

bool TCommEngine::Settle(int32_t PeerId, uint16_t Ref, bool IsAck, const TCommItem& Item) {
  std::lock_guard l(FPendingLock);
  auto it = FPending.find({PeerId, Ref});
  if (it == FPending.end()) return false;
  // An acknowledgement counts only from where the packet went.
  if (IsAck && !SourceMatches(it->second, PeerId, Item)) return false;
  // An acknowledged request that awaits a reply is no longer resent but stays; ResendPass goes on
  // counting, so it still times out when the reply doesn't come. A reply erases the entry whatever
  // WaitReply says.
  if (IsAck && it->second.WaitReply) {
    it->second.Resend = false;
  } else {
    WipePending(it->second);
    FPending.erase(it);
  }
  return true;
}

bool TCommEngine::Remove(int32_t PeerId, uint16_t Ref) {
  std::lock_guard l(FPendingLock);
  auto it = FPending.find({PeerId, Ref});
  if (it == FPending.end()) return false;
  WipePending(it->second);
  FPending.erase(it);
  return true;
}

TCommEngine::TAcceptance TCommEngine::Accept(int32_t PeerId, uint16_t Sequence, int32_t& Forgotten) {
  Forgotten = CommAddressOnlyId;
  std::lock_guard l(FSeqLock);
  auto it = FPeerStates.find(PeerId);
  if (it == FPeerStates.end()) {
    // An unnumbered packet needs no record; a numbered one from a sender
    // that has none gets one if there is room for it.
    if (Sequence == 0) return TAcceptance::Taken;
    if (!MakeRoomForQuietPeer(Forgotten)) return TAcceptance::NoRoom;
    it = FPeerStates.emplace(PeerId, TPeerState{}).first;
    // Known by hearing alone, so it may be forgotten when room is needed, until NextSeq numbers a
    // packet towards it.
    it->second.Quiet = true;
    FQuietPeers.push_front(PeerId);
    it->second.At = FQuietPeers.begin();
  }
  TPeerState& st = it->second;
  if (Sequence != 0 && !st.HeardNumbered) {
    st.HeardNumbered = true;
    // A forgotten peer goes on numbering where it was, well past what a
    // zeroed record awaits, whichever side wrote first after: its window
    // opens at the number it brings.
    constexpr uint16_t Span = sizeof(TCommPeerSequence::Gaps) / sizeof(uint16_t) + 1;
    // If Span were 17, number 500 would put the highest at 483. A number not above Span is left to
    // the zeroed record.
    if (FPeersForgotten && Sequence > Span) st.Seq.HighestSeq = static_cast<uint16_t>(Sequence - Span);
  }
  st.LastHeard = NowMs();
  // Keeps the list ordered by last hearing, on which MakeRoomForQuietPeer relies; splice leaves
  // st.At valid.
  if (st.Quiet) FQuietPeers.splice(FQuietPeers.begin(), FQuietPeers, st.At);
  if (Sequence == 0) return TAcceptance::Taken;
  return CommAcceptSequence(st.Seq, Sequence) ? TAcceptance::Taken : TAcceptance::Refused;
}

namespace {
uint64_t PacketDigest(const TCommPacketView& P) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (size_t i = 0; i < P.Length; ++i) h = (h ^ P.P[i]) * 1099511628211ull;
  return h;
}
}  // namespace

TCommEngine::TTakenPacket TCommEngine::TakenRecord(const TCommItem& Item) {
  return {Item.Packet.Sequence(), Item.Ip, Item.ViaRelay ? Item.RelayIp : 0, Item.Port,
          Item.ViaRelay ? Item.RelayPort : uint16_t(0), PacketDigest(Item.Packet)};
}

void TCommEngine::RememberTaken(const TCommItem& Item) {
  TTakenPacket t = TakenRecord(Item);
  std::lock_guard l(FSeqLock);
  auto it = FPeerStates.find(Item.Packet.SenderId());
  if (it == FPeerStates.end()) return;
  TTakenPackets& r = it->second.Taken;
  // A ring: once it is full the oldest record is overwritten, so a copy that comes very late is no
  // longer recognised.
  r.Last[r.Next] = t;
  r.Next = (r.Next + 1) % r.Last.size();
}

bool TCommEngine::TakenBefore(const TCommItem& Item) {
  TTakenPacket t = TakenRecord(Item);
  std::lock_guard l(FSeqLock);
  auto it = FPeerStates.find(Item.Packet.SenderId());
  if (it == FPeerStates.end()) return false;
  // The same bytes from the same place: the sender's own copy, not one made up.
  for (const TTakenPacket& k : it->second.Taken.Last)
    if (k.Seq == t.Seq && k.Digest == t.Digest && k.Ip == t.Ip && k.Port == t.Port && k.RelayIp == t.RelayIp &&
        k.RelayPort == t.RelayPort)
      return true;
  return false;
}

void TCommEngine::Readdress(int32_t PeerId, uint32_t RelayIp, uint16_t RelayPort, uint32_t TargetIp,
                            uint16_t TargetPort) {
  std::lock_guard l(FPendingLock);
  // Keys sort by peer, then tag, so the peer's packets form one run starting at tag 0.
  for (auto it = FPending.lower_bound({PeerId, 0}); it != FPending.end() && it->first.first == PeerId; ++it) {
    // Only packets wrapped for a relay: others went to the relay server or
    // straight to the peer, and the new relay is no place for them.
    TCommBytes& pkt = it->second.Packet;
    if (pkt.size() < CommHeaderSize + 10 || CommGet16(&pkt[9]) != ccRelayWrap) continue;
    it->second.Ip = RelayIp;
    it->second.Port = RelayPort;
    // The target as the new relay sees the peer.
    if (TargetIp != 0) CommPut32(&pkt[CommHeaderSize + 4], TargetIp);
    CommPut16(&pkt[CommHeaderSize + 8], TargetPort);
  }
}

void TCommEngine::ResendPass() {
  uint16_t now = NowSeconds();
  std::unique_lock l(FPendingLock);
  auto it = FPending.begin();
  while (it != FPending.end()) {
    if (FStopTimer && FSetup.Threads) break;
    TCommPendingPacket& p = it->second;
    // The cast keeps the difference right over the wrap: sent at 65535, now 0 gives 1.
    if (static_cast<uint16_t>(now - p.LastSent) < 1) {
      ++it;
      continue;
    }
    // The first send counted as 1 and about one a second follows, so after 20 sends the packet is
    // given up, some 20 seconds after it first went out.
    if (p.SendCount >= MaxSends) {
      auto key = it->first;
      TCommUnanswered rec;
      rec.PeerId = key.first;
      rec.Ip = p.Ip;
      rec.Port = p.Port;
      rec.Packet = std::move(p.Packet);
      FPending.erase(it);
      // The entry is out of the map and the lock open before the handler runs, because it may send
      // and register packets itself. Iterators may be stale afterwards, so the walk goes on from
      // the key after this one.
      l.unlock();
      OnSendTimeout(rec);
      if (!rec.Packet.empty() && CommGet16(&rec.Packet[9]) == ccLogin) SecureZero(rec.Packet.data(), rec.Packet.size());
      l.lock();
      it = FPending.upper_bound(key);
      continue;
    }
    if (p.Resend) Transmit(p.Ip, p.Port, p.Packet.data(), p.Packet.size());
    ++p.SendCount;
    p.LastSent = now;
    ++it;
  }
}

void TCommEngine::OnSendTimeout(const TCommUnanswered& Record) {
  TCommPacketView v = Record.View();
  if (v.Length < CommHeaderSize + 4) return;
  // The time-out goes to the handler of the request's code plus 1000, so code 5 goes to 1005. The
  // host hears of it after the handler is done.
  FindCommandHandler(static_cast<uint16_t>(v.Code() + 1000), this).OnTimeout(*this, Record);
  NotifyPacket(v, CommFlagUnanswered);
}

// ---- receive path ------------------------------------------------------------------

void TCommEngine::Receive(const uint8_t* Data, size_t Length, uint32_t Ip, uint16_t Port) {
  // Header, code and ref, and a length that agrees with the datagram.
  if (Length < CommHeaderSize + 4 || Length > CommReceiveBuffer) return;
  TCommItem item;
  item.Ip = Ip;
  item.Port = Port;
  item.Packet = TCommPacketView{Data, Length};
  if (item.Packet.DeclaredLength() != Length) return;

  // Through a proxy the relay server's ip is learnt from the first answer to
  // the pending login.
  if (FOwnState == nsProxy && item.Packet.SenderId() == CommServerId && Port == FRelayPort) {
    uint16_t ref = item.Packet.Ref();
    bool fix = false;
    {
      std::lock_guard l(FLoginLock);
      fix = FLoginWaiting && FLoginSeq != 0 && ref == FLoginSeq;
    }
    if (fix) {
      std::lock_guard l(FAddrLock);
      TCommAddress& a = FAddrs[CommServerId];
      if (a.Ip == 0) a = TCommAddress{Ip, FRelayPort, nsRelayServer, 1};
    }
  }

  if (item.Packet.Code() == ccRelayUnwrap) {
    // A relay's 23: the inner packet, as if it came from the origin.
    if (Length < CommWrapOffset + CommHeaderSize + 4) return;
    TCommPacketView inner{Data + CommWrapOffset, Length - CommWrapOffset};
    if (inner.DeclaredLength() != inner.Length) return;
    item.ViaRelay = true;
    item.RelayIp = Ip;
    item.RelayPort = Port;
    // The origin's ip and port stand in the outer packet, so they must be read before item.Packet
    // is replaced. From here on the item looks like a direct one, apart from ViaRelay and the
    // relay's address, which SourceMatches compares.
    item.Ip = item.Packet.U32(4);
    item.Port = item.Packet.U16(8);
    item.Packet = inner;
  }
  if (item.Packet.Code() == ccFileBlock) {
    ReceiveBlock(item);
    return;
  }
  // A block relayed between two other clients: unnumbered, and no news for
  // the host, so it takes the short way the packet layer would take it.
  const TCommPacketView& p = item.Packet;
  // A wrap begins with code (2), ref (2), ip (4) and port (2), so the inner packet starts at 10,
  // and its length word at 11 must cover exactly the rest.
  if (IsWrappedBlock(p) && !item.ViaRelay && p.Sequence() == 0 && p.Ref() == 0 &&
      p.PayloadSize() >= 10 + CommHeaderSize + 4 && CommGet16(p.Payload() + 10 + 1) == p.PayloadSize() - 10) {
    ForwardWrapped(item);
    return;
  }
  OnPacket(item);
}

void TCommEngine::OnPacket(const TCommItem& Item) {
  const TCommPacketView& p = Item.Packet;
  int32_t sender = p.SenderId();
  uint16_t seq = p.Sequence(), ref = p.Ref(), code = p.Code();
  if (!CheckPacket(Item)) {
    // A copy may fail a check that the first one passed. If the packet was taken before, it is
    // acknowledged again, in case the first acknowledgement was lost, and goes no further.
    if (seq != 0 && TakenBefore(Item)) SendPayload(sender, TCommPayload(ccAck, seq), {});
    return;
  }
  int32_t forgotten;
  TAcceptance taken = Accept(sender, seq, forgotten);
  if (forgotten != CommAddressOnlyId) ForgetQuietPeer(forgotten);
  // No room to remember it: unacknowledged, so its sender tries again
  // rather than count on a packet this side could take twice.
  if (taken == TAcceptance::NoRoom) return;
  // Refused numbers are acknowledged as well: a repeat may mean the acknowledgement got lost, and
  // without one the sender would go on resending.
  if (seq != 0) SendPayload(sender, TCommPayload(ccAck, seq), {});
  // A numbered answer the window turns away settles nothing: its request
  // stays pending and times out instead of waiting for ever.
  if (taken != TAcceptance::Taken) return;
  if (seq != 0) RememberTaken(Item);
  if (code == ccReceiverProgress && RepeatedProgress(Item)) return;
  bool pending = false;
  // Must come after the window and before the handler. The result decides on the notice: an answer
  // whose ref settles nothing still reaches its handler but not the host.
  if (ref != 0) pending = Settle(sender, ref, code == ccAck, Item);
  FindCommandHandler(code, this).OnReceive(*this, Item);
  // A relayed data block is no news for the relay's host.
  bool relayedBlock = IsWrappedBlock(p);
  if ((ref == 0 || pending) && !relayedBlock) NotifyPacket(p, CommFlagReceived);
}

namespace {
constexpr uint64_t ProgressRepeatMs = 1500;
}  // namespace

bool TCommEngine::RepeatedProgress(const TCommItem& Item) {
  const TCommPacketView& p = Item.Packet;
  if (!p.Has(4, 10)) return false;
  std::array<uint8_t, 10> data;
  std::memcpy(data.data(), p.Payload() + 4, data.size());
  uint64_t now = NowMs();
  std::lock_guard l(FProgressLock);
  // With a report taken at 10000, the same bytes at 10200 are dropped and leave the time alone, so
  // at 11600 they count again: 1600 is not under 1500.
  TLastProgress& last = FLastProgress[p.SenderId()];
  // A report comes every 3 s; the same bytes within half of that are a copy.
  bool repeated = last.Time != 0 && last.Data == data && now - last.Time < ProgressRepeatMs;
  if (!repeated) last = TLastProgress{data, now};
  return repeated;
}

// ---- login ---------------------------------------------------------------------------

void TCommEngine::SignalLogin(int Result) {
  std::lock_guard l(FLoginLock);
  if (!FLoginWaiting) return;
  FLoginResult = Result;
  FLoginSignalled = true;
  FLoginCv.notify_all();
}

int TCommEngine::Login(const char* UserId, const char* Password) {
  auto wait = [&] {
    std::unique_lock l(FLoginLock);
    // There is no time limit, so a login or probe must end in SignalLogin, time-outs included, or
    // Start would not return. The flag makes a signal count that came before the wait began.
    FLoginCv.wait(l, [&] { return FLoginSignalled; });
    FLoginSignalled = false;
    return FLoginResult;
  };
  uint8_t user[30] = {}, pass[20] = {};
  // At most 29 and 19 characters are copied into zeroed fields, so both fields end in a zero and
  // longer input is cut.
  std::memcpy(user, UserId, strnlen(UserId, 29));
  std::memcpy(pass, Password, strnlen(Password, 19));
  TCommPayload login(ccLogin);
  login.Bytes(user, 30).Bytes(pass, 20);
  SecureZero(pass, sizeof pass);
  uint16_t seq = NextSeq(CommServerId);
  {
    // Set before sending, because SignalLogin drops results while FLoginWaiting is false, and
    // Receive matches the answer's ref with FLoginSeq.
    std::lock_guard l(FLoginLock);
    FLoginWaiting = true;
    FLoginSignalled = false;
    FLoginResult = -1;
    FLoginSeq = seq;
  }
  TCommBytes pkt = CommBuildPacket(FOwnId, seq, login);
  SecureZero(login.Data().data(), login.Data().size());
  int sent = Route(CommServerId, std::move(pkt), {1, 1});
  int result = sent == 0 ? wait() : -1;
  {
    std::lock_guard l(FLoginLock);
    FLoginSeq = 0;
  }
  // The login packet holds the password: it goes whatever the outcome.
  Remove(CommServerId, seq);
  if (result == 0 || result == 4) {
    // 0 and 4 both let the login go on. The value is kept, since the probe's wait overwrites
    // FLoginResult: login 4 with probe 0 returns 4, with another probe result -1.
    int base = result;
    uint8_t state = FOwnState;
    if (state != nsOpen && state != nsProxy) {
      uint32_t relayIp;
      {
        std::lock_guard l(FAddrLock);
        relayIp = FAddrs[CommServerId].Ip;
      }
      uint16_t probe = NextSeq(CommAddressOnlyId);
      {
        std::lock_guard l(FLoginLock);
        FProbeSeq = probe;
        FLoginSignalled = false;
        FLoginResult = -1;
      }
      TCommBytes p2 = CommBuildPacket(FOwnId, probe, TCommPayload(ccPortProbe));
      DirectSend(CommAddressOnlyId, relayIp, static_cast<uint16_t>(FRelayPort + 1), std::move(p2), {1, 1});
      int r = wait();
      {
        std::lock_guard l(FLoginLock);
        FProbeSeq = 0;
      }
      Remove(CommAddressOnlyId, probe);
      result = r == 0 ? base : -1;
    }
    if (result == 0 || result == 4) {
      SendPayload(CommServerId, TCommPayload(ccNatState).U8(FOwnState), {1, 0});
      FLocalIp = FSetup.LocalAddress ? FSetup.LocalAddress() : CommFirstLocalAddress();
      FLoggedIn = true;
    }
  }
  {
    std::lock_guard l(FLoginLock);
    FLoginWaiting = false;
  }
  return result;
}

bool TCommEngine::IsOwnAddress(uint32_t Ip) {
  std::vector<uint32_t> own = FSetup.OwnAddresses ? FSetup.OwnAddresses() : CommOwnAddresses();
  return std::find(own.begin(), own.end(), Ip) != own.end();
}

// ---- entry points ------------------------------------------------------------------------

int TCommEngine::Start(const TCommConfig* Config) {
  if (!Config) return -1;
  TCommConfig c;
  // Works on a copy, which holds the password and is wiped on both ways out below.
  std::memcpy(&c, Config, sizeof c);
  if (c.NotifyProc) {
    std::lock_guard l(FCallbackLock);
    FCallbacks.push_back({0, 65535, c.NotifyProc});
  }
  FRelayHost.assign(c.RelayHost, strnlen(c.RelayHost, sizeof c.RelayHost));
  FRelayPort = c.RelayPort;
  {
    std::lock_guard l(FAddrLock);
    uint32_t ip = 0;
    // Through a proxy the name isn't resolved here: the ip stays 0 until Receive fills it in from
    // the answer to the login.
    if (!c.UseSocks5) ip = FSetup.Resolve ? FSetup.Resolve(FRelayHost) : CommResolve(FRelayHost);
    FAddrs[CommServerId] = TCommAddress{ip, c.RelayPort, nsRelayServer, 1};
  }
  bool haveTransport;
  {
    std::lock_guard l(FTransportLock);
    haveTransport = FTransport != nullptr;
  }
  if (!haveTransport) {
    std::unique_ptr<TCommTransport> t;
    if (FSetup.MakeTransport)
      t = FSetup.MakeTransport(c);
    else if (c.UseSocks5)
      t.reset(new TCommSocksTransport(c, FSetup.IniFile));
    else
      t.reset(new TCommUdpTransport(FSetup.IniFile));
    if (c.UseSocks5) FOwnState = nsProxy;
    int r = t->Open();
    if (r != 0) {
      SecureZero(&c, sizeof c);
      return r;
    }
    {
      std::lock_guard l(FTransportLock);
      FTransport = std::move(t);
    }
    FKeepAlives = 0;
    // The transport is in place before this, as ReceiveLoop fetches it once at its start. Login
    // below waits for an answer, so something must be receiving by then; without Threads the owner
    // has to call Receive and TimerTick.
    if (FSetup.Threads) {
      FStopReceive = false;
      FStopTimer = false;
      FReceiveThread = std::thread([this] { ReceiveLoop(); });
      FTimerThread = std::thread([this] { TimerLoop(); });
    }
  }
  int r = Login(c.UserId, c.Password);
  SecureZero(&c, sizeof c);
  return r;
}

int TCommEngine::Stop() {
  // Joins the receive and timer threads, so it must not be called from a notice callback running
  // on one of them.
  std::shared_ptr<TCommTransport> t;
  {
    std::lock_guard l(FTransportLock);
    t = FTransport;
  }
  if (t) {
    // A thread blocked in a receive wakes only when the socket is shut down.
    FStopReceive = true;
    t->Shutdown();
    if (FReceiveThread.joinable()) FReceiveThread.join();
    t->Close();
    std::lock_guard l(FTransportLock);
    FTransport.reset();
  }
  {
    std::lock_guard l(FCallbackLock);
    FCallbacks.clear();
  }
  {
    std::lock_guard l(FSeqLock);
    FPeerStates.clear();
    FQuietPeers.clear();
    FPeersForgotten = false;
  }
  {
    std::lock_guard q(FAddrQueueLock);
    FAddrQueues.clear();
  }
  {
    std::lock_guard l(FAddrLock);
    FAddrs.clear();
  }
  {
    std::lock_guard l(FRouteLock);
    FRoutes.clear();
  }
  ResetCandidates();
  {
    std::lock_guard l(FPairLock);
    FPairs.clear();
  }
  FStopTimer = true;
  if (FTimerThread.joinable()) FTimerThread.join();
  FLoggedIn = false;
  FOwnState = nsUnknown;
  return 0;
}

int TCommEngine::SendData(int32_t PeerId, const void* Data, uint16_t Size, uint8_t WaitReply) {
  if (!Data || Size < CommMinHostPayload || Size > CommMaxHostPayload) return -1;
  // Numbered and sent with the wish for an acknowledgement; a nonzero WaitReply holds the request
  // past that until a reply comes.
  uint16_t seq = NextSeq(PeerId);
  TCommBytes pkt = CommBuildPacket(FOwnId, seq, static_cast<const uint8_t*>(Data), Size);
  return Route(PeerId, std::move(pkt), {1, WaitReply ? 1u : 0u});
}

int TCommEngine::ResetPeer(int32_t PeerId) {
  {
    // The locks are taken one after the other, not nested, so no lock order arises. Packets
    // pending for the peer stay and are still resent; its numbering starts afresh.
    std::lock_guard l(FAddrLock);
    FAddrs.erase(PeerId);
  }
  {
    std::lock_guard l(FRouteLock);
    FRoutes.erase(PeerId);
  }
  {
    std::lock_guard l(FSeqLock);
    ErasePeerState(PeerId);
  }
  return 0;
}

uint16_t TCommEngine::LocalPort() const {
  std::lock_guard l(FTransportLock);
  return FTransport ? FTransport->LocalPort() : 0;
}

uint8_t TCommEngine::RouteState(int32_t PeerId) {
  std::lock_guard l(FRouteLock);
  auto it = FRoutes.find(PeerId);
  return it == FRoutes.end() ? 0 : it->second.State;
}

bool TCommEngine::AddressKnown(int32_t PeerId) {
  std::lock_guard l(FAddrLock);
  auto it = FAddrs.find(PeerId);
  return it != FAddrs.end() && it->second.Known;
}

size_t TCommEngine::PendingCount() { return SizeUnder(FPendingLock, FPending); }

size_t TCommEngine::RelayPairCount() { return SizeUnder(FPairLock, FPairs); }

TCommPeerSequence TCommEngine::Sequence(int32_t PeerId) {
  std::lock_guard l(FSeqLock);
  auto it = FPeerStates.find(PeerId);
  return it == FPeerStates.end() ? TCommPeerSequence{} : it->second.Seq;
}

size_t TCommEngine::RouteCount() { return SizeUnder(FRouteLock, FRoutes); }

size_t TCommEngine::PeerStateCount() { return SizeUnder(FSeqLock, FPeerStates); }

size_t TCommEngine::QuietPeerCount() { return SizeUnder(FSeqLock, FQuietPeers); }

// ---- threads ------------------------------------------------------------------------------

void TCommEngine::ReceiveLoop() {
  std::shared_ptr<TCommTransport> t;
  {
    std::lock_guard l(FTransportLock);
    t = FTransport;
  }
  // Datagrams are taken as many as are queued at once; trains the kernel
  // coalesced need larger buffers, and fewer of them carry more.
  constexpr int MaxBatch = 32;
  const uint32_t capacity = t->ReceiveCapacity();
  const int batch = capacity > CommReceiveBuffer ? 8 : MaxBatch;
  std::vector<uint8_t> buf(static_cast<size_t>(capacity) * static_cast<size_t>(batch));
  TCommDatagram d[MaxBatch];
  for (int i = 0; i < batch; ++i) d[i].Data = buf.data() + static_cast<size_t>(i) * capacity;
  while (!FStopReceive) {
    int n = t->ReceiveMany(d, batch, capacity);
    if (n <= 0) {
      // An error may come back at once, so the pause keeps a failing socket from spinning the
      // thread.
      if (!FStopReceive) Sleep(1);
      continue;
    }
    // Blocks relayed on from a batch leave as trains; anything else this
    // thread sends goes at once, and apart from what follows (a copy sent
    // apart must reach the next hop apart).
    TTrainScope train(*this);
    for (int i = 0; i < n && !FStopReceive; ++i)
      CommEachDatagram(d[i], [&](const uint8_t* P, uint32_t Length) {
        // CommEachDatagram cuts a coalesced buffer into its datagrams; one whose length word
        // disagrees with its size is dropped alone.
        if (Length <= 3 || Length < CommHeaderSize || CommGet16(P + 1) != Length) return;
        Receive(P, Length, d[i].Ip, d[i].Port);
        if (!IsWrappedBlock(TCommPacketView{P, Length})) train.Flush();
      });
  }
}

void TCommEngine::TimerLoop() {
  while (!FStopTimer) {
    Sleep(ScaleTimeout(100));
    // Checked again after the sleep, so no tick starts when Stop has set the flag during it.
    if (FStopTimer) break;
    TimerTick();
  }
}

void TCommEngine::TimerTick() {
  ++FTick;
  ResendPass();
  // A tick is 100 ms of library time: 100 make 10 seconds, 6000 make 10 minutes and 30 make 3
  // seconds. ResendPass runs on each tick but leaves a packet alone until the count of seconds has
  // moved on.
  if (FTick % 100 == 0) Maintenance();
  if (FTick % 6000 == 0) ExpiryPass();
  if (FTick % 30 == 0) ProgressPass();
}
