/*
 * Draws a captioned frame around child controls, from a skin part when one is found and with plain
 * brushes otherwise. LoadSkin looks up the part and stores it for Paint, which picks the state
 * that fits the enabled flag and the mouse. AdjustClientRect measures the same font as Paint, so
 * children stay below the caption and inside the frame. WndProc realigns or repaints when a
 * message changes what either of them depends on.
 */
#include "FTControl/ZNGroupBox.h"

#include "FTControl/ZNCommon.h"

TZNCustomGroupBox::TZNCustomGroupBox(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks | csReplicatable;
  SetBounds(FLeft, FTop, 185, 105);
  LoadSkin();
}

TZNCustomGroupBox::~TZNCustomGroupBox() = default;

void TZNCustomGroupBox::LoadSkin() {
  // Null when there is no engine; Paint tests the pointer and falls back to the brush-drawn frame.
  FFramePart = SkinEngine ? SkinEngine->GetPart(FSkinName, FSkinPartId) : nullptr;
  TSkinItemPart::ApplyToControl(FFramePart, this);
  Invalidate();
}

void TZNCustomGroupBox::SetSkin(const WideString& ItemName, int PartId) {
  FSkinName = ItemName;
  FSkinPartId = PartId;
  LoadSkin();
}

void TZNCustomGroupBox::AdjustClientRect(TRect& Rect) {
  TCustomControl::AdjustClientRect(Rect);
  TCanvas* c = Canvas();
  // Text is measured on the screen DC, so no window of the control's own is needed. With a text
  // height of 13 and the 3D look, the top moves by 15 and the other sides by 2.
  HDC dc = GetDC(nullptr);
  c->SetHandle(dc);
  c->Font()->Assign(Font());
  Rect.Top += c->TextHeight(u"0");
  // Detached before the release, so that the canvas does not keep a DC that is gone.
  c->SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  const int inset = FCtl3D ? 2 : 1;
  Rect.Left += inset;
  Rect.Top += inset;
  Rect.Right -= inset;
  Rect.Bottom -= inset;
}

void TZNCustomGroupBox::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Resizing then no longer invalidates the whole window by itself; the WM_SIZE case does it
  // instead.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TZNCustomGroupBox::Paint() {
  TCanvas* c = Canvas();
  HDC dc = c->Handle();
  c->Font()->Assign(Font());
  const TRect client = TControl::ClientRect();
  const WideString caption = Caption();
  TSkinItemState* frame = FFramePart ? FFramePart->SelectState(FEnabled, MouseInClient(), false, false) : nullptr;
  auto captionAt = [&](int Height) {
    if (caption.empty()) return TRect(0, 0, 0, 0);
    const SIZE e = c->TextExtent(caption);
    return Bounds(8, 0, e.cx, Height < 0 ? e.cy : Height);
  };
  FCaptionRect = captionAt(-1);
  // Without a caption a skinned frame starts at the very top, while a plain one still leaves half
  // a text line: height 13 puts it at 6.
  const int captionHeight = frame ? FCaptionRect.Height() : c->TextHeight(u"0");
  FFrameRect = client;
  FFrameRect.Top = captionHeight / 2;
  // The caption area, widened by two pixels on each side, is clipped out while the frame is drawn.
  // The clip must be restored before the caption text, or the text would be cut away too.
  const int saved = SaveDC(dc);
  if (!FCaptionRect.IsEmpty())
    ExcludeClipRect(dc, FCaptionRect.Left - 2, FCaptionRect.Top, FCaptionRect.Right + 2, FCaptionRect.Bottom);
  if (frame) {
    frame->Draw(c, FFrameRect, 0, nullptr, false, false);
  } else if (FCtl3D) {
    // Shrunk by one pixel so that the highlight, shifted one right and down, still ends inside
    // FFrameRect.
    TRect r = FFrameRect;
    --r.Right;
    --r.Bottom;
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clBtnHighlight);
    c->FrameRect(TRect(r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1));
    c->Brush()->SetColor(clBtnShadow);
    c->FrameRect(r);
  } else {
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clWindowFrame);
    c->FrameRect(FFrameRect);
  }
  RestoreDC(dc, saved);
  if (caption.empty()) return;
  if (ParentBackground()) {
    c->Brush()->SetStyle(bsClear);
  } else {
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(FColor);
  }
  TRect r = FCaptionRect;
  c->DrawText(r, caption, DT_SINGLELINE);
}

void TZNCustomGroupBox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ERASEBKGND:
      if (ParentBackground()) {
        // When double-buffered, only an erase carrying the same value in both parameters draws the
        // parent; others are just marked as handled.
        const bool forBuffer = Message.WParam == static_cast<WPARAM>(Message.LParam);
        if (!FDoubleBuffered || forBuffer) DrawParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
        Message.Result = 1;
        return;
      }
      break;
    case WM_SIZE:
      TCustomControl::WndProc(Message);
      Invalidate();
      return;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && CanFocus()) {
        SelectNext(nullptr, true, true);
        Message.Result = 1;
        return;
      }
      break;
    case CM_TEXTCHANGED:
    case CM_CTL3DCHANGED:
    case CM_FONTCHANGED:
      TCustomControl::WndProc(Message);
      // The caption height feeds AdjustClientRect, so children are laid out again after the base
      // has taken the change.
      Realign();
      Invalidate();
      return;
    case CM_ENABLEDCHANGED:
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      TCustomControl::WndProc(Message);
      // Only the skinned frame has states for these changes.
      if (FFramePart) Invalidate();
      return;
    case WM_SKINCHANGED:
      LoadSkin();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}
