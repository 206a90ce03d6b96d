// Skinned forms under the default skin at 96 and 144 dots per inch: frame
// widths from the window part's margins, the round-rectangle region, the
// minimum size from the window image, caption buttons at their parts'
// places and the caption text inside its rectangle; screenshots.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "FTControl/ZNSkinForm.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/headless/Headless.h"

namespace fs = std::filesystem;
using namespace fotwin;

namespace {

// Handlers may post more messages while this runs; the loop takes those too and ends once the
// queue is empty, without waiting as GetMessageW would.
void PumpAll() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The test parameter is the DPI. The fixture owns Form, and each test body creates it after SetUp
// has loaded the skin. Clock is a member, so it covers SetUp, the body and TearDown alike.
class SkinForm : public ::testing::TestWithParam<int> {
protected:
  // Shows animate on the clock.
  TVirtualClockScope Clock{true};
  void SetUp() override {
    Headless();
    // The profile is process-wide, so it is kept here for TearDown to put back; otherwise a 144
    // DPI case would leak into the tests after it.
    Saved = GetScreenProfile();
    TScreenProfile p = Saved;
    p.Dpi = GetParam();
    SetScreenProfile(p);
    SetSkinPixelsPerInch(GetParam());
    SkinEngine->Clear();
    SkinEngine->SetSkinPath(Utf8ToWide((fs::path(FOT_BIN_DIR) / "Skin").string()));
    ASSERT_TRUE(SkinEngine->LoadSkinFile(u"ControlSkin"));
  }
  void TearDown() override {
    // The form goes while the skin is still loaded, and the pump then drains what its destruction
    // left in the queue. Deleting a null Form, as when SetUp failed early, does nothing.
    delete Form;
    PumpAll();
    SkinEngine->Clear();
    SetSkinPixelsPerInch(96);
    SetScreenProfile(Saved);
  }
  // Multiplying before dividing keeps the fraction: 30 at 144 DPI gives 4320 / 96 = 45, while 144
  // / 96 taken first would be 1 in integers and lose the scaling.
  int Scaled(int V) const { return V * GetParam() / 96; }
  TScreenProfile Saved;
  TSkinForm* Form = nullptr;
};

TEST_P(SkinForm, FrameRegionMinimumSizeButtonsAndCaption) {
  Form = new TSkinForm(nullptr);
  Form->SetCaption(u"Fotarin 相册");
  Form->SetBounds(100, 100, 400, 300);
  Form->SetVisible(true);
  PumpAll();
  HWND h = Form->Handle();
  ASSERT_TRUE(Form->IsCustomFrameActive());
  TSkinItemPart* w = SkinEngine->GetPart(u"SkinForm", 0);
  ASSERT_NE(w, nullptr);

  // Frame widths: the part's margins (4, 30, 4, 4 at 96 dpi) scaled.
  EXPECT_EQ(Form->FrameLeft, Scaled(4));
  EXPECT_EQ(Form->FrameTop, Scaled(30));
  EXPECT_EQ(Form->FrameRight, w->Margins.Right);
  EXPECT_EQ(Form->FrameBottom, w->Margins.Bottom);
  // The client origin shows how much the frame takes in practice, not just what the fields claim.
  // With the window at (100, 100) and margins of 4 and 30 it lands at (104, 130) at 96 DPI and at
  // (106, 145) at 144 DPI.
  POINT o{0, 0};
  ClientToScreen(h, &o);
  EXPECT_EQ(o.x, 100 + Form->FrameLeft);
  EXPECT_EQ(o.y, 100 + Form->FrameTop);
  RECT cr;
  GetClientRect(h, &cr);
  // At 96 DPI the client area is 400 - 4 - 4 = 392 wide and 300 - 30 - 4 = 266 high.
  EXPECT_EQ(cr.right, 400 - Form->FrameLeft - Form->FrameRight);
  EXPECT_EQ(cr.bottom, 300 - Form->FrameTop - Form->FrameBottom);

  // The round rectangle is made over (0, 0)-(401, 301): a round-rectangle
  // region leaves out its last column and row, so the straight edges cover
  // the window's last pixels.
  HRGN made = Form->CreateWindowRegion();
  // The region belongs to the caller, so the test deletes it once the checks are done.
  ASSERT_NE(made, nullptr);
  RECT box;
  GetRgnBox(made, &box);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 400);
  EXPECT_EQ(box.bottom, 300);
  EXPECT_TRUE(PtInRegion(made, 399, 150));
  EXPECT_TRUE(PtInRegion(made, 200, 299));
  EXPECT_FALSE(PtInRegion(made, 399, 299)) << "the corner is round";
  DeleteObject(made);
  // GetWindowRgn copies into a region that must already exist, hence the empty one made first.
  // ERROR_REGION would mean that the window has no region set.
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(h, rgn), ERROR_REGION);
  EXPECT_FALSE(PtInRegion(rgn, 0, 0)) << "the corner is cut";
  EXPECT_TRUE(PtInRegion(rgn, 200, 150));
  DeleteObject(rgn);

  // The minimum size comes from the window image (state 0).
  EXPECT_EQ(Form->Constraints().MinWidth, w->GetState(0)->GetWidth());
  EXPECT_EQ(Form->Constraints().MinHeight, w->GetState(0)->GetHeight());
  // A size of 20 by 20 is below the minimum, so both sides are held at the image's size. The form
  // then returns to 400 by 300 because the button places and the pixel loops below count on that
  // size.
  Form->SetBounds(100, 100, 20, 20);
  EXPECT_EQ(Form->Width(), w->GetState(0)->GetWidth());
  EXPECT_EQ(Form->Height(), w->GetState(0)->GetHeight());
  Form->SetBounds(100, 100, 400, 300);
  PumpAll();

  // Caption buttons stand where their parts put them.
  struct {
    TCaptionButton* B;
    int Part;
  } buttons[] = {{&Form->MinimizeButton, 4}, {&Form->MaximizeButton, 5}, {&Form->CloseButton, 6}};
  for (auto& b : buttons) {
    TSkinItemPart* p = SkinEngine->GetPart(u"SkinForm", b.Part);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(b.B->Visible) << b.Part;
    // The part's position is resolved against the whole window, so both rectangles are in window
    // coordinates with the frame included, not in client coordinates.
    RECT want = NormalizeSizeRect(CalcPositionRect(p->Position, RECT{0, 0, 400, 300}));
    EXPECT_EQ(b.B->Bounds.left, want.left) << b.Part;
    EXPECT_EQ(b.B->Bounds.top, want.top) << b.Part;
    EXPECT_EQ(b.B->Bounds.right, want.right) << b.Part;
    EXPECT_GT(b.B->Bounds.right - b.B->Bounds.left, 0) << b.Part;
    EXPECT_GT(b.B->Bounds.left, 400 / 2) << "the buttons sit right in the caption";
    // Bottom is exclusive, so a button may end exactly at FrameTop; comparing with FrameTop + 1
    // allows that.
    EXPECT_LT(b.B->Bounds.bottom, Form->FrameTop + 1);
    // WM_NCHITTEST takes screen coordinates, so the window's origin of 100 is added to the centre
    // of the button.
    POINT c{100 + (b.B->Bounds.left + b.B->Bounds.right) / 2, 100 + (b.B->Bounds.top + b.B->Bounds.bottom) / 2};
    // All three buttons answer HTOBJECT, not the system's own codes for minimize, maximize and
    // close.
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELONG(c.x, c.y)), HTOBJECT) << b.Part;
  }
  EXPECT_LT(Form->MinimizeButton.Bounds.left, Form->CloseButton.Bounds.left);

  // The caption text: the pixels it changes lie inside its rectangle.
  RECT wr{100, 100, 500, 400};
  auto with = Headless()->ScreenPixels(wr);
  Headless()->SaveScreenshot((fs::path(FOT_TEST_OUTPUT) / ("skinform-" + std::to_string(GetParam()) + ".png")).string(),
                             &wr);
  // The same frame is painted again with no caption. Nothing else is changed between the two
  // pictures, so the pixels that differ are those of the text.
  Form->SetCaption(u"");
  Form->PaintFrameNow();
  auto without = Headless()->ScreenPixels(wr);
  RECT text = Form->CaptionTextRect();
  int changed = 0, outside = 0;
  // Pixels come row by row, 400 to a row, so the point (x, y) is at y * 400 + x.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x)
      if (with[y * 400 + x] != without[y * 400 + x]) {
        ++changed;
        // The rectangle is half open: a changed pixel at x equal to text.right or y equal to
        // text.bottom already counts as outside.
        if (x < text.left || x >= text.right || y < text.top || y >= text.bottom) ++outside;
      }
  // Without this lower bound a caption that was never drawn would pass the next check with zero
  // pixels outside.
  EXPECT_GT(changed, 20) << "the caption was drawn";
  EXPECT_EQ(outside, 0);
  EXPECT_LT(text.bottom, Form->FrameTop + 1);
}

