// Relay login, NAT state, path choice, probing, relaying and the checks on
// who may send what.
#include <gtest/gtest.h>

#include "tests/netrelay/CommTestNet.h"

using namespace commtest;

// Runs whole engines against a simulated server and network to check how a client logs in, learns
// what its address translator does, and from that picks a direct, probed, introduced or relayed
// path to a peer. Each fixture sets the server's port shift and the clients' local addresses
// before login, because the state found at login decides every later path. Tests then send a
// packet, let time run, and read the route state, the network log and the hosts' notices. The last
// group injects forged or repeated datagrams and expects no acknowledgement, notice or route from
// those that do not come from the right place.
class CommLogin : public CommNetTest {};

TEST_F(CommLogin, Results) {
  struct TCase {
    const char* User;
    uint8_t ServerResult;
    int Expected;
  };
  // Start hands the server's result back unchanged, even a value such as 7. Results 0 and 4 both
  // leave the engine logged in; the others do not.
  const TCase cases[] = {{"ok", 0, 0}, {"ok4", 4, 4}, {"bad", 1, 1}, {"locked", 2, 2}, {"odd", 7, 7}};
  for (const TCase& c : cases) {
    Server.Accounts[c.User] = {40, c.ServerResult};
    TClient& cl = AddClient(Ip(198, 51, 100, static_cast<int>(Clients.size() + 1)), 5000);
    EXPECT_EQ(Start(cl, c.User), c.Expected) << c.User;
    EXPECT_EQ(cl.Engine->LoggedIn(), c.Expected == 0 || c.Expected == 4) << c.User;
  }
}

// The login packet has to leave the pending queue on failure as well, since it would otherwise
// keep the password in memory and go on being resent.
TEST_F(CommLogin, UnansweredLoginIsMinusOne) {
  Server.Silenced = {ccLogin};
  TClient& c = AddClient(Ip(198, 51, 100, 5), 5000);
  EXPECT_EQ(Start(c, "nobody"), -1);
  EXPECT_EQ(c.Engine->PendingCount(), 0u) << "the login packet with the password is gone";
}

TEST_F(CommLogin, NatState) {
  struct TCase {
    const char* Name;
    bool PublicIsOwn;
    int Shift;
    bool ProbeSilent;
    int Result;
    uint8_t State;
  };
  // The state comes from comparing addresses: a public address that is also a local one means
  // open; otherwise the port seen by the server's second port decides, the same port giving
  // nsConePort and a shifted one nsSymmetric. Without an answer from the second port the start
  // fails with -1.
  const TCase cases[] = {
      {"own address: no translation", true, 0, false, 0, nsOpen},
      {"translator keeps the port", false, 0, false, 0, nsConePort},
      {"translator changes the port", false, 7, false, 0, nsSymmetric},
      {"second port silent", false, 0, true, -1, nsUnknown},
  };
  for (const TCase& c : cases) {
    Server.Accounts["u"] = {50, 0};
    Server.ProbePortShift = c.Shift;
    Server.Silenced.clear();
    if (c.ProbeSilent) Server.Silenced = {ccPortProbe};
    uint32_t pub = Ip(198, 51, 100, static_cast<int>(Clients.size() + 1));
    TClient& cl = AddClient(pub, 5000, c.PublicIsOwn ? std::vector<uint32_t>{pub} : std::vector<uint32_t>{Ip(10, 0, 0, 2)});
    EXPECT_EQ(Start(cl, "u"), c.Result) << c.Name;
    // The log is not cleared between cases, so after a failed start it still holds the state
    // packets of earlier cases. For the same reason the last one is read below.
    if (c.Result == 0) {
      EXPECT_EQ(cl.Engine->OwnState(), c.State) << c.Name;
      auto states = Net.Sent(ccNatState);
      ASSERT_FALSE(states.empty()) << c.Name;
      EXPECT_EQ(states.back().Data[13], c.State) << c.Name;
    }
  }
}

TEST_F(CommLogin, PasswordOnlyInTheLoginPacket) {
  Server.Accounts["carol"] = {60, 0};
  TClient& c = AddClient(Ip(198, 51, 100, 7), 5000);
  ASSERT_EQ(Start(c, "carol", "pw-19-characters-xy"), 0);
  std::string secret = "pw-19-characters-xy";
  size_t withSecret = 0;
  for (auto& d : Net.Log) {
    // Building the string from the whole range keeps zero bytes, so the search covers the packet
    // to its end.
    std::string s(d.Data.begin(), d.Data.end());
    if (s.find(secret) != std::string::npos) {
      ++withSecret;
      EXPECT_EQ(d.Code(), ccLogin);
    }
  }
  EXPECT_EQ(withSecret, 1u) << "the whole 19-character password travels once, in code 1";
  for (auto& n : c.Notices) {
    std::string s(n.Data.begin(), n.Data.end());
    EXPECT_EQ(s.find(secret), std::string::npos) << "no notice carries the password";
  }
}

