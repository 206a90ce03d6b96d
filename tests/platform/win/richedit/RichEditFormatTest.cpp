// Character and paragraph formats, streams with RTF, the clipboard between
// two controls and page rendering.
#include <string>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Clipboard.h"
#include "platform/win/richedit/RichEditRtf.h"
#include "tests/platform/win/richedit/RichHarness.h"

using namespace retest;

namespace {

// Drives rich edit controls with messages and reads formats, text, clipboard and drawn pages back.
// A test typically sets text, selects a range, changes it and queries the same and a neighbouring
// range. In and Out run a whole transfer over a TStream on the stack: its address travels as the
// cookie to Reader and Writer, and stays valid because SendMessageW returns after the transfer.
// Positions count UTF-16 units, and a paragraph break is a single CR.
class RichFormat : public TRichTest {
protected:
  // At is the reading position and Chunk the largest piece handed out; both serve Reader alone, as
  // Writer appends whatever it is given.
  struct TStream {
    std::string Data;
    size_t At = 0;
    size_t Chunk = 7;  // small pieces, so chunk seams are crossed
  };
  // Hands out the least of what is asked for, the chunk size and what is left. At the end that is
  // 0 bytes with a result of 0, which ends the stream without an error.
  static DWORD Reader(DWORD_PTR Cookie, BYTE* Buf, LONG Count, LONG* Done) {
    auto* s = reinterpret_cast<TStream*>(Cookie);
    size_t n = std::min({static_cast<size_t>(Count), s->Chunk, s->Data.size() - s->At});
    std::memcpy(Buf, s->Data.data() + s->At, n);
    s->At += n;
    *Done = static_cast<LONG>(n);
    return 0;
  }
  // Reports the full count as taken; a smaller one would tell the control that the output is
  // exhausted.
  static DWORD Writer(DWORD_PTR Cookie, BYTE* Buf, LONG Count, LONG* Done) {
    auto* s = reinterpret_cast<TStream*>(Cookie);
    s->Data.append(reinterpret_cast<const char*>(Buf), static_cast<size_t>(Count));
    *Done = Count;
    return 0;
  }
  // Returns the control's own answer, the number of characters read. Without SFF_SELECTION in
  // Flags the new text replaces the whole content.
  static LRESULT In(HWND E, const std::string& Bytes, WPARAM Flags) {
    TStream s;
    s.Data = Bytes;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&s), 0, &Reader};
    return SendMessageW(E, EM_STREAMIN, Flags, reinterpret_cast<LPARAM>(&es));
  }
  static std::string Out(HWND E, WPARAM Flags) {
    TStream s;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&s), 0, &Writer};
    SendMessageW(E, EM_STREAMOUT, Flags, reinterpret_cast<LPARAM>(&es));
    return s.Data;
  }
};

