// The session against a real prosody: STARTTLS with PLAIN, bind, session,
// presence with the service's extensions, resources by priority, roster load
// and push, conflicts, time-outs, offline messages, vCards.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Pub/SSLInterface.h"
#include "platform/rtl/Clock.h"
#include "tests/peers/Require.h"
#include "tests/peers/xmpp/Prosody.h"

namespace {

// Goes to the server's config, into the certificate and into each session's connection, so the
// name that TLS checks is the name the sessions connect to.
const char kHost[] = "localhost";

// One server runs for the whole suite, so accounts, rosters and stored messages carry over from
// one test to the next. A test must not assume an empty roster.
struct TProsody : ::testing::Test {
  static inline std::unique_ptr<fotpeers::TestCA> CA;
  static inline std::unique_ptr<fotpeers::Prosody> Server;
  static inline bool Ready = false;
  // Why the server is not there, with its logs.
  static inline std::string Failure;

  // Each early return leaves Ready false. When the programs are missing Failure stays empty too,
  // which is why SetUp checks for the programs before it looks at Ready.
  static void SetUpTestSuite() {
    if (!fotpeers::MissingPrograms({"prosody", "prosodyctl"}).empty()) return;
    CA = std::make_unique<fotpeers::TestCA>();
    auto cert = CA->Make("xmpp", {kHost, "127.0.0.1"});
    Server = std::make_unique<fotpeers::Prosody>();
    if (!Server->Prepare(kHost, cert)) {
      Failure = "prosody: the config could not be written";
      return;
    }
    // A password is the user name plus "-pw", so alice gets alice-pw. Login builds its password by
    // the same rule, and the two must change together.
    for (const char* u : {"alice", "bob", "carol", "dave"})
      if (!Server->Register(u, std::string(u) + "-pw")) {
        Failure = std::string("prosodyctl could not register ") + u + ":\n" +
                  fotpeers::ReadFile(Server->Dir() + "/prosodyctl.log");
        return;
      }
    // The certificate comes from the test's own CA, so the client has to know that CA before the
    // first session starts TLS.
    SetSSLExtraCAFile(CA->CAFile());
    Ready = Server->Start();
    if (!Ready) Failure = "prosody is installed but did not start:\n" + Server->Log() + "\n" + Server->ServerLog();
  }
  // The server goes before the CA whose certificate it was prepared with. Both resets do nothing
  // if set-up returned before creating them.
  static void TearDownTestSuite() {
    Server.reset();
    CA.reset();
  }
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("prosody", "prosodyctl");
    ASSERT_TRUE(Ready) << Failure;
  }

  // Result 2 is awaited because it follows result 1 once bind and session are done. The check is
  // not fatal: after a failed log-in the caller still gets a probe, but one that sent no presence.
  static std::unique_ptr<TSessionProbe> Login(const char16_t* User, const WideString& Resource = u"Fotarin",
                                              int32_t Priority = 0) {
    auto p = std::make_unique<TSessionProbe>(kHost, Server->Port(), User, WideString(User) + u"-pw", Resource);
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(2)) << "log-in of " << WideToUtf8(User) << " gave "
                                << ::testing::PrintToString(p->AuthResults) << " errors "
                                << ::testing::PrintToString(p->Errors);
    if (p->S->Authenticated()) p->S->SetPresence(ptAvailable, shNone, true, Priority, u"在线");
    return p;
  }
};

// The packet is allocated here and handed over by SendAndFree, so p must not be touched after that
// call.
void SendPresence(TJabberSession* S, const char16_t* To, uint8_t Type) {
  auto* p = new TJabberPres(S);
  p->To = TJabberID::FromString(To);
  p->TypeCode = Type;
  TJabberPres::SendAndFree(p);
}

