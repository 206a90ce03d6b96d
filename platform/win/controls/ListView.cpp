// The list view's items, columns, groups, work areas and messages.
#include <algorithm>
#include <limits>
#include <numeric>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/ListViewImpl.h"

namespace fotctl::lv {

namespace {

// Longest text, in characters, that Display takes from one answer of the parent. Its buffer has
// one element more, so a text of exactly 1024 characters still has room for the terminator.
constexpr int kTextMax = 1024;
// Cap on the rectangles LVM_SETWORKAREAS keeps; a longer array is cut to its first 16.
constexpr size_t kMaxWorkAreas = 16;
// Mask for reading a row's whole state word with StateOf: the single-bit flags, the overlay index
// in bits 8 to 11 and the state image index in bits 12 to 15.
constexpr UINT kAllStates = 0xFFFF;

}  // namespace

// ---- ranges ---------------------------------------------------------------------------------

bool TRanges::Contains(int I) const {
  auto it = FRanges.upper_bound(I);
  if (it == FRanges.begin()) return false;
  --it;
  return I < it->second;
}

// Joins the new range with each one it overlaps or touches, which keeps the map disjoint and as
// short as possible. Adding [10,20) to [5,12) and [15,25) first takes over 5 from the left
// neighbour, then swallows the right one and leaves the single range [5,25). An empty request
// changes nothing.
void TRanges::Add(int From, int To) {
  if (From >= To) return;
  auto it = FRanges.upper_bound(From);
  if (it != FRanges.begin()) {
    auto prev = std::prev(it);
    // With >= a range ending exactly at From is joined too: [2,5) plus [5,8) becomes [2,8). With >
    // they would stay apart as two touching ranges.
    if (prev->second >= From) {
      From = prev->first;
      To = std::max(To, prev->second);
      it = FRanges.erase(prev);
    }
  }
  while (it != FRanges.end() && it->first <= To) {
    To = std::max(To, it->second);
    it = FRanges.erase(it);
  }
  FRanges[From] = To;
}

// Cuts [From, To) out of whatever ranges it meets. Removing [3,5) from [0,10) erases that range
// and leaves [0,3) and [5,10). The remains wait in a separate list until the walk is over, so the
// loop doesn't meet pieces it has just made.
void TRanges::Remove(int From, int To) {
  if (From >= To) return;
  std::vector<std::pair<int, int>> keep;
  auto it = FRanges.upper_bound(From);
  // Steps back one range, because a range that starts at or before From may still reach into the
  // removed part. If it ends before From, the loop passes over it unchanged.
  if (it != FRanges.begin()) --it;
  while (it != FRanges.end() && it->first < To) {
    if (it->second > From) {
      if (it->first < From) keep.push_back({it->first, From});
      if (it->second > To) keep.push_back({To, it->second});
      it = FRanges.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [a, b] : keep) FRanges[a] = b;
}

// Adds up range lengths, so its cost follows the number of ranges and not of rows. [2,5) and [8,9)
// give 3 + 1 = 4. It relies on the ranges being disjoint, which Add and Remove keep.
int TRanges::Count() const {
  int n = 0;
  for (auto& [a, b] : FRanges) n += b - a;
  return n;
}

int TRanges::NextFrom(int I) const {
  auto it = FRanges.upper_bound(I);
  if (it != FRanges.begin()) {
    auto prev = std::prev(it);
    if (I < prev->second) return I;
  }
  return it == FRanges.end() ? -1 : it->first;
}

// Drops the indexes at Count and above. SetCount uses it so that the selection of an owner data
// list doesn't name rows that have gone.
void TRanges::Clip(int Count) { Remove(Count, std::numeric_limits<int>::max()); }

// ---- life ------------------------------------------------------------------------------------

TListView::TListView(HWND Wnd) : FWnd(Wnd) {
  FBkColor = GetSysColor(COLOR_WINDOW);
  FTextColor = GetSysColor(COLOR_WINDOWTEXT);
  FTextBkColor = GetSysColor(COLOR_WINDOW);
  FOutlineColor = GetSysColor(COLOR_HIGHLIGHT);
  FInsertMarkColor = GetSysColor(COLOR_WINDOWTEXT);
}

// Deletes what the control made for itself: the hot font and the check box images. Other image
// lists are dealt with in WM_DESTROY, where LVS_SHAREIMAGELISTS decides about them.
TListView::~TListView() {
  if (FHotFont) DeleteObject(FHotFont);
  if (FCheckImages) {
    if (FImages[LVSIL_STATE] == FCheckImages) FImages[LVSIL_STATE] = nullptr;
    ImageList_Destroy(FCheckImages);
  }
}

TView TListView::View() const {
  // A value held in FPaintView wins over the window style. Whoever changes the style must drop it
  // first, as WM_STYLECHANGED does, or the old view would go on being reported.
  if (FPaintView) return *FPaintView;
  switch (Style() & LVS_TYPEMASK) {
    case LVS_REPORT: return TView::Report;
    case LVS_SMALLICON: return TView::SmallIcon;
    case LVS_LIST: return TView::List;
    default: return TView::Icon;
  }
}

// ---- states ------------------------------------------------------------------------------

UINT TListView::StateOf(int I, UINT Mask) const {
  if (!Valid(I)) return 0;
  if (!FOwnerData) return FItems[static_cast<size_t>(I)]->State & Mask;
  UINT s = 0;
  if (FSelRanges.Contains(I)) s |= LVIS_SELECTED;
  if (I == FFocus) s |= LVIS_FOCUSED;
  auto it = FODState.find(I);
  if (it != FODState.end()) s |= it->second;
  return s & Mask;
}

// Fills an NMLISTVIEW and returns the parent's answer. What a nonzero answer means depends on the
// code: for LVN_ITEMCHANGING it refuses the change, for LVN_DELETEALLITEMS it waives the message
// per row.
LRESULT TListView::NotifyItem(UINT Code, int I, int Sub, UINT NewState, UINT OldState, UINT Changed, LPARAM Param) {
  NMLISTVIEW n;
  n.iItem = I;
  n.iSubItem = Sub;
  n.uNewState = NewState;
  n.uOldState = OldState;
  n.uChanged = Changed;
  n.lParam = Param;
  return FNotifier.Notify(Code, &n.hdr);
}

// The one-row path for state changes; it keeps FSelCount, FFocus and the ranges in step with the
// row. True also when there was nothing to change, false for a bad index or when the parent
// refuses. Notify turns off the messages for this row, but the deselection of other rows in a
// single-selection list still sends its own.
bool TListView::SetStateOne(int I, UINT State, UINT Mask, bool Notify) {
  if (!Valid(I)) return false;
  UINT old = StateOf(I, kAllStates);
  // Bits outside Mask stay as they were. With the row selected (2), State focused (1) and Mask
  // both (3), the result is 1: focus gained and selection lost in one step.
  UINT now = (old & ~Mask) | (State & Mask);
  if (now == old) return true;
  LPARAM param = FOwnerData ? 0 : FItems[static_cast<size_t>(I)]->Param;
  // Rows the control stores can have a change refused by the parent; owner data rows go on without
  // being asked.
  if (Notify && !FOwnerData && NotifyItem(LVN_ITEMCHANGING, I, 0, now, old, LVIF_STATE, param)) return false;
  // The parent may have deleted rows while it handled the message, so the index is tested again
  // before FItems is used.
  if (!Valid(I)) return false;
  // One focused item, and one selected one in a single-selection list.
  if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED) && FFocus != I && Valid(FFocus))
    SetStateOne(FFocus, 0, LVIS_FOCUSED, Notify);
  // In a single-selection list the old selection goes first, so the parent hears of the loss
  // before the gain.
  if ((now & LVIS_SELECTED) && !(old & LVIS_SELECTED) && !MultiSelect()) DeselectAllBut(I);
  // Read again, because taking focus or selection from other rows sends messages whose handlers
  // may have changed this row as well. Working on with the first value could count a selection
  // twice in FSelCount.
  old = StateOf(I, kAllStates);
  now = (old & ~Mask) | (State & Mask);
  if (now == old) return true;
  if (FOwnerData) {
    if ((now ^ old) & LVIS_SELECTED) {
      if (now & LVIS_SELECTED)
        FSelRanges.Add(I, I + 1);
      else
        FSelRanges.Remove(I, I + 1);
    }
    // Of an owner data row's remaining bits these four are kept, in a map that has entries just
    // for rows with one of them set. Selection lives in FSelRanges and focus in FFocus.
    UINT extra = now & (LVIS_CUT | LVIS_DROPHILITED | LVIS_GLOW | LVIS_ACTIVATING);
    if (extra)
      FODState[I] = extra;
    else
      FODState.erase(I);
  } else {
    TItem& it = *FItems[static_cast<size_t>(I)];
    // The counter moves just when the selected bit flips. The loops that deselect rows stop at
    // zero, so a wrong count would end them too early or make them run on.
    if ((now ^ old) & LVIS_SELECTED) FSelCount += (now & LVIS_SELECTED) ? 1 : -1;
    it.State = now;
  }
  // A label that folds or unfolds with the focus: what it shows now goes
  // too.
  if (((now ^ old) & LVIS_FOCUSED) && View() == TView::Icon) InvalidateItem(I);
  // FFocus mirrors the focused bit: the row that gains it is recorded, and if the recorded row
  // loses it the list has no focused row, which is -1.
  if (now & LVIS_FOCUSED)
    FFocus = I;
  else if (FFocus == I)
    FFocus = -1;
  InvalidateItem(I);
  if (Notify) NotifyItem(LVN_ITEMCHANGED, I, 0, now, old, LVIF_STATE, param);
  return true;
}

// Index -1 addresses all rows, other negative indexes fail. For stored rows this is a loop over
// SetStateOne, and the answer is true if no row refused. Since one row at most can have the focus,
// a request to focus all of them changes nothing.
bool TListView::SetState(int I, UINT State, UINT Mask) {
  if (I >= 0) return SetStateOne(I, State, Mask, true);
  if (I != -1) return false;
  if (!FOwnerData) {
    bool all = true;
    for (int i = 0; i < Count(); ++i)
      if (!(Mask & LVIS_FOCUSED) || !(State & LVIS_FOCUSED)) all &= SetStateOne(i, State, Mask, true);
    return all;
  }
  // Owner data: one change for every row.
  UINT old = 0, now = 0;
  if (Mask & LVIS_SELECTED) {
    if (State & LVIS_SELECTED) {
      if (!MultiSelect()) return false;
      // Everything is selected already, so neither a repaint nor a message is due.
      if (FSelRanges.Count() == FCount) return true;
      FSelRanges.Clear();
      // One range stands for the whole selection, so selecting a million rows costs no more than
      // selecting ten.
      FSelRanges.Add(0, FCount);
      now |= LVIS_SELECTED;
    } else {
      if (FSelRanges.Empty()) Mask &= ~LVIS_SELECTED;
      FSelRanges.Clear();
      old |= LVIS_SELECTED;
    }
  }
  if ((Mask & LVIS_FOCUSED) && !(State & LVIS_FOCUSED) && FFocus >= 0) {
    FFocus = -1;
    old |= LVIS_FOCUSED;
  }
  UINT extra = Mask & (LVIS_CUT | LVIS_DROPHILITED);
  if (extra) {
    for (auto it = FODState.begin(); it != FODState.end();)
      if (!(State & extra) && (it->second &= ~extra) == 0)
        it = FODState.erase(it);
      else
        ++it;
  }
  InvalidateRect(FWnd, nullptr, TRUE);
  // Index -1 tells the parent that the change concerns all rows, in place of one message per row.
  if (old || now) NotifyItem(LVN_ITEMCHANGED, -1, 0, now, old, LVIF_STATE, 0);
  return true;
}

