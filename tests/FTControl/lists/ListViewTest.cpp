// The skinned list view as its callers use it: stored items and owner data
// (its own list and OnData), moving and sorting, column widths, the window
// made again, the control's notifications turned into events (with
// refusals), the custom-draw answers and the stored item forms.
#include <memory>

#include "tests/FTControl/lists/ListTestKit.h"

using namespace liststest;

namespace {

// Tests that drive the list view through a real window. A change made on the View object is
// checked from the object's side and from the control's, by messages to H() or by CellText. Make
// builds the form and view; with false as its second argument the form waits for Form->Done(), so
// that owner data or multiple selection can be set first. Where a test needs a second view, it
// deletes Form, clears the pointer and calls Make again. Some tests hand the view a notification
// record through CN_NOTIFY instead of waiting for the control to send one.
class ListView : public TListFixture {};

}  // namespace

TEST_F(ListView, StoredItemsShowTheirTextsThroughCallbacks) {
  Make();
  AddColumns({80, 80, 80});
  Add(u"甲", {u"一", u"二"});
  Add(u"乙", {u"三"});
  EXPECT_EQ(SendMessageW(H(), LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(CellText(0), u"甲");
  EXPECT_EQ(CellText(0, 2), u"二");
  // Row 1 was added with one sub-item, so column 2 asks for a text that does not exist; the answer
  // has to be empty, not an error or the text of another row.
  EXPECT_EQ(CellText(1, 2), u"") << "a missing sub-item shows empty";
  // SubItems counts from zero without the caption, while CellText counts columns with the caption
  // as column 0. Index 0 here is therefore column 1 in the check below.
  View->Items()->Item(1)->SubItems()->Put(0, u"四");
  EXPECT_EQ(CellText(1, 1), u"四");
  View->Items()->Item(0)->SetCaption(u"丙");
  EXPECT_EQ(CellText(0), u"丙");
  EXPECT_EQ(View->Items()->Item(1)->Index(), 1);
  EXPECT_EQ(View->Items()->IndexOf(View->Items()->Item(0)), 0);
  // With two rows, 2 is the first index past the end. Both ends answer with a null pointer instead
  // of an exception, so callers must test the result.
  EXPECT_EQ(View->Items()->Item(2), nullptr);
  EXPECT_EQ(View->Items()->Item(-1), nullptr);
}

// An item remembers where it was found; rows that come and go before it move
// it, and its changes still land on its own row.
TEST_F(ListView, AnItemFollowsItsRowAsOthersComeAndGo) {
  Make();
  AddColumns({80, 80});
  Add(u"a", {u"-"});
  Add(u"b", {u"-"});
  Add(u"c", {u"-"});
  TZNListItem* b = View->Items()->Item(1);
  // Asking for the index before anything moves lets the item find itself at row 1, a place that
  // the insertion below makes stale.
  EXPECT_EQ(b->Index(), 1);
  // The rows are now new, a, b, c, which puts b at 2.
  View->Items()->Insert(0)->SetCaption(u"new");
  EXPECT_EQ(b->Index(), 2);
  b->SubItems()->Put(0, u"moved");
  EXPECT_EQ(CellText(2, 1), u"moved");
  // Row 1 now belongs to a. Had b written to the row it was last found at, this text would have
  // changed instead.
  EXPECT_EQ(CellText(1, 1), u"-");
  // The two deletions take away "new" and then a, so b goes from row 2 to row 0 and c follows at
  // row 1.
  View->Items()->Delete(0);
  View->Items()->Delete(0);
  EXPECT_EQ(b->Index(), 0);
  b->SetCaption(u"first");
  EXPECT_EQ(CellText(0), u"first");
  EXPECT_EQ(CellText(1), u"c");
}

TEST_F(ListView, OwnerDataKeepsItsOwnListAndAnswersFromTheObjects) {
  Make(vsReport, false);
  // Owner data is chosen between Make and Done, so the window is first shown with it. No OnData
  // handler is assigned in this test, which is the case where the items live in the view's own
  // list.
  View->SetOwnerData(true);
  Form->Done();
  AddColumns({80, 80});
  std::vector<TZNListItem*> inserted;
  // The own list has to report insertions as stored items do, once for an added item: five adds,
  // five entries.
  View->OnInsert = [&](TObject*, TZNListItem* I) { inserted.push_back(I); };
  for (int i = 0; i < 5; ++i) Add(u"第" + IntToStr(i), {u"s" + IntToStr(i)});
  ASSERT_NE(View->Items()->OwnList(), nullptr);
  EXPECT_EQ(View->Items()->OwnList()->Count(), 5);
  EXPECT_EQ(SendMessageW(H(), LVM_GETITEMCOUNT, 0, 0), 5) << "the control's count follows the list";
  EXPECT_EQ(inserted.size(), 5u);
  EXPECT_EQ(CellText(3), u"第3");
  EXPECT_EQ(CellText(4, 1), u"s4");
  EXPECT_EQ(View->Items()->Item(5), nullptr) << "beyond the own list";
  EXPECT_EQ(View->Items()->Item(-1), nullptr);
  // The same objects come back for every request.
  EXPECT_EQ(View->Items()->Item(2), View->Items()->OwnList()->Get(2));
  // The deletion must shorten the list and also tell the control its new count. Five rows become
  // four, and the object that answered for row 1 now answers for row 0.
  View->Items()->Delete(0);
  EXPECT_EQ(SendMessageW(H(), LVM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_EQ(CellText(0), u"第1");
  // Switched off, the own list goes.
  View->SetOwnerData(false);
  EXPECT_EQ(View->Items()->OwnList(), nullptr);
  // Without owner data the rows come from the control, which was not given the former objects, so
  // nothing is left to count.
  EXPECT_EQ(View->Items()->Count(), 0);
}

TEST_F(ListView, OwnerDataWithOnDataFillsTheLentItemPerRow) {
  Make(vsReport, false);
  View->SetOwnerData(true);
  Form->Done();
  AddColumns({80, 80});
  std::vector<int> asked;
  // The handler appends its sub-item instead of putting it at an index. That works only because
  // the lent item arrives with an empty sub-item list; otherwise texts of earlier rows would pile
  // up.
  View->OnData = [&](TObject*, TZNListItem* I) {
    asked.push_back(I->Index());
    I->SetCaption(u"行" + IntToStr(I->Index()));
    I->SubItems()->Add(u"x" + IntToStr(I->Index() * 2));
  };
  // Only a number is set here. No item objects are made for the 100000 rows, which is why OwnList
  // stays null, and a far row such as 77777 is answered without visiting those before it.
  View->Items()->SetCount(100000);
  EXPECT_EQ(View->Items()->Count(), 100000);
  EXPECT_EQ(View->Items()->OwnList(), nullptr);
  EXPECT_EQ(CellText(77777), u"行77777");
  // A sub-item request lends the item as the row's request left it.
  EXPECT_EQ(CellText(12), u"行12");
  // Column 1 of row 12 comes from the handler's Index * 2, so 24 shows that the sub-item belongs
  // to the row asked for.
  EXPECT_EQ(CellText(12, 1), u"x24");
  TZNListItem* a = View->Items()->Item(5);
  ASSERT_NE(a, nullptr);
  // The caption is read before the next request, because Item(6) fills the same object again and
  // row 5's text is then gone.
  EXPECT_EQ(a->Caption(), u"行5");
  EXPECT_EQ(View->Items()->Item(6), a) << "one temporary item is lent for every request";
  EXPECT_EQ(a->Index(), 6);
  // Rows 5 and 6 both ran the handler on this object, and it added one text each time. A count of
  // 1 shows the list was emptied in between.
  EXPECT_EQ(a->SubItems()->Count(), 1) << "sub-items start empty for each request";
}

TEST_F(ListView, OwnerDataFindsAskOnDataFindWithTheKindOfSearch) {
  Make(vsReport, false);
  View->SetOwnerData(true);
  Form->Done();
  View->Items()->SetCount(50);
  struct TAsked {
    TItemFind Find;
    WideString S;
    TPoint P;
    void* Data;
    int Start;
    TSearchDirection Dir;
    bool Wrap;
  } got{};
  bool called = false;
  // With owner data the control has no rows to search, so it passes LVM_FINDITEMW on as a
  // notification and the view turns the flags into a kind, a direction and a wrap flag. The 17 put
  // into Index is an arbitrary row below the count of 50; it must come back as the result of the
  // message.
  View->OnDataFind = [&](TObject*, TItemFind F, const WideString& S, const TPoint& P, void* D, int Start,
                         TSearchDirection Dir, bool Wrap, int& Index) {
    called = true;
    got = {F, S, P, D, Start, Dir, Wrap};
    Index = 17;
  };
  // The cases walk through the translation. LVFI_PARAM gives a data search, and a string is
  // partial or exact depending on LVFI_PARTIAL. For a nearest search the arrow key gives the
  // direction: VK_DOWN becomes sdBelow and VK_LEFT sdLeft, while VK_HOME is no arrow and falls
  // back to sdAll.
  struct TCase {
    UINT Flags;
    const WideChar* Text;
    LPARAM Param;
    UINT Key;
    TItemFind Kind;
    TSearchDirection Dir;
  } cases[] = {
      {LVFI_PARAM, nullptr, 1234, 0, ifData, sdAll},
      {LVFI_STRING | LVFI_PARTIAL, u"ab", 0, 0, ifPartialString, sdAll},
      {LVFI_STRING | LVFI_WRAP, u"abc", 0, 0, ifExactString, sdAll},
      {LVFI_NEARESTXY, nullptr, 0, VK_DOWN, ifNearest, sdBelow},
      {LVFI_NEARESTXY, nullptr, 0, VK_LEFT, ifNearest, sdLeft},
      {LVFI_NEARESTXY, nullptr, 0, VK_HOME, ifNearest, sdAll},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Flags);
    // Cleared for each case, so that a search which never reaches the handler cannot pass on the
    // values left by the case before.
    called = false;
    LVFINDINFOW fi;
    fi.flags = c.Flags;
    fi.psz = c.Text;
    fi.lParam = c.Param;
    fi.pt = POINT{5, 40};
    fi.vkDirection = c.Key;
    EXPECT_EQ(SendMessageW(H(), LVM_FINDITEMW, 3, reinterpret_cast<LPARAM>(&fi)), 17);
    ASSERT_TRUE(called);
    EXPECT_EQ(got.Find, c.Kind);
    EXPECT_EQ(got.Dir, c.Dir);
    EXPECT_EQ(got.Wrap, (c.Flags & LVFI_WRAP) != 0);
    // Data, text and point are compared just for the searches that use them; kind, direction and
    // wrap are compared in every case.
    if (c.Kind == ifData) EXPECT_EQ(got.Data, reinterpret_cast<void*>(1234));
    if (c.Text) EXPECT_EQ(got.S, c.Text);
    if (c.Kind == ifNearest) EXPECT_EQ(got.P, TPoint(5, 40));
  }
  View->OnDataFind = nullptr;
  LVFINDINFOW fi;
  fi.flags = LVFI_STRING;
  fi.psz = u"x";
  // With no handler nobody can answer, so the result is -1, which the message defines as not
  // found. The start of -1 asks for a search from the beginning.
  EXPECT_EQ(SendMessageW(H(), LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&fi)), -1);
}

TEST_F(ListView, MoveSelectedKeepsOrderAndSelectionWithoutInsertOrDeletionEvents) {
  // Both kinds of storage have to give the same order and selection, though one moves rows in the
  // control and the other moves objects in the own list.
  for (bool ownerData : {false, true}) {
    SCOPED_TRACE(ownerData);
    Make(vsReport, false);
    View->SetMultiSelect(true);
    View->SetOwnerData(ownerData);
    Form->Done();
    for (const WideChar* c : {u"a", u"b", u"c", u"d", u"e", u"f"}) Add(c);
    int events = 0;
    // The handlers are assigned after the six adds, so the counter starts at zero and sees just
    // what the moves cause. A move made of plain deletes and inserts would show up here.
    View->OnInsert = [&](TObject*, TZNListItem*) { ++events; };
    View->OnDeletion = [&](TObject*, TZNListItem*) { ++events; };
    View->Items()->Item(1)->SetSelected(true);
    View->Items()->Item(2)->SetSelected(true);
    // Into the selection itself: nothing moves.
    View->Items()->MoveSelected(2);
    EXPECT_EQ(Captions(), (std::vector<WideString>{u"a", u"b", u"c", u"d", u"e", u"f"}));
    // The selected b and c leave rows 1 and 2 and go in front of the item that was at row 5, f.
    // Counted after the move they stand at 3 and 4, and they keep their order.
    View->Items()->MoveSelected(5);
    EXPECT_EQ(Captions(), (std::vector<WideString>{u"a", u"d", u"e", u"b", u"c", u"f"}));
    EXPECT_EQ(SelectedRows(), (std::vector<int>{3, 4}));
    // A target of -1 means behind the last row.
    View->Items()->MoveSelected(-1);
    EXPECT_EQ(Captions(), (std::vector<WideString>{u"a", u"d", u"e", u"f", u"b", u"c"}));
    EXPECT_EQ(SelectedRows(), (std::vector<int>{4, 5}));
    EXPECT_EQ(events, 0);
    // The order is also read from the control, as the view's objects could be right while the
    // window still shows the old rows.
    EXPECT_EQ(CellText(4), u"b");
    // The next round needs a window made with the other storage. Form is cleared so that the
    // fixture does not keep a pointer to a deleted form.
    delete Form;
    Form = nullptr;
  }
}

TEST_F(ListView, CustomSortNeedsAComparison) {
  Make(vsReport, false);
  View->SetOwnerData(true);
  Form->Done();
  for (const WideChar* c : {u"c", u"a", u"b"}) Add(c);
  // With neither a function nor an OnCompare handler there is nothing to sort by. The call says so
  // with false and leaves the rows as they were.
  EXPECT_FALSE(View->Items()->CustomSort(nullptr, 0));
  EXPECT_EQ(Captions(), (std::vector<WideString>{u"c", u"a", u"b"}));
  // Starts at a value that is not passed below, so that 9 can only have come through CustomSort's
  // second argument.
  int seenData = -1;
  View->OnCompare = [&](TObject*, TZNListItem* A, TZNListItem* B, int Data, int& R) {
    seenData = Data;
    R = WideCompareStr(A->Caption(), B->Caption());
  };
  EXPECT_TRUE(View->Items()->CustomSort(nullptr, 9));
  EXPECT_EQ(seenData, 9);
  EXPECT_EQ(Captions(), (std::vector<WideString>{u"a", u"b", u"c"}));
  // Stored rows sort in the control.
  delete Form;
  Form = nullptr;
  Make();
  for (const WideChar* c : {u"q", u"p", u"r"}) Add(c);
  View->OnCompare = [&](TObject*, TZNListItem* A, TZNListItem* B, int, int& R) {
    // The minus sign turns the order round. The result r, q, p differs both from the order of
    // adding and from plain caption order, so it shows that the handler was used.
    R = -WideCompareStr(A->Caption(), B->Caption());
  };
  EXPECT_TRUE(View->AlphaSort());
  EXPECT_EQ(Captions(), (std::vector<WideString>{u"r", u"q", u"p"}));
  EXPECT_EQ(CellText(0), u"r");
  View->OnCompare = nullptr;
  // Setting the sort type sorts at once; no further call is made before the check. The handler was
  // removed first, so the captions decide.
  View->SetSortType(stText);
  EXPECT_EQ(Captions(), (std::vector<WideString>{u"p", u"q", u"r"}));
  Add(u"a");
  // This relies on the add having sorted too. With "a" moved to the front the rows are a, p, q, r,
  // so item 3 is r; renamed to "o" it goes to row 1. Had "a" stayed at the end, it would have been
  // renamed instead.
  View->Items()->Item(3)->SetCaption(u"o");
  EXPECT_EQ(Captions(), (std::vector<WideString>{u"a", u"o", u"p", u"q"})) << "a changed caption sorts again";
}

TEST_F(ListView, CheckboxesWithOwnerDataAreStateImagesOfTheDisplayInfo) {
  Make(vsReport, false);
  View->SetOwnerData(true);
  View->SetCheckboxes(true);
  Form->Done();
  DWORD ex = static_cast<DWORD>(SendMessageW(H(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  // With owner data the control stores no check marks, so its own check box style has to stay off
  // and the view supplies the boxes as state images.
  EXPECT_FALSE(ex & LVS_EX_CHECKBOXES);
  Add(u"a")->SetChecked(true);
  Add(u"b");
  // The record is what the control sends when it asks for a row's state. It is handed to the view
  // directly as CN_NOTIFY, so the answer can be read without painting.
  NMLVDISPINFOW d{};
  d.hdr.hwndFrom = H();
  d.hdr.code = LVN_GETDISPINFOW;
  d.item.mask = LVIF_STATE;
  for (int row : {0, 1}) {
    d.item.iItem = row;
    // The record is used for both rows; without the reset, row 1 could pass with bits left over
    // from row 0.
    d.item.state = 0;
    d.item.stateMask = 0;
    View->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&d));
    EXPECT_EQ(d.item.stateMask & LVIS_STATEIMAGEMASK, LVIS_STATEIMAGEMASK);
    // The state image index sits in bits 12 to 15. Image 2 is the checked box, 0x2000 in the
    // state, and image 1 the empty one, 0x1000.
    EXPECT_EQ(d.item.state >> 12, row == 0 ? 2u : 1u);
  }
  // Stored rows keep the check in the control.
  delete Form;
  Form = nullptr;
  Make();
  // Here the style is changed on a window that already exists and must reach it without a new
  // form.
  View->SetCheckboxes(true);
  ex = static_cast<DWORD>(SendMessageW(H(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  EXPECT_TRUE(ex & LVS_EX_CHECKBOXES);
  Add(u"x")->SetChecked(true);
  EXPECT_EQ(SendMessageW(H(), LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK) >> 12, 2);
  EXPECT_TRUE(View->Items()->Item(0)->Checked());
}

TEST_F(ListView, ItemIndexAddsToAMultipleSelection) {
  Make(vsReport, false);
  View->SetMultiSelect(true);
  Form->Done();
  for (const WideChar* c : {u"a", u"b", u"c"}) Add(c);
  // In a multiple selection a new index adds its row instead of replacing the former one. Reading
  // ItemIndex back gives the first selected row, so it is 0 after 2 was set.
  View->SetItemIndex(0);
  View->SetItemIndex(2);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(View->ItemIndex(), 0);
  EXPECT_EQ(View->SelCount(), 2);
  View->SetItemIndex(-1);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2})) << "a negative index deselects the first selected";
  // A null item clears the whole selection, unlike the index -1 above, which takes away one row.
  View->SetSelected(nullptr);
  EXPECT_TRUE(SelectedRows().empty());
  View->SelectAll();
  EXPECT_EQ(View->SelCount(), 3);
  View->DeleteSelected();
  EXPECT_EQ(View->Items()->Count(), 0);
}

TEST_F(ListView, ColumnWidthsFollowTheirLimitsAndAutomaticWidthsSurviveAnUpdate) {
  Make();
  // A limit of 0 means no limit: 10 is raised to the minimum 30 with no maximum set, and 90 is cut
  // to 60 with no minimum. The last case sets -1, the automatic width, which passes both limits
  // unchanged instead of being raised to 30.
  struct TCase {
    int Min, Max, Set, Want;
  } cases[] = {{30, 0, 10, 30}, {0, 60, 90, 60}, {0, 0, 500, 500}, {20, 100, 50, 50}, {30, 60, -1, -1}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Min << " " << c.Max << " " << c.Set);
    TZNListColumn* col = View->Columns()->Add();
    col->SetMinWidth(c.Min);
    col->SetMaxWidth(c.Max);
    col->SetWidth(c.Set);
    EXPECT_EQ(col->StoredWidth(), c.Want);
    // OrderTag is the column's number in the control, which the message needs. The automatic
    // column is left out because the control holds a measured width for it, not -1.
    if (c.Want >= 0) EXPECT_EQ(SendMessageW(H(), LVM_GETCOLUMNWIDTH, col->OrderTag(), 0), c.Want);
  }
  // The fifth column, made by the case with width -1.
  TZNListColumn* autoCol = View->Columns()->GetItem(4);
  // Three empty texts fill columns 1 to 3, so that "x" lands in column 4, the automatic one.
  Add(u"a rather long caption in the first column", {u"", u"", u"", u"x"});
  View->Items()->BeginUpdate();
  Add(u"b");
  View->Items()->EndUpdate();
  // The column object must keep -1 after the update while the control has a real width. If the
  // measured width were stored here, the column would stop being automatic.
  EXPECT_EQ(autoCol->Width(), -1);
  EXPECT_GT(SendMessageW(H(), LVM_GETCOLUMNWIDTH, autoCol->OrderTag(), 0), 0);
}

TEST_F(ListView, AutoSizeColumnsShareTheClientWidth) {
  Make(vsReport, true, Bounds(10, 10, 303, 200));
  AddColumns({100, 50, 50, 50});
  View->Column(1)->SetAutoSize(true);
  View->Column(2)->SetAutoSize(true);
  View->Column(3)->SetAutoSize(true);
  // The shares are taken from the client width, not from the 303 of the bounds, because a border
  // reduces the room for columns.
  int client = View->ClientWidth();
  int share = client - 100;
  // The first automatic column takes the remainder of the division. With a share of 199, for
  // example, column 1 gets 66 + 1 = 67 and the others get 66, so the columns fill the width
  // exactly.
  EXPECT_EQ(View->Column(1)->StoredWidth(), share / 3 + share % 3);
  EXPECT_EQ(View->Column(2)->StoredWidth(), share / 3);
  // A column that refuses its share leaves the rest to the others.
  View->Column(2)->SetMaxWidth(20);
  // The new width makes the view share out again. Column 2 stops at its maximum of 20, and columns
  // 1 and 3 divide what it leaves.
  View->SetWidth(403);
  Pump();
  share = View->ClientWidth() - 100;
  EXPECT_EQ(View->Column(2)->StoredWidth(), 20);
  // The sum is checked, not the two widths, so the test does not depend on which column gets an
  // odd pixel.
  EXPECT_EQ(View->Column(1)->StoredWidth() + View->Column(3)->StoredWidth(), share - 20);
}

TEST_F(ListView, RecreatingTheWindowKeepsItemsWholeWithChecksSelectionAndColumns) {
  Make();
  View->SetCheckboxes(true);
  AddColumns({70, 90});
  // Far longer than the 255 characters the stored item form can hold, so items carried over to the
  // new window through that form would come back cut.
  WideString longText(600, u'长');
  TZNListItem* a = Add(longText, {longText + u"尾"});
  TZNListItem* b = Add(u"b", {u"bb"});
  b->SetChecked(true);
  b->SetSelected(true);
  View->Column(1)->SetCaption(u"大小");
  HWND before = H();
  View->SetReadOnly(true);  // makes the window again
  // Proves that the window really was made again; otherwise the checks below would say nothing
  // about surviving it.
  ASSERT_NE(H(), before);
  EXPECT_EQ(View->Items()->Count(), 2);
  // Callers keep item pointers across such a change, so equal texts in new objects would not be
  // enough.
  EXPECT_EQ(View->Items()->Item(0), a) << "the same objects";
  EXPECT_EQ(a->Caption().size(), 600u);
  EXPECT_EQ(CellText(0, 1).size(), 601u);
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(a->Checked());
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1}));
  EXPECT_EQ(View->Columns()->Count(), 2);
  EXPECT_EQ(SendMessageW(H(), LVM_GETCOLUMNWIDTH, 1, 0), 90);
  // Owner data keeps its count.
  delete Form;
  Form = nullptr;
  Make(vsReport, false);
  View->SetOwnerData(true);
  Form->Done();
  // There are no item objects here, so the number itself is what has to be carried over.
  View->Items()->SetCount(321);
  View->SetHideSelection(false);
  EXPECT_EQ(SendMessageW(H(), LVM_GETITEMCOUNT, 0, 0), 321);
}

