/*
 * Builds packets in wire form and numbers them per peer. Both sequence functions work on one
 * TCommPeerSequence: sending advances NextSeq, while acceptance keeps the highest number taken and
 * the lower ones skipped, so a late packet passes once and its repeat is dropped.
 */
#include "netrelay/CommPacket.h"

TCommBytes CommBuildPacket(int32_t SenderId, uint16_t Sequence, const uint8_t* Payload, size_t Size) {
  TCommBytes b(CommHeaderSize + Size);
  b[0] = CommPacketType;
  CommPut16(&b[1], static_cast<uint16_t>(CommHeaderSize + Size));
  CommPut32(&b[3], static_cast<uint32_t>(SenderId));
  CommPut16(&b[7], Sequence);
  if (Size) std::memcpy(&b[CommHeaderSize], Payload, Size);
  return b;
}

uint16_t CommNextSequence(TCommPeerSequence& S) {
  ++S.NextSeq;
  if (S.NextSeq == 0) S.NextSeq = 1;
  return S.NextSeq;
}

bool CommAcceptSequence(TCommPeerSequence& S, uint16_t Seq) {
  if (Seq == 0) return true;
  int b = S.HighestSeq;
  int a = Seq;
  // Lifts a number from just past the wrap above the old highest: with HighestSeq 65534 and Seq 2,
  // a becomes 65538, and 65535 and 1 are noted as gaps.
  if (a - b < -60000) a += 65536;
  if (a > b) {
    int count = a - b - 1;
    auto freeSlots = [&] {
      int n = 0;
      for (uint16_t g : S.Gaps) n += g == 0;
      return n;
    };
    if (freeSlots() < count) {
      for (uint16_t& g : S.Gaps)
        if (g != 0 && ((a - g) & 0xFFFF) > 30) g = 0;
      if (freeSlots() < count) return false;
    }
    for (int n = b + 1; n < a; ++n) {
      uint16_t v = static_cast<uint16_t>(n);
      if (v == 0) continue;  // never a sequence number
      for (uint16_t& g : S.Gaps)
        if (g == 0) {
          g = v;
          break;
        }
    }
    S.HighestSeq = static_cast<uint16_t>(a);
    return true;
  }
  if (a == b) return false;
  for (uint16_t& g : S.Gaps)
    if (g == Seq) {
      g = 0;
      return true;
    }
  return false;
}
