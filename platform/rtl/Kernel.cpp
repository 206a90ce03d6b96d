/*
 * Provides the platform's events, mutexes, semaphores, waits and tick clock on top of POSIX.
 * Object state changes under one kernel lock, and a change that may let a waiter go on is followed
 * by KernelChanged, which wakes the sleepers in KernelWait to test their objects again. Time comes
 * from the monotonic clock or from a virtual one that is advanced by hand or, when the waiters are
 * idle, by itself. Named objects are found through a map of weak references, and named mutexes
 * also reach across processes through lock files in the runtime folder.
 */
#include "platform/rtl/Kernel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "platform/rtl/StrUtils.h"

namespace {

// Everything below lives to the very end of the process: threads may still
// wait while static destructors run.
struct TKernel {
  // Guards the state of the objects as well as the containers below. It is not recursive, so code
  // that runs under it, such as IsSignaled and Acquire, must not take it again.
  std::mutex Lock;
  // Shared by waiters on different objects, so it needs notify_all: a single wake-up could go to a
  // thread whose object did not change.
  std::condition_variable Changed;
  // Deadlines of the waiters blocked on the virtual clock with auto-advance.
  std::multiset<uint64_t> VirtualDeadlines;
  // Weak, so a name does not keep its object alive; the object ends with its last handle or
  // waiter.
  std::map<WideString, std::weak_ptr<TWaitableObject>> Names;
};

TKernel& K() {
  static TKernel* k = new TKernel;
  return *k;
}

// The clock state is atomic so that GetTickCount64 can read it without the kernel lock, which
// KernelWait already holds when it asks for the time.
std::atomic<bool> gVirtual{false};
std::atomic<uint64_t> gVirtualNow{1000000};
std::atomic<bool> gAutoAdvance{false};
std::atomic<uint32_t> gGraceUs{2000};
std::atomic<const TMessageQueueHooks*> gQueueHooks{nullptr};
std::atomic<int> gClockWaiters{0};
// Counts changes of kernel state and of the clock; a grace period only
// counts as idle when nothing changed during it.
std::atomic<uint64_t> gGeneration{0};

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. Setting the wall clock does
// not move it.
uint64_t RealNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The whole text must be a number above zero: "2.5" gives 2.5, while "2x", "0" and "-1" give 1.0.
double InitialScale() {
  const char* s = std::getenv("FOTARIN_TIMEOUT_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  return (end && *end == 0 && v > 0) ? v : 1.0;
}

std::atomic<double>& Scale() {
  static std::atomic<double> s{InitialScale()};
  return s;
}

}  // namespace

// ---- clock -------------------------------------------------------------------

uint64_t GetTickCount64() { return gVirtual.load() ? gVirtualNow.load() : RealNow(); }
// Keeps the low 32 bits, so it wraps to 0 after 4294967296 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

bool IsVirtualClock() { return gVirtual.load(); }

void SetVirtualClock(bool On, uint64_t Start) {
  {
    std::lock_guard<std::mutex> g(K().Lock);
    // Stored before the switch, so a reader without the lock that sees the virtual clock turned on
    // also sees its start time.
    gVirtualNow = Start;
    gVirtual = On;
  }
  KernelChanged();
}

void AdvanceClock(DWORD Milliseconds) {
  if (!gVirtual) return;
  {
    // A waiter holds this lock from its look at the clock until it sleeps, so the advance cannot
    // fall in between and have its wake-up lost.
    std::lock_guard<std::mutex> g(K().Lock);
    gVirtualNow += Milliseconds;
  }
  KernelChanged();
}

void SetClockAutoAdvance(bool On, DWORD GraceMicroseconds) {
  gGraceUs = GraceMicroseconds ? GraceMicroseconds : 1;
  gAutoAdvance = On;
  KernelChanged();
}

bool ClockAutoAdvance() { return gAutoAdvance.load(); }
int ClockWaiters() { return gClockWaiters.load(); }
// Spins until at least Count threads wait on the virtual clock with a finite due time. They are
// counted while holding the kernel lock, which AdvanceClock needs, so a following advance finds
// them asleep or past their wait.
void WaitForClockWaiters(int Count) {
  while (gClockWaiters.load() < Count) std::this_thread::yield();
}

double TimeoutScale() { return Scale().load(); }
void SetTimeoutScale(double S) { Scale() = S > 0 ? S : 1.0; }

// Zero and INFINITE keep their special meanings. A short wait does not shrink to a mere poll: 5 ms
// at scale 0.1 is 0.5 and becomes 1. A long one stops at INFINITE - 1, so it stays finite.
DWORD ScaleTimeout(DWORD Milliseconds) {
  if (Milliseconds == 0 || Milliseconds == INFINITE) return Milliseconds;
  double v = Milliseconds * TimeoutScale();
  if (v < 1) return 1;
  if (v >= 4294967294.0) return INFINITE - 1;
  return static_cast<DWORD>(v);
}

// ---- kernel lock ---------------------------------------------------------------

std::mutex& KernelLock() { return K().Lock; }
// Does not take the kernel lock, so it may be called with or without it. Change the state under
// the lock first, or a woken waiter may test the old state and sleep again.
void KernelChanged() {
  ++gGeneration;
  K().Changed.notify_all();
}

void SetMessageQueueHooks(const TMessageQueueHooks* Hooks) { gQueueHooks = Hooks; }
const TMessageQueueHooks* MessageQueueHooks() { return gQueueHooks.load(); }

// ---- threads -------------------------------------------------------------------

namespace {

class TMutexObject;

// Mutexes a thread owns, abandoned when it ends without releasing them.
struct TThreadKernelState {
  // Entries stay after a release, so a mutex may be listed twice or belong to another thread by
  // now; the destructor therefore checks Owner.
  std::vector<std::weak_ptr<TMutexObject>> Owned;
  ~TThreadKernelState();
};
thread_local TThreadKernelState tKernelState;

}  // namespace

DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// The code and the flag are set under one hold of the lock, so whoever sees Finished there also
// sees the exit code.
void TThreadObject::Finish(DWORD AExitCode) {
  {
    std::lock_guard<std::mutex> g(KernelLock());
    ExitCode = AExitCode;
    Finished = true;
  }
  KernelChanged();
}

BOOL GetExitCodeThread(HANDLE Thread, DWORD* ExitCode) {
  auto t = LookupHandleAs<TThreadObject>(Thread);
  if (!t || !ExitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  *ExitCode = t->ExitCode;
  return TRUE;
}

// ---- runtime folder ----------------------------------------------------------

std::string RuntimeFolder() {
  // Worked out once per process. An empty result, meaning no usable folder, is kept as well.
  static std::string folder = [] {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') {
      dir = std::string(xdg) + "/fotarin";
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
      // Apart from the temporary folder (fotarin-<uid>), which the program
      // empties of its own files.
      dir = base + "/fotarin-run-" + std::to_string(::getuid());
    }
    ::mkdir(dir.c_str(), 0700);
    // The result of mkdir is not looked at, since the folder may exist already; these checks
    // decide instead. lstat does not follow a symbolic link, so a link is refused as not being a
    // directory. Mode 0700 passes, 0755 does not, because 0755 & 077 is 055.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
      return std::string();
    return dir;
  }();
  return folder;
}

// ---- objects ---------------------------------------------------------------------

namespace {

class TEventObject : public TWaitableObject {
public:
  TEventObject(bool AManual, bool AState) : Manual(AManual), State(AState) {}
  bool IsSignaled(DWORD) override { return State; }
  // An auto-reset event is used up by the wait that takes it; a manual one stays set for the
  // others. False means that the object was not abandoned.
  bool Acquire(DWORD) override {
    if (!Manual) State = false;
    return false;
  }
  bool Manual;
  bool State;
};

class TSemaphoreObject : public TWaitableObject {
public:
  TSemaphoreObject(LONG AInitial, LONG AMax) : Count(AInitial), Max(AMax) {}
  bool IsSignaled(DWORD) override { return Count > 0; }
  bool Acquire(DWORD) override {
    --Count;
    return false;
  }
  LONG Count;
  LONG Max;
};

// Owned by a thread, which may take it again; Count holds the depth. Acquire calls
// shared_from_this, so the object must be created through a shared pointer. LockFd stays -1 for a
// mutex that works only inside this process.
class TMutexObject : public TWaitableObject, public std::enable_shared_from_this<TMutexObject> {
public:
  ~TMutexObject() override {
    if (LockFd >= 0) ::close(LockFd);
  }
  bool IsSignaled(DWORD Tid) override {
    if (Owner == Tid) return true;
    if (Owner != 0) return false;
    if (LockFd < 0) return true;
    // Another process may hold the lock file.
    if (!FileLocked) FileLocked = ::flock(LockFd, LOCK_EX | LOCK_NB) == 0;
    return FileLocked;
  }
  bool Acquire(DWORD Tid) override {
    if (Owner != Tid) {
      Owner = Tid;
      tKernelState.Owned.push_back(shared_from_this());
    }
    ++Count;
    // Abandonment is reported to one wait only and then cleared.
    bool a = Abandoned;
    Abandoned = false;
    return a;
  }
  // A release in another process does not signal this process's condition variable, so KernelWait
  // has to look again at short intervals.
  bool Polled() const override { return LockFd >= 0; }
  void Free() {
    Owner = 0;
    Count = 0;
    if (LockFd >= 0 && FileLocked) {
      ::flock(LockFd, LOCK_UN);
      FileLocked = false;
    }
  }

