/*
 * Keeps two trees of keys and values, the user's and the machine's, each backed by one file, and
 * answers the registry calls from them. A call turns its handle into a root and a path, takes the
 * one process-wide lock and brings the hives it looks at up to date before it walks the tree.
 * Changes go through Change, which holds a lock file, reads the hive again, edits the tree and
 * lets Store replace the file. The classes root has no file: it is a view of Software\Classes in
 * both hives, the user's first. The 8-bit forms convert texts and string data around the wide
 * calls.
 */
#include "platform/win/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

#include "platform/rtl/StrUtils.h"
#include "platform/win/RegistryFile.h"

using fotreg::TKey;
using fotreg::TValue;

namespace {

// kUser and kMachine are also the indexes into TRegistry::Hives. kClasses is no hive and has to be
// turned into hive numbers by HivesOf or TargetHive first.
enum { kUser = 0, kMachine = 1, kClasses = 2 };

// One file and the tree read from it. Loaded = false makes the next Refresh read the file again;
// Missing means there is no file and the tree is empty, so Stamp counts only while Missing is
// false.
struct THive {
  std::string Path;  // the file the tree came from
  bool Loaded = false;
  bool Missing = true;
  struct stat Stamp {};
  std::unique_ptr<TKey> Root = std::make_unique<TKey>();
  std::string Error;  // what is wrong with the file; empty while it is sound
  std::string Reported;  // the error last written to stderr
};

// Lock guards both hives and Counter. The helpers below that touch a hive take no lock themselves:
// the exported calls hold it, also for as long as they use pointers into a tree.
struct TRegistry {
  std::mutex Lock;
  THive Hives[2];
  unsigned Counter = 0;
};

// Made with new and never destroyed, so a registry call from a static destructor at exit still
// finds a live lock and tree.
TRegistry& R() {
  static auto* r = new TRegistry;
  return *r;
}

// ---- files ----------------------------------------------------------------

std::string HomeDir() {
  // An unset or empty HOME falls back to the password entry of the user, then to the root folder.
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Worked out anew on each call, so a changed environment variable leads to another file, which
// Refresh notices. A relative XDG_CONFIG_HOME is ignored.
std::string HivePath(int Id) {
  if (Id == kUser) {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    std::string base = x && *x == '/' ? std::string(x) : HomeDir() + "/.config";
    return base + "/Fotarin/user.reg";
  }
  const char* m = std::getenv("FOTARIN_MACHINE_ROOT");
  // The trailing slashes go because the rest starts with one: "/tmp/x/" gives
  // "/tmp/x/var/lib/fotarin/machine.reg", and "/" gives the same path as an unset variable.
  std::string root = m && *m ? m : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + "/var/lib/fotarin/machine.reg";
}

// "/a/b" gives "/a", and "/a" gives an empty text, which ends the loop in Writable.
std::string FolderOf(const std::string& P) { return P.substr(0, P.rfind('/')); }

// Store renames a new file into place, so a rewrite by another process normally shows in the inode
// even when size and time happen to agree.
bool SameStamp(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

// The difference matters to ChangeIn: access denied and "cannot write" let a classes change move
// to the user's hive, a full disk does not.
LONG FromErrno(int E) {
  switch (E) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_CANTWRITE;
  }
}

// Makes the folder and its parents.
bool MakeFolders(const std::string& Dir, mode_t Mode) {
  struct stat st;
  // errno is set by hand when the path is there but is no folder, because Change builds its error
  // code from errno.
  if (::stat(Dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  if (errno != ENOENT) return false;
  size_t slash = Dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(Dir.substr(0, slash), Mode)) return false;
  // EEXIST counts as success: another process may have made the folder since the stat above.
  return ::mkdir(Dir.c_str(), Mode) == 0 || errno == EEXIST;
}

// Whether this process may replace the hive's file (a write makes a new file
// in its folder, or makes the folder).
bool Writable(const std::string& Path) {
  std::string d = FolderOf(Path);
  while (!d.empty()) {
    // The nearest folder that exists decides, since the missing ones would be made in it. With
    // /var/lib there but not /var/lib/fotarin, /var/lib is tested.
    if (::access(d.c_str(), F_OK) == 0) return ::access(d.c_str(), W_OK | X_OK) == 0;
    d = FolderOf(d);
  }
  return ::access("/", W_OK) == 0;
}

// The time as one 64-bit FILETIME number, the form WriteTime is kept in; ToFileTime splits it
// again. The high half is widened before the shift because a DWORD has no room for it.
uint64_t Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  FILETIME f = UnixTimeToFileTime(ts.tv_sec, ts.tv_nsec);
  return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// Keeps the same message from being written twice in a row when a damaged file is parsed again.
void Report(THive& H) {
  if (H.Error == H.Reported) return;
  H.Reported = H.Error;
  std::fprintf(stderr, "registry: %s\n", H.Error.c_str());
}

// Brings the tree up to date with the file.
LONG Refresh(int Id) {
  // A missing file is no error but an empty tree. ERROR_CANTREAD means the file could not be
  // reached or opened, ERROR_REGISTRY_CORRUPT that its content was refused. A reload replaces
  // Root, so TKey pointers taken before this call may dangle after it.
  THive& H = R().Hives[Id];
  std::string path = HivePath(Id);
  // The environment now names another file: tree, stamp and errors of the old one are all dropped.
  if (path != H.Path) {
    H = THive();
    H.Path = path;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      H.Error = path + ": cannot be read (" + std::strerror(errno) + ")";
      H.Loaded = false;
      return ERROR_CANTREAD;
    }
    // A hive already known to be missing keeps its empty tree; otherwise the file has vanished, or
    // was never looked at, and the old keys must go.
    if (!H.Loaded || !H.Missing) {
      H.Root = std::make_unique<TKey>();
      H.Missing = true;
      H.Loaded = true;
      H.Error.clear();
    }
    return ERROR_SUCCESS;
  }
  // An unchanged file is not parsed again. That holds for a damaged one too: its error stays and
  // is answered until the file changes.
  if (H.Loaded && !H.Missing && SameStamp(st, H.Stamp))
    return H.Error.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
  H.Loaded = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    H.Error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return ERROR_CANTREAD;
  }
  std::string text;
  std::string why;
  // Asked again on the open descriptor, because the path may name another file by now; the stamp
  // kept below then belongs to the bytes really read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a plain file";
  } else if (static_cast<uint64_t>(st.st_size) > fotreg::MaxFileBytes) {
    why = "file larger than 64 MiB";
  } else {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes before the expected size means that the file shrank meanwhile; the length check
      // after the loop turns this into an error.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != text.size()) why = "cut short while reading";
  }
  ::close(fd);
  // Parsed into a tree of its own, so that a file that fails halfway leaves no partial keys in the
  // hive. A text in why is what marks the failure.
  auto root = std::make_unique<TKey>();
  if (why.empty()) fotreg::ParseHive(text, *root, why);
  // Set for a damaged file as well, so that the next call recognises it by its stamp and does not
  // parse it again.
  H.Stamp = st;
  H.Missing = false;
  H.Loaded = true;
  if (!why.empty()) {
    // The empty tree is never stored over the damaged file, since Change gives up when Refresh
    // reports an error.
    H.Root = std::make_unique<TKey>();
    H.Error = path + ": " + why + "; the file is kept as it is and none of its keys can be used";
    Report(H);
    return ERROR_REGISTRY_CORRUPT;
  }
  H.Root = std::move(root);
  H.Error.clear();
  return ERROR_SUCCESS;
}

