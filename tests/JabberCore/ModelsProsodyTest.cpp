// The models over the session against a real prosody: subscription policy
// and blocking, server-stored settings, group-chat rooms.
#include <gtest/gtest.h>

#include "Harness.h"
#include "JabberCore/ChatHooks.h"
#include "JabberCore/JabberGroupChat.h"
#include "JabberCore/JabberSubscription.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/SSLInterface.h"
#include "platform/win/MMSystem.h"
#include "tests/peers/xmpp/Prosody.h"

namespace {

const char kHost[] = "localhost";

// The server, its CA and Ready are shared by the whole suite, and Next keeps counting across
// tests, so no two tests get the same account on the one running server.
struct TModels : ::testing::Test {
  static inline std::unique_ptr<fotpeers::TestCA> CA;
  static inline std::unique_ptr<fotpeers::Prosody> Server;
  // Stays false when prosody is missing, when Prepare fails or when Start fails. SetUp turns that
  // into a failure of each test.
  static inline bool Ready = false;
  static inline int Next = 0;

  static void SetUpTestSuite() {
    if (fotpeers::FindProgram("prosody").empty()) return;
    CA = std::make_unique<fotpeers::TestCA>();
    auto cert = CA->Make("xmpp", {kHost, "127.0.0.1"});
    Server = std::make_unique<fotpeers::Prosody>();
    if (!Server->Prepare(kHost, cert)) return;
    // The clients run in this process, so the CA that signed the server's certificate is made
    // known here, before the first login.
    SetSSLExtraCAFile(CA->CAFile());
    Ready = Server->Start();
  }
  static void TearDownTestSuite() {
    Server.reset();
    CA.reset();
  }
  void SetUp() override {
    // A skip needs both conditions. With prosody missing and the variable unset, control falls
    // through to the assertion below and the test fails.
    if (fotpeers::FindProgram("prosody").empty() && getenv("FOTARIN_ALLOW_MISSING_PEERS"))
      GTEST_SKIP() << "prosody is not installed";
    // Server is null when prosody was not found, because SetUpTestSuite returned before creating
    // it.
    ASSERT_TRUE(Ready) << "prosody did not start: " << (Server ? Server->ServerLog() : std::string());
  }
  // These globals outlive a test body, so each is deleted and set to null. The nulls let this run
  // twice in a row, as happens when a test calls it by hand and gtest calls it again.
  void TearDown() override {
    delete SubController;
    SubController = nullptr;
    delete BlockController;
    BlockController = nullptr;
    delete SysCfg;
    SysCfg = nullptr;
    ChatHooks() = TChatHooks{};
  }
  // A fresh account for each use, so that rosters start empty.
  static std::string NewUser(const std::string& Stem) {
    // The password is always the name plus "-pw". Login rebuilds it by the same rule, so both
    // places must change together.
    std::string u = Stem + std::to_string(++Next);
    EXPECT_TRUE(Server->Register(u, u + "-pw"));
    return u;
  }
  // The nickname is set before connecting, and presence is sent only after authentication. The
  // check is an EXPECT because gtest's ASSERT macros work only in functions that return void.
  static std::unique_ptr<TSessionProbe> Login(const std::string& User, const char16_t* Nick = u"") {
    auto p = std::make_unique<TSessionProbe>(kHost, Server->Port(), Utf8ToWide(User), Utf8ToWide(User + "-pw"));
    p->S->SetNickName(Nick);
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(2)) << User;
    p->S->SetPresence(ptAvailable, shNone, true, 0, WideString());
    return p;
  }
  static WideString Jid(const std::string& User) { return LocalJid(User); }
  // Creates the global SysCfg and returns once the stored settings have arrived, so values that a
  // test writes afterwards are not replaced by a late answer. OnLoaded is cleared at the end
  // because it holds a reference to a local variable.
  static void LoadSettings(TJabberSession* S) {
    SysCfg = new TFTSysCfg(S);
    bool loaded = false;
    SysCfg->OnLoaded = [&](uint8_t, TXMLTag*) { loaded = true; };
    SysCfg->Load();
    ASSERT_TRUE(TSessionProbe::Wait([&] { return loaded; }));
    SysCfg->OnLoaded = nullptr;
  }
  static void LoadRoster(TJabberSession* S) {
    S->Roster()->Load();
    ASSERT_TRUE(TSessionProbe::Wait([&] { return !S->Roster()->Loading(); }));
  }
};

