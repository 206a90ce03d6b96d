// The line views of the chat text control: lines in UTF-16 and in the
// control's code page, streams with progress and their failures, files
// through registered conversions, and the 8-bit text messages.
#include <cstdio>
#include <cstring>

#include "platform/rtl/SysUtils.h"
#include "tests/im/RichEdit2Harness.h"

namespace {

using RichEdit2Lines = re2test::TRichEdit2Test;

// The control ends a line with a single \r, so every expected text here is counted in those. Put,
// Insert and Delete run in sequence on one text, and each index refers to the lines as the step
// before left them.
TEST_F(RichEdit2Lines, LinesReadAndChangeTheText) {
  TRichEdit2* r = Make(10, 10, 380, 150);
  TWideRichEditStrings2* l = r->Lines();
  r->SetWideText(u"one\rtwo\rthree\r");
  EXPECT_EQ(l->Count(), 3);  // the empty line after the last end is none
  EXPECT_EQ(l->Get(1), u"two");
  l->Put(1, u"二");
  l->Insert(0, u"zero");
  l->Delete(2);  // the old "two", now "二"
  EXPECT_EQ(r->GetWideText(), u"zero\rone\rthree\r");
  // Past the last line: after it, without a line end of its own.
  r->SetWideText(u"a\rb");
  // Index 2 equals the line count of "a\rb", so this is an append: the missing end of "b" is
  // written first, then "c".
  l->Insert(2, u"c");
  EXPECT_EQ(r->GetWideText(), u"a\rb\rc");
  // Deleting the unterminated last line removes only its characters. The end of "b" stays, so the
  // text does not return to "a\rb".
  l->Delete(2);
  EXPECT_EQ(r->GetWideText(), u"a\rb\r");
  // No last line: nothing.
  r->Clear();
  // An index beyond the empty text is ignored without an exception.
  l->Insert(3, u"x");
  EXPECT_EQ(r->GetWideText(), u"");

  // A long line reads as its first 4096 characters.
  WideString longLine(5000, u'w');
  // Without wrapping, the 5000 characters stay one line, so index 1 is "end" and not a wrapped
  // remainder.
  r->SetWordWrap(false);
  r->SetWideText(longLine + u"\rend");
  EXPECT_EQ(l->Get(0), longLine.substr(0, 4096));
  EXPECT_EQ(l->Get(1), u"end");
}

TEST_F(RichEdit2Lines, AMisplacedInsertIsAnError) {
  TRichEdit2* r = Make();
  r->SetWideText(u"a\rb\rc");
  // A change handler that moves the caret to the end of the text.
  r->OnChange = [r](TObject*) { r->SetSelStart(static_cast<int>(r->GetWideText().size())); };
  try {
    // Insert finds the caret somewhere other than where its own text should have left it, because
    // the handler ran in between, and raises.
    r->Lines()->Insert(0, u"x");
    FAIL() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), u"RichEdit line insertion error");
  }
  // The handler has to go first, or the next insert would be misplaced in the same way.
  r->OnChange = nullptr;
  r->Lines()->Insert(2, u"y");
  EXPECT_EQ(r->GetWideText(), u"x\ra\ry\rb\rc");
}

TEST_F(RichEdit2Lines, TheEightBitViewUsesTheControlsCodePage) {
  TRichEdit2* r = Make();
  r->SetLanguage(0x0404);  // Big5
  r->SetWideText(u"你好\rabc");
  TRichEditStrings2* a = r->AnsiLines();
  EXPECT_EQ(a->Count(), 2);
  // The second byte of 你 in Big5 is 0x41, the same as ASCII "A", so the bytes only make sense when
  // read in pairs.
  EXPECT_EQ(a->Get(0), "\xA7\x41\xA6\x6E");
  a->Put(1, "\xA4\xA4");  // 中
  a->Add("end");
  EXPECT_EQ(r->GetWideText(), u"你好\r中\rend");
  // Text closes every line with \r\n, the last one too, although the control holds no line end
  // after "end".
  EXPECT_EQ(a->Text(), "\xA7\x41\xA6\x6E\r\n\xA4\xA4\r\nend\r\n");
  // The language selects the code page for later conversions: C4 E3 is 你 in the simplified Chinese
  // page, not in Big5.
  r->SetLanguage(0x0804);
  a->SetText("\xC4\xE3\r\nb");
  EXPECT_EQ(r->GetWideText(), u"你\rb");
}

