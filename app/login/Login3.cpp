/*
 * Builds the login dialog with three tabs, where FMode records the one in use. The standard tab
 * goes through the shared OK path of TLoginFormT, with HandOver adding this dialog's options
 * before the login starts. The guest tab lays a panel over the account boxes, and its button fills
 * SysLogin and starts the login itself. Both paths end in the shared LoginResult, which closes the
 * dialog or enables it again. SetMode keeps the tabs, the panel and the focus in step with FMode.
 */
#include "app/login/Login3.h"

#include "FTControl/ZNCommon.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumRes.h"
#include "app/ui/DataModule.h"
#include "platform/vcl/Graphics.h"

namespace {

constexpr const char* GuestHelpPath = "/pages/index.php?file=help_view&cid=24&id=478";

}  // namespace

bool TfrmLogin3::Execute() {
  auto* f = dynamic_cast<TfrmLogin3*>(LoginForm);
  if (!f) {
    delete LoginForm;
    f = new TfrmLogin3(Application);
  }
  return f->ShowModal() == mrOk;
}

TfrmLogin3::TfrmLogin3(TComponent* AOwner) : TLoginFormT<TSkinForm>(AOwner, 2) {
  BeginLoading();
  SetName(u"frmLogin3");
  SetCaption(u"Snapora登录");
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetPosition(poScreenCenter);
  // Lets FormKeyDown see a key before the focused control gets it.
  SetKeyPreview(true);
  Font()->SetName(u"宋体");
  Font()->SetSize(9);
  SetClientSize(366, 250);
  SetSkinName(u"Login3");
  PopupToOwner = false;
  SetDoubleBuffered(true);

  imgLogo = new TZNSkinImage(this);
  imgLogo->SetName(u"imgLogo");
  imgLogo->SetParent(this);
  imgLogo->SetBounds(0, 0, 366, 56);
  imgLogo->SetSkin(u"LoginLogo", 0);
  // Makes one tab button. The shared group index lets only one tab be down at a time, and AMode is
  // captured by value, so each button keeps its own mode number.
  auto tab = [this](const WideString& Name, const WideString& Caption, int Left, int AMode) {
    auto* b = new TZNSkinButton(this);
    b->SetName(Name);
    b->SetParent(this);
    b->SetCaption(Caption);
    b->SetBounds(Left, 60, 80, 24);
    b->SetGroupIndex(1);
    b->SetSkin(u"Login3Btns", 1);
    b->OnClick = [this, AMode](TObject*) { TabClick(AMode); };
    return b;
  };
  btnGuestMode = tab(u"btnGuestMode", u"游客登录", 12, 2);
  btnFullMode = tab(u"btnFullMode", u"标准登录", 94, 0);
  btnPastePixMode = tab(u"btnPastePixMode", u"贴图登录", 176, 1);
  imgTabFrame = new TZNSkinImage(this);
  imgTabFrame->SetName(u"imgTabFrame");
  imgTabFrame->SetParent(this);
  imgTabFrame->SetBounds(8, 84, 350, 118);
  imgTabFrame->SetSkin(u"Login3Btns", 2);
  imgTabFrame->SetStretch(true);

  CreateCommonControls();
  lblUserName->SetBounds(26, 104, 70, 14);
  cbUserName->SetBounds(100, 100, 170, 21);
  lbRegister->SetBounds(280, 104, 60, 14);
  lblPassword->SetBounds(26, 136, 70, 14);
  edPassword->SetBounds(100, 132, 170, 21);
  lbForgotPwd->SetBounds(280, 136, 70, 14);
  cbAutoLogin->SetBounds(100, 166, 80, 17);
  chbInVisible = new TZNCheckBox(this);
  chbInVisible->SetName(u"chbInVisible");
  chbInVisible->SetParent(this);
  chbInVisible->SetCaption(u"隐身登录");
  chbInVisible->SetBounds(190, 166, 80, 17);
  chbInVisible->SetTransparent(true);

  // The guest panel covers the tab frame but its border.
  pnlGuest = new TZNPanel(this);
  pnlGuest->SetName(u"pnlGuest");
  pnlGuest->SetParent(this);
  // One pixel inside the frame on each side: the frame at 8, 84 sized 350 by 118 gives a panel at
  // 9, 85 sized 348 by 116.
  pnlGuest->SetBounds(imgTabFrame->Left() + 1, imgTabFrame->Top() + 1, imgTabFrame->Width() - 2,
                      imgTabFrame->Height() - 2);
  pnlGuest->SetVisible(false);
  lblGuestWelcome = new TLabel(this);
  lblGuestWelcome->SetName(u"lblGuestWelcome");
  lblGuestWelcome->SetParent(pnlGuest);
  lblGuestWelcome->SetCaption(u"您好，欢迎您使用Snapora！");
  lblGuestWelcome->SetBounds(12, 10, 320, 14);
  lblGuestIntro = new TLabel(this);
  lblGuestIntro->SetName(u"lblGuestIntro");
  lblGuestIntro->SetParent(pnlGuest);
  lblGuestIntro->SetAutoSize(false);
  lblGuestIntro->SetWordWrap(true);
  lblGuestIntro->SetBounds(12, 30, 324, 32);
  lblGuestIntro->SetCaption(u"\u3000\u3000您可以无需注册立即以游客身份快速体验照片上传、相册管理等众多功能。");
  lblGuestIntro->Font()->SetColor(static_cast<TColor>(0x00BE3F00));
  imgGuestLine = new TZNSkinImage(this);
  imgGuestLine->SetName(u"imgGuestLine");
  imgGuestLine->SetParent(pnlGuest);
  imgGuestLine->SetBounds(12, 66, 324, 2);
  imgGuestLine->SetSkin(u"Login3Btns", 3);
  imgGuestLine->SetStretch(true);
  lbGuestDiff = new TZNLabel(this);
  lbGuestDiff->SetName(u"lbGuestDiff");
  lbGuestDiff->SetParent(pnlGuest);
  lbGuestDiff->SetCaption(u">>游客与正式用户有何区别？");
  lbGuestDiff->SetBounds(12, 76, 200, 14);
  lbGuestDiff->SetCursor(crHandPoint);
  lbGuestDiff->OnClick = [](TObject*) { OpenURL(HostUrl(ServiceWebHost(), GuestHelpPath), true, SW_SHOWMAXIMIZED, 0, 0); };
  lbGuestToFull = new TZNLabel(this);
  lbGuestToFull->SetName(u"lbGuestToFull");
  lbGuestToFull->SetParent(pnlGuest);
  lbGuestToFull->SetCaption(u">>正式会员请点此登录");
  lbGuestToFull->SetBounds(12, 96, 200, 14);
  lbGuestToFull->SetCursor(crHandPoint);
  lbGuestToFull->OnClick = [this](TObject*) { SetMode(0); };
  btnGuestLogin = new TZNButton(this);
  btnGuestLogin->SetName(u"btnGuestLogin");
  btnGuestLogin->SetParent(pnlGuest);
  btnGuestLogin->SetCaption(u"开始体验");
  btnGuestLogin->SetBounds(246, 78, 88, 28);
  btnGuestLogin->SetSkin(u"MainForm", 26);
  btnGuestLogin->OnClick = [this](TObject* S) { btnGuestLoginClick(S); };

  btnProxy = new TZNLabel(this);
  btnProxy->SetName(u"btnProxy");
  btnProxy->SetParent(this);
  btnProxy->SetCaption(u"网络设置...");
  btnProxy->SetBounds(14, 220, 80, 14);
  btnProxy->SetTransparent(true);
  btnProxy->SetCursor(crHandPoint);
  btnProxy->OnClick = [this](TObject* S) { btnProxyClick(S); };
  btnOk->SetBounds(196, 214, 75, 25);
  btnOk->SetSkin(u"Login3Btns", 0);
  btnCancel->SetBounds(280, 214, 75, 25);
  btnCancel->SetSkin(u"Login3Btns", 0);
  OnKeyDown = [this](TObject* S, WORD& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };
  Loaded();

  // Kept while the button still has its normal caption, since SetBusy may give it Cancel's.
  // RestoreOkCaption does nothing as long as this is empty.
  FOkCaption = btnOk->Caption();
  // The list keeps its entries in its window.
  HandleNeeded();
  LoadHistory();
  // FMode is still -1 here, so the call is not taken for a repeat and puts the standard tab down.
  SetMode(0);
}

