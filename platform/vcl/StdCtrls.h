// The standard controls over the system's window classes: the edit and the
// memo ("EDIT"), the list controls and the list box ("LISTBOX"), and the
// label drawn by its parent.
#pragma once

#include <memory>

#include "platform/rtl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/FormsEx.h"

class TCustomAction;
class TCustomListAction;

// ---- strings a control holds ---------------------------------------------------------
// A UTF-16 string list whose lines live somewhere else (a window, a
// control); descendants say where.  Objects are pointers kept beside the
// lines.
class TCustomStrings : public TObject {
public:
  virtual int Count() = 0;
  virtual WideString Get(int Index) = 0;
  virtual TObject* GetObject(int Index);
  virtual void Put(int Index, const WideString& S);
  virtual void PutObject(int Index, TObject* Object);
  virtual int Add(const WideString& S);
  virtual int AddObject(const WideString& S, TObject* Object);
  virtual void Insert(int Index, const WideString& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  // The first line equal to S without regard to case; -1 for none.
  virtual int IndexOf(const WideString& S);
  // Lines joined with CR LF, each one ended by it.
  virtual WideString Text();
  // Split at CR LF, CR or LF.
  virtual void SetText(const WideString& Value);

  WideString Strings(int Index) { return Get(Index); }
  TObject* Objects(int Index) { return GetObject(Index); }
  int IndexOfObject(TObject* Object);
  void Exchange(int A, int B);
  void Move(int CurIndex, int NewIndex);
  void AddStrings(const TWideStrings& Lines);
  void Assign(const TWideStrings& Lines);
  void Assign(TCustomStrings* Lines);
  // Copies the lines into Out.
  void GetLines(TWideStrings& Out);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

protected:
  // Called when the first BeginUpdate starts and the last EndUpdate ends.
  virtual void SetUpdateState(bool Updating) {}

private:
  int FUpdateCount = 0;
};

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// ---- edit ------------------------------------------------------------------------------
class TCustomEdit : public TWinControl {
public:
  explicit TCustomEdit(TComponent* AOwner);
  ~TCustomEdit() override;

  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool Value) { FAutoSelect = Value; }
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  TEditCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TEditCharCase Value);
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool Value);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int Value);
  bool OEMConvert() const { return FOEMConvert; }
  void SetOEMConvert(bool Value);
  WideChar PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(WideChar Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool Modified();
  void SetModified(bool Value);
  int SelStart();
  void SetSelStart(int Value);
  int SelLength();
  void SetSelLength(int Value);
  WideString SelText();
  void SetSelText(const WideString& Value);

  bool CanUndo();
  void Undo();
  void ClearUndo();
  void Clear();
  void ClearSelection();
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  void SelectAll();

  TNotifyEvent OnChange;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  void Loaded() override;
  virtual void Change();
  // Height for the font when AutoSize is on: the text height and the frame.
  virtual void AdjustHeight();
  // An edit sizes itself to its font (AdjustHeight), never to child controls
  // placed in it.
  bool CanAutoSize(int&, int&) override { return false; }

  bool FAutoSelect = true;
  TBorderStyle FBorderStyle = bsSingle;
  TEditCharCase FCharCase = ecNormal;
  bool FHideSelection = true;
  int FMaxLength = 0;
  bool FOEMConvert = false;
  WideChar FPasswordChar = 0;
  bool FReadOnly = false;
  bool FModified = false;  // kept while there is no window
  bool FCreating = false;
};

class TEdit : public TCustomEdit {
public:
  explicit TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}
};

// ---- memo -----------------------------------------------------------------------------
class TCustomMemo : public TCustomEdit {
public:
  explicit TCustomMemo(TComponent* AOwner);
  ~TCustomMemo() override;

