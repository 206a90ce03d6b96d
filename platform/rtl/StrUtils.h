// Text conversions and the string routines the whole program uses.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/RtlTypes.h"

// ---- encodings -------------------------------------------------------------
// UTF-8 <-> UTF-16.  Malformed input (bad UTF-8, lone surrogates) becomes U+FFFD.
WideString Utf8ToWide(std::string_view S);
UTF8String WideToUtf8(std::u16string_view S);
// GBK (code page 936) <-> UTF-16, with the system's substitution rules: a
// character GBK cannot hold becomes '?', a byte sequence that is not GBK
// becomes '?'.
WideString AnsiToWide(std::string_view S);
AnsiString WideToAnsi(std::u16string_view S);
// Whether every character of S survives the trip to GBK and back.
bool WideFitsAnsi(std::u16string_view S);
// Convenience: a UTF-8 literal as UTF-16.
inline WideString W(std::string_view Utf8) { return Utf8ToWide(Utf8); }

// A path of the program (UTF-16, "\" or "/" separators) as the system's path
// (UTF-8, "/" separators), and back.  A name's bytes that are not UTF-8 come
// back as the lone surrogates U+DC80 to U+DCFF and go out as the same bytes,
// so every file the system lists can be opened again by the name it gave.
std::string ToSysPath(std::u16string_view Path);
WideString FromSysPath(std::string_view Path);

// ---- case ------------------------------------------------------------------
// Locale-aware (Unicode) case mapping of UTF-16 text, as the platform's wide
// comparison does; ASCII-only mapping of 8-bit text as the platform's
// UpperCase/LowerCase do.
WideString WideUpperCase(std::u16string_view S);
WideString WideLowerCase(std::u16string_view S);
int WideCompareText(std::u16string_view A, std::u16string_view B);
int WideCompareStr(std::u16string_view A, std::u16string_view B);
bool WideSameText(std::u16string_view A, std::u16string_view B);
AnsiString UpperCase(std::string_view S);
AnsiString LowerCase(std::string_view S);
int CompareText(std::string_view A, std::string_view B);
int CompareStr(std::string_view A, std::string_view B);
bool SameText(std::string_view A, std::string_view B);
// 8-bit texts compared the way the platform's Ansi routines do: through the
// code page (the texts are turned into UTF-16 first).
int AnsiCompareText(std::string_view A, std::string_view B);
bool AnsiSameText(std::string_view A, std::string_view B);

// ---- trimming ----------------------------------------------------------------
// Remove characters up to and including the blank (code <= 32) at the ends.
WideString Trim(std::u16string_view S);
WideString TrimLeft(std::u16string_view S);
WideString TrimRight(std::u16string_view S);
AnsiString Trim(std::string_view S);
AnsiString TrimLeft(std::string_view S);
AnsiString TrimRight(std::string_view S);

// ---- numbers ---------------------------------------------------------------
WideString IntToStr(int64_t Value);
AnsiString IntToStrA(int64_t Value);
WideString IntToHex(int64_t Value, int Digits);
AnsiString IntToHexA(int64_t Value, int Digits);
// The platform's text-to-integer rule: optional leading blanks, an optional
// sign, then decimal digits, or "$" (or "0x") followed by hexadecimal digits,
// to the end of the text.  Out of range is a failure.
bool TryStrToInt(std::u16string_view S, int32_t& Value);
bool TryStrToInt(std::string_view S, int32_t& Value);
bool TryStrToInt64(std::u16string_view S, int64_t& Value);
bool TryStrToInt64(std::string_view S, int64_t& Value);
// Raise EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::u16string_view S);
int64_t StrToInt64(std::u16string_view S);
int32_t StrToIntDef(std::u16string_view S, int32_t Default);
int32_t StrToIntDef(std::string_view S, int32_t Default);
int64_t StrToInt64Def(std::u16string_view S, int64_t Default);
bool TryStrToFloat(std::u16string_view S, double& Value);
double StrToFloatDef(std::u16string_view S, double Default);
WideString FloatToStr(double Value);

// ---- pieces ----------------------------------------------------------------
// 1-based positions as the platform uses them; 0 = not found.
size_t Pos(std::u16string_view Sub, std::u16string_view S, size_t Offset = 1);
size_t Pos(std::string_view Sub, std::string_view S, size_t Offset = 1);
// 1-based copy; out-of-range parts are cut, never raise.
WideString Copy(std::u16string_view S, int64_t Index, int64_t Count);
AnsiString Copy(std::string_view S, int64_t Index, int64_t Count);

enum TReplaceFlags : unsigned { rfNone = 0, rfReplaceAll = 1, rfIgnoreCase = 2 };
inline TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) {
  return static_cast<TReplaceFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
WideString StringReplace(std::u16string_view S, std::u16string_view Old, std::u16string_view New,
                         TReplaceFlags Flags);
AnsiString StringReplace(std::string_view S, std::string_view Old, std::string_view New,
                         TReplaceFlags Flags);

bool StartsText(std::u16string_view Sub, std::u16string_view S);
bool EndsText(std::u16string_view Sub, std::u16string_view S);
