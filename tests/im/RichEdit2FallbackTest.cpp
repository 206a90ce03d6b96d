// Without the 2.0 library the chat text control is the platform's 1.0
// rich edit, and its text still goes in and out as UTF-16.
#include <gtest/gtest.h>

#include "im/RichEdit2.h"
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
  delete f;
}

}  // namespace
