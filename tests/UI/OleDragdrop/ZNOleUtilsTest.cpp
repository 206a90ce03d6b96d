// Format names and registrations, global memory for mediums, clipboard
// text, files, bitmaps and contents out of data objects, drop lists, and
// OLE results as texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "UI/OleDragdrop/ZNOleConsts.h"
#include "UI/OleDragdrop/ZNOleUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/DataExchange.h"
#include "platform/win/shell/ShlObj.h"
#include "tests/peers/Peers.h"
#include "tests/platform/com/OleTransfer.h"

using namespace fotwin;

namespace {

TEST(ZNOleConsts, OleIsUpAndTheStartUpFormatsAreRegistered) {
  EXPECT_TRUE(OleInitialized()) << "the unit's start-up brought OLE up on the main thread";
  // Registered formats get numbers from 0xC000 up, so the bound shows that the number came from a
  // registration and is neither zero nor a predefined format.
  EXPECT_GE(CF_HTML, 0xC000u);
  EXPECT_EQ(ClipboardFormatName(CF_HTML), u"HTML Format");
  EXPECT_EQ(ClipboardFormatName(CF_FILEGROUPDESCRIPTORW), u"FileGroupDescriptorW");
  EXPECT_EQ(ClipboardFormatName(CF_URL), u"UniformResourceLocator");
  // Registering the same message name again returns the same number, so equality shows that the
  // constant was filled from exactly this name.
  EXPECT_EQ(OLEUI_MSG_HELP, RegisterWindowMessageW(u"OLEUI_MSG_HELP"));
  EXPECT_NE(OLEUI_MSG_HELP, OLEUI_MSG_CHANGEICON);
}

TEST(ZNOleConsts, NamesAndNumbersBothWays) {
  // The registry is shared by the whole process and other tests add to it, so the test measures
  // growth and not a fixed size.
  size_t before = ClipboardFormatRegistry().size();
  UINT f = RegisterClipboardFormatName(u"FmtOrantePix");
  // Registration ignores letter case and is idempotent. Three calls with two spellings add one
  // entry, and that entry keeps the spelling used first.
  EXPECT_EQ(RegisterClipboardFormatName(u"FmtOrantePix"), f);
  EXPECT_EQ(RegisterClipboardFormatName(u"fmtorantepix"), f);
  auto reg = ClipboardFormatRegistry();
  EXPECT_EQ(reg.size(), before + 1) << "one entry per name";
  EXPECT_EQ(reg.back(), (std::pair<WideString, UINT>{u"FmtOrantePix", f}));
  EXPECT_EQ(reg.front(), (std::pair<WideString, UINT>{u"Text", 1u}));
  struct TCase {
    UINT Number;
    WideString Name;
  };
  // The lookup by number covers standard and registered formats alike; 18 belongs to neither and
  // gives the placeholder text instead of an empty name.
  const TCase names[] = {{15, u"HDrop"}, {18, u"<unknown format>"}, {142, u"DSPEnhMetafile"},
                         {f, u"FmtOrantePix"}, {13, u"UnicodeText"}};
  for (auto& c : names) EXPECT_EQ(ClipboardFormatName(c.Number), c.Name) << c.Number;
  // The Standard functions see predefined formats only. A registered number gives the placeholder
  // and a registered name gives 0, so 0 means "not a standard name".
  EXPECT_EQ(StandardFormatName(f), u"<unknown format>");
  EXPECT_EQ(StandardFormatNumber(u"hdrop"), 15u);
  EXPECT_EQ(StandardFormatNumber(u"DIB"), 8u);
  EXPECT_EQ(StandardFormatNumber(u"FmtOrantePix"), 0u);
}

TEST(ZNOleUtils, GlobalBlocksForMediums) {
  HGLOBAL i = IntToHGlobal(DROPEFFECT_MOVE);
  EXPECT_EQ(GlobalSize(i), 4u);
  // The effect is stored as a four-byte little-endian integer, so DROPEFFECT_MOVE, which is 2,
  // becomes 2, 0, 0, 0.
  EXPECT_EQ(GlobalBytes(i), (std::vector<uint8_t>{2, 0, 0, 0}));
  // A moveable block's handle is not its address, so the data must be reached through GlobalLock.
  // The drop list test below expects the opposite of its fixed block.
  EXPECT_NE(GlobalLock(i), i) << "moveable";
  GlobalUnlock(i);
  HGLOBAL s = StrToHGlobal(WideToAnsi(u"相册"));
  // Two GBK characters of two bytes each plus the terminating zero make five bytes.
  EXPECT_EQ(GlobalBytes(s), (std::vector<uint8_t>{0xCF, 0xE0, 0xB2, 0xE1, 0}));
  HGLOBAL w = WideStrToHGlobal(u"ab");
  EXPECT_EQ(GlobalBytes(w), (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
  // These blocks were never handed to the clipboard or to a medium, so the test still owns them.
  for (HGLOBAL h : {i, s, w}) GlobalFree(h);
}

TEST(ZNOleUtils, ClipboardTextIsPutAsGbkText) {
  EXPECT_TRUE(SetClipboardText(nullptr, WideToAnsi(u"复制 link")));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Only 8-bit text was put; the clipboard derives the wide form on request. That it comes back
  // whole shows the bytes were read as GBK, and enumeration still lists CF_TEXT first.
  auto b = GlobalBytes(GetClipboardData(CF_UNICODETEXT));
  EXPECT_EQ(WideOfBlock(b.data(), b.size()), u"复制 link");
  EXPECT_EQ(EnumClipboardFormats(0), CF_TEXT);
  // Held open by another thread: refused.
  bool other = true;
  std::thread([&] { other = SetClipboardText(nullptr, "x"); }).join();
  EXPECT_FALSE(other);
  CloseClipboard();
}

// A descriptor block of the names (wide or 8-bit records); Count may claim
// more records than there are.
template <class D>
std::string Descriptors(const std::vector<std::string>& Names, UINT Count) {
  // The block begins with the four-byte record count, taken from Count and not from Names, and the
  // records follow directly.
  std::string out(4, '\0');
  std::memcpy(out.data(), &Count, 4);
  for (auto& n : Names) {
    // Zero-filled, so the bytes after the copied name end it. Nothing limits the copy, so a name
    // must be shorter than cFileName.
    D d{};
    // The size of one name character picks the record kind at compile time: two bytes for wide
    // records, otherwise the name is converted to the 8-bit code page.
    if constexpr (sizeof(d.cFileName[0]) == 2) {
      WideString w = Utf8ToWide(n);
      std::copy(w.begin(), w.end(), d.cFileName);
    } else {
      AnsiString a = WideToAnsi(Utf8ToWide(n));
      std::copy(a.begin(), a.end(), d.cFileName);
    }
    out.append(reinterpret_cast<const char*>(&d), sizeof d);
  }
  return out;
}

std::vector<WideString> Files(IDataObject* Obj, bool* Any = nullptr) {
  TWideStringList l;
  // The list's content is returned and the function's own result goes out through Any, so a test
  // can check that the two agree.
  bool any = DataObjectGetFiles(Obj, &l);
  if (Any) *Any = any;
  std::vector<WideString> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l.Strings(i));
  return out;
}

TEST(ZNOleUtils, FilesComeFromTheDropListElseFromDescriptorsOfRealFiles) {
  fotpeers::TempDir dir;
  fotpeers::WriteFile(dir.File("有.jpg"), "x");
  fotpeers::WriteFile(dir.File("b.png"), "y");
  std::filesystem::create_directory(dir.File("folder"));
  const std::string real = dir.File("有.jpg"), other = dir.File("b.png");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Moving into the folder makes "b.png" a name that does exist relative to the current directory.
  // Its rejection then has to come from being relative, not from a missing file.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  struct TCase {
    const char* Name;
    std::vector<std::pair<UINT, std::string>> Offer;
    std::vector<WideString> Want;
  };
  auto drop = GlobalBytes(MakeDropFiles({u"/any/where.jpg"}));
  // A drop list wins even when it stands second in the offer, and its names are taken without
  // asking whether the files exist. Descriptor names must be absolute and name existing files that
  // are not folders. The record count is bounded by the block: one record with a claimed
  // 0x7FFFFFFF gives one file, and three bytes cannot even hold the count.
  const TCase cases[] = {
      {"the drop list first", {{CF_FILEGROUPDESCRIPTORW, Descriptors<FILEDESCRIPTORW>({real}, 1)},
                               {CF_HDROP, std::string(drop.begin(), drop.end())}},
       {u"/any/where.jpg"}},
      {"wide descriptors of files that do not exist",
       {{CF_FILEGROUPDESCRIPTORW, Descriptors<FILEDESCRIPTORW>({dir.File("gone.jpg"), "/nowhere/x"}, 2)}}, {}},
      {"wide descriptors: existing files only, no folders",
       {{CF_FILEGROUPDESCRIPTORW, Descriptors<FILEDESCRIPTORW>({real, dir.File("folder"), other}, 3)}},
       {Utf8ToWide(real), Utf8ToWide(other)}},
      {"a relative name is a virtual file, even where such a file exists",
       {{CF_FILEGROUPDESCRIPTORW, Descriptors<FILEDESCRIPTORW>({"b.png", "./b.png", real}, 3)}}, {Utf8ToWide(real)}},
      {"8-bit descriptors", {{CF_FILEGROUPDESCRIPTOR, Descriptors<FILEDESCRIPTORA>({real, "b.png"}, 2)}},
       {Utf8ToWide(real)}},
      {"a count beyond the records", {{CF_FILEGROUPDESCRIPTORW, Descriptors<FILEDESCRIPTORW>({other}, 0x7FFFFFFF)}},
       {Utf8ToWide(other)}},
      {"a block shorter than its count", {{CF_FILEGROUPDESCRIPTORW, std::string("\x05\0\0", 3)}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ComPtr<TFixedData> obj(new TFixedData(c.Offer));
    bool any = false;
    EXPECT_EQ(Files(obj.Get(), &any), c.Want);
    // The function returns true exactly when it added at least one name.
    EXPECT_EQ(any, !c.Want.empty());
  }
  EXPECT_TRUE(Files(nullptr).empty());
  // The current directory belongs to the whole process, so it is restored before dir goes. The
  // loop uses EXPECT and not ASSERT so that a failing case still gets here.
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(ZNOleUtils, AClipboardDibLoadsThoughItsHeaderHasOnlyTheSignature) {
  // A picture of 2 by 1 pixels with 8 bits each. biClrUsed limits the palette to two entries of
  // four bytes in blue, green, red order, and the row of two indexes is padded to four bytes.
  // Indexes 1 and 0 therefore show green, then red.
  BITMAPINFOHEADER h{};
  h.biWidth = 2;
  h.biHeight = 1;
  h.biBitCount = 8;
  h.biClrUsed = 2;
  std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
  dib += std::string("\x00\x00\xff\x00\x00\xff\x00\x00", 8);  // red, green
  dib += std::string("\x01\x00\x00\x00", 4);                  // green, red
  ComPtr<TFixedData> obj(new TFixedData({{CF_DIB, dib}}));
  auto bmp = DataObjectGetBitmap(obj.Get());
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->Width(), 2);
  EXPECT_EQ(bmp->Height(), 1);
  EXPECT_EQ(GetPixel(bmp->Canvas()->Handle(), 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(bmp->Canvas()->Handle(), 1, 0), RGB(255, 0, 0));
  auto s = DataObjectGetBitmapStream(obj.Get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Position(), 0);
  // A bitmap file has 14 bytes of file header and 40 of info header, so anything above 54 means
  // that palette or pixel data follows.
  ASSERT_GT(s->Size(), 54);
  EXPECT_EQ(std::string(static_cast<const char*>(s->Memory()), 2), "BM");
  TBitmap back;
  back.LoadFromStream(s.get());
  EXPECT_EQ(GetPixel(back.Canvas()->Handle(), 1, 0), RGB(255, 0, 0));

  // Thirty bytes end inside the 40-byte info header. Both functions must answer null, just as they
  // do when no bitmap is offered.
  ComPtr<TFixedData> broken(new TFixedData({{CF_DIB, dib.substr(0, 30)}}));
  EXPECT_EQ(DataObjectGetBitmap(broken.Get()), nullptr);
  EXPECT_EQ(DataObjectGetBitmapStream(broken.Get()), nullptr);
  ComPtr<TFixedData> none(new TFixedData({{CF_TEXT, "x"}}));
  EXPECT_EQ(DataObjectGetBitmap(none.Get()), nullptr);
}

TEST(ZNOleUtils, FileContentsAndFormatTests) {
  // The contents hold a zero byte in the middle, so every length is given explicitly; a copy that
  // stopped at the zero would return four of the nine bytes.
  ComPtr<TFixedData> obj(new TFixedData({{CF_FILECONTENTS, std::string("\x89PNG\0rest", 9)}, {CF_URL, "u"}}));
  auto s = DataObjectGetFileContents(obj.Get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Position(), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(s->Memory()), static_cast<size_t>(s->Size())),
            std::string("\x89PNG\0rest", 9));
  EXPECT_EQ(DataObjectGetFileContents(nullptr), nullptr);

  EXPECT_TRUE(DataObjectHasFormat(obj.Get(), CF_URL));
  EXPECT_FALSE(DataObjectHasFormat(obj.Get(), CF_HDROP));
  STGMEDIUM m;
  EXPECT_TRUE(DataObjectGetData(obj.Get(), CF_URL, m));
  ReleaseStgMedium(&m);
  // The last argument is the highest index, not a count. CF_URL sits at index 1 and is found with
  // 1, while -1 stands for an empty array and finds nothing.
  const UINT some[] = {CF_HDROP, CF_URL}, others[] = {CF_HDROP, CF_TEXT};
  EXPECT_TRUE(DataObjectHasAnyFormat(obj.Get(), some, 1));
  EXPECT_FALSE(DataObjectHasAnyFormat(obj.Get(), others, 1));
  EXPECT_FALSE(DataObjectHasAnyFormat(obj.Get(), some, -1));
  EXPECT_FALSE(DataObjectHasAnyFormat(nullptr, some, 1));
}

TEST(ZNOleUtils, DropListsBothWaysKeepWholeNames) {
  TWideStringList in;
  in.Add(u"/tmp/照片.jpg");
  in.Add(u"/tmp/b");
  size_t blocks = LiveGlobalBlocks();
  HGLOBAL h = FileListToHDrop(&in);
  // A 20-byte header, then 11 and 6 characters, each name with its own zero, and one more zero to
  // end the list: 20 + 24 + 14 + 2 = 60 bytes.
  EXPECT_EQ(GlobalSize(h), 20u + (11 + 1) * 2 + (6 + 1) * 2 + 2);
  EXPECT_EQ(GlobalLock(h), h) << "a fixed block";
  DROPFILES d;
  // Reading straight from the handle works only because a fixed block's handle is its address.
  std::memcpy(&d, h, sizeof d);
  EXPECT_EQ(d.pFiles, 20u);
  EXPECT_EQ(d.pt, (POINT{0, 0}));
  EXPECT_FALSE(d.fNC);
  EXPECT_TRUE(d.fWide);
  TWideStringList out;
  // The conversion also finishes the drop, which frees the block, so h must not be used or freed
  // after this call.
  EXPECT_EQ(HDropToWideList(reinterpret_cast<HDROP>(h), &out), 2);
  EXPECT_EQ(out.Strings(0), u"/tmp/照片.jpg");
  EXPECT_EQ(LiveGlobalBlocks(), blocks) << "the drop is finished";

  // Names past the old 521-character buffers come whole.
  WideString longName = u"/tmp/" + WideString(700, u'长') + u".jpg";
  TWideStringList one;
  one.Add(longName);
  TWideStringList wide;
  // Each conversion uses up its drop, so the 8-bit check below builds a new one from the same
  // list.
  EXPECT_EQ(HDropToWideList(reinterpret_cast<HDROP>(FileListToHDrop(&one)), &wide), 1);
  EXPECT_EQ(wide.Strings(0), longName);
  TStringList ansi;
  EXPECT_EQ(HDropToStrList(reinterpret_cast<HDROP>(FileListToHDrop(&one)), &ansi), 1);
  EXPECT_EQ(ansi.Strings(0), WideToAnsi(longName));
  EXPECT_EQ(LiveGlobalBlocks(), blocks);
}

TEST(ZNOleUtils, OleResultsReadAsTextsWithoutTheSystemsTextAsAFormat) {
  struct TCase {
    HRESULT Code;
    WideString File;
    WideString Text;
  };
  // Known application codes have fixed texts, some naming the file. Other codes take the system's
  // text if there is one, and codes without any text become "Undefined" with the file named. The
  // file name full of percent signs must come through unchanged, which shows it is inserted as
  // data and never read as a format.
  const TCase cases[] = {
      {MakeHResult(0xC0008005), u"a.dat", u"Application OLE error (C0008005): a.dat is not a storage file"},
      {MakeHResult(0xC0008003), u"x", u"Application OLE error (C0008003): Cannot initialize \"x\" twice"},
      {MakeHResult(0xC0008001), u"x", u"Application OLE error (C0008001): Storage cannot be nil"},
      {MakeHResult(0xC0001234), u"f.bin", u"Undefined OLE error (C0001234): File: \"f.bin\""},
      {MakeHResult(0x80030002), u"%s%d%n.dat",
       u"System OLE error (80030002): %s%d%n.dat could not be found."},
      {E_NOTIMPL, u"", u"System OLE error (80004001): Not implemented"},
      {MakeHResult(0x8004FFFE), u"g", u"Undefined OLE error (8004FFFE): File: \"g\""},
  };
  for (auto& c : cases) {
    // The table leaves out the dollar sign, and it is put in right after the bracket: "(C0008005)"
    // becomes "($C0008005)".
    WideString want = c.Text;
    // The platform's "$%8x" writes the code after a dollar sign.
    want.insert(want.find(u'(') + 1, u"$");
    EXPECT_EQ(OleErrorText(c.Code, c.File), want);
  }
  // Every success code passes through unchanged, not just S_OK, so callers can still tell S_FALSE
  // or a finished drop apart.
  EXPECT_EQ(CheckOleResult(S_FALSE), S_FALSE);
  EXPECT_EQ(CheckOleResult(DRAGDROP_S_DROP), DRAGDROP_S_DROP);
  try {
    CheckOleResult(MakeHResult(0xC0008004), u"");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Application OLE error ($C0008004): Cannot delete root storage");
  }
}

}  // namespace
