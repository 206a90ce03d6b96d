// The work-mode chooser of the login dialog with the work-mode choice: the
// Stickwise mode or the standard mode, described by its background picture.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNRadioButton.h"
#include "FTControl/ZNSkinForm2.h"

class TfrmLoginModule : public TSkinForm2 {
public:
  explicit TfrmLoginModule(TComponent* AOwner);
  ~TfrmLoginModule() override;

  TZNRadioButton *rbnPastePixMode, *rbnFullMode;
  TZNButton* btnOK;
  // The modes named beside their radios while the skin has no picture of
  // them.
  TLabel *lblPastePixMode = nullptr, *lblFullMode = nullptr;

  // OK only while a mode is checked.
  void UpdateOkButton();
  void rbnFullModeClick(TObject* Sender);
  void rbnPastePixModeClick(TObject* Sender);
  void PaintBackground(HDC DC) override;
  void LoadSkin() override;

protected:
  void WndProc(TMessage& Message) override;
};

// The chooser while it exists.
extern TfrmLoginModule* frmLoginModule;
