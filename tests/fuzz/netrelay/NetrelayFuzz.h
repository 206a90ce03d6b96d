// A netrelay engine logged in to a relay server that exists only in the
// harness, with a peer, an offer and a reception, so that every handler has
// something to act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "netrelay/CommEngine.h"

namespace nrfuzz {

constexpr uint32_t ServerIp = 0xCB007101;  // 203.0.113.1
constexpr uint16_t ServerPort = 8000;
constexpr uint32_t PeerIp = 0xC6336414;  // 198.51.100.20
constexpr uint16_t PeerPort = 5000;
constexpr int32_t PeerId = 22;

std::unique_ptr<TCommEngine> StartedEngine();
// Feeds Data as a datagram; the first byte picks the source (server, its
// probe port, the peer, a stranger).
void Feed(TCommEngine& E, const uint8_t* Data, size_t Size);

}  // namespace nrfuzz
