// The list view's window: creation and styles, item requests, the
// notifications of the control and its header, custom and owner drawing,
// the label editor, selection and lookups.
#include <algorithm>

#include "FTControl/ZNComCtrls.h"
#include "FTControl/ZNComCtrlsInternal.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Gdi.h"
#include "platform/win/controls/UxTheme.h"
#include "platform/win/shell/ShlObj.h"

using namespace zncomctrls;

namespace {

struct TSortContext {
  TZNCustomListView* View;
};

// The control hands over the lParam values of two rows, which are their item objects, and Ctx is
// the view that AlphaSort passed along. A handler in OnCompare decides alone; since r starts at 0,
// a handler that leaves it untouched reports the two rows as equal. Without a handler the captions
// are compared.
int CALLBACK_Alpha(LPARAM A, LPARAM B, LPARAM Ctx) {
  auto* view = reinterpret_cast<TZNCustomListView*>(Ctx);
  auto* a = reinterpret_cast<TZNListItem*>(A);
  auto* b = reinterpret_cast<TZNListItem*>(B);
  if (view->OnCompare) {
    int r = 0;
    view->OnCompare(view, a, b, 0, r);
    return r;
  }
  return WideCompareStr(a->Caption(), b->Caption());
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------
TZNCustomListView::TZNCustomListView(TComponent* AOwner) : TCustomMultiSelectListControl(AOwner) {
  FWidth = 250;
  FHeight = 150;
  FParentColor = false;
  FColor = clWindow;
  FTabStop = true;
  FCanvas.SetControl(this);
  FListColumns = std::make_unique<TZNListColumns>(this);
  FGroups = std::make_unique<TZNListGroups>(this);
  // The list has to exist before the next line: CreateListItem reads FListItems to give the new
  // item its owner. FTempItem is the one item object through which a virtual list without own
  // items answers its requests.
  FListItems.reset(CreateListItems());
  FTempItem.reset(CreateListItem());
  FIconOptions = std::make_unique<TZNIconOptions>(this);
  FWorkAreas = std::make_unique<TZNWorkAreas>(this);
  FDragImage = std::make_unique<TDragImageList>(nullptr, 32, 32);
  // Windows calls a plain procedure, so both member functions are wrapped in instances here. A
  // window may still hold such a pointer as its procedure, so the instances are freed only after
  // the windows are gone or have their old procedures back.
  FEditInstance = fotwin::MakeObjectInstance([this](TMessage& M) { EditWndProc(M); });
  FHeaderInstance = fotwin::MakeObjectInstance([this](TMessage& M) { HeaderWndProc(M); });
  // Every image list role gets a link of its own, so that one can be unregistered without touching
  // the others. They all lead to ImageListChange, which finds the role again from the sender.
  auto link = [this]() {
    auto l = std::make_unique<TChangeLink>();
    l->OnChange = [this](TObject* Sender) { ImageListChange(Sender); };
    return l;
  };
  FLargeChangeLink = link();
  FSmallChangeLink = link();
  FStateChangeLink = link();
  FGroupHeaderChangeLink = link();
  FSkinScrollBar = std::make_unique<TSkinScrollBar>(nullptr, SkinEngine);
  FHeaderCanvas = std::make_unique<TCanvas>();
  LoadSkin();
}

// The order matters. The window goes while FListItems still exists, because destroying it sends
// delete notifications that come back through CNNotify to Delete. Items, columns and groups
// follow, and the window procedure instances are freed only when no window can call them.
TZNCustomListView::~TZNCustomListView() {
  FDestroyingView = true;
  delete FAnimate;
  FAnimate = nullptr;
  delete FEmptyLabel;
  FEmptyLabel = nullptr;
  // The painter of the scroll bars goes first: nothing may call into it.
  WindowProc = [this](TMessage& M) { WndProc(M); };
  if (FHandle) DestroyWindowHandle();
  FSkinScrollBar.reset();
  FHeaderCanvas.reset();
  FGroups.reset();
  FListColumns.reset();
  FTempItem.reset();
  FListItems.reset();
  // Items wait here if DestroyWnd kept them and no new window took them back. They belong to no
  // row, so nothing else would free them. Their owner list is already gone at this point, hence
  // FOwner is cleared before the delete.
  for (auto it = FSavedItems.rbegin(); it != FSavedItems.rend(); ++it) {
    TZNListItem* i = *it;
    i->FOwner = nullptr;
    delete i;
  }
  FSavedItems.clear();
  FIconOptions.reset();
  FWorkAreas.reset();
  // A header window that outlived the list's handle gets its own procedure back before
  // FHeaderInstance is freed; otherwise its next message would jump into released memory.
  if (FHeaderHandle && IsWindow(FHeaderHandle) && FDefHeaderProc)
    SetWindowLongPtrW(FHeaderHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefHeaderProc));
  fotwin::FreeObjectInstance(FEditInstance);
  fotwin::FreeObjectInstance(FHeaderInstance);
  if (FMarkBitmap) DeleteObject(FMarkBitmap);
  FLargeChangeLink.reset();
  FSmallChangeLink.reset();
  FStateChangeLink.reset();
  FGroupHeaderChangeLink.reset();
}

// A handler of OnCreateItemClass can supply a factory for its own item type. If it leaves cls
// empty, or there is no handler, a plain TZNListItem is made. In both cases the current FListItems
// becomes the owner.
TZNListItem* TZNCustomListView::CreateListItem() {
  TZNListItemClass cls;
  if (OnCreateItemClass) OnCreateItemClass(this, cls);
  TZNListItems* owner = FListItems.get();
  return cls ? cls(owner) : new TZNListItem(owner);
}

TZNListItems* TZNCustomListView::CreateListItems() { return new TZNListItems(this, true); }

std::unique_ptr<TControlActionLink> TZNCustomListView::CreateActionLink() {
  return std::make_unique<TZNListViewActionLink>(this);
}

void TZNCustomListView::ActionChange(TObject* Sender, bool CheckDefaults) {
  TCustomMultiSelectListControl::ActionChange(Sender, CheckDefaults);
}

bool TZNCustomListView::StoresItems() {
  return !FOwnerData && !dynamic_cast<TCustomListAction*>(Action()) && FListItems->GetCount() > 0;
}

// ---- the window -------------------------------------------------------------------------------
void TZNCustomListView::CreateParams(TCreateParams& Params) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_LISTVIEW_CLASSES;
  InitCommonControlsEx(&icc);
  TCustomMultiSelectListControl::CreateParams(Params);
  CreateSubClass(Params, WC_LISTVIEW);
  // LVS_SHAREIMAGELISTS keeps the control from destroying its image lists when it goes. They
  // belong to image list components or, with FUseSystemImages, to the shell, and live on after
  // this window.
  Params.Style |= WS_CLIPCHILDREN | LVS_SHAREIMAGELISTS | ViewStyleToStyle(FViewStyle);
  if (FBorderStyle == bsSingle) {
    if (FCtl3D) Params.ExStyle |= WS_EX_CLIENTEDGE;
    else Params.Style |= WS_BORDER;
  }
  if (FIconOptions->Arrangement() == iaLeft) Params.Style |= LVS_ALIGNLEFT;
  // Mind the direction of the tests from here on: the window styles for editing, single selection,
  // wrapping, headers and sorting partly state the opposite of the property. FMultiSelect false
  // sets LVS_SINGLESEL, for instance, and FHideSelection false sets LVS_SHOWSELALWAYS.
  if (!FReadOnly) Params.Style |= LVS_EDITLABELS;
  if (!FMultiSelect) Params.Style |= LVS_SINGLESEL;
  if (!FHideSelection) Params.Style |= LVS_SHOWSELALWAYS;
  if (FIconOptions->AutoArrange()) Params.Style |= LVS_AUTOARRANGE;
  if (!FIconOptions->WrapText()) Params.Style |= LVS_NOLABELWRAP;
  if (!FShowColumnHeaders) Params.Style |= LVS_NOCOLUMNHEADER;
  if (!FColumnClick) Params.Style |= LVS_NOSORTHEADER;
  if (FOwnerData) Params.Style |= LVS_OWNERDATA;
  if (FOwnerDraw) Params.Style |= LVS_OWNERDRAWFIXED;
  if (FNoScroll) Params.Style |= LVS_NOSCROLL;
  // Without these two class styles a change of size invalidates only the newly uncovered part
  // instead of the whole client area, which would flicker.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TZNCustomListView::CreateWnd() {
  TCustomMultiSelectListControl::CreateWnd();
  // The header may have been hooked already through WM_PARENTNOTIFY while the window was being
  // created. Hooking it a second time would store our own procedure as the default one and make it
  // call itself, so the handle is compared first.
  if (HWND h = reinterpret_cast<HWND>(Send(FHandle, LVM_GETHEADER, 0, 0)); h && h != FHeaderHandle) HookHeader(h);
  ResetExStyles();
  COLORREF bk = FTransparent ? CLR_NONE : ColorToRGB(FColor);
  Send(FHandle, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(bk));
  Send(FHandle, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(bk));
  Send(FHandle, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FFont->Color())));
  // For a normal list this message only reserves room for that many rows. For a virtual list the
  // same message sets the real number of rows, so FAllocBy must not be sent there.
  if (FAllocBy > 0 && !FOwnerData) Send(FHandle, LVM_SETITEMCOUNT, static_cast<WPARAM>(FAllocBy), 0);
  if (FHoverTime != -1) Send(FHandle, LVM_SETHOVERTIME, 0, FHoverTime);
  // Columns go in before the rows, so that the sub-items of the rows put back below have columns
  // to stand in.
  ReinsertColumns();
  // Two cases need rows put back after the window was made again: objects kept by DestroyWnd, and
  // a virtual list that had a row count. A list created for the first time takes the other branch.
  if (FHaveSavedItems || (FOwnerData && FOwnerDataCount > 0)) {
    FListItems->BeginUpdate();
    // While FReading is set, InsertItem does not raise OnInsert. The rows are only coming back
    // after a change of window, so the owner must not hear of them as new ones.
    FReading = true;
    try {
      if (FOwnerData) {
        if (FListItems->FOwnList) FListItems->Changed();
        else FListItems->SetCount(FOwnerDataCount);
      } else {
        std::vector<TZNListItem*> saved;
        // The kept objects are moved to a local vector and the flag is lowered before the first
        // insertion. From then on the rows hold them, and the destructor, which frees whatever is
        // left in FSavedItems, must not meet them again.
        saved.swap(FSavedItems);
        FHaveSavedItems = false;
        for (size_t i = 0; i < saved.size(); ++i) {
          // Only the row is new: the objects with their whole texts stay.
          saved[i]->FRowGone = false;
          FListItems->InsertRow(saved[i], static_cast<int>(i));
        }
      }
      Perform(WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 1);
    } catch (...) {
      FReading = false;
      FListItems->EndUpdate();
      throw;
    }
    FReading = false;
    FListItems->EndUpdate();
    // The rows return in their former order, so the index noted by DestroyWnd still names the same
    // row. This waits until the update has ended, because MakeVisible scrolls the list. In a
    // multiple selection only the first selected row comes back.
    if (FSavedSelectedIndex >= 0) {
      if (TZNListItem* it = FListItems->GetItem(FSavedSelectedIndex)) {
        it->SetSelected(true);
        it->MakeVisible(false);
      }
    }
  } else {
    FListItems->Changed();
  }
  FSavedSelectedIndex = -1;
  SetImageLists();
  ResizeAutoSizeColumns();
  if (ThemesOn() && IsWinVista()) SetWindowTheme(FHandle, u"explorer", nullptr);
  if (IsWinXP()) {
    Send(FHandle, LVM_ENABLEGROUPVIEW, FGroupView ? 1 : 0, 0);
    FGroups->ReinsertAll();
  }
  if (FWorkAreas->Count() > 0) FWorkAreas->Apply();
  // The skin's scroll bars are attached late, when styles, rows and groups are in place.
  if (FAttachScrollBar && FSkinScrollBar) FSkinScrollBar->AttachControl(this, false);
  ApplySystemImages();
  if (FTransparent) {
    Send(FHandle, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
    Send(FHandle, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
  }
  UpdateIconSpacing();
  if (IsWinXP() && !FTransparent)
    Send(FHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
}

// Runs both when the window is made again and when the component goes for good. In the first case
// it notes selection, row count, check states and item objects, which CreateWnd then uses to
// rebuild the list. With csDestroying set nothing is kept and the notifications free the items as
// usual.
void TZNCustomListView::DestroyWnd() {
  if (FHandle && !HasState(csDestroying)) {
    // The items stay as objects while the window is made again.
    FSavedSelectedIndex = Selected() ? Selected()->GetIndex() : -1;
    // For a virtual list the count is all there is to keep; CreateWnd sets it again on the new
    // window.
    FOwnerDataCount = FListItems->GetCount();
    for (int i = 0; i < FListColumns->Count(); ++i) FListColumns->GetItem(i)->Width();
    if (!FOwnerData) {
      int n = static_cast<int>(Send(FHandle, LVM_GETITEMCOUNT, 0, 0));
      std::vector<TZNListItem*> saved;
      for (int i = 0; i < n; ++i)
        if (TZNListItem* it = ItemOfRow(i)) {
          // The check state is read while the row still exists and kept in the object, since the
          // state held by the control disappears with the window. Only then is the object marked
          // as having no row.
          it->FChecked = it->GetChecked();
          it->FRowGone = true;
          saved.push_back(it);
        }
      FSavedItems = std::move(saved);
      FHaveSavedItems = true;
    }
    // With this flag up, LVN_DELETEITEM and LVN_DELETEALLITEMS leave the item objects alone.
    // Without it, destroying the window would free the very objects that were just put into
    // FSavedItems.
    FSavingItems = true;
  }
  // The flag has to come down on the failing path as well. If it stayed up, later deletions of
  // rows would no longer free their items.
  try {
    if (FHandle && FGroupView && IsWinXP()) Send(FHandle, LVM_ENABLEGROUPVIEW, 0, 0);
    TCustomMultiSelectListControl::DestroyWnd();
  } catch (...) {
    FSavingItems = false;
    throw;
  }
  FSavingItems = false;
}

void TZNCustomListView::DestroyWindowHandle() {
  // The marks and the scroll timer are tied to this handle, so they are taken down while it is
  // still valid.
  if (FHandle) {
    SetInsertMark(-1, false, nullptr);
    DestroyCaretMark();
    SetAutoScrollTimer(false);
  }
  // An edit still open goes with the list: give it back its own procedure first.
  if (FEditHandle && IsWindow(FEditHandle) && FDefEditProc)
    SetWindowLongPtrW(FEditHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefEditProc));
  FEditHandle = nullptr;
  TCustomMultiSelectListControl::DestroyWindowHandle();
}

void TZNCustomListView::Loaded() {
  TCustomMultiSelectListControl::Loaded();
  LoadSkin();
  ResolveProgressPart();
  // If the window was created before loading ended, group view and groups were set up from
  // unfinished properties, so they are sent once more. Without a window CreateWnd does this later.
  if (HandleAllocated() && IsWinXP()) {
    Send(FHandle, LVM_ENABLEGROUPVIEW, FGroupView ? 1 : 0, 0);
    FGroups->ReinsertAll();
  }
}

// An image list that is being freed must not stay in any field. The tests are independent, not an
// else chain, because one component may fill several roles and then has to leave all of them. The
// setters also take it out of the control.
void TZNCustomListView::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomMultiSelectListControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FLargeImages) SetLargeImages(nullptr);
  if (AComponent == FSmallImages) SetSmallImages(nullptr);
  if (AComponent == FStateImages) SetStateImages(nullptr);
  if (AComponent == FGroupHeaderImages) SetGroupHeaderImages(nullptr);
}

