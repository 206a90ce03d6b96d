// The platform's rich edit on a form: its window class, the attributes of
// the selection, the default text and the paragraph, and its events.
#include <gtest/gtest.h>

#include "platform/vcl/RichEdit.h"
#include "platform/win/richedit/RichEditEngine.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using vcltest::Pump;

namespace {

// Checks a rich edit on a form through its properties, its events and direct window messages.
// Tests get their control from Make, which also shows the form, so the window is up before text or
// formatting is set. Attribute objects are fetched once and then follow the control: SelAttributes
// reads and writes whatever is selected at that moment, so moving the selection changes what the
// same pointer reports.
class RichEditVcl : public vcltest::TFormTest {
protected:
  TRichEdit* Make() {
    auto* r = new TRichEdit(F);
    r->SetParent(F);
    r->SetBounds(10, 10, 300, 150);
    F->DoneShown();
    return r;
  }
};

TEST_F(RichEditVcl, SubclassesTheRichEditClass) {
  TRichEdit* r = Make();
  EXPECT_EQ(GetClassName(r->Handle()), u"TRichEdit");
  EXPECT_NE(fotre::EngineOf(r->Handle()), nullptr);
  EXPECT_NE(GetWindowLongPtrW(r->Handle(), GWL_STYLE) & ES_MULTILINE, 0);
  r->SetText(u"line one\r\nline two");
  EXPECT_EQ(r->Lines()->Count(), 2);
  EXPECT_EQ(r->Lines()->Get(1), u"line two");
  // The 8-bit window gets the text in the system code page and gives it back.
  r->SetText(u"中文 text");
  EXPECT_EQ(r->Text(), u"中文 text");
  EXPECT_EQ(r->Lines()->Get(0), u"中文 text");
  r->SetSelStart(0);
  // Lengths count characters, not code page bytes, so 2 takes both Chinese characters.
  r->SetSelLength(2);
  EXPECT_EQ(r->SelText(), u"中文");
  // No limit unless one is set.
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFF);
}

TEST_F(RichEditVcl, SelectionAttributesReachTheText) {
  TRichEdit* r = Make();
  r->SetText(u"plain bold");
  // Start 6 and length 4 cover "bold" in "plain bold".
  r->SetSelStart(6);
  r->SetSelLength(4);
  TTextAttributes* a = r->SelAttributes();
  a->SetStyle(fsBold | fsUnderline);
  a->SetColor(static_cast<TColor>(RGB(200, 0, 0)));
  a->SetSize(14);
  a->SetName(u"Verdana");
  EXPECT_EQ(a->Style(), static_cast<TFontStyles>(fsBold | fsUnderline));
  EXPECT_EQ(a->Color(), static_cast<TColor>(RGB(200, 0, 0)));
  EXPECT_EQ(a->Size(), 14);
  EXPECT_EQ(a->Name(), u"Verdana");
  // Points become pixels at 72 points to the inch: at 96 pixels per inch, 14 points give 19.
  EXPECT_EQ(a->Height(), MulDiv(14, r->ScreenLogPixels(), 72));
  // Across plain and bold text the style is not consistent.
  r->SetSelStart(0);
  r->SetSelLength(10);
  // A cleared bit means the selection mixes values: the first six characters lack the bold and the
  // Verdana set on the last four.
  EXPECT_EQ(a->ConsistentAttributes() & caBold, 0);
  EXPECT_EQ(a->ConsistentAttributes() & caFace, 0);
  r->SetSelStart(0);
  r->SetSelLength(5);
  EXPECT_EQ(a->Style(), 0u);
  EXPECT_EQ(a->Color(), clWindowText);
  // Assigning to a font takes what the selection has.
  r->SetSelStart(6);
  r->SetSelLength(4);
  TFont f;
  a->AssignTo(&f);
  EXPECT_EQ(f.Name(), u"Verdana");
  EXPECT_EQ(f.Size(), 14);
  EXPECT_TRUE(f.Style() & fsBold);
}

TEST_F(RichEditVcl, DefaultAttributesFollowTheFont) {
  TRichEdit* r = Make();
  r->Font()->SetName(u"Verdana");
  r->Font()->SetSize(12);
  Pump();
  EXPECT_EQ(r->DefAttributes()->Name(), u"Verdana");
  EXPECT_EQ(r->DefAttributes()->Size(), 12);
  r->SetText(u"x");
  r->SelectAll();
  EXPECT_EQ(r->SelAttributes()->Name(), u"Verdana");
}

TEST_F(RichEditVcl, ParagraphAttributes) {
  TRichEdit* r = Make();
  r->SetText(u"para");
  TParaAttributes* p = r->Paragraph();
  p->SetFirstIndent(18);
  p->SetAlignment(taCenter);
  p->SetRightIndent(6);
  // Setting the stop at index 1 on a paragraph without stops makes the count 2, as index 0 then
  // exists too.
  p->SetTab(1, 72);
  EXPECT_EQ(p->FirstIndent(), 18);
  EXPECT_EQ(p->Alignment(), taCenter);
  EXPECT_EQ(p->RightIndent(), 6);
  EXPECT_EQ(p->TabCount(), 2);
  EXPECT_EQ(p->Tab(1), 72);
}

TEST_F(RichEditVcl, EventsOfTheControl) {
  TRichEdit* r = Make();
  int selChanges = 0;
  r->OnSelectionChange = [&](TObject*) { ++selChanges; };
  std::vector<TRect> sizes;
  r->OnResizeRequest = [&](TObject*, const TRect& R) { sizes.push_back(R); };
  r->SetText(u"one");
  r->SetSelStart(1);
  EXPECT_GT(selChanges, 0);
  // The message is sent, not posted, so the handler has run when the call returns.
  SendMessageW(r->Handle(), EM_REQUESTRESIZE, 0, 0);
  ASSERT_FALSE(sizes.empty());
  EXPECT_GT(sizes.back().Bottom - sizes.back().Top, 5);
  // Protected text changes only when the event allows it.
  r->SelectAll();
  // Protects the text before the handler is attached, so this change is not counted in asked.
  r->SelAttributes()->SetProtected(true);
  bool allow = false;
  int asked = 0;
  r->OnProtectChange = [&](TObject*, int, int, bool& Allow) {
    ++asked;
    Allow = allow;
  };
  r->SetSelStart(1);
  r->SetSelLength(1);
  // Refused, so the text and the selection of "n" both stay, and the second try below replaces
  // that same letter.
  r->SetSelText(u"X");
  EXPECT_EQ(r->Text(), u"one");
  allow = true;
  r->SetSelText(u"X");
  EXPECT_EQ(r->Text(), u"oXe");
  // One question for each replacement tried, the refused and the allowed.
  EXPECT_EQ(asked, 2);
  // Without options the search ignores case and finds "Xe" at 1; with stMatchCase nothing fits and
  // the result is -1.
  EXPECT_EQ(r->FindText(u"XE", 0, 3, 0), 1);
  EXPECT_EQ(r->FindText(u"XE", 0, 3, stMatchCase), -1);
}

}  // namespace
