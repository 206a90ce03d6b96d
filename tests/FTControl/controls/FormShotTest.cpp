// Every skinned control of this set on one form with the default skin, at 96
// and at 144 dots per inch: each control's place and the pixels that show
// its skin are checked, and the screen goes to test-output/ for a person to
// look at.
#include <gtest/gtest.h>

#include <filesystem>

#include "FTControl/RosterBar.h"
#include "FTControl/ZNComCtrls.h"
#include "FTControl/ZNButton.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNMemo.h"
#include "FTControl/ZNPanel.h"
#include "FTControl/ZNProgressBar.h"
#include "FTControl/ZNSkinButton.h"
#include "FTControl/ZNSpeedButton.h"
#include "FTControl/ZNSpinButton.h"
#include "FTControl/ZNSpinEdit.h"
#include "FTControl/ZNVideoTrackBar.h"
#include "FTControl/ZNVolumeTrackBar.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/FTControl/lists/PhotoTestKit.h"

using namespace fttest;

namespace {

// The default skin's colours these probes look for.
constexpr COLORREF Border = RGB(173, 180, 191), WindowBack = RGB(246, 248, 251), Accent = RGB(43, 124, 211);

// Blue must lead red by more than 60; green is not looked at. Accent (43, 124, 211) passes as 211
// > 103, while Border (173, 180, 191) and WindowBack (246, 248, 251) fail, so a hit means a filled
// or accented area and not a frame or background.
bool Bluish(COLORREF C) { return GetBValue(C) > GetRValue(C) + 60; }
// Each channel must be above 220: WindowBack passes, Border fails on its red of 173.
bool Light(COLORREF C) { return GetRValue(C) > 220 && GetGValue(C) > 220 && GetBValue(C) > 220; }

// The test parameter is the density. Screen profile and skin scale are shared by the whole
// process, so each run changes them before a control is created and puts them back afterwards.
class FormShot : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    Dpi = GetParam();
    TScreenProfile p = GetScreenProfile();
    // Copied before the density changes, so that TearDown can restore the whole profile.
    Saved = p;
    p.Dpi = Dpi;
    SetScreenProfile(p);
    SetSkinPixelsPerInch(Dpi);
    SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
    SkinEngine->Clear();
    // As the program preloads them, and the video wizard its own file.
    for (const char16_t* f : {u"ControlSkin", u"ControlSkin2", u"pictures", u"faces", u"ThumbFrames", u"MenuBar",
                              u"MsnPopup", u"RosterBar", u"FLVForm"})
      ASSERT_TRUE(SkinEngine->LoadSkinFile(f)) << WideToUtf8(f);
  }
  void TearDown() override {
    SkinEngine->SetSkinPath(u"");
    SkinEngine->Clear();
    // Back to a fixed 96, not to a remembered value; only the screen profile is saved.
    SetSkinPixelsPerInch(96);
    SetScreenProfile(Saved);
  }
  // Scales a length given for 96 dpi. The division truncates: at 144, S(26) is 39 but S(21) is 31,
  // not 31.5. Scaled parts therefore need not add up to the scaled sum: S(21) + S(21) is 62 while
  // S(42) is 63.
  int S(int V) const { return V * Dpi / 96; }
  int Dpi = 96;
  TScreenProfile Saved;
};

// Faces for the contact list: discs in two colours.
std::unique_ptr<TImageList> Faces(int Size, TColor A, TColor B) {
  // The caller owns the list. Image 0 gets colour A and image 1 colour B, the indexes the roster
  // items refer to.
  auto list = std::make_unique<TImageList>(nullptr, Size, Size);
  for (TColor c : {A, B}) {
    TBitmap bmp(Size, Size);
    bmp.SetPixelFormat(pf24bit);
    // Fuchsia fills the square first because AddMasked below takes it as the transparent colour;
    // only the disc remains visible.
    bmp.Canvas()->Brush()->SetColor(clFuchsia);
    bmp.Canvas()->FillRect(Rect(0, 0, Size, Size));
    bmp.Canvas()->Brush()->SetColor(c);
    bmp.Canvas()->Pen()->SetColor(c);
    bmp.Canvas()->Ellipse(1, 1, Size - 1, Size - 1);
    list->AddMasked(&bmp, clFuchsia);
  }
  return list;
}