// Policies 0, 1, 2 and 7 by the requester's place in the user's roster.
TEST_F(TModels, SubscriptionRequestsFollowThePolicyAndTheRoster) {
  // The states are seen from a, who receives the request. To means a already subscribes to b,
  // Asked that a's own request to b is still pending, Blocked that b is on a's block list.
  enum State { None, To, Asked, Blocked };
  // By the table, policy 0 puts the request to the user, 1 accepts, 2 refuses unless the state is
  // To, and 7 refuses. For example, policy 2 with None answers "unsubscribed" at once, while with
  // To it sends nothing and raises the subscribe event. A block overrides policies 0, 1 and 2.
  struct Case {
    int Policy;
    State St;
    const char* Reply;  // what the requester gets: "subscribed", "unsubscribed" or ""
    const char* Event;  // what the user's bus shows
  } cases[] = {
      {0, None, "", "/session/gui/subscribe"},        {0, To, "", "/session/gui/subscribe"},
      {0, Asked, "", "/session/gui/subscribe"},       {0, Blocked, "unsubscribed", ""},
      {1, None, "subscribed", "/session/gui/subscribed"}, {1, To, "subscribed", ""},
      {1, Asked, "subscribed", ""},                   {1, Blocked, "unsubscribed", ""},
      {2, None, "unsubscribed", ""},                  {2, To, "", "/session/gui/subscribe"},
      {2, Asked, "unsubscribed", ""},                 {2, Blocked, "unsubscribed", ""},
      {7, None, "unsubscribed", ""},                  {7, To, "unsubscribed", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.Policy) + " state " + std::to_string(c.St));
    std::string ua = NewUser("sa"), ub = NewUser("sb");
    auto a = Login(ua), b = Login(ub);
    LoadSettings(a->S.get());
    SysCfg->WriteInteger(u"subscriptions\\validate", c.Policy);
    SysCfg->WriteBool(u"generic\\playsound", true);
    BlockController = new TBlockController(a->S.get());
    LoadRoster(a->S.get());
    LoadRoster(b->S.get());  // the server tells subscription answers only to clients that asked for their roster
    if (c.St == To) {
      SendPresenceOfType(a->S.get(), Jid(ub), ptSubscribe);
      // An approval counts in XMPP only against a pending request, so a's request is given time to
      // reach the server before b approves it.
      PumpJabberMessages(nullptr, 150);
      SendPresenceOfType(b->S.get(), Jid(ua), ptSubscribed);
    } else if (c.St == Asked) {
      SendPresenceOfType(a->S.get(), Jid(ub), ptSubscribe);
    } else if (c.St == Blocked) {
      BlockController->Block(Jid(ub));
    }
    if (c.St == To || c.St == Asked) {
      // The roster changes only when the server's push arrives. The request under test must not be
      // sent earlier, or it would be judged by the old state.
      ASSERT_TRUE(TSessionProbe::Wait([&] {
        TJabberItem* it = a->S->Roster()->Groups()->FindItem(TJabberID::FromString(Jid(ub)));
        return it && (c.St == To ? WideSameText(it->Subscription, u"to") : WideSameText(it->Ask, u"subscribe"));
      })) << "roster never showed the state";
    }
    // Created after the setup traffic, so the controller and the listeners below deal with the
    // tested request and not with the exchange that built the state.
    SubController = new TSubController(a->S.get());
    std::vector<WideString> events;
    int arrived = 0;
    int32_t l1 = a->S->RegisterListener("/session/gui", TSignalHandler([&](const WideString& E, TObject*) {
                                          events.push_back(E);
                                        }));
    int32_t l2 = a->S->RegisterListener("/packet/presence[@type=\"subscribe\"]",
                                        TPacketHandler([&](const WideString&, TXMLTag*) { ++arrived; }));
    std::vector<WideString> replies;
    b->S->RegisterListener("/packet/presence", TPacketHandler([&](const WideString&, TXMLTag* N) {
                             WideString t = N->GetAttribute(u"type");
                             // The listener sees every presence that b receives, so it keeps only
                             // answers whose sender has a's user name.
                             if (TJabberID::FromString(N->GetAttribute(u"from")).User == Utf8ToWide(ua) &&
                                 (t == u"subscribed" || t == u"unsubscribed"))
                               replies.push_back(t);
                           }));
    // Drops sounds requested during login and setup, so that the count below belongs to this
    // request.
    ClearPlaySoundRequests();
    SendPresenceOfType(b->S.get(), Jid(ua), ptSubscribe);
    ASSERT_TRUE(TSessionProbe::Wait([&] { return arrived > 0; }));
    // An expected reply is waited for. When none is expected there is nothing to wait for, so
    // messages are pumped for a while to let an unwanted one show up.
    if (*c.Reply) ASSERT_TRUE(TSessionProbe::Wait([&] { return !replies.empty(); }));
    else PumpJabberMessages(nullptr, 300);
    // Whole vectors are compared, so a duplicate or an extra entry fails as well as a missing one.
    EXPECT_EQ(replies, *c.Reply ? std::vector<WideString>{Utf8ToWide(c.Reply)} : std::vector<WideString>{});
    EXPECT_EQ(events, *c.Event ? std::vector<WideString>{Utf8ToWide(c.Event)} : std::vector<WideString>{});
    auto sounds = PlaySoundRequests();
    // The sound goes with the request and not with the decision: policy 7 refuses without asking
    // and still plays one, and only a blocked sender is silent.
    if (c.St == Blocked) {
      EXPECT_TRUE(sounds.empty());
    } else {
      ASSERT_EQ(sounds.size(), 1u);
      EXPECT_EQ(sounds[0].Flags, DWORD(SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
      EXPECT_TRUE(sounds[0].Name.size() > 0 && sounds[0].Name[0] == u'/');  // absolute, in the program's folder
      EXPECT_NE(sounds[0].Name.find(u"Sounds"), WideString::npos);
    }
    a->S->UnregisterListener(l1);
    a->S->UnregisterListener(l2);
    // Called by hand while a still exists, so the controllers go before their session and the next
    // case starts without them.
    TearDown();
  }
}

// Two refusals reach a: one from b, whom a had asked, and one from c, whom a had not. Only the
// first may reach the ShowUnsubscription hook.
TEST_F(TModels, ARefusalIsToldOnlyAfterTheUsersOwnRequest) {
  std::string ua = NewUser("ra"), ub = NewUser("rb"), uc = NewUser("rc");
  auto a = Login(ua), b = Login(ub, u"鲍勃"), c = Login(uc);
  LoadRoster(a->S.get());
  SubController = new TSubController(a->S.get());
  std::vector<std::pair<WideString, WideString>> told;
  ChatHooks().ShowUnsubscription = [&](const WideString& J, const WideString& N, const WideString& R, int32_t,
                                       int Mode) {
    told.emplace_back(J, R);
    EXPECT_EQ(Mode, 0);
  };
  SendPresenceOfType(a->S.get(), Jid(ub), ptSubscribe);
  // The refusal is held back until the pending request shows in a's roster, so that it really
  // answers that request.
  ASSERT_TRUE(TSessionProbe::Wait([&] {
    TJabberItem* it = a->S->Roster()->Groups()->FindItem(TJabberID::FromString(Jid(ub)));
    return it && WideSameText(it->Ask, u"subscribe");
  }));
  // Built by hand because this refusal carries a text for the user. SendAndFree takes the packet
  // over, so it is not touched afterwards.
  auto* no = new TJabberPres(b->S.get());
  no->To = TJabberID::FromString(Jid(ua));
  no->TypeCode = ptUnsubscribed;
  no->GetAdditional()->Additional = u"不认识你";
  TJabberPres::SendAndFree(no);
  SendPresenceOfType(c->S.get(), Jid(ua), ptUnsubscribed);  // nobody asked carol
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !told.empty(); }));
  // The wait above ends with the first notice. This extra time lets carol's refusal arrive too, so
  // that a count of one proves it was ignored.
  PumpJabberMessages(nullptr, 200);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, Jid(ub));
  EXPECT_EQ(told[0].second, u"不认识你");
}

