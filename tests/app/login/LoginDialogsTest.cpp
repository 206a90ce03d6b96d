// The login dialogs, the work-mode chooser and the proxy dialog on the
// headless screen, with the login manager where they hand it the account.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "JabberCore/JabberSession.h"
#include "FTControl/ZNRadioButton.h"
#include "FTControl/ZNSkinEngine.h"
#include "Pub/HttpThreadPool.h"
#include "app/login/Login.h"
#include "app/login/Login2.h"
#include "app/login/Login3.h"
#include "app/login/LoginModule.h"
#include "app/login/ProxyConfig.h"
#include "app/ui/DataModule.h"
#include "app/ui/Unbuilt.h"
#include "platform/vcl/Graphics.h"
#include "tests/app/login/DialogKit.h"
#include "tests/app/OpenerKit.h"
#include "tests/app/login/RecordingHost.h"

using fttest::ClickAt;
using fttest::Key;
using fttest::Pump;
using logintest::Shot;
using logintest::TBoxAnswerer;
using logintest::TTestIni;
using logintest::WhenModal;

namespace {

// A port that takes connections and never answers: a login to it runs
// until it is cancelled.
class TSilentPort {
public:
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back into Port. Nothing calls accept: the system completes up to about eight connections by
  // itself, and the client then waits for an answer.
  TSilentPort() {
    Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(Fd, 8);
    socklen_t n = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
    Port = ntohs(a.sin_port);
  }
  ~TSilentPort() { close(Fd); }
  int Fd = -1;
  int Port = 0;
};

// Serves window messages and calls queued by worker threads until Done holds, as a login's result
// needs both. Each round waits up to 5 ms, so the default of 5000 gives 1000 rounds; slow handlers
// can make it last longer. Done is asked once more at the end, so a result from the last round
// still counts.
template <class F>
bool PumpUntil(F Done, int Ms = 5000) {
  for (int i = 0; i < Ms / 5 && !Done(); ++i) {
    Application->ProcessMessages();
    CheckSynchronize(5);
  }
  return Done();
}

// ---- proxy dialog --------------------------------------------------------------------------

TEST(ProxyDialog, BoxesFollowTheKindAndTheDesktopSwitch) {
  auto* f = new TfrmProxyConfig(nullptr);
  f->Show();
  Pump();
  // The rows run on one form in order, so they also test going back: the last one must restore
  // what the two desktop-switch rows turned off. With the switch on, the port text still follows
  // the kind, such as 80 for kind 1.
  struct Case {
    bool UseIE;
    int Kind;
    bool TypeOn, HostOn, DomainOn;
    const char16_t* Port;
  } cases[] = {
      {false, 0, true, false, false, u"1080"}, {false, 1, true, true, true, u"80"},
      {false, 2, true, true, false, u"1080"},  {true, 1, false, false, false, u"80"},
      {true, 2, false, false, false, u"1080"}, {false, 0, true, false, false, u"1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.UseIE << " " << c.Kind);
    f->chbUseIEProxy->SetChecked(c.UseIE);
    f->cbProxyType->SetItemIndex(c.Kind);
    // The handler is called directly, so the check does not depend on whether setting the index
    // from code raises the event.
    f->cbProxyTypeChange(f->cbProxyType);
    EXPECT_EQ(f->cbProxyType->Enabled(), c.TypeOn);
    // These four share one rule for being enabled and for their colour. The domain box is checked
    // apart because it is on for kind 1 alone.
    for (TZNEdit* e : {f->edProxyHost, f->edProxyPort, f->edProxyUser, f->edProxyPwd}) {
      EXPECT_EQ(e->Enabled(), c.HostOn) << WideToUtf8(e->Name());
      EXPECT_EQ(e->Color(), c.HostOn ? clWindow : clBtnFace) << WideToUtf8(e->Name());
    }
    EXPECT_EQ(f->lblProxyHost->Enabled(), c.HostOn);
    EXPECT_EQ(f->edProxyDomain->Enabled(), c.DomainOn);
    EXPECT_EQ(f->edProxyPort->Text(), c.Port);
  }
  // The domain box stays hidden even though the rule enables and disables it.
  EXPECT_FALSE(f->edProxyDomain->Visible());
  // A click on the desktop switch applies the rule at once.
  f->cbProxyType->SetItemIndex(2);
  f->cbProxyTypeChange(f->cbProxyType);
  // Cleared first, so that the click turns the switch on rather than off.
  f->chbUseIEProxy->SetChecked(false);
  ClickAt(f->chbUseIEProxy, 6, 8);
  EXPECT_TRUE(f->chbUseIEProxy->Checked());
  EXPECT_FALSE(f->edProxyHost->Enabled());
  EXPECT_FALSE(f->cbProxyType->Enabled());
  // The stored port wins over the kind's default.
  TZNProxyInfo stored;
  stored.Kind = 2;
  stored.Host = "socks.example";
  stored.Port = "9050";
  // Kind 2 alone would put 1080 in the box; the stored 9050 must replace it.
  f->SetProxy(stored, false);
  EXPECT_EQ(f->edProxyPort->Text(), u"9050");
  EXPECT_TRUE(f->edProxyHost->Enabled());
  EXPECT_TRUE(Shot(f, "proxy-config.png"));
  delete f;
}

TEST(ProxyDialog, OkTakesTheBoxesCancelKeepsTheSettings) {
  TZNProxyInfo info;
  info.Kind = 1;
  info.Host = "old.example";
  info.Port = "3128";
  bool ie = false;
  TfrmProxyConfig* seen = nullptr;
  // Queued before the dialog opens, because EditProxySettings does not return until the dialog
  // closes. The action then runs inside its modal loop.
  WhenModal([&] {
    seen = dynamic_cast<TfrmProxyConfig*>(Screen->ActiveForm());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->edProxyPort->Text(), u"3128") << "reopening shows the stored port";
    seen->edProxyHost->SetText(u"new.example");
    seen->edProxyUser->SetText(u"me");
    seen->edProxyPwd->SetText(u"secret");
    ClickAt(seen->btnOk, 10, 10);
  });
  ASSERT_TRUE(EditProxySettings(nullptr, info, ie));
  EXPECT_EQ(info.Kind, 1);
  EXPECT_EQ(info.Host, "new.example");
  // Kind and port were not touched in the dialog and must come back as they went in.
  EXPECT_EQ(info.Port, "3128");
  EXPECT_EQ(info.User, "me");
  EXPECT_EQ(info.Password, "secret");
  WhenModal([&] {
    auto* f = dynamic_cast<TfrmProxyConfig*>(Screen->ActiveForm());
    ASSERT_NE(f, nullptr);
    f->edProxyHost->SetText(u"dropped.example");
    ClickAt(f->btnCancel, 10, 10);
  });
  EXPECT_FALSE(EditProxySettings(nullptr, info, ie));
  // The host from the first, confirmed round must survive the cancelled edit.
  EXPECT_EQ(info.Host, "new.example");
}

// ---- work-mode chooser ---------------------------------------------------------------------

TEST(WorkModeChooser, ConfirmsOnlyWithAModeByEnterOrEscape) {
  // Lives through the whole test, so the final check also proves that the two keyboard rounds
  // opened no box.
  TBoxAnswerer boxes;
  for (int vk : {VK_RETURN, VK_ESCAPE}) {
    SCOPED_TRACE(vk);
    auto* f = new TfrmLoginModule(nullptr);
    // The constructor sets this global and the destructor clears it, so only one chooser should
    // exist at a time.
    EXPECT_EQ(frmLoginModule, f);
    // The starting values are the opposite of what is expected below, so the test also fails if
    // the action never runs.
    bool stillOpen = false, okBefore = true, okAfter = false;
    WhenModal([&] {
      okBefore = f->btnOK->Enabled();
      Key(vk);
      // mrNone means the modal loop goes on; the first key press must leave it so.
      stillOpen = f->ModalResult() == mrNone;
      ClickAt(f->rbnFullMode, 8, 8);
      okAfter = f->btnOK->Enabled();
      if (vk == VK_RETURN) { EXPECT_TRUE(Shot(f, "work-mode-chooser.png")); }
      // The same key now confirms. Escape gives mrOk as well, so this dialog cannot be cancelled
      // by keyboard once a mode is checked.
      Key(vk);
    });
    EXPECT_EQ(f->ShowModal(), mrOk);
    EXPECT_FALSE(okBefore);
    EXPECT_TRUE(stillOpen) << "no mode checked: the key does nothing";
    EXPECT_TRUE(okAfter);
    EXPECT_TRUE(f->rbnFullMode->Checked());
    delete f;
    EXPECT_EQ(frmLoginModule, nullptr);
  }
  // The Stickwise mode is not in this build: its radio says so and the
  // standard mode is checked instead.
  auto* f = new TfrmLoginModule(nullptr);
  f->Show();
  Pump();
  ClickAt(f->rbnPastePixMode, 8, 8);
  Pump();
  EXPECT_FALSE(f->rbnPastePixMode->Checked());
  EXPECT_TRUE(f->rbnFullMode->Checked());
  // One box in all: the fallback to the standard mode must not bring up a second.
  EXPECT_EQ(boxes.Texts(), std::vector<WideString>{NotBuiltText});
  delete f;
}

// ---- login dialogs -------------------------------------------------------------------------

// The parts every style has, whichever form class it is built on.
struct TAnyLogin {
  // Takes any of the form classes by their common template base and copies the pointers to its
  // controls. These pointers and the two functions belong to the form, so nothing but a new
  // assignment may follow once the form is deleted.
  template <class B>
  TAnyLogin(TLoginFormT<B>* F)
      : Form(F), cbUserName(F->cbUserName), edPassword(F->edPassword), cbAutoLogin(F->cbAutoLogin), btnOk(F->btnOk),
        btnCancel(F->btnCancel), lbRegister(F->lbRegister), lbForgotPwd(F->lbForgotPwd), Busy([F] { return F->Busy(); }), SetBusy([F](bool On) { F->SetBusy(On); }) {}
  // Lets a TAnyLogin be used with an arrow like a form pointer, while the dot in f.Form reaches
  // the form itself.
  TAnyLogin* operator->() { return this; }
  TCustomForm* Form;
  TZNComboBox* cbUserName;
  TZNEdit* edPassword;
  TZNCheckBox* cbAutoLogin;
  TZNButton *btnOk, *btnCancel;
  TZNLabel *lbRegister, *lbForgotPwd;
  // Busy and SetBusy are wrapped as functions because the type of the form's base is lost here.
  std::function<bool()> Busy;
  std::function<void(bool)> SetBusy;
};

class LoginDialogs : public ::testing::Test {
protected:
  // A cancelled login in an earlier test may have marked the application as ended, which would
  // stop new modal loops.
  void SetUp() override { Application->SetTerminated(false); }
  void TearDown() override {
    // The dialog goes before the login manager, because it gives back the manager's result handler
    // when it is destroyed. A test may have deleted it already; the global is then null and the
    // delete does nothing.
    delete LoginForm;
    EXPECT_EQ(LoginForm, nullptr);
    DropLogin();
    Application->SetTerminated(false);
  }
  // A login manager over the ini of the test.
  void MakeLogin() {
    // The host is set before the manager is made and cleared after the manager is gone, so the
    // manager has one for its whole life.
    ShellHost = &Host;
    SysLogin = new TSysLogin();
    SysLogin->NoServerLog = true;
  }
  // Also runs for tests that made no manager, where the delete has no effect.
  void DropLogin() {
    delete SysLogin;
    SysLogin = nullptr;
    ShellHost = nullptr;
    FreeHttpThreadPool();
  }
  // Styles 0, 1 and 2 stand for the three form classes. The form belongs to Application, but tests
  // delete it themselves so that the next one starts without it.
  TAnyLogin Make(int Style) {
    TAnyLogin f = Style == 0   ? TAnyLogin(new TfrmLogin(Application))
                  : Style == 1 ? TAnyLogin(new TfrmLogin2(Application))
                               : TAnyLogin(new TfrmLogin3(Application));
    f.Form->Show();
    Pump();
    return f;
  }
  // Gives the concrete class, for tests that use controls only the third style has.
  TfrmLogin3* Make3() {
    auto* f = new TfrmLogin3(Application);
    f->Show();
    Pump();
    return f;
  }

