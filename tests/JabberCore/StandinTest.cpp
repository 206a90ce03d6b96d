// The session against the scripted stand-in server: DIGEST-MD5, iq:auth with a
// digest on a version-0 stream, reads split at chosen bytes, stream errors,
// request time-outs on the virtual clock.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Pub/SSLInterface.h"
#include "platform/rtl/Clock.h"
#include "tests/peers/Peers.h"

namespace {

const std::string kStandin = std::string(FOT_SOURCE_DIR) + "/tests/peers/xmpp/standin.py";

// Quotes a text as a JSON string: wonder"land becomes "wonder\"land". Only quotes and backslashes
// are escaped, so a text with a line break would give an invalid script. UTF-8 bytes pass
// unchanged.
std::string J(const std::string& S) {
  std::string o = "\"";
  for (char c : S) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}
// Gives one script step as a complete JSON object, as do the next two functions. Start puts the
// steps in a list without further quoting, so steps written by hand must be valid JSON too.
std::string Expect(const std::string& S) { return "{\"expect\":" + J(S) + "}"; }
// Tests write {id} in a text where the reply has to carry the id of the client's request, which is
// not known when the script is written.
std::string Send(const std::string& S) { return "{\"send\":" + J(S) + "}"; }
// The pieces "a" and "b" give {"chunks":["a","b"],"gap":60}. The gap keeps them from arriving as
// one read.
std::string Chunks(const std::vector<std::string>& C) {
  std::string o = "{\"chunks\":[";
  for (size_t i = 0; i < C.size(); ++i) o += (i ? "," : "") + J(C[i]);
  return o + "],\"gap\":60}";
}

// Without version='1.0' the client takes the old jabber:iq:auth log-in instead of waiting for
// stream features. The element is left open, since the stanzas follow inside it. Tests tell
// streams apart by the id.
std::string Header(bool Version1, const std::string& Id = "sid1") {
  return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
         "id='" + Id + "' from='chat.test'" + (Version1 ? " version='1.0'" : "") + ">";
}

// The mechanisms are listed in the order given, so a test can put one that must not be chosen
// first.
std::string Features(const std::vector<std::string>& Mechs) {
  std::string m;
  for (auto& x : Mechs) m += "<mechanism>" + x + "</mechanism>";
  return "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + m + "</mechanisms></stream:features>";
}

// Bind and session after a restarted stream.
std::vector<std::string> BindSteps() {
  // After SASL the client opens the stream anew, so the steps start with a second header. Its id,
  // sid2, differs from the default sid1 to show which stream the session took over.
  return {Expect("<stream:stream"), Send(Header(true, "sid2") + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                                                 "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>"),
          Expect("urn:ietf:params:xml:ns:xmpp-bind"),
          Send("<iq type='result' id='{id}'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@chat.test/Fotarin</jid></bind></iq>"),
          Expect("urn:ietf:params:xml:ns:xmpp-session"), Send("<iq type='result' id='{id}'/>")};
}

// Each script gets a server process of its own. Start has to succeed before Probe is called,
// because Probe asks the running peer for its port.
struct TStandin : ::testing::Test {
  std::unique_ptr<fotpeers::PythonPeer> Peer;
  fotpeers::TempDir Dir;
  std::string LogFile;
  // Writes the script and an empty log, then launches the server, replacing any earlier one. A
  // test may therefore call it once per case, always with the full list of steps.
  bool Start(const std::vector<std::string>& Steps) {
    std::string s = "[";
    for (size_t i = 0; i < Steps.size(); ++i) s += (i ? "," : "") + Steps[i];
    s += "]";
    fotpeers::WriteFile(Dir.File("script.json"), s);
    LogFile = Dir.File("received.log");
    fotpeers::WriteFile(LogFile, "");  // each script run starts a fresh log
    Peer = std::make_unique<fotpeers::PythonPeer>();
    return Peer->Start(kStandin, {"--script", Dir.File("script.json"), "--log", LogFile});
  }
  // The log is written by another process and may lag behind. Tests that look for something absent
  // pump messages first or disconnect before they read it.
  std::string Received() { return fotpeers::ReadFile(LogFile); }
  std::unique_ptr<TSessionProbe> Probe() {
    return std::make_unique<TSessionProbe>("127.0.0.1", Peer->Port(), u"alice", u"wonder\"land");
  }
};

}  // namespace

