// The data module on the headless screen with the generated skin and icons:
// the tray's status pictures and their sizes, faces by number and size,
// balloon titles, which tray menu items show in which state, the status
// menu before a login, unread messages while no chat window exists, hiding
// to the tray with and without a tray host, and the menus on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FTControl/MSNPopUp.h"
#include "FTControl/ZNSkinEngine.h"
#include "JabberCore/JabberSession.h"
#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/ZNUtils.h"
#include "app/login/SysLogin.h"
#include "app/ui/DataModule.h"
#include "im/ChatController.h"
#include "im/RichEdit2.h"
#include "platform/rtl/Clock.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/win/NotifyIcon.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/app/ui/IconPixels.h"
#include "tests/peers/Peers.h"

namespace fs = std::filesystem;
using fotwin::Headless;
using fotwin::IconArgb;

namespace {

std::string OutPath(const std::string& Name) { return std::string(FOT_TEST_OUTPUT) + "/" + Name; }

std::vector<uint32_t> Pixels(TIcon* Icon, int Size) { return IconArgb(Icon->Handle(), Size); }

class DataModuleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Headless();
    if (!Application) new TApplication(nullptr);
  }
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    fotpeers::WriteFile(Ini, "[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n");
    AppConfig.Init(FromSysPath(Ini), u"Settings");
    Application->SetTerminated(false);
    Headless()->SetTrayHost(true);
    ClearRecordedMessageBoxes();
    D = new TDM(nullptr);
    SysLogin->NoServerLog = true;
    D->TrayIcon->SetActive(true);
  }
  void TearDown() override {
    DMWindows() = TDMWindows{};
    Application->SetMainForm(nullptr);
    delete Main;
    delete ChatController;
    ChatController = nullptr;
    delete D;
    delete JabberSession;
    JabberSession = nullptr;
  }
  // What the tray shows now.
  std::vector<uint32_t> Shown(int Size = 16) { return Pixels(D->TrayIcon->ShownIcon(), Size); }
  std::vector<uint32_t> AppIcon16() { return ResourceCopy16(D->AppIcon()->Handle()); }
  // The main window; a logout may free it (as it closes the session's
  // forms), which clears the pointer.
  class TMain : public TForm {
  public:
    TMain(TForm*& AField) : TForm(nullptr), Field(AField) {}
    ~TMain() override { Field = nullptr; }
    TForm*& Field;
  };
  void MakeMainForm() {
    Main = new TMain(Main);
    Main->SetBounds(100, 100, 300, 200);
    Application->SetMainForm(Main);
    DMWindows().MainForm = [this] { return Main; };
  }

  fotpeers::TempDir Dir;
  std::string Ini = Dir.File("Fotarin.ini");
  TDM* D = nullptr;
  TForm* Main = nullptr;
};

TEST_F(DataModuleTest, StatusIndexFollowsTheShowCode) {
  struct TCase {
    uint8_t Show;
    bool Own;
    int Want;
  } cases[] = {{0, true, 0}, {1, false, 0}, {2, true, 1}, {3, false, 1}, {4, true, 2}, {4, false, 0}, {5, true, 1}};
  for (const auto& c : cases) EXPECT_EQ(StatusIndexOf(c.Show, c.Own), c.Want) << int(c.Show) << " own " << c.Own;
}