  // The lines as the memo shows them (a wrapped line counts as one each).
  TCustomStrings* Lines() { return FLines.get(); }
  void SetLines(const TWideStrings& Value) { FLines->Assign(Value); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  bool WantReturns() const { return FWantReturns; }
  void SetWantReturns(bool Value) { FWantReturns = Value; }
  bool WantTabs() const { return FWantTabs; }
  void SetWantTabs(bool Value) { FWantTabs = Value; }
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // Column and line of the caret.
  TPoint CaretPos();
  void SetCaretPos(const TPoint& Value);

protected:
  void CreateParams(TCreateParams& Params) override;
  void WndProc(TMessage& Message) override;
  bool DoKeyPress(WideChar& Key) override;

  std::unique_ptr<TCustomStrings> FLines;
  TAlignment FAlignment = taLeftJustify;
  TScrollStyle FScrollBars = ssNone;
  bool FWantReturns = true;
  bool FWantTabs = false;
  bool FWordWrap = true;
};

class TMemo : public TCustomMemo {
public:
  explicit TMemo(TComponent* AOwner) : TCustomMemo(AOwner) {}
};

// ---- list controls ------------------------------------------------------------------------------
// What every control that lists items offers.
class TCustomListControl : public TWinControl {
public:
  explicit TCustomListControl(TComponent* AOwner) : TWinControl(AOwner) {}
  virtual int Count() = 0;
  virtual int ItemIndex() = 0;
  virtual void SetItemIndex(int Value) = 0;
  virtual void AddItem(const WideString& Item, TObject* AObject) = 0;
  virtual void Clear() = 0;
  virtual void ClearSelection() = 0;
  // Adds the selected items to Destination.
  virtual void CopySelection(TCustomListControl* Destination) = 0;
  virtual void DeleteSelected() = 0;
  // Copies the selected items to Destination and deletes them here.
  virtual void MoveSelection(TCustomListControl* Destination);
  virtual void SelectAll() = 0;

protected:
  std::unique_ptr<TControlActionLink> CreateActionLink() override;
  void ActionChange(TObject* Sender, bool CheckDefaults) override;
  // The user chose ItemIndex: a linked list action takes the index over.
  void ChoseItem();
};

class TCustomMultiSelectListControl : public TCustomListControl {
public:
  explicit TCustomMultiSelectListControl(TComponent* AOwner) : TCustomListControl(AOwner) {}
  bool MultiSelect() const { return FMultiSelect; }
  virtual void SetMultiSelect(bool Value) = 0;
  virtual int SelCount() = 0;

protected:
  bool FMultiSelect = false;
};

// ---- list box -------------------------------------------------------------------------------------
enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
using TDrawItemEvent = std::function<void(TWinControl* Control, int Index, const TRect& Rect, TOwnerDrawState State)>;
using TMeasureItemEvent = std::function<void(TWinControl* Control, int Index, int& Height)>;

class TCustomListBox : public TCustomMultiSelectListControl {
public:
  explicit TCustomListBox(TComponent* AOwner);
  ~TCustomListBox() override;

