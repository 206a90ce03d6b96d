// The file-backed registry: values and keys as the system answers them, the
// file they live in, changes of other processes, the merged classes view,
// and damaged files refused without touching them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryFile.h"
#include "tests/platform/win/TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// Runs the registry calls over two hive files under a test home, one for the user and one for the
// machine, and checks what handles answer against what the files hold. The fixture's helpers
// create keys, store strings and read values back. Where the file itself matters, a test parses it
// with fotreg::ParseHive or replaces it, going round the API. Bytes gives UTF-16 text as stored,
// low byte first, and adds no terminator: a caller that wants the zero puts it into the view.
std::vector<uint8_t> Bytes(std::u16string_view S) {
  std::vector<uint8_t> b;
  for (char16_t c : S) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
  return b;
}

// RAII for a key handle.
struct TKeyGuard {
  // Null means there is nothing to close. Tests also pass the address of K to RegOpenKeyExW, which
  // fills it, so a guard can be declared before its key is open. A guard is the one owner of its
  // handle; a copy would close it twice.
  HKEY K = nullptr;
  ~TKeyGuard() {
    if (K) RegCloseKey(K);
  }
};

// googletest builds a new fixture object for each test, so Home starts anew each time. Guards are
// locals of the test body and close their handles before Home is destroyed.
class Registry : public ::testing::Test {
protected:
  // Both paths must match where the registry puts its hives under the test home; tests read,
  // replace and remove these files directly.
  std::string UserFile() const { return Home.Root + "/home/.config/Fotarin/user.reg"; }
  std::string MachineFile() const { return Home.Root + "/machine/var/lib/fotarin/machine.reg"; }

  // Asks for full access, so the handle serves for writing, listing and creating below it. A
  // failure is recorded but does not stop the test: the caller then holds a null handle, which
  // TKeyGuard ignores.
  HKEY Create(HKEY Root, const WideChar* Path, DWORD* Disposition = nullptr) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(Root, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, Disposition),
              LONG(ERROR_SUCCESS));
    return k;
  }
  // Stores the terminating zero and counts it in the size, so "abcdef" becomes 7 units, 14 bytes.
  // A null Name addresses the key's default value.
  LONG SetSz(HKEY K, const WideChar* Name, std::u16string_view Text) {
    auto b = Bytes(std::u16string(Text) + u'\0');
    return RegSetValueExW(K, Name, 0, REG_SZ, b.data(), DWORD(b.size()));
  }
  // The value's type and bytes, or the error.
  LONG Get(HKEY K, const WideChar* Name, DWORD& Type, std::vector<uint8_t>& Data) {
    // The first call passes no buffer and learns the size, the second fetches the bytes. On an
    // error Data keeps its old content. For an empty value Data.data() may be null, and the second
    // call is then one more size query.
    DWORD size = 0;
    LONG r = RegQueryValueExW(K, Name, nullptr, &Type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    Data.assign(size, 0);
    return RegQueryValueExW(K, Name, nullptr, &Type, Data.data(), &size);
  }
  std::u16string GetSz(HKEY K, const WideChar* Name) {
    DWORD type = 0;
    std::vector<uint8_t> d;
    if (Get(K, Name, type, d) != ERROR_SUCCESS || d.size() < 2) return u"<none>";
    std::u16string s(d.size() / 2, 0);
    // The mask rounds the byte count down to whole units: 3 bytes give a string of one unit and
    // copy 2 bytes, where copying all 3 would run past it.
    std::memcpy(s.data(), d.data(), d.size() & ~size_t(1));
    // Drops a single terminator; further zeros stay visible to the comparison.
    if (!s.empty() && s.back() == 0) s.pop_back();
    return s;
  }
  // Lists by rising index until the call reports an error. An end for any reason other than
  // running out of items fails the test, so a short list cannot pass for a complete one.
  std::vector<std::u16string> SubkeyNames(HKEY K) {
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
      WideChar name[256];
      // Set anew in every pass, because the call replaces the capacity with the length of the
      // name, which does not count the zero.
      DWORD n = 256;
      LONG r = RegEnumKeyExW(K, i, name, &n, nullptr, nullptr, nullptr, nullptr);
      if (r != ERROR_SUCCESS) {
        EXPECT_EQ(r, LONG(ERROR_NO_MORE_ITEMS));
        break;
      }
      out.emplace_back(name, n);
    }
    return out;
  }

  TTestHome Home;
};

