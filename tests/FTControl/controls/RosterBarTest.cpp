// The contact list as a control: layout and scrolling, drawing, the mouse,
// the delayed menu, keys, wheel, tooltips by the part under the mouse, and
// dragging contacts and groups.
#include <gtest/gtest.h>

#include <thread>

#include "FTControl/RosterBar.h"
#include "platform/rtl/Clock.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 200, 0), Blue = RGB(0, 0, 255);

// A bar whose scrolling steps are seen by the test.
class TTestBar : public TRosterBar {
public:
  using TRosterBar::TRosterBar;
  std::function<void(int Code)> OnScrolled;
  void Scroll(int Code, int Pos) override {
    TRosterBar::Scroll(Code, Pos);
    if (OnScrolled) OnScrolled(Code);
  }
};

std::unique_ptr<TImageList> SolidList(COLORREF C, bool Overlay = false) {
  auto list = std::make_unique<TImageList>(nullptr, 16, 16);
  TBitmap b(16, 16);
  b.SetPixelFormat(pf24bit);
  b.Canvas()->Brush()->SetColor(Overlay ? clFuchsia : static_cast<TColor>(C));
  b.Canvas()->FillRect(Rect(0, 0, 16, 16));
  if (Overlay) {
    b.Canvas()->Brush()->SetColor(static_cast<TColor>(C));
    b.Canvas()->FillRect(Rect(6, 6, 10, 10));
  }
  list->AddMasked(&b, clFuchsia);
  return list;
}

