// TCustomTreeView over the system's tree view, with its nodes.
//
// The nodes are the model: each TTreeNode keeps its text, images, state and
// data and its children in order, so that nodes live on while the window is
// made anew (a new border, a new parent); the window shows them and tells
// the component what the user did (selection, expansion, label edits,
// drags, custom drawing), which reaches the program as events.
#pragma once

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/win/controls/TreeView.h"

class TCustomTreeView;
class TTreeNodes;

enum TNodeAttachMode { naAdd, naAddFirst, naAddChild, naAddChildFirst, naInsert };
enum THitTest : unsigned {
  htAbove = 1, htBelow = 2, htNowhere = 4, htOnItem = 8, htOnButton = 16, htOnIcon = 32, htOnIndent = 64,
  htOnLabel = 128, htOnRight = 256, htOnStateIcon = 512, htToLeft = 1024, htToRight = 2048,
};
using THitTests = unsigned;

class TTreeNode : public TPersistent {
public:
  explicit TTreeNode(TTreeNodes* AOwner);
  ~TTreeNode() override;

  TTreeNodes* Owner() const { return FOwner; }
  TCustomTreeView* TreeView() const;
  // The system's item while the window shows the node (null otherwise).
  HTREEITEM ItemId() const { return FItemId; }

  const WideString& Text() const { return FText; }
  void SetText(const WideString& Value);
  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value);
  int SelectedIndex() const { return FSelectedIndex; }
  void SetSelectedIndex(int Value);
  // An overlay of the image list (-1: none).
  int OverlayIndex() const { return FOverlayIndex; }
  void SetOverlayIndex(int Value);
  // The state image (-1: none); check boxes: 1 unchecked, 2 checked.
  int StateIndex();
  void SetStateIndex(int Value);
  bool HasChildren() const { return FHasChildren || !FChildren.empty(); }
  void SetHasChildren(bool Value);
  bool Expanded();
  void SetExpanded(bool Value);
  bool Selected();
  void SetSelected(bool Value);
  bool Focused() { return Selected(); }
  void SetFocused(bool Value) { SetSelected(Value); }
  bool DropTarget();
  void SetDropTarget(bool Value);
  bool Cut() const { return FCut; }
  void SetCut(bool Value);
  bool Bold() const { return FBold; }
  void SetBold(bool Value);

  TTreeNode* Parent() const { return FParent; }
  int Level() const;
  int Index() const;
  int AbsoluteIndex() const;
  int Count() const { return static_cast<int>(FChildren.size()); }
  TTreeNode* Item(int Index) const { return FChildren.at(static_cast<size_t>(Index)); }
  TTreeNode* GetFirstChild() const { return FChildren.empty() ? nullptr : FChildren.front(); }
  TTreeNode* GetLastChild() const { return FChildren.empty() ? nullptr : FChildren.back(); }
  TTreeNode* GetNextSibling() const;
  TTreeNode* GetPrevSibling() const;
  // The next and previous node in the order of the whole tree.
  TTreeNode* GetNext() const;
  TTreeNode* GetPrev() const;
  // Through the expanded nodes only.
  TTreeNode* GetNextVisible();
  TTreeNode* GetPrevVisible();
  bool IsVisible();
  bool HasAsParent(TTreeNode* Value) const;

  void Expand(bool Recurse);
  void Collapse(bool Recurse);
  void MakeVisible();
  // The label editor over the node (false when it cannot edit).
  bool EditText();
  void EndEdit(bool Cancel);
  TRect DisplayRect(bool TextOnly);
  void Delete();
  void DeleteChildren();
  void MoveTo(TTreeNode* Destination, TNodeAttachMode Mode);
  bool AlphaSort(bool Recurse = false);
  bool CustomSort(std::function<int(TTreeNode*, TTreeNode*)> Compare, bool Recurse = false);

private:
  friend class TTreeNodes;
  friend class TCustomTreeView;
  void Update(UINT Mask);
  TTreeNodes* FOwner;
  TTreeNode* FParent = nullptr;
  std::vector<TTreeNode*> FChildren;
  HTREEITEM FItemId = nullptr;
  WideString FText;
  void* FData = nullptr;
  int FImageIndex = 0;
  int FSelectedIndex = 0;
  int FOverlayIndex = -1;
  int FStateIndex = -1;
  bool FHasChildren = false;
  bool FExpanded = false;
  bool FCut = false;
  bool FBold = false;
  bool FDeleting = false;
};

