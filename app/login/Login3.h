// The default login dialog: guest, standard and Stickwise tabs.
#pragma once

#include "FTControl/ZNPanel.h"
#include "FTControl/ZNSkinButton.h"
#include "app/login/LoginBase.h"

class TfrmLogin3 : public TLoginFormT<TSkinForm> {
public:
  explicit TfrmLogin3(TComponent* AOwner);

  // Shows the dialog modally (made once, into LoginForm); true when it
  // closed with the OK result.
  static bool Execute();

  TZNSkinImage *imgLogo, *imgTabFrame;
  TZNSkinButton *btnGuestMode, *btnFullMode, *btnPastePixMode;
  TZNLabel* btnProxy;
  TZNCheckBox* chbInVisible;
  TZNPanel* pnlGuest;
  TLabel *lblGuestWelcome, *lblGuestIntro;
  TZNSkinImage* imgGuestLine;
  TZNLabel *lbGuestDiff, *lbGuestToFull;
  TZNButton* btnGuestLogin;

  // 0 standard, 1 Stickwise, 2 guest; -1 before the first choice.
  int Mode() const { return FMode; }
  void SetMode(int Value);

  void btnGuestLoginClick(TObject* Sender);
  void btnProxyClick(TObject* Sender);
  void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void LoadSkin() override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void HandOver() override;
  void FillFromLogin() override;
  bool FocusOnShow() override;

private:
  void TabClick(int AMode);
  int FMode = -1;
};