// Shared setter for flags that CreateParams turns into window styles. The control reads those at
// creation, so a real change makes the window again; an equal value returns early to save that
// cost.
void TZNCustomListView::SetRecreateFlag(bool& Flag, bool Value) {
  if (Flag == Value) return;
  Flag = Value;
  RecreateWnd();
}

void TZNCustomListView::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TZNCustomListView::SetCtl3D(bool Value) {
  if (FCtl3D == Value) return;
  FCtl3D = Value;
  // CreateParams looks at FCtl3D only for a single border, so without one the window can stay as
  // it is.
  if (FBorderStyle == bsSingle) RecreateWnd();
}

void TZNCustomListView::SetMultiSelect(bool Value) {
  if (FMultiSelect == Value) return;
  FMultiSelect = Value;
  RecreateWnd();
}

void TZNCustomListView::SetOwnerData(bool Value) {
  if (FOwnerData == Value) return;
  // The rows are cleared while FOwnerData still has its old value, so that they are removed by the
  // rules of the mode that made them. Afterwards the count and the cached item are reset, for
  // neither means anything in the new mode. LVS_OWNERDATA cannot be switched on a living control,
  // hence the new window.
  FListItems->Clear();
  FOwnerData = Value;
  FOwnerDataCount = 0;
  FCachedItem = nullptr;
  if (!Value) FListItems->FOwnList.reset();
  RecreateWnd();
}

void TZNCustomListView::SetSortType(TSortType Value) {
  if (FSortType == Value) return;
  FSortType = Value;
  // Setting the type sorts at once, but stData needs a compare handler to have any order to sort
  // by, while stText and stBoth can fall back on captions. The comparison itself does not look at
  // FSortType: an OnCompare handler is used even with stText.
  if (((Value == stData || Value == stBoth) && OnCompare) || Value == stText || Value == stBoth) AlphaSort();
}

void TZNCustomListView::SetAllocBy(int Value) {
  if (FAllocBy == Value) return;
  FAllocBy = Value;
  if (HandleAllocated() && !FOwnerData) Send(FHandle, LVM_SETITEMCOUNT, static_cast<WPARAM>(Value), 0);
}

int TZNCustomListView::HoverTime() {
  if (HandleAllocated()) return static_cast<int>(Send(FHandle, LVM_GETHOVERTIME, 0, 0));
  return FHoverTime;
}

void TZNCustomListView::SetHoverTime(int Value) {
  FHoverTime = Value;
  if (HandleAllocated()) Send(FHandle, LVM_SETHOVERTIME, 0, Value);
}

// Only the view bits of the style are replaced and all others kept, so the window and its rows
// survive the switch. The columns are sent again because UpdateColumn treats automatic widths
// differently in list and report view.
void TZNCustomListView::SetViewStyle(TViewStyle Value) {
  if (FViewStyle == Value) return;
  FViewStyle = Value;
  if (!HandleAllocated()) return;
  LONG_PTR s = GetWindowLongPtrW(FHandle, GWL_STYLE);
  SetWindowLongPtrW(FHandle, GWL_STYLE, (s & ~static_cast<LONG_PTR>(LVS_TYPEMASK)) | ViewStyleToStyle(Value));
  UpdateColumns();
  if (Value == vsIcon || Value == vsSmallIcon)
    Arrange(FIconOptions->Arrangement() == iaTop ? arAlignTop : arAlignLeft);
  UpdateIconSpacing();
}

// Keeps the size of one icon cell for scrolling and for GetItemsPerPage. The answer packs both
// distances into one number: 0x0050004B gives 75 across from the low word and 80 down from the
// high word. Values below 1 are raised to 1, because the cell size is used as a divisor.
void TZNCustomListView::UpdateIconSpacing() {
  if (HandleAllocated() && (FViewStyle == vsIcon || FViewStyle == vsSmallIcon)) {
    DWORD sp = static_cast<DWORD>(Send(FHandle, LVM_GETITEMSPACING, FViewStyle == vsSmallIcon ? 1 : 0, 0));
    FIconSpacingX = std::max(1, static_cast<int>(LOWORD(sp)));
    FIconSpacingY = std::max(1, static_cast<int>(HIWORD(sp)));
  } else {
    FIconSpacingX = FIconSpacingY = 1;
  }
}

// ---- extended styles and image lists ------------------------------------------------------
void TZNCustomListView::ResetExStyles() {
  if (!HandleAllocated()) return;
  DWORD s = LVS_EX_SUBITEMIMAGES | LVS_EX_INFOTIP;
  if (FCheckboxes && !FOwnerData) s = LVS_EX_CHECKBOXES;
  if (FGridLines) s |= LVS_EX_GRIDLINES;
  if (FHotTrack) s |= LVS_EX_TRACKSELECT;
  if (FRowSelect) s |= LVS_EX_FULLROWSELECT;
  if (FFlatScrollBars) s |= LVS_EX_FLATSB;
  if (FFullDrag) s |= LVS_EX_HEADERDRAGDROP;
  if (FShowWorkAreas) s |= LVS_EX_MULTIWORKAREAS;
  if (FBorderSelect) s |= LVS_EX_BORDERSELECT;
  // The two click styles exclude each other, and the hand pointer wins. Underlining alone leads to
  // two-click activation.
  if (FHotTrackStyles & htHandPoint) s |= LVS_EX_ONECLICKACTIVATE;
  else if (FHotTrackStyles & (htUnderlineHot | htUnderlineCold)) s |= LVS_EX_TWOCLICKACTIVATE;
  if (FHotTrackStyles & htUnderlineHot) s |= LVS_EX_UNDERLINEHOT;
  if (FHotTrackStyles & htUnderlineCold) s |= LVS_EX_UNDERLINECOLD;
  if (IsWinXP() && !FTransparent) s |= LVS_EX_DOUBLEBUFFER;
  // The state pictures go while the check boxes may change them.
  HIMAGELIST state = reinterpret_cast<HIMAGELIST>(Send(FHandle, LVM_GETIMAGELIST, LVSIL_STATE, 0));
  bool own = FStateImages && state == FStateImages->Handle();
  if (own) Send(FHandle, LVM_SETIMAGELIST, LVSIL_STATE, 0);
  // The mask of 0 means that the whole set is replaced, so a flag missing from s is switched off.
  // CreateWnd uses the other form, with a mask, when it wants to touch double buffering alone.
  Send(FHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(s));
  if (own) Send(FHandle, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(FStateImages->Handle()));
}

void TZNCustomListView::SetExStyleFlag(bool& Flag, bool Value) {
  if (Flag == Value) return;
  Flag = Value;
  ResetExStyles();
}