// Removes the selection from all rows but Keep, which itself is not selected here if it wasn't
// before. Keep may be an index that matches no row; then the whole selection goes.
void TListView::DeselectAllBut(int Keep) {
  if (FOwnerData) {
    bool kept = FSelRanges.Contains(Keep);
    // Subtracts the kept row from the count: with three rows selected, Keep among them, two others
    // remain and there is work to do. If Keep is the whole selection, the method ends without a
    // message or repaint.
    bool others = FSelRanges.Count() > (kept ? 1 : 0);
    if (!others) return;
    FSelRanges.Clear();
    if (kept) FSelRanges.Add(Keep, Keep + 1);
    InvalidateRect(FWnd, nullptr, TRUE);
    NotifyItem(LVN_ITEMCHANGED, -1, 0, 0, LVIS_SELECTED, LVIF_STATE, 0);
    return;
  }
  // The counter spares the walk over the rows when nothing is selected, and below it ends the walk
  // once the last selected row is done.
  if (FSelCount == 0) return;
  for (int i = 0; i < Count() && FSelCount > 0; ++i)
    if (i != Keep && (FItems[static_cast<size_t>(i)]->State & LVIS_SELECTED)) SetStateOne(i, 0, LVIS_SELECTED, true);
}

// Selects From to To inclusive, in either order, clipped to the rows there are. Keep leaves the
// selection outside the range as it is; without it the outside is deselected first. An empty list
// gives To = -1, so nothing gets selected.
void TListView::SelectRange(int From, int To, bool Keep) {
  if (From > To) std::swap(From, To);
  From = std::max(0, From);
  To = std::min(Count() - 1, To);
  if (FOwnerData) {
    bool changedOutside = false;
    if (!Keep) {
      // A copy is cut down to the part inside the range. If its count differs from the original's,
      // something outside was selected, and just then the parent gets a message for the loss.
      TRanges inside = FSelRanges;
      inside.Remove(0, From);
      inside.Remove(To + 1, std::numeric_limits<int>::max());
      changedOutside = inside.Count() != FSelRanges.Count();
      if (changedOutside) {
        FSelRanges = inside;
        NotifyItem(LVN_ITEMCHANGED, -1, 0, 0, LVIS_SELECTED, LVIF_STATE, 0);
      }
    }
    if (To >= From) {
      // Ranges hold the index past the end, hence To + 1, whereas the LVN_ODSTATECHANGED message
      // below names the last row itself.
      FSelRanges.Add(From, To + 1);
      NMLVODSTATECHANGE n;
      n.iFrom = From;
      n.iTo = To;
      n.uNewState = LVIS_SELECTED;
      n.uOldState = 0;
      FNotifier.Notify(LVN_ODSTATECHANGED, &n.hdr);
    }
    InvalidateRect(FWnd, nullptr, TRUE);
    return;
  }
  if (!Keep)
    for (int i = 0; i < Count() && FSelCount > 0; ++i)
      if ((i < From || i > To) && (FItems[static_cast<size_t>(i)]->State & LVIS_SELECTED))
        SetStateOne(i, 0, LVIS_SELECTED, true);
  // Rows that were selected already return early from SetStateOne, so messages go out for the
  // newly selected ones.
  for (int i = From; i <= To; ++i) SetStateOne(i, LVIS_SELECTED, LVIS_SELECTED, true);
}

// Moves the focus to a row and scrolls it into view, with the selection if asked. Exclusive clears
// the other rows first and leaves this one alone, so a selected row doesn't flicker off and on.
// Focus and selection go in one call, which gives one change message for the row.
void TListView::SetFocusItem(int I, bool Select, bool Exclusive) {
  if (!Valid(I)) return;
  if (Exclusive) DeselectAllBut(I);
  SetStateOne(I, LVIS_FOCUSED | (Select ? LVIS_SELECTED : 0), LVIS_FOCUSED | (Select ? LVIS_SELECTED : 0), true);
  EnsureVisible(I, false);
}

// ---- what the parent says -------------------------------------------------------------------

TDisplay TListView::Display(int I, int Sub, UINT Mask) {
  TDisplay d;
  if (!Valid(I)) return d;
  UINT ask = 0;
  const TItem* it = FOwnerData ? nullptr : FItems[static_cast<size_t>(I)].get();
  const TSubItem* sub = nullptr;
  if (it) {
    d.Param = it->Param;
    d.State = it->State;
    d.Indent = it->Indent;
    d.GroupId = it->GroupId;
    if (Sub == 0) {
      if (Mask & LVIF_TEXT) {
        if (it->TextCallback)
          ask |= LVIF_TEXT;
        else
          d.Text = it->Text;
      }
      if (Mask & LVIF_IMAGE) {
        if (it->Image == I_IMAGECALLBACK)
          ask |= LVIF_IMAGE;
        else
          d.Image = it->Image;
      }
      if ((Mask & LVIF_INDENT) && it->Indent == I_INDENTCALLBACK) ask |= LVIF_INDENT;
      // A nonzero callback mask means the parent keeps those state bits itself, so the stored
      // state isn't enough.
      if ((Mask & LVIF_STATE) && FCallbackMask) ask |= LVIF_STATE;
      if ((Mask & LVIF_GROUPID) && it->GroupId == I_GROUPIDCALLBACK) ask |= LVIF_GROUPID;
    } else {
      // Subs starts with sub-item 1, hence the - 1. It grows as sub-items are set, so a short
      // vector means an empty cell, which keeps the defaults of TDisplay.
      if (Sub - 1 < static_cast<int>(it->Subs.size())) sub = &it->Subs[static_cast<size_t>(Sub - 1)];
      if (Mask & LVIF_TEXT) {
        if (sub && sub->Callback)
          ask |= LVIF_TEXT;
        else if (sub)
          d.Text = sub->Text;
      }
      if (Mask & LVIF_IMAGE) {
        if (sub && sub->Image == I_IMAGECALLBACK)
          ask |= LVIF_IMAGE;
        else if (sub)
          d.Image = sub->Image;
      }
    }
  } else {
    d.State = StateOf(I, kAllStates);
    ask = Mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_INDENT | LVIF_PARAM);
    // An owner data list with a state image list needs the parent even without a callback mask,
    // since the control doesn't store which state image a row has.
    if (Sub == 0 && (Mask & LVIF_STATE) && (FCallbackMask || FImages[LVSIL_STATE])) ask |= LVIF_STATE;
    if (Sub == 0 && (Mask & LVIF_GROUPID)) ask |= LVIF_GROUPID;
  }
  // Everything came from the control's own data; no message is sent.
  if (!ask) return d;
  NMLVDISPINFOW n;
  WideChar buf[kTextMax + 1] = {};
  n.item.mask = ask;
  n.item.iItem = I;
  n.item.iSubItem = Sub;
  n.item.pszText = buf;
  n.item.cchTextMax = kTextMax;
  // The message starts out with the values known so far. A parent that leaves one of these fields
  // alone thereby answers with the value already held.
  n.item.lParam = d.Param;
  n.item.iImage = d.Image;
  n.item.iIndent = d.Indent;
  n.item.state = 0;
  // Names the bits the parent should fill in. The state image bits are added for owner data with a
  // state image list, for the same reason they were asked for above.
  n.item.stateMask = FOwnerData ? (FCallbackMask | (FImages[LVSIL_STATE] ? LVIS_STATEIMAGEMASK : 0)) : FCallbackMask;
  FNotifier.Notify(LVN_GETDISPINFOW, &n.hdr);
  // The handler may have removed rows. The answer is then dropped and the pointers taken before
  // the message are not used again.
  if (!Valid(I)) return d;
  if (ask & LVIF_TEXT) {
    // The parent may write into the buffer or point pszText at a string of its own, so the text is
    // read through the pointer. The length is counted by hand up to kTextMax, which bounds the
    // read if no terminator comes.
    const WideChar* t = n.item.pszText;
    if (t && t != LPSTR_TEXTCALLBACKW) {
      size_t len = 0;
      while (len < kTextMax && t[len]) ++len;
      d.Text.assign(t, len);
    }
  }
  if (ask & LVIF_IMAGE) d.Image = n.item.iImage;
  if (ask & LVIF_INDENT) d.Indent = n.item.iIndent;
  if (ask & LVIF_PARAM) d.Param = n.item.lParam;
  if (ask & LVIF_GROUPID) d.GroupId = n.item.iGroupId;
  // Takes the parent's answer for the bits of stateMask alone. A parent that also reports
  // selection or focus does not override what the control knows.
  if (ask & LVIF_STATE) d.State = (d.State & ~n.item.stateMask) | (n.item.state & n.item.stateMask);
  // The parent may ask to keep what it answered.
  if (it && (n.item.mask & LVIF_DI_SETITEM)) {
    TItem& w = *FItems[static_cast<size_t>(I)];
    if (Sub == 0) {
      if (ask & LVIF_TEXT) {
        w.Text = d.Text;
        w.TextCallback = false;
      }
      if (ask & LVIF_IMAGE) w.Image = d.Image;
    } else if (Sub - 1 < static_cast<int>(w.Subs.size())) {
      TSubItem& s = w.Subs[static_cast<size_t>(Sub - 1)];
      if (ask & LVIF_TEXT) {
        s.Text = d.Text;
        s.Callback = false;
      }
      if (ask & LVIF_IMAGE) s.Image = d.Image;
    }
  }
  return d;
}

// Text as shown, callbacks resolved. It may send a message to the parent, so callers must be ready
// for the list to change under them.
WideString TListView::ItemText(int I, int Sub) { return Display(I, Sub, LVIF_TEXT).Text; }

// ---- items ------------------------------------------------------------------------------------

