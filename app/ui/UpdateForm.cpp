/*
 * Shows a modal notice with the new version and its changes, and reports whether the user chose to
 * update. ShowUpdateNotice creates the form, runs Execute and deletes the form again. The
 * constructor and destructor keep frmUpdate pointing at the live form, and that pointer is what
 * stops a second notice from opening over the first.
 */
#include "app/ui/UpdateForm.h"

#include "platform/rtl/Format.h"
#include "platform/vcl/Forms.h"

TfrmUpdate* frmUpdate = nullptr;

TfrmUpdate::TfrmUpdate(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmUpdate");
  SetCaption(u"发现新版本");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font()->SetName(u"Tahoma");
  Font()->SetSize(8);
  SetClientSize(400, 280);
  lblUpdateInfo = new TLabel(this);
  lblUpdateInfo->SetName(u"lblUpdateInfo");
  lblUpdateInfo->SetParent(this);
  lblUpdateInfo->SetBounds(16, 14, 368, 30);
  lblUpdateInfo->SetAutoSize(false);
  memWhatsNew = new TZNMemo(this);
  memWhatsNew->SetName(u"memWhatsNew");
  memWhatsNew->SetParent(this);
  memWhatsNew->SetBounds(16, 50, 368, 180);
  memWhatsNew->SetReadOnly(true);
  memWhatsNew->SetScrollBars(ssVertical);
  btnUpdate = new TZNButton(this);
  btnUpdate->SetName(u"btnUpdate");
  btnUpdate->SetParent(this);
  btnUpdate->SetCaption(u"立刻升级");
  btnUpdate->SetDefault(true);
  // The modal results on the two buttons end ShowModal by themselves, so neither needs a click
  // handler.
  btnUpdate->SetModalResult(mrOk);
  btnUpdate->SetBounds(214, 242, 80, 25);
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"以后再说");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(304, 242, 80, 25);
  Loaded();
  frmUpdate = this;
}

TfrmUpdate::~TfrmUpdate() {
  // Cleared only if it still points here, so destroying one form cannot drop the pointer to
  // another.
  if (frmUpdate == this) frmUpdate = nullptr;
}

bool TfrmUpdate::Execute(const WideString& Version, int Mode, const WideString& WhatsNew) {
  // Any mode other than 1 is treated as an optional update.
  if (Mode == 1) {
    lblUpdateInfo->SetCaption(Format(u"Snapora 2009 Build %s", {Version}) + u"\r\n客户端需要升级后才能正常使用。");
    btnCancel->SetEnabled(false);
  } else {
    lblUpdateInfo->SetCaption(Format(u"Snapora 2009 Build %s ", {Version}));
    btnCancel->SetEnabled(true);
  }
  // Every kind of line break becomes CR LF.
  WideString text;
  for (size_t i = 0; i < WhatsNew.size(); ++i) {
    WideChar c = WhatsNew[i];
    if (c == u'\r' || c == u'\n') {
      text += u"\r\n";
      // The LF of a CR LF pair is skipped so that the pair gives one break: "a\r\nb\nc" has two
      // breaks before and after.
      if (c == u'\r' && i + 1 < WhatsNew.size() && WhatsNew[i + 1] == u'\n') ++i;
    } else {
      text += c;
    }
  }
  memWhatsNew->SetText(text);
  CloseButton.SetEnabled(false);
  return ShowModal() == mrOk;
}

void TfrmUpdate::WndProc(TMessage& Message) {
  // The system uses the low four bits of the command itself, so they are masked off before the
  // comparison: 0xF063 still counts as SC_CLOSE, 0xF060.
  if (Message.Msg == WM_SYSCOMMAND && (Message.WParam & 0xFFF0) == SC_CLOSE && !(BorderIcons() & biSystemMenu)) {
    Message.Result = 0;
    return;
  }
  TSkinForm::WndProc(Message);
}

void TfrmUpdate::DoShow() {
  TSkinForm::DoShow();
  if (!FShownOnce) {
    FShownOnce = true;
    // Moves the form above the centre, once only, so showing it again does not shift it further. A
    // height of 320 moves it up by 80.
    SetTop(Top() - Height() / 4);
  }
}

bool ShowUpdateNotice(const WideString& Version, int Mode, const WideString& WhatsNew) {
  // One notice at a time: a second answer waits for the first.
  if (frmUpdate) return false;
  auto* f = new TfrmUpdate(Application);
  bool update = false;
  try {
    update = f->Execute(Version, Mode, WhatsNew);
  } catch (...) {
    // The form is deleted on this path too; its destructor resets frmUpdate, without which later
    // notices would all be refused.
    delete f;
    throw;
  }
  delete f;
  return update;
}