// One item at a time: set with its mask bit only, read back, and the rest
// of the format unchanged.
TEST_F(RichFormat, EveryCharFormatItemByItsMask) {
  // Set fills in the fields that belong to Mask; Check also looks at fields that must follow. Bold
  // brings weight 700, weight 600 is not bold, a colour switches the automatic colour off, and an
  // underline type switches underlining on. The lambdas capture nothing, so they convert to plain
  // function pointers.
  struct TItem {
    const char* Name;
    DWORD Mask;
    void (*Set)(CHARFORMAT2W&);
    bool (*Check)(const CHARFORMAT2W&);
  };
  const TItem items[] = {
      {"bold", CFM_BOLD, [](CHARFORMAT2W& c) { c.dwEffects = CFE_BOLD; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_BOLD) && c.wWeight == 700; }},
      {"italic", CFM_ITALIC, [](CHARFORMAT2W& c) { c.dwEffects = CFE_ITALIC; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_ITALIC) != 0; }},
      {"underline", CFM_UNDERLINE, [](CHARFORMAT2W& c) { c.dwEffects = CFE_UNDERLINE; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_UNDERLINE) && c.bUnderlineType == CFU_UNDERLINE; }},
      {"strikeout", CFM_STRIKEOUT, [](CHARFORMAT2W& c) { c.dwEffects = CFE_STRIKEOUT; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_STRIKEOUT) != 0; }},
      {"link", CFM_LINK, [](CHARFORMAT2W& c) { c.dwEffects = CFE_LINK; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_LINK) != 0; }},
      {"hidden", CFM_HIDDEN, [](CHARFORMAT2W& c) { c.dwEffects = CFE_HIDDEN; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_HIDDEN) != 0; }},
      {"small caps", CFM_SMALLCAPS, [](CHARFORMAT2W& c) { c.dwEffects = CFE_SMALLCAPS; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_SMALLCAPS) != 0; }},
      {"emboss", CFM_EMBOSS, [](CHARFORMAT2W& c) { c.dwEffects = CFE_EMBOSS; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & CFE_EMBOSS) != 0; }},
      {"superscript", CFM_SUPERSCRIPT, [](CHARFORMAT2W& c) { c.dwEffects = CFE_SUPERSCRIPT; },
       [](const CHARFORMAT2W& c) { return (c.dwEffects & (CFE_SUPERSCRIPT | CFE_SUBSCRIPT)) == CFE_SUPERSCRIPT; }},
      {"colour", CFM_COLOR, [](CHARFORMAT2W& c) { c.crTextColor = RGB(1, 2, 3); },
       [](const CHARFORMAT2W& c) { return c.crTextColor == RGB(1, 2, 3) && !(c.dwEffects & CFE_AUTOCOLOR); }},
      {"back colour", CFM_BACKCOLOR, [](CHARFORMAT2W& c) { c.crBackColor = RGB(9, 8, 7); },
       [](const CHARFORMAT2W& c) { return c.crBackColor == RGB(9, 8, 7) && !(c.dwEffects & CFE_AUTOBACKCOLOR); }},
      {"size", CFM_SIZE, [](CHARFORMAT2W& c) { c.yHeight = 480; }, [](const CHARFORMAT2W& c) { return c.yHeight == 480; }},
      {"offset", CFM_OFFSET, [](CHARFORMAT2W& c) { c.yOffset = -60; },
       [](const CHARFORMAT2W& c) { return c.yOffset == -60; }},
      {"face", CFM_FACE, [](CHARFORMAT2W& c) { std::memcpy(c.szFaceName, u"Verdana", 16); },
       [](const CHARFORMAT2W& c) { return WideString(c.szFaceName) == u"Verdana"; }},
      {"charset", CFM_CHARSET, [](CHARFORMAT2W& c) { c.bCharSet = 134; },
       [](const CHARFORMAT2W& c) { return c.bCharSet == 134; }},
      {"weight", CFM_WEIGHT, [](CHARFORMAT2W& c) { c.wWeight = 600; },
       [](const CHARFORMAT2W& c) { return c.wWeight == 600 && !(c.dwEffects & CFE_BOLD); }},
      {"spacing", CFM_SPACING, [](CHARFORMAT2W& c) { c.sSpacing = 40; },
       [](const CHARFORMAT2W& c) { return c.sSpacing == 40; }},
      {"kerning", CFM_KERNING, [](CHARFORMAT2W& c) { c.wKerning = 24; },
       [](const CHARFORMAT2W& c) { return c.wKerning == 24; }},
      {"lcid", CFM_LCID, [](CHARFORMAT2W& c) { c.lcid = 2052; }, [](const CHARFORMAT2W& c) { return c.lcid == 2052; }},
      {"underline type", CFM_UNDERLINETYPE, [](CHARFORMAT2W& c) { c.bUnderlineType = CFU_UNDERLINEDOUBLE; },
       [](const CHARFORMAT2W& c) { return c.bUnderlineType == CFU_UNDERLINEDOUBLE && (c.dwEffects & CFE_UNDERLINE); }},
      {"animation", CFM_ANIMATION, [](CHARFORMAT2W& c) { c.bAnimation = 3; },
       [](const CHARFORMAT2W& c) { return c.bAnimation == 3; }},
      {"style", CFM_STYLE, [](CHARFORMAT2W& c) { c.sStyle = 5; }, [](const CHARFORMAT2W& c) { return c.sStyle == 5; }},
  };
  HWND e = Make();
  for (const TItem& item : items) {
    SCOPED_TRACE(item.Name);
    // The text is replaced for each item, and the format of all six characters is taken as the
    // state to compare with.
    SetText(e, u"abcdef");
    Sel(e, 0, 6);
    CHARFORMAT2W before = Format(e);
    CHARFORMAT2W c{};
    c.dwMask = item.Mask;
    item.Set(c);
    // Changes "cd" alone, which leaves "ab" and "ef" around it as witnesses.
    Sel(e, 2, 4);
    SetFormat(e, c);
    CHARFORMAT2W after = Format(e);
    EXPECT_TRUE(item.Check(after));
    // In an answer, a mask bit means that the item is the same throughout the selection.
    EXPECT_EQ(after.dwMask & item.Mask, item.Mask);
    // Outside the range nothing changed; across it the item reads as mixed.
    Sel(e, 0, 2);
    CHARFORMAT2W outside = Format(e);
    EXPECT_EQ(std::memcmp(outside.szFaceName, before.szFaceName, sizeof before.szFaceName), 0);
    EXPECT_FALSE(item.Check(Format(e)));
    Sel(e, 0, 6);
    // The selection now holds changed and unchanged characters, so the bit must be missing.
    EXPECT_EQ(Format(e).dwMask & item.Mask, 0u);
  }
  // A face longer than the record holds keeps its first 31 characters.
  SetText(e, u"x");
  Sel(e, 0, 1);
  CHARFORMAT2W c{};
  c.dwMask = CFM_FACE;
  // Fills all 32 units and leaves no room for a terminator, so the control has to cut the name
  // itself.
  for (int i = 0; i < 32; ++i) c.szFaceName[i] = u'F';
  SetFormat(e, c);
  EXPECT_EQ(WideString(Format(e).szFaceName).size(), 31u);
}

