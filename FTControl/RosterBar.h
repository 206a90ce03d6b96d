// The contact list: collapsible groups of contacts with faces, presence,
// level and action icons and one or two lines of text; the data (groups,
// contacts, texts, counters, flashing), the control (layout, scrolling,
// drawing from its colours and the skin item "ROSTERBAR", hit tests) and
// its input (mouse, the delayed menu, wheel, keys, tooltips by the part
// under the mouse, dragging contacts and groups with insert marks).
#pragma once

#include <functional>
#include <memory>

#include "FTControl/ZNSkinEngine.h"
#include "FTControl/ZNWinSubClass.h"
#include "Pub/ZNClasses.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/Collections.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"

class TRosterBar;
class TRosterGroup;
class TRosterGroups;
class TBaseRosterItem;
class TRosterItem;

enum TCatButtonFlow { cbfVertical, cbfHorizontal };
enum TCatButtonOption : unsigned {
  boAllowReorder = 1u << 0,
  boAllowCopyingButtons = 1u << 1,
  boFullSize = 1u << 2,
  boGradientFill = 1u << 3,
  boShowCaptions = 1u << 4,
  boVerticalCategoryCaptions = 1u << 5,
  boBoldCaptions = 1u << 6,
  boUsePlusMinus = 1u << 7,
  boUseGlyph = 1u << 8,
  boCaptionOnlyBorder = 1u << 9,
  boCaptionAsButton = 1u << 10,
  boRightClickSelect = 1u << 11,
  boLeftClickContextMenu = 1u << 12,
  boShowActionIcon = 1u << 13,
  boShowLevelIcon = 1u << 14,
  boActionOnlyAvailable = 1u << 15,
  boShowRealName = 1u << 16,
  boNewerFontBold = 1u << 17,
  boExpandSelected = 1u << 18,
};
using TCatButtonOptions = unsigned;
enum TButtonGlyphLayout { bglGlyphLeft, bglGlyphRight, bglGlyphTop, bglGlyphBottom };
enum TGradientDirection { gdHorizontal, gdVertical };
enum TButtonDrawStateFlag : unsigned {
  bdsSelected = 1u << 0,
  bdsHot = 1u << 1,
  bdsFocused = 1u << 2,
  bdsDown = 1u << 3,
  bdsDragged = 1u << 4,
  bdsInsertLeft = 1u << 5,
  bdsInsertTop = 1u << 6,
  bdsInsertRight = 1u << 7,
  bdsInsertBottom = 1u << 8,
};
using TButtonDrawState = unsigned;
// The part of a row: what HoverPart holds.
inline constexpr uint8_t rpNone = 0, rpFace = 1, rpText = 2, rpAction = 3, rpLevel = 4;

using TCatButtonEvent = std::function<void(TObject* Sender, TBaseRosterItem* Button)>;
using TCatCategoryEvent = std::function<void(TObject* Sender, TRosterGroup* Category)>;
using TCategoryCollapseEvent = std::function<void(TObject* Sender, TRosterGroup* Category)>;
using TCatButtonGetHint =
    std::function<void(TObject* Sender, TBaseRosterItem* Button, TRosterGroup* Group, WideString& HintStr, bool& Handled)>;
using TCatCaptionDrawEvent = std::function<void(TObject* Sender, TRosterGroup* Category, TCanvas* Canvas, const TRect& R)>;
using TCatButtonDrawEvent =
    std::function<void(TObject* Sender, TBaseRosterItem* Button, TCanvas* Canvas, const TRect& R, TButtonDrawState State)>;
using TCatButtonDrawIconEvent = std::function<void(TObject* Sender, TBaseRosterItem* Button, TCanvas* Canvas,
                                                   const TRect& R, TButtonDrawState State, int& TextOffset)>;
using TCatButtonReorderEvent = std::function<void(TObject* Sender, TBaseRosterItem* Button, TRosterGroup* SourceCategory,
                                                  TRosterGroup* TargetCategory)>;
