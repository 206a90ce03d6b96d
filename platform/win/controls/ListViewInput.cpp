// The list view's keyboard and mouse: moving the focus by view, selecting
// with Shift and Ctrl, Space, F2, type-ahead, clicks and double clicks,
// check boxes, LVN_BEGINDRAG past the drag threshold, the marquee, the
// wheel, hot tracking, tooltips for long labels and info tips, and label
// editing in an "EDIT" child.
#include <algorithm>

#include "platform/win/controls/ListViewImpl.h"

namespace fotctl::lv {

namespace {

// The high bit of GetKeyState tells whether the key was down when the message now being handled
// was queued, so a slow handler still sees the modifiers that went with its input.
bool Down(int Vk) { return (GetKeyState(Vk) & 0x8000) != 0; }

UINT KeyFlags() {
  return (Down(VK_MENU) ? LVKF_ALT : 0) | (Down(VK_CONTROL) ? LVKF_CONTROL : 0) | (Down(VK_SHIFT) ? LVKF_SHIFT : 0);
}

}  // namespace

void TListView::Activate(int I, POINT P) {
  NMITEMACTIVATE a;
  a.iItem = I;
  a.ptAction = P;
  a.uKeyFlags = KeyFlags();
  // In owner-data mode Count() comes from FCount and not from FItems, so a valid index alone does
  // not allow indexing FItems.
  if (!FOwnerData && Valid(I)) a.lParam = FItems[static_cast<size_t>(I)]->Param;
  FNotifier.Notify(LVN_ITEMACTIVATE, &a.hdr);
}

// ---- keyboard ----------------------------------------------------------------------------

void TListView::KeyDown(WPARAM Key) {
  NMLVKEYDOWN k;
  k.wVKey = static_cast<WORD>(Key);
  FNotifier.Notify(LVN_KEYDOWN, &k.hdr);
  // The parent may have opened a label edit or destroyed the window in answer to LVN_KEYDOWN;
  // either way the key must not go on to move the focus.
  if (FEditor.Active() || !IsWindow(FWnd)) return;
  // Comes before the empty-list return, so Escape also reaches the header of a list without items.
  if (Key == VK_ESCAPE && FHeader) SendMessageW(FHeader, WM_CANCELMODE, 0, 0);
  const int n = Count();
  if (n == 0) return;
  const bool ctrl = Down(VK_CONTROL), shift = Down(VK_SHIFT);
  const int cur = FFocus;
  const TView view = View();
  // Stays -1 when there is nowhere to go; the check below the switch then leaves focus, mark and
  // selection as they are.
  int next = -1;
  switch (Key) {
    // With no focused item an arrow key starts at item 0 instead of asking for a neighbour.
    case VK_UP: next = Valid(cur) ? Neighbour(cur, LVNI_ABOVE) : 0; break;
    case VK_DOWN: next = Valid(cur) ? Neighbour(cur, LVNI_BELOW) : 0; break;
    case VK_LEFT:
    case VK_RIGHT:
      if (view == TView::Report) {
        // Across the columns.
        ScrollBy(Key == VK_LEFT ? -10 : 10, 0);
        return;
      }
      next = Valid(cur) ? Neighbour(cur, Key == VK_LEFT ? LVNI_TOLEFT : LVNI_TORIGHT) : 0;
      break;
    case VK_HOME: next = 0; break;
    case VK_END: next = n - 1; break;
    case VK_PRIOR:
    case VK_NEXT: {
      if (view == TView::Report || view == TView::List) {
        // The first press goes to the edge of the visible page, the next one turns the page with
        // one row of overlap. With top 20 and page 10 in a long list, bottom is 29: Page Down
        // takes 25 to 29 and then 29 to 38, Page Up takes 25 to 20 and then 20 to 11. The lower
        // limit of 1 keeps the step from running backwards when not even one row fits.
        int page = std::max(1, CountPerPage()), top = TopIndex();
        int bottom = std::min(n - 1, top + page - 1);
        if (Key == VK_PRIOR)
          next = Valid(cur) && cur > top ? top : std::max(0, (Valid(cur) ? cur : 0) - page + 1);
        else
          next = Valid(cur) && cur < bottom ? bottom : std::min(n - 1, (Valid(cur) ? cur : 0) + page - 1);
      } else {
        // A screen up or down: the nearest item there.
        RECT c = Content();
        // The search point is the centre of the focused icon moved by one content height: from y =
        // 100 in a content 400 high, Page Down looks near 500 and Page Up near -300.
        RECT r = Valid(cur) ? ItemRect(cur, LVIR_ICON) : RECT{0, 0, 0, 0};
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2 + (Key == VK_PRIOR ? -1 : 1) * (c.bottom - c.top)};
        next = NearestItem(p, 0, -1);
      }
      break;
    }
    case VK_SPACE:
      if (!Valid(cur)) return;
      // Check boxes take Space before Ctrl is looked at, and this path leaves the selection mark
      // alone.
      if (FEx & LVS_EX_CHECKBOXES) {
        ToggleCheck(cur);
      } else if (ctrl && MultiSelect()) {
        SetStateOne(cur, StateOf(cur, LVIS_SELECTED) ^ LVIS_SELECTED, LVIS_SELECTED, true);
        FMark = cur;
      } else {
        SetFocusItem(cur, true, !shift);
        FMark = cur;
      }
      return;
    case VK_RETURN:
      FNotifier.Notify(NM_RETURN);
      // Reads FFocus again instead of using cur, because the NM_RETURN handler may have moved the
      // focus or deleted the item.
      if (Valid(FFocus)) Activate(FFocus, POINT{0, 0});
      return;
    case VK_F2:
      if ((Style() & LVS_EDITLABELS) && Valid(cur)) EditLabel(cur);
      return;
    case VK_APPS:
      // The menu key: a context menu without a mouse position.
      SendMessageW(FWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(FWnd), -1);
      return;
    default:
      return;
  }
  if (next < 0) return;
  if (shift && MultiSelect()) {
    // The anchor is the mark, else the focused item, else the target itself. Storing it lets
    // further Shift moves turn around the same item: with mark 3, Shift+Down from 5 selects 3 to
    // 6, and Shift+Up then shrinks that to 3 to 5. The anchor may lie after next, so SelectRange
    // can get its ends in either order.
    int anchor = Valid(FMark) ? FMark : Valid(cur) ? cur : next;
    FMark = anchor;
    SelectRange(anchor, next, ctrl);
    SetStateOne(next, LVIS_FOCUSED, LVIS_FOCUSED, true);
    EnsureVisible(next, false);
  } else if (ctrl && MultiSelect()) {
    // Ctrl moves the focus alone. Selection and mark stay, so Ctrl+Space can then pick out single
    // items.
    SetStateOne(next, LVIS_FOCUSED, LVIS_FOCUSED, true);
    EnsureVisible(next, false);
  } else {
    // Single-selection lists come here too, whatever modifiers are held.
    SetFocusItem(next, true, true);
    FMark = next;
  }
}