// Goes through the targets a format can have: the word at the caret, the text typed next, the
// whole text and the default. It ends with undo.
TEST_F(RichFormat, TheScopesOfSetCharFormat) {
  HWND e = Make();
  SetText(e, u"one two three");
  CHARFORMAT2W red{};
  red.dwMask = CFM_COLOR;
  red.crTextColor = RGB(255, 0, 0);
  // SCF_WORD with an empty selection: the word at the caret.
  Sel(e, 5, 5);
  SetFormat(e, red, SCF_SELECTION | SCF_WORD);
  // In "one two three" the word "two" covers 4 to 7, and the caret at 5 was inside it.
  Sel(e, 4, 7);
  EXPECT_EQ(Format(e).crTextColor, RGB(255, 0, 0));
  Sel(e, 0, 3);
  EXPECT_TRUE(Format(e).dwEffects & CFE_AUTOCOLOR);
  // An empty selection without SCF_WORD: what is typed next takes it.
  CHARFORMAT2W bold{};
  bold.dwMask = CFM_BOLD;
  bold.dwEffects = CFE_BOLD;
  // 13 is the end of the text, so the "!" typed there covers 13 to 14.
  Sel(e, 13, 13);
  SetFormat(e, bold);
  Replace(e, u"!");
  Sel(e, 13, 14);
  EXPECT_TRUE(Format(e).dwEffects & CFE_BOLD);
  // The last letter of "three", next to the new character, must not have turned bold.
  Sel(e, 12, 13);
  EXPECT_FALSE(Format(e).dwEffects & CFE_BOLD);
  // SCF_ALL: everything.
  CHARFORMAT2W big{};
  big.dwMask = CFM_SIZE;
  big.yHeight = 360;
  SetFormat(e, big, SCF_ALL);
  // 13 characters and the "!" make 14. The mask bit checked below proves that the size is the same
  // in all of them.
  Sel(e, 0, 14);
  EXPECT_EQ(Format(e).yHeight, 360);
  EXPECT_TRUE(Format(e).dwMask & CFM_SIZE);
  // SCF_DEFAULT: the default format; text in it follows.
  SetText(e, u"plain");
  CHARFORMAT2W face = Face(u"Verdana", 300, RGB(0, 0, 0));
  // Narrows the mask to the face, so the height and colour that were also passed to Face are not
  // applied.
  face.dwMask = CFM_FACE;
  SetFormat(e, face, SCF_DEFAULT);
  EXPECT_EQ(WideString(Format(e, SCF_DEFAULT).szFaceName), u"Verdana");
  Sel(e, 0, 5);
  EXPECT_EQ(WideString(Format(e).szFaceName), u"Verdana");
  // Format changes are undone like text.
  Sel(e, 0, 5);
  SetFormat(e, red);
  // One undo takes back the colour and leaves the text as it was.
  EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));
  Sel(e, 0, 5);
  EXPECT_TRUE(Format(e).dwEffects & CFE_AUTOCOLOR);
  EXPECT_EQ(Text(e), u"plain");
}

