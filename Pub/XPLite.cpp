/*
 * Compiles a path text into steps and uses them to test or select XML tags. TXPLite::Parse cuts
 * the text at slashes outside quotation marks; TXPMatch reads a name and predicates from each
 * piece. MatchStep turns one context tag and one step into the tags that pass. Query chains it
 * forward and collects the last step's tags, while Matches demands that every branch reach the
 * last step. The string lists hold plain pointers, so their owners delete the objects before
 * clearing.
 */
#include "Pub/XPLite.h"

#include "platform/rtl/StrUtils.h"

namespace {

// The value as 8-bit text with ASCII letters lowered, as the comparison wants.
AnsiString FoldValue(const WideString& S) {
  // One character from 0x80 up sends the whole value through WideToAnsi and LowerCase. Both sides
  // of a comparison come through here, so the two routes must fold ASCII letters alike.
  bool ascii = true;
  for (char16_t c : S)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  AnsiString r;
  if (ascii) {
    r.reserve(S.size());
    for (char16_t c : S) r += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return r;
  }
  return LowerCase(WideToAnsi(S));
}

}  // namespace

// ---- TXPPredicate ------------------------------------------------------------

TXPPredicate::TXPPredicate(WideString AAttribute, WideString AValue, uint8_t AKind)
    : FAttribute(std::move(AAttribute)), FValue(std::move(AValue)), FKind(AKind) {
  // Folded once here: filters run on every stanza.
  FWant = FoldValue(FValue);
  // "Bot*" leaves "bot" in FWant with FPrefix set. A value of just "*" leaves FWant empty, which
  // Holds treats as equal to nothing.
  FPrefix = !FWant.empty() && FWant.back() == '*';
  if (FPrefix) FWant.pop_back();
}

bool TXPPredicate::Holds(const TXMLTag* Tag) const {
  switch (FKind) {
    case xpkEquals:
    case xpkNotEquals: {
      AnsiString have = FoldValue(Tag->GetAttribute(FAttribute));
      bool same;
      // Only the first FWant.size() characters are compared: "bot" matches "bot7", while the
      // shorter "bo" compares unequal.
      if (FPrefix) same = !FWant.empty() && have.compare(0, FWant.size(), FWant) == 0;
      else same = have == FWant;
      return FKind == xpkEquals ? same : !same;
    }
    case xpkPresent:
      return !Tag->GetAttribute(FAttribute).empty();
    case xpkAbsent:
      return Tag->GetAttribute(FAttribute).empty();
    // xpkSelect lands here: a selection restricts nothing, so Accepts passes over it.
    default:
      return true;
  }
}

// ---- TXPMatch ----------------------------------------------------------------

TXPMatch::~TXPMatch() {
  for (int i = 0; i < FPredicates.Count(); ++i) delete FPredicates.Objects(i);
}

void TXPMatch::AddPredicate(const WideString& Attribute, const WideString& Value, uint8_t Kind) {
  FPredicates.AddObject(Attribute, new TXPPredicate(Attribute, Value, Kind));
}

TXPPredicate* TXPMatch::GetPredicate(int Index) const {
  if (Index < 0 || Index >= FPredicates.Count()) return nullptr;
  return static_cast<TXPPredicate*>(FPredicates.Objects(Index));
}

// S[I] is "["; on success I is left after the predicate's "]".
bool TXPMatch::ParsePredicate(const WideString& S, size_t& I) {
  size_t n = S.size();
  if (I + 1 >= n) return false;
  char16_t marker = S[I + 1];
  size_t j = I + 2;
  while (j < n && S[j] != '=' && S[j] != ']' && S[j] != '!') ++j;
  if (j >= n) return false;
  WideString attr = S.substr(I + 2, j - (I + 2));
  if (S[j] == ']') {
    if (marker == '@') AddPredicate(attr, WideString(), xpkPresent);
    else if (marker == '!') AddPredicate(attr, WideString(), xpkAbsent);
    I = j + 1;
    return true;
  }
  uint8_t kind = xpkEquals;
  if (S[j] == '!') {
    kind = xpkNotEquals;
    ++j;
  }
  if (j < n && S[j] == '=') ++j;
  if (j >= n) return false;
  ++j;  // the opening quotation mark
  WideString value;
  for (;;) {
    if (j >= n) return false;
    if (S[j] == '"') {
      // A doubled mark stands for one: "a""b" reads as a"b.
      if (j + 1 < n && S[j + 1] == '"') {
        value += u'"';
        j += 2;
        continue;
      }
      break;
    }
    value += S[j++];
  }
  ++j;  // the closing quotation mark
  if (j >= n || S[j] != ']') return false;
  AddPredicate(attr, value, kind);
  I = j + 1;
  return true;
}

