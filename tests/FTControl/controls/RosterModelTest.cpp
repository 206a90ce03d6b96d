// The contact list's data: address and account lookups, counters, texts,
// moves, flashing, the group palette and what the bar forgets when
// contacts and groups go.
#include <gtest/gtest.h>

#include "FTControl/RosterBar.h"
#include "platform/rtl/Clock.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// Each test gets a fresh form with one roster bar filling it. The bar is created with the form as
// its owner, so both pointers end together when TearDown deletes F.
class RosterModel : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(Bounds(60, 60, 300, 400));
    F->SetBorderStyle(bsNone);
    Bar = new TRosterBar(F);
    Bar->SetParent(F);
    Bar->SetAlign(alClient);
  }
  void TearDown() override {
    // Bar is not deleted here because its owner F frees it; a second delete would free it twice.
    delete F;
    Pump();
  }
  TTestForm* F = nullptr;
  TRosterBar* Bar = nullptr;
};

TEST_F(RosterModel, AddressMatching) {
  TRosterGroup* g = Bar->AddCategory(u"Friends");
  g->AddItem(u"bare@example.com", u"Bare");
  g->AddItem(u"res@example.com/Home", u"Res");
  g->AddItem(u"other@example.com/Work", u"Other");
  // The part after the slash is the resource. The table's rule: addresses are compared without
  // regard to case, and resources count only when both sides carry one, so a lookup for /Phone
  // finds the bare contact but /Home does not find the one stored with /Work.
  struct Row {
    const char16_t* Lookup;
    const char16_t* Found;  // roster name, or nullptr
  } rows[] = {
      {u"bare@example.com/Phone", u"Bare"},   // a resource on one side only
      {u"BARE@Example.com", u"Bare"},
      {u"res@example.com/home", u"Res"},      // both carry one: other case
      {u"res@example.com", u"Res"},           // the bare address matches any resource
      {u"other@example.com/Home", nullptr},   // both carry one: it must be the same
      {u"nobody@example.com", nullptr},
  };
  for (const Row& r : rows) {
    TBaseRosterItem* i = Bar->FindItem(r.Lookup);
    if (r.Found) {
      // ASSERT rather than EXPECT, because the next line dereferences i and a missing contact
      // would crash the run instead of failing this test.
      ASSERT_NE(i, nullptr) << WideToUtf8(r.Lookup);
      EXPECT_EQ(i->RosterName, WideString(r.Found)) << WideToUtf8(r.Lookup);
    } else {
      EXPECT_EQ(i, nullptr) << WideToUtf8(r.Lookup);
    }
  }
  // The same rule inside one group, giving positions: contact 1 is stored with /Home, so /Other is
  // refused with -1, while contact 2 matches although both the host and the resource differ in
  // case.
  EXPECT_EQ(g->IndexOfJid(u"res@example.com/Other"), -1);
  EXPECT_EQ(g->IndexOfJid(u"other@EXAMPLE.com/work"), 2);
}

TEST_F(RosterModel, AccountsAndCategories) {
  TRosterGroup* a = Bar->AddCategory(u"A");
  TRosterGroup* b = Bar->AddCategory(u"B");
  EXPECT_EQ(Bar->AddCategory(u"a"), a) << "found ignoring case";
  a->AddItem(u"alice@one.net/x", u"");
  b->AddItem(u"plainname", u"");
  EXPECT_EQ(Bar->FindItemByAccount(u"ALICE"), a->Items()->GetItem(0));
  EXPECT_EQ(Bar->FindItemByAccount(u"plainname"), b->Items()->GetItem(0)) << "no at sign: its own account";
  EXPECT_EQ(Bar->FindItemByAccount(u"one.net"), nullptr);
  EXPECT_EQ(Bar->Categories()->IndexOf(u"b"), 1);
  EXPECT_EQ(Bar->FindCategory(u"C"), nullptr);
  TBaseRosterItem* s = a->AddItem(u"sub@x", u"");
  // Only the first entry spells out its type; the others are converted to it. Of the four values,
  // to and both count as subscribed, and case does not matter.
  for (auto [sub, yes] : {std::pair{u"to", true}, {u"BOTH", true}, {u"from", false}, {u"none", false}}) {
    s->Subscription = sub;
    EXPECT_EQ(s->IsSubscribed(), yes) << WideToUtf8(sub);
  }
}

