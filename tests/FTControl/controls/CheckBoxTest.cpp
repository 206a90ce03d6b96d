// Check boxes, radio buttons and group boxes: where glyph and caption go,
// the glyphs of the skin and of the platform, Space against a click, groups
// of radio buttons, the silent right button, the auto size, the engraved
// disabled caption, and the group box's frame and client area.
#include <gtest/gtest.h>

#include "FTControl/ZNCheckBox.h"
#include "FTControl/ZNGroupBox.h"
#include "FTControl/ZNRadioButton.h"
#include "FTControl/ZNPanel.h"
#include "platform/vcl/Themes.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255), Grey = RGB(128, 128, 128);
constexpr COLORREF Navy = RGB(0, 0, 128), Olive = RGB(128, 128, 0), Purple = RGB(128, 0, 128);
constexpr COLORREF Teal = RGB(0, 128, 128);

class Checks : public ::testing::Test {
protected:
  void SetUp() override {
    // 13 x 13 glyphs: checked normal red, hot green, down blue, disabled
    // grey; unchecked normal navy, hot olive, down purple, disabled teal.
    Skin.Picture("glyphs.bmp", 104, 13, [](int x, int) {
      const COLORREF c[] = {Red, Green, Blue, Grey, Navy, Olive, Purple, Teal};
      return c[x / 13];
    });
    auto four = [](int From) {
      std::string s;
      for (int i = 0; i < 4; ++i) s += State(From + i * 13, 0, 13, 13);
      return s;
    };
    const std::string parts = "<graphic name='glyphs.bmp'/><Part id='0'>" + four(0) + "</Part><Part id='1'>" +
                              four(52) + "</Part>";
    Skin.File("Checks", "<Item name='CheckBox'>" + parts + "</Item><Item name='RadioButton'>" + parts + "</Item>");
    Skin.Picture("frame.bmp", 30, 30, [](int x, int y) {
      return x < 2 || y < 2 || x >= 28 || y >= 28 ? Blue : RGB(250, 250, 250);
    });
    Skin.File("GroupBox", "<Item name='GroupBox'><graphic name='frame.bmp'/><Part id='0'>"
                          "<State Left='0' Top='0' Width='30' Height='30'><Margins Left='3' Top='3' Right='3' "
                          "Bottom='3'/></State></Part></Item>");
    ASSERT_TRUE(SkinEngine->LoadSkinFile(u"Checks"));
    F = new TTestForm(Bounds(60, 60, 400, 300));
    F->SetBorderStyle(bsNone);
    F->SetColor(clLime);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  template <class T>
  T* Add(TWinControl* Parent, int X, int Y, const WideString& Caption, bool AutoSize = false) {
    auto* c = new T(F);
    c->SetParent(Parent);
    c->SetAutoSize(AutoSize);
    c->SetCaption(Caption);
    c->SetBounds(X, Y, AutoSize ? c->Width() : 121, AutoSize ? c->Height() : 17);
    return c;
  }
  // Screen pixels of a control's client rectangle.
  static std::vector<COLORREF> Pixels(TControl* C) {
    const TPoint p = C->ClientToScreen(TPoint(0, 0));
    return fotwin::Headless()->ScreenPixels(RECT{p.X, p.Y, p.X + C->Width(), p.Y + C->Height()});
  }
  static void Shot(TControl* C, const std::string& Name) {
    const TPoint p = C->ClientToScreen(TPoint(0, 0));
    RECT r{p.X, p.Y, p.X + C->Width(), p.Y + C->Height()};
    fotwin::Headless()->SaveScreenshot(OutPath(Name), &r);
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(Checks, GlyphAndCaptionPlaces) {
  auto* box = Add<TZNCheckBox>(F, 10, 10, u"Check");
  auto* left = Add<TZNCheckBox>(F, 10, 40, u"Left of the glyph");
  left->SetAlignment(taLeftJustify);
  auto* radio = Add<TZNRadioButton>(F, 10, 80, u"Radio");
  radio->SetHeight(34);
  F->Done();
  ASSERT_EQ(box->Width(), 121);
  ASSERT_EQ(box->Height(), 17);
  // 13 x 13 glyph, centred layout: glyph at (0, 2), caption from 17, moved
  // down by half the height the caption leaves.
  const TCheckPlaces& p = box->Places();
  EXPECT_EQ(p.Glyph, Rect(0, 2, 13, 15));
  EXPECT_EQ(p.CaptionArea.Left, 17);
  ASSERT_GT(p.TextHeight, 0);
  EXPECT_EQ(p.CaptionArea.Top, (17 - p.TextHeight) / 2);
  // The unchecked normal glyph is on the screen where the layout put it.
  EXPECT_EQ(At(box, 6, 8), Navy);
  EXPECT_EQ(At(box, 6, 1), static_cast<COLORREF>(RGB(0, 255, 0))) << "the parent's lime above the glyph";
  Shot(box, "checkbox.png");
  // Glyph right of the caption: the caption ends Spacing left of it.
  EXPECT_EQ(left->Places().Glyph.Left, 121 - 13);
  EXPECT_EQ(left->Places().CaptionArea.Right, 121 - 13 - 4);
  EXPECT_EQ(At(left, 114, 8), Navy);
  // A radio button 34 high: the glyph stays centred (top 10) for every layout.
  for (TTextLayout layout : {tlTop, tlCenter, tlBottom}) {
    radio->SetLayout(layout);
    radio->Repaint();
    EXPECT_EQ(radio->Places().Glyph.Top, 10) << layout;
    const int th = radio->Places().TextHeight;
    const int want = layout == tlTop ? 0 : layout == tlCenter ? (34 - th) / 2 : 34 - th;
    EXPECT_EQ(radio->Places().CaptionArea.Top, want) << layout;
  }
  EXPECT_EQ(At(radio, 6, 16), Navy);
  Shot(radio, "radiobutton.png");
}

TEST_F(Checks, StatesPickTheGlyph) {
  auto* box = Add<TZNCheckBox>(F, 10, 10, u"Check");
  auto* off = Add<TZNCheckBox>(F, 10, 40, u"Off");
  off->SetEnabled(false);
  F->Done();
  EXPECT_EQ(At(off, 6, 8), Teal);
  MoveTo(box, 60, 8);
  EXPECT_TRUE(box->Hot());
  EXPECT_EQ(At(box, 6, 8), Olive);
  Press(box, 60, 8);
  EXPECT_TRUE(box->Pressed());
  EXPECT_EQ(At(box, 6, 8), Purple);
  Release();
  EXPECT_FALSE(box->Pressed());
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(At(box, 6, 8), Green) << "checked and still hot";
  MoveTo(box, 300, 200);
  EXPECT_EQ(At(box, 6, 8), Red);
  // Disabling drops hot and pressed.
  MoveTo(box, 60, 8);
  box->SetEnabled(false);
  EXPECT_FALSE(box->Hot());
  Pump();
  EXPECT_EQ(At(box, 6, 8), Grey);
}

TEST_F(Checks, SpaceTogglesWithoutClickMouseWithClick) {
  auto* box = Add<TZNCheckBox>(F, 10, 10, u"Check");
  auto* radio = Add<TZNRadioButton>(F, 10, 40, u"Radio");
  int boxClicks = 0, radioClicks = 0;
  box->OnClick = [&](TObject*) { ++boxClicks; };
  radio->OnClick = [&](TObject*) { ++radioClicks; };
  F->Done();
  box->SetFocus();
  Pump();
  KeyEvent(VK_SPACE, true);
  EXPECT_TRUE(box->Pressed());
  EXPECT_FALSE(box->Checked());
  KeyEvent(VK_SPACE, false);
  EXPECT_FALSE(box->Pressed());
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(boxClicks, 0);
  ClickAt(box, 30, 8);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(boxClicks, 1);
  EXPECT_TRUE(box->Focused()) << "the press takes the focus";
  // The radio button: Space checks it, again it stays checked; no OnClick.
  radio->SetFocus();
  Pump();
  Key(VK_SPACE);
  Key(VK_SPACE);
  EXPECT_TRUE(radio->Checked());
  EXPECT_EQ(radioClicks, 0);
  ClickAt(radio, 30, 8);
  EXPECT_TRUE(radio->Checked());
  EXPECT_EQ(radioClicks, 1);
  // The caption's accelerator: focus and toggle for the check box, only the
  // focus for the radio button.
  box->SetCaption(u"&Keep");
  radio->SetCaption(u"&Radio");
  radio->SetChecked(false);
  box->SetChecked(false);
  Chord({VK_MENU}, 'K');
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(box->Focused());
  Chord({VK_MENU}, 'R');
  EXPECT_TRUE(radio->Focused());
  EXPECT_FALSE(radio->Checked());
  EXPECT_EQ(boxClicks, 1);
}

TEST_F(Checks, RadioGroupsAndTabStops) {
  auto* panel = new TZNPanel(F);
  panel->SetParent(F);
  panel->SetBounds(200, 10, 150, 100);
  TZNRadioButton* a = Add<TZNRadioButton>(F, 10, 10, u"A");
  TZNRadioButton* b = Add<TZNRadioButton>(F, 10, 30, u"B");
  TZNRadioButton* c = Add<TZNRadioButton>(F, 10, 50, u"C");
  TZNRadioButton* other = Add<TZNRadioButton>(F, 10, 70, u"Other group");
  other->SetGroupIndex(1);
  TZNRadioButton* elsewhere = Add<TZNRadioButton>(panel, 10, 10, u"Elsewhere");
  F->Done();
  other->SetChecked(true);
  elsewhere->SetChecked(true);
  a->SetChecked(true);
  ClickAt(b, 5, 8);
  EXPECT_FALSE(a->Checked());
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(c->Checked());
  EXPECT_TRUE(other->Checked()) << "another GroupIndex";
  EXPECT_TRUE(elsewhere->Checked()) << "another parent";
  // The checked one is its group's only tab stop, C included though it was
  // never checked; the other group keeps its own.
  EXPECT_TRUE(b->TabStop());
  EXPECT_FALSE(a->TabStop());
  EXPECT_FALSE(c->TabStop());
  EXPECT_TRUE(other->TabStop());
  EXPECT_EQ(At(b, 6, 8), Green);
  EXPECT_EQ(At(a, 6, 8), Navy);
}

TEST_F(Checks, RadioIgnoresOtherButtonsAndWhenDisabled) {
  auto* radio = Add<TZNRadioButton>(F, 10, 10, u"Radio");
  std::vector<TMouseButton> downs;
  radio->OnMouseDown = [&](TObject*, TMouseButton B, TShiftState, int, int) { downs.push_back(B); };
  F->Done();
  ClickAt(radio, 20, 8, 1);  // right
  EXPECT_TRUE(downs.empty());
  EXPECT_FALSE(radio->Checked());
  radio->SetEnabled(false);
  ClickAt(radio, 20, 8);
  EXPECT_TRUE(downs.empty());
  EXPECT_FALSE(radio->Checked());
  radio->SetEnabled(true);
  ClickAt(radio, 20, 8);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], mbLeft);
  EXPECT_TRUE(radio->Checked());
}

TEST_F(Checks, AutoSizeAroundGlyphAndCaption) {
  auto* box = Add<TZNCheckBox>(F, 10, 10, u"", true);
  auto* plain = Add<TZNCheckBox2>(F, 10, 60, u"", true);
  F->Done();
  const WideString caption = u"Fifty px";
  box->SetCaption(caption);
  plain->SetCaption(caption);
  TCanvas c;
  HDC dc = GetDC(nullptr);
  c.SetHandle(dc);
  c.Font()->Assign(box->Font());
  const SIZE text = c.TextExtent(caption);
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  // Glyph 13, spacing 4, the caption and one pixel; height the caption's + 2.
  EXPECT_EQ(box->Width(), 13 + 4 + text.cx + 1);
  EXPECT_EQ(box->Height(), std::max<int>(text.cy + 2, 13));
  EXPECT_EQ(box->Left(), 10);
  // Larger spacing widens it; the windowless one (its item loaded) the same.
  box->SetSpacing(10);
  EXPECT_EQ(box->Width(), 13 + 10 + text.cx + 1);
  EXPECT_EQ(plain->Width(), 13 + 4 + text.cx + 1);
  // With a skin whose glyph is missing the windowless box has no glyph.
  SkinEngine->Clear();
  plain->Perform(WM_SKINCHANGED, 0, 0);
  EXPECT_EQ(plain->SkinItem(), nullptr);
  EXPECT_EQ(plain->Width(), 0 + 4 + text.cx + 1);
}

TEST_F(Checks, DisabledCaptionEngraved) {
  auto* box = Add<TZNCheckBox>(F, 10, 10, u"WWWW");
  box->Font()->SetSize(20);  // stems wide enough for whole pixels of each colour
  box->SetBounds(10, 10, 150, 40);
  F->Done();
  auto count = [&](COLORREF Want) {
    int n = 0;
    for (COLORREF p : Pixels(box)) n += p == Want;
    return n;
  };
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  EXPECT_EQ(count(shadow), 0);
  EXPECT_EQ(count(light), 0);
  box->SetEnabled(false);
  Pump();
  EXPECT_GT(count(shadow), 5);
  EXPECT_GT(count(light), 5);
  // The highlight lies one pixel down and right of the shadow drawn over
  // it: it shows first in the lowest rows.
  const std::vector<COLORREF> px = Pixels(box);
  int lowShadow = -1, lowLight = -1;
  for (size_t i = 0; i < px.size(); ++i) {
    const int y = static_cast<int>(i) / box->Width();
    if (px[i] == shadow) lowShadow = std::max(lowShadow, y);
    if (px[i] == light) lowLight = std::max(lowLight, y);
  }
  EXPECT_EQ(lowLight, lowShadow + 1);
  Shot(box, "checkbox-disabled.png");
}

TEST_F(Checks, PlatformGlyphsWithoutSkin) {
  SkinEngine->Clear();  // the glyphs live in "Checks", which nothing loads again
  auto* box = Add<TZNCheckBox>(F, 10, 10, u"Plain");
  auto* radio = Add<TZNRadioButton>(F, 10, 40, u"Plain");
  F->Done();
  ASSERT_EQ(box->SkinItem(), nullptr);
  ASSERT_EQ(radio->SkinItem(), nullptr);
  EXPECT_EQ(box->GlyphSize().cx, 13);
  auto glyph = [](TControl* C) {
    const TPoint p = C->ClientToScreen(TPoint(0, 2));
    return fotwin::Headless()->ScreenPixels(RECT{p.X, p.Y, p.X + 13, p.Y + 13});
  };
  const auto boxOff = glyph(box), radioOff = glyph(radio);
  box->SetChecked(true);
  radio->SetChecked(true);
  Pump();
  EXPECT_NE(glyph(box), boxOff);
  EXPECT_NE(glyph(radio), radioOff);
  EXPECT_NE(glyph(radio), glyph(box)) << "a round glyph, not the check box's";
  // The classic look draws them as well.
  const fotwin::TSystemVersion v = fotwin::SystemVersion();
  fotwin::TSystemVersion classic = v;
  classic.Themes = false;
  fotwin::SetSystemVersion(classic);
  F->Repaint();
  EXPECT_NE(glyph(radio), radioOff);
  Shot(radio, "radiobutton-classic.png");
  fotwin::SetSystemVersion(v);
}

TEST_F(Checks, GroupBoxFrameCaptionAndClientArea) {
  auto* g = new TZNGroupBox(F);
  g->SetParent(F);
  g->SetBounds(10, 10, 200, 120);
  g->SetCaption(u"Group");
  auto* child = new TZNPanel(F);
  child->SetParent(g);
  child->SetAlign(alClient);
  child->SetColor(clYellow);
  F->Done();
  ASSERT_NE(g->FramePart(), nullptr);
  TCanvas c;
  HDC dc = GetDC(nullptr);
  c.SetHandle(dc);
  c.Font()->Assign(g->Font());
  const int zero = c.TextHeight(u"0");
  const SIZE text = c.TextExtent(u"Group");
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  // Children below the caption's height, inset by 2 with the 3-D look.
  EXPECT_EQ(child->Left(), 2);
  EXPECT_EQ(child->Top(), zero + 2);
  EXPECT_EQ(child->Width(), 200 - 4);
  g->SetCtl3D(false);
  EXPECT_EQ(child->Top(), zero + 1);
  EXPECT_EQ(child->Left(), 1);
  // The caption at (8, 0); the frame from half its height, cut around it.
  EXPECT_EQ(g->CaptionRect(), Bounds(8, 0, text.cx, text.cy));
  EXPECT_EQ(g->FrameRect().Top, text.cy / 2);
  child->SetAlign(alNone);
  child->SetBounds(40, 60, 10, 10);
  g->Repaint();
  const int edge = text.cy / 2;
  EXPECT_EQ(At(g, 4, edge), Blue);
  EXPECT_EQ(At(g, 150, edge + 1), Blue);
  EXPECT_NE(At(g, 8 + text.cx / 2, edge), Blue) << "the caption stands in a gap of the frame";
  EXPECT_NE(At(g, 7, edge), Blue) << "the gap is two pixels wider on each side";
  Shot(g, "groupbox.png");
  // Without the skin the etched frame: shadow with highlight inside.
  std::filesystem::remove(Skin.Dir / "GroupBox.xml");
  SkinEngine->Clear();
  g->Perform(WM_SKINCHANGED, 0, 0);
  EXPECT_EQ(g->FramePart(), nullptr);
  g->SetCtl3D(true);
  g->Repaint();
  const int zeroEdge = zero / 2;
  EXPECT_EQ(At(g, 100, zeroEdge), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(At(g, 100, zeroEdge + 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  Shot(g, "groupbox-plain.png");
}

TEST_F(Checks, WindowlessCheckBox) {
  auto* box = Add<TZNCheckBox2>(F, 10, 10, u"Show all", true);
  int clicks = 0;
  box->OnClick = [&](TObject*) { ++clicks; };
  F->Done();
  ASSERT_NE(box->SkinItem(), nullptr);
  EXPECT_EQ(At(box, 6, box->Height() / 2), Navy);
  Press(box, 30, 5);
  EXPECT_TRUE(box->Pressed());
  EXPECT_EQ(At(box, 6, box->Height() / 2), Purple);
  Release();
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(clicks, 1);
  MoveTo(box, 300, 200);
  EXPECT_EQ(At(box, 6, box->Height() / 2), Red);
  box->SetTransparent(true);
  Shot(box, "checkbox2.png");
}

}  // namespace
