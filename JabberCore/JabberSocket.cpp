#include "JabberCore/JabberSocket.h"

#include <poll.h>

#include "JabberCore/JabberDebug.h"
#include "Pub/SSLInterface.h"
#include "Pub/ZNSockets.h"
#include "platform/rtl/Clock.h"
#include "JabberCore/JabberText.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"

namespace {

std::atomic<intptr_t> GNextSerial{1};

// Tags waiting for the main thread at most; the read thread waits for room.
constexpr size_t kMaxQueuedTags = 4096;
// A flood of stanzas is read in large pieces: fewer receives, fewer checks
// for more, fewer runs to announce.
constexpr int32_t kReadSize = 65536;
// Elements gathered over several full reads at most before they are announced.
constexpr size_t kMaxBatch = 256;
// Handled tags waiting for the read thread at most (it collects them after
// each read); beyond that the main thread frees them itself.
constexpr size_t kMaxSpentTags = 4096;
// Cache lines of the next tree fetched ahead (a chat message's tree fills about this many).
constexpr int kPrefetchLines = 16;

}  // namespace

// ---- spent tags --------------------------------------------------------------

TSpentTags::~TSpentTags() {
  for (TXMLTag* t : FTags) delete t;
  for (TXMLTag* t : FGiven) delete t;
}

void TSpentTags::Give(std::unique_ptr<TXMLTag> Tag, bool Last) {
  FGiven.push_back(Tag.release());
  if (!Last && FGiven.size() < 32) return;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FClosed && FTags.size() < kMaxSpentTags) {
      FTags.insert(FTags.end(), FGiven.begin(), FGiven.end());
      FGiven.clear();
      return;
    }
  }
  for (TXMLTag* t : FGiven) delete t;
  FGiven.clear();
}

void TSpentTags::TakeReturned(std::vector<TXMLTag*>& Out) {
  std::lock_guard<std::mutex> g(FLock);
  Out.insert(Out.end(), FTags.begin(), FTags.end());
  FTags.clear();
}

void TSpentTags::Close() {
  std::vector<TXMLTag*> tags;
  {
    std::lock_guard<std::mutex> g(FLock);
    FClosed = true;
    tags.swap(FTags);
  }
  for (TXMLTag* t : tags) delete t;
}

// ---- threads -----------------------------------------------------------------

class TSocketConnectThread : public TZNThread {
public:
  TSocketConnectThread(TJabberSocket* ASocket, TZNTCPClient* AClient) : FSocket(ASocket), FClient(AClient) {}

protected:
  void Execute() override {
    bool ok = false;
    try {
      ok = FClient->Connect();
    } catch (...) {
      ok = false;
    }
    FSocket->FConnectResult = ok;
    FSocket->Post(jseConnectDone);
  }

private:
  TJabberSocket* FSocket;
  TZNTCPClient* FClient;
};

class TSocketThread : public TZNThread {
public:
  TSocketThread(TJabberSocket* ASocket, TZNTCPClient* AClient) : FSocket(ASocket), FClient(AClient) {
    // The read thread ends within moments of Close interrupting its wait; the
    // main thread keeps serving its messages while it waits for it.
    WaitTimeout = 10000;
    PumpMessages = true;
    FCutter.MaxStanzaSize = ASocket->MaxStanzaSize;
    FCutter.OnElement = [this](std::unique_ptr<TXMLTag> T) {
      // The TLS switch happens on the main thread: reading stops at "proceed"
      // so that nothing reads the socket during the handshake.
      bool proceed = JabberSameText(T->Name(), u"proceed");
      FBatch.push_back(std::move(T));
      // One old tree freed per new one: the allocator hands the same memory
      // straight back, where freeing them all at once would overflow its
      // per-thread cache.
      if (!FReturned.empty()) {
        delete FReturned.back();
        FReturned.pop_back();
      }
      return !proceed;
    };
  }

  ~TSocketThread() override { FreeReturned(); }

  const std::shared_ptr<TSpentTags>& Spent() const { return FSpent; }

protected:
  void Execute() override {
    try {
      ReadLoop();
    } catch (...) {
      // Elements cut before the failure still go out, in order.
      try {
        Deliver();
      } catch (...) {
      }
      if (FSocket->IsConnected()) FSocket->Post(jseOtherFailure);
    }
    FreeReturned();
    FSpent->Close();
  }

private:
  // True when bytes can be read; false when the connection is gone.
  bool WaitReadable() {
    if (!FClient->SSL()) return FClient->WaitForData(-1);
    for (;;) {
      int32_t p;
      {
        std::lock_guard<std::mutex> g(FSocket->FLock);
        p = FClient->SSL() ? FClient->SSL()->Pending() : -1;
      }
      if (p > 0) return true;
      if (p < 0 || Terminated()) return false;
      pollfd pf{FClient->Socket()->Handle(), POLLIN, 0};
      int n = poll(&pf, 1, -1);
      if (n < 0 && errno != EINTR) return false;
      if (FClient->Socket()->Interrupted()) return false;
    }
  }

