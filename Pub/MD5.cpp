/*
 * Wraps the platform's MD5 routines and writes digests as hexadecimal text. A context goes through
 * MD5Init, then updates, then MD5Final, the order MD5HexOfBuffer follows.
 */
#include "Pub/MD5.h"

void MD5Init(TMD5Context& Context) { Md5Init(Context); }

void MD5Update(TMD5Context& Context, const void* Bytes, size_t Count) { Md5Update(Context, Bytes, Count); }

void MD5Final(TMD5Context& Context, TMD5Digest& Digest) { Md5Final(Context, Digest.data()); }

AnsiString MD5HexOfDigest(const TMD5Digest& Digest) {
  static const char digits[] = "0123456789ABCDEF";
  AnsiString r;
  for (uint8_t b : Digest) {
    // High half first: 0x3F gives "3", then "F".
    r += digits[b >> 4];
    r += digits[b & 15];
  }
  return r;
}

AnsiString MD5HexOfBuffer(const void* Buffer, size_t Length) {
  TMD5Context c;
  TMD5Digest d;
  MD5Init(c);
  MD5Update(c, Buffer, Length);
  MD5Final(c, d);
  return MD5HexOfDigest(d);
}

AnsiString MD5HexOfString(const AnsiString& Text) { return MD5HexOfBuffer(Text.data(), Text.size()); }
