// The contact list's window, mouse, keys, tooltips and drag and drop.
#include <algorithm>
#include <cmath>

#include "FTControl/RosterBar.h"
#include "FTControl/ZNCommon.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"

namespace {
// One-shot timer used for the context menu that a left click can open. MouseUp starts it; it is
// killed when it fires, when a double click arrives first, or when the window is destroyed.
constexpr UINT_PTR kMenuTimer = 11;
}

// ---- notifications -----------------------------------------------------------------------------
void TRosterBar::DoCopyItem(TBaseRosterItem* Item, TRosterGroup* TargetGroup, TBaseRosterItem* TargetItem) {
  if (!Item || !TargetGroup) return;
  // Add puts the copy at the end of the target group. It is then moved to the index of TargetItem,
  // so it lands directly before it. Without a TargetItem in that group the copy stays last.
  auto* copy = static_cast<TBaseRosterItem*>(TargetGroup->Items()->Add());
  if (TargetItem && TargetItem->GetCategory() == TargetGroup) copy->TCollectionItem::SetIndex(TargetItem->Index());
  copy->Assign(Item);
  if (OnCopyButton) OnCopyButton(this, Item, copy);
}

void TRosterBar::DoHotItemChanged() {
  if (OnHotButton) OnHotButton(this, FHotContact);
}

// OnMoveButton can veto the move before anything changes, while OnReorderButton reports it once
// the new order is laid out. TargetItem is the contact to insert before; null means the end of
// TargetGroup.
void TRosterBar::DoReorderItem(TBaseRosterItem* Item, TRosterGroup* TargetGroup, TBaseRosterItem* TargetItem) {
  TRosterGroup* source = Item->GetCategory();
  bool canMove = true;
  if (OnMoveButton) OnMoveButton(this, Item, source, TargetGroup, canMove);
  if (!canMove) return;
  // The old value is saved and put back, not just set to false, so a lock already held by a caller
  // survives. The catch block does the same before passing the exception on.
  const bool was = FRepaintLock;
  FRepaintLock = true;
  try {
    if (TargetItem && TargetItem->GetCategory() == source) {
      int index = TargetItem->Index();
      // Taking the item out shifts later ones down by one. With A B C D, moving A (0) before D (3)
      // needs index 2, giving B C A D; moving D before B needs no correction.
      if (Item->Index() < index) --index;
      Item->TCollectionItem::SetIndex(index);
    } else if (TargetGroup) {
      if (TargetGroup == source) {
        Item->TCollectionItem::SetIndex(source->Items()->Count() - 1);
      } else {
        // Joining the new collection appends the item, so it sits behind TargetItem and the
        // target's index can be used without the correction made above.
        Item->SetCollection(TargetGroup->Items());
        if (TargetItem && TargetItem->GetCategory() == TargetGroup) Item->TCollectionItem::SetIndex(TargetItem->Index());
      }
    }
  } catch (...) {
    FRepaintLock = was;
    throw;
  }
  FRepaintLock = was;
  Relayout();
  Invalidate();
  if (OnReorderButton) OnReorderButton(this, Item, source, TargetGroup);
}

// The group takes over the index of the target, so the direction matters. In A B C, dropping A on
// C gives B C A, while dropping C on A gives C A B. A null target sends the group to the end.
void TRosterBar::DoReorderGroup(TRosterGroup* Group, TRosterGroup* TargetGroup) {
  Group->SetIndex(TargetGroup ? TargetGroup->Index() : FGroups->Count() - 1);
}

// A handler on the group itself replaces the list-wide event; the two are not both called. Item
// clicks and double clicks follow the same rule.
void TRosterBar::DoGroupClicked(TRosterGroup* Group) {
  if (Group->OnClick) Group->OnClick(this);
  else if (OnCategoryClicked) OnCategoryClicked(this, Group);
}

void TRosterBar::DoItemClicked(TBaseRosterItem* Item) {
  if (Item->OnClick) Item->OnClick(this);
  else if (OnButtonClicked) OnButtonClicked(this, Item);
}

void TRosterBar::DoItemDblClicked(TBaseRosterItem* Item) {
  if (Item->OnDblClick) Item->OnDblClick(this);
  else if (OnButtonDblClicked) OnButtonDblClicked(this, Item);
}

void TRosterBar::DoSelectedGroupChanged(TRosterGroup* Group) {
  if (OnSelectedCategoryChange) OnSelectedCategoryChange(this, Group);
}

void TRosterBar::DoSelectedItemChanged(TBaseRosterItem* Item) {
  if (OnSelectedItemChange) OnSelectedItemChange(this, Item);
}

// ---- the window -------------------------------------------------------------------------------
void TRosterBar::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style |= WS_VSCROLL | WS_HSCROLL;  // shown as the layout needs them
}

void TRosterBar::CreateWnd() {
  TCustomControl::CreateWnd();
  // The scroll bar styles from CreateParams would show both bars at once. They are hidden here,
  // and FScrollBarShown is set to match, before Relayout works on the new window.
  ShowScrollBar(FHandle, SB_BOTH, FALSE);
  FScrollBarShown = false;
  FScrollBar->AttachControl(this, false);
  CalcHeaderMetrics();
  Relayout();
}

