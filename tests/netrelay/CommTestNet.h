// In-process network for netrelay's tests: engines without threads on fake
// transports, a scripted relay server, and a fixture that moves the virtual
// clock tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "netrelay/CommEngine.h"
#include "platform/rtl/Clock.h"

namespace commtest {

inline uint32_t Ip(int A, int B, int C, int D) {
  return (uint32_t(A) << 24) | (uint32_t(B) << 16) | (uint32_t(C) << 8) | uint32_t(D);
}

struct TDatagram {
  uint32_t FromIp = 0;
  uint16_t FromPort = 0;
  uint32_t ToIp = 0;
  uint16_t ToPort = 0;
  TCommBytes Data;
  uint16_t Code() const { return Data.size() >= 11 ? CommGet16(&Data[9]) : 0; }
  int32_t Sender() const { return Data.size() >= 7 ? static_cast<int32_t>(CommGet32(&Data[3])) : 0; }
  uint16_t Seq() const { return Data.size() >= 9 ? CommGet16(&Data[7]) : 0; }
  uint16_t Ref() const { return Data.size() >= 13 ? CommGet16(&Data[11]) : 0; }
  // The code of a 22's or 23's inner packet, else the code.
  uint16_t InnerCode() const {
    uint16_t c = Code();
    return (c == ccRelayWrap || c == ccRelayUnwrap) && Data.size() >= 30 ? CommGet16(&Data[28]) : c;
  }
};

class TFakeNet {
public:
  using TReceiver = std::function<void(const TDatagram&)>;
  void Attach(uint32_t Ip, uint16_t Port, TReceiver R) { FEndpoints[{Ip, Port}] = std::move(R); }
  void Detach(uint32_t Ip, uint16_t Port) { FEndpoints.erase({Ip, Port}); }
  void Send(TDatagram D) {
    std::lock_guard l(FLock);
    Log.push_back(D);
    if (Drop && Drop(D)) return;
    FQueue.push_back(std::move(D));
  }
  // Delivers what is queued, and what that causes, up to Max datagrams.
  size_t Deliver(size_t Max = 2000000) {
    size_t n = 0;
    for (;;) {
      TDatagram d;
      {
        std::lock_guard l(FLock);
        if (FQueue.empty() || n >= Max) return n;
        d = std::move(FQueue.front());
        FQueue.pop_front();
      }
      auto it = FEndpoints.find({d.ToIp, d.ToPort});
      if (it != FEndpoints.end()) it->second(d);
      ++n;
    }
  }
  bool Idle() {
    std::lock_guard l(FLock);
    return FQueue.empty();
  }
  // Everything sent, for tests that look at the wire.
  std::vector<TDatagram> Log;
  // Returns true for datagrams the wire loses.
  std::function<bool(const TDatagram&)> Drop;
  std::vector<TDatagram> Sent(uint16_t Code) {
    std::lock_guard l(FLock);
    std::vector<TDatagram> r;
    for (auto& d : Log)
      if (d.Code() == Code) r.push_back(d);
    return r;
  }
  void ClearLog() {
    std::lock_guard l(FLock);
    Log.clear();
  }

private:
  std::mutex FLock;
  std::deque<TDatagram> FQueue;
  std::map<std::pair<uint32_t, uint16_t>, TReceiver> FEndpoints;
};

class TFakeTransport : public TCommTransport {
public:
  TFakeTransport(TFakeNet& Net, uint32_t Ip, uint16_t Port) : FNet(Net), FIp(Ip), FPort(Port) {}
  int Open() override { return OpenResult; }
  void Shutdown() override {}
  int Close() override { return 0; }
  int SendTo(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint16_t Length) override {
    if (Ip == 0) return -1;
    FNet.Send(TDatagram{FIp, FPort, Ip, Port, TCommBytes(Data, Data + Length)});
    return 0;
  }
  // Cut as the kernel cuts a segmented send: at every Segment bytes, so a
  // train with a short datagram anywhere but at its end arrives damaged.
  int SendTrain(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint32_t Length, uint16_t Segment) override {
    uint32_t count = Segment == 0 ? 0 : (Length + Segment - 1) / Segment;
    if (Ip == 0 || count == 0 || count > CommTrainMaxDatagrams) return -1;
    Trains.push_back({Ip, Port, count, Segment});
    for (uint32_t at = 0; at < Length; at += Segment)
      FNet.Send(TDatagram{FIp, FPort, Ip, Port, TCommBytes(Data + at, Data + std::min(Length, at + Segment))});
    return 0;
  }
  int ReceiveFrom(uint8_t*, uint16_t&, uint32_t&, uint16_t&, uint32_t) override { return -1; }
  uint16_t LocalPort() const override { return FPort; }
  int OpenResult = 0;
  struct TTrainSent {
    uint32_t Ip;
    uint16_t Port;
    uint32_t Datagrams;
    uint16_t Segment;
  };
  std::vector<TTrainSent> Trains;

private:
  TFakeNet& FNet;
  uint32_t FIp;
  uint16_t FPort;
};

// The relay server as the tests script it: accounts, kinds, addresses and
// candidate lists, every reply numbered and acknowledged.
class TFakeServer {
public:
  TFakeServer(TFakeNet& Net, uint32_t Ip, uint16_t Port);
  struct TAccount {
    int32_t Id = 0;
    uint8_t Result = 0;
  };
  std::map<std::string, TAccount> Accounts;
  // What the server answers about each client; filled at login and by code 3.
  struct TClient {
    uint32_t Ip = 0;
    uint16_t Port = 0;
    uint8_t Kind = 0;
  };
  std::map<int32_t, TClient> Clients;
  // Kinds the server reports whatever the client said (id -> kind).
  std::map<int32_t, uint8_t> KindOverride;
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> Candidates;  // id, ip, port
  std::set<uint16_t> Silenced;
  // Added to the port the second port reports (0: the translator keeps ports).
  int ProbePortShift = 0;
  uint32_t Ip() const { return FIp; }
  uint16_t Port() const { return FPort; }
  // Sends a packet as the server would (from its main port).
  void SendAs(int32_t SenderId, uint32_t ToIp, uint16_t ToPort, const TCommPayload& P, uint16_t Seq = 0,
              uint16_t FromPort = 0);
  std::vector<uint16_t> Received;
  // Sends numbered packets again that were not acknowledged within a second.
  void Tick();

private:
  struct TUnacked {
    TDatagram D;
    uint64_t Sent;
    int Count;
  };
  std::map<std::pair<uint32_t, uint32_t>, TUnacked> FUnacked;  // (ip, port << 16 | seq)
  void OnDatagram(const TDatagram& D, bool ProbePort);
  void Reply(const TDatagram& To, const TCommPayload& P, bool Sequenced = true, bool FromProbe = false);
  TFakeNet& FNet;
  uint32_t FIp;
  uint16_t FPort;
  std::map<int32_t, uint16_t> FSeq;
};

// A client engine on the fake network; notices go to Notices.
struct TClient {
  ~TClient() {
    Engine.reset();
    if (Net) Net->Detach(Ip, Port);
  }
  TFakeNet* Net = nullptr;
  std::unique_ptr<TCommEngine> Engine;
  TFakeTransport* Transport = nullptr;
  uint32_t Ip = 0;
  uint16_t Port = 0;
  std::vector<uint32_t> OwnAddresses;
  uint32_t LocalAddress = 0;
  std::string Dir;
  std::u16string IniFile;
  struct TNotice {
    TCommBytes Data;
    uint8_t Flag;
    uint16_t Code() const { return CommGet16(Data.data()); }
    uint16_t U16(size_t Off) const { return CommGet16(&Data[Off]); }
    uint32_t U32(size_t Off) const { return CommGet32(&Data[Off]); }
  };
  std::mutex NoticeLock;
  std::vector<TNotice> Notices;
  std::vector<std::string> Diagnostics;
  std::vector<TNotice> NoticesOf(uint16_t Code, int Flag = -1) {
    std::lock_guard l(NoticeLock);
    std::vector<TNotice> r;
    for (auto& n : Notices)
      if (n.Code() == Code && (Flag < 0 || n.Flag == Flag)) r.push_back(n);
    return r;
  }
  void Deliver(const TDatagram& D) { Engine->Receive(D.Data.data(), D.Data.size(), D.FromIp, D.FromPort); }
  std::string File(const std::string& Name) const { return Dir + "/" + Name; }
};

class CommNetTest : public ::testing::Test {
protected:
  CommNetTest();
  ~CommNetTest() override;

