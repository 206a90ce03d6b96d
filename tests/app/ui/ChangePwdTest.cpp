// The password change of the dialog and of the settings page: the checks
// made before anything is sent, the service's answers, and a change that
// the next login (web and chat) must use.
#include "app/ui/ChangePwd.h"

#include "tests/app/ui/SettingsHarness.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using settingstest::SettingsPeers;

namespace {

// Signs a fresh account in against the settings peers, then changes its password through the modal
// dialog or through the settings page. Both carry the same three edits, so one helper fills
// either. A refusal made on the spot is read from the boxes right after the click, while the
// service's verdict comes later and is waited for. The last accepted password lives in the login
// manager, and later attempts are checked against it.
class ChangePwdPeers : public SettingsPeers {
protected:
  void TearDown() override {
    delete frmChangePwd;
    SettingsPeers::TearDown();
  }
  static void Fill(TZNEdit* Old, TZNEdit* New, TZNEdit* Repeat, const WideString& O, const WideString& N,
                   const WideString& R) {
    Old->SetText(O);
    New->SetText(N);
    Repeat->SetText(R);
  }
};

TEST_F(ChangePwdPeers, ChecksBeforeAnythingIsSent) {
  std::string user;
  ASSERT_TRUE(SignIn(user, "first-pw"));
  TfrmChangePwd* f = TfrmChangePwd::ShowDialog(Application);
  ASSERT_EQ(f, frmChangePwd);
  EXPECT_EQ(TfrmChangePwd::ShowDialog(Application), f) << "one dialog at a time";
  vcltest::Pump();
  RECT r;
  GetWindowRect(f->Handle(), &r);
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(comctltest::OutPath("settings-changepwd.png"), &r));
  EXPECT_EQ(f->edOldPwd->MaxLength(), 64);
  EXPECT_EQ(f->edNewPwd->MaxLength(), 16);
  EXPECT_EQ(f->edRepeat->PasswordChar(), u'*');
  // Each row breaks one check. "abcde" with three blanks is eight characters long and still
  // refused as shorter than six, so outer blanks do not count, whether they lead or trail. The
  // comparisons mind the case: "second-Pw" is not "second-pw".
  struct Case {
    const char16_t *Old, *New, *Repeat, *Box;
  } cases[] = {
      {u"", u"second-pw", u"second-pw", u"您还未输入原密码"},
      {u"first-pw", u"", u"", u"您还未输入新密码。"},
      {u"first-pw", u"abcde   ", u"abcde   ", u"密码长度不能小于6位."},
      {u"first-pw", u"  abcde", u"  abcde", u"密码长度不能小于6位."},
      {u"first-pw", u"second-pw", u"second-Pw", u"两次输入的密码不相同，请再次确认。"},
      {u"First-pw", u"second-pw", u"second-pw", u"原密码不正确。"},
  };
  for (const auto& c : cases) {
    Fill(f->edOldPwd, f->edNewPwd, f->edRepeat, c.Old, c.New, c.Repeat);
    f->BtnOKClick(f->BtnOK);
    // A list of exactly one box shows that the checks stop at the first failure.
    EXPECT_EQ(TakeBoxes(), std::vector<WideString>{c.Box}) << WideToUtf8(c.Box);
    EXPECT_TRUE(f->BtnOK->Enabled());
  }
  EXPECT_TRUE(Requests("modify_pass").empty());
}

