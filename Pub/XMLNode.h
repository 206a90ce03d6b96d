// Nodes of the XML tree: the base node, text (plain or CDATA) and attributes,
// and the owning lists that hold them.  Elements are TXMLTag (XMLTag.h).
#pragma once

#include <cstdint>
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

class TXMLNode : public TObject {
public:
  TXMLNode(WideString AName, int32_t ANodeType);

  const WideString& Name() const { return FName; }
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
  WideString FName;
  int32_t FNodeType;
};

// A text child, plain or CDATA.
class TXMLCData : public TXMLNode {
public:
  explicit TXMLCData(bool AIsCDATA = false);
  TXMLCData(WideString AText, bool AIsCDATA);  // CreateText

  // The stored text, as it was set.
  const WideString& Text() const { return FText; }
  // The text with every lone LF or lone CR turned into CR LF.
  WideString GetText() const;
  // Stores the text without its control characters.
  void SetText(WideString Value);

  bool IsCDATA() const { return FIsCDATA; }
  void SetIsCDATA(bool Value);

  void AppendXML(WideString& Out, int32_t Level, bool Pretty) const override;
  WideString BuildXML(int32_t Level, bool Pretty) const override;

private:
  WideString FText;
  bool FIsCDATA;
};

class TXMLAttribute : public TXMLNode {
public:
  TXMLAttribute(WideString AName, WideString AValue);

  const WideString& Value() const { return FValue; }
  // The value with line breaks normalised to CR LF.
  WideString GetValue() const;
  void SetValue(WideString AValue);

  void AppendXML(WideString& Out, int32_t Level, bool Pretty) const override;
  WideString BuildXML(int32_t Level, bool Pretty) const override;

private:
  WideString FValue;
};

// An owning list of nodes; removing or clearing frees them.  Kept small (no
// root object of its own): every element holds two.
template <class T>
class TXMLOwnedList {
public:
  TXMLOwnedList() = default;
  TXMLOwnedList(const TXMLOwnedList&) = delete;
  TXMLOwnedList& operator=(const TXMLOwnedList&) = delete;
  ~TXMLOwnedList() { Clear(); }

  int Add(T* Item) {
    FItems.push_back(Item);
    return static_cast<int>(FItems.size()) - 1;
  }
  void Clear() {
    std::vector<T*> items;
    items.swap(FItems);
    for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  // nullptr for an index out of range.
  T* GetItem(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)] : nullptr;
  }
  int IndexOf(const T* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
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
    T* item = FItems[static_cast<size_t>(Index)];
    FItems.erase(FItems.begin() + Index);
    delete item;
  }
  // Hands every item to the caller, who frees them.
  std::vector<T*> TakeAll() {
    std::vector<T*> items;
    items.swap(FItems);
    return items;
  }

  typename std::vector<T*>::const_iterator begin() const { return FItems.begin(); }
  typename std::vector<T*>::const_iterator end() const { return FItems.end(); }

protected:
  std::vector<T*> FItems;
};

class TXMLNodeList : public TXMLOwnedList<TXMLNode> {};

class TXMLAttrList : public TXMLOwnedList<TXMLAttribute> {
public:
  // The first attribute whose name equals Name ignoring case, or nullptr.
  TXMLAttribute* Find(const WideString& Name) const;
};

// A lone LF or a lone CR becomes CR LF.
WideString NormalizeXMLLineBreaks(const WideString& S);
