// The program's list view over "SysListView32": items with sub-items and
// columns kept as objects, owner data that may keep its items in a list of
// its own, the notifications turned into events, custom and owner drawing,
// groups and work areas, the skinned header, border and progress column, a
// label over an empty list, a busy animation, drag cursors with automatic
// scrolling and the insert mark; and the skinned tree view, hot-key field
// and scroll box.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FTControl/ZNSkinEngine.h"
#include "FTControl/ZNWinSubClass.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/Animate.h"
#include "platform/vcl/Collections.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/HotKey.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/ScrollBox.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TreeView.h"

class TZNCustomListView;
class TZNListItem;
class TZNListItems;
class TZNListColumn;
class TZNListColumns;
class TPhotoLabel;

enum TZNItemState { isNone, isCut, isDropHilited, isFocused, isSelected, isActivating, isChecked };
// A set of TZNItemState: bit (1 << state).
using TZNItemStates = unsigned;
constexpr TZNItemStates ZNState(TZNItemState S) { return 1u << S; }
// The control's LVIS_ bits as states (and back; isChecked is no LVIS_ bit).
TZNItemStates ConvertStates(UINT State);
UINT StatesToLVIS(TZNItemStates States);

// ---- events ------------------------------------------------------------------------------
using TZNLVCustomDrawEvent = std::function<void(TZNCustomListView* Sender, const TRect& ARect, bool& DefaultDraw)>;
using TZNLVCustomDrawItemEvent =
    std::function<void(TZNCustomListView* Sender, TZNListItem* Item, TCustomDrawState State, bool& DefaultDraw)>;
using TZNLVCustomDrawSubItemEvent = std::function<void(TZNCustomListView* Sender, TZNListItem* Item, int SubItem,
                                                       TCustomDrawState State, bool& DefaultDraw)>;
using TZNLVAdvancedCustomDrawEvent =
    std::function<void(TZNCustomListView* Sender, const TRect& ARect, TCustomDrawStage Stage, bool& DefaultDraw)>;
using TZNLVAdvancedCustomDrawItemEvent = std::function<void(TZNCustomListView* Sender, TZNListItem* Item,
                                                            TCustomDrawState State, TCustomDrawStage Stage,
                                                            bool& DefaultDraw)>;
using TZNLVAdvancedCustomDrawSubItemEvent =
    std::function<void(TZNCustomListView* Sender, TZNListItem* Item, int SubItem, TCustomDrawState State,
                       TCustomDrawStage Stage, bool& DefaultDraw)>;
using TZNLVChangeEvent = std::function<void(TObject* Sender, TZNListItem* Item, TItemChange Change)>;
using TZNLVChangingEvent =
    std::function<void(TObject* Sender, TZNListItem* Item, TItemChange Change, bool& AllowChange)>;
using TZNLVColumnClickEvent = std::function<void(TObject* Sender, TZNListColumn* Column)>;
using TZNLVColumnRClickEvent = std::function<void(TObject* Sender, TZNListColumn* Column, TPoint Point)>;
using TZNLVCompareEvent =
    std::function<void(TObject* Sender, TZNListItem* Item1, TZNListItem* Item2, int Data, int& Compare)>;
using TZNLVOwnerDataEvent = std::function<void(TObject* Sender, TZNListItem* Item)>;
using TZNLVOwnerDataFindEvent =
    std::function<void(TObject* Sender, TItemFind Find, const WideString& FindString, const TPoint& FindPosition,
                       void* FindData, int StartIndex, TSearchDirection Direction, bool Wrap, int& Index)>;
using TZNLVOwnerDataHintEvent = std::function<void(TObject* Sender, int StartIndex, int EndIndex)>;
using TZNLVOwnerDataStateChangeEvent = std::function<void(TObject* Sender, int StartIndex, int EndIndex,
                                                          TZNItemStates OldState, TZNItemStates NewState)>;
using TZNLVDeletedEvent = std::function<void(TObject* Sender, TZNListItem* Item)>;
using TZNLVDrawItemEvent =
    std::function<void(TZNCustomListView* Sender, TZNListItem* Item, const TRect& Rect, TOwnerDrawState State)>;
using TZNLVEditedEvent = std::function<void(TObject* Sender, TZNListItem* Item, WideString& S)>;
using TZNLVEditingEvent = std::function<void(TObject* Sender, TZNListItem* Item, bool& AllowEdit)>;
using TZNLVNotifyEvent = std::function<void(TObject* Sender, TZNListItem* Item)>;
using TZNLVSubItemImageEvent =
    std::function<void(TObject* Sender, TZNListItem* Item, int SubItem, int& ImageIndex)>;
using TZNLVInfoTipEvent = std::function<void(TObject* Sender, TZNListItem* Item, WideString& InfoTip)>;
using TZNLVSelectItemEvent = std::function<void(TObject* Sender, TZNListItem* Item, bool Selected)>;
// The class of the items a view makes: a maker of items for a list.
using TZNListItemClass = std::function<TZNListItem*(TZNListItems* Owner)>;
using TZNLVCreateItemClassEvent = std::function<void(TZNCustomListView* Sender, TZNListItemClass& ItemClass)>;
// The comparison of CustomSort: two items (as LPARAM) and the caller's data.
using TZNLVCompare = PFNLVCOMPARE;

