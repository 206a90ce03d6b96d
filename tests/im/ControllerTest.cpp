// The chat controller set up as the login manager does (session, settings,
// subscription and block controllers, controller), windows being headless
// forms behind the window interface, the shell's hooks recorded; the other
// side is a second account on a real prosody.
#include <gtest/gtest.h>

#include "JabberCore/ChatHooks.h"
#include "JabberCore/JabberSubscription.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/SSLInterface.h"
#include "app/WebCommands.h"
#include "im/ChatController.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/MMSystem.h"
#include "tests/JabberCore/Harness.h"
#include "tests/peers/xmpp/Prosody.h"

namespace {

// Prosody's host, its certificate and the sessions that log in all take this name, so it has to be
// the same in all three.
const char kHost[] = "localhost";

// A chat window as far as the controller sees one: a real (headless) form.
class TTestChat : public TForm, public IChatWindow {
public:
  explicit TTestChat(TChatController* C) : TForm(nullptr), FC(C) {}
  ~TTestChat() override {
    // Takes the window off the controller's list, so that a later search by partner cannot return
    // a deleted one. Windows therefore have to be deleted while the controller still lives.
    if (FC) FC->Windows()->Remove(this);
  }
  const TJabberID& Partner() const override { return FPartner; }
  void SetPartner(const TJabberID& J) override { FPartner = J; }
  const WideString& ThreadKey() const override { return FKey; }
  void SetThreadKey(const WideString& K) override { FKey = K; }
  void SetSession(TJabberSession* S) override { FSession = S; }
  void SetDisplayName(const WideString& N) override { DisplayName = N; }
  void SetContactNick(const WideString& N) override { ContactNick = N; }
  void SetStatusText(const WideString& T) override { StatusText = T; }
  bool IsVisible() const override { return Visible(); }
  // Only the text is copied, so tests can compare what was shown without holding on to the
  // message.
  void AddMessage(TJabberMsg* M, bool) override { Shown.push_back(M->Body); }
  void SendText(const WideString& Text, bool AutoReply) override {
    auto* m = new TJabberMsg(FSession);
    m->To = FPartner;
    m->Thread = FKey;
    m->TypeCode = FMode;
    m->Body = Text;
    m->GetFormat()->AutoReply = AutoReply;
    // The message is stored first because SendAndFree ends its life. In mode 2 nothing is stored
    // here. SaveMessage gets the address of FHeld, so the window keeps the storage session between
    // messages.
    if (FMode != 2) FC->SaveMessage(&FHeld, m, true, true);
    Sent.push_back(Text);
    TJabberMsg::SendAndFree(m);
  }
  void ShowChat(int Manner) override {
    // Only manner 1 makes the window visible. All others are just counted as a flash, so a test
    // that needs an open window calls ShowChat(1).
    if (Manner == 1) {
      SetWindowState(wsNormal);
      Show();
      ++Raised;
    } else {
      ++Flashed;
    }
  }
  void SetMode(uint8_t M) override { FMode = M; }
  uint8_t Mode() const override { return FMode; }
  void SetRoom(TGroupChatRoom* R) override { FRoom = R; }
  TGroupChatRoom* Room() const override { return FRoom; }
  void SetSubject(const WideString& S) override { Subject = S; }
  void SetInputText(const WideString& T) override { Input = T; }
  WideString InputText() const override { return Input; }
  // Handed out as a reference so that the controller can also replace or clear the session the
  // window holds.
  ComPtr<TMsgSession>& HeldSession() override { return FHeld; }

  std::vector<WideString> Shown, Sent;
  WideString DisplayName, ContactNick, StatusText, Subject, Input;
  int Raised = 0, Flashed = 0;

private:
  TChatController* FC;
  TJabberSession* FSession = nullptr;
  TJabberID FPartner;
  WideString FKey;
  // Goes into TypeCode of each message that SendText builds.
  uint8_t FMode = 1;
  TGroupChatRoom* FRoom = nullptr;
  ComPtr<TMsgSession> FHeld;
};

// The server and its certificate authority are made once for the whole suite, while the sessions,
// the history folder and the windows are new in each test. Server start-up is slow, and the
// accounts keep the tests apart.
struct TControllerTest : ::testing::Test {
  static inline std::unique_ptr<fotpeers::TestCA> CA;
  static inline std::unique_ptr<fotpeers::Prosody> Server;
  static inline bool Ready = false;
  static inline int Next = 0;
  fotpeers::TempDir Home;
  std::unique_ptr<TSessionProbe> A, B;
  std::string UA, UB;
  // The fixture owns these windows and TearDown deletes them. A test that deletes one itself has
  // to clear the list too, or it would be deleted twice.
  std::vector<TTestChat*> Made;
  // The hooks append one line per call, in order. Tests compare the whole list, so a call that
  // should not have come fails them as well.
  std::vector<std::string> Hooks;
  std::vector<std::function<void()>> PopupClicks, PopupCloses;

