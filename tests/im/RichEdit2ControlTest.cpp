// The chat text control on a form over the 2.0 window: UTF-16 text, the
// 8-bit boundary, link events, its own URL detection and the redraw lock.
#include <gtest/gtest.h>

#include "im/RichEdit2.h"
#include "platform/rtl/StrUtils.h"
#include "tests/im/RichEdit2Harness.h"

namespace {

using RichEdit2 = re2test::TRichEdit2Test;

TEST_F(RichEdit2, UnicodeWindowKeepsTextAnd8BitTextIsConverted) {
  TRichEdit2* r = Make();
  EXPECT_FALSE(r->Fallback());
  WNDCLASSW c;
  EXPECT_TRUE(GetClassInfoW(nullptr, RICHEDIT_CLASSW, &c));  // the 2.0 library is loaded
  r->SetWideText(u"你好 see http://example.org 😀");
  EXPECT_EQ(r->GetWideText(), u"你好 see http://example.org 😀");
  EXPECT_EQ(r->Text(), u"你好 see http://example.org 😀");
  EXPECT_EQ(SendMessageW(r->Handle(), WM_GETTEXTLENGTH, 0, 0), 28);

  // Empty text changes nothing; 8-bit text after it is still converted.
  r->SetWideText(u"");
  r->SetSelStart(2);
  r->SetSelLength(0);
  r->InsertWideText(u"");
  EXPECT_EQ(r->GetWideText(), u"你好 see http://example.org 😀");
  r->SetAnsiText(WideToAnsi(u"中文"));
  EXPECT_EQ(r->GetWideText(), u"中文");
  r->SetLanguage(0x0404);  // Taiwan: Big5
  EXPECT_EQ(r->CodePage(), 950u);
  r->SetAnsiText("\xA7\x41\xA6\x6E");
  EXPECT_EQ(r->GetWideText(), u"你好");

  // Inserting replaces the selection and can be undone.
  r->SetSelStart(1);
  r->SetSelLength(1);
  r->InsertWideText(u"们");
  EXPECT_EQ(r->GetWideText(), u"你们");
  EXPECT_TRUE(RichEditCanUndo(r));
  RichEditUndo(r);
  EXPECT_EQ(r->GetWideText(), u"你好");
}

TEST_F(RichEdit2, LinkEventsClassifyAndClickOnMatchingButtons) {
  TRichEdit2* r = Make();
  r->SetWideText(u"你好 www.example.org mailto:a@b.org svn://x");
  std::vector<std::string> log;
  auto name = [](TURLType* T) { return T ? WideToUtf8(T->Name()) : std::string("nil"); };
  r->OnURLMove = [&](TObject*, TURLType* T, const CHARRANGE&, const WideString& U) {
    log.push_back("move " + name(T) + " " + WideToUtf8(U));
  };
  r->OnURLClick = [&](TObject*, TURLType* T, const CHARRANGE& C, const WideString& U, TMouseButton B) {
    log.push_back(std::string(B == mbLeft ? "left " : "right ") + name(T) + " " + WideToUtf8(U) + " " +
                  std::to_string(C.cpMin));
  };
  struct Step {
    UINT Msg;
    LONG From, To;
  };
  // The ranges are UTF-16 offsets in the text, past the Chinese.
  const Step steps[] = {
      {WM_MOUSEMOVE, 3, 18},     {WM_LBUTTONDOWN, 3, 18},  {WM_LBUTTONUP, 3, 18},   // click, no type
      {WM_LBUTTONDOWN, 19, 33},  {WM_RBUTTONUP, 19, 33},                           // left down, right up: nothing
      {WM_RBUTTONDOWN, 19, 33},  {WM_RBUTTONUP, 19, 33},                           // right click
      {WM_LBUTTONDOWN, 34, 41},  {WM_LBUTTONUP, 19, 33},                           // released elsewhere: nothing
      {WM_LBUTTONUP, 34, 41},                                                       // forgotten by the last release
      {WM_LBUTTONDOWN, 34, 41},  {WM_LBUTTONUP, 34, 41},                           // unknown scheme: last type
      {WM_MOUSEMOVE, 3, 4},                                                         // one character: no move event
  };
  for (const Step& s : steps) LinkMessage(r, s.Msg, s.From, s.To);
  const std::vector<std::string> want = {
      "move nil www.example.org", "left nil www.example.org 3", "right mailto mailto:a@b.org 19",
      "left wais svn://x 34"};
  EXPECT_EQ(log, want);
}

TEST_F(RichEdit2, ExtendedDetectionMarksAddressesAfterChineseText) {
  TRichEdit2* r = Make();
  r->SetAutoURLDetect(adExtended);
  r->SetURLColor(static_cast<TColor>(RGB(0, 0, 200)));
  r->CustomURLs()->AddURL(u"ftp", static_cast<TColor>(RGB(0, 128, 0)), crHandPoint, false);
  const WideString text = u"中文中文 FTP://host/x me@host http: http://a.b 你 a@b.cn";
  r->SetWideText(text);
  r->ScanAllURLs();
  struct Case {
    const char16_t* Word;
    bool Link;
    COLORREF Color;
    bool Underline;
  };
  const Case cases[] = {
      {u"FTP://host/x", true, RGB(0, 128, 0), false},
      {u"me@host", false, 0, false},
      {u"http:", false, 0, false},
      {u"http://a.b", true, RGB(0, 0, 200), true},
      {u"a@b.cn", true, RGB(0, 0, 200), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Word));
    LONG at = static_cast<LONG>(text.find(c.Word));
    COLORREF color = 0;
    DWORD fx = EffectsAt(r, at, &color);
    EXPECT_EQ((fx & CFE_LINK) != 0, c.Link);
    if (c.Link) {
      EXPECT_EQ(color, c.Color);
      EXPECT_EQ((fx & CFE_UNDERLINE) != 0, c.Underline);
    }
    // The character before the word is no part of it.
    if (at > 0) {
      EXPECT_EQ(EffectsAt(r, at - 1) & CFE_LINK, 0u);
    }
  }
  // Typing after the text scans what changed.
  r->SetSelStart(static_cast<int>(text.size()));
  r->SetSelLength(0);
  r->InsertWideText(u" news:x");
  EXPECT_NE(EffectsAt(r, static_cast<LONG>(text.size()) + 2) & CFE_LINK, 0u);
}