int TListView::InsertItem(const LVITEMW& Item) {
  if (FOwnerData || Item.iSubItem != 0 || Item.iItem < 0) return -1;
  auto it = std::make_unique<TItem>();
  if (Item.mask & LVIF_TEXT) {
    it->TextCallback = Item.pszText == LPSTR_TEXTCALLBACKW;
    if (!it->TextCallback && Item.pszText) it->Text = Item.pszText;
  }
  if (Item.mask & LVIF_IMAGE) it->Image = Item.iImage;
  if (Item.mask & LVIF_PARAM) it->Param = Item.lParam;
  if (Item.mask & LVIF_INDENT) it->Indent = Item.iIndent;
  if (Item.mask & LVIF_GROUPID) it->GroupId = Item.iGroupId;
  // Selection and focus are held back here and applied once the row is in place, since they also
  // involve FSelCount, FFocus and other rows.
  if (Item.mask & LVIF_STATE) it->State = Item.state & Item.stateMask & ~(LVIS_SELECTED | LVIS_FOCUSED);
  // With check boxes a new row starts with state image 1, the unchecked box, unless the caller
  // gave one of its own.
  if ((FEx & LVS_EX_CHECKBOXES) && !(it->State & LVIS_STATEIMAGEMASK)) it->State |= INDEXTOSTATEIMAGEMASK(1);
  it->Id = FNextId++;
  int index = std::min(Item.iItem, Count());
  DWORD style = Style();
  // A callback text isn't known yet, so such a row can't be compared and goes to the index asked
  // for.
  if ((style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && !it->TextCallback) {
    bool down = (style & LVS_SORTDESCENDING) != 0;
    index = 0;
    while (index < Count()) {
      const TItem& o = *FItems[static_cast<size_t>(index)];
      int c = WideCompareText(it->Text, o.Text);
      // Stops at the first row that must come after the new one. Equal texts don't stop the
      // search, so a newcomer goes behind its equals in either direction.
      if (down ? c > 0 : c < 0) break;
      ++index;
    }
  }
  UINT states = (Item.mask & LVIF_STATE) ? Item.state & Item.stateMask & (LVIS_SELECTED | LVIS_FOCUSED) : 0;
  // Appending moves no other row, so the index by Param can simply grow. An insertion further up
  // shifts the rows behind it, and the index is left for FindItem to rebuild.
  if (FParamIndexValid && index == Count())
    FParamIndex.emplace(it->Param, index);
  else
    FParamIndexValid = false;
  FItems.insert(FItems.begin() + index, std::move(it));
  // Indexes at or after the insertion point follow their rows: with the focus on 4, inserting at 2
  // moves it to 5. The value -1 for none stays, as index is at least 0.
  auto shift = [index](int& v) {
    if (v >= index) ++v;
  };
  shift(FFocus);
  shift(FMark);
  shift(FHot);
  shift(FEditItem);
  if (FInsertMark.iItem >= index) ++FInsertMark.iItem;
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  // Applied without messages for the new row, after the indexes were shifted; done earlier, the
  // focus would be recorded at the wrong place.
  if (states) SetStateOne(index, states, states, false);
  NotifyItem(LVN_INSERTITEM, index, 0, 0, 0, 0, FItems[static_cast<size_t>(index)]->Param);
  return index;
}

// Removes one row and moves the indexes kept elsewhere. The parent gets LVN_DELETEITEM while the
// row still exists, so it can free what belongs to Param.
bool TListView::DeleteItem(int I) {
  if (FOwnerData) {
    // Owner data has no rows of its own; the count shrinks by one.
    if (!Valid(I)) return false;
    SetCount(FCount - 1, 0);
    return true;
  }
  if (!Valid(I)) return false;
  // Ends a label edit on this row first, without taking over its text, while the row is still
  // there.
  if (FEditItem == I) EndEdit(false);
  NotifyItem(LVN_DELETEITEM, I, 0, 0, 0, 0, FItems[static_cast<size_t>(I)]->Param);
  if (!Valid(I)) return false;
  // The row vanishes without going through SetStateOne, so its share of the selection count is
  // taken off by hand.
  if (FItems[static_cast<size_t>(I)]->State & LVIS_SELECTED) --FSelCount;
  FItems.erase(FItems.begin() + I);
  FParamIndexValid = false;
  // Indexes on the deleted row become -1, later ones move up by one. After deleting row 3, a focus
  // on 5 becomes 4 and one on 3 is gone.
  auto shift = [I](int& v) {
    if (v == I) v = -1;
    else if (v > I) --v;
  };
  shift(FFocus);
  shift(FMark);
  shift(FHot);
  shift(FEditItem);
  if (FInsertMark.iItem == I) FInsertMark.iItem = -1;
  else if (FInsertMark.iItem > I) --FInsertMark.iItem;
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// The parent gets LVN_DELETEALLITEMS first; a nonzero answer saves it the LVN_DELETEITEM for each
// row. All messages go out before the rows are freed, so their Param values are still valid to
// read. The indexes, the counter and the scroll position then start afresh.
bool TListView::DeleteAll() {
  EndEdit(false);
  if (FOwnerData) {
    NotifyItem(LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0);
    SetCount(0, 0);
    return true;
  }
  if (FItems.empty()) return true;
  if (!NotifyItem(LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0)) {
    // Count() is asked on each turn, so the loop stays within FItems even if a handler changes the
    // list.
    for (int i = 0; i < Count(); ++i) NotifyItem(LVN_DELETEITEM, i, 0, 0, 0, 0, FItems[static_cast<size_t>(i)]->Param);
  }
  FItems.clear();
  FParamIndexValid = false;
  FSelCount = 0;
  FFocus = FMark = FHot = -1;
  FInsertMark.iItem = -1;
  FScrollX = FScrollY = 0;
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// Sets the row count of an owner data list, negative numbers counting as 0. State held by index
// beyond the new end is dropped, because there are no row objects whose removal would take it
// along. The rows that remain keep their selection and focus.
void TListView::SetCount(int NewCount, LPARAM Flags) {
  NewCount = std::max(0, NewCount);
  int old = FCount;
  FCount = NewCount;
  FSelRanges.Clip(NewCount);
  // The map is ordered by row index, so everything from NewCount to the end belongs to rows that
  // no longer exist.
  for (auto it = FODState.lower_bound(NewCount); it != FODState.end();) it = FODState.erase(it);
  if (FFocus >= NewCount) FFocus = -1;
  if (FMark >= NewCount) FMark = -1;
  if (FHot >= NewCount) FHot = -1;
  if (FEditItem >= NewCount) EndEdit(false);
  if (FInsertMark.iItem >= NewCount) FInsertMark.iItem = -1;
  Invalidate();
  UpdateScrollBars();
  if ((Flags & LVSICF_NOINVALIDATEALL) && View() == TView::Report && !GroupsShown()) {
    // Only the rows whose content changed.
    int from = std::min(old, NewCount);
    RECT r = Content();
    // Here the vertical scroll position counts rows, not pixels. Growing from 100 to 120 rows with
    // the list scrolled to 90 and rows 20 high gives (100 - 90) * 20 = 200 pixels below the top of
    // the content; what lies above needn't be repainted.
    int top = r.top + (from - FScrollY) * RowHeight();
    // If the first changed row is scrolled off above, the start is held at the top of the content
    // so the header isn't included.
    r.top = std::max(r.top, static_cast<LONG>(top));
    InvalidateRect(FWnd, &r, TRUE);
  } else {
    InvalidateRect(FWnd, nullptr, TRUE);
  }
}

// Answers through Display, so callback values are fetched from the parent. Fields not named in the
// mask stay untouched.
bool TListView::GetItem(LVITEMW& Item) {
  int i = Item.iItem, sub = Item.iSubItem;
  if (!Valid(i) || sub < 0) return false;
  UINT want = Item.mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_INDENT | LVIF_PARAM | LVIF_GROUPID | LVIF_STATE);
  TDisplay d = Display(i, sub, want);
  if (!Valid(i)) return false;
  if (Item.mask & LVIF_TEXT) {
    if (Item.pszText && Item.cchTextMax > 0) {
      // Leaves room for the terminator: with cchTextMax 10 at most 9 characters are copied, and a
      // longer text is cut without an error.
      size_t n = std::min(d.Text.size(), static_cast<size_t>(Item.cchTextMax - 1));
      std::copy_n(d.Text.data(), n, Item.pszText);
      Item.pszText[n] = 0;
    }
  }
  if (Item.mask & LVIF_IMAGE) Item.iImage = d.Image;
  if (Item.mask & LVIF_PARAM) Item.lParam = d.Param;
  if (Item.mask & LVIF_INDENT) Item.iIndent = d.Indent;
  if (Item.mask & LVIF_GROUPID) Item.iGroupId = d.GroupId;
  if (Item.mask & LVIF_STATE) Item.state = d.State & Item.stateMask;
  return true;
}

// Changes the fields named in the mask. Text, image and Param of the row itself can be refused by
// the parent; sub-items are written straight away without a message. For owner data just the state
// can be set, since the rest lives with the parent.
bool TListView::SetItem(const LVITEMW& Item) {
  int i = Item.iItem;
  if (!Valid(i) || Item.iSubItem < 0) return false;
  if (FOwnerData) {
    if (Item.mask & LVIF_STATE) return SetStateOne(i, Item.state, Item.stateMask, true);
    return Item.iSubItem == 0;
  }
  TItem& it = *FItems[static_cast<size_t>(i)];
  if (Item.iSubItem > 0) {
    size_t s = static_cast<size_t>(Item.iSubItem - 1);
    // Sub-item storage grows on demand: setting sub-item 3 of a row that had none creates entries
    // for 1 and 2 as well, with their defaults.
    if (it.Subs.size() <= s) it.Subs.resize(s + 1);
    TSubItem& sub = it.Subs[s];
    if (Item.mask & LVIF_TEXT) {
      sub.Callback = Item.pszText == LPSTR_TEXTCALLBACKW;
      sub.Text = sub.Callback || !Item.pszText ? WideString() : WideString(Item.pszText);
    }
    if (Item.mask & LVIF_IMAGE) sub.Image = Item.iImage;
    // The widest label is of the items' own texts: a sub-item leaves it.
    InvalidateItem(i);
    return true;
  }
  UINT changed = 0;
  // Text and the callback mark are worked out apart, because LPSTR_TEXTCALLBACKW is a marker value
  // and not a pointer that can be read.
  WideString text = (Item.mask & LVIF_TEXT) && Item.pszText && Item.pszText != LPSTR_TEXTCALLBACKW ? WideString(Item.pszText) : WideString();
  bool callback = (Item.mask & LVIF_TEXT) && Item.pszText == LPSTR_TEXTCALLBACKW;
  if ((Item.mask & LVIF_TEXT) && (callback != it.TextCallback || text != it.Text)) changed |= LVIF_TEXT;
  if ((Item.mask & LVIF_IMAGE) && Item.iImage != it.Image) changed |= LVIF_IMAGE;
  if ((Item.mask & LVIF_PARAM) && Item.lParam != it.Param) changed |= LVIF_PARAM;
  // The messages go out for real differences; setting the same text again tells the parent
  // nothing.
  if (changed) {
    if (NotifyItem(LVN_ITEMCHANGING, i, 0, 0, 0, changed, it.Param)) return false;
    if (!Valid(i)) return false;
    // Fetched anew after the message, as the handler may have put another row at this index and
    // the earlier reference may no longer hold.
    TItem& w = *FItems[static_cast<size_t>(i)];
    if (changed & LVIF_TEXT) {
      w.Text = text;
      w.TextCallback = callback;
      FWidestDirty = true;
    }
    if (changed & LVIF_IMAGE) w.Image = Item.iImage;
    if (changed & LVIF_PARAM) {
      w.Param = Item.lParam;
      // FindItem's index is keyed by Param, so it no longer matches and is rebuilt at the next
      // search.
      FParamIndexValid = false;
    }
    NotifyItem(LVN_ITEMCHANGED, i, 0, 0, 0, changed, w.Param);
  }
  if (!Valid(i)) return false;
  TItem& w = *FItems[static_cast<size_t>(i)];
  if (Item.mask & LVIF_INDENT) w.Indent = Item.iIndent;
  // A row that changes its group moves on the screen and shifts others, so the whole layout is
  // redone and not just this row.
  if ((Item.mask & LVIF_GROUPID) && w.GroupId != Item.iGroupId) {
    w.GroupId = Item.iGroupId;
    Invalidate();
    UpdateScrollBars();
    InvalidateRect(FWnd, nullptr, TRUE);
  }
  if (Item.mask & LVIF_STATE) {
    if (!SetStateOne(i, Item.state, Item.stateMask, true)) return false;
  }
  InvalidateItem(i);
  return true;
}

// Returns the number of characters copied, without the terminator; 0 for a bad row or no buffer.
int TListView::GetItemText(int I, LVITEMW& Item) {
  if (!Valid(I) || !Item.pszText || Item.cchTextMax <= 0) return 0;
  WideString t = ItemText(I, Item.iSubItem);
  size_t n = std::min(t.size(), static_cast<size_t>(Item.cchTextMax - 1));
  std::copy_n(t.data(), n, Item.pszText);
  Item.pszText[n] = 0;
  return static_cast<int>(n);
}

// Searches from the row after Start, so -1 begins at the first row and passing the last hit finds
// the next one. Owner data leaves the search to the parent and checks that the answer is a real
// row. Returns -1 if nothing matches.
int TListView::FindItem(int Start, const LVFINDINFOW& Find) {
  int n = Count();
  if (n == 0) return -1;
  if (FOwnerData) {
    NMLVFINDITEMW f;
    f.iStart = std::clamp(Start + 1, 0, n);
    f.lvfi = Find;
    LRESULT r = FNotifier.Notify(LVN_ODFINDITEMW, &f.hdr);
    return Valid(static_cast<int>(r)) ? static_cast<int>(r) : -1;
  }
  if (Find.flags & LVFI_NEARESTXY) return NearestItem(Find.pt, Find.vkDirection, -1);
  int first = Start + 1;
  if (first >= n) {
    if (!(Find.flags & LVFI_WRAP)) return -1;
    first = 0;
  }
  if (first < 0) first = 0;
  // Searches by Param alone use an index in place of a walk over the rows, which matters to
  // parents that look up rows by their data again and again. It is built at the first such search
  // and kept until rows move or a Param changes.
  if (Find.flags == LVFI_PARAM || Find.flags == (LVFI_PARAM | LVFI_WRAP)) {
    if (!FParamIndexValid) {
      FParamIndex.clear();
      for (int i = 0; i < n; ++i) FParamIndex.emplace(FItems[static_cast<size_t>(i)]->Param, i);
      FParamIndexValid = true;
    }
    auto hit = FParamIndex.find(Find.lParam);
    // The index covers all rows, so a miss here settles the matter for the range searched as well
    // as for the rest.
    if (hit == FParamIndex.end()) return -1;
    if (hit->second >= first) return hit->second;  // the lowest index is the first from there
  }
  std::u16string_view want = Find.psz ? std::u16string_view(Find.psz) : std::u16string_view();
  // Visits at most n rows. With five rows, starting at 3 and wrapping, the order is 3, 4, 0, 1, 2;
  // without LVFI_WRAP it stops after 4.
  for (int k = 0; k < n; ++k) {
    int i = first + k;
    if (i >= n) {
      if (!(Find.flags & LVFI_WRAP)) break;
      i -= n;
    }
    if (Find.flags & LVFI_PARAM) {
      if (FItems[static_cast<size_t>(i)]->Param == Find.lParam) return i;
      continue;
    }
    if (!(Find.flags & (LVFI_STRING | LVFI_PARTIAL | LVFI_SUBSTRING))) continue;
    WideString t = ItemText(i, 0);
    // The partial and the substring flag are treated alike and use StartsText; a plain string
    // search needs the whole text to be the same.
    if (Find.flags & (LVFI_PARTIAL | LVFI_SUBSTRING) ? StartsText(want, t) : WideSameText(want, t)) return i;
  }
  return -1;
}

// Finds the next row with all the wanted states, by direction on the screen, backwards or forwards
// by index. With no state asked for every row matches. Start itself is not a candidate in the
// searches by index.
int TListView::NextItem(int Start, UINT Flags) {
  UINT states = Flags & LVNI_STATEMASK;
  UINT dir = Flags & LVNI_DIRECTIONMASK;
  auto matches = [&](int i) {
    UINT want = 0;
    if (states & LVNI_FOCUSED) want |= LVIS_FOCUSED;
    if (states & LVNI_SELECTED) want |= LVIS_SELECTED;
    if (states & LVNI_CUT) want |= LVIS_CUT;
    if (states & LVNI_DROPHILITED) want |= LVIS_DROPHILITED;
    return StateOf(i, want) == want;
  };
  if (dir) {
    // Walks from neighbour to neighbour, so rows without the wanted state are stepped over and the
    // search goes on in the same direction.
    for (int i = Neighbour(Start, dir); i >= 0; i = Neighbour(i, dir))
      if (matches(i)) return i;
    return -1;
  }
  int n = Count();
  if (Flags & LVNI_PREVIOUS) {
    for (int i = std::min(Start, n) - 1; i >= 0; --i)
      if (matches(i)) return i;
    return -1;
  }
  int from = std::max(0, Start + 1);
  // There is one focused row at most and its index is known, so no search is needed.
  if (states == LVNI_FOCUSED) return FFocus >= from ? FFocus : -1;
  // Jumps through the selection ranges and doesn't test each row, which keeps walking the
  // selection of a huge owner data list cheap.
  if (FOwnerData && states == LVNI_SELECTED) return FSelRanges.NextFrom(from);
  for (int i = from; i < n; ++i)
    if (matches(i)) return i;
  return -1;
}

// Sorts stored rows with the caller's function; owner data can't be sorted here because the
// control has no rows to move. ByIndex passes row indexes to the function, otherwise it gets the
// Param values. The stable sort keeps rows that compare equal in their former order.
bool TListView::Sort(LPARAM Param, PFNLVCOMPARE Compare, bool ByIndex) {
  if (FOwnerData || !Compare) return false;
  // A label edit refers to its row by index, which the sort is about to change.
  EndEdit(false);
  std::vector<int> order(FItems.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorted as indexes, so that a comparison asking the control about items
  // sees them where they were.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    LPARAM pa = ByIndex ? a : FItems[static_cast<size_t>(a)]->Param;
    LPARAM pb = ByIndex ? b : FItems[static_cast<size_t>(b)]->Param;
    return Compare(pa, pb, Param) < 0;
  });
  // Focus and mark are remembered as row objects. The pointers in FItems move but the objects stay
  // where they are, so the new index can be found by comparing addresses.
  TItem* focus = Valid(FFocus) ? FItems[static_cast<size_t>(FFocus)].get() : nullptr;
  TItem* mark = Valid(FMark) ? FItems[static_cast<size_t>(FMark)].get() : nullptr;
  std::vector<std::unique_ptr<TItem>> sorted;
  sorted.reserve(FItems.size());
  for (int i : order) sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
  FItems = std::move(sorted);
  FParamIndexValid = false;
  FFocus = FMark = -1;
  for (int i = 0; i < Count(); ++i) {
    if (FItems[static_cast<size_t>(i)].get() == focus) FFocus = i;
    if (FItems[static_cast<size_t>(i)].get() == mark) FMark = i;
  }
  // Positions the rows were given by hand are forgotten, so the icon views line them up in the new
  // order.
  for (auto& it : FItems) it->Placed = false;
  Invalidate();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// ---- columns -------------------------------------------------------------------------------

namespace {

// Turns a column's LVCFMT_ bits into the header's HDF_ bits. The two sets are separate constants,
// so they are mapped one by one; a left-aligned column adds no alignment bit.
int HeaderFormat(int Fmt) {
  int f = HDF_STRING;
  switch (Fmt & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_RIGHT: f |= HDF_RIGHT; break;
    case LVCFMT_CENTER: f |= HDF_CENTER; break;
    default: break;
  }
  if (Fmt & LVCFMT_IMAGE) f |= HDF_IMAGE;
  if (Fmt & LVCFMT_BITMAP_ON_RIGHT) f |= HDF_BITMAP_ON_RIGHT;
  if (Fmt & LVCFMT_FIXED_WIDTH) f |= HDF_FIXEDWIDTH;
  return f;
}

}  // namespace

// Puts the column into the header and its other data into FColumns. Item i of the header and
// FColumns[i] describe the same column, and the methods here rely on that. An index beyond the end
// appends; without a header the answer is -1.
int TListView::InsertColumn(int I, const LVCOLUMNW& Col) {
  if (I < 0 || !FHeader) return -1;
  I = std::min(I, ColumnCount());
  TColumn c;
  if (Col.mask & LVCF_FMT) c.Format = Col.fmt;
  // Without a sub-item given, the column shows the one with its own index: a column inserted at 2
  // shows sub-item 2.
  c.SubItem = (Col.mask & LVCF_SUBITEM) ? Col.iSubItem : I;
  if (Col.mask & LVCF_IMAGE) c.Image = Col.iImage;
  if (Col.mask & LVCF_MINWIDTH) c.MinWidth = Col.cxMin;
  HDITEMW h;
  h.mask = HDI_WIDTH | HDI_FORMAT | HDI_ORDER;
  // A negative width is a request to size the column automatically. It starts at 0, and
  // SetColumnWidth measures it further down, once the column exists.
  h.cxy = (Col.mask & LVCF_WIDTH) && Col.cx > 0 ? Col.cx : 0;
  h.fmt = HeaderFormat(c.Format);
  h.iOrder = (Col.mask & LVCF_ORDER) ? Col.iOrder : I;
  if (Col.mask & LVCF_TEXT) {
    h.mask |= HDI_TEXT;
    h.pszText = Col.pszText;
  }
  if (Col.mask & LVCF_IMAGE) {
    h.mask |= HDI_IMAGE;
    h.iImage = Col.iImage;
  }
  int at = static_cast<int>(SendMessageW(FHeader, HDM_INSERTITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&h)));
  if (at < 0) return -1;
  // Uses the position the header answered with, so both lists stay parallel.
  FColumns.insert(FColumns.begin() + at, c);
  if (FSelectedColumn >= at) ++FSelectedColumn;
  if ((Col.mask & LVCF_WIDTH) && Col.cx < 0) SetColumnWidth(at, Col.cx);
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return at;
}

// Sends the header just the parts that changed, collected in h.mask, and none if nothing there is
// concerned. Automatic widths are handled after the other fields, so the measuring sees the new
// sub-item and title.
bool TListView::SetColumn(int I, const LVCOLUMNW& Col) {
  if (I < 0 || I >= ColumnCount()) return false;
  TColumn& c = FColumns[static_cast<size_t>(I)];
  HDITEMW h;
  if (Col.mask & LVCF_FMT) {
    c.Format = Col.fmt;
    h.mask |= HDI_FORMAT;
    h.fmt = HeaderFormat(Col.fmt);
  }
  if (Col.mask & LVCF_SUBITEM) c.SubItem = Col.iSubItem;
  if (Col.mask & LVCF_MINWIDTH) c.MinWidth = Col.cxMin;
  if (Col.mask & LVCF_IMAGE) {
    c.Image = Col.iImage;
    h.mask |= HDI_IMAGE;
    h.iImage = Col.iImage;
  }
  if (Col.mask & LVCF_TEXT) {
    h.mask |= HDI_TEXT;
    h.pszText = Col.pszText;
  }
  if ((Col.mask & LVCF_WIDTH) && Col.cx >= 0) {
    h.mask |= HDI_WIDTH;
    h.cxy = Col.cx;
  }
  if (Col.mask & LVCF_ORDER) {
    h.mask |= HDI_ORDER;
    h.iOrder = Col.iOrder;
  }
  if (h.mask) SendMessageW(FHeader, HDM_SETITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&h));
  if ((Col.mask & LVCF_WIDTH) && Col.cx < 0) SetColumnWidth(I, Col.cx);
  Invalidate();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// Width, order and title are held by the header and are asked from it; format, sub-item, image and
// minimum width come from FColumns. The header writes the title straight into the caller's buffer.
bool TListView::GetColumn(int I, LVCOLUMNW& Col) {
  if (I < 0 || I >= ColumnCount()) return false;
  const TColumn& c = FColumns[static_cast<size_t>(I)];
  HDITEMW h;
  h.mask = HDI_WIDTH | HDI_ORDER | ((Col.mask & LVCF_TEXT) ? HDI_TEXT : 0);
  h.pszText = Col.pszText;
  h.cchTextMax = Col.cchTextMax;
  SendMessageW(FHeader, HDM_GETITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&h));
  if (Col.mask & LVCF_FMT) Col.fmt = c.Format;
  if (Col.mask & LVCF_WIDTH) Col.cx = h.cxy;
  if (Col.mask & LVCF_SUBITEM) Col.iSubItem = c.SubItem;
  if (Col.mask & LVCF_IMAGE) Col.iImage = c.Image;
  if (Col.mask & LVCF_ORDER) Col.iOrder = h.iOrder;
  if (Col.mask & LVCF_MINWIDTH) Col.cxMin = c.MinWidth;
  return true;
}

