// The skinned one-line input box: a prompt, an edit and OK and Cancel, OK
// enabled only while the text is acceptable.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNSkinForm.h"
#include "platform/vcl/StdCtrls.h"

class TfrmInputQuery : public TSkinForm {
public:
  explicit TfrmInputQuery(TComponent* AOwner);

  TLabel* lbPrompt;
  TZNEdit* edInput;
  TZNButton* btnOk;
  TZNButton* btnCancel;
  bool AllowEmpty = false;

  // OK is enabled while empty text is allowed or the trimmed text is not empty.
  void Validate();
  void edInputChange(TObject* Sender);
};

// Asks for one text in a modal dialog owned by Owner (a control's form when
// a control is given).  OK: Value takes the text and the answer is whether
// it changed; Cancel: false, Value unchanged.  MaxLength 0: no limit.
bool InputQueryDialog(TComponent* Owner, const WideString& Caption, const WideString& Prompt, WideString& Value,
                      bool Password, bool AllowEmpty, int MaxLength);
// The same owned by the application.
bool InputQuery(const WideString& Caption, const WideString& Prompt, WideString& Value, bool Password,
                bool AllowEmpty, int MaxLength);