TEST_F(DataModuleTest, StatusOverlaysComeFromTheListOfTheirSize) {
  D->LoadFaceImages();
  // The 48 list holds 32-pixel pictures; sizes above 100 use it too.
  struct TCase {
    int S;
    TImageList* List;
    int Picture;
  } cases[] = {{16, D->ilStatus16, 16}, {17, D->ilStatus32, 32}, {32, D->ilStatus32, 32},  {40, D->ilStatus48, 32},
               {48, D->ilStatus48, 32}, {64, D->ilStatus100, 100}, {100, D->ilStatus100, 100}, {120, D->ilStatus48, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.S);
    EXPECT_EQ(D->StatusListFor(c.S), c.List);
    EXPECT_EQ(c.List->Width(), c.Picture);
    EXPECT_EQ(c.List->Count(), 3);
    // The overlay gives a picture of the size asked; away puts its badge in
    // the bottom-right quarter and leaves the top-left one alone.
    TIcon face;
    ASSERT_TRUE(D->GetFaceIcon(&face, 2, std::min(c.S, 100))) << "faces not loaded";
    TIcon away;
    away.Assign(&face);
    D->DrawStatusOverlay(2, &away, true, true, c.S);
    // The face as the overlay sizes it.
    HICON sized = static_cast<HICON>(CopyImage(face.Handle(), IMAGE_ICON, c.S, c.S, IconLoadFlags(c.S)));
    std::vector<uint32_t> before = IconArgb(sized, c.S), after = Pixels(&away, c.S);
    DestroyIcon(sized);
    EXPECT_EQ(Quarter(after, c.S, 0), Quarter(before, c.S, 0));
    EXPECT_NE(Quarter(after, c.S, 3), Quarter(before, c.S, 3));
    // Online: a dot of its own in the same corner; invisible, for the own
    // account only, another.
    TIcon online, invisible, contact;
    online.Assign(&face), invisible.Assign(&face), contact.Assign(&face);
    D->DrawStatusOverlay(0, &online, true, true, c.S);
    D->DrawStatusOverlay(4, &invisible, true, true, c.S);
    D->DrawStatusOverlay(4, &contact, true, false, c.S);
    EXPECT_EQ(Quarter(Pixels(&online, c.S), c.S, 0), Quarter(before, c.S, 0));
    EXPECT_NE(Quarter(Pixels(&online, c.S), c.S, 3), Quarter(after, c.S, 3));
    EXPECT_NE(Quarter(Pixels(&invisible, c.S), c.S, 3), Quarter(after, c.S, 3));
    EXPECT_NE(Pixels(&invisible, c.S), Pixels(&online, c.S));
    EXPECT_EQ(Pixels(&contact, c.S), Pixels(&online, c.S)) << "another's show 4 reads as online";
  }
}

TEST_F(DataModuleTest, TrayShowsOfflineWebOnlyAndConnectingStates) {
  // Nobody logged in: the offline icon.
  D->UpdateTrayIcon();
  EXPECT_EQ(Shown(), ResourcePixels(100, 16));
  EXPECT_FALSE(D->TrayIcon->Animated());
  EXPECT_EQ(D->TrayIcon->Hint(), u"Snapora2009");
  // Logged in to the web only: the program's icon with the online dot.
  SysLogin->LoginState = lsLoggedIn;
  SysLogin->StageFlags = sfWeb;
  D->UpdateTrayIcon();
  EXPECT_EQ(Quarter(Shown(), 16, 0), Quarter(AppIcon16(), 16, 0));
  EXPECT_NE(Quarter(Shown(), 16, 3), Quarter(AppIcon16(), 16, 3));
  std::vector<uint32_t> online = Shown();
  // Connecting: offline, away and plain, animated; the frames are made once.
  D->StartConnectingAnimation();
  TImageList* frames = D->ConnectingImages();
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(frames->Count(), 3);
  TIcon f0, f1, f2;
  frames->GetIcon(0, &f0), frames->GetIcon(1, &f1), frames->GetIcon(2, &f2);
  EXPECT_EQ(Pixels(&f0, 16), ResourcePixels(100, 16));
  EXPECT_EQ(Pixels(&f2, 16), AppIcon16());
  EXPECT_EQ(Quarter(Pixels(&f1, 16), 16, 0), Quarter(AppIcon16(), 16, 0));
  EXPECT_NE(Quarter(Pixels(&f1, 16), 16, 3), Quarter(AppIcon16(), 16, 3));
  EXPECT_NE(Pixels(&f1, 16), online) << "away, not online";
  EXPECT_TRUE(D->TrayIcon->Animated());
  D->StartConnectingAnimation();
  EXPECT_EQ(D->ConnectingImages(), frames);
  // The login completes: the list goes, the hint names the account.
  SysLogin->SetUserId("10086");
  SysLogin->SetLoginState(lsLoggedIn);
  EXPECT_EQ(D->ConnectingImages(), nullptr);
  EXPECT_FALSE(D->TrayIcon->Animated());
  EXPECT_EQ(D->TrayIcon->Hint(), u"10086\r\nSnapora2009");
  // What the host shows follows.
  fotwin::TTrayIcon t;
  ASSERT_TRUE(fotwin::FindTrayIcon(Application->Handle(), TZNTrayIcon::IconId, t));
}

