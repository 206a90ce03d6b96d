// Basic types of the runtime: the text kinds and the fixed-size integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using WideChar = char16_t;
using WideString = std::u16string;      // UTF-16 text
using AnsiString = std::string;         // 8-bit text in the system code page (GBK)
using UTF8String = std::string;         // UTF-8 text
using RawByteString = std::string;      // bytes
using TBytes = std::vector<uint8_t>;

using Integer = int32_t;
using Cardinal = uint32_t;
using Word = uint16_t;
using Byte = uint8_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using Boolean = bool;

// Windows scalar types used across the platform layer.
using BOOL = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HANDLE = void*;
using THandle = HANDLE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Fixed text of the system code page.  Everything 8-bit in the program is GBK.
constexpr uint32_t CP_ACP_GBK = 936;
