// Nodes of the XML tree: the base node, text (plain or CDATA) and attributes,
// and the owning lists that hold them.  Elements are TXMLTag (XMLTag.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlTypes.h"

// Node types.
enum : int32_t {
  xntElement = 1,
  xntAttribute = 2,
  xntText = 3,
};

class TXMLTag;

// Marks text that is known to hold no control characters (the parser's:
// the XML grammar admits none), so the constructors need not look.
struct TXMLClean {};
// The same for valid UTF-8 from the parser, decoded straight into the node.
struct TXMLUtf8 {};

// Valid UTF-8 to UTF-16 into Out (its buffer is reused).
void XMLDecodeUtf8(std::string_view S, WideString& Out);

// Element and attribute names come from a small vocabulary and are shared:
// one string per distinct name for the whole process, never freed.  These
// answer nullptr for a name that is not shared (too long, or once the table
// is full); such a name belongs to its node.  The UTF-8 form takes valid
// UTF-8 from a parser; the wide form a name already stripped.
const WideString* XMLSharedName(std::string_view Utf8);
const WideString* XMLSharedName(std::u16string_view Name);

// Blocks that a parser carves its nodes from: one allocation for many nodes,
// and the nodes of one stanza side by side in memory.  A block goes back to
// the heap when its last node is freed, on whichever thread that happens.
// While a scope is active on a thread, every node that thread makes comes
// from the arena.
class TXMLNodeArena {
public:
  TXMLNodeArena() = default;
  ~TXMLNodeArena();
  TXMLNodeArena(const TXMLNodeArena&) = delete;
  TXMLNodeArena& operator=(const TXMLNodeArena&) = delete;

  class TScope {
  public:
    explicit TScope(TXMLNodeArena* Arena);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

  private:
    TXMLNodeArena* FPrevious;
  };

  void* Allocate(size_t Size);
  // Frees memory from Allocate or from the heap path of TXMLNode.
  static void Free(void* P) noexcept;

  // The arena active on the calling thread, or nullptr.
  static TXMLNodeArena* Active();
  // Frees are counted per thread and applied a block at a time; this applies
  // the calling thread's now (a thread's count is applied when it ends).
  static void FlushThreadFrees();
  // Blocks taken from the heap and not yet given back, in the whole process.
  static int64_t LiveBlocks();

  struct TBlock;

private:
  void Retire();

  TBlock* FBlock = nullptr;
  size_t FUsed = 0;
  int64_t FCount = 0;  // nodes carved from the current block
};

// Room for Bytes more after a node, in the same allocation.
struct TXMLExtra {
  size_t Bytes;
};

class TXMLNode : public TObject {
public:
  static void* operator new(size_t Size);
  static void* operator new(size_t Size, TXMLExtra Extra);
  static void operator delete(void* P) noexcept { TXMLNodeArena::Free(P); }
  static void operator delete(void* P, TXMLExtra) noexcept { TXMLNodeArena::Free(P); }

  TXMLNode(WideString AName, int32_t ANodeType);
  TXMLNode(WideString AName, int32_t ANodeType, TXMLClean) : FNodeType(ANodeType) { AdoptName(std::move(AName)); }
  TXMLNode(std::string_view AName, int32_t ANodeType, TXMLUtf8);
  ~TXMLNode() override {
    if (FOwnsName) delete FName;
  }
  TXMLNode(const TXMLNode&) = delete;
  TXMLNode& operator=(const TXMLNode&) = delete;

  const WideString& Name() const { return *FName; }
  // Names lose their control characters.
  void SetName(WideString Value);
  int32_t NodeType() const { return FNodeType; }

  // The node as XML text; the base node writes nothing.
  virtual WideString BuildXML(int32_t Level, bool Pretty) const;
  // Appends BuildXML's output to Out (the serializer's fast path).
  virtual void AppendXML(WideString& Out, int32_t Level, bool Pretty) const;

  // The element behind this node, or nullptr for other node kinds.
  virtual TXMLTag* AsTag() { return nullptr; }
  virtual const TXMLTag* AsTag() const { return nullptr; }

protected:
  // A node under a name that lives as long as the program.
  TXMLNode(const WideString* SharedName, int32_t ANodeType) : FName(SharedName), FNodeType(ANodeType) {}
  // A name already stripped becomes the node's: shared when it can be.
  void AdoptName(WideString AName);
  // A shared name (or one that lives as long as the program).
  void UseSharedName(const WideString* AName) {
    if (FOwnsName) delete FName;
    FName = AName;
    FOwnsName = false;
  }

  const WideString* FName = nullptr;
  int32_t FNodeType;
  bool FOwnsName = false;
};

// A value or a text.  The ones a parser reads stay in UTF-8 just after
// their node until somebody reads them (most of a stanza is never looked at);
// once read or set, the text lives on the heap.  So an unread or empty one
// takes two words, and a tree is read by one thread at a time.
class TXMLLazyText {
public:
  TXMLLazyText() = default;
  ~TXMLLazyText() { delete FWide; }
  TXMLLazyText(const TXMLLazyText&) = delete;
  TXMLLazyText& operator=(const TXMLLazyText&) = delete;

