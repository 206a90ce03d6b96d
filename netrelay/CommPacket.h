// Packets: building and reading the header and payload, the per-peer
// sequence records and the acceptance window that drops duplicates.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "netrelay/CommTypes.h"

using TCommBytes = std::vector<uint8_t>;

inline uint16_t CommGet16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
inline uint32_t CommGet32(const uint8_t* P) {
  return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}
inline void CommPut16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void CommPut32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}

// A payload under construction: code, ref, then the code's data.
class TCommPayload {
public:
  TCommPayload(uint16_t Code, uint16_t Ref = 0) {
    U16(Code);
    U16(Ref);
  }
  TCommPayload& U8(uint8_t V) {
    FBytes.push_back(V);
    return *this;
  }
  TCommPayload& U16(uint16_t V) {
    size_t n = FBytes.size();
    FBytes.resize(n + 2);
    CommPut16(&FBytes[n], V);
    return *this;
  }
  TCommPayload& U32(uint32_t V) {
    size_t n = FBytes.size();
    FBytes.resize(n + 4);
    CommPut32(&FBytes[n], V);
    return *this;
  }
  TCommPayload& Bytes(const void* P, size_t N) {
    auto b = static_cast<const uint8_t*>(P);
    FBytes.insert(FBytes.end(), b, b + N);
    return *this;
  }
  const TCommBytes& Data() const { return FBytes; }
  TCommBytes& Data() { return FBytes; }

private:
  TCommBytes FBytes;
};

// Header and payload in one buffer.
TCommBytes CommBuildPacket(int32_t SenderId, uint16_t Sequence, const uint8_t* Payload, size_t Size);
// Writes the header and the payload's code and ref in place, for packets
// built in a buffer of their own (Length counts the header).
inline void CommPutHead(uint8_t* B, size_t Length, int32_t SenderId, uint16_t Sequence, uint16_t Code,
                        uint16_t Ref = 0) {
  B[0] = CommPacketType;
  CommPut16(B + 1, static_cast<uint16_t>(Length));
  CommPut32(B + 3, static_cast<uint32_t>(SenderId));
  CommPut16(B + 7, Sequence);
  CommPut16(B + 9, Code);
  CommPut16(B + 11, Ref);
}
inline TCommBytes CommBuildPacket(int32_t SenderId, uint16_t Sequence, const TCommPayload& P) {
  return CommBuildPacket(SenderId, Sequence, P.Data().data(), P.Data().size());
}

// Read access to a packet at P of Length bytes (Length checked by the caller
// to be at least the header, code and ref).
struct TCommPacketView {
  const uint8_t* P = nullptr;
  size_t Length = 0;
  uint8_t Type() const { return P[0]; }
  uint16_t DeclaredLength() const { return CommGet16(P + 1); }
  int32_t SenderId() const { return static_cast<int32_t>(CommGet32(P + 3)); }
  uint16_t Sequence() const { return CommGet16(P + 7); }
  uint16_t Code() const { return CommGet16(P + 9); }
  uint16_t Ref() const { return CommGet16(P + 11); }
  const uint8_t* Payload() const { return P + CommHeaderSize; }
  size_t PayloadSize() const { return Length - CommHeaderSize; }
  // Payload bytes at offset Off (from the payload's start), bounds checked by
  // Has first.
  bool Has(size_t Off, size_t N) const { return Off + N <= PayloadSize(); }
  uint8_t U8(size_t Off) const { return Payload()[Off]; }
  uint16_t U16(size_t Off) const { return CommGet16(Payload() + Off); }
  uint32_t U32(size_t Off) const { return CommGet32(Payload() + Off); }
};

// Incoming numbering of one peer, and the outgoing counter towards it.
struct TCommPeerSequence {
  uint16_t NextSeq = 0;
  uint16_t HighestSeq = 0;
  uint16_t Gaps[30] = {};
};
static_assert(sizeof(TCommPeerSequence) == 64);

// The next outgoing number: 1 to 65535, 0 skipped.
uint16_t CommNextSequence(TCommPeerSequence& S);
// Whether a packet numbered Seq is taken (true) or a duplicate (false);
// updates the record.  Sequence 0 is always taken.
bool CommAcceptSequence(TCommPeerSequence& S, uint16_t Seq);
