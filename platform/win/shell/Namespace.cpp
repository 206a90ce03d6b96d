// Places of the namespace: the home folder, the volumes, paths and items,
// names and attributes.
#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

// Our headers first: the system's <fcntl.h> defines LOCK_WRITE and LOCK_READ.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fotshell {

namespace {

// One reason per thread, so threads working at the same time do not overwrite each other's.
// Success does not clear it; it means something only right after a failure.
thread_local WideString tLastError;

constexpr const char16_t* kComputerParsing = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// Strictly below: /media/a is below /media, while /media itself and /mediax are not, thanks to the
// check for the slash. The root needs its own case because it already ends in one.
bool Below(const std::string& Path, const std::string& Folder) {
  if (Folder == "/") return Path.size() > 1 && Path[0] == '/';
  return Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0 && Path[Folder.size()] == '/';
}

// Empty parts vanish, so "/a//b/" gives a and b.
std::vector<std::string> Components(std::string_view Path) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b < Path.size()) {
    size_t e = Path.find('/', b);
    if (e == std::string_view::npos) e = Path.size();
    if (e > b) out.emplace_back(Path.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

std::string Join(const std::string& Folder, const std::string& Name) {
  return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

// A name as a person reads it: bytes that are not UTF-8 show as U+FFFD.
WideString Readable(const std::string& Bytes) {
  WideString w = FromSysPath(Bytes);
  for (auto& c : w)
    if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;
  return w;
}

// Stops at the first subfolder found. Links are followed here, so a link to a folder counts as
// one. A folder that cannot be opened has none.
bool HasSubFolders(const std::string& Path) {
  DIR* d = ::opendir(Path.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    struct dirent* e = ::readdir(d);
    if (!e) break;
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (e->d_type == DT_DIR) {
      found = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      found = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
  }
  ::closedir(d);
  return found;
}

// The order of kinds in a sorted view: folders come before files.
int Rank(TKind K) {
  switch (K) {
    case TKind::Home: return 0;
    case TKind::Computer: return 1;
    case TKind::Volume: return 2;
    case TKind::Folder: return 3;
    default: return 4;
  }
}

}  // namespace

WideString LastError() { return tLastError; }

HRESULT Fail(HRESULT Hr, const WideString& Why) {
  tLastError = Why;
  return Hr;
}

// Takes HOME only when it is absolute, then the user database, then the root. NormalPath strips a
// trailing slash, which would otherwise defeat the comparisons in Below and ItemsOfPath.
std::string HomePath() {
  const char* h = std::getenv("HOME");
  std::string home;
  if (h && *h == '/') home = h;
  else if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  else home = "/";
  std::string n = NormalPath(FromSysPath(home));
  return n.empty() ? "/" : n;
}

// Takes the second field of each line, the mount point, and keeps those at or under three folders,
// each once. "/dev/sdb1 /media/My\040Disk vfat" gives "/media/My Disk". Line count and line length
// are bounded.
std::vector<std::string> ParseMounts(std::string_view Table) {
  std::vector<std::string> out;
  size_t lines = 0, b = 0;
  while (b < Table.size() && lines++ < 100000) {
    size_t e = Table.find('\n', b);
    if (e == std::string_view::npos) e = Table.size();
    std::string_view line = Table.substr(b, std::min<size_t>(e - b, 8192));
    b = e + 1;
    size_t f1 = line.find(' ');
    if (f1 == std::string_view::npos) continue;
    size_t f2 = line.find(' ', f1 + 1);
    std::string_view field = line.substr(f1 + 1, f2 == std::string_view::npos ? std::string_view::npos : f2 - f1 - 1);
    std::string mp;
    for (size_t i = 0; i < field.size(); ++i) {
      // The kernel writes blanks, tabs, line breaks and backslashes as \NNN.
      if (field[i] == '\\' && i + 3 < field.size() &&
          field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
        // Three octal digits: \040 is 0 * 64 + 4 * 8 + 0 = 32, a blank. Zero and values above 255
        // are no byte of a path and stay as written.
        int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
        if (v > 0 && v < 256) {
          mp.push_back(static_cast<char>(v));
          i += 3;
          continue;
        }
      }
      mp.push_back(field[i]);
    }
    bool wanted = false;
    for (const char* top : {"/media", "/run/media", "/mnt"}) wanted = wanted || mp == top || Below(mp, top);
    if (!wanted || mp.find('\0') != std::string::npos || mp.find("/../") != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), mp) == out.end()) out.push_back(mp);
  }
  return out;
}

// The root goes in front after sorting, so it is there even when the mount table cannot be read.
// ParseMounts never yields it, so it appears once.
std::vector<std::string> Volumes() {
  std::string table;
  int fd = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[65536];
    ssize_t n;
    while (table.size() < (1u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0) table.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  std::vector<std::string> v = ParseMounts(table);
  std::sort(v.begin(), v.end());
  v.insert(v.begin(), "/");
  return v;
}

// Works on the text alone and does not resolve links: "/a/./b/../c/" becomes "/a/c". A ".." at the
// root is dropped. A path that does not start with a slash gives an empty string, which callers
// take as failure.
std::string NormalPath(std::u16string_view Path) {
  std::string s = ToSysPath(Path);
  if (s.empty() || s[0] != '/') return std::string();
  std::vector<std::string> parts;
  for (auto& c : Components(s)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The reverse of ItemsOfPath. Computer, volume "/media/x" and folder "a" give "/media/x/a". The
// desktop and Computer alone have no path. Nothing is looked up on disk, so true does not mean
// that the path exists.
bool PathOf(const TItems& Absolute, std::string& Out) {
  if (Absolute.empty()) return false;
  size_t next;
  if (Absolute[0].Kind == TKind::Home) {
    Out = HomePath();
    next = 1;
  } else if (Absolute[0].Kind == TKind::Computer && Absolute.size() >= 2 && Absolute[1].Kind == TKind::Volume) {
    Out = Absolute[1].Bytes;
    next = 2;
  } else {
    return false;
  }
  for (size_t i = next; i < Absolute.size(); ++i) {
    if (!IsFileSystem(Absolute[i].Kind)) return false;
    Out = Join(Out, Absolute[i].Bytes);
  }
  return true;
}

// Path should come from NormalPath, since prefixes are compared as text. With ViaHome a path in
// the home folder starts at Home; otherwise it starts at Computer and a volume. The entry must
// exist, because its kind is read from the disk.
bool ItemsOfPath(const std::string& Path, bool ViaHome, TItems& Out, DWORD& Error) {
  Out.clear();
  if (Path.empty() || Path[0] != '/') {
    Error = ERROR_INVALID_NAME;
    return false;
  }
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) {
    Error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno);
    return false;
  }
  std::string home = HomePath(), base;
  if (ViaHome && (Path == home || Below(Path, home))) {
    Out.push_back({TKind::Home, ""});
    base = home;
  } else {
    // The longest matching volume wins: with /media and /media/usb both mounted, /media/usb/a
    // belongs to the second, leaving only "a" as an item.
    std::string best = "/";
    for (auto& v : Volumes())
      if ((Path == v || Below(Path, v)) && v.size() > best.size()) best = v;
    Out.push_back({TKind::Computer, ""});
    Out.push_back({TKind::Volume, best});
    base = best;
  }
  auto rest = Components(std::string_view(Path).substr(base == "/" ? 0 : base.size()));
  // Every part but the last must be a folder, or stat would have failed. The last takes its kind
  // from stat, which follows links, so a link to a folder becomes a folder.
  for (size_t i = 0; i < rest.size(); ++i)
    Out.push_back({i + 1 < rest.size() || S_ISDIR(st.st_mode) ? TKind::Folder : TKind::File, rest[i]});
  return true;
}

// Parsing names are for turning back into items, the others for people. For a file "a" in the home
// folder, parsing gives the full path, and parsing with SHGDN_INFOLDER just "a".
WideString DisplayName(const TItems& Absolute, SHGDNF Flags) {
  bool parsing = Flags & SHGDN_FORPARSING, inFolder = Flags & SHGDN_INFOLDER, editing = Flags & SHGDN_FOREDITING;
  if (Absolute.empty()) return parsing && !inFolder ? FromSysPath(DesktopDirectory()) : WideString(u"桌面");
  const TItem& last = Absolute.back();
  std::string path;
  switch (last.Kind) {
    case TKind::Home: return parsing ? FromSysPath(HomePath()) : WideString(u"主文件夹");
    case TKind::Computer: return parsing ? WideString(kComputerParsing) : WideString(u"计算机");
    case TKind::Volume:
      if (parsing) return FromSysPath(last.Bytes);
      if (last.Bytes == "/") return u"文件系统";
      return Readable(last.Bytes.substr(last.Bytes.rfind('/') + 1));
    default:
      if (parsing && !inFolder && PathOf(Absolute, path)) return FromSysPath(path);
      // Readable is passed over here: once a byte shows as U+FFFD it cannot be recovered, so a
      // name to be parsed or edited must not go through it.
      if (parsing || editing) return FromSysPath(last.Bytes);
      return Readable(last.Bytes);
  }
}

// Starts with flags fixed by the kind, then looks at the disk for link, read-only and subfolders,
// but only for those Mask asks for. Leaving them out of Mask spares the file system calls.
SFGAOF Attributes(const TItems& Absolute, SFGAOF Mask) {
  SFGAOF a;
  std::string path;
  bool fs = PathOf(Absolute, path);
  if (Absolute.empty()) {
    a = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_FILESYSANCESTOR;
  } else {
    switch (Absolute.back().Kind) {
      case TKind::Home: a = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_STORAGEANCESTOR; break;
      case TKind::Computer: a = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER; break;
      case TKind::Volume:
        a = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_STORAGEANCESTOR;
        if (Absolute.back().Bytes != "/") a |= SFGAO_REMOVABLE;
        break;
      case TKind::Folder:
        a = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_STORAGEANCESTOR | SFGAO_CANRENAME |
            SFGAO_CANDELETE | SFGAO_CANCOPY | SFGAO_CANMOVE;
        break;
      default:
        a = SFGAO_FILESYSTEM | SFGAO_STREAM | SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_CANCOPY | SFGAO_CANMOVE;
        break;
    }
    if (IsFileSystem(Absolute.back().Kind) && Absolute.back().Bytes[0] == '.') a |= SFGAO_HIDDEN;
  }
  // lstat looks at the link itself; stat would report its target and never find one.
  if (fs && (Mask & SFGAO_LINK) && IsFileSystem(Absolute.back().Kind)) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) a |= SFGAO_LINK;
  }
  // An entry that has vanished is not called read-only.
  if (fs && (Mask & SFGAO_READONLY) && ::access(path.c_str(), W_OK) != 0 && errno != ENOENT) a |= SFGAO_READONLY;
  if (fs && (Mask & SFGAO_HASSUBFOLDER) && (a & SFGAO_FOLDER) && HasSubFolders(path)) a |= SFGAO_HASSUBFOLDER;
  return a & Mask;
}

// Orders by kind, then puts the root before other volumes, then compares the readable text. Two
// names that differ only in bytes shown as U+FFFD tie there, so the raw bytes decide; within one
// kind, 0 then means identical bytes.
int CompareItems(const TItem& A, const TItem& B) {
  int ra = Rank(A.Kind), rb = Rank(B.Kind);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (A.Kind == TKind::Volume && (A.Bytes == "/") != (B.Bytes == "/")) return A.Bytes == "/" ? -1 : 1;
  int c = WideCompareText(Readable(A.Bytes), Readable(B.Bytes));
  if (c == 0) c = A.Bytes.compare(B.Bytes);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace fotshell
