/*
 * Carries out the client's logins: TStandardAuth through jabber:iq:auth requests, with
 * registration in front when asked for, and TSASLAuth through PLAIN or DIGEST-MD5, on top of the
 * random, base64 and digest helpers. TStandardAuth asks the server which fields it accepts,
 * answers with the first it finds of sequence, digest and password, and keeps the request in
 * flight in FPending. TSASLAuth is driven by session listeners for failure, success and challenge;
 * for DIGEST-MD5, FDigest must stay unchanged from the first answer until the server's proof is
 * checked. Outcomes go to the owner through Report, and Refuse stores the reason in the session
 * before that.
 */
#include "JabberCore/JabberAuth.h"

#include <sys/random.h>

#include <cerrno>

#include "JabberCore/JabberSession.h"
#include "Pub/MD5.h"
#include "Pub/SHA1.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

// The position of a character is its 6-bit value; Decode builds its reverse table from this same
// string.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The case matters: these digits are hashed again as text and compared exactly with the server's
// rspauth.
AnsiString LowerHexMD5(const RawByteString& Data) { return LowerCase(MD5HexOfBuffer(Data.data(), Data.size())); }

// Gives the 16 raw bytes, not hex digits, because the first part of A1 in DIGEST-MD5 is the binary
// digest.
RawByteString RawMD5(const RawByteString& Data) {
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, Data.data(), Data.size());
  TMD5Digest d;
  MD5Final(c, d);
  return RawByteString(reinterpret_cast<const char*>(d.data()), d.size());
}

// Put on the elements sent; success and failure tags from another namespace are ignored.
const WideString NS_SASL = u"urn:ietf:params:xml:ns:xmpp-sasl";

}  // namespace

// ---- random ----------------------------------------------------------------------

TRandom::TRandom() {
  // Fail at once when the source is missing, not at the first login.
  char probe;
  if (getrandom(&probe, 1, 0) != 1) throw ERandomError(u"The system's random source is unavailable");
}

RawByteString TRandom::RandomBytes(size_t Count) {
  RawByteString out(Count, '\0');
  size_t done = 0;
  while (done < Count) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on from done; a call
    // interrupted by a signal is simply repeated.
    ssize_t r = getrandom(out.data() + done, Count - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw ERandomError(u"The system's random source is unavailable");
    }
    done += static_cast<size_t>(r);
  }
  return out;
}

// ---- base64 ----------------------------------------------------------------------

