/*
 * Keeps a tree of node objects and shows it in the system's tree view control. The nodes are the
 * lasting data: the window is filled from them, can be destroyed and is filled again from the same
 * nodes. Each item carries its node's pointer in lParam, and FItemId points back, null while the
 * node has no item. Changes are stored in the node and sent on if it has an item; notifications
 * travel from WndProc through Notify to the events. FLive lists the existing nodes, and pointers
 * received from the window are looked up there before use.
 */
#include "platform/vcl/TreeView.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/rtl/StrUtils.h"

// ---- TTreeNode -------------------------------------------------------------------------------

TTreeNode::TTreeNode(TTreeNodes* AOwner) : FOwner(AOwner) {}

// Children go first, from the back; each child's destructor takes itself out of FChildren, which
// is what ends the loop. OnDeletion runs once per node, either through the window's notification
// or by the direct call below.
TTreeNode::~TTreeNode() {
  // Tells Notify that this object is already being destroyed, so that TVN_DELETEITEM raises the
  // event and does not delete the node a second time.
  FDeleting = true;
  TCustomTreeView* tree = TreeView();
  while (!FChildren.empty()) delete FChildren.back();
  bool told = false;
  if (FItemId && tree->HandleAllocated()) {
    // The window tells of the deletion (TVN_DELETEITEM), which runs OnDeletion.
    HTREEITEM item = FItemId;
    // Notify clears FItemId while this message runs. The node must still be in FLive here, or the
    // notification would find no node and OnDeletion would be missed.
    SendMessageW(tree->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
    told = true;
  }
  // Reached when there is no item: the tree has no window, or Notify cleared FItemId because the
  // window itself dropped the item.
  if (!told) tree->Delete(this);
  FOwner->FLive.erase(this);
  auto& siblings = FOwner->SiblingsOf(FParent);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  // The last child has gone, so the parent's expand button goes too, unless FHasChildren asks for
  // it without real children.
  if (FParent && FParent->FItemId && FParent->FChildren.empty() && !FParent->FHasChildren) FParent->Update(TVIF_CHILDREN);
  // Last, so that pointers saved for the next window cannot outlive the node.
  tree->NodeGone(this);
}

TCustomTreeView* TTreeNode::TreeView() const { return FOwner->Owner(); }

// Sends the fields chosen by Mask to the window. The structure is filled for all of them, but the
// control reads only those named in the mask. Without an item nothing is sent and nothing is lost,
// as InsertItem reads the stored fields later.
void TTreeNode::Update(UINT Mask) {
  TCustomTreeView* tree = TreeView();
  if (!FItemId || !tree->HandleAllocated()) return;
  TVITEMW it;
  it.mask = Mask | TVIF_HANDLE;
  it.hItem = FItemId;
  it.pszText = FText.data();
  // The window gets no image number, only the request to ask for one through TVN_GETDISPINFO when
  // it paints.
  it.iImage = I_IMAGECALLBACK;
  it.iSelectedImage = I_IMAGECALLBACK;
  it.cChildren = HasChildren() ? 1 : 0;
  SendMessageW(tree->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetText(const WideString& Value) {
  FText = Value;
  Update(TVIF_TEXT);
}

// The window asks for the images when it paints (an image event may set
// them meanwhile), so only a change repaints.
void TTreeNode::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  Update(TVIF_IMAGE);
}

void TTreeNode::SetSelectedIndex(int Value) {
  if (FSelectedIndex == Value) return;
  FSelectedIndex = Value;
  Update(TVIF_SELECTEDIMAGE);
}

namespace {

// Only the bits in Mask change; State gives their new values. To clear a bit, pass it in Mask and
// leave it out of State, as SetCut(false) does.
void SetState(TTreeNode* Node, UINT State, UINT Mask) {
  TCustomTreeView* tree = Node->TreeView();
  if (!Node->ItemId() || !tree->HandleAllocated()) return;
  TVITEMW it;
  it.mask = TVIF_STATE | TVIF_HANDLE;
  it.hItem = Node->ItemId();
  it.state = State;
  it.stateMask = Mask;
  SendMessageW(tree->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

// Gives 0 when there is no item, which cannot be told from a state with no bits set; callers that
// need the difference check for the item first.
UINT StateOf(TTreeNode* Node, UINT Mask) {
  TCustomTreeView* tree = Node->TreeView();
  if (!Node->ItemId() || !tree->HandleAllocated()) return 0;
  return static_cast<UINT>(
      SendMessageW(tree->Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(Node->ItemId()), Mask));
}

}  // namespace

void TTreeNode::SetOverlayIndex(int Value) {
  FOverlayIndex = Value;
  // The control counts overlays from 1 and takes 0 as none, hence the added 1: Value -1 gives 0
  // and removes the overlay, Value 0 gives the first one.
  SetState(this, INDEXTOOVERLAYMASK(static_cast<UINT>(std::max(0, Value + 1))), TVIS_OVERLAYMASK);
}

// The window's value wins while there is an item, because check boxes change it without passing
// through SetStateIndex. FStateIndex is refreshed on the way, and DestroyWnd calls this for that
// effect alone. The window's 0 means no state image and is returned as -1.
int TTreeNode::StateIndex() {
  if (FItemId && TreeView()->HandleAllocated()) {
    UINT i = STATEIMAGEMASKTOINDEX(StateOf(this, TVIS_STATEIMAGEMASK));
    FStateIndex = i ? static_cast<int>(i) : -1;
  }
  return FStateIndex;
}

void TTreeNode::SetStateIndex(int Value) {
  FStateIndex = Value;
  // The state image has four bits, so 15 is the highest index. Value -1 becomes 0, no image; Value
  // 20 is sent as 15, and StateIndex then answers 15 as well.
  SetState(this, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(std::clamp(Value, 0, 15))), TVIS_STATEIMAGEMASK);
}

void TTreeNode::SetHasChildren(bool Value) {
  FHasChildren = Value;
  Update(TVIF_CHILDREN);
}

// Also refreshes FExpanded from the window, so the node still knows its state when the window has
// gone.
bool TTreeNode::Expanded() {
  if (FItemId && TreeView()->HandleAllocated()) FExpanded = (StateOf(this, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  return FExpanded;
}

void TTreeNode::SetExpanded(bool Value) {
  TCustomTreeView* tree = TreeView();
  if (FItemId && tree->HandleAllocated()) {
    SendMessageW(tree->Handle(), TVM_EXPAND, Value ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(FItemId));
    // Reads the result back instead of trusting Value: an OnExpanding or OnCollapsing handler can
    // refuse, and a node without children does not open.
    Expanded();
  } else {
    FExpanded = Value;
  }
}

bool TTreeNode::Selected() {
  TCustomTreeView* tree = TreeView();
  if (tree->HandleAllocated()) return FItemId && tree->Selected() == this;
  // Without a window the selection is the node kept for the next CreateWnd.
  return tree->FSelectedSaved == this;
}

// False clears the selection only if this node holds it, so deselecting one node never takes the
// selection from another.
void TTreeNode::SetSelected(bool Value) {
  TCustomTreeView* tree = TreeView();
  if (Value) tree->SetSelected(this);
  else if (Selected()) tree->SetSelected(nullptr);
}

bool TTreeNode::DropTarget() { return TreeView()->DropTarget() == this; }

void TTreeNode::SetDropTarget(bool Value) {
  TCustomTreeView* tree = TreeView();
  if (Value) tree->SetDropTarget(this);
  else if (DropTarget()) tree->SetDropTarget(nullptr);
}

void TTreeNode::SetCut(bool Value) {
  FCut = Value;
  SetState(this, Value ? TVIS_CUT : 0, TVIS_CUT);
}

void TTreeNode::SetBold(bool Value) {
  FBold = Value;
  SetState(this, Value ? TVIS_BOLD : 0, TVIS_BOLD);
}

int TTreeNode::Level() const {
  int n = 0;
  for (TTreeNode* p = FParent; p; p = p->FParent) ++n;
  return n;
}

// Position among the siblings, found by a search from the front. A node that is not in the list
// yields the list's size.
int TTreeNode::Index() const {
  auto& s = FOwner->SiblingsOf(FParent);
  return static_cast<int>(std::find(s.begin(), s.end(), this) - s.begin());
}

// Position in the order of GetNext, counted from the first node. With roots A and D, and B and C
// under A, the results are A 0, B 1, C 2, D 3.
int TTreeNode::AbsoluteIndex() const {
  int i = 0;
  for (TTreeNode* n = FOwner->GetFirstNode(); n; n = n->GetNext(), ++i)
    if (n == this) return i;
  return -1;
}

TTreeNode* TTreeNode::GetNextSibling() const {
  auto& s = FOwner->SiblingsOf(FParent);
  size_t i = static_cast<size_t>(Index());
  return i + 1 < s.size() ? s[i + 1] : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const {
  auto& s = FOwner->SiblingsOf(FParent);
  size_t i = static_cast<size_t>(Index());
  return i > 0 && i <= s.size() ? s[i - 1] : nullptr;
}

// Steps through the whole tree, parents before children: the first child, else the next sibling,
// else the next sibling of the nearest ancestor that has one. Null after the last node. Expansion
// plays no part.
TTreeNode* TTreeNode::GetNext() const {
  if (!FChildren.empty()) return FChildren.front();
  for (const TTreeNode* n = this; n; n = n->FParent)
    if (TTreeNode* s = n->GetNextSibling()) return s;
  return nullptr;
}

// The reverse of GetNext: the last, deepest descendant of the previous sibling, or the parent when
// this is the first child. The first root gives null.
TTreeNode* TTreeNode::GetPrev() const {
  TTreeNode* p = GetPrevSibling();
  if (!p) return FParent;
  while (!p->FChildren.empty()) p = p->FChildren.back();
  return p;
}

// Like GetNext, but does not enter collapsed nodes. The check at the start proves that all
// ancestors are open, so their siblings are visible as well and need no check of their own.
TTreeNode* TTreeNode::GetNextVisible() {
  if (!IsVisible()) return nullptr;
  if (!FChildren.empty() && Expanded()) return FChildren.front();
  for (TTreeNode* n = this; n; n = n->FParent)
    if (TTreeNode* s = n->GetNextSibling()) return s;
  return nullptr;
}

TTreeNode* TTreeNode::GetPrevVisible() {
  if (!IsVisible()) return nullptr;
  TTreeNode* p = GetPrevSibling();
  if (!p) return FParent;
  while (!p->FChildren.empty() && p->Expanded()) p = p->FChildren.back();
  return p;
}

// Visible means that every ancestor is expanded; the node may still be scrolled out of sight.
bool TTreeNode::IsVisible() {
  for (TTreeNode* p = FParent; p; p = p->FParent)
    if (!p->Expanded()) return false;
  return true;
}

// True for an ancestor at any depth, not just the direct parent, and false for the node itself.
// MoveTo relies on this to keep a node out of its own subtree.
bool TTreeNode::HasAsParent(TTreeNode* Value) const {
  for (TTreeNode* p = FParent; p; p = p->FParent)
    if (p == Value) return true;
  return false;
}

void TTreeNode::Expand(bool Recurse) {
  // Opened before the children are visited, so children that an OnExpanding handler adds are
  // included; the loop reads the size again at each step for the same reason.
  SetExpanded(true);
  if (Recurse)
    for (size_t i = 0; i < FChildren.size(); ++i) FChildren[i]->Expand(true);
}

void TTreeNode::Collapse(bool Recurse) {
  if (Recurse)
    for (size_t i = 0; i < FChildren.size(); ++i) FChildren[i]->Collapse(true);
  SetExpanded(false);
}

// With an item the control opens the ancestors and scrolls. Without one, only the ancestors' flags
// are set, and InsertItem opens them later.
void TTreeNode::MakeVisible() {
  TCustomTreeView* tree = TreeView();
  if (FItemId && tree->HandleAllocated())
    SendMessageW(tree->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(FItemId));
  else
    for (TTreeNode* p = FParent; p; p = p->FParent) p->FExpanded = true;
}

// False if the node has no item or the edit did not start, for instance because CanEdit refused it
// when the window asked.
bool TTreeNode::EditText() {
  TCustomTreeView* tree = TreeView();
  return FItemId && SendMessageW(tree->Handle(), TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(FItemId)) != 0;
}

void TTreeNode::EndEdit(bool Cancel) {
  TCustomTreeView* tree = TreeView();
  if (tree->HandleAllocated()) SendMessageW(tree->Handle(), TVM_ENDEDITLABELNOW, Cancel, 0);
}

TRect TTreeNode::DisplayRect(bool TextOnly) {
  RECT r{};
  TCustomTreeView* tree = TreeView();
  if (!FItemId || !tree->HandleAllocated()) return TRect();
  HTREEITEM item = FItemId;
  // TVM_GETITEMRECT expects the item's handle in the first bytes of the very rectangle it fills.
  // The copy works for handles of 4 and 8 bytes; the latter covers both left and top.
  std::memcpy(static_cast<void*>(&r), &item, sizeof(item));
  // The message fails for an item under a collapsed parent, and the result is then an empty
  // rectangle.
  if (!SendMessageW(tree->Handle(), TVM_GETITEMRECT, TextOnly, reinterpret_cast<LPARAM>(&r))) return TRect();
  return TRect(r);
}

void TTreeNode::Delete() { delete this; }

void TTreeNode::DeleteChildren() {
  while (!FChildren.empty()) delete FChildren.back();
}

// Moves the node with its whole subtree. The node objects stay; only the window's items are
// deleted and made again, so FItemId changes for each node moved. Moving a node onto itself or
// below one of its own descendants does nothing, since it would cut the subtree off in a ring.
void TTreeNode::MoveTo(TTreeNode* Destination, TNodeAttachMode Mode) {
  if (Destination == this || (Destination && Destination->HasAsParent(this))) return;
  TCustomTreeView* tree = TreeView();
  // Asked before the item is deleted, because the window then moves the selection elsewhere.
  bool wasSelected = Selected();
  // Out of the window without losing the node objects.
  if (FItemId && tree->HandleAllocated()) {
    // With this flag Notify only clears FItemId, for this node and each descendant, and neither
    // deletes nodes nor raises OnDeletion.
    tree->FDestroyingWnd = true;
    SendMessageW(tree->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(FItemId));
    tree->FDestroyingWnd = false;
  }
  auto& from = FOwner->SiblingsOf(FParent);
  from.erase(std::remove(from.begin(), from.end(), this), from.end());
  TTreeNode* parent = nullptr;
  size_t at = 0;
  switch (Mode) {
    case naAdd:
    case naAddFirst:
    case naInsert:
      parent = Destination ? Destination->FParent : nullptr;
      // Destination's index is taken after this node has left its old list, so it is right even
      // among the same siblings. With A, B, C, D, inserting A at D leaves B, C, D; D is at 2, and
      // the result is B, C, A, D.
      at = Mode == naAddFirst || !Destination ? 0 : Mode == naAdd ? FOwner->SiblingsOf(parent).size()
                                                                 : static_cast<size_t>(Destination->Index());
      if (!Destination && Mode == naAdd) at = FOwner->FRoots.size();
      break;
    case naAddChild:
    case naAddChildFirst:
      parent = Destination;
      at = Mode == naAddChildFirst ? 0 : FOwner->SiblingsOf(parent).size();
      break;
  }
  auto& to = FOwner->SiblingsOf(parent);
  to.insert(to.begin() + static_cast<ptrdiff_t>(std::min(at, to.size())), this);
  FParent = parent;
  if (tree->HandleAllocated()) {
    // Inserts the subtree again, reopening expanded nodes from FExpanded. The lists and FParent
    // must be final by now, as InsertItem takes the item's place from them.
    tree->InsertItem(this);
    if (wasSelected) tree->SetSelected(this);
  }
}

bool TTreeNode::AlphaSort(bool Recurse) {
  TCustomTreeView* tree = TreeView();
  return CustomSort([tree](TTreeNode* A, TTreeNode* B) { return tree->DoCompare(A, B); }, Recurse);
}

// Sorts the children of this node, not the node among its siblings; with Recurse the levels below
// follow.
bool TTreeNode::CustomSort(std::function<int(TTreeNode*, TTreeNode*)> Compare, bool Recurse) {
  TreeView()->SortSiblings(this, Compare, Recurse);
  return true;
}

// ---- TTreeNodes ------------------------------------------------------------------------------

TTreeNodes::TTreeNodes(TCustomTreeView* AOwner) : FOwner(AOwner) {}

TTreeNodes::~TTreeNodes() { Clear(); }

int TTreeNodes::Count() const { return static_cast<int>(FLive.size()); }

// Counts along GetNext from the first node, so the cost grows with Index. A walk past the end
// leaves null, and a negative Index skips the loop; both raise EListError.
TTreeNode* TTreeNodes::Item(int Index) const {
  TTreeNode* n = GetFirstNode();
  for (int i = 0; n && i < Index; ++i) n = n->GetNext();
  if (!n || Index < 0) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return n;
}

TTreeNode* TTreeNodes::GetNode(HTREEITEM Item) const {
  if (!Item || !FOwner->HandleAllocated()) return nullptr;
  TVITEMW it;
  it.mask = TVIF_PARAM | TVIF_HANDLE;
  it.hItem = Item;
  if (!SendMessageW(FOwner->Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  auto* n = reinterpret_cast<TTreeNode*>(it.lParam);
  // The pointer is only looked up here, not followed, so an lParam that is no living node gives
  // null.
  return FLive.count(n) ? n : nullptr;
}

// All the adding methods end here. Parent null makes a root. The node enters the sibling list and
// FLive before it enters the window, because InsertItem finds its place from the siblings and
// Notify ignores nodes that are not in FLive.
TTreeNode* TTreeNodes::AddNode(TTreeNode* Parent, int Index, const WideString& S, void* Ptr) {
  auto* n = new TTreeNode(this);
  n->FText = S;
  n->FData = Ptr;
  n->FParent = Parent;
  auto& siblings = SiblingsOf(Parent);
  if (FOwner->FSortType != stNone) {
    // Sorted trees place each new node by the order.
    Index = 0;
    // Stops at the first sibling that ranks after the new node, so equals stay in the order they
    // were added. With b and d present, c passes b, stops at d and gets index 1. The caller's
    // Index is not used in a sorted tree.
    while (Index < static_cast<int>(siblings.size()) && FOwner->DoCompare(siblings[static_cast<size_t>(Index)], n) <= 0)
      ++Index;
  }
  Index = std::clamp(Index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + Index, n);
  FLive.insert(n);
  if (FOwner->HandleAllocated()) {
    FOwner->InsertItem(n);
    // The first child gives the parent its expand button; for later children the button is already
    // there.
    if (Parent && Parent->FItemId && siblings.size() == 1) Parent->Update(TVIF_CHILDREN);
  }
  // OnAddition comes last, when the node is in its list and, if there is a window, has its item.
  // It is raised without a window too.
  FOwner->Added(n);
  return n;
}

TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, const WideString& S, void* Ptr) {
  TTreeNode* parent = Sibling ? Sibling->FParent : nullptr;
  return AddNode(parent, static_cast<int>(SiblingsOf(parent).size()), S, Ptr);
}

TTreeNode* TTreeNodes::AddObjectFirst(TTreeNode* Sibling, const WideString& S, void* Ptr) {
  return AddNode(Sibling ? Sibling->FParent : nullptr, 0, S, Ptr);
}

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, const WideString& S, void* Ptr) {
  return AddNode(Parent, static_cast<int>(SiblingsOf(Parent).size()), S, Ptr);
}

TTreeNode* TTreeNodes::AddChildObjectFirst(TTreeNode* Parent, const WideString& S, void* Ptr) {
  return AddNode(Parent, 0, S, Ptr);
}

TTreeNode* TTreeNodes::InsertObject(TTreeNode* Sibling, const WideString& S, void* Ptr) {
  // With no sibling to insert before, the node goes to the end of the roots.
  if (!Sibling) return AddNode(nullptr, static_cast<int>(FRoots.size()), S, Ptr);
  return AddNode(Sibling->FParent, Sibling->Index(), S, Ptr);
}

// Each root's destructor removes it from FRoots, which ends the loop. Painting is held back
// meanwhile.
void TTreeNodes::Clear() {
  BeginUpdate();
  while (!FRoots.empty()) delete FRoots.back();
  EndUpdate();
}

void TTreeNodes::BeginUpdate() {
  // Calls nest, and only the outermost pair touches the window: after two BeginUpdate calls the
  // first EndUpdate just lowers the count to 1, and the second turns painting on again.
  if (FUpdateCount++ == 0 && FOwner->HandleAllocated()) SendMessageW(FOwner->Handle(), WM_SETREDRAW, FALSE, 0);
}

void TTreeNodes::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored, so the count never falls below zero.
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  if (FOwner->HandleAllocated()) {
    SendMessageW(FOwner->Handle(), WM_SETREDRAW, TRUE, 0);
    FOwner->Invalidate();
  }
}

// ---- TCustomTreeView -----------------------------------------------------------------------

TCustomTreeView::TCustomTreeView(TComponent* AOwner)
    : TWinControl(AOwner), FTreeNodes(std::make_unique<TTreeNodes>(this)), FCanvas(std::make_unique<TCanvas>()) {
  SetBounds(FLeft, FTop, 121, 97);
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
  FImageLink = std::make_unique<TChangeLink>();
  FImageLink->OnChange = [this](TObject*) { UpdateImages(); };
  FStateLink = std::make_unique<TChangeLink>();
  FStateLink->OnChange = [this](TObject*) { UpdateImages(); };
}

TCustomTreeView::~TCustomTreeView() {
  // The image lists are given up while the change links still exist.
  SetImages(nullptr);
  SetStateImages(nullptr);
  // The nodes go first, each telling OnDeletion, while the window still exists.
  FTreeNodes->Clear();
}

// The single source of the control's own style bits, used both for a new window and for a living
// one. Three flags are stored in the opposite sense of their bits: FReadOnly, FHideSelection and
// FToolTips.
DWORD TCustomTreeView::TreeStyle() const {
  DWORD s = 0;
  if (FShowButtons) s |= TVS_HASBUTTONS;
  if (FShowLines) s |= TVS_HASLINES;
  if (FShowRoot) s |= TVS_LINESATROOT;
  if (!FReadOnly) s |= TVS_EDITLABELS;
  if (!FHideSelection) s |= TVS_SHOWSELALWAYS;
  if (FRowSelect) s |= TVS_FULLROWSELECT;
  if (FHotTrack) s |= TVS_TRACKSELECT;
  if (!FToolTips) s |= TVS_NOTOOLTIPS;
  if (FAutoExpand) s |= TVS_SINGLEEXPAND;
  // Without this bit the window reports the start of a drag, which the automatic mode in WndProc
  // depends on.
  if (FDragMode == dmManual) s |= TVS_DISABLEDRAGDROP;
  return s;
}

void TCustomTreeView::CreateParams(TCreateParams& Params) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_TREEVIEW_CLASSES;
  InitCommonControlsEx(&icc);
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, WC_TREEVIEW);
  Params.Style |= TreeStyle();
  if (FBorderStyle == bsSingle) {
    if (NewStyleControls && FCtl3D) Params.ExStyle |= WS_EX_CLIENTEDGE;
    else Params.Style |= WS_BORDER;
  }
  // Without these class styles a change of size does not repaint the entire window.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

// Flag refers to the member that TreeStyle reads, so it is stored before the style is computed.
// Before the window exists storing is enough, since CreateParams reads it later.
void TCustomTreeView::SetStyleFlag(bool& Flag, bool Value) {
  if (Flag == Value) return;
  Flag = Value;
  if (!FHandle) return;
  const DWORD all = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS | TVS_SHOWSELALWAYS |
                    TVS_FULLROWSELECT | TVS_TRACKSELECT | TVS_NOTOOLTIPS | TVS_SINGLEEXPAND | TVS_DISABLEDRAGDROP;
  LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
  // Only the bits in all are replaced. Others, such as TVS_CHECKBOXES and the general window
  // styles, stay as they are.
  SetWindowLongPtrW(FHandle, GWL_STYLE, (style & ~static_cast<LONG_PTR>(all)) | TreeStyle());
}

// Inserts Node and then its subtree, from the top down, so a parent has its item before its
// children need it. Siblings must come in list order, because each is placed after the one before
// it. Stored bold, cut, overlay and state image go along with the item.
void TCustomTreeView::InsertItem(TTreeNode* Node) {
  TVINSERTSTRUCTW ins;
  ins.hParent = Node->FParent ? Node->FParent->FItemId : TVI_ROOT;
  TTreeNode* prev = Node->GetPrevSibling();
  // No previous sibling, or one without an item, puts the node first under its parent.
  ins.hInsertAfter = prev && prev->FItemId ? prev->FItemId : TVI_FIRST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
  ins.item.pszText = Node->FText.data();
  ins.item.iImage = I_IMAGECALLBACK;
  ins.item.iSelectedImage = I_IMAGECALLBACK;
  // This pointer is how GetNode and Notify get from an item back to its node.
  ins.item.lParam = reinterpret_cast<LPARAM>(Node);
  ins.item.cChildren = Node->HasChildren() ? 1 : 0;
  ins.item.state = (Node->FBold ? TVIS_BOLD : 0u) | (Node->FCut ? TVIS_CUT : 0u) |
                   INDEXTOOVERLAYMASK(static_cast<UINT>(std::max(0, Node->FOverlayIndex + 1)));
  ins.item.stateMask = TVIS_BOLD | TVIS_CUT | TVIS_OVERLAYMASK;
  // A negative index leaves the state image bits out of the mask, so the control's own choice,
  // such as a check box, stands.
  if (Node->FStateIndex >= 0) {
    ins.item.state |= INDEXTOSTATEIMAGEMASK(static_cast<UINT>(std::min(Node->FStateIndex, 15)));
    ins.item.stateMask |= TVIS_STATEIMAGEMASK;
  }
  Node->FItemId = reinterpret_cast<HTREEITEM>(SendMessageW(FHandle, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  if (!Node->FItemId) throw EOutOfResources(u"Failed to insert a tree node");
  for (TTreeNode* c : Node->FChildren) InsertItem(c);
  if (Node->FExpanded && !Node->FChildren.empty()) {
    // Open again as it was, without asking anyone.
    TVITEMW it;
    it.mask = TVIF_STATE | TVIF_HANDLE;
    it.hItem = Node->FItemId;
    // Setting the state directly, once the children are in, opens the item without the expanding
    // events that TVM_EXPAND could raise.
    it.state = TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    it.stateMask = TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    SendMessageW(FHandle, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
}

void TCustomTreeView::InsertAll() {
  for (TTreeNode* n : FTreeNodes->FRoots) InsertItem(n);
}

void TCustomTreeView::CreateWnd() {
  TWinControl::CreateWnd();
  SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 0);
  SendMessageW(FHandle, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FColor)));
  SendMessageW(FHandle, TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FFont->Color())));
  SendMessageW(FHandle, TVM_SETINDENT, static_cast<WPARAM>(FIndent), 0);
  UpdateImages();
  TTreeNodes& nodes = *FTreeNodes;
  nodes.BeginUpdate();
  InsertAll();
  nodes.EndUpdate();
  // Selection and top item can be restored only now that the nodes have items. The selection comes
  // first, as selecting may scroll and would disturb the top item.
  if (FSelectedSaved && nodes.FLive.count(FSelectedSaved) && FSelectedSaved->FItemId)
    SendMessageW(FHandle, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(FSelectedSaved->FItemId));
  if (FTopSaved && nodes.FLive.count(FTopSaved) && FTopSaved->FItemId)
    SendMessageW(FHandle, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(FTopSaved->FItemId));
  // From here the window holds both values, and Selected and TopItem ask it.
  FSelectedSaved = FTopSaved = nullptr;
}

void TCustomTreeView::DestroyWnd() {
  // The window goes, the nodes stay: their state is kept for the next one.
  FSelectedSaved = Selected();
  // Both questions go to the window, so they must come before it is destroyed.
  FTopSaved = TopItem();
  for (TTreeNode* n = FTreeNodes->GetFirstNode(); n; n = n->GetNext()) {
    // The two getters are called for their side effect: they copy the window's expansion and state
    // image into the node, where InsertItem finds them.
    n->Expanded();
    n->StateIndex();
  }
  FDestroyingWnd = true;
  try {
    TWinControl::DestroyWnd();
  } catch (...) {
    // If the flag stayed set, later deletions by the window would be taken for a closing window
    // and their nodes would be kept.
    FDestroyingWnd = false;
    throw;
  }
  FDestroyingWnd = false;
  // No old handle may remain, since a non-null FItemId is taken everywhere as an item in the
  // present window.
  for (TTreeNode* n = FTreeNodes->GetFirstNode(); n; n = n->GetNext()) n->FItemId = nullptr;
}

void TCustomTreeView::NodeGone(TTreeNode* Node) {
  // A new node could get the freed address, and the FLive check in CreateWnd would then accept the
  // wrong node.
  if (FSelectedSaved == Node) FSelectedSaved = nullptr;
  if (FTopSaved == Node) FTopSaved = nullptr;
}

TTreeNode* TCustomTreeView::Selected() {
  if (!FHandle) return FSelectedSaved;
  return FTreeNodes->GetNode(reinterpret_cast<HTREEITEM>(SendMessageW(FHandle, TVM_GETNEXTITEM, TVGN_CARET, 0)));
}

// Null clears the selection. With a window the control decides, and an OnChanging handler can
// refuse the change.
void TCustomTreeView::SetSelected(TTreeNode* Value) {
  if (!FHandle) {
    FSelectedSaved = Value;
    return;
  }
  SendMessageW(FHandle, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Value ? Value->FItemId : nullptr));
}

TTreeNode* TCustomTreeView::TopItem() {
  if (!FHandle) return FTopSaved;
  return FTreeNodes->GetNode(reinterpret_cast<HTREEITEM>(SendMessageW(FHandle, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)));
}

void TCustomTreeView::SetTopItem(TTreeNode* Value) {
  if (!FHandle) {
    FTopSaved = Value;
    return;
  }
  // With a window, null is ignored, since some item is always on top if there are any.
  if (Value && Value->FItemId)
    SendMessageW(FHandle, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(Value->FItemId));
}

TTreeNode* TCustomTreeView::DropTarget() {
  if (!FHandle) return nullptr;
  return FTreeNodes->GetNode(reinterpret_cast<HTREEITEM>(SendMessageW(FHandle, TVM_GETNEXTITEM, TVGN_DROPHILITE, 0)));
}

void TCustomTreeView::SetDropTarget(TTreeNode* Value) {
  if (FHandle)
    SendMessageW(FHandle, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(Value ? Value->FItemId : nullptr));
}

TTreeNode* TCustomTreeView::GetNodeAt(int X, int Y) {
  TVHITTESTINFO ht;
  ht.pt = POINT{X, Y};
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
  // Indent, button and the space right of the text count as the node; places above, below or
  // beside the items give null.
  if (!item || !(ht.flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT))) return nullptr;
  return FTreeNodes->GetNode(item);
}

THitTests TCustomTreeView::GetHitTestInfoAt(int X, int Y) {
  TVHITTESTINFO ht;
  ht.pt = POINT{X, Y};
  SendMessageW(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
  THitTests r = 0;
  if (ht.flags & TVHT_ABOVE) r |= htAbove;
  if (ht.flags & TVHT_BELOW) r |= htBelow;
  if (ht.flags & TVHT_NOWHERE) r |= htNowhere;
  // TVHT_ONITEM combines icon, label and state icon, so several results can be set at once: a
  // point on the text gives both htOnItem and htOnLabel.
  if (ht.flags & TVHT_ONITEM) r |= htOnItem;
  if (ht.flags & TVHT_ONITEMBUTTON) r |= htOnButton;
  if (ht.flags & TVHT_ONITEMICON) r |= htOnIcon;
  if (ht.flags & TVHT_ONITEMINDENT) r |= htOnIndent;
  if (ht.flags & TVHT_ONITEMLABEL) r |= htOnLabel;
  if (ht.flags & TVHT_ONITEMRIGHT) r |= htOnRight;
  if (ht.flags & TVHT_ONITEMSTATEICON) r |= htOnStateIcon;
  if (ht.flags & TVHT_TOLEFT) r |= htToLeft;
  if (ht.flags & TVHT_TORIGHT) r |= htToRight;
  return r;
}

void TCustomTreeView::FullExpand() {
  for (size_t i = 0; i < FTreeNodes->FRoots.size(); ++i) FTreeNodes->FRoots[i]->Expand(true);
}

void TCustomTreeView::FullCollapse() {
  for (size_t i = 0; i < FTreeNodes->FRoots.size(); ++i) FTreeNodes->FRoots[i]->Collapse(true);
}

bool TCustomTreeView::AlphaSort(bool Recurse) {
  return CustomSort([this](TTreeNode* A, TTreeNode* B) { return DoCompare(A, B); }, Recurse);
}

bool TCustomTreeView::CustomSort(std::function<int(TTreeNode*, TTreeNode*)> Compare, bool Recurse) {
  SortSiblings(nullptr, Compare, Recurse);
  return true;
}

// Sorts the node lists first and then brings the window into line. Parent null means the roots.
// The sort is stable, so nodes that compare equal keep their order.
void TCustomTreeView::SortSiblings(TTreeNode* Parent, const std::function<int(TTreeNode*, TTreeNode*)>& Compare,
                                   bool Recurse) {
  auto& siblings = FTreeNodes->SiblingsOf(Parent);
  std::stable_sort(siblings.begin(), siblings.end(), [&](TTreeNode* A, TTreeNode* B) { return Compare(A, B) < 0; });
  if (Recurse)
    for (TTreeNode* c : std::vector<TTreeNode*>(siblings)) SortSiblings(c, Compare, true);
  ApplySort(Parent);
}

// Puts the window's items of Parent in the order of the nodes.
void TCustomTreeView::ApplySort(TTreeNode* Parent) {
  // Without a window or an item for Parent the node order is enough, as InsertItem builds the
  // items from it.
  if (!FHandle || (Parent && !Parent->FItemId)) return;
  std::unordered_map<TTreeNode*, int> order;
  auto& siblings = FTreeNodes->SiblingsOf(Parent);
  // The window's sort compares these positions instead of calling the user's comparison again:
  // positions 2 and 0 give 2, so the first item goes after the second. The map can live on the
  // stack because SendMessage returns only after the sort.
  for (size_t i = 0; i < siblings.size(); ++i) order[siblings[i]] = static_cast<int>(i);
  TVSORTCB cb;
  cb.hParent = Parent ? Parent->FItemId : TVI_ROOT;
  cb.lpfnCompare = [](LPARAM A, LPARAM B, LPARAM Data) {
    auto& o = *reinterpret_cast<std::unordered_map<TTreeNode*, int>*>(Data);
    return o[reinterpret_cast<TTreeNode*>(A)] - o[reinterpret_cast<TTreeNode*>(B)];
  };
  cb.lParam = reinterpret_cast<LPARAM>(&order);
  SendMessageW(FHandle, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&cb));
}

int TCustomTreeView::DoCompare(TTreeNode* Node1, TTreeNode* Node2) {
  if (OnCompare) {
    // A handler that leaves the result alone declares the nodes equal. Without a handler the texts
    // are compared in upper case, so "a" and "A" are equal.
    int r = 0;
    OnCompare(this, Node1, Node2, 0, r);
    return r;
  }
  return WideUpperCase(Node1->FText).compare(WideUpperCase(Node2->FText));
}

bool TCustomTreeView::IsEditing() {
  return FHandle && SendMessageW(FHandle, TVM_GETEDITCONTROL, 0, 0) != 0;
}

int TCustomTreeView::Indent() {
  if (FHandle) FIndent = static_cast<int>(SendMessageW(FHandle, TVM_GETINDENT, 0, 0));
  return FIndent;
}

void TCustomTreeView::SetIndent(int Value) {
  FIndent = Value;
  if (FHandle) SendMessageW(FHandle, TVM_SETINDENT, static_cast<WPARAM>(Value), 0);
}

void TCustomTreeView::SetSortType(TSortType Value) {
  if (FSortType == Value) return;
  FSortType = Value;
  // Sorts what is there; nodes added later are placed by AddNode. Going back to stNone leaves the
  // present order.
  if (Value != stNone) AlphaSort(true);
}

void TCustomTreeView::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TCustomTreeView::SetImages(TCustomImageList* Value) {
  if (FImages == Value) return;
  ChangeImageList(FImages, Value, FImageLink.get(), this);
  UpdateImages();
}

void TCustomTreeView::SetStateImages(TCustomImageList* Value) {
  if (FStateImages == Value) return;
  ChangeImageList(FStateImages, Value, FStateLink.get(), this);
  UpdateImages();
}

void TCustomTreeView::UpdateImages() {
  if (!FHandle) return;
  SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(FImages ? FImages->Handle() : nullptr));
  // Without state images of its own the window keeps its check boxes.
  if (FStateImages || !(GetWindowLongPtrW(FHandle, GWL_STYLE) & TVS_CHECKBOXES))
    SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_STATE,
                 reinterpret_cast<LPARAM>(FStateImages ? FStateImages->Handle() : nullptr));
}

