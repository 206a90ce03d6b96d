/*
 * Speaks FTP as a client: it logs in over a plain or TLS control connection, asks about
 * directories, sizes and hashes, and uploads streams over passive data connections. SendLine sends
 * a command and ReadReply leaves the answer in Reply and the numbers found in it in FCodes;
 * SendCommand joins the two and checks for an expected code. Upload sets type and protection, gets
 * a passive port, connects, sends STOR, streams the data and reads the closing reply. Both sockets
 * share one TLS session cache. When the control connection is lost, its error callback just notes
 * it, and DropIfBroken logs out once the socket call has returned.
 */
#include "Pub/ZNFtp.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "Pub/SSLInterface.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"

// Indexed by the Kind argument of GetRemoteHash, so the order must agree with the constants
// callers pass, such as fhCRC.
const char* const FtpHashCommands[4] = {"XCRC", "XMD5", "XSHA1", "XSHA256"};

namespace {
// Upper bound for one send in SendStream, unless a single piece is larger.
constexpr size_t kSendBatch = 64 * 1024;
}  // namespace

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsHex(char C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }
bool HasLineBreak(const AnsiString& S) { return S.find_first_of("\r\n") != AnsiString::npos; }
AnsiString FirstWord(const AnsiString& S) { return S.substr(0, S.find(' ')); }

}  // namespace

// ---- reply parsing -----------------------------------------------------------

void TFtpReplyReader::Reset() { *this = TFtpReplyReader(); }

// Returns true once the reply is complete. "220-Welcome" opens a multi-line reply that runs until
// a line starts with the same code followed by a space or by nothing, such as "220 Ready"; a first
// line of any other form is a whole reply by itself.
bool TFtpReplyReader::AddLine(const AnsiString& Line) {
  if (FDone) return true;
  ++FLines;
  if (FLines == 1) {
    if (Line.size() >= 4 && IsDigit(Line[0]) && IsDigit(Line[1]) && IsDigit(Line[2]) && Line[3] == '-') {
      std::memcpy(FCode, Line.data(), 3);
      FMulti = true;
    } else {
      FDone = true;
    }
  } else if (Line.size() >= 3 && std::memcmp(Line.data(), FCode, 3) == 0 &&
             (Line.size() == 3 || Line[3] == ' ')) {
    FDone = true;
  }
  // Without this cap a server that never sends the closing line would keep ReadReply looping.
  if (!FDone && FLines >= MaxLines) {
    FOverflow = true;
    FDone = true;
  }
  return FDone;
}

// Takes the first run of digits from each line, wherever it stands, and skips lines without one.
// Equal neighbours collapse: lines starting 220, 220 and 230 give {220, 230}. Text lines inside a
// multi-line reply can therefore add numbers that are not reply codes.
std::vector<uint16_t> FtpReplyCodes(const TStringList& Reply) {
  std::vector<uint16_t> codes;
  for (int i = 0; i < Reply.Count(); ++i) {
    const AnsiString& s = Reply[i];
    size_t p = 0;
    while (p < s.size() && !IsDigit(s[p])) ++p;
    if (p == s.size()) continue;
    uint32_t v = 0;
    bool big = false;
    for (; p < s.size() && IsDigit(s[p]); ++p) {
      // Once past 65535 the value is held at 65536, so the next step reaches at most 655369 and
      // cannot overflow however long the run is.
      v = v * 10 + static_cast<uint32_t>(s[p] - '0');
      if (v > 65535) big = true, v = 65536;
    }
    if (big) continue;
    if (codes.empty() || codes.back() != v) codes.push_back(static_cast<uint16_t>(v));
  }
  return codes;
}

bool ParsePasvReply(const AnsiString& Text, AnsiString& Host, uint16_t& Port) {
  AnsiString a;
  size_t open = Text.find('(');
  size_t close = open == AnsiString::npos ? AnsiString::npos : Text.find(')', open + 1);
  if (open != AnsiString::npos && close != AnsiString::npos) {
    a = Text.substr(open + 1, close - open - 1);
  } else {
    // Without parentheses the numbers are taken from the last word, so here they must be written
    // without spaces between them.
    size_t sp = Text.find_last_of(' ');
    a = sp == AnsiString::npos ? Text : Text.substr(sp + 1);
  }
  int n[6];
  size_t p = 0;
  for (int i = 0; i < 6; ++i) {
    while (p < a.size() && a[p] == ' ') ++p;
    if (p >= a.size() || !IsDigit(a[p])) return false;
    int v = 0;
    while (p < a.size() && IsDigit(a[p])) {
      v = v * 10 + (a[p++] - '0');
      // Checked after every digit, so a long run of digits is rejected before v can overflow.
      if (v > 255) return false;
    }
    n[i] = v;
    while (p < a.size() && a[p] == ' ') ++p;
    if (i < 5) {
      if (p >= a.size() || a[p] != ',') return false;
      ++p;
    }
  }
  if (p != a.size()) return false;
  Host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
         std::to_string(n[3]);
  Port = static_cast<uint16_t>(n[4] * 256 + n[5]);
  return Port != 0;
}

