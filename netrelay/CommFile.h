// The file of one transfer: 512-byte blocks read and written in 16 KiB chunks
// through two small caches, and the placeholder that marks a block as not yet
// received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netrelay/CommTypes.h"
#include "platform/rtl/Handles.h"

// A fixed 32-byte marker followed by zeros: a block still holding it on disk
// has not arrived.
const uint8_t* CommPlaceholder();  // CommBlockSize bytes
// Whether Data (Size bytes, at most one block) equals the placeholder's start.
bool CommIsPlaceholder(const uint8_t* Data, uint32_t Size);
// Blocks of a file of Size bytes.
inline uint32_t CommBlockCount(uint64_t Size) {
  return Size == 0 ? 0 : static_cast<uint32_t>((Size - 1) / CommBlockSize + 1);
}

class TCommFile {
public:
  enum TMode { fmSend, fmResume, fmCreate };

  // Path is 8-bit text of the system code page, as the host gives it.
  explicit TCommFile(std::string Path);
  ~TCommFile();
  TCommFile(const TCommFile&) = delete;
  TCommFile& operator=(const TCommFile&) = delete;

  const std::string& Path() const { return FPath; }
  bool Exists() const;
  // fmCreate opens or creates; with AllowCreate false only an existing file.
  bool Open(TMode Mode, bool AllowCreate = true);
  bool IsOpen() const { return FHandle != nullptr; }
  void Close();
  // Removes the file from disk (closed first).
  bool Delete();

  uint64_t Size() const { return FSize; }
  uint32_t Blocks() const { return FBlocks; }
  // Takes the size from the open file.
  void TakeSize();
  bool SetSize(uint64_t Size);
  // The size of block N (the last may be shorter), 0 past the end.
  uint32_t BlockSize(uint32_t N) const;

  // Block N through the read cache; the number of bytes, 0 on failure.
  uint32_t ReadBlock(uint32_t N, uint8_t* Out);
  // Reads block N straight from the file, bypassing the caches.
  uint32_t ReadBlockDirect(uint32_t N, uint8_t* Out);
  // Block N through the write cache; the number of bytes taken (0 when the
  // cache is full and the block must come again).
  uint32_t WriteBlock(uint32_t N, const uint8_t* Data, uint32_t Length);
  // Writes the placeholder into every block of the file, in large writes, on
  // a thread of its own, so that a large file can be received at once: the
  // chunks that data reaches first are left alone.  Close waits for it, so
  // that a closed file marks every block that did not arrive.
  void LayOutPlaceholders();
  // Drops what the write cache holds without writing it.
  void DiscardWrites();
  void DropReadCache() { FReadCache.clear(); }
  // A write to disk failed: blocks the cache had taken are lost.
  bool WriteFailed() const { return FWriteFailed; }

private:
  void LayOut();
  bool ReadAt(uint64_t Offset, uint8_t* Out, uint32_t Length);
  bool WriteAt(uint64_t Offset, const uint8_t* Data, uint32_t Length);
  uint32_t ChunkSize(uint32_t Chunk) const;
  uint32_t ChunkBlocks(uint32_t Chunk) const;

  struct TWriteChunk {
    std::vector<uint8_t> Data;
    uint32_t Bits = 0;  // one per block; blocks past the file's end set
  };

  std::string FPath;
  HANDLE FHandle = nullptr;
  uint64_t FSize = 0;
  uint32_t FBlocks = 0;
  bool FResumed = false;  // opened over blocks received before
  std::atomic<bool> FWriteFailed{false};
  // While the placeholders are laid out (through a descriptor of their own):
  // which chunks hold data, and the chunks being laid out now, which data
  // waits for.
  std::mutex FIoLock;
  std::condition_variable FIoDone;
  std::vector<bool> FChunkWritten;
  size_t FClaimFrom = 0, FClaimTo = 0;
  std::thread FLayout;
  std::map<uint32_t, std::vector<uint8_t>> FReadCache;
  std::map<uint32_t, TWriteChunk> FWriteCache;
};
