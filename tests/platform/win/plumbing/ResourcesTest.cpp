// Resources of the program and of a library, found by type and name as
// the system finds them, and read through TResourceStream.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Resources.h"

namespace {

// Looks resources up in the program and in a test library, then reads them in place or through a
// stream. FindResourceW gives the handle that the size and load calls take; a null module means
// the program itself. The error code tells an unknown type from an unknown name.
TEST(Resources, FoundByTypeAndNameWithoutRegardToCase) {
  // A type may be a constant, a number, "#" with the number, or its name. The entries with slashes
  // spell the path of a real file, but names are not paths and must not be found.
  struct TCase {
    const WideChar* Name;
    const WideChar* Type;
    bool Found;
  } cases[] = {
      {u"PhotoError", RT_RCDATA, true},
      {u"PHOTOERROR", MAKEINTRESOURCEW(10), true},
      {u"photoerror", u"#10", true},
      {u"PhotoError", u"RCDATA", true},
      {u"DragMultiIcon", RT_CURSOR, true},
      {u"PhotoError", RT_BITMAP, false},  // no such type
      {u"Nothing", RT_RCDATA, false},
      {u"..", RT_RCDATA, false},
      {u"../RCDATA/PHOTOERROR", RT_RCDATA, false},
      {u"RCDATA/PHOTOERROR", RT_RCDATA, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Name));
    HRSRC r = FindResourceW(nullptr, c.Name, c.Type);
    EXPECT_EQ(r != nullptr, c.Found);
    if (!c.Found) {
      EXPECT_TRUE(GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND || GetLastError() == ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
  }
  EXPECT_EQ(FindResourceW(nullptr, u"PhotoError", RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, u"Nothing", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  // The bytes are the generated file's, in place for the process's life.
  HRSRC r = FindResourceW(GetModuleHandleW(nullptr), u"PhotoError", RT_RCDATA);
  ASSERT_NE(r, nullptr);
  auto size = std::filesystem::file_size(ResourceFolder(nullptr) + "/RCDATA/PHOTOERROR.png");
  EXPECT_EQ(SizeofResource(nullptr, r), size);
  auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, r)));
  ASSERT_NE(p, nullptr);
  // A PNG file starts with a byte that is no letter, followed by "PNG", hence the + 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 1, 3), "PNG");
  EXPECT_EQ(FindResourceW(nullptr, u"photoerror", RT_RCDATA), r);
}

// Neither module sees the other's resources. A number and its "#5" form name the same one, and
// types may be names of the library's own, such as "text".
TEST(Resources, ALibraryHasResourcesOfItsOwn) {
  HMODULE lib = LoadLibrary(u"FotTestLib.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(ResourceBytes(lib, u"Hello", RT_RCDATA), "hello from the library");
  EXPECT_EQ(ResourceBytes(lib, MAKEINTRESOURCEW(5), RT_RCDATA), "five");
  EXPECT_EQ(ResourceBytes(lib, u"#5", RT_RCDATA), "five");
  EXPECT_EQ(ResourceBytes(lib, u"note", u"text"), "中文");
  EXPECT_EQ(FindResourceW(lib, u"PhotoError", RT_RCDATA), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, u"Hello", RT_RCDATA), nullptr);
  FreeLibrary(lib);
  EXPECT_EQ(FindResourceW(lib, u"Hello", RT_RCDATA), nullptr);  // an unloaded module has none
}

TEST(Resources, AStreamReadsAndSeeksButNeverWrites) {
  HMODULE lib = LoadLibrary(u"FotTestLib.dll");
  ASSERT_NE(lib, nullptr);
  TResourceStream s(lib, u"HELLO", RT_RCDATA);
  EXPECT_EQ(s.Size(), 22);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Seven back from the end of 22 is 15, where "library" starts. The next read asks for 8 and gets
  // the 7 that are left.
  EXPECT_EQ(s.Seek(-7, soEnd), 15);
  EXPECT_EQ(s.Read(buf, 8), 7);
  EXPECT_EQ(std::string(buf, 7), "library");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_THROW(s.Write("x", 1), EStreamError);
  EXPECT_THROW(s.SetSize(0), EStreamError);
  auto byId = TResourceStream::CreateFromID(lib, 5, RT_RCDATA);
  EXPECT_EQ(byId->ReadAll(), "five");
  try {
    TResourceStream missing(lib, u"Nope", RT_RCDATA);
    // Reached if the constructor does not throw.
    FAIL() << "no exception";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), u"Resource Nope not found");
  }
  FreeLibrary(lib);
}

}  // namespace
