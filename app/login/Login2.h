// The login dialog with the work-mode choice (standard or Stickwise), also
// used alone for the Stickwise mode.
#pragma once

#include "FTControl/ZNRadioButton.h"
#include "app/login/LoginBase.h"

class TfrmLogin2 : public TLoginFormT<TSkinForm> {
public:
  explicit TfrmLogin2(TComponent* AOwner);

  // PasteOnly asks for the Stickwise-only layout.  True when the dialog
  // closed with the OK result.
  static bool Execute(bool PasteOnly);

  TZNSkinImage* imgLogo = nullptr;
  TZNLabel* lbLoginModule;
  TZNRadioButton *chbFullMode, *chbPastePixMode;
  TZNCheckBox* chbInVisible;
  TZNButton* btnProxy;

  // The Stickwise-only layout: the choice hidden, the Stickwise mode set.
  void SetPasteOnly(bool Value);
  bool PasteOnly() const { return FPasteOnly; }
  // The work-mode chooser with the dialog's choice; on OK the choice it
  // made.
  void ChooseWorkMode();

  void lbLoginModuleClick(TObject* Sender);
  void chbPastePixModeClick(TObject* Sender);
  void btnProxyClick(TObject* Sender);
  void LoadSkin() override;

protected:
  void CreateParams(TCreateParams& Params) override;
  bool ValidateMode() override;
  void HandOver() override;
  void FillFromLogin() override;

private:
  bool FPasteOnly = false;
};
