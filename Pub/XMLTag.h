// The element of the XML tree, its lists and the serializer.  Every XMPP
// stanza, web-API request and reply, skin description and stored list is one
// of these trees; GetXML is the exact text that goes to the peers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Pub/XMLNode.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

class TXMLTag;
class TXPLite;

// A parse failure, with the parser's error code.
class EInvalidXML : public Exception {
public:
  EInvalidXML(WideString Msg, uint8_t ACode) : Exception(std::move(Msg)), Code(ACode) {}
  uint8_t Code = 0;
};

class TXMLTagListEnumerator {
public:
  explicit TXMLTagListEnumerator(const class TXMLTagList* AList) : FList(AList) {}
  bool MoveNext();
  TXMLTag* GetCurrent() const;

private:
  const TXMLTagList* FList;
  int FIndex = -1;
};

// A list of elements.  Query results never own their tags.
class TXMLTagList : public TObject {
public:
  TXMLTagList(TObject* AOwner, bool AOwnsItems);
  ~TXMLTagList() override;

  TObject* Owner() const { return FOwner; }
  bool OwnsItems() const { return FOwnsItems; }

  int Add(TXMLTag* Tag);
  // Appends a new unnamed tag and returns it.
  TXMLTag* AddNew();
  // Removes without freeing; returns the tag, or nullptr when it is not listed.
  TXMLTag* Extract(TXMLTag* Tag);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index out of range.
  TXMLTag* GetTag(int Index) const;
  TXMLTag* operator[](int Index) const { return GetTag(Index); }
  int IndexOf(const TXMLTag* Tag) const;
  // Without Append the list is cleared first; with DeepCopy every source tag
  // is copied into a new tag, else the same tags are added.
  void Assign(const TXMLTagList* Source, bool Append, bool DeepCopy);

  TXMLTagListEnumerator GetEnumerator() const { return TXMLTagListEnumerator(this); }
  std::vector<TXMLTag*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TXMLTag*>::const_iterator end() const { return FItems.end(); }

private:
  TObject* FOwner;
  bool FOwnsItems;
  std::vector<TXMLTag*> FItems;
};

class TXMLTag final : public TXMLNode {
public:
  explicit TXMLTag(WideString AName = WideString());
  TXMLTag(WideString AName, TXMLClean) : TXMLNode(std::move(AName), xntElement, TXMLClean{}) {}
  TXMLTag(std::string_view AName, TXMLUtf8) : TXMLNode(AName, xntElement, TXMLUtf8{}) {}
  // Frees the whole subtree without recursion, so deep trees cannot
  // exhaust the stack.
  ~TXMLTag() override;

  // A copy of Source under an empty name, then AssignTag.
  static std::unique_ptr<TXMLTag> CreateCopy(const TXMLTag* Source);
  // An element with one text child holding Text (added even when empty).
  static std::unique_ptr<TXMLTag> CreateWithData(WideString AName, WideString Text);

  TXMLTag* AsTag() override { return this; }
  const TXMLTag* AsTag() const override { return this; }

  // ---- structure ----
  TXMLTag* Parent() const { return FParent; }
  bool RemoveEmpty() const { return FRemoveEmpty; }
  void SetRemoveEmpty(bool Value) { FRemoveEmpty = Value; }

  TXMLTag* AddTag(WideString AName);
  TXMLTag* AddTag(WideString AName, TXMLClean);
  TXMLTag* AddTag(std::string_view AName, TXMLUtf8);
  // The tag becomes a child of this one; nullptr is ignored.
  TXMLTag* AddTagObject(std::unique_ptr<TXMLTag> Tag);
  TXMLTag* AddTagNS(WideString AName, const WideString& Namespace);
  // The child is returned also when Text is empty (it then has no text).
  TXMLTag* AddBasicTag(WideString AName, WideString Text, bool AsCDATA = false);
  TXMLCData* AddCData(WideString Text, bool AsCDATA = false);
  TXMLCData* AddCData(WideString Text, bool AsCDATA, TXMLClean);
  TXMLCData* AddCData(std::string_view Text, bool AsCDATA, TXMLUtf8);
  TXMLTag* ForceTag(const WideString& AName);
  void RemoveNode(TXMLNode* Node);
  // Every child element of that name (ignoring case, not trimmed), last first.
  void RemoveTag(const WideString& AName);
  void ClearTags();
  void ClearCData();
  void AssignTag(const TXMLTag* Source);

