// The About box: the product name, its build and the service's home page.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinForm2.h"
#include "platform/vcl/StdCtrls.h"

class TfrmAbout : public TSkinForm2 {
public:
  explicit TfrmAbout(TComponent* AOwner);
  ~TfrmAbout() override;

  TLabel* lblProductName;
  TLabel* lbBuild;
  TZNLabel* lblHomePageURL;
  TZNSkinImage* imgLogo;
  TZNButton* btnClose;
};

// The one About box, nullptr while none is open.
extern TfrmAbout* frmAbout;
