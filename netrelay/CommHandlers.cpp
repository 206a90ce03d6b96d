// The command dispatcher: one node per handled code, made by static
// initialisers, and the handlers of the login, route and relay codes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netrelay/CommEngine.h"

// ---- registry ---------------------------------------------------------------------

namespace {
// Nodes live inside static TRegister objects and are linked in place, so the list owns nothing and
// frees nothing.
struct TNode {
  uint16_t Code;
  TCommHandler* (*Factory)();
  TNode* Next;
};
// The head is a local static so that it exists by the time the first registrar's constructor asks
// for it, whatever order static initialisers run in.
TNode*& Head() {
  static TNode* head = nullptr;
  return head;
}
struct TRegister {
  TNode Node;
  // Each registrar puts its own node in front of the list, so a later one with the same code would
  // hide an earlier one. The list keeps the node's address, so a registrar must not be a temporary
  // or be moved.
  TRegister(uint16_t Code, TCommHandler* (*Factory)()) : Node{Code, Factory, Head()} { Head() = &Node; }
};

TCommHandler& DefaultHandler() {
  static TCommHandler h;
  return h;
}

using TReceiveFn = void (*)(TCommEngine&, const TCommItem&);
using TTimeoutFn = void (*)(TCommEngine&, const TCommUnanswered&);

// What a node without an action does.
void NoReceive(TCommEngine&, const TCommItem&) {}
void NoTimeout(TCommEngine&, const TCommUnanswered&) {}

// The two functions are template arguments, so each distinct pair gets its own class and its own
// single instance. Nodes with the same pair share one, as 23 and 60035 do, so a handler object
// must not hold state for one code.
template <TReceiveFn R, TTimeoutFn T>
class TFnHandler : public TCommHandler {
public:
  void OnReceive(TCommEngine& E, const TCommItem& I) override { R(E, I); }
  void OnTimeout(TCommEngine& E, const TCommUnanswered& U) override { T(E, U); }
  static TCommHandler* Instance() {
    static TFnHandler h;
    return &h;
  }
};
}  // namespace

TCommHandler& FindCommandHandler(uint16_t Code, TCommEngine* Engine) {
  // A linear search that returns the first match. An unknown code still yields a usable handler,
  // so callers get a reference in every case; with a null Engine the miss goes unreported.
  for (TNode* n = Head(); n; n = n->Next)
    if (n->Code == Code) return *n->Factory();
  if (Engine && Code != ccAck) Engine->ReportUnhandled(Code);
  return DefaultHandler();
}

int CommHandlerNodeCount() {
  int n = 0;
  for (TNode* p = Head(); p; p = p->Next) ++n;
  return n;
}

bool CommHasHandlerNode(uint16_t Code) {
  for (TNode* n = Head(); n; n = n->Next)
    if (n->Code == Code) return true;
  return false;
}

// ---- checks before anything is acknowledged ---------------------------------------------

bool TCommEngine::IsFromRelayServer(const TCommItem& Item, bool AlsoProbePort) {
  // The server is recognised by its recorded address as well as its id, and a recorded Ip of 0
  // matches nothing. With AlsoProbePort the next port is accepted too; the cast makes 65535 + 1
  // wrap to 0 instead of comparing as 65536.
  if (Item.ViaRelay || Item.Packet.SenderId() != CommServerId) return false;
  std::lock_guard l(FAddrLock);
  auto it = FAddrs.find(CommServerId);
  if (it == FAddrs.end() || it->second.Ip == 0 || it->second.Ip != Item.Ip) return false;
  return Item.Port == it->second.Port || (AlsoProbePort && Item.Port == static_cast<uint16_t>(it->second.Port + 1));
}

// Ties a packet to a peer by where it came from, not just by the id it carries. A relayed packet
// must come through the relay of that peer's current route; a direct one must match either the
// peer's known address or its open direct route.
bool TCommEngine::CameFromPeer(const TCommItem& Item, int32_t PeerId) {
  if (Item.Packet.SenderId() != PeerId || PeerId == CommServerId || PeerId == CommAddressOnlyId) return false;
  if (Item.ViaRelay) {
    std::lock_guard l(FRouteLock);
    auto it = FRoutes.find(PeerId);
    return it != FRoutes.end() && it->second.State == rsRelayed && it->second.Ip == Item.RelayIp &&
           it->second.Port == Item.RelayPort;
  }
  {
    // This lock is released before FRouteLock is taken below, so the two are not nested here.
    std::lock_guard l(FAddrLock);
    auto it = FAddrs.find(PeerId);
    if (it != FAddrs.end() && it->second.Known && it->second.Ip == Item.Ip && it->second.Port == Item.Port)
      return true;
  }
  std::lock_guard l(FRouteLock);
  auto it = FRoutes.find(PeerId);
  return it != FRoutes.end() && it->second.State == rsDirect && it->second.Ip == Item.Ip &&
         it->second.Port == Item.Port;
}