TEST_F(RosterModel, CountersStayWithinTheContacts) {
  TRosterGroup* g = Bar->AddCategory(u"G");
  // Five contacts set the upper limit for the counters tested below.
  for (int i = 0; i < 5; ++i) g->AddItem(Format(u"u%d@x", {i}), u"");
  // The argument is a change, not a new value, and the result is the count after it, so adding 1
  // five times returns 1 to 5. A change of 0 just reads the count.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g->ChangeOnlineCount(1), i + 1);
  EXPECT_EQ(g->ChangeOnlineCount(1), 5) << "not above the number of contacts";
  EXPECT_EQ(g->ChangeOnlineCount(0), 5);
  for (int i = 0; i < 7; ++i) g->ChangeAlertCount(-1);
  EXPECT_EQ(g->AlertCount(), 0) << "and not below 0";
  EXPECT_EQ(g->ChangeAlertCount(2), 2);
  // The header shows the online count, then the number of contacts.
  EXPECT_EQ(g->HeaderText(), u"G(5/5)");

  // The contacts collection counts the online ones it gains and loses.
  TRosterGroup* h = Bar->AddCategory(u"H");
  // The count of 5 was reached by hand while no contact had been marked online. Marking this one
  // makes the move carry one online contact along: g goes from 5 to 4 and h from 0 to 1.
  TBaseRosterItem* on = g->Items()->GetItem(0);
  on->Online = true;
  Bar->MoveItem(on, h);
  EXPECT_EQ(g->OnlineCount(), 4);
  EXPECT_EQ(h->OnlineCount(), 1);
  EXPECT_EQ(h->HeaderText(), u"H(1/1)");
  h->Items()->Delete(0);
  EXPECT_EQ(h->OnlineCount(), 0) << "one less for the deleted contact, once";
  // Deleting the object directly takes it out of its collection just as Delete does, but an
  // offline contact leaves the online count alone.
  delete g->Items()->GetItem(0);  // offline
  EXPECT_EQ(g->OnlineCount(), 4);

  // Going offline: every contact and count reset, no reordering.
  g->Items()->GetItem(0)->Online = true;
  // Both flags are set first so that the reset has something to clear.
  g->Items()->GetItem(0)->Available = true;
  Bar->ResetPresence();
  EXPECT_EQ(g->OnlineCount(), 0);
  EXPECT_FALSE(g->Items()->GetItem(0)->Online);
  EXPECT_FALSE(g->Items()->GetItem(0)->Available);
}

TEST_F(RosterModel, RowTextsAndCard) {
  TRosterGroup* g = Bar->AddCategory(u"G");
  TBaseRosterItem* b = g->AddItem(u"bob@example.com/pc", u"Bob");
  b->Nick = u"Bobby";
  b->Signature = u"hi";
  // With StatusText empty, the bracketed status in the captions below comes from this number.
  b->Show = 4;
  b->Online = true;
  int split = 0;
  EXPECT_EQ(b->GetCaption(split), u"Bob:hi(拒绝打扰)") << "without real names";
  // The options are bit flags; the OR adds real names and keeps the options already set.
  Bar->SetButtonOptions(Bar->ButtonOptions() | boShowRealName);
  EXPECT_EQ(b->GetCaption(split), u"Bob(Bobby):hi(拒绝打扰)");
  // GetCaption hands split back through its argument, and the GetLine calls below take it over, so
  // the caption has to be fetched first.
  EXPECT_EQ(split, 4);
  EXPECT_EQ(b->GetLine(0, split, 2), u"Bob(Bobby)(拒绝打扰)");
  EXPECT_EQ(b->GetLine(0, split, 3), u"Bob(Bobby)");
  EXPECT_EQ(b->GetLine(1, split, 3), u"hi");
  EXPECT_EQ(b->GetLine(2, split, 3), u"(拒绝打扰)");
  EXPECT_EQ(b->GetLine(3, split, 3), u"");
  // While the contact is online its own status text wins over the wording for Show, and Show 1
  // adds nothing. Offline there is no suffix, even with Show 2.
  struct Row {
    const char16_t* Status;
    uint8_t Show;
    bool Online;
    const char16_t* Suffix;
  } rows[] = {{u"", 2, true, u"(离开)"}, {u"", 3, true, u"(离开很久了)"}, {u"at lunch", 2, true, u"(at lunch)"},
              {u"", 1, true, u""},       {u"", 2, false, u""}};
  // Real names are still switched on, so the nick and the signature must go for the caption to be
  // just the name and the suffix under test.
  b->Signature.clear();
  b->Nick.clear();
  for (const Row& r : rows) {
    b->StatusText = r.Status;
    b->Show = r.Show;
    b->Online = r.Online;
    EXPECT_EQ(b->GetCaption(split), u"Bob" + WideString(r.Suffix)) << r.Show;
  }
  // The base name falls back to the nick, then to the account.
  b->RosterName.clear();
  b->Nick = u"Nick";
  b->Online = false;
  EXPECT_EQ(b->GetCaption(split), u"Nick");
  b->Nick.clear();
  EXPECT_EQ(b->GetCaption(split), u"bob");
  EXPECT_EQ(b->DisplayName(), u"bob");

  // An offline contact with only an address: the card is one line.
  TBaseRosterItem* only = g->AddItem(u"only@example.com", u"");
  // Empty fields get no line in the card, and the account is shown without its host.
  EXPECT_EQ(only->GetHint(), u"帐号  : only");
  TBaseRosterItem* full = g->AddItem(u"full@example.com", u"Full");
  full->Nick = u"F";
  full->Signature = u"sig";
  full->SetLevelName(u"Gold");
  full->Online = true;
  // The card words Show 3 as 离开, unlike the row caption above, which has a longer text for the
  // same number.
  full->Show = 3;
  // This flag adds the blank line and the album notice at the end of the card.
  full->Newer = true;
  EXPECT_EQ(full->GetHint(), u"帐号  : full\r\n名称  : Full\r\n昵称  : F\r\n签名  : sig\r\n级别  : Gold\r\n"
                             u"状态  : 离开\r\n\r\n他(她)的相册最新有更新,双击查看");
}

