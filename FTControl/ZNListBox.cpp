/*
 * Gives a list box skin scroll bars and a skin-coloured border, with WndProc offering messages to
 * the border handler before the base class.
 */
#include "FTControl/ZNListBox.h"

#include "FTControl/ZNCommon.h"

TZNListBox::TZNListBox(TComponent* AOwner) : TListBox(AOwner) {
  FScrollBars = new TSkinScrollBar(this, SkinEngine);
  FBorderColor = SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"ListBox", u"BorderColor", SkinClNone)) : clNone;
}

TZNListBox::~TZNListBox() = default;

void TZNListBox::CreateParams(TCreateParams& Params) {
  TListBox::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    // The client edge replaces the thin border style, so the two are not both set.
    Params.Style &= ~WS_BORDER;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
  }
}

void TZNListBox::CreateWnd() {
  TListBox::CreateWnd();
  // Attached here because a recreated window has a new handle.
  FScrollBars->AttachControl(this, true);
}

void TZNListBox::WndProc(TMessage& Message) {
  if (HandleSkinnedBorder(this, Message, FBorderStyle == bsSingle, FBorderColor,
                          [this](TMessage& M) { TListBox::WndProc(M); }))
    return;
  TListBox::WndProc(Message);
}
