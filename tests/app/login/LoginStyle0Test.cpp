// The login dialog with the proxy area on the headless screen.
#include <gtest/gtest.h>

#include "Pub/HttpThreadPool.h"
#include "app/login/Login.h"
#include "platform/vcl/Graphics.h"
#include "tests/app/login/DialogKit.h"
#include "tests/app/login/RecordingHost.h"

using fttest::ClickAt;
using fttest::Pump;
using logintest::Shot;
using logintest::TBoxAnswerer;
using logintest::TTestIni;

namespace {

// Drives the login dialog through its own controls and checks its proxy area: how it opens and
// closes, which boxes a proxy kind enables, what the login button accepts, and what arrives in
// SysLogin->ProxyInfo. Each test starts with a new login manager and a dialog shown over it. A
// test that needs another dialog deletes F and stores the new one there, because TearDown deletes
// whatever F holds.
class ProxyLogin : public ::testing::Test {
protected:
  void SetUp() override {
    // The host is in place before the manager exists and is cleared only after the manager is
    // deleted, so a call to the shell has a target in between.
    ShellHost = &Host;
    SysLogin = new TSysLogin();
    SysLogin->NoServerLog = true;
    F = new TfrmLogin(Application);
    F->Show();
    Pump();
  }
  void TearDown() override {
    // The dialog goes before the manager it works with. The globals are then nulled, since Host
    // dies with the fixture.
    delete F;
    delete SysLogin;
    SysLogin = nullptr;
    ShellHost = nullptr;
    FreeHttpThreadPool();
    // Application outlives the test, so a terminated flag left set would carry over into the next
    // one.
    Application->SetTerminated(false);
  }
  // As a member it is built before SetUp runs, so the settings exist when the manager is created.
  TTestIni Ini{"[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n"};
  TRecordingHost Host;
  TfrmLogin* F = nullptr;
};

TEST_F(ProxyLogin, TheAreaOpensAndClosesAtTheBevelAndAppliesTheRule) {
  EXPECT_FALSE(F->ProxyOpen());
  EXPECT_EQ(F->ClientHeight(), F->bvlProxy->Top());
  EXPECT_EQ(F->btnProxy->Caption(), u"高级↓");
  EXPECT_TRUE(Shot(F, "login-closed.png"));
  struct Case {
    int Kind;
    bool UseIE;
    bool TypeOn, BoxesOn;
    // The box holds 1234 before the click. Kinds 1 and 2 replace that with 80 and 1080, even with
    // UseIE set; kind 0 leaves 1234 standing.
    const char16_t* Port;  // after the toggle
  } cases[] = {
      {1, false, true, true, u"80"},
      {2, false, true, true, u"1080"},
      {0, false, true, false, u"1234"},
      {2, true, false, false, u"1080"},
  };
  // The cases share one dialog, so the clicks go open, close, open, close, and the rule is checked
  // in both directions.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Kind << " " << c.UseIE);
    F->cbProxyType->SetItemIndex(c.Kind);
    F->chbUseIEProxy->SetChecked(c.UseIE);
    F->edProxyPort->SetText(u"1234");
    const bool was = F->ProxyOpen();
    ClickAt(F->btnProxy, 10, 10);
    EXPECT_NE(F->ProxyOpen(), was);
    EXPECT_EQ(F->ClientHeight(),
              F->ProxyOpen() ? F->bvlProxy->Top() + F->bvlProxy->Height() + 10 : F->bvlProxy->Top());
    EXPECT_EQ(F->btnProxy->Caption(), F->ProxyOpen() ? u"高级↑" : u"高级↓");
    EXPECT_EQ(F->cbProxyType->Enabled(), c.TypeOn);
    for (TZNEdit* e : {F->edProxyHost, F->edProxyPort, F->edProxyUser, F->edProxyPwd, F->edProxyDomain}) {
      EXPECT_EQ(e->Enabled(), c.BoxesOn) << WideToUtf8(e->Name());
      EXPECT_EQ(e->Color(), c.BoxesOn ? clWindow : clBtnFace) << WideToUtf8(e->Name());
    }
    EXPECT_EQ(F->edProxyPort->Text(), c.Port);
  }
  // Four toggles from closed end closed, so this click opens the area for the picture. The
  // condition keeps that right if a case is added.
  if (!F->ProxyOpen()) ClickAt(F->btnProxy, 10, 10);
  EXPECT_TRUE(Shot(F, "login-proxy-open.png"));
}

