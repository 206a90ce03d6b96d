// Actions linked to controls; the label's text drawing (accelerators,
// ellipses, layout, the disabled look, auto size); the image's picture
// placement, transparency and canvas.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;
using vcltest::Pump;

namespace {

class Actions : public vcltest::TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    F->SetColor(clWhite);
  }
};

TEST_F(Actions, LinkCopiesTheActionWhileTheControlFollowsIt) {
  auto* list = new TActionList(F);
  auto* a = new TAction(F);
  a->SetActionList(list);
  a->SetCaption(u"保存(&S)");
  a->SetHint(u"save the album");
  int executed = 0;
  a->SetOnExecute([&](TObject*) { ++executed; });
  auto* c = new TEdit(F);
  c->SetParent(F);
  F->DoneShown();
  c->SetAction(a);
  EXPECT_EQ(c->Caption(), u"保存(&S)");
  EXPECT_EQ(c->Hint(), u"save the album");
  // Changes of the action reach the control.
  a->SetEnabled(false);
  EXPECT_FALSE(c->Enabled());
  a->SetCaption(u"另存");
  EXPECT_EQ(c->Caption(), u"另存");
  a->SetVisible(false);
  EXPECT_FALSE(c->Visible());
  a->SetVisible(true);
  // A click runs the action while enabled, and not when disabled.
  c->Click();
  EXPECT_EQ(executed, 0);
  a->SetEnabled(true);
  c->Click();
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(a->ActionComponent(), nullptr);
  // The control's own OnClick wins.
  int own = 0;
  c->OnClick = [&](TObject*) { ++own; };
  c->Click();
  EXPECT_EQ(own, 1);
  EXPECT_EQ(executed, 1);
  // An action list that handles the execution first.
  c->OnClick = nullptr;
  list->OnExecute = [&](TBasicAction* Act, bool& Handled) { Handled = Act == a; };
  c->Click();
  EXPECT_EQ(executed, 1);
  list->OnExecute = nullptr;
  // Linked only while the control keeps the action's value: a caption of
  // its own stays when the action changes.
  c->SetCaption(u"mine");
  a->SetCaption(u"theirs");
  EXPECT_EQ(c->Caption(), u"mine");
  // The action going drops the link.
  delete a;
  EXPECT_EQ(c->Action(), nullptr);
  c->Click();
}

TEST_F(Actions, AutoCheckAndGroups) {
  auto* list = new TActionList(F);
  auto* a = new TAction(F);
  auto* b = new TAction(F);
  for (TAction* x : {a, b}) {
    x->SetActionList(list);
    x->SetAutoCheck(true);
    x->SetGroupIndex(3);
  }
  EXPECT_FALSE(a->Execute());  // nothing handles it, yet it checks
  EXPECT_TRUE(a->Checked());
  b->Execute();
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(a->Checked());
  // A checked action of a group stays checked when executed again.
  b->Execute();
  EXPECT_TRUE(b->Checked());
  // Update asks the list first, then the action.
  int updated = 0;
  a->OnUpdate = [&](TObject*) { ++updated; };
  list->UpdateActions();
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(list->ActionCount(), 2);
  EXPECT_EQ(b->Index(), 1);
}

using LabelImage = Actions;

// A label that records what its text drawing was asked for.
class TProbeLabel : public TLabel {
public:
  using TLabel::TLabel;
  std::vector<UINT> Flags;
  void DoDrawText(TRect& Rect, UINT F) override {
    Flags.push_back(F);
    TLabel::DoDrawText(Rect, F);
  }
  // What the text needs in the client area with Flags.
  TRect Measure(UINT F) {
    TRect r = ClientRect();
    HDC dc = GetDC(nullptr);
    Canvas()->SetHandle(dc);
    TLabel::DoDrawText(r, F | DT_CALCRECT);
    Canvas()->SetHandle(nullptr);
    ReleaseDC(nullptr, dc);
    return r;
  }
};