  static void SetUpTestSuite() {
    // Leaves Ready false. SetUp then decides whether the missing program means a skip or a
    // failure.
    if (fotpeers::FindProgram("prosody").empty()) return;
    CA = std::make_unique<fotpeers::TestCA>();
    Server = std::make_unique<fotpeers::Prosody>();
    if (!Server->Prepare(kHost, CA->Make("xmpp", {kHost, "127.0.0.1"}))) return;
    // Has to come before the first Login, as the server's certificate is signed by the test's own
    // authority, which no client knows otherwise.
    SetSSLExtraCAFile(CA->CAFile());
    Ready = Server->Start();
  }
  static void TearDownTestSuite() {
    Server.reset();
    CA.reset();
  }
  static std::unique_ptr<TSessionProbe> Login(const std::string& U, const char16_t* Nick) {
    auto p = std::make_unique<TSessionProbe>(kHost, Server->Port(), Utf8ToWide(U), Utf8ToWide(U + "-pw"));
    p->S->SetNickName(Nick);
    p->S->Connect();
    EXPECT_TRUE(p->WaitAuth(2)) << U;
    p->S->SetPresence(ptAvailable, shNone, true, 0, WideString());
    p->S->Roster()->Load();
    // Waits until the roster is there, since the tests look up contacts and tell strangers by it.
    // The checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(TSessionProbe::Wait([&] { return !p->S->Roster()->Loading(); }));
    return p;
  }
  static WideString Jid(const std::string& User) { return LocalJid(User); }