  bool Pending() const { return FPending; }
  uint32_t Size() const { return FSize; }

protected:
  // Raw is the room just after the node.
  void Keep(char* Raw, std::string_view Utf8) {
    if (!Utf8.empty()) std::memcpy(Raw, Utf8.data(), Utf8.size());
    FSize = static_cast<uint32_t>(Utf8.size());
    FPending = true;
  }
  // The text, decoded from Raw first while that is pending.
  const WideString& Wide(const char* Raw) const {
    if (FPending) {
      XMLDecodeUtf8(std::string_view(Raw, FSize), Slot());
      FPending = false;
    }
    return FWide ? *FWide : NoText();
  }
  // Valid UTF-8 decoded now.
  void SetUtf8(std::string_view Utf8) {
    FPending = false;
    if (!Utf8.empty() || FWide) XMLDecodeUtf8(Utf8, Slot());
  }
  void SetWide(WideString Value) {
    FPending = false;
    if (FWide) *FWide = std::move(Value);
    else if (!Value.empty()) FWide = new WideString(std::move(Value));
  }
  bool TextEmpty() const { return FPending ? FSize == 0 : !FWide || FWide->empty(); }
  // A copy of the text: decoded from Raw while that is still pending (and left so).
  WideString CopyOf(const char* Raw) const {
    if (!FPending) return FWide ? *FWide : WideString();
    WideString r;
    XMLDecodeUtf8(std::string_view(Raw, FSize), r);
    return r;
  }

private:
  static const WideString& NoText() {
    static const WideString* e = new WideString;
    return *e;
  }
  WideString& Slot() const {
    if (!FWide) FWide = new WideString;
    return *FWide;
  }

  mutable WideString* FWide = nullptr;
  uint32_t FSize = 0;
  mutable bool FPending = false;
};

// A text child, plain or CDATA.
class TXMLCData final : public TXMLNode, private TXMLLazyText {
public:
  explicit TXMLCData(bool AIsCDATA = false);
  TXMLCData(WideString AText, bool AIsCDATA);  // CreateText
  TXMLCData(WideString AText, bool AIsCDATA, TXMLClean) : TXMLCData(AIsCDATA, TLazyTag{}) {
    SetWide(std::move(AText));
  }
  TXMLCData(std::string_view AText, bool AIsCDATA, TXMLUtf8) : TXMLCData(AIsCDATA, TLazyTag{}) { SetUtf8(AText); }
  // Valid UTF-8 from a parser, kept as it is until read.
  static TXMLCData* CreateLazy(std::string_view AText, bool AIsCDATA);

  // The stored text, as it was set.
  const WideString& Text() const { return Wide(Raw()); }
  // The text with every lone LF or lone CR turned into CR LF.
  WideString GetText() const;
  // A copy of the text as it was set.
  WideString PlainText() const;
  // Stores the text without its control characters.
  void SetText(WideString Value);

  bool IsCDATA() const { return FIsCDATA; }
  void SetIsCDATA(bool Value);

  void AppendXML(WideString& Out, int32_t Level, bool Pretty) const override;
  WideString BuildXML(int32_t Level, bool Pretty) const override;

private:
  struct TLazyTag {};
  TXMLCData(bool AIsCDATA, TLazyTag);
  const char* Raw() const { return reinterpret_cast<const char*>(this) + sizeof(TXMLCData); }

  bool FIsCDATA;
};

class TXMLAttribute final : public TXMLNode, private TXMLLazyText {
public:
  TXMLAttribute(WideString AName, WideString AValue);
  TXMLAttribute(WideString AName, WideString AValue, TXMLClean)
      : TXMLNode(std::move(AName), xntAttribute, TXMLClean{}) {
    SetWide(std::move(AValue));
  }
  TXMLAttribute(std::string_view AName, std::string_view AValue, TXMLUtf8)
      : TXMLNode(AName, xntAttribute, TXMLUtf8{}) {
    SetUtf8(AValue);
  }

  // Name decoded now, the value (valid UTF-8 from a parser) when first read.
  static TXMLAttribute* CreateLazy(std::string_view AName, std::string_view AValue);

  const WideString& Value() const { return Wide(Raw()); }
  bool ValueEmpty() const { return TextEmpty(); }
  // The value with line breaks normalised to CR LF.
  WideString GetValue() const;
  void SetValue(WideString AValue);
  void SetValue(WideString AValue, TXMLClean) { SetWide(std::move(AValue)); }

  void AppendXML(WideString& Out, int32_t Level, bool Pretty) const override;
  WideString BuildXML(int32_t Level, bool Pretty) const override;

private:
  TXMLAttribute(std::string_view AName, TXMLUtf8) : TXMLNode(AName, xntAttribute, TXMLUtf8{}) {}
  const char* Raw() const { return reinterpret_cast<const char*>(this) + sizeof(TXMLAttribute); }
};

