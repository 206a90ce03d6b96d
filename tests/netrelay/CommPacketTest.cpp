// Packets, reliable delivery and the dispatcher.
#include <gtest/gtest.h>

#include "netrelay/CommEngine.h"
#include "tests/netrelay/CommTestNet.h"

using namespace commtest;

// Checks how the relay engine numbers packets, recognises repeats and gets each packet through,
// first on the bare sequence functions and the handler table, then with two logged-in engines on a
// test network. B's packets come either from its engine or from the fixture, which forges them
// with a chosen number. The network log shows acknowledgements and resends, and a client's notices
// show what reached its host. The flood tests then fill A with made-up senders to see which peer
// records it keeps, drops and opens again.
TEST(CommSequence, AcceptanceWindow) {
  struct TCase {
    const char* Name;
    uint16_t Highest;
    std::vector<uint16_t> Gaps;
    uint16_t Seq;
    bool Accepted;
    uint16_t HighestAfter;
  };
  // After 100, number 131 leaves 101 to 130 as gaps and is taken, while 133 would leave 101 to
  // 132, more than a record holds, so it is refused and the highest stays 100. Zero is taken
  // without moving the highest.
  const TCase cases[] = {
      {"next in order", 100, {}, 101, true, 101},
      {"duplicate of the highest", 100, {}, 100, false, 100},
      {"late packet from the gaps", 102, {101}, 101, true, 102},
      {"older packet not awaited", 102, {}, 101, false, 102},
      {"31 skipped numbers fit", 100, {}, 131, true, 131},
      {"32 skipped numbers never fit", 100, {}, 133, false, 100},
      {"wrap: 65535 then 1", 65535, {}, 1, true, 1},
      {"wrap with a skipped number", 65534, {}, 1, true, 1},
      {"sequence 0 is always taken", 100, {}, 0, true, 100},
      {"first packet of a peer", 0, {}, 1, true, 1},
  };
  for (const TCase& c : cases) {
    TCommPeerSequence s;
    s.HighestSeq = c.Highest;
    for (size_t i = 0; i < c.Gaps.size(); ++i) s.Gaps[i] = c.Gaps[i];
    EXPECT_EQ(CommAcceptSequence(s, c.Seq), c.Accepted) << c.Name;
    EXPECT_EQ(s.HighestSeq, c.HighestAfter) << c.Name;
  }
}

// Going from 100 to 102 leaves 101 as a gap, taken once and then refused as a repeat. From 200,
// number 231 leaves 201 to 230, and 262 then needs the slots for 232 to 261, so 240 is still
// awaited and 210 is not.
TEST(CommSequence, GapsFillAndOldOnesMakeRoom) {
  TCommPeerSequence s;
  s.HighestSeq = 100;
  ASSERT_TRUE(CommAcceptSequence(s, 102));
  EXPECT_TRUE(CommAcceptSequence(s, 101));
  EXPECT_FALSE(CommAcceptSequence(s, 101));
  // 30 gaps fill every slot; a later jump clears those more than 30 behind.
  s = TCommPeerSequence{};
  s.HighestSeq = 200;
  ASSERT_TRUE(CommAcceptSequence(s, 231));
  for (uint16_t g : s.Gaps) EXPECT_NE(g, 0);
  ASSERT_TRUE(CommAcceptSequence(s, 262));
  EXPECT_TRUE(CommAcceptSequence(s, 240));
  EXPECT_FALSE(CommAcceptSequence(s, 210)) << "a number that made room is gone";
}

// The counter moves on before it is handed out, so 65534 gives 65535. Zero is passed over because
// the receiving side takes it every time, without telling repeats apart.
TEST(CommSequence, NumberingSkipsZero) {
  TCommPeerSequence s;
  s.NextSeq = 65534;
  EXPECT_EQ(CommNextSequence(s), 65535);
  EXPECT_EQ(CommNextSequence(s), 1);
  EXPECT_EQ(CommNextSequence(s), 2);
}

