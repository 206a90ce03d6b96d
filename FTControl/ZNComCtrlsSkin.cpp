// The list view's groups and work areas, the skinned header, border and
// print, the transparent mode, the progress column, the label over an
// empty list and the busy animation.
#include <algorithm>

#include "FTControl/ZNComCtrls.h"
#include "FTControl/ZNComCtrlsInternal.h"
#include "FTControl/ZNCommon.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Gdi.h"

using namespace zncomctrls;

// ---- groups -------------------------------------------------------------------------------------
TZNListGroups::TZNListGroups(TZNCustomListView* AOwner)
    : TCollection([](TCollection* C) { return new TZNListGroup(C); }), FOwner(AOwner) {}

// The update lock keeps the control from being told about a group whose constructor is still
// running. Once it is released, all groups are sent again so that the control's order follows the
// collection's.
TZNListGroup* TZNListGroups::Add() {
  BeginUpdate();
  TZNListGroup* g;
  try {
    g = static_cast<TZNListGroup*>(TCollection::Add());
  } catch (...) {
    // The lock is counted, so it has to be released on failure too; otherwise later changes would
    // never reach Update.
    EndUpdate();
    throw;
  }
  EndUpdate();
  ReinsertAll();
  return g;
}

TZNListGroup* TZNListGroups::FindGroupID(int Id) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->FGroupID == Id) return GetItem(i);
  return nullptr;
}

// A change to one item resends just that group, while a null item stands for a change to the
// collection as a whole.
void TZNListGroups::Update(TCollectionItem* Item) {
  TCollection::Update(Item);
  if (Item) static_cast<TZNListGroup*>(Item)->Reinsert();
  else ReinsertAll();
}

// Rebuilds the control's groups from the collection in three steps: note each item's group and
// detach it, replace the groups, then attach the items again. It does nothing without a window,
// before XP, or while the view is being destroyed.
void TZNListGroups::ReinsertAll() {
  TZNCustomListView* v = FOwner;
  if (!v || !v->HandleAllocated() || !IsWinXP() || v->FDestroyingView) return;
  TZNListItems* items = v->Items();
  int n = items->GetCount();
  std::vector<int> ids;
  if (!v->OwnerData()) {
    ids.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      TZNListItem* it = items->GetItem(i);
      // A missing item still gets an entry of -1, so that position i in ids stays item i. For
      // owner data ids remains empty, and the last loop then has nothing to do.
      ids.push_back(it ? it->GroupID() : -1);
      if (it) it->SetGroupID(-1);
    }
  }
  Send(v->FHandle, LVM_REMOVEALLGROUPS, 0, 0);
  for (int i = 0; i < Count(); ++i) GetItem(i)->Reinsert();
  for (int i = 0; i < static_cast<int>(ids.size()); ++i)
    if (TZNListItem* it = items->GetItem(i)) it->SetGroupID(ids[static_cast<size_t>(i)]);
}

// The base class gets no collection at first, and SetCollection joins the group later. By then
// FGroupID is set, so the search cannot meet this group itself and the control never sees an
// unfinished id. With ids 0, 1 and 3 in use, the new group gets 2.
TZNListGroup::TZNListGroup(TCollection* Collection) : TCollectionItem(nullptr) {
  // The smallest id no group uses yet.
  auto* groups = static_cast<TZNListGroups*>(Collection);
  if (groups) {
    int id = 0;
    while (groups->FindGroupID(id)) ++id;
    FGroupID = id;
  }
  SetCollection(Collection);
  TZNCustomListView* v = ListView();
  if (v && v->HandleAllocated() && IsWinXP()) {
    LVGROUP g;
    g.mask = LVGF_GROUPID | LVGF_STATE;
    g.iGroupId = FGroupID;
    g.state = 0;
    Send(v->FHandle, LVM_INSERTGROUP, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&g));
  }
}

TZNListGroup::~TZNListGroup() {
  // While the collection itself is going it is no longer a TZNListGroups: reach no view then.
  auto* groups = dynamic_cast<TZNListGroups*>(Collection());
  TZNCustomListView* v = groups ? groups->Owner() : nullptr;
  if (v && !v->FDestroyingView) {
    if (v->HandleAllocated() && IsWinXP()) Send(v->FHandle, LVM_REMOVEGROUP, static_cast<WPARAM>(FGroupID), 0);
    // Items of the dying group are set to "no group"; without this they would keep an id that a
    // later group may be given again.
    if (!v->OwnerData())
      for (int i = 0; i < v->Items()->GetCount(); ++i)
        if (TZNListItem* it = v->Items()->GetItem(i); it && it->GroupID() == FGroupID) it->SetGroupID(-1);
  }
  // Leaves the collection before the rebuild, or ReinsertAll would send this group to the control
  // once more. The pointers v and groups were fetched earlier because ListView gives null from
  // here on.
  SetCollection(nullptr);
  if (v && groups && !v->FDestroyingView) groups->ReinsertAll();
}

// Null for a group outside a collection, and also while the collection is being destroyed, as the
// cast then fails. Callers must test the result.
TZNCustomListView* TZNListGroup::ListView() const {
  auto* c = dynamic_cast<TZNListGroups*>(Collection());
  return c ? c->Owner() : nullptr;
}

WideString TZNListGroup::DisplayName() const { return FHeader.empty() ? TCollectionItem::DisplayName() : FHeader; }