  // Whether more bytes can be read at once, without waiting.
  bool MoreDataNow() {
    if (FClient->SSL()) {
      std::lock_guard<std::mutex> g(FSocket->FLock);
      if (FClient->SSL() && FClient->SSL()->Pending() > 0) return true;
    }
    pollfd pf{FClient->Socket()->Handle(), POLLIN, 0};
    return poll(&pf, 1, 0) > 0;
  }

  void ReadLoop() {
    std::unique_ptr<char[]> buf(new char[kReadSize]);
    bool ready = false;  // bytes are known to be waiting
    while (!Terminated()) {
      if (!FSocket->IsConnected()) return;
      if (!ready && !WaitReadable()) {
        Deliver();
        if (FSocket->IsConnected() && !Terminated()) FSocket->Post(jseFailed);
        return;
      }
      int32_t n;
      {
        // The client is not made for a send and a receive at once (TLS state,
        // activity stamp); the data is there, so the lock is held briefly.
        std::lock_guard<std::mutex> g(FSocket->FLock);
        n = FClient->ReceiveBuf(buf.get(), kReadSize);
      }
      if (Terminated()) return;
      if (n <= 0) {
        Deliver();
        if (FSocket->IsConnected()) FSocket->Post(jseFailed);
        return;
      }
      FSpent->TakeReturned(FReturned);
      bool ended = FCutter.Feed(buf.get(), static_cast<size_t>(n));
      FreeReturned();
      if (ended || FCutter.Stopped()) {
        Deliver();
        if (ended) FSocket->Post(jseStreamEnd);
        return;
      }
      // While reads come back full and more is waiting, the elements gather
      // (up to a bound); they go out before the thread waits for more.
      ready = n == kReadSize && MoreDataNow();
      if (!ready || FBatch.size() >= kMaxBatch) Deliver();
    }
    Deliver();
  }

  // The elements gathered are queued together and then announced, one event
  // each: the main thread is woken once for the lot, not per element.
  void Deliver() {
    if (!FBatch.empty()) FSocket->PushTags(FBatch);
    FBatch.clear();
  }

  void FreeReturned() {
    for (TXMLTag* t : FReturned) delete t;
    FReturned.clear();
  }

  TJabberSocket* FSocket;
  TZNTCPClient* FClient;
  TJabberStreamCutter FCutter;
  std::vector<std::unique_ptr<TXMLTag>> FBatch;
  std::vector<TXMLTag*> FReturned;  // handled tags, freed as new ones are built
  std::shared_ptr<TSpentTags> FSpent = std::make_shared<TSpentTags>();
};

// ---- socket ----------------------------------------------------------------

TJabberSocket::TJabberSocket() : FSerial(GNextSerial++) {
  if (!Application) throw EJabberError(u"no application window", 3);
  FWindow = Application->Handle();
  FTimer = std::make_unique<TWndLessTimer>(nullptr);
  FTimer->SetInterval(static_cast<int>(FKeepAliveInterval));
  FTimer->SetOnTimer([this](TObject*) { KeepAliveTick(); });
  Application->HookMainWindow(this, [this](TMessage& M) { return AppWindowHook(M); });
}

TJabberSocket::~TJabberSocket() {
  if (Application) Application->UnhookMainWindow(this);
  FUnhooked = true;
  Close();
  FTimer.reset();
}

bool TJabberSocket::IsConnected() const {
  return FConnected.load() && FClient && FClient->Connected();
}

void TJabberSocket::SetConnected(bool Value) {
  FConnected = Value;
  FTimer->SetEnabled(Value && FKeepAliveEnabled);
}

void TJabberSocket::SetKeepAliveEnabled(bool Value) {
  FKeepAliveEnabled = Value;
  FTimer->SetEnabled(FConnected && FKeepAliveEnabled);
}

void TJabberSocket::SetKeepAliveInterval(uint32_t Value) {
  FKeepAliveInterval = Value;
  FTimer->SetInterval(static_cast<int>(Value));
}

void TJabberSocket::Post(int Code) { PostMessageW(FWindow, WM_JABBERSOCKET, static_cast<WPARAM>(Code), FSerial); }

void TJabberSocket::PushTags(std::vector<std::unique_ptr<TXMLTag>>& Tags) {
  size_t done = 0;
  while (done < Tags.size()) {
    size_t from = done;
    {
      std::unique_lock<std::mutex> g(FQueueLock);
      FQueueRoom.wait(g, [this] { return FQueueClosed || FQueue.size() < kMaxQueuedTags; });
      if (FQueueClosed) return;
      while (done < Tags.size() && FQueue.size() < kMaxQueuedTags) FQueue.push_back(std::move(Tags[done++]));
    }
    if (done > from && IsConnected())
      PostMessageRepeatW(FWindow, WM_JABBERSOCKET, jseStanza, FSerial, static_cast<UINT>(done - from));
  }
}

