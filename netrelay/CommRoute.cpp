// Path choice, probing, relaying and route maintenance.
#include <algorithm>

#include "netrelay/CommEngine.h"

namespace {
// Unanswered keep-alives before the relay server counts as lost, and missed
// maintenance runs before a path does.
constexpr uint8_t KeepAliveLimit = 30;
// Misses is raised before it is compared, so a path still gets keep-alives on two runs and is
// given up on the third, unless the count was reset in between.
constexpr uint8_t RouteMissLimit = 3;
// A relay pair nobody used for this long is forgotten.
constexpr uint64_t RelayPairLapseMs = 60000;
}  // namespace

// Returns 0 for a packet parked until an address or a path is known, -1 when no path fits the two
// address kinds, and otherwise what the path's send returns. A 0 therefore does not mean that the
// packet has left: FailRoute may still drop it.
int TCommEngine::Route(int32_t PeerId, TCommBytes Packet, TCommSendOptions O) {
  // Packets without a peer go to explicit addresses, never through here.
  if (PeerId == CommAddressOnlyId) return -1;
  TCommAddress a;
  bool known = false, request = false;
  {
    // Both locks span the lookup and the queueing, so that an address cannot turn up between
    // finding none and parking the packet. FAddrQueueLock comes first; code that holds both must
    // keep this order or risk a deadlock.
    std::lock_guard q(FAddrQueueLock);
    std::lock_guard l(FAddrLock);
    auto it = FAddrs.find(PeerId);
    known = it != FAddrs.end() && it->second.Known;
    if (known) {
      a = it->second;
    } else {
      // Address requests go to the server themselves, so waiting here for the server's own address
      // would never end.
      if (PeerId == CommServerId) return -1;
      auto qi = FAddrQueues.find(PeerId);
      // Tested before the next line creates the queue: only the packet that opens it sends an
      // address request, and later ones just line up behind it.
      request = qi == FAddrQueues.end();
      FAddrQueues[PeerId].push_back({std::move(Packet), O});
    }
  }
  if (!known) {
    if (request) SendPayload(CommServerId, TCommPayload(ccAddressRequest).U32(static_cast<uint32_t>(PeerId)), {1, 1});
    return 0;
  }
  uint8_t s = FOwnState, k = a.Kind;
  enum { Direct, Probed, Relayed, Refused } mode = Refused;
  if (PeerId == CommServerId) {
    mode = Direct;
  } else if (s == nsProxy) {
    mode = k == nsRelayServer || k == nsOpen ? Direct : k >= 1 && k <= 5 ? Relayed : Refused;
  } else {
    switch (k) {
      case nsOpen: mode = s == nsOpen ? Direct : Probed; break;
      case nsConePort: mode = s == nsSymmetric ? Relayed : Probed; break;
      case nsSymmetric:
        // Two symmetric sides with different public addresses need a relay; behind the same public
        // address they probe instead, as an open side does with a symmetric peer.
        mode = (s == nsConePort || s == nsSymmetric) && a.Ip != FPublicIp ? Relayed : Probed;
        break;
      case nsProxy: mode = Relayed; break;
      case nsRelayServer: mode = Direct; break;
      default: mode = Refused;
    }
  }
  switch (mode) {
    case Direct: return DirectSend(PeerId, a.Ip, a.Port, std::move(Packet), O);
    case Probed: return ProbedPath(PeerId, a, std::move(Packet), O);
    case Relayed: return RelayedPath(PeerId, a, std::move(Packet), O);
    default: return -1;
  }
}

