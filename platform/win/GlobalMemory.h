// Global memory blocks: the handles the clipboard, drag and drop and OLE data
// objects pass around.  A fixed block's handle is its address (GlobalLock
// answers the handle itself); a moveable block's handle is a value of its own
// that GlobalLock turns into the address, counting locks.  Every call is safe
// from any thread.
#pragma once

#include <cstddef>

#include "platform/rtl/Handles.h"

using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;

enum : UINT {
  GMEM_FIXED = 0x0000,
  GMEM_MOVEABLE = 0x0002,
  GMEM_NOCOMPACT = 0x0010,
  GMEM_NODISCARD = 0x0020,
  GMEM_ZEROINIT = 0x0040,
  GMEM_MODIFY = 0x0080,
  GMEM_DISCARDABLE = 0x0100,
  GMEM_NOT_BANKED = 0x1000,
  GMEM_SHARE = 0x2000,
  GMEM_DDESHARE = 0x2000,
  GMEM_INVALID_HANDLE = 0x8000,
  GMEM_LOCKCOUNT = 0x00FF,
  GMEM_DISCARDED = 0x4000,
  GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
  GPTR = GMEM_FIXED | GMEM_ZEROINIT,
};

enum : DWORD { ERROR_DISCARDED = 157, ERROR_NOT_LOCKED = 158 };

// nullptr (ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had.  A moveable
// block of 0 bytes is a handle without memory: GlobalLock answers nullptr.
HGLOBAL GlobalAlloc(UINT Flags, size_t Bytes);
// The address of the block; for a moveable block the lock count goes up.
// nullptr (ERROR_INVALID_HANDLE) for an unknown handle.
void* GlobalLock(HGLOBAL Mem);
// TRUE while the block stays locked; FALSE with the last error 0 once it is
// unlocked, ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL Mem);
// The size asked for, 0 (ERROR_INVALID_HANDLE) for an unknown handle.
size_t GlobalSize(HGLOBAL Mem);
// nullptr on success, the handle itself when it is unknown.
HGLOBAL GlobalFree(HGLOBAL Mem);
// A new size (with GMEM_ZEROINIT the new bytes are zero), or with
// GMEM_MODIFY only a change between fixed and moveable.  A fixed block or a
// locked moveable one moves only with GMEM_MOVEABLE; the answer is the
// (possibly new) handle, nullptr when the block cannot change.
HGLOBAL GlobalReAlloc(HGLOBAL Mem, size_t Bytes, UINT Flags);
// The handle of a block by its address (nullptr when none holds it).
HGLOBAL GlobalHandle(const void* Address);
// The lock count in the low byte, GMEM_DISCARDED for a block without memory;
// GMEM_INVALID_HANDLE for an unknown handle.
UINT GlobalFlags(HGLOBAL Mem);

namespace fotwin {
// Number of live global blocks (for leak checks in tests).
size_t LiveGlobalBlocks();
}  // namespace fotwin