bool TListView::DeleteColumn(int I) {
  if (I < 0 || I >= ColumnCount()) return false;
  SendMessageW(FHeader, HDM_DELETEITEM, static_cast<WPARAM>(I), 0);
  FColumns.erase(FColumns.begin() + I);
  // The selected column keeps its highlight if it moved, and the highlight ends if it was the one
  // deleted.
  if (FSelectedColumn == I) FSelectedColumn = -1;
  else if (FSelectedColumn > I) --FSelectedColumn;
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// In the list view there is one width for all columns, answered for column 0. Otherwise
// FPaintWidths, when filled, spares a message to the header for each column; it must be emptied
// before a width changes.
int TListView::ColumnWidth(int I) const {
  if (View() == TView::List) return I == 0 ? ListColumnWidth() : 0;
  if (I < 0 || I >= ColumnCount() || !FHeader) return 0;
  if (FPaintWidths && static_cast<size_t>(I) < FPaintWidths->size()) return (*FPaintWidths)[static_cast<size_t>(I)];
  HDITEMW h;
  h.mask = HDI_WIDTH;
  SendMessageW(FHeader, HDM_GETITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&h));
  return h.cxy;
}

// Column indexes in the order they appear from left to right. A stored order is used if its size
// still fits the number of columns; otherwise the header is asked.
std::vector<int> TListView::ColumnOrder() const {
  if (FPaintOrder && FPaintOrder->size() == FColumns.size()) return *FPaintOrder;
  std::vector<int> order(FColumns.size());
  if (FHeader && !order.empty())
    SendMessageW(FHeader, HDM_GETORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
  return order;
}

// Sets a width in pixels or measures one for LVSCW_AUTOSIZE (-1) and LVSCW_AUTOSIZE_USEHEADER
// (-2); other negative widths fail. The stored widths are dropped first so that the calls to
// ColumnWidth below see the header's values.
bool TListView::SetColumnWidth(int I, int Width) {
  FPaintWidths.reset();
  if (View() == TView::List) {
    // One width for every column of the list; callers name it 0 or -1.
    if (I != 0 && I != -1) return false;
    FListColumnWidth = Width > 0 ? Width : 0;
    Invalidate();
    UpdateScrollBars();
    InvalidateRect(FWnd, nullptr, TRUE);
    return true;
  }
  if (I < 0 || I >= ColumnCount()) return false;
  if (Width == LVSCW_AUTOSIZE || Width == LVSCW_AUTOSIZE_USEHEADER) {
    HDC dc = GetDC(FWnd);
    HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
    const TColumn& c = FColumns[static_cast<size_t>(I)];
    int widest = 0;
    auto measure = [&](const WideString& s) {
      SIZE sz;
      GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &sz);
      return sz.cx;
    };
    // Owner data measures the rows on the screen only.
    int from = 0, to = Count();
    if (FOwnerData) {
      from = TopIndex();
      // One row more than fits on a page, for the row that is partly visible at the bottom.
      // Measuring all rows would ask the parent for the text of each one.
      to = std::min(Count(), from + CountPerPage() + 1);
    }
    for (int i = from; i < to; ++i) widest = std::max(widest, measure(ItemText(i, c.SubItem)));
    // Room around the text. The item's own column also carries its images: text 80 wide with a
    // small and a state image of 16 each needs 80 + 12 + 18 + 18 = 128.
    int extra = 12;
    if (c.SubItem == 0) {
      SIZE small = ImageSize(LVSIL_SMALL);
      if (FImages[LVSIL_SMALL]) extra += small.cx + 2;
      if (FImages[LVSIL_STATE]) extra += ImageSize(LVSIL_STATE).cx + 2;
    }
    widest += extra;
    if (Width == LVSCW_AUTOSIZE_USEHEADER) {
      WideChar buf[260] = {};
      HDITEMW h;
      h.mask = HDI_TEXT;
      h.pszText = buf;
      h.cchTextMax = 260;
      SendMessageW(FHeader, HDM_GETITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&h));
      widest = std::max(widest, measure(buf) + 16);
      // The last column takes what is left of the client area.
      std::vector<int> order = ColumnOrder();
      if (!order.empty() && order.back() == I) {
        int others = 0;
        for (int k = 0; k < ColumnCount(); ++k)
          if (k != I) others += ColumnWidth(k);
        RECT client;
        GetClientRect(FWnd, &client);
        // With a client area 500 wide and the other columns taking 320, the last column gets at
        // least 180, more if its texts need it.
        widest = std::max(widest, static_cast<int>(client.right) - others);
      }
    }
    SelectObject(dc, old);
    ReleaseDC(FWnd, dc);
    Width = widest;
  }
  if (Width < 0) return false;
  HDITEMW h;
  h.mask = HDI_WIDTH;
  h.cxy = Width;
  SendMessageW(FHeader, HDM_SETITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&h));
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// ---- image lists and extended styles ----------------------------------------------------