// Writes the file anew from the tree: a new file beside it, synced, then
// renamed over it.
LONG Store(int Id) {
  // Must run under the hive's lock file, after Refresh, as Change does it; otherwise it would
  // overwrite what another process has just written.
  THive& H = R().Hives[Id];
  std::string text = fotreg::WriteHive(*H.Root);
  // A file the next reading would refuse is never written.
  if (text.size() > fotreg::MaxFileBytes) return ERROR_CANTWRITE;
  mode_t mode = Id == kUser ? 0600 : 0644;
  // Process number and counter keep the name unique among processes and calls, for example
  // "user.reg.new-4711-3"; O_EXCL refuses a file that is there already.
  std::string tmp = H.Path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++R().Counter);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return FromErrno(errno);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error is treated as a full disk, which also keeps
      // the loop from running forever.
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name with
  // incomplete content and the old file gone.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), H.Path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return FromErrno(err);
  }
  // Syncing the folder makes the rename itself last through a crash. A failure here is ignored
  // because the new file is already in place.
  int dfd = ::open(FolderOf(H.Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The tree matches the file just written, so its new stamp is taken over and the next Refresh
  // need not parse it. Without a stamp the hive is marked for reading again.
  struct stat st;
  if (::stat(H.Path.c_str(), &st) == 0) {
    H.Stamp = st;
    H.Missing = false;
  } else {
    H.Loaded = false;
  }
  return ERROR_SUCCESS;
}

// Runs Fn on the hive's tree under the hive's lock file and writes the
// result.  Fn changes nothing when it fails; after a failed write the tree is
// read again from the file, which still holds the old content.
LONG Change(int Id, const std::function<LONG(TKey& Root)>& Fn) {
  std::string path = HivePath(Id);
  if (!MakeFolders(FolderOf(path), Id == kUser ? 0700 : 0755)) return FromErrno(errno);
  // The lock sits on a file of its own because Store replaces the hive's file: a lock on that one
  // would stay with the old inode and not stop a process that opens the new one.
  int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, Id == kUser ? 0600 : 0644);
  if (lock < 0) return FromErrno(errno);
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Read again under the lock, so that Fn works on the latest content and no change of another
  // process is lost. This may replace the tree, which is why each Fn walks from Root instead of
  // using keys found earlier.
  LONG r = Refresh(Id);
  if (r == ERROR_SUCCESS) r = Fn(*R().Hives[Id].Root);
  if (r == ERROR_SUCCESS) {
    r = Store(Id);
    // The tree now holds a change that the file does not have; the mark throws it away at the next
    // Refresh.
    if (r != ERROR_SUCCESS) R().Hives[Id].Loaded = false;
  }
  ::close(lock);
  return r;
}

