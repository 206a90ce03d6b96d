// The body of a DDE frame on the IPC bus, as the DDE library writes and
// reads it.  Every body has one layout (little endian): op (1), flags (1),
// 2 zero bytes, the conversation it is for (8; for an initiate the
// initiator's own), the sender's conversation (8), format (4), status (4),
// two texts (each a 16-bit length in UTF-16 units, at most MaxName, and the
// units) and the data (a byte telling whether there is any, a 32-bit length
// and the bytes).  A body that breaks this layout in any way is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/RtlTypes.h"

namespace fotwin::dde {

enum TOp : uint8_t {
  opInitiate = 1,
  opInitiateAck,
  opTerminate,
  opRequest,
  opPoke,
  opExecute,
  opAdvStart,
  opAdvStop,
  opAdvData,
  opReply,
  opLast = opReply,
};

constexpr size_t MaxName = 255;

struct TMsg {
  uint8_t Op = 0;
  uint8_t Flags = 0;
  uint64_t Conv = 0;
  uint64_t From = 0;
  uint32_t Fmt = 0;
  uint32_t Status = 0;
  WideString S1, S2;
  bool HasData = false;
  std::vector<uint8_t> Data;
};

// Texts longer than MaxName are cut.
std::vector<uint8_t> Encode(const TMsg& M);
// False for a body that breaks the layout.
bool Decode(const uint8_t* Bytes, size_t Size, TMsg& M);
inline bool Decode(const std::vector<uint8_t>& Body, TMsg& M) { return Decode(Body.data(), Body.size(), M); }

}  // namespace fotwin::dde