  // Logins run until cancelled, unless a test takes another service.
  TSilentPort Silent;
  TTestIni Ini{"[Server]\nApiHost=127.0.0.1:" + std::to_string(Silent.Port) + "\nWebHost=127.0.0.1:1\nAdminHost=\n"};
  TRecordingHost Host;
};

TEST_F(LoginDialogs, ValidationStopsAtTheFirstFaultWithTheFocusOnIt) {
  // The rows give the order of the checks: a name that is empty or blank, then an account that is
  // not valid, then the password. "0" and "abc" are refused, while "a@b" is accepted as an account
  // and gets as far as the password check.
  struct Case {
    const char16_t* Account;
    const char16_t* Password;
    const char16_t* Message;  // nullptr: the login starts
    bool FocusAccount;
  } cases[] = {
      {u"", u"pw", u"请输入用户名", true},      {u"   ", u"pw", u"请输入用户名", true},
      {u"0", u"pw", u"无效帐号", false},        {u"abc", u"pw", u"无效帐号", false},
      {u"10001", u"", u"请输入密码", false},    {u"10001", u"  ", u"请输入密码", false},
      {u"a@b", u"", u"请输入密码", false},      {u"10001", u"pw", nullptr, false},
      {u"a@b", u"pw", nullptr, false},
  };
  for (int style : {0, 1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << style << " '" << WideToUtf8(c.Account) << "' '" << WideToUtf8(c.Password)
                                      << "'");
      // A new answerer for each case empties the recorded texts, so the count of one below belongs
      // to this case alone.
      TBoxAnswerer boxes;
      auto f = Make(style);
      // The second style has boxes for the work mode; one is checked here so that only the account
      // and password decide the outcome.
      if (auto* f2 = dynamic_cast<TfrmLogin2*>(f.Form)) f2->chbFullMode->SetChecked(true);
      f->cbUserName->SetText(c.Account);
      f->edPassword->SetText(c.Password);
      ClickAt(f->btnOk, 10, 10);
      Pump();
      if (c.Message) {
        // ASSERT, because the next line reads the first text.
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0], c.Message);
        EXPECT_FALSE(f->Busy());
        EXPECT_TRUE(f->btnOk->Enabled());
        if (c.FocusAccount) { EXPECT_TRUE(f->cbUserName->Focused()); }
        if (boxes.Texts()[0] == u"请输入密码") { EXPECT_TRUE(f->edPassword->Focused()); }
      } else {
        // The text after the check is evaluated only if the check fails, so reading entry 0 does
        // no harm when the list is empty.
        EXPECT_TRUE(boxes.Texts().empty()) << WideToUtf8(boxes.Texts()[0]);
        // no login manager here: the dialog waits, all but Cancel disabled
        EXPECT_TRUE(f->Busy());
        EXPECT_FALSE(f->btnOk->Enabled());
        EXPECT_FALSE(f->cbUserName->Enabled());
        EXPECT_TRUE(f->btnCancel->Enabled());
      }
      delete f.Form;
    }
  }
}