void TCustomTreeView::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // A list that is being freed must be let go. The two checks are independent because one list may
  // serve for both.
  if (AComponent == FImages) SetImages(nullptr);
  if (AComponent == FStateImages) SetStateImages(nullptr);
}

// Makes a drag picture of the selected node, or returns null if there is none. The tree owns the
// result, and the next successful call replaces it.
TDragImageList* TCustomTreeView::GetDragImages() {
  TTreeNode* n = Selected();
  if (!n || !n->FItemId) return nullptr;
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(FHandle, TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(n->FItemId)));
  if (!list) return nullptr;
  int cx = 0, cy = 0;
  ImageList_GetIconSize(list, &cx, &cy);
  FDragImage = std::make_unique<TDragImageList>(nullptr, cx, cy);
  TBitmap picture;
  picture.SetSize(cx, cy);
  ImageList_Draw(list, 0, picture.Canvas()->Handle(), 0, 0, ILD_NORMAL);
  // TVM_CREATEDRAGIMAGE hands its image list over to the caller, so it is destroyed once its
  // picture has been copied.
  ImageList_Destroy(list);
  FDragImage->Add(&picture, nullptr);
  // The picture keeps its place under the pointer.
  POINT cur;
  GetCursorPos(&cur);
  TPoint at = ScreenToClient(TPoint(cur.x, cur.y));
  TRect r = n->DisplayRect(true);
  // Pointer and text rectangle are both in client coordinates, and their difference is the hot
  // spot: pointer at 50 and text starting at 30 give 20.
  FDragImage->SetDragImage(0, at.X - r.Left, at.Y - r.Top);
  return FDragImage.get();
}