// Mutual subscription by raw stanzas.
void Subscribe(TJabberSession* A, const char16_t* AJid, TJabberSession* B, const char16_t* BJid) {
  // AJid and BJid are the sessions' own addresses. This pair lets A see B's presence, the pair
  // below lets B see A's, and together they give "both". Nothing here waits for delivery, so
  // callers have to poll the roster.
  SendPresence(A, BJid, ptSubscribe);
  SendPresence(B, AJid, ptSubscribed);
  SendPresence(B, AJid, ptSubscribe);
  SendPresence(A, BJid, ptSubscribed);
}

}  // namespace

TEST_F(TProsody, LogsInOverStartTLSWithPlainAndGoesOnline) {
  auto a = Login(u"alice");
  EXPECT_EQ(a->AuthResults, (std::vector<int>{1, 2}));
  EXPECT_TRUE(a->S->TLSActive());
  EXPECT_EQ(a->S->MechanismKind(), smPlain);
  EXPECT_TRUE(a->S->IsOnline());
  EXPECT_EQ(a->S->OwnJID().Domain, u"localhost");
}

TEST_F(TProsody, ContactsSeePresenceExtensionsAndResourcesByPriority) {
  auto a = Login(u"alice");
  // Priority 1 leaves room for the second resource, which logs in below with 5.
  auto b = Login(u"bob", u"low", 1);
  Subscribe(a->S.get(), u"alice@localhost", b->S.get(), u"bob@localhost");
  a->S->Roster()->Load();
  // Loading must be over as well, so that the item is not judged halfway through the roster load.
  ASSERT_TRUE(TSessionProbe::Wait([&] {
    TJabberItem* it = a->S->Roster()->Groups()->FindItem(TJabberID::FromString(u"bob@localhost"));
    return it && WideSameText(it->Subscription, u"both") && !a->S->Roster()->Loading();
  })) << "roster never showed bob with both";
  // The service's extension on a directed presence, the nick with the face on the broadcast one.
  std::vector<std::pair<int32_t, WideString>> seen;
  b->S->RegisterPresenceListener([&](const WideString& Ev, TXMLTag*, TJabberPres* P) {
    // Presences without the extension are skipped, so a plain broadcast from alice cannot take the
    // place of seen[0].
    if (P && P->From.User == u"alice" && Ev == u"/presence/available" && P->HasAdditional())
      seen.emplace_back(P->GetAdditional()->FaceID, P->GetAdditional()->Additional);
  });
  auto* p = new TJabberPres(a->S.get());
  // The full address limits this presence to the one resource; bob's other clients would not get
  // it.
  p->To = TJabberID::FromString(u"bob@localhost/low");
  p->GetAdditional()->FaceID = 42;
  p->GetAdditional()->Additional = u"你好";
  TJabberPres::SendAndFree(p);
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].first, 42);
  EXPECT_EQ(seen[0].second, u"你好");
  // The face differs from the 42 sent above, so finding 9 at bob proves that the broadcast arrived
  // and not the directed presence.
  a->S->SetFaceID(9);
  a->S->ResendPresence(true);
  ASSERT_TRUE(TSessionProbe::Wait([&] {
    TJabberPres* pa = b->S->FTDB()->FindPresence(u"alice@localhost", u"Fotarin");
    return pa && pa->HasNickTag() && pa->GetNickTag()->FaceID == 9;
  }));
  // A second resource of bob with a higher priority comes first.
  auto b2 = Login(u"bob", u"high", 5);
  // Both resources must be known before the lookup by priority. With only one of them there, the
  // answer would say nothing about the order.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return a->S->FTDB()->FindResource(u"bob@localhost", u"high") != nullptr; }));
  ASSERT_TRUE(TSessionProbe::Wait([&] { return a->S->FTDB()->FindResource(u"bob@localhost", u"low") != nullptr; }));
  // An empty resource asks for the contact's first presence: "high" with 5 comes before "low" with
  // 1. The capital B checks that the address is matched without regard to case.
  EXPECT_EQ(a->S->FTDB()->FindPresence(u"Bob@localhost", u"")->From.Resource, u"high");
  std::vector<WideString> events;
  // Registered only now, so that the presences from bob's log-ins are not among the events counted
  // below.
  a->S->RegisterPresenceListener([&](const WideString& Ev, TXMLTag*, TJabberPres* P) {
    if (P && P->From.User == u"bob") events.push_back(Ev);
  });
  // While "low" is still there the event is "unavailable". Only when the last resource goes,
  // further down, does it become "offline".
  b2->S->Disconnect();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !events.empty(); }));
  EXPECT_EQ(events[0], u"/presence/unavailable");
  EXPECT_EQ(a->S->FTDB()->FindPresence(u"bob@localhost", u"")->From.Resource, u"low");
  b->S->Disconnect();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return events.size() >= 2; }));
  EXPECT_EQ(events[1], u"/presence/offline");

  // A roster push after a change of group.
  std::vector<WideString> groups;
  a->S->RegisterRosterListener([&](const WideString& Ev, TXMLTag*, TJabberItem* It) {
    if (Ev == u"/roster/item" && It && It->JID.User == u"bob") groups.push_back(It->GroupName);
  });
  TJabberItem* bob = a->S->Roster()->Groups()->FindItem(TJabberID::FromString(u"bob@localhost"));
  ASSERT_TRUE(bob);
  bob->GroupName = u"同事";
  // The new group goes to the server, and the listener waits for the item event that follows.
  // Afterwards the item must hang under the new group, not just carry its name.
  bob->SendRosterSet();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !groups.empty(); }));
  EXPECT_EQ(groups[0], u"同事");
  EXPECT_TRUE(a->S->Roster()->Groups()->FindGroup(u"同事"));
  EXPECT_EQ(a->S->Roster()->Groups()->FindItem(TJabberID::FromString(u"bob@localhost"))->Group()->Name, u"同事");
}

