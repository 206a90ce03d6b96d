// The program's own message box: the style's icon, caption and buttons, a
// message of one or two lines, a link (or a link button), and a "do not
// show again" check box whose state goes back to the caller.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNExtCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FormsEx.h"

class TfrmMsgBoxEx : public TForm {
public:
  explicit TfrmMsgBoxEx(TComponent* AOwner);

  // Caption, icon and buttons from the icon bits and the low four bits of
  // the message-box flags; 6 is the link style (the link is btn2).
  void SetStyle(UINT Flags);
  UINT Style() const { return FStyle; }
  bool LinkStyle() const { return (FStyle & 0x0F) == 6; }
  // Sizes the box to the message; in the link style a first line ending in
  // CR LF is shown in bold above the rest.
  void SetMessage(const AnsiString& Text);
  void SetLink(const AnsiString& Caption);
  AnsiString GetLink();
  bool GetNeverShow();
  void SetNeverShow(bool Value);
  void SetNeverShowVisible(bool Value);

  // The link was clicked (the link label, or btn2 in the link style).
  TNotifyEvent OnLinkClick;

  TLabel* lblMessage;
  TImage* imgFlag;
  TZNLabel* lblHyperLink;
  TZNCheckBox* chbNeverHint;
  TZNButton* btn1;
  TZNButton* btn2;
  TZNButton* btn3;
  // The bold first line of a two-line message in the link style.
  TLabel* lblTitle = nullptr;

  void FormCreate(TObject* Sender);
  void lblHyperLinkClick(TObject* Sender);
  void btn2Click(TObject* Sender);

protected:
  void DoShow() override;

private:
  void PlaceLinkButton();
  // Widens the box where its buttons would leave it or meet the check box.
  void KeepButtonsInside();
  UINT FStyle = 0;
};

// A TfrmMsgBoxEx for one question: the check box shown when
// ShowNeverShowBox (checked when NeverShow), the style, text, link and link
// event; its final state goes back into NeverShow.  The modal result (the
// button's identifier, 2 for the link).  Window does not place the box,
// which centres itself.
int ShowMsgBoxEx(HWND Window, const AnsiString& Text, const AnsiString& LinkCaption, UINT Flags, bool& NeverShow,
                 bool ShowNeverShowBox, TNotifyEvent OnLinkClick);