void TListView::Char(WideChar C) {
  // Codes below 32 are control characters such as Backspace, Enter and Escape, which must not
  // become search text.
  if (C < 32 || FEditor.Active() || Count() == 0) return;
  const WideString& typed = FTypeAhead.Add(C);
  // A new search starts after the focused item; a longer text may still
  // match the focused one.
  bool repeating = FTypeAhead.Repeating();
  WideString want = repeating ? WideString(1, C) : typed;
  // The search begins after start. With the focus on 5, typing "a" passes 5 and looks from 6 on;
  // going on to "ab" passes 4, so item 5 is tested again and keeps the focus if it still matches.
  // A repeated letter searches for that one letter from 5, which steps through the items beginning
  // with it.
  int start = Valid(FFocus) ? (typed.size() > 1 && !repeating ? FFocus - 1 : FFocus) : -1;
  LVFINDINFOW f;
  f.flags = LVFI_PARTIAL | LVFI_WRAP;
  f.psz = want.c_str();
  int found = FindItem(start, f);
  if (found < 0) return;
  SetFocusItem(found, true, true);
  FMark = found;
}

// ---- mouse -----------------------------------------------------------------------------

void TListView::SelectByClick(int I, bool Ctrl, bool Shift) {
  // A single-selection list ignores Shift and Ctrl: the clicked item becomes selected, focused and
  // the mark.
  if (!MultiSelect()) {
    SetFocusItem(I, true, true);
    FMark = I;
    return;
  }
  if (Shift) {
    int anchor = Valid(FMark) ? FMark : Valid(FFocus) ? FFocus : I;
    FMark = anchor;
    SelectRange(anchor, I, Ctrl);
    SetStateOne(I, LVIS_FOCUSED, LVIS_FOCUSED, true);
  } else if (Ctrl) {
    // Flips the selection and sets the focus in one change. With LVIS_FOCUSED 1 and LVIS_SELECTED
    // 2, a selected item gets (2 ^ 2) | 1 = 1 and an unselected one (0 ^ 2) | 1 = 3.
    SetStateOne(I, (StateOf(I, LVIS_SELECTED) ^ LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, true);
    FMark = I;
  } else {
    SetFocusItem(I, true, true);
    FMark = I;
  }
}

void TListView::ToggleCheck(int I) {
  if (!Valid(I) || FOwnerData) return;
  // The state image index sits in bits 12 to 15, where 1 is unchecked and 2 is checked. Whatever
  // is not 2, an item without a state image included, becomes checked.
  UINT now = (StateOf(I, LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2;
  SetStateOne(I, INDEXTOSTATEIMAGEMASK(now), LVIS_STATEIMAGEMASK, true);
  // The other selected items follow the focused one.
  if (StateOf(I, LVIS_SELECTED) && FSelCount > 1)
    for (int i = 0; i < Count(); ++i)
      if (i != I && StateOf(i, LVIS_SELECTED)) SetStateOne(i, INDEXTOSTATEIMAGEMASK(now), LVIS_STATEIMAGEMASK, true);
}

void TListView::ButtonDown(int Button, POINT P, bool Double) {
  HideToolTip();
  // A press cancels the label edit that an earlier click has scheduled; this is how a double click
  // keeps the edit from opening.
  KillTimer(FWnd, kEditTimer);
  FEditPending = false;
  // Ending the edit notifies the parent, who may destroy the window, hence the check that follows.
  // The same check is repeated below after other calls that let foreign code run.
  if (FEditor.Active()) EndEdit(true);
  if (!IsWindow(FWnd)) return;
  if (GetFocus() != FWnd) SetFocus(FWnd);
  // Read once, so the whole click acts on the modifiers held at the press even if they are
  // released during drag detection.
  const bool ctrl = Down(VK_CONTROL), shift = Down(VK_SHIFT);
  LVHITTESTINFO hit;
  hit.pt = P;
  int i = HitTest(hit, View() == TView::Report);
  NMITEMACTIVATE click;
  click.iItem = i;
  click.iSubItem = i >= 0 ? hit.iSubItem : 0;
  click.ptAction = P;
  click.uKeyFlags = KeyFlags();
  // A double click leaves the selection as it is and starts no drag detection. LVN_ITEMACTIVATE
  // follows for the left button on an item, whatever the one-click and two-click styles say.
  if (Double) {
    if (Button == 0 && i >= 0) {
      FNotifier.Notify(NM_DBLCLK, &click.hdr);
      if (IsWindow(FWnd)) Activate(i, P);
    } else {
      FNotifier.Notify(Button == 0 ? NM_DBLCLK : NM_RDBLCLK, &click.hdr);
    }
    return;
  }
  // A click on the check box leaves focus and selection alone and skips drag detection.
  if (Button == 0 && i >= 0 && (hit.flags & LVHT_ONITEMSTATEICON) && (FEx & LVS_EX_CHECKBOXES)) {
    ToggleCheck(i);
    FNotifier.Notify(NM_CLICK, &click.hdr);
    return;
  }
  // Must be taken before the selection code below, which would make it true for nearly every
  // clicked item. Two-click activation and label editing both depend on the state before the
  // press.
  bool wasFocusedSelected = i >= 0 && i == FFocus && StateOf(i, LVIS_SELECTED);
  bool deferred = false;
  if (i >= 0) {
    bool selected = StateOf(i, LVIS_SELECTED) != 0;
    // A right press on a selected item keeps the whole selection, so a context menu can apply to
    // all of it; on an unselected item it selects that one alone. Shift and Ctrl play no part
    // here.
    if (Button == 1) {
      if (!selected)
        SelectByClick(i, false, false);
      else
        SetStateOne(i, LVIS_FOCUSED, LVIS_FOCUSED, true);
    } else if (selected && !ctrl && !shift && MultiSelect()) {
      // The selection may be dragged as it is; a plain release narrows it.
      deferred = true;
      SetStateOne(i, LVIS_FOCUSED, LVIS_FOCUSED, true);
    } else {
      SelectByClick(i, ctrl, shift);
    }
  } else if (!ctrl && !shift) {
    // A plain press on empty space clears the selection; -1 names no item to keep.
    DeselectAllBut(-1);
  }
  if (!IsWindow(FWnd)) return;
  // Paints the new selection at once instead of leaving it until drag detection is over.
  UpdateWindow(FWnd);
  POINT at;
  TDragResult r = DetectDrag(FWnd, P, Button, &at);
  if (!IsWindow(FWnd)) return;
  if (r == TDragResult::Dragged) {
    // Frees the mouse for the parent's own drag loop; Marquee captures it again for itself.
    if (GetCapture() == FWnd) ReleaseCapture();
    if (i >= 0) {
      NMLISTVIEW d;
      d.iItem = i;
      // The point of the press, not the one where the threshold was passed, so the parent can tell
      // which spot of the item was grabbed.
      d.ptAction = P;
      if (!FOwnerData) d.lParam = FItems[static_cast<size_t>(i)]->Param;
      FNotifier.Notify(Button == 0 ? LVN_BEGINDRAG : LVN_BEGINRDRAG, &d.hdr);
    } else if (Button == 0 && MultiSelect()) {
      // A nonzero answer from the parent suppresses the marquee.
      if (!FNotifier.Notify(LVN_MARQUEEBEGIN)) Marquee(P, at, ctrl || shift);
    }
    return;
  }
  if (r == TDragResult::Cancelled) return;
  // With five items selected, a plain press on one keeps all five for a possible drag, and this
  // call then leaves just that one. The item is checked again because messages handled during drag
  // detection may have removed it.
  if (deferred && Valid(i)) SelectByClick(i, false, false);
  LRESULT answer = FNotifier.Notify(Button == 0 ? NM_CLICK : NM_RCLICK, &click.hdr);
  if (!IsWindow(FWnd)) return;
  if (Button == 1) {
    // A nonzero answer to NM_RCLICK means the parent has dealt with the click, and no
    // WM_CONTEXTMENU follows.
    if (!answer) {
      POINT s = at;
      ClientToScreen(FWnd, &s);
      SendMessageW(FWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(FWnd), MAKELONG(s.x, s.y));
    }
    return;
  }
  if (i < 0) return;
  // With the two-click style the first click merely selects; a click on an item that was already
  // focused and selected activates it.
  if ((FEx & LVS_EX_ONECLICKACTIVATE) || ((FEx & LVS_EX_TWOCLICKACTIVATE) && wasFocusedSelected)) {
    Activate(i, P);
    return;
  }
  if ((Style() & LVS_EDITLABELS) && wasFocusedSelected && (hit.flags & LVHT_ONITEMLABEL) && !ctrl && !shift) {
    // A second click on the focused label edits it unless a double click
    // follows.
    FEditPending = true;
    SetTimer(FWnd, kEditTimer, GetDoubleClickTime(), nullptr);
  }
}

// Runs its own message loop until the button is released, Escape is pressed or the capture is
// lost, and keeps the selection as last computed in each case. Keep combines the marquee with the
// selection that was there before.
void TListView::Marquee(POINT Start, POINT Now, bool Keep) {
  // Each update computes the selection from this snapshot, so an item the rectangle leaves again
  // gets its earlier state back.
  std::vector<bool> initial(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) initial[static_cast<size_t>(i)] = StateOf(i, LVIS_SELECTED) != 0;
  const bool toggle = Down(VK_CONTROL);
  POINT o0 = Origin();
  // Held in view coordinates so that the start stays on the same content while the view scrolls: a
  // start at client y 100 lies at 60 after scrolling down 40 pixels.
  POINT viewStart{Start.x + o0.x, Start.y + o0.y};
  FMarquee = true;
  SetCapture(FWnd);
  auto update = [&](POINT P) {
    POINT o = Origin();
    RECT old = FMarqueeRect;
    // The extra pixel makes the half-open rectangle include the far corner and keeps it from being
    // empty, since IntersectRect finds nothing in an empty one. Start and pointer both at (10, 10)
    // give {10, 10, 11, 11}.
    RECT r{std::min(viewStart.x - o.x, P.x), std::min(viewStart.y - o.y, P.y), std::max(viewStart.x - o.x, P.x) + 1,
           std::max(viewStart.y - o.y, P.y) + 1};
    FMarqueeRect = r;
    std::vector<bool> inside(initial.size(), false);
    for (int i : ItemsIn(r)) {
      RECT b = ItemRect(i, View() == TView::Report ? LVIR_SELECTBOUNDS : LVIR_BOUNDS), meet;
      if (IntersectRect(&meet, &b, &r)) inside[static_cast<size_t>(i)] = true;
    }
    // Notifications sent from this loop can change the item count, so both the present count and
    // the size of the snapshot limit it.
    for (int i = 0; i < Count() && static_cast<size_t>(i) < initial.size(); ++i) {
      bool want = inside[static_cast<size_t>(i)];
      // With Ctrl, an item selected at the start is deselected inside the rectangle and stays
      // selected outside; with Shift, the rectangle only adds. Without Keep, exactly the items
      // inside are selected.
      if (Keep) want = toggle ? (initial[static_cast<size_t>(i)] != want) : (initial[static_cast<size_t>(i)] || want);
      // Items already in the wanted state are skipped, so the parent is notified when an item
      // changes and not on every mouse move.
      if ((StateOf(i, LVIS_SELECTED) != 0) != want) SetStateOne(i, want ? LVIS_SELECTED : 0, LVIS_SELECTED, true);
    }
    RECT both;
    // Covers the old frame as well as the new one, so the old one is erased when the rectangle
    // shrinks.
    UnionRect(&both, &old, &r);
    InflateRect(&both, 1, 1);
    InvalidateRect(FWnd, &both, TRUE);
    UpdateWindow(FWnd);
  };
  update(Now);
  for (;;) {
    // The capture goes when another window takes it or when a dispatched message destroys this
    // window.
    if (GetCapture() != FWnd || !IsWindow(FWnd)) break;
    MSG m;
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      // This loop has taken WM_QUIT out of the queue, so it is posted again for the outer message
      // loop to end as well.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.message == WM_MOUSEMOVE) {
      POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      if (m.hwnd != FWnd) MapWindowPoints(m.hwnd, FWnd, &p, 1);
      // Past an edge the view follows.
      RECT c = Content();
      // The step is the distance past the edge, so moving further out scrolls faster: with the
      // right edge at 300, x = 310 gives 11, and with the left edge at 0, x = -5 gives -5. It
      // happens on mouse moves alone; a pointer held still does not scroll.
      int dx = p.x < c.left ? p.x - c.left : p.x >= c.right ? p.x - c.right + 1 : 0;
      int dy = p.y < c.top ? p.y - c.top : p.y >= c.bottom ? p.y - c.bottom + 1 : 0;
      if (dx || dy) ScrollBy(dx, dy);
      // Comes after the scroll, because the rectangle and the items inside depend on the new
      // origin.
      update(p);
      continue;
    }
    if (m.message == WM_LBUTTONUP) break;
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) break;
    // Other mouse and key messages are swallowed, so they cannot start a click or move the focus
    // while the marquee runs. The rest, such as paints and timers, is dispatched as usual.
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) continue;
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (!IsWindow(FWnd)) return;
  FMarquee = false;
  RECT last = FMarqueeRect;
  InflateRect(&last, 1, 1);
  InvalidateRect(FWnd, &last, TRUE);
  FMarqueeRect = RECT{};
  if (GetCapture() == FWnd) ReleaseCapture();
  // Gives the keyboard a starting point: the first selected item gets the focus if no item has it,
  // and becomes the anchor for a later Shift selection.
  int first = NextItem(-1, LVNI_SELECTED);
  if (first >= 0 && !Valid(FFocus)) SetStateOne(first, LVIS_FOCUSED, LVIS_FOCUSED, true);
  if (first >= 0) FMark = first;
}

void TListView::Wheel(int Delta) {
  // Stays at 3 if the system setting cannot be read.
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  // Fine-grained wheels send less than a notch of 120 at a time, and the remainder is carried
  // over: three deltas of 50 add up to 150, which makes one step and leaves 30. Division truncates
  // towards zero, so -150 likewise gives -1 and leaves -30.
  FWheelCarry += Delta;
  int steps = FWheelCarry / 120;
  FWheelCarry -= steps * 120;
  if (!steps) return;
  HideToolTip();
  switch (View()) {
    case TView::Report:
      // A positive delta means the wheel turned away from the user and scrolls up, hence the
      // minus: one notch with 3 lines of 17 pixels moves by -51.
      ScrollBy(0, -steps * static_cast<int>(lines) * RowHeight());
      break;
    case TView::List:
      // The list view runs sideways, so a notch moves one column and the line setting does not
      // apply.
      ScrollBy(-steps * ListColumnWidth(), 0);
      break;
    case TView::Icon:
      ScrollBy(0, -steps * IconCell().cy);
      break;
    case TView::SmallIcon:
      ScrollBy(0, -steps * static_cast<int>(lines) * RowHeight());
      break;
  }
}

void TListView::MouseMove(POINT P) {
  if (FToolTip) {
    MSG m;
    m.hwnd = FWnd;
    m.message = WM_MOUSEMOVE;
    m.lParam = MAKELONG(P.x, P.y);
    // The tool is added without TTF_SUBCLASS, so the tooltip learns of mouse moves through these
    // relayed messages.
    SendMessageW(FToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  HTHEME theme = OpenThemeData(FWnd, u"ListView");
  bool explorer = theme && IsThemePartDefined(theme, LVP_LISTITEM, LISS_HOT);
  if (theme) CloseThemeData(theme);
  LVHITTESTINFO hit;
  hit.pt = P;
  int i = HitTest(hit, false);
  // A theme with a hot look for items needs hot tracking even when none of the extended styles
  // asks for it.
  if (explorer || (FEx & (LVS_EX_TRACKSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_TWOCLICKACTIVATE | LVS_EX_UNDERLINEHOT))) {
    if (i != FHot) {
      NMLISTVIEW h;
      h.iItem = i;
      h.ptAction = P;
      // A nonzero answer leaves FHot as it was, so the next move over the same item asks the
      // parent again.
      if (!FNotifier.Notify(LVN_HOTTRACK, &h.hdr) && IsWindow(FWnd)) {
        int old = FHot;
        FHot = i;
        if (old >= 0) InvalidateItem(old);
        if (FHot >= 0) InvalidateItem(FHot);
      }
    }
  }
  // A tracking request ends with its leave message, so the flag has to be cleared then for the
  // next move to ask again. Asking on every move would also restart the hover time.
  if (!FTrackingMouse) {
    TRACKMOUSEEVENT t;
    t.dwFlags = TME_LEAVE | ((FEx & LVS_EX_TRACKSELECT) ? TME_HOVER : 0);
    t.hwndTrack = FWnd;
    t.dwHoverTime = FHoverTime;
    FTrackingMouse = TrackMouseEvent(&t) != FALSE;
  }
  UpdateToolTip(P);
}

// ---- tooltips ------------------------------------------------------------------------------

void TListView::HideToolTip() {
  if (FToolTip && IsWindow(FToolTip)) SendMessageW(FToolTip, TTM_POP, 0, 0);
}

void TListView::UpdateToolTip(POINT P) {
  // Icon view goes on without either style, because its folded labels get a tip in any case.
  if (!(FEx & (LVS_EX_INFOTIP | LVS_EX_LABELTIP)) && View() != TView::Icon) return;
  if (!FToolTip) {
    RegisterClasses(ICC_LISTVIEW_CLASSES);
    FToolTip = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, u"", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               0, 0, 0, 0, FWnd, nullptr, nullptr, nullptr);
    if (!FToolTip) return;
    TTTOOLINFOW t;
    // Lets mouse messages through to the list. A label tip lies right over its label and would
    // otherwise take the mouse from the item it belongs to.
    t.uFlags = TTF_TRANSPARENT;
    t.hwnd = FWnd;
    t.uId = 1;
    // One tool serves all items: its text is asked for through TTN_GETDISPINFOW, which
    // ToolTipNotify answers for FTipItem and FTipSub.
    t.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(FToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&t));
    // Setting a width also makes the tooltip wrap longer text onto several lines.
    SendMessageW(FToolTip, TTM_SETMAXTIPWIDTH, 0, 300);
  }
  LVHITTESTINFO hit;
  hit.pt = P;
  int i = HitTest(hit, View() == TView::Report);
  int sub = i >= 0 ? hit.iSubItem : 0;
  if (i == FTipItem && sub == FTipSub) return;
  HideToolTip();
  // Set before the move is relayed below, because ToolTipNotify reads both fields when the tooltip
  // asks for its text.
  FTipItem = i;
  FTipSub = sub;
  TTTOOLINFOW t;
  t.hwnd = FWnd;
  t.uId = 1;
  t.rect = i >= 0 ? (View() == TView::Report ? SubItemRect(i, sub, sub == 0 ? LVIR_LABEL : LVIR_BOUNDS)
                                             : ItemRect(i, LVIR_BOUNDS))
                  : RECT{};
  SendMessageW(FToolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&t));
  MSG m;
  m.hwnd = FWnd;
  m.message = WM_MOUSEMOVE;
  m.lParam = MAKELONG(P.x, P.y);
  // MouseMove relayed this position while the tool still had its old rectangle; relaying it again
  // lets the tooltip test it against the new one.
  SendMessageW(FToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

LRESULT TListView::ToolTipNotify(NMHDR* Hdr) {
  int i = FTipItem, sub = FTipSub;
  if (Hdr->code == TTN_GETDISPINFOW) {
    auto* d = reinterpret_cast<NMTTDISPINFOW*>(Hdr);
    // The text lives in a member because the tooltip gets a pointer to it and reads it after this
    // handler has returned.
    FTipText.clear();
    FTipIsLabel = false;
    // The item may have been deleted since the mouse reached it; an empty text keeps the tip from
    // showing.
    if (!Valid(i)) {
      d->lpszText = d->szText;
      d->szText[0] = 0;
      return 0;
    }
    // In report view sub is a column index while texts are kept by sub-item, so the column's
    // SubItem translates it: a column 2 with SubItem 5 reads text 5.
    WideString label = ItemText(i, View() == TView::Report ? FColumns.empty() ? 0 : FColumns[static_cast<size_t>(std::clamp(sub, 0, ColumnCount() - 1))].SubItem : 0);
    // Is the label cut where it is drawn?
    bool cut = false;
    if (!label.empty()) {
      HDC dc = GetDC(FWnd);
      HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
      RECT where = View() == TView::Report ? SubItemRect(i, sub, sub == 0 ? LVIR_LABEL : LVIR_BOUNDS) : ItemRect(i, LVIR_LABEL);
      // Icon labels wrap, so a cut shows in the height: the unfolded label is taller than the one
      // drawn.
      if (View() == TView::Icon) {
        RECT full = IconLabelRect(i, RECT{where.left, where.top, where.right, where.bottom}, true);
        RECT cell = ItemRect(i, LVIR_LABEL);
        cut = full.bottom - full.top > cell.bottom - cell.top;
      } else {
        SIZE sz;
        GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &sz);
        // The 12 pixels allow for the space around the text: a text of 90 in a rectangle of 100
        // needs 102 and counts as cut.
        cut = sz.cx + 12 > where.right - where.left;
      }
      SelectObject(dc, old);
      ReleaseDC(FWnd, dc);
    }
    if (FEx & LVS_EX_INFOTIP) {
      NMLVGETINFOTIPW tip;
      WideChar buf[1024] = {};
      if (cut) std::copy_n(label.data(), std::min<size_t>(label.size(), 1023), buf);
      // LVGIT_UNFOLDED tells the parent that the label is fully visible, and the buffer then
      // starts out empty. For a cut label it starts with the label, which the parent may keep,
      // extend or replace.
      tip.dwFlags = cut ? 0 : LVGIT_UNFOLDED;
      tip.pszText = buf;
      tip.cchTextMax = 1024;
      tip.iItem = i;
      tip.iSubItem = sub;
      if (!FOwnerData) tip.lParam = FItems[static_cast<size_t>(i)]->Param;
      FNotifier.Notify(LVN_GETINFOTIPW, &tip.hdr);
      FTipText = buf;
      // The label the parent left as it was shows as a label tip.
      FTipIsLabel = cut && FTipText == label;
    }
    if (FTipText.empty() && cut && ((FEx & LVS_EX_LABELTIP) || View() == TView::Icon)) {
      FTipText = label;
      FTipIsLabel = true;
    }
    d->lpszText = FTipText.empty() ? d->szText : FTipText.data();
    d->szText[0] = 0;
    return 0;
  }
  if (Hdr->code == TTN_SHOW && FTipIsLabel && Valid(i)) {
    // A label tip lies over the label itself.
    RECT r = View() == TView::Report ? SubItemRect(i, sub, sub == 0 ? LVIR_LABEL : LVIR_BOUNDS) : ItemRect(i, LVIR_LABEL);
    MapWindowPoints(FWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    RECT w;
    GetWindowRect(FToolTip, &w);
    // Turns the label's rectangle into the window rectangle whose text area covers it, borders and
    // margins included, so the text of the tip lies on the text of the label.
    SendMessageW(FToolTip, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    SetWindowPos(FToolTip, HWND_TOPMOST, r.left, r.top, w.right - w.left, w.bottom - w.top, SWP_NOACTIVATE);
    // Tells the tooltip that its position is already set; otherwise it would move to its default
    // place.
    return TRUE;
  }
  return 0;
}

// ---- label editing -----------------------------------------------------------------------

HWND TListView::EditLabel(int I) {
  // Index -1 is the request to cancel a running edit without taking its text.
  if (I == -1) {
    EndEdit(false);
    return nullptr;
  }
  if (!Valid(I)) return nullptr;
  EndEdit(true);
  // Ending the previous edit notifies the parent, who may have deleted items, so the index is
  // checked a second time.
  if (!Valid(I)) return nullptr;
  // Must come before the rectangles are taken, since scrolling moves them.
  EnsureVisible(I, false);
  SetFocus(FWnd);
  TDisplay d = Display(I, 0, LVIF_TEXT);
  RECT r = ItemRect(I, LVIR_LABEL);
  if (View() == TView::Icon) {
    RECT b = ItemRect(I, LVIR_BOUNDS), icon = ItemRect(I, LVIR_ICON);
    r = IconLabelRect(I, RECT{b.left, icon.top - 2, b.left + IconCell().cx, b.bottom}, true);
    r.left = std::min(r.left, b.left);
    r.right = std::max(r.right, b.left + IconCell().cx);
  } else {
    int h = FontHeight() + 6;
    // Centres the edit on the row, and it may stand out a little: a label from 20 to 37 with a
    // font height of 13 gives h = 19 and an edit from 19 to 38.
    r.top = (r.top + r.bottom - h) / 2;
    r.bottom = r.top + h;
    RECT client;
    GetClientRect(FWnd, &client);
    // Short labels get an edit of up to 100 pixels, as far as the client area allows: a label from
    // 10 to 50 in a client 80 wide is widened to 80.
    r.right = std::max(r.right, std::min(static_cast<LONG>(client.right), r.left + 100));
  }
  FEditor.OnEnd = [this](bool Accept) {
    int item = FEditItem;
    WideString text = FEditor.Text();
    // Cleared before the parent is notified, so a new edit begun from that notification is not
    // wiped afterwards.
    FEditItem = -1;
    if (!Valid(item)) return;
    NMLVDISPINFOW n;
    n.item.mask = LVIF_TEXT | LVIF_PARAM;
    n.item.iItem = item;
    // A null text tells the parent that the edit was cancelled.
    n.item.pszText = Accept ? text.data() : nullptr;
    n.item.cchTextMax = static_cast<int>(text.size()) + 1;
    if (!FOwnerData) n.item.lParam = FItems[static_cast<size_t>(item)]->Param;
    LRESULT keep = FNotifier.Notify(LVN_ENDLABELEDITW, &n.hdr);
    // The list stores the text itself only if the parent agreed and the item keeps its own text.
    // For owner data and callback texts the parent has to store it.
    if (Accept && keep && Valid(item) && !FOwnerData && !FItems[static_cast<size_t>(item)]->TextCallback) {
      LVITEMW it;
      it.mask = LVIF_TEXT;
      it.iItem = item;
      it.pszText = text.data();
      SetItem(it);
    }
    InvalidateItem(item);
  };
  if (!FEditor.Create(FWnd, r, d.Text, ControlFont(FFont), 259)) {
    FEditor.OnEnd = nullptr;
    return nullptr;
  }
  FEditItem = I;
  NMLVDISPINFOW n;
  WideChar buf[1024] = {};
  std::copy_n(d.Text.data(), std::min<size_t>(d.Text.size(), 1023), buf);
  n.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  n.item.iItem = I;
  n.item.pszText = buf;
  n.item.cchTextMax = 1024;
  n.item.state = StateOf(I, 0xFFFF);
  if (!FOwnerData) n.item.lParam = FItems[static_cast<size_t>(I)]->Param;
  // The handler can refuse with a nonzero answer or end the edit itself, so both are checked.
  if (FNotifier.Notify(LVN_BEGINLABELEDITW, &n.hdr) || !FEditor.Active()) {
    // Refused: the edit goes without an end notification.
    FEditor.OnEnd = nullptr;
    FEditor.End(false);
    FEditItem = -1;
    return nullptr;
  }
  // The edit appears only after the parent has agreed, so a refused one does not flash up.
  FEditor.Show();
  return FEditor.Handle();
}

void TListView::EndEdit(bool Accept) {
  // Does nothing without an active edit, so callers such as EditLabel need not check first.
  if (FEditor.Active()) FEditor.End(Accept);
}

}  // namespace fotctl::lv