TEST_F(RichEdit2, RedrawLockNestsAndPutsTheViewBack) {
  TRichEdit2* r = Make();
  WideString many;
  for (int i = 0; i < 60; ++i) many += u"line " + IntToStr(i) + u"\r\n";
  r->SetWideText(many);
  r->SetSelStart(7);
  r->SetSelLength(3);
  SendMessageW(r->Handle(), EM_LINESCROLL, 0, 20);
  int first = static_cast<int>(SendMessageW(r->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0));
  ASSERT_GT(first, 5);
  r->LockRedraw();
  r->LockRedraw();
  r->SetSelStart(0);
  r->SetSelLength(0);
  SendMessageW(r->Handle(), EM_LINESCROLL, 0, -100);
  r->UnlockRedraw();
  EXPECT_EQ(r->RedrawLockCount(), 1);
  EXPECT_EQ(r->SelStart(), 0);  // still locked: nothing put back
  r->UnlockRedraw();
  EXPECT_EQ(r->SelStart(), 7);
  EXPECT_EQ(r->SelLength(), 3);
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), first);
  r->UnlockRedraw();  // never below zero
  EXPECT_EQ(r->RedrawLockCount(), 0);

  // Cleared under the lock: the view cannot go back, and the unlock ends.
  r->LockRedraw();
  r->SetText(u"");
  r->UnlockRedraw();
  EXPECT_EQ(r->RedrawLockCount(), 0);
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

TEST_F(RichEdit2, SettersReachTheWindow) {
  TRichEdit2* r = Make();
  r->SetMaxLength(0);
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFF);
  r->SetMaxLength(10);
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETLIMITTEXT, 0, 0), 10);
  r->SetShowSelectionBar(true);
  EXPECT_NE(SendMessageW(r->Handle(), EM_GETOPTIONS, 0, 0) & ECO_SELECTIONBAR, 0);
  r->SetShowSelectionBar(false);
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETOPTIONS, 0, 0) & ECO_SELECTIONBAR, 0);
  r->SetLangOptions(loAutoKeyboard | loAutoFont);
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETLANGOPTIONS, 0, 0) & 3, 3);
  r->SetTransparent(true);
  EXPECT_NE(GetWindowLongPtrW(r->Handle(), GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  EXPECT_EQ(r->ControlStyle() & csOpaque, 0u);
  r->SetTransparent(false);
  EXPECT_EQ(GetWindowLongPtrW(r->Handle(), GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  // Without IncludeOLE there is no OLE interface.
  EXPECT_EQ(GetRichEditOle(r), nullptr);
  EXPECT_FALSE(GetSelectedOleObject(r));
}

}  // namespace
