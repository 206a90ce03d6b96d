/*
 * Builds the small fixed dialog shown during a search and turns its cancel button into the modal
 * result mrSearchCancelled; moving the bar is left to whoever shows it.
 */
#include "app/ui/ProcessHint.h"

TfrmProcessHint::TfrmProcessHint(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmProcessHint");
  SetCaption(u"正在查找...");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SetClientSize(300, 96);
  labHint = new TLabel(this);
  labHint->SetName(u"labHint");
  labHint->SetParent(this);
  labHint->SetCaption(u"正在查找...");
  labHint->SetTransparent(true);
  labHint->SetBounds(16, 12, 268, 14);
  SearchProgressBar = new TZNProgressBar(this);
  SearchProgressBar->SetName(u"SearchProgressBar");
  SearchProgressBar->SetParent(this);
  SearchProgressBar->SetBounds(16, 34, 268, 14);
  ZNButton1 = new TZNButton(this);
  ZNButton1->SetName(u"ZNButton1");
  ZNButton1->SetParent(this);
  ZNButton1->SetCaption(u"取消");
  ZNButton1->SetBounds(110, 60, 80, 25);
  // Setting the result ends a modal run; being different from mrCancel, it lets the caller tell
  // this button from other ways out.
  ZNButton1->OnClick = [this](TObject*) { SetModalResult(mrSearchCancelled); };
  Loaded();
}

void TfrmProcessHint::CreateParams(TCreateParams& Params) {
  TSkinForm::CreateParams(Params);
  Params.Style |= WS_POPUP | 0x4;
  Params.ExStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
}
