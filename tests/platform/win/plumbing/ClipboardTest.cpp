// The clipboard: text through global memory, who may open it, the owner of
// each format, the data it frees, formats made from others, promised
// formats, registered names, and another program's content both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/rtl/StrUtils.h"
#include "platform/win/DataExchange.h"
#include "platform/win/User.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/win/TestWindows.h"
#include "tests/platform/win/plumbing/ExchangeFixtures.h"

using namespace fotwin;

namespace {

HGLOBAL TextBlock(std::u16string_view Text) { return WideTextBlock(Text); }

// The text on the clipboard, read as a program reads it; "<none>" without.
std::u16string ReadText() {
  // Opens without a window. "<busy>" tells a clipboard held by another thread from one that has no
  // text.
  if (!OpenClipboard(nullptr)) return u"<busy>";
  std::u16string out = u"<none>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    auto* p = static_cast<const WideChar*>(GlobalLock(h));
    // GlobalSize counts bytes, so it is divided into characters. The bound keeps the search for
    // the NUL inside a block that lacks one.
    size_t max = GlobalSize(h) / sizeof(WideChar);
    // Copied before the unlock and the close: the handle stays the clipboard's, and may be freed
    // once somebody else changes the content. For the same reason it is not freed here.
    out.assign(p, std::find(p, p + max, u'\0'));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

TEST(Clipboard, TextPutByOneWindowIsReadOnAnotherThread) {
  HWND w = MakePlainWindow(u"ClipboardTest");
  // The headless driver's counters run on from test to test, so only differences from here are
  // compared.
  int changes = Headless()->ClipboardChanges;
  ASSERT_TRUE(OpenClipboard(w));
  EXPECT_EQ(GetOpenClipboardWindow(), w);
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL h = TextBlock(u"相册\r\nalbum");
  // From here the block belongs to the clipboard, and the test must not free it.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
  ASSERT_TRUE(CloseClipboard());
  // Emptying and setting within one opening reach the driver as a single change.
  EXPECT_EQ(Headless()->ClipboardChanges, changes + 1);
  EXPECT_EQ(GetClipboardOwner(), w);
  EXPECT_EQ(ClipboardFormatOwner(CF_UNICODETEXT), w);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT)) << "made from the wide text on demand";
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));

  std::u16string seen;
  std::thread([&] { seen = ReadText(); }).join();
  EXPECT_EQ(seen, u"相册\r\nalbum");
  // Reading changes nothing the driver must hear of.
  EXPECT_EQ(Headless()->ClipboardChanges, changes + 1);
  DestroyWindow(w);
}

TEST(Clipboard, OneThreadAtATimeAndOnlyOpenedCallsWork) {
  // Null data would be a promise to render later, but even that needs the clipboard open.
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
    // The last error is kept per thread, so it has to be fetched on the thread whose call failed.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
  // Openings on one thread are not counted: after two of them a single close lets the other thread
  // in.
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
  // Counted after the emptying, so that blocks left by an earlier test do not enter into it.
  size_t blocks = LiveGlobalBlocks();
  SetClipboardData(CF_UNICODETEXT, TextBlock(u"first"));
  SetClipboardData(CF_BITMAP, CreateBitmap(4, 4, 1, 32, nullptr));
  SetClipboardData(CF_UNICODETEXT, TextBlock(u"second"));  // the first block goes
  HGLOBAL mine = GlobalAlloc(GPTR, 8);
  SetClipboardData(CF_PRIVATEFIRST, mine);  // private data stays the program's
  // The two are the second text and the private block. The bitmap is a GDI object and is covered
  // by LiveObjects instead.
  EXPECT_EQ(LiveGlobalBlocks(), blocks + 2);
  // The formats that can be made from those set follow them.
  EXPECT_EQ(CountClipboardFormats(), 6);
  std::vector<UINT> order;
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) order.push_back(f);
  // First come the three formats set, in the order they were set, with the replaced text keeping
  // its place. Then come the three that can be made: CF_TEXT and CF_OEMTEXT from the wide text,
  // CF_DIB from the bitmap.
  EXPECT_EQ(order, (std::vector<UINT>{CF_UNICODETEXT, CF_BITMAP, CF_PRIVATEFIRST, CF_TEXT, CF_OEMTEXT, CF_DIB}));
  EXPECT_EQ(LiveGlobalBlocks(), blocks + 2) << "nothing is made before it is read";
  // Enumeration returns 0 both at its end and on failure; ERROR_SUCCESS marks the end.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  CloseClipboard();
  EXPECT_EQ(ReadText(), u"second");

  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  // Only the private block is left. The clipboard does not free that range, so the test does so
  // below.
  EXPECT_EQ(LiveGlobalBlocks(), blocks + 1);
  EXPECT_EQ(fotgdi::LiveObjects(), objects);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(CountClipboardFormats(), 0);
  EXPECT_EQ(ReadText(), u"<none>");
  GlobalFree(mine);
}

