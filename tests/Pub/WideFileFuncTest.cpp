/*
 * Checks the wide-string file functions on a Linux host: splitting paths, parsing command lines,
 * searching, lock tests, file times, copying, deleting and temporary names. Path and command-line
 * rules run from tables of input and expected output, without touching the disk. The file tests
 * share a fixture that makes a fresh folder; they prepare it with standard-library or system calls
 * and then pass the same entries, spelled the Windows way, to the functions under test. One test
 * starts this program again as a child, which a static initializer turns into a parameter reporter
 * before main is reached.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "Pub/WideFileFunc.h"
#include "Pub/WideFileUtils.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"

namespace fs = std::filesystem;

namespace {

// Dir is the one piece of shared state: a native path without a trailing separator, from which P
// builds the path for the functions under test and S the path for direct access. Each test has its
// own folder, so names may repeat between tests.
class WideFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::string t = ::testing::TempDir() + "widefiles-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and Dir can
    // be taken from t only afterwards.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    Dir = t;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a leftover that cannot be
    // removed does not turn a passed test into a failed one.
    fs::remove_all(Dir, ec);
  }
  // The folder is joined with a backslash while Name may contain forward slashes, as in
  // P("album/moved.jpg"), so the functions have to accept both separators within one path.
  WideString P(const std::string& Name) const { return FromSysPath(Dir) + u"\\" + Utf8ToWide(Name); }
  std::string S(const std::string& Name) const { return Dir + "/" + Name; }
  // The stream is a temporary and closes at the end of the statement, so the data is on disk
  // before the next call. The parent folder must exist already: a failed open is not reported
  // here.
  void Put(const std::string& Name, const std::string& Data) { std::ofstream(S(Name), std::ios::binary) << Data; }
  std::string Dir;
};

}  // namespace

TEST(WidePaths, PiecesOfPaths) {
  // A colon separates only after a drive letter: "C:a.jpg" has the folder "C:", but "12:30.jpg" is
  // one name. The folder drops its closing separator except at a root, where "C:\" and "/" stay
  // whole. An extension starts at the last dot behind the last separator, so "fotarin-1.0/Fotarin"
  // has none, while ".hidden" is all extension and becomes ".ini".
  struct Row {
    const char16_t* Path;
    const char16_t* Name;
    const char16_t* Dir;
    const char16_t* Ext;
    const char16_t* WithIni;  // WideChangeFileExt(Path, ".ini")
  } rows[] = {
      {u"C:\\Photos\\a.jpg", u"a.jpg", u"C:\\Photos", u".jpg", u"C:\\Photos\\a.ini"},
      {u"C:\\a.jpg", u"a.jpg", u"C:\\", u".jpg", u"C:\\a.ini"},
      {u"C:a.jpg", u"a.jpg", u"C:", u".jpg", u"C:a.ini"},
      {u"\\\\server\\share\\a.b.c", u"a.b.c", u"\\\\server\\share", u".c", u"\\\\server\\share\\a.b.ini"},
      {u"/home/u/a.jpg", u"a.jpg", u"/home/u", u".jpg", u"/home/u/a.ini"},
      {u"/a.jpg", u"a.jpg", u"/", u".jpg", u"/a.ini"},
      {u"/home/u\\mixed/a.png", u"a.png", u"/home/u\\mixed", u".png", u"/home/u\\mixed/a.ini"},
      {u"12:30.jpg", u"12:30.jpg", u"", u".jpg", u"12:30.ini"},
      {u"/pics/12:30", u"12:30", u"/pics", u"", u"/pics/12:30.ini"},
      {u"fotarin-1.0/Fotarin", u"Fotarin", u"fotarin-1.0", u"", u"fotarin-1.0/Fotarin.ini"},
      {u"fotarin-1.0\\Fotarin", u"Fotarin", u"fotarin-1.0", u"", u"fotarin-1.0\\Fotarin.ini"},
      {u"/home/u/照片/相册.JPG", u"相册.JPG", u"/home/u/照片", u".JPG", u"/home/u/照片/相册.ini"},
      {u"😀/🎉 party.png", u"🎉 party.png", u"😀", u".png", u"😀/🎉 party.ini"},
      {u"noext", u"noext", u"", u"", u"noext.ini"},
      {u"/u/.hidden", u".hidden", u"/u", u".hidden", u"/u/.ini"},
      {u"/u/dir/", u"", u"/u/dir", u"", u"/u/dir/.ini"},
      {u"", u"", u"", u"", u".ini"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Path));
    EXPECT_EQ(WideExtractFileName(r.Path), r.Name);
    // Both spellings of the function must give the same answer for every row.
    EXPECT_EQ(ExtractFileNameWide(r.Path), r.Name);
    EXPECT_EQ(WideExtractFileDir(r.Path), r.Dir);
    EXPECT_EQ(WideExtractFileExt(r.Path), r.Ext);
    EXPECT_EQ(WideChangeFileExt(r.Path, u".ini"), r.WithIni);
  }
  EXPECT_EQ(WideIncludeTrailingBackslash(u"C:\\x"), u"C:\\x\\");
  EXPECT_EQ(WideIncludeTrailingBackslash(u"C:\\x\\"), u"C:\\x\\");
  EXPECT_EQ(WideIncludeTrailingBackslash(u"/tmp/"), u"/tmp/");
  EXPECT_EQ(WideIncludeTrailingBackslash(u""), u"\\");
  // Positions count from 1, which leaves 0 free for "not found". In "C:\a.b" the dot is the fifth
  // character, behind the backslash at 3 and the colon at 2, hence 5.
  EXPECT_EQ(WideLastDelimiter(u"\\.:", u"C:\\a.b"), 5u);
  EXPECT_EQ(WideLastDelimiter(u"/", u"abc"), 0u);
  // The explicit lengths keep the NULs inside both strings; built from a plain pointer, each would
  // end at its first NUL and the case would test nothing.
  EXPECT_EQ(WideLastDelimiter(WideString(u"\0x", 2), WideString(u"a\0b", 3)), 0u);  // a NUL never counts
}

TEST(WidePaths, ValidFileNames) {
  struct Row {
    const char16_t* Name;
    bool Valid;
  } rows[] = {
      {u"照片.jpg", true}, {u"😀.png", true}, {u"a b", true},      {u"", false},    {u"12:30.jpg", false},
      {u"a/b", false},     {u"a\\b", false},  {u"a*b", false},     {u"a?b", false}, {u"a\"b", false},
      {u"a<b", false},     {u"a>b", false},   {u"a|b", false},     {u"a\tb", false},
  };
  for (const auto& r : rows) EXPECT_EQ(WideIsValidFileName(r.Name), r.Valid) << WideToUtf8(r.Name);
  // The two 0xD5 bytes must survive. Where char is signed they are negative, so a check for
  // control characters that compares signed values would strip them along with 0x01.
  EXPECT_EQ(StripInvalidFileNameChars("a:b/c\\d*e?f\"g<h>i|j\x01k\xD5\xD5"), "abcdefghijk\xD5\xD5");
}

TEST(WideParams, SplittingTheCommandLine) {
  struct Row {
    const char16_t* Line;
    std::vector<WideString> Params;  // from index 1
  } rows[] = {
      {u"prog a b", {u"a", u"b"}},
      // A quoted part with a blank, directly followed by letters, is one parameter.
      {u"prog \"C:\\My Pictures\"x next", {u"C:\\My Picturesx", u"next"}},
      // A pair of quotation marks standing alone is skipped.
      {u"prog \"\" word", {u"word"}},
      {u"\"C:\\Program Files\\Fotarin.exe\" -min", {u"-min"}},
      {u"prog \t a\"b c\"d  \"unclosed part", {u"ab cd", u"unclosed part"}},
      {u"prog 照片\"😀 x\"", {u"照片😀 x"}},
      {u"prog   ", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Line));
    // Index 0 is the program name and is not counted, so Params[0] is compared with parameter 1.
    // Asking one past the last parameter gives an empty string, not an error.
    EXPECT_EQ(WideParamCountOf(r.Line), static_cast<int>(r.Params.size()));
    for (size_t i = 0; i < r.Params.size(); ++i) EXPECT_EQ(WideParamStrOf(r.Line, static_cast<int>(i + 1)), r.Params[i]);
    EXPECT_EQ(WideParamStrOf(r.Line, static_cast<int>(r.Params.size() + 1)), u"");
  }
  EXPECT_EQ(WideParamStrOf(u"\"C:\\Program Files\\Fotarin.exe\" -min", 0), u"C:\\Program Files\\Fotarin.exe");
  // A parameter is cut at 4096 characters, but the parser still has to walk over all 5000:
  // parameter 2 must be "next", not the 904 characters left over.
  WideString longParam(5000, u'x');
  EXPECT_EQ(WideParamStrOf(u"prog " + longParam + u" next", 1), WideString(4096, u'x'));
  EXPECT_EQ(WideParamStrOf(u"prog " + longParam + u" next", 2), u"next");
  EXPECT_EQ(WideParamStr(0), WideModuleFileName());
  EXPECT_EQ(WideParamStr(-1), u"");
}

// Started again by RealArgumentsComeBack: reports its parameters and ends
// before any test runs.
const bool kParamChild = [] {
  // In an ordinary run the variable is absent and the initializer just yields false; only the
  // child started below has it set.
  const char* out = std::getenv("FOT_PARAM_REPORT");
  if (!out) return false;
  std::ofstream f(out, std::ios::binary);
  // One parameter per line, which the parent splits again with getline, so no test argument may
  // contain a line break.
  for (int i = 1; i <= WideParamCount(); ++i) f << WideToUtf8(WideParamStr(i)) << '\n';
  // _exit runs no destructors, so without this close the buffered report would be lost.
  f.close();
  ::_exit(0);
}();

TEST(WideParams, RealArgumentsComeBack) {
  std::string report = ::testing::TempDir() + "params-" + std::to_string(::getpid());
  // The first entry is the program name, so the comparison at the end starts from the second.
  // "--gtest_list_tests" is a safeguard: should the reporter not fire, the child lists the tests
  // and ends instead of running them and forking again. The others probe blanks, a tab, non-ASCII
  // text, a colon and a closing backslash, which are easily lost when a command line is joined and
  // split.
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_list_tests", "with blank",
                                   "/照片/12:30 😀.jpg", "tab\there", "C:\\dir with blank\\", "plain"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("FOT_PARAM_REPORT", report.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that could not be executed ends with 127 and is caught here, before its missing report
  // is read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream f(report, std::ios::binary);
  std::vector<std::string> got;
  for (std::string line; std::getline(f, line);) got.push_back(line);
  ::unlink(report.c_str());
  EXPECT_EQ(got, std::vector<std::string>(args.begin() + 1, args.end()));
}

TEST_F(WideFiles, SearchWithAttributes) {
  Put("a.jpg", "12345");
  Put("照片😀.png", "12");
  Put(".hidden.jpg", "");
  fs::create_directory(S("sub"));
  // Collects the names a search yields for one attribute mask. The mask adds to the result and
  // does not filter it: ordinary files come back even for 0, while hidden entries and folders
  // appear only if their bit is given.
  auto names = [&](int32_t Attr) {
    std::set<WideString> r;
    TSearchRecW rec;
    if (WideFindFirst(P("*.*"), Attr, rec) == 0) {
      // WideFindFirst has already filled rec with the first match, so it is stored before
      // WideFindNext replaces it.
      do r.insert(rec.Name);
      while (WideFindNext(rec) == 0);
    }
    WideFindClose(rec);
    EXPECT_EQ(rec.FindHandle, INVALID_HANDLE_VALUE);
    return r;
  };
  EXPECT_EQ(names(0), (std::set<WideString>{u"a.jpg", u"照片😀.png"}));
  EXPECT_EQ(names(faHidden), (std::set<WideString>{u"a.jpg", u"照片😀.png", u".hidden.jpg"}));
  EXPECT_EQ(names(faDirectory), (std::set<WideString>{u".", u"..", u"a.jpg", u"照片😀.png", u"sub"}));
  // The six are ".", "..", "a.jpg", the picture with the Chinese name, ".hidden.jpg" and "sub".
  // "*.*" also matches names without a dot, such as "sub".
  EXPECT_EQ(names(faAnyFile).size(), 6u);

  TSearchRecW rec;
  ASSERT_EQ(FindFirstWide(P("a.*"), 0, rec), 0);
  EXPECT_EQ(rec.Name, u"a.jpg");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.Attr, faArchive);
  // The packed local write time, as the file-date routines read it.
  TDateTime written;
  ASSERT_TRUE(WideGetFileWriteTime(P("a.jpg"), written));
  // The packed format stores seconds in steps of two, and a TDateTime counts days, so the
  // tolerance is two seconds as a fraction of 86400.
  EXPECT_NEAR(FileDateToDateTime(rec.Time), written, 2.0 / 86400);
  EXPECT_EQ(FindNextWide(rec), static_cast<int32_t>(ERROR_NO_MORE_FILES));
  FindCloseWide(rec);
  // Everything excluded: the search is closed and says why.
  EXPECT_EQ(WideFindFirst(P("sub"), 0, rec), static_cast<int32_t>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(rec.FindHandle, INVALID_HANDLE_VALUE);
  // The two codes differ on purpose: "sub" exists but was excluded by its attributes, whereas
  // nothing at all matches "*.gif".
  EXPECT_EQ(WideFindFirst(P("*.gif"), 0, rec), static_cast<int32_t>(ERROR_FILE_NOT_FOUND));

  EXPECT_TRUE(WideFileExists(P("a.jpg")));
  EXPECT_FALSE(WideFileExists(P("sub")));
  EXPECT_TRUE(WideDirectoryExists(P("sub")));
  EXPECT_TRUE(DirectoryExistsWide(P("sub") + u"/"));
  EXPECT_FALSE(WideDirectoryExists(P("a.jpg")));
  EXPECT_EQ(WideGetFileAttributes(P("missing")), -1);
  EXPECT_EQ(WideGetFileAttributes(P(".hidden.jpg")), faArchive | faHidden);
}

TEST_F(WideFiles, LockTestBetweenTwoOpens) {
  Put("f.jpg", "data");
  EXPECT_FALSE(WideIsFileLocked(P("f.jpg")));
  EXPECT_FALSE(IsFileLockedWide(P("f.jpg")));
  {
    TFileStream writer(P("f.jpg"), fmOpenWrite | fmShareDenyWrite);
    EXPECT_TRUE(WideIsFileLocked(P("f.jpg")));
    EXPECT_TRUE(IsFileLockedWide(P("f.jpg")));
    // The file holds 4 bytes, so 0 stands for failure here. A missing file gives 0 as well, which
    // means a caller cannot tell an empty file from one it could not open.
    EXPECT_EQ(WideGetFileSize(P("f.jpg")), 0);  // cannot be opened denying writes
  }
  {
    // A reader that lets others read does not lock the file.
    TFileStream reader(P("f.jpg"), fmOpenRead | fmShareDenyWrite);
    EXPECT_FALSE(WideIsFileLocked(P("f.jpg")));
    EXPECT_EQ(WideGetFileSize(P("f.jpg")), 4);
  }
  {
    TFileStream excl(P("f.jpg"), fmOpenRead | fmShareExclusive);
    EXPECT_TRUE(WideIsFileLocked(P("f.jpg")));
  }
  EXPECT_FALSE(WideIsFileLocked(P("f.jpg")));
  // A missing file counts as locked for one test and not for the other.
  EXPECT_TRUE(WideIsFileLocked(P("missing")));
  EXPECT_FALSE(IsFileLockedWide(P("missing")));
  // A blank name counts as not locked, although a missing file counts as locked for the same
  // function.
  EXPECT_FALSE(WideIsFileLocked(u"   "));
  EXPECT_EQ(WideGetFileSize(P("missing")), 0);
}

TEST_F(WideFiles, FileTimesRoundTrip) {
  Put("f.jpg", "x");
  TDateTime created = EncodeDateTime(2019, 5, 4, 3, 2, 1, 0);
  TDateTime accessed = EncodeDateTime(2020, 6, 7, 8, 9, 10, 500);
  TDateTime written = EncodeDateTime(2021, 12, 31, 23, 59, 58, 250);
  ASSERT_TRUE(WideSetFileTimes(P("f.jpg"), &created, &accessed, &written));
  TDateTime t = 0;
  // Kind 1 selects the write time and kind 2 the access time. The tolerance of half a millisecond
  // demands that the milliseconds set above come back exactly.
  ASSERT_TRUE(WideGetFileTime(P("f.jpg"), 1, t));
  EXPECT_NEAR(t, written, 0.5 / MSecsPerDay);
  ASSERT_TRUE(WideGetFileTime(P("f.jpg"), 2, t));
  EXPECT_NEAR(t, accessed, 0.5 / MSecsPerDay);
  TDateTime c, a, w;
  ASSERT_TRUE(GetFileTimesA(WideToAnsi(P("f.jpg")), c, a, w));
  EXPECT_NEAR(w, written, 0.5 / MSecsPerDay);
  // An absent time stays as it was.
  TDateTime later = EncodeDateTime(2022, 1, 1, 0, 0, 0, 0);
  ASSERT_TRUE(WideSetFileTimes(P("f.jpg"), nullptr, nullptr, &later));
  ASSERT_TRUE(WideGetFileTime(P("f.jpg"), 2, t));
  EXPECT_NEAR(t, accessed, 0.5 / MSecsPerDay);
  // Another kind leaves the time untouched; a missing file or a folder fails.
  t = 42;
  EXPECT_TRUE(WideGetFileTime(P("f.jpg"), 7, t));
  EXPECT_EQ(t, 42);
  EXPECT_FALSE(WideGetFileTime(P("missing"), 1, t));
  EXPECT_FALSE(WideGetFileTime(FromSysPath(Dir), 1, t));
  EXPECT_FALSE(WideSetFileTimes(P("missing"), nullptr, nullptr, &later));

  // The conversions behind them, and their failures.
  FILETIME ft = LocalDateTimeToFileTime(written);
  EXPECT_NEAR(FileTimeToLocalDateTime(ft), written, 0.5 / MSecsPerDay);
  // A FILETIME counts from the year 1601, so 1500 cannot be expressed; like NaN below, it gives an
  // all-zero result.
  FILETIME zero = LocalDateTimeToFileTime(EncodeDate(1500, 1, 1));
  EXPECT_EQ(zero.dwLowDateTime | zero.dwHighDateTime, 0u);
  zero = LocalDateTimeToFileTime(NAN);
  EXPECT_EQ(zero.dwLowDateTime | zero.dwHighDateTime, 0u);
  FILETIME huge = {0, 0x7FFFFFFF};  // year 30000: beyond the date-time type
  EXPECT_EQ(FileTimeToLocalDateTime(huge), 0);
}

TEST_F(WideFiles, CopyIntoAnExistingFolder) {
  Put("照片.jpg", "picture");
  fs::create_directory(S("album"));
  // A target that is an existing folder receives the file under its own name. The last argument
  // forbids overwriting, so the same copy fails when repeated with true and succeeds with false.
  ASSERT_TRUE(WideCopyFile(P("照片.jpg"), P("album"), true));
  std::ifstream f(S("album/照片.jpg"));
  std::string got;
  std::getline(f, got);
  EXPECT_EQ(got, "picture");
  EXPECT_FALSE(WideCopyFile(P("照片.jpg"), P("album") + u"/", true));  // already there
  EXPECT_TRUE(WideCopyFile(P("照片.jpg"), P("album"), false));
  EXPECT_TRUE(WideCopyFile(P("照片.jpg"), P("copy.jpg"), true));
  EXPECT_TRUE(WideMoveFile(P("copy.jpg"), P("album\\moved.jpg"), 0));
  EXPECT_FALSE(WideFileExists(P("copy.jpg")));
  EXPECT_TRUE(WideFileExists(P("album/moved.jpg")));
  // Without the replace flag the move fails and must leave the source in place, since the next
  // call moves that same file.
  EXPECT_FALSE(WideMoveFile(P("照片.jpg"), P("album/moved.jpg"), 0));
  EXPECT_TRUE(WideMoveFile(P("照片.jpg"), P("album/moved.jpg"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(WideDeleteFile(P("album/moved.jpg")));
  EXPECT_TRUE(WideCreateDir(P("new")));
  EXPECT_FALSE(WideCreateDir(P("new")));
}

TEST_F(WideFiles, DeleteTreeNeverFollowsLinksOut) {
  std::string outside = S("outside");
  fs::create_directories(outside + "/keep");
  Put("outside/keep/precious.jpg", "x");
  fs::create_directories(S("tree/sub/deeper"));
  Put("tree/a.jpg", "");
  Put("tree/.hidden", "");
  Put("tree/sub/deeper/b.jpg", "");
  fs::create_directory_symlink(outside, S("tree/sub/dirlink"));
  fs::create_symlink(outside + "/keep/precious.jpg", S("tree/filelink.jpg"));
  fs::create_directory_symlink(outside, S("rootlink"));

  // The tree itself given as a link: only the link goes.
  EXPECT_TRUE(WideDeleteTree(P("rootlink"), 0, true));
  // symlink_status looks at the link itself. A plain exists would follow it and report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(S("rootlink"))));
  EXPECT_TRUE(fs::exists(outside + "/keep/precious.jpg"));

  EXPECT_TRUE(WideDeleteTree(P("tree"), 0, true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(S("tree"))));
  EXPECT_TRUE(fs::exists(outside + "/keep/precious.jpg"));
}

TEST_F(WideFiles, DeleteFolderFilesAndTreeEdgeCases) {
  Put("file.jpg", "");
  // The two functions differ on a path that is no folder: deleting a tree reports failure,
  // deleting a folder's files reports success with nothing done. The file has to survive both.
  EXPECT_FALSE(WideDeleteTree(P("file.jpg"), 0));
  EXPECT_FALSE(WideDeleteTree(u"", 0));
  EXPECT_TRUE(WideDeleteFolderFiles(P("file.jpg"), true));
  EXPECT_TRUE(WideDeleteFolderFiles(u"", true));
  EXPECT_TRUE(fs::exists(S("file.jpg")));

  fs::create_directories(S("f/sub"));
  Put("f/a.jpg", "");
  Put("f/sub/b.jpg", "");
  EXPECT_TRUE(WideDeleteFolderFiles(P("f"), false));  // files only
  EXPECT_FALSE(fs::exists(S("f/a.jpg")));
  EXPECT_TRUE(fs::exists(S("f/sub/b.jpg")));
  EXPECT_FALSE(WideDeleteTree(P("f"), 0, false));  // the sub-folder keeps it
  EXPECT_TRUE(fs::exists(S("f")));

  // A file that cannot go makes every attempt fail; attempts are 500 ms apart.
  Put("f/sub/ro.jpg", "");
  ::chmod(S("f/sub/ro.jpg").c_str(), 0444);
  {
    TVirtualClockScope clock(true);
    uint64_t start = GetTickCount64();
    // With 2 as the second argument the failing call waits twice, 2 x 500 = 1000 ms. The exact
    // comparison relies on the virtual clock, as real waiting would overshoot.
    EXPECT_FALSE(WideDeleteTree(P("f"), 2, true));
    EXPECT_EQ(GetTickCount64() - start, 1000u);
  }
  // A failed call is not undone: whatever could be deleted is gone, and only the read-only file
  // and the folders above it remain.
  EXPECT_FALSE(fs::exists(S("f/sub/b.jpg")));
  EXPECT_TRUE(fs::exists(S("f/sub/ro.jpg")));
  ::chmod(S("f/sub/ro.jpg").c_str(), 0644);
  // Leaving out the third argument includes sub-folders, otherwise "f/sub" would keep the tree as
  // it did above.
  EXPECT_TRUE(WideDeleteTree(P("f"), 0));
  EXPECT_FALSE(fs::exists(S("f")));
}

TEST_F(WideFiles, TemporaryNamesAndProgramPaths) {
  WideString tmp = WideGetTempPath();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), u'\\');
  EXPECT_TRUE(WideDirectoryExists(tmp));
  WideString name = WideGetTempFileName(FromSysPath(Dir), u"transform.$$$", 0);
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(WideFileExists(name));
  // Only the first three characters of the prefix are used, so "transform.$$$" yields a name
  // starting with "tra". With 0 as the number the file is also created, as the check before this
  // one shows.
  EXPECT_TRUE(StartsText(u"tra", WideExtractFileName(name)));
  EXPECT_EQ(WideGetTempFileName(P("missing"), u"x", 0), u"");

  WideString exe = FromSysPath(fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(WideModuleFileName(), exe);
  EXPECT_EQ(ModuleFileNameA(), WideToAnsi(exe));
  // The + 1 keeps the closing slash, so file names can be appended directly.
  WideString folder = exe.substr(0, exe.rfind(u'/') + 1);
  EXPECT_EQ(WideAppFilePath(u"Fotarin.ini"), folder + u"Fotarin.ini");
  WideString a, ab;
  WideAppSubPath(u"Skin", u"ControlSkin.xml", a, ab);
  EXPECT_EQ(a, folder + u"Skin");
  EXPECT_EQ(ab, folder + u"Skin\\ControlSkin.xml");
  // A library the loader opened is named by its handle.
  HMODULE lib = LoadLibraryW(u"libfotrtl.so");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(WideModuleFileName(lib), folder + u"libfotrtl.so");
  FreeLibrary(lib);
  EXPECT_EQ(GetUrlCacheFileName("http://127.0.0.1/a.jpg"), "");
  EXPECT_TRUE(IsUnicodePlatform);
  EXPECT_TRUE(IsXPOrLater);

  WideChar buf[8];
  EXPECT_EQ(WideString(WStrPLCopy(buf, u"照片相册😀", 4)), u"照片相册");
  EXPECT_EQ(WStrLen(buf), 4u);
  EXPECT_EQ(WStrScan(buf, u'相'), buf + 2);
  EXPECT_EQ(WStrScan(buf, u'x'), nullptr);
  EXPECT_EQ(WStrEnd(buf), buf + 4);
  // The limit does not include the terminator: 7 characters and the closing NUL fill the buffer of
  // 8 exactly, and a limit of 8 would write past its end.
  EXPECT_EQ(WideString(WStrLCopy(buf, u"abcdefghij", 7)), u"abcdefg");
}
