/*
 * Turns a tree of TKey nodes, each with its values, into line-based text and reads such text back.
 * WriteHive walks the tree depth first, and every key line carries the full path from the root, so
 * nesting needs no closing marks. ParseHive takes the text line by line through a TLine cursor; a
 * key line picks the current key, and the value lines after it fill that key. The TKey methods do
 * the look-up and editing, with names matched through their upper-case form. Reader and writer
 * must change together, since what one emits the other has to accept.
 */
#include "platform/win/RegistryFile.h"

#include <cctype>
#include <cstdio>
#include <set>

#include "platform/rtl/StrUtils.h"

namespace fotreg {

namespace {

// The first line of the text must equal this exactly; ParseHive refuses everything else before it
// looks at a key.
constexpr std::string_view Header = "FOTARIN REGISTRY 1";

// These types have a readable form of their own. Any other type is written by its number in the
// hex form.
enum : DWORD { kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7, kQword = 11 };

bool NameIs(const WideString& A, std::u16string_view B) { return A.size() == B.size() && WideSameText(A, B); }

// ---- writing --------------------------------------------------------------

void PutQuoted(std::string& Out, std::u16string_view S) {
  Out += '"';
  for (size_t i = 0; i < S.size(); ++i) {
    char16_t c = S[i];
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF;
    if (c == '"' || c == '\\') {
      Out += '\\';
      Out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF && !pair)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      Out += buf;
    } else if (pair) {
      // Both halves must be converted together to give one four-byte sequence; the extra step then
      // passes over the low half.
      Out += WideToUtf8(S.substr(i, 2));
      ++i;
    } else {
      Out += WideToUtf8(S.substr(i, 1));
    }
  }
  Out += '"';
}

// The UTF-16 units of Data when it is whole units.
bool Units(const std::vector<uint8_t>& Data, std::u16string& Out) {
  if (Data.size() % 2) return false;
  Out.resize(Data.size() / 2);
  // The low byte comes first: 41 00 gives 0x0041.
  for (size_t i = 0; i < Out.size(); ++i) Out[i] = static_cast<char16_t>(Data[2 * i] | (Data[2 * i + 1] << 8));
  return true;
}

// A string value: units ending in their only zero.
bool AsString(const std::vector<uint8_t>& Data, std::u16string& S) {
  // A string without its zero, or with another zero inside, is refused here so that PutValue falls
  // back to hex and no byte is lost.
  if (!Units(Data, S) || S.empty() || S.back() != 0) return false;
  S.pop_back();
  return S.find(char16_t(0)) == std::u16string::npos;
}

// A list: non-empty strings, each with its zero, and a closing zero.
bool AsList(const std::vector<uint8_t>& Data, std::vector<std::u16string>& L) {
  std::u16string s;
  // The shortest list is one character, its own zero and the closing zero, so an empty list fails
  // and is kept as hex.
  if (!Units(Data, s) || s.size() < 3 || s[s.size() - 1] != 0 || s[s.size() - 2] != 0) return false;
  size_t start = 0;
  // The closing zero is left out of the loop. For a 0 b 0 0 the index runs from 0 to 3 and yields
  // "a" and "b"; a zero right at the start of an entry would mean an empty string.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != 0) continue;
    if (i == start) return false;
    L.emplace_back(s.substr(start, i - start));
    start = i + 1;
  }
  return true;
}

// Picks the readable form only when it can be turned back into exactly the same bytes; data that
// does not fit its declared type goes out as hex. A type 4 value of three bytes 01 02 03 becomes
// "hex 4 x010203".
void PutValue(std::string& Out, const TValue& V) {
  Out += "  value ";
  PutQuoted(Out, V.Name);
  std::u16string s;
  std::vector<std::u16string> list;
  if ((V.Type == kSz || V.Type == kExpandSz) && AsString(V.Data, s)) {
    Out += V.Type == kSz ? " sz " : " expand ";
    PutQuoted(Out, s);
  } else if (V.Type == kMultiSz && AsList(V.Data, list)) {
    Out += " multi";
    for (auto& e : list) {
      Out += ' ';
      PutQuoted(Out, e);
    }
  } else if ((V.Type == kDword && V.Data.size() == 4) || (V.Type == kQword && V.Data.size() == 8)) {
    uint64_t n = 0;
    // Runs from the last byte to the first because the data is little-endian: 2C 01 00 00 gives
    // 300.
    for (size_t i = V.Data.size(); i-- > 0;) n = n << 8 | V.Data[i];
    Out += V.Type == kDword ? " dword " : " qword ";
    Out += std::to_string(n);
  } else {
    // The leading x keeps a word on the line even when the value has no bytes, which HexBytes
    // needs.
    Out += " hex " + std::to_string(V.Type) + " x";
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : V.Data) {
      Out += digits[b >> 4];
      Out += digits[b & 15];
    }
  }
  Out += '\n';
}

