// The skinned combo box over the system's "COMBOBOX": its item list, edit
// and list handling, notifications and keyboard auto-complete, with a
// frame, drop-down button and arrow from the skin item "ComboBox", the edit
// text drawn over the skin in the transparent mode, skinned scroll bars in
// the list and an optional resize grip there.
#pragma once

#include <memory>

#include "FTControl/ZNSkinEngine.h"
#include "FTControl/ZNWinSubClass.h"
#include "platform/vcl/StdCtrls.h"

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TZNCustomCombo;
class TZNCustomComboBox;

// The lines of a combo: they live in its window.
class TZNCustomComboBoxStrings : public TCustomStrings {
public:
  explicit TZNCustomComboBoxStrings(TZNCustomCombo* AComboBox) : ComboBox(AComboBox) {}
  int Count() override;
  WideString Get(int Index) override;
  TObject* GetObject(int Index) override;
  void PutObject(int Index, TObject* Object) override;
  void Clear() override;
  void Delete(int Index) override;
  int IndexOf(const WideString& S) override;

  TZNCustomCombo* ComboBox;

protected:
  void SetUpdateState(bool Updating) override;
};

class TZNComboBoxStrings : public TZNCustomComboBoxStrings {
public:
  using TZNCustomComboBoxStrings::TZNCustomComboBoxStrings;
  int Add(const WideString& S) override;
  void Insert(int Index, const WideString& S) override;
};

class TZNCustomCombo : public TCustomListControl {
public:
  explicit TZNCustomCombo(TComponent* AOwner);
  ~TZNCustomCombo() override;

  TCustomStrings* Items() { return FItems.get(); }
  void SetItems(const TWideStrings& Value) { FItems->Assign(Value); }
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int Value);
  int DropDownCount() const { return FDropDownCount; }
  virtual void SetDropDownCount(int Value) { FDropDownCount = Value; }
  virtual int GetItemHt() = 0;
  int ItemHeight() { return GetItemHt(); }
  virtual void SetItemHeight(int Value);
  virtual int GetItemCount() = 0;
  bool DroppedDown();
  void SetDroppedDown(bool Value);
  int SelStart();
  void SetSelStart(int Value);
  int SelLength();
  void SetSelLength(int Value);
  // The edit child, the list and the combo window (null while absent).
  HWND EditHandle() const { return FEditHandle; }
  HWND ListHandle() const { return FListHandle; }
  HWND DropHandle() const { return FDropHandle; }
  // The combo has the focus when its window, its edit or its list has it.
  bool Focused();

  int Count() override { return GetItemCount(); }
  int ItemIndex() override;
  void SetItemIndex(int Value) override;
  void AddItem(const WideString& Item, TObject* AObject) override;
  void Clear() override;
  void ClearSelection() override;
  void CopySelection(TCustomListControl* Destination) override;
  void DeleteSelected() override;
  void SelectAll() override;

  TNotifyEvent OnChange, OnSelect, OnDropDown, OnCloseUp;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void Loaded() override;
  void WndProc(TMessage& Message) override;
  bool DoKeyPress(WideChar& Key) override;
  // A typed character after OnKeyPress; clearing Key consumes it.
  virtual void KeyPressed(WideChar&) {}
  // Sizes the list for the items it will show.
  virtual void AdjustDropDown();
  // Messages of the edit and the list: the combo's key events first, then
  // the child's own procedure.
  virtual void ComboWndProc(TMessage& Message, HWND ComboWnd, WNDPROC ComboProc);
  virtual void EditWndProc(TMessage& Message);
  void ListWndProc(TMessage& Message);
  virtual void Change();
  virtual void Select();
  virtual void DropDown();
  virtual void CloseUp();
  // The list window came into being (its id 1000).
  virtual void ListCreated();
  void SubclassList(HWND List);

  int FMaxLength = 0;
  int FDropDownCount = 8;
  int FItemIndexLoading = -1;
  int FItemHeight = 16;
  std::unique_ptr<TCustomStrings> FItems;
  HWND FEditHandle = nullptr, FListHandle = nullptr, FDropHandle = nullptr;
  WNDPROC FEditInstance = nullptr, FDefEditProc = nullptr;
  WNDPROC FListInstance = nullptr, FDefListProc = nullptr;
  bool FDroppingDown = false;
  bool FFocusChanged = false, FIsFocused = false;
  int FSaveIndex = -1;
};