// Sets several items on the middle paragraph with one message, then checks them alone, next to a
// neighbour that differs, and after text is inserted in front.
TEST_F(RichFormat, ParagraphFormatsKeepEveryItem) {
  HWND e = Make();
  SetText(e, u"one\rtwo\rthree");
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof pf;
  // Fields whose bits are missing here are ignored, even where the record holds a value for them.
  pf.dwMask = PFM_STARTINDENT | PFM_ALIGNMENT | PFM_SPACEAFTER | PFM_TABSTOPS | PFM_LINESPACING | PFM_BORDER;
  pf.dxStartIndent = 720;
  pf.wAlignment = PFA_CENTER;
  pf.dySpaceAfter = 100;
  pf.cTabCount = 2;
  pf.rgxTabs[0] = 300;
  pf.rgxTabs[1] = 900;
  pf.dyLineSpacing = 20;
  pf.bLineSpacingRule = 4;
  pf.wBorders = 5;
  // A caret is enough: a paragraph format applies to the whole paragraph it stands in.
  Sel(e, 5, 5);  // inside "two"
  EXPECT_TRUE(SendMessageW(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
  PARAFORMAT2 got{};
  got.cbSize = sizeof got;
  Sel(e, 4, 7);
  // The message returns the mask of the items that are uniform across the selection.
  DWORD mask = static_cast<DWORD>(SendMessageW(e, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.dxStartIndent, 720);
  EXPECT_EQ(got.wAlignment, PFA_CENTER);
  EXPECT_EQ(got.dySpaceAfter, 100);
  EXPECT_EQ(got.cTabCount, 2);
  EXPECT_EQ(got.rgxTabs[1], 900);
  EXPECT_EQ(got.bLineSpacingRule, 4);
  EXPECT_EQ(got.wBorders, 5);
  EXPECT_TRUE(mask & PFM_STARTINDENT);
  // Across paragraphs that differ, the item reads as mixed.
  Sel(e, 0, 6);
  // The range 0 to 6 touches "one" and "two". Their start indents differ, but neither has had a
  // right indent set, so that bit stays.
  mask = static_cast<DWORD>(SendMessageW(e, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&got)));
  EXPECT_FALSE(mask & PFM_STARTINDENT);
  EXPECT_TRUE(mask & PFM_RIGHTINDENT);
  // The format stays with its paragraph when text before it changes.
  Sel(e, 0, 0);
  Replace(e, u"zero\r");
  // The inserted "zero" and its break are 5 characters, so "two" moved from 4 to 9 and 10 is
  // inside it.
  Sel(e, 10, 10);
  SendMessageW(e, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.dxStartIndent, 720);
  // A bad alignment is refused.
  pf.dwMask = PFM_ALIGNMENT;
  pf.wAlignment = 9;
  EXPECT_FALSE(SendMessageW(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
}

// Each case is streamed in 7 bytes at a time, which cuts through control words and escapes, and is
// compared as plain text.
TEST_F(RichFormat, RtfStreamsInAsText) {
  struct TCase {
    const char* Name;
    std::string Rtf;
    const char16_t* Text;
  };
  // 5000 nested groups with an "x" in each. The outer group is level 1, so levels 2 to 200 keep
  // 199 of them, and the "b" after the closing braces must still arrive.
  std::string deep = "{\\rtf1 a";
  for (int i = 0; i < 5000; ++i) deep += "{x";
  for (int i = 0; i < 5000; ++i) deep += "}";
  deep += "b}";
  const TCase cases[] = {
      {"plain", "{\\rtf1\\ansi Hello\\par World}", u"Hello\rWorld"},
      {"tables skipped", "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0 Hi}", u"Hi"},
      {"nested groups", "{\\rtf1 a{\\b b{\\i c}}d}", u"abcd"},
      {"unicode with fallback", "{\\rtf1\\uc1 x\\u20320?\\u22909?y}", u"x你好y"},
      {"unicode fallback of two", "{\\rtf1\\uc2 \\u20320\\'c4\\'e3z}", u"你z"},
      {"negative unicode", "{\\rtf1 \\u-3?}", u"\xFFFD"},
      {"code page bytes", "{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3\\'ba\\'c3}", u"你好"},
      {"binary skipped", std::string("{\\rtf1 a\\bin4 }}{{b}", 20), u"ab"},
      {"unbalanced closing", "{\\rtf1 a}}}b}", u"ab"},
      {"unclosed", "{\\rtf1 a{b", u"ab"},
      // Groups beyond the depth limit (200) are passed over whole.
      {"deep nesting", deep, nullptr},
      {"optional destination", "{\\rtf1 a{\\*\\unknown hidden}b}", u"ab"},
      {"pictures and objects", "{\\rtf1 a{\\pict\\pngblip 89504e47}{\\object{\\*\\objdata 0102}}b}", u"ab"},
      {"field result kept", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt shown}}}", u"shown"},
      {"escapes", "{\\rtf1 \\{\\}\\\\\\tab\\~}", u"{}\\\t\xA0"},
  };
  HWND e = Make();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    In(e, c.Rtf, SF_RTF);
    EXPECT_EQ(Text(e), c.Text ? WideString(c.Text) : u"a" + WideString(199, u'x') + u"b");
  }
  // Bytes that are no RTF come in as text.
  In(e, "not {rtf}", SF_RTF);
  // Text without the RTF header keeps its braces.
  EXPECT_EQ(Text(e), u"not {rtf}");
  // The reader's limit on depth keeps a wide stack out.
  WideString t;
  fotre::TRtfLimits lim;
  // The outer group is level 1 and {b at level 2 is still read; {c} at level 3 is dropped, while
  // the "d" after it is kept.
  lim.MaxDepth = 2;
  EXPECT_TRUE(fotre::RtfToText("{\\rtf1 a{b{c}d}e}", t, lim));
  EXPECT_EQ(t, u"abde");
}

// Line breaks come in as CR LF, LF or CR, are held as one CR, and go out as CR LF in the text
// forms.
TEST_F(RichFormat, StreamsInAndOutInEveryForm) {
  HWND e = Make();
  // Counts characters and not bytes: two ideographs and one break, as CR LF becomes a single CR.
  EXPECT_EQ(In(e, WideToAnsi(u"一\r\n二"), SF_TEXT), 3);
  EXPECT_EQ(Text(e), u"一\r二");
  WideString w = u"\xFEFFwide\nline";
  // The byte order mark must not become text. Pieces of 7 bytes also split a 16-bit unit in the
  // middle, so the half has to be carried into the next piece.
  In(e, std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2), SF_TEXT | SF_UNICODE);
  EXPECT_EQ(Text(e), u"wide\rline");
  // Into the selection only.
  Sel(e, 0, 4);
  In(e, "narrow", SF_TEXT | SFF_SELECTION);
  EXPECT_EQ(Text(e), u"narrow\rline");
  EXPECT_EQ(Out(e, SF_TEXT), "narrow\r\nline");
  WideString u16 = u"narrow\r\nline";
  // UTF-16 goes out without a byte order mark.
  EXPECT_EQ(Out(e, SF_TEXT | SF_UNICODE), std::string(reinterpret_cast<const char*>(u16.data()), u16.size() * 2));
  Sel(e, 0, 6);
  EXPECT_EQ(Out(e, SF_TEXT | SFF_SELECTION), "narrow");
  // RTF out reads back the same.
  SetText(e, u"中 {x}\\\rnext");
  std::string rtf = Out(e, SF_RTF);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  HWND other = Make();
  // Reading the output in a second control shows that braces, backslash and the Chinese character
  // were escaped and read back alike.
  In(other, rtf, SF_RTF);
  EXPECT_EQ(Text(other), u"中 {x}\\\rnext");
  // The text has no objects, so leaving them out changes nothing.
  EXPECT_EQ(Out(e, SF_RTFNOOBJS), rtf);
  // A reader that fails ends the transfer and says so.
  auto failing = [](DWORD_PTR, BYTE*, LONG, LONG* Done) -> DWORD {
    *Done = 0;
    // A result other than 0 ends the transfer, and the control hands it on in dwError.
    return 7;
  };
  // Sent without In, because In keeps its EDITSTREAM to itself and dwError could not be read.
  EDITSTREAM es{0, 0, failing};
  EXPECT_EQ(SendMessageW(e, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&es)), 0);
  EXPECT_EQ(es.dwError, 7u);
}