void TListView::SetImageList(WPARAM Which, HIMAGELIST List) {
  if (Which > LVSIL_GROUPHEADER) return;
  if (Which == LVSIL_STATE && FCheckImages && FImages[LVSIL_STATE] == FCheckImages && List != FCheckImages) {
    ImageList_Destroy(FCheckImages);
    FCheckImages = nullptr;
  }
  FImages[Which] = List;
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
}

// Brings the state images in line with LVS_EX_CHECKBOXES. Turning it on draws two boxes, unless
// the parent has set a state image list, and gives rows without a state image the first one.
// Turning it off undoes this if the boxes were the control's own.
void TListView::UpdateCheckImages() {
  if (FEx & LVS_EX_CHECKBOXES) {
    if (!FImages[LVSIL_STATE]) {
      // Two check boxes, unchecked and checked, drawn in the current look.
      const int side = 16;
      FCheckImages = ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, 2, 2);
      HDC screen = GetDC(nullptr);
      HDC dc = CreateCompatibleDC(screen);
      HBITMAP strip = CreateCompatibleBitmap(screen, side * 2, side);
      HBITMAP mask = CreateBitmap(side * 2, side, 1, 1, nullptr);
      ReleaseDC(nullptr, screen);
      HGDIOBJ old = SelectObject(dc, mask);
      // In an image list mask white is transparent and black is opaque. The mask starts all white
      // and gets two black squares of 13 by 13 pixels, where the boxes will be drawn.
      RECT all{0, 0, side * 2, side};
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      RECT box1{2, 2, 15, 15}, box2{side + 2, 2, side + 15, 15};
      FillRect(dc, &box1, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      FillRect(dc, &box2, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      SelectObject(dc, strip);
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      HTHEME theme = OpenThemeData(FWnd, u"Button");
      for (int k = 0; k < 2; ++k) {
        RECT r = k ? box2 : box1;
        if (theme) {
          DrawThemeBackground(theme, dc, BP_CHECKBOX, k ? CBS_CHECKEDNORMAL : CBS_UNCHECKEDNORMAL, &r, nullptr);
        } else {
          DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_FLAT | (k ? static_cast<UINT>(DFCS_CHECKED) : 0u));
        }
      }
      if (theme) CloseThemeData(theme);
      // A bitmap must be out of the device context before the image list can use it, so the old
      // one goes back first. The list makes its own copy, after which both bitmaps are deleted.
      SelectObject(dc, old);
      DeleteDC(dc);
      ImageList_Add(FCheckImages, strip, mask);
      DeleteObject(strip);
      DeleteObject(mask);
      FImages[LVSIL_STATE] = FCheckImages;
    }
    if (!FOwnerData)
      for (auto& it : FItems)
        if (!(it->State & LVIS_STATEIMAGEMASK)) it->State |= INDEXTOSTATEIMAGEMASK(1);
  } else if (FCheckImages) {
    if (FImages[LVSIL_STATE] == FCheckImages) FImages[LVSIL_STATE] = nullptr;
    ImageList_Destroy(FCheckImages);
    FCheckImages = nullptr;
    if (!FOwnerData)
      for (auto& it : FItems) it->State &= ~LVIS_STATEIMAGEMASK;
  }
}

// Changes the extended style bits named in Mask and returns the former style. A Mask of 0 means
// all bits, so Value then replaces the whole style. What depends on a bit is updated when that bit
// has really changed.
DWORD TListView::SetExStyle(DWORD Mask, DWORD Value) {
  DWORD old = FEx;
  if (!Mask) Mask = 0xFFFFFFFF;
  FEx = (FEx & ~Mask) | (Value & Mask);
  if ((old ^ FEx) & LVS_EX_CHECKBOXES) UpdateCheckImages();
  if (((old ^ FEx) & LVS_EX_HEADERDRAGDROP) && FHeader) {
    LONG_PTR hs = GetWindowLongPtrW(FHeader, GWL_STYLE);
    SetWindowLongPtrW(FHeader, GWL_STYLE, (FEx & LVS_EX_HEADERDRAGDROP) ? hs | HDS_DRAGDROP : hs & ~HDS_DRAGDROP);
  }
  if (!(FEx & (LVS_EX_INFOTIP | LVS_EX_LABELTIP))) HideToolTip();
  if ((old ^ FEx) & (LVS_EX_HIDELABELS | LVS_EX_CHECKBOXES | LVS_EX_BORDERSELECT | LVS_EX_MULTIWORKAREAS)) {
    Invalidate();
    UpdateScrollBars();
  }
  if (old != FEx) InvalidateRect(FWnd, nullptr, TRUE);
  return old;
}

// ---- groups --------------------------------------------------------------------------------

int TListView::GroupIndex(int Id) const {
  for (size_t k = 0; k < FGroups.size(); ++k)
    if (FGroups[k].Id == Id) return static_cast<int>(k);
  return -1;
}

namespace {

// Accepts the full structure and the shorter one of version 5. Callers must test cbSize again
// before they touch the fields beyond the shorter one.
bool GroupSizeOk(UINT Size) { return Size == sizeof(LVGROUP) || Size == LVGROUP_V5_SIZE; }

void TakeText(WideString& To, const WideChar* From) { To = From ? WideString(From) : WideString(); }

// Copies at most Max - 1 characters and adds the terminator, so a long text is cut; without a
// buffer it does nothing.
void GiveText(const WideString& From, WideChar* To, int Max) {
  if (!To || Max <= 0) return;
  size_t n = std::min(From.size(), static_cast<size_t>(Max - 1));
  std::copy_n(From.data(), n, To);
  To[n] = 0;
}

}  // namespace

// Needs an id that isn't in use and returns the position, or -1. A negative index, or one past the
// end, appends.
int TListView::InsertGroup(int Index, const LVGROUP& G) {
  if (FOwnerData || !GroupSizeOk(G.cbSize) || !(G.mask & LVGF_GROUPID) || GroupIndex(G.iGroupId) >= 0) return -1;
  TGroup g;
  g.Id = G.iGroupId;
  FGroups.push_back(g);
  int at = static_cast<int>(FGroups.size()) - 1;
  if (Index >= 0 && Index < at) {
    // The new group was added at the end and is turned into place: inserting D at 1 into A B C
    // gives first A B C D, then A D B C.
    std::rotate(FGroups.begin() + Index, FGroups.end() - 1, FGroups.end());
    at = Index;
  }
  LVGROUP copy = G;
  // The id is set already, so its bit is taken out and SetGroup fills in the rest.
  copy.mask &= ~LVGF_GROUPID;
  SetGroup(g.Id, copy);
  return at;
}

bool TListView::SetGroup(int Id, const LVGROUP& G) {
  int k = GroupIndex(Id);
  if (k < 0 || !GroupSizeOk(G.cbSize)) return false;
  TGroup& g = FGroups[static_cast<size_t>(k)];
  if (G.mask & LVGF_HEADER) TakeText(g.Header, G.pszHeader);
  if (G.mask & LVGF_FOOTER) TakeText(g.Footer, G.pszFooter);
  if (G.mask & LVGF_ALIGN) g.Align = G.uAlign;
  // The platform applies only the states named in the mask.
  if (G.mask & LVGF_STATE) g.State = (g.State & ~G.stateMask) | (G.state & G.stateMask);
  // These fields lie beyond the end of the shorter structure, so they are read just when the
  // caller passed the full one.
  if (G.cbSize >= sizeof(LVGROUP)) {
    if (G.mask & LVGF_SUBTITLE) TakeText(g.Subtitle, G.pszSubtitle);
    if (G.mask & LVGF_TASK) TakeText(g.Task, G.pszTask);
    if (G.mask & LVGF_DESCRIPTIONTOP) TakeText(g.DescriptionTop, G.pszDescriptionTop);
    if (G.mask & LVGF_DESCRIPTIONBOTTOM) TakeText(g.DescriptionBottom, G.pszDescriptionBottom);
    if (G.mask & LVGF_TITLEIMAGE) g.TitleImage = G.iTitleImage;
    if (G.mask & LVGF_EXTENDEDIMAGE) g.ExtendedImage = G.iExtendedImage;
    if (G.mask & LVGF_SUBSET) TakeText(g.SubsetTitle, G.pszSubsetTitle);
  }
  if ((G.mask & LVGF_GROUPID) && G.iGroupId != Id) {
    if (GroupIndex(G.iGroupId) >= 0) return false;
    g.Id = G.iGroupId;
  }
  Invalidate();
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// Fills the fields named in the mask, in the structure and text buffers the caller provides. The
// state comes back cut to stateMask, so the caller must set that too.
bool TListView::GetGroup(int Id, LVGROUP& G) const {
  int k = GroupIndex(Id);
  if (k < 0 || !GroupSizeOk(G.cbSize)) return false;
  const TGroup& g = FGroups[static_cast<size_t>(k)];
  if (G.mask & LVGF_HEADER) GiveText(g.Header, G.pszHeader, G.cchHeader);
  if (G.mask & LVGF_FOOTER) GiveText(g.Footer, G.pszFooter, G.cchFooter);
  if (G.mask & LVGF_ALIGN) G.uAlign = g.Align;
  if (G.mask & LVGF_STATE) G.state = g.State & G.stateMask;
  if (G.mask & LVGF_GROUPID) G.iGroupId = g.Id;
  if (G.cbSize >= sizeof(LVGROUP)) {
    if (G.mask & LVGF_SUBTITLE) GiveText(g.Subtitle, G.pszSubtitle, static_cast<int>(G.cchSubtitle));
    if (G.mask & LVGF_TASK) GiveText(g.Task, G.pszTask, static_cast<int>(G.cchTask));
    if (G.mask & LVGF_DESCRIPTIONTOP)
      GiveText(g.DescriptionTop, G.pszDescriptionTop, static_cast<int>(G.cchDescriptionTop));
    if (G.mask & LVGF_DESCRIPTIONBOTTOM)
      GiveText(g.DescriptionBottom, G.pszDescriptionBottom, static_cast<int>(G.cchDescriptionBottom));
    if (G.mask & LVGF_TITLEIMAGE) G.iTitleImage = g.TitleImage;
    if (G.mask & LVGF_EXTENDEDIMAGE) G.iExtendedImage = g.ExtendedImage;
    if (G.mask & LVGF_SUBSET) GiveText(g.SubsetTitle, G.pszSubsetTitle, static_cast<int>(G.cchSubsetTitle));
    // Counted on demand by going through the rows, so no counter has to be kept as rows change
    // groups. An empty group answers -1 as its first item.
    if (G.mask & LVGF_ITEMS) {
      int first = -1;
      UINT n = 0;
      for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)]->GroupId == g.Id) {
          if (first < 0) first = i;
          ++n;
        }
      G.iFirstItem = first;
      G.cItems = n;
    }
  }
  return true;
}

