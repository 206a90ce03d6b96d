// The line views of the chat text control, with streams and files.
#include <map>
#include <mutex>

#include "im/RichEdit2.h"
#include "platform/rtl/StrUtils.h"

// ---- conversions --------------------------------------------------------------------

int32_t TConversion::ConvertReadStream(TStream* Stream, void* Buffer, int32_t BufSize) {
  return Stream->Read(Buffer, BufSize);
}

int32_t TConversion::ConvertWriteStream(TStream* Stream, const void* Buffer, int32_t BufSize) {
  return Stream->Write(Buffer, BufSize);
}

namespace {

std::mutex gConversionsLock;
// Built on first use and left allocated for good, so formats can be registered from static
// initialisers and looked up until exit. The caller must hold gConversionsLock; the map itself
// does no locking.
std::map<WideString, TConversionFactory>& Conversions() {
  static auto* m = new std::map<WideString, TConversionFactory>;
  return *m;
}

// The lower-case extension of a file name without its dot.
WideString ExtensionOf(const WideString& FileName) {
  size_t dot = FileName.find_last_of(u'.');
  size_t sep = FileName.find_last_of(u"\\/");
  // A dot before the last separator belongs to a folder: in "a.b\name" the dot is at 1 and the
  // separator at 3, so the extension is empty. "x.tar.GZ" gives "gz".
  if (dot == WideString::npos || (sep != WideString::npos && dot < sep)) return WideString();
  return WideLowerCase(std::u16string_view(FileName).substr(dot + 1));
}

// Falls back to the plain TConversion when the extension has no factory or the factory returns
// null. Factories run under the lock, so they must not call RegisterConversionFormat.
std::unique_ptr<TConversion> ConversionFor(const WideString& FileName) {
  std::lock_guard<std::mutex> g(gConversionsLock);
  auto it = Conversions().find(ExtensionOf(FileName));
  if (it != Conversions().end() && it->second)
    if (TConversion* c = it->second()) return std::unique_ptr<TConversion>(c);
  return std::make_unique<TConversion>();
}

// What the stream callbacks work with.
struct TStreamCookie {
  // Borrowed pointers on the stack of the streaming method are enough, because EM_STREAMIN and
  // EM_STREAMOUT return only when streaming is over.
  TCustomRichEdit2* Edit;
  TStream* Stream;
  TConversion* Converter;
};

// A zero count with result 0 tells the control that the data has ended; a nonzero result stops the
// stream and lands in es.dwError. Exceptions become result 1, since they must not unwind through
// the control's own code.
DWORD LoadCallback(DWORD_PTR Cookie, BYTE* Buffer, LONG Count, LONG* Done) {
  auto* c = reinterpret_cast<TStreamCookie*>(Cookie);
  *Done = 0;
  try {
    if (c->Edit->OnLoadProgress) c->Edit->OnLoadProgress(c->Edit, c->Stream->Position(), c->Stream->Size());
    int32_t n = c->Converter->ConvertReadStream(c->Stream, Buffer, Count);
    *Done = n > 0 ? n : 0;
    return 0;
  } catch (...) {
    return 1;
  }
}

// Unlike in a load, a short count is a failure: if 4096 bytes were due and 4000 went out, result 2
// ends the stream and SaveToStream throws. An exception from OnSaveProgress does the same.
DWORD SaveCallback(DWORD_PTR Cookie, BYTE* Buffer, LONG Count, LONG* Done) {
  auto* c = reinterpret_cast<TStreamCookie*>(Cookie);
  *Done = 0;
  try {
    int32_t n = c->Converter->ConvertWriteStream(c->Stream, Buffer, Count);
    if (n != Count) return 2;
    *Done = n;
    if (c->Edit->OnSaveProgress) c->Edit->OnSaveProgress(c->Edit, c->Stream->Position(), c->Stream->Size());
    return 0;
  } catch (...) {
    return 2;
  }
}

constexpr WORD kLineRoom = 4096;

}  // namespace