// The search starts after the three-digit code and its separator, so the code itself is not taken
// for the number: "213 1048576" gives 1048576. A line without a further digit gives -1.
int64_t FtpReplyNumber(const AnsiString& Line) {
  size_t p = 4;
  while (p < Line.size() && !IsDigit(Line[p])) ++p;
  if (p >= Line.size()) return -1;
  int64_t v = 0;
  for (; p < Line.size() && IsDigit(Line[p]); ++p) {
    // Keeps v * 10 + 9 within int64_t, whatever digit follows.
    if (v > (INT64_MAX - 9) / 10) return -1;  // no size is that large
    v = v * 10 + (Line[p] - '0');
  }
  return v;
}

// Returns the first run of hex digits after the code and its separator, in the case the server
// used: "250 1A2B3C4D" gives "1A2B3C4D". Empty when there is none.
AnsiString FtpReplyHex(const AnsiString& Line) {
  size_t p = 4;
  while (p < Line.size() && !IsHex(Line[p])) ++p;
  size_t e = p;
  while (e < Line.size() && IsHex(Line[e])) ++e;
  return p < Line.size() ? Line.substr(p, e - p) : AnsiString();
}

// Takes what stands between the first two quotes: 257 "/pub" gives /pub. Text is left alone when
// the pair is incomplete.
bool FtpQuotedText(const AnsiString& Line, AnsiString& Text) {
  size_t a = Line.find('"');
  if (a == AnsiString::npos) return false;
  size_t b = Line.find('"', a + 1);
  if (b == AnsiString::npos) return false;
  Text = Line.substr(a + 1, b - a - 1);
  return true;
}

// ---- CRC-32 --------------------------------------------------------------------