// ---- path choice -----------------------------------------------------------------------

class CommPaths : public CommNetTest {
protected:
  // Logs A in with the given own state and asks for a path to peer 22 of the
  // given kind; returns what the first packet caused on the wire.
  std::string PathFor(uint8_t Own, uint8_t Kind, bool SamePublic = false) {
    Server.Accounts = {{"a", {11, 0}}};
    // The shift has to be set before Start, because the engine works out its own state during
    // login; any non-zero shift makes it nsSymmetric.
    Server.ProbePortShift = Own == nsSymmetric ? 5 : 0;
    // Each case at an address of its own: nothing of the last one arrives.
    uint32_t pub = Ip(198, 51, 100, 10 + FCase++);
    TClient& a = AddClient(pub, 5000, Own == nsOpen ? std::vector<uint32_t>{pub} : std::vector<uint32_t>{Ip(10, 0, 0, 2)});
    EXPECT_EQ(Start(a, "a"), 0);
    EXPECT_EQ(a.Engine->OwnState(), Own);
    // Peer 22 exists only in the server's table and no client answers for it, so the log shows
    // just A's first moves. Its port 6000 marks packets sent straight to it.
    Server.Clients[22] = {SamePublic ? pub : Ip(192, 0, 2, 22), 6000, Kind};
    Net.ClearLog();
    uint8_t data[] = {0x10, 0x27, 0, 0};
    int r = a.Engine->SendData(22, data, 4, 0);
    Settle();
    if (r != 0) return "refused at once";
    // Once the kind is known a peer of an unknown kind is refused.
    if (a.Engine->AddressKnown(22) && a.Engine->SendData(22, data, 4, 0) != 0) return "refused";
    bool direct = false, probe = false, intro = false, relay = false;
    for (auto& d : Net.Log) {
      if (d.Code() == 10000 && d.ToPort == 6000) direct = true;
      if (d.Code() == ccProbe) probe = true;
      if (d.Code() == ccIntroduce) intro = true;
      if (d.Code() == ccRelayListRequest) relay = true;
    }
    // The words are added in a fixed order whatever the order on the wire, so the expected strings
    // must follow it: a probe and an introduction give "probe intro", with the last space cut off.
    std::string s;
    if (direct) s += "direct ";
    if (probe) s += "probe ";
    if (intro) s += "intro ";
    if (relay) s += "relay ";
    return s.empty() ? "nothing" : s.substr(0, s.size() - 1);
  }
  int FCase = 0;
};

TEST_F(CommPaths, OwnStateByKind) {
  struct TCase {
    uint8_t Own, Kind;
    bool SamePublic;
    const char* Expected;
  };
  // An open client lets the server introduce a translated peer, and a translated one probes an
  // open peer itself. Where a changing port is on either side and the other side is not open, only
  // a relay is left, unless both share a public address: nsConePort to nsSymmetric gives "relay",
  // but "intro" behind the same translator. Kind 9 is none of the known kinds and is refused.
  const TCase cases[] = {
      {nsOpen, nsOpen, false, "direct"},
      {nsOpen, nsConePort, false, "intro"},
      {nsOpen, nsSymmetric, false, "intro"},
      {nsOpen, nsProxy, false, "relay"},
      {nsConePort, nsOpen, false, "probe"},
      {nsConePort, nsConePort, false, "probe intro"},
      {nsConePort, nsSymmetric, false, "relay"},
      {nsConePort, nsSymmetric, true, "intro"},
      {nsConePort, nsProxy, false, "relay"},
      {nsSymmetric, nsOpen, false, "probe"},
      {nsSymmetric, nsConePort, false, "relay"},
      {nsSymmetric, nsSymmetric, false, "relay"},
      {nsSymmetric, nsSymmetric, true, "intro"},
      {nsOpen, 9, false, "refused"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PathFor(c.Own, c.Kind, c.SamePublic), c.Expected)
        << "own " << int(c.Own) << " kind " << int(c.Kind) << (c.SamePublic ? " same public ip" : "");
    // Every case logs in as id 11 and registers peer 22 anew, so neither the old engine nor the
    // server's entries may live on into the next one.
    Clients.clear();
    Server.Clients.clear();
  }
}

// Two clients behind translators that keep ports open a direct path by
// probing from both ends.
class CommProbe : public CommNetTest {
protected:
  // Both have a local address unlike their public one, and the server's port shift is left alone,
  // so both come out as nsConePort. The public addresses differ, so the same-translator rule stays
  // out of play.
  void SetUp() override {
    Server.Accounts = {{"a", {11, 0}}, {"b", {22, 0}}};
    A = &AddClient(Ip(198, 51, 100, 10), 5000, {Ip(10, 0, 0, 2)});
    B = &AddClient(Ip(192, 0, 2, 20), 5000, {Ip(10, 1, 0, 2)});
    ASSERT_EQ(Start(*A, "a"), 0);
    ASSERT_EQ(Start(*B, "b"), 0);
    ASSERT_EQ(A->Engine->OwnState(), nsConePort);
  }
  TClient* A = nullptr;
  TClient* B = nullptr;
};

