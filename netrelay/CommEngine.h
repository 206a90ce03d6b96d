// One netrelay instance: the relay login, the peer routes, reliable delivery
// with its dispatcher, and file transfers, over one transport.  The library
// keeps one engine for its entry points; tests make several in one process,
// each with a transport of their own, and drive them by hand.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netrelay/CommFile.h"
#include "netrelay/CommMissing.h"
#include "netrelay/CommPacket.h"
#include "netrelay/CommTransport.h"
#include "netrelay/CommTypes.h"

struct TCommSendOptions {
  uint32_t WantAck = 0;
  uint32_t WaitReply = 0;
};

// A datagram on its way to a handler.  For a packet that came wrapped in a
// 23, Ip and Port are the origin the relay named and Relay* the relay.
struct TCommItem {
  uint32_t Ip = 0;
  uint16_t Port = 0;
  bool ViaRelay = false;
  uint32_t RelayIp = 0;
  uint16_t RelayPort = 0;
  TCommPacketView Packet;
};

// A packet that stayed unanswered, as the timeout path gets it.
struct TCommUnanswered {
  int32_t PeerId = 0;
  uint32_t Ip = 0;
  uint16_t Port = 0;
  TCommBytes Packet;
  // The packet to work on: Packet itself, or the inner packet of a 22.
  TCommPacketView View() const;
};

class TCommEngine;

// Handlers are stateless; the engine they act on comes with each call.
class TCommHandler {
public:
  virtual ~TCommHandler() = default;
  virtual void OnReceive(TCommEngine& Engine, const TCommItem& Item) {}
  virtual void OnTimeout(TCommEngine& Engine, const TCommUnanswered& Record) {}
};
// The handler registered for Code; the default handler when none is (and
// then the engine's diagnostic line, except for code 4).
TCommHandler& FindCommandHandler(uint16_t Code, TCommEngine* Engine = nullptr);
// How many codes have a node (for tests of the registry).
int CommHandlerNodeCount();
bool CommHasHandlerNode(uint16_t Code);

struct TCommEngineSetup {
  // The product ini file ([Comm] CurrUseOffset and the pacing keys).
  std::u16string IniFile;
  // Makes the transport for a configuration; empty: UDP, or SOCKS5 when the
  // configuration asks for it.
  std::function<std::unique_ptr<TCommTransport>(const TCommConfig&)> MakeTransport;
  // This computer's addresses and its local one; empty: the interfaces.
  std::function<std::vector<uint32_t>()> OwnAddresses;
  std::function<uint32_t()> LocalAddress;
  // Resolves the relay host; empty: the system's resolver.
  std::function<uint32_t(const std::string&)> Resolve;
  // False: no threads; the caller feeds datagrams (Receive) and runs the
  // timer (TimerTick) and the file sender (SendPass) itself.
  bool Threads = true;
  // Diagnostic lines (codes without a handler); empty: standard error.
  std::function<void(const std::string&)> Diagnostic;
};

class TCommEngine {
public:
  explicit TCommEngine(TCommEngineSetup Setup = {});
  ~TCommEngine();
  TCommEngine(const TCommEngine&) = delete;
  TCommEngine& operator=(const TCommEngine&) = delete;

  // ---- entry points ----
  int Start(const TCommConfig* Config);
  int Stop();
  int SendData(int32_t PeerId, const void* Data, uint16_t Size, uint8_t WaitReply);
  int OfferStream(int32_t PeerId, uint32_t Param1, uint32_t Param2, const char* SavePath, uint16_t LocalId);
  int OfferFiles(const TCommFileOffer* Offer);
  int AnswerOffer(const char* SavePath, uint16_t LocalId, const TCommPeerRef* Peer);
  int AnswerStreamOffer(const char* SourcePath, const TCommPeerRef* Peer);
  int ReceiverCommand(uint16_t LocalId, uint8_t Command);
  int SenderCommand(uint16_t FileId, uint16_t ReceiverId, uint8_t Command);
  int ResetPeer(int32_t PeerId);

  // ---- drivers (the threads call these; tests without threads too) ----
  // One datagram as the transport delivered it.
  void Receive(const uint8_t* Data, size_t Length, uint32_t Ip, uint16_t Port);
  // One 100 ms tick of the timer thread.
  void TimerTick();
  // One pass of the file sender over every peer sender; true when it did work.
  bool SendPass();