INSTANTIATE_TEST_SUITE_P(Dpi, SkinForm, ::testing::Values(96, 144));

}  // namespace

#include "FTControl/ZNSkinForm2.h"
#include "Pub/IniFunc.h"

namespace {

// Adds settings of its own to the skin set up by the base. Tests here use Form2 and leave the
// base's Form null, so the base TearDown has no second form to delete.
class SkinForm2 : public SkinForm {
protected:
  void SetUp() override {
    SkinForm::SetUp();
    // A file of this process's own: the DPI cases run side by side.
    Ini = (fs::path(testing::TempDir()) / ("skinform2-" + std::to_string(::getpid()) + ".ini")).string();
    // A file left by an earlier process with the same id would bring its settings along, and the
    // first test relies on defaults.
    fs::remove(Ini);
    SavedConfig = AppConfig;
    AppConfig.Init(Utf8ToWide(Ini), u"Settings");
  }
  void TearDown() override {
    // Form2 is destroyed while the test's settings and the skin are both still in place; only then
    // are the settings restored and the skin cleared.
    delete Form2;
    Form2 = nullptr;
    AppConfig = SavedConfig;
    SkinForm::TearDown();
  }
  // Settings have to be written before this call: a test that wants other values than the defaults
  // writes them to AppConfig first.
  TSkinForm2* Show() {
    Form2 = new TSkinForm2(nullptr);
    Form2->SetCaption(u"Fotarin 相册");
    Form2->SetBounds(100, 100, 400, 300);
    Form2->SetVisible(true);
    PumpAll();
    return Form2;
  }
  std::string Ini;
  TConfig SavedConfig;
  TSkinForm2* Form2 = nullptr;
};

TEST_P(SkinForm2, WholeWindowIsClientAndDragsTheForm) {
  TSkinForm2* f = Show();
  HWND h = f->Handle();
  ASSERT_TRUE(f->IsCustomFrameActive());
  POINT o{0, 0};
  ClientToScreen(h, &o);
  RECT cr;
  GetClientRect(h, &cr);
  EXPECT_EQ(o.x, 100);
  EXPECT_EQ(o.y, 100);
  EXPECT_EQ(cr.right, 400);
  EXPECT_EQ(cr.bottom, 300);
  EXPECT_EQ(f->FrameTop, Scaled(30));
  // Nothing has been written to the settings file here, so these are the defaults: animation on,
  // 200 ms.
  EXPECT_EQ(f->ShowAnimation, true);
  EXPECT_EQ(f->AnimationTime, 200);
  // Points are relative to the window. (397, 298) is 3 pixels from the right edge and 2 from the
  // bottom, inside both 4-pixel borders, so it answers the corner. The middle of the window
  // answers as caption, which is what lets the user drag the form by its body.
  struct {
    int X, Y;
    LRESULT Code;
  } rows[] = {{200, 150, HTCAPTION}, {200, Scaled(30) / 2, HTCAPTION}, {397, 298, HTBOTTOMRIGHT}, {2, 150, HTLEFT}};
  for (auto& r : rows)
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELONG(100 + r.X, 100 + r.Y)), r.Code) << r.X << "," << r.Y;
  const RECT& cb = f->CloseButton.Bounds;
  EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELONG(100 + (cb.left + cb.right) / 2, 100 + (cb.top + cb.bottom) / 2)),
            HTOBJECT);

  // The caption is painted in the client area, inside its rectangle.
  UpdateWindow(h);
  RECT wr{100, 100, 500, 400};
  auto with = Headless()->ScreenPixels(wr);
  Headless()->SaveScreenshot((fs::path(FOT_TEST_OUTPUT) / ("skinform2-" + std::to_string(GetParam()) + ".png")).string(),
                             &wr);
  f->SetCaption(u"");
  // The caption is client painting here, so the client area is invalidated and painted at once;
  // otherwise the second picture could still hold the old text.
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  auto without = Headless()->ScreenPixels(wr);
  RECT text = f->CaptionTextRect();
  int changed = 0, outside = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x)
      if (with[y * 400 + x] != without[y * 400 + x]) {
        ++changed;
        if (x < text.left || x >= text.right || y < text.top || y >= text.bottom) ++outside;
      }
  EXPECT_GT(changed, 20);
  EXPECT_EQ(outside, 0);
}