// FGroupID is not copied: ids have to stay unique within a collection, and items refer to them.
// The fields are written directly, so the control is rebuilt once at the end and not once per
// property.
void TZNListGroup::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TZNListGroup*>(Source);
  if (!s) {
    TCollectionItem::Assign(Source);
    return;
  }
  FHeader = s->FHeader;
  FFooter = s->FFooter;
  FState = s->FState;
  FHeaderAlign = s->FHeaderAlign;
  FFooterAlign = s->FFooterAlign;
  FSubtitle = s->FSubtitle;
  FTask = s->FTask;
  PropertyChanged();
}

// While the form is loading nothing is sent, as more properties may follow. The static cast is
// sound because ListView gives a view only when the collection is a TZNListGroups.
void TZNListGroup::PropertyChanged() {
  TZNCustomListView* v = ListView();
  if (v && !v->HasState(csLoading)) static_cast<TZNListGroups*>(Collection())->ReinsertAll();
}

// Field must be one of this group's own strings. An equal value returns early, which spares the
// rebuild of all groups.
void TZNListGroup::SetText(WideString& Field, const WideString& Value) {
  if (Field == Value) return;
  Field = Value;
  PropertyChanged();
}

void TZNListGroup::SetHeaderAlign(TAlignment Value) {
  if (FHeaderAlign == Value) return;
  FHeaderAlign = Value;
  PropertyChanged();
}

void TZNListGroup::SetFooterAlign(TAlignment Value) {
  if (FFooterAlign == Value) return;
  FFooterAlign = Value;
  PropertyChanged();
}

void TZNListGroup::SetTitleImage(int Value) {
  if (FTitleImage == Value) return;
  FTitleImage = Value;
  PropertyChanged();
}

void TZNListGroup::SetExtendedImage(int Value) {
  if (FExtendedImage == Value) return;
  FExtendedImage = Value;
  PropertyChanged();
}

void TZNListGroup::SetState(TListGroupStateSet Value) {
  if (FState == Value) return;
  FState = Value;
  PropertyChanged();
}

// Reading also refreshes FState. Hidden, collapsed, focused, selected and the subset states come
// from the control, since the user can change them there; normal, no-header and collapsible are
// kept from the field. If the field says collapsible and collapsed and the control reports no
// bits, the result is collapsible alone.
TListGroupStateSet TZNListGroup::State() {
  TZNCustomListView* v = ListView();
  if (v && v->HandleAllocated() && IsWinXP()) {
    UINT s = static_cast<UINT>(Send(v->FHandle, LVM_GETGROUPSTATE, static_cast<WPARAM>(FGroupID), 0xFFFF));
    TListGroupStateSet keep = FState & (GroupState(lgsNormal) | GroupState(lgsNoHeader) | GroupState(lgsCollapsible));
    if (s & LVGS_HIDDEN) keep |= GroupState(lgsHidden);
    if (s & LVGS_COLLAPSED) keep |= GroupState(lgsCollapsed);
    if (s & LVGS_FOCUSED) keep |= GroupState(lgsFocused);
    if (s & LVGS_SELECTED) keep |= GroupState(lgsSelected);
    if (s & LVGS_SUBSETED) keep |= GroupState(lgsSubseted);
    if (s & LVGS_SUBSETLINKFOCUSED) keep |= GroupState(lgsSubSetLinkFocused);
    FState = keep;
  }
  return FState;
}

void TZNListGroup::SetGroupID(int Value) {
  if (FGroupID == Value) return;
  auto* groups = static_cast<TZNListGroups*>(Collection());
  // An id that another group already uses is refused silently, and the group keeps its old one.
  if (groups && groups->FindGroupID(Value)) return;
  TZNCustomListView* v = ListView();
  // The members are collected while the items still carry the old id. After the change there would
  // be no way to tell which items belonged here.
  std::vector<TZNListItem*> members;
  if (v && !v->OwnerData())
    for (int i = 0; i < v->Items()->GetCount(); ++i)
      if (TZNListItem* it = v->Items()->GetItem(i); it && it->GroupID() == FGroupID) members.push_back(it);
  bool loading = v && v->HasState(csLoading);
  if (v && !loading && v->HandleAllocated() && IsWinXP())
    Send(v->FHandle, LVM_REMOVEGROUP, static_cast<WPARAM>(FGroupID), 0);
  FGroupID = Value;
  if (groups && !loading) groups->ReinsertAll();
  // ReinsertAll gives the items back the ids they had, that is the old one, so they are moved to
  // the new id only after it.
  for (TZNListItem* it : members) it->SetGroupID(Value);
}