class TTreeNodes : public TPersistent {
public:
  explicit TTreeNodes(TCustomTreeView* AOwner);
  ~TTreeNodes() override;
  TCustomTreeView* Owner() const { return FOwner; }
  int Count() const;
  // The node at Index in the order of the whole tree.
  TTreeNode* Item(int Index) const;
  TTreeNode* GetFirstNode() const { return FRoots.empty() ? nullptr : FRoots.front(); }
  // The node the window shows as Item (null when none of ours).
  TTreeNode* GetNode(HTREEITEM Item) const;

  // After Sibling (among its siblings; at the end of the top level without one).
  TTreeNode* Add(TTreeNode* Sibling, const WideString& S) { return AddObject(Sibling, S, nullptr); }
  TTreeNode* AddObject(TTreeNode* Sibling, const WideString& S, void* Ptr);
  TTreeNode* AddFirst(TTreeNode* Sibling, const WideString& S) { return AddObjectFirst(Sibling, S, nullptr); }
  TTreeNode* AddObjectFirst(TTreeNode* Sibling, const WideString& S, void* Ptr);
  // The last (first) child of Parent; the top level without one.
  TTreeNode* AddChild(TTreeNode* Parent, const WideString& S) { return AddChildObject(Parent, S, nullptr); }
  TTreeNode* AddChildObject(TTreeNode* Parent, const WideString& S, void* Ptr);
  TTreeNode* AddChildFirst(TTreeNode* Parent, const WideString& S) { return AddChildObjectFirst(Parent, S, nullptr); }
  TTreeNode* AddChildObjectFirst(TTreeNode* Parent, const WideString& S, void* Ptr);
  // Before Sibling.
  TTreeNode* Insert(TTreeNode* Sibling, const WideString& S) { return InsertObject(Sibling, S, nullptr); }
  TTreeNode* InsertObject(TTreeNode* Sibling, const WideString& S, void* Ptr);
  void Delete(TTreeNode* Node) { delete Node; }
  void Clear();
  // Changes inside the bracket are painted once at its end.
  void BeginUpdate();
  void EndUpdate();

private:
  friend class TTreeNode;
  friend class TCustomTreeView;
  TTreeNode* AddNode(TTreeNode* Parent, int Index, const WideString& S, void* Ptr);
  std::vector<TTreeNode*>& SiblingsOf(TTreeNode* Parent) { return Parent ? Parent->FChildren : FRoots; }
  TCustomTreeView* FOwner;
  std::vector<TTreeNode*> FRoots;
  std::unordered_set<TTreeNode*> FLive;
  int FUpdateCount = 0;
};

using TTVChangingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowChange)>;
using TTVChangedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVExpandingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowExpansion)>;
using TTVCollapsingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowCollapse)>;
using TTVExpandedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVEditingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowEdit)>;
using TTVEditedEvent = std::function<void(TObject* Sender, TTreeNode* Node, WideString& S)>;
using TTVCompareEvent = std::function<void(TObject* Sender, TTreeNode* Node1, TTreeNode* Node2, int Data, int& Compare)>;
using TTVCustomDrawEvent = std::function<void(TCustomTreeView* Sender, const TRect& ARect, bool& DefaultDraw)>;
using TTVCustomDrawItemEvent =
    std::function<void(TCustomTreeView* Sender, TTreeNode* Node, TCustomDrawState State, bool& DefaultDraw)>;

class TCustomTreeView : public TWinControl {
public:
  explicit TCustomTreeView(TComponent* AOwner);
  ~TCustomTreeView() override;

  TTreeNodes* Items() const { return FTreeNodes.get(); }
  TTreeNode* Selected();
  void SetSelected(TTreeNode* Value);
  TTreeNode* TopItem();
  void SetTopItem(TTreeNode* Value);
  TTreeNode* DropTarget();
  void SetDropTarget(TTreeNode* Value);
  TTreeNode* GetNodeAt(int X, int Y);
  THitTests GetHitTestInfoAt(int X, int Y);
  void FullExpand();
  void FullCollapse();
  bool AlphaSort(bool Recurse = true);
  bool CustomSort(std::function<int(TTreeNode*, TTreeNode*)> Compare, bool Recurse = true);
  bool IsEditing();
  // The canvas over the paint DC while OnCustomDraw and OnCustomDrawItem run.
  TCanvas* Canvas() { return FCanvas.get(); }

