/*
 * Builds a dialog in code, dresses it from a flag word, fits it to its text and runs it modally.
 * ShowMsgBoxEx drives the steps in a fixed order: the style must be set before the message and the
 * link, because both ask LinkStyle, which reads the stored flags. The buttons hang on the right
 * edge, so a change of width moves them; the style, message, link and check box steps therefore
 * end in KeepButtonsInside, which can only widen the box. A link click, from the label or from
 * btn2, runs the caller's handler and then closes the box as cancelled.
 */
#include "FTControl/MsgBoxEx.h"

#include <algorithm>
#include <memory>

#include "FTControl/FormBase.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Design places of the buttons and the check box.
constexpr int kDesignClientW = 459, kDesignClientH = 160;
// In the 459 pixel design width, 75 pixel buttons at steps of 81 leave 6 between them and 10 after
// the last (374 + 75 = 449).
constexpr int kButtonLefts[3] = {212, 293, 374};
constexpr int kCheckLeft = 11, kCheckWidth = 150, kGap = 8;

// The form owns the button. The right and bottom anchors carry it along when SetClientSize resizes
// the box.
TZNButton* MakeButton(TfrmMsgBoxEx* Form, int Left) {
  auto* b = new TZNButton(Form);
  b->SetParent(Form);
  b->SetBounds(Left, 126, 75, 25);
  b->SetAnchors(akRight | akBottom);
  b->SetVisible(false);
  return b;
}

}  // namespace

TfrmMsgBoxEx::TfrmMsgBoxEx(TComponent* AOwner) : TForm(AOwner) {
  BeginLoading();
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientSize(kDesignClientW, kDesignClientH);
  Font()->SetName(u"宋体");
  Font()->SetHeight(-12);
  Font()->SetCharset(GB2312_CHARSET);

  lblMessage = new TLabel(this);
  lblMessage->SetParent(this);
  lblMessage->SetLeft(64);
  lblMessage->SetTop(16);
  TSizeConstraints c;
  c.MaxWidth = 500;
  c.MaxHeight = 90;
  lblMessage->SetConstraints(c);

  imgFlag = new TImage(this);
  imgFlag->SetParent(this);
  imgFlag->SetBounds(16, 16, 32, 32);

  lblHyperLink = new TZNLabel(this);
  lblHyperLink->SetParent(this);
  lblHyperLink->SetLeft(64);
  lblHyperLink->SetTop(105);
  lblHyperLink->SetIsHyperLink(true);
  lblHyperLink->SetCursor(crHandPoint);
  lblHyperLink->SetAnchors(akLeft | akBottom);
  lblHyperLink->OnClick = [this](TObject* S) { lblHyperLinkClick(S); };

  chbNeverHint = new TZNCheckBox(this);
  chbNeverHint->SetParent(this);
  chbNeverHint->SetBounds(kCheckLeft, 136, kCheckWidth, 15);
  chbNeverHint->SetCaption(u"下次不要再显示此对话框");
  chbNeverHint->SetAnchors(akLeft | akBottom);
  chbNeverHint->SetTransparent(true);
  chbNeverHint->SetVisible(false);

  btn1 = MakeButton(this, kButtonLefts[0]);
  btn2 = MakeButton(this, kButtonLefts[1]);
  btn3 = MakeButton(this, kButtonLefts[2]);
  btn3->SetCancel(true);
  btn2->OnClick = [this](TObject* S) { btn2Click(S); };

  OnCreate = [this](TObject* S) { FormCreate(S); };
  Loaded();
}

void TfrmMsgBoxEx::FormCreate(TObject*) {
  imgFlag->Picture()->Icon()->SetHandle(CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_ASTERISK))));
  for (TZNButton* b : {btn1, btn2, btn3}) b->SetVisible(false);
}

void TfrmMsgBoxEx::SetStyle(UINT Flags) {
  FStyle = Flags;
  const char16_t* caption = u"提示";
  uintptr_t icon = IDI_ASTERISK;
  // 48 is 32 + 16, so it is tested as a whole first; the single-bit tests below would take a
  // warning for an error. Flags of 0x31 give the warning icon here and OK with Cancel below.
  if ((Flags & 48) == 48) {
    caption = u"警告", icon = IDI_EXCLAMATION;
  } else if (Flags & 16) {
    caption = u"错误", icon = IDI_HAND;
  } else if (Flags & 32) {
    caption = u"确认", icon = IDI_QUESTION;
  }
  SetCaption(caption);
  // LoadIconW returns a shared system icon; the picture gets its own copy, which it may destroy.
  imgFlag->Picture()->Icon()->SetHandle(CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(icon))));

  // A second call must not leave buttons of the earlier style on show.
  for (TZNButton* b : {btn1, btn2, btn3}) b->SetVisible(false);
  struct TButtonSet {
    const char16_t* Caption;
    int Result;
  };
  auto set = [](TZNButton* B, TButtonSet S) {
    B->SetCaption(S.Caption);
    B->SetModalResult(S.Result);
    B->SetVisible(true);
  };
  // Buttons fill up from the right. btn3 is the Cancel button, so Esc gives its result: No in set
  // 4, Ignore in set 2. A value above 6 shows no button.
  switch (Flags & 0x0F) {
    case 0: set(btn3, {u"确定", mrOk}); break;
    case 1: set(btn2, {u"确定", mrOk}), set(btn3, {u"取消", mrCancel}); break;
    case 2: set(btn1, {u"中止", mrAbort}), set(btn2, {u"重试", mrRetry}), set(btn3, {u"忽略", mrIgnore}); break;
    case 3: set(btn1, {u"是", mrYes}), set(btn2, {u"否", mrNo}), set(btn3, {u"取消", mrCancel}); break;
    case 4: set(btn2, {u"是", mrYes}), set(btn3, {u"否", mrNo}); break;
    case 5: set(btn2, {u"重试", mrRetry}), set(btn3, {u"取消", mrCancel}); break;
    case 6:
      set(btn2, {u"", mrCancel});
      set(btn3, {u"确定", mrOk});
      // btn2 takes the label's place and its caption. The caption may still be empty here; SetLink
      // places the button again once it is known.
      lblHyperLink->SetVisible(false);
      PlaceLinkButton();
      break;
    default: break;
  }
  KeepButtonsInside();
}