// Switching the extended style lets the control reset the state pictures of its rows, so the
// checks are read before the change and written back after it. They are written back only when
// check boxes are turned on, for otherwise there is nothing to show them.
void TZNCustomListView::SetCheckboxes(bool Value) {
  if (FCheckboxes == Value) return;
  std::vector<bool> checks;
  if (HandleAllocated() && !FOwnerData)
    for (int i = 0; i < FListItems->GetCount(); ++i)
      if (TZNListItem* it = FListItems->GetItem(i)) checks.push_back(it->GetChecked());
  FCheckboxes = Value;
  ResetExStyles();
  if (Value)
    for (size_t i = 0; i < checks.size(); ++i)
      if (TZNListItem* it = FListItems->GetItem(static_cast<int>(i))) {
        // The field is first set to the opposite value, so that SetChecked meets a difference and
        // the row's picture is brought in line even if the check itself did not change.
        it->FChecked = !checks[i];
        it->SetChecked(checks[i]);
      }
}

void TZNCustomListView::SetHotTrackStyles(TListHotTrackStyles Value) {
  if (FHotTrackStyles == Value) return;
  FHotTrackStyles = Value;
  ResetExStyles();
}

void TZNCustomListView::SetBorderSelect(bool Value) {
  if (FBorderSelect == Value) return;
  FBorderSelect = Value;
  ResetExStyles();
  Invalidate();
}

void TZNCustomListView::SetShowWorkAreas(bool Value) {
  if (FShowWorkAreas == Value) return;
  FShowWorkAreas = Value;
  ResetExStyles();
  Invalidate();
}

// Common path of the four image list setters. The old list loses its link and its free
// notification before the new one gets them, so a list that is no longer used cannot call back
// into this view. The control is told last, and only if there is a window; otherwise CreateWnd
// does it through SetImageLists.
void TZNCustomListView::SetImageListOf(TCustomImageList*& Field, TChangeLink* Link, TCustomImageList* Value,
                                       WPARAM Kind) {
  if (Field == Value) return;
  if (Field) {
    Field->UnRegisterChanges(Link);
    Field->RemoveFreeNotification(this);
  }
  Field = Value;
  if (Field) {
    Field->RegisterChanges(Link);
    Field->FreeNotification(this);
  }
  if (!HandleAllocated()) return;
  HIMAGELIST h = Field ? Field->Handle() : nullptr;
  // Taking away an own list uncovers the system pictures again, if they are in use. Only the small
  // and the normal role have such a substitute; state and group header pictures simply become
  // empty.
  if (!h && FUseSystemImages) h = Kind == LVSIL_SMALL ? FSystemSmallImages : Kind == LVSIL_NORMAL ? FSystemLargeImages : nullptr;
  Send(FHandle, LVM_SETIMAGELIST, Kind, reinterpret_cast<LPARAM>(h));
  Invalidate();
}

void TZNCustomListView::SetLargeImages(TCustomImageList* Value) {
  SetImageListOf(FLargeImages, FLargeChangeLink.get(), Value, LVSIL_NORMAL);
}
void TZNCustomListView::SetSmallImages(TCustomImageList* Value) {
  SetImageListOf(FSmallImages, FSmallChangeLink.get(), Value, LVSIL_SMALL);
}
void TZNCustomListView::SetStateImages(TCustomImageList* Value) {
  SetImageListOf(FStateImages, FStateChangeLink.get(), Value, LVSIL_STATE);
}
void TZNCustomListView::SetGroupHeaderImages(TCustomImageList* Value) {
  SetImageListOf(FGroupHeaderImages, FGroupHeaderChangeLink.get(), Value, LVSIL_GROUPHEADER);
}

// Sent when the contents or the handle of a linked list change. The handle may be a new one, so it
// is handed to the control again. The value 99 stands for a sender that fills none of the roles,
// which is ignored.
void TZNCustomListView::ImageListChange(TObject* Sender) {
  if (!HandleAllocated()) return;
  auto* list = dynamic_cast<TCustomImageList*>(Sender);
  if (!list) return;
  WPARAM kind = list == FLargeImages ? LVSIL_NORMAL : list == FSmallImages ? LVSIL_SMALL
              : list == FStateImages ? LVSIL_STATE : list == FGroupHeaderImages ? LVSIL_GROUPHEADER : WPARAM(99);
  if (kind == 99) return;
  Send(FHandle, LVM_SETIMAGELIST, kind, reinterpret_cast<LPARAM>(list->HandleAllocated() ? list->Handle() : nullptr));
}

void TZNCustomListView::SetImageLists() {
  if (!HandleAllocated()) return;
  auto set = [this](TCustomImageList* L, WPARAM K) {
    // Only lists that already have a handle are sent, so that creating the view does not force
    // image lists into being.
    if (L && L->HandleAllocated()) Send(FHandle, LVM_SETIMAGELIST, K, reinterpret_cast<LPARAM>(L->Handle()));
  };
  set(FLargeImages, LVSIL_NORMAL);
  set(FSmallImages, LVSIL_SMALL);
  set(FStateImages, LVSIL_STATE);
  set(FGroupHeaderImages, LVSIL_GROUPHEADER);
}

void TZNCustomListView::SetUseSystemImages(bool Value) {
  if (FUseSystemImages == Value) return;
  FUseSystemImages = Value;
  ApplySystemImages();
}

// The shell returns the handles of its shared image lists, which are fetched once and kept. They
// are not ours to destroy. Lists assigned by the owner take precedence: the shell's pictures go
// only into a role whose own field is empty.
void TZNCustomListView::ApplySystemImages() {
  if (!FUseSystemImages || !HandleAllocated()) return;
  if (!FSystemSmallImages || !FSystemLargeImages) {
    SHFILEINFOW info;
    // The root folder stands where the system drive stood.
    FSystemSmallImages = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(u"/", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    FSystemLargeImages = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(u"/", 0, &info, sizeof(info), SHGFI_SYSICONINDEX));
  }
  if (!FSmallImages && FSystemSmallImages)
    Send(FHandle, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(FSystemSmallImages));
  if (!FLargeImages && FSystemLargeImages)
    Send(FHandle, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(FSystemLargeImages));
}

// ---- columns ----------------------------------------------------------------------------------
void TZNCustomListView::UpdateColumn(int AnIndex) {
  // Sends one column object to the control. AnIndex is the place in the collection, while the
  // control knows the column by FOrderTag; after the user has dragged columns the two can differ,
  // so messages must use the tag.
  if (!HandleAllocated() || AnIndex < 0 || AnIndex >= FListColumns->Count()) return;
  TZNListColumn* col = FListColumns->GetItem(AnIndex);
  LVCOLUMNW c;
  c.mask = LVCF_FMT | LVCF_TEXT | LVCF_IMAGE;
  TAlignment a = col->FAlignment;
  // The first column is sent as left-aligned whatever the object says, because the control does
  // not support another alignment there.
  c.fmt = AnIndex == 0 ? LVCFMT_LEFT : a == taRightJustify ? LVCFMT_RIGHT : a == taCenter ? LVCFMT_CENTER : LVCFMT_LEFT;
  if (col->FImageIndex == -1) {
    c.mask &= ~LVCF_IMAGE;
  } else {
    c.fmt |= LVCFMT_IMAGE | LVCFMT_COL_HAS_IMAGES;
    c.iImage = col->FImageIndex;
  }
  c.pszText = col->FCaption.data();
  // A width of 0 or more is a size in pixels and travels with the other data. Negative widths are
  // requests to size the column automatically; they are not valid in this structure and need a
  // message of their own, sent below after the text is in place.
  if (col->FWidth >= 0) {
    c.mask |= LVCF_WIDTH;
    c.cx = col->FWidth;
  }
  Send(FHandle, LVM_SETCOLUMN, static_cast<WPARAM>(col->FOrderTag), reinterpret_cast<LPARAM>(&c));
  if (col->FWidth < 0) {
    if (FViewStyle == vsList) Send(FHandle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(-1), MAKELONG(col->FWidth, 0));
    else if (FViewStyle == vsReport && !FOwnerData)
      Send(FHandle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(col->FOrderTag), MAKELONG(col->FWidth, 0));
  }
}

void TZNCustomListView::UpdateColumns() {
  // Between the end of a header drag and TakeColumnOrder the collection still has the old order.
  // Updates are held back during that time, so that they do not write over what the user has just
  // arranged.
  if (!HandleAllocated() || FColumnDragged) return;
  for (int i = 0; i < FListColumns->Count(); ++i) UpdateColumn(i);
}

