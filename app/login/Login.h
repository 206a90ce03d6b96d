// The login dialog with the proxy settings inline, below a bevel that opens
// and closes them.
#pragma once

#include "app/login/LoginBase.h"
#include "app/login/ProxyConfig.h"
#include "platform/vcl/ExtCtrls.h"

class TfrmLogin : public TLoginFormT<TSkinForm2>, public TProxyBoxes {
public:
  explicit TfrmLogin(TComponent* AOwner);

  // True when the dialog closed with the OK result.
  static bool Execute();

  TZNButton* btnProxy;
  TBevel* bvlProxy;

  bool ProxyOpen() const { return FProxyOpen; }
  void SetProxyOpen(bool Value);
  // "高级": opens or closes the area and applies the kind's rule.
  void btnProxyClick(TObject* Sender);
  void LoadSkin() override;
  void SetBusy(bool Busy) override;

protected:
  void CreateParams(TCreateParams& Params) override;
  bool ValidateProxy() override;
  void HandOver() override;
  void FillFromLogin() override;

private:
  bool FProxyOpen = true;
};