TEST_F(ProxyLogin, AnHttpProxyNeedsItsHostAndPort) {
  struct Case {
    int Kind;
    const char16_t *Host, *Port;
    const char16_t* Message;  // nullptr: the login starts
    bool FocusHost;
  } cases[] = {
      {1, u"", u"8080", u"请输入代理服务器", true},
      {1, u"  ", u"8080", u"请输入代理服务器", true},
      {1, u"proxy.example", u"", u"请输入代理服务器端口", false},
      {1, u"proxy.example", u" ", u"请输入代理服务器端口", false},
      // only the HTTP kind is checked here
      {2, u"", u"", nullptr, false},
      {0, u"", u"", nullptr, false},
      {1, u"proxy.example", u"8080", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Kind << " '" << WideToUtf8(c.Host) << "' '" << WideToUtf8(c.Port) << "'");
    TBoxAnswerer boxes;
    // A rejected case leaves its area open, so the next one needs a new dialog to start closed.
    delete F;
    auto* f = F = new TfrmLogin(Application);
    f->Show();
    Pump();
    f->cbUserName->SetText(u"a@b");
    f->edPassword->SetText(u"pw");
    f->cbProxyType->SetItemIndex(c.Kind);
    f->cbProxyTypeChange(f->cbProxyType);
    // Host and port go in after the rule has run, because applying it can write the kind's default
    // port, and some cases need that box empty.
    f->edProxyHost->SetText(c.Host);
    f->edProxyPort->SetText(c.Port);
    ASSERT_FALSE(f->ProxyOpen());
    SysLogin->ProxyInfo = TZNProxyInfo();
    // No case uses kind 9, so finding c.Kind afterwards proves that this click wrote it. A
    // leftover 0 would let the kind 0 case pass without a handover.
    SysLogin->ProxyInfo.Kind = 9;
    ClickAt(f->btnOk, 10, 10);
    if (c.Message) {
      EXPECT_EQ(boxes.Texts(), std::vector<WideString>{c.Message});
      EXPECT_TRUE(f->ProxyOpen()) << "the area opens to show the box at fault";
      EXPECT_TRUE((c.FocusHost ? f->edProxyHost : f->edProxyPort)->Focused());
      EXPECT_FALSE(f->Busy());
    } else {
      // handed over; the refused login may have said so since
      EXPECT_EQ(SysLogin->ProxyInfo.Kind, c.Kind);
      // The two input messages begin with these words, so a box about the failed login is
      // tolerated and a complaint about the input is not.
      for (const WideString& t : boxes.Texts()) EXPECT_NE(t.rfind(u"请输入", 0), 0u) << WideToUtf8(t);
      EXPECT_FALSE(f->ProxyOpen());
    }
  }
}

TEST_F(ProxyLogin, TheProxyIsHandedOverAndTheRuleHoldsAfterARefusal) {
  TBoxAnswerer boxes;
  F->cbUserName->SetText(u"a@b");
  F->edPassword->SetText(u"pw");
  F->cbProxyType->SetItemIndex(2);
  F->cbProxyTypeChange(F->cbProxyType);
  F->edProxyHost->SetText(u"127.0.0.1");
  F->edProxyPort->SetText(u"1");
  F->edProxyUser->SetText(u"u");
  F->edProxyPwd->SetText(u"p");
  F->edProxyDomain->SetText(u"corp");
  F->btnOk->Click();
  EXPECT_TRUE(F->Busy());
  EXPECT_EQ(SysLogin->ProxyInfo.Kind, 2);
  EXPECT_EQ(SysLogin->ProxyInfo.Host, "127.0.0.1");
  EXPECT_EQ(SysLogin->ProxyInfo.Port, "1");
  EXPECT_EQ(SysLogin->ProxyInfo.User, "u");
  EXPECT_EQ(SysLogin->ProxyInfo.Password, "p");
  EXPECT_EQ(SysLogin->ProxyInfo.Domain, "corp");
  EXPECT_FALSE(SysLogin->UseIEProxy);
  // nothing listens at the proxy: the dialog again, with the proxy rule
  // back on its boxes; only a wrong password puts the focus in the password
  for (int i = 0; i < 4000 && F->Busy(); ++i) {
    // Both calls are needed: one handles window messages, the other runs what worker threads
    // queued for the main thread, waiting up to 5 ms. 4000 rounds bound the wait to roughly 20
    // seconds.
    Application->ProcessMessages();
    CheckSynchronize(5);
  }
  ASSERT_FALSE(F->Busy());
  EXPECT_TRUE(F->btnOk->Enabled());
  EXPECT_TRUE(F->edProxyHost->Enabled());
  EXPECT_FALSE(F->edPassword->Focused());
  // the desktop's proxy: every box off, also once the dialog is enabled again
  F->chbUseIEProxy->SetChecked(true);
  F->cbProxyTypeChange(F->chbUseIEProxy);
  // Puts manager and dialog in the state of a running login, so that the wrong password result
  // (stage 0, code 3) can be delivered by hand.
  SysLogin->SetLoginState(lsLoggingIn);
  F->SetBusy(true);
  SysLogin->OnLoginResult(0, 3);
  EXPECT_TRUE(F->edPassword->Focused());
  EXPECT_FALSE(F->cbProxyType->Enabled());
  EXPECT_FALSE(F->edProxyHost->Enabled());
}

TEST_F(ProxyLogin, ShowFillsTheStoredProxy) {
  // The dialog from SetUp was shown before anything was stored, so a new one has to be shown to
  // pick the values up.
  delete F;
  TZNProxyInfo stored;
  stored.Kind = 1;
  stored.Host = "web.example";
  stored.Port = "3128";
  stored.User = "me";
  stored.Password = "pw";
  stored.Domain = "office";
  SysLogin->SetProxyInfo(stored);
  SysLogin->SetUseIEProxy(false);
  F = new TfrmLogin(Application);
  F->Show();
  Pump();
  EXPECT_EQ(F->cbProxyType->ItemIndex(), 1);
  EXPECT_EQ(F->cbProxyType->Text(), u"HTTPS代理");
  EXPECT_EQ(F->edProxyHost->Text(), u"web.example");
  EXPECT_EQ(F->edProxyPort->Text(), u"3128") << "the stored port, not the kind's default";
  EXPECT_EQ(F->edProxyUser->Text(), u"me");
  EXPECT_EQ(F->edProxyPwd->Text(), u"pw");
  EXPECT_EQ(F->edProxyDomain->Text(), u"office");
  EXPECT_TRUE(F->edProxyDomain->Enabled());
  EXPECT_FALSE(F->ProxyOpen()) << "the area starts closed";
}

}  // namespace
