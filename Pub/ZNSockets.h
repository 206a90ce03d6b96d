// The blocking TCP client of every connection of the program: direct, through
// an HTTP CONNECT tunnel or a SOCKS5 proxy, optionally with TLS on top; plus the
// Base64 coder and the HTTP date texts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

class TSSLClient;
class TSSLSessionCache;

// Socket error codes as the program knows them.
enum : int32_t {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEMSGSIZE = 10040,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};
// The socket error code of a POSIX errno value (and of a getaddrinfo result
// through GaiErrorToWSA).
int32_t ErrnoToWSA(int Errno);
int32_t GaiErrorToWSA(int GaiError);

// The socket error in words: "connection refused", "host not found".
AnsiString SocketErrorText(int32_t SocketError);

// Why a connection, a request or a transfer failed.  The numeric results the
// clients report stay as they are; this says in words what went wrong, for
// error reports and logs.
enum class TNetErrorKind : uint8_t {
  None,
  // reaching the server (or the proxy)
  HostNotFound,
  ConnectRefused,
  ConnectTimeout,
  ConnectFailed,        // any other socket error of the connect
  ProxyUnreachable,     // the proxy itself could not be reached
  ProxyLoginRefused,    // 407 (or 401) to the CONNECT request
  ProxyRefused,         // another status than 200 to the CONNECT request
  ProxyBadReply,        // a reply the handshake cannot read, or one cut short
  ProxyTimeout,         // the proxy did not answer within its time
  Socks5MethodRefused,  // none of the offered login methods taken
  Socks5LoginRefused,
  Socks5ConnectFailed,  // the SOCKS5 proxy could not reach the target
  TlsCertificate,       // the server's certificate was not accepted
  TlsFailed,            // any other failure of the handshake
  // talking to it
  ConnectionClosed,     // closed or broken while we sent or waited
  Timeout,              // no answer within the time
  Aborted,              // cancelled by the caller
  RequestRefused,       // refused before sending: control characters, no host
  LocalFile,            // a local file could not be made or read
  // HTTP
  HttpBadStatusLine,
  HttpHeaderTooLong,
  HttpTooManyHeaders,
  HttpStatus,           // an answer with a status the request does not take
  HttpBadRedirect,      // a redirect without a usable Location
  HttpTooManyRedirects,
  HttpBadBody,          // a body that could not be decoded or was too large
  HttpShortBody,        // a body that ended before its length
  // FTP
  FtpGreeting,          // no greeting, or not 220
  FtpTlsRefused,        // AUTH answered with another code than 234
  FtpLoginRefused,
  FtpCommandFailed,     // a command answered with an unexpected code
  FtpBadPasv,
  FtpRestUnsupported,   // a resume the server does not carry out
  FtpDataConnectFailed,
  FtpTransferCut,       // the data connection broke before the end
  FtpTransferFailed,    // the final reply was not a success
};
// "proxy-login-refused" and the like, for logs and tools.
const char* NetErrorKindName(TNetErrorKind Kind);

struct TNetFailure {
  TNetErrorKind Kind = TNetErrorKind::None;
  AnsiString Message;  // English, naming the cause

  bool Failed() const { return Kind != TNetErrorKind::None; }
  void Clear() {
    Kind = TNetErrorKind::None;
    Message.clear();
  }
  void Set(TNetErrorKind AKind, const AnsiString& AMessage) {
    Kind = AKind;
    Message = AMessage;
  }
};

using TSocketErrorEvent = std::function<void(TObject* Sender, int32_t SocketError)>;
using TSocketDataEvent = std::function<void(TObject* Sender, const void* Buf, int32_t Len)>;

// SO_LINGER as a record with a change notification.
class TLinger {
public:
  uint16_t OnOff() const { return FOnOff; }
  void SetOnOff(uint16_t Value);  // only the low 7 bits are kept
  uint16_t Seconds() const { return FSeconds; }
  void SetSeconds(uint16_t Value) { FSeconds = Value; }
  std::function<void()> OnChange;

private:
  uint16_t FOnOff = 0;
  uint16_t FSeconds = 0;
};

// The socket component: one TCP socket with the options applied at creation
// and a connect that can be bounded in time.
class TTcpClientEx : public TObject {
public:
  TTcpClientEx();
  ~TTcpClientEx() override;

  AnsiString RemoteHost;
  AnsiString RemotePort;

  int32_t ConnectTimeout = 0;  // ms; 0 blocks as long as the system lets it
  bool NoDelay = false;
  int32_t SendTimeout = 0;     // ms, SO_SNDTIMEO when non-zero
  int32_t ReceiveTimeout = 0;  // ms, SO_RCVTIMEO when non-zero

