/*
 * Builds the small dialog that asks what closing the main window should mean, with two choices, a
 * box to stop asking, and OK and Cancel. It only collects the answer: the buttons end it with mrOk
 * or mrCancel, and the choice can then be read from its public controls.
 */
#include "app/ui/CloseFormHint.h"

#include "platform/rtl/Format.h"

TdlgCloseFormHint::TdlgCloseFormHint(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"dlgCloseFormHint");
  SetCaption(u"关闭提示");
  SetBorderStyle(bsDialog);
  SetFormStyle(fsStayOnTop);
  SetPosition(poOwnerFormCenter);
  Font()->SetName(u"Tahoma");
  Font()->SetSize(8);
  SetClientSize(279, 180);
  lblHint = new TLabel(this);
  lblHint->SetName(u"lblHint");
  lblHint->SetParent(this);
  lblHint->SetCaption(u"你关闭了Snapora主窗口，您是想：");
  lblHint->SetTransparent(true);
  lblHint->SetBounds(20, 16, 240, 14);
  auto radio = [this](const WideString& Name, const WideString& Caption, int Top) {
    auto* r = new TZNRadioButton(this);
    r->SetName(Name);
    r->SetParent(this);
    r->SetCaption(Caption);
    r->SetBounds(36, Top, 220, 20);
    return r;
  };
  rbCloseOnTray = radio(u"rbCloseOnTray", u"最小化到系统托盘区", 42);
  rbExitSys = radio(u"rbExitSys", u"关闭 %s", 68);
  // Hiding to the tray is preselected, so pressing Enter at once does not pick the exit.
  rbCloseOnTray->SetChecked(true);
  chbNeverHint = new TZNCheckBox(this);
  chbNeverHint->SetName(u"chbNeverHint");
  chbNeverHint->SetParent(this);
  chbNeverHint->SetCaption(u"以后不再出现该提示");
  chbNeverHint->SetBounds(20, 106, 240, 20);
  btnOk = new TZNButton(this);
  btnOk->SetName(u"btnOk");
  btnOk->SetParent(this);
  btnOk->SetCaption(u"确定");
  btnOk->SetDefault(true);
  btnOk->SetModalResult(mrOk);
  btnOk->SetBounds(100, 144, 80, 25);
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(188, 144, 80, 25);
  Loaded();
  // The caption given above holds a %s, which is replaced here by the program name.
  rbExitSys->SetCaption(Format(rbExitSys->Caption(), {WideString(u"Snapora2009")}));
}
