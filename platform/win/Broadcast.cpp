// Broadcast messages and WM_COPYDATA between processes, over the IPC bus.
//
// Broadcast body (little endian): flags (4), the message as a number (a
// byte 0 and 4 bytes) or as a registered name (a byte 1, a 16-bit length in
// UTF-16 units, at most 255, and the units), wParam (8), lParam (8), and
// the data of BSF_LPARAMGLOBALDATA (a byte telling whether there is any, a
// 32-bit length of at most MaxBroadcastData and the bytes).
//
// Copy-data body: op (1: request, 2: answer).  A request: the target (its
// number in the receiving process, 8), the sender's window (8), dwData (8),
// a 32-bit length of at most MaxCopyData and the bytes; the answer: a byte
// telling whether the window took the message and the result (8).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/rtl/Kernel.h"
#include "platform/win/Bus.h"
#include "platform/win/BusCodec.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/Session.h"
#include "platform/win/WmInternal.h"

namespace fotwin {

namespace {

using bus::TReader;
using bus::TWriter;

constexpr size_t MaxNameUnits = 255;

uint32_t OwnPid() { return static_cast<uint32_t>(::getpid()); }

// ---- broadcasts ------------------------------------------------------------------------------

// The copies of broadcast data handed to this process's windows: the
// newest are kept a while for the windows to read, the oldest freed.
constexpr size_t KeptBroadcastBlocks = 16;
std::mutex gKeptLock;
std::deque<HGLOBAL> gKept;

void Keep(HGLOBAL Block) {
  HGLOBAL drop = nullptr;
  {
    std::lock_guard<std::mutex> g(gKeptLock);
    gKept.push_back(Block);
    if (gKept.size() > KeptBroadcastBlocks) {
      drop = gKept.front();
      gKept.pop_front();
    }
  }
  if (drop) GlobalFree(drop);
}

bool RouteBroadcast(bus::TFrame& F) {
  if (F.Kind == bus::kindClosed) return true;
  TReader r(F.Body);
  uint32_t flags = 0, number = 0, size = 0;
  uint8_t how = 0, hasData = 0;
  uint64_t w = 0, l = 0;
  UINT msg = 0;
  if (!r.U32(flags) || !r.U8(how)) return false;
  if (how == 0) {
    if (!r.U32(number) || number >= WM_USER) return false;
    msg = number;
  } else if (how == 1) {
    uint16_t units = 0;
    const uint8_t* p = nullptr;
    if (!r.U16(units) || units == 0 || units > MaxNameUnits || !r.Bytes(units * 2u, p)) return false;
    WideString name(units, u'\0');
    for (size_t i = 0; i < units; ++i) name[i] = static_cast<WideChar>(p[2 * i] | (p[2 * i + 1] << 8));
    msg = FindRegisteredMessage(name);
  } else {
    return false;
  }
  if (!r.U64(w) || !r.U64(l) || !r.U8(hasData) || hasData > 1) return false;
  const uint8_t* data = nullptr;
  if (hasData && (!r.U32(size) || size > MaxBroadcastData || !r.Bytes(size, data))) return false;
  if (!r.End()) return false;
  // A name this process never registered: none of its windows waits for it.
  if (!msg) return true;
  LPARAM lparam = static_cast<LPARAM>(l);
  if (hasData) {
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!copy) return true;
    if (void* p = GlobalLock(copy)) {
      if (size) std::memcpy(p, data, size);
      GlobalUnlock(copy);
    }
    Keep(copy);
    lparam = reinterpret_cast<LPARAM>(copy);
  }
  PostMessageW(HWND_BROADCAST, msg, static_cast<WPARAM>(w), lparam);
  return true;
}

// ---- copy data ------------------------------------------------------------------------------------

constexpr uint8_t opRequest = 1, opAnswer = 2;
// Requests served at once; more are answered as not taken.
constexpr int MaxServing = 16;
std::atomic<int> gServing{0};

struct TWaiting {
  HANDLE Done = nullptr;
  bus::TConnection Connection = 0;
  bool Answered = false;
  bool Taken = false;
  int64_t Result = 0;
};
std::mutex gWaitLock;
std::map<uint32_t, TWaiting*> gWaiting;

void Answer(bus::TConnection C, uint32_t Serial, bool Taken, int64_t Result) {
  TWriter w;
  w.U8(opAnswer);
  w.U8(Taken ? 1 : 0);
  w.U64(static_cast<uint64_t>(Result));
  bus::Send(C, bus::kindCopyData, 0, Serial, w.B);
}

bool RouteCopyData(bus::TFrame& F) {
  if (F.Kind == bus::kindClosed) {
    // Calls waiting on a process that went end now.
    std::lock_guard<std::mutex> g(gWaitLock);
    for (auto& [s, wt] : gWaiting)
      if (wt->Connection == F.Connection && !wt->Answered) {
        wt->Answered = true;
        SetEvent(wt->Done);
      }
    return true;
  }
  TReader r(F.Body);
  uint8_t op = 0;
  if (!r.U8(op)) return false;
  if (op == opAnswer) {
    uint8_t taken = 0;
    uint64_t result = 0;
    if (!r.U8(taken) || taken > 1 || !r.U64(result) || !r.End()) return false;
    std::lock_guard<std::mutex> g(gWaitLock);
    auto it = gWaiting.find(F.ReplyTo);
    if (it != gWaiting.end() && it->second->Connection == F.Connection && !it->second->Answered) {
      it->second->Answered = true;
      it->second->Taken = taken != 0;
      it->second->Result = static_cast<int64_t>(result);
      SetEvent(it->second->Done);
    }
    return true;
  }
  if (op != opRequest) return false;
  uint64_t target = 0, sender = 0, dwData = 0;
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  if (!r.U64(target) || !r.U64(sender) || !r.U64(dwData) || !r.U32(size) || size > MaxCopyData ||
      !r.Bytes(size, data) || !r.End())
    return false;
  HWND wnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(target));
  if (!IsWindow(wnd) || gServing.fetch_add(1) >= MaxServing) {
    if (IsWindow(wnd)) gServing.fetch_sub(1);
    Answer(F.Connection, F.Serial, false, 0);
    return true;
  }
  // The window's thread takes the message from a thread of its own, so
  // that this reading thread goes on with other frames (the window's thread
  // may be waiting for one of them).
  std::vector<uint8_t> bytes(data, data + size);
  bus::TConnection c = F.Connection;
  uint32_t serial = F.Serial;
  std::thread([wnd, sender, dwData, bytes = std::move(bytes), c, serial] {
    COPYDATASTRUCT cds;
    cds.dwData = static_cast<ULONG_PTR>(dwData);
    cds.cbData = static_cast<DWORD>(bytes.size());
    cds.lpData = bytes.empty() ? nullptr : const_cast<uint8_t*>(bytes.data());
    DWORD_PTR result = 0;
    bool taken = SendMessageTimeoutW(wnd, WM_COPYDATA, static_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&cds),
                                     SMTO_NORMAL, INFINITE, &result) != 0;
    Answer(c, serial, taken, static_cast<int64_t>(result));
    gServing.fetch_sub(1);
  }).detach();
  return true;
}

