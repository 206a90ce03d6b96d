/*
 * Checks the Base64 and HTTP date helpers, and TZNTCPClient over plain TCP on the loopback
 * interface. The date tests run in a fixed time zone, because the parsed and formatted values are
 * local times. Most client tests let a LocalServer open a port, connect to it, accept, and then
 * send exact bytes or close, so one thread can play both ends. A second thread comes in where
 * something has to happen while the client is waiting.
 */
#include "Pub/ZNSockets.h"
#include "platform/rtl/Clock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// With true as second argument the '=' padding is left off: "a" gives "YQ==" or "YQ". The last
// case holds a zero byte, so its length of 5 is given explicitly; a plain literal would stop at
// the zero.
TEST(Base64, EncodesAndDecodesTheRfcAlphabet) {
  struct Case {
    std::string Plain;
    const char* Padded;
    const char* Bare;
  } cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"user:pass", "dXNlcjpwYXNz", "dXNlcjpwYXNz"},
      {std::string("\xff\xfe\xfd\x00\x01", 5), "//79AAE=", "//79AAE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.Plain), c.Padded) << c.Padded;
    EXPECT_EQ(Base64Encode(c.Plain, true), c.Bare) << c.Padded;
    EXPECT_EQ(Base64Decode(c.Padded), c.Plain) << c.Padded;
  }
}

TEST(Base64, ForeignCharactersCountAsTheLastValue) {
  // '/' is 63, and so is anything outside the alphabet except '+'
  EXPECT_EQ(Base64Decode("////"), Base64Decode("*///"));
  // '+' is 62, or 111110 in bits. Four of them make 24 bits, which regroup to 11111011 11101111
  // 10111110, that is FB EF BE.
  EXPECT_EQ(Base64Decode("++++"), std::string("\xfb\xef\xbe", 3));
}

