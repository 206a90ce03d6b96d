/*
 * Builds the login dialog that also asks for a work mode and offers to sign in invisibly. The
 * shared flow in TLoginFormT calls the overrides here: FillFromLogin when the dialog is shown,
 * then on OK ValidateMode before the account and password checks, and HandOver just before the
 * login starts. FPasteOnly ties them together: it picks the logo, hides the choice and makes
 * HandOver ask for the Stickwise mode.
 */
#include "app/login/Login2.h"

#include "Pub/ZNUtils.h"
#include "app/login/LoginModule.h"
#include "app/ui/DataModule.h"

bool TfrmLogin2::Execute(bool PasteOnly) {
  auto* f = dynamic_cast<TfrmLogin2*>(LoginForm);
  if (!f) {
    delete LoginForm;
    f = new TfrmLogin2(Application);
    // The Stickwise mode is not in this build: the dialog says so and
    // offers the standard login.
    if (PasteOnly) ShowNotBuiltMessage(u"贴图模式");
  }
  return f->ShowModal() == mrOk;
}

TfrmLogin2::TfrmLogin2(TComponent* AOwner) : TLoginFormT<TSkinForm>(AOwner, 1) {
  BeginLoading();
  SetName(u"frmLogin2");
  SetCaption(u"Snapora登录");
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetPosition(poScreenCenter);
  Font()->SetName(u"Tahoma");
  Font()->SetSize(9);
  SetClientSize(420, 233);
  SetSkinName(u"Login2");
  PopupToOwner = false;
  SetDoubleBuffered(true);
  SetCustomFrame(true);

  imgLogo = new TZNSkinImage(this);
  imgLogo->SetName(u"imgLogo");
  imgLogo->SetParent(this);
  imgLogo->SetBounds(0, 0, 420, 60);
  imgLogo->SetSkin(u"LoginLogo", 0);
  lbLoginModule = new TZNLabel(this);
  lbLoginModule->SetName(u"lbLoginModule");
  lbLoginModule->SetParent(this);
  lbLoginModule->SetCaption(u"工作模式：");
  lbLoginModule->SetBounds(30, 72, 70, 14);
  lbLoginModule->SetTransparent(true);
  lbLoginModule->SetCursor(crHandPoint);
  lbLoginModule->OnClick = [this](TObject* S) { lbLoginModuleClick(S); };
  chbFullMode = new TZNRadioButton(this);
  chbFullMode->SetName(u"chbFullMode");
  chbFullMode->SetParent(this);
  chbFullMode->SetCaption(u"完整模式");
  chbFullMode->SetBounds(110, 70, 90, 17);
  chbFullMode->SetTabStop(false);
  chbFullMode->SetTransparent(true);
  chbPastePixMode = new TZNRadioButton(this);
  chbPastePixMode->SetName(u"chbPastePixMode");
  chbPastePixMode->SetParent(this);
  chbPastePixMode->SetCaption(u"贴图模式");
  chbPastePixMode->SetBounds(210, 70, 90, 17);
  chbPastePixMode->SetTransparent(true);
  chbPastePixMode->OnClick = [this](TObject* S) { chbPastePixModeClick(S); };

  CreateCommonControls();
  lblUserName->SetBounds(30, 100, 76, 14);
  cbUserName->SetBounds(110, 96, 180, 21);
  lbRegister->SetBounds(300, 100, 70, 14);
  lblPassword->SetBounds(30, 130, 76, 14);
  edPassword->SetBounds(110, 126, 180, 21);
  lbForgotPwd->SetBounds(300, 130, 80, 14);
  cbAutoLogin->SetBounds(110, 156, 80, 17);
  chbInVisible = new TZNCheckBox(this);
  chbInVisible->SetName(u"chbInVisible");
  chbInVisible->SetParent(this);
  chbInVisible->SetCaption(u"隐身登录");
  chbInVisible->SetBounds(200, 156, 80, 17);
  chbInVisible->SetTransparent(true);

  btnProxy = new TZNButton(this);
  btnProxy->SetName(u"btnProxy");
  btnProxy->SetParent(this);
  btnProxy->SetCaption(u"网络设置");
  btnProxy->SetBounds(12, 196, 80, 25);
  btnProxy->OnClick = [this](TObject* S) { btnProxyClick(S); };
  btnOk->SetBounds(250, 196, 75, 25);
  btnCancel->SetBounds(334, 196, 75, 25);
  Loaded();

  // The list keeps its entries in its window.
  HandleNeeded();
  LoadHistory();
}

