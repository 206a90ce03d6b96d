/*
 * Builds, searches, edits and writes out an XML tree in which a TXMLTag owns its attributes and an
 * ordered list of child nodes, while a TXMLTagList holds tag pointers and frees them only when
 * told to own them. Methods that add a child tag also set its FParent, which AssignTag climbs to
 * notice a copy into its own source. ChildTags keeps a second, non-owning list of the child tags,
 * so removing a tag must also drop it there. Freeing, copying, deep search and output keep their
 * own work lists, so a deep tree costs heap and not call stack. Output runs from GetXMLUtf8
 * through GetXML and BuildXML to AppendXML, which has AppendOpen write each start tag.
 */
#include "Pub/XMLTag.h"

#include <typeinfo>
#include <utility>

#include "Pub/StrCommon.h"
#include "Pub/XPLite.h"
#include "platform/rtl/StrUtils.h"

namespace {

bool SameName(const WideString& A, const WideString& B) { return XMLSameName(A, B); }

// Covers the space and every control character below it, so tab, CR and LF count; a no-break space
// (U+00A0) does not.
bool IsTrimmed(char16_t C) { return C <= 32; }

void AppendIndent(WideString& Out, int32_t Level, bool Pretty) {
  if (Pretty && Level > 0) Out.append(static_cast<size_t>(Level), u'\t');
}

}  // namespace

// ---- TXMLTagListEnumerator ---------------------------------------------------

bool TXMLTagListEnumerator::MoveNext() {
  // FIndex starts at -1, before the first tag, so MoveNext must succeed once before GetCurrent;
  // until then GetTag gets -1 and raises. At the end FIndex stays on the last tag.
  if (FIndex + 1 >= FList->Count()) return false;
  ++FIndex;
  return true;
}

TXMLTag* TXMLTagListEnumerator::GetCurrent() const { return FList->GetTag(FIndex); }

// ---- TXMLTagList -------------------------------------------------------------

TXMLTagList::TXMLTagList(TObject* AOwner, bool AOwnsItems) : FOwner(AOwner), FOwnsItems(AOwnsItems) {}

TXMLTagList::~TXMLTagList() { Clear(); }

int TXMLTagList::Add(TXMLTag* Tag) {
  FItems.push_back(Tag);
  return Count() - 1;
}

// The new tag is freed with the list only if the list owns its items; otherwise the caller has to
// free it.
TXMLTag* TXMLTagList::AddNew() {
  auto* t = new TXMLTag();
  Add(t);
  return t;
}

// Takes out the first entry only, so a tag that was added twice stays listed once.
TXMLTag* TXMLTagList::Extract(TXMLTag* Tag) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (*it == Tag) {
      FItems.erase(it);
      return Tag;
    }
  return nullptr;
}

void TXMLTagList::Clear() {
  std::vector<TXMLTag*> items;
  // The items leave the list before the first delete, so FItems is already empty while destructors
  // run.
  items.swap(FItems);
  if (FOwnsItems)
    for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
}

TXMLTag* TXMLTagList::GetTag(int Index) const {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  return FItems[static_cast<size_t>(Index)];
}

int TXMLTagList::IndexOf(const TXMLTag* Tag) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == Tag) return static_cast<int>(i);
  return -1;
}

void TXMLTagList::Assign(const TXMLTagList* Source, bool Append, bool DeepCopy) {
  if (Source == this) {
    if (Append && !DeepCopy) {
      // A vector may not insert a range of its own elements, since growing would invalidate the
      // iterators; hence the temporary copy.
      std::vector<TXMLTag*> same = FItems;
      FItems.insert(FItems.end(), same.begin(), same.end());
    } else if (DeepCopy) {
      std::vector<TXMLTag*> old = FItems;
      std::vector<TXMLTag*> copies;
      // Copy before clearing: on an owning list Clear deletes the very tags being copied.
      for (TXMLTag* t : old) copies.push_back(TXMLTag::CreateCopy(t).release());
      if (!Append) Clear();
      FItems.insert(FItems.end(), copies.begin(), copies.end());
    }
    return;
  }
  if (!Append) Clear();
  if (!Source) return;
  for (TXMLTag* t : *Source) {
    if (DeepCopy) {
      auto* copy = new TXMLTag();
      copy->AssignTag(t);
      Add(copy);
    } else {
      Add(t);
    }
  }
}