  DWORD Owner = 0;
  int Count = 0;
  bool Abandoned = false;
  int LockFd = -1;
  bool FileLocked = false;
};

// Runs as the thread ends. Mutexes it still owns are freed and marked, so the next wait that takes
// one returns WAIT_ABANDONED_0 plus its index, or plain WAIT_ABANDONED_0 when waiting for all.
TThreadKernelState::~TThreadKernelState() {
  if (Owned.empty()) return;
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(KernelLock());
    for (auto& w : Owned)
      if (auto m = w.lock())
        if (m->Owner == tid) {
          m->Free();
          m->Abandoned = true;
        }
  }
  KernelChanged();
}

// Takes off one prefix, so "Local\Foo", "Global\Foo" and "Foo" all name the same object. The
// comparison is case-sensitive.
WideString ObjectName(const WideChar* Name) {
  WideString n(Name);
  for (const char16_t* p : {u"Local\\", u"Global\\"})
    if (n.compare(0, std::char_traits<char16_t>::length(p), p) == 0)
      return n.substr(std::char_traits<char16_t>::length(p));
  return n;
}

// Finds or makes a named object of kind T under the kernel lock.  Make is
// called for a new object; Existing tells the caller which case it was.
template <class T, class MakeFn>
std::shared_ptr<T> NamedObject(const WideChar* Name, MakeFn Make, bool& Existing, bool& WrongKind) {
  Existing = WrongKind = false;
  auto& k = K();
  WideString n = ObjectName(Name);
  auto it = k.Names.find(n);
  if (it != k.Names.end()) {
    if (auto obj = it->second.lock()) {
      // Names are shared by all kinds: asking for a mutex under the name of a living event gives
      // null with WrongKind set.
      auto t = std::dynamic_pointer_cast<T>(obj);
      if (!t) WrongKind = true;
      Existing = true;
      return t;
    }
  }
  auto t = Make();
  k.Names[n] = t;
  // Drop names whose objects are gone, so the map does not grow.
  for (auto i = k.Names.begin(); i != k.Names.end();)
    i = i->second.expired() ? k.Names.erase(i) : std::next(i);
  return t;
}

// Opening an existing object still returns a valid handle; only the last error tells the two cases
// apart, so it is set on success too. Callers have released the kernel lock by now, which keeps it
// from being held while the handle table's lock is taken.
HANDLE Finish(std::shared_ptr<TWaitableObject> Obj, bool Existing, bool WrongKind) {
  if (WrongKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE h = RegisterHandle(std::move(Obj));
  SetLastError(Existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Returns -1 when there is no folder or the open fails; the mutex then works within this process
// only. "Ab" becomes "mutex-4162".
int OpenMutexLockFile(const WideString& Name) {
  std::string dir = RuntimeFolder();
  if (dir.empty()) return -1;
  // The name becomes hex digits, so no name can reach outside the folder.
  std::string utf8 = WideToUtf8(Name), hex;
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : utf8) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  if (hex.size() > 200) hex.resize(200);
  std::string path = dir + "/mutex-" + hex;
  // O_CLOEXEC keeps programs started from here from inheriting the descriptor and with it the file
  // lock.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

HANDLE CreateEventW(void*, BOOL ManualReset, BOOL InitialState, const WideChar* Name) {
  // Runs only for a new event. Opening an existing name keeps that event's mode and state, and the
  // arguments given here are ignored.
  auto make = [&] { return std::make_shared<TEventObject>(ManualReset != 0, InitialState != 0); };
  if (!Name || !*Name) return Finish(make(), false, false);
  bool existing, wrong;
  std::shared_ptr<TEventObject> obj;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    obj = NamedObject<TEventObject>(Name, make, existing, wrong);
  }
  return Finish(obj, existing, wrong);
}

BOOL SetEvent(HANDLE Event) {
  auto e = LookupHandleAs<TEventObject>(Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(KernelLock());
    e->State = true;
  }
  KernelChanged();
  return TRUE;
}

// Needs no KernelChanged, since clearing an event cannot satisfy a waiter.
BOOL ResetEvent(HANDLE Event) {
  auto e = LookupHandleAs<TEventObject>(Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  e->State = false;
  return TRUE;
}

HANDLE CreateMutexW(void*, BOOL InitialOwner, const WideChar* Name) {
  DWORD tid = GetCurrentThreadId();
  bool existing = false, wrong = false;
  std::shared_ptr<TMutexObject> obj;
  if (!Name || !*Name) {
    obj = std::make_shared<TMutexObject>();
    std::lock_guard<std::mutex> g(KernelLock());
    if (InitialOwner) obj->Acquire(tid);
  } else {
    WideString n = ObjectName(Name);
    bool known;
    {
      // This first look only saves opening a file. The name may appear before the lock is taken
      // again, so NamedObject below decides.
      std::lock_guard<std::mutex> g(KernelLock());
      auto it = K().Names.find(n);
      known = it != K().Names.end() && !it->second.expired();
    }
    // Open the lock file outside the kernel lock; it is dropped when the name
    // turns out to exist already.
    int fd = known ? -1 : OpenMutexLockFile(n);
    std::lock_guard<std::mutex> g(KernelLock());
    obj = NamedObject<TMutexObject>(
        Name,
        [&] {
          auto m = std::make_shared<TMutexObject>();
          m->LockFd = fd;
          // The mutex owns the descriptor now; -1 keeps the close below for one that was not used.
          fd = -1;
          return m;
        },
        existing, wrong);
    if (fd >= 0) ::close(fd);
    if (obj && !existing && obj->LockFd >= 0) {
      // Held by another process: the name exists there.
      if (::flock(obj->LockFd, LOCK_EX | LOCK_NB) == 0) {
        obj->FileLocked = true;
      } else {
        existing = true;
      }
    }
    // InitialOwner counts only for a mutex that is new here and not held by another process;
    // otherwise the caller has to wait for it.
    if (obj && InitialOwner && !existing) obj->Acquire(tid);
    // Gives back the file lock taken by the probe above when no thread here owns the mutex, or
    // other processes would find it held.
    if (obj && obj->Owner == 0 && obj->FileLocked) {
      ::flock(obj->LockFd, LOCK_UN);
      obj->FileLocked = false;
    }
  }
  return Finish(obj, existing, wrong);
}

BOOL ReleaseMutex(HANDLE Mutex) {
  auto m = LookupHandleAs<TMutexObject>(Mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(KernelLock());
    if (m->Owner != GetCurrentThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // A thread that acquired twice must release twice: the first call leaves Count at 1 and the
    // owner in place.
    if (--m->Count == 0) m->Free();
  }
  KernelChanged();
  return TRUE;
}

HANDLE CreateSemaphoreW(void*, LONG InitialCount, LONG MaximumCount, const WideChar* Name) {
  if (MaximumCount <= 0 || InitialCount < 0 || InitialCount > MaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto make = [&] { return std::make_shared<TSemaphoreObject>(InitialCount, MaximumCount); };
  if (!Name || !*Name) return Finish(make(), false, false);
  bool existing, wrong;
  std::shared_ptr<TSemaphoreObject> obj;
  {
    std::lock_guard<std::mutex> g(KernelLock());
    obj = NamedObject<TSemaphoreObject>(Name, make, existing, wrong);
  }
  return Finish(obj, existing, wrong);
}

BOOL ReleaseSemaphore(HANDLE Semaphore, LONG ReleaseCount, LONG* PreviousCount) {
  auto s = LookupHandleAs<TSemaphoreObject>(Semaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(KernelLock());
    // Compared by subtraction because Count + ReleaseCount could overflow. With Max 5 and Count 3,
    // releasing 2 works; releasing 3 fails and changes nothing.
    if (ReleaseCount <= 0 || ReleaseCount > s->Max - s->Count) {
      SetLastError(ReleaseCount <= 0 ? DWORD(ERROR_INVALID_PARAMETER) : DWORD(ERROR_TOO_MANY_POSTS));
      return FALSE;
    }
    if (PreviousCount) *PreviousCount = s->Count;
    s->Count += ReleaseCount;
  }
  KernelChanged();
  return TRUE;
}

// ---- waits -------------------------------------------------------------------------

DWORD KernelWait(const std::vector<std::shared_ptr<TWaitableObject>>& Objs, bool WaitAll,
                 DWORD Milliseconds, bool WithQueue, DWORD WakeMask, DWORD Flags) {
  // Every round tests the objects and the queue, then the time, and then sleeps. The lock is held
  // except during the sleep itself, so no change is missed between test and sleep.
  const DWORD tid = GetCurrentThreadId();
  const TMessageQueueHooks* hooks = WithQueue ? MessageQueueHooks() : nullptr;
  const DWORD n = static_cast<DWORD>(Objs.size());
  bool polled = false;
  for (auto& o : Objs) polled = polled || o->Polled();

  auto& k = K();
  std::unique_lock<std::mutex> lk(k.Lock);
  const uint64_t deadline =
      Milliseconds == INFINITE ? UINT64_MAX : GetTickCount64() + Milliseconds;
  bool graceOver = false;
  for (;;) {
    if (WaitAll && n > 0) {
      // Every object, and with the queue also its input.
      bool all = true;
      // Nothing is acquired until all are signaled, so a wait that times out has used up no event
      // or semaphore count.
      for (auto& o : Objs) all = all && o->IsSignaled(tid);
      if (all && (!hooks || hooks->Ready(WakeMask, Flags))) {
        bool abandoned = false;
        // Acquire stands left of the || so that it runs for each object, even after one was
        // abandoned.
        for (auto& o : Objs) abandoned = o->Acquire(tid) || abandoned;
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
    } else {
      // The lowest signaled index wins and the later objects stay untouched. Queue input is
      // reported as index n, so with three handles it is WAIT_OBJECT_0 + 3.
      for (DWORD i = 0; i < n; ++i)
        if (Objs[i]->IsSignaled(tid)) return (Objs[i]->Acquire(tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      if (hooks && hooks->Ready(WakeMask, Flags)) return WAIT_OBJECT_0 + n;
    }

    uint64_t now = GetTickCount64();
    // Comes after the tests, so a timeout of 0 still takes an object that is already signaled.
    if (now >= deadline) return WAIT_TIMEOUT;
    uint64_t due = deadline;
    if (hooks) due = std::min(due, hooks->NextDue(WakeMask));
    if (due <= now) continue;  // a timer is due: the queue check sees it

    if (gVirtual) {
      struct TCount {
        bool On;
        explicit TCount(bool AOn) : On(AOn) { if (On) ++gClockWaiters; }
        ~TCount() { if (On) --gClockWaiters; }
      } count(due != UINT64_MAX);
      if (graceOver) {
        // Every timed waiter has been idle for the grace period: time jumps
        // to the earliest of their deadlines.
        graceOver = false;
        uint64_t target = due;
        // With this waiter due at 1500 and another at 1200, the clock moves to 1200 only; the
        // other one wakes and this one goes round again.
        if (!k.VirtualDeadlines.empty()) target = std::min(target, *k.VirtualDeadlines.begin());
        if (target > gVirtualNow) gVirtualNow = target;
        ++gGeneration;
        k.Changed.notify_all();
        continue;
      }
      if (gAutoAdvance && due != UINT64_MAX) {
        // A multiset, since two waiters may share a deadline; erasing by iterator removes only
        // this waiter's entry.
        auto it = k.VirtualDeadlines.insert(due);
        uint64_t gen = gGeneration;
        auto st = k.Changed.wait_for(lk, std::chrono::microseconds(gGraceUs.load()));
        k.VirtualDeadlines.erase(it);
        graceOver = st == std::cv_status::timeout && gGeneration == gen;
      } else if (polled) {
        k.Changed.wait_for(lk, std::chrono::milliseconds(5));
      } else {
        // No timed wait is needed: virtual time moves only through calls that notify.
        k.Changed.wait(lk);
      }
    } else {
      uint64_t wait = due - now;
      if (polled) wait = std::min<uint64_t>(wait, 5);
      // An endless wait gets its own branch, because a timeout near UINT64_MAX milliseconds would
      // overflow in the chrono conversion.
      if (due == UINT64_MAX && !polled) {
        k.Changed.wait(lk);
      } else {
        k.Changed.wait_for(lk, std::chrono::milliseconds(wait));
      }
    }
  }
}

namespace {

// The shared pointers collected here keep the objects alive through the wait, even if another
// thread closes the handles. One bad handle fails the whole call before any waiting starts.
bool LookupAll(DWORD Count, const HANDLE* Handles, std::vector<std::shared_ptr<TWaitableObject>>& Objs,
               bool AllowNone) {
  if ((Count == 0 && !AllowNone) || Count > MAXIMUM_WAIT_OBJECTS || (Count && !Handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Objs.reserve(Count);
  for (DWORD i = 0; i < Count; ++i) {
    auto o = LookupHandleAs<TWaitableObject>(Handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Objs.push_back(std::move(o));
  }
  return true;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  return WaitForMultipleObjects(1, &Handle, FALSE, Milliseconds);
}

DWORD WaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds) {
  std::vector<std::shared_ptr<TWaitableObject>> objs;
  if (!LookupAll(Count, Handles, objs, false)) return WAIT_FAILED;
  return KernelWait(objs, WaitAll != 0, Milliseconds);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD Count, const HANDLE* Handles, DWORD Milliseconds,
                                  DWORD WakeMask, DWORD Flags) {
  std::vector<std::shared_ptr<TWaitableObject>> objs;
  if (!LookupAll(Count, Handles, objs, true)) return WAIT_FAILED;
  // Without handles the wait is for the queue alone, and input is reported as plain WAIT_OBJECT_0.
  return KernelWait(objs, (Flags & MWMO_WAITALL) != 0, Milliseconds, true, WakeMask, Flags);
}

DWORD MsgWaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll,
                                DWORD Milliseconds, DWORD WakeMask) {
  return MsgWaitForMultipleObjectsEx(Count, Handles, Milliseconds, WakeMask,
                                     WaitAll ? DWORD(MWMO_WAITALL) : DWORD(0));
}

void Sleep(DWORD Milliseconds) {
  if (!gVirtual) {
    if (Milliseconds == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    return;
  }
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // With no objects the wait can only end by timeout, so the thread sleeps on the virtual clock
  // and counts as one of its waiters.
  KernelWait({}, false, Milliseconds);
}

// Rounds halves away from zero: for -7 * 1 / 2 the magnitudes give (7 + 1) / 2 = 4, so the result
// is -4. The product is 64 bits wide, so it cannot overflow. A zero denominator or a result
// outside int gives -1, which can also be a genuine result.
int MulDiv(int Number, int Numerator, int Denominator) {
  if (Denominator == 0) return -1;
  const int64_t p = static_cast<int64_t>(Number) * Numerator;
  const int64_t d = Denominator;
  // Round the magnitude, then give it the sign of the quotient.
  const bool negative = (p < 0) != (d < 0);
  const uint64_t ap = p < 0 ? static_cast<uint64_t>(-p) : static_cast<uint64_t>(p);
  const uint64_t ad = d < 0 ? static_cast<uint64_t>(-d) : static_cast<uint64_t>(d);
  const uint64_t q = (ap + ad / 2) / ad;
  // The negative side reaches one further, because -2147483648 fits an int and 2147483648 does
  // not.
  if (q > (negative ? 2147483648ull : 2147483647ull)) return -1;
  return negative ? static_cast<int>(-static_cast<int64_t>(q)) : static_cast<int>(q);
}
