// The list view's drag behaviour: its own cursors, drop-target highlighting
// that works for owner data too, automatic scrolling near the edges and the
// insert mark (the control's own, or a blinking caret).
#include <algorithm>

#include "FTControl/ZNComCtrls.h"
#include "FTControl/ZNComCtrlsInternal.h"
#include "FTControl/ZNCommon.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Gdi.h"
#include "platform/win/Library.h"

using namespace zncomctrls;

// The cursors are loaded and registered once, on the first call: a function-local static is
// initialised a single time. Later calls return the same numbers, so callers can ask for the set
// as often as they like.
const TZNDragCursors& ZNDragCursors() {
  static const TZNDragCursors cursors = [] {
    TZNDragCursors c;
    HMODULE program = GetModuleHandleW(nullptr);
    auto reg = [&](const WideChar* Name) { return RegisterCursor(LoadCursorW(program, Name)); };
    c.DragMulti = reg(u"DragMultiIcon");
    c.ScrollUp = reg(u"AutoScrollUp");
    c.ScrollDown = reg(u"AutoScrollDown");
    c.ScrollLeft = reg(u"AutoScrollLeft");
    c.ScrollRight = reg(u"AutoScrollRight");
    return c;
  }();
  return cursors;
}

namespace {

// Gives the drag pictures only while they are really being dragged. A null source, a source that
// is not a control, or a control without pictures all give null, so callers need just one test
// before hiding or showing.
TDragImageList* SourceImages(TObject* Source) {
  auto* c = dynamic_cast<TControl*>(Source);
  TDragImageList* images = c ? c->GetDragImages() : nullptr;
  return images && images->Dragging() ? images : nullptr;
}

}  // namespace

// Pictures are offered for a single selected item only. With none or several selected this is
// null, and DoStartDrag then skips building a picture.
TDragImageList* TZNCustomListView::GetDragImages() { return SelCount() == 1 ? FDragImage.get() : nullptr; }

void TZNCustomListView::DoStartDrag(TObject*& DragObject) {
  const TZNDragCursors& cur = ZNDragCursors();
  // One cursor for up to one item, another for several. It is kept in FSavedDragCursor because
  // CheckScrollZones swaps the drag cursor for scroll arrows and needs the plain one to go back
  // to.
  SetDragCursor(SelCount() <= 1 ? crDrag : cur.DragMulti);
  FSavedDragCursor = DragCursor();
  TCustomMultiSelectListControl::DoStartDrag(DragObject);
  FLastDropTarget = nullptr;
  POINT p;
  GetCursorPos(&p);
  if (HandleAllocated()) ::ScreenToClient(FHandle, &p);
  // The index remembered for the drag wins. Only when it is negative does the pointer decide,
  // which is why the screen position was turned into client coordinates first.
  TZNListItem* item = FDragIndex >= 0 ? FListItems->GetItem(FDragIndex) : GetItemAt(p.x, p.y);
  if (!item || !HandleAllocated()) return;
  TRect b = item->DisplayRect(drBounds);
  if (!b.Contains(TPoint(p)) && GetDragImages()) {
    // The picture of the item under the pointer, held at the item's centre.
    POINT at{b.Left, b.Top};
    HIMAGELIST img = reinterpret_cast<HIMAGELIST>(
        Send(FHandle, LVM_CREATEDRAGIMAGE, static_cast<WPARAM>(item->GetIndex()), reinterpret_cast<LPARAM>(&at)));
    if (img) {
      int w = 0, h = 0;
      ImageList_GetIconSize(img, &w, &h);
      FDragImage->SetSize(w, h);
      // The control hands over an image list, while FDragImage takes a picture and a mask. Both
      // are drawn into bitmaps of the same size and added as a pair, after which the control's
      // list is destroyed because the receiver of LVM_CREATEDRAGIMAGE owns it.
      TBitmap pic(w, h), mask(w, h);
      ImageList_Draw(img, 0, pic.Canvas()->Handle(), 0, 0, ILD_NORMAL);
      ImageList_Draw(img, 0, mask.Canvas()->Handle(), 0, 0, ILD_MASK);
      FDragImage->Add(&pic, &mask);
      ImageList_Destroy(img);
    }
    FDragImage->SetDragImage(0, b.Width() / 2, b.Height() / 2);
  }
}

// Clears what the drag left behind: the picture, the remembered target and the scroll timer.
// Without the last step the timer would go on firing after the drop.
void TZNCustomListView::DoEndDrag(TObject* Target, int X, int Y) {
  TCustomMultiSelectListControl::DoEndDrag(Target, X, Y);
  FDragImage->EndDrag();
  FLastDropTarget = nullptr;
  FAutoScrolling = false;
  SetAutoScrollTimer(false);
}