  void SetUp() override {
    // Skips only when the environment variable permits it. Otherwise the test goes on to the
    // ASSERT below and fails, so a machine without the server does not pass unnoticed.
    if (fotpeers::FindProgram("prosody").empty() && getenv("FOTARIN_ALLOW_MISSING_PEERS"))
      GTEST_SKIP() << "prosody is not installed";
    ASSERT_TRUE(Ready) << "prosody did not start";
    // Sends the history into the test's temporary folder before the controller is made. Without
    // it, messages of different tests could end up in one store and the counts would be off.
    TMsgStore::SetBaseFolder(Utf8ToWide(Home.Path()));
    // The number is raised once per test and shared by its accounts, so the third test uses ca3
    // and cb3. Rosters that the server keeps from earlier tests thus stay out of the way.
    UA = "ca" + std::to_string(++Next);
    UB = "cb" + std::to_string(Next);
    ASSERT_TRUE(Server->Register(UA, UA + "-pw") && Server->Register(UB, UB + "-pw"));
    A = Login(UA, u"甲");
    B = Login(UB, u"乙");
    // As the login manager does: settings, subscriptions, blocking, controller.
    SysCfg = new TFTSysCfg(A->S.get());
    bool loaded = false;
    // The handler is set before Load so that no answer can be missed. It refers to a local
    // variable and is therefore taken out again below, before SetUp returns.
    SysCfg->OnLoaded = [&](uint8_t, TXMLTag*) { loaded = true; };
    SysCfg->Load();
    ASSERT_TRUE(TSessionProbe::Wait([&] { return loaded; }));
    SysCfg->OnLoaded = nullptr;
    SubController = new TSubController(A->S.get());
    BlockController = new TBlockController(A->S.get());
    BlockController->GetBlockList();
    ChatController = new TChatController(A->S.get());
    // The controller makes its windows through this factory, so each one is a TTestChat that is
    // also listed in Made. WindowOf relies on that for its cast.
    SetChatWindowFactory([this](TChatController* C) {
      auto* w = new TTestChat(C);
      Made.push_back(w);
      return w;
    });
    auto& h = ChatHooks();
    h.ShowMessageIconInTray = [this] { Hooks.push_back("icon"); };
    h.ShowSenderFaceInTray = [this](int32_t F, bool, uint8_t) { Hooks.push_back("face " + std::to_string(F)); };
    h.ShowPopupForContact = [this](const WideString& T, const WideString& X, std::function<void()> Close,
                                   std::function<void()> Click, uint32_t Ms, TJabberItem*) {
      Hooks.push_back("popup " + WideToUtf8(T) + "|" + WideToUtf8(X) + "|" + std::to_string(Ms));
      // The two actions are kept and not called, so a test can play the user and click a note when
      // it chooses.
      PopupClicks.push_back(Click);
      PopupCloses.push_back(Close);
    };
    h.ShowUnsubscription = [this](const WideString& J, const WideString&, const WideString& R, int32_t, int M) {
      Hooks.push_back("refused " + std::to_string(M) + " " + WideToUtf8(R));
    };
    h.ShowUserValidate = [this](TJabberSession*, const WideString& J, const WideString& N, const WideString& T,
                                int32_t, const WideString& Room, int M) {
      Hooks.push_back("validate " + std::to_string(M) + " " + WideToUtf8(Room));
    };
    ClearPlaySoundRequests();
  }
  void TearDown() override {
    // The order matters. The windows go first, since their destructors call the controller, and
    // the settings go after the controllers. The sessions are members of the fixture and outlive
    // them all.
    for (TTestChat* w : Made) delete w;
    Made.clear();
    delete ChatController;
    ChatController = nullptr;
    delete SubController;
    SubController = nullptr;
    delete BlockController;
    BlockController = nullptr;
    delete SysCfg;
    SysCfg = nullptr;
    SetChatWindowFactory(nullptr);
    // The hooks and the factory hold a pointer to this fixture, so they must not stay set once the
    // test is over.
    ChatHooks() = TChatHooks{};
    TWebPages::ClearCommands();
    TMsgStore::SetBaseFolder(WideString());
  }
  // Makes A and B contacts of each other.
  void Befriend() {
    // A subscription runs one way, so it takes two rounds of request and consent. The first lets A
    // see B, the second lets B see A, and only then does A's roster say "both".
    SendPresenceOfType(A->S.get(), Jid(UB), ptSubscribe);
    SendPresenceOfType(B->S.get(), Jid(UA), ptSubscribed);
    SendPresenceOfType(B->S.get(), Jid(UA), ptSubscribe);
    SendPresenceOfType(A->S.get(), Jid(UB), ptSubscribed);
    ASSERT_TRUE(TSessionProbe::Wait([&] {
      TJabberItem* it = A->S->Roster()->Groups()->FindItem(TJabberID::FromString(Jid(UB)));
      return it && WideSameText(it->Subscription, u"both");
    }));
  }
  // B sends a chat message to A and waits until A's controller had it.
  int Arrived = 0;
  // -1 means that no counting listener is registered yet. Say adds it on first use, and a test
  // that sends in another way has to do the same before it waits on Arrived.
  int32_t Counter = -1;
  void Say(TSessionProbe* From, const WideString& Body, std::function<void(TJabberMsg*)> Dress = nullptr) {
    if (Counter < 0)
      Counter = A->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag*) { ++Arrived; }));
    // Taken before sending, so that a quick arrival is not missed. Any message that reaches A
    // raises the count, not only this one.
    int before = Arrived;
    auto* m = new TJabberMsg(From->S.get());
    m->To = TJabberID::FromString(Jid(UA));
    m->TypeCode = mtChat;
    m->Body = Body;
    // Runs last, so it can change each of the fields set above as well as add extensions.
    if (Dress) Dress(m);
    TJabberMsg::SendAndFree(m);
    ASSERT_TRUE(TSessionProbe::Wait([&] { return Arrived > before; }));
  }
  int Stored(const std::string& Partner) {
    ComPtr<TMsgSession> s = ChatController->GetMsgStore()->OpenSession(Utf8ToWide(Partner), u"", false, false, false);
    // A partner without a history has no session, which counts as zero messages.
    return s ? s->GetMessages()->Count() : 0;
  }
  TTestChat* WindowOf(const std::string& User) {
    return static_cast<TTestChat*>(ChatController->Windows()->FindByPartner(TJabberID::FromString(Jid(User))));
  }
  // What B receives from A.
  std::vector<std::unique_ptr<TJabberMsg>> Got;
  void Collect(TSessionProbe* P) {
    // Collects from the moment of the call on, so it has to be called before the message a test
    // waits for. Got is not emptied here; tests clear it between their cases.
    P->S->RegisterListener("/packet/message", TPacketHandler([this](const WideString&, TXMLTag* N) {
                             Got.push_back(std::make_unique<TJabberMsg>(N));
                           }));
  }
};

