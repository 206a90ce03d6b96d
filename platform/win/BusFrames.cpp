// Bus frames: the header and the reader that cuts a byte stream into frames.
// Apart from the bus itself, so that the fuzz target takes only these.
#include <string>

#include "platform/win/Bus.h"

namespace fotwin::bus {

namespace {

void Put16(std::vector<uint8_t>& B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
uint16_t Get16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
uint32_t Get32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}

}  // namespace

// ---- frames -----------------------------------------------------------------------

bool ParseHeader(const uint8_t* P, THeader& Out, std::string& Why) {
  // The caller must have HeaderSize bytes ready, as no size is passed in.
  if (Get32(P) != FrameMagic) {
    Why = "not a bus frame (bad magic)";
    return false;
  }
  Out.Length = Get32(P + 4);
  Out.Kind = Get16(P + 8);
  Out.Serial = Get32(P + 12);
  Out.ReplyTo = Get32(P + 16);
  // Checked on the header alone, before the body has arrived, so a false length cannot make the
  // reader collect more than the limit.
  if (Out.Length > MaxFrameBody) {
    Why = "a bus frame of " + std::to_string(Out.Length) + " bytes is over the limit of " +
          std::to_string(MaxFrameBody);
    return false;
  }
  // This also keeps kindClosed (0xFFFF) off the wire, so a peer cannot fake the end of a
  // connection.
  if (Out.Kind == 0 || Out.Kind > kindLast) {
    Why = "a bus frame of unknown kind " + std::to_string(Out.Kind);
    return false;
  }
  if (Get16(P + 10) != 0) {
    Why = "a bus frame with reserved bits set";
    return false;
  }
  return true;
}

std::vector<uint8_t> EncodeFrame(uint16_t Kind, uint32_t Serial, uint32_t ReplyTo, const std::vector<uint8_t>& Body) {
  std::vector<uint8_t> b;
  b.reserve(HeaderSize + Body.size());
  Put32(b, FrameMagic);
  Put32(b, static_cast<uint32_t>(Body.size()));
  Put16(b, Kind);
  Put16(b, 0);
  Put32(b, Serial);
  Put32(b, ReplyTo);
  b.insert(b.end(), Body.begin(), Body.end());
  return b;
}

bool TFrameReader::Feed(const uint8_t* Bytes, size_t Size, std::string& Why) {
  // Whatever an earlier call left incomplete is in front, so frames may be split anywhere.
  FBuffer.insert(FBuffer.end(), Bytes, Bytes + Size);
  size_t at = 0;
  bool ok = true;
  while (FBuffer.size() - at >= HeaderSize) {
    THeader h;
    if (!ParseHeader(FBuffer.data() + at, h, Why)) {
      ok = false;
      break;
    }
    // The body is not all here: the header stays buffered and is parsed again next time. Given 50
    // bytes that begin with a 28-byte frame, that frame is taken and the other 22 wait.
    if (FBuffer.size() - at - HeaderSize < h.Length) break;
    TFrame f;
    f.Kind = h.Kind;
    f.Serial = h.Serial;
    f.ReplyTo = h.ReplyTo;
    const uint8_t* body = FBuffer.data() + at + HeaderSize;
    f.Body.assign(body, body + h.Length);
    FFrames.push_back(std::move(f));
    at += HeaderSize + h.Length;
  }
  // Removed in one go after the loop, not once per frame. After a bad header everything goes,
  // since there is no telling where the next frame would start.
  FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(ok ? at : FBuffer.size()));
  return ok;
}

std::vector<TFrame> TFrameReader::Take() {
  std::vector<TFrame> out;
  // The swap leaves FFrames empty, so a frame is handed out once.
  out.swap(FFrames);
  return out;
}

}  // namespace fotwin::bus