class Roster : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(Bounds(60, 60, 240, 330));
    F->SetBorderStyle(bsNone);
    Bar = new TTestBar(F);
    Bar->SetParent(F);
    Bar->SetBounds(10, 10, 200, 302);  // a client area of 198 x 300 inside the border
    Bar->SetCatButtonHeight(20);
    Bar->SetButtonHeight(22);
    Bar->SetButtonOptions(boFullSize | boShowCaptions | boAllowReorder);
    Bar->SetColor(clWhite);
    Bar->Font()->SetName(u"DejaVu Sans");
    Bar->Font()->SetHeight(-12);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  // Groups A (3 contacts), B (2) and C (none).
  void Fill() {
    TRosterGroup* a = Bar->AddCategory(u"A");
    for (const char16_t* n : {u"a1", u"a2", u"a3"}) a->AddItem(WideString(n) + u"@x", n);
    TRosterGroup* b = Bar->AddCategory(u"B");
    for (const char16_t* n : {u"b1", u"b2"}) b->AddItem(WideString(n) + u"@x", n);
    Bar->AddCategory(u"C");
  }
  TRosterGroup* G(int I) { return Bar->Categories()->GetItem(I); }
  TBaseRosterItem* C(int Group, int I) { return G(Group)->Items()->GetItem(I); }
  TPoint Mid(TBaseRosterItem* I) {
    const TRect r = Bar->GetItemRect(I);
    return Point((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
  TPoint Header(TRosterGroup* Group) {
    const TRect r = Bar->GetGroupRect(Group);
    return Point(r.Left + 40, r.Top + 10);
  }
  TTestForm* F = nullptr;
  TTestBar* Bar = nullptr;
};

TEST_F(Roster, LayoutOfGroupsAndScrolling) {
  Fill();
  F->Done();
  EXPECT_EQ(Bar->ClientWidth(), 198);
  EXPECT_EQ(Bar->ClientHeight(), 300);
  EXPECT_EQ(Bar->HeaderHeight(), 20);
  EXPECT_EQ(Bar->LineSize(), 20);
  EXPECT_EQ(Bar->HeaderReserve(), 3);
  EXPECT_EQ(G(0)->Bottom - G(0)->Top, 3 * 22 + 5 + 20);
  EXPECT_EQ(G(2)->Bottom - G(2)->Top, 25) << "empty";
  G(1)->SetCollapsed(true);
  EXPECT_EQ(G(1)->Bottom - G(1)->Top, 25) << "collapsed";
  EXPECT_EQ(G(1)->Top, 91);
  EXPECT_FALSE(Bar->ScrollBarShown());
  // Rows of the first group: under the 20-pixel header band.
  EXPECT_EQ(Bar->GetItemRect(C(0, 0)), TRect(1, 26, 196, 48));
  EXPECT_EQ(Bar->GetItemRect(C(0, 2)), TRect(1, 70, 196, 92));
  EXPECT_EQ(Bar->ItemAt(50, 60), C(0, 1));
  EXPECT_EQ(Bar->ItemAt(50, 10), nullptr) << "the header";
  EXPECT_EQ(Bar->GroupAt(50, 10, true), G(0));
  EXPECT_EQ(Bar->GroupAt(50, 60, true), nullptr);
  EXPECT_EQ(Bar->GroupAt(50, 60, false), G(0));
  EXPECT_EQ(Bar->GroupAt(50, 250, false), nullptr) << "below the last group";

  // Ten groups of 91 pixels: 45 lines of 20, a page of 15, 31 positions.
  Bar->Categories()->Clear();
  for (int g = 0; g < 10; ++g) {
    TRosterGroup* group = Bar->AddCategory(Format(u"g%d", {g}));
    for (int i = 0; i < 3; ++i) group->AddItem(Format(u"c%d%d@x", {g, i}), u"");
  }
  EXPECT_EQ(G(9)->Bottom, 910);
  EXPECT_TRUE(Bar->ScrollBarShown());
  EXPECT_EQ(Bar->PageSize(), 15);
  EXPECT_EQ(Bar->ScrollMax(), 31);
  Bar->Scroll(SB_BOTTOM, 0);
  EXPECT_EQ(Bar->ScrollPos(), 31);
  Bar->Scroll(SB_LINEDOWN, 0);
  EXPECT_EQ(Bar->ScrollPos(), 31);
  Bar->Scroll(SB_PAGEUP, 0);
  EXPECT_EQ(Bar->ScrollPos(), 16);
  EXPECT_EQ(Bar->ViewOffset(), 320);
  // Making a contact visible scrolls by whole lines.
  Bar->Scroll(SB_TOP, 0);
  Bar->MakeContactVisible(C(5, 2));
  const TRect r = Bar->GetItemRect(C(5, 2));
  EXPECT_LE(r.Bottom, 300);
  EXPECT_GT(r.Bottom, 280);
  Bar->MakeContactVisible(C(0, 0));
  EXPECT_GE(Bar->GetItemRect(C(0, 0)).Top, 0) << "up by whole lines until it shows";
  EXPECT_LT(Bar->GetItemRect(C(0, 0)).Top, 20);

  // Values that would break the layout are refused.
  Bar->SetButtonHeight(0);
  Bar->SetButtonHeight(-3);
  EXPECT_EQ(Bar->ButtonHeight(), 22);
  Bar->SetCatButtonHeight(0);
  TBitmap probe(1, 1);
  probe.Canvas()->Font()->Assign(Bar->Font());
  EXPECT_EQ(Bar->HeaderHeight(), probe.Canvas()->TextHeight(u"Wg"));
}

TEST_F(Roster, EmptyBarAndColumns) {
  F->Done();
  EXPECT_FALSE(Bar->ScrollBarShown());
  EXPECT_EQ(At(Bar, 100, 150), RGB(255, 255, 255));
  Bar->SetColor(clYellow);
  Pump();
  EXPECT_EQ(At(Bar, 100, 150), RGB(255, 255, 0)) << "only the background";
  // Not full width: cells of ButtonWidth side by side.
  Bar->SetButtonOptions(boShowCaptions);
  Bar->SetButtonWidth(60);
  EXPECT_EQ(Bar->ColumnsPerGroup(), (198 - 3) / 60);
  TRosterGroup* g = Bar->AddCategory(u"G");
  for (int i = 0; i < 5; ++i) g->AddItem(Format(u"c%d@x", {i}), u"");
  // Three columns; the header text beside the rows (its default option is off here).
  EXPECT_EQ(Bar->GetItemRect(C(0, 4)).Left, 1 + 60);
  EXPECT_EQ(Bar->GetItemRect(C(0, 4)).Top, Bar->GetItemRect(C(0, 1)).Top + 22);
  EXPECT_EQ(Bar->ItemAt(1 + 60 + 5, Bar->GetItemRect(C(0, 4)).Top + 5), C(0, 4));
  EXPECT_EQ(Bar->ItemAt(190, Bar->GetItemRect(C(0, 0)).Top + 5), nullptr) << "past the last whole column";
}

TEST_F(Roster, RowPartsAndLines) {
  Bar->SetButtonOptions(boFullSize | boShowCaptions | boShowActionIcon | boShowLevelIcon);
  auto faces = SolidList(Red);
  Bar->SetImages(faces.get());
  Fill();
  F->Done();
  TBaseRosterItem* c = C(0, 0);
  c->Online = true;
  const TRect row = Bar->GetItemRect(c);
  const TRosterItemLayout L = Bar->CalcItemLayout(c, row, false, false);
  EXPECT_EQ(L.Level, TRect(row.Left, row.Top, row.Left + 18, row.Bottom));
  EXPECT_EQ(L.Face.Left, row.Left + 18);
  EXPECT_EQ(L.Face.Width(), 16);
  EXPECT_EQ(L.Face.Top, row.Top + (22 - 16 + 1) / 2);
  EXPECT_EQ(L.Text.Left, L.Face.Right + 4);
  EXPECT_EQ(L.Action.Width(), 16);
  EXPECT_EQ(L.Action.Right, row.Right - 3) << "less the header reserve";
  struct Probe {
    TPoint P;
    uint8_t Part;
  } probes[] = {{Point(row.Left + 5, row.Top + 10), rpLevel}, {L.Face.TopLeft(), rpFace},
                {Point(L.Text.Left + 2, L.Text.Top + 2), rpText}, {Point(L.Action.Left + 4, L.Action.Top + 4), rpAction},
                {Point(L.Action.Left - 2, row.Top + 1), rpNone}};
  for (const Probe& p : probes) EXPECT_EQ(Bar->ItemPartAt(c, p.P.X, p.P.Y), p.Part) << p.P.X << "," << p.P.Y;
  // Offline with boActionOnlyAvailable: no action icon.
  Bar->SetButtonOptions(Bar->ButtonOptions() | boActionOnlyAvailable);
  c->Online = false;
  EXPECT_TRUE(Bar->CalcItemLayout(c, row, false, false).Action.IsEmpty());
  // A 36-pixel row: two lines of (text height + 2) fit in 34.
  Bar->SetButtonHeight(36);
  const TRosterItemLayout tall = Bar->CalcItemLayout(c, Bar->GetItemRect(c), true, false);
  EXPECT_EQ(tall.Lines, 34 / (tall.TextHeight + 2));
  EXPECT_EQ(tall.Lines, 2);
  Bar->SetButtonHeight(22);
  EXPECT_EQ(Bar->CalcItemLayout(c, Bar->GetItemRect(c), true, false).Lines, 1);
}

TEST_F(Roster, FacesOverlaysAndFlashing) {
  auto online = SolidList(Red), offline = SolidList(Green), status = SolidList(Blue, true);
  Bar->SetImages(online.get());
  Bar->SetStatusImages(status.get());
  Bar->SetButtonOptions(boFullSize);  // no text: the faces alone
  Bar->SetIndent(10);                  // room for the face to swing
  Fill();
  C(0, 0)->SetImageIndex(0);
  C(0, 1)->SetImageIndex(0);
  C(0, 1)->Online = true;
  F->Done();
  const TRosterItemLayout L = Bar->CalcItemLayout(C(0, 0), Bar->GetItemRect(C(0, 0)), true, false);
  const TPoint f = L.Face.TopLeft();
  // Offline without offline faces: the online face and its overlay.
  EXPECT_EQ(At(Bar, f.X + 2, f.Y + 2), Red);
  EXPECT_EQ(At(Bar, f.X + 8, f.Y + 8), Blue);
  Bar->SetStateImages(offline.get());
  Pump();
  EXPECT_EQ(At(Bar, f.X + 2, f.Y + 2), Green) << "the offline face";
  EXPECT_EQ(At(Bar, f.X + 8, f.Y + 8), Green) << "without an overlay";
  const TPoint f1 = Bar->CalcItemLayout(C(0, 1), Bar->GetItemRect(C(0, 1)), true, false).Face.TopLeft();
  EXPECT_EQ(At(Bar, f1.X + 8, f1.Y + 8), Blue) << "online: face and overlay";

  // Flashing: at step 0 the face stands 3 left and 1 down of its place.
  TVirtualClockScope clock;
  auto* flash = static_cast<TRosterItem*>(C(0, 1));
  flash->SetFlashing(true);
  Pump();
  EXPECT_EQ(flash->FlashStep(), 0);
  EXPECT_EQ(At(Bar, f1.X - 3, f1.Y + 1), Red);
  EXPECT_NE(At(Bar, f1.X - 4, f1.Y + 1), Red);
  EXPECT_NE(At(Bar, f1.X - 3, f1.Y), Red);
  for (int i = 0; i < 6; ++i) {
    AdvanceClock(50);
    Pump();
  }
  EXPECT_EQ(flash->FlashStep(), 6);
  EXPECT_EQ(At(Bar, f1.X + 3, f1.Y + 1), Red);
  EXPECT_NE(At(Bar, f1.X + 2, f1.Y + 1), Red) << "3 right, 1 down";
  flash->SetFlashing(false);
}

TEST_F(Roster, SelectionColoursFollowTheFocus) {
  Fill();
  auto* other = new TRosterBar(F);
  other->SetParent(F);
  other->SetBounds(0, 320, 20, 10);
  Bar->SetLostFocusSelButtonColor(clLime);
  F->Done();
  Bar->SetFocus();
  Bar->SelectContact(C(0, 0));
  Pump();
  const TRosterItemLayout L = Bar->CalcItemLayout(C(0, 0), Bar->GetItemRect(C(0, 0)), true, false);
  const int x = L.Text.Left + 1, y = L.Text.Top - 1;
  EXPECT_EQ(At(Bar, x, y), static_cast<COLORREF>(ColorToRGB(Bar->SelectedButtonColor())));
  other->SetFocus();
  Pump();
  EXPECT_EQ(At(Bar, x, y), RGB(0, 255, 0)) << "the colour of a selection without the focus";
}

TEST_F(Roster, ClicksOnRowsAndHeaders) {
  Bar->SetButtonOptions(Bar->ButtonOptions() | boRightClickSelect);
  Fill();
  std::vector<TBaseRosterItem*> clicked, dbl;
  std::vector<TRosterGroup*> groups;
  int barClicks = 0;
  Bar->OnButtonClicked = [&](TObject*, TBaseRosterItem* I) { clicked.push_back(I); };
  Bar->OnButtonDblClicked = [&](TObject*, TBaseRosterItem* I) { dbl.push_back(I); };
  Bar->OnCategoryClicked = [&](TObject*, TRosterGroup* G) { groups.push_back(G); };
  Bar->OnClick = [&](TObject*) { ++barClicks; };
  F->Done();
  const TPoint a2 = Mid(C(0, 1));
  ClickAt(Bar, a2.X, a2.Y);
  EXPECT_EQ(clicked, std::vector<TBaseRosterItem*>{C(0, 1)});
  EXPECT_EQ(Bar->SelectedContact(), C(0, 1));
  EXPECT_TRUE(Bar->Focused());
  // The second click of a double click is a double click, not a click.
  ClickAt(Bar, a2.X, a2.Y);
  EXPECT_EQ(dbl, std::vector<TBaseRosterItem*>{C(0, 1)});
  EXPECT_EQ(clicked.size(), 1u);
  // Header of a group with contacts: selects, tells and toggles.
  TVirtualClockScope clock;  // no double clicks from here on
  AdvanceClock(1000);
  const TPoint hb = Header(G(1));
  ClickAt(Bar, hb.X, hb.Y);
  EXPECT_EQ(Bar->SelectedGroup(), G(1));
  EXPECT_EQ(Bar->SelectedContact(), nullptr);
  EXPECT_TRUE(G(1)->Collapsed());
  EXPECT_EQ(groups.back(), G(1));
  AdvanceClock(1000);
  // An empty group is selected but not toggled.
  const TPoint hc = Header(G(2));
  ClickAt(Bar, hc.X, hc.Y);
  EXPECT_EQ(Bar->SelectedGroup(), G(2));
  EXPECT_FALSE(G(2)->Collapsed());
  AdvanceClock(1000);
  // The right button selects without clicking or toggling.
  const size_t before = clicked.size();
  const TPoint a1 = Mid(C(0, 0));
  ClickAt(Bar, a1.X, a1.Y, 1);
  EXPECT_EQ(Bar->SelectedContact(), C(0, 0));
  EXPECT_EQ(clicked.size(), before);
  AdvanceClock(1000);
  ClickAt(Bar, hb.X, hb.Y, 1);
  EXPECT_EQ(Bar->SelectedGroup(), G(1));
  EXPECT_TRUE(G(1)->Collapsed()) << "still collapsed";
  // Pressed on a row, released on another: nothing chosen.
  AdvanceClock(1000);
  Press(Bar, a1.X, a1.Y);
  MoveTo(Bar, a2.X, a1.Y + 1);  // below the drag threshold
  const TPoint a3 = Mid(C(0, 2));
  fotwin::InputMouseMove(Bar->ClientToScreen(a3).X, Bar->ClientToScreen(a3).Y);
  Release();
  EXPECT_EQ(clicked.size(), before) << "moved to another row";
  EXPECT_GT(barClicks, 0);
}

TEST_F(Roster, HoverPartsAndTooltips) {
  Bar->SetButtonOptions(boFullSize | boShowCaptions | boShowActionIcon | boShowLevelIcon);
  auto faces = SolidList(Red);
  Bar->SetImages(faces.get());
  Bar->SetActionHint(u"albums");
  Fill();
  TBaseRosterItem* c = C(0, 0);
  c->Online = true;
  c->SetLevelName(u"Gold");
  std::vector<TBaseRosterItem*> hot;
  Bar->OnHotButton = [&](TObject*, TBaseRosterItem* I) { hot.push_back(I); };
  F->Done();
  const TRosterItemLayout L = Bar->CalcItemLayout(c, Bar->GetItemRect(c), false, false);
  auto hint = [&](TPoint P) {
    MoveTo(Bar, P.X, P.Y);
    THintInfo info;
    info.HintControl = Bar;
    info.CursorPos = P;
    const bool shows = Bar->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) == 0;
    return std::make_pair(shows ? info.HintStr : WideString(u"(none)"), info.CursorRect);
  };
  auto* ri = static_cast<TRosterItem*>(c);
  auto h = hint(Point(L.Level.Left + 3, L.Level.Top + 5));
  EXPECT_EQ(ri->HoverPart, rpLevel);
  EXPECT_EQ(h.first, u"Gold");
  EXPECT_EQ(h.second, L.Level);
  EXPECT_EQ(hot, std::vector<TBaseRosterItem*>{c});
  h = hint(Point(L.Action.Left + 3, L.Action.Top + 3));
  EXPECT_EQ(h.first, u"albums");
  h = hint(Point(L.Face.Left + 3, L.Face.Top + 3));
  EXPECT_EQ(ri->HoverPart, rpFace);
  EXPECT_EQ(h.first, c->GetHint());
  EXPECT_EQ(h.second, L.Face);
  h = hint(Point(L.Text.Left + 2, L.Text.Top + 3));
  EXPECT_EQ(ri->HoverPart, rpText);
  EXPECT_EQ(h.first, u"(none)") << "over the text only OnGetHint speaks";
  Bar->OnGetHint = [](TObject*, TBaseRosterItem* B, TRosterGroup*, WideString& S, bool& Handled) {
    if (B) S = u"custom", Handled = true;
  };
  EXPECT_EQ(hint(Point(L.Text.Left + 2, L.Text.Top + 3)).first, u"custom");
  // A header: its text, the rectangle cut to the header height while expanded.
  h = hint(Header(G(1)));
  EXPECT_EQ(h.first, u"B(0/2)");
  EXPECT_EQ(h.second.Width(), Bar->HeaderHeight());
  // Leaving clears the hot contact.
  MoveTo(F, 230, 320);
  EXPECT_EQ(Bar->HotContact(), nullptr);
}

TEST_F(Roster, KeysMoveTheSelection) {
  F->Done();
  Bar->SetFocus();
  Pump();
  for (int k : {VK_DOWN, VK_HOME, VK_END, VK_NEXT}) {
    Key(k);
    EXPECT_EQ(Bar->SelectedContact(), nullptr) << "an empty bar: " << k;
  }
  Fill();
  std::vector<TBaseRosterItem*> clicked;
  Bar->OnButtonClicked = [&](TObject*, TBaseRosterItem* I) { clicked.push_back(I); };
  struct Row {
    std::vector<int> Mods;
    int Key;
    int Group, Index;  // expected selection
  } rows[] = {
      {{}, VK_DOWN, 0, 0},  // without a selection: the first contact
      {{}, VK_DOWN, 0, 1},           {{}, VK_DOWN, 0, 2},
      {{}, VK_DOWN, 1, 0},  // into the next group
      {{}, VK_UP, 0, 2},             {{}, VK_END, 1, 1},
      {{}, VK_HOME, 0, 0},           {{}, VK_UP, 0, 0},  // nothing above
      {{}, VK_RIGHT, 0, 0},  // one column: no neighbour in the row
  };
  for (const Row& r : rows) {
    Chord(r.Mods, r.Key);
    EXPECT_EQ(Bar->SelectedContact(), C(r.Group, r.Index)) << r.Key;
  }
  // Ctrl+Left collapses the group and selects nothing new; Ctrl+Right opens it.
  Bar->SelectContact(C(0, 1));
  Chord({VK_CONTROL}, VK_LEFT);
  EXPECT_TRUE(G(0)->Collapsed());
  EXPECT_EQ(Bar->SelectedContact(), C(0, 1));
  Chord({VK_CONTROL}, VK_RIGHT);
  EXPECT_FALSE(G(0)->Collapsed());
  // Enter opens a collapsed group, selects and clicks.
  G(0)->SetCollapsed(true);
  Key(VK_RETURN);
  EXPECT_FALSE(G(0)->Collapsed());
  EXPECT_EQ(clicked, std::vector<TBaseRosterItem*>{C(0, 1)});
  // A page down: a client height further, in the group that reaches there.
  Bar->Categories()->Clear();
  for (int g = 0; g < 6; ++g) {
    TRosterGroup* group = Bar->AddCategory(Format(u"g%d", {g}));
    for (int i = 0; i < 3; ++i) group->AddItem(Format(u"c%d%d@x", {g, i}), u"");
  }
  Bar->SelectContact(C(0, 0));
  Key(VK_NEXT);
  // 26 + 300 = 326 lies in group 3 (273 .. 364), in its row (326 - 299) / 22 rounded up.
  EXPECT_EQ(Bar->SelectedContact(), C(3, 2));
  Key(VK_PRIOR);
  // 343 - 300 = 43: in group 0, row (43 - 26) / 22 rounded up.
  EXPECT_EQ(Bar->SelectedContact(), C(0, 1));
  // OnKeyDown still sees the keys.
  int seen = 0;
  Bar->OnKeyDown = [&](TObject*, WORD&, TShiftState) { ++seen; };
  Key(VK_DOWN);
  EXPECT_EQ(seen, 1);
}

TEST_F(Roster, WheelScrollsOrMovesTheSelection) {
  for (int g = 0; g < 10; ++g) {
    TRosterGroup* group = Bar->AddCategory(Format(u"g%d", {g}));
    for (int i = 0; i < 3; ++i) group->AddItem(Format(u"c%d%d@x", {g, i}), u"");
  }
  F->Done();
  Bar->SetFocus();
  MoveTo(Bar, 50, 50);
  fotwin::InputMouseWheel(-120);
  Pump();
  EXPECT_EQ(Bar->ScrollPos(), 1) << "a line";
  KeyEvent(VK_CONTROL, true);
  fotwin::InputMouseWheel(-120);
  Pump();
  KeyEvent(VK_CONTROL, false);
  EXPECT_EQ(Bar->ScrollPos(), 16) << "a page";
  Bar->SelectContact(C(0, 2));
  KeyEvent(VK_SHIFT, true);
  fotwin::InputMouseWheel(-120);
  Pump();
  EXPECT_EQ(Bar->SelectedContact(), C(1, 0)) << "the next contact, across groups";
  G(2)->SetCollapsed(true);
  Bar->SelectContact(C(1, 2));
  fotwin::InputMouseWheel(-120);
  Pump();
  EXPECT_EQ(Bar->SelectedContact(), C(3, 0)) << "a collapsed group is skipped";
  fotwin::InputMouseWheel(120);
  Pump();
  EXPECT_EQ(Bar->SelectedContact(), C(1, 2));
  KeyEvent(VK_SHIFT, false);
}

class RosterClock : public Roster {
protected:
  TVirtualClockScope Clock;
};

TEST_F(RosterClock, DelayedMenuAfterTheDoubleClickTime) {
  Bar->SetButtonOptions(Bar->ButtonOptions() | boLeftClickContextMenu);
  Fill();
  int menus = 0;
  F->Done();
  auto proc = Bar->WindowProc;
  Bar->WindowProc = [&, proc](TMessage& M) {
    if (M.Msg == WM_CONTEXTMENU) ++menus;
    proc(M);
  };
  const TPoint a = Mid(C(0, 0));
  ClickAt(Bar, a.X, a.Y);
  EXPECT_TRUE(Bar->DelayedMenuPending());
  AdvanceClock(GetDoubleClickTime() - 1);
  Pump();
  EXPECT_EQ(menus, 0);
  AdvanceClock(1);
  Pump();
  EXPECT_EQ(menus, 1) << "the contact is still under the pointer";
  EXPECT_FALSE(Bar->DelayedMenuPending());
  // Moved to another row meanwhile: no menu.
  ClickAt(Bar, a.X, a.Y);
  AdvanceClock(1000);
  const TPoint b = Mid(C(0, 2));
  MoveTo(Bar, b.X, b.Y);
  AdvanceClock(GetDoubleClickTime());
  Pump();
  EXPECT_EQ(menus, 1);
  // A double click cancels it.
  AdvanceClock(1000);
  ClickAt(Bar, b.X, b.Y);
  ClickAt(Bar, b.X, b.Y);
  EXPECT_FALSE(Bar->DelayedMenuPending());
  AdvanceClock(2000);
  Pump();
  EXPECT_EQ(menus, 1);
  Bar->WindowProc = proc;
}

TEST_F(Roster, PopupMenusForRowsAndHeaders) {
  Fill();
  auto* rows = new TPopupMenu(F);
  auto* headers = new TPopupMenu(F);
  int rowMenus = 0, headerMenus = 0;
  rows->OnPopup = [&](TObject*) { ++rowMenus; };
  headers->OnPopup = [&](TObject*) { ++headerMenus; };
  Bar->SetItemPopupMenu(rows);
  Bar->SetCategoryPopupMenu(headers);
  F->Done();
  auto menuAt = [&](TPoint P) {
    // Escape waits in the queue for the menu's loop.
    fotwin::InputKey(VK_ESCAPE, true);
    fotwin::InputKey(VK_ESCAPE, false);
    const TPoint s = Bar->ClientToScreen(P);
    SendMessageW(Bar->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Bar->Handle()), MAKELONG(s.X, s.Y));
    Pump();
  };
  menuAt(Mid(C(1, 1)));
  EXPECT_EQ(rowMenus, 1);
  EXPECT_EQ(Bar->SelectedContact(), C(1, 1)) << "selected before the menu shows";
  EXPECT_EQ(rows->PopupComponent(), Bar);
  menuAt(Header(G(2)));
  EXPECT_EQ(headerMenus, 1);
  EXPECT_EQ(Bar->SelectedGroup(), G(2));
}

