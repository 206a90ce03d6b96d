// The skinned combo box: which skin parts are frame, button and arrow, the
// hot button, the edit text over the skin, auto-complete on the virtual
// clock (surrogate pairs whole), AutoDropDown and Tab, the list's height,
// EnableResizing's bar, the items' objects and errors.
#include <gtest/gtest.h>

#include "FTControl/ZNComboBox.h"
#include "platform/rtl/Clock.h"
#include "platform/win/controls/ComboBox.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// One pixel read back tells which piece of the skin was drawn there: blue is the frame's edge,
// cream its inside, green the button, yellow the hot button and red the arrow. Two pieces of one
// colour could not be told apart.
constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 200, 0), Blue = RGB(0, 0, 255), Yellow = RGB(255, 255, 0);
constexpr COLORREF White = RGB(255, 255, 255), Cream = RGB(250, 240, 200);

// SetUp writes one picture and two skin items that cut the same pieces from it in a different part
// order. The tests make combos with NewCombo, call F->Done() and add the items after that, because
// a combo without a window holds no items.
class Combos : public ::testing::Test {
protected:
  void SetUp() override {
    // Frame blue with a cream inside, button green (hot yellow), arrow red.
    Skin.Picture("combo.bmp", 60, 20, [](int x, int y) {
      // The picture is three tiles of 20 x 20. In the first, x = 1 is blue and (10, 10) is cream.
      // The second is split at x = 30 into the normal and the hot button. In the third the arrow
      // fills x 40 to 46 and y 0 to 3, the 7 x 4 rectangle that its part names.
      if (x < 20) return x < 2 || y < 2 || x >= 18 || y >= 18 ? Blue : Cream;
      if (x < 40) return x < 30 ? Green : Yellow;
      return x < 47 && y < 4 ? Red : White;
    });
    // The four states use the same rectangle, so the frame looks alike whatever state the combo is
    // in. The margins of 2 match the two blue pixels of the edge.
    auto frame = [](int Id, const std::string& Name) {
      std::string s = "<Part id='" + std::to_string(Id) + "' Name='" + Name + "'>";
      for (int i = 0; i < 4; ++i)
        s += "<State Left='0' Top='0' Width='20' Height='20'><Margins Left='2' Top='2' Right='2' Bottom='2'/></State>";
      return s + "</Part>";
    };
    // The second state is the hot one and the one cut from x = 30, so yellow on the screen means
    // hot and nothing else.
    auto button = [](int Id) {
      return "<Part id='" + std::to_string(Id) + "' Name='Button'>" + State(20, 0, 10, 20) + State(30, 0, 10, 20) +
             State(20, 0, 10, 20) + State(20, 0, 10, 20) + "</Part>";
    };
    auto arrow = [](int Id) { return "<Part id='" + std::to_string(Id) + "'>" + State(40, 0, 7, 4) + "</Part>"; };
    // The usual order: frame, button, arrow.
    Skin.File("ComboBox", "<Item name='ComboBox'><graphic name='combo.bmp'/>" + frame(0, "Frame") + button(1) +
                              arrow(2) + "</Item>");
    // The button first: button, arrow, frame.
    Skin.File("ButtonFirst", "<Item name='ButtonFirst'><graphic name='combo.bmp'/>" + button(0) + arrow(1) +
                                 frame(2, "Frame") + "</Item>");
    F = new TTestForm(Bounds(20, 20, 400, 300));
    F->SetBorderStyle(bsNone);
    F->SetColor(clWhite);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  // The default style has an edit field; tests that work with the closed list pass csDropDownList.
  TZNComboBox* NewCombo(int X, int Y, TComboBoxStyle Style = csDropDown) {
    auto* c = new TZNComboBox(F);
    c->SetParent(F);
    c->SetBounds(X, Y, 150, 25);
    c->SetStyle(Style);
    return c;
  }
  static void Shot(TControl* C, const std::string& Name) {
    const TPoint p = C->ClientToScreen(TPoint(0, 0));
    RECT r{p.X, p.Y, p.X + C->Width(), p.Y + C->Height()};
    fotwin::Headless()->SaveScreenshot(OutPath(Name), &r);
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

// The same checks run on both combos, so a part id taken from the wrong order shows up as a wrong
// colour.
TEST_F(Combos, PartLayouts) {
  TZNComboBox* usual = NewCombo(10, 10, csDropDownList);
  TZNComboBox* first = NewCombo(10, 60, csDropDownList);
  first->SetSkinName(u"ButtonFirst");
  F->Done();
  ASSERT_NE(usual->SkinItem(), nullptr);
  ASSERT_NE(first->SkinItem(), nullptr);
  EXPECT_FALSE(usual->ButtonPartFirst());
  EXPECT_EQ(usual->FramePartId(), 0);
  EXPECT_EQ(usual->ButtonPartId(), 1);
  EXPECT_EQ(usual->ArrowPartId(), 2);
  EXPECT_TRUE(first->ButtonPartFirst());
  EXPECT_EQ(first->FramePartId(), 2);
  EXPECT_EQ(first->ButtonPartId(), 0);
  EXPECT_EQ(first->ArrowPartId(), 1);
  // The scroll-bar style is the list's: the combo's client is all of it.
  EXPECT_EQ(usual->ClientWidth(), usual->Width());
  // Both draw the same: blue frame, green button, red arrow in its middle.
  for (TZNComboBox* c : {usual, first}) {
    const TRect b = c->ButtonRect();
    const int edge = GetSystemMetrics(SM_CXEDGE);
    // With an edge of 2 and a scroll-bar width of 17, for example, a combo 150 wide has its button
    // from 131 to 148.
    EXPECT_EQ(b.Right, c->ClientWidth() - edge);
    EXPECT_EQ(b.Width(), GetSystemMetrics(SM_CXHSCROLL));
    EXPECT_EQ(b.Top, edge);
    EXPECT_EQ(At(c, 0, 12), Blue);
    EXPECT_EQ(At(c, b.Left + 1, b.Top + 1), Green);
    // Centres the 7 x 4 arrow in the button. With the button's left at 131 and its width 17, ax is
    // 131 + 5 = 136, and the pixel read is at 139, the arrow's middle column.
    const int ax = b.Left + (b.Width() - 7) / 2, ay = b.Top + (b.Height() - 4) / 2;
    EXPECT_EQ(At(c, ax + 3, ay + 1), Red);
    EXPECT_EQ(At(c, 100, 12), Cream) << "the frame's inside";
  }
  Shot(usual, "combobox-list.png");
  // Hot while the pointer is over the button only.
  MoveTo(usual, 30, 12);
  EXPECT_FALSE(usual->Hot());
  const TRect b = usual->ButtonRect();
  MoveTo(usual, b.Left + 2, 12);
  EXPECT_TRUE(usual->Hot());
  EXPECT_EQ(At(usual, b.Left + 1, b.Top + 1), Yellow);
  // This point lies outside the combo but still on the form, so the button must drop its hot state
  // when the pointer leaves.
  MoveTo(usual, 300, 250);
  EXPECT_FALSE(usual->Hot());
  EXPECT_EQ(At(usual, b.Left + 1, b.Top + 1), Green);
}

TEST_F(Combos, EditTextOverTheSkin) {
  TZNComboBox* over = NewCombo(10, 10);
  // With clNone the edit has no colour of its own to fill with, which is what lets the cream
  // through; the aqua combo is the counterpart.
  over->SetColor(clNone);
  TZNComboBox* plain = NewCombo(10, 60);
  plain->SetColor(clAqua);
  F->Done();
  for (TZNComboBox* c : {over, plain}) c->SetText(u"WWWW");
  Pump();
  ASSERT_NE(over->EditHandle(), nullptr);
  RECT e;
  GetWindowRect(over->EditHandle(), &e);
  // Both corners are taken in screen coordinates, so their difference is the edit's offset within
  // the combo.
  const TPoint o = over->ClientToScreen(TPoint(0, 0));
  EXPECT_EQ(e.left - o.X, 3) << "the edit sits 3 pixels inside";
  // Right of the text, inside the edit: the skin frame's inside shows
  // through; the plain combo paints its colour there.
  const int x = 100, y = 12;
  EXPECT_EQ(At(over, x, y), Cream);
  EXPECT_EQ(At(plain, x, y), static_cast<COLORREF>(RGB(0, 255, 255)));
  // The text is drawn: ink left of that.
  int ink = 0;
  // Counts pixels of row 12 that are not the background. A small minimum is enough, since the
  // exact number depends on the font and its smoothing.
  for (int i = 4; i < 40; ++i) ink += At(over, i, y) != Cream;
  EXPECT_GT(ink, 3);
  Shot(over, "combobox-edit.png");
  Shot(plain, "combobox-plain.png");
}

TEST_F(Combos, AutoCompleteOnTheClock) {
  // The pauses between keys are steps of the virtual clock, so the outcome doesn't depend on how
  // fast the machine runs.
  TVirtualClockScope clock;
  TZNComboBox* c = NewCombo(10, 10, csDropDownList);
  int selects = 0;
  c->OnSelect = [&](TObject*) { ++selects; };
  F->Done();
  // The order matters: apricot stands before abacus, so "a" finds index 0 and "ab" has to move on
  // to 1. The last two items share their first UTF-16 unit.
  for (const char16_t* s : {u"apricot", u"abacus", u"banana", u"\U0001F600 smile", u"\U0001F601 grin"})
    c->Items()->Add(s);
  c->SetFocus();
  Pump();
  fotwin::InputText(u"a");
  Pump();
  EXPECT_EQ(c->ItemIndex(), 0);
  EXPECT_EQ(c->Filter(), u"a");
  AdvanceClock(300);
  fotwin::InputText(u"b");
  Pump();
  EXPECT_EQ(c->ItemIndex(), 1) << "a, b within the delay: the prefix ab";
  EXPECT_EQ(c->Filter(), u"ab");
  // One OnSelect for each of the two characters that changed the selection.
  EXPECT_EQ(selects, 2);
  AdvanceClock(500);
  fotwin::InputText(u"b");
  Pump();
  // The kept prefix would have become "abb", which no item begins with; "b" alone finds banana.
  EXPECT_EQ(c->ItemIndex(), 2) << "after a pause the prefix starts again";
  // Backspace takes the filter's last character.
  Key(VK_BACK);
  EXPECT_EQ(c->Filter(), u"");
  // A character outside the basic plane: both halves make one prefix.
  AdvanceClock(600);
  fotwin::InputText(u"\U0001F601");
  Pump();
  // U+1F600 is D83D DE00 and U+1F601 is D83D DE01. A search on the first half alone would stop at
  // index 3, so 4 shows that the whole pair was compared.
  EXPECT_EQ(c->ItemIndex(), 4);
  EXPECT_EQ(c->Filter(), u"\U0001F601");
  Key(VK_BACK);
  EXPECT_EQ(c->Filter(), u"") << "Backspace takes the pair whole";
  // Halves that come apart: the high one waits for the low one.
  AdvanceClock(600);
  const WideString smile = u"\U0001F600";
  // Each WM_CHAR carries one UTF-16 unit. After the high half the filter stays empty and the
  // selection stays at 4; only the low half completes the prefix and moves it to 3.
  PostMessageW(c->Handle(), WM_CHAR, smile[0], 1);
  Pump();
  EXPECT_EQ(c->Filter(), u"");
  EXPECT_EQ(c->ItemIndex(), 4);
  PostMessageW(c->Handle(), WM_CHAR, smile[1], 1);
  Pump();
  EXPECT_EQ(c->ItemIndex(), 3);
  EXPECT_EQ(c->Filter(), smile);
  // Without AutoComplete the system's own search answers.
  c->SetAutoComplete(false);
  AdvanceClock(600);
  fotwin::InputText(u"a");
  Pump();
  // The filter still holds the smile from before, which shows that the typed letter did not pass
  // through it.
  EXPECT_EQ(c->Filter(), smile) << "no filter work";
  EXPECT_EQ(c->ItemIndex(), 0);
  Shot(c, "combobox-complete.png");
}

TEST_F(Combos, AutoCompleteInTheEdit) {
  TZNComboBox* c = NewCombo(10, 10);
  F->Done();
  for (const char16_t* s : {u"Beijing", u"Berlin", u"\U0001F600x"}) c->Items()->Add(s);
  int presses = 0;
  c->OnKeyPress = [&](TObject*, WideChar&) { ++presses; };
  c->SetFocus();
  Pump();
  fotwin::InputText(u"be");
  Pump();
  EXPECT_EQ(presses, 2) << "OnKeyPress once a character";
  // The match ignores case, and the typed letters stay as typed: "be" and the "ijing" of
  // "Beijing".
  EXPECT_EQ(c->Text(), u"beijing") << "the typed prefix and the rest of the item";
  EXPECT_EQ(c->SelStart(), 2);
  // The completed rest is selected, 7 - 2 = 5 characters, so the next typed letter replaces it.
  // That is how "r" turns the text into "ber", which then completes to "berlin".
  EXPECT_EQ(c->SelLength(), 5);
  fotwin::InputText(u"r");
  Pump();
  EXPECT_EQ(c->Text(), u"berlin");
  EXPECT_EQ(c->ItemIndex(), 1);
  // Backspace removes the selection, then a character at the caret.
  Key(VK_BACK);
  // Backspace must not complete again. Otherwise "ber" would at once grow back to "berlin" and the
  // user could not delete the ending.
  EXPECT_EQ(c->Text(), u"ber");
  EXPECT_EQ(c->ItemIndex(), -1);
  Key(VK_BACK);
  EXPECT_EQ(c->Text(), u"be");
  // Both halves of a pair complete together.
  c->SetText(u"");
  fotwin::InputText(u"\U0001F600");
  Pump();
  EXPECT_EQ(c->Text(), u"\U0001F600x");
  // SelStart counts UTF-16 units: the pair takes two, and the completed "x" after it is selected.
  EXPECT_EQ(c->SelStart(), 2);
  EXPECT_EQ(c->ItemIndex(), 2);
  // A pair before the caret goes whole.
  c->SetText(u"a\U0001F600");
  // The text is three units long, "a" and the two halves, so 3 puts the caret at the end. Removing
  // one unit would leave half a character behind.
  c->SetSelStart(3);
  Key(VK_BACK);
  EXPECT_EQ(c->Text(), u"a");
}

TEST_F(Combos, AutoDropDownAndTab) {
  TZNComboBox* c = NewCombo(10, 10, csDropDownList);
  TZNComboBox* next = NewCombo(10, 60, csDropDownList);
  c->SetAutoDropDown(true);
  F->Done();
  for (const char16_t* s : {u"one", u"two", u"three"}) c->Items()->Add(s);
  c->SetFocus();
  Pump();
  EXPECT_FALSE(c->DroppedDown());
  fotwin::InputText(u"t");
  Pump();
  EXPECT_TRUE(c->DroppedDown()) << "the first typed character opens the list";
  // Both "two" and "three" begin with "t"; the first match in list order wins.
  EXPECT_EQ(c->ItemIndex(), 1);
  Key(VK_TAB);
  EXPECT_FALSE(c->DroppedDown());
  // Either combo may have the focus here; what this step settles is that Tab closes the list.
  EXPECT_TRUE(next->Focused() || c->Focused());
}

TEST_F(Combos, ListHeightFollowsTheItems) {
  TZNComboBox* c = NewCombo(10, 10, csDropDownList);
  int asked = -1;
  const TWndMethod saved = c->WindowProc;
  // Notes the height asked for in WM_WINDOWPOSCHANGING and then hands the message on to the
  // combo's own procedure. With SWP_NOSIZE the field cy has no meaning and is passed over.
  c->WindowProc = [&](TMessage& M) {
    if (M.Msg == WM_WINDOWPOSCHANGING) {
      auto* p = reinterpret_cast<WINDOWPOS*>(M.LParam);
      if (!(p->flags & SWP_NOSIZE)) asked = p->cy;
    }
    saved(M);
  };
  int drops = 0;
  c->OnDropDown = [&](TObject*) { ++drops; };
  F->Done();
  for (int i = 0; i < 5; ++i) c->Items()->Add(u"Item " + IntToStr(i));
  const int ih = c->ItemHeight(), h = c->Height();
  ASSERT_GT(ih, 0);
  c->SetDroppedDown(true);
  Pump();
  EXPECT_EQ(drops, 1);
  // The rows, the combo's own height and 2 more. With rows of 16 and a combo of 25, five items ask
  // for 80 + 25 + 2 = 107.
  EXPECT_EQ(asked, 5 * ih + h + 2);
  EXPECT_EQ(c->Height(), h) << "the combo keeps its own height";
  RECT lc;
  GetClientRect(c->ListHandle(), &lc);
  EXPECT_GE(lc.bottom, 5 * ih) << "all five items show";
  c->SetDroppedDown(false);
  // More items than DropDownCount: 8 rows.
  for (int i = 5; i < 12; ++i) c->Items()->Add(u"Item " + IntToStr(i));
  c->SetDroppedDown(true);
  Pump();
  // Twelve items are capped at eight rows: with the same sizes, 128 + 25 + 2 = 155.
  EXPECT_EQ(asked, 8 * ih + h + 2);
  GetClientRect(c->ListHandle(), &lc);
  // The two bounds together mean eight whole rows and no ninth, with some play for a few pixels
  // left over.
  EXPECT_LT(lc.bottom, 9 * ih);
  EXPECT_GE(lc.bottom, 8 * ih);
  RECT lw;
  GetWindowRect(c->ListHandle(), &lw);
  fotwin::Headless()->SaveScreenshot(OutPath("combobox-dropped.png"));
  c->SetDroppedDown(false);
  // An empty combo still asks for one row.
  c->Items()->Clear();
  c->SetDroppedDown(true);
  Pump();
  EXPECT_EQ(asked, ih + h + 2);
  c->SetDroppedDown(false);
  // The handler refers to local variables of this test, and the form is deleted later, in
  // TearDown. Left in place, it would be called for the window's last messages after those
  // variables are gone.
  c->WindowProc = saved;
}

TEST_F(Combos, EnableResizingKeepsTheBar) {
  TZNComboBox* c = NewCombo(10, 10, csDropDownList);
  F->Done();
  for (const char16_t* s : {u"one", u"two"}) c->Items()->Add(s);
  c->SetItemIndex(1);
  auto barWidth = [&] {
    c->SetDroppedDown(true);
    Pump();
    RECT w, cl;
    GetWindowRect(c->ListHandle(), &w);
    GetClientRect(c->ListHandle(), &cl);
    // Window width less client width is the list's border and a vertical bar if one shows. The
    // border is in both measurements, so their difference leaves the bar. The list has to be open
    // and the messages handled before measuring.
    const int extra = (w.right - w.left) - cl.right;
    c->SetDroppedDown(false);
    Pump();
    return extra;
  };
  const int without = barWidth();
  c->SetEnableResizing(true);
  EXPECT_TRUE(c->ScrollBars()->SizeGrip);
  // With this style a list box shows a disabled scroll bar where it would otherwise hide it.
  EXPECT_NE(GetWindowLongPtrW(c->ListHandle(), GWL_STYLE) & 0x1000 /* LBS_DISABLENOSCROLL */, 0);
  const int with = barWidth();
  EXPECT_GE(with - without, GetSystemMetrics(SM_CXVSCROLL)) << "the vertical bar shows though both items fit";
  // The items and the selection survived the new window.
  EXPECT_EQ(c->Items()->Count(), 2);
  EXPECT_EQ(c->ItemIndex(), 1);
  EXPECT_EQ(c->Text(), u"two");
}

TEST_F(Combos, ItemObjectsAndErrors) {
  TZNComboBox* c = NewCombo(10, 10, csDropDownList);
  EXPECT_EQ(c->Items()->Count(), 0) << "no window: no items";
  F->Done();
  // -1 is also what the system's item data messages return on failure, so reading it back shows
  // that a stored -1 is not taken for an error.
  c->Items()->AddObject(u"minus one", reinterpret_cast<TObject*>(static_cast<intptr_t>(-1)));
  c->Items()->AddObject(u"seven", reinterpret_cast<TObject*>(static_cast<intptr_t>(7)));
  EXPECT_EQ(reinterpret_cast<intptr_t>(c->Items()->GetObject(0)), -1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(c->Items()->GetObject(1)), 7);
  try {
    // Two items make 1 the last valid index. GetObject raises for 2 and for -1, whereas Get
    // answers an index outside with an empty string.
    c->Items()->GetObject(2);
    ADD_FAILURE() << "index Count read";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (2)");
  }
  EXPECT_THROW(c->Items()->GetObject(-1), EListError);
  EXPECT_EQ(c->Items()->Get(5), u"") << "an index outside reads empty";
  EXPECT_EQ(c->Items()->IndexOf(u"seven"), 1);
  // Selecting by the index and by the list shows the item's text.
  int changes = 0;
  c->OnChange = [&](TObject*) { ++changes; };
  // Setting the index from code does not run OnChange: the counter is already attached here, and
  // the one change counted below comes from the choice made with the keys.
  c->SetItemIndex(1);
  EXPECT_EQ(c->Text(), u"seven");
  c->SetDroppedDown(true);
  Pump();
  Key(VK_UP);
  Key(VK_RETURN);
  EXPECT_FALSE(c->DroppedDown());
  EXPECT_EQ(c->ItemIndex(), 0);
  EXPECT_EQ(changes, 1) << "Select without OnSelect runs Change";
  // Clear keeps nothing.
  c->Clear();
  EXPECT_EQ(c->Items()->Count(), 0);
  EXPECT_EQ(c->ItemIndex(), -1);
  // MaxLength: negative is 0; the edit takes it.
  TZNComboBox* e = NewCombo(10, 60);
  // This combo has no items, so auto-completion adds nothing to the typed text and the limit of 3
  // alone decides what is kept.
  e->SetMaxLength(-4);
  EXPECT_EQ(e->MaxLength(), 0);
  e->SetMaxLength(3);
  e->SetFocus();
  Pump();
  fotwin::InputText(u"abcdef");
  Pump();
  EXPECT_EQ(e->Text(), u"abc");
}

TEST_F(Combos, OwnerDrawnItems) {
  TZNComboBox* c = NewCombo(10, 10, csOwnerDrawFixed);
  std::vector<int> drawn;
  // The colour depends on the index, so the pixel read at the end tells which item was painted in
  // the closed combo.
  c->OnDrawItem = [&](TWinControl* C, int Index, const TRect& R, TOwnerDrawState) {
    auto* combo = static_cast<TZNComboBox*>(C);
    combo->Canvas()->Brush()->SetColor(Index == 0 ? clRed : clBlue);
    combo->Canvas()->FillRect(R);
    drawn.push_back(Index);
  };
  F->Done();
  c->Items()->Add(u"red");
  c->Items()->Add(u"blue");
  c->SetItemIndex(0);
  c->Repaint();
  Pump();
  // Stops the test when nothing was drawn, since back() on an empty vector is undefined.
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), 0) << "the closed combo draws its item";
  EXPECT_EQ(At(c, 20, 12), Red);
  Shot(c, "combobox-ownerdraw.png");
}

}  // namespace
