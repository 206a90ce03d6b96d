/*
 * Paints a skinned panel with an icon and a caption along its top, and keeps child controls below
 * that caption and inside a border. Paint recomputes the icon position and caption rectangle each
 * time a skin state is found, and draws nothing without one. The caption font follows the panel's
 * font until it is changed on its own, which two flags keep track of.
 */
#include "FTControl/ZNTitlePanel.h"

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"

TZNTitlePanel::TZNTitlePanel(TComponent* AOwner)
    : TCustomControl(AOwner), FIcon(std::make_unique<TIcon>()), FCaptionFont(std::make_unique<TFont>()) {
  FControlStyle |= csAcceptsControls | csOpaque;
  SetColor(clBtnFace);
  SetParentColor(true);
  SetDoubleBuffered(true);
  FCaptionFont->Assign(Font());
  // Connected after the first Assign, so that copying the initial font does not count as a change
  // of its own.
  FCaptionFont->OnChange = [this](TObject*) {
    if (!FTakingParentFont) FCaptionFontChanged = true;
    Invalidate();
  };
}

TZNTitlePanel::~TZNTitlePanel() { FCaptionFont->OnChange = nullptr; }

void TZNTitlePanel::SetIcon(TIcon* Value) {
  FIcon->Assign(Value);
  Invalidate();
}

void TZNTitlePanel::SetCaptionHeight(int Value) {
  if (FCaptionHeight == Value) return;
  FCaptionHeight = Value;
  Realign();
  Invalidate();
}

void TZNTitlePanel::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TZNTitlePanel::SetBorderWidth(int Value) {
  FBorderWidth = Value;
  Realign();
  Invalidate();
}

// Goes through OnChange, which repaints and ends the following of the parent's font.
void TZNTitlePanel::SetCaptionFont(TFont* Value) { FCaptionFont->Assign(Value); }

void TZNTitlePanel::AdjustClientRect(TRect& Rect) {
  TCustomControl::AdjustClientRect(Rect);
  Rect.Left += FBorderWidth;
  Rect.Top += FBorderWidth + FCaptionHeight;
  Rect.Right -= FBorderWidth;
  Rect.Bottom -= FBorderWidth;
}

// Without these class styles Windows does not invalidate the whole window on a size change; Resize
// does it.
void TZNTitlePanel::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TZNTitlePanel::Paint() {
  TSkinItemState* s = SkinEngine ? SkinEngine->FindState(u"TitlePanel", 0, 0) : nullptr;
  if (!s) return;
  TCanvas* c = Canvas();
  s->Draw(c, TControl::ClientRect(), 0, nullptr, false, false);
  int iw = 0, ih = 0;
  if (!FIcon->Empty()) GetIconSize(FIcon->Handle(), iw, ih);
  // The icon is centred vertically and keeps at least 12 from the left. Caption height 30 with a
  // 16 pixel icon gives y = 7 and x = 12, and the caption starts at 16 + 15 = 31.
  const int y = (FCaptionHeight - ih) / 2;
  const int x = y > 11 ? y : 12;
  FIconPos = TPoint(x, y);
  if (iw > 0) c->Draw(x, y, FIcon.get());
  FCaptionRect = TRect(iw > 0 ? iw + 15 : 6, 0, Width() - FBorderWidth, FCaptionHeight);
  const WideString caption = Caption();
  if (caption.empty()) return;
  c->Font()->Assign(FCaptionFont.get());
  c->Brush()->SetStyle(bsClear);
  const UINT flags = DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER |
                     (FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER);
  TRect r = FCaptionRect;
  // A disabled caption looks engraved: a highlight copy one pixel down and right, then the shadow
  // coloured text over it.
  if (!FEnabled) {
    TRect shifted(r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1);
    c->Font()->SetColor(clBtnHighlight);
    c->DrawText(shifted, caption, flags);
    c->Font()->SetColor(clBtnShadow);
  }
  c->DrawText(r, caption, flags);
}

void TZNTitlePanel::Resize() {
  TCustomControl::Resize();
  Invalidate();
}

void TZNTitlePanel::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_PARENTFONTCHANGED:
      TCustomControl::WndProc(Message);
      // The inherited call has already updated Font(). The flag keeps this Assign from being
      // recorded by OnChange as a change of its own, which would stop later parent fonts from
      // being taken.
      if (FParentFont && !FCaptionFontChanged) {
        FTakingParentFont = true;
        FCaptionFont->Assign(Font());
        FTakingParentFont = false;
      }
      return;
    case CM_ENABLEDCHANGED:
    case CM_TEXTCHANGED:
      TCustomControl::WndProc(Message);
      Invalidate();
      return;
    case WM_SKINCHANGED:
      TCustomControl::WndProc(Message);
      Invalidate();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}