// Decides by code whether a packet may go on. Each length test comes first in its condition
// because the tests after it and the handlers read at fixed offsets: LoginReply takes two bytes at
// 13, so 15 are required. A new code whose handler reads fields needs a case of its own, since the
// default accepts any length.
bool TCommEngine::CheckPacket(const TCommItem& Item) {
  const TCommPacketView& p = Item.Packet;
  size_t n = p.PayloadSize();
  int32_t sender = p.SenderId();
  uint16_t ref = p.Ref();
  auto reception = [&](uint16_t LocalId) {
    int32_t peer;
    {
      std::lock_guard l(FReceptionLock);
      auto it = FReceptions.find(LocalId);
      // An id with no reception passes, which leaves the answer for an unknown or finished
      // reception to the handler. For a known one the lock is dropped before CameFromPeer takes
      // its own locks.
      if (it == FReceptions.end()) return true;
      peer = it->second.PeerId;
    }
    return CameFromPeer(Item, peer);
  };
  switch (p.Code()) {
    case ccLoginReply:
      return n >= 15 && IsFromRelayServer(Item, false) && PendingAnswered(CommServerId, ref, ccLogin, Item);
    case ccPortProbeReply:
      // The probe was sent as an address-only packet, so its pending entry is looked up under
      // CommAddressOnlyId and not under the server's id.
      return n >= 10 && IsFromRelayServer(Item, true) && PendingAnswered(CommAddressOnlyId, ref, ccPortProbe, Item);
    case ccKeepAliveReply:
    case ccRelayReset:
      return IsFromRelayServer(Item, false);
    case ccAddressReply:
      return n >= 15 && IsFromRelayServer(Item, false);
    case ccRelayList:
    case ccRelayListUpdate:
      // The first test makes the count at offset 4 readable; the second requires 10 bytes for each
      // entry it announces. A count of 3 needs 35 bytes.
      return n >= 5 && n >= 5 + 10 * size_t(p.U8(4)) && IsFromRelayServer(Item, false);
    case ccUseRelay:
    case ccIntroduced:
      return n >= 22 && IsFromRelayServer(Item, false);
    case ccProbe:
      // A probe is always numbered; an unnumbered one would open a path for
      // a sender id nobody keeps a record of.
      return n >= 20 && p.Sequence() != 0;
    case ccProbeReply:
      return PendingAnswered(sender, ref, ccProbe, Item);
    case ccIntroReply:
      return n >= 10;
    case ccIntroReplyAck:
      return PendingAnswered(sender, ref, ccIntroReply, Item);
    case ccRelayLinked: {
      // A link must come directly from the relay, because its source address is what gets compared
      // below and what the route will use.
      if (n < 18 || Item.ViaRelay) return false;
      TCommBytes req;
      if (PendingAnswered(CommServerId, p.U16(4), ccRelayRequest, Item, &req, false)) {
        // Only the relay the request named may link us, and only to that peer.
        TCommPacketView r{req.data(), req.size()};
        return r.Has(18, 4) && r.U32(6) == Item.Ip && r.U16(10) == Item.Port && r.U32(18) == p.U32(8);
      }
      // A repeated link from the relay our path to that peer already runs
      // through: our 24 was lost, so it is only answered again.
      std::lock_guard l(FRouteLock);
      auto it = FRoutes.find(static_cast<int32_t>(p.U32(8)));
      return it != FRoutes.end() && it->second.State == rsRelayed && it->second.Ip == Item.Ip &&
             it->second.Port == Item.Port;
    }
    case ccCandidateProbe:
      return n >= 6 && !Item.ViaRelay;
    case ccCandidateReply:
      return n >= 8 && PendingAnswered(CommAddressOnlyId, p.U16(4), ccCandidateProbe, Item);
    case ccRelayJoin:
      return n >= 14 && !Item.ViaRelay;
    case ccRelayJoined:
      return n >= 6 && PendingAnswered(CommAddressOnlyId, p.U16(4), ccRelayJoin, Item);
    case ccRelayWrap:
      // The 10 bytes before the inner packet hold the target address, and the length field at byte
      // 1 of the inner packet must match what remains: a payload of 60 must carry an inner packet
      // that says 50.
      return n >= 10 + CommHeaderSize + 4 && !Item.ViaRelay && CommGet16(p.Payload() + 10 + 1) == n - 10;
    case ccRelayConfirm:
      return n >= 12 && !Item.ViaRelay;
    case ccFileHeader:
      return n >= 10 && reception(p.U16(4));
    case ccBlockListRequest:
      return n >= 6 && reception(p.U16(4));
    case ccOpenFailed:
      return n >= 8 && reception(p.U16(4));
    case ccTransferControl:
      if (n < 10) return false;
      // This form names one of our own receptions, so the sender is judged against the peer
      // recorded there. In the other forms the id in the packet itself must match its source.
      if (p.U8(6) == 2 && p.U16(4) != 0) return reception(p.U16(4));
      return CameFromPeer(Item, sender);
    case ccFileHeaderReply:
    case ccBlockListReply:
      // Entries of 4 bytes follow 7 fixed ones, so 47 bytes hold 10. Testing n first keeps the
      // unsigned subtraction from wrapping.
      return n >= 7 && (n - 7) / 4 <= CommMaxAnswerBlocks && CameFromPeer(Item, sender);
    case ccReceiverProgress:
      return n >= 14 && CameFromPeer(Item, sender);
    case ccOfferAnswer: {
      if (n < 8) return false;
      int32_t peer;
      {
        std::lock_guard l(FOfferLock);
        auto it = FOffers.find(p.U16(4));
        // As with receptions, an offer that is no longer recorded is left to the handler to deal
        // with.
        if (it == FOffers.end()) return true;
        peer = it->second.PeerId;
      }
      return CameFromPeer(Item, peer);
    }
    case ccStreamRequest:
      return n >= 18;
    case ccOffer:
      return n >= 151;
    default:
      return true;
  }
}

