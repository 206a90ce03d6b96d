// Text, line breaks, lines, selection, undo, the limit, notices, links and
// 8-bit text of the rich-edit classes.
#include <functional>

#include "platform/rtl/StrUtils.h"
#include "tests/platform/win/richedit/RichHarness.h"

using namespace retest;

namespace {

class RichText : public TRichTest {};

TEST_F(RichText, BreaksBecomeOneCarriageReturn) {
  struct TCase {
    const char16_t* In;
    const char16_t* Out;
    const char16_t* CrLf;
    int Lines;
  };
  const TCase cases[] = {
      {u"a\r\nb", u"a\rb", u"a\r\nb", 2},
      {u"a\nb", u"a\rb", u"a\r\nb", 2},
      {u"a\rb", u"a\rb", u"a\r\nb", 2},
      {u"a\r\n\r\nb\n", u"a\r\rb\r", u"a\r\n\r\nb\r\n", 4},
      {u"\n", u"\r", u"\r\n", 2},
      {u"", u"", u"", 1},
  };
  HWND e = Make();
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.In));
    SetText(e, c.In);
    EXPECT_EQ(Text(e), c.Out);
    EXPECT_EQ(Text(e, GT_USECRLF), c.CrLf);
    // Lengths count the way the text reads back.
    EXPECT_EQ(SendMessageW(e, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(std::u16string_view(c.Out).size()));
    GETTEXTLENGTHEX crlf{GTL_USECRLF, CP_UNICODE};
    EXPECT_EQ(SendMessageW(e, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&crlf), 0),
              static_cast<LRESULT>(std::u16string_view(c.CrLf).size()));
    WideChar buf[64];
    EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf)),
              static_cast<LRESULT>(std::u16string_view(c.Out).size()));
    EXPECT_EQ(WideString(buf), c.Out);
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), c.Lines);
  }
  // Inserted text follows the same rule.
  SetText(e, u"xy");
  Sel(e, 1, 1);
  Replace(e, u"1\r\n2\n3");
  EXPECT_EQ(Text(e), u"x1\r2\r3y");
  EXPECT_EQ(GetSel(e).cpMin, 6);
}

TEST_F(RichText, LineMessagesCountDisplayLinesAndMarks) {
  HWND e = Make(ES_MULTILINE, 300, 200);
  SetText(e, u"first\rsecond line\r\rlast");
  struct TLine {
    int Index, Length;
    const char16_t* Get;  // EM_GETLINE: with the mark of a paragraph's last line
  };
  const TLine lines[] = {{0, 5, u"first\r"}, {6, 11, u"second line\r"}, {18, 0, u"\r"}, {19, 4, u"last"}};
  ASSERT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, i, 0), lines[i].Index);
    EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, lines[i].Index, 0), lines[i].Length);
    EXPECT_EQ(SendMessageW(e, EM_EXLINEFROMCHAR, 0, lines[i].Index), i);
    WideChar buf[32] = {};
    buf[0] = 32;
    LRESULT n = SendMessageW(e, EM_GETLINE, i, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(WideString(buf, static_cast<size_t>(n)), lines[i].Get);
  }
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 4, 0), -1);
  // EM_GETLINE copies no more than the first word allows.
  WideChar small[8];
  std::fill(std::begin(small), std::end(small), u'#');
  small[0] = 3;
  EXPECT_EQ(SendMessageW(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(small)), 3);
  EXPECT_EQ(WideString(small, 4), u"sec#");
}

TEST_F(RichText, WrappedLinesAreDisplayLines) {
  HWND e = Make(ES_MULTILINE, 120, 200);
  WideString para;
  for (int i = 0; i < 20; ++i) para += u"word ";
  SetText(e, para + u"\rend");
  LRESULT count = SendMessageW(e, EM_GETLINECOUNT, 0, 0);
  ASSERT_GT(count, 3);
  // Every display line starts where the previous one ended.
  int at = 0;
  for (int i = 0; i + 1 < count; ++i) {
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, i, 0), at) << i;
    int len = static_cast<int>(SendMessageW(e, EM_LINELENGTH, at, 0));
    EXPECT_GT(len, 0);
    at += len;
    if (at == static_cast<int>(para.size())) ++at;  // over the mark
  }
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, count - 1, 0), static_cast<LRESULT>(para.size()) + 1);
  // Wider: fewer lines, the same text.
  SetWindowPos(e, nullptr, 0, 0, 1500, 200, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 2);
}

