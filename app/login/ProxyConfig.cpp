#include "app/login/ProxyConfig.h"

#include "platform/vcl/Graphics.h"

namespace {

TLabel* MakeLabel(TWinControl* Parent, const WideString& Name, const WideString& Caption, int Left, int Top) {
  auto* l = new TLabel(Parent);
  l->SetName(Name);
  l->SetParent(Parent);
  l->SetCaption(Caption);
  l->SetLeft(Left);
  l->SetTop(Top);
  return l;
}

TZNEdit* MakeEdit(TWinControl* Parent, const WideString& Name, int Left, int Top, int Width, int MaxLength) {
  auto* e = new TZNEdit(Parent);
  e->SetName(Name);
  e->SetParent(Parent);
  e->SetBounds(Left, Top, Width, 21);
  e->SetMaxLength(MaxLength);
  return e;
}

void SetBoxEnabled(TLabel* Label, TZNEdit* Edit, bool On) {
  Label->SetEnabled(On);
  Edit->SetEnabled(On);
  Edit->SetColor(On ? clWindow : clBtnFace);
}

}  // namespace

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

  lblProxyType = MakeLabel(this, u"lblProxyType", u"类型：", 24, 24);
  cbProxyType = new TZNComboBox(this);
  cbProxyType->SetName(u"cbProxyType");
  cbProxyType->SetParent(this);
  cbProxyType->SetStyle(csDropDownList);
  cbProxyType->SetBounds(94, 20, 140, 21);
  cbProxyType->OnChange = [this](TObject* S) { cbProxyTypeChange(S); };
  chbUseIEProxy = new TZNCheckBox(this);
  chbUseIEProxy->SetName(u"chbUseIEProxy");
  chbUseIEProxy->SetParent(this);
  chbUseIEProxy->SetCaption(u"使用IE代理设置");
  chbUseIEProxy->SetBounds(246, 22, 120, 17);
  chbUseIEProxy->OnClick = [this](TObject* S) { cbProxyTypeChange(S); };

  lblProxyHost = MakeLabel(this, u"lblProxyHost", u"地址：", 24, 60);
  edProxyHost = MakeEdit(this, u"edProxyHost", 94, 56, 140, 64);
  lblProxyPort = MakeLabel(this, u"lblProxyPort", u"端口：", 246, 60);
  edProxyPort = MakeEdit(this, u"edProxyPort", 290, 56, 64, 6);
  edProxyPort->SetText(u"1080");
  lblProxyUser = MakeLabel(this, u"lblProxyUser", u"用户：", 24, 96);
  edProxyUser = MakeEdit(this, u"edProxyUser", 94, 92, 140, 64);
  lblProxyPwd = MakeLabel(this, u"lblProxyPwd", u"密码：", 24, 132);
  edProxyPwd = MakeEdit(this, u"edProxyPwd", 94, 128, 140, 64);
  edProxyPwd->SetPasswordChar(u'*');
  lblProxyDomain = MakeLabel(this, u"lblProxyDomain", u"域(可不填)：", 246, 96);
  edProxyDomain = MakeEdit(this, u"edProxyDomain", 246, 112, 108, 64);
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
  for (const char16_t* s : {u"不使用代理", u"HTTP代理", u"SOCK5代理"}) cbProxyType->Items()->Add(s);
  cbProxyType->SetItemIndex(0);
  cbProxyTypeChange(this);
}

void TfrmProxyConfig::cbProxyTypeChange(TObject*) {
  const bool ie = chbUseIEProxy->Checked();
  const int kind = cbProxyType->ItemIndex();
  cbProxyType->SetEnabled(!ie);
  const bool on = kind > 0 && !ie;
  SetBoxEnabled(lblProxyHost, edProxyHost, on);
  SetBoxEnabled(lblProxyPort, edProxyPort, on);
  SetBoxEnabled(lblProxyUser, edProxyUser, on);
  SetBoxEnabled(lblProxyPwd, edProxyPwd, on);
  SetBoxEnabled(lblProxyDomain, edProxyDomain, on && kind == 1);
  if (kind == 1)
    edProxyPort->SetText(u"80");
  else if (kind == 2)
    edProxyPort->SetText(u"1080");
}

void TfrmProxyConfig::btnCancelClick(TObject*) { Close(); }

void TfrmProxyConfig::SetProxy(const TZNProxyInfo& Info, bool UseIE) {
  chbUseIEProxy->SetChecked(UseIE);
  cbProxyType->SetItemIndex(Info.Kind <= 2 ? Info.Kind : 0);
  cbProxyTypeChange(this);
  edProxyHost->SetText(AnsiToWide(Info.Host));
  edProxyPort->SetText(AnsiToWide(Info.Port));
  edProxyUser->SetText(AnsiToWide(Info.User));
  edProxyPwd->SetText(AnsiToWide(Info.Password));
  edProxyDomain->SetText(AnsiToWide(Info.Domain));
}

TZNProxyInfo TfrmProxyConfig::GetProxy() const {
  TZNProxyInfo p;
  int kind = cbProxyType->ItemIndex();
  p.Kind = static_cast<uint8_t>(kind >= 0 && kind <= 2 ? kind : 0);
  p.Host = WideToAnsi(edProxyHost->Text());
  p.Port = WideToAnsi(edProxyPort->Text());
  p.User = WideToAnsi(edProxyUser->Text());
  p.Password = WideToAnsi(edProxyPwd->Text());
  p.Domain = WideToAnsi(edProxyDomain->Text());
  return p;
}

bool EditProxySettings(TComponent* Owner, TZNProxyInfo& Info, bool& UseIE, bool ShowIE) {
  auto* f = new TfrmProxyConfig(Owner);
  bool ok = false;
  try {
    f->chbUseIEProxy->SetVisible(ShowIE);
    f->SetProxy(Info, ShowIE && UseIE);
    if (f->ShowModal() == mrOk) {
      Info = f->GetProxy();
      if (ShowIE) UseIE = f->chbUseIEProxy->Checked();
      ok = true;
    }
  } catch (...) {
    delete f;
    throw;
  }
  delete f;
  return ok;
}
