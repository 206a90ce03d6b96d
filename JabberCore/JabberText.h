// Case-insensitive comparisons for the hot paths of the stream: element names
// and bus paths are ASCII almost always, so the common case allocates nothing.
#pragma once
#include <string_view>

#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/StrUtils.h"

inline bool IsAsciiText(std::u16string_view S) {
  for (char16_t c : S)
    if (c >= 0x80) return false;
  return true;
}

inline char16_t AsciiLower(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

// WideSameText, without allocating when both sides are ASCII.
inline bool JabberSameText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  if (!IsAsciiText(A) || !IsAsciiText(B)) return WideSameText(A, B);
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

// WideLowerCase, ASCII done in place.
inline WideString JabberLowerCase(std::u16string_view S) {
  if (!IsAsciiText(S)) return WideLowerCase(S);
  WideString r(S);
  for (char16_t& c : r) c = AsciiLower(c);
  return r;
}