// Replaces the group in the control by removing and inserting it, at the place it has in the
// collection. For a group the control does not know, the removal simply fails, so this also serves
// for the first insertion.
void TZNListGroup::Reinsert() {
  TZNCustomListView* v = ListView();
  if (!v || !v->HandleAllocated() || !IsWinXP()) return;
  Send(v->FHandle, LVM_REMOVEGROUP, static_cast<WPARAM>(FGroupID), 0);
  LVGROUP g;
  g.mask = LVGF_ALIGN | LVGF_STATE | LVGF_GROUPID;
  if (!FHeader.empty()) g.mask |= LVGF_HEADER;
  if (!FFooter.empty()) g.mask |= LVGF_FOOTER;
  // The text pointers lead straight into this group's strings and need to last only for the
  // LVM_INSERTGROUP call. Fields are filled in regardless of use, as the control reads just those
  // named in the mask.
  g.pszHeader = FHeader.data();
  g.cchHeader = static_cast<int>(FHeader.size());
  g.pszFooter = FFooter.data();
  g.cchFooter = static_cast<int>(FFooter.size());
  g.pszSubtitle = FSubtitle.data();
  g.cchSubtitle = static_cast<UINT>(FSubtitle.size());
  g.pszDescriptionTop = FTopDescription.data();
  g.cchDescriptionTop = static_cast<UINT>(FTopDescription.size());
  g.pszDescriptionBottom = FBottomDescription.data();
  g.cchDescriptionBottom = static_cast<UINT>(FBottomDescription.size());
  UINT state = 0;
  if (FState & GroupState(lgsHidden)) state |= LVGS_HIDDEN;
  UINT align = FHeaderAlign == taRightJustify ? LVGA_HEADER_RIGHT : FHeaderAlign == taCenter ? LVGA_HEADER_CENTER
                                                                                            : LVGA_HEADER_LEFT;
  // Images, subtitle, descriptions, footer alignment and the states other than hidden are used
  // from Vista on; before that they are left out of the mask, the state and the alignment.
  if (IsWinVista()) {
    g.mask |= LVGF_TITLEIMAGE | LVGF_EXTENDEDIMAGE;
    if (!FSubtitle.empty()) g.mask |= LVGF_SUBTITLE;
    if (!FTopDescription.empty()) g.mask |= LVGF_DESCRIPTIONTOP;
    if (!FBottomDescription.empty()) g.mask |= LVGF_DESCRIPTIONBOTTOM;
    if (FState & GroupState(lgsNoHeader)) state |= LVGS_NOHEADER;
    if (FState & GroupState(lgsCollapsible)) state |= LVGS_COLLAPSIBLE;
    if (FState & GroupState(lgsCollapsed)) state |= LVGS_COLLAPSED;
    if (FState & GroupState(lgsFocused)) state |= LVGS_FOCUSED;
    if (FState & GroupState(lgsSelected)) state |= LVGS_SELECTED;
    if (FState & GroupState(lgsSubseted)) state |= LVGS_SUBSETED;
    if (FState & GroupState(lgsSubSetLinkFocused)) state |= LVGS_SUBSETLINKFOCUSED;
    align |= FFooterAlign == taRightJustify ? LVGA_FOOTER_RIGHT : FFooterAlign == taCenter ? LVGA_FOOTER_CENTER
                                                                                          : LVGA_FOOTER_LEFT;
  }
  g.state = state;
  // The control takes states only through the mask: the group's own states
  // reach it.
  g.stateMask = state;
  g.uAlign = align;
  g.iTitleImage = FTitleImage;
  g.iExtendedImage = FExtendedImage;
  g.iGroupId = FGroupID;
  Send(v->FHandle, LVM_INSERTGROUP, static_cast<WPARAM>(Index()), reinterpret_cast<LPARAM>(&g));
}

void TZNCustomListView::SetGroupView(bool Value) {
  if (FGroupView == Value) return;
  FGroupView = Value;
  if (HandleAllocated() && IsWinXP()) {
    Send(FHandle, LVM_ENABLEGROUPVIEW, Value ? 1 : 0, 0);
    // Sent after group view is switched on, so the control starts with the collection's present
    // groups and the items' ids attached to them.
    if (Value) FGroups->ReinsertAll();
  }
}

// ---- work areas ---------------------------------------------------------------------------------
TZNWorkAreas::TZNWorkAreas(TZNCustomListView* AOwner)
    : TCollection([](TCollection* C) { return new TZNWorkArea(C); }), FOwner(AOwner) {}

// The areas go to the control once the new one is whole: the base class reports the insertion
// from inside the item's constructor.
TZNWorkArea* TZNWorkAreas::Add() {
  BeginUpdate();
  TZNWorkArea* a;
  try {
    a = static_cast<TZNWorkArea*>(TCollection::Add());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return a;
}

// LVM_SETWORKAREAS replaces the whole set, so all rectangles are sent whichever item changed. An
// empty collection sends a count of 0 and a null pointer, which removes the areas.
void TZNWorkAreas::Update(TCollectionItem* Item) {
  TCollection::Update(Item);
  if (!FOwner || !FOwner->HandleAllocated()) return;
  std::vector<RECT> rects;
  for (int i = 0; i < Count(); ++i) rects.push_back(GetItem(i)->Rect());
  Send(FOwner->FHandle, LVM_SETWORKAREAS, rects.size(), rects.empty() ? 0 : reinterpret_cast<LPARAM>(rects.data()));
  FOwner->Invalidate();
}

void TZNWorkArea::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TZNWorkArea*>(Source);
  if (!s) {
    TCollectionItem::Assign(Source);
    return;
  }
  // Written to the fields directly, so the three values lead to one notification instead of three.
  FRect = s->FRect;
  FDisplayName = s->FDisplayName;
  FColor = s->FColor;
  Changed(false);
}

void TZNWorkArea::SetDisplayName(const WideString& Value) {
  FDisplayName = Value;
  Changed(false);
}

void TZNWorkArea::SetRect(const TRect& Value) {
  FRect = Value;
  Changed(false);
}

void TZNWorkArea::SetColor(TColor Value) {
  FColor = Value;
  Changed(false);
}

