/*
 * Creates the proxy entry boxes, decides which of them may be edited, and copies a proxy record
 * into and out of them. TProxyBoxes makes the controls on a parent, and the form deriving from it
 * places them. The order counts: CreateProxyBoxes, then the parent's window, then FillProxyKinds,
 * then the enabling rule or SetProxy, because the list index drives both the rule and the
 * conversion. EditProxySettings runs a whole round: it fills the dialog, shows it modally and
 * reads the boxes back only after OK.
 */
#include "app/login/ProxyConfig.h"

#include "platform/vcl/Graphics.h"

namespace {

TLabel* MakeLabel(TWinControl* Parent, const WideString& Name, const WideString& Caption) {
  auto* l = new TLabel(Parent);
  l->SetName(Name);
  l->SetParent(Parent);
  l->SetCaption(Caption);
  return l;
}

TZNEdit* MakeEdit(TWinControl* Parent, const WideString& Name, int MaxLength) {
  auto* e = new TZNEdit(Parent);
  e->SetName(Name);
  e->SetParent(Parent);
  e->SetHeight(21);
  e->SetMaxLength(MaxLength);
  return e;
}

// Label and box switch together; the button-face colour makes a disabled box look disabled.
void SetBoxEnabled(TLabel* Label, TZNEdit* Edit, bool On) {
  Label->SetEnabled(On);
  Edit->SetEnabled(On);
  Edit->SetColor(On ? clWindow : clBtnFace);
}

}  // namespace

// ---- the boxes -------------------------------------------------------------------------------

void TProxyBoxes::CreateProxyBoxes(TWinControl* Parent, bool DomainHttpOnly) {
  FDomainHttpOnly = DomainHttpOnly;
  lblProxyType = MakeLabel(Parent, u"lblProxyType", u"类型：");
  cbProxyType = new TZNComboBox(Parent);
  cbProxyType->SetName(u"cbProxyType");
  cbProxyType->SetParent(Parent);
  cbProxyType->SetStyle(csDropDownList);
  cbProxyType->OnChange = [this](TObject* S) { cbProxyTypeChange(S); };
  chbUseIEProxy = new TZNCheckBox(Parent);
  chbUseIEProxy->SetName(u"chbUseIEProxy");
  chbUseIEProxy->SetParent(Parent);
  chbUseIEProxy->SetCaption(u"使用IE代理设置");
  // Shares the list's handler, so a click here re-applies the rule and also puts the default port
  // of kind 1 or 2 back in.
  chbUseIEProxy->OnClick = [this](TObject* S) { cbProxyTypeChange(S); };
  lblProxyHost = MakeLabel(Parent, u"lblProxyHost", u"地址：");
  edProxyHost = MakeEdit(Parent, u"edProxyHost", 64);
  lblProxyPort = MakeLabel(Parent, u"lblProxyPort", u"端口：");
  edProxyPort = MakeEdit(Parent, u"edProxyPort", 6);
  edProxyPort->SetText(u"1080");
  lblProxyUser = MakeLabel(Parent, u"lblProxyUser", u"用户：");
  edProxyUser = MakeEdit(Parent, u"edProxyUser", 64);
  lblProxyPwd = MakeLabel(Parent, u"lblProxyPwd", u"密码：");
  edProxyPwd = MakeEdit(Parent, u"edProxyPwd", 64);
  edProxyPwd->SetPasswordChar(u'*');
  lblProxyDomain = MakeLabel(Parent, u"lblProxyDomain", u"域(可不填)：");
  edProxyDomain = MakeEdit(Parent, u"edProxyDomain", 64);
}

void TProxyBoxes::FillProxyKinds(std::initializer_list<const char16_t*> Kinds) {
  for (const char16_t* s : Kinds) cbProxyType->Items()->Add(s);
  // Selects the first entry so that the index is not left at -1. The caller applies the enabling
  // rule afterwards, as the dialog's constructor does.
  cbProxyType->SetItemIndex(0);
}

void TProxyBoxes::ApplyProxyRule() {
  const bool ie = chbUseIEProxy->Checked();
  const int kind = cbProxyType->ItemIndex();
  cbProxyType->SetEnabled(!ie);
  // Index 0 (no proxy) and -1 (nothing selected) both switch the boxes off, as does the desktop's
  // proxy.
  const bool on = kind > 0 && !ie;
  SetBoxEnabled(lblProxyHost, edProxyHost, on);
  SetBoxEnabled(lblProxyPort, edProxyPort, on);
  SetBoxEnabled(lblProxyUser, edProxyUser, on);
  SetBoxEnabled(lblProxyPwd, edProxyPwd, on);
  // With FDomainHttpOnly set, kind 2 enables host, port, user and password but not the domain;
  // without it the domain follows the others.
  SetBoxEnabled(lblProxyDomain, edProxyDomain, on && (!FDomainHttpOnly || kind == 1));
}

void TProxyBoxes::cbProxyTypeChange(TObject*) {
  ApplyProxyRule();
  // Kind 0 leaves the port text as it is.
  const int kind = cbProxyType->ItemIndex();
  if (kind == 1)
    edProxyPort->SetText(u"80");
  else if (kind == 2)
    edProxyPort->SetText(u"1080");
}