TEST_F(RosterModel, MovesAndReordering) {
  TRosterGroup* a = Bar->AddCategory(u"A");
  TRosterGroup* b = Bar->AddCategory(u"B");
  TRosterGroup* c = Bar->AddCategory(u"C");
  TBaseRosterItem* x = a->AddItem(u"x@h", u"X");
  TBaseRosterItem* y = a->AddItem(u"y@h", u"Y");
  TBaseRosterItem* z = a->AddItem(u"z@h", u"Z");
  // The order goes from x, y, z to z, x, y and, with MoveToBottom, back to x, y, z. Moving x into
  // its own group then gives y, z, x.
  z->MoveToTop();
  EXPECT_EQ(z->Index(), 0);
  z->MoveToBottom();
  EXPECT_EQ(z->Index(), 2);
  Bar->MoveItem(x, a);
  EXPECT_EQ(x->Index(), 2) << "its own group: to the end";
  Bar->MoveItemToCategoryName(y, u"b");
  EXPECT_EQ(y->GetCategory(), b);
  // An unknown group name, like the null group below, leaves the contact where it is rather than
  // dropping it from its group.
  Bar->MoveItemToCategoryName(y, u"nowhere");
  EXPECT_EQ(y->GetCategory(), b);
  Bar->MoveItem(y, nullptr);
  EXPECT_EQ(y->GetCategory(), b);
  EXPECT_FALSE(Bar->RepaintLocked()) << "the lock ends with the move";

  std::vector<std::pair<TRosterGroup*, TRosterGroup*>> reorders;
  // The handler gets the moved group first, then the group that held the target place before the
  // move.
  Bar->OnReorderCategory = [&](TObject*, TRosterGroup* S, TRosterGroup* T) { reorders.push_back({S, T}); };
  c->MoveToFirst();
  EXPECT_EQ(c->Index(), 0);
  ASSERT_EQ(reorders.size(), 1u);
  EXPECT_EQ(reorders[0], std::make_pair(c, a)) << "the group that stood there";
  c->MoveToFirst();
  EXPECT_EQ(reorders.size(), 1u) << "no move, no event";
  // The groups now stand as c, a, b. Sending a to the end gives c, b, a, and b is reported because
  // it was last before the move.
  a->MoveToLast();
  EXPECT_EQ(a->Index(), 2);
  EXPECT_EQ(reorders.back(), std::make_pair(a, b));

  std::vector<TRosterGroup*> collapsed;
  Bar->OnCategoryCollapase = [&](TObject*, TRosterGroup* G) { collapsed.push_back(G); };
  b->SetCollapsed(true);
  // The second call changes nothing, so the event list must still hold one entry.
  b->SetCollapsed(true);
  EXPECT_EQ(collapsed, std::vector<TRosterGroup*>{b});
}

TEST_F(RosterModel, RemovedContactsAndGroupsAreForgotten) {
  F->Done();
  TRosterGroup* a = Bar->AddCategory(u"A");
  TRosterGroup* b = Bar->AddCategory(u"B");
  TBaseRosterItem* x = a->AddItem(u"x@h", u"X");
  b->AddItem(u"y@h", u"Y");
  std::vector<TBaseRosterItem*> selected;
  std::vector<TRosterGroup*> groups;
  Bar->OnSelectedItemChange = [&](TObject*, TBaseRosterItem* I) { selected.push_back(I); };
  Bar->OnSelectedCategoryChange = [&](TObject*, TRosterGroup* G) { groups.push_back(G); };
  // Selecting a contact also makes it the focused one, so deleting it has to clear both.
  Bar->SelectContact(x);
  EXPECT_EQ(Bar->FocusContact(), x);
  delete x;
  EXPECT_EQ(Bar->SelectedContact(), nullptr);
  EXPECT_EQ(Bar->FocusContact(), nullptr);
  // The deletion is reported as a change to null. The extra parentheses keep the comma inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(selected, (std::vector<TBaseRosterItem*>{x, nullptr}));
  Bar->SelectContact(b->Items()->GetItem(0));
  delete b;  // with its selected contact
  EXPECT_EQ(Bar->SelectedContact(), nullptr);
  Bar->SelectGroup(a);
  // Group b is gone, so a is at index 0. Removal through the collection must clear the selection
  // just as deleting the object does.
  a->Collection()->Delete(0);
  EXPECT_EQ(Bar->SelectedGroup(), nullptr);
  EXPECT_EQ(groups.back(), nullptr);
}