struct TRegisterRouters {
  TRegisterRouters() {
    bus::SetRouter(bus::kindBroadcast, &RouteBroadcast);
    bus::SetRouter(bus::kindCopyData, &RouteCopyData);
  }
} gRegisterRouters;

constexpr int PidShift = 32;

}  // namespace

HWND LocalWindowOf(HWND Wnd) {
  uint64_t v = reinterpret_cast<uintptr_t>(Wnd);
  if ((v >> PidShift) == 0) return Wnd;  // this process's own handle: no process id asked
  if ((v >> PidShift) == OwnPid()) return reinterpret_cast<HWND>(static_cast<uintptr_t>(v & 0xFFFFFFFFu));
  return Wnd;
}

bool SendForeignCopyData(HWND Wnd, WPARAM WParam, LPARAM LParam, UINT Timeout, DWORD_PTR* Result) {
  if (Result) *Result = 0;
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
  if (!cds || cds->cbData > MaxCopyData || (cds->cbData && !cds->lpData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint64_t v = reinterpret_cast<uintptr_t>(Wnd);
  std::string why;
  bus::TConnection c = bus::ConnectToProcess(static_cast<uint32_t>(v >> PidShift), why);
  if (!c) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  HWND sender = reinterpret_cast<HWND>(WParam);
  if (IsWindow(sender)) sender = SharedWindowHandle(sender);
  TWriter w;
  w.U8(opRequest);
  w.U64(v & 0xFFFFFFFFu);
  w.U64(reinterpret_cast<uintptr_t>(sender));
  w.U64(cds->dwData);
  w.U32(cds->cbData);
  if (cds->cbData) w.Bytes(cds->lpData, cds->cbData);
  TWaiting waiting;
  waiting.Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  waiting.Connection = c;
  uint32_t serial = bus::NextSerial();
  {
    std::lock_guard<std::mutex> g(gWaitLock);
    gWaiting[serial] = &waiting;
  }
  bool sent = bus::Send(c, bus::kindCopyData, serial, 0, w.B);
  const uint64_t start = GetTickCount64();
  // As a sent message waits: messages sent to this thread are served.
  while (sent) {
    DWORD left = INFINITE;
    if (Timeout != INFINITE) {
      uint64_t spent = GetTickCount64() - start;
      left = spent >= Timeout ? 0 : static_cast<DWORD>(Timeout - spent);
    }
    DWORD r = MsgWaitForMultipleObjectsEx(1, &waiting.Done, left, QS_SENDMESSAGE, 0);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      if (auto hooks = MessageQueueHooks()) hooks->ServeSent();
      continue;
    }
    break;
  }
  {
    std::lock_guard<std::mutex> g(gWaitLock);
    gWaiting.erase(serial);
  }
  CloseHandle(waiting.Done);
  if (!sent || !waiting.Answered) {
    SetLastError(sent ? static_cast<DWORD>(ERROR_TIMEOUT) : static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    return false;
  }
  if (!waiting.Taken) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (Result) *Result = static_cast<DWORD_PTR>(waiting.Result);
  return true;
}

}  // namespace fotwin

using namespace fotwin;

HWND SharedWindowHandle(HWND Wnd) {
  Wnd = LocalWindowOf(Wnd);
  if (!IsWindow(Wnd)) return nullptr;
  // Others can reach it only while the bus listens.
  bus::Start();
  uint64_t v = (static_cast<uint64_t>(OwnPid()) << PidShift) | (reinterpret_cast<uintptr_t>(Wnd) & 0xFFFFFFFFu);
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

bool IsForeignWindow(HWND Wnd) {
  uint64_t pid = reinterpret_cast<uintptr_t>(Wnd) >> PidShift;
  return pid != 0 && pid != OwnPid() && pid <= 0x7FFFFFFF;
}

long BroadcastSystemMessageW(DWORD Flags, DWORD* Recipients, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Recipients && *Recipients != BSM_ALLCOMPONENTS && !(*Recipients & BSM_APPLICATIONS)) return 1;
  TWriter w;
  w.U32(Flags & ~BSF_LPARAMGLOBALDATA);
  if (Msg < WM_USER) {
    w.U8(0);
    w.U32(Msg);
  } else if (Msg >= 0xC000) {
    WideChar name[MaxNameUnits + 1];
    int n = GetRegisteredMessageNameW(Msg, name, static_cast<int>(MaxNameUnits + 1));
    if (n <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    w.U8(1);
    w.U16(static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i) w.U16(name[i]);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  w.U64(static_cast<uint64_t>(WParam));
  w.U64(static_cast<uint64_t>(LParam));
  if (Flags & BSF_LPARAMGLOBALDATA) {
    HGLOBAL mem = reinterpret_cast<HGLOBAL>(LParam);
    size_t size = GlobalSize(mem);
    const void* p = size ? GlobalLock(mem) : nullptr;
    if (size > MaxBroadcastData || (size && !p)) {
      if (p) GlobalUnlock(mem);
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    w.U8(1);
    w.U32(static_cast<uint32_t>(size));
    if (size) {
      w.Bytes(p, size);
      GlobalUnlock(mem);
    }
  } else {
    w.U8(0);
  }
  for (bus::TConnection c : bus::ConnectAll()) bus::Send(c, bus::kindBroadcast, 0, 0, w.B);
  if (!(Flags & BSF_IGNORECURRENTTASK)) {
    if (Flags & BSF_POSTMESSAGE) {
      PostMessageW(HWND_BROADCAST, Msg, WParam, LParam);
    } else {
      std::vector<HWND> tops;
      EnumWindows([](HWND Wnd, LPARAM P) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(P)->push_back(Wnd);
        return TRUE;
      }, reinterpret_cast<LPARAM>(&tops));
      for (HWND t : tops) {
        DWORD_PTR r = 0;
        SendMessageTimeoutW(t, Msg, WParam, LParam, SMTO_NORMAL, 5000, &r);
      }
    }
  }
  return 1;
}