// ---- sub-items -----------------------------------------------------------------------------
// The texts of an item's columns after the first, each with an image index.
// Every change tells the control that the column's text is to be asked for.
class TSubItems : public TObject {
public:
  explicit TSubItems(TZNListItem* AOwner) : FOwner(AOwner) {}
  int Count() const { return static_cast<int>(FStrings.size()); }
  const WideString& Strings(int Index) const;
  const WideString& operator[](int Index) const { return Strings(Index); }
  void Put(int Index, const WideString& Value);
  TObject* Objects(int Index) const;
  void PutObject(int Index, TObject* Obj);
  int Add(const WideString& Value) { return AddObject(Value, nullptr); }
  int AddObject(const WideString& Value, TObject* Obj);
  void Insert(int Index, const WideString& Value);
  void Delete(int Index);
  void Clear();
  int IndexOf(const WideString& Value) const;
  void Assign(const TSubItems& Source);
  void AssignStrings(const std::vector<WideString>& Source);
  // Lines ended by CR LF.
  WideString Text() const;
  // The owner list's update bracket.
  void BeginUpdate();
  void EndUpdate();
  int ImageIndex(int Index) const;
  void SetImageIndex(int Index, int Value);

private:
  friend class TZNListItem;
  friend class TZNCustomListView;
  void Changed(int Index);
  TZNListItem* FOwner;
  std::vector<WideString> FStrings;
  std::vector<TObject*> FObjects;
  std::vector<int> FImageIndexes;
};

// ---- items -----------------------------------------------------------------------------------
class TZNListItem : public TPersistent {
public:
  explicit TZNListItem(TZNListItems* AOwner);
  ~TZNListItem() override;
  void Assign(TPersistent* Source) override;

  virtual int GetStateIndex();
  virtual int GetIndex();
  virtual TRect DisplayRect(TDisplayCode Code);

  TZNListItems* Owner() const { return FOwner; }
  TZNCustomListView* ListView() const;
  HWND Handle() const;
  int Index() { return GetIndex(); }

  const WideString& Caption() const { return FCaption; }
  void SetCaption(const WideString& Value);
  void* Data() const { return FData; }
  void SetData(void* Value);
  TSubItems* SubItems() { return FSubItems.get(); }
  void SetSubItems(const std::vector<WideString>& Value) { FSubItems->AssignStrings(Value); }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value) { SetImage(0, Value); }
  int OverlayIndex() const { return FOverlayIndex; }
  void SetOverlayIndex(int Value) { SetImage(1, Value); }
  int StateIndex() { return GetStateIndex(); }
  void SetStateIndex(int Value) { SetImage(2, Value); }
  int SmallImageIndex() const { return FSmallImageIndex; }
  void SetSmallImageIndex(int Value) { SetImage(3, Value); }
  // 0 image, 1 overlay, 2 state image, 3 small image.
  void SetImage(int Index, int Value);
  int Indent() const { return FIndent; }
  void SetIndent(int Value);
  int GroupID() const { return FGroupID; }
  void SetGroupID(int Value);
  bool GetChecked();
  void SetChecked(bool Value);
  bool Checked() { return GetChecked(); }
  // 0 cut, 1 drop target, 2 focused, 3 selected, 4 activating.
  bool GetState(int Index);
  void SetState(int Index, bool Value);
  bool Cut() { return GetState(0); }
  void SetCut(bool V) { SetState(0, V); }
  bool DropTarget() { return GetState(1); }
  void SetDropTarget(bool V) { SetState(1, V); }
  bool Focused() { return GetState(2); }
  void SetFocused(bool V) { SetState(2, V); }
  bool Selected() { return GetState(3); }
  void SetSelected(bool V) { SetState(3, V); }
  int SubItemImages(int Index) const { return FSubItems->ImageIndex(Index); }
  void SetSubItemImages(int Index, int Value) { FSubItems->SetImageIndex(Index, Value); }

  bool MakeVisible(bool PartialOK);
  void Update();
  // Frees the item (not while it is being deleted, nor the temporary item).
  void Delete();
  bool Deleting() const { return FDeleting; }

protected:
  friend class TZNListItems;
  friend class TZNCustomListView;
  friend class TSubItems;
  void SubItemChanged(int Index, bool Following);
  void SubItemImageChanged(int Index);

  TZNListItems* FOwner;
  std::unique_ptr<TSubItems> FSubItems;
  void* FData = nullptr;
  int FIndex = 0;  // owner data without objects: the row this item stands for
  int FRowHint = -1;  // the row this item was found at last
  int FImageIndex = -1;
  int FSmallImageIndex = -1;
  int FOverlayIndex = -1;
  int FStateIndex = -1;
  int FIndent = 0;
  WideString FCaption;
  bool FDeleting = false;
  bool FProcessedDeleting = false;
  bool FChecked = false;
  int32_t FGroupID = 0;
  bool FRowGone = false;  // the control removes (or removed) the row itself
};

// The items of a view (or of no view: a plain container).
class TZNListItems : public TPersistent {
public:
  // AOwner null: the items live in the own list.
  explicit TZNListItems(TZNCustomListView* AOwner, bool AOwnsItems = true);
  ~TZNListItems() override;
  void Assign(TPersistent* Source) override;

  TZNListItem* Add();
  TZNListItem* Insert(int Index);
  // Item null: a new one; Index < 0: at the end.
  TZNListItem* AddItem(TZNListItem* Item, int Index = -1);
  virtual int GetCount();
  int Count() { return GetCount(); }
  // Owner data: the rows the control shows.
  void SetCount(int Value);
  virtual void Changed();
  virtual TZNListItem* GetItem(int Index);
  TZNListItem* Item(int Index) { return GetItem(Index); }
  TZNListItem* operator[](int Index) { return GetItem(Index); }
  virtual void SetItem(int Index, TZNListItem* Value);
  int IndexOf(TZNListItem* Value);
  virtual void Delete(int Index);
  virtual void Clear();
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  virtual void Move(int CurIndex, int NewIndex);
  virtual void MoveSelected(int Index);
  virtual void Reverse();
  // Compare null: OnCompare of the view.
  bool CustomSort(TZNLVCompare Compare, LPARAM Data);
  // Takes Item out without freeing it and without a deletion event.
  TZNListItem* Extract(TZNListItem* Item);