TEST_F(RichFormat, ClipboardCarriesFormatsBetweenControls) {
  HWND a = Make(ES_MULTILINE, 200, 80);
  HWND b = Make(ES_MULTILINE, 200, 80);
  SetText(a, u"red and plain");
  Sel(a, 0, 3);
  CHARFORMAT2W red{};
  red.dwMask = CFM_COLOR | CFM_BOLD;
  red.crTextColor = RGB(255, 0, 0);
  red.dwEffects = CFE_BOLD;
  SetFormat(a, red);
  // Takes "red" with its format and " and" without, so the copy holds both kinds.
  Sel(a, 0, 7);
  SendMessageW(a, WM_COPY, 0, 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  // Registering a name again gives the same number, so this asks for the format the control used.
  EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormatW(u"Rich Text Format")));
  EXPECT_TRUE(SendMessageW(b, EM_CANPASTE, 0, 0));
  SetText(b, u"[]");
  Sel(b, 1, 1);
  SendMessageW(b, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(b), u"[red and]");
  // The paste went in behind the "[", so "red" is at 1 to 4 and " and" at 4 to 8.
  Sel(b, 1, 4);
  CHARFORMAT2W got = Format(b);
  EXPECT_EQ(got.crTextColor, RGB(255, 0, 0));
  EXPECT_TRUE(got.dwEffects & CFE_BOLD);
  Sel(b, 4, 8);
  EXPECT_FALSE(Format(b).dwEffects & CFE_BOLD);
  // Text only when asked for it, and the plain text reads with CR LF.
  SetText(a, u"x\ry");
  Sel(a, 0, 3);
  SendMessageW(a, WM_COPY, 0, 0);
  ASSERT_TRUE(OpenClipboard(Host.Wnd));
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WideString(static_cast<const WideChar*>(GlobalLock(h))), u"x\r\ny");
  // The handle still belongs to the clipboard: it is unlocked but not freed.
  GlobalUnlock(h);
  // Has to be closed before the WM_CUT below, when the control opens the clipboard itself.
  CloseClipboard();
  // Cut takes it out; a read-only control takes nothing in.
  SendMessageW(a, WM_CUT, 0, 0);
  EXPECT_EQ(Text(a), u"");
  // Read-only stops the paste, but SetText can still replace the content.
  SendMessageW(b, EM_SETREADONLY, TRUE, 0);
  SetText(b, u"ro");
  Sel(b, 2, 2);
  SendMessageW(b, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(b), u"ro");
}

