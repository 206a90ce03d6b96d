// The password change: the settings page "修改密码" and the dialog of the
// same name make it the same way, checked here and posted to the service.
#pragma once

#include <functional>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinForm.h"
#include "Pub/XMLTag.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/StdCtrls.h"

// The checks and the request of one change over the three fields (and the
// button that sends it, when there is one).
class TPasswordChange {
public:
  TPasswordChange() = default;
  TPasswordChange(const TPasswordChange&) = delete;
  ~TPasswordChange();
  void Bind(TZNEdit* OldPwd, TZNEdit* NewPwd, TZNEdit* Repeat, TControl* Button);
  // The checks in order; the request when they pass (true then).
  bool Submit();
  // The fields and the button while a request is out.
  void SetEnabled(bool Value);
  bool Pending() const { return FPending; }
  // After the service took the new password.
  std::function<void()> OnChanged;

private:
  void Replied(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  TZNEdit *FOld = nullptr, *FNew = nullptr, *FRepeat = nullptr;
  TControl* FButton = nullptr;
  bool FPending = false;
};

// Builds the three labelled fields into Parent at Left/Top, 35 pixels apart.
void MakePasswordFields(TWinControl* Parent, TComponent* Owner, int Left, int Top, TZNEdit*& OldPwd,
                        TZNEdit*& NewPwd, TZNEdit*& Repeat);

class TfrmChangePwd2 : public TFrame {
public:
  explicit TfrmChangePwd2(TComponent* AOwner);
  ~TfrmChangePwd2() override;

  TZNEdit* edOldPwd;
  TZNEdit* edNewPwd;
  TZNEdit* edRepeat;
  TZNLabel* lblPwdProtect;

  // The settings dialog's OK while this page shows.
  bool Submit() { return FChange.Submit(); }
  TPasswordChange& Change() { return FChange; }
  void lblPwdProtectClick(TObject* Sender);

private:
  TPasswordChange FChange;
};

class TfrmChangePwd : public TSkinForm {
public:
  explicit TfrmChangePwd(TComponent* AOwner);
  ~TfrmChangePwd() override;

  // Made once, owned by Owner, shown modeless.
  static TfrmChangePwd* ShowDialog(TComponent* Owner);

  TZNEdit* edOldPwd;
  TZNEdit* edNewPwd;
  TZNEdit* edRepeat;
  TZNButton* BtnOK;
  TZNButton* BtnCancel;

  void BtnOKClick(TObject* Sender);
  void BtnCancelClick(TObject* Sender);
  TPasswordChange& Change() { return FChange; }

private:
  TPasswordChange FChange;
};

extern TfrmChangePwd* frmChangePwd;