// ---- what the window tells ------------------------------------------------------------------

bool TCustomTreeView::CanChange(TTreeNode* Node) {
  bool allow = true;
  // Node is null when the selection is being cleared, so handlers must be ready for that. With no
  // handler the change is allowed.
  if (OnChanging) OnChanging(this, Node, allow);
  return allow;
}

void TCustomTreeView::Change(TTreeNode* Node) {
  if (OnChange) OnChange(this, Node);
}

bool TCustomTreeView::CanExpand(TTreeNode* Node) {
  bool allow = true;
  if (OnExpanding) OnExpanding(this, Node, allow);
  return allow;
}

void TCustomTreeView::Expand(TTreeNode* Node) {
  if (OnExpanded) OnExpanded(this, Node);
}

bool TCustomTreeView::CanCollapse(TTreeNode* Node) {
  bool allow = true;
  if (OnCollapsing) OnCollapsing(this, Node, allow);
  return allow;
}

void TCustomTreeView::Collapse(TTreeNode* Node) {
  if (OnCollapsed) OnCollapsed(this, Node);
}

bool TCustomTreeView::CanEdit(TTreeNode* Node) {
  // A read-only tree refuses without asking the handler.
  bool allow = !FReadOnly;
  if (allow && OnEditing) OnEditing(this, Node, allow);
  return allow;
}