// ---- the header ------------------------------------------------------------------------------

void TListView::CreateHeader() {
  if (FHeader) return;
  RegisterClasses(ICC_LISTVIEW_CLASSES);
  DWORD style = WS_CHILD | HDS_HORZ | HDS_FULLDRAG | ((Style() & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS) |
                ((FEx & LVS_EX_HEADERDRAGDROP) ? HDS_DRAGDROP : 0);
  RECT client;
  GetClientRect(FWnd, &client);
  FHeader = CreateWindowExW(0, WC_HEADER, u"", style, 0, 0, client.right, 0, FWnd, nullptr, nullptr, nullptr);
  if (FHeader) SendMessageW(FHeader, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
}

// The parent hears of a header event first and its answer is returned to the header, so it can
// refuse a drag or a resize. The control then does its own part whatever the answer was.
LRESULT TListView::HeaderNotify(NMHDR* Hdr) {
  // Header notifications go on to the parent as they are; its answer holds.
  LRESULT r = FNotifier.Target() ? SendMessageW(FNotifier.Target(), WM_NOTIFY, Hdr->idFrom, reinterpret_cast<LPARAM>(Hdr)) : 0;
  auto* n = reinterpret_cast<NMHEADERW*>(Hdr);
  switch (Hdr->code) {
    case HDN_ITEMCHANGEDW:
    case HDN_TRACKW:
    case HDN_ENDTRACKW:
      // Widths change while a divider is dragged as well as at the end, and the layout and
      // horizontal scroll range depend on them.
      Invalidate();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      break;
    case HDN_ITEMCLICKW:
      // The parent gets the column in iSubItem, with -1 as the item, because a click on a title
      // concerns no row.
      NotifyItem(LVN_COLUMNCLICK, -1, n->iItem, 0, 0, 0, 0);
      break;
    case HDN_DIVIDERDBLCLICKW:
      if (n->iItem >= 0) SetColumnWidth(n->iItem, LVSCW_AUTOSIZE);
      break;
    case HDN_ENDDRAG:
      // The header takes the new order after this returns.
      InvalidateRect(FWnd, nullptr, TRUE);
      break;
    default:
      break;
  }
  return r;
}

}  // namespace fotctl::lv

// ---- the window procedure --------------------------------------------------------------------

namespace fotctl::lv {

// Messages that HandleCommon takes are answered there and don't reach the switch. The LVM_ cases
// mostly unpack their arguments, test pointers for null and call the method that does the work.
LRESULT TListView::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  LRESULT common;
  if (FNotifier.HandleCommon(Msg, WParam, LParam, common)) return common;
  switch (Msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(LParam);
      FNotifier.Bind(FWnd, cs->hwndParent);
      // Read from the style once, at creation. The storage of the rows depends on it, so a later
      // change of the style bit has no effect.
      FOwnerData = (cs->style & LVS_OWNERDATA) != 0;
      CreateHeader();
      LayoutHeader();
      UpdateScrollBars();
      return 0;
    }
    case WM_DESTROY:
      EndEdit(false);
      HideToolTip();
      if (FToolTip) DestroyWindow(FToolTip);
      FToolTip = nullptr;
      // Done while the window still exists, so the parent gets its messages about deleted rows and
      // can free its data.
      if (!FOwnerData && !FItems.empty()) DeleteAll();
      // Without LVS_SHAREIMAGELISTS the lists set by the parent belong to the control and are
      // destroyed with it. The check box images are left out, because the destructor destroys them
      // and would otherwise do so a second time.
      if (!(Style() & LVS_SHAREIMAGELISTS))
        for (WPARAM k = 0; k < 4; ++k)
          if (FImages[k] && FImages[k] != FCheckImages) ImageList_Destroy(FImages[k]);
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(LParam);
      if (hdr && hdr->hwndFrom == FHeader && FHeader) return HeaderNotify(hdr);
      if (hdr && hdr->hwndFrom == FToolTip && FToolTip) return ToolTipNotify(hdr);
      return 0;
    }
    case WM_PARENTNOTIFY:
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      TPaintScope paint(FWnd, WParam);
      Paint(paint.DC(), paint.Rect());
      return 0;
    }
    case WM_ERASEBKGND: {
      // A double-buffered paint erases into its buffer.
      if (FEx & LVS_EX_DOUBLEBUFFER) return 1;
      RECT r;
      GetClientRect(FWnd, &r);
      Erase(reinterpret_cast<HDC>(WParam), r);
      return 1;
    }
    case WM_SETREDRAW:
      // Scroll bars and content are brought up to date once, when drawing is turned on again, and
      // not for each row added meanwhile.
      FRedraw = WParam != 0;
      DefWindowProcW(FWnd, Msg, WParam, LParam);
      if (FRedraw) {
        UpdateScrollBars();
        InvalidateRect(FWnd, nullptr, TRUE);
      }
      return 0;
    case WM_SETFONT:
      FFont = reinterpret_cast<HFONT>(WParam);
      // The hot font belongs to the control and goes with the old font. FFont stays the caller's
      // and is not deleted.
      if (FHotFont) DeleteObject(FHotFont);
      FHotFont = nullptr;
      if (FHeader) SendMessageW(FHeader, WM_SETFONT, WParam, LParam);
      Invalidate();
      LayoutHeader();
      UpdateScrollBars();
      if (LParam) InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_SIZE:
      Invalidate();
      LayoutHeader();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_STYLECHANGED:
      if (WParam == static_cast<WPARAM>(GWL_STYLE)) {
        // Must come first: View() prefers this value over the style, so the layout below would
        // still be computed for the former view.
        FPaintView.reset();
        auto* s = reinterpret_cast<STYLESTRUCT*>(LParam);
        if ((s->styleOld ^ s->styleNew) & LVS_TYPEMASK) {
          EndEdit(false);
          // Scroll positions don't carry over, since the views measure them in different units,
          // and positions given by hand belong to the former arrangement.
          FScrollX = FScrollY = 0;
          for (auto& it : FItems) it->Placed = false;
        }
        if (FHeader && ((s->styleOld ^ s->styleNew) & LVS_NOSORTHEADER)) {
          LONG_PTR hs = GetWindowLongPtrW(FHeader, GWL_STYLE);
          SetWindowLongPtrW(FHeader, GWL_STYLE, (s->styleNew & LVS_NOSORTHEADER) ? hs & ~HDS_BUTTONS : hs | HDS_BUTTONS);
        }
        Invalidate();
        LayoutHeader();
        UpdateScrollBars();
        InvalidateRect(FWnd, nullptr, TRUE);
      }
      return 0;
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      if (FCheckImages) {
        // Redraw the check boxes in the new look; the rows keep their checks.
        std::vector<UINT> checks;
        for (auto& it : FItems) checks.push_back(it->State & LVIS_STATEIMAGEMASK);
        FEx &= ~LVS_EX_CHECKBOXES;
        UpdateCheckImages();
        FEx |= LVS_EX_CHECKBOXES;
        UpdateCheckImages();
        for (size_t i = 0; i < checks.size() && i < FItems.size(); ++i)
          FItems[i]->State = (FItems[i]->State & ~LVIS_STATEIMAGEMASK) | checks[i];
      }
      if (FHeader) SendMessageW(FHeader, Msg, WParam, LParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
      FFocused = true;
      FNotifier.Notify(NM_SETFOCUS);
      if (Valid(FFocus)) InvalidateItem(FFocus);
      InvalidateRect(FWnd, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      FFocused = false;
      FNotifier.Notify(NM_KILLFOCUS);
      InvalidateRect(FWnd, nullptr, FALSE);
      return 0;
    case WM_ENABLE:
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      KeyDown(WParam);
      return 0;
    case WM_SYSKEYDOWN:
      if (WParam == VK_F10 && (GetKeyState(VK_SHIFT) & 0x8000)) {
        // Shift+F10 asks for the context menu from the keyboard; -1 as the position is how the
        // platform marks that there is no mouse point.
        SendMessageW(FWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(FWnd), -1);
        return 0;
      }
      break;
    case WM_CHAR:
      Char(static_cast<WideChar>(WParam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      ButtonDown(Msg == WM_RBUTTONDOWN || Msg == WM_RBUTTONDBLCLK ? 1 : 0,
                 POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)},
                 Msg == WM_LBUTTONDBLCLK || Msg == WM_RBUTTONDBLCLK);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // The press handled its release; a stray one ends nothing.
      return 0;
    case WM_MOUSEMOVE:
      MouseMove(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)});
      return 0;
    case WM_MOUSELEAVE:
      FTrackingMouse = false;
      if (FHot >= 0) {
        int old = FHot;
        FHot = -1;
        InvalidateItem(old);
      }
      HideToolTip();
      return 0;
    case WM_MOUSEHOVER: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      // A nonzero answer to NM_HOVER keeps the row under the mouse from being selected.
      if (!FNotifier.Notify(NM_HOVER) && (FEx & LVS_EX_TRACKSELECT)) {
        LVHITTESTINFO hit;
        hit.pt = p;
        int i = HitTest(hit, false);
        if (i >= 0 && !(StateOf(i, LVIS_SELECTED))) SetFocusItem(i, true, true);
      }
      FTrackingMouse = false;
      return 0;
    }
    case WM_MOUSEWHEEL:
      Wheel(static_cast<SHORT>(HIWORD(WParam)));
      return 0;
    case WM_HSCROLL:
      ScrollMessage(SB_HORZ, LOWORD(WParam));
      return 0;
    case WM_VSCROLL:
      ScrollMessage(SB_VERT, LOWORD(WParam));
      return 0;
    case WM_TIMER:
      if (WParam == kEditTimer) {
        // Window timers repeat, so this one is stopped at its first tick. The edit starts if it is
        // still pending and there is a focused row.
        KillTimer(FWnd, kEditTimer);
        if (FEditPending && Valid(FFocus)) {
          FEditPending = false;
          EditLabel(FFocus);
        }
        return 0;
      }
      break;
    case WM_COMMAND:
      // EN_ notifications of the label editor stay here.
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      // Lets the parent colour the label editor, whose own parent is this control.
      return FNotifier.Target() ? SendMessageW(FNotifier.Target(), Msg, WParam, LParam) : DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(WParam) == FWnd && LOWORD(LParam) == HTCLIENT && FHot >= 0 &&
          (FEx & (LVS_EX_ONECLICKACTIVATE | LVS_EX_TWOCLICKACTIVATE))) {
        SetCursor(FHotCursor ? FHotCursor : LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_HAND)));
        return TRUE;
      }
      break;
    case WM_CANCELMODE:
      if (FHeader) SendMessageW(FHeader, WM_CANCELMODE, 0, 0);
      break;

    // ---- items ----
    case LVM_GETITEMCOUNT:
      return Count();
    case LVM_INSERTITEMW:
      return LParam ? InsertItem(*reinterpret_cast<const LVITEMW*>(LParam)) : -1;
    case LVM_DELETEITEM:
      return DeleteItem(static_cast<int>(WParam));
    case LVM_DELETEALLITEMS:
      return DeleteAll();
    case LVM_GETITEMW:
      return LParam ? GetItem(*reinterpret_cast<LVITEMW*>(LParam)) : FALSE;
    case LVM_SETITEMW:
      return LParam ? SetItem(*reinterpret_cast<const LVITEMW*>(LParam)) : FALSE;
    case LVM_SETITEMTEXTW: {
      if (!LParam) return FALSE;
      // Works on a copy, because the row comes in WParam and the caller's iItem and mask needn't
      // be set. The sub-item index is taken over from the caller.
      LVITEMW it = *reinterpret_cast<const LVITEMW*>(LParam);
      it.iItem = static_cast<int>(WParam);
      it.mask = LVIF_TEXT;
      return SetItem(it);
    }
    case LVM_GETITEMTEXTW:
      return LParam ? GetItemText(static_cast<int>(WParam), *reinterpret_cast<LVITEMW*>(LParam)) : 0;
    case LVM_SETITEMSTATE: {
      if (!LParam) return FALSE;
      auto* it = reinterpret_cast<const LVITEMW*>(LParam);
      return SetState(static_cast<int>(WParam), it->state, it->stateMask);
    }
    case LVM_GETITEMSTATE: {
      int i = static_cast<int>(WParam);
      UINT mask = static_cast<UINT>(LParam);
      UINT s = StateOf(i, mask);
      // The stored bits do when none of the wanted ones belongs to the parent; otherwise Display
      // asks the parent and merges both.
      if (Valid(i) && (mask & FCallbackMask)) s = Display(i, 0, LVIF_STATE).State & mask;
      return s;
    }
    case LVM_SETITEMCOUNT:
      if (FOwnerData) SetCount(static_cast<int>(WParam), LParam);
      return TRUE;
    case LVM_GETCALLBACKMASK:
      return FCallbackMask;
    case LVM_SETCALLBACKMASK:
      FCallbackMask = static_cast<UINT>(WParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETNEXTITEM:
      return NextItem(static_cast<int>(static_cast<LPARAM>(WParam)), static_cast<UINT>(LParam));
    case LVM_FINDITEMW:
      return LParam ? FindItem(static_cast<int>(static_cast<LPARAM>(WParam)), *reinterpret_cast<const LVFINDINFOW*>(LParam)) : -1;
    case LVM_GETSELECTEDCOUNT:
      return FOwnerData ? FSelRanges.Count() : FSelCount;
    case LVM_GETSELECTIONMARK:
      return FMark;
    case LVM_SETSELECTIONMARK: {
      int old = FMark;
      FMark = Valid(static_cast<int>(LParam)) ? static_cast<int>(LParam) : -1;
      return old;
    }
    case LVM_GETHOTITEM:
      return FHot;
    case LVM_SETHOTITEM: {
      int old = FHot;
      FHot = Valid(static_cast<int>(WParam)) ? static_cast<int>(WParam) : -1;
      if (old >= 0) InvalidateItem(old);
      if (FHot >= 0) InvalidateItem(FHot);
      return old;
    }
    case LVM_SETHOTCURSOR: {
      HCURSOR old = FHotCursor;
      FHotCursor = reinterpret_cast<HCURSOR>(LParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETHOTCURSOR:
      return reinterpret_cast<LRESULT>(FHotCursor ? FHotCursor : LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_HAND)));
    case LVM_SETHOVERTIME: {
      DWORD old = FHoverTime;
      FHoverTime = static_cast<DWORD>(LParam);
      return old;
    }
    case LVM_GETHOVERTIME:
      return FHoverTime;
    case LVM_SORTITEMS:
      return Sort(static_cast<LPARAM>(WParam), reinterpret_cast<PFNLVCOMPARE>(LParam), false);
    case LVM_SORTITEMSEX:
      return Sort(static_cast<LPARAM>(WParam), reinterpret_cast<PFNLVCOMPARE>(LParam), true);
    case LVM_MAPINDEXTOID: {
      int i = static_cast<int>(WParam);
      if (!Valid(i)) return -1;
      // A stored row has a number of its own, given at insertion, that stays with it through
      // sorting and deletions of other rows.
      return FOwnerData ? i : FItems[static_cast<size_t>(i)]->Id;
    }
    case LVM_MAPIDTOINDEX: {
      UINT id = static_cast<UINT>(WParam);
      if (FOwnerData) return Valid(static_cast<int>(id)) ? id : -1;
      for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)]->Id == id) return i;
      return -1;
    }
    case LVM_GETISEARCHSTRINGW:
      return 0;

    // ---- columns ----
    case LVM_INSERTCOLUMNW:
      return LParam ? InsertColumn(static_cast<int>(WParam), *reinterpret_cast<const LVCOLUMNW*>(LParam)) : -1;
    case LVM_SETCOLUMNW:
      return LParam ? SetColumn(static_cast<int>(WParam), *reinterpret_cast<const LVCOLUMNW*>(LParam)) : FALSE;
    case LVM_GETCOLUMNW:
      return LParam ? GetColumn(static_cast<int>(WParam), *reinterpret_cast<LVCOLUMNW*>(LParam)) : FALSE;
    case LVM_DELETECOLUMN:
      return DeleteColumn(static_cast<int>(WParam));
    case LVM_GETCOLUMNWIDTH:
      return ColumnWidth(static_cast<int>(WParam));
    case LVM_SETCOLUMNWIDTH:
      // The width is in the low word and must be taken as signed: 0xFFFE has to arrive as -2,
      // LVSCW_AUTOSIZE_USEHEADER, and not as 65534.
      return SetColumnWidth(static_cast<int>(WParam), static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(LParam))));
    case LVM_GETCOLUMNORDERARRAY: {
      auto* a = reinterpret_cast<int*>(LParam);
      // The copy below writes an entry for each column, so an array announced as shorter is
      // refused.
      if (!a || static_cast<int>(WParam) < ColumnCount()) return FALSE;
      std::vector<int> o = ColumnOrder();
      std::copy(o.begin(), o.end(), a);
      return TRUE;
    }
    case LVM_SETCOLUMNORDERARRAY: {
      if (!FHeader) return FALSE;
      LRESULT r = SendMessageW(FHeader, HDM_SETORDERARRAY, WParam, LParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return r;
    }
    case LVM_GETHEADER:
      return reinterpret_cast<LRESULT>(FHeader);
    case LVM_SETSELECTEDCOLUMN:
      FSelectedColumn = static_cast<int>(WParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case LVM_GETSELECTEDCOLUMN:
      return FSelectedColumn;

    // ---- looks ----
    case LVM_GETBKCOLOR:
      return FBkColor;
    case LVM_SETBKCOLOR:
      FBkColor = static_cast<COLORREF>(LParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETTEXTCOLOR:
      return FTextColor;
    case LVM_SETTEXTCOLOR:
      FTextColor = static_cast<COLORREF>(LParam);
      InvalidateRect(FWnd, nullptr, FALSE);
      return TRUE;
    case LVM_GETTEXTBKCOLOR:
      return FTextBkColor;
    case LVM_SETTEXTBKCOLOR:
      FTextBkColor = static_cast<COLORREF>(LParam);
      InvalidateRect(FWnd, nullptr, FALSE);
      return TRUE;
    case LVM_GETOUTLINECOLOR:
      return FOutlineColor;
    case LVM_SETOUTLINECOLOR: {
      COLORREF old = FOutlineColor;
      FOutlineColor = static_cast<COLORREF>(LParam);
      InvalidateRect(FWnd, nullptr, FALSE);
      return old;
    }
    case LVM_GETINSERTMARKCOLOR:
      return FInsertMarkColor;
    case LVM_SETINSERTMARKCOLOR: {
      COLORREF old = FInsertMarkColor;
      FInsertMarkColor = static_cast<COLORREF>(LParam);
      RECT r = InsertMarkRect();
      InvalidateRect(FWnd, &r, TRUE);
      return old;
    }
    case LVM_GETIMAGELIST:
      return WParam <= LVSIL_GROUPHEADER ? reinterpret_cast<LRESULT>(FImages[WParam] == FCheckImages && WParam != LVSIL_STATE ? nullptr : FImages[WParam]) : 0;
    case LVM_SETIMAGELIST: {
      if (WParam > LVSIL_GROUPHEADER) return 0;
      HIMAGELIST old = FImages[WParam];
      SetImageList(WParam, reinterpret_cast<HIMAGELIST>(LParam));
      return reinterpret_cast<LRESULT>(old == FCheckImages && WParam == LVSIL_STATE ? nullptr : old);
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return SetExStyle(static_cast<DWORD>(WParam), static_cast<DWORD>(LParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return FEx;
    case LVM_SETVIEW: {
      if (WParam > LV_VIEW_LIST) return -1;
      static const DWORD kTypes[] = {LVS_ICON, LVS_REPORT, LVS_SMALLICON, LVS_LIST};
      // The table is indexed by the LV_VIEW_ number, which runs in another order than the style
      // values. Setting the style brings WM_STYLECHANGED, where the scroll position and the layout
      // are reset.
      SetWindowLongPtrW(FWnd, GWL_STYLE, (Style() & ~LVS_TYPEMASK) | kTypes[WParam]);
      return 1;
    }
    case LVM_GETVIEW:
      switch (View()) {
        case TView::Icon: return LV_VIEW_ICON;
        case TView::Report: return LV_VIEW_DETAILS;
        case TView::SmallIcon: return LV_VIEW_SMALLICON;
        case TView::List: return LV_VIEW_LIST;
      }
      return LV_VIEW_ICON;
    case LVM_SETICONSPACING: {
      SIZE old = IconCell();
      int cx = static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(LParam)));
      int cy = static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(LParam)));
      // Zero or negative values, such as -1, clear the spacing set before. The answer is the
      // former cell size, packed into two 16-bit halves.
      FIconSpacingX = cx > 0 ? cx : 0;
      FIconSpacingY = cy > 0 ? cy : 0;
      for (auto& it : FItems) it->Placed = false;
      Invalidate();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return MAKELONG(old.cx, old.cy);
    }
    case LVM_GETITEMSPACING: {
      SIZE s = WParam ? SmallCell() : IconCell();
      return MAKELONG(s.cx, s.cy);
    }

    // ---- geometry ----
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      int i = static_cast<int>(WParam);
      // On entry r->left holds the LVIR_ code of the part wanted, and the same structure then
      // takes the result.
      if (!r || !Valid(i)) return FALSE;
      *r = ItemRect(i, r->left);
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      int i = static_cast<int>(WParam);
      // On entry r->top holds the sub-item and r->left the part wanted. Without columns sub-item 0
      // is still accepted.
      if (!r || !Valid(i) || View() != TView::Report || r->top < 0 || r->top >= std::max(1, ColumnCount())) return FALSE;
      *r = SubItemRect(i, r->top, r->left);
      return TRUE;
    }
    case LVM_GETITEMPOSITION: {
      auto* p = reinterpret_cast<POINT*>(LParam);
      int i = static_cast<int>(WParam);
      if (!p || !Valid(i)) return FALSE;
      if (View() == TView::Icon || View() == TView::SmallIcon) {
        // Where LVM_SETITEMPOSITION puts it: the corner of its cell.
        POINT at = ItemOrigin(i), o = Origin();
        *p = POINT{at.x - o.x, at.y - o.y};
        return TRUE;
      }
      RECT r = ItemRect(i, LVIR_BOUNDS);
      *p = POINT{r.left, r.top};
      return TRUE;
    }
    case LVM_SETITEMPOSITION:
    case LVM_SETITEMPOSITION32: {
      int i = static_cast<int>(WParam);
      if (!Valid(i) || FOwnerData || (View() != TView::Icon && View() != TView::SmallIcon)) return FALSE;
      POINT p = Msg == LVM_SETITEMPOSITION
                    ? POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)}
                    : (LParam ? *reinterpret_cast<const POINT*>(LParam) : POINT{0, 0});
      // Client coordinates in, view coordinates kept.
      POINT o = Origin();
      TItem& it = *FItems[static_cast<size_t>(i)];
      // Invalidated here at its old place and again after the move at the new one; either call
      // alone would leave a stale picture.
      InvalidateItem(i);
      it.Placed = true;
      // With the view scrolled down by 100, a point at (30, 40) in the window is kept as (30,
      // 140), and so stays with the content when it scrolls. If work areas overlap, the last one
      // containing the point is taken.
      it.Pos = POINT{p.x + o.x, p.y + o.y};
      it.Area = 0;
      for (size_t k = 0; k < FWorkAreas.size(); ++k)
        if (PtInRect(&FWorkAreas[k], it.Pos)) it.Area = static_cast<int>(k);
      Invalidate();
      UpdateScrollBars();
      InvalidateItem(i);
      return TRUE;
    }
    case LVM_HITTEST:
      return LParam ? HitTest(*reinterpret_cast<LVHITTESTINFO*>(LParam), false) : -1;
    case LVM_SUBITEMHITTEST:
      return LParam ? HitTest(*reinterpret_cast<LVHITTESTINFO*>(LParam), true) : -1;
    case LVM_ENSUREVISIBLE:
      if (!Valid(static_cast<int>(WParam))) return FALSE;
      EnsureVisible(static_cast<int>(WParam), LParam != 0);
      return TRUE;
    case LVM_SCROLL:
      return ScrollBy(static_cast<int>(static_cast<intptr_t>(WParam)), static_cast<int>(LParam));
    case LVM_REDRAWITEMS: {
      int from = std::max(0, static_cast<int>(WParam)), to = std::min(Count() - 1, static_cast<int>(LParam));
      // For 64 rows or more apart in an owner data report, one repaint of the window replaces a
      // long series of small ones.
      if (!FOwnerData || View() != TView::Report || to - from < 64) {
        for (int i = from; i <= to; ++i) InvalidateItem(i);
      } else {
        InvalidateRect(FWnd, nullptr, TRUE);
      }
      return TRUE;
    }
    case LVM_UPDATE: {
      int i = static_cast<int>(WParam);
      if (!Valid(i)) return FALSE;
      if (Style() & LVS_AUTOARRANGE) Invalidate();
      InvalidateItem(i);
      return TRUE;
    }
    case LVM_ARRANGE:
      if (View() != TView::Icon && View() != TView::SmallIcon) return FALSE;
      Arrange(WParam);
      return TRUE;
    case LVM_GETVIEWRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      if (!r || View() == TView::Report) return FALSE;
      RECT b = ViewBounds();
      POINT o = Origin();
      OffsetRect(&b, -o.x, -o.y);
      *r = b;
      return TRUE;
    }
    case LVM_GETORIGIN: {
      auto* p = reinterpret_cast<POINT*>(LParam);
      if (!p) return FALSE;
      if (View() == TView::Report || View() == TView::List) {
        *p = POINT{0, 0};
        // The report and the list have no origin in this sense; the point is still set to zero for
        // callers that ignore the answer.
        return FALSE;
      }
      *p = Origin();
      return TRUE;
    }
    case LVM_GETTOPINDEX:
      return TopIndex();
    case LVM_GETCOUNTPERPAGE:
      return CountPerPage();
    case LVM_APPROXIMATEVIEWRECT: {
      RECT b = ViewBounds();
      return MAKELONG(b.right - b.left, b.bottom - b.top);
    }
    case LVM_GETSTRINGWIDTHW: {
      auto* s = reinterpret_cast<const WideChar*>(LParam);
      if (!s) return 0;
      HDC dc = GetDC(FWnd);
      HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
      SIZE sz;
      int n = 0;
      while (s[n]) ++n;
      GetTextExtentPoint32W(dc, s, n, &sz);
      SelectObject(dc, old);
      ReleaseDC(FWnd, dc);
      return sz.cx;
    }
    case LVM_ISITEMVISIBLE: {
      int i = static_cast<int>(WParam);
      if (!Valid(i)) return FALSE;
      RECT r = ItemRect(i, LVIR_BOUNDS), c = Content(), meet;
      // Any overlap with the content area counts, so a row that shows partly is visible too.
      return IntersectRect(&meet, &r, &c);
    }

    // ---- editing, dragging, tips ----
    case LVM_EDITLABELW:
      return reinterpret_cast<LRESULT>(EditLabel(static_cast<int>(WParam)));
    case LVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(FEditor.Handle());
    case LVM_CANCELEDITLABEL:
      EndEdit(false);
      return TRUE;
    case LVM_CREATEDRAGIMAGE:
      return reinterpret_cast<LRESULT>(CreateDragImage(static_cast<int>(WParam), reinterpret_cast<POINT*>(LParam)));
    case LVM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(FToolTip);
    case LVM_SETTOOLTIPS: {
      HWND old = FToolTip;
      // The former window is handed back to the caller and not destroyed. The new one is destroyed
      // by the control in WM_DESTROY.
      FToolTip = reinterpret_cast<HWND>(WParam);
      return reinterpret_cast<LRESULT>(old);
    }

    // ---- groups ----
    case LVM_INSERTGROUP:
      return LParam ? InsertGroup(static_cast<int>(static_cast<intptr_t>(WParam)), *reinterpret_cast<const LVGROUP*>(LParam)) : -1;
    case LVM_SETGROUPINFO:
      return LParam && SetGroup(static_cast<int>(WParam), *reinterpret_cast<const LVGROUP*>(LParam))
                 ? static_cast<LRESULT>(reinterpret_cast<const LVGROUP*>(LParam)->mask & LVGF_GROUPID ? reinterpret_cast<const LVGROUP*>(LParam)->iGroupId : static_cast<int>(WParam))
                 : -1;
    case LVM_GETGROUPINFO:
      return LParam && GetGroup(static_cast<int>(WParam), *reinterpret_cast<LVGROUP*>(LParam)) ? static_cast<LRESULT>(WParam) : -1;
    case LVM_GETGROUPINFOBYINDEX: {
      size_t k = WParam;
      if (!LParam || k >= FGroups.size()) return FALSE;
      return GetGroup(FGroups[k].Id, *reinterpret_cast<LVGROUP*>(LParam));
    }
    case LVM_REMOVEGROUP: {
      int k = GroupIndex(static_cast<int>(WParam));
      if (k < 0) return -1;
      // The rows keep their GroupId, so they belong to the group again if one with the same id is
      // inserted later.
      FGroups.erase(FGroups.begin() + k);
      Invalidate();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return k;
    }
    case LVM_REMOVEALLGROUPS:
      FGroups.clear();
      Invalidate();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case LVM_MOVEGROUP: {
      int k = GroupIndex(static_cast<int>(WParam));
      if (k < 0) return FALSE;
      TGroup g = FGroups[static_cast<size_t>(k)];
      FGroups.erase(FGroups.begin() + k);
      // The target counts in the list without the moved group. Moving A to 2 in A B C D leaves B C
      // D and gives B C A D; targets out of range go to the nearest end.
      int to = std::clamp(static_cast<int>(LParam), 0, static_cast<int>(FGroups.size()));
      FGroups.insert(FGroups.begin() + to, g);
      Invalidate();
      InvalidateRect(FWnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_MOVEITEMTOGROUP:
      return 0;
    case LVM_GETGROUPCOUNT:
      return static_cast<LRESULT>(FGroups.size());
    case LVM_HASGROUP:
      return GroupIndex(static_cast<int>(WParam)) >= 0;
    case LVM_GETGROUPSTATE: {
      int k = GroupIndex(static_cast<int>(WParam));
      return k < 0 ? 0 : FGroups[static_cast<size_t>(k)].State & static_cast<UINT>(LParam);
    }
    case LVM_GETFOCUSEDGROUP: {
      if (!FGroupView || !Valid(FFocus) || FOwnerData) return -1;
      return GroupIndex(FItems[static_cast<size_t>(FFocus)]->GroupId);
    }
    case LVM_GETGROUPRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      int k = GroupIndex(static_cast<int>(WParam));
      if (!r || k < 0 || !GroupsShown()) return FALSE;
      // The bands come from the layout, which may be out of date after a change and has to be
      // computed before they are read.
      EnsureLayout();
      POINT o = Origin();
      for (const TGroupBand& b : FBands)
        if (b.Group == k) {
          RECT out = r->top == LVGGR_HEADER || r->top == LVGGR_LABEL ? b.Header : b.Whole;
          OffsetRect(&out, -o.x, -o.y);
          RECT c = Content();
          OffsetRect(&out, 0, c.top);
          *r = out;
          return TRUE;
        }
      return FALSE;
    }
    case LVM_ENABLEGROUPVIEW: {
      if (FOwnerData) return -1;
      bool on = WParam != 0;
      // Answers 0 if the view was already as asked, 1 if it changed and -1 for owner data. The
      // scroll position restarts at 0, because its unit differs with and without groups.
      if (on == FGroupView) return 0;
      FGroupView = on;
      FScrollY = 0;
      Invalidate();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 1;
    }
    case LVM_ISGROUPVIEWENABLED:
      return FGroupView;

    // ---- work areas and the insert mark ----
    case LVM_SETWORKAREAS: {
      size_t n = std::min(static_cast<size_t>(WParam), kMaxWorkAreas);
      auto* a = reinterpret_cast<const RECT*>(LParam);
      // No array or a count of 0 removes all work areas.
      FWorkAreas.assign(a && n ? a : nullptr, a && n ? a + n : nullptr);
      for (auto& it : FItems) {
        it->Area = 0;
        bool inside = false;
        for (size_t k = 0; k < FWorkAreas.size(); ++k)
          if (it->Placed && PtInRect(&FWorkAreas[k], it->Pos)) {
            it->Area = static_cast<int>(k);
            inside = true;
          }
        // A row placed by hand outside all work areas loses its position and is arranged anew.
        // With no work areas left, this applies to every row.
        if (!inside) it->Placed = false;
      }
      Invalidate();
      UpdateScrollBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETWORKAREAS: {
      auto* a = reinterpret_cast<RECT*>(LParam);
      size_t n = std::min(static_cast<size_t>(WParam), FWorkAreas.size());
      if (a) std::copy_n(FWorkAreas.begin(), n, a);
      return TRUE;
    }
    case LVM_GETNUMBEROFWORKAREAS:
      if (LParam) *reinterpret_cast<UINT*>(LParam) = static_cast<UINT>(FWorkAreas.size());
      return TRUE;
    case LVM_SETINSERTMARK: {
      auto* m = reinterpret_cast<const LVINSERTMARK*>(LParam);
      if (!m || m->cbSize != sizeof(LVINSERTMARK)) return FALSE;
      // The mark's rectangle follows from FInsertMark, so the old one must be taken before the new
      // value is stored; otherwise the former mark would stay on the screen.
      RECT before = InsertMarkRect();
      InvalidateRect(FWnd, &before, TRUE);
      FInsertMark = *m;
      // An index that names no row counts as no mark, which the rest of the code recognises by -1.
      if (!Valid(FInsertMark.iItem)) FInsertMark.iItem = -1;
      RECT after = InsertMarkRect();
      InvalidateRect(FWnd, &after, TRUE);
      return TRUE;
    }
    case LVM_GETINSERTMARK: {
      auto* m = reinterpret_cast<LVINSERTMARK*>(LParam);
      if (!m || m->cbSize != sizeof(LVINSERTMARK)) return FALSE;
      *m = FInsertMark;
      return TRUE;
    }
    case LVM_INSERTMARKHITTEST: {
      auto* p = reinterpret_cast<const POINT*>(WParam);
      auto* m = reinterpret_cast<LVINSERTMARK*>(LParam);
      if (!p || !m || m->cbSize != sizeof(LVINSERTMARK)) return FALSE;
      return InsertMarkHitTest(*p, *m) >= 0;
    }
    case LVM_GETINSERTMARKRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      if (!r || FInsertMark.iItem < 0) return 0;
      *r = InsertMarkRect();
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(FWnd, Msg, WParam, LParam);
}

}  // namespace fotctl::lv

namespace {

using fotctl::lv::TListView;
// CS_DBLCLKS is needed for the double-click messages: without it the platform sends a second
// WM_LBUTTONDOWN, and the cases for double clicks in Proc would not be reached.
fotctl::TControlClass gListViewClass(fotctl::ObjectWindowClass<TListView>(WC_LISTVIEW, CS_DBLCLKS), ICC_LISTVIEW_CLASSES);

}  // namespace