  TZNCustomListView* Owner() const { return FOwner; }
  bool OwnsItems() const { return FOwnsItems; }
  // The own list (owner data, or a list without a view); null when none.
  TObjectList* OwnList() const { return FOwnList.get(); }
  bool HasOwnItems() const { return FOwnList && FOwnList->Count() > 0; }
  bool Moving() const { return FMoving; }
  bool NoRedraw() const { return FNoRedraw; }

  // The stored form: the binary property "ItemData", and the older "Data"
  // (read only).  Reading clears the items first; damaged or cut data raises
  // EReadError.
  void WriteItemData(TStream* Stream);
  void ReadItemData(TStream* Stream);
  void ReadOldData(TStream* Stream);

protected:
  friend class TZNListItem;
  friend class TZNCustomListView;
  // A new item of the view's class (of this list's kind without a view).
  virtual TZNListItem* CreateItem();
  void EnsureOwnList();
  bool UsesOwnList() const;
  // A row for Item at Index in the control; the index it got.
  int InsertRow(TZNListItem* Item, int Index);

  std::unique_ptr<TObjectList> FOwnList;
  bool FOwnsItems;
  TZNCustomListView* FOwner;
  int FUpdateCount = 0;
  bool FNoRedraw = false;
  std::unique_ptr<TZNListItem> FTempMoveItem;
  bool FMoving = false;
};

// ---- columns ---------------------------------------------------------------------------------
class TZNListColumn : public TCollectionItem {
public:
  explicit TZNListColumn(TCollection* Collection);
  ~TZNListColumn() override;
  void Assign(TPersistent* Source) override;
  WideString DisplayName() const override;

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  const WideString& Caption() const { return FCaption; }
  void SetCaption(const WideString& Value);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value);
  int MaxWidth() const { return FMaxWidth; }
  void SetMaxWidth(int Value);
  int MinWidth() const { return FMinWidth; }
  void SetMinWidth(int Value);
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }
  // The control's width in the report view (stored when it was 0).
  int Width();
  // Below MinWidth becomes MinWidth, above a positive MaxWidth MaxWidth;
  // negative values (automatic widths -1, -2) pass.
  void SetWidth(int Value);
  int StoredWidth() const { return FWidth; }
  // Moves the column in the collection and sends the new order.
  void SetIndex(int Value);
  // The column's position in the control's header.
  int OrderTag() const { return FOrderTag; }
  TZNCustomListView* ListView() const;

protected:
  friend class TZNListColumns;
  friend class TZNCustomListView;
  friend class TZNListItems;
  friend class TZNListItem;
  void DoChange();
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = false;
  WideString FCaption;
  int FImageIndex = -1;
  int FMaxWidth = 0;
  int FMinWidth = 0;
  intptr_t FTag = 0;
  int FWidth = 50;
  int FPrivateWidth = 0;  // the automatic width kept during an update bracket
  int FOrderTag = 0;
};

class TZNListColumns : public TCollection {
public:
  explicit TZNListColumns(TZNCustomListView* AOwner);
  TZNListColumn* Add();
  TZNListColumn* GetItem(int Index) const { return static_cast<TZNListColumn*>(Items(Index)); }
  TZNListColumn* operator[](int Index) const { return GetItem(Index); }
  TZNCustomListView* Owner() const { return FOwner; }

protected:
  void Update(TCollectionItem* Item) override;

private:
  TZNCustomListView* FOwner;
};

// ---- icon options ----------------------------------------------------------------------------
class TZNIconOptions : public TPersistent {
public:
  // Raises EInvalidOperation "Invalid owner" without an owner.
  explicit TZNIconOptions(TZNCustomListView* AOwner);
  void Assign(TPersistent* Source) override;
  TIconArrangement Arrangement() const { return FArrangement; }
  void SetArrangement(TIconArrangement Value);
  bool AutoArrange() const { return FAutoArrange; }
  void SetAutoArrange(bool Value);
  bool WrapText() const { return FWrapText; }
  void SetWrapText(bool Value);

private:
  TZNCustomListView* FListView;
  TIconArrangement FArrangement = iaTop;
  bool FAutoArrange = false;
  bool FWrapText = true;
};

// ---- groups and work areas ---------------------------------------------------------------
enum TListGroupState {
  lgsNormal, lgsHidden, lgsCollapsed, lgsNoHeader, lgsCollapsible, lgsFocused, lgsSelected, lgsSubseted,
  lgsSubSetLinkFocused
};
using TListGroupStateSet = uint16_t;
constexpr TListGroupStateSet GroupState(TListGroupState S) { return static_cast<TListGroupStateSet>(1u << S); }

class TZNListGroup : public TCollectionItem {
public:
  explicit TZNListGroup(TCollection* Collection);
  ~TZNListGroup() override;
  void Assign(TPersistent* Source) override;
  WideString DisplayName() const override;