// Blocking goes by the part before the @ alone. "1234@localhost/Fotarin" is therefore matched by
// plain "1234", and "Alice" blocks ALICE on any host, while "12345" and "123" do not match "1234".
TEST(Blocking, UserPartsMatchExactlyIgnoringCase) {
  TBlockController bc(nullptr);
  bc.Block(u"1234@localhost/Fotarin");
  bc.Block(u"Alice");
  struct {
    const char16_t* Id;
    bool Blocked;
  } cases[] = {{u"1234", true},          {u"1234@localhost", true}, {u"12345", false}, {u"123", false},
               {u"ALICE@other.host", true}, {u"alice2", false},     {u"", false}};
  for (auto& c : cases) EXPECT_EQ(bc.IsBlocked(c.Id, false), c.Blocked) << WideToUtf8(c.Id);
  EXPECT_FALSE(bc.Unblock(u"12345"));  // would have dropped 1234 by its prefix
  EXPECT_TRUE(bc.Unblock(u"1234"));
  EXPECT_FALSE(bc.IsBlocked(u"1234", false));
  // The entry keeps the case in which it was added, although comparison ignores case.
  EXPECT_EQ(bc.List(), (std::vector<AnsiString>{"Alice"}));
}

TEST(SysCfgKeys, ValuesListsAndAutoReplies) {
  TFTSysCfg cfg(nullptr);
  // A key names a tag and an attribute: "message\\sendkey" becomes attribute sendkey of the child
  // tag message.
  cfg.WriteInteger(u"message\\sendkey", 1);
  ASSERT_EQ(cfg.GetElement()->ChildTags()->Count(), 1);
  EXPECT_EQ(cfg.GetElement()->GetFirstTag(u"message")->GetAttribute(u"sendkey"), u"1");
  EXPECT_EQ(cfg.GetElement()->GetFirstTag(u"message")->AttributeCount(), 1);
  // Blanks around both parts of the key are trimmed, so this writes the same entry that is read
  // below. True is stored as "-1".
  cfg.WriteBool(u" generic \\ playsound ", true);
  EXPECT_TRUE(cfg.ReadBool(u"generic\\playsound"));
  EXPECT_EQ(cfg.ReadString(u"generic\\playsound"), u"-1");
  cfg.WriteValue(u"generic\\playsound", u"");
  EXPECT_EQ(cfg.ReadString(u"generic\\playsound"), u"");
  EXPECT_EQ(cfg.ReadInteger(u"missing\\key"), 0);
  cfg.WriteStrings(u"blocklist\\item", {u"1", u"2", u"3"});
  // A second write replaces the list: three entries followed by two leave two, not five.
  cfg.WriteStrings(u"blocklist\\item", {u"10001(小明)", u"10002"});
  std::vector<WideString> l;
  cfg.ReadStrings(u"blocklist\\item", l);
  EXPECT_EQ(l, (std::vector<WideString>{u"10001(小明)", u"10002"}));
  // The stripped form cuts the bracketed name, so "10001(小明)" gives "10001". The vector is
  // refilled, not appended to.
  cfg.ReadStringsStripped(u"blocklist\\item", l);
  EXPECT_EQ(l, (std::vector<WideString>{u"10001", u"10002"}));
  // The user's own texts follow the built-in ones. Index 7 gives the second of the three, so they
  // occupy 6 to 8, and 9 or -1 gives an empty text while the index itself is still returned.
  cfg.WriteStrings(u"reply\\autoreplytext", {u"一", u"二", u"三"});
  struct {
    int Index;
    const char16_t* Text;
  } replies[] = {{0, u"您好，我现在有事不在..."}, {5, u"马上回来"}, {7, u"二"}, {9, u""}, {-1, u""}};
  for (auto& r : replies) {
    cfg.WriteInteger(u"reply\\autoreplyidx", r.Index);
    int32_t i;
    WideString t;
    cfg.GetAutoReplyText(i, t);
    EXPECT_EQ(i, r.Index);
    EXPECT_EQ(t, r.Text);
  }
  EXPECT_EQ(cfg.Save(), 0);  // never loaded: nothing to replace the stored settings with
}

