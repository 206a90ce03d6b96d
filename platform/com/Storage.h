// Structured storage: compound files (version 3 written, versions 3 and 4
// read) with storages, streams and transacted commits, over an ILockBytes
// on a file or on memory.
//
// A commit never overwrites a sector that the last commit's header reaches:
// changed data, the directory and the allocation tables go to free sectors,
// the file is flushed, the header is written in one write and the file is
// flushed again.  Sectors given up by a commit become free only once its
// header is on disk, so a commit cut short at any write leaves the file as
// the last commit left it.  A commit takes its sectors from few adjacent
// file pages, so that they go out in one write; a sector it frees is marked
// free in the FAT only when that FAT sector is written anyway (whatever no
// chain reaches is free to the loader).  One writer per file: a second open
// for writing fails with STG_E_LOCKVIOLATION.
//
// Reading checks every chain, size and link against the file before use;
// loops, cross-linked or short chains, chains past the end of the file,
// directory cycles and bad header fields give STG_E_DOCFILECORRUPT, and a
// file that did not open is never written.
//
// Sub-storages share the root's transaction: their Commit and Revert answer
// S_OK and leave the work to the root's.  In direct mode the root commits on
// every Commit of any element and when it is released; Revert does nothing.
#pragma once

#include "platform/com/ComStream.h"
#include "platform/win/GlobalMemory.h"

// ---- modes ---------------------------------------------------------------------
enum : DWORD {
  STGM_READ = 0x00000000,
  STGM_WRITE = 0x00000001,
  STGM_READWRITE = 0x00000002,
  STGM_SHARE_DENY_NONE = 0x00000040,
  STGM_SHARE_DENY_READ = 0x00000030,
  STGM_SHARE_DENY_WRITE = 0x00000020,
  STGM_SHARE_EXCLUSIVE = 0x00000010,
  STGM_PRIORITY = 0x00040000,
  STGM_CREATE = 0x00001000,
  STGM_CONVERT = 0x00020000,
  STGM_FAILIFTHERE = 0x00000000,
  STGM_DIRECT = 0x00000000,
  STGM_TRANSACTED = 0x00010000,
  STGM_NOSCRATCH = 0x00100000,
  STGM_NOSNAPSHOT = 0x00200000,
  STGM_SIMPLE = 0x08000000,
  STGM_DIRECT_SWMR = 0x00400000,
  STGM_DELETEONRELEASE = 0x04000000,
};
enum : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8,
};
enum : DWORD { STGMOVE_MOVE = 0, STGMOVE_COPY = 1 };

