/*
 * Builds the about box in code: logo, product name, build number, home-page link and a close
 * button. The constructor creates the controls between BeginLoading and Loaded, then fills in what
 * is known only at run time. The global frmAbout points to the open box and is null when there is
 * none.
 */
#include "app/ui/About.h"

#include "app/login/SysLogin.h"
#include "app/ui/DataModule.h"
#include "platform/rtl/StrUtils.h"

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(TComponent* AOwner) : TSkinForm2(AOwner) {
  BeginLoading();
  SetName(u"frmAbout");
  SetCaption(u"关于");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientSize(360, 220);
  SetSkinName(u"Login");
  imgLogo = new TZNSkinImage(this);
  imgLogo->SetName(u"imgLogo");
  imgLogo->SetParent(this);
  imgLogo->SetBounds(20, 36, 96, 96);
  lblProductName = new TLabel(this);
  lblProductName->SetName(u"lblProductName");
  lblProductName->SetParent(this);
  lblProductName->SetCaption(u"Snapora2009");
  lblProductName->SetTransparent(true);
  lblProductName->Font()->SetStyle(fsBold);
  lblProductName->SetBounds(136, 48, 200, 16);
  lbBuild = new TLabel(this);
  lbBuild->SetName(u"lbBuild");
  lbBuild->SetParent(this);
  lbBuild->SetCaption(u"Build: ");
  lbBuild->SetTransparent(true);
  lbBuild->SetBounds(136, 74, 200, 14);
  lblHomePageURL = new TZNLabel(this);
  lblHomePageURL->SetName(u"lblHomePageURL");
  lblHomePageURL->SetParent(this);
  lblHomePageURL->SetTransparent(true);
  lblHomePageURL->SetCursor(crHandPoint);
  lblHomePageURL->SetLeft(136);
  lblHomePageURL->SetTop(100);
  btnClose = new TZNButton(this);
  btnClose->SetName(u"btnClose");
  btnClose->SetParent(this);
  btnClose->SetCaption(u"关闭");
  // Lets the Escape key press this button, so it closes the box as a click does.
  btnClose->SetCancel(true);
  btnClose->SetBounds(260, 180, 80, 25);
  btnClose->OnClick = [this](TObject*) { Close(); };
  Loaded();
  imgLogo->SetSkin(u"AboutLogo", 0);
  lbBuild->SetCaption(lbBuild->Caption() + AnsiToWide(ClientVersion));
  // The address the home-page opener goes to.
  lblHomePageURL->SetCaption(AnsiToWide(TDM::WebPage("/")));
  lblHomePageURL->OnClick = [](TObject*) {
    // DM is tested at click time, because the data module may not exist then.
    if (DM) DM->OpenHomeSite();
  };
  frmAbout = this;
}

TfrmAbout::~TfrmAbout() {
  // Cleared only if it still points to this box, so destroying an older one leaves a newer one's
  // pointer intact.
  if (frmAbout == this) frmAbout = nullptr;
}
