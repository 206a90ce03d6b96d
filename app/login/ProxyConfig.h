// The proxy dialog: kind, host, port, user and password of the proxy the
// login (or the updater's download) goes through, or the desktop's proxy.
// Its boxes are shared with the login dialog that shows them inline.
#pragma once

#include <initializer_list>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNSkinForm.h"
#include "Pub/ZNSockets.h"
#include "platform/vcl/StdCtrls.h"

// The proxy boxes with their labels, the enabling rule and the record they
// edit.  The form that holds them places them.
class TProxyBoxes {
public:
  TLabel *lblProxyType, *lblProxyHost, *lblProxyPort, *lblProxyUser, *lblProxyPwd, *lblProxyDomain;
  TZNComboBox* cbProxyType;
  TZNCheckBox* chbUseIEProxy;
  TZNEdit *edProxyHost, *edProxyPort, *edProxyUser, *edProxyPwd, *edProxyDomain;

  // The enabling rule; also puts the default port of the chosen kind in.
  void cbProxyTypeChange(TObject* Sender);
  // The rule alone: the type box off under the desktop's proxy, the other
  // boxes on only for a proxy kind, the domain (DomainHttpOnly) only for
  // HTTP.
  void ApplyProxyRule();

  // Fills the boxes from Info: the kind, the rule, then the stored values,
  // so a stored port wins over the default the rule wrote.
  void SetProxy(const TZNProxyInfo& Info, bool UseIE);
  // The boxes as a record (kind = the type index).
  TZNProxyInfo GetProxy() const;

protected:
  // Makes the boxes on Parent with the kinds' captions in order; the list
  // fills once Parent has its window (FillProxyKinds).
  void CreateProxyBoxes(TWinControl* Parent, bool DomainHttpOnly);
  void FillProxyKinds(std::initializer_list<const char16_t*> Kinds);

private:
  bool FDomainHttpOnly = true;
};

class TfrmProxyConfig : public TSkinForm, public TProxyBoxes {
public:
  explicit TfrmProxyConfig(TComponent* AOwner);

  TZNButton *btnOk, *btnCancel;

  void btnCancelClick(TObject* Sender);
};

// Shows the dialog over Owner with Info; true when it closed with OK, Info
// and UseIE then hold what was entered.  ShowIE false hides the desktop box
// (the updater has no such setting).
bool EditProxySettings(TComponent* Owner, TZNProxyInfo& Info, bool& UseIE, bool ShowIE = true);
