/*
 * Builds text from a format string and a list of tagged arguments, each specifier having the form
 * %[index:][-][width][.prec]type. The wide Format scans the string once, with argIndex as a cursor
 * into the arguments that an explicit index can move. Numbers are first built as 8-bit digits,
 * then widened and padded the same way as text. A missing argument, or one that does not suit its
 * specifier, raises EConvertError.
 */
#include "platform/rtl/Format.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

TVarRec::TVarRec(const AnsiString& v) : VType(vtAnsi), S(AnsiToWide(v)) {}
// A null pointer formats as an empty string.
TVarRec::TVarRec(const char* v) : VType(vtAnsi), S(AnsiToWide(v ? v : "")) {}

namespace {

[[noreturn]] void Invalid(std::u16string_view Fmt) {
  throw EConvertError(u"Format '" + WideString(Fmt) + u"' invalid or incompatible with argument");
}

[[noreturn]] void NoArg(std::u16string_view Fmt) {
  throw EConvertError(u"No argument for format '" + WideString(Fmt) + u"'");
}

std::string Thousands(const std::string& Fixed) {
  // Fixed: [-]digits[.digits]
  size_t start = (!Fixed.empty() && Fixed[0] == '-') ? 1 : 0;
  size_t dot = Fixed.find('.');
  size_t intEnd = dot == std::string::npos ? Fixed.size() : dot;
  std::string out = Fixed.substr(0, start);
  size_t digits = intEnd - start;
  for (size_t i = 0; i < digits; ++i) {
    out.push_back(Fixed[start + i]);
    size_t rest = digits - i - 1;
    // The test looks at the digits still to come, so groups form from the right: -1234567.50
    // becomes -1,234,567.50.
    if (rest > 0 && rest % 3 == 0) out.push_back(',');
  }
  out += Fixed.substr(intEnd);
  return out;
}

// The platform's %e: mantissa with Prec digits in all, exponent with a sign
// and at least three digits.
std::string Scientific(double V, int Prec) {
  if (Prec < 1) Prec = 15;
  if (Prec > 18) Prec = 18;
  char buf[64];
  // %E counts only the digits after the point, hence Prec - 1: 1500 with Prec 3 gives 1.50E+03,
  // which ends as 1.50E+003.
  std::snprintf(buf, sizeof buf, "%.*E", Prec - 1, V);
  std::string s = buf;
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), ex = s.substr(e + 1);
  char sign = '+';
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    sign = ex[0];
    ex = ex.substr(1);
  }
  while (ex.size() < 3) ex = "0" + ex;
  return mant + "E" + sign + ex;
}

std::string General(double V, int Prec) {
  // Fifteen significant digits are what a double holds reliably, so 0.1 prints as 0.1 without a
  // tail of stray digits.
  if (Prec < 1 || Prec > 15) Prec = 15;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", Prec, V);
  std::string s = buf;
  size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    char sign = '+';
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
      sign = ex[0];
      ex = ex.substr(1);
    }
    while (ex.size() > 2 && ex[0] == '0') ex = ex.substr(1);
    s = mant + "E" + sign + ex;
  }
  return s;
}

}  // namespace