using TCatButtonMoveEvent = std::function<void(TObject* Sender, TBaseRosterItem* Button, TRosterGroup* SourceCategory,
                                               TRosterGroup* TargetCategory, bool& CanMove)>;
using TCatButtonCopyEvent = std::function<void(TObject* Sender, TBaseRosterItem* SourceButton, TBaseRosterItem* CopiedButton)>;
using TCategoryReorderEvent =
    std::function<void(TObject* Sender, TRosterGroup* SourceCategory, TRosterGroup* TargetCategory)>;

// Luminance on the scale 0 to 240 moved by N (a positive N lightens).
TColor RosterShade(TColor Color, int N);
// The same, but light colours (luminance 221 and up) are darkened instead.
TColor RosterLighten(TColor Color, int N);

// ---- the contacts -------------------------------------------------------------------------
// The link of a contact to an action: caption, hint, image and the click
// follow the action while the contact's own value is the action's.
class TRosterItemActionLink : public TActionLink {
public:
  explicit TRosterItemActionLink(TBaseRosterItem* AClient) : TActionLink(nullptr), FClient(AClient) {}
  bool IsCaptionLinked() override;
  bool IsHintLinked() override;
  bool IsImageIndexLinked() override;
  bool IsOnExecuteLinked() override;
  void SetCaption(const WideString& Value) override;
  void SetHint(const WideString& Value) override;
  void SetImageIndex(int Value) override;
  void SetOnExecute(const TNotifyEvent& Value) override;

protected:
  TBaseRosterItem* FClient;
};

class TRosterCollection : public TCollection {
public:
  explicit TRosterCollection(TRosterGroup* AGroup);
  TRosterGroup* Group() const { return FGroup; }
  TBaseRosterItem* GetItem(int Index) const;

protected:
  void Update(TCollectionItem* Item) override;
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;
  TPersistent* GetOwner() override;

private:
  TRosterGroup* FGroup;
};

class TBaseRosterItem : public TCollectionItem {
public:
  explicit TBaseRosterItem(TCollection* Collection);
  ~TBaseRosterItem() override;
  void Assign(TPersistent* Source) override;

  TRosterBar* GetRosterBar() const;
  TRosterGroup* GetCategory() const;
  // A resource counts only when both addresses carry one.
  bool MatchesJid(const WideString& AJid) const;
  // The user part of Jid (all of it without an at sign).
  WideString GetAccount() const;
  bool IsSubscribed() const;
  // The one-line row text; SplitPos is where the drawn text changes colour
  // (counted from 1: the base name's length plus one).
  WideString GetCaption(int& SplitPos) const;
  WideString GetLine(int Index, int& SplitPos, int LineCount) const;
  // The tooltip card (or the action's hint while that is linked).
  WideString GetHint() const;
  WideString DisplayName() const override;

  const WideString& Caption() const { return FCaption; }
  void SetCaption(const WideString& Value);
  const WideString& Hint() const { return FHint; }
  void SetHint(const WideString& Value) { FHint = Value; }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value);
  int StateIndex() const { return FStateIndex; }
  void SetStateIndex(int Value);
  int Level() const { return FLevel; }
  void SetLevel(int Value);
  const WideString& LevelName() const { return FLevelName; }
  void SetLevelName(const WideString& Value);
  TBasicAction* Action() const;
  void SetAction(TBasicAction* Value);
  TRosterItemActionLink* ActionLink() const { return FActionLink.get(); }

  void MoveToTop();
  void MoveToBottom();
  void Repaint();

  // Written by the owner directly (it repaints afterwards).
  WideString Jid, StatusText, RosterName, Nick, Signature, Subscription;
  uint8_t Show = 0;  // 2 away, 3 extended away, 4 do not disturb
  bool Online = false;
  bool Blocked = false;
  bool Newer = false;
  // The owner's copy of its roster record's presence; the bar only clears it.
  bool Available = false;
  bool OwnService = false;
  TNotifyEvent OnClick, OnDblClick;

