// The binding of the peer relay library netrelay: loaded from the program's
// folder on first start, its ten functions bound by ordinal, each reached
// through a wrapper that answers -2 while the function is not bound.
#pragma once

#include <cstdint>

#include "netrelay/CommExports.h"
#include "netrelay/CommTypes.h"
#include "platform/win/Library.h"

struct TCommLibrary {
  HMODULE Module = nullptr;
  TCommStart FStart = nullptr;
  TCommStop FStop = nullptr;
  TCommSendData FSendData = nullptr;
  TCommOfferStream FOfferStream = nullptr;
  TCommAnswerOffer FAnswerOffer = nullptr;
  TCommOfferFiles FOfferFiles = nullptr;
  TCommAnswerStreamOffer FAnswerStreamOffer = nullptr;
  TCommSenderCommand FSenderCommand = nullptr;
  TCommReceiverCommand FReceiverCommand = nullptr;
  TCommResetPeer FResetPeer = nullptr;
  // A copy of the last configuration given to Start.
  TCommConfig Config{};
  // The file loaded from the program's folder.
  WideString FileName = u"netrelay.dll";

  // Loads the library when needed (raising Exception with the path when it
  // cannot be found) and starts it with the caller's record.
  int32_t Start(const TCommConfig& AConfig);
  // Stops the library and unloads it.
  int32_t Stop();
  int32_t SendData(int32_t PeerId, const void* Data, uint16_t Size, uint8_t Flag);
  int32_t OfferFiles(const TCommFileOffer& Offer);
  int32_t AcceptFiles(const AnsiString& SavePath, uint32_t TransferId, const TCommPeerRef& Peer);
  int32_t SendReceiverCommand(uint32_t TransferId, uint8_t Command);
  int32_t SendSenderCommand(int32_t PeerId, uint32_t TransferId, uint16_t Value, uint8_t Command);
  int32_t SetPeerOnline(int32_t PeerId, int32_t Online);
  // Bound and never called by the program; kept for other hosts.
  int32_t OfferStream(int32_t PeerId, uint32_t Param1, uint32_t Param2, const AnsiString& SavePath, uint16_t LocalId);
  int32_t AnswerStreamOffer(const AnsiString& SourcePath, const TCommPeerRef& Peer);

private:
  void Unbind();
};

extern TCommLibrary CommLibrary;
// Kept by the login manager: true while the library runs.
extern bool CommLibraryStarted;