// Prints a text too long for the page into a bitmap. The answer to EM_FORMATRANGE is where the
// next page starts, and the second call goes on from there.
TEST_F(RichFormat, FormatRangeSaysWhereThePageEnds) {
  HWND e = Make(ES_MULTILINE, 300, 100);
  WideString t;
  for (int i = 0; i < 40; ++i) t += u"line " + Utf8ToWide(std::to_string(i)) + u"\r";
  SetText(e, t);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 300, 200);
  SelectObject(mem, bmp);
  RECT all{0, 0, 300, 200};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FORMATRANGE fr{};
  fr.hdc = fr.hdcTarget = mem;
  // An inch has 1440 twips and here 96 pixels, so a pixel is 15 twips and the page of 4500 by 3000
  // covers the bitmap exactly.
  fr.rc = RECT{0, 0, 300 * 15, 200 * 15};  // twips at 96 dpi
  fr.rcPage = fr.rc;
  // An end of -1 means up to the end of the text.
  fr.chrg = CHARRANGE{0, -1};
  LRESULT next = SendMessageW(e, EM_FORMATRANGE, TRUE, reinterpret_cast<LPARAM>(&fr));
  // Not everything fits; the page ends at a line start.
  EXPECT_GT(next, 0);
  EXPECT_LT(next, static_cast<LRESULT>(t.size()));
  // A break right before the next position means that no line was cut in two.
  EXPECT_EQ(t[static_cast<size_t>(next) - 1], u'\r');
  // Counts the pixels that are no longer white. The limit is low because the exact number depends
  // on the font.
  int ink = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) ink += GetPixel(mem, x, y) != RGB(255, 255, 255);
  EXPECT_GT(ink, 100);
  // The next page starts there; measuring alone draws nothing.
  fr.chrg.cpMin = static_cast<LONG>(next);
  // The bitmap is white again, so ink found after this could come from the measuring call alone.
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  LRESULT after = SendMessageW(e, EM_FORMATRANGE, FALSE, reinterpret_cast<LPARAM>(&fr));
  EXPECT_GT(after, next);
  EXPECT_EQ(GetPixel(mem, 10, 10), RGB(255, 255, 255));
  // A null range lets the control drop what it cached for the device, before the device goes away.
  SendMessageW(e, EM_FORMATRANGE, FALSE, 0);
  // The context goes first, since a bitmap still selected into one cannot be deleted.
  DeleteDC(mem);
  DeleteObject(bmp);
  ReleaseDC(nullptr, screen);
}

}  // namespace