TEST_F(TStandin, DigestMD5LogsInBindsAndGoesOnline) {
  struct {
    const char* Name;
    std::vector<std::string> Mechs;
    const char* Realm;
    // Swaps the order of realm and nonce in the challenge, so the client cannot rely on their
    // position.
    bool RealmFirst;
  } cases[] = {
      {"realm first", {"DIGEST-MD5", "PLAIN"}, "chat.test", true},
      {"nonce first", {"SCRAM-SHA-1", "DIGEST-MD5", "PLAIN"}, "chat.test", false},
      {"no realm", {"DIGEST-MD5"}, nullptr, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A missing realm must become the bare JSON word null; quoted, it would be a realm named
    // "null".
    std::string realm = c.Realm ? J(c.Realm) : "null";
    // The check step repeats the nonce and realm of the challenge and adds the user, password and
    // host that the response must be built from. The host is the announced chat.test, not the
    // address connected to.
    std::vector<std::string> steps = {
        Expect("<stream:stream"), Send(Header(true) + Features(c.Mechs)), Expect("mechanism=\"DIGEST-MD5\""),
        "{\"digest_challenge\":{\"nonce\":\"n0nce\",\"realm\":" + realm + ",\"realm_first\":" + (c.RealmFirst ? "true" : "false") + "}}",
        "{\"digest_check\":{\"user\":\"alice\",\"password\":\"wonder\\\"land\",\"realm\":" + realm +
            ",\"nonce\":\"n0nce\",\"host\":\"chat.test\"}}"};
    for (auto& s : BindSteps()) steps.push_back(s);
    ASSERT_TRUE(Start(steps));
    auto p = Probe();
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(2));
    EXPECT_EQ(p->AuthResults, (std::vector<int>{1, 2}));
    // Holds for each case, even where SCRAM-SHA-1 comes first in the list or PLAIN is offered as
    // well.
    EXPECT_EQ(p->S->MechanismKind(), smDigestMD5);
    // The first header said sid1, so sid2 shows that the id of the restarted stream replaced it.
    EXPECT_EQ(p->S->StreamID(), u"sid2");
    p->S->Disconnect();
    // Two of the cases offer PLAIN too. The log is searched for the word itself, so even an
    // attempt with it would show.
    EXPECT_EQ(Received().find("PLAIN"), std::string::npos);
    Peer.reset();
  }
}

TEST_F(TStandin, AServerThatCannotProveThePasswordIsRefused) {
  // With bad_rspauth the server's closing proof does not fit the password. DIGEST-MD5
  // authenticates both sides, so the client has to reject the log-in although its own response was
  // right.
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(true) + Features({"DIGEST-MD5"})), Expect("DIGEST-MD5"),
                     "{\"digest_challenge\":{\"nonce\":\"n\",\"realm\":\"chat.test\"}}",
                     "{\"digest_check\":{\"user\":\"alice\",\"password\":\"wonder\\\"land\",\"realm\":\"chat.test\","
                     "\"nonce\":\"n\",\"host\":\"chat.test\",\"bad_rspauth\":true}}"}));
  auto p = Probe();
  p->S->Connect();
  EXPECT_TRUE(p->WaitAuth(5));
  // Success must not have been reported even briefly before the failure.
  EXPECT_FALSE(p->Has(p->AuthResults, 1));
}