void TRosterBar::Loaded() {
  TCustomControl::Loaded();
  LoadSkin();
}

// The field changes before the repaints and the event, so a handler that reads FHotContact sees
// the new contact. Returning early on an unchanged contact keeps plain mouse moves from raising
// events. Either contact may be null, so InvalidateItem gets null here in normal use.
void TRosterBar::SetHotContact(TBaseRosterItem* Item) {
  if (Item == FHotContact) return;
  TBaseRosterItem* old = FHotContact;
  FHotContact = Item;
  InvalidateItem(old);
  InvalidateItem(Item);
  DoHotItemChanged();
}

void TRosterBar::BeginDrag(bool Immediate, int Threshold) { TCustomControl::BeginDrag(Immediate, Threshold); }

void TRosterBar::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_NCCALCSIZE:
      if (FBorderStyle == bsSingle) {
        TCustomControl::WndProc(Message);
        // With WParam set, LParam points to NCCALCSIZE_PARAMS, whose first rectangle is the one to
        // adjust; otherwise it points to a bare RECT. Shrinking it by one pixel on each side
        // reserves the room where WM_NCPAINT draws the border.
        auto* r = Message.WParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam)->rgrc[0]
                                 : reinterpret_cast<RECT*>(Message.LParam);
        InflateRect(r, -1, -1);
        return;
      }
      break;
    case WM_NCPAINT:
      TCustomControl::WndProc(Message);
      if (FBorderStyle == bsSingle)
        DrawWindowBorder(FHandle, reinterpret_cast<HRGN>(Message.WParam), clNone, FSkinBorderColor, false);
      return;
    case WM_PRINT: {
      const bool buffered = FDoubleBuffered;
      // Double buffering is switched off while the base class prints into the caller's device
      // context, and restored even when printing throws.
      FDoubleBuffered = false;
      try {
        TCustomControl::WndProc(Message);
      } catch (...) {
        FDoubleBuffered = buffered;
        throw;
      }
      FDoubleBuffered = buffered;
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      // The border belongs to the non-client area, so it is drawn only if the caller asked for
      // that with PRF_NONCLIENT. PRF_CHECKVISIBLE suppresses it for a hidden control.
      if (dc && FBorderStyle == bsSingle && (Message.LParam & PRF_NONCLIENT) &&
          (FVisible || !(Message.LParam & PRF_CHECKVISIBLE)))
        DrawBorder(dc, RECT{0, 0, Width(), Height()}, clNone, FSkinBorderColor, false);
      return;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      // Both bars feed the same Scroll, as the list has one scroll position along its flow
      // direction. The cast to short keeps the sign of the 16-bit position.
      Scroll(LOWORD(Message.WParam), static_cast<short>(HIWORD(Message.WParam)));
      Message.Result = 0;
      return;
    case WM_SETFOCUS:
      TCustomControl::WndProc(Message);
      if (FFocusContact) RepaintRow(FFocusContact);
      else Invalidate();
      return;
    case WM_KILLFOCUS:
      TCustomControl::WndProc(Message);
      // During destruction the focus contact is left alone and no repaint is requested.
      if (!Destroying()) {
        FFocusContact = nullptr;
        Invalidate();
      }
      return;
    case CM_FOCUSCHANGED:
      if (reinterpret_cast<TWinControl*>(Message.LParam) != this) FFocusContact = nullptr;
      break;
    case CM_FONTCHANGED:
      TCustomControl::WndProc(Message);
      CalcHeaderMetrics();
      Relayout();
      return;
    case WM_SKINCHANGED:
      TCustomControl::WndProc(Message);
      LoadSkin();
      Message.Result = 1;
      return;
    case WM_TIMER:
      if (Message.WParam == kMenuTimer) {
        // A window timer repeats until killed, so it is stopped on its first tick.
        KillTimer(FHandle, kMenuTimer);
        FMenuTimerOn = false;
        POINT c;
        GetCursorPos(&c);
        const TPoint p = ScreenToClient(TPoint(c));
        // The menu opens only if the cursor still rests on the contact that was clicked. The
        // posted message carries screen coordinates, as WM_CONTEXTMENU expects, and from there
        // takes the same path as a right click.
        if (FMenuContact && ItemAt(p.X, p.Y) == FMenuContact)
          PostMessageW(FHandle, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(FHandle), MAKELONG(c.x, c.y));
        return;
      }
      break;
    case WM_DESTROY:
      if (FMenuTimerOn) KillTimer(FHandle, kMenuTimer);
      FMenuTimerOn = false;
      break;
    case WM_CONTEXTMENU: {
      bool handled = false;
      // An LParam of -1 means the menu was asked for from the keyboard. The coordinates are
      // otherwise read as signed, since monitors left of or above the primary one give negative
      // values.
      const bool keyboard = Message.LParam == -1;
      TPoint p = keyboard ? TPoint(-1, -1) : TPoint(static_cast<short>(LOWORD(Message.LParam)),
                                                     static_cast<short>(HIWORD(Message.LParam)));
      ContextPopup(p, handled);
      if (handled) {
        Message.Result = 1;
        return;
      }
      break;
    }
    case WM_GETDLGCODE:
      // Without this answer a dialog would use the arrow keys to move the focus between controls,
      // and DoKeyDown would not see them.
      Message.Result = DLGC_WANTARROWS;
      return;
    case WM_MOUSEWHEEL:
      if (Focused()) {
        MouseWheel(static_cast<short>(HIWORD(Message.WParam)) > 0);
        Message.Result = 0;
        return;
      }
      break;
    case CM_MOUSELEAVE:
      TCustomControl::WndProc(Message);
      FTrackingLeave = false;
      SetHotContact(nullptr);
      // A drag image lies on top of the window, so it is hidden while the insert marks are erased.
      // Update forces the repaint to finish before the image returns; otherwise stale pixels could
      // remain around it.
      if (FDragImages && FDragImages->Dragging() && FDragImages->DragImageShown()) {
        FDragImages->HideDragImage();
        ClearInsertMarks();
        Update();
        FDragImages->ShowDragImage();
      }
      return;
    case CM_HINTSHOW:
      // For CM_HINTSHOW a result of 0 lets the hint appear and a nonzero one suppresses it, hence
      // the inversion of ShowHint's answer.
      Message.Result = ShowHint(*reinterpret_cast<THintInfo*>(Message.LParam)) ? 0 : 1;
      return;
    case CM_DRAG: {
      auto* rec = reinterpret_cast<TDragRec*>(Message.LParam);
      // Only drops that started in this list are carried out here. The message still goes on to
      // the base class afterwards.
      if (static_cast<TDragMessage>(Message.WParam) == dmDragDrop && rec->Source == this) {
        const TPoint p = ScreenToClient(rec->Pos);
        DropOn(p.X, p.Y);
      }
      break;
    }
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}

