/*
 * Wraps the system's file calls for wide paths: searches, path pieces, times, sizes, copying,
 * deletion, and the program's own folder and command line. Path pieces rest on one backward scan
 * for the last separator, colon or dot, and parameters on one scanner that is called again from
 * where it stopped. Folder deletion is a pair of functions calling each other, one emptying a
 * folder and the other removing it.
 */
#include "Pub/WideFileFunc.h"

#include <cmath>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/StrUtils.h"

namespace {

bool IsSep(WideChar c) { return c == u'\\' || c == u'/'; }

// The last separator, drive colon or (when WithDot) dot of Path; npos if none.
size_t LastPathMark(const WideString& Path, bool WithDot) {
  for (size_t i = Path.size(); i > 0; --i) {
    WideChar c = Path[i - 1];
    // A colon counts only as the second character, as in "C:"; one found later, as in "a\b:c", is
    // passed over. Without WithDot the scan goes on past dots.
    if (IsSep(c) || (i == 2 && c == u':') || (WithDot && c == u'.')) return i - 1;
  }
  return WideString::npos;
}

// The program's folder, with its trailing separator.
WideString ProgramFolder() {
  WideString exe = WideModuleFileName(nullptr);
  size_t i = LastPathMark(exe, false);
  return i == WideString::npos ? WideString() : exe.substr(0, i + 1);
}

bool IsLink(const WideString& Path) {
  DWORD a = GetFileAttributesW(Path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool TimesOf(const WideString& Path, FILETIME& Created, FILETIME& Accessed, FILETIME& Written) {
  DWORD a = GetFileAttributesW(Path.c_str());
  // Missing paths and folders are both refused, leaving the three times untouched.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // Attribute access only: share modes of other opens do not matter.
  HANDLE h = CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileTime(h, &Created, &Accessed, &Written);
  CloseHandle(h);
  return ok;
}

constexpr size_t kMaxParam = 4096;

// Reads one parameter the way the program always has: blanks and pairs of
// quotation marks before it are skipped; quoted parts keep their blanks;
// quotation marks are never copied.
const WideChar* NextParam(const WideChar* P, WideString& Param) {
  Param.clear();
  for (;;) {
    while (*P != 0 && *P <= 32) ++P;
    // An empty pair is skipped as if blank, so "" can never be a parameter of its own.
    if (P[0] == u'"' && P[1] == u'"') P += 2;
    else break;
  }
  auto add = [&](WideChar c) {
    // Text beyond the limit is read but not stored, so the next call still starts at the next
    // parameter.
    if (Param.size() < kMaxParam) Param += c;
  };
  // Quotes may open in the middle: a" b"c gives the single parameter a bc.
  while (*P > 32) {
    if (*P == u'"') {
      ++P;
      while (*P != 0 && *P != u'"') add(*P++);
      // A quotation mark left open runs to the end of the text, and the test keeps P from stepping
      // past the NUL.
      if (*P != 0) ++P;
    } else {
      add(*P++);
    }
  }
  return P;
}

}  // namespace

// ---- searches and tests -----------------------------------------------------------

int32_t WideFindFirst(const WideString& Path, int32_t Attr, TSearchRecW& Rec) { return FindFirstWide(Path, Attr, Rec); }
int32_t WideFindNext(TSearchRecW& Rec) { return FindNextWide(Rec); }
void WideFindClose(TSearchRecW& Rec) { FindCloseWide(Rec); }
int32_t WideGetFileAttributes(const WideString& Path) { return GetFileAttributesWide(Path); }
bool WideFileExists(const WideString& Path) { return FileExistsWide(Path); }
bool WideDirectoryExists(const WideString& Path) { return DirectoryExistsWide(Path); }

bool WideIsFileLocked(const WideString& Path) {
  if (Trim(std::u16string_view(Path)).empty()) return false;
  // Sharing for reading only makes the open fail while another handle may write to the file.
  HANDLE h = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // Any failed open counts as locked, including that of a file that does not exist or may not be
  // read.
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}

// ---- path pieces ----------------------------------------------------------------------

size_t WideLastDelimiter(std::u16string_view Delimiters, std::u16string_view Text) {
  return LastDelimiterWide(Delimiters, Text);
}

WideString WideIncludeTrailingBackslash(const WideString& Path) { return IncludeTrailingBackslashWide(Path); }

WideString WideExtractFileName(const WideString& Path) { return ExtractFileNameWide(Path); }

WideString WideExtractFileDir(const WideString& Path) {
  size_t i = LastPathMark(Path, false);
  if (i == WideString::npos) return WideString();
  bool afterDrive = i == 2 && Path[1] == u':';
  // Drops the separator, except where it is the root: "C:\a\b" gives "C:\a", "C:\b" gives "C:\",
  // "\b" gives "\", and "C:b" keeps its colon as "C:". A doubled separator is also kept whole.
  if (IsSep(Path[i]) && i > 0 && !afterDrive && !IsSep(Path[i - 1])) return Path.substr(0, i);
  return Path.substr(0, i + 1);
}

WideString WideExtractFileExt(const WideString& Path) {
  size_t i = LastPathMark(Path, true);
  // A dot in a folder name does not count, because the separator after it is met first: "a.b\c"
  // has no extension. The result includes the dot.
  if (i == WideString::npos || Path[i] != u'.') return WideString();
  return Path.substr(i);
}

WideString WideChangeFileExt(const WideString& Path, const WideString& Ext) {
  size_t i = LastPathMark(Path, true);
  // Ext brings its own dot: "a.txt" with ".bak" gives "a.bak", and "a.b\c" gives "a.b\c.bak".
  if (i != WideString::npos && Path[i] == u'.') return Path.substr(0, i) + Ext;
  return Path + Ext;
}

namespace {
template <class C>
bool IsInvalidNameChar(C c) {
  auto u = static_cast<std::make_unsigned_t<C>>(c);
  if (u < 32) return true;
  switch (u) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return false;
  }
}
}  // namespace

bool WideIsValidFileName(const WideString& Name) {
  if (Name.empty()) return false;
  for (WideChar c : Name)
    if (IsInvalidNameChar(c)) return false;
  return true;
}

AnsiString StripInvalidFileNameChars(const AnsiString& Name) {
  AnsiString r;
  for (char c : Name)
    if (!IsInvalidNameChar(c)) r += c;
  return r;
}

// ---- times and sizes --------------------------------------------------------------------

bool WideGetFileTime(const WideString& Path, int Kind, TDateTime& Time) {
  FILETIME c, a, w;
  if (!TimesOf(Path, c, a, w)) return false;
  // 0 is creation, 1 last write, 2 last access; another Kind still returns true but leaves Time as
  // it was.
  switch (Kind) {
    case 0: Time = FileTimeToLocalDateTime(c); break;
    case 1: Time = FileTimeToLocalDateTime(w); break;
    case 2: Time = FileTimeToLocalDateTime(a); break;
    default: break;
  }
  return true;
}

bool WideGetFileWriteTime(const WideString& Path, TDateTime& Time) { return WideGetFileTime(Path, 1, Time); }

bool WideSetFileTimes(const WideString& Path, const TDateTime* Created, const TDateTime* Accessed,
                      const TDateTime* Written) {
  HANDLE h = WideFileOpen(Path, fmOpenWrite | fmShareDenyWrite);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME c = {}, a = {}, w = {};
  if (Created) c = LocalDateTimeToFileTime(*Created);
  if (Accessed) a = LocalDateTimeToFileTime(*Accessed);
  if (Written) w = LocalDateTimeToFileTime(*Written);
  // A null pointer leaves that time of the file unchanged.
  bool ok = SetFileTime(h, Created ? &c : nullptr, Accessed ? &a : nullptr, Written ? &w : nullptr);
  CloseHandle(h);
  return ok;
}

bool GetFileTimesA(const AnsiString& Path, TDateTime& Created, TDateTime& Accessed, TDateTime& Written) {
  FILETIME c, a, w;
  if (!TimesOf(AnsiToWide(Path), c, a, w)) return false;
  Created = FileTimeToLocalDateTime(c);
  Accessed = FileTimeToLocalDateTime(a);
  Written = FileTimeToLocalDateTime(w);
  return true;
}

FILETIME LocalDateTimeToFileTime(TDateTime DateTime) {
  // The answer for each failure: a value that is not finite, lies outside the range or is refused
  // by a conversion.
  FILETIME zero = {};
  // Years 1 to 9999, as the date-time type holds them.
  if (!std::isfinite(DateTime) || DateTime < -693593.0 || DateTime >= 2958466.0) return zero;
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(DateTime, y, mo, d, h, mi, s, ms);
  SYSTEMTIME st = {static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                   static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), static_cast<WORD>(ms)};
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return zero;
  return utc;
}