// Path is one stack shared by the whole recursion: a name is pushed before its sub-key is written
// and popped afterwards. It holds pointers into the tree, so the tree must not change meanwhile.
// The root's own line has a time and no names.
void PutKey(std::string& Out, const TKey& K, std::vector<const WideString*>& Path) {
  Out += "key " + std::to_string(K.WriteTime);
  for (const WideString* n : Path) {
    Out += ' ';
    PutQuoted(Out, *n);
  }
  Out += '\n';
  for (const TValue& v : K.Values) PutValue(Out, v);
  for (auto& [order, sub] : K.Subkeys) {
    Path.push_back(&sub->Name);
    PutKey(Out, *sub, Path);
    Path.pop_back();
  }
}

// ---- reading --------------------------------------------------------------

class TLine {
public:
  explicit TLine(std::string_view S) : FS(S) {}
  bool AtEnd() {
    Skip();
    return FP >= FS.size();
  }
  // A word of letters and digits.
  bool Word(std::string_view& W) {
    Skip();
    size_t b = FP;
    while (FP < FS.size() && (std::isalnum(static_cast<unsigned char>(FS[FP])))) ++FP;
    W = FS.substr(b, FP - b);
    return !W.empty();
  }
  bool Number(uint64_t& N, uint64_t Max) {
    std::string_view w;
    // The largest 64-bit number has 20 digits, so longer words are refused, even those padded with
    // zeros.
    if (!Word(w) || w.size() > 20) return false;
    N = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return false;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, so N never overflows. With Max 4294967295 and N 429496729, a
      // next digit 5 passes, while 6 lowers the bound to 429496728 and fails.
      if (N > (Max - d) / 10) return false;
      N = N * 10 + d;
    }
    return true;
  }
  // A quoted string of at most Max units; Error says why it is not one.
  bool Quoted(std::u16string& Out, size_t Max, std::string& Error) {
    Skip();
    Out.clear();
    if (FP >= FS.size() || FS[FP] != '"') return Fail(Error, "a quoted string expected");
    ++FP;
    for (;;) {
      if (FP >= FS.size()) return Fail(Error, "unterminated string");
      unsigned char c = static_cast<unsigned char>(FS[FP]);
      if (c == '"') {
        ++FP;
        // Strings end at a blank or the end of the line.
        if (FP < FS.size() && FS[FP] != ' ') return Fail(Error, "text after a string");
        return true;
      }
      if (c < 0x20 || c == 0x7F) return Fail(Error, "control character inside a string");
      if (c == '\\') {
        if (FP + 1 >= FS.size()) return Fail(Error, "unterminated string");
        char e = FS[FP + 1];
        if (e == '"' || e == '\\') {
          Out += static_cast<char16_t>(e);
          FP += 2;
        } else if (e == 'u') {
          // The escape is six characters long, backslash and u included.
          if (FP + 6 > FS.size()) return Fail(Error, "bad \\u escape");
          unsigned v = 0;
          for (size_t i = FP + 2; i < FP + 6; ++i) {
            int d = Hex(FS[i]);
            if (d < 0) return Fail(Error, "bad \\u escape");
            v = v * 16 + static_cast<unsigned>(d);
          }
          // Any unit is let through, even zero or half a surrogate pair, since PutQuoted writes
          // such units this way. Callers that cannot take a zero check for it themselves.
          Out += static_cast<char16_t>(v);
          FP += 6;
        } else {
          return Fail(Error, "unknown escape");
        }
      } else if (c < 0x80) {
        Out += static_cast<char16_t>(c);
        ++FP;
      } else if (!Utf8(Out)) {
        return Fail(Error, "text that is not UTF-8");
      }
      // Checked after each character, so an overlong string stops early instead of being collected
      // whole.
      if (Out.size() > Max) return Fail(Error, "string too long");
    }
  }
  // "x" and hex digit pairs.
  bool HexBytes(std::vector<uint8_t>& Out, std::string& Error) {
    std::string_view w;
    if (!Word(w) || w[0] != 'x') return Fail(Error, "hex bytes expected");
    w.remove_prefix(1);
    if (w.size() % 2) return Fail(Error, "odd number of hex digits");
    if (w.size() / 2 > MaxValueBytes) return Fail(Error, "value too large");
    Out.resize(w.size() / 2);
    for (size_t i = 0; i < Out.size(); ++i) {
      int h = Hex(w[2 * i]), l = Hex(w[2 * i + 1]);
      if (h < 0 || l < 0) return Fail(Error, "bad hex digit");
      Out[i] = static_cast<uint8_t>(h * 16 + l);
    }
    return true;
  }

