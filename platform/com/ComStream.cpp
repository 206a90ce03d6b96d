/*
 * Carries calls in both directions between COM's IStream and the runtime's TStream. TStreamAdapter
 * forwards to a TStream and turns exceptions into result codes; TComStream forwards to an IStream
 * and turns failed codes into exceptions through OleCheck. Both work at the wrapped stream's own
 * position, so other users of that stream move it too.
 */
#include "platform/com/ComStream.h"

#include <algorithm>
#include <vector>

TStreamAdapter::TStreamAdapter(TStream* AStream, TStreamOwnership AOwnership)
    : FStream(AStream), FOwnership(AOwnership) {}

TStreamAdapter::~TStreamAdapter() {
  // With soReference the caller must keep the stream alive for as long as the adapter is
  // referenced.
  if (FOwnership == soOwned) delete FStream;
}

HRESULT TStreamAdapter::Read(void* Buffer, ULONG Count, ULONG* Read) {
  if (!Buffer) return STG_E_INVALIDPOINTER;
  try {
    // TStream counts in int32_t, so a larger request is cut to 2147483647 instead of turning
    // negative; the caller learns the real amount from Read.
    int32_t n = FStream->Read(Buffer, static_cast<int32_t>(std::min<ULONG>(Count, 0x7FFFFFFF)));
    if (Read) *Read = static_cast<ULONG>(n < 0 ? 0 : n);
    return S_OK;
  } catch (...) {
    // S_FALSE is a success code, so OleCheck does not raise on it; a TComStream over this adapter
    // then returns its initial count of 0.
    return S_FALSE;
  }
}

HRESULT TStreamAdapter::Write(const void* Buffer, ULONG Count, ULONG* Written) {
  if (!Buffer) return STG_E_INVALIDPOINTER;
  try {
    int32_t n = FStream->Write(Buffer, static_cast<int32_t>(std::min<ULONG>(Count, 0x7FFFFFFF)));
    if (Written) *Written = static_cast<ULONG>(n < 0 ? 0 : n);
    return S_OK;
  } catch (...) {
    return STG_E_CANTSAVE;
  }
}

HRESULT TStreamAdapter::Seek(int64_t Move, DWORD Origin, uint64_t* NewPosition) {
  if (Origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  try {
    // The cast relies on TSeekOrigin numbering start, current and end as 0, 1 and 2, like
    // STREAM_SEEK_*.
    int64_t p = FStream->Seek(Move, static_cast<TSeekOrigin>(Origin));
    if (NewPosition) *NewPosition = static_cast<uint64_t>(p);
    return S_OK;
  } catch (...) {
    return STG_E_INVALIDPOINTER;
  }
}

HRESULT TStreamAdapter::SetSize(uint64_t NewSize) {
  try {
    FStream->SetSize(static_cast<int64_t>(NewSize));
    // The size is read back because a stream may leave it unchanged without raising.
    return FStream->Size() == static_cast<int64_t>(NewSize) ? S_OK : E_FAIL;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TStreamAdapter::CopyTo(IStream* Target, uint64_t Count, uint64_t* Read, uint64_t* Written) {
  if (!Target) return STG_E_INVALIDPOINTER;
  try {
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT result = S_OK;
    // A Count of 2.5 MiB is copied in passes of 1, 1 and 0.5 MiB. A Count of 0 gives an empty
    // buffer, skips the loop and reports success with zero totals.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(Count, 0x100000)));
    while (totalRead < Count && !buf.empty()) {
      int32_t want = static_cast<int32_t>(std::min<uint64_t>(buf.size(), Count - totalRead));
      int32_t got = FStream->Read(buf.data(), want);
      // Running out of data early is still S_OK; the caller sees it from the totals.
      if (got <= 0) break;
      totalRead += static_cast<uint64_t>(got);
      ULONG w = 0;
      HRESULT hr = Target->Write(buf.data(), static_cast<ULONG>(got), &w);
      totalWritten += w;
      if (FAILED(hr)) {
        result = hr;
        break;
      }
      // A target that takes only part of a chunk ends the copy, and the two totals then differ by
      // the bytes it did not take.
      if (w != static_cast<ULONG>(got)) {
        result = E_FAIL;
        break;
      }
    }
    if (Read) *Read = totalRead;
    if (Written) *Written = totalWritten;
    return result;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TStreamAdapter::Stat(STATSTG* Stat, DWORD) {
  try {
    if (Stat) {
      Stat->type = STGTY_STREAM;
      Stat->cbSize = static_cast<uint64_t>(FStream->Size());
      Stat->mtime = Stat->ctime = Stat->atime = FILETIME();
      Stat->grfLocksSupported = LOCK_WRITE;
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TStreamAdapter::Clone(IStream** Copy) {
  // Cleared before refusing, so the caller is not left with a stale pointer.
  if (Copy) *Copy = nullptr;
  return E_NOTIMPL;
}

int32_t TComStream::Read(void* Buffer, int32_t Count) {
  // A negative Count would become huge as ULONG: -1 turns into 4294967295.
  if (Count <= 0) return 0;
  ULONG n = 0;
  OleCheck(FStream->Read(Buffer, static_cast<ULONG>(Count), &n));
  return static_cast<int32_t>(n);
}

int32_t TComStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  ULONG n = 0;
  OleCheck(FStream->Write(Buffer, static_cast<ULONG>(Count), &n));
  return static_cast<int32_t>(n);
}

int64_t TComStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  uint64_t p = 0;
  OleCheck(FStream->Seek(Offset, static_cast<DWORD>(Origin), &p));
  return static_cast<int64_t>(p);
}

void TComStream::SetSize(int64_t NewSize) { OleCheck(FStream->SetSize(static_cast<uint64_t>(NewSize))); }
