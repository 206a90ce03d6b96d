// The service upgrade bought with Snapora币: the offers and the balance from
// the service, the check that the balance covers the chosen offer, and the
// purchase with the account password.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNGroupBox.h"
#include "FTControl/ZNMemo.h"
#include "FTControl/ZNSkinForm.h"
#include "Pub/XMLTag.h"
#include "platform/vcl/StdCtrls.h"

// An amount of Snapora币 in ten-thousandths (four decimal places, as the
// service counts them).
using TCoinAmount = int64_t;
// A decimal text as an amount, rounded at the fifth decimal; 0 for a text
// that is not a decimal number.
TCoinAmount ParseCoinAmount(const WideString& Text);
// The amount as a general number ("%g").
WideString FormatCoinAmount(TCoinAmount Amount);

class TServiceItem : public TObject {
public:
  AnsiString sid;
  WideString name;
  TCoinAmount price = 0;
  WideString unit;
  int32_t service_expire_days = 0;
};

class TServiceList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // Null outside 0..Count-1.
  TServiceItem* Items(int Index) const;
  void Clear() { FItems.clear(); }
  // One item per child named "service" (any case), in order.
  void LoadFromXML(TXMLTag* Reply);

private:
  std::vector<std::unique_ptr<TServiceItem>> FItems;
};

class TfrmUpgradeSrv : public TSkinForm {
public:
  explicit TfrmUpgradeSrv(TComponent* AOwner);
  ~TfrmUpgradeSrv() override;

  void SetUserId(const WideString& UserId);
  void RequestServices();

  TZNGroupBox* gbUpgrade;
  TLabel* lbItem;
  TZNComboBox* chbUpgradeItem;
  TLabel* lbUserId;
  TZNEdit* edUserId;
  TLabel* lbPassword;
  TZNEdit* edPassword;
  TLabel* lbHints;
  TZNMemo* edHints;
  TZNButton* btnOk;
  TZNButton* btnCancel;

  const TServiceList& Services() const { return FServices; }
  TCoinAmount Balance() const { return FBalance; }

  void chbUpgradeItemSelect(TObject* Sender);
  void btnOkClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

private:
  void ServicesReceived(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void PurchaseReplied(TObject* Sender, const AnsiString& Body);
  int Warn(const WideString& Text);
  int Inform(const WideString& Text);

  TServiceList FServices;
  TCoinAmount FBalance = 0;
};

// The one upgrade dialog, null when none is open.
extern TfrmUpgradeSrv* frmUpgradeSrv;
