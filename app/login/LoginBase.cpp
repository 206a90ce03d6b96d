/*
 * Holds what the login dialogs share: the common controls, the account history, the checks and the
 * login's course. On OK, btnOkClick validates, makes the dialog busy, hands the fields to SysLogin
 * and starts the login; the outcome comes back through OnLoginResult to LoginResult, which closes
 * the dialog with mrOk or enables it again. Derived constructors call CreateCommonControls before
 * they place the controls, and LoadHistory once the window exists. FFilling marks changes made by
 * code, so that the change handlers do not take them for the user's.
 */
#include "app/login/LoginBase.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "Pub/IniFunc.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumRes.h"
#include "app/login/ProxyConfig.h"
#include "app/ui/DataModule.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Graphics.h"

namespace {

// A message of the form's own, posted by FormActivate and caught in WndProc.
constexpr UINT WM_FIRSTNOTICES = WM_APP + 0x121;
constexpr const char16_t* HistorySection = u"Login History";
constexpr const char* RetakePath = "/my/index.php?module=user&submod=account&method=retake";

// An e-mail address is told by its @ alone; everything else must pass as an account number.
bool ValidAccount(const WideString& Account) {
  return Account.find(u'@') != WideString::npos || IsAccountNumber(WideToAnsi(Account));
}

}  // namespace

// COM starts a local server with -Embedding or /Embedding on its command line. The search begins
// at 1 because parameter 0 is the program itself, and case is ignored, so "/embedding" counts too.
bool StartedAsAutomationServer() {
  for (int i = 1, n = WideParamCount(); i <= n; ++i) {
    WideString p = WideParamStr(i);
    if (p.size() > 1 && (p[0] == u'-' || p[0] == u'/') && WideSameText(p.substr(1), u"Embedding")) return true;
  }
  return false;
}

// The settings dialog works on copies, so cancelling it leaves SysLogin as it was. Saving comes
// last, when both values are in place.
void EditLoginProxy(TComponent* Owner) {
  if (!SysLogin) return;
  TZNProxyInfo info = SysLogin->ProxyInfo;
  bool ie = SysLogin->UseIEProxy;
  if (!EditProxySettings(Owner, info, ie)) return;
  SysLogin->SetUseIEProxy(ie);
  SysLogin->SetProxyInfo(info);
  SysLogin->SaveSettings();
}

template <class B>
TLoginFormT<B>::TLoginFormT(TComponent* AOwner, int AStyle) : B(AOwner), Style(AStyle) {
  // Only one dialog at a time; the login loop frees it.
  LoginForm = this;
  if (SysLogin) {
    // The earlier handler is kept for the destructor to put back. The new one captures this
    // dialog, so it must not stay in SysLogin after the dialog is gone.
    FPrevLoginResult = SysLogin->OnLoginResult;
    SysLogin->OnLoginResult = [this](int Stage, int Code) { LoginResult(Stage, Code); };
  }
  this->OnShow = [this](TObject* S) { FormShow(S); };
  this->OnActivate = [this](TObject* S) { FormActivate(S); };
  this->OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
}

template <class B>
TLoginFormT<B>::~TLoginFormT() {
  if (SysLogin) SysLogin->OnLoginResult = FPrevLoginResult;
  if (LoginForm == this) LoginForm = nullptr;
}