std::unique_ptr<TXMLTag> TJabberSocket::PopTag(bool* Last) {
  if (FTaken.empty()) {
    // Everything queued so far comes over at once: the read thread, pushing
    // the next run, meets the lock once per run rather than per element.
    std::lock_guard<std::mutex> g(FQueueLock);
    if (FQueue.empty()) {
      if (Last) *Last = true;
      return nullptr;
    }
    FTaken.swap(FQueue);
    FQueueRoom.notify_one();
  }
  std::unique_ptr<TXMLTag> t = std::move(FTaken.front());
  FTaken.pop_front();
  if (Last) *Last = FTaken.empty();
  // The trees were built on the read thread's core: the next one is asked
  // for while this one is handled.  Its nodes were carved one after the
  // other, so the lines after the tag hold most of the tree.
  if (!FTaken.empty()) {
    const char* next = reinterpret_cast<const char*>(FTaken.front().get());
    for (int line = 0; line < kPrefetchLines; ++line) __builtin_prefetch(next + line * 64);
  }
  return t;
}

void TJabberSocket::Connect() {
  if (IsConnected() || FClient) return;
  try {
    FReported = false;
    FClient = std::make_unique<TZNTCPClient>();
    FClient->OnDisconnect = [this](TObject*) { Post(jseClosed); };
    FClient->OnError = [this](TObject*, int32_t Code) {
      if (Code == WSAENOTSOCK) Post(jseClosed);
      else if (Code == WSAETIMEDOUT) Post(jseTimedOut);
      else Post(jseOtherFailure);
    };
    // A silent host must not hold a close (which waits for the connect thread) for minutes.
    FClient->Socket()->ConnectTimeout = 20000;
    FClient->SetHost(Host);
    FClient->SetPort(Port);
    TZNProxyInfo p;
    p.Kind = ProxyKind;
    p.Host = ProxyHost;
    p.Port = ProxyPort;
    p.User = ProxyUser;
    p.Password = ProxyPassword;
    FClient->Proxy()->SetProxyInfo(p);
    {
      std::lock_guard<std::mutex> g(FQueueLock);
      FQueue.clear();
      FQueueClosed = false;
    }
    FTaken.clear();
    FConnectThread = new TSocketConnectThread(this, FClient.get());
    FConnectThread->Start();
  } catch (const EJabberError& E) {
    FClient.reset();
    if (OnError) OnError(E.Code);
  }
}

void TJabberSocket::StartReadThread() {
  FReadThread = new TSocketThread(this, FClient.get());
  FSpent = FReadThread->Spent();
  FReadThread->Start();
}

void TJabberSocket::StopReadThread(bool Interrupt) {
  // Taken out first: the wait below runs messages, and one may close us.
  TSocketThread* t = FReadThread;
  FReadThread = nullptr;
  if (!t) return;
  t->Terminate();
  {
    std::lock_guard<std::mutex> g(FQueueLock);
    FQueueClosed = true;
    FQueueRoom.notify_all();
  }
  if (FClient && Interrupt) FClient->Interrupt();
  // This join tears the socket down, so it must not run other handlers that
  // could close or free the socket under it: no message pumping here (the
  // thread leaves its wait at once), and our own events that a synchronised
  // call or sent message might still bring are held until the thread is gone.
  t->PumpMessages = false;
  JoinHeld(t);
}

void TJabberSocket::JoinHeld(TZNThread* T) {
  ++FHolding;
  try {
    T->WaitFor();
  } catch (...) {
  }
  try {
    delete T;
  } catch (...) {
  }
  --FHolding;
}

void TJabberSocket::ReleaseHeldEvents() {
  if (FHolding) return;
  std::vector<int> held;
  held.swap(FHeld);
  for (int c : held) Post(c);
}

void TJabberSocket::Close() {
  SetConnected(false);
  if (FClient) FClient->Interrupt();
  StopReadThread(true);
  if (TSocketConnectThread* t = FConnectThread) {
    FConnectThread = nullptr;
    JoinHeld(t);
  }
  if (FClient) {
    std::lock_guard<std::mutex> g(FLock);
    FClient->Disconnect();
    FClient->OnError = nullptr;
    FClient->OnDisconnect = nullptr;
    FClient.reset();
  }
  FTLS = false;
  {
    // The read thread's elements go with it.
    std::lock_guard<std::mutex> g(FQueueLock);
    FQueue.clear();
  }
  FTaken.clear();
  if (!FUnhooked) ReleaseHeldEvents();
}

