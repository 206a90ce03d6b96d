// IStream and the adapters between it and the runtime's TStream.
#pragma once

#include "platform/com/Com.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/WinFiles.h"

enum : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3 };
enum : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };
enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };

struct STATSTG {
  WideChar* pwcsName = nullptr;
  DWORD type = 0;
  uint64_t cbSize = 0;
  FILETIME mtime = {}, ctime = {}, atime = {};
  DWORD grfMode = 0;
  DWORD grfLocksSupported = 0;
  CLSID clsid = GUID_NULL;
  DWORD grfStateBits = 0;
  DWORD reserved = 0;
};

struct ISequentialStream : IUnknown {
  static constexpr GUID Iid = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
  using Base = IUnknown;
  virtual HRESULT Read(void* Buffer, ULONG Count, ULONG* Read) = 0;
  virtual HRESULT Write(const void* Buffer, ULONG Count, ULONG* Written) = 0;
};

struct IStream : ISequentialStream {
  static constexpr GUID Iid = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = ISequentialStream;
  virtual HRESULT Seek(int64_t Move, DWORD Origin, uint64_t* NewPosition) = 0;
  virtual HRESULT SetSize(uint64_t NewSize) = 0;
  virtual HRESULT CopyTo(IStream* Target, uint64_t Count, uint64_t* Read, uint64_t* Written) = 0;
  virtual HRESULT Commit(DWORD Flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(uint64_t Offset, uint64_t Count, DWORD LockType) = 0;
  virtual HRESULT UnlockRegion(uint64_t Offset, uint64_t Count, DWORD LockType) = 0;
  virtual HRESULT Stat(STATSTG* Stat, DWORD Flags) = 0;
  virtual HRESULT Clone(IStream** Copy) = 0;
};

enum TStreamOwnership { soReference, soOwned };

// IStream over a TStream.  No method lets an exception out: Read answers
// S_FALSE, Write STG_E_CANTSAVE, Seek STG_E_INVALIDPOINTER and the rest
// E_UNEXPECTED when the stream raises.  Commit does nothing, Revert answers
// STG_E_REVERTED, region locks STG_E_INVALIDFUNCTION and Clone E_NOTIMPL.
class TStreamAdapter : public TInterfacedImpl<IStream> {
public:
  TStreamAdapter(TStream* AStream, TStreamOwnership AOwnership = soReference);
  ~TStreamAdapter() override;
  TStream* Stream() const { return FStream; }

  HRESULT Read(void* Buffer, ULONG Count, ULONG* Read) override;
  HRESULT Write(const void* Buffer, ULONG Count, ULONG* Written) override;
  HRESULT Seek(int64_t Move, DWORD Origin, uint64_t* NewPosition) override;
  HRESULT SetSize(uint64_t NewSize) override;
  // In chunks of at most 1 MiB, to the end of the data or Count bytes.
  HRESULT CopyTo(IStream* Target, uint64_t Count, uint64_t* Read, uint64_t* Written) override;
  HRESULT Commit(DWORD Flags) override { return S_OK; }
  HRESULT Revert() override { return STG_E_REVERTED; }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // Type STGTY_STREAM, the size, LOCK_WRITE; no name.  A nil record is accepted.
  HRESULT Stat(STATSTG* Stat, DWORD Flags) override;
  HRESULT Clone(IStream** Copy) override;

private:
  TStream* FStream;
  TStreamOwnership FOwnership;
};

// A TStream over an IStream (holds a reference).  A failing result raises
// EOleSysError with the system's text for the code.
class TComStream : public TStream {
public:
  explicit TComStream(IStream* AStream) : FStream(AStream) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  IStream* Stream() const { return FStream.Get(); }

private:
  ComPtr<IStream> FStream;
};