  // ---- state, for the host's tests and tools ----
  int32_t OwnId() const { return FOwnId; }
  uint8_t OwnState() const { return FOwnState; }
  uint32_t PublicIp() const { return FPublicIp; }
  uint16_t PublicPort() const { return FPublicPort; }
  bool LoggedIn() const { return FLoggedIn; }
  uint16_t LocalPort() const;
  uint8_t RouteState(int32_t PeerId);
  bool AddressKnown(int32_t PeerId);
  size_t PendingCount();
  size_t ReceptionCount();
  size_t OfferCount();
  size_t PeerSenderCount();
  size_t RelayPairCount();
  // The peer's sequence record (zeroed when none).
  TCommPeerSequence Sequence(int32_t PeerId);
  // Peers with a sequence record, those of them that may be forgotten, and
  // paths.
  size_t PeerStateCount();
  size_t QuietPeerCount();
  size_t RouteCount();
  uint8_t KeepAliveMisses() const { return FKeepAlives; }

  // A received or unanswered code without a handler.
  void ReportUnhandled(uint16_t Code);

  // ---- for the handlers ----
  struct Handlers;
  friend struct Handlers;

private:
  template <class T>
  static size_t SizeUnder(std::mutex& Lock, const T& Table) {
    std::lock_guard l(Lock);
    return Table.size();
  }
  struct TCallback {
    uint16_t Low, High;
    TCommNotifyProc Proc;
  };
  struct TCommPendingPacket {
    uint32_t Ip = 0;
    uint16_t Port = 0;
    TCommBytes Packet;
    uint16_t LastSent = 0;
    uint8_t SendCount = 0;
    bool WaitReply = false;
    bool Resend = true;
  };
  struct TCommAddress {
    uint32_t Ip = 0;
    uint16_t Port = 0;
    uint8_t Kind = 0;
    uint8_t Known = 0;
  };
  struct TQueued {
    TCommBytes Packet;
    TCommSendOptions Options;
  };
  struct TCommRoute {
    std::deque<TQueued> Queue;
    uint32_t Ip = 0;
    uint16_t Port = 0;
    uint32_t PeerIp = 0;
    uint16_t PeerPort = 0;
    uint8_t Misses = 0;
    uint8_t State = 0;
    uint8_t Retarget = 0;
  };
  struct TCandidate {
    uint32_t Id = 0, Ip = 0;
    uint16_t Port = 0;
  };
  // Two clients this one relays between: a 21 from A naming B opens it, B's
  // 24 naming A completes it.
  struct TRelayPair {
    uint32_t AIp = 0;
    uint16_t APort = 0;
    uint32_t BIp = 0;
    uint16_t BPort = 0;
    uint16_t Sequence = 0;
    bool Complete = false;
    uint64_t LastUsed = 0;
  };
  struct TOffer {
    int32_t PeerId = 0;
    std::string FilePath;
    uint16_t Time = 0;
  };
  struct TQueuedFile {
    uint16_t FileId = 0;
    std::unique_ptr<TCommFile> File;
    uint8_t State = 1;  // 1 ready, 3 paused
  };
  struct TCommPeerSender {
    int32_t PeerId = 0;
    uint32_t Delay = 10, Alter = 6;
    uint16_t ReceiverId = 0;
    uint16_t FileId = 0;
    std::unique_ptr<TCommFile> File;
    uint8_t State = 0;  // 1 waiting for a block list, 2 sending
    // The 31 or 33 whose answer the current file waits for.
    uint16_t AwaitSeq = 0;
    std::vector<uint32_t> List;
    size_t Position = 0;
    // One past the highest block sent, and how many more windows count as
    // lossy (a block was asked for again).
    uint32_t Top = 0;
    uint8_t Lossy = 0;
    std::map<uint16_t, TQueuedFile> Queue;
    TCommBytes Buffer;
  };
  struct TCommReception {
    uint16_t LocalId = 0;
    std::unique_ptr<TCommFile> File;
    TCommMissingList Missing;
    int32_t PeerId = 0;
    uint8_t State = 1;  // 1 accepted, 2 receiving, 3 paused
    uint64_t Received = 0;
    uint64_t PeriodReceived = 0;
    uint32_t Cursor = 0;
    // One past the highest block listed in an answer, and how many more
    // windows count as lossy (a block had to be listed again).
    uint32_t AnsweredTop = 0;
    uint8_t Lossy = 0;
    uint16_t StartTime = 0;
    uint16_t LastBlockTime = 0;
  };
  struct TNotice {
    TCommBytes Data;
    uint8_t Flag;
  };
  using TNotices = std::vector<TNotice>;

