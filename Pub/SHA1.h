// SHA-1 (FIPS 180-1): the digest of the XMPP client's authentication and of the
// group-chat code.
#pragma once

#include <array>
#include <cstddef>

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlTypes.h"

// The five chaining words of a finished digest, H0 first.
using TSHA1Digest = std::array<uint32_t, 5>;

class TSHA1 : public TObject {
public:
  TSHA1();
  void Reset();
  void Update(const void* Buffer, size_t Length);
  // The digest of everything given since the last reset; the object starts
  // over afterwards.
  TSHA1Digest Final();

private:
  void Transform();

  uint32_t FH[5];
  uint8_t FBlock[64];
  uint32_t FW[80];
  static constexpr uint32_t FK[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  size_t FUsed = 0;
  uint64_t FLength = 0;
};

TSHA1Digest SHA1Digest(const void* Buffer, size_t Length);
// The 8-bit form: the text's bytes.
TSHA1Digest SHA1Digest(const RawByteString& Text);
// The 20 bytes of a digest, most significant byte of H0 first.
RawByteString SHA1DigestBytes(const TSHA1Digest& Digest);
// 40 lower-case hexadecimal digits.
AnsiString SHA1DigestHex(const TSHA1Digest& Digest);
// SHA-1 of the UTF-8 encoding of Text, in 40 lower-case hexadecimal digits.
AnsiString SHA1HexOfText(const WideString& Text);
