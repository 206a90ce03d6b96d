// Authentication of the chat session: SASL (PLAIN, DIGEST-MD5) on a
// version-1.0 stream, the older jabber:iq:auth exchange otherwise; plus the
// random source and the base64 coder they use.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "JabberCore/JabberID.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

class TJabberSession;
class TJabberIQ;
class TXMLTag;

// Result codes: 0 failed without details, 1 authenticated, 3 not authorized,
// 4 timed out, 5 any other error, 6 cancelled.
enum : uint8_t { arFailed = 0, arAuthenticated = 1, arNotAuthorized = 3, arTimedOut = 4, arError = 5, arCancelled = 6 };

class IJabberAuth;
using TAuthResultEvent = std::function<void(IJabberAuth* Sender, int Code)>;

class IJabberAuth {
public:
  virtual ~IJabberAuth() = default;
  virtual void StartAuthentication() = 0;
  virtual void CancelAuthentication() = 0;
  virtual bool StartRegistration() = 0;
  virtual void CancelRegistration() = 0;
  virtual TAuthResultEvent GetOnAuthResult() const = 0;
  virtual void SetOnAuthResult(TAuthResultEvent Handler) = 0;
  virtual uint8_t GetFlag() const = 0;
  virtual void SetFlag(uint8_t Value) = 0;
};

// Random bytes from the system's source; there is no seeded fallback.
FOT_DECLARE_EXCEPTION(ERandomError, Exception);
class TRandom {
public:
  TRandom();
  // Raises ERandomError when the system cannot give them.
  RawByteString RandomBytes(size_t Count);
};

// Base64 of RFC 4648.
class TEncoderMIME {
public:
  AnsiString Encode(const RawByteString& Bytes) const;
};

FOT_DECLARE_EXCEPTION(EDecodeError, Exception);
class TDecoderMIME {
public:
  // White space is skipped; any other byte outside the alphabet, a pad in
  // the wrong place or a short last group raises EDecodeError.
  RawByteString Decode(const AnsiString& Text) const;
};

// The directives of a DIGEST-MD5 challenge (name=value, values possibly
// quoted with backslash escapes, separated by commas).
bool ParseDigestChallenge(const AnsiString& Text, std::vector<std::pair<AnsiString, AnsiString>>& Out);

struct TDigestInput {
  UTF8String User, Realm, Password, Nonce, CNonce, DigestUri;
  AnsiString NC;  // eight digits
};
// The response value (lower-case hex); with ForServer the rspauth the server
// must send back.
AnsiString DigestMD5Response(const TDigestInput& In, bool ForServer);
// The whole answer text.
AnsiString DigestMD5Answer(const TDigestInput& In);

class TStandardAuth : public IJabberAuth {
public:
  explicit TStandardAuth(TJabberSession* ASession) : FSession(ASession) {}
  ~TStandardAuth() override;
  void StartAuthentication() override;
  void CancelAuthentication() override;
  bool StartRegistration() override;
  void CancelRegistration() override { CancelAuthentication(); }
  TAuthResultEvent GetOnAuthResult() const override { return FOnAuthResult; }
  void SetOnAuthResult(TAuthResultEvent Handler) override { FOnAuthResult = std::move(Handler); }
  uint8_t GetFlag() const override { return FFlag; }
  void SetFlag(uint8_t Value) override { FFlag = Value; }

private:
  void Report(int Code);
  // Reports a failure with the error the reply carries (else Text).
  void Refuse(int Code, TXMLTag* Reply, const WideString& Text);
  void FreePending();
  void GetReply(uint8_t Result, TXMLTag* Reply);
  void SetReply(uint8_t Result, TXMLTag* Reply);
  void RegisterReply(uint8_t Result, TXMLTag* Reply);
  static int ErrorResult(TXMLTag* Reply);
  TJabberSession* FSession;
  TJabberIQ* FPending = nullptr;
  TAuthResultEvent FOnAuthResult;
  uint8_t FFlag = 0;
};

enum : uint8_t { smNone = 0, smPlain = 1, smNTLM = 2, smDigestMD5 = 3 };

class TSASLAuth : public IJabberAuth {
public:
  explicit TSASLAuth(TJabberSession* ASession) : FSession(ASession) {}
  ~TSASLAuth() override;
  void StartAuthentication() override;
  void CancelAuthentication() override;
  bool StartRegistration() override { return false; }
  void CancelRegistration() override {}
  TAuthResultEvent GetOnAuthResult() const override { return FOnAuthResult; }
  void SetOnAuthResult(TAuthResultEvent Handler) override { FOnAuthResult = std::move(Handler); }
  uint8_t GetFlag() const override { return FFlag; }
  void SetFlag(uint8_t Value) override { FFlag = Value; }
  uint8_t MechanismKind = smNone;

private:
  void Report(int Code);
  // Reports a failure found here (not the server's refusal), saying why.
  void Refuse(const WideString& Text);
  void UnregisterAll();
  void SendElement(const WideString& Name, const AnsiString& Text, const WideString& Mechanism);
  void FirstChallenge(const WideString& Event, TXMLTag* Node);
  void SecondChallenge(const WideString& Event, TXMLTag* Node);
  void Success(TXMLTag* Node);
  bool CheckRspAuth(const AnsiString& Decoded);
  TJabberSession* FSession;
  TAuthResultEvent FOnAuthResult;
  uint8_t FFlag = 0;
  TEncoderMIME FEncoder;
  TDecoderMIME FDecoder;
  bool FStarted = false;
  bool FServerVerified = false;
  TDigestInput FDigest;
  int32_t FNC = 0;
  int32_t FChallengeListener = -1, FFailureListener = -1, FSuccessListener = -1;
};