// The packet waits while the probes run and is delivered once the path opens. B's route to A
// becomes direct as well, although B's host has sent nothing.
TEST_F(CommProbe, ConePairOpensDirectPath) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  ASSERT_EQ(A->Engine->SendData(22, data, 4, 0), 0);
  Run(300);
  EXPECT_EQ(A->Engine->RouteState(22), rsDirect);
  EXPECT_EQ(B->Engine->RouteState(11), rsDirect);
  EXPECT_EQ(B->NoticesOf(10000).size(), 1u);
}

TEST_F(CommProbe, SilentPeerRouteLapsesAndProbesAgain) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(22, data, 4, 0);
  Run(300);
  ASSERT_EQ(A->Engine->RouteState(22), rsDirect);
  // B goes quiet: its keep-alives never reach A.
  Net.Drop = [&](const TDatagram& D) { return D.FromIp == B->Ip; };
  // Thirty seconds without a word from B are enough for the path to lapse; the state then is
  // rsFailed, not the 0 of a peer with no route.
  Run(30000);
  EXPECT_EQ(A->Engine->RouteState(22), rsFailed);
  Net.Drop = nullptr;
  // The log still holds the probes that opened the first path, which would satisfy the check below
  // by themselves.
  Net.ClearLog();
  A->Engine->SendData(22, data, 4, 0);
  Settle();
  EXPECT_FALSE(Net.Sent(ccProbe).empty()) << "the next packet probes again";
}

TEST_F(CommProbe, ProbeNeverMovesAnOpenPath) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(22, data, 4, 0);
  Run(300);
  ASSERT_EQ(A->Engine->RouteState(22), rsDirect);
  // Somebody elsewhere claims to be B.
  TCommPayload probe(ccProbe);
  // The payload names the same foreign address the datagram comes from and asks for id 11, so the
  // probe is well formed in itself. Only the path A already has to B speaks against it.
  probe.U32(Ip(203, 0, 113, 66)).U16(7000).U32(0).U16(0).U32(11);
  Net.Send(TDatagram{Ip(203, 0, 113, 66), 7000, A->Ip, A->Port, CommBuildPacket(22, 500, probe)});
  Settle();
  A->Notices.clear();
  Net.ClearLog();
  A->Engine->SendData(22, data, 4, 0);
  Settle();
  auto sent = Net.Sent(10000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ToIp, B->Ip);
}

TEST_F(CommProbe, ProbesFromMadeUpSendersLeaveNoLastingPaths) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(22, data, 4, 0);
  Run(300);
  ASSERT_EQ(A->Engine->RouteState(22), rsDirect);
  size_t before = A->Engine->RouteCount();
  TCommPayload probe(ccProbe);
  // The probe is built once and sent under many sender ids. With number 0 none is answered and no
  // route appears; the rounds below send it numbered.
  probe.U32(FloodIp).U16(4000).U32(0).U16(0).U32(11);
  EXPECT_EQ(FloodSenders(*A, 90000, 10, probe, ccProbeReply, 0), 0u) << "an unnumbered probe is no probe";
  EXPECT_EQ(A->Engine->RouteCount(), before);
  // Round after round the paths they opened lapse, and go with their
  // senders' records.
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round starts two limits further on, so no sender id comes back from an earlier round
    // and every record and route has to be made anew.
    int32_t first = 100000 + round * static_cast<int32_t>(2 * CommQuietPeerLimit);
    // Only as many senders are answered as there is room for records, which also bounds the routes
    // they can open.
    EXPECT_EQ(FloodSenders(*A, first, 2 * CommQuietPeerLimit, probe, ccProbeReply), CommQuietPeerLimit);
    EXPECT_EQ(A->Engine->RouteState(first), rsDirect);
    EXPECT_LE(A->Engine->RouteCount(), before + CommQuietPeerLimit);
    // The idle time lets the flood's paths lapse and frees their records, or the next round would
    // find no room and get no answers.
    Run(CommQuietPeerIdleMs);
    EXPECT_EQ(A->Engine->RouteState(first), rsFailed) << "lapsed";
  }
  EXPECT_EQ(A->Engine->RouteState(22), rsDirect) << "B's path stays";
}