// Makes the controls without bounds: each derived constructor places them after this call. The
// form owns them and frees them.
template <class B>
void TLoginFormT<B>::CreateCommonControls() {
  auto label = [this](const WideString& Name, const WideString& Caption) {
    auto* l = new TLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetTransparent(true);
    return l;
  };
  lblUserName = label(u"lblUserName", u"帐号/邮箱：");
  cbUserName = new TZNComboBox(this);
  cbUserName->SetName(u"cbUserName");
  cbUserName->SetParent(this);
  cbUserName->SetAutoComplete(false);
  cbUserName->OnChange = [this](TObject* S) { cbUserNameChange(S); };
  cbUserName->OnSelect = [this](TObject* S) { cbUserNameSelect(S); };
  cbUserName->OnKeyPress = [this](TObject* S, WideChar& K) { cbUserNameKeyPress(S, K); };
  lblPassword = label(u"lblPassword", u"登录密码：");
  edPassword = new TZNEdit(this);
  edPassword->SetName(u"edPassword");
  edPassword->SetParent(this);
  edPassword->SetPasswordChar(u'*');
  edPassword->OnKeyPress = [this](TObject* S, WideChar& K) { edPasswordKeyPress(S, K); };
  cbAutoLogin = new TZNCheckBox(this);
  cbAutoLogin->SetName(u"cbAutoLogin");
  cbAutoLogin->SetParent(this);
  cbAutoLogin->SetCaption(u"记住密码");
  // The check boxes show what lies under them (a skin frame, a picture).
  cbAutoLogin->SetTransparent(true);
  auto link = [this](const WideString& Name, const WideString& Caption) {
    auto* l = new TZNLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetTransparent(true);
    l->SetCursor(crHandPoint);
    return l;
  };
  lbRegister = link(u"lbRegister", u"申请帐号");
  lbRegister->OnClick = [this](TObject* S) { lbRegisterClick(S); };
  lbForgotPwd = link(u"lbForgotPwd", u"忘记密码？");
  lbForgotPwd->OnClick = [this](TObject* S) { lbForgotPwdClick(S); };
  btnOk = new TZNButton(this);
  btnOk->SetName(u"btnOk");
  btnOk->SetParent(this);
  btnOk->SetCaption(u"登录(&O)");
  btnOk->OnClick = [this](TObject* S) { btnOkClick(S); };
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"取消(&C)");
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject* S) { btnCancelClick(S); };
}

// ---- history -------------------------------------------------------------------------------

template <class B>
void TLoginFormT<B>::LoadHistory() {
  TStringList keys;
  IniReadSection(AppConfig.FileName, HistorySection, &keys);
  std::vector<WideString> accounts;
  for (int i = 0; i < keys.Count(); ++i)
    if (!keys.Strings(i).empty()) accounts.push_back(AnsiToWide(keys.Strings(i)));
  std::sort(accounts.begin(), accounts.end(),
            [](const WideString& X, const WideString& Y) { return WideCompareText(X, Y) < 0; });
  FFilling = true;
  cbUserName->Items()->Clear();
  for (const WideString& a : accounts) cbUserName->Items()->Add(a);
  cbUserName->Items()->Add(ClearHistoryEntry);
  FFilling = false;
}

// Erasing first drops accounts that have left the list. The loop stops before the last entry, the
// clear command: of four items, 0 to 2 are written. With the command alone the section stays
// empty.
template <class B>
void TLoginFormT<B>::SaveHistory() {
  IniEraseSection(AppConfig.FileName, HistorySection);
  TCustomStrings* items = cbUserName->Items();
  for (int i = 0; i + 1 < items->Count(); ++i)
    IniWriteString(AppConfig.FileName, HistorySection, items->Strings(i), IntToStr(i));
}

template <class B>
void TLoginFormT<B>::AddToHistory(const WideString& Account) {
  TCustomStrings* items = cbUserName->Items();
  if (items->IndexOf(Account) >= 0) return;
  // Goes in before the clear command: with three items the account gets index 2 and the command
  // moves to 3. An empty list would give -1, which max raises to 0.
  items->Insert(std::max(0, items->Count() - 1), Account);
  HistoryChanged = true;
}

// ---- checks and OK -------------------------------------------------------------------------

template <class B>
void TLoginFormT<B>::Warn(const WideString& Text) {
  ShowFormMsgBox(WideToAnsi(Text), MB_ICONWARNING);
}

// Returns false so that a check can return its result directly. The focus moves before the
// message, so the user is in the right box once it closes.
template <class B>
bool TLoginFormT<B>::Missing(const WideString& What, TWinControl* Box) {
  if (Box->CanFocus()) Box->SetFocus();
  Warn(u"请输入" + What);
  return false;
}

// Stops at the first failure, so the user sees one message at a time. Blanks count as no password,
// but btnOkClick passes the password on untrimmed.
template <class B>
bool TLoginFormT<B>::Validate() {
  if (!ValidateMode()) return false;
  const WideString account = Trim(cbUserName->Text());
  if (account.empty()) return Missing(u"用户名", cbUserName);
  if (!ValidAccount(account)) {
    Warn(u"无效帐号");
    return false;
  }
  if (Trim(edPassword->Text()).empty()) return Missing(u"密码", edPassword);
  return ValidateProxy();
}