  const WideString& Header() const { return FHeader; }
  void SetHeader(const WideString& V) { SetText(FHeader, V); }
  const WideString& Footer() const { return FFooter; }
  void SetFooter(const WideString& V) { SetText(FFooter, V); }
  int GroupID() const { return FGroupID; }
  void SetGroupID(int Value);
  TListGroupStateSet State();
  void SetState(TListGroupStateSet Value);
  TAlignment HeaderAlign() const { return FHeaderAlign; }
  void SetHeaderAlign(TAlignment Value);
  TAlignment FooterAlign() const { return FFooterAlign; }
  void SetFooterAlign(TAlignment Value);
  const WideString& Subtitle() const { return FSubtitle; }
  void SetSubtitle(const WideString& V) { SetText(FSubtitle, V); }
  const WideString& Task() const { return FTask; }
  void SetTask(const WideString& V) { SetText(FTask, V); }
  const WideString& TopDescription() const { return FTopDescription; }
  void SetTopDescription(const WideString& V) { SetText(FTopDescription, V); }
  const WideString& BottomDescription() const { return FBottomDescription; }
  void SetBottomDescription(const WideString& V) { SetText(FBottomDescription, V); }
  int TitleImage() const { return FTitleImage; }
  void SetTitleImage(int Value);
  int ExtendedImage() const { return FExtendedImage; }
  void SetExtendedImage(int Value);
  const WideString& SubsetTitle() const { return FSubsetTitle; }
  void SetSubsetTitle(const WideString& V) { SetText(FSubsetTitle, V); }
  TZNCustomListView* ListView() const;

protected:
  friend class TZNListGroups;
  friend class TZNCustomListView;
  void SetText(WideString& Field, const WideString& Value);
  void PropertyChanged();
  // LVM_REMOVEGROUP and LVM_INSERTGROUP with every field.
  void Reinsert();

  WideString FHeader, FFooter;
  int32_t FGroupID = 0;
  TListGroupStateSet FState = GroupState(lgsNormal);
  TAlignment FHeaderAlign = taLeftJustify, FFooterAlign = taLeftJustify;
  WideString FSubtitle, FTask, FTopDescription, FBottomDescription;
  int FTitleImage = -1, FExtendedImage = -1;
  WideString FSubsetTitle;
};

class TZNListGroups : public TCollection {
public:
  explicit TZNListGroups(TZNCustomListView* AOwner);
  TZNListGroup* Add();
  TZNListGroup* GetItem(int Index) const { return static_cast<TZNListGroup*>(Items(Index)); }
  TZNListGroup* operator[](int Index) const { return GetItem(Index); }
  TZNListGroup* FindGroupID(int Id) const;
  TZNCustomListView* Owner() const { return FOwner; }
  // Every group removed and inserted again, items keeping their groups.
  void ReinsertAll();

protected:
  void Update(TCollectionItem* Item) override;

private:
  TZNCustomListView* FOwner;
};

class TZNWorkArea : public TCollectionItem {
public:
  explicit TZNWorkArea(TCollection* Collection) : TCollectionItem(Collection) {}
  void Assign(TPersistent* Source) override;
  WideString DisplayName() const override { return FDisplayName; }
  void SetDisplayName(const WideString& Value);
  TRect Rect() const { return FRect; }
  void SetRect(const TRect& Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);

private:
  TRect FRect;
  WideString FDisplayName;
  TColor FColor = clWindowText;
};

class TZNWorkAreas : public TCollection {
public:
  explicit TZNWorkAreas(TZNCustomListView* AOwner);
  TZNWorkArea* Add();
  // Sends every area to the control.
  void Apply() { Update(nullptr); }
  TZNWorkArea* GetItem(int Index) const { return static_cast<TZNWorkArea*>(Items(Index)); }

protected:
  void Update(TCollectionItem* Item) override;

private:
  TZNCustomListView* FOwner;
};

// ---- the label over an empty list ----------------------------------------------------------
class TPhotoLabel : public TGraphicControl {
public:
  explicit TPhotoLabel(TComponent* AOwner);
  void SetCaption(const WideString& Value);
  WideString Caption() { return Text(); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // Takes the size of its text (keeping the right edge when right aligned).
  void AdjustBounds();

protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;

private:
  TAlignment FAlignment = taLeftJustify;
  bool FWordWrap = false;
};

// ---- action link -------------------------------------------------------------------------------
class TZNListViewActionLink : public TListActionLink {
public:
  explicit TZNListViewActionLink(TZNCustomListView* AClient);
  void AddItem(const WideString& Caption, int ImageIndex, void* Data) override;
  void ClearItems() override;
  void SetItemIndex(int Value) override;
  void SetImages(TCustomImageList* Value) override;

private:
  TZNCustomListView* FView;
};

// ---- the view ----------------------------------------------------------------------------------
class TZNCustomListView : public TCustomMultiSelectListControl {
public:
  explicit TZNCustomListView(TComponent* AOwner);
  ~TZNCustomListView() override;

  // Items, columns, options.
  TZNListItems* Items() const { return FListItems.get(); }
  void SetItems(TZNListItems* Value) { FListItems->Assign(Value); }
  TZNListColumns* Columns() const { return FListColumns.get(); }
  void SetColumns(TZNListColumns* Value) { FListColumns->Assign(Value); }
  TZNListColumn* Column(int Index) { return FListColumns->GetItem(Index); }
  TZNIconOptions* IconOptions() const { return FIconOptions.get(); }
  void SetIconOptions(TZNIconOptions* Value) { FIconOptions->Assign(Value); }
  TZNListGroups* Groups() const { return FGroups.get(); }
  TZNWorkAreas* WorkAreas() const { return FWorkAreas.get(); }
  // The control canvas custom-draw handlers draw on.
  TCanvas* Canvas() { return &FCanvas; }