TEST_F(DataModuleTest, FacesByNumberAndSize) {
  TIcon i;
  EXPECT_FALSE(D->GetFaceIcon(&i, 0, 16)) << "nothing before the faces are loaded";
  D->LoadFaceImages();
  for (TImageList* l : {D->ilFace16, D->ilFace16D, D->ilFace32, D->ilFace32D, D->ilFace48, D->ilFace48D, D->ilFace100,
                        D->ilFace100D})
    EXPECT_EQ(l->Count(), 9);
  struct TCase {
    int Index, Size;
    bool Want;
    int Width;
  } cases[] = {{0, 16, true, 16},  {8, 10, true, 16},  {9, 16, false, 0},  {-1, 16, false, 0}, {3, 17, true, 32},
               {3, 40, true, 48},  {3, 48, true, 48},  {3, 49, true, 100}, {3, 100, true, 100}, {3, 101, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " at " + std::to_string(c.Size));
    TIcon icon;
    EXPECT_EQ(D->GetFaceIcon(&icon, c.Index, c.Size), c.Want);
    if (c.Want) {
      EXPECT_EQ(icon.Width(), c.Width);
    } else {
      EXPECT_TRUE(icon.Empty()) << "left alone";
    }
  }
  // Faces differ from one another and the corners are clear.
  TIcon a, b;
  D->GetFaceIcon(&a, 0, 32), D->GetFaceIcon(&b, 1, 32);
  std::vector<uint32_t> pa = Pixels(&a, 32), pb = Pixels(&b, 32);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(pa[0] >> 24, 0u);
  EXPECT_EQ(pa[16 * 32 + 16] >> 24, 255u);
}

TEST_F(DataModuleTest, MissingFaceItemsLeaveTheListsShort) {
  // A skin with five faces at 16 pixels only.
  fs::path skin = Dir.File("skin");
  fs::create_directories(skin);
  std::string items;
  for (int n = 0; n < 5; ++n) {
    std::string name = "FACE16" + std::to_string(n) + "N";
    fs::copy_file(fs::path(FOT_BIN_DIR) / "Skin" / (name + ".bmp"), skin / (name + ".bmp"));
    items += "<Item name=\"" + name + "\"><graphic name=\"" + name + ".bmp\"/></Item>";
  }
  std::ofstream(skin / "faces.xml") << "<?xml version=\"1.0\"?><Skin>" << items << "</Skin>";
  SkinEngine->SetSkinPath(FromSysPath(skin.string()));
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"faces"));
  D->LoadFaceImages();
  EXPECT_EQ(D->ilFace16->Count(), 5);
  EXPECT_EQ(D->ilFace16D->Count(), 0);
  EXPECT_EQ(D->ilFace32->Count(), 0);
  TIcon i;
  EXPECT_TRUE(D->GetFaceIcon(&i, 4, 16));
  EXPECT_FALSE(D->GetFaceIcon(&i, 5, 16));
  EXPECT_FALSE(D->GetFaceIcon(&i, 0, 32));
}

TEST_F(DataModuleTest, BalloonTitlesStartWithTheProductCaption) {
  struct TCase {
    const char16_t* Title;
    const char16_t* Want;
  } cases[] = {
      {u"", u"Snapora2009"},
      {u"提示", u"Snapora2009提示"},
      {u"Snapora2009", u"Snapora2009"},
      {u"Snapora2009 登录", u"Snapora2009 登录"},
      {u"snapora2009", u"Snapora2009snapora2009"},
  };
  for (const auto& c : cases) {
    Headless()->Balloons.clear();
    D->ShowTrayBalloon(c.Title, u"正在登录Snapora", 1500, bkInfo);
    ASSERT_FALSE(Headless()->Balloons.empty()) << WideToUtf8(c.Title);
    EXPECT_EQ(Headless()->Balloons.back().Balloon.Title, c.Want);
    EXPECT_EQ(Headless()->Balloons.back().Balloon.Timeout, 1500u);
  }
  // The click handler is the caller's, replaced by the next balloon.
  int clicks = 0;
  D->ShowTrayBalloon(u"", u"网络故障", [&](TObject*) { ++clicks; }, 5000, bkWarning);
  ASSERT_TRUE(D->TrayIcon->OnBalloonClick);
  D->TrayIcon->OnBalloonClick(D->TrayIcon);
  EXPECT_EQ(clicks, 1);
  D->ShowTrayBalloon(u"", u"x", 5000, bkWarning);
  EXPECT_FALSE(D->TrayIcon->OnBalloonClick);
}

struct TMenuCase {
  const char* Name;
  bool LoggedIn, ReLogin, Session;
  uint8_t Mode;
  bool DebugOut;
  // miConfig enabled and visible; miMsgManager, miNewAlbum and miAddRoster;
  // miPicMove; miPixPasteFree; miDebugOut.
  bool ConfigEnabled, ConfigVisible, SessionItems, PicMove, Stickwise, Debug;
  // Status menu: offline enabled, personal settings from the main window.
  bool OfflineEnabled, UserInfo;
};

