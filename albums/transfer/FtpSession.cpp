/*
 * Runs FTP sessions for picture transfers, each with one queue for transfers and one for decoding,
 * and keeps them in a list that owns them. Server data from XML is stored first and copied into
 * the FTP client only while it is logged out, so a live connection never changes its login.
 * Connect logs in and enters the folder, which UploadStream needs for its own reconnects. FLock
 * guards stored data and is held only briefly, while UseLock marks a session whose connection is
 * in use. Where both locks named FLock are needed, the list's is taken before the session's.
 */
#include "albums/transfer/FtpSession.h"

#include <algorithm>

#include "Pub/DES.h"
#include "Pub/MD5.h"
#include "Pub/ZNClasses.h"
#include "albums/transfer/TransPixController.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

// The first 8 of the 32 hex digits are used as text, which gives the 8 bytes a DES key has.
// LoadFromXML decrypts the server's password with it.
AnsiString HostPasswordKey(const AnsiString& UserId, const AnsiString& Validate) {
  AnsiString text = UserId + Validate;
  return MD5HexOfBuffer(text.data(), text.size()).substr(0, 8);
}

namespace {

DWORD IdleLimitOf(TFTPSessionList* List) {
  // Read when a worker is created, so a changed timeout applies to workers started later; 20000
  // stands in when there is no controller.
  return List && List->Controller ? List->Controller->WorkerIdleTimeout : 20000;
}

// The service's passwords are printable ASCII: anything else means the key
// was wrong.
bool PlausiblePassword(const AnsiString& P) {
  if (P.empty()) return false;
  // Bytes of 128 and above fail on either kind of char: as negative values they are below 32, as
  // unsigned ones not below 127.
  return std::all_of(P.begin(), P.end(), [](char c) { return c >= 32 && c < 127; });
}

}  // namespace

TFtpSession::TFtpSession(TFTPSessionList* AList, bool AEncrypted, uint8_t AKind)
    : SessionList(AList),
      Kind(AKind),
      Encrypted(AEncrypted),
      TransferThreads([this] {
        auto* t = new TTransObjectThread(this);
        t->IdleTimeout = IdleLimitOf(SessionList);
        return t;
      }),
      DecodeThreads([this] {
        auto* t = new TDecodePixThread(this);
        t->IdleTimeout = IdleLimitOf(SessionList);
        return t;
      }) {
  Passive = true;
  BufferSize = 8192;
  if (SysLogin) Control()->Proxy()->SetProxyInfo(SysLogin->GetProxyInfo());
  // The list is looked up when a worker ends, not now, because Add can set SessionList later.
  auto ended = [this] {
    if (SessionList) SessionList->WorkerEnded(this);
  };
  TransferThreads.OnWorkerEnded = ended;
  DecodeThreads.OnWorkerEnded = ended;
}

TFtpSession::~TFtpSession() {
  // the workers go first: they use the connection
  Interrupt();
  FreeThreads();
  // Logging out comes last, when no worker can be using the connection any more.
  Logout();
}

AnsiString TFtpSession::GetServerId() {
  // Returned as a copy made under the lock, since LoadFromXML may replace the text from another
  // thread.
  std::lock_guard<std::mutex> g(FLock);
  return FServerId;
}

AnsiString TFtpSession::GetAddress() {
  std::lock_guard<std::mutex> g(FLock);
  return FHost + ":" + FPort;
}

void TFtpSession::LoadFromXML(const TXMLTag* E) {
  if (!E) return;
  std::lock_guard<std::mutex> g(FLock);
  FServerId = WideToAnsi(E->GetBasicText(u"id"));
  FHost = WideToAnsi(E->GetBasicText(u"host"));
  FPort = WideToAnsi(E->GetBasicText(u"port"));
  FUser = WideToAnsi(E->GetBasicText(u"user"));
  AnsiString pass = WideToAnsi(E->GetBasicText(u"pass"));
  FPassword = pass;
  FPasswordOk = true;
  if (Encrypted) {
    // A password that does not decrypt is no password: the session refuses
    // to connect rather than offer the cipher text to the server.
    FPasswordOk = false;
    try {
      AnsiString key = SysLogin ? HostPasswordKey(SysLogin->UserId, SysLogin->Validate) : AnsiString();
      AnsiString plain = DESDecryptHex(pass, key);
      if (PlausiblePassword(plain)) {
        FPassword = plain;
        FPasswordOk = true;
        // Only a password that decrypted properly switches the session to explicit SSL.
        FSecurity = fsmExplicitSSL;
      }
    } catch (...) {
    }
  }
  // Nothing reaches the FTP client yet; ApplyLogin copies the data when the session is next logged
  // out.
  FLoginPending = true;
}