TEST_F(RichEdit2Lines, BulkChangesKeepTheirEventsQuiet) {
  TRichEdit2* r = Make();
  int changes = 0, selections = 0;
  r->OnChange = [&](TObject*) { ++changes; };
  r->OnSelectionChange = [&](TObject*) { ++selections; };
  r->Lines()->SetText(u"one\r\ntwo");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(r->GetWideText(), u"one\rtwo");
  // The change notification must be back in the window's event mask after the bulk change, or
  // later edits would go unreported.
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETEVENTMASK, 0, 0) & ENM_CHANGE, static_cast<LRESULT>(ENM_CHANGE));

  TWideStrings more;
  more.Add(u"three");
  more.Add(u"four");
  changes = selections = 0;
  r->Lines()->AddStrings(more);
  // AddStrings silences only the selection event; changes are still reported, unlike with SetText
  // above.
  EXPECT_EQ(selections, 0);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(r->Lines()->Count(), 4);
  EXPECT_TRUE(r->OnSelectionChange);  // attached again

  // One change at the end of an update, none during it.
  changes = 0;
  r->Lines()->BeginUpdate();
  r->Lines()->BeginUpdate();
  r->Lines()->Add(u"five");
  r->Lines()->EndUpdate();
  // Read after the inner EndUpdate, so the last check measures what the outer one alone adds:
  // exactly one change.
  int during = changes;
  r->Lines()->EndUpdate();
  EXPECT_EQ(changes, during + 1);
}

// A stream that fails its reads or writes as told.
class TFaultyStream : public TMemoryStream {
public:
  int FailReads = 0;  // the first so many reads raise
  bool FailWrites = false;
  // The counter drops before the raise and the position does not move, so with FailReads at 1 the
  // second read gets the bytes from the start.
  int32_t Read(void* Buffer, int32_t Count) override {
    if (FailReads > 0) {
      --FailReads;
      throw EReadError(u"bad sector");
    }
    return TMemoryStream::Read(Buffer, Count);
  }
  // A failed write reports zero bytes instead of raising, so the caller has to notice the short
  // count.
  int32_t Write(const void* Buffer, int32_t Count) override {
    return FailWrites ? 0 : TMemoryStream::Write(Buffer, Count);
  }
};

TEST_F(RichEdit2Lines, StreamsLoadAndSaveWithProgressAndFailures) {
  TRichEdit2* r = Make();
  std::vector<std::pair<int64_t, int64_t>> loads, saves;
  r->OnLoadProgress = [&](TObject*, int64_t P, int64_t S) { loads.push_back({P, S}); };
  r->OnSaveProgress = [&](TObject*, int64_t P, int64_t S) { saves.push_back({P, S}); };

  // Rich text by default.
  const std::string rtf = "{\\rtf1\\ansi hello\\par w\\u19990?rld}";
  TStringStream in(rtf);
  r->Lines()->LoadFromStream(&in);
  // \par becomes \r, and 19990 is 0x4E16, 世. The question mark after it is the substitute for
  // readers without Unicode and is skipped.
  EXPECT_EQ(r->GetWideText(), u"hello\rw世rld");
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads.front().first, 0);
  EXPECT_EQ(loads.front().second, static_cast<int64_t>(rtf.size()));
  EXPECT_EQ(loads.back().first, static_cast<int64_t>(rtf.size()));

  // Saved as text and as UTF-16.
  struct Save {
    TOutputFormat Format;
    std::string Bytes;
  };
  // Both formats turn the inner \r into \r\n. As text, 世 takes two code page bytes, 13 in all; as
  // UTF-16 there are 12 units, 24 bytes, with no byte order mark. The explicit lengths 18 and 6
  // are needed because the literals contain zero bytes.
  const Save saved[] = {{ofText, "hello\r\nw\xCA\xC0rld"},
                        {ofUnicode, std::string("h\0e\0l\0l\0o\0\r\0\n\0w\0\x16\x4E", 18) + std::string("r\0l\0d\0", 6)}};
  for (const Save& s : saved) {
    SCOPED_TRACE(s.Format);
    r->SetOutputFormat(s.Format);
    saves.clear();
    TMemoryStream out;
    r->Lines()->SaveToStream(&out);
    EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size())), s.Bytes);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().first, static_cast<int64_t>(s.Bytes.size()));
  }
  r->SetOutputFormat(ofRTF);
  TMemoryStream asRtf;
  r->Lines()->SaveToStream(&asRtf);
  EXPECT_EQ(std::string(static_cast<const char*>(asRtf.Memory()), 5), "{\\rtf");

  // The rich-text load fails once: the same bytes come in again as text.
  TFaultyStream once;
  once.WriteBuffer("plain {text}", 12);
  once.SetPosition(0);
  once.FailReads = 1;
  r->Lines()->LoadFromStream(&once);
  // The braces survive as characters, which shows that the second attempt did not parse them as
  // rich text.
  EXPECT_EQ(r->GetWideText(), u"plain {text}");

  // Failing every time: an error, the text as it was.
  TFaultyStream never;
  never.WriteBuffer("x", 1);
  never.SetPosition(0);
  // Enough to outlast the attempts of both loads below, so the counter is not reset between the
  // formats.
  never.FailReads = 100;
  for (TInputFormat f : {ifRTF, ifText}) {
    SCOPED_TRACE(f);
    r->SetInputFormat(f);
    never.SetPosition(0);
    try {
      r->Lines()->LoadFromStream(&never);
      ADD_FAILURE() << "no error";
    } catch (const EOutOfResources& e) {
      // The stream's own EReadError does not reach the caller; the load reports its failure as
      // EOutOfResources.
      EXPECT_EQ(e.Message(), u"Failed to Load Stream");
    }
  }
  EXPECT_EQ(r->GetWideText(), u"plain {text}");
  TFaultyStream full;
  full.FailWrites = true;
  try {
    r->Lines()->SaveToStream(&full);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), u"Failed to Save Stream");
  }
}

