// The system's cryptographic service, as far as the program uses it: one
// provider type (PROV_RSA_FULL) with key containers, MD5 hashes, RC4 keys
// derived from a hash, stream encryption and decryption, and random bytes.
//
// Key containers live for the process: a context asked for without flags
// fails with NTE_BAD_KEYSET until it was made once with CRYPT_NEWKEYSET, as
// for a user whose container does not exist yet; CRYPT_VERIFYCONTEXT needs
// none.  Only the default provider (Provider null) is offered.
//
// CryptDeriveKey (CALG_RC4): the key length in bits is the high word of Flags
// (0: 128), 40 to 128 in steps of 8; the key is the first bytes of the hash
// value, without salt.  The hash is finished by it (and by reading
// HP_HASHVAL): later CryptHashData calls fail with NTE_BAD_HASH_STATE.
// CryptEncrypt and CryptDecrypt run the key's RC4 stream on from call to call;
// a call with Final set ends the message and the next call starts the stream
// afresh.  Handles are entries of the runtime's handle table.
#pragma once

#include "platform/rtl/Handles.h"
#include "platform/rtl/RtlTypes.h"

using HCRYPTPROV = uintptr_t;
using HCRYPTKEY = uintptr_t;
using HCRYPTHASH = uintptr_t;
using ALG_ID = uint32_t;

enum : DWORD {
  PROV_RSA_FULL = 1,
  CRYPT_NEWKEYSET = 0x00000008,
  CRYPT_DELETEKEYSET = 0x00000010,
  CRYPT_MACHINE_KEYSET = 0x00000020,
  CRYPT_SILENT = 0x00000040,
  CRYPT_VERIFYCONTEXT = 0xF0000000u,
  CRYPT_EXPORTABLE = 0x00000001,
  CRYPT_NO_SALT = 0x00000010,
  HP_ALGID = 1,
  HP_HASHVAL = 2,
  HP_HASHSIZE = 4,
};

enum : ALG_ID {
  CALG_MD5 = 0x00008003,
  CALG_RC4 = 0x00006801,
};

struct BLOBHEADER {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};
static_assert(sizeof(BLOBHEADER) == 8);
enum : BYTE { PLAINTEXTKEYBLOB = 0x8, CUR_BLOB_VERSION = 2 };

// Errors of the service (set as the last error).
enum : DWORD {
  NTE_BAD_UID = 0x80090001u,
  NTE_BAD_HASH = 0x80090002u,
  NTE_BAD_KEY = 0x80090003u,
  NTE_BAD_LEN = 0x80090004u,
  NTE_BAD_ALGID = 0x80090008u,
  NTE_BAD_TYPE = 0x8009000Au,
  NTE_BAD_FLAGS = 0x80090009u,
  NTE_BAD_HASH_STATE = 0x8009000Cu,
  NTE_EXISTS = 0x8009000Fu,
  NTE_BAD_PROV_TYPE = 0x80090014u,
  NTE_BAD_KEYSET = 0x80090016u,
  NTE_KEYSET_NOT_DEF = 0x80090019u,
};

BOOL CryptAcquireContextW(HCRYPTPROV* Prov, const WideChar* Container, const WideChar* Provider, DWORD ProvType,
                          DWORD Flags);
BOOL CryptAcquireContextA(HCRYPTPROV* Prov, const char* Container, const char* Provider, DWORD ProvType,
                          DWORD Flags);
BOOL CryptReleaseContext(HCRYPTPROV Prov, DWORD Flags);
// Key must be 0 (no keyed hashes).
BOOL CryptCreateHash(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTKEY Key, DWORD Flags, HCRYPTHASH* Hash);
BOOL CryptHashData(HCRYPTHASH Hash, const BYTE* Data, DWORD DataLen, DWORD Flags);
// Data null: DataLen receives the size needed.
BOOL CryptGetHashParam(HCRYPTHASH Hash, DWORD Param, BYTE* Data, DWORD* DataLen, DWORD Flags);
BOOL CryptDestroyHash(HCRYPTHASH Hash);
BOOL CryptDeriveKey(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTHASH BaseData, DWORD Flags, HCRYPTKEY* Key);
// A PLAINTEXTKEYBLOB of an RC4 key: BLOBHEADER, the key length in bytes
// (5 to 16) as a DWORD, the key bytes.
BOOL CryptImportKey(HCRYPTPROV Prov, const BYTE* Data, DWORD DataLen, HCRYPTKEY PubKey, DWORD Flags,
                    HCRYPTKEY* Key);
BOOL CryptDestroyKey(HCRYPTKEY Key);
// In place; a stream cipher keeps the length.  Hash, when given, takes the
// plain text.  Data null: DataLen is left as the size needed.
BOOL CryptEncrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, BYTE* Data, DWORD* DataLen,
                  DWORD BufLen);
BOOL CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, BYTE* Data, DWORD* DataLen);
// From the kernel's random source.
BOOL CryptGenRandom(HCRYPTPROV Prov, DWORD Len, BYTE* Buffer);
