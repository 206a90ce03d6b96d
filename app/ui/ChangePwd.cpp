/*
 * Lets the user change the account password, from a settings page or from a small dialog of its
 * own. Both build the same three fields with one helper and hand them to a TPasswordChange member,
 * which tests the input, posts it over the shared HTTP session and handles the reply. Bind has to
 * run before Submit, because Submit reads the fields without a null test. While a request is out
 * the fields stay disabled, so the text read after success is still the text that was sent.
 */
#include "app/ui/ChangePwd.h"

#include "JabberCore/JabberSession.h"
#include "Pub/HttpGet.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumRes.h"
#include "app/login/SysLogin.h"
#include "app/ui/ConfigUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

TfrmChangePwd* frmChangePwd = nullptr;

namespace {

constexpr int MinPasswordLength = 6;

TLabel* FieldLabel(TWinControl* Parent, TComponent* Owner, const char16_t* Name, const char16_t* Text, int Left,
                   int Top) {
  auto* l = new TLabel(Owner);
  l->SetName(Name);
  l->SetParent(Parent);
  l->SetBounds(Left, Top + 4, 84, 14);
  l->SetCaption(Text);
  return l;
}

TZNEdit* PasswordEdit(TWinControl* Parent, TComponent* Owner, const char16_t* Name, int MaxLength, int Left,
                      int Top) {
  auto* e = new TZNEdit(Owner);
  e->SetName(Name);
  e->SetParent(Parent);
  e->SetBounds(Left + 90, Top, 170, 21);
  e->SetMaxLength(MaxLength);
  e->SetPasswordChar(u'*');
  return e;
}

// VCL raises an exception when SetFocus is called on a hidden or disabled control, hence the
// CanFocus test.
void Focus(TWinControl* Control) {
  if (Control && Control->CanFocus()) Control->SetFocus();
}

}  // namespace

// The edits sit 90 pixels right of Left: the dialog passes 30 and 28, so they land at x 120 and y
// 28, 63 and 98. An old password may have 64 characters, a new one 16.
void MakePasswordFields(TWinControl* Parent, TComponent* Owner, int Left, int Top, TZNEdit*& OldPwd,
                        TZNEdit*& NewPwd, TZNEdit*& Repeat) {
  FieldLabel(Parent, Owner, u"lbOldPwd", u"原密码：", Left, Top);
  OldPwd = PasswordEdit(Parent, Owner, u"edOldPwd", 64, Left, Top);
  FieldLabel(Parent, Owner, u"lbNewPwd", u"新密码：", Left, Top + 35);
  NewPwd = PasswordEdit(Parent, Owner, u"edNewPwd", 16, Left, Top + 35);
  FieldLabel(Parent, Owner, u"lbRepeat", u"确认新密码：", Left, Top + 70);
  Repeat = PasswordEdit(Parent, Owner, u"edRepeat", 16, Left, Top + 70);
}

// ---- the change ------------------------------------------------------------------

TPasswordChange::~TPasswordChange() {
  // The reply is bound to this object, so a request still out must be dropped before the object
  // goes.
  if (THttpGet* http = SessionHttpGet()) http->CancelOwner(this);
}

void TPasswordChange::Bind(TZNEdit* OldPwd, TZNEdit* NewPwd, TZNEdit* Repeat, TControl* Button) {
  FOld = OldPwd, FNew = NewPwd, FRepeat = Repeat, FButton = Button;
}

void TPasswordChange::SetEnabled(bool Value) {
  for (TControl* c : {static_cast<TControl*>(FOld), static_cast<TControl*>(FNew), static_cast<TControl*>(FRepeat),
                      FButton})
    if (c) c->SetEnabled(Value);
}

bool TPasswordChange::Submit() {
  const WideString oldPwd = FOld->Text(), newPwd = FNew->Text();
  if (oldPwd.empty()) {
    ShowDialogWarning(u"您还未输入原密码");
    Focus(FOld);
    return false;
  }
  if (newPwd.empty()) {
    ShowDialogWarning(u"您还未输入新密码。");
    Focus(FNew);
    return false;
  }
  // Blanks at either end do not count here: five letters with a blank on each side have size 7 but
  // trim to 5 and are refused. The comparison and the request below use the text as typed.
  if (Trim(newPwd).size() < MinPasswordLength) {
    ShowDialogWarning(Format(u"密码长度不能小于%d位.", {MinPasswordLength}));
    Focus(FNew);
    return false;
  }
  if (newPwd != FRepeat->Text()) {
    ShowDialogWarning(u"两次输入的密码不相同，请再次确认。");
    Focus(FRepeat);
    return false;
  }
  // The password the chat session signed in with is the one in force.
  const WideString current = JabberSession ? JabberSession->Password() : SysLogin ? SysLogin->Password : u"";
  if (oldPwd != current) {
    ShowDialogWarning(u"原密码不正确。");
    Focus(FOld);
    return false;
  }
  THttpGet* http = SessionHttpGet();
  if (!http) return false;
  SetEnabled(false);
  FPending = true;
  http->PostXMLParams(TSysLogin::ApiUrl("/my/index.php?module=user&submod=user&method=modify_pass&rt=xml"),
                      {u"Fotarin", u"oldpass", oldPwd, u"newpass", newPwd},
                      MakeMethod<&TPasswordChange::Replied>(this));
  // True means the request went out; whether the password changed is known only in Replied.
  return true;
}