  int32_t SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int32_t Value);
  int32_t ReceiveBufferSize() const { return FReceiveBufferSize; }
  void SetReceiveBufferSize(int32_t Value);
  // TCP_NOTSENT_LOWAT: a send returns once no more than about Value bytes
  // wait unsent in the kernel, so what was sent has nearly all left; the
  // kernel goes on sizing the send buffer itself.  0: the system's default.
  int32_t NotSentLowWater() const { return FNotSentLowWater; }
  void SetNotSentLowWater(int32_t Value);
  TLinger& Linger() { return FLinger; }
  void SetLinger(uint16_t OnOff, uint16_t Seconds);

  // Internal state of the timed connect, visible for tests.
  bool TimedConnect = false;
  bool WouldBlock = false;

  // Creates the socket and connects to RemoteHost:RemotePort.  A failed
  // attempt leaves no socket behind.
  bool Open();
  void Close();
  // Takes over a connected socket made elsewhere (an accepted data connection,
  // one end of a socket pair).
  bool Attach(int Fd);
  bool Connected() const { return FFd >= 0; }
  // Counts the connections this socket made or took over, so users can tell
  // a kept connection from a new one.
  uint64_t Serial() const { return FSerial; }
  int Handle() const { return FFd; }

  int32_t SendBuf(const void* Buf, int32_t Len);
  // flags: MSG_PEEK and friends
  int32_t ReceiveBuf(void* Buf, int32_t Len, int Flags = 0);
  // Readable within Timeout ms (0 polls, negative waits without limit) and a
  // byte is there to peek; false for a closed or broken connection.
  bool WaitForData(int32_t Timeout);
  // Readable (data, or the peer's end) within Timeout; no peek.
  bool WaitReadable(int32_t Timeout);
  // Whether the last WaitForData ended because its time ran out (not because
  // the peer closed or the socket broke).
  bool WaitTimedOut() const { return FWaitTimedOut; }
  // Makes a blocked call of another thread return (shutdown, not close: the
  // descriptor stays ours until Close on the owning thread).
  void Interrupt();
  bool Interrupted() const { return FInterrupted.load(); }

  int32_t LastError() const { return FLastError; }

  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TSocketErrorEvent OnError;
  TSocketDataEvent OnReceive;
  TSocketDataEvent OnSend;

private:
  void ApplyOptions(int Fd);
  void ApplyLinger();
  void Error(int32_t Code);
  bool ConnectOne(const void* Addr, unsigned AddrLen, int Family);

  int FFd = -1;
  std::atomic<int> FShutdownFd{-1};
  std::atomic<bool> FInterrupted{false};
  int32_t FSendBufferSize = 8192;
  int32_t FReceiveBufferSize = 8192;
  bool FSendBufferSet = false;
  bool FReceiveBufferSet = false;
  int32_t FNotSentLowWater = 0;
  TLinger FLinger;
  int32_t FLastError = 0;
  bool FWaitTimedOut = false;
  uint64_t FSerial = 0;
};

// Proxy settings record, filled by the login manager from the product ini file.
struct TZNProxyInfo {
  uint8_t Kind = 0;  // 0 direct, 1 HTTP CONNECT, 2 SOCKS5
  AnsiString Host;
  AnsiString Port;
  AnsiString User;  // empty: no authentication
  AnsiString Password;
  AnsiString Domain;  // carried, not used here
};

FOT_DECLARE_EXCEPTION(ESocksProxyError, Exception);

class TZNTCPClient;

class TZNTCPProxy : public TObject {
public:
  explicit TZNTCPProxy(TZNTCPClient* AOwner) : Owner(AOwner) {}

  TZNTCPClient* Owner;
  uint8_t Kind = 0;
  AnsiString Host;
  AnsiString Port;
  AnsiString User;
  AnsiString Password;
  int32_t Timeout = 10000;

  void SetProxyInfo(const TZNProxyInfo& Info);
  void Assign(const TZNTCPProxy& Other);
  bool HasUser() const { return !User.empty(); }
  // Why the last Connect failed.
  const TNetFailure& Failure() const { return FFailure; }
  // Connects the owner's socket to the target, through the proxy when Kind says
  // so.  Raises ESocksProxyError from the SOCKS5 handshake, with the socket
  // closed.
  bool Connect(const AnsiString& TargetHost, const AnsiString& TargetPort);

private:
  bool HttpConnect(const AnsiString& TargetHost, const AnsiString& TargetPort);
  bool Socks5Connect(const AnsiString& TargetHost, const AnsiString& TargetPort);
  // Exactly Count bytes, each wait Timeout long; false when fewer came.
  bool ReadExactly(void* Buf, int32_t Count);
  // Raises ESocksProxyError with the handshake's message, the failure noted.
  [[noreturn]] void Socks5Raise(TNetErrorKind Kind, const char16_t* Text, const AnsiString& Message);
  void Fail(TNetErrorKind Kind, const AnsiString& Message) { FFailure.Set(Kind, Message); }
  AnsiString ProxyName() const;
  TNetFailure FFailure;
};

