// The socket of a chat session: connects (directly or through a proxy) on a
// connect thread, reads the stream on a read thread that cuts it into
// elements, and hands every parsed element to the main thread through message
// 37990 posted to the application window.  Sends go out as UTF-8 from the main
// thread; a single space keeps the connection alive.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "JabberCore/JabberStream.h"
#include "Pub/XMLTag.h"
#include "Pub/ZNClasses.h"
#include "platform/rtl/Classes.h"

class TZNTCPClient;
class TSocketThread;
class TSocketConnectThread;

// Handled tags go back to the read thread that built them and are freed
// there: freeing memory on the thread that allocated it keeps the allocator
// on its fast path.  Shared by the read thread and the socket, so either may
// go first; once the read thread has ended, tags are freed at once.
class TSpentTags {
public:
  ~TSpentTags();
  // Main thread: takes the tag; they go to the read thread a few at a time
  // (at once with Last), or are freed at once when nobody will collect them.
  void Give(std::unique_ptr<TXMLTag> Tag, bool Last);
  // Read thread: moves what has come back to Out (the caller frees it).
  void TakeReturned(std::vector<TXMLTag*>& Out);
  // Read thread, as it ends.
  void Close();

private:
  std::mutex FLock;
  std::vector<TXMLTag*> FTags;
  bool FClosed = false;
  std::vector<TXMLTag*> FGiven;  // the main thread's, not yet handed over
};

constexpr UINT WM_JABBERSOCKET = 37990;

// Posted to the application window (TApplication) and taken by each socket's
// HookMainWindow hook.  Event codes in wParam; lParam names the socket, so a
// late event of a freed socket reaches no other one.
enum : uint8_t {
  jseStanza = 0,
  jseConnected = 1,
  jseClosed = 2,
  jseFailed = 3,
  jseTimedOut = 4,
  jseStreamEnd = 5,
  jseOtherFailure = 6,
  jseConnectDone = 7,   // the connect thread ended; the result is in the socket
  jseTLSFailed = 8,     // the TLS handshake after "proceed" failed
};

class TJabberSocket : public TObject {
public:
  TJabberSocket();
  ~TJabberSocket() override;

  void Connect();
  void Close();
  void SendText(const WideString& Text);
  void SendTag(const TXMLTag* Tag);
  // After the server's "proceed": the handshake runs on the open connection
  // and a new read thread reads the new stream.  The certificate is checked
  // against Host, the name the connection was made for.
  void SetUseTLS(bool Value);
  bool UseTLS() const { return FTLS; }
  bool IsConnected() const;

  AnsiString Host;
  AnsiString Port;
  uint8_t ProxyKind = 0;
  AnsiString ProxyHost;
  AnsiString ProxyPort;
  AnsiString ProxyUser;
  AnsiString ProxyPassword;
  size_t MaxStanzaSize = JabberDefaultMaxStanzaSize;

  bool KeepAliveEnabled() const { return FKeepAliveEnabled; }
  void SetKeepAliveEnabled(bool Value);
  uint32_t KeepAliveInterval() const { return FKeepAliveInterval; }
  void SetKeepAliveInterval(uint32_t Value);

  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;
  std::function<void(int)> OnError;
  std::function<void(TXMLTag*)> OnStanza;
  std::function<void()> OnStreamEnd;
  std::function<void(TJabberSocket*)> OnKeepAlive;

private:
  friend class TSocketThread;
  friend class TSocketConnectThread;
  bool AppWindowHook(TMessage& M);
  void HandleEvent(int Code);
  void HandleStanza(TXMLTag* Tag);
  void KeepAliveTick();
  void SetConnected(bool Value);
  void StartReadThread();
  void StopReadThread(bool Interrupt);
  // Waits for T and frees it, our own events held meanwhile; whatever the
  // wait or the thread's end throws stops here.
  void JoinHeld(TZNThread* T);
  // Read-thread side.
  void Post(int Code);
  void PushTags(std::vector<std::unique_ptr<TXMLTag>>& Tags);
  // Last: the queue is empty after this one.
  std::unique_ptr<TXMLTag> PopTag(bool* Last = nullptr);
  void ReportFinished(int Code);
  void ReleaseHeldEvents();

  HWND FWindow = nullptr;
  bool FUnhooked = false;
  int FHolding = 0;             // waiting for a thread: own events are held
  std::vector<int> FHeld;
  intptr_t FSerial;
  std::unique_ptr<TWndLessTimer> FTimer;
  std::atomic<bool> FConnected{false};
  std::mutex FLock;             // the TLS object between the two threads
  std::unique_ptr<TZNTCPClient> FClient;
  TSocketThread* FReadThread = nullptr;
  std::shared_ptr<TSpentTags> FSpent;  // of the read thread
  TSocketConnectThread* FConnectThread = nullptr;
  std::atomic<bool> FConnectResult{false};
  bool FTLS = false;
  bool FSending = false;
  bool FReported = false;       // a closing event reached the handlers
  bool FKeepAliveEnabled = true;
  uint32_t FKeepAliveInterval = 6000;
  std::mutex FQueueLock;
  std::condition_variable FQueueRoom;
  std::deque<std::unique_ptr<TXMLTag>> FQueue;
  bool FQueueClosed = false;
  // Of the main thread: the queue's tags taken at once, one lock per run.
  std::deque<std::unique_ptr<TXMLTag>> FTaken;
};