TEST_F(RichText, SelectionMessages) {
  HWND e = Make();
  SetText(e, u"hello world");
  struct TCase {
    int A, B;
    CHARRANGE Want;
  };
  const TCase cases[] = {{0, -1, {0, 11}}, {6, 11, {6, 11}}, {8, 2, {2, 8}}, {3, 99, {3, 11}}, {-1, 0, {11, 11}}};
  for (const TCase& c : cases) {
    Sel(e, 0, 0);
    if (c.A == -1) Sel(e, 0, 11);
    Sel(e, c.A, c.B);
    CHARRANGE r = GetSel(e);
    EXPECT_EQ(r.cpMin, c.Want.cpMin) << c.A << "," << c.B;
    EXPECT_EQ(r.cpMax, c.Want.cpMax) << c.A << "," << c.B;
  }
  Sel(e, 6, 11);
  WideChar buf[32] = {};
  EXPECT_EQ(SendMessageW(e, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buf)), 5);
  EXPECT_EQ(WideString(buf), u"world");
  TEXTRANGEW tr{{0, 5}, buf};
  EXPECT_EQ(SendMessageW(e, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr)), 5);
  EXPECT_EQ(WideString(buf), u"hello");
  EXPECT_EQ(SendMessageW(e, EM_SELECTIONTYPE, 0, 0), SEL_TEXT | SEL_MULTICHAR);
  // Keys: Shift+Home selects back to the line start, Ctrl+Right moves by words.
  SetFocus(e);
  Sel(e, 8, 8);
  KeyMods(VK_HOME, true, false);
  EXPECT_EQ(GetSel(e).cpMin, 0);
  EXPECT_EQ(GetSel(e).cpMax, 8);
  Sel(e, 0, 0);
  KeyMods(VK_RIGHT, false, true);
  EXPECT_EQ(GetSel(e).cpMin, 6);
}

// A focused view brings the caret into view after each message that moves
// it or adds text.  Messages that add a line may leave that to the next
// other message; the view must then end where asking after every message
// would have left it, whatever the order of the positions.
TEST_F(RichText, AFocusedViewShowsEachCaretInTurn) {
  WideString lines;
  for (int i = 0; i < 60; ++i) lines += u"line " + Utf8ToWide(std::to_string(i)) + u"\r";
  const int len = static_cast<int>(lines.size());
  using TStep = std::function<void(HWND)>;
  auto sel = [](int A, int B) { return TStep([=](HWND E) { Sel(E, A, B); }); };
  auto put = [](const WideString& T) { return TStep([=](HWND E) { Replace(E, T); }); };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    bool Bottom;  // ends at the bottom of the text, else between top and bottom
  };
  const TCase cases[] = {
      {"a line added in pieces at the end", {sel(len, len), put(u"head\r"), put(u"some text "), put(u"more\r")}, true},
      {"to the end, then back to a line above the view", {sel(len, len), sel(200, 200)}, false},
      {"to the top, then down to the end", {sel(0, 0), sel(len, len)}, true},
      {"text put in ahead of a position still to show", {sel(len, len), sel(200, 200), put(lines)}, false},
      {"text cut ahead of a position still to show", {sel(len, len), sel(150, 300), put(u"")}, false},
  };
  auto run = [&](const TCase& C, bool AskEachTime) {
    HWND e = Make(ES_MULTILINE | WS_VSCROLL, 300, 200);
    SetText(e, lines);
    SetFocus(e);
    POINT at{};
    for (const TStep& s : C.Steps) {
      s(e);
      if (AskEachTime) SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
    }
    SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
    SendMessageW(e, WM_VSCROLL, SB_BOTTOM, 0);
    POINT bottom{};
    SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&bottom));
    DestroyWindow(e);
    return std::make_pair(at.y, bottom.y);
  };
  for (const TCase& c : cases) {
    auto [each, bottom] = run(c, true);
    EXPECT_EQ(run(c, false).first, each) << c.Name;
    if (c.Bottom) {
      EXPECT_EQ(each, bottom) << c.Name;
    } else {
      EXPECT_GT(each, 0) << c.Name;
      EXPECT_LT(each, bottom) << c.Name;
    }
  }
}