void TfrmLogin2::CreateParams(TCreateParams& Params) {
  TLoginFormT<TSkinForm>::CreateParams(Params);
  // Without an owner the dialog gets a taskbar button of its own. It stays above other windows
  // unless COM started the program; btnOkClick takes it out of the topmost group once the input is
  // valid.
  Params.WndParent = nullptr;
  if (!StartedAsAutomationServer()) Params.ExStyle |= WS_EX_TOPMOST;
}

void TfrmLogin2::LoadSkin() {
  if (SkinEngine) SkinEngine->LoadSkinFile(u"Login2");
  TLoginFormT<TSkinForm>::LoadSkin();
  // imgLogo starts null and is made after SetSkinName in the constructor, so a load that comes
  // earlier has no picture to set.
  if (imgLogo) imgLogo->SetSkin(u"LoginLogo", FPasteOnly ? 1 : 0);
}

void TfrmLogin2::SetPasteOnly(bool Value) {
  if (FPasteOnly == Value) return;
  // Set before the radio button is checked, so that chbPastePixModeClick returns at once if
  // checking it raises OnClick. LoadSkin at the end reads the flag too, to change the logo.
  FPasteOnly = Value;
  if (!Value) return;
  chbPastePixMode->SetChecked(true);
  chbFullMode->SetVisible(false);
  chbPastePixMode->SetVisible(false);
  lbLoginModule->SetVisible(false);
  chbInVisible->SetVisible(false);
  cbAutoLogin->SetTop(cbAutoLogin->Top() - 20);
  chbInVisible->SetTop(chbInVisible->Top() - 20);
  LoadSkin();
}

// The chooser starts from the dialog's own choice, and its answer is copied back only on OK. It is
// deleted on both paths, after the buttons have been read.
void TfrmLogin2::ChooseWorkMode() {
  auto* f = new TfrmLoginModule(this);
  try {
    f->rbnPastePixMode->SetChecked(chbPastePixMode->Checked());
    f->rbnFullMode->SetChecked(chbFullMode->Checked());
    f->UpdateOkButton();
    if (f->ShowModal() == mrOk) {
      chbPastePixMode->SetChecked(f->rbnPastePixMode->Checked());
      chbFullMode->SetChecked(f->rbnFullMode->Checked());
    }
  } catch (...) {
    delete f;
    throw;
  }
  delete f;
}

void TfrmLogin2::lbLoginModuleClick(TObject*) { ChooseWorkMode(); }

void TfrmLogin2::chbPastePixModeClick(TObject*) {
  if (FPasteOnly) return;
  ShowNotBuiltMessage(u"贴图模式");
  chbFullMode->SetChecked(true);
}

void TfrmLogin2::btnProxyClick(TObject*) { EditLoginProxy(this); }

// Validate calls this first. With no mode chosen it opens the chooser once, and warns and stops
// the login only if there is still none.
bool TfrmLogin2::ValidateMode() {
  if (FPasteOnly || chbFullMode->Checked() || chbPastePixMode->Checked()) return true;
  ChooseWorkMode();
  if (chbFullMode->Checked() || chbPastePixMode->Checked()) return true;
  ShowMsgBox(Handle(), WideToAnsi(u"请选择工作模式"), MB_ICONWARNING);
  return false;
}

void TfrmLogin2::HandOver() {
  // btnOkClick has already set wmStandard, so only the other mode needs setting here.
  if (FPasteOnly || chbPastePixMode->Checked()) SysLogin->SetWorkMode(wmStickwise);
  SysLogin->SaveLoginMode = FPasteOnly;
  SysLogin->LoginInvisible = chbInVisible->Checked();
}

void TfrmLogin2::FillFromLogin() {
  chbInVisible->SetChecked(SysLogin->LoginInvisible);
  if (FPasteOnly) return;
  // A stored Stickwise mode falls back to the full mode; the flag makes ShowFirstNotices tell the
  // user once the dialog is active.
  if (SysLogin->WorkMode == wmStickwise) FStickwiseAsked = true;
  chbFullMode->SetChecked(true);
}
