// The flat speed button, its auto-repeating form and the spin button.
#include <gtest/gtest.h>

#include "FTControl/ZNSpinButton.h"
#include "platform/rtl/Clock.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// RGB takes red first, while the skin texts below write blue first: $00FFDCC8 is blue 255, green
// 220, red 200, the same as Hover, and $001E140A is Frame.
constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 200, 0), Blue = RGB(0, 0, 255);
constexpr COLORREF Hover = RGB(200, 220, 255), Frame = RGB(10, 20, 30);

// Prepares the skin, then a white form for the buttons. The skin files are written and loaded
// before any button exists, because a button takes its colours from items that are already loaded.
class SpeedButtons : public ::testing::Test {
protected:
  void SetUp() override {
    Skin.File("SpeedButton", "<Item name='SpeedButton' FocusColor='$00FFDCC8' BorderColor='$001E140A' "
                             "ControlColor='$00808080' BackColor='$00F0F0F0'/>");
    // Red in blue-first order; the spin button's default arrows are checked against it.
    Skin.File("SpinButton", "<Item name='SpinButton' BorderColor='$000000FF'/>");
    // Colours are read from loaded items only, as the program preloads them.
    SkinEngine->LoadSkinFile(u"SpeedButton");
    SkinEngine->LoadSkinFile(u"SpinButton");
    F = new TTestForm(Bounds(60, 60, 300, 200));
    F->SetBorderStyle(bsNone);
    F->SetColor(clWhite);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  template <class T = TZNSpeedButton>
  T* Add(int X, int Y, int W = 25, int H = 25) {
    // The form owns each button, so tests do not delete what they add.
    T* b = new T(F);
    b->SetParent(F);
    b->SetBounds(X, Y, W, H);
    return b;
  }
  // A strip of N images of 16 x 16, image i filled with Colors[i]; the
  // bottom row fuchsia, the colour the buttons take as transparent.
  static std::unique_ptr<TBitmap> Strip(std::initializer_list<COLORREF> Colors) {
    auto b = std::make_unique<TBitmap>(16 * static_cast<int>(Colors.size()), 16);
    b->SetPixelFormat(pf24bit);
    int i = 0;
    for (COLORREF c : Colors) {
      b->Canvas()->Brush()->SetColor(static_cast<TColor>(c));
      b->Canvas()->FillRect(Bounds(16 * i++, 0, 16, 16));
    }
    // Painted last, so that it covers row 15 of every image in the strip.
    b->Canvas()->Brush()->SetColor(clFuchsia);
    b->Canvas()->FillRect(Rect(0, 15, b->Width(), 16));
    return b;
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(SpeedButtons, ColoursFromTheSkin) {
  TZNSpeedButton* b = Add(10, 10);
  EXPECT_EQ(b->ColorFocused(), static_cast<TColor>(Hover));
  EXPECT_EQ(b->ColorBorder(), static_cast<TColor>(Frame));
  // The skin text has no entry for the shadow; it follows the border colour.
  EXPECT_EQ(b->ColorShadow(), static_cast<TColor>(Frame));
  EXPECT_EQ(b->ControlColor(), static_cast<TColor>(RGB(128, 128, 128)));
  EXPECT_EQ(b->BackColor(), static_cast<TColor>(RGB(240, 240, 240)));
  F->Done();
  EXPECT_EQ(At(b, 0, 12), Frame) << "the frame";
  // Red falls from 240 to 128 over 25 rows, about 4.5 a row, so row 1 is near 236 and row 23 near
  // 137.
  EXPECT_GT(GetRValue(At(b, 12, 1)), 230) << "gradient from the back colour at the top";
  EXPECT_LT(GetRValue(At(b, 12, 23)), 140) << "to the control colour at the bottom";
  // A skin change reads the colours again.
  Skin.File("SpeedButton", "<Item name='SpeedButton' BorderColor='$000000FF'/>");
  // Dropping the loaded items makes the button read again at once; it finds none, hence clNone
  // until the new file is loaded.
  SkinEngine->Clear();
  EXPECT_EQ(b->ColorBorder(), clNone) << "the button heard of the change";
  SkinEngine->LoadSkinFile(u"SpeedButton");
  // Tells the button to read its colours again now that the new file is loaded.
  b->Perform(WM_SKINCHANGED, 0, 0);
  EXPECT_EQ(b->ColorBorder(), clRed);
  EXPECT_EQ(b->ColorFocused(), clNone) << "a colour the skin lacks";
}

TEST_F(SpeedButtons, GlyphPlaceAndStrip) {
  TZNSpeedButton* b = Add(10, 10);
  auto one = Strip({Red});
  b->SetGlyph(one.get());
  F->Done();
  EXPECT_EQ(b->GlyphPos(), TPoint(5, 5)) << "margin (25 - 16 + 1) div 2, no spacing without caption";
  EXPECT_EQ(At(b, 5, 5), Red);
  EXPECT_NE(At(b, 5, 20), clFuchsia) << "the transparent row";
  Press(b, 12, 12);
  // Pressing shifts the glyph by one pixel right and down.
  EXPECT_EQ(b->GlyphPos(), TPoint(6, 6));
  Release();
  // The count is width divided by height when it comes out even: 64 by 16 gives 4. Five squares,
  // at 80, count as a single image. 40 is no multiple of 16, so the 2 from the row before stays,
  // and the order of the rows matters.
  struct Row {
    int Width;
    int NumGlyphs;
  } rows[] = {{64, 4}, {80, 1}, {32, 2}, {40, 2}};  // 40 x 16 keeps what it had
  for (const Row& r : rows) {
    TBitmap s(r.Width, 16);
    b->SetGlyph(&s);
    EXPECT_EQ(b->NumGlyphs(), r.NumGlyphs) << r.Width;
  }
}

TEST_F(SpeedButtons, DisabledLooks) {
  TZNSpeedButton* one = Add(10, 10);
  TZNSpeedButton* two = Add(50, 10);
  auto a = Strip({Red}), b = Strip({Red, Green});
  one->SetGlyph(a.get());
  two->SetGlyph(b.get());
  EXPECT_EQ(two->NumGlyphs(), 2);
  one->SetEnabled(false);
  two->SetEnabled(false);
  F->Done();
  EXPECT_EQ(one->State(), TZNSpeedButton::bsDisabled);
  EXPECT_EQ(At(two, 12, 12), Green) << "the second image";
  // One image: embossed in the button-face colours, nothing red left.
  for (int y = 5; y < 21; ++y)
    for (int x = 5; x < 21; ++x) {
      const COLORREF c = At(one, x, y);
      ASSERT_TRUE(IsGrey(c)) << x << "," << y << " " << std::hex << c;
    }
  one->SetEnabled(true);
  // The new state shows only after the repaint has been processed.
  Pump();
  EXPECT_EQ(At(one, 12, 12), Red);
}

TEST_F(SpeedButtons, HoverFillOnlyFromTheNextPaint) {
  TZNSpeedButton* b = Add(10, 10);
  b->SetTransparentMode(TZNSpeedButton::tmNotFocused);
  F->Done();
  EXPECT_EQ(At(b, 12, 12), RGB(255, 255, 255)) << "no background while the mouse is away";
  EXPECT_EQ(At(b, 0, 12), Frame) << "the frame is drawn";
  MoveTo(b, 12, 12);
  EXPECT_TRUE(b->MouseIn());
  EXPECT_EQ(At(b, 12, 12), RGB(255, 255, 255)) << "entering does not repaint";
  Press(b, 12, 12);
  EXPECT_EQ(At(b, 12, 12), RGB(255, 255, 255)) << "pressed: the down colour (white)";
  // A colour other than white is needed to tell the down fill from the form's own background.
  b->SetColorDown(clBlue);
  Pump();
  EXPECT_EQ(At(b, 12, 12), Blue);
  Release();
}

TEST_F(SpeedButtons, GroupDownAndAllowAllUp) {
  TZNSpeedButton* a = Add(10, 10);
  TZNSpeedButton* b = Add(40, 10);
  for (TZNSpeedButton* x : {a, b}) x->SetGroupIndex(2);
  int clicks = 0;
  a->OnClick = [&](TObject*) { ++clicks; };
  F->Done();
  ClickAt(a, 12, 12);
  EXPECT_TRUE(a->Down());
  ClickAt(a, 12, 12);
  EXPECT_TRUE(a->Down()) << "AllowAllUp off";
  // Set on one button, it applies to the whole group, as the check on b shows.
  a->SetAllowAllUp(true);
  EXPECT_TRUE(b->AllowAllUp());
  ClickAt(a, 12, 12);
  EXPECT_FALSE(a->Down()) << "AllowAllUp on";
  // Each click fires the event, including the second, which left the button down.
  EXPECT_EQ(clicks, 3);
  // Puts a down again, so that the click on b has something to release.
  ClickAt(a, 12, 12);
  ClickAt(b, 12, 12);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down()) << "the group lets one be down";
  // Without a group nothing stays down.
  TZNSpeedButton* free = Add(70, 10);
  free->SetDown(true);
  EXPECT_FALSE(free->Down());
  // A modal result goes to the form on a click.
  free->SetModalResult(mrRetry);
  Pump();
  ClickAt(free, 12, 12);
  EXPECT_EQ(F->ModalResult(), mrRetry);
}

// Adds the hand-moved clock, so repeat times are exact and do not depend on how fast the test
// runs.
class Repeat : public SpeedButtons {
protected:
  TVirtualClockScope Clock;
};

TEST_F(Repeat, ClicksAt400ThenEvery100) {
  auto* b = Add<TTimerSpeedButton>(10, 10);
  b->SetTimeBtnState(TTimerSpeedButton::tbAllowTimer);
  std::vector<int> at;
  F->Done();
  Press(b, 12, 12);
  const DWORD start = GetTickCount();
  // Set after the press, so that times count from the moment the button went down.
  b->OnClick = [&](TObject*) { at.push_back(static_cast<int>(GetTickCount() - start)); };
  for (int t = 0; t < 1000; t += 10) {
    AdvanceClock(10);
    Pump();
  }
  Release();
  // The first repeat comes after 400 ms and the rest every 100, seven within the 1000 ms of the
  // loop. The release adds the ordinary click, at 1000 as well because the clock has not moved.
  EXPECT_EQ(at, (std::vector<int>{400, 500, 600, 700, 800, 900, 1000, 1000})) << "and once more on release";
  EXPECT_FALSE(b->RepeatTimer()->Enabled());

  // Held but moved off: no clicks until the pointer comes back.
  at.clear();
  Press(b, 12, 12);
  MoveTo(b, 100, 100);
  const DWORD start2 = GetTickCount();
  b->OnClick = [&](TObject*) { at.push_back(static_cast<int>(GetTickCount() - start2)); };
  for (int t = 0; t < 600; t += 10) {
    AdvanceClock(10);
    Pump();
  }
  EXPECT_TRUE(at.empty());
  MoveTo(b, 12, 12);
  // One repeat interval, so exactly one click is due after the pointer is back; the long first
  // wait does not start over.
  AdvanceClock(100);
  Pump();
  EXPECT_EQ(at.size(), 1u);
  MoveTo(b, 100, 100);
  Release();
  EXPECT_EQ(at.size(), 1u) << "released off the button: no click";
}

TEST_F(SpeedButtons, SpinButtonHalvesKeysAndFocus) {
  auto* s = new TSpinButton(F);
  s->SetParent(F);
  s->SetBounds(10, 10, 30, 17);
  s->SetTabStop(true);
  int ups = 0, downs = 0;
  s->OnUpClick = [&](TObject* Sender) {
    EXPECT_EQ(Sender, s);
    ++ups;
  };
  s->OnDownClick = [&](TObject*) { ++downs; };
  F->Done();
  // Each half is 11 wide and the second starts at 10, so they share one column for a total of 21.
  // The remaining 9 pixels of the control stay unused.
  EXPECT_EQ(s->UpButton()->BoundsRect(), Bounds(0, 0, 11, 17));
  EXPECT_EQ(s->DownButton()->BoundsRect(), Bounds(10, 0, 11, 17));
  EXPECT_EQ(s->Width(), 30) << "its own size stays";
  // The default arrows: 5 x 6 in the skin's colour, black around.
  EXPECT_EQ(s->UpButton()->Glyph()->Width(), 5);
  EXPECT_EQ(s->UpButton()->Glyph()->Height(), 6);
  EXPECT_EQ(s->UpButton()->Glyph()->Canvas()->Pixels(2, 3), clRed);
  EXPECT_EQ(s->UpButton()->Glyph()->Canvas()->Pixels(0, 5), clBlack);
  EXPECT_EQ(s->DownButton()->Layout(), blGlyphBottom);
  // x = 15 lies in the second half, which covers 10 to 20; the later click at x = 3 hits the
  // first.
  ClickAt(s, 15, 8);
  EXPECT_EQ(downs, 1);
  EXPECT_TRUE(s->Focused()) << "a press focuses the spin button";
  EXPECT_EQ(s->FocusedButton(), s->DownButton());
  // Asks for the arrow keys, which would otherwise move the focus to another control.
  EXPECT_EQ(s->Perform(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
  Key(VK_SPACE);
  EXPECT_EQ(downs, 2) << "space clicks the focused half";
  // The arrow key both clicks the upper half and makes it the one that space clicks next.
  Key(VK_UP);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(s->FocusedButton(), s->UpButton());
  Key(VK_SPACE);
  EXPECT_EQ(ups, 2);
  // Another control to focus instead.
  auto* other = new TSpinButton(F);
  other->SetParent(F);
  other->SetBounds(100, 10, 21, 10);
  other->SetTabStop(true);
  // From now on a press on s gives the focus to this control instead of s itself.
  s->SetFocusControl(other);
  ClickAt(s, 3, 8);
  EXPECT_TRUE(other->Focused());
  delete other;
  EXPECT_EQ(s->FocusControl(), nullptr) << "forgotten when freed";
}

}  // namespace
