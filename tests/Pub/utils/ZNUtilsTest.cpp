// URL form encoding and the file and stream digests, checked against fixed
// cases and against md5sum.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "Pub/MD5.h"
#include "Pub/ZNUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string TempName(const char* Tail) {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/znutils-" +
         std::to_string(getpid()) + "-" + Tail;
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string Md5sum(const std::string& Path) {
  std::string cmd = "md5sum '" + Path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::array<char, 64> buf{};
  if (!p || !fgets(buf.data(), buf.size(), p.get())) return "";
  return UpperCase(std::string(buf.data(), 32));
}

}  // namespace

TEST(URLEncode, CasesAndRoundTrip) {
  struct Case {
    AnsiString Plain, Encoded;
  } cases[] = {
      {"a b-c_d", "a+b%2Dc%5Fd"},
      {"Az09", "Az09"},
      {"100% & +", "100%25+%26+%2B"},
      {"\xE5\xAE\xB6", "%E5%AE%B6"},
      {AnsiString("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URLEncode(c.Plain), c.Encoded) << c.Plain;
    EXPECT_EQ(URLDecode(c.Encoded), c.Plain) << c.Encoded;
  }
  // lower-case escapes and bytes outside escapes decode too
  EXPECT_EQ(URLDecode("%e5%ae%b6-x"), "\xE5\xAE\xB6-x");
}

TEST(URLDecode, BrokenEscapesRaise) {
  for (const char* bad : {"%", "%4", "a%zz", "%g0", "x%1"}) EXPECT_THROW(URLDecode(bad), EConvertError) << bad;
}

TEST(FileMD5, MatchesMd5sumAndReportsSize) {
  std::string path = TempName("whole.bin");
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>(i * 7);
  WriteBytes(path, bytes);
  int64_t size = -1;
  EXPECT_EQ(FileMD5(FromSysPath(path), size), Md5sum(path));
  EXPECT_EQ(size, 10000);
  // a missing file: empty digest, size untouched
  size = 42;
  EXPECT_EQ(FileMD5(FromSysPath(path + ".missing"), size), "");
  EXPECT_EQ(size, 42);
  std::remove(path.c_str());
}

TEST(FileSliceMD5, RangesOfATenByteFile) {
  std::string path = TempName("slice.bin");
  const std::string bytes = "0123456789";
  WriteBytes(path, bytes);
  struct Case {
    int From, To, Parts;
    std::string Digested;
  } cases[] = {
      {0, 1, 4, "01"},           // 2.5 rounds to 2
      {1, 2, 4, "234"},          // 2.5 .. 5
      {3, 4, 4, "89"},           // 7.5 rounds to 8
      {0, 4, 4, bytes},          // not a slice: the whole file
      {2, 1, 4, bytes},          // reversed: the whole file
      {0, 1, 0, bytes},          // no parts: the whole file
  };
  for (const auto& c : cases) {
    int64_t size = 0;
    EXPECT_EQ(FileSliceMD5(FromSysPath(path), size, c.From, c.To, c.Parts),
              MD5HexOfBuffer(c.Digested.data(), c.Digested.size()))
        << c.From << ".." << c.To << "/" << c.Parts;
    EXPECT_EQ(size, 10);
  }
  std::remove(path.c_str());
}

TEST(FileSliceMD5, SlicesPastFourGiB) {
  // A sparse file of 5 GiB whose last slice holds a marker: 32-bit sizes
  // would put the slice in the wrong place.
  std::string path = TempName("sparse.bin");
  const int64_t size = int64_t(5) << 30;
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  const std::string marker = "end of the fifth gibibyte";
  ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), size - static_cast<int64_t>(marker.size())),
            static_cast<ssize_t>(marker.size()));
  close(fd);
  const int parts = 2048;
  int64_t start = size / parts * (parts - 1);
  std::string expect(static_cast<size_t>(size - start - marker.size()), '\0');
  expect += marker;
  int64_t got = 0;
  EXPECT_EQ(FileSliceMD5(FromSysPath(path), got, parts - 1, parts, parts), MD5HexOfBuffer(expect.data(), expect.size()));
  EXPECT_EQ(got, size);
  std::remove(path.c_str());
}

TEST(StreamMD5, FromThePositionAndPositionKept) {
  TStringStream s;
  s.WriteBuffer("headerpayload", 13);
  s.SetPosition(6);
  int64_t count = 0;
  EXPECT_EQ(StreamMD5(&s, count), MD5HexOfString("payload"));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(s.Position(), 6);
}
