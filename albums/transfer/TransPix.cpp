/*
 * Carries the common life of a transfer item: its state, progress, stopping, results and the check
 * of an upload with the service. A worker connects the item's session, whose progress calls arrive
 * in DoProgress; a finished transfer goes to the controller's verify queue, and VerifyWith settles
 * the outcome. RunStatus, the FStopped event and the busy count are shared between the workers and
 * the thread that stops or cancels the item. Result handlers run on the main thread, while state
 * and progress handlers run on the calling thread.
 */
#include "albums/transfer/TransPix.h"

#include <cmath>
#include <random>

#include "Pub/HttpGet.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/ZNClasses.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumClasses.h"
#include "albums/transfer/FtpSession.h"
#include "albums/transfer/TransPixController.h"
#include "albums/transfer/TransTask.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"

namespace {

// Indexed by the state value, so the order here must follow the numbering of the states; a new
// text belongs at the place of its number.
const char16_t* const StateTexts[] = {
    u"等待...",
    u"正在生成缩略图",
    u"等待传送",
    u"正在连接服务器...",
    u"正在上传...",
    u"上传完成,等待验证",
    u"分配ID错误",
    u"无法连接服务器",
    u"生成缩略图失败",
    u"传输错误",
    u"验证失败",
    u"照片尺寸不应小于120x90",
    u"照片或视频在该相册已存在,不能上传",
    u"用户中止",
    u"图像解码错误",
    u"正在下载...",
    u"正在解码...",
    u"下载完成",
    u"上传完成",
    u"保存图像错误",
    u"正在进行视频编码",
    u"视频编码错误",
};

}  // namespace

WideString TransStateText(uint8_t State) {
  return State < sizeof StateTexts / sizeof StateTexts[0] ? WideString(StateTexts[State]) : WideString();
}

WideString TransDirectionText(uint8_t Direction) {
  return Direction == tdUpload ? u"上传" : Direction == tdDownload ? u"下载" : WideString();
}

// Replaces each "%s" with the next argument and copies everything else, so escapes such as "%20"
// survive. Inserted text is not searched again, and a "%s" without an argument stays: "a=%s&b=%s"
// with "1" gives "a=1&b=%s".
AnsiString FillLinkPattern(const AnsiString& Pattern, std::initializer_list<AnsiString> Args) {
  AnsiString r;
  r.reserve(Pattern.size() + 16);
  auto arg = Args.begin();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] == '%' && i + 1 < Pattern.size() && Pattern[i + 1] == 's' && arg != Args.end()) {
      r += *arg++;
      ++i;
      continue;
    }
    r += Pattern[i];
  }
  return r;
}

// Without a known total the bytes are measured against 100. A value outside 0..100 gives 0: 50
// done plus 25 of the current part, out of 200, is 37.5 and rounds to 38, while 250 of 200 gives
// 0.
int32_t TransPercent(int64_t DoneSize, int64_t PartPos, int64_t TotalSize) {
  double total = TotalSize > 0 ? static_cast<double>(TotalSize) : 100.0;
  double v = std::nearbyint(static_cast<double>(DoneSize + PartPos) / total * 100.0);
  return v > 100 || v < 0 ? 0 : static_cast<int32_t>(v);
}

// A missing or unreadable number and a literal -1 look the same to the caller.
int64_t ReplyNumber(const TXMLTag* Element, const char16_t* Name) {
  int64_t v = -1;
  return TryStrToInt64(WideToAnsi(Trim(Element->GetAttribute(Name))), v) ? v : -1;
}

AnsiString AbsNumberText(int64_t Value) {
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose positive counterpart
  // does not fit the signed type.
  uint64_t v = Value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  return std::to_string(v);
}

AnsiString RandomSuffix() {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937 gen(std::random_device{}());
  return std::to_string(gen() % 65536u);
}

void AddTextTag(TXMLTag* Parent, const WideString& Name, const WideString& Text) {
  if (!Text.empty()) Parent->AddBasicTag(Name, Text);
}

