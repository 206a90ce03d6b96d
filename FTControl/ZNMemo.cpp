/*
 * Gives a memo skin scroll bars and a skin-coloured border; the constructor makes the scroll bar
 * helper, CreateWnd attaches it, and WndProc offers messages to the border handler first.
 */
#include "FTControl/ZNMemo.h"

#include "FTControl/ZNCommon.h"

TZNCustomMemo::TZNCustomMemo(TComponent* AOwner) : TCustomMemo(AOwner) {
  FScrollBars = new TSkinScrollBar(this, SkinEngine);
  // Read once: a skin change keeps the colour the memo was made with.
  FBorderColor = SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"Memo", u"BorderColor", SkinClNone)) : clNone;
}

TZNCustomMemo::~TZNCustomMemo() = default;

void TZNCustomMemo::Clear() {
  // Without a window the call is dropped and the base Clear is not run.
  if (HandleAllocated()) TCustomMemo::Clear();
}

void TZNCustomMemo::CreateParams(TCreateParams& Params) {
  TCustomMemo::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    Params.Style &= ~WS_BORDER;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
  }
}

void TZNCustomMemo::CreateWnd() {
  TCustomMemo::CreateWnd();
  // The base call must come first, since it creates the window the scroll bars attach to.
  FScrollBars->AttachControl(this, true);
}

void TZNCustomMemo::WndProc(TMessage& Message) {
  if (HandleSkinnedBorder(this, Message, FBorderStyle == bsSingle, FBorderColor,
                          [this](TMessage& M) { TCustomMemo::WndProc(M); }))
    return;
  switch (Message.Msg) {
    case CM_SYSCOLORCHANGE:
    case CM_PARENTCOLORCHANGED:
      TCustomMemo::WndProc(Message);
      // Repainted after the base has taken over the new colour.
      Invalidate();
      return;
    default:
      TCustomMemo::WndProc(Message);
      return;
  }
}
