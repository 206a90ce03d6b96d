/*
 * Builds the small modal dialog in which one of two work modes is picked and keeps its button
 * enabled only while a radio is checked. Both radio handlers end in UpdateOkButton, and the
 * constructor calls it once after the controls exist. The skin decides how the modes are
 * described: PaintBackground draws the picture over the base background, and LoadSkin hides the
 * text labels while that picture is available.
 */
#include "app/login/LoginModule.h"

#include "FTControl/ZNSkinEngine.h"
#include "Pub/ZNUtils.h"
#include "app/ui/DataModule.h"
#include "platform/vcl/Graphics.h"

TfrmLoginModule* frmLoginModule = nullptr;

TfrmLoginModule::TfrmLoginModule(TComponent* AOwner) : TSkinForm2(AOwner) {
  BeginLoading();
  frmLoginModule = this;
  SetName(u"frmLoginModule");
  SetCaption(u"选择工作模式");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetPosition(poOwnerFormCenter);
  Font()->SetName(u"宋体");
  Font()->SetSize(9);
  SetClientSize(301, 269);
  SetDoubleBuffered(true);
  SetSkinName(u"LoginModule");

  rbnPastePixMode = new TZNRadioButton(this);
  rbnPastePixMode->SetName(u"rbnPastePixMode");
  rbnPastePixMode->SetParent(this);
  rbnPastePixMode->SetBounds(24, 52, 17, 17);
  // Over the background picture.
  rbnPastePixMode->SetTransparent(true);
  rbnPastePixMode->OnClick = [this](TObject* S) { rbnPastePixModeClick(S); };
  rbnFullMode = new TZNRadioButton(this);
  rbnFullMode->SetName(u"rbnFullMode");
  rbnFullMode->SetParent(this);
  rbnFullMode->SetBounds(24, 140, 17, 17);
  rbnFullMode->SetTransparent(true);
  rbnFullMode->OnClick = [this](TObject* S) { rbnFullModeClick(S); };
  auto name = [this](const WideString& Name, const WideString& Caption, TControl* Radio) {
    auto* l = new TLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetAutoSize(false);
    l->SetWordWrap(true);
    l->SetTransparent(true);
    // The text starts 24 to the right of its radio, at 24 + 24 = 48, and takes 60 in height: the
    // first covers 52 to 112, the second 140 to 200, which clears the button at 228.
    l->SetBounds(Radio->Left() + 24, Radio->Top(), 250, 60);
    l->SetCaption(Caption);
    return l;
  };
  lblPastePixMode = name(u"lblPastePixMode", u"贴图模式\r\n只使用贴图功能，快速取得照片的论坛和博客代码。", rbnPastePixMode);
  lblFullMode = name(u"lblFullMode", u"完整模式\r\n相册管理、照片上传、聊天等全部功能。", rbnFullMode);
  btnOK = new TZNButton(this);
  btnOK->SetName(u"btnOK");
  btnOK->SetParent(this);
  btnOK->SetCaption(u"确定");
  btnOK->SetBounds(113, 228, 75, 25);
  btnOK->SetDefault(true);
  // Enter and Escape both land on this one button, so either key gives mrOk.
  btnOK->SetCancel(true);
  btnOK->SetModalResult(mrOk);
  Loaded();
  // Runs once the labels exist, because it decides whether they show.
  LoadSkin();
  UpdateOkButton();
}

TfrmLoginModule::~TfrmLoginModule() {
  // Cleared only if it still points here, so destroying an older chooser does not lose a newer
  // one.
  if (frmLoginModule == this) frmLoginModule = nullptr;
}

void TfrmLoginModule::UpdateOkButton() { btnOK->SetEnabled(rbnPastePixMode->Checked() || rbnFullMode->Checked()); }

void TfrmLoginModule::rbnFullModeClick(TObject*) { UpdateOkButton(); }

void TfrmLoginModule::rbnPastePixModeClick(TObject*) {
  ShowNotBuiltMessage(u"贴图模式");
  rbnFullMode->SetChecked(true);
  UpdateOkButton();
}

void TfrmLoginModule::PaintBackground(HDC DC) {
  TSkinForm2::PaintBackground(DC);
  RECT r{0, 0, Width(), Height()};
  if (SkinEngine) SkinEngine->DrawState(u"LoginModule", 0, 0, DC, r, 0, nullptr, false);
}

void TfrmLoginModule::LoadSkin() {
  TSkinForm2::LoadSkin();
  // Looks up the same part, index 0, that PaintBackground draws; the two must name the same part
  // or the labels and the picture could both show, or neither.
  const bool pictured = SkinEngine && SkinEngine->FindPart(u"LoginModule", 0);
  if (lblPastePixMode) lblPastePixMode->SetVisible(!pictured);
  if (lblFullMode) lblFullMode->SetVisible(!pictured);
}

void TfrmLoginModule::WndProc(TMessage& Message) {
  // The system uses the low four bits of WParam itself, so they are masked off: 0xF063 still
  // counts as SC_CLOSE, 0xF060. The command is swallowed only while the system menu is missing
  // from the border icons.
  if (Message.Msg == WM_SYSCOMMAND && (Message.WParam & 0xFFF0) == SC_CLOSE && !(BorderIcons() & biSystemMenu)) {
    Message.Result = 0;
    return;
  }
  TSkinForm2::WndProc(Message);
}
