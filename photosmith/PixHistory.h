// Undo history of an editor: up to 20 snapshots of the working picture, each
// in a file mapping of its own backed by a file in the user's private
// temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "photosmith/PixDib.h"

class CPixSnapshot {
public:
  CPixSnapshot() = default;
  CPixSnapshot(const CPixSnapshot&) = delete;
  CPixSnapshot& operator=(const CPixSnapshot&) = delete;
  ~CPixSnapshot() { Release(); }

  // Copies the picture's pixel bytes into a new mapping; false when the file
  // or the mapping could not be made (the snapshot then holds no memory).
  bool Store(const CPixDib& Picture);
  // 0 when the snapshot holds no memory or the picture cannot be re-created.
  int32_t Restore(CPixDib& Picture) const;
  // Unmaps the view and deletes the file.
  void Release();

  void* View = nullptr;
  int Mapping = -1;  // the descriptor behind the mapping while it is made
  WideString FilePath;
  size_t Size = 0;
  int32_t Width = 0, Height = 0;
};

class CPixHistory {
public:
  static constexpr size_t MaxSnapshots = 20;

  CPixHistory() = default;
  CPixHistory(const CPixHistory&) = delete;
  CPixHistory& operator=(const CPixHistory&) = delete;
  ~CPixHistory() { ClearSnapshots(); }

  int32_t PushSnapshot(const CPixDib& Picture);
  int32_t IsUndoEmpty() const;
  int32_t IsRedoEmpty() const;
  int32_t Undo(CPixDib& Picture);
  int32_t Redo(CPixDib& Picture);
  void ClearSnapshots();

  int32_t Current() const { return FCurrent; }
  const std::vector<std::unique_ptr<CPixSnapshot>>& Snapshots() const { return FSnapshots; }

private:
  std::vector<std::unique_ptr<CPixSnapshot>> FSnapshots;
  int32_t FCurrent = 0;
};