TEST_F(RichText, MouseSelectsAndDoubleClickTakesAWord) {
  HWND e = Make();
  SetText(e, u"alpha beta gamma");
  POINT a{}, b{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&a), 6);
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&b), 10);
  MoveTo(e, a.x + 1, a.y + 4);
  Pump();
  fotwin::InputMouseButton(0, true);
  Pump();
  MoveTo(e, b.x + 1, b.y + 4);
  Pump();
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(GetSel(e).cpMin, 6);
  EXPECT_EQ(GetSel(e).cpMax, 10);
  SendMessageW(e, WM_LBUTTONDBLCLK, 0, MAKELONG(a.x + 2, a.y + 4));
  EXPECT_EQ(GetSel(e).cpMin, 6);
  EXPECT_EQ(GetSel(e).cpMax, 11);  // the word and its blank
}

TEST_F(RichText, TypingIsOneUndoStepAndTheLimitHolds) {
  HWND e = Make();
  SetFocus(e);
  Pump();
  Type(u"abc def");
  EXPECT_EQ(Text(e), u"abc def");
  Sel(e, 0, 3);
  Replace(e, u"XYZ");
  EXPECT_EQ(Text(e), u"XYZ def");
  EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));
  EXPECT_EQ(Text(e), u"abc def");
  EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));  // all the typing at once
  EXPECT_EQ(Text(e), u"");
  EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(e, EM_REDO, 0, 0));
  EXPECT_EQ(Text(e), u"abc def");

  // A replacement that is not undoable leaves no step.
  SendMessageW(e, EM_EMPTYUNDOBUFFER, 0, 0);
  Replace(e, u"!", false);
  EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));

  // With a limit of two, the third change pushes the first out.
  SetText(e, u"");
  EXPECT_EQ(SendMessageW(e, EM_SETUNDOLIMIT, 2, 0), 2);
  Replace(e, u"1");
  Replace(e, u"2");
  Replace(e, u"3");
  EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));
  EXPECT_FALSE(SendMessageW(e, EM_UNDO, 0, 0));
  EXPECT_EQ(Text(e), u"1");
  SendMessageW(e, EM_SETUNDOLIMIT, 0, 0);
  Replace(e, u"4");
  EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));
}

TEST_F(RichText, LimitCutsInputAndTellsTheParent) {
  HWND e = Make();
  SendMessageW(e, EM_EXLIMITTEXT, 0, 5);
  SetFocus(e);
  Pump();
  ClearLogs();
  Type(u"abcdefg");
  EXPECT_EQ(Text(e), u"abcde");
  EXPECT_EQ(CountCommand(e, EN_MAXTEXT), 2);
  Sel(e, 1, 3);
  Replace(e, u"12345");  // only what fits in place of the selection
  EXPECT_EQ(Text(e), u"a12de");
  // A surrogate pair is never cut in half.
  SetText(e, u"");
  Replace(e, u"abcd\U0001F600");
  EXPECT_EQ(Text(e), u"abcd");
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 5);
}

TEST_F(RichText, ReadOnlyRefusesTypingButNotTheProgram) {
  HWND e = Make(ES_MULTILINE | ES_READONLY);
  SetFocus(e);
  Pump();
  Type(u"xyz");
  EXPECT_EQ(Text(e), u"");
  Replace(e, u"shown");
  EXPECT_EQ(Text(e), u"shown");
  SendMessageW(e, EM_SETREADONLY, FALSE, 0);
  Type(u"!");
  EXPECT_EQ(Text(e), u"shown!");
  EXPECT_EQ(SendMessageW(e, EM_GETOPTIONS, 0, 0) & ECO_READONLY, 0);
}

