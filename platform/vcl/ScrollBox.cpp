/*
 * Scrolls a window by moving its child controls: a new bar position is turned into a shift that
 * ScrollBy applies to each child. Ranges come from the children's layout (AlignControls, then
 * CalcAutoRange) or from SetRange, and UpdateScrollBars then shows or hides the native bars and
 * pulls positions back into range. Child coordinates include the scroll offset, so FPosition and
 * the children have to move together. FUpdating stops the nested calls that showing a bar can
 * cause.
 */
#include "platform/vcl/ScrollBox.h"

#include <algorithm>

// ---- TControlScrollBar ------------------------------------------------------------------

int TControlScrollBar::ControlSize() const {
  // Before there is a window the outer size has to do; afterwards the client size already leaves
  // out visible bars.
  if (!FControl->HandleAllocated()) return FKind == sbHorizontal ? FControl->Width() : FControl->Height();
  RECT r;
  GetClientRect(FControl->Handle(), &r);
  return FKind == sbHorizontal ? r.right : r.bottom;
}

int TControlScrollBar::MaxPosition() const { return std::max(0, FRange - ControlSize()); }

bool TControlScrollBar::IsScrollBarVisible() const { return FVisible && FRange > ControlSize(); }

void TControlScrollBar::SetPosition(int Value) {
  Value = std::clamp(Value, 0, MaxPosition());
  if (Value == FPosition) return;
  int delta = FPosition - Value;
  // Stored before the children move, because AdjustClientRect and CalcAutoRange read FPosition if
  // an alignment runs meanwhile. Going from 0 to 30 shifts the children by -30.
  FPosition = Value;
  if (FKind == sbHorizontal) FControl->ScrollBy(delta, 0);
  else FControl->ScrollBy(0, delta);
  Update();
}

void TControlScrollBar::SetRange(int Value) {
  // With automatic scrolling on, the next CalcAutoRange overwrites this.
  FRange = std::max(0, Value);
  FControl->UpdateScrollBars();
}

void TControlScrollBar::SetVisible(bool Value) {
  FVisible = Value;
  FControl->UpdateScrollBars();
}

void TControlScrollBar::SetMargin(int Value) {
  FMargin = Value;
  // Realigning leads to CalcAutoRange, which adds the margin.
  FControl->Realign();
}

void TControlScrollBar::Update() {
  if (!FControl->HandleAllocated()) return;
  HWND h = FControl->Handle();
  int bar = FKind == sbHorizontal ? SB_HORZ : SB_VERT;
  bool show = IsScrollBarVisible();
  ShowScrollBar(h, bar, show);
  if (!show) return;
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  // The upper end is inclusive. Range 500 with page 200 lets the bar reach 499 - 200 + 1 = 300,
  // the same as MaxPosition.
  si.nMax = FRange - 1;
  si.nPage = static_cast<UINT>(std::max(1, ControlSize()));
  si.nPos = FPosition;
  SetScrollInfo(h, bar, &si, TRUE);
}

void TControlScrollBar::ScrollMessage(WORD Code, int Pos) {
  int page = std::max(1, ControlSize());
  switch (Code) {
    case SB_LINEUP: SetPosition(FPosition - FIncrement); break;
    case SB_LINEDOWN: SetPosition(FPosition + FIncrement); break;
    case SB_PAGEUP: SetPosition(FPosition - page); break;
    case SB_PAGEDOWN: SetPosition(FPosition + page); break;
    case SB_THUMBPOSITION: SetPosition(Pos); break;
    case SB_THUMBTRACK:
      // Without tracking the children move only when the thumb is released, by SB_THUMBPOSITION.
      if (FTracking) SetPosition(Pos);
      break;
    case SB_TOP: SetPosition(0); break;
    case SB_BOTTOM: SetPosition(MaxPosition()); break;
    default: break;
  }
}

// ---- TScrollingWinControl ------------------------------------------------------------------

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner) : TWinControl(AOwner) {
  FControlStyle |= csAcceptsControls;
}

TScrollingWinControl::~TScrollingWinControl() = default;

void TScrollingWinControl::SetAutoScroll(bool Value) {
  if (FAutoScroll == Value) return;
  FAutoScroll = Value;
  if (Value) {
    CalcAutoRange();
  } else {
    // An empty range leaves 0 as the only position, so UpdateScrollBars also moves the children
    // back.
    FHorz.FRange = FVert.FRange = 0;
    UpdateScrollBars();
  }
}

void TScrollingWinControl::CreateWnd() {
  TWinControl::CreateWnd();
  UpdateScrollBars();
}

// Range 500, position 30 and a client width of 200 give an area from -30 to 470.
void TScrollingWinControl::AdjustClientRect(TRect& Rect) {
  // Aligned children lie in the scrolled area.
  Rect = Bounds(-FHorz.FPosition, -FVert.FPosition, std::max(FHorz.FRange, Rect.Width()),
                std::max(FVert.FRange, Rect.Height()));
  TWinControl::AdjustClientRect(Rect);
}

void TScrollingWinControl::AlignControls(TControl* AControl, TRect& Rect) {
  TWinControl::AlignControls(AControl, Rect);
  // Only after the base has placed the children can their extent be measured.
  CalcAutoRange();
}

