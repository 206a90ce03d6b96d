// MD5 (RFC 1321), the one implementation of the process: the program's own
// digest routines and the cryptographic service stand-in both use it.
#pragma once

#include <cstddef>
#include <cstdint>

struct TMd5State {
  uint32_t State[4];
  uint64_t BitCount;
  uint8_t Buffer[64];
};

void Md5Init(TMd5State& Context);
void Md5Update(TMd5State& Context, const void* Bytes, size_t Count);
// Writes the digest and clears the state.
void Md5Final(TMd5State& Context, uint8_t Digest[16]);
