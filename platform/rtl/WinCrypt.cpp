/*
 * Answers the Crypt calls with MD5 and RC4 run in process, behind handles kept in the runtime's
 * handle table. A caller acquires a context first, because creating a hash, making a key and
 * drawing random bytes look that handle up; hashing and encryption go by hash or key handle alone.
 * Data is fed into a hash, its finished value can become an RC4 key, and the shared Crypt helper
 * runs that key over a buffer in place. Each hash and key has its own mutex, while container names
 * sit in one process-wide set under ContainerLock.
 */
#include "platform/rtl/WinCrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/rtl/Md5.h"
#include "platform/rtl/StrUtils.h"

namespace {

// MD5 state of a hash object, over the runtime's one implementation.
class TMd5 {
public:
  TMd5() { Md5Init(FState); }
  void Update(const uint8_t* p, size_t n) { Md5Update(FState, p, n); }
  void Final(uint8_t Out[16]) { Md5Final(FState, Out); }

private:
  TMd5State FState;
};

// ---- RC4 ------------------------------------------------------------------------

class TRc4 {
public:
  // Len must be 1 to 16, as nothing here checks it against FKey; both callers pass 5 to 16. The
  // key is kept because Restart needs it again when a message ends.
  void SetKey(const uint8_t* Key, size_t Len) {
    std::memcpy(FKey, Key, Len);
    FKeyLen = Len;
    Restart();
  }
  // Key schedule: permutes 0 to 255 under the key, which repeats through FKeyLen, so a 5-byte key
  // uses FKey[0] again at i = 5, 10 and so on. j is a byte, which gives the wrap modulo 256 the
  // algorithm needs.
  void Restart() {
    for (int i = 0; i < 256; ++i) FS[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      j = static_cast<uint8_t>(j + FS[i] + FKey[i % FKeyLen]);
      std::swap(FS[i], FS[j]);
    }
    FI = FJ = 0;
  }
  // XORs the stream over the data, so one routine both encrypts and decrypts. The state carries on
  // between calls: 10 bytes and then 6 come out the same as 16 at once.
  void Crypt(uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      FI = static_cast<uint8_t>(FI + 1);
      FJ = static_cast<uint8_t>(FJ + FS[FI]);
      std::swap(FS[FI], FS[FJ]);
      p[k] ^= FS[static_cast<uint8_t>(FS[FI] + FS[FJ])];
    }
  }

private:
  uint8_t FKey[16] = {};
  size_t FKeyLen = 1;
  uint8_t FS[256];
  uint8_t FI = 0, FJ = 0;
};

// ---- handle objects -------------------------------------------------------------

struct TProvObject : THandleObject {};

// Value means something only once Finished is true. Lock guards the other three members.
struct THashObject : THandleObject {
  std::mutex Lock;
  TMd5 Md5;
  bool Finished = false;
  uint8_t Value[16] = {};
  // May be called repeatedly: the first call closes the MD5 state, later ones leave Value as it
  // is. The caller holds Lock.
  void Finish() {
    if (!Finished) Md5.Final(Value);
    Finished = true;
  }
};

struct TKeyObject : THandleObject {
  std::mutex Lock;
  TRc4 Rc4;
};

std::mutex ContainerLock;
// Allocated once and not deleted, so the set stays usable while static objects are being
// destroyed. Callers hold ContainerLock.
std::set<WideString>& Containers() {
  static auto* s = new std::set<WideString>;
  return *s;
}

// The shared reference keeps the object alive for the caller even if another thread closes the
// handle meanwhile. A null result has already set Error.
template <class T>
std::shared_ptr<T> Lookup(uintptr_t H, DWORD Error) {
  auto obj = H ? LookupHandleAs<T>(reinterpret_cast<HANDLE>(H)) : nullptr;
  if (!obj) SetLastError(Error);
  return obj;
}

uintptr_t Register(std::shared_ptr<THandleObject> Obj) { return reinterpret_cast<uintptr_t>(RegisterHandle(Obj)); }