TEST_F(CommProbe, SameTranslatorAnswersAtLocalAddress) {
  // C sits behind A's translator: same public ip, its own local address.
  Server.Accounts["c"] = {33, 0};
  TClient& c = AddClient(Ip(198, 51, 100, 10), 5001, {Ip(10, 0, 0, 3)});
  // Local addresses are not on the network by themselves; these two lines connect them, as if both
  // clients were on one network behind the translator.
  Net.Attach(Ip(10, 0, 0, 3), 5000, [&](const TDatagram& D) { c.Deliver(D); });
  Net.Attach(Ip(10, 0, 0, 2), 5000, [&](const TDatagram& D) { A->Deliver(D); });
  ASSERT_EQ(Start(c, "c"), 0);
  // A client in state nsConePort relays to an nsSymmetric peer unless they share a public address,
  // in which case it asks for an introduction; that is the case wanted here.
  Server.KindOverride[33] = nsSymmetric;
  Net.ClearLog();
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(33, data, 4, 0);
  Run(300);
  bool localAnswer = false;
  for (auto& d : Net.Log)
    if ((d.Code() == ccIntroReply || d.Code() == ccProbeReply) && (d.ToIp >> 24) == 10) localAnswer = true;
  EXPECT_TRUE(localAnswer) << "the answer goes to the local address";
}

// Both packets wait for a single address request. When the server knows no such id the whole queue
// fails with one notice, which names the peer after the code and ref words, and neither packet
// goes out.
TEST_F(CommProbe, UnknownAddressFailsWaitingPackets) {
  Server.Clients.erase(33);
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(33, data, 4, 0);
  A->Engine->SendData(33, data, 4, 0);
  Run(200);
  auto n = A->NoticesOf(cnNoAddress);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].U32(4), 33u);
  EXPECT_EQ(Net.Sent(ccAddressRequest).size(), 1u) << "one request for the queue";
  EXPECT_TRUE(Net.Sent(10000).empty());
}

// A reset drops the address, the route and the sequence record together, so the peer is as good as
// new and the next packet starts with an address request.
TEST_F(CommProbe, ResetPeerAsksForTheAddressAgain) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(22, data, 4, 0);
  Run(300);
  ASSERT_TRUE(A->Engine->AddressKnown(22));
  A->Engine->ResetPeer(22);
  EXPECT_FALSE(A->Engine->AddressKnown(22));
  EXPECT_EQ(A->Engine->RouteState(22), 0);
  EXPECT_EQ(A->Engine->Sequence(22).HighestSeq, 0) << "the sequence record went too";
  Net.ClearLog();
  A->Engine->SendData(22, data, 4, 0);
  Settle();
  EXPECT_EQ(Net.Sent(ccAddressRequest).size(), 1u);
}

// ---- relays ---------------------------------------------------------------------------------

// A and B behind translators that change ports; R, an open client, relays.
class CommRelay : public CommNetTest {
protected:
  void SetUp() override {
    Server.Accounts = {{"a", {11, 0}}, {"b", {22, 0}}, {"r", {99, 0}}};
    // The shift applies to whoever logs in while it is set: A and B become nsSymmetric, and R,
    // started after it is back at 0 and without a separate local address, becomes open. Two
    // nsSymmetric clients on different public addresses can reach each other only through a relay.
    Server.ProbePortShift = 3;
    A = &AddClient(Ip(198, 51, 100, 10), 5000, {Ip(10, 0, 0, 2)});
    B = &AddClient(Ip(192, 0, 2, 20), 5000, {Ip(10, 1, 0, 2)});
    ASSERT_EQ(Start(*A, "a"), 0);
    ASSERT_EQ(Start(*B, "b"), 0);
    Server.ProbePortShift = 0;
    R = &AddClient(Ip(203, 0, 113, 50), 5000);
    ASSERT_EQ(Start(*R, "r"), 0);
    ASSERT_EQ(A->Engine->OwnState(), nsSymmetric);
    ASSERT_EQ(R->Engine->OwnState(), nsOpen);
    Server.Candidates = {{99, R->Ip, R->Port}};
  }
  TClient* A = nullptr;
  TClient* B = nullptr;
  TClient* R = nullptr;
};

// One pair on R serves both directions: B's route to A is made along with A's, so the
// acknowledgement and B's own packet travel back without a second arrangement.
TEST_F(CommRelay, PacketsTravelThroughTheRelay) {
  uint8_t data[] = {0x10, 0x27, 0, 0, 'x'};
  ASSERT_EQ(A->Engine->SendData(22, data, 5, 0), 0);
  Run(500);
  EXPECT_EQ(A->Engine->RouteState(22), rsRelayed);
  EXPECT_EQ(B->Engine->RouteState(11), rsRelayed);
  auto got = B->NoticesOf(10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Data[4], 'x');
  EXPECT_EQ(A->Engine->PendingCount(), 0u) << "B's acknowledgement came back through R";
  EXPECT_EQ(R->Engine->RelayPairCount(), 1u);
  // And back.
  uint8_t back[] = {0x11, 0x27, 0, 0};
  B->Engine->SendData(11, back, 4, 0);
  Run(200);
  EXPECT_EQ(A->NoticesOf(10001).size(), 1u);
}