TEST_F(Roster, DragImageNeedsSomethingDragged) {
  F->Done();
  try {
    Bar->CreateDragImage();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(WideToUtf8(e.Message()).rfind("Assertion failure", 0), 0u) << WideToUtf8(e.Message());
  }
}

// Drags a contact or header from one point to another with the mouse (on
// the virtual clock, apart enough that two presses are no double click).
void DragFromTo(TRosterBar* Bar, TPoint From, TPoint To, bool Ctrl = false) {
  AdvanceClock(1000);
  Press(Bar, From.X, From.Y);
  MoveTo(Bar, From.X, From.Y + 8);  // past the threshold: the drag starts
  if (Ctrl) KeyEvent(VK_CONTROL, true);
  MoveTo(Bar, To.X, To.Y);
  Release();
  if (Ctrl) KeyEvent(VK_CONTROL, false);
}

TEST_F(RosterClock, DraggingContacts) {
  Bar->SetButtonOptions(Bar->ButtonOptions() | boAllowCopyingButtons);
  Fill();
  std::vector<std::string> log;
  Bar->OnStartDrag = [&](TObject*, TObject*&) {
    log.push_back("start " + WideToUtf8(Bar->DragContact() ? Bar->DragContact()->RosterName : u"?"));
  };
  Bar->OnReorderButton = [&](TObject*, TBaseRosterItem* B, TRosterGroup* S, TRosterGroup* T) {
    log.push_back("moved " + WideToUtf8(B->RosterName) + " " + WideToUtf8(S->Caption()) + ">" + WideToUtf8(T->Caption()));
  };
  Bar->OnCopyButton = [&](TObject*, TBaseRosterItem* S, TBaseRosterItem* Copy) {
    log.push_back("copied " + WideToUtf8(S->RosterName) + " into " + WideToUtf8(Copy->GetCategory()->Caption()));
  };
  F->Done();
  auto names = [&](int g) {
    std::string s;
    for (int i = 0; i < G(g)->Items()->Count(); ++i) s += WideToUtf8(C(g, i)->RosterName) + " ";
    return s;
  };
  TBaseRosterItem* a1 = C(0, 0);
  // Onto the upper half of the row right below: no change, refused.
  TRect r2 = Bar->GetItemRect(C(0, 1));
  DragFromTo(Bar, Mid(a1), Point(50, r2.Top + 3));
  EXPECT_EQ(names(0), "a1 a2 a3 ");
  EXPECT_EQ(log, std::vector<std::string>{"start a1"});
  // Onto the lower half of a3: before nothing, so to the end.
  log.clear();
  TRect r3 = Bar->GetItemRect(C(0, 2));
  DragFromTo(Bar, Mid(a1), Point(50, r3.Bottom - 3));
  EXPECT_EQ(names(0), "a2 a3 a1 ");
  EXPECT_EQ(log.back(), "moved a1 A>A");
  // Onto another group's row: before it.
  log.clear();
  DragFromTo(Bar, Mid(C(0, 2)), Point(50, Bar->GetItemRect(C(1, 1)).Top + 3));
  EXPECT_EQ(names(1), "b1 a1 b2 ");
  EXPECT_EQ(log.back(), "moved a1 A>B");
  DragFromTo(Bar, Mid(C(1, 1)), Point(50, Bar->GetItemRect(C(1, 2)).Bottom - 3));
  EXPECT_EQ(names(1), "b1 b2 a1 ") << "to the end of its own group";
  // A move the owner refuses.
  Bar->OnMoveButton = [](TObject*, TBaseRosterItem*, TRosterGroup*, TRosterGroup*, bool& CanMove) { CanMove = false; };
  DragFromTo(Bar, Mid(C(1, 0)), Mid(C(0, 0)));
  EXPECT_EQ(names(1), "b1 b2 a1 ");
  Bar->OnMoveButton = nullptr;
  // With Ctrl a copy lands before the target row.
  DragFromTo(Bar, Mid(C(1, 0)), Point(50, Bar->GetItemRect(C(0, 0)).Top + 3), true);
  EXPECT_EQ(names(0), "b1 a2 a3 ");
  EXPECT_EQ(names(1), "b1 b2 a1 ");
  EXPECT_EQ(log.back(), "copied b1 into A");
  EXPECT_EQ(Bar->DragContact(), nullptr);
}