  TViewStyle ViewStyle() const { return FViewStyle; }
  void SetViewStyleProp(TViewStyle Value) { SetViewStyle(Value); }
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { SetRecreateFlag(FReadOnly, Value); }
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool Value) { SetRecreateFlag(FHideSelection, Value); }
  bool ColumnClick() const { return FColumnClick; }
  void SetColumnClick(bool Value) { SetRecreateFlag(FColumnClick, Value); }
  bool ShowColumnHeaders() const { return FShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value) { SetRecreateFlag(FShowColumnHeaders, Value); }
  bool NoScroll() const { return FNoScroll; }
  void SetNoScroll(bool Value) { SetRecreateFlag(FNoScroll, Value); }
  bool OwnerDraw() const { return FOwnerDraw; }
  void SetOwnerDraw(bool Value) { SetRecreateFlag(FOwnerDraw, Value); }
  bool OwnerData() const { return FOwnerData; }
  void SetOwnerData(bool Value);
  TSortType SortType() const { return FSortType; }
  void SetSortType(TSortType Value);
  int AllocBy() const { return FAllocBy; }
  void SetAllocBy(int Value);
  int HoverTime();
  void SetHoverTime(int Value);

  // Extended styles.
  bool Checkboxes() const { return FCheckboxes; }
  void SetCheckboxes(bool Value);
  bool FlatScrollBars() const { return FFlatScrollBars; }
  void SetFlatScrollBars(bool Value) { SetExStyleFlag(FFlatScrollBars, Value); }
  bool FullDrag() const { return FFullDrag; }
  void SetFullDrag(bool Value) { SetExStyleFlag(FFullDrag, Value); }
  bool GridLines() const { return FGridLines; }
  void SetGridLines(bool Value) { SetExStyleFlag(FGridLines, Value); }
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool Value) { SetExStyleFlag(FHotTrack, Value); }
  TListHotTrackStyles HotTrackStyles() const { return FHotTrackStyles; }
  void SetHotTrackStyles(TListHotTrackStyles Value);
  bool RowSelect() const { return FRowSelect; }
  void SetRowSelect(bool Value) { SetExStyleFlag(FRowSelect, Value); }
  bool BorderSelect() const { return FBorderSelect; }
  void SetBorderSelect(bool Value);
  bool ShowWorkAreas() const { return FShowWorkAreas; }
  void SetShowWorkAreas(bool Value);

  TCustomImageList* LargeImages() const { return FLargeImages; }
  void SetLargeImages(TCustomImageList* Value);
  TCustomImageList* SmallImages() const { return FSmallImages; }
  void SetSmallImages(TCustomImageList* Value);
  TCustomImageList* StateImages() const { return FStateImages; }
  void SetStateImages(TCustomImageList* Value);
  TCustomImageList* GroupHeaderImages() const { return FGroupHeaderImages; }
  void SetGroupHeaderImages(TCustomImageList* Value);
  bool UseSystemImages() const { return FUseSystemImages; }
  void SetUseSystemImages(bool Value);
  bool GroupView() const { return FGroupView; }
  void SetGroupView(bool Value);

  // The skinned parts.
  bool OwnerDrawHeader() const { return FOwnerDrawHeader; }
  void SetOwnerDrawHeader(bool Value);
  int ProgressColumn() const { return FProgressColumn; }
  void SetProgressColumn(int Value);
  bool ProgLabelCenter() const { return FProgLabelCenter; }
  void SetProgLabelCenter(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool ShowAnimate() const { return FShowAnimate; }
  void SetShowAnimate(bool Value);
  TAnimate* Animate() const { return FAnimate; }
  void SetEmptyText(const WideString& Text);
  void SetEmptyLabelVisible(bool Value);
  bool EmptyLabelVisible() const { return FEmptyLabelVisible; }
  TPhotoLabel* EmptyLabel() const { return FEmptyLabel; }
  TNotifyEvent GetOnEmptyLabelClick() const { return FOnEmptyLabelClick; }
  void SetOnEmptyLabelClick(TNotifyEvent Value);
  void LoadSkin();
  void SetSkin(const WideString& ItemName, int PartId);
  void InvalidateHeader();
  TColor BorderColor() const { return FBorderColor; }
  TSkinItem* HeaderSkinItem() const { return FHeaderSkinItem; }
  TSkinItemPart* ProgressSkinPart() const { return FProgressSkinPart; }
  int HotHeaderColumn() const { return FHotHeaderColumn; }
  int PressedHeaderColumn() const { return FPressedHeaderColumn; }
  HWND HeaderHandle() const { return FHeaderHandle; }
  // Whether the skinned scroll bars are attached when the window is made.
  bool AttachScrollBar() const { return FAttachScrollBar; }
  void SetAttachScrollBar(bool Value) { FAttachScrollBar = Value; }
  TSkinScrollBar* SkinScrollBar() const { return FSkinScrollBar.get(); }
  // The 3-D border (off by construction): bsSingle draws WS_EX_CLIENTEDGE
  // with it, WS_BORDER without.
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool Value);

  // Selection, focus and lookups.
  TZNListItem* Selected();
  void SetSelected(TZNListItem* Value);
  TZNListItem* GetItemFocused();
  TZNListItem* ItemFocused() { return GetItemFocused(); }
  void SetItemFocused(TZNListItem* Value);
  int GetFocusedIndex();
  void SetFocusedIndex(int Index);
  TZNListItem* GetItemAt(int X, int Y);
  TZNListItem* GetNearestItem(const TPoint& Point, TSearchDirection Direction);
  int GetNearestItemIndex(int X, int Y, TSearchDirection Direction);
  TZNListItem* GetNextItem(TZNListItem* StartItem, TSearchDirection Direction, TZNItemStates States);
  TZNListItem* FindCaption(int StartIndex, const WideString& Value, bool Partial, bool Inclusive, bool Wrap);
  TZNListItem* FindData(int StartIndex, void* Value, bool Inclusive, bool Wrap);
  TZNListItem* GetTopItem();
  TZNListItem* TopItem() { return GetTopItem(); }
  int GetVisibleRowCount();
  int GetItemsPerPage(bool Lines, int ExtraWidth, int ExtraHeight, bool Partial);
  void Scroll(int DX, int DY);
  void Arrange(TListArrangement Code);
  void UpdateItems(int FirstIndex, int LastIndex);
  bool AlphaSort();
  bool IsEditing();
  TZNListColumn* GetColumnFromIndex(int Index);
  // The first item with the drop-highlight state, else the last drop target.
  TZNListItem* DropTarget();
  void SetDropTarget(TZNListItem* Value);
  int IconSpacingX() const { return FIconSpacingX; }
  int IconSpacingY() const { return FIconSpacingY; }
  // Refreshes the cell sizes of the icon views (one scroll step each).
  void UpdateIconSpacing();

  // The list-control operations.
  int Count() override { return GetCount(); }
  virtual int GetCount();
  int ItemIndex() override { return GetItemIndex(); }
  virtual int GetItemIndex();
  void SetItemIndex(int Value) override;
  void AddItem(const WideString& Item, TObject* AObject) override;
  void Clear() override;
  void ClearSelection() override;
  void CopySelection(TCustomListControl* Destination) override;
  void DeleteSelected() override;
  void SelectAll() override;
  int SelCount() override;
  void SetMultiSelect(bool Value) override;

  // Drag, auto-scroll and the insert mark.
  int InsertMarkHitTest(int X, int Y, bool& After);
  void SetInsertMark(int Index, bool After, TDragImageList* DragImages);
  void SetAutoScrollTimer(bool Active);
  bool AutoScrolling() const { return FAutoScrolling; }
  bool AutoScrollTimerRunning() const { return FAutoScrollTimer != 0; }
  int AutoScrollStepX() const { return FAutoScrollX; }
  int AutoScrollStepY() const { return FAutoScrollY; }
  bool CaretMarkShown() const { return FCaretShown; }
  bool CaretCreated() const { return FCaretCreated; }
  int LastInsertMarkIndex() const { return FLastMarkIndex; }
  // Removes the caret mark and destroys the caret (when one was made).
  void DestroyCaretMark();
  TDragImageList* GetDragImages() override;

  // Events.
  TZNLVAdvancedCustomDrawEvent OnAdvancedCustomDraw;
  TZNLVAdvancedCustomDrawItemEvent OnAdvancedCustomDrawItem;
  TZNLVAdvancedCustomDrawSubItemEvent OnAdvancedCustomDrawSubItem;
  TZNLVChangeEvent OnChange;
  TZNLVChangingEvent OnChanging;
  TZNLVColumnClickEvent OnColumnClick;
  TNotifyEvent OnColumnDragged;
  TZNLVColumnRClickEvent OnColumnRightClick;
  TZNLVCompareEvent OnCompare;
  TZNLVCustomDrawEvent OnCustomDraw;
  TZNLVCustomDrawItemEvent OnCustomDrawItem;
  TZNLVCustomDrawSubItemEvent OnCustomDrawSubItem;
  TZNLVOwnerDataEvent OnData;
  TZNLVOwnerDataFindEvent OnDataFind;
  TZNLVOwnerDataHintEvent OnDataHint;
  TZNLVOwnerDataStateChangeEvent OnDataStateChange;
  TZNLVDeletedEvent OnDeletion;
  TZNLVDeletedEvent OnInsert;
  TZNLVDrawItemEvent OnDrawItem;
  TZNLVEditedEvent OnEdited;
  TZNLVEditingEvent OnEditing;
  TZNLVNotifyEvent OnGetImageIndex;
  TZNLVSubItemImageEvent OnGetSubItemImage;
  TZNLVInfoTipEvent OnInfoTip;
  TZNLVSelectItemEvent OnSelectItem;
  TZNLVCreateItemClassEvent OnCreateItemClass;

  // What a stored list view writes and reads (see TZNListItems).
  bool StoresItems();