TEST_F(CommRelay, NoOpenRelay) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(22, data, 4, 0);
  Run(500);
  ASSERT_EQ(R->Engine->RelayPairCount(), 1u);
  Net.ClearLog();
  // A stranger asks R to carry a packet to B, and A asks for a third address.
  TCommBytes inner = CommBuildPacket(11, 0, TCommPayload(10002));
  TCommPayload w(ccRelayWrap);
  w.U32(B->Ip).U16(B->Port).Bytes(inner.data(), inner.size());
  Net.Send(TDatagram{Ip(203, 0, 113, 77), 4000, R->Ip, R->Port, CommBuildPacket(66, 0, w)});
  TCommPayload w2(ccRelayWrap);
  w2.U32(Ip(192, 0, 2, 99)).U16(80).Bytes(inner.data(), inner.size());
  Net.Send(TDatagram{A->Ip, A->Port, R->Ip, R->Port, CommBuildPacket(11, 0, w2)});
  Settle();
  EXPECT_TRUE(Net.Sent(ccRelayUnwrap).empty());
  // A pair nobody uses for a minute lapses.
  Net.Drop = [&](const TDatagram& D) { return D.ToIp == R->Ip; };
  // Dropping everything bound for R keeps A's and B's own traffic from renewing the pair during
  // these 71 seconds.
  Run(71000);
  EXPECT_EQ(R->Engine->RelayPairCount(), 0u);
}

TEST_F(CommRelay, EmptyCandidateListFailsWaitingRoutes) {
  Server.Candidates.clear();
  uint8_t data[] = {0x10, 0x27, 0, 0};
  // Two packets wait on the same route, and its failure is reported once for the peer, not once
  // for each packet.
  A->Engine->SendData(22, data, 4, 0);
  A->Engine->SendData(22, data, 4, 0);
  Run(300);
  auto n = A->NoticesOf(cnNoRelayPath);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].U32(4), 22u);
  EXPECT_EQ(A->Engine->RouteState(22), rsRelayFailed);
}

TEST_F(CommRelay, FileMovesThroughTheRelayUnderLoss) {
  // Long enough for relayed paths to lapse and be arranged again.
  std::string content = RandomBytes(3 << 20, 21);
  WriteFile(A->File("src.bin"), content);
  // The fixed seed makes the same five percent of datagrams go missing on each run, so a failure
  // can be repeated.
  std::mt19937 rng(9);
  Net.Drop = [&](const TDatagram& D) { return rng() % 100 < 5; };
  TCommFileOffer o{};
  o.PeerId = 22;
  o.FileId = 5;
  std::snprintf(o.FilePath, sizeof o.FilePath, "%s", A->File("src.bin").c_str());
  o.FileSize = static_cast<uint32_t>(content.size());
  A->Engine->OfferFiles(&o);
  Run(3000);
  // The transfer has an id on each side: 5 is A's, and 1005 is the one B chooses when it answers.
  // B refers to the offer by A's peer id and file id, and A starts sending by giving both file
  // ids. The answer must have reached A before that, hence the wait between the steps.
  TCommPeerRef ref{11, 5};
  B->Engine->AnswerOffer(B->File("dst.bin").c_str(), 1005, &ref);
  Run(3000);
  A->Engine->SenderCommand(5, 1005, tcStart);
  auto complete = [&] {
    for (auto& n : B->NoticesOf(cnReceiveProgress))
      if (n.U32(10) == CommProgressFull) return true;
    return false;
  };
  // Gives the transfer up to 600 seconds of the network's time but stops as soon as B reports full
  // progress.
  for (int i = 0; i < 600 && !complete(); ++i) Run(1000);
  Net.Drop = nullptr;
  Run(5000);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both three-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(ReadFile(B->File("dst.bin")) == content);
  EXPECT_TRUE(complete());
}

TEST_F(CommRelay, LostConfirmationIsAnsweredAgain) {
  // B's answer (24) to the relay's first link is lost: the relay pairs the
  // two only when B answers the link it sends again.
  bool lost = false;
  // The assignment inside the condition drops the first confirmation and records that it did; once
  // lost is set, every later one passes.
  Net.Drop = [&](const TDatagram& D) { return D.Code() == ccRelayConfirm && !lost && (lost = true); };
  uint8_t data[] = {0x10, 0x27, 0, 0};
  ASSERT_EQ(B->Engine->SendData(11, data, 4, 0), 0);
  Run(10000);
  EXPECT_TRUE(lost);
  EXPECT_EQ(A->NoticesOf(10000).size(), 1u);
  EXPECT_EQ(Net.Sent(ccRelayConfirm).size(), 2u) << "answered twice, the route made once";
}