int TCommEngine::ProbedPath(int32_t PeerId, const TCommAddress& A, TCommBytes Packet, TCommSendOptions O) {
  {
    std::unique_lock l(FRouteLock);
    auto it = FRoutes.find(PeerId);
    if (it != FRoutes.end() && it->second.State == rsDirect) {
      // Copied while the lock is held, because the route may change once it is released, and the
      // send runs without it.
      uint32_t ip = it->second.Ip;
      uint16_t port = it->second.Port;
      l.unlock();
      return DirectSend(PeerId, ip, port, std::move(Packet), O);
    }
    if (it != FRoutes.end() && it->second.State != rsFailed) {
      it->second.Queue.push_back({std::move(Packet), O});
      return 0;
    }
    // No route yet, or a failed one: this packet starts the probing, and those that follow only
    // join the queue. OpenDirect or OpenRelayed sends the queue on, FailRoute empties it.
    TCommRoute& r = FRoutes[PeerId];
    r.Queue.push_back({std::move(Packet), O});
    r.Ip = A.Ip;
    r.Port = A.Port;
    r.State = rsProbing;
  }
  uint8_t s = FOwnState, k = A.Kind;
  if (!(k == nsSymmetric || s == nsOpen || s == nsProxy)) {
    TCommPayload probe(ccProbe);
    probe.U32(FPublicIp).U16(FPublicPort).U32(FLocalIp).U16(LocalPort()).U32(static_cast<uint32_t>(PeerId));
    DirectSend(PeerId, A.Ip, A.Port, CommBuildPacket(FOwnId, NextSeq(PeerId), probe), {1, 1});
  }
  // A symmetric side asks for an introduction only to a symmetric peer behind its own public
  // address; other sides ask unless the peer is open or a proxy. Two cone sides thus send both the
  // probe and the introduction, while a symmetric side facing an open peer sends the probe alone.
  bool intro = s == nsSymmetric ? k == nsSymmetric && A.Ip == FPublicIp : !(k == nsOpen || k == nsProxy);
  if (intro) {
    uint16_t tag = NextSeq(PeerId);
    TCommPayload p(ccIntroduce);
    p.U16(tag).U32(A.Ip).U16(A.Port).U32(static_cast<uint32_t>(PeerId)).U32(FPublicIp).U16(FPublicPort);
    p.U32(FLocalIp).U16(LocalPort());
    TCommAddress relay;
    {
      std::lock_guard l(FAddrLock);
      relay = FAddrs[CommServerId];
    }
    SendTagged(PeerId, tag, relay.Ip, relay.Port, p);
  }
  return 0;
}

int TCommEngine::SendWrapped(int32_t PeerId, uint32_t RelayIp, uint16_t RelayPort, uint32_t TargetIp,
                             uint16_t TargetPort, const TCommBytes& Packet, TCommSendOptions O) {
  TCommPayload w(ccRelayWrap);
  w.U32(TargetIp).U16(TargetPort).Bytes(Packet.data(), Packet.size());
  // The wrapper carries sequence 0, which CommAcceptSequence takes without touching its record.
  // The peer's numbering lives in the inner packet, at bytes 7 and 8 of its header, and that
  // number is the one tracked for the acknowledgement.
  TCommBytes outer = CommBuildPacket(FOwnId, 0, w);
  uint16_t inner = CommGet16(&Packet[7]);
  // Recorded before the send, so that a quick answer finds its entry. What is stored is the
  // wrapped packet with the target inside it, which is why OpenRelayed has to readdress pending
  // packets when a path moves.
  if (O.WantAck && inner != 0) AddPending(PeerId, inner, RelayIp, RelayPort, outer, O.WaitReply != 0);
  return Transmit(RelayIp, RelayPort, outer.data(), outer.size());
}

int TCommEngine::RelayedPath(int32_t PeerId, const TCommAddress& A, TCommBytes Packet, TCommSendOptions O) {
  {
    std::unique_lock l(FRouteLock);
    auto it = FRoutes.find(PeerId);
    if (it != FRoutes.end() && it->second.State == rsRelayed) {
      TCommRoute r = TCommRoute{{}, it->second.Ip, it->second.Port, it->second.PeerIp, it->second.PeerPort};
      l.unlock();
      return SendWrapped(PeerId, r.Ip, r.Port, r.PeerIp ? r.PeerIp : A.Ip, r.PeerPort, Packet, O);
    }
    if (it != FRoutes.end() && (it->second.State == rsRelayWaiting || it->second.State == rsRelayRequested)) {
      it->second.Queue.push_back({std::move(Packet), O});
      return 0;
    }
    TCommRoute& r = FRoutes[PeerId];
    r.Queue.push_back({std::move(Packet), O});
    // ArrangeRelay picks up routes in this state once a relay is confirmed. It takes FRouteLock
    // itself, hence the call after this block has ended.
    r.State = rsRelayWaiting;
  }
  ArrangeRelay();
  return 0;
}

void TCommEngine::SendQueueDirect(int32_t PeerId, std::deque<TQueued> Queue, uint32_t Ip, uint16_t Port) {
  for (TQueued& q : Queue) DirectSend(PeerId, Ip, Port, std::move(q.Packet), q.Options);
}

void TCommEngine::SendQueueWrapped(int32_t PeerId, std::deque<TQueued> Queue, uint32_t RelayIp, uint16_t RelayPort,
                                   uint32_t TargetIp, uint16_t TargetPort) {
  for (TQueued& q : Queue) SendWrapped(PeerId, RelayIp, RelayPort, TargetIp, TargetPort, q.Packet, q.Options);
}