protected:
  friend class TZNListItem;
  friend class TZNListItems;
  friend class TSubItems;
  friend class TZNListColumn;
  friend class TZNListColumns;
  friend class TZNIconOptions;
  friend class TZNListGroup;
  friend class TZNListGroups;
  friend class TZNWorkAreas;
  friend class TZNListViewActionLink;

  // The operations descendants replace, in this order.
  virtual void EditWndProc(TMessage& Message);
  virtual void GetImageIndex(TZNListItem* Item);
  virtual void GetDispInfo(TZNListItem* Item, LVITEMW& ItemInfo);
  virtual TZNListItem* CreateListItem();
  virtual TZNListItems* CreateListItems();
  virtual bool CustomDraw(const TRect& ARect, TCustomDrawStage Stage);
  virtual bool CustomDrawItem(TZNListItem* Item, TCustomDrawState State, TCustomDrawStage Stage);
  virtual bool CustomDrawSubItem(TZNListItem* Item, int SubItem, TCustomDrawState State, TCustomDrawStage Stage);
  virtual void DoInfoTip(TZNListItem* Item, WideString& InfoTip);
  virtual void DrawItem(TZNListItem* Item, const TRect& Rect, TOwnerDrawState State);
  virtual bool OwnerDataFetch(TZNListItem* Item, unsigned Request);
  virtual int OwnerDataFind(TItemFind Find, const WideString& FindString, const TPoint& FindPosition,
                            void* FindData, int StartIndex, TSearchDirection Direction, bool Wrap);
  virtual bool OwnerDataHint(int StartIndex, int EndIndex);
  virtual bool OwnerDataStateChange(int StartIndex, int EndIndex, TZNItemStates OldState, TZNItemStates NewState);
  virtual bool IsCustomDrawn(TCustomDrawTarget Target, TCustomDrawStage Stage);
  virtual void SetViewStyle(TViewStyle Value);

  // The inherited ones.
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void WndProc(TMessage& Message) override;
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWindowHandle() override;
  void DestroyWnd() override;
  virtual bool CanChange(TZNListItem* Item, int Change);
  virtual bool CanEdit(TZNListItem* Item);
  virtual void Change(TZNListItem* Item, int Change);
  virtual void ColClick(TZNListColumn* Column);
  virtual void ColRightClick(TZNListColumn* Column, const TPoint& Point);
  virtual void Delete(TZNListItem* Item);
  virtual void Edit(const LVITEMW& Item);
  virtual void InsertItem(TZNListItem* Item);
  void DoStartDrag(TObject*& DragObject) override;
  void DoEndDrag(TObject* Target, int X, int Y) override;
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void Resize() override;
  virtual void ChangeScale(int M, int D);
  void ActionChange(TObject* Sender, bool CheckDefaults) override;
  std::unique_ptr<TControlActionLink> CreateActionLink() override;

  // Item requests of the control (GetItem from a record).
  TZNListItem* GetItem(const LVITEMW& Value);
  TZNListItem* ItemOfRow(int Row);
  void UpdateColumn(int AnIndex);
  void UpdateColumns();
  void ResizeAutoSizeColumns();
  void ResetExStyles();
  void SetImageLists();
  void ApplySystemImages();
  void SetRecreateFlag(bool& Flag, bool Value);
  void SetExStyleFlag(bool& Flag, bool Value);
  void ImageListChange(TObject* Sender);
  void SetImageListOf(TCustomImageList*& Field, TChangeLink* Link, TCustomImageList* Value, WPARAM Kind);
  bool ValidHeaderHandle() const { return FHeaderHandle && IsWindow(FHeaderHandle); }
  void TakeColumnOrder();
  void ColumnsChanged();
  void ReinsertColumns();
  void SaveColumns();
  void RestoreColumns();
  // Whether every state the control keeps for checks can be asked of it.
  bool ControlHoldsChecks() const { return !FOwnerData && FHandle; }
  void PositionEmptyLabel();

  // Notification handling.
  void CNNotify(TMessage& Message);
  void CNDrawItem(TMessage& Message);
  void HeaderNotify(NMHDR* Hdr, TMessage& Message);
  LRESULT DoCustomDraw(NMLVCUSTOMDRAW& Rec);
  void FreeCustomDrawFont();
  void HintShow(TMessage& Message);
  void LButtonDown(TMessage& Message);

  // The header and the label editor.
  void HeaderWndProc(TMessage& Message);
  void HookHeader(HWND Header);
  void UnhookHeader();
  void PaintHeader(HDC DC);
  int HeaderColumnAtX(int X);
  void HookEditor(HWND Edit);

  // Skin, border, groups and work areas.
  void ResolveProgressPart();
  void PaintWorkAreas();
  void NCPaint(TMessage& Message);
  void PrintView(TMessage& Message);
  bool DrawProgressColumn(TZNListItem* Item, int SubItem);
  void EraseTransparent(TMessage& Message);

  // Drag.
  void CMDrag(TMessage& Message);
  void DropOver(int X, int Y, bool Accept);
  void CheckScrollZones(int X, int Y);
  TBitmap* MakeMarkBitmap();

  // Fields, as the notes in the class description say.
  TControlCanvas FCanvas;
  TBorderStyle FBorderStyle = bsSingle;
  TViewStyle FViewStyle = vsIcon;
  bool FReadOnly = false;
  TCustomImageList* FLargeImages = nullptr;
  int FSavedSelectedIndex = -1;
  TCustomImageList* FSmallImages = nullptr;
  TCustomImageList* FStateImages = nullptr;
  std::unique_ptr<TDragImageList> FDragImage;
  TSortType FSortType = stNone;
  bool FColumnClick = true;
  bool FShowColumnHeaders = true;
  std::unique_ptr<TZNListItems> FListItems;
  std::unique_ptr<TZNWorkAreas> FWorkAreas;
  bool FClicked = false, FRClicked = false;
  std::unique_ptr<TZNIconOptions> FIconOptions;
  bool FHideSelection = true;
  std::unique_ptr<TZNListColumns> FListColumns;
  // While the window is made again the items stay in memory, whole.
  std::vector<TZNListItem*> FSavedItems;
  bool FHaveSavedItems = false;
  bool FOwnerData = false;
  bool FOwnerDraw = false;
  // The columns while no window exists, and the checks while it is remade.
  std::vector<bool> FSavedChecks;
  bool FHaveSavedChecks = false;
  WNDPROC FEditInstance = nullptr;
  WNDPROC FDefEditProc = nullptr;
  HWND FEditHandle = nullptr;
  WNDPROC FHeaderInstance = nullptr;
  WNDPROC FDefHeaderProc = nullptr;
  HWND FHeaderHandle = nullptr;
  int FAllocBy = 0;
  int FDragIndex = -1;
  TZNListItem* FLastDropTarget = nullptr;
  bool FCheckboxes = false, FFlatScrollBars = false, FFullDrag = false, FGridLines = false, FHotTrack = false;
  TListHotTrackStyles FHotTrackStyles = 0;
  bool FRowSelect = false;
  int FHoverTime = -1;
  std::unique_ptr<TChangeLink> FLargeChangeLink, FSmallChangeLink, FStateChangeLink, FGroupHeaderChangeLink;
  TSortType FSavedSort = stNone;
  bool FReading = false;
  bool FCanvasChanged = false;
  std::unique_ptr<TZNListItem> FTempItem;
  TZNListItem* FCachedItem = nullptr;
  bool FShowWorkAreas = false;
  bool FColumnDragged = false;
  HFONT FOurFont = nullptr;
  HGDIOBJ FStockFont = nullptr;
  int FOwnerDataCount = 0;
  std::unique_ptr<TZNListGroups> FGroups;
  bool FGroupView = false;
  std::unique_ptr<TSkinScrollBar> FSkinScrollBar;
  TColor FBorderColor = clNone;
  TSkinItem* FHeaderSkinItem = nullptr;
  WideString FHeaderSkinItemName = u"ListViewHeader";
  TSkinItemPart* FProgressSkinPart = nullptr;
  WideString FProgressSkinItemName;
  int FProgressSkinPartIndex = 0;
  std::unique_ptr<TCanvas> FHeaderCanvas;
  int FHotHeaderColumn = -1, FPressedHeaderColumn = -1;
  bool FOwnerDrawHeader = true;
  int FProgressColumn = -1;
  bool FProgLabelCenter = true;
  bool FUseSystemImages = false;
  HIMAGELIST FSystemSmallImages = nullptr, FSystemLargeImages = nullptr;
  bool FAttachScrollBar = true;
  bool FNoScroll = false;
  int FIconSpacingX = 1, FIconSpacingY = 1;
  bool FTransparent = false;
  int FAutoScrollX = 0, FAutoScrollY = 0;
  UINT_PTR FAutoScrollTimer = 0;
  bool FAutoScrolling = false;
  bool FCaretShown = false, FCaretCreated = false;
  UINT FSavedBlinkTime = 0;
  int FLastMarkIndex = -1;
  HBITMAP FMarkBitmap = nullptr;
  bool FBorderSelect = false;
  TAnimate* FAnimate = nullptr;
  bool FShowAnimate = false;
  TPhotoLabel* FEmptyLabel = nullptr;
  bool FEmptyLabelVisible = false;
  TNotifyEvent FOnEmptyLabelClick;
  TCustomImageList* FGroupHeaderImages = nullptr;
  TCursor FSavedDragCursor = 0;
  TObject* FDragSource = nullptr;
  bool FSavingItems = false;
  bool FDestroyingView = false;
  bool FCtl3D = false;
  // The custom-draw record of the paint in progress (progress column).
  NMLVCUSTOMDRAW* FDrawRecord = nullptr;
};