protected:
  friend class TRosterItemActionLink;
  // The base name: roster name, else nick, else account.
  WideString BaseName() const;
  WideString StatusSuffix() const;
  WideString NickPart() const;

  std::unique_ptr<TRosterItemActionLink> FActionLink;
  int FImageIndex = -1;
  int FStateIndex = 0;
  WideString FCaption, FHint;
  int FLevel = 0;
  WideString FLevelName;
};

class TRosterItem : public TBaseRosterItem {
public:
  explicit TRosterItem(TCollection* Collection) : TBaseRosterItem(Collection) {}
  ~TRosterItem() override;
  void Assign(TPersistent* Source) override;

  bool Flashing() const { return FFlashing; }
  void SetFlashing(bool Value);
  int FlashStep() const { return FFlashStep; }
  TWndLessTimer* FlashTimer() const { return FFlashTimer.get(); }
  // Scrolls the contact (its group's header while collapsed) into view.
  void MakeVisible();

  // The part last found under the mouse (rpNone ... rpLevel).
  uint8_t HoverPart = rpNone;
  std::shared_ptr<void> Data;

private:
  void FlashTick();
  bool FFlashing = false;
  bool FFlashDown = false;
  int FFlashStep = 0;
  std::unique_ptr<TWndLessTimer> FFlashTimer;
};

// ---- the groups -------------------------------------------------------------------------
class TRosterGroup : public TCollectionItem {
public:
  explicit TRosterGroup(TCollection* Collection);
  ~TRosterGroup() override;
  void Assign(TPersistent* Source) override;

  TRosterBar* GetRosterBar() const;
  const WideString& Caption() const { return FCaption; }
  void SetCaption(const WideString& Value);
  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TColor TextColor() const { return FTextColor; }
  void SetTextColor(TColor Value);
  TRosterCollection* Items() const { return FItems.get(); }
  int OnlineCount() const { return FOnlineCount; }
  int AlertCount() const { return FAlertCount; }
  // Taken only within 0 .. the number of contacts; answers the count after.
  int ChangeOnlineCount(int Delta);
  int ChangeAlertCount(int Delta);
  TBaseRosterItem* AddItem(const WideString& Jid, const WideString& RosterName);
  int IndexOfJid(const WideString& Jid) const;
  int IndexOfAccount(const WideString& Account) const;
  void MoveToFirst();
  void MoveToLast();
  // Moves the group, brings its header into view and tells the bar.
  void SetIndex(int Value);
  // "Caption(online/count)".
  WideString HeaderText() const;

  // The bar's layout: the group's extent along the list, in pixels.
  int Top = 0, Bottom = 0;
  std::shared_ptr<void> Data;
  TNotifyEvent OnClick;

private:
  friend class TRosterCollection;
  friend class TRosterGroups;
  int ChangeCount(int& Count, int Delta);
  WideString FCaption;
  bool FCollapsed = false;
  TColor FColor;
  TColor FTextColor = clWindowText;
  std::unique_ptr<TRosterCollection> FItems;
  int FOnlineCount = 0;
  int FAlertCount = 0;
};

class TRosterGroups : public TCollection {
public:
  explicit TRosterGroups(TRosterBar* ABar);
  TRosterBar* Bar() const { return FBar; }
  TRosterGroup* GetItem(int Index) const;
  TRosterGroup* Add() { return static_cast<TRosterGroup*>(TCollection::Add()); }
  int IndexOf(const WideString& Caption) const;
  TBaseRosterItem* FindItem(const WideString& Jid) const;
  TBaseRosterItem* FindItemByAccount(const WideString& Account) const;
  void ResetPresence();

protected:
  void Update(TCollectionItem* Item) override;
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;
  TPersistent* GetOwner() override;

private:
  TRosterBar* FBar;
};