TEST_F(RosterModel, PaletteGoesRound) {
  std::vector<TColor> colors;
  // The eleventh group gets the first one's colour again, so the palette repeats after ten steps.
  for (int i = 0; i < 11; ++i) colors.push_back(Bar->AddCategory(Format(u"g%d", {i}))->Color());
  EXPECT_EQ(colors[10], colors[0]);
  EXPECT_NE(colors[1], colors[2]);
  // Another bar goes on where this one stopped.
  TRosterBar other(nullptr);
  // This is the twelfth group, index 11, and 11 mod 10 is 1. The position is shared between bars,
  // so colours are compared with each other here and not with fixed values; earlier tests may have
  // moved the start.
  EXPECT_EQ(other.AddCategory(u"x")->Color(), colors[1]);
}

TEST_F(RosterModel, ActionBinding) {
  TRosterGroup* g = Bar->AddCategory(u"G");
  auto* item = static_cast<TBaseRosterItem*>(g->AddItem(u"a@b", u"A"));
  auto* action = new TAction(F);
  action->SetCaption(u"Open");
  action->SetHint(u"Open the album");
  action->SetImageIndex(3);
  int runs = 0;
  action->SetOnExecute([&](TObject*) { ++runs; });
  // Binding takes over the caption, image and hint and installs an OnClick that runs the action.
  item->SetAction(action);
  EXPECT_EQ(item->Caption(), u"Open");
  EXPECT_EQ(item->ImageIndex(), 3);
  EXPECT_EQ(item->GetHint(), u"Open the album") << "the linked hint";
  ASSERT_TRUE(item->OnClick);
  item->OnClick(Bar);
  EXPECT_EQ(runs, 1);
  action->SetCaption(u"View");
  EXPECT_EQ(item->Caption(), u"View") << "changes follow";
  // The action is owned by the form but may be freed sooner; the contact has to drop its pointer,
  // or the hint below would read freed memory.
  delete action;
  EXPECT_EQ(item->Action(), nullptr) << "unbound when the action goes";
  // The first four characters are the card's label, two Chinese characters and two spaces, which
  // the action's hint does not start with.
  EXPECT_EQ(item->GetHint().substr(0, 4), u"帐号  ") << "the card again";
}

// Adds a clock that the test moves by hand. As a member it is created before SetUp and destroyed
// after TearDown, so the form and its timers live entirely within it.
class RosterFlash : public RosterModel {
protected:
  TVirtualClockScope Clock;
};

TEST_F(RosterFlash, StepsUpAndDown) {
  TRosterGroup* g = Bar->AddCategory(u"G");
  auto* item = static_cast<TRosterItem*>(g->AddItem(u"a@b", u"A"));
  F->Done();
  item->SetFlashing(false);
  EXPECT_EQ(item->FlashTimer(), nullptr) << "off without a timer: nothing";
  item->SetFlashing(true);
  ASSERT_NE(item->FlashTimer(), nullptr);
  EXPECT_EQ(item->FlashTimer()->Interval(), 50);
  std::vector<int> steps;
  for (int i = 0; i < 14; ++i) {
    // One timer interval per round; Pump then delivers the tick before the step is read.
    AdvanceClock(50);
    Pump();
    steps.push_back(item->FlashStep());
    if (i == 2) {
      // Were the step reset here, the fourth value would be 1 instead of 4.
      item->SetFlashing(true);  // again: the step goes on
      EXPECT_EQ(item->FlashStep(), 3);
    }
  }
  // The step climbs to 6, falls back to 0 and turns again without repeating either end, so a full
  // round takes 12 ticks or 600 ms.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0, 1, 2}));
  // The step stands at 2 here; switching off drops the timer and puts the step back to 0.
  item->SetFlashing(false);
  EXPECT_EQ(item->FlashTimer(), nullptr);
  EXPECT_EQ(item->FlashStep(), 0);
}

}  // namespace