void TZNCustomListView::ReinsertColumns() {
  if (!HandleAllocated()) return;
  // Deletes the first column again and again until the control reports that none is left.
  while (Send(FHandle, LVM_DELETECOLUMN, 0, 0)) {
  }
  for (int i = 0; i < FListColumns->Count(); ++i) {
    TZNListColumn* col = FListColumns->GetItem(i);
    // With fresh columns the control's number and the place in the collection agree again, so the
    // tags are renumbered here.
    col->FOrderTag = i;
    LVCOLUMNW c;
    c.mask = LVCF_FMT | LVCF_WIDTH;
    c.fmt = LVCFMT_LEFT;
    // Columns with an automatic width start with 50 pixels, as an insertion cannot carry a
    // negative width. UpdateColumns below then asks for the real size.
    c.cx = col->FWidth >= 0 ? col->FWidth : 50;
    Send(FHandle, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
  }
  UpdateColumns();
}

// Shares the room left by the fixed columns among those with FAutoSize. With 400 pixels, a fixed
// column of 100 and two automatic ones, each is offered 150. If the first stops at 100, its width
// is taken off the 300 and the second gets 200 in the next round.
void TZNCustomListView::ResizeAutoSizeColumns() {
  if (!HandleAllocated() || FListColumns->Count() == 0) return;
  std::vector<TZNListColumn*> set;
  int space = ClientWidth();
  for (int i = 0; i < FListColumns->Count(); ++i) {
    TZNListColumn* c = FListColumns->GetItem(i);
    if (c->FAutoSize) set.push_back(c);
    else space -= c->Width();
  }
  if (set.empty()) return;
  FListColumns->BeginUpdate();
  try {
    // A round is repeated only if it dropped at least one column from the set, so the loop ends at
    // the latest when the set is empty. If all columns accepted their share, nothing is left to
    // distribute.
    size_t before;
    do {
      before = set.size();
      int n = static_cast<int>(set.size());
      int share = space / n, rest = space % n;
      std::vector<TZNListColumn*> keep;
      for (int i = 0; i < n; ++i) {
        // The first column takes the remainder of the division, so no gap stays at the right: 301
        // pixels over three columns become 101, 100 and 100.
        int want = share + (i == 0 ? rest : 0);
        set[static_cast<size_t>(i)]->SetWidth(want);
        int got = set[static_cast<size_t>(i)]->FWidth;
        if (got != want) space -= got;  // its limits refused the share
        else keep.push_back(set[static_cast<size_t>(i)]);
      }
      set.swap(keep);
    } while (!set.empty() && set.size() < before);
  } catch (...) {
    FListColumns->EndUpdate();
    throw;
  }
  FListColumns->EndUpdate();
}

void TZNCustomListView::ChangeScale(int M, int D) {
  if (M == D || D == 0) return;
  for (int i = 0; i < FListColumns->Count(); ++i) {
    TZNListColumn* c = FListColumns->GetItem(i);
    // Only real pixel widths are scaled: 100 with M 120 and D 96 becomes 125. Negative values are
    // requests for automatic sizing and 0 stays 0, so both are left out.
    if (c->FWidth > 0) c->SetWidth(MulDiv(c->FWidth, M, D));
  }
}

TZNListColumn* TZNCustomListView::GetColumnFromIndex(int Index) {
  // Translates the control's column number into the object. After C was dragged before A and B,
  // the collection reads C, A, B with tags 2, 0, 1, so number 0 finds A in second place. Callers
  // must expect nullptr if no tag matches.
  for (int i = 0; i < FListColumns->Count(); ++i)
    if (FListColumns->GetItem(i)->FOrderTag == Index) return FListColumns->GetItem(i);
  return nullptr;
}

// Brings the collection into the order the user made in the header. The control lists column
// numbers from left to right; with {2, 0, 1} the column tagged 2 goes to place 0. Lookup by tag
// stays correct while the objects are being moved, because moving does not change the tags.
void TZNCustomListView::TakeColumnOrder() {
  if (!HandleAllocated()) return;
  int n = FListColumns->Count();
  std::vector<int> order(static_cast<size_t>(n), 0);
  if (n == 0 || !Send(FHandle, LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(order.data())))
    return;
  FListColumns->BeginUpdate();
  try {
    // The base class version of SetIndex is called on purpose: it only moves the object inside the
    // collection and bypasses whatever the column's own version does.
    for (int pos = 0; pos < n; ++pos)
      if (TZNListColumn* c = GetColumnFromIndex(order[static_cast<size_t>(pos)])) c->TCollectionItem::SetIndex(pos);
  } catch (...) {
    FListColumns->EndUpdate();
    throw;
  }
  FListColumns->EndUpdate();
  if (OnColumnDragged) OnColumnDragged(this);
  // Lowered last, so that the update ended above and the event handler still find UpdateColumns
  // held back. From here on columns are sent to the control again.
  FColumnDragged = false;
}

// ---- item requests ---------------------------------------------------------------------------
TZNListItem* TZNCustomListView::ItemOfRow(int Row) {
  if (!HandleAllocated() || Row < 0) return nullptr;
  LVITEMW it;
  // In a normal list the lParam of a row is the pointer to its item object, and this is the one
  // way back from a row to its object. Rows of a virtual list carry no such pointer.
  it.mask = LVIF_PARAM;
  it.iItem = Row;
  if (!Send(FHandle, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<TZNListItem*>(it.lParam);
}

// Turns a request of the control into an item object. A normal list finds it in lParam or asks for
// the row. A virtual list takes it from its own items if it has them, and otherwise fills
// FTempItem. That object is shared by all requests, so a caller must not keep it: the next request
// overwrites it.
TZNListItem* TZNCustomListView::GetItem(const LVITEMW& Value) {
  if (!FOwnerData) {
    if (Value.mask & LVIF_PARAM) return reinterpret_cast<TZNListItem*>(Value.lParam);
    return ItemOfRow(Value.iItem);
  }
  if (Value.iItem < 0) return nullptr;
  if (FListItems->HasOwnItems()) {
    TObjectList* own = FListItems->FOwnList.get();
    TZNListItem* r = Value.iItem < own->Count() ? static_cast<TZNListItem*>(own->Get(Value.iItem)) : nullptr;
    FCachedItem = r;
    return r;
  }
  TZNListItem* t = FTempItem.get();
  // A request for a sub-item returns the shared item as it was last filled, without asking OnData
  // again. It therefore relies on the request for the same row's main item having come first.
  if (Value.iSubItem != 0) return t;
  t->FIndex = Value.iItem;
  t->FData = reinterpret_cast<void*>(Value.lParam);
  // The shared item still holds the previous row, so texts, objects and picture indexes are
  // emptied before the handler runs. Otherwise a handler that sets only some fields would show
  // leftovers of another row.
  t->FSubItems->FStrings.clear();
  t->FSubItems->FObjects.clear();
  t->FSubItems->FImageIndexes.clear();
  if ((Value.mask & LVIF_TEXT) && Value.pszText && Value.pszText != LPSTR_TEXTCALLBACK) t->FCaption = Value.pszText;
  else t->FCaption.clear();
  t->FImageIndex = (Value.mask & LVIF_IMAGE) ? Value.iImage : -1;
  t->FIndent = (Value.mask & LVIF_INDENT) ? Value.iIndent : 0;
  t->FGroupID = (Value.mask & LVIF_GROUPID) ? Value.iGroupId : 0;
  OwnerDataFetch(t, Value.mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE | LVIF_INDENT | LVIF_GROUPID));
  return t;
}

bool TZNCustomListView::OwnerDataFetch(TZNListItem* Item, unsigned) {
  if (!OnData) return false;
  OnData(this, Item);
  return true;
}

int TZNCustomListView::OwnerDataFind(TItemFind Find, const WideString& FindString, const TPoint& FindPosition,
                                     void* FindData, int StartIndex, TSearchDirection Direction, bool Wrap) {
  // The result stays -1, which tells the control that nothing was found, unless a handler sets an
  // index.
  int r = -1;
  if (OnDataFind) OnDataFind(this, Find, FindString, FindPosition, FindData, StartIndex, Direction, Wrap, r);
  return r;
}

bool TZNCustomListView::OwnerDataHint(int StartIndex, int EndIndex) {
  if (!OnDataHint) return false;
  OnDataHint(this, StartIndex, EndIndex);
  return true;
}

bool TZNCustomListView::OwnerDataStateChange(int StartIndex, int EndIndex, TZNItemStates OldState,
                                             TZNItemStates NewState) {
  if (!OnDataStateChange) return false;
  OnDataStateChange(this, StartIndex, EndIndex, OldState, NewState);
  return true;
}

void TZNCustomListView::GetImageIndex(TZNListItem* Item) {
  if (OnGetImageIndex) OnGetImageIndex(this, Item);
}

// Answers the control's question for what to display. Only the fields named in the mask are filled
// in. Sub-items are numbered from 1 by the control but from 0 in FSubItems, hence the repeated
// minus 1; a sub-item beyond the stored ones gets an empty text.
void TZNCustomListView::GetDispInfo(TZNListItem* Item, LVITEMW& Info) {
  if (!Item) return;
  if (Info.mask & LVIF_TEXT) {
    WideString s;
    if (Info.iSubItem == 0) s = Item->FCaption;
    else if (Info.iSubItem - 1 < Item->FSubItems->Count()) s = Item->FSubItems->Strings(Info.iSubItem - 1);
    // LPSTR_TEXTCALLBACK is a marker and not a buffer, so it must not be written to. The text is
    // cut to fit with its closing zero: with room for 5 characters, "Reports" is returned as
    // "Repo".
    if (Info.pszText && Info.pszText != LPSTR_TEXTCALLBACK && Info.cchTextMax > 0) {
      size_t n = std::min(s.size(), static_cast<size_t>(Info.cchTextMax - 1));
      std::copy(s.begin(), s.begin() + static_cast<ptrdiff_t>(n), Info.pszText);
      Info.pszText[n] = 0;
    }
  }
  if (Info.mask & LVIF_IMAGE) {
    if (Info.iSubItem == 0) {
      // The event gives the owner a last chance to set the picture, so it has to run before the
      // indexes are read. The small list and icon views prefer the separate small index if one is
      // set, and otherwise use the common one.
      GetImageIndex(Item);
      Info.iImage = (FViewStyle == vsSmallIcon || FViewStyle == vsList) && Item->FSmallImageIndex != -1
                        ? Item->FSmallImageIndex
                        : Item->FImageIndex;
      if (FStateImages) {
        // State pictures count from 1 in the control, and 0 means none. Adding 1 turns a
        // StateIndex of -1 into no picture and 0 into the first one.
        Info.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(Item->StateIndex() + 1));
        Info.stateMask |= LVIS_STATEIMAGEMASK;
        Info.mask |= LVIF_STATE;
      }
    } else if (Info.iSubItem - 1 < Item->FSubItems->Count()) {
      int img = Item->FSubItems->ImageIndex(Info.iSubItem - 1);
      if (OnGetSubItemImage) OnGetSubItemImage(this, Item, Info.iSubItem - 1, img);
      Info.iImage = img;
    }
  }
  // Without own state pictures the state bits carry the check box: picture 2 is checked and
  // picture 1 unchecked. The old picture bits are masked out first, so that the two numbers do not
  // mix, and the rest of the state is kept.
  if (!FStateImages && Info.iSubItem == 0 && ((Info.mask & LVIF_STATE) || FCheckboxes)) {
    Info.state = (Info.state & ~LVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(Item->GetChecked() ? 2 : 1);
    Info.stateMask |= LVIS_STATEIMAGEMASK;
    Info.mask |= LVIF_STATE;
  }
  if (Info.mask & LVIF_INDENT) Info.iIndent = Item->FIndent;
  if (Info.mask & LVIF_GROUPID) Info.iGroupId = Item->FGroupID;
}

// ---- deletion, insertion, change ---------------------------------------------------------------
void TZNCustomListView::Delete(TZNListItem* Item) {
  // Deleting an item removes its row, and the control's notification leads back here, so
  // FProcessedDeleting stops the second pass. While rows are being moved they are removed only to
  // be inserted elsewhere, and their objects must survive.
  if (!Item || Item->FProcessedDeleting || (FListItems && FListItems->FMoving)) return;
  if (OnDeletion) OnDeletion(this, Item);
  Item->FProcessedDeleting = true;
  Item->Delete();
}

void TZNCustomListView::InsertItem(TZNListItem* Item) {
  // Moving a row or restoring rows after a change of window inserts them technically, but the
  // owner sees no new item, so the event is left out. The cached item is dropped in any case,
  // since an insertion may shift the indexes.
  if (!FListItems->FMoving && !FReading && OnInsert) OnInsert(this, Item);
  FCachedItem = nullptr;
}

bool TZNCustomListView::CanChange(TZNListItem* Item, int Change) {
  bool allow = true;
  // Without a handler all changes are allowed. The constants are compared as whole values: a
  // notification that combines several kinds matches none of them and goes through without a
  // question.
  if (!OnChanging) return true;
  if (Change == LVIF_TEXT) OnChanging(this, Item, ctText, allow);
  else if (Change == LVIF_IMAGE) OnChanging(this, Item, ctImage, allow);
  else if (Change == LVIF_STATE) OnChanging(this, Item, ctState, allow);
  return allow;
}

void TZNCustomListView::Change(TZNListItem* Item, int Change) {
  if (!OnChange) return;
  if (Change == LVIF_TEXT) OnChange(this, Item, ctText);
  else if (Change == LVIF_IMAGE) OnChange(this, Item, ctImage);
  else if (Change == LVIF_STATE) OnChange(this, Item, ctState);
}

bool TZNCustomListView::CanEdit(TZNListItem* Item) {
  bool allow = true;
  if (OnEditing) OnEditing(this, Item, allow);
  return allow;
}

// The handler receives the text by reference and may change or restore it; whatever it leaves in s
// becomes the caption.
void TZNCustomListView::Edit(const LVITEMW& Item) {
  TZNListItem* it = GetItem(Item);
  if (!it) return;
  WideString s = Item.pszText ? WideString(Item.pszText) : WideString();
  if (OnEdited) OnEdited(this, it, s);
  it->SetCaption(s);
}

void TZNCustomListView::ColClick(TZNListColumn* Column) {
  if (OnColumnClick) OnColumnClick(this, Column);
}

void TZNCustomListView::ColRightClick(TZNListColumn* Column, const TPoint& Point) {
  if (OnColumnRightClick) OnColumnRightClick(this, Column, Point);
}

void TZNCustomListView::DoInfoTip(TZNListItem* Item, WideString& InfoTip) {
  if (OnInfoTip) OnInfoTip(this, Item, InfoTip);
}

// ---- notifications -----------------------------------------------------------------------------
void TZNCustomListView::CNNotify(TMessage& Message) {
  auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
  Message.Result = 0;
  switch (hdr->code) {
    case LVN_ITEMCHANGING: {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
      LVITEMW it;
      it.mask = LVIF_PARAM;
      it.iItem = nm->iItem;
      it.lParam = nm->lParam;
      // A result of TRUE refuses the change, and the control keeps the old state.
      if (!CanChange(GetItem(it), static_cast<int>(nm->uChanged))) Message.Result = TRUE;
      return;
    }
    case LVN_ITEMCHANGED: {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
      LVITEMW it;
      it.mask = LVIF_PARAM;
      it.iItem = nm->iItem;
      it.lParam = nm->lParam;
      TZNListItem* item = GetItem(it);
      Change(item, static_cast<int>(nm->uChanged));
      // Selection is reported by comparing old and new state, so OnSelectItem is raised only when
      // the selected bit really flips. A change of focus alone passes here without an event.
      if (nm->uChanged == LVIF_STATE) {
        if ((nm->uOldState & LVIS_SELECTED) && !(nm->uNewState & LVIS_SELECTED)) {
          if (OnSelectItem) OnSelectItem(this, item, false);
        } else if (!(nm->uOldState & LVIS_SELECTED) && (nm->uNewState & LVIS_SELECTED)) {
          if (OnSelectItem) OnSelectItem(this, item, true);
        }
        if (FActionLink && (nm->uNewState & LVIS_SELECTED)) ChoseItem();
      }
      return;
    }
    case LVN_INSERTITEM: {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
      InsertItem(FListItems->GetItem(nm->iItem));
      return;
    }
    case LVN_DELETEITEM: {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
      // While DestroyWnd saves the items, the rows disappear but the objects stay. In the normal
      // case FRowGone is set first, because the control is already taking this row away itself.
      if (!FSavingItems) {
        auto* item = reinterpret_cast<TZNListItem*>(nm->lParam);
        if (item) item->FRowGone = true;
        Delete(item);
      }
      Message.Result = TRUE;
      return;
    }
    case LVN_DELETEALLITEMS: {
      if (!FSavingItems && !FOwnerData) {
        // The TRUE returned below stops the control from sending a separate delete notification
        // for each row, so all objects have to be dealt with here while their rows can still be
        // asked. Going from the last row to the first keeps the remaining indexes valid.
        for (int i = static_cast<int>(Send(FHandle, LVM_GETITEMCOUNT, 0, 0)) - 1; i >= 0; --i) {
          TZNListItem* item = ItemOfRow(i);
          if (item) item->FRowGone = true;
          Delete(item);
        }
      }
      Message.Result = TRUE;
      return;
    }
    case LVN_BEGINLABELEDIT: {
      auto* nm = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      if (!CanEdit(GetItem(nm->item))) {
        Message.Result = TRUE;
        return;
      }
      // The control has created its edit window by now, so it can be hooked to bring its keys to
      // the list's own events.
      HookEditor(reinterpret_cast<HWND>(Send(FHandle, LVM_GETEDITCONTROL, 0, 0)));
      return;
    }
    case LVN_ENDLABELEDIT: {
      // A null text means that the edit was cancelled: the caption stays and OnEdited is not
      // raised.
      auto* nm = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      // The edit is still alive here: it leaves the hook at WM_NCDESTROY, which must reach its own
      // procedure (that frees the control behind it).
      if (nm->item.pszText && nm->item.iItem != -1) Edit(nm->item);
      return;
    }
    case LVN_COLUMNCLICK: {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
      ColClick(GetColumnFromIndex(nm->iSubItem));
      return;
    }
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
      // LButtonDown sets FDragIndex to -1 before it lets the control handle the press and reads it
      // afterwards. This is how it learns that the mouse was moved far enough for a drag.
      FDragIndex = reinterpret_cast<NMLISTVIEW*>(hdr)->iItem;
      return;
    case LVN_ODCACHEHINT: {
      auto* nm = reinterpret_cast<NMLVCACHEHINT*>(hdr);
      OwnerDataHint(nm->iFrom, nm->iTo);
      return;
    }
    case LVN_ODSTATECHANGED: {
      auto* nm = reinterpret_cast<NMLVODSTATECHANGE*>(hdr);
      OwnerDataStateChange(nm->iFrom, nm->iTo, ConvertStates(nm->uOldState), ConvertStates(nm->uNewState));
      return;
    }
    case LVN_ODFINDITEM: {
      auto* nm = reinterpret_cast<NMLVFINDITEMW*>(hdr);
      // The flags of the request decide which field carries the value: lParam for data, a point
      // and a direction key for the nearest item, and a string otherwise. The others keep their
      // neutral defaults for the handler.
      TItemFind kind = ItemFindKind(nm->lvfi.flags);
      WideString s;
      TPoint p;
      void* data = nullptr;
      TSearchDirection dir = sdAll;
      if (kind == ifData) data = reinterpret_cast<void*>(nm->lvfi.lParam);
      else if (kind == ifNearest) {
        p = TPoint(nm->lvfi.pt);
        dir = KeyDirection(nm->lvfi.vkDirection);
      } else if (nm->lvfi.psz) {
        s = nm->lvfi.psz;
      }
      Message.Result = OwnerDataFind(kind, s, p, data, nm->iStart, dir, (nm->lvfi.flags & LVFI_WRAP) != 0);
      return;
    }
    case LVN_GETDISPINFO: {
      auto* nm = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      GetDispInfo(GetItem(nm->item), nm->item);
      return;
    }
    case LVN_GETINFOTIP: {
      auto* nm = reinterpret_cast<NMLVGETINFOTIPW*>(hdr);
      // A virtual list fills the tip from the item here, cut to the given buffer in the same way
      // as in GetDispInfo.
      if (FOwnerData) {
        if (TZNListItem* it = FListItems->GetItem(nm->iItem)) {
          WideString s;
          if (nm->iSubItem > 0) s = nm->iSubItem - 1 < it->FSubItems->Count() ? it->FSubItems->Strings(nm->iSubItem - 1) : WideString();
          else s = it->FCaption;
          if (nm->pszText && nm->cchTextMax > 0) {
            size_t n = std::min(s.size(), static_cast<size_t>(nm->cchTextMax - 1));
            std::copy(s.begin(), s.begin() + static_cast<ptrdiff_t>(n), nm->pszText);
            nm->pszText[n] = 0;
          }
        }
      }
      if (OnInfoTip && Application) {
        POINT pt;
        GetCursorPos(&pt);
        Application->ActivateHint(pt);
      }
      return;
    }
    case NM_CUSTOMDRAW:
      Message.Result = DoCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(hdr));
      return;
    case NM_CLICK:
      // Set while the control handles a press in its own loop. LButtonDown and MouseUp read it to
      // tell a finished click from a press still under way.
      FClicked = true;
      return;
    case NM_RCLICK:
      FRClicked = true;
      return;
    default:
      return;
  }
}

// Runs before the control sees the header's message; WndProc passes the handled codes on
// afterwards. Values written into the record here are therefore the ones the control works with.
void TZNCustomListView::HeaderNotify(NMHDR* Hdr, TMessage& Message) {
  switch (Hdr->code) {
    case HDN_ENDTRACK: {
      auto* nm = reinterpret_cast<NMHEADERW*>(Hdr);
      if (nm->pitem && (nm->pitem->mask & HDI_WIDTH)) {
        if (TZNListColumn* c = GetColumnFromIndex(nm->iItem)) {
          int w = nm->pitem->cxy;
          // The dragged width is kept within the column's limits and also written back, so that
          // control and object agree. With a minimum of 30, a width of 10 becomes 30. A maximum of
          // 0 or less means that there is none.
          if (w <= c->FMinWidth) w = c->FMinWidth;
          if (c->FMaxWidth > 0 && w >= c->FMaxWidth) w = c->FMaxWidth;
          nm->pitem->cxy = w;
          c->FWidth = w;
        }
      }
      break;
    }
    case HDN_DIVIDERDBLCLICK: {
      auto* nm = reinterpret_cast<NMHEADERW*>(Hdr);
      if (TZNListColumn* c = GetColumnFromIndex(nm->iItem)) {
        c->FWidth = static_cast<int>(Send(FHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nm->iItem), 0));
        if (IsCustomDrawn(dtControl, cdPrePaint)) Invalidate();
      }
      break;
    }
    case HDN_ENDDRAG:
      FColumnDragged = true;
      break;
    case NM_RCLICK: {
      POINT p;
      GetCursorPos(&p);
      HWND under = WindowFromPoint(p);
      if (under && ClassNameOf(under) == WC_HEADER) {
        POINT hp = p;
        ::ScreenToClient(under, &hp);
        HDHITTESTINFO hi;
        hi.pt = hp;
        hi.pt.x += GetScrollPos(FHandle, SB_HORZ);
        Send(under, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi));
        if (hi.iItem >= 0) {
          POINT cp = p;
          ::ScreenToClient(FHandle, &cp);
          ColRightClick(GetColumnFromIndex(hi.iItem), TPoint(cp));
        }
      }
      break;
    }
    default:
      break;
  }
  (void)Message;
}