// Draws a dotted frame per area, with its name below the lower left corner. Work areas apply to
// the two icon views only, so other views return at once.
void TZNCustomListView::PaintWorkAreas() {
  if (!FShowWorkAreas || !HandleAllocated() || (FViewStyle != vsIcon && FViewStyle != vsSmallIcon)) return;
  if (FWorkAreas->Count() == 0) return;
  POINT origin{};
  Send(FHandle, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin));
  HDC dc = GetDC(FHandle);
  TCanvas c;
  c.SetHandle(dc);
  for (int i = 0; i < FWorkAreas->Count(); ++i) {
    TZNWorkArea* a = FWorkAreas->GetItem(i);
    TRect r = a->Rect();
    // Areas are kept in view coordinates, and the origin turns them into client ones. With the
    // origin at (100, 50), an area from (120, 60) to (220, 160) is drawn from (20, 10) to (120,
    // 110).
    r = TRect(r.Left - origin.x, r.Top - origin.y, r.Right - origin.x, r.Bottom - origin.y);
    c.Pen()->SetColor(a->Color());
    c.Pen()->SetStyle(psDot);
    c.Brush()->SetStyle(bsClear);
    c.Rectangle(r);
    if (!a->DisplayName().empty()) {
      c.Pen()->SetStyle(psSolid);
      c.Font()->SetColor(a->Color());
      c.TextOut(r.Left, r.Bottom, a->DisplayName());
    }
  }
  // The canvas only borrows the device context, so it is detached before the context is released.
  c.SetHandle(nullptr);
  ReleaseDC(FHandle, dc);
}

// ---- skin ---------------------------------------------------------------------------------------
void TZNCustomListView::LoadSkin() {
  TZNSkinEngine* e = SkinEngine;
  FBorderColor = e ? static_cast<TColor>(e->GetColor(u"ListView", u"BorderColor", SkinClNone)) : clNone;
  if (FBorderColor == static_cast<TColor>(SkinClNone)) FBorderColor = clNone;
  FHeaderSkinItem = e ? e->GetItem(FHeaderSkinItemName) : nullptr;
  if (HandleAllocated()) {
    Invalidate();
    InvalidateHeader();
  }
}

void TZNCustomListView::ResolveProgressPart() {
  // Cleared first, so that an empty name, a missing engine or an unknown item leaves null and not
  // a pointer from the previous skin.
  FProgressSkinPart = nullptr;
  if (FProgressSkinItemName.empty() || !SkinEngine) return;
  if (TSkinItem* item = SkinEngine->GetItem(FProgressSkinItemName))
    FProgressSkinPart = item->GetPartByIndex(FProgressSkinPartIndex);
}

void TZNCustomListView::SetSkin(const WideString& ItemName, int PartId) {
  // Name and index are kept besides the resolved pointer, so the part can be looked up again when
  // the skin changes.
  FProgressSkinItemName = ItemName;
  FProgressSkinPartIndex = PartId;
  ResolveProgressPart();
  Invalidate();
}

void TZNCustomListView::InvalidateHeader() {
  if (ValidHeaderHandle()) ::InvalidateRect(FHeaderHandle, nullptr, TRUE);
}

void TZNCustomListView::SetOwnerDrawHeader(bool Value) {
  if (FOwnerDrawHeader == Value) return;
  FOwnerDrawHeader = Value;
  InvalidateHeader();
}

void TZNCustomListView::SetProgressColumn(int Value) {
  // Column 0 shows the item's caption and has no sub-item text, so a progress column starts at 1.
  // Anything lower becomes -1, "none", before the comparison; setting 0 when it is already off
  // therefore repaints nothing.
  if (Value < 1) Value = -1;
  if (FProgressColumn == Value) return;
  FProgressColumn = Value;
  Invalidate();
}

void TZNCustomListView::SetProgLabelCenter(bool Value) {
  if (FProgLabelCenter == Value) return;
  FProgLabelCenter = Value;
  Invalidate();
}

void TZNCustomListView::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  if (HandleAllocated()) {
    // CLR_NONE makes the control leave the background alone, both behind the rows and behind their
    // text, so that the parent's picture drawn by EraseTransparent shows through. Turning the mode
    // off brings the list's own colour back.
    COLORREF c = Value ? CLR_NONE : ColorToRGB(FColor);
    Send(FHandle, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(c));
    Send(FHandle, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(c));
    ResetExStyles();
  }
  Invalidate();
}

void TZNCustomListView::EraseTransparent(TMessage& Message) {
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  bool buffered = FDoubleBuffered;
  // With double buffering on, only an erase that carries the same context in both parameters is
  // drawn; that is how the buffered paint marks its erase of the memory bitmap. Erasing straight
  // to the screen as well would flicker.
  if (dc && (!buffered || Message.WParam == static_cast<WPARAM>(Message.LParam))) DrawParentBackground(this, dc);
  // Reports the background as erased in either case, so that it is not filled with the class
  // brush.
  Message.Result = 1;
}

// ---- the progress column --------------------------------------------------------------------
namespace {

// The number a progress text starts with: all of it, or the digits before
// what ends them when more than one character came first ("57%" gives 57).
bool ProgressValue(const WideString& S, int& Value) {
  if (TryStrToInt(S, Value)) return true;
  size_t p = 0;
  if (p < S.size() && (S[p] == u'-' || S[p] == u'+')) ++p;
  while (p < S.size() && S[p] >= u'0' && S[p] <= u'9') ++p;
  // The conversion stopped at the 1-based position p + 1.
  if (p + 1 > 1 && p < S.size()) return TryStrToInt(std::u16string_view(S).substr(0, p), Value);
  return false;
}

}  // namespace

