// The flat menu look: how items measure, the marks, glyphs and selection
// an item draws, which items carry the style, and a styled pop-up menu on
// the screen chosen from with the keys.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "FTControl/ZNMenuStyle.h"
#include "platform/rtl/Clock.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

constexpr COLORREF Green = RGB(0, 200, 0), Red = RGB(255, 0, 0), Blue = RGB(0, 0, 255);

COLORREF Rgb(TColor C) { return ColorToRGB(C); }

// An owner with a pop-up menu of the given captions, styled.
class MenuStyle : public ::testing::Test {
protected:
  void SetUp() override {
    Owner = new TComponent(nullptr);
    Popup = new TPopupMenu(Owner);
    Style = new TZNMenuStyle(Owner);
    Images = new TCustomImageList(Owner, 16, 16);
    // A green 12 x 12 square on the transparent colour.
    TBitmap pic(16, 16);
    pic.Canvas()->Brush()->SetColor(clFuchsia);
    pic.Canvas()->FillRect(TRect(0, 0, 16, 16));
    pic.Canvas()->Brush()->SetColor(static_cast<TColor>(Green));
    pic.Canvas()->FillRect(TRect(2, 2, 14, 14));
    Images->Add(&pic, nullptr);
  }
  void TearDown() override { delete Owner; }
  TMenuItem* Item(const WideString& Caption) {
    auto* i = new TMenuItem(Owner);
    i->SetCaption(Caption);
    Popup->Items()->Add(i);
    return i;
  }
  // Item drawn into a fresh 150 x 22 bitmap.
  std::unique_ptr<TBitmap> Draw(TMenuItem* I, bool Selected) {
    auto b = std::make_unique<TBitmap>(150, 23);
    b->Canvas()->Brush()->SetColor(clBlack);
    b->Canvas()->FillRect(TRect(0, 0, 150, 23));
    Style->DrawItem(I, b->Canvas(), TRect(0, 0, 150, 22), Selected);
    return b;
  }
  TComponent* Owner;
  TPopupMenu* Popup;
  TZNMenuStyle* Style;
  TCustomImageList* Images;
};

TEST_F(MenuStyle, MeasuresSeparatorsAndCaptionsWithoutTheAmpersand) {
  Style->SetActive(true);
  TBitmap b(10, 10);
  TCanvas* c = b.Canvas();
  // Inactive, the handler leaves the sizes alone.
  TMenuItem* line = Item(u"-");
  for (int size : {8, 20}) {
    Style->Font()->SetSize(size);
    int w = 0, h = 30;
    Style->MeasureItem(line, c, w, h);
    EXPECT_EQ(h, 4) << size;
  }
  Style->Font()->SetSize(9);
  c->Font()->Assign(Style->Font());
  const int open = c->TextWidth(u"Open"), th = c->TextHeight(u"Open");
  TMenuItem* amp = Item(u"&Open");
  int w = 0, h = 0;
  Style->MeasureItem(amp, c, w, h);
  // Text, the icon column as least glyph, 10 and the 20 of a menu without pictures.
  EXPECT_NEAR(w, open + 24 + 10 + 20, 1);
  // Text height and three quarters of it, halves to even.
  EXPECT_EQ(h, th + static_cast<int>(std::nearbyint(th * 0.75)));
  // A shortcut adds its text and a spacer; pictures add their width and a pixel.
  amp->SetShortCut(ShortCut('O', ssCtrl));
  int ws = 0, hs = 0;
  Style->MeasureItem(amp, c, ws, hs);
  EXPECT_NEAR(ws, c->TextWidth(u"OpenCtrl+OWWW") + 54, 1);
  Popup->SetImages(Images);
  amp->SetShortCut(0);
  amp->SetImageIndex(0);
  int wi = 0, hi = 0;
  Style->MeasureItem(amp, c, wi, hi);
  EXPECT_NEAR(wi, open + 24 + 10 + 16, 1);
  EXPECT_EQ(hi, std::max(th + static_cast<int>(std::nearbyint(th * 0.75)), 16 + 4) + 1);

  Style->SetActive(false);
  int wn = 7, hn = 9;
  Style->MeasureItem(amp, c, wn, hn);
  EXPECT_EQ(wn, 7);
  EXPECT_EQ(hn, 9);
}