TEST_F(LoginDialogs, HistoryIsSortedEndsWithTheClearingEntryAndIsSavedOnClose) {
  // The sort ignores case: a, b, C. Adding "A" in the third row matches "a", so the file keeps its
  // old numbers. Adding "10001" in the fourth makes a new entry, and the list is written anew by
  // position: a=0, b=1, 10001=2.
  struct Case {
    const char* Section;  // [Login History] as found
    std::vector<const char16_t*> Listed;
    const char16_t* Added;
    bool Clear;                // the clearing entry chosen before closing
    std::vector<const char*> Saved;  // keys and values written back
  } cases[] = {
      {"", {ClearHistoryEntry}, nullptr, false, {}},
      {"", {ClearHistoryEntry}, nullptr, true, {}},
      {"b=0\na=1\nC=2\n", {u"a", u"b", u"C", ClearHistoryEntry}, u"A", false, {"b=0", "a=1", "C=2"}},
      {"b=0\na=1\n", {u"a", u"b", ClearHistoryEntry}, u"10001", false, {"a=0", "b=1", "10001=2"}},
      {"b=0\na=1\n", {u"a", u"b", ClearHistoryEntry}, nullptr, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Section);
    // Takes the place of the fixture's ini file and must exist before the form, which reads the
    // history while it is built.
    TTestIni ini(std::string(c.Section).empty() ? "" : "[Login History]\n" + std::string(c.Section));
    auto* f = new TfrmLogin3(Application);
    std::vector<WideString> listed;
    for (int i = 0; i < f->cbUserName->Items()->Count(); ++i) listed.push_back(f->cbUserName->Items()->Strings(i));
    EXPECT_EQ(listed, std::vector<WideString>(c.Listed.begin(), c.Listed.end()));
    if (c.Added) f->AddToHistory(c.Added);
    if (c.Clear) {
      f->Show();
      Pump();
      // The clearing entry is always the last one. After it is chosen only that entry is left and
      // the account box is empty.
      f->cbUserName->SetItemIndex(f->cbUserName->Items()->Count() - 1);
      f->cbUserNameSelect(f->cbUserName);
      EXPECT_EQ(f->cbUserName->Items()->Count(), 1);
      EXPECT_EQ(f->cbUserName->Text(), u"");
    }
    // Closing writes the history, so the file is read only afterwards.
    f->Close();
    delete f;
    std::string text = ini.Read();
    for (const char* kv : c.Saved) EXPECT_NE(text.find(kv), std::string::npos) << kv << "\n" << text;
    if (c.Saved.empty()) {
      // nothing of the old list is left
      EXPECT_EQ(text.find("a="), std::string::npos) << text;
      EXPECT_EQ(text.find("b="), std::string::npos) << text;
    }
  }
}

