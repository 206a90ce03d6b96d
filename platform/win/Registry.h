// The registry, kept in files.  HKEY_CURRENT_USER is the file user.reg in
// $XDG_CONFIG_HOME/Fotarin/ (~/.config when the variable is unset);
// HKEY_LOCAL_MACHINE is var/lib/fotarin/machine.reg under the machine root,
// "/" unless FOTARIN_MACHINE_ROOT names another.  HKEY_CLASSES_ROOT is the
// merged view of both hives' Software\Classes: a key is there when either
// has it, the user's values and names come first, and a change goes to the
// hive that has the key (the user's when both do); a new key goes to the
// machine's hive, or to the user's when the machine's cannot be written.
//
// Every call reads the file again when another process changed it, and every
// change is written at once: under a lock file, into a new file that then
// replaces the old one, so a reader never sees half a file.  A file that
// does not follow its format is never overwritten: every call on that hive
// fails with ERROR_REGISTRY_CORRUPT, and RegHiveError says what is wrong
// with which file.  The calls answer the system's error codes (LONG).
#pragma once

#include "platform/rtl/WinFiles.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000000)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000003)));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_NOTIFY = 0x0010;
inline constexpr DWORD KEY_CREATE_LINK = 0x0020;
inline constexpr DWORD KEY_WOW64_64KEY = 0x0100;
inline constexpr DWORD KEY_WOW64_32KEY = 0x0200;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD KEY_READ = 0x00020019;
inline constexpr DWORD KEY_WRITE = 0x00020006;
inline constexpr DWORD KEY_EXECUTE = 0x00020019;
inline constexpr DWORD KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Sub-key paths use "\" between names; a path may not begin with one.
LSTATUS RegCreateKeyExW(HKEY Key, const WideChar* SubKey, DWORD Reserved, WideChar* Class, DWORD Options,
                        REGSAM Desired, const void* Security, PHKEY Result, DWORD* Disposition);
LSTATUS RegOpenKeyExW(HKEY Key, const WideChar* SubKey, DWORD Options, REGSAM Desired, PHKEY Result);
// Data nullptr: *DataSize becomes the size.  A buffer too small gives
// ERROR_MORE_DATA with the size needed.  Name nullptr or "": the key's
// default value.
LSTATUS RegQueryValueExW(HKEY Key, const WideChar* ValueName, DWORD* Reserved, DWORD* Type, BYTE* Data,
                         DWORD* DataSize);
// The bytes are kept as given (a string's zero is the caller's to pass).
LSTATUS RegSetValueExW(HKEY Key, const WideChar* ValueName, DWORD Reserved, DWORD Type, const BYTE* Data,
                       DWORD DataSize);
// Only a key without sub-keys (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegDeleteKeyW(HKEY Key, const WideChar* SubKey);
// The key and everything below it (SubKey nullptr: everything below Key).
LSTATUS RegDeleteTreeW(HKEY Key, const WideChar* SubKey);
LSTATUS RegDeleteValueW(HKEY Key, const WideChar* ValueName);
// Sub-keys in the order of their names without regard to case; NameSize is
// the buffer's size in characters on the way in and the name's length
// without its zero on the way out.
LSTATUS RegEnumKeyExW(HKEY Key, DWORD Index, WideChar* Name, DWORD* NameSize, DWORD* Reserved, WideChar* Class,
                      DWORD* ClassSize, FILETIME* LastWriteTime);
// Values in the order they were made.
LSTATUS RegEnumValueW(HKEY Key, DWORD Index, WideChar* ValueName, DWORD* ValueNameSize, DWORD* Reserved,
                      DWORD* Type, BYTE* Data, DWORD* DataSize);
LSTATUS RegQueryInfoKeyW(HKEY Key, WideChar* Class, DWORD* ClassSize, DWORD* Reserved, DWORD* SubKeys,
                         DWORD* MaxSubKeyLen, DWORD* MaxClassLen, DWORD* Values, DWORD* MaxValueNameLen,
                         DWORD* MaxValueLen, DWORD* SecurityDescriptor, FILETIME* LastWriteTime);
LSTATUS RegCloseKey(HKEY Key);
// Changes are on disk when each call returns; this only checks the handle.
LSTATUS RegFlushKey(HKEY Key);

// The 8-bit forms: names and string data in the system code page.
LSTATUS RegCreateKeyExA(HKEY Key, const char* SubKey, DWORD Reserved, char* Class, DWORD Options, REGSAM Desired,
                        const void* Security, PHKEY Result, DWORD* Disposition);
LSTATUS RegOpenKeyExA(HKEY Key, const char* SubKey, DWORD Options, REGSAM Desired, PHKEY Result);
LSTATUS RegQueryValueExA(HKEY Key, const char* ValueName, DWORD* Reserved, DWORD* Type, BYTE* Data,
                         DWORD* DataSize);
LSTATUS RegSetValueExA(HKEY Key, const char* ValueName, DWORD Reserved, DWORD Type, const BYTE* Data,
                       DWORD DataSize);

// What is wrong with the file behind a hive (HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE), in words; empty while it is sound.
WideString RegHiveError(HKEY Root);
// The file behind a hive.
WideString RegHiveFile(HKEY Root);