TEST_F(DataModuleTest, TrayMenuItemsFollowTheLoginState) {
  const TMenuCase cases[] = {
      {"not logged in", false, false, false, wmStandard, false, false, false, false, false, false, false, false, false},
      {"not logged in, session left", false, false, true, wmStandard, false, false, true, false, false, false, false,
       false, false},
      {"standard", true, false, true, wmStandard, false, true, true, true, true, true, false, true, true},
      {"guest, debug output on", true, false, true, wmGuest, true, true, true, true, true, true, true, true, true},
      {"re-login asked", true, true, true, wmStandard, false, false, true, false, false, false, false, false, false},
      {"Stickwise", true, false, true, wmStickwise, false, true, false, false, true, false, false, true, true},
      {"logged in, no session", true, false, false, wmStandard, false, true, false, false, true, false, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SysLogin->LoginState = c.LoggedIn ? lsLoggedIn : lsIdle;
    SysLogin->ReLogin = c.ReLogin;
    SysLogin->WorkMode = c.Mode;
    delete JabberSession;
    JabberSession = c.Session ? new TJabberSession : nullptr;
    AppConfig.WriteBoolIn(u"Settings", u"DebugOut", c.DebugOut);
    D->pmSysTray->OnPopup(D->pmSysTray);
    EXPECT_EQ(D->miConfig->Enabled(), c.ConfigEnabled);
    EXPECT_EQ(D->miConfig->Visible(), c.ConfigVisible);
    EXPECT_EQ(D->miMsgManager->Visible(), c.SessionItems);
    EXPECT_EQ(D->miNewAlbum->Visible(), c.SessionItems);
    EXPECT_EQ(D->miAddRoster->Visible(), c.SessionItems);
    EXPECT_EQ(D->miPicMove->Visible(), c.PicMove);
    EXPECT_EQ(D->miPixPasteFree->Visible(), c.SessionItems);
    EXPECT_EQ(D->miDebugOut->Visible(), c.Debug);
    EXPECT_EQ(D->miSep2->Visible(), c.Debug);
    // The status menu from the main window shows the personal settings; from
    // the tray icon it never does.
    D->pmTrayMenu->SetPopupComponent(nullptr);
    D->pmTrayMenu->OnPopup(D->pmTrayMenu);
    EXPECT_EQ(D->miStatusOffline->Enabled(), c.OfflineEnabled);
    EXPECT_EQ(D->miUserInfo2->Visible(), c.UserInfo);
    EXPECT_EQ(D->miTraySep1->Visible(), c.UserInfo);
    D->pmTrayMenu->SetPopupComponent(D->TrayIcon);
    D->pmTrayMenu->OnPopup(D->pmTrayMenu);
    EXPECT_FALSE(D->miUserInfo2->Visible());
  }
  // "显示主界面..." only while the main form exists and is hidden.
  MakeMainForm();
  D->pmSysTray->OnPopup(D->pmSysTray);
  EXPECT_TRUE(D->miShowMainForm->Enabled());
  Main->Show();
  D->pmSysTray->OnPopup(D->pmSysTray);
  EXPECT_FALSE(D->miShowMainForm->Enabled());
}

TEST_F(DataModuleTest, StatusChoicesBeforeALoginAreKeptForTheNextPresence) {
  JabberSession = new TJabberSession;
  SysLogin->LoginInvisible = true;
  // "隐身" keeps the invisible login setting as it is.
  D->miStatusHide->Click();
  EXPECT_EQ(JabberSession->OwnShow(), 4);
  EXPECT_TRUE(SysLogin->LoginInvisible);
  // An away text: the item is checked and becomes the status text.
  D->BuildAwayMenu();
  std::vector<TMenuItem*> away = D->AwayItems();
  ASSERT_EQ(away.size(), 6u);
  EXPECT_EQ(away[1]->Caption(), u"正在会议中");
  away[1]->Click();
  EXPECT_TRUE(away[1]->Checked());
  EXPECT_EQ(JabberSession->OwnShow(), 2);
  EXPECT_EQ(JabberSession->StatusText(), u"正在会议中");
  EXPECT_FALSE(SysLogin->LoginInvisible);
  // "上线" clears the text.
  SysLogin->LoginInvisible = true;
  D->miStatusOnline->Click();
  EXPECT_EQ(JabberSession->OwnShow(), 0);
  EXPECT_EQ(JabberSession->StatusText(), u"");
  EXPECT_FALSE(SysLogin->LoginInvisible);
  // The last two entries: a line and "自定义...".
  ASSERT_EQ(D->miStatusLeave->Count(), 8);
  EXPECT_TRUE(D->miStatusLeave->Items(6)->IsLine());
  EXPECT_EQ(D->miStatusLeave->Items(7)->Caption(), u"自定义...");
}

TEST_F(DataModuleTest, UnreadMessagesWithoutAChatWindowStayQueuedAndAlerted) {
  ASSERT_FALSE(ChatWindowFactory()) << "this build has no chat window";
  MakeMainForm();
  JabberSession = new TJabberSession;
  ChatController = new TChatController(JabberSession);
  SysLogin->LoginState = lsLoggedIn;
  D->LoadFaceImages();
  std::unique_ptr<TXMLTag> m = ParseXMLString("<message from='20001@localhost/Fotarin' type='chat'><body>你好</body></message>");
  ASSERT_TRUE(m);
  auto rec = std::make_unique<TMsgRecord>();
  rec->Msg = std::make_unique<TJabberMsg>(m.get());
  ChatController->Queue()->Push(std::move(rec));
  D->ShowSenderFaceInTray(3, true, 0);
  EXPECT_TRUE(D->TrayIcon->Animated());
  EXPECT_EQ(D->TrayIcon->Icons(), D->ilMsgHint2);
  ASSERT_EQ(D->ilMsgHint2->Count(), 2);
  // A double click shows the main window; the message stays and the tray
  // keeps alerting.
  ASSERT_FALSE(Main->Visible());
  D->TrayIcon->OnDblClick(D->TrayIcon);
  EXPECT_TRUE(Main->Visible());
  EXPECT_EQ(ChatController->Queue()->Count(), 1);
  EXPECT_TRUE(D->TrayIcon->Animated());
  // The controller asking for the normal icon while the message waits
  // changes nothing either.
  D->UpdateTrayAnimation();
  EXPECT_TRUE(D->TrayIcon->Animated());
  // Once the queue is empty the static status icon is back.
  ChatController->Queue()->Clear();
  D->UpdateTrayAnimation();
  EXPECT_FALSE(D->TrayIcon->Animated());
  EXPECT_EQ(D->TrayIcon->Icons(), nullptr);
}

TEST_F(DataModuleTest, PopupNotesForContactsInTheRoster) {
  ASSERT_NE(D->PopupNotifier(), nullptr);
  EXPECT_EQ(D->PopupNotifier()->ScrollSpeed(), 20);
  // No session, or an address not in the roster: no note.
  EXPECT_EQ(D->ShowPopupForJid(u"t", u"x", nullptr, nullptr, 3000, u"20001@localhost"), nullptr);
  JabberSession = new TJabberSession;
  EXPECT_EQ(D->ShowPopupForJid(u"t", u"x", nullptr, nullptr, 3000, u"20001@localhost"), nullptr);
  EXPECT_EQ(D->PopupNotifier()->OpenCount(), 0);
  // A note: title, text, the time-out in whole seconds, click and close as
  // the caller asked.
  int clicks = 0, closes = 0;
  auto* note = dynamic_cast<TfrmMSNPopUp*>(
      D->ShowPopup(u"20001 说", u"你好", [&] { ++closes; }, [&] { ++clicks; }, 3500, nullptr));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->Title, u"20001 说");
  EXPECT_EQ(note->Text, u"你好");
  EXPECT_EQ(note->TimeOut, 3);
  ASSERT_TRUE(note->OnClick && note->OnURLClick && note->OnCloseClick);
  note->OnClick(note, u"");
  note->OnURLClick(note, u"http://example.com/");
  note->OnCloseClick(note);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(D->PopupNotifier()->OpenCount(), 1);
  Headless()->SaveScreenshot(OutPath("dm_popup.png"));
  // Opening the next message closes every note.
  SysLogin->LoginState = lsLoggedIn;
  D->OpenNextMessage(true);
  for (int i = 0; i < 10; ++i) Application->ProcessMessages();
  EXPECT_EQ(D->PopupNotifier()->OpenCount(), 0);
}

