/*
 * Builds the login dialog that carries its proxy settings on the same form, in an area that a
 * button opens and closes by changing the client height. The shared login steps come from
 * TLoginFormT, which calls back here: FillFromLogin loads the proxy boxes when the dialog is
 * shown, ValidateProxy checks them on OK, and HandOver passes them to SysLogin before the login
 * starts. Execute keeps one dialog in LoginForm and shows it again on later calls.
 */
#include "app/login/Login.h"

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Graphics.h"

namespace {

// The links' colour.
constexpr TColor LinkColor = static_cast<TColor>(0x008E3C05);

}  // namespace

// A dialog of another class is deleted before the new one is made: each constructor saves
// SysLogin's result handler and each destructor puts the saved one back, so overlapping lifetimes
// would mix the handlers up.
bool TfrmLogin::Execute() {
  auto* f = dynamic_cast<TfrmLogin*>(LoginForm);
  if (!f) {
    delete LoginForm;
    f = new TfrmLogin(Application);
  }
  return f->ShowModal() == mrOk;
}

TfrmLogin::TfrmLogin(TComponent* AOwner) : TLoginFormT<TSkinForm2>(AOwner, 0) {
  BeginLoading();
  SetName(u"frmLogin");
  SetCaption(u"Snapora登录");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetFormStyle(fsStayOnTop);
  SetPosition(poScreenCenter);
  Font()->SetName(u"宋体");
  Font()->SetSize(9);
  SetClientSize(362, 386);
  SetSkinName(u"Login");
  PopupToOwner = false;
  SetDoubleBuffered(true);

  CreateCommonControls();
  lblUserName->SetBounds(40, 60, 76, 14);
  cbUserName->SetBounds(120, 56, 170, 21);
  lbRegister->SetBounds(298, 60, 60, 14);
  lblPassword->SetBounds(40, 92, 76, 14);
  edPassword->SetBounds(120, 88, 170, 21);
  lbForgotPwd->SetBounds(298, 92, 64, 14);
  cbAutoLogin->SetBounds(120, 120, 90, 17);
  for (TZNLabel* l : {lbRegister, lbForgotPwd}) {
    l->SetIsHyperLink(true);
    l->SetUnderLineType(hlCover);
    // TColor holds 0x00BBGGRR, so 0x008E3C05 is blue 8E, green 3C, red 05: a dark blue.
    l->SetActiveFontColor(LinkColor);
    l->SetInactiveFontColor(LinkColor);
    l->Font()->SetColor(LinkColor);
  }
  btnProxy = new TZNButton(this);
  btnProxy->SetName(u"btnProxy");
  btnProxy->SetParent(this);
  btnProxy->SetBounds(20, 156, 70, 25);
  btnProxy->OnClick = [this](TObject* S) { btnProxyClick(S); };
  btnOk->SetBounds(190, 156, 75, 25);
  btnCancel->SetBounds(272, 156, 75, 25);

  bvlProxy = new TBevel(this);
  bvlProxy->SetName(u"bvlProxy");
  bvlProxy->SetParent(this);
  bvlProxy->SetBounds(10, 196, 342, 180);
  // The domain goes with the other boxes here, whatever the kind.
  CreateProxyBoxes(this, false);
  struct Place {
    TControl* Control;
    int Left, Top, Width, Height;
  } places[] = {
      {lblProxyType, 24, 214, 76, 14},    {cbProxyType, 100, 210, 120, 21},  {chbUseIEProxy, 230, 212, 118, 17},
      {lblProxyHost, 24, 246, 76, 14},    {edProxyHost, 100, 242, 150, 21},  {lblProxyPort, 258, 246, 36, 14},
      {edProxyPort, 294, 242, 50, 21},    {lblProxyUser, 24, 278, 76, 14},   {edProxyUser, 100, 274, 150, 21},
      {lblProxyPwd, 24, 310, 76, 14},     {edProxyPwd, 100, 306, 150, 21},   {lblProxyDomain, 24, 342, 76, 14},
      {edProxyDomain, 100, 338, 150, 21},
  };
  for (const Place& p : places) p.Control->SetBounds(p.Left, p.Top, p.Width, p.Height);
  for (TLabel* l : {lblProxyType, lblProxyHost, lblProxyPort, lblProxyUser, lblProxyPwd, lblProxyDomain})
    l->SetTransparent(true);
  chbUseIEProxy->SetTransparent(true);
  Loaded();

  // The lists keep their entries in their windows.
  HandleNeeded();
  // The order counts: ValidateProxy tests for index 1, the HTTPS entry.
  FillProxyKinds({u"不使用代理", u"HTTPS代理", u"SOCK5代理"});
  ApplyProxyRule();
  LoadHistory();
  SetProxyOpen(false);
}

void TfrmLogin::CreateParams(TCreateParams& Params) {
  TLoginFormT<TSkinForm2>::CreateParams(Params);
  // Set after the base call, which would otherwise overwrite it.
  Params.WndParent = GetDesktopWindow();
}

void TfrmLogin::LoadSkin() {
  if (SkinEngine) SkinEngine->LoadSkinFile(u"Login");
  TLoginFormT<TSkinForm2>::LoadSkin();
}

void TfrmLogin::SetProxyOpen(bool Value) {
  FProxyOpen = Value;
  btnProxy->SetCaption(Value ? u"高级↑" : u"高级↓");
  // Open, the height is 196 + 180 + 10 = 386; closed, it ends at the bevel's top, 196, which
  // leaves the boxes below the edge.
  SetClientSize(ClientWidth(), Value ? bvlProxy->Top() + bvlProxy->Height() + 10 : bvlProxy->Top());
}

void TfrmLogin::btnProxyClick(TObject*) {
  SetProxyOpen(!FProxyOpen);
  cbProxyTypeChange(btnProxy);
}

void TfrmLogin::SetBusy(bool Busy) {
  TLoginFormT<TSkinForm2>::SetBusy(Busy);
  // Enabling every child turned on boxes the rule keeps off.
  if (!Busy) ApplyProxyRule();
}

bool TfrmLogin::ValidateProxy() {
  if (cbProxyType->ItemIndex() != 1) return true;
  // True when the box is blank, the reverse of Missing, which returns false. The area is opened
  // first so that the box Missing focuses is in view.
  auto missing = [this](TZNEdit* Box, const WideString& What) {
    if (!Trim(Box->Text()).empty()) return false;
    if (!FProxyOpen) SetProxyOpen(true);
    return !Missing(What, Box);
  };
  if (missing(edProxyHost, u"代理服务器")) return false;
  if (missing(edProxyPort, u"代理服务器端口")) return false;
  return true;
}

void TfrmLogin::HandOver() {
  // The domain and the desktop's proxy are carried as the proxy dialog
  // carries them, so what the user sees here is what the login uses.
  SysLogin->SetProxyInfo(GetProxy());
  SysLogin->SetUseIEProxy(chbUseIEProxy->Checked());
}

void TfrmLogin::FillFromLogin() { SetProxy(SysLogin->ProxyInfo, SysLogin->UseIEProxy); }