// A message-only window that logs what the clipboard tells it; OnRender
// answers WM_RENDERFORMAT and WM_RENDERALLFORMATS.
struct TOwner {
  HWND Wnd = nullptr;
  std::vector<UINT> Messages;
  std::vector<UINT> RenderedFormats;
  // Called with the format asked for, or with 0 when all promised formats are wanted.
  std::function<void(UINT Format)> OnRender;
  TOwner() {
    // The handler captures this, so a TOwner must stay at one address while its window lives.
    Wnd = AllocateHWnd([this](TMessage& M) {
      if (M.Msg == WM_RENDERFORMAT || M.Msg == WM_RENDERALLFORMATS || M.Msg == WM_DESTROYCLIPBOARD)
        Messages.push_back(M.Msg);
      if (M.Msg == WM_RENDERFORMAT) {
        RenderedFormats.push_back(static_cast<UINT>(M.WParam));
        // The reader has the clipboard open while it waits for this message, so the owner sets its
        // data without opening it.
        if (OnRender) OnRender(static_cast<UINT>(M.WParam));
      }
      // Here nobody holds the clipboard open, so the owner opens it itself. It then checks that it
      // is still the owner, since another window may have taken over in the meantime.
      if (M.Msg == WM_RENDERALLFORMATS && OnRender && OpenClipboard(Wnd)) {
        if (GetClipboardOwner() == Wnd) OnRender(0);
        CloseClipboard();
      }
    });
  }
  ~TOwner() {
    // A test may already have destroyed the window itself.
    if (IsWindow(Wnd)) DeallocateHWnd(Wnd);
  }
  int Count(UINT Msg) const { return static_cast<int>(std::count(Messages.begin(), Messages.end(), Msg)); }
};

// Puts one format on the clipboard for Owner (nullptr data: a promise).
void Put(HWND Owner, UINT Format, HANDLE Data) {
  ASSERT_TRUE(OpenClipboard(Owner));
  // Emptying is what makes Owner the clipboard's owner. It also drops what was there, so a test
  // that wants a second format has to open the clipboard again and not call this twice.
  ASSERT_TRUE(EmptyClipboard());
  // The result is not checked, because it is null for a promise too.
  SetClipboardData(Format, Data);
  ASSERT_TRUE(CloseClipboard());
}

// The bytes of a format as a program reads them (empty: none).
std::string Read(UINT Format) {
  // For formats held in global memory only; a bitmap handle has no such bytes. The whole block
  // comes back, with its closing NUL if it has one.
  if (!OpenClipboard(nullptr)) return "<busy>";
  std::string out;
  if (HANDLE h = GetClipboardData(Format)) {
    auto b = GlobalBytes(h);
    out.assign(b.begin(), b.end());
  }
  CloseClipboard();
  return out;
}

// Adds the closing NUL that text blocks carry, so that whole blocks can be compared.
std::string Gbk(std::u16string_view W) { return WideToAnsi(W) + std::string(1, '\0'); }

