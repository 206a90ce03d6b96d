// The program's DDE server as the login manager makes it, driven by fotdde
// from other processes: both topics, lumid in CF_TEXT only, weblink pokes,
// advise loops, EXECUTE refused, wild connects, another user refused and a
// malformed frame closing only its own connection.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Pub/DdeController.h"
#include "platform/rtl/Format.h"
#include "platform/win/Bus.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/ChildProcess.h"

namespace {

// Every test program gets a bus of its own, so that servers of tests running
// side by side never meet.
const std::string gRuntime = [] {
  std::string t = "/tmp/fot-dde-XXXXXX";
  if (!mkdtemp(t.data())) return std::string();
  ::chmod(t.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", t.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("XDG_RUNTIME_DIR"), ec);
  });
  return t;
}();

const std::string Fotdde = std::string(FOT_BIN_DIR) + "/fotdde";

// The server as the login manager makes it after a login: service
// "Fotarin", topic "FTL<id>", "lumid" holding the id, "weblink" running what
// is poked (here: keeping it).
class DdeServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(gRuntime.empty());
    delete DdeServer;
    DdeServer = new TDdeSvrCtrlr;
    DdeServer->SetServiceName("Fotarin");
    DdeServer->SetTopicName(WideToAnsi(Format(u"FTL%s", {WideString(u"10086")})));
    DdeServer->Items()->AddItem("lumid")->SetValue("10086");
    TDdeItem* link = DdeServer->Items()->AddItem("weblink");
    link->OnPoke = [this](TObject* Sender) { Links.push_back(static_cast<TDdeItem*>(Sender)->Value()); };
    link->OnChange = [this](TObject*) { ++Changes; };
    ASSERT_TRUE(DdeServer->Initialize());
  }
  void TearDown() override {
    delete DdeServer;
    DdeServer = nullptr;
  }

  struct TResult {
    int Exit;
    std::string Out, Err;
  };
  TResult Run(const std::vector<std::string>& Args) {
    TChild c;
    EXPECT_TRUE(c.Start(Fotdde, Args));
    int e = c.Wait(20000);
    return {e, c.Out, c.Err};
  }
  TDdeItem* Item(const char* Name) {
    for (int i = 0; i < DdeServer->Items()->Count(); ++i)
      if (DdeServer->Items()->Items(i)->Name() == Name) return DdeServer->Items()->Items(i);
    return nullptr;
  }

  std::vector<AnsiString> Links;
  int Changes = 0;
};

TEST_F(DdeServerTest, ConnectsWithTheUsersTopicOrTheServiceName) {
  struct Case {
    const char* Service;
    const char* Topic;
    int Exit;
    const char* Out;
  } cases[] = {
      {"Fotarin", "FTL10086", 0, "connected Fotarin FTL10086\n"},
      {"Fotarin", "Fotarin", 0, "connected Fotarin Fotarin\n"},
      // names compare without regard to case, as the system's do
      {"FOTARIN", "ftl10086", 0, "connected FOTARIN ftl10086\n"},
      {"Fotarin", "FTL10087", 3, ""},
      {"Other", "FTL10086", 3, ""},
  };
  for (const Case& c : cases) {
    TResult r = Run({c.Service, c.Topic, "connect"});
    EXPECT_EQ(r.Exit, c.Exit) << c.Service << " " << c.Topic << ": " << r.Err;
    EXPECT_EQ(r.Out, c.Out) << c.Service << " " << c.Topic;
    if (c.Exit) {
      EXPECT_NE(r.Err.find("no server accepted the conversation"), std::string::npos) << r.Err;
    }
  }
  EXPECT_NE(DdeServer->Conversation(), nullptr);
}

TEST_F(DdeServerTest, LumidOnlyAsText) {
  struct Case {
    const char* Topic;
    const char* Item;
    const char* Format;
    int Exit;
    const char* Out;
  } cases[] = {
      {"FTL10086", "lumid", "CF_TEXT", 0, "data 10086\n"},
      {"Fotarin", "lumid", "CF_TEXT", 0, "data 10086\n"},
      {"FTL10086", "LUMID", "CF_TEXT", 0, "data 10086\n"},
      {"FTL10086", "lumid", "CF_UNICODETEXT", 1, ""},
      {"FTL10086", "lumid", "2", 1, ""},
      {"FTL10086", "nosuchitem", "CF_TEXT", 1, ""},
  };
  for (const Case& c : cases) {
    TResult r = Run({"Fotarin", c.Topic, "request", c.Item, c.Format});
    EXPECT_EQ(r.Exit, c.Exit) << c.Item << " " << c.Format << ": " << r.Err;
    EXPECT_EQ(r.Out, c.Out) << c.Item << " " << c.Format;
    if (c.Exit) {
      EXPECT_NE(r.Err.find("DMLERR_NOTPROCESSED"), std::string::npos) << r.Err;
    }
  }
  // The program's own changes are what the next request sees.
  Item("lumid")->SetValue("20001");
  EXPECT_EQ(Run({"Fotarin", "FTL10086", "request", "lumid"}).Out, "data 20001\n");
}

