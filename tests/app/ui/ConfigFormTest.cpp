// The settings dialog against the stand-in and prosody: its pages, the
// loads of both kinds of settings, the checks, and the save of the profile
// and of the chat server's settings together.
#include "app/ui/ConfigForm.h"

#include <filesystem>

#include "JabberCore/JabberDebug.h"
#include "JabberCore/JabberSysCfg.h"
#include "app/ui/DataModule.h"
#include "platform/rtl/Clock.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/app/ui/SettingsHarness.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using settingstest::SettingsPeers;

namespace {

// Runs the settings dialog against a live account: opening it loads the profile from the web
// service and the settings from the chat server, and the OK button stays disabled until both are
// in. The tests then fill the controls, call the click handlers directly and look at three
// results: the boxes shown, the requests the service received and the values stored in SysCfg,
// AppConfig and SysLogin. The transport tests add a scripted gateway process beside the chat
// server. A successful save closes the dialog, which sets frmConfig to null.
class ConfigPeers : public SettingsPeers {
protected:
  void TearDown() override {
    // The dialog goes before the session and the peers it works with. After a successful save the
    // pointer is already null and the delete does nothing.
    delete frmConfig;
    SettingsPeers::TearDown();
  }
  // The enabled OK button is the sign that loading is over. A time-out is recorded with EXPECT,
  // since ASSERT cannot be used in a function that returns a value, so the caller still gets the
  // form.
  TfrmConfig* Open(int Group = 0, int Item = 0) {
    TfrmConfig* f = TfrmConfig::ShowConfig(Application, JabberSession, nullptr, Group, Item);
    EXPECT_TRUE(WaitFor([&] { return f->btnOK->Enabled(); }))
        << "the profile and the settings loaded";
    return f;
  }
  void Shot(TfrmConfig* F, const std::string& Name) {
    // Pending paints are handled first, so that the picture shows the current page.
    vcltest::Pump();
    RECT r;
    GetWindowRect(F->Handle(), &r);
    EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(comctltest::OutPath("settings-" + Name + ".png"), &r));
  }
};

TEST_F(ConfigPeers, GroupsAndItemsChooseThePages) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  TfrmConfig* f = Open();
  ASSERT_TRUE(f->btnOK->Enabled()) << "both loads came";
  // The transport page is the one without a title, so its row expects an empty caption.
  struct Case {
    int Group, Item, Page;
    const char16_t* Title;
    const char* Shot;
  } cases[] = {
      {0, 0, cpBasicInfo, u"基本资料", "basic"},     {0, 1, cpContact, u"联系方式", "contact"},
      {0, 2, cpEmail, u"邮件提醒", "email"},         {0, 3, cpPassword, u"修改密码", "password"},
      {1, 0, cpBase, u"基本设置", "base"},           {1, 1, cpProxy, u"网络设置", "proxy"},
      {1, 2, cpSubscriptions, u"身份验证", "verify"}, {1, 3, cpBlockList, u"阻止名单", "blocklist"},
      {1, 4, cpMsg, u"消息", "message"},             {1, 5, cpStatus, u"状态转换", "status"},
      {1, 6, cpTransport, u"", "transport"},
  };
  for (const auto& c : cases) {
    TfrmConfig::ShowConfig(Application, JabberSession, nullptr, c.Group, c.Item);
    EXPECT_EQ(f->CurrentPage(), c.Page) << c.Group << "/" << c.Item;
    EXPECT_TRUE(f->Page(c.Page)->Visible());
    // Looks at all the pages, not just the chosen one: the page shown before must have been
    // hidden.
    for (int p = 0; p < cpPageCount; ++p) EXPECT_EQ(f->Page(p)->Visible(), p == c.Page) << p;
    EXPECT_EQ(f->tpnlBase->Caption(), c.Title) << c.Shot;
    EXPECT_TRUE(WaitFor([&] { return f->btnOK->Enabled(); }));
    Shot(f, c.Shot);
  }
  EXPECT_EQ(frmConfig, f) << "one dialog at a time";
  // the group rows are drawn by the dialog: their fill, and the text colour in the row
  TTreeNode* group = f->TabPanel->Items()->GetFirstNode();
  const TRect row = group->DisplayRect(false);
  vcltest::Pump();
  // One pixel below the row's top edge, which should show the fill and not the letters.
  EXPECT_EQ(fttest::At(f->TabPanel, row.Left + 60, row.Top + 1), RGB(230, 237, 244));
  bool text = false;
  // Letters cover only some pixels, so the scan goes over the columns 22 to 59 at the row's full
  // height and stops at the first pixel of exactly the caption's colour.
  for (int x = 22; x < 60 && !text; ++x)
    for (int y = row.Top; y < row.Bottom && !text; ++y) text = fttest::At(f->TabPanel, x, y) == RGB(15, 66, 117);
  EXPECT_TRUE(text) << "the group's caption in its colour";
}

