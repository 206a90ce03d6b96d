/*
 * Carries out Win32-style file calls on POSIX, turning names into system paths, access masks into
 * open flags and errno into last-error codes. CreateFileW wraps a descriptor in a TWinFile; later
 * calls on the handle fetch it through FileFd, which can also check the access granted at open.
 * Share modes are announced as locks on bytes far beyond the data, where other processes see them
 * too, and delete and move probe those bytes. Searches walk a name list taken by FindFirstFileW.
 * Other calls convert file times, copy and move files, and supply temporary, current-folder,
 * module and command-line names.
 */
#include "platform/rtl/WinFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/rtl/StrUtils.h"

namespace {

// ---- paths and errors ---------------------------------------------------------

bool IsSep(WideChar c) { return c == u'\\' || c == u'/'; }

std::string SysPath(const WideChar* Name) { return Name ? ToSysPath(std::u16string_view(Name)) : std::string(); }

// "/a" gives "/", a bare "a" gives "." and "/tmp/x/" gives "/tmp". An empty P also gives ".",
// because rfind then finds nothing.
std::string ParentOf(const std::string& P) {
  size_t e = P.size();
  while (e > 1 && P[e - 1] == '/') --e;  // "a/b/" names "a/b"
  size_t s = P.rfind('/', e - 1);
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return P.substr(0, s);
}

// ENOENT is "file not found" when the folder exists, else "path not found".
DWORD MissingCode(const std::string& P) {
  struct stat st;
  if (::stat(ParentOf(P).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD FailErrno(const std::string& P) {
  // Saved first, because the stat in MissingCode can overwrite errno.
  int e = errno;
  DWORD code = e == ENOENT ? MissingCode(P) : ErrnoToWinError(e);
  SetLastError(code);
  return code;
}

// This stands for the read-only attribute: mode 0444 has it, 0644 does not.
bool NoWriteBits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---- share modes ----------------------------------------------------------------

constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
// Offsets of the lock bytes above kShareBase. Processes learn of each other's opens through them,
// so the order must agree between programs that share files.
enum TShareByte { sbHasRead, sbHasWrite, sbHasDelete, sbDenyRead, sbDenyWrite, sbDenyDelete };

// Read locks can be held by many opens at once, so several readers can announce the same byte. The
// lock belongs to the open file description and goes when its last descriptor is closed. Fd must
// be open for reading, and l_pid must be 0 for this kind of lock, which the zeroed struct
// provides.
bool TakeShareByte(int Fd, int Byte) {
  struct flock fl = {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + Byte;
  fl.l_len = 1;
  return ::fcntl(Fd, F_OFD_SETLK, &fl) == 0;
}

// Whether an open other than Fd's holds the byte.
bool OthersHoldShareByte(int Fd, int Byte) {
  struct flock fl = {};
  // Asks as a writer, because a write lock conflicts with the read locks that others hold.
  // F_OFD_GETLK only tests and takes nothing.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + Byte;
  fl.l_len = 1;
  if (::fcntl(Fd, F_OFD_GETLK, &fl) != 0) return false;  // file system without locks
  return fl.l_type != F_UNLCK;
}

struct TAccess {
  bool Read = false, Write = false, Delete = false, WriteAttrs = false;
};

// Append rights alone count as Write, and Write brings WriteAttrs with it, so a writer may set
// file times without asking for FILE_WRITE_ATTRIBUTES.
TAccess AccessOf(DWORD A) {
  TAccess r;
  r.Read = A & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  r.Write = A & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  r.Delete = A & (DELETE | GENERIC_ALL);
  r.WriteAttrs = r.Write || (A & FILE_WRITE_ATTRIBUTES);
  return r;
}

// Announces this open's access and denials, then checks them against every
// other open.  False: a sharing violation.
bool ApplyShareMode(int Fd, bool CanAnnounce, const TAccess& A, DWORD Share) {
  if (!A.Read && !A.Write && !A.Delete) return true;  // attribute-only opens share with everything
  bool shareR = Share & FILE_SHARE_READ, shareW = Share & FILE_SHARE_WRITE, shareD = Share & FILE_SHARE_DELETE;
  // Announcing comes before checking, so of two opens racing each other at least one sees the
  // other; the reverse order could let both through. A write-only descriptor cannot take read
  // locks, so it is checked without being announced.
  if (CanAnnounce) {
    if (A.Read) TakeShareByte(Fd, sbHasRead);
    if (A.Write) TakeShareByte(Fd, sbHasWrite);
    if (A.Delete) TakeShareByte(Fd, sbHasDelete);
    if (!shareR) TakeShareByte(Fd, sbDenyRead);
    if (!shareW) TakeShareByte(Fd, sbDenyWrite);
    if (!shareD) TakeShareByte(Fd, sbDenyDelete);
  }
  // Conflicts are looked for both ways: what this open wants against what others deny, then what
  // it denies against what others have. A reader that shares only reading therefore fails while a
  // writer has the file open.
  if (A.Read && OthersHoldShareByte(Fd, sbDenyRead)) return false;
  if (A.Write && OthersHoldShareByte(Fd, sbDenyWrite)) return false;
  if (A.Delete && OthersHoldShareByte(Fd, sbDenyDelete)) return false;
  if (!shareR && OthersHoldShareByte(Fd, sbHasRead)) return false;
  if (!shareW && OthersHoldShareByte(Fd, sbHasWrite)) return false;
  if (!shareD && OthersHoldShareByte(Fd, sbHasDelete)) return false;
  return true;
}

// Deleting or renaming a file needs every open of it to share deletion.
bool DeleteIsShared(const std::string& P) {
  // O_NOFOLLOW makes a symbolic link fail to open, and what cannot be opened counts as shared.
  // Closing this probe leaves the process's own share locks on the file in place; with classic
  // fcntl locks it would drop them.
  int fd = ::open(P.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;
  struct stat st;
  bool ok = true;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ok = !OthersHoldShareByte(fd, sbDenyDelete);
  ::close(fd);
  return ok;
}

// ---- handle objects -----------------------------------------------------------------

class TWinFile : public THandleObject {
public:
  TWinFile(int AFd, TAccess AAccess) : FFd(AFd), Access(AAccess) {}
  ~TWinFile() override {
    // Unlinks while the descriptor, and with it the share locks, is still held.
    if (DeleteOnClose) ::unlink(Path.c_str());
    if (FFd >= 0) ::close(FFd);
  }
  int Fd() const override { return FFd; }

  int FFd;
  TAccess Access;
  bool DeleteOnClose = false;
  std::string Path;
};

// Resolves the handle; Need 1 = read, 2 = write, 3 = write attributes.
int FileFd(HANDLE H, int Need) {
  // A Need of 0 asks for the descriptor without an access check. A handle that has a descriptor
  // but is no TWinFile passes whatever Need is, which leaves a refusal to the system call.
  auto obj = LookupHandle(H);
  int fd = obj ? obj->Fd() : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (auto f = std::dynamic_pointer_cast<TWinFile>(obj)) {
    bool ok = Need == 1 ? f->Access.Read : Need == 2 ? f->Access.Write : Need == 3 ? f->Access.WriteAttrs : true;
    if (!ok) {
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
  }
  return fd;
}

// ---- time -------------------------------------------------------------------------------

constexpr int64_t kTicksPerSec = 10000000;
// FILETIME counts ticks of 100 nanoseconds from 1601-01-01. The gap to 1970 is 134774 days of
// 86400 seconds, which makes 11644473600.
constexpr int64_t kSecs1601To1970 = 11644473600LL;
constexpr int64_t kTicksPerDay = 864000000000LL;
constexpr int64_t kDays1601To1970 = 134774;

uint64_t Ticks(const FILETIME& F) { return (static_cast<uint64_t>(F.dwHighDateTime) << 32) | F.dwLowDateTime; }
FILETIME FromTicks(uint64_t T) { return FILETIME{static_cast<DWORD>(T), static_cast<DWORD>(T >> 32)}; }

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day falls at the end and one formula gives the month
  // offsets. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil. For z = 0 the shifted 719468 gives era 4 and doe 135080, then yoe 369, doy
// 306 and mp 10, which is January 1; the last line moves the year from 1969 to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // The adjustment makes the division round down for negative z, where C++ would round toward
  // zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

FILETIME StatTime(const struct timespec& T) { return UnixTimeToFileTime(T.tv_sec, T.tv_nsec); }

// A null, all-zero or all-ones time becomes UTIME_OMIT, which makes futimens leave that stamp
// alone.
struct timespec ToTimespec(const FILETIME* F) {
  struct timespec ts = {};
  if (!F || (F->dwLowDateTime == 0 && F->dwHighDateTime == 0) ||
      (F->dwLowDateTime == 0xFFFFFFFFu && F->dwHighDateTime == 0xFFFFFFFFu)) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  int64_t s, ns;
  FileTimeToUnixTime(*F, s, ns);
  ts.tv_sec = s;
  ts.tv_nsec = ns;
  return ts;
}

// ---- find -----------------------------------------------------------------------------

DWORD AttributesOf(const std::string& Name, const struct stat& St, bool IsLink) {
  DWORD a = 0;
  if (S_ISDIR(St.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISREG(St.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  else a |= FILE_ATTRIBUTE_SYSTEM;
  if (!Name.empty() && Name[0] == '.' && Name != "." && Name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if (NoWriteBits(St)) a |= FILE_ATTRIBUTE_READONLY;
  if (IsLink) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// The name component of a system path ("a/b/" gives "b").
std::string LastComponent(const std::string& P) {
  size_t e = P.size();
  while (e > 1 && P[e - 1] == '/') --e;
  size_t s = P.rfind('/', e - 1);
  return s == std::string::npos ? P.substr(0, e) : P.substr(s + 1, e - s - 1);
}

// Remembers only the latest star. On a mismatch that star takes one more character and matching
// resumes behind it: for *AB against AAB the first A fits, the second fails against B, back moves
// to 1 and AB then fits. With no star so far, a mismatch is final. Both sides must already be in
// the same case.
bool WildMatch(const WideChar* p, const WideChar* pe, const WideChar* n, const WideChar* ne) {
  const WideChar* star = nullptr;
  const WideChar* back = nullptr;
  while (n < ne) {
    if (p < pe && (*p == u'?' || *p == *n)) {
      ++p;
      ++n;
    } else if (p < pe && *p == u'*') {
      star = ++p;
      back = n;
    } else if (star) {
      p = star;
      n = ++back;
    } else {
      return false;
    }
  }
  while (p < pe && *p == u'*') ++p;
  return p == pe;
}

bool NameMatches(const WideString& UpperPattern, const WideString& Name) {
  // "*.*" has to match names without a dot too, which WildMatch would turn down.
  if (UpperPattern == u"*" || UpperPattern == u"*.*") return true;
  WideString n = WideUpperCase(Name);
  return WildMatch(UpperPattern.data(), UpperPattern.data() + UpperPattern.size(), n.data(), n.data() + n.size());
}

// Names is a snapshot taken by FindFirstFileW, and Next is the index of the entry to try next.
// DirFd stays open so that entries are looked up in that same folder even if it is renamed during
// the search.
class TFindHandle : public THandleObject {
public:
  ~TFindHandle() override {
    if (DirFd >= 0) ::close(DirFd);
  }
  int DirFd = -1;
  std::vector<std::string> Names;
  size_t Next = 0;
};

void FillFindData(const std::string& Name, const struct stat& St, bool IsLink, WIN32_FIND_DATAW* D) {
  std::memset(D, 0, sizeof *D);
  D->dwFileAttributes = AttributesOf(Name, St, IsLink);
  // The write time stands in for the creation time until FillBirthTime finds a real one.
  D->ftCreationTime = StatTime(St.st_mtim);
  D->ftLastAccessTime = StatTime(St.st_atim);
  D->ftLastWriteTime = StatTime(St.st_mtim);
  if (!S_ISDIR(St.st_mode)) {
    // The size is split into 32-bit halves: 5 GiB gives high 1 and low 0x40000000. Folders keep
    // the 0 from memset.
    uint64_t sz = static_cast<uint64_t>(St.st_size);
    D->nFileSizeHigh = static_cast<DWORD>(sz >> 32);
    D->nFileSizeLow = static_cast<DWORD>(sz);
  }
  WideString w = FromSysPath(Name);
  // Cutting to MAX_PATH - 1 leaves a zero from memset behind the name as its NUL.
  size_t n = std::min<size_t>(w.size(), MAX_PATH - 1);
  std::memcpy(D->cFileName, w.data(), n * sizeof(WideChar));
}

// statx can succeed without delivering a birth time, where the file system keeps none, hence the
// test of stx_mask. Out is untouched on false, so callers store a substitute first.
bool FillBirthTime(int DirFd, const char* Name, int Flags, FILETIME& Out) {
  struct statx sx;
  if (::statx(DirFd, Name, Flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    Out = UnixTimeToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return true;
  }
  return false;
}

// Moves to the next entry that still exists; false when none is left.
bool NextEntry(TFindHandle& F, WIN32_FIND_DATAW* D) {
  while (F.Next < F.Names.size()) {
    const std::string& name = F.Names[F.Next++];
    struct stat st;
    if (::fstatat(F.DirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool link = S_ISLNK(st.st_mode);
    if (link) {
      struct stat target;
      // A link is reported with its target's type, size and times; a dangling link keeps its own.
      if (::fstatat(F.DirFd, name.c_str(), &target, 0) == 0) st = target;
    }
    FillFindData(name, st, link, D);
    FillBirthTime(F.DirFd, name.c_str(), link ? 0 : AT_SYMLINK_NOFOLLOW, D->ftCreationTime);
    return true;
  }
  return false;
}

// ---- temporary folder -------------------------------------------------------------------

std::mutex TempLock;
std::string TempFallback;  // used when the usual folder is taken by someone else

bool UsableOwnFolder(const std::string& P) {
  struct stat st;
  // lstat turns down a symbolic link standing in for the folder, and the owner test turns down a
  // folder another user made under that name.
  if (::lstat(P.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0777) != 0700 && ::chmod(P.c_str(), 0700) != 0) return false;
  return true;
}

// Tries the fixed per-user name, then a fallback made earlier by this process, then a new folder
// from mkdtemp, which writes the unique part into tmpl. TempLock keeps two threads from each
// making a fallback. An empty result means mkdtemp failed, with the reason in errno.
std::string PerUserTempFolder() {
  std::lock_guard<std::mutex> g(TempLock);
  std::string base;
  const char* env = std::getenv("TMPDIR");
  struct stat st;
  if (env && env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) base = env;
  else base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/fotarin-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    if (UsableOwnFolder(dir)) return dir;
  }
  if (!TempFallback.empty() && UsableOwnFolder(TempFallback)) return TempFallback;
  std::string tmpl = dir + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return std::string();
  TempFallback = tmpl;
  return TempFallback;
}

// ---- module names -------------------------------------------------------------------

}  // namespace

// The library loader (platform/win) knows the files of the modules it loaded.
// It lives above the runtime, so it is reached through a weak reference: in a
// process without it only the program and the resolver's modules have names.
WideString GetModuleFileName(HMODULE Module) __attribute__((weak));

namespace {

std::mutex ResolverLock;
TModuleFileNameResolver& Resolver() {
  // Allocated once and not deleted, so lookups still work while static objects are being
  // destroyed. Callers hold ResolverLock.
  static TModuleFileNameResolver* r = new TModuleFileNameResolver;
  return *r;
}

// Copies S into a buffer of Size characters with the system's length rules
// for name queries: the length without NUL, or Size (text cut) when too long.
DWORD CopyOutCut(const WideString& S, WideChar* Buf, DWORD Size) {
  if (Size == 0 || !Buf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Five characters with Size 4 give three characters and a NUL, and 4 is returned. A result equal
  // to Size therefore means that the text was cut.
  if (S.size() >= Size) {
    std::memcpy(Buf, S.data(), (Size - 1) * sizeof(WideChar));
    Buf[Size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return Size;
  }
  std::memcpy(Buf, S.data(), S.size() * sizeof(WideChar));
  Buf[S.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(S.size());
}

// The length without NUL, or the size needed (NUL included) when too small.
DWORD CopyOutOrNeed(const WideString& S, WideChar* Buf, DWORD Size) {
  // Four characters need Size 5: with 5 the result is 4, with 4 it is 5 and the buffer stays
  // untouched. A result below Size thus means success.
  if (!Buf || S.size() >= Size) return static_cast<DWORD>(S.size() + 1);
  std::memcpy(Buf, S.data(), S.size() * sizeof(WideChar));
  Buf[S.size()] = 0;
  return static_cast<DWORD>(S.size());
}

// With null offsets copy_file_range advances both file positions, so if it stops being available
// midway the loop below carries on from there. On false, errno holds the reason.
bool CopyData(int In, int Out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::copy_file_range(In, nullptr, Out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;  // not offered here: copy by hand
  }
  for (;;) {
    ssize_t r = ::read(In, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    for (ssize_t done = 0; done < r;) {
      // write may accept only part of the buffer, so the rest is offered again.
      ssize_t w = ::write(Out, buf + done, static_cast<size_t>(r - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// A new name is folder data, so the folder has to be synced for a rename to last through a crash.
// This is best effort: errors are not reported.
void SyncFolderOf(const std::string& P) {
  int fd = ::open(ParentOf(P).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// ---- open, read, write ---------------------------------------------------------------

HANDLE CreateFileW(const WideChar* FileName, DWORD DesiredAccess, DWORD ShareMode, void*,
                   DWORD CreationDisposition, DWORD FlagsAndAttributes, HANDLE) {
  if (!FileName || !FileName[0]) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (CreationDisposition < CREATE_NEW || CreationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  TAccess acc = AccessOf(DesiredAccess);
  if (CreationDisposition == TRUNCATE_EXISTING && !acc.Write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = SysPath(FileName);
  // O_NONBLOCK keeps the open of a named pipe without a partner from hanging. It is cleared once
  // the descriptor is there, so that reads and writes wait as usual.
  int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Append rights without reading or a plain write right give O_APPEND, so each write lands at the
  // end wherever the position is.
  if (acc.Write && !acc.Read && (DesiredAccess & FILE_APPEND_DATA) && !(DesiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
    base |= O_APPEND;
  mode_t perm = (FlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  // A writer also opens for reading where it may, so that it can hold the
  // shared locks that announce its share mode.
  auto openExisting = [&](void) -> int {
    if (acc.Write) {
      int fd = ::open(path.c_str(), base | O_RDWR);
      // Only a permission error leads to the write-only attempt; other failures go back with errno
      // as it is.
      if (fd >= 0 || errno != EACCES) return fd;
      return ::open(path.c_str(), base | O_WRONLY);
    }
    return ::open(path.c_str(), base | O_RDONLY);
  };

  bool existed = true;
  int fd = -1;
  switch (CreationDisposition) {
    case CREATE_NEW:
      existed = false;
      fd = ::open(path.c_str(), base | O_RDWR | O_CREAT | O_EXCL, perm);
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = openExisting();
      break;
    default:  // CREATE_ALWAYS, OPEN_ALWAYS
      // Open and create are tried in turn, because another process may make or remove the file
      // between the two. Creating with O_EXCL tells for certain whether the file was there, which
      // the truncation and the final last-error value depend on. Eight rounds bound the loop.
      for (int tries = 0; tries < 8 && fd < 0; ++tries) {
        fd = openExisting();
        if (fd >= 0 || errno != ENOENT) break;
        fd = ::open(path.c_str(), base | O_RDWR | O_CREAT | O_EXCL, perm);
        if (fd >= 0) existed = false;
        else if (errno != EEXIST) break;
      }
      break;
  }
  if (fd < 0) {
    if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else FailErrno(path);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Has to come before close, which may change errno.
    FailErrno(path);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISDIR(st.st_mode) && (acc.Write || !(FlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The read-only attribute is the absence of write permission; it holds for
  // every user, as it does on the system.
  if (existed && acc.Write && S_ISREG(st.st_mode) && NoWriteBits(st)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISREG(st.st_mode)) {
    int fl = ::fcntl(fd, F_GETFL);
    bool readable = (fl & O_ACCMODE) != O_WRONLY;
    // The share check precedes ftruncate, so an open refused here leaves the contents alone. This
    // is why O_TRUNC is not among the open flags.
    if (!ApplyShareMode(fd, readable, acc, ShareMode)) {
      ::close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    bool truncate = CreationDisposition == TRUNCATE_EXISTING || (CreationDisposition == CREATE_ALWAYS && existed);
    if (truncate && ::ftruncate(fd, 0) != 0) {
      FailErrno(path);
      ::close(fd);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto obj = std::make_shared<TWinFile>(fd, acc);
  if (FlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
    obj->DeleteOnClose = true;
    obj->Path = path;
  }
  HANDLE h = RegisterHandle(std::move(obj));
  // For these two dispositions the call succeeds with ERROR_ALREADY_EXISTS when the file was there
  // before, which is how a caller tells an old file from a new one.
  bool reportsExisting = existed && (CreationDisposition == CREATE_ALWAYS || CreationDisposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE File, void* Buffer, DWORD ToRead, DWORD* Read, void* Overlapped) {
  if (Read) *Read = 0;
  if (Overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fd = FileFd(File, 1);
  if (fd < 0) return FALSE;
  size_t done = 0;
  // Goes on until ToRead bytes are in or the end is reached, since one read may return less.
  // Reaching the end is no failure: the call returns TRUE with the bytes obtained, possibly 0.
  while (done < ToRead) {
    ssize_t r = ::read(fd, static_cast<char*>(Buffer) + done, ToRead - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (Read) *Read = static_cast<DWORD>(done);
      SetLastErrorFromErrno();
      return FALSE;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (Read) *Read = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE File, const void* Buffer, DWORD ToWrite, DWORD* Written, void* Overlapped) {
  if (Written) *Written = 0;
  if (Overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fd = FileFd(File, 2);
  if (fd < 0) return FALSE;
  size_t done = 0;
  // Partial writes are continued, so TRUE means that ToWrite bytes were accepted. On failure
  // Written tells how many went out before it.
  while (done < ToWrite) {
    ssize_t r = ::write(fd, static_cast<const char*>(Buffer) + done, ToWrite - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (Written) *Written = static_cast<DWORD>(done);
      SetLastErrorFromErrno();
      return FALSE;
    }
    done += static_cast<size_t>(r);
  }
  if (Written) *Written = static_cast<DWORD>(done);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE File, LARGE_INTEGER DistanceToMove, LARGE_INTEGER* NewFilePointer, DWORD MoveMethod) {
  int fd = FileFd(File, 0);
  if (fd < 0) return FALSE;
  if (MoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int whence = MoveMethod == FILE_BEGIN ? SEEK_SET : MoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t cur = ::lseek(fd, 0, SEEK_CUR);
  // Finds where the move starts, so that a target before the beginning gets its own code: -10 from
  // the end of a 4-byte file gives -6. Looking up the end moves the position, so the next line
  // puts it back and a refused call leaves it where it was.
  off_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? cur : ::lseek(fd, 0, SEEK_END);
  if (whence == SEEK_END) ::lseek(fd, cur, SEEK_SET);
  if (from + DistanceToMove.QuadPart < 0) {
    SetLastError(131);  // ERROR_NEGATIVE_SEEK
    return FALSE;
  }
  off_t r = ::lseek(fd, DistanceToMove.QuadPart, whence);
  if (r < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (NewFilePointer) NewFilePointer->QuadPart = r;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE File, LONG DistanceToMove, LONG* DistanceToMoveHigh, DWORD MoveMethod) {
  LARGE_INTEGER d, r;
  // Without a high part the distance is sign-extended, so -1 moves back one byte. With one, the
  // low half must be taken as unsigned, or a low half of 0x80000000 would fill the high half with
  // ones.
  d.QuadPart = DistanceToMoveHigh
                   ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*DistanceToMoveHigh)) << 32) |
                                          static_cast<uint32_t>(DistanceToMove))
                   : DistanceToMove;
  // A valid position can have the same low half as INVALID_SET_FILE_POINTER. The last error tells
  // them apart, since SetFilePointerEx sets ERROR_SUCCESS when it works.
  if (!SetFilePointerEx(File, d, &r, MoveMethod)) return INVALID_SET_FILE_POINTER;
  if (DistanceToMoveHigh) *DistanceToMoveHigh = r.u.HighPart;
  return r.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE File, LARGE_INTEGER* FileSize) {
  int fd = FileFd(File, 0);
  if (fd < 0) return FALSE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (FileSize) FileSize->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetFileSize(HANDLE File, DWORD* FileSizeHigh) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(File, &s)) return INVALID_FILE_SIZE;
  if (FileSizeHigh) *FileSizeHigh = static_cast<DWORD>(s.u.HighPart);
  return s.u.LowPart;
}

BOOL SetEndOfFile(HANDLE File) {
  int fd = FileFd(File, 2);
  if (fd < 0) return FALSE;
  // Cuts or extends the file to the current position; bytes gained by extending read as zero.
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE File) {
  int fd = FileFd(File, 2);
  if (fd < 0) return FALSE;
  if (::fsync(fd) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

// ---- search ----------------------------------------------------------------------

HANDLE FindFirstFileW(const WideChar* FileName, WIN32_FIND_DATAW* FindData) {
  if (!FileName || !FileName[0] || !FindData) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  WideString full(FileName);
  size_t sep = full.find_last_of(u"\\/");
  // A name without a separator searches the current folder, and one whose only separator is the
  // first character searches the root. Wildcards therefore count in the last part alone.
  WideString dir = sep == WideString::npos ? WideString(u".") : sep == 0 ? WideString(u"/") : full.substr(0, sep);
  WideString pattern = sep == WideString::npos ? full : full.substr(sep + 1);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string sysDir = ToSysPath(dir);
  auto f = std::make_shared<TFindHandle>();
  f->DirFd = ::open(sysDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f->DirFd < 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
    return INVALID_HANDLE_VALUE;
  }
  // closedir also closes the descriptor handed to fdopendir, so the listing runs on a duplicate
  // and DirFd stays open for NextEntry.
  int listFd = ::dup(f->DirFd);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  WideString up = WideUpperCase(pattern);
  bool dot = false, dotdot = false;
  // Sorting by upper-cased name and then by exact name makes the order independent of how the file
  // system lists its entries.
  std::vector<std::pair<WideString, std::string>> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    WideString w = FromSysPath(n);
    if (!NameMatches(up, w)) continue;
    if (n == ".") dot = true;
    else if (n == "..") dotdot = true;
    else found.emplace_back(WideUpperCase(w), n);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  if (dot) f->Names.push_back(".");
  if (dotdot) f->Names.push_back("..");
  for (auto& p : found) f->Names.push_back(std::move(p.second));
  // Fails both when nothing matched and when the matches have vanished since the listing. The
  // destructor of f then closes DirFd.
  if (!NextEntry(*f, FindData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::move(f));
}

BOOL FindNextFileW(HANDLE FindFile, WIN32_FIND_DATAW* FindData) {
  auto f = LookupHandleAs<TFindHandle>(FindFile);
  if (!f || !FindData) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!NextEntry(*f, FindData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE FindFile) {
  // The kind is checked first, so that a file handle passed by mistake stays open.
  if (!LookupHandleAs<TFindHandle>(FindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(FindFile);
}

// ---- attributes and times ------------------------------------------------------------

DWORD GetFileAttributesW(const WideChar* FileName) {
  std::string p = SysPath(FileName);
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // "link/" would name the link's target; the entry itself is asked for.
  bool trailing = p.size() > 1 && p.back() == '/';
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    FailErrno(p);
    return INVALID_FILE_ATTRIBUTES;
  }
  bool link = S_ISLNK(st.st_mode);
  // Type and permissions come from the target, while the result still marks the entry as a link. A
  // dangling link counts as existing and keeps its own data.
  if (link) {
    struct stat target;
    if (::stat(p.c_str(), &target) == 0) st = target;
  }
  // A trailing separator claims that the name is a folder, so it is refused on anything else.
  if (trailing && !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(LastComponent(p), st, link);
}

BOOL SetFileAttributesW(const WideChar* FileName, DWORD Attributes) {
  std::string p = SysPath(FileName);
  struct stat st;
  if (p.empty() || ::stat(p.c_str(), &st) != 0) {
    if (p.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    else FailErrno(p);
    return FALSE;
  }
  // Of the attributes, only read-only has an effect. Setting it drops all three write bits and
  // clearing it gives back the owner's alone: 0664 becomes 0444 and then 0644. A file that is
  // already writable keeps its mode.
  mode_t m = st.st_mode & 07777;
  if (Attributes & FILE_ATTRIBUTE_READONLY) m &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  else if (NoWriteBits(st)) m |= S_IWUSR;
  if (m != (st.st_mode & 07777) && ::chmod(p.c_str(), m) != 0) {
    FailErrno(p);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE File, FILETIME* CreationTime, FILETIME* LastAccessTime, FILETIME* LastWriteTime) {
  int fd = FileFd(File, 0);
  if (fd < 0) return FALSE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (CreationTime) {
    *CreationTime = StatTime(st.st_mtim);
    // Replaces the write time just stored if a birth time is known. The empty name with
    // AT_EMPTY_PATH asks about the descriptor itself.
    FillBirthTime(fd, "", AT_EMPTY_PATH, *CreationTime);
  }
  if (LastAccessTime) *LastAccessTime = StatTime(st.st_atim);
  if (LastWriteTime) *LastWriteTime = StatTime(st.st_mtim);
  return TRUE;
}

// The creation time is accepted without effect, as futimens sets only access and write times.
BOOL SetFileTime(HANDLE File, const FILETIME*, const FILETIME* LastAccessTime, const FILETIME* LastWriteTime) {
  int fd = FileFd(File, 3);
  if (fd < 0) return FALSE;
  struct timespec ts[2] = {ToTimespec(LastAccessTime), ToTimespec(LastWriteTime)};
  if (ts[0].tv_nsec == UTIME_OMIT && ts[1].tv_nsec == UTIME_OMIT) return TRUE;
  if (::futimens(fd, ts) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

FILETIME UnixTimeToFileTime(int64_t Seconds, int64_t Nanoseconds) {
  // Anything below 100 ns is dropped: 1 second and 250 ns give 2 ticks beyond the whole second.
  // Times before 1601 become 0.
  int64_t t = (Seconds + kSecs1601To1970) * kTicksPerSec + Nanoseconds / 100;
  return FromTicks(t < 0 ? 0 : static_cast<uint64_t>(t));
}

void FileTimeToUnixTime(const FILETIME& FileTime, int64_t& Seconds, int64_t& Nanoseconds) {
  uint64_t t = Ticks(FileTime);
  // Dividing before shifting the epoch keeps the remainder positive, so times before 1970 round
  // down: one tick earlier gives Seconds -1 and Nanoseconds 999999900.
  Seconds = static_cast<int64_t>(t / kTicksPerSec) - kSecs1601To1970;
  Nanoseconds = static_cast<int64_t>(t % kTicksPerSec) * 100;
}

BOOL FileTimeToLocalFileTime(const FILETIME* FileTime, FILETIME* LocalFileTime) {
  // Refusing the top bit keeps the tick count within a signed 64-bit value.
  if (!FileTime || !LocalFileTime || (FileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t s, ns;
  FileTimeToUnixTime(*FileTime, s, ns);
  time_t tt = static_cast<time_t>(s);
  struct tm tm;
  if (!::localtime_r(&tt, &tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // tm_gmtoff is the offset in force at the converted moment, not today's, so a summer date gets
  // the summer offset in winter too.
  int64_t t = static_cast<int64_t>(Ticks(*FileTime)) + static_cast<int64_t>(tm.tm_gmtoff) * kTicksPerSec;
  if (t < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *LocalFileTime = FromTicks(static_cast<uint64_t>(t));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* LocalFileTime, FILETIME* FileTime) {
  if (!LocalFileTime || !FileTime || (LocalFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t s, ns;
  FileTimeToUnixTime(*LocalFileTime, s, ns);
  time_t tt = static_cast<time_t>(s);
  struct tm tm;
  // gmtime_r serves only to split the local count into calendar fields. mktime then reads these
  // fields as local time and returns UTC, with tm_isdst at -1 so that it decides about summer time
  // itself.
  if (!::gmtime_r(&tt, &tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tm.tm_isdst = -1;
  // A result of -1 is also a valid time, one second before 1970, so errno marks the error and has
  // to be cleared first.
  errno = 0;
  time_t utc = ::mktime(&tm);
  if (utc == static_cast<time_t>(-1) && errno != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // mktime works in whole seconds, so the fraction is added back from ns.
  int64_t t = (static_cast<int64_t>(utc) + kSecs1601To1970) * kTicksPerSec + ns / 100;
  if (t < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *FileTime = FromTicks(static_cast<uint64_t>(t));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* FileTime, SYSTEMTIME* SystemTime) {
  if (!FileTime || !SystemTime || (FileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t t = Ticks(*FileTime);
  int64_t days = static_cast<int64_t>(t / kTicksPerDay);
  uint64_t rest = t % kTicksPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDays1601To1970, y, m, d);
  SystemTime->wYear = static_cast<WORD>(y);
  SystemTime->wMonth = static_cast<WORD>(m);
  SystemTime->wDay = static_cast<WORD>(d);
  SystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  // A millisecond is 10000 ticks. 45296789 ms, for example, splits into 12:34:56.789.
  uint64_t ms = rest / 10000;
  SystemTime->wHour = static_cast<WORD>(ms / 3600000);
  SystemTime->wMinute = static_cast<WORD>(ms / 60000 % 60);
  SystemTime->wSecond = static_cast<WORD>(ms / 1000 % 60);
  SystemTime->wMilliseconds = static_cast<WORD>(ms % 1000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* S, FILETIME* FileTime) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays, so the order of these tests matters. The leap
  // test adds one day in February, which allows the 29th in 2000 but not in 1900. wDayOfWeek is
  // not read.
  if (!S || !FileTime || S->wYear < 1601 || S->wYear > 30827 || S->wMonth < 1 || S->wMonth > 12 || S->wDay < 1 ||
      S->wDay > kDays[S->wMonth - 1] + (S->wMonth == 2 && LeapYear(S->wYear)) || S->wHour > 23 || S->wMinute > 59 ||
      S->wSecond > 59 || S->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(S->wYear, S->wMonth, S->wDay) + kDays1601To1970;
  int64_t ms = ((S->wHour * 60 + S->wMinute) * 60 + S->wSecond) * 1000LL + S->wMilliseconds;
  *FileTime = FromTicks(static_cast<uint64_t>(days * kTicksPerDay + ms * 10000));
  return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* FileTime, WORD* FatDate, WORD* FatTime) {
  SYSTEMTIME s;
  if (!FileTimeToSystemTime(FileTime, &s)) return FALSE;
  // The packed year has seven bits counted from 1980, so it ends at 2107.
  if (s.wYear < 1980 || s.wYear > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // 1996-07-04 packs as 16, 7 and 4 into 0x20E4. Seconds are kept in steps of two: 13:45:31 packs
  // into 0x6DAF and unpacks as 13:45:30.
  if (FatDate) *FatDate = static_cast<WORD>(((s.wYear - 1980) << 9) | (s.wMonth << 5) | s.wDay);
  if (FatTime) *FatTime = static_cast<WORD>((s.wHour << 11) | (s.wMinute << 5) | (s.wSecond / 2));
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD FatDate, WORD FatTime, FILETIME* FileTime) {
  // The fields are unpacked without checks, as SystemTimeToFileTime rejects impossible ones: a
  // FatDate of 0 has month 0 and fails, and so does a seconds field of 30, which means 60.
  SYSTEMTIME s = {};
  s.wYear = static_cast<WORD>(1980 + (FatDate >> 9));
  s.wMonth = (FatDate >> 5) & 15;
  s.wDay = FatDate & 31;
  s.wHour = FatTime >> 11;
  s.wMinute = (FatTime >> 5) & 63;
  s.wSecond = static_cast<WORD>((FatTime & 31) * 2);
  return SystemTimeToFileTime(&s, FileTime);
}

// ---- copy, move, delete, folders ---------------------------------------------------------

BOOL CopyFileW(const WideChar* ExistingFileName, const WideChar* NewFileName, BOOL FailIfExists) {
  // The source shares only reading, so opening it again as the target is a sharing violation,
  // found before truncation. Where the file system has locks, copying a file onto itself therefore
  // does not empty it.
  HANDLE src = CreateFileW(ExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (src == INVALID_HANDLE_VALUE) return FALSE;
  int in = HandleToFd(src);
  struct stat st;
  ::fstat(in, &st);
  std::string target = SysPath(NewFileName);
  struct stat tst;
  if (!target.empty() && ::stat(target.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode)) {
    CloseHandle(src);
    SetLastError(FailIfExists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HANDLE dst = CreateFileW(NewFileName, GENERIC_WRITE, 0, nullptr, FailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (dst == INVALID_HANDLE_VALUE) {
    // Kept across CloseHandle, so that the caller gets the reason the target could not be opened.
    DWORD e = GetLastError();
    CloseHandle(src);
    SetLastError(e);
    return FALSE;
  }
  int out = HandleToFd(dst);
  bool ok = CopyData(in, out);
  DWORD err = ok ? 0 : ErrnoToWinError(errno);
  if (ok) {
    // Times go on after the data, since writing renews the modification time. The mode follows, so
    // a read-only source gives a read-only copy.
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, ts);
    ::fchmod(out, st.st_mode & 0777);
  }
  CloseHandle(dst);
  CloseHandle(src);
  if (!ok) {
    ::unlink(target.c_str());
    SetLastError(err);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL MoveFileW(const WideChar* ExistingFileName, const WideChar* NewFileName) {
  return MoveFileExW(ExistingFileName, NewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(const WideChar* ExistingFileName, const WideChar* NewFileName, DWORD Flags) {
  if (Flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string src = SysPath(ExistingFileName), dst = SysPath(NewFileName);
  if (src.empty() || dst.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct stat sst, dstst;
  // lstat looks at the entry itself, so moving a link moves the link and not its target.
  if (::lstat(src.c_str(), &sst) != 0) {
    FailErrno(src);
    return FALSE;
  }
  bool replace = Flags & MOVEFILE_REPLACE_EXISTING;
  bool targetExists = ::lstat(dst.c_str(), &dstst) == 0;
  // Equal device and inode mean that both names lead to one file; such a move is not refused for
  // an existing target.
  bool sameFile = targetExists && dstst.st_dev == sst.st_dev && dstst.st_ino == sst.st_ino;
  if (targetExists && !sameFile) {
    if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // rename needs write permission on the folder only and would replace a read-only file, so that
    // attribute is enforced here. Folders neither replace nor are replaced.
    if (S_ISDIR(dstst.st_mode) || S_ISDIR(sst.st_mode) || (S_ISREG(dstst.st_mode) && NoWriteBits(dstst))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!DeleteIsShared(dst)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (!DeleteIsShared(src)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step, which covers a
  // file appearing after the lstat above.
  int r = replace || sameFile ? ::rename(src.c_str(), dst.c_str())
                              : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && !sameFile && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without no-replace renames: check, then rename.
    r = ::lstat(dst.c_str(), &dstst) == 0 ? (errno = EEXIST, -1) : ::rename(src.c_str(), dst.c_str());
  }
  if (r != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (errno == EXDEV) {
      // rename cannot cross file systems, so a regular file is copied and then deleted if the
      // flags allow it. Should the delete fail, the copy is removed so that the file is not left
      // in both places.
      if (!(Flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.st_mode)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
      }
      if (!CopyFileW(ExistingFileName, NewFileName, !replace)) return FALSE;
      if (!DeleteFileW(ExistingFileName)) {
        DWORD e = GetLastError();
        ::unlink(dst.c_str());
        SetLastError(e);
        return FALSE;
      }
    } else {
      // The source was found above, so ENOENT is put down to the target's folder.
      FailErrno(errno == ENOENT ? dst : src);
      return FALSE;
    }
  }
  if (Flags & MOVEFILE_WRITE_THROUGH) SyncFolderOf(dst);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileW(const WideChar* FileName) {
  std::string p = SysPath(FileName);
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) {
    if (p.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    else FailErrno(p);
    return FALSE;
  }
  // unlink asks for write permission on the folder, not on the file, so the read-only attribute
  // has to be enforced here.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && NoWriteBits(st))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!DeleteIsShared(p)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlink(p.c_str()) != 0) {
    FailErrno(p);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(const WideChar* PathName, void*) {
  std::string p = SysPath(PathName);
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(p.c_str(), 0777) != 0) {
    if (errno == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    else if (errno == ENOENT || errno == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
    else SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(const WideChar* PathName) {
  std::string p = SysPath(PathName);
  while (p.size() > 1 && p.back() == '/') p.pop_back();  // the entry, not a link's target
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) {
    if (p.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    else FailErrno(p);
    return FALSE;
  }
  // rmdir does not take links, so a link to a folder goes by unlink; the target folder and its
  // contents stay.
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::stat(p.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (::unlink(p.c_str()) != 0) {
      FailErrno(p);
      return FALSE;
    }
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (::rmdir(p.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) SetLastError(ERROR_DIR_NOT_EMPTY);
    else FailErrno(p);
    return FALSE;
  }
  return TRUE;
}

// ---- temporary names, current folder -----------------------------------------------------

UINT GetTempFileNameW(const WideChar* PathName, const WideChar* PrefixString, UINT Unique, WideChar* TempFileName) {
  if (!PathName || !TempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WideString dir(PathName);
  struct stat st;
  std::string sysDir = ToSysPath(dir.empty() ? WideString(u".") : dir);
  if (::stat(sysDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (!dir.empty() && !IsSep(dir.back())) dir += u'\\';
  WideString prefix = PrefixString ? WideString(PrefixString).substr(0, 3) : WideString();
  auto nameFor = [&](UINT n) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", n);
    return dir + prefix + Utf8ToWide(hex) + u".tmp";
  };
  auto emit = [&](const WideString& name) {
    std::memcpy(TempFileName, name.data(), name.size() * sizeof(WideChar));
    TempFileName[name.size()] = 0;
  };
  // 0xFFFF gives the longest number, four digits, so if that name fits the others do too.
  if (nameFor(0xFFFF).size() >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  // A given number only composes the name: no file is made and none is looked for.
  if (Unique != 0) {
    Unique &= 0xFFFF;
    emit(nameFor(Unique));
    SetLastError(ERROR_SUCCESS);
    return Unique;
  }
  uint16_t start = 0;
  if (::getrandom(&start, sizeof start, GRND_NONBLOCK) != sizeof start)
    start = static_cast<uint16_t>(::getpid() ^ ::time(nullptr));
  for (UINT i = 0; i < 0xFFFF; ++i) {
    // Runs once through 1 to 0xFFFF from a random start, leaving out 0 because it is the failure
    // result. With start at 0xFFFE the first n is 0xFFFF and the next is 1.
    UINT n = (start + i) % 0xFFFF + 1;
    WideString name = nameFor(n);
    // O_EXCL claims the name by creating the file, so two callers cannot get the same one. The
    // empty file stays for the caller.
    int fd = ::open(ToSysPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      emit(name);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    if (errno != EEXIST) {
      SetLastErrorFromErrno();
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetTempPathW(DWORD BufferLength, WideChar* Buffer) {
  std::string dir = PerUserTempFolder();
  if (dir.empty()) {
    SetLastErrorFromErrno();
    return 0;
  }
  return CopyOutOrNeed(FromSysPath(dir) + u"\\", Buffer, BufferLength);
}

DWORD GetCurrentDirectoryW(DWORD BufferLength, WideChar* Buffer) {
  std::string buf(4096, '\0');
  while (!::getcwd(buf.data(), buf.size())) {
    // getcwd reports ERANGE while the buffer is too small. It doubles from 4096, and the loop
    // gives up once it is past 1 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      SetLastErrorFromErrno();
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
  return CopyOutOrNeed(FromSysPath(buf.c_str()), Buffer, BufferLength);
}

BOOL SetCurrentDirectoryW(const WideChar* PathName) {
  std::string p = SysPath(PathName);
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // This changes the folder of the whole process, so relative names used by other threads resolve
  // differently from then on.
  if (::chdir(p.c_str()) != 0) {
    if (errno == ENOTDIR) SetLastError(ERROR_DIRECTORY);
    else FailErrno(p);
    return FALSE;
  }
  return TRUE;
}

// ---- modules and command line -----------------------------------------------------------

void SetModuleFileNameResolver(TModuleFileNameResolver R) {
  std::lock_guard<std::mutex> g(ResolverLock);
  Resolver() = std::move(R);
}

DWORD GetModuleFileNameW(HMODULE Module, WideChar* FileName, DWORD Size) {
  WideString name;
  if (!Module) {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink writes no NUL and cuts silently, so a full buffer may hold a shortened name and
    // counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return 0;
    }
    name = FromSysPath(std::string_view(buf.data(), static_cast<size_t>(n)));
  } else {
    // Copied under the lock and called outside it, so a resolver may call
    // SetModuleFileNameResolver itself without a deadlock.
    TModuleFileNameResolver r;
    {
      std::lock_guard<std::mutex> g(ResolverLock);
      r = Resolver();
    }
    // The loader is asked when the resolver is unset or does not know the module. An unresolved
    // weak reference has a null address, and calling it would crash, hence the address test.
    if ((!r || !r(Module, name)) && &GetModuleFileName) name = GetModuleFileName(Module);
    if (name.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  return CopyOutCut(name, FileName, Size);
}

WideString BuildCommandLine(const std::vector<WideString>& Args) {
  WideString line;
  for (size_t i = 0; i < Args.size(); ++i) {
    const WideString& a = Args[i];
    if (i) line += u' ';
    // An empty argument needs quotes or it would vanish from the line.
    bool quote = a.empty() || std::any_of(a.begin(), a.end(), [](WideChar c) { return c <= 32 || c == u'"'; });
    if (!quote) {
      line += a;
      continue;
    }
    line += u'"';
    // Counts the backslashes directly before the current character. They have been copied once by
    // then, so one backslash before a quote mark comes out as three.
    size_t slashes = 0;
    for (WideChar c : a) {
      if (c == u'\\') {
        ++slashes;
      } else if (c == u'"') {
        line.append(slashes + 1, u'\\');  // the run before the mark doubled, plus the mark's own
        slashes = 0;
      } else {
        slashes = 0;
      }
      line += c;
    }
    line += u'"';
  }
  return line;
}

const WideChar* GetCommandLineW() {
  // Built on first use, once even with several threads, and not deleted, so the returned pointer
  // stays valid for the life of the process.
  static const WideString* line = [] {
    std::vector<WideString> args;
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t b = 0;
    // Each argument ends in a NUL, so a, NUL, NUL, b, NUL gives a, an empty argument and b. The
    // last NUL adds no argument of its own.
    while (b < all.size()) {
      size_t e = all.find('\0', b);
      if (e == std::string::npos) e = all.size();
      args.push_back(Utf8ToWide(std::string_view(all).substr(b, e - b)));
      b = e + 1;
    }
    return new WideString(BuildCommandLine(args));
  }();
  return line->c_str();
}