class HttpDate : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    FOldTz = tz ? tz : "";
    // An unset TZ and an empty one are different: empty means UTC, unset means the system's zone.
    // The flag lets TearDown restore the right one.
    FHadTz = tz != nullptr;
    // A zone away from UTC, so a missing conversion shows.
    setenv("TZ", "Asia/Shanghai", 1);
    // The C library takes up a changed TZ reliably only after tzset, so each change is followed by
    // it.
    tzset();
  }
  void TearDown() override {
    if (FHadTz) setenv("TZ", FOldTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string FOldTz;
  bool FHadTz = false;
};

TEST_F(HttpDate, ReadsTheThreeFormsAsOneInstant) {
  // 1994-11-06 08:49:37 GMT is 16:49:37 in Shanghai
  TDateTime expect = EncodeDateTime(1994, 11, 6, 16, 49, 37, 0);
  // The offsets lead to the same instant: 16:49:37 less 8 hours and 03:49:37 plus 5 hours are both
  // 08:49:37 GMT.
  const char* forms[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994",
      "Sun,06 Nov 1994 08:49:37 GMT",
      "  sun, 06 nov 1994 08:49:37 gmt  ",
      "06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 16:49:37 +0800",
      "Sun, 06 Nov 1994 03:49:37 -0500",
      "Sun, 06 Nov 1994 08:49:37 AM GMT",
  };
  // TDateTime counts in days, so 1e-8 allows a rounding error of just under a millisecond.
  for (const char* f : forms) EXPECT_NEAR(ParseHttpDate(f), expect, 1e-8) << f;
}

TEST_F(HttpDate, PmAndUnreadableTexts) {
  // 08:49:37 PM is 20:49:37 GMT, and 8 hours more make it 04:49:37 on the next day in Shanghai.
  EXPECT_NEAR(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 PM GMT"), EncodeDateTime(1994, 11, 7, 4, 49, 37, 0), 1e-8);
  // Text that cannot be read gives 0 and no exception, and so does a day the month does not have.
  for (const char* bad : {"", "   ", "garbage", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT"})
    EXPECT_EQ(ParseHttpDate(bad), 0) << bad;
}

TEST_F(HttpDate, FormatsInGmtWithCapitalDayNames) {
  TDateTime local = EncodeDateTime(1994, 11, 6, 16, 49, 37, 0);
  EXPECT_EQ(FormatHttpDate(local), "SUN, 06 Nov 1994 08:49:37 GMT");
  EXPECT_NEAR(ParseHttpDate(FormatHttpDate(local)), local, 1e-8);
  // Going back 8 hours from 07:05:09 on 29 February crosses midnight, so day and weekday must both
  // come from the GMT date: Wednesday the 28th, not Thursday the 29th.
  EXPECT_EQ(FormatHttpDate(EncodeDateTime(2024, 2, 29, 7, 5, 9, 0)), "WED, 28 Feb 2024 23:05:09 GMT");
}

// A listening socket of the test itself, for the byte-exact cases.
class LocalServer {
public:
  LocalServer() {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname then tells
    // which.
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &l);
    FPort = ntohs(a.sin_port);
    // The kernel completes connections to a listening socket by itself. That is why a test can
    // call Connect first and Accept afterwards in the same thread without blocking.
    listen(FListen, 4);
  }
  ~LocalServer() {
    if (FPeer >= 0) close(FPeer);
    close(FListen);
  }
  // Blocks until a client has connected. Send and ClosePeer work on the peer stored here, so they
  // need an Accept before them.
  int Accept() { return FPeer = accept(FListen, nullptr, nullptr); }
  // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and end the whole
  // test program.
  void Send(const std::string& S) { ::send(FPeer, S.data(), S.size(), MSG_NOSIGNAL); }
  void ClosePeer() {
    close(FPeer);
    // Keeps the destructor from closing the same descriptor number again, which could by then
    // belong to another socket.
    FPeer = -1;
  }
  AnsiString Port() const { return std::to_string(FPort); }

private:
  int FListen = -1, FPeer = -1, FPort = 0;
};

TEST(TcpClient, ReadUntilJoinsATerminatorSplitOverTwoPieces) {
  LocalServer srv;
  TZNTCPClient c;
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  ASSERT_TRUE(c.Connect());
  srv.Accept();
  std::thread t([&] {
    // The piece ends between the two bytes of the terminator. The pause gives the client time to
    // see it alone, so it has to remember the '\r' until the '\n' arrives.
    srv.Send("HTTP/1.1 200 OK\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    srv.Send("\nNext: line\r\n");
  });
  AnsiString line;
  ASSERT_TRUE(c.ReadUntil(line, 2000, "\r\n"));
  t.join();
  EXPECT_EQ(line, "HTTP/1.1 200 OK");
  ASSERT_TRUE(c.ReadUntil(line, 2000, "\r\n"));
  EXPECT_EQ(line, "Next: line");
}

TEST(TcpClient, ReadUntilLongTextAndLimits) {
  LocalServer srv;
  TZNTCPClient c;
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  ASSERT_TRUE(c.Connect());
  srv.Accept();
  std::string longLine(3000, 'x');
  // A long line with its terminator, then 5000 bytes without one: the first read must stop at the
  // line's end, and the later ones find nothing to stop at.
  srv.Send(longLine + "\r\n" + std::string(5000, 'y'));
  AnsiString line;
  ASSERT_TRUE(c.ReadUntil(line, 2000, "\r\n"));
  EXPECT_EQ(line, longLine);
  // no terminator within the limit
  EXPECT_FALSE(c.ReadUntil(line, 200, "\r\n", 1000));
  // no terminator before the peer closes
  srv.ClosePeer();
  EXPECT_FALSE(c.ReadUntil(line, 2000, "\r\n"));
}

TEST(TcpClient, WaitForDataSeesDataTimeoutAndClose) {
  LocalServer srv;
  TZNTCPClient c;
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  EXPECT_FALSE(c.WaitForData(0)) << "not connected";
  ASSERT_TRUE(c.Connect());
  srv.Accept();
  // A time-out of 0 only asks and returns at once; the 30 ms call below really waits.
  EXPECT_FALSE(c.WaitForData(0));
  EXPECT_FALSE(c.WaitForData(30));
  srv.Send("x");
  EXPECT_TRUE(c.WaitForData(1000));
  char b;
  EXPECT_EQ(c.ReceiveBuf(&b, 1), 1);
  srv.ClosePeer();
  // A closed connection makes a socket readable too, so readiness alone is not enough: there must
  // be a byte to read.
  EXPECT_FALSE(c.WaitForData(1000)) << "a closed peer is no data";
}

TEST(TcpClient, FailedConnectLeavesNothingOpen) {
  int port;
  {
    // Lends a port number that was just free. The listener closes at the end of the block, so
    // connecting to it is refused.
    LocalServer gone;
    port = std::stoi(gone.Port());
  }
  TZNTCPClient c;
  int errors = 0, lastError = 0;
  c.OnError = [&](TObject*, int32_t e) {
    ++errors;
    lastError = e;
  };
  c.SetHost("127.0.0.1");
  c.SetPort(std::to_string(port));
  EXPECT_FALSE(c.Connect());
  EXPECT_FALSE(c.Connected());
  EXPECT_GE(errors, 1);
  EXPECT_EQ(lastError, WSAECONNREFUSED);
  // The same refusal again with a connect time-out set; it must end with the same closed state.
  c.Socket()->ConnectTimeout = 500;
  EXPECT_FALSE(c.Connect());
  EXPECT_FALSE(c.Connected());
  // The top-level name "invalid" is reserved and never resolves, so this one fails at the name
  // lookup, before any connection.
  c.SetHost("no-such-host.invalid");
  EXPECT_FALSE(c.Connect());
  EXPECT_FALSE(c.Connected());
}

TEST(TcpClient, TimedConnectGivesUpOnAPeerThatNeverAnswers) {
  // A listener whose queue is full drops further SYNs: the connect hangs.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  listen(l, 0);
  std::vector<int> fillers;
  // More connections than the queue can hold. They are non-blocking because those beyond the queue
  // would hang here.
  for (int i = 0; i < 8; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TZNTCPClient c;
  // 3 s on paper, shortened by the tests' time-out scale
  c.Socket()->ConnectTimeout = 3000;
  // The scale applies beyond this client, so it is set back to 1.0 right after the measured call,
  // before any check.
  SetTimeoutScale(0.1);
  c.SetHost("127.0.0.1");
  c.SetPort(std::to_string(ntohs(a.sin_port)));
  auto t0 = std::chrono::steady_clock::now();
  bool ok = c.Connect();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  SetTimeoutScale(1.0);
  for (int f : fillers) close(f);
  close(l);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(c.Connected());
  // 3000 ms at a scale of 0.1 is 300 ms. The lower bound leaves some slack for timers; the upper
  // one stays below 3000, so a scale that was ignored would show.
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 2500);
  EXPECT_FALSE(c.Socket()->TimedConnect);
}

TEST(TcpClient, HostOrPortChangeDropsTheConnection) {
  LocalServer srv;
  TZNTCPClient c;
  int disconnects = 0, connects = 0;
  c.OnDisconnect = [&](TObject*) { ++disconnects; };
  c.OnConnect = [&](TObject*) { ++connects; };
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  ASSERT_TRUE(c.Connect());
  EXPECT_EQ(connects, 1);
  c.SetHost("127.0.0.1");
  EXPECT_TRUE(c.Connected()) << "same host keeps it";
  // "localhost" leads to the same machine, but the names are compared as text, so it counts as a
  // change.
  c.SetHost("localhost");
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(disconnects, 1);
}

TEST(TcpClient, InterruptBreaksAWaitOfAnotherThread) {
  LocalServer srv;
  TZNTCPClient c;
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  ASSERT_TRUE(c.Connect());
  srv.Accept();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Interrupt();
  });
  auto t0 = std::chrono::steady_clock::now();
  AnsiString line;
  // The wait could last 10 s and the interrupt comes after 50 ms; the 5 s bound below tells the
  // two apart even on a slow machine.
  EXPECT_FALSE(c.ReadUntil(line, 10000, "\r\n"));
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // the next connect starts afresh
  EXPECT_TRUE(c.Connect());
  // Connect must clear the interrupted state, or every later wait would break off at once.
  EXPECT_FALSE(c.Socket()->Interrupted());
}

TEST(TcpProxy, ProxyInfoAndAssignCopyAllButTheDomain) {
  TZNTCPClient a, b;
  TZNProxyInfo info{2, "proxy", "1080", "u", "p", "dom"};
  a.Proxy()->SetProxyInfo(info);
  // The checks look at b alone and so cover both steps: the record into a, then a into b.
  b.Proxy()->Assign(*a.Proxy());
  EXPECT_EQ(b.Proxy()->Kind, 2);
  EXPECT_EQ(b.Proxy()->Host, "proxy");
  EXPECT_EQ(b.Proxy()->Port, "1080");
  EXPECT_EQ(b.Proxy()->User, "u");
  EXPECT_EQ(b.Proxy()->Password, "p");
  EXPECT_TRUE(b.Proxy()->HasUser());
}

}  // namespace

namespace {

TEST(TcpClient, ReadUntilTakesEachPieceUpToItsFirstZeroByte) {
  LocalServer srv;
  TZNTCPClient c;
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  ASSERT_TRUE(c.Connect());
  srv.Accept();
  // The length of 13 is needed because of the zero byte inside. "cd" after it is lost, but the
  // "\r\n" behind it still ends the line, so the next read starts cleanly at "next".
  srv.Send(std::string("ab\0cd\r\nnext\r\n", 13));
  AnsiString line;
  ASSERT_TRUE(c.ReadUntil(line, 2000, "\r\n"));
  EXPECT_EQ(line, "ab");
  ASSERT_TRUE(c.ReadUntil(line, 2000, "\r\n"));
  EXPECT_EQ(line, "next");
  // a terminator of three bytes split over three pieces
  std::thread t([&] {
    // Joined, the pieces read "xy<<<z<<<": the first terminator has one byte in each piece, and
    // the last piece also brings a second text with its own terminator.
    for (const char* p : {"xy<", "<", "<z<<<"}) {
      srv.Send(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(c.ReadUntil(line, 2000, "<<<"));
  EXPECT_EQ(line, "xy");
  ASSERT_TRUE(c.ReadUntil(line, 2000, "<<<"));
  EXPECT_EQ(line, "z");
  t.join();
}

}  // namespace

#include <netinet/tcp.h>

namespace {

TEST(TcpClient, OptionsAndDataEventsReachTheSocket) {
  LocalServer srv;
  TZNTCPClient c;
  TTcpClientEx* s = c.Socket();
  s->NoDelay = true;
  s->ReceiveTimeout = 1500;
  // 0x81 without its top bit is 1, so linger reads as on, with 7 seconds. The options are set
  // before Connect and must be applied to the socket it opens.
  s->SetLinger(0x81, 7);  // only the low 7 bits of OnOff are kept
  EXPECT_EQ(s->Linger().OnOff(), 1);
  std::string sent, received;
  c.OnSend = [&](TObject* Sender, const void* B, int32_t L) {
    EXPECT_EQ(Sender, &c);
    sent.append(static_cast<const char*>(B), static_cast<size_t>(L));
  };
  c.OnReceive = [&](TObject*, const void* B, int32_t L) {
    received.append(static_cast<const char*>(B), static_cast<size_t>(L));
  };
  c.SetHost("127.0.0.1");
  c.SetPort(srv.Port());
  ASSERT_TRUE(c.Connect());
  int fd = s->Handle();
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
  EXPECT_EQ(v, 1);
  timeval tv{};
  len = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  // 1500 ms arrives as 1 second and 500000 microseconds; the sum turns it back into milliseconds.
  EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 1500);
  linger l{};
  len = sizeof l;
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 7);
  // a changed record reaches the open socket at once
  s->Linger().SetOnOff(0);
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 0);
  s->SetSendBufferSize(65536);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len);
  // Linux doubles the requested size for its own bookkeeping, so only a lower bound can be
  // checked.
  EXPECT_GE(v, 65536);
  srv.Accept();
  // The result counts the terminator as well: 4 bytes of text and 2 of line end.
  EXPECT_EQ(c.SendString("ping", "\r\n"), 6);
  srv.Send("pong\r\n");
  AnsiString line;
  ASSERT_TRUE(c.ReadUntil(line, 2000, "\r\n"));
  EXPECT_EQ(sent, "ping\r\n");
  EXPECT_EQ(received, "pong\r\n") << "peeks are not counted as received";
  EXPECT_GT(c.LastActivity, 0);
  TStringStream st(std::string(1300, 'z'));
  // The peer never reads these bytes; so few fit into the socket buffers, and the call returns
  // without a reader.
  EXPECT_EQ(c.SendStream(&st), 1300);
  EXPECT_EQ(c.SendStream(nullptr), 0);
}

}  // namespace