TEST(CommDispatch, RegistryHasItsNodes) {
  // The count equals the length of the list below, so the two together pin the exact set; a new
  // handler has to go into both.
  EXPECT_EQ(CommHandlerNodeCount(), 34);
  for (uint16_t c : {0, 23, 1037, 60035, 1001, 1002, 5, 1005, 1006, 1007, 1008, 9, 20, 1020, 21, 1021, 22, 24, 1025,
                     31, 1031, 33, 1033, 37, 100, 1100, 102, 1101, 2101, 60014, 60034, 61035, 61036, 62036})
    EXPECT_TRUE(CommHasHandlerNode(c)) << c;
  for (uint16_t c : {4, 32, 38, 60036, 3})
    EXPECT_FALSE(CommHasHandlerNode(c)) << c;
}

class CommDelivery : public CommNetTest {
protected:
  void SetUp() override {
    Server.Accounts = {{"alice", {11, 0}}, {"bob", {22, 0}}};
    A = &AddClient(Ip(198, 51, 100, 10), 5000);
    B = &AddClient(Ip(198, 51, 100, 20), 5000);
    ASSERT_EQ(Start(*A, "alice"), 0);
    ASSERT_EQ(Start(*B, "bob"), 0);
    Server.KindOverride = {{11, nsOpen}, {22, nsOpen}};
    Settle();
  }
  // A packet from B to A as B's engine would send it.
  void FromB(uint16_t Code, uint16_t Seq, uint16_t Ref = 0) {
    // The packet goes onto the network past B's engine, which neither numbers it nor keeps it for
    // resending, so a test can repeat a number at will.
    TCommBytes p = CommBuildPacket(22, Seq, TCommPayload(Code, Ref).U32(7));
    Net.Send(TDatagram{B->Ip, B->Port, A->Ip, A->Port, p});
  }
  size_t AcksTo(const TClient& C, uint16_t Seq) {
    size_t n = 0;
    for (auto& d : Net.Log)
      if (d.ToIp == C.Ip && d.ToPort == C.Port && d.Code() == ccAck && d.Ref() == Seq) ++n;
    return n;
  }
  // B numbers 40 packets to A and falls silent; a flood of made-up senders
  // then makes A forget it.
  void ForgetB() {
    // The code is stored low byte first: 0x10, 0x27 is 0x2710, or 10000. The next two bytes are
    // the ref word.
    uint8_t data[] = {0x10, 0x27, 0, 0};
    for (int i = 0; i < 40; ++i) B->Engine->SendData(11, data, 4, 0);
    Run(200);
    ASSERT_EQ(A->NoticesOf(10000).size(), 40u);
    // The silence makes B's record old enough to give way to the flood; a peer heard from just
    // before keeps its place.
    Run(CommQuietPeerIdleMs);
    FloodSenders(*A, 100000, 2 * CommQuietPeerLimit);
    ASSERT_EQ(A->Engine->Sequence(22).HighestSeq, 0) << "B was forgotten";
  }
  TClient* A = nullptr;
  TClient* B = nullptr;
};

TEST_F(CommDelivery, HostDataArrivesOnceAndIsAcknowledged) {
  uint8_t data[] = {0x10, 0x27, 0, 0, 'h', 'i'};  // code 10000
  ASSERT_EQ(B->Engine->SendData(11, data, sizeof data, 0), 0);
  Run(200);
  auto got = A->NoticesOf(10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Data.size(), 6u);
  EXPECT_NE(got[0].U16(2), 0) << "the ref word carries the sequence number";
  EXPECT_EQ(B->Engine->PendingCount(), 0u) << "the acknowledgement settled it";
}

TEST_F(CommDelivery, DuplicateIsAcknowledgedTwiceAndHandledOnce) {
  // The first datagram from B needs A to know B's address.
  uint8_t data[] = {0x10, 0x27, 0, 0};
  B->Engine->SendData(11, data, 4, 0);
  Run(100);
  A->Notices.clear();
  Net.ClearLog();
  // B's engine has used only number 1, so the first 7 is new and the second a repeat. The repeat
  // is acknowledged too, or a sender that missed the first acknowledgement would go on resending.
  FromB(50000, 7);
  FromB(50000, 7);
  Settle();
  EXPECT_EQ(A->NoticesOf(50000).size(), 1u);
  EXPECT_EQ(AcksTo(*B, 7), 2u);
}