// The server's reason for refusing the login stays readable from the moment
// OnAuthResult reports the failure.
TEST_F(TStandin, ARefusedLoginKeepsTheServersReason) {
  struct Case {
    const char* Name;
    bool Sasl;
    std::string Refusal;
    const char16_t* Condition;
    const char16_t* Text;
    // A SASL refusal ends with 5, a refused iq:auth query with 3.
    int Code;
  } cases[] = {
      {"SASL with a text", true,
       "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/><text xml:lang='en'>Invalid username or "
       "password</text></failure>",
       u"not-authorized", u"Invalid username or password", 5},
      {"SASL without a text", true, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><account-disabled/></failure>",
       u"account-disabled", u"", 5},
      {"iq:auth with a condition", false,
       "<iq type='error' id='{id}'><error code='401' type='auth'><not-authorized "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Wrong "
       "password</text></error></iq>",
       u"not-authorized", u"Wrong password", 3},
      {"legacy iq:auth error", false, "<iq type='error' id='{id}'><error code='401'>Unauthorized</error></iq>", u"",
       u"Unauthorized", 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> steps;
    // The header decides the path: version 1.0 with features leads to SASL, a header without a
    // version to the iq:auth query.
    if (c.Sasl)
      steps = {Expect("<stream:stream"), Send(Header(true) + Features({"PLAIN"})), Expect("mechanism=\"PLAIN\""),
               Send(c.Refusal)};
    else
      steps = {Expect("<stream:stream"), Send(Header(false)), Expect("jabber:iq:auth"), Send(c.Refusal)};
    ASSERT_TRUE(Start(steps));
    auto p = Probe();
    // The scripts offer no TLS. Without this setting the client would end the PLAIN log-in by
    // itself, and the server's refusal would never be sent.
    p->S->AllowPlainWithoutTLS = true;
    // No case expects "-", so a callback that did not run cannot pass for an empty condition or
    // text.
    WideString condition = u"-", text = u"-";
    // Reads the reason inside the callback, since it must be there at that very moment. As this
    // handler takes the place of an earlier one, it also records the code.
    p->S->OnAuthResult = [&](TJabberSession* S, int Code) {
      p->AuthResults.push_back(Code);
      condition = S->AuthFailureCondition();
      text = S->AuthFailureText();
    };
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(c.Code));
    EXPECT_EQ(condition, c.Condition);
    EXPECT_EQ(text, c.Text);
    p->S->Disconnect();
    Peer.reset();
  }
}

TEST_F(TStandin, PlainAndNtlmWithoutTLSEndTheLogin) {
  for (const char* mech : {"PLAIN", "NTLM"}) {
    SCOPED_TRACE(mech);
    // The script ends after the features because the client must not answer them.
    ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(true) + Features({mech}))}));
    auto p = Probe();
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(5));
    EXPECT_EQ(p->AuthResults, (std::vector<int>{5}));
    // found here, not refused by the server: no condition, our own reason
    EXPECT_EQ(p->S->AuthFailureCondition(), u"");
    // The reason differs by mechanism: for PLAIN it mentions the missing TLS, for NTLM the
    // mechanism itself.
    EXPECT_NE(p->S->AuthFailureText().find(std::string(mech) == "PLAIN" ? u"without TLS" : u"NTLM"), WideString::npos)
        << WideToUtf8(p->S->AuthFailureText());
    // Gives a wrongly sent <auth> time to reach the log before its absence is checked.
    PumpJabberMessages(nullptr, 100);
    EXPECT_EQ(Received().find("<auth"), std::string::npos);
    p->S->Disconnect();
    Peer.reset();
  }
}

TEST_F(TStandin, VersionZeroStreamUsesTheDigestQuery) {
  // The server accepts both a digest and a plain password, and the client must pick the digest.
  // That is computed from the stream id and the password, so the check step needs the id from this
  // header.
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false, "s3cret-id")), Expect("jabber:iq:auth"),
                     Send("<iq type='result' id='{id}'><query xmlns='jabber:iq:auth'><username/><digest/>"
                          "<password/><resource/></query></iq>"),
                     "{\"iqauth_check\":{\"password\":\"wonder\\\"land\",\"streamid\":\"s3cret-id\"}}"}));
  auto p = Probe();
  p->S->Connect();
  EXPECT_TRUE(p->WaitAuth(1));
  PumpJabberMessages(nullptr, 100);
  EXPECT_EQ(p->AuthResults, (std::vector<int>{1}));  // no bind on the old login
  // The digest alone may go out, although the server asked for a password field as well.
  EXPECT_EQ(Received().find("<password>"), std::string::npos);
}

TEST_F(TStandin, APlainPasswordQueryWithoutTLSIsRefused) {
  // This time the reply offers no digest, so the password in clear would be the only way on.
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false)), Expect("jabber:iq:auth"),
                     Send("<iq type='result' id='{id}'><query xmlns='jabber:iq:auth'><username/><password/>"
                          "<resource/></query></iq>")}));
  auto p = Probe();
  p->S->Connect();
  EXPECT_TRUE(p->WaitAuth(5));
  PumpJabberMessages(nullptr, 100);
  EXPECT_EQ(p->AuthResults, (std::vector<int>{5}));
  // Looks for the part of the password before the quote, which would be found however the quote
  // was escaped.
  EXPECT_EQ(Received().find("wonder"), std::string::npos);
}