TEST_F(LoginDialogs, TypingOrChoosingAnAccountForgetsThePassword) {
  TTestIni ini("[Login History]\nuser1=0\n");
  auto* f = Make3();
  f->cbAutoLogin->SetChecked(true);
  f->edPassword->SetText(u"pw");
  // Reset so that the key press below is the only thing that can set it.
  f->HistoryChanged = false;
  f->cbUserName->SetFocus();
  Key('7');
  EXPECT_EQ(f->cbUserName->Text(), u"7");
  // A remembered password belongs to the account it was stored for, so a single typed character
  // drops it together with the automatic login.
  EXPECT_EQ(f->edPassword->Text(), u"");
  EXPECT_FALSE(f->cbAutoLogin->Checked());
  EXPECT_TRUE(f->HistoryChanged);
  // Enter in the account box goes on to the password; Enter there is OK.
  Key(VK_RETURN);
  EXPECT_TRUE(f->edPassword->Focused());
  // Made before the second Enter, which opens a message box that someone must answer.
  TBoxAnswerer boxes;
  Key(VK_RETURN);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], u"请输入密码");
  EXPECT_EQ(f->edPassword->Text(), u"") << "the Enter key is not typed into the password";
}

TEST_F(LoginDialogs, LinksOpenTheServicePages) {
  apptest::TOpener stub("app-login-opener");
  // The register page is the data module's, which the program always has.
  auto* dm = new TDM(nullptr);
  SysLogin->NoServerLog = true;
  // The host and port come from WebHost in the fixture's ini file.
  const std::string web = "http://127.0.0.1:1/my/index.php?module=user&submod=account&method=";
  for (int style : {0, 1, 2}) {
    SCOPED_TRACE(style);
    auto f = Make(style);
    ClickAt(f->lbRegister, 4, 4);
    // Only the page just clicked is expected, so a link that opened twice or opened the wrong page
    // would fail.
    EXPECT_EQ(stub.Opened(), web + "register\n");
    ClickAt(f->lbForgotPwd, 4, 4);
    EXPECT_EQ(stub.Opened(), web + "retake\n");
    delete f.Form;
  }
  delete dm;
  EXPECT_EQ(SysLogin, nullptr) << "the module took the login manager it made";
}