// ---- custom draw ------------------------------------------------------------------------------
bool TZNCustomListView::IsCustomDrawn(TCustomDrawTarget Target, TCustomDrawStage Stage) {
  // Tells the control which drawing notifications are wanted. A wider target answers yes if a
  // narrower one has a handler, because the control offers sub-items only after it was asked to
  // notify for the items, and these only after the view. The progress column counts as a drawn
  // sub-item in report view.
  if (Stage == cdPrePaint) {
    if (Target == dtSubItem && FViewStyle == vsReport && FProgressColumn != -1) return true;
    switch (Target) {
      case dtControl:
        return OnCustomDraw || OnCustomDrawItem || OnCustomDrawSubItem || OnAdvancedCustomDraw ||
               OnAdvancedCustomDrawItem || OnAdvancedCustomDrawSubItem || IsCustomDrawn(dtSubItem, cdPrePaint);
      case dtItem:
        return OnCustomDrawItem || OnCustomDrawSubItem || OnAdvancedCustomDrawItem || OnAdvancedCustomDrawSubItem ||
               IsCustomDrawn(dtSubItem, cdPrePaint);
      case dtSubItem:
        return OnCustomDrawSubItem || OnAdvancedCustomDrawSubItem;
    }
  }
  // The simple events exist only for the stage before painting; later and erasing stages can be
  // served by the advanced events alone.
  switch (Target) {
    case dtControl:
      return OnAdvancedCustomDraw || OnAdvancedCustomDrawItem || OnAdvancedCustomDrawSubItem;
    case dtItem:
      return OnAdvancedCustomDrawItem || OnAdvancedCustomDrawSubItem;
    case dtSubItem:
      return static_cast<bool>(OnAdvancedCustomDrawSubItem);
  }
  return false;
}