private:
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool Fail(std::string& Error, const char* Why) {
    Error = Why;
    return false;
  }
  void Skip() {
    while (FP < FS.size() && FS[FP] == ' ') ++FP;
  }
  // One strictly formed UTF-8 sequence (no overlong forms, no surrogates).
  bool Utf8(std::u16string& Out) {
    unsigned char c = static_cast<unsigned char>(FS[FP]);
    size_t n;
    uint32_t cp, min;
    // The lead byte gives the length. C0, C1 and anything above F4 cannot start a valid sequence;
    // min later catches overlong three- and four-byte forms such as E0 80 80.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07, min = 0x10000;
    else return false;
    if (FP + n > FS.size()) return false;
    for (size_t i = 1; i < n; ++i) {
      unsigned char t = static_cast<unsigned char>(FS[FP + i]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // Splits a code point beyond 16 bits into a surrogate pair: 1F600 less 10000 is F600, which
      // gives D83D and DE00.
      cp -= 0x10000;
      Out += static_cast<char16_t>(0xD800 + (cp >> 10));
      Out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      Out += static_cast<char16_t>(cp);
    }
    FP += n;
    return true;
  }

  // Only a view, so the text must outlive the TLine.
  std::string_view FS;
  size_t FP = 0;
};

void PutUnits(std::vector<uint8_t>& Data, std::u16string_view S) {
  for (char16_t c : S) {
    Data.push_back(static_cast<uint8_t>(c & 0xFF));
    Data.push_back(static_cast<uint8_t>(c >> 8));
  }
}

// Rebuilds the bytes that PutValue started from. V must come in with empty Data, as bytes are
// appended to it.
bool ParseValue(TLine& L, TValue& V, std::string& Error) {
  if (!L.Quoted(V.Name, MaxValueName, Error)) return false;
  std::string_view kind;
  if (!L.Word(kind)) {
    Error = "value type expected";
    return false;
  }
  std::u16string s;
  if (kind == "sz" || kind == "expand") {
    V.Type = kind == "sz" ? kSz : kExpandSz;
    // One unit less than the limit leaves room for the zero added below.
    if (!L.Quoted(s, MaxValueBytes / 2 - 1, Error)) return false;
    if (s.find(char16_t(0)) != std::u16string::npos) {
      Error = "zero inside a string value";
      return false;
    }
    PutUnits(V.Data, s);
    PutUnits(V.Data, std::u16string(1, 0));
  } else if (kind == "multi") {
    V.Type = kMultiSz;
    size_t total = 0;
    // The body runs before the end is tested, so a list needs at least one string.
    do {
      if (!L.Quoted(s, MaxValueBytes / 2, Error)) return false;
      if (s.empty() || s.find(char16_t(0)) != std::u16string::npos) {
        Error = "empty string or zero in a list";
        return false;
      }
      // Counts units with each string's zero, and is checked before the bytes are added.
      total += s.size() + 1;
      if (total * 2 > MaxValueBytes) {
        Error = "value too large";
        return false;
      }
      PutUnits(V.Data, s);
      PutUnits(V.Data, std::u16string(1, 0));
    } while (!L.AtEnd());
    PutUnits(V.Data, std::u16string(1, 0));
  } else if (kind == "dword" || kind == "qword") {
    bool dw = kind == "dword";
    V.Type = dw ? kDword : kQword;
    uint64_t n;
    if (!L.Number(n, dw ? 0xFFFFFFFFull : UINT64_MAX)) {
      Error = "bad number";
      return false;
    }
    // Lowest byte first, the reverse of the loop in PutValue: 300 becomes 2C 01 00 00.
    for (int i = 0; i < (dw ? 4 : 8); ++i) V.Data.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else if (kind == "hex") {
    uint64_t t;
    if (!L.Number(t, 0xFFFFFFFFull)) {
      Error = "bad value type";
      return false;
    }
    V.Type = static_cast<DWORD>(t);
    if (!L.HexBytes(V.Data, Error)) return false;
  } else {
    Error = "unknown value type";
    return false;
  }
  if (!L.AtEnd()) {
    Error = "text after the value";
    return false;
  }
  return true;
}

}  // namespace

// The map key for sub-keys. "Software" and "SOFTWARE" give the same one, so they cannot stand side
// by side.
WideString KeyOrder(std::u16string_view Name) { return WideUpperCase(Name); }

