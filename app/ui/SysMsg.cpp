/*
 * Shows the messages of a service reply one after another in a read-only window. The constructor
 * copies the reply and collects its "msg" elements, ShowMessageAt fills the fields from one of
 * them, and the single button steps forward until the last message, where it closes the window.
 * Escape takes the same path as the button, while the system menu's close command is swallowed.
 * Once closed, the window frees itself.
 */
#include "app/ui/SysMsg.h"

#include <algorithm>

#include "Pub/ZNUtils.h"
#include "app/ui/IconPicture.h"
#include "platform/rtl/StrUtils.h"

TfrmSysMsg::TfrmSysMsg(TComponent* AOwner, const TXMLTag* Reply) : TSkinForm(AOwner) {
  BeginLoading();
  SetName(u"frmSysMsg");
  SetCaption(u"系统消息");
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu);
  SetPosition(poOwnerFormCenter);
  Font()->SetName(u"宋体");
  Font()->SetSize(9);
  SetClientSize(420, 290);
  SetSkinClientArea(true);
  auto label = [this](const WideString& Name, const WideString& Caption, int Left, int Top) {
    auto* l = new TLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetTransparent(true);
    l->SetBounds(Left, Top, 50, 14);
    return l;
  };
  auto edit = [this](const WideString& Name, int Left, int Top, int Width) {
    auto* e = new TZNEdit(this);
    e->SetName(Name);
    e->SetParent(this);
    e->SetReadOnly(true);
    e->SetBounds(Left, Top, Width, 20);
    return e;
  };
  imgMsg = new TImage(this);
  imgMsg->SetName(u"imgMsg");
  imgMsg->SetParent(this);
  imgMsg->SetBounds(12, 14, 16, 16);
  imgMsg->SetTransparent(true);
  LoadIconPicture(imgMsg->Picture(), 122, 16);
  lblTitle = label(u"lblTitle", u"主题：", 36, 16);
  edTitle = edit(u"edTitle", 90, 12, 318);
  lblSender = label(u"lblSender", u"发信人：", 36, 44);
  edSender = edit(u"edSender", 90, 40, 160);
  edTime = edit(u"edTime", 258, 40, 150);
  edContent = new TRichEdit2(this);
  edContent->SetName(u"edContent");
  edContent->SetParent(this);
  edContent->SetBounds(12, 70, 396, 174);
  edContent->SetReadOnly(true);
  edContent->SetScrollBars(ssVertical);
  edContent->SetAutoURLDetect(adDefault);
  edContent->SetURLColor(clBlue);
  edContent->SetURLCursor(crHandPoint);
  edContent->SetLanguage(2052);
  edContent->OnURLClick = [this](TObject* s, TURLType* t, const CHARRANGE& r, const WideString& u, TMouseButton b) {
    ContentURLClick(s, t, r, u, b);
  };
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"关闭");
  btnCancel->SetCancel(true);
  btnCancel->SetBounds(328, 256, 80, 25);
  btnCancel->OnClick = [this](TObject* s) { ButtonClick(s); };
  // Escape acts as the button wherever the focus is, the read-only
  // content included.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject* s, WORD& Key, TShiftState) {
    if (Key != VK_ESCAPE) return;
    // The key is used up here, so one press moves on by one message and goes no further.
    Key = 0;
    ButtonClick(s);
  };
  Loaded();
  CloseButton.SetEnabled(false);
  if (Reply) {
    // FMessages points into this copy, so the copy must stay unchanged and live as long as the
    // list; the caller's reply may go.
    FReply = TXMLTag::CreateCopy(Reply);
    for (TXMLTag* t : *FReply->ChildTags())
      if (WideSameText(t->Name(), u"msg")) FMessages.push_back(t);
  }
  // The rich edit takes its text through its window.
  HandleNeeded();
  // Without messages this returns at once and the button keeps its closing caption. ButtonClick
  // then compares -1 with 0 - 1 = -1 and closes the window.
  ShowMessageAt(0);
}

TfrmSysMsg::~TfrmSysMsg() = default;

// FIndex starts at -1, so the first call always fills the fields; asking for the message already
// shown skips that. With three messages the button offers the next one at indexes 0 and 1 and
// closing at 2.
void TfrmSysMsg::ShowMessageAt(int Index) {
  if (FMessages.empty()) return;
  Index = std::clamp(Index, 0, MessageCount() - 1);
  if (Index != FIndex) {
    FIndex = Index;
    TXMLTag* m = FMessages[Index];
    edTitle->SetText(m->GetBasicText(u"title"));
    edSender->SetText(m->GetBasicText(u"creator"));
    edTime->SetText(m->GetBasicText(u"created"));
    // The content is the service's text, shown as it stands: never read as
    // rich text.
    edContent->SetText(u"");
    edContent->SetWideText(m->GetBasicText(u"content"));
  }
  btnCancel->SetCaption(FIndex >= MessageCount() - 1 ? u"关闭" : u"下一条");
}

void TfrmSysMsg::ButtonClick(TObject*) {
  if (FIndex >= MessageCount() - 1) Close();
  else ShowMessageAt(FIndex + 1);
}

void TfrmSysMsg::ContentURLClick(TObject*, TURLType*, const CHARRANGE&, const WideString& Url, TMouseButton Button) {
  // Only web addresses are opened (OpenURL refuses any other kind).
  if (Button == mbLeft) OpenURL(WideToAnsi(Url), true, SW_SHOWMAXIMIZED, 0, 0);
}

void TfrmSysMsg::DoClose(TCloseAction& Action) {
  TSkinForm::DoClose(Action);
  // Set after the inherited call so that it has the last word. The form is freed after closing, so
  // its creator must neither delete it nor keep using the pointer.
  Action = caFree;
}

void TfrmSysMsg::WndProc(TMessage& Message) {
  // The frame's close is disabled: the button is the way out.
  if (Message.Msg == WM_SYSCOMMAND && (Message.WParam & 0xFFF0) == SC_CLOSE) {
    Message.Result = 0;
    return;
  }
  TSkinForm::WndProc(Message);
}
