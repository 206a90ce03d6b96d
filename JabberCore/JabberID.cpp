/*
 * Parses, prints and compares user@domain/resource addresses held as three separate parts. No part
 * is checked, so any text yields an address, and text without an at sign becomes a bare domain.
 */
#include "JabberCore/JabberID.h"

#include "platform/rtl/StrUtils.h"

TJabberID TJabberID::Make(const WideString& AUser, const WideString& ADomain, const WideString& AResource) {
  TJabberID j;
  j.User = AUser;
  j.Domain = ADomain;
  j.Resource = AResource;
  return j;
}

TJabberID TJabberID::FromString(const WideString& Text) {
  TJabberID j;
  // The slash is looked for first because a resource may itself hold an at sign: room@host/a@b
  // gives user room, domain host and resource a@b.
  size_t slash = Text.find(u'/');
  WideString bare = slash == WideString::npos ? Text : Text.substr(0, slash);
  if (slash != WideString::npos) j.Resource = Text.substr(slash + 1);
  size_t at = bare.find(u'@');
  if (at == WideString::npos) {
    j.Domain = bare;
  } else {
    j.User = bare.substr(0, at);
    j.Domain = bare.substr(at + 1);
  }
  return j;
}

void TJabberID::Create(const WideString& Text) { *this = FromString(Text); }

WideString TJabberID::BareText() const {
  if (User.empty()) return Domain;
  return User + u"@" + Domain;
}

WideString TJabberID::ToString() const {
  if (Resource.empty()) return BareText();
  return BareText() + u"/" + Resource;
}

// This is a loose match: ann@host equals both ann@host/x and ann@host/y, yet those two differ from
// each other.
bool TJabberID::Equals(const TJabberID& Other) const {
  WideString a = ToString(), b = Other.ToString();
  if (a.find(u'/') != WideString::npos && b.find(u'/') != WideString::npos) return WideSameText(a, b);
  if (!Domain.empty() && !Other.Domain.empty()) {
    if (!User.empty() && !Other.User.empty()) return WideSameText(BareText(), Other.BareText());
    return WideSameText(Domain, Other.Domain);
  }
  return WideSameText(User, Other.User);
}

bool TJabberID::SameBare(const TJabberID& Other) const { return WideSameText(BareText(), Other.BareText()); }