void TScrollingWinControl::CalcAutoRange() {
  if (!FAutoScroll || FUpdating) return;
  int right = 0, bottom = 0, rightMargin = 0, bottomMargin = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (!c->Visible()) continue;
    switch (c->Align()) {
      case alNone:
      case alLeft:
        // Unaligned children that are anchored right, or not anchored left, are skipped, as they
        // do not keep a fixed distance from the left edge. FPosition takes the scroll offset out
        // of Left again.
        if (c->Align() == alLeft || (c->Anchors() & (akLeft | akRight)) == akLeft)
          right = std::max(right, FHorz.FPosition + c->Left() + c->Width());
        break;
      case alRight: rightMargin += c->Width(); break;
      default: break;
    }
    switch (c->Align()) {
      case alNone:
      case alTop:
        if (c->Align() == alTop || (c->Anchors() & (akTop | akBottom)) == akTop)
          bottom = std::max(bottom, FVert.FPosition + c->Top() + c->Height());
        break;
      case alBottom: bottomMargin += c->Height(); break;
      default: break;
    }
  }
  // 300 for the farthest edge, 40 for right-aligned children and a margin of 10 make 350.
  FHorz.FRange = right + rightMargin + (right ? FHorz.FMargin : 0);
  FVert.FRange = bottom + bottomMargin + (bottom ? FVert.FMargin : 0);
  UpdateScrollBars();
}

void TScrollingWinControl::UpdateScrollBars() {
  // A changed bar resizes the client area, and the WM_SIZE handler calls back here.
  if (FUpdating) return;
  FUpdating = true;
  try {
    // Showing one bar narrows the other's room: settle both twice.
    for (int round = 0; round < 2; ++round) {
      FVert.Update();
      FHorz.Update();
    }
    // A range that shrank pulls the position back.
    FHorz.SetPosition(FHorz.FPosition);
    FVert.SetPosition(FVert.FPosition);
  } catch (...) {
    // Left set, the flag would block later updates.
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TScrollingWinControl::ScrollBy(int DeltaX, int DeltaY) {
  if (!DeltaX && !DeltaY) return;
  // Holds alignment back until all children have moved, so none is laid out against half-shifted
  // neighbours.
  DisableAlign();
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    c->SetBounds(c->Left() + DeltaX, c->Top() + DeltaY, c->Width(), c->Height());
  }
  EnableAlign();
  Invalidate();
}

void TScrollingWinControl::ScrollInView(TControl* AControl) {
  if (!AControl || !ContainsControl(AControl)) return;
  TRect r = AControl->BoundsRect();
  for (TControl* p = AControl->Parent(); p && p != this; p = p->Parent()) {
    r = Bounds(r.Left + p->Left(), r.Top + p->Top(), r.Width(), r.Height());
  }
  // r is in this control's client coordinates now.
  int w = FHorz.ControlSize(), h = FVert.ControlSize();
  // With a view of 200, a child from 150 to 300 scrolls by 100; one from 50 to 400 is too wide, so
  // the smaller value, 50, shows its left edge.
  if (r.Left < 0) FHorz.SetPosition(FHorz.FPosition + r.Left);
  else if (r.Right > w) FHorz.SetPosition(FHorz.FPosition + std::min(r.Right - w, r.Left));
  if (r.Top < 0) FVert.SetPosition(FVert.FPosition + r.Top);
  else if (r.Bottom > h) FVert.SetPosition(FVert.FPosition + std::min(r.Bottom - h, r.Top));
}

void TScrollingWinControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (Message.LParam == 0) {  // the window's own bars
        TControlScrollBar& bar = Message.Msg == WM_HSCROLL ? FHorz : FVert;
        WORD code = LOWORD(Message.WParam);
        int pos = HIWORD(Message.WParam);
        // The message carries 16 bits; a longer range takes the bar's own.
        if ((code == SB_THUMBTRACK || code == SB_THUMBPOSITION) && bar.Range() > 0xFFFF) {
          SCROLLINFO si;
          si.fMask = SIF_TRACKPOS;
          // If the call fails, the 16-bit value stays.
          if (GetScrollInfo(FHandle, Message.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT, &si)) pos = si.nTrackPos;
        }
        bar.ScrollMessage(code, pos);
        Message.Result = 0;
        Scrolled(bar.Kind());
        return;
      }
      break;
    case WM_MOUSEWHEEL: {
      // 120 is one wheel notch; smaller moves give 0 and go to the base. Rolling two notches down
      // is -2 and adds six increments.
      int steps = static_cast<SHORT>(HIWORD(Message.WParam)) / 120;
      if (steps && FVert.IsScrollBarVisible()) {
        FVert.SetPosition(FVert.FPosition - steps * 3 * FVert.FIncrement);
        Scrolled(sbVertical);
        Message.Result = 1;
        return;
      }
      break;
    }
    case WM_SIZE:
      TWinControl::WndProc(Message);
      UpdateScrollBars();
      return;
    default:
      break;
  }
  TWinControl::WndProc(Message);
}

// ---- TScrollBox -----------------------------------------------------------------------------

TScrollBox::TScrollBox(TComponent* AOwner) : TScrollingWinControl(AOwner) {
  FControlStyle |= csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  SetBounds(FLeft, FTop, 185, 41);
}

void TScrollBox::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TScrollBox::WndProc(TMessage& Message) {
  // The edge is chosen in CreateParams, so the window is made anew.
  if (Message.Msg == CM_CTL3DCHANGED && FHandle && NewStyleControls && FBorderStyle == bsSingle) RecreateWnd();
  TScrollingWinControl::WndProc(Message);
}

void TScrollBox::CreateParams(TCreateParams& Params) {
  TScrollingWinControl::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    if (NewStyleControls && FCtl3D) Params.ExStyle |= WS_EX_CLIENTEDGE;
    else Params.Style |= WS_BORDER;
  }
  // Without these bits a resize does not repaint the whole window.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}