TEST_F(LabelImage, LabelAutoSizeAcceleratorsEllipsisAndLayout) {
  auto* l = new TProbeLabel(F);
  l->SetParent(F);
  l->SetBounds(10, 10, 200, 20);
  l->SetCaption(u"&Open file");
  auto* target = new TEdit(F);
  target->SetParent(F);
  target->SetBounds(10, 100, 100, 22);
  l->SetFocusControl(target);
  F->DoneShown();
  // Auto size: as large as the text.
  EXPECT_GT(l->Width(), 20);
  EXPECT_LT(l->Width(), 200);
  int autoWidth = l->Width();
  // The accelerator focuses its control.
  EXPECT_EQ(F->Perform(CM_DIALOGCHAR, u'o', 0), 1);
  EXPECT_TRUE(target->Focused());
  EXPECT_EQ(F->Perform(CM_DIALOGCHAR, u'x', 0), 0);
  // Without accelerators "&" is a character of its own and takes room.
  l->SetShowAccelChar(false);
  EXPECT_GT(l->Width(), autoWidth);
  // Wrapped text with an end ellipsis is cut word by word until it fits
  // the label's height; without the ellipsis it takes more lines.
  l->SetCaption(u"a caption far too long for the narrow label");
  l->SetWordWrap(true);
  l->SetEllipsisPosition(epEndEllipsis);
  EXPECT_FALSE(l->AutoSize());
  int line = l->Measure(0).Height();
  l->SetBounds(10, 10, 90, line + 2);
  TRect cut = l->Measure(DT_WORDBREAK);
  EXPECT_LE(cut.Height(), line + 2);
  l->SetEllipsisPosition(epNone);
  EXPECT_GT(l->Measure(DT_WORDBREAK).Height(), line + 2);
  l->SetEllipsisPosition(epEndEllipsis);
  // Layout: centred text is measured first, then drawn.
  l->SetLayout(tlCenter);
  l->Flags.clear();
  l->Repaint();
  ASSERT_EQ(l->Flags.size(), 2u);
  EXPECT_NE(l->Flags[0] & DT_CALCRECT, 0u);
  EXPECT_EQ(l->Flags[1] & DT_CALCRECT, 0u);
}

TEST_F(LabelImage, LabelPixelsOpaqueTransparentAndDisabled) {
  F->SetColor(clLime);
  auto* l = new TLabel(F);
  l->SetParent(F);
  l->SetCaption(u"WWW");
  l->SetAutoSize(false);
  l->SetBounds(10, 10, 80, 20);
  l->SetColor(clYellow);
  F->DoneShown();
  TPoint corner = l->ClientToScreen(TPoint(78, 18));
  EXPECT_EQ(Headless()->ScreenPixel(corner.X, corner.Y), RGB(255, 255, 0));
  l->SetTransparent(true);
  l->Repaint();
  F->Repaint();
  EXPECT_EQ(Headless()->ScreenPixel(corner.X, corner.Y), RGB(0, 255, 0));
  // Disabled: embossed in the highlight and shadow colours.
  l->SetEnabled(false);
  F->Repaint();
  RECT r{corner.X - 78, corner.Y - 18, corner.X + 2, corner.Y + 2};
  int shadow = 0;
  for (COLORREF c : Headless()->ScreenPixels(r)) shadow += c == GetSysColor(COLOR_BTNSHADOW);
  EXPECT_GT(shadow, 5);
}

struct TPlaceCase {
  const char* Name;
  bool Stretch, Proportional, Center;
  int W, H;  // picture size in a 100 x 100 image
  TRect Want;
};

TEST_F(LabelImage, ImagePlacesItsPicture) {
  const TPlaceCase cases[] = {
      {"own size", false, false, false, 40, 20, Rect(0, 0, 40, 20)},
      {"centred", false, false, true, 40, 20, Rect(30, 40, 70, 60)},
      {"stretched", true, false, false, 40, 20, Rect(0, 0, 100, 100)},
      {"proportional, small stays", false, true, true, 40, 20, Rect(30, 40, 70, 60)},
      {"proportional, large shrinks", false, true, false, 400, 100, Rect(0, 0, 100, 25)},
      {"stretched proportional, tall", true, true, true, 50, 200, Rect(37, 0, 62, 100)},
      {"larger than the control, own size", false, false, true, 200, 200, Rect(-50, -50, 150, 150)},
  };
  auto* img = new TImage(F);
  img->SetParent(F);
  img->SetBounds(10, 10, 100, 100);
  F->DoneShown();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap b(c.W, c.H);
    img->Picture()->SetGraphic(&b);
    img->SetStretch(c.Stretch);
    img->SetProportional(c.Proportional);
    img->SetCenter(c.Center);
    EXPECT_EQ(img->DestRect(), c.Want);
  }
}