// ---- mouse --------------------------------------------------------------------------------------
void TRosterBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // A press only records what lies under the mouse: FDownItem and FDownHeader for the click that
  // MouseUp may complete, FDragContact or FDragGroup for the drag that MouseMove may start. A
  // contact takes precedence over the header, so at most one of the two click candidates is set.
  if (Button == mbLeft || (Button == mbRight && HasOption(boRightClickSelect))) {
    FDragStarted = false;
    TRosterGroup* group = GroupAt(X, Y, false);
    FDownHeader = GroupAt(X, Y, true);
    TBaseRosterItem* row = group ? ItemAt(X, Y, group) : nullptr;
    if (row) FDownHeader = nullptr;
    if (!Focused() && CanFocus()) SetFocus();
    if ((Shift & ssDouble) && row) {
      // The second press of a double click cancels the menu that the first click scheduled.
      // FDownItem is not set on this path, so the release that follows does not count as another
      // click.
      if (FMenuTimerOn) {
        KillTimer(FHandle, kMenuTimer);
        FMenuTimerOn = false;
      }
      DoItemDblClicked(row);
      TCustomControl::MouseDown(Button, Shift, X, Y);
      return;
    }
    FDownItem = row;
    FDragContact = row;
    FDragStart = Point(X, Y);
    InvalidateItem(row);
    if (!row && group && MayReorder()) FDragGroup = group;
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TRosterBar::MouseMove(TShiftState Shift, int X, int Y) {
  const int threshold = Mouse->DragThreshold();
  // A drag starts once the mouse has moved by the threshold on either axis with the left button
  // held. With a threshold of 5, a move of 5 across and 0 down is enough.
  if (MayReorder() && (FDragContact || FDragGroup) && (Shift & ssLeft) &&
      (std::abs(X - FDragStart.X) >= threshold || std::abs(Y - FDragStart.Y) >= threshold)) {
    // The start point moves to the current position because CreateDragImage works out the image's
    // hot spot from it.
    FDragStart = Point(X, Y);
    TBaseRosterItem* down = FDownItem;
    // The pressed and hot states are dropped and painted away before BeginDrag, so that neither
    // look stays on the contact during the drag. FDragStarted then tells MouseUp not to treat the
    // release as a click.
    FDownItem = nullptr;
    InvalidateItem(down);
    if (FHotContact) {
      TBaseRosterItem* hot = FHotContact;
      FHotContact = nullptr;
      InvalidateItem(hot);
      Update();
      DoHotItemChanged();
    }
    FDragStarted = true;
    BeginDrag(true);
    return;
  }
  TBaseRosterItem* row = ItemAt(X, Y);
  if (auto* ri = dynamic_cast<TRosterItem*>(row)) {
    const uint8_t part = ItemPartAt(row, X, Y);
    if (part != ri->HoverPart) {
      // ShowHint later reads HoverPart to choose its text. Repainting only when the part changes
      // spares a redraw on each mouse move.
      ri->HoverPart = part;
      InvalidateItem(row);
    }
  }
  SetHotContact(row);
  FTrackingLeave = true;
  TCustomControl::MouseMove(Shift, X, Y);
}

void TRosterBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // A click counts only if press and release hit the same contact or the same header. The press
  // state is copied to locals and cleared first, so event handlers called below do not run with a
  // press still pending.
  if ((Button == mbLeft || HasOption(boRightClickSelect)) && !FDragStarted) {
    TBaseRosterItem* down = FDownItem;
    TRosterGroup* downHeader = FDownHeader;
    FDownItem = nullptr;
    FDragContact = nullptr;
    FDragGroup = nullptr;
    FDownHeader = nullptr;
    InvalidateItem(down);
    TBaseRosterItem* row = ItemAt(X, Y);
    if (row && row == down) {
      SelectContact(row);
      if (Button == mbLeft) {
        DoItemClicked(row);
        if (HasOption(boLeftClickContextMenu) && FHandle) {
          FMenuContact = row;
          // The menu waits for the double click time, which gives a second press the chance to
          // cancel it in MouseDown. FMenuTimerOn records whether the timer was really created.
          FMenuTimerOn = SetTimer(FHandle, kMenuTimer, GetDoubleClickTime(), nullptr) != 0;
        }
      }
    } else if (!row) {
      TRosterGroup* header = GroupAt(X, Y, true);
      if (header && header == downHeader) {
        SelectGroup(header);
        DoGroupClicked(header);
        // A left click on the header toggles the group, after selection and the click event. An
        // empty group has nothing to fold and keeps its state.
        if (Button == mbLeft && header->Items()->Count() > 0) header->SetCollapsed(!header->Collapsed());
      }
    }
  }
  FDragStarted = false;
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

// ---- menus, wheel, keys, hints --------------------------------------------------------------------
void TRosterBar::ContextPopup(const TPoint& At, bool& Handled) {
  const bool keyboard = At.X == -1 && At.Y == -1;
  TPoint p = keyboard ? TPoint(0, 0) : ScreenToClient(At);
  TBaseRosterItem* row = keyboard ? FSelectedContact : ItemAt(p.X, p.Y);
  TRosterGroup* group = keyboard ? FSelectedGroup : GroupAt(p.X, p.Y, false);
  TPopupMenu* menu = nullptr;
  if (row && FItemPopupMenu && FItemPopupMenu->AutoPopup()) menu = FItemPopupMenu;
  else if (!row && group && FCategoryPopupMenu && FCategoryPopupMenu->AutoPopup()) menu = FCategoryPopupMenu;
  if (!menu) return;
  const TPoint screen = keyboard ? ClientToScreen(TPoint(0, 0)) : At;
  Perform(CM_CANCELMODE, 0, 0);
  menu->SetPopupComponent(this);
  // What the menu refers to is selected before Popup, so that the menu's handlers find it as the
  // current selection.
  if (row) SelectContact(row);
  else SelectGroup(group);
  menu->Popup(screen.X, screen.Y);
  Handled = true;
}

void TRosterBar::MouseWheel(bool Up) {
  SetHotContact(nullptr);
  const TShiftState shift = KeyboardStateToShiftState();
  // Shift makes the wheel move the selection, and wheel up goes to the previous contact. Otherwise
  // the wheel scrolls by a line, or by a page with Ctrl, provided there is anything to scroll.
  if (shift & ssShift) {
    TBaseRosterItem* from = FSelectedContact ? FSelectedContact : FFocusContact;
    if (TBaseRosterItem* to = AdjacentItem(from, !Up)) SelectContact(to);
  } else if (FScrollMax > 0) {
    if (shift & ssCtrl) Scroll(Up ? SB_PAGEUP : SB_PAGEDOWN, 0);
    else Scroll(Up ? SB_LINEUP : SB_LINEDOWN, 0);
  }
  if (FScrollBar) FScrollBar->Invalidate();
}

// An index outside the group is clamped to its first or last contact, which lets the key handling
// pass computed positions unchecked. The result is null only for an empty group.
TBaseRosterItem* TRosterBar::ContactOfGroup(TRosterGroup* Group, int Index) {
  const int n = Group->Items()->Count();
  if (n == 0) return nullptr;
  return Group->Items()->GetItem(std::clamp(Index, 0, n - 1));
}

TBaseRosterItem* TRosterBar::AdjacentItem(TBaseRosterItem* Item, bool Forward) {
  TRosterGroup* g = Item ? Item->GetCategory() : nullptr;
  if (!g) return nullptr;
  const int i = Item->Index() + (Forward ? 1 : -1);
  if (i >= 0 && i < g->Items()->Count()) return g->Items()->GetItem(i);
  // Past either end of the group the search goes on in the neighbouring groups, skipping collapsed
  // and empty ones. It does not wrap around, so the first and last reachable contacts yield null.
  for (int k = g->Index() + (Forward ? 1 : -1); k >= 0 && k < FGroups->Count(); k += Forward ? 1 : -1) {
    TRosterGroup* n = FGroups->GetItem(k);
    if (n->Collapsed() || n->Items()->Count() == 0) continue;
    return n->Items()->GetItem(Forward ? 0 : n->Items()->Count() - 1);
  }
  return nullptr;
}

bool TRosterBar::DoKeyDown(WORD& Key, TShiftState Shift) {
  if (TCustomControl::DoKeyDown(Key, Shift)) return true;
  TBaseRosterItem* cur = FSelectedContact ? FSelectedContact : FFocusContact;
  TRosterGroup* group = cur ? cur->GetCategory() : nullptr;
  const int per = ColumnsPerGroup();
  const bool vertical = FButtonFlow == cbfVertical;
  TBaseRosterItem* target = nullptr;
  // Unlike AdjacentItem, this also stops at collapsed groups, so keys can reach them and expand
  // them with Ctrl+Right or Enter.
  auto firstNonEmpty = [&](int From, int Step) -> TRosterGroup* {
    for (int k = From; k >= 0 && k < FGroups->Count(); k += Step)
      if (FGroups->GetItem(k)->Items()->Count() > 0) return FGroups->GetItem(k);
    return nullptr;
  };
  switch (Key) {
    case VK_PRIOR:
    case VK_NEXT: {
      if (FGroups->Count() == 0) return false;
      const int clientExtent = vertical ? ClientHeight() : ClientWidth();
      // The position is kept in content coordinates, which is why ViewOffset is added to the
      // visible rectangle. Without a current contact, paging starts from 0.
      int pos = cur ? (vertical ? GetItemRect(cur).Top : GetItemRect(cur).Left) + ViewOffset() : 0;
      pos += Key == VK_PRIOR ? -clientExtent : clientExtent;
      // Clamping to one less than the last group's Bottom keeps the position inside the content,
      // so paging past the end still falls within the last group.
      pos = std::clamp(pos, 0, std::max(0, FGroups->GetItem(FGroups->Count() - 1)->Bottom - 1));
      for (int k = 0; k < FGroups->Count() && !target; ++k) {
        TRosterGroup* g = FGroups->GetItem(k);
        if (g->Items()->Count() == 0 || g->Bottom <= pos) continue;
        if (g->Collapsed()) {
          target = g->Items()->GetItem(0);
        } else {
          TRect gr, rows;
          GetGroupRects(g, gr, rows);
          const int rowsTop = (vertical ? rows.Top : rows.Left) + ViewOffset();
          const int step = vertical ? FButtonHeight : FButtonWidth;
          // Rounds up to the next full row. In vertical flow, with rows starting at 24 and a step
          // of 20, position 65 gives (41 + 19) / 20 = 3. A position inside the header gives row 0.
          const int row = std::max(0, (pos - rowsTop + step - 1) / step);
          target = ContactOfGroup(g, row * (vertical ? per : 1));
        }
      }
      break;
    }
    case VK_UP:
    case VK_DOWN: {
      const bool down = Key == VK_DOWN;
      if (!cur) {
        if (down)
          if (TRosterGroup* g = firstNonEmpty(0, 1)) target = g->Items()->GetItem(0);
        break;
      }
      const int i = cur->Index(), step = vertical ? per : 1;
      const int next = i + (down ? step : -step);
      if (!group->Collapsed() && next >= 0 && next < group->Items()->Count()) {
        target = group->Items()->GetItem(next);
      } else if (vertical) {
        if (TRosterGroup* g = firstNonEmpty(group->Index() + (down ? 1 : -1), down ? 1 : -1)) {
          const int col = i % per, n = g->Items()->Count();
          // The column is kept when crossing into another group. Going up into 7 contacts in 3
          // columns from column 2 gives (6 / 3) * 3 + 2 = 8, which ContactOfGroup clamps to 6, the
          // last contact.
          target = down ? ContactOfGroup(g, col) : ContactOfGroup(g, ((n - 1) / per) * per + col);
        }
      }
      break;
    }
    case VK_LEFT:
    case VK_RIGHT: {
      if (!cur) break;
      const bool right = Key == VK_RIGHT;
      if (Shift & ssCtrl) {
        if (!right && !group->Collapsed()) {
          group->SetCollapsed(true);
          return true;
        }
        if (right && group->Collapsed()) {
          group->SetCollapsed(false);
          return true;
        }
      }
      const int i = cur->Index(), step = vertical ? 1 : per;
      const int next = i + (right ? step : -step);
      // In vertical flow Left and Right stay within the line: with 3 columns, Right on index 2
      // would lead to 3, and 3 / 3 differs from 2 / 3, so nothing moves.
      const bool sameLine = vertical ? next / per == i / per : true;
      if (next >= 0 && next < group->Items()->Count() && sameLine && !group->Collapsed()) {
        target = group->Items()->GetItem(next);
      } else if (!vertical) {
        if (TRosterGroup* g = firstNonEmpty(group->Index() + (right ? 1 : -1), right ? 1 : -1))
          target = ContactOfGroup(g, right ? i % per : ((g->Items()->Count() - 1) / per) * per + i % per);
      }
      break;
    }
    case VK_HOME:
      if (TRosterGroup* g = firstNonEmpty(0, 1)) target = g->Items()->GetItem(0);
      break;
    case VK_END:
      if (TRosterGroup* g = firstNonEmpty(FGroups->Count() - 1, -1)) target = g->Items()->GetItem(g->Items()->Count() - 1);
      break;
    case VK_RETURN:
      if (!cur) return false;
      // Enter opens a collapsed group before selecting the contact and raising its click.
      if (group->Collapsed()) group->SetCollapsed(false);
      SelectContact(cur);
      DoItemClicked(cur);
      return true;
    default:
      return false;
  }
  // A navigation key without a target changes nothing, but stays here.
  if (!target) return true;
  SetHotContact(nullptr);
  SelectContact(target);
  return true;
}

// OnGetHint is asked first for a contact, and the default text by HoverPart applies only if it did
// not handle the request. For a group the header text is filled in beforehand, so the handler can
// keep or replace it. An empty text means no hint.
bool TRosterBar::ShowHint(THintInfo& Info) {
  const TPoint p = Info.CursorPos;
  TRosterGroup* group = GroupAt(p.X, p.Y, false);
  TBaseRosterItem* row = group ? ItemAt(p.X, p.Y, group) : nullptr;
  WideString text;
  TRect rect;
  bool handled = false;
  if (row) {
    if (OnGetHint) OnGetHint(this, row, group, text, handled);
    if (!handled) {
      const TRect r = GetItemRect(row);
      const TRosterItemLayout L = CalcItemLayout(row, r, false, false);
      auto* ri = dynamic_cast<TRosterItem*>(row);
      switch (ri ? ri->HoverPart : rpNone) {
        case rpLevel:
          text = row->LevelName();
          // The hint's rectangle covers just the part it describes, so that moving to another part
          // of the same contact can bring up a different hint.
          rect = L.Level;
          break;
        case rpAction:
          if (!FActionHint.empty()) {
            text = FActionHint;
            rect = L.Action;
          }
          break;
        case rpFace: {
          text = row->GetHint();
          int split = 0;
          // A contact without a hint of its own shows its caption instead.
          if (text.empty()) text = row->GetCaption(split);
          rect = L.Face;
          break;
        }
        default:
          break;
      }
    } else {
      rect = GetItemRect(row);
    }
  } else if (group) {
    text = group->HeaderText();
    if (OnGetHint) OnGetHint(this, nullptr, group, text, handled);
    rect = GetGroupRect(group);
    if (!group->Collapsed()) rect.Right = rect.Left + FHeaderHeight;
  }
  if (text.empty()) return false;
  Info.HintStr = text;
  Info.CursorRect = rect;
  Info.HintMaxWidth = 200;
  return true;
}

// ---- drag and drop --------------------------------------------------------------------------------
void TRosterBar::CreateDragImage() {
  // One of the two drag sources must be set, which MouseDown does. An empty rectangle leaves the
  // image list empty, and GetDragImages then returns null, so the drag runs without an image.
  if (!FDragContact && !FDragGroup)
    throw Exception(Format(u"Assertion failure (%s, line %d)", {WideString(u"FTControl\\RosterBar"), __LINE__}));
  TRect r = FDragContact ? GetItemRect(FDragContact) : GetGroupRect(FDragGroup);
  const int w = FDragContact ? r.Width() : r.Width() + 3, h = FDragContact ? r.Height() : r.Height() + 2;
  if (w <= 0 || h <= 0) return;
  TBitmap bmp(w, h);
  bmp.SetPixelFormat(pf24bit);
  TCanvas* c = bmp.Canvas();
  c->Brush()->SetColor(clBtnFace);
  c->FillRect(Rect(0, 0, w, h));
  c->Font()->Assign(Font());
  HDC dc = c->Handle();
  POINT old;
  // DrawItem and DrawGroup paint at list coordinates. Shifting the viewport by the rectangle's
  // origin makes them land at (0, 0) of the bitmap; the old origin is restored before the bitmap
  // is used.
  SetViewportOrgEx(dc, -r.Left, -r.Top, &old);
  if (FDragContact) {
    TButtonDrawState s = bdsDragged;
    if (FDragContact == FSelectedContact) s |= bdsSelected;
    DrawItem(FDragContact, c, s, r);
  } else {
    DrawGroup(FDragGroup, c);
  }
  SetViewportOrgEx(dc, old.x, old.y, nullptr);
  FDragImages->SetSize(w, h);
  FDragImages->Add(&bmp, nullptr);
  const int t = Mouse->DragThreshold();
  // The hot spot is the drag start relative to the image, less the drag threshold. With a start X
  // of 50, a left edge of 10 and a threshold of 5 it is 35.
  FDragImages->SetDragImage(0, FDragStart.X - r.Left - t, FDragStart.Y - r.Top - t);
}

TDragImageList* TRosterBar::GetDragImages() {
  return FDragImages && FDragImages->Count() > 0 ? FDragImages.get() : nullptr;
}

// The old image is cleared first because the new one must be image 0. The cursor is saved so that
// DragOver can switch to the copy cursor and back, and DoEndDrag can restore it.
void TRosterBar::DoStartDrag(TObject*& DragObject) {
  FDragImages->Clear();
  CreateDragImage();
  FSavedDragCursor = DragCursor();
  TCustomControl::DoStartDrag(DragObject);
}

void TRosterBar::DoEndDrag(TObject* Target, int X, int Y) {
  TCustomControl::DoEndDrag(Target, X, Y);
  if (FDragImages) FDragImages->EndDrag();
  FDragContact = nullptr;
  FDragGroup = nullptr;
  ClearInsertMarks();
  SetDragCursor(FSavedDragCursor);
}

// The closer the mouse is to the edge, the shorter the pause in milliseconds. With a band of 20,
// distance 0 gives 20, distance 10 gives 220 and distance 19 gives 400.
int TRosterBar::AutoScrollDelay(int Distance, int Band) {
  if (Band <= 0) return 20;
  return static_cast<int>(std::lround(static_cast<double>(Distance) / Band * 400.0)) + 20;
}

void TRosterBar::AutoScrollDrag() {
  // The band along each edge where scrolling starts is two lines deep, but 6 pixels for lines of 4
  // or less. A line size of 10 gives 20.
  const int band = FLineSize <= 4 ? 6 : 2 * FLineSize;
  const bool vertical = FButtonFlow == cbfVertical;
  for (;;) {
    // The loop reads the cursor afresh on each pass and does not wait for another mouse message.
    // It ends when the cursor leaves the band or the window, or when the scroll limit is reached.
    POINT c;
    GetCursorPos(&c);
    const TPoint p = ScreenToClient(TPoint(c));
    const int across = vertical ? p.X : p.Y, along = vertical ? p.Y : p.X;
    const int extent = vertical ? ClientHeight() : ClientWidth(), width = vertical ? ClientWidth() : ClientHeight();
    if (across < 0 || across >= width) return;
    int code, distance;
    if (along >= extent - band && along < extent && FScrollPos < FScrollMax) {
      code = SB_LINEDOWN;
      distance = extent - 1 - along;
    } else if (along >= 0 && along < band && FScrollPos > 0) {
      code = SB_LINEUP;
      distance = along;
    } else {
      return;
    }
    TDragImageList* images = FDragImages && FDragImages->Dragging() ? FDragImages.get() : nullptr;
    if (images) images->HideDragImage();
    Scroll(code, 0);
    Update();
    if (images) images->ShowDragImage();
    if ((code == SB_LINEDOWN && FScrollPos >= FScrollMax) || (code == SB_LINEUP && FScrollPos <= 0)) return;
    Sleep(static_cast<DWORD>(AutoScrollDelay(distance, band)));
  }
}

// Row comes back as the contact to insert before, and null with a group means the end of that
// group. ShowInsertMark and DropOn both rely on this meaning.
void TRosterBar::GetDropTarget(int X, int Y, TRosterGroup*& Group, TBaseRosterItem*& Row) {
  Group = GroupAt(X, Y, false);
  Row = Group ? ItemAt(X, Y, Group) : nullptr;
  const bool oneColumn = FButtonFlow == cbfVertical && ColumnsPerGroup() == 1;
  if (Row) {
    const TRect r = GetItemRect(Row);
    // Past the middle of a contact the target is the next one. In a single column with a contact
    // from 40 to 60, Y 50 still means before it and Y 51 means after it.
    const bool after = oneColumn ? Y > (r.Top + r.Bottom) / 2 : X > (r.Left + r.Right) / 2;
    if (after) {
      const int next = Row->Index() + 1;
      Row = next < Group->Items()->Count() ? Group->Items()->GetItem(next) : nullptr;
    }
    return;
  }
  // Inside the group but not on a contact, the first half of the area means before the first
  // contact and the rest the end. Empty and collapsed groups take the drop at the end.
  if (!Group || Group->Items()->Count() == 0 || Group->Collapsed()) return;
  const TRect g = GetGroupRect(Group);
  const bool first = oneColumn ? Y < (g.Top + g.Bottom) / 2 : X < ClientWidth() / 2;
  if (first) Row = Group->Items()->GetItem(0);
}

void TRosterBar::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  if (Source != this) {
    TCustomControl::DragOver(Source, X, Y, State, Accept);
    return;
  }
  // Scrolling comes before the target is looked up, because it can change which contact lies under
  // the point.
  if (State != dsDragLeave) AutoScrollDrag();
  TRosterGroup* group = nullptr;
  TBaseRosterItem* row = nullptr;
  GetDropTarget(X, Y, group, row);
  const bool overRow = group && ItemAt(X, Y, group);
  const bool ctrl = (KeyboardStateToShiftState() & ssCtrl) != 0;
  Accept = false;
  if (HasOption(boAllowCopyingButtons) && ctrl) {
    // Only contacts can be copied; with Ctrl held a dragged group is refused.
    Accept = FDragContact != nullptr;
    SetDragCursor(RosterDragCopyCursor());
  } else {
    SetDragCursor(FSavedDragCursor);
    if (FDragContact) {
      TRosterGroup* own = FDragContact->GetCategory();
      // Over the contact itself or the row after it the order would not change.
      const bool sameSpot = row && row->GetCategory() == own &&
                            (row == FDragContact || row->Index() == FDragContact->Index() + 1);
      // Over the lower half of its own group's last row the contact goes to
      // the end, unless it is the last already.
      const bool toOwnEnd = !row && group == own && overRow && FDragContact->Index() < own->Items()->Count() - 1;
      if (row && !sameSpot) Accept = true;
      else if (!row && group && (group != own || toOwnEnd)) Accept = true;
    } else if (FDragGroup) {
      // Outside all groups a dragged group would go to the end, so this is accepted unless it is
      // there already.
      Accept = group ? group != FDragGroup : FDragGroup->Index() != FGroups->Count() - 1;
    }
  }
  // The application has the last word on Accept, so it is asked before the insert marks are shown
  // or cleared.
  if (OnDragOver) OnDragOver(this, Source, X, Y, State, Accept);
  if (FDragContact && Accept && State != dsDragLeave) ShowInsertMark(group, row);
  else ClearInsertMarks();
}