TEST_F(LoginDialogs, ResultsEnableCloseOrWaitAsEachStageSays) {
  MakeLogin();
  TBoxAnswerer boxes;
  // Three outcomes are possible: close with OK, become editable again, or go on waiting with the
  // controls disabled. Stage 0 with code 0 closes the dialog only in the Stickwise mode; in the
  // standard mode it waits until stage 1 reports code 2. Stages and codes the dialog has no answer
  // for, such as 5 and 9, also leave it waiting.
  struct Case {
    int Stage, Code;
    uint8_t WorkMode;
    bool ClosesOk, Enabled;
  } cases[] = {
      {0, 0, wmStickwise, true, false}, {0, 0, wmStandard, false, false}, {0, 3, wmStandard, false, true},
      {0, 6, wmStandard, false, true},  {1, 1, wmStandard, false, false}, {1, 2, wmStandard, true, false},
      {1, 4, wmStandard, false, true},  {2, 0, wmStandard, false, false}, {5, 9, wmStandard, false, false},
  };
  for (int style : {0, 1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "style " << style << " stage " << c.Stage << " code " << c.Code);
      // Each form is shown in the standard mode, and the mode of the case is set only before the
      // result, so what Show does for other modes stays out of the test.
      SysLogin->WorkMode = wmStandard;
      auto f = Make(style);
      // With the focus in the account box, a focused password later on must come from the result.
      f->cbUserName->SetFocus();
      // Puts the dialog in the state of a running login without starting one, so no network answer
      // can interfere.
      f->SetBusy(true);
      SysLogin->WorkMode = c.WorkMode;
      // the login manager hands every result to the dialog
      SysLogin->OnLoginResult(c.Stage, c.Code);
      EXPECT_EQ(f.Form->ModalResult() == mrOk, c.ClosesOk);
      EXPECT_EQ(f->btnOk->Enabled(), c.Enabled);
      EXPECT_EQ(f->cbUserName->Enabled(), c.Enabled);
      // the inline proxy area takes the password's focus only for a wrong
      // password
      if (c.Stage == 0 && c.Enabled) { EXPECT_EQ(f->edPassword->Focused(), style != 0 || c.Code == 3); }
      // enabled again, its boxes still follow the kind (none chosen)
      if (auto* f0 = dynamic_cast<TfrmLogin*>(f.Form); f0 && c.Enabled) {
        EXPECT_TRUE(f0->cbProxyType->Enabled());
        EXPECT_FALSE(f0->edProxyHost->Enabled());
      }
      delete f.Form;
    }
  }
  // the handler before the dialog's is back once it goes
  EXPECT_FALSE(SysLogin->OnLoginResult);
}

