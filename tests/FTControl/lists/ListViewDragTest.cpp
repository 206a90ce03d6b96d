// Dragging in the list view: the drag cursors, automatic scrolling near the
// edges on the virtual clock, the insert mark (the control's and the caret)
// and drop-target highlighting.
#include "platform/vcl/FormsEx.h"
#include "tests/FTControl/lists/ListTestKit.h"

using namespace liststest;

namespace {

// Counts WM_PAINT before passing it on, so a test can tell whether a call repainted the view or
// left it alone.
class TPaintCountingView : public TZNListView {
public:
  using TZNListView::TZNListView;
  int Paints = 0;

protected:
  void WndProc(TMessage& Message) override {
    if (Message.Msg == WM_PAINT) ++Paints;
    TZNListView::WndProc(Message);
  }
};

class ListViewDrag : public TListFixture {
protected:
  // The drag is cancelled while the view still exists, and the system version goes back to the
  // default because one test lowers it. Only then does the base delete the form.
  void TearDown() override {
    CancelDrag();
    fotwin::SetSystemVersion(fotwin::TSystemVersion());
    TListFixture::TearDown();
  }
  // Icons in a column of cells taller than the view.
  void FillIcons(int N) {
    for (int i = 0; i < N; ++i) Add(u"图" + IntToStr(i));
    Pump();
  }
  // Takes client coordinates of the view, while the input call wants screen coordinates. Tests
  // pump afterwards so that the move is handled before they check its effect.
  void PointerAt(int X, int Y) {
    TPoint p = View->ClientToScreen(TPoint(X, Y));
    fotwin::InputMouseMove(p.X, p.Y);
  }
};

}  // namespace

TEST_F(ListViewDrag, CursorAndPictureFollowTheNumberOfItems) {
  // The view is made without showing it, so that multiple selection is set before Done.
  Make(vsReport, false);
  View->SetMultiSelect(true);
  Form->Done();
  AddColumns({120});
  for (int i = 0; i < 4; ++i) Add(u"r" + IntToStr(i));
  Pump();
  TRect r0 = View->Items()->Item(0)->DisplayRect(drBounds);
  struct TCase {
    std::vector<int> Selected;
    bool Multi;
  } cases[] = {{{0}, false}, {{0, 1}, true}};
  for (auto& c : cases) {
    // The second case must not inherit the first one's selection, since the number of selected
    // items decides the cursor.
    View->ClearSelection();
    for (int i : c.Selected) View->Items()->Item(i)->SetSelected(true);
    PointerAt(r0.Left + 5, r0.Top + 3);
    Pump();
    View->BeginDrag(true);
    // Several items get a cursor of their own and no drag picture; a single item keeps the plain
    // drag cursor and has a picture.
    if (c.Multi) {
      EXPECT_EQ(View->DragCursor(), ZNDragCursors().DragMulti);
      // In the VCL an unknown cursor index falls back to the default cursor, so a different handle
      // shows that this one was really registered.
      EXPECT_NE(Screen->Cursors(ZNDragCursors().DragMulti), Screen->Cursors(crDefault));
      EXPECT_EQ(View->GetDragImages(), nullptr);
    } else {
      EXPECT_EQ(View->DragCursor(), crDrag);
      EXPECT_NE(View->GetDragImages(), nullptr);
    }
    CancelDrag();
    EXPECT_FALSE(View->AutoScrollTimerRunning());
  }
}

TEST_F(ListViewDrag, NearTheTopTheViewScrollsUpEvery25msUntilItCannot) {
  Make(vsIcon, true, Bounds(10, 10, 120, 200));
  FillIcons(40);
  ASSERT_TRUE(GetWindowLongPtrW(H(), GWL_STYLE) & WS_VSCROLL);
  // Leaves room above for two full steps of 30, which the check for more than 60 confirms.
  SendMessageW(H(), LVM_SCROLL, 0, 95);
  int start = GetScrollPos(H(), SB_VERT);
  ASSERT_GT(start, 60);
  // The drag begins in the middle and only then moves to 10 pixels from the top, so it is the move
  // that starts the timer.
  PointerAt(50, 100);
  Pump();
  View->BeginDrag(true);
  PointerAt(50, 10);
  Pump();
  EXPECT_TRUE(View->AutoScrollTimerRunning());
  EXPECT_EQ(View->AutoScrollStepY(), -30);
  EXPECT_EQ(View->AutoScrollStepX(), 0);
  EXPECT_EQ(View->DragCursor(), ZNDragCursors().ScrollUp);
  // Each 25 ms tick moves one step. From a position of 95 the view goes to 65 and then 35.
  AdvanceClock(25);
  Pump();
  EXPECT_EQ(GetScrollPos(H(), SB_VERT), start - 30);
  AdvanceClock(25);
  Pump();
  EXPECT_EQ(GetScrollPos(H(), SB_VERT), start - 60);
  // Ten ticks are more than needed: from 35 the view goes to 5, then to 0 with a shortened step,
  // and the next tick moves nothing and stops the timer.
  for (int i = 0; i < 10; ++i) {
    AdvanceClock(25);
    Pump();
  }
  EXPECT_EQ(GetScrollPos(H(), SB_VERT), 0);
  EXPECT_FALSE(View->AutoScrollTimerRunning()) << "the control answered that nothing moved";
  // Back in the middle the cursor is the drag cursor again.
  PointerAt(50, 100);
  Pump();
  EXPECT_EQ(View->AutoScrollStepY(), 0);
  EXPECT_NE(View->DragCursor(), ZNDragCursors().ScrollUp);
}