void TCustomTreeView::Edit(TTreeNode* Node, WideString& S) {
  if (OnEdited) OnEdited(this, Node, S);
  // The handler may have deleted the node, so it is looked up again before the text is stored. S
  // is passed by reference, and the handler's changes to it are what the node receives.
  if (FTreeNodes->FLive.count(Node)) Node->SetText(S);
}

void TCustomTreeView::Delete(TTreeNode* Node) {
  if (OnDeletion) OnDeletion(this, Node);
}

void TCustomTreeView::Added(TTreeNode* Node) {
  if (OnAddition) OnAddition(this, Node);
}

void TCustomTreeView::GetImageIndex(TTreeNode* Node) {
  if (OnGetImageIndex) OnGetImageIndex(this, Node);
}

void TCustomTreeView::GetSelectedIndex(TTreeNode* Node) {
  if (OnGetSelectedIndex) OnGetSelectedIndex(this, Node);
}

bool TCustomTreeView::CustomDrawItem(TTreeNode* Node, TCustomDrawState State, TCustomDrawStage Stage) {
  bool draw = true;
  if (Stage == cdPrePaint && OnCustomDrawItem) OnCustomDrawItem(this, Node, State, draw);
  return draw;
}

// The window calls once before painting the whole tree and then, only if asked to, before each
// item. The canvas borrows the window's device context for each call and must give it back on
// every way out, exceptions included.
void TCustomTreeView::CustomDrawNotify(TMessage& Message) {
  auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(Message.LParam);
  Message.Result = CDRF_DODEFAULT;
  if (!OnCustomDraw && !OnCustomDrawItem) return;
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
    // Without this answer the window would not report the single items, and OnCustomDrawItem would
    // never run.
    if (OnCustomDrawItem) Message.Result = CDRF_NOTIFYITEMDRAW;
    if (OnCustomDraw) {
      FCanvas->SetHandle(cd->nmcd.hdc);
      FCanvas->Font()->Assign(FFont.get());
      FCanvas->Brush()->SetColor(FColor);
      bool draw = true;
      try {
        OnCustomDraw(this, TRect(cd->nmcd.rc), draw);
      } catch (...) {
        FCanvas->SetHandle(nullptr);
        throw;
      }
      FCanvas->SetHandle(nullptr);
      // Replaces the request for item calls: a handler that drew everything itself gets no item
      // events in this pass.
      if (!draw) Message.Result = CDRF_SKIPDEFAULT;
    }
    return;
  }
  if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT || !OnCustomDrawItem) return;
  auto* node = reinterpret_cast<TTreeNode*>(cd->nmcd.lItemlParam);
  if (!FTreeNodes->FLive.count(node)) return;
  FCanvas->SetHandle(cd->nmcd.hdc);
  FCanvas->Font()->Assign(FFont.get());
  FCanvas->Brush()->SetColor(FColor);
  // Unlike the list view, the tree does not override a selected item's colours.
  if (cd->nmcd.uItemState & CDIS_SELECTED) {
    FCanvas->Font()->SetColor(clHighlightText);
    FCanvas->Brush()->SetColor(clHighlight);
  }
  // Watching starts only after the default colours are set, so FCanvasChanged reports just what
  // the handler changes.
  FCanvasChanged = false;
  FCanvas->Font()->OnChange = [this](TObject*) { FCanvasChanged = true; };
  FCanvas->Brush()->OnChange = [this](TObject*) { FCanvasChanged = true; };
  TCustomDrawState state = 0;
  UINT s = cd->nmcd.uItemState;
  if (s & CDIS_SELECTED) state |= cdsSelected;
  if (s & CDIS_GRAYED) state |= cdsGrayed;
  if (s & CDIS_DISABLED) state |= cdsDisabled;
  if (s & CDIS_CHECKED) state |= cdsChecked;
  if (s & CDIS_FOCUS) state |= cdsFocused;
  if (s & CDIS_DEFAULT) state |= cdsDefault;
  if (s & CDIS_HOT) state |= cdsHot;
  if (s & CDIS_MARKED) state |= cdsMarked;
  if (s & CDIS_INDETERMINATE) state |= cdsIndeterminate;
  bool draw = true;
  try {
    draw = CustomDrawItem(node, state, cdPrePaint);
  } catch (...) {
    FCanvas->Font()->OnChange = nullptr;
    FCanvas->Brush()->OnChange = nullptr;
    FCanvas->SetHandle(nullptr);
    throw;
  }
  FCanvas->Font()->OnChange = nullptr;
  FCanvas->Brush()->OnChange = nullptr;
  if (!draw) {
    Message.Result = CDRF_SKIPDEFAULT;
  } else if (FCanvasChanged) {
    // An untouched canvas leaves the window's own colours in force. A changed one passes on both
    // colours and the font, and CDRF_NEWFONT tells the window that a font was selected.
    cd->clrText = ColorToRGB(FCanvas->Font()->Color());
    cd->clrTextBk = ColorToRGB(FCanvas->Brush()->Color());
    SelectObject(cd->nmcd.hdc, FCanvas->Font()->Handle());
    Message.Result = CDRF_NEWFONT;
  }
  FCanvas->SetHandle(nullptr);
}