// ---- keys -----------------------------------------------------------------

using TPath = std::vector<WideString>;

// Where the classes view starts in either hive; FullPath puts it before the path of a classes key.
const TPath& ClassesPrefix() {
  static const TPath p{u"Software", u"Classes"};
  return p;
}

// What a key handle stands for. It keeps the path and no TKey pointer, so it outlives a reload of
// the tree, and a key deleted meanwhile is noticed when Existing looks for it.
class TRegKeyObject : public THandleObject {
public:
  int Root = kUser;
  TPath Path;  // from the hive's root; below Software\Classes for kClasses
  REGSAM Access = 0;
};

// A copy of what a handle names, so that a call need not hold on to the handle object.
struct TRef {
  int Root = kUser;
  TPath Path;
  REGSAM Access = 0;
};

// Turns the generic rights into registry rights once, when a handle is made, so that later checks
// test plain KEY_ bits. Bits outside KEY_ALL_ACCESS and DELETE are dropped.
REGSAM MapAccess(REGSAM D) {
  REGSAM a = D & (KEY_ALL_ACCESS | DELETE);
  if (D & (MAXIMUM_ALLOWED | GENERIC_ALL)) a |= KEY_ALL_ACCESS;
  if (D & GENERIC_READ) a |= KEY_READ;
  if (D & GENERIC_WRITE) a |= KEY_WRITE;
  if (D & GENERIC_EXECUTE) a |= KEY_EXECUTE;
  return a;
}