class TZNListView : public TZNCustomListView {
public:
  using TZNCustomListView::TZNCustomListView;
};

// The five drag cursors in the screen's cursor table (registered once, on
// first use): the multi-item drag cursor and the four auto-scroll arrows.
struct TZNDragCursors {
  TCursor DragMulti = 0, ScrollUp = 0, ScrollDown = 0, ScrollLeft = 0, ScrollRight = 0;
};
const TZNDragCursors& ZNDragCursors();

// The cursor helper of the list view: how many pixels from an edge a drag
// scrolls, the timer id and its period.
inline constexpr int AutoScrollZone = 40;
inline constexpr UINT_PTR AutoScrollTimerId = 11;
inline constexpr UINT AutoScrollInterval = 25;

// ---- tree view, hot-key field and scroll box -------------------------------------------
// A one-pixel border in the skin's border colour instead of the system's 3-D
// edge, the skinned scroll bars, the border when printed, and a few
// properties of their own.

class TZNCustomTreeView : public TCustomTreeView {
public:
  explicit TZNCustomTreeView(TComponent* AOwner);
  ~TZNCustomTreeView() override;

  // The border colour of skin item "TreeView" (clNone: the system's border).
  TColor BorderColor() const { return FBorderColor; }
  bool Checkboxes() const { return FCheckboxes; }
  void SetCheckboxes(bool Value);
  // A click on a node's label or icon expands or collapses it.
  bool ClickExpand() const { return FClickExpand; }
  void SetClickExpand(bool Value) { FClickExpand = Value; }
  // -1: the control's own height.
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int Value);
  // The parent's background shows through the erased background.
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  TSkinScrollBar* ScrollBars() const { return FScrollBars; }