void TFtpSession::ApplyLogin() {
  std::lock_guard<std::mutex> g(FLock);
  // While logged in, the new data stays pending and is picked up by a later call after the logout.
  if (!FLoginPending || LoggedIn) return;
  Control()->SetHost(FHost);
  Control()->SetPort(FPort);
  User = FUser;
  Password = FPasswordOk ? FPassword : AnsiString();
  SecurityMode = FSecurity;
  FLoginPending = false;
}

void TFtpSession::Log(const WideString& Text, int32_t SubCode) {
  if (SysLogin) SysLogin->LogConnectionError(3, 104, ltError, Text, this, SubCode);
}

// A single login without retries or a folder, for callers that need only the connection.
bool TFtpSession::LoginNow() {
  ApplyLogin();
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FPasswordOk) return false;
  }
  return Login();
}

// Enters a path one folder at a time from the root and creates what is missing. "/a//b/" visits
// "a" and "b", as empty parts are skipped. CreateFailed separates a folder that could not be made
// or entered from a root that could not be reached.
bool TFtpSession::WalkPath(const AnsiString& AFolder, bool& CreateFailed) {
  CreateFailed = false;
  if (!ChangeDir("/")) return false;
  size_t start = 0;
  while (start <= AFolder.size()) {
    size_t end = AFolder.find('/', start);
    AnsiString part = AFolder.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start);
    if (!part.empty() && !ChangeDir(part)) {
      if (!MakeDir(part) || !ChangeDir(part)) {
        CreateFailed = true;
        return false;
      }
    }
    if (end == AnsiString::npos) break;
    start = end + 1;
  }
  return true;
}

bool TFtpSession::Connect(const AnsiString& AFolder) {
  if (AFolder.empty()) return false;
  ApplyLogin();
  bool passwordOk;
  {
    // The lock covers just this read: ApplyLogin takes the same non-recursive mutex, and no
    // network call may run under it.
    std::lock_guard<std::mutex> g(FLock);
    passwordOk = FPasswordOk;
  }
  if (!passwordOk) {
    Log(u"不能连接ZPS服务器,密码无法解密", 4);
    return false;
  }
  bool ok = false;
  for (int tries = 0;;) {
    // a connection broken under a stop is started anew
    if (LoggedIn && (!Control()->Connected() || Control()->Socket()->Interrupted())) Logout();
    if (Login()) {
      AnsiString current;
      if (GetCurrentDir(current)) {
        // the servers' folders are case-sensitive
        ok = current == AFolder;
        // The direct change is tried first; the slower walk, which creates folders, runs only when
        // that fails.
        if (!ok) ok = ChangeDir(AFolder);
        if (!ok) {
          bool createFailed = false;
          ok = WalkPath(AFolder, createFailed);
          if (!ok) {
            Log(Format(createFailed ? u"创建ZPS文件夹[%s]错误" : u"进入ZPS文件夹[%s]错误", {AFolder}),
                createFailed ? 1 : 2);
            // A folder that cannot be reached is not retried, unlike a failed connection.
            return false;
          }
        }
      } else if (ErrorState == fesSocketError) {
        // Drops the broken connection so that the next try logs in anew.
        Logout();
      }
    }
    ++tries;
    // At most three tries, fewer after a success or a stop.
    if ((LoggedIn && ok) || tries >= 3 || Aborted) break;
    // New server data may have arrived meanwhile; it takes effect if the session is logged out.
    ApplyLogin();
  }
  if (LoggedIn && ok) {
    // Remembered because UploadStream returns to this folder when it reconnects.
    Folder = AFolder;
    return true;
  }
  if (!Aborted) Log(u"不能连接ZPS服务器", 4);
  return false;
}

bool TFtpSession::UploadFile(const WideString& LocalFile, const AnsiString& RemoteName, int32_t Attempts,
                             int64_t& Offset) {
  std::unique_ptr<TWideFileStream> f;
  try {
    // Denying writers keeps the file unchanged while its size and checksums are in use.
    f = std::make_unique<TWideFileStream>(LocalFile, fmOpenRead | fmShareDenyWrite);
  } catch (const EAbort&) {
    // A stop must reach the caller as such and not look like an unreadable file.
    throw;
  } catch (...) {
    return false;
  }
  return UploadStream(f.get(), RemoteName, Attempts, Offset);
}