TEST_F(LabelImage, ImageDrawsTransparentlyAndOffersACanvas) {
  F->SetColor(clBlue);
  auto* img = new TImage(F);
  img->SetParent(F);
  img->SetBounds(10, 10, 60, 60);
  F->DoneShown();
  // An empty image gives a bitmap of its size to draw on.
  TCanvas* c = img->Canvas();
  ASSERT_NE(img->Picture()->Bitmap(), nullptr);
  EXPECT_EQ(img->Picture()->Width(), 60);
  c->Brush()->SetColor(clRed);
  c->FillRect(Rect(0, 0, 60, 60));
  c->Brush()->SetColor(clWhite);
  c->FillRect(Rect(20, 20, 40, 40));
  img->Repaint();
  TPoint mid = img->ClientToScreen(TPoint(30, 30)), edge = img->ClientToScreen(TPoint(5, 5));
  EXPECT_EQ(Headless()->ScreenPixel(mid.X, mid.Y), RGB(255, 255, 255));
  EXPECT_EQ(Headless()->ScreenPixel(edge.X, edge.Y), RGB(255, 0, 0));
  // Transparent: the bitmap's corner colour shows the form through.
  img->SetTransparent(true);
  F->Repaint();
  EXPECT_EQ(Headless()->ScreenPixel(edge.X, edge.Y), RGB(0, 0, 255));
  EXPECT_EQ(Headless()->ScreenPixel(mid.X, mid.Y), RGB(255, 255, 255));
  // Auto size takes the picture's size.
  TBitmap big(90, 40);
  img->SetAutoSize(true);
  img->Picture()->SetGraphic(&big);
  EXPECT_EQ(img->Width(), 90);
  EXPECT_EQ(img->Height(), 40);
  // A picture of another kind has no canvas.
  TIcon icon;
  img->Picture()->SetGraphic(&icon);
  EXPECT_THROW(img->Canvas(), EInvalidOperation);
}

// The component classes side by side on one form, each drawing in its own
// place: the edit's field, the memo's wrapped second line, the list's
// selected row, the label cut with an ellipsis and the stretched picture.
TEST_F(LabelImage, AFormOfTheStandardControls) {
  auto* edit = new TEdit(F);
  edit->SetParent(F);
  edit->SetBounds(10, 10, 150, 23);
  edit->SetText(u"Edit");
  auto* memo = new TMemo(F);
  memo->SetParent(F);
  memo->SetBounds(10, 40, 150, 80);
  memo->SetText(u"A memo wraps its words at the width it has");
  auto* list = new TListBox(F);
  list->SetParent(F);
  list->SetBounds(180, 10, 120, 110);
  auto* label = new TLabel(F);
  label->SetParent(F);
  label->SetAutoSize(false);
  label->SetBounds(10, 130, 90, 16);
  label->SetEllipsisPosition(epEndEllipsis);
  label->SetCaption(u"A label too long for its width");
  auto* img = new TImage(F);
  img->SetParent(F);
  img->SetBounds(180, 130, 64, 48);
  img->SetStretch(true);
  F->DoneShown();
  for (const char16_t* t : {u"one", u"two", u"three"}) list->Items()->Add(t);
  list->SetItemIndex(1);
  TBitmap b(4, 3);
  b.Canvas()->Brush()->SetColor(clRed);
  b.Canvas()->FillRect(Rect(0, 0, 4, 3));
  img->Picture()->SetGraphic(&b);
  F->Repaint();
  Pump();
  std::filesystem::create_directories(FOT_TEST_OUTPUT);
  RECT form{60, 60, 60 + 320, 60 + 200};
  ASSERT_TRUE(Headless()->SaveScreenshot(std::string(FOT_TEST_OUTPUT) + "/vcl_stdctrls.png", &form));

  const auto At = [](TControl* C, int X, int Y) {
    TPoint p = C->ClientToScreen(TPoint(X, Y));
    return Headless()->ScreenPixel(p.X, p.Y);
  };
  const auto Inked = [](TControl* C, TRect R) {
    TPoint o = C->ClientToScreen(TPoint(0, 0));
    int n = 0;
    for (COLORREF c : Headless()->ScreenPixels(RECT{o.X + R.Left, o.Y + R.Top, o.X + R.Right, o.Y + R.Bottom}))
      n += GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110;
    return n;
  };
  EXPECT_EQ(At(edit, edit->ClientWidth() - 4, 3), GetSysColor(COLOR_WINDOW));
  EXPECT_GT(Inked(edit, Rect(0, 0, 40, edit->ClientHeight())), 10);
  EXPECT_GT(memo->Lines()->Count(), 1);
  EXPECT_GT(Inked(memo, Rect(0, 18, memo->ClientWidth(), 34)), 10) << "the wrapped line";
  TRect sel = list->ItemRect(1);
  EXPECT_EQ(At(list, sel.Right - 3, (sel.Top + sel.Bottom) / 2), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(At(list, sel.Right - 3, (sel.Top + sel.Bottom) / 2 + sel.Height()), GetSysColor(COLOR_WINDOW));
  // The ellipsis keeps the text inside the label; the form shows past it.
  EXPECT_GT(Inked(label, Rect(60, 0, 90, 16)), 0);
  TPoint past = F->ScreenToClient(label->ClientToScreen(TPoint(92, 8)));
  EXPECT_EQ(Inked(F, Rect(past.X, past.Y - 8, past.X + 60, past.Y + 8)), 0);
  for (TPoint p : {TPoint(0, 0), TPoint(63, 47), TPoint(32, 24)}) EXPECT_EQ(At(img, p.X, p.Y), RGB(255, 0, 0));
}

}  // namespace
