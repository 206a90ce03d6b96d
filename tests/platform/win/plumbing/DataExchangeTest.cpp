// What crosses to other programs: drop lists and the calls that read them,
// file URIs, the HTML clipboard header, pictures as PNG, and the types our
// formats are offered in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/DataExchange.h"
#include "platform/win/User.h"
#include "tests/platform/win/plumbing/ExchangeFixtures.h"

using namespace fotwin;

namespace {

// Builds exchange data, reads it back, and then feeds the readers damaged or foreign input. Drop
// lists travel as global blocks that DragFinish frees, while URIs, HTML and pictures go through
// plain strings and byte vectors. Text and pictures are mostly checked as round trips, so a change
// to a writer usually needs its reader changed with it. The picture test takes its PNG and
// expected pixels from the shared fixtures, and the mapping test registers its format names first
// to learn their numbers.
std::vector<uint8_t> Bytes(std::string_view S) { return std::vector<uint8_t>(S.begin(), S.end()); }

TEST(DropFiles, ABlockHoldsItsHeaderTheNamesAndOneMoreZero) {
  size_t blocks = LiveGlobalBlocks();
  HGLOBAL h = MakeDropFiles({u"/tmp/照片.jpg", u"/tmp/b"}, POINT{7, 9}, true);
  ASSERT_NE(h, nullptr);
  // 20 bytes of header, 24 and 14 for the two names with their zeros, and 2 for the closing zero:
  // 60 in all.
  EXPECT_EQ(GlobalSize(h), 20u + (11 + 1) * 2 + (6 + 1) * 2 + 2);
  DROPFILES d;
  std::memcpy(&d, GlobalLock(h), sizeof d);
  GlobalUnlock(h);
  EXPECT_EQ(d.pFiles, 20u);
  EXPECT_TRUE(d.fWide);
  auto drop = reinterpret_cast<HDROP>(h);
  // The index 0xFFFFFFFF asks for the number of files; a real index with a null buffer asks for
  // the name's length without its zero.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 11u);
  WideChar w[16];
  EXPECT_EQ(DragQueryFileW(drop, 0, w, 16), 11u);
  EXPECT_EQ(std::u16string(w), u"/tmp/照片.jpg");
  // Six units hold five characters and the zero, and the result counts only the five.
  EXPECT_EQ(DragQueryFileW(drop, 0, w, 6), 5u) << "cut to the buffer";
  EXPECT_EQ(std::u16string(w), u"/tmp/");
  EXPECT_EQ(DragQueryFileW(drop, 2, w, 16), 0u);
  char a[32];
  // The 8-bit length depends on the ANSI conversion, so it is not assumed to be the 11 of the wide
  // name.
  EXPECT_EQ(DragQueryFileA(drop, 0, a, 32), WideToAnsi(u"/tmp/照片.jpg").size());
  EXPECT_EQ(std::string(a), WideToAnsi(u"/tmp/照片.jpg"));
  POINT pt{};
  // The true given to MakeDropFiles comes back as a FALSE result here, yet the point is still
  // filled in.
  EXPECT_FALSE(DragQueryPoint(drop, &pt)) << "dropped outside the client area";
  EXPECT_EQ(pt, (POINT{7, 9}));
  DragFinish(drop);
  EXPECT_EQ(LiveGlobalBlocks(), blocks);
}

TEST(DropFiles, BlocksFromOutsideAreReadWithinTheirSize) {
  auto header = [](DWORD Files, BOOL Wide) {
    DROPFILES d{Files, POINT{1, 2}, FALSE, Wide};
    std::string s(sizeof d, '\0');
    std::memcpy(s.data(), &d, sizeof d);
    return s;
  };
  struct TCase {
    const char* Name;
    std::string Block;
    bool Ok;
    std::vector<WideString> Names;
  };
  // The length is given because the zeros inside would end a plain literal. The six bytes are the
  // units a, b and 0.
  const std::string wideA("a\0b\0\0\0", 6);
  // Names may start exactly at the block's end, which gives an empty list, but not before byte 20
  // or past the end. A missing final zero is accepted; in the three bytes a, 0, b only the first
  // makes a whole wide unit, so the odd byte is dropped.
  const TCase cases[] = {
      {"too short for the header", std::string(19, '\0'), false, {}},
      {"names past the end", header(64, TRUE) + wideA, false, {}},
      {"names inside the header", header(8, TRUE) + wideA, false, {}},
      {"wide names", header(20, TRUE) + wideA + std::string("c\0\0\0", 4), true, {u"ab", u"c"}},
      {"8-bit names", header(20, FALSE) + "x.jpg" + std::string(1, '\0') + "y" + std::string(2, '\0'), true,
       {u"x.jpg", u"y"}},
      {"a last name without its zero", header(20, TRUE) + std::string("a\0b", 3), true, {u"a"}},
      {"8-bit name to the end", header(20, FALSE) + "tail", true, {u"tail"}},
      {"no names", header(20, TRUE), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<WideString> names;
    auto b = Bytes(c.Block);
    EXPECT_EQ(ReadDropFiles(b.data(), b.size(), names), c.Ok);
    EXPECT_EQ(names, c.Names);
    HGLOBAL h = GlobalOfBytes(b.data(), b.size());
    // The same bytes as a drop handle must agree with ReadDropFiles: a refused block counts as
    // zero files.
    EXPECT_EQ(DragQueryFileW(reinterpret_cast<HDROP>(h), 0xFFFFFFFFu, nullptr, 0), c.Names.size());
    DragFinish(reinterpret_cast<HDROP>(h));
  }
}

TEST(FileUris, LocalFilesOnlyWithEveryEscapeChecked) {
  char host[256] = {};
  // One byte is held back from a zeroed buffer, so the name ends in a zero even when it is cut.
  gethostname(host, sizeof host - 1);
  struct TCase {
    std::string Uri;
    bool Ok;
    WideString Path;
  };
  // The host must match whole and in any case, so localhostx fails. An escaped zero or backslash
  // is refused, as is an escape with bad or missing digits.
  const TCase cases[] = {
      {"file:///tmp/a%20b.jpg", true, u"/tmp/a b.jpg"},
      {"file://localhost/tmp/x", true, u"/tmp/x"},
      {"FILE://LOCALHOST/tmp/x", true, u"/tmp/x"},
      {std::string("file://") + host + "/tmp/mine", true, u"/tmp/mine"},
      {"file:/tmp/short", true, u"/tmp/short"},
      {"file:///tmp/%E7%85%A7%E7%89%87", true, u"/tmp/照片"},
      {"file://elsewhere.invalid/tmp/x", false, u""},
      {"file://localhostx/tmp/x", false, u""},
      {"http://localhost/tmp/x", false, u""},
      {"file:///tmp/%00x", false, u""},
      {"file:///tmp/a%5Cb", false, u""},
      {"file:///tmp/%zz", false, u""},
      {"file:///tmp/cut%4", false, u""},
      {"file://", false, u""},
      {"file:relative/x", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Uri);
    WideString p;
    EXPECT_EQ(PathOfFileUri(c.Uri, p), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(p, c.Path);
    }
  }
  // A bare # or ? would end the path and a bare % would start an escape, so all three are escaped;
  // slashes stay, and 照 becomes its three UTF-8 bytes.
  EXPECT_EQ(FileUriOf(u"/tmp/a b#?%/照.jpg"), "file:///tmp/a%20b%23%3F%25/%E7%85%A7.jpg");
  std::vector<WideString> files = {u"/tmp/a b", u"/tmp/c"};
  EXPECT_EQ(FilesOfUriList(UriListOf(files)), files);
  EXPECT_EQ(FilesOfGnomeCopiedFiles(GnomeCopiedFilesOf(files)), files);
  // The first line names the action, not a file, and a cut list gives its files just as a copied
  // one does.
  EXPECT_EQ(FilesOfGnomeCopiedFiles("cut\nfile:///tmp/c\n"), (std::vector<WideString>{u"/tmp/c"}));
}

TEST(HtmlFormat, TheHeaderIsAddedAndRemovedAndItsOffsetsChecked) {
  const std::string doc = "<html><body><b>粗</b></body></html>";
  std::string block = CfHtmlOf(doc);
  EXPECT_EQ(block.substr(0, 23), "Version:0.9\r\nStartHTML:");
  // Skips the key and its colon, then reads the ten digits. The header comes first, so find meets
  // its keys before any text of the page.
  auto number = [&](const char* Key) {
    size_t at = block.find(Key);
    return std::stoul(block.substr(at + std::strlen(Key) + 1, 10));
  };
  // Offsets count bytes from the start of the block, header included, and the end is the byte
  // after the last.
  EXPECT_EQ(block.substr(number("StartHTML"), number("EndHTML") - number("StartHTML")), doc);
  EXPECT_EQ(block.substr(number("StartFragment"), number("EndFragment") - number("StartFragment")), "<b>粗</b>")
      << "the body's content";
  std::string marked = CfHtmlOf("<p>a<!--StartFragment-->in<!--EndFragment-->b</p>");
  // 14 is the length of the key with its colon. Markers already in the page set the fragment, so
  // it starts at "in" and not at the paragraph.
  size_t fs = std::stoul(marked.substr(marked.find("StartFragment:") + 14, 10));
  EXPECT_EQ(marked.substr(fs, 2), "in");

  std::string html;
  EXPECT_TRUE(HtmlOfCfHtml(block, html));
  EXPECT_EQ(html, doc);
  EXPECT_TRUE(HtmlOfCfHtml(block + std::string(1, '\0') + "junk", html)) << "the block's zero ends it";
  EXPECT_EQ(html, doc);
  // Text without a header is passed through unchanged.
  EXPECT_TRUE(HtmlOfCfHtml("<i>no header</i>", html));
  EXPECT_EQ(html, "<i>no header</i>");
  // Only the fragment's place is given: the fragment is the HTML.
  EXPECT_TRUE(HtmlOfCfHtml("Version:1.0\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:0000000092\r\n"
                           "EndFragment:0000000096\r\n<p>frag",
                           html));
  // The header lines take 89 bytes and the tag three, so 92 to 96 is exactly "frag"; -1 says there
  // is no place for the whole page.
  EXPECT_EQ(html, "frag");
  // In turn: an end past the block, a start after the end, a number far too large, and no offsets
  // at all.
  for (const char* bad : {"Version:0.9\r\nStartHTML:0000000010\r\nEndHTML:0000009999\r\n<p>",
                          "Version:0.9\r\nStartHTML:0000000050\r\nEndHTML:0000000040\r\n<p>",
                          "Version:0.9\r\nStartHTML:99999999999999\r\nEndHTML:1\r\n", "Version:0.9\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(HtmlOfCfHtml(bad, html));
  }
}

// HTML another program hands over with a zero inside: the block made of it
// ends there, so its offsets stay inside what its readers see.
TEST(HtmlFormat, AnOfferWithAZeroInsideGivesABlockThatReadsBack) {
  struct TOffer : TMimeData {
    std::vector<std::string> Types() override { return {"text/html"}; }
    bool Fetch(const std::string&, std::vector<uint8_t>& Out) override {
      static const char page[] = "<p>a</p>\0<script>tail</script>";
      // Drops only the literal's own final zero; the one inside and the tail after it are handed
      // over.
      Out.assign(page, page + sizeof page - 1);
      return true;
    }
  } offer;
  std::vector<uint8_t> block;
  ASSERT_TRUE(ImportMime(offer, RegisterClipboardFormatW(u"HTML Format"), block));
  std::string html;
  // The whole block is passed with its full size, so the reader gets no help from a C string's
  // end.
  ASSERT_TRUE(HtmlOfCfHtml(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()), html));
  EXPECT_EQ(html, "<p>a</p>");
}

TEST(Pictures, PngAndDibCarryTheSamePixels) {
  std::string png = FixturePng();
  std::vector<uint8_t> dib;
  ASSERT_TRUE(DibOfPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), dib));
  ExpectFixturePixels(dib);
  std::vector<uint8_t> again;
  ASSERT_TRUE(PngOfDib(dib.data(), dib.size(), again));
  std::vector<uint8_t> back;
  ASSERT_TRUE(DibOfPng(again.data(), again.size(), back));
  ExpectFixturePixels(back);

