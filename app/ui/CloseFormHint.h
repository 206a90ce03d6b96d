// The question the main window's close button asks: hide to the tray or end
// the program, and whether to ask again.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNRadioButton.h"
#include "FTControl/ZNSkinForm.h"
#include "platform/vcl/StdCtrls.h"

class TdlgCloseFormHint : public TSkinForm {
public:
  explicit TdlgCloseFormHint(TComponent* AOwner);

  TLabel* lblHint;
  TZNRadioButton* rbCloseOnTray;
  TZNRadioButton* rbExitSys;
  TZNCheckBox* chbNeverHint;
  TZNButton* btnOk;
  TZNButton* btnCancel;
};
