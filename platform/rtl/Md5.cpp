/*
 * Turns a byte stream of any length into a 16-byte MD5 digest, piece by piece. Md5Init loads the
 * start values, Md5Update may then run as often as needed, and Md5Final closes the message; the
 * three share nothing but the caller's TMd5State. Transform mixes one 64-byte block into the four
 * state words, and input that does not fill a block waits in Buffer for the next call. BitCount
 * records the length and also tells how much of Buffer is in use.
 */
#include "platform/rtl/Md5.h"

#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// A count of 0 or 32 would shift a 32-bit value by its full width, which is undefined; the steps
// below pass 4 to 23.
inline uint32_t Rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// The 64 steps written out (RFC 1321's order), so the compiler keeps the
// state in registers: the table-driven loop with a branch per step runs at
// half the speed, and digests of whole files are on the user's path.
void Transform(uint32_t State[4], const uint8_t Block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Le32(Block + i * 4);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
// Each step takes the next K through i++, so moving or dropping a step shifts the constants of
// those after it.
#define FOT_MD5_STEP(f, w, x, y, z, k, s) w = x + Rol(w + f(x, y, z) + m[k] + K[i++], s)
// Takes the bit of y where x is 1 and the bit of z where x is 0.
#define FOT_MD5_F(x, y, z) (z ^ (x & (y ^ z)))
#define FOT_MD5_G(x, y, z) (y ^ (z & (x ^ y)))
#define FOT_MD5_H(x, y, z) (x ^ y ^ z)
#define FOT_MD5_I(x, y, z) (y ^ (x | ~z))
  int i = 0;
  for (int r = 0; r < 4; ++r) {
    const int k = r * 4;
    FOT_MD5_STEP(FOT_MD5_F, a, b, c, d, k, 7);
    FOT_MD5_STEP(FOT_MD5_F, d, a, b, c, k + 1, 12);
    FOT_MD5_STEP(FOT_MD5_F, c, d, a, b, k + 2, 17);
    FOT_MD5_STEP(FOT_MD5_F, b, c, d, a, k + 3, 22);
  }
  for (int r = 0; r < 4; ++r) {
    const int k = r * 4;
    // For r = 0 this reads words 1, 6, 11 and 0; over the round each of the 16 words is used once.
    FOT_MD5_STEP(FOT_MD5_G, a, b, c, d, (k * 5 + 1) % 16, 5);
    FOT_MD5_STEP(FOT_MD5_G, d, a, b, c, ((k + 1) * 5 + 1) % 16, 9);
    FOT_MD5_STEP(FOT_MD5_G, c, d, a, b, ((k + 2) * 5 + 1) % 16, 14);
    FOT_MD5_STEP(FOT_MD5_G, b, c, d, a, ((k + 3) * 5 + 1) % 16, 20);
  }
  for (int r = 0; r < 4; ++r) {
    const int k = r * 4;
    FOT_MD5_STEP(FOT_MD5_H, a, b, c, d, (k * 3 + 5) % 16, 4);
    FOT_MD5_STEP(FOT_MD5_H, d, a, b, c, ((k + 1) * 3 + 5) % 16, 11);
    FOT_MD5_STEP(FOT_MD5_H, c, d, a, b, ((k + 2) * 3 + 5) % 16, 16);
    FOT_MD5_STEP(FOT_MD5_H, b, c, d, a, ((k + 3) * 3 + 5) % 16, 23);
  }
  for (int r = 0; r < 4; ++r) {
    const int k = r * 4;
    FOT_MD5_STEP(FOT_MD5_I, a, b, c, d, (k * 7) % 16, 6);
    FOT_MD5_STEP(FOT_MD5_I, d, a, b, c, ((k + 1) * 7) % 16, 10);
    FOT_MD5_STEP(FOT_MD5_I, c, d, a, b, ((k + 2) * 7) % 16, 15);
    FOT_MD5_STEP(FOT_MD5_I, b, c, d, a, ((k + 3) * 7) % 16, 21);
  }
#undef FOT_MD5_STEP
#undef FOT_MD5_F
#undef FOT_MD5_G
#undef FOT_MD5_H
#undef FOT_MD5_I
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

}  // namespace

void Md5Init(TMd5State& Context) {
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
  Context.BitCount = 0;
  std::memset(Context.Buffer, 0, sizeof Context.Buffer);
}

void Md5Update(TMd5State& Context, const void* Bytes, size_t Count) {
  const uint8_t* p = static_cast<const uint8_t*>(Bytes);
  // Must be read before BitCount grows: after 70 bytes BitCount is 560, so used is 6.
  size_t used = static_cast<size_t>((Context.BitCount / 8) % 64);
  Context.BitCount += static_cast<uint64_t>(Count) * 8;
  // whole blocks straight from the input
  if (used == 0)
    while (Count >= 64) {
      Transform(Context.State, p);
      p += 64;
      Count -= 64;
    }
  while (Count > 0) {
    size_t take = 64 - used < Count ? 64 - used : Count;
    std::memcpy(Context.Buffer + used, p, take);
    used += take;
    p += take;
    Count -= take;
    if (used == 64) {
      Transform(Context.State, Context.Buffer);
      used = 0;
    }
  }
}

void Md5Final(TMd5State& Context, uint8_t Digest[16]) {
  // Saved first, because the padding also goes through Md5Update and raises BitCount, while the
  // length field must hold the message alone.
  uint64_t bits = Context.BitCount;
  size_t used = static_cast<size_t>((bits / 8) % 64);
  static const uint8_t pad[64] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With used = 3 it adds 53;
  // with used = 60 it adds 60 and spills into one more block.
  Md5Update(Context, pad, used < 56 ? 56 - used : 120 - used);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
  Md5Update(Context, len, 8);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) Digest[i * 4 + b] = static_cast<uint8_t>(Context.State[i] >> (8 * b));
  std::memset(&Context, 0, sizeof Context);
}

