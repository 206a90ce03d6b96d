/*
 * Builds a modal one-line text prompt in code and runs it. The constructor lays out the controls,
 * each edit change goes through Validate to switch OK on or off, and InputQueryDialog fills the
 * form, shows it and copies the text back after OK. InputQuery is the same call with Application
 * as owner.
 */
#include "FTControl/InputQuery.h"

#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

TfrmInputQuery::TfrmInputQuery(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  Font()->SetName(u"Tahoma");
  Font()->SetSize(8);
  SetClientSize(343, 154);
  Constraints().MinHeight = 108;
  lbPrompt = new TLabel(this);
  lbPrompt->SetName(u"lbPrompt");
  lbPrompt->SetParent(this);
  lbPrompt->SetLeft(15);
  lbPrompt->SetTop(35);
  edInput = new TZNEdit(this);
  edInput->SetName(u"edInput");
  edInput->SetParent(this);
  edInput->SetAutoSize(false);
  edInput->SetBounds(15, 66, 314, 20);
  edInput->OnChange = [this](TObject* S) { edInputChange(S); };
  btnOk = new TZNButton(this);
  btnOk->SetName(u"btnOk");
  btnOk->SetParent(this);
  btnOk->SetCaption(u"确定");
  btnOk->SetDefault(true);
  btnOk->SetModalResult(mrOk);
  btnOk->SetEnabled(false);
  btnOk->SetBounds(160, 112, 80, 25);
  btnOk->SetAnchors(akRight | akBottom);
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(249, 112, 80, 25);
  btnCancel->SetAnchors(akRight | akBottom);
  // Ends the loading state begun at the top. The base form finishes its construction from here,
  // skin and caption buttons included, so it must come after every control is set up.
  Loaded();
}

// Trimming serves only the test: blanks alone leave OK disabled, while " ab " is accepted and
// returned with its blanks.
void TfrmInputQuery::Validate() { btnOk->SetEnabled(AllowEmpty || !Trim(edInput->Text()).empty()); }

void TfrmInputQuery::edInputChange(TObject*) { Validate(); }

bool InputQueryDialog(TComponent* Owner, const WideString& Caption, const WideString& Prompt, WideString& Value,
                      bool Password, bool AllowEmpty, int MaxLength) {
  // A null Owner fails the cast and is passed on as it is.
  if (auto* control = dynamic_cast<TControl*>(Owner))
    if (TCustomForm* form = control->ParentForm()) Owner = form;
  auto* f = new TfrmInputQuery(Owner);
  try {
    f->SetCaption(Caption);
    f->lbPrompt->SetCaption(Prompt);
    f->edInput->SetText(Value);
    f->edInput->SetMaxLength(MaxLength);
    if (Password) f->edInput->SetPasswordChar(u'*');
    f->AllowEmpty = AllowEmpty;
    // The flag counts from the start, not only from the first change.
    f->Validate();
    bool changed = false;
    if (f->ShowModal() == mrOk) {
      const WideString text = f->edInput->Text();
      // Compared before the assignment, which would make the two equal.
      changed = text != Value;
      Value = text;
    }
    delete f;
    return changed;
  } catch (...) {
    delete f;
    throw;
  }
}

bool InputQuery(const WideString& Caption, const WideString& Prompt, WideString& Value, bool Password,
                bool AllowEmpty, int MaxLength) {
  return InputQueryDialog(Application, Caption, Prompt, Value, Password, AllowEmpty, MaxLength);
}