bool TFtpSession::UploadStream(TStream* Stream, const AnsiString& RemoteName, int32_t Attempts, int64_t& Offset) {
  const int64_t size = Stream->Size();
  // The item counts the part's bytes against the part's size, also when it
  // resumes in the middle.
  OnProgress = [this, size](TObject* Sender, int64_t P, int64_t) {
    if (ItemProgress) ItemProgress(Sender, P, size);
  };
  bool ok = false;
  for (int32_t attempt = 0;;) {
    if (attempt > 0) {
      if (Aborted) return false;
      Sleep(1000);
      // Checked again after the wait, since a stop may come during it; Connect also restores the
      // folder.
      if (Aborted || !Connect(Folder)) return false;
    }
    if (Offset > 0) {
      int64_t remote = GetFileSize(RemoteName);
      // For a file of 1000 bytes and Offset 400: a remote size of 600 restarts at 0, 1000 moves
      // Offset to 1000, and an unknown size (-1) keeps 400. The kept range must then match by
      // checksum.
      if (remote != -1 && remote != size) {
        Offset = 0;
      } else {
        Offset = std::max(Offset, remote);
        if (Offset > size) Offset = size;
        uint32_t here = StreamRangeCRC32(Stream, 0, Offset);
        // The local checksum is widened to 64 bits, so a negative result from the server can never
        // equal it and the upload starts from 0.
        if (GetRemoteCRC(RemoteName, 0, Offset) != static_cast<int64_t>(here)) Offset = 0;
      }
    }
    Stream->SetPosition(Offset);
    ok = Upload(Stream, RemoteName, true);
    ++attempt;
    // Without a login this ends at once, with no further attempt and no log entry.
    if (!ok && !LoggedIn) return false;
    if (ok || attempt >= Attempts || Aborted) break;
  }
  if (!ok && LoggedIn && !Aborted) Log(u"上传传输错误", 3);
  return ok;
}

void TFtpSession::Interrupt() {
  // The flag is set before the sockets are broken, so loops woken by the failure see the stop and
  // do not reconnect.
  Aborted = true;
  Data()->Interrupt();
  Control()->Interrupt();
}

void TFtpSession::PushTransfer(TTransObject* Item) { TransferThreads.Push(Item, true); }
void TFtpSession::PushDecode(TTransObject* Item) { DecodeThreads.Push(Item, true); }
bool TFtpSession::TransferThreadAlive() { return TransferThreads.Alive(); }
bool TFtpSession::DecodeThreadAlive() { return DecodeThreads.Alive(); }
bool TFtpSession::HasWorkers() { return TransferThreads.HasWorker() || DecodeThreads.HasWorker(); }

void TFtpSession::RemoveFromQueues(TTransObject* Item) {
  // An item may be waiting in either queue, so both are searched.
  TransferThreads.Remove(Item);
  DecodeThreads.Remove(Item);
}

void TFtpSession::WakeWorkers() {
  TransferThreads.Wake();
  DecodeThreads.Wake();
}

void TFtpSession::FreeThreads() {
  TransferThreads.FreeAll();
  DecodeThreads.FreeAll();
}

// Stops the workers, logs out and leaves the list, which deletes this session; nothing may touch
// it afterwards. The destructor repeats the same steps, so they must bear a second call.
void TFtpSession::Release() {
  Interrupt();
  FreeThreads();
  {
    // The block ends before Remove, because the mutex is a member and must be unlocked before the
    // session is destroyed.
    std::lock_guard<std::recursive_mutex> g(UseLock);
    Logout();
  }
  if (SessionList) SessionList->Remove(this);
}

// ---- TFTPSessionList ----------------------------------------------------------------

TFTPSessionList::~TFTPSessionList() { ReleaseAll(); }

// Kind and id, compared without case, identify a session: a known one is refreshed and an unknown
// one is added. Returns its index, or -1 without an element; the index holds only until a session
// is removed.
int32_t TFTPSessionList::AddFromXML(const TXMLTag* Element, uint8_t AKind, bool AEncrypted) {
  if (!Element) return -1;
  AnsiString id = WideToAnsi(Element->GetBasicText(u"id"));
  int32_t index;
  TFtpSession* s;
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = std::find_if(FSessions.begin(), FSessions.end(), [&](const std::unique_ptr<TFtpSession>& S) {
      return S->Kind == AKind && SameText(S->GetServerId(), id);
    });
    if (it == FSessions.end()) {
      FSessions.push_back(std::make_unique<TFtpSession>(this, AEncrypted, AKind));
      it = FSessions.end() - 1;
    }
    index = static_cast<int32_t>(it - FSessions.begin());
    s = it->get();
    // Must come before LoadFromXML, which decides by it whether to decrypt the password.
    s->Encrypted = AEncrypted;
    // the id is known at once, so a second element with it finds this one
    s->LoadFromXML(Element);
  }
  return index;
}