void TJabberSocket::SendText(const WideString& Text) {
  if (!IsConnected()) return;
  if (JabberDebug().HasOutput()) JabberDebug().Log(Text, 0);
  UTF8String u = WideToUtf8(Text);
  if (u.empty()) return;
  FSending = true;
  int32_t r;
  {
    std::lock_guard<std::mutex> g(FLock);
    r = FClient->SendBuf(u.data(), static_cast<int32_t>(u.size()));
  }
  FSending = false;
  if (r != static_cast<int32_t>(u.size())) Close();
}

void TJabberSocket::SendTag(const TXMLTag* Tag) {
  if (Tag) SendText(Tag->GetXML());
}

void TJabberSocket::SetUseTLS(bool Value) {
  if (Value == FTLS) return;
  if (!Value) {
    if (FClient) {
      std::lock_guard<std::mutex> g(FLock);
      FClient->SetUseSSL(false);
    }
    FTLS = false;
    return;
  }
  if (!IsConnected()) return;
  FSending = true;
  // The read thread stopped by itself after "proceed": join it, leave the
  // connection alone.
  StopReadThread(false);
  if (!IsConnected()) {  // closed while the thread was joined
    FSending = false;
    ReleaseHeldEvents();
    return;
  }
  FTLS = true;
  bool ok;
  {
    std::lock_guard<std::mutex> g(FLock);
    FClient->SetUseSSL(true);
    ok = FClient->SSL() != nullptr;
  }
  FSending = false;
  if (!ok) {
    ReleaseHeldEvents();
    Post(jseTLSFailed);
    return;
  }
  {
    std::lock_guard<std::mutex> g(FQueueLock);
    FQueueClosed = false;
  }
  StartReadThread();
  ReleaseHeldEvents();
}

void TJabberSocket::KeepAliveTick() {
  if (FSending || !FClient || !FClient->Connected()) return;
  SendText(u" ");
  if (OnKeepAlive) OnKeepAlive(this);
}

void TJabberSocket::HandleStanza(TXMLTag* Tag) {
  if (JabberDebug().HasOutput()) JabberDebug().Log(Tag->GetXML(), 1);
  if (!OnStanza) return;
  std::function<void(TXMLTag*)> h = OnStanza;
  try {
    h(Tag);
  } catch (const Exception& E) {
    // The connection goes on; the user sees what went wrong.
    if (Application) Application->MessageBox(E.Message(), u"Error", MB_OK | MB_ICONERROR);
  }
}

void TJabberSocket::ReportFinished(int Code) {
  // Handlers may free the socket: copy them and touch nothing afterwards.
  if (FReported) return;
  FReported = true;
  if (Code == jseClosed) {
    auto h = OnDisconnected;
    if (h) h();
  } else if (Code == jseStreamEnd) {
    auto h = OnStreamEnd;
    if (h) h();
  } else {
    auto h = OnError;
    if (h) h(Code == jseTimedOut ? 4 : 3);
  }
}

void TJabberSocket::HandleEvent(int Code) {
  switch (Code) {
    case jseStanza: {
      bool last;
      std::unique_ptr<TXMLTag> t = PopTag(&last);
      if (!t) return;
      // Held here: a handler may free this socket.
      std::shared_ptr<TSpentTags> spent = FSpent;
      HandleStanza(t.get());
      if (spent) spent->Give(std::move(t), last);
      return;
    }
    case jseConnectDone: {
      if (TSocketConnectThread* t = FConnectThread) {
        FConnectThread = nullptr;
        JoinHeld(t);
        ReleaseHeldEvents();
      }
      if (!FClient) return;
      if (FConnectResult) {
        SetConnected(true);
        StartReadThread();
        auto h = OnConnected;
        if (h) h();
      } else {
        FClient->OnError = nullptr;
        FClient->OnDisconnect = nullptr;
        FClient.reset();
        FReported = true;
        auto h = OnError;
        if (h) h(3);
      }
      return;
    }
    case jseClosed:
    case jseFailed:
    case jseTimedOut:
    case jseStreamEnd:
    case jseOtherFailure:
    case jseTLSFailed:
      if (FReported) return;
      // A closed event of a client that is already gone still tells the
      // handlers once (a failed send closes the socket this way).
      if (FClient) Close();
      ReportFinished(Code);
      return;
    default:
      return;
  }
}

bool TJabberSocket::AppWindowHook(TMessage& M) {
  // Other sockets' events are theirs (one no longer alive is dropped there).
  if (M.Msg != WM_JABBERSOCKET || M.LParam != FSerial) return false;
  M.Result = 0;
  int code = static_cast<int>(M.WParam);
  if (FHolding) FHeld.push_back(code);
  else HandleEvent(code);  // may free this socket
  return true;
}