TEST_F(TProsody, TheSameAccountTwiceOnOneResourceGivesConflict) {
  // Both log-ins use Login's default resource, which is what makes them collide. The older session
  // is told with error 6, and the newer one stays online.
  auto first = Login(u"carol");
  auto second = Login(u"carol");
  EXPECT_TRUE(TSessionProbe::Wait([&] { return first->Has(first->Errors, 6); }));
  EXPECT_TRUE(second->S->IsOnline());
}

TEST_F(TProsody, RequestsToASilentClientTimeOutAndDisconnectCancelsThem) {
  auto a = Login(u"alice", u"asker");
  auto d = Login(u"dave", u"silent");
  // The log-ins above run on the real clock. From here on the time-out depends on AdvanceClock and
  // not on how fast the machine is.
  TVirtualClockScope clock;
  std::vector<int> results;
  auto ask = [&] {
    auto* iq = new TJabberIQ(a->S.get(), a->S->NewPacketID());
    iq->To = TJabberID::FromString(u"dave@localhost/silent");
    iq->Namespace = u"urn:fotarin:test:silent";
    iq->OnResult = [&](TJabberIQ*, uint8_t R, TXMLTag*) { results.push_back(R); };
    iq->Send();
  };
  ask();
  PumpJabberMessages(nullptr, 200);  // the request reaches dave, who stays silent
  // Twenty steps of 1000 ms make the 20 seconds after which a request times out. Pumping between
  // the steps lets the timer messages be handled.
  for (int i = 0; i < 20; ++i) {
    AdvanceClock(1000);
    PumpJabberMessages(nullptr, 5);
  }
  EXPECT_TRUE(TSessionProbe::Wait([&] { return !results.empty(); }, 2000));
  EXPECT_EQ(results, (std::vector<int>{iqTimeout}));
  ask();
  // There is no wait between this call and the check, so the open request must be reported as
  // cancelled before Disconnect returns.
  a->S->Disconnect();
  EXPECT_EQ(results, (std::vector<int>{iqTimeout, iqCancel}));
}

