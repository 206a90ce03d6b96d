/*
 * Converts text between UTF-8, UTF-16 and GBK, and compares, trims, parses, prints, searches and
 * replaces text in both wide and 8-bit form. The public functions are largely thin wrappers over
 * file-local helpers: one decoder and one encoder serve plain text as well as paths, and templates
 * serve both character kinds. Conversions do not fail on bad input but put a substitute in its
 * place. GBK work shares one pair of iconv descriptors per thread, so each call resets its
 * descriptor first. The Try functions report bad numbers by their result, which StrToInt and
 * StrToInt64 turn into an exception and the Def forms into the default.
 */
#include "platform/rtl/StrUtils.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

// ---- UTF-8 / UTF-16 ----------------------------------------------------------

namespace {

// Code points from U+10000 up become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give D83D and whose low ten bits 0x200 give DE00. Cp must not be past U+10FFFF; the
// decoder checks this beforehand.
void AppendUtf16(WideString& Out, uint32_t Cp) {
  if (Cp < 0x10000) {
    Out.push_back(static_cast<char16_t>(Cp));
  } else {
    Cp -= 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (Cp >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (Cp & 0x3FF)));
  }
}

// The lead byte carries the length and the top bits, each later byte six more bits: U+4E2D becomes
// E4 B8 AD. Surrogates are not checked here, so EncodeUtf8 must have replaced them before the
// call.
void AppendUtf8(std::string& Out, uint32_t Cp) {
  if (Cp < 0x80) {
    Out.push_back(static_cast<char>(Cp));
  } else if (Cp < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else if (Cp < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  }
}

}  // namespace