TEST_F(TStandin, ReadsSplitAtChosenBytesDeliverWholeStanzas) {
  std::string m1 = "<message from='bob@chat.test/x' type='chat'><body>one &amp; only</body></message>";
  // The end tag inside the CDATA section is text. A reader that just searches for the tag would
  // cut the stanza there.
  std::string m2 = "<message from='bob@chat.test/x'><body><![CDATA[</message>]]></body></message>";
  std::string m3 = "<message from='bob@chat.test/x'><body>三</body></message>";
  std::string all = Header(false) + m1 + m2 + m3;
  // Split inside the header, inside an end tag, inside a multi-byte character.
  size_t a = 40, b = Header(false).size() + m1.size() - 4, c = all.size() - 20;
  // The first cut, at byte 40, parts the word xmlns in the stream tag. The second lies four bytes
  // before the end of the first message and leaves "</mess" and "age>" in different reads.
  ASSERT_TRUE(Start({Expect("<stream:stream"),
                     Chunks({all.substr(0, a), all.substr(a, b - a), all.substr(b, c - b), all.substr(c)})}));
  auto p = Probe();
  std::vector<WideString> bodies;
  p->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
    bodies.push_back(N->GetBasicText(u"body"));
  }));
  p->S->Connect();
  EXPECT_TRUE(TSessionProbe::Wait([&] { return bodies.size() == 3; }));
  EXPECT_EQ(bodies, (std::vector<WideString>{u"one & only", u"</message>", u"三"}));
  EXPECT_EQ(p->S->StreamID(), u"sid1");
}

TEST_F(TStandin, ABurstOfStanzasGivesOneEventEachInOrder) {
  // Many stanzas per read: each still comes as an event of its own, in order,
  // and the trees handed back to the reader are freed there.
  const int kCount = 600;
  std::string burst;
  for (int i = 0; i < kCount; ++i)
    burst += "<message from='bob@chat.test/x' id='m" + std::to_string(i) + "'><body>n" + std::to_string(i) +
             "</body></message>";
  // The pause keeps the header out of the burst, so the messages come in reads of their own.
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false)), {"{\"sleep\":100}"}, Send(burst)}));
  auto p = Probe();
  int events = 0;
  // Only the address is used, as the key for adding and removing the hook; the value is never
  // read.
  int marker;
  // Counts the stanza events as they pass through the main window. Returning false leaves each
  // message to its normal handling.
  Application->HookMainWindow(&marker, [&](TMessage& M) {
    if (M.Msg == WM_JABBERSOCKET && M.WParam == jseStanza) ++events;
    return false;
  });
  std::vector<WideString> ids;
  p->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
    ids.push_back(N->GetAttribute(u"id"));
    // Body and id carry the same number: m17 must come with n17. A mismatch would mean that one
    // stanza's text ended up in another.
    EXPECT_EQ(N->GetBasicText(u"body"), u"n" + N->GetAttribute(u"id").substr(1));
  }));
  p->S->Connect();
  bool all = TSessionProbe::Wait([&] { return ids.size() == size_t(kCount); });
  // Unhooked before the first fatal check, because that could leave the test while the hook still
  // refers to its local variables.
  Application->UnhookMainWindow(&marker);
  ASSERT_TRUE(all) << ids.size();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(ids[size_t(i)], u"m" + IntToStr(i));
  EXPECT_EQ(events, kCount + 1);  // and the stream header
}

TEST_F(TStandin, AStreamErrorSentWithTheStreamEndIsReported) {
  // Message, error and stream end come in a single send, so the client must work through all of
  // them before it acts on the close.
  ASSERT_TRUE(Start({Expect("<stream:stream"),
                     Send(Header(false) + "<message from='b@chat.test'><body>last</body></message><stream:error><conflict "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>")}));
  auto p = Probe();
  int messages = 0;
  p->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag*) { ++messages; }));
  p->S->Connect();
  EXPECT_TRUE(TSessionProbe::Wait([&] { return p->StreamEnds > 0; }));
  EXPECT_EQ(messages, 1);
  // The conflict gives 6, and it must be the only error: the closing stream may not add a second
  // one.
  EXPECT_EQ(p->Errors, (std::vector<int>{6}));
  EXPECT_FALSE(p->S->IsConnected());
}

TEST_F(TStandin, TextOutsideElementsClosesTheConnection) {
  // The pause lets the header be handled first, so the stray text arrives on an open stream.
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false)), {"{\"sleep\":100}"}, Send("garbage")}));
  auto p = Probe();
  p->S->Connect();
  EXPECT_TRUE(TSessionProbe::Wait([&] { return !p->Errors.empty(); }));
  EXPECT_EQ(p->Errors, (std::vector<int>{3}));
}