// ---- TXMLTag: construction ---------------------------------------------------

namespace {

// Nodes waiting to be freed: a small tree needs no heap for the list.
class TPendingNodes {
public:
  // FMore is used only while FInline is full, and Pop empties FMore first, so the two together act
  // as one stack: the 33rd node goes to FMore and is the first to come out.
  void Push(TXMLNode* N) {
    if (FCount < kInline) FInline[FCount++] = N;
    else FMore.push_back(N);
  }
  TXMLNode* Pop() {
    if (!FMore.empty()) {
      TXMLNode* n = FMore.back();
      FMore.pop_back();
      // The nodes of a large tree are far apart in memory by the time they go:
      // ask for the next ones while this one is freed.
      size_t k = FMore.size();
      // The check keeps the index from wrapping below zero: with 9 nodes left it fetches FMore[0],
      // with 8 it fetches nothing.
      if (k > kAhead) __builtin_prefetch(FMore[k - 1 - kAhead]);
      return n;
    }
    return FCount ? FInline[--FCount] : nullptr;
  }

private:
  static constexpr size_t kInline = 32;
  static constexpr size_t kAhead = 8;
  TXMLNode* FInline[kInline];
  size_t FCount = 0;
  std::vector<TXMLNode*> FMore;
};

// Frees nodes and their subtrees without recursion, so deep trees cannot
// exhaust the stack: each tag is deleted once its children have moved to the
// work list.  They are pushed last first, so nodes go in the order a parser
// made them, which is their order in memory.
void FreeNodes(TPendingNodes& Pending) {
  while (TXMLNode* n = Pending.Pop()) {
    if (TXMLTag* t = n->AsTag()) {
      t->GetNodes()->ReleaseEachFromLast([&](TXMLNode* c) { Pending.Push(c); });
      // The tag has no children by now, so its destructor returns at once and does not start a
      // nested FreeNodes.
      delete t;
    } else {
      delete n;
    }
  }
}

void FreeNodes(TXMLNodeList& Nodes) {
  TPendingNodes pending;
  Nodes.ReleaseEachFromLast([&](TXMLNode* c) { pending.Push(c); });
  FreeNodes(pending);
}

}  // namespace

TXMLTag::TXMLTag(WideString AName) : TXMLNode(std::move(AName), xntElement) {}

TXMLTag::~TXMLTag() {
  if (FNodes.Count() == 0) return;
  FreeNodes(FNodes);
}

// A null Source gives an unnamed, empty tag, not nullptr.
std::unique_ptr<TXMLTag> TXMLTag::CreateCopy(const TXMLTag* Source) {
  auto t = std::make_unique<TXMLTag>();
  t->AssignTag(Source);
  return t;
}

std::unique_ptr<TXMLTag> TXMLTag::CreateWithData(WideString AName, WideString Text) {
  auto t = std::make_unique<TXMLTag>(std::move(AName));
  t->AddCData(std::move(Text), false);
  return t;
}

// ---- TXMLTag: structure ------------------------------------------------------

TXMLTag* TXMLTag::AddTag(WideString AName) {
  auto* t = new TXMLTag(std::move(AName));
  t->FParent = this;
  FNodes.Add(t);
  return t;
}

TXMLTag* TXMLTag::AddTag(WideString AName, TXMLClean) {
  auto* t = new TXMLTag(std::move(AName), TXMLClean{});
  t->FParent = this;
  FNodes.Add(t);
  return t;
}

TXMLTag* TXMLTag::AddTag(std::string_view AName, TXMLUtf8) {
  // The unique_ptr keeps hold of the tag until the list has taken it, so an exception from Add
  // does not leak it.
  std::unique_ptr<TXMLTag> t(new TXMLTag(AName, TXMLUtf8{}));
  t->FParent = this;
  FNodes.Add(t.get());
  return t.release();
}

TXMLTag* TXMLTag::AddTagObject(std::unique_ptr<TXMLTag> Tag) {
  if (!Tag) return nullptr;
  // Ownership passes from the unique_ptr to FNodes here; the returned pointer is only for further
  // use by the caller.
  TXMLTag* t = Tag.release();
  t->FParent = this;
  FNodes.Add(t);
  return t;
}

