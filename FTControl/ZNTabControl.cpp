/*
 * Draws a skinned strip of text tabs, tracks the hot and active ones, and reserves the space below
 * for child controls. Changes to captions, selection or scrolling only invalidate the strip; the
 * next Paint clamps the first visible tab, counts how many fit and records a rectangle for each
 * tab drawn. Mouse hits and tooltips read those rectangles, so they answer for what was last
 * painted. The frame below the strip is drawn while the background is erased, before the tabs. The
 * skin item and its parts are cached pointers that LoadSkin looks up again when the name or the
 * skin changes.
 */
#include "FTControl/ZNTabControl.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinButton.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

// SetBounds can reach PlaceButtons through Resize before the buttons exist, which is why
// PlaceButtons returns on a null left button. This component owns both buttons, so the destructor
// does not delete them.
TZNTabControl::TZNTabControl(TComponent* AOwner) : TCustomControl(AOwner), FTabs(std::make_unique<TWideStringList>()) {
  FControlStyle |= csAcceptsControls | csOpaque;
  SetDoubleBuffered(true);
  SetBounds(FLeft, FTop, 289, 193);
  FTabs->OnChange = [this](TObject* S) { TabsChanged(S); };
  auto makeButton = [this](int PartId) {
    auto* b = new TZNSkinButton(this);
    b->SetParent(this);
    b->SetAnchors(akTop | akRight);
    b->SetSkin(FSkinName, PartId);
    return b;
  };
  FLeftButton = makeButton(3);
  FRightButton = makeButton(4);
  // A scroll click only moves the index and asks for a repaint; CalcVisibleTabs then clamps it and
  // sets both buttons again.
  FLeftButton->OnClick = [this](TObject*) {
    --FFirstVisible;
    if (FFirstVisible <= 0) FLeftButton->SetEnabled(false);
    InvalidateStrip();
  };
  FRightButton->OnClick = [this](TObject*) {
    ++FFirstVisible;
    if (FFirstVisible >= FTabs->Count() - 1) FRightButton->SetEnabled(false);
    InvalidateStrip();
  };
  PlaceButtons();
  LoadSkin();
}

// The handler captures this and the list outlives the destructor body, so it is disconnected
// first.
TZNTabControl::~TZNTabControl() { FTabs->OnChange = nullptr; }

void TZNTabControl::SetTabs(TWideStringList* Value) { if (Value) FTabs->Assign(*Value); }

void TZNTabControl::TabsChanged(TObject*) { InvalidateStrip(); }

// The index is stored before OnPageChange fires, so a handler reads the new tab from ActiveTab().
// DeleteTab passes -1 when no tab is left.
void TZNTabControl::SetActiveTab(int Index) {
  if (FActiveTab == Index) return;
  FActiveTab = Index;
  if (OnPageChange) OnPageChange(this);
  InvalidateStrip();
}

namespace {
// Realign is for the values AdjustClientRect uses, since they move the child controls; the others
// change only the strip.
void SetInt(TZNTabControl* C, int& Field, int Value, bool Realign) {
  if (Field == Value) return;
  Field = Value;
  if (Realign) C->Realign();
  C->Invalidate();
}
}  // namespace

void TZNTabControl::SetTabHeight(int Value) {
  SetInt(this, FTabHeight, Value, true);
  PlaceButtons();
}
void TZNTabControl::SetTopPadding(int Value) {
  SetInt(this, FTopPadding, Value, true);
  PlaceButtons();
}
void TZNTabControl::SetLeftPadding(int Value) { SetInt(this, FLeftPadding, Value, false); }
void TZNTabControl::SetRightPadding(int Value) {
  SetInt(this, FRightPadding, Value, false);
  PlaceButtons();
}
void TZNTabControl::SetDistance(int Value) { SetInt(this, FDistance, Value, false); }
void TZNTabControl::SetTabTextSpace(int Value) { SetInt(this, FTabTextSpace, Value, false); }
void TZNTabControl::SetMaxTabWidth(int Value) { SetInt(this, FMaxTabWidth, Value, false); }
void TZNTabControl::SetBorderWidth(int Value) { SetInt(this, FBorderWidth, Value, true); }