void TXPMatch::Parse(const WideString& Step) {
  for (int i = 0; i < FPredicates.Count(); ++i) delete FPredicates.Objects(i);
  FPredicates.Clear();
  FName.clear();
  FDeep = false;
  FBroken = false;
  WideString s = Trim(Step);
  size_t n = s.size();
  // The first character is dropped without a look, so a step must come with its slash: "iq" would
  // be read as "q".
  size_t i = 1;  // the leading slash is skipped
  if (n > 2 && s[0] == '/' && s[1] == '/') {
    FDeep = true;
    i = 2;
  }
  bool bracket = false;
  while (i < n) {
    char16_t c = s[i];
    if (c == '[') {
      bracket = true;
      if (!ParsePredicate(s, i)) {
        FBroken = true;
        break;
      }
    } else if (c == '@') {
      // "/iq@id@type" gives the name "iq" and two selections, id and type.
      size_t j = i + 1;
      while (j < n && s[j] != '@') ++j;
      AddPredicate(s.substr(i + 1, j - i - 1), WideString(), xpkSelect);
      i = j;
    } else {
      if (!bracket) FName += c;
      ++i;
    }
  }
}

bool TXPMatch::Accepts(const TXMLTag* Tag) const {
  if (FBroken) return false;
  if (FName != u"*" && Tag->Name() != FName) return false;
  for (int i = 0; i < FPredicates.Count(); ++i)
    if (!static_cast<TXPPredicate*>(FPredicates.Objects(i))->Holds(Tag)) return false;
  return true;
}

// ---- TXPLite -----------------------------------------------------------------

TXPLite::TXPLite(const WideString& Path) {
  if (!Path.empty()) Parse(Path);
}

TXPLite::~TXPLite() { ClearSteps(); }

void TXPLite::ClearSteps() {
  for (int i = 0; i < FSteps.Count(); ++i) delete FSteps.Objects(i);
  FSteps.Clear();
}

TXPMatch* TXPLite::GetStep(int Index) const {
  if (Index < 0 || Index >= FSteps.Count()) return nullptr;
  return static_cast<TXPMatch*>(FSteps.Objects(Index));
}

void TXPLite::AddStep(const WideString& Text) {
  auto* m = new TXPMatch();
  m->Parse(Text);
  FSteps.AddObject(m->Name(), m);
}