AnsiString TEncoderMIME::Encode(const RawByteString& Bytes) const {
  AnsiString out;
  out.reserve((Bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= Bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46 and so "TWFu".
    uint32_t v = (uint8_t(Bytes[i]) << 16) | (uint8_t(Bytes[i + 1]) << 8) | uint8_t(Bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = Bytes.size() - i;
  if (rest > 0) {
    // One or two bytes left over are filled up with zero bits and the missing characters become
    // '=': "M" gives "TQ==", "Ma" gives "TWE=".
    uint32_t v = uint8_t(Bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(Bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Collects 6 bits per character in acc and writes up to three bytes after each fourth. White space
// is skipped, and empty text gives an empty result. For "TQ==", acc becomes 0x4D0000 and the two
// pads leave just the byte 0x4D.
RawByteString TDecoderMIME::Decode(const AnsiString& Text) const {
  static const struct TTable {
    uint8_t V[256];
    TTable() {
      for (auto& b : V) b = 255;
      for (int i = 0; i < 64; ++i) V[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
  } table;
  RawByteString out;
  out.reserve(Text.size() / 4 * 3);
  uint32_t acc = 0;
  int n = 0, pads = 0;
  for (char c0 : Text) {
    uint8_t c = static_cast<uint8_t>(c0);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding can stand only in the third or fourth place of a group, since one character alone
      // does not hold a whole byte.
      if (n < 2) throw EDecodeError(u"Bad base64 padding");
      ++pads;
      ++n;
      acc <<= 6;
    } else {
      if (pads > 0 || table.V[c] == 255) throw EDecodeError(u"Bad base64 character");
      acc = (acc << 6) | table.V[c];
      ++n;
    }
    if (n == 4) {
      out += static_cast<char>(acc >> 16);
      if (pads < 2) out += static_cast<char>((acc >> 8) & 255);
      if (pads < 1) out += static_cast<char>(acc & 255);
      // The negative count makes a further '=' fail the n < 2 test, while other characters fail
      // because pads is still set.
      if (pads > 0) n = -1000;  // nothing may follow the padding
      else n = 0;
      acc = 0;
    }
  }
  if (n < 0 && n != -1000) throw EDecodeError(u"Bad base64 padding");
  // One to three characters remain, so unpadded text such as "TWE" is refused.
  if (n > 0) throw EDecodeError(u"Truncated base64");
  return out;
}

// ---- DIGEST-MD5 ------------------------------------------------------------------

bool ParseDigestChallenge(const AnsiString& Text, std::vector<std::pair<AnsiString, AnsiString>>& Out) {
  // Splits name=value directives at commas into Out, in their order and with duplicates kept;
  // names are lowered, so callers compare in lower case. A quoted value may hold commas and
  // backslash escapes: realm="a,b",qop=auth gives two pairs. A missing '=', an unclosed quote or a
  // 65th directive answers false, and Out may then be partly filled.
  Out.clear();
  size_t i = 0, n = Text.size();
  while (i < n) {
    while (i < n && (Text[i] == ',' || Text[i] == ' ' || Text[i] == '\t' || Text[i] == '\r' || Text[i] == '\n')) ++i;
    if (i >= n) break;
    size_t eq = Text.find('=', i);
    if (eq == AnsiString::npos) return false;
    AnsiString name = LowerCase(Trim(std::string_view(Text).substr(i, eq - i)));
    i = eq + 1;
    while (i < n && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    AnsiString value;
    if (i < n && Text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = Text[i++];
        if (c == '\\' && i < n) {
          value += Text[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return false;
    } else {
      size_t e = Text.find(',', i);
      if (e == AnsiString::npos) e = n;
      value = Trim(std::string_view(Text).substr(i, e - i));
      i = e;
    }
    if (Out.size() >= 64) return false;
    Out.emplace_back(name, value);
  }
  return true;
}

AnsiString DigestMD5Response(const TDigestInput& In, bool ForServer) {
  // The user, realm and password are hashed to raw bytes first, and the nonces are appended to
  // that as text. The order and the colons are fixed by DIGEST-MD5; the server computes the same
  // string.
  RawByteString a1 = RawMD5(In.User + ":" + In.Realm + ":" + In.Password) + ":" + In.Nonce + ":" + In.CNonce;
  AnsiString ha1 = LowerHexMD5(a1);
  // The server's proof uses the same formula with the word AUTHENTICATE left out, so our own
  // response sent back to us does not pass as its proof.
  AnsiString ha2 = LowerHexMD5((ForServer ? ":" : "AUTHENTICATE:") + In.DigestUri);
  return LowerHexMD5(ha1 + ":" + In.Nonce + ":" + In.NC + ":" + In.CNonce + ":auth:" + ha2);
}

namespace {
// Quotes and backslashes inside a quoted directive are escaped.
AnsiString Quoted(const AnsiString& S) {
  AnsiString o = "\"";
  for (char c : S) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}
}  // namespace

AnsiString DigestMD5Answer(const TDigestInput& In) {
  // The values are escaped just for sending; the response hash is made from them unescaped. nc,
  // qop and response go without quotes, as the mechanism defines them.
  return "username=" + Quoted(In.User) + ",realm=" + Quoted(In.Realm) + ",nonce=" + Quoted(In.Nonce) +
         ",cnonce=" + Quoted(In.CNonce) + ",nc=" + In.NC + ",qop=auth,digest-uri=" + Quoted(In.DigestUri) +
         ",charset=utf-8,response=" + DigestMD5Response(In, false);
}

// ---- jabber:iq:auth --------------------------------------------------------------

TStandardAuth::~TStandardAuth() { FreePending(); }

// Drops the request in flight, if there is one. The handler is cleared before the delete because
// it captures this object and must not run into it any more.
void TStandardAuth::FreePending() {
  if (!FPending) return;
  TJabberIQ* p = FPending;
  FPending = nullptr;
  p->OnResult = nullptr;
  delete p;
}

void TStandardAuth::Report(int Code) {
  // A copy, so that the function stays alive if the handler replaces itself or frees this object.
  auto h = FOnAuthResult;
  if (h) h(this, Code);
}

int TStandardAuth::ErrorResult(TXMLTag* Reply) {
  int32_t code = JabberErrorCode(Reply);
  if (code == 401) return arNotAuthorized;
  if (code == 408) return arTimedOut;
  return arError;
}

void TStandardAuth::StartAuthentication() {
  // At most one request is in flight; starting again silently drops the former one.
  FreePending();
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->TypeCode = iqGet;
  iq->Namespace = u"jabber:iq:auth";
  iq->GetQuery()->AddBasicTag(u"username", FSession->OwnJID().User);
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    // Forgotten first, so that FreePending cannot delete a request that is still running its
    // handler, and so that GetReply can store the next one.
    FPending = nullptr;
    GetReply(R, Reply);
  };
  // Stored before Send, so that a result arriving during Send is not overwritten by a stale
  // pointer.
  FPending = iq;
  iq->Send();
}

// The server's own text wins over Text, which is just the fallback. The failure is stored before
// Report so that the result handler can already read it.
void TStandardAuth::Refuse(int Code, TXMLTag* Reply, const WideString& Text) {
  WideString condition, text;
  JabberErrorDetails(Reply, condition, text);
  FSession->SetAuthFailure(condition, text.empty() ? Text : text);
  Report(Code);
}

// Second step of the login: the query in the reply lists the accepted fields, and their presence
// selects how the password is sent. A result without a query is arFailed.
void TStandardAuth::GetReply(uint8_t Result, TXMLTag* Reply) {
  if (Result == iqError) return Refuse(ErrorResult(Reply), Reply, u"the server refused the login request");
  if (Result == iqTimeout) return Refuse(arTimedOut, nullptr, u"no answer to the login request");
  if (Result == iqCancel) return Report(arCancelled);
  TXMLTag* q = Reply ? Reply->GetFirstTag(u"query") : nullptr;
  if (Result != iqResult || !q) return Report(arFailed);
  TJabberID own = FSession->OwnJID();
  const WideString& password = FSession->Password();
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->TypeCode = iqSet;
  iq->Namespace = u"jabber:iq:auth";
  TXMLTag* query = iq->GetQuery();
  query->AddBasicTag(u"username", own.User);
  query->AddBasicTag(u"resource", own.Resource);
  if (q->GetFirstTag(u"sequence")) {
    // The hash sequence starts from the SHA-1 hex of the password, joined with the token and
    // hashed again, so the password itself is not sent.
    WideString h = Utf8ToWide(SHA1HexOfText(Trim(Utf8ToWide(SHA1HexOfText(password))) + Trim(q->GetBasicText(u"token"))));
    // An unreadable count becomes 0, as does one out of range: 20000 is not cut to 10000, and the
    // login goes out without further rounds.
    int32_t seq = StrToIntDef(Trim(q->GetBasicText(u"sequence")), 0);
    // A hostile count cannot keep the client hashing for ever.
    if (seq < 0 || seq > 10000) seq = 0;
    // Each round hashes the hex text of the one before; a sequence of 3 means three rounds on top
    // of the starting hash.
    for (int32_t i = 0; i < seq; ++i) h = Utf8ToWide(SHA1HexOfText(h));
    query->AddBasicTag(u"hash", h);
  } else if (q->GetFirstTag(u"digest")) {
    // The stream's ID is mixed in, so the digest fits this connection and not another one.
    query->AddBasicTag(u"digest", Utf8ToWide(SHA1HexOfText(Trim(FSession->StreamID() + password))));
  } else {
    // The bare password needs TLS or the session's explicit permission. The request is deleted
    // here because it was not yet stored in FPending.
    if (!FSession->TLSActive() && !FSession->AllowPlainWithoutTLS) {
      delete iq;
      return Refuse(arError, nullptr, u"the server wants the password in the clear, without TLS");
    }
    query->AddBasicTag(u"password", password);
  }
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply2) {
    FPending = nullptr;
    SetReply(R, Reply2);
  };
  FPending = iq;
  iq->Send();
}

void TStandardAuth::SetReply(uint8_t Result, TXMLTag* Reply) {
  if (Result == iqResult) return Report(arAuthenticated);
  if (Result == iqError) return Refuse(ErrorResult(Reply), Reply, u"the server refused the login");
  if (Result == iqTimeout) return Refuse(arTimedOut, nullptr, u"no answer to the login");
  if (Result == iqCancel) return Report(arCancelled);
  Report(arFailed);
}

// Answers false when nothing was sent, with arError already reported. True means just that the
// request went out; a successful reply leads straight into StartAuthentication, so the owner hears
// one final result.
bool TStandardAuth::StartRegistration() {
  FreePending();
  if (!FSession->TLSActive() && !FSession->AllowPlainWithoutTLS) {
    Report(arError);
    return false;
  }
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->TypeCode = iqSet;
  iq->Namespace = u"jabber:iq:register";
  iq->GetQuery()->AddBasicTag(u"username", FSession->OwnJID().User);
  iq->GetQuery()->AddBasicTag(u"password", FSession->Password());
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    FPending = nullptr;
    RegisterReply(R, Reply);
  };
  FPending = iq;
  iq->Send();
  return true;
}

void TStandardAuth::RegisterReply(uint8_t Result, TXMLTag* Reply) {
  if (Result == iqResult) return StartAuthentication();
  if (Result == iqError) return Report(ErrorResult(Reply));
  if (Result == iqTimeout) return Report(arTimedOut);
  if (Result == iqCancel) return Report(arCancelled);
  Report(arFailed);
}

// Reports arCancelled only when a request was really in flight, so cancelling twice reports once.
void TStandardAuth::CancelAuthentication() {
  if (!FPending) return;
  FreePending();
  Report(arCancelled);
}

// ---- SASL ------------------------------------------------------------------------

TSASLAuth::~TSASLAuth() { UnregisterAll(); }

// An id of -1 means not registered, which makes repeated calls harmless.
void TSASLAuth::UnregisterAll() {
  for (int32_t* id : {&FChallengeListener, &FFailureListener, &FSuccessListener}) {
    if (*id != -1) FSession->UnregisterListener(*id);
    *id = -1;
  }
}

void TSASLAuth::Report(int Code) {
  auto h = FOnAuthResult;
  if (h) h(this, Code);
}

void TSASLAuth::Refuse(const WideString& Text) {
  FSession->SetAuthFailure(WideString(), Text);
  Report(arError);
}

// Serves both auth and response: an empty Mechanism leaves out the attribute, and an empty Text
// sends the element without content. Text must already be base64.
void TSASLAuth::SendElement(const WideString& Name, const AnsiString& Text, const WideString& Mechanism) {
  TXMLTag t(Name);
  t.SetNamespace(NS_SASL);
  if (!Mechanism.empty()) t.SetAttribute(u"mechanism", Mechanism);
  if (!Text.empty()) t.AddCData(Utf8ToWide(Text));
  FSession->SendTag(&t, false);
}

// MechanismKind must be set beforehand. The refusals come before the listeners are registered, so
// they leave nothing to undo.
void TSASLAuth::StartAuthentication() {
  if (MechanismKind == smNTLM) return Refuse(u"the server offers NTLM, which is not carried out");
  if (MechanismKind != smPlain && MechanismKind != smDigestMD5)
    return Refuse(u"the server offers no login mechanism we can use");
  if (MechanismKind == smPlain && !FSession->TLSActive() && !FSession->AllowPlainWithoutTLS)
    return Refuse(u"the server wants the password in the clear, without TLS");
  // Listeners of an earlier attempt would otherwise answer alongside the new ones.
  UnregisterAll();
  FFailureListener = FSession->RegisterListener("/packet/failure", TPacketHandler([this](const WideString&, TXMLTag* N) {
    if (N && N->GetNamespace() != NS_SASL) return;
    WideString condition, text;
    JabberConditionOf(N, condition, text);
    FSession->SetAuthFailure(condition, text);
    Report(arError);
  }));
  FSuccessListener = FSession->RegisterListener("/packet/success", TPacketHandler([this](const WideString&, TXMLTag* N) {
    if (N && N->GetNamespace() != NS_SASL) return;
    Success(N);
  }));
  TJabberID own = FSession->OwnJID();
  if (MechanismKind == smPlain) {
    // PLAIN joins the ID, the user name and the password with NUL bytes. The NULs are added as
    // characters, since the literal "\0" would append nothing.
    RawByteString text = WideToUtf8(own.ToString()) + '\0' + WideToUtf8(own.User) + '\0' + WideToUtf8(FSession->Password());
    SendElement(u"auth", FEncoder.Encode(text), u"PLAIN");
    return;
  }
  FStarted = true;
  // A proof from an earlier login must not count for this one.
  FServerVerified = false;
  FChallengeListener = FSession->RegisterListener(
      "/packet/challenge", TPacketHandler([this](const WideString& Ev, TXMLTag* N) { FirstChallenge(Ev, N); }));
  // Cleared so that a challenge without a realm does not pick up the realm of an earlier attempt.
  FDigest = TDigestInput();
  FNC = 0;
  SendElement(u"auth", AnsiString(), u"DIGEST-MD5");
}

// Reads the nonce and realm, makes the client's nonce and sends the hashed answer. Whatever stops
// it removes the listeners before refusing, so a late success is not taken for this login.
void TSASLAuth::FirstChallenge(const WideString& Event, TXMLTag* Node) {
  if (Event != u"xml" || !Node) {
    UnregisterAll();
    return Refuse(u"the server's DIGEST-MD5 challenge could not be read");
  }
  std::vector<std::pair<AnsiString, AnsiString>> d;
  try {
    // A parse failure is thrown as well, so that bad base64 and bad directives share one way out.
    if (!ParseDigestChallenge(FDecoder.Decode(WideToUtf8(Node->GetData())), d)) throw EDecodeError(u"bad challenge");
  } catch (const Exception&) {
    UnregisterAll();
    return Refuse(u"the server's DIGEST-MD5 challenge could not be read");
  }
  ++FNC;
  TJabberID own = FSession->OwnJID();
  FDigest.User = WideToUtf8(own.User);
  FDigest.Password = WideToUtf8(FSession->Password());
  // A repeated directive overwrites the earlier one; without a realm the hash uses an empty one.
  for (auto& kv : d) {
    if (kv.first == "realm") FDigest.Realm = kv.second;
    else if (kv.first == "nonce") FDigest.Nonce = kv.second;
  }
  if (FDigest.Nonce.empty()) {
    UnregisterAll();
    return Refuse(u"the server's DIGEST-MD5 challenge has no nonce");
  }
  FDigest.DigestUri = "xmpp/" + FSession->Server();
  try {
    TRandom r;
    // Hashing turns the random bytes into 32 hex digits, which need no escaping in the answer.
    FDigest.CNonce = LowerHexMD5(FEncoder.Encode(r.RandomBytes(64)));
  } catch (const ERandomError&) {
    UnregisterAll();
    return Refuse(u"no random numbers for the login");
  }
  // Zero-filled to eight digits, so the first answer carries 00000001; the same text goes into the
  // hash.
  FDigest.NC = Format("%8.8d", {FNC});
  // Swapped before the answer is sent, so that the next challenge goes to SecondChallenge.
  FSession->UnregisterListener(FChallengeListener);
  FChallengeListener = FSession->RegisterListener(
      "/packet/challenge", TPacketHandler([this](const WideString& Ev, TXMLTag* N) { SecondChallenge(Ev, N); }));
  SendElement(u"response", FEncoder.Encode(DigestMD5Answer(FDigest)), WideString());
}

// Recomputes the server's value from the FDigest used for our answer and compares it with the
// first rspauth found; without one the check fails.
bool TSASLAuth::CheckRspAuth(const AnsiString& Decoded) {
  std::vector<std::pair<AnsiString, AnsiString>> d;
  if (!ParseDigestChallenge(Decoded, d)) return false;
  for (auto& kv : d)
    if (kv.first == "rspauth") return kv.second == DigestMD5Response(FDigest, true);
  return false;
}

void TSASLAuth::SecondChallenge(const WideString&, TXMLTag* Node) {
  // The server proves it knows the password too.
  bool ok = false;
  try {
    ok = Node && CheckRspAuth(FDecoder.Decode(WideToUtf8(Node->GetData())));
  } catch (const Exception&) {
    ok = false;
  }
  if (!ok) {
    UnregisterAll();
    return Refuse(u"the server did not prove it knows the password");
  }
  FServerVerified = true;
  // The empty response acknowledges the proof; the login is finished only when success arrives.
  SendElement(u"response", AnsiString(), WideString());
}

void TSASLAuth::Success(TXMLTag* Node) {
  // The server may put its proof into the success element instead of a second challenge. With
  // DIGEST-MD5, success without a valid proof by either way is refused; PLAIN has no such proof.
  if (MechanismKind == smDigestMD5 && !FServerVerified) {
    bool ok = false;
    try {
      WideString data = Node ? Trim(Node->GetData()) : WideString();
      ok = !data.empty() && CheckRspAuth(FDecoder.Decode(WideToUtf8(data)));
    } catch (const Exception&) {
      ok = false;
    }
    if (!ok) {
      UnregisterAll();
      return Refuse(u"the server did not prove it knows the password");
    }
  }
  // Done before Report, so that the handler may start another login without its new listeners
  // being removed.
  UnregisterAll();
  Report(arAuthenticated);
}

// Stops listening without a report, unlike the cancel of TStandardAuth.
void TSASLAuth::CancelAuthentication() { UnregisterAll(); }