TEST_F(ListView, NotificationsBecomeEventsAndRefusalsHold) {
  Make();
  AddColumns({80, 80});
  Add(u"a");
  Add(u"b");
  std::vector<std::string> log;
  bool allow = false;
  // Changes other than ctState are left out of the log but are still answered with allow.
  View->OnChanging = [&](TObject*, TZNListItem* I, TItemChange C, bool& A) {
    if (C == ctState) log.push_back("changing " + WideToUtf8(I->Caption()));
    A = allow;
  };
  View->OnSelectItem = [&](TObject*, TZNListItem* I, bool S) {
    log.push_back(std::string(S ? "select " : "unselect ") + WideToUtf8(I->Caption()));
  };
  View->Items()->Item(0)->SetSelected(true);
  EXPECT_TRUE(SelectedRows().empty()) << "OnChanging refused it";
  allow = true;
  View->Items()->Item(0)->SetSelected(true);
  View->Items()->Item(1)->SetSelected(true);
  // The first entry is the refused attempt, and no select follows it. Selecting b in a single
  // selection then asks about two rows, b that gains the selection and a that loses it, before
  // either event is reported.
  EXPECT_EQ(log, (std::vector<std::string>{"changing a", "changing a", "select a", "changing b", "changing a",
                                           "unselect a", "select b"}));
  // Label editing: refused, then edited with the handler's text.
  bool allowEdit = false;
  View->OnEditing = [&](TObject*, TZNListItem*, bool& A) { A = allowEdit; };
  // A refused edit makes the message return 0, since no edit window was created; after permission
  // it returns the edit's handle.
  EXPECT_EQ(SendMessageW(H(), LVM_EDITLABELW, 0, 0), 0);
  allowEdit = true;
  HWND edit = reinterpret_cast<HWND>(SendMessageW(H(), LVM_EDITLABELW, 0, 0));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(View->IsEditing());
  // The text is passed by reference, so what the handler leaves in S is what the item stores: the
  // typed text with "!" added.
  View->OnEdited = [&](TObject*, TZNListItem*, WideString& S) { S += u"!"; };
  SetWindowTextW(edit, u"新");
  // The return key closes the editor and accepts its text; the messages that follow are served by
  // Pump.
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  Pump();
  EXPECT_EQ(View->Items()->Item(0)->Caption(), u"新!");
  EXPECT_FALSE(View->IsEditing());
  // Deletion.
  std::vector<WideString> deleted;
  // The handler reads the caption, so the event has to come while the item is still whole.
  View->OnDeletion = [&](TObject*, TZNListItem* I) { deleted.push_back(I->Caption()); };
  View->Items()->Delete(0);
  View->Items()->Clear();
  // Delete reports the row it removes and Clear reports the one left over, so no item is reported
  // twice.
  EXPECT_EQ(deleted, (std::vector<WideString>{u"新!", u"b"}));
}

