#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Profile.h"
#include "platform/rtl/StrUtils.h"

namespace {

class ProfileTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fot-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  std::string Path(const std::string& Name = "t.ini") const { return Dir + "/" + Name; }
  WideString WPath(const std::string& Name = "t.ini") const { return FromSysPath(Path(Name)); }
  void Put(const std::string& Bytes, const std::string& Name = "t.ini") const {
    std::ofstream(Path(Name), std::ios::binary) << Bytes;
  }
  std::string Get(const std::string& Name = "t.ini") const {
    std::ifstream f(Path(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  WideString Read(const WideChar* Section, const WideChar* Key, const WideChar* Default = u"<none>",
                  DWORD Size = 2048) const {
    std::u16string buf(Size, u'\0');
    DWORD n = GetPrivateProfileStringW(Section, Key, Default, buf.data(), Size, WPath().c_str());
    return buf.substr(0, n);
  }
  BOOL Write(const WideChar* Section, const WideChar* Key, const WideChar* Value) const {
    return WritePrivateProfileStringW(Section, Key, Value, WPath().c_str());
  }
  std::set<std::string> Files() const {
    std::set<std::string> r;
    if (DIR* d = ::opendir(Dir.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") r.insert(e->d_name);
      ::closedir(d);
    }
    return r;
  }

  std::string Dir;
};

std::string Utf16File(std::u16string_view Text) {
  std::string r = "\xFF\xFE";
  for (char16_t c : Text) {
    r += static_cast<char>(c & 0xFF);
    r += static_cast<char>(c >> 8);
  }
  return r;
}

}  // namespace

TEST_F(ProfileTest, ReadRules) {
  struct Case {
    const char* Name;
    const char* File;  // GBK bytes
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* Expected;
  } cases[] = {
      {"blanks trimmed", "[S]\r\n  k \t=  value  \r\n", u"S", u"k", u"value"},
      {"double quotes", "[S]\r\nk=\"quoted\"\r\n", u"S", u"k", u"quoted"},
      {"single quotes", "[S]\r\nk='single'\r\n", u"S", u"k", u"single"},
      {"blanks inside quotes kept", "[S]\r\nk= \" in \" \r\n", u"S", u"k", u" in "},
      {"only one pair of quotes", "[S]\r\nk=\"a\" \"b\"\r\n", u"S", u"k", u"a\" \"b"},
      {"unbalanced quote kept", "[S]\r\nk=\"open\r\n", u"S", u"k", u"\"open"},
      {"section and key ignore case", "[SeTTings]\r\nFormSkin2=1\r\n", u"settings", u"FORMSKIN2", u"1"},
      {"blanks in header", "[  Spaced  ]\r\nk=v\r\n", u"Spaced", u"k", u"v"},
      {"first of two keys", "[S]\r\nk=first\r\nk=second\r\n", u"S", u"k", u"first"},
      {"first of two sections", "[S]\r\nk=1\r\n[s]\r\nk=2\r\n", u"S", u"k", u"1"},
      {"key of another section", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n", u"B", u"k", u"<none>"},
      {"comment is no key", "[S]\r\n;k=1\r\n", u"S", u";k", u"<none>"},
      {"line without = is an empty key", "[S]\r\nlonely\r\n", u"S", u"lonely", u""},
      {"value keeps further =", "[S]\r\nurl=a=b&c=d\r\n", u"S", u"url", u"a=b&c=d"},
      {"missing section", "[S]\r\nk=1\r\n", u"T", u"k", u"<none>"},
      {"keys before any section are unreachable", "k=1\r\n[S]\r\n", u"", u"k", u"<none>"},
      {"LF and CR line ends", "[S]\nk=lf\r[T]\rj=cr\n", u"T", u"j", u"cr"},
      {"GBK value", "[\xD5\xD5\xC6\xAC]\r\n\xC3\xFB=\xD6\xD0\xCE\xC4\r\n", u"照片", u"名", u"中文"},
  };
  for (const auto& c : cases) {
    Put(c.File);
    EXPECT_EQ(Read(c.Section, c.Key), c.Expected) << c.Name;
  }
  // The default loses its trailing blanks; a null default reads as empty.
  Put("[S]\r\n");
  EXPECT_EQ(Read(u"S", u"x", u"def  "), u"def");
  EXPECT_EQ(Read(u"S", u"x", nullptr), u"");
}

TEST_F(ProfileTest, WriteRules) {
  struct Case {
    const char* Name;
    const char* Before;  // nullptr: no file
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* Value;
    const char* After;
  } cases[] = {
      {"new file", nullptr, u"Settings", u"Skin", u"Blue", "[Settings]\r\nSkin=Blue\r\n"},
      {"new section at the end", "[A]\r\na=1\r\n", u"B", u"b", u"2", "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
      {"new key after the last key of its section", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n", u"a", u"c", u"3",
       "[A]\r\na=1\r\nc=3\r\n\r\n[B]\r\nb=2\r\n"},
      {"value replaced, key spelling kept", "[A]\r\n  MyKey = old \r\n", u"a", u"mykey", u"new",
       "[A]\r\nMyKey=new\r\n"},
      {"null value deletes the key", "[A]\r\na=1\r\nb=2\r\n", u"A", u"a", nullptr, "[A]\r\nb=2\r\n"},
      {"null key erases the section", "[A]\r\na=1\r\n[B]\r\nb=2\r\n[a]\r\nc=3\r\n", u"A", nullptr, nullptr,
       "[B]\r\nb=2\r\n"},
      {"other lines kept byte for byte", "; note \x80\xFF\r\n[A]\r\n odd line\r\na=1\r\n", u"A", u"a", u"2",
       "; note \x80\xFF\r\n[A]\r\n odd line\r\na=2\r\n"},
      {"LF file stays LF", "[A]\na=1\n", u"A", u"b", u"2", "[A]\na=1\nb=2\n"},
      {"missing last line end", "[A]\r\na=1", u"A", u"b", u"2", "[A]\r\na=1\r\nb=2\r\n"},
      {"GBK text", nullptr, u"照片", u"名", u"中文", "[\xD5\xD5\xC6\xAC]\r\n\xC3\xFB=\xD6\xD0\xCE\xC4\r\n"},
      {"CR and LF stripped from the value", "[A]\r\n", u"A", u"k", u"x\r\n[Evil]\r\nk2=v",
       "[A]\r\nk=x[Evil]k2=v\r\n"},
      {"CR and LF stripped from names", nullptr, u"S\r\n[T]", u"k\n=1", u"v", "[S[T]]\r\nk=1=v\r\n"},
      {"deleting what is not there writes nothing", nullptr, u"S", u"k", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    ::unlink(Path().c_str());
    if (c.Before) Put(c.Before);
    EXPECT_TRUE(Write(c.Section, c.Key, c.Value)) << c.Name;
    if (c.After) EXPECT_EQ(Get(), c.After) << c.Name;
    else EXPECT_EQ(::access(Path().c_str(), F_OK), -1) << c.Name;
  }
  // A flush (all null) succeeds and changes nothing.
  Put("[A]\r\na=1\r\n");
  EXPECT_TRUE(Write(nullptr, nullptr, nullptr));
  EXPECT_EQ(Get(), "[A]\r\na=1\r\n");
  // Text GBK cannot hold turns the file into UTF-16LE, keeping every line
  // and the text instead of storing "?".
  ::unlink(Path().c_str());
  ASSERT_TRUE(Write(u"S", u"k", u"a😀b"));
  EXPECT_EQ(Get(), Utf16File(u"[S]\r\nk=a😀b\r\n"));
  Put("[A]\r\n; \xD7\xA2\r\na=1\n");  // "; 注" in GBK, LF line ends after the first
  ASSERT_TRUE(Write(u"A", u"path", u"/home/u/相册😀"));
  EXPECT_EQ(Get(), Utf16File(u"[A]\r\n; 注\r\na=1\r\npath=/home/u/相册😀\r\n"));
  EXPECT_EQ(Read(u"A", u"path"), u"/home/u/相册😀");
  EXPECT_EQ(Read(u"A", u"a"), u"1");
  // The injected text is one value, not a section.
  Put("[A]\r\n");
  ASSERT_TRUE(Write(u"A", u"k", u"x\n[Login]\nPassword=1"));
  EXPECT_EQ(Read(u"Login", u"Password"), u"<none>");
  EXPECT_EQ(Read(u"A", u"k"), u"x[Login]Password=1");
}

TEST_F(ProfileTest, Utf16FileStaysUtf16) {
  Put(Utf16File(u"[设置]\r\n名字=😀 表情\r\n"));
  EXPECT_EQ(Read(u"设置", u"名字"), u"😀 表情");
  ASSERT_TRUE(Write(u"设置", u"新", u"値😀"));
  EXPECT_EQ(Get(), Utf16File(u"[设置]\r\n名字=😀 表情\r\n新=値😀\r\n"));
  // The 8-bit call reads the same file through the code page.
  char buf[64];
  DWORD n = GetPrivateProfileStringA("\xC9\xE8\xD6\xC3", "\xC3\xFB\xD7\xD6", "", buf, sizeof buf, Path().c_str());
  EXPECT_EQ(std::string(buf, n), "? \xB1\xED\xC7\xE9");
}

TEST_F(ProfileTest, BufferCuts) {
  WideString big(3000, u'x');
  big[2046] = u'y';
  ASSERT_TRUE(Write(u"S", u"big", big.c_str()));
  WideString got = Read(u"S", u"big");
  EXPECT_EQ(got.size(), 2047u);
  EXPECT_EQ(got.back(), u'y');
  // 8-bit form: 2048 bytes give 2047.
  std::string a(2048, '\0');
  EXPECT_EQ(GetPrivateProfileStringA("S", "big", "", a.data(), 2048, Path().c_str()), 2047u);

  Put("[One]\r\n[Two]\r\n[one]\r\n[Three]\r\n");
  WideChar list[16];
  DWORD n = GetPrivateProfileSectionNamesW(list, 16, WPath().c_str());
  EXPECT_EQ(WideString(list, n + 1), WideString(u"One\0Two\0Three\0\0", 15));
  // Cut: the list ends with two NULs and the result is Size - 2.
  n = GetPrivateProfileSectionNamesW(list, 7, WPath().c_str());
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(WideString(list, 7), WideString(u"One\0T\0\0", 7));
  // Key names of a section, and an empty list.
  Put("[S]\r\nb=1\r\na=2\r\nB=3\r\n;c=4\r\n");
  n = GetPrivateProfileStringW(u"S", nullptr, u"", list, 16, WPath().c_str());
  EXPECT_EQ(WideString(list, n + 1), WideString(u"b\0a\0\0", 5));
  n = GetPrivateProfileStringW(u"none", nullptr, u"", list, 16, WPath().c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 0);
}

TEST_F(ProfileTest, MissingFileAndRefusedWrites) {
  EXPECT_EQ(Read(u"S", u"k", u"dflt"), u"dflt");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", -5, WPath().c_str()), static_cast<UINT>(-5));

  WideString missingDir = FromSysPath(Dir + "/no/such/t.ini");
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", missingDir.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  Put("[S]\r\nk=1\r\n");
  ::chmod(Path().c_str(), 0444);
  EXPECT_FALSE(Write(u"S", u"k", u"2"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get(), "[S]\r\nk=1\r\n");
  ::chmod(Path().c_str(), 0640);
  ASSERT_TRUE(Write(u"S", u"k", u"2"));
  struct stat st;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the mode
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 0, WPath().c_str()), 2u);

  // A name as long as the file system allows still gets its lock and
  // temporary files.
  std::string longName(251, 'n');
  longName += ".ini";
  WideString longPath = WPath(longName);
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", longPath.c_str()));
  EXPECT_EQ(Get(longName), "[S]\r\nk=v\r\n");
}

TEST_F(ProfileTest, WritesThroughAndSeesOtherWriters) {
  ASSERT_TRUE(Write(u"S", u"a", u"1"));
  EXPECT_EQ(Get(), "[S]\r\na=1\r\n");  // on disk at once
  // Only the file and its lock file stay behind: no temporary files.
  EXPECT_EQ(Files(), (std::set<std::string>{"t.ini", ".t.ini.lock"}));
  // Another program rewrites the file in place; the cache notices.
  EXPECT_EQ(Read(u"S", u"a"), u"1");
  Put("[S]\r\na=22\r\n");
  EXPECT_EQ(Read(u"S", u"a"), u"22");
  // And a change made after that starts from the new content.
  ASSERT_TRUE(Write(u"S", u"b", u"3"));
  EXPECT_EQ(Get(), "[S]\r\na=22\r\nb=3\r\n");
  // A file replaced by another of the same size is also noticed.
  Put("[S]\r\na=44\r\nb=5\r\n", "other.ini");
  ASSERT_EQ(::rename(Path("other.ini").c_str(), Path().c_str()), 0);
  EXPECT_EQ(Read(u"S", u"a"), u"44");
}

TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kKeys = 60;
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    kids[p] = ::fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      bool ok = true;
      for (int i = 0; i < kKeys; ++i) {
        WideString key = u"p" + IntToStr(p) + u"k" + IntToStr(i);
        ok = WritePrivateProfileStringW(u"S", key.c_str(), IntToStr(i).c_str(), WPath().c_str()) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kKeys; ++i) {
      WideString key = u"p" + IntToStr(p) + u"k" + IntToStr(i);
      EXPECT_EQ(Read(u"S", key.c_str()), IntToStr(i)) << WideToUtf8(key);
    }
}

TEST_F(ProfileTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        WideString key = u"t" + IntToStr(t) + u"k" + IntToStr(i);
        WritePrivateProfileStringW(u"S", key.c_str(), IntToStr(i).c_str(), WPath().c_str());
        Read(u"S", key.c_str());
      }
    });
  for (auto& th : threads) th.join();
  WideChar keys[4096];
  DWORD n = GetPrivateProfileStringW(u"S", nullptr, nullptr, keys, 4096, WPath().c_str());
  int count = 0;
  for (DWORD i = 0; i < n; ++i) count += keys[i] == 0;
  EXPECT_EQ(count, kThreads * kKeys);
}