protected:
  void Loaded() override;
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void WndProc(TMessage& Message) override;
  void ReadBorderColor();

  TSkinScrollBar* FScrollBars;  // owned as a component
  TColor FBorderColor = clNone;
  int FItemHeight = -1;
  bool FClickExpand = false;
  bool FTransparent = false;
  bool FCheckboxes = false;
};

class TZNTreeView : public TZNCustomTreeView {
public:
  using TZNCustomTreeView::TZNCustomTreeView;
};

class TZNHotKey : public TCustomHotKey {
public:
  explicit TZNHotKey(TComponent* AOwner);
  TColor BorderColor() const { return FBorderColor; }
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  // A new border makes the window anew.
  void SetBorderStyle(TBorderStyle Value);

protected:
  void CreateParams(TCreateParams& Params) override;
  void WndProc(TMessage& Message) override;

private:
  TColor FBorderColor = clNone;
  TBorderStyle FBorderStyle = bsSingle;
};

class TZNScrollBox : public TScrollBox {
public:
  explicit TZNScrollBox(TComponent* AOwner);
  ~TZNScrollBox() override;
  TColor BorderColor() const { return FBorderColor; }
  // The canvas over the paint DC while OnPaint runs.
  TCanvas* Canvas() { return &FCanvas; }
  TSkinScrollBar* ScrollBars() const { return FScrollBars; }
  TNotifyEvent OnPaint;
  // After each scroll message of the bars, once.
  TNotifyEvent OnScroll;

protected:
  void Loaded() override;
  void CreateWnd() override;
  void PaintWindow(HDC DC) override;
  void WndProc(TMessage& Message) override;

private:
  void ReadBorderColor();
  TControlCanvas FCanvas;
  TSkinScrollBar* FScrollBars;
  TColor FBorderColor = clNone;
};