TEST_F(ListView, ColumnClickNamesTheColumnAndTheOrderIsTakenAfterADrag) {
  Make();
  // Without this the header does not let columns be dragged, and the second half of the test would
  // move nothing.
  View->SetFullDrag(true);
  AddColumns({80, 80, 80});
  Add(u"a", {u"1", u"2"});
  Pump();
  TZNListColumn* clicked = nullptr;
  View->OnColumnClick = [&](TObject*, TZNListColumn* C) { clicked = C; };
  HWND header = View->HeaderHandle();
  ASSERT_NE(header, nullptr);
  RECT hr;
  GetWindowRect(header, &hr);
  // With columns 80 wide, 120 falls in the middle of the second, which covers 80 to 159.
  fotwin::InputMouseMove(hr.left + 120, hr.top + 5);
  fotwin::InputMouseButton(0, true);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(clicked, View->Column(1));
  // Drag the first column behind the third.
  int dragged = 0;
  View->OnColumnDragged = [&](TObject*) { ++dragged; };
  // Lets a second pass, so that the next press is not joined with the earlier click into a double
  // click.
  AdvanceClock(1000);
  fotwin::InputMouseMove(hr.left + 20, hr.top + 5);
  fotwin::InputMouseButton(0, true);
  // The pointer moves in small steps, as a hand would. It ends at 230, in the right half of the
  // third column (160 to 239), so the dragged column lands behind it.
  for (int x = 30; x <= 230; x += 20) fotwin::InputMouseMove(hr.left + x, hr.top + 5);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(dragged, 1);
  EXPECT_EQ(View->Column(0)->Caption(), u"C1");
  EXPECT_EQ(View->Column(2)->Caption(), u"C0");
  // The columns' order follows the drag from C0, C1, C2 to C1, C2, C0, but C0 is still number 0 in
  // the control. Messages about a column must therefore use OrderTag, not its position in Columns.
  EXPECT_EQ(View->Column(2)->OrderTag(), 0) << "the control's column stays";
}

