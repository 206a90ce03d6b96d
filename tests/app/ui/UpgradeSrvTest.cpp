// The service upgrade: amounts of Snapora币, the offer list, and the dialog
// against the stand-in's offers, balances and purchase answers.
#include "app/ui/UpgradeSrv.h"

#include "tests/app/ui/SettingsHarness.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using settingstest::SettingsPeers;

namespace {

TEST(CoinAmount, DecimalTextsInTenThousandths) {
  struct Case {
    const char16_t* Text;
    TCoinAmount Amount;
  } cases[] = {
      {u"30", 300000},        {u"30.0001", 300001}, {u" 0.5 ", 5000},      {u"12.34565", 123457},
      {u"12.34564", 123456},  {u"-2.5", -25000},    {u"abc", 0},          {u"", 0},
      {u"1.2.3", 0},          {u".", 0},            {u"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCoinAmount(c.Text), c.Amount) << WideToUtf8(c.Text);
  EXPECT_EQ(FormatCoinAmount(300001), u"30.0001");
  // Trailing zeros are dropped: 1205000 / 10000 is 120.5000, written as "120.5".
  EXPECT_EQ(FormatCoinAmount(1205000), u"120.5");
  EXPECT_EQ(FormatCoinAmount(0), u"0");
}

TEST(ServiceList, ServiceChildrenInOrder) {
  // The second offer has its tag in capitals and unreadable numbers: it is still listed, with
  // price and days 0. The balance and the unrelated tag between the offers add no items.
  auto reply = ParseXMLString(
      "<Fotarin>1<account_balance>9</account_balance>"
      "<service><sid>a</sid><name>一个月</name><price>30.5</price><unit>月</unit><service_expire_days>30"
      "</service_expire_days></service><other/>"
      "<SERVICE><sid>b</sid><name>bad days</name><price>x</price><service_expire_days>soon</service_expire_days>"
      "</SERVICE></Fotarin>");
  ASSERT_TRUE(reply);
  TServiceList list;
  list.LoadFromXML(reply.get());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->sid, "a");
  EXPECT_EQ(list.Items(0)->name, u"一个月");
  EXPECT_EQ(list.Items(0)->price, 305000);
  EXPECT_EQ(list.Items(0)->unit, u"月");
  EXPECT_EQ(list.Items(0)->service_expire_days, 30);
  EXPECT_EQ(list.Items(1)->sid, "b");
  EXPECT_EQ(list.Items(1)->price, 0);
  EXPECT_EQ(list.Items(1)->service_expire_days, 0);
  // An index outside the list gives null on either side, so callers can test the result instead of
  // the range.
  EXPECT_EQ(list.Items(2), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
  // a new load replaces the old items
  auto none = ParseXMLString("<Fotarin>1<account_balance>9</account_balance></Fotarin>");
  list.LoadFromXML(none.get());
  EXPECT_EQ(list.Count(), 0);
}

class UpgradePeers : public SettingsPeers {
protected:
  // Shows the dialog and starts the request for its offers. The reply comes later, so a test has
  // to wait before it looks at the list or the button. The user id is set first because the
  // purchase button depends on it.
  TfrmUpgradeSrv* Open(const std::string& User) {
    auto* f = new TfrmUpgradeSrv(Application);
    f->SetUserId(Utf8ToWide(User));
    f->Show();
    f->RequestServices();
    return f;
  }
  // Each line is "sid|name|price|unit|days". An empty list is sent as an explicit "nooffers",
  // since an empty form would carry no instruction at all.
  bool Offers(const std::vector<std::string>& Lines) {
    std::vector<std::pair<std::string, std::string>> form;
    for (const auto& l : Lines) form.emplace_back("offer", l);
    if (form.empty()) form.emplace_back("nooffers", "1");
    return Service->SetUpgrade(form);
  }
  bool Balance(const std::string& User, const std::string& Amount) {
    return Service->SetUpgrade({{"user", User}, {"balance", Amount}});
  }
  void TearDown() override {
    // Goes through the global and not a test's own pointer: it is null once a purchase has closed
    // the dialog, and still set when a failed assertion left the test early.
    delete frmUpgradeSrv;
    SettingsPeers::TearDown();
  }
};

TEST_F(UpgradePeers, TheBalanceMustCoverThePrice) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  // The second price is one unit above the balance, 300001 against 300000. It shows that equal
  // amounts suffice and that the comparison loses no decimals.
  ASSERT_TRUE(Offers({"m1|一个月|30|月|30", "m2|贵一点|30.0001|月|30", "y1|一年|300|年|365"}));
  ASSERT_TRUE(Balance(user, "30"));
  TfrmUpgradeSrv* f = Open(user);
  ASSERT_TRUE(WaitFor([&] { return f->chbUpgradeItem->Items()->Count() == 3; }));
  EXPECT_EQ(f->Balance(), 300000);
  EXPECT_EQ(f->chbUpgradeItem->ItemIndex(), 0);
  struct Case {
    int Index;
    bool Enabled;
    const char16_t* Hint;
  } cases[] = {
      {0, true, u"你目前拥有30个Snapora币，一个月需要30个Snapora币\r\n\r\n可以下载"},
      {1, false, u"你目前拥有30个Snapora币，贵一点需要30.0001个Snapora币\r\n\r\n请取得足够的Snapora币"},
      {2, false, u"你目前拥有30个Snapora币，一年需要300个Snapora币\r\n\r\n请取得足够的Snapora币"},
  };
  for (const auto& c : cases) {
    f->chbUpgradeItem->SetItemIndex(c.Index);
    // The handler is called directly to bring the button and the hint in line with the new index.
    f->chbUpgradeItemSelect(f->chbUpgradeItem);
    EXPECT_EQ(f->btnOk->Enabled(), c.Enabled) << c.Index;
    EXPECT_EQ(f->edHints->Text(), c.Hint) << c.Index;
  }
  f->chbUpgradeItem->SetItemIndex(0);
  f->chbUpgradeItemSelect(f->chbUpgradeItem);
  vcltest::Pump();
  RECT r;
  GetWindowRect(f->Handle(), &r);
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(comctltest::OutPath("settings-upgrade.png"), &r));
  // without a user id nothing can be bought, whatever the balance
  f->SetUserId(u"");
  f->chbUpgradeItemSelect(f->chbUpgradeItem);
  EXPECT_FALSE(f->btnOk->Enabled());
}

TEST_F(UpgradePeers, NoOffersOrAFailedRequestLeaveNothingToBuy) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  ASSERT_TRUE(Balance(user, "500"));
  struct Case {
    const char* Name;
    std::vector<std::string> Offers;
    const char* Fault;
  } cases[] = {
      {"no offers", {}, nullptr},
      {"false root", {"m1|一个月|30|月|30"}, "false"},
      {"server error", {"m1|一个月|30|月|30"}, "500"},
      {"time-out", {"m1|一个月|30|月|30"}, "delay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Offers(c.Offers));
    if (c.Fault) {
      ASSERT_TRUE(Service->Fault("service.update_service_request", c.Fault, 1, "2500"));
    }
    // Cleared so that the wait below cannot be met by the reply of the previous round.
    Received.clear();
    TfrmUpgradeSrv* f = Open(user);
    ASSERT_TRUE(WaitReceived("update_service_request"));
    EXPECT_EQ(f->chbUpgradeItem->Items()->Count(), 0);
    EXPECT_FALSE(f->btnOk->Enabled());
    // A failed request for offers is silent; the empty list and the disabled button are its only
    // signs.
    EXPECT_TRUE(TakeBoxes().empty());
    delete f;
    // Resets the service between rounds, so that a fault or an offer of this one does not reach
    // the next.
    Service->Clear();
  }
}

TEST_F(UpgradePeers, PurchaseAnswers) {
  std::string user;
  ASSERT_TRUE(SignIn(user, "pay-pw 1"));
  ASSERT_TRUE(Offers({"m1|一个月|30|月|30"}));
  struct Case {
    const char* Name;
    const char* Balance;   // set after the offers came
    const char16_t* Password;
    const char* Fault;     // of the purchase
    const char* FaultArg;
    const char16_t* Box;
    bool Closed;
  } cases[] = {
      {"wrong password", "100", u"nope", nullptr, "", u"密码错误,升级失败.", false},
      {"balance spent meanwhile", "10", u"pay-pw 1", nullptr, "", u"帐号余额不足,升级失败.", false},
      {"system error", "100", u"pay-pw 1", "body", "1", u"系统错误,升级失败.", false},
      {"unknown code", "100", u"pay-pw 1", "body", "7", u"升级服务失败.", false},
      {"error page", "100", u"pay-pw 1", "body", "<html>busy</html>", u"升级服务失败.", false},
      {"no answer", "100", u"pay-pw 1", "500", "", u"升级服务失败.", false},
      // (the late answer refuses, so that it buys nothing behind the test's back)
      {"time-out", "100", u"nope", "delay", "2500", u"升级服务超时.", false},
      {"bought", "100", u"pay-pw 1", nullptr, "", u"升级服务成功.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Enough to enable the button when the dialog loads. The case's own balance is set only after
    // that, so with "10" the dialog still believes in 100 and the refusal has to come from the
    // service.
    ASSERT_TRUE(Balance(user, "100"));
    TfrmUpgradeSrv* f = Open(user);
    ASSERT_TRUE(WaitFor([&] { return f->btnOk->Enabled(); }));
    ASSERT_TRUE(Balance(user, c.Balance));
    if (c.Fault) {
      // Applies to the purchase request alone, for one call; the offers have already arrived.
      ASSERT_TRUE(Service->Fault("service.update_service_response", c.Fault, 1, c.FaultArg));
    }
    f->edPassword->SetText(c.Password);
    f->btnOkClick(f->btnOk);
    EXPECT_FALSE(f->btnOk->Enabled()) << "no second purchase while one is out";
    EXPECT_EQ(NextBox(), c.Box);
    if (c.Closed) {
      // A successful purchase makes the dialog free itself, so f must not be used or deleted from
      // here on. The other answers leave it open, and the test deletes it.
      EXPECT_TRUE(WaitFor([] { return frmUpgradeSrv == nullptr; }));
    } else {
      EXPECT_TRUE(f->btnOk->Enabled()) << "the user may try again";
      EXPECT_EQ(frmUpgradeSrv, f);
      delete f;
    }
  }
  // one purchase went through, for the offer and the price of the list
  auto state = ParseXMLString(Service->State());
  ASSERT_TRUE(state);
  TXMLTag* purchases = state->GetFirstTag(u"purchases");
  ASSERT_TRUE(purchases);
  // Eight attempts were made and only the last may be recorded; a refused or failed one that
  // bought something would raise the count.
  ASSERT_EQ(purchases->ChildTags()->Count(), 1);
  EXPECT_EQ(purchases->ChildTags()->GetTag(0)->GetAttribute(u"sid"), u"m1");
  EXPECT_EQ(purchases->ChildTags()->GetTag(0)->GetAttribute(u"price"), u"30");
  // the password went form-encoded: letters and digits kept, the blank as "+"
  auto sent = Requests("update_service_response");
  ASSERT_FALSE(sent.empty());
  // The last request is that of the "bought" case. In its password "pay-pw 1" the hyphen becomes
  // %2D and the blank becomes "+".
  EXPECT_NE(sent.back().first.find("sid=m1&transaction_number=1&passwd=pay%2Dpw+1"), std::string::npos)
      << ::testing::PrintToString(sent);
}

TEST_F(UpgradePeers, EmptyChoicesAreAskedFor) {
  std::string user;
  ASSERT_TRUE(SignIn(user));
  ASSERT_TRUE(Offers({"m1|一个月|30|月|30"}));
  ASSERT_TRUE(Balance(user, "100"));
  TfrmUpgradeSrv* f = Open(user);
  ASSERT_TRUE(WaitFor([&] { return f->btnOk->Enabled(); }));
  // Blanks alone count as no password.
  f->edPassword->SetText(u"   ");
  f->btnOkClick(f->btnOk);
  EXPECT_EQ(TakeBoxes(), std::vector<WideString>{u"请输入密码"});
  f->chbUpgradeItem->SetItemIndex(-1);
  // The password is still blank here, yet the one message asks for the item: the choice is checked
  // before the password.
  f->btnOkClick(f->btnOk);
  EXPECT_EQ(TakeBoxes(), std::vector<WideString>{u"请选择升级项目"});
  // Both refusals happen in the dialog, before anything is sent.
  EXPECT_TRUE(Requests("update_service_response").empty());
}

}  // namespace