TEST_F(LoginDialogs, OkHandsTheAccountOverAndAFailedLoginEnablesTheDialogAgain) {
  // Nothing is expected to listen on port 1, so the connection is refused quickly instead of
  // hanging as on the silent port.
  TTestIni refused("[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n");
  MakeLogin();
  SysLogin->SetPassword(u"");
  TBoxAnswerer boxes;
  auto* f = Make3();
  // The blanks around the account must be gone in UserId and AccountName below, while the blank
  // inside the password must stay.
  f->cbUserName->SetText(u" 10001 ");
  f->edPassword->SetText(u"pass word");
  f->cbAutoLogin->SetChecked(true);
  f->chbInVisible->SetChecked(true);
  // clicked without serving messages: the refused connection's answer waits
  f->btnOk->Click();
  EXPECT_TRUE(f->Busy());
  EXPECT_EQ(SysLogin->LoginState, lsLoggingIn);
  EXPECT_EQ(SysLogin->WorkMode, wmStandard);
  EXPECT_EQ(SysLogin->UserId, "10001");
  EXPECT_EQ(SysLogin->AccountName, "10001");
  EXPECT_EQ(SysLogin->Password, u"pass word");
  EXPECT_TRUE(SysLogin->AutoLogin);
  EXPECT_TRUE(SysLogin->LoginInvisible);
  EXPECT_TRUE(SysLogin->SaveLoginMode);
  // The account joins the history when the login starts, not when it succeeds.
  EXPECT_GE(f->cbUserName->Items()->IndexOf(u"10001"), 0);
  // the service cannot be reached: its box over the dialog, then the
  // dialog is editable again with the focus in the password
  ASSERT_TRUE(PumpUntil([&] { return !f->Busy(); }, 20000));
  // Shown is used instead of Texts because only boxes that really opened have an entry in Owners.
  ASSERT_EQ(boxes.Shown.size(), 1u);
  EXPECT_EQ(boxes.Shown[0], u"无法登录Snapora服务器，请确保防火墙设置是否正常..");
  EXPECT_EQ(boxes.Owners[0], f->Handle());
  EXPECT_TRUE(f->btnOk->Enabled());
  EXPECT_TRUE(f->edPassword->Focused());
  EXPECT_EQ(SysLogin->LoginState, lsIdle);
}

TEST_F(LoginDialogs, CancelStopsARunningLoginOrClosesAndEndsTheProgram) {
  MakeLogin();
  TBoxAnswerer boxes;
  // while logging in: the login stops and the dialog stays
  auto* f = Make3();
  f->cbUserName->SetText(u"10001");
  f->edPassword->SetText(u"pw");
  ClickAt(f->btnOk, 10, 10);
  // The silent port keeps the login running, so the Cancel click below surely meets one in
  // progress.
  ASSERT_EQ(SysLogin->LoginState, lsLoggingIn);
  ClickAt(f->btnCancel, 10, 10);
  EXPECT_EQ(SysLogin->LoginState, lsIdle);
  EXPECT_TRUE(f->Visible());
  EXPECT_TRUE(f->btnOk->Enabled());
  EXPECT_FALSE(Application->Terminated());
  // Stopping by hand is no failure and must not be reported as one.
  EXPECT_TRUE(boxes.Texts().empty());
  delete f;
  // idle, no main window: the program ends
  for (int style : {0, 1, 2}) {
    SCOPED_TRACE(style);
    Application->SetTerminated(false);
    // Queued first, since Execute blocks in its modal loop until the click closes the dialog.
    WhenModal([] {
      auto* f0 = dynamic_cast<TfrmLogin*>(LoginForm);
      // The first style has another base than the other two, so one cast cannot serve all three.
      ClickAt(f0 ? f0->btnCancel : dynamic_cast<TLoginFormT<TSkinForm>*>(LoginForm)->btnCancel, 10, 10);
    });
    EXPECT_FALSE(style == 0 ? TfrmLogin::Execute() : style == 1 ? TfrmLogin2::Execute(false) : TfrmLogin3::Execute());
    EXPECT_TRUE(Application->Terminated());
    // Execute leaves the form alive after it closes, and the next style needs the global free.
    delete LoginForm;
  }
  // with a main window it only closes
  Application->SetTerminated(false);
  auto* main = new TForm(Application);
  Application->SetMainForm(main);
  // Escape must act like the Cancel button.
  WhenModal([] { Key(VK_ESCAPE); });
  EXPECT_FALSE(TfrmLogin3::Execute());
  EXPECT_FALSE(Application->Terminated());
  // The application must let go of the form before it is deleted, or it would keep a pointer to
  // freed memory.
  Application->SetMainForm(nullptr);
  delete main;
}