  TCustomImageList* Images() const { return FImages; }
  void SetImages(TCustomImageList* Value);
  TCustomImageList* StateImages() const { return FStateImages; }
  void SetStateImages(TCustomImageList* Value);
  bool ShowButtons() const { return FShowButtons; }
  void SetShowButtons(bool Value) { SetStyleFlag(FShowButtons, Value); }
  bool ShowLines() const { return FShowLines; }
  void SetShowLines(bool Value) { SetStyleFlag(FShowLines, Value); }
  bool ShowRoot() const { return FShowRoot; }
  void SetShowRoot(bool Value) { SetStyleFlag(FShowRoot, Value); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { SetStyleFlag(FReadOnly, Value); }
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool Value) { SetStyleFlag(FHideSelection, Value); }
  bool RowSelect() const { return FRowSelect; }
  void SetRowSelect(bool Value) { SetStyleFlag(FRowSelect, Value); }
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool Value) { SetStyleFlag(FHotTrack, Value); }
  bool ToolTips() const { return FToolTips; }
  void SetToolTips(bool Value) { SetStyleFlag(FToolTips, Value); }
  bool AutoExpand() const { return FAutoExpand; }
  void SetAutoExpand(bool Value) { FAutoExpand = Value; }
  // A right click selects the node under the pointer before the context menu.
  bool RightClickSelect() const { return FRightClickSelect; }
  void SetRightClickSelect(bool Value) { FRightClickSelect = Value; }
  int Indent();
  void SetIndent(int Value);
  TSortType SortType() const { return FSortType; }
  void SetSortType(TSortType Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);

  TTVChangingEvent OnChanging;
  TTVChangedEvent OnChange;
  TTVExpandingEvent OnExpanding;
  TTVCollapsingEvent OnCollapsing;
  TTVExpandedEvent OnExpanded, OnCollapsed;
  TTVEditingEvent OnEditing;
  TTVEditedEvent OnEdited;
  TTVExpandedEvent OnDeletion, OnAddition, OnGetImageIndex, OnGetSelectedIndex;
  TTVCompareEvent OnCompare;
  TTVCustomDrawEvent OnCustomDraw;
  TTVCustomDrawItemEvent OnCustomDrawItem;

protected:
  friend class TTreeNode;
  friend class TTreeNodes;
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& Message) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TDragImageList* GetDragImages() override;
  virtual bool CanChange(TTreeNode* Node);
  virtual void Change(TTreeNode* Node);
  virtual bool CanExpand(TTreeNode* Node);
  virtual void Expand(TTreeNode* Node);
  virtual bool CanCollapse(TTreeNode* Node);
  virtual void Collapse(TTreeNode* Node);
  virtual bool CanEdit(TTreeNode* Node);
  virtual void Edit(TTreeNode* Node, WideString& S);
  virtual void Delete(TTreeNode* Node);
  virtual void Added(TTreeNode* Node);
  virtual void GetImageIndex(TTreeNode* Node);
  virtual void GetSelectedIndex(TTreeNode* Node);
  // Ordering of AlphaSort and of SortType: OnCompare, else by text.
  virtual int DoCompare(TTreeNode* Node1, TTreeNode* Node2);
  virtual bool CustomDrawItem(TTreeNode* Node, TCustomDrawState State, TCustomDrawStage Stage);

private:
  void Notify(TMessage& Message);
  void CustomDrawNotify(TMessage& Message);
  void InsertItem(TTreeNode* Node);
  void InsertAll();
  void SetStyleFlag(bool& Flag, bool Value);
  DWORD TreeStyle() const;
  void UpdateImages();
  void SortSiblings(TTreeNode* Parent, const std::function<int(TTreeNode*, TTreeNode*)>& Compare, bool Recurse);
  void ApplySort(TTreeNode* Parent);
  void NodeGone(TTreeNode* Node);

  std::unique_ptr<TTreeNodes> FTreeNodes;
  std::unique_ptr<TCanvas> FCanvas;
  std::unique_ptr<TDragImageList> FDragImage;
  TCustomImageList* FImages = nullptr;
  TCustomImageList* FStateImages = nullptr;
  std::unique_ptr<TChangeLink> FImageLink, FStateLink;
  bool FShowButtons = true, FShowLines = true, FShowRoot = true, FReadOnly = false, FHideSelection = true;
  bool FRowSelect = false, FHotTrack = false, FToolTips = true, FAutoExpand = false, FRightClickSelect = false;
  int FIndent = 19;
  TSortType FSortType = stNone;
  TBorderStyle FBorderStyle = bsSingle;
  TTreeNode* FSelectedSaved = nullptr;  // kept while the window is made anew
  TTreeNode* FTopSaved = nullptr;
  bool FDestroyingWnd = false;
  bool FDragged = false;
  bool FCanvasChanged = false;
};

class TTreeView : public TCustomTreeView {
public:
  using TCustomTreeView::TCustomTreeView;
};