TKey* TKey::Subkey(std::u16string_view Name) const {
  auto it = Subkeys.find(KeyOrder(Name));
  return it == Subkeys.end() ? nullptr : it->second.get();
}

// The result points into Values itself; do not hold it across a change to them.
TValue* TKey::Value(std::u16string_view Name) {
  for (TValue& v : Values)
    if (NameIs(v.Name, Name)) return &v;
  return nullptr;
}

TKey* TKey::AddSubkey(std::u16string_view Name, bool& Created) {
  // Indexing makes an empty slot when the name is new, which is how creation is noticed. An
  // existing key keeps the spelling it was first given.
  auto& slot = Subkeys[KeyOrder(Name)];
  Created = !slot;
  if (!slot) {
    slot = std::make_unique<TKey>();
    slot->Name = WideString(Name);
  }
  return slot.get();
}

// The parent owns its sub-keys, so everything below the removed one goes too, and pointers to
// those keys become invalid.
bool TKey::RemoveSubkey(std::u16string_view Name) { return Subkeys.erase(KeyOrder(Name)) > 0; }

bool TKey::RemoveValue(std::u16string_view Name) {
  for (auto it = Values.begin(); it != Values.end(); ++it)
    if (NameIs(it->Name, Name)) {
      Values.erase(it);
      return true;
    }
  return false;
}

// The key itself counts, so one without sub-keys gives 1.
size_t TKey::CountKeys() const {
  size_t n = 1;
  for (auto& [o, k] : Subkeys) n += k->CountKeys();
  return n;
}

// Fills Root directly, so it should come in empty, and after a failure it may hold part of the
// file.
bool ParseHive(std::string_view Text, TKey& Root, std::string& Error) {
  if (Text.size() > MaxFileBytes) {
    Error = "file larger than 64 MiB";
    return false;
  }
  // The root is counted from the start.
  size_t pos = 0, lineNo = 0, keys = 1;
  TKey* current = nullptr;
  std::set<const TKey*> listed;
  std::string why;
  auto fail = [&](const std::string& Why) {
    Error = "line " + std::to_string(lineNo) + ": " + Why;
    return false;
  };
  while (pos < Text.size()) {
    size_t eol = Text.find('\n', pos);
    // A last line without a line feed is still read; pos then lies past the end and the loop
    // stops.
    if (eol == std::string_view::npos) eol = Text.size();
    std::string_view line = Text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNo == 1) {
      if (line != Header) return fail("not a registry file of this system");
      continue;
    }
    TLine l(line);
    // The AtEnd test comes first so that front is not called on an empty line. A comment needs its
    // # in the first column.
    if (l.AtEnd() || line.front() == '#') continue;
    std::string_view word;
    if (!l.Word(word)) return fail("key or value expected");
    if (word == "key") {
      uint64_t time;
      if (!l.Number(time, UINT64_MAX)) return fail("bad write time");
      TKey* k = &Root;
      size_t depth = 0;
      bool created = false;
      while (!l.AtEnd()) {
        std::u16string name;
        if (!l.Quoted(name, MaxKeyName, why)) return fail(why);
        // A backslash separates names in the paths that callers pass, so a name containing one
        // could not be reached.
        if (name.empty() || name.find(u'\\') != std::u16string::npos || name.find(char16_t(0)) != std::u16string::npos)
          return fail("bad key name");
        if (++depth > MaxDepth) return fail("keys nested too deep");
        // Parents missing so far are made on the way. They are not marked as listed, so their own
        // line may still follow, and only keys really created add to the count.
        k = k->AddSubkey(name, created);
        if (created && ++keys > MaxKeys) return fail("too many keys");
      }
      // A key listed twice would mix two sets of values.
      if (!listed.insert(k).second) return fail("key listed twice");
      k->WriteTime = time;
      current = k;
    } else if (word == "value") {
      if (!current) return fail("value before any key");
      TValue v;
      if (!ParseValue(l, v, why)) return fail(why);
      if (current->Value(v.Name)) return fail("value listed twice");
      if (current->Values.size() >= MaxValuesPerKey) return fail("too many values in a key");
      current->Values.push_back(std::move(v));
    } else {
      return fail("key or value expected");
    }
  }
  // Empty text never enters the loop, so the missing first line has to be caught here.
  if (lineNo == 0) {
    Error = "empty file";
    return false;
  }
  return true;
}

std::string WriteHive(const TKey& Root) {
  std::string out(Header);
  out += '\n';
  std::vector<const WideString*> path;
  PutKey(out, Root, path);
  return out;
}

}  // namespace fotreg
