#include "Pub/XMLNode.h"
#include "Pub/XMLTag.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "Pub/StrCommon.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Whether StripControlCharsWide would change S; most texts have nothing to strip.
bool HasControlChars(std::u16string_view S) {
  for (char16_t c : S)
    if (c < 32 && c != 9 && c != 10 && c != 13) return true;
  return false;
}

void StripInPlace(WideString& S) {
  if (HasControlChars(S)) S = StripControlCharsWide(S);
}

// Whether XmlEscape with the given flags would change S.
bool NeedsEscape(std::u16string_view S, bool Quotes) {
  for (char16_t c : S) {
    if (c < 32) {
      if (c != 9 && c != 10) return true;  // CR and the dropped control characters
    } else if (c == '&' || c == '<' || c == '>') {
      return true;
    } else if (Quotes && (c == '\'' || c == '"')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Most of it is ASCII, widened in one pass; up to three bytes a character
// are decoded here, longer sequences (surrogate pairs) by the runtime.
void XMLDecodeUtf8(std::string_view S, WideString& Out) {
  const auto* u = reinterpret_cast<const unsigned char*>(S.data());
  const size_t n = S.size();
  // Widened in one pass that also tells whether all of it was ASCII (the
  // compiler turns it into wide moves); other text is decoded from its first
  // byte above ASCII.
  Out.resize(n);
  char16_t* r = Out.data();
  unsigned char high = 0;
  for (size_t k = 0; k < n; ++k) {
    r[k] = u[k];
    high |= u[k];
  }
  if (!(high & 0x80)) return;
  size_t i = 0;
  while (u[i] < 0x80) ++i;
  size_t o = i;
  while (i < n) {
    unsigned char c = u[i];
    if (c < 0x80) {
      r[o++] = c;
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
      r[o++] = static_cast<char16_t>(((c & 0x1F) << 6) | (u[i + 1] & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      r[o++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F));
      i += 3;
    } else {
      Out = Utf8ToWide(S);
      return;
    }
  }
  Out.resize(o);
}

bool XMLSameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() == B.size()) {
    size_t i = 0;
    for (; i < A.size(); ++i) {
      char16_t a = A[i], b = B[i];
      if (a == 0 || b == 0 || a >= 0x80 || b >= 0x80) break;  // the general rule decides
      if (a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b + 32);
      if (a != b) return false;
    }
    if (i == A.size()) return true;
  } else if (A.find(u'\0') == std::u16string_view::npos && B.find(u'\0') == std::u16string_view::npos) {
    return false;
  }
  return WideSameName(A, B);
}

// ---- shared names ------------------------------------------------------------
//
// A process-wide table behind a small cache per thread: a parser looks up
// every element and attribute name, and nearly all of them are in the
// thread's cache, so the lock is taken only for a name the thread has not
// seen.  The table is bounded, so a stream of made-up names cannot grow it
// without end; past the bound names are the nodes' own.

namespace {

constexpr size_t kMaxSharedNameLength = 64;
constexpr size_t kMaxSharedNames = 16384;
constexpr size_t kNameCacheSlots = 256;  // a power of two

struct TSharedNames {
  std::mutex Lock;
  std::unordered_map<std::string, const WideString*> ByUtf8;
  std::unordered_map<std::u16string, const WideString*> ByWide;
  size_t Count = 0;
};

TSharedNames& SharedNames() {
  static TSharedNames* t = new TSharedNames;  // outlives every node freed at exit
  return *t;
}

template <class C>
uint64_t NameHash(std::basic_string_view<C> S) {
  uint64_t h = 1469598103934665603ull;
  for (C c : S) h = (h ^ static_cast<uint64_t>(c)) * 1099511628211ull;
  return h;
}

// A cache slot keeps its key beside the answer, so a hit reads one line.
template <class C>
struct TNameSlot {
  uint64_t Hash = 0;
  uint32_t Size = 0;
  C Key[kMaxSharedNameLength];
  const WideString* Name = nullptr;
};

template <class C>
const WideString* SharedNameOf(std::basic_string_view<C> S) {
  if (S.size() > kMaxSharedNameLength) return nullptr;
  thread_local std::unique_ptr<TNameSlot<C>[]> tCache;
  if (!tCache) tCache.reset(new TNameSlot<C>[kNameCacheSlots]);
  const uint64_t h = NameHash(S);
  TNameSlot<C>& slot = tCache[h & (kNameCacheSlots - 1)];
  if (slot.Name && slot.Hash == h && slot.Size == S.size() &&
      std::memcmp(slot.Key, S.data(), S.size() * sizeof(C)) == 0)
    return slot.Name;
  TSharedNames& t = SharedNames();
  const WideString* name = nullptr;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    if constexpr (sizeof(C) == 1) {
      auto it = t.ByUtf8.find(std::string(S));
      if (it != t.ByUtf8.end()) {
        name = it->second;
      } else if (t.Count < kMaxSharedNames) {
        auto* w = new WideString;
        XMLDecodeUtf8(S, *w);
        t.ByUtf8.emplace(std::string(S), w);
        ++t.Count;
        name = w;
      }
    } else {
      auto it = t.ByWide.find(std::u16string(S));
      if (it != t.ByWide.end()) {
        name = it->second;
      } else if (t.Count < kMaxSharedNames) {
        auto* w = new WideString(S);
        t.ByWide.emplace(std::u16string(S), w);
        ++t.Count;
        name = w;
      }
    }
  }
  if (!name) return nullptr;
  slot.Hash = h;
  slot.Size = static_cast<uint32_t>(S.size());
  std::memcpy(slot.Key, S.data(), S.size() * sizeof(C));
  slot.Name = name;
  return name;
}

}  // namespace

const WideString* XMLSharedName(std::string_view Utf8) { return SharedNameOf(Utf8); }
const WideString* XMLSharedName(std::u16string_view Name) { return SharedNameOf(Name); }

// Whether S holds a lone LF or a lone CR.
static bool HasLoneLineBreak(const WideString& S) {
  size_t n = S.size();
  // Most texts hold no line break at all, nor any other character below CR:
  // one comparison per character, which the compiler widens, tells.
  const char16_t* d = S.data();
  unsigned low = 0;
  for (size_t i = 0; i < n; ++i) low |= d[i] <= u'\r';
  if (!low) return false;
  for (size_t i = 0; i < n; ++i) {
    if (S[i] == '\r') {
      if (i + 1 < n && S[i + 1] == '\n') ++i;
      else return true;
    } else if (S[i] == '\n') {
      return true;
    }
  }
  return false;
}

void NormalizeXMLLineBreaksInPlace(WideString& S) {
  if (!HasLoneLineBreak(S)) return;
  size_t n = S.size();
  WideString r;
  r.reserve(n + n / 8 + 2);
  for (size_t i = 0; i < n; ++i) {
    char16_t c = S[i];
    if (c == '\r') {
      r += u"\r\n";
      if (i + 1 < n && S[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      r += u"\r\n";
    } else {
      r += c;
    }
  }
  S.swap(r);
}

WideString NormalizeXMLLineBreaks(const WideString& S) {
  WideString r = S;
  NormalizeXMLLineBreaksInPlace(r);
  return r;
}

// ---- TXMLNodeArena -------------------------------------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOT_HAS_ASAN 1
#endif
#endif
#ifndef FOT_HAS_ASAN
#define FOT_HAS_ASAN 0
#endif

namespace {

constexpr size_t kBlockSize = 16 * 1024;
// Nodes larger than this come from the heap.
constexpr size_t kMaxArenaNode = 1024;
// Every node is preceded by its block (nullptr for a heap node).  Nodes hold
// nothing aligned beyond 8 bytes, so 8 keep them aligned; smaller nodes make
// a large tree faster to walk and to free.
constexpr size_t kNodeHeader = 8;
// The live count of a block starts this high and drops by it, less the nodes
// carved, when the block is retired: frees before that cannot reach zero.
constexpr int64_t kOpenBias = int64_t(1) << 40;
// The count has a cache line of its own: the nodes beside it are read on
// other threads while it changes.
constexpr size_t kBlockHeader = 64;

thread_local TXMLNodeArena* tActiveArena = nullptr;
std::atomic<int64_t> gLiveBlocks{0};

// Blocks whose nodes are all gone wait here for the next parser instead of
// going back to the heap: a tree's blocks are freed together, and handing
// them to the heap one after another makes it merge and sort them each time.
class TSpareBlocks {
public:
  void* Take() {
    std::lock_guard<std::mutex> g(FLock);
    if (FCount == 0) return nullptr;
    return FBlocks[--FCount];
  }
  void Give(void* B) {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FCount < kMax) {
        FBlocks[FCount++] = B;
        return;
      }
    }
    ::operator delete(B);
  }
  ~TSpareBlocks() {
    for (size_t i = 0; i < FCount; ++i) ::operator delete(FBlocks[i]);
  }

private:
  static constexpr size_t kMax = 512;  // 8 MiB of blocks at most
  std::mutex FLock;
  void* FBlocks[kMax];
  size_t FCount = 0;
};
TSpareBlocks& SpareBlocks() {
  static TSpareBlocks* s = new TSpareBlocks;  // outlives every tree freed at exit
  return *s;
}

size_t RoundUp8(size_t N) { return (N + 7) & ~size_t(7); }

}  // namespace

struct TXMLNodeArena::TBlock {
  std::atomic<int64_t> Live{kOpenBias};
};

namespace {
void DropLive(TXMLNodeArena::TBlock* B, int64_t N);
}
static_assert(sizeof(std::atomic<int64_t>) <= kNodeHeader);
static_assert(alignof(TXMLTag) <= kNodeHeader && alignof(TXMLAttribute) <= kNodeHeader &&
              alignof(TXMLCData) <= kNodeHeader);

TXMLNodeArena::~TXMLNodeArena() { Retire(); }

TXMLNodeArena::TScope::TScope(TXMLNodeArena* Arena) : FPrevious(tActiveArena) { tActiveArena = Arena; }

TXMLNodeArena::TScope::~TScope() { tActiveArena = FPrevious; }

TXMLNodeArena* TXMLNodeArena::Active() { return tActiveArena; }

void TXMLNodeArena::Retire() {
  if (!FBlock) return;
  TBlock* b = FBlock;
  FBlock = nullptr;
  DropLive(b, kOpenBias - FCount);
}

void* TXMLNodeArena::Allocate(size_t Size) {
  size_t need = kNodeHeader + RoundUp8(Size);
#if defined(__SANITIZE_ADDRESS__) || FOT_HAS_ASAN
  // AddressSanitizer watches each node of its own only when it comes from the heap.
  constexpr bool kHeapOnly = true;
#else
  constexpr bool kHeapOnly = false;
#endif
  if (kHeapOnly || Size > kMaxArenaNode) {
    auto* h = static_cast<char*>(::operator new(need));
    *reinterpret_cast<TBlock**>(h) = nullptr;
    return h + kNodeHeader;
  }
  if (!FBlock || FUsed + need > kBlockSize) {
    Retire();
    void* raw = SpareBlocks().Take();
    if (!raw) raw = ::operator new(kBlockSize);
    FBlock = new (raw) TBlock;
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    FUsed = kBlockHeader;
    FCount = 0;
  }
  char* h = reinterpret_cast<char*>(FBlock) + FUsed;
  FUsed += need;
  ++FCount;
  *reinterpret_cast<TBlock**>(h) = FBlock;
  return h + kNodeHeader;
}

namespace {

// Frees of nodes of one block in a row (a tree, mostly) are counted here and
// reach the block's count in one step: an atomic step per node costs more
// than the rest of the free.
struct TFreeBatch {
  TXMLNodeArena::TBlock* Block;
  int64_t Pending;
  bool Dead;  // the thread is ending: no more batching
};
thread_local TFreeBatch tFreeBatch{nullptr, 0, false};

void FlushFreeBatch() {
  TFreeBatch& f = tFreeBatch;
  if (!f.Block) return;
  TXMLNodeArena::TBlock* b = f.Block;
  int64_t n = f.Pending;
  f.Block = nullptr;
  f.Pending = 0;
  DropLive(b, n);
}

struct TFreeBatchFlusher {
  ~TFreeBatchFlusher() {
    FlushFreeBatch();
    tFreeBatch.Dead = true;
  }
};
thread_local TFreeBatchFlusher tFreeBatchFlusher;

}  // namespace

void TXMLNodeArena::Free(void* P) noexcept {
  if (!P) return;
  char* h = static_cast<char*>(P) - kNodeHeader;
  TBlock* b = *reinterpret_cast<TBlock**>(h);
  if (!b) {
    ::operator delete(h);
    return;
  }
  TFreeBatch& f = tFreeBatch;
  if (f.Dead) {
    DropLive(b, 1);
    return;
  }
  if (f.Block == b) {
    ++f.Pending;
    return;
  }
  FlushFreeBatch();
  (void)&tFreeBatchFlusher;  // registers the flush at thread exit
  f.Block = b;
  f.Pending = 1;
}

void TXMLNodeArena::FlushThreadFrees() { FlushFreeBatch(); }

int64_t TXMLNodeArena::LiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }

namespace {

void DropLive(TXMLNodeArena::TBlock* B, int64_t N) {
  if (B->Live.fetch_sub(N, std::memory_order_acq_rel) == N) {
    B->~TBlock();
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    SpareBlocks().Give(B);
  }
}

}  // namespace

// ---- TXMLNode ----------------------------------------------------------------

void* TXMLNode::operator new(size_t Size) {
  if (TXMLNodeArena* a = tActiveArena) return a->Allocate(Size);
  auto* h = static_cast<char*>(::operator new(kNodeHeader + Size));
  *reinterpret_cast<void**>(h) = nullptr;
  return h + kNodeHeader;
}

void* TXMLNode::operator new(size_t Size, TXMLExtra Extra) { return TXMLNode::operator new(Size + Extra.Bytes); }

TXMLNode::TXMLNode(WideString AName, int32_t ANodeType) : FNodeType(ANodeType) {
  StripInPlace(AName);
  AdoptName(std::move(AName));
}

TXMLNode::TXMLNode(std::string_view AName, int32_t ANodeType, TXMLUtf8) : FNodeType(ANodeType) {
  if (const WideString* shared = XMLSharedName(AName)) {
    FName = shared;
    return;
  }
  auto* own = new WideString;
  XMLDecodeUtf8(AName, *own);
  FName = own;
  FOwnsName = true;
}