void RegisterConversionFormat(const WideString& Extension, TConversionFactory Factory) {
  std::lock_guard<std::mutex> g(gConversionsLock);
  // The key must come without a dot, as ExtensionOf yields none. A second registration of an
  // extension replaces the first.
  Conversions()[WideLowerCase(Extension)] = std::move(Factory);
}

// ---- the UTF-16 lines ---------------------------------------------------------------

int TWideRichEditStrings2::Count() {
  HWND h = FRichEdit->Handle();
  // EM_LINELENGTH wants a character position, not a line number, hence the EM_LINEINDEX inside.
  // "a\r" makes two lines with the last one empty, so the count is 1; an empty control gives 0.
  int n = static_cast<int>(SendMessageW(h, EM_GETLINECOUNT, 0, 0));
  // The empty line after a last line end is no line of its own.
  if (n > 0 && SendMessageW(h, EM_LINELENGTH, SendMessageW(h, EM_LINEINDEX, n - 1, 0), 0) == 0) --n;
  return n;
}

WideString TWideRichEditStrings2::Get(int Index) {
  WideString buf(kLineRoom, u'\0');
  // EM_GETLINE reads its limit from here and then overwrites it with text. It writes no
  // terminator, so the returned count sets the length; a line that doesn't exist gives 0 and an
  // empty string.
  buf[0] = static_cast<WideChar>(kLineRoom);
  LRESULT n = SendMessageW(FRichEdit->Handle(), EM_GETLINE, static_cast<WPARAM>(Index),
                           reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(std::clamp<LRESULT>(n, 0, kLineRoom)));
  while (!buf.empty() && (buf.back() == u'\r' || buf.back() == u'\n')) buf.pop_back();
  return buf;
}

void TWideRichEditStrings2::Put(int Index, const WideString& S) {
  HWND h = FRichEdit->Handle();
  LRESULT start = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(Index), 0);
  if (start < 0) return;
  LRESULT len = SendMessageW(h, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
  // The range covers the text but not the line end, so the line count stays unless S itself holds
  // line ends. The selection is moved, and with a zero wParam the change can't be undone.
  CHARRANGE r{static_cast<LONG>(start), static_cast<LONG>(start + len)};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(S.c_str()));
}

void TWideRichEditStrings2::Insert(int Index, const WideString& S) {
  // EM_LINEINDEX takes -1 as the line with the caret, so a negative index must not reach it.
  if (Index < 0) return;
  HWND h = FRichEdit->Handle();
  LRESULT start = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(Index), 0);
  WideString text;
  if (start >= 0) {
    text = S + u"\r\n";
  } else {
    // After the last line, which has no line end yet.
    start = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(Index - 1), 0);
    if (start < 0) return;
    start += SendMessageW(h, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    text = u"\r\n" + S;
  }
  CHARRANGE r{static_cast<LONG>(start), static_cast<LONG>(start)};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
  CHARRANGE after{0, 0};
  SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&after));
  // The control stores a line end as one character, so the caret may stop short of the sum: "abc"
  // inserted at 10 is five units, 10 + 5 = 15, and the caret stands at 14. Just a caret beyond the
  // sum is an error.
  if (after.cpMax > start + static_cast<LONG>(text.size()))
    throw EOutOfResources(u"RichEdit line insertion error");
}

void TWideRichEditStrings2::Delete(int Index) {
  HWND h = FRichEdit->Handle();
  LRESULT start = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(Index), 0);
  if (start < 0) return;
  // Ending at the start of the next line takes the line end along. The last line has no next one,
  // so its range ends at the text length, counted by GTL_DEFAULT in the same units as the
  // positions.
  LRESULT end = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(Index + 1), 0);
  if (end < 0) {
    GETTEXTLENGTHEX g{GTL_DEFAULT, CP_UNICODE};
    end = SendMessageW(h, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&g), 0);
  }
  CHARRANGE r{static_cast<LONG>(start), static_cast<LONG>(end)};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u""));
}

void TWideRichEditStrings2::Clear() { FRichEdit->Clear(); }

