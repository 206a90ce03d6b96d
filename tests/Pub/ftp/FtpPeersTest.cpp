// TFtpClient against vsftpd and the scripted pyftpdlib server: every security
// mode (plain, AUTH TLS, AUTH SSL, implicit TLS), resume, servers without REST
// or failing after the data, PASV forms, the hash commands, SOCKS5 proxies,
// certificate names, masked passwords and an abort from another thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "Pub/MD5.h"
#include "Pub/SSLInterface.h"
#include "Pub/ZNFtp.h"
#include "tests/peers/FtpPeers.h"
#include "tests/peers/Require.h"

using namespace fotpeers;

namespace {

// vsftpd logs in a local system user, which the tests make: root only.
#define NEED_ROOT()                                                                            \
  FOT_PEER_UNAVAILABLE(geteuid() != 0 ? std::string("vsftpd tests make a system user: they need root") \
                                      : MissingPrograms({"vsftpd", "useradd", "chpasswd"}))

// Each call with the same seed gives the same bytes, so a test can build its expected data again
// and a failure repeats. Every call of the generator yields 32 bits, of which the cast keeps the
// low eight. Long results hold zero bytes and line breaks too, so a transfer that treated the data
// as text would show.
std::string RandomBytes(size_t N, unsigned Seed) {
  std::mt19937 g(Seed);
  std::string s(N, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Compares file contents without printing them.
::testing::AssertionResult SameBytes(const std::string& Got, const std::string& Want) {
  if (Got == Want) return ::testing::AssertionSuccess();
  // The index stops at the first differing byte or at the end of the shorter string. A file cut to
  // its first 5000 bytes is therefore reported with its first difference at 5000.
  size_t i = 0;
  while (i < Got.size() && i < Want.size() && Got[i] == Want[i]) ++i;
  return ::testing::AssertionFailure() << "got " << Got.size() << " bytes, want " << Want.size()
                                       << ", first difference at " << i;
}

// The certificate authority and the server certificate are made once and shared by the whole
// suite. Trace belongs to the single test, since gtest builds a new fixture object for each; a
// test that runs several logins in a loop has to clear it itself where a check must not see the
// earlier ones.
class FtpPeers : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    CA = new TestCA();
    Cert = new TestCA::Cert(CA->Make("ftp", {"127.0.0.1"}));
    // Must come before the first TLS login: the clients can verify the servers' certificate only
    // through this authority, which is no publicly known one.
    SetSSLExtraCAFile(CA->CAFile());
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of creation, the certificate before the authority that made
    // it.
    delete Cert;
    delete CA;
  }
  static TestCA* CA;
  // Servers get this pointer in their options and do not own it. It stays valid for all tests, as
  // gtest runs the suite's tear-down after the last one.
  static TestCA::Cert* Cert;

  // A client for the server's port with the test user of the server kind.
  void Setup(TFtpClient& C, int Port, uint8_t Mode, bool Vsftpd) {
    C.Control()->SetHost("127.0.0.1");
    C.Control()->SetPort(std::to_string(Port));
    // vsftpd logs in a real system user, while the scripted server has the fixed pair fot and
    // secret. Tests that need a wrong password overwrite the field after this call.
    C.User = Vsftpd ? FtpTestUser::Name() : "fot";
    C.Password = Vsftpd ? FtpTestUser::Password() : "secret";
    C.SecurityMode = Mode;
    // Counted in milliseconds: with 300 here the failure test expects a message that says "within
    // 300 ms".
    C.Timeout = 5000;
    // Both handlers hold the fixture's pointer, so a client must not outlive it; the tests keep
    // their clients as locals. The marks "> " and "< " tell sent from received lines, which lets a
    // test look for "> STOR" without hitting a reply that mentions the command.
    C.OnCommand = [this](TObject*, const AnsiString& L) { Trace += "> " + L + "\n"; };
    C.OnReplyLine = [this](TObject*, const AnsiString& L) { Trace += "< " + L + "\n"; };
  }
  std::string Trace;
};
TestCA* FtpPeers::CA = nullptr;
TestCA::Cert* FtpPeers::Cert = nullptr;

// The server knows three kinds only. AUTH TLS and AUTH SSL differ in what the client sends, so
// both fall through to Explicit.
FtpTls TlsOf(uint8_t Mode) {
  return Mode == fsmPlain ? FtpTls::None : Mode == fsmImplicitTLS ? FtpTls::Implicit : FtpTls::Explicit;
}

struct ModeCase {
  const char* Name;
  uint8_t Mode;
  // Copied to ProtectData. False together with an explicit mode encrypts the control connection
  // but leaves the data connections in the clear.
  bool Protect;
};
// Both every-mode tests walk through this table, so a new row is tried against vsftpd and against
// pyftpdlib.
const ModeCase Modes[] = {
    {"plain", fsmPlain, false},
    {"AUTH TLS", fsmExplicitTLS, true},
    {"AUTH SSL", fsmExplicitSSL, true},
    {"AUTH TLS, clear data", fsmExplicitTLS, false},
    {"implicit", fsmImplicitTLS, true},
};

// Log in, make a folder, upload, read back size, folder and data probe.
void RoundTrip(TFtpClient& C, const std::string& Root, const std::string& What, std::string& Trace) {
  // A failed ASSERT leaves only this helper, not the calling test, so the caller's loop still goes
  // on to the next mode. This also is why the helper must return void.
  ASSERT_TRUE(C.Login()) << What << " " << C.Control()->LastTLSError << "\n" << Trace;
  EXPECT_TRUE(C.MakeDir("up")) << What << " " << C.GetReplyText();
  EXPECT_TRUE(C.ChangeDir("up")) << What;
  AnsiString dir;
  EXPECT_TRUE(C.GetCurrentDir(dir));
  // Only the last three characters are compared, since the path before the new folder may differ
  // from server to server.
  EXPECT_EQ(dir.substr(dir.size() - 3), "/up") << dir;
  // An odd size is no multiple of any even buffer size, so the last block sent is a short one.
  std::string data = RandomBytes(300001, 7);
  TStringStream s(data);
  int64_t lastPos = -1, lastTotal = -1;
  // The handler refers to two locals of this function and stays set on the client. The client must
  // not transfer again after the return; both callers destroy it right afterwards.
  C.OnProgress = [&](TObject*, int64_t P, int64_t T) { lastPos = P, lastTotal = T; };
  ASSERT_TRUE(C.Upload(&s, "a.bin", false)) << What << "\n" << C.GetReplyText() << "\n" << Trace;
  EXPECT_EQ(lastPos, 300001);
  EXPECT_EQ(lastTotal, 300001);
  // Reads the file from the server's folder on disk, so the check does not depend on the client's
  // own view of the transfer.
  EXPECT_TRUE(SameBytes(ReadFile(Root + "/up/a.bin"), data)) << What;
  EXPECT_EQ(C.GetFileSize("a.bin"), 300001) << What;
  // A missing file gives -1, which keeps it apart from an empty file of size 0.
  EXPECT_EQ(C.GetFileSize("missing.bin"), -1) << What;
  EXPECT_TRUE(C.ProbeDataConnection()) << What << " " << C.GetReplyText();
  // the password never shows, only its mask
  EXPECT_EQ(Trace.find(C.Password), std::string::npos) << Trace;
  // The check before would also pass on an empty trace. This one proves that the password command
  // was sent and logged.
  EXPECT_NE(Trace.find("> PASS ****"), std::string::npos) << Trace;
  C.Logout();
  EXPECT_FALSE(C.LoggedIn);
}

TEST_F(FtpPeers, VsftpdEveryMode) {
  NEED_ROOT();
  for (const auto& m : Modes) {
    // Each mode gets a server of its own, declared before the client. Locals are destroyed in
    // reverse order, so the client goes first, while its server still exists.
    Vsftpd srv;
    ASSERT_TRUE(srv.Start(TlsOf(m.Mode), Cert)) << m.Name << srv.Log();
    TFtpClient c;
    Setup(c, srv.Port(), m.Mode, true);
    c.ProtectData = m.Protect;
    // Without this the "> PASS ****" of the previous mode would satisfy the check in RoundTrip.
    Trace.clear();
    RoundTrip(c, srv.Root(), std::string("vsftpd ") + m.Name, Trace);
  }
}

// vsftpd refuses a data connection that does not resume the control
// connection's TLS session.  TLS 1.3 tickets come after the handshake, are
// meant for one use, and the server hands out two at first: five uploads in
// one login need the tickets the data connections bring.
TEST_F(FtpPeers, VsftpdDataConnectionsResumeTheControlSession) {
  NEED_ROOT();
  struct Case {
    // Given to the server as its highest version and compared below with the version the client
    // reports.
    const char* MaxTls;
    uint8_t Mode;
  } cases[] = {{"TLSv1.2", fsmExplicitTLS}, {"TLSv1.3", fsmExplicitTLS}, {"TLSv1.2", fsmImplicitTLS},
               {"TLSv1.3", fsmImplicitTLS}};
  for (const auto& k : cases) {
    std::string what = std::string(k.MaxTls) + (k.Mode == fsmImplicitTLS ? " implicit" : " AUTH TLS");
    Vsftpd srv;
    ASSERT_TRUE(srv.Start(TlsOf(k.Mode), Cert, k.MaxTls)) << what << srv.Log();
    TFtpClient c;
    Setup(c, srv.Port(), k.Mode, true);
    Trace.clear();
    ASSERT_TRUE(c.Login()) << what << " " << c.Control()->LastTLSError << "\n" << Trace;
    // Stops the test before the next line would call through a null pointer.
    ASSERT_TRUE(c.Control()->SSL());
    // Shows that the version under test is really in use. Otherwise the TLS 1.3 rows could pass on
    // a 1.2 connection and say nothing about single-use tickets.
    EXPECT_EQ(c.Control()->SSL()->Version(), k.MaxTls);
    for (int i = 0; i < 5; ++i) {
      // Size, seed and name change with each turn, from 20000 bytes with seed 30 to 20004 bytes
      // with seed 34, so no upload can pass on the content of an earlier one.
      std::string data = RandomBytes(20000 + i, 30 + i), name = "f" + std::to_string(i) + ".bin";
      TStringStream s(data);
      ASSERT_TRUE(c.Upload(&s, name, false)) << what << " upload " << i << "\n" << c.GetReplyText() << "\n" << Trace;
      // Checked after each upload, because one resumed data connection says nothing about the
      // next: the tickets from the start may be used up by then.
      EXPECT_TRUE(c.DataTLSResumed) << what << " upload " << i;
      EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/" + name), data)) << what << " upload " << i;
    }
    // A new login starts a session of its own, and its data connections follow it.
    c.Logout();
    // The same client object logs in a second time. If it offered a session kept from the first
    // login, the upload below would not count as resumed from this control connection.
    ASSERT_TRUE(c.Login()) << what << "\n" << Trace;
    TStringStream s(RandomBytes(1000, 40));
    EXPECT_TRUE(c.Upload(&s, "again.bin", false)) << what << "\n" << c.GetReplyText();
    EXPECT_TRUE(c.DataTLSResumed) << what;
  }
}

// Unlike the vsftpd tests this one needs no root, as the scripted server uses a user of its own
// and no system account.
TEST_F(FtpPeers, PyftpdlibEveryMode) {
  for (const auto& m : Modes) {
    PyFtpd srv;
    PyFtpOptions o;
    // Tells the server which kind of TLS to offer; the client's mode is set separately in Setup,
    // and the two must agree for the login to work.
    o.Tls = TlsOf(m.Mode);
    o.Cert = Cert;
    ASSERT_TRUE(srv.Start(o)) << m.Name << srv.Log();
    TFtpClient c;
    Setup(c, srv.Port(), m.Mode, false);
    c.ProtectData = m.Protect;
    Trace.clear();
    RoundTrip(c, srv.Root(), std::string("pyftpdlib ") + m.Name, Trace);
  }
}

TEST_F(FtpPeers, WrongPasswordFailsAndKeepsTheCause) {
  NEED_ROOT();
  Vsftpd srv;
  ASSERT_TRUE(srv.Start(FtpTls::None)) << srv.Log();
  TFtpClient c;
  Setup(c, srv.Port(), fsmPlain, true);
  // Set after Setup, which would otherwise put the right password back.
  c.Password = "not-the-password";
  EXPECT_FALSE(c.Login());
  EXPECT_FALSE(c.LoggedIn);
  // The reply code and the last command are still there after the connection has been closed, so a
  // caller can tell the reason from the client afterwards.
  EXPECT_EQ(c.LastReplyCode, 530);
  // The stored command is masked just like the trace, and it keeps its line end.
  EXPECT_EQ(c.LastCommand, "PASS ****\r\n");
  EXPECT_FALSE(c.Control()->Connected());
}

TEST_F(FtpPeers, CertificateMustNameTheControlHost) {
  PyFtpd srv;
  PyFtpOptions o;
  o.Tls = FtpTls::Explicit;
  o.Cert = Cert;
  ASSERT_TRUE(srv.Start(o)) << srv.Log();
  TFtpClient c;
  Setup(c, srv.Port(), fsmExplicitTLS, false);
  c.Control()->SetHost("localhost");  // the certificate names 127.0.0.1 only
  EXPECT_FALSE(c.Login());
  // 234 is the server's yes to AUTH. The login therefore got as far as the TLS handshake and
  // failed there, on the name in the certificate, not on a refused command or password.
  EXPECT_EQ(c.LastReplyCode, 234);
  EXPECT_FALSE(c.Control()->Connected());
}

TEST_F(FtpPeers, ResumeSendsOnlyTheRest) {
  NEED_ROOT();
  std::string data = RandomBytes(200000, 3);
  for (bool vs : {true, false}) {
    // Holds either kind of server. Start and Root are called on the concrete type first, and only
    // then does ownership move to this base pointer.
    std::unique_ptr<Peer> srv;
    std::string root;
    if (vs) {
      auto v = std::make_unique<Vsftpd>();
      ASSERT_TRUE(v->Start(FtpTls::None)) << v->Log();
      // Has to be read before the move below, which leaves v empty.
      root = v->Root();
      srv = std::move(v);
    } else {
      auto p = std::make_unique<PyFtpd>();
      ASSERT_TRUE(p->Start({})) << p->Log();
      root = p->Root();
      srv = std::move(p);
    }
    // what an interrupted upload left on the server (readable by vsftpd's user)
    WriteFile(root + "/r.bin", data.substr(0, 70000));
    // The test runs as root, so the file just written belongs to root. The login user must own it
    // before the server lets him continue it.
    fotpeers::Run({"chown", FtpTestUser::Name(), root + "/r.bin"});
    TFtpClient c;
    Setup(c, srv->Port(), fsmPlain, vs);
    ASSERT_TRUE(c.Login()) << Trace;
    TStringStream s(data);
    // The stream's position is the resume offset. It equals the size of the part on the server;
    // with another value the joined file would have a gap or an overlap.
    s.SetPosition(70000);
    int64_t firstPos = -1;
    c.OnProgress = [&](TObject*, int64_t P, int64_t) {
      // Keeps the first report only. -1 stands for none yet, as a position is never negative.
      if (firstPos < 0) firstPos = P;
    };
    ASSERT_TRUE(c.Upload(&s, "r.bin", true)) << c.GetReplyText() << "\n" << Trace;
    EXPECT_EQ(firstPos, 70000);
    // Total counts the bytes this transfer has to send, 200000 - 70000 = 130000, while Position
    // counts from the start of the stream and ends at 200000.
    EXPECT_EQ(c.Total, 130000);
    EXPECT_EQ(c.Position, 200000);
    EXPECT_TRUE(c.RestSupported);
    EXPECT_TRUE(SameBytes(ReadFile(root + "/r.bin"), data)) << (vs ? "vsftpd" : "pyftpdlib");
    // a stream already at its end is done without a transfer
    s.SetPosition(200000);
    EXPECT_TRUE(c.Upload(&s, "r.bin", true));
  }
}

TEST_F(FtpPeers, ServerWithoutRestRefusesAResumeWithoutSendingData) {
  PyFtpd srv;
  PyFtpOptions o;
  o.NoRest = true;
  ASSERT_TRUE(srv.Start(o)) << srv.Log();
  // Three known bytes that differ from the upload, so that any write to the file would show.
  WriteFile(srv.Root() + "/n.bin", "old");
  TFtpClient c;
  Setup(c, srv.Port(), fsmPlain, false);
  ASSERT_TRUE(c.Login());
  TStringStream s(RandomBytes(5000, 1));
  s.SetPosition(1000);
  EXPECT_FALSE(c.Upload(&s, "n.bin", true));
  // Probed and unsupported together mean that the server was asked and said no. Unsupported alone
  // could also mean that nobody has asked yet.
  EXPECT_TRUE(c.RestProbed);
  EXPECT_FALSE(c.RestSupported);
  // A STOR without an accepted offset would replace the whole file by the bytes from 1000 on, so
  // the client has to give up before it sends one.
  EXPECT_EQ(Trace.find("> STOR"), std::string::npos) << Trace;
  EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/n.bin"), "old"));
  // from the start it works
  s.SetPosition(0);
  // The resume flag is still set, but at position 0 there is nothing to skip, so the missing REST
  // does not matter.
  EXPECT_TRUE(c.Upload(&s, "n.bin", true)) << Trace;
}

// A resume the server does not carry out: the upload starts again from the
// beginning on a new data connection, or the call fails.  Never a success
// with a short file, and a failure leaves the server's copy as it was.
TEST_F(FtpPeers, RefusedResumeEndsCompleteOrFails) {
  struct Case {
    // Passed to the scripted server as its RestMode, which decides at what step the resume is
    // turned down.
    const char* Mode;
    bool Ok;
    const char* Seen;  // in the trace
    bool Stor;         // a STOR goes out
  } cases[] = {
      {"stor-fails", true, "< 550", true},         // REST taken, the STOR refused
      {"every-stor-fails", false, "< 550", true},  // the new try is refused too
      {"451", false, "< 451", false},
      {"502", false, "< 502", false},
  };
  // The part is the true beginning of the data and as long as the stream's position below, so a
  // correct resume would be possible and only the server stands in its way.
  std::string data = RandomBytes(200000, 8), part = data.substr(0, 5000);
  for (const auto& k : cases) {
    PyFtpd srv;
    PyFtpOptions o;
    o.RestMode = k.Mode;
    ASSERT_TRUE(srv.Start(o)) << srv.Log();
    WriteFile(srv.Root() + "/s.bin", part);
    TFtpClient c;
    Setup(c, srv.Port(), fsmPlain, false);
    Trace.clear();
    ASSERT_TRUE(c.Login());
    TStringStream s(data);
    s.SetPosition(5000);
    std::vector<int64_t> progress;
    // Keeps every position in order, so the checks below can see a step backwards and not only the
    // last value.
    c.OnProgress = [&](TObject*, int64_t P, int64_t) { progress.push_back(P); };
    bool ok = c.Upload(&s, "s.bin", true);
    EXPECT_EQ(ok, k.Ok) << k.Mode << "\n" << Trace;
    EXPECT_NE(Trace.find(k.Seen), std::string::npos) << k.Mode << "\n" << Trace;
    // Compares two booleans: whether a STOR was seen and whether the row expects one. The rows
    // that fail at REST must not have sent any.
    EXPECT_EQ(Trace.find("> STOR") != std::string::npos, k.Stor) << k.Mode << "\n" << Trace;
    // Progress must not run backwards over the restart. A report of 5000 from the refused try
    // followed by 0 from the new one would fail here.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << k.Mode;
    if (ok) {
      EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/s.bin"), data)) << k.Mode;
      // The offset 5000 was accepted before the STOR failed, so the client sets it back to 0
      // before it sends the file from its beginning.
      EXPECT_NE(Trace.find("> REST 0"), std::string::npos) << k.Mode << "\n" << Trace;
      // The restart sends everything, so Total is 200000 and not the 195000 of the resume first
      // tried.
      EXPECT_EQ(c.Total, 200000) << k.Mode;
      ASSERT_FALSE(progress.empty()) << k.Mode;
      EXPECT_EQ(progress.front(), 0) << k.Mode;
      EXPECT_EQ(progress.back(), 200000) << k.Mode;
    } else {
      // After a failure the server must still hold the old 5000 bytes, so that a later resume can
      // build on them.
      EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/s.bin"), part)) << k.Mode;
    }
  }
}

TEST_F(FtpPeers, FinalReply451AfterTheDataIsAFailure) {
  PyFtpd srv;
  PyFtpOptions o;
  o.FailAfterData = true;
  ASSERT_TRUE(srv.Start(o)) << srv.Log();
  TFtpClient c;
  Setup(c, srv.Port(), fsmPlain, false);
  ASSERT_TRUE(c.Login());
  TStringStream s(RandomBytes(10000, 2));
  // All bytes have gone out, yet the result is false: the server's final reply decides, not the
  // end of sending.
  EXPECT_FALSE(c.Upload(&s, "f.bin", false)) << Trace;
  EXPECT_EQ(c.LastReplyCode, 451) << Trace;
  // Shows that the failure came after the last byte and not in the middle of the transfer.
  EXPECT_EQ(c.Position, 10000);
}

// Every way a login or an upload fails has its kind and a message that names
// the cause.
TEST_F(FtpPeers, EveryFailureHasItsKindAndMessage) {
  PythonPeer http;  // a server that never greets
  ASSERT_TRUE(http.Start("httpscript.py")) << http.Log();
  // Nothing listens on this port. It serves twice, as a control port nobody answers and as the
  // data port a PASV reply points to.
  const int closed = FreePort();
  using Action = std::function<bool(TFtpClient&)>;
  auto login = [](TFtpClient& C) { return C.Login(); };
  // Builds the action of the upload rows. The inner lambda copies Size and From, because it runs
  // long after this call has returned. A start above 0 also switches the resume flag on.
  auto upload = [](int64_t Size, int64_t From) {
    return [=](TFtpClient& C) {
      if (!C.Login()) return true;  // the case is about the upload: a failed login fails the check below
      TStringStream s(RandomBytes(static_cast<size_t>(Size), 12));
      s.SetPosition(From);
      return C.Upload(&s, "f.bin", From > 0);
    };
  };
  // Options left untouched describe a normal server. This holds for wrongUser as well: there the
  // action puts the wrong password into the client.
  PyFtpOptions plain, wrongUser, noRest, garbage, deadPort, cut, fail451;
  noRest.NoRest = true;
  garbage.PasvGarbage = true;
  deadPort.PasvPort = closed;
  // The upload of this row is 16 << 20 = 16777216 bytes, far more than this limit, so most of the
  // data is still unsent when the connection breaks.
  cut.CutDataAfter = 100000;
  fail451.FailAfterData = true;
  struct Case {
    const char* Name;
    // Points to the options above, which are locals of this test and outlive the table.
    const PyFtpOptions* Server;  // none: the port below
    int Port;
    uint8_t Mode;
    Action Act;
    TNetErrorKind Kind;
    // A "@" stands for the server's port, which is known only once the server has started.
    std::string Message;  // "...": only the beginning is fixed
  } cases[] = {
      {"nobody there", nullptr, closed, fsmPlain, login, TNetErrorKind::ConnectRefused,
       "connection refused by 127.0.0.1:" + std::to_string(closed)},
      {"no greeting", nullptr, http.Port(), fsmPlain, login, TNetErrorKind::FtpGreeting,
       "no greeting from 127.0.0.1:" + std::to_string(http.Port()) + " within 300 ms"},
      {"no TLS", &plain, 0, fsmExplicitTLS, login, TNetErrorKind::FtpTlsRefused, "FTP server refused AUTH TLS (500 ..."},
      {"wrong password", &wrongUser, 0, fsmPlain,
       [](TFtpClient& C) {
         C.Password = "wrong";
         return C.Login();
       },
       TNetErrorKind::FtpLoginRefused, "FTP server refused the login (530 ..."},
      {"missing folder", &plain, 0, fsmPlain, [](TFtpClient& C) { return !C.Login() || C.ChangeDir("nowhere"); },
       TNetErrorKind::FtpCommandFailed, "FTP server refused CWD nowhere (550 ..."},
      {"PASV without an address", &garbage, 0, fsmPlain, upload(1000, 0), TNetErrorKind::FtpBadPasv,
       "malformed PASV reply from 127.0.0.1:@ (227 Entering passive mode, somewhere.)"},
      {"no REST", &noRest, 0, fsmPlain, upload(1000, 10), TNetErrorKind::FtpRestUnsupported,
       "127.0.0.1:@ does not resume uploads (REST answered 500 ..."},
      {"data port closed", &deadPort, 0, fsmPlain, upload(1000, 0), TNetErrorKind::FtpDataConnectFailed,
       "data connection to 127.0.0.1:" + std::to_string(closed) + " failed: connection refused by 127.0.0.1:" +
           std::to_string(closed)},
      {"data connection dropped", &cut, 0, fsmPlain, upload(16 << 20, 0), TNetErrorKind::FtpTransferCut,
       "the data connection broke after ..."},
      {"451 after the data", &fail451, 0, fsmPlain, upload(10000, 0), TNetErrorKind::FtpTransferFailed,
       "FTP server did not take f.bin (451 Requested action aborted: local error in processing.)"},
  };
  for (auto& k : cases) {
    // Adds the row's name to each failure reported in this turn of the loop, which the messages
    // below then need not repeat.
    SCOPED_TRACE(k.Name);
    PyFtpd srv;
    int port = k.Port;
    if (k.Server) {
      // A copy, since the row's options are const. The certificate goes to every server, also to
      // those that use no TLS.
      PyFtpOptions o = *k.Server;
      o.Cert = Cert;
      ASSERT_TRUE(srv.Start(o)) << srv.Log();
      port = srv.Port();
    }
    TFtpClient c;
    Setup(c, port, k.Mode, false);
    if (!k.Server) c.Timeout = 300;  // nothing will come
    Trace.clear();
    // An upload action returns true when its login fails, so a failure at the wrong step is
    // reported here and does not pass for the expected one.
    EXPECT_FALSE(k.Act(c)) << Trace;
    EXPECT_EQ(c.Failure().Kind, k.Kind) << NetErrorKindName(c.Failure().Kind) << ": " << c.Failure().Message << "\n"
                                        << Trace;
    std::string want = k.Message;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, std::to_string(port));
    const std::string& got = c.Failure().Message;
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      // Cuts the three dots off and leaves the fixed beginning. The message must start with it
      // and, as checked below, go on after it, because the cause follows there.
      want.resize(want.size() - 3);
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
      EXPECT_GT(got.size(), want.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
  }
}

TEST_F(FtpPeers, GreetingAndPasvForms) {
  struct Case {
    const char* Name;
    // Each row starts from default options and changes a single field in a lambda that is called
    // on the spot.
    PyFtpOptions O;
  } cases[] = {
      {"multi-line greeting", [] { PyFtpOptions o; o.MultilineGreeting = true; return o; }()},
      {"PASV without parentheses", [] { PyFtpOptions o; o.PasvNoParen = true; return o; }()},
      // never contacted: data goes to the control connection's host
      {"PASV naming another host", [] { PyFtpOptions o; o.PasvHost = "10.255.255.1"; return o; }()},
  };
  for (auto& k : cases) {
    PyFtpd srv;
    ASSERT_TRUE(srv.Start(k.O)) << srv.Log();
    TFtpClient c;
    Setup(c, srv.Port(), fsmPlain, false);
    Trace.clear();
    ASSERT_TRUE(c.Login()) << k.Name << "\n" << Trace;
    std::string data = RandomBytes(4000, 9);
    TStringStream s(data);
    // The upload needs a data connection, so this line is the test of the two PASV rows; the
    // greeting row is decided by the login.
    EXPECT_TRUE(c.Upload(&s, "g.bin", false)) << k.Name << "\n" << Trace;
    EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/g.bin"), data)) << k.Name;
  }
}

TEST_F(FtpPeers, HashCommandsMatchTheLocalRanges) {
  PyFtpd srv;
  ASSERT_TRUE(srv.Start({})) << srv.Log();
  TFtpClient c;
  Setup(c, srv.Port(), fsmPlain, false);
  ASSERT_TRUE(c.Login());
  std::string data = RandomBytes(50000, 5);
  TStringStream s(data);
  ASSERT_TRUE(c.Upload(&s, "h.bin", false));
  EXPECT_TRUE(c.HasFeature("xcrc"));
  EXPECT_TRUE(c.HasFeature("XMD5"));
  EXPECT_FALSE(c.HasFeature("XSHA256"));
  struct Range {
    // End is exclusive, and 0 means up to the end of the file.
    int64_t Start, End;
  } ranges[] = {{0, 0}, {0, 50000}, {100, 4100}, {4096, 10001}, {49999, 50000}};
  for (auto r : ranges) {
    // The local function gets the real end instead of the 0: {0, 0} becomes 0..50000. {49999,
    // 50000} covers just the last byte.
    int64_t end = r.End == 0 ? 50000 : r.End;
    // The stream stands behind the uploaded data by now. That does no harm, as StreamRangeCRC32
    // goes to the range itself and restores the position.
    EXPECT_EQ(c.GetRemoteCRC("h.bin", r.Start, r.End), StreamRangeCRC32(&s, r.Start, end))
        << r.Start << ".." << r.End << "\n" << c.GetReplyText();
  }
  AnsiString md5;
  ASSERT_TRUE(c.GetRemoteHash("h.bin", fhMD5, md5, 0, 0));
  // Both sides are put into lower case, so the letters' case in the server's reply does not count.
  EXPECT_EQ(LowerCase(md5), LowerCase(MD5HexOfString(data)));
  AnsiString none;
  EXPECT_FALSE(c.GetRemoteHash("h.bin", fhSHA1, none, 0, 0));  // not offered: not sent
  EXPECT_TRUE(none.empty());
  // A failure is reported as 0, which is also the CRC-32 of an empty range; a caller cannot tell
  // the two apart by the value alone.
  EXPECT_EQ(c.GetRemoteCRC("missing.bin", 0, 0), 0);
}

TEST_F(FtpPeers, ControlAndDataThroughSocks5) {
  NEED_ROOT();
  for (bool auth : {false, true}) {
    // Either proxy fits in here: one that asks for a user and password, and one that does not.
    std::unique_ptr<Peer> proxy;
    if (auth) {
      auto m = std::make_unique<Microsocks>();
      ASSERT_TRUE(m->Start("fot", "pw")) << m->Log();
      proxy = std::move(m);
    } else {
      auto d = std::make_unique<Dante>();
      ASSERT_TRUE(d->Start()) << d->Log();
      proxy = std::move(d);
    }
    Vsftpd srv;
    ASSERT_TRUE(srv.Start(FtpTls::Explicit, Cert)) << srv.Log();
    TFtpClient c;
    Setup(c, srv.Port(), fsmExplicitTLS, true);
    // Set on the control connection only. The checks on Data() below show that the client hands
    // the same proxy on to its data connections.
    c.Control()->Proxy()->SetProxyInfo(
        {2, "127.0.0.1", std::to_string(proxy->Port()), auth ? "fot" : "", auth ? "pw" : "", ""});
    Trace.clear();
    ASSERT_TRUE(c.Login()) << Trace;
    std::string data = RandomBytes(100000, 11);
    TStringStream s(data);
    EXPECT_TRUE(c.Upload(&s, "p.bin", false)) << Trace;
    EXPECT_EQ(c.Data()->Proxy()->Kind, 2);
    EXPECT_EQ(c.Data()->Proxy()->Port, std::to_string(proxy->Port()));
    EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/p.bin"), data));
    c.Logout();
    // without the proxy the same client reaches nothing: it went through it
    proxy.reset();
    // The FTP server is still running, so a client that connected directly would log in here.
    EXPECT_FALSE(c.Login());
  }
}

TEST_F(FtpPeers, AbortFromAnotherThreadStopsTheUpload) {
  NEED_ROOT();
  Vsftpd srv;
  ASSERT_TRUE(srv.Start(FtpTls::None)) << srv.Log();
  TFtpClient c;
  Setup(c, srv.Port(), fsmPlain, true);
  ASSERT_TRUE(c.Login());
  // 64 << 20 is 67108864 bytes, enough for the transfer to be still under way when the abort
  // arrives.
  TStringStream s(RandomBytes(64 << 20, 4));
  // Written by the thread that uploads and read by the one that aborts, hence atomic.
  std::atomic<int64_t> pos{0};
  c.OnProgress = [&](TObject*, int64_t P, int64_t) { pos = P; };
  // Waits until 1048576 bytes are reported before it aborts, so the call meets a running transfer
  // and not one that has yet to begin.
  std::thread t([&] {
    while (pos.load() < (1 << 20)) std::this_thread::yield();
    c.Abort();
  });
  EXPECT_FALSE(c.Upload(&s, "big.bin", false));
  // The thread uses the client and pos by reference, so it has to end before the checks read the
  // client and before both go out of scope.
  t.join();
  // The kind must say that the call was aborted; a broken connection would be a different failure
  // for the caller.
  EXPECT_EQ(c.Failure().Kind, TNetErrorKind::Aborted) << c.Failure().Message;
  EXPECT_LT(c.Position, 64 << 20);
  EXPECT_FALSE(c.Data()->Connected());
  c.Logout();
  // the client logs in again afterwards
  EXPECT_TRUE(c.Login()) << Trace;
}

TEST_F(FtpPeers, ToolUploadsIntoNewFoldersAndResumes) {
  PyFtpd srv;
  PyFtpOptions o;
  o.Tls = FtpTls::Explicit;
  o.Cert = Cert;
  ASSERT_TRUE(srv.Start(o)) << srv.Log();
  TempDir t;
  std::string data = RandomBytes(30000, 21);
  WriteFile(t.File("pic.jpg"), data);
  // The tool runs as a process of its own, so the test sees only its exit code, its output and the
  // files on the server.
  std::string tool = std::string(FOT_BIN_DIR) + "/fotftp";
  // The server's folder is new, so neither a nor a/b exists and the tool has to make both levels.
  // The password is an element of its own, which lets the last part find and replace it.
  std::vector<std::string> argv{tool, "--user", "fot", "--password", "secret", "--tls", "explicit",
                                "--cafile", CA->CAFile(), "--dir", "a/b", "127.0.0.1",
                                std::to_string(srv.Port()), t.File("pic.jpg")};
  ASSERT_EQ(fotpeers::Run(argv, t.File("out1")), 0) << ReadFile(t.File("out1"));
  std::string out = ReadFile(t.File("out1"));
  EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/a/b/pic.jpg"), data));
  EXPECT_NE(out.find("> PASS ****"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  // The range ends at the file's size, 30000, and the end is exclusive as in GetRemoteCRC.
  EXPECT_NE(out.find("XCRC 0..30000: server"), std::string::npos) << out;
  EXPECT_NE(out.find("match"), std::string::npos) << out;
  // a cut-off copy is completed from where it ends
  WriteFile(srv.Root() + "/a/b/pic.jpg", data.substr(0, 12345));
  // Inserted behind the program's name, which has to stay the first element.
  argv.insert(argv.begin() + 1, "--resume");
  ASSERT_EQ(fotpeers::Run(argv, t.File("out2")), 0) << ReadFile(t.File("out2"));
  out = ReadFile(t.File("out2"));
  // No offset is among the arguments: the tool has to learn 12345 from the copy on the server.
  EXPECT_NE(out.find("> REST 12345"), std::string::npos) << out;
  // Only the part sent in this run is compared by CRC, 30000 - 12345 = 17655 bytes. The whole file
  // is checked below.
  EXPECT_NE(out.find("XCRC 12345..30000: server"), std::string::npos) << out;
  EXPECT_NE(out.find("match"), std::string::npos) << out;
  EXPECT_TRUE(SameBytes(ReadFile(srv.Root() + "/a/b/pic.jpg"), data));
  // a refused login is told in words
  *std::find(argv.begin(), argv.end(), "secret") = "not-secret";
  // Exit code 1 stands for the failed login, while the runs above ended with 0.
  EXPECT_EQ(fotpeers::Run(argv, t.File("out3")), 1);
  out = ReadFile(t.File("out3"));
  EXPECT_NE(out.find("fotftp: login failed: FTP server refused the login (530 "), std::string::npos) << out;
  EXPECT_NE(out.find("[ftp-login-refused]"), std::string::npos) << out;
}

}  // namespace