void TRosterBar::ShowInsertMark(TRosterGroup* Group, TBaseRosterItem* Row) {
  // Repeated mouse moves over the same spot leave the marks alone, which avoids needless
  // repainting and flicker of the drag image.
  if (FMarksShown && Group == FMarkGroup && Row == FMarkRow) return;
  ClearInsertMarks();
  if (!Group) return;
  FMarkGroup = Group;
  FMarkRow = Row;
  FMarksShown = true;
  const bool oneColumn = FButtonFlow == cbfVertical && ColumnsPerGroup() == 1;
  TBaseRosterItem* before = nullptr;
  if (Row) {
    // An insert position lies between two contacts, so both sides are marked: the one after it and
    // the one before it. At index 0 there is no contact before, and at the end only the last
    // contact is marked.
    before = Row->Index() > 0 ? Group->Items()->GetItem(Row->Index() - 1) : nullptr;
    if (oneColumn) {
      FInsertTop = Row;
      FInsertBottom = before;
    } else {
      FInsertLeft = Row;
      FInsertRight = before;
    }
  } else if (Group->Items()->Count() > 0) {
    TBaseRosterItem* last = Group->Items()->GetItem(Group->Items()->Count() - 1);
    if (oneColumn) FInsertBottom = last;
    else FInsertRight = last;
  }
  TDragImageList* images = FDragImages && FDragImages->Dragging() ? FDragImages.get() : nullptr;
  if (images) images->HideDragImage();
  for (TBaseRosterItem* i : {FInsertLeft, FInsertTop, FInsertRight, FInsertBottom}) InvalidateItem(i);
  Update();
  if (images) images->ShowDragImage();
}