void TPasswordChange::Replied(TObject*, uint8_t Status, TXMLTag* Reply) {
  // The state is reset first, so that each early return below leaves the fields usable again.
  FPending = false;
  SetEnabled(true);
  if (Status == hrsTimedOut) {
    ShowDialogWarning(u"修改密码超时。");
    return;
  }
  if (Status != hrsSucceeded || !Reply) {
    ShowDialogWarning(u"修改密码出现错误。");
    return;
  }
  // Text that is no number becomes 0 and takes the default branch; 1 is the one answer that counts
  // as success.
  switch (StrToIntDef(Trim(Reply->GetData()), 0)) {
    case -1: ShowDialogWarning(u"原密码不正确"); break;
    case 1: {
      if (SysLogin) SysLogin->SetPassword(FNew->Text());
      ShowDialogInfo(u"修改密码成功。");
      // Comes last, because the dialog's handler closes the form that contains this object.
      if (OnChanged) OnChanged();
      break;
    }
    // 0 and every answer the service does not define: the change did not
    // happen, and the user is told so.
    default: ShowDialogWarning(u"修改密码出现错误。"); break;
  }
}

// ---- the settings page -------------------------------------------------------------------

TfrmChangePwd2::TfrmChangePwd2(TComponent* AOwner) : TFrame(AOwner) {
  BeginLoading();
  SetName(u"frmChangePwd2");
  SetBounds(0, 0, 420, 300);
  MakePasswordFields(this, this, 24, 24, edOldPwd, edNewPwd, edRepeat);
  lblPwdProtect = new TZNLabel(this);
  lblPwdProtect->SetName(u"lblPwdProtect");
  lblPwdProtect->SetParent(this);
  lblPwdProtect->SetBounds(114, 136, 100, 14);
  lblPwdProtect->SetCaption(u"密码保护设置");
  lblPwdProtect->SetIsHyperLink(true);
  lblPwdProtect->OnClick = [this](TObject* S) { lblPwdProtectClick(S); };
  Loaded();
  // The page has no button of its own; SetEnabled skips the null pointer.
  FChange.Bind(edOldPwd, edNewPwd, edRepeat, nullptr);
}

TfrmChangePwd2::~TfrmChangePwd2() = default;

void TfrmChangePwd2::lblPwdProtectClick(TObject*) {
  if (!SysLogin) return;
  OpenURL(HostUrl(ServiceWebHost(), "/my/index.php?module=user&submod=user&method=info_protect&rt=client&auth_id=" +
                                        URLEncode(SysLogin->GetAuthId())),
          true, 3, 0, 0);
}

// ---- the dialog ---------------------------------------------------------------------------

TfrmChangePwd::TfrmChangePwd(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmChangePwd");
  SetCaption(u"修改密码");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientSize(332, 192);
  MakePasswordFields(this, this, 30, 28, edOldPwd, edNewPwd, edRepeat);
  BtnOK = new TZNButton(this);
  BtnOK->SetName(u"BtnOK");
  BtnOK->SetParent(this);
  BtnOK->SetBounds(150, 150, 75, 25);
  BtnOK->SetCaption(u"确定");
  BtnOK->SetDefault(true);
  BtnOK->OnClick = [this](TObject* S) { BtnOKClick(S); };
  BtnCancel = new TZNButton(this);
  BtnCancel->SetName(u"BtnCancel");
  BtnCancel->SetParent(this);
  BtnCancel->SetBounds(236, 150, 75, 25);
  BtnCancel->SetCaption(u"取消");
  BtnCancel->SetCancel(true);
  BtnCancel->OnClick = [this](TObject* S) { BtnCancelClick(S); };
  // Closing destroys the dialog, whose destructor clears frmChangePwd, so the next ShowDialog
  // builds a fresh one.
  OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  Loaded();
  FChange.Bind(edOldPwd, edNewPwd, edRepeat, BtnOK);
  FChange.OnChanged = [this] {
    SetModalResult(mrOk);
    Close();
  };
  frmChangePwd = this;
}

TfrmChangePwd::~TfrmChangePwd() {
  if (frmChangePwd == this) frmChangePwd = nullptr;
}

TfrmChangePwd* TfrmChangePwd::ShowDialog(TComponent* Owner) {
  // The constructor stores the new dialog in frmChangePwd, so the result of new is not needed
  // here. While one is open, Owner is ignored.
  if (!frmChangePwd) new TfrmChangePwd(Owner);
  frmChangePwd->Show();
  return frmChangePwd;
}

void TfrmChangePwd::BtnOKClick(TObject*) { FChange.Submit(); }

void TfrmChangePwd::BtnCancelClick(TObject*) { Close(); }
