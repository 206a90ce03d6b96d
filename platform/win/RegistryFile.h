// One registry hive in memory, and its file.  The file is UTF-8 text, one line
// per key and per value, so a person can read it:
//
//   FOTARIN REGISTRY 1
//   key 133475856000000000
//   key 133475856000000000 "Software" "Fotarin" "Login"
//     value "GuestId" sz "abc"
//     value "LoginTimes" dword 3
//     value "Paths" multi "a" "b"
//     value "Blob" hex 3 x01ff
//
// A key line gives the key's last write time (100 ns units since 1601) and
// the names of its path from the hive's root (none: the root itself); the
// value lines after it belong to that key.  Strings are quoted; inside them
// \" \\ stand for themselves and \uXXXX for any UTF-16 unit (controls and
// lone surrogates are written that way).  sz, expand and multi hold strings
// that end in exactly one zero (multi: a list of non-empty strings and the
// closing zero); dword and qword are decimal; anything else is "hex <type>
// x<bytes>".  Every name, size, count and depth is bounded before it is kept;
// a file that breaks any rule is refused whole, with the line that broke it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/RtlTypes.h"

namespace fotreg {

// The system's limits where it has them, ours where it has none.
constexpr size_t MaxKeyName = 255;        // characters
constexpr size_t MaxValueName = 16383;    // characters
constexpr size_t MaxValueBytes = 16u << 20;
constexpr size_t MaxDepth = 512;
constexpr size_t MaxKeys = 1u << 20;
constexpr size_t MaxValuesPerKey = 1u << 16;
constexpr size_t MaxFileBytes = 64u << 20;

struct TValue {
  WideString Name;
  DWORD Type = 0;
  std::vector<uint8_t> Data;
};

struct TKey {
  WideString Name;
  uint64_t WriteTime = 0;
  // Subkeys by their upper-case name: names compare without regard to case,
  // and enumeration follows that order.
  std::map<WideString, std::unique_ptr<TKey>> Subkeys;
  // In the order they were made.
  std::vector<TValue> Values;

  TKey* Subkey(std::u16string_view Name) const;
  TValue* Value(std::u16string_view Name);
  // The subkey, made when missing (Created tells which).
  TKey* AddSubkey(std::u16string_view Name, bool& Created);
  bool RemoveSubkey(std::u16string_view Name);
  bool RemoveValue(std::u16string_view Name);
  // Counts this key and every key below it.
  size_t CountKeys() const;
};

// The key name in the form the subkey map is ordered by.
WideString KeyOrder(std::u16string_view Name);

// Fills Root (which should be empty) from a file's bytes; false with Error
// ("line 12: unterminated string") when the file breaks a rule.
bool ParseHive(std::string_view Text, TKey& Root, std::string& Error);
std::string WriteHive(const TKey& Root);

}  // namespace fotreg
