// The FTP client of the uploads: plain FTP and FTPS (implicit TLS, or explicit
// TLS after AUTH SSL or AUTH TLS), always passive, over two TZNTCPClient
// connections that share the proxy settings; STOR with REST resume, FEAT, the
// server-side hash commands and the data-connection probe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Pub/ZNSockets.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"

using TFtpProgressEvent = std::function<void(TObject* Sender, int64_t Position, int64_t Total)>;
// A command line as sent (the password masked) or one reply line as read.
using TFtpTraceEvent = std::function<void(TObject* Sender, const AnsiString& Line)>;

enum : uint8_t {
  fsmPlain = 0,
  fsmImplicitTLS = 1,
  fsmExplicitSSL = 2,  // AUTH SSL
  fsmExplicitTLS = 3,  // AUTH TLS
};

enum : uint8_t {
  fesNone = 0,
  fesSocketError = 1,
  fesTimeout = 3,  // a reply line did not come in time, or a send was short
};

// Indexes of the hash command table.
enum : int { fhCRC = 0, fhMD5 = 1, fhSHA1 = 2, fhSHA256 = 3 };
extern const char* const FtpHashCommands[4];

// ---- reply parsing (outside data; pure, so it can be fuzzed) ----------------

// Collects the lines of one reply.  A reply whose first line is "ddd-" ends
// only at a line that starts with the same code and a blank (RFC 959); any
// other first line is the whole reply.
class TFtpReplyReader {
public:
  static constexpr int MaxLines = 2000;
  // Adds a line (without its CRLF); true when the reply is complete.  Past
  // MaxLines the reply is cut off and reported complete, with Overflow set.
  bool AddLine(const AnsiString& Line);
  void Reset();
  bool Done() const { return FDone; }
  bool Overflow() const { return FOverflow; }
  int Lines() const { return FLines; }

private:
  char FCode[3] = {0, 0, 0};
  bool FMulti = false;
  bool FDone = false;
  bool FOverflow = false;
  int FLines = 0;
};

// The codes of a reply: the first run of decimal digits of every line, a code
// equal to the one before it not repeated.  Runs above 65535 are skipped.
std::vector<uint16_t> FtpReplyCodes(const TStringList& Reply);
// The address of a PASV reply text: between "(" and ")", else after the last
// blank; six numbers 0..255.  Host is the dotted first four.
bool ParsePasvReply(const AnsiString& Text, AnsiString& Host, uint16_t& Port);
// The first decimal number from the fifth character on; -1 when none.
int64_t FtpReplyNumber(const AnsiString& Line);
// The first run of hexadecimal digits from the fifth character on.
AnsiString FtpReplyHex(const AnsiString& Line);
// The text between the first two double quotes.
bool FtpQuotedText(const AnsiString& Line, AnsiString& Text);

// CRC-32 (ISO 3309, reflected $EDB88320) of the bytes from Start up to, not
// including, End (or the stream's end); the stream's position is restored.
uint32_t StreamRangeCRC32(TStream* Stream, int64_t Start, int64_t End);
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Len);  // Crc starts at 0

class TFtpClient : public TObject {
public:
  TFtpClient();
  ~TFtpClient() override;

  TZNTCPClient* Control() { return FControl.get(); }
  TZNTCPClient* Data() { return FData.get(); }

  TStringList Reply;
  // The FEAT reply without its first line; filled on the first question.
  TStringList* Features() { return FFeatures.get(); }
  int32_t BufferSize = 1024;
  AnsiString User;
  AnsiString Password;
  bool Passive = true;
  TFtpProgressEvent OnProgress;
  bool LoggedIn = false;
  int32_t Timeout = 20000;
  int64_t Position = 0;
  int64_t Total = 0;
  uint8_t ErrorState = 0;
  int32_t LastSocketError = 0;
  uint8_t TransferType = 0;
  bool RestProbed = false;
  bool RestSupported = false;
  uint16_t LastReplyCode = 0;
  int32_t Pending = 0;
  uint8_t SecurityMode = fsmPlain;
  bool ProtectData = true;
  AnsiString LastCommand;  // the password is never kept here: "PASS ****"
  bool QuitSent = false;
  std::atomic<bool> Aborted{false};
  // How long closing the data connection may wait for its data to leave.
  uint16_t DataLingerSeconds = 60;
  // Whether the last data connection under TLS resumed the login's TLS
  // session (servers may insist on it).
  bool DataTLSResumed = false;
  // Traces for tools and logs; the password is masked.
  TFtpTraceEvent OnCommand;
  TFtpTraceEvent OnReplyLine;

  bool Login();
  void Logout();
  // From another thread while an upload runs: breaks its sockets, and the
  // upload ends at once.
  void Abort();
  bool ChangeDir(const AnsiString& Dir);
  bool MakeDir(const AnsiString& Dir);
  bool GetCurrentDir(AnsiString& Dir);
  int64_t GetFileSize(const AnsiString& Name);
  bool Upload(TStream* Stream, const AnsiString& RemoteName, bool Resume);
  bool GetRemoteHash(const AnsiString& Name, int Kind, AnsiString& Hash, int64_t Start, int64_t End);
  int64_t GetRemoteCRC(const AnsiString& Name, int64_t Start, int64_t End);
  bool HasFeature(const AnsiString& Name);
  bool ProbeDataConnection();
  bool SendCommand(const AnsiString& Command, const AnsiString& Argument,
                   std::initializer_list<uint16_t> ExpectedCodes);
  uint16_t SendCommandCode(const AnsiString& Command, const AnsiString& Argument, bool ReadReply);
  AnsiString GetReplyText() const;
  // Why the last operation failed, in words; none after a success.
  const TNetFailure& Failure() const { return FFailure; }
  // Whether the server takes REST (probed once).
  bool ProbeRest();

private:
  bool SendLine(const AnsiString& Command, const AnsiString& Argument);
  bool ReadReply();
  void UpdateReplyCode();
  bool ReplyHas(std::initializer_list<uint16_t> Codes) const;
  bool Pasv(AnsiString& Host, uint16_t& Port);
  bool SetupData(uint16_t Port);
  // PRET (when offered) and PASV; the data connection is set up, not opened.
  bool PassiveData();
  // Connects the data connection that SetupData prepared; a failure is noted.
  bool ConnectData();
  int64_t SendStream(TStream* Stream);
  void CloseData();
  void FinishData();
  void ControlError(int32_t Code);
  void DropIfBroken();
  void Fail(TNetErrorKind Kind, const AnsiString& Message) { FFailure.Set(Kind, Message); }
  // The end of a public operation: a success leaves no failure behind.
  bool Done(bool Ok) {
    if (Ok) FFailure.Clear();
    return Ok;
  }
  // The last command as sent (password masked), without its CRLF.
  AnsiString CommandText() const;
  // The first line of the last reply, for messages.
  AnsiString ReplyLine() const;
  AnsiString ServerName() const { return FControl->PeerName(); }

  std::unique_ptr<TZNTCPClient> FControl;
  std::unique_ptr<TZNTCPClient> FData;
  std::unique_ptr<TStringList> FFeatures;
  // The control connection's TLS sessions (and the tickets the data
  // connections get), offered to each data connection.
  std::unique_ptr<TSSLSessionCache> FSessions;
  TNetFailure FFailure;
  std::vector<uint16_t> FCodes;
  bool FDropPending = false;
  bool FInLogout = false;
  std::atomic<bool> FBusy{false};
  std::thread::id FBusyThread;
};
