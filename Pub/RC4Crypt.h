// A string cipher over the system's cryptographic service: RC4 with a 128-bit
// key derived from the MD5 of a password text.  The login manager keeps the
// remembered password in the product ini file with it, as upper-case hex.
#pragma once

#include "platform/rtl/RtlTypes.h"

// Encrypt: Data's bytes, giving bytes, or with Hex two upper-case digits per
// byte.  Decrypt: Data's bytes, or with Hex the bytes its hexadecimal digits
// stand for (a digit left over at the end is ignored).  Never raises: when the
// service is missing or refuses a step the result is empty, or holds the steps
// done before the refusal; a bad digit also ends the work there.
AnsiString CryptRC4Text(const AnsiString& Data, const AnsiString& Password, bool Encrypt, DWORD ProviderType,
                        bool Hex);