TEST_F(RichEdit2Lines, ALoadInTheControlsDetectionMarksItsAddresses) {
  TRichEdit2* r = Make();
  r->SetAutoURLDetect(adExtended);
  r->SetInputFormat(ifUnicode);
  WideString text = u"看 http://a.example/x 和 b@c.cn";
  TMemoryStream in;
  in.WriteBuffer(text.data(), static_cast<int64_t>(text.size() * 2));
  in.SetPosition(0);
  // No scan is requested afterwards: the load itself has to mark the addresses.
  r->Lines()->LoadFromStream(&in);
  EXPECT_EQ(r->GetWideText(), text);
  for (const char16_t* word : {u"http://a.example/x", u"b@c.cn"}) {
    SCOPED_TRACE(WideToUtf8(word));
    EXPECT_NE(EffectsAt(r, static_cast<LONG>(text.find(word))) & CFE_LINK, 0u);
  }
  EXPECT_EQ(EffectsAt(r, 0) & CFE_LINK, 0u);
}

// Swaps the case of ASCII letters both ways: what it wrote shows in the file.
class TSwapCase : public TConversion {
public:
  // Flipping bit 0x20 is its own inverse, so a write followed by a read gives back the original
  // text.
  static void Swap(char* B, int32_t N) {
    for (int32_t i = 0; i < N; ++i)
      if ((B[i] >= 'a' && B[i] <= 'z') || (B[i] >= 'A' && B[i] <= 'Z')) B[i] ^= 0x20;
  }
  int32_t ConvertReadStream(TStream* Stream, void* Buffer, int32_t BufSize) override {
    int32_t n = Stream->Read(Buffer, BufSize);
    // Only the n bytes really read are swapped; the rest of the buffer is not data.
    Swap(static_cast<char*>(Buffer), n);
    return n;
  }
  int32_t ConvertWriteStream(TStream* Stream, const void* Buffer, int32_t BufSize) override {
    // The caller's buffer is const, so the swap works on a copy.
    std::string b(static_cast<const char*>(Buffer), static_cast<size_t>(BufSize));
    Swap(b.data(), BufSize);
    return Stream->Write(b.data(), BufSize);
  }
};

TEST_F(RichEdit2Lines, FilesGoThroughTheConversionOfTheirExtension) {
  TRichEdit2* r = Make();
  // Registered in upper case, yet it must match the lower-case .swp file below.
  RegisterConversionFormat(u"SWP", [] { return new TSwapCase; });
  r->SetOutputFormat(ofText);
  r->SetInputFormat(ifText);
  r->SetWideText(u"Hello");
  std::string dir = std::string(FOT_TEST_OUTPUT) + "/";
  struct Case {
    const char* Name;
    const char* OnDisk;
  };
  for (const Case c : {Case{"richedit_lines.swp", "hELLO"}, Case{"richedit_lines.txt", "Hello"}}) {
    SCOPED_TRACE(c.Name);
    WideString file = Utf8ToWide(dir + c.Name);
    r->Lines()->SaveToFile(file);
    TMemoryStream m;
    m.LoadFromFile(file);
    EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())), c.OnDisk);
    // Emptied first, so the text checked next can only come from the file.
    r->Clear();
    r->Lines()->LoadFromFile(file);
    EXPECT_EQ(r->GetWideText(), u"Hello");
    std::remove((dir + c.Name).c_str());
  }
  // A missing file: the platform's open error, the text kept.
  EXPECT_THROW(r->Lines()->LoadFromFile(Utf8ToWide(dir + "richedit_missing.txt")), EFOpenError);
  EXPECT_EQ(r->GetWideText(), u"Hello");
}

