// Libraries by file name and functions by name and by ordinal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"

namespace {

using TIntFn = int (*)(int, int);

// Loads libraries by their Windows names and checks that these lead to shared objects in the
// program's folder, that functions are found by name or ordinal, and which error a failure leaves.
// Loads of one file share a counted handle, so every successful load is paired with a FreeLibrary.
// The last test checks the mapping from name to path by itself, without loading anything.
TEST(Library, ByNameAndByOrdinal) {
  HMODULE h = LoadLibrary(u"FotTestLib.dll");
  ASSERT_NE(h, nullptr) << LastLoadErrorText();
  EXPECT_EQ(GetModuleFileName(h), ProgramFolder() + u"FotTestLib.so");
  auto add = GetProcAddressAs<TIntFn>(h, "FotTestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  struct TCase {
    WORD Ordinal;
    int Expected;  // of (6, 7); 0: not bound
  } cases[] = {{1, 13}, {2, 42}, {7, -6}, {3, 0}, {0, 0}};
  for (auto c : cases) {
    // The ordinal travels inside the pointer that otherwise holds a name. Ordinal 1 gives 6 + 7 =
    // 13 and ordinal 2 gives 6 * 7 = 42.
    auto fn = GetProcAddressAs<TIntFn>(h, MAKEINTRESOURCEA(c.Ordinal));
    if (c.Expected == 0) {
      EXPECT_EQ(fn, nullptr) << c.Ordinal;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    } else {
      ASSERT_NE(fn, nullptr) << c.Ordinal;
      EXPECT_EQ(fn(6, 7), c.Expected) << c.Ordinal;
    }
  }
  // A name only the ordinal table knows, and one nobody knows.
  EXPECT_NE(GetProcAddress(h, "Mul"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "Nothing"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Library, SameFileSameHandleCounted) {
  HMODULE a = LoadLibrary(u"FotTestLib.dll");
  HMODULE b = LoadLibrary(u"FotTestLib");  // the extension is added
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleW(u"FotTestLib.dll"), a);
  // Two loads made a count of two; this leaves one, and the next free unloads the library. After
  // that the old handle value is refused with an error.
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_NE(GetProcAddress(a, "FotTestAdd"), nullptr);  // still loaded
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetProcAddress(a, "FotTestAdd"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FreeLibrary(a));
}

TEST(Library, MissingLibraryRaisesTheOSErrorNamingIt) {
  EXPECT_EQ(LoadLibrary(u"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  try {
    LoadLibraryOrRaise(u"NoSuchLibrary.dll");
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(e.Message(),
              u"System Error.  Code: 126.\r\nThe specified module could not be found\r\nNoSuchLibrary.dll");
  }
  // Set by hand so that the text depends on this code alone. Without a library name the message
  // ends after the system's sentence.
  SetLastError(ERROR_MOD_NOT_FOUND);
  try {
    RaiseLastOSError();
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), u"System Error.  Code: 126.\r\nThe specified module could not be found");
  }
}

TEST(Library, AFileThatIsNoLibrary) {
  std::filesystem::create_directories(FOT_TEST_OUTPUT);
  std::string path = std::string(FOT_TEST_OUTPUT) + "/NotALibrary.so";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // load. It is asked for as .dll and found as .so, hence a format error and not a missing module.
  std::ofstream(path) << "just text";
  EXPECT_EQ(LoadLibrary(FromSysPath(std::string(FOT_TEST_OUTPUT) + "/NotALibrary.dll")), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_FALSE(LastLoadErrorText().empty());
}

TEST(Library, PathsResolveInTheProgramFolder) {
  WideString dir = ProgramFolder();
  struct TCase {
    const char16_t* Name;
    WideString Path;
  } cases[] = {
      {u"X.dll", dir + u"X.so"},
      {u"X.DLL", dir + u"X.so"},
      {u"sub\\Y.dll", dir + u"sub/Y.so"},
      {u"Z.ocx", dir + u"Z.ocx"},
      {u"/opt/lib/W.dll", u"/opt/lib/W.so"},
      {u"v1.2/Plain", dir + u"v1.2/Plain.so"},
  };
  // .dll in either case becomes .so, a missing extension is added and another one such as .ocx
  // stays. The dot in the folder v1.2 is no extension, and an absolute path gets no program folder
  // in front.
  for (auto& c : cases) EXPECT_EQ(LibraryPath(c.Name), c.Path) << WideToUtf8(c.Name);
}

}  // namespace