TEST_F(CommDelivery, MadeUpSendersAreHeldToTheBound) {
  size_t kept = A->Engine->PeerStateCount() - A->Engine->QuietPeerCount();
  size_t room = CommQuietPeerLimit - A->Engine->QuietPeerCount();
  EXPECT_EQ(FloodSenders(*A, 100000, 4 * CommQuietPeerLimit), room) << "only senders it has room for are served";
  EXPECT_EQ(A->Engine->QuietPeerCount(), CommQuietPeerLimit);
  EXPECT_EQ(A->Engine->PeerStateCount(), kept + CommQuietPeerLimit);
  EXPECT_EQ(A->Engine->Sequence(100000).HighestSeq, 1);
  EXPECT_EQ(A->Engine->Sequence(static_cast<int32_t>(100000 + CommQuietPeerLimit)).HighestSeq, 0);
  // Silent for a resend span and more, the first ones make room for others.
  Run(CommQuietPeerIdleMs);
  // Twice the limit arrives but only one limit is served: the new senders take the places of idle
  // ones and, being fresh, do not push each other out.
  EXPECT_EQ(FloodSenders(*A, 200000, 2 * CommQuietPeerLimit), CommQuietPeerLimit);
  EXPECT_EQ(A->Engine->QuietPeerCount(), CommQuietPeerLimit);
  EXPECT_EQ(A->Engine->PeerStateCount(), kept + CommQuietPeerLimit);
  EXPECT_EQ(A->Engine->Sequence(100000).HighestSeq, 0) << "forgotten";
  EXPECT_EQ(A->Engine->Sequence(200000).HighestSeq, 1);
}

// Number 7 arrives before and after the flood. Had A lost B's record, the second 7 would count as
// new and there would be three notices instead of two.
TEST_F(CommDelivery, FloodOfSendersLeavesATalkingPeerAlone) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  B->Engine->SendData(11, data, 4, 0);
  Run(100);
  FromB(50000, 7);
  Settle();
  ASSERT_EQ(A->NoticesOf(50000).size(), 1u);
  // B was heard from before any of them: the first a plain LRU would drop.
  FloodSenders(*A, 100000, 4 * CommQuietPeerLimit);
  Net.ClearLog();
  FromB(50000, 7);  // its acknowledgement was lost
  FromB(50000, 8);
  Settle();
  EXPECT_EQ(AcksTo(*B, 7), 1u);
  EXPECT_EQ(AcksTo(*B, 8), 1u);
  EXPECT_EQ(A->NoticesOf(50000).size(), 2u) << "the repeat was known, the next one new";
}

TEST_F(CommDelivery, PeerForgottenAfterASilenceGoesOnWhereItWas) {
  ASSERT_NO_FATAL_FAILURE(ForgetB());
  // While the flood's senders are fresh there is no room for B again: its
  // packet goes unacknowledged, and B's host hears of it in the end.
  uint8_t lost[] = {0x12, 0x27, 0, 0};  // 10002
  ASSERT_EQ(B->Engine->SendData(11, lost, 4, 0), 0);
  Run(200);
  EXPECT_TRUE(A->NoticesOf(10002).empty());
  EXPECT_EQ(B->Engine->PendingCount(), 1u);
  Run(CommQuietPeerIdleMs);
  EXPECT_EQ(B->NoticesOf(10002, CommFlagUnanswered).size(), 1u);
  // Then B numbers on from 42, past anything a new record awaits.
  uint8_t more[] = {0x13, 0x27, 0, 0};  // 10003
  // After 40 packets and the lost 41, this one is number 42. It would skip 41 numbers on a record
  // at 0, more than the window allows, so a reopened record has to start from the number that
  // comes.
  ASSERT_EQ(B->Engine->SendData(11, more, 4, 0), 0);
  Run(200);
  EXPECT_EQ(A->NoticesOf(10003).size(), 1u);
  EXPECT_EQ(B->Engine->PendingCount(), 0u);
  B->Engine->SendData(11, more, 4, 0);
  Run(200);
  EXPECT_EQ(A->NoticesOf(10003).size(), 2u);
}

TEST_F(CommDelivery, ForgottenPeerThisSideThenWritesToGoesOnWhereItWas) {
  ASSERT_NO_FATAL_FAILURE(ForgetB());
  // A's host writes to B first: the record that opens for it is new to
  // both directions, and B still numbers on from 41.
  uint8_t hello[] = {0x11, 0x27, 0, 0};  // 10001
  // A opens the record by sending, so it holds no number of B's yet; 41 and 42 must still be
  // taken.
  ASSERT_EQ(A->Engine->SendData(22, hello, 4, 0), 0);
  Run(200);
  ASSERT_EQ(B->NoticesOf(10001).size(), 1u);
  uint8_t more[] = {0x13, 0x27, 0, 0};  // 10003
  for (int i = 0; i < 2; ++i) ASSERT_EQ(B->Engine->SendData(11, more, 4, 0), 0);
  Run(200);
  EXPECT_EQ(A->NoticesOf(10003).size(), 2u) << "acknowledged, so B counts them delivered";
  EXPECT_EQ(A->Engine->Sequence(22).HighestSeq, 42);
}