class TZNCustomComboBox : public TZNCustomCombo {
public:
  explicit TZNCustomComboBox(TComponent* AOwner);
  ~TZNCustomComboBox() override;

  void LoadSkin();
  TSkinItem* SkinItem() const { return FSkinItem; }
  const WideString& SkinName() const { return FSkinName; }
  void SetSkinName(const WideString& Value);
  bool ButtonPartFirst() const { return FButtonPartFirst; }
  int FramePartId() const { return FButtonPartFirst ? 2 : 0; }
  int ButtonPartId() const { return FButtonPartFirst ? 0 : 1; }
  int ArrowPartId() const { return FButtonPartFirst ? 1 : 2; }
  TSkinScrollBar* ScrollBars() const { return FScrollBars; }
  bool Hot() const { return FHot; }
  TColor BorderColor() const { return FBorderColor; }

  bool AutoComplete() const { return FAutoComplete; }
  void SetAutoComplete(bool Value) { FAutoComplete = Value; }
  bool AutoDropDown() const { return FAutoDropDown; }
  void SetAutoDropDown(bool Value) { FAutoDropDown = Value; }
  bool AutoCloseUp() const { return FAutoCloseUp; }
  void SetAutoCloseUp(bool Value) { FAutoCloseUp = Value; }
  DWORD AutoCompleteDelay() const { return FAutoCompleteDelay; }
  void SetAutoCompleteDelay(DWORD Value) { FAutoCompleteDelay = Value; }
  TEditCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TEditCharCase Value);
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  TComboBoxStyle Style() const { return FStyle; }
  virtual void SetStyle(TComboBoxStyle Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool EnableResizing() const { return FEnableResizing; }
  void SetEnableResizing(bool Value);
  bool NoIntegralHeight() const { return FNoIntegralHeight; }
  void SetNoIntegralHeight(bool Value);
  TCanvas* Canvas() { return &FCanvas; }
  // The filter the typed keys built (list styles).
  const WideString& Filter() const { return FFilter; }

  // Client or (NonClient) window coordinates.
  TRect ButtonRect(bool NonClient = false);
  TRect TextRect();
  // Tries Prefix against the items: true when one begins with it.
  bool AutoCompleteSelect(const WideString& Prefix);

  int GetItemHt() override;
  int GetItemCount() override;

  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  void PaintWindow(HDC DC) override;
  void KeyPressed(WideChar& Key) override;
  void ListCreated() override;
  virtual void PaintSkin(TCanvas* Canvas);
  void DrawFrame(TCanvas* Canvas, const TRect& R);
  virtual void DrawItem(int Index, const TRect& Rect, TOwnerDrawState State);
  virtual void MeasureItem(int Index, int& Height);
  void SetHot(bool Value);
  void KeyAutoComplete(WideChar& Key);
  // The edit child's text colours over the skin frame (Color clNone).
  bool EditOverSkin(TMessage& Message);

  TSkinItem* FSkinItem = nullptr;
  WideString FSkinName = u"ComboBox";
  bool FButtonPartFirst = false;
  TSkinScrollBar* FScrollBars = nullptr;  // owned as a component
  bool FHot = false;
  TColor FBorderColor = clNone;
  bool FAutoComplete = true, FAutoDropDown = false;
  uint64_t FLastKeyTime = 0;
  WideString FFilter;
  WideChar FPendingHigh = 0;  // a high surrogate waiting for its low one
  TEditCharCase FCharCase = ecNormal;
  bool FSorted = false;
  TComboBoxStyle FStyle = csDropDown;
  std::unique_ptr<TWideStringList> FSavedItems;
  bool FAutoCloseUp = false;
  DWORD FAutoCompleteDelay = 500;
  TBorderStyle FBorderStyle = bsSingle;
  TControlCanvas FCanvas;
  bool FTransparent = false, FEnableResizing = false, FNoIntegralHeight = true;
};

class TZNComboBox : public TZNCustomComboBox {
public:
  explicit TZNComboBox(TComponent* AOwner) : TZNCustomComboBox(AOwner) {}
};