TEST_F(RosterClock, DroppingOnTheEmptyPartOfAGroup) {
  // Cells side by side: a group's last line has room after its contacts.
  Bar->SetButtonOptions(boShowCaptions | boAllowReorder);
  Bar->SetButtonWidth(60);
  Fill();
  F->Done();
  auto count = [&](int g) { return G(g)->Items()->Count(); };
  // Another group's empty cell: appended there.
  const TRect a3 = Bar->GetItemRect(C(0, 2));
  const TRect b2 = Bar->GetItemRect(C(1, 1));
  ASSERT_EQ(a3.Top, Bar->GetItemRect(C(0, 0)).Top) << "three to a line";
  DragFromTo(Bar, Mid(C(0, 0)), Point(b2.Right + 30, b2.Top + 5));  // B's third cell
  EXPECT_EQ(count(0), 2);
  EXPECT_EQ(count(1), 3);
  EXPECT_EQ(C(1, 2)->RosterName, u"a1") << "appended";
  const TRect b3 = Bar->GetItemRect(C(1, 2));
  DragFromTo(Bar, Mid(C(1, 0)), Point(b3.Right - 2, b3.Top + 5));  // right half of the last: append to its own group
  EXPECT_EQ(C(1, 2)->RosterName, u"b1");
  // The empty lower line of its own group (nothing there): refused.
  Bar->SetButtonWidth(90);  // two to a line: B's second line has one
  const TRect last = Bar->GetItemRect(C(1, 2));
  DragFromTo(Bar, Mid(C(1, 0)), Point(last.Right + 20, last.Top + 5));
  EXPECT_EQ(C(1, 0)->RosterName, u"b2");
}

