// The viewer of the service's system messages: one message at a time, with
// its subject, sender and time, and a button that goes to the next one and
// closes the window at the last.
#pragma once

#include <memory>
#include <vector>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNSkinForm.h"
#include "Pub/XMLTag.h"
#include "im/RichEdit2.h"
#include "platform/vcl/ExtCtrls.h"

class TfrmSysMsg : public TSkinForm {
public:
  // Reply: the broadcast list (msg_nums and one "msg" element per message);
  // the viewer keeps a copy of it.
  TfrmSysMsg(TComponent* AOwner, const TXMLTag* Reply);
  ~TfrmSysMsg() override;

  TLabel* lblTitle;
  TLabel* lblSender;
  TZNEdit* edTitle;
  TZNEdit* edSender;
  TZNEdit* edTime;
  TImage* imgMsg;
  TRichEdit2* edContent;
  TZNButton* btnCancel;

  // Shows message Index (clamped to the list).
  void ShowMessageAt(int Index);
  int MessageIndex() const { return FIndex; }
  int MessageCount() const { return static_cast<int>(FMessages.size()); }

protected:
  void DoClose(TCloseAction& Action) override;
  void WndProc(TMessage& Message) override;

private:
  void ButtonClick(TObject* Sender);
  void ContentURLClick(TObject* Sender, TURLType* Type, const CHARRANGE& Range, const WideString& Url,
                       TMouseButton Button);
  std::unique_ptr<TXMLTag> FReply;
  std::vector<TXMLTag*> FMessages;
  int FIndex = -1;
};
