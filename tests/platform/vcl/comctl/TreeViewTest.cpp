// TTreeView: nodes made before and after the window, the events of what the
// user does (with refusals), nodes kept across a new window, sorting and
// moving, custom drawing through the canvas, right-click selection, clicks
// and automatic dragging.
#include "platform/vcl/TreeView.h"

#include "platform/vcl/ImgList.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

namespace {

// A test fixture with four nodes: A at the root with the children A1 and A2, then B as a second
// root. The destructor deletes the form, which owns the tree, so handlers can still run at that
// moment. Whatever they capture by reference must therefore outlive the fixture.
struct TTreeForm {
  TTestForm* Form;
  TTreeView* Tree;
  TTreeNode *A, *A1, *A2, *B;
  explicit TTreeForm(bool Build = true) {
    Form = new TTestForm();
    Tree = new TTreeView(Form);
    Tree->SetParent(Form);
    Tree->SetBounds(10, 10, 200, 200);
    // Nodes before the window exists.
    A = Tree->Items()->Add(nullptr, u"甲");
    A1 = Tree->Items()->AddChild(A, u"甲一");
    A2 = Tree->Items()->AddChildObject(A, u"甲二", reinterpret_cast<void*>(42));
    // Add takes a sibling, not a parent: B lands beside A at the root level, after A's children in
    // the depth-first order.
    B = Tree->Items()->Add(A, u"乙");
    if (Build) Form->Done();
  }
  ~TTreeForm() { delete Form; }
  HWND H() { return Tree->Handle(); }
  // Walks the node objects with GetNext, which goes down into children whether or not their parent
  // is expanded. Tests compare the result with WindowOrder to see that the nodes and the control
  // agree.
  std::vector<WideString> Order() {
    std::vector<WideString> out;
    for (TTreeNode* n = Tree->Items()->GetFirstNode(); n; n = n->GetNext()) out.push_back(n->Text());
    return out;
  }
  // The texts of the window's items in the order of the window.
  std::vector<WideString> WindowOrder() {
    std::vector<WideString> out;
    // The lambda calls itself, which is why it is a std::function and not auto. The loop runs over
    // siblings and the recursion over children, so a parent's text comes before those of its
    // children. A null item ends both.
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM I) {
      for (; I; I = reinterpret_cast<HTREEITEM>(SendMessageW(H(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(I)))) {
        WideChar buf[64];
        TVITEMW it;
        it.mask = TVIF_TEXT;
        it.hItem = I;
        it.pszText = buf;
        // The size counts the terminator, so labels of up to 63 characters arrive whole.
        it.cchTextMax = 64;
        SendMessageW(H(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        out.push_back(buf);
        walk(reinterpret_cast<HTREEITEM>(SendMessageW(H(), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(I))));
      }
    };
    walk(reinterpret_cast<HTREEITEM>(SendMessageW(H(), TVM_GETNEXTITEM, TVGN_ROOT, 0)));
    return out;
  }
};

}  // namespace

// Order is checked twice, once for nodes that had to wait for the window and once for nodes added
// to a live one. ItemId and GetNode are the two directions of the link between a node and its
// item.
TEST(VclTreeView, NodesMadeBeforeTheWindowShowInOrderAndFindTheirItems) {
  TTreeForm t;
  EXPECT_EQ(SendMessageW(t.H(), TVM_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(t.WindowOrder(), (std::vector<WideString>{u"甲", u"甲一", u"甲二", u"乙"}));
  EXPECT_EQ(t.Tree->Items()->GetNode(t.A2->ItemId()), t.A2);
  EXPECT_EQ(t.A2->Data(), reinterpret_cast<void*>(42));
  // Level counts from 0 at the roots, Index counts among siblings, and AbsoluteIndex and Item
  // count through the whole tree: A is 0, A1 is 1, A2 is 2, B is 3.
  EXPECT_EQ(t.A2->Level(), 1);
  EXPECT_EQ(t.A2->Index(), 1);
  EXPECT_EQ(t.B->AbsoluteIndex(), 3);
  EXPECT_EQ(t.Tree->Items()->Item(2), t.A2);
  EXPECT_TRUE(t.A->HasChildren());
  EXPECT_FALSE(t.B->HasChildren());
  // And nodes after it.
  TTreeNode* first = t.Tree->Items()->AddFirst(t.B, u"零");
  // AddFirst puts the new node before all siblings of B, while Insert puts it directly before A2.
  // With six nodes the last valid index is 5, so Item(6) throws.
  TTreeNode* mid = t.Tree->Items()->Insert(t.A2, u"甲半");
  EXPECT_EQ(t.WindowOrder(), (std::vector<WideString>{u"零", u"甲", u"甲一", u"甲半", u"甲二", u"乙"}));
  EXPECT_EQ(t.Order(), t.WindowOrder());
  EXPECT_EQ(first->GetNextSibling(), t.A);
  EXPECT_EQ(mid->GetPrev(), t.A1);
  EXPECT_THROW(t.Tree->Items()->Item(6), EListError);
}

TEST(VclTreeView, WhatTheUserDoesComesAsEventsThatMayRefuse) {
  std::vector<std::string> log;
  // Captured by reference, so setting it to false between the two presses of Right lets the second
  // one through.
  bool refuseExpand = true;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->OnExpanding = [&](TObject*, TTreeNode* N, bool& Allow) {
    log.push_back("expanding");
    Allow = !refuseExpand;
  };
  t.Tree->OnExpanded = [&](TObject*, TTreeNode*) { log.push_back("expanded"); };
  t.Tree->OnCollapsed = [&](TObject*, TTreeNode*) { log.push_back("collapsed"); };
  t.Tree->OnChanging = [&](TObject*, TTreeNode* N, bool& Allow) {
    log.push_back("changing");
    Allow = N != t.B;
  };
  t.Tree->OnChange = [&](TObject*, TTreeNode* N) { log.push_back("change"); };
  t.Tree->SetSelected(t.A);
  t.Tree->SetFocus();
  Pump();
  // Selecting A may already have logged events, and the expected list starts with the first key.
  log.clear();
  Key(VK_RIGHT);
  EXPECT_FALSE(t.A->Expanded());
  refuseExpand = false;
  Key(VK_RIGHT);
  EXPECT_TRUE(t.A->Expanded());
  Key(VK_DOWN);
  EXPECT_EQ(t.Tree->Selected(), t.A1);
  Key(VK_END);  // to 乙, which the handler refuses
  EXPECT_EQ(t.Tree->Selected(), t.A1);
  Key(VK_LEFT);  // A1 has no children: to its parent
  Key(VK_LEFT);
  // Traced by key: Right is refused (expanding), Right opens (expanding, expanded), Down moves to
  // A1 (changing, change), End is refused (changing), Left goes to A (changing, change), Left
  // closes it (collapsed).
  EXPECT_EQ(log, (std::vector<std::string>{"expanding", "expanding", "expanded", "changing", "change", "changing",
                                           "changing", "change", "collapsed"}));
  // By code too, and the node's state follows.
  t.A->SetExpanded(true);
  EXPECT_TRUE(t.A->Expanded());
  t.A->Collapse(false);
  EXPECT_FALSE(t.A->Expanded());
}

TEST(VclTreeView, DeletionTellsEveryNodeOnceAndClearsWhatPointsAtIt) {
  std::vector<WideString> gone;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->OnDeletion = [&](TObject*, TTreeNode* N) { gone.push_back(N->Text()); };
  t.Tree->SetSelected(t.A2);
  // Deleting a node takes its subtree with it. The children are told before the parent and from
  // the last to the first, so a handler still sees a node whose parent exists.
  delete t.A;
  EXPECT_EQ(gone, (std::vector<WideString>{u"甲二", u"甲一", u"甲"}));
  EXPECT_EQ(t.Tree->Items()->Count(), 1);
  EXPECT_EQ(SendMessageW(t.H(), TVM_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(t.Tree->Selected(), t.B) << "the selection moved on";
  gone.clear();
  t.Tree->Items()->Clear();
  EXPECT_EQ(gone, (std::vector<WideString>{u"乙"}));
  EXPECT_EQ(t.Tree->Items()->GetFirstNode(), nullptr);
  // Items the window drops by itself take their nodes along.
  TTreeNode* c = t.Tree->Items()->Add(nullptr, u"丙");
  t.Tree->Items()->AddChild(c, u"丙一");
  c->Expand(false);
  // TVE_COLLAPSERESET makes the control remove the child items itself, without a call on the node
  // class. The nodes have to follow, or they would keep handles of items that are gone.
  SendMessageW(t.H(), TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(c->ItemId()));
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(t.Tree->Items()->Count(), 1);
}

// A new border style means a new window, and the items go with the old one. The nodes must not be
// taken for deleted then: the same objects are attached to new items, and OnDeletion stays silent.
TEST(VclTreeView, NodesSelectionAndExpansionOutliveANewWindow) {
  std::vector<WideString> gone;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->OnDeletion = [&](TObject*, TTreeNode* N) { gone.push_back(N->Text()); };
  t.A->Expand(false);
  t.Tree->SetSelected(t.A2);
  HWND before = t.H();
  t.Tree->SetBorderStyle(bsNone);
  EXPECT_NE(t.H(), before);
  EXPECT_FALSE(GetWindowLongPtrW(t.H(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(t.WindowOrder(), (std::vector<WideString>{u"甲", u"甲一", u"甲二", u"乙"}));
  EXPECT_EQ(t.Tree->Selected(), t.A2);
  EXPECT_TRUE(t.A->Expanded());
  EXPECT_EQ(t.A2->Data(), reinterpret_cast<void*>(42));
}

TEST(VclTreeView, SortingAndMovingKeepNodesAndWindowInStep) {
  TTreeForm t;
  TTreeNode* c = t.Tree->Items()->Add(nullptr, u"c");
  TTreeNode* a = t.Tree->Items()->Add(nullptr, u"a");
  t.Tree->OnCompare = [](TObject*, TTreeNode* X, TTreeNode* Y, int, int& R) {
    // A three-way result by code unit: Latin letters sort before the Chinese ones, and 乙 (U+4E59)
    // before 甲 (U+7532).
    R = X->Text() < Y->Text() ? -1 : X->Text() > Y->Text() ? 1 : 0;
  };
  t.Tree->AlphaSort();
  EXPECT_EQ(t.Order(), (std::vector<WideString>{u"a", u"c", u"乙", u"甲", u"甲一", u"甲二"}));
  EXPECT_EQ(t.WindowOrder(), t.Order());
  // The reversed comparison touches only the children of A, so A2 now precedes A1 while the roots
  // stay as they are.
  t.A->CustomSort([](TTreeNode* X, TTreeNode* Y) { return X->Text() > Y->Text() ? -1 : 1; });
  EXPECT_EQ(t.A->GetFirstChild(), t.A2);
  a->MoveTo(t.A, naAddChildFirst);
  // The roots were a, c, 乙, 甲. Moving a under 甲 leaves c directly before 乙 already, so this move
  // keeps c in its place and must not lose or double it.
  c->MoveTo(t.B, naInsert);
  EXPECT_EQ(t.Order(), (std::vector<WideString>{u"c", u"乙", u"甲", u"a", u"甲二", u"甲一"}));
  EXPECT_EQ(t.WindowOrder(), t.Order());
  EXPECT_EQ(a->Parent(), t.A);
  // The lookup by item must still lead to the same node after the move, whatever handle the item
  // has now.
  EXPECT_EQ(t.Tree->Items()->GetNode(a->ItemId()), a);
}

TEST(VclTreeView, ImageEventsAreAskedOnlyWithImages) {
  int asked = 0;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->OnGetImageIndex = [&](TObject*, TTreeNode* N) {
    ++asked;
    N->SetImageIndex(N->Level());
  };
  // Invalidating and pumping forces a repaint, which is when the control would ask for image
  // indexes.
  InvalidateRect(t.H(), nullptr, TRUE);
  Pump();
  EXPECT_EQ(asked, 0);
  TImageList images(nullptr, 16, 16);
  t.Tree->SetImages(&images);
  InvalidateRect(t.H(), nullptr, TRUE);
  Pump();
  EXPECT_GT(asked, 0);
  // The list is a local declared after the fixture and so is destroyed before the tree. It has to
  // be detached first.
  t.Tree->SetImages(nullptr);
}

TEST(VclTreeView, CustomDrawnItemsTakeTheCanvasColoursOrSkipDrawing) {
  TTreeForm t;
  t.Tree->OnCustomDrawItem = [&](TCustomTreeView* Sender, TTreeNode* N, TCustomDrawState, bool& Default) {
    // The handler sets the brush and leaves Default alone, so the control draws B itself but on
    // this background. For A it clears Default and the control draws nothing.
    if (N == t.B) Sender->Canvas()->Brush()->SetColor(static_cast<TColor>(RGB(49, 106, 197)));
    if (N == t.A) Default = false;
  };
  InvalidateRect(t.H(), nullptr, TRUE);
  Pump();
  TRect b = t.B->DisplayRect(true), a = t.A->DisplayRect(true);
  // One pixel in from the corner of the label lies on the background and not on a glyph.
  TPoint pb = t.Tree->ClientToScreen(TPoint(b.Left + 1, b.Top + 1));
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(pb.X, pb.Y), RGB(49, 106, 197));
  // The skipped node shows no text.
  TPoint pa = t.Tree->ClientToScreen(TPoint(a.Left, a.Top));
  int dark = 0;
  // Text in a dark colour would leave pixels with a low red value, so a count of zero means that
  // no glyph was drawn.
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{pa.X, pa.Y, pa.X + a.Width(), pa.Y + a.Height()}))
    if (GetRValue(c) < 128) ++dark;
  EXPECT_EQ(dark, 0);
}

TEST(VclTreeView, ClicksSelectBeforeMouseDownAndClickOnceRightClickSelects) {
  std::vector<std::string> log;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->SetRightClickSelect(true);
  t.Tree->OnMouseDown = [&](TObject*, TMouseButton B, TShiftState, int, int) {
    // The letter records what is selected at the moment of the press: "down B" proves that the
    // selection had already changed when OnMouseDown ran.
    log.push_back(std::string(B == mbLeft ? "down " : "rdown ") + (t.Tree->Selected() == t.B ? "B" : "?"));
  };
  t.Tree->OnClick = [&](TObject*) { log.push_back("click"); };
  TRect b = t.B->DisplayRect(true);
  ClickAt(t.Tree, b.Left + 3, b.Top + 3);
  EXPECT_EQ(log, (std::vector<std::string>{"down B", "click"}));
  EXPECT_EQ(t.Tree->Selected(), t.B);
  TRect a = t.A->DisplayRect(true);
  log.clear();
  ClickAt(t.Tree, a.Left + 3, a.Top + 3, 1);
  EXPECT_EQ(t.Tree->Selected(), t.A) << "a right click selects";
}

TEST(VclTreeView, AutomaticDragStartsWhenTheWindowSeesADrag) {
  bool started = false, ended = false;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->SetDragMode(dmAutomatic);
  // The window is made again after the change of drag mode, so that it is created with that mode
  // in force.
  t.Tree->RecreateWnd();
  t.Tree->OnStartDrag = [&](TObject*, TObject*&) { started = true; };
  t.Tree->OnEndDrag = [&](TObject*, TObject*, int, int) { ended = true; };
  TRect b = t.B->DisplayRect(true);
  MoveTo(t.Tree, b.Left + 3, b.Top + 3);
  // The move comes with the press: the window holds the mouse until it sees it.
  fotwin::InputMouseButton(0, true);
  // From the press at (3, 3) in the label this is 37 pixels right and 27 down, well beyond the few
  // pixels Windows takes for a click.
  TPoint far = t.Tree->ClientToScreen(TPoint(b.Left + 40, b.Top + 30));
  fotwin::InputMouseMove(far.X, far.Y);
  Pump();
  MoveTo(t.Tree, b.Left + 50, b.Top + 40);
  EXPECT_TRUE(started);
  EXPECT_EQ(DragControl(), t.Tree);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_TRUE(ended);
  EXPECT_EQ(DragControl(), nullptr);
}

TEST(VclTreeView, LabelEditsAskOnEditingAndOnEditedMayChangeTheText) {
  std::vector<std::string> log;
  TTreeForm t;  // after the locals its handlers use, so it goes first
  t.Tree->OnEditing = [&](TObject*, TTreeNode* N, bool& Allow) {
    log.push_back("editing");
    // Refusing A makes EditText return false without an editor, yet the question is logged. That
    // is why "editing" appears twice below and "edited" once.
    Allow = N != t.A;
  };
  t.Tree->OnEdited = [&](TObject*, TTreeNode*, WideString& S) {
    log.push_back("edited");
    S += u"!";
  };
  t.Tree->SetFocus();
  EXPECT_FALSE(t.A->EditText()) << "the handler refuses this node";
  ASSERT_TRUE(t.B->EditText());
  EXPECT_TRUE(t.Tree->IsEditing());
  // An opened label has all its text selected, so typing replaces 乙 and does not append to it.
  // OnEdited then adds "!" through its reference, and the node takes 丁!.
  fotwin::InputText(u"丁");
  Pump();
  Key(VK_RETURN);
  EXPECT_FALSE(t.Tree->IsEditing());
  EXPECT_EQ(t.B->Text(), u"丁!");
  EXPECT_EQ(log, (std::vector<std::string>{"editing", "editing", "edited"}));
  // Cancelled edits leave the text; a read-only tree edits nothing.
  ASSERT_TRUE(t.B->EditText());
  t.B->EndEdit(true);
  EXPECT_EQ(t.B->Text(), u"丁!");
  t.Tree->SetReadOnly(true);
  EXPECT_FALSE(t.B->EditText());
}
