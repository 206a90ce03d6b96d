// The chat traffic console: every line the traffic logger writes, coloured
// by direction, and a box that sends raw XML on Enter.
#pragma once

#include "FTControl/ZNMemo.h"
#include "FTControl/ZNSkinForm.h"
#include "FTControl/ZNSplitter.h"
#include "FTControl/ZNTitlePanel.h"
#include "im/RichEdit2.h"

class TfrmDebugOut : public TSkinForm {
public:
  explicit TfrmDebugOut(TComponent* AOwner);
  ~TfrmDebugOut() override;

  TZNTitlePanel* pnlDebug;
  TRichEdit2* EdtDebug;
  TZNSplitter* Splitter1;
  TZNMemo* edSendXml;

  // Appends Text at the end, green for "Send: ", blue for "Recv: ", red for
  // anything else, and scrolls to it.
  void AddLine(const WideString& Text);

private:
  void edSendXmlKeyPress(TObject* Sender, WideChar& Key);
};

// The one console, nullptr while none is open.
extern TfrmDebugOut* frmDebugOut;
