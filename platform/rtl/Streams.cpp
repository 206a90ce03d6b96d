/*
 * Moves bytes between callers and either file descriptors or a byte vector in memory, behind one
 * stream interface. The File routines turn a handle into a descriptor, repeat the system call
 * until the count is met, and set the last error on failure. THandleStream reports such a failure
 * as 0 bytes moved, and ReadBuffer and WriteBuffer turn a short count into an exception. CopyFrom,
 * LoadFromStream and SaveToStream rest on those two, so they work between different kinds of
 * stream. Handle streams leave the position to the kernel; memory streams keep it in FPosition.
 */
#include "platform/rtl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/WinFiles.h"

// Open and create go through CreateFileW, so that the share-mode bits of the
// file mode hold between streams as they do on the system.
HANDLE FileOpen(const WideString& FileName, uint32_t Mode) {
  // The low two bits of Mode index the access table and bits 4 to 7 the share table. fmOpenRead |
  // fmShareDenyWrite is 0x20, so access 0 and share 2 give GENERIC_READ with FILE_SHARE_READ.
  // Shares 0 and 1 both let nobody else in.
  static const DWORD kAccess[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static const DWORD kShare[5] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  uint32_t access = Mode & 3, share = (Mode & 0xF0) >> 4;
  // Access 3 and shares 5 to 15 lie past the ends of the tables, so they are refused before the
  // lookup.
  if (access > 2 || share > 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(FileName.c_str(), kAccess[access], kShare[share], nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

HANDLE FileCreate(const WideString& FileName) {
  // CREATE_ALWAYS empties a file that already exists, and the share value 0 keeps other opens out
  // while the handle lives.
  return CreateFileW(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

int32_t FileRead(HANDLE H, void* Buffer, int32_t Count) {
  int fd = HandleToFd(H);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (Count <= 0) return 0;
  size_t done = 0;
  while (done < static_cast<size_t>(Count)) {
    // One read may deliver less than asked, from a pipe for example, so the loop goes on until
    // Count is reached, the data ends or an error comes.
    ssize_t r = ::read(fd, static_cast<char*>(Buffer) + done, Count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      // Bytes already read win over the error: 100 bytes followed by a failure return 100 with the
      // last error set.
      return done ? static_cast<int32_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int32_t>(done);
}

int32_t FileWrite(HANDLE H, const void* Buffer, int32_t Count) {
  int fd = HandleToFd(H);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (Count <= 0) return 0;
  size_t done = 0;
  while (done < static_cast<size_t>(Count)) {
    ssize_t r = ::write(fd, static_cast<const char*>(Buffer) + done, Count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      // As in FileRead, -1 means that nothing was moved at all; a partial write returns its count.
      return done ? static_cast<int32_t>(done) : -1;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<int32_t>(done);
}

int64_t FileSeek(HANDLE H, int64_t Offset, int Origin) {
  int fd = HandleToFd(H);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  int whence = Origin == soCurrent ? SEEK_CUR : (Origin == soEnd ? SEEK_END : SEEK_SET);
  off_t r = ::lseek(fd, Offset, whence);
  if (r < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return r;
}

void FileClose(HANDLE H) { CloseHandle(H); }

// ---- TStream ---------------------------------------------------------------

int64_t TStream::Size() {
  // The size is measured by moving the real position to the end and back, so anyone sharing the
  // handle can see it move meanwhile.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  char* p = static_cast<char*>(Buffer);
  while (Count > 0) {
    // Read and Write take a 32-bit count, so larger requests go in pieces of 1 GiB; 3 GiB takes
    // three. When a later piece fails, the earlier ones stay moved.
    int32_t chunk = Count > 0x40000000 ? 0x40000000 : static_cast<int32_t>(Count);
    int32_t r = Read(p, chunk);
    if (r != chunk) throw EReadError(u"Stream read error");
    p += r;
    Count -= r;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  const char* p = static_cast<const char*>(Buffer);
  while (Count > 0) {
    int32_t chunk = Count > 0x40000000 ? 0x40000000 : static_cast<int32_t>(Count);
    int32_t r = Write(p, chunk);
    if (r != chunk) throw EWriteError(u"Stream write error");
    p += r;
    Count -= r;
  }
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  // Only a zero Count rewinds Source; any other copies from where Source stands. An empty Source
  // leaves Count at 0 and nothing is written.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  int64_t total = Count;
  // The buffer holds at most 0xF000 (61440) bytes: a Count of 100000 is copied as 61440 and then
  // 38560.
  std::vector<char> buf(Count < 0xF000 ? static_cast<size_t>(Count) : 0xF000);
  while (Count > 0) {
    int32_t n = Count > static_cast<int64_t>(buf.size()) ? static_cast<int32_t>(buf.size()) : static_cast<int32_t>(Count);
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    Count -= n;
  }
  return total;
}

RawByteString TStream::ReadAll() {
  RawByteString r;
  char buf[65536];
  for (;;) {
    int32_t n = Read(buf, sizeof buf);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  return r;
}

// ---- THandleStream -----------------------------------------------------------

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  int32_t r = FileRead(FHandle, Buffer, Count);
  // To ReadAll a failed read therefore looks like the end of the data, while ReadBuffer raises
  // EReadError for it.
  return r < 0 ? 0 : r;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  int32_t r = FileWrite(FHandle, Buffer, Count);
  return r < 0 ? 0 : r;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) { return FileSeek(FHandle, Offset, Origin); }

void THandleStream::SetSize(int64_t NewSize) {
  int fd = HandleToFd(FHandle);
  if (fd < 0 || ::ftruncate(fd, NewSize) != 0) throw EStreamError(u"Stream write error");
  // ftruncate does not move the position, and a write from beyond the new end would leave a gap of
  // zeros.
  if (Position() > NewSize) Seek(NewSize, soBeginning);
}

// ---- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(const WideString& AFileName, uint16_t Mode)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(AFileName) {
  // fmCreate is compared as a whole value before any bits are taken apart; its low bits give
  // access 3, which FileOpen refuses.
  if (Mode == fmCreate) {
    FHandle = FileCreate(AFileName);
    if (FHandle == INVALID_HANDLE_VALUE)
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, SysErrorMessage(GetLastError())}));
  } else {
    FHandle = FileOpen(AFileName, Mode);
    if (FHandle == INVALID_HANDLE_VALUE)
      throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, SysErrorMessage(GetLastError())}));
  }
}

TFileStream::~TFileStream() {
  if (FHandle != INVALID_HANDLE_VALUE) FileClose(FHandle);
}

// ---- TMemoryStream -----------------------------------------------------------

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  // Seek allows a position past the end, so this test must come before the subtraction below.
  if (Count <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min<int64_t>(Count, Size() - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + Count;
  // Growing fills any gap with zeros: with 4 bytes stored and the position at 10, writing 3 bytes
  // gives size 13 and zeros at 4 to 9.
  if (end > Size()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = Size() + Offset; break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  FData.resize(static_cast<size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone keeps the capacity; this asks the vector to give the memory back.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  int64_t n = Stream->Size();
  // The vector gets its full size first, because ReadBuffer writes straight into its memory.
  SetSize(n);
  if (n) Stream->ReadBuffer(FData.data(), n);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream* Stream) {
  // Writes all the data at the target's current position and leaves FPosition alone.
  if (!FData.empty()) Stream->WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const WideString& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

void TMemoryStream::SaveToFile(const WideString& FileName) {
  TFileStream f(FileName, fmCreate);
  SaveToStream(&f);
}

TStringStream::TStringStream(const RawByteString& AString) {
  if (!AString.empty()) {
    WriteBuffer(AString.data(), static_cast<int64_t>(AString.size()));
    // Reading starts at the first byte, and a WriteString made right away overwrites the initial
    // text.
    SetPosition(0);
  }
}

RawByteString TStringStream::DataString() {
  return RawByteString(reinterpret_cast<const char*>(Bytes().data()), Bytes().size());
}