// Stores one value of each kind through the API, then checks the same table twice, against the
// parsed file and against the open handle. The comparison goes by index, so the file must also
// keep the order in which the values were set.
TEST_F(Registry, ValuesKeepTheirTypeAndBytesInTheFile) {
  // Data is listed as stored, low byte first: Count's 7, 1, 0, 0 is 7 + 256 = 263. The sv suffix
  // keeps zeros inside the literal; converted from a plain pointer, List would end after its "a".
  struct TCase {
    const WideChar* Name;
    DWORD Type;
    std::vector<uint8_t> Data;
  } cases[] = {
      {u"Text", REG_SZ, Bytes(u"abc\"\\\u4E2D\u6587\n\0"sv)},
      {u"", REG_SZ, Bytes(u"default\0"sv)},
      {u"Count", REG_DWORD, {7, 1, 0, 0}},
      {u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Blob", REG_BINARY, {0, 255, 16}},
      {u"Empty", REG_BINARY, {}},
      {u"List", REG_MULTI_SZ, Bytes(u"a\0bc\0\0"sv)},
      {u"Path", REG_EXPAND_SZ, Bytes(u"%HOME%/x\0"sv)},
      // Not in the string form: no zero, an odd byte, a lone surrogate.
      {u"Raw", REG_SZ, Bytes(u"no zero"sv)},
      {u"Odd", REG_SZ, {65, 0, 66}},
      {u"Lone", REG_SZ, Bytes(u"\xD800x\0"sv)},
      {u"ShortDword", REG_DWORD, {1, 2}},
  };
  TKeyGuard k{Create(HKEY_CURRENT_USER, u"Software\\Fotarin\\Values")};
  // The vector of Empty may hand over a null pointer. With a size of 0 that has to be accepted,
  // unlike the null pointer with a size of 4 in the next test.
  for (auto& c : cases)
    ASSERT_EQ(RegSetValueExW(k.K, c.Name, 0, c.Type, c.Data.data(), DWORD(c.Data.size())), LONG(ERROR_SUCCESS))
        << WideToUtf8(c.Name);

  // The file alone holds every value, byte for byte.
  fotreg::TKey root;
  std::string error;
  ASSERT_TRUE(fotreg::ParseHive(TTestHome::Read(UserFile()), root, error)) << error;
  // The path is spelled in other cases than it was created with, so this also checks that Subkey
  // ignores case.
  fotreg::TKey* stored = root.Subkey(u"SOFTWARE")->Subkey(u"fotarin")->Subkey(u"Values");
  ASSERT_NE(stored, nullptr);
  // Fatal, because the loop below indexes Values by the table's positions.
  ASSERT_EQ(stored->Values.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(stored->Values[i].Name, cases[i].Name);
    EXPECT_EQ(stored->Values[i].Type, cases[i].Type) << WideToUtf8(cases[i].Name);
    EXPECT_EQ(stored->Values[i].Data, cases[i].Data) << WideToUtf8(cases[i].Name);
    DWORD type = 0;
    std::vector<uint8_t> d;
    ASSERT_EQ(Get(k.K, cases[i].Name, type, d), LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, cases[i].Type);
    EXPECT_EQ(d, cases[i].Data);
  }
  // A null name and an empty name mean the same value: this one was stored as u"".
  EXPECT_EQ(GetSz(k.K, nullptr), u"default");
  // Writing leaves only the file and its lock behind.
  std::set<std::string> files;
  // A temporary file left over from saving would show up here as a third name.
  for (auto& e : fs::directory_iterator(fs::path(UserFile()).parent_path())) files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"user.reg", "user.reg.lock"}));
  // The hive is private to its owner, mode 0600. The mask leaves out the special bits, such as
  // set-group-id, which do not matter here.
  EXPECT_EQ(fs::status(UserFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Follows one value through its life: size query, short buffer, wrong arguments, deletion. Names
// are given in changing case throughout, since lookup must ignore it.
TEST_F(Registry, QueriesAnswerSizesAndShortBuffers) {
  TKeyGuard k{Create(HKEY_CURRENT_USER, u"Software\\Fotarin")};
  ASSERT_EQ(SetSz(k.K, u"Name", u"abcdef"), LONG(ERROR_SUCCESS));
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(k.K, u"NAME", nullptr, &type, nullptr, &size), LONG(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  // Six letters and the zero that SetSz adds, two bytes each: 7 * 2 = 14.
  EXPECT_EQ(size, 14u);
  BYTE small[4];
  // On entry size is the capacity, on return the size needed. It still holds 14 from the query
  // above, so it must be set back to 4 before the call.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(k.K, u"Name", nullptr, &type, small, &size), LONG(ERROR_MORE_DATA));
  EXPECT_EQ(size, 14u);
  // A buffer without a size is an error of the caller, since the call cannot know how much fits.
  EXPECT_EQ(RegQueryValueExW(k.K, u"Name", nullptr, &type, small, nullptr), LONG(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegQueryValueExW(k.K, u"Missing", nullptr, &type, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteValueW(k.K, u"Missing"), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegSetValueExW(k.K, u"Bad", 0, REG_BINARY, nullptr, 4), LONG(ERROR_NOACCESS));
  EXPECT_EQ(RegDeleteValueW(k.K, u"name"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegQueryValueExW(k.K, u"Name", nullptr, &type, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registry, KeysAreMadeFoundListedAndDeletedAsTheSystemDoes) {
  DWORD disp = 0;
  // Creating a deep path makes the missing keys on the way, and the disposition speaks of the last
  // one.
  TKeyGuard a{Create(HKEY_CURRENT_USER, u"Software\\Test\\Deep\\Er", &disp)};
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  // Another case and one trailing backslash still name the same key, so it is opened and not
  // created.
  TKeyGuard again{Create(HKEY_CURRENT_USER, u"software\\TEST\\deep\\er\\", &disp)};
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);

  TKeyGuard t{Create(HKEY_CURRENT_USER, u"Software\\Test")};
  // Each temporary guard closes its handle at the end of the statement; the key itself stays in
  // the hive.
  for (const WideChar* n : {u"b", u"A", u"c"}) TKeyGuard{Create(t.K, n)};
  // Sub-keys come sorted without regard to case. By plain code units "Deep" would stand before
  // "b", as D is 68 and b is 98.
  EXPECT_EQ(SubkeyNames(t.K), (std::vector<std::u16string>{u"A", u"b", u"c", u"Deep"}));
  for (const WideChar* n : {u"z", u"y", u"x"}) ASSERT_EQ(SetSz(t.K, n, u"v"), LONG(ERROR_SUCCESS));
  std::vector<std::u16string> values;
  for (DWORD i = 0;; ++i) {
    WideChar name[8];
    DWORD n = 8;
    if (RegEnumValueW(t.K, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    values.emplace_back(name, n);
  }
  // Values, unlike sub-keys, come in the order they were set.
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"y", u"x"}));
  DWORD subs = 0, vals = 0, maxSub = 0;
  EXPECT_EQ(RegQueryInfoKeyW(t.K, nullptr, nullptr, nullptr, &subs, &maxSub, nullptr, &vals, nullptr, nullptr,
                             nullptr, nullptr),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(subs, 4u);
  EXPECT_EQ(vals, 3u);
  // The length of "Deep", without a terminating zero.
  EXPECT_EQ(maxSub, 4u);

  // A name longer than the buffer, then names that are not paths.
  WideChar tiny[2];
  DWORD n = 2;
  // Index 3 is "Deep" in the sorted list. It needs 5 units with its zero, and the buffer has 2.
  EXPECT_EQ(RegEnumKeyExW(t.K, 3, tiny, &n, nullptr, nullptr, nullptr, nullptr), LONG(ERROR_MORE_DATA));
  HKEY bad = nullptr;
  // A leading backslash or an empty part makes the path malformed, which is told apart from a
  // well-formed path to a key that is not there.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &bad), LONG(ERROR_BAD_PATHNAME));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\\\Test", 0, KEY_READ, &bad), LONG(ERROR_BAD_PATHNAME));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &bad), LONG(ERROR_FILE_NOT_FOUND));

  // Only a key without sub-keys goes; a handle of a deleted key says so.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Test\\Deep"), LONG(ERROR_ACCESS_DENIED));
  // Must come after the refused deletion above: Deep is refused because Er is still below it. The
  // handles a and again stay open on the deleted key.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Test\\Deep\\Er"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(SetSz(a.K, u"x", u"y"), LONG(ERROR_KEY_DELETED));
  // Takes the key with all below it, even while t is still open on it.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Test"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, KEY_READ, &bad), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(12345))), LONG(ERROR_INVALID_HANDLE));
}

// Opens one key three times with different rights. A refused call must leave the value alone, and
// an allowed write must show through the other handles.
TEST_F(Registry, AHandleAllowsOnlyTheAccessItWasOpenedWith) {
  TKeyGuard w{Create(HKEY_CURRENT_USER, u"Software\\Fotarin")};
  ASSERT_EQ(SetSz(w.K, u"v", u"1"), LONG(ERROR_SUCCESS));
  TKeyGuard r, wo;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fotarin", 0, KEY_READ, &r.K), LONG(ERROR_SUCCESS));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fotarin", 0, KEY_WRITE, &wo.K), LONG(ERROR_SUCCESS));
  EXPECT_EQ(SetSz(r.K, u"v", u"2"), LONG(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteValueW(r.K, u"v"), LONG(ERROR_ACCESS_DENIED));
  HKEY sub = nullptr;
  // Creating a sub-key counts as writing to the parent, so the parent's handle decides, whatever
  // access is asked for the new key.
  EXPECT_EQ(RegCreateKeyExW(r.K, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), LONG(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetSz(r.K, u"v"), u"1");
  DWORD size = 0;
  // Even a query for the size alone needs the right to read, which KEY_WRITE does not include.
  EXPECT_EQ(RegQueryValueExW(wo.K, u"v", nullptr, nullptr, nullptr, &size), LONG(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetSz(wo.K, u"v", u"3"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(GetSz(r.K, u"v"), u"3");
}

// Two forked children and the parent write to one key at the same time. If a writer saved a hive
// it had read before another's change, that change would vanish and the final count would be
// short.
TEST_F(Registry, ChangesOfOtherProcessesAreSeenAndNoneIsLost) {
  // Opened before the fork, so the children work with their inherited copy of this handle.
  TKeyGuard k{Create(HKEY_CURRENT_USER, u"Software\\Fotarin\\Shared")};
  ASSERT_EQ(SetSz(k.K, u"seen", u"old"), LONG(ERROR_SUCCESS));
  // Three writers at once, each with values of its own.
  constexpr int kPerWriter = 30;
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kPerWriter; ++i) {
        std::u16string name = u"w" + IntToStr(w) + u"-" + IntToStr(i);
        // The call stands left of &&, so the remaining values are still written after a failure
        // and ok remembers it.
        ok = SetSz(k.K, name.c_str(), u"x") == ERROR_SUCCESS && ok;
      }
      // A failed expectation in the child would not reach the parent, so the result travels as the
      // exit code. _exit also keeps the child from running the fixture's destructors and from
      // flushing output buffers copied from the parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < kPerWriter; ++i) {
    std::u16string name = u"p-" + IntToStr(i);
    EXPECT_EQ(SetSz(k.K, name.c_str(), u"x"), LONG(ERROR_SUCCESS));
  }
  for (pid_t pid : children) {
    int status = 0;
    // Both children must be finished before the values are counted.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k.K, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            LONG(ERROR_SUCCESS));
  // The value "seen" and 30 from each of the three writers: 1 + 3 * 30 = 91.
  EXPECT_EQ(values, DWORD(1 + 3 * kPerWriter));

  // A file replaced by another program is read again.
  fotreg::TKey root;
  std::string error;
  ASSERT_TRUE(fotreg::ParseHive(TTestHome::Read(UserFile()), root, error)) << error;
  fotreg::TKey* shared = root.Subkey(u"Software")->Subkey(u"Fotarin")->Subkey(u"Shared");
  shared->Value(u"seen")->Data = Bytes(u"new\0"sv);
  // Written beside the hive and then renamed over it, so the name never stands for a half-written
  // file and the rename stays within one folder.
  TTestHome::Write(UserFile() + ".other", fotreg::WriteHive(root));
  fs::rename(UserFile() + ".other", UserFile());
  // The handle was opened before the file was replaced and must still find its key in the new
  // content.
  EXPECT_EQ(GetSz(k.K, u"seen"), u"new");
}

// For each kind of damage, opening, creating and writing must fail, the file must keep its bytes,
// and the error text must name the file and the cause.
TEST_F(Registry, ADamagedFileIsRefusedAndLeftAsItIs) {
  struct TCase {
    const char* Text;
    const char* Why;
  } cases[] = {
      {"", "empty"},
      {"WINE REGISTRY Version 2\n", "not a registry file"},
      {"FOTARIN REGISTRY 1\nkey 0\nkey 0 \"A\"\n  value \"v\" sz \"open\n", "line 4: unterminated string"},
      {"FOTARIN REGISTRY 1\n  value \"v\" dword 1\n", "line 2: value before any key"},
      {"FOTARIN REGISTRY 1\nkey 0 \"A\"\nkey 0 \"a\"\n", "line 3: key listed twice"},
      {"FOTARIN REGISTRY 1\nkey 0\n  value \"v\" dword 4294967296\n", "line 3: bad number"},
      {"FOTARIN REGISTRY 1\nkey 0\n  value \"v\" sz \"\\q\"\n", "unknown escape"},
      {"FOTARIN REGISTRY 1\nkey 0\n  value \"v\" sz \"\xC0\xAF\"\n", "not UTF-8"},
      {"FOTARIN REGISTRY 1\nkey 0\n  value \"v\" hex 3 x0\n", "odd number of hex digits"},
      {"FOTARIN REGISTRY 1\nkey 0\n  value \"v\" sz \"a\"\n  value \"V\" dword 1\n", "value listed twice"},
      {"FOTARIN REGISTRY 1\nkey 0 \"a\\\\b\"\n", "bad key name"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTestHome::Write(UserFile(), c.Text);
    HKEY k = nullptr;
    // The damage is reported ahead of whether the key exists; "not found" would look like an empty
    // registry.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &k), LONG(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              LONG(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(SetSz(HKEY_CURRENT_USER, u"v", u"x"), LONG(ERROR_REGISTRY_CORRUPT));
    // Checked after the attempts to create and to set, the calls that would have saved over the
    // file.
    EXPECT_EQ(TTestHome::Read(UserFile()), c.Text);
    std::string why = WideToUtf8(RegHiveError(HKEY_CURRENT_USER));
    EXPECT_NE(why.find(UserFile()), std::string::npos) << why;
    EXPECT_NE(why.find(c.Why), std::string::npos) << why;
  }
  // Bounds: names, depth.
  std::string longName = "FOTARIN REGISTRY 1\nkey 0 \"" + std::string(256, 'n') + "\"\n";
  // The string ends without a closing line break; the 513 names that follow form one key path.
  std::string deep = "FOTARIN REGISTRY 1\nkey 0";
  for (int i = 0; i < 513; ++i) deep += " \"d\"";
  for (const std::string& text : {longName, deep}) {
    fotreg::TKey root;
    std::string error;
    EXPECT_FALSE(fotreg::ParseHive(text, root, error));
    EXPECT_FALSE(error.empty());
  }
  // The machine's hive is another file and stays usable; a repaired file is
  // taken again.
  TKeyGuard m{Create(HKEY_LOCAL_MACHINE, u"Software\\Fotarin\\Setup")};
  EXPECT_EQ(SetSz(m.K, u"InstallId", u"{X}"), LONG(ERROR_SUCCESS));
  // With no file the user's hive starts out empty, so the next write succeeds and the stored error
  // text is cleared.
  fs::remove(UserFile());
  EXPECT_EQ(SetSz(HKEY_CURRENT_USER, u"v", u"x"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(RegHiveError(HKEY_CURRENT_USER), u"");
}

// HKEY_CLASSES_ROOT shows Software\Classes of both hives as one tree. The test sets up a key in
// both, one in the machine's and one in the user's, then reads, writes, creates and deletes
// through the view and looks into the single hives for the effect.
TEST_F(Registry, ClassesRootMergesBothHivesAndWritesWhereTheKeyIs) {
  TKeyGuard mj{Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.jpg")};
  ASSERT_EQ(SetSz(mj.K, nullptr, u"jpegfile"), LONG(ERROR_SUCCESS));
  ASSERT_EQ(SetSz(mj.K, u"Content Type", u"image/jpeg"), LONG(ERROR_SUCCESS));
  TKeyGuard{Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\jpegfile")};
  TKeyGuard uj{Create(HKEY_CURRENT_USER, u"Software\\Classes\\.JPG")};
  ASSERT_EQ(SetSz(uj.K, nullptr, u"userjpeg"), LONG(ERROR_SUCCESS));
  TKeyGuard{Create(HKEY_CURRENT_USER, u"Software\\Classes\\Applications")};

  TKeyGuard c;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".jpg", 0, KEY_ALL_ACCESS, &c.K), LONG(ERROR_SUCCESS));
  // Both hives have a default value and the user's wins; Content Type below exists in the
  // machine's alone and shows through.
  EXPECT_EQ(GetSz(c.K, nullptr), u"userjpeg");
  EXPECT_EQ(GetSz(c.K, u"Content Type"), u"image/jpeg");
  // The key in both hives is listed once, in the user's spelling, and the merged list is sorted
  // without regard to case.
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u".JPG", u"Applications", u"jpegfile"}));
  DWORD values = 0;
  RegQueryInfoKeyW(c.K, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  // The default value counts once although both hives have it; Content Type is the second.
  EXPECT_EQ(values, 2u);

  // The user has the key: the change is the user's.
  ASSERT_EQ(SetSz(c.K, u"PerceivedType", u"image"), LONG(ERROR_SUCCESS));
  EXPECT_EQ(GetSz(uj.K, u"PerceivedType"), u"image");
  EXPECT_EQ(GetSz(mj.K, u"PerceivedType"), u"<none>");
  // Only the machine has it: the machine's.
  TKeyGuard jf;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"jpegfile", 0, KEY_ALL_ACCESS, &jf.K), LONG(ERROR_SUCCESS));
  ASSERT_EQ(SetSz(jf.K, nullptr, u"JPEG picture"), LONG(ERROR_SUCCESS));
  TKeyGuard mjf;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\jpegfile", 0, KEY_READ, &mjf.K),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(GetSz(mjf.K, nullptr), u"JPEG picture");
  // A new key goes to the machine, or to the user when the machine's hive
  // cannot be written.
  TKeyGuard{Create(HKEY_CLASSES_ROOT, u"Fotarin.Picture\\shell")};
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Fotarin.Picture\\shell", 0, KEY_READ, &probe),
            LONG(ERROR_SUCCESS));
  RegCloseKey(probe);
  // Swaps the lock file for a folder in steps: the folder is made under another name, the real
  // lock moves aside, the folder takes its place. The lock file exists by now because the
  // machine's hive was written above.
  fs::create_directory(MachineFile() + ".lock.tmp");
  fs::rename(MachineFile() + ".lock", MachineFile() + ".lock.old");
  fs::rename(MachineFile() + ".lock.tmp", MachineFile() + ".lock");  // a folder: the hive cannot be locked
  TKeyGuard{Create(HKEY_CLASSES_ROOT, u"Fotarin.Picture\\DefaultIcon")};
  // The parent key exists in the machine's hive, yet the new key lands in the user's, and the
  // missing parent is made there.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\Fotarin.Picture\\DefaultIcon", 0, KEY_READ, &probe),
            LONG(ERROR_SUCCESS));
  RegCloseKey(probe);
  // Reading the machine's part of the view still works while its lock cannot be taken.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Fotarin.Picture\\shell", 0, KEY_READ, &probe), LONG(ERROR_SUCCESS));
  RegCloseKey(probe);
  // Removes the folder, so that the deletion below can lock the machine's hive again.
  fs::remove(MachineFile() + ".lock");
  // Deleting through the view removes the key from both hives.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u".jpg"), LONG(ERROR_SUCCESS));
  // Had the deletion taken the user's key alone, the machine's .jpg would show through here.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".jpg", 0, KEY_READ, &probe), LONG(ERROR_FILE_NOT_FOUND));
}

// Strings are converted on the way in and out, with sizes counted in 8-bit bytes; other types pass
// unchanged.
TEST_F(Registry, EightBitCallsConvertStringsThroughTheCodePage) {
  TKeyGuard k{Create(HKEY_CURRENT_USER, u"Software\\Fotarin\\Setup")};
  AnsiString gbk = WideToAnsi(u"中文");
  // The size is in bytes of the 8-bit text, and the 1 adds its terminating zero.
  ASSERT_EQ(RegSetValueExA(k.K, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(gbk.c_str()), DWORD(gbk.size() + 1)),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(GetSz(k.K, u"Name"), u"中文");
  BYTE buf[256];
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(k.K, "Name", nullptr, &type, buf, &size), LONG(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  // The returned size describes the converted text with its zero, not the UTF-16 bytes in the
  // hive.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), gbk + '\0');
  DWORD dw = 5;
  ASSERT_EQ(RegSetValueExA(k.K, "Num", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4), LONG(ERROR_SUCCESS));
  DWORD back = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k.K, "Num", nullptr, &type, reinterpret_cast<BYTE*>(&back), &size), LONG(ERROR_SUCCESS));
  EXPECT_EQ(back, 5u);
}

// Works on keys in memory, without the API or a file on disk. The names hold what a text form must
// escape: quotes, control characters, backslashes at both ends, a character outside the 16-bit
// range and half of a surrogate pair.
TEST(RegistryFile, StringsSurviveTheFileForm) {
  fotreg::TKey root;
  bool created;
  fotreg::TKey* k = root.AddSubkey(u"键 \"quoted\" \u0001", created);
  const std::u16string names[] = {u"", u"tab\there", u"\\back\\", u"\U0001F600 emoji", u"lone \xDC00 unit",
                                  u"del \x7F"};
  for (auto& n : names) k->Values.push_back({n, REG_BINARY, {1}});
  std::string text = fotreg::WriteHive(root);
  fotreg::TKey back;
  std::string error;
  ASSERT_TRUE(fotreg::ParseHive(text, back, error)) << error << "\n" << text;
  // Found in another case, while the next check shows that the stored spelling is kept.
  fotreg::TKey* b = back.Subkey(u"键 \"QUOTED\" \u0001");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Name, k->Name);
  ASSERT_EQ(b->Values.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(b->Values[i].Name, names[i]);
  // Writing the parsed tree gives the same text again, so a save without changes does not alter
  // the file.
  EXPECT_EQ(fotreg::WriteHive(back), text);
}

}  // namespace
