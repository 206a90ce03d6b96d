// List controls of the component classes: the list box over the system
// class (items, selection, owner drawing through its events, items kept
// across a new window), copying and moving selections between list
// controls, and list actions feeding them.
#include <gtest/gtest.h>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/controls/ListBox.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;
using vcltest::Pump;

namespace {

// Drives list boxes on a test form, by direct calls and by simulated mouse input, and checks that
// items, selection, drawing and a linked action agree. Box creates a control and notes its texts
// in Boxes; once DoneShown has put the form up, Fill adds those texts, so styles and handlers set
// in between are already in force. ClickItem sends a click through the input queue, and the
// virtual clock decides how much time lies between clicks.
class ListControls : public vcltest::TFormTest {
protected:
  // Stores the texts without adding them. Boxes keeps bare pointers to the characters, so pass
  // string literals or other text that outlives the test.
  TListBox* Box(int X, int Y, std::initializer_list<const char16_t*> Items) {
    auto* b = new TListBox(F);
    b->SetParent(F);
    b->SetBounds(X, Y, 150, 120);
    Boxes.emplace_back(b, Items);
    return b;
  }
  void Fill() {
    for (auto& [b, items] : Boxes)
      for (const char16_t* s : items) b->Items()->Add(s);
  }
  // Aims at the middle of the item's rectangle in screen coordinates, so the item must be scrolled
  // into view.
  void ClickItem(TListBox* B, int I, bool Shift = false) {
    TRect r = B->ItemRect(I);
    TPoint p = B->ClientToScreen(TPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    if (Shift) InputKey(VK_SHIFT, true);
    // A second passes before each click, so two clicks in a row do not join into a double click.
    AdvanceClock(1000);
    InputMouseMove(p.X, p.Y);
    InputMouseButton(0, true);
    InputMouseButton(0, false);
    // Shift stays down until the queued click has been handled; released earlier, the click could
    // arrive as a plain one.
    Pump();
    if (Shift) InputKey(VK_SHIFT, false);
    Pump();
  }
  std::vector<std::pair<TListBox*, std::vector<const char16_t*>>> Boxes;
  TVirtualClockScope Clock;
};

TEST_F(ListControls, ListBoxItemsSelectionAndClicks) {
  TListBox* b = Box(10, 10, {u"pear", u"apple", u"fig"});
  b->SetSorted(true);
  F->DoneShown();
  Fill();
  EXPECT_EQ(b->Count(), 3);
  EXPECT_EQ(b->Items()->Strings(0), u"apple");
  // The search ignores case. Sorting gives apple, fig, pear, so "FIG" is found at 1.
  EXPECT_EQ(b->Items()->IndexOf(u"FIG"), 1);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  ClickItem(b, 2);
  EXPECT_EQ(b->ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(b->Selected(2));
  EXPECT_EQ(b->ItemAtPos(TPoint(5, 2), true), 0);
  // The point lies below the last item. With true the answer is -1, with false it is the item
  // count, 3.
  EXPECT_EQ(b->ItemAtPos(TPoint(5, 110), true), -1);
  EXPECT_EQ(b->ItemAtPos(TPoint(5, 110), false), 3);
  // Objects stay with their items; the window goes and comes back with them.
  TObject marker;
  b->Items()->PutObject(1, &marker);
  b->SetMultiSelect(true);
  EXPECT_NE(GetWindowLongPtrW(b->Handle(), GWL_STYLE) & LBS_EXTENDEDSEL, 0);
  EXPECT_EQ(b->Count(), 3);
  EXPECT_EQ(b->Items()->GetObject(1), &marker);
  EXPECT_EQ(b->Items()->Strings(2), u"pear");
  // Extended selection from the mouse.
  ClickItem(b, 0);
  // The plain click on 0 sets the anchor, and the Shift click on 2 extends the selection over 0, 1
  // and 2.
  ClickItem(b, 2, true);
  EXPECT_EQ(b->SelCount(), 3);
  b->ClearSelection();
  EXPECT_EQ(b->SelCount(), 0);
  b->SelectAll();
  EXPECT_EQ(b->SelCount(), 3);
  EXPECT_THROW(b->Selected(9), EListError);
  EXPECT_THROW(b->Items()->GetObject(7), EListError);
}

TEST_F(ListControls, CopyMoveAndDeleteSelections) {
  TListBox* a = Box(10, 10, {u"one", u"two", u"three", u"four"});
  TListBox* b = Box(200, 10, {});
  a->SetMultiSelect(true);
  F->DoneShown();
  Fill();
  TObject o2;
  a->Items()->PutObject(1, &o2);
  a->SetSelected(1, true);
  a->SetSelected(3, true);
  a->CopySelection(b);
  EXPECT_EQ(b->Count(), 2);
  EXPECT_EQ(b->Items()->Strings(0), u"two");
  EXPECT_EQ(b->Items()->GetObject(0), &o2);
  // Copying left the selection in place, so the same two items go over again: b holds two, four,
  // two, four, and a keeps one and three.
  a->MoveSelection(b);
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->Items()->Strings(1), u"three");
  EXPECT_EQ(b->Count(), 4);
  // A single-selection list moves its one item.
  b->SetItemIndex(0);
  b->DeleteSelected();
  EXPECT_EQ(b->Count(), 3);
  b->Clear();
  EXPECT_EQ(b->Count(), 0);
}

TEST_F(ListControls, OwnerDrawnListBoxDrawsThroughItsEvents) {
  TListBox* b = Box(10, 10, {u"a", u"b", u"c"});
  b->SetStyle(lbOwnerDrawVariable);
  std::vector<int> measured, drawn;
  b->OnMeasureItem = [&](TWinControl*, int Index, int& Height) {
    measured.push_back(Index);
    // Heights come out as 20, 25 and 30, so item 2 starts at 20 + 25 = 45.
    Height = 20 + Index * 5;
  };
  b->OnDrawItem = [&](TWinControl* C, int Index, const TRect& R, TOwnerDrawState State) {
    drawn.push_back(Index);
    auto* l = static_cast<TListBox*>(C);
    // Selected items come with the highlight already on the canvas.
    EXPECT_EQ(l->Canvas()->Brush()->Color(), (State & odSelected) ? clHighlight : clWindow);
    l->Canvas()->FillRect(R);
  };
  F->DoneShown();
  Fill();
  EXPECT_EQ(measured, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(b->ItemRect(2).Top, 45);
  b->SetItemIndex(1);
  // Forgets earlier drawing, so the check below sees just what Repaint causes.
  drawn.clear();
  b->Repaint();
  EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
  // Item 1 covers 20 to 44, so y = 30 falls inside the selected item.
  TPoint p = b->ClientToScreen(TPoint(50, 30));
  EXPECT_EQ(Headless()->ScreenPixel(p.X, p.Y), GetSysColor(COLOR_HIGHLIGHT));
}

TEST_F(ListControls, ListActionFeedsTheControls) {
  TListBox* a = Box(10, 10, {});
  TListBox* b = Box(200, 10, {});
  F->DoneShown();
  auto* list = new TCustomListAction(F);
  // The pointers are mere numbers to compare later and must not be dereferenced.
  list->AddItem(u"first", 0, reinterpret_cast<void*>(1));
  list->AddItem(u"second", 1, reinterpret_cast<void*>(2));
  list->SetItemIndex(1);
  // Linking brings over the items and the chosen index that the action already has.
  a->SetAction(list);
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->Items()->Strings(1), u"second");
  EXPECT_EQ(a->Items()->GetObject(0), reinterpret_cast<TObject*>(1));
  EXPECT_EQ(a->ItemIndex(), 1);
  // A second control follows the same action.
  b->SetAction(list);
  list->AddItem(u"third");
  EXPECT_EQ(a->Count(), 3);
  EXPECT_EQ(b->Count(), 3);
  list->SetItemIndex(2);
  EXPECT_EQ(b->ItemIndex(), 2);
  // Choosing in a control chooses in the action, and the other follows.
  TControl* chosenBy = nullptr;
  list->OnItemSelected = [&](TCustomListAction*, TControl* C) { chosenBy = C; };
  ClickItem(a, 0);
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(chosenBy, a);
  EXPECT_EQ(b->ItemIndex(), 0);
  list->ClearItems();
  EXPECT_EQ(a->Count(), 0);
  // The action going unlinks the controls.
  delete list;
  EXPECT_EQ(a->Action(), nullptr);
  EXPECT_EQ(b->ActionLink(), nullptr);
}

}  // namespace
