// The small "searching" window with a progress bar and a cancel button.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNProgressBar.h"
#include "FTControl/ZNSkinForm.h"
#include "platform/vcl/StdCtrls.h"

// The modal result of the cancel button.
inline constexpr TModalResult mrSearchCancelled = 1001;

class TfrmProcessHint : public TSkinForm {
public:
  explicit TfrmProcessHint(TComponent* AOwner);

  TLabel* labHint;
  TZNProgressBar* SearchProgressBar;
  TZNButton* ZNButton1;

protected:
  void CreateParams(TCreateParams& Params) override;
};