TEST_F(TStandin, ConnectionRefusedIsError3) {
  // Nothing listens on this port. The probe is built by hand because Probe needs a running peer.
  int port = fotpeers::FreePort();
  TSessionProbe p("127.0.0.1", port, u"a", u"b");
  p.S->Connect();
  EXPECT_TRUE(TSessionProbe::Wait([&] { return !p.Errors.empty(); }));
  EXPECT_EQ(p.Errors, (std::vector<int>{3}));
}

TEST_F(TStandin, RequestsTimeOutOnConnectedTimeAndEndOnDisconnect) {
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false))}));
  auto p = Probe();
  p->S->Connect();
  // The connection is made on the real clock, and only the waiting for replies is measured on the
  // virtual one.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return p->S->StreamID() == u"sid1"; }));
  TVirtualClockScope clock;
  std::vector<int> results;
  // Builds a request that the script never answers. It is not deleted here, so it must not be used
  // after Send.
  auto ask = [&](const char16_t* To) {
    auto* iq = new TJabberIQ(p->S.get(), p->S->NewPacketID());
    iq->To = TJabberID::FromString(To);
    iq->Namespace = u"jabber:iq:version";
    iq->OnResult = [&](TJabberIQ*, uint8_t R, TXMLTag*) { results.push_back(R); };
    iq->Send();
  };
  ask(u"silent@chat.test/r");
  // After 19 of the 20 seconds nothing may be reported yet. The one second added below completes
  // the limit.
  for (int i = 0; i < 19; ++i) {
    AdvanceClock(1000);
    PumpJabberMessages(nullptr, 5);
  }
  EXPECT_TRUE(results.empty());
  AdvanceClock(1000);
  EXPECT_TRUE(TSessionProbe::Wait([&] { return !results.empty(); }, 2000));
  EXPECT_EQ(results, (std::vector<int>{iqTimeout}));
  results.clear();
  ask(u"silent@chat.test/r");
  ask(u"other@chat.test");
  // Both open requests must have ended with a cancel by the time this returns, since the check
  // follows without pumping.
  p->S->Disconnect();
  EXPECT_EQ(results, (std::vector<int>{iqCancel, iqCancel}));
  ask(u"x@chat.test");  // not connected: cancelled at once
  EXPECT_EQ(results.size(), 3u);
}

TEST_F(TStandin, ASpaceKeepsTheConnectionAliveAndIsNotLogged) {
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false))}));
  auto p = Probe();
  int ticks = 0;
  // Counts the keep-alive ticks, so the test can tell a timer that did not fire from a space that
  // did not arrive.
  p->S->OnKeepAlive = [&](TJabberSocket*) { ++ticks; };
  std::vector<WideString> log;
  {
    // The keep-alive timer starts with the connection: the clock must be virtual first.
    TVirtualClockScope clock;
    p->S->Connect();
    ASSERT_TRUE(TSessionProbe::Wait([&] { return p->S->StreamID() == u"sid1"; }));
    // Attached only after the stream is open, so the log can hold nothing but what the keep-alive
    // writes.
    JabberDebug().SetOutput([&](const WideString& L) { log.push_back(L); });
    // The interval is 6000 ms: at 5999 there is no tick yet, and one more millisecond brings it.
    AdvanceClock(5999);
    PumpJabberMessages(nullptr, 20);
    EXPECT_EQ(ticks, 0);
    AdvanceClock(1);
    EXPECT_TRUE(TSessionProbe::Wait([&] { return ticks == 1; }, 2000));
  }
  // The output function refers to the local log and has to go before the test ends.
  JabberDebug().SetOutput(nullptr);
  EXPECT_TRUE(log.empty());
  // The space is the last thing sent, so it must be the last byte the server received. Polling
  // allows for the time it takes to get into the log.
  EXPECT_TRUE(TSessionProbe::Wait([&] {
    std::string r = Received();
    return !r.empty() && r.back() == ' ';
  }, 2000));
}