TEST_F(ListViewDrag, LeftArrangementWithoutAHorizontalBarDoesNotScroll) {
  Make(vsIcon, false, Bounds(10, 10, 300, 200));
  View->IconOptions()->SetArrangement(iaLeft);
  Form->Done();
  FillIcons(3);
  ASSERT_FALSE(GetWindowLongPtrW(H(), GWL_STYLE) & WS_HSCROLL);
  // x = 5 is close enough to the left edge to matter, but with no horizontal bar there is nowhere
  // to scroll, so the step stays 0.
  PointerAt(150, 100);
  Pump();
  View->BeginDrag(true);
  PointerAt(5, 100);
  Pump();
  EXPECT_EQ(View->AutoScrollStepX(), 0);
  EXPECT_FALSE(View->AutoScrollTimerRunning());
}

TEST_F(ListViewDrag, TheCaretMarkStandsBesideTheItem) {
  // Owner data has no insert mark of the control: the caret stands in.
  auto* v = Make<TPaintCountingView>(vsIcon, false, Bounds(10, 10, 300, 200));
  View->SetOwnerData(true);
  Form->Done();
  FillIcons(6);
  TRect b = View->Items()->Item(1)->DisplayRect(drBounds);
  // The mark stands 5 pixels clear of the item, past its right edge for after and ahead of its
  // left edge for before.
  struct TCase {
    bool After;
    int X;
  } cases[] = {{true, b.Right + 5}, {false, b.Left - 5}};
  for (auto& c : cases) {
    View->SetInsertMark(1, c.After, nullptr);
    EXPECT_TRUE(View->CaretMarkShown());
    POINT p;
    // The caret position is in client coordinates, as the item's rectangle is, so the two compare
    // directly.
    GetCaretPos(&p);
    EXPECT_EQ(p.x, c.X);
    EXPECT_EQ(p.y, b.Top);
  }
  // The first item stands at the left edge: its mark before it stays there.
  TRect b0 = View->Items()->Item(0)->DisplayRect(drBounds);
  View->SetInsertMark(0, false, nullptr);
  POINT p;
  GetCaretPos(&p);
  // An item at left 3 would put the mark at -2, out of sight, so it stays at 3; an item at left 20
  // puts it at 15.
  EXPECT_EQ(p.x, b0.Left < 5 ? b0.Left : b0.Left - 5);
  // The same index twice leaves the dragged picture alone.
  TDragImageList images(nullptr, 16, 16);
  TBitmap pic(16, 16);
  images.Add(&pic, nullptr);
  ASSERT_TRUE(images.BeginDrag(nullptr, 50, 50));
  images.ShowDragImage();
  View->SetInsertMark(3, true, &images);
  int after = v->Paints;
  EXPECT_GT(after, 0) << "a new place repaints under the hidden picture";
  View->SetInsertMark(3, true, &images);
  // An unchanged count shows that the repeated call returned without painting, so the dragged
  // picture does not flicker.
  EXPECT_EQ(v->Paints, after);
  EXPECT_TRUE(images.DragImageShown());
  images.EndDrag();
  // Index -1 takes the mark away.
  View->SetInsertMark(-1, false, nullptr);
  EXPECT_FALSE(View->CaretMarkShown());
  EXPECT_EQ(View->LastInsertMarkIndex(), -1);
}

TEST_F(ListViewDrag, InsertMarkHitTestBelowTheLastItemAnswersItWithAfter) {
  for (bool oldSystem : {false, true}) {
    SCOPED_TRACE(oldSystem);
    fotwin::TSystemVersion ver;
    // Version 5.0 is Windows 2000. It is set before the view is made, and both systems must give
    // the same answers.
    if (oldSystem) ver.Major = 5, ver.Minor = 0;
    fotwin::SetSystemVersion(ver);
    Make(vsReport);
    AddColumns({100});
    for (int i = 0; i < 3; ++i) Add(u"r" + IntToStr(i));
    TRect last = View->Items()->Item(2)->DisplayRect(drBounds);
    bool after = false;
    EXPECT_EQ(View->InsertMarkHitTest(20, last.Bottom + 30, after), 2);
    EXPECT_TRUE(after);
    TRect first = View->Items()->Item(0)->DisplayRect(drBounds);
    int i = View->InsertMarkHitTest(20, first.Top + 1, after);
    EXPECT_EQ(i, 0);
    // Make overwrites Form without deleting the old one, so each round removes its own. The null
    // keeps TearDown from deleting it twice if the last round ends here.
    delete Form;
    Form = nullptr;
  }
}

TEST_F(ListViewDrag, DropTargetIsTheHighlightedItem) {
  Make(vsReport);
  AddColumns({100});
  Add(u"a");
  TZNListItem* b = Add(u"b");
  EXPECT_EQ(View->DropTarget(), nullptr);
  View->SetDropTarget(b);
  EXPECT_EQ(View->DropTarget(), b);
  // Item 1 is "b". Asking the control itself shows that the highlight is its own state and not
  // just a pointer kept by the view.
  EXPECT_TRUE(SendMessageW(H(), LVM_GETITEMSTATE, 1, LVIS_DROPHILITED) & LVIS_DROPHILITED);
  View->SetDropTarget(nullptr);
  EXPECT_EQ(View->DropTarget(), nullptr);
}
