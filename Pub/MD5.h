// MD5 (RFC 1321): login data, request signatures, chat, transfers and album
// packages hash their texts with it.
#pragma once

#include <array>
#include <cstddef>

#include "platform/rtl/Md5.h"
#include "platform/rtl/RtlTypes.h"

// Four chaining words, the bit count and the block buffer.
using TMD5Context = TMd5State;

using TMD5Digest = std::array<uint8_t, 16>;

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Bytes, size_t Count);
// Writes the digest and clears the context.
void MD5Final(TMD5Context& Context, TMD5Digest& Digest);

// 32 upper-case hexadecimal digits.
AnsiString MD5HexOfDigest(const TMD5Digest& Digest);
AnsiString MD5HexOfBuffer(const void* Buffer, size_t Length);
// The text's 8-bit bytes (GBK for Chinese text), not UTF-8.
AnsiString MD5HexOfString(const AnsiString& Text);