TEST_F(DataModuleTest, RichEditMenuFollowsTheEditItPoppedUpOver) {
  MakeMainForm();
  auto* r = new TRichEdit2(Main);
  r->SetParent(Main);
  r->SetBounds(10, 10, 200, 80);
  Main->Show();
  // Not over a rich edit: nothing changes.
  D->pmRTF->SetPopupComponent(Main);
  D->miCut->SetEnabled(true);
  D->pmRTF->OnPopup(D->pmRTF);
  EXPECT_TRUE(D->miCut->Enabled());
  EXPECT_EQ(D->FindRichEdit(D->miCut), nullptr);
  // Over an empty edit: nothing to cut, copy, select or undo; paste stays.
  D->pmRTF->SetPopupComponent(r);
  EXPECT_EQ(D->FindRichEdit(D->miCopy), r);
  EXPECT_EQ(D->FindRichEdit(D->pmRTF), r);
  D->pmRTF->OnPopup(D->pmRTF);
  EXPECT_FALSE(D->miCut->Enabled());
  EXPECT_FALSE(D->miCopy->Enabled());
  EXPECT_FALSE(D->miSelectAll->Enabled());
  EXPECT_FALSE(D->miUndo->Enabled());
  EXPECT_TRUE(D->miPaste->Enabled());
  // Text without a selection, then with one.
  r->SetWideText(u"你好 world");
  D->pmRTF->OnPopup(D->pmRTF);
  EXPECT_TRUE(D->miSelectAll->Enabled());
  EXPECT_FALSE(D->miCopy->Enabled());
  D->miSelectAll->Click();
  EXPECT_EQ(r->SelLength(), 8);
  D->pmRTF->OnPopup(D->pmRTF);
  EXPECT_TRUE(D->miCut->Enabled());
  EXPECT_TRUE(D->miCopy->Enabled());
  // Cut takes the text away; undo brings it back.
  D->miCut->Click();
  EXPECT_EQ(r->GetWideText(), u"");
  D->pmRTF->OnPopup(D->pmRTF);
  EXPECT_TRUE(D->miUndo->Enabled());
  D->miUndo->Click();
  EXPECT_EQ(r->GetWideText(), u"你好 world");
  r->SetSelStart(8);
  D->miPaste->Click();
  EXPECT_EQ(r->GetWideText(), u"你好 world你好 world");
}

