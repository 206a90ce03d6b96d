// The workers of the transfer engine.  Each queue worker takes items from a
// locked queue one by one and does one kind of work on them (upload-slot
// batches, preparation, transfer, verification, decoding); it ends by itself
// 20000 ms after its queue ran empty, or at once when it is woken with an
// empty queue.  A worker slot holds the live worker of an owner and makes a
// new one when an item comes and there is none (or the one there is ending).
// The server check finds out once whether FTP works from here.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Pub/ZNClasses.h"
#include "albums/transfer/TransPix.h"

class TTransTask;
class TFtpSession;

class TTransQueueThread : public TZNThread {
public:
  explicit TTransQueueThread(bool AutoResetWake);
  ~TTransQueueThread() override;

  // Appends the item (the queue takes a reference).  With Wake, a suspended
  // worker is started and a waiting one woken; a busy one takes the item
  // after its current one.  False (nothing queued) once the worker has
  // decided to end.
  bool Push(TTransObject* Item, bool Wake);
  // Starts a suspended worker, or wakes a waiting one, without an item.
  void WakeUp();
  // Sets the wake event whatever the worker does (a worker that finds its
  // queue empty after it ends).
  void Wake();
  // Takes the item out of the queue; true when it was there.
  bool Remove(TTransObject* Item);
  bool IsCurrent(TTransObject* Item);
  int32_t QueueCount();
  // Started and neither ended nor told to end.
  bool Alive();
  bool Ending();
  // The items still queued after the worker ended, their references handed
  // over.
  std::vector<TTransObject*> TakeLeftovers();

  DWORD IdleTimeout = 20000;
  // Runs on the main thread after Execute decided to end, with Serial.  Set
  // before the worker starts; later only cleared, by DropEndReport.
  std::function<void(uint64_t Serial)> OnEnded;
  // Clears OnEnded while the worker may be ending.
  void DropEndReport();
  const uint64_t Serial;

protected:
  void Execute() override;
  void TerminatedSet() override;
  // Items the worker does not work on are skipped.
  virtual bool Takes(TTransObject* Item);
  virtual void Work(TTransObject* Item, bool IsLast) = 0;
  // Called (on the deleting or terminating thread) so that a blocked work
  // step returns.
  virtual void BreakWork() {}

private:
  TTransObject* Take(bool& IsLast);
  std::mutex FLock;
  std::deque<TTransObject*> FQueue;
  TTransObject* FCurrent = nullptr;
  bool FWaiting = false;
  bool FEnding = false;
  bool FAutoReset;
  TEvent FWake;
};

// The request worker of a task: adds each new item to the upload-slot batch.
class TRequestThread : public TTransQueueThread {
public:
  explicit TRequestThread(TTransTask* ATask);
  ~TRequestThread() override;
  TTransTask* Task;
  std::unique_ptr<THTTPClient> Client;

protected:
  bool Takes(TTransObject* Item) override;
  void Work(TTransObject* Item, bool IsLast) override;
  void BreakWork() override;
};

// Prepares the pictures (and videos) of a controller, at the lowest priority.
class TThumbPixThread : public TTransQueueThread {
public:
  explicit TThumbPixThread(TTransPixController* AController);
  TTransPixController* Controller;

protected:
  bool Takes(TTransObject* Item) override;
  void Work(TTransObject* Item, bool IsLast) override;
};

// Sends the items of one file server, one after another.
class TTransObjectThread : public TTransQueueThread {
public:
  explicit TTransObjectThread(TFtpSession* ASession);
  TFtpSession* Session;

protected:
  void Work(TTransObject* Item, bool IsLast) override;
};

// Confirms sent uploads with the service, three attempts each.
class TVerifyThread : public TTransQueueThread {
public:
  explicit TVerifyThread(TTransPixController* AController);
  ~TVerifyThread() override;
  TTransPixController* Controller;
  std::unique_ptr<THTTPClient> Client;

protected:
  bool Takes(TTransObject* Item) override;
  void Work(TTransObject* Item, bool IsLast) override;
  void BreakWork() override;
};

// Converts and saves the downloaded pictures of one file server.
class TDecodePixThread : public TTransQueueThread {
public:
  explicit TDecodePixThread(TFtpSession* ASession);
  TFtpSession* Session;

protected:
  bool Takes(TTransObject* Item) override;
  void Work(TTransObject* Item, bool IsLast) override;
};

// The live worker of one owner and the ones that are ending.  Thread-safe;
// WorkerEnded, FreeAll and the destructor run on the main thread.
class TWorkerSlot {
public:
  using TMaker = std::function<TTransQueueThread*()>;
  explicit TWorkerSlot(TMaker AMaker);
  ~TWorkerSlot();
  TWorkerSlot(const TWorkerSlot&) = delete;
  TWorkerSlot& operator=(const TWorkerSlot&) = delete;

  // Queues the item to the live worker, made (suspended) when there is
  // none; with Wake the worker is started or woken.
  void Push(TTransObject* Item, bool Wake);
  // Makes the worker (suspended) when there is none.
  void Ensure();
  // Starts or wakes the live worker, when there is one.
  void WakeUp();
  // Sets the live worker's wake event (a worker with nothing queued ends).
  void Wake();
  bool Remove(TTransObject* Item);
  bool HasWorker();
  bool Alive();
  bool IsCurrent(TTransObject* Item);
  // The live worker (tests and the panes look at it); nil when none.
  TTransQueueThread* Worker();
  // Frees every worker; their end reports are dropped.
  void FreeAll();

  // Main thread, after a worker of this slot ended: it is freed; items it
  // left queued (an error ended it) go to a new worker.
  std::function<void()> OnWorkerEnded;

private:
  void Ended(uint64_t Serial);
  TTransQueueThread* Make();
  TMaker FMaker;
  std::mutex FLock;
  TTransQueueThread* FLive = nullptr;
  std::vector<TTransQueueThread*> FEnding;
  std::shared_ptr<TWorkerSlot*> FAlive;
};

// Whether FTP with a passive data connection works from here; the verdict
// chooses the automatic upload way.
class TCheckZPSThread : public TZNThread {
public:
  explicit TCheckZPSThread(TTransPixController* AController);
  ~TCheckZPSThread() override;
  TTransPixController* Controller;
  std::unique_ptr<TFtpSession> Session;
  std::unique_ptr<THTTPClient> Client;
  std::atomic<bool> FtpOk{false};
  std::atomic<bool> Done{false};
  // Main thread, at the end of Execute.  Set before the check starts; later
  // only cleared, by DropEndReport.
  std::function<void()> OnEnded;
  void DropEndReport();

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  std::mutex FEndLock;
};