// A new relay list reaches A alone: A's path moves to the new relay, and B's
// moves there when A's request comes, while B's answer to A's offer is still
// pending through the former relay.  A takes transfer answers only through
// its own relay, so B's answer must follow B's path.
TEST_F(CommRelay, PacketsPendingThroughTheFormerRelayFollowTheNewPath) {
  Server.Accounts["r2"] = {98, 0};
  TClient& R2 = AddClient(Ip(203, 0, 113, 60), 5000);
  ASSERT_EQ(Start(R2, "r2"), 0);
  uint8_t data[] = {0x10, 0x27, 0, 0};
  ASSERT_EQ(A->Engine->SendData(22, data, 4, 0), 0);
  Run(500);
  ASSERT_EQ(B->Engine->RouteState(11), rsRelayed);
  TCommFileOffer o{};
  o.PeerId = 22;
  o.FileId = 5;
  std::snprintf(o.FilePath, sizeof o.FilePath, "%s", A->File("src.bin").c_str());
  o.FileSize = 100;
  A->Engine->OfferFiles(&o);
  Run(500);
  ASSERT_EQ(B->NoticesOf(ccOffer).size(), 1u);

  // Cutting B off from R keeps its answer pending, as the packet is sent again and again towards
  // the old relay until B's path changes.
  Net.Drop = [&](const TDatagram& D) { return D.FromIp == B->Ip && D.ToIp == R->Ip; };
  TCommPeerRef ref{11, 5};
  B->Engine->AnswerOffer(B->File("dst.bin").c_str(), 1005, &ref);
  Settle();
  ASSERT_EQ(B->Engine->PendingCount(), 1u);
  // The candidate list now names only the new relay, and the update goes to A alone, so B learns
  // of the change only through A's request.
  Server.Candidates = {{98, R2.Ip, R2.Port}};
  Server.SendAs(CommServerId, A->Ip, A->Port,
                TCommPayload(ccRelayListUpdate).U8(1).U32(98).U32(R2.Ip).U16(R2.Port));
  Run(500);
  ASSERT_EQ(R2.Engine->RelayPairCount(), 1u) << "both paths run through the new relay";
  // R can carry packets from B again from here on, so the answer is not forced onto the new relay
  // by the network. It arrives because B now sends it along its current path, which is the one A
  // accepts transfer answers from.
  Net.Drop = nullptr;
  Run(5000);
  auto accepted = A->NoticesOf(cnReceiverCommand);
  ASSERT_EQ(accepted.size(), 1u) << "the answer came through the new relay";
  EXPECT_EQ(accepted[0].U16(4), 5u);
  EXPECT_EQ(B->Engine->PendingCount(), 0u);
}

TEST_F(CommRelay, SilentCandidateIsDropped) {
  // Nobody is attached at the first candidate's address, so A gets no answer from it and must move
  // on to R. The packet waits through that time and still arrives once.
  Server.Candidates = {{98, Ip(203, 0, 113, 98), 5000}, {99, R->Ip, R->Port}};
  uint8_t data[] = {0x10, 0x27, 0, 0};
  A->Engine->SendData(22, data, 4, 0);
  Run(25000);
  EXPECT_EQ(A->Engine->RouteState(22), rsRelayed) << "the second candidate relays";
  EXPECT_EQ(B->NoticesOf(10000).size(), 1u);
}

// ---- checks -----------------------------------------------------------------------------------

class CommChecks : public CommNetTest {
protected:
  void SetUp() override {
    Server.Accounts = {{"a", {11, 0}}, {"b", {22, 0}}};
    A = &AddClient(Ip(198, 51, 100, 10), 5000);
    B = &AddClient(Ip(192, 0, 2, 20), 5000);
    ASSERT_EQ(Start(*A, "a"), 0);
    ASSERT_EQ(Start(*B, "b"), 0);
    Server.KindOverride = {{11, nsOpen}, {22, nsOpen}};
    uint8_t data[] = {0x10, 0x27, 0, 0};
    // Each side writes to the other, so both know the other's address and have a sequence record
    // before a test forges anything.
    B->Engine->SendData(11, data, 4, 0);
    A->Engine->SendData(22, data, 4, 0);
    Run(200);
  }
  TClient* A = nullptr;
  TClient* B = nullptr;
};