TEST_F(DataModuleTest, TheApplicationObjectReachesTheWindowsThroughTheModule) {
  IAutomationHost* h = AutomationHost;
  ASSERT_EQ(h, static_cast<IAutomationHost*>(D));
  EXPECT_EQ(ShellHost, static_cast<IShellHost*>(D));
  // No login dialog in this build: the user is told, and nothing logs in.
  EXPECT_FALSE(h->BringLoginFormForward());
  EXPECT_FALSE(h->ShowLoginForm(2, false));
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  // The dialog's unit answers once it is there.
  std::vector<std::pair<int, bool>> asked;
  DMWindows().ExecuteLogin = [&](int Style, bool Stickwise) {
    asked.emplace_back(Style, Stickwise);
    return true;
  };
  EXPECT_TRUE(h->ShowLoginForm(1, true));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(1, true));
  // The main mode makes the main window once; on a re-login the window is
  // kept.
  int made = 0;
  DMWindows().CreateMainForm = [&] {
    ++made;
    MakeMainForm();
  };
  h->EnterMainMode();
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(D->FacesLoaded());
  EXPECT_EQ(h->MainWindow(), Main);
  h->EnterMainMode();
  EXPECT_EQ(made, 1);
  // The Stickwise mode is not built: the standard mode stands in, saying so.
  ClearRecordedMessageBoxes();
  SysLogin->SetWorkMode(wmStickwise);
  h->EnterStickwise();
  EXPECT_EQ(SysLogin->WorkMode, wmStandard);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  // Uploads wait for their windows; pictures are told apart by extension.
  ClearRecordedMessageBoxes();
  h->UploadFiles(1, {u"/tmp/a.jpg"});
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_TRUE(h->IsPictureFile(u"/tmp/a.JPG"));
  EXPECT_TRUE(h->IsPictureFile(u"C:\\pix\\b.png"));
  EXPECT_FALSE(h->IsPictureFile(u"/tmp/movie.avi"));
  EXPECT_FALSE(h->IsPictureFile(u"/tmp/noext"));
  // The login style setting: -1 when missing.
  EXPECT_EQ(h->LoginStyleSetting(), -1);
  AppConfig.WriteIntegerIn(u"Login", u"LoginStyle", 1);
  EXPECT_EQ(h->LoginStyleSetting(), 1);
}

