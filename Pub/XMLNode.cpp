#include "Pub/XMLNode.h"

#include "Pub/StrCommon.h"

namespace {

// Whether StripControlCharsWide would change S; most texts have nothing to strip.
bool HasControlChars(std::u16string_view S) {
  for (char16_t c : S)
    if (c < 32 && c != 9 && c != 10 && c != 13) return true;
  return false;
}

void StripInPlace(WideString& S) {
  if (HasControlChars(S)) S = StripControlCharsWide(S);
}

// Whether XmlEscape with the given flags would change S.
bool NeedsEscape(std::u16string_view S, bool Quotes) {
  for (char16_t c : S) {
    if (c < 32) {
      if (c != 9 && c != 10) return true;  // CR and the dropped control characters
    } else if (c == '&' || c == '<' || c == '>') {
      return true;
    } else if (Quotes && (c == '\'' || c == '"')) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool XMLSameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() == B.size()) {
    size_t i = 0;
    for (; i < A.size(); ++i) {
      char16_t a = A[i], b = B[i];
      if (a == 0 || b == 0 || a >= 0x80 || b >= 0x80) break;  // the general rule decides
      if (a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b + 32);
      if (a != b) return false;
    }
    if (i == A.size()) return true;
  } else if (A.find(u'\0') == std::u16string_view::npos && B.find(u'\0') == std::u16string_view::npos) {
    return false;
  }
  return WideSameName(A, B);
}

WideString NormalizeXMLLineBreaks(const WideString& S) {
  size_t n = S.size();
  // Most texts hold no line break at all: look for one first, eight at a time.
  size_t first = 0;
  for (; first + 8 <= n; first += 8) {
    unsigned hit = 0;
    for (size_t k = 0; k < 8; ++k) hit |= (S[first + k] == '\r') | (S[first + k] == '\n');
    if (hit) break;
  }
  while (first < n && S[first] != '\r' && S[first] != '\n') ++first;
  if (first == n) return S;
  bool lone = false;
  for (size_t i = first; i < n && !lone; ++i) {
    if (S[i] == '\r') {
      if (i + 1 < n && S[i + 1] == '\n') ++i;
      else lone = true;
    } else if (S[i] == '\n') {
      lone = true;
    }
  }
  if (!lone) return S;
  WideString r;
  r.reserve(n + n / 8 + 2);
  for (size_t i = 0; i < n; ++i) {
    char16_t c = S[i];
    if (c == '\r') {
      r += u"\r\n";
      if (i + 1 < n && S[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      r += u"\r\n";
    } else {
      r += c;
    }
  }
  return r;
}

// ---- TXMLNode ----------------------------------------------------------------

TXMLNode::TXMLNode(WideString AName, int32_t ANodeType)
    : FName(std::move(AName)), FNodeType(ANodeType) {
  StripInPlace(FName);
}

void TXMLNode::SetName(WideString Value) {
  StripInPlace(Value);
  FName = std::move(Value);
}

WideString TXMLNode::BuildXML(int32_t Level, bool Pretty) const { return WideString(); }

void TXMLNode::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  Out += BuildXML(Level, Pretty);
}

// ---- TXMLCData ---------------------------------------------------------------

TXMLCData::TXMLCData(bool AIsCDATA)
    : TXMLNode(AIsCDATA ? u"#CDATA" : u"#TEXT", xntText), FIsCDATA(AIsCDATA) {}

TXMLCData::TXMLCData(WideString AText, bool AIsCDATA) : TXMLCData(AIsCDATA) {
  SetText(std::move(AText));
}

WideString TXMLCData::GetText() const { return NormalizeXMLLineBreaks(FText); }

// A "]]>" inside the text is kept as it is: the serializer splits the CDATA
// section around it, so the text survives and cannot end the section early.
void TXMLCData::SetText(WideString Value) {
  StripInPlace(Value);
  FText = std::move(Value);
}

void TXMLCData::SetIsCDATA(bool Value) {
  FIsCDATA = Value;
  FName = Value ? u"#CDATA" : u"#TEXT";
}

void TXMLCData::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  if (FIsCDATA) {
    Out += u"<![CDATA[";
    size_t from = 0;
    for (;;) {
      size_t p = FText.find(u"]]>", from);
      if (p == WideString::npos) break;
      // "]]" closes this section, ">" opens the next one.
      Out.append(FText, from, p + 2 - from);
      Out += u"]]><![CDATA[>";
      from = p + 3;
    }
    Out.append(FText, from, WideString::npos);
    Out += u"]]>";
  } else if (NeedsEscape(FText, false)) {
    Out += XmlEscape(FText, false, false, true);
  } else {
    Out += FText;
  }
}

WideString TXMLCData::BuildXML(int32_t Level, bool Pretty) const {
  WideString r;
  AppendXML(r, Level, Pretty);
  return r;
}

// ---- TXMLAttribute -----------------------------------------------------------

TXMLAttribute::TXMLAttribute(WideString AName, WideString AValue)
    : TXMLNode(std::move(AName), xntAttribute) {
  SetValue(std::move(AValue));
}

WideString TXMLAttribute::GetValue() const { return NormalizeXMLLineBreaks(FValue); }

void TXMLAttribute::SetValue(WideString AValue) {
  StripInPlace(AValue);
  FValue = std::move(AValue);
}

void TXMLAttribute::AppendXML(WideString& Out, int32_t Level, bool Pretty) const {
  Out += FName;
  Out += u"=\"";
  if (NeedsEscape(FValue, true)) Out += XmlEscapeAll(FValue);
  else Out += FValue;
  Out += u'"';
}

WideString TXMLAttribute::BuildXML(int32_t Level, bool Pretty) const {
  WideString r;
  AppendXML(r, Level, Pretty);
  return r;
}

// ---- TXMLAttrList ------------------------------------------------------------

TXMLAttribute* TXMLAttrList::Find(const WideString& Name) const {
  for (TXMLAttribute* a : FItems)
    if (XMLSameName(a->Name(), Name)) return a;
  return nullptr;
}