// The three predefined roots are compared by value and are not in the handle table; they carry
// full access. Out.Path is left alone for them, so Out must come in with an empty path.
LONG RefOf(HKEY Key, TRef& Out) {
  if (Key == HKEY_CURRENT_USER || Key == HKEY_LOCAL_MACHINE || Key == HKEY_CLASSES_ROOT) {
    Out.Root = Key == HKEY_CURRENT_USER ? kUser : Key == HKEY_LOCAL_MACHINE ? kMachine : kClasses;
    Out.Access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto k = LookupHandleAs<TRegKeyObject>(reinterpret_cast<HANDLE>(Key));
  if (!k) return ERROR_INVALID_HANDLE;
  Out.Root = k->Root;
  Out.Path = k->Path;
  Out.Access = k->Access;
  return ERROR_SUCCESS;
}

// Appends the parts of SubKey to Out; null or empty text adds none. "A\B\" gives A and B, because
// backslashes at the end are cut off. "\A" and "A\\B" are refused as bad paths, the latter because
// the part starting at 2 also ends there.
LONG SplitPath(const WideChar* SubKey, TPath& Out) {
  if (!SubKey) return ERROR_SUCCESS;
  std::u16string_view s(SubKey);
  if (!s.empty() && s.front() == u'\\') return ERROR_BAD_PATHNAME;
  while (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  size_t b = 0;
  while (b < s.size()) {
    size_t e = s.find(u'\\', b);
    if (e == std::u16string_view::npos) e = s.size();
    if (e == b) return ERROR_BAD_PATHNAME;
    if (e - b > fotreg::MaxKeyName) return ERROR_INVALID_PARAMETER;
    Out.emplace_back(s.substr(b, e - b));
    b = e + 1;
  }
  if (Out.size() > fotreg::MaxDepth) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The key a handle and a sub-key path below it name.
LONG Resolve(HKEY Key, const WideChar* SubKey, TRef& Ref, TPath& Path) {
  // Ref stays the handle's own key while Path gets the sub-key added, so callers can check the one
  // and work on the other. Path is filled even on failure and counts only with ERROR_SUCCESS.
  TPath sub;
  LONG r = RefOf(Key, Ref);
  if (r == ERROR_SUCCESS) r = SplitPath(SubKey, sub);
  Path = Ref.Path;
  Path.insert(Path.end(), sub.begin(), sub.end());
  return r;
}

// A handle that may change the machine's hive is refused when this process
// cannot write it.
bool MachineRefuses(int Root, REGSAM Access) {
  // Handles of the classes view pass, since ChangeIn can put their changes into the user's hive.
  return Root == kMachine && (Access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) && !Writable(HivePath(kMachine));
}

// Follows at most Count parts and returns nullptr at the first missing one. An empty path gives K
// itself; a Count of P.size() - 1 gives the parent of the last key.
TKey* Walk(TKey* K, const TPath& P, size_t Count = SIZE_MAX) {
  for (size_t i = 0; K && i < P.size() && i < Count; ++i) K = K->Subkey(P[i]);
  return K;
}

// The hives a root looks at, first the one whose values come first.
std::vector<int> HivesOf(int Root) {
  if (Root == kClasses) return {kUser, kMachine};
  return {Root};
}

// For kClasses the path {.txt} becomes {Software, Classes, .txt}; the paths of the other roots
// already start at the hive's root.
TPath FullPath(int Root, const TPath& P) {
  if (Root != kClasses) return P;
  TPath f = ClassesPrefix();
  f.insert(f.end(), P.begin(), P.end());
  return f;
}

// The key in every hive of the view (nullptr where it is missing), after
// bringing the hives up to date.
LONG View(int Root, const TPath& P, std::vector<TKey*>& Keys) {
  // Keys gets one entry for each hive, in the order of HivesOf, and callers match the two lists by
  // index. One unreadable hive fails the whole view, even if the other is sound.
  Keys.clear();
  TPath full = FullPath(Root, P);
  for (int h : HivesOf(Root)) {
    LONG r = Refresh(h);
    if (r != ERROR_SUCCESS) return r;
    Keys.push_back(Walk(R().Hives[h].Root.get(), full));
  }
  return ERROR_SUCCESS;
}

bool AnyKey(const std::vector<TKey*>& Keys) {
  for (TKey* k : Keys)
    if (k) return true;
  return false;
}

// The key a handle names, which must still be there.
LONG Existing(const TRef& Ref, std::vector<TKey*>& Keys) {
  // Success does not promise a key: for the classes root all entries may be null when neither hive
  // has Software\Classes, so callers still test each one.
  LONG r = View(Ref.Root, Ref.Path, Keys);
  if (r != ERROR_SUCCESS) return r;
  // A hive's root is always there, even before anything was written.
  return AnyKey(Keys) || Ref.Path.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_KEY_DELETED);
}

HKEY NewHandle(int Root, TPath Path, REGSAM Access) {
  auto k = std::make_shared<TRegKeyObject>();
  k->Root = Root;
  k->Path = std::move(Path);
  k->Access = Access;
  return reinterpret_cast<HKEY>(RegisterHandle(k));
}

// The hive a change of the key at P goes to.  For the classes view: the one
// that has the key (the user's first); for a new key the one with the longer
// existing part of the path, the machine's when equal.
int TargetHive(int Root, const TPath& P, const std::vector<TKey*>& Keys) {
  if (Root != kClasses) return Root;
  // These pointers are only tested for null here, to see which hive has the key.
  if (Keys.size() == 2) {
    if (Keys[0]) return kUser;
    if (Keys[1]) return kMachine;
  }
  TPath full = FullPath(Root, P);
  size_t depth[2] = {0, 0};
  // Counts how many parts of the path each hive has. If the user's hive ends at Software\Classes
  // (2) and the machine's has Software\Classes\.foo (3), a new .foo\shell goes to the machine's.
  for (int h : {kUser, kMachine}) {
    TKey* k = R().Hives[h].Root.get();
    while (k && depth[h] < full.size() && (k = k->Subkey(full[depth[h]]))) ++depth[h];
  }
  return depth[kUser] > depth[kMachine] ? kUser : kMachine;
}

// A change of the classes view falls back to the user's hive when the
// machine's cannot be written.
LONG ChangeIn(int Root, int Hive, const std::function<LONG(TKey&)>& Fn) {
  LONG r = Change(Hive, Fn);
  // Fn can run twice, on two different trees, so it must take everything from the Root it is
  // given. The first run leaves nothing behind: a failed Store marks the tree for reading again.
  if ((r == ERROR_ACCESS_DENIED || r == ERROR_CANTWRITE) && Root == kClasses && Hive == kMachine) r = Change(kUser, Fn);
  return r;
}

void Touch(TKey* K) {
  if (K) K->WriteTime = Now();
}

// Copies Text and its zero into Buffer of Size characters; ERROR_MORE_DATA
// when it does not fit.  Size becomes the length without the zero.
LONG PutName(const WideString& Text, WideChar* Buffer, DWORD* Size) {
  if (!Size) return ERROR_INVALID_PARAMETER;
  // Size counts characters with room for the zero: "abc" needs 4, and a size of 3 is refused. On
  // failure Size stays as it was.
  if (!Buffer || *Size <= Text.size()) return ERROR_MORE_DATA;
  std::copy(Text.begin(), Text.end(), Buffer);
  Buffer[Text.size()] = 0;
  *Size = static_cast<DWORD>(Text.size());
  return ERROR_SUCCESS;
}

// Without Data this is a question for the size and succeeds with the needed bytes in DataSize. A
// buffer that is too small gets nothing copied, but Type and the needed size are still set.
LONG PutData(const TValue& V, DWORD* Type, BYTE* Data, DWORD* DataSize) {
  if (Type) *Type = V.Type;
  if (!DataSize) return Data ? LONG(ERROR_INVALID_PARAMETER) : LONG(ERROR_SUCCESS);
  DWORD need = static_cast<DWORD>(V.Data.size());
  if (Data && *DataSize < need) {
    *DataSize = need;
    return ERROR_MORE_DATA;
  }
  if (Data && need) std::memcpy(Data, V.Data.data(), need);
  *DataSize = need;
  return ERROR_SUCCESS;
}

// The values of a view: each name once, the first hive's first.
std::vector<const TValue*> Values(const std::vector<TKey*>& Keys) {
  // The pointers lead into the trees and hold only until the next Refresh or change, so they must
  // be used under the same lock.
  std::vector<const TValue*> out;
  for (TKey* k : Keys) {
    if (!k) continue;
    for (const TValue& v : k->Values) {
      bool seen = false;
      for (const TValue* o : out) seen = seen || WideSameText(o->Name, v.Name);
      if (!seen) out.push_back(&v);
    }
  }
  return out;
}

// The sub-keys of a view in order, each name once.
std::vector<const TKey*> Subkeys(const std::vector<TKey*>& Keys) {
  // The map sorts by the same text the trees order their sub-keys by, and emplace keeps an entry
  // already there: a key in both hives appears once, as the user's.
  std::map<WideString, const TKey*> merged;
  for (TKey* k : Keys)
    if (k)
      for (auto& [order, sub] : k->Subkeys) merged.emplace(order, sub.get());
  std::vector<const TKey*> out;
  for (auto& [order, k] : merged) out.push_back(k);
  return out;
}

FILETIME ToFileTime(uint64_t T) { return FILETIME{static_cast<DWORD>(T), static_cast<DWORD>(T >> 32)}; }

bool IsString(DWORD Type) { return Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ; }

}  // namespace

LSTATUS RegCreateKeyExW(HKEY Key, const WideChar* SubKey, DWORD, WideChar*, DWORD, REGSAM Desired, const void*,
                        PHKEY Result, DWORD* Disposition) {
  if (!Result) return ERROR_INVALID_PARAMETER;
  *Result = nullptr;
  TRef ref;
  TPath path;
  LONG r = Resolve(Key, SubKey, ref, path);
  if (r != ERROR_SUCCESS) return r;
  REGSAM access = MapAccess(Desired);
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  // The handle's own key must still exist; otherwise creating below a deleted key would quietly
  // bring it back.
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  if ((r = View(ref.Root, path, keys)) != ERROR_SUCCESS) return r;
  if (AnyKey(keys)) {
    if (MachineRefuses(ref.Root, access)) return ERROR_ACCESS_DENIED;
    *Result = NewHandle(ref.Root, path, access);
    if (Disposition) *Disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // The right to create is asked for only now: opening a key that exists does not need it.
  if (!(ref.Access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  TPath full = FullPath(ref.Root, path);
  r = ChangeIn(ref.Root, TargetHive(ref.Root, path, keys), [&](TKey& Root) -> LONG {
    // Counts the whole path as new, so a path of 4 parts with 3 present still counts as 4.
    // Checking before the first AddSubkey means that a refusal leaves the tree unchanged.
    if (Root.CountKeys() + full.size() > fotreg::MaxKeys) return ERROR_NOT_ENOUGH_MEMORY;
    TKey* k = &Root;
    bool created = false;
    for (const WideString& n : full) {
      TKey* parent = k;
      k = k->AddSubkey(n, created);
      // A new sub-key is a change of its parent too, so both get the time; keys that were there
      // already keep theirs.
      if (created) {
        Touch(parent);
        Touch(k);
      }
    }
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  *Result = NewHandle(ref.Root, path, access);
  if (Disposition) *Disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY Key, const WideChar* SubKey, DWORD, REGSAM Desired, PHKEY Result) {
  if (!Result) return ERROR_INVALID_PARAMETER;
  *Result = nullptr;
  TRef ref;
  TPath path;
  LONG r = Resolve(Key, SubKey, ref, path);
  if (r != ERROR_SUCCESS) return r;
  REGSAM access = MapAccess(Desired);
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = View(ref.Root, path, keys)) != ERROR_SUCCESS) return r;
  // This call does not go through Existing, so a missing key is "not found" here even if it is the
  // deleted key of the handle itself.
  if (!AnyKey(keys)) return ERROR_FILE_NOT_FOUND;
  if (MachineRefuses(ref.Root, access)) return ERROR_ACCESS_DENIED;
  *Result = NewHandle(ref.Root, path, access);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY Key, const WideChar* ValueName, DWORD*, DWORD* Type, BYTE* Data, DWORD* DataSize) {
  TRef ref;
  LONG r = RefOf(Key, ref);
  if (r != ERROR_SUCCESS) return r;
  if (!(ref.Access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (Data && !DataSize) return ERROR_INVALID_PARAMETER;
  // A null name means the value with the empty name, as in the other value calls.
  std::u16string_view name = ValueName ? ValueName : u"";
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  // In the classes view the user's hive comes first, so its value hides one of the same name in
  // the machine's.
  for (TKey* k : keys)
    if (k)
      if (TValue* v = k->Value(name)) return PutData(*v, Type, Data, DataSize);
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegSetValueExW(HKEY Key, const WideChar* ValueName, DWORD, DWORD Type, const BYTE* Data, DWORD DataSize) {
  TRef ref;
  LONG r = RefOf(Key, ref);
  if (r != ERROR_SUCCESS) return r;
  if (!(ref.Access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data is fine with a size of zero and stores an empty value.
  if (!Data && DataSize) return ERROR_NOACCESS;
  std::u16string_view name = ValueName ? ValueName : u"";
  if (name.size() > fotreg::MaxValueName || DataSize > fotreg::MaxValueBytes) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  TPath full = FullPath(ref.Root, ref.Path);
  // If the user's hive has the key, the value goes there, even when only the machine's hive has
  // held that value so far.
  return ChangeIn(ref.Root, TargetHive(ref.Root, ref.Path, keys), [&](TKey& Root) -> LONG {
    TKey* k = Walk(&Root, full);
    // The key was there a moment ago but Change has read the file again; another process may have
    // deleted it in between.
    if (!k && ref.Root != kClasses) return ERROR_KEY_DELETED;
    if (!k) {
      // A key of the machine's classes changed in the user's hive.
      bool created = false;
      k = &Root;
      for (const WideString& n : full) k = k->AddSubkey(n, created);
    }
    TValue* v = k->Value(name);
    if (!v) {
      if (k->Values.size() >= fotreg::MaxValuesPerKey) return ERROR_NOT_ENOUGH_MEMORY;
      k->Values.push_back(TValue{WideString(name), 0, {}});
      // Taken after push_back, which may move the whole vector.
      v = &k->Values.back();
    }
    v->Type = Type;
    v->Data.assign(Data, Data + DataSize);
    Touch(k);
    return ERROR_SUCCESS;
  });
}

namespace {

// RegDeleteKeyW uses kLeaf; RegDeleteTreeW picks one of the other two.
enum TDelete { kLeaf, kTree, kBelow };

// Deletes the key at P in Root's hives: only a key without sub-keys (kLeaf),
// the key and everything below it (kTree), or everything below it (kBelow).
LONG DeleteKeyAt(int Root, const TPath& P, TDelete How) {
  // A root itself cannot be deleted. This also makes sure that full has a last part for the parent
  // lookup below.
  if (P.empty() && How != kBelow) return ERROR_ACCESS_DENIED;
  std::vector<TKey*> keys;
  LONG r = View(Root, P, keys);
  if (r != ERROR_SUCCESS) return r;
  if (!AnyKey(keys) && !P.empty()) return How == kBelow ? LONG(ERROR_KEY_DELETED) : LONG(ERROR_FILE_NOT_FOUND);
  // All hives are checked before the first is changed, so a sub-key in the machine's hive also
  // keeps the user's key from being deleted.
  for (TKey* k : keys)
    if (k && How == kLeaf && !k->Subkeys.empty()) return ERROR_ACCESS_DENIED;
  TPath full = FullPath(Root, P);
  std::vector<int> hives = HivesOf(Root);
  for (size_t i = 0; i < hives.size(); ++i) {
    // Only tested for null: the changes work on keys found again from the root. Each hive is
    // written by itself, so an error in the second leaves the first one's deletion in place.
    if (!keys[i]) continue;
    r = Change(hives[i], [&](TKey& HiveRoot) -> LONG {
      if (How == kBelow) {
        TKey* k = Walk(&HiveRoot, full);
        if (!k) return ERROR_KEY_DELETED;
        // The key itself stays, but loses its values as well as its sub-keys.
        k->Subkeys.clear();
        k->Values.clear();
        Touch(k);
        return ERROR_SUCCESS;
      }
      TKey* parent = Walk(&HiveRoot, full, full.size() - 1);
      if (!parent || !parent->RemoveSubkey(full.back())) return ERROR_FILE_NOT_FOUND;
      Touch(parent);
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY Key, const WideChar* SubKey) {
  TRef ref;
  TPath path;
  LONG r = Resolve(Key, SubKey, ref, path);
  if (r != ERROR_SUCCESS) return r;
  std::lock_guard<std::mutex> g(R().Lock);
  return DeleteKeyAt(ref.Root, path, kLeaf);
}

LSTATUS RegDeleteTreeW(HKEY Key, const WideChar* SubKey) {
  TRef ref;
  TPath path;
  LONG r = Resolve(Key, SubKey, ref, path);
  if (r != ERROR_SUCCESS) return r;
  std::lock_guard<std::mutex> g(R().Lock);
  // With a sub-key named, that key goes too; with a null or empty one only the content of the
  // handle's key is cleared and the handle stays usable.
  return DeleteKeyAt(ref.Root, path, path.size() > ref.Path.size() ? kTree : kBelow);
}

LSTATUS RegDeleteValueW(HKEY Key, const WideChar* ValueName) {
  TRef ref;
  LONG r = RefOf(Key, ref);
  if (r != ERROR_SUCCESS) return r;
  if (!(ref.Access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string_view name = ValueName ? ValueName : u"";
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  std::vector<int> hives = HivesOf(ref.Root);
  TPath full = FullPath(ref.Root, ref.Path);
  for (size_t i = 0; i < hives.size(); ++i) {
    if (!keys[i] || !keys[i]->Value(name)) continue;
    // Deletes from the first hive that has the value; in the classes view a machine value of the
    // same name then shows again. Change is used without the fallback of ChangeIn, since an edit
    // of the user's hive could not remove a value of the machine's.
    return Change(hives[i], [&](TKey& HiveRoot) -> LONG {
      TKey* k = Walk(&HiveRoot, full);
      if (!k || !k->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
      Touch(k);
      return ERROR_SUCCESS;
    });
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegEnumKeyExW(HKEY Key, DWORD Index, WideChar* Name, DWORD* NameSize, DWORD*, WideChar* Class,
                      DWORD* ClassSize, FILETIME* LastWriteTime) {
  TRef ref;
  LONG r = RefOf(Key, ref);
  if (r != ERROR_SUCCESS) return r;
  if (!(ref.Access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (!NameSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  // The list is built anew for each call, so an index holds only while the keys stay the same:
  // after deleting the key at 0, the one that was at 1 is at 0.
  std::vector<const TKey*> subs = Subkeys(keys);
  if (Index >= subs.size()) return ERROR_NO_MORE_ITEMS;
  const TKey* k = subs[Index];
  if ((r = PutName(k->Name, Name, NameSize)) != ERROR_SUCCESS) return r;
  if (Class && ClassSize && *ClassSize) Class[0] = 0;
  // Keys have no class here, so callers get an empty text.
  if (ClassSize) *ClassSize = 0;
  if (LastWriteTime) *LastWriteTime = ToFileTime(k->WriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY Key, DWORD Index, WideChar* ValueName, DWORD* ValueNameSize, DWORD*, DWORD* Type,
                      BYTE* Data, DWORD* DataSize) {
  TRef ref;
  LONG r = RefOf(Key, ref);
  if (r != ERROR_SUCCESS) return r;
  if (!(ref.Access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ValueNameSize || (Data && !DataSize)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  std::vector<const TValue*> values = Values(keys);
  if (Index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const TValue& v = *values[Index];
  if ((r = PutName(v.Name, ValueName, ValueNameSize)) != ERROR_SUCCESS) return r;
  // The name is already out when the data does not fit. ValueNameSize then holds the length
  // without the zero, so it must be set again before another try: "abc" leaves 3, which PutName
  // would refuse.
  return PutData(v, Type, Data, DataSize);
}

LSTATUS RegQueryInfoKeyW(HKEY Key, WideChar* Class, DWORD* ClassSize, DWORD*, DWORD* SubKeys, DWORD* MaxSubKeyLen,
                         DWORD* MaxClassLen, DWORD* ValuesOut, DWORD* MaxValueNameLen, DWORD* MaxValueLen,
                         DWORD* SecurityDescriptor, FILETIME* LastWriteTime) {
  TRef ref;
  LONG r = RefOf(Key, ref);
  if (r != ERROR_SUCCESS) return r;
  if (!(ref.Access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> g(R().Lock);
  std::vector<TKey*> keys;
  if ((r = Existing(ref, keys)) != ERROR_SUCCESS) return r;
  std::vector<const TKey*> subs = Subkeys(keys);
  std::vector<const TValue*> values = Values(keys);
  // Name lengths are in UTF-16 units without the zero, so a caller needs one more for its buffer;
  // maxData is in bytes.
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  uint64_t time = 0;
  for (const TKey* s : subs) maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(s->Name.size()));
  for (const TValue* v : values) {
    maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v->Name.size()));
    maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v->Data.size()));
  }
  // A key present in both hives reports the later of the two times.
  for (TKey* k : keys)
    if (k) time = std::max(time, k->WriteTime);
  if (Class && ClassSize && *ClassSize) Class[0] = 0;
  if (ClassSize) *ClassSize = 0;
  if (SubKeys) *SubKeys = static_cast<DWORD>(subs.size());
  if (MaxSubKeyLen) *MaxSubKeyLen = maxSub;
  if (MaxClassLen) *MaxClassLen = 0;
  if (ValuesOut) *ValuesOut = static_cast<DWORD>(values.size());
  if (MaxValueNameLen) *MaxValueNameLen = maxName;
  if (MaxValueLen) *MaxValueLen = maxData;
  if (SecurityDescriptor) *SecurityDescriptor = 0;
  if (LastWriteTime) *LastWriteTime = ToFileTime(time);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY Key) {
  // The predefined roots are in no handle table, so there is nothing to close.
  if (Key == HKEY_CURRENT_USER || Key == HKEY_LOCAL_MACHINE || Key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  // Only a key handle gets through, so a handle of another kind passed by mistake stays open.
  if (!LookupHandleAs<TRegKeyObject>(reinterpret_cast<HANDLE>(Key))) return ERROR_INVALID_HANDLE;
  CloseHandle(reinterpret_cast<HANDLE>(Key));
  return ERROR_SUCCESS;
}

// Nothing waits to be written, because Store syncs each change before the call that made it
// returns; only the handle is checked.
LSTATUS RegFlushKey(HKEY Key) {
  TRef ref;
  return RefOf(Key, ref);
}

// ---- 8-bit forms ------------------------------------------------------------

namespace {

WideString Wide(const char* S) { return S ? AnsiToWide(S) : WideString(); }

// UTF-16 units of string data as GBK bytes (zeros kept), and back.
std::vector<uint8_t> ToAnsiData(const std::vector<uint8_t>& Data) {
  // Units are stored low byte first; an odd last byte is dropped.
  std::u16string u(Data.size() / 2, 0);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(Data[2 * i] | (Data[2 * i + 1] << 8));
  std::vector<uint8_t> out;
  size_t b = 0;
  // Converts piece by piece between zeros, and runs one step past the end for a piece without a
  // closing zero. The units of "ab", 0, "cd", 0 give ab, 0, cd, 0 and an empty last piece that
  // adds nothing.
  for (size_t i = 0; i <= u.size(); ++i) {
    if (i < u.size() && u[i] != 0) continue;
    AnsiString a = WideToAnsi(std::u16string_view(u).substr(b, i - b));
    out.insert(out.end(), a.begin(), a.end());
    if (i < u.size()) out.push_back(0);
    b = i + 1;
  }
  return out;
}

std::vector<uint8_t> FromAnsiData(const BYTE* Data, DWORD Size) {
  std::vector<uint8_t> out;
  DWORD b = 0;
  // The same walk the other way: the step at i == Size takes the text after the last zero, and no
  // zero is added that was not in the data.
  for (DWORD i = 0; i <= Size; ++i) {
    if (i < Size && Data[i] != 0) continue;
    WideString w = AnsiToWide(std::string_view(reinterpret_cast<const char*>(Data) + b, i - b));
    if (i < Size) w.push_back(0);
    for (char16_t c : w) {
      out.push_back(static_cast<uint8_t>(c & 0xFF));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    b = i + 1;
  }
  return out;
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY Key, const char* SubKey, DWORD Reserved, char*, DWORD Options, REGSAM Desired,
                        const void* Security, PHKEY Result, DWORD* Disposition) {
  WideString s = Wide(SubKey);
  return RegCreateKeyExW(Key, SubKey ? s.c_str() : nullptr, Reserved, nullptr, Options, Desired, Security, Result,
                         Disposition);
}

LSTATUS RegOpenKeyExA(HKEY Key, const char* SubKey, DWORD Options, REGSAM Desired, PHKEY Result) {
  WideString s = Wide(SubKey);
  return RegOpenKeyExW(Key, SubKey ? s.c_str() : nullptr, Options, Desired, Result);
}

LSTATUS RegQueryValueExA(HKEY Key, const char* ValueName, DWORD* Reserved, DWORD* Type, BYTE* Data,
                         DWORD* DataSize) {
  WideString name = Wide(ValueName);
  // The value is read in full even if the caller asks only for its size, since the 8-bit length is
  // known after the conversion and not before.
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueExW(Key, name.c_str(), Reserved, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  std::vector<uint8_t> data(size);
  r = RegQueryValueExW(Key, name.c_str(), Reserved, &type, data.data(), &size);
  if (r != ERROR_SUCCESS) return r;
  data.resize(size);
  if (IsString(type)) data = ToAnsiData(data);
  // PutData applies the caller's buffer rules to the converted data, so a buffer that is too small
  // learns the 8-bit size.
  return PutData(TValue{name, type, std::move(data)}, Type, Data, DataSize);
}

LSTATUS RegSetValueExA(HKEY Key, const char* ValueName, DWORD Reserved, DWORD Type, const BYTE* Data,
                       DWORD DataSize) {
  if (!Data && DataSize) return ERROR_NOACCESS;
  WideString name = Wide(ValueName);
  // Other types are plain bytes and must reach the file unconverted.
  if (!IsString(Type)) return RegSetValueExW(Key, name.c_str(), Reserved, Type, Data, DataSize);
  std::vector<uint8_t> w = FromAnsiData(Data, DataSize);
  // The size limit of the wide call applies to the converted data: 10 ASCII characters count as 20
  // bytes.
  return RegSetValueExW(Key, name.c_str(), Reserved, Type, w.data(), static_cast<DWORD>(w.size()));
}

WideString RegHiveError(HKEY Root) {
  // The classes root has no file of its own and gives an empty text, like any other key.
  int id = Root == HKEY_CURRENT_USER ? kUser : Root == HKEY_LOCAL_MACHINE ? kMachine : -1;
  if (id < 0) return WideString();
  std::lock_guard<std::mutex> g(R().Lock);
  // The result is not needed: Refresh leaves the message in Error, which is empty for a sound or
  // missing file.
  Refresh(id);
  return Utf8ToWide(R().Hives[id].Error);
}

WideString RegHiveFile(HKEY Root) {
  int id = Root == HKEY_CURRENT_USER ? kUser : Root == HKEY_LOCAL_MACHINE ? kMachine : -1;
  // Works without the lock because HivePath reads no hive; the file named need not exist yet.
  return id < 0 ? WideString() : FromSysPath(HivePath(id));
}