TEST_F(ConfigPeers, ABlankNickNameKeepsTheUserOnTheFirstPage) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  // Opened on a page of the other group, so that the jump back to the basic page can be seen.
  TfrmConfig* f = Open(1, 0);
  f->frmBasicUserInfo->edNickName->SetText(u"   ");
  f->btnOKClick(f->btnOK);
  EXPECT_EQ(TakeBoxes(), std::vector<WideString>{u"请输入昵称"});
  EXPECT_EQ(f->CurrentPage(), cpBasicInfo);
  // The ampersand matters: without it the search would also find "method=modify_pass".
  EXPECT_TRUE(Requests("method=modify&").empty());
}

TEST_F(ConfigPeers, BothSavesThenTheDialogCloses) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  TfrmConfig* f = Open();
  f->frmBasicUserInfo->edNickName->SetText(u"新昵称 & 100%");
  f->frmContactInfo->edCity->SetText(u"杭州");
  f->frmContactInfo->edEmail->SetText(u"me@example.test");
  f->chbStayOnTop->SetChecked(true);
  f->chbMsgHK->SetChecked(true);
  f->rbDefHK->SetChecked(true);
  f->cbProxyType->SetItemIndex(1);
  // Setting the index from code does not count as the user's choice, so the change handler is
  // called by hand. Type 1 fills in port 80 and opens the host field.
  f->cbProxyTypeChange(f->cbProxyType);
  EXPECT_EQ(f->edProxyPort->Text(), u"80");
  EXPECT_TRUE(f->edProxyHost->Enabled());
  // the rest of the test talks to the stand-in directly: no proxy in the end
  f->edProxyPort->SetText(u"8080");
  f->edProxyHost->SetText(u"proxy.example.test");
  f->cbProxyType->SetItemIndex(0);
  f->cbProxyTypeChange(f->cbProxyType);
  EXPECT_FALSE(f->edProxyHost->Enabled());
  // Going back to type 0 only locks the fields; the port typed in is kept and not set to a default
  // again.
  EXPECT_EQ(f->edProxyPort->Text(), u"8080");
  // An extended away of 5 minutes would come before the away time of 10, so OK raises it to 10 + 1
  // = 11 before saving.
  f->edAwayTime->SetText(u"10");
  f->edXATime->SetText(u"5");
  f->btnOKClick(f->btnOK);
  EXPECT_EQ(f->edXATime->Text(), u"11") << "the extended away follows the away time";
  WideString box = NextBox();
  // One box for both messages: the part about the confirmation mail is there because the address
  // was changed.
  EXPECT_EQ(box, u"修改资料成功.\r\n\r\n您已经修改了绑定邮箱，需要邮件确认，请到[me@example.test]邮箱查收确认信.");
  EXPECT_TRUE(WaitFor([] { return frmConfig == nullptr; }));
  // the profile in the client's order, changed fields only
  auto posted = Requests("method=modify&");
  ASSERT_EQ(posted.size(), 1u);
  // On the wire the ampersand is escaped; the login manager's copy, checked below, holds the plain
  // text.
  EXPECT_NE(posted[0].second.find("<nick>新昵称 &amp; 100%</nick>"), std::string::npos) << posted[0].second;
  EXPECT_NE(posted[0].second.find("<city>杭州</city><email>me@example.test</email><old_email"), std::string::npos)
      << posted[0].second;
  EXPECT_EQ(posted[0].second.find("<homepage"), std::string::npos) << "an unchanged field stays out";
  // The face is sent although the test never touched it, unlike the homepage.
  EXPECT_NE(posted[0].second.find("<face_id>3</face_id>"), std::string::npos) << "the face as it was";
  EXPECT_EQ(SysLogin->NickName, u"新昵称 & 100%");
  // the chat server's settings, read back by a fresh load
  EXPECT_TRUE(SysCfg->ReadBool(u"generic\\formstayontop"));
  EXPECT_EQ(SysCfg->ReadInteger(u"hotkey\\hotkey"), 0);
  EXPECT_EQ(SysCfg->ReadInteger(u"away\\xatime"), 11);
  // The values read so far could come from memory alone. The flag turns true only when the
  // server's answer to the new Load has arrived, so the reads after it see what the server kept.
  bool loaded = false;
  SysCfg->OnLoaded = [&](uint8_t, TXMLTag*) { loaded = true; };
  SysCfg->Load();
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  EXPECT_TRUE(SysCfg->ReadBool(u"generic\\formstayontop"));
  EXPECT_EQ(SysCfg->ReadInteger(u"away\\awaytime"), 10);
  // the proxy reached the ini and the login manager alike
  EXPECT_EQ(AppConfig.ReadStringIn("Server", "ProxyPort", ""), "8080");
  // The kind says no proxy, yet host and port are handed on as typed, so choosing a proxy type
  // later finds them again.
  EXPECT_EQ(SysLogin->ProxyInfo.Kind, 0);
  EXPECT_EQ(SysLogin->ProxyInfo.Host, "proxy.example.test");
  EXPECT_EQ(SysLogin->ProxyInfo.Port, "8080");
  // a fresh dialog shows the stored port, and hot key 0 as the default key
  TfrmConfig* g = Open();
  EXPECT_EQ(g->edProxyPort->Text(), u"8080");
  EXPECT_TRUE(g->rbDefHK->Checked());
  EXPECT_FALSE(g->hkCustom->Enabled());
  EXPECT_EQ(g->frmBasicUserInfo->edNickName->Text(), u"新昵称 & 100%");
}