void TCustomTreeView::Notify(TMessage& Message) {
  auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
  Message.Result = 0;
  // Gives null for an empty item as well as for a pointer that is not in FLive; the cases below
  // depend on this check.
  auto nodeOf = [this](const TVITEMW& It) -> TTreeNode* {
    auto* n = reinterpret_cast<TTreeNode*>(It.lParam);
    return It.hItem && FTreeNodes->FLive.count(n) ? n : nullptr;
  };
  switch (hdr->code) {
    case NM_CUSTOMDRAW:
      CustomDrawNotify(Message);
      return;
    case TVN_SELCHANGINGW: {
      auto* t = reinterpret_cast<NMTREEVIEWW*>(hdr);
      Message.Result = CanChange(nodeOf(t->itemNew)) ? 0 : 1;
      return;
    }
    case TVN_SELCHANGEDW:
      Change(nodeOf(reinterpret_cast<NMTREEVIEWW*>(hdr)->itemNew));
      return;
    case TVN_ITEMEXPANDINGW: {
      auto* t = reinterpret_cast<NMTREEVIEWW*>(hdr);
      TTreeNode* n = nodeOf(t->itemNew);
      if (!n) return;
      bool allow = t->action == TVE_EXPAND ? CanExpand(n) : CanCollapse(n);
      Message.Result = allow ? 0 : 1;
      return;
    }
    case TVN_ITEMEXPANDEDW: {
      auto* t = reinterpret_cast<NMTREEVIEWW*>(hdr);
      TTreeNode* n = nodeOf(t->itemNew);
      if (!n) return;
      // Stored before the event, so the handler finds the new state in the node.
      n->FExpanded = t->action == TVE_EXPAND;
      if (t->action == TVE_EXPAND) Expand(n);
      else Collapse(n);
      return;
    }
    case TVN_DELETEITEMW: {
      TTreeNode* n = nodeOf(reinterpret_cast<NMTREEVIEWW*>(hdr)->itemOld);
      if (!n) return;
      // Cleared first, so that the destructor, if it runs from here, does not ask the window to
      // delete the same item again.
      n->FItemId = nullptr;
      if (FDestroyingWnd) return;  // the window goes; the node stays
      if (n->FDeleting) {
        Delete(n);
        return;
      }
      // The window dropped the item by itself: the node goes with it.
      delete n;
      return;
    }
    case TVN_BEGINLABELEDITW: {
      TTreeNode* n = nodeOf(reinterpret_cast<NMTVDISPINFOW*>(hdr)->item);
      Message.Result = n && CanEdit(n) ? 0 : 1;
      return;
    }
    case TVN_ENDLABELEDITW: {
      auto* d = reinterpret_cast<NMTVDISPINFOW*>(hdr);
      TTreeNode* n = nodeOf(d->item);
      // A null text means the edit was cancelled, and OnEdited is not raised.
      if (!n || !d->item.pszText) return;
      WideString text(d->item.pszText);
      // Result stays 0, so the window does not take the new text itself; it arrives through
      // SetText, as the handler left it.
      Edit(n, text);
      return;
    }
    case TVN_GETDISPINFOW: {
      auto* d = reinterpret_cast<NMTVDISPINFOW*>(hdr);
      TTreeNode* n = nodeOf(d->item);
      if (!n) return;
      // The image events are asked only when there are images to show.
      if (d->item.mask & TVIF_IMAGE) {
        if (FImages) GetImageIndex(n);
        // Read after the event, because the handler may have just set the index.
        d->item.iImage = n->FImageIndex;
      }
      if (d->item.mask & TVIF_SELECTEDIMAGE) {
        if (FImages) GetSelectedIndex(n);
        d->item.iSelectedImage = n->FSelectedIndex;
      }
      return;
    }
    case TVN_BEGINDRAGW:
    case TVN_BEGINRDRAGW:
      // Only noted here; the WM_LBUTTONDOWN case in WndProc decides afterwards whether a drag
      // begins.
      FDragged = true;
      return;
    case NM_RCLICK: {
      if (!FRightClickSelect) return;
      POINT p;
      // The notification carries no position, so the pointer is asked for and turned into client
      // coordinates for GetNodeAt.
      GetCursorPos(&p);
      ::ScreenToClient(FHandle, &p);
      if (TTreeNode* n = GetNodeAt(p.x, p.y)) SetSelected(n);
      return;
    }
    default:
      return;
  }
}