void TfrmLogin3::CreateParams(TCreateParams& Params) {
  TLoginFormT<TSkinForm>::CreateParams(Params);
  Params.WndParent = nullptr;
  if (!StartedAsAutomationServer()) Params.ExStyle |= WS_EX_TOPMOST;
}

void TfrmLogin3::LoadSkin() {
  if (SkinEngine) SkinEngine->LoadSkinFile(u"Login3");
  TLoginFormT<TSkinForm>::LoadSkin();
}

// A call with the current mode changes nothing, so code that must set the buttons again has to
// reset FMode first, as TabClick does. The guest panel is brought to the front because the account
// boxes under it stay visible.
void TfrmLogin3::SetMode(int Value) {
  if (Value == FMode) return;
  FMode = Value;
  chbInVisible->SetVisible(Value == 0);
  pnlGuest->SetVisible(Value == 2);
  if (Value == 2) pnlGuest->BringToFront();
  TZNSkinButton* tab = Value == 2 ? btnGuestMode : Value == 1 ? btnPastePixMode : btnFullMode;
  tab->SetDown(true);
  if (Value == 2 && btnGuestLogin->CanFocus()) btnGuestLogin->SetFocus();
}

void TfrmLogin3::TabClick(int AMode) {
  if (AMode == 1) {
    // Not in this build: the tab the user was on stays.
    int was = FMode;
    ShowNotBuiltMessage(u"贴图模式");
    // The click has already pressed the Stickwise tab, so FMode is made invalid to get SetMode
    // past its check for a repeat. From the guest tab, was is 2 and SetMode(2) presses that tab
    // again; from -1 or 1 it goes to the standard tab.
    FMode = -1;
    SetMode(was < 0 || was == 1 ? 0 : was);
    return;
  }
  SetMode(AMode);
}