TEST_F(CommDelivery, UnregisteredCodeIsAcknowledgedPrintedAndPassedOn) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  B->Engine->SendData(11, data, 4, 0);
  Run(100);
  A->Diagnostics.clear();
  Net.ClearLog();
  FromB(50001, 9);
  Settle();
  EXPECT_EQ(AcksTo(*B, 9), 1u);
  ASSERT_EQ(A->Diagnostics.size(), 1u);
  EXPECT_EQ(A->Diagnostics[0], " Error command code: 50001\r\n");
  EXPECT_EQ(A->NoticesOf(50001).size(), 1u);
}

TEST_F(CommDelivery, WaitReplyTimesOutAfterTwentySends) {
  uint8_t data[] = {0x10, 0x27, 0, 0};  // 10000: its answer would be 11000
  // The last argument, 1, asks for an answer besides the acknowledgement. The acknowledgement
  // stops the resends but leaves the packet pending until its time runs out: not yet at 18.1
  // seconds, over by 21.1.
  ASSERT_EQ(B->Engine->SendData(11, data, 4, 1), 0);
  Run(100);
  EXPECT_EQ(B->Engine->PendingCount(), 1u) << "acknowledged, still waiting for the reply";
  Run(18000);
  EXPECT_TRUE(B->NoticesOf(10000, CommFlagUnanswered).empty());
  Run(3000);
  auto lost = B->NoticesOf(10000, CommFlagUnanswered);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(B->Engine->PendingCount(), 0u);
  ASSERT_FALSE(B->Diagnostics.empty());
  EXPECT_EQ(B->Diagnostics.back(), " Error command code: 11000\r\n") << "OnTimeout of code + 1000 was looked up";
  // Acknowledged once: no resends after the acknowledgement.
  size_t sends = 0;
  for (auto& d : Net.Log)
    if (d.Code() == 10000) ++sends;
  EXPECT_EQ(sends, 1u);
}

TEST_F(CommDelivery, LostPacketIsSentAgainUntilAcknowledged) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  B->Engine->SendData(11, data, 4, 0);
  Run(100);
  int dropped = 0;
  // The counter rises only for 10001, so other traffic passes; three copies are lost and the
  // fourth arrives.
  Net.Drop = [&](const TDatagram& D) { return D.Code() == 10001 && dropped++ < 3; };
  uint8_t more[] = {0x11, 0x27, 0, 0};
  B->Engine->SendData(11, more, 4, 0);
  Run(5000);
  EXPECT_EQ(A->NoticesOf(10001).size(), 1u);
  EXPECT_EQ(B->Engine->PendingCount(), 0u);
}

TEST_F(CommDelivery, HostPayloadBounds) {
  std::vector<uint8_t> big(CommMaxHostPayload + 1, 0);
  big[0] = 0x10;
  big[1] = 0x27;
  EXPECT_EQ(B->Engine->SendData(11, big.data(), static_cast<uint16_t>(big.size()), 0), -1);
  EXPECT_EQ(B->Engine->SendData(11, big.data(), 3, 0), -1);
  EXPECT_EQ(B->Engine->SendData(11, big.data(), static_cast<uint16_t>(CommMaxHostPayload), 0), 0);
  EXPECT_EQ(CommMaxHostPayload, 4058u);
}

TEST_F(CommDelivery, RestartNumbersFromOne) {
  uint8_t data[] = {0x10, 0x27, 0, 0};
  B->Engine->SendData(11, data, 4, 0);
  B->Engine->SendData(11, data, 4, 0);
  Run(100);
  B->Engine->Stop();
  ASSERT_EQ(Start(*B, "bob"), 0);
  Net.ClearLog();
  B->Engine->SendData(11, data, 4, 0);
  Settle();
  auto sent = Net.Sent(10000);
  // Two packets went out before the stop, so a counter carried over would give 3 here.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().Seq(), 1);
}