// A vector of pointers with room for N inside: most elements have one or two
// children and one attribute, and a tree holds many elements.  (GCC cannot
// see that an index past the inline room only occurs with the heap in use.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
template <class T, uint32_t N>
class TXMLPtrVec {
public:
  TXMLPtrVec() = default;
  TXMLPtrVec(const TXMLPtrVec&) = delete;
  TXMLPtrVec& operator=(const TXMLPtrVec&) = delete;
  ~TXMLPtrVec() {
    if (FCap > N) delete[] FHeap;
  }

  uint32_t size() const { return FSize; }
  T* operator[](uint32_t I) const { return FCap > N ? FHeap[I] : FInline[I]; }
  T* const* begin() const { return Data(); }
  T* const* end() const { return Data() + FSize; }
  void push_back(T* P) {
    if (FSize == FCap) Grow(FCap * 2 < 4 ? 4 : FCap * 2);
    Data()[FSize++] = P;
  }
  void reserve(uint32_t Count) {
    if (Count > FCap) Grow(Count);
  }
  void erase(uint32_t I) {
    T** d = Data();
    for (uint32_t k = I + 1; k < FSize; ++k) d[k - 1] = d[k];
    --FSize;
  }
  void clear() { FreeBuffer(); }
  // Empties the vector; the items are the caller's.
  void MoveTo(std::vector<T*>& Out) {
    Out.insert(Out.end(), begin(), end());
    FreeBuffer();
  }

private:
  T** Data() { return FCap > N ? FHeap : FInline; }
  T* const* Data() const { return FCap > N ? FHeap : FInline; }
  void Grow(uint32_t Count) {
    T** d = new T*[Count];
    T** old = Data();
    for (uint32_t k = 0; k < FSize; ++k) d[k] = old[k];
    if (FCap > N) delete[] FHeap;
    FHeap = d;
    FCap = Count;
  }
  void FreeBuffer() {
    if (FCap > N) delete[] FHeap;
    for (uint32_t k = 0; k < N; ++k) FInline[k] = nullptr;
    FCap = N;
    FSize = 0;
  }

  union {
    T* FInline[N] = {};
    T** FHeap;
  };
  uint32_t FSize = 0;
  uint32_t FCap = N;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// An owning list of nodes; removing or clearing frees them.  Kept small (no
// root object of its own): every element holds two.
template <class T, uint32_t N>
class TXMLOwnedList {
public:
  TXMLOwnedList() = default;
  TXMLOwnedList(const TXMLOwnedList&) = delete;
  TXMLOwnedList& operator=(const TXMLOwnedList&) = delete;
  ~TXMLOwnedList() { Clear(); }

  int Add(T* Item) {
    FItems.push_back(Item);
    return Count() - 1;
  }
  void Reserve(int Count) {
    if (Count > 0) FItems.reserve(static_cast<uint32_t>(Count));
  }
  void Clear() {
    for (uint32_t i = FItems.size(); i > 0; --i) delete FItems[i - 1];
    FItems.clear();
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  // nullptr for an index out of range.
  T* GetItem(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[static_cast<uint32_t>(Index)] : nullptr;
  }
  int IndexOf(const T* Item) const {
    for (uint32_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == Item) return static_cast<int>(i);
    return -1;
  }
  // Frees the item; returns its former index, -1 when it was not listed.
  int Remove(T* Item) {
    int i = IndexOf(Item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Frees the item at Index; an index out of range does nothing.
  void Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    T* item = FItems[static_cast<uint32_t>(Index)];
    FItems.erase(static_cast<uint32_t>(Index));
    delete item;
  }
  // Hands every item to the caller (appended to Out), who frees them.
  void MoveTo(std::vector<T*>& Out) { FItems.MoveTo(Out); }
  // The same, item by item to Take, last first.
  template <class F>
  void ReleaseEachFromLast(F&& Take) {
    for (uint32_t i = FItems.size(); i > 0; --i) Take(FItems[i - 1]);
    FItems.clear();
  }

  T* const* begin() const { return FItems.begin(); }
  T* const* end() const { return FItems.end(); }

protected:
  TXMLPtrVec<T, N> FItems;
};

class TXMLNodeList : public TXMLOwnedList<TXMLNode, 2> {};

// Room for four attributes inside: a chat message carries from, to, type and id.
class TXMLAttrList : public TXMLOwnedList<TXMLAttribute, 4> {
public:
  // The first attribute whose name equals Name ignoring case, or nullptr.
  TXMLAttribute* Find(const WideString& Name) const;
};

// A lone LF or a lone CR becomes CR LF.
WideString NormalizeXMLLineBreaks(const WideString& S);
void NormalizeXMLLineBreaksInPlace(WideString& S);

// WideSameName (case ignored, each side up to a NUL), with ASCII names
// compared here without a call: names are looked up on every stanza.
bool XMLSameName(std::u16string_view A, std::u16string_view B);
