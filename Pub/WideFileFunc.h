// The UTF-16 file and path routines used by the program at large: validity of
// names, file times, sizes, copy, move, temporary names, tree deletion, the
// program's own folder and the UTF-16 command line.
//
// Path pieces treat "/" as a separator as well as "\", and ":" as a drive
// mark only as the second character ("12:30.jpg" and "fotarin-1.0/Fotarin"
// keep their names).  Deleting a tree never follows a symbolic link: a link
// inside the tree, or the tree itself when it is a link, is removed as a link.
#pragma once

#include <string>
#include <string_view>

#include "Pub/WideFileUtils.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/WinFiles.h"

// ---- searches and tests (the same as their WideFileUtils twins) ----------------
int32_t WideFindFirst(const WideString& Path, int32_t Attr, TSearchRecW& Rec);
int32_t WideFindNext(TSearchRecW& Rec);
void WideFindClose(TSearchRecW& Rec);
int32_t WideGetFileAttributes(const WideString& Path);
bool WideFileExists(const WideString& Path);
bool WideDirectoryExists(const WideString& Path);
// False for an empty name; else whether the file cannot be opened for
// reading while allowing others to read (so a missing file counts as locked).
bool WideIsFileLocked(const WideString& Path);

// ---- path pieces ------------------------------------------------------------------
size_t WideLastDelimiter(std::u16string_view Delimiters, std::u16string_view Text);
WideString WideIncludeTrailingBackslash(const WideString& Path);
WideString WideExtractFileName(const WideString& Path);
// The folder part: without its trailing separator, except right after a drive
// or at the root ("C:\a.jpg" gives "C:\", "/a.jpg" gives "/").
WideString WideExtractFileDir(const WideString& Path);
// From the last "." of the name part, the dot included; empty when none.
WideString WideExtractFileExt(const WideString& Path);
// Replaces the extension of the name part with Ext (which carries its dot),
// or appends Ext when the name has none.
WideString WideChangeFileExt(const WideString& Path, const WideString& Ext);
// Not empty and free of 0-31 " * / : < > ? \ |.
bool WideIsValidFileName(const WideString& Name);
AnsiString StripInvalidFileNameChars(const AnsiString& Name);

// ---- times and sizes -----------------------------------------------------------------
// Kind 0 creation, 1 last write, 2 last access, as local date-time.  False
// when the path is missing or a folder; another Kind gives true and leaves
// Time as it was.
bool WideGetFileTime(const WideString& Path, int Kind, TDateTime& Time);
bool WideGetFileWriteTime(const WideString& Path, TDateTime& Time);
// Each time is optional (null leaves it); the file is opened for writing,
// denying others to write, for the change.
bool WideSetFileTimes(const WideString& Path, const TDateTime* Created, const TDateTime* Accessed,
                      const TDateTime* Written);
bool GetFileTimesA(const AnsiString& Path, TDateTime& Created, TDateTime& Accessed, TDateTime& Written);
// A local date-time as the system's UTC file time; zero when it cannot be
// converted.
FILETIME LocalDateTimeToFileTime(TDateTime DateTime);
// 0 when not an existing file or when it cannot be opened for reading while
// denying others to write.
int64_t WideGetFileSize(const WideString& Path);

// ---- copy, move, folders, temporary names ------------------------------------------------
// A Target that is an existing folder receives the file under its own name.
bool WideCopyFile(const WideString& Source, const WideString& Target, bool FailIfExists);
bool WideMoveFile(const WideString& Source, const WideString& Target, DWORD Flags);
bool WideDeleteFile(const WideString& Path);
bool WideCreateDir(const WideString& Path);
// The created name, or empty on failure.
WideString WideGetTempFileName(const WideString& Folder, const WideString& Prefix, UINT Unique);
// The per-user temporary folder with a trailing "\".
WideString WideGetTempPath();
bool WideSetCurrentDir(const WideString& Path);
// Deletes the files of Folder, and its sub-folders when Recursive; true when
// every deletion succeeded (and for an empty or missing folder).
bool WideDeleteFolderFiles(const WideString& Folder, bool Recursive);
// Deletes the contents and the folder, in up to Retries + 1 attempts 500 ms
// apart; whether the folder was removed.  False for an empty or missing path.
bool WideDeleteTree(const WideString& Folder, int Retries, bool Recursive = true);
// Opens with the platform's file-mode bits; a handle or INVALID_HANDLE_VALUE.
HANDLE WideFileOpen(const WideString& Path, uint32_t Mode);

// ---- the program ---------------------------------------------------------------------------
// The program's folder with its trailing separator, then Name.
WideString WideAppFilePath(const WideString& Name);
void WideAppSubPath(const WideString& A, const WideString& B, WideString& PathA, WideString& PathAB);
// The file of a loaded module (null: the program); empty on failure.
WideString WideModuleFileName(HMODULE Module = nullptr);
AnsiString ModuleFileNameA(HMODULE Module = nullptr);
// Parameter Index of the command line (0: the program's file).
WideString WideParamStr(int Index);
int WideParamCount();
// The same on a given command line; index 0 is its first parameter.
WideString WideParamStrOf(const WideString& CommandLine, int Index);
int WideParamCountOf(const WideString& CommandLine);

// Copies at most MaxLen characters of Text into Buffer (MaxLen + 1 long) and
// terminates it.
WideChar* WStrPLCopy(WideChar* Buffer, const WideString& Text, size_t MaxLen);

// The browser cache's local file for a URL.  There is no browser cache to
// ask here, so nothing is ever cached.
AnsiString GetUrlCacheFileName(const AnsiString& URL);
