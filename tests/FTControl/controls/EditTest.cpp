// The skinned edit, memo and integer spin edit.
#include <gtest/gtest.h>

#include <climits>

#include "FTControl/ZNEdit.h"
#include "FTControl/ZNMemo.h"
#include "FTControl/ZNSpinEdit.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// Each colour belongs to one piece of the test skin, or to two frame states in the case of green,
// so a single screen pixel tells which piece was drawn there.
constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255);
// Frame is the memo's BorderColor $00C800C8 in decimal, since C8 is 200. Red and blue are equal,
// so the byte order does not matter.
constexpr COLORREF Cyan = RGB(0, 255, 255), Yellow = RGB(255, 255, 0), Frame = RGB(200, 0, 200);

class Edits : public ::testing::Test {
protected:
  void SetUp() override {
    // 20 x 20 frames: 2 pixels of red (normal), blue (down) or green round
    // a yellow inside; the button part cyan.
    Skin.Picture("edit.bmp", 100, 20, [](int x, int y) {
      // The column picks the square and the place within it: x = 45 gives square 2 and local
      // column 5, which is inside and therefore yellow.
      const int s = x / 20, lx = x % 20;
      if (s == 4) return Cyan;
      const bool edge = lx < 2 || lx >= 18 || y < 2 || y >= 18;
      // Four entries are enough, because square 4 has already returned cyan above.
      const COLORREF e[] = {Red, Green, Blue, Green};
      return edge ? e[s] : Yellow;
    });
    // The margins match the 2 pixel edge of the picture, which keeps the edge colours apart from
    // the yellow middle when a frame is stretched over a larger control.
    const std::string grid = "<Margins Left='2' Top='2' Right='2' Bottom='2'/>";
    std::string frames;
    for (int s = 0; s < 4; ++s) frames += State(s * 20, 0, 20, 20, grid);
    // All four button states show the same cyan square. Their number matters more than their look,
    // since a button part with a single state does not lead to the frame in part 2.
    const std::string button = State(80, 0, 20, 20) + State(80, 0, 20, 20) + State(80, 0, 20, 20) + State(80, 0, 20, 20);
    Skin.File("Edit", "<Item name='Edit'><graphic name='edit.bmp'/><Part id='0' Name='Button'>" + button +
                          "</Part><Part id='1' Name='Glyph'>" + State(80, 0, 9, 9) + "</Part><Part id='2' Name='Frame'>" +
                          frames + "</Part></Item>");
    Skin.File("Memo", "<Item name='Memo' BorderColor='$00C800C8'><graphic name='edit.bmp'/></Item>");
    SkinEngine->LoadSkinFile(u"Memo");
    F = new TTestForm(Bounds(60, 60, 320, 220));
    F->SetBorderStyle(bsNone);
  }
  void TearDown() override {
    // The controls belong to the form and go with it, before the fixture's skin folder is
    // destroyed and clears the engine.
    delete F;
    Pump();
  }
  // The form owns the new control, so a test never deletes it. The type can be named for the memo
  // and the spin edit.
  template <class T = TZNEdit>
  T* Add(int X = 10, int Y = 10, int W = 120, int H = 21) {
    T* e = new T(F);
    e->SetParent(F);
    e->SetBounds(X, Y, W, H);
    return e;
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(Edits, OwnBorderFromTheFramePart) {
  TZNEdit* e = Add();
  // With automatic sizing the height would follow the font, and the sums below need exactly 21.
  e->SetAutoSize(false);
  TZNEdit* other = Add(10, 60);
  F->Done();
  // Focus is put elsewhere first, so that e is drawn in its normal state.
  other->SetFocus();
  Pump();
  ASSERT_NE(e->SkinItem(), nullptr);
  EXPECT_EQ(e->FramePartId(), 2) << "the item starts with a button part";
  // The border takes 3 pixels on each side, one more than the coloured edge. That is why window
  // column 2 below is already yellow though it still lies outside the client area.
  EXPECT_EQ(e->ClientWidth(), 120 - 6);
  EXPECT_EQ(e->ClientHeight(), 21 - 6);
  EXPECT_EQ(WindowAt(e, 0, 10), Red) << "the normal frame";
  EXPECT_EQ(WindowAt(e, 2, 10), Yellow) << "its inside, in the border";
  EXPECT_EQ(At(e, 40, 7), Yellow) << "and behind the text";
  e->SetFocus();
  Pump();
  EXPECT_EQ(WindowAt(e, 0, 10), Blue) << "focused: the down state";
  // Typing shows dark text on the frame's inside.
  fotwin::InputText(u"MMMM");
  Pump();
  EXPECT_EQ(e->Text(), u"MMMM");
  bool dark = false;
  // The exact glyph pixels depend on the font, so one dark pixel anywhere in the row is enough.
  // The yellow background has a red value of 255 and cannot pass for text.
  for (int x = 0; x < 40; ++x) dark = dark || GetRValue(At(e, x, 7)) < 100;
  EXPECT_TRUE(dark);
}

TEST_F(Edits, WhichPartIsTheFrame) {
  struct Row {
    const char* What;
    std::string Parts;
    int FramePart;
  } rows[] = {
      {"button, glyph, frame", "<Part id='0' Name='Button'>" + State(0, 0, 5, 5) + State(0, 0, 5, 5) + State(0, 0, 5, 5) +
                                   "</Part><Part id='1'/><Part id='2' Name='Frame'>" + State(0, 0, 5, 5) + State(0, 0, 5, 5) +
                                   State(0, 0, 5, 5) + "</Part>",
       2},
      {"a frame part alone", "<Part id='0' Name='Frame'>" + State(0, 0, 5, 5) + "</Part>", 0},
      {"a button with few states", "<Part id='0' Name='Button'>" + State(0, 0, 5, 5) +
                                       "</Part><Part id='1'/><Part id='2'>" + State(0, 0, 5, 5) + "</Part>",
       0},
      {"third part with many states and another name",
       "<Part id='0' Name='button'>" + State(0, 0, 5, 5) + State(0, 0, 5, 5) + State(0, 0, 5, 5) +
           "</Part><Part id='1'/><Part id='2' Name='Face'>" + State(0, 0, 5, 5) + State(0, 0, 5, 5) +
           State(0, 0, 5, 5) + "</Part>",
       0},
  };
  int n = 0;
  for (const Row& r : rows) {
    // Every row gets a skin name of its own, so no row can be answered from the description of the
    // one before.
    const std::string name = "Edit" + std::to_string(n++);
    Skin.File(name, "<Item name='" + name + "'><graphic name='edit.bmp'/>" + r.Parts + "</Item>");
    TZNEdit* e = Add();
    e->SetSkinName(Utf8ToWide(name));
    ASSERT_NE(e->SkinItem(), nullptr) << r.What;
    // Only the first row yields part 2: its button has three states and its third part is named
    // Frame. One state, or the name Face, gives part 0.
    EXPECT_EQ(e->FramePartId(), r.FramePart) << r.What;
  }
}

TEST_F(Edits, NumberOnlyAlignmentAndAutoSelect) {
  TZNEdit* digits = Add(10, 10);
  digits->SetNumberOnly(true);
  // Created second, this edit comes after digits in the tab order, which the Tab key below relies
  // on.
  TZNEdit* right = Add(10, 40);
  right->SetAlignment(taRightJustify);
  right->SetText(u"1");
  F->Done();
  EXPECT_TRUE(GetWindowLongPtrW(digits->Handle(), GWL_STYLE) & 0x2000) << "ES_NUMBER";
  EXPECT_TRUE(GetWindowLongPtrW(right->Handle(), GWL_STYLE) & 0x0002) << "ES_RIGHT";
  digits->SetFocus();
  Pump();
  fotwin::Headless()->Beeps.clear();
  // The letter in the middle is dropped and the digits around it are kept, so "4a2" becomes "42".
  fotwin::InputText(u"4a2");
  Pump();
  EXPECT_EQ(digits->Text(), u"42") << "the system refuses letters";
  // Entered by Tab the text is selected, by a click it is not.
  Key(VK_TAB);
  EXPECT_TRUE(right->Focused());
  EXPECT_EQ(right->SelLength(), 1);
  ClickAt(digits, 5, 5);
  EXPECT_TRUE(digits->Focused());
  EXPECT_EQ(digits->SelLength(), 0);
}

TEST_F(Edits, HeightFollowsTheFont) {
  TZNEdit* e = Add();
  e->Font()->SetName(u"DejaVu Sans");
  // A negative height asks for the character height without internal leading. tmHeight includes
  // that leading, so the expected height is measured from the font and not worked out from 20. It
  // also replaces the 21 given by Add.
  e->Font()->SetHeight(-20);
  F->Done();
  EXPECT_EQ(e->Height(), ScreenTextMetrics(e->Font()).tmHeight + 8);
}

TEST_F(Edits, MemoBorderInTheSkinColour) {
  auto* m = Add<TZNMemo>(10, 10, 150, 80);
  // The colour is taken from the skin before the form is finished; the pixels can be checked only
  // afterwards.
  EXPECT_EQ(m->BorderColor(), static_cast<TColor>(Frame));
  F->Done();
  ASSERT_NE(m->SkinScrollBars(), nullptr);
  // The three points lie on the outermost left, right and bottom pixels of the 150 x 80 window.
  EXPECT_EQ(WindowAt(m, 0, 40), Frame);
  EXPECT_EQ(WindowAt(m, 149, 40), Frame);
  EXPECT_EQ(WindowAt(m, 75, 79), Frame);
  // The memo's lines.
  m->SetFocus();
  fotwin::InputText(u"one");
  Key(VK_RETURN);
  fotwin::InputText(u"two");
  Pump();
  EXPECT_EQ(m->Lines()->Count(), 2);
}

TEST_F(Edits, SpinEditValues) {
  auto* s = Add<TZNSpinEditInteger>(10, 10, 100, 21);
  F->Done();
  EXPECT_EQ(s->Text(), u"0");
  struct Row {
    int Min, Max;
    const char16_t* Text;
    int Value;   // what GetValue reads
    int Set;     // then SetValue
    const char16_t* Shown;
  } rows[] = {
      {0, 0, u"500", 500, 500, u"500"},        // no limits
      {1, 10, u"5", 5, 15, u"10"},             // clamped high
      {1, 10, u"5", 5, -3, u"1"},              // and low
      {5, 10, u"abc", 5, 7, u"7"},             // not a number reads as MinValue
      {5, 10, u"99999999999", 5, 5, u"5"},     // nor does one past 32 bits
      {0, 0, u"-2147483648", INT_MIN, INT_MIN, u"-2147483648"},
  };
  // Reading does not clamp, writing does. With limits 1 to 10, setting 15 shows "10" and setting
  // -3 shows "1". Both limits at 0 mean no limits, which is how 500 and INT_MIN get through.
  for (const Row& r : rows) {
    s->SetMinValue(r.Min);
    s->SetMaxValue(r.Max);
    s->SetText(r.Text);
    EXPECT_EQ(s->GetValue(), r.Value) << WideToUtf8(r.Text);
    s->SetValue(r.Set);
    EXPECT_EQ(s->Text(), WideString(r.Shown)) << WideToUtf8(r.Text);
  }
  // A non-number with MinValue 5: a step up starts from 5.
  s->SetMinValue(5);
  s->SetMaxValue(100);
  s->SetIncrement(3);
  s->SetText(u"x");
  // The text "x" reads as the minimum 5, and one increment of 3 makes 8.
  s->StepUp();
  EXPECT_EQ(s->GetValue(), 8);
  // The steps stop at the 32-bit limits.
  s->SetMinValue(0);
  s->SetMaxValue(0);
  s->SetIncrement(10);
  // Only 5 below the top with an increment of 10, a plain addition would overflow; the step has to
  // end at INT_MAX. The step down mirrors this at INT_MIN.
  s->SetValue(INT_MAX - 5);
  s->StepUp();
  EXPECT_EQ(s->GetValue(), INT_MAX);
  s->SetValue(INT_MIN + 5);
  s->StepDown();
  EXPECT_EQ(s->GetValue(), INT_MIN);
  // Read-only: a beep, no step.
  s->SetReadOnly(true);
  fotwin::Headless()->Beeps.clear();
  // From INT_MIN there is plenty of room upwards, so an unchanged value shows that read-only
  // refused the step, not a limit.
  s->StepUp();
  EXPECT_EQ(s->GetValue(), INT_MIN);
  EXPECT_EQ(fotwin::Headless()->Beeps.size(), 1u);
}

TEST_F(Edits, SpinEditKeysButtonAndLeaving) {
  auto* s = Add<TZNSpinEditInteger>(10, 10, 100, 21);
  TZNEdit* other = Add(10, 60);
  s->SetMinValue(0);
  s->SetMaxValue(50);
  F->Done();
  // The button: 22 wide at Width - 27, as high as the client area.
  EXPECT_EQ(s->Button()->Left(), 100 - 27);
  EXPECT_EQ(s->Button()->Width(), 22);
  // The 21 pixel height less 3 pixels of border above and below leaves 15.
  EXPECT_EQ(s->Button()->Height(), 15);
  s->SetFocus();
  Pump();
  // The value starts at 0, so two steps up give 2, one down gives 1, and the click on the button
  // brings back 2.
  Key(VK_UP);
  Key(VK_UP);
  EXPECT_EQ(s->GetValue(), 2);
  Key(VK_DOWN);
  EXPECT_EQ(s->GetValue(), 1);
  ClickAt(s->Button(), 3, 5);  // the upper half
  EXPECT_EQ(s->GetValue(), 2);
  EXPECT_TRUE(s->Focused()) << "the spin button hands the focus to the edit";
  // Refused characters beep and leave the text.
  struct Row {
    bool EditorEnabled;
    const char16_t* Typed;
    bool Taken;
  } rows[] = {{true, u"7", true}, {true, u"x", false}, {true, u"-", true}, {true, u"\r", false},
              {false, u"7", false}, {false, u"\b", false}};
  for (const Row& r : rows) {
    s->SetEditorEnabled(r.EditorEnabled);
    s->SetText(u"2");
    // The caret goes behind the "2", so an accepted "7" makes "27". An accepted "-" makes "2-", as
    // characters are judged one by one and not the number they form.
    s->SetSelStart(1);
    fotwin::Headless()->Beeps.clear();
    fotwin::InputText(r.Typed);
    Pump();
    EXPECT_EQ(s->Text() != u"2", r.Taken) << r.EditorEnabled << " " << WideToUtf8(r.Typed);
    // The beep goes with the refusal: exactly one for a refused character, none for an accepted
    // one. With the editor off even Backspace is refused.
    EXPECT_EQ(fotwin::Headless()->Beeps.size(), r.Taken ? 0u : 1u) << WideToUtf8(r.Typed);
  }
  // Without the editor the arrows and the button still step.
  s->SetText(u"2");
  // The last row left the editor disabled and the focus in the spin edit, and this step depends on
  // both.
  Key(VK_UP);
  EXPECT_EQ(s->GetValue(), 3);
  // Leaving with a value out of range clamps it; a non-number stays.
  s->SetEditorEnabled(true);
  s->SetText(u"70");
  // Setting the text to 70 does not clamp it; the maximum of 50 is applied when the focus moves
  // away.
  other->SetFocus();
  Pump();
  EXPECT_EQ(s->Text(), u"50");
  s->SetFocus();
  s->SetText(u"abc");
  other->SetFocus();
  Pump();
  EXPECT_EQ(s->Text(), u"abc");
  // Too low a height is raised to the font's need.
  s->SetHeight(5);
  Pump();
  EXPECT_EQ(s->Height(), s->MinHeight());
}

}  // namespace
