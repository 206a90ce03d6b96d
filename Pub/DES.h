// DES (FIPS 46-3): the upload verification turns a hexadecimal text from the
// service back into a plain text with it.
#pragma once

#include <cstdint>

#include "platform/rtl/RtlTypes.h"

// Sixteen 48-bit subkeys.  Every call makes its own, so that calls on
// several threads cannot disturb each other.
struct TDESKeySchedule {
  uint64_t SubKeys[16];
};

// Key: 8 bytes; the parity bits are ignored.
void DESMakeKeySchedule(const uint8_t Key[8], TDESKeySchedule& Schedule);
// One 8-byte block, encrypted or decrypted.
void DESCryptBlock(const TDESKeySchedule& Schedule, const uint8_t In[8], uint8_t Out[8], bool Decrypt);

// Reads HexText (0-9, A-F, a-f; a single digit left at the end is ignored) into
// bytes, pads Key with zero bytes to 8 and takes its first 8, decrypts every
// complete 8-byte block in ECB mode (an incomplete last block is dropped) and
// removes zero bytes from the end.  Another character raises Exception
// "Error: not a Hex String".
AnsiString DESDecryptHex(const AnsiString& HexText, const AnsiString& Key);