TEST_F(ConfigPeers, AnAddressAnotherAccountHasIsRefused) {
  std::string other, user;
  ASSERT_TRUE(SignIn(other));
  TfrmConfig* f = Open();
  // The first account takes the address and the number, which makes both of them occupied when the
  // second account tries them.
  f->frmContactInfo->edEmail->SetText(u"taken@example.test");
  f->frmContactInfo->edMobile->SetText(u"13900000000");
  f->btnOKClick(f->btnOK);
  EXPECT_NE(NextBox(), u"");
  WaitFor([] { return frmConfig == nullptr; });
  // The second sign-in needs a fresh dialog. If the first one closed after its save, this deletes
  // null.
  delete frmConfig;
  ASSERT_TRUE(SignIn(user));
  f = Open();
  // The address was stored in small letters and is refused with capitals too, so the comparison
  // ignores case, while the box quotes it as typed. Each row leaves the other field empty, so just
  // one of the two can be the reason.
  struct Case {
    const char16_t *Email, *Mobile, *Box;
  } cases[] = {
      {u"Taken@Example.test", u"", u"您新设定的邮箱Taken@Example.test已经存在，请换一个再试"},
      {u"", u"13900000000", u"您新绑定的手机13900000000已经被使用，请换一个再试"},
  };
  for (const auto& c : cases) {
    f->frmContactInfo->edEmail->SetText(c.Email);
    f->frmContactInfo->edMobile->SetText(c.Mobile);
    f->btnOKClick(f->btnOK);
    EXPECT_EQ(NextBox(), c.Box);
    // A refused save leaves the dialog open and unlocks OK again, which the next row relies on
    // when it reuses the same form.
    WaitFor([&] { return f->btnOK->Enabled(); });
    EXPECT_TRUE(f->btnOK->Enabled()) << "the user may correct it and press OK again";
    EXPECT_EQ(frmConfig, f);
  }
}