TEST_F(TModels, ANewAccountGetsTheDefaultsOnceAndASecondLoginReadsThem) {
  std::string u = NewUser("cfg");
  int saves = 0;
  {
    // The inner scope ends the first session and its settings, so whatever the second login reads
    // must have come from the server.
    auto a = Login(u);
    TFTSysCfg cfg(a->S.get());
    int loads = 0;
    cfg.OnLoaded = [&](uint8_t Code, TXMLTag*) {
      ++loads;
      EXPECT_EQ(Code, iqResult);
    };
    cfg.OnSaved = [&](uint8_t Code, TXMLTag*) {
      ++saves;
      EXPECT_EQ(Code, iqResult);
    };
    cfg.Load();
    // Nothing has called Save yet. The first save comes from Load itself, which found no stored
    // settings and stored the defaults.
    ASSERT_TRUE(TSessionProbe::Wait([&] { return saves > 0; }));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(cfg.ReadInteger(u"message\\hint"), 1);
    cfg.WriteInteger(u"message\\sendkey", 1);
    EXPECT_EQ(cfg.Save(), 1);
    ASSERT_TRUE(TSessionProbe::Wait([&] { return saves == 2; }));
  }
  auto a = Login(u);
  TFTSysCfg cfg(a->S.get());
  bool loaded = false;
  int again = 0;
  cfg.OnLoaded = [&](uint8_t, TXMLTag*) { loaded = true; };
  cfg.OnSaved = [&](uint8_t, TXMLTag*) { ++again; };
  cfg.Load();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return loaded; }));
  // Gives an unwanted save time to happen before the count is checked.
  PumpJabberMessages(nullptr, 200);
  EXPECT_EQ(again, 0);  // not empty: no second defaults save
  struct {
    const char16_t* Key;
    int Value;
  } table[] = {{u"message\\hint", 1}, {u"message\\traytype", 2}, {u"message\\sendkey", 1},
               {u"away\\awaytime", 5}, {u"away\\xatime", 30}, {u"subscriptions\\validate", 0}};
  for (auto& t : table) EXPECT_EQ(cfg.ReadInteger(t.Key), t.Value) << WideToUtf8(t.Key);
  EXPECT_TRUE(cfg.ReadBool(u"generic\\playsound"));
  EXPECT_FALSE(cfg.ReadBool(u"generic\\blockguest"));
  // A load that fails (the connection is gone) calls nothing and keeps what is there.
  a->S->Disconnect();
  loaded = false;
  cfg.Load();
  PumpJabberMessages(nullptr, 100);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(cfg.ReadInteger(u"message\\sendkey"), 1);
}

