// Without the 2.0 library the chat text control is the platform's 1.0
// rich edit: its text still goes in and out as UTF-16, its attributes go
// to the platform's, and it paints the skin's border and its parent.
#include <gtest/gtest.h>

#include "im/RichEdit2.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

namespace {

TEST(RichEdit2Fallback, WithoutTheLibraryThe10WindowServes) {
  RichEdit20LibraryName = u"RICHED20-missing.DLL";
  auto* f = new vcltest::TTestForm(nullptr);
  auto* r = new TRichEdit2(f);
  r->SetParent(f);
  r->SetBounds(10, 10, 200, 100);
  f->DoneShown();
  EXPECT_TRUE(r->Fallback());
  WNDCLASSW c;
  EXPECT_FALSE(GetClassInfoW(nullptr, RICHEDIT_CLASSW, &c));
  EXPECT_EQ(GetClassName(r->Handle()), u"TRichEdit2_1");
  r->SetWideText(u"中文 text");
  EXPECT_EQ(r->GetWideText(), u"中文 text");
  EXPECT_EQ(r->Text(), u"中文 text");
  r->SetSelStart(0);
  r->SetSelLength(2);
  EXPECT_EQ(r->SelText(), u"中文");

  // The attributes go to the platform's; what the 1.0 record lacks reads
  // as its fallback value and is not written.
  TTextAttributes2* a = r->SelAttributes();
  a->SetName(u"Tahoma");
  a->SetSize(15);
  a->SetBold(true);
  a->SetColor(static_cast<TColor>(RGB(9, 8, 7)));
  EXPECT_EQ(r->PlatformSelAttributes()->Name(), u"Tahoma");
  EXPECT_EQ(a->Name(), u"Tahoma");
  EXPECT_EQ(a->Size(), 15);
  EXPECT_EQ(a->Color(), static_cast<TColor>(RGB(9, 8, 7)));
  EXPECT_EQ(a->Weight(), 700);
  a->SetBold(false);
  EXPECT_EQ(a->Weight(), 400);
  a->SetSmallCaps(true);
  a->SetLcid(0x0409);
  a->SetBackColor(clRed);
  a->SetSpacing(3);
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  SendMessageW(r->Handle(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  EXPECT_EQ(cf.dwEffects & CFE_SMALLCAPS, 0u);
  EXPECT_EQ(cf.sSpacing, 0);
  EXPECT_FALSE(a->SmallCaps());
  EXPECT_EQ(a->Lcid(), 2048u);
  EXPECT_EQ(a->BackColor(), clNone);
  EXPECT_EQ(a->Spacing(), 0);
  EXPECT_EQ(a->SubSuperscript(), 0);
  delete f;
}

TEST(RichEdit2Fallback, The10WindowHasTheSkinsBorderAndShowsItsParentWhenTransparent) {
  RichEdit20LibraryName = u"RICHED20-missing.DLL";
  fttest::TSkinFolder skin;
  skin.File("RichEdit", "<Item name='RichEdit' BorderColor='$00C800C8'/>");
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"RichEdit"));
  auto* f = new vcltest::TTestForm(nullptr);
  f->SetColor(static_cast<TColor>(RGB(0, 160, 0)));
  auto* r = new TRichEdit2(f);
  r->SetParent(f);
  r->SetBounds(10, 10, 200, 100);
  r->SetColor(clWhite);
  f->DoneShown();
  ASSERT_TRUE(r->Fallback());
  RedrawWindow(r->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  vcltest::Pump();
  EXPECT_EQ(fttest::WindowAt(r, 0, 50), RGB(200, 0, 200));
  EXPECT_EQ(fttest::At(r, 150, 70), RGB(255, 255, 255));
  r->SetTransparent(true);
  RedrawWindow(r->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  vcltest::Pump();
  EXPECT_EQ(fttest::At(r, 150, 70), RGB(0, 160, 0));
  delete f;
}

}  // namespace