TEST_F(ConfigPeers, AGuestHasNoPasswordNorAddresses) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  // the account has an address and a number...
  TfrmConfig* f = Open(0, 1);
  // Saved through the normal dialog first: empty fields later then prove that the values are
  // hidden, not that the account has none.
  f->frmContactInfo->edEmail->SetText(u"guest-test@example.test");
  f->frmContactInfo->edMobile->SetText(u"13800000001");
  f->btnOKClick(f->btnOK);
  EXPECT_NE(NextBox(), u"");
  ASSERT_TRUE(WaitFor([] { return frmConfig == nullptr; }));
  // ...which a guest does not see
  SysLogin->SetWorkMode(wmGuest);
  f = Open(0, 3);
  for (TZNEdit* e : {f->frmChangePwd2->edOldPwd, f->frmChangePwd2->edNewPwd, f->frmChangePwd2->edRepeat}) {
    EXPECT_FALSE(e->Enabled());
    EXPECT_EQ(e->Color(), clBtnFace);
  }
  EXPECT_EQ(f->frmContactInfo->edEmail->Text(), u"");
  EXPECT_EQ(f->frmContactInfo->edMobile->Text(), u"");
  EXPECT_FALSE(f->frmContactInfo->edEmail->Enabled());
  EXPECT_FALSE(f->frmContactInfo->edMobile->Enabled());
  EXPECT_FALSE(f->frmEmailSubs->chbEmailSubs->Checked());
  EXPECT_FALSE(f->frmEmailSubs->chbEmailSubs->Enabled());
  Shot(f, "guest");
}

TEST_F(ConfigPeers, RepliesRemindersAndTheBlockList) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  TfrmConfig* f = Open(1, 5);
  f->chbAutoReply->SetChecked(true);
  f->chbAutoReplyClick(f->chbAutoReply);
  while (f->cbReplyIdx->Items()->Count() < 10) f->btnAddReplyClick(f->btnAddReply);
  // Drops whatever boxes the filling gave, so that the next check sees only the one for the
  // eleventh reply.
  TakeBoxes();
  f->cbReplyIdx->SetItemIndex(2);
  f->btnAddReplyClick(f->btnAddReply);
  EXPECT_EQ(TakeBoxes(), std::vector<WideString>{u"对不起,最多只能保存10条信息"});
  // reminders: above a week shows three days; off disables all but the tip
  f->frmEmailSubs->SetOptions(u"YNY", 500);
  EXPECT_EQ(f->frmEmailSubs->cbInterval->ItemIndex(), 3);
  EXPECT_EQ(f->frmEmailSubs->Option(), u"YNY");
  // Small letters are accepted and come back as capitals, so "nnn" is read as "NNN".
  f->frmEmailSubs->SetOptions(u"nnn", 1);
  EXPECT_FALSE(f->frmEmailSubs->chbCheckMyAccount->Enabled());
  EXPECT_FALSE(f->frmEmailSubs->cbInterval->Enabled());
  EXPECT_TRUE(f->frmEmailSubs->lbTips->Enabled());
  EXPECT_EQ(f->frmEmailSubs->Option(), u"NNN");
  // block list: a blocked contact shows its nick; a hand-added id goes without trace
  TfrmBlockList* b = f->frmBlockList;
  // The contact 10001 is given twice and listed once. 10002 is blocked, so it leaves the white
  // list and its block entry takes the nick, while 777 is no contact and stays a bare number. One
  // white entry remains.
  b->FillLists({u"10002", u"777"}, {u"10001(甲)", u"10002(乙)", u"10001(甲)"});
  EXPECT_EQ(b->BlockedEntries(), (std::vector<WideString>{u"10002(乙)", u"777"}));
  ASSERT_EQ(b->lbWhiteList->Items()->Count(), 1);
  // Entry 1 is 777: unblocking it adds nothing to the white list, since it was never a contact.
  // Unblocking 10002 next appends it behind 10001, at index 1.
  b->lbBlockList->SetItemIndex(1);
  b->btnUnBlockClick(b->btnUnBlock);
  EXPECT_EQ(b->lbWhiteList->Items()->Count(), 1);
  b->lbBlockList->SetItemIndex(0);
  b->btnUnBlockClick(b->btnUnBlock);
  EXPECT_EQ(b->lbWhiteList->Items()->IndexOf(u"10002(乙)"), 1);
  std::vector<WideString> asked = {u"abc", u"12345"};
  size_t next = 0;
  // Stands in for the input box; false means the user cancelled. A single click uses both answers:
  // "abc" brings the box about an invalid account and the question is asked again, then "12345" is
  // taken.
  b->AskAccount = [&](WideString& A) {
    if (next >= asked.size()) return false;
    A = asked[next++];
    return true;
  };
  b->lbAddBlockClick(b->lbAddBlock);
  EXPECT_EQ(TakeBoxes(), std::vector<WideString>{u"无效帐号"});
  EXPECT_EQ(b->BlockedEntries(), std::vector<WideString>{u"12345"});
  WideString shown;
  b->ShowUserInfo = [&](const WideString& A) { shown = A; };
  b->lbWhiteList->SetItemIndex(0);
  // The menu serves both lists. The component it popped up over tells its handlers which list's
  // selection to use, so it is set before the popup handler runs.
  b->pmBlockList->SetPopupComponent(b->lbWhiteList);
  b->pmBlockListPopup(b->pmBlockList);
  b->miPropertiesClick(b->miProperties);
  EXPECT_EQ(shown, u"10001") << "the id part, which the details window accepts";
}