void TZNTabControl::SetControlBar(bool Value) {
  FControlBar = Value;
  FLeftButton->SetVisible(Value);
  FRightButton->SetVisible(Value);
}

void TZNTabControl::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  if (Value) FControlStyle &= ~csOpaque;
  else FControlStyle |= csOpaque;
  Invalidate();
}

void TZNTabControl::SetSkinName(const WideString& Name) {
  FSkinName = Name;
  FSkinItem = nullptr;
  LoadSkin();
}

// Two part orders are accepted. With three states in part 0 and one in part 1, part 0 gives the
// tabs and part 1 the frame; if part 1 has three states and is not named Frame, the roles swap.
// Without an item both stay null and tabs are drawn as text only.
void TZNTabControl::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->GetItem(FSkinName) : nullptr;
  FTabPart = FFramePart = nullptr;
  if (FSkinItem) {
    TSkinItemPart* p0 = FSkinItem->FindPart(0);
    TSkinItemPart* p1 = FSkinItem->FindPart(1);
    // A strip of tabs has states for normal, hot and active; the frame has
    // fewer, or says what it is.
    if (FSkinItem->PartCount() > 1 && p0 && p0->StateCount() > 2 && p1 &&
        (p1->StateCount() < 3 || WideSameText(p1->Name, u"Frame"))) {
      FTabPart = p0;
      FFramePart = p1;
      TSkinItemPart::ApplyToControl(p1, this);
    } else {
      FFramePart = p0;
      FTabPart = p1;
      TSkinItemPart::ApplyToControl(p0, this);
    }
  }
  FLeftButton->SetSkin(FSkinName, 3);
  FRightButton->SetSkin(FSkinName, 4);
  Invalidate();
}

void TZNTabControl::Loaded() {
  TCustomControl::Loaded();
  LoadSkin();
}

// With the default sizes children start 5 + 22 + 3 = 30 pixels down and keep 5 from the other
// sides.
void TZNTabControl::AdjustClientRect(TRect& Rect) {
  TCustomControl::AdjustClientRect(Rect);
  Rect.Left += FBorderWidth;
  Rect.Top += FBorderWidth + FTabHeight + FTopPadding;
  Rect.Right -= FBorderWidth;
  Rect.Bottom -= FBorderWidth;
}

// d centres a 13 pixel button in the strip and is also the gap between the two. Defaults at width
// 289: d = (22 + 3 - 13) / 2 = 6, the right button starts at 289 - 26 - 6 - 13 = 244 and the left
// one at 289 - 26 - 12 - 26 = 225.
void TZNTabControl::PlaceButtons() {
  if (!FLeftButton) return;
  const int d = (FTabHeight + FTopPadding - 13) / 2;
  FRightButton->SetBounds(Width() - FRightPadding - d - 13, d, 13, 13);
  FLeftButton->SetBounds(Width() - FRightPadding - 2 * d - 26, d, 13, 13);
}

void TZNTabControl::Resize() {
  PlaceButtons();
  TCustomControl::Resize();
}

// The font comes from the frame part's states, not the tab part's. It can differ for a hot or
// active tab, and so can the measured width.
void TZNTabControl::SetTabFont(TCanvas* ACanvas, int Index) {
  ACanvas->Font()->Assign(Font());
  if (!FFramePart) return;
  const bool down = Index == FActiveTab, hot = Index == FHotTab;
  if (TSkinItemState* s = FFramePart->SelectState(Enabled(), hot, down, false)) AssignSkinFont(s->Font, ACanvas->Font());
}

int TZNTabControl::CaptionWidth(int Index) {
  if (Index < 0 || Index >= FTabs->Count()) return 0;
  // Outside painting the canvas has no context: a screen one measures.
  TCanvas* c = Canvas();
  const bool own = !c->HandleAllocated();
  HDC dc = own ? GetDC(nullptr) : nullptr;
  if (own) c->SetHandle(dc);
  SetTabFont(c, Index);
  const int w = c->TextWidth(FTabs->Strings(Index));
  // The screen context must leave the canvas before it is released, or the canvas would keep a
  // dead handle.
  if (own) {
    c->SetHandle(nullptr);
    ReleaseDC(nullptr, dc);
  }
  return w;
}

