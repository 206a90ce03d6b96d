// The program's general utilities: URL form encoding and MD5 digests of files
// and streams.
#pragma once

#include <cstdint>

#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/Streams.h"

// Letters A-Z, a-z and digits stay; a blank becomes "+"; every other byte
// becomes "%" and two upper-case hexadecimal digits.
AnsiString URLEncode(const AnsiString& Text);
// The same with the bytes of AlsoPlain kept too, and a blank as "+" or as
// "%20".
AnsiString URLEncodeKeeping(const AnsiString& Text, const char* AlsoPlain, bool BlankAsPlus);
// "%" and two hexadecimal digits become that byte, "+" a blank, other bytes
// stay.  A broken escape (also one cut off at the end) raises EConvertError.
AnsiString URLDecode(const AnsiString& Text);

// MD5 of the file from its current position to its end; 32 upper-case
// hexadecimal digits.
AnsiString FileHandleMD5(HANDLE Handle);
// MD5 of the byte range From/Parts..To/Parts of a file of Size bytes (each end
// rounded half to even) when Parts > 0 and 0 < To - From < Parts, else of the
// whole file; the digest of no bytes when Size <= 0.
AnsiString FileHandleSliceMD5(HANDLE Handle, int64_t Size, int32_t From, int32_t To, int32_t Parts);
// The file opened for reading with writes denied; Size becomes its size.
// Empty text and Size untouched when it cannot be opened.
AnsiString FileMD5(const WideString& FileName, int64_t& Size);
AnsiString FileSliceMD5(const WideString& FileName, int64_t& Size, int32_t From, int32_t To, int32_t Parts);
// MD5 of the stream from its position to its end; Count = the bytes read.  The
// position is restored.
AnsiString StreamMD5(TStream* Stream, int64_t& Count);
