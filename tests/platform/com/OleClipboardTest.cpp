// The clipboard as data objects: an object promised and rendered on
// demand, known as current until the content changes, flushed by hand and
// at the thread's end; the view of whatever the clipboard holds.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rtl/StrUtils.h"
#include "tests/platform/com/OleTransfer.h"

using namespace fotwin;

namespace {

// Unicode clipboard text is two bytes per character with a two-byte zero at the end, so the text
// new takes 8 bytes.
std::string Wide(std::u16string_view W) {
  std::string s(reinterpret_cast<const char*>(W.data()), W.size() * 2);
  return s + std::string(2, '\0');
}

// A format's bytes as a program reads them from the clipboard.
std::string Read(UINT Format) {
  // Only one opener at a time can have the clipboard, so a failure gets a text of its own that no
  // test expects.
  if (!OpenClipboard(nullptr)) return "<busy>";
  std::string out;
  // The handle stays the property of the clipboard: its bytes are copied while it is open, and it
  // is never freed here.
  if (HANDLE h = GetClipboardData(Format)) {
    auto b = GlobalBytes(h);
    out.assign(b.begin(), b.end());
  }
  CloseClipboard();
  return out;
}

std::string ViewData(IDataObject* View, UINT Format) {
  // Index -1 asks for the whole content, and the medium must be global memory because the bytes
  // are read from hGlobal.
  FORMATETC fe{static_cast<CLIPFORMAT>(Format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m;
  if (View->GetData(&fe, &m) != S_OK) return "<none>";
  auto b = GlobalBytes(m.hGlobal);
  ReleaseStgMedium(&m);
  return std::string(b.begin(), b.end());
}

using OleClipboard = OleTransfer;

TEST_F(OleClipboard, AnObjectIsPromisedAndRenderedOncePerFormatWhenRead) {
  UINT pixs = RegisterClipboardFormatW(u"FTLDragDropPixs");
  // The length is given because the data has a zero in the middle, where a plain literal would
  // end.
  ComPtr<TFixedData> data(new TFixedData({{CF_UNICODETEXT, Wide(u"相\r\n册")}, {pixs, std::string("\x07\0\x09", 3)}}));
  ASSERT_EQ(OleSetClipboard(data.Get()), S_OK);
  EXPECT_EQ(data->GetDataCalls, 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  // The object offers only Unicode text; the plain text format is derived from it.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(pixs));
  EXPECT_EQ(OleIsCurrentClipboard(data.Get()), S_OK);
  ComPtr<TFixedData> other(new TFixedData({}));
  EXPECT_EQ(OleIsCurrentClipboard(other.Get()), S_FALSE);

  // Reading plain text makes the object render its Unicode text, which is then kept, so the next
  // read finds it and the count stays at 1.
  EXPECT_EQ(Read(CF_TEXT), WideToAnsi(u"相\r\n册") + std::string(1, '\0'));
  EXPECT_EQ(Read(CF_UNICODETEXT), Wide(u"相\r\n册"));
  EXPECT_EQ(data->GetDataCalls, 1);
  std::string pasted;
  EXPECT_TRUE(Headless()->OtherProgramPastes("FTLDragDropPixs", pasted));
  EXPECT_EQ(pasted, std::string("\x07\0\x09", 3));
  // Served from the text already rendered, with line ends reduced to a bare newline and no closing
  // zero. Only the private format added a call.
  EXPECT_TRUE(Headless()->OtherProgramPastes("UTF8_STRING", pasted));
  EXPECT_EQ(pasted, "相\n册");
  EXPECT_EQ(data->GetDataCalls, 2);

  // The view answers for the object while it is there.
  ComPtr<IDataObject> view;
  ASSERT_EQ(OleGetClipboard(view.Put()), S_OK);
  // The view goes to the object itself and not to the rendered copy, so this costs a third call.
  EXPECT_EQ(ViewData(view.Get(), pixs), std::string("\x07\0\x09", 3));
  EXPECT_EQ(data->GetDataCalls, 3);

  // Another window's content replaces it: the object is let go.
  HWND w = Window({0, 0, 10, 10});
  ASSERT_TRUE(OpenClipboard(w));
  // Emptying makes w the owner, which is the moment the earlier object is released.
  EmptyClipboard();
  std::string t = Wide(u"new");
  // The clipboard takes over the memory, so it is not freed here.
  SetClipboardData(CF_UNICODETEXT, GlobalOfBytes(t.data(), t.size()));
  CloseClipboard();
  EXPECT_EQ(OleIsCurrentClipboard(data.Get()), S_FALSE);
  EXPECT_EQ(data->RefCount(), 1);
  EXPECT_EQ(ViewData(view.Get(), CF_UNICODETEXT), Wide(u"new")) << "the view reads the clipboard now";
  EXPECT_EQ(ViewData(view.Get(), pixs), "<none>");
}

TEST_F(OleClipboard, FlushingRendersEverythingAndLetsTheObjectGo) {
  // The two texts differ, so plain text derived from the Unicode one would show up as one instead
  // of two.
  ComPtr<TFixedData> data(new TFixedData({{CF_UNICODETEXT, Wide(u"one")}, {CF_TEXT, std::string("two\0", 4)}}));
  ASSERT_EQ(OleSetClipboard(data.Get()), S_OK);
  EXPECT_EQ(OleFlushClipboard(), S_OK);
  EXPECT_EQ(data->GetDataCalls, 2);
  EXPECT_EQ(data->RefCount(), 1);
  EXPECT_EQ(OleIsCurrentClipboard(data.Get()), S_FALSE);
  EXPECT_EQ(Read(CF_UNICODETEXT), Wide(u"one"));
  EXPECT_EQ(Read(CF_TEXT), std::string("two\0", 4));
  EXPECT_EQ(data->GetDataCalls, 2);

  // Setting nothing empties it only while our object is there.
  ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
  EXPECT_EQ(Read(CF_TEXT), std::string("two\0", 4));
  ASSERT_EQ(OleSetClipboard(data.Get()), S_OK);
  ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
  EXPECT_EQ(CountClipboardFormats(), 0);
  EXPECT_EQ(data->RefCount(), 1);
}

TEST_F(OleClipboard, TheThreadsLastUninitializeFlushesItsObject) {
  ComPtr<TFixedData> data(new TFixedData({{CF_TEXT, std::string("kept\0", 5)}}));
  // OLE is started and counted per thread, so a thread of its own gives a clean count.
  std::thread([&] {
    EXPECT_EQ(OleSetClipboard(data.Get()), CO_E_NOTINITIALIZED);
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    // S_FALSE says OLE was already up, but the call still counts, so it takes two uninitialize
    // calls to shut it down.
    ASSERT_EQ(OleInitialize(nullptr), S_FALSE);
    ASSERT_EQ(OleSetClipboard(data.Get()), S_OK);
    OleUninitialize();
    EXPECT_EQ(data->GetDataCalls, 0) << "still promised while OLE is up";
    OleUninitialize();
  }).join();
  EXPECT_EQ(data->GetDataCalls, 1);
  EXPECT_EQ(data->RefCount(), 1);
  EXPECT_EQ(Read(CF_TEXT), std::string("kept\0", 5));
}

TEST_F(OleClipboard, TheViewOfAnotherProgramsContentHandsOutCopies) {
  // The other program's names map to Windows formats: UTF8_STRING to Unicode text, the uri list to
  // CF_HDROP. The derived text formats are listed after those.
  Headless()->OtherProgramCopies({{"UTF8_STRING", "theirs"}, {"text/uri-list", "file:///tmp/x.jpg\r\n"}});
  ComPtr<IDataObject> view;
  ASSERT_EQ(OleGetClipboard(view.Put()), S_OK);
  ComPtr<IEnumFORMATETC> e;
  ASSERT_EQ(view->EnumFormatEtc(DATADIR_GET, e.Put()), S_OK);
  std::vector<UINT> formats;
  FORMATETC fe;
  while (e->Next(1, &fe, nullptr) == S_OK) formats.push_back(fe.cfFormat);
  EXPECT_EQ(formats, (std::vector<UINT>{CF_UNICODETEXT, CF_HDROP, CF_TEXT, CF_OEMTEXT}));
  EXPECT_EQ(ViewData(view.Get(), CF_UNICODETEXT), Wide(u"theirs"));
  EXPECT_EQ(ViewData(view.Get(), CF_UNICODETEXT), Wide(u"theirs")) << "releasing a copy leaves the content";
  // Text comes in global memory, so asking for it as a GDI object is refused although the format
  // itself is there.
  FORMATETC gdi{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
  EXPECT_EQ(view->QueryGetData(&gdi), DV_E_FORMATETC);
  EXPECT_EQ(view->EnumFormatEtc(DATADIR_SET, e.Put()), E_NOTIMPL);
}

}  // namespace