void TCommEngine::OpenDirect(int32_t PeerId, uint32_t Ip, uint16_t Port, bool Create) {
  std::deque<TQueued> queue;
  {
    std::lock_guard l(FRouteLock);
    auto it = FRoutes.find(PeerId);
    if (it == FRoutes.end()) {
      if (!Create) return;
      it = FRoutes.emplace(PeerId, TCommRoute{}).first;
    }
    it->second.Ip = Ip;
    it->second.Port = Port;
    it->second.State = rsDirect;
    it->second.Misses = 0;
    // Taken under the same lock that sets rsDirect: a packet routed earlier is in this queue, and
    // one routed later sees the open path, so none is stranded.
    queue.swap(it->second.Queue);
  }
  SendQueueDirect(PeerId, std::move(queue), Ip, Port);
}

void TCommEngine::OpenRelayed(int32_t PeerId, uint32_t RelayIp, uint16_t RelayPort, uint32_t PeerIp,
                              uint16_t PeerPort) {
  std::deque<TQueued> queue;
  bool retarget = false;
  {
    std::lock_guard l(FRouteLock);
    TCommRoute& r = FRoutes[PeerId];
    // A path moved to another relay by the peer's request (a 9 or a 1008
    // before this side heard of a new list) leaves packets pending through
    // the former one, whose copies the peer no longer takes: they move too.
    bool moved = r.State == rsRelayed &&
                 (r.Ip != RelayIp || r.Port != RelayPort || r.PeerIp != PeerIp || r.PeerPort != PeerPort);
    r.Ip = RelayIp;
    r.Port = RelayPort;
    r.PeerIp = PeerIp;
    r.PeerPort = PeerPort;
    r.Misses = 0;
    r.State = rsRelayed;
    // Retarget marks a path that Maintenance gave up here, moved one that the peer shifted. Either
    // way pending packets still name the former relay.
    retarget = r.Retarget || moved;
    r.Retarget = 0;
    queue.swap(r.Queue);
  }
  if (retarget) Readdress(PeerId, RelayIp, RelayPort, PeerIp, PeerPort);
  SendQueueWrapped(PeerId, std::move(queue), RelayIp, RelayPort, PeerIp, PeerPort);
}

void TCommEngine::FailRoute(int32_t PeerId, uint16_t Notice, bool OnlyIfNotDirect) {
  bool failed = false;
  {
    std::lock_guard l(FRouteLock);
    auto it = FRoutes.find(PeerId);
    // With OnlyIfNotDirect, a failure that arrives late cannot tear down a direct path opened in
    // the meantime.
    if (it == FRoutes.end() || (OnlyIfNotDirect && it->second.State == rsDirect)) return;
    it->second.State = Notice == cnNoRelayPath ? rsRelayFailed : rsFailed;
    it->second.Queue.clear();
    failed = true;
  }
  if (failed) NotifyPeer(Notice, PeerId);
}

void TCommEngine::ResetCandidates() {
  std::lock_guard l(FCandLock);
  FCands.clear();
  FListRequested = FCandidateAsked = FRelayConfirmed = false;
  FObservedPort = 0;
}

void TCommEngine::FailWaitingRelays() {
  std::vector<int32_t> failed;
  {
    std::lock_guard l(FRouteLock);
    for (auto& [peer, r] : FRoutes)
      if (r.State == rsRelayWaiting) {
        r.State = rsRelayFailed;
        r.Queue.clear();
        failed.push_back(peer);
      }
  }
  for (int32_t p : failed) NotifyPeer(cnNoRelayPath, p);
}

// Takes one step per call, as far as the candidates allow: ask the server for a list, probe the
// first candidate, or, once that one is confirmed, request a relay for the waiting routes. The
// flags keep repeated calls from sending the same step twice, so it can be called whenever
// something has changed.
void TCommEngine::ArrangeRelay() {
  bool ask7 = false;
  std::vector<int32_t> request;
  TCandidate first;
  bool probe = false;
  uint16_t observed = 0;
  {
    // FRouteLock before FCandLock, the same order as in Maintenance. The sends wait until both are
    // released, since Route may lock FRouteLock again.
    std::lock_guard r(FRouteLock);
    std::lock_guard c(FCandLock);
    if (FCands.empty()) {
      if (!FListRequested) {
        FListRequested = true;
        ask7 = true;
      }
    } else if (FRelayConfirmed) {
      first = FCands.front();
      observed = FObservedPort;
      for (auto& [peer, route] : FRoutes)
        if (route.State == rsRelayWaiting) {
          // Changed under the lock, so that another call finds the route no longer waiting and
          // does not request it again.
          route.State = rsRelayRequested;
          request.push_back(peer);
        }
    } else if (!FCandidateAsked) {
      FCandidateAsked = true;
      first = FCands.front();
      probe = true;
    }
  }
  if (ask7) SendPayload(CommServerId, TCommPayload(ccRelayListRequest), {1, 1});
  for (int32_t peer : request) {
    uint16_t tag = NextSeq(CommServerId);
    TCommPayload p(ccRelayRequest);
    p.U16(tag).U32(first.Ip).U16(first.Port).U32(FPublicIp).U16(observed).U32(static_cast<uint32_t>(peer));
    Route(CommServerId, CommBuildPacket(FOwnId, tag, p), {1, 1});
  }
  if (probe) {
    uint16_t tag = NextSeq(CommAddressOnlyId);
    SendTagged(CommAddressOnlyId, tag, first.Ip, first.Port, TCommPayload(ccCandidateProbe).U16(tag));
  }
}