TEST_F(LoginDialogs, TabsGuestPanelAndTheStickwiseChoice) {
  MakeLogin();
  TBoxAnswerer boxes;
  auto* f = Make3();
  // Mode is the index of the tab: 0 for standard and 2 for guest.
  EXPECT_EQ(f->Mode(), 0);
  EXPECT_TRUE(f->btnFullMode->Down());
  EXPECT_TRUE(f->chbInVisible->Visible());
  EXPECT_FALSE(f->pnlGuest->Visible());
  EXPECT_TRUE(Shot(f, "login3-standard.png"));
  ClickAt(f->btnGuestMode, 20, 10);
  EXPECT_EQ(f->Mode(), 2);
  EXPECT_TRUE(f->btnGuestMode->Down());
  EXPECT_FALSE(f->btnFullMode->Down());
  EXPECT_TRUE(f->pnlGuest->Visible());
  EXPECT_FALSE(f->chbInVisible->Visible());
  EXPECT_TRUE(f->btnGuestLogin->Focused());
  EXPECT_TRUE(Shot(f, "login3-guest.png"));
  ClickAt(f->btnPastePixMode, 20, 10);
  // The refused click must keep the guest tab, not fall back to the first one.
  EXPECT_EQ(f->Mode(), 2) << "the Stickwise tab is not in this build";
  EXPECT_TRUE(f->btnGuestMode->Down());
  EXPECT_EQ(boxes.Texts(), std::vector<WideString>{NotBuiltText});
  ClickAt(f->lbGuestToFull, 10, 6);
  EXPECT_EQ(f->Mode(), 0);
  // the guest login: guest mode, nothing remembered, everything but Cancel off
  ClickAt(f->btnGuestMode, 20, 10);
  // Both are set beforehand so that the guest login has something to clear.
  SysLogin->AutoLogin = true;
  SysLogin->LoginInvisible = true;
  ClickAt(f->btnGuestLogin, 20, 10);
  EXPECT_EQ(SysLogin->WorkMode, wmGuest);
  EXPECT_FALSE(SysLogin->AutoLogin);
  EXPECT_FALSE(SysLogin->LoginInvisible);
  EXPECT_TRUE(SysLogin->SaveLoginMode);
  EXPECT_EQ(SysLogin->LoginState, lsLoggingIn);
  EXPECT_FALSE(f->btnGuestLogin->Enabled());
  EXPECT_FALSE(f->btnOk->Enabled());
  // The login to the silent port would not end by itself, so it is stopped before the fixture
  // takes things down.
  SysLogin->CancelLogin();
}

TEST_F(LoginDialogs, ShowFillsFromTheLoginManager) {
  MakeLogin();
  // In guest mode the stored password stays out of the box. A saved Stickwise mode falls back to
  // tab 0 with one message, and there the password is shown as in the standard mode.
  struct Case {
    uint8_t WorkMode;
    bool AutoLogin;
    int Mode;            // style 2's tab
    bool PasswordShown;  // the stored password in the box
    bool Message;        // a saved Stickwise mode is said not to be built
  } cases[] = {
      {wmStandard, true, 0, true, false},
      {wmStandard, false, 0, true, false},
      {wmGuest, false, 2, false, false},
      {wmStickwise, false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.WorkMode));
    TBoxAnswerer boxes;
    // With the account name empty, the dialog shows the user id instead.
    SysLogin->AccountName = "";
    SysLogin->UserId = "20002";
    SysLogin->WorkMode = c.WorkMode;
    SysLogin->Password = u"stored";
    SysLogin->AutoLogin = c.AutoLogin;
    SysLogin->LoginInvisible = true;
    auto* f = new TfrmLogin3(Application);
    int top = f->Top();
    f->Show();
    Pump();
    EXPECT_EQ(f->cbUserName->Text(), u"20002");
    EXPECT_EQ(f->edPassword->Text(), c.PasswordShown ? u"stored" : u"");
    EXPECT_EQ(f->cbAutoLogin->Checked(), c.AutoLogin);
    EXPECT_TRUE(f->chbInVisible->Checked());
    EXPECT_EQ(f->Mode(), c.Mode);
    EXPECT_FALSE(f->HistoryChanged) << "filling the account is no change";
    // The focus is checked only on the standard tab, the one that shows the password box.
    if (c.Mode == 0) { EXPECT_TRUE(f->edPassword->Focused()); }
    EXPECT_EQ(boxes.Texts().size(), c.Message ? 1u : 0u);
    (void)top;
    delete f;
  }
}

}  // namespace

namespace {

// The dialogs with the program's own skin, as the data module loads it.
class SkinnedLogin : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so a missing skin file is reported
  // once and not as a row of wrong pixels.
  void SetUp() override {
    Application->SetTerminated(false);
    SkinEngine->SetSkinPath(Utf8ToWide(std::string(FOT_BIN_DIR) + "/Skin"));
    for (const char16_t* f : {u"ControlSkin", u"ControlSkin2", u"pictures"}) ASSERT_TRUE(SkinEngine->LoadSkinFile(f));
  }
  void TearDown() override {
    // The form is deleted before the skin path changes, as its controls are drawn with that skin.
    delete LoginForm;
    SkinEngine->SetSkinPath(u"");
  }
  TTestIni Ini{"[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n"};
};

