// The system's file calls over POSIX: create and open with access and share
// modes, read and write, seek and size, find first and next, attributes, file
// times and their conversions, copy, move, delete, folders, temporary names,
// the current folder, module file names and the command line.
//
// Names are UTF-16 and may use "\" or "/" as separators; they become UTF-8 "/"
// paths at the call into the kernel.  Handles live in the runtime's handle
// table (Handles.h), so CloseHandle, FileRead and THandleStream work on them.
//
// Share modes.  Linux has no mandatory sharing, so every open made through
// CreateFileW (and FileOpen/FileCreate, which use it) takes shared open file
// description locks (F_OFD_SETLK) on six reserved bytes far beyond any real
// data, one byte each for "has read", "has write", "has delete" access and
// "denies read", "denies write", "denies delete".  A new open first takes its
// own bytes, then asks (F_OFD_GETLK) whether another open holds a byte that
// conflicts with it; if so it gives its locks back and fails with
// ERROR_SHARING_VIOLATION.  Taking before asking means two racing opens can
// never both succeed against each other's rules.  The rules hold between any
// two opens of this runtime, in one process or in several; programs that do
// not use this runtime do not see them.  DeleteFileW and MoveFileExW refuse a
// file that an open handle does not share for deletion, as the system does.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/rtl/Handles.h"

using HMODULE = void*;
using HINSTANCE = HMODULE;

constexpr DWORD MAX_PATH = 260;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WideChar cFileName[MAX_PATH];
  WideChar cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44);

// Access rights.
enum : DWORD {
  GENERIC_READ = 0x80000000u,
  GENERIC_WRITE = 0x40000000u,
  GENERIC_EXECUTE = 0x20000000u,
  GENERIC_ALL = 0x10000000u,
  FILE_READ_DATA = 0x0001,
  FILE_WRITE_DATA = 0x0002,
  FILE_APPEND_DATA = 0x0004,
  FILE_READ_ATTRIBUTES = 0x0080,
  FILE_WRITE_ATTRIBUTES = 0x0100,
  DELETE = 0x00010000,
};

// Share modes.
enum : DWORD {
  FILE_SHARE_READ = 1,
  FILE_SHARE_WRITE = 2,
  FILE_SHARE_DELETE = 4,
};

// Creation dispositions.
enum : DWORD {
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
};

// Attributes and flags.
enum : DWORD {
  FILE_ATTRIBUTE_READONLY = 0x0001,
  FILE_ATTRIBUTE_HIDDEN = 0x0002,
  FILE_ATTRIBUTE_SYSTEM = 0x0004,
  FILE_ATTRIBUTE_DIRECTORY = 0x0010,
  FILE_ATTRIBUTE_ARCHIVE = 0x0020,
  FILE_ATTRIBUTE_NORMAL = 0x0080,
  FILE_ATTRIBUTE_TEMPORARY = 0x0100,
  FILE_ATTRIBUTE_REPARSE_POINT = 0x0400,
  FILE_FLAG_WRITE_THROUGH = 0x80000000u,
  FILE_FLAG_OVERLAPPED = 0x40000000u,
  FILE_FLAG_RANDOM_ACCESS = 0x10000000u,
  FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u,
  FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u,
  FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u,
};
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