// The control's own highlight is asked first, which also works for owner data. With no window or
// no highlighted item the answer is FLastDropTarget, the item noted when the pointer left the
// list.
TZNListItem* TZNCustomListView::DropTarget() {
  if (HandleAllocated()) {
    int i = static_cast<int>(Perform(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_DROPHILITED));
    if (i >= 0) return FListItems->GetItem(i);
  }
  return FLastDropTarget;
}

// Null means "no target": the item that DropTarget finds is then switched off. Switching a new
// item on does not clear the old one here; DropOver does that itself.
void TZNCustomListView::SetDropTarget(TZNListItem* Value) {
  if (!HandleAllocated()) return;
  if (Value) {
    Value->SetDropTarget(true);
  } else if (TZNListItem* cur = DropTarget()) {
    cur->SetDropTarget(false);
  }
}

void TZNCustomListView::DropOver(int X, int Y, bool Accept) {
  TZNListItem* item = GetItemAt(X, Y);
  if (!item) return;
  TZNListItem* cur = DropTarget();
  // Owner data items are compared by index, others by pointer. An unchanged target needs no work,
  // except after the pointer left and came back: the highlight is gone then, DropTarget answers
  // with FLastDropTarget, and the same item must be lit again.
  if (FOwnerData ? (cur && item->GetIndex() == cur->GetIndex()) : item == cur) {
    if (item != FLastDropTarget) return;
  }
  FLastDropTarget = nullptr;
  TDragImageList* images = SourceImages(FDragSource);
  // The drag picture is taken off the screen while the rows are repainted, and the first Update
  // flushes pending painting. Otherwise the picture's saved background would no longer match what
  // lies under it.
  if (images) images->HideDragImage();
  Update();
  if (cur) cur->SetDropTarget(false);
  item->SetDropTarget(Accept);
  Update();
  if (images) images->ShowDragImage();
}

void TZNCustomListView::CMDrag(TMessage& Message) {
  // The inherited handling comes first because it leaves its answer in Message.Result, which the
  // move case below passes to DropOver as acceptance.
  TCustomMultiSelectListControl::WndProc(Message);
  auto* rec = reinterpret_cast<TDragRec*>(Message.LParam);
  FDragSource = rec->Source;
  TDragImageList* images = SourceImages(rec->Source);
  switch (static_cast<TDragMessage>(Message.WParam)) {
    case dmDragLeave: {
      if (images) images->HideDragImage();
      // Noted before the highlight is cleared; afterwards the control could no longer say which
      // item it was.
      FLastDropTarget = DropTarget();
      SetDropTarget(nullptr);
      Update();
      if (images) images->ShowDragImage();
      break;
    }
    case dmDragMove: {
      TPoint p = ScreenToClient(rec->Pos);
      DropOver(p.X, p.Y, Message.Result != 0);
      break;
    }
    case dmDragDrop: {
      FLastDropTarget = nullptr;
      if (FOwnerData && HandleAllocated()) {
        // The search for the highlighted item starts at the first visible one instead of index 0,
        // which matters for long virtual lists. List and report views have a top item; the other
        // views take the item nearest to the corner. The loop ends at the first highlighted item
        // it finds.
        TZNListItem* first = (FViewStyle == vsList || FViewStyle == vsReport) ? GetTopItem() : GetNearestItem(TPoint(0, 0), sdAll);
        int n = FListItems->GetCount();
        for (int i = first ? first->GetIndex() : 0; i >= 0 && i < n; ++i) {
          if (Send(FHandle, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_DROPHILITED) & LVIS_DROPHILITED) {
            LVITEMW it;
            it.stateMask = LVIS_DROPHILITED;
            Send(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
            break;
          }
        }
      }
      break;
    }
    default:
      break;
  }
}

void TZNCustomListView::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  // For a virtual list dragged over itself the highlight is set before the inherited call, so
  // DropTarget is already right when that call runs.
  if (FOwnerData && Source == this) SetDropTarget(GetItemAt(X, Y));
  TCustomMultiSelectListControl::DragOver(Source, X, Y, State, Accept);
  CheckScrollZones(X, Y);
  // CheckScrollZones may just have chosen a scroll arrow, so on leaving the plain cursor has to be
  // put back after it.
  if (State == dsDragLeave && FSavedDragCursor != 0) SetDragCursor(FSavedDragCursor);
  bool inZone = FAutoScrollX != 0 || FAutoScrollY != 0;
  if (TDragImageList* images = SourceImages(Source)) {
    if (inZone) images->HideDragImage();
    else images->ShowDragImage();
  }
  FAutoScrolling = inZone && State != dsDragLeave;
  SetAutoScrollTimer(FAutoScrolling);
}