// With hint 0 a message opens the window. With hint 1 it is queued behind a tray icon, and with
// hint 2 it is only stored. A window that is already open takes the message under each of the
// three settings.
TEST_F(TControllerTest, EachHintAndWindowStateStoresShowsQueuesOrAlerts) {
  Befriend();
  enum Win { NoWindow, Hidden, Open };
  struct Case {
    int Hint;
    Win W;
    bool Queued, InWindow, Visible;
    const char* Tray;
  } cases[] = {
      {0, NoWindow, false, true, true, ""},  {0, Hidden, false, true, true, ""},  {0, Open, false, true, true, ""},
      {1, NoWindow, true, false, false, "icon"}, {1, Hidden, true, false, false, "icon"}, {1, Open, false, true, true, ""},
      {2, NoWindow, false, false, false, ""}, {2, Open, false, true, true, ""},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE("hint " + std::to_string(c.Hint) + " window " + std::to_string(c.W));
    SysCfg->WriteInteger(u"message\\hint", c.Hint);
    SysCfg->WriteInteger(u"message\\traytype", 1);
    SysCfg->WriteBool(u"generic\\playsound", true);
    // Windows, queue, hooks and sounds start afresh for each case. The history is left as it is,
    // so the stored count keeps growing with n.
    for (TTestChat* w : Made) delete w;
    Made.clear();
    ChatController->Queue()->Clear();
    Hooks.clear();
    ClearPlaySoundRequests();
    if (c.W != NoWindow) {
      // FindOrCreate alone leaves the window hidden. ShowChat(1) makes the difference between the
      // Hidden and the Open cases.
      IChatWindow* w = ChatController->Windows()->FindOrCreate(TJabberID::FromString(Jid(UB)), u"乙", true);
      if (c.W == Open) w->ShowChat(1);
    }
    Say(B.get(), u"第" + IntToStr(++n) + u"条");
    EXPECT_EQ(Stored(UB), n);  // history first, always
    EXPECT_EQ(ChatController->Queue()->Count(), c.Queued ? 1 : 0);
    // Looked up again after the message, because in the cases without a window the controller may
    // just have made one.
    TTestChat* w = WindowOf(UB);
    EXPECT_EQ(w && !w->Shown.empty(), c.InWindow);
    EXPECT_EQ(w && w->Visible(), c.Visible);
    EXPECT_EQ(Hooks, *c.Tray ? std::vector<std::string>{c.Tray} : std::vector<std::string>{});
    bool sound = false;
    for (auto& s : PlaySoundRequests())
      if (s.Name.find(u"Msg.wav") != WideString::npos) sound = s.Flags == DWORD(SND_FILENAME | SND_NODEFAULT);
    // The sound depends on the window alone and not on the hint: it plays even for hint 2, where
    // nothing is shown, and stays out when the window was already open.
    EXPECT_EQ(sound, !(c.W == Open)) << "message sound";
  }
}

TEST_F(TControllerTest, TheTrayOpensTheFirstSendersWindowAndKeepsTheOtherQueued) {
  // Uses the number of this test's other accounts, so the name is new on the server as well.
  std::string uc = "cc" + std::to_string(Next);
  ASSERT_TRUE(Server->Register(uc, uc + "-pw"));
  auto C = Login(uc, u"丙");
  SysCfg->WriteInteger(u"message\\hint", 1);
  SysCfg->WriteInteger(u"message\\traytype", 2);
  Say(B.get(), u"一");
  Say(C.get(), u"二");
  Say(B.get(), u"三");
  ASSERT_EQ(ChatController->Queue()->Count(), 3);
  // Traytype 2: a pop-up note per message, titled "%s 说" with the sender's nick.
  ASSERT_GE(Hooks.size(), 1u);
  EXPECT_EQ(Hooks[0], "popup " + UB + " 说|一|10000");  // no nick in the message: the account
  Hooks.clear();
  ASSERT_FALSE(PopupClicks.empty());
  PopupClicks[0]();  // the note opens the next unread message
  TTestChat* wb = WindowOf(UB);
  ASSERT_TRUE(wb);
  EXPECT_TRUE(wb->Visible());
  // B's first and third messages both move into the window although C's lies between them in the
  // queue. Opening a window takes out everything from its sender and leaves the rest.
  EXPECT_EQ(wb->Shown, (std::vector<WideString>{u"一", u"三"}));
  EXPECT_FALSE(WindowOf(uc));
  ASSERT_EQ(ChatController->Queue()->Count(), 1);
  EXPECT_EQ(ChatController->Queue()->Peek()->Msg->Body, u"二");
  EXPECT_EQ(Hooks, (std::vector<std::string>{"icon"}));  // raised again, from the queue: no note
}