TEST_F(MenuStyle, CheckAndRadioMarks) {
  Style->SetActive(true);
  Style->SetCheckedColor(static_cast<TColor>(Red));
  Style->SetSelectBorderColor(static_cast<TColor>(Blue));
  const COLORREF fill = Rgb(static_cast<TColor>(15591912)), column = Rgb(clBtnFace);

  // Without a picture: a 10 x 10 box centred in the 24 x 23 column, framed
  // in the checked colour, with the tick in the border colour.
  TMenuItem* tick = Item(u"Tick");
  tick->SetChecked(true);
  auto b = Draw(tick, false);
  TCanvas* c = b->Canvas();
  EXPECT_EQ(Rgb(c->Pixels(7, 6)), Red);
  EXPECT_EQ(Rgb(c->Pixels(16, 15)), Red);
  EXPECT_EQ(Rgb(c->Pixels(6, 6)), column);
  EXPECT_EQ(Rgb(c->Pixels(8, 11)), Blue);   // the tick's left stroke
  EXPECT_EQ(Rgb(c->Pixels(14, 10)), Blue);  // its long stroke
  EXPECT_EQ(Rgb(c->Pixels(9, 8)), fill);
  b->SaveToFile(Utf8ToWide(OutPath("menustyle_tick.bmp")));

  // With a picture: a rounded frame for a radio item, a square one otherwise,
  // both around the picture's box (1, 2)-(21, 21).
  Popup->SetImages(Images);
  struct Row {
    bool Radio;
    COLORREF Corner;
  } rows[] = {{true, column}, {false, Blue}};
  for (const Row& r : rows) {
    TMenuItem* i = Item(u"Pic");
    i->SetImageIndex(0);
    i->SetChecked(true);
    i->SetRadioItem(r.Radio);
    auto p = Draw(i, false);
    EXPECT_EQ(Rgb(p->Canvas()->Pixels(1, 2)), r.Corner) << r.Radio;
    EXPECT_EQ(Rgb(p->Canvas()->Pixels(11, 2)), Blue) << r.Radio;
    EXPECT_EQ(Rgb(p->Canvas()->Pixels(1, 12)), Blue) << r.Radio;
    EXPECT_EQ(Rgb(p->Canvas()->Pixels(10, 10)), Green) << r.Radio;  // the picture at (3, 4)
  }
  // A radio item without a picture gets a round mark: the box's corner stays.
  TMenuItem* dot = Item(u"Dot");
  dot->SetChecked(true);
  dot->SetRadioItem(true);
  auto d = Draw(dot, false);
  EXPECT_EQ(Rgb(d->Canvas()->Pixels(7, 6)), column);
  EXPECT_EQ(Rgb(d->Canvas()->Pixels(12, 6)), Blue);
  EXPECT_EQ(Rgb(d->Canvas()->Pixels(12, 11)), fill);
}

TEST_F(MenuStyle, RightToLeftPutsTheColumnAndTheMarkRight) {
  Style->SetActive(true);
  Style->SetCheckedColor(static_cast<TColor>(Red));
  Popup->SetBiDiMode(bdRightToLeft);
  TMenuItem* tick = Item(u"Tick");
  tick->SetChecked(true);
  auto b = Draw(tick, false);
  TCanvas* c = b->Canvas();
  // The column is (126, 0)-(150, 23); its mark box starts 7 inside it.
  EXPECT_EQ(Rgb(c->Pixels(133, 6)), Red);
  EXPECT_EQ(Rgb(c->Pixels(132, 6)), Rgb(clBtnFace));
  EXPECT_EQ(Rgb(c->Pixels(7, 6)), Rgb(Style->Color()));
  // A separator's line runs from 7 before the column toward the left edge.
  TMenuItem* line = Item(u"-");
  auto l = Draw(line, false);
  const int y = static_cast<int>(std::nearbyint(23 / 2.0));
  EXPECT_EQ(Rgb(l->Canvas()->Pixels(1, y)), Rgb(Style->SeparatorColor()));
  EXPECT_EQ(Rgb(l->Canvas()->Pixels(119, y)), Rgb(Style->SeparatorColor()));
  EXPECT_EQ(Rgb(l->Canvas()->Pixels(120, y)), Rgb(Style->Color()));
}

