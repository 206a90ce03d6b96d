// Streams of the runtime: the abstract stream, handle and file streams, memory
// and string streams, and the low-level file routines they stand on.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Handles.h"

// File-mode bits.
enum : uint16_t {
  fmCreate = 0xFFFF,
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Low-level file routines over the handle table.  They return
// INVALID_HANDLE_VALUE or -1 on failure and set the last error.
HANDLE FileOpen(const WideString& FileName, uint32_t Mode);
HANDLE FileCreate(const WideString& FileName);
int32_t FileRead(HANDLE H, void* Buffer, int32_t Count);
int32_t FileWrite(HANDLE H, const void* Buffer, int32_t Count);
int64_t FileSeek(HANDLE H, int64_t Offset, int Origin);
void FileClose(HANDLE H);

class TStream : public TObject {
public:
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  // Raise EReadError "Stream read error" / EWriteError "Stream write error"
  // when fewer bytes move than asked.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Count 0 copies the whole of Source from its start.
  int64_t CopyFrom(TStream* Source, int64_t Count);
  // Everything from the current position to the end.
  RawByteString ReadAll();
};

class THandleStream : public TStream {
public:
  explicit THandleStream(HANDLE AHandle) : FHandle(AHandle) {}
  HANDLE Handle() const { return FHandle; }
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

protected:
  HANDLE FHandle;
};

class TFileStream : public THandleStream {
public:
  // Raises EFCreateError "Cannot create file "%s". %s" or EFOpenError
  // "Cannot open file "%s". %s".
  TFileStream(const WideString& AFileName, uint16_t Mode);
  ~TFileStream() override;
  const WideString& FileName() const { return FFileName; }

private:
  WideString FFileName;
};

class TMemoryStream : public TStream {
public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;

  void* Memory() { return FData.data(); }
  const void* Memory() const { return FData.data(); }
  const std::vector<uint8_t>& Bytes() const { return FData; }
  void Clear();
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  void LoadFromFile(const WideString& FileName);
  void SaveToFile(const WideString& FileName);

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

class TStringStream : public TMemoryStream {
public:
  explicit TStringStream(const RawByteString& AString = RawByteString());
  RawByteString DataString();
  void WriteString(const RawByteString& S) { WriteBuffer(S.data(), static_cast<int64_t>(S.size())); }
};
