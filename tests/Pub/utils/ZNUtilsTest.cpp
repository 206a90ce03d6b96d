// URL form encoding and the file and stream digests, checked against fixed
// cases and against md5sum.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "Pub/IniFunc.h"
#include "Pub/MD5.h"
#include "Pub/ZNUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Process.h"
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

// ---- texts, addresses, switches -------------------------------------------------

TEST(FormatFileSize, UnitsAndDecimals) {
  struct Case {
    int64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0"},           {1, "1Byte"},           {999, "999Byte"},         {1000, "1KB"},
      {1536, "1.5KB"},    {1024, "1KB"},          {999999, "976.6KB"},      {1000000, "1MB"},
      {1048576, "1MB"},   {1572864, "1.5MB"},     {999999999, "953.7MB"},   {1000000000, "0.9GB"},
      {int64_t(5) << 30, "5GB"}, {int64_t(10995116277760), "10240GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.Bytes), c.Text) << c.Bytes;
}

TEST(SplitURLHostFile, SchemesOnlyAtTheStart) {
  struct Case {
    const char* URL;
    const char* Host;
    const char* File;
  } cases[] = {
      {"http://www.example.test/a/b/pic.jpg", "www.example.test", "pic.jpg"},
      {"https://www.example.test/a/pic.jpg", "www.example.test", "pic.jpg"},
      {"HTTPS://Host.Test/x", "Host.Test", "x"},
      {"http://host.test/", "host.test", ""},
      {"host.test/dir/", "host.test", ""},
      // a scheme further on is part of the address, not skipped
      {"ftp://mirror.test/get?u=http://x/y.zip", "ftp:", "y.zip"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    AnsiString host = "stale", file = "stale";
    SplitURLHostFile(c.URL, host, file);
    EXPECT_EQ(host, c.Host) << c.URL;
    EXPECT_EQ(file, c.File) << c.URL;
    WideString whost, wfile;
    SplitURLHostFileW(AnsiToWide(c.URL), whost, wfile);
    EXPECT_EQ(whost, AnsiToWide(c.Host)) << c.URL;
    EXPECT_EQ(wfile, AnsiToWide(c.File)) << c.URL;
  }
}

TEST(FindCmdLineSwitchValue, ValuesOfSwitches) {
  const std::vector<AnsiString> params = {"-silent", "upload.txt", "/user:alice", "-Profilebob", "-x", "-y", "/last"};
  struct Case {
    const char* Switch;
    const char* Chars;
    bool IgnoreCase;
    const char* Value;
  } cases[] = {
      {"silent", "-/", false, "upload.txt"},  // alone: the next parameter
      {"user", "-/", false, ":alice"},        // no separator is skipped
      {"profile", "-/", true, "bob"},         // the name is a prefix of the parameter
      {"profile", "-/", false, ""},           // case counts
      {"x", "-/", false, ""},                 // alone, and only switches follow
      {"user", "-", false, ""},               // "/" is not a switch character here
      {"pload", "", false, ".txt"},           // any first character
      {"missing", "-/", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindSwitchValueIn(params, c.Switch, c.Chars, c.IgnoreCase), c.Value) << c.Switch << " " << c.Chars;
}

TEST(Accounts, NamesAndNumbers) {
  EXPECT_EQ(ExtractAccountName(u"alice@example.test"), u"alice");
  EXPECT_EQ(ExtractAccountName(u"alice"), u"alice");
  EXPECT_TRUE(IsNumericAccount(u"10001@example.test"));
  EXPECT_TRUE(IsNumericAccount(u"10001"));
  EXPECT_FALSE(IsNumericAccount(u"0@example.test"));
  EXPECT_FALSE(IsNumericAccount(u"alice@example.test"));
  EXPECT_FALSE(IsNumericAccount(u""));
  EXPECT_FALSE(IsNumericAccount(u"99999999999"));
  EXPECT_TRUE(IsAccountNumber("99999999999"));
  EXPECT_TRUE(IsAccountNumber("4294967296")) << "a multiple of 2^32 is a number other than 0";
  EXPECT_FALSE(IsAccountNumber("0"));
  EXPECT_FALSE(IsAccountNumber("12a"));
  EXPECT_EQ(GenderText("MALE"), u"男");
  EXPECT_EQ(GenderText("female"), u"女");
  EXPECT_EQ(GenderText("none"), u"未知");
  EXPECT_EQ(GenderText("x"), u"未知");
}

TEST(ScrambleText, MatchesTheServicesTokens) {
  // From scramble_vectors.py beside this file (the default key, then 01FF8000).
  struct Case {
    AnsiString Text;
    const char* Default;
    const char* Configured;
  } cases[] = {
      {"", "", ""},
      {"a", "Ax8BTA", "WK69PQ"},
      {"10001|8f3c2a", "Fxp9BhcKekkVCWULAzR2GQ", "TKvBd0y7xjhOuNl6WIXKaA"},
      {"-1|{6F1C0B8E-33AA-4C2D-9B10-5E2A7D44C001}",
       "Fhp6ST80ZjYXG3EGCyRUNxYacQsLG3kFFAtxCAgNDEQLJHkGFhpqNxcleUIICm1BCzR9BhcWDEw",
       "TavGOGSF2kdMqs13UJXoRk2rzXpQqsV0T7rNeVO8sDVQlcV3TavWRkyUxTNTu9EwUIXBd0ynsD0"},
      {"\xd3\xc3\xbb\xa7|\xcf\xe0\xb2\xe1", "anZzRip9RiFuAnAZ", "McfPN3HM*lA1s8xo"},
  };
  TConfig saved = AppConfig;
  std::string ini = TempName("scramble.ini");
  std::remove(ini.c_str());
  AppConfig.FileName = FromSysPath(ini);
  for (const auto& c : cases) EXPECT_EQ(ScrambleText(c.Text), c.Default) << c.Text;
  AnsiString all;
  for (int b = 0; b < 256; b += 7) all += static_cast<char>(b);
  EXPECT_EQ(ScrambleText(all), "Gw9fPhwcSxsRJHlFCn5mPwwISBg7Fn5CPCFrPDF7TRkrBRdDLC1oPWo6UhZvZQtAdQ8BTA");
  AppConfig.WriteStringIn("Server", "ScrambleKey", "01FF8000");
  for (const auto& c : cases) EXPECT_EQ(ScrambleText(c.Text), c.Configured) << c.Text;
  // a key that is not 8 hexadecimal digits leaves the default
  AppConfig.WriteStringIn("Server", "ScrambleKey", "01FF80");
  EXPECT_EQ(ScrambleText("a"), "Ax8BTA");
  AppConfig.WriteStringIn("Server", "SiteDomain", "example.test");
  EXPECT_EQ(ServiceSiteURL("alice"), "http://alice.example.test/");
  AppConfig = saved;
  std::remove(ini.c_str());
  EXPECT_EQ(ServiceSiteURL("alice"), "http://alice.snapora.com/");
}

// ---- programs ----------------------------------------------------------------

namespace {

const std::string PrintArgs = std::string(FOT_BIN_DIR) + "/fotprintargs";
const std::string IdleWait = std::string(FOT_BIN_DIR) + "/fotidlewait";

// Runs Body with this process's standard input fed from Input and its
// standard output going to a file, which the started programs inherit; the
// output is answered.
std::string WithStdio(const std::string& Input, const std::function<void()>& Body) {
  std::string out = TempName("stdout.txt"), in = TempName("stdin.txt");
  WriteBytes(in, Input);
  std::fflush(stdout);
  int savedOut = dup(1), savedIn = dup(0);
  int o = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600), i = open(in.c_str(), O_RDONLY);
  dup2(o, 1);
  dup2(i, 0);
  close(o);
  close(i);
  Body();
  std::fflush(stdout);
  dup2(savedOut, 1);
  dup2(savedIn, 0);
  close(savedOut);
  close(savedIn);
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  std::remove(in.c_str());
  return text;
}

}  // namespace

TEST(ExecuteProcess, ParamsSplitByTheCommandLineRules) {
  // The program itself lies in a folder with a blank and a quotation mark
  // in its name: it is quoted as one argument.
  std::string dir = TempName("odd \"dir\"");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string prog = dir + "/print args";
  ASSERT_EQ(system(("cp '" + PrintArgs + "' '" + prog + "'").c_str()), 0);
  struct Case {
    const char16_t* Params;
    const char* Printed;
  } cases[] = {
      {u"plain", "<plain>\n"},
      {u"a \"b c\"  d", "<a>\n<b c>\n<d>\n"},
      {u"\"say \"\"hi\"\"\" x", "<say \"hi\">\n<x>\n"},
      {u"back\\\"slash \\\\\"q r\"", "<back\"slash>\n<\\q r>\n"},
      {u"; rm -rf / | $(id) `id`", "<;>\n<rm>\n<-rf>\n</>\n<|>\n<$(id)>\n<`id`>\n"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    bool ok = false;
    std::string printed = WithStdio("", [&] { ok = ExecuteProcess(FromSysPath(prog), c.Params, 10000, 0); });
    EXPECT_TRUE(ok) << WideToUtf8(c.Params);
    EXPECT_EQ(printed, c.Printed) << WideToUtf8(c.Params);
  }
  std::remove(prog.c_str());
  rmdir(dir.c_str());
}

TEST(ExecuteProcess, WaitModes) {
  // Not started.
  EXPECT_FALSE(ExecuteProcess(u"/nonexistent/program", u"", 0, 0));
  EXPECT_FALSE(ExecuteProcess(u"/nonexistent/program", u"", 1000, 0));
  // Started, not waited for.
  WithStdio("", [&] { EXPECT_TRUE(ExecuteProcess(FromSysPath(PrintArgs), u"x", 0, 0)); });
  // Waited for, but it runs longer (its timer takes 50 ms).
  WithStdio("go\n", [&] { EXPECT_FALSE(ExecuteProcess(FromSysPath(IdleWait), u"", 1, 0)); });
  // A program with the window system is ready once it waits for input; one
  // that ends before that never is.
  WithStdio("go\n", [&] { EXPECT_TRUE(ExecuteProcess(FromSysPath(IdleWait), u"", 10000, 1)); });
  WithStdio("exit\n", [&] { EXPECT_FALSE(ExecuteProcess(FromSysPath(IdleWait), u"", 10000, 1)); });
  // A program without it is ready once started.
  WithStdio("", [&] { EXPECT_TRUE(ExecuteProcess(FromSysPath(PrintArgs), u"", 10000, 1)); });
  // Other modes only start it.
  WithStdio("go\n", [&] { EXPECT_TRUE(ExecuteProcess(FromSysPath(IdleWait), u"", 10, 7)); });
}

TEST(SetWorkingSetMB, MegabytesOfAMillionBytes) {
  size_t lo = 0, hi = 0;
  SetWorkingSetMB(50);
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &lo, &hi));
  EXPECT_EQ(lo, 50000000u);
  EXPECT_EQ(hi, 50000000u);
  // -1 gives memory back and keeps the wish; other negative values do nothing
  SetWorkingSetMB(-1);
  SetWorkingSetMB(-7);
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &lo, &hi));
  EXPECT_EQ(lo, 50000000u);
  SetWorkingSetMB(0);
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &lo, &hi));
  EXPECT_EQ(hi, 0u);
}