TEST(Clipboard, MissingTextAndPictureFormatsAreMadeFromThePresentOne) {
  struct TCase {
    const char* Name;
    UINT Set;
    // A function and not a handle, so that the data is made inside the loop, after the live blocks
    // and objects were counted.
    std::function<HANDLE()> Make;
    UINT Get;
    std::function<void(HANDLE)> Check;
  };
  const std::u16string text = u"相册 Album";
  auto wideIs = [&](HANDLE h) {
    auto b = GlobalBytes(h);
    EXPECT_EQ(WideOfBlock(b.data(), b.size()), text);
  };
  auto gbkIs = [&](HANDLE h) {
    auto b = GlobalBytes(h);
    EXPECT_EQ(std::string(b.begin(), b.end()), Gbk(text));
  };
  auto dibIsTheFixture = [](HANDLE h) {
    auto b = GlobalBytes(h);
    ExpectFixturePixels(b);
  };
  auto bitmapIsTheFixture = [](HANDLE h) {
    // Packed as a DIB first, so that the same pixel check serves both picture formats.
    ExpectFixturePixels(fotgdi::EncodePackedDIB(static_cast<HBITMAP>(h)));
  };
  const TCase cases[] = {
      {"wide to GBK", CF_UNICODETEXT, [&] { return WideTextBlock(text); }, CF_TEXT, gbkIs},
      {"wide to OEM", CF_UNICODETEXT, [&] { return WideTextBlock(text); }, CF_OEMTEXT, gbkIs},
      {"GBK to wide", CF_TEXT, [&] { auto g = Gbk(text); return GlobalOfBytes(g.data(), g.size()); },
       CF_UNICODETEXT, wideIs},
      {"OEM to wide", CF_OEMTEXT, [&] { auto g = Gbk(text); return GlobalOfBytes(g.data(), g.size()); },
       CF_UNICODETEXT, wideIs},
      {"DIB to bitmap", CF_DIB, [] { auto d = FixtureDib(); return GlobalOfBytes(d.data(), d.size()); }, CF_BITMAP,
       bitmapIsTheFixture},
      {"bitmap to DIB", CF_BITMAP, [] { auto d = FixtureDib(); return fotgdi::DecodePackedDIB(d.data(), d.size()).Bitmap; },
       CF_DIB, dibIsTheFixture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    size_t blocks = LiveGlobalBlocks(), objects = fotgdi::LiveObjects();
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(c.Set, c.Make());
    EXPECT_TRUE(IsClipboardFormatAvailable(c.Get));
    HANDLE h = GetClipboardData(c.Get);
    ASSERT_NE(h, nullptr);
    c.Check(h);
    // The made format is kept beside its source: a second read returns the same handle, and
    // emptying frees both, as the counts below show.
    EXPECT_EQ(GetClipboardData(c.Get), h) << "made once";
    EXPECT_EQ(EnumClipboardFormats(0), c.Set) << "what was set comes first";
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(LiveGlobalBlocks(), blocks);
    EXPECT_EQ(fotgdi::LiveObjects(), objects);
  }
}

TEST(Clipboard, PromisedFormatsAreRenderedByTheirOwnerWhenFirstRead) {
  TOwner owner;
  owner.OnRender = [&](UINT Format) {
    // Answers a request for the one format as well as one for all, and leaves CF_DIB unanswered.
    if (Format == CF_UNICODETEXT || Format == 0) SetClipboardData(CF_UNICODETEXT, WideTextBlock(u"late\r\ntext"));
  };
  DWORD before = GetClipboardSequenceNumber();
  Put(owner.Wnd, CF_UNICODETEXT, nullptr);
  // Opened again without emptying, so the second promise joins the first.
  ASSERT_TRUE(OpenClipboard(owner.Wnd));
  SetClipboardData(CF_DIB, nullptr);  // a promise the owner never keeps
  CloseClipboard();
  DWORD promised = GetClipboardSequenceNumber();
  EXPECT_GT(promised, before);
  EXPECT_TRUE(owner.RenderedFormats.empty()) << "nothing is asked for before it is read";
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));

  // The owner promised only wide text. Asking for CF_TEXT makes it render CF_UNICODETEXT, from
  // which the bytes are then made.
  EXPECT_EQ(Read(CF_TEXT), Gbk(u"late\r\ntext")) << "made from the rendered wide text";
  std::string pasted;
  EXPECT_TRUE(Headless()->OtherProgramPastes("UTF8_STRING", pasted));
  // Line ends go out to other programs as a bare LF.
  EXPECT_EQ(pasted, "late\ntext");
  EXPECT_EQ(owner.RenderedFormats, (std::vector<UINT>{CF_UNICODETEXT})) << "rendered once for all readers";
  EXPECT_EQ(Read(CF_DIB), "");
  EXPECT_EQ(owner.RenderedFormats, (std::vector<UINT>{CF_UNICODETEXT, CF_DIB}));
  EXPECT_EQ(GetClipboardSequenceNumber(), promised) << "rendering keeps the content";

  // Outside a render, data is set only with the clipboard open.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);

  // Another window empties the clipboard: the owner hears its content went.
  HWND other = MakePlainWindow(u"ClipboardTest");
  Put(other, CF_UNICODETEXT, WideTextBlock(u"x"));
  // One message for the whole content, although two formats were on the clipboard.
  EXPECT_EQ(owner.Count(WM_DESTROYCLIPBOARD), 1);
  DestroyWindow(other);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(ReadText(), u"x") << "the data outlives its owner";
}