TEST_F(ListView, CustomDrawAnswersFollowTheAssignedEvents) {
  Make();
  Add(u"a", {u"s"});
  // Plays the control's first paint question and returns the view's answer, which tells the
  // control what further drawing notifications to send.
  auto prePaint = [&]() {
    NMLVCUSTOMDRAW r{};
    r.nmcd.hdr.hwndFrom = H();
    r.nmcd.hdr.code = NM_CUSTOMDRAW;
    r.nmcd.dwDrawStage = CDDS_PREPAINT;
    r.nmcd.hdc = GetDC(H());
    LRESULT a = View->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&r));
    ReleaseDC(H(), r.nmcd.hdc);
    return a;
  };
  // The flags must ask for no more than the handlers need. A plain item handler needs the item
  // stage alone; an advanced one is also called after painting and erasing, and a sub-item handler
  // needs a further notification per cell. A control handler that sets its flag to false stops the
  // default drawing altogether.
  struct TCase {
    const char* Name;
    std::function<void()> Assign;
    LRESULT Want;
  } cases[] = {
      {"none", [] {}, CDRF_DODEFAULT},
      {"control", [&] { View->OnCustomDraw = [](TZNCustomListView*, const TRect&, bool&) {}; }, CDRF_DODEFAULT},
      {"control refuses", [&] { View->OnCustomDraw = [](TZNCustomListView*, const TRect&, bool& D) { D = false; }; },
       CDRF_SKIPDEFAULT},
      {"item", [&] { View->OnCustomDrawItem = [](TZNCustomListView*, TZNListItem*, TCustomDrawState, bool&) {}; },
       CDRF_NOTIFYITEMDRAW},
      {"advanced item",
       [&] {
         View->OnAdvancedCustomDrawItem = [](TZNCustomListView*, TZNListItem*, TCustomDrawState, TCustomDrawStage,
                                             bool&) {};
       },
       CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE},
      {"sub-item",
       [&] { View->OnCustomDrawSubItem = [](TZNCustomListView*, TZNListItem*, int, TCustomDrawState, bool&) {}; },
       CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYSUBITEMDRAW},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // All four handlers are cleared first, because the answer combines what is assigned and a
    // handler of the case before would add its flags.
    View->OnCustomDraw = nullptr;
    View->OnCustomDrawItem = nullptr;
    View->OnAdvancedCustomDrawItem = nullptr;
    View->OnCustomDrawSubItem = nullptr;
    c.Assign();
    EXPECT_EQ(prePaint(), c.Want);
  }
  // An item handler that changes the canvas gets its colours and font.
  View->OnCustomDrawSubItem = nullptr;
  // The handler works on the view's canvas, which the control does not know. The view has to carry
  // the colours over into clrText and clrTextBk, select the font into the control's device context
  // and report that with CDRF_NEWFONT.
  View->OnCustomDrawItem = [](TZNCustomListView* S, TZNListItem*, TCustomDrawState, bool&) {
    S->Canvas()->Font()->SetColor(clRed);
    S->Canvas()->Brush()->SetColor(clYellow);
  };
  NMLVCUSTOMDRAW r{};
  r.nmcd.hdr.hwndFrom = H();
  r.nmcd.hdr.code = NM_CUSTOMDRAW;
  r.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
  r.nmcd.dwItemSpec = 0;
  // The view finds the item through this parameter, so it must hold the same pointer that the
  // control carries for a stored row.
  r.nmcd.lItemlParam = reinterpret_cast<LPARAM>(View->Items()->Item(0));
  r.nmcd.hdc = GetDC(H());
  HGDIOBJ before = GetCurrentObject(r.nmcd.hdc, OBJ_FONT);
  LRESULT a = View->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_TRUE(a & CDRF_NEWFONT);
  EXPECT_EQ(r.clrText, ColorToRGB(clRed));
  EXPECT_EQ(r.clrTextBk, ColorToRGB(clYellow));
  EXPECT_NE(GetCurrentObject(r.nmcd.hdc, OBJ_FONT), before);
  ReleaseDC(H(), r.nmcd.hdc);
  // A painted view asks only for the rows it draws.
  int items = 0;
  View->OnCustomDrawItem = [&](TZNCustomListView*, TZNListItem*, TCustomDrawState, bool&) { ++items; };
  for (int i = 0; i < 200; ++i) Add(u"r" + IntToStr(i));
  View->Invalidate();
  // Forces the paint to happen now, so that the counter is complete when it is checked. Of the 201
  // rows just the visible ones may be drawn.
  UpdateWindow(H());
  EXPECT_GT(items, 0);
  EXPECT_LT(items, 50);
}