TEST(OpenURL, WebAddressesAsOneArgumentToTheOpener) {
  // An opener of our own first on the search path writes what it got.
  std::string dir = TempName("opener");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string log = dir + "/args.txt";
  WriteBytes(dir + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > '" + log + ".part'\nmv '" +
                                    log + ".part' '" + log + "'\n");
  chmod((dir + "/xdg-open").c_str(), 0700);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  auto opened = [&](const AnsiString& URL) -> std::string {
    std::remove(log.c_str());
    if (!OpenURL(URL, true, 1, 600, 800)) return "(refused)";
    // The opener is another process: wait for what it wrote.
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(log);
      if (f) return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      usleep(10000);
    }
    return "(nothing)";
  };
  struct Case {
    const char* URL;
    const char* Got;
  } cases[] = {
      {"http://www.example.test/album?id=1&u=2", "<http://www.example.test/album?id=1&u=2>"},
      {"HTTPS://www.example.test/a;b|c$(id)", "<HTTPS://www.example.test/a;b|c$(id)>"},
      {"", "(refused)"},
      {"file:///etc/passwd", "(refused)"},
      {"javascript:alert(1)", "(refused)"},
      {"www.example.test", "(refused)"},
      {"http://www.example.test/a b", "(refused)"},
      {"-http://x", "(refused)"},
  };
  for (const auto& c : cases) EXPECT_EQ(opened(c.URL), c.Got) << c.URL;
  setenv("PATH", path.c_str(), 1);
  std::remove((dir + "/xdg-open").c_str());
  rmdir(dir.c_str());
}