TEST_F(TProsody, OfflineMessagesCarryTheirDelay) {
  {
    // Carol has no session now, so the server has to store the message. The bold format shows
    // whether the extension survives the storage as well.
    auto a = Login(u"alice", u"sender");
    auto* m = new TJabberMsg(a->S.get());
    m->To = TJabberID::FromString(u"carol@localhost");
    m->TypeCode = mtChat;
    m->Body = u"留言";
    m->GetFormat()->Bold = true;
    TJabberMsg::SendAndFree(m);
    // The message must be on its way before the block ends and takes alice's session with it.
    PumpJabberMessages(nullptr, 300);
  }
  // Login is not used here because it sends presence at once, and the listener has to be in place
  // before the stored messages come.
  auto c = std::make_unique<TSessionProbe>(kHost, Server->Port(), u"carol", u"carol-pw", u"later");
  std::vector<std::unique_ptr<TJabberMsg>> got;
  c->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
    got.push_back(std::make_unique<TJabberMsg>(N));
  }));
  c->S->Connect();
  ASSERT_TRUE(c->WaitAuth(2));
  // The server hands out stored messages when an available presence arrives, not at log-in.
  c->S->SetPresence(ptAvailable, shNone, false, 0, WideString());
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !got.empty(); }));
  EXPECT_EQ(got[0]->Body, u"留言");
  EXPECT_TRUE(got[0]->HasDelay());
  // Time stamps count in days of 1440 minutes, so the tolerance is two minutes.
  EXPECT_NEAR(got[0]->GetDelay()->Stamp, Now(), 2.0 / 1440);
  ASSERT_TRUE(got[0]->HasFormat());
  EXPECT_TRUE(got[0]->GetFormat()->Bold);
}

TEST_F(TProsody, APublishedVCardKeepsFaceAndDescription) {
  auto a = Login(u"alice", u"vcard");
  a->S->SetNickName(u"爱丽丝");
  a->S->SetFaceID(17);
  a->S->SetDescription(u"说明");
  std::vector<int> published;
  a->S->OnVCardPublished = [&](uint8_t R, TXMLTag*) { published.push_back(R); };
  // This signal starts the publishing, so the nick, face, description and callback have to be set
  // before it.
  a->S->FireSignal(u"/session/gui/userinfochange", nullptr);
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !published.empty(); }));
  EXPECT_EQ(published[0], iqResult);
  auto b = Login(u"bob", u"reader");
  // The card is requested through a roster item, so bob first needs alice in his roster.
  Subscribe(a->S.get(), u"alice@localhost", b->S.get(), u"bob@localhost");
  PumpJabberMessages(nullptr, 300);
  b->S->Roster()->Load();
  ASSERT_TRUE(TSessionProbe::Wait([&] {
    return !b->S->Roster()->Loading() && b->S->Roster()->Groups()->FindItem(TJabberID::FromString(u"alice@localhost"));
  }));
  TJabberItem* it = b->S->Roster()->Groups()->FindItem(TJabberID::FromString(u"alice@localhost"));
  std::vector<int> cards;
  it->OnVCard = [&](uint8_t R, TXMLTag*) { cards.push_back(R); };
  it->RequestVCard();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !cards.empty(); }));
  ASSERT_TRUE(it->VCard());
  // The face is read from the item itself, the description and nick from the card attached to it.
  EXPECT_EQ(it->FaceID, 17);
  EXPECT_EQ(it->VCard()->Description, u"说明");
  EXPECT_EQ(it->VCard()->NickName, u"爱丽丝");
}