void TWideRichEditStrings2::SetText(const WideString& Value) {
  HWND h = FRichEdit->Handle();
  LRESULT mask = SendMessageW(h, EM_GETEVENTMASK, 0, 0);
  SendMessageW(h, EM_SETEVENTMASK, 0, mask & ~static_cast<LRESULT>(ENM_CHANGE));
  try {
    SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Value.c_str()));
  } catch (...) {
    SendMessageW(h, EM_SETEVENTMASK, 0, mask);
    throw;
  }
  SendMessageW(h, EM_SETEVENTMASK, 0, mask);
}

void TWideRichEditStrings2::AddStrings(const TWideStrings& Lines) {
  // Adding lines moves the selection, so the handler is put aside meanwhile. The null is set
  // explicitly because a move need not empty its source.
  TNotifyEvent sel = std::move(FRichEdit->OnSelectionChange);
  FRichEdit->OnSelectionChange = nullptr;
  try {
    TCustomStrings::AddStrings(Lines);
  } catch (...) {
    FRichEdit->OnSelectionChange = std::move(sel);
    throw;
  }
  FRichEdit->OnSelectionChange = std::move(sel);
}

void TWideRichEditStrings2::SetUpdateState(bool Updating) {
  if (!FRichEdit->HandleAllocated()) return;
  SendMessageW(FRichEdit->Handle(), WM_SETREDRAW, Updating ? FALSE : TRUE, 0);
  if (!Updating) {
    FRichEdit->Refresh();
    FRichEdit->Change();
  }
}

void TWideRichEditStrings2::LoadFromStream(TStream* Stream) { FRichEdit->AnsiLines()->LoadFromStream(Stream); }
void TWideRichEditStrings2::SaveToStream(TStream* Stream) { FRichEdit->AnsiLines()->SaveToStream(Stream); }
void TWideRichEditStrings2::LoadFromFile(const WideString& FileName) { FRichEdit->AnsiLines()->LoadFromFile(FileName); }
void TWideRichEditStrings2::SaveToFile(const WideString& FileName) { FRichEdit->AnsiLines()->SaveToFile(FileName); }

// ---- the 8-bit lines ----------------------------------------------------------------

int TRichEditStrings2::Count() { return FRichEdit->Lines()->Count(); }

// The 8-bit view holds no text: calls go to the wide lines under the same index, converted with
// the control's code page. Characters that page lacks don't survive the way out.
AnsiString TRichEditStrings2::Get(int Index) {
  return WideToAnsiCP(FRichEdit->Lines()->Get(Index), FRichEdit->CodePage());
}

void TRichEditStrings2::Put(int Index, const AnsiString& S) {
  FRichEdit->Lines()->Put(Index, AnsiToWideCP(S, FRichEdit->CodePage()));
}

int TRichEditStrings2::Add(const AnsiString& S) {
  return FRichEdit->Lines()->Add(AnsiToWideCP(S, FRichEdit->CodePage()));
}

void TRichEditStrings2::Insert(int Index, const AnsiString& S) {
  FRichEdit->Lines()->Insert(Index, AnsiToWideCP(S, FRichEdit->CodePage()));
}

void TRichEditStrings2::Delete(int Index) { FRichEdit->Lines()->Delete(Index); }

void TRichEditStrings2::Clear() { FRichEdit->Clear(); }

AnsiString TRichEditStrings2::Text() { return WideToAnsiCP(FRichEdit->Lines()->Text(), FRichEdit->CodePage()); }

void TRichEditStrings2::SetText(const AnsiString& Value) {
  FRichEdit->Lines()->SetText(AnsiToWideCP(Value, FRichEdit->CodePage()));
}

void TRichEditStrings2::AddStrings(const std::vector<AnsiString>& Lines) {
  TWideStrings w;
  for (const AnsiString& s : Lines) w.Add(AnsiToWideCP(s, FRichEdit->CodePage()));
  FRichEdit->Lines()->AddStrings(w);
}

