// The list view: items, sub-items, columns, icon options, the window and its
// styles, the notifications, custom and owner drawing, the label editor and
// the stored form of the items.  Groups, work areas, the skinned parts and
// dragging are in ZNComCtrlsSkin.cpp and ZNComCtrlsDrag.cpp.
#include "FTControl/ZNComCtrls.h"

#include <algorithm>
#include <cstring>

#include "FTControl/ZNComCtrlsInternal.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Gdi.h"
#include "platform/win/controls/UxTheme.h"
#include "platform/win/shell/ShlObj.h"

using namespace zncomctrls;

namespace zncomctrls {

bool IsWinXP() {
  auto v = fotwin::SystemVersion();
  return v.Major > 5 || (v.Major == 5 && v.Minor >= 1);
}
bool IsWinVista() { return fotwin::SystemVersion().Major >= 6; }
// Both conditions matter: the system must support themes and one must be active now. The first
// test short-circuits, so IsThemeActive is not called where the system has no theme support. The
// result can change while the program runs.
bool ThemesOn() { return fotwin::SystemVersion().Themes && IsThemeActive(); }

LRESULT Send(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) { return SendMessageW(Wnd, Msg, W, L); }

// The buffer takes 63 characters and the terminator, so a longer class name comes back cut. A
// failed call returns 0 and gives an empty string.
WideString ClassNameOf(HWND Wnd) {
  WideChar buf[64] = {};
  int n = GetClassNameW(Wnd, buf, 64);
  return WideString(buf, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace zncomctrls

// Picks out the five plain state bits and drops the overlay and state image bits. isChecked never
// comes out of here, because a check is a state image; callers that need it add it themselves, as
// SetChecked does.
TZNItemStates ConvertStates(UINT State) {
  TZNItemStates r = 0;
  if (State & LVIS_ACTIVATING) r |= ZNState(isActivating);
  if (State & LVIS_CUT) r |= ZNState(isCut);
  if (State & LVIS_DROPHILITED) r |= ZNState(isDropHilited);
  if (State & LVIS_FOCUSED) r |= ZNState(isFocused);
  if (State & LVIS_SELECTED) r |= ZNState(isSelected);
  return r;
}

// The reverse of ConvertStates. isChecked has no bit among these five and is silently dropped, so
// a check has to be set through the state image.
UINT StatesToLVIS(TZNItemStates States) {
  UINT r = 0;
  if (States & ZNState(isActivating)) r |= LVIS_ACTIVATING;
  if (States & ZNState(isCut)) r |= LVIS_CUT;
  if (States & ZNState(isDropHilited)) r |= LVIS_DROPHILITED;
  if (States & ZNState(isFocused)) r |= LVIS_FOCUSED;
  if (States & ZNState(isSelected)) r |= LVIS_SELECTED;
  return r;
}

namespace {

// The order is a contract with GetState and SetState, whose Index selects an entry: 0 cut, 1 drop
// highlight, 2 focused, 3 selected, 4 activating. Reordering it changes what those indexes mean.
constexpr UINT kItemStateBits[5] = {LVIS_CUT, LVIS_DROPHILITED, LVIS_FOCUSED, LVIS_SELECTED, LVIS_ACTIVATING};

// Changes just the bits named in Mask and leaves the others alone. LVM_SETITEMSTATE takes row -1
// to mean all rows, so callers must rule out a failed row lookup first.
void SetItemState(HWND Wnd, int Index, UINT State, UINT Mask) {
  LVITEMW it;
  it.stateMask = Mask;
  it.state = State;
  Send(Wnd, LVM_SETITEMSTATE, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&it));
}

// The control keeps no copy of the text. LPSTR_TEXTCALLBACK makes it ask its parent whenever it
// draws the cell, so sending it again after a change is enough to refresh the cell. Column 0 is
// the caption and sub-item k sits in column k + 1.
void SetItemTextCallback(HWND Wnd, int Row, int Column) {
  LVITEMW it;
  it.iSubItem = Column;
  it.pszText = LPSTR_TEXTCALLBACK;
  Send(Wnd, LVM_SETITEMTEXT, static_cast<WPARAM>(Row), reinterpret_cast<LPARAM>(&it));
}

// What LVM_SORTITEMS hands the comparisons below.
struct TSortContext {
  TZNCustomListView* View;
  int Data;
};

// With no OnCompare handler r stays 0 and all pairs count as equal. Ctx points at a local of
// CustomSort, so it is valid just for the length of that sort.
int CALLBACK_CompareByEvent(LPARAM A, LPARAM B, LPARAM Ctx) {
  auto* c = reinterpret_cast<TSortContext*>(Ctx);
  int r = 0;
  if (c->View->OnCompare)
    c->View->OnCompare(c->View, reinterpret_cast<TZNListItem*>(A), reinterpret_cast<TZNListItem*>(B), c->Data, r);
  return r;
}

// Sorts the inclusive range Lo..Hi in place. It recurses into the left part and loops on the right
// one. An empty list arrives as 0..-1 and does nothing. Equal elements may change places, so the
// sort is not stable.
void QuickSort(std::vector<TObject*>& L, int Lo, int Hi, TZNLVCompare Compare, LPARAM Data) {
  while (Lo < Hi) {
    int i = Lo, j = Hi;
    // The pivot is held by value, so swapping its slot does not disturb the scans. They have no
    // bounds test and rely on Compare being consistent. With 3, 1, 2 the pivot is 1: the first
    // pass swaps 3 and 1, then Lo becomes 1 and the next pass orders 3, 2.
    LPARAM pivot = reinterpret_cast<LPARAM>(L[static_cast<size_t>((Lo + Hi) / 2)]);
    do {
      while (Compare(reinterpret_cast<LPARAM>(L[static_cast<size_t>(i)]), pivot, Data) < 0) ++i;
      while (Compare(reinterpret_cast<LPARAM>(L[static_cast<size_t>(j)]), pivot, Data) > 0) --j;
      if (i <= j) {
        std::swap(L[static_cast<size_t>(i)], L[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (Lo < j) QuickSort(L, Lo, j, Compare, Data);
    Lo = i;
  }
}

}  // namespace

// ---- TSubItems ------------------------------------------------------------------------------
const WideString& TSubItems::Strings(int Index) const {
  // An index outside 0..Count()-1 goes to TList::Error, which raises as in VCL, so the vector is
  // not touched with a bad index. The other indexed methods guard themselves the same way.
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  return FStrings[static_cast<size_t>(Index)];
}

TObject* TSubItems::Objects(int Index) const {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  return FObjects[static_cast<size_t>(Index)];
}

// Unlike Put this sends no change notice, because the attached object is not part of what the row
// displays.
void TSubItems::PutObject(int Index, TObject* Obj) {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  FObjects[static_cast<size_t>(Index)] = Obj;
}

void TSubItems::Put(int Index, const WideString& Value) {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  FStrings[static_cast<size_t>(Index)] = Value;
  Changed(Index);
}

// The three vectors run in parallel and must keep the same length, so each method that adds or
// removes an entry touches all of them. An image index of -1 means no image. Obj is stored as a
// bare pointer and is not freed by this list. Only the new last column is refreshed, since nothing
// moved.
int TSubItems::AddObject(const WideString& Value, TObject* Obj) {
  FStrings.push_back(Value);
  FObjects.push_back(Obj);
  FImageIndexes.push_back(-1);
  int i = Count() - 1;
  Changed(i);
  return i;
}

// Index may equal Count(), which appends. Texts from Index on move one column to the right, hence
// the notice with Following set.
void TSubItems::Insert(int Index, const WideString& Value) {
  if (Index < 0 || Index > Count()) TList::Error(Index);
  FStrings.insert(FStrings.begin() + Index, Value);
  FObjects.insert(FObjects.begin() + Index, nullptr);
  FImageIndexes.insert(FImageIndexes.begin() + Index, -1);
  if (FOwner) FOwner->SubItemChanged(Index, true);
}

void TSubItems::Delete(int Index) {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  FStrings.erase(FStrings.begin() + Index);
  FObjects.erase(FObjects.begin() + Index);
  FImageIndexes.erase(FImageIndexes.begin() + Index);
  // The column of the removed text and the ones after it show what moved up.
  if (FOwner) FOwner->SubItemChanged(Index, true);
}

void TSubItems::Clear() {
  int n = Count();
  FStrings.clear();
  FObjects.clear();
  FImageIndexes.clear();
  if (FOwner && n > 0) FOwner->SubItemChanged(0, true);
}

// The comparison ignores case and the first match wins. The result is -1 when nothing matches.
int TSubItems::IndexOf(const WideString& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (WideCompareText(FStrings[static_cast<size_t>(i)], Value) == 0) return i;
  return -1;
}

// FOwner is left as it is, so the copy keeps reporting to its own item. Object pointers are
// copied, not the objects.
void TSubItems::Assign(const TSubItems& Source) {
  if (&Source == this) return;
  FStrings = Source.FStrings;
  FObjects = Source.FObjects;
  FImageIndexes = Source.FImageIndexes;
  if (FOwner) FOwner->SubItemChanged(0, true);
}

// Objects and image indexes are reset to null and -1, so images have to be set after this call,
// not before it.
void TSubItems::AssignStrings(const std::vector<WideString>& Source) {
  FStrings = Source;
  FObjects.assign(Source.size(), nullptr);
  FImageIndexes.assign(Source.size(), -1);
  if (FOwner) FOwner->SubItemChanged(0, true);
}

// Each text ends in a line break, the last one too: "a" and "b" give "a\r\nb\r\n", and an empty
// list gives an empty string.
WideString TSubItems::Text() const {
  WideString r;
  for (const auto& s : FStrings) r += s + u"\r\n";
  return r;
}

// Passes the call up to the item's collection, so it freezes the whole view and not just this row.
// It does nothing for sub-items without an item or an item without a collection. Pair it with
// EndUpdate.
void TSubItems::BeginUpdate() {
  if (FOwner && FOwner->FOwner) FOwner->FOwner->BeginUpdate();
}

void TSubItems::EndUpdate() {
  if (FOwner && FOwner->FOwner) FOwner->FOwner->EndUpdate();
}

int TSubItems::ImageIndex(int Index) const {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  return FImageIndexes[static_cast<size_t>(Index)];
}

void TSubItems::SetImageIndex(int Index, int Value) {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  FImageIndexes[static_cast<size_t>(Index)] = Value;
  if (FOwner) FOwner->SubItemImageChanged(Index);
}

void TSubItems::Changed(int Index) {
  if (FOwner) FOwner->SubItemChanged(Index, false);
}

// ---- TZNListItem ----------------------------------------------------------------------------
TZNListItem::TZNListItem(TZNListItems* AOwner) : FOwner(AOwner), FSubItems(std::make_unique<TSubItems>(this)) {}

// An item can live in one of three places: the collection's own list, the view's saved items while
// there is no window, or a row of the control. The destructor finds which and removes it there, so
// plain delete works for each. FDeleting is set first so that a nested Delete or SubItemChanged
// does nothing.
TZNListItem::~TZNListItem() {
  FDeleting = true;
  TZNCustomListView* view = ListView();
  if (view) {
    // The view keeps bare pointers to items. They must be cleared before the object goes, or they
    // would dangle.
    if (view->FLastDropTarget == this) view->FLastDropTarget = nullptr;
    if (view->FCachedItem == this) view->FCachedItem = nullptr;
    if (view->FDragSource == this) view->FDragSource = nullptr;
  }
  if (FOwner) {
    TObjectList* own = FOwner->FOwnList.get();
    int at = own ? own->IndexOf(this) : -1;
    if (at >= 0) {
      // The view is told while the item is still in the list and its index can still be found.
      // Extract then removes the pointer without freeing it a second time.
      if (view) view->Delete(this);
      own->Extract(this);
    } else if (view) {
      auto& saved = view->FSavedItems;
      auto it = std::find(saved.begin(), saved.end(), this);
      if (it != saved.end()) {
        saved.erase(it);
      } else if (view->HandleAllocated() && !view->FOwnerData && !FRowGone) {
        int i = GetIndex();
        if (i >= 0) {
          // Set before the message because the control notifies its parent synchronously during
          // LVM_DELETEITEM, while this object is partly destroyed. The flag marks the row as
          // already dealt with.
          FRowGone = true;
          Send(view->Handle(), LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
        }
      }
    }
  }
  // The sub-items are destroyed after this body, so their link back is cut first.
  FSubItems->FOwner = nullptr;
}

TZNCustomListView* TZNListItem::ListView() const { return FOwner ? FOwner->FOwner : nullptr; }

HWND TZNListItem::Handle() const {
  TZNCustomListView* v = ListView();
  return v ? v->Handle() : nullptr;
}

int TZNListItem::GetStateIndex() { return FStateIndex; }

// Looks in the place that holds the item now: the own list, FIndex for a virtual view, FSavedItems
// without a window, or else the control's rows. Returns -1 when the item is in none of them.
int TZNListItem::GetIndex() {
  if (!FOwner) return -1;
  TZNCustomListView* v = FOwner->FOwner;
  if (FOwner->FOwnList) {
    int i = FOwner->FOwnList->IndexOf(this);
    // A miss in the own list is final except in an owner-data view. There the item may stand for a
    // virtual row that the list does not hold, and FIndex answers instead.
    if (i >= 0 || !v || !v->FOwnerData) return i;
  }
  if (!v) return -1;
  if (v->FOwnerData) return FIndex;
  if (!v->HandleAllocated()) {
    auto it = std::find(v->FSavedItems.begin(), v->FSavedItems.end(), this);
    return it == v->FSavedItems.end() ? -1 : static_cast<int>(it - v->FSavedItems.begin());
  }
  // The row found last time is tried first: rows move only when others come
  // or go, and items ask for their row on every change.
  if (FRowHint >= 0) {
    LVITEMW it{};
    // The hint is believed only if the row at that position still carries this object in lParam,
    // so a stale hint costs one message and never gives a wrong row.
    it.mask = LVIF_PARAM;
    it.iItem = FRowHint;
    if (Send(v->FHandle, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) && it.lParam == reinterpret_cast<LPARAM>(this))
      return FRowHint;
  }
  LVFINDINFOW fi;
  fi.flags = LVFI_PARAM;
  fi.lParam = reinterpret_cast<LPARAM>(this);
  // The search starts before the first row. A miss stores -1, which makes the next call skip the
  // hint and search again.
  FRowHint = static_cast<int>(Send(v->FHandle, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&fi)));
  return FRowHint;
}

TRect TZNListItem::DisplayRect(TDisplayCode Code) {
  TZNCustomListView* v = ListView();
  RECT r{};
  if (!v || !v->HandleAllocated()) return TRect();
  // LVM_GETITEMRECT reads the wanted part of the row from the left field and then overwrites the
  // whole rectangle with the answer.
  r.left = DisplayCodeToRect(Code);
  Send(v->FHandle, LVM_GETITEMRECT, static_cast<WPARAM>(GetIndex()), reinterpret_cast<LPARAM>(&r));
  return TRect(r);
}

// Goes through the setters so that a visible row follows each change. A source of another type is
// left to the base class.
void TZNListItem::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TZNListItem*>(Source);
  if (!s) {
    TPersistent::Assign(Source);
    return;
  }
  FIndex = s->FIndex;
  SetCaption(s->FCaption);
  SetData(s->FData);
  SetImageIndex(s->FImageIndex);
  SetIndent(s->FIndent);
  SetOverlayIndex(s->FOverlayIndex);
  SetStateIndex(s->FStateIndex);
  FSubItems->Assign(*s->FSubItems);
  // Has to come after SetStateIndex. Both write the same state image bits, so the later one
  // decides what the row shows.
  SetChecked(s->GetChecked());
  SetGroupID(s->FGroupID);
}

void TZNListItem::SetCaption(const WideString& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  TZNCustomListView* v = ListView();
  // Virtual rows and the view's temporary item have no text stored in the control, so changing the
  // field is enough for them.
  if (!v || v->FOwnerData || this == v->FTempItem.get()) return;
  if (v->HandleAllocated()) {
    int i = GetIndex();
    if (i >= 0) SetItemTextCallback(v->FHandle, i, 0);
    // A negative width means the first column sizes itself, so a new caption can change how wide
    // it must be.
    if (v->FViewStyle == vsReport && v->FListColumns->Count() > 0 && v->FListColumns->GetItem(0)->FWidth < 0)
      v->UpdateColumns();
  }
  // The new caption may belong elsewhere in the order. This can move the row, so a row number
  // taken before the call may be out of date.
  if (v->FSortType == stText || v->FSortType == stBoth) v->AlphaSort();
}

// Sorts again under stData or stBoth even when the value is unchanged. Wrap bulk changes in
// BeginUpdate, which switches sorting off until the matching EndUpdate.
void TZNListItem::SetData(void* Value) {
  FData = Value;
  TZNCustomListView* v = ListView();
  if (v && !v->FOwnerData && (v->FSortType == stData || v->FSortType == stBoth)) v->AlphaSort();
}

// Index names the field: 0 image, 1 overlay, 2 state image, anything else the small image. The
// field changes in each case, and the control is told only when the item has a row.
void TZNListItem::SetImage(int Index, int Value) {
  int* field = Index == 0 ? &FImageIndex : Index == 1 ? &FOverlayIndex : Index == 2 ? &FStateIndex : &FSmallImageIndex;
  if (*field == Value) return;
  *field = Value;
  TZNCustomListView* v = ListView();
  if (!v || !v->HandleAllocated() || this == v->FTempItem.get()) return;
  int i = GetIndex();
  if (i < 0) return;
  bool reached = false;
  if (Index == 0 || Index == 3) {
    if (FOwner->HasOwnItems() || !v->FOwnerData) {
      LVITEMW it;
      it.mask = LVIF_IMAGE;
      it.iItem = i;
      // The control is told to ask for the image when it draws, not given the number, so the
      // item's field remains the single source.
      it.iImage = I_IMAGECALLBACK;
      Send(v->FHandle, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
      reached = true;
    }
  } else if (Index == 1) {
    // The overlay takes bits 8 to 11 and counts from one: Value 0 sends 0x100, and -1 sends 0,
    // which removes the overlay.
    SetItemState(v->FHandle, i, static_cast<UINT>(Value + 1) << 8, LVIS_OVERLAYMASK);
    reached = true;
  } else {
    int s = Value;
    // State images sit in bits 12 to 15, also counted from one. With check boxes on, -1 would send
    // image 0 and take the box away, so it is treated as 0, which sends 0x1000, the empty box.
    if (s == -1 && v->FCheckboxes) s = 0;
    if (!v->FOwnerData) {
      SetItemState(v->FHandle, i, static_cast<UINT>(s + 1) << 12, LVIS_STATEIMAGEMASK);
      reached = true;
    }
  }
  if (reached) Send(v->FHandle, LVM_REDRAWITEMS, static_cast<WPARAM>(i), static_cast<LPARAM>(i));
}

namespace {

// Sets the fields of row Row that Item's mask names and redraws the row.
void SetRowField(HWND Wnd, int Row, LVITEMW& Item) {
  // Row is -1 when the item is not in the control, in which case there is nothing to set.
  if (Row < 0) return;
  Item.iItem = Row;
  Send(Wnd, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&Item));
  Send(Wnd, LVM_REDRAWITEMS, static_cast<WPARAM>(Row), static_cast<LPARAM>(Row));
}

}  // namespace

// Without a window just the field changes; InsertRow passes the stored indent on when the row is
// made.
void TZNListItem::SetIndent(int Value) {
  if (FIndent == Value) return;
  FIndent = Value;
  TZNCustomListView* v = ListView();
  if (!v || v->FOwnerData || !v->HandleAllocated()) return;
  LVITEMW it;
  it.mask = LVIF_INDENT;
  it.iIndent = Value;
  SetRowField(v->FHandle, GetIndex(), it);
}

// There is no test for an equal value, so the group is sent again each time. InsertRow sends the
// stored number for a new row when the view has groups.
void TZNListItem::SetGroupID(int Value) {
  FGroupID = Value;
  TZNCustomListView* v = ListView();
  if (!v || v->FOwnerData || !v->HandleAllocated()) return;
  LVITEMW it;
  it.mask = LVIF_GROUPID;
  it.iGroupId = Value;
  SetRowField(v->FHandle, GetIndex(), it);
}

// A click on the box changes the row's state image in the control, so for ordinary rows the
// control is asked first. FChecked answers for virtual views, for items without a row and where
// there is no window.
bool TZNListItem::GetChecked() {
  TZNCustomListView* v = ListView();
  if (v && !v->FOwnerData && v->HandleAllocated()) {
    int i = GetIndex();
    if (i >= 0) {
      // Bits 12 to 15 hold the state image number: 1 is the empty box and 2 the ticked one. A
      // state of 0x2000 shifts down to 2 and reads as checked; numbers above 2 count as checked
      // too.
      UINT img = (static_cast<UINT>(Send(v->FHandle, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_STATEIMAGEMASK)) &
                  LVIS_STATEIMAGEMASK) >> 12;
      // No state image at all: the control holds no check for the row.
      if (img != 0) return img != 1;
    }
  }
  return FChecked;
}

void TZNListItem::SetChecked(bool Value) {
  // Compares with the live state and not with FChecked, which may lag behind the user's clicks.
  if (GetChecked() == Value) return;
  FChecked = Value;
  TZNCustomListView* v = ListView();
  if (!v || !v->HandleAllocated()) return;
  int i = GetIndex();
  if (i < 0) return;
  // For ordinary rows the state image is the check, and the control sends its own change notice
  // for it.
  if (!v->FOwnerData) {
    SetItemState(v->FHandle, i, INDEXTOSTATEIMAGEMASK(Value ? 2 : 1), LVIS_STATEIMAGEMASK);
    return;
  }
  // A virtual view's control stores no check for the row. It is redrawn to show the new value and
  // the state change is reported by hand.
  Send(v->FHandle, LVM_REDRAWITEMS, static_cast<WPARAM>(i), static_cast<LPARAM>(i));
  TZNItemStates cur = ConvertStates(static_cast<UINT>(Send(v->FHandle, LVM_GETITEMSTATE, static_cast<WPARAM>(i), 0xFF)));
  // Old and new states are built from the same current bits and differ in isChecked alone, so the
  // report shows no other change.
  TZNItemStates now = Value ? cur | ZNState(isChecked) : cur & ~ZNState(isChecked);
  TZNItemStates old = Value ? cur & ~ZNState(isChecked) : cur | ZNState(isChecked);
  v->OwnerDataStateChange(i, i, old, now);
}

// Index follows kItemStateBits. A bad index, a missing window and an item without a row all read
// as false.
bool TZNListItem::GetState(int Index) {
  TZNCustomListView* v = ListView();
  if (!v || !v->HandleAllocated() || Index < 0 || Index > 4) return false;
  int i = GetIndex();
  if (i < 0) return false;
  UINT bit = kItemStateBits[Index];
  return (Send(v->FHandle, LVM_GETITEMSTATE, static_cast<WPARAM>(i), bit) & bit) != 0;
}

void TZNListItem::SetState(int Index, bool Value) {
  TZNCustomListView* v = ListView();
  if (!v || Index < 0 || Index > 4) return;
  HWND h = v->Handle();
  int i = GetIndex();
  // This test matters: row -1 would apply the state to all rows of the control.
  if (i < 0) return;
  UINT bit = kItemStateBits[Index];
  SetItemState(h, i, Value ? bit : 0, bit);
}

// With PartialOK a row that shows in part is left where it is; otherwise the control scrolls until
// the row is fully in view.
bool TZNListItem::MakeVisible(bool PartialOK) {
  TZNCustomListView* v = ListView();
  if (!v || !v->HandleAllocated()) return false;
  return Send(v->FHandle, LVM_ENSUREVISIBLE, static_cast<WPARAM>(GetIndex()), PartialOK ? 1 : 0) != 0;
}

void TZNListItem::Update() {
  TZNCustomListView* v = ListView();
  if (v && v->HandleAllocated()) Send(v->FHandle, LVM_UPDATE, static_cast<WPARAM>(GetIndex()), 0);
}

// The object is gone on return, so the caller must drop its pointer. The view's temporary item is
// held by FTempItem and must not be freed here, and an item already in its destructor is left
// alone.
void TZNListItem::Delete() {
  TZNCustomListView* v = ListView();
  if (FDeleting || (v && this == v->FTempItem.get())) return;
  delete this;
}

void TZNListItem::SubItemChanged(int Index, bool Following) {
  TZNCustomListView* v = ListView();
  if (!v || v->FOwnerData || !v->HandleAllocated() || FDeleting) return;
  int row = GetIndex();
  if (row < 0) return;
  // The end is inclusive and reaches one past the last text, to clear the column a removed text
  // leaves behind. Deleting sub-item 1 of three leaves a count of 2, so i runs 1 to 2 and columns
  // 2 and 3 are refreshed, the latter now empty.
  int last = Following ? std::max(Index, FSubItems->Count()) : Index;
  for (int i = Index; i <= last; ++i) {
    SetItemTextCallback(v->FHandle, row, i + 1);
    // A width of -1 follows the widest text, so the column is measured again after its text
    // changed.
    if (v->FViewStyle == vsReport && i + 1 < v->FListColumns->Count() &&
        v->FListColumns->GetItem(i + 1)->FWidth == -1)
      v->UpdateColumn(i + 1);
  }
}

// Sends the callback marker for the cell in column Index + 1, so the control asks for the new
// image when it draws. Nothing is sent for virtual rows or without a window.
void TZNListItem::SubItemImageChanged(int Index) {
  TZNCustomListView* v = ListView();
  if (!v || v->FOwnerData || !v->HandleAllocated()) return;
  int row = GetIndex();
  if (row < 0) return;
  LVITEMW it;
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  it.iSubItem = Index + 1;
  it.iImage = I_IMAGECALLBACK;
  Send(v->FHandle, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
}

// ---- TZNListItems ----------------------------------------------------------------------------
TZNListItems::TZNListItems(TZNCustomListView* AOwner, bool AOwnsItems) : FOwnsItems(AOwnsItems), FOwner(AOwner) {
  // Without a view there is no control to keep the items, so the list has to exist from the start.
  // With a view it is made when first needed.
  if (!FOwner) EnsureOwnList();
}

TZNListItems::~TZNListItems() {
  if (FOwnList) {
    // Items delete themselves out of the list; a list that does not own
    // them only lets go.
    if (FOwnsItems) {
      while (FOwnList->Count() > 0) delete static_cast<TZNListItem*>(FOwnList->Last());
    }
    FOwnList->SetOwnsObjects(false);
    FOwnList->Clear();
  }
}

void TZNListItems::EnsureOwnList() {
  if (!FOwnList) FOwnList = std::make_unique<TObjectList>(false);
}

// Tells where the items are. The own list counts when there is no view, or when the view is
// owner-data and a list has been made. Otherwise the items are control rows, saved items, or
// purely virtual rows.
bool TZNListItems::UsesOwnList() const { return !FOwner || (FOwner->FOwnerData && FOwnList); }

TZNListItem* TZNListItems::CreateItem() {
  if (FOwner) {
    TZNListItem* i = FOwner->CreateListItem();
    i->FOwner = this;
    return i;
  }
  return new TZNListItem(this);
}

TZNListItem* TZNListItems::Add() { return AddItem(nullptr, -1); }
TZNListItem* TZNListItems::Insert(int Index) { return AddItem(nullptr, Index); }

// Makes the control row for Item and returns the row number, or a negative one if the control
// refused. The pointer in lParam ties row and object together; GetIndex finds the row by it.
int TZNListItems::InsertRow(TZNListItem* Item, int Index) {
  HWND h = FOwner->Handle();
  LVITEMW it;
  it.mask = LVIF_PARAM | LVIF_IMAGE;
  // A row with an empty caption is inserted without text. SetCaption sends the callback marker
  // later, once there is something to show.
  if (!Item->FCaption.empty()) it.mask |= LVIF_TEXT;
  it.iItem = Index;
  it.pszText = LPSTR_TEXTCALLBACK;
  it.iImage = I_IMAGECALLBACK;
  it.lParam = reinterpret_cast<LPARAM>(Item);
  if (FOwner->FGroups->Count() > 0) {
    it.mask |= LVIF_GROUPID;
    it.iGroupId = Item->FGroupID;
  }
  if (Item->FIndent) {
    it.mask |= LVIF_INDENT;
    it.iIndent = Item->FIndent;
  }
  int row = static_cast<int>(Send(h, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)));
  if (row < 0) return row;
  // Sub-item cells, overlay and state image can be set only once the row exists, so they follow
  // the insertion.
  for (int i = 0; i < Item->FSubItems->Count(); ++i) SetItemTextCallback(h, row, i + 1);
  if (Item->FOverlayIndex >= 0) SetItemState(h, row, static_cast<UINT>(Item->FOverlayIndex + 1) << 8, LVIS_OVERLAYMASK);
  // The state index and the check box share the same bits, so just one of them is written; with
  // check boxes on, the check wins.
  if (Item->FStateIndex >= 0 && !FOwner->FCheckboxes)
    SetItemState(h, row, static_cast<UINT>(Item->FStateIndex + 1) << 12, LVIS_STATEIMAGEMASK);
  if (FOwner->FCheckboxes) SetItemState(h, row, INDEXTOSTATEIMAGEMASK(Item->FChecked ? 2 : 1), LVIS_STATEIMAGEMASK);
  return row;
}

// Puts Item, or a new item if it is null, at Index. A negative Index appends. MoveSelected and
// Reverse pass in items they extracted earlier, which is why FOwner is set again here.
TZNListItem* TZNListItems::AddItem(TZNListItem* Item, int Index) {
  if (!Item) Item = CreateItem();
  Item->FOwner = this;
  if (!FOwner || FOwner->FOwnerData) {
    EnsureOwnList();
    // In the own list an index past the end appends as well.
    if (Index < 0 || Index >= FOwnList->Count()) {
      FOwnList->Add(Item);
      Item->FIndex = FOwnList->Count() - 1;
    } else {
      FOwnList->Insert(Index, Item);
    }
    if (FOwner) {
      // The control learns the new count before the view reports the insertion, unless an update
      // is under way; then EndUpdate sends it.
      Changed();
      FOwner->InsertItem(Item);
    }
    return Item;
  }
  if (Index < 0) Index = GetCount();
  Item->FIndex = InsertRow(Item, Index);
  return Item;
}

// The count comes from whichever store is in use: the own list, the control, the virtual count set
// before the window existed, or the saved items.
int TZNListItems::GetCount() {
  if (UsesOwnList()) return FOwnList->Count();
  if (!FOwner) return 0;
  if (FOwner->HandleAllocated()) return static_cast<int>(Send(FOwner->FHandle, LVM_GETITEMCOUNT, 0, 0));
  if (FOwner->FOwnerData) return FOwner->FOwnerDataCount;
  return static_cast<int>(FOwner->FSavedItems.size());
}

// Has an effect only for owner-data views. Without a window the number is kept in FOwnerDataCount,
// where GetCount finds it.
void TZNListItems::SetCount(int Value) {
  if (!FOwner) return;
  if (!FOwner->FOwnerData) return;
  if (!FOwner->HandleAllocated()) {
    FOwner->FOwnerDataCount = Value;
    return;
  }
  // A count above zero is set without repainting the whole view. Zero is sent without that flag,
  // so the rows that vanish are painted over.
  Send(FOwner->FHandle, LVM_SETITEMCOUNT, static_cast<WPARAM>(Value), Value != 0 ? LVSICF_NOINVALIDATEALL : 0);
  FOwner->FOwnerDataCount = Value;
}

// Passes the own list's length to an owner-data control. While an update is open it does nothing;
// EndUpdate calls it once the nesting count is back at zero.
void TZNListItems::Changed() {
  if (FUpdateCount > 0 || !FOwner || !FOwner->HandleAllocated()) return;
  if (FOwner->FOwnerData && FOwnList) {
    Send(FOwner->FHandle, LVM_SETITEMCOUNT, static_cast<WPARAM>(FOwnList->Count()), 0);
    FOwner->FOwnerDataCount = FOwnList->Count();
    FOwner->Invalidate();
  }
}

TZNListItem* TZNListItems::GetItem(int Index) {
  if (Index < 0) return nullptr;
  if (UsesOwnList()) return Index < FOwnList->Count() ? static_cast<TZNListItem*>(FOwnList->Get(Index)) : nullptr;
  if (!FOwner) return nullptr;
  // Reading an item can create the window, because from here on the answer depends on the control.
  FOwner->HandleNeeded();
  if (FOwner->FOwnerData) {
    LVITEMW it;
    it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE | LVIF_INDENT | LVIF_GROUPID;
    it.iItem = Index;
    return FOwner->GetItem(it);
  }
  return FOwner->ItemOfRow(Index);
}

// Copies the contents of Value into the existing item. The object at Index stays the same and
// Value still belongs to the caller.
void TZNListItems::SetItem(int Index, TZNListItem* Value) {
  if (TZNListItem* i = GetItem(Index)) i->Assign(Value);
}

int TZNListItems::IndexOf(TZNListItem* Value) {
  if (!Value) return -1;
  if (FOwnList) {
    int i = FOwnList->IndexOf(Value);
    if (i >= 0 || UsesOwnList()) return i;
  }
  if (Value->FOwner != this) return -1;
  return Value->GetIndex();
}

// Frees the item when the collection owns its items, and otherwise just drops the pointer from the
// list. An index with no item is ignored.
void TZNListItems::Delete(int Index) {
  if (UsesOwnList()) {
    if (Index < 0 || Index >= FOwnList->Count()) return;
    auto* item = static_cast<TZNListItem*>(FOwnList->Get(Index));
    if (FOwnsItems) delete item;  // runs the deletion handling and leaves the list
    else FOwnList->Delete(Index);
    Changed();
    return;
  }
  if (TZNListItem* i = GetItem(Index)) i->Delete();
}

void TZNListItems::Clear() {
  BeginUpdate();
  try {
    if (FOwnList) {
      if (FOwnsItems)
        while (FOwnList->Count() > 0) delete static_cast<TZNListItem*>(FOwnList->Last());
      FOwnList->Clear();
      // Has no effect yet, because the update opened above is still running; EndUpdate sends the
      // new count.
      Changed();
    }
    if (FOwner) {
      if (FOwner->HandleAllocated()) {
        if (!FOwner->FOwnerData || !FOwnList) Send(FOwner->FHandle, LVM_DELETEALLITEMS, 0, 0);
      } else {
        std::vector<TZNListItem*> saved;
        // The vector is emptied before the items are deleted. Each destructor searches FSavedItems
        // for itself, and would otherwise erase from the vector this loop is walking.
        saved.swap(FOwner->FSavedItems);
        FOwner->FHaveSavedItems = false;
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) delete *it;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Calls nest, and only the outermost one acts: it turns sorting off, freezes self-sizing columns
// and stops painting. Each call needs its EndUpdate, also on an exception, or the view stays
// frozen.
void TZNListItems::BeginUpdate() {
  if (FUpdateCount++ != 0 || !FOwner) return;
  TZNCustomListView* v = FOwner;
  v->FSavedSort = v->FSortType;
  v->FSortType = stNone;
  for (int i = 0; i < v->FListColumns->Count(); ++i) {
    TZNListColumn* c = v->FListColumns->GetItem(i);
    if (c->FWidth < 0) {
      c->FPrivateWidth = c->FWidth;
      if (v->HandleAllocated()) {
        // The column is pinned at its present width so that the control does not measure it for
        // each added row. FWidth stays negative, and by that EndUpdate knows which columns to
        // release.
        int w = static_cast<int>(Send(v->FHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c->FOrderTag), 0));
        Send(v->FHandle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c->FOrderTag), MAKELONG(w, 0));
      }
    }
  }
  if (v->HandleAllocated()) {
    Send(v->FHandle, WM_SETREDRAW, FALSE, 0);
    if (v->FViewStyle == vsReport && v->ValidHeaderHandle()) Send(v->FHeaderHandle, WM_SETREDRAW, FALSE, 0);
  }
}

void TZNListItems::EndUpdate() {
  // A call without a matching BeginUpdate is ignored. The count is already zero when the work
  // below starts, which lets Changed take effect.
  if (FUpdateCount <= 0 || --FUpdateCount != 0 || !FOwner) return;
  TZNCustomListView* v = FOwner;
  // Restored while painting is still off, so the rows are not seen moving.
  v->SetSortType(v->FSavedSort);
  for (int i = 0; i < v->FListColumns->Count(); ++i) {
    TZNListColumn* c = v->FListColumns->GetItem(i);
    // The message takes the width in the low word, so the automatic width -1 goes over as 0xFFFF
    // and the control measures the column once for the whole batch.
    if (c->FWidth < 0 && v->HandleAllocated())
      Send(v->FHandle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c->FOrderTag), MAKELONG(c->FWidth, 0));
  }
  if (!v->HandleAllocated()) return;
  // Held true just while painting is switched back on and the count is sent, and reset on both the
  // normal and the exception path.
  FNoRedraw = true;
  try {
    Send(v->FHandle, WM_SETREDRAW, TRUE, 0);
    Changed();
    ::InvalidateRect(v->FHandle, nullptr, TRUE);
  } catch (...) {
    FNoRedraw = false;
    throw;
  }
  FNoRedraw = false;
  if (v->FViewStyle == vsReport && v->ValidHeaderHandle()) {
    Send(v->FHeaderHandle, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(v->FHeaderHandle, nullptr, TRUE);
  }
}

// Takes the item out without freeing it; the caller then owns it and must add it again or delete
// it. Its FOwner still points at this collection until AddItem sets it anew.
TZNListItem* TZNListItems::Extract(TZNListItem* Item) {
  if (!Item) return nullptr;
  if (FOwnList && FOwnList->IndexOf(Item) >= 0) {
    FOwnList->Extract(Item);
    Changed();
    return Item;
  }
  if (FOwner && FOwner->HandleAllocated() && !FOwner->FOwnerData) {
    int i = Item->GetIndex();
    if (i >= 0) {
      // The row forgets the object first, so its deletion frees nothing.
      LVITEMW it;
      it.mask = LVIF_PARAM;
      it.iItem = i;
      it.lParam = 0;
      Send(FOwner->FHandle, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
      Send(FOwner->FHandle, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
    }
  }
  return Item;
}

// NewIndex is the position after the item has been taken out: in A B C D, moving 0 to 2 gives B C
// A D. With an own list -1 means the last place. For control rows the item is deleted and a new
// one made, so pointers to the old object become invalid; MoveSelected and Reverse keep their
// objects.
void TZNListItems::Move(int CurIndex, int NewIndex) {
  if (UsesOwnList()) {
    if (NewIndex == -1) NewIndex = FOwnList->Count() - 1;
    if (CurIndex < 0 || CurIndex >= FOwnList->Count() || NewIndex < 0 || NewIndex >= FOwnList->Count()) return;
    FOwnList->Move(CurIndex, NewIndex);
    Changed();
    return;
  }
  if (CurIndex == NewIndex) return;
  BeginUpdate();
  FMoving = true;
  try {
    TZNListItem* item = GetItem(CurIndex);
    if (item) {
      // Read now, because the selection belongs to the row and is lost with it.
      bool selected = item->Selected();
      // The copy has no collection, so its setters change fields and send nothing. It must be
      // complete before the original is deleted.
      FTempMoveItem = std::make_unique<TZNListItem>(nullptr);
      FTempMoveItem->Assign(item);
      FTempMoveItem->FChecked = item->GetChecked();
      item->Delete();
      TZNListItem* n = AddItem(nullptr, NewIndex);
      n->Assign(FTempMoveItem.get());
      n->FChecked = !FTempMoveItem->FChecked;  // makes SetChecked send the state
      n->SetChecked(FTempMoveItem->FChecked);
      if (selected) n->SetSelected(true);
      FTempMoveItem.reset();
    }
  } catch (...) {
    FMoving = false;
    FTempMoveItem.reset();
    EndUpdate();
    throw;
  }
  FMoving = false;
  EndUpdate();
}

// Moves the selected items, in their present order, to stand before the row that was at Index.
// Items and rows are collected first, since extracting them shifts the rows behind.
void TZNListItems::MoveSelected(int Index) {
  BeginUpdate();
  FMoving = true;
  try {
    std::vector<TZNListItem*> moved;
    std::vector<int> at;
    for (int i = 0; i < GetCount(); ++i) {
      TZNListItem* it = GetItem(i);
      if (it && it->Selected()) {
        moved.push_back(it);
        at.push_back(i);
      }
    }
    if (FOwner) FOwner->ClearSelection();
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) Extract(*it);
    int count = GetCount();
    // The remaining rows plus the moved ones are the original count, so this catches any Index
    // past the original last row, besides -1, and appends.
    if (Index == -1 || Index > count + static_cast<int>(moved.size()) - 1) {
      for (TZNListItem* it : moved) AddItem(it, -1);
    } else {
      // Index refers to the rows before extraction, so each moved row that stood above it lowers
      // the target by one. In A B C D E with A and C selected and Index 3, the target is 1 and the
      // result is B A C D E, with the pair right before D.
      int target = Index;
      for (int i : at)
        if (i < Index) --target;
      target = std::clamp(target, 0, GetCount());
      // Inserting from last to first at one fixed position keeps the order: C goes in at 1, then A
      // at 1 pushes C to 2.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) AddItem(*it, target);
    }
    // Extraction dropped the old rows and their selection, so it is set again on the new ones.
    for (TZNListItem* it : moved) it->SetSelected(true);
  } catch (...) {
    FMoving = false;
    EndUpdate();
    throw;
  }
  FMoving = false;
  EndUpdate();
}

// The own list is rewritten in place. Control rows are extracted and appended again, which keeps
// the item objects alive, so pointers to them stay valid.
void TZNListItems::Reverse() {
  if (GetCount() == 0) return;
  FMoving = true;
  try {
    if (UsesOwnList()) {
      std::vector<void*> v(FOwnList->List(), FOwnList->List() + FOwnList->Count());
      std::reverse(v.begin(), v.end());
      for (size_t i = 0; i < v.size(); ++i) FOwnList->Put(static_cast<int>(i), v[i]);
      Changed();
    } else {
      BeginUpdate();
      std::vector<TZNListItem*> all;
      // Collected from the last row to the first, so that plain appending yields the reversed
      // order.
      for (int i = GetCount() - 1; i >= 0; --i) all.push_back(GetItem(i));
      for (TZNListItem* it : all) Extract(it);
      for (TZNListItem* it : all) AddItem(it, -1);
      EndUpdate();
    }
  } catch (...) {
    FMoving = false;
    throw;
  }
  FMoving = false;
}

// Returns false when there is nothing to sort, no comparison to use or no window. Without Compare
// the view's OnCompare event decides the order.
bool TZNListItems::CustomSort(TZNLVCompare Compare, LPARAM Data) {
  if (GetCount() == 0) return false;
  TSortContext ctx{FOwner, static_cast<int>(Data)};
  if (!Compare) {
    if (!FOwner || !FOwner->OnCompare) return false;
    Compare = &CALLBACK_CompareByEvent;
    // The callback gets the context in place of the caller's number, which travels inside it as
    // Data. The context is a local, and that suffices because both ways of sorting finish before
    // this method returns.
    Data = reinterpret_cast<LPARAM>(&ctx);
  }
  if (UsesOwnList()) {
    std::vector<TObject*> v;
    for (int i = 0; i < FOwnList->Count(); ++i) v.push_back(static_cast<TObject*>(FOwnList->Get(i)));
    QuickSort(v, 0, static_cast<int>(v.size()) - 1, Compare, Data);
    for (size_t i = 0; i < v.size(); ++i) FOwnList->Put(static_cast<int>(i), v[i]);
    Changed();
    return true;
  }
  // FOwner is set here, since without a view UsesOwnList() is true and the method has returned.
  // The control passes each row's lParam, the item pointer, to Compare.
  if (!FOwner->HandleAllocated()) return false;
  return Send(FOwner->FHandle, LVM_SORTITEMS, static_cast<WPARAM>(Data), reinterpret_cast<LPARAM>(Compare)) != 0;
}

// Replaces the contents with new items that copy the source's; no item object is shared. Assigning
// to itself returns early, because Clear would otherwise empty the source.
void TZNListItems::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TZNListItems*>(Source);
  if (!s) {
    TPersistent::Assign(Source);
    return;
  }
  if (s == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < s->GetCount(); ++i) Add()->Assign(s->GetItem(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- stored form ------------------------------------------------------------------------------
namespace {

void WriteInt(TStream* S, int32_t V) { S->WriteBuffer(&V, 4); }
void WriteByte(TStream* S, uint8_t V) { S->WriteBuffer(&V, 1); }

// Reads within the stream's own bytes: every length and count is checked
// against what is left before anything is allocated.
class TBoundReader {
public:
  explicit TBoundReader(TStream* S) : FStream(S) {}
  int64_t Left() { return FStream->Size() - FStream->Position(); }
  // Throws before anything is read or allocated; What names the part that was cut short in the
  // message.
  void Need(int64_t N, const char16_t* What) {
    if (N < 0 || Left() < N) throw EReadError(Format(u"List view items are damaged: %s is cut short", {WideString(What)}));
  }
  int32_t Int(const char16_t* What) {
    Need(4, What);
    int32_t v;
    FStream->ReadBuffer(&v, 4);
    return v;
  }
  uint8_t Byte(const char16_t* What) {
    Need(1, What);
    uint8_t v;
    FStream->ReadBuffer(&v, 1);
    return v;
  }
  int16_t Short(const char16_t* What) {
    Need(2, What);
    int16_t v;
    FStream->ReadBuffer(&v, 2);
    return v;
  }
  WideString Wide(int Chars, const char16_t* What) {
    Need(static_cast<int64_t>(Chars) * 2, What);
    WideString s(static_cast<size_t>(Chars), u'\0');
    if (Chars) FStream->ReadBuffer(s.data(), Chars * 2);
    return s;
  }
  AnsiString Ansi(int Chars, const char16_t* What) {
    Need(Chars, What);
    AnsiString s(static_cast<size_t>(Chars), '\0');
    if (Chars) FStream->ReadBuffer(s.data(), Chars);
    return s;
  }
  // A count of records of at least MinBytes each.
  int32_t Count(int64_t MinBytes, const char16_t* What) {
    int32_t n = Int(What);
    // The product is taken in 64 bits, so a huge count cannot wrap around and pass. Ten records of
    // 21 bytes need 210 bytes left in the stream.
    if (n < 0 || static_cast<int64_t>(n) * MinBytes > Left())
      throw EReadError(Format(u"List view items are damaged: %s %d does not fit the data", {WideString(What), n}));
    return n;
  }

private:
  TStream* FStream;
};

// Holds one item as read. The readers fill a whole vector of these before the collection is
// touched, so damaged data throws while the present items are still in place.
struct TStoredItem {
  int32_t ImageIndex = -1, StateIndex = -1, OverlayIndex = -1, SubCount = 0;
  intptr_t Data = 0;
  WideString Caption;
  std::vector<WideString> Subs;
  std::vector<int16_t> SubImages;
};

// The five numbers both stored forms begin an item with; the sub-item count
// must fit what is left.
void ReadItemHead(TBoundReader& R, TStoredItem& S) {
  S.ImageIndex = R.Int(u"an item");
  S.StateIndex = R.Int(u"an item");
  S.OverlayIndex = R.Int(u"an item");
  S.SubCount = R.Int(u"an item");
  // A 32-bit number in the stream, widened here with its sign.
  S.Data = R.Int(u"an item");
  // A coarse limit: each sub-item takes at least its length byte, so there cannot be more of them
  // than bytes left.
  if (S.SubCount < 0 || S.SubCount > R.Left())
    throw EReadError(Format(u"List view items are damaged: sub-item count %d does not fit the data", {S.SubCount}));
}

}  // namespace

// Writes a version byte, the size, the count, then each item's five numbers, caption and sub-item
// texts. The sub-item images follow in one block behind the last item. ReadItemData depends on
// exactly this order.
void TZNListItems::WriteItemData(TStream* Stream) {
  int n = GetCount();
  // Lengths are stored in one byte, so texts are cut at 255 characters: a caption of 300
  // characters is stored as 255, taking 510 bytes.
  auto capped = [](const WideString& s) { return static_cast<int32_t>(std::min<size_t>(s.size(), 255)); };
  int32_t size = 0;
  for (int i = 0; i < n; ++i) {
    TZNListItem* it = GetItem(i);
    size += 21 + std::min<int32_t>(static_cast<int32_t>(it->Caption().size() * 2), 510) + 1;
    for (int k = 0; k < it->SubItems()->Count(); ++k)
      size += std::min<int32_t>(static_cast<int32_t>(it->SubItems()->Strings(k).size() * 2), 510) + 3;
  }
  WriteByte(Stream, 1);
  WriteInt(Stream, size);
  WriteInt(Stream, n);
  for (int i = 0; i < n; ++i) {
    TZNListItem* it = GetItem(i);
    WriteInt(Stream, it->ImageIndex());
    WriteInt(Stream, it->StateIndex());
    WriteInt(Stream, it->OverlayIndex());
    WriteInt(Stream, it->SubItems()->Count());
    WriteInt(Stream, static_cast<int32_t>(reinterpret_cast<intptr_t>(it->Data())));
    int32_t c = capped(it->Caption());
    WriteByte(Stream, static_cast<uint8_t>(c));
    Stream->WriteBuffer(it->Caption().data(), c * 2);
    for (int k = 0; k < it->SubItems()->Count(); ++k) {
      const WideString& s = it->SubItems()->Strings(k);
      int32_t l = capped(s);
      WriteByte(Stream, static_cast<uint8_t>(l));
      Stream->WriteBuffer(s.data(), l * 2);
    }
  }
  for (int i = 0; i < n; ++i) {
    TZNListItem* it = GetItem(i);
    for (int k = 0; k < it->SubItems()->Count(); ++k) {
      int16_t img = static_cast<int16_t>(it->SubItems()->ImageIndex(k));
      Stream->WriteBuffer(&img, 2);
    }
  }
}

namespace {

// Replaces the collection's items with the stored ones. Within the update sorting is off, so the
// items go in as stored, and a sort order set on the view is applied at the end.
void StoreItems(TZNListItems* Items, std::vector<TStoredItem>& Stored) {
  Items->BeginUpdate();
  try {
    Items->Clear();
    for (auto& s : Stored) {
      TZNListItem* it = Items->Add();
      it->SetCaption(s.Caption);
      it->SetImageIndex(s.ImageIndex);
      it->SetStateIndex(s.StateIndex);
      it->SetOverlayIndex(s.OverlayIndex);
      it->SetData(reinterpret_cast<void*>(s.Data));
      // Resets the sub-item images, so it must run before the loop that sets them. The loop also
      // stops at the end of the images, which may be fewer than the texts; the others keep -1.
      it->SubItems()->AssignStrings(s.Subs);
      for (size_t k = 0; k < s.SubImages.size() && k < s.Subs.size(); ++k)
        it->SetSubItemImages(static_cast<int>(k), s.SubImages[k]);
    }
  } catch (...) {
    Items->EndUpdate();
    throw;
  }
  Items->EndUpdate();
}

}  // namespace

void TZNListItems::ReadItemData(TStream* Stream) {
  TBoundReader r(Stream);
  uint8_t version = r.Byte(u"the version");
  if (version != 1) throw EReadError(Format(u"List view items are of unknown version %d", {static_cast<int>(version)}));
  // The size is read just to step past it; the counts and the bytes left decide where reading
  // stops.
  r.Int(u"the size");
  // Each item takes its 21-byte record at least.
  int32_t n = r.Count(21, u"the item count");
  std::vector<TStoredItem> stored;
  stored.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    TStoredItem s;
    ReadItemHead(r, s);
    s.Caption = r.Wide(r.Byte(u"a caption"), u"a caption");
    for (int32_t k = 0; k < s.SubCount; ++k) s.Subs.push_back(r.Wide(r.Byte(u"a sub-item"), u"a sub-item"));
    stored.push_back(std::move(s));
  }
  // A second pass is needed because the images come after the last item; the sub-item counts kept
  // in the records tell how many belong to each.
  for (auto& s : stored)
    for (int32_t k = 0; k < s.SubCount; ++k) s.SubImages.push_back(r.Short(u"a sub-item image"));
  StoreItems(this, stored);
}

// The older form has no version byte and holds its texts as ANSI with one byte per character,
// converted on reading. Its size field is used, because it tells whether images follow the texts.
void TZNListItems::ReadOldData(TStream* Stream) {
  TBoundReader r(Stream);
  int64_t start = Stream->Position();
  int32_t size = r.Int(u"the size");
  // The size counts from its own first byte, so 8, the size and count fields alone, is the least
  // possible. Four of those bytes have been read already, hence the - 4.
  if (size < 8 || size - 4 > r.Left())
    throw EReadError(Format(u"List view items are damaged: size %d does not fit the data", {size}));
  int64_t end = start + size;
  int32_t n = r.Count(22, u"the item count");
  std::vector<TStoredItem> stored;
  for (int32_t i = 0; i < n; ++i) {
    TStoredItem s;
    ReadItemHead(r, s);
    s.Caption = AnsiToWide(r.Ansi(r.Byte(u"a caption"), u"a caption"));
    for (int32_t k = 0; k < s.SubCount; ++k) s.Subs.push_back(AnsiToWide(r.Ansi(r.Byte(u"a sub-item"), u"a sub-item")));
    stored.push_back(std::move(s));
  }
  if (Stream->Position() > end)
    throw EReadError(u"List view items are damaged: the items run past their size");
  if (Stream->Position() < end) {
    // The image block is optional. Reading stops at the stated end, and sub-items without a stored
    // image keep -1.
    for (auto& s : stored)
      for (int32_t k = 0; k < s.SubCount && Stream->Position() + 2 <= end; ++k) s.SubImages.push_back(r.Short(u"a sub-item image"));
  }
  StoreItems(this, stored);
}

// ---- columns --------------------------------------------------------------------------------
TZNListColumns::TZNListColumns(TZNCustomListView* AOwner)
    : TCollection([](TCollection* C) { return new TZNListColumn(C); }), FOwner(AOwner) {}

TZNListColumn* TZNListColumns::Add() {
  auto* c = static_cast<TZNListColumn*>(TCollection::Add());
  if (FOwner) FOwner->ReinsertColumns();
  return c;
}

// A null Item means the collection as a whole changed, so all columns are refreshed; otherwise
// just the one.
void TZNListColumns::Update(TCollectionItem* Item) {
  TCollection::Update(Item);
  if (!FOwner) return;
  if (Item) FOwner->UpdateColumn(Item->Index());
  else FOwner->UpdateColumns();
}

TZNListColumn::TZNListColumn(TCollection* Collection) : TCollectionItem(nullptr) {
  // Taken before joining the collection, when Count() does not yet include this column: the fourth
  // column gets tag 3. The tag is the number by which the control knows the column, while Index()
  // is its place in the collection and can change through SetIndex.
  FOrderTag = Collection ? Collection->Count() : 0;
  SetCollection(Collection);
  TZNCustomListView* v = ListView();
  if (v && v->HandleAllocated()) {
    LVCOLUMNW c;
    c.mask = LVCF_FMT | LVCF_WIDTH;
    c.fmt = LVCFMT_LEFT;
    c.cx = FWidth;
    c.iImage = -1;
    Send(v->FHandle, LVM_INSERTCOLUMN, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&c));
  }
}

TZNListColumn::~TZNListColumn() {
  // Must be looked up before SetCollection(nullptr), since ListView() finds the view through the
  // collection.
  TZNCustomListView* v = ListView();
  SetCollection(nullptr);
  if (v && v->HandleAllocated() && !v->FDestroyingView) {
    Send(v->FHandle, LVM_DELETECOLUMN, static_cast<WPARAM>(FOrderTag), 0);
    v->ReinsertColumns();
  }
}

TZNCustomListView* TZNListColumn::ListView() const {
  auto* c = dynamic_cast<TZNListColumns*>(Collection());
  return c ? c->Owner() : nullptr;
}

void TZNListColumn::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TZNListColumn*>(Source);
  if (!s) {
    TCollectionItem::Assign(Source);
    return;
  }
  // The fields are set directly and reported once at the end. FOrderTag is not copied, because it
  // identifies this column in the control.
  FAlignment = s->FAlignment;
  FAutoSize = s->FAutoSize;
  FCaption = s->FCaption;
  FImageIndex = s->FImageIndex;
  FMaxWidth = s->FMaxWidth;
  FMinWidth = s->FMinWidth;
  FTag = s->FTag;
  FWidth = s->FWidth;
  DoChange();
}

WideString TZNListColumn::DisplayName() const { return FCaption.empty() ? TCollectionItem::DisplayName() : FCaption; }

// If any column has a negative width all columns are refreshed, since a self-sizing column may be
// affected by a change in another; otherwise just this one is.
void TZNListColumn::DoChange() {
  TZNCustomListView* v = ListView();
  if (!v) return;
  bool anyAuto = false;
  for (int i = 0; i < Collection()->Count(); ++i)
    if (static_cast<TZNListColumn*>(Collection()->Items(i))->FWidth < 0) anyAuto = true;
  Changed(anyAuto);
}

void TZNListColumn::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  DoChange();
}

void TZNListColumn::SetAutoSize(bool Value) {
  if (FAutoSize == Value) return;
  FAutoSize = Value;
  if (TZNCustomListView* v = ListView()) v->ResizeAutoSizeColumns();
}

void TZNListColumn::SetCaption(const WideString& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  DoChange();
}

void TZNListColumn::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  DoChange();
}

void TZNListColumn::SetMaxWidth(int Value) {
  if (FMaxWidth == Value) return;
  FMaxWidth = Value;
  DoChange();
}

void TZNListColumn::SetMinWidth(int Value) {
  if (FMinWidth == Value) return;
  FMinWidth = Value;
  DoChange();
}

// Reading can update FWidth, because the user may have dragged the divider. The control is asked
// when the width is 0, or in report view for a column that does not size itself. -1 is kept, being
// a mode and not a width.
int TZNListColumn::Width() {
  TZNCustomListView* v = ListView();
  if (v && v->HandleAllocated() &&
      (FWidth == 0 || (!FAutoSize && v->FViewStyle == vsReport && FWidth != -1 && v->ValidHeaderHandle())))
    FWidth = static_cast<int>(Send(v->FHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(FOrderTag), 0));
  return FWidth;
}

void TZNListColumn::SetWidth(int Value) {
  // Negative values are automatic modes and skip the limits. With a minimum of 50 and a maximum of
  // 200, 30 becomes 50 and 500 becomes 200. A maximum of 0 means none, and the maximum is applied
  // last.
  if (Value >= 0) {
    if (Value < FMinWidth) Value = FMinWidth;
    if (FMaxWidth > 0 && Value > FMaxWidth) Value = FMaxWidth;
  }
  if (Value == FWidth) {
    TZNCustomListView* v = ListView();
    // The control may hold another width (the user dragged the divider).
    if (!v || !v->HandleAllocated() || Value < 0) return;
  }
  FWidth = Value;
  DoChange();
}

// Just the display order changes in the control. Each column keeps its tag there, so the sub-item
// texts stay with their columns.
void TZNListColumn::SetIndex(int Value) {
  TCollectionItem::SetIndex(Value);
  TZNCustomListView* v = ListView();
  if (!v || !v->HandleAllocated()) return;
  // Lists the tags in the new order: moving the last of three columns to the front sends 2, 0, 1.
  std::vector<int> order;
  for (int i = 0; i < Collection()->Count(); ++i)
    order.push_back(static_cast<TZNListColumn*>(Collection()->Items(i))->FOrderTag);
  Send(v->FHandle, LVM_SETCOLUMNORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
}

// ---- icon options -------------------------------------------------------------------------------
TZNIconOptions::TZNIconOptions(TZNCustomListView* AOwner) : FListView(AOwner) {
  // The setters use FListView without testing it, so a missing view is refused here.
  if (!AOwner) throw EInvalidOperation(u"Invalid owner");
}

void TZNIconOptions::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TZNIconOptions*>(Source);
  if (!s) {
    TPersistent::Assign(Source);
    return;
  }
  // Set directly rather than through the setters, so the window is made again once and not up to
  // three times.
  FArrangement = s->FArrangement;
  FAutoArrange = s->FAutoArrange;
  FWrapText = s->FWrapText;
  FListView->RecreateWnd();
}

void TZNIconOptions::SetArrangement(TIconArrangement Value) {
  if (FArrangement == Value) return;
  FArrangement = Value;
  FListView->RecreateWnd();
}

void TZNIconOptions::SetAutoArrange(bool Value) {
  if (FAutoArrange == Value) return;
  FAutoArrange = Value;
  FListView->RecreateWnd();
}

void TZNIconOptions::SetWrapText(bool Value) {
  if (FWrapText == Value) return;
  FWrapText = Value;
  FListView->RecreateWnd();
}

// ---- action link -------------------------------------------------------------------------------
TZNListViewActionLink::TZNListViewActionLink(TZNCustomListView* AClient)
    : TListActionLink(AClient), FView(AClient) {}

// The item is added first and filled afterwards. A sort set off by the caption or data may move
// the row, which does no harm because the item is addressed by pointer and not by row.
void TZNListViewActionLink::AddItem(const WideString& Caption, int ImageIndex, void* Data) {
  TZNListItem* it = FView->Items()->Add();
  it->SetCaption(Caption);
  it->SetImageIndex(ImageIndex);
  it->SetData(Data);
}

void TZNListViewActionLink::ClearItems() { FView->Items()->Clear(); }

void TZNListViewActionLink::SetItemIndex(int Value) { FView->SetItemIndex(Value); }

void TZNListViewActionLink::SetImages(TCustomImageList* Value) { FView->SetSmallImages(Value); }