namespace {

// The strictly formed sequence at S[I] (no overlong forms, no surrogates,
// nothing past U+10FFFF, nothing cut short): its length, 0 when there is
// none.
int NextUtf8(std::string_view S, size_t I, uint32_t& Cp) {
  uint8_t c = static_cast<uint8_t>(S[I]);
  int len = 0;
  uint32_t min = 0;
  // A smallest value goes with each length, so that a longer form of a shorter character is
  // refused below: C0 80 would decode to 0, which is under 0x80. Continuation bytes and leads from
  // F8 up match no case and leave len at 0.
  if ((c & 0xE0) == 0xC0) len = 2, Cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, Cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, Cp = c & 0x07, min = 0x10000;
  // Checking the whole length first keeps the loop from reading past the end of S.
  if (len == 0 || I + static_cast<size_t>(len) > S.size()) return 0;
  for (int k = 1; k < len; ++k) {
    uint8_t d = static_cast<uint8_t>(S[I + static_cast<size_t>(k)]);
    if ((d & 0xC0) != 0x80) return 0;
    Cp = (Cp << 6) | (d & 0x3F);
  }
  // Cp has been overwritten by now even when the result is 0, so callers may use it only after a
  // nonzero length. Refusing encoded surrogates also keeps the byte escapes of DecodeUtf8
  // unambiguous: the bytes of an encoded U+DC80 come out as three escapes, not as one.
  if (Cp < min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) return 0;
  return len;
}

// KeepBytes: a byte that starts no sequence becomes U+DC00 plus the byte;
// otherwise U+FFFD stands for it and the continuation bytes after it.
WideString DecodeUtf8(std::string_view S, bool KeepBytes) {
  WideString Out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, the four-byte
  // form giving two.
  Out.reserve(S.size());
  size_t i = 0, n = S.size();
  while (i < n) {
    uint8_t c = static_cast<uint8_t>(S[i]);
    uint32_t cp = c;
    int len = c < 0x80 ? 1 : NextUtf8(S, i, cp);
    if (len > 0) {
      AppendUtf16(Out, cp);
      i += static_cast<size_t>(len);
    } else if (KeepBytes) {
      // The byte is at least 0x80 here, as ASCII was taken above, so the escapes stay within
      // U+DC80 to U+DCFF, the range EncodeUtf8 turns back into bytes. Going on by one byte escapes
      // the rest of a broken sequence separately: E4 B8 before "A" gives DCE4, DCB8, "A".
      Out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++i;
    } else {
      // One mark covers the broken start and its leftovers: E4 B8 before "A" gives a single U+FFFD
      // and then "A".
      Out.push_back(0xFFFD);
      ++i;  // resynchronise on the next byte
      while (i < n && (static_cast<uint8_t>(S[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return Out;
}

// Path: "\" becomes "/" and U+DC80 to U+DCFF give back their bytes; other
// lone surrogates become U+FFFD.
std::string EncodeUtf8(std::u16string_view S, bool Path) {
  std::string Out;
  Out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    uint32_t c = S[i];
    // A proper pair must be tested first: its low half may lie in U+DC80 to U+DCFF and would
    // otherwise be taken for an escaped byte.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (S[i + 1] - 0xDC00);
      ++i;
    } else if (Path && c >= 0xDC80 && c <= 0xDCFF) {
      // The raw byte goes out as it is, U+DCE4 as E4; passing it through AppendUtf8 would encode
      // it as a character and name a different file.
      Out.push_back(static_cast<char>(c - 0xDC00));
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (Path && c == '\\') {
      c = '/';
    }
    AppendUtf8(Out, c);
  }
  return Out;
}

}  // namespace

WideString Utf8ToWide(std::string_view S) { return DecodeUtf8(S, false); }

UTF8String WideToUtf8(std::u16string_view S) { return EncodeUtf8(S, false); }

// ---- GBK -------------------------------------------------------------------

namespace {

// One converter pair per thread; iconv descriptors are not thread-safe.
struct TGbkConverters {
  // The value iconv_open returns on failure. The two directions can fail separately, and the
  // conversions test for it before use.
  iconv_t ToWide = reinterpret_cast<iconv_t>(-1);
  iconv_t ToAnsi = reinterpret_cast<iconv_t>(-1);
  TGbkConverters() {
    // Naming the byte order keeps iconv from writing or expecting a byte order mark and fits the
    // byte-by-byte packing in AnsiToWide and WideToAnsi.
    ToWide = iconv_open("UTF-16LE", "CP936");
    ToAnsi = iconv_open("CP936", "UTF-16LE");
  }
  ~TGbkConverters() {
    if (ToWide != reinterpret_cast<iconv_t>(-1)) iconv_close(ToWide);
    if (ToAnsi != reinterpret_cast<iconv_t>(-1)) iconv_close(ToAnsi);
  }
};

TGbkConverters& Converters() {
  // Opened at the first conversion on a thread and closed when that thread ends; the reference
  // must not be handed to another thread.
  thread_local TGbkConverters C;
  return C;
}

}  // namespace

WideString AnsiToWide(std::string_view S) {
  WideString Out;
  if (S.empty()) return Out;
  iconv_t cd = Converters().ToWide;
  if (cd == reinterpret_cast<iconv_t>(-1)) {  // no converter: keep ASCII only
    for (char ch : S) Out.push_back(static_cast<uint8_t>(ch) < 0x80 ? static_cast<uint8_t>(ch) : u'?');
    return Out;
  }
  // Puts the descriptor back in its initial state, since an earlier call on this thread may have
  // left it elsewhere.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string buf(S.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(S.data());
  size_t inLeft = S.size();
  while (inLeft > 0) {
    // Each pass starts with an empty buffer, because the output of the previous pass has already
    // been moved to Out; in and inLeft carry the progress.
    char* out = buf.data();
    size_t outLeft = buf.size();
    size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    size_t produced = buf.size() - outLeft;
    // Collected before the error is looked at: iconv stops at the bad byte, but what it converted
    // up to there is valid and belongs ahead of the substitute.
    for (size_t k = 0; k + 1 < produced; k += 2)
      Out.push_back(static_cast<char16_t>(static_cast<uint8_t>(buf[k]) | (static_cast<uint8_t>(buf[k + 1]) << 8)));
    if (r == static_cast<size_t>(-1)) {
      // A full buffer is no fault of the text; the next pass goes on where iconv stopped.
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: one substitute per bad byte
      Out.push_back(u'?');
      // Skipping just one byte lets the next one start a character of its own. A text cut after
      // the first byte of a two-byte character ends in one "?".
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return Out;
}

AnsiString WideToAnsi(std::u16string_view S) {
  AnsiString Out;
  if (S.empty()) return Out;
  iconv_t cd = Converters().ToAnsi;
  // Low byte first, matching the UTF-16LE the descriptor was opened with, whatever the byte order
  // of the machine.
  std::string le(S.size() * 2, '\0');
  for (size_t i = 0; i < S.size(); ++i) {
    le[2 * i] = static_cast<char>(S[i] & 0xFF);
    le[2 * i + 1] = static_cast<char>(S[i] >> 8);
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char16_t c : S) Out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return Out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // GBK needs at most two bytes for a character, so one pass normally holds the whole result.
  std::string buf(S.size() * 2 + 8, '\0');
  char* in = le.data();
  size_t inLeft = le.size();
  while (inLeft > 0) {
    char* out = buf.data();
    size_t outLeft = buf.size();
    size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    Out.append(buf.data(), buf.size() - outLeft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A character GBK cannot hold: the system's default character.  A
      // surrogate pair counts as one character.
      size_t skip = 2;
      // For U+1F600 the units D83D DE00 are skipped together and give one "?", where two single
      // steps would give two. A lone surrogate skips just its own two bytes.
      if (inLeft >= 4) {
        uint16_t hi = static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8);
        uint16_t lo = static_cast<uint8_t>(in[2]) | (static_cast<uint8_t>(in[3]) << 8);
        if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) skip = 4;
      }
      if (skip > inLeft) skip = inLeft;
      Out.push_back('?');
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return Out;
}

// A "?" already in S maps to itself and passes; only a character that was replaced by "?" makes
// the texts differ.
bool WideFitsAnsi(std::u16string_view S) { return AnsiToWide(WideToAnsi(S)) == S; }

std::string ToSysPath(std::u16string_view Path) { return EncodeUtf8(Path, true); }

// Bytes that are not UTF-8 become the lone surrogates U+DC80 to U+DCFF, so
// that every name the system gives leads back to the same bytes.
WideString FromSysPath(std::string_view Path) { return DecodeUtf8(Path, true); }

// ---- case ------------------------------------------------------------------

namespace {

// Made once, on first use, and kept for the life of the process. Using a locale object leaves the
// process-wide locale untouched. The result is null when the system knows neither name, and the
// case functions then use the current locale.
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Maps one unit to exactly one unit, so a text keeps its length and positions; StringReplace and
// WideSameText depend on that. Surrogates stay as they are, so characters past U+FFFF have no case
// here.
char16_t UpCase(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t l = Utf8Locale();
  wint_t u = l ? towupper_l(c, l) : towupper(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t LowCase(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t l = Utf8Locale();
  wint_t u = l ? towlower_l(c, l) : towlower(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

}  // namespace

WideString WideUpperCase(std::u16string_view S) {
  WideString r(S);
  for (auto& c : r) c = UpCase(c);
  return r;
}

WideString WideLowerCase(std::u16string_view S) {
  WideString r(S);
  for (auto& c : r) c = LowCase(c);
  return r;
}

// Orders by code unit, not by language rules, and reduces the result to -1, 0 or 1.
int WideCompareStr(std::u16string_view A, std::u16string_view B) {
  int c = A.compare(B);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Folds to lower case, while CompareText folds to upper, and the order of the signs between "Z"
// and "a" depends on it: "_" (5F) sorts before "a" (61) here but after "A" (41) there. A list
// sorted with one must not be searched with the other.
int WideCompareText(std::u16string_view A, std::u16string_view B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t a = LowCase(A[i]), b = LowCase(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

// Unequal lengths can be refused at once because case folding never changes the length.
bool WideSameText(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() && WideCompareText(A, B) == 0;
}

AnsiString UpperCase(std::string_view S) {
  AnsiString r(S);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

AnsiString LowerCase(std::string_view S) {
  AnsiString r(S);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Bytes compare as unsigned values, so those from 0x80 up sort after ASCII.
int CompareStr(std::string_view A, std::string_view B) {
  int c = A.compare(B);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareText(std::string_view A, std::string_view B) {
  return CompareStr(UpperCase(A), UpperCase(B));
}

bool SameText(std::string_view A, std::string_view B) { return CompareText(A, B) == 0; }

// The second byte of a GBK character can have the value of an ASCII letter; going through UTF-16
// keeps case folding from touching half a character.
int AnsiCompareText(std::string_view A, std::string_view B) {
  return WideCompareText(AnsiToWide(A), AnsiToWide(B));
}

bool AnsiSameText(std::string_view A, std::string_view B) { return AnsiCompareText(A, B) == 0; }

// ---- trimming ----------------------------------------------------------------

namespace {
// The unsigned cast matters for 8-bit text: where char is signed, bytes from 0x80 up are negative,
// would pass as <= 32, and GBK characters would be trimmed away. A text of blanks only ends with b
// equal to e and gives an empty result.
template <class S>
S TrimImpl(std::basic_string_view<typename S::value_type> V, bool Left, bool Right) {
  size_t b = 0, e = V.size();
  if (Left)
    while (b < e && static_cast<std::make_unsigned_t<typename S::value_type>>(V[b]) <= 32) ++b;
  if (Right)
    while (e > b && static_cast<std::make_unsigned_t<typename S::value_type>>(V[e - 1]) <= 32) --e;
  return S(V.substr(b, e - b));
}
}  // namespace

WideString Trim(std::u16string_view S) { return TrimImpl<WideString>(S, true, true); }
WideString TrimLeft(std::u16string_view S) { return TrimImpl<WideString>(S, true, false); }
WideString TrimRight(std::u16string_view S) { return TrimImpl<WideString>(S, false, true); }
AnsiString Trim(std::string_view S) { return TrimImpl<AnsiString>(S, true, true); }
AnsiString TrimLeft(std::string_view S) { return TrimImpl<AnsiString>(S, true, false); }
AnsiString TrimRight(std::string_view S) { return TrimImpl<AnsiString>(S, false, true); }

// ---- numbers ---------------------------------------------------------------

AnsiString IntToStrA(int64_t Value) { return std::to_string(Value); }
WideString IntToStr(int64_t Value) { return Utf8ToWide(std::to_string(Value)); }

// Digits is a minimum width, held to 0 to 16, and never cuts: 255 with 4 gives "00FF", while -1
// with 2 gives sixteen "F", as the value is printed as 64 bits.
AnsiString IntToHexA(int64_t Value, int Digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", Digits < 0 ? 0 : (Digits > 16 ? 16 : Digits),
                static_cast<unsigned long long>(Value));
  return buf;
}

WideString IntToHex(int64_t Value, int Digits) { return Utf8ToWide(IntToHexA(Value, Digits)); }

namespace {

// Shared by the 32-bit and 64-bit forms, which differ only in Min and Max. Blanks are skipped at
// the front only; a trailing blank, or a sign or prefix with no digit after it, is a failure.
template <class C>
bool ParseInt(std::basic_string_view<C> S, int64_t& Out, int64_t Min, int64_t Max) {
  size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) {
    neg = S[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && S[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  unsigned __int128 v = 0;
  // The decimal limit is one above Max so that the digits of "-2147483648" get through; the sign
  // decides afterwards whether that last value is allowed.
  unsigned __int128 limit = hex ? (static_cast<unsigned __int128>(1) << 64)
                                : static_cast<unsigned __int128>(Max) + 1;
  for (; i < n; ++i) {
    unsigned d;
    C c = S[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + d;
    // Checking after each digit keeps v at or below 2^64 before the next step, so the 128-bit sum
    // cannot overflow however long the text is. Leading zeros do no harm.
    if (v > limit) return false;
  }
  if (hex) {
    // Hexadecimal text gives the bit pattern of the target width.
    uint64_t bits = static_cast<uint64_t>(v);
    // The loop lets v equal to the limit pass, but 2^64 itself no longer fits in 64 bits.
    if (v >= limit) return false;
    int64_t r;
    // Max tells which width the caller wants: "$FFFFFFFF" is -1 for a 32-bit target and 4294967295
    // for a 64-bit one.
    if (Max == std::numeric_limits<int32_t>::max()) {
      if (bits > 0xFFFFFFFFull) return false;
      r = static_cast<int32_t>(static_cast<uint32_t>(bits));
    } else {
      r = static_cast<int64_t>(bits);
    }
    Out = neg ? -r : r;
    return true;
  }
  if (neg) {
    if (v > static_cast<unsigned __int128>(Max) + 1) return false;
    // Negated in 128 bits because 2^63, the size of the smallest Int64, has no positive Int64
    // form.
    Out = static_cast<int64_t>(-static_cast<__int128>(v));
    if (Out < Min) return false;
  } else {
    if (v > static_cast<unsigned __int128>(Max)) return false;
    Out = static_cast<int64_t>(v);
  }
  return true;
}

}  // namespace

// Value is written only on success, so a caller's earlier value survives a failure.
bool TryStrToInt(std::u16string_view S, int32_t& Value) {
  int64_t v;
  if (!ParseInt<char16_t>(S, v, INT32_MIN, INT32_MAX)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}
bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t v;
  if (!ParseInt<char>(S, v, INT32_MIN, INT32_MAX)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}
bool TryStrToInt64(std::u16string_view S, int64_t& Value) {
  return ParseInt<char16_t>(S, Value, INT64_MIN, INT64_MAX);
}
bool TryStrToInt64(std::string_view S, int64_t& Value) {
  return ParseInt<char>(S, Value, INT64_MIN, INT64_MAX);
}

int32_t StrToInt(std::u16string_view S) {
  int32_t v;
  if (!TryStrToInt(S, v)) throw EConvertError(Format(u"'%s' is not a valid integer value", {WideString(S)}));
  return v;
}
int64_t StrToInt64(std::u16string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) throw EConvertError(Format(u"'%s' is not a valid integer value", {WideString(S)}));
  return v;
}
// Default stands in for a number out of range as well as for malformed text.
int32_t StrToIntDef(std::u16string_view S, int32_t Default) {
  int32_t v;
  return TryStrToInt(S, v) ? v : Default;
}
int32_t StrToIntDef(std::string_view S, int32_t Default) {
  int32_t v;
  return TryStrToInt(S, v) ? v : Default;
}
int64_t StrToInt64Def(std::u16string_view S, int64_t Default) {
  int64_t v;
  return TryStrToInt64(S, v) ? v : Default;
}

bool TryStrToFloat(std::u16string_view S, double& Value) {
  std::string s = WideToUtf8(Trim(S));
  if (s.empty()) return false;
  // Lets only plain decimal notation reach strtod, which would otherwise also accept "inf", "nan"
  // and hexadecimal floats.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be used up: "1.5e" stops at the "e" and "1-2" at the "-", and both are
  // refused. "1e999" fails on range.
  if (!end || *end || errno == ERANGE || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

double StrToFloatDef(std::u16string_view S, double Default) {
  double v;
  return TryStrToFloat(S, v) ? v : Default;
}

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 prints as "0.3"; reading the text
// back need not give exactly the same double.
WideString FloatToStr(double Value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", Value);
  return Utf8ToWide(buf);
}

// ---- pieces ----------------------------------------------------------------

namespace {
// Offset is tested before 1 is taken from it, as 0 would wrap to a huge position. An empty Sub
// counts as not found, although find would match it. "b" in "abcb" from Offset 3 is searched from
// index 2, found at index 3 and returned as 4.
template <class C>
size_t PosImpl(std::basic_string_view<C> Sub, std::basic_string_view<C> S, size_t Offset) {
  if (Sub.empty() || Offset < 1 || Offset > S.size()) return 0;
  size_t p = S.find(Sub, Offset - 1);
  return p == std::basic_string_view<C>::npos ? 0 : p + 1;
}
// An Index below 1 is raised to 1 without shortening Count, so Copy("hello", -2, 3) gives "hel".
// Count is compared with what is left instead of being added to Index, so a huge Count meaning "to
// the end" cannot overflow: Index 4 of "hello" leaves 2 and gives "lo".
template <class C>
std::basic_string<C> CopyImpl(std::basic_string_view<C> S, int64_t Index, int64_t Count) {
  if (Index < 1) Index = 1;
  if (Count <= 0 || Index > static_cast<int64_t>(S.size())) return {};
  int64_t avail = static_cast<int64_t>(S.size()) - (Index - 1);
  if (Count > avail) Count = avail;
  return std::basic_string<C>(S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count)));
}
}  // namespace

size_t Pos(std::u16string_view Sub, std::u16string_view S, size_t Offset) { return PosImpl(Sub, S, Offset); }
size_t Pos(std::string_view Sub, std::string_view S, size_t Offset) { return PosImpl(Sub, S, Offset); }
WideString Copy(std::u16string_view S, int64_t Index, int64_t Count) { return CopyImpl(S, Index, Count); }
AnsiString Copy(std::string_view S, int64_t Index, int64_t Count) { return CopyImpl(S, Index, Count); }

WideString StringReplace(std::u16string_view S, std::u16string_view Old, std::u16string_view New,
                         TReplaceFlags Flags) {
  // An empty pattern would match at every position without moving i forward, and replacing all
  // would never end.
  if (Old.empty()) return WideString(S);
  // The search runs in hay, the folded copy, and the pieces are cut from src, so text outside the
  // matches keeps its case. Positions fit both because folding keeps the length.
  WideString src(S), hay = (Flags & rfIgnoreCase) ? WideUpperCase(S) : WideString(S);
  WideString pat = (Flags & rfIgnoreCase) ? WideUpperCase(Old) : WideString(Old);
  WideString out;
  size_t i = 0;
  while (i <= src.size()) {
    size_t p = hay.find(pat, i);
    if (p == WideString::npos) break;
    out.append(src, i, p - i);
    out.append(New);
    // Continues after the match in the source, so New is never searched itself. Replacing every
    // "x" with "--" in "aXbx", ignoring case, matches at 1 and 3 and gives "a--b--".
    i = p + pat.size();
    if (!(Flags & rfReplaceAll)) break;
  }
  // Adds what follows the last match, or the whole text when nothing matched.
  out.append(src, std::min(i, src.size()), WideString::npos);
  return out;
}

// Works like the wide form but on bytes, and rfIgnoreCase folds ASCII letters only.
AnsiString StringReplace(std::string_view S, std::string_view Old, std::string_view New,
                         TReplaceFlags Flags) {
  if (Old.empty()) return AnsiString(S);
  AnsiString src(S), hay = (Flags & rfIgnoreCase) ? UpperCase(S) : AnsiString(S);
  AnsiString pat = (Flags & rfIgnoreCase) ? UpperCase(Old) : AnsiString(Old);
  AnsiString out;
  size_t i = 0;
  while (i <= src.size()) {
    size_t p = hay.find(pat, i);
    if (p == AnsiString::npos) break;
    out.append(src, i, p - i);
    out.append(New);
    i = p + pat.size();
    if (!(Flags & rfReplaceAll)) break;
  }
  out.append(src, std::min(i, src.size()), AnsiString::npos);
  return out;
}

// An empty Sub matches any text.
bool StartsText(std::u16string_view Sub, std::u16string_view S) {
  return S.size() >= Sub.size() && WideSameText(S.substr(0, Sub.size()), Sub);
}
// The length test must come first: without it the subtraction would wrap for a Sub longer than S,
// and substr would throw.
bool EndsText(std::u16string_view Sub, std::u16string_view S) {
  return S.size() >= Sub.size() && WideSameText(S.substr(S.size() - Sub.size()), Sub);
}
