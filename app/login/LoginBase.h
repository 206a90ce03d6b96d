// What the three login dialogs share: the account with its history, the
// password, "remember", the links, OK and Cancel; the checks before a login,
// what is handed to the login manager, and the dialog's answer to each
// login result.  A dialog stays open and disabled while the login runs.
#pragma once

#include <functional>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNExtCtrls.h"
#include "FTControl/ZNSkinForm.h"
#include "FTControl/ZNSkinForm2.h"
#include "app/login/SysLogin.h"
#include "platform/vcl/StdCtrls.h"

// The last entry of the account list; choosing it empties the history.
inline constexpr const char16_t* ClearHistoryEntry = u"====清除列表====";

template <class TFormBase>
class TLoginFormT : public TFormBase {
public:
  // Style: 0, 1 or 2 as [Login] LoginStyle names the dialogs.
  TLoginFormT(TComponent* AOwner, int AStyle);
  ~TLoginFormT() override;

  TLabel *lblUserName, *lblPassword;
  TZNComboBox* cbUserName;
  TZNEdit* edPassword;
  TZNCheckBox* cbAutoLogin;
  TZNLabel *lbRegister, *lbForgotPwd;
  TZNButton *btnOk, *btnCancel;

  const int Style;
  bool HistoryChanged = false;
  bool Activated = false;
  bool FirstShown = false;

  // The checks before a login, in order; false at the first failure, with
  // its message shown and the focus on the box at fault.
  virtual bool Validate();
  // The dialog's answer to a result of the login manager.
  virtual void LoginResult(int Stage, int Code);

  void btnOkClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void cbUserNameChange(TObject* Sender);
  void cbUserNameSelect(TObject* Sender);
  void cbUserNameKeyPress(TObject* Sender, WideChar& Key);
  void edPasswordKeyPress(TObject* Sender, WideChar& Key);
  void lbRegisterClick(TObject* Sender);
  void lbForgotPwdClick(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormActivate(TObject* Sender);
  // The warnings of the first activation: a saved Stickwise mode, a
  // session ended by a login elsewhere.
  void ShowFirstNotices();
  void FormClose(TObject* Sender, TCloseAction& Action);

  // [Login History]: the keys sorted, then the clearing entry.
  void LoadHistory();
  // Every entry but the last, each with its position as its value.
  void SaveHistory();
  // Before the clearing entry unless present (in any letter case).
  void AddToHistory(const WideString& Account);

  // Every child control disabled but the one that stops the login, or all
  // enabled again.
  virtual void SetBusy(bool Busy);
  bool Busy() const { return FBusy; }

protected:
  void WndProc(TMessage& Message) override;
  // Builds the shared controls; the dialog places them.
  void CreateCommonControls();
  // Steps of the OK click a dialog adds: the mode check before the account,
  // the proxy check after the password, and what it hands over beyond the
  // account.
  virtual bool ValidateMode() { return true; }
  virtual bool ValidateProxy() { return true; }
  virtual void HandOver() {}
  // Filling the boxes from the login manager, beyond the account.
  virtual void FillFromLogin() {}
  // Where the focus goes when the dialog shows with an account.
  virtual bool FocusOnShow() { return true; }
  // Style 2: the Cancel button may be hidden; OK then stops the login.
  bool CancelHidden() const { return Style == 2 && !btnCancel->Visible(); }
  void RestoreOkCaption();
  // Ends the program when this dialog, modal at the first level, is the
  // application's main form or there is none.
  void TerminateIfLast();
  void Warn(const WideString& Text);
  // "请输入%s" for What, the focus to Box.
  bool Missing(const WideString& What, TWinControl* Box);

  WideString FOkCaption;
  // A saved Stickwise mode met while filling: said once the dialog is up.
  bool FStickwiseAsked = false;
  bool FBusy = false;
  bool FFilling = false;
  std::function<void(int, int)> FPrevLoginResult;
};

// Whether the program runs as an automation server (started with
// -Embedding): its login dialogs then stay out of the topmost band.
bool StartedAsAutomationServer();
// The login manager's proxy settings in the proxy dialog over Owner; on OK
// they are set and saved.
void EditLoginProxy(TComponent* Owner);
