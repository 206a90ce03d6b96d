// The EXIF reader against files written by exiftool and against segments
// built here byte by byte (cut texts, bad offsets, loops).
#include <gtest/gtest.h>

#include "Pub/ZNExif.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

std::string Dir() {
  static std::string d = fixtures::OutDir("pub_exif");
  return d;
}

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  std::string value;  // raw bytes in the file's order
};

struct Writer {
  explicit Writer(bool b) : big(b) {}
  bool big;
  std::string out;
  void U16(uint32_t v) {
    if (big) { out += char(v >> 8); out += char(v & 255); }
    else { out += char(v & 255); out += char(v >> 8); }
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(big ? (v >> (24 - 8 * i)) & 255 : (v >> (8 * i)) & 255);
  }
  std::string Num32(uint32_t v) {
    Writer w(big);
    w.U32(v);
    return w.out;
  }
  std::string Num16(uint32_t v) {
    Writer w(big);
    w.U16(v);
    w.out += std::string(2, '\0');
    return w.out;
  }
  // One directory at the current offset; values longer than 4 bytes follow it.
  // Entries whose value is "@sub" get the offset of the next directory written.
  void Dir(const std::vector<Entry>& entries, uint32_t tiffStart, uint32_t nextSub = 0) {
    uint32_t here = static_cast<uint32_t>(out.size()) - tiffStart;
    uint32_t data = here + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::string tail;
    U16(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
      U16(e.tag);
      U16(e.type);
      U32(e.count);
      if (e.value == "@sub") {
        U32(nextSub);
      } else if (e.value.size() <= 4) {
        out += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        U32(data + static_cast<uint32_t>(tail.size()));
        tail += e.value;
      }
    }
    U32(0);
    out += tail;
  }
};

// An APP1 Exif segment (marker, length, body) with IFD0 and optionally an Exif IFD.
std::string Segment(bool big, const std::vector<Entry>& ifd0, const std::vector<Entry>& exif = {}) {
  Writer w(big);
  w.out = std::string("Exif\0\0", 6);
  uint32_t tiff = 6;
  w.out += big ? "MM" : "II";
  w.U16(42);
  w.U32(8);
  // The Exif IFD goes after IFD0 and its data; its offset is worked out first.
  Writer probe(big);
  probe.out = w.out;
  probe.Dir(ifd0, tiff, 0);
  uint32_t sub = static_cast<uint32_t>(probe.out.size()) - tiff;
  w.Dir(ifd0, tiff, sub);
  if (!exif.empty()) w.Dir(exif, tiff);
  std::string seg = "\xFF\xE1";
  uint32_t len = static_cast<uint32_t>(w.out.size()) + 2;
  seg += char(len >> 8);
  seg += char(len & 255);
  return seg + w.out;
}

std::string Ascii(const std::string& s) { return s + std::string(1, '\0'); }
std::string Other(uint8_t marker, size_t n) {
  std::string s = "\xFF";
  s += char(marker);
  s += char((n + 2) >> 8);
  s += char((n + 2) & 255);
  return s + std::string(n, 'x');
}
const std::string kSoi = "\xFF\xD8";
const std::string kSos = "\xFF\xDA\x00\x02";

std::unique_ptr<TZNExif> Scan(const std::string& bytes) {
  static std::vector<std::unique_ptr<TStringStream>> keep;
  keep.push_back(std::make_unique<TStringStream>(bytes));
  return std::make_unique<TZNExif>(keep.back().get());
}

std::vector<Entry> Camera(bool big) {
  Writer w(big);
  return {{0x010F, 2, 6, Ascii("Canon")},
          {0x0110, 2, 15, Ascii("EOS 5D Mark II")},
          {0x0132, 2, 20, Ascii("2011:01:02 03:04:05")},
          {0x8769, 4, 1, "@sub"}};
}
std::vector<Entry> ExifIfd() { return {{0x9003, 2, 20, Ascii("2010:12:24 18:30:00")}, {0x9000, 7, 4, "0230"}}; }

