/*
 * Lets the user buy a service upgrade: it loads the offers and the balance, shows whether the
 * balance covers the chosen offer, and sends the purchase. RequestServices starts the work;
 * ServicesReceived fills FServices and FBalance, and chbUpgradeItemSelect reads both to set the
 * hint and the OK button. btnOkClick then sends the order and PurchaseReplied turns the answer
 * into a message, closing the form on success. Both replies arrive through callbacks bound to the
 * form, so its destructor cancels what is still pending.
 */
#include "app/ui/UpgradeSrv.h"

#include <cmath>

#include "Pub/HttpGet.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumRes.h"
#include "app/login/SysLogin.h"
#include "app/ui/ConfigUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

TfrmUpgradeSrv* frmUpgradeSrv = nullptr;

// Without an Application there is nothing to show the box, and the result is 0, which is no
// button's code.
int ShowDialogBox(const WideString& Text, UINT Flags) {
  return Application ? Application->MessageBox(Text, MsgBoxCaption, Flags) : 0;
}

// Works on integers throughout, so no binary rounding enters the amount. "12.34567" gives whole
// 12, fraction 3456 and a fifth digit 7 that rounds up: 120000 + 3456 + 1 = 123457.
TCoinAmount ParseCoinAmount(const WideString& Text) {
  WideString t = Trim(Text);
  size_t i = 0;
  bool negative = false;
  // The sign is only remembered here and applied at the end, so rounding acts on the size of the
  // number: "-0.00005" becomes -1, not 0.
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
  TCoinAmount whole = 0, fraction = 0;
  int digits = 0, fractionDigits = 0;
  bool roundUp = false;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i, ++digits) {
    if (whole > (INT64_MAX - 9) / 10 / 10000) return 0;  // beyond what the amounts hold
    whole = whole * 10 + (t[i] - u'0');
  }
  if (i < t.size() && t[i] == u'.') {
    for (++i; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i, ++digits) {
      if (fractionDigits < 4) {
        fraction = fraction * 10 + (t[i] - u'0');
        // fractionDigits goes on counting past four so that the fifth digit alone decides the
        // rounding; later digits are accepted but have no effect.
        ++fractionDigits;
      } else if (fractionDigits++ == 4) {
        roundUp = t[i] >= u'5';
      }
    }
  }
  // Leftover characters or a text without digits make it no number. ".5" and "5." both pass, while
  // "." and "5 x" give 0.
  if (i != t.size() || digits == 0) return 0;
  // Short fractions are filled up to four places: "1.5" has fraction 5, which becomes 5000, so the
  // amount is 15000.
  for (int k = std::min(fractionDigits, 4); k < 4; ++k) fraction *= 10;
  // The rounding step may carry into the whole part: "0.99995" is 9999 + 1 = 10000, exactly one
  // coin.
  TCoinAmount amount = whole * 10000 + fraction + (roundUp ? 1 : 0);
  return negative ? -amount : amount;
}

// Turns 15000 back into "1.5". The double is for display only; comparisons use the integer
// amounts.
WideString FormatCoinAmount(TCoinAmount Amount) { return Format(u"%g", {static_cast<double>(Amount) / 10000.0}); }

