// The character and paragraph attributes of the chat text control, item by
// item against what the window holds.
#include <functional>

#include "tests/im/RichEdit2Harness.h"

namespace {

using RichEdit2Attributes = re2test::TRichEdit2Test;

// Asks the control directly with a window message instead of going through TTextAttributes2, so a
// setter and a getter that share one mistake cannot confirm each other. Scope chooses between the
// selection's format and the default format.
CHARFORMAT2W Window(TRichEdit2* R, WPARAM Scope) {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  SendMessageW(R->Handle(), EM_GETCHARFORMAT, Scope, reinterpret_cast<LPARAM>(&cf));
  return cf;
}

void Select(TRichEdit2* R, LONG From, LONG To) {
  // The end is exclusive: 6 to 10 in "alpha beta gamma" selects "beta". Equal values give an empty
  // selection, that is, a caret.
  CHARRANGE c{From, To};
  SendMessageW(R->Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&c));
}

TEST_F(RichEdit2Attributes, EveryItemReachesTheWindowAndReadsBack) {
  TRichEdit2* r = Make();
  // SetHeight takes pixels while the window stores twips, so the expected value depends on the
  // screen's resolution.
  const int ppi = r->ScreenLogPixels();
  // Set changes one item through the attributes object, InWindow checks the raw format the control
  // holds, and ReadsBack checks the getter. The same three functions serve the selection and the
  // default format.
  struct Case {
    const char* Item;
    std::function<void(TTextAttributes2*)> Set;
    std::function<bool(const CHARFORMAT2W&)> InWindow;
    std::function<bool(TTextAttributes2*)> ReadsBack;
    bool AlsoTheDefault = false;  // the text has it already
  };
  // The window measures in twips, 20 to a point: size 14 is 280, kerning 12 is 240, spacing -1.5
  // is -30. Offset 2.52 would be 50.4, is stored as 50 and therefore reads back as 2.5. Height
  // goes through whole points: at 96 pixels per inch, 32 pixels are 24 points or 480 twips. A face
  // name has room for 31 characters and its terminator, so 40 are cut to 31.
  const Case cases[] = {
      {"Color", [](TTextAttributes2* A) { A->SetColor(static_cast<TColor>(RGB(10, 20, 30))); },
       [](const CHARFORMAT2W& C) { return C.crTextColor == RGB(10, 20, 30) && !(C.dwEffects & CFE_AUTOCOLOR); },
       [](TTextAttributes2* A) { return A->Color() == static_cast<TColor>(RGB(10, 20, 30)); }},
      {"auto Color", [](TTextAttributes2* A) { A->SetColor(clWindowText); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_AUTOCOLOR) != 0; },
       [](TTextAttributes2* A) { return A->Color() == clWindowText; }, true},
      {"Name", [](TTextAttributes2* A) { A->SetName(u"Verdana"); },
       [](const CHARFORMAT2W& C) { return WideString(C.szFaceName) == u"Verdana"; },
       [](TTextAttributes2* A) { return A->Name() == u"Verdana"; }},
      {"Name of 40 characters", [](TTextAttributes2* A) { A->SetName(WideString(40, u'x')); },
       [](const CHARFORMAT2W& C) { return WideString(C.szFaceName) == WideString(31, u'x'); },
       [](TTextAttributes2* A) { return A->Name() == WideString(31, u'x'); }},
      {"Pitch", [](TTextAttributes2* A) { A->SetPitch(fpFixed); },
       [](const CHARFORMAT2W& C) { return (C.bPitchAndFamily & 3) == 1; },
       [](TTextAttributes2* A) { return A->Pitch() == fpFixed; }},
      {"Size", [](TTextAttributes2* A) { A->SetSize(14); }, [](const CHARFORMAT2W& C) { return C.yHeight == 280; },
       [](TTextAttributes2* A) { return A->Size() == 14; }},
      {"Height", [](TTextAttributes2* A) { A->SetHeight(32); },
       [ppi](const CHARFORMAT2W& C) { return C.yHeight == MulDiv(32, 72, ppi) * 20; },
       [](TTextAttributes2* A) { return A->Height() == 32; }},
      {"Weight", [](TTextAttributes2* A) { A->SetWeight(800); },
       [](const CHARFORMAT2W& C) { return C.wWeight == 800 && (C.dwEffects & CFE_BOLD); },
       [](TTextAttributes2* A) { return A->Weight() == 800 && A->Bold(); }},
      {"BackColor", [](TTextAttributes2* A) { A->SetBackColor(static_cast<TColor>(RGB(1, 2, 3))); },
       [](const CHARFORMAT2W& C) { return C.crBackColor == RGB(1, 2, 3) && !(C.dwEffects & CFE_AUTOBACKCOLOR); },
       [](TTextAttributes2* A) { return A->BackColor() == static_cast<TColor>(RGB(1, 2, 3)); }},
      {"LCID", [](TTextAttributes2* A) { A->SetLcid(0x0409); }, [](const CHARFORMAT2W& C) { return C.lcid == 0x0409u; },
       [](TTextAttributes2* A) { return A->Lcid() == 0x0409u; }},
      {"subscript", [](TTextAttributes2* A) { A->SetSubSuperscript(1); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & (CFE_SUBSCRIPT | CFE_SUPERSCRIPT)) == CFE_SUBSCRIPT; },
       [](TTextAttributes2* A) { return A->SubSuperscript() == 1; }},
      {"superscript", [](TTextAttributes2* A) { A->SetSubSuperscript(2); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & (CFE_SUBSCRIPT | CFE_SUPERSCRIPT)) == CFE_SUPERSCRIPT; },
       [](TTextAttributes2* A) { return A->SubSuperscript() == 2; }},
      {"Offset rounded", [](TTextAttributes2* A) { A->SetOffset(2.52); },
       [](const CHARFORMAT2W& C) { return C.yOffset == 50; },
       [](TTextAttributes2* A) { return A->Offset() == 2.5; }},
      {"Spacing", [](TTextAttributes2* A) { A->SetSpacing(-1.5); },
       [](const CHARFORMAT2W& C) { return C.sSpacing == -30; },
       [](TTextAttributes2* A) { return A->Spacing() == -1.5; }},
      {"Kerning", [](TTextAttributes2* A) { A->SetKerning(12); },
       [](const CHARFORMAT2W& C) { return C.wKerning == 240; },
       [](TTextAttributes2* A) { return A->Kerning() == 12; }},
      {"UnderlineType", [](TTextAttributes2* A) { A->SetUnderlineType(CFU_UNDERLINEDOUBLE); },
       [](const CHARFORMAT2W& C) { return C.bUnderlineType == CFU_UNDERLINEDOUBLE && (C.dwEffects & CFE_UNDERLINE); },
       [](TTextAttributes2* A) { return A->UnderlineType() == CFU_UNDERLINEDOUBLE && (A->Style() & fsUnderline); }},
      {"Animation", [](TTextAttributes2* A) { A->SetAnimation(3); },
       [](const CHARFORMAT2W& C) { return C.bAnimation == 3; }, [](TTextAttributes2* A) { return A->Animation() == 3; }},
      {"Italic", [](TTextAttributes2* A) { A->SetItalic(true); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_ITALIC) != 0; },
       [](TTextAttributes2* A) { return A->Italic() && A->Style() == fsItalic; }},
      {"StrikeOut", [](TTextAttributes2* A) { A->SetStrikeOut(true); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_STRIKEOUT) != 0; },
       [](TTextAttributes2* A) { return A->StrikeOut(); }},
      {"SmallCaps", [](TTextAttributes2* A) { A->SetSmallCaps(true); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_SMALLCAPS) != 0; },
       [](TTextAttributes2* A) { return A->SmallCaps() && !A->AllCaps(); }},
      {"AllCaps", [](TTextAttributes2* A) { A->SetAllCaps(true); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_ALLCAPS) != 0; },
       [](TTextAttributes2* A) { return A->AllCaps(); }},
      {"Hidden", [](TTextAttributes2* A) { A->SetHidden(true); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_HIDDEN) != 0; },
       [](TTextAttributes2* A) { return A->Hidden(); }},
      {"Outline Shadow Emboss Imprint",
       [](TTextAttributes2* A) {
         // Set one after the other on the same text, so each call must leave the effects set
         // before it in place.
         A->SetOutline(true);
         A->SetShadow(true);
         A->SetEmboss(true);
         A->SetImprint(true);
       },
       [](const CHARFORMAT2W& C) {
         DWORD all = CFE_OUTLINE | CFE_SHADOW | CFE_EMBOSS | CFE_IMPRINT;
         // Compared with the full mask, because a test for nonzero would pass with only one of the
         // four left.
         return (C.dwEffects & all) == all;
       },
       [](TTextAttributes2* A) { return A->Outline() && A->Shadow() && A->Emboss() && A->Imprint(); }},
      {"Link", [](TTextAttributes2* A) { A->SetLink(true); },
       [](const CHARFORMAT2W& C) { return (C.dwEffects & CFE_LINK) != 0; },
       [](TTextAttributes2* A) { return A->Link(); }},
      {"Charset", [](TTextAttributes2* A) { A->SetCharset(134); }, [](const CHARFORMAT2W& C) { return C.bCharSet == 134; },
       [](TTextAttributes2* A) { return A->Charset() == 134; }},
      {"Style", [](TTextAttributes2* A) { A->SetStyle(fsBold | fsUnderline | fsStrikeOut); },
       [](const CHARFORMAT2W& C) {
         // Italic is in the mask but not in the expected value, so a style that was not asked for
         // fails too. Underline needs both its effect bit and the plain underline type.
         return (C.dwEffects & (CFE_BOLD | CFE_UNDERLINE | CFE_STRIKEOUT | CFE_ITALIC)) ==
                    (CFE_BOLD | CFE_UNDERLINE | CFE_STRIKEOUT) &&
                C.bUnderlineType == CFU_UNDERLINE;
       },
       [](TTextAttributes2* A) { return A->Style() == (fsBold | fsUnderline | fsStrikeOut); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Item);
    // The selection's attributes change the selected text only.
    r->SetWideText(u"alpha beta gamma");
    r->SetWordFormatting(true);
    // Selects "beta", leaving "alpha" as untouched text to compare with.
    Select(r, 6, 10);
    c.Set(r->SelAttributes());
    EXPECT_TRUE(c.InWindow(Window(r, SCF_SELECTION)));
    EXPECT_TRUE(c.ReadsBack(r->SelAttributes()));
    Select(r, 0, 5);
    // "alpha" must not have the new item. Automatic colour is exempt, since unformatted text has
    // it from the start.
    if (!c.AlsoTheDefault) {
      EXPECT_FALSE(c.InWindow(Window(r, SCF_SELECTION)));
    }
    // The default attributes change the default format.
    r->SetText(u"");
    c.Set(r->DefAttributes());
    EXPECT_TRUE(c.InWindow(Window(r, SCF_DEFAULT)));
    EXPECT_TRUE(c.ReadsBack(r->DefAttributes()));
    // Puts the font items of the default back for the next case. Italic, for one, expects Style()
    // to be exactly fsItalic, although the weight and underline cases before it turned on bold and
    // underline in the default. Items a font does not have, such as spacing, are not restored by
    // this, but later cases look at other items.
    r->DefAttributes()->Assign(r->Font());
  }
}