enum : DWORD { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

// MoveFileExW flags.
enum : DWORD {
  MOVEFILE_REPLACE_EXISTING = 1,
  MOVEFILE_COPY_ALLOWED = 2,
  MOVEFILE_DELAY_UNTIL_REBOOT = 4,
  MOVEFILE_WRITE_THROUGH = 8,
};

// Error codes these calls set beyond the ones of Handles.h.
enum : DWORD {
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_BUFFER_OVERFLOW = 111,
};

// ---- open, read, write ---------------------------------------------------------
HANDLE CreateFileW(const WideChar* FileName, DWORD DesiredAccess, DWORD ShareMode, void* SecurityAttributes,
                   DWORD CreationDisposition, DWORD FlagsAndAttributes, HANDLE TemplateFile);
// Overlapped must be null: asynchronous I/O is not offered.
BOOL ReadFile(HANDLE File, void* Buffer, DWORD ToRead, DWORD* Read, void* Overlapped);
BOOL WriteFile(HANDLE File, const void* Buffer, DWORD ToWrite, DWORD* Written, void* Overlapped);
DWORD SetFilePointer(HANDLE File, LONG DistanceToMove, LONG* DistanceToMoveHigh, DWORD MoveMethod);
BOOL SetFilePointerEx(HANDLE File, LARGE_INTEGER DistanceToMove, LARGE_INTEGER* NewFilePointer, DWORD MoveMethod);
DWORD GetFileSize(HANDLE File, DWORD* FileSizeHigh);
BOOL GetFileSizeEx(HANDLE File, LARGE_INTEGER* FileSize);
BOOL SetEndOfFile(HANDLE File);
BOOL FlushFileBuffers(HANDLE File);

// ---- search --------------------------------------------------------------------
// FileName is a folder followed by a pattern of "*" and "?" ("*.*" matches
// every name), compared ignoring case.  "." and ".." come first, as the
// system gives them.  Attributes: directory; hidden for names starting with
// a dot; read-only when the entry has no write permission bit; archive for
// regular files; system for devices, pipes and sockets; reparse point for
// symbolic links (whose other attributes, size and times are the target's).
HANDLE FindFirstFileW(const WideChar* FileName, WIN32_FIND_DATAW* FindData);
BOOL FindNextFileW(HANDLE FindFile, WIN32_FIND_DATAW* FindData);
BOOL FindClose(HANDLE FindFile);

// ---- attributes and times --------------------------------------------------------
DWORD GetFileAttributesW(const WideChar* FileName);
// Read-only clears or gives back the owner's write permission; normal clears
// read-only; hidden, system and archive cannot be stored and are ignored.
BOOL SetFileAttributesW(const WideChar* FileName, DWORD Attributes);
// Creation time is the birth time where the file system keeps one, else the
// last-write time.  SetFileTime cannot change the creation time and leaves it.
BOOL GetFileTime(HANDLE File, FILETIME* CreationTime, FILETIME* LastAccessTime, FILETIME* LastWriteTime);
BOOL SetFileTime(HANDLE File, const FILETIME* CreationTime, const FILETIME* LastAccessTime,
                 const FILETIME* LastWriteTime);
// Local file times use the time zone's offset at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* FileTime, FILETIME* LocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* LocalFileTime, FILETIME* FileTime);
BOOL FileTimeToSystemTime(const FILETIME* FileTime, SYSTEMTIME* SystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* SystemTime, FILETIME* FileTime);
BOOL FileTimeToDosDateTime(const FILETIME* FileTime, WORD* FatDate, WORD* FatTime);
BOOL DosDateTimeToFileTime(WORD FatDate, WORD FatTime, FILETIME* FileTime);
// Seconds and nanoseconds since 1970 UTC <-> file time (100 ns since 1601 UTC).
FILETIME UnixTimeToFileTime(int64_t Seconds, int64_t Nanoseconds);
void FileTimeToUnixTime(const FILETIME& FileTime, int64_t& Seconds, int64_t& Nanoseconds);

// ---- copy, move, delete, folders ---------------------------------------------------
// The copy keeps the last-write time and the permission bits; a failed copy
// leaves no partial target.
BOOL CopyFileW(const WideChar* ExistingFileName, const WideChar* NewFileName, BOOL FailIfExists);
BOOL MoveFileW(const WideChar* ExistingFileName, const WideChar* NewFileName);
// MOVEFILE_DELAY_UNTIL_REBOOT is refused with ERROR_NOT_SUPPORTED.
BOOL MoveFileExW(const WideChar* ExistingFileName, const WideChar* NewFileName, DWORD Flags);
// A symbolic link is removed itself, never its target.  A read-only file is
// refused with ERROR_ACCESS_DENIED, as the system does.
BOOL DeleteFileW(const WideChar* FileName);
BOOL CreateDirectoryW(const WideChar* PathName, void* SecurityAttributes);
// A symbolic link to a folder is removed itself.
BOOL RemoveDirectoryW(const WideChar* PathName);

// ---- temporary names, current folder -------------------------------------------------
// Folder\ + the first three characters of Prefix + the number in hex + ".tmp".
// Unique 0: a free number is chosen and the file is created exclusively (the
// result is the number); otherwise the name is only formed.  TempFileName
// holds MAX_PATH characters.  0 on failure.
UINT GetTempFileNameW(const WideChar* PathName, const WideChar* PrefixString, UINT Unique, WideChar* TempFileName);
// The per-user temporary folder: $TMPDIR (or /tmp) + "/fotarin-<uid>", made
// with mode 0700 and refused when another user owns it, plus a trailing "\".
// Length without the NUL, or the size needed (NUL included) when Buffer is
// too small.
DWORD GetTempPathW(DWORD BufferLength, WideChar* Buffer);
DWORD GetCurrentDirectoryW(DWORD BufferLength, WideChar* Buffer);
BOOL SetCurrentDirectoryW(const WideChar* PathName);

// ---- modules and command line ----------------------------------------------------
// Module null: the running executable.  Other modules are named by the
// resolver when one is set, else by the library loader of platform/win when
// the process has it (unknown module: ERROR_MOD_NOT_FOUND).  A
// name longer than Size - 1 is cut, the result is Size and the last error
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE Module, WideChar* FileName, DWORD Size);
using TModuleFileNameResolver = std::function<bool(HMODULE Module, WideString& FileName)>;
void SetModuleFileNameResolver(TModuleFileNameResolver Resolver);
// The process's own argument vector joined as the system's command line: an
// argument holding a blank, a control character, a quotation mark or nothing
// is quoted; a quotation mark inside is written as \" (the backslashes before
// it doubled).  Other backslashes stay single, also before the closing mark,
// so that the program's own splitter (which knows no escapes) gives every
// argument without quotation marks back unchanged.
const WideChar* GetCommandLineW();
WideString BuildCommandLine(const std::vector<WideString>& Args);