TEST_F(DataModuleTest, HidingToTheTrayNeedsATrayHost) {
  MakeMainForm();
  Main->Show();
  // A host that does not tell where the icon is: hidden, without the
  // animation.
  Headless()->TrayRect = RECT{};
  ASSERT_TRUE(D->TrayAvailable());
  D->HideFormToTray(Main);
  EXPECT_FALSE(Main->Visible());
  // No host: the window goes to the taskbar, where it can be found again.
  Main->Show();
  Headless()->SetTrayHost(false);
  Application->ProcessMessages();
  EXPECT_FALSE(D->TrayAvailable());
  D->HideFormToTray(Main);
  EXPECT_TRUE(Main->Visible());
  EXPECT_EQ(Main->WindowState(), wsMinimized);
  // The tray's double click brings it back.
  SysLogin->LoginState = lsIdle;
  D->TrayIcon->OnDblClick(D->TrayIcon);
  EXPECT_NE(Main->WindowState(), wsMinimized);
}

TEST_F(DataModuleTest, UserInfoOpensTheSettingsForTheOwnAccountOnly) {
  std::vector<std::pair<int, int>> pages;
  DMWindows().ShowConfig = [&](TComponent*, int Group, int Item) { pages.emplace_back(Group, Item); };
  SysLogin->SetUserId("10086");
  // An e-mail account whose name is not a number shows nothing.
  D->ShowUserInfo(nullptr, u"someone@example.com", u"", u"");
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  // The own account, given or not, opens the basic page.
  D->ShowUserInfo(nullptr, u"", u"", u"");
  D->ShowUserInfo(nullptr, u"10086@localhost", u"", u"");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], std::make_pair(0, 0));
  // Another account's card is not built yet: the user is told so.
  D->ShowUserInfo(nullptr, u"20001", u"", u"");
  EXPECT_EQ(pages.size(), 2u);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_NE(RecordedMessageBoxes()[0].Text.find(u"尚未完成"), WideString::npos);
}

TEST_F(DataModuleTest, ExitClosesTheMainWindowOrEndsTheSession) {
  MakeMainForm();
  Main->Show();
  SysLogin->ReLogin = true;
  D->miExit->Click();
  EXPECT_FALSE(SysLogin->ReLogin);
  // Closing the main form ends the message loop.
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
  Application->SetTerminated(false);
  // Without a main window: logout and no re-login.
  DMWindows().MainForm = nullptr;
  SysLogin->LoginState = lsLoggedIn;
  SysLogin->ReLogin = true;
  D->miExit->Click();
  EXPECT_EQ(SysLogin->LoginState, lsIdle);
  EXPECT_FALSE(SysLogin->ReLogin);
}

TEST_F(DataModuleTest, TrayMenusOnScreen) {
  SysLogin->LoginState = lsLoggedIn;
  SysLogin->SetUserId("10086");
  JabberSession = new TJabberSession;
  D->BuildAwayMenu();
  struct TShot {
    TPopupMenu* Menu;
    const char* File;
  } shots[] = {{D->pmSysTray, "dm_tray_menu.png"}, {D->pmTrayMenu, "dm_status_menu.png"}};
  for (auto& s : shots) {
    // The timer is due once the menu's loop looks at the queue.
    TVirtualClockScope clock;
    TTimer shooter(nullptr);
    shooter.SetInterval(10);
    RECT wr{};
    std::vector<COLORREF> shot;
    shooter.SetOnTimer([&](TObject*) {
      shooter.SetEnabled(false);
      if (HWND w = FindWindowW(u"#32768", nullptr)) {
        UpdateWindow(w);
        GetWindowRect(w, &wr);
        shot = Headless()->ScreenPixels(wr);
        EXPECT_TRUE(Headless()->SaveScreenshot(OutPath(s.File), &wr));
      }
      EndMenu();
    });
    AdvanceClock(20);
    s.Menu->OnPopup(s.Menu);
    s.Menu->Popup(200, 150);
    ASSERT_FALSE(shot.empty()) << s.File;
    // The styled menu: the skin's blue side bar down the left, the items on
    // the style's white.
    const int ww = wr.right - wr.left, hh = wr.bottom - wr.top;
    auto px = [&](int X, int Y) { return shot.at(static_cast<size_t>(Y * ww + X)); };
    int blue = 0;
    for (int y = 2; y < hh - 2; ++y) blue += GetBValue(px(6, y)) > GetRValue(px(6, y)) + 40;
    EXPECT_GT(blue, (hh - 4) * 3 / 4) << s.File;
    EXPECT_EQ(px(ww - 6, hh / 2), ColorToRGB(D->msMenuStyle->Color())) << s.File;
  }
}

}  // namespace

