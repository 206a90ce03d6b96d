#include "platform/win/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct TBlock {
  uint8_t* Data = nullptr;  // 16-byte aligned; nullptr for a moveable block of 0 bytes
  size_t Size = 0;
  bool Moveable = false;
  UINT Locks = 0;
  UINT Flags = 0;
};

struct TBlocks {
  std::mutex Lock;
  // By handle: a fixed block's handle is its address.
  std::unordered_map<uintptr_t, TBlock> ByHandle;
  // Moveable handles are 8 modulo 16, so they never equal a block address
  // (block addresses are multiples of 16).
  uintptr_t NextMoveable = (uintptr_t(1) << 24) | 8;
};

TBlocks& B() {
  static auto* b = new TBlocks;
  return *b;
}

uint8_t* Allocate(size_t Bytes, bool Zero) {
  // 16 bytes at least and a multiple of 16, so that a fixed block always has
  // an address of its own that is a multiple of 16.
  size_t n = (Bytes + 15) / 16 * 16;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(16, n ? n : 16));
  if (p && Zero) std::memset(p, 0, n ? n : 16);
  return p;
}

TBlock* Find(TBlocks& b, HGLOBAL Mem) {
  auto it = b.ByHandle.find(reinterpret_cast<uintptr_t>(Mem));
  return it == b.ByHandle.end() ? nullptr : &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT Flags, size_t Bytes) {
  bool moveable = (Flags & GMEM_MOVEABLE) != 0;
  bool zero = (Flags & GMEM_ZEROINIT) != 0;
  TBlock blk;
  blk.Moveable = moveable;
  blk.Flags = Flags & (GMEM_SHARE | GMEM_DISCARDABLE);
  blk.Size = Bytes;
  if (Bytes > (size_t(1) << 40)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!moveable || Bytes > 0) {
    blk.Data = Allocate(Bytes, zero);
    if (!blk.Data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  uintptr_t h;
  if (moveable) {
    h = b.NextMoveable;
    b.NextMoveable += 16;
  } else {
    h = reinterpret_cast<uintptr_t>(blk.Data);
  }
  b.ByHandle.emplace(h, blk);
  return reinterpret_cast<HGLOBAL>(h);
}

void* GlobalLock(HGLOBAL Mem) {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  TBlock* blk = Find(b, Mem);
  if (!blk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!blk->Moveable) return blk->Data;
  if (!blk->Data) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  if (blk->Locks < GMEM_LOCKCOUNT) ++blk->Locks;
  return blk->Data;
}

BOOL GlobalUnlock(HGLOBAL Mem) {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  TBlock* blk = Find(b, Mem);
  if (!blk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!blk->Moveable || blk->Locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--blk->Locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

size_t GlobalSize(HGLOBAL Mem) {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  TBlock* blk = Find(b, Mem);
  if (!blk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return blk->Data ? blk->Size : 0;
}

HGLOBAL GlobalFree(HGLOBAL Mem) {
  uint8_t* data = nullptr;
  {
    auto& b = B();
    std::lock_guard<std::mutex> g(b.Lock);
    auto it = b.ByHandle.find(reinterpret_cast<uintptr_t>(Mem));
    if (it == b.ByHandle.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return Mem;
    }
    data = it->second.Data;
    b.ByHandle.erase(it);
  }
  std::free(data);
  return nullptr;
}

HGLOBAL GlobalReAlloc(HGLOBAL Mem, size_t Bytes, UINT Flags) {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  auto it = b.ByHandle.find(reinterpret_cast<uintptr_t>(Mem));
  if (it == b.ByHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  TBlock& blk = it->second;
  if (Flags & GMEM_MODIFY) {
    // Only a fixed block can become moveable (its address stays valid as the
    // moveable block's memory); the other way would change its handle.
    if ((Flags & GMEM_MOVEABLE) && !blk.Moveable) {
      TBlock moved = blk;
      moved.Moveable = true;
      b.ByHandle.erase(it);
      uintptr_t h = b.NextMoveable;
      b.NextMoveable += 16;
      b.ByHandle.emplace(h, moved);
      return reinterpret_cast<HGLOBAL>(h);
    }
    return Mem;
  }
  if (Bytes > (size_t(1) << 40)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool zero = (Flags & GMEM_ZEROINIT) != 0;
  size_t old = blk.Data ? blk.Size : 0;
  if (Bytes <= old && blk.Data) {
    blk.Size = Bytes;  // shrinking keeps the address
    return Mem;
  }
  // Growing moves the memory: a fixed block's handle then changes, which only
  // a caller that allows moving expects; a locked block's address must stay.
  bool mayMove = (Flags & GMEM_MOVEABLE) || (blk.Moveable && blk.Locks == 0);
  if (!mayMove) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uint8_t* data = Allocate(Bytes, false);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (old) std::memcpy(data, blk.Data, old);
  if (zero) std::memset(data + old, 0, Bytes - old);
  std::free(blk.Data);
  blk.Data = data;
  blk.Size = Bytes;
  if (blk.Moveable) return Mem;
  TBlock moved = blk;
  b.ByHandle.erase(it);
  b.ByHandle.emplace(reinterpret_cast<uintptr_t>(data), moved);
  return reinterpret_cast<HGLOBAL>(data);
}

HGLOBAL GlobalHandle(const void* Address) {
  if (!Address) return nullptr;
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  for (auto& [h, blk] : b.ByHandle)
    if (blk.Data == Address) return reinterpret_cast<HGLOBAL>(h);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

UINT GlobalFlags(HGLOBAL Mem) {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  TBlock* blk = Find(b, Mem);
  if (!blk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
  }
  UINT f = blk->Locks | (blk->Flags & (GMEM_SHARE | GMEM_DISCARDABLE));
  if (blk->Moveable && !blk->Data) f |= GMEM_DISCARDED;
  return f;
}

size_t fotwin::LiveGlobalBlocks() {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  return b.ByHandle.size();
}
