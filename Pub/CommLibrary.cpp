/*
 * Loads the relay library on demand and forwards calls to it through function pointers. Start
 * loads the module, fills the pointers and starts the library; the wrappers then pass their
 * arguments on and return its answer. Stop undoes this and clears the pointers, so a late call
 * gets -2 instead of jumping into unloaded code.
 */
#include "Pub/CommLibrary.h"

#include <cstring>

#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

TCommLibrary CommLibrary;
bool CommLibraryStarted = false;

namespace {
const char16_t* const SLibraryNotFound = u"无法找到动态链接库 %s 于指定的路径.";

template <class F>
void Bind(HMODULE Module, WORD Ordinal, F& Field) {
  // MAKEINTRESOURCEA puts the number where a name pointer would go, which is how GetProcAddress
  // recognises an ordinal.
  Field = GetProcAddressAs<F>(Module, MAKEINTRESOURCEA(Ordinal));
}
}  // namespace

void TCommLibrary::Unbind() {
  FStart = nullptr;
  FStop = nullptr;
  FSendData = nullptr;
  FOfferStream = nullptr;
  FAnswerOffer = nullptr;
  FOfferFiles = nullptr;
  FAnswerStreamOffer = nullptr;
  FSenderCommand = nullptr;
  FReceiverCommand = nullptr;
  FResetPeer = nullptr;
}

int32_t TCommLibrary::Start(const TCommConfig& AConfig) {
  // Copied before the load, so Config holds the new record even when the load raises.
  std::memcpy(&Config, &AConfig, sizeof Config);
  // A second Start without a Stop keeps the module and its pointers and just calls FStart again
  // with the new record.
  if (!Module) {
    Module = LoadLibraryW(FileName.c_str());
    if (!Module) throw Exception(Format(SLibraryNotFound, {LibraryPath(FileName)}));
    Bind(Module, CommOrdStart, FStart);
    Bind(Module, CommOrdStop, FStop);
    Bind(Module, CommOrdSendData, FSendData);
    Bind(Module, CommOrdOfferStream, FOfferStream);
    Bind(Module, CommOrdOfferFiles, FOfferFiles);
    Bind(Module, CommOrdAnswerOffer, FAnswerOffer);
    Bind(Module, CommOrdAnswerStreamOffer, FAnswerStreamOffer);
    Bind(Module, CommOrdReceiverCommand, FReceiverCommand);
    Bind(Module, CommOrdSenderCommand, FSenderCommand);
    Bind(Module, CommOrdResetPeer, FResetPeer);
  }
  return FStart ? FStart(&AConfig) : -2;
}

int32_t TCommLibrary::Stop() {
  // The library's own stop must run while its code is still mapped, so the result is kept until
  // after the unload. Calling Stop again frees nothing and answers -2.
  int32_t r = FStop ? FStop() : -2;
  if (Module) FreeLibrary(Module);
  Module = nullptr;
  Unbind();
  return r;
}

int32_t TCommLibrary::SendData(int32_t PeerId, const void* Data, uint16_t Size, uint8_t Flag) {
  return FSendData ? FSendData(PeerId, Data, Size, Flag) : -2;
}

int32_t TCommLibrary::OfferFiles(const TCommFileOffer& Offer) { return FOfferFiles ? FOfferFiles(&Offer) : -2; }

int32_t TCommLibrary::AcceptFiles(const AnsiString& SavePath, uint32_t TransferId, const TCommPeerRef& Peer) {
  // The path is passed as a pointer into the caller's string, which the wrapper keeps alive only
  // for the length of the call.
  return FAnswerOffer ? FAnswerOffer(SavePath.c_str(), TransferId, &Peer) : -2;
}

int32_t TCommLibrary::SendReceiverCommand(uint32_t TransferId, uint8_t Command) {
  return FReceiverCommand ? FReceiverCommand(TransferId, Command) : -2;
}

int32_t TCommLibrary::SendSenderCommand(int32_t PeerId, uint32_t TransferId, uint16_t Value, uint8_t Command) {
  return FSenderCommand ? FSenderCommand(PeerId, TransferId, Value, Command) : -2;
}

// The state goes out through the function bound at CommOrdResetPeer; there is no separate one for
// it.
int32_t TCommLibrary::SetPeerOnline(int32_t PeerId, int32_t Online) {
  return FResetPeer ? FResetPeer(PeerId, Online) : -2;
}

int32_t TCommLibrary::OfferStream(int32_t PeerId, uint32_t Param1, uint32_t Param2, const AnsiString& SavePath,
                                  uint16_t LocalId) {
  return FOfferStream ? FOfferStream(PeerId, Param1, Param2, SavePath.c_str(), LocalId) : -2;
}

int32_t TCommLibrary::AnswerStreamOffer(const AnsiString& SourcePath, const TCommPeerRef& Peer) {
  // The middle argument is fixed at 0 here, so callers of this wrapper cannot choose it.
  return FAnswerStreamOffer ? FAnswerStreamOffer(SourcePath.c_str(), 0, &Peer) : -2;
}