void TXMLNode::AdoptName(WideString AName) {
  const WideString* shared = XMLSharedName(std::u16string_view(AName));
  if (shared) {
    UseSharedName(shared);
  } else if (FOwnsName) {
    *const_cast<WideString*>(FName) = std::move(AName);
  } else {
    FName = new WideString(std::move(AName));
    FOwnsName = true;
  }
}

void TXMLNode::SetName(WideString Value) {
  StripInPlace(Value);
  AdoptName(std::move(Value));
}

WideString TXMLNode::BuildXML(int32_t Level, bool Pretty) const { return WideString(); }

void TXMLNode::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  Out += BuildXML(Level, Pretty);
}

// ---- TXMLCData ---------------------------------------------------------------

namespace {
const WideString* TextNodeName(bool CData) {
  static const WideString* text = new WideString(u"#TEXT");
  static const WideString* cdata = new WideString(u"#CDATA");
  return CData ? cdata : text;
}
}  // namespace

TXMLCData::TXMLCData(bool AIsCDATA, TLazyTag) : TXMLNode(TextNodeName(AIsCDATA), xntText), FIsCDATA(AIsCDATA) {}

TXMLCData::TXMLCData(bool AIsCDATA) : TXMLCData(AIsCDATA, TLazyTag{}) {}

