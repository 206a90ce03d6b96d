// The page area of the main window: the home page, album, friend and web
// pages lie on top of one another in it, and the last client-aligned one is
// the active page.
#pragma once

#include "platform/vcl/FormsEx.h"

class TfrmWebFrame : public TFrame {
public:
  explicit TfrmWebFrame(TComponent* AOwner);
  ~TfrmWebFrame() override;

  // The last client-aligned child other than Control (the page under it),
  // nullptr when none.
  TControl* FindOtherPage(TControl* Control);
  // The active page: the last client-aligned child, nullptr when none.
  TControl* ActivePage() { return FindOtherPage(nullptr); }

  void AdjustClientRect(TRect& Rect) override;

protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void WndProc(TMessage& Message) override;

private:
  void ControlListChanged(TControl* Control, bool Inserting);
  void Print(TMessage& Message);
};

// The main window's page area, nullptr while there is none.
extern TfrmWebFrame* frmWebFrame;
