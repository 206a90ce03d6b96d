// netrelay between processes: fotrelay clients against the relay server
// stand-in on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>

#include "tests/netrelay/peers/CommProcess.h"
#include "tests/peers/Require.h"

using namespace commpeers;
namespace fs = std::filesystem;

namespace {
// Binds a UDP port on every address, as netrelay does; -1 when taken.
int HoldPort(uint16_t Port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

class CommPeers : public ::testing::Test {
protected:
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("python3");
    ASSERT_TRUE(Server.Start("relayserver.py", {"--resend-ms", "100", "--account", "a:pa:11", "--account", "b:pb:22", "--account",
                                                "c:pc:33", "--account", "four:p4:44:4", "--account",
                                                "locked:pl:45:2", "--account", "odd:po:46:9"}))
        << Server.Log();
    Script = std::make_unique<TRelayScript>(Server.Port());
  }
  std::unique_ptr<TFotRelay> Client(const std::string& User, const std::string& Password,
                                    std::vector<std::string> Ini = {}, const std::string& Scale = "0.1") {
    TFotRelay::TOptions o;
    o.Relay = "127.0.0.1:" + std::to_string(Server.Port());
    o.User = User;
    o.Password = Password;
    o.Ini = std::move(Ini);
    o.TimeoutScale = Scale;
    return std::make_unique<TFotRelay>(o);
  }
  // Offers a file of Size bytes from S (id Sid) to R (id Rid) and moves it.
  void Move(TFotRelay& S, int Sid, TFotRelay& R, int Rid, int FileId, size_t Size, int TimeoutMs = 60000) {
    SCOPED_TRACE("file " + std::to_string(FileId) + " of " + std::to_string(Size) + " bytes");
    std::string src = S.File("src" + std::to_string(FileId) + ".bin");
    std::string dst = R.File("dst" + std::to_string(FileId) + ".bin");
    int local = 1000 + FileId;
    MakeFile(src, Size, static_cast<uint32_t>(FileId));
    std::string f = " file=" + std::to_string(FileId) + " ";
    ASSERT_EQ(S.Cmd("offer " + std::to_string(Rid) + " 3 1 " + std::to_string(Size) + " " + std::to_string(FileId) +
                    " " + src),
              0);
    ASSERT_NE(R.Wait({"notice 60036", f}, 20000), "") << "offer arrived";
    ASSERT_EQ(R.Cmd("answer " + std::to_string(Sid) + " " + std::to_string(FileId) + " " + std::to_string(local) +
                    " " + dst),
              0);
    ASSERT_NE(S.Wait({"notice 61006", f, "cmd=6"}, 20000), "") << "acceptance arrived";
    ASSERT_EQ(S.Cmd("sender " + std::to_string(Rid) + " " + std::to_string(FileId) + " " + std::to_string(local) +
                    " 11"),
              0);
    std::string l = " local=" + std::to_string(local) + " ";
    EXPECT_NE(R.Wait({"notice 60002", l, "progress=10000"}, TimeoutMs), "") << "receiver complete";
    EXPECT_NE(S.Wait({"notice 60003", f, "progress=10000"}, TimeoutMs), "") << "sender complete";
    EXPECT_EQ(FileMd5(dst), FileMd5(src));
  }
  int ClientPort(int Id) {
    for (auto& l : Script->Cmd("clients"))
      if (l.rfind(std::to_string(Id) + " ", 0) == 0) return std::stoi(l.substr(l.rfind(' ', l.size() - 3) + 1));
    return -1;
  }
  fotpeers::PythonPeer Server;
  std::unique_ptr<TRelayScript> Script;
};

TEST_F(CommPeers, LoginResults) {
  struct TCase {
    const char* User;
    const char* Password;
    int Result;
  } cases[] = {{"a", "pa", 0}, {"four", "p4", 4}, {"a", "wrong", 1}, {"locked", "pl", 2}, {"odd", "po", 9}};
  // Each client on a port of its own: the server repeats an answer until it
  // is acknowledged, and a repeat for a client that has ended (its login
  // was sent twice on a slow machine, and it went before the second answer)
  // names login number 1 as every new client's first login does.
  int offset = 0;
  for (auto& c : cases) {
    auto r = Client(c.User, c.Password, {"CurrUseOffset=" + std::to_string(offset++)});
    EXPECT_EQ(r->Cmd("start"), c.Result) << c.User;
  }
  ASSERT_EQ(Script->Cmd("silence 1"), std::vector<std::string>{"ok"});
  auto silent = Client("a", "pa", {"CurrUseOffset=" + std::to_string(offset)}, "0.05");
  EXPECT_EQ(silent->Cmd("start", 20000), -1) << "no answer to the login";
  // The packet log masks the password, and fotrelay prints no credential.
  std::string log = fotpeers::ReadFile(Server.Dir() + "/packets.log");
  EXPECT_NE(log.find("user=a password=***"), std::string::npos);
  EXPECT_EQ(log.find("pa\\x"), std::string::npos);
  for (auto& l : silent->Lines()) EXPECT_EQ(l.find("pa"), std::string::npos) << l;
}

TEST_F(CommPeers, PortOffsets) {
  // The ten ports are this test's alone in its own network namespace; a
  // program holding one of them makes the cases meaningless.
  for (uint16_t p = 5000; p < 5010; ++p) {
    int fd = HoldPort(p);
    ASSERT_GE(fd, 0) << "UDP port " << p << " is in use by another program";
    close(fd);
  }
  {
    int held = HoldPort(5009);
    ASSERT_GE(held, 0) << "port 5009 is taken by someone else";
    auto r = Client("a", "pa", {"CurrUseOffset=9"});
    EXPECT_EQ(r->Cmd("start"), 0);
    EXPECT_EQ(ClientPort(11), 5000) << "5009 busy: the next offset, wrapping";
    EXPECT_NE(fotpeers::ReadFile(r->File("bin/Fotarin.ini")).find("CurrUseOffset=0"), std::string::npos);
    EXPECT_EQ(r->Cmd("stop"), 0);
    close(held);
  }
  {
    auto r = Client("a", "pa", {"CurrUseOffset=-13"});
    EXPECT_EQ(r->Cmd("start"), 0);
    EXPECT_EQ(ClientPort(11), 5007) << "a negative offset still names one of the ten";
  }
  {
    std::vector<int> held;
    for (uint16_t p = 5000; p < 5010; ++p) held.push_back(HoldPort(p));
    auto r = Client("a", "pa", {"CurrUseOffset=4"});
    EXPECT_EQ(r->Cmd("start"), -1);
    EXPECT_NE(fotpeers::ReadFile(r->File("bin/Fotarin.ini")).find("CurrUseOffset=4"), std::string::npos)
        << "the key is not written";
    for (int fd : held)
      if (fd >= 0) close(fd);
  }
}

TEST_F(CommPeers, FilesMoveDirectly) {
  auto a = Client("a", "pa"), b = Client("b", "pb");
  ASSERT_EQ(a->Cmd("start"), 0);
  ASSERT_EQ(b->Cmd("start"), 0);
  int id = 1;
  for (size_t size : {size_t(0), size_t(1), size_t(512), size_t(513), size_t(1) << 20, size_t(13) << 20})
    Move(*a, 11, *b, 22, id++, size);
  // And the other way.
  Move(*b, 22, *a, 11, id++, 70000);
}

TEST_F(CommPeers, FilesMoveThroughRelays) {
  std::vector<std::string> pacing = {"ProxySendFileDelay=1", "ProxySendFileDelayAlter=32"};
  auto a = Client("a", "pa", pacing), b = Client("b", "pb", pacing), c = Client("c", "pc");
  ASSERT_EQ(Script->Cmd("kind 11 4"), std::vector<std::string>{"ok"});
  Script->Cmd("kind 22 4");
  ASSERT_EQ(a->Cmd("start"), 0);
  ASSERT_EQ(b->Cmd("start"), 0);
  ASSERT_EQ(c->Cmd("start"), 0);
  // Through the stand-in's own relay.
  Script->Cmd("candidates self");
  int id = 1;
  for (size_t size : {size_t(513), size_t(1) << 20, size_t(13) << 20}) Move(*a, 11, *b, 22, id++, size);
  EXPECT_GT(std::stoi(Script->Cmd("count 22").at(0)), 26624) << "the blocks went through the relay";
  // Through a third client: the server hands out a new list.  Until both
  // paths have moved (b's only when a's request for the new relay reaches it)
  // packets may still take the stand-in's relay; after the first file none do.
  Script->Cmd("candidates 33:127.0.0.1:" + std::to_string(ClientPort(33)));
  Script->Cmd("listupdate");
  Move(*a, 11, *b, 22, id++, 1);
  size_t before = std::stoul(Script->Cmd("count 22").at(0));
  for (size_t size : {size_t(1) << 20, size_t(13) << 20}) Move(*a, 11, *b, 22, id++, size);
  EXPECT_EQ(std::stoul(Script->Cmd("count 22").at(0)), before) << "not through the stand-in this time";
  EXPECT_GT(c->Count({"notice 22 "}), 0u) << "the third client relayed";
}

TEST_F(CommPeers, TransferControl) {
  auto a = Client("a", "pa"), b = Client("b", "pb");
  ASSERT_EQ(a->Cmd("start"), 0);
  ASSERT_EQ(b->Cmd("start"), 0);
  std::string src = a->File("src.bin");
  MakeFile(src, 4 << 20, 1);
  // Refusal.
  a->Cmd("offer 22 3 1 0 1 " + src);
  ASSERT_NE(b->Wait({"notice 60036", " file=1 "}), "");
  b->Cmd("answer 11 1 0 -");
  EXPECT_NE(a->Wait({"notice 61006", " file=1 ", "cmd=4"}), "");
  // Withdrawal before an answer.
  a->Cmd("offer 22 3 1 0 2 " + src);
  ASSERT_NE(b->Wait({"notice 60036", " file=2 "}), "");
  a->Cmd("sender 22 2 0 10");
  EXPECT_NE(b->Wait({"notice 61005", " id=2 ", "cmd=10"}), "");
  // Receiver pause and resume from disk, then the sender stops another.
  std::string dst = b->File("dst.bin");
  a->Cmd("offer 22 3 1 0 3 " + src);
  ASSERT_NE(b->Wait({"notice 60036", " file=3 "}), "");
  b->Cmd("answer 11 3 1003 " + dst);
  ASSERT_NE(a->Wait({"notice 61006", " file=3 ", "cmd=6"}), "");
  a->Cmd("sender 22 3 1003 11");
  ASSERT_NE(b->Wait({"notice 31 "}), "");
  b->Cmd("receiver 1003 1");
  EXPECT_NE(a->Wait({"notice 61006", " file=3 ", "cmd=1"}), "");
  b->Cmd("receiver 1003 2");
  a->Cmd("sender 22 3 1003 2");
  EXPECT_NE(b->Wait({"notice 60002", " local=1003 ", "progress=10000"}), "");
  EXPECT_EQ(FileMd5(dst), FileMd5(src));
  // An unwritable save path: the receiver fails, the sender hears stop.
  a->Cmd("offer 22 3 1 0 4 " + src);
  ASSERT_NE(b->Wait({"notice 60036", " file=4 "}), "");
  b->Cmd("answer 11 4 1004 " + b->File("no-folder/dst.bin"));
  ASSERT_NE(a->Wait({"notice 61006", " file=4 ", "cmd=6"}), "");
  a->Cmd("sender 22 4 1004 11");
  EXPECT_NE(b->Wait({"notice 61002", " local=1004 "}), "");
  EXPECT_NE(a->Wait({"notice 61006", " file=4 ", "cmd=3"}), "");
  EXPECT_EQ(b->Count({"notice 60002", " local=1004 "}), 0u);
}

TEST_F(CommPeers, StaleOfferIsDropped) {
  // Time runs a hundred times faster: the ten-minute expiry run comes after 6 s.
  auto a = Client("a", "pa", {}, "0.01"), b = Client("b", "pb", {}, "0.01");
  ASSERT_EQ(a->Cmd("start"), 0);
  ASSERT_EQ(b->Cmd("start"), 0);
  std::string src = a->File("src.bin");
  MakeFile(src, 1000, 2);
  a->Cmd("offer 22 3 1 0 7 " + src);
  ASSERT_NE(b->Wait({"notice 60036", " file=7 "}), "");
  b->Cmd("answer 11 7 1007 " + b->File("dst.bin"));
  ASSERT_NE(a->Wait({"notice 61006", " file=7 ", "cmd=6"}), "");
  EXPECT_NE(a->Wait({"notice 61003", " file=7 "}, 20000), "");
}

TEST_F(CommPeers, ImpairedWire) {
  ASSERT_EQ(Script->Cmd("wire 5 5 5 50 7"), std::vector<std::string>{"ok"});
  auto a = Client("a", "pa"), b = Client("b", "pb");
  ASSERT_EQ(a->Cmd("start"), 0);
  ASSERT_EQ(b->Cmd("start"), 0);
  Move(*a, 11, *b, 22, 1, 1 << 20, 120000);
  Move(*b, 22, *a, 11, 2, 300000, 120000);
  // Duplicates on the wire never show twice: offers, answers, controls and
  // the library's own notices.  (Progress reports may repeat their figures
  // when a transfer stalls for a report period, so they are not counted here;
  // a copy of one is dropped, which the in-process tests check.)
  for (auto* c : {a.get(), b.get()})
    for (auto& l : c->Lines()) {
      bool once = l.find("notice 60036 ") == 0 || l.find("notice 61036 ") == 0 || l.find("notice 37 ") == 0 ||
                  l.find("notice 6100") == 0;
      if (once) {
        EXPECT_EQ(c->Count({l}), 1u) << l;
      }
    }
  // Progress of the first file, as each side reported it: blocks that came
  // twice count once, so it only rises, never past full, and ends full.
  // Full can show more than once: a report period may pass between the last
  // block and the sender's last request, and that report says full too; the
  // sender repeats only the receiver's reports that reached it, so it cannot
  // show full more often than the receiver did.
  auto fulls = [](TFotRelay& C, const std::string& Notice, const std::string& Id) {
    long last = -1;
    size_t full = 0;
    for (auto& l : C.Lines()) {
      if (l.find(Notice) != 0 || l.find(Id) == std::string::npos) continue;
      long progress = std::stol(l.substr(l.find("progress=") + 9));
      EXPECT_GE(progress, last) << l;
      EXPECT_LE(progress, 10000) << l;
      last = progress;
      full += progress == 10000;
    }
    EXPECT_EQ(last, 10000) << Notice;
    return full;
  };
  size_t received = fulls(*b, "notice 60002 ", " local=1001 ");
  size_t sent = fulls(*a, "notice 60003 ", " file=1 ");
  EXPECT_LE(sent, received);
}

TEST_F(CommPeers, SpoofedPacketsChangeNothing) {
  auto a = Client("a", "pa"), b = Client("b", "pb");
  ASSERT_EQ(a->Cmd("start"), 0);
  ASSERT_EQ(b->Cmd("start"), 0);
  // An address answer from another port naming a wrong address for A, and a
  // relay reset from a stranger.
  Script->Cmd("spoof 22 -1 ee0300000b0000000100007f393001 " + std::to_string(fotpeers::FreePort()));
  Script->Cmd("spoof 22 -1 6eea0000 " + std::to_string(fotpeers::FreePort()));
  std::string src = a->File("src.bin"), dst = b->File("dst.bin");
  MakeFile(src, 300000, 3);
  a->Cmd("offer 22 3 1 0 1 " + src);
  ASSERT_NE(b->Wait({"notice 60036", " file=1 "}), "");
  b->Cmd("answer 11 1 1001 " + dst);
  ASSERT_NE(a->Wait({"notice 61006", " file=1 ", "cmd=6"}), "");
  // A stop in A's name, sent from the server's address.
  Script->Cmd("spoof 22 11 25000000e90302030000");
  a->Cmd("sender 22 1 1001 11");
  EXPECT_NE(b->Wait({"notice 60002", " local=1001 ", "progress=10000"}), "");
  EXPECT_EQ(FileMd5(dst), FileMd5(src));
  EXPECT_EQ(b->Count({"notice 61005"}), 0u);
  EXPECT_EQ(b->Count({"notice 60014"}), 0u);
  // The server's own reset does come through, once.
  Script->Cmd("reset 22");
  EXPECT_NE(b->Wait({"notice 60014"}), "");
  EXPECT_EQ(b->Count({"notice 60014"}), 1u);
}

// ---- SOCKS5 --------------------------------------------------------------------------

namespace {
const char* const SocksUser = "fotnrsocks";
const char* const SocksPassword = "fotnr-socks-pw";

// The system user dante's username method checks.
bool EnsureSocksUser() {
  if (fotpeers::Run({"id", SocksUser}) != 0 &&
      fotpeers::Run({"useradd", "-M", "-d", "/", "-s", "/usr/sbin/nologin", SocksUser}) != 0)
    return false;
  fotpeers::TempDir t;
  std::string in = t.File("pw");
  fotpeers::WriteFile(in, std::string(SocksUser) + ":" + SocksPassword + "\n");
  return fotpeers::Run({"sh", "-c", "chpasswd < \"$0\"", in}) == 0;
}
}  // namespace

class CommSocks : public CommPeers {
protected:
  std::unique_ptr<TFotRelay> Proxied(int ProxyPort, const std::string& User = "", const std::string& Password = "") {
    TFotRelay::TOptions o;
    o.Relay = "127.0.0.1:" + std::to_string(Server.Port());
    o.User = "a";
    o.Password = "pa";
    o.Socks = "127.0.0.1:" + std::to_string(ProxyPort);
    o.SocksUser = User;
    o.SocksPassword = Password;
    o.Ini = {"ProxySendFileDelay=1", "ProxySendFileDelayAlter=32"};
    return std::make_unique<TFotRelay>(o);
  }
};

TEST_F(CommSocks, ThroughDante) {
  FOT_REQUIRE_PROGRAMS("danted", "useradd", "chpasswd");
  ASSERT_TRUE(EnsureSocksUser());
  for (std::string method : {"none", "username"}) {
    SCOPED_TRACE(method);
    fotpeers::Dante dante;
    ASSERT_TRUE(dante.Start(method)) << dante.Log();
    auto a = method == "none" ? Proxied(dante.Port()) : Proxied(dante.Port(), SocksUser, SocksPassword);
    auto b = Client("b", "pb");
    ASSERT_EQ(a->Cmd("start"), 0) << fotpeers::ReadFile(dante.Dir() + "/danted.log");
    ASSERT_EQ(b->Cmd("start"), 0);
    bool kind4 = false;
    for (auto& l : Script->Cmd("clients"))
      if (l.rfind("11 ", 0) == 0) kind4 = l.substr(l.size() - 2) == " 4";
    EXPECT_TRUE(kind4) << "a client behind the proxy says so";
    Move(*a, 11, *b, 22, method == "none" ? 1 : 3, 200000);
    Move(*b, 22, *a, 11, method == "none" ? 2 : 4, 100000);
  }
}

TEST_F(CommSocks, AssociateReplies) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Login;
    int Result;
  } cases[] = {
      {"relay named 0.0.0.0 is the proxy", {"--associate", "zero"}, false, 0},
      {"only method 0 offered", {"--method", "0"}, false, 0},
      {"relay named by IPv6", {"--associate", "v6"}, false, -1},
      {"associate refused", {"--associate", "refuse"}, false, -1},
      {"password rejected", {"--method", "2", "--reject-login"}, true, 2},
  };
  for (auto& c : cases) {
    fotpeers::PythonPeer proxy;
    ASSERT_TRUE(proxy.Start("socks5script.py", c.Args)) << proxy.Log();
    auto a = c.Login ? Proxied(proxy.Port(), "u", "wrong") : Proxied(proxy.Port());
    EXPECT_EQ(a->Cmd("start"), c.Result) << c.Name;
  }
  auto nobody = Proxied(fotpeers::FreePort());
  EXPECT_EQ(nobody->Cmd("start"), 1) << "proxy unreachable";
  // A login the proxy was slow to relay goes out again; it is still one.
  EXPECT_EQ(std::stoi(Script->Cmd("logins").at(0)), 2) << "only the two that got a relay logged in";
}