TEST_F(ListView, StoredItemsRoundTripAndTheOldFormIsRead) {
  Make();
  WideString longCaption(300, u'图');
  TZNListItem* a = Add(u"照片", {u"一", u"二"});
  a->SetImageIndex(3);
  // Data is stored as a plain number and comes back as the same value; what it might point to is
  // not written.
  a->SetData(reinterpret_cast<void*>(77));
  a->SetSubItemImages(1, 5);
  Add(longCaption);
  TMemoryStream s;
  View->Items()->WriteItemData(&s);
  EXPECT_EQ(s.Bytes()[0], 1);
  s.SetPosition(0);
  // A list without a view can read the data, so no window is needed for the copy.
  TZNListItems copy(nullptr);
  copy.ReadItemData(&s);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0]->Caption(), u"照片");
  EXPECT_EQ(copy[0]->ImageIndex(), 3);
  EXPECT_EQ(copy[0]->Data(), reinterpret_cast<void*>(77));
  EXPECT_EQ(copy[0]->SubItems()->Strings(1), u"二");
  EXPECT_EQ(copy[0]->SubItemImages(1), 5);
  EXPECT_EQ(copy[1]->Caption().size(), 255u) << "the stored form keeps its 8-bit lengths";
  // The older form: 8-bit texts with a size in front.
  TMemoryStream old;
  // Builds the older form by hand: the size, the item count, the numbers of the item, its caption
  // and sub-item texts, and at the end the 16-bit image indexes of the sub-items.
  auto put32 = [&](int32_t v) { old.WriteBuffer(&v, 4); };
  auto putStr = [&](const AnsiString& t) {
    // A single byte in front of the text gives its length, so a text here can have at most 255
    // bytes.
    uint8_t n = static_cast<uint8_t>(t.size());
    old.WriteBuffer(&n, 1);
    old.WriteBuffer(t.data(), n);
  };
  // Holds the place of the size, which is known only when the rest is written; it is overwritten
  // further down.
  put32(0);
  put32(1);
  put32(2), put32(-1), put32(-1), put32(1), put32(9);
  putStr(WideToAnsi(u"旧"));
  putStr("sub");
  int16_t img = 4;
  old.WriteBuffer(&img, 2);
  // The total includes the four bytes of the size itself.
  int32_t size = static_cast<int32_t>(old.Size());
  old.SetPosition(0);
  old.WriteBuffer(&size, 4);
  old.SetPosition(0);
  TZNListItems fromOld(nullptr);
  fromOld.ReadOldData(&old);
  ASSERT_EQ(fromOld.Count(), 1);
  EXPECT_EQ(fromOld[0]->Caption(), u"旧");
  EXPECT_EQ(fromOld[0]->ImageIndex(), 2);
  EXPECT_EQ(fromOld[0]->SubItems()->Strings(0), u"sub");
  EXPECT_EQ(fromOld[0]->SubItemImages(0), 4);
}