TEST_F(Roster, InsertMarksFollowTheTarget) {
  Fill();
  F->Done();
  const TPoint from = Mid(C(0, 0));
  Press(Bar, from.X, from.Y);
  MoveTo(Bar, from.X, from.Y + 8);
  ASSERT_EQ(DragControl(), Bar);
  const TRect r3 = Bar->GetItemRect(C(0, 2));
  MoveTo(Bar, 50, r3.Top + 3);
  EXPECT_EQ(Bar->InsertMark(bdsInsertTop), C(0, 2));
  EXPECT_EQ(Bar->InsertMark(bdsInsertBottom), C(0, 1));
  const TRect rb = Bar->GetItemRect(C(1, 1));
  MoveTo(Bar, 50, rb.Bottom - 3);
  EXPECT_EQ(Bar->InsertMark(bdsInsertTop), nullptr);
  EXPECT_EQ(Bar->InsertMark(bdsInsertBottom), C(1, 1)) << "appending: the last row";
  MoveTo(Bar, 50, Bar->GetItemRect(C(0, 1)).Top + 3);  // the row right below: refused
  EXPECT_EQ(Bar->InsertMark(bdsInsertTop), nullptr);
  EXPECT_EQ(Bar->InsertMark(bdsInsertBottom), nullptr);
  Release();
  EXPECT_EQ(DragControl(), nullptr);
}

