// The handle table shared by every kernel object of the platform layer (files
// now; events, mutexes, threads and the rest build on the same table), and the
// thread's last error in the system's error codes.
#pragma once

#include <memory>

#include "platform/rtl/RtlTypes.h"

class THandleObject {
public:
  virtual ~THandleObject() = default;
  // The file descriptor behind the object, -1 when it has none.
  virtual int Fd() const { return -1; }
};

// An open file descriptor; closed when the last reference goes.
class TFdHandle : public THandleObject {
public:
  explicit TFdHandle(int AFd) : FFd(AFd) {}
  ~TFdHandle() override;
  int Fd() const override { return FFd; }

private:
  int FFd;
};

// Puts the object in the table and returns its handle (never 0, never -1).
HANDLE RegisterHandle(std::shared_ptr<THandleObject> Obj);
std::shared_ptr<THandleObject> LookupHandle(HANDLE H);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE H) {
  return std::dynamic_pointer_cast<T>(LookupHandle(H));
}
// Takes the descriptor over; returns INVALID_HANDLE_VALUE for a negative one.
HANDLE HandleFromFd(int Fd);
int HandleToFd(HANDLE H);
// Removes the handle from the table; the object lives on while others hold it.
// False (last error ERROR_INVALID_HANDLE) for an unknown handle.
BOOL CloseHandle(HANDLE H);

// ---- last error --------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD Code);
// The system's error code for a POSIX errno value.
DWORD ErrnoToWinError(int Errno);
// Sets the last error from errno and returns it.
DWORD SetLastErrorFromErrno();
// The system's text for an error code, in English as the program shows it.
WideString SysErrorMessage(DWORD Code);

// The access right of every kind of object that asks for all it may have.
inline constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;

enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_OUTOFMEMORY = 14,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_MORE_DATA = 234,
  WAIT_TIMEOUT_ERROR = 258,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DIRECTORY = 267,
  ERROR_NOT_OWNER = 288,
  ERROR_OPERATION_ABORTED = 995,
  ERROR_IO_PENDING = 997,
  ERROR_NOACCESS = 998,
  ERROR_CANCELLED = 1223,
  ERROR_TIMEOUT = 1460,
};