// The range test also covers the index -1 of a combo box with nothing selected, so callers need
// only test for null. The list keeps ownership of the item.
TServiceItem* TServiceList::Items(int Index) const {
  return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

void TServiceList::LoadFromXML(TXMLTag* Reply) {
  // Clearing comes first, so a null Reply leaves an empty list. Item pointers obtained earlier are
  // invalid from here on.
  Clear();
  if (!Reply) return;
  for (TXMLTag* t : *Reply->ChildTags()) {
    if (!WideSameText(t->Name(), u"service")) continue;
    auto item = std::make_unique<TServiceItem>();
    item->sid = WideToAnsi(t->GetBasicText(u"sid"));
    item->name = t->GetBasicText(u"name");
    item->price = ParseCoinAmount(t->GetBasicText(u"price"));
    item->unit = t->GetBasicText(u"unit");
    item->service_expire_days = StrToIntDef(Trim(t->GetBasicText(u"service_expire_days")), 0);
    FItems.push_back(std::move(item));
  }
}

using namespace configkit;

TfrmUpgradeSrv::TfrmUpgradeSrv(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmUpgradeSrv");
  SetCaption(u"升级服务");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font()->SetName(u"Tahoma");
  Font()->SetSize(8);
  SetClientSize(369, 271);
  gbUpgrade = Put(this, new TZNGroupBox(this), u"gbUpgrade", 8, 6, 353, 222);
  gbUpgrade->SetCaption(u"升级服务");
  gbUpgrade->SetColor(clWhite);
  lbItem = Lbl(gbUpgrade, u"lbItem", u"请选择项目：", 14, 26);
  chbUpgradeItem = Put(gbUpgrade, new TZNComboBox(this), u"chbUpgradeItem", 120, 22, 218, 21);
  chbUpgradeItem->SetStyle(csDropDownList);
  chbUpgradeItem->OnSelect = [this](TObject* S) { chbUpgradeItemSelect(S); };
  lbUserId = Lbl(gbUpgrade, u"lbUserId", u"升级Snapora帐号：", 14, 56);
  edUserId = Put(gbUpgrade, new TZNEdit(this), u"edUserId", 120, 52, 218, 21);
  edUserId->SetReadOnly(true);
  edUserId->SetTabStop(false);
  lbPassword = Lbl(gbUpgrade, u"lbPassword", u"帐号密码：", 14, 86);
  edPassword = Put(gbUpgrade, new TZNEdit(this), u"edPassword", 120, 82, 218, 21);
  edPassword->SetPasswordChar(u'*');
  lbHints = Lbl(gbUpgrade, u"lbHints", u"说明：", 14, 116);
  edHints = Put(gbUpgrade, new TZNMemo(this), u"edHints", 14, 134, 324, 76);
  edHints->SetReadOnly(true);
  btnOk = Put(this, new TZNButton(this), u"btnOk", 200, 238, 75, 25);
  btnOk->SetCaption(u"确定");
  // OK stays off until chbUpgradeItemSelect finds an offer the balance covers.
  btnOk->SetEnabled(false);
  btnOk->OnClick = [this](TObject* S) { btnOkClick(S); };
  btnCancel = Put(this, new TZNButton(this), u"btnCancel", 286, 238, 75, 25);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject* S) { btnCancelClick(S); };
  // With caFree the form is freed after it closes, so whoever opened it must not delete it as
  // well.
  OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  // The read-only boxes look like the dialog, not like places to type.
  edHints->SetColor(Color());
  edUserId->SetColor(Color());
  Loaded();
  frmUpgradeSrv = this;
}

TfrmUpgradeSrv::~TfrmUpgradeSrv() {
  // Both callbacks are bound to this object, so pending requests have to be cancelled before it
  // goes away.
  if (THttpGet* http = SessionHttpGet()) http->CancelOwner(this);
  if (frmUpgradeSrv == this) frmUpgradeSrv = nullptr;
}

// This does not recompute the OK button. The id should be set before the offers arrive, because
// chbUpgradeItemSelect keeps the button off while the id is empty.
void TfrmUpgradeSrv::SetUserId(const WideString& UserId) { edUserId->SetText(UserId); }

void TfrmUpgradeSrv::RequestServices() {
  THttpGet* http = SessionHttpGet();
  if (!http) return;
  http->GetXML(ServiceUpgradeRequestUrl("upgrade"), MakeMethod<&TfrmUpgradeSrv::ServicesReceived>(this));
}

void TfrmUpgradeSrv::ServicesReceived(TObject*, uint8_t Status, TXMLTag* Reply) {
  // A failed request leaves the offers and the balance as they were.
  if (Status != hrsSucceeded || !Reply) return;
  // The balance must be stored before the selection below, which compares prices with it.
  FBalance = ParseCoinAmount(Reply->GetBasicText(u"account_balance"));
  FServices.LoadFromXML(Reply);
  chbUpgradeItem->Items()->BeginUpdate();
  chbUpgradeItem->Items()->Clear();
  // Entries are added in list order, so the index in the combo box is also the index in FServices;
  // btnOkClick relies on that.
  for (int i = 0; i < FServices.Count(); ++i) chbUpgradeItem->Items()->Add(FServices.Items(i)->name);
  chbUpgradeItem->Items()->EndUpdate();
  if (FServices.Count() > 0) {
    chbUpgradeItem->SetItemIndex(0);
    // Called directly so that the hint and the button match the preselected first offer without
    // waiting for the user to pick one.
    chbUpgradeItemSelect(chbUpgradeItem);
  }
}