// ---- TTransObject ------------------------------------------------------------------

TTransObject::TTransObject(TTransObjectList* AList) : Owner(AList), Task(AList ? AList->Task : nullptr) {
  if (Task) Task->ItemBorn();
}

TTransObject::~TTransObject() {
  RunStatus = rsCancelled;
  // Detach has already taken a detached item out of the queues, so the controller is not asked
  // again.
  if (!FDetached)
    if (TTransPixController* c = Controller()) c->RemoveFromQueues(this);
  if (Task) Task->ItemGone();
}

void TTransObject::ReleaseRef() {
  // The acquire-release order lets the thread that drops the last reference see what the other
  // holders wrote before it deletes the item.
  if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TTransObject::Detach() {
  // The exchange lets the first caller alone go on, so repeated calls do nothing.
  if (FDetached.exchange(true)) return;
  RunStatus = rsCancelled;
  // a worker blocked in this item's connections (or waiting for its
  // encoder) lets go of it
  Stop();
  if (TTransPixController* c = Controller()) c->RemoveFromQueues(this);
}

TTransPixController* TTransObject::Controller() const { return Task ? Task->Controller : nullptr; }

// The defaults report failure, so a kind of item that does not override Verify or Prepare is not
// taken for finished.
bool TTransObject::Verify(THTTPClient*, int32_t) { return false; }
void TTransObject::LoadServerInfo(const TXMLTag*) {}
bool TTransObject::Prepare() { return false; }
void TTransObject::MakeFileNames() {}

void TTransObject::SetState(uint8_t AState) {
  // An item that is no longer runnable keeps its last state, so a worker that is still unwinding
  // cannot overwrite it. Code that revives or stops an item has to order its RunStatus change
  // around this check.
  if (!IsRunnable() || State.load() == AState) return;
  State = AState;
  TTransPixController* c = Controller();
  if (c && c->OnItemState) c->OnItemState(1, this);
}

void TTransObject::SetBusy(int32_t Value) {
  // The lock keeps the count and the event in step. Without it an enter between another thread's
  // decrement and its SetEvent could leave the event set on a busy item.
  std::lock_guard<std::mutex> g(FBusyLock);
  Value &= 0x7F;
  Busy.exchange(Value);
  if (Value) FNotBusy.ResetEvent();
  else FNotBusy.SetEvent();
}

void TTransObject::EnterBusy() {
  std::lock_guard<std::mutex> g(FBusyLock);
  if (Busy.fetch_add(1) == 0) FNotBusy.ResetEvent();
}

void TTransObject::LeaveBusy() {
  std::lock_guard<std::mutex> g(FBusyLock);
  if (Busy.fetch_sub(1) == 1) FNotBusy.SetEvent();
}

void TTransObject::Reset() {
  Transferring = false;
  LastPos = 0;
  PartPos = 0;
  DoneSize = 0;
  // Has to come before SetState, which ignores an item that is not runnable.
  RunStatus = rsActive;
  FStopped.ResetEvent();
  SetState(tsWaiting);
}

void TTransObject::ClearRunStatus() {
  RunStatus = rsActive;
  FStopped.ResetEvent();
}

void TTransObject::Stop() {
  // The state is set while the item can still run; after the change of RunStatus it would be
  // ignored.
  SetState(tsUserStopped);
  uint8_t expected = rsActive;
  // Replaces rsActive alone, so an item that Cancel or Detach has marked rsCancelled does not fall
  // back to rsStopped.
  RunStatus.compare_exchange_strong(expected, rsStopped);
  // Wakes a worker that sleeps in Pause, while AbortConnections below deals with one blocked in a
  // transfer.
  FStopped.SetEvent();
  if (Busy.load() && Transferring.load()) AbortConnections();
}

void TTransObject::Cancel() {
  RunStatus = rsCancelled;
  Stop();
  if (IsMainThread()) {
    // the worker may wait for the main thread in a synchronised call
    DWORD start = GetTickCount();
    HANDLE h[2] = {FNotBusy.Handle(), SyncEvent()};
    // Waits for the workers to leave while serving their synchronised calls; a worker blocked in
    // PostResult could otherwise never finish. After 20 seconds the item stays in its list, as a
    // worker still holds it. The unsigned tick difference also holds when the counter wraps.
    while (Busy.load()) {
      DWORD spent = GetTickCount() - start;
      if (spent >= 20000) return;
      if (WaitForMultipleObjects(2, h, FALSE, 20000 - spent) == WAIT_OBJECT_0 + 1) CheckSynchronize(0);
    }
  }
  if (Owner) Owner->Remove(this);
}

void TTransObject::PostResult(uint8_t Code) {
  ResultCode = Code;
  if (!IsRunnable()) return;
  if (IsMainThread()) DoResult();
  else TThread::Synchronize(nullptr, [this] { DoResult(); });
}

void TTransObject::DoResult() {
  if (!IsRunnable()) return;
  TTransPixController* c = Controller();
  if (c && c->OnItemResult) c->OnItemResult(ResultCode, this);
}

void TTransObject::CheckAbort() {
  uint8_t r = RunStatus;
  if (r == rsStopped || r == rsCancelled) throw EAbort(u"Operation aborted");
}

bool TTransObject::Pause(DWORD Ms) {
  if (!IsRunnable()) return false;
  FStopped.WaitFor(Ms);
  return IsRunnable();
}

void TTransObject::DoProgress(TObject*, int64_t Position, int64_t Total) {
  // Throwing out of the progress call is how a stop ends a transfer that is still moving data.
  CheckAbort();
  if (Position > Total) Position = Total;
  int64_t last = LastPos;
  // Reports at the start, at the end and after each further fiftieth of the total. With a total of
  // 1000 and the last report at 100, position 119 gives 950 / 1000 = 0 and is skipped; 120 gives 1
  // and is reported.
  bool due = !(Position != 0 && Position != Total && Total > 0 && (Position - last) * 50 / Total <= 0);
  PartPos = Position;
  // A finished part moves from PartPos to DoneSize, so their sum does not count it twice. Each
  // call at the full position adds the total again, so a part should reach it once.
  if (Position == Total) {
    PartPos = 0;
    DoneSize += Total;
  }
  TTransPixController* c = Controller();
  if (due && c) {
    if (c->OnItemProgress) c->OnItemProgress(this, Position, Total);
    LastPos = Position;
  }
}

// Remembers the session it finds; a failed search leaves nullptr, so the next call looks again.
// ZpsId and SessionKind must be set by then.
TFtpSession* TTransObject::GetFtpSession() {
  TFtpSession* s = Session;
  if (!s) {
    TTransPixController* c = Controller();
    if (c) s = c->Sessions()->Find(ZpsId, SessionKind);
    Session = s;
  }
  return s;
}

bool TTransObject::ConnectSession() {
  SetState(tsConnecting);
  TFtpSession* s = GetFtpSession();
  bool ok = false;
  if (s) {
    // The session holds one handler, so connecting an item replaces that of the item before it. It
    // is set before Connect so that it is ready for the first transfer.
    s->ItemProgress = [this](TObject* Sender, int64_t P, int64_t T) { DoProgress(Sender, P, T); };
    ok = s->Connect(ServerPath);
  }
  SetState(ok ? tsUploading : tsNoConnection);
  return ok;
}

AnsiString TTransObject::GetAlbumId() const { return Task ? Task->AlbumId : AnsiString(); }
WideString TTransObject::GetAlbumName() const { return Task ? Task->AlbumName : WideString(); }
AnsiString TTransObject::GetBranch() const { return Task ? Task->Branch : AnsiString(); }

void TTransObject::QueueVerify() {
  // Set before the hand-over, so whoever takes the item from the queue finds the new stage.
  Stage = sgTransferred;
  if (TTransPixController* c = Controller()) c->QueueVerify(this);
}

void TTransObject::LoadUploadReply(const TXMLTag* E, int64_t& NewId, bool& IsRepeat) {
  Id = ReplyNumber(E, u"id");
  NewId = ReplyNumber(E, u"newid");
  Suffix = WideToAnsi(E->GetAttribute(u"suffix"));
  // MakeFileNames builds the remote names from Id and Suffix, so a reply without a suffix still
  // gives a usable name part.
  if (Suffix.empty()) Suffix = RandomSuffix();
  ServerPath = WideToAnsi(E->GetAttribute(u"path"));
  IsRepeat = ReadXMLBool(E->GetAttribute(u"isrepeat"), false);
}

// Posts the same body up to Attempts times, 5 seconds apart, until a reply parses and does not say
// false; three attempts pause at most 10 seconds in all. A stop ends it with false and neither a
// log entry nor a failure state.
bool TTransObject::VerifyWith(THTTPClient* Client, int32_t Attempts, const TXMLTag* Description,
                              const AnsiString& Url, const char16_t* FailText) {
  SetState(tsVerifying);
  AnsiString body = "xml=" + URLEncode(Description->GetXMLUtf8());
  AnsiString replyText;
  bool ok = false;
  for (int32_t attempt = 0; attempt < Attempts; ++attempt) {
    if (!IsRunnable()) return false;
    if (attempt > 0 && !Pause(5000)) return false;
    AnsiString r;
    std::unique_ptr<TXMLTag> reply;
    if (Client->PostString(Url, body, r)) {
      // Keeps the last answer received for the log, even when a later attempt gets none.
      replyText = r;
      reply = ParseXMLString(r);
    }
    if (reply && !XMLTextIsFalse(reply.get())) {
      ok = true;
      break;
    }
  }
  // a stop between the attempts ends them without a word
  if (!IsRunnable()) return false;
  if (ok) {
    Stage = sgComplete;
    SetState(tsUploaded);
    // On a worker this returns after the result handler has run, so removal is asked for only once
    // the result is delivered.
    PostResult(trCompleted);
    TTransPixController* c = Controller();
    if (c && c->RemoveFinished) AskRemoval();
    return true;
  }
  if (SysLogin) {
    // FailText must take its arguments in this order. The reply is appended after formatting, so
    // percent signs in it are not read as placeholders.
    WideString text = Format(FailText, {Title, AnsiToWide(GetAlbumId()), GetAlbumName(), AnsiToWide(GetBranch()), Id});
    SysLogin->LogConnectionError(8, 104, ltError, text + u"xml=" + Utf8ToWide(replyText), Client, 5);
  }
  SetState(tsVerifyFailed);
  return false;
}

TTransObject::TBusyScope::~TBusyScope() {
  // The count drops first, so this scope no longer makes the item busy when Remove runs. The
  // exchange lets one of several ending scopes carry out the removal request.
  FItem->LeaveBusy();
  if (FItem->FRemoveWhenIdle.exchange(false) && FItem->Owner) FItem->Owner->Remove(FItem);
}

// ---- TTransPix, TTransVideo ------------------------------------------------------------

TTransPix::TTransPix(TTransObjectList* AList) : TTransObject(AList) { SessionKind = skPictures; }

// Id 123, suffix "45" and type "jpg" for both sizes give "123_45.jpg", "123_45_b.jpg" and
// "123_45_s.jpg"; the thumbnail is a JPEG whatever the other types are. The sign of the id is
// dropped.
void TTransPix::MakeFileNames() {
  // Built piece by piece: the service's suffix is a name part, never a pattern.
  AnsiString base = AbsNumberText(Id) + "_" + Suffix;
  NormalName = AnsiToWide(base + "." + NormalType);
  LargeName = AnsiToWide(base + "_b." + LargeType);
  ThumbName = AnsiToWide(base + "_s.jpg");
}

// The kind is part of the key in GetFtpSession, so videos and pictures with the same server id use
// separate sessions.
TTransVideo::TTransVideo(TTransObjectList* AList) : TTransObject(AList) { SessionKind = skVideos; }