// ---- handlers ---------------------------------------------------------------------------

struct TCommEngine::Handlers {
  // Results 0 and 4 both carry a usable identity; any other result is reported without touching
  // the stored one. The id and public address are stored before SignalLogin, so they are in place
  // when the outcome is announced.
  static void LoginReply(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint8_t result = p.U8(8);
    if (result != 0 && result != 4) {
      E.SignalLogin(result);
      return;
    }
    E.FOwnId = static_cast<int32_t>(p.U32(4));
    E.FPublicIp = p.U32(9);
    E.FPublicPort = p.U16(13);
    // If the address the server saw is one of this host's own, no translator sits between them.
    if (E.FOwnState != nsProxy && E.IsOwnAddress(E.FPublicIp)) E.FOwnState = nsOpen;
    E.SignalLogin(result == 4 ? 4 : 0);
  }
  static void LoginTimeout(TCommEngine& E, const TCommUnanswered& U) {
    // The sequence number sits at byte 7 of the raw packet. Comparing it with the current login
    // keeps a late timeout of an earlier attempt from failing the newer one.
    uint16_t seq = CommGet16(&U.Packet[7]);
    bool current;
    {
      std::lock_guard l(E.FLoginLock);
      current = E.FLoginSeq == seq;
    }
    if (current) E.SignalLogin(-1);
  }
  static void PortProbeReply(TCommEngine& E, const TCommItem& I) {
    uint16_t ref = I.Packet.Ref();
    // The probe went to another port as an address-only packet: settle it here.
    E.Remove(CommAddressOnlyId, ref);
    // A reply to a superseded probe is still settled above but must not change the state of the
    // current login.
    bool current;
    {
      std::lock_guard l(E.FLoginLock);
      current = E.FProbeSeq == ref;
    }
    if (!current) return;
    // The reply tells which port the probe was seen from. If login and probe both showed 40000 the
    // translator keeps one mapping for both server ports; 40000 and then 40001 means it makes a
    // new one per destination.
    E.FOwnState = I.Packet.U16(8) == E.FPublicPort ? nsConePort : nsSymmetric;
    E.SignalLogin(0);
  }
  static void PortProbeTimeout(TCommEngine& E, const TCommUnanswered& U) {
    uint16_t seq = CommGet16(&U.Packet[7]);
    bool current;
    {
      std::lock_guard l(E.FLoginLock);
      current = E.FProbeSeq == seq;
    }
    if (current) E.SignalLogin(-1);
  }
  static void KeepAlive(TCommEngine& E, const TCommItem& I) {
    int32_t peer = I.Packet.SenderId();
    if (peer == CommServerId || peer == CommAddressOnlyId) return;
    std::lock_guard l(E.FRouteLock);
    auto it = E.FRoutes.find(peer);
    // A keep-alive refreshes a route that exists but does not create one.
    if (it != E.FRoutes.end()) it->second.Misses = 0;
  }
  static void KeepAliveReply(TCommEngine& E, const TCommItem&) { E.FKeepAlives = 0; }
  static void DropAddressQueue(TCommEngine& E, int32_t Peer) {
    {
      std::lock_guard q(E.FAddrQueueLock);
      // The waiting packets are discarded under the lock, and the notice goes out after it is
      // released.
      E.FAddrQueues.erase(Peer);
    }
    E.NotifyPeer(cnNoAddress, Peer);
  }
  static void AddressReply(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    int32_t peer = static_cast<int32_t>(p.U32(4));
    uint32_t ip = p.U32(8);
    uint16_t port = p.U16(12);
    uint8_t kind = p.U8(14);
    if (peer == CommServerId || peer == CommAddressOnlyId) return;
    // A zero address or port is the server's way of saying it has none for this peer, so waiting
    // packets are dropped as they are on a timeout.
    if (ip == 0 || port == 0) {
      DropAddressQueue(E, peer);
      return;
    }
    std::deque<TQueued> queue;
    {
      // The address is stored and the queue taken in one step, so code holding FAddrQueueLock
      // finds either the queue still waiting or the address present. Keep this lock order, queue
      // before address, wherever both are held.
      std::lock_guard q(E.FAddrQueueLock);
      std::lock_guard l(E.FAddrLock);
      E.FAddrs[peer] = TCommAddress{ip, port, kind, 1};
      auto it = E.FAddrQueues.find(peer);
      if (it != E.FAddrQueues.end()) {
        queue.swap(it->second);
        E.FAddrQueues.erase(it);
      }
    }
    // Routing starts after both locks are released and goes through the queue from the front, so
    // packets leave in the order they were queued.
    for (TQueued& q : queue) E.Route(peer, std::move(q.Packet), q.Options);
  }
  static void AddressTimeout(TCommEngine& E, const TCommUnanswered& U) {
    // The unanswered request names the peer it asked about at offset 4, which tells whose queue to
    // drop.
    TCommPacketView v = U.View();
    if (v.Has(4, 4)) DropAddressQueue(E, static_cast<int32_t>(v.U32(4)));
  }
  static void RelayList(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint8_t n = p.U8(4);
    // An empty list ends the search: routes waiting for a relay fail now instead of waiting on.
    if (n == 0) {
      E.ResetCandidates();
      E.FailWaitingRelays();
      return;
    }
    {
      std::lock_guard l(E.FCandLock);
      E.FCands.clear();
      // The flags describe the first candidate, so a new list must start with them cleared, or
      // ArrangeRelay would rely on an answer given by a relay of the old list.
      E.FListRequested = E.FCandidateAsked = E.FRelayConfirmed = false;
      for (uint8_t i = 0; i < n; ++i)
        E.FCands.push_back({p.U32(5 + 10 * i), p.U32(9 + 10 * i), p.U16(13 + 10 * i)});
    }
    E.ArrangeRelay();
  }
  static void RelayListTimeout(TCommEngine& E, const TCommUnanswered&) {
    E.ResetCandidates();
    E.FailWaitingRelays();
  }
  static void RelayListUpdate(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint8_t n = p.U8(4);
    // Unlike the requested list, an empty update is ignored and the present candidates stay. This
    // also ensures that front() below has an element.
    if (n == 0) return;
    TCandidate former{};
    bool hadFirst = false;
    {
      // The routes and the candidates change together, with the route lock taken first. Both are
      // released before ArrangeRelay runs.
      std::lock_guard r(E.FRouteLock);
      std::lock_guard l(E.FCandLock);
      if (!E.FCands.empty()) {
        former = E.FCands.front();
        hadFirst = true;
      }
      E.FCands.clear();
      for (uint8_t i = 0; i < n; ++i)
        E.FCands.push_back({p.U32(5 + 10 * i), p.U32(9 + 10 * i), p.U16(13 + 10 * i)});
      const TCandidate& first = E.FCands.front();
      // An unchanged first relay keeps its confirmation and need not be probed again.
      if (!hadFirst || first.Ip != former.Ip || first.Port != former.Port)
        E.FCandidateAsked = E.FRelayConfirmed = false;
      if (hadFirst)
        for (auto& [peer, route] : E.FRoutes)
          if (route.State == rsRelayed && route.Ip == former.Ip && route.Port == former.Port) {
            // Routes through the former first relay go back to waiting, and Retarget marks them as
            // ones that had a path before.
            route.State = rsRelayWaiting;
            route.Retarget = 1;
          }
    }
    E.ArrangeRelay();
  }
  static void RelayLinked(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint16_t tag = p.U16(4), seq21 = p.U16(6);
    int32_t peer = static_cast<int32_t>(p.U32(8));
    uint32_t peerIp = p.U32(12);
    uint16_t peerPort = p.U16(16);
    // The confirmation is sent for a repeated link too, since the earlier one may have been lost.
    // Remove succeeds just for a request still pending, so a repeat does not open the route a
    // second time.
    E.SendAddressOnly(I.Ip, I.Port, TCommPayload(ccRelayConfirm).U32(peerIp).U16(peerPort).U16(seq21));
    if (E.Remove(CommServerId, tag)) E.OpenRelayed(peer, I.Ip, I.Port, peerIp, peerPort);
  }
  static void RelayRequestTimeout(TCommEngine& E, const TCommUnanswered& U) {
    TCommPacketView v = U.View();
    if (!v.Has(18, 4)) return;
    int32_t peer = static_cast<int32_t>(v.U32(18));
    bool failed = false;
    {
      std::lock_guard l(E.FRouteLock);
      auto it = E.FRoutes.find(peer);
      // The state test leaves a route alone if it has moved on since the request, for example to a
      // direct path. The notice to the host waits until the lock is released.
      if (it != E.FRoutes.end() && it->second.State == rsRelayRequested) {
        it->second.State = rsRelayFailed;
        it->second.Queue.clear();
        failed = true;
      }
    }
    if (failed) E.NotifyPeer(cnNoRelayPath, peer);
  }
  static void UseRelay(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint16_t tag = p.U16(4);
    uint32_t relayIp = p.U32(6), peerIp = p.U32(12);
    uint16_t relayPort = p.U16(10), peerPort = p.U16(16);
    int32_t peer = static_cast<int32_t>(p.U32(18));
    if (peer == CommServerId || peer == CommAddressOnlyId) return;
    // Two numbers travel in the join: tag is the one the relay hands on to the other peer, own is
    // ours. The relay returns own in its final answer, where RelayJoined uses it to settle this
    // packet.
    uint16_t own = E.NextSeq(CommAddressOnlyId);
    E.SendTagged(CommAddressOnlyId, own, relayIp, relayPort,
                 TCommPayload(ccRelayJoin).U16(tag).U16(own).U32(peerIp).U16(peerPort));
    // The route opens without waiting for the relay's answer to the join.
    E.OpenRelayed(peer, relayIp, relayPort, peerIp, peerPort);
  }
  static void CandidateProbe(TCommEngine& E, const TCommItem& I) {
    // Returning the port the probe came from lets the asker learn how its own port looks from
    // outside.
    E.SendAddressOnly(I.Ip, I.Port, TCommPayload(ccCandidateReply).U16(I.Packet.U16(4)).U16(I.Port));
  }
  static void CandidateReply(TCommEngine& E, const TCommItem& I) {
    E.Remove(CommAddressOnlyId, I.Packet.U16(4));
    {
      std::lock_guard l(E.FCandLock);
      E.FObservedPort = I.Packet.U16(6);
      E.FRelayConfirmed = true;
      E.FCandidateAsked = false;
    }
    E.ArrangeRelay();
  }
  static void CandidateTimeout(TCommEngine& E, const TCommUnanswered&) {
    {
      std::lock_guard l(E.FCandLock);
      // A first candidate that did not answer is dropped, and ArrangeRelay goes on with what is
      // left. The list may have emptied in the meantime, hence the check.
      if (!E.FCands.empty()) E.FCands.pop_front();
      E.FCandidateAsked = E.FRelayConfirmed = false;
    }
    E.ArrangeRelay();
  }
  // This host acts as the relay from here on. A join (21) from side A records the pair and sends a
  // link (1008) to side B; the confirmation (24) from B completes the pair and sends 1021 back to
  // A.
  static void RelayJoin(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint32_t targetIp = p.U32(8);
    uint16_t targetPort = p.U16(12), seq = p.U16(6);
    {
      std::lock_guard l(E.FPairLock);
      // A repeated join finds its pair by both addresses and refreshes it. Complete is carried
      // over, so a resent join does not undo a pair already confirmed; a new pair starts from an
      // empty entry.
      auto it = std::find_if(E.FPairs.begin(), E.FPairs.end(), [&](const TRelayPair& r) {
        return r.AIp == I.Ip && r.APort == I.Port && r.BIp == targetIp && r.BPort == targetPort;
      });
      if (it == E.FPairs.end()) it = E.FPairs.insert(E.FPairs.end(), TRelayPair{});
      *it = TRelayPair{I.Ip, I.Port, targetIp, targetPort, seq, it->Complete, E.NowMs()};
    }
    TCommPayload linked(ccRelayLinked);
    // The receiver reads these at offsets 4, 6, 8, 12 and 16, which makes the 18 bytes CheckPacket
    // requires. The last three tell B who A is and where it was seen.
    linked.U16(p.U16(4)).U16(seq).U32(static_cast<uint32_t>(p.SenderId())).U32(I.Ip).U16(I.Port);
    E.SendAddressOnly(targetIp, targetPort, linked);
  }
  static void RelayConfirm(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint32_t ip = p.U32(4);
    uint16_t port = p.U16(8), seq = p.U16(10);
    bool found = false;
    {
      std::lock_guard l(E.FPairLock);
      for (TRelayPair& r : E.FPairs)
        if (r.AIp == ip && r.APort == port && r.BIp == I.Ip && r.BPort == I.Port && r.Sequence == seq) {
          r.Complete = true;
          r.LastUsed = E.NowMs();
          found = true;
        }
    }
    // A 24 that no 21 asked for names nobody this side relays for.
    if (found) E.SendAddressOnly(ip, port, TCommPayload(ccRelayJoined).U16(seq));
  }
  static void RelayJoined(TCommEngine& E, const TCommItem& I) { E.Remove(CommAddressOnlyId, I.Packet.U16(4)); }
  static void RelayWrap(TCommEngine& E, const TCommItem& I) { E.ForwardWrapped(I); }
  static uint8_t KindOf(TCommEngine& E, int32_t Peer) {
    std::lock_guard l(E.FAddrLock);
    auto it = E.FAddrs.find(Peer);
    // An unknown peer yields 0.
    return it == E.FAddrs.end() ? 0 : it->second.Kind;
  }
  static void Probe(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    int32_t peer = p.SenderId();
    if (peer == CommServerId || peer == CommAddressOnlyId) return;
    uint32_t ip = I.Ip;
    uint16_t port = I.Port;
    // Behind the same translator the peer is reached at its local address.
    if (p.U32(4) == E.FPublicIp && p.U32(10) != 0) {
      ip = p.U32(10);
      port = p.U16(14);
    }
    // The reply is unnumbered and refers to the probe's sequence, by which the prober finds its
    // pending entry.
    TCommBytes reply = CommBuildPacket(E.FOwnId, 0, TCommPayload(ccProbeReply, p.Sequence()));
    E.Transmit(ip, port, reply.data(), reply.size());
    // A probe never moves a path that is already open.
    if (E.RouteState(peer) != rsDirect) E.OpenDirect(peer, ip, port, true);
  }
  static void ProbeReply(TCommEngine& E, const TCommItem& I) {
    E.OpenDirect(I.Packet.SenderId(), I.Ip, I.Port, true);
  }
  static void ProbeTimeout(TCommEngine& E, const TCommUnanswered& U) {
    // The route fails here when our side is symmetric or the peer is open or behind a proxy. In
    // the other cases this timeout leaves the route as it is.
    uint8_t s = E.FOwnState, k = KindOf(E, U.PeerId);
    if (s == nsSymmetric || k == nsOpen || k == nsProxy) E.FailRoute(U.PeerId, cnNoDirectPath, true);
  }
  static void Introduced(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    uint16_t tag = p.U16(4);
    uint32_t ip = p.U32(6);
    uint16_t port = p.U16(10);
    int32_t origin = static_cast<int32_t>(p.U32(18));
    if (origin == CommServerId || origin == CommAddressOnlyId) return;
    // As in Probe, a peer behind our own public address is reached at its local one.
    if (ip == E.FPublicIp) {
      ip = p.U32(12);
      port = p.U16(16);
    }
    {
      std::lock_guard l(E.FRouteLock);
      auto it = E.FRoutes.find(origin);
      if (it == E.FRoutes.end()) it = E.FRoutes.emplace(origin, TCommRoute{}).first;
      // An open direct path is not replaced by an introduction; the reply is still sent, so the
      // other side can finish.
      if (it->second.State != rsDirect) {
        it->second.Ip = ip;
        it->second.Port = port;
        it->second.State = rsProbing;
      }
    }
    TCommPayload reply(ccIntroReply);
    reply.U16(tag).U32(static_cast<uint32_t>(origin));
    // The reply returns the introducer's tag and has a sequence of its own, so it stays pending
    // until IntroReplyAck or a timeout.
    E.DirectSend(origin, ip, port, CommBuildPacket(E.FOwnId, E.NextSeq(origin), reply), {1, 1});
  }
  static void IntroReply(TCommEngine& E, const TCommItem& I) {
    const TCommPacketView& p = I.Packet;
    int32_t peer = p.SenderId();
    if (peer == CommServerId || peer == CommAddressOnlyId) return;
    // The acknowledgement goes out before any check of our own records, so a peer whose earlier
    // one was lost can stop repeating its reply.
    TCommBytes ack = CommBuildPacket(E.FOwnId, 0, TCommPayload(ccIntroReplyAck, p.Sequence()));
    E.Transmit(I.Ip, I.Port, ack.data(), ack.size());
    bool settled = false;
    {
      std::lock_guard l(E.FPendingLock);
      // The tag is looked up under the peer's id, and the stored packet must itself be an
      // introduction: its code follows the 9 header bytes. Another packet that happens to have the
      // same number is left pending.
      auto it = E.FPending.find({peer, p.U16(4)});
      if (it != E.FPending.end() && it->second.Packet.size() >= CommHeaderSize + 4 &&
          CommGet16(&it->second.Packet[9]) == ccIntroduce) {
        E.FPending.erase(it);
        settled = true;
      }
    }
    // Only the answer to our own introduction opens the path.
    if (settled) E.OpenDirect(peer, I.Ip, I.Port, false);
  }
  static void IntroTimeout(TCommEngine& E, const TCommUnanswered& U) { E.FailRoute(U.PeerId, cnNoDirectPath, true); }
  // The peer that was introduced opens its side here, once its reply is known to have arrived.
  static void IntroReplyAck(TCommEngine& E, const TCommItem& I) {
    E.OpenDirect(I.Packet.SenderId(), I.Ip, I.Port, true);
  }

