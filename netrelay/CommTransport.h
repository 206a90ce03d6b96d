// The one transport netrelay sends and receives through: a UDP socket on a
// local port from 5000 to 5009, or that socket behind a SOCKS5 proxy's UDP
// relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "netrelay/CommTypes.h"

// One datagram of a batch: Data is the caller's buffer.  With Segment set
// it holds a train the kernel coalesced: consecutive datagrams of Segment
// bytes from one sender, the last one maybe shorter.
struct TCommDatagram {
  uint8_t* Data = nullptr;
  uint32_t Length = 0;
  uint32_t Ip = 0;
  uint16_t Port = 0;
  uint16_t Segment = 0;
};

// Calls Each(data, length) for every datagram D holds, in order.
template <class F>
void CommEachDatagram(const TCommDatagram& D, F Each) {
  if (D.Segment == 0 || D.Length <= D.Segment) {
    if (D.Length > 0) Each(D.Data, D.Length);
    return;
  }
  for (uint32_t at = 0; at < D.Length; at += D.Segment)
    Each(D.Data + at, D.Length - at < D.Segment ? D.Length - at : D.Segment);
}

// Most datagrams one train carries, and most bytes.
constexpr uint32_t CommTrainMaxDatagrams = 64;
constexpr uint32_t CommTrainMaxBytes = 65000;

class TCommTransport {
public:
  virtual ~TCommTransport() = default;
  // 0 on success; the SOCKS5 transport also returns 1 (proxy unreachable)
  // and 2 (credentials refused).
  virtual int Open() = 0;
  // Wakes a thread blocked in ReceiveFrom; the transport stays usable for
  // Close.
  virtual void Shutdown() = 0;
  virtual int Close() = 0;
  // Ip in host order; 0 or -1.
  virtual int SendTo(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint16_t Length) = 0;
  // 0 with a datagram of Length > 0, else -1.
  virtual int ReceiveFrom(uint8_t* Buffer, uint16_t& Length, uint32_t& Ip, uint16_t& Port, uint32_t Capacity) = 0;
  // Sends Length bytes to one address as consecutive datagrams of Segment
  // bytes (the last one maybe shorter), at most CommTrainMaxDatagrams of
  // them: 0 when all went, else -1.
  virtual int SendTrain(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint32_t Length, uint16_t Segment);
  // Waits for a datagram and takes it with those that are queued behind it,
  // at most Count, each into its Data of Capacity bytes: how many, or -1.
  virtual int ReceiveMany(TCommDatagram* Out, int Count, uint32_t Capacity) {
    (void)Count;
    uint16_t length = 0;
    Out[0].Segment = 0;
    int r = ReceiveFrom(Out[0].Data, length, Out[0].Ip, Out[0].Port, Capacity);
    Out[0].Length = length;
    return r == 0 ? 1 : -1;
  }
  // The buffer one entry of ReceiveMany needs: coalesced trains are larger
  // than any datagram.
  virtual uint32_t ReceiveCapacity() const { return CommReceiveBuffer; }
  virtual uint16_t LocalPort() const = 0;
};

class TCommUdpTransport : public TCommTransport {
public:
  // IniFile: the product ini file holding [Comm] CurrUseOffset (UTF-16 path).
  // Offload: trains go out as one segmented send and arrive coalesced where
  // the kernel can; off for a socket whose datagrams are wrapped for a proxy.
  explicit TCommUdpTransport(std::u16string IniFile, bool Offload = true);
  ~TCommUdpTransport() override;
  int Open() override;
  void Shutdown() override;
  int Close() override;
  int SendTo(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint16_t Length) override;
  // One system call and one trip through the stack for a whole train where
  // the kernel segments UDP; datagram by datagram where it does not.
  int SendTrain(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint32_t Length, uint16_t Segment) override;
  int ReceiveFrom(uint8_t* Buffer, uint16_t& Length, uint32_t& Ip, uint16_t& Port, uint32_t Capacity) override;
  // One system call for a whole batch: a transfer's blocks come in runs.
  int ReceiveMany(TCommDatagram* Out, int Count, uint32_t Capacity) override;
  uint32_t ReceiveCapacity() const override;
  uint16_t LocalPort() const override { return FPort; }
  // Whether trains go out segmented by the kernel and arrive coalesced.
  bool SegmentsTrains() const { return FSegment; }
  bool CoalescesTrains() const { return FCoalesce; }

  // The port offset remembered for the life of the process (-1: none yet).
  static int RememberedOffset();
  static void ForgetOffset();

private:
  std::u16string FIniFile;
  bool FOffload;
  mutable std::shared_mutex FLock;  // SendTo and ReceiveFrom share, Close owns
  std::atomic<int> FSocket{-1};
  std::atomic<uint16_t> FPort{0};
  std::atomic<bool> FSegment{false}, FCoalesce{false};
};

class TCommSocksTransport : public TCommTransport {
public:
  // Config: the proxy block and the relay host name of the start record.
  TCommSocksTransport(const TCommConfig& Config, std::u16string IniFile);
  ~TCommSocksTransport() override;
  int Open() override;
  void Shutdown() override;
  int Close() override;
  int SendTo(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint16_t Length) override;
  int ReceiveFrom(uint8_t* Buffer, uint16_t& Length, uint32_t& Ip, uint16_t& Port, uint32_t Capacity) override;
  uint16_t LocalPort() const override { return FInner.LocalPort(); }
  // The UDP relay the proxy granted (host order), for tests.
  uint32_t RelayIp() const { return FRelayIp; }
  uint16_t RelayPort() const { return FRelayPort; }

private:
  int Handshake();
  void CloseControl();
  void WipeCredentials();

  uint8_t FProxy[CommProxyBlockSize];
  std::string FRelayHost;
  int FControl = -1;
  uint32_t FProxyIp = 0;
  TCommUdpTransport FInner;
  uint32_t FRelayIp = 0;
  uint16_t FRelayPort = 0;
};

// Parses the SOCKS5 UDP request header in front of a datagram from the
// relay: RSV 0, FRAG 0, an IPv4 address.  Returns the header's size (10), or
// 0 when the datagram must be dropped.
size_t CommParseSocksUdpHeader(const uint8_t* Data, size_t Length, uint32_t& Ip, uint16_t& Port);

// The IPv4 addresses of this computer's interfaces (host order), loopback
// included, and the first one that is not loopback (0 when none).
std::vector<uint32_t> CommOwnAddresses();
uint32_t CommFirstLocalAddress();
// The first IPv4 address of a host name or dotted address, 0 when none.
uint32_t CommResolve(const std::string& Host);