bool TCommEngine::RelayPairAllows(uint32_t FromIp, uint16_t FromPort, uint32_t ToIp, uint16_t ToPort) {
  uint64_t now = NowMs();
  std::lock_guard l(FPairLock);
  for (TRelayPair& p : FPairs) {
    // A pair lapses by time even before Maintenance erases it, and an incomplete one lets nothing
    // through. Each packet relayed in either direction renews LastUsed, so a pair in use stays
    // alive.
    if (!p.Complete || now - p.LastUsed > RelayPairLapseMs) continue;
    bool ab = p.AIp == FromIp && p.APort == FromPort && p.BIp == ToIp && p.BPort == ToPort;
    bool ba = p.BIp == FromIp && p.BPort == FromPort && p.AIp == ToIp && p.APort == ToPort;
    if (ab || ba) {
      p.LastUsed = now;
      return true;
    }
  }
  return false;
}

void TCommEngine::Maintenance() {
  uint8_t misses = static_cast<uint8_t>(FKeepAlives + 1);
  FKeepAlives = misses;
  if (misses < KeepAliveLimit) {
    TCommAddress relay;
    {
      std::lock_guard l(FAddrLock);
      relay = FAddrs[CommServerId];
    }
    SendAddressOnly(relay.Ip, relay.Port, TCommPayload(ccKeepAlive));
  } else {
    Notify(TCommPayload(cnKeepAliveLost), CommFlagUnanswered);
  }

  struct TLive {
    int32_t Peer;
    uint32_t Ip;
    uint16_t Port;
    uint32_t PeerIp;
    uint16_t PeerPort;
    bool Relayed;
  };
  // Collected under the lock and sent to afterwards, so that the transmissions do not hold up
  // routing.
  std::vector<TLive> live;
  bool rearrange = false;
  {
    std::lock_guard l(FRouteLock);
    for (auto& [peer, r] : FRoutes) {
      if (r.State == rsDirect) {
        if (++r.Misses < RouteMissLimit)
          live.push_back({peer, r.Ip, r.Port, 0, 0, false});
        else
          r.State = rsFailed;
      } else if (r.State == rsRelayed) {
        if (++r.Misses < RouteMissLimit) {
          live.push_back({peer, r.Ip, r.Port, r.PeerIp, r.PeerPort, true});
        } else {
          r.State = rsRelayWaiting;
          // Makes OpenRelayed readdress the packets still pending through the lost relay, even if
          // the new path has the same addresses.
          r.Retarget = 1;
          std::lock_guard c(FCandLock);
          // Drops the candidate only while it is still the lost relay. When two routes fail
          // through one relay in the same run, the first removes it and the second normally finds
          // another address in front, so the next candidate survives.
          if (!FCands.empty() && FCands.front().Ip == r.Ip) {
            FCands.pop_front();
            FCandidateAsked = FRelayConfirmed = false;
          }
          rearrange = true;
        }
      }
    }
  }
  for (const TLive& t : live) {
    // Sequence 0 and empty options: a keep-alive uses up no number and leaves no pending entry.
    TCommBytes pkt = CommBuildPacket(FOwnId, 0, TCommPayload(ccKeepAlive));
    if (t.Relayed)
      SendWrapped(t.Peer, t.Ip, t.Port, t.PeerIp, t.PeerPort, pkt, {});
    else
      Transmit(t.Ip, t.Port, pkt.data(), pkt.size());
  }
  if (rearrange) ArrangeRelay();

  uint64_t now = NowMs();
  std::lock_guard l(FPairLock);
  FPairs.erase(std::remove_if(FPairs.begin(), FPairs.end(),
                              [&](const TRelayPair& p) { return now - p.LastUsed > RelayPairLapseMs; }),
               FPairs.end());
}