void TRosterBar::ClearInsertMarks() {
  // The marked contacts are remembered before the fields are cleared, so the repaint below finds
  // the fields empty and draws those contacts without marks.
  TBaseRosterItem* marks[] = {FInsertLeft, FInsertTop, FInsertRight, FInsertBottom};
  const bool any = FInsertLeft || FInsertTop || FInsertRight || FInsertBottom;
  FInsertLeft = FInsertTop = FInsertRight = FInsertBottom = nullptr;
  FMarkGroup = nullptr;
  FMarkRow = nullptr;
  FMarksShown = false;
  if (!any) return;
  TDragImageList* images = FDragImages && FDragImages->Dragging() ? FDragImages.get() : nullptr;
  if (images) images->HideDragImage();
  for (TBaseRosterItem* i : marks) InvalidateItem(i);
  Update();
  if (images) images->ShowDragImage();
}

void TRosterBar::DropOn(int X, int Y) {
  ClearInsertMarks();
  TRosterGroup* group = nullptr;
  TBaseRosterItem* row = nullptr;
  GetDropTarget(X, Y, group, row);
  TBaseRosterItem* contact = FDragContact;
  TRosterGroup* dragGroup = FDragGroup;
  // The drag fields are emptied before the move or copy, whose events may run application code.
  // The locals keep the sources for the calls below.
  FDragContact = nullptr;
  FDragGroup = nullptr;
  const bool ctrl = (KeyboardStateToShiftState() & ssCtrl) != 0;
  // Reached for a dragged group, or for a contact dropped outside all groups, which then does
  // nothing. For a group, a null target means the end of the list.
  if (!group || !contact) {
    if (dragGroup) DoReorderGroup(dragGroup, group);
  } else if (!HasOption(boAllowCopyingButtons) || !ctrl) {
    DoReorderItem(contact, group, row);
  } else {
    DoCopyItem(contact, group, row);
  }
}