TEST_F(CommChecks, ServerAndTransferCodesFromElsewhereAreDropped) {
  const uint32_t evil = Ip(203, 0, 113, 66);
  struct TCase {
    const char* Name;
    uint16_t Code;
    int32_t Sender;
    uint32_t FromIp;
    uint16_t FromPort;
    TCommPayload Data;
  };
  auto p = [](uint16_t Code, uint16_t Ref = 0) { return TCommPayload(Code, Ref); };
  // Most rows are well formed and wrong in one respect: the address they come from, the sender id,
  // or a ref that answers nothing A has asked. The last two come from the server's address but are
  // malformed: one ends after the id, the other announces three relays and carries one.
  std::vector<TCase> cases = {
      {"address answer from a client", ccAddressReply, -1, B->Ip, B->Port,
       p(ccAddressReply).U32(22).U32(evil).U16(1).U8(1)},
      {"address answer naming another sender", ccAddressReply, 22, Server.Ip(), Server.Port(),
       p(ccAddressReply).U32(22).U32(evil).U16(1).U8(1)},
      {"use-relay from a client", ccUseRelay, -1, evil, 8000,
       p(ccUseRelay).U16(1).U32(evil).U16(1).U32(evil).U16(1).U32(22)},
      {"introduction from a client", ccIntroduced, -1, evil, 8000,
       p(ccIntroduced).U16(1).U32(evil).U16(1).U32(0).U16(0).U32(22)},
      {"relay list from a client", ccRelayList, -1, evil, 8000, p(ccRelayList).U8(1).U32(9).U32(evil).U16(1)},
      {"relay reset from a client", ccRelayReset, -1, evil, 8000, p(ccRelayReset)},
      {"login answer nobody asked for", ccLoginReply, -1, Server.Ip(), Server.Port(),
       p(ccLoginReply, 77).U32(5).U8(0).U32(evil).U16(1)},
      {"file header from a stranger", ccFileHeader, 22, evil, 5000, p(ccFileHeader).U16(7).U32(100)},
      {"control from a stranger", ccTransferControl, 22, evil, 5000, p(ccTransferControl).U16(7).U8(2).U8(3).U16(0)},
      {"block list from a stranger", ccBlockListReply, 22, evil, 5000, p(ccBlockListReply).U8(0).U16(7)},
      {"progress from a stranger", ccReceiverProgress, 22, evil, 5000, p(ccReceiverProgress).U16(7).U32(1).U32(1)},
      {"probe answer without a probe", ccProbeReply, 22, B->Ip, B->Port, p(ccProbeReply, 1234)},
      {"introduction answer without one", ccIntroReplyAck, 22, B->Ip, B->Port, p(ccIntroReplyAck, 1234)},
      {"relay link without a request", ccRelayLinked, 22, B->Ip, B->Port,
       p(ccRelayLinked).U16(1).U16(1).U32(22).U32(evil).U16(1)},
      {"candidate answer without a probe", ccCandidateReply, 22, evil, 5000, p(ccCandidateReply).U16(1).U16(1)},
      {"short address answer", ccAddressReply, -1, Server.Ip(), Server.Port(), p(ccAddressReply).U32(22)},
      {"relay list longer than the datagram", ccRelayList, -1, Server.Ip(), Server.Port(),
       p(ccRelayList).U8(3).U32(9).U32(evil).U16(1)},
  };
  // A reception from B, so that transfer codes have something to name.
  TCommPeerRef ref{22, 1};
  // Opens a reception under file id 7, the id that the transfer cases name. They must be refused
  // for where they come from, not because the file is unknown.
  A->Engine->AnswerOffer(A->File("x.bin").c_str(), 7, &ref);
  Run(200);
  for (TCase& c : cases) {
    Net.ClearLog();
    A->Notices.clear();
    // Every case uses number 4321. If one were taken, later copies from that sender would be
    // acknowledged as repeats, so reusing the number cannot hide a wrong acceptance.
    TCommBytes pkt = CommBuildPacket(c.Sender, 4321, c.Data);
    Net.Send(TDatagram{c.FromIp, c.FromPort, A->Ip, A->Port, pkt});
    Settle();
    size_t acks = 0;
    for (auto& d : Net.Log)
      if (d.Code() == ccAck && d.Ref() == 4321 && d.FromIp == A->Ip) ++acks;
    EXPECT_EQ(acks, 0u) << c.Name << ": not acknowledged";
    EXPECT_TRUE(A->NoticesOf(c.Code).empty()) << c.Name << ": not passed on";
  }
  // The reception opened above is still the only one: the forged control packet did not end it and
  // the file header did not add another.
  EXPECT_EQ(A->Engine->ReceptionCount(), 1u);
  EXPECT_EQ(A->Engine->RouteState(22), 0) << "no route was made for B";
  EXPECT_EQ(Net.Sent(ccRelayJoin).size(), 0u);
}

TEST_F(CommChecks, AcknowledgementFromElsewhereSettlesNothing) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  Net.Drop = [&](const TDatagram& D) { return D.FromIp == B->Ip && D.Code() == ccAck; };
  A->Engine->SendData(22, data, 4, 0);
  Settle();
  ASSERT_EQ(A->Engine->PendingCount(), 1u);
  // The log also holds the 10000 sent during set-up, so the last one is taken; its number is the
  // one still pending.
  auto sent = Net.Sent(10000);
  uint16_t seq = sent.back().Seq();
  // Sender id and number are both right and only the address is foreign, so that alone has to keep
  // the packet pending.
  Net.Send(TDatagram{Ip(203, 0, 113, 66), 5000, A->Ip, A->Port, CommBuildPacket(22, 0, TCommPayload(ccAck, seq))});
  Settle();
  EXPECT_EQ(A->Engine->PendingCount(), 1u);
  // The drop has to go first: the next acknowledgement comes from B's address and would be
  // swallowed as well.
  Net.Drop = nullptr;
  Net.Send(TDatagram{B->Ip, B->Port, A->Ip, A->Port, CommBuildPacket(22, 0, TCommPayload(ccAck, seq))});
  Settle();
  EXPECT_EQ(A->Engine->PendingCount(), 0u);
}