TEST_F(MenuStyle, SelectionAndGlyphByState) {
  Style->SetActive(true);
  Popup->SetImages(Images);
  const COLORREF select = Rgb(Style->SelectColor()), back = Rgb(Style->Color());
  struct Row {
    bool Enabled, Selected;
    COLORREF Back;       // inside the text area
    COLORREF Glyph;      // the picture's middle
    COLORREF RaisedCorner;  // (4, 5): inside only when the glyph is raised by one
  } rows[] = {
      {true, false, back, Green, Rgb(clBtnFace)},
      {true, true, select, Green, Green},
      // Disabled: no selection, a grey picture (60 and 70 above the mean).
      {false, false, back, RGB(126, 126, 126), Rgb(clBtnFace)},
      {false, true, back, RGB(136, 136, 136), Rgb(clBtnFace)},
  };
  for (const Row& r : rows) {
    TMenuItem* i = Item(u"Glyph");
    i->SetImageIndex(0);
    i->SetEnabled(r.Enabled);
    auto b = Draw(i, r.Selected);
    TCanvas* c = b->Canvas();
    EXPECT_EQ(Rgb(c->Pixels(120, 11)), r.Back) << r.Enabled << r.Selected;
    EXPECT_EQ(Rgb(c->Pixels(10, 10)), r.Glyph) << r.Enabled << r.Selected;
    EXPECT_EQ(Rgb(c->Pixels(4, 5)), r.RaisedCorner) << r.Enabled << r.Selected;
    if (r.Enabled && r.Selected) {
      // The selection's frame, and the raised glyph's shadow at (+2, +2).
      EXPECT_EQ(Rgb(c->Pixels(120, 1)), Rgb(Style->SelectBorderColor()));
      EXPECT_EQ(Rgb(c->Pixels(17, 18)), Rgb(MenuDarken(Style->SelectColor(), 50)));
      b->SaveToFile(Utf8ToWide(OutPath("menustyle_selected.bmp")));
    }
  }
}

TEST_F(MenuStyle, AmpersandIsDrawnAsAnUnderline) {
  Style->SetActive(true);
  auto plain = Draw(Item(u"Open"), false);
  auto amp = Draw(Item(u"&Open"), false);
  // The two differ only in one or two rows: the underline under the O.
  std::set<int> rows;
  int leftmost = 150, rightmost = -1;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 150; ++x)
      if (plain->Canvas()->Pixels(x, y) != amp->Canvas()->Pixels(x, y)) {
        rows.insert(y);
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), 2u);
  // Within the first letter, after the text's start at 24 + 5 and a blank.
  EXPECT_GE(leftmost, 29);
  EXPECT_LT(rightmost - leftmost, 14);
}

TEST_F(MenuStyle, HooksItemsKeepsForeignHandlersAndUnhooks) {
  TMenuItem* a = Item(u"A");
  TMenuItem* b = Item(u"B");
  auto* sub = new TMenuItem(Owner);
  sub->SetCaption(u"Sub");
  b->Add(sub);
  int foreign = 0;
  a->OnDrawItem = [&](TObject*, TCanvas*, const TRect&, bool) { ++foreign; };
  Style->SetActive(true);
  EXPECT_TRUE(Popup->OwnerDraw());
  EXPECT_FALSE(Style->Hooked(a));
  EXPECT_TRUE(a->OnMeasureItem);
  EXPECT_TRUE(Style->Hooked(b));
  EXPECT_TRUE(Style->Hooked(sub));

  // An item added later gets the look once a sibling was drawn.
  TMenuItem* late = Item(u"Late");
  EXPECT_FALSE(Style->Hooked(late));
  Draw(b, false);
  EXPECT_TRUE(Style->Hooked(late));

  Style->SetOverrideOwnerDraw(true);
  Style->SetActive(true);
  EXPECT_TRUE(Style->Hooked(a));

  Style->SetActive(false);
  EXPECT_FALSE(Popup->OwnerDraw());
  for (TMenuItem* i : {a, b, sub, late}) {
    EXPECT_FALSE(i->OnDrawItem) << WideToUtf8(i->Caption());
    EXPECT_FALSE(i->OnMeasureItem) << WideToUtf8(i->Caption());
  }
}

