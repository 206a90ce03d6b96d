// XPath-lite: a small path language over the XML tree.  The event bus
// filters packets with it ("/iq[@id=\"42\"]"), the roster selects children
// with it ("/iq/query/item").  It is not XPath; the rules below are its own.
//
//   /name             the context tag itself (first step) or its children
//   /*                every child
//   //name            tags of that name at any depth below (not inside matches)
//   [@a="v"]          attribute a equals v (ASCII case ignored; v ending in *
//   [@a!="v"]         is a prefix); or does not equal it
//   [@a]  [!a]        attribute present and non-empty; absent or empty
//   @a                an attribute selection, not applied by the matcher
#pragma once

#include <cstdint>
#include <memory>

#include "Pub/XMLTag.h"
#include "platform/rtl/Classes.h"

enum : uint8_t {
  xpkEquals = 0,
  xpkNotEquals = 1,
  xpkPresent = 2,
  xpkAbsent = 3,
  xpkSelect = 4,
};

class TXPPredicate : public TObject {
public:
  TXPPredicate(WideString AAttribute, WideString AValue, uint8_t AKind);

  const WideString& Attribute() const { return FAttribute; }
  const WideString& Value() const { return FValue; }
  uint8_t Kind() const { return FKind; }
  bool Holds(const TXMLTag* Tag) const;

private:
  WideString FAttribute;
  WideString FValue;
  AnsiString FWant;   // the value folded for comparison, without a final "*"
  bool FPrefix;       // the value ends in "*"
  uint8_t FKind;
};

// One step of a path: an element name (or "*") and its predicates.
class TXPMatch : public TObject {
public:
  TXPMatch() = default;
  ~TXPMatch() override;

  // Compiles one step text, which keeps its leading slash (or two).
  void Parse(const WideString& Step);
  void AddPredicate(const WideString& Attribute, const WideString& Value, uint8_t Kind);
  TXPPredicate* GetPredicate(int Index) const;
  int PredicateCount() const { return FPredicates.Count(); }

  const WideString& Name() const { return FName; }
  bool Deep() const { return FDeep; }
  // A predicate whose bracket or quotation never closes: the step selects nothing.
  bool Broken() const { return FBroken; }
  // The name (exact, or "*") and every predicate hold for Tag.
  bool Accepts(const TXMLTag* Tag) const;

private:
  bool ParsePredicate(const WideString& S, size_t& I);

  TWideStringList FPredicates;  // attribute names, each with its TXPPredicate
  WideString FName;
  bool FDeep = false;
  bool FBroken = false;
};

class TXPLite : public TObject {
public:
  explicit TXPLite(const WideString& Path = WideString());
  ~TXPLite() override;

  void Parse(const WideString& Path);
  // An empty path (no steps) matches every tag.
  bool Matches(TXMLTag* Tag) const;
  // The tags the path selects from Tag, in a new list that owns none of them.
  std::unique_ptr<TXMLTagList> Query(TXMLTag* Tag, bool FirstOnly) const;
  std::unique_ptr<TXMLTagList> MatchStep(TXMLTag* Tag, int Index, bool FirstOnly) const;

  int StepCount() const { return FSteps.Count(); }
  TXPMatch* GetStep(int Index) const;

private:
  void ClearSteps();
  void AddStep(const WideString& Text);
  bool MatchFrom(TXMLTag* T, int D) const;

  TWideStringList FSteps;  // step names, each with its TXPMatch
};