// Sets the scroll direction and speed from the pointer's depth in an edge zone: negative is left
// or up, positive right or down, 0 is no scrolling. With Z for AutoScrollZone, X = 0 gives -Z, X =
// Z - 1 gives -1, and X = cr.right - 1 gives Z - 1. Only the axis of the icon arrangement is
// looked at, and only if its scroll bar exists.
void TZNCustomListView::CheckScrollZones(int X, int Y) {
  if (FSavedDragCursor != 0) SetDragCursor(FSavedDragCursor);
  FAutoScrollX = FAutoScrollY = 0;
  if (!HandleAllocated()) return;
  const TZNDragCursors& cur = ZNDragCursors();
  LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
  RECT cr;
  GetClientRect(FHandle, &cr);
  if (FIconOptions->Arrangement() == iaLeft) {
    if (!(style & WS_HSCROLL)) return;
    if (X < AutoScrollZone) {
      SetDragCursor(cur.ScrollLeft);
      FAutoScrollX = X - AutoScrollZone;
    } else if (X < cr.right && X > cr.right - AutoScrollZone) {
      SetDragCursor(cur.ScrollRight);
      FAutoScrollX = X - cr.right + AutoScrollZone;
    }
  } else {
    if (!(style & WS_VSCROLL)) return;
    if (Y < AutoScrollZone) {
      SetDragCursor(cur.ScrollUp);
      FAutoScrollY = Y - AutoScrollZone;
    } else if (Y < cr.bottom && Y > cr.bottom - AutoScrollZone) {
      SetDragCursor(cur.ScrollDown);
      FAutoScrollY = Y - cr.bottom + AutoScrollZone;
    }
  }
  // A pointer beyond the left or top edge gives values below -AutoScrollZone; the limit keeps the
  // speed bounded however far out it is.
  FAutoScrollX = std::clamp(FAutoScrollX, -AutoScrollZone, AutoScrollZone);
  FAutoScrollY = std::clamp(FAutoScrollY, -AutoScrollZone, AutoScrollZone);
}

void TZNCustomListView::SetAutoScrollTimer(bool Active) {
  if (!HandleAllocated()) return;
  if (Active) {
    // Called for each drag-over, so a running timer is left alone. Setting it again would restart
    // its interval, and steady mouse movement could keep it from ever firing.
    if (FAutoScrollTimer == 0) FAutoScrollTimer = SetTimer(FHandle, AutoScrollTimerId, AutoScrollInterval, nullptr);
    return;
  }
  if (FAutoScrollTimer != 0) KillTimer(FHandle, AutoScrollTimerId);
  FAutoScrollTimer = 0;
  FAutoScrolling = false;
}

// ---- the insert mark -----------------------------------------------------------------------------
int TZNCustomListView::InsertMarkHitTest(int X, int Y, bool& After) {
  After = false;
  if (!HandleAllocated()) return -1;
  int count = FListItems->GetCount();
  if (IsWinXP() && !FOwnerData && !FGroupView) {
    POINT p{X, Y};
    LVINSERTMARK m;
    if (!Send(FHandle, LVM_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(&p), reinterpret_cast<LPARAM>(&m))) return -1;
    After = (m.dwFlags & LVIM_AFTER) != 0;
    return m.iItem >= count ? -1 : m.iItem;
  }
  TZNListItem* under = GetItemAt(X, Y);
  int index = under ? under->GetIndex() : -1;
  if (FOwnerData && under) return index >= count ? -1 : index;
  int nearest = GetNearestItemIndex(X, Y, sdAll);
  if (nearest >= 0 && (!under || nearest < index)) {
    After = true;
    index = nearest;
    if (FOwnerData && !IsWinXP() && index != count - 1) --index;
  }
  return index >= count ? -1 : index;
}

