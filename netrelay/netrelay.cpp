// netrelay's entry points: one engine for the process, reached by ordinal.
#include "netrelay/CommEngine.h"
#include "netrelay/CommExports.h"
#include "platform/rtl/WinFiles.h"
#include "platform/win/Library.h"

namespace {
// The product ini file beside the program, fixed when the library loads.
std::u16string ProductIni() {
  WideChar path[4096] = {};
  // A null module asks for the path of the process's main executable, not of this library. The
  // return value is the length copied, and a failure gives 0 and so an empty string.
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  std::u16string p(path, n);
  size_t cut = p.find_last_of(u"\\/");
  // Keeps the directory with its last separator: "/opt/app/host" has its last one at index 8, so
  // erasing from 9 leaves "/opt/app/". With no separator everything goes and the result is the
  // bare ini name, relative to the current directory.
  p.erase(cut == std::u16string::npos ? 0 : cut + 1);
  return p + u"Fotarin.ini";
}

// Sets IniFile alone; the other members stay as the construction of TCommEngineSetup leaves them.
TCommEngineSetup LibrarySetup() {
  TCommEngineSetup s;
  s.IniFile = ProductIni();
  return s;
}

// The function-local static is built once, on the first call, even if several threads arrive
// together. All the exports go through here and so share one engine.
TCommEngine& Engine() {
  static TCommEngine engine(LibrarySetup());
  return engine;
}
// Made at load, so the ini path is the one of the loading program.
[[maybe_unused]] TCommEngine& GLoaded = Engine();

// This and the functions below hold no state and make no checks of their own; the engine's return
// value goes back to the caller unchanged.
int32_t CommStart(const TCommConfig* Config) { return Engine().Start(Config); }
int32_t CommStop() { return Engine().Stop(); }
int32_t CommSendData(int32_t PeerId, const void* Data, uint16_t Size, uint8_t WaitReply) {
  return Engine().SendData(PeerId, Data, Size, WaitReply);
}
int32_t CommOfferStream(int32_t PeerId, uint32_t Param1, uint32_t Param2, const char* SavePath, uint16_t LocalId) {
  return Engine().OfferStream(PeerId, Param1, Param2, SavePath, LocalId);
}
int32_t CommOfferFiles(const TCommFileOffer* Offer) { return Engine().OfferFiles(Offer); }
// The engine takes a 16-bit id, so only the low half of LocalId gets through: 0x12345 arrives as
// 0x2345.
int32_t CommAnswerOffer(const char* SavePath, uint32_t LocalId, const TCommPeerRef* Peer) {
  return Engine().AnswerOffer(SavePath, static_cast<uint16_t>(LocalId), Peer);
}
// The unnamed argument is ignored but has to stay, because the signature must match the type the
// host calls through.
int32_t CommAnswerStreamOffer(const char* SourcePath, uint16_t, const TCommPeerRef* Peer) {
  return Engine().AnswerStreamOffer(SourcePath, Peer);
}
int32_t CommReceiverCommand(uint32_t LocalId, uint8_t Command) {
  return Engine().ReceiverCommand(static_cast<uint16_t>(LocalId), Command);
}
// The first argument is not used, and FileId is cut to its low 16 bits.
int32_t CommSenderCommand(int32_t, uint32_t FileId, uint16_t ReceiverId, uint8_t Command) {
  return Engine().SenderCommand(static_cast<uint16_t>(FileId), ReceiverId, Command);
}
int32_t CommResetPeer(int32_t PeerId, int32_t) { return Engine().ResetPeer(PeerId); }

// Type checks against what the host binds.
[[maybe_unused]] constexpr TCommStart CheckStart = &CommStart;
// Such an initialisation compiles only when the signature matches the host's type exactly. The
// table below casts the functions to void*, which would hide a mismatch until the call.
[[maybe_unused]] constexpr TCommStop CheckStop = &CommStop;
[[maybe_unused]] constexpr TCommSendData CheckSendData = &CommSendData;
[[maybe_unused]] constexpr TCommOfferStream CheckOfferStream = &CommOfferStream;
[[maybe_unused]] constexpr TCommOfferFiles CheckOfferFiles = &CommOfferFiles;
[[maybe_unused]] constexpr TCommAnswerOffer CheckAnswerOffer = &CommAnswerOffer;
[[maybe_unused]] constexpr TCommAnswerStreamOffer CheckAnswerStreamOffer = &CommAnswerStreamOffer;
[[maybe_unused]] constexpr TCommReceiverCommand CheckReceiverCommand = &CommReceiverCommand;
[[maybe_unused]] constexpr TCommSenderCommand CheckSenderCommand = &CommSenderCommand;
[[maybe_unused]] constexpr TCommResetPeer CheckResetPeer = &CommResetPeer;
}  // namespace

// Each row ties an ordinal to a name and a function. The row of nulls stays last, so new rows go
// above it.
FOT_ORDINAL_TABLE = {
    {CommOrdStart, "CommStart", reinterpret_cast<void*>(&CommStart)},
    {CommOrdStop, "CommStop", reinterpret_cast<void*>(&CommStop)},
    {CommOrdSendData, "CommSendData", reinterpret_cast<void*>(&CommSendData)},
    {CommOrdOfferStream, "CommOfferStream", reinterpret_cast<void*>(&CommOfferStream)},
    {CommOrdOfferFiles, "CommOfferFiles", reinterpret_cast<void*>(&CommOfferFiles)},
    {CommOrdAnswerOffer, "CommAnswerOffer", reinterpret_cast<void*>(&CommAnswerOffer)},
    {CommOrdAnswerStreamOffer, "CommAnswerStreamOffer", reinterpret_cast<void*>(&CommAnswerStreamOffer)},
    {CommOrdReceiverCommand, "CommReceiverCommand", reinterpret_cast<void*>(&CommReceiverCommand)},
    {CommOrdSenderCommand, "CommSenderCommand", reinterpret_cast<void*>(&CommSenderCommand)},
    {CommOrdResetPeer, "CommResetPeer", reinterpret_cast<void*>(&CommResetPeer)},
    {0, nullptr, nullptr},
};