TEST_F(RichEdit2Attributes, AnEmptySelectionFormatsItsWordOnlyWithWordFormatting) {
  TRichEdit2* r = Make();
  struct Case {
    bool WordFormatting;
    bool WordIsBold;
  };
  // One run for each setting, on the same text and caret position, so the option alone accounts
  // for the difference.
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.WordFormatting);
    r->SetWideText(u"one two three");
    r->SetWordFormatting(c.WordFormatting);
    Select(r, 5, 5);  // inside "two"
    // With word formatting on, the caret inside "two" stands for characters 4 to 7 and the whole
    // word turns bold. With it off, no existing character changes.
    r->SelAttributes()->SetBold(true);
    Select(r, 4, 7);
    EXPECT_EQ((Window(r, SCF_SELECTION).dwEffects & CFE_BOLD) != 0, c.WordIsBold);
    // The neighbouring word must stay plain in both runs, so the formatting stops at the word's
    // edge.
    Select(r, 0, 3);
    EXPECT_EQ(Window(r, SCF_SELECTION).dwEffects & CFE_BOLD, 0u);
  }
}

TEST_F(RichEdit2Attributes, AssignmentsBetweenAttributesAndFonts) {
  // Two live controls, so that the assignment below has to carry the values from one window to
  // another.
  TRichEdit2* a = Make(10, 10, 150, 80);
  TRichEdit2* b = Make(10, 100, 150, 80);
  a->SetWideText(u"source");
  Select(a, 0, 6);
  TTextAttributes2* s = a->SelAttributes();
  s->SetName(u"Tahoma");
  s->SetSize(13);
  s->SetColor(static_cast<TColor>(RGB(200, 0, 0)));
  s->SetStyle(fsItalic | fsUnderline);
  s->SetSmallCaps(true);
  s->SetSpacing(2);
  s->SetBackColor(static_cast<TColor>(RGB(0, 0, 90)));

  // Another control's attributes take every item.
  b->DefAttributes()->Assign(s);
  CHARFORMAT2W d = Window(b, SCF_DEFAULT);
  EXPECT_EQ(WideString(d.szFaceName), u"Tahoma");
  EXPECT_EQ(d.yHeight, 260);
  EXPECT_EQ(d.crTextColor, RGB(200, 0, 0));
  EXPECT_NE(d.dwEffects & CFE_ITALIC, 0u);
  EXPECT_NE(d.dwEffects & CFE_SMALLCAPS, 0u);
  EXPECT_EQ(d.sSpacing, 40);
  EXPECT_EQ(d.crBackColor, RGB(0, 0, 90));

  // A font takes the font items, and gives them.
  TFont font;
  // A TFont has no place for small caps, spacing or background colour, so only name, size, colour
  // and style are compared.
  s->AssignTo(&font);
  EXPECT_EQ(font.Name(), u"Tahoma");
  EXPECT_EQ(font.Size(), 13);
  EXPECT_EQ(font.Color(), static_cast<TColor>(RGB(200, 0, 0)));
  EXPECT_EQ(font.Style(), fsItalic | fsUnderline);
  font.SetName(u"DejaVu Sans");
  font.SetStyle(fsBold);
  font.SetSize(10);
  // The control has no text yet at this point, so this covers the call on an empty selection.
  b->SelAttributes()->Assign(&font);
  b->SetWideText(u"x");
  Select(b, 0, 1);
  // Assigned again now that a character is selected, and this is the result the window is asked
  // for.
  b->SelAttributes()->Assign(&font);
  d = Window(b, SCF_SELECTION);
  EXPECT_EQ(WideString(d.szFaceName), u"DejaVu Sans");
  EXPECT_EQ(d.yHeight, 200);
  // The default of this control is italic and underlined since the earlier Assign. Only bold may
  // be left, so assigning a font must also clear the styles it lacks.
  EXPECT_EQ(d.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE), static_cast<DWORD>(CFE_BOLD));
  // The spacing is no font item: it stays.
  EXPECT_EQ(d.sSpacing, 40);
}