  // ---- time ----
  uint64_t NowMs() const;
  uint16_t NowSeconds() const;

  // ---- notices ----
  void Notify(const uint8_t* Data, size_t Size, uint8_t Flag);
  void Notify(const TCommPayload& P, uint8_t Flag = CommFlagReceived) {
    Notify(P.Data().data(), P.Data().size(), Flag);
  }
  void Flush(TNotices& N);
  void NotifyPacket(const TCommPacketView& P, uint8_t Flag);
  void NotifyPeer(uint16_t Code, int32_t PeerId);
  void NotifyId(uint16_t Code, uint16_t Id);
  void Diagnose(const std::string& Line);

  // ---- trains ----
  // Datagrams held back while a thread sends a run of them: consecutive
  // ones to one address, of one size but for a shorter last one, go out in
  // one send.
  struct TTrain {
    TCommEngine* Owner = nullptr;
    uint32_t Ip = 0;
    uint16_t Port = 0;
    uint16_t Segment = 0;
    uint32_t Count = 0;
    bool Closed = false;  // a shorter datagram ended it
    std::vector<uint8_t> Data;
  };
  // While one lives, what its thread transmits through this engine waits in
  // its train; it goes when the train is full, when the next datagram does
  // not fit it, at Flush and at the end of the scope.
  class TTrainScope {
  public:
    explicit TTrainScope(TCommEngine& E);
    ~TTrainScope();
    TTrainScope(const TTrainScope&) = delete;
    TTrainScope& operator=(const TTrainScope&) = delete;
    void Flush();

  private:
    TTrain FTrain;
    bool FActive = false;
  };
  static thread_local TTrain* FCurrentTrain;
  void SendTrain(TTrain& T);
  // Sends what this thread's train holds for this engine.
  void FlushTrain();

  // ---- packet layer ----
  uint16_t NextSeq(int32_t PeerId);
  int Transmit(uint32_t Ip, uint16_t Port, const uint8_t* Data, size_t Length);
  int SendPayload(int32_t PeerId, const TCommPayload& P, TCommSendOptions O);
  int DirectSend(int32_t PeerId, uint32_t Ip, uint16_t Port, TCommBytes Packet, TCommSendOptions O);
  // Registers a packet as pending under (PeerId, Tag) whatever its header says.
  void AddPending(int32_t PeerId, uint16_t Tag, uint32_t Ip, uint16_t Port, const TCommBytes& Packet, bool WaitReply);
  // Sends a packet numbered 0 that is pending under (PeerId, tag) anyway.
  void SendTagged(int32_t PeerId, uint16_t Tag, uint32_t Ip, uint16_t Port, const TCommPayload& P);
  void SendAddressOnly(uint32_t Ip, uint16_t Port, const TCommPayload& P);
  void OnPacket(const TCommItem& Item);
  bool CheckPacket(const TCommItem& Item);
  bool IsFromRelayServer(const TCommItem& Item, bool AlsoProbePort);
  bool CameFromPeer(const TCommItem& Item, int32_t PeerId);
  bool SourceMatches(const TCommPendingPacket& P, int32_t PeerId, const TCommItem& Item);
  // Whether (PeerId, Ref) is pending with this code and answered from where
  // it went.
  bool PendingAnswered(int32_t PeerId, uint16_t Ref, uint16_t Code, const TCommItem& Item,
                       TCommBytes* Packet = nullptr, bool CheckSource = true);
  bool Settle(int32_t PeerId, uint16_t Ref, bool IsAck, const TCommItem& Item);
  bool Remove(int32_t PeerId, uint16_t Ref);
  enum class TAcceptance { Taken, Refused, NoRoom };
  // Runs the sender's acceptance window; NoRoom when a sender without a
  // record gets none because every quiet peer was heard from too lately.
  // Forgotten: the quiet peer that made room, or CommAddressOnlyId.
  TAcceptance Accept(int32_t PeerId, uint16_t Sequence, int32_t& Forgotten);
  // What else a forgotten quiet peer left: a lapsed path, its last report.
  void ForgetQuietPeer(int32_t PeerId);
  // Numbered packets taken lately: a copy of one (its acknowledgement was
  // lost) may fail the checks because the first settled what it answered,
  // and is acknowledged all the same; anything else that fails is not.
  void RememberTaken(const TCommItem& Item);
  bool TakenBefore(const TCommItem& Item);
  void ResendPass();
  void OnSendTimeout(const TCommUnanswered& Record);
  // Pending packets wrapped for PeerId's former relay go through the new one.
  void Readdress(int32_t PeerId, uint32_t RelayIp, uint16_t RelayPort, uint32_t TargetIp, uint16_t TargetPort);
  void WipePending(TCommPendingPacket& P);