TXMLCData::TXMLCData(WideString AText, bool AIsCDATA) : TXMLCData(AIsCDATA, TLazyTag{}) {
  SetText(std::move(AText));
}

TXMLCData* TXMLCData::CreateLazy(std::string_view AText, bool AIsCDATA) {
  auto* c = new (TXMLExtra{AText.size()}) TXMLCData(AIsCDATA, TLazyTag{});
  c->Keep(reinterpret_cast<char*>(c) + sizeof(TXMLCData), AText);
  return c;
}

WideString TXMLCData::PlainText() const { return CopyOf(Raw()); }

WideString TXMLCData::GetText() const {
  WideString r = PlainText();
  NormalizeXMLLineBreaksInPlace(r);
  return r;
}

// A "]]>" inside the text is kept as it is: the serializer splits the CDATA
// section around it, so the text survives and cannot end the section early.
void TXMLCData::SetText(WideString Value) {
  StripInPlace(Value);
  SetWide(std::move(Value));
}

void TXMLCData::SetIsCDATA(bool Value) {
  FIsCDATA = Value;
  UseSharedName(TextNodeName(Value));
}

void TXMLCData::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  const WideString& text = Text();
  if (FIsCDATA) {
    Out += u"<![CDATA[";
    size_t from = 0;
    for (;;) {
      size_t p = text.find(u"]]>", from);
      if (p == WideString::npos) break;
      // "]]" closes this section, ">" opens the next one.
      Out.append(text, from, p + 2 - from);
      Out += u"]]><![CDATA[>";
      from = p + 3;
    }
    Out.append(text, from, WideString::npos);
    Out += u"]]>";
  } else if (NeedsEscape(text, false)) {
    Out += XmlEscape(text, false, false, true);
  } else {
    Out += text;
  }
}