TEST_F(RosterClock, DraggingGroups) {
  Fill();
  std::vector<std::string> log;
  Bar->OnReorderCategory = [&](TObject*, TRosterGroup* S, TRosterGroup* T) {
    log.push_back(WideToUtf8(S->Caption()) + ">" + WideToUtf8(T->Caption()));
  };
  F->Done();
  DragFromTo(Bar, Header(G(0)), Header(G(2)));
  EXPECT_EQ(G(2)->Caption(), u"A");
  EXPECT_EQ(log, std::vector<std::string>{"A>C"});
  // Below the last group: to the end, unless it is last already.
  DragFromTo(Bar, Header(G(0)), Point(50, 280));
  EXPECT_EQ(G(2)->Caption(), u"B");
  DragFromTo(Bar, Header(G(2)), Point(50, 280));
  EXPECT_EQ(G(2)->Caption(), u"B");
  EXPECT_EQ(log.size(), 2u);
}

TEST(RosterAutoScroll, DelaysByDistance) {
  struct Row {
    int Distance, Band, Delay;
  } rows[] = {{0, 40, 20}, {40, 40, 420}, {20, 40, 220}, {1, 40, 30}, {3, 6, 220}};
  for (const Row& r : rows) EXPECT_EQ(TRosterBar::AutoScrollDelay(r.Distance, r.Band), r.Delay) << r.Distance;
}

