/*
 * Computes SHA-1 over data given in pieces of any size: Update collects bytes into a 64-byte
 * block, Transform folds each full block into the five chaining words, and Final pads, returns the
 * words and resets. The free functions wrap this for a single buffer or text and write the words
 * out as bytes or hex digits, high end first.
 */
#include "Pub/SHA1.h"

#include <cstring>

#include "platform/rtl/StrUtils.h"

namespace {
// c must be 1 to 31, because a shift by 32 is undefined.
uint32_t Rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

TSHA1::TSHA1() { Reset(); }

void TSHA1::Reset() {
  FH[0] = 0x67452301;
  FH[1] = 0xEFCDAB89;
  FH[2] = 0x98BADCFE;
  FH[3] = 0x10325476;
  FH[4] = 0xC3D2E1F0;
  FUsed = 0;
  FLength = 0;
  std::memset(FBlock, 0, sizeof FBlock);
}

void TSHA1::Update(const void* Buffer, size_t Length) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  FLength += Length;
  while (Length > 0) {
    size_t take = 64 - FUsed < Length ? 64 - FUsed : Length;
    std::memcpy(FBlock + FUsed, p, take);
    FUsed += take;
    p += take;
    Length -= take;
    if (FUsed == 64) {
      Transform();
      FUsed = 0;
    }
  }
}

TSHA1Digest TSHA1::Final() {
  // Taken before the padding, since Update adds the padding bytes to FLength too.
  uint64_t bits = FLength * 8;
  static const uint8_t pad[64] = {0x80};
  // Fills up to byte 56, leaving 8 for the length: with 3 bytes used it adds 53; with 60 used it
  // adds 60, completing this block and 56 bytes of the next.
  Update(pad, FUsed < 56 ? 56 - FUsed : 120 - FUsed);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(len, 8);
  TSHA1Digest d{FH[0], FH[1], FH[2], FH[3], FH[4]};
  Reset();
  return d;
}

void TSHA1::Transform() {
  for (int i = 0; i < 16; ++i)
    FW[i] = (static_cast<uint32_t>(FBlock[i * 4]) << 24) | (FBlock[i * 4 + 1] << 16) | (FBlock[i * 4 + 2] << 8) |
            FBlock[i * 4 + 3];
  for (int i = 16; i < 80; ++i) FW[i] = Rol(FW[i - 3] ^ FW[i - 8] ^ FW[i - 14] ^ FW[i - 16], 1);
  uint32_t a = FH[0], b = FH[1], c = FH[2], d = FH[3], e = FH[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f;
    if (i < 20) f = (b & c) | (~b & d);
    else if (i < 40) f = b ^ c ^ d;
    else if (i < 60) f = (b & c) | (b & d) | (c & d);
    else f = b ^ c ^ d;
    // i / 20 picks one constant for each of the four groups of 20 rounds.
    uint32_t t = Rol(a, 5) + f + e + FK[i / 20] + FW[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  FH[0] += a;
  FH[1] += b;
  FH[2] += c;
  FH[3] += d;
  FH[4] += e;
}

TSHA1Digest SHA1Digest(const void* Buffer, size_t Length) {
  TSHA1 s;
  s.Update(Buffer, Length);
  return s.Final();
}

TSHA1Digest SHA1Digest(const RawByteString& Text) { return SHA1Digest(Text.data(), Text.size()); }

RawByteString SHA1DigestBytes(const TSHA1Digest& Digest) {
  RawByteString r;
  for (uint32_t w : Digest)
    for (int s = 24; s >= 0; s -= 8) r += static_cast<char>((w >> s) & 0xFF);
  return r;
}

AnsiString SHA1DigestHex(const TSHA1Digest& Digest) {
  static const char digits[] = "0123456789abcdef";
  AnsiString r;
  for (uint32_t w : Digest)
    for (int s = 28; s >= 0; s -= 4) r += digits[(w >> s) & 15];
  return r;
}

AnsiString SHA1HexOfText(const WideString& Text) { return SHA1DigestHex(SHA1Digest(WideToUtf8(Text))); }