void TProxyBoxes::SetProxy(const TZNProxyInfo& Info, bool UseIE) {
  chbUseIEProxy->SetChecked(UseIE);
  // A kind beyond the list shows as the first entry: 7 becomes 0.
  cbProxyType->SetItemIndex(Info.Kind <= 2 ? Info.Kind : 0);
  cbProxyTypeChange(cbProxyType);
  edProxyHost->SetText(AnsiToWide(Info.Host));
  edProxyPort->SetText(AnsiToWide(Info.Port));
  edProxyUser->SetText(AnsiToWide(Info.User));
  edProxyPwd->SetText(AnsiToWide(Info.Password));
  edProxyDomain->SetText(AnsiToWide(Info.Domain));
}

TZNProxyInfo TProxyBoxes::GetProxy() const {
  TZNProxyInfo p;
  int kind = cbProxyType->ItemIndex();
  // Without the range test an index of -1 would turn into 255 in the 8-bit kind.
  p.Kind = static_cast<uint8_t>(kind >= 0 && kind <= 2 ? kind : 0);
  p.Host = WideToAnsi(edProxyHost->Text());
  p.Port = WideToAnsi(edProxyPort->Text());
  p.User = WideToAnsi(edProxyUser->Text());
  p.Password = WideToAnsi(edProxyPwd->Text());
  p.Domain = WideToAnsi(edProxyDomain->Text());
  return p;
}

// ---- the dialog ------------------------------------------------------------------------------

TfrmProxyConfig::TfrmProxyConfig(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmProxyConfig");
  SetCaption(u"代理设置");
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu);
  SetPosition(poOwnerFormCenter);
  SetColor(clWhite);
  Font()->SetName(u"宋体");
  Font()->SetSize(9);
  SetClientSize(375, 220);
  SetCustomFrame(true);

  CreateProxyBoxes(this, true);
  lblProxyType->SetLeft(24);
  lblProxyType->SetTop(24);
  cbProxyType->SetBounds(94, 20, 140, 21);
  chbUseIEProxy->SetBounds(246, 22, 120, 17);
  lblProxyHost->SetLeft(24);
  lblProxyHost->SetTop(60);
  edProxyHost->SetBounds(94, 56, 140, 21);
  lblProxyPort->SetLeft(246);
  lblProxyPort->SetTop(60);
  edProxyPort->SetBounds(290, 56, 64, 21);
  lblProxyUser->SetLeft(24);
  lblProxyUser->SetTop(96);
  edProxyUser->SetBounds(94, 92, 140, 21);
  lblProxyPwd->SetLeft(24);
  lblProxyPwd->SetTop(132);
  edProxyPwd->SetBounds(94, 128, 140, 21);
  lblProxyDomain->SetLeft(246);
  lblProxyDomain->SetTop(96);
  edProxyDomain->SetBounds(246, 112, 108, 21);
  // The domain boxes are hidden but still filled and read, so a stored domain passes through
  // SetProxy and GetProxy and is not lost when the dialog closes with OK.
  lblProxyDomain->SetVisible(false);
  edProxyDomain->SetVisible(false);

  btnOk = new TZNButton(this);
  btnOk->SetName(u"btnOk");
  btnOk->SetParent(this);
  btnOk->SetCaption(u"确定");
  btnOk->SetBounds(196, 180, 75, 25);
  btnOk->SetDefault(true);
  btnOk->SetModalResult(mrOk);
  btnOk->SetAnchors(akRight | akBottom);
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetBounds(282, 180, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetAnchors(akRight | akBottom);
  btnCancel->OnClick = [this](TObject* S) { btnCancelClick(S); };
  Loaded();

  // The list keeps its entries in its window.
  HandleNeeded();
  // The position of an entry is the Kind value in the record: 0 none, 1 HTTP, 2 SOCKS5. Reordering
  // the list would change the meaning of stored settings.
  FillProxyKinds({u"不使用代理", u"HTTP代理", u"SOCK5代理"});
  cbProxyTypeChange(cbProxyType);
}

void TfrmProxyConfig::btnCancelClick(TObject*) { Close(); }

bool EditProxySettings(TComponent* Owner, TZNProxyInfo& Info, bool& UseIE, bool ShowIE) {
  auto* f = new TfrmProxyConfig(Owner);
  bool ok = false;
  try {
    f->chbUseIEProxy->SetVisible(ShowIE);
    // When the desktop box is hidden it is also unticked; otherwise an invisible tick would keep
    // the other boxes disabled.
    f->SetProxy(Info, ShowIE && UseIE);
    // Any other result leaves Info and UseIE as the caller passed them.
    if (f->ShowModal() == mrOk) {
      Info = f->GetProxy();
      if (ShowIE) UseIE = f->chbUseIEProxy->Checked();
      ok = true;
    }
  } catch (...) {
    // Freed here as well, since the form would otherwise stay alive until its Owner goes.
    delete f;
    throw;
  }
  delete f;
  return ok;
}