// IsKind stops, say, a hash handle from being closed as a key.
BOOL Destroy(uintptr_t H, DWORD Error, bool (*IsKind)(const std::shared_ptr<THandleObject>&)) {
  auto obj = H ? LookupHandle(reinterpret_cast<HANDLE>(H)) : nullptr;
  if (!obj || !IsKind(obj)) {
    SetLastError(Error);
    return FALSE;
  }
  CloseHandle(reinterpret_cast<HANDLE>(H));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The checks come before the cipher, so a call they refuse leaves data and key stream as they
// were. The hash takes plain text in both directions, which sets the order: hash first when
// encrypting, cipher first when decrypting. The two locks are taken one after the other, not
// nested, so they cannot deadlock.
BOOL Crypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, BYTE* Data, DWORD* DataLen, bool Encrypt) {
  auto key = Lookup<TKeyObject>(Key, NTE_BAD_KEY);
  if (!key) return FALSE;
  if (!DataLen || Flags != 0) {
    SetLastError(!DataLen ? DWORD(ERROR_INVALID_PARAMETER) : DWORD(NTE_BAD_FLAGS));
    return FALSE;
  }
  std::shared_ptr<THashObject> hash;
  if (Hash && !(hash = Lookup<THashObject>(Hash, NTE_BAD_HASH))) return FALSE;
  if (!Data) {  // the size needed: a stream cipher keeps the length
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (hash) {
    std::lock_guard<std::mutex> g(hash->Lock);
    if (hash->Finished) {
      SetLastError(NTE_BAD_HASH_STATE);
      return FALSE;
    }
    if (Encrypt) hash->Md5.Update(Data, *DataLen);
  }
  {
    std::lock_guard<std::mutex> g(key->Lock);
    key->Rc4.Crypt(Data, *DataLen);
    if (Final) key->Rc4.Restart();
  }
  if (hash && !Encrypt) {
    std::lock_guard<std::mutex> g(hash->Lock);
    hash->Md5.Update(Data, *DataLen);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* Prov, const WideChar* Container, const WideChar* Provider, DWORD ProvType,
                          DWORD Flags) {
  if (!Prov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Prov = 0;
  if (ProvType != PROV_RSA_FULL) {
    SetLastError(NTE_BAD_PROV_TYPE);
    return FALSE;
  }
  if (Provider && *Provider) {
    SetLastError(NTE_KEYSET_NOT_DEF);
    return FALSE;
  }
  // The two masked flags have no effect here. What remains must equal one action exactly:
  // CRYPT_NEWKEYSET with CRYPT_DELETEKEYSET (0x18) ends in NTE_BAD_FLAGS.
  DWORD action = Flags & ~(CRYPT_MACHINE_KEYSET | CRYPT_SILENT);
  // Upper-casing makes container names compare without regard to case; a null Container counts as
  // the empty name.
  WideString name = WideUpperCase(Container ? Container : u"");
  if (action == CRYPT_VERIFYCONTEXT) {
    *Prov = Register(std::make_shared<TProvObject>());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // Held across test and change, so two threads asking for the same new container cannot both
  // succeed.
  std::lock_guard<std::mutex> g(ContainerLock);
  auto& set = Containers();
  bool exists = set.count(name) != 0;
  switch (action) {
    case 0:
      if (!exists) {
        SetLastError(NTE_BAD_KEYSET);
        return FALSE;
      }
      break;
    case CRYPT_NEWKEYSET:
      if (exists) {
        SetLastError(NTE_EXISTS);
        return FALSE;
      }
      set.insert(name);
      break;
    case CRYPT_DELETEKEYSET:
      if (!exists) {
        SetLastError(NTE_BAD_KEYSET);
        return FALSE;
      }
      set.erase(name);
      SetLastError(ERROR_SUCCESS);
      return TRUE;  // no context comes back
    default:
      SetLastError(NTE_BAD_FLAGS);
      return FALSE;
  }
  *Prov = Register(std::make_shared<TProvObject>());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptAcquireContextA(HCRYPTPROV* Prov, const char* Container, const char* Provider, DWORD ProvType,
                          DWORD Flags) {
  WideString c = Container ? AnsiToWide(Container) : WideString();
  WideString p = Provider ? AnsiToWide(Provider) : WideString();
  return CryptAcquireContextW(Prov, Container ? c.c_str() : nullptr, Provider ? p.c_str() : nullptr, ProvType,
                              Flags);
}

BOOL CryptReleaseContext(HCRYPTPROV Prov, DWORD Flags) {
  if (Flags != 0) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  // Hashes and keys hold no reference to the provider object, so those made with it go on working
  // after the release.
  return Destroy(Prov, NTE_BAD_UID, [](const std::shared_ptr<THandleObject>& o) {
    return dynamic_cast<TProvObject*>(o.get()) != nullptr;
  });
}

BOOL CryptCreateHash(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTKEY Key, DWORD Flags, HCRYPTHASH* Hash) {
  // Zeroed before the checks, so a caller that overlooks a failure holds a handle later calls
  // reject.
  if (Hash) *Hash = 0;
  if (!Lookup<TProvObject>(Prov, NTE_BAD_UID)) return FALSE;
  if (!Hash) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Algid != CALG_MD5 || Key != 0) {
    SetLastError(Key != 0 ? DWORD(NTE_BAD_KEY) : DWORD(NTE_BAD_ALGID));
    return FALSE;
  }
  if (Flags != 0) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  *Hash = Register(std::make_shared<THashObject>());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH Hash, const BYTE* Data, DWORD DataLen, DWORD Flags) {
  auto hash = Lookup<THashObject>(Hash, NTE_BAD_HASH);
  if (!hash) return FALSE;
  if (!Data && DataLen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(hash->Lock);
  if (hash->Finished) {
    SetLastError(NTE_BAD_HASH_STATE);
    return FALSE;
  }
  if (DataLen) hash->Md5.Update(Data, DataLen);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH Hash, DWORD Param, BYTE* Data, DWORD* DataLen, DWORD Flags) {
  auto hash = Lookup<THashObject>(Hash, NTE_BAD_HASH);
  if (!hash) return FALSE;
  if (!DataLen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Filled first, so that the size query and the too-small case are handled once below: a 10-byte
  // buffer for HP_HASHVAL gives ERROR_MORE_DATA with DataLen set to 16.
  uint8_t out[16];
  DWORD size;
  switch (Param) {
    case HP_ALGID: {
      ALG_ID a = CALG_MD5;
      std::memcpy(out, &a, sizeof a);
      size = sizeof a;
      break;
    }
    case HP_HASHSIZE: {
      DWORD s = 16;
      std::memcpy(out, &s, sizeof s);
      size = sizeof s;
      break;
    }
    case HP_HASHVAL: {
      std::lock_guard<std::mutex> g(hash->Lock);
      // A size query must leave the hash open for more data, so it is finished only when a buffer
      // is given.
      if (Data) hash->Finish();
      std::memcpy(out, hash->Value, 16);
      size = 16;
      break;
    }
    default:
      SetLastError(NTE_BAD_FLAGS);
      return FALSE;
  }
  if (!Data) {
    *DataLen = size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (*DataLen < size) {
    *DataLen = size;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(Data, out, size);
  *DataLen = size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH Hash) {
  return Destroy(Hash, NTE_BAD_HASH, [](const std::shared_ptr<THandleObject>& o) {
    return dynamic_cast<THashObject*>(o.get()) != nullptr;
  });
}

BOOL CryptDeriveKey(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTHASH BaseData, DWORD Flags, HCRYPTKEY* Key) {
  if (Key) *Key = 0;
  if (!Lookup<TProvObject>(Prov, NTE_BAD_UID)) return FALSE;
  auto hash = Lookup<THashObject>(BaseData, NTE_BAD_HASH);
  if (!hash) return FALSE;
  if (!Key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Algid != CALG_RC4) {
    SetLastError(NTE_BAD_ALGID);
    return FALSE;
  }
  // Flags of 0x00280001 mean 40 bits and CRYPT_EXPORTABLE, so a 5-byte key. The limit of 128 bits
  // keeps SetKey within the 16 bytes of Value.
  DWORD bits = Flags >> 16;
  if (bits == 0) bits = 128;
  if (bits < 40 || bits > 128 || bits % 8 != 0 || (Flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT))) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  auto key = std::make_shared<TKeyObject>();
  {
    std::lock_guard<std::mutex> g(hash->Lock);
    hash->Finish();
    key->Rc4.SetKey(hash->Value, bits / 8);
  }
  *Key = Register(key);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV Prov, const BYTE* Data, DWORD DataLen, HCRYPTKEY PubKey, DWORD Flags,
                    HCRYPTKEY* Key) {
  if (Key) *Key = 0;
  if (!Lookup<TProvObject>(Prov, NTE_BAD_UID)) return FALSE;
  if (!Key || !Data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BLOBHEADER h;
  DWORD len = 0;
  // The 12 fixed bytes are checked first; otherwise the subtraction in the later length test would
  // wrap around for a short blob.
  if (DataLen < sizeof h + sizeof len) {
    SetLastError(NTE_BAD_LEN);
    return FALSE;
  }
  // Copied rather than cast, as Data may have any alignment.
  std::memcpy(&h, Data, sizeof h);
  std::memcpy(&len, Data + sizeof h, sizeof len);
  if (h.bType != PLAINTEXTKEYBLOB || PubKey != 0) {
    SetLastError(NTE_BAD_TYPE);
    return FALSE;
  }
  if (h.aiKeyAlg != CALG_RC4) {
    SetLastError(NTE_BAD_ALGID);
    return FALSE;
  }
  // len comes from the blob, so it is held against both the key store and the bytes present: a
  // 16-byte key needs a DataLen of at least 28. Surplus bytes are ignored.
  if (len < 5 || len > 16 || DataLen - sizeof h - sizeof len < len) {
    SetLastError(NTE_BAD_LEN);
    return FALSE;
  }
  auto key = std::make_shared<TKeyObject>();
  key->Rc4.SetKey(Data + sizeof h + sizeof len, len);
  *Key = Register(key);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY Key) {
  return Destroy(Key, NTE_BAD_KEY, [](const std::shared_ptr<THandleObject>& o) {
    return dynamic_cast<TKeyObject*>(o.get()) != nullptr;
  });
}

BOOL CryptEncrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, BYTE* Data, DWORD* DataLen,
                  DWORD BufLen) {
  // The output is as long as the input, so the input length is what has to fit.
  if (Data && DataLen && BufLen < *DataLen) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  return Crypt(Key, Hash, Final, Flags, Data, DataLen, true);
}

BOOL CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, BYTE* Data, DWORD* DataLen) {
  return Crypt(Key, Hash, Final, Flags, Data, DataLen, false);
}

BOOL CryptGenRandom(HCRYPTPROV Prov, DWORD Len, BYTE* Buffer) {
  if (!Lookup<TProvObject>(Prov, NTE_BAD_UID)) return FALSE;
  if (!Buffer && Len) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  while (done < Len) {
    // getrandom may deliver less than asked or be interrupted by a signal, hence the loop.
    ssize_t r = ::getrandom(Buffer + done, Len - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return FALSE;
    }
    done += static_cast<DWORD>(r);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