TEST_F(RichText, NoticesComeInOrder) {
  HWND e = Make(ES_MULTILINE, 200, 60);
  SendMessageW(e, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE | ENM_REQUESTRESIZE | ENM_UPDATE);
  ClearLogs();
  Host.Notes.clear();
  Host.Messages.clear();
  Replace(e, u"one");
  // WM_NOTIFY and WM_COMMAND in the order the host heard them.
  std::vector<std::string> seen;
  size_t note = 0;
  for (UINT m : Host.Messages) {
    if (m == WM_NOTIFY && note < Host.Notes.size()) {
      UINT c = Host.Notes[note++].Code;
      seen.push_back(c == EN_REQUESTRESIZE ? "resize" : c == EN_SELCHANGE ? "selchange" : "other");
    }
  }
  std::vector<WORD> cmds = Commands(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"resize", "selchange"}));
  EXPECT_EQ(cmds, (std::vector<WORD>{EN_UPDATE, EN_CHANGE}));
  auto* sc = Host.Last(EN_SELCHANGE);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->As<SELCHANGE>().chrg.cpMin, 3);
  EXPECT_EQ(sc->As<SELCHANGE>().seltyp, SEL_EMPTY);
  auto* rr = Host.Last(EN_REQUESTRESIZE);
  ASSERT_NE(rr, nullptr);
  EXPECT_GT(rr->As<REQRESIZE>().rc.bottom - rr->As<REQRESIZE>().rc.top, 8);
  // A selection move alone: EN_SELCHANGE only.
  ClearLogs();
  Host.Notes.clear();
  Sel(e, 0, 2);
  EXPECT_EQ(Host.Codes(e), (std::vector<UINT>{EN_SELCHANGE}));
  EXPECT_TRUE(Commands(e).empty());
  // Masked out: nothing.
  SendMessageW(e, EM_SETEVENTMASK, 0, 0);
  ClearLogs();
  Host.Notes.clear();
  Replace(e, u"zz");
  EXPECT_TRUE(Host.Notes.empty());
  EXPECT_TRUE(Commands(e).empty());
}

TEST_F(RichText, ProtectedTextAsksTheParent) {
  HWND e = Make();
  SetText(e, u"keep this");
  Sel(e, 0, 4);
  CHARFORMAT2W cf{};
  cf.dwMask = CFM_PROTECTED;
  cf.dwEffects = CFE_PROTECTED;
  SetFormat(e, cf);
  SendMessageW(e, EM_SETEVENTMASK, 0, ENM_PROTECTED);
  bool refuse = true;
  Answer = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(L)->code == EN_PROTECTED) {
      R = refuse;
      return true;
    }
    return false;
  };
  Sel(e, 1, 3);
  Replace(e, u"X");
  EXPECT_EQ(Text(e), u"keep this");
  ASSERT_NE(Host.Last(EN_PROTECTED), nullptr);
  EXPECT_EQ(Host.Last(EN_PROTECTED)->As<ENPROTECTED>().msg, static_cast<UINT>(EM_REPLACESEL));
  refuse = false;
  Sel(e, 1, 3);
  Replace(e, u"X");
  EXPECT_EQ(Text(e), u"kXp this");
}

TEST_F(RichText, AddressesBecomeLinksWherever) {
  struct TCase {
    const char16_t* Text;
    std::vector<std::pair<int, int>> Links;
  };
  const TCase cases[] = {
      // After Chinese text the range is still counted in UTF-16 units.
      {u"你好 see http://example.org", {{7, 25}}},
      {u"www.example.org/a?b=1.", {{0, 21}}},
      {u"mail mailto:a@b.c, then FTP://X.Y", {{5, 17}, {24, 33}}},
      {u"xhttp://no http:", {}},
      {u"telnet://h news:group file://c/d", {{0, 10}, {11, 21}, {22, 32}}},
      {u"(https://a.b/c)", {{1, 14}}},
      {u"链接http://a.cn文字", {{2, 13}}},
  };
  HWND e = Make(ES_MULTILINE, 400, 200);
  SendMessageW(e, EM_AUTOURLDETECT, TRUE, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Text));
    SetText(e, c.Text);
    EXPECT_EQ(Links(e), c.Links);
  }
  // Editing an address away takes the link away.
  SetText(e, u"see http://x.org");
  Sel(e, 4, 9);
  Replace(e, u"");
  EXPECT_TRUE(Links(e).empty());
  SendMessageW(e, EM_AUTOURLDETECT, FALSE, 0);
  SetText(e, u"http://a.b");
  EXPECT_TRUE(Links(e).empty());
}

