/*
 * Maps handle values to reference-counted objects in one process-wide table and keeps each
 * thread's last error beside it. Registering stores a shared pointer under the table's lock and
 * lookup copies it out, so a caller can go on using an object whose handle another thread has just
 * closed. Closing takes away only the table's own reference. The remaining functions turn errno
 * values into the system's error codes and those codes into English text.
 */
#include "platform/rtl/Handles.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/rtl/Format.h"

TFdHandle::~TFdHandle() {
  if (FFd >= 0) ::close(FFd);
}

namespace {

// Lock guards Next as well as Map. Closed values are not handed out again, so a stale handle finds
// nothing instead of some newer object.
struct THandleTable {
  std::mutex Lock;
  std::unordered_map<uintptr_t, std::shared_ptr<THandleObject>> Map;
  uintptr_t Next = 0x100;
};

THandleTable& Table() {
  // The first call builds the table, and the language lets only one of several racing threads do
  // so. No destructor runs for it, so static objects destroyed at exit can still close their
  // handles.
  static THandleTable* t = new THandleTable;  // lives to the very end of the process
  return *t;
}

// One per thread, so a failure in one thread does not overwrite the code another is about to read.
thread_local DWORD LastError = 0;

}  // namespace

// A null object gives INVALID_HANDLE_VALUE and leaves the last error alone. Registering one object
// twice gives two handles, each with its own reference.
HANDLE RegisterHandle(std::shared_ptr<THandleObject> Obj) {
  if (!Obj) return INVALID_HANDLE_VALUE;
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  // Values rise in steps of four: 0x100, 0x104, 0x108.
  uintptr_t v = t.Next;
  t.Next += 4;
  t.Map.emplace(v, std::move(Obj));
  return reinterpret_cast<HANDLE>(v);
}

// The copy is made under the lock, and its reference keeps the object alive afterwards. An unknown
// handle gives null without setting the last error; that is left to the caller.
std::shared_ptr<THandleObject> LookupHandle(HANDLE H) {
  auto& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Map.find(reinterpret_cast<uintptr_t>(H));
  return it == t.Map.end() ? nullptr : it->second;
}

HANDLE HandleFromFd(int Fd) {
  if (Fd < 0) return INVALID_HANDLE_VALUE;
  return RegisterHandle(std::make_shared<TFdHandle>(Fd));
}

// The descriptor is only lent: the reference taken here ends on return, so the number stays valid
// only while the handle is open or someone else holds the object. An unknown handle and an object
// without a descriptor both give -1.
int HandleToFd(HANDLE H) {
  auto obj = LookupHandle(H);
  return obj ? obj->Fd() : -1;
}

BOOL CloseHandle(HANDLE H) {
  std::shared_ptr<THandleObject> obj;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Map.find(reinterpret_cast<uintptr_t>(H));
    if (it == t.Map.end()) {
      LastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    // Moved out first, so that erasing the entry destroys an empty pointer and not the object
    // while the lock is held.
    obj = std::move(it->second);
    t.Map.erase(it);
  }
  obj.reset();  // outside the lock: a destructor may use the table
  return TRUE;
}

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD Code) { LastError = Code; }

// Several errno values may share one code. Unlisted ones become ERROR_INVALID_FUNCTION, so a
// failure does not read as success. On Linux EWOULDBLOCK equals EAGAIN and therefore gives
// ERROR_SHARING_VIOLATION too.
DWORD ErrnoToWinError(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_CANCELLED;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Call it straight after the failing call, since another library call in between may change errno.
DWORD SetLastErrorFromErrno() {
  LastError = ErrnoToWinError(errno);
  return LastError;
}

WideString SysErrorMessage(DWORD Code) {
  switch (Code) {
    case ERROR_SUCCESS: return u"The operation completed successfully";
    case ERROR_INVALID_FUNCTION: return u"Incorrect function";
    case ERROR_FILE_NOT_FOUND: return u"The system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND: return u"The system cannot find the path specified";
    case ERROR_TOO_MANY_OPEN_FILES: return u"The system cannot open the file";
    case ERROR_ACCESS_DENIED: return u"Access is denied";
    case ERROR_INVALID_HANDLE: return u"The handle is invalid";
    case ERROR_NOT_ENOUGH_MEMORY: return u"Not enough storage is available to process this command";
    case ERROR_NO_MORE_FILES: return u"There are no more files";
    case ERROR_WRITE_PROTECT: return u"The media is write protected";
    case ERROR_SHARING_VIOLATION:
      return u"The process cannot access the file because it is being used by another process";
    case ERROR_LOCK_VIOLATION:
      return u"The process cannot access the file because another process has locked a portion of the file";
    case ERROR_NOT_SUPPORTED: return u"The request is not supported";
    case ERROR_FILE_EXISTS: return u"The file exists";
    case ERROR_INVALID_PARAMETER: return u"The parameter is incorrect";
    case ERROR_BROKEN_PIPE: return u"The pipe has been ended";
    case ERROR_DISK_FULL: return u"There is not enough space on the disk";
    case ERROR_INSUFFICIENT_BUFFER: return u"The data area passed to a system call is too small";
    case ERROR_INVALID_NAME: return u"The filename, directory name, or volume label syntax is incorrect";
    case ERROR_MOD_NOT_FOUND: return u"The specified module could not be found";
    case ERROR_PROC_NOT_FOUND: return u"The specified procedure could not be found";
    case ERROR_DIR_NOT_EMPTY: return u"The directory is not empty";
    case ERROR_ALREADY_EXISTS: return u"Cannot create a file when that file already exists";
    case ERROR_FILENAME_EXCED_RANGE: return u"The filename or extension is too long";
    case ERROR_DIRECTORY: return u"The directory name is invalid";
    case ERROR_CANCELLED: return u"The operation was canceled by the user";
    case ERROR_MORE_DATA: return u"More data is available";
    case ERROR_NO_MORE_ITEMS: return u"No more data is available";
    // The bare numbers from here on are codes for which the header has no constant.
    case 157: return u"The segment is already discarded and cannot be locked";
    case 158: return u"The segment is already unlocked";
    case 161: return u"The specified path is invalid";
    case ERROR_NOACCESS: return u"Invalid access to memory location";
    case 1009: return u"The configuration registry database is corrupt";
    case 1010: return u"The configuration registry key is invalid";
    case 1011: return u"The configuration registry key could not be opened";
    case 1012: return u"The configuration registry key could not be read";
    case 1013: return u"The configuration registry key could not be written";
    case 1015: return u"The registry is corrupted";
    case 1018: return u"Illegal operation attempted on a registry key that has been marked for deletion";
    case 1004: return u"Invalid flags";
    case 1409: return u"Hot key is already registered";
    case 1418: return u"Thread does not have a clipboard open";
    case 1419: return u"Hot key is not registered";
    case 1812: return u"The specified image file did not contain a resource section";
    case 1813: return u"The specified resource type cannot be found in the image file";
    case 1814: return u"The specified resource name cannot be found in the image file";
    case ERROR_TIMEOUT: return u"This operation returned because the timeout period expired";
    // The cast keeps codes from 0x80000000 up positive as they enter TVarRec. ERROR_OUTOFMEMORY
    // has no text above, so it ends here with its number, 14.
    default: return Format(u"System error.  Code: %d", {static_cast<int64_t>(Code)});
  }
}
