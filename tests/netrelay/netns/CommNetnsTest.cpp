// netrelay across network address translators: clients in namespaces behind
// routers that masquerade, the relay server stand-in between them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "tests/netrelay/netns/NetLab.h"
#include "tests/netrelay/peers/CommProcess.h"
#include "tests/peers/Require.h"

using namespace commpeers;
using netlab::TNetLab;

// Runs two client processes behind two masquerading routers and checks which way a file travels
// between them. Build lays out the namespaces, links, routes and routers, starts the relay server
// in wan, connects a control script to it and then starts both clients. KindOf asks the server
// through that script how it classed a client, while Move drives an offer, an answer and a start,
// and compares the files. Both tests need Build to succeed before anything else, since it fills
// the shared lab, script and client members.
class CommNetns : public ::testing::Test {
protected:
  void SetUp() override {
    FOT_PEER_UNAVAILABLE(TNetLab::Unavailable());
    FOT_REQUIRE_PROGRAMS("python3", "vde_switch", "wirefilter");
  }
  // wan holds the relay server and routes between the routers' outsides;
  // r1 and r2 masquerade for c1 and c2.  The link from r1 to wan is delayed.
  void Build(bool Symmetric, int DropPercent) {
    Lab = std::make_unique<TNetLab>(Symmetric ? "s" : "c");
    for (auto n : {"wan", "r1", "r2", "c1", "c2"}) ASSERT_TRUE(Lab->AddNamespace(n)) << Lab->Log();
    ASSERT_TRUE(Lab->DelayLink("wan", "w1", "10.77.1.1/24", "r1", "wan", "10.77.1.2/24", 10, 2)) << Lab->Log();
    ASSERT_TRUE(Lab->Link("wan", "w2", "10.77.2.1/24", "r2", "wan", "10.77.2.2/24")) << Lab->Log();
    ASSERT_TRUE(Lab->Link("r1", "lan", "192.168.77.1/24", "c1", "eth0", "192.168.77.2/24")) << Lab->Log();
    ASSERT_TRUE(Lab->Link("r2", "lan", "192.168.78.1/24", "c2", "eth0", "192.168.78.2/24")) << Lab->Log();
    ASSERT_TRUE(Lab->DefaultRoute("r1", "10.77.1.1") && Lab->DefaultRoute("r2", "10.77.2.1")) << Lab->Log();
    ASSERT_TRUE(Lab->DefaultRoute("c1", "192.168.77.1") && Lab->DefaultRoute("c2", "192.168.78.1")) << Lab->Log();
    ASSERT_TRUE(Lab->Forwarding("wan")) << Lab->Log();
    // Both routers get the same port behaviour and loss rate, so the two clients should be classed
    // alike.
    ASSERT_TRUE(Lab->Router("r1", "wan", Symmetric, DropPercent)) << Lab->Log();
    ASSERT_TRUE(Lab->Router("r2", "wan", Symmetric, DropPercent)) << Lab->Log();
    ServerLog = Lab->Dir() + "/server.log";
    Lab->Start("wan",
               {"python3", "-u", fotpeers::PeersDir() + "/relayserver.py", "--port", "7000", "--dir", Lab->Dir(),
                "--host", "10.77.1.1", "--resend-ms", "100", "--account", "a:pa:11", "--account", "b:pb:22"},
               ServerLog);
    int fd = Lab->ConnectFrom("wan", "10.77.1.1", 7000);
    ASSERT_GE(fd, 0) << fotpeers::ReadFile(ServerLog);
    Script = std::make_unique<TRelayScript>(TRelayScript::TConnected{fd});
    A = Client("c1", "a", "pa");
    B = Client("c2", "b", "pb");
    ASSERT_EQ(A->Cmd("start"), 0) << fotpeers::ReadFile(ServerLog);
    ASSERT_EQ(B->Cmd("start"), 0);
  }
  std::unique_ptr<TFotRelay> Client(const std::string& Ns, const std::string& User, const std::string& Password) {
    TFotRelay::TOptions o;
    o.Relay = "10.77.1.1:7000";
    o.User = User;
    o.Password = Password;
    o.Prefix = Lab->Exec(Ns);
    return std::make_unique<TFotRelay>(o);
  }
  // The kind a client reported; its code 3 may have been lost once and still
  // be on its way again.
  uint8_t KindOf(int Id) {
    // Asks up to 100 times, 50 ms apart, so a client gets about five seconds to report. A last
    // digit of 0 counts as not reported yet, and 0 is also the result when time runs out.
    for (int i = 0; i < 100; ++i) {
      for (auto& l : Script->Cmd("clients"))
        if (l.rfind(std::to_string(Id) + " ", 0) == 0 && l.back() != '0') return static_cast<uint8_t>(l.back() - '0');
      usleep(50000);
    }
    return 0;
  }
  void Move(int FileId, size_t Size) {
    std::string src = A->File("src.bin"), dst = B->File("dst" + std::to_string(FileId) + ".bin");
    MakeFile(src, Size, static_cast<uint32_t>(FileId));
    // The closing space keeps file=1 from matching file=10. File 1 gets local id 1001.
    std::string f = " file=" + std::to_string(FileId) + " ", l = " local=" + std::to_string(1000 + FileId) + " ";
    ASSERT_EQ(A->Cmd("offer 22 1 1 0 " + std::to_string(FileId) + " " + src), 0);
    ASSERT_NE(B->Wait({"notice 60036", f}), "") << fotpeers::ReadFile(Lab->Dir() + "/packets.log");
    B->Cmd("answer 11 " + std::to_string(FileId) + " " + std::to_string(1000 + FileId) + " " + dst);
    // A must have seen the acceptance before it is told to start sending.
    ASSERT_NE(A->Wait({"notice 61006", f, "cmd=6"}), "");
    A->Cmd("sender 22 " + std::to_string(FileId) + " " + std::to_string(1000 + FileId) + " 11");
    EXPECT_NE(B->Wait({"notice 60002", l, "progress=10000"}, 90000), "");
    EXPECT_EQ(FileMd5(dst), FileMd5(src));
    // Any earlier non-fatal failure in the test also prints the log here; a failed ASSERT above
    // returns before this line.
    if (HasFailure()) ADD_FAILURE() << "packets:\n" << fotpeers::ReadFile(Lab->Dir() + "/packets.log");
  }
  // Members are destroyed in reverse order, so the clients and the script go before the lab they
  // run in.
  std::unique_ptr<TNetLab> Lab;
  std::string ServerLog;
  std::unique_ptr<TRelayScript> Script;
  std::unique_ptr<TFotRelay> A, B;
};

TEST_F(CommNetns, ConePairOpensADirectPathUnderLoss) {
  Build(false, 5);
  // A failed ASSERT leaves only Build, so the test has to stop itself.
  if (HasFatalFailure()) return;
  EXPECT_EQ(KindOf(11), 2) << "masquerade keeps the port";
  EXPECT_EQ(KindOf(22), 2);
  Move(1, 1 << 20);
  EXPECT_EQ(Script->Cmd("count 7"), std::vector<std::string>{"0"}) << "nobody asked for a relay";
  EXPECT_EQ(Script->Cmd("count 22"), std::vector<std::string>{"0"});
  EXPECT_EQ(A->Count({"notice 61007"}), 0u);
}

TEST_F(CommNetns, SymmetricPairIsRelayedUnderLoss) {
  Build(true, 5);
  if (HasFatalFailure()) return;
  EXPECT_EQ(KindOf(11), 3) << "fully random ports";
  EXPECT_EQ(KindOf(22), 3);
  Move(1, 1 << 20);
  // 1 MiB is 2048 blocks of 512 bytes, so the count must exceed one packet per block.
  EXPECT_GT(std::stoi(Script->Cmd("count 22").at(0)), 2048) << "the blocks went through the relay";
}