void TfrmMsgBoxEx::PlaceLinkButton() {
  // 7 pixels per byte of the 8-bit caption, 7 pixels left of btn3.
  AnsiString caption = WideToAnsi(lblHyperLink->Caption());
  btn2->SetCaption(lblHyperLink->Caption());
  // Bytes are counted, so a double-byte character gets 14 pixels. A caption of 8 bytes gives 81,
  // and with btn3 at 374 the button starts at 286.
  int w = 7 * static_cast<int>(caption.size()) + 25;
  btn2->SetBounds(btn3->Left() - 7 - w, btn3->Top(), w, btn2->Height());
}

void TfrmMsgBoxEx::KeepButtonsInside() {
  // The buttons keep their distance from the right edge; a narrow box
  // would push the leftmost one out of it, or over the check box.
  int left = ClientWidth();
  for (TZNButton* b : {btn1, btn2, btn3})
    if (b->Visible()) left = std::min(left, b->Left());
  int need = chbNeverHint->Visible() ? chbNeverHint->Left() + chbNeverHint->Width() + kGap : kCheckLeft;
  // The buttons move right by exactly the added width, so one pass is enough. At 200 wide btn2
  // stands at 34; a visible check box needs 11 + 150 + 8 = 169, so the box grows by 135.
  if (left < need) SetClientSize(ClientWidth() + need - left, ClientHeight());
}

void TfrmMsgBoxEx::SetMessage(const AnsiString& Text) {
  size_t crlf = Text.find("\r\n");
  int extra = 80;
  if (LinkStyle() && crlf != AnsiString::npos) {
    lblTitle = new TLabel(this);
    lblTitle->SetParent(this);
    lblTitle->SetLeft(lblMessage->Left());
    lblTitle->SetTop(lblMessage->Top());
    lblTitle->Font()->SetStyle(fsBold);
    lblTitle->SetCaption(AnsiToWide(Text.substr(0, crlf)));
    lblMessage->SetTop(lblMessage->Top() + 20);
    lblMessage->SetCaption(AnsiToWide(Text.substr(crlf + 2)));
    // The title pushed the message down by 20, so 20 less below it keeps the same total height.
    extra = 60;
  } else {
    lblMessage->SetCaption(AnsiToWide(Text));
  }
  int w = lblMessage->Left() + lblMessage->Width() + 30;
  if (lblTitle) w = std::max(w, lblTitle->Left() + lblTitle->Width() + 30);
  SetClientSize(w, lblMessage->Top() + lblMessage->Height() + extra);
  KeepButtonsInside();
}

void TfrmMsgBoxEx::SetLink(const AnsiString& Caption) {
  lblHyperLink->SetCaption(AnsiToWide(Caption));
  if (LinkStyle()) {
    PlaceLinkButton();
    KeepButtonsInside();
  }
}

AnsiString TfrmMsgBoxEx::GetLink() { return WideToAnsi(lblHyperLink->Caption()); }

bool TfrmMsgBoxEx::GetNeverShow() { return chbNeverHint->Checked(); }

void TfrmMsgBoxEx::SetNeverShow(bool Value) { chbNeverHint->SetChecked(Value); }

void TfrmMsgBoxEx::SetNeverShowVisible(bool Value) {
  chbNeverHint->SetVisible(Value);
  if (Value) KeepButtonsInside();
}

void TfrmMsgBoxEx::lblHyperLinkClick(TObject*) {
  // The handler runs while the box is still open and gets it as Sender, so it can read GetLink.
  if (OnLinkClick) OnLinkClick(this);
  SetModalResult(mrCancel);
  Close();
}

void TfrmMsgBoxEx::btn2Click(TObject* Sender) {
  if (LinkStyle()) lblHyperLinkClick(Sender);
}

void TfrmMsgBoxEx::DoShow() {
  // Over the parent window, or the monitor of the active (else the main)
  // form.
  HWND parent = Parent() ? Parent()->Handle() : nullptr;
  CenterWindow(parent, Handle());
  TForm::DoShow();
}

int ShowMsgBoxEx(HWND, const AnsiString& Text, const AnsiString& LinkCaption, UINT Flags, bool& NeverShow,
                 bool ShowNeverShowBox, TNotifyEvent OnLinkClick) {
  auto box = std::make_unique<TfrmMsgBoxEx>(nullptr);
  box->SetNeverShowVisible(ShowNeverShowBox);
  if (NeverShow) box->SetNeverShow(true);
  box->SetStyle(Flags);
  box->SetMessage(Text);
  box->SetLink(LinkCaption);
  box->OnLinkClick = std::move(OnLinkClick);
  int result = box->ShowModal();
  // Written back whichever button closed the box, Cancel included.
  NeverShow = box->GetNeverShow();
  return result;
}