TEST_F(TControllerTest, BlockedSendersAndStrangersAreStoredButNothingElse) {
  SysCfg->WriteInteger(u"message\\hint", 0);
  SysCfg->WriteBool(u"generic\\blockguest", true);
  // The test does not call Befriend, because the setting looks at whether the sender is in the
  // roster.
  Say(B.get(), u"陌生人");  // B is not in A's roster
  EXPECT_EQ(Stored(UB), 1);
  EXPECT_FALSE(WindowOf(UB));
  SysCfg->WriteBool(u"generic\\blockguest", false);
  BlockController->Block(Jid(UB));
  Say(B.get(), u"被屏蔽");
  EXPECT_EQ(Stored(UB), 2);
  EXPECT_FALSE(WindowOf(UB));
  EXPECT_EQ(ChatController->Queue()->Count(), 0);
  // Block was given the full address and Unblock gets the account alone. Both have to reach the
  // same entry.
  BlockController->Unblock(Utf8ToWide(UB));
  Say(B.get(), u"解除了");
  ASSERT_TRUE(WindowOf(UB));
  // Only the newest text is shown. The two earlier messages are in the history but are not brought
  // into the window later.
  EXPECT_EQ(WindowOf(UB)->Shown, (std::vector<WideString>{u"解除了"}));
}

TEST_F(TControllerTest, AutomaticRepliesAsTheSenderSeesThem) {
  Befriend();
  Collect(B.get());
  SysCfg->WriteInteger(u"message\\hint", 2);
  SysCfg->WriteBool(u"reply\\autoreply", true);
  // Index 1 selects the text that the first case expects back. It is used as long as the presence
  // carries no status text of its own.
  SysCfg->WriteInteger(u"reply\\autoreplyidx", 1);
  A->S->SetPresence(ptAvailable, shAway, true, 0, WideString());
  // Only a message that carries a format is answered. One that is itself an automatic reply is
  // not, or two absent users would answer each other without end.
  struct {
    const char* What;
    std::function<void(TJabberMsg*)> Dress;
    bool Replied;
  } cases[] = {
      {"with a format", [](TJabberMsg* m) { m->GetFormat()->Bold = true; }, true},
      {"without a format", nullptr, false},
      {"itself an automatic reply", [](TJabberMsg* m) { m->GetFormat()->AutoReply = true; }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.What);
    Got.clear();
    Say(B.get(), u"在吗", c.Dress);
    if (c.Replied) {
      ASSERT_TRUE(TSessionProbe::Wait([&] { return !Got.empty(); }));
      EXPECT_EQ(Got[0]->Body, u"正在会议中");
      ASSERT_TRUE(Got[0]->HasFormat());
      EXPECT_TRUE(Got[0]->GetFormat()->AutoReply);
      EXPECT_EQ(Got[0]->TypeCode, mtNormal);
    } else {
      // Nothing signals that a reply was not sent, so the test serves the session for 300 ms and
      // then checks that none has come.
      PumpJabberMessages(nullptr, 300);
      EXPECT_TRUE(Got.empty());
    }
  }
  // With no away show, nothing answers; the own status text wins over the setting.
  A->S->SetPresence(ptAvailable, shNone, true, 0, WideString());
  Got.clear();
  Say(B.get(), u"在吗", [](TJabberMsg* m) { m->GetFormat()->Bold = true; });
  PumpJabberMessages(nullptr, 300);
  EXPECT_TRUE(Got.empty());
  A->S->SetPresence(ptAvailable, shXA, true, 0, u"出差一周");
  Say(B.get(), u"在吗", [](TJabberMsg* m) { m->GetFormat()->Bold = true; });
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !Got.empty(); }));
  EXPECT_EQ(Got[0]->Body, u"出差一周");
}

TEST_F(TControllerTest, ErrorRepliesShowOnlyInAnOpenVisibleWindow) {
  SysCfg->WriteInteger(u"message\\hint", 1);
  // Created but not shown, so the first error meets a hidden window and the second, after
  // ShowChat(1), a visible one.
  IChatWindow* w = ChatController->Windows()->FindOrCreate(TJabberID::FromString(u"nobody@nowhere.invalid"), u"", true);
  auto* m = new TJabberMsg(A->S.get());
  m->To = TJabberID::FromString(u"nobody@nowhere.invalid");
  m->TypeCode = mtChat;
  m->Body = u"hello";
  TJabberMsg::SendAndFree(m);  // the server cannot reach that domain: an error comes back
  PumpJabberMessages(nullptr, 400);
  auto* tw = static_cast<TTestChat*>(w);
  EXPECT_TRUE(tw->Shown.empty());  // hidden: not shown, not queued
  EXPECT_EQ(ChatController->Queue()->Count(), 0);
  tw->ShowChat(1);
  m = new TJabberMsg(A->S.get());
  m->To = TJabberID::FromString(u"nobody@nowhere.invalid");
  m->TypeCode = mtChat;
  m->Body = u"again";
  TJabberMsg::SendAndFree(m);
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !tw->Shown.empty(); }));
  // The two outgoing messages are not in the history either, because the test sends them directly
  // and not through SaveMessage.
  EXPECT_EQ(Stored("nobody"), 0);  // errors are not history
}

