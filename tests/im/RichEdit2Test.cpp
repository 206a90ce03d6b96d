// The chat text control's window-free pieces: URL types and their lookup
// for link events, the control's own URL detection over UTF-16 text, the
// 8-bit boundary in the control's code page, and its OLE callback.
#include <gtest/gtest.h>

#include "im/RichEdit2.h"
#include "platform/com/Storage.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/win/TestWindows.h"

namespace {

// Checks the parts that need no control by calling them directly, mostly from tables of input and
// expected result. The order of a TURLCollection matters throughout: ScanURLWords reports a word's
// type as an index into it, with -1 for none, and URLTypeOfLink falls back to its last item for an
// unknown scheme. The conversion tests go through the code pages in both directions and into
// buffers of fixed size. The callback is asked what a rich edit would ask it, with small lambdas
// in place of the control and a stub as the object.
TEST(URLTypes, DefaultsAndAddingByName) {
  TURLCollection c(nullptr);
  const char16_t* want[] = {u"e-mail", u"http",  u"file",     u"mailto", u"ftp",  u"https",
                            u"gopher", u"nntp", u"prospero", u"telnet", u"news", u"wais"};
  ASSERT_EQ(c.Count(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(c.Items(i)->Name(), want[i]);
    EXPECT_EQ(c.Items(i)->Color(), clWindowText);
    EXPECT_TRUE(c.Items(i)->Underline());
  }
  // The same name updates its item; another case of it is another name.
  c.AddURL(u"ftp", clRed, crHandPoint, false);
  ASSERT_EQ(c.Count(), 12);
  // The item keeps its place at index 4, so indices handed out earlier still mean the same type.
  EXPECT_EQ(c.Items(4)->Color(), clRed);
  EXPECT_FALSE(c.Items(4)->Underline());
  c.AddURL(u"FTP");
  EXPECT_EQ(c.Count(), 13);

  // Assigning copies by the same rule after clearing.
  TURLCollection d(nullptr);
  d.AddURL(u"svn");
  d.Assign(&c);
  // The target had 13 items of its own, the defaults and svn. Without the clearing svn would stay
  // and the count would be 14.
  ASSERT_EQ(d.Count(), 13);
  EXPECT_EQ(d.Items(4)->Color(), clRed);
  EXPECT_EQ(d.Items(12)->Name(), u"FTP");
}

TEST(URLTypes, LinkTextTypes) {
  TURLCollection c(nullptr);
  struct Case {
    const char16_t* Url;
    const char16_t* Want;  // nullptr: no type
  };
  const Case cases[] = {
      {u"www.example.org", nullptr},             // no scheme, no at sign
      {u"mailto:a@b.org", u"mailto"},
      {u"HTTP://example.org", u"http"},          // the scheme is compared in lower case
      {u"svn://example.org", u"wais"},           // unknown scheme: the last type
      {u"a@b.org", u"e-mail"},
      {u"@b.org", nullptr},                       // at sign first
      {u":x@b.org", u"e-mail"},                   // colon first, then the at sign counts
      {u"e-mail:x", u"wais"},                     // item 0 is never looked up by name
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(WideToUtf8(k.Url));
    TURLType* t = URLTypeOfLink(c, k.Url);
    if (!k.Want) {
      EXPECT_EQ(t, nullptr);
    } else {
      // Stops the test before the name is read through a null pointer.
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Name(), k.Want);
    }
  }
  c.AddURL(u"svn");
  EXPECT_EQ(URLTypeOfLink(c, u"svn://x")->Name(), u"svn");
}

// A found word as text with its type's index; the comparison lets whole result lists be checked at
// once.
struct Word {
  std::u16string Text;
  int Type;
  bool operator==(const Word&) const = default;
};

// Turns the offsets that ScanURLWords returns into the words themselves. A wrong start or length
// therefore shows up as wrong text.
std::vector<Word> Words(std::u16string_view Text, int Start, int End, const TURLCollection& C) {
  std::vector<Word> out;
  for (auto& w : ScanURLWords(Text, Start, End, C))
    out.push_back({std::u16string(Text.substr(w.Start, w.Length)), w.Type});
  return out;
}

TEST(URLDetection, WordsAndTheirTypes) {
  TURLCollection c(nullptr);
  struct Case {
    const char* What;
    std::u16string Text;
    std::vector<Word> Want;
  };
  // The types are places in the default list: 0 is e-mail, 1 http, 3 mailto and 4 ftp. A scheme
  // needs something after its colon, and a mail address needs a full stop after the at sign with
  // at least one character between them. Chinese characters and surrogate pairs end a word and are
  // not reported as words.
  const Case cases[] = {
      {"scheme in capitals", u"see FTP://host/x now", {{u"see", -1}, {u"FTP://host/x", 4}, {u"now", -1}}},
      {"only the scheme and its colon", u"http:", {{u"http:", -1}}},
      {"at sign without a full stop after it", u"me@host", {{u"me@host", -1}}},
      {"mail address", u"me@host.org", {{u"me@host.org", 0}}},
      {"full stop right after the at sign", u"me@.org", {{u"me@.org", -1}}},
      {"at sign last", u"me@", {{u"me@", -1}}},
      // Chinese before the address: offsets stay UTF-16 offsets.
      {"after Chinese text", u"你好你好 http://example.org/a 好", {{u"http://example.org/a", 1}}},
      {"surrogate pair before", u"\U0001F600mailto:a@b.c", {{u"mailto:a@b.c", 3}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    // A range of 0 to 0 scans the whole text, not nothing.
    EXPECT_EQ(Words(k.Text, 0, 0, c), k.Want);
  }
  // The offsets of a word after Chinese text point at the word itself.
  std::u16string t = u"中文中文中文 www http://a.b";
  auto w = ScanURLWords(t, 0, 0, c);
  ASSERT_EQ(w.size(), 2u);
  // Six Chinese characters and a space put www at 7, and http follows at 11. Counted in bytes of
  // UTF-8 or of the code page the start would be larger.
  EXPECT_EQ(w[1].Start, static_cast<int>(t.find(u"http")));
  EXPECT_EQ(w[1].Length, 10);
}

TEST(URLDetection, RangesWidenOverAddressCharacters) {
  struct Case {
    const char* What;
    std::u16string Text;
    int Start, End, WantStart, WantEnd;
  };
  // The end is the position after the last character. In the first row 8 to 9 lies inside the
  // address, which starts at 3 and is 12 long, so the range grows to 3 and 15. A start past the
  // text is first brought back to its end. In the last row there are spaces on both sides of
  // position 3, so the range stays empty.
  const Case cases[] = {
      {"inside a word", u"go http://a.b/c now", 8, 9, 3, 15},
      {"start past the text", u"abc", 10, 10, 0, 3},
      {"at the edges", u"ab cd", 0, 5, 0, 5},
      {"between words", u"ab  cd", 3, 3, 3, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    // WidenURLRange changes its arguments in place, so it gets copies and the table stays as it
    // is.
    int s = k.Start, e = k.End;
    WidenURLRange(k.Text, s, e);
    EXPECT_EQ(s, k.WantStart);
    EXPECT_EQ(e, k.WantEnd);
  }
}

TEST(AnsiBoundary, CodePagesAndConversions) {
  // The process runs with code page 936 here, which the last of these checks falls back on as
  // well.
  EXPECT_EQ(CodePageOfLCID(kSystemDefaultLCID), 936u);
  EXPECT_EQ(CodePageOfLCID(0x0404), 950u);
  EXPECT_EQ(CodePageOfLCID(0x0411), 932u);
  EXPECT_EQ(CodePageOfLCID(0x0409), 1252u);
  EXPECT_EQ(CodePageOfLCID(0x0419), 1251u);
  EXPECT_EQ(CodePageOfLCID(0x007F), 936u);  // the invariant locale names none: the process's

  struct Case {
    UINT Cp;
    std::string Ansi;
    std::u16string Wide;
  };
  // The first two rows hold the same characters in different bytes, so the code page must really
  // be used. In 950 a second byte can be a plain letter's: 0x41 is also A.
  const Case cases[] = {
      {936, "\xC4\xE3\xBA\xC3", u"你好"},
      {950, "\xA7\x41\xA6\x6E", u"你好"},
      {1252, "caf\xE9", u"café"},
      {1251, "\xCF\xF0\xE8", u"При"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Cp);
    EXPECT_EQ(AnsiToWideCP(k.Ansi, k.Cp), k.Wide);
    EXPECT_EQ(WideToAnsiCP(k.Wide, k.Cp), k.Ansi);
  }
  // A character that the code page lacks becomes one question mark.
  EXPECT_EQ(WideToAnsiCP(u"a你b", 1252), "a?b");
}

TEST(AnsiBoundary, CopiesNeverPassTheBuffer) {
  const AnsiString gbk = WideToAnsi(u"a你好");  // 5 bytes
  struct Case {
    size_t Capacity;
    size_t Want;
    const char* Bytes;
  };
  // The capacity includes the closing zero, the result does not. With 3 there is room for two
  // bytes, but the second would be only the first half of a character, so just "a" is copied; with
  // 4 that character fits whole.
  const Case cases[] = {
      {0, 0, ""},
      {1, 0, ""},
      {2, 1, "a"},
      {3, 1, "a"},  // half a character is left out
      {4, 3, "a\xC4\xE3"},
      {6, 5, "a\xC4\xE3\xBA\xC3"},
      {AnsiCapacityFor(3), 5, "a\xC4\xE3\xBA\xC3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Capacity);
    // The buffer is larger than the capacity it is announced with, and its filling shows whether a
    // byte behind that capacity was touched.
    std::string buf(16, 'X');
    size_t n = CopyAnsiOut(gbk, buf.data(), k.Capacity, 936);
    EXPECT_EQ(n, k.Want);
    // With a capacity of 0 not even the closing zero may be written.
    if (k.Capacity > 0) {
      EXPECT_EQ(std::string(buf.data(), n), k.Bytes);
      EXPECT_EQ(buf[n], '\0');
    }
    for (size_t i = k.Capacity; i < buf.size(); ++i) EXPECT_EQ(buf[i], 'X') << "byte " << i << " written past the buffer";
  }
}

// An object that does nothing but remember how it was closed; the other methods return fixed
// answers, and the reference counting comes from the base.
class TObjectLog : public TInterfacedImpl<IOleObject> {
public:
  // None of the OLECLOSE values, so a Close that never came cannot pass for one.
  DWORD ClosedWith = 99;
  HRESULT SetClientSite(IOleClientSite*) override { return S_OK; }
  HRESULT GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  HRESULT SetHostNames(const WideChar*, const WideChar*) override { return S_OK; }
  HRESULT Close(DWORD S) override {
    ClosedWith = S;
    return S_OK;
  }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT DoVerb(LONG, MSG*, IOleClientSite*, LONG, HWND, const RECT*) override { return S_OK; }
  HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID*) override { return S_OK; }
  HRESULT GetUserType(DWORD, WideChar**) override { return E_NOTIMPL; }
  HRESULT SetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT GetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD, DWORD*) override { return S_OK; }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
};

TEST(RichEditOleCallback, AnswersOfTheControl) {
  ComPtr<TRichEditOleCallback> cb(new TRichEditOleCallback);

  // A new storage that takes streams.
  ComPtr<IStorage> stg;
  ASSERT_EQ(cb->GetNewStorage(stg.Put()), S_OK);
  ComPtr<IStream> s;
  // A stream inside a storage can only be opened for exclusive sharing.
  EXPECT_EQ(stg->CreateStream(u"x", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put()), S_OK);

  // Drop effects.
  struct Case {
    BOOL Drag;
    DWORD Keys, Allowed, Want;
  };
  const DWORD all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  // Outside a drag the keys choose: Ctrl with Shift links, Ctrl copies, anything else here moves.
  // If the chosen effect is not among the allowed ones they stay as they were, as in the fifth
  // row, where a link is wanted but only copy and move are offered.
  const Case cases[] = {
      {FALSE, MK_CONTROL | MK_SHIFT, all, DROPEFFECT_LINK},
      {FALSE, MK_CONTROL, all, DROPEFFECT_COPY},
      {FALSE, 0, all, DROPEFFECT_MOVE},
      {FALSE, MK_SHIFT, all, DROPEFFECT_MOVE},
      {FALSE, MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY | DROPEFFECT_MOVE},
      {FALSE, 0, DROPEFFECT_COPY, DROPEFFECT_COPY},
      {TRUE, MK_CONTROL, all, all},  // a drag keeps what it offers
  };
  for (const Case& k : cases) {
    // The effect goes in as what is allowed and comes back as what was chosen.
    DWORD e = k.Allowed;
    EXPECT_EQ(cb->GetDragDropEffect(k.Drag, k.Keys, &e), S_OK);
    EXPECT_EQ(e, k.Want) << "keys " << k.Keys << " allowed " << k.Allowed;
  }

  // Deleting forgets the control's object and closes it unsaved.
  IOleObject* forgotten = nullptr;
  cb->ObjectDeleted = [&](IOleObject* O) { forgotten = O; };
  ComPtr<TObjectLog> obj(new TObjectLog);
  EXPECT_EQ(cb->DeleteObject(obj.Get()), S_OK);
  EXPECT_EQ(forgotten, static_cast<IOleObject*>(obj.Get()));
  EXPECT_EQ(obj->ClosedWith, OLECLOSE_NOSAVE);

  // The context menu is the control's: the rich edit shows none.
  int popups = 0;
  cb->PopupMenu = [&] { ++popups; };
  // Starts as a value other than null, so that the callback is seen to clear it; the data pointer
  // below does the same.
  HMENU m = reinterpret_cast<HMENU>(1);
  EXPECT_EQ(cb->GetContextMenu(0, nullptr, nullptr, &m), E_NOTIMPL);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(m, nullptr);

  IDataObject* data = reinterpret_cast<IDataObject*>(1);
  EXPECT_EQ(cb->GetClipboardData(nullptr, RECO_COPY, &data), E_NOTIMPL);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(cb->QueryInsertObject(nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(cb->QueryAcceptData(nullptr, nullptr, RECO_PASTE, TRUE, nullptr), S_OK);

  // No form, no frame.
  ComPtr<IOleInPlaceFrame> f;
  ComPtr<IOleInPlaceUIWindow> doc;
  OLEINPLACEFRAMEINFO info;
  // FormWindow is not set yet, so there is no window to build a frame on.
  EXPECT_EQ(cb->GetInPlaceContext(f.Put(), doc.Put(), &info), E_FAIL);

  // The form's frame, the same one every time.
  HWND form = MakePlainWindow(u"RichEdit2TestForm");
  cb->FormWindow = [&] { return form; };
  ASSERT_EQ(cb->GetInPlaceContext(f.Put(), doc.Put(), &info), S_OK);
  EXPECT_EQ(doc.Get(), nullptr);
  EXPECT_EQ(info.hwndFrame, form);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.cAccelEntries, 0u);
  HWND w = nullptr;
  f->GetWindow(&w);
  EXPECT_EQ(w, form);
  ComPtr<IOleInPlaceFrame> again;
  // The document window and the frame information may be left out by passing null.
  ASSERT_EQ(cb->GetInPlaceContext(again.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(again.Get(), f.Get());
  DestroyWindow(form);
}

}  // namespace