int32_t TFTPSessionList::IndexOf(const AnsiString& Id, uint8_t AKind) {
  std::lock_guard<std::mutex> g(FLock);
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (FSessions[i]->Kind == AKind && SameText(FSessions[i]->GetServerId(), Id)) return static_cast<int32_t>(i);
  return -1;
}

TFtpSession* TFTPSessionList::Find(const AnsiString& Id, uint8_t AKind) {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& s : FSessions)
    if (s->Kind == AKind && SameText(s->GetServerId(), Id)) return s.get();
  return nullptr;
}

// Takes ownership of the session and does not look for one with the same id.
int32_t TFTPSessionList::Add(TFtpSession* Session) {
  std::lock_guard<std::mutex> g(FLock);
  Session->SessionList = this;
  FSessions.emplace_back(Session);
  return static_cast<int32_t>(FSessions.size()) - 1;
}

void TFTPSessionList::Remove(TFtpSession* Session) {
  // Declared outside the locked block so that the session is destroyed after the unlock. Its
  // destructor ends workers, and their end calls back into this list, which would block on FLock.
  std::unique_ptr<TFtpSession> gone;
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = std::find_if(FSessions.begin(), FSessions.end(),
                           [&](const std::unique_ptr<TFtpSession>& S) { return S.get() == Session; });
    if (it == FSessions.end()) return;
    gone = std::move(*it);
    FSessions.erase(it);
  }
}

int32_t TFTPSessionList::Count() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FSessions.size());
}

TFtpSession* TFTPSessionList::GetItem(int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  return Index >= 0 && Index < static_cast<int32_t>(FSessions.size()) ? FSessions[static_cast<size_t>(Index)].get()
                                                                      : nullptr;
}

// Lets callers work on the sessions without holding FLock. The pointers are not owned and hold
// only as long as no session is removed.
std::vector<TFtpSession*> TFTPSessionList::Snapshot() {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<TFtpSession*> r;
  for (auto& s : FSessions) r.push_back(s.get());
  return r;
}

void TFTPSessionList::LogoutAll() {
  for (TFtpSession* s : Snapshot()) {
    // a session its worker uses is logged out by that worker's end
    std::unique_lock<std::recursive_mutex> g(s->UseLock, std::try_to_lock);
    if (g.owns_lock()) s->Logout();
  }
}

void TFTPSessionList::AbortAll() {
  for (TFtpSession* s : Snapshot()) s->Interrupt();
}

void TFTPSessionList::WakeAll() {
  for (TFtpSession* s : Snapshot()) {
    // A session that throws must not keep the remaining ones from being woken.
    try {
      s->WakeWorkers();
    } catch (...) {
    }
  }
}

bool TFTPSessionList::IsBusy() {
  for (TFtpSession* s : Snapshot())
    if (s->TransferThreadAlive() || s->DecodeThreadAlive()) return true;
  return false;
}

int32_t TFTPSessionList::CountTransferAlive() {
  int32_t n = 0;
  // The bool counts as 0 or 1.
  for (TFtpSession* s : Snapshot()) n += s->TransferThreadAlive();
  return n;
}

int32_t TFTPSessionList::CountDecodeAlive() {
  int32_t n = 0;
  for (TFtpSession* s : Snapshot()) n += s->DecodeThreadAlive();
  return n;
}

void TFTPSessionList::StopThreads() {
  std::vector<TFtpSession*> all = Snapshot();
  // Ends the workers from the newest session to the oldest; the sessions themselves stay in the
  // list.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    try {
      (*it)->FreeThreads();
    } catch (...) {
    }
  }
}

void TFTPSessionList::ReleaseAll() {
  // The copy is needed because each Release erases an entry from FSessions during the loop.
  std::vector<TFtpSession*> all = Snapshot();
  for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->Release();
}

void TFTPSessionList::WorkerEnded(TFtpSession* Session) {
  // The connection is closed only when both the transfer and the decode worker are gone, and only
  // if no one holds UseLock; waiting for it here could block the ending worker.
  if (!Session->HasWorkers()) {
    std::unique_lock<std::recursive_mutex> g(Session->UseLock, std::try_to_lock);
    if (g.owns_lock()) Session->Logout();
  }
  // Only when no session has a live worker is the controller asked to check for idleness.
  if (!IsBusy() && Controller) Controller->CheckIdle(Session);
}