TXMLTag* TXMLTag::AddTagNS(WideString AName, const WideString& Namespace) {
  TXMLTag* t = AddTag(std::move(AName));
  // An empty Namespace adds no attribute, because a new tag starts with FRemoveEmpty set.
  t->SetAttribute(u"xmlns", Namespace);
  return t;
}

TXMLTag* TXMLTag::AddBasicTag(WideString AName, WideString Text, bool AsCDATA) {
  TXMLTag* t = AddTag(std::move(AName));
  if (!Text.empty()) t->AddCData(std::move(Text), AsCDATA);
  return t;
}

TXMLCData* TXMLTag::AddCData(WideString Text, bool AsCDATA) {
  auto* c = new TXMLCData(std::move(Text), AsCDATA);
  FNodes.Add(c);
  return c;
}

TXMLCData* TXMLTag::AddCData(WideString Text, bool AsCDATA, TXMLClean) {
  auto* c = new TXMLCData(std::move(Text), AsCDATA, TXMLClean{});
  FNodes.Add(c);
  return c;
}

TXMLCData* TXMLTag::AddCData(std::string_view Text, bool AsCDATA, TXMLUtf8) {
  std::unique_ptr<TXMLCData> c(TXMLCData::CreateLazy(Text, AsCDATA));
  FNodes.Add(c.get());
  return c.release();
}

TXMLTag* TXMLTag::ForceTag(const WideString& AName) {
  TXMLTag* t = GetFirstTag(AName);
  return t ? t : AddTag(AName);
}

// Keeps the list handed out by ChildTags from pointing at a removed child. That list therefore
// shrinks while a caller walks it and removes tags, which matters for indexes and iterators.
void TXMLTag::ForgetCached(const TXMLNode* Node) {
  if (FChildTags && Node->AsTag()) FChildTags->Extract(const_cast<TXMLTag*>(Node->AsTag()));
}

void TXMLTag::RemoveNode(TXMLNode* Node) {
  if (!Node) return;
  int i = FNodes.IndexOf(Node);
  if (i < 0) return;
  // Has to come before Delete, because it still calls Node->AsTag().
  ForgetCached(Node);
  FNodes.Delete(i);
}

void TXMLTag::RemoveTag(const WideString& AName) {
  // Counting down keeps the indexes still to be visited valid after a Delete.
  for (int i = FNodes.Count() - 1; i >= 0; --i) {
    TXMLNode* n = FNodes.GetItem(i);
    if (n->AsTag() && SameName(n->Name(), AName)) {
      ForgetCached(n);
      FNodes.Delete(i);
    }
  }
}

void TXMLTag::ClearTags() {
  // The cached list goes first, since FreeNodes is about to delete the tags it points to. The name
  // of this tag is kept.
  if (FChildTags) FChildTags->Clear();
  FreeNodes(FNodes);
  FAttributes.Clear();
}

// Text nodes are never in FChildTags, so no ForgetCached is needed here.
void TXMLTag::ClearCData() {
  for (int i = FNodes.Count() - 1; i >= 0; --i)
    if (FNodes.GetItem(i)->NodeType() == xntText) FNodes.Delete(i);
}

// Merges into this tag without clearing it: the name is replaced, attributes are set over those
// present, and child tags are added after the existing ones. A caller that wants a plain copy
// starts from an empty tag, as CreateCopy does.
void TXMLTag::AssignTag(const TXMLTag* Source) {
  if (!Source) return;
  // Copying a tag into itself or into its own subtree would chase its own
  // growing copy; take a snapshot first.
  for (const TXMLTag* p = this; p; p = p->FParent)
    if (p == Source) {
      // The snapshot has no parent and is not this tag, so the nested AssignTag passes the
      // ancestor check and goes straight to copying.
      std::unique_ptr<TXMLTag> snapshot = CreateCopy(Source);
      AssignTag(snapshot.get());
      return;
    }
  // Each pair is (source, target); targets are filled one at a time, which
  // keeps every tag's own order: name, namespace, children, attributes.
  std::vector<std::pair<const TXMLTag*, TXMLTag*>> work{{Source, this}};
  while (!work.empty()) {
    // The pair is copied out before pop_back, as a reference into the vector would dangle.
    auto [src, dst] = work.back();
    work.pop_back();
    dst->SetName(src->Name());
    // Setting xmlns ahead of the others puts it first in a fresh copy: attributes id, xmlns become
    // xmlns, id. The later loop over all attributes finds it present and only sets its value
    // again.
    WideString ns = src->GetAttribute(u"xmlns");
    if (!ns.empty()) dst->SetAttribute(u"xmlns", ns);
    std::vector<std::pair<const TXMLTag*, TXMLTag*>> children;
    for (const TXMLNode* n : src->FNodes) {
      // Child tags are created here, in document order, so they keep their place among their
      // siblings; only their contents wait for a later round.
      if (const TXMLTag* t = n->AsTag()) children.emplace_back(t, dst->AddTag(t->Name()));
      else if (n->NodeType() == xntText) dst->SetData(static_cast<const TXMLCData*>(n)->Text());
    }
    for (const TXMLAttribute* a : src->FAttributes) dst->SetAttribute(a->Name(), a->GetValue());
    // Added in reverse because work is taken from the back: the first child is filled first.
    work.insert(work.end(), children.rbegin(), children.rend());
  }
}

