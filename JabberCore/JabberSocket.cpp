#include "JabberCore/JabberSocket.h"

#include <poll.h>

#include "JabberCore/JabberDebug.h"
#include "Pub/SSLInterface.h"
#include "Pub/ZNSockets.h"
#include "platform/rtl/Clock.h"
#include "JabberCore/JabberText.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"

namespace {

std::atomic<intptr_t> GNextSerial{1};

// Tags waiting for the main thread at most; the read thread waits for room.
constexpr size_t kMaxQueuedTags = 4096;
constexpr int32_t kReadSize = 8192;

}  // namespace

// ---- threads -----------------------------------------------------------------

class TSocketConnectThread : public TThread {
public:
  TSocketConnectThread(TJabberSocket* ASocket, TZNTCPClient* AClient)
      : TThread(true), FSocket(ASocket), FClient(AClient) {}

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

class TSocketThread : public TThread {
public:
  TSocketThread(TJabberSocket* ASocket, TZNTCPClient* AClient)
      : TThread(true), FSocket(ASocket), FClient(AClient) {
    FCutter.MaxStanzaSize = ASocket->MaxStanzaSize;
    FCutter.OnElement = [this](std::unique_ptr<TXMLTag> T) {
      // The TLS switch happens on the main thread: reading stops at "proceed"
      // so that nothing reads the socket during the handshake.
      bool proceed = JabberSameText(T->Name(), u"proceed");
      FSocket->PushTag(std::move(T));
      return !proceed;
    };
  }

protected:
  void Execute() override {
    try {
      ReadLoop();
    } catch (...) {
      if (FSocket->IsConnected()) FSocket->Post(jseOtherFailure);
    }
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

  void ReadLoop() {
    std::unique_ptr<char[]> buf(new char[kReadSize]);
    while (!Terminated()) {
      if (!FSocket->IsConnected()) return;
      if (!WaitReadable()) {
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
        if (FSocket->IsConnected()) FSocket->Post(jseFailed);
        return;
      }
      bool ended = FCutter.Feed(buf.get(), static_cast<size_t>(n));
      if (ended) {
        FSocket->Post(jseStreamEnd);
        return;
      }
      if (FCutter.Stopped()) return;
    }
  }

  TJabberSocket* FSocket;
  TZNTCPClient* FClient;
  TJabberStreamCutter FCutter;
};

// ---- socket ----------------------------------------------------------------

TJabberSocket::TJabberSocket() : FWindow(JabberAppWindow()), FSerial(GNextSerial++) {
  FTimer = std::make_unique<TWndLessTimer>();
  FTimer->SetInterval(FKeepAliveInterval);
  FTimer->SetOnTimer([this] { KeepAliveTick(); });
  FHookId = HookJabberAppWindow([this](TMessage& M) { return AppWindowHook(M); });
}

TJabberSocket::~TJabberSocket() {
  UnhookJabberAppWindow(FHookId);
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
  FTimer->SetInterval(Value);
}

void TJabberSocket::Post(int Code) { PostMessageW(FWindow, WM_JABBERSOCKET, static_cast<WPARAM>(Code), FSerial); }

void TJabberSocket::PushTag(std::unique_ptr<TXMLTag> Tag) {
  {
    std::unique_lock<std::mutex> g(FQueueLock);
    FQueueRoom.wait(g, [this] { return FQueueClosed || FQueue.size() < kMaxQueuedTags; });
    if (FQueueClosed) return;
    FQueue.push_back(std::move(Tag));
  }
  if (IsConnected()) Post(jseStanza);
}

std::unique_ptr<TXMLTag> TJabberSocket::PopTag() {
  std::lock_guard<std::mutex> g(FQueueLock);
  if (FQueue.empty()) return nullptr;
  std::unique_ptr<TXMLTag> t = std::move(FQueue.front());
  FQueue.pop_front();
  FQueueRoom.notify_one();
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
    FConnectThread = new TSocketConnectThread(this, FClient.get());
    FConnectThread->Start();
  } catch (const EJabberError& E) {
    FClient.reset();
    if (OnError) OnError(E.Code);
  }
}

void TJabberSocket::StartReadThread() {
  FReadThread = new TSocketThread(this, FClient.get());
  FReadThread->Start();
}

void TJabberSocket::StopReadThread(bool Interrupt) {
  if (!FReadThread) return;
  FReadThread->Terminate();
  {
    std::lock_guard<std::mutex> g(FQueueLock);
    FQueueClosed = true;
    FQueueRoom.notify_all();
  }
  if (FClient && Interrupt) FClient->Interrupt();
  try {
    FReadThread->WaitFor();
  } catch (...) {
  }
  delete FReadThread;
  FReadThread = nullptr;
}

void TJabberSocket::Close() {
  SetConnected(false);
  if (FClient) FClient->Interrupt();
  StopReadThread(true);
  if (FConnectThread) {
    try {
      FConnectThread->WaitFor();
    } catch (...) {
    }
    delete FConnectThread;
    FConnectThread = nullptr;
  }
  if (FClient) {
    std::lock_guard<std::mutex> g(FLock);
    FClient->Disconnect();
    FClient->OnError = nullptr;
    FClient->OnDisconnect = nullptr;
    FClient.reset();
  }
  FTLS = false;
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
  FTLS = true;
  bool ok;
  {
    std::lock_guard<std::mutex> g(FLock);
    FClient->SetUseSSL(true);
    ok = FClient->SSL() != nullptr;
  }
  FSending = false;
  if (!ok) {
    Post(jseTLSFailed);
    return;
  }
  {
    std::lock_guard<std::mutex> g(FQueueLock);
    FQueueClosed = false;
  }
  StartReadThread();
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
    // No message box on this platform layer yet: the console gets it.
    JabberDebug().Log(u"Error: " + E.Message(), 2);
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
      std::unique_ptr<TXMLTag> t = PopTag();
      if (t) HandleStanza(t.get());
      return;
    }
    case jseConnectDone: {
      if (FConnectThread) {
        FConnectThread->WaitFor();
        delete FConnectThread;
        FConnectThread = nullptr;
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
  if (M.Msg != WM_JABBERSOCKET) return false;
  M.Result = 0;
  if (M.LParam == FSerial) HandleEvent(static_cast<int>(M.WParam));
  // Other sockets' events are theirs; one no longer alive is dropped.
  return M.LParam == FSerial;
}