void TCustomTreeView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_CTL3DCHANGED:
      // Only a single border looks different with and without the 3D setting, so otherwise the
      // window is kept.
      if (FHandle && FBorderStyle == bsSingle) RecreateWnd();
      break;
    case CN_NOTIFY:
      Notify(Message);
      return;
    case WM_LBUTTONDOWN: {
      // The window holds the mouse until the button is up or a drag began;
      // automatic dragging starts only after it says so.
      FDragged = false;
      TDragMode mode = FDragMode;
      // Set to manual while the press is handled, so the inherited code does not start a drag at
      // once. The true mode is put back on both ways out.
      FDragMode = dmManual;
      try {
        TWinControl::WndProc(Message);
      } catch (...) {
        FDragMode = mode;
        throw;
      }
      FDragMode = mode;
      // A handler run during the press may have destroyed the window.
      if (!FHandle) return;
      if (FDragged && mode == dmAutomatic) {
        BeginDrag(true);
      } else if (GetKeyState(VK_LBUTTON) >= 0) {
        // The window took the button's release: the component sees it now.
        POINT p;
        GetCursorPos(&p);
        ::ScreenToClient(FHandle, &p);
        // GetKeyState is negative while the button is down, so the branch is entered only once it
        // is up. The position is passed in client coordinates, as a real WM_LBUTTONUP would carry
        // it.
        Perform(WM_LBUTTONUP, 0, MAKELONG(p.x, p.y));
      }
      return;
    }
    case CM_COLORCHANGED:
      // The control keeps its own background colour and has to be told; the message then goes on
      // to the inherited handling.
      if (FHandle) SendMessageW(FHandle, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FColor)));
      break;
    case CM_FONTCHANGED:
      if (FHandle) SendMessageW(FHandle, TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FFont->Color())));
      break;
    default:
      break;
  }
  TWinControl::WndProc(Message);
}
