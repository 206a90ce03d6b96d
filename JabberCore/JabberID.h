// The XMPP address of a contact, a server or the user: user@domain/resource.
#pragma once
#include "platform/rtl/RtlTypes.h"

struct TJabberID {
  WideString User;
  WideString Domain;
  WideString Resource;

  static TJabberID Make(const WideString& AUser, const WideString& ADomain, const WideString& AResource);
  static TJabberID FromString(const WideString& Text);
  // Clears the three parts, then parses Text.
  void Create(const WideString& Text);

  WideString BareText() const;
  // The bare text, then "/" and the resource when there is one.
  WideString ToString() const;
  bool HasDomain() const { return !Domain.empty(); }
  bool HasResource() const { return !Resource.empty(); }
  bool Equals(const TJabberID& Other) const;
  bool Differs(const TJabberID& Other) const { return !Equals(Other); }
  bool SameBare(const TJabberID& Other) const;
};
