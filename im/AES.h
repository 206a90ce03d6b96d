// AES-128 in ECB mode over strings: a 4-byte little-endian plaintext length,
// then the plaintext block by block, the last block filled with zeros; raw
// bytes or upper-case hex.  The key is the first 16 bytes of the key string,
// zero-filled when shorter.  The message store and the saved login
// password use it; it hides the text from a casual look, no more (ECB, a
// key built into the program).
#pragma once
#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/SysUtils.h"

FOT_DECLARE_EXCEPTION(EAESError, Exception);

// Empty data gives an empty result.
AnsiString AESEncryptString(const AnsiString& Data, const AnsiString& Key, bool Hex);
// The length prefix is skipped, not read.  Hex input stops at the first pair
// that is not two hex digits.  Trim removes trailing bytes of 32 or less.
// A cipher part that is not whole blocks raises EAESError
// "Invalid buffer size for decryption".
AnsiString AESDecryptString(const AnsiString& Data, const AnsiString& Key, bool Hex, bool Trim);
// The plaintext is the UTF-16LE bytes of the text.
AnsiString AESEncryptWideString(const WideString& Text, const AnsiString& Key, bool Hex);
// Trailing characters of 32 or less are removed; an odd last byte is dropped.
WideString AESDecryptWideString(const AnsiString& Data, const AnsiString& Key, bool Hex);