// True means the cell has been drawn here. Each false return comes before the first change to the
// canvas, so the caller can still draw the cell in the usual way.
bool TZNCustomListView::DrawProgressColumn(TZNListItem* Item, int SubItem) {
  if (!Item || FProgressColumn == -1 || SubItem != FProgressColumn || !FDrawRecord) return false;
  // Sub-item texts count from 0 and columns from 1: column 2 reads Strings(1) and so needs at
  // least two texts.
  if (Item->SubItems()->Count() < FProgressColumn) return false;
  int value = 0;
  if (!ProgressValue(Item->SubItems()->Strings(FProgressColumn - 1), value)) return false;
  RECT r{};
  // LVM_GETSUBITEMRECT takes its input through the rectangle it fills: the sub-item in top and the
  // wanted part in left. Both must be set before the call.
  r.top = SubItem;
  r.left = LVIR_BOUNDS;
  if (!Send(FHandle, LVM_GETSUBITEMRECT, FDrawRecord->nmcd.dwItemSpec, reinterpret_cast<LPARAM>(&r))) return false;
  HDC dc = FCanvas.Handle();
  int saved = SaveDC(dc);
  SetBkMode(dc, TRANSPARENT);
  try {
    DrawSkinProgress(&FCanvas, TRect(r), FProgressSkinPart, value, 0, 100, FProgLabelCenter);
  } catch (...) {
    RestoreDC(dc, saved);
    throw;
  }
  RestoreDC(dc, saved);
  // Drawing the bar may have changed the canvas font and brush, which RestoreDC does not undo in
  // the canvas object. They are set back to the list's own, and FCanvasChanged records that the
  // canvas was touched.
  FCanvas.Font()->Assign(FFont.get());
  FCanvas.Brush()->Assign(Brush());
  FCanvasChanged = true;
  return true;
}

// ---- border and print ---------------------------------------------------------------------------
void TZNCustomListView::NCPaint(TMessage& Message) {
  TCustomMultiSelectListControl::WndProc(Message);
  if (FBorderStyle == bsSingle && !FCtl3D && FBorderColor != clNone)
    DrawWindowBorder(FHandle, nullptr, clNone, FBorderColor, false);
}

void TZNCustomListView::PrintView(TMessage& Message) {
  if (!FHeaderSkinItem) {
    TCustomMultiSelectListControl::WndProc(Message);
    return;
  }
  bool buffered = FDoubleBuffered;
  // Buffering is off for the inherited print so that it draws straight into the context it was
  // given. The old value is restored on an exception too, as the flag also governs normal
  // painting.
  FDoubleBuffered = false;
  try {
    TCustomMultiSelectListControl::WndProc(Message);
  } catch (...) {
    FDoubleBuffered = buffered;
    throw;
  }
  FDoubleBuffered = buffered;
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  // With PRF_CHECKVISIBLE the caller wants output only from a visible window, so the additions
  // below must respect it as well.
  if (!dc || ((Message.LParam & PRF_CHECKVISIBLE) && !Visible())) return;
  if (!FCtl3D && FBorderStyle == bsSingle && (Message.LParam & PRF_NONCLIENT)) {
    RECT r{0, 0, Width(), Height()};
    DrawBorder(dc, r, FColor, FBorderColor == clNone ? clWindowFrame : FBorderColor, false);
  }
  if (FOwnerDrawHeader && ValidHeaderHandle() && FShowColumnHeaders && IsWindowVisible(FHeaderHandle)) {
    // PaintHeader draws at (0, 0), but the printed context starts at the window's outer corner.
    // The origin is therefore moved by the border: 2 pixels for the 3D one, 1 for the flat one, 0
    // without. SaveDC and RestoreDC undo the shift.
    int b = FBorderStyle == bsSingle ? (FCtl3D ? 2 : 1) : 0;
    int saved = SaveDC(dc);
    SetViewportOrgEx(dc, b, b, nullptr);
    PaintHeader(dc);
    RestoreDC(dc, saved);
  }
}

// ---- the header -------------------------------------------------------------------------------
void TZNCustomListView::HookHeader(HWND Header) {
  // A header hooked earlier gets its own procedure back first, since there is room to remember
  // just one. The handle and the old procedure are stored before the switch, because HeaderWndProc
  // relies on both from its first message.
  UnhookHeader();
  FHeaderHandle = Header;
  FDefHeaderProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(Header, GWLP_WNDPROC));
  SetWindowLongPtrW(Header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FHeaderInstance));
}

void TZNCustomListView::UnhookHeader() {
  if (FHeaderHandle && IsWindow(FHeaderHandle) && FDefHeaderProc &&
      reinterpret_cast<WNDPROC>(GetWindowLongPtrW(FHeaderHandle, GWLP_WNDPROC)) == FHeaderInstance)
    SetWindowLongPtrW(FHeaderHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefHeaderProc));
  FHeaderHandle = nullptr;
  FDefHeaderProc = nullptr;
}

// Walks the column widths from the left; -1 means right of the last column. Both edges count, and
// the lower column wins on a shared one: with two columns of 50, X = 50 gives column 0 and X = 51
// gives column 1.
int TZNCustomListView::HeaderColumnAtX(int X) {
  int start = 0;
  for (int i = 0; i < FListColumns->Count(); ++i) {
    int w = FListColumns->GetItem(i)->Width();
    if (X >= start && X <= start + w) return i;
    start += w;
  }
  return -1;
}

