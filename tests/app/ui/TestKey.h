// An Ed25519 key pair made for the test run; only the public half is handed
// to the code under test.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

// A key pair made for the test run; only the public half leaves it.
class TestKey {
public:
  TestKey() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &FKey);
    EVP_PKEY_CTX_free(c);
  }
  ~TestKey() { EVP_PKEY_free(FKey); }
  std::string PublicHex() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(FKey, raw, &n);
    std::string hex;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", raw[i]);
      hex += b;
    }
    return hex;
  }
  std::string Sign(const std::string& Data) const {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestSignInit(c, nullptr, nullptr, nullptr, FKey);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSign(c, sig, &n, reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
    EVP_MD_CTX_free(c);
    return std::string(reinterpret_cast<char*>(sig), n);
  }

private:
  EVP_PKEY* FKey = nullptr;
};