TEST_F(RichEdit2Attributes, TheDefaultTakesTheControlsFontAndTheParagraphItsIndent) {
  TRichEdit2* r = Make();
  // Nothing is assigned to DefAttributes here: changing the control's own font has to reach the
  // window's default format by itself. Size 12 gives 240 twips.
  r->Font()->SetName(u"Tahoma");
  r->Font()->SetSize(12);
  r->Font()->SetColor(static_cast<TColor>(RGB(0, 0, 128)));
  CHARFORMAT2W d = Window(r, SCF_DEFAULT);
  EXPECT_EQ(WideString(d.szFaceName), u"Tahoma");
  EXPECT_EQ(d.yHeight, 240);
  EXPECT_EQ(d.crTextColor, RGB(0, 0, 128));
  EXPECT_EQ(r->DefAttributes()->Size(), 12);

  r->SetWideText(u"first\rsecond");
  // The \r counts as one character, so "second" starts at 6 and position 8 lies inside it.
  // Paragraph formatting needs no selected text: the caret is enough to choose the paragraph.
  r->SetSelStart(8);
  r->SetSelLength(0);
  r->Paragraph()->SetFirstIndent(8);
  PARAFORMAT2 pf{};
  // The control tells the versions of this structure apart by its size, so the field must be
  // filled before the message is sent.
  pf.cbSize = sizeof pf;
  SendMessageW(r->Handle(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  // The indent is given in points: 8 times 20 is 160 twips.
  EXPECT_EQ(pf.dxStartIndent, 160);
  // Back in the first paragraph the indent must still be 0, both from the window and from the
  // getter, which follows the caret.
  r->SetSelStart(0);
  SendMessageW(r->Handle(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  EXPECT_EQ(pf.dxStartIndent, 0);
  EXPECT_EQ(r->Paragraph()->FirstIndent(), 0);
}

// Uses a control without a parent or a window, outside the fixture. The setters must return
// quietly, and the last check shows that none of them created a window on demand in order to send
// its message.
TEST(RichEdit2AttributesOff, NothingIsSentWithoutAWindow) {
  TRichEdit2 r(nullptr);
  r.SelAttributes()->SetBold(true);
  r.DefAttributes()->SetSize(30);
  r.Paragraph()->SetFirstIndent(5);
  EXPECT_FALSE(r.HandleAllocated());
}

}  // namespace