  // ---- login and routes ----
  int Login(const char* UserId, const char* Password);
  void SignalLogin(int Result);
  int Route(int32_t PeerId, TCommBytes Packet, TCommSendOptions O);
  int ProbedPath(int32_t PeerId, const TCommAddress& A, TCommBytes Packet, TCommSendOptions O);
  int RelayedPath(int32_t PeerId, const TCommAddress& A, TCommBytes Packet, TCommSendOptions O);
  int SendWrapped(int32_t PeerId, uint32_t RelayIp, uint16_t RelayPort, uint32_t TargetIp, uint16_t TargetPort,
                  const TCommBytes& Packet, TCommSendOptions O);
  void SendQueueDirect(int32_t PeerId, std::deque<TQueued> Queue, uint32_t Ip, uint16_t Port);
  void SendQueueWrapped(int32_t PeerId, std::deque<TQueued> Queue, uint32_t RelayIp, uint16_t RelayPort,
                        uint32_t TargetIp, uint16_t TargetPort);
  void OpenDirect(int32_t PeerId, uint32_t Ip, uint16_t Port, bool Create);
  void OpenRelayed(int32_t PeerId, uint32_t RelayIp, uint16_t RelayPort, uint32_t PeerIp, uint16_t PeerPort);
  void FailRoute(int32_t PeerId, uint16_t Notice, bool OnlyIfNotDirect);
  void ArrangeRelay();
  void ResetCandidates();
  void FailWaitingRelays();
  void Maintenance();
  bool IsOwnAddress(uint32_t Ip);
  bool RelayPairAllows(uint32_t FromIp, uint16_t FromPort, uint32_t ToIp, uint16_t ToPort);
  // Passes a 22 on as a 23 to the client it names, when a pair allows it.
  void ForwardWrapped(const TCommItem& I);
  // A 22 that carries a data block.
  static bool IsWrappedBlock(const TCommPacketView& P);

  // ---- transfers ----
  void ReceiveBlock(const TCommItem& Item);
  void PrepareFile(TCommReception& R, uint32_t Size, bool& Failed);
  void ListFrom(TCommReception& R, uint32_t From);
  void AnswerBlockList(TCommReception& R, uint16_t Code, uint16_t Ref, int32_t PeerId);
  // After a header or a block-list request: fails, finishes or answers with
  // the next listed blocks.  True when the sender must be told to stop.
  bool AnswerReception(std::map<uint16_t, TCommReception>::iterator It, bool Failed, uint16_t Code, uint16_t Ref,
                       int32_t PeerId, TNotices& Notes);
  TCommPeerSender& SenderFor(int32_t PeerId);
  // Sends a 31 or 33 for the current file in Copies datagrams and remembers
  // it.
  void SendRequest(TCommPeerSender& S, const TCommPayload& P, uint32_t Copies = 1);
  // Routes a numbered packet Copies times, each apart from the others.
  void RouteCopied(int32_t PeerId, const TCommBytes& Packet, TCommSendOptions O, uint32_t Copies);
  void EndCurrent(std::map<int32_t, TCommPeerSender>::iterator It);
  void PauseCurrent(TCommPeerSender& S);
  void WakeSender();
  void StartSendThread();
  void ExpiryPass();
  void ProgressPass();
  void AddReception(uint16_t LocalId, const char* SavePath, int32_t PeerId);

  // Handlers of the transfer codes.
  void OnFileHeader(const TCommItem& I);
  void OnBlockListAnswer(const TCommItem& I);
  void OnHeaderTimeout(const TCommUnanswered& U);
  void OnBlockListRequest(const TCommItem& I);
  void OnTransferControl(const TCommItem& I);
  void OnReceiverProgress(const TCommItem& I);
  void OnOfferAnswer(const TCommItem& I);
  void OnOfferTimeout(const TCommUnanswered& U);
  void OnStreamRequestTimeout(const TCommUnanswered& U);
  void OnAnswerTimeout(const TCommUnanswered& U);

  // ---- threads ----
  void ReceiveLoop();
  void TimerLoop();
  void SendLoop();

  TCommEngineSetup FSetup;

  std::mutex FCallbackLock;
  std::vector<TCallback> FCallbacks;