void TZNCustomListView::HeaderWndProc(TMessage& Message) {
  // Local copies, because the fields can be cleared while a message is being handled, for instance
  // when the header is destroyed or unhooked inside the inherited call.
  HWND h = FHeaderHandle;
  WNDPROC prev = FDefHeaderProc;
  auto inherited = [&]() {
    if (prev && h) Message.Result = CallWindowProcW(prev, h, Message.Msg, Message.WParam, Message.LParam);
  };
  try {
    if (Message.Msg == WM_CAPTURECHANGED) {
      inherited();
      // Losing the capture ends a column drag. The header must finish its own handling first, so
      // that the order read afterwards is the new one.
      if (FColumnDragged) TakeColumnOrder();
      return;
    }
    if (Message.Msg == WM_NCDESTROY) {
      // The old procedure sees the message before the hook is undone, as it may free its data
      // here. The fields are cleared afterwards because the window handle is no longer valid.
      inherited();
      SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
      FHeaderHandle = nullptr;
      FDefHeaderProc = nullptr;
      return;
    }
    if (!FOwnerDrawHeader) {
      inherited();
      return;
    }
    switch (Message.Msg) {
      case WM_PAINT:
        // With column headers off or no skin item the case falls out to the inherited call at the
        // end, and the header paints itself.
        if (FShowColumnHeaders && FHeaderSkinItem) {
          PAINTSTRUCT ps;
          HDC dc = BeginPaint(h, &ps);
          PaintHeader(dc);
          EndPaint(h, &ps);
          Message.Result = 0;
          return;
        }
        break;
      case WM_PRINTCLIENT:
        if (FShowColumnHeaders && FHeaderSkinItem && Message.WParam) {
          PaintHeader(reinterpret_cast<HDC>(Message.WParam));
          Message.Result = 0;
          return;
        }
        break;
      case WM_ERASEBKGND:
        if (FHeaderSkinItem) {
          // PaintHeader copies a full bitmap over the client area, so a separate erase would only
          // cause flicker.
          Message.Result = 1;
          return;
        }
        break;
      case WM_MOUSEMOVE: {
        inherited();
        // Mouse tracking ends once the leave message has been sent, so it is asked for again
        // whenever no column is hot. WM_MOUSELEAVE sets the column back to -1 and thereby arranges
        // the next request.
        if (FHotHeaderColumn == -1) {
          TRACKMOUSEEVENT t;
          t.dwFlags = TME_HOVER | TME_LEAVE;
          t.hwndTrack = h;
          t.dwHoverTime = HOVER_DEFAULT;
          TrackMouseEvent(&t);
        }
        HDHITTESTINFO hi;
        hi.pt.x = GET_X_LPARAM(Message.LParam);
        hi.pt.y = GET_Y_LPARAM(Message.LParam);
        // Sent to the old procedure directly, which keeps the query from passing through this
        // function again. Over a divider HHT_ONHEADER is not set, so no column counts as hot
        // there.
        CallWindowProcW(prev, h, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi));
        int hot = (hi.flags & HHT_ONHEADER) ? HeaderColumnAtX(hi.pt.x) : -1;
        if (hot != FHotHeaderColumn) {
          FHotHeaderColumn = hot;
          ::InvalidateRect(h, nullptr, FALSE);
        }
        return;
      }
      case WM_LBUTTONDOWN: {
        int x = GET_X_LPARAM(Message.LParam);
        HDHITTESTINFO hi;
        hi.pt.x = x;
        hi.pt.y = GET_Y_LPARAM(Message.LParam);
        CallWindowProcW(prev, h, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi));
        if (hi.flags & (HHT_ONHEADER | HHT_ONDIVIDER | HHT_ONDIVOPEN)) {
          // Set ahead of the inherited call, so that a paint made during it already shows the
          // column pressed.
          FPressedHeaderColumn = HeaderColumnAtX(x);
          ::InvalidateRect(h, nullptr, FALSE);
        }
        inherited();
        return;
      }
      case WM_LBUTTONUP:
        inherited();
        FPressedHeaderColumn = -1;
        // The inherited call may run a click handler that destroys the header, hence the test
        // before touching the window.
        if (IsWindow(h)) ::InvalidateRect(h, nullptr, FALSE);
        return;
      case WM_MOUSELEAVE:
        inherited();
        FHotHeaderColumn = -1;
        ::InvalidateRect(h, nullptr, FALSE);
        return;
      case HDM_LAYOUT:
        if (FShowColumnHeaders && FHeaderSkinItem) {
          auto* l = reinterpret_cast<HDLAYOUT*>(Message.LParam);
          TSkinItemState* st = TSkinItemPart::GetStateSafe(FHeaderSkinItem->GetPartByIndex(0), 0);
          int height = st ? st->GetHeight() : 0;
          if (l && l->pwpos && height > 0 && height != l->pwpos->cy) l->pwpos->cy = height;
        }
        break;
      default:
        break;
    }
    inherited();
  } catch (...) {
    // An exception must not travel through the system's window procedure call, so it ends here and
    // goes to the application's handler.
    if (Application) Application->HandleException(this);
  }
}