// With the defaults a caption of 60 gives 80; one of 110 would give 130 and is held to 120.
int TZNTabControl::TabWidth(int Index) {
  if (Index < 0 || Index >= FTabs->Count()) return 0;
  return std::min(CaptionWidth(Index) + FTabTextSpace, FMaxTabWidth);
}

// Example with a room of 263 and three tabs of 100: from tab 0 two fit (200, then 300 is too
// much), so the last is 1 and only the right button is enabled. From tab 1 the rest fits, so only
// the left one is.
void TZNTabControl::CalcVisibleTabs() {
  const int count = FTabs->Count();
  FFirstVisible = std::clamp(FFirstVisible, 0, std::max(0, count - 1));
  const int room = ClientWidth() - FRightPadding;
  int sum = 0, fit = 0;
  for (int i = FFirstVisible; i < count; ++i) {
    sum += TabWidth(i);
    if (sum > room) break;
    ++fit;
  }
  // A first tab wider than the room still counts as visible, so the strip is not left blank.
  FLastVisible = fit > 0 ? FFirstVisible + fit - 1 : FFirstVisible;
  const bool restFits = FFirstVisible + fit >= count;
  FLeftButton->SetEnabled(FFirstVisible > 0);
  FRightButton->SetEnabled(!restFits);
  const bool hide = FFirstVisible == 0 && restFits;
  FLeftButton->SetVisible(!hide);
  FRightButton->SetVisible(!hide);
}

