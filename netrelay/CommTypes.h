// Records that cross netrelay's boundary (start configuration, file offer,
// packet header) and the command and notice codes.  All integers are
// little-endian; the records are packed.
#pragma once

#include <cstddef>
#include <cstdint>

// The host's notify procedure: Payload begins with the u16 code and a u16
// word; the buffer is valid only during the call.  The result is not read.
using TCommNotifyProc = int32_t (*)(const void* Payload, int32_t Size, uint8_t Flag);

#pragma pack(push, 1)
// Start configuration.  On x86-64 the notify procedure is 8 bytes wide, so
// everything after it sits 4 bytes further on than in the 32-bit record:
//
//   offset size field
//        0    1 UseSocks5
//        1    1 (reserved)
//        2   64 ProxyHost
//       66    2 ProxyPort
//       68   64 ProxyUser
//      132   64 ProxyPassword
//      196    8 NotifyProc
//      204   64 RelayHost
//      268    2 RelayPort
//      270   30 UserId
//      300   20 Password
//      320      (size)
struct TCommConfig {
  uint8_t UseSocks5;
  uint8_t Reserved;
  char ProxyHost[64];
  uint16_t ProxyPort;
  char ProxyUser[64];
  char ProxyPassword[64];
  TCommNotifyProc NotifyProc;
  char RelayHost[64];
  uint16_t RelayPort;
  char UserId[30];
  char Password[20];
};

// The proxy block the SOCKS5 transport copies (UseSocks5 to ProxyPassword).
constexpr size_t CommProxyBlockSize = 196;

// What CommOfferFiles takes.
struct TCommFileOffer {
  uint32_t PeerId;
  uint16_t TaskId;
  uint16_t TaskFileCount;
  uint32_t TaskSize;
  uint16_t FileId;
  char FilePath[260];
  uint32_t FileSize;
  char DisplayName[64];
  uint8_t Flags;
};

// The peer record of CommAnswerOffer and CommAnswerStreamOffer.
struct TCommPeerRef {
  uint32_t PeerId;
  uint16_t Id;
};

struct TCommPacketHeader {
  uint8_t Type;
  uint16_t Length;
  int32_t SenderId;
  uint16_t Sequence;
};
#pragma pack(pop)

static_assert(sizeof(TCommConfig) == 320);
static_assert(offsetof(TCommConfig, ProxyHost) == 2);
static_assert(offsetof(TCommConfig, ProxyPort) == 66);
static_assert(offsetof(TCommConfig, ProxyUser) == 68);
static_assert(offsetof(TCommConfig, ProxyPassword) == 132);
static_assert(offsetof(TCommConfig, NotifyProc) == 196);
static_assert(offsetof(TCommConfig, RelayHost) == 204);
static_assert(offsetof(TCommConfig, RelayPort) == 268);
static_assert(offsetof(TCommConfig, UserId) == 270);
static_assert(offsetof(TCommConfig, Password) == 300);
static_assert(sizeof(TCommFileOffer) == 343);
static_assert(offsetof(TCommFileOffer, FileId) == 12);
static_assert(offsetof(TCommFileOffer, FilePath) == 14);
static_assert(offsetof(TCommFileOffer, FileSize) == 274);
static_assert(offsetof(TCommFileOffer, DisplayName) == 278);
static_assert(offsetof(TCommFileOffer, Flags) == 342);
static_assert(sizeof(TCommPeerRef) == 6);
static_assert(sizeof(TCommPacketHeader) == 9);

constexpr size_t CommHeaderSize = 9;
constexpr uint8_t CommPacketType = 2;
// One datagram as the receive thread reads it.
constexpr size_t CommReceiveBuffer = 4096;
// Payloads the host may send: what a receive buffer takes after the relay's
// wrapper (19 bytes), the SOCKS5 header (10) and the header (9).
constexpr size_t CommMinHostPayload = 4;
constexpr size_t CommMaxHostPayload = CommReceiveBuffer - 19 - 10 - CommHeaderSize;
// Code 22 and 23: header, code, ref, ip, port, then the inner packet.
constexpr size_t CommWrapOffset = 19;