// Draws the whole header into a memory bitmap and copies it to DC in one go, so no half-drawn
// state is visible. Both WM_PAINT and PrintView come through here, so DC need not belong to the
// header window.
void TZNCustomListView::PaintHeader(HDC DC) {
  HWND h = FHeaderHandle;
  if (!h || !FHeaderSkinItem) return;
  RECT cr;
  GetClientRect(h, &cr);
  if (cr.right <= 0 || cr.bottom <= 0) return;
  HDC mem = CreateCompatibleDC(DC);
  HBITMAP bmp = CreateCompatibleBitmap(DC, cr.right, cr.bottom);
  HGDIOBJ old = SelectObject(mem, bmp);
  TCanvas& c = *FHeaderCanvas;
  c.SetHandle(mem);
  TSkinItemPart* face = FHeaderSkinItem->GetPartByIndex(0);
  TSkinItemPart* divider = FHeaderSkinItem->GetPartByIndex(1);
  TSkinItemState* normal = TSkinItemPart::GetStateSafe(face, 0);
  TSkinItemState* line = TSkinItemPart::GetStateSafe(divider, 0);
  // The header is asked through its old procedure, not by SendMessage, so these queries do not run
  // through HeaderWndProc.
  int n = static_cast<int>(CallWindowProcW(FDefHeaderProc, h, HDM_GETITEMCOUNT, 0, 0));
  // Without columns the normal face fills the whole strip; the loop below would leave the bitmap
  // unpainted.
  if (n <= 0 && normal) {
    AssignSkinFont(normal->Font, c.Font());
    normal->Draw(&c, cr, 0, nullptr, false, false);
  }
  for (int i = 0; i < n; ++i) {
    // The loop runs in display order, while rectangles and columns are looked up by index. After a
    // dragged reorder the two differ: the leftmost column, i = 0, may have index 2.
    int idx = static_cast<int>(CallWindowProcW(FDefHeaderProc, h, HDM_ORDERTOINDEX, static_cast<WPARAM>(i), 0));
    RECT r{};
    CallWindowProcW(FDefHeaderProc, h, HDM_GETITEMRECT, static_cast<WPARAM>(idx), reinterpret_cast<LPARAM>(&r));
    // Set anew for each column, because AssignSkinFont may have changed the font for the one
    // before.
    c.Font()->Assign(FFont.get());
    TSkinItemState* st =
        face ? FHeaderSkinItem->SelectPartState(face->Id, Enabled(), i == FPressedHeaderColumn, i == FHotHeaderColumn)
             : nullptr;
    if (st) {
      AssignSkinFont(st->Font, c.Font());
      st->Draw(&c, r, 0, nullptr, false, false);
    }
    TZNListColumn* col = GetColumnFromIndex(idx);
    if (col) {
      RECT tr = r;
      UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
      if (col->Alignment() == taCenter) fmt |= DT_CENTER;
      else {
        // Left and right aligned captions keep 5 pixels from the edges. A centred one uses the
        // full width, as the margin would not shift its centre.
        tr.left += 5;
        tr.right -= 5;
        fmt |= col->Alignment() == taRightJustify ? DT_RIGHT : DT_LEFT;
      }
      c.Brush()->SetStyle(bsClear);
      SetBkMode(mem, TRANSPARENT);
      WideString text = col->Caption();
      // DrawTextW works on the raw context, so the canvas font is selected by hand, and the
      // previous one is put back before the canvas draws again.
      HGDIOBJ of = SelectObject(mem, c.Font()->Handle());
      SetTextColor(mem, ColorToRGB(c.Font()->Color()));
      DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &tr, fmt);
      SelectObject(mem, of);
    }
    // Covers the strip to the right of the last column: if it ends at 300 in a header 400 wide,
    // the normal face fills 300 to 400.
    if (i == n - 1 && normal && r.right < cr.right) {
      RECT rest{r.right, cr.top, cr.right, cr.bottom};
      AssignSkinFont(normal->Font, c.Font());
      normal->Draw(&c, rest, 0, nullptr, false, false);
    }
    if (line) {
      int w = line->GetWidth();
      // Each divider lies on the last w pixels of the column to its left, so it is drawn after
      // that column's face. The last column has no right neighbour and gets its own divider, which
      // makes three dividers for three columns.
      if (i > 0) {
        RECT d{r.left - w, r.top, r.left, r.bottom};
        line->Draw(&c, d, 0, nullptr, false, false);
      }
      if (i == n - 1) {
        RECT d{r.right - w, r.top, r.right, r.bottom};
        line->Draw(&c, d, 0, nullptr, false, false);
      }
    }
  }
  c.SetHandle(nullptr);
  BitBlt(DC, 0, 0, cr.right, cr.bottom, mem, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected, so the old one goes back in before
  // DeleteObject and DeleteDC.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

// ---- the empty-list label -----------------------------------------------------------------------
TPhotoLabel::TPhotoLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  // The label paints only its text, so it must not claim to cover its area; otherwise the list
  // behind it would not be drawn there.
  FControlStyle &= ~csOpaque;
  FAutoSize = true;
}

void TPhotoLabel::SetCaption(const WideString& Value) {
  SetText(Value);
  AdjustBounds();
  Invalidate();
}

void TPhotoLabel::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TPhotoLabel::SetWordWrap(bool Value) {
  if (FWordWrap == Value) return;
  FWordWrap = Value;
  AdjustBounds();
  Invalidate();
}