// The label of a check box or radio button shows what lies beside it.
void ExpectLabelOnBackground(TWinControl* Form, TWinControl* Box) {
  SCOPED_TRACE(WideToUtf8(Box->Name()));
  ASSERT_TRUE(Box->Visible());
  // Both samples lie in the same row of pixels, so a background that changes from top to bottom
  // does not matter. For a box at 20,20 they are the form's pixels 18,21 and 35,21. The background
  // must be even across those 17 columns.
  const COLORREF beside = fttest::At(Form, Box->Left() - 2, Box->Top() + 1);
  // between the glyph and the caption, clear of the focus frame
  EXPECT_EQ(fttest::At(Box, 15, 1), beside);
}

// Whether the glyph of Box shows a mark inside its frame (the check or the
// dot): any inner pixel that is not the glyph's own fill.
bool GlyphMarked(TWinControl* Box) {
  // The glyph is 13 pixels high and centred: in a box 17 high it starts at row 2. The fill is read
  // at column 2, row 8, and compared with columns 3 to 9 of rows 5 to 11. A skin whose fill is not
  // one flat colour would count as marked.
  const int top = (Box->ClientHeight() - 13) / 2;
  const COLORREF fill = fttest::At(Box, 2, top + 6);
  for (int y = top + 3; y < top + 10; ++y)
    for (int x = 3; x < 10; ++x)
      if (fttest::At(Box, x, y) != fill) return true;
  return false;
}

TEST_F(SkinnedLogin, GlyphsShowTheCheckedState) {
  TForm form(nullptr);
  form.SetBounds(10, 10, 300, 80);
  auto* check = new TZNCheckBox(&form);
  check->SetParent(&form);
  check->SetCaption(u"记住密码");
  check->SetBounds(10, 10, 120, 17);
  auto* radio = new TZNRadioButton(&form);
  radio->SetParent(&form);
  radio->SetCaption(u"完整模式");
  radio->SetBounds(150, 10, 120, 17);
  form.Show();
  Pump();
  // The unchecked state comes first, because it proves that the empty glyph is evenly filled;
  // without that the later checks would mean little.
  EXPECT_FALSE(GlyphMarked(check));
  EXPECT_FALSE(GlyphMarked(radio));
  check->SetChecked(true);
  radio->SetChecked(true);
  // The new state is visible only after the paint messages have been served.
  Pump();
  EXPECT_TRUE(GlyphMarked(check));
  EXPECT_TRUE(GlyphMarked(radio));
  EXPECT_TRUE(Shot(&form, "skinned-checked.png"));
}

TEST_F(SkinnedLogin, CheckBoxLabelsShowTheDialogsBackground) {
  // A plain check box takes its parent's colour, not one of the skin.
  {
    TForm plain(nullptr);
    plain.SetBounds(10, 10, 200, 80);
    // A colour of the test's own, so a match cannot come from a default or from the skin.
    plain.SetColor(static_cast<TColor>(RGB(200, 230, 200)));
    auto* c = new TZNCheckBox(&plain);
    c->SetParent(&plain);
    c->SetCaption(u"记住密码");
    c->SetBounds(20, 20, 120, 17);
    plain.Show();
    Pump();
    EXPECT_EQ(c->Color(), plain.Color());
    ExpectLabelOnBackground(&plain, c);
  }
  auto* f0 = new TfrmLogin(Application);
  f0->Show();
  Pump();
  EXPECT_TRUE(Shot(f0, "login-skinned.png"));
  ExpectLabelOnBackground(f0, f0->cbAutoLogin);
  // Each style is deleted before the next is made, since LoginForm can point to one dialog only.
  // The last one is left to TearDown.
  delete f0;
  auto* f1 = new TfrmLogin2(Application);
  f1->Show();
  Pump();
  EXPECT_TRUE(Shot(f1, "login2-skinned.png"));
  // The list names its type because the boxes need not share one class, and the compiler could not
  // then work it out.
  for (TWinControl* c : std::initializer_list<TWinControl*>{f1->cbAutoLogin, f1->chbInVisible, f1->chbFullMode,
                                                           f1->chbPastePixMode})
    ExpectLabelOnBackground(f1, c);
  delete f1;
  // the boxes over the tab frame show the frame
  auto* f2 = new TfrmLogin3(Application);
  f2->Show();
  Pump();
  EXPECT_TRUE(Shot(f2, "login3-skinned.png"));
  for (TWinControl* c : std::initializer_list<TWinControl*>{f2->cbAutoLogin, f2->chbInVisible})
    ExpectLabelOnBackground(f2, c);
}

}  // namespace