TEST_F(TProsody, LogsInThroughHttpConnectAndSocks5Proxies) {
  fotpeers::Tinyproxy http;
  fotpeers::Microsocks socks;
  ASSERT_TRUE(http.Start("proxyuser", "proxypw"));
  ASSERT_TRUE(socks.Start("sockuser", "sockpw"));
  struct {
    const char* Name;
    // 1 selects HTTP CONNECT and 2 selects SOCKS5. Each proxy has credentials of its own, so
    // mixing them up would fail the log-in.
    uint8_t Kind;
    int Port;
    const char *User, *Password;
  } cases[] = {{"HTTP CONNECT", 1, http.Port(), "proxyuser", "proxypw"}, {"SOCKS5", 2, socks.Port(), "sockuser", "sockpw"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The session's target stays the XMPP server, and only the proxy fields name the other port.
    // TLS therefore runs through the tunnel to the real server.
    auto p = std::make_unique<TSessionProbe>(kHost, Server->Port(), u"dave", u"dave-pw", u"proxied");
    p->S->ProxyKind = c.Kind;
    p->S->ProxyHost = "127.0.0.1";
    p->S->ProxyPort = std::to_string(c.Port);
    p->S->ProxyUser = c.User;
    p->S->ProxyPassword = c.Password;
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(2));
    EXPECT_TRUE(p->S->TLSActive());
  }
}

TEST_F(TProsody, AWrongPasswordIsRefusedWithTheServersReason) {
  TSessionProbe p(kHost, Server->Port(), u"carol", u"not-carols-pw");
  p.S->Connect();
  EXPECT_TRUE(p.WaitAuth(5));
  EXPECT_EQ(p.S->AuthFailureCondition(), u"not-authorized");
  // The wording belongs to the server, so only its presence is checked.
  EXPECT_FALSE(p.S->AuthFailureText().empty());
  // and the tool prints it
  fotpeers::TempDir dir;
  // The child process inherits the password from the environment. It is removed right after the
  // run so that nothing started later picks it up.
  setenv("FOTXMPP_PASSWORD", "not-alices-pw", 1);
  int rc = fotpeers::Run({std::string(FOT_BIN_DIR) + "/fotxmpp", "--jid", "alice@localhost", "--port",
                          std::to_string(Server->Port()), "--ca", CA->CAFile()},
                         dir.File("out.log"));
  unsetenv("FOTXMPP_PASSWORD");
  EXPECT_EQ(rc, 1);
  std::string out = fotpeers::ReadFile(dir.File("out.log"));
  // The tool logs in as alice, yet the text comes from carol's session: both gave a wrong password
  // and are expected to get the same reason.
  EXPECT_NE(out.find("fotxmpp: log-in failed (5): not-authorized: " + WideToUtf8(p.S->AuthFailureText())),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("not-alices-pw"), std::string::npos);
}

TEST_F(TProsody, TheToolLogsInSendsAndMasksTheCredentials) {
  auto b = Login(u"bob", u"listener");
  std::vector<WideString> bodies;
  b->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
    bodies.push_back(N->GetBasicText(u"body"));
  }));
  fotpeers::TempDir dir;
  setenv("FOTXMPP_PASSWORD", "alice-pw", 1);
  int rc = fotpeers::Run({std::string(FOT_BIN_DIR) + "/fotxmpp", "--jid", "alice@localhost", "--port",
                          std::to_string(Server->Port()), "--ca", CA->CAFile(), "--status", "busy",
                          "--to", "bob@localhost/listener", "--message", "从工具来", "--wait", "0.3"},
                         dir.File("out.log"));
  unsetenv("FOTXMPP_PASSWORD");
  EXPECT_EQ(rc, 0);
  std::string out = fotpeers::ReadFile(dir.File("out.log"));
  // PLAIN sends the password in base64, which the search for "alice-pw" below would not find. So
  // this checks that the whole content of the element is masked.
  EXPECT_NE(out.find("Send: <auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">***</auth>"), std::string::npos) << out;
  EXPECT_NE(out.find("Recv: <success"), std::string::npos);
  EXPECT_EQ(out.find("alice-pw"), std::string::npos);
  // The tool has already ended, but bob's session handles its messages only while the test pumps
  // them.
  EXPECT_TRUE(TSessionProbe::Wait([&] { return !bodies.empty(); }));
  EXPECT_EQ(bodies, (std::vector<WideString>{u"从工具来"}));
}