// Fits the label to its text by letting DrawTextW measure without drawing. While the form is
// loading this is skipped, since the font and text may not be final.
void TPhotoLabel::AdjustBounds() {
  if (!FAutoSize || HasState(csReading) || HasState(csLoading)) return;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FFont->Handle());
  // Wrapped text is measured against the present width and grows downward; a single line starts
  // from 0 and takes the width it needs.
  RECT r{0, 0, FWordWrap ? FWidth : 0, 0};
  WideString t = Text();
  // An empty caption is measured as one blank, which keeps the height of a line instead of
  // shrinking the label to nothing.
  if (t.empty()) t.assign(1, u' ');  // not = u" ": g++ 12 warns of an overlap that is not there
  UINT flags = DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, flags);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  int left = FLeft;
  // A right-aligned label keeps its right edge. At left 100 and width 80, a new width of 50 moves
  // left to 130, and the edge stays at 180.
  if (FAlignment == taRightJustify) left = FLeft + FWidth - r.right;
  SetBounds(left, FTop, r.right, r.bottom);
}

void TPhotoLabel::Paint() {
  TCanvas* c = Canvas();
  c->Font()->Assign(FFont.get());
  c->Brush()->SetStyle(bsClear);
  TRect r = ClientRect();
  WideString t = Text();
  UINT flags = DT_EXPANDTABS | DT_NOPREFIX | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
  flags |= FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT;
  HDC dc = c->Handle();
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToRGB(FFont->Color()));
  RECT rr = r;
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &rr, flags);
}

void TPhotoLabel::WndProc(TMessage& Message) {
  TGraphicControl::WndProc(Message);
  // Measured after the inherited handling, when the new font or text is in place.
  if (Message.Msg == CM_FONTCHANGED || Message.Msg == CM_TEXTCHANGED) AdjustBounds();
}

// Centres both across the list; the label goes to a quarter of the free height and the animation
// to the middle. For a list 400 high, a label of 20 lands at 95. Sizes are only read here, so this
// has to be called again after either one changes size.
void TZNCustomListView::PositionEmptyLabel() {
  if (FEmptyLabel) {
    FEmptyLabel->SetBounds((Width() - FEmptyLabel->Width()) / 2, (Height() - FEmptyLabel->Height()) / 4,
                           FEmptyLabel->Width(), FEmptyLabel->Height());
  }
  if (FAnimate) {
    FAnimate->SetBounds((Width() - FAnimate->Width()) / 2, (Height() - FAnimate->Height()) / 2, FAnimate->Width(),
                        FAnimate->Height());
  }
}

void TZNCustomListView::SetEmptyText(const WideString& Text) {
  if (!FEmptyLabel) {
    // The label is created when there is first something to show. Once it exists it is kept, and
    // an empty text just blanks it.
    if (Text.empty()) return;
    // The list is the label's owner as well as its parent, so the label is freed together with it.
    FEmptyLabel = new TPhotoLabel(this);
    FEmptyLabel->SetParent(this);
    FEmptyLabel->Font()->SetColor(static_cast<TColor>(0xFF0000));
    FEmptyLabel->Font()->SetSize(12);
    FEmptyLabel->OnClick = FOnEmptyLabelClick;
    if (FOnEmptyLabelClick) {
      FEmptyLabel->SetCursor(crHandPoint);
      FEmptyLabel->Font()->SetStyle(FEmptyLabel->Font()->Style() | fsUnderline);
    }
    FEmptyLabel->SetVisible(FEmptyLabelVisible);
  }
  FEmptyLabel->SetCaption(Text);
  // Follows SetCaption, which fits the label to the new text and so changes the width used for
  // centring.
  PositionEmptyLabel();
}

void TZNCustomListView::SetEmptyLabelVisible(bool Value) {
  FEmptyLabelVisible = Value;
  if (FEmptyLabel) FEmptyLabel->SetVisible(Value);
}

void TZNCustomListView::SetOnEmptyLabelClick(TNotifyEvent Value) {
  // Kept even when there is no label yet; SetEmptyText hands the handler to the label when it
  // creates it.
  FOnEmptyLabelClick = Value;
  if (!FEmptyLabel) return;
  FEmptyLabel->OnClick = Value;
  if (Value) FEmptyLabel->SetCursor(crHandPoint);
}

// ---- the busy animation -------------------------------------------------------------------------
void TZNCustomListView::SetShowAnimate(bool Value) {
  if (FShowAnimate == Value) return;
  FShowAnimate = Value;
  if (Value) {
    if (!FAnimate) {
      // At design time the property keeps its value, but no animation is created.
      if (HasState(csDesigning)) return;
      FAnimate = new TAnimate(this);
      FAnimate->SetParent(this);
      FAnimate->SetAlign(alNone);
      FAnimate->SetTransparent(true);
      FAnimate->SetAutoSize(true);
      FAnimate->SetCenter(true);
    }
    FAnimate->SetColor(FColor);
    FAnimate->SetCommonAVI(aviFindFolder);
    PositionEmptyLabel();
    FAnimate->SetActive(true);
    PositionEmptyLabel();  // the clip gave the control its size
    if (FAnimate->HandleAllocated())
      SetWindowPos(FAnimate->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    FAnimate->SetVisible(true);
    FAnimate->BringToFront();
  } else if (FAnimate) {
    // Stopped and hidden but not freed, so the next call can use the same control again.
    FAnimate->SetActive(false);
    FAnimate->SetVisible(false);
  }
}