void TXPLite::Parse(const WideString& Path) {
  ClearSteps();
  size_t n = Path.size();
  if (n == 0) return;
  size_t start = 0;
  // The scan starts behind the leading slash or slashes, which stay in the first step because
  // start is 0. "/iq/query/item" is cut at 3 and 9 into "/iq", "/query" and "/item". A lone slash
  // gives no step.
  size_t i = (n > 1 && Path[1] == '/') ? 2 : 1;
  while (i < n) {
    char16_t c = Path[i];
    if (c == '"' || c == '\'') {
      // A slash inside a quoted value does not split the path.  Only the
      // quotation mark closes; a doubled one belongs to the value.
      size_t j = i + 1;
      while (j < n) {
        if (Path[j] == '"') {
          if (j + 1 < n && Path[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      if (j < n) i = j;
      if (i == n - 1) AddStep(Path.substr(start));
    } else if (c == '/') {
      AddStep(Path.substr(start, i - start));
      start = i;
      // Stepping over the second slash keeps it from cutting again; it stays in the next step's
      // text, where TXPMatch::Parse reads it as deep.
      if (i + 1 < n && Path[i + 1] == '/') ++i;
    } else if (i == n - 1) {
      AddStep(Path.substr(start));
    }
    ++i;
  }
}

std::unique_ptr<TXMLTagList> TXPLite::MatchStep(TXMLTag* Tag, int Index, bool FirstOnly) const {
  TXPMatch* m = GetStep(Index);
  auto r = std::make_unique<TXMLTagList>(Tag, false);
  if (!m || !Tag || m->Broken()) return r;
  std::unique_ptr<TXMLTagList> candidates;
  // Deep is tested before Index, so a path that starts with // searches below the tag, not the tag
  // itself. Any other step 0 tests Tag alone, and later steps look at its children.
  if (m->Deep()) {
    candidates = Tag->QueryTagsDeep(m->Name(), FirstOnly);
  } else if (Index == 0) {
    if (m->Accepts(Tag)) r->Add(Tag);
    return r;
  } else if (m->Name() != u"*") {
    candidates = Tag->QueryTags(m->Name());
  } else {
    candidates = std::make_unique<TXMLTagList>(Tag, false);
    for (TXMLNode* n : *Tag->GetNodes())
      if (TXMLTag* t = n->AsTag()) candidates->Add(t);
  }
  for (TXMLTag* t : *candidates)
    if (m->Accepts(t)) r->Add(t);
  return r;
}

std::unique_ptr<TXMLTagList> TXPLite::Query(TXMLTag* Tag, bool FirstOnly) const {
  auto result = std::make_unique<TXMLTagList>(Tag, false);
  if (!Tag) return result;
  // The tags reached so far, in the order found; only the last step writes to result. With no
  // steps the result stays empty, although Matches accepts every tag for such a path.
  std::vector<TXMLTag*> context{Tag};
  int last = FSteps.Count() - 1;
  for (int d = 0; d <= last; ++d) {
    std::vector<TXMLTag*> next;
    for (TXMLTag* t : context) {
      std::unique_ptr<TXMLTagList> found = MatchStep(t, d, FirstOnly);
      for (TXMLTag* f : *found) {
        if (d == last) result->Add(f);
        else next.push_back(f);
      }
    }
    context.swap(next);
    if (FirstOnly && result->Count() > 0) break;
  }
  return result;
}

// Every candidate of a step must lead on to the last step.  A walk with its
// own stack: a path is as long as its text, the thread's stack is not.
bool TXPLite::MatchFrom(TXMLTag* T, int D) const {
  const int last = FSteps.Count() - 1;
  struct TFrame {
    std::unique_ptr<TXMLTagList> Candidates;
    int Next;
    int Depth;
  };
  std::vector<TFrame> stack;
  // Take "/iq/query/item" and an iq with two query children, one without an item: the walk returns
  // false at that child, though Query would still select the other's item.
  stack.push_back({MatchStep(T, D, false), 0, D});
  if (stack.back().Candidates->Count() == 0) return false;
  if (D == last) return true;
  while (!stack.empty()) {
    TFrame& f = stack.back();
    if (f.Next == f.Candidates->Count()) {
      // All of this level's candidates held: the one above holds too.
      stack.pop_back();
      if (!stack.empty()) ++stack.back().Next;
      continue;
    }
    int depth = f.Depth + 1;
    // f points into the vector, so it must not be used after the push below, which may move the
    // frames.
    std::unique_ptr<TXMLTagList> next = MatchStep(f.Candidates->GetTag(f.Next), depth, false);
    if (next->Count() == 0) return false;
    if (depth == last) ++f.Next;
    else stack.push_back({std::move(next), 0, depth});
  }
  return true;
}

bool TXPLite::Matches(TXMLTag* Tag) const {
  // Tested before the null check, so an empty path accepts even a null tag.
  if (FSteps.Count() == 0) return true;
  if (!Tag) return false;
  // The first step names the tag itself: most filters fail right there, and
  // a one-step filter is decided there, without building candidate lists.
  const TXPMatch* first = GetStep(0);
  if (!first->Deep()) {
    if (first->Broken() || !first->Accepts(Tag)) return false;
    if (FSteps.Count() == 1) return true;
  }
  return MatchFrom(Tag, 0);
}