// ---- the control ----------------------------------------------------------------------------
// Where the pieces of a row go (client coordinates).
struct TRosterItemLayout {
  TRect Content;   // the row less its margins and icons
  TRect Face;      // face picture
  TRect Text;      // the text's own rectangle
  TRect TextArea;  // from the text's left to the content's right
  TRect Action;    // action icon (empty without)
  TRect Level;     // level icon (empty without)
  int Lines = 1;
  int TextHeight = 0;
};

class TRosterBar : public TCustomControl {
public:
  explicit TRosterBar(TComponent* AOwner);
  ~TRosterBar() override;
  void Assign(TPersistent* Source) override;

  // ---- the model ----
  TRosterGroups* Categories() const { return FGroups.get(); }
  void SetCategories(TRosterGroups* Value) { FGroups->Assign(Value); }
  TRosterGroup* FindCategory(const WideString& Caption) const;
  TRosterGroup* AddCategory(const WideString& Caption);
  TBaseRosterItem* FindItem(const WideString& Jid) const { return FGroups->FindItem(Jid); }
  TBaseRosterItem* FindItemByAccount(const WideString& Account) const { return FGroups->FindItemByAccount(Account); }
  void MoveItem(TBaseRosterItem* Item, TRosterGroup* Group);
  void MoveItemToCategoryName(TBaseRosterItem* Item, const WideString& Caption);
  void ResetPresence();
  void LockRepaint() { FRepaintLock = true; }
  void UnlockRepaint() { FRepaintLock = false; }
  bool RepaintLocked() const { return FRepaintLock; }
  void InvalidateItem(TBaseRosterItem* Item);