WideString TXMLCData::BuildXML(int32_t Level, bool Pretty) const {
  WideString r;
  AppendXML(r, Level, Pretty);
  return r;
}

// ---- TXMLAttribute -----------------------------------------------------------

TXMLAttribute::TXMLAttribute(WideString AName, WideString AValue)
    : TXMLNode(std::move(AName), xntAttribute) {
  SetValue(std::move(AValue));
}

TXMLAttribute* TXMLAttribute::CreateLazy(std::string_view AName, std::string_view AValue) {
  auto* a = new (TXMLExtra{AValue.size()}) TXMLAttribute(AName, TXMLUtf8{});
  a->Keep(reinterpret_cast<char*>(a) + sizeof(TXMLAttribute), AValue);
  return a;
}

WideString TXMLAttribute::GetValue() const {
  // A value not read before is decoded straight into the answer.
  WideString r = CopyOf(Raw());
  NormalizeXMLLineBreaksInPlace(r);
  return r;
}

void TXMLAttribute::SetValue(WideString AValue) {
  StripInPlace(AValue);
  SetWide(std::move(AValue));
}

void TXMLAttribute::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  const WideString& value = Value();
  Out += *FName;
  Out += u"=\"";
  if (NeedsEscape(value, true)) Out += XmlEscapeAll(value);
  else Out += value;
  Out += u'"';
}

WideString TXMLAttribute::BuildXML(int32_t Level, bool Pretty) const {
  WideString r;
  AppendXML(r, Level, Pretty);
  return r;
}

// ---- TXMLAttrList ------------------------------------------------------------

TXMLAttribute* TXMLAttrList::Find(const WideString& Name) const {
  for (TXMLAttribute* a : FItems)
    if (XMLSameName(a->Name(), Name)) return a;
  return nullptr;
}
