// The proxy dialog: kind, host, port, user and password of the proxy the
// login (or the updater's download) goes through, or the desktop's proxy.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNSkinForm.h"
#include "Pub/ZNSockets.h"
#include "platform/vcl/StdCtrls.h"

class TfrmProxyConfig : public TSkinForm {
public:
  explicit TfrmProxyConfig(TComponent* AOwner);

  TLabel *lblProxyType, *lblProxyHost, *lblProxyPort, *lblProxyUser, *lblProxyPwd, *lblProxyDomain;
  TZNComboBox* cbProxyType;
  TZNCheckBox* chbUseIEProxy;
  TZNEdit *edProxyHost, *edProxyPort, *edProxyUser, *edProxyPwd, *edProxyDomain;
  TZNButton *btnOk, *btnCancel;

  // The enabling rule; also puts the default port of the chosen kind in.
  void cbProxyTypeChange(TObject* Sender);
  void btnCancelClick(TObject* Sender);

  // Fills the boxes from Info: the kind, the rule, then the stored values,
  // so a stored port wins over the default the rule wrote.
  void SetProxy(const TZNProxyInfo& Info, bool UseIE);
  // The boxes as a record (kind = the type index).
  TZNProxyInfo GetProxy() const;
};

// Shows the dialog over Owner with Info; true when it closed with OK, Info
// and UseIE then hold what was entered.  ShowIE false hides the desktop box
// (the updater has no such setting).
bool EditProxySettings(TComponent* Owner, TZNProxyInfo& Info, bool& UseIE, bool ShowIE = true);
