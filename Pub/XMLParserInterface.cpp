#include "Pub/XMLParserInterface.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Pub/StrCommon.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"

namespace {

using TErrorString = const char* (*)(int);
using TGetErrorCode = int (*)(void*);
using TParse = int (*)(void*, const char*, int, int);
using TParserCreate = void* (*)(const char*);
using TParserFree = void (*)(void*);
using TSetCharHandler = void (*)(void*, void*);
using TSetElementHandler = void (*)(void*, void*, void*);
using TSetEncoding = void (*)(void*, const char*);
using TSetUserData = void (*)(void*, void*);
using TStopParser = void (*)(void*);
using TGetByteIndex = int64_t (*)(void*);
using TGetByteCount = int (*)(void*);

template <class F>
F Fn(const TXMLParserInterfaceTable* T, size_t Slot) {
  return reinterpret_cast<F>(T->Slots[Slot]);
}

template <class F>
void* Handler(F* Fn) {
  return reinterpret_cast<void*>(Fn);
}

// Pieces are handed to the library in chunks, so that the size limit is
// checked while a large piece is still being read.
constexpr size_t kChunk = 64 * 1024;

std::mutex GLimitsLock;
TXMLParserLimits GLimits;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The library hands over valid UTF-8; most of it is ASCII, which is widened
// in one pass.  Other short texts are decoded on the stack and copied once.
WideString DecodeUtf8(const char* S, size_t N) {
  const auto* u = reinterpret_cast<const unsigned char*>(S);
  size_t i = 0;
  while (i < N && u[i] < 0x80) ++i;
  if (i == N) return WideString(u, u + N);
  char16_t stack[256];
  WideString heap;
  char16_t* r = stack;
  if (N > 256) {
    heap.resize(N);
    r = heap.data();
  }
  for (size_t k = 0; k < i; ++k) r[k] = u[k];
  size_t o = i;
  while (i < N) {
    unsigned char c = u[i];
    if (c < 0x80) {
      r[o++] = c;
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < N) {
      r[o++] = static_cast<char16_t>(((c & 0x1F) << 6) | (u[i + 1] & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < N) {
      r[o++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F));
      i += 3;
    } else {
      // Four-byte sequences (surrogate pairs) and anything unexpected.
      return Utf8ToWide(std::string_view(S, N));
    }
  }
  if (r == stack) return WideString(stack, o);
  heap.resize(o);
  return heap;
}

bool IsControlByte(unsigned char c) { return c < 32 && c != 9 && c != 10 && c != 13; }

// Whether StripControlChars would change S.  Documents are large and rarely
// hold any, so eight bytes are looked at together; only words holding a byte
// below 32 (line breaks, mostly) are looked at byte by byte.
bool HasControlBytes(std::string_view S) {
  const auto* p = reinterpret_cast<const unsigned char*>(S.data());
  size_t n = S.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (((w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull) == 0) continue;
    for (size_t k = 0; k < 8; ++k)
      if (IsControlByte(p[i + k])) return true;
  }
  for (; i < n; ++i)
    if (IsControlByte(p[i])) return true;
  return false;
}

}  // namespace

void BindXMLParserLibrary(const WideString& FileName, TXMLParserInterfaceTable& Table) {
  // Bound for the life of the process; the handle is never freed.
  HMODULE h = LoadLibraryOrRaise(FileName);
  auto create = GetProcAddressAs<int (*)(void*)>(h, "CreateXMLParserInterface");
  if (!create) {
    FreeLibrary(h);
    RaiseLastOSError();
  }
  TXMLParserInterfaceTable t{};
  create(&t);  // its result says nothing the table does not
  for (size_t slot : {xpsErrorString, xpsGetErrorCode, xpsParse, xpsParserCreate, xpsParserFree,
                      xpsSetCharacterDataHandler, xpsSetElementHandler, xpsSetEncoding, xpsSetUserData})
    if (!t.Slots[slot]) {
      FreeLibrary(h);
      throw Exception(FileName + u": the parser table is incomplete");
    }
  Table = t;
}

const TXMLParserInterfaceTable& XMLParserInterface() {
  static TXMLParserInterfaceTable table;
  static std::once_flag once;
  std::call_once(once, [] { BindXMLParserLibrary(u"XMLParser.dll", table); });
  return table;
}

TXMLParserLimits XMLParserDefaultLimits() {
  std::lock_guard<std::mutex> g(GLimitsLock);
  return GLimits;
}

void SetXMLParserDefaultLimits(const TXMLParserLimits& Limits) {
  std::lock_guard<std::mutex> g(GLimitsLock);
  GLimits = Limits;
}

// ---- TXMLTagParser -----------------------------------------------------------

TXMLTagParser::TXMLTagParser(const AnsiString& AEncoding)
    : FEncoding(AEncoding), FLimits(XMLParserDefaultLimits()) {
  FTable = &XMLParserInterface();
  CreateParser();
}

TXMLTagParser::~TXMLTagParser() {
  Reset();
  FreeParser();
}

void TXMLTagParser::FreeParser() {
  if (FParser) Fn<TParserFree>(FTable, xpsParserFree)(FParser);
  FParser = nullptr;
}

void TXMLTagParser::CreateParser() {
  FreeParser();
  FParser = Fn<TParserCreate>(FTable, xpsParserCreate)(FEncoding.empty() ? nullptr : FEncoding.c_str());
  if (FParser) {
    Fn<TSetUserData>(FTable, xpsSetUserData)(FParser, this);
    Fn<TSetElementHandler>(FTable, xpsSetElementHandler)(FParser, Handler(&StartElement),
                                                         Handler(&EndElement));
    Fn<TSetCharHandler>(FTable, xpsSetCharacterDataHandler)(FParser, Handler(&CharacterData));
  }
  FFailed = false;
  FStopped = false;
  FBytesFed = 0;
  FHookError = nullptr;
  FFailCode = 0;
  FFailMessage.clear();
  FOpenBytes = 0;
  Reset();
}

bool TXMLTagParser::CanStream() const {
  return FTable->Slots[xpsStopParser] && FTable->Slots[xpsGetCurrentByteIndex] &&
         FTable->Slots[xpsGetCurrentByteCount];
}

void TXMLTagParser::Stop() {
  if (FStopped) return;
  FStopped = true;
  if (FTable->Slots[xpsStopParser]) Fn<TStopParser>(FTable, xpsStopParser)(FParser);
}

// Inside a handler: the offset just past the event's text.
int64_t TXMLTagParser::EventEnd() const {
  if (!FTable->Slots[xpsGetCurrentByteIndex] || !FTable->Slots[xpsGetCurrentByteCount]) return -1;
  return Fn<TGetByteIndex>(FTable, xpsGetCurrentByteIndex)(FParser) +
         Fn<TGetByteCount>(FTable, xpsGetCurrentByteCount)(FParser);
}

// A hook's exception is the caller's, not a parse failure: it is kept and
// raised again once the library has returned.
template <class F>
void TXMLTagParser::RunHook(F&& Hook) {
  try {
    Hook();
  } catch (...) {
    FHookError = std::current_exception();
    Stop();
  }
}

void TXMLTagParser::Reset() {
  FPendingUtf8.clear();
  FStreamTag.clear();
  if (FCurrent) {
    TXMLTag* root = FCurrent;
    while (root->Parent()) root = root->Parent();
    FCurrent = nullptr;
    delete root;
  }
  FDepth = 0;
  FCompleted.Clear();
}

WideString TXMLTagParser::PendingText() const { return Utf8ToWide(FPendingUtf8); }

std::unique_ptr<TXMLTag> TXMLTagParser::PopTag() {
  if (FCompleted.Count() == 0) return nullptr;
  TXMLTag* t = FCompleted.GetTag(0);
  FCompleted.Extract(t);
  return std::unique_ptr<TXMLTag>(t);
}

void TXMLTagParser::Fail(uint8_t Code, const WideString& Msg) {
  if (FFailed) return;
  FFailed = true;
  FFailCode = Code;
  FFailMessage = Msg;
}

void TXMLTagParser::ParseChunk(const char* Data, size_t Len) {
  FIdleInChunk = false;
  int ok;
  {
    TXMLNodeArena::TScope scope(&FArena);
    ok = Fn<TParse>(FTable, xpsParse)(FParser, Data, static_cast<int>(Len), 0);
  }
  FBytesFed += static_cast<int64_t>(Len);
  if (FHookError) {
    std::exception_ptr e = FHookError;
    FHookError = nullptr;
    std::rethrow_exception(e);
  }
  if (FStopped && !FFailed) return;
  if (!ok && !FFailed) {
    int code = Fn<TGetErrorCode>(FTable, xpsGetErrorCode)(FParser);
    const char* text = Fn<TErrorString>(FTable, xpsErrorString)(code);
    Fail(static_cast<uint8_t>(code), Utf8ToWide(text ? text : ""));
  }
  if (FFailed) throw EInvalidXML(FFailMessage, FFailCode);
  // Bytes after the last completed root belong to the next one; counting the
  // whole chunk keeps the bound conservative.
  FOpenBytes = FIdleInChunk ? static_cast<int64_t>(Len) : FOpenBytes + static_cast<int64_t>(Len);
  if (FOpenBytes > FLimits.MaxDocumentSize) {
    Fail(xpeTooLarge, u"document too large");
    throw EInvalidXML(FFailMessage, FFailCode);
  }
}

void TXMLTagParser::ParseUTF8(std::string_view Data, const WideString& AStreamTag) {
  if (FFailed) throw EInvalidXML(FFailMessage, FFailCode);
  if (!FParser) throw EInvalidXML(u"no parser", xpeInternal);
  FStreamTag = AStreamTag;
  Fn<TSetEncoding>(FTable, xpsSetEncoding)(FParser, "UTF-8");
  size_t chunk = kChunk;
  if (FLimits.MaxDocumentSize > 0 && static_cast<uint64_t>(FLimits.MaxDocumentSize) < chunk)
    chunk = static_cast<size_t>(FLimits.MaxDocumentSize);
  if (Data.empty()) {
    ParseChunk(Data.data(), 0);
    return;
  }
  for (size_t off = 0; off < Data.size() && !FStopped; off += chunk)
    ParseChunk(Data.data() + off, std::min(chunk, Data.size() - off));
}

void TXMLTagParser::ParseWide(const WideString& Text, const WideString& AStreamTag) {
  ParseUTF8(WideToUtf8(Text), AStreamTag);
}

// The library calls these from C code: nothing may escape them.
void TXMLTagParser::StartElement(void* UserData, const char* Name, const char** Atts) {
  auto* p = static_cast<TXMLTagParser*>(UserData);
  if (p->FFailed || p->FStopped) return;
  try {
    p->DoStartElement(Name, Atts);
  } catch (...) {
    p->Fail(xpeInternal, u"out of memory");
  }
}

void TXMLTagParser::EndElement(void* UserData, const char* Name) {
  auto* p = static_cast<TXMLTagParser*>(UserData);
  if (p->FFailed || p->FStopped) return;
  try {
    p->DoEndElement();
  } catch (...) {
    p->Fail(xpeInternal, u"out of memory");
  }
}

void TXMLTagParser::CharacterData(void* UserData, const char* S, int Len) {
  auto* p = static_cast<TXMLTagParser*>(UserData);
  if (p->FFailed || p->FStopped || Len <= 0) return;
  // Text outside every element is dropped (an idle stream's keep-alives).
  if (!p->FCurrent) {
    p->FIdleInChunk = true;
    if (p->OnOuterText) {
      bool blank = std::all_of(S, S + Len, IsWhite);
      p->RunHook([&] {
        if (!p->OnOuterText(blank, p->EventEnd())) p->Stop();
      });
    }
    return;
  }
  try {
    p->FPendingUtf8.append(S, static_cast<size_t>(Len));
  } catch (...) {
    p->Fail(xpeInternal, u"out of memory");
  }
}

// The library reports one text in several pieces (around entities, and
// wherever a piece of input ends); the run is trimmed once, here.  Trailing
// blanks and TABs go; a run of white space alone is not kept, so a document
// read and written again does not gather line breaks.
void TXMLTagParser::FlushPendingText() {
  if (FPendingUtf8.empty()) return;
  if (FCurrent) {
    size_t e = FPendingUtf8.size();
    while (e > 0 && IsBlankOrTab(FPendingUtf8[e - 1])) --e;
    bool white = std::all_of(FPendingUtf8.begin(), FPendingUtf8.begin() + static_cast<ptrdiff_t>(e), IsWhite);
    if (!white) FCurrent->AddCData(std::string_view(FPendingUtf8.data(), e), false, TXMLUtf8{});
  }
  FPendingUtf8.clear();
}

// As SetAttribute on a new element, for a handful of attributes: each is
// decoded straight into its node and then compared with the ones before it.
void TXMLTagParser::AddFewAttributes(TXMLTag* T, const char** Atts, size_t Count) {
  TXMLAttrList* attrs = T->GetAttributes();
  attrs->Reserve(static_cast<int>(Count / 2));
  for (size_t i = 0; i < Count; i += 2) {
    std::unique_ptr<TXMLAttribute> a(TXMLAttribute::CreateLazy(std::string_view(Atts[i]), std::string_view(Atts[i + 1])));
    TXMLAttribute* found = nullptr;
    // Names from the parser hold no NUL, so names of other lengths differ.
    for (TXMLAttribute* b : *attrs)
      if (b->Name().size() == a->Name().size() && XMLSameName(b->Name(), a->Name())) {
        found = b;
        break;
      }
    if (found) {
      if (a->ValueEmpty()) attrs->Remove(found);
      else found->SetValue(a->Value(), TXMLClean{});
    } else if (!a->ValueEmpty()) {
      attrs->Add(a.get());
      a.release();
    }
  }
}

void TXMLTagParser::DoStartElement(const char* Name, const char** Atts) {
  FlushPendingText();
  if (FDepth >= FLimits.MaxDepth) {
    Fail(xpeTooDeep, u"elements nested too deeply");
    return;
  }
  std::string_view name(Name);
  TXMLTag* t = FCurrent ? FCurrent->AddTag(name, TXMLUtf8{}) : new TXMLTag(name, TXMLUtf8{});
  FCurrent = t;
  ++FDepth;
  size_t count = 0;
  while (Atts && Atts[count]) count += 2;
  if (count <= 32) {
    AddFewAttributes(t, Atts, count);
    if (!FStreamTag.empty() && t->Name() == FStreamTag) CompleteTag(t);
    return;
  }
  // Many attributes are looked up by their folded name, so that one element
  // cannot make the lookup quadratic; otherwise as AddFewAttributes.
  TXMLAttrList* attrs = t->GetAttributes();
  attrs->Reserve(static_cast<int>(count / 2));
  std::unordered_map<WideString, TXMLAttribute*> byName;
  for (size_t i = 0; i < count; i += 2) {
    WideString an = DecodeUtf8(Atts[i], std::strlen(Atts[i]));
    WideString av = DecodeUtf8(Atts[i + 1], std::strlen(Atts[i + 1]));
    WideString key = WideLowerCase(an);
    auto it = byName.find(key);
    TXMLAttribute* found = it != byName.end() ? it->second : nullptr;
    if (found) {
      if (av.empty()) {
        byName.erase(key);
        attrs->Remove(found);
      } else {
        found->SetValue(std::move(av), TXMLClean{});
      }
    } else if (!av.empty()) {
      auto* a = new TXMLAttribute(std::move(an), std::move(av), TXMLClean{});
      attrs->Add(a);
      byName.emplace(std::move(key), a);
    }
  }
  if (!FStreamTag.empty() && t->Name() == FStreamTag) CompleteTag(t);
}

void TXMLTagParser::DoEndElement() {
  if (!FCurrent) {
    if (OnOuterEnd) {
      RunHook([&] { OnOuterEnd(); });
      Stop();
    }
    return;
  }
  FlushPendingText();
  CompleteTag(FCurrent);
}

void TXMLTagParser::CompleteTag(TXMLTag* Tag) {
  --FDepth;
  if (Tag->Parent()) {
    FCurrent = Tag->Parent();
  } else {
    FCurrent = nullptr;
    FDepth = 0;
    FIdleInChunk = true;
    if (OnRoot) {
      std::unique_ptr<TXMLTag> t(Tag);
      int64_t end = EventEnd();
      RunHook([&] {
        if (!OnRoot(std::move(t), end)) Stop();
      });
    } else {
      FCompleted.Add(Tag);
    }
  }
}

// ---- one-shot parsing --------------------------------------------------------

std::unique_ptr<TXMLTag> ParseXMLString(std::string_view Data) {
  try {
    TXMLTagParser p;
    if (static_cast<int64_t>(Data.size()) > p.Limits().MaxDocumentSize) return nullptr;
    if (HasControlBytes(Data)) p.ParseUTF8(StripControlChars(AnsiString(Data)), WideString());
    else p.ParseUTF8(Data, WideString());
    return p.PopTag();
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TXMLTag> ParseXMLWide(const WideString& Text) {
  try {
    TXMLTagParser p;
    p.ParseWide(StripControlCharsWide(Text), WideString());
    return p.PopTag();
  } catch (...) {
    return nullptr;
  }
}