TEST_F(TControllerTest, SendMsgFromThePageOpensTheWindowAndNeverSendsUnseen) {
  Befriend();
  Collect(B.get());
  ChatController->RegisterWebCommands();
  WideString params = u"jid=" + Jid(UB) + u"&nickname=小乙&desc=忙&msgtext=网页里的字";
  // A page (or a link): the window opens with the text in its input.
  ComPtr<IWebCmdCaller> page(new TWebCmdCaller(params, false));
  // The name is given in capitals here and in small letters below, and both calls must find the
  // command. The result is 1 for a command that was found and 0 for an unknown one.
  EXPECT_EQ(TWebPages::CallCommand(page.Get(), u"SENDMSG"), 1);
  TTestChat* w = WindowOf(UB);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Input, u"网页里的字");
  // An empty Sent shows that the text only waits in the input. The wait below makes sure that
  // nothing reached B by another way.
  EXPECT_TRUE(w->Sent.empty());
  EXPECT_TRUE(w->Visible());
  EXPECT_EQ(w->ContactNick, u"小乙");
  EXPECT_EQ(w->StatusText, u"忙");
  PumpJabberMessages(nullptr, 300);
  EXPECT_TRUE(Got.empty());
  // The program itself may send at once; such a message is not stored.
  ComPtr<IWebCmdCaller> own(new TWebCmdCaller(params, true));
  EXPECT_EQ(TWebPages::CallCommand(own.Get(), u"sendmsg"), 1);
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !Got.empty(); }));
  EXPECT_EQ(Got[0]->Body, u"网页里的字");
  EXPECT_EQ(Stored(UB), 0);
  // Instant without text opens the window instead.
  delete w;
  // The window has just been deleted, so the list must not keep it for TearDown. Its destructor
  // also took it off the controller's list, and the next command has to make a new one.
  Made.clear();
  ComPtr<IWebCmdCaller> empty(new TWebCmdCaller(u"jid=" + Jid(UB) + u"&Instant=-1&showui=0", true));
  EXPECT_EQ(TWebPages::CallCommand(empty.Get(), u"sendmsg"), 1);
  ASSERT_TRUE(WindowOf(UB));
  // showui=0 asks for no window, but with no text to send there is nothing else to do, and the
  // window is shown all the same.
  EXPECT_TRUE(WindowOf(UB)->Visible());
  EXPECT_EQ(TWebPages::CallCommand(empty.Get(), u"nosuchcommand"), 0);
}

TEST_F(TControllerTest, RoomMessagesAreStoredFromOccupantsOnly) {
  IChatWindow* w = ChatController->OpenGroupChat(TJabberID(), true);
  ASSERT_TRUE(w);
  TGroupChatRoom* room = w->Room();
  // The subject and the message can only be sent by an occupant, so the test first waits until the
  // room is set up and lists the user as a member.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return room->Configured() && room->OwnMember(); }));
  w->ShowChat(1);
  room->SetSubject(u"主题");
  auto* m = new TJabberMsg(A->S.get());
  // The address has no resource part, so the message goes to the whole room. With one it would be
  // a private message to a single occupant.
  m->To = TJabberID::Make(room->RoomJID().User, room->RoomJID().Domain, WideString());
  m->TypeCode = mtGroupChat;
  m->Body = u"大家好";
  TJabberMsg::SendAndFree(m);
  auto* tw = static_cast<TTestChat*>(w);
  // The message was sent past the window, so what appears here is the copy that the room sends
  // back to all its occupants, the sender included.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !tw->Shown.empty(); }));
  EXPECT_EQ(tw->Shown.back(), u"大家好");
  ComPtr<TMsgSession> s = ChatController->GetMsgStore()->OpenSession(room->RoomJID().User, u"", true, false, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetMessages()->Count(), 1);  // the subject change came from the room itself: not stored
  TMsgRec r;
  ComPtr<IMsgIter> it = s->GetMessages();
  it->First();
  it->GetCurrent(r);
  // In a room the sender is known by nickname, here the one given at login, and not by account.
  EXPECT_EQ(r.Sender, u"甲");
}

