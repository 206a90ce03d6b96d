// The process's clipboard: text through global memory, who may open it,
// the owner of each format, and the data it frees.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/win/User.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/win/TestWindows.h"

using namespace fotwin;

namespace {

HGLOBAL TextBlock(std::u16string_view Text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (Text.size() + 1) * sizeof(WideChar));
  auto* p = static_cast<WideChar*>(GlobalLock(h));
  std::memcpy(p, Text.data(), Text.size() * sizeof(WideChar));
  p[Text.size()] = 0;
  GlobalUnlock(h);
  return h;
}

// The text on the clipboard, read as a program reads it; "<none>" without.
std::u16string ReadText() {
  if (!OpenClipboard(nullptr)) return u"<busy>";
  std::u16string out = u"<none>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    auto* p = static_cast<const WideChar*>(GlobalLock(h));
    size_t max = GlobalSize(h) / sizeof(WideChar);
    out.assign(p, std::find(p, p + max, u'\0'));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

TEST(Clipboard, TextPutByOneWindowIsReadOnAnotherThread) {
  HWND w = MakePlainWindow(u"ClipboardTest");
  int changes = Headless()->ClipboardChanges;
  ASSERT_TRUE(OpenClipboard(w));
  EXPECT_EQ(GetOpenClipboardWindow(), w);
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL h = TextBlock(u"相册\r\nalbum");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(Headless()->ClipboardChanges, changes + 1);
  EXPECT_EQ(GetClipboardOwner(), w);
  EXPECT_EQ(ClipboardFormatOwner(CF_UNICODETEXT), w);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

  std::u16string seen;
  std::thread([&] { seen = ReadText(); }).join();
  EXPECT_EQ(seen, u"相册\r\nalbum");
  // Reading changes nothing the driver must hear of.
  EXPECT_EQ(Headless()->ClipboardChanges, changes + 1);
  DestroyWindow(w);
}

TEST(Clipboard, OneThreadAtATimeAndOnlyOpenedCallsWork) {
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(CloseClipboard());

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(OpenClipboard(nullptr));  // again on the same thread
  BOOL other = TRUE;
  DWORD error = 0;
  std::thread([&] {
    other = OpenClipboard(nullptr);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseClipboard());  // one close ends it
  std::thread([&] {
    other = OpenClipboard(nullptr);
    if (other) CloseClipboard();
  }).join();
  EXPECT_TRUE(other);
}

TEST(Clipboard, DataIsFreedWhenReplacedOrEmptied) {
  size_t objects = fotgdi::LiveObjects();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  size_t blocks = LiveGlobalBlocks();
  SetClipboardData(CF_UNICODETEXT, TextBlock(u"first"));
  SetClipboardData(CF_BITMAP, CreateBitmap(4, 4, 1, 32, nullptr));
  SetClipboardData(CF_UNICODETEXT, TextBlock(u"second"));  // the first block goes
  HGLOBAL mine = GlobalAlloc(GPTR, 8);
  SetClipboardData(CF_PRIVATEFIRST, mine);  // private data stays the program's
  EXPECT_EQ(LiveGlobalBlocks(), blocks + 2);
  EXPECT_EQ(CountClipboardFormats(), 3);
  std::vector<UINT> order;
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) order.push_back(f);
  EXPECT_EQ(order, (std::vector<UINT>{CF_UNICODETEXT, CF_BITMAP, CF_PRIVATEFIRST}));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  CloseClipboard();
  EXPECT_EQ(ReadText(), u"second");

  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(LiveGlobalBlocks(), blocks + 1);
  EXPECT_EQ(fotgdi::LiveObjects(), objects);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(CountClipboardFormats(), 0);
  EXPECT_EQ(ReadText(), u"<none>");
  GlobalFree(mine);
}

TEST(Beep, TheHeadlessDisplayKeepsEveryBeep) {
  auto before = Headless()->Beeps.size();
  EXPECT_TRUE(MessageBeep(MB_ICONASTERISK));
  EXPECT_TRUE(MessageBeep(0xFFFFFFFFu));
  ASSERT_EQ(Headless()->Beeps.size(), before + 2);
  EXPECT_EQ(Headless()->Beeps[before], MB_ICONASTERISK);
  EXPECT_EQ(Headless()->Beeps[before + 1], 0xFFFFFFFFu);
}

}  // namespace