// ---- TXMLTag: lookups --------------------------------------------------------

TXMLTag* TXMLTag::GetFirstTag(const WideString& AName) const { return GetTagIndexed(AName, 0); }

// N counts from zero and goes down only on a name match: for N = 1 the first match lowers it to 0
// and the second is returned. A negative N, or too few matches, gives nullptr.
TXMLTag* TXMLTag::GetTagIndexed(const WideString& AName, int N) const {
  if (N < 0) return nullptr;
  std::u16string_view name(AName);
  while (!name.empty() && IsTrimmed(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsTrimmed(name.back())) name.remove_suffix(1);
  for (TXMLNode* n : FNodes)
    if (TXMLTag* t = n->AsTag())
      if (XMLSameName(t->Name(), name) && N-- == 0) return t;
  return nullptr;
}

// Every call refills the same object, so a list kept from an earlier call changes too.
TXMLTagList* TXMLTag::ChildTags() {
  if (!FChildTags) FChildTags = std::make_unique<TXMLTagList>(this, false);
  FChildTags->Clear();
  for (TXMLNode* n : FNodes)
    if (TXMLTag* t = n->AsTag()) FChildTags->Add(t);
  return FChildTags.get();
}

std::unique_ptr<TXMLTagList> TXMLTag::QueryTags(const WideString& AName) const {
  auto r = std::make_unique<TXMLTagList>(const_cast<TXMLTag*>(this), false);
  WideString name = Trim(AName);
  for (TXMLNode* n : FNodes)
    if (TXMLTag* t = n->AsTag())
      if (SameName(t->Name(), name)) r->Add(t);
  return r;
}

// A tag's matching children are listed before anything deeper: for a holding b(x1) and then x2, a
// search for x from the parent of a gives x2, x1.
std::unique_ptr<TXMLTagList> TXMLTag::QueryTagsDeep(const WideString& AName, bool FirstOnly) const {
  WideString name = Trim(AName);
  std::unique_ptr<TXMLTagList> r = QueryTags(name);
  if (FirstOnly && r->Count() > 0) return r;
  // A walk with its own stack.  Entering a tag lists its matching children
  // (all of them, or only the first with FirstOnly); the search then goes on
  // into its children that do not match.
  struct TFrame {
    const TXMLTag* Tag;
    int Next;
  };
  std::vector<TFrame> stack;
  for (TXMLNode* top : FNodes) {
    const TXMLTag* start = top->AsTag();
    if (!start || SameName(start->Name(), name)) continue;
    stack.assign(1, TFrame{start, 0});
    // Reset for each direct child, so FirstOnly ends the walk of that branch alone; the result can
    // hold one match from each.
    bool found = false;
    // Matching children of the start tag are the first level below it.
    auto enter = [&](const TXMLTag* t) {
      for (TXMLNode* n : t->FNodes)
        if (TXMLTag* c = n->AsTag())
          if (SameName(c->Name(), name)) {
            r->Add(c);
            if (FirstOnly) {
              found = true;
              return;
            }
          }
    };
    enter(start);
    while (!stack.empty() && !found) {
      TFrame& f = stack.back();
      if (f.Next >= f.Tag->FNodes.Count()) {
        stack.pop_back();
        continue;
      }
      // Next moves on before the push below, which may reallocate the stack and leave f dangling.
      const TXMLTag* c = f.Tag->FNodes.GetItem(f.Next++)->AsTag();
      if (!c || SameName(c->Name(), name)) continue;
      enter(c);
      if (!found) stack.push_back(TFrame{c, 0});
    }
  }
  return r;
}

std::unique_ptr<TXMLTagList> TXMLTag::QueryXPTags(const WideString& Path) {
  TXPLite xp(Path);
  return xp.Query(this, false);
}

TXMLTag* TXMLTag::QueryXPLiteTag(TXPLite* Matcher) {
  if (!Matcher) return nullptr;
  std::unique_ptr<TXMLTagList> l = Matcher->Query(this, true);
  // The list is freed on return, but the tag lives on in the tree, since query results do not own
  // their tags.
  return l->Count() > 0 ? l->GetTag(0) : nullptr;
}

TXMLTag* TXMLTag::QueryXPTag(const WideString& Path) {
  TXPLite xp(Path);
  return QueryXPLiteTag(&xp);
}

// ---- TXMLTag: attributes -----------------------------------------------------

WideString TXMLTag::GetAttribute(const WideString& AName) const {
  TXMLAttribute* a = FAttributes.Find(AName);
  return a ? a->GetValue() : WideString();
}

// With FRemoveEmpty set an empty Value means no attribute: an existing one is removed and a
// missing one is not added. Without the flag the empty value is stored.
void TXMLTag::SetAttribute(WideString AName, WideString Value) {
  TXMLAttribute* a = FAttributes.Find(AName);
  if (a) {
    if (Value.empty() && FRemoveEmpty) FAttributes.Remove(a);
    else a->SetValue(std::move(Value));
  } else if (!(Value.empty() && FRemoveEmpty)) {
    FAttributes.Add(new TXMLAttribute(std::move(AName), std::move(Value)));
  }
}

WideString TXMLTag::GetChildAttribute(const WideString& Child, const WideString& AName) const {
  TXMLTag* t = GetFirstTag(Child);
  return t ? t->GetAttribute(AName) : WideString();
}

void TXMLTag::SetChildAttribute(const WideString& Child, const WideString& AName,
                                const WideString& Value) {
  // ForceTag creates a missing child even when Value is empty.
  ForceTag(Child)->SetAttribute(AName, Value);
}

// ---- TXMLTag: text -----------------------------------------------------------

WideString TXMLTag::GetData() const {
  // One text child, the common case: its text, trimmed in place.
  const TXMLCData* only = nullptr;
  int texts = 0;
  for (TXMLNode* n : FNodes)
    if (n->NodeType() == xntText) {
      only = static_cast<const TXMLCData*>(n);
      if (++texts > 1) break;
    }
  if (texts == 0) return WideString();
  if (texts == 1) {
    WideString t = only->PlainText();
    // Finds the range to keep, [b, e). For text of blanks only, b runs up to the end and the erase
    // below leaves an empty string.
    size_t b = 0, e = t.size();
    while (b < e && IsTrimmed(t[b])) ++b;
    while (e > b && IsTrimmed(t[e - 1])) --e;
    // The tail goes first, while b still counts from the old start and fewer characters are left
    // to move.
    if (e < t.size()) t.resize(e);
    if (b > 0) t.erase(0, b);
    // Trimming first cannot change the result: CR and LF are trimmed too.
    NormalizeXMLLineBreaksInPlace(t);
    return t;
  }
  // Several text children are joined with one space: a, an element, then b gives "a b", and the
  // final Trim takes off the last space. Text inside child elements is not included.
  WideString r;
  for (TXMLNode* n : FNodes)
    if (n->NodeType() == xntText) {
      r += static_cast<const TXMLCData*>(n)->GetText();
      r += u' ';
    }
  return Trim(r);
}

// Replaces the first text child only; other text children and child elements stay as they are.
void TXMLTag::SetData(const WideString& Text) {
  for (TXMLNode* n : FNodes)
    if (n->NodeType() == xntText) {
      static_cast<TXMLCData*>(n)->SetText(Text);
      return;
    }
  AddCData(Text, false);
}

WideString TXMLTag::GetBasicText(const WideString& AName) const {
  TXMLTag* t = GetFirstTag(AName);
  return t ? t->GetData() : WideString();
}

// Default stands for a missing child only; a child that is present but empty gives an empty
// string.
WideString TXMLTag::GetBasicTextDef(const WideString& AName, const WideString& Default) const {
  TXMLTag* t = GetFirstTag(AName);
  return t ? t->GetData() : Default;
}

WideString TXMLTag::GetChildBasicText(const WideString& A, const WideString& B) const {
  TXMLTag* t = GetFirstTag(A);
  return t ? t->GetBasicText(B) : WideString();
}

void TXMLTag::SetBasicText(const WideString& AName, const WideString& Text) {
  TXMLTag* t = GetFirstTag(AName);
  if (t) {
    // This drops the whole child, with its attributes and own children, and not just its text. The
    // flag of this tag decides, not that of the child.
    if (Text.empty() && FRemoveEmpty) RemoveNode(t);
    else t->SetData(Text);
  } else if (!(Text.empty() && FRemoveEmpty)) {
    AddBasicTag(AName, Text, false);
  }
}

// ---- TXMLTag: output ---------------------------------------------------------

bool TXMLTag::HasChildTag() const {
  for (TXMLNode* n : FNodes)
    if (n->AsTag()) return true;
  return false;
}

bool TXMLTag::AppendOpen(WideString& Out, const TXMLTag* T, int32_t Level, bool Pretty) {
  AppendIndent(Out, Level, Pretty);
  Out += u'<';
  Out += *T->FName;
  for (const TXMLAttribute* a : T->FAttributes) {
    Out += u' ';
    a->AppendXML(Out, Level, Pretty);
  }
  // Three shapes: no nodes gives <a/>, text alone gives <a>text</a> on one line, and with a child
  // element only the start tag is written. In the last case the true result obliges the caller to
  // write the children and the end tag.
  if (T->FNodes.Count() == 0) {
    Out += u"/>";
  } else if (!T->HasChildTag()) {
    Out += u'>';
    for (const TXMLNode* n : T->FNodes) n->AppendXML(Out, Level + 1, Pretty);
    Out += u"</";
    Out += *T->FName;
    Out += u'>';
  } else {
    // This line break does not depend on Pretty, so it is part of the compact text too.
    Out += u">\r\n";
    return true;
  }
  if (Pretty) Out += u"\r\n";
  return false;
}

void TXMLTag::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  // An explicit stack instead of recursion: trees from outside can be deep.
  struct TFrame {
    const TXMLTag* Tag;
    int Next;
    int32_t Level;
  };
  std::vector<TFrame> stack;
  // False means the tag is already written in full, so the loop below has nothing to do.
  if (AppendOpen(Out, this, Level, Pretty)) stack.push_back({this, 0, Level});
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (f.Next < f.Tag->FNodes.Count()) {
      // Next and level are taken from f before any push, since the push may move the frames and f
      // must not be used after it.
      const TXMLNode* n = f.Tag->FNodes.GetItem(f.Next++);
      int32_t level = f.Level + 1;
      const TXMLTag* t = n->AsTag();
      // A tag of a derived class may write itself its own way.
      if (t && typeid(*t) == typeid(TXMLTag)) {
        if (AppendOpen(Out, t, level, Pretty)) stack.push_back({t, 0, level});
      } else if (t) {
        Out += t->BuildXML(level, Pretty);
      } else {
        n->AppendXML(Out, level, Pretty);
      }
    } else {
      // All children are out, so the end tag goes at the level of its start tag.
      AppendIndent(Out, f.Level, Pretty);
      Out += u"</";
      Out += *f.Tag->FName;
      Out += u'>';
      if (Pretty) Out += u"\r\n";
      stack.pop_back();
    }
  }
}

UTF8String TXMLTag::GetXMLUtf8() const {
  WideString w = GetXML();
  size_t n = w.size();
  // The exact length first: a buffer of the largest size would be cleared
  // for nothing, three bytes a character.
  size_t bytes = 0;
  // These tests must match those of the writing loop below exactly: the second pass writes through
  // a bare pointer, and a count too low would run past the buffer.
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = w[i];
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) bytes += 4, ++i;
    else bytes += 3;
  }
  UTF8String r;
  r.resize(bytes);
  char* o = r.data();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = w[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 10000 + F400 + 200
      // = 1F600 (hex), written as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    // A surrogate without its partner gets here; U+FFFD also takes three bytes, which is what the
    // first pass counted for it.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  r.resize(static_cast<size_t>(o - r.data()));
  return r;
}

WideString TXMLTag::BuildXML(int32_t Level, bool Pretty) const {
  WideString r;
  AppendXML(r, Level, Pretty);
  return r;
}