WideString Format(std::u16string_view Fmt, std::initializer_list<TVarRec> ArgList) {
  std::vector<const TVarRec*> Args;
  for (const auto& a : ArgList) Args.push_back(&a);
  WideString out;
  size_t argIndex = 0;
  size_t i = 0, n = Fmt.size();
  auto takeArg = [&]() -> const TVarRec& {
    if (argIndex >= Args.size()) NoArg(Fmt);
    return *Args[argIndex++];
  };
  auto readNum = [&](int& Value) -> bool {
    if (i < n && Fmt[i] == '*') {
      const TVarRec& a = takeArg();
      if (a.VType != TVarRec::vtInteger && a.VType != TVarRec::vtUnsigned) Invalid(Fmt);
      Value = static_cast<int>(a.VType == TVarRec::vtInteger ? a.I : static_cast<int64_t>(a.U));
      ++i;
      return true;
    }
    bool any = false;
    Value = 0;
    while (i < n && Fmt[i] >= '0' && Fmt[i] <= '9') {
      Value = Value * 10 + (Fmt[i] - '0');
      // The limit also keeps Value from overflowing on a long run of digits.
      if (Value > 100000) Invalid(Fmt);
      ++i;
      any = true;
    }
    return any;
  };
  while (i < n) {
    char16_t c = Fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i < n && Fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // index
    size_t save = i;
    int num = 0;
    // A number is an index only if a colon follows; otherwise the scan goes back and reads it
    // again as the width, as in %5d. An index moves the cursor for good: after %1:s the next plain
    // specifier takes argument 2.
    if (readNum(num) && i < n && Fmt[i] == ':') {
      argIndex = static_cast<size_t>(num);
      ++i;
    } else {
      i = save;
      // a "*" read as an index candidate consumed an argument: undo
      if (save < n && Fmt[save] == '*' && argIndex > 0) --argIndex;
    }
    bool left = false;
    if (i < n && Fmt[i] == '-') {
      left = true;
      ++i;
    }
    // -1 means not given, while a point with no digits after it means precision 0.
    int width = -1, prec = -1;
    int tmp;
    if (readNum(tmp)) width = tmp;
    if (i < n && Fmt[i] == '.') {
      ++i;
      if (readNum(tmp)) prec = tmp;
      else prec = 0;
    }
    if (i >= n) Invalid(Fmt);
    char16_t t = Fmt[i++];
    if (t >= 'A' && t <= 'Z') t = static_cast<char16_t>(t + 32);
    const TVarRec& a = takeArg();
    std::string num8;
    WideString piece;
    bool isText = false;
    switch (t) {
      case 'd':
      case 'u': {
        int64_t v;
        if (a.VType == TVarRec::vtInteger) v = a.I;
        else if (a.VType == TVarRec::vtUnsigned) v = static_cast<int64_t>(a.U);
        else Invalid(Fmt);
        bool neg = v < 0;
        // Adding 1 before the negation keeps the smallest int64_t from overflowing: -5 gives 4 + 1
        // = 5.
        uint64_t mag = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
        if (t == 'u' && neg) {
          // the platform shows the 32-bit pattern
          mag = static_cast<uint32_t>(static_cast<int32_t>(v));
          neg = false;
        }
        std::string d = std::to_string(mag);
        // For integers the precision is a minimum digit count, and the sign comes on top: %.3d of
        // -7 gives -007.
        if (prec > 0 && static_cast<int>(d.size()) < prec) d = std::string(prec - d.size(), '0') + d;
        num8 = (neg ? "-" : "") + d;
        break;
      }
      case 'x': {
        uint64_t v;
        if (a.VType == TVarRec::vtInteger) {
          v = static_cast<uint64_t>(a.I);
          // A value that fits 32 bits is shown as a 32-bit pattern, so -1 gives FFFFFFFF and not
          // sixteen digits.
          if (a.I >= INT32_MIN && a.I <= INT32_MAX) v = static_cast<uint32_t>(static_cast<int32_t>(a.I));
        } else if (a.VType == TVarRec::vtUnsigned) v = a.U;
        else Invalid(Fmt);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        std::string d = buf;
        if (prec > 0 && static_cast<int>(d.size()) < prec) d = std::string(prec - d.size(), '0') + d;
        num8 = d;
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        double v;
        // An integer argument is rejected here, not converted.
        if (a.VType == TVarRec::vtFloat) v = a.F;
        else Invalid(Fmt);
        if (std::isnan(v)) { num8 = "NAN"; break; }
        if (std::isinf(v)) { num8 = v > 0 ? "INF" : "-INF"; break; }
        if (t == 'e') num8 = Scientific(v, prec < 0 ? 15 : prec);
        else if (t == 'g') num8 = General(v, prec < 0 ? 15 : prec);
        else {
          // Large enough for the longest result: 309 digits before the point, 18 after it, a sign
          // and the point.
          char buf[512];
          int p = prec < 0 ? 2 : (prec > 18 ? 18 : prec);
          std::snprintf(buf, sizeof buf, "%.*f", p, v);
          num8 = buf;
          if (t == 'n' || t == 'm') num8 = Thousands(num8);
        }
        break;
      }
      case 'p': {
        if (a.VType != TVarRec::vtPointer) Invalid(Fmt);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.P)));
        num8 = buf;
        break;
      }
      case 's': {
        if (a.VType != TVarRec::vtWide && a.VType != TVarRec::vtAnsi && a.VType != TVarRec::vtChar)
          Invalid(Fmt);
        piece = a.S;
        // For text the precision is a maximum length, counted in UTF-16 units.
        if (prec >= 0 && static_cast<int>(piece.size()) > prec) piece.resize(prec);
        isText = true;
        break;
      }
      default:
        Invalid(Fmt);
    }
    if (!isText) piece = Utf8ToWide(num8);
    // Width only pads; a longer piece goes out whole.
    if (width > 0 && static_cast<int>(piece.size()) < width) {
      WideString pad(width - piece.size(), u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

AnsiString Format(std::string_view Fmt, std::initializer_list<TVarRec> Args) {
  // Width and precision are applied while the text is wide, so a character of two GBK bytes counts
  // as one. The converted format string is a temporary that lives until the whole return
  // expression is done, so the view of it stays valid.
  return WideToAnsi(Format(std::u16string_view(AnsiToWide(Fmt)), Args));
}