TEST_F(ConfigPeers, TransportBindingAndItsTrafficLog) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  fotpeers::TempDir d;
  const std::string script = d.File("script.json");
  // the gateway takes the registration and refuses the removal
  fotpeers::WriteFile(script,
                      "[{\"expect\": \"msn-pw-1\"},"
                      " {\"send\": \"<iq type='result' id='{lastid}' from='{host}' to='{lastfrom}'>"
                      "<query xmlns='jabber:iq:register'/></iq>\"},"
                      " {\"expect\": \"<remove\"},"
                      " {\"send\": \"<iq type='error' id='{lastid}' from='{host}' to='{lastfrom}'>"
                      "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>\"}]");
  fotpeers::PythonPeer gw;
  // The gateway joins the chat server as a component, under the host name the binding is addressed
  // to. Both logs are printed if it does not start.
  ASSERT_TRUE(gw.Start(std::string(FOT_XMPP_PEERS_DIR) + "/component.py",
                       {"--server-port", std::to_string(Chat->ComponentPort()), "--host", "msn.localhost", "--secret",
                        Chat->ComponentSecret(), "--script", script}))
      << gw.Log() << Chat->ServerLog();
  std::vector<WideString> traffic;
  // The sink keeps a reference to the local list, so it is taken off again before the test ends.
  JabberDebug().SetOutput([&](const WideString& L) { traffic.push_back(L); });
  TfrmConfig* f = Open(1, 6);
  EXPECT_EQ(f->CurrentPage(), cpTransport);
  // Binding needs an account and a password; with both fields empty the button stays off.
  EXPECT_FALSE(f->btnMsnBind->Enabled());
  f->edMsnUser->SetText(u"me@hotmail.test");
  f->edMsnPwd->SetText(u"msn-pw-1");
  EXPECT_TRUE(f->btnMsnBind->Enabled());
  f->BindMsn(true);
  EXPECT_EQ(NextBox(), u"MSN帐号绑定成功，如果您输入的信息正确，MSN好友稍后会自动出现，否则请重新绑定");
  // Once bound, the account is locked and only unbinding is offered.
  EXPECT_FALSE(f->btnMsnBind->Enabled());
  EXPECT_TRUE(f->btnMsnUnBind->Enabled());
  EXPECT_FALSE(f->edMsnUser->Enabled());
  // A successful binding also stores the flag that turns the hint off.
  EXPECT_TRUE(SysCfg->ReadBool(u"transport\\nobindhint"));
  f->BindMsn(false);
  EXPECT_EQ(NextBox(), u"MSN帐号绑定错误");
  EXPECT_TRUE(f->btnMsnBind->Enabled()) << "unbound at once, whatever the gateway says";
  JabberDebug().SetOutput(nullptr);
  // the registration went out with the account, its password masked in the log
  bool sent = false;
  // The password may appear in no line of the log, whichever way it went. At least one sent
  // registration naming the account must also carry the mask, which rules out a pass because
  // nothing was logged.
  for (const WideString& l : traffic) {
    EXPECT_EQ(l.find(u"msn-pw-1"), WideString::npos) << WideToUtf8(l);
    if (l.rfind(u"Send: ", 0) == 0 && l.find(u"jabber:iq:register") != WideString::npos &&
        l.find(u"me@hotmail.test") != WideString::npos)
      sent = sent || l.find(u"<value>***</value>") != WideString::npos;
  }
  EXPECT_TRUE(sent);
  const std::string got = fotpeers::ReadFile(gw.Dir() + "/component.log");
  EXPECT_NE(got.find("msn-pw-1"), std::string::npos) << "the gateway itself gets the password";
  EXPECT_NE(got.find("<presence"), std::string::npos) << "the bound transport hears of the user";
}