  // The items live in the window (its handle is made on first use).
  TCustomStrings* Items() { return FItems.get(); }
  void SetItems(const TWideStrings& Value) { FItems->Assign(Value); }
  TListBoxStyle Style() const { return FStyle; }
  void SetStyle(TListBoxStyle Value);
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  bool ExtendedSelect() const { return FExtendedSelect; }
  void SetExtendedSelect(bool Value);
  void SetMultiSelect(bool Value) override;
  int ItemHeight();
  void SetItemHeight(int Value);
  bool IntegralHeight() const { return FIntegralHeight; }
  void SetIntegralHeight(bool Value);
  int Columns() const { return FColumns; }
  void SetColumns(int Value);
  int TabWidth() const { return FTabWidth; }
  void SetTabWidth(int Value);
  int ScrollWidth();
  void SetScrollWidth(int Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  int TopIndex();
  void SetTopIndex(int Value);
  bool Selected(int Index);
  void SetSelected(int Index, bool Value);
  // The item at Pos (client coordinates); with Existing -1 below the last.
  int ItemAtPos(const TPoint& Pos, bool Existing);
  TRect ItemRect(int Index);
  // The canvas owner-drawing handlers draw on.
  TCanvas* Canvas() { return &FCanvas; }

  int Count() override;
  int ItemIndex() override;
  void SetItemIndex(int Value) override;
  void AddItem(const WideString& Item, TObject* AObject) override;
  void Clear() override;
  void ClearSelection() override;
  void CopySelection(TCustomListControl* Destination) override;
  void DeleteSelected() override;
  void SelectAll() override;
  int SelCount() override;

  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  // Fills the rectangle and writes the item's text (OnDrawItem instead when set).
  virtual void DrawItem(int Index, const TRect& Rect, TOwnerDrawState State);
  virtual void MeasureItem(int Index, int& Height);

  std::unique_ptr<TCustomStrings> FItems;
  std::unique_ptr<TWideStringList> FSaveItems;  // while the window is made again
  int FSaveIndex = -1, FSaveTop = 0;
  TListBoxStyle FStyle = lbStandard;
  bool FSorted = false;
  bool FExtendedSelect = true;
  int FItemHeight = 16;
  bool FIntegralHeight = false;
  int FColumns = 0;
  int FTabWidth = 0;
  int FScrollWidth = 0;
  TBorderStyle FBorderStyle = bsSingle;
  TControlCanvas FCanvas;
};

class TListBox : public TCustomListBox {
public:
  explicit TListBox(TComponent* AOwner) : TCustomListBox(AOwner) {}
};

// ---- label ---------------------------------------------------------------------------------------
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TEllipsisPosition { epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis };

// Text drawn by its parent, sized to it with AutoSize, that gives the focus
// to FocusControl by its accelerator.
class TCustomLabel : public TGraphicControl {
public:
  explicit TCustomLabel(TComponent* AOwner);

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  bool ShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool Value);
  bool Transparent() const { return !(FControlStyle & csOpaque); }
  void SetTransparent(bool Value);
  TEllipsisPosition EllipsisPosition() const { return FEllipsisPosition; }
  void SetEllipsisPosition(TEllipsisPosition Value);
  TWinControl* FocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);
  // AutoSize (on by default) sizes the label to its text at once.
  void AdjustSize() override { AdjustBounds(); }

protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The text to show (the caption).
  virtual WideString GetLabelText();
  // Draws the text into Rect with DrawText Flags (with DT_CALCRECT Rect
  // becomes the text's extent): accelerators, ellipses, the disabled look.
  virtual void DoDrawText(TRect& Rect, UINT Flags);
  // The text as the ellipsis position cuts it for Rect (Flags get the
  // ellipsis flag); unchanged with AutoSize or without a position.
  WideString ApplyEllipsis(const TRect& Rect, UINT& Flags, WideString Text);
  // Text in the canvas's font, embossed when disabled; with DT_CALCRECT Rect
  // becomes the extent.
  void DrawLabelText(TRect& Rect, const WideString& Text, UINT Flags);
  // The size the text needs, when AutoSize is on.
  virtual void AdjustBounds();

  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
  bool FWordWrap = false;
  bool FShowAccelChar = true;
  TEllipsisPosition FEllipsisPosition = epNone;
  TWinControl* FFocusControl = nullptr;
};

class TLabel : public TCustomLabel {
public:
  explicit TLabel(TComponent* AOwner) : TCustomLabel(AOwner) {}
};

// ---- group box --------------------------------------------------------------------------
// A frame with a caption around the controls it holds.
class TCustomGroupBox : public TCustomControl {
public:
  explicit TCustomGroupBox(TComponent* AOwner);
  void AdjustClientRect(TRect& Rect) override;

protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;
  int CaptionHeight();
};

class TGroupBox : public TCustomGroupBox {
public:
  explicit TGroupBox(TComponent* AOwner) : TCustomGroupBox(AOwner) {}
};