void TRichEditStrings2::BeginUpdate() { FRichEdit->Lines()->BeginUpdate(); }
void TRichEditStrings2::EndUpdate() { FRichEdit->Lines()->EndUpdate(); }

bool TRichEditStrings2::StreamIn(TStream* Stream, WPARAM Format) {
  TConversion plain;
  TStreamCookie cookie{FRichEdit, Stream, FConverter ? FConverter : &plain};
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&cookie), 0, &LoadCallback};
  SendMessageW(FRichEdit->Handle(), EM_STREAMIN, Format, reinterpret_cast<LPARAM>(&es));
  return es.dwError == 0;
}

void TRichEditStrings2::LoadFromStream(TStream* Stream) {
  TCustomRichEdit2* r = FRichEdit;
  r->HandleNeeded();
  WPARAM kind = r->InputFormat() == ifRTF ? SF_RTF : r->InputFormat() == ifUnicode ? (SF_TEXT | SF_UNICODE) : SF_TEXT;
  WPARAM flags = r->SelectedInOut() ? SFF_SELECTION : SFF_PLAINRTF;
  // A failed attempt as rich text has already moved the stream, so the retry needs the place where
  // it began; such a stream must be able to seek.
  int64_t start = Stream->Position();
  bool ok;
  r->FLoading = true;
  try {
    ok = StreamIn(Stream, kind | flags);
    // The low four bits hold the base format: SF_TEXT | SF_UNICODE is 0x11 and masks to 1, so
    // Unicode text isn't retried, while SF_RTF stays 2.
    if (!ok && (kind & 0xF) == SF_RTF) {
      // Not rich text after all: the same bytes as plain text.
      Stream->SetPosition(start);
      WPARAM retry = SF_TEXT | (r->SelectedInOut() ? SFF_SELECTION : 0) | (r->PlainRTF() ? SFF_PLAINRTF : 0);
      ok = StreamIn(Stream, retry);
    }
  } catch (...) {
    r->FLoading = false;
    throw;
  }
  r->FLoading = false;
  if (!ok) throw EOutOfResources(u"Failed to Load Stream");
  if (r->AutoURLDetect() == adExtended) r->ScanAllURLs();
}

void TRichEditStrings2::SaveToStream(TStream* Stream) {
  TCustomRichEdit2* r = FRichEdit;
  r->HandleNeeded();
  WPARAM kind = SF_RTF;
  switch (r->OutputFormat()) {
    case ofText: kind = SF_TEXT; break;
    case ofRTF: kind = SF_RTF; break;
    case ofRTFNoObjs: kind = SF_RTFNOOBJS; break;
    case ofTextized: kind = SF_TEXTIZED; break;
    case ofUnicode: kind = SF_TEXT | SF_UNICODE; break;
  }
  WPARAM flags = r->SelectedInOut() ? SFF_SELECTION : SFF_PLAINRTF;
  TConversion plain;
  TStreamCookie cookie{r, Stream, FConverter ? FConverter : &plain};
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&cookie), 0, &SaveCallback};
  SendMessageW(r->Handle(), EM_STREAMOUT, kind | flags, reinterpret_cast<LPARAM>(&es));
  if (es.dwError != 0) throw EOutOfResources(u"Failed to Save Stream");
}

void TRichEditStrings2::LoadFromFile(const WideString& FileName) {
  std::unique_ptr<TConversion> conv = ConversionFor(FileName);
  // FConverter just borrows conv, so it must be null again before conv is destroyed, on the way
  // out by exception too; otherwise a later LoadFromStream would use a dead object.
  FConverter = conv.get();
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
  } catch (...) {
    FConverter = nullptr;
    throw;
  }
  FConverter = nullptr;
}

void TRichEditStrings2::SaveToFile(const WideString& FileName) {
  std::unique_ptr<TConversion> conv = ConversionFor(FileName);
  FConverter = conv.get();
  try {
    TFileStream f(FileName, fmCreate);
    SaveToStream(&f);
  } catch (...) {
    FConverter = nullptr;
    throw;
  }
  FConverter = nullptr;
}