  TXMLNodeList* GetNodes() { return &FNodes; }
  const TXMLNodeList* GetNodes() const { return &FNodes; }
  int NodeCount() const { return FNodes.Count(); }
  int AttributeCount() const { return FAttributes.Count(); }
  bool IsEmpty() const { return FAttributes.Count() == 0 && FNodes.Count() == 0; }
  TXMLAttrList* GetAttributes() { return &FAttributes; }
  const TXMLAttrList* GetAttributes() const { return &FAttributes; }

  // ---- lookups (direct child elements) ----
  // Name is trimmed of blanks and control characters and compared ignoring case.
  TXMLTag* GetFirstTag(const WideString& AName) const;
  bool TagExists(const WideString& AName) const { return GetFirstTag(AName) != nullptr; }
  TXMLTag* GetTagIndexed(const WideString& AName, int N) const;
  // The tag's own list, rebuilt on every call; never freed by the caller.
  TXMLTagList* ChildTags();
  std::unique_ptr<TXMLTagList> QueryTags(const WideString& AName) const;
  // Matching children, then the matches below the other children; the
  // descendants of a match are not searched.
  std::unique_ptr<TXMLTagList> QueryTagsDeep(const WideString& AName, bool FirstOnly) const;

  // ---- XPath-lite ----
  std::unique_ptr<TXMLTagList> QueryXPTags(const WideString& Path);
  TXMLTag* QueryXPLiteTag(TXPLite* Matcher);
  TXMLTag* QueryXPTag(const WideString& Path);

  // ---- attributes ----
  WideString GetAttribute(const WideString& AName) const;
  void SetAttribute(WideString AName, WideString Value);
  WideString GetNamespace() const { return GetAttribute(u"xmlns"); }
  void SetNamespace(const WideString& Value) { SetAttribute(u"xmlns", Value); }
  WideString GetChildAttribute(const WideString& Child, const WideString& AName) const;
  void SetChildAttribute(const WideString& Child, const WideString& AName, const WideString& Value);

  // ---- text ----
  WideString GetData() const;
  void SetData(const WideString& Text);
  WideString GetBasicText(const WideString& AName) const;
  WideString GetBasicTextDef(const WideString& AName, const WideString& Default) const;
  WideString GetChildBasicText(const WideString& A, const WideString& B) const;
  void SetBasicText(const WideString& AName, const WideString& Text);

  // ---- output ----
  WideString BuildXML(int32_t Level, bool Pretty) const override;
  void AppendXML(WideString& Out, int32_t Level, bool Pretty) const override;
  // The compact form, as it goes to the peers.
  WideString GetXML() const { return BuildXML(0, false); }
  // The same in UTF-8, as the wire and the web API take it (lone surrogates
  // become U+FFFD, as with WideToUtf8).
  UTF8String GetXMLUtf8() const;

private:
  // Appends the start of T (through its attributes and, when it has no child
  // element, its whole content); returns whether T's children follow.
  static bool AppendOpen(WideString& Out, const TXMLTag* T, int32_t Level, bool Pretty);
  bool HasChildTag() const;
  void ForgetCached(const TXMLNode* Node);

  // First, so it fits in the room the node leaves at its end.
  bool FRemoveEmpty = true;
  TXMLAttrList FAttributes;
  TXMLNodeList FNodes;
  std::unique_ptr<TXMLTagList> FChildTags;
  TXMLTag* FParent = nullptr;
};