constexpr int32_t CommServerId = -1;
constexpr int32_t CommAddressOnlyId = 0;

constexpr uint32_t CommBlockSize = 512;
constexpr uint32_t CommChunkBlocks = 32;
constexpr uint32_t CommChunkSize = CommBlockSize * CommChunkBlocks;
constexpr uint32_t CommMaxListed = 25600;
constexpr uint32_t CommMaxAnswerBlocks = 128;
constexpr uint32_t CommProgressFull = 10000;

// Senders whose numbering is kept although this side numbers nothing to
// them (every sender id the network brings counts): at the limit the one
// heard from longest ago makes room, but only once it has been silent for
// longer than a peer goes on resending a packet (20 sends a second apart).
constexpr size_t CommQuietPeerLimit = 4096;
constexpr uint64_t CommQuietPeerIdleMs = 60000;

// Command codes of the wire.
enum TCommCode : uint16_t {
  ccNone = 0,
  ccLogin = 1,
  ccLoginReply = 1001,
  ccPortProbe = 2,
  ccPortProbeReply = 1002,
  ccNatState = 3,
  ccAck = 4,
  ccKeepAlive = 5,
  ccKeepAliveReply = 1005,
  ccAddressRequest = 6,
  ccAddressReply = 1006,
  ccRelayListRequest = 7,
  ccRelayList = 1007,
  ccRelayRequest = 8,
  ccRelayLinked = 1008,
  ccUseRelay = 9,
  ccCandidateProbe = 20,
  ccCandidateReply = 1020,
  ccRelayJoin = 21,
  ccRelayJoined = 1021,
  ccRelayWrap = 22,
  ccRelayUnwrap = 23,
  ccRelayConfirm = 24,
  ccRelayListUpdate = 1025,
  ccFileHeader = 31,
  ccFileHeaderReply = 1031,
  ccFileBlock = 32,
  ccBlockListRequest = 33,
  ccBlockListReply = 1033,
  ccTransferControl = 37,
  ccTransferControlTimeout = 1037,
  ccOpenFailed = 38,
  ccProbe = 100,
  ccProbeReply = 1100,
  ccIntroduce = 101,
  ccIntroduced = 102,
  ccIntroReply = 1101,
  ccIntroReplyAck = 2101,
  ccRelayReset = 60014,
  ccLogout = 60015,
  ccReceiverProgress = 60034,
  ccStreamRequest = 60035,
  ccOffer = 60036,
  ccOfferAnswer = 61036,
};

// Notices raised inside the library.
enum TCommNotice : uint16_t {
  cnKeepAliveLost = 5,
  cnReceiveProgress = 60002,
  cnSendProgress = 60003,
  cnReceptionStale = 61001,
  cnReceptionFailed = 61002,
  cnOfferStale = 61003,
  cnSendFailed = 61004,
  cnSenderCommand = 61005,
  cnReceiverCommand = 61006,
  cnNoDirectPath = 61007,
  cnNoAddress = 61008,
  cnNoRelayPath = 61009,
};

constexpr uint8_t CommFlagReceived = 0;
constexpr uint8_t CommFlagUnanswered = 255;

// Own NAT states and peer kinds.
enum : uint8_t {
  nsUnknown = 0,
  nsOpen = 1,
  nsConePort = 2,
  nsSymmetric = 3,
  nsProxy = 4,
  nsRelayServer = 5,
};

// Route states.
enum : uint8_t {
  rsFailed = 1,
  rsProbing = 2,
  rsDirect = 3,
  rsRelayFailed = 11,
  rsRelayWaiting = 12,
  rsRelayRequested = 13,
  rsRelayed = 14,
};

// Transfer commands.
enum : uint8_t {
  tcPause = 1,
  tcResume = 2,
  tcStop = 3,
  tcRefused = 4,
  tcAccepted = 6,
  tcWithdraw = 10,
  tcStart = 11,
};
