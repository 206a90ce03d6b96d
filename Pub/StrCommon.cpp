/*
 * Cleans and escapes text in one pass per call, frees objects hung on string lists, and compares
 * and repeats strings. Stripping and escaping share one test for unwanted control characters, so
 * both keep TAB, LF and CR.
 */
#include "Pub/StrCommon.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

template <class C>
bool IsStrippedControl(C c) {
  // A signed char above 127 would be negative and count as a control character; as unsigned it is
  // kept.
  auto u = static_cast<std::make_unsigned_t<C>>(c);
  return u < 32 && u != 9 && u != 10 && u != 13;
}

std::u16string_view UpToNul(std::u16string_view S) {
  size_t p = S.find(u'\0');
  return p == std::u16string_view::npos ? S : S.substr(0, p);
}

}  // namespace

WideString StripControlCharsWide(std::u16string_view Text) {
  WideString r;
  r.reserve(Text.size());
  for (WideChar c : Text)
    if (!IsStrippedControl(c)) r += c;
  return r;
}

AnsiString StripControlChars(std::string_view Text) {
  AnsiString r;
  r.reserve(Text.size());
  for (char c : Text)
    if (!IsStrippedControl(c)) r += c;
  return r;
}

WideString XmlEscape(std::u16string_view Text, bool EscapeApos, bool EscapeQuot, bool CRAsReference) {
  WideString r;
  r.reserve(Text.size() + Text.size() / 8);
  for (WideChar c : Text) {
    if (IsStrippedControl(c)) continue;
    switch (c) {
      case u'&': r += u"&amp;"; break;
      case u'\'':
        if (EscapeApos) r += u"&apos;";
        else r += c;
        break;
      case u'"':
        if (EscapeQuot) r += u"&quot;";
        else r += c;
        break;
      case u'<': r += u"&lt;"; break;
      case u'>': r += u"&gt;"; break;
      case u'\r':
        // An XML parser turns a bare CR into LF, so only the reference keeps it.
        if (CRAsReference) r += Format(u"&#%d;", {13});
        else r += c;
        break;
      default: r += c;
    }
  }
  return r;
}

WideString XmlEscapeAll(std::u16string_view Text) { return XmlEscape(Text, true, true, true); }

void FreeListObjects(TStringList* List) {
  if (!List) return;
  for (int i = List->Count() - 1; i >= 0; --i) {
    delete List->Objects(i);
    // Clearing the slot makes a second call harmless. An object must be attached to one entry
    // only, or it would be deleted twice.
    List->PutObject(i, nullptr);
  }
}

void FreeWideListObjects(TWideStringList* List) {
  if (!List) return;
  for (int i = List->Count() - 1; i >= 0; --i) {
    delete List->Objects(i);
    List->PutObject(i, nullptr);
  }
}

// "Name" followed by NUL and other text equals "NAME".
bool WideSameName(std::u16string_view A, std::u16string_view B) { return WideSameText(UpToNul(A), UpToNul(B)); }

WideString WideRepeat(std::u16string_view Text, int Count) {
  WideString r;
  // Also keeps a negative count from becoming a huge size in the reserve below.
  if (Count <= 0) return r;
  r.reserve(Text.size() * static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) r += Text;
  return r;
}