TEST_F(TStandin, TheCertificateIsCheckedAgainstTheHostConnectedTo) {
  fotpeers::TestCA ca;
  SetSSLExtraCAFile(ca.CAFile());
  // The stream header announces a name; only the host we connected to counts.
  struct {
    const char* Name;
    std::vector<std::string> CertNames;
    const char* Announced;
    bool Accepted;
  } cases[] = {
      {"certificate for the host, another name announced", {"127.0.0.1"}, "elsewhere.test", true},
      {"certificate for the announced name only", {"chat.test"}, "chat.test", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The position in the table gives each certificate its own name, c0 and then c1.
    auto cert = ca.Make(std::string("c") + std::to_string(&c - cases), c.CertNames);
    std::string header = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                         "xmlns:stream='http://etherx.jabber.org/streams' id='t1' from='" + std::string(c.Announced) +
                         "' version='1.0'>";
    // One script serves both cases. Where the certificate is refused, the client stops at the
    // handshake and the steps after it are not reached.
    ASSERT_TRUE(Start({Expect("<stream:stream"),
                       Send(header + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
                                     "</starttls></stream:features>"),
                       Expect("<starttls"),
                       "{\"starttls\":{\"cert\":" + J(cert.CertFile) + ",\"key\":" + J(cert.KeyFile) + "}}",
                       Expect("<stream:stream"), Send(header + Features({"PLAIN"})), Expect("</auth>"),
                       Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")}));
    auto p = Probe();
    p->S->Connect();
    if (c.Accepted) {
      // Waits for 1 and not 2, because the script ends with the SASL success and offers no bind.
      EXPECT_TRUE(p->WaitAuth(1));
      EXPECT_TRUE(p->S->TLSActive());
      EXPECT_EQ(p->S->Server(), c.Announced);  // used on the wire from now on
    } else {
      EXPECT_TRUE(TSessionProbe::Wait([&] { return !p->Errors.empty(); }));
      EXPECT_EQ(p->Errors, (std::vector<int>{3}));
      // The handshake fails before any credentials are due, so there is an error but no log-in
      // result.
      EXPECT_TRUE(p->AuthResults.empty());
    }
    p->S->Disconnect();
    Peer.reset();
  }
  // The setting is global, so it is cleared for the tests that follow.
  SetSSLExtraCAFile("");
}

// Many servers answer bind and session from their bare domain.  A reply
// from any other address is somebody else's: an error sent from there first
// must not end the login.
TEST_F(TStandin, BindAndSessionRepliesFromTheOwnDomainOrAccount) {
  struct Case {
    const char* Name;
    // Holds a whole attribute with its leading space, ready to paste into the tag, while Spoof
    // holds a bare address. One case writes the domain as Chat.Test, which must still count as the
    // same.
    std::string From;   // of the genuine replies
    std::string Spoof;  // an error sent before each, from this address
  } cases[] = {
      {"from the domain", " from='chat.test'", ""},
      {"from the own account", " from='alice@chat.test/Fotarin'", ""},
      {"another domain first", " from='chat.test'", "evil.test"},
      {"another account first", " from='Chat.Test'", "bob@chat.test"},
      {"the domain with a resource first", " from='chat.test'", "chat.test/x"},
      {"the own account elsewhere first", " from='alice@chat.test'", "alice@chat.test/other"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The foreign error carries the id of the real request. A client that matched replies by id
    // alone would take it as the answer and fail the log-in.
    std::string spoof = c.Spoof.empty() ? "" : "<iq type='error' id='{id}' from='" + c.Spoof +
                                                   "'><error type='cancel'><conflict "
                                                   "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
    // The foreign error goes out right before the genuine reply, in the same send, for bind and
    // again for session.
    std::vector<std::string> steps = {
        Expect("<stream:stream"), Send(Header(true) + Features({"PLAIN"})), Expect("mechanism=\"PLAIN\""),
        Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"), Expect("<stream:stream"),
        Send(Header(true, "sid2") + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>"),
        Expect("urn:ietf:params:xml:ns:xmpp-bind"),
        Send(spoof + "<iq type='result' id='{id}'" + c.From +
             "><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@chat.test/Fotarin</jid></bind></iq>"),
        Expect("urn:ietf:params:xml:ns:xmpp-session"), Send(spoof + "<iq type='result' id='{id}'" + c.From + "/>")};
    ASSERT_TRUE(Start(steps));
    auto p = Probe();
    p->S->AllowPlainWithoutTLS = true;
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(2));
    EXPECT_EQ(p->AuthResults, (std::vector<int>{1, 2}));
    p->S->Disconnect();
    Peer.reset();
  }
}

TEST_F(TStandin, RepliesFromAnotherAddressAreIgnored) {
  // Each request gets a wrong reply first and then the right one, both with the same id. The first
  // goes to a full address, so only that address may answer. The second has no addressee and is
  // answered without a sender.
  ASSERT_TRUE(Start({Expect("<stream:stream"), Send(Header(false)), Expect("jabber:iq:version"),
                     Send("<iq type='result' id='{id}' from='mallory@chat.test/x'/><iq type='result' id='{id}' "
                          "from='bob@chat.test/r'><query xmlns='jabber:iq:version'/></iq>"),
                     Expect("jabber:iq:private"),
                     Send("<iq type='result' id='{id}' from='bob@chat.test'/><iq type='result' id='{id}'/>")}));
  auto p = Probe();
  p->S->Connect();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return p->S->StreamID() == u"sid1"; }));
  std::vector<std::string> from;
  auto* iq = new TJabberIQ(p->S.get(), p->S->NewPacketID());
  iq->To = TJabberID::FromString(u"bob@chat.test/r");
  iq->Namespace = u"jabber:iq:version";
  iq->OnResult = [&](TJabberIQ*, uint8_t, TXMLTag* R) { from.push_back(WideToUtf8(R->GetAttribute(u"from"))); };
  iq->Send();
  // Had mallory's reply been accepted, it would be the first entry and the comparison at the end
  // would fail.
  EXPECT_TRUE(TSessionProbe::Wait([&] { return from.size() == 1; }));
  auto* iq2 = new TJabberIQ(p->S.get(), p->S->NewPacketID());
  iq2->Namespace = u"jabber:iq:private";
  // The dot marks the second request's entry. A reply without a sender gives ".", so it cannot be
  // mistaken for a missing result.
  iq2->OnResult = [&](TJabberIQ*, uint8_t, TXMLTag* R) { from.push_back(WideToUtf8(R->GetAttribute(u"from")) + "."); };
  iq2->Send();
  EXPECT_TRUE(TSessionProbe::Wait([&] { return from.size() == 2; }));
  EXPECT_EQ(from, (std::vector<std::string>{"bob@chat.test/r", "."}));
}

TEST_F(TStandin, RegistrationNeedsTLSAndThenLogsIn) {
  fotpeers::TestCA ca;
  SetSSLExtraCAFile(ca.CAFile());
  auto cert = ca.Make("reg", {"127.0.0.1"});
  // After the registration the account logs in with the query-based login.
  std::vector<std::string> thenLogin = {
      Expect("jabber:iq:auth"),
      Send("<iq type='result' id='{id}'><query xmlns='jabber:iq:auth'><username/><digest/><resource/></query></iq>")};
  struct {
    const char* Name;
    // Allowed is the setting that lets the password go out without TLS. Only registering needs it
    // here, since the first log-in uses PLAIN over TLS or a digest.
    bool TLS, Allowed;
    const char* Reply;  // to the registration; null: it must never be sent
    std::vector<int> Results;
  } cases[] = {
      {"over TLS", true, false, "<iq type='result' id='{id}'/>", {1}},
      {"over TLS, the name is taken", true, false,
       "<iq type='error' id='{id}'><error code='409' type='cancel'><conflict "
       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
       {5}},
      {"without TLS", false, false, nullptr, {5}},
      {"without TLS, allowed by the setting", false, true, "<iq type='result' id='{id}'/>", {1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> steps;
    // The digest of the log-in after registering depends on the id of the stream then open: sid2
    // after the restart over TLS, sid1 on the version-0 stream.
    std::string streamId;
    if (c.TLS) {
      streamId = "sid2";
      steps = {Expect("<stream:stream"),
               Send(Header(true) + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
                                   "</starttls></stream:features>"),
               Expect("<starttls"), "{\"starttls\":{\"cert\":" + J(cert.CertFile) + ",\"key\":" + J(cert.KeyFile) + "}}",
               Expect("<stream:stream"), Send(Header(true) + Features({"PLAIN"})), Expect("</auth>"),
               Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")};
      for (auto& s : BindSteps()) steps.push_back(s);
    } else {
      streamId = "sid1";
      steps = {Expect("<stream:stream"), Send(Header(false))};
      for (auto& s : thenLogin) steps.push_back(s);
      steps.push_back("{\"iqauth_check\":{\"password\":\"wonder\\\"land\",\"streamid\":\"sid1\"}}");
    }
    // The registration is followed by a new log-in on the same stream. If the name is taken the
    // client stops at the error, and the remaining steps are not reached.
    if (c.Reply) {
      steps.push_back(Expect("jabber:iq:register"));
      steps.push_back(Send(c.Reply));
      for (auto& s : thenLogin) steps.push_back(s);
      steps.push_back("{\"iqauth_check\":{\"password\":\"wonder\\\"land\",\"streamid\":\"" + streamId + "\"}}");
    }
    ASSERT_TRUE(Start(steps));
    auto p = Probe();
    p->S->Connect();
    // Over TLS the log-in includes bind and session and ends with 2; the version-0 stream ends
    // with 1.
    ASSERT_TRUE(p->WaitAuth(c.TLS ? 2 : 1));
    EXPECT_EQ(p->S->TLSActive(), c.TLS);
    // Set only after the first log-in, so it can affect nothing but the registration.
    p->S->AllowPlainWithoutTLS = c.Allowed;
    std::vector<WideString> log;
    JabberDebug().SetOutput([&](const WideString& L) { log.push_back(L); });
    std::vector<int> results;
    auto reg = std::make_shared<TStandardAuth>(p->S.get());
    reg->SetOnAuthResult([&](IJabberAuth*, int Code) { results.push_back(Code); });
    // A refused registration returns false and still reports 5 through the callback, so the wait
    // below works for each case.
    EXPECT_EQ(reg->StartRegistration(), c.Reply != nullptr);
    EXPECT_TRUE(TSessionProbe::Wait([&] { return !results.empty(); }, 5000));
    PumpJabberMessages(nullptr, 100);
    // Detached before the fatal check below, because the output function refers to the local log.
    JabberDebug().SetOutput(nullptr);
    EXPECT_EQ(results, c.Results);
    std::string wire = Received();
    // The searches below start here, so the user name sent in the earlier log-in cannot satisfy
    // them.
    size_t at = wire.find("jabber:iq:register");
    if (!c.Reply) {
      EXPECT_EQ(at, std::string::npos);
    } else {
      ASSERT_NE(at, std::string::npos);
      EXPECT_NE(wire.find("<username>alice</username>", at), std::string::npos);
      EXPECT_NE(wire.find("wonder", at), std::string::npos);  // the server gets the password...
      // Without this flag the loop would pass even if the registration had not been logged at all.
      bool sawRegister = false;
      for (auto& l : log) {
        if (l.find(u"jabber:iq:register") == WideString::npos) continue;
        sawRegister = true;
        EXPECT_EQ(l.find(u"wonder"), WideString::npos) << WideToUtf8(l);  // ...the traffic log never
        EXPECT_NE(l.find(u"<password>***</password>"), WideString::npos) << WideToUtf8(l);
      }
      EXPECT_TRUE(sawRegister);
    }
    p->S->Disconnect();
    Peer.reset();
  }
  SetSSLExtraCAFile("");
}

TEST_F(TStandin, AnErrorInTheStanzaHandlerIsShownAndTheStreamGoesOn) {
  // Uses a bare socket without a session. The client speaks first with <a/>, and the server
  // answers with two stanzas in one send.
  ASSERT_TRUE(Start({Expect("<a/>"), Send("<message id='1'/><message id='2'/>")}));
  // Boxes recorded by earlier tests would spoil the count of exactly one below.
  ClearRecordedMessageBoxes();
  TJabberSocket sock;
  sock.Host = "127.0.0.1";
  sock.Port = IntToStrA(Peer->Port());
  std::vector<WideString> ids;
  sock.OnConnected = [&] { sock.SendText(u"<a/>"); };
  // The id is stored before the throw, so the first stanza counts too and the second one no longer
  // throws.
  sock.OnStanza = [&](TXMLTag* T) {
    ids.push_back(T->GetAttribute(u"id"));
    if (ids.size() == 1) throw Exception(u"cannot handle this one");
  };
  sock.Connect();
  EXPECT_TRUE(TSessionProbe::Wait([&] { return ids.size() == 2; }));
  EXPECT_EQ(ids, (std::vector<WideString>{u"1", u"2"}));
  EXPECT_TRUE(sock.IsConnected());
  auto boxes = RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"cannot handle this one");
  EXPECT_EQ(boxes[0].Caption, u"Error");
  // The mask keeps only the icon bits of the flags, so the choice of buttons does not matter.
  EXPECT_EQ(boxes[0].Flags & 0xF0, static_cast<UINT>(MB_ICONERROR));
  sock.Close();
}