TEST_F(ChangePwdPeers, TheNewPasswordHoldsForTheSessionAndTheNextLogin) {
  std::string user;
  ASSERT_TRUE(SignIn(user, "first-pw"));
  TfrmChangePwd* f = TfrmChangePwd::ShowDialog(Application);
  Fill(f->edOldPwd, f->edNewPwd, f->edRepeat, u"first-pw", u"second-pw", u"second-pw");
  f->BtnOKClick(f->BtnOK);
  // The form is locked while the request is out, so a second click cannot send it again.
  EXPECT_FALSE(f->BtnOK->Enabled());
  EXPECT_FALSE(f->edNewPwd->Enabled());
  EXPECT_EQ(NextBox(), u"修改密码成功。");
  EXPECT_TRUE(WaitFor([] { return frmChangePwd == nullptr; })) << "the dialog closes";
  auto sent = Requests("method=modify_pass");
  ASSERT_EQ(sent.size(), 1u);
  // The closing tag belongs to the expected text: the old password comes first, the new one
  // second, and nothing follows them.
  EXPECT_NE(sent[0].second.find("<oldpass>first-pw</oldpass><newpass>second-pw</newpass></Fotarin>"), std::string::npos)
      << sent[0].second;
  EXPECT_EQ(SysLogin->Password, u"second-pw");
  EXPECT_EQ(JabberSession->Password(), u"second-pw");
  // the settings page: the old password is now the new one
  auto* page = new TfrmChangePwd2(nullptr);
  Fill(page->edOldPwd, page->edNewPwd, page->edRepeat, u"first-pw", u"third-pw", u"third-pw");
  // Refused before sending: the page compares with the password the login manager now holds, not
  // the one used to sign in.
  EXPECT_FALSE(page->Submit());
  EXPECT_EQ(TakeBoxes(), std::vector<WideString>{u"原密码不正确。"});
  Fill(page->edOldPwd, page->edNewPwd, page->edRepeat, u"second-pw", u"third-pw", u"third-pw");
  EXPECT_TRUE(page->Submit());
  EXPECT_EQ(NextBox(), u"修改密码成功。");
  EXPECT_TRUE(page->edOldPwd->Enabled()) << "the page stays and takes input again";
  delete page;
  // web and chat take the newest password at the next login
  SysLogin->Logout(false);
  SysLogin->SetPassword(u"third-pw");
  SysLogin->StartLogin();
  SysLogin->WaitLogin();
  EXPECT_TRUE(SysLogin->IsLoggedIn());
  EXPECT_TRUE(JabberSession && JabberSession->IsConnected()) << "the chat account's password followed";
}

TEST_F(ChangePwdPeers, AnswersOfTheService) {
  std::string user;
  ASSERT_TRUE(SignIn(user, "first-pw"));
  // Only -1 and the time-out have a text of their own; the other answers share the general one.
  // The text for -1 has no full stop, unlike that of the dialog's own check, so the two refusals
  // can be told apart.
  struct Case {
    const char* Name;
    const char* Fault;
    const char* Arg;
    const char16_t* Box;
  } cases[] = {
      {"old password refused", "body", "<Fotarin>-1</Fotarin>", u"原密码不正确"},
      {"refused", "body", "<Fotarin>0</Fotarin>", u"修改密码出现错误。"},
      {"an answer it does not define", "body", "<Fotarin>2</Fotarin>", u"修改密码出现错误。"},
      {"not a number", "body", "<Fotarin>yes</Fotarin>", u"修改密码出现错误。"},
      {"server error", "500", "", u"修改密码出现错误。"},
      {"time-out", "delay", "2500", u"修改密码超时。"},
  };
  auto* page = new TfrmChangePwd2(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Service->Fault("user.user.modify_pass", c.Fault, 1, c.Arg));
    Fill(page->edOldPwd, page->edNewPwd, page->edRepeat, u"first-pw", u"second-pw", u"second-pw");
    ASSERT_TRUE(page->Submit());
    EXPECT_FALSE(page->edOldPwd->Enabled());
    EXPECT_EQ(NextBox(), c.Box);
    EXPECT_TRUE(page->edOldPwd->Enabled());
    // A failed change must leave the stored password alone; otherwise the next row's "first-pw"
    // would be refused before it reached the service.
    EXPECT_EQ(SysLogin->Password, u"first-pw");
  }
  delete page;
}

}  // namespace
