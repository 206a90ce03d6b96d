/*
 * Moves the file of one transfer between disk and blocks, with chunks of 32 blocks as the unit of
 * disk access. Reads fill a whole chunk and serve its blocks from memory; writes collect blocks
 * until the chunk's 32 bits are set and then go out at once. A background thread may meanwhile
 * fill the file with placeholders, and a lock, a flag per chunk and a claimed range keep it from
 * overwriting data. Open comes first, then SetSize where the size must change, then
 * LayOutPlaceholders, which sizes its flags from the current file size. Close joins the thread
 * before it releases anything.
 */
#include "netrelay/CommFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/WinFiles.h"

namespace {
// Both limits count chunks, so one file caches up to 128 KiB for reading and 256 KiB for writing.
constexpr size_t MaxReadChunks = 8;
constexpr size_t MaxWriteChunks = 16;

struct TPlaceholder {
  uint8_t Bytes[CommBlockSize] = {};
  TPlaceholder() {
    static const uint8_t Marker[32] = {0xF0, 0x7A, 0x52, 0x1B, 0xC3, 0x9E, 0x04, 0x6D, 0xB8, 0x21, 0xE5,
                                       0x4F, 0x93, 0x0C, 0x7D, 0xA6, 0x5E, 0xD1, 0x38, 0x82, 0x6B, 0xF4,
                                       0x17, 0xC9, 0x2A, 0x9D, 0x60, 0xE3, 0x45, 0xBE, 0x0F, 0x71};
    std::memcpy(Bytes, Marker, sizeof Marker);
  }
};
}  // namespace

const uint8_t* CommPlaceholder() {
  static const TPlaceholder P;
  return P.Bytes;
}

// The upper bound keeps memcmp inside the one-block placeholder. A short last block is compared by
// its own length: 100 bytes must equal the marker and the 68 zeros after it.
bool CommIsPlaceholder(const uint8_t* Data, uint32_t Size) {
  return Size > 0 && Size <= CommBlockSize && std::memcmp(Data, CommPlaceholder(), Size) == 0;
}

TCommFile::TCommFile(std::string Path) : FPath(std::move(Path)) {}

TCommFile::~TCommFile() { Close(); }