template <class B>
void TLoginFormT<B>::SetBusy(bool Busy) {
  FBusy = Busy;
  // One button stays enabled so that the login can be stopped. Where Cancel is hidden, the OK
  // button takes over its caption and its job, which btnOkClick checks for first.
  if (Busy) {
    if (CancelHidden()) {
      EnableChildControls(this, false, {btnOk});
      btnOk->SetCaption(btnCancel->Caption());
    } else {
      EnableChildControls(this, false, {btnCancel});
    }
  } else {
    EnableChildControls(this, true);
    RestoreOkCaption();
  }
  this->Repaint();
}

template <class B>
void TLoginFormT<B>::RestoreOkCaption() {
  if (CancelHidden() && !FOkCaption.empty()) btnOk->SetCaption(FOkCaption);
}

template <class B>
void TLoginFormT<B>::btnOkClick(TObject*) {
  if (CancelHidden() && SysLogin && SysLogin->LoginState == lsLoggingIn) {
    btnCancelClick(btnCancel);
    return;
  }
  if (!Validate()) return;
  // Takes the dialogs that were made topmost out of that group without moving, sizing or
  // activating them.
  if (Style != 0 && this->HandleAllocated())
    SetWindowPos(this->Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Kept without the blanks around it: no account has them.
  const WideString account = Trim(cbUserName->Text());
  AddToHistory(account);
  SetBusy(true);
  if (!SysLogin) return;
  try {
    // Must come before HandOver, which may replace the standard mode with another. StartLogin
    // comes last because it needs every field set.
    SysLogin->SetWorkMode(wmStandard);
    HandOver();
    SysLogin->AccountName = WideToAnsi(account);
    SysLogin->SetUserId(WideToAnsi(account));
    SysLogin->SetPassword(edPassword->Text());
    SysLogin->AutoLogin = cbAutoLogin->Checked();
    SysLogin->StartLogin();
  } catch (...) {
    SetBusy(false);
    throw;
  }
}

// Ends the program when this is the only modal form and there is no other main form to go back to.
template <class B>
void TLoginFormT<B>::TerminateIfLast() {
  if ((this->FormState() & fsModal) && Application && Application->ModalLevel() == 1 &&
      (!Application->MainForm() || Application->MainForm() == this))
    Application->Terminate();
}

template <class B>
void TLoginFormT<B>::btnCancelClick(TObject*) {
  // An enabled OK button means that no login is running, since SetBusy disables it. That sign
  // fails where Cancel is hidden, because OK then stays enabled; there the call cancels the login
  // and leaves the dialog open.
  if (btnOk->Enabled() && !CancelHidden()) {
    this->Close();
    TerminateIfLast();
    return;
  }
  if (SysLogin) SysLogin->CancelLogin();
  SetBusy(false);
}

// Stage 1 with code 2 ends the login, as does stage 0 with code 0 in Stickwise mode. In the other
// modes stage 0 with code 0, and stage 1 with code 1, are steps on the way: neither branch runs
// and the dialog stays busy. Other codes of these stages are failures, so (1, 0) enables the
// dialog again.
template <class B>
void TLoginFormT<B>::LoginResult(int Stage, int Code) {
  const bool done = (Stage == 0 && Code == 0 && SysLogin && SysLogin->WorkMode == wmStickwise) ||
                    (Stage == 1 && Code == 2);
  if (done) {
    FBusy = false;
    this->SetModalResult(mrOk);
    return;
  }
  if ((Stage == 0 && Code != 0) || (Stage == 1 && Code != 1)) {
    SetBusy(false);
    if (Stage == 0 && (Style != 0 || Code == 3) && edPassword->CanFocus()) edPassword->SetFocus();
  }
}

// ---- keys and small handlers ---------------------------------------------------------------

template <class B>
void TLoginFormT<B>::cbUserNameChange(TObject*) {
  if (FFilling) return;
  HistoryChanged = true;
  cbAutoLogin->SetChecked(false);
  edPassword->SetText(u"");
}

template <class B>
void TLoginFormT<B>::cbUserNameSelect(TObject*) {
  if (FFilling) return;
  HistoryChanged = true;
  edPassword->SetText(u"");
  cbAutoLogin->SetChecked(false);
  TCustomStrings* items = cbUserName->Items();
  // The last entry is a command, not an account. Clearing changes only the list here; the file
  // follows in FormClose, because HistoryChanged is set.
  if (cbUserName->ItemIndex() == items->Count() - 1) {
    items->Clear();
    items->Add(ClearHistoryEntry);
    cbUserName->SetItemIndex(-1);
    cbUserName->SetText(u"");
  }
}

template <class B>
void TLoginFormT<B>::cbUserNameKeyPress(TObject*, WideChar& Key) {
  if (Key != u'\r') return;
  // Taking the key away keeps the box from beeping at Enter.
  Key = 0;
  if (edPassword->CanFocus()) edPassword->SetFocus();
}

template <class B>
void TLoginFormT<B>::edPasswordKeyPress(TObject*, WideChar& Key) {
  if (Key != u'\r') return;
  Key = 0;
  btnOk->Click();
}

template <class B>
void TLoginFormT<B>::lbRegisterClick(TObject*) {
  if (DM) DM->OpenRegisterPage();
}

template <class B>
void TLoginFormT<B>::lbForgotPwdClick(TObject*) {
  OpenURL(HostUrl(ServiceWebHost(), RetakePath), true, SW_SHOWMAXIMIZED, 0, 0);
}

// ---- showing and closing -------------------------------------------------------------------

template <class B>
void TLoginFormT<B>::FormShow(TObject*) {
  // The dialog can be shown more than once; without the flag it would climb 60 pixels each time.
  if (!FirstShown) {
    FirstShown = true;
    this->SetTop(this->Top() - 60);
  }
  if (!SysLogin) return;
  // Without this, setting the account text could run cbUserNameChange and wipe the password and
  // the remember option. FillFromLogin comes after the common fields so that a derived dialog can
  // change them.
  FFilling = true;
  const AnsiString account = SysLogin->AccountName.empty() ? SysLogin->UserId : SysLogin->AccountName;
  cbUserName->SetText(AnsiToWide(account));
  edPassword->SetText(SysLogin->Password);
  cbAutoLogin->SetChecked(SysLogin->AutoLogin);
  FillFromLogin();
  FFilling = false;
  if (!FocusOnShow()) return;
  TWinControl* focus = cbUserName->Text().empty() ? static_cast<TWinControl*>(cbUserName) : edPassword;
  this->SetActiveControl(focus);
}

template <class B>
void TLoginFormT<B>::FormActivate(TObject*) {
  if (Activated) return;
  Activated = true;
  // Shown once the activation is through, not inside it.
  PostMessageW(this->Handle(), WM_FIRSTNOTICES, 0, 0);
}

template <class B>
void TLoginFormT<B>::ShowFirstNotices() {
  if (FStickwiseAsked) {
    // Cleared before the message is shown, so the notice is not repeated.
    FStickwiseAsked = false;
    ShowNotBuiltMessage(u"贴图模式");
  }
  if (SysLogin && SysLogin->NoReLogin)
    ShowMsgBox(this->Handle(), WideToAnsi(u"该用户帐号已经在其他地方登录，系统被迫退出"), MB_ICONWARNING);
}

template <class B>
void TLoginFormT<B>::FormClose(TObject*, TCloseAction&) {
  // A dialog that goes leaves no login running behind it.
  if (this->ModalResult() != mrOk && SysLogin && SysLogin->LoginState == lsLoggingIn) SysLogin->CancelLogin();
  // An unchanged history is not written. A failed write goes to the application's handler, so it
  // does not stop the dialog from closing.
  if (!HistoryChanged) return;
  try {
    SaveHistory();
  } catch (...) {
    if (Application) Application->HandleException(this);
  }
}

template <class B>
void TLoginFormT<B>::WndProc(TMessage& Message) {
  // The frame's close ends the program as Cancel does when nothing else is
  // open.
  if (Message.Msg == WM_FIRSTNOTICES) {
    ShowFirstNotices();
    return;
  }
  // Windows uses the low four bits of the command itself, so they are masked off: 0xF063 still
  // counts as SC_CLOSE, 0xF060. The base class handles the close before the check for ending the
  // program.
  if (Message.Msg == WM_SYSCOMMAND && (Message.WParam & 0xFFF0) == SC_CLOSE) {
    B::WndProc(Message);
    TerminateIfLast();
    return;
  }
  B::WndProc(Message);
}

// The template's bodies are in this .cpp, so each base class it is used with needs a line here, or
// the program will not link.
template class TLoginFormT<TSkinForm>;
template class TLoginFormT<TSkinForm2>;
