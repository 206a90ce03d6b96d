// The notice of a new version: what is new, and whether to update now.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNMemo.h"
#include "FTControl/ZNSkinForm.h"
#include "platform/vcl/StdCtrls.h"

class TfrmUpdate : public TSkinForm {
public:
  explicit TfrmUpdate(TComponent* AOwner);
  ~TfrmUpdate() override;

  TLabel* lblUpdateInfo;
  TZNMemo* memWhatsNew;
  TZNButton* btnUpdate;
  TZNButton* btnCancel;

  // Mode 0 offers the update, mode 1 demands it (no "later").  True when
  // the user chose to update.
  bool Execute(const WideString& Version, int Mode, const WideString& WhatsNew);

protected:
  void WndProc(TMessage& Message) override;
  void DoShow() override;

private:
  bool FShownOnce = false;
};

// The one notice dialog there is, nullptr when none.
extern TfrmUpdate* frmUpdate;

// The notice, made when missing: what the login manager shows for a newer
// version.
bool ShowUpdateNotice(const WideString& Version, int Mode, const WideString& WhatsNew);