TEST_P(FormShot, EveryControlWithTheDefaultSkin) {
  auto* f = new TTestForm(Bounds(20, 20, S(620), S(600)));
  f->SetBorderStyle(bsNone);
  f->SetColor(static_cast<TColor>(WindowBack));
  // Takes places in 96 dpi units and scales each of the four numbers by itself, so checks on a
  // control must build their numbers with S in the same way.
  auto place = [&](TControl* C, int X, int Y, int W, int H) {
    C->SetParent(f);
    C->SetBounds(S(X), S(Y), S(W), S(H));
  };
  auto* ok = new TZNButton(f);
  place(ok, 10, 10, 80, 26);
  ok->SetCaption(u"确定");
  ok->SetDefault(true);
  auto* off = new TZNButton(f);
  place(off, 100, 10, 80, 26);
  off->SetCaption(u"取消");
  off->SetEnabled(false);
  auto* tool = new TZNSkinButton(f);
  place(tool, 190, 10, 80, 26);
  tool->SetSkin(u"Button", 0);
  tool->SetCaption(u"工具");
  auto* speed = new TZNSpeedButton(f);
  place(speed, 280, 10, 26, 26);
  // The glyph stays 16 x 16 at both densities. Its accent square covers pixels 3 to 12, so the
  // later probe at offset 8 lands inside it and the fuchsia rim stays out of the way.
  TBitmap glyph(16, 16);
  glyph.SetPixelFormat(pf24bit);
  glyph.Canvas()->Brush()->SetColor(clFuchsia);
  glyph.Canvas()->FillRect(Rect(0, 0, 16, 16));
  glyph.Canvas()->Brush()->SetColor(static_cast<TColor>(Accent));
  glyph.Canvas()->FillRect(Rect(3, 3, 13, 13));
  speed->SetGlyph(&glyph);
  auto* spin = new TSpinButton(f);
  place(spin, 316, 12, 21, 17);
  auto* edit = new TZNEdit(f);
  place(edit, 10, 50, 160, 22);
  edit->SetText(u"相册名称 Album");
  auto* spinEdit = new TZNSpinEditInteger(f);
  place(spinEdit, 180, 50, 90, 22);
  spinEdit->SetMaxValue(99);
  spinEdit->SetValue(12);
  auto* memo = new TZNMemo(f);
  place(memo, 10, 84, 260, 70);
  auto* bar = new TZNProgressBar(f);
  place(bar, 10, 166, 260, 16);
  bar->SetShowPercent(true);
  bar->SetPosition(40);
  auto* bar2 = new TZNProgressBar2(f);
  place(bar2, 10, 190, 260, 16);
  bar2->SetPosition(75);
  auto* volume = new TZNVolumeTrackBar(f);
  place(volume, 10, 216, 82, 15);
  volume->SetSkinName(u"VolumeTrackBar");
  volume->SetPosition(60);
  auto* video = new TZNVideoTrackBar(f);
  place(video, 10, 240, 260, 24);
  video->SetSkinName(u"VideoTrackBar");
  video->SetVisibleCutButton(true);
  // Cuts at 20 and 80 with the position at 50 put the thumb between the markers, which leaves a
  // free stretch of the range line to probe.
  video->SetCutLeftPosition(20);
  video->SetCutRightPosition(80);
  video->SetPosition(50);
  auto* panel = new TZNPanel(f);
  place(panel, 10, 276, 260, 60);
  auto* roster = new TRosterBar(f);
  place(roster, 290, 50, 320, 360);
  roster->SetButtonOptions(boAllowReorder | boFullSize | boShowCaptions | boUseGlyph | boCaptionOnlyBorder |
                           boCaptionAsButton | boRightClickSelect | boShowActionIcon | boShowLevelIcon | boShowRealName);
  roster->SetButtonHeight(S(36));
  auto faces = Faces(S(32), static_cast<TColor>(Accent), clGray);
  // Only a plain pointer is handed over; faces keeps the list alive until the end of the test,
  // after the form is deleted.
  roster->SetImages(faces.get());
  TRosterGroup* friends = roster->AddCategory(u"好友");
  TBaseRosterItem* a = friends->AddItem(u"alice@fotarin.example", u"Alice");
  a->Online = true;
  a->Signature = u"今天去拍照";
  a->SetImageIndex(0);
  a->SetLevel(4);
  TBaseRosterItem* b = friends->AddItem(u"bob@fotarin.example", u"Bob");
  b->Show = 2;
  b->SetImageIndex(1);
  friends->ChangeOnlineCount(1);
  roster->AddCategory(u"同事")->AddItem(u"carol@fotarin.example", u"Carol")->SetImageIndex(1);
  roster->AddCategory(u"陌生人")->SetCollapsed(true);
  auto* list = new TZNListView(f);
  place(list, 10, 420, 280, 170);
  list->SetViewStyleProp(vsReport);
  auto* photos = new TZNPhotoView(f);
  place(photos, 300, 420, 310, 170);
  photos->SetThumbnailSize(ts40x30);
  f->Done();
  phototest::TTempFolder pictures;
  for (auto [name, colour] : {std::pair{"red.png", clRed}, std::pair{"green.png", clGreen}})
    photos->Items()->AddFile(phototest::WritePicture(pictures, name, 60, 40, colour));
  for (auto [caption, width] : {std::pair{u"名称", 120}, std::pair{u"进度", 140}}) {
    TZNListColumn* c = list->Columns()->Add();
    c->SetCaption(caption);
    c->SetWidth(S(width));
  }
  list->SetSkin(u"ProgressBar", 0);
  // Column 1 is the first subitem, so the shares added below as text, 100% and 30%, are what its
  // bars show.
  list->SetProgressColumn(1);
  for (auto [caption, share] : {std::pair{u"海边.jpg", u"100%"}, std::pair{u"山顶.jpg", u"30%"}}) {
    TZNListItem* it = list->Items()->Add();
    it->SetCaption(caption);
    it->SubItems()->Add(share);
  }
  // Thumbnails are not ready as soon as the files are added. Without this wait the screenshot and
  // the colour probes at the end could meet cells that are still empty.
  ASSERT_TRUE(phototest::WaitFor([&] {
    for (int i = 0; i < photos->Items()->Count(); ++i)
      if (!photos->Items()->GetItem(i)->HasThumb) return false;
    return true;
  })) << "the photo view's cells";
  memo->Lines()->Add(u"第一行 first line");
  memo->Lines()->Add(u"second line");
  ok->SetFocus();
  Pump();
  // The form's own rectangle in screen coordinates, from the origin it was created with: 20 to 640
  // across at 96, 20 to 950 at 144. Moving the form means changing this too.
  const RECT whole{20, 20, 20 + S(620), 20 + S(600)};
  ASSERT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("ftcontrol-controls-" + std::to_string(Dpi) + ".png"), &whole));

  // Buttons: the skin's face with its border; the disabled one greyed.
  EXPECT_EQ(ok->BoundsRect(), Bounds(S(10), S(10), S(80), S(26)));
  ASSERT_NE(ok->FacePart(), nullptr);
  EXPECT_EQ(At(ok, 0, ok->Height() / 2), Border);
  EXPECT_TRUE(IsGrey(At(off, off->Width() / 2, 2))) << "the grey copy of the normal face";
  const TRect cr = ok->CaptionRect();
  EXPECT_EQ(cr.Left, (ok->Width() - cr.Width()) / 2) << "the caption centred";
  EXPECT_NE(tool->FacePart(), nullptr);
  // The speed button's frame in the skin's border colour, its glyph centred.
  EXPECT_EQ(At(speed, 0, speed->Height() / 2), Border);
  // The added 1 rounds an odd remainder up. At 96 the button is 26 wide: 11 / 2 gives 5; at 144 it
  // is 39 wide: 24 / 2 gives 12.
  EXPECT_EQ(speed->GlyphPos(), Point((speed->Width() - 16 + 1) / 2, (speed->Height() - 16 + 1) / 2));
  EXPECT_EQ(At(speed, speed->GlyphPos().X + 8, speed->GlyphPos().Y + 8), Accent);
  // The width of 11 is in plain pixels at both densities, although the control itself is scaled.
  EXPECT_EQ(spin->UpButton()->BoundsRect(), Bounds(0, 0, 11, spin->Height()));
  // The edit's own border from the frame part; the spin edit's button.
  EXPECT_EQ(edit->ClientWidth(), edit->Width() - 6);
  // The border lies outside the client area, so it is read from the screen through the window
  // rectangle.
  RECT er;
  GetWindowRect(edit->Handle(), &er);
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(er.left, (er.top + er.bottom) / 2), Border);
  EXPECT_EQ(spinEdit->Button()->Left(), spinEdit->Width() - 27);
  EXPECT_EQ(spinEdit->Text(), u"12");
  RECT mr;
  GetWindowRect(memo->Handle(), &mr);
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(mr.left, (mr.top + mr.bottom) / 2), Border) << "the memo's border colour";
  // Progress: the fill left of the share, the track right of it.
  EXPECT_TRUE(Bluish(At(bar, bar->Width() / 5, bar->Height() / 2)));
  EXPECT_TRUE(Light(At(bar, bar->Width() * 9 / 10, bar->Height() / 2)));
  // Closer to the edge this time: the position is 75 and the probe sits at 70%.
  EXPECT_TRUE(Bluish(At(bar2, bar2->Width() * 7 / 10, bar2->Height() / 2)));
  EXPECT_TRUE(Light(At(bar2, bar2->Width() * 9 / 10, bar2->Height() / 2)));
  // The sliders' thumbs from their parts' positions, scaled.
  EXPECT_EQ(volume->ThumbWidth(), S(8));
  EXPECT_EQ(video->ThumbRect().Width(), S(10));
  const TRect lm = video->LeftMarkerRect(), rm = video->RightMarkerRect();
  EXPECT_LT(lm.Right, rm.Left);
  const int lineY = lm.Top + lm.Height() / 2;
  // Halfway between the left marker and the thumb, where neither covers the line.
  EXPECT_EQ(At(video, (lm.Right + video->ThumbRect().Left) / 2, lineY), RGB(255, 0, 0)) << "the cut range line";
  // The panel's face.
  EXPECT_EQ(At(panel, panel->Width() / 2, panel->Height() / 2), WindowBack);
  EXPECT_EQ(At(panel, 0, panel->Height() / 2), Border);
  // The contact list: skin item, border colour, rows and the expand glyph.
  ASSERT_NE(roster->SkinItem(), nullptr);
  EXPECT_EQ(roster->SkinBorderColor(), static_cast<TColor>(Border));
  RECT rr;
  GetWindowRect(roster->Handle(), &rr);
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(rr.left, (rr.top + rr.bottom) / 2), Border);
  // Two rows, the header and 5 pixels that do not scale: 77 plus the header at 96, 113 plus the
  // header at 144. The row of b counts although only a is set online.
  EXPECT_EQ(friends->Bottom - friends->Top, 2 * S(36) + 5 + roster->HeaderHeight() + 0);
  const TRosterItemLayout L = roster->CalcItemLayout(a, roster->GetItemRect(a), true, false);
  EXPECT_EQ(L.Face.Width(), S(32));
  EXPECT_EQ(L.Lines, 2) << "name and signature";
  EXPECT_TRUE(Bluish(At(roster, L.Face.Left + L.Face.Width() / 2, L.Face.Top + L.Face.Height() / 2)));
  // The list view: the skinned header's height, the progress column's bars
  // (a full one to the cell's end, a share of 30% only at its start).
  ASSERT_NE(list->HeaderHandle(), nullptr);
  RECT hr;
  GetClientRect(list->HeaderHandle(), &hr);
  EXPECT_EQ(hr.bottom, TSkinItemPart::GetStateSafe(list->HeaderSkinItem()->GetPartByIndex(0), 0)->GetHeight());
  RECT cells[2];
  // LVM_GETSUBITEMRECT reads its input from the rectangle it fills: top holds the subitem index,
  // left the kind of rectangle. Both must be set again before each call, since the answer
  // overwrites them.
  for (int i = 0; i < 2; ++i) {
    cells[i].top = 1;
    cells[i].left = LVIR_BOUNDS;
    SendMessageW(list->Handle(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&cells[i]));
  }
  EXPECT_EQ(cells[0].right - cells[0].left, S(140));
  // Reads the screen at X, in the list's client coordinates, at mid-height of the row's progress
  // cell.
  const auto cell = [&](int Row, int X) {
    POINT p{X, (cells[Row].top + cells[Row].bottom) / 2};
    ClientToScreen(list->Handle(), &p);
    return fotwin::Headless()->ScreenPixel(p.x, p.y);
  };
  EXPECT_TRUE(Bluish(cell(0, cells[0].right - 6)));
  // A fifth of the column, 28 pixels at 96 or 42 at 144, is well inside a 30% bar.
  EXPECT_TRUE(Bluish(cell(1, cells[1].left + S(140) / 5)));
  EXPECT_FALSE(Bluish(cell(1, cells[1].right - 6)));
  // The photo view: each picture in the middle of its cell.
  for (int i = 0; i < 2; ++i) {
    const TRect r = photos->Items()->GetItem(i)->DisplayRect(drIcon);
    EXPECT_EQ(At(photos, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2), ColorToRGB(i == 0 ? clRed : clGreen)) << i;
  }
  // The form goes while the image list, the temporary pictures and the skin are still there; the
  // pump then handles what its end left in the queue before TearDown changes the skin.
  delete f;
  Pump();
}

// At 96 S changes nothing; 144 is one and a half times that, so it exposes both sizes that miss
// the scaling and odd lengths that truncate.
INSTANTIATE_TEST_SUITE_P(Dpi, FormShot, ::testing::Values(96, 144));

}  // namespace