  // A client at Ip:Port (public address as the server sees it) with its own
  // ini file; OwnAddresses default to {Ip}, so the client finds itself open.
  TClient& AddClient(uint32_t AIp, uint16_t APort, std::vector<uint32_t> Own = {});
  // Starts the engine against the server and waits for the login.
  int Start(TClient& C, const std::string& User, const std::string& Password = "secret");
  // Delivers, runs the file senders, until nothing moves.
  void Settle();
  // Moves the clock Ms milliseconds in 100 ms ticks, running every timer.
  void Run(uint32_t Ms);
  // Packets numbered Seq (address probes unless P says otherwise) to C from
  // Count made-up sender ids counting up from FirstId, all from FloodIp;
  // returns how many of them C answered with code Answer.
  size_t FloodSenders(TClient& C, int32_t FirstId, size_t Count);
  size_t FloodSenders(TClient& C, int32_t FirstId, size_t Count, const TCommPayload& P, uint16_t Answer,
                      uint16_t Seq = 1);
  static constexpr uint32_t FloodIp = (203u << 24) | (113u << 8) | 66u;  // 203.0.113.66
  // Writes [Comm] Key=Value into every later client's ini.
  std::map<std::string, std::string> IniValues;
  void WriteFile(const std::string& Path, const std::string& Data);
  std::string ReadFile(const std::string& Path);

  TVirtualClockScope FClock;
  TFakeNet Net;
  TFakeServer Server;
  std::vector<std::unique_ptr<TClient>> Clients;
};

// Bytes of a pseudo-random file.
std::string RandomBytes(size_t N, uint32_t Seed);

}  // namespace commtest
