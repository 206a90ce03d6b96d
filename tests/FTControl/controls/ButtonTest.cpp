// The skinned push buttons: where caption and glyph go, the faces a state
// draws, the dialog keys of the dialog button, the groups and sticky Down of
// the picture button, and the word-wrapped caption cut to fit.
#include <gtest/gtest.h>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNSkinButton.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255), Grey = RGB(128, 128, 128);
constexpr COLORREF Yellow = RGB(255, 255, 0), Cyan = RGB(0, 255, 255);

class Buttons : public ::testing::Test {
protected:
  void SetUp() override {
    // Faces 24 x 22: normal red, hot green, down blue, disabled grey; a
    // yellow 10 x 8 face and a cyan 12 x 12 glyph.
    Skin.Picture("faces.bmp", 130, 22, [](int x, int y) {
      if (x < 96) {
        const COLORREF c[] = {Red, Green, Blue, Grey};
        return c[x / 24];
      }
      if (x < 106) return y < 8 ? Yellow : Red;
      return y < 12 ? Cyan : Red;
    });
    const std::string four = State(0, 0, 24, 22) + State(24, 0, 24, 22) + State(48, 0, 24, 22) + State(72, 0, 24, 22);
    Skin.File("Button", "<Item name='Button'><graphic name='faces.bmp'/><Part id='0'>" + four + "</Part></Item>");
    Skin.File("Tool", "<Item name='Tool'><graphic name='faces.bmp'/>"
                      "<Part id='0' FillMode='none'>" + State(96, 0, 10, 8) + "</Part>"
                      "<Part id='1' FillMode='stretch'>" + State(96, 0, 10, 8) + "</Part>"
                      "<Part id='2'>" + State(106, 0, 12, 12) + "</Part></Item>");
    F = new TTestForm(Bounds(60, 60, 300, 200));
    F->SetBorderStyle(bsNone);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  TZNButton* NewButton(int X, int Y, const WideString& Caption = u"OK") {
    auto* b = new TZNButton(F);
    b->SetParent(F);
    b->SetLeft(X);
    b->SetTop(Y);
    b->SetCaption(Caption);
    return b;
  }
  TZNSkinButton* NewTool(int X, int Y) {
    auto* b = new TZNSkinButton(F);
    b->SetParent(F);
    b->SetBounds(X, Y, 40, 30);
    return b;
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(Buttons, CaptionAndGlyphPlaces) {
  TZNButton* b = NewButton(10, 10);
  F->Done();
  ASSERT_EQ(b->Width(), 75);
  ASSERT_EQ(b->Height(), 22);
  struct Row {
    TZNButtonLayout Layout;
    TAlignment Align;
    TVerticalAlignment VAlign;
    int TW, TH, GW, GH;
    bool Pressed;
    int GlyphLeft, GlyphTop, TextLeft, TextTop;
  } rows[] = {
      // Centred caption without glyph; one pixel further while pressed.
      {blGlyphLeft, taCenter, taVerticalCenter, 15, 13, 0, 0, false, 30, 11, 30, 4},
      {blGlyphLeft, taCenter, taVerticalCenter, 15, 13, 0, 0, true, 31, 12, 31, 5},
      // A caption without glyph gets no spacing: 20 wide starts at (75 - 20) / 2.
      {blGlyphLeft, taCenter, taVerticalCenter, 20, 13, 0, 0, false, 27, 11, 27, 4},
      // Glyph on top, aligned to the top: margin and offset, then glyph and spacing.
      {blGlyphTop, taCenter, taAlignTop, 15, 5, 8, 6, true, 34, 5, 31, 5 + 6 + 4},
      // Glyph left of a centred caption with the spacing between them.
      {blGlyphLeft, taCenter, taVerticalCenter, 15, 13, 16, 16, false, 20, 3, 40, 4},
  };
  for (const Row& r : rows) {
    b->SetLayout(r.Layout);
    b->SetAlignment(r.Align);
    b->SetVerticalAlignment(r.VAlign);
    if (r.Pressed) Press(b, 5, 5);
    ASSERT_EQ(b->Pressed() && b->Hot(), r.Pressed);
    TGlyphTextPlaces p = b->CalcPlaces(r.TW, r.TH, r.GW, r.GH);
    if (r.Pressed) Release();
    SCOPED_TRACE(std::to_string(r.Layout) + " " + std::to_string(r.TW) + " pressed " + std::to_string(r.Pressed));
    EXPECT_EQ(p.GlyphLeft, r.GlyphLeft);
    EXPECT_EQ(p.GlyphTop, r.GlyphTop);
    EXPECT_EQ(p.TextLeft, r.TextLeft);
    EXPECT_EQ(p.TextTop, r.TextTop);
  }
  // A 60-wide button: the 20-wide caption starts at 20.
  b->SetWidth(60);
  b->SetLayout(blGlyphLeft);
  b->SetVerticalAlignment(taVerticalCenter);
  EXPECT_EQ(b->CalcPlaces(20, 13, 0, 0).TextLeft, 20);
  // The drawn caption lies where the layout puts it.
  b->Repaint();
  Pump();
  const TRect cr = b->CaptionRect();
  EXPECT_EQ(cr.Left, (60 - cr.Width()) / 2);
  EXPECT_EQ(cr.Top, (22 - cr.Height()) / 2);
}

TEST_F(Buttons, FaceStatesFromTheSkin) {
  TZNButton* b = NewButton(10, 10, u"");
  TZNButton* off = NewButton(100, 10, u"");
  off->SetEnabled(false);
  F->Done();
  ASSERT_NE(b->FacePart(), nullptr);
  EXPECT_EQ(At(b, 40, 11), Red);
  EXPECT_EQ(At(off, 40, 11), Grey);
  MoveTo(b, 40, 11);
  EXPECT_TRUE(b->Hot());
  EXPECT_EQ(At(b, 40, 11), Green);
  Press(b, 40, 11);
  EXPECT_EQ(At(b, 40, 11), Blue);
  // Moved off while held: not hot, so the face is the normal one.
  MoveTo(b, 200, 150);
  EXPECT_FALSE(b->Hot());
  EXPECT_EQ(At(b, 40, 11), Red);
  Release();
  EXPECT_FALSE(b->Pressed());
  // Without the face part the plain face is drawn.
  b->SetSkin(u"Missing", 0);
  Pump();
  EXPECT_EQ(b->FacePart(), nullptr);
  EXPECT_NE(At(b, 40, 11), Red);
}

TEST_F(Buttons, KeysAndModalResult) {
  TEdit* edit = new TEdit(F);
  edit->SetParent(F);
  edit->SetBounds(10, 100, 100, 22);
  TZNButton* ok = NewButton(10, 10, u"&OK");
  TZNButton* cancel = NewButton(100, 10, u"Cancel");
  TZNButton* other = NewButton(190, 10, u"Other");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  int okClicks = 0, cancelClicks = 0, otherClicks = 0;
  ok->OnClick = [&](TObject*) { ++okClicks; };
  cancel->OnClick = [&](TObject*) { ++cancelClicks; };
  other->OnClick = [&](TObject*) { ++otherClicks; };
  F->Done();
  edit->SetFocus();
  Pump();
  struct Row {
    const char* What;
    std::vector<int> Modifiers;
    int Key;
    int Ok, Cancel, Other;
  } rows[] = {
      {"Enter goes to the default button", {}, VK_RETURN, 1, 0, 0},
      {"Ctrl+Enter goes nowhere", {VK_CONTROL}, VK_RETURN, 0, 0, 0},
      {"Shift+Enter goes nowhere", {VK_SHIFT}, VK_RETURN, 0, 0, 0},
      {"Escape goes to the cancel button", {}, VK_ESCAPE, 0, 1, 0},
      {"Alt+Escape goes nowhere", {VK_MENU}, VK_ESCAPE, 0, 0, 0},
  };
  for (const Row& r : rows) {
    okClicks = cancelClicks = otherClicks = 0;
    Chord(r.Modifiers, r.Key);
    EXPECT_EQ(okClicks, r.Ok) << r.What;
    EXPECT_EQ(cancelClicks, r.Cancel) << r.What;
    EXPECT_EQ(otherClicks, r.Other) << r.What;
  }
  EXPECT_EQ(F->ModalResult(), mrCancel) << "the last click's result";

  // The focused button is the active one: Enter clicks it, not the default.
  other->SetFocus();
  Pump();
  EXPECT_TRUE(other->Active());
  EXPECT_FALSE(ok->Active()) << "another button has the focus";
  okClicks = otherClicks = 0;
  Key(VK_RETURN);
  EXPECT_EQ(otherClicks, 1);
  EXPECT_EQ(okClicks, 0);
  EXPECT_EQ(F->ModalResult(), mrNone) << "its own result";

  // Space: pressed on the way down, clicked on the way up.
  otherClicks = 0;
  KeyEvent(VK_SPACE, true);
  EXPECT_TRUE(other->Pressed());
  EXPECT_EQ(otherClicks, 0);
  KeyEvent(VK_SPACE, false);
  EXPECT_FALSE(other->Pressed());
  EXPECT_EQ(otherClicks, 1);

  // The accelerator of the caption, from anywhere on the form.
  edit->SetFocus();
  Pump();
  okClicks = 0;
  Chord({VK_MENU}, 'O');
  EXPECT_EQ(okClicks, 1);
  // A disabled button takes no key.
  ok->SetEnabled(false);
  okClicks = 0;
  Key(VK_RETURN);
  Chord({VK_MENU}, 'O');
  EXPECT_EQ(okClicks, 0);
  EXPECT_FALSE(ok->Active());
}

TEST_F(Buttons, ClickReleasedOutsideDoesNothing) {
  TZNButton* b = NewButton(10, 10);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  F->Done();
  Press(b, 10, 10);
  EXPECT_TRUE(b->Focused());
  EXPECT_TRUE(b->Active());
  MoveTo(b, 150, 150);
  Release();
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(b->Pressed());
  ClickAt(b, 10, 10);
  ClickAt(b, 10, 10);
  EXPECT_EQ(clicks, 2) << "quick clicks are two clicks, not a double click";
}

TEST_F(Buttons, DisabledBitmapGlyphIsGrey) {
  TZNButton* b = NewButton(10, 10, u"");
  b->SetSkin(u"Missing", 0);
  TBitmap bmp(16, 16);
  bmp.SetPixelFormat(pf24bit);
  bmp.Canvas()->Brush()->SetColor(clRed);
  bmp.Canvas()->FillRect(Rect(0, 0, 16, 16));
  TPicture pic;
  pic.SetGraphic(&bmp);
  b->SetGlyph(&pic);
  int w = 0, h = 0;
  b->GetGlyphSize(w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  F->Done();
  // Enabled: the red glyph centred (75 - 16) / 2, (22 - 16) / 2.
  EXPECT_EQ(At(b, 29 + 8, 3 + 8), Red);
  b->SetEnabled(false);
  Pump();
  const COLORREF g = At(b, 29 + 8, 3 + 8);
  EXPECT_TRUE(IsGrey(g)) << std::hex << g;
  EXPECT_EQ(g, RGB(77 * 255 / 256 + 1, 77 * 255 / 256 + 1, 77 * 255 / 256 + 1)) << "red's luminance";
  for (int x : {29, 29 + 15}) EXPECT_EQ(At(b, x, 3), g) << "the glyph's corners";
  EXPECT_NE(At(b, 28, 11), g) << "16 wide, not more";
  EXPECT_NE(At(b, 29 + 16, 11), g);
  // A picture without a graphic clears the glyph.
  TPicture empty;
  b->SetGlyph(&empty);
  EXPECT_FALSE(b->HasGlyph());
}

TEST_F(Buttons, SkinButtonFaceAndGlyphSize) {
  TZNSkinButton* centred = NewTool(10, 10);
  centred->SetSkin(u"Tool", 0);
  centred->SetStretch(true);  // stored only: the part's fill mode decides
  TZNSkinButton* stretched = NewTool(60, 10);
  stretched->SetSkin(u"Tool", 1);
  TZNSkinButton* glyph = NewTool(110, 10);
  glyph->SetGlyphSkin(u"Tool", 2);
  F->Done();
  EXPECT_FALSE(centred->FaceStretch());
  EXPECT_TRUE(stretched->FaceStretch());
  // 40 x 30 with a 10 x 8 face: at (15, 11).
  EXPECT_EQ(At(centred, 15, 11), Yellow);
  EXPECT_EQ(At(centred, 24, 18), Yellow);
  EXPECT_NE(At(centred, 14, 11), Yellow);
  EXPECT_NE(At(centred, 25, 11), Yellow);
  EXPECT_EQ(At(stretched, 0, 0), Yellow);
  EXPECT_EQ(At(stretched, 39, 29), Yellow);
  // The glyph part alone: its 12 x 12 state drawn at its natural size,
  // centred, over the plain face.
  int w = 0, h = 0;
  glyph->GetGlyphSize(w, h);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(At(glyph, 14, 9), Cyan);
  EXPECT_EQ(At(glyph, 25, 20), Cyan);
  // A 32 x 16 bitmap glyph is measured by the picture.
  TBitmap bmp(32, 16);
  TPicture pic;
  pic.SetGraphic(&bmp);
  glyph->SetGlyph(&pic);
  glyph->GetGlyphSize(w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
}

TEST_F(Buttons, GroupsAndStickyDown) {
  TZNSkinButton* a = NewTool(10, 10);
  TZNSkinButton* b = NewTool(60, 10);
  TZNSkinButton* plain = NewTool(110, 10);
  TZNSkinButton* other = NewTool(160, 10);  // another group
  for (TZNSkinButton* x : {a, b}) {
    x->SetExclusive(true);
    x->SetGroupIndex(1);
  }
  other->SetExclusive(true);
  other->SetGroupIndex(2);
  int clicks = 0;
  a->OnClick = [&](TObject*) { ++clicks; };
  plain->OnClick = [&](TObject*) { ++clicks; };
  F->Done();
  ClickAt(a, 5, 5);
  EXPECT_TRUE(a->Down());
  EXPECT_EQ(a->State(), TZNSkinButton::bsHeldDown);
  ClickAt(a, 5, 5);
  EXPECT_TRUE(a->Down()) << "clicking an exclusive Down button leaves it Down";
  EXPECT_EQ(clicks, 2);
  ClickAt(other, 5, 5);
  EXPECT_TRUE(a->Down()) << "another group";
  ClickAt(b, 5, 5);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down()) << "released by its group";
  EXPECT_EQ(a->State(), TZNSkinButton::bsUp);
  EXPECT_TRUE(other->Down());

  // Not exclusive: Down only from code, up again by a click.
  clicks = 0;
  ClickAt(plain, 5, 5);
  EXPECT_FALSE(plain->Down());
  plain->SetDown(true);
  EXPECT_EQ(plain->State(), TZNSkinButton::bsHeldDown);
  ClickAt(plain, 5, 5);
  EXPECT_FALSE(plain->Down());
  EXPECT_EQ(clicks, 2);

  // Pressed, moved out and released: no click; the look follows the pointer.
  clicks = 0;
  Press(plain, 5, 5);
  EXPECT_EQ(plain->State(), TZNSkinButton::bsPressed);
  MoveTo(plain, 5, 60);
  EXPECT_EQ(plain->State(), TZNSkinButton::bsUp);
  MoveTo(plain, 5, 30);  // the bottom row still counts as inside
  EXPECT_EQ(plain->State(), TZNSkinButton::bsPressed);
  MoveTo(plain, 40, 5);
  EXPECT_EQ(plain->State(), TZNSkinButton::bsUp);
  Release();
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(plain->IsDragging());

  // AllowAllUp travels through the group.
  a->SetAllowAllUp(true);
  EXPECT_TRUE(b->AllowAllUp());
}

TEST_F(Buttons, WordWrapCutsWordsButKeepsALine) {
  TZNSkinButton* b = NewTool(10, 10);
  b->SetWordWrap(true);
  b->Font()->SetName(u"DejaVu Sans");
  b->Font()->SetSize(9);  // in points: the font's Height is negative
  ASSERT_LT(b->Font()->Height(), 0);
  F->Done();
  TBitmap probe(10, 10);
  probe.Canvas()->Font()->Assign(b->Font());
  const int line = probe.Canvas()->TextHeight(u"Wg");
  const int wide = probe.Canvas()->TextWidth(u"Alpha Beta") + 4;
  struct Row {
    int Width, Height;
    const char16_t* Caption;
    const char16_t* Drawn;
  } rows[] = {
      // Three lines' worth in room for two: the last word goes.
      {probe.Canvas()->TextWidth(u"Gamma") + 4, line * 2 + 1, u"Alpha Beta Gamma", u"Alpha Beta"},
      // Everything fits.
      {wide * 3, line + 2, u"Alpha Beta Gamma", u"Alpha Beta Gamma"},
      // Room for less than a line: the first line stays.
      {wide, line - 4, u"Alpha Beta Gamma", u"Alpha Beta"},
      {probe.Canvas()->TextWidth(u"Gamma") + 4, line - 4, u"Alpha Beta Gamma", u"Alpha"},
  };
  for (const Row& r : rows) {
    b->SetBounds(10, 10, r.Width, r.Height);
    b->SetCaption(r.Caption);
    b->Repaint();
    Pump();
    EXPECT_EQ(b->DrawnCaption(), WideString(r.Drawn)) << r.Width << " x " << r.Height;
  }
}

TEST_F(Buttons, SkinChangeRebindsTheParts) {
  TZNButton* b = NewButton(10, 10, u"");
  F->Done();
  ASSERT_NE(b->FacePart(), nullptr);
  EXPECT_EQ(At(b, 40, 11), Red);
  // The face of a new skin: the normal state is cyan now.
  Skin.File("Button", "<Item name='Button'><graphic name='faces.bmp'/><Part id='0'>" + State(106, 0, 12, 12) +
                          "</Part></Item>");
  SkinEngine->Clear();
  Pump();
  ASSERT_NE(b->FacePart(), nullptr);
  EXPECT_EQ(b->FacePart()->GetWidth(), 12);
  EXPECT_EQ(At(b, 40, 11), Cyan);
}

}  // namespace