TEST_F(RichText, LinkMouseMessagesReachTheParent) {
  HWND e = Make(ES_MULTILINE, 400, 100);
  SendMessageW(e, EM_AUTOURLDETECT, TRUE, 0);
  SendMessageW(e, EM_SETEVENTMASK, 0, ENM_LINK);
  SetText(e, u"go http://example.org now");
  POINT p{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 8);
  Host.Notes.clear();
  Click(e, p.x + 2, p.y + 5);
  std::vector<UINT> msgs;
  for (const TNote& n : Host.Notes)
    if (n.Code == EN_LINK) {
      msgs.push_back(n.As<ENLINK>().msg);
      EXPECT_EQ(n.As<ENLINK>().chrg.cpMin, 3);
      EXPECT_EQ(n.As<ENLINK>().chrg.cpMax, 21);
    }
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_LBUTTONDOWN)), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), static_cast<UINT>(WM_LBUTTONUP)), msgs.end());
  // Off the link: none.
  POINT q{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&q), 0);
  Host.Notes.clear();
  Click(e, q.x + 2, q.y + 5);
  EXPECT_EQ(Host.Count(EN_LINK), 0u);
}

TEST_F(RichText, EightBitClassesConvertWithinTheGivenRoom) {
  HWND e = Make(ES_MULTILINE, 300, 100, RICHEDIT_CLASS10A);
  AnsiString gbk = WideToAnsi(u"中文ab");
  SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(gbk.c_str()));
  EXPECT_EQ(Text(e), u"中文ab");
  EXPECT_EQ(SendMessageW(e, WM_GETTEXTLENGTH, 0, 0), 6);  // bytes
  // Room for three bytes: one whole character, never half of the next.
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(buf)), 2);
  EXPECT_EQ(std::string(buf, 2), gbk.substr(0, 2));
  EXPECT_EQ(buf[2], '\0');
  EXPECT_EQ(buf[3], '#');
  // Without a size: two bytes a character and the terminator at most.
  Sel(e, 0, 2);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(SendMessageW(e, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buf)), 4);
  EXPECT_EQ(std::string(buf, 4), gbk.substr(0, 4));
  EXPECT_EQ(buf[5], '#');
  // A wide caller of the 8-bit class asks with EM_GETTEXTEX in UTF-16.
  GETTEXTEX g{16, GT_DEFAULT, CP_UNICODE, nullptr, nullptr};
  WideChar w[8];
  EXPECT_EQ(SendMessageW(e, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&g), reinterpret_cast<LPARAM>(w)), 4);
  EXPECT_EQ(WideString(w), u"中文ab");
  // EM_GETTEXTEX in the code page never splits a character either.
  GETTEXTEX g2{4, GT_DEFAULT, 936, nullptr, nullptr};
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(SendMessageW(e, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&g2), reinterpret_cast<LPARAM>(buf)), 2);
  EXPECT_EQ(buf[3], '#');
}