TEST_F(Roster, AutoScrollFasterNearTheEdge) {
  for (int g = 0; g < 10; ++g) {
    TRosterGroup* group = Bar->AddCategory(Format(u"g%d", {g}));
    for (int i = 0; i < 3; ++i) group->AddItem(Format(u"c%d%d@x", {g, i}), u"");
  }
  F->Done();
  const TPoint from = Mid(C(0, 0));
  Press(Bar, from.X, from.Y);
  MoveTo(Bar, from.X, from.Y + 8);
  ASSERT_EQ(DragControl(), Bar);
  // The band at the bottom is 40 pixels deep; each step moves the pointer
  // to the next distance from the edge, the last one out of the band.
  const int distances[] = {0, 39, 20, 10, 100};
  std::vector<DWORD> at;
  size_t step = 0;
  TVirtualClockScope clock(true);
  Bar->OnScrolled = [&](int Code) {
    EXPECT_EQ(Code, SB_LINEDOWN);
    at.push_back(GetTickCount());
    ++step;
    const TPoint p = Bar->ClientToScreen(Point(50, 299 - distances[std::min(step, std::size(distances) - 1)]));
    fotwin::InputMouseMove(p.X, p.Y);
  };
  const TPoint edge = Bar->ClientToScreen(Point(50, 299 - distances[0]));
  fotwin::InputMouseMove(edge.X, edge.Y);
  Pump();
  Bar->OnScrolled = nullptr;
  ASSERT_EQ(at.size(), 4u) << "until the pointer left the band";
  // Each wait comes from the distance of the step before it.
  EXPECT_EQ(at[1] - at[0], 20u);
  EXPECT_EQ(at[2] - at[1], 410u);
  EXPECT_EQ(at[3] - at[2], 220u);
  EXPECT_EQ(Bar->ScrollPos(), 4);
  Release();
}

}  // namespace