// The server's login answer comes again when its acknowledgement is lost:
// the copy settles nothing (the login is over) but is acknowledged, so the
// server stops sending it.  Packets that only look like it get nothing.
TEST_F(CommChecks, RepeatedServerAnswerIsAcknowledgedAndLookalikesAreNot) {
  Server.Accounts["c"] = {33, 0};
  TClient& C = AddClient(Ip(198, 51, 100, 30), 5000);
  bool lost = false;
  // Loses exactly one datagram, C's first acknowledgement; the last line sets the flag and returns
  // true in one go. Afterwards the server has to send its login answer a second time.
  Net.Drop = [&](const TDatagram& D) {
    if (lost || D.FromIp != C.Ip || D.Code() != ccAck) return false;
    return lost = true;
  };
  ASSERT_EQ(Start(C, "c"), 0);
  Run(5000);
  Net.Drop = nullptr;
  std::vector<TDatagram> answers;
  for (auto& d : Net.Log)
    if (d.ToIp == C.Ip && d.Code() == ccLoginReply) answers.push_back(d);
  ASSERT_TRUE(lost);
  ASSERT_EQ(answers.size(), 2u) << "sent once more after the lost acknowledgement, then no more";
  EXPECT_TRUE(answers[0].Data == answers[1].Data);
  // Each case starts from this copy, with the log cleared, and changes the address or a single
  // byte.
  const TDatagram answer = answers[0];

  struct TCase {
    const char* Name;
    uint32_t FromIp;
    uint16_t FromPort;
    size_t Byte;  // flipped when below the packet's size
    bool Acknowledged;
  };
  // SIZE_MAX lies beyond any packet, so those rows leave the bytes as they are. The last row
  // changes one byte but keeps the address and number, which shows that the engine compares the
  // content of a repeat and not just its number.
  const TCase cases[] = {
      {"the server's own copy", answer.FromIp, answer.FromPort, SIZE_MAX, true},
      {"the same bytes from elsewhere", Ip(203, 0, 113, 66), answer.FromPort, SIZE_MAX, false},
      {"the same bytes from the server's other port", answer.FromIp, uint16_t(answer.FromPort + 1), SIZE_MAX, false},
      {"the same number with another result", answer.FromIp, answer.FromPort, CommHeaderSize + 8, false},
  };
  for (const TCase& c : cases) {
    Net.ClearLog();
    C.Notices.clear();
    TDatagram d = answer;
    d.FromIp = c.FromIp;
    d.FromPort = c.FromPort;
    if (c.Byte < d.Data.size()) d.Data[c.Byte] ^= 0x5A;
    Net.Send(d);
    Settle();
    size_t acks = 0;
    for (auto& l : Net.Log)
      if (l.FromIp == C.Ip && l.Code() == ccAck && l.Ref() == answer.Seq()) ++acks;
    EXPECT_EQ(acks, c.Acknowledged ? 1u : 0u) << c.Name;
    EXPECT_TRUE(C.NoticesOf(ccLoginReply).empty()) << c.Name << ": not passed on";
  }
}

// The same code sent by a client is dropped in the test above; coming from the server it is passed
// on, and only once.
TEST_F(CommChecks, RelayResetReachesTheHostOnce) {
  Server.SendAs(CommServerId, A->Ip, A->Port, TCommPayload(ccRelayReset), 0);
  Settle();
  EXPECT_EQ(A->NoticesOf(ccRelayReset).size(), 1u);
}

// Silence is tolerated for a good while: nothing is reported in the first 290 seconds, the first
// notice comes within the next ten, and another follows ten seconds later. The host must therefore
// expect the notice to repeat for as long as the server stays silent.
TEST_F(CommChecks, KeepAliveLossIsReported) {
  Server.Silenced = {ccKeepAlive};
  Run(290000);
  EXPECT_TRUE(A->NoticesOf(cnKeepAliveLost, CommFlagUnanswered).empty());
  Run(10000);
  EXPECT_EQ(A->NoticesOf(cnKeepAliveLost, CommFlagUnanswered).size(), 1u);
  Run(10000);
  EXPECT_EQ(A->NoticesOf(cnKeepAliveLost, CommFlagUnanswered).size(), 2u) << "again on every run";
}
