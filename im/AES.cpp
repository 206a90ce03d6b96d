/*
 * Encrypts and decrypts strings with AES-128 through OpenSSL's EVP interface. Both directions meet
 * in Crypt, which expects whole 16-byte blocks and gives back as many bytes as it took. The
 * encrypting side fills up the text and puts the length in front; the decrypting side steps over
 * that prefix and removes the filling only by trimming. The wide-string functions convert to or
 * from bytes and leave the rest to the byte-string ones.
 */
#include "im/AES.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

// One context per thread and direction, kept while the key stays the same:
// ECB keeps no state between whole blocks, so a context serves any number of
// calls without being set up again.
struct TCipherCache {
  EVP_CIPHER* Cipher = nullptr;
  EVP_CIPHER_CTX* Ctx[2] = {nullptr, nullptr};
  uint8_t Key[2][16];
  bool Ready[2] = {false, false};
  ~TCipherCache() {
    for (auto* c : Ctx) EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(Cipher);
  }
};

AnsiString Crypt(const uint8_t* In, size_t Count, const AnsiString& Key, bool Encrypt) {
  thread_local TCipherCache cache;
  uint8_t key[16] = {};
  std::memcpy(key, Key.data(), std::min<size_t>(Key.size(), 16));
  int d = Encrypt ? 1 : 0;
  if (!cache.Cipher) cache.Cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  if (!cache.Ctx[d]) cache.Ctx[d] = EVP_CIPHER_CTX_new();
  if (!cache.Cipher || !cache.Ctx[d]) throw EAESError(u"AES cipher unavailable");
  // The filled-up key is compared, not the caller's string. A failed set-up clears Ready, so the
  // next call tries again instead of using a half-made context.
  if (!cache.Ready[d] || std::memcmp(cache.Key[d], key, 16) != 0) {
    if (EVP_CipherInit_ex(cache.Ctx[d], cache.Cipher, nullptr, key, nullptr, d) != 1) {
      cache.Ready[d] = false;
      throw EAESError(u"AES cipher unavailable");
    }
    // With padding on, OpenSSL would hold back the last block when decrypting until a final call,
    // and none is made here.
    EVP_CIPHER_CTX_set_padding(cache.Ctx[d], 0);
    std::memcpy(cache.Key[d], key, 16);
    cache.Ready[d] = true;
  }
  AnsiString out(Count, '\0');
  int n = 0;
  if (Count > 0 &&
      EVP_CipherUpdate(cache.Ctx[d], reinterpret_cast<uint8_t*>(out.data()), &n, In, static_cast<int>(Count)) != 1)
    throw EAESError(u"AES cipher failed");
  return out;
}

const char kHex[] = "0123456789ABCDEF";

AnsiString ToHex(const AnsiString& Bytes) {
  AnsiString out;
  out.reserve(Bytes.size() * 2);
  for (unsigned char c : Bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// An odd last digit is ignored: "4A7" gives the single byte 0x4A.
AnsiString FromHex(const AnsiString& Text) {
  AnsiString out;
  for (size_t i = 0; i + 1 < Text.size(); i += 2) {
    int a = HexDigit(Text[i]), b = HexDigit(Text[i + 1]);
    if (a < 0 || b < 0) break;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

}  // namespace

AnsiString AESEncryptString(const AnsiString& Data, const AnsiString& Key, bool Hex) {
  if (Data.empty()) return AnsiString();
  // Rounds up to whole blocks: 17 bytes become 32, while 16 stay 16 with no extra block.
  size_t padded = (Data.size() + 15) / 16 * 16;
  AnsiString plain = Data;
  plain.resize(padded, '\0');
  AnsiString out(4, '\0');
  uint32_t len = static_cast<uint32_t>(Data.size());
  // Lowest byte first: a length of 300 (0x12C) is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(len >> (8 * i));
  out += Crypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), Key, true);
  return Hex ? ToHex(out) : out;
}

AnsiString AESDecryptString(const AnsiString& Data, const AnsiString& Key, bool Hex, bool Trim) {
  AnsiString bytes = Hex ? FromHex(Data) : Data;
  if (bytes.size() <= 4) return AnsiString();
  size_t n = bytes.size() - 4;
  if (n % 16) throw EAESError(u"Invalid buffer size for decryption");
  AnsiString out = Crypt(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, n, Key, false);
  if (Trim)
    while (!out.empty() && static_cast<unsigned char>(out.back()) <= 32) out.pop_back();
  return out;
}

AnsiString AESEncryptWideString(const WideString& Text, const AnsiString& Key, bool Hex) {
  AnsiString bytes(Text.size() * 2, '\0');
  for (size_t i = 0; i < Text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(Text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(Text[i] >> 8);
  }
  return AESEncryptString(bytes, Key, Hex);
}

WideString AESDecryptWideString(const AnsiString& Data, const AnsiString& Key, bool Hex) {
  // Trim must be off here. "A" is the bytes 41 00, and trimming bytes would take the 00 and leave
  // half a character, which the loop below would drop.
  AnsiString bytes = AESDecryptString(Data, Key, Hex, false);
  WideString out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  while (!out.empty() && out.back() <= 32) out.pop_back();
  return out;
}