TEST_F(TControllerTest, ClubRequestsAndInvitationsByExtensionAndSetting) {
  Befriend();
  Collect(B.get());
  fotpeers::PythonPeer club;
  // The peer plays the club's web service. With B's address it can have its answers sent there,
  // where Collect picks them up.
  ASSERT_TRUE(club.Start("clubpeer.py", {"--jid", WideToUtf8(Jid(UB))}));
  ChatController->ApiHost = "http://127.0.0.1:" + std::to_string(club.Port());
  auto send = [&](std::function<void(TJabberXMucUser*)> Fill) {
    auto* m = new TJabberMsg(B->S.get());
    m->To = TJabberID::FromString(Jid(UA));
    // Fill gets the room extension of the message and adds a decline, a request or an invitation.
    // It has to run before SendAndFree, after which the message is gone.
    Fill(m->GetMucUser());
    int before = Arrived;
    if (Counter < 0)
      Counter = A->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag*) { ++Arrived; }));
    TJabberMsg::SendAndFree(m);
    ASSERT_TRUE(TSessionProbe::Wait([&] { return Arrived > before; }));
  };
  // A refusal of the user's club request.
  send([&](TJabberXMucUser* x) { x->GetDecline()->Reason = u"不收"; });
  EXPECT_EQ(Hooks, (std::vector<std::string>{"refused 1 不收"}));
  // A join request without the conference extension: the validation dialog.
  Hooks.clear();
  send([&](TJabberXMucUser* x) { x->GetRequest()->To = TJabberID::FromString(u"club77@localhost"); });
  EXPECT_EQ(Hooks, (std::vector<std::string>{"validate 2 club77@localhost"}));
  // Invitations by "subscriptions\clubvalidate".
  struct {
    int Validate;
    const char* Hook;
    const char* Answer;  // what B gets: "accept", "decline" or ""
  } cases[] = {{0, "validate 1 club88@localhost", ""}, {2, "", "decline"}, {1, "popup", "accept"}};
  // Setting 0 asks the user and sends no answer. Setting 2 declines without a word to the user,
  // and setting 1 accepts with a pop-up note.
  for (auto& c : cases) {
    SCOPED_TRACE("clubvalidate " + std::to_string(c.Validate));
    SysCfg->WriteInteger(u"subscriptions\\clubvalidate", c.Validate);
    Hooks.clear();
    Got.clear();
    // Emptied for each case, so that a join found in the log below belongs to this one.
    fotpeers::WriteFile(club.Dir() + "/requests.log", "");
    send([&](TJabberXMucUser* x) { x->AddInvite()->To = TJabberID::FromString(u"club88@localhost"); });
    if (*c.Answer) {
      ASSERT_TRUE(TSessionProbe::Wait([&] {
        for (auto& g : Got)
          if (FindExtension(g->Element(), u"x", NS_MUC_USER) &&
              FindExtension(g->Element(), u"x", NS_MUC_USER)->TagExists(Utf8ToWide(c.Answer)))
            return true;
        return false;
      }));
    }
    if (*c.Hook) {
      ASSERT_FALSE(Hooks.empty());
      // Only the start is compared, because a pop-up line goes on with its title, text and
      // duration.
      EXPECT_EQ(Hooks[0].substr(0, strlen(c.Hook)), c.Hook);
    } else {
      EXPECT_TRUE(Hooks.empty());
    }
    if (c.Validate == 1) {
      // Accepted: the club join was asked for, its values encoded, and its
      // answer sends an acceptance to the club's address.
      ASSERT_TRUE(TSessionProbe::Wait([&] { return Got.size() >= 2; })) << fotpeers::ReadFile(club.Dir() + "/requests.log");
      std::string log = fotpeers::ReadFile(club.Dir() + "/requests.log");
      EXPECT_NE(log.find("method=add_member&rt=xml&club_id=club88&lumid=" + UA), std::string::npos) << log;
    }
  }
  // A join with an account that needs encoding, and a reply that reads false.
  fotpeers::WriteFile(club.Dir() + "/mode", "false");
  fotpeers::WriteFile(club.Dir() + "/requests.log", "");
  ClearRecordedMessageBoxes();
  ChatController->JoinClub(TJabberID::FromString(u"吧 1&x@localhost"), u"a b&c=d");
  // JoinClub returns before the service has answered, so the error can only be waited for.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return !RecordedMessageBoxes().empty(); }));
  EXPECT_EQ(RecordedMessageBoxes()[0].Text, u"加入Snapora吧  错误");
  std::string log = fotpeers::ReadFile(club.Dir() + "/requests.log");
  // The character 吧 is the three UTF-8 bytes E5 90 A7, a space becomes %20, and & and = become %26
  // and %3D. Left as they are, the last two would split the account into extra parameters.
  EXPECT_NE(log.find("club_id=%E5%90%A7%201%26x&lumid=a%20b%26c%3Dd"), std::string::npos) << log;
  // A service that never answers: the request times out and says so.
  {
    // A pool of its own keeps the short limit of 1500 ms away from other requests. The wait below
    // allows ten times as long, so it ends with the timeout and not before it.
    THttpThreadPool pool;
    pool.ClientTimeout = 1500;
    THttpGet get(&pool);
    ChatController->HttpGet = &get;
    fotpeers::WriteFile(club.Dir() + "/mode", "silence");
    ClearRecordedMessageBoxes();
    ChatController->JoinClub(TJabberID::FromString(u"club9@localhost"), u"x");
    // (no ASSERT here: the facade must be taken back from the controller below)
    EXPECT_TRUE(TSessionProbe::Wait([&] { return !RecordedMessageBoxes().empty(); }, 15000));
    if (!RecordedMessageBoxes().empty()) {
      EXPECT_EQ(RecordedMessageBoxes()[0].Text, u"加入Snapora吧  错误");
    }
    // The pool and get end with this block. The controller's requests are cancelled and its
    // pointer is cleared first, or it would go on using an object that no longer exists.
    get.CancelOwner(ChatController);
    ChatController->HttpGet = nullptr;
  }
}

}  // namespace