  // ---- properties ----
  TCatButtonFlow ButtonFlow() const { return FButtonFlow; }
  void SetButtonFlow(TCatButtonFlow Value);
  int ButtonHeight() const { return FButtonHeight; }
  void SetButtonHeight(int Value);
  int ButtonWidth() const { return FButtonWidth; }
  void SetButtonWidth(int Value);
  int CatButtonHeight() const { return FCatButtonHeight; }
  void SetCatButtonHeight(int Value);
  TCatButtonOptions ButtonOptions() const { return FButtonOptions; }
  void SetButtonOptions(TCatButtonOptions Value);
  bool HasOption(TCatButtonOption O) const { return (FButtonOptions & O) != 0; }
  TButtonGlyphLayout ButtonGlyphLayout() const { return FButtonGlyphLayout; }
  void SetButtonGlyphLayout(TButtonGlyphLayout Value);
  int ButtonDownOffset() const { return FButtonDownOffset; }
  void SetButtonDownOffset(int Value) { FButtonDownOffset = Value; }
  int Indent() const { return FIndent; }
  void SetIndent(int Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  TCustomImageList* Images() const { return FImages; }
  void SetImages(TCustomImageList* Value) { SetImageList(FImages, Value); }
  TCustomImageList* StateImages() const { return FStateImages; }
  void SetStateImages(TCustomImageList* Value) { SetImageList(FStateImages, Value); }
  TCustomImageList* StatusImages() const { return FStatusImages; }
  void SetStatusImages(TCustomImageList* Value) { SetImageList(FStatusImages, Value); }
  TColor HotButtonColor() const { return FHotButtonColor; }
  void SetHotButtonColor(TColor Value) { SetColorValue(FHotButtonColor, Value); }
  TColor SelectedButtonColor() const { return FSelectedButtonColor; }
  void SetSelectedButtonColor(TColor Value) { SetColorValue(FSelectedButtonColor, Value); }
  TColor RegularButtonColor() const { return FRegularButtonColor; }
  void SetRegularButtonColor(TColor Value) { SetColorValue(FRegularButtonColor, Value); }
  TColor LostFocusSelButtonColor() const { return FLostFocusSelButtonColor; }
  void SetLostFocusSelButtonColor(TColor Value) { SetColorValue(FLostFocusSelButtonColor, Value); }
  TColor NewerButtonColor() const { return FNewerButtonColor; }
  void SetNewerButtonColor(TColor Value) { SetColorValue(FNewerButtonColor, Value); }
  TColor BackgroundGradientColor() const { return FBackgroundGradientColor; }
  void SetBackgroundGradientColor(TColor Value) { SetColorValue(FBackgroundGradientColor, Value); }
  TGradientDirection GradientDirection() const { return FGradientDirection; }
  void SetGradientDirection(TGradientDirection Value);
  TGradientDirection BackgroundGradientDirection() const { return FBackgroundGradientDirection; }
  void SetBackgroundGradientDirection(TGradientDirection Value);
  TPopupMenu* CategoryPopupMenu() const { return FCategoryPopupMenu; }
  void SetCategoryPopupMenu(TPopupMenu* Value);
  TPopupMenu* ItemPopupMenu() const { return FItemPopupMenu; }
  void SetItemPopupMenu(TPopupMenu* Value);
  const WideString& ActionHint() const { return FActionHint; }
  void SetActionHint(const WideString& Value) { FActionHint = Value; }

  // ---- state ----
  TBaseRosterItem* HotContact() const { return FHotContact; }
  TBaseRosterItem* DownItem() const { return FDownItem; }
  TBaseRosterItem* DragContact() const { return FDragContact; }
  TRosterGroup* DragGroup() const { return FDragGroup; }
  TBaseRosterItem* SelectedContact() const { return FSelectedContact; }
  TBaseRosterItem* FocusContact() const { return FFocusContact; }
  TRosterGroup* SelectedGroup() const { return FSelectedGroup; }
  TBaseRosterItem* InsertMark(TButtonDrawStateFlag Which) const;
  void SelectContact(TBaseRosterItem* Item);
  void SelectGroup(TRosterGroup* Group);
  void SetFocusContact(TBaseRosterItem* Item);
  TSkinItem* SkinItem() const { return FSkinItem; }
  TColor SkinBorderColor() const { return FSkinBorderColor; }
  int HeaderHeight() const { return FHeaderHeight; }
  int LineSize() const { return FLineSize; }
  int HeaderReserve() const { return FHeaderReserve; }
  int ScrollPos() const { return FScrollPos; }
  int ScrollMax() const { return FScrollMax; }
  int PageSize() const { return FPageSize; }
  bool ScrollBarShown() const { return FScrollBarShown; }
  int ViewOffset() const { return FScrollPos * FLineSize; }
  bool DelayedMenuPending() const { return FMenuTimerOn; }
  TSkinScrollBar* SkinScrollBar() const { return FScrollBar; }
  TDragImageList* DragImageList() const { return FDragImages.get(); }

  // ---- geometry ----
  void CalcHeaderMetrics();
  // The platform's resize step is the layout.
  void Relayout() { Resize(); }
  void GetGroupRects(TRosterGroup* Group, TRect& GroupRect, TRect& RowsRect);
  TRect GetGroupRect(TRosterGroup* Group);
  TRect GetItemRect(TBaseRosterItem* Item);
  int ColumnsPerGroup();
  TRosterGroup* GroupAt(int X, int Y, bool HeaderOnly);
  TBaseRosterItem* ItemAt(int X, int Y, TRosterGroup* Group = nullptr);
  uint8_t ItemPartAt(TBaseRosterItem* Item, int X, int Y);
  // ForDrawing: the row inset by one pixel; else less the header reserve.
  TRosterItemLayout CalcItemLayout(TBaseRosterItem* Item, const TRect& Row, bool ForDrawing, bool Pressed);
  virtual void Scroll(int Code, int Pos);
  void MakeRectVisible(const TRect& R);
  void MakeContactVisible(TBaseRosterItem* Item);
  void MakeGroupVisible(TRosterGroup* Group);
  // The neighbour of Item across expanded groups, forwards or backwards.
  TBaseRosterItem* AdjacentItem(TBaseRosterItem* Item, bool Forward);
  // The group and row a drop at (X, Y) goes to (Row nil: append).
  void GetDropTarget(int X, int Y, TRosterGroup*& Group, TBaseRosterItem*& Row);
  void ShowInsertMark(TRosterGroup* Group, TBaseRosterItem* Row);
  void ClearInsertMarks();
  void CreateDragImage();
  // Scrolls while the pointer stays in the band at the top or bottom edge:
  // a line at once, then one after each wait, shorter nearer the edge.
  void AutoScrollDrag();
  // The wait before the next step with the pointer Distance pixels from
  // the edge inside a band Band pixels deep.
  static int AutoScrollDelay(int Distance, int Band);
  void LoadSkin();

  virtual void DrawItem(TBaseRosterItem* Item, TCanvas* Canvas, TButtonDrawState State, const TRect& R);
  void DrawGroupHeader(TRosterGroup* Group, TCanvas* Canvas, const TRect& R);
  void BeginDrag(bool Immediate, int Threshold = -1);

  // ---- events ----
  TCatButtonEvent OnButtonClicked, OnButtonDblClicked, OnHotButton, OnSelectedItemChange;
  TCatCategoryEvent OnCategoryClicked, OnSelectedCategoryChange;
  TCategoryCollapseEvent OnCategoryCollapase;
  TCatButtonGetHint OnGetHint;
  TCatCaptionDrawEvent OnDrawCaption;
  TCatButtonDrawEvent OnDrawButton, OnBeforeDrawButton, OnAfterDrawButton, OnDrawText;
  TCatButtonDrawIconEvent OnDrawIcon;
  TCatButtonReorderEvent OnReorderButton;
  TCatButtonMoveEvent OnMoveButton;
  TCatButtonCopyEvent OnCopyButton;
  TCategoryReorderEvent OnReorderCategory;

  // For the model: what changed.
  void ItemChanged(TBaseRosterItem* Item);
  void ModelChanged();
  void ItemRemoving(TBaseRosterItem* Item);
  void GroupRemoving(TRosterGroup* Group);
  void GroupMoved(TRosterGroup* Group, TRosterGroup* Target);
  void GroupCollapsedChanged(TRosterGroup* Group);

protected:
  virtual TRosterGroups* CreateGroups();
  virtual TRosterGroup* CreateGroup(TCollection* Collection);
  virtual TBaseRosterItem* CreateItem(TCollection* Collection);
  friend class TRosterGroup;
  friend class TRosterGroups;
  friend class TRosterCollection;

  // Notifications (defaults fire the events).
  virtual void DoCopyItem(TBaseRosterItem* Item, TRosterGroup* TargetGroup, TBaseRosterItem* TargetItem);
  virtual void DoHotItemChanged();
  virtual void DoReorderItem(TBaseRosterItem* Item, TRosterGroup* TargetGroup, TBaseRosterItem* TargetItem);
  virtual void DoReorderGroup(TRosterGroup* Group, TRosterGroup* TargetGroup);
  virtual void DoGroupClicked(TRosterGroup* Group);
  virtual void DoItemClicked(TBaseRosterItem* Item);
  virtual void DoItemDblClicked(TBaseRosterItem* Item);
  virtual void DoSelectedGroupChanged(TRosterGroup* Group);
  virtual void DoSelectedItemChanged(TBaseRosterItem* Item);
  virtual bool MayReorder() { return HasOption(boAllowReorder); }

  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Paint() override;
  void Resize() override;
  void WndProc(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  bool DoKeyDown(WORD& Key, TShiftState Shift) override;
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
  void DoStartDrag(TObject*& DragObject) override;
  void DoEndDrag(TObject* Target, int X, int Y) override;
  TDragImageList* GetDragImages() override;

  void DrawGroup(TRosterGroup* Group, TCanvas* Canvas);
  void DrawExpandGlyph(TRosterGroup* Group, TCanvas* Canvas, const TRect& R);
  void DrawRowText(TBaseRosterItem* Item, TCanvas* Canvas, const TRosterItemLayout& L, TButtonDrawState State);
  TFont* RowFont(TBaseRosterItem* Item);
  void RepaintRow(TBaseRosterItem* Item);
  void RepaintGroupHeader(TRosterGroup* Group);
  TButtonDrawState ItemState(TBaseRosterItem* Item);
  void SetImageList(TCustomImageList*& Field, TCustomImageList* Value);
  void SetColorValue(TColor& Field, TColor Value);
  void DropOn(int X, int Y);
  void ContextPopup(const TPoint& At, bool& Handled);
  bool ShowHint(THintInfo& Info);
  void MouseWheel(bool Up);
  void KeyTarget(WORD Key, TShiftState Shift);
  void SetHotContact(TBaseRosterItem* Item);
  TBaseRosterItem* ContactOfGroup(TRosterGroup* Group, int Index);
  bool Destroying() const { return HasState(csDestroying); }

  std::unique_ptr<TRosterGroups> FGroups;
  TCatButtonFlow FButtonFlow = cbfVertical;
  int FButtonHeight = 24, FButtonWidth = 24, FCatButtonHeight = 20;
  TCatButtonOptions FButtonOptions = boGradientFill | boShowCaptions | boVerticalCategoryCaptions;
  TButtonGlyphLayout FButtonGlyphLayout = bglGlyphLeft;
  int FButtonDownOffset = 0, FIndent = 0;
  TBorderStyle FBorderStyle = bsSingle;
  TCustomImageList* FImages = nullptr;
  TCustomImageList* FStateImages = nullptr;
  TCustomImageList* FStatusImages = nullptr;
  TColor FHotButtonColor = 0xEFD3C6;
  TColor FSelectedButtonColor, FRegularButtonColor;
  TColor FLostFocusSelButtonColor = clNone, FNewerButtonColor = clNone, FBackgroundGradientColor = clNone;
  TGradientDirection FGradientDirection = gdHorizontal, FBackgroundGradientDirection = gdHorizontal;
  TPopupMenu* FCategoryPopupMenu = nullptr;
  TPopupMenu* FItemPopupMenu = nullptr;
  WideString FActionHint;

  TSkinItem* FSkinItem = nullptr;
  TColor FSkinBorderColor = clNone;
  int FHeaderHeight = 0, FLineSize = 0, FHeaderReserve = 3;
  TBaseRosterItem* FHotContact = nullptr;
  TBaseRosterItem* FDownItem = nullptr;
  TBaseRosterItem* FDragContact = nullptr;
  TRosterGroup* FDragGroup = nullptr;
  TRosterGroup* FDownHeader = nullptr;  // the header band hit at button down
  TPoint FDragStart;
  bool FDragStarted = false;
  TBaseRosterItem* FSelectedContact = nullptr;
  TBaseRosterItem* FFocusContact = nullptr;
  TRosterGroup* FSelectedGroup = nullptr;
  TBaseRosterItem* FInsertLeft = nullptr;
  TBaseRosterItem* FInsertTop = nullptr;
  TBaseRosterItem* FInsertRight = nullptr;
  TBaseRosterItem* FInsertBottom = nullptr;
  TRosterGroup* FMarkGroup = nullptr;
  TBaseRosterItem* FMarkRow = nullptr;
  bool FMarksShown = false;
  int FScrollPos = 0, FScrollMax = 0, FPageSize = 0;
  bool FScrollBarShown = false;
  bool FRepaintLock = false;
  bool FTrackingLeave = false;
  bool FMenuTimerOn = false;
  TBaseRosterItem* FMenuContact = nullptr;
  std::unique_ptr<TDragImageList> FDragImages;
  std::unique_ptr<TChangeLink> FImageChangeLink;
  TSkinScrollBar* FScrollBar = nullptr;  // owned as a component
  TCursor FSavedDragCursor = crDrag;
  TFont FRowFont;
};

// The cursor index of the copy cursor ("ROSTER_DRAG_COPY"), registered with
// the screen on first use.
TCursor RosterDragCopyCursor();