TEST(Clipboard, AnOwnerRendersItsPromisesBeforeItIsDestroyed) {
  auto owner = std::make_unique<TOwner>();
  owner->OnRender = [](UINT Format) {
    if (Format == 0) SetClipboardData(CF_UNICODETEXT, WideTextBlock(u"kept"));
  };
  Put(owner->Wnd, CF_UNICODETEXT, nullptr);
  ASSERT_TRUE(OpenClipboard(owner->Wnd));
  SetClipboardData(CF_DIB, nullptr);
  CloseClipboard();
  HWND w = owner->Wnd;
  std::vector<UINT> seen;
  // The capture copies the old handler before the assignment replaces it, so the new one can log
  // the call and pass it on.
  owner->OnRender = [&, keep = owner->OnRender](UINT Format) {
    seen.push_back(Format);
    keep(Format);
  };
  // Destroying the window while its promises are open is the step under test. Nothing has been
  // read before, so the text found afterwards can only come from this last render.
  DestroyWindow(w);
  EXPECT_EQ(seen, (std::vector<UINT>{0u})) << "one WM_RENDERALLFORMATS";
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  EXPECT_EQ(ReadText(), u"kept");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB)) << "a promise nobody can keep is gone";
}

TEST(Clipboard, RegisteredFormatsHaveOneNumberPerName) {
  UINT f = RegisterClipboardFormatW(u"FTLDragDropPixs");
  // Registered formats have numbers from 0xC000 up, apart from the predefined ones.
  EXPECT_GE(f, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatW(u"ftldragdroppixs"), f);
  EXPECT_EQ(RegisterWindowMessageW(u"FTLDragDropPixs"), f) << "shared with the window message of the name";
  EXPECT_EQ(FindClipboardFormat(u"FTLDRAGDROPPIXS"), f);
  // Looking a name up does not register it.
  EXPECT_EQ(FindClipboardFormat(u"Never Registered Here"), 0u);
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
  WideChar name[64];
  EXPECT_EQ(GetClipboardFormatNameW(f, name, 64), 15);
  EXPECT_EQ(std::u16string(name), u"FTLDragDropPixs") << "as first registered";
  // A buffer of 4 takes 3 characters and the NUL, and the count leaves the NUL out. The full name
  // above has 15.
  EXPECT_EQ(GetClipboardFormatNameW(f, name, 4), 3);
  EXPECT_EQ(std::u16string(name), u"FTL");
  // A predefined format has a number but no registered name.
  EXPECT_EQ(GetClipboardFormatNameW(CF_HDROP, name, 64), 0);
}