namespace {

// The MSN gateway as an external component: its contacts are transport
// contacts of the roster; the gateway itself (no user part) is not a contact
// whose messages show.
TEST_F(TControllerTest, TransportContactsPassOnlyWithAUserPart) {
  fotpeers::TempDir d;
  std::string script = d.File("script.json");
  // The component stays silent until a text containing "to go" reaches it, and then sends two
  // messages: one from the gateway's bare address and one from a contact behind it.
  fotpeers::WriteFile(script,
                      "[{\"expect\": \"to go\"},"
                      " {\"send\": \"<message from='{host}' to='" + WideToUtf8(Jid(UA)) +
                          "' type='chat'><body>gateway notice</body></message>\"},"
                      " {\"send\": \"<message from='bob%example.com@{host}' to='" + WideToUtf8(Jid(UA)) +
                          "' type='chat'><body>hi from msn</body></message>\"}]");
  fotpeers::PythonPeer gw;
  ASSERT_TRUE(gw.Start(std::string(FOT_XMPP_PEERS_DIR) + "/component.py",
                       {"--server-port", std::to_string(Server->ComponentPort()), "--host", "msn.localhost",
                        "--secret", Server->ComponentSecret(), "--script", script}))
      << gw.Log() << Server->ServerLog();
  SysCfg->WriteInteger(u"message\\hint", 0);
  for (const char16_t* jid : {u"msn.localhost", u"bob%example.com@msn.localhost"}) {
    auto* add = new TJabberIQ(A->S.get(), A->S->NewPacketID());  // one item a roster set
    add->TypeCode = iqSet;
    add->Namespace = u"jabber:iq:roster";
    add->GetQuery()->AddTag(u"item")->SetAttribute(u"jid", jid);
    add->Send();
  }
  ASSERT_TRUE(TSessionProbe::Wait([&] {
    // The gateway and its contact are two items, not one overwritten by the other.
    TJabberItem* a = A->S->Roster()->Groups()->FindBareItem(TJabberID::FromString(u"msn.localhost"));
    TJabberItem* b = A->S->Roster()->Groups()->FindBareItem(TJabberID::FromString(u"bob%example.com@msn.localhost"));
    return a && b && a->TransportKind == 1 && b->TransportKind == 1;
  }));
  // The listener has to be in place before the message goes out, since the component answers at
  // once.
  if (Counter < 0)
    Counter = A->S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag*) { ++Arrived; }));
  // A message to the gateway's contact reaches the component, which then speaks.
  auto* m = new TJabberMsg(A->S.get());
  m->To = TJabberID::FromString(u"bob%example.com@msn.localhost");
  m->TypeCode = mtChat;
  m->Body = u"time to go";
  TJabberMsg::SendAndFree(m);
  // Waits for both messages, including the one that must not show. With only one counted, the
  // checks for a missing gateway window could run too early and prove nothing.
  ASSERT_TRUE(TSessionProbe::Wait([&] { return Arrived >= 2; })) << fotpeers::ReadFile(gw.Dir() + "/component.log");
  EXPECT_NE(fotpeers::ReadFile(gw.Dir() + "/component.log").find("time to go"), std::string::npos);
  TTestChat* bob = static_cast<TTestChat*>(
      ChatController->Windows()->FindByPartner(TJabberID::FromString(u"bob%example.com@msn.localhost")));
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->Shown, (std::vector<WideString>{u"hi from msn"}));
  EXPECT_FALSE(ChatController->Windows()->FindByPartner(TJabberID::FromString(u"msn.localhost")));
  // The count makes sure that the gateway's notice did not open a window under some other address
  // either.
  EXPECT_EQ(ChatController->Windows()->Count(), 1);
  EXPECT_EQ(Stored("bob%example.com"), 1);
}

}  // namespace