TEST_P(SkinForm2, SettingsSwitchTheFrameAndTheAnimation) {
  AppConfig.WriteBool(u"FormSkin2", false);
  AppConfig.WriteBool(u"WindowAnimate", false);
  AppConfig.WriteInteger(u"WindowAnimateTime", 120);
  AppConfig.WriteInteger(u"WindowAnimateType", 1);
  AppConfig.WriteInteger(u"WindowAnimateDirection", 3);
  TSkinForm2* f = Show();
  EXPECT_FALSE(f->IsCustomFrameActive());
  EXPECT_FALSE(f->ShowAnimation);
  EXPECT_EQ(f->AnimationTime, 120);
  EXPECT_EQ(f->ShowEffect, 1);
  EXPECT_EQ(f->ShowDirection, 3);
  POINT o{0, 0};
  ClientToScreen(f->Handle(), &o);
  // With FormSkin2 off the client area starts after the system's border and caption again, not at
  // the window's corner.
  EXPECT_EQ(o.x, 100 + GetSystemMetrics(SM_CXFRAME)) << "the system frame";
  EXPECT_EQ(o.y, 100 + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION));
}

INSTANTIATE_TEST_SUITE_P(Dpi, SkinForm2, ::testing::Values(96, 144));

}  // namespace

namespace {

// The settings decide the animation after the form is loaded, also where
// the system would switch it off, and showing takes the animation's time.
TEST_P(SkinForm2, AnimationSettingsSurviveLoadingAndTimeTheShow) {
  // Type 7 and direction 9 are out of range on purpose; they should come back as 1 and 4.
  AppConfig.WriteBool(u"WindowAnimate", true);
  AppConfig.WriteInteger(u"WindowAnimateTime", 300);
  AppConfig.WriteInteger(u"WindowAnimateType", 7);
  AppConfig.WriteInteger(u"WindowAnimateDirection", 9);
  Form2 = new TSkinForm2(nullptr);
  Form2->BeginLoading();
  static_cast<TComponent*>(Form2)->Loaded();
  EXPECT_TRUE(Form2->ShowAnimation);
  EXPECT_EQ(Form2->ShowEffect, 1) << "effects above slide become slide";
  EXPECT_EQ(Form2->ShowDirection, 4) << "directions above bottom-to-top become bottom-to-top";
  Form2->SetBounds(100, 100, 400, 300);
  const uint64_t t0 = GetTickCount64();
  // No messages are pumped before the time is read, so the whole 300 ms must pass inside this
  // call.
  Form2->SetVisible(true);
  EXPECT_GE(GetTickCount64() - t0, 300u);
  EXPECT_TRUE(IsWindowVisible(Form2->Handle()));
  // The slide gave the form its own shape back.
  auto box = [&] {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    RECT b{};
    if (GetWindowRgn(Form2->Handle(), r) == ERROR_REGION) b = RECT{-1, -1, -1, -1};
    else GetRgnBox(r, &b);
    DeleteObject(r);
    return b;
  };
  RECT after = box();
  // Setting the region afresh gives the reference that the region left by the slide is compared
  // with.
  Form2->ApplyWindowRegion(true);
  RECT own = box();
  EXPECT_TRUE(EqualRect(&after, &own)) << after.right << "x" << after.bottom << " vs " << own.right << "x" << own.bottom;
}

}  // namespace