namespace {

// Where the 48-pixel face Index of List shows on the screen inside R: its
// top-left corner, or (-1, -1).  Pixels the face leaves transparent are not
// compared.
TPoint FindFace(TCustomImageList* List, int Index, const RECT& R) {
  const int n = List->Width();
  TBitmap face;
  face.SetSize(n, n);
  // The face is drawn over a ground of pure magenta. Pixels still magenta afterwards were left
  // transparent by the face, and they are skipped in the comparison.
  const COLORREF key = RGB(255, 0, 255);
  face.Canvas()->Brush()->SetColor(static_cast<TColor>(key));
  face.Canvas()->FillRect(TRect(0, 0, n, n));
  List->Draw(face.Canvas(), 0, 0, Index);
  std::vector<COLORREF> want(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) want[y * n + x] = GetPixel(face.Canvas()->Handle(), x, y);
  // Both pixel lists run row by row, this one with rows of w pixels. If R is smaller than the face
  // in either direction, the loops below do not run and the result is (-1, -1).
  const std::vector<COLORREF> screen = fotwin::Headless()->ScreenPixels(R);
  const int w = R.right - R.left, h = R.bottom - R.top;
  for (int oy = 0; oy + n <= h; ++oy)
    for (int ox = 0; ox + n <= w; ++ox) {
      bool same = true;
      // i counts through the face: with n = 48, i = 50 is row 1, column 2, compared with the
      // screen pixel at (oy + 1) * w + ox + 2. The first difference ends this position.
      for (int i = 0; i < n * n && same; ++i)
        same = want[i] == key || screen[(oy + i / n) * w + ox + i % n] == want[i];
      if (same) return TPoint(R.left + ox, R.top + oy);
    }
  return TPoint(-1, -1);
}

}  // namespace

TEST_F(ConfigPeers, HeadImagesAreTheDataModulesFaces) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  // The data module with the program's skin; it takes over the signed-in
  // login manager and frees it when it goes.
  auto* dm = new TDM(nullptr);
  ShellHost = &Host;
  dm->LoadFaceImages();
  ASSERT_EQ(dm->ilFace48->Count(), 9);
  TfrmConfig* f = Open();
  TZNComboBox* cb = f->frmBasicUserInfo->cbHeadImage;
  ASSERT_EQ(cb->Items()->Count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(cb->Items()->Strings(i), IntToStr(i));
  EXPECT_EQ(cb->ItemIndex(), 3) << "the account's face";
  // the chosen face is the one shown, a face of the list
  RECT r;
  GetWindowRect(cb->Handle(), &r);
  vcltest::Pump();
  EXPECT_NE(FindFace(dm->ilFace48, 3, r).X, -1) << "face 3 in the box";
  // The counter-check: a face that is not chosen must not be found, or finding the chosen one
  // would prove nothing.
  EXPECT_EQ(FindFace(dm->ilFace48, 5, r).X, -1);
  cb->SetItemIndex(5);
  // The pixels are read from the screen, so the box has to be painted again before the search.
  cb->Invalidate();
  vcltest::Pump();
  Shot(f, "head-image");
  EXPECT_NE(FindFace(dm->ilFace48, 5, r).X, -1) << "face 5 in the box";
  EXPECT_EQ(FindFace(dm->ilFace48, 3, r).X, -1);
  // and the chosen number is what the profile gets
  f->btnOKClick(f->btnOK);
  EXPECT_NE(NextBox(), u"");
  auto posted = Requests("method=modify&");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].second.find("<face_id>5</face_id>"), std::string::npos) << posted[0].second;
  WaitFor([] { return frmConfig == nullptr; });
  // The dialog shows faces from the data module's image list, so it has to be gone before the data
  // module is deleted.
  delete frmConfig;
  delete dm;
  EXPECT_EQ(SysLogin, nullptr);
}