// Both events share one result, and the advanced one runs second, so it can overrule the simple
// one. False means that the handler has drawn and the control should not.
bool TZNCustomListView::CustomDraw(const TRect& ARect, TCustomDrawStage Stage) {
  bool d = true;
  if (Stage == cdPrePaint && OnCustomDraw) OnCustomDraw(this, ARect, d);
  if (OnAdvancedCustomDraw) OnAdvancedCustomDraw(this, ARect, Stage, d);
  return d;
}

bool TZNCustomListView::CustomDrawItem(TZNListItem* Item, TCustomDrawState State, TCustomDrawStage Stage) {
  bool d = true;
  if (Stage == cdPrePaint && OnCustomDrawItem) OnCustomDrawItem(this, Item, State, d);
  if (OnAdvancedCustomDrawItem) OnAdvancedCustomDrawItem(this, Item, State, Stage, d);
  return d;
}

bool TZNCustomListView::CustomDrawSubItem(TZNListItem* Item, int SubItem, TCustomDrawState State,
                                          TCustomDrawStage Stage) {
  bool d = true;
  if (Stage == cdPrePaint && OnCustomDrawSubItem) OnCustomDrawSubItem(this, Item, SubItem, State, d);
  if (OnAdvancedCustomDrawSubItem) OnAdvancedCustomDrawSubItem(this, Item, SubItem, State, Stage, d);
  // The progress bar is drawn only if the handlers left the cell to the default. Returning false
  // afterwards keeps the control from painting its text over the bar.
  if (d && Stage == cdPrePaint && DrawProgressColumn(Item, SubItem)) d = false;
  return d;
}

void TZNCustomListView::FreeCustomDrawFont() {
  if (!FOurFont) return;
  // A font must not be deleted while it is selected into a device context, so the former font goes
  // back first.
  if (FCanvas.HandleAllocated() && FStockFont) SelectObject(FCanvas.Handle(), FStockFont);
  DeleteObject(FOurFont);
  FOurFont = nullptr;
  FStockFont = nullptr;
}

// Translates one drawing notification into the events and their outcome into the control's return
// flags. The view's first stage announces which later notifications are wanted; item and sub-item
// stages then call the handlers and hand changed colours and fonts back in the record.
LRESULT TZNCustomListView::DoCustomDraw(NMLVCUSTOMDRAW& R) {
  FCanvas.Lock();
  FDrawRecord = &R;
  // The cleanup sits in a destructor because this method returns from many places and handlers may
  // throw. The canvas must not keep the borrowed device context, and its change events must not
  // fire into this view once the call is over.
  struct TUnlock {
    TControlCanvas& C;
    NMLVCUSTOMDRAW*& Rec;
    ~TUnlock() {
      Rec = nullptr;
      C.Font()->OnChange = nullptr;
      C.Brush()->OnChange = nullptr;
      C.SetHandle(nullptr);
      C.Unlock();
    }
  } unlock{FCanvas, FDrawRecord};
  const DWORD stage = R.nmcd.dwDrawStage;
  TCustomDrawStage st = CustomDrawStage(stage);
  // Prepares the canvas for a handler. The change events are off while font and brush get the
  // view's defaults, so FCanvasChanged afterwards shows changes made by the handler and not those
  // made here.
  auto bind = [&]() {
    FCanvas.Font()->OnChange = nullptr;
    FCanvas.Brush()->OnChange = nullptr;
    FCanvas.SetHandle(R.nmcd.hdc);
    FCanvas.Font()->Assign(FFont.get());
    FCanvas.Brush()->Assign(Brush());
    FCanvasChanged = false;
    FCanvas.Font()->OnChange = [this](TObject*) { FCanvasChanged = true; };
    FCanvas.Brush()->OnChange = [this](TObject*) { FCanvasChanged = true; };
  };
  if (!(stage & CDDS_ITEM)) {
    if (st == cdPrePaint) {
      LRESULT r = CDRF_DODEFAULT;
      if (IsCustomDrawn(dtControl, cdPrePaint)) {
        bind();
        if (!CustomDraw(ClientRect(), cdPrePaint)) return CDRF_SKIPDEFAULT;
      }
      if (IsCustomDrawn(dtItem, cdPrePaint) || IsCustomDrawn(dtItem, cdPreErase)) r |= CDRF_NOTIFYITEMDRAW;
      if (IsCustomDrawn(dtItem, cdPostPaint)) r |= CDRF_NOTIFYPOSTPAINT;
      if (IsCustomDrawn(dtItem, cdPostErase)) r |= CDRF_NOTIFYPOSTERASE;
      if (IsCustomDrawn(dtSubItem, cdPrePaint) || IsCustomDrawn(dtSubItem, cdPostPaint)) r |= CDRF_NOTIFYSUBITEMDRAW;
      return r;
    }
    if (IsCustomDrawn(dtControl, st)) {
      bind();
      CustomDraw(ClientRect(), st);
    }
    return CDRF_DODEFAULT;
  }
  const bool sub = (stage & CDDS_SUBITEM) != 0;
  // Sub-item 0 is the item itself and has been served by the item stage; handling it here would
  // raise events for it as a sub-item.
  if (sub && R.iSubItem == 0) return CDRF_DODEFAULT;
  LVITEMW req;
  req.iItem = static_cast<int>(R.nmcd.dwItemSpec);
  // A virtual list has no object behind the row, so the request names the fields that OnData
  // should fill. In a normal list the record already carries the object.
  if (FOwnerData) {
    req.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  } else {
    req.mask = LVIF_PARAM;
    req.lParam = R.nmcd.lItemlParam;
  }
  TZNListItem* item = GetItem(req);
  TCustomDrawState state = CustomDrawState(R.nmcd.uItemState);
  TCustomDrawTarget target = sub ? dtSubItem : dtItem;
  bind();
  auto call = [&](TCustomDrawStage s) {
    return sub ? CustomDrawSubItem(item, R.iSubItem, state, s) : CustomDrawItem(item, state, s);
  };
  LRESULT r = CDRF_DODEFAULT;
  if (st == cdPrePaint) {
    if (!call(cdPrePaint)) return CDRF_SKIPDEFAULT;
    // The control paints the text itself, so colours and font chosen by the handler have to reach
    // it through the record and the device context. If nothing was changed, the control's own
    // colours are left alone.
    if (FCanvasChanged) {
      FCanvasChanged = false;
      R.clrText = ColorToRGB(FCanvas.Font()->Color());
      R.clrTextBk = ColorToRGB(FCanvas.Brush()->Color());
      LOGFONTW lf;
      if (GetObjectW(FCanvas.Font()->Handle(), sizeof(lf), &lf)) {
        FreeCustomDrawFont();
        FOurFont = CreateFontIndirectW(&lf);
        // The font that was selected before is remembered, because it must be put back before ours
        // can be deleted. CDRF_NEWFONT tells the control that the font in the device context has
        // changed.
        FStockFont = SelectObject(R.nmcd.hdc, FOurFont);
        r |= CDRF_NEWFONT;
      }
    }
    if (IsCustomDrawn(target, cdPostPaint)) r |= CDRF_NOTIFYPOSTPAINT;
    if (IsCustomDrawn(target, cdPostErase)) r |= CDRF_NOTIFYPOSTERASE;
    if (!sub && IsCustomDrawn(dtSubItem, cdPrePaint)) r |= CDRF_NOTIFYSUBITEMDRAW;
    return r;
  }
  call(st);
  if (st == cdPostPaint && FOurFont) {
    SelectObject(R.nmcd.hdc, FStockFont);
    DeleteObject(FOurFont);
    FOurFont = nullptr;
    FStockFont = nullptr;
  }
  return r;
}

void TZNCustomListView::DrawItem(TZNListItem* Item, const TRect& Rect, TOwnerDrawState State) {
  if (OnDrawItem) {
    OnDrawItem(this, Item, Rect, State);
    return;
  }
  FCanvas.FillRect(Rect);
  if (Item) FCanvas.TextOut(Rect.Left + 2, Rect.Top, Item->Caption());
}

void TZNCustomListView::CNDrawItem(TMessage& Message) {
  auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
  int saved = SaveDC(dis->hDC);
  FCanvas.Lock();
  try {
    FCanvas.SetHandle(dis->hDC);
    FCanvas.Font()->Assign(FFont.get());
    FCanvas.Brush()->Assign(Brush());
    TRect r(dis->rcItem);
    // An itemID of -1 means that there is no row to draw, as in an empty list; the area is only
    // filled.
    if (static_cast<int>(dis->itemID) == -1) {
      FCanvas.FillRect(r);
    } else {
      LVITEMW it;
      it.mask = LVIF_PARAM;
      it.iItem = static_cast<int>(dis->itemID);
      it.lParam = static_cast<LPARAM>(dis->itemData);
      if (FOwnerData) it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
      DrawItem(GetItem(it), r, OwnerDrawState(dis->itemState));
    }
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    FCanvas.Unlock();
    RestoreDC(dis->hDC, saved);
    throw;
  }
  // The canvas lets go of the device context before the saved state is restored. The failing path
  // above does the same in the same order, as a handler may throw in the middle of drawing.
  FCanvas.SetHandle(nullptr);
  FCanvas.Unlock();
  RestoreDC(dis->hDC, saved);
  Message.Result = TRUE;
}

// ---- the label editor ----------------------------------------------------------------------
void TZNCustomListView::HookEditor(HWND Edit) {
  FEditHandle = Edit;
  if (!Edit) return;
  // The edit's own procedure has to be stored before it is replaced, since EditWndProc passes on
  // to it whatever it does not consume. A null handle is recorded too and simply means that
  // nothing is hooked.
  FDefEditProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(Edit, GWLP_WNDPROC));
  SetWindowLongPtrW(Edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FEditInstance));
}

// Keys typed into the label editor go through the list's key events first. A handler can swallow a
// key or replace it; a replaced one is written back into the message before the edit sees it.
// Everything else goes on to the edit's own procedure.
void TZNCustomListView::EditWndProc(TMessage& Message) {
  try {
    switch (Message.Msg) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        WORD key = static_cast<WORD>(Message.WParam);
        if (DoKeyDown(key, KeyboardStateToShiftState())) return;
        Message.WParam = key;
        break;
      }
      case WM_KEYUP: {
        WORD key = static_cast<WORD>(Message.WParam);
        if (OnKeyUp) {
          OnKeyUp(this, key, KeyboardStateToShiftState());
          if (key == 0) return;
          Message.WParam = key;
        }
        break;
      }
      case WM_CHAR: {
        WideChar c = static_cast<WideChar>(Message.WParam);
        if (DoKeyPress(c)) return;
        Message.WParam = c;
        break;
      }
      case CN_KEYDOWN:
      case CN_CHAR:
      case CN_SYSKEYDOWN:
      case CN_SYSCHAR:
        // These reflected key messages are meant for a control of the framework, which the plain
        // edit window is not, so the list handles them in its place.
        WndProc(Message);
        return;
      default:
        break;
    }
    // Handle and procedure are copied because the field is cleared below when the window goes, and
    // this last message still has to reach the edit's own procedure.
    HWND edit = FEditHandle;
    WNDPROC prev = FDefEditProc;
    if (Message.Msg == WM_NCDESTROY && edit) {
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
      FEditHandle = nullptr;
    }
    if (prev && edit) Message.Result = CallWindowProcW(prev, edit, Message.Msg, Message.WParam, Message.LParam);
  } catch (...) {
    // An exception must not travel through the window system that called this procedure, so it
    // ends here and is shown by the application.
    if (Application) Application->HandleException(this);
  }
}