inline constexpr HRESULT STG_E_TOOMANYOPENFILES = MakeHResult(0x80030004);
inline constexpr HRESULT STG_E_NOMOREFILES = MakeHResult(0x80030012);
inline constexpr HRESULT STG_E_DISKISWRITEPROTECTED = MakeHResult(0x80030013);
inline constexpr HRESULT STG_E_SEEKERROR = MakeHResult(0x80030019);
inline constexpr HRESULT STG_E_SHAREVIOLATION = MakeHResult(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = MakeHResult(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050);
inline constexpr HRESULT STG_E_INVALIDHEADER = MakeHResult(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeHResult(0x800300FC);
inline constexpr HRESULT STG_E_UNKNOWN = MakeHResult(0x800300FD);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = MakeHResult(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = MakeHResult(0x800300FF);
inline constexpr HRESULT STG_E_INUSE = MakeHResult(0x80030100);
inline constexpr HRESULT STG_E_NOTCURRENT = MakeHResult(0x80030101);
inline constexpr HRESULT STG_E_OLDFORMAT = MakeHResult(0x80030104);
inline constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = MakeHResult(0x80030107);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = MakeHResult(0x80030111);

// ---- interfaces ------------------------------------------------------------------

struct ILockBytes : IUnknown {
  static constexpr GUID Iid = {0x0000000A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT ReadAt(uint64_t Offset, void* Buffer, ULONG Count, ULONG* Read) = 0;
  virtual HRESULT WriteAt(uint64_t Offset, const void* Buffer, ULONG Count, ULONG* Written) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT SetSize(uint64_t NewSize) = 0;
  virtual HRESULT LockRegion(uint64_t Offset, uint64_t Count, DWORD LockType) = 0;
  virtual HRESULT UnlockRegion(uint64_t Offset, uint64_t Count, DWORD LockType) = 0;
  virtual HRESULT Stat(STATSTG* Stat, DWORD Flags) = 0;
};

struct IEnumSTATSTG : IUnknown {
  static constexpr GUID Iid = {0x0000000D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT Next(ULONG Count, STATSTG* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** Copy) = 0;
};

// Names to leave out of a copy: a null-terminated array of null-terminated names.
using SNB = WideChar**;

struct IStorage : IUnknown {
  static constexpr GUID Iid = {0x0000000B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT CreateStream(const WideChar* Name, DWORD Mode, DWORD Reserved1, DWORD Reserved2,
                               IStream** Stream) = 0;
  virtual HRESULT OpenStream(const WideChar* Name, void* Reserved1, DWORD Mode, DWORD Reserved2,
                             IStream** Stream) = 0;
  virtual HRESULT CreateStorage(const WideChar* Name, DWORD Mode, DWORD Reserved1, DWORD Reserved2,
                                IStorage** Storage) = 0;
  virtual HRESULT OpenStorage(const WideChar* Name, IStorage* Priority, DWORD Mode, SNB Exclude, DWORD Reserved,
                              IStorage** Storage) = 0;
  virtual HRESULT CopyTo(DWORD ExcludeCount, const IID* Excluded, SNB ExcludeNames, IStorage* Target) = 0;
  virtual HRESULT MoveElementTo(const WideChar* Name, IStorage* Target, const WideChar* NewName, DWORD Flags) = 0;
  virtual HRESULT Commit(DWORD Flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD Reserved1, void* Reserved2, DWORD Reserved3, IEnumSTATSTG** Enum) = 0;
  virtual HRESULT DestroyElement(const WideChar* Name) = 0;
  virtual HRESULT RenameElement(const WideChar* OldName, const WideChar* NewName) = 0;
  virtual HRESULT SetElementTimes(const WideChar* Name, const FILETIME* Created, const FILETIME* Accessed,
                                  const FILETIME* Modified) = 0;
  virtual HRESULT SetClass(const CLSID& Clsid) = 0;
  virtual HRESULT SetStateBits(DWORD StateBits, DWORD Mask) = 0;
  virtual HRESULT Stat(STATSTG* Stat, DWORD Flags) = 0;
};

// ---- entry points ----------------------------------------------------------------

// Name null makes a temporary file (deleted on release).  STGM_CREATE
// replaces an existing file; without it an existing file fails with
// STG_E_FILEALREADYEXISTS.
HRESULT StgCreateDocfile(const WideChar* Name, DWORD Mode, DWORD Reserved, IStorage** Storage);
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* Bytes, DWORD Mode, DWORD Reserved, IStorage** Storage);
// A missing file gives STG_E_FILENOTFOUND, one that is not a compound file
// STG_E_FILEALREADYEXISTS, a damaged one STG_E_DOCFILECORRUPT.
HRESULT StgOpenStorage(const WideChar* Name, IStorage* Priority, DWORD Mode, SNB Exclude, DWORD Reserved,
                       IStorage** Storage);
HRESULT StgOpenStorageOnILockBytes(ILockBytes* Bytes, IStorage* Priority, DWORD Mode, SNB Exclude, DWORD Reserved,
                                   IStorage** Storage);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND.
HRESULT StgIsStorageFile(const WideChar* Name);
HRESULT StgIsStorageILockBytes(ILockBytes* Bytes);

// ILockBytes over a file opened with the mode's access and sharing (and the
// writer lock for write access); STGM_CREATE empties or creates it.
HRESULT CreateILockBytesOnFile(const WideChar* Name, DWORD Mode, ILockBytes** Bytes);
// ILockBytes over a global memory block (a new moveable one when Mem is
// null); with DeleteOnRelease the block is freed with the array.  The
// array's size starts as the block's.
HRESULT CreateILockBytesOnHGlobal(HGLOBAL Mem, BOOL DeleteOnRelease, ILockBytes** Bytes);
// The block under such an array (it may be larger than the array's size;
// ILockBytes::Stat tells the size).
HRESULT GetHGlobalFromILockBytes(ILockBytes* Bytes, HGLOBAL* Mem);
// A new array on a block of its own, freed with it.
HRESULT CreateILockBytesOnMemory(ILockBytes** Bytes);
// The bytes a memory array holds (false for other kinds).
bool GetMemoryLockBytesData(ILockBytes* Bytes, std::vector<uint8_t>& Data);