// Draws a bar with a widened end on both sides, lying for left arrangement and standing otherwise.
// For a width of 100 the end columns 0, 1 and 2 are 8, 6 and 4 pixels high, and the bar fills 3 to
// 97 at a height of 2. A caret is drawn by inverting, so the black ground leaves the screen as it
// is. The caller owns the bitmap.
TBitmap* TZNCustomListView::MakeMarkBitmap() {
  TZNListItem* first = FListItems->GetItem(0);
  TRect b = first ? first->DisplayRect(drSelectBounds) : TRect(0, 0, 32, 32);
  bool horizontal = FIconOptions->Arrangement() == iaLeft;
  int w = horizontal ? std::max(8, b.Width()) : 8;
  int h = horizontal ? 8 : std::max(8, b.Height());
  auto* bmp = new TBitmap(w, h);
  TCanvas* c = bmp->Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect(TRect(0, 0, w, h));
  c->Brush()->SetColor(static_cast<TColor>(0xFFFF00));
  for (int i = 0; i < 3; ++i) {
    if (horizontal) {
      c->FillRect(TRect(i, i, i + 1, 8 - i));
      c->FillRect(TRect(w - i - 1, i, w - i, 8 - i));
    } else {
      c->FillRect(TRect(i, i, 8 - i, i + 1));
      c->FillRect(TRect(i, h - i - 1, 8 - i, h - i));
    }
  }
  if (horizontal) c->FillRect(TRect(3, 3, w - 3, 5));
  else c->FillRect(TRect(3, 3, 5, h - 3));
  return bmp;
}

// Index -1 removes the mark. The control draws the mark itself when themes are on and the list has
// neither owner data nor groups; in the other cases a caret made from MakeMarkBitmap stands in for
// it.
void TZNCustomListView::SetInsertMark(int Index, bool After, TDragImageList* DragImages) {
  if (!HandleAllocated()) return;
  if (IsWinXP() && ThemesOn() && !FOwnerData && !FGroupView) {
    LVINSERTMARK m;
    m.dwFlags = After ? LVIM_AFTER : 0;
    m.iItem = Index;
    Send(FHandle, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&m));
    FLastMarkIndex = Index;
    return;
  }
  if (Index == -1) {
    if (FCaretCreated) {
      FCaretShown = false;
      HideCaret(FHandle);
      if (FSavedBlinkTime != 0) SetCaretBlinkTime(FSavedBlinkTime);
      Invalidate();
    }
    FLastMarkIndex = Index;
    return;
  }
  bool horizontal = FIconOptions->Arrangement() == iaLeft;
  if (!FCaretCreated) {
    std::unique_ptr<TBitmap> bmp(MakeMarkBitmap());
    // The handle is taken out of the bitmap object, which is about to be freed, because the caret
    // goes on using it. DestroyCaretMark deletes it.
    FMarkBitmap = bmp->ReleaseHandle();
    FCaretCreated = CreateCaret(FHandle, FMarkBitmap, 0, 0) != FALSE;
    // The blink time holds for the whole system, not just this window, so the old value is read
    // before 500 ms is set and is put back when the mark goes.
    FSavedBlinkTime = GetCaretBlinkTime();
    SetCaretBlinkTime(500);
  }
  TZNListItem* item = FListItems->GetItem(Index);
  if (!item) return;
  TRect b = item->DisplayRect(drBounds);
  RECT cr;
  GetClientRect(FHandle, &cr);
  int x, y;
  if (horizontal) {
    x = b.Left;
    // The mark sits 5 pixels outside the item, or right at its edge when those 5 pixels would
    // leave the client area. With a client height of 200, a bottom of 190 gives 195 and a bottom
    // of 197 stays 197.
    if (After) y = b.Bottom + 5 > cr.bottom ? b.Bottom : b.Bottom + 5;
    else y = b.Top < 5 ? b.Top : b.Top - 5;
  } else {
    y = b.Top;
    if (After) x = b.Right + 5 > cr.right ? b.Right : b.Right + 5;
    else x = b.Left < 5 ? b.Left : b.Left - 5;
  }
  SetCaretPos(x, y);
  bool changed = Index != FLastMarkIndex;
  bool hidImage = false;
  if (changed) {
    HideCaret(FHandle);
    if (DragImages && DragImages->Dragging()) {
      DragImages->HideDragImage();
      hidImage = true;
    }
  }
  ShowCaret(FHandle);
  FCaretShown = true;
  if (changed && hidImage) {
    // The repaint must be finished before the drag picture returns, or the picture would save a
    // background that still shows the old mark.
    Invalidate();
    Update();
    DragImages->ShowDragImage();
  }
  FLastMarkIndex = Index;
}

void TZNCustomListView::DestroyCaretMark() {
  if (FCaretCreated) {
    if (FCaretShown) HideCaret(FHandle);
    DestroyCaret();
    if (FSavedBlinkTime != 0) SetCaretBlinkTime(FSavedBlinkTime);
  }
  FCaretCreated = false;
  FCaretShown = false;
  // Deleted only after DestroyCaret, since the caret uses the bitmap until then and does not free
  // it.
  if (FMarkBitmap) {
    DeleteObject(FMarkBitmap);
    FMarkBitmap = nullptr;
  }
}