void TfrmUpgradeSrv::chbUpgradeItemSelect(TObject*) {
  TServiceItem* item = FServices.Items(chbUpgradeItem->ItemIndex());
  if (!item) {
    btnOk->SetEnabled(false);
    return;
  }
  WideString text = Format(u"你目前拥有%s个Snapora币，%s需要%s个Snapora币",
                           {FormatCoinAmount(FBalance), item->name, FormatCoinAmount(item->price)});
  // A price equal to the balance is enough: 50000 against 50000 passes, 50001 does not.
  bool enough = item->price <= FBalance && !edUserId->Text().empty();
  btnOk->SetEnabled(enough);
  edHints->SetText(text + u"\r\n\r\n" + (enough ? u"可以下载" : u"请取得足够的Snapora币"));
}

int TfrmUpgradeSrv::Warn(const WideString& Text) { return ShowDialogWarning(Text); }
int TfrmUpgradeSrv::Inform(const WideString& Text) { return ShowDialogInfo(Text); }

void TfrmUpgradeSrv::btnOkClick(TObject*) {
  TServiceItem* item = FServices.Items(chbUpgradeItem->ItemIndex());
  if (!item) {
    Warn(u"请选择升级项目");
    if (chbUpgradeItem->CanFocus()) chbUpgradeItem->SetFocus();
    return;
  }
  // Spaces around the password are dropped, so one made up of spaces alone counts as missing.
  WideString password = Trim(edPassword->Text());
  if (password.empty()) {
    Warn(u"请输入密码");
    if (edPassword->CanFocus()) edPassword->SetFocus();
    return;
  }
  THttpGet* http = SessionHttpGet();
  if (!http) return;
  // Switched off while the request runs so that a second click cannot order twice; PurchaseReplied
  // switches it on again whatever the answer.
  btnOk->SetEnabled(false);
  // The address carries the password: it is handed to the request only,
  // never written to a log.
  http->GetString(ServiceUpgradeResponseUrl(item->sid, "1", WideToAnsi(password)), AnsiString(),
                  MakeMethod<&TfrmUpgradeSrv::PurchaseReplied>(this));
}

void TfrmUpgradeSrv::PurchaseReplied(TObject* Sender, const AnsiString& Body) {
  btnOk->SetEnabled(true);
  auto* task = dynamic_cast<THttpGetStrTask*>(Sender);
  // A sender that is not a string task carries no status and is taken as failed.
  uint8_t status = task ? task->Status : uint8_t(hrsFailed);
  AnsiString text = Trim(Body);
  // The service answers "0" for a purchase made; any other answer, even
  // over a request that went through, is a refusal with its code.
  if (text == "0") {
    Inform(u"升级服务成功.");
    SetModalResult(mrOk);
    Close();
    return;
  }
  // Checked after the "0" answer, so a confirmed purchase is not reported as timed out.
  if (status == hrsTimedOut) {
    Warn(u"升级服务超时.");
    return;
  }
  // No answer, or one that is not a code (an error page), is a failure,
  // never a purchase made.
  int32_t code = -1;
  // code is looked at only after the text has parsed as a number, so its initial -1 never reaches
  // the switch.
  if (text.empty() || !TryStrToInt(text, code)) {
    Warn(u"升级服务失败.");
    return;
  }
  switch (code) {
    case 0:
      Inform(u"升级服务成功.");
      SetModalResult(mrOk);
      Close();
      return;
    case 1: Warn(u"系统错误,升级失败."); break;
    case 2: Warn(u"密码错误,升级失败."); break;
    case 3: Warn(u"帐号余额不足,升级失败."); break;
    // The dialog stays open after a refusal, so the user can correct the password or choose
    // another offer.
    default: Warn(u"升级服务失败."); break;
  }
}

void TfrmUpgradeSrv::btnCancelClick(TObject*) { Close(); }