TEST_F(RichEdit2Lines, EightBitMessagesNeverPassTheirBuffers) {
  TRichEdit2* r = Make();
  r->SetWideText(u"a你好b\r第二行");
  r->SetSelStart(1);
  r->SetSelLength(2);
  // Each buffer has a fence after the room the message gives or implies.
  struct Case {
    const char* What;
    UINT Msg;
    // Bytes the message may write; everything after them is fence.
    size_t Room;
    std::string Want;
  };
  // The text starts with the bytes a, C4 E3, BA C3. WM_GETTEXT counts the terminator in its room:
  // 4 leaves 3 bytes, "a" and 你; 3 leaves 2, which would split 你, so only "a" comes. EM_GETLINE
  // needs no terminator, so 3 bytes already hold "a" and 你. The last two messages carry no size,
  // so their room is two bytes per character plus a terminator.
  const Case cases[] = {
      {"WM_GETTEXT with room for the terminator", WM_GETTEXT, 4, "a\xC4\xE3"},
      {"WM_GETTEXT without it", WM_GETTEXT, 3, "a"},
      {"WM_GETTEXT inside a double-byte character", WM_GETTEXT, 5, "a\xC4\xE3"},
      {"WM_GETTEXT whole", WM_GETTEXT, 64, "a\xC4\xE3\xBA\xC3" "b\r\xB5\xDA\xB6\xFE\xD0\xD0"},
      {"EM_GETLINE fills its room", EM_GETLINE, 3, "a\xC4\xE3"},
      {"EM_GETLINE inside a double-byte character", EM_GETLINE, 4, "a\xC4\xE3"},
      {"EM_GETSELTEXT", EM_GETSELTEXT, 2 * 2 + 1, "\xC4\xE3\xBA\xC3"},
      {"EM_GETTEXTRANGE", EM_GETTEXTRANGE, 2 * 3 + 1, "\xBA\xC3" "b\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<char> buf(c.Room + 16, '#');
    LRESULT n = 0;
    switch (c.Msg) {
      case WM_GETTEXT:
        n = r->AnsiMessage(WM_GETTEXT, c.Room, reinterpret_cast<LPARAM>(buf.data()));
        break;
      case EM_GETLINE: {
        WORD room = static_cast<WORD>(c.Room);
        // EM_GETLINE takes its capacity from the first word of the buffer, which the line then
        // overwrites.
        std::memcpy(buf.data(), &room, sizeof room);
        n = r->AnsiMessage(EM_GETLINE, 0, reinterpret_cast<LPARAM>(buf.data()));
        break;
      }
      case EM_GETSELTEXT:
        n = r->AnsiMessage(EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(buf.data()));
        break;
      case EM_GETTEXTRANGE: {
        // Characters 2 to 4 are 好, b and \r: four bytes in the seven allowed.
        TEXTRANGEA tr{{2, 5}, buf.data()};
        n = r->AnsiMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr));
        break;
      }
    }
    // The returned count leaves out the terminator, so it serves directly as the length.
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.Want);
    for (size_t i = c.Room; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "written past the room at " << i;
  }

  // Text in: the control's code page, replacing undoably, nothing as none.
  r->SetLanguage(0x0404);
  r->AnsiMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>("\xA7\x41\xA6\x6E"));
  EXPECT_EQ(r->GetWideText(), u"你好");
  r->SetSelStart(2);
  // FALSE normally asks for a replacement that cannot be undone; the control keeps it undoable all
  // the same.
  r->AnsiMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\xA4\xA4"));
  EXPECT_EQ(r->GetWideText(), u"你好中");
  EXPECT_TRUE(RichEditCanUndo(r));
  r->SetSelStart(0);
  r->SetSelLength(1);
  // An empty string still replaces the selection, so this deletes 你.
  r->AnsiMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  EXPECT_EQ(r->GetWideText(), u"好中");
}

}  // namespace
