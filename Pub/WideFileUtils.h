// The UTF-16 file interface used by the photo view, the data objects and the
// wide file stream: searches, existence and lock tests, path pieces and the
// small helpers on NUL-terminated UTF-16 buffers.
//
// On this system "/" separates path parts as well as "\", and ":" marks a
// drive only as the second character, so names such as "12:30.jpg" keep
// their colon.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/WinFiles.h"

// Whether the UTF-16 file calls exist (always, here) and whether the system
// is of version 5.1 or later (it reports 6.1).
extern bool IsUnicodePlatform;
extern bool IsXPOrLater;

// Attribute bits of searches.
enum : int32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faAnyFile = 0x3F,
};

struct TSearchRecW {
  int32_t Time = 0;  // last write, local, packed date (high word) and time (low word)
  int64_t Size = 0;
  int32_t Attr = 0;
  WideString Name;
  int32_t ExcludeAttr = 0;
  HANDLE FindHandle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW FindData = {};
};

// 0 or the system's error code (ERROR_NO_MORE_FILES when nothing is left).
int32_t FindFirstWide(const WideString& Path, int32_t Attr, TSearchRecW& Rec);
int32_t FindNextWide(TSearchRecW& Rec);
void FindCloseWide(TSearchRecW& Rec);

// Attributes, or -1 when the path does not exist.
int32_t GetFileAttributesWide(const WideString& Path);
bool FileExistsWide(const WideString& Path);
bool DirectoryExistsWide(const WideString& Path);
// False for a missing file; else whether it cannot be opened for reading
// while allowing others to read.
bool IsFileLockedWide(const WideString& Path);

// 1-based index of the last character of Text found in Delimiters (a NUL in
// Text never counts); 0 when none.
size_t LastDelimiterWide(std::u16string_view Delimiters, std::u16string_view Text);
// Appends "\" unless the path already ends with "\" or "/".
WideString IncludeTrailingBackslashWide(const WideString& Path);
// The text after the last "\", "/" or drive colon.
WideString ExtractFileNameWide(const WideString& Path);

// A system file time as a local date-time; 0 when a conversion step fails.
TDateTime FileTimeToLocalDateTime(const FILETIME& FileTime);

// ---- what the wide file stream stands on --------------------------------------
// Creates (or empties) a file for reading and writing, shared with nobody.
HANDLE FileCreateWide(const WideString& FileName);
HANDLE CreateFileWide(const WideString& FileName, DWORD DesiredAccess, DWORD ShareMode, DWORD CreationDisposition,
                      DWORD FlagsAndAttributes);
HANDLE FindFirstFileWide(const WideString& FileName, WIN32_FIND_DATAW& FindData);
bool FindNextFileWide(HANDLE FindFile, WIN32_FIND_DATAW& FindData);

// ---- NUL-terminated UTF-16 buffers ------------------------------------------------
// The first C in S (the terminating NUL counts when C is NUL); null when none.
const WideChar* WStrScan(const WideChar* S, WideChar C);
const WideChar* WStrEnd(const WideChar* S);
size_t WStrLen(const WideChar* S);
// Copies at most MaxLen characters of Source and terminates Dest (which holds
// MaxLen + 1 characters); returns Dest.
WideChar* WStrLCopy(WideChar* Dest, const WideChar* Source, size_t MaxLen);