TEST_F(TModels, GroupChatRoomsFromCreationToDestruction) {
  std::string ua = NewUser("ga"), ub = NewUser("gb"), uc = NewUser("gc"), ud = NewUser("gd");
  auto a = Login(ua, u"阿"), b = Login(ub, u"宝"), c = Login(uc, u"宝");
  std::vector<WideString> sent;
  // Outgoing messages are observed through the debug log, where a sent stanza starts with "Send:
  // ".
  JabberDebug().SetOutput([&](const WideString& L) {
    if (L.rfind(u"Send: <message", 0) == 0) sent.push_back(L);
  });
  // With true the object creates a room and makes up its name, so an empty ID is passed. With
  // false it joins the room whose ID is given.
  TGroupChatRoom room(a->S.get(), true, TJabberID());
  ASSERT_EQ(room.RoomJID().User.size(), 40u);
  for (char16_t ch : room.RoomJID().User) EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f'));
  EXPECT_EQ(room.RoomJID().Domain, a->S->GetConferenceService());
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room.Configured(); })) << Server->ServerLog();
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room.OwnMember() && room.OwnMember()->Joined; }));
  EXPECT_EQ(room.OwnMember()->Role, roleModerator);

  TGroupChatRoom rb(b->S.get(), false, room.RoomJID());
  // Bob has to be in the room before carol tries the same nick, so that the conflict falls on her.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room.Members()->AvailableJoinedCount() == 2; }));
  EXPECT_FALSE(rb.Configured());
  // Carol asks for bob's nick: the room says 409 and she comes in once more as herself.
  TGroupChatRoom rc(c->S.get(), false, room.RoomJID());
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room.Members()->AvailableJoinedCount() == 3; }));
  // Find accepts the in-room address, room@service/nick, here with carol's user name as the nick.
  // Further down it also finds members by their real JID.
  EXPECT_TRUE(room.Members()->Find(TJabberID::Make(room.RoomJID().User, room.RoomJID().Domain, Utf8ToWide(uc))));
  // The member list, its texts and its XML.
  TGroupChatMember* bm = room.Members()->Find(TJabberID::FromString(Jid(ub) + u"/Fotarin"));
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->ListText(), u"宝");
  // A moderator's list text has a suffix after the nick, an ordinary joined member's is the nick
  // alone.
  EXPECT_EQ(room.OwnMember()->ListText(), u"阿(主持人)");
  EXPECT_EQ(bm->DisplayName(), u"宝(" + Utf8ToWide(ub) + u")");
  TXMLTag x(u"m");
  bm->WriteMemberXML(&x);
  EXPECT_EQ(x.GetAttribute(u"jid"), Jid(ub) + u"/Fotarin");
  EXPECT_EQ(x.GetAttribute(u"avail"), u"-1");

  // The subject reaches the others.
  std::vector<WideString> subjects;
  b->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
                           if (N->TagExists(u"subject")) subjects.push_back(N->GetBasicText(u"subject"));
                         }));
  room.SetSubject(u"周末爬山");
  // Only the last subject is compared, because a room also sends its current subject to those who
  // join.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !subjects.empty() && subjects.back() == u"周末爬山"; }));

  // Invitations go to members that have not joined, in one message.
  room.Members()->NewMember(TJabberID::FromString(Jid(ud)))->Nick = u"戴";
  // Forgets the subject message, so that the count below covers the invitation alone.
  sent.clear();
  room.Invite(WideString(), false);
  // Checked without waiting, since the message is logged during the Invite call.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<invite to=\"" + Jid(ud) + u"\""), WideString::npos) << WideToUtf8(sent[0]);
  EXPECT_EQ(sent[0].find(u"<invite to=\"" + Jid(ub)), WideString::npos);
  // No text was passed in, so one is composed from the inviter's nick and the room's subject.
  EXPECT_NE(sent[0].find(u"阿邀请您加入讨论周末爬山"), WideString::npos);
  EXPECT_EQ(room.Members()->Find(TJabberID::FromString(Jid(ud)))->ListText(), u"戴()");

  // A kick removes carol.
  TGroupChatMember* cm = room.Members()->Find(TJabberID::Make(room.RoomJID().User, room.RoomJID().Domain, Utf8ToWide(uc)));
  ASSERT_TRUE(cm);
  cm->Kick(u"请离开");
  ASSERT_TRUE(TSessionProbe::Wait([&] {
    return !room.Members()->Find(TJabberID::Make(room.RoomJID().User, room.RoomJID().Domain, Utf8ToWide(uc)));
  }));
  // Bob leaves: gone from alice's list, his own member stays in his.
  std::vector<WideString> changes;
  // Set only after the kick has taken effect, so the list records bob's departure and nothing
  // before it.
  room.OnMemberChanged = [&](const WideString& E, TJabberPres*, TGroupChatMember* M) { changes.push_back(M->Nick); };
  rb.Leave(WideString(), u"再见");
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room.Members()->AvailableJoinedCount() == 1; }));
  EXPECT_EQ(changes, (std::vector<WideString>{u"宝"}));
  ASSERT_TRUE(TSessionProbe::Wait([&] { return rb.OwnMember() && !rb.OwnMember()->Available; }));
  EXPECT_TRUE(rb.OwnMember()->IsMe);
  // The owner leaving destroys the room for everybody in it.
  bool destroyed = false;
  c->S->RegisterListener("/packet/presence", TPacketHandler([&](const WideString&, TXMLTag* N) {
                           if (N->QueryXPTag(u"/presence/x/destroy")) destroyed = true;
                         }));
  // A kick is no ban, so carol can enter again. The presence listener is already in place before
  // the room is destroyed.
  TGroupChatRoom rc2(c->S.get(), false, room.RoomJID());
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room.Members()->AvailableJoinedCount() == 2; }));
  room.Leave(u"散会", WideString());
  // An EXPECT, so that the log output is reset below even if the wait fails.
  EXPECT_TRUE(TSessionProbe::Wait([&] { return destroyed; })) << Server->ServerLog();
  // The log is global while the vector it fills is local to this test, so the handler must not
  // stay behind.
  JabberDebug().SetOutput(nullptr);
}

}  // namespace