class TZNTCPClient : public TObject {
public:
  TZNTCPClient();
  ~TZNTCPClient() override;

  TTcpClientEx* Socket() { return FSocket.get(); }
  TSSLClient* SSL() { return FSSL.get(); }
  TZNTCPProxy* Proxy() { return FProxy.get(); }

  const AnsiString& Host() const { return FHost; }
  void SetHost(const AnsiString& Value);
  const AnsiString& Port() const { return FPort; }
  void SetPort(const AnsiString& Value);
  bool UseSSL() const { return FUseSSL; }
  void SetUseSSL(bool Value);

  bool Connect();
  void Disconnect();
  bool Connected() const { return FSocket->Connected(); }
  bool StartTLS();
  void StopTLS();

  int32_t SendBuf(const void* Buf, int32_t Size);
  int32_t SendString(const AnsiString& A, const AnsiString& B = AnsiString());
  int64_t SendStream(TStream* Stream);
  int32_t PeekBuf(void* Buf, int32_t Size);
  int32_t ReceiveBuf(void* Buf, int32_t Size);
  // TLS: data the TLS layer holds counts, records without data do not.
  bool WaitForData(int32_t Timeout);
  bool WaitTimedOut() const { return FWaitTimedOut; }
  // Reads up to and including Terminator; Text gets what came before it.  At
  // most MaxLength bytes are taken without meeting the terminator.
  bool ReadUntil(AnsiString& Text, int32_t Timeout, const AnsiString& Terminator,
                 size_t MaxLength = 65536);

  // Breaks a blocked operation of the owning thread from another thread.
  void Interrupt() { FSocket->Interrupt(); }

  TSocketErrorEvent OnError;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnConnect;
  TSocketDataEvent OnReceive;
  TSocketDataEvent OnSend;
  TDateTime LastActivity = 0;
  // Sets LastActivity to now (cheaply, see the source).
  void Stamp();
  // Why the last TLS handshake failed.
  AnsiString LastTLSError;
  // Where the TLS sessions the server gives go (not owned); with ResumeTLS the
  // handshake also offers the newest of them, to resume it.
  TSSLSessionCache* TLSSessions = nullptr;
  bool ResumeTLS = false;
  // Moves the sessions received so far (TLS 1.3 tickets come after the
  // handshake) into TLSSessions; records already on the socket are read
  // first.
  void CollectTLSSessions();
  // Whether the running TLS connection resumed an earlier session.
  bool TLSResumed() const;
  // Why the last Connect (or StartTLS) failed.
  const TNetFailure& Failure() const { return FFailure; }
  // "host:port" of the target, for messages.
  AnsiString PeerName() const;
  // Whether the last ReadUntil gave up because the text grew past MaxLength.
  bool ReadTooLong() const { return FReadTooLong; }
  // The failure of a wait or a receive that came to nothing, in words: the
  // time ran out, the peer closed, or the socket broke.
  TNetFailure ReadFailure(int32_t Timeout) const;

private:
  friend class TZNTCPProxy;
  std::unique_ptr<TTcpClientEx> FSocket;
  std::unique_ptr<TSSLClient> FSSL;
  std::unique_ptr<TZNTCPProxy> FProxy;
  AnsiString FHost;
  AnsiString FPort;
  bool FUseSSL = false;
  bool FWaitTimedOut = false;
  bool FReadTooLong = false;
  int64_t FStampMs = 0;
  TNetFailure FFailure;
};

// "host:port", with brackets around an IPv6 literal.
AnsiString HostPortText(const AnsiString& Host, const AnsiString& Port);
// "12 s", "500 ms": a time-out for a message.
AnsiString TimeoutText(int32_t Ms);

// Base64 (RFC 4648 alphabet) of 8-bit text.
AnsiString Base64Encode(std::string_view Data, bool NoPadding = false);
AnsiString Base64Decode(std::string_view Text);

// Local date-time of an HTTP or cookie date (RFC 1123, RFC 850, asctime); 0
// for an empty or unreadable text.
TDateTime ParseHttpDate(std::string_view Text);
// "SUN, 06 Nov 1994 08:49:37 GMT" for a local time.
AnsiString FormatHttpDate(TDateTime LocalTime);