TEST_F(ConfigPeers, AnUnansweredBindingTimesOutAfterTwentySeconds) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  fotpeers::TempDir d;
  const std::string script = d.File("script.json");
  // the gateway takes the registration and never answers it
  fotpeers::WriteFile(script, "[{\"expect\": \"msn-pw-2\"}]");
  fotpeers::PythonPeer gw;
  ASSERT_TRUE(gw.Start(std::string(FOT_XMPP_PEERS_DIR) + "/component.py",
                       {"--server-port", std::to_string(Chat->ComponentPort()), "--host", "msn.localhost", "--secret",
                        Chat->ComponentSecret(), "--script", script}))
      << gw.Log() << Chat->ServerLog();
  TfrmConfig* f = Open(1, 6);
  f->edMsnUser->SetText(u"me");
  f->edMsnPwd->SetText(u"msn-pw-2");
  // From here on the test moves the time itself. The scope starts after the dialog has loaded, so
  // that the loading still runs on the normal clock.
  TVirtualClockScope clock;
  f->BindMsn(true);
  const std::string log = gw.Dir() + "/component.log";
  // The gateway is a separate process that does not follow the virtual clock. The registration
  // must have arrived before time is moved, so that what runs out is the wait for the answer.
  ASSERT_TRUE(WaitFor([&] { return fotpeers::ReadFile(log).find("msn-pw-2") != std::string::npos; }))
      << "the registration reached the gateway";
  // Steps of one second with a short turn of the queue after each, so that timers falling due are
  // handled on the way. 18 seconds must bring no box; four more make 22, which passes the limit of
  // twenty.
  for (int s = 0; s < 18; ++s) {
    AdvanceClock(1000);
    WaitFor(nullptr, 5);
  }
  EXPECT_TRUE(TakeBoxes().empty()) << "still waiting after 18 seconds";
  for (int s = 0; s < 4; ++s) {
    AdvanceClock(1000);
    WaitFor(nullptr, 5);
  }
  EXPECT_EQ(NextBox(2000), u"MSN帐号绑定超时");
  EXPECT_TRUE(f->btnMsnBind->Enabled()) << "not bound: the user may try again";
  EXPECT_FALSE(f->btnMsnUnBind->Enabled());
}

TEST_F(ConfigPeers, AddingABlockListEntryAsAContactAsksForItsPresence) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  TfrmConfig* f = Open(1, 3);
  TfrmBlockList* b = f->frmBlockList;
  b->FillLists({u"777"}, {u"10001(甲)"});
  std::vector<WideString> sent;
  // Only outgoing presence is collected; the rest of the traffic would spoil the count below.
  JabberDebug().SetOutput([&](const WideString& L) {
    if (L.rfind(u"Send: ", 0) == 0 && L.find(u"<presence") != WideString::npos) sent.push_back(L);
  });
  struct Case {
    TZNListBox* List;
    const char16_t* Id;
  } cases[] = {{b->lbWhiteList, u"10001"}, {b->lbBlockList, u"777"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Id));
    // Emptied for each row, so that exactly one request is counted for each click.
    sent.clear();
    c.List->SetItemIndex(0);
    b->pmBlockList->SetPopupComponent(c.List);
    // The popup handler looks at the selected entry and sets the menu items, so it runs before the
    // item's state is checked and the item clicked.
    b->pmBlockListPopup(b->pmBlockList);
    ASSERT_TRUE(b->miAddContact->Enabled());
    b->miAddContactClick(b->miAddContact);
    WaitFor([&] { return !sent.empty(); }, 2000);
    ASSERT_EQ(sent.size(), 1u);
    // the id alone at the chat server's domain, without the nick name
    EXPECT_NE(sent[0].find(WideString(c.Id) + u"@localhost"), WideString::npos) << WideToUtf8(sent[0]);
    EXPECT_EQ(sent[0].find(u"(") , WideString::npos) << WideToUtf8(sent[0]);
    EXPECT_NE(sent[0].find(u"subscribe"), WideString::npos) << WideToUtf8(sent[0]);
  }
  // Taken off before the list it writes to goes out of scope.
  JabberDebug().SetOutput(nullptr);
}

}  // namespace