namespace {

// Runs each step once the modal dialog is idle, with the dialog form.
class TDialogSteps {
public:
  using TStep = std::function<void(TCustomForm*)>;
  explicit TDialogSteps(std::vector<TStep> Steps) : FSteps(std::move(Steps)) {
    Application->OnIdle = [this](TObject*, bool& Done) {
      Done = false;
      TCustomForm* f = Screen->ActiveCustomForm();
      if (f && FNext < FSteps.size()) FSteps[FNext++](f);
    };
  }
  ~TDialogSteps() { Application->OnIdle = nullptr; }

private:
  std::vector<TStep> FSteps;
  size_t FNext = 0;
};

// The edits of a file dialog in the order it makes them: the folder, then
// the file name.
TEdit* FileNameEdit(TCustomForm* F) {
  std::vector<TEdit*> edits;
  for (int i = 0; i < F->ControlCount(); ++i)
    if (auto* e = dynamic_cast<TEdit*>(F->Controls(i))) edits.push_back(e);
  return edits.size() > 1 ? edits[1] : nullptr;
}

void Enter(TCustomForm* F, const WideString& Names) {
  TEdit* e = FileNameEdit(F);
  ASSERT_NE(e, nullptr);
  e->SetFocus();
  e->SelectAll();
  fotwin::InputText(Names);
  fotwin::InputKey(VK_RETURN, true);
  fotwin::InputKey(VK_RETURN, false);
}

}  // namespace

TEST_F(DataModuleTest, PictureDialogsAreMadeOnceAndGoWithTheModule) {
  TSaveDialog* save = D->SavePictureDialog();
  TOpenDialog* open = D->OpenPictureDialog();
  EXPECT_EQ(D->SavePictureDialog(), save);
  EXPECT_EQ(D->OpenPictureDialog(), open);
  EXPECT_EQ(save->Owner(), Application);
  EXPECT_EQ(open->Owner(), Application);
  EXPECT_EQ(save->Title(), u"保存相册照片");
  EXPECT_EQ(save->Options(), ofOverwritePrompt | ofHideReadOnly | ofNoChangeDir | ofPathMustExist | ofEnableSizing);
  EXPECT_NE(dynamic_cast<TOpenPictureDialog*>(open), nullptr) << "with the picture preview";
  EXPECT_EQ(open->Title(), u"选择上传照片");
  EXPECT_EQ(open->Options(), ofAllowMultiSelect | ofFileMustExist | ofNoChangeDir);

  // Both work as the dialogs they are: two pictures to upload, one name to
  // save under with the default extension.
  const std::string pics = Dir.File("pics");
  fs::create_directories(pics);
  for (const char* f : {"a.jpg", "b.png"}) fotpeers::WriteFile(pics + "/" + f, "x");
  open->SetInitialDir(Utf8ToWide(pics));
  {
    TDialogSteps steps({[](TCustomForm* F) { Enter(F, u"\"a.jpg\" \"b.png\""); }});
    ASSERT_TRUE(open->Execute());
  }
  ASSERT_EQ(open->Files()->Count(), 2);
  EXPECT_EQ(open->Files()->Strings(0), Utf8ToWide(pics + "/a.jpg"));
  EXPECT_EQ(open->Files()->Strings(1), Utf8ToWide(pics + "/b.png"));
  save->SetInitialDir(Utf8ToWide(pics));
  save->SetFilter(u"JPEG 文件|*.jpg|位图文件|*.bmp");
  save->SetDefaultExt(u"jpg");
  {
    TDialogSteps steps({[](TCustomForm* F) { Enter(F, u"照片"); }});
    ASSERT_TRUE(save->Execute());
  }
  EXPECT_EQ(save->FileName(), Utf8ToWide(pics + "/照片.jpg"));

  // The module frees both; the application keeps nothing of them.
  std::vector<TComponent*> owned;
  for (int i = 0; i < Application->ComponentCount(); ++i) owned.push_back(Application->Components(i));
  ASSERT_NE(std::find(owned.begin(), owned.end(), save), owned.end());
  delete D;
  D = nullptr;
  for (int i = 0; i < Application->ComponentCount(); ++i) {
    EXPECT_NE(Application->Components(i), static_cast<TComponent*>(save));
    EXPECT_NE(Application->Components(i), static_cast<TComponent*>(open));
  }
}