int64_t WideGetFileSize(const WideString& Path) {
  // 0 also stands for a missing file or one that cannot be opened, so it does not prove that a
  // file is empty.
  if (!WideFileExists(Path)) return 0;
  HANDLE h = WideFileOpen(Path, fmOpenRead | fmShareDenyWrite);
  if (h == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER s;
  int64_t r = GetFileSizeEx(h, &s) ? s.QuadPart : 0;
  CloseHandle(h);
  return r;
}

// ---- copy, move, folders, temporary names ---------------------------------------------

bool WideCopyFile(const WideString& Source, const WideString& Target, bool FailIfExists) {
  WideString to = Target;
  // A folder as target means the same file name inside it: "a\x.txt" to the folder "b" writes
  // "b\x.txt".
  if (WideDirectoryExists(Target)) to = WideIncludeTrailingBackslash(Target) + WideExtractFileName(Source);
  return CopyFileW(Source.c_str(), to.c_str(), FailIfExists);
}

bool WideMoveFile(const WideString& Source, const WideString& Target, DWORD Flags) {
  return MoveFileExW(Source.c_str(), Target.c_str(), Flags);
}

bool WideDeleteFile(const WideString& Path) { return DeleteFileW(Path.c_str()); }

bool WideCreateDir(const WideString& Path) { return CreateDirectoryW(Path.c_str(), nullptr); }

WideString WideGetTempFileName(const WideString& Folder, const WideString& Prefix, UINT Unique) {
  WideChar buf[MAX_PATH + 1];
  if (GetTempFileNameW(Folder.c_str(), Prefix.c_str(), Unique, buf) == 0) return WideString();
  return WideString(buf);
}

WideString WideGetTempPath() {
  // A long $TMPDIR gets the buffer it needs rather than a cut name.
  std::vector<WideChar> buf(262);
  for (;;) {
    DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return WideString();
    // A buffer too small makes the call return the size it needs with the NUL; a fitting one, the
    // length without it. So n below the buffer size means the name is complete.
    if (n < buf.size()) return WideString(buf.data(), n);
    buf.resize(n + 1);
  }
}

bool WideSetCurrentDir(const WideString& Path) { return SetCurrentDirectoryW(Path.c_str()); }

bool WideDeleteFolderFiles(const WideString& Folder, bool Recursive) {
  // A linked folder's contents belong to somebody else.
  if (Folder.empty() || !WideDirectoryExists(Folder) || IsLink(Folder)) return true;
  WideString base = WideIncludeTrailingBackslash(Folder);
  TSearchRecW rec;
  // Nothing found leaves nothing to delete, so this counts as success.
  if (WideFindFirst(base + u"*.*", faAnyFile, rec) != 0) return true;
  bool result = true;
  do {
    WideString path = base + rec.Name;
    if (rec.Attr & faDirectory) {
      // The continue goes to the loop's condition, so the search still advances. Following ".."
      // would delete the parent folder's contents.
      if (rec.Name == u"." || rec.Name == u"..") continue;
      if (!Recursive) continue;
      // Asked again, not taken from the search: a link is removed as a link.
      if (IsLink(path)) {
        // Removes the link alone; the folder it points to keeps its files.
        if (!RemoveDirectoryW(path.c_str())) result = false;
      } else if (!WideDeleteTree(path, 0, Recursive)) {
        result = false;
      }
    } else if (!DeleteFileW(path.c_str())) {
      result = false;
    }
  } while (WideFindNext(rec) == 0);
  WideFindClose(rec);
  return result;
}

// True only when the folder itself was removed. With Retries 2 it makes up to three attempts, with
// half a second before the second and third; subfolders are entered with 0 and never wait. Without
// Recursive a remaining subfolder makes the removal fail. A linked folder is not emptied, only
// unlinked.
bool WideDeleteTree(const WideString& Folder, int Retries, bool Recursive) {
  if (Folder.empty() || !WideDirectoryExists(Folder)) return false;
  bool removed = false;
  for (int attempt = 0; attempt <= Retries; ++attempt) {
    if (attempt > 0) Sleep(500);
    // The result is not needed, since RemoveDirectoryW fails while something is left inside.
    WideDeleteFolderFiles(Folder, Recursive);
    removed = RemoveDirectoryW(Folder.c_str());
    if (removed) break;
  }
  return removed;
}

HANDLE WideFileOpen(const WideString& Path, uint32_t Mode) { return FileOpen(Path, Mode); }

// ---- the program ----------------------------------------------------------------------------

WideString WideAppFilePath(const WideString& Name) { return WideIncludeTrailingBackslash(ProgramFolder()) + Name; }

void WideAppSubPath(const WideString& A, const WideString& B, WideString& PathA, WideString& PathAB) {
  PathA = WideIncludeTrailingBackslash(ProgramFolder()) + A;
  PathAB = WideIncludeTrailingBackslash(PathA) + B;
}

WideString WideModuleFileName(HMODULE Module) {
  // Paths here may be longer than the system's 260 characters.
  std::vector<WideChar> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameW(Module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return WideString();
    // A name that does not fit is cut and n equals the buffer size. The buffer grows from 261 to
    // 1044, 4176, 16704 and 66816; at that last size a cut name is returned rather than tried
    // again.
    if (n < buf.size() || buf.size() > 65536) return WideString(buf.data(), std::min<size_t>(n, buf.size() - 1));
    buf.resize(buf.size() * 4);
  }
}

AnsiString ModuleFileNameA(HMODULE Module) { return WideToAnsi(WideModuleFileName(Module)); }

WideString WideParamStrOf(const WideString& CommandLine, int Index) {
  if (Index < 0) return WideString();
  const WideChar* p = CommandLine.c_str();
  WideString param;
  for (int i = 0; i <= Index; ++i) {
    p = NextParam(p, param);
    // An index past the last parameter ends here with an empty result. Index 0 is the program's
    // own name.
    if (param.empty()) return WideString();
  }
  return param;
}

// Counts the parameters after the program name: app "a b" c gives 2. An empty parameter marks the
// end of the text.
int WideParamCountOf(const WideString& CommandLine) {
  WideString param;
  const WideChar* p = NextParam(CommandLine.c_str(), param);  // the program
  int n = 0;
  for (;;) {
    p = NextParam(p, param);
    if (param.empty()) return n;
    ++n;
  }
}

WideString WideParamStr(int Index) {
  // The name comes from the system, not from the command line, whose first word need not be a full
  // path.
  if (Index == 0) return WideModuleFileName(nullptr);
  return WideParamStrOf(GetCommandLineW(), Index);
}

int WideParamCount() { return WideParamCountOf(GetCommandLineW()); }

// Buffer needs room for MaxLen + 1 units, as the NUL comes after up to MaxLen copied ones.
WideChar* WStrPLCopy(WideChar* Buffer, const WideString& Text, size_t MaxLen) {
  if (!Buffer) return Buffer;
  size_t n = std::min(Text.size(), MaxLen);
  std::copy(Text.begin(), Text.begin() + static_cast<ptrdiff_t>(n), Buffer);
  Buffer[n] = 0;
  return Buffer;
}

AnsiString GetUrlCacheFileName(const AnsiString&) { return AnsiString(); }
