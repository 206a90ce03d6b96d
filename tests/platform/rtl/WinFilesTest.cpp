/*
 * Exercises the Win32-style file, search, time and path calls on top of a POSIX file system. Most
 * tests prepare files with standard or POSIX calls and act through the Win32-style ones, then look
 * at the disk directly, so a mistake in one layer is not hidden by the same layer. The fixture
 * gives each of its tests a new folder, with P for backslash paths and S for native ones.
 * Last-error values are read before another call can change them. The time zone, temporary folder
 * variable, current folder and module resolver belong to the whole process, so tests that change
 * them put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "platform/rtl/Streams.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/WinFiles.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the test temporary folder, removed afterwards.
class WinFilesTest : public ::testing::Test {
protected:
  // mkdtemp writes the chosen letters over the X characters, so it needs the string's own buffer.
  // Dir is set only after success; if the call fails, the test body does not run.
  void SetUp() override {
    std::string t = ::testing::TempDir() + "winfiles-XXXXXX";
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    Dir = t;
  }
  // The error_code form keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // A program path inside the folder, written with "\" as the program does.
  WideString P(const std::string& Name) const { return FromSysPath(Dir) + u"\\" + Utf8ToWide(Name); }
  // The same file that P(Name) names, in the form that POSIX and std::filesystem calls take.
  std::string S(const std::string& Name) const { return Dir + "/" + Name; }
  // Replaces earlier content. The stream is a temporary, so it is closed and its data written by
  // the end of the statement.
  void Put(const std::string& Name, const std::string& Data) { std::ofstream(S(Name), std::ios::binary) << Data; }
  // A missing file reads as an empty string, just like an empty one, so tests use fs::exists where
  // the difference matters.
  std::string Get(const std::string& Name) {
    std::ifstream f(S(Name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::string Dir;
};

// Returns INVALID_HANDLE_VALUE on failure, with the reason in GetLastError. The caller closes a
// valid handle.
HANDLE Open(const WideString& Name, DWORD Access, DWORD Share, DWORD Disposition = OPEN_EXISTING) {
  return CreateFileW(Name.c_str(), Access, Share, nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Short names that keep a row of the case tables on one line. The S names say what other opens may
// do, not what this one does.
constexpr DWORD R = GENERIC_READ, Wr = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

TEST_F(WinFilesTest, ShareModesBetweenTwoOpens) {
  Put("f.bin", "data");
  struct Case {
    // Both sides must agree: each open's access has to be allowed by the other's share mode. In
    // the third row the first open allows reading, yet the second fails, because it shares only
    // reading while the first one writes.
    DWORD Access1, Share1, Access2, Share2;
    bool SecondOpens;
  } cases[] = {
      {R, SR, R, SR, true},     // two readers that allow reading
      {R, SR, Wr, SRW, false},  // the first denies writing
      {Wr, SR, R, SR, false},   // the second does not allow the first's writing
      {Wr, SRW, R, SRW, true},  // everybody shares everything
      {R, 0, R, SRW, false},    // exclusive
      {R, SRW, RW, SRW, true},
      {Wr, SW, Wr, SW, true},   // two writers that allow writing
      {R, SR, 0, 0, true},      // attribute access is not subject to sharing
      {0, 0, RW, 0, true},
      {RW, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Access1 << "/" << c.Share1 << " then " << c.Access2 << "/"
                                    << c.Share2);
    HANDLE a = Open(P("f.bin"), c.Access1, c.Share1);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = Open(P("f.bin"), c.Access2, c.Share2);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.SecondOpens);
    // The handle is closed inside the loop, or it would still hold its share mode when the next
    // row opens the file.
    if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
    else EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    // Closing gives the locks back.
    b = Open(P("f.bin"), c.Access2, c.Share2);
    // This must hold for the refused rows too: the first handle is gone, and a refused open must
    // leave no lock behind.
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    CloseHandle(b);
  }
}

TEST_F(WinFilesTest, ShareModesHoldBetweenProcessesAndForStreams) {
  // fmCreate is exclusive, as the system's FileCreate is.
  HANDLE c = FileCreate(P("f.bin"));
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileWrite(c, "data", 4), 4);
  // The reader denies nothing, but the creating handle shares nothing, and that alone is enough to
  // refuse it.
  EXPECT_EQ(FileOpen(P("f.bin"), fmOpenRead | fmShareDenyNone), INVALID_HANDLE_VALUE);
  FileClose(c);
  // The writer lets others read. The stream below is still refused, because its own mode denies
  // the writing that is already going on.
  HANDLE w = FileOpen(P("f.bin"), fmOpenWrite | fmShareDenyWrite);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_THROW(TFileStream(P("f.bin"), fmOpenRead | fmShareDenyWrite), EFOpenError);
  // Share modes have to work between processes, so a child tries the same file while the parent
  // holds w open.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child answers through its exit code: 1 if the reader got in, 2 for a wrong error, 3 if
    // an open without data access was refused, 0 if all is right. The error is saved before the
    // next open can change it. Leaving by _exit keeps the child from running the rest of the test
    // program and its exit handlers.
    HANDLE r = Open(P("f.bin"), R, SR);  // denies the writer that is already there
    DWORD e = GetLastError();
    HANDLE q = Open(P("f.bin"), 0, 0);
    ::_exit(r != INVALID_HANDLE_VALUE ? 1 : e != ERROR_SHARING_VIOLATION ? 2 : q == INVALID_HANDLE_VALUE ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED is checked first, since the exit code means nothing if a signal ended the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process was let in: " << status;
  FileClose(w);
  // The same mode that was refused above now works, because the writer has been closed.
  TFileStream s(P("f.bin"), fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(s.Size(), 4);
}

TEST_F(WinFilesTest, DeniedOpenDoesNotTruncateAndDeleteNeedsShareDelete) {
  Put("f.bin", "keep me");
  HANDLE r = Open(P("f.bin"), R, SR);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS empties the file, so the sharing check has to come before the truncation.
  // Otherwise a refused open would still destroy the content, which the next lines rule out.
  EXPECT_EQ(Open(P("f.bin"), Wr, SRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Get("f.bin"), "keep me");
  EXPECT_FALSE(DeleteFileW(P("f.bin").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Renaming needs the same permission as deleting, and r does not share that.
  EXPECT_FALSE(MoveFileExW(P("f.bin").c_str(), P("g.bin").c_str(), 0));
  CloseHandle(r);
  // With FILE_SHARE_DELETE the file can be renamed and then deleted while r is still open, and r
  // can be closed after the name is gone.
  r = Open(P("f.bin"), R, SR | FILE_SHARE_DELETE);
  EXPECT_TRUE(MoveFileExW(P("f.bin").c_str(), P("g.bin").c_str(), 0));
  EXPECT_TRUE(DeleteFileW(P("g.bin").c_str()));
  CloseHandle(r);
}

TEST_F(WinFilesTest, CreationDispositions) {
  Put("old.txt", "12345");
  ASSERT_TRUE(fs::create_directory(S("sub")));
  struct Case {
    const char* Name;
    DWORD Disposition;
    bool Opens;
    // Checked for successful opens as well. OPEN_ALWAYS and CREATE_ALWAYS report
    // ERROR_ALREADY_EXISTS when the file was there, which is how a caller learns it, and other
    // successes must reset the value to ERROR_SUCCESS.
    DWORD Error;           // last error after the call
    const char* Content;   // the file afterwards (nullptr: not there)
  } cases[] = {
      {"old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "12345"},
      {"new1.txt", CREATE_NEW, true, ERROR_SUCCESS, ""},
      {"old.txt", OPEN_EXISTING, true, ERROR_SUCCESS, "12345"},
      {"missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"nodir/x.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "12345"},
      {"new2.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"new3.txt", CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
      {"missing.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"sub", OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},  // a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Disposition));
    // Restores the content for each row that uses this file, so that the row which empties it does
    // not affect others and the order of rows does not matter.
    if (std::string(c.Name) == "old.txt") Put("old.txt", "12345");
    HANDLE h = Open(P(c.Name), RW, SRW, c.Disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.Opens);
    EXPECT_EQ(GetLastError(), c.Error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.Content) {
      // Read after the handle is closed, so the check sees the final state on disk.
      EXPECT_EQ(Get(c.Name), c.Content);
    } else if (std::string(c.Name) != "sub") {
      // The folder row has no content to compare but does exist, which is why it is left out here.
      EXPECT_FALSE(fs::exists(S(c.Name)));
    }
  }
  // A read-only file refuses writers, whoever asks.
  Put("ro.txt", "x");
  ::chmod(S("ro.txt").c_str(), 0444);
  // A POSIX system lets the root user write despite mode 0444, so under root this passes only if
  // the layer looks at the mode itself.
  EXPECT_EQ(Open(P("ro.txt"), Wr, SRW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WinFilesTest, ReadWriteSeekAndSize) {
  HANDLE h = Open(P("f.bin"), RW, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  DWORD high = 0;
  // The size is returned in two halves: the low 32 bits as the result and the high 32 bits through
  // the pointer.
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  // Sixteen bytes are asked for and five remain. A short read at the end of the file succeeds, and
  // n tells how much of buf is valid.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  // Twenty back from the end of an 11-byte file would be position -9, so the move is refused.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 131u);
  // A position past 4 GiB through the high part, then cut the file there.
  LONG hi = 1;
  // With 1 in the high part the position is 2^32 + 5. The call returns the low half and writes the
  // high half back to hi. Moving there does not make the file longer.
  EXPECT_EQ(SetFilePointer(h, 5, &hi, FILE_BEGIN), 5u);
  EXPECT_EQ(hi, 1);
  LARGE_INTEGER d, pos;
  // The position goes back to 5 first, because SetEndOfFile cuts at the current position. The 11
  // bytes become 5, which leaves "hello".
  d.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, 5);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(Get("f.bin"), "hello");

  HANDLE r = Open(P("f.bin"), R, SRW);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Changing the length counts as writing, so a handle opened for reading cannot do it.
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  HANDLE w = Open(P("f.bin"), Wr, SRW);
  EXPECT_FALSE(ReadFile(w, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(w);
  // A value that no open returned has to come back as an error and must not be followed as a
  // pointer.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinFilesTest, FindWithAttributesAndPatterns) {
  Put("b.jpg", "12345");
  Put("照片.JPG", "1");
  Put("😀 emoji.png", "12");
  Put(".hidden", "");
  Put("ro.txt", "");
  ::chmod(S("ro.txt").c_str(), 0444);
  fs::create_directory(S("sub"));
  fs::create_directory(S(".git"));
  fs::create_symlink(S("b.jpg"), S("link.jpg"));
  ::mkfifo(S("pipe").c_str(), 0600);

  // The map gives access by name for the attribute checks, while the vector keeps the order in
  // which entries arrived.
  std::map<WideString, WIN32_FIND_DATAW> seen;
  std::vector<WideString> order;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((P("*.*")).c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FindFirstFileW has already filled d with the first entry, so it is stored before FindNextFileW
  // is asked for more.
  do {
    order.push_back(d.cFileName);
    seen[d.cFileName] = d;
  } while (FindNextFileW(h, &d));
  // This error is the normal end of a listing; another value would mean that the listing broke
  // off.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], u".");
  EXPECT_EQ(order[1], u"..");
  // Nine entries were created, and "." and ".." make eleven. The pattern *.* must therefore also
  // match names without a dot, such as sub and pipe.
  EXPECT_EQ(seen.size(), 11u);

  // Attributes are derived from what the file system knows. A leading dot gives HIDDEN, except for
  // "." and "..", and mode 0444 gives READONLY. A pipe counts as SYSTEM. The link is marked as a
  // reparse point but shows the five bytes of its target.
  struct Row {
    const char16_t* Name;
    DWORD Attr;
    DWORD Size;
  } rows[] = {
      {u".", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"..", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"b.jpg", FILE_ATTRIBUTE_ARCHIVE, 5},
      {u"照片.JPG", FILE_ATTRIBUTE_ARCHIVE, 1},
      {u"😀 emoji.png", FILE_ATTRIBUTE_ARCHIVE, 2},
      {u".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0},
      {u"ro.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0},
      {u"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u".git", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, 0},
      {u"link.jpg", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 5},
      {u"pipe", FILE_ATTRIBUTE_SYSTEM, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Name));
    ASSERT_TRUE(seen.count(r.Name));
    EXPECT_EQ(seen[r.Name].dwFileAttributes, r.Attr);
    EXPECT_EQ(seen[r.Name].nFileSizeLow, r.Size);
    // A direct query must agree with what the listing reported for the same name.
    EXPECT_EQ(GetFileAttributesW(P(WideToUtf8(r.Name)).c_str()), r.Attr);
  }
  // The write time is the file's own, in file-time units.
  struct stat st;
  ::stat(S("b.jpg").c_str(), &st);
  int64_t s, ns;
  // Converted back to Unix seconds for comparison with stat; the nanoseconds in ns are not
  // compared.
  FileTimeToUnixTime(seen[u"b.jpg"].ftLastWriteTime, s, ns);
  EXPECT_EQ(s, st.st_mtim.tv_sec);

  // Patterns ignore case; "/" separates as well as "\".
  std::vector<WideString> jpgs;
  h = FindFirstFileW((FromSysPath(Dir) + u"/*.jpg").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do jpgs.push_back(d.cFileName);
  while (FindNextFileW(h, &d));
  FindClose(h);
  // The vectors are compared in order, so matches have to arrive sorted by name and not in
  // whatever order the folder yields them.
  EXPECT_EQ(jpgs, (std::vector<WideString>{u"b.jpg", u"link.jpg", u"照片.JPG"}));
  h = FindFirstFileW(P("?.JPG").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The question mark stands for one character, so b.jpg matches while 照片.JPG, with two before the
  // dot, does not.
  EXPECT_EQ(WideString(d.cFileName), u"b.jpg");
  FindClose(h);

  // An existing folder without a match and a missing folder give different errors, so a caller can
  // tell them apart.
  EXPECT_EQ(FindFirstFileW(P("*.gif").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(P("nodir\\*.*").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFilesTest, AttributesAndTheirChanges) {
  Put("f.txt", "x");
  EXPECT_EQ(GetFileAttributesW(P("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(P("nodir\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A trailing separator asks for a folder, so the name of an ordinary file fails in this form.
  EXPECT_EQ(GetFileAttributesW(P("f.txt\\").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SetFileAttributesW(P("f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // ARCHIVE appears although only READONLY was set: an ordinary file reports it whatever was asked
  // for.
  EXPECT_EQ(GetFileAttributesW(P("f.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // POSIX decides deletion by the folder's permissions, not the file's, so the layer has to refuse
  // a read-only file itself. Setting NORMAL below clears the flag and lets the delete succeed.
  EXPECT_FALSE(DeleteFileW(P("f.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(P("f.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(P("f.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileW(P("f.txt").c_str()));
}

TEST(FileTimes, ConversionsAgainstKnownValues) {
  SYSTEMTIME st;
  FILETIME ft = {0, 0};
  // A zero file time is the start of the scale, 1601-01-01.
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 1601);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 1);  // Monday
  // 1970-01-01 00:00:00 UTC, a Thursday.
  ft = UnixTimeToFileTime(0, 0);
  // The two halves form one count of 100-nanosecond units. Divided by 10,000,000 it gives
  // 11,644,473,600 seconds, the distance from 1601 to 1970.
  EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 1970);
  EXPECT_EQ(st.wDayOfWeek, 4);
  // 2024-02-29 13:45:59.123, a Thursday.
  SYSTEMTIME leap = {2024, 2, 0, 29, 13, 45, 59, 123};
  // The weekday is passed as 0 although the day is a Thursday. It is ignored on input and worked
  // out on the way back, where it is 4.
  ASSERT_TRUE(SystemTimeToFileTime(&leap, &ft));
  int64_t s, ns;
  FileTimeToUnixTime(ft, s, ns);
  EXPECT_EQ(s, 1709214359);
  // The 123 milliseconds, expressed in nanoseconds.
  EXPECT_EQ(ns, 123000000);
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wDayOfWeek, 4);
  EXPECT_EQ(std::tie(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
            std::make_tuple(WORD(2024), WORD(2), WORD(29), WORD(13), WORD(45), WORD(59), WORD(123)));
  WORD date, time;
  ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date, &time));
  // The year since 1980 sits above bit 8, the month in bits 5 to 8 and the day in the low five:
  // 44, 2 and 29 give 22621.
  EXPECT_EQ(date, ((2024 - 1980) << 9) | (2 << 5) | 29);
  // Hours start at bit 11 and minutes at bit 5. Seconds are halved to fit five bits, so 59 is
  // stored as 29.
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 29);
  FILETIME back;
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
  FileTimeToUnixTime(back, s, ns);
  // The stored 29 comes back as 58 seconds, so one second and the milliseconds are lost.
  EXPECT_EQ(s, 1709214358);  // two-second steps

  // One field is out of range in each row: 29 February in a common year, month 13, a year before
  // 1601, hour 24 and millisecond 1000.
  SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
                      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000}};
  for (const auto& b : bad) EXPECT_FALSE(SystemTimeToFileTime(&b, &ft));
  SYSTEMTIME old = {1979, 12, 0, 31, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&old, &ft));
  // DOS dates begin with 1980, so the last day of 1979 cannot be expressed.
  EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date, &time));
  // The top bit is set, which makes the value negative as a signed 64-bit number; such times are
  // refused.
  FILETIME huge = {0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
}

TEST(FileTimes, LocalTimeUsesTheZoneOfThatMoment) {
  // Copied into a string because setenv may invalidate the pointer from getenv. The flag below
  // separates an unset variable from an empty one, so the right state can be restored.
  std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had = std::getenv("TZ") != nullptr;
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  ::tzset();
  // The zone set above is five hours behind UTC and four during daylight time, from March to
  // November. One moment from each half of the year shows that the offset follows the converted
  // time and not today's date.
  struct Case {
    int64_t Utc;
    int OffsetHours;
  } cases[] = {{1704067200, -5}, {1719835200, -4}};  // 2024-01-01 and 2024-07-01, noon-ish UTC
  for (const auto& c : cases) {
    FILETIME u = UnixTimeToFileTime(c.Utc, 0), l, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&u, &l));
    int64_t s, ns;
    FileTimeToUnixTime(l, s, ns);
    // Expected differences are -18000 seconds in winter and -14400 in summer.
    EXPECT_EQ(s - c.Utc, c.OffsetHours * 3600);
    ASSERT_TRUE(LocalFileTimeToFileTime(&l, &back));
    // The way back sees only the local time and must find the same offset again to reach the
    // original value.
    EXPECT_EQ(back.dwLowDateTime, u.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, u.dwHighDateTime);
  }
  if (had) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(WinFilesTest, FileTimesRoundTripThroughHandles) {
  Put("f.txt", "x");
  // The right to write attributes is enough to set and read the times; no data access is needed.
  HANDLE h = Open(P("f.txt"), FILE_WRITE_ATTRIBUTES, SRW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The nanoseconds are multiples of 100, the unit of a file time, so nothing is lost: 1234500 is
  // 12345 units.
  FILETIME access = UnixTimeToFileTime(1500000000, 1234500), write = UnixTimeToFileTime(1600000000, 987654300);
  ASSERT_TRUE(SetFileTime(h, nullptr, &access, &write));
  FILETIME c, a, w;
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(a.dwLowDateTime, access.dwLowDateTime);
  EXPECT_EQ(w.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, write.dwHighDateTime);
  // Null leaves a time as it is.
  FILETIME later = UnixTimeToFileTime(1700000000, 0);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &later));
  // A null pointer is also accepted here, for a time the caller does not want.
  ASSERT_TRUE(GetFileTime(h, nullptr, &a, &w));
  EXPECT_EQ(a.dwLowDateTime, access.dwLowDateTime);
  EXPECT_EQ(w.dwLowDateTime, later.dwLowDateTime);
  CloseHandle(h);
  HANDLE r = Open(P("f.txt"), R, SRW);
  // A handle opened for reading lacks the right to change times.
  EXPECT_FALSE(SetFileTime(r, nullptr, nullptr, &later));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
}

TEST_F(WinFilesTest, CopyMoveDeleteAndFolders) {
  Put("a.txt", "alpha");
  // A time far in the past, so that a copy merely stamped with the current time would fail the
  // check below.
  struct timespec ts[2] = {{1500000000, 0}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, S("a.txt").c_str(), ts, 0);
  // TRUE forbids replacing an existing target, which is why the same call fails the second time;
  // FALSE overwrites.
  ASSERT_TRUE(CopyFileW(P("a.txt").c_str(), P("b.txt").c_str(), TRUE));
  EXPECT_EQ(Get("b.txt"), "alpha");
  struct stat st;
  ::stat(S("b.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);  // the copy keeps the write time
  EXPECT_FALSE(CopyFileW(P("a.txt").c_str(), P("b.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  Put("b.txt", "old");
  EXPECT_TRUE(CopyFileW(P("a.txt").c_str(), P("b.txt").c_str(), FALSE));
  EXPECT_EQ(Get("b.txt"), "alpha");
  // This has to be noticed before the target is emptied, or the source would lose its content; the
  // next line checks that it did not.
  EXPECT_FALSE(CopyFileW(P("a.txt").c_str(), P("a.txt").c_str(), FALSE));  // onto itself
  EXPECT_EQ(Get("a.txt"), "alpha");
  EXPECT_FALSE(CopyFileW(P("missing").c_str(), P("c.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A plain POSIX rename replaces the target silently, so without the replace flag the call has to
  // check for an existing file.
  EXPECT_FALSE(MoveFileExW(P("a.txt").c_str(), P("b.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ::chmod(S("b.txt").c_str(), 0444);  // a read-only target is not replaced
  EXPECT_FALSE(MoveFileExW(P("a.txt").c_str(), P("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ::chmod(S("b.txt").c_str(), 0644);
  EXPECT_TRUE(MoveFileExW(P("a.txt").c_str(), P("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(fs::exists(S("a.txt")));
  // A colon is an ordinary character in a name here and is not taken as a drive or stream
  // separator.
  EXPECT_TRUE(MoveFileExW(P("b.txt").c_str(), P("12:30.jpg").c_str(), 0));
  EXPECT_EQ(Get("12:30.jpg"), "alpha");
  // A move put off until restart is refused, and the file stays where it is for the steps that
  // follow.
  EXPECT_FALSE(MoveFileExW(P("12:30.jpg").c_str(), P("x").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));

  // Across file systems only when copying is allowed.
  struct stat here, shm;
  // Runs only where /dev/shm exists on another device than the test folder; elsewhere this part is
  // skipped.
  if (::stat(Dir.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
    // The process id keeps test runs that overlap from using the same name.
    std::string far = "/dev/shm/winfiles-" + std::to_string(::getpid());
    WideString farW = FromSysPath(far);
    EXPECT_FALSE(MoveFileExW(P("12:30.jpg").c_str(), farW.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    // A rename cannot cross devices, so the file is copied and the source removed, as the next
    // line checks.
    EXPECT_TRUE(MoveFileExW(P("12:30.jpg").c_str(), farW.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_FALSE(fs::exists(S("12:30.jpg")));
    // MoveFileW takes no flags and still crosses devices, so it allows copying by itself.
    EXPECT_TRUE(MoveFileW(farW.c_str(), P("12:30.jpg").c_str()));
    EXPECT_FALSE(fs::exists(far));
    EXPECT_EQ(Get("12:30.jpg"), "alpha");
  }

  ASSERT_TRUE(CreateDirectoryW(P("相册").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(P("相册").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created; missing parents are an error.
  EXPECT_FALSE(CreateDirectoryW(P("no\\such").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Put("相册/x", "");
  EXPECT_FALSE(RemoveDirectoryW(P("相册").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(DeleteFileW(P("相册").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryW(P("12:30.jpg").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // Links go, their targets stay.
  fs::create_directory_symlink(S("相册"), S("dirlink"));
  fs::create_symlink(S("相册/x"), S("filelink"));
  // On POSIX a trailing separator makes a path follow the link, so the layer must drop it to
  // remove the link itself.
  EXPECT_TRUE(RemoveDirectoryW((P("dirlink") + u"\\").c_str()));
  EXPECT_TRUE(DeleteFileW(P("filelink").c_str()));
  EXPECT_TRUE(fs::exists(S("相册/x")));
  // symlink_status looks at the link and not at its target, so a link left behind would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(S("dirlink"))));
}

TEST_F(WinFilesTest, TemporaryFolderAndNames) {
  std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  bool had = std::getenv("TMPDIR") != nullptr;
  ::setenv("TMPDIR", Dir.c_str(), 1);
  WideChar buf[300];
  DWORD n = GetTempPathW(300, buf);
  // The folder name ends with the effective user id, so users who share one temporary folder get
  // separate subfolders.
  WideString expect = FromSysPath(Dir) + u"/fotarin-" + IntToStr(::geteuid()) + u"\\";
  EXPECT_EQ(WideString(buf, n), expect);
  struct stat st;
  // lstat does not follow links, so a link in place of the folder would show its own mode and fail
  // the next check. Mode 0700 keeps other users out.
  ASSERT_EQ(::lstat(ToSysPath(expect).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // On success the length leaves out the closing zero, but the size needed includes it, hence the
  // plus one.
  EXPECT_EQ(GetTempPathW(3, buf), expect.size() + 1);  // too small: the size needed

  // A folder of that name that belongs to somebody else is not used.
  std::string taken = ToSysPath(expect);
  fs::remove(taken);
  ::mkdir(taken.c_str(), 0777);
  ::chown(taken.c_str(), 65534, 65534);
  // The expected name is now taken, so the call has to settle on another folder, again owned by
  // the effective user and with mode 0700.
  n = GetTempPathW(300, buf);
  WideString other(buf, n);
  EXPECT_NE(other, expect);
  ASSERT_EQ(::lstat(ToSysPath(other).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (had) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");

  WideChar name[MAX_PATH];
  // Only the first three characters of the prefix are used, so "transform.$$$" gives "tra". The
  // number 0 asks the call to find a free name and create the file, which reserves it.
  UINT u = GetTempFileNameW(FromSysPath(Dir).c_str(), u"transform.$$$", 0, name);
  ASSERT_NE(u, 0u);
  WideString first(name);
  EXPECT_TRUE(StartsText(FromSysPath(Dir) + u"\\tra", first));
  EXPECT_TRUE(EndsText(u".tmp", first));
  EXPECT_TRUE(fs::exists(ToSysPath(first)));
  // The same prefix must lead to another name, since the first file still exists.
  ASSERT_NE(GetTempFileNameW(FromSysPath(Dir).c_str(), u"tra", 0, name), 0u);
  EXPECT_NE(WideString(name), first);
  // A number other than 0 is used as it is, in hex, and returned: 0x1F gives ab1F.tmp, and no file
  // is created.
  EXPECT_EQ(GetTempFileNameW(FromSysPath(Dir).c_str(), u"ab", 0x1F, name), 0x1Fu);
  EXPECT_EQ(WideString(name), FromSysPath(Dir) + u"\\ab1F.tmp");
  EXPECT_FALSE(fs::exists(S("ab1F.tmp")));  // named only
  EXPECT_EQ(GetTempFileNameW(P("nodir").c_str(), u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(WinFilesTest, CurrentFolderAndModuleName) {
  WideChar buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  ASSERT_GT(n, 0u);
  WideString before(buf, n);
  fs::create_directory(S("目录"));
  ASSERT_TRUE(SetCurrentDirectoryW(P("目录").c_str()));
  n = GetCurrentDirectoryW(4096, buf);
  // The system reports the folder with links resolved, so the expected path is made canonical
  // before comparing.
  EXPECT_EQ(WideString(buf, n), FromSysPath(fs::canonical(S("目录")).string()));
  EXPECT_FALSE(SetCurrentDirectoryW(P("missing").c_str()));
  // The current folder belongs to the whole process, and the present one is about to be removed by
  // the teardown.
  ASSERT_TRUE(SetCurrentDirectoryW(before.c_str()));

  n = GetModuleFileNameW(nullptr, buf, 4096);
  EXPECT_EQ(WideString(buf, n), FromSysPath(fs::read_symlink("/proc/self/exe").string()));
  WideString full(buf, n);
  // Five units hold four characters and the closing zero. A result equal to the buffer size,
  // together with the error, tells the caller that the name was cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 5u);  // cut, and said so
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideString(buf), full.substr(0, 4));

  // The address of a local variable serves as a module handle that nothing else has. No resolver
  // is set yet, so the lookup fails.
  int token;
  EXPECT_EQ(GetModuleFileNameW(&token, buf, 4096), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The resolver returns false for a handle it does not know and otherwise fills in Name.
  SetModuleFileNameResolver([&](HMODULE M, WideString& Name) {
    if (M != &token) return false;
    Name = u"/opt/fotarin/photosmith.so";
    return true;
  });
  n = GetModuleFileNameW(&token, buf, 4096);
  EXPECT_EQ(WideString(buf, n), u"/opt/fotarin/photosmith.so");
  // The lambda refers to token, so it must be taken out before that variable goes out of scope.
  SetModuleFileNameResolver(nullptr);
}

TEST(CommandLine, QuotingAsTheSystemDoes) {
  // Blanks, tabs and empty arguments call for quotes, and other plain arguments stay bare. A quote
  // inside is written as \" and a backslash right before it is doubled, so a\"b becomes "a\\\"b".
  struct Case {
    std::vector<WideString> Args;
    WideString Line;
  } cases[] = {
      {{u"/usr/bin/Fotarin", u"-min"}, u"/usr/bin/Fotarin -min"},
      {{u"prog", u"My Pictures/a b.jpg"}, u"prog \"My Pictures/a b.jpg\""},
      {{u"prog", u""}, u"prog \"\""},
      {{u"prog", u"tab\there"}, u"prog \"tab\there\""},
      {{u"prog", u"say \"hi\""}, u"prog \"say \\\"hi\\\"\""},
      {{u"prog", u"a\\\"b"}, u"prog \"a\\\\\\\"b\""},
      {{u"prog", u"dir with blank\\"}, u"prog \"dir with blank\\\""},
      {{u"prog", u"照片 😀"}, u"prog \"照片 😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildCommandLine(c.Args), c.Line);
}