TEST(MenuStyleColours, DarkenAndGrey) {
  struct Row {
    COLORREF In;
    int N;
    COLORREF Dark, Grey;
  } rows[] = {
      {RGB(100, 100, 100), 30, RGB(70, 72, 70), RGB(130, 130, 130)},
      {RGB(10, 250, 20), 50, RGB(0, 202, 0), RGB(143, 143, 143)},
      {RGB(240, 240, 240), -40, RGB(255, 255, 255), RGB(200, 200, 200)},
      {RGB(200, 200, 200), 150, RGB(50, 52, 50), RGB(240, 240, 240)},  // grey's N caps at 100
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ColorToRGB(MenuDarken(static_cast<TColor>(r.In), r.N)), r.Dark) << r.N;
    EXPECT_EQ(ColorToRGB(MenuGrey(static_cast<TColor>(r.In), r.N)), r.Grey) << r.N;
  }
}

// A form whose pop-up menu carries the style.
class TStyledForm : public TTestForm {
public:
  TStyledForm() : TTestForm(Bounds(40, 40, 300, 240)) {
    Popup = new TPopupMenu(this);
    for (const char16_t* c : {u"First", u"-", u"Second", u"Third"}) {
      auto* i = new TMenuItem(this);
      i->SetCaption(c);
      i->OnClick = [this, c](TObject*) { Chosen = c; };
      Popup->Items()->Add(i);
    }
    Popup->Items()->Items(0)->SetChecked(true);
    Style = new TZNMenuStyle(this);
    Style->SetActive(true);
    Done();
  }
  TPopupMenu* Popup;
  TZNMenuStyle* Style;
  WideString Chosen;
};

TEST(MenuStyleOnScreen, PopupDrivenByKeys) {
  auto* f = new TStyledForm;
  // Down, Down: the separator is passed over; the shot is taken from inside
  // the menu loop by a timer, then Enter chooses.
  SetVirtualClock(true);
  TTimer shooter(nullptr);
  shooter.SetInterval(10);
  RECT wr{};
  std::vector<COLORREF> shot;
  shooter.SetOnTimer([&](TObject*) {
    shooter.SetEnabled(false);
    HWND w = FindWindowW(u"#32768", nullptr);
    ASSERT_TRUE(w);
    UpdateWindow(w);
    GetWindowRect(w, &wr);
    shot = fotwin::Headless()->ScreenPixels(wr);
    EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("menustyle_popup.png"), &wr));
    fotwin::InputKey(VK_RETURN, true);
    fotwin::InputKey(VK_RETURN, false);
  });
  fotwin::InputKey(VK_DOWN, true);
  fotwin::InputKey(VK_DOWN, false);
  fotwin::InputKey(VK_DOWN, true);
  fotwin::InputKey(VK_DOWN, false);
  AdvanceClock(20);
  const TPoint at = f->ClientToScreen(TPoint(30, 30));
  f->Popup->Popup(at.X, at.Y);
  SetVirtualClock(false);
  EXPECT_EQ(f->Chosen, u"Second");

  // A column right of the texts: white, then the separator's 4 rows, then
  // the selected item in the selection colour framed above and below.
  ASSERT_FALSE(shot.empty());
  const int ww = wr.right - wr.left;
  auto px = [&](int X, int Y) { return shot.at(static_cast<size_t>(Y * ww + X)); };
  auto column = [&](int Y) { return px(ww - 8, Y); };
  TBitmap m(1, 1);
  int w1 = 0, h1 = 0;
  f->Style->MeasureItem(f->Popup->Items()->Items(0), m.Canvas(), w1, h1);
  const COLORREF white = Rgb(f->Style->Color()), select = Rgb(f->Style->SelectColor());
  const COLORREF border = Rgb(f->Style->SelectBorderColor());
  // Items start inside the window's border and margin.
  const int left = 3, first = 3, second = first + h1 + 4;
  EXPECT_EQ(column(first + 2), white);
  EXPECT_EQ(column(second + 1), border);
  EXPECT_EQ(column(second + 3), select);
  EXPECT_EQ(column(second + h1 - 1), border);
  EXPECT_EQ(column(second + h1 + 2), white);  // Third
  EXPECT_EQ(column(second - 2), Rgb(f->Style->SeparatorColor()));
  // The icon column in the bar colour, with the first item's check mark.
  EXPECT_EQ(px(3, first + 20), Rgb(clBtnFace));
  const int markTop = first + (h1 + 1 - 10) / 2;
  EXPECT_EQ(px(left + 7, markTop), Rgb(f->Style->CheckedColor()));
  EXPECT_EQ(px(left + 6, markTop), Rgb(clBtnFace));
  delete f;
  Pump();
}

}  // namespace