  // Alpha survives, uncovered colours included.
  BITMAPINFOHEADER h{};
  h.biWidth = 2;
  h.biHeight = 1;
  h.biBitCount = 32;
  std::vector<uint8_t> half(sizeof h + 8);
  std::memcpy(half.data(), &h, sizeof h);
  // Bytes run blue, green, red, alpha: a red at half alpha, then an opaque pixel.
  const uint8_t px[8] = {0x00, 0x00, 0xFF, 0x80, 0x10, 0x20, 0x30, 0xFF};
  std::memcpy(half.data() + sizeof h, px, 8);
  ASSERT_TRUE(PngOfDib(half.data(), half.size(), again));
  ASSERT_TRUE(DibOfPng(again.data(), again.size(), back));
  ASSERT_EQ(back.size(), sizeof h + 8);
  EXPECT_EQ(back[sizeof h + 3], 0x80);
  // Colour multiplied by alpha and divided again may be off by one; the opaque pixel below must
  // come back exact.
  EXPECT_NEAR(back[sizeof h + 2], 0xFF, 1);
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + sizeof h + 4, back.end()), std::vector<uint8_t>(px + 4, px + 8));

  std::string cut = png.substr(0, png.size() - 20), huge = png;
  // Bytes 16 to 19 of a PNG are its width, high byte first, so 3 becomes 0x7F7F0003.
  huge[16] = huge[17] = 0x7F;  // a width of about two billion
  for (const std::string& bad : {cut, huge, std::string("not a picture at all, longer than a header")}) {
    EXPECT_FALSE(DibOfPng(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), back));
  }
  // Keeps the 40-byte header but only 10 of the 24 pixel bytes it promises.
  std::vector<uint8_t> shortDib(dib.begin(), dib.begin() + 50);
  EXPECT_FALSE(PngOfDib(shortDib.data(), shortDib.size(), again));
}

TEST(Mapping, EachFormatIsOfferedInItsTypesOnce) {
  UINT pixs = RegisterClipboardFormatW(u"FmtPhotoFrame");
  UINT html = RegisterClipboardFormatW(u"HTML Format");
  // Both text formats share four types and both bitmap formats share image/png, each listed once
  // at its first place. A registered format goes under its own name, and CF_PRIVATEFIRST adds
  // nothing.
  EXPECT_EQ(MimeTypesOf({CF_HDROP, CF_UNICODETEXT, CF_TEXT, CF_DIB, CF_BITMAP, html, pixs, CF_PRIVATEFIRST}),
            (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING",
                                      "text/plain;charset=utf-8", "text/plain", "STRING", "image/png", "text/html",
                                      "FmtPhotoFrame"}));
  // Several types fold into one format in order of first appearance. Registered names match in any
  // case, and unknown types are passed over.
  EXPECT_EQ(FormatsOfMime({"TARGETS", "text/plain", "UTF8_STRING", "image/bmp", "image/png", "text/uri-list",
                           "text/html", "fmtphotoframe", "application/x-never-registered"}),
            (std::vector<UINT>{CF_UNICODETEXT, CF_DIB, CF_HDROP, html, pixs}));
}

}  // namespace
