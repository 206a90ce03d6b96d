/*
 * Drives the CryptoAPI-style calls through whole handle lifetimes and compares their MD5 and RC4
 * results with published values. A provider context comes first, hashes and keys are made from it,
 * and they are destroyed before the context is released. Verify and ImportRc4 do the setup that
 * several tests need. Error codes are read straight after the failing call, since a later call may
 * replace them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/WinCrypt.h"

namespace {

// Writes the high half of a byte first, in lower case, so 0x0C gives "0c" and the result can be
// compared with a digest string.
std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    r += d[p[i] >> 4];
    r += d[p[i] & 15];
  }
  return r;
}

// Opens a context without a named key container, so there is no container to delete afterwards.
// The caller releases the handle.
HCRYPTPROV Verify() {
  HCRYPTPROV p = 0;
  EXPECT_TRUE(CryptAcquireContextW(&p, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  return p;
}

// Builds a plain-text key blob: the header, a four-byte key length, then the key bytes. With an
// eight-byte header, a five-byte key makes 17 bytes. The caller destroys the returned key.
HCRYPTKEY ImportRc4(HCRYPTPROV Prov, const std::vector<uint8_t>& Key) {
  std::vector<uint8_t> blob(sizeof(BLOBHEADER) + 4 + Key.size());
  BLOBHEADER h{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RC4};
  DWORD len = static_cast<DWORD>(Key.size());
  std::memcpy(blob.data(), &h, sizeof h);
  std::memcpy(blob.data() + sizeof h, &len, 4);
  std::memcpy(blob.data() + sizeof h + 4, Key.data(), Key.size());
  HCRYPTKEY k = 0;
  EXPECT_TRUE(CryptImportKey(Prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &k));
  return k;
}

}  // namespace

TEST(WinCrypt, KeyContainersAndTheNewKeySetRetry) {
  HCRYPTPROV p = 0;
  // The container must not exist yet at this point; the delete near the end of this sequence lets
  // the test run again.
  EXPECT_FALSE(CryptAcquireContextW(&p, u"fot-test", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&p, u"fot-test", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_TRUE(CryptReleaseContext(p, 0));
  EXPECT_FALSE(CryptReleaseContext(p, 0));  // already released
  // The name differs from the existing container only in case and still collides, so container
  // names ignore case.
  EXPECT_FALSE(CryptAcquireContextW(&p, u"FOT-TEST", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  // The 8-bit call opens the container that the wide call created, so both look in the same store.
  ASSERT_TRUE(CryptAcquireContextA(&p, "fot-test", nullptr, PROV_RSA_FULL, 0));
  EXPECT_TRUE(CryptReleaseContext(p, 0));
  // Deleting gives no context to release; the failing open after it proves that the container is
  // gone.
  EXPECT_TRUE(CryptAcquireContextW(&p, u"fot-test", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_FALSE(CryptAcquireContextW(&p, u"fot-test", nullptr, PROV_RSA_FULL, 0));

  EXPECT_FALSE(CryptAcquireContextW(&p, nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
  EXPECT_FALSE(CryptAcquireContextW(&p, nullptr, u"Some Other Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
}

TEST(WinCrypt, Md5HashesMatchRfc1321) {
  struct Case {
    const char* Text;
    const char* Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  HCRYPTPROV p = Verify();
  for (const auto& c : cases) {
    HCRYPTHASH h = 0;
    ASSERT_TRUE(CryptCreateHash(p, CALG_MD5, 0, 0, &h));
    // Fed in two pieces, so that the block buffer is crossed.
    size_t n = std::strlen(c.Text), half = n / 3;
    // For the 80-character text the pieces are 26 and 54 bytes, and the second one crosses the
    // 64-byte block boundary. For the empty and one-character texts n / 3 is 0, so a call with no
    // data must succeed too.
    EXPECT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>(c.Text), static_cast<DWORD>(half), 0));
    EXPECT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>(c.Text) + half, static_cast<DWORD>(n - half), 0));
    uint8_t v[16];
    DWORD len = 0;
    // A null buffer only asks for the size. The 16 stored in len is then the buffer size passed to
    // the next call.
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, nullptr, &len, 0));
    EXPECT_EQ(len, 16u);
    ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, v, &len, 0));
    EXPECT_EQ(Hex(v, 16), c.Digest) << c.Text;
    // A finished hash takes no more data.
    EXPECT_FALSE(CryptHashData(h, reinterpret_cast<const BYTE*>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    EXPECT_TRUE(CryptDestroyHash(h));
  }
  HCRYPTHASH h = 0;
  EXPECT_FALSE(CryptCreateHash(p, 0x8004, 0, 0, &h));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_TRUE(CryptReleaseContext(p, 0));
}

TEST(WinCrypt, Rc4MatchesPublishedVectors) {
  struct Case {
    std::vector<uint8_t> Key;
    std::string Plain;
    const char* Cipher;
  } cases[] = {
      // RFC 6229, key stream at offset 0 and 16 (zero plain text).
      {{1, 2, 3, 4, 5}, std::string(32, '\0'),
       "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, std::string(32, '\0'),
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
      {{'S', 'e', 'c', 'r', 'e', 't'}, "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
  };
  HCRYPTPROV p = Verify();
  for (const auto& c : cases) {
    HCRYPTKEY k = ImportRc4(p, c.Key);
    std::string data = c.Plain;
    // Two calls, the second final: one stream across them.
    DWORD first = 7, rest = static_cast<DWORD>(data.size()) - 7;
    // Encryption works in place, so d holds cipher text after the two calls. "Attack at dawn" is
    // split 7 and 7, the 32-byte texts 7 and 25.
    BYTE* d = reinterpret_cast<BYTE*>(data.data());
    // FALSE means that more data follows, so the key keeps its place in the stream. Starting again
    // at byte 7 would spoil the rest of the cipher text.
    ASSERT_TRUE(CryptEncrypt(k, 0, FALSE, 0, d, &first, first));
    ASSERT_TRUE(CryptEncrypt(k, 0, TRUE, 0, d + 7, &rest, rest));
    EXPECT_EQ(Hex(d, data.size()), c.Cipher);
    // After the final call the stream starts afresh: decryption gives the text.
    DWORD all = static_cast<DWORD>(data.size());
    // RC4 decrypts by applying the same key stream again, which works only from the stream's
    // beginning. Hence the reset by the final encrypt call matters here.
    ASSERT_TRUE(CryptDecrypt(k, 0, TRUE, 0, d, &all));
    EXPECT_EQ(data, c.Plain);
    EXPECT_TRUE(CryptDestroyKey(k));
  }
  EXPECT_TRUE(CryptReleaseContext(p, 0));
}

TEST(WinCrypt, DerivedRc4KeyIsTheMd5OfThePassword) {
  HCRYPTPROV p = Verify();
  HCRYPTHASH h = 0;
  ASSERT_TRUE(CryptCreateHash(p, CALG_MD5, 0, 0, &h));
  ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  HCRYPTKEY derived = 0;
  // The upper 16 bits of the flags give the key length in bits: 0x0021 is 33, which is not a whole
  // number of bytes, and 0x0080 below is 128, the full MD5 value.
  EXPECT_FALSE(CryptDeriveKey(p, CALG_RC4, h, 0x00210000, &derived));  // 33 bits
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  ASSERT_TRUE(CryptDeriveKey(p, CALG_RC4, h, 0x00800000, &derived));
  // The hash goes before the key is first used, so the derived key must not depend on it any more.
  EXPECT_TRUE(CryptDestroyHash(h));
  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72
  HCRYPTKEY imported = ImportRc4(p, {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d,
                                     0x28, 0xe1, 0x7f, 0x72});
  // Equal cipher text from equal plain text shows that both keys match, without reading either key
  // back.
  std::string a(40, 'x'), b = a;
  DWORD n = 40;
  ASSERT_TRUE(CryptEncrypt(derived, 0, TRUE, 0, reinterpret_cast<BYTE*>(a.data()), &n, 40));
  ASSERT_TRUE(CryptEncrypt(imported, 0, TRUE, 0, reinterpret_cast<BYTE*>(b.data()), &n, 40));
  EXPECT_EQ(a, b);
  // Without this, two calls that left the data unchanged would also pass.
  EXPECT_NE(a, std::string(40, 'x'));
  // A buffer smaller than the data is refused.
  EXPECT_FALSE(CryptEncrypt(derived, 0, TRUE, 0, reinterpret_cast<BYTE*>(a.data()), &n, 10));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_TRUE(CryptDestroyKey(derived));
  // A destroyed handle must be recognised as stale, and a provider handle must not pass for a key.
  EXPECT_FALSE(CryptDestroyKey(derived));
  EXPECT_TRUE(CryptDestroyKey(imported));
  EXPECT_FALSE(CryptDestroyKey(p));  // not a key
  uint8_t r1[16] = {}, r2[16] = {};
  EXPECT_TRUE(CryptGenRandom(p, 16, r1));
  EXPECT_TRUE(CryptGenRandom(p, 16, r2));
  // Two equal 16-byte random blocks would occur by chance once in 2^128 tries.
  EXPECT_NE(Hex(r1, 16), Hex(r2, 16));
  EXPECT_TRUE(CryptReleaseContext(p, 0));
}
