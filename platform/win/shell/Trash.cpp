// The freedesktop trash: the home trash for items on the drive of the data
// folder, else the drive's own $topdir/.Trash/$uid or $topdir/.Trash-$uid.
// An item is moved, never copied across drives and never deleted.
#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

// Our headers first: the system's <fcntl.h> defines LOCK_WRITE and LOCK_READ.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace fotshell {

namespace {

// "/a/b" gives "/a"; "/a" and a name without a slash give "/", so the loops that climb with it
// come to an end.
std::string Parent(const std::string& P) {
  size_t s = P.rfind('/');
  return s == 0 || s == std::string::npos ? "/" : P.substr(0, s);
}

// The nearest existing folder at or above P.
std::string Existing(std::string P) {
  struct stat st;
  while (P != "/" && ::stat(P.c_str(), &st) != 0) P = Parent(P);
  return P;
}

bool MakeFolders(const std::string& Dir) {
  struct stat st;
  // lstat does not follow links, so a link standing at Dir fails even if it leads to a folder.
  if (::lstat(Dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (Dir != "/" && !MakeFolders(Parent(Dir))) return false;
  return ::mkdir(Dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// A folder this user may keep a trash in: a real folder, ours, not a link.
bool OwnFolder(const std::string& Dir) {
  // Creates first and checks afterwards, so that a folder which was already there has to pass the
  // same test of type and owner.
  if (!MakeFolders(Dir)) return false;
  struct stat st;
  return ::lstat(Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The top folder of the drive that holds P (the mount point).
std::string DriveTop(const std::string& P, dev_t Dev) {
  std::string top = Parent(P);
  struct stat st;
  while (top != "/") {
    std::string up = Parent(top);
    // Stops below the first parent on another device. For /media/disk/a/b.txt with a drive mounted
    // at /media/disk, it climbs from /media/disk/a to /media/disk and stays there, as /media
    // differs.
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != Dev) break;
    top = up;
  }
  return top;
}

// Works on bytes, not characters: a space becomes %20, and a two-byte UTF-8 letter becomes two
// escapes.
std::string Escaped(const std::string& Path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// Chooses a trash folder, writes the record, then renames the item into place. On failure the item
// stays where it was and Why holds the message.
bool MoveToTrash(const std::string& Path, WideString& Why) {
  WideString shown = FromSysPath(Path);
  struct stat item;
  // A link is moved as a link, even a broken one, so its target is not looked at.
  if (::lstat(Path.c_str(), &item) != 0) {
    Why = u"找不到 " + shown;
    return false;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string homeTrash = (data && *data == '/' ? std::string(data) : HomePath() + "/.local/share") + "/Trash";
  struct stat st;
  std::string trash, topdir;
  // The trash may not exist yet, so its nearest existing parent tells the device. A rename works
  // only within one file system.
  if (::stat(Existing(homeTrash).c_str(), &st) == 0 && st.st_dev == item.st_dev) {
    trash = homeTrash;
  } else {
    topdir = DriveTop(Path, item.st_dev);
    std::string uid = std::to_string(::getuid());
    std::string shared = (topdir == "/" ? "" : topdir) + "/.Trash";
    // The shared folder counts only with the sticky bit set, and not as a link; otherwise the
    // user's own .Trash-uid is tried.
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && OwnFolder(shared + "/" + uid))
      trash = shared + "/" + uid;
    else if (OwnFolder((topdir == "/" ? "" : topdir) + "/.Trash-" + uid))
      trash = (topdir == "/" ? "" : topdir) + "/.Trash-" + uid;
  }
  if (trash.empty() || !OwnFolder(trash + "/files") || !OwnFolder(trash + "/info")) {
    Why = u"没有回收站：" + shown + u" 所在的磁盘不能把文件移到回收站，文件没有删除";
    return false;
  }
  std::string base = Path.substr(Path.rfind('/') + 1);
  // The home trash records the full path, a drive's trash one relative to its top: a/b.txt for
  // /media/disk/a/b.txt. Below "/" just the one slash is cut.
  std::string recorded = topdir.empty() ? Path : Path.substr(topdir == "/" ? 1 : topdir.size() + 1);
  char date[32];
  std::time_t now = std::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string info = "[Trash Info]\nPath=" + Escaped(recorded) + "\nDeletionDate=" + date + "\n";
  // Tries a.txt, then a.txt.2, a.txt.3 and so on, until both the record and the item find a free
  // name.
  for (int n = 1; n < 10000; ++n) {
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    std::string infoFile = trash + "/info/" + name + ".trashinfo", target = trash + "/files/" + name;
    // O_EXCL makes creating the record claim the name, so two processes cannot both take it.
    int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Why = u"不能写回收站的记录 " + FromSysPath(infoFile);
      return false;
    }
    // The record is flushed to disk before the item moves, so that its old place is known once it
    // is in the trash.
    bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(infoFile.c_str());
      Why = u"不能写回收站的记录 " + FromSysPath(infoFile);
      return false;
    }
    // Fails instead of replacing an item that lies in files without a record; the new record is
    // then removed and the next number tried.
    if (::renameat2(AT_FDCWD, Path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Saved first, because unlink may change errno.
    int e = errno;
    ::unlink(infoFile.c_str());
    if (e == EEXIST) continue;
    Why = u"不能把 " + shown + u" 移到回收站（" + SysErrorMessage(ErrnoToWinError(e)) + u"）";
    return false;
  }
  Why = u"回收站里同名的项目太多：" + shown;
  return false;
}

}  // namespace fotshell