bool TZNCustomListView::IsEditing() {
  HWND e = HandleAllocated() ? reinterpret_cast<HWND>(Send(FHandle, LVM_GETEDITCONTROL, 0, 0)) : nullptr;
  return e && IsWindowVisible(e);
}

// ---- messages -------------------------------------------------------------------------------
void TZNCustomListView::LButtonDown(TMessage& Message) {
  // The control runs a loop of its own while the button is down and only returns once it was
  // released or a drag began. The fields reset here are set by notifications during that loop and
  // tell afterwards which of the two happened.
  SetFocus();
  FClicked = false;
  FDragIndex = -1;
  TDragMode mode = FDragMode;
  // The control holds the mouse until the button is up or a drag began.
  FDragMode = dmManual;
  try {
    TCustomMultiSelectListControl::WndProc(Message);
  } catch (...) {
    FDragMode = mode;
    throw;
  }
  FDragMode = mode;
  // Handlers called during the press may have destroyed the window, so the handle is checked
  // before it is used again.
  if (!HandleAllocated()) return;
  POINT p;
  GetCursorPos(&p);
  ::ScreenToClient(FHandle, &p);
  if (mode == dmAutomatic && FDragIndex >= 0) {
    TZNListItem* under = GetItemAt(p.x, p.y);
    TShiftState shift = KeysToShiftState(Message.WParam);
    // An automatic drag starts on a selected item, or in a multiple selection if neither Shift nor
    // Ctrl is held, because those keys extend the selection.
    if ((under && under->Selected()) || (FMultiSelect && !(shift & (ssShift | ssCtrl)))) {
      BeginDrag(false);
      return;
    }
  }
  // A result of GetKeyState below 0 means that the button is still down. Otherwise the release was
  // swallowed by the control's loop and is sent again, so that the component's mouse events come
  // in pairs.
  if (FClicked || GetKeyState(VK_LBUTTON) >= 0) {
    // The control took the release: the component sees it now.
    Perform(WM_LBUTTONUP, 0, MAKELONG(p.x, p.y));
  }
}

void TZNCustomListView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // A click that ended on empty space after the control reported it raises no event; a release
  // over an item does so in any case.
  if (GetItemAt(X, Y) || !FClicked) TCustomMultiSelectListControl::MouseUp(Button, Shift, X, Y);
}

void TZNCustomListView::Resize() {
  TCustomMultiSelectListControl::Resize();
  PositionEmptyLabel();
}

void TZNCustomListView::HintShow(TMessage& Message) {
  if (!OnInfoTip) {
    TCustomMultiSelectListControl::WndProc(Message);
    return;
  }
  auto* info = reinterpret_cast<THintInfo*>(Message.LParam);
  TZNListItem* item = GetItemAt(info->CursorPos.X, info->CursorPos.Y);
  if (!item) return;
  // The caption is only the starting text; the handler may replace it. The row's bounds are
  // converted to screen coordinates, so that the hint stays as long as the mouse remains over this
  // row.
  WideString tip = item->Caption();
  DoInfoTip(item, tip);
  info->HintStr = tip;
  TRect b = item->DisplayRect(drBounds);
  TPoint tl = ClientToScreen(TPoint(b.Left, b.Top));
  TPoint br = ClientToScreen(TPoint(b.Right, b.Bottom));
  info->CursorRect = TRect(tl.X, tl.Y, br.X, br.Y);
  info->HintMaxWidth = ClientWidth();
  Message.Result = 0;
}

// Messages that need other treatment are caught here; those that break out of the switch go to the
// base class at the end. Some cases call the base first and then act, because they need the state
// the control has after the message.
void TZNCustomListView::WndProc(TMessage& Message) {
  const bool design = HasState(csDesigning);
  switch (Message.Msg) {
    case CN_NOTIFY:
      CNNotify(Message);
      return;
    case CN_DRAWITEM:
      if (FOwnerDraw) {
        CNDrawItem(Message);
        return;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!design && !Dragging()) {
        if (Message.Msg == WM_LBUTTONDOWN) {
          LButtonDown(Message);
          return;
        }
      }
      break;
    case WM_PAINT:
    case WM_ERASEBKGND:
      if (FListItems && FListItems->FNoRedraw) {
        // While redrawing is off, the area has to be marked as valid. Otherwise Windows would keep
        // sending WM_PAINT without end.
        if (Message.Msg == WM_PAINT) ValidateRect(FHandle, nullptr);
        Message.Result = 1;
        return;
      }
      if (Message.Msg == WM_ERASEBKGND && FTransparent) {
        EraseTransparent(Message);
        return;
      }
      if (Message.Msg == WM_ERASEBKGND &&
          (Send(FHandle, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_DOUBLEBUFFER)) {
        // The buffered paint erases what it paints: a fill here would only be
        // painted over.
        DefaultHandler(Message);
        return;
      }
      if (Message.Msg == WM_PAINT) {
        TCustomMultiSelectListControl::WndProc(Message);
        PaintWorkAreas();
        return;
      }
      break;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
      if (hdr && FHeaderHandle && hdr->hwndFrom == FHeaderHandle) {
        HeaderNotify(hdr, Message);
        if (hdr->code == HDN_ENDTRACK || hdr->code == HDN_DIVIDERDBLCLICK || hdr->code == HDN_ENDDRAG ||
            hdr->code == NM_RCLICK) {
          TCustomMultiSelectListControl::WndProc(Message);
          // HeaderNotify read the width before the control had fitted the column. Now that the
          // message has been handled, the new width is fetched.
          if (hdr->code == HDN_DIVIDERDBLCLICK)
            if (TZNListColumn* c = GetColumnFromIndex(reinterpret_cast<NMHEADERW*>(hdr)->iItem))
              c->FWidth = static_cast<int>(Send(FHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c->FOrderTag), 0));
          return;
        }
      }
      break;
    }
    case WM_PARENTNOTIFY:
      // The control may create its header only later, for example on the first switch to report
      // view. It is hooked as soon as it appears, unless it is already ours.
      if (LOWORD(Message.WParam) == WM_CREATE) {
        HWND child = reinterpret_cast<HWND>(Message.LParam);
        if (child && ClassNameOf(child) == WC_HEADER && child != FHeaderHandle) HookHeader(child);
      }
      break;
    case WM_CONTEXTMENU:
      // A position of -1 means that the menu was called from the keyboard. It then opens at the
      // middle of the selected item instead of at the mouse.
      if (Message.LParam == -1) {
        if (TZNListItem* it = Selected()) {
          TRect b = it->DisplayRect(drSelectBounds);
          TPoint c = ClientToScreen(TPoint((b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2));
          Message.LParam = MAKELONG(c.X, c.Y);
        }
      }
      break;
    case WM_CTLCOLOREDIT:
      Message.Result = DefWindowProcW(FHandle, Message.Msg, Message.WParam, Message.LParam);
      return;
    case WM_DESTROY:
      if (FGroupView && IsWinXP()) Send(FHandle, LVM_ENABLEGROUPVIEW, 0, 0);
      break;
    case WM_WINDOWPOSCHANGED: {
      TCustomMultiSelectListControl::WndProc(Message);
      auto* wp = reinterpret_cast<WINDOWPOS*>(Message.LParam);
      // A mere move leaves the width alone, so the automatic columns are shared out again only if
      // the size may have changed.
      if (wp && !(wp->flags & SWP_NOSIZE)) ResizeAutoSizeColumns();
      PositionEmptyLabel();
      return;
    }
    case WM_STYLECHANGED:
      TCustomMultiSelectListControl::WndProc(Message);
      UpdateIconSpacing();
      return;
    case WM_VSCROLL:
    case WM_HSCROLL:
      // One line of the icon views is one cell.
      if ((FViewStyle == vsIcon || FViewStyle == vsSmallIcon) && HandleAllocated() &&
          (LOWORD(Message.WParam) == SB_LINEUP || LOWORD(Message.WParam) == SB_LINEDOWN)) {
        // With a cell height of 80, one step down scrolls by 80 pixels and one step up by -80.
        int d = LOWORD(Message.WParam) == SB_LINEUP ? -1 : 1;
        if (Message.Msg == WM_VSCROLL) Send(FHandle, LVM_SCROLL, 0, d * FIconSpacingY);
        else Send(FHandle, LVM_SCROLL, static_cast<WPARAM>(d * FIconSpacingX), 0);
        Message.Result = 0;
        return;
      }
      break;
    case WM_TIMER:
      if (Message.WParam == AutoScrollTimerId) {
        // The timer stops itself as soon as the list cannot scroll any further or its window is
        // gone.
        if (!HandleAllocated() || !Send(FHandle, LVM_SCROLL, static_cast<WPARAM>(FAutoScrollX), FAutoScrollY))
          SetAutoScrollTimer(false);
        return;
      }
      break;
    case WM_NCPAINT:
      NCPaint(Message);
      return;
    case WM_PRINT:
      PrintView(Message);
      return;
    case CM_HINTSHOW:
      HintShow(Message);
      return;
    case CM_COLORCHANGED:
      TCustomMultiSelectListControl::WndProc(Message);
      if (HandleAllocated()) {
        COLORREF c = FTransparent ? CLR_NONE : ColorToRGB(FColor);
        Send(FHandle, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(c));
        Send(FHandle, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(c));
        Invalidate();
      }
      return;
    case CM_FONTCHANGED:
      TCustomMultiSelectListControl::WndProc(Message);
      if (HandleAllocated()) {
        Send(FHandle, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FFont->Color())));
        InvalidateHeader();
      }
      return;
    case CM_CTL3DCHANGED:
      if (FBorderStyle == bsSingle) RecreateWnd();
      break;
    case CM_DRAG:
      CMDrag(Message);
      return;
    case WM_SKINCHANGED:
      TCustomMultiSelectListControl::WndProc(Message);
      // The part found in the previous skin is dropped first, then the new skin is loaded and the
      // part is looked up again in it.
      FProgressSkinPart = nullptr;
      LoadSkin();
      ResolveProgressPart();
      return;
    case LVM_GETNEXTITEM:
      // For cut and drop-highlighted rows of a virtual list the states are asked row by row here.
      // The question goes straight to the control's own procedure, past this method. If both
      // states are wanted, a row must have both.
      if (FOwnerData && HandleAllocated() && (LOWORD(Message.LParam) & (LVNI_CUT | LVNI_DROPHILITED)) &&
          !(LOWORD(Message.LParam) & (LVNI_FOCUSED | LVNI_SELECTED))) {
        UINT want = ((Message.LParam & LVNI_CUT) ? LVIS_CUT : 0u) | ((Message.LParam & LVNI_DROPHILITED) ? LVIS_DROPHILITED : 0u);
        int n = FListItems->GetCount();
        Message.Result = -1;
        for (int i = 0; i < n; ++i)
          if ((static_cast<UINT>(CallWindowProcW(FDefWndProc, FHandle, LVM_GETITEMSTATE, static_cast<WPARAM>(i), want)) &
               want) == want) {
            Message.Result = i;
            break;
          }
        return;
      }
      break;
    default:
      break;
  }
  TCustomMultiSelectListControl::WndProc(Message);
}