TEST(ZNExif, BothByteOrdersGiveTheSameValues) {
  for (bool big : {false, true}) {
    auto x = Scan(kSoi + Segment(big, Camera(big), ExifIfd()) + kSos);
    ASSERT_TRUE(x->HasExif()) << big;
    EXPECT_EQ(x->Info->BigEndian, big);
    EXPECT_EQ(x->Info->CameraMake, "Canon");
    EXPECT_EQ(x->Info->CameraModel, "EOS 5D Mark II");
    // DateTimeOriginal wins over the IFD0 date.
    EXPECT_EQ(x->Info->DateTime, "2010:12:24 18:30:00");
    EXPECT_EQ(x->Info->ExifVersion, "0230");
    EXPECT_GT(x->Info->DateTimePosition, 0);
    EXPECT_GT(x->Info->DateTimeOriginalPosition, x->Info->DateTimePosition);
  }
}

TEST(ZNExif, TextsAreCutAndControlCharactersShown) {
  std::string make("Ca\x01on", 5);
  std::string long41(45, 'M');
  auto x = Scan(kSoi + Segment(false, {{0x010F, 2, 6, make + std::string(1, '\0')},
                                       {0x0110, 2, 46, Ascii(long41)},
                                       {0x0132, 2, 4, Ascii("abc")}}) + kSos);
  ASSERT_TRUE(x->HasExif());
  EXPECT_EQ(x->Info->CameraMake, "Ca.on");
  EXPECT_EQ(x->Info->CameraModel, std::string(40, 'M'));
  EXPECT_EQ(x->Info->DateTime, "abc");
  // Width and height as short and rational values.
  Writer w(true);
  auto y = Scan(kSoi + Segment(true, {{0xA002, 3, 1, w.Num16(640)}, {0xA003, 5, 1, w.Num32(1001) + w.Num32(2)}}) + kSos);
  ASSERT_TRUE(y->HasExif());
  EXPECT_EQ(y->Info->Width, 640);
  EXPECT_EQ(y->Info->Height, 500);  // 500.5 rounds to even
}

TEST(ZNExif, SegmentOrderRules) {
  std::string exif = Segment(false, Camera(false), ExifIfd());
  std::string four;
  for (uint8_t m : {0xE2, 0xE3, 0xE4, 0xE5}) four += Other(m, 10);
  // Fourth and fifth places: read; sixth: the scan stopped after five without metadata.
  auto fifth = Scan(kSoi + four + exif + kSos);
  EXPECT_TRUE(fifth->HasExif());
  auto sixth = Scan(kSoi + four + Other(0xE6, 3) + exif + kSos);
  EXPECT_FALSE(sixth->HasExif());
  EXPECT_FALSE(sixth->HasMetadata());
  // A second APP1 (XMP) does not replace the Exif one.
  std::string xmp = "http://ns.adobe.com/xap/1.0/";
  xmp += '\0';
  xmp += "<x:xmpmeta/>";
  auto both = Scan(kSoi + exif + Other(0xE1, 0).substr(0, 2) + std::string{char(0), char(xmp.size() + 2)} + xmp + kSos);
  ASSERT_TRUE(both->HasExif());
  EXPECT_EQ(both->Info->CameraMake, "Canon");
  // A comment counts as metadata; no Exif.
  auto com = Scan(kSoi + Other(0xFE, 5) + kSos);
  EXPECT_TRUE(com->HasMetadata());
  EXPECT_FALSE(com->HasExif());
}

TEST(ZNExif, HostileSegmentsStayInside) {
  Writer w(false);
  std::vector<std::vector<Entry>> bad = {
      {{0x010F, 2, 0x40000000, "xxxx"}},                 // size far beyond the segment
      {{0x010F, 2, 100, w.Num32(0xFFFFFF00)}},           // offset far outside
      {{0x0110, 2, 3, "ab"}, {0x8769, 4, 1, w.Num32(8)}},  // Exif IFD is IFD0 itself
      {{0x8825, 4, 1, w.Num32(8)}, {0xA005, 4, 1, w.Num32(0xFFFFFFF0)}},
      {{0x9286, 7, 4, "ASCI"}},                          // comment shorter than its prefix
  };
  for (const auto& ifd : bad) {
    auto x = Scan(kSoi + Segment(false, ifd) + kSos);
    EXPECT_TRUE(x->HasExif());
    EXPECT_TRUE(x->Info->CameraMake.empty());
  }
  // Two sub-directories that point at each other end.
  std::string seg = Segment(false, {{0x8769, 4, 1, "@sub"}}, {{0x8769, 4, 1, w.Num32(8)}, {0x010F, 2, 4, Ascii("Abc")}});
  auto loop = Scan(kSoi + seg + kSos);
  ASSERT_TRUE(loop->HasExif());
  EXPECT_EQ(loop->Info->CameraMake, "Abc");
  // A cut file, and files that are no JPEG.
  std::string cut = kSoi + Segment(false, Camera(false));
  cut.resize(cut.size() - 10);
  EXPECT_FALSE(Scan(cut)->HasExif());
  EXPECT_FALSE(Scan("GIF89a")->HasExif());
  EXPECT_FALSE(Scan("")->HasExif());
}