TEST(Clipboard, AnotherProgramsCopyIsReadThroughTheMapping) {
  UINT pixs = RegisterClipboardFormatW(u"FTLDragDropPixs");
  UINT html = RegisterClipboardFormatW(u"HTML Format");
  struct TCase {
    const char* Type;
    std::string Bytes;
    UINT Format;
    std::function<void(const std::string&)> Check;
  };
  auto wide = [](std::u16string Want) {
    // Want is captured by value because the returned check outlives this call.
    return [Want](const std::string& B) {
      EXPECT_EQ(WideOfBlock(reinterpret_cast<const uint8_t*>(B.data()), B.size()), Want);
    };
  };
  auto files = [](std::vector<WideString> Want) {
    return [Want](const std::string& B) {
      std::vector<WideString> got;
      EXPECT_TRUE(ReadDropFiles(reinterpret_cast<const uint8_t*>(B.data()), B.size(), got));
      EXPECT_EQ(got, Want);
    };
  };
  // Text comes in with each bare LF made CRLF, while a CRLF already there is not doubled. STRING
  // is read as Latin-1, so the byte E9 becomes é. From a URI list only the file entry is kept: the
  // comment and the http line are dropped, and %20 turns into a blank.
  const TCase cases[] = {
      {"UTF8_STRING", "第一\n第二", CF_UNICODETEXT, wide(u"第一\r\n第二")},
      {"UTF8_STRING", "第一\n第二", CF_TEXT, [](const std::string& B) { EXPECT_EQ(B, Gbk(u"第一\r\n第二")); }},
      {"text/plain;charset=utf-8", "a\r\nb\nc", CF_UNICODETEXT, wide(u"a\r\nb\r\nc")},
      {"STRING", "caf\xe9", CF_UNICODETEXT, wide(u"café")},
      {"text/html", "<b>粗</b>", html,
       [](const std::string& B) {
         std::string h;
         EXPECT_EQ(B.substr(0, 8), "Version:");
         // The fragment arrives wrapped in the header this format needs; taking the header off
         // must give back the very bytes the other program offered.
         EXPECT_TRUE(HtmlOfCfHtml(B, h));
         EXPECT_EQ(h, "<b>粗</b>");
       }},
      {"text/uri-list", "# comment\r\nfile:///tmp/a%20b.jpg\r\nhttp://example.invalid/c.jpg\r\n", CF_HDROP,
       files({u"/tmp/a b.jpg"})},
      {"x-special/gnome-copied-files", "copy\nfile:///tmp/%E7%85%A7.png\nfile:///tmp/d", CF_HDROP,
       files({u"/tmp/照.png", u"/tmp/d"})},
      {"image/png", FixturePng(), CF_DIB,
       [](const std::string& B) { ExpectFixturePixels(std::vector<uint8_t>(B.begin(), B.end())); }},
      {"FTLDragDropPixs", std::string("\x01\x02\0\x03", 4), pixs,
       [](const std::string& B) { EXPECT_EQ(B, std::string("\x01\x02\0\x03", 4)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " as " + std::to_string(c.Format));
    // A new owner for each case, so that its count of messages starts at zero.
    TOwner ours;
    Put(ours.Wnd, CF_UNICODETEXT, WideTextBlock(u"ours"));
    DWORD seq = GetClipboardSequenceNumber();
    int fetches = Headless()->OtherProgramFetches;
    // The second type has no counterpart here and must not disturb the one that has.
    Headless()->OtherProgramCopies({{c.Type, c.Bytes}, {"application/x-nobody-knows", "?"}});
    EXPECT_EQ(ours.Count(WM_DESTROYCLIPBOARD), 1);
    EXPECT_GT(GetClipboardSequenceNumber(), seq);
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    EXPECT_FALSE(ClipboardIsOurs());
    std::string ignored;
    EXPECT_FALSE(Headless()->OtherProgramPastes("UTF8_STRING", ignored)) << "its content is not ours to offer";
    EXPECT_TRUE(IsClipboardFormatAvailable(c.Format));
    EXPECT_EQ(Headless()->OtherProgramFetches, fetches) << "nothing is fetched before it is read";
    std::string got = Read(c.Format);
    ASSERT_FALSE(got.empty());
    c.Check(got);
    EXPECT_EQ(Read(c.Format), got);
    // Asking whether the format is available and reading it twice cost a single fetch, because the
    // first answer is kept.
    EXPECT_EQ(Headless()->OtherProgramFetches, fetches + 1) << "fetched once";
  }
  Headless()->OtherProgramCopies({{"image/png", FixturePng()}});
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE bmp = GetClipboardData(CF_BITMAP);
  ASSERT_NE(bmp, nullptr);
  ExpectFixturePixels(fotgdi::EncodePackedDIB(static_cast<HBITMAP>(bmp)));
  // Also keeps the other program's content from staying on the clipboard for later tests.
  EmptyClipboard();
  CloseClipboard();
  EXPECT_TRUE(ClipboardIsOurs()) << "emptying makes it ours again";
}

TEST(Clipboard, OurContentIsOfferedToAnotherProgramInItsTypes) {
  UINT pixs = RegisterClipboardFormatW(u"FTLDragDropPixs");
  UINT html = RegisterClipboardFormatW(u"HTML Format");
  struct TCase {
    const char* Name;
    UINT Format;
    std::function<HANDLE()> Make;
    std::vector<std::pair<std::string, std::string>> Pasted;  // type, bytes
  };
  auto block = [](std::string B) { return [B] { return GlobalOfBytes(B.data(), B.size()); }; };
  // STRING is Latin-1, which has no 相, so a question mark goes out instead. HTML loses its header
  // if it has one and goes out as it is if not. The URI list ends each entry with CRLF, while the
  // GNOME list opens with "copy" and puts an LF between entries, with none at the end.
  const TCase cases[] = {
      {"wide text", CF_UNICODETEXT, [] { return WideTextBlock(u"a\r\nb 相"); },
       {{"UTF8_STRING", "a\nb 相"}, {"text/plain;charset=utf-8", "a\nb 相"}, {"text/plain", "a\nb 相"},
        {"STRING", "a\nb ?"}}},
      {"GBK text", CF_TEXT, block(Gbk(u"相册")), {{"UTF8_STRING", "相册"}}},
      {"HTML with its header", html, block(CfHtmlOf("<i>x</i>") + std::string(1, '\0')), {{"text/html", "<i>x</i>"}}},
      {"HTML without one", html, block("<p>bare</p>"), {{"text/html", "<p>bare</p>"}}},
      {"files", CF_HDROP, [] { return MakeDropFiles({u"/tmp/a b.jpg", u"/tmp/照.png"}); },
       {{"text/uri-list", "file:///tmp/a%20b.jpg\r\nfile:///tmp/%E7%85%A7.png\r\n"},
        {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.jpg\nfile:///tmp/%E7%85%A7.png"}}},
      {"registered", pixs, block(std::string("\0\xff", 2)), {{"FTLDragDropPixs", std::string("\0\xff", 2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(nullptr, c.Format, c.Make());
    // The types are listed before a paste, so each must be offered without having been asked for.
    auto types = ClipboardMimeTypes();
    for (auto& [type, bytes] : c.Pasted) {
      EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type << " is offered";
      std::string got;
      EXPECT_TRUE(Headless()->OtherProgramPastes(type, got)) << type;
      EXPECT_EQ(got, bytes) << type;
    }
    std::string none;
    // None of these contents is a picture, so a PNG must not be made up for them.
    EXPECT_FALSE(Headless()->OtherProgramPastes("image/png", none));
  }
  // Pictures go out as PNG, from a DIB or a bitmap alike.
  for (UINT f : {CF_DIB, CF_BITMAP}) {
    SCOPED_TRACE(f);
    auto dib = FixtureDib();
    Put(nullptr, f, f == CF_DIB ? GlobalOfBytes(dib.data(), dib.size())
                                : static_cast<HANDLE>(fotgdi::DecodePackedDIB(dib.data(), dib.size()).Bitmap));
    std::string png;
    ASSERT_TRUE(Headless()->OtherProgramPastes("image/png", png));
    std::vector<uint8_t> back;
    // Decoded and compared by pixels, as the same picture can be packed into different PNG bytes.
    ASSERT_TRUE(DibOfPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), back));
    ExpectFixturePixels(back);
  }
}

TEST(Clipboard, AtExitTheOwnerRendersAndTheKeeperTakesEveryType) {
  TOwner owner;
  owner.OnRender = [](UINT Format) {
    // Acts only on the request for all formats, so the kept text must have come by
    // WM_RENDERALLFORMATS.
    if (Format == 0) SetClipboardData(CF_UNICODETEXT, WideTextBlock(u"for later"));
  };
  Put(owner.Wnd, CF_UNICODETEXT, nullptr);
  ClipboardAtExit();
  EXPECT_EQ(owner.Count(WM_RENDERALLFORMATS), 1);
  // One rendered wide text is kept in several types, since a program that pastes later can no
  // longer ask the owner for a conversion.
  EXPECT_EQ(Headless()->KeptAtExit["UTF8_STRING"], "for later");
  EXPECT_EQ(Headless()->KeptAtExit["STRING"], "for later");
  ClipboardAtExit();
  EXPECT_EQ(owner.Count(WM_RENDERALLFORMATS), 1) << "once";
}

TEST(Beep, TheHeadlessDisplayKeepsEveryBeep) {
  // Other tests may have beeped before, so the new entries are counted from here.
  auto before = Headless()->Beeps.size();
  EXPECT_TRUE(MessageBeep(MB_ICONASTERISK));
  // The value that asks for a simple beep is kept as it was passed, not mapped to an icon's sound.
  EXPECT_TRUE(MessageBeep(0xFFFFFFFFu));
  ASSERT_EQ(Headless()->Beeps.size(), before + 2);
  EXPECT_EQ(Headless()->Beeps[before], MB_ICONASTERISK);
  EXPECT_EQ(Headless()->Beeps[before + 1], 0xFFFFFFFFu);
}

}  // namespace
