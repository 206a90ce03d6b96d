/*
 * Keeps copies of a 32-bit picture in memory mapped from temporary files and steps back and forth
 * through them. PushSnapshot appends a copy and makes it the current one; Undo and Redo move
 * FCurrent by one and copy that snapshot's bytes back into the picture. A snapshot owns its
 * mapping and its file until Release, which its destructor runs, so dropping it from the vector
 * frees both.
 */
#include "photosmith/PixHistory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "photosmith/PixTemp.h"
#include "platform/rtl/StrUtils.h"

bool CPixSnapshot::Store(const CPixDib& Picture) {
  Release();
  Width = Picture.Width();
  Height = Picture.Height();
  if (Picture.Empty() || Picture.BitCount() != 32) return false;
  Size = Picture.ImageSize();
  // A fresh name every time: two snapshots drawn in the same second never
  // share a file, and nothing that exists is overwritten.
  Mapping = PixCreateTempFile(u"PFMappingPix", u".dat", FilePath);
  if (Mapping < 0) return false;
  bool ok = ::ftruncate(Mapping, static_cast<off_t>(Size)) == 0;
  if (ok) {
    void* v = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Mapping, 0);
    if (v != MAP_FAILED) View = v;
    else ok = false;
  }
  ::close(Mapping);
  // A mapping outlives its descriptor, so View stays usable after the close, and -1 keeps Release
  // from closing it again.
  Mapping = -1;
  if (!ok) return false;
  std::memcpy(View, Picture.Bits(), Size);
  return true;
}

int32_t CPixSnapshot::Restore(CPixDib& Picture) const {
  if (!View) return 0;
  if (Picture.Width() != Width || Picture.Height() != Height || Picture.BitCount() != 32) {
    if (!Picture.Create(Width, Height, 32)) return 0;
  }
  if (Picture.ImageSize() != Size) return 0;
  std::memcpy(Picture.Bits(), View, Size);
  return 1;
}

void CPixSnapshot::Release() {
  // Unmapping needs Size, so Size is cleared only at the end.
  if (View) ::munmap(View, Size);
  View = nullptr;
  if (Mapping >= 0) ::close(Mapping);
  Mapping = -1;
  if (!FilePath.empty()) ::unlink(ToSysPath(FilePath).c_str());
  FilePath.clear();
  Size = 0;
}

int32_t CPixHistory::PushSnapshot(const CPixDib& Picture) {
  // At the limit the oldest goes first: a 21st push leaves 20, with FCurrent at 19.
  if (FSnapshots.size() >= MaxSnapshots) FSnapshots.erase(FSnapshots.begin());
  auto snap = std::make_unique<CPixSnapshot>();
  snap->Store(Picture);
  FSnapshots.push_back(std::move(snap));
  FCurrent = static_cast<int32_t>(FSnapshots.size()) - 1;
  return 1;
}

// Position 0 is the oldest picture, with nothing before it.
int32_t CPixHistory::IsUndoEmpty() const { return FSnapshots.empty() || FCurrent == 0 ? 1 : 0; }

int32_t CPixHistory::IsRedoEmpty() const {
  return FSnapshots.empty() || FCurrent >= static_cast<int32_t>(FSnapshots.size()) - 1 ? 1 : 0;
}

int32_t CPixHistory::Undo(CPixDib& Picture) {
  if (FSnapshots.empty() || FCurrent <= 0) return 0;
  --FCurrent;
  return FSnapshots[FCurrent]->Restore(Picture);
}

int32_t CPixHistory::Redo(CPixDib& Picture) {
  if (FCurrent >= static_cast<int32_t>(FSnapshots.size()) - 1) return 0;
  ++FCurrent;
  return FSnapshots[FCurrent]->Restore(Picture);
}

void CPixHistory::ClearSnapshots() {
  FSnapshots.clear();
  FCurrent = 0;
}
