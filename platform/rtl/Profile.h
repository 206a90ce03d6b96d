// The system's private profile (ini file) calls.
//
// Format: lines "[Section]" and "Key=Value"; names compare ignoring case; on
// read, blanks around names and values and one pair of enclosing quotation
// marks (" or ') around a value are removed.  The first of several equal
// sections or keys is the one read and written.  Lines starting with ";" are
// comments.  A file starting with the bytes FF FE is UTF-16LE and is written
// back as UTF-16LE; any other file is GBK and is written back as GBK (a
// character GBK cannot hold becomes "?").  A new file is GBK, CR LF ended:
// "[Section]", then "Key=Value".  Lines the call does not change are written
// back byte for byte.
//
// Cache and sharing.  Every process keeps one parsed copy per file, checked
// against the file on disk (device, inode, size, change times) before each use
// and read again when another writer changed it.  Every change is written
// through at once: under the process's lock and a cross-process lock (flock
// on the hidden file ".<name>.lock" beside the file) the file is read again if
// it changed, the change is applied, and the whole file is written to a
// temporary file made exclusively in the same folder, synced and renamed over
// the file.  Other processes therefore see every complete change and never a
// half-written file, and a crash loses nothing that a call reported written.
// A write with section, key and value all null ("flush") has nothing left to
// do and succeeds.
//
// A section, key or value holding CR or LF is stripped of them before it is
// written, so a value cannot add lines (keys or sections) to the file.
//
// File names are UTF-16 with "\" or "/" separators; a relative name is taken
// from the current folder.  Files larger than 32 MiB are not read (reads give
// the default, writes fail).
#pragma once

#include "platform/rtl/Handles.h"
#include "platform/rtl/RtlTypes.h"

// Section null: the section names; Key null: the key names of Section; each
// name ends with a NUL and the list with a second NUL; a list that does not fit
// is cut and the result is Size - 2.  Otherwise the value, or Default (null:
// empty, trailing blanks removed) when the key is missing; a value that does
// not fit is cut to Size - 1 characters and the result is Size - 1.  The result
// never counts the closing NUL.  A missing file sets ERROR_FILE_NOT_FOUND.
DWORD GetPrivateProfileStringW(const WideChar* Section, const WideChar* Key, const WideChar* Default,
                               WideChar* ReturnedString, DWORD Size, const WideChar* FileName);
// The same over GBK texts (Size counts bytes).
DWORD GetPrivateProfileStringA(const char* Section, const char* Key, const char* Default, char* ReturnedString,
                               DWORD Size, const char* FileName);
// The section names, as GetPrivateProfileStringW with Section null.
DWORD GetPrivateProfileSectionNamesW(WideChar* ReturnedBuffer, DWORD Size, const WideChar* FileName);
// The value read as a decimal integer after optional blanks and sign, stopping
// at the first other character; Default when the key is missing.
UINT GetPrivateProfileIntW(const WideChar* Section, const WideChar* Key, int32_t Default, const WideChar* FileName);

// Value null deletes the key; Key null erases the section with all its keys;
// all three null flushes.  The file is made when missing (its folder is not).
// False with the last error set when the file cannot be written: the folder is
// missing (ERROR_PATH_NOT_FOUND), the file is read-only or the folder refuses
// the new file (ERROR_ACCESS_DENIED), or another failure of the system.
BOOL WritePrivateProfileStringW(const WideChar* Section, const WideChar* Key, const WideChar* Value,
                                const WideChar* FileName);
BOOL WritePrivateProfileStringA(const char* Section, const char* Key, const char* Value, const char* FileName);