  // Transfers (CommTransfer.cpp).
  static void FileHeader(TCommEngine& E, const TCommItem& I) { E.OnFileHeader(I); }
  static void BlockListAnswer(TCommEngine& E, const TCommItem& I) { E.OnBlockListAnswer(I); }
  static void HeaderTimeout(TCommEngine& E, const TCommUnanswered& U) { E.OnHeaderTimeout(U); }
  static void BlockListRequest(TCommEngine& E, const TCommItem& I) { E.OnBlockListRequest(I); }
  static void TransferControl(TCommEngine& E, const TCommItem& I) { E.OnTransferControl(I); }
  static void ReceiverProgress(TCommEngine& E, const TCommItem& I) { E.OnReceiverProgress(I); }
  static void OfferAnswer(TCommEngine& E, const TCommItem& I) { E.OnOfferAnswer(I); }
  static void OfferTimeout(TCommEngine& E, const TCommUnanswered& U) { E.OnOfferTimeout(U); }
  static void StreamRequestTimeout(TCommEngine& E, const TCommUnanswered& U) { E.OnStreamRequestTimeout(U); }
  static void AnswerTimeout(TCommEngine& E, const TCommUnanswered& U) { E.OnAnswerTimeout(U); }
};

// The code is pasted into the variable's name, so it must be a plain number, and registering one
// number twice here does not compile.
#define FOT_COMM_NODE(Code, R, T) \
  static TRegister Node##Code(Code, &TFnHandler<R, T>::Instance)

