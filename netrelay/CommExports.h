// The ten entry points of netrelay, as the host binds them by ordinal.
#pragma once

#include <cstdint>

#include "netrelay/CommTypes.h"

using TCommStart = int32_t (*)(const TCommConfig* Config);
using TCommStop = int32_t (*)();
using TCommSendData = int32_t (*)(int32_t PeerId, const void* Data, uint16_t Size, uint8_t WaitReply);
using TCommOfferStream = int32_t (*)(int32_t PeerId, uint32_t Param1, uint32_t Param2, const char* SavePath,
                                     uint16_t LocalId);
using TCommOfferFiles = int32_t (*)(const TCommFileOffer* Offer);
// The low 16 bits of LocalId name the reception; 0 refuses.
using TCommAnswerOffer = int32_t (*)(const char* SavePath, uint32_t LocalId, const TCommPeerRef* Peer);
using TCommAnswerStreamOffer = int32_t (*)(const char* SourcePath, uint16_t Unused, const TCommPeerRef* Peer);
using TCommReceiverCommand = int32_t (*)(uint32_t LocalId, uint8_t Command);
using TCommSenderCommand = int32_t (*)(int32_t PeerId, uint32_t FileId, uint16_t ReceiverId, uint8_t Command);
using TCommResetPeer = int32_t (*)(int32_t PeerId, int32_t Unused);

// Each value is the number the host binds by, so nothing checks a name or a signature at load
// time. Renumbering an entry would make the host call a function with other arguments: ordinal 3
// must stay the one taking the four parameters of TCommSendData, and 4 the one taking the five of
// TCommOfferStream. Add new entries after 10 and leave the existing numbers in place.
enum : uint16_t {
  CommOrdStart = 1,
  CommOrdStop = 2,
  CommOrdSendData = 3,
  CommOrdOfferStream = 4,
  CommOrdOfferFiles = 5,
  CommOrdAnswerOffer = 6,
  CommOrdAnswerStreamOffer = 7,
  CommOrdReceiverCommand = 8,
  CommOrdSenderCommand = 9,
  CommOrdResetPeer = 10,
};