namespace {
// Built on first use; call_once keeps threads that arrive together from reading a half-filled
// table.
const uint32_t* CrcTable() {
  static uint32_t table[256];
  static std::once_flag once;
  std::call_once(once, [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step per bit, lowest bit first, which is the reflected form of the CRC-32 polynomial;
      // UpdateCRC32 shifts right to match.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  });
  return table;
}
}  // namespace

// Can be chained: start with 0 and pass each result back in. The inversion on entry undoes the one
// on exit, so the CRC of "ab" equals the CRC of "a" continued with "b".
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Len) {
  const uint32_t* t = CrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  uint32_t c = Crc ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < Len; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Covers the bytes from Start up to but not including End, with both limits cut to the stream. An
// empty range or a null stream gives 0. The stream's position is put back afterwards, so a caller
// can check a file in the middle of other work.
uint32_t StreamRangeCRC32(TStream* Stream, int64_t Start, int64_t End) {
  if (!Stream) return 0;
  int64_t saved = Stream->Position();
  int64_t size = Stream->Size();
  if (End > size) End = size;
  uint32_t crc = 0;
  if (Start < 0) Start = 0;
  if (Start < End) {
    Stream->SetPosition(Start);
    uint8_t buf[4096];
    int64_t left = End - Start;
    while (left > 0) {
      int32_t want = static_cast<int32_t>(std::min<int64_t>(left, sizeof buf));
      int32_t got = Stream->Read(buf, want);
      // A read that fails or comes up empty ends the loop, and the result then covers just the
      // bytes read so far.
      if (got <= 0) break;
      crc = UpdateCRC32(crc, buf, static_cast<size_t>(got));
      left -= got;
    }
  }
  Stream->SetPosition(saved);
  return crc;
}

// ---- the client ------------------------------------------------------------------

TFtpClient::TFtpClient()
    : FControl(std::make_unique<TZNTCPClient>()),
      FData(std::make_unique<TZNTCPClient>()),
      FSessions(std::make_unique<TSSLSessionCache>()) {
  FControl->OnError = [this](TObject*, int32_t Code) { ControlError(Code); };
  // Errors on the data socket are not recorded here; ConnectData, SendStream and Upload report
  // them with the transfer they belong to.
  FData->OnError = [](TObject*, int32_t) {};
  // With one cache for both sockets, a data connection can resume the TLS session made on the
  // control connection, which some servers insist on.
  FControl->TLSSessions = FSessions.get();
  FData->TLSSessions = FSessions.get();
  FData->ResumeTLS = true;
}

// Says QUIT if still logged in and closes both connections while the members they use still exist.
TFtpClient::~TFtpClient() { Logout(); }

// Runs inside a failing socket call of the control connection. Every code is recorded, but only
// those listed, which mean that the connection is gone or unusable, ask for a logout.
void TFtpClient::ControlError(int32_t Code) {
  ErrorState = fesSocketError;
  LastSocketError = Code;
  switch (Code) {
    case WSAENOTSOCK:
    case WSAEADDRNOTAVAIL:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAEHOSTDOWN:
      // The socket call that failed is still on the stack: log out after it.
      FDropPending = true;
      break;
    default:
      break;
  }
}

// To be called after a control socket call has returned. Logout sends QUIT through SendLine, which
// comes back here; FInLogout stops that from starting a second logout. The error values are saved
// because Logout resets them.
void TFtpClient::DropIfBroken() {
  if (!FDropPending || FInLogout) return;
  FDropPending = false;
  uint8_t state = ErrorState;
  int32_t code = LastSocketError;
  Logout();
  // the cause stays readable for error reports
  ErrorState = state;
  LastSocketError = code;
}

// Clears the previous reply first, so a command that fails to go out cannot be judged by an older
// answer. Returns true only when the whole line was sent.
bool TFtpClient::SendLine(const AnsiString& Command, const AnsiString& Argument) {
  Reply.Clear();
  FCodes.clear();
  // A line break in a name would smuggle a second command.
  if (HasLineBreak(Command) || HasLineBreak(Argument)) {
    LastCommand.clear();
    Fail(TNetErrorKind::RequestRefused, "refused to send " + Command + ": a line break in its argument");
    return false;
  }
  AnsiString line = Argument.empty() ? Command : Command + " " + Argument;
  // LastCommand is quoted in failure messages and OnCommand may feed a log, so both get the masked
  // form; the real password goes into the sent line alone.
  bool secret = UpperCase(Command) == "PASS";
  LastCommand = (secret ? AnsiString("PASS ****") : line) + "\r\n";
  if (OnCommand) OnCommand(this, secret ? AnsiString("PASS ****") : line);
  line += "\r\n";
  if (!FControl->Connected()) {
    Fail(TNetErrorKind::ConnectionClosed, "not connected to the FTP server " + ServerName());
    return false;
  }
  int32_t sent = FControl->SendBuf(line.data(), static_cast<int32_t>(line.size()));
  // Read before DropIfBroken, whose Logout disconnects the socket.
  int32_t err = FControl->Socket()->LastError();
  DropIfBroken();
  if (sent != static_cast<int32_t>(line.size())) {
    // ErrorState may already hold the more exact cause set by ControlError.
    if (ErrorState == fesNone) ErrorState = fesTimeout;
    Fail(Aborted ? TNetErrorKind::Aborted : TNetErrorKind::ConnectionClosed,
         "could not send " + Command + " to " + ServerName() + (err ? ": " + SocketErrorText(err) : AnsiString()));
    return false;
  }
  return true;
}

// Returns true as soon as one line has arrived, even if the reply then broke off, so callers must
// still look at the codes. On a read failure FFailure tells a line that is too long, a cancel and
// a timeout apart.
bool TFtpClient::ReadReply() {
  Reply.Clear();
  FCodes.clear();
  TFtpReplyReader reader;
  while (FControl->Connected()) {
    AnsiString line;
    if (!FControl->ReadUntil(line, Timeout, "\r\n", 8192)) {
      // Fetched before DropIfBroken can disconnect the control connection and take the reason with
      // it.
      TNetFailure f = FControl->ReadFailure(Timeout);
      if (FControl->ReadTooLong()) f.Set(TNetErrorKind::FtpCommandFailed, "reply line longer than 8 KiB from " + ServerName());
      else if (Aborted) f.Set(TNetErrorKind::Aborted, "cancelled");
      else if (f.Kind == TNetErrorKind::Timeout && !LastCommand.empty())
        f.Message = "no reply to " + UpperCase(FirstWord(CommandText())) + " from " + ServerName() + " within " +
                    TimeoutText(Timeout);
      FFailure = f;
      DropIfBroken();
      ErrorState = fesTimeout;
      break;
    }
    Reply.Add(line);
    if (OnReplyLine) OnReplyLine(this, line);
    if (reader.AddLine(line)) break;
  }
  UpdateReplyCode();
  return Reply.Count() > 0;
}

// LastReplyCode is the first number found in the reply, or 0 if there was none.
void TFtpClient::UpdateReplyCode() {
  FCodes = FtpReplyCodes(Reply);
  LastReplyCode = FCodes.empty() ? 0 : FCodes.front();
}

// One match on any line is enough, so an expected code in the last line of a multi-line reply
// counts too.
bool TFtpClient::ReplyHas(std::initializer_list<uint16_t> Codes) const {
  for (uint16_t c : FCodes)
    if (std::find(Codes.begin(), Codes.end(), c) != Codes.end()) return true;
  return false;
}

// False means not sent, not answered or answered with another code. SendLine and ReadReply set
// their own failures, so only the last case is reported here, and the reply stays available to
// ReplyLine.
bool TFtpClient::SendCommand(const AnsiString& Command, const AnsiString& Argument,
                             std::initializer_list<uint16_t> ExpectedCodes) {
  if (!SendLine(Command, Argument)) return false;
  if (!ReadReply()) return false;
  if (ReplyHas(ExpectedCodes)) return true;
  Fail(TNetErrorKind::FtpCommandFailed, "FTP server refused " + CommandText() + " (" + ReplyLine() + ")");
  return false;
}

AnsiString TFtpClient::CommandText() const {
  AnsiString c = LastCommand;
  while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
  return c;
}

AnsiString TFtpClient::ReplyLine() const { return Reply.Count() ? Reply[0] : AnsiString("no reply"); }

// For callers that want the code and do not treat a refusal as a failure: nothing is reported for
// an unexpected code. 0 means not sent, no code found, or reply not asked for.
uint16_t TFtpClient::SendCommandCode(const AnsiString& Command, const AnsiString& Argument, bool ReadReplyToo) {
  if (!SendLine(Command, Argument)) return 0;
  if (!ReadReplyToo) return 0;
  ReadReply();
  for (uint16_t c : FCodes)
    if (c) return c;
  return 0;
}

AnsiString TFtpClient::GetReplyText() const {
  AnsiString s;
  for (int i = 0; i < Reply.Count(); ++i) {
    if (i) s += "\r\n";
    s += Reply[i];
  }
  return s;
}

// The order is fixed: connect, read the greeting, secure the connection if asked, then send the
// name and password. With explicit TLS the credentials thus never leave before the handshake. If
// already logged in, it returns at once.
bool TFtpClient::Login() {
  Aborted = false;
  QuitSent = false;
  if (LoggedIn) return Done(true);
  FFailure.Clear();
  LastReplyCode = 0;
  Reply.Clear();
  FCodes.clear();
  FSessions->Clear();
  // Implicit TLS shakes hands during Connect, before the greeting; the explicit modes start in
  // plain text and switch after AUTH.
  FControl->SetUseSSL(SecurityMode == fsmImplicitTLS);
  bool connected;
  try {
    connected = FControl->Connect();
  } catch (...) {
    // Saved before the exception leaves, so that the failure can still be read from this client.
    FFailure = FControl->Failure();
    throw;
  }
  if (!connected) {
    FFailure = FControl->Failure();
    DropIfBroken();
    return false;
  }
  LastCommand.clear();
  bool ok = ReadReply() && ReplyHas({220});
  if (!ok) {
    // Replaces the general failure from ReadReply with one that names the greeting, keeping the
    // underlying message where it says more than a timeout.
    if (Reply.Count()) Fail(TNetErrorKind::FtpGreeting, ServerName() + " greeted with " + ReplyLine());
    else if (FFailure.Kind == TNetErrorKind::Timeout)
      Fail(TNetErrorKind::FtpGreeting, "no greeting from " + ServerName() + " within " + TimeoutText(Timeout));
    else Fail(TNetErrorKind::FtpGreeting, "no greeting from " + ServerName() + ": " + FFailure.Message);
  }
  if (ok && (SecurityMode == fsmExplicitSSL || SecurityMode == fsmExplicitTLS)) {
    ok = SendCommand("AUTH", SecurityMode == fsmExplicitSSL ? "SSL" : "TLS", {234});
    // SendCommand has already recorded a refusal; this gives it the more exact kind. With no reply
    // at all, the original failure stands.
    if (!ok && Reply.Count())
      Fail(TNetErrorKind::FtpTlsRefused, "FTP server refused " + CommandText() + " (" + ReplyLine() + ")");
    if (ok && !FControl->StartTLS()) {
      FFailure = FControl->Failure();
      ok = false;
    }
    if (!ok) {
      Logout();
      return false;
    }
  }
  // PBSZ has to come before the PROT command that Upload and ProbeDataConnection send later. TLS
  // does its own framing, so the size is 0.
  if (ok && SecurityMode != fsmPlain) {
    if (!SendCommand("PBSZ", "0", {200})) {
      Logout();
      return false;
    }
  }
  if (ok) {
    ok = SendLine("USER", User) && ReadReply();
    if (ok) {
      // 230 straight after USER means that no password is needed; 331 asks for one. Anything else
      // is a refusal.
      if (ReplyHas({230})) ok = true;
      else if (ReplyHas({331})) ok = SendLine("PASS", Password) && ReadReply() && ReplyHas({230});
      else ok = false;
      if (!ok && Reply.Count())
        Fail(TNetErrorKind::FtpLoginRefused, "FTP server refused the login (" + ReplyLine() + ")");
    }
  }
  if (ok) LoggedIn = true;
  else FControl->Disconnect();
  return Done(ok);
}

// Ends the session from any state and may be called repeatedly. The reply to QUIT is not read. The
// flags are reset at the end so that the same object can log in again.
void TFtpClient::Logout() {
  FInLogout = true;
  ErrorState = fesNone;
  LastSocketError = 0;
  if (LoggedIn && !QuitSent) {
    // Set before the send, so QUIT is not tried twice when the first attempt fails.
    QuitSent = true;
    SendLine("QUIT", "");
  }
  CloseData();
  FControl->Disconnect();
  // A new login shakes hands anew: its data connections resume its own session.
  FSessions->Clear();
  LoggedIn = false;
  Aborted = false;
  FDropPending = false;
  FInLogout = false;
}

void TFtpClient::CloseData() {
  // A completed upload has been delivered by FinishData already; any other
  // close discards the data, and must not block for the linger time.
  if (FData->Connected()) FData->Socket()->SetLinger(0, 0);
  FData->Disconnect();
}

void TFtpClient::FinishData() {
  // Close the sending side in order and wait for the server to close its own:
  // a socket closed with unread bytes (a TLS 1.3 session ticket) is reset,
  // and the server loses the end of the file.
  if (!FData->Connected()) return;
  int fd = FData->Socket()->Handle();
  // One deadline covers both the draining of the send queue and the wait for the server to close.
  uint64_t end = GetTickCount64() + ScaleTimeout(static_cast<DWORD>(std::max(Timeout, 0)));
  if (FData->SSL()) {
    // The TLS layer writes its close_notify without blocking: with a small
    // send buffer still full it would be cut, and the server would read a
    // broken record.  Let the queue drain first.
    int queued = 0;
    // Polling with no events serves as a pause of about 1 ms between looks at the queue. The loop
    // ends when the queue is empty or cannot be read, after Timeout rounds, or at the deadline.
    for (int32_t i = 0; i < Timeout && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && GetTickCount64() < end;
         ++i) {
      pollfd p{fd, 0, 0};
      ::poll(&p, 1, 1);
    }
    // The tickets the server sent on this connection serve the next one.
    FData->CollectTLSSessions();
    // Must come before the shutdown below, after which close_notify could no longer be sent.
    FData->StopTLS();
  }
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  // Incoming bytes are read and dropped until the server closes, an error occurs or the deadline
  // passes.
  for (;;) {
    uint64_t now = GetTickCount64();
    if (now >= end) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // On the real clock a whole second of silence ends the wait early; under the virtual clock
      // the loop goes on until the deadline.
      if (r == 0 && IsVirtualClock()) continue;
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
  }
  CloseData();
}

// Meant to be callable from another thread during an upload: it then only sets the flag and wakes
// the sockets. Otherwise, or from the uploading thread itself, it sends ABOR if a data connection
// is open and closes everything.
void TFtpClient::Abort() {
  Aborted = true;
  if (FBusy.load() && FBusyThread != std::this_thread::get_id()) {
    // The upload's own thread owns the sockets; shutting them down makes its
    // blocked send or read return, and it closes them itself.
    FData->Interrupt();
    FControl->Interrupt();
    return;
  }
  if (FData->Connected()) SendCommand("ABOR", "", {426, 226});
  CloseData();
  FControl->Disconnect();
  LoggedIn = false;
}

bool TFtpClient::ChangeDir(const AnsiString& Dir) { return Done(SendCommand("CWD", Dir, {200, 250})); }

bool TFtpClient::MakeDir(const AnsiString& Dir) { return Done(SendCommand("MKD", Dir, {257})); }

// Takes the first quoted text in the reply. A 257 without one still counts as success and leaves
// Dir empty.
bool TFtpClient::GetCurrentDir(AnsiString& Dir) {
  Dir.clear();
  if (!SendCommand("PWD", "", {257})) return false;
  for (int i = 0; i < Reply.Count(); ++i)
    if (FtpQuotedText(Reply[i], Dir)) return Done(true);
  return Done(true);
}

// Returns 0 when the question could not be sent or got no answer, and -1 when the server refused
// or its reply holds no usable number.
int64_t TFtpClient::GetFileSize(const AnsiString& Name) {
  if (!SendLine("SIZE", Name)) return 0;
  if (!ReadReply()) return 0;
  if (LastReplyCode != 213) {
    Fail(TNetErrorKind::FtpCommandFailed, "FTP server refused " + CommandText() + " (" + ReplyLine() + ")");
    return -1;
  }
  Done(true);
  return FtpReplyNumber(Reply[0]);
}

// FEAT is asked on the first call and the list kept for later ones. Names are compared without
// regard to case and by the first word only, so " REST STREAM" answers to "rest".
bool TFtpClient::HasFeature(const AnsiString& Name) {
  if (!FFeatures) {
    FFeatures = std::make_unique<TStringList>();
    if (SendLine("FEAT", "")) {
      ReadReply();
      // The first line is the reply's heading, not a feature.
      for (int i = 1; i < Reply.Count(); ++i) FFeatures->Add(Reply[i]);
    }
  }
  AnsiString want = UpperCase(Name);
  for (int i = 0; i < FFeatures->Count(); ++i) {
    const AnsiString& s = FFeatures->Strings(i);
    size_t a = s.find_first_not_of(' ');
    if (a == AnsiString::npos) continue;
    size_t b = s.find(' ', a);
    if (UpperCase(s.substr(a, b == AnsiString::npos ? AnsiString::npos : b - a)) == want) return true;
  }
  return false;
}

// Start and End both 0 ask for the hash of the whole file; otherwise both are appended, as in XCRC
// "a.bin" 0 1024. Hash is empty when the request fails.
bool TFtpClient::GetRemoteHash(const AnsiString& Name, int Kind, AnsiString& Hash, int64_t Start, int64_t End) {
  Hash.clear();
  if (Kind < 0 || Kind > 3) return false;
  if (!HasFeature(FtpHashCommands[Kind])) {
    // HasFeature may have failed on the connection itself; that cause must not be replaced by
    // "does not offer".
    if (!FFailure.Failed())
      Fail(TNetErrorKind::FtpCommandFailed, ServerName() + " does not offer " + FtpHashCommands[Kind]);
    return false;
  }
  AnsiString arg = "\"" + Name + "\"";
  if (Start != 0 || End != 0) arg += " " + std::to_string(Start) + " " + std::to_string(End);
  if (!SendLine(FtpHashCommands[Kind], arg) || !ReadReply()) return false;
  if (LastReplyCode != 250 || Reply.Count() == 0) {
    Fail(TNetErrorKind::FtpCommandFailed, "FTP server refused " + CommandText() + " (" + ReplyLine() + ")");
    return false;
  }
  Hash = FtpReplyHex(Reply[0]);
  if (Hash.empty()) Fail(TNetErrorKind::FtpCommandFailed, "no hash in the reply to " + CommandText() + " (" + ReplyLine() + ")");
  return Done(!Hash.empty());
}

// 0 also stands for failure, so it cannot be told from a real CRC of 0. The limit of 16 digits, 64
// bits, keeps stoull from throwing on a value out of range.
int64_t TFtpClient::GetRemoteCRC(const AnsiString& Name, int64_t Start, int64_t End) {
  AnsiString h;
  if (!GetRemoteHash(Name, fhCRC, h, Start, End) || h.size() > 16) return 0;
  return static_cast<int64_t>(std::stoull(h, nullptr, 16));
}

// The trial with offset 1 leaves a restart point on the server, so it is set back to 0 before
// anything is transferred. The answer is remembered and later calls send nothing.
bool TFtpClient::ProbeRest() {
  if (!RestProbed) {
    RestSupported = SendCommand("REST", "1", {350});
    if (RestSupported) SendCommand("REST", "0", {350});
    RestProbed = true;
  }
  return RestSupported;
}

// Tries each line, since the address may not be in the first line of a multi-line reply.
bool TFtpClient::Pasv(AnsiString& Host, uint16_t& Port) {
  if (!SendCommand("PASV", "", {227})) return false;
  for (int i = 0; i < Reply.Count(); ++i)
    if (ParsePasvReply(Reply[i], Host, Port)) return true;
  Fail(TNetErrorKind::FtpBadPasv, "malformed PASV reply from " + ServerName() + " (" + ReplyLine() + ")");
  return false;
}

bool TFtpClient::PassiveData() {
  // Servers that list PRET want to know the coming command before PASV. A refusal is ignored, and
  // PASV is tried anyway.
  if (HasFeature("PRET")) SendCommandCode("PRET", "STOR", true);
  AnsiString host;
  uint16_t port = 0;
  if (!Pasv(host, port)) return false;
  return SetupData(port);
}

bool TFtpClient::SetupData(uint16_t Port) {
  CloseData();
  // The data connection goes where the control connection goes, whatever host
  // the server names: a server must not point us at a third machine, and
  // through a proxy the name is the target's.  Its certificate is checked
  // against the control connection's host name.
  FData->Proxy()->Assign(*FControl->Proxy());
  // The connection opens in plain text; Upload starts TLS on it after the server has accepted
  // STOR.
  FData->SetUseSSL(false);
  FData->SetHost(FControl->Host());
  FData->SetPort(std::to_string(Port));
  return true;
}

// Tests whether a passive data connection can be opened, without transferring anything. It needs a
// logged-in control connection, as PROT and PASV go over it.
bool TFtpClient::ProbeDataConnection() {
  if (!Passive) return false;
  if (SecurityMode != fsmPlain && !SendCommand("PROT", ProtectData ? "P" : "C", {200})) return false;
  AnsiString host;
  uint16_t port = 0;
  if (!Pasv(host, port)) return false;
  SetupData(port);
  bool ok = ConnectData();
  CloseData();
  return Done(ok);
}

// Turns an exception from Connect into false, so callers have one failure path with FFailure
// filled in.
bool TFtpClient::ConnectData() {
  bool ok;
  try {
    ok = FData->Connect();
  } catch (...) {
    ok = false;
  }
  if (!ok)
    Fail(TNetErrorKind::FtpDataConnectFailed, "data connection to " + FData->PeerName() + " failed: " +
                                                  FData->Failure().Message);
  return ok;
}

// Sends Total bytes from the stream's current position, so the caller must set Total first. The
// result counts complete batches: one that was cut is left out, although part of it may have
// reached the server.
int64_t TFtpClient::SendStream(TStream* Stream) {
  if (Aborted || !(FData->Connected() || ConnectData())) return 0;
  FData->Socket()->SetLinger(1, DataLingerSeconds);
  Position = Stream->Position();
  if (Total > 0 && OnProgress) OnProgress(this, Position, Total);
  // Only about one piece may wait unsent in the kernel: a send returns when
  // its bytes have nearly all left, and progress counts those.
  FData->Socket()->SetNotSentLowWater(BufferSize);
  const int64_t start = Position;
  const size_t piece = static_cast<size_t>(std::max<int32_t>(BufferSize, 1));
  // The stream is read piece by piece; the pieces go out together, up to
  // kSendBatch bytes a send: one system call (and under TLS one record) per
  // KiB would cost the client and the server most of the speed.
  const size_t batch = std::max(piece, kSendBatch / piece * piece);
  std::vector<char> buf(batch);
  int64_t sent = 0;
  bool end = false;
  while (FData->Connected() && !Aborted && !end) {
    size_t have = 0;
    while (have < batch) {
      // Limits the read to what is left of Total, so a stream that grows during the upload does
      // not send more than announced.
      int64_t want = std::min<int64_t>(static_cast<int64_t>(piece), Total - (Position - start) - static_cast<int64_t>(have));
      if (want <= 0) break;
      int32_t n = Stream->Read(buf.data() + have, static_cast<int32_t>(want));
      if (n <= 0) {
        // The bytes already collected still go out in this round; the flag ends the outer loop
        // after them.
        end = true;
        break;
      }
      have += static_cast<size_t>(n);
    }
    if (have == 0) break;
    // Stays non-zero only while a batch is being sent, or after its send has failed.
    Pending = static_cast<int32_t>(have);
    int32_t r = FData->SendBuf(buf.data(), static_cast<int32_t>(have));
    if (r != static_cast<int32_t>(have)) {
      ErrorState = fesTimeout;
      int32_t e = FData->Socket()->LastError();
      Fail(TNetErrorKind::FtpTransferCut, "the data connection broke after " + std::to_string(Position - start) +
                                              " of " + std::to_string(Total) + " bytes" +
                                              (e ? ": " + SocketErrorText(e) : AnsiString()));
      break;
    }
    Pending = 0;
    sent += static_cast<int64_t>(have);
    Position += static_cast<int64_t>(have);
    if (OnProgress) OnProgress(this, Position, Total);
    if (Position - start >= Total) break;
  }
  return sent;
}

// Uploads from the stream's current position; Resume makes the server continue at that same
// offset. True is returned only after the server has confirmed the transfer, or when there was
// nothing left to resume.
bool TFtpClient::Upload(TStream* Stream, const AnsiString& RemoteName, bool Resume) {
  struct Busy {
    TFtpClient* C;
    explicit Busy(TFtpClient* AC) : C(AC) {
      // The thread id is stored before the flag, because Abort looks at the id only after it has
      // seen FBusy set. The destructor clears the flag on every way out, exceptions included.
      C->FBusyThread = std::this_thread::get_id();
      C->FBusy = true;
    }
    ~Busy() { C->FBusy = false; }
  } busy(this);
  FFailure.Clear();
  if (!Stream) return false;
  const int64_t size = Stream->Size();
  int64_t pos = Stream->Position();
  // The remote file is taken as complete: no command is sent, and progress is reported once so
  // that a display reaches its end.
  if (Resume && pos >= size) {
    Total = size;
    Position = pos;
    if (OnProgress) OnProgress(this, Position, Total);
    return true;
  }
  try {
    if (!SendCommand("TYPE", TransferType == 1 ? "A" : "I", {200})) return false;
    if (!Passive) {
      Fail(TNetErrorKind::RequestRefused, "uploads need passive mode");
      return false;
    }
    if (SecurityMode != fsmPlain && !SendCommand("PROT", ProtectData ? "P" : "C", {200})) return false;
    // Comes before REST, because a restart offset applies to the command that follows it and
    // nothing should come between REST and STOR.
    if (!PassiveData()) return false;
    // Counts what is left, not the file size: 1000 bytes from position 400 give 600.
    Total = size - pos;
    if (Resume && pos > 0) {
      if (!ProbeRest()) {
        Fail(TNetErrorKind::FtpRestUnsupported,
             ServerName() + " does not resume uploads (REST answered " + ReplyLine() + ")");
        return false;
      }
      if (!SendCommand("REST", std::to_string(pos), {350})) {
        if (Reply.Count())
          Fail(TNetErrorKind::FtpRestUnsupported,
               ServerName() + " refused to resume at " + std::to_string(pos) + " (" + ReplyLine() + ")");
        return false;
      }
    }
    if (!ConnectData()) return false;
    // The data connection is already open at this point, so the server can answer with a
    // preliminary code at once; the closing reply is read after the data.
    bool stor = SendCommand("STOR", RemoteName, {110, 125, 150});
    if (!stor && Resume && pos > 0 && !Aborted) {
      // The refusal may have ended the data connection on the server's side:
      // the upload starts from the beginning over a new one.
      CloseData();
      // Clears the offset accepted before, or the new STOR would write the start of the file at
      // the old position.
      if (!SendCommand("REST", "0", {350})) return false;
      Stream->SetPosition(0);
      pos = 0;
      Position = 0;
      Total = size;
      stor = PassiveData() && ConnectData() && SendCommand("STOR", RemoteName, {110, 125, 150});
    }
    if (!stor) {
      CloseData();
      return false;
    }
    DataTLSResumed = false;
    if (SecurityMode != fsmPlain && ProtectData) {
      // Picks up sessions that the server has issued on the control connection, so that the
      // handshake below can resume one.
      FControl->CollectTLSSessions();
      if (!FData->StartTLS()) {
        Fail(TNetErrorKind::FtpDataConnectFailed, "TLS on the data connection failed: " + FData->Failure().Message);
        CloseData();
        return false;
      }
      DataTLSResumed = FData->TLSResumed();
    }
    int64_t sent = SendStream(Stream);
    // Only a complete upload gets the orderly close; otherwise CloseData alone discards what is
    // still queued.
    if (sent >= Total && !Aborted) FinishData();
    CloseData();
    // Tested before the byte count, so a cancelled upload is reported as such and not as a broken
    // transfer.
    if (Aborted) {
      Fail(TNetErrorKind::Aborted, "upload of " + RemoteName + " cancelled");
      return false;
    }
    if (sent < Total) {
      if (!FFailure.Failed())
        Fail(TNetErrorKind::FtpTransferCut, "the upload of " + RemoteName + " stopped after " + std::to_string(sent) +
                                                " of " + std::to_string(Total) + " bytes");
      // A server answers the broken transfer (426, 451) on the control
      // connection at once; unread, that answer would be taken for the reply
      // to the next command.  One that stays silent is not waited for long.
      TNetFailure cut = FFailure;
      if (FControl->Connected() && !Aborted) {
        int32_t keep = Timeout;
        Timeout = std::min<int32_t>(Timeout, 1000);
        ReadReply();
        Timeout = keep;
      }
      FFailure = cut;
      return false;
    }
    // All bytes sent is not yet success: the server confirms with 225, 226 or 250 once it has
    // taken the file.
    if (!ReadReply()) return false;
    if (!ReplyHas({225, 226, 250})) {
      Fail(TNetErrorKind::FtpTransferFailed, "FTP server did not take " + RemoteName + " (" + ReplyLine() + ")");
      return false;
    }
    return Done(true);
  } catch (...) {
    CloseData();
    throw;
  }
}