TEST(ListViewStored, CutOrLyingStreamsRaiseReadErrors) {
  TZNListItems items(nullptr);
  TZNListItem* it = items.Add();
  it->SetCaption(u"abc");
  it->SubItems()->Add(u"de");
  TMemoryStream full;
  items.WriteItemData(&full);
  const auto& bytes = full.Bytes();
  // Tries each length short of the full one, from no bytes to all but the last, so the reader has
  // to notice the end inside numbers and texts as well as between them.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    TMemoryStream part;
    part.WriteBuffer(bytes.data(), static_cast<int64_t>(cut));
    part.SetPosition(0);
    TZNListItems back(nullptr);
    EXPECT_THROW(back.ReadItemData(&part), EReadError);
  }
  // A count far beyond the data is refused before anything is made.
  TMemoryStream lie;
  uint8_t v = 1;
  // The count claims over two thousand million items with no bytes behind it. The reader has to
  // compare it with what is left before it reserves room or makes items.
  int32_t size = 0, count = 0x7FFFFFFF;
  lie.WriteBuffer(&v, 1);
  lie.WriteBuffer(&size, 4);
  lie.WriteBuffer(&count, 4);
  lie.SetPosition(0);
  TZNListItems back(nullptr);
  back.Add()->SetCaption(u"kept until the read succeeds");
  EXPECT_THROW(back.ReadItemData(&lie), EReadError);
  // The old item is still there, so the list may be replaced only after the data has been
  // accepted.
  EXPECT_EQ(back.Count(), 1) << "a refused stream changes nothing";
}

TEST(ListViewOptions, IconOptionsNeedAnOwner) {
  try {
    TZNIconOptions o(nullptr);
    // Reached only if the constructor accepts the null owner; without it the test would pass with
    // no exception at all.
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Invalid owner");
  }
}
