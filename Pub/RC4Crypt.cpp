/*
 * Derives an RC4 key from a password's MD5 and runs the data through it in steps of 16 bytes,
 * turning hex digits into bytes before decryption and bytes into digits after encryption. Each
 * step appends to the result at once, so a failure leaves the output of the earlier steps.
 * Provider, hash and key are released before the return.
 */
#include "Pub/RC4Crypt.h"

#include "platform/rtl/WinCrypt.h"

namespace {

constexpr DWORD kStep = 16;
// CryptDeriveKey takes the key length in bits from the upper 16 bits of its flags.
constexpr DWORD kKeyBits128 = 128u << 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

AnsiString CryptRC4Text(const AnsiString& Data, const AnsiString& Password, bool Encrypt, DWORD ProviderType,
                        bool Hex) {
  AnsiString result;
  HCRYPTPROV prov = 0;
  // The second attempt creates the key container that the first could not open.
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, ProviderType, 0) &&
      !CryptAcquireContextW(&prov, nullptr, nullptr, ProviderType, CRYPT_NEWKEYSET))
    return result;
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  bool ok = CryptCreateHash(prov, CALG_MD5, 0, 0, &hash);
  ok = ok && CryptHashData(hash, reinterpret_cast<const BYTE*>(Password.data()), static_cast<DWORD>(Password.size()), 0);
  ok = ok && CryptDeriveKey(prov, CALG_RC4, hash, kKeyBits128, &key);
  if (hash) CryptDestroyHash(hash);
  if (ok) {
    static const char digits[] = "0123456789ABCDEF";
    // Counts bytes, not digits: 7 hex digits give 3 bytes.
    size_t total = (!Encrypt && Hex) ? Data.size() / 2 : Data.size();
    for (size_t pos = 0; pos < total; pos += kStep) {
      DWORD n = static_cast<DWORD>(total - pos < kStep ? total - pos : kStep);
      // The last step, full or short, is flagged final; empty data makes no step at all.
      BOOL final = pos + n >= total;
      BYTE buf[kStep];
      bool good = true;
      if (!Encrypt && Hex) {
        for (DWORD i = 0; i < n && good; ++i) {
          int hi = HexDigit(Data[2 * (pos + i)]), lo = HexDigit(Data[2 * (pos + i) + 1]);
          good = hi >= 0 && lo >= 0;
          buf[i] = static_cast<BYTE>(hi << 4 | lo);
        }
      } else {
        for (DWORD i = 0; i < n; ++i) buf[i] = static_cast<BYTE>(Data[pos + i]);
      }
      DWORD len = n;
      if (!good || !(Encrypt ? CryptEncrypt(key, 0, final, 0, buf, &len, kStep)
                             : CryptDecrypt(key, 0, final, 0, buf, &len)))
        break;
      for (DWORD i = 0; i < len; ++i) {
        if (Encrypt && Hex) {
          result += digits[buf[i] >> 4];
          result += digits[buf[i] & 15];
        } else {
          result += static_cast<char>(buf[i]);
        }
      }
    }
    CryptDestroyKey(key);
  }
  CryptReleaseContext(prov, 0);
  return result;
}
