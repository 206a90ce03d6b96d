/*
 * Searches run on one TSearchRecW: FindFirstWide stores the handle and the exclusion mask,
 * FindNextWide reuses both, and FindCloseWide ends the search. Both search calls pass through
 * FindMatching, which skips excluded entries and has FillRec turn the raw find data into the
 * record's own fields. The remaining routines keep no state between calls: attribute and lock
 * tests, path pieces, file time conversion, thin wrappers on the system calls and helpers for
 * NUL-terminated buffers.
 */
#include "Pub/WideFileUtils.h"

#include <cmath>

#include "platform/rtl/StrUtils.h"

bool IsUnicodePlatform = true;
bool IsXPOrLater = true;

namespace {

constexpr int32_t kExcludable = faHidden | faSysFile | faDirectory;

// Fills the record from its find data; the search itself stays as it is.
void FillRec(TSearchRecW& Rec) {
  const WIN32_FIND_DATAW& d = Rec.FindData;
  FILETIME local;
  WORD date = 0, time = 0;
  Rec.Time = 0;
  if (FileTimeToLocalFileTime(&d.ftLastWriteTime, &local) && FileTimeToDosDateTime(&local, &date, &time))
    Rec.Time = static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined;
  // high 1 and low 0 give 4294967296.
  Rec.Size = static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  Rec.Attr = static_cast<int32_t>(d.dwFileAttributes);
  Rec.Name = WideString(d.cFileName, WStrLen(d.cFileName));
}

// Skips entries whose attributes are excluded; 0 or the error code.
int32_t FindMatching(TSearchRecW& Rec) {
  // One shared excluded bit is enough to skip an entry. When the entries run out, FillRec is not
  // reached, so Name, Size and the like keep their earlier values.
  while (static_cast<int32_t>(Rec.FindData.dwFileAttributes) & Rec.ExcludeAttr) {
    if (!FindNextFileW(Rec.FindHandle, &Rec.FindData)) return static_cast<int32_t>(GetLastError());
  }
  FillRec(Rec);
  return 0;
}

}  // namespace

int32_t FindFirstWide(const WideString& Path, int32_t Attr, TSearchRecW& Rec) {
  // Only hidden, system and directory bits can exclude: Attr 0x10 gives ~0x10 & 0x16 = 0x06, so
  // folders are returned but hidden and system entries are skipped.
  Rec.ExcludeAttr = ~Attr & kExcludable;
  Rec.FindHandle = FindFirstFileW(Path.c_str(), &Rec.FindData);
  if (Rec.FindHandle == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
  int32_t r = FindMatching(Rec);
  // The error code is already in r, so closing cannot disturb it. The caller has to close only
  // after a result of 0.
  if (r != 0) FindCloseWide(Rec);
  return r;
}

int32_t FindNextWide(TSearchRecW& Rec) {
  if (!FindNextFileW(Rec.FindHandle, &Rec.FindData)) return static_cast<int32_t>(GetLastError());
  return FindMatching(Rec);
}

void FindCloseWide(TSearchRecW& Rec) {
  if (Rec.FindHandle != INVALID_HANDLE_VALUE) {
    FindClose(Rec.FindHandle);
    // The reset makes a second close do nothing.
    Rec.FindHandle = INVALID_HANDLE_VALUE;
  }
}

int32_t GetFileAttributesWide(const WideString& Path) { return static_cast<int32_t>(GetFileAttributesW(Path.c_str())); }

bool FileExistsWide(const WideString& Path) {
  int32_t a = GetFileAttributesWide(Path);
  // -1 has every bit set, the directory bit included, so it must be ruled out before the bit test.
  return a != -1 && !(a & faDirectory);
}

bool DirectoryExistsWide(const WideString& Path) {
  int32_t a = GetFileAttributesWide(Path);
  return a != -1 && (a & faDirectory);
}

bool IsFileLockedWide(const WideString& Path) {
  if (!FileExistsWide(Path)) return false;
  if (Trim(std::u16string_view(Path)).empty()) return false;
  HANDLE h = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // Any failure to open counts as locked, denied access included.
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}

size_t LastDelimiterWide(std::u16string_view Delimiters, std::u16string_view Text) {
  for (size_t i = Text.size(); i > 0; --i) {
    WideChar c = Text[i - 1];
    if (c != 0 && Delimiters.find(c) != std::u16string_view::npos) return i;
  }
  return 0;
}

WideString IncludeTrailingBackslashWide(const WideString& Path) {
  if (!Path.empty() && (Path.back() == u'\\' || Path.back() == u'/')) return Path;
  return Path + u'\\';
}

WideString ExtractFileNameWide(const WideString& Path) {
  // The colon counts only at i == 2: "C:a.jpg" gives "a.jpg", while "12:30.jpg" is returned whole.
  size_t i = Path.size();
  while (i > 0 && Path[i - 1] != u'\\' && Path[i - 1] != u'/' && !(i == 2 && Path[1] == u':')) --i;
  return Path.substr(i);
}

TDateTime FileTimeToLocalDateTime(const FILETIME& FileTime) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&FileTime, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  TDateTime d, t;
  if (!TryEncodeDate(st.wYear, st.wMonth, st.wDay, d) ||
      !TryEncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, t))
    return 0;
  // Before day zero the time fraction still counts away from zero: day -1 at 06:00 is -1.25, not
  // -0.75.
  return d >= 0 ? d + t : d - t;
}

HANDLE FileCreateWide(const WideString& FileName) {
  return CreateFileW(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

HANDLE CreateFileWide(const WideString& FileName, DWORD DesiredAccess, DWORD ShareMode, DWORD CreationDisposition,
                      DWORD FlagsAndAttributes) {
  return CreateFileW(FileName.c_str(), DesiredAccess, ShareMode, nullptr, CreationDisposition, FlagsAndAttributes,
                     nullptr);
}

HANDLE FindFirstFileWide(const WideString& FileName, WIN32_FIND_DATAW& FindData) {
  return FindFirstFileW(FileName.c_str(), &FindData);
}

bool FindNextFileWide(HANDLE FindFile, WIN32_FIND_DATAW& FindData) { return FindNextFileW(FindFile, &FindData); }

const WideChar* WStrScan(const WideChar* S, WideChar C) {
  if (!S) return nullptr;
  for (;; ++S) {
    // Testing for C before the terminator lets a search for NUL find the end.
    if (*S == C) return S;
    if (*S == 0) return nullptr;
  }
}

const WideChar* WStrEnd(const WideChar* S) {
  if (!S) return nullptr;
  while (*S) ++S;
  return S;
}

size_t WStrLen(const WideChar* S) { return S ? static_cast<size_t>(WStrEnd(S) - S) : 0; }

WideChar* WStrLCopy(WideChar* Dest, const WideChar* Source, size_t MaxLen) {
  if (!Dest) return Dest;
  size_t i = 0;
  // A null Source leaves Dest an empty string.
  if (Source)
    for (; i < MaxLen && Source[i]; ++i) Dest[i] = Source[i];
  Dest[i] = 0;
  return Dest;
}