using H = TCommEngine::Handlers;
namespace {
FOT_COMM_NODE(0, NoReceive, NoTimeout);
// A request's timeout action sits on the node of the reply it waits for: 1001 holds both
// LoginReply and LoginTimeout. To handle a new request's timeout, register it under the reply's
// code.
FOT_COMM_NODE(1001, H::LoginReply, H::LoginTimeout);
FOT_COMM_NODE(1002, H::PortProbeReply, H::PortProbeTimeout);
FOT_COMM_NODE(5, H::KeepAlive, NoTimeout);
FOT_COMM_NODE(1005, H::KeepAliveReply, NoTimeout);
FOT_COMM_NODE(1006, H::AddressReply, H::AddressTimeout);
FOT_COMM_NODE(1007, H::RelayList, H::RelayListTimeout);
FOT_COMM_NODE(1008, H::RelayLinked, H::RelayRequestTimeout);
FOT_COMM_NODE(9, H::UseRelay, NoTimeout);
FOT_COMM_NODE(20, H::CandidateProbe, NoTimeout);
FOT_COMM_NODE(1020, H::CandidateReply, H::CandidateTimeout);
FOT_COMM_NODE(21, H::RelayJoin, NoTimeout);
FOT_COMM_NODE(1021, H::RelayJoined, NoTimeout);
FOT_COMM_NODE(22, H::RelayWrap, NoTimeout);
FOT_COMM_NODE(23, NoReceive, NoTimeout);
FOT_COMM_NODE(24, H::RelayConfirm, NoTimeout);
FOT_COMM_NODE(1025, H::RelayListUpdate, NoTimeout);
FOT_COMM_NODE(31, H::FileHeader, NoTimeout);
FOT_COMM_NODE(1031, H::BlockListAnswer, H::HeaderTimeout);
FOT_COMM_NODE(33, H::BlockListRequest, NoTimeout);
FOT_COMM_NODE(1033, H::BlockListAnswer, H::HeaderTimeout);
FOT_COMM_NODE(37, H::TransferControl, NoTimeout);
FOT_COMM_NODE(1037, NoReceive, NoTimeout);
FOT_COMM_NODE(100, H::Probe, NoTimeout);
FOT_COMM_NODE(1100, H::ProbeReply, H::ProbeTimeout);
FOT_COMM_NODE(102, H::Introduced, NoTimeout);
FOT_COMM_NODE(1101, H::IntroReply, H::IntroTimeout);
// The acknowledgement to an introduction reply shares its timeout with the reply: either one
// missing fails the route to that peer.
FOT_COMM_NODE(2101, H::IntroReplyAck, H::IntroTimeout);
// A relay reset is passed on by the receive path like every packet, once.
FOT_COMM_NODE(60014, NoReceive, NoTimeout);
FOT_COMM_NODE(60034, H::ReceiverProgress, NoTimeout);
FOT_COMM_NODE(60035, NoReceive, NoTimeout);
// Nodes such as this one do nothing on receipt but must exist for their timeout to reach the
// transfer code.
FOT_COMM_NODE(61035, NoReceive, H::StreamRequestTimeout);
FOT_COMM_NODE(61036, H::OfferAnswer, H::OfferTimeout);
FOT_COMM_NODE(62036, NoReceive, H::AnswerTimeout);
}  // namespace