TEST_F(DdeServerTest, WeblinkPokeIsAcknowledgedAndRuns) {
  TResult r = Run({"Fotarin", "FTL10086", "poke", "weblink", "ftl://album/upload?id=7"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "ack\n");
  // A text sent without its terminating zero is taken whole.
  r = Run({"Fotarin", "Fotarin", "poke", "weblink", "ftl://home", "--no-zero"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "ack\n");
  EXPECT_EQ(Links, (std::vector<AnsiString>{"ftl://album/upload?id=7", "ftl://home"}));
  EXPECT_EQ(Item("weblink")->Value(), "ftl://home");
  EXPECT_EQ(Changes, 2);
  // An item the server does not have is not processed.
  r = Run({"Fotarin", "FTL10086", "poke", "nosuchitem", "x"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("DMLERR_NOTPROCESSED"), std::string::npos) << r.Err;
  EXPECT_EQ(Links.size(), 2u);
}

TEST_F(DdeServerTest, PokedTextEndsAtItsZero) {
  // A client's bytes, as DDEML hands them over: the value ends at the first
  // zero, and a block without one is taken whole.
  HSZ item = Item("weblink")->Handle();
  struct Case {
    std::string Bytes, Value;
  } cases[] = {
      {std::string("ftl://a\0junk", 12), "ftl://a"},
      {std::string("ftl://b\0", 8), "ftl://b"},
      {"ftl://c", "ftl://c"},
      {std::string(1, '\0'), ""},
  };
  for (const Case& c : cases) {
    HDDEDATA d = DdeCreateDataHandle(DdeServer->Instance(), c.Bytes.data(), static_cast<DWORD>(c.Bytes.size()), 0,
                                     item, CF_TEXT, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(DdeCallback(XTYP_POKE, CF_TEXT, nullptr, DdeServer->TopicHandle(), item, d,
                                                      0, 0)),
              DDE_FACK);
    DdeFreeDataHandle(d);
    EXPECT_EQ(Item("weblink")->Value(), c.Value);
  }
}

TEST_F(DdeServerTest, AdviseLoopSeesThePokedChange) {
  TChild watcher;
  ASSERT_TRUE(watcher.Start(Fotdde, {"Fotarin", "FTL10086", "advise", "weblink", "1"}));
  ASSERT_TRUE(watcher.WaitForOutput("advising\n", 20000)) << watcher.Err;
  TResult r = Run({"Fotarin", "Fotarin", "poke", "weblink", "ftl://photo/42"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(watcher.Wait(20000), 0) << watcher.Err;
  EXPECT_EQ(watcher.Out, "advising\nadvdata ftl://photo/42\n");
}

TEST_F(DdeServerTest, ExecuteIsAnsweredZero) {
  TResult r = Run({"Fotarin", "FTL10086", "execute", "[open(\"ftl://x\")]"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "execute answered 0\n");
  EXPECT_NE(r.Err.find("DMLERR_NOTPROCESSED"), std::string::npos) << r.Err;
  EXPECT_TRUE(Links.empty());
}

TEST_F(DdeServerTest, WildConnects) {
  struct Case {
    const char* Service;
    const char* Topic;
    int Exit;
  } cases[] = {
      {"*", "*", 0},         {"Fotarin", "*", 0}, {"*", "FTL10086", 0},
      {"*", "Fotarin", 0},   {"Other", "*", 3},   {"*", "FTL1", 3},
  };
  for (const Case& c : cases) {
    TResult r = Run({c.Service, c.Topic, "connect"});
    EXPECT_EQ(r.Exit, c.Exit) << c.Service << " " << c.Topic << ": " << r.Err;
    // The pair the server answered is the one connected.
    EXPECT_EQ(r.Out, c.Exit ? "" : "connected Fotarin FTL10086\n") << c.Service << " " << c.Topic;
  }
  // The answer itself: one pair and the empty pair, 8-byte handles.
  HDDEDATA d = DdeCallback(XTYP_WILDCONNECT, 0, nullptr, nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(d, nullptr);
  HSZPAIR pairs[3] = {};
  ASSERT_EQ(DdeGetData(d, nullptr, 0, 0), 32u);
  DdeGetData(d, pairs, sizeof pairs, 0);
  EXPECT_EQ(pairs[0].hszSvc, DdeServer->ServiceHandle());
  EXPECT_EQ(pairs[0].hszTopic, DdeServer->TopicHandle());
  EXPECT_EQ(pairs[1].hszSvc, nullptr);
  EXPECT_EQ(pairs[1].hszTopic, nullptr);
  DdeFreeDataHandle(d);
}

// A user of its own, made once.
std::string TestUser(uid_t& Uid, gid_t& Gid) {
  const char* name = "fotddeuser";
  if (!getpwnam(name)) fotpeers::Run({"useradd", "-M", "-d", "/", "-s", "/bin/sh", name});
  struct passwd* pw = getpwnam(name);
  if (!pw) return std::string();
  Uid = pw->pw_uid;
  Gid = pw->pw_gid;
  return name;
}

TEST_F(DdeServerTest, AnotherUserIsRefused) {
  FOT_PEER_UNAVAILABLE(geteuid() != 0 ? std::string("the test makes a system user: it needs root")
                                      : fotpeers::MissingPrograms({"useradd", "setpriv"}));
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_FALSE(TestUser(uid, gid).empty()) << "useradd made no user";
  std::string socket = fotwin::bus::OwnSocket();
  ASSERT_FALSE(socket.empty());
  // The other user has a bus of its own elsewhere.
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "TMPDIR=/tmp", "HOME=/"};
  auto as = [&](std::vector<std::string> Caps) {
    std::vector<std::string> a{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
    a.insert(a.end(), Caps.begin(), Caps.end());
    for (const char* s : {"--", Fotdde.c_str(), "--socket", socket.c_str(), "Fotarin", "FTL10086", "connect"})
      a.push_back(s);
    return a;
  };
  uint64_t refused = fotwin::bus::Stats().Refused;
  // Without rights on our folder the other user does not even reach the socket.
  {
    TChild c;
    ASSERT_TRUE(c.Start("setpriv", as({}), &env));
    EXPECT_EQ(c.Wait(20000), 3) << c.Err;
    EXPECT_NE(c.Err.find("cannot reach"), std::string::npos) << c.Err;
  }
  EXPECT_EQ(fotwin::bus::Stats().Refused, refused);
  // With them (a process allowed past file permissions) it gets there, and
  // our side refuses it by its credentials.
  {
    TChild c;
    ASSERT_TRUE(c.Start("setpriv", as({"--inh-caps=+dac_override", "--ambient-caps=+dac_override"}), &env));
    EXPECT_EQ(c.Wait(20000), 3) << c.Err;
    EXPECT_NE(c.Err.find("refused"), std::string::npos) << c.Err;
  }
  // The bus's reading thread takes the connection in its own time.
  for (int i = 0; i < 500 && fotwin::bus::Stats().Refused == refused; ++i) Sleep(10);
  EXPECT_EQ(fotwin::bus::Stats().Refused, refused + 1);
  EXPECT_EQ(DdeServer->Conversation(), nullptr);
}

// A raw connection to our own bus socket.
int RawConnect(const std::string& Path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, Path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer closed the connection within 10 s (the bus's reading
// thread does that, no message of ours is needed).
bool ClosedByPeer(int Fd) {
  // What the bus sent before (its hello) is read past.
  for (int round = 0; round < 100; ++round) {
    struct pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0) return false;
    char b[256];
    ssize_t n = ::recv(Fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

TEST_F(DdeServerTest, MalformedFrameClosesOnlyItsConnection) {
  TChild watcher;
  ASSERT_TRUE(watcher.Start(Fotdde, {"--timeout", "30000", "Fotarin", "FTL10086", "advise", "weblink", "1"}));
  ASSERT_TRUE(watcher.WaitForOutput("advising\n", 20000)) << watcher.Err;

  using namespace fotwin::bus;
  std::vector<uint8_t> hello{1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> goodHello = EncodeFrame(kindHello, 0, 0, hello);
  std::vector<uint8_t> badOp(40, 0);
  badOp[0] = 99;
  struct Case {
    const char* What;
    bool AfterHello;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"bad magic", false, std::vector<uint8_t>(20, 'x')},
      {"a frame before the hello", false, EncodeFrame(kindDde, 1, 0, badOp)},
      {"over the size limit", true, [] {
         std::vector<uint8_t> h = EncodeFrame(kindDde, 1, 0, {});
         h[4] = 0xFF, h[5] = 0xFF, h[6] = 0xFF, h[7] = 0x7F;
         return h;
       }()},
      {"unknown kind", true, EncodeFrame(0x7777, 1, 0, {})},
      {"a DDE body the reader refuses", true, EncodeFrame(kindDde, 1, 0, badOp)},
  };
  uint64_t malformed = Stats().Malformed;
  for (Case& c : cases) {
    int fd = RawConnect(OwnSocket());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes = c.AfterHello ? goodHello : std::vector<uint8_t>();
    bytes.insert(bytes.end(), c.Bytes.begin(), c.Bytes.end());
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(ClosedByPeer(fd)) << c.What;
    ::close(fd);
  }
  EXPECT_EQ(Stats().Malformed, malformed + std::size(cases));
  // The watcher's conversation is still there.
  TResult r = Run({"Fotarin", "FTL10086", "poke", "weblink", "ftl://still/here"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(watcher.Wait(20000), 0) << watcher.Err;
  EXPECT_EQ(watcher.Out, "advising\nadvdata ftl://still/here\n");
}

}  // namespace
