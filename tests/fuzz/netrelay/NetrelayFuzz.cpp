/*
 * Builds an engine that runs without threads or a network, and passes datagrams to it. The loop
 * transport answers the login by calling back into Receive, so the reply arrives while Start or a
 * later send is still on the stack. StartedEngine then plants a peer address, an offer and a
 * reception, and Feed delivers input from one of four fixed sources.
 */
#include "tests/fuzz/netrelay/NetrelayFuzz.h"

#include <cstring>

namespace nrfuzz {

namespace {
int32_t Ignore(const void*, int32_t, uint8_t) { return 0; }

// Answers the login at once, from inside the send, and swallows the rest.
class TLoopTransport : public TCommTransport {
public:
  TCommEngine* Engine = nullptr;
  int Open() override { return 0; }
  void Shutdown() override {}
  int Close() override { return 0; }
  int SendTo(uint32_t, uint16_t, const uint8_t* Data, uint16_t Length) override {
    // The length is tested first because the command is read at offsets 9 and 10. The 16-bit value
    // at offset 7 is echoed in the reply.
    if (Length >= 13 && CommGet16(Data + 9) == ccLogin && Engine) {
      TCommBytes reply = CommBuildPacket(CommServerId, 1,
                                         TCommPayload(ccLoginReply, CommGet16(Data + 7)).U32(11).U8(0).U32(0x0A000002).U16(5000));
      Engine->Receive(reply.data(), reply.size(), ServerIp, ServerPort);
    }
    return 0;
  }
  int ReceiveFrom(uint8_t*, uint16_t&, uint32_t&, uint16_t&, uint32_t) override { return -1; }
  uint16_t LocalPort() const override { return 5000; }
};
}  // namespace

std::unique_ptr<TCommEngine> StartedEngine() {
  TCommEngineSetup s;
  s.Threads = false;
  s.IniFile = u"/nonexistent/Fotarin.ini";
  auto* loop = new TLoopTransport;
  // Each call wraps the same raw pointer in a new owner, so this factory may run only once per
  // engine.
  s.MakeTransport = [loop](const TCommConfig&) { return std::unique_ptr<TCommTransport>(loop); };
  s.OwnAddresses = [] { return std::vector<uint32_t>{0x0A000002}; };
  s.LocalAddress = [] { return 0x0A000002u; };
  s.Resolve = [](const std::string&) { return ServerIp; };
  s.Diagnostic = [](const std::string&) {};
  auto e = std::make_unique<TCommEngine>(std::move(s));
  // Must come before Start: while Engine is null, SendTo swallows the login unanswered.
  loop->Engine = e.get();
  TCommConfig cfg{};
  cfg.NotifyProc = Ignore;
  std::strcpy(cfg.RelayHost, "relay.test");
  cfg.RelayPort = ServerPort;
  std::strcpy(cfg.UserId, "fuzz");
  e->Start(&cfg);
  // The peer's address, an offer to it and a reception from it.
  TCommBytes addr = CommBuildPacket(CommServerId, 2, TCommPayload(ccAddressReply).U32(PeerId).U32(PeerIp).U16(PeerPort).U8(1));
  e->Receive(addr.data(), addr.size(), ServerIp, ServerPort);
  TCommFileOffer o{};
  o.PeerId = PeerId;
  o.FileId = 5;
  std::strcpy(o.FilePath, "/nonexistent/source.bin");
  e->OfferFiles(&o);
  TCommPeerRef ref{PeerId, 9};
  e->AnswerOffer("/nonexistent/folder/saved.bin", 1, &ref);
  return e;
}

void Feed(TCommEngine& E, const uint8_t* Data, size_t Size) {
  if (Size < 1) return;
  static const struct {
    uint32_t Ip;
    uint16_t Port;
  } sources[] = {{ServerIp, ServerPort}, {ServerIp, ServerPort + 1}, {PeerIp, PeerPort}, {0x01020304, 4000}};
  // A first byte of 6 gives 6 % 4 = 2, the peer; only the bytes after it reach the engine.
  auto& src = sources[Data[0] % 4];
  E.Receive(Data + 1, Size - 1, src.Ip, src.Port);
}

}  // namespace nrfuzz