// An Exif segment whose first directory cannot be read has no readable Exif
// data at all (callers then take the file's own time), not a record of empty
// fields.
TEST(ZNExif, AnUnreadableFirstDirectoryIsNoExif) {
  auto with = [](size_t At, const std::string& Bytes) {
    std::string seg = Segment(false, Camera(false));
    seg.replace(At, Bytes.size(), Bytes);
    return seg;
  };
  auto shorter = [](size_t Body) {
    // the segment's own length cut to the Exif header and Body bytes of TIFF data
    std::string seg = Segment(false, Camera(false)).substr(0, 4 + 6 + Body);
    seg[2] = char((seg.size() - 2) >> 8);
    seg[3] = char((seg.size() - 2) & 255);
    return seg;
  };
  const size_t tiff = 4 + 6;  // marker, length, "Exif\0\0"
  struct Case {
    const char* Name;
    std::string Segment;
  } cases[] = {
      {"offset past the end", with(tiff + 4, std::string("\x00\x10\x00\x00", 4))},
      {"offset far outside", with(tiff + 4, std::string("\xF0\xFF\xFF\xFF", 4))},
      {"entry count past the end", with(tiff + 8, std::string("\xFF\xFF", 2))},
      {"block cut after the byte order", shorter(4)},
      {"block cut inside the directory", shorter(8 + 2 + 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto x = Scan(kSoi + c.Segment + kSos);
    EXPECT_FALSE(x->HasExif());
    EXPECT_EQ(x->Info, nullptr);
    EXPECT_TRUE(x->HasMetadata());  // the segment is there, only unreadable
  }
  // The same file with its directory intact.
  EXPECT_TRUE(Scan(kSoi + Segment(false, Camera(false)) + kSos)->HasExif());
}

std::string Exiv2(const std::string& key, const std::string& file) {
  std::string out;
  fixtures::Run({"exiv2", "-q", "-K", key, "-Pv", file}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(ZNExif, FilesWrittenByExiftoolAgreeWithExiv2) {
  struct Case {
    const char* name;
    const char* order;
    bool original;
  } cases[] = {{"ii.jpg", "Little-endian", true}, {"mm.jpg", "Big-endian", true}, {"plain.jpg", "Big-endian", false}};
  for (const auto& c : cases) {
    std::string f = Dir() + "/" + c.name;
    ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "32x24", "xc:gray", f}), 0);
    std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original", std::string("-ExifByteOrder=") + c.order,
                                     "-Make=NIKON CORPORATION", "-Model=NIKON D90", "-ModifyDate=2009:08:07 06:05:04"};
    if (c.original) args.push_back("-DateTimeOriginal=2008:07:06 05:04:03");
    args.push_back("-XMP:Creator=Tester");
    args.push_back(f);
    ASSERT_EQ(fixtures::Run(args), 0) << c.name;
    auto x = TZNExif::CreateFromFile(Utf8ToWide(f));
    ASSERT_TRUE(x->HasExif()) << c.name;
    EXPECT_EQ(x->Info->BigEndian, std::string(c.order) == "Big-endian");
    EXPECT_EQ(x->Info->CameraMake, Exiv2("Exif.Image.Make", f));
    EXPECT_EQ(x->Info->CameraModel, Exiv2("Exif.Image.Model", f));
    std::string date = c.original ? Exiv2("Exif.Photo.DateTimeOriginal", f) : Exiv2("Exif.Image.DateTime", f);
    EXPECT_EQ(x->Info->DateTime, date);
    EXPECT_EQ(x->Info->DateTime, c.original ? "2008:07:06 05:04:03" : "2009:08:07 06:05:04");
  }
  EXPECT_THROW(TZNExif::CreateFromFile(Utf8ToWide(Dir() + "/none.jpg")), EStreamError);
}

}  // namespace
