// The IPC bus: how processes of this system on one machine reach each other
// (DDE now; broadcast registered messages, WM_COPYDATA and out-of-process
// automation travel the same way).
//
// Every process that uses the bus listens on a Unix socket "bus-<pid>" in the
// per-user runtime folder (mode 0700, checked by RuntimeFolder); the socket
// itself has mode 0600.  Both ends of every connection check the other's
// credentials (SO_PEERCRED): a peer of another user is refused at once.  A
// socket whose process is gone is removed by the first process that finds
// it.
//
// On the wire a connection carries frames: a 20-byte header (little endian:
// the magic "FBUS", the body length, the kind, 2 reserved bytes that must be
// 0, a serial and the serial it answers, 0 for none) and the body.  The first
// frame each side sends is a hello (version and process id).  A frame that
// breaks these rules (bad magic, a body longer than MaxFrameBody, an unknown
// kind, a body its kind's reader refuses) closes only its own connection.
//
// One thread per process reads every connection.  Each kind has a router,
// called on that thread, that checks the frame and hands it to a mailbox:
// mailboxes deliver their frames on the thread that made them, from its
// message loop (a posted message), so that the callbacks of DDE and the rest
// run on the main thread.  Frames to the own process go straight to the
// router, without a socket.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Messages.h"

namespace fotwin::bus {

constexpr uint32_t FrameMagic = 0x53554246;  // "FBUS"
constexpr size_t HeaderSize = 20;
constexpr uint32_t MaxFrameBody = 4u << 20;
constexpr uint32_t ProtocolVersion = 1;

enum TKind : uint16_t {
  kindHello = 1,
  kindDde = 2,
  // Registered window messages broadcast to every top-level window.
  kindBroadcast = 3,
  // WM_COPYDATA to a window of another process.
  kindCopyData = 4,
  // Out-of-process automation.
  kindAutomation = 5,
  kindLast = kindAutomation,
  // Not on the wire: the connection ended (delivered to every router).
  kindClosed = 0xFFFF,
};

// The connection of a frame; SelfConnection is the own process.
using TConnection = uint64_t;
constexpr TConnection SelfConnection = 0;

struct TFrame {
  TConnection Connection = SelfConnection;
  uint16_t Kind = 0;
  uint32_t Serial = 0;
  uint32_t ReplyTo = 0;
  // The peer's process id (from its credentials).
  uint32_t PeerPid = 0;
  std::vector<uint8_t> Body;
};

struct THeader {
  uint32_t Length = 0;
  uint16_t Kind = 0;
  uint32_t Serial = 0;
  uint32_t ReplyTo = 0;
};
// Reads a header; false with the reason in Why when it breaks the rules.
bool ParseHeader(const uint8_t* Bytes, THeader& Out, std::string& Why);
std::vector<uint8_t> EncodeFrame(uint16_t Kind, uint32_t Serial, uint32_t ReplyTo, const std::vector<uint8_t>& Body);

// Cuts a byte stream into frames.  Feed answers false (with Why) at the first
// frame that breaks the rules; the connection must then be closed.
class TFrameReader {
public:
  bool Feed(const uint8_t* Bytes, size_t Size, std::string& Why);
  // The frames read so far, taken out.
  std::vector<TFrame> Take();
  // Bytes of a frame not complete yet.
  size_t Pending() const { return FBuffer.size(); }

private:
  std::vector<uint8_t> FBuffer;
  std::vector<TFrame> FFrames;
};

// Checks a frame of one kind on the reading thread and passes it on (to a
// mailbox); false refuses the frame as malformed, which closes its
// connection.  A kindClosed frame tells that a connection ended.
using TRouter = std::function<bool(TFrame& Frame)>;
void SetRouter(uint16_t Kind, TRouter Router);

// Starts the bus (listening socket and reading thread) on first use; false
// with a reason when there can be none (no safe runtime folder, a path too
// long for a socket, no socket).  Cheap once started.
bool Start(std::string* Why = nullptr);
// The own socket's path (empty before Start).
std::string OwnSocket();

// A connection to every other process on the bus, made where there is none
// yet, and every other connection open now; sockets of processes that are
// gone are removed on the way.
std::vector<TConnection> ConnectAll();
// A connection to the process listening at Path (a socket file); 0 with the
// reason in Why when it fails or the peer is of another user.
TConnection ConnectTo(const std::string& Path, std::string& Why);
// The connection to the process Pid (made through its socket when there is
// none yet); 0 with the reason in Why.
TConnection ConnectToProcess(uint32_t Pid, std::string& Why);
// Sends one frame; false when the connection is gone or the peer does not
// take the bytes in time (the connection is then closed).
bool Send(TConnection Connection, uint16_t Kind, uint32_t Serial, uint32_t ReplyTo, const std::vector<uint8_t>& Body);
// A serial for a frame that expects an answer (never 0).
uint32_t NextSerial();
// Ends a connection (its routers get kindClosed).
void Close(TConnection Connection);

// What the bus saw (for diagnostics and tests).
struct TStats {
  uint64_t Accepted = 0;
  // Connections refused because the peer is another user.
  uint64_t Refused = 0;
  // Connections closed for a frame that broke the rules.
  uint64_t Malformed = 0;
  // Sockets of ended processes removed.
  uint64_t StaleRemoved = 0;
};
TStats Stats();

// Frames for one thread: Post may be called from any thread; Deliver runs
// on the thread that made the mailbox, from its message loop.  Destroy it on
// that thread; frames still queued are dropped.
class TMailbox {
public:
  explicit TMailbox(std::function<void(TFrame& Frame)> Deliver);
  ~TMailbox();
  TMailbox(const TMailbox&) = delete;
  TMailbox& operator=(const TMailbox&) = delete;
  // False when the mailbox holds MaxQueued frames already.
  bool Post(TFrame&& Frame);
  // Delivers what is queued now (on the owning thread).
  void DeliverQueued();
  DWORD ThreadId() const { return FThreadId; }
  static constexpr size_t MaxQueued = 10000;

private:
  void WndMethod(TMessage& Message);
  std::function<void(TFrame&)> FDeliver;
  HWND FWnd = nullptr;
  DWORD FThreadId = 0;
  std::mutex FLock;
  std::deque<TFrame> FQueue;
  bool FPosted = false;
};

// Serves the calling thread's messages until Done answers true (true) or
// Milliseconds pass on the platform clock (false).  A WM_QUIT seen meanwhile
// is posted again and ends the wait (false).
bool ServeMessagesUntil(const std::function<bool()>& Done, DWORD Milliseconds);

}  // namespace fotwin::bus