TEST_F(RichText, FindTextForwardBackwardWholeWordsAndCase) {
  HWND e = Make();
  SetText(e, u"Find the cat, the Cat and concat; 猫 and 猫");
  struct Case {
    const char16_t* What;
    WPARAM Flags;
    LONG From, To;
    LRESULT Want;
  };
  const Case cases[] = {
      {u"cat", FR_DOWN, 0, -1, 9},
      {u"cat", FR_DOWN, 10, -1, 18},                   // case ignored
      {u"cat", FR_DOWN | FR_MATCHCASE, 10, -1, 29},    // "Cat" skipped: inside "concat"
      {u"cat", FR_DOWN | FR_WHOLEWORD, 19, -1, -1},    // "concat" is no whole word
      {u"cat", FR_DOWN, 0, 12, 9},                     // ends at the range's end
      {u"cat", FR_DOWN, 0, 11, -1},
      {u"cat", 0, 40, 0, 29},                          // backward from cpMin
      {u"cat", FR_WHOLEWORD, 40, -1, 18},              // backward to the start
      {u"the", FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE, 0, -1, 5},
      {u"猫", 0, 41, 0, 40},
      {u"猫", 0, 40, 0, 34},                           // nothing found starts at cpMin
      {u"猫 and", FR_DOWN, 0, -1, 34},
      {u"", FR_DOWN, 0, -1, -1},
      {u"dog", FR_DOWN, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.What) + " from " + std::to_string(c.From));
    FINDTEXTW ft{{c.From, c.To}, c.What};
    EXPECT_EQ(SendMessageW(e, EM_FINDTEXTW, c.Flags, reinterpret_cast<LPARAM>(&ft)), c.Want);
    FINDTEXTEXW fx{{c.From, c.To}, c.What, {0, 0}};
    EXPECT_EQ(SendMessageW(e, EM_FINDTEXTEX, c.Flags, reinterpret_cast<LPARAM>(&fx)), c.Want);
    EXPECT_EQ(fx.chrgText.cpMin, c.Want);
    EXPECT_EQ(fx.chrgText.cpMax, c.Want < 0 ? -1 : c.Want + static_cast<LONG>(std::char_traits<char16_t>::length(c.What)));
  }
  // The 8-bit class takes the text in the system code page.
  HWND a = Make(ES_MULTILINE, 300, 100, RICHEDIT_CLASSA);
  std::string text = WideToAnsi(u"一只猫");
  SendMessageW(a, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  std::string cat = WideToAnsi(u"猫");
  FINDTEXTA fa{{0, -1}, cat.c_str()};
  EXPECT_EQ(SendMessageW(a, EM_FINDTEXT, FR_DOWN, reinterpret_cast<LPARAM>(&fa)), 2);
}

TEST_F(RichText, TheSelectionBarSelectsWholeLines) {
  HWND e = Make(ES_MULTILINE, 200, 200);
  SetText(e, u"first line\rsecond line that wraps past the edge of the control\rthird");
  POINT before{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&before), 0);
  SendMessageW(e, EM_SETOPTIONS, ECOOP_OR, ECO_SELECTIONBAR);
  POINT after{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&after), 0);
  EXPECT_EQ(after.x - before.x, 8) << "the text moves right of the bar";
  auto lineY = [&](int Line) {
    POINT p{};
    SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), SendMessageW(e, EM_LINEINDEX, Line, 0));
    return p.y + 4;
  };
  ASSERT_GT(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 3) << "the second paragraph wraps";
  int line2 = static_cast<int>(SendMessageW(e, EM_LINEINDEX, 2, 0));
  // A click in the bar takes the display line.
  Click(e, 3, lineY(1));
  EXPECT_EQ(GetSel(e).cpMin, 11);
  EXPECT_EQ(GetSel(e).cpMax, line2);
  // Shift extends by whole lines from there.
  fotwin::InputKey(VK_SHIFT, true);
  Click(e, 3, lineY(0));
  fotwin::InputKey(VK_SHIFT, false);
  Pump();
  EXPECT_EQ(GetSel(e).cpMin, 0);
  EXPECT_EQ(GetSel(e).cpMax, line2);
  // Dragging down the bar takes the lines passed (a while later: no double
  // click).
  AdvanceClock(2000);
  MoveTo(e, 3, lineY(0));
  fotwin::InputMouseButton(0, true);
  Pump();
  MoveTo(e, 3, lineY(2));
  Pump();
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(GetSel(e).cpMin, 0);
  EXPECT_EQ(GetSel(e).cpMax, static_cast<int>(SendMessageW(e, EM_LINEINDEX, 3, 0)));
  // A double click takes the paragraph with its end.
  SendMessageW(e, WM_LBUTTONDBLCLK, 0, MAKELONG(3, lineY(2)));
  EXPECT_EQ(GetSel(e).cpMin, 11);
  EXPECT_EQ(GetSel(e).cpMax, 63);
  // Right of the bar a click is a click in the text.
  POINT p{};
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 3);
  Click(e, p.x + 1, p.y + 4);
  EXPECT_EQ(GetSel(e).cpMin, 3);
  EXPECT_EQ(GetSel(e).cpMax, 3);
  // Off again: the text goes back.
  SendMessageW(e, EM_SETOPTIONS, ECOOP_AND, ~static_cast<LPARAM>(ECO_SELECTIONBAR));
  SendMessageW(e, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&after), 0);
  EXPECT_EQ(after.x, before.x);
}

}  // namespace