void TCommEngine::ForwardWrapped(const TCommItem& I) {
  const TCommPacketView& p = I.Packet;
  uint32_t ip = p.U32(4);
  uint16_t port = p.U16(8);
  // Packets are passed on just for a pair set up by an earlier join; others are dropped without an
  // answer.
  if (!RelayPairAllows(I.Ip, I.Port, ip, port)) return;
  // The 23 is the 22 with the origin in place of the target: built in one
  // buffer, as every block of a relayed transfer comes this way.
  size_t inner = p.PayloadSize() - 10;
  uint8_t out[CommReceiveBuffer + CommWrapOffset];
  size_t length = CommWrapOffset + inner;
  // The prefix keeps its size, so the forwarded packet is as long as the one received. The test
  // guards the fixed stack buffer before anything is written to it.
  if (length > sizeof out) return;
  CommPutHead(out, length, FOwnId, 0, ccRelayUnwrap);
  // The 9 header bytes put payload offset 4 at byte 13 and offset 8 at byte 17, where the incoming
  // packet had its target.
  CommPut32(out + 13, I.Ip);
  CommPut16(out + 17, I.Port);
  std::memcpy(out + CommWrapOffset, p.Payload() + 10, inner);
  Transmit(ip, port, out, length);
  // Blocks wait for the rest of their train; anything else goes on before
  // this host hears of it.
  if (!IsWrappedBlock(p)) FlushTrain();
}

bool TCommEngine::IsWrappedBlock(const TCommPacketView& P) {
  // The inner code lies at payload offset 19: 10 bytes of wrapping, then the inner packet's 9-byte
  // header. Has comes first so that a short packet is not read past its end.
  return P.Has(19, 2) && P.Code() == ccRelayWrap && P.U16(19) == ccFileBlock;
}
