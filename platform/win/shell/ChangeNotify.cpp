/*
 * Turns inotify events into a waitable handle. FindFirstChangeNotificationW checks its arguments,
 * builds the inotify mask from the filter, plants the watches and registers the object. A wait
 * then asks IsSignaled, which drains the inotify queue and sets Pending once an event matches the
 * filter. Pending stays set until FindNextChangeNotification clears it, and it is guarded by the
 * kernel lock. Filter, Subtree and Mask must be set before the first Watch, which reads Subtree
 * and Mask.
 */
#include "platform/win/shell/ChangeNotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/StrUtils.h"

namespace {

// Bits 0x001 to 0x040 and 0x100. That takes in 0x20 and 0x40, which the header does not name but
// Relevant and the mask handle; 0x80 is refused.
constexpr DWORD kKnownFlags = 0x17F;
constexpr size_t kMaxWatches = 100000;
constexpr int kMaxDepth = 256;

class TChangeObject : public TWaitableObject {
public:
  ~TChangeObject() override {
    if (FFd >= 0) ::close(FFd);
  }
  int Fd() const override { return FFd; }
  // Other processes change the folder: the wait looks again every few
  // milliseconds.
  bool Polled() const override { return true; }
  // The queue is read only while nothing is pending. Events that arrive while the handle is
  // signalled stay in inotify and signal it again after Pending is cleared.
  bool IsSignaled(DWORD) override {
    if (!Pending) Drain();
    return Pending;
  }

  // Watches Path and, with the subtree, every folder below it.
  bool Watch(const std::string& Path, int Depth) {
    if (Watches.size() >= kMaxWatches || Depth > kMaxDepth) return false;
    // Only the top folder (Depth 0) may be a symbolic link. Links below it are not followed, so a
    // link to a parent folder cannot make the recursion circle.
    int wd = ::inotify_add_watch(FFd, Path.c_str(), Mask | (Depth ? IN_DONT_FOLLOW | IN_ONLYDIR : IN_ONLYDIR));
    if (wd < 0) return false;
    Watches[wd] = Path;
    if (!Subtree) return true;
    if (DIR* d = ::opendir(Path.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        bool dir = e->d_type == DT_DIR;
        // Some file systems give no type in the directory entry, so the entry itself is examined,
        // again without following a link.
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        // The result is dropped on purpose of the walk: a subfolder that cannot be watched leaves
        // the rest of the tree watched, and only a failure at the top reaches the caller.
        if (dir) Watch(Path + "/" + e->d_name, Depth + 1);
      }
      ::closedir(d);
    }
    return true;
  }

  int FFd = -1;
  DWORD Filter = 0;
  bool Subtree = false;
  uint32_t Mask = 0;
  // Under the kernel lock.
  bool Pending = false;
  // Watch descriptor to folder path. Events carry only the descriptor and a bare name, so this map
  // is what gives a new folder its full path.
  std::map<int, std::string> Watches;

private:
  bool Relevant(uint32_t M) const {
    // After an overflow events are lost and their kinds unknown, so it counts as a change whatever
    // the filter.
    if (M & IN_Q_OVERFLOW) return true;
    if (M & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF))
      if (Filter & ((M & IN_ISDIR) ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) return true;
    if ((M & IN_ATTRIB) && (Filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | 0x40))) return true;
    if ((M & IN_MODIFY) && (Filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE))) return true;
    if ((M & IN_CLOSE_WRITE) && (Filter & FILE_NOTIFY_CHANGE_LAST_WRITE)) return true;
    if ((M & IN_ACCESS) && (Filter & 0x20)) return true;
    return false;
  }
  // Reads what inotify has; new folders of a watched subtree are watched too.
  void Drain() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(FFd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        if (off > n) break;
        if (Relevant(ev->mask)) Pending = true;
        // The kernel has removed this watch, so its entry goes as well.
        if (ev->mask & IN_IGNORED) {
          Watches.erase(ev->wd);
          continue;
        }
        if (Subtree && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len) {
          auto it = Watches.find(ev->wd);
          if (it != Watches.end()) Watch(it->second + "/" + ev->name, 1);
        }
      }
    }
  }
};

}  // namespace

HANDLE FindFirstChangeNotificationW(const WideChar* Path, BOOL WatchSubtree, DWORD Filter) {
  if (!Path || Filter == 0 || (Filter & ~kKnownFlags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = ToSysPath(Path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(errno == ENOENT || errno == ENOTDIR || S_ISREG(st.st_mode) ? ERROR_PATH_NOT_FOUND
                                                                            : ErrnoToWinError(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The object owns the descriptor from here on; on the error returns below its destructor closes
  // it.
  auto obj = std::make_shared<TChangeObject>();
  obj->FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (obj->FFd < 0) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return INVALID_HANDLE_VALUE;
  }
  obj->Filter = Filter;
  obj->Subtree = WatchSubtree != 0;
  uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;
  // A subtree needs the create and move events even when names are not asked for, because Drain
  // finds new folders through them. With the subtree and only FILE_NOTIFY_CHANGE_SIZE, a new
  // folder gets watched but Relevant keeps it from signalling.
  if (Filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME) || obj->Subtree)
    mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (Filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | 0x40)) mask |= IN_ATTRIB;
  if (Filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY;
  if (Filter & FILE_NOTIFY_CHANGE_LAST_WRITE) mask |= IN_CLOSE_WRITE;
  if (Filter & 0x20) mask |= IN_ACCESS;
  obj->Mask = mask;
  if (!obj->Watch(path, 0)) {
    SetLastError(errno == ENOSPC ? ERROR_NO_SYSTEM_RESOURCES : ErrnoToWinError(errno));
    return INVALID_HANDLE_VALUE;
  }
  return RegisterHandle(obj);
}

BOOL FindNextChangeNotification(HANDLE Notification) {
  auto obj = LookupHandleAs<TChangeObject>(Notification);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // Changes since the last look signal it again at the next wait.
    std::lock_guard<std::mutex> g(KernelLock());
    obj->Pending = false;
  }
  KernelChanged();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE Notification) {
  // A valid handle of another kind is refused here too, not closed.
  if (!LookupHandleAs<TChangeObject>(Notification)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(Notification);
}