void TfrmLogin3::FillFromLogin() {
  // FormShow has just filled the password box; a guest session's password is not offered on the
  // standard tab.
  if (SysLogin->WorkMode == wmGuest) edPassword->SetText(u"");
  chbInVisible->SetChecked(SysLogin->LoginInvisible);
  if (SysLogin->WorkMode == wmStickwise) FStickwiseAsked = true;
  SetMode(SysLogin->WorkMode == wmGuest ? 2 : 0);
}

// FormShow asks after FillFromLogin, so FMode is up to date. In guest mode the account boxes lie
// under the panel and must not take the focus.
bool TfrmLogin3::FocusOnShow() { return FMode != 2; }

void TfrmLogin3::HandOver() {
  if (btnPastePixMode->Down()) SysLogin->SetWorkMode(wmStickwise);
  SysLogin->SaveLoginMode = true;
  SysLogin->LoginInvisible = chbInVisible->Checked();
}

// Does not pass through btnOkClick, so nothing is validated, no account joins the history and
// HandOver is not called; every option the login needs from here is set directly. The dialog goes
// busy before StartLogin, and an exception from it makes the dialog usable again before it goes on
// to the caller.
void TfrmLogin3::btnGuestLoginClick(TObject*) {
  if (!SysLogin) return;
  SysLogin->SetWorkMode(wmGuest);
  SysLogin->SaveLoginMode = true;
  SysLogin->LoginInvisible = false;
  SysLogin->AutoLogin = false;
  SetBusy(true);
  try {
    SysLogin->StartLogin();
  } catch (...) {
    SetBusy(false);
    throw;
  }
}

void TfrmLogin3::btnProxyClick(TObject*) { EditLoginProxy(this); }

void TfrmLogin3::FormKeyDown(TObject*, WORD& Key, TShiftState) {
  if (Key != VK_ESCAPE) return;
  // Zero marks the key as handled, so that the focused control does not act on it as well.
  Key = 0;
  btnCancelClick(btnCancel);
}