bool TCommFile::Exists() const {
  if (FPath.empty()) return false;
  DWORD a = GetFileAttributesW(AnsiToWide(FPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool TCommFile::Open(TMode Mode, bool AllowCreate) {
  Close();
  FWriteFailed = false;
  FResumed = Mode == fmResume;
  if (FPath.empty()) return false;
  DWORD access = Mode == fmSend ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OPEN_ALWAYS keeps the content and length of a file that already exists, so a shorter or longer
  // target needs SetSize afterwards.
  DWORD disposition = Mode == fmCreate && AllowCreate ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(AnsiToWide(FPath).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  FHandle = h;
  TakeSize();
  return true;
}

void TCommFile::Close() {
  // The layout thread reads FChunkWritten, so it must have ended before the vector is cleared.
  // Chunks still incomplete in the write cache are dropped here, not flushed.
  if (FLayout.joinable()) FLayout.join();
  FChunkWritten.clear();
  FReadCache.clear();
  FWriteCache.clear();
  if (FHandle) {
    CloseHandle(FHandle);
    FHandle = nullptr;
  }
}

bool TCommFile::Delete() {
  Close();
  return DeleteFileW(AnsiToWide(FPath).c_str());
}

void TCommFile::TakeSize() {
  LARGE_INTEGER s{};
  // Without a handle or a size the file counts as empty, which makes BlockSize return 0 for any
  // block and so stops block reads and writes.
  FSize = FHandle && GetFileSizeEx(FHandle, &s) ? static_cast<uint64_t>(s.QuadPart) : 0;
  FBlocks = CommBlockCount(FSize);
}

bool TCommFile::SetSize(uint64_t Size) {
  if (!FHandle) return false;
  LARGE_INTEGER d{};
  d.QuadPart = static_cast<int64_t>(Size);
  if (!SetFilePointerEx(FHandle, d, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle)) return false;
  TakeSize();
  return FSize == Size;
}

// For 1300 bytes there are 3 blocks: block 2 starts at 1024 and has 276 bytes, block 3 gives 0.
uint32_t TCommFile::BlockSize(uint32_t N) const {
  if (N >= FBlocks) return 0;
  uint64_t start = static_cast<uint64_t>(N) * CommBlockSize;
  uint64_t left = FSize - start;
  return left < CommBlockSize ? static_cast<uint32_t>(left) : CommBlockSize;
}

uint32_t TCommFile::ChunkSize(uint32_t Chunk) const {
  uint64_t start = static_cast<uint64_t>(Chunk) * CommChunkSize;
  if (start >= FSize) return 0;
  uint64_t left = FSize - start;
  return left < CommChunkSize ? static_cast<uint32_t>(left) : CommChunkSize;
}

// With 70 blocks, chunk 2 starts at block 64 and holds 6; chunk 3 starts at 96 and gives 0.
uint32_t TCommFile::ChunkBlocks(uint32_t Chunk) const {
  uint32_t first = Chunk * CommChunkBlocks;
  if (first >= FBlocks) return 0;
  uint32_t left = FBlocks - first;
  return left < CommChunkBlocks ? left : CommChunkBlocks;
}

bool TCommFile::ReadAt(uint64_t Offset, uint8_t* Out, uint32_t Length) {
  if (!FHandle) return false;
  LARGE_INTEGER d{};
  d.QuadPart = static_cast<int64_t>(Offset);
  if (!SetFilePointerEx(FHandle, d, nullptr, FILE_BEGIN)) return false;
  uint32_t done = 0;
  while (done < Length) {
    DWORD got = 0;
    // A read may return fewer bytes than asked, hence the loop. Zero bytes means the end of the
    // file and counts as failure, else the loop would never end.
    if (!ReadFile(FHandle, Out + done, Length - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

bool TCommFile::WriteAt(uint64_t Offset, const uint8_t* Data, uint32_t Length) {
  if (!FHandle) return false;
  {
    // Data the placeholders must not overwrite: once marked, the layout
    // leaves the chunk alone; one it is writing now is waited for.
    std::unique_lock l(FIoLock);
    size_t chunk = static_cast<size_t>(Offset / CommChunkSize);
    if (chunk < FChunkWritten.size()) {
      // With a claim of 64 to 128, data for chunk 70 waits until the placeholders are down and
      // then overwrites them, while chunk 130 goes on at once. An idle claim of 0 to 0 holds
      // nobody up. The flag is set before the lock is released, so the next scan skips the chunk.
      FIoDone.wait(l, [&] { return chunk < FClaimFrom || chunk >= FClaimTo; });
      FChunkWritten[chunk] = true;
    }
  }
  LARGE_INTEGER d{};
  d.QuadPart = static_cast<int64_t>(Offset);
  if (!SetFilePointerEx(FHandle, d, nullptr, FILE_BEGIN)) return false;
  DWORD put = 0;
  return WriteFile(FHandle, Data, Length, &put, nullptr) && put == Length;
}

uint32_t TCommFile::ReadBlockDirect(uint32_t N, uint8_t* Out) {
  uint32_t size = BlockSize(N);
  if (size == 0 || !ReadAt(static_cast<uint64_t>(N) * CommBlockSize, Out, size)) return 0;
  return size;
}

uint32_t TCommFile::ReadBlock(uint32_t N, uint8_t* Out) {
  uint32_t size = BlockSize(N);
  if (size == 0) return 0;
  uint32_t chunk = N / CommChunkBlocks;
  auto it = FReadCache.find(chunk);
  if (it == FReadCache.end()) {
    // The map is ordered by chunk number, so begin() is the lowest chunk. Eviction starts when 8
    // chunks are held and leaves 4.
    if (FReadCache.size() > MaxReadChunks - 1) {
      // Make room by dropping the four lowest chunks: reads move forward.
      for (int i = 0; i < 4 && !FReadCache.empty(); ++i) FReadCache.erase(FReadCache.begin());
    }
    std::vector<uint8_t> buf(ChunkSize(chunk));
    if (!ReadAt(static_cast<uint64_t>(chunk) * CommChunkSize, buf.data(), static_cast<uint32_t>(buf.size())))
      return 0;
    it = FReadCache.emplace(chunk, std::move(buf)).first;
  }
  std::memcpy(Out, it->second.data() + (N % CommChunkBlocks) * CommBlockSize, size);
  return size;
}

uint32_t TCommFile::WriteBlock(uint32_t N, const uint8_t* Data, uint32_t Length) {
  uint32_t size = BlockSize(N);
  if (size == 0 || Length != size || !FHandle) return 0;
  uint32_t chunk = N / CommChunkBlocks;
  auto it = FWriteCache.find(chunk);
  if (it == FWriteCache.end()) {
    // A last block that is alone in its chunk has nothing to wait for and skips the cache. With 65
    // blocks, block 64 is the first of chunk 2 and also the last of the file.
    if (N % CommChunkBlocks == 0 && N == FBlocks - 1) {
      if (WriteAt(static_cast<uint64_t>(N) * CommBlockSize, Data, Length)) return Length;
      FWriteFailed = true;
      return 0;
    }
    // FWriteFailed stays clear here: a full cache is a refusal the caller can retry, unlike a
    // failed disk write.
    if (FWriteCache.size() >= MaxWriteChunks) return 0;
    TWriteChunk c;
    c.Data.resize(ChunkSize(chunk));
    uint32_t blocks = ChunkBlocks(chunk);
    // Bits of blocks past the end are preset so that a short last chunk can fill up: 6 blocks give
    // 0xFFFFFFC0, leaving six bits to earn. A full chunk is handled apart because shifting a
    // 32-bit value by 32 is undefined.
    c.Bits = blocks >= 32 ? 0 : ~((1u << blocks) - 1);
    if (FResumed) {
      // Blocks of a resumed file already on disk do not come again: the
      // chunk starts as the disk holds it, else it would never fill.
      if (!ReadAt(static_cast<uint64_t>(chunk) * CommChunkSize, c.Data.data(), static_cast<uint32_t>(c.Data.size()))) {
        FWriteFailed = true;
        return 0;
      }
      uint32_t first = chunk * CommChunkBlocks;
      for (uint32_t b = 0; b < blocks; ++b)
        if (!CommIsPlaceholder(c.Data.data() + b * CommBlockSize, BlockSize(first + b))) c.Bits |= 1u << b;
    }
    it = FWriteCache.emplace(chunk, std::move(c)).first;
  }
  TWriteChunk& c = it->second;
  std::memcpy(c.Data.data() + (N % CommChunkBlocks) * CommBlockSize, Data, Length);
  // A block that comes twice overwrites its own bytes and sets the same bit, so duplicates do not
  // complete a chunk early.
  c.Bits |= 1u << (N % CommChunkBlocks);
  if (c.Bits == 0xFFFFFFFFu) {
    bool ok = WriteAt(static_cast<uint64_t>(chunk) * CommChunkSize, c.Data.data(),
                      static_cast<uint32_t>(c.Data.size()));
    // The chunk leaves the cache even when its write failed. Its earlier blocks were already
    // reported as taken, which is why FWriteFailed must record the loss. The reference c is
    // invalid from here on.
    FWriteCache.erase(it);
    // The chunk the read cache may hold is stale now.
    FReadCache.erase(chunk);
    if (!ok) {
      FWriteFailed = true;
      return 0;
    }
  }
  return Length;
}

void TCommFile::LayOutPlaceholders() {
  // A finished thread stays joinable until Close joins it, so a second call on the same open file
  // does nothing.
  if (!FHandle || FLayout.joinable()) return;
  {
    std::lock_guard l(FIoLock);
    // The flags must have their final size before the thread starts, as it takes its chunk count
    // from them. A file of 40000 bytes gets 3.
    FChunkWritten.assign(static_cast<size_t>((FSize + CommChunkSize - 1) / CommChunkSize), false);
  }
  FLayout = std::thread([this] { LayOut(); });
}

void TCommFile::LayOut() {
  constexpr uint32_t BatchChunks = 64;  // 1 MiB a write
  constexpr size_t BatchBytes = size_t(BatchChunks) * CommChunkSize;
  // Built once and shared by all files. Runs start on chunk boundaries, so writing from the start
  // of this buffer puts a marker at the start of each block.
  static const std::vector<uint8_t> batch = [] {
    std::vector<uint8_t> b(BatchBytes);
    for (size_t at = 0; at < b.size(); at += CommBlockSize) std::memcpy(&b[at], CommPlaceholder(), CommBlockSize);
    return b;
  }();
  // A descriptor of its own: the data goes on through the handle meanwhile.
  int fd = ::open(ToSysPath(AnsiToWide(FPath)).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    FWriteFailed = true;
    return;
  }
  auto put = [&](uint64_t Offset, uint64_t Length) {
    uint64_t done = 0;
    while (done < Length) {
      // pwrite carries its own offset and may write less than asked; the loop then continues at
      // the same distance into the batch, which keeps the markers aligned.
      ssize_t r = ::pwrite(fd, batch.data() + done, static_cast<size_t>(Length - done),
                           static_cast<off_t>(Offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        FWriteFailed = true;
        return;
      }
      done += static_cast<uint64_t>(r);
    }
  };
  const size_t chunks = FChunkWritten.size();
  for (size_t first = 0; first < chunks && !FWriteFailed; first += BatchChunks) {
    size_t end = std::min(chunks, first + BatchChunks);
    // Runs of chunks no data has reached yet, each in one write.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    {
      std::lock_guard l(FIoLock);
      for (size_t c = first; c < end;) {
        if (FChunkWritten[c]) {
          ++c;
          continue;
        }
        size_t run = c;
        while (run < end && !FChunkWritten[run]) ++run;
        uint64_t from = static_cast<uint64_t>(c) * CommChunkSize;
        // Clipping to FSize keeps the file from growing: for 40000 bytes, a run of chunks 0 to 2
        // ends at 40000 and not at 49152.
        uint64_t to = std::min<uint64_t>(FSize, static_cast<uint64_t>(run) * CommChunkSize);
        runs.emplace_back(from, to - from);
        c = run;
      }
      // The claim is set under the same lock as the scan. A data write therefore either marked its
      // chunk before the scan or finds the claim and waits; there is no gap between the two.
      FClaimFrom = first;
      FClaimTo = end;
    }
    for (auto& [from, length] : runs) put(from, length);
    {
      std::lock_guard l(FIoLock);
      // The claim is released after a failed write too, or a data write waiting for this range
      // would never wake.
      FClaimFrom = FClaimTo = 0;
    }
    FIoDone.notify_all();
  }
  ::close(fd);
}

void TCommFile::DiscardWrites() { FWriteCache.clear(); }