void TZNTabControl::DrawTab(TCanvas* ACanvas, int Index, const TRect& R) {
  if (FTabPart) {
    // Active wins over hot when the pointer is on the active tab.
    const int state = Index == FActiveTab ? 2 : Index == FHotTab ? 1 : 0;
    if (TSkinItemState* s = TSkinItemPart::GetStateSafe(FTabPart, state))
      s->DrawToDC(ACanvas->Handle(), R, 0, nullptr, false, false);
  }
  SetTabFont(ACanvas, Index);
  TRect t(R.Left + 8, R.Top + 2, R.Right - 8, R.Bottom - 1);
  ACanvas->Brush()->SetStyle(bsClear);
  ACanvas->DrawText(t, FTabs->Strings(Index), DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void TZNTabControl::DrawTabs(TCanvas* ACanvas) {
  if (FTabs->Count() == 0) return;
  // Slot n belongs to tab FFirstVisible + n; TabAt and the tooltip code rely on this order.
  FTabRects.clear();
  int x = ClientRect().Left + FLeftPadding;
  for (int i = FFirstVisible; i <= FLastVisible && i < FTabs->Count(); ++i) {
    const int w = TabWidth(i);
    const TRect r(x, FTopPadding, x + w, FTopPadding + FTabHeight);
    DrawTab(ACanvas, i, r);
    FTabRects.push_back(r);
    x += w + FDistance;
  }
}

void TZNTabControl::Paint() {
  TCanvas* c = Canvas();
  DrawDesignFrame(this, c);
  if (!FTransparent && !ParentBackground())
    if (TSkinItemState* s = FSkinItem ? FSkinItem->GetState(2, 0) : nullptr)
      s->DrawToDC(c->Handle(), TRect(0, 0, Width(), FTopPadding + FTabHeight), 0, nullptr, false, false);
  // Must precede DrawTabs, which walks the range set here.
  if (FTabs->Count() > 0) CalcVisibleTabs();
  DrawTabs(c);
}

void TZNTabControl::InvalidateStrip() {
  if (!HandleAllocated()) return;
  const TRect strip(0, 0, Width(), FTopPadding + FTabHeight);
  InvalidateRect(strip, false);
}

int TZNTabControl::TabAt(int X, int Y) const {
  for (size_t i = 0; i < FTabRects.size(); ++i)
    if (FTabRects[i].Contains(TPoint(X, Y))) return FFirstVisible + static_cast<int>(i);
  return -1;
}

void TZNTabControl::SetHotTab(int Index) {
  // Moves within one tab stop here, so its tooltip is not cancelled.
  if (FHotTab == Index) return;
  FHotTab = Index;
  // The tooltip belongs to one tab.
  if (Application) Application->CancelHint();
  InvalidateStrip();
}

void TZNTabControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (!(Shift & ssDouble)) {
    const int t = TabAt(X, Y);
    if (t >= 0) SetActiveTab(t);
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TZNTabControl::MouseMove(TShiftState Shift, int X, int Y) {
  SetHotTab(TabAt(X, Y));
  TCustomControl::MouseMove(Shift, X, Y);
}

// OnTabDelete can veto by clearing canClose. Deleting active tab 2 of three leaves two, so the
// active index drops to 1 and OnPageChange fires.
void TZNTabControl::DeleteTab(int Index) {
  if (Index < 0 || Index >= FTabs->Count()) return;
  bool canClose = true;
  if (OnTabDelete) OnTabDelete(this, Index, canClose);
  if (!canClose) return;
  FTabs->Delete(Index);
  if (FActiveTab > FTabs->Count() - 1) SetActiveTab(FTabs->Count() - 1);
  InvalidateStrip();
}

void TZNTabControl::ClosePage() {
  if (OnClosePageClick) OnClosePageClick(this);
  DeleteTab(FActiveTab);
  // Needed when the OnClosePageClick handler has itself removed the last, active tab: DeleteTab
  // then returns early on the index past the end.
  if (FActiveTab > FTabs->Count() - 1) SetActiveTab(FTabs->Count() - 1);
}

void TZNTabControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      // Double buffered, the first erase is for the window itself and the
      // real one comes with the buffer's context.
      const bool otherPass = FDoubleBuffered && Message.WParam != static_cast<WPARAM>(Message.LParam);
      if (FTransparent) {
        if (!otherPass) DrawParentBackground(this, dc);
        Message.Result = 1;
      } else {
        TCustomControl::WndProc(Message);
      }
      // The frame starts on the strip's last pixel row (3 + 22 - 1 = 24); the tabs, painted later,
      // cover it there.
      const int top = FTopPadding + FTabHeight - 1;
      const TRect frame(0, top, ClientWidth(), ClientHeight());
      if (!otherPass && frame.Height() >= 4)
        if (TSkinItemState* s = TSkinItemPart::GetStateSafe(FFramePart, 0)) s->DrawToDC(dc, frame, 0, nullptr, false, false);
      return;
    }
    case WM_NCHITTEST:
      Message.Result = HTCLIENT;
      return;
    case WM_LBUTTONDBLCLK:
      TCustomControl::WndProc(Message);
      if (FDblClickCloseTab) {
        const TPoint p(static_cast<short>(LOWORD(Message.LParam)), static_cast<short>(HIWORD(Message.LParam)));
        const int t = TabAt(p.X, p.Y);
        if (t >= 0) {
          // ClosePage acts on the active tab, so the clicked one must be made active first.
          SetActiveTab(t);
          ClosePage();
        }
      }
      return;
    case CM_MOUSELEAVE:
      SetHotTab(-1);
      break;
    // Result 0 lets the hint show and 1 suppresses it. Only a caption cut by FMaxTabWidth gets
    // one, and CursorRect ties it to that tab's rectangle.
    case CM_HINTSHOW: {
      auto* info = reinterpret_cast<THintInfo*>(Message.LParam);
      const int hot = FHotTab;
      const int slot = hot - FFirstVisible;
      if (hot >= 0 && hot < FTabs->Count() && slot >= 0 && slot < static_cast<int>(FTabRects.size())) {
        if (CaptionWidth(hot) + FTabTextSpace > FMaxTabWidth) {
          info->HintStr = FTabs->Strings(hot);
          info->CursorRect = FTabRects[static_cast<size_t>(slot)];
          Message.Result = 0;
          return;
        }
      }
      Message.Result = 1;
      return;
    }
    case WM_SKINCHANGED:
      TCustomControl::WndProc(Message);
      LoadSkin();
      return;
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}