// ---- selection and lookups ---------------------------------------------------------------------
TZNListItem* TZNCustomListView::Selected() {
  if (!HandleAllocated()) return nullptr;
  int i = static_cast<int>(Send(FHandle, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_ALL | LVNI_SELECTED));
  return i >= 0 ? FListItems->GetItem(i) : nullptr;
}

void TZNCustomListView::SetSelected(TZNListItem* Value) {
  if (Value) {
    Value->SetSelected(true);
    return;
  }
  if (!HandleAllocated()) return;
  // The search goes on from the row just handled, so clearing its state does not disturb the walk.
  // The state field stays 0 and the mask names only the selected bit, which leaves focus and other
  // states as they are.
  for (int i = static_cast<int>(Send(FHandle, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
       i = static_cast<int>(Send(FHandle, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
    LVITEMW it;
    it.stateMask = LVIS_SELECTED;
    Send(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
  }
}

TZNListItem* TZNCustomListView::GetItemFocused() {
  int i = GetFocusedIndex();
  return i >= 0 ? FListItems->GetItem(i) : nullptr;
}

void TZNCustomListView::SetItemFocused(TZNListItem* Value) {
  if (Value) Value->SetFocused(true);
  else SetFocusedIndex(-1);
}

int TZNCustomListView::GetFocusedIndex() {
  if (!HandleAllocated()) return -1;
  return static_cast<int>(Send(FHandle, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

void TZNCustomListView::SetFocusedIndex(int Index) {
  if (!HandleAllocated()) return;
  // A negative index takes the focus away from the row that has it and gives it to no other.
  if (Index < 0) {
    if (TZNListItem* f = GetItemFocused()) f->SetFocused(false);
    return;
  }
  LVITEMW it;
  it.stateMask = LVIS_FOCUSED;
  it.state = LVIS_FOCUSED;
  Send(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&it));
}

int TZNCustomListView::GetItemIndex() {
  TZNListItem* s = Selected();
  return s ? s->GetIndex() : -1;
}

void TZNCustomListView::SetItemIndex(int Value) {
  if (Value >= 0) {
    if (TZNListItem* it = FListItems->GetItem(Value)) it->SetSelected(true);
  } else if (TZNListItem* s = Selected()) {
    s->SetSelected(false);
  }
}

TZNListItem* TZNCustomListView::GetItemAt(int X, int Y) {
  if (!HandleAllocated()) return nullptr;
  LVHITTESTINFO hi;
  hi.pt.x = X;
  hi.pt.y = Y;
  int i = static_cast<int>(Send(FHandle, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)));
  return i >= 0 ? FListItems->GetItem(i) : nullptr;
}

// The direction is passed as an arrow key code, which is how the control expects it. The result is
// -1 if there is no window or no item lies that way.
int TZNCustomListView::GetNearestItemIndex(int X, int Y, TSearchDirection Direction) {
  if (!HandleAllocated()) return -1;
  LVFINDINFOW fi;
  fi.flags = LVFI_NEARESTXY;
  fi.pt.x = X;
  fi.pt.y = Y;
  fi.vkDirection = DirectionKey(Direction);
  return static_cast<int>(Send(FHandle, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&fi)));
}

TZNListItem* TZNCustomListView::GetNearestItem(const TPoint& Point, TSearchDirection Direction) {
  int i = GetNearestItemIndex(Point.X, Point.Y, Direction);
  return i >= 0 ? FListItems->GetItem(i) : nullptr;
}

// Without a start item the search begins at -1, that is, before the first row. Several states
// together must all be met.
TZNListItem* TZNCustomListView::GetNextItem(TZNListItem* StartItem, TSearchDirection Direction, TZNItemStates States) {
  if (!HandleAllocated()) return nullptr;
  UINT flags = DirectionNextFlag(Direction);
  if (States & ZNState(isCut)) flags |= LVNI_CUT;
  if (States & ZNState(isDropHilited)) flags |= LVNI_DROPHILITED;
  if (States & ZNState(isFocused)) flags |= LVNI_FOCUSED;
  if (States & ZNState(isSelected)) flags |= LVNI_SELECTED;
  int start = StartItem ? StartItem->GetIndex() : -1;
  // This goes through Perform and not straight to the control, so that WndProc can answer the cut
  // and drop-highlight searches of a virtual list.
  int i = static_cast<int>(Perform(LVM_GETNEXTITEM, static_cast<WPARAM>(start), static_cast<LPARAM>(flags)));
  return i >= 0 ? FListItems->GetItem(i) : nullptr;
}

TZNListItem* TZNCustomListView::FindCaption(int StartIndex, const WideString& Value, bool Partial, bool Inclusive,
                                            bool Wrap) {
  if (!HandleAllocated()) return nullptr;
  LVFINDINFOW fi;
  fi.flags = LVFI_STRING | (Partial ? LVFI_PARTIAL : 0) | (Wrap ? LVFI_WRAP : 0);
  fi.psz = Value.c_str();
  // The control starts after the given row, so an inclusive search steps back by one: a StartIndex
  // of 0 becomes -1, which means from the beginning.
  int start = Inclusive ? StartIndex - 1 : StartIndex;
  int i = static_cast<int>(Send(FHandle, LVM_FINDITEM, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(&fi)));
  return i >= 0 ? FListItems->GetItem(i) : nullptr;
}

// Looks at no more than n places. With five items, StartIndex 3, not inclusive and with Wrap, it
// visits 4, 0, 1, 2 and 3; without Wrap it ends after 4. For a virtual list each step may call
// OnData.
TZNListItem* TZNCustomListView::FindData(int StartIndex, void* Value, bool Inclusive, bool Wrap) {
  int n = FListItems->GetCount();
  if (n == 0) return nullptr;
  int first = Inclusive ? StartIndex : StartIndex + 1;
  for (int k = 0; k < n; ++k) {
    int i = first + k;
    if (i >= n) {
      if (!Wrap) return nullptr;
      i -= n;
    }
    if (i < 0) continue;
    TZNListItem* it = FListItems->GetItem(i);
    if (it && it->Data() == Value) return it;
  }
  return nullptr;
}

TZNListItem* TZNCustomListView::GetTopItem() {
  // The control knows a top row only in list and report view; in the icon views there is no such
  // row.
  if (!HandleAllocated() || (FViewStyle != vsList && FViewStyle != vsReport)) return nullptr;
  return FListItems->GetItem(static_cast<int>(Send(FHandle, LVM_GETTOPINDEX, 0, 0)));
}

int TZNCustomListView::GetVisibleRowCount() {
  if (!HandleAllocated() || (FViewStyle != vsList && FViewStyle != vsReport)) return 0;
  return static_cast<int>(Send(FHandle, LVM_GETCOUNTPERPAGE, 0, 0));
}

int TZNCustomListView::GetItemsPerPage(bool Lines, int ExtraWidth, int ExtraHeight, bool Partial) {
  if (FViewStyle == vsList || FViewStyle == vsReport)
    return HandleAllocated() ? static_cast<int>(Send(FHandle, LVM_GETCOUNTPERPAGE, 0, 0)) : 0;
  UpdateIconSpacing();
  int cw = std::max(1, FIconSpacingX), ch = std::max(1, FIconSpacingY);
  int w = ClientWidth() + ExtraWidth, h = ClientHeight() + ExtraHeight;
  // A cell that is cut off counts if at least about a third of it shows. With 600 pixels and cells
  // of 80, 7 fit whole; adding 80 - 26 gives 654 and so 8.
  if (Partial) {
    w += cw - cw / 3;
    h += ch - ch / 3;
  }
  // Icons arranged from the top fill rows, those arranged from the left fill columns, so the
  // meaning of a line turns with the arrangement. For iaTop, Lines counts along the height; for
  // iaLeft it counts along the width.
  bool byHeight = Lines != (FIconOptions->Arrangement() == iaLeft);
  int r = byHeight ? h / ch : w / cw;
  return std::max(1, r);
}

void TZNCustomListView::Scroll(int DX, int DY) {
  if (HandleAllocated()) Send(FHandle, LVM_SCROLL, static_cast<WPARAM>(DX), DY);
}

void TZNCustomListView::Arrange(TListArrangement Code) {
  if (HandleAllocated()) Send(FHandle, LVM_ARRANGE, ArrangementCode(Code), 0);
}

void TZNCustomListView::UpdateItems(int FirstIndex, int LastIndex) {
  if (HandleAllocated()) Send(FHandle, LVM_REDRAWITEMS, static_cast<WPARAM>(FirstIndex), LastIndex);
}

bool TZNCustomListView::AlphaSort() {
  // A virtual list has no rows of its own to reorder; its order is the owner's affair. For the
  // others the control calls CALLBACK_Alpha with this view as context.
  if (!HandleAllocated() || FOwnerData) return false;
  return Send(FHandle, LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CALLBACK_Alpha)) != 0;
}

// ---- the list-control operations --------------------------------------------------------------
int TZNCustomListView::GetCount() { return FListItems->GetCount(); }

int TZNCustomListView::SelCount() {
  return HandleAllocated() ? static_cast<int>(Send(FHandle, LVM_GETSELECTEDCOUNT, 0, 0)) : 0;
}

void TZNCustomListView::SelectAll() {
  if (!HandleAllocated()) return;
  LVITEMW it;
  it.stateMask = LVIS_SELECTED;
  it.state = LVIS_SELECTED;
  // The index -1 addresses all rows with a single message.
  Send(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
}

void TZNCustomListView::ClearSelection() {
  if (!HandleAllocated()) return;
  LVITEMW it;
  it.stateMask = LVIS_SELECTED;
  Send(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
}

void TZNCustomListView::DeleteSelected() {
  FListItems->BeginUpdate();
  try {
    // Running from the end keeps the indexes of the rows still to be visited valid while others
    // are removed.
    for (int i = FListItems->GetCount() - 1; i >= 0; --i) {
      TZNListItem* it = FListItems->GetItem(i);
      if (it && it->Selected()) {
        // Here the item is only the shared FTempItem standing for a row of the owner's data;
        // deleting it would destroy the object that serves all rows.
        if (FOwnerData && !FListItems->HasOwnItems()) continue;
        Delete(it);
      }
    }
  } catch (...) {
    FListItems->EndUpdate();
    throw;
  }
  FListItems->EndUpdate();
}

void TZNCustomListView::CopySelection(TCustomListControl* Destination) {
  if (!Destination) return;
  for (int i = 0; i < FListItems->GetCount(); ++i) {
    TZNListItem* it = FListItems->GetItem(i);
    // Only caption and data pointer are handed over, not sub-items or pictures. The pointer is
    // passed on as a TObject, so the data of these items must be null or really point to one.
    if (it && it->Selected()) Destination->AddItem(it->Caption(), static_cast<TObject*>(it->Data()));
  }
}

void TZNCustomListView::AddItem(const WideString& Item, TObject* AObject) {
  TZNListItem* it = FListItems->Add();
  it->SetCaption(Item);
  it->SetData(AObject);
}

void TZNCustomListView::Clear() {
  // The update is ended on the failing path as well, because an unbalanced BeginUpdate would leave
  // the list without redrawing.
  FListItems->BeginUpdate();
  try {
    FListItems->Clear();
  } catch (...) {
    FListItems->EndUpdate();
    throw;
  }
  FListItems->EndUpdate();
}