  std::atomic<int32_t> FOwnId{0};
  std::atomic<uint32_t> FPublicIp{0};
  std::atomic<uint16_t> FPublicPort{0};
  std::atomic<uint32_t> FLocalIp{0};
  std::atomic<uint8_t> FOwnState{nsUnknown};
  std::atomic<bool> FLoggedIn{false};
  std::string FRelayHost;
  std::atomic<uint16_t> FRelayPort{0};

  struct TTakenPacket {
    uint16_t Seq = 0;
    uint32_t Ip = 0, RelayIp = 0;
    uint16_t Port = 0, RelayPort = 0;
    uint64_t Digest = 0;  // of the whole packet
  };
  struct TTakenPackets {
    std::array<TTakenPacket, 16> Last{};
    size_t Next = 0;
  };
  // What is kept of a peer: the numbering both ways and the numbered
  // packets lately taken from it.  A peer this side numbers packets to
  // keeps it until reset (its numbering must go on where it was); any
  // other is a quiet peer, listed most recently heard first.
  struct TPeerState {
    TCommPeerSequence Seq;
    TTakenPackets Taken;
    uint64_t LastHeard = 0;
    bool Quiet = false;
    bool HeardNumbered = false;  // the incoming window has seen a number
    std::list<int32_t>::iterator At;
  };
  std::mutex FSeqLock;
  std::map<int32_t, TPeerState> FPeerStates;
  std::list<int32_t> FQuietPeers;
  // A quiet peer was forgotten since the start, so a sender without a
  // record may be one that goes on numbering where it was.
  bool FPeersForgotten = false;
  TPeerState& PeerState(int32_t PeerId);  // under FSeqLock
  void ErasePeerState(int32_t PeerId);    // under FSeqLock
  // Forgets the quiet peer heard from longest ago when the list is full
  // (naming it in Forgotten); false when it is full and that peer may
  // still be resending.
  bool MakeRoomForQuietPeer(int32_t& Forgotten);  // under FSeqLock
  static TTakenPacket TakenRecord(const TCommItem& Item);

  std::mutex FPendingLock;
  std::map<std::pair<int32_t, uint16_t>, TCommPendingPacket> FPending;

  std::mutex FAddrQueueLock;
  std::map<int32_t, std::deque<TQueued>> FAddrQueues;
  std::mutex FAddrLock;
  std::map<int32_t, TCommAddress> FAddrs;
  std::mutex FRouteLock;
  std::map<int32_t, TCommRoute> FRoutes;
  std::mutex FCandLock;
  std::deque<TCandidate> FCands;
  bool FListRequested = false, FCandidateAsked = false, FRelayConfirmed = false;
  uint16_t FObservedPort = 0;

  std::mutex FLoginLock;
  std::condition_variable FLoginCv;
  bool FLoginWaiting = false;
  bool FLoginSignalled = false;
  int FLoginResult = -1;
  uint16_t FLoginSeq = 0;  // the pending code 1
  uint16_t FProbeSeq = 0;  // the pending code 2
  std::atomic<uint8_t> FKeepAlives{0};

  std::mutex FPairLock;
  std::vector<TRelayPair> FPairs;

  std::mutex FOfferLock;
  std::map<uint16_t, TOffer> FOffers;
  std::mutex FSenderLock;
  std::map<int32_t, TCommPeerSender> FSenders;
  // The last progress report of each peer and when it came: reports travel
  // unnumbered, so a copy the network made can only be told by its bytes
  // arriving again well inside the report period.
  struct TLastProgress {
    std::array<uint8_t, 10> Data{};
    uint64_t Time = 0;
  };
  std::mutex FProgressLock;
  std::map<int32_t, TLastProgress> FLastProgress;
  bool RepeatedProgress(const TCommItem& Item);
  std::mutex FWakeLock;
  std::condition_variable FWakeCv;
  bool FWake = false;
  std::atomic<bool> FSendThreadRan{false};
  std::mutex FReceptionLock;
  std::map<uint16_t, TCommReception> FReceptions;
  std::atomic<bool> FReceptionAccepted{false};
  std::atomic<uint64_t> FBlockCounter{0};

  mutable std::mutex FTransportLock;
  std::shared_ptr<TCommTransport> FTransport;
  std::thread FReceiveThread, FTimerThread, FSendThread;
  std::atomic<bool> FStopReceive{false}, FStopTimer{false}, FStopSend{false};
  std::atomic<bool> FSendStarted{false};
  uint32_t FTick = 0;
};
