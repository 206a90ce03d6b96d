/*
 * Keeps an index-checked list of untyped pointers in FList. Methods that add or remove items
 * update FList first and call Notify afterwards, so a handler sees the list already changed.
 * Exchange, Move, Pack and Sort only rearrange entries or drop nulls, so they notify nobody.
 */
#include "platform/rtl/Classes.h"

void TList::Error(int Index) {
  throw EListError(Format(u"List index out of bounds (%d)", {Index}));
}

void* TList::Get(int Index) const {
  if (Index < 0 || Index >= Count()) Error(Index);
  return FList[Index];
}

void TList::Put(int Index, void* Item) {
  if (Index < 0 || Index >= Count()) Error(Index);
  void* old = FList[Index];
  // Storing the same pointer again must not report lnDeleted for an item that stays in the list.
  if (old == Item) return;
  FList[Index] = Item;
  if (old) Notify(old, lnDeleted);
  if (Item) Notify(Item, lnAdded);
}

int TList::Add(void* Item) {
  FList.push_back(Item);
  if (Item) Notify(Item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  // Index may equal Count(), which appends.
  if (Index < 0 || Index > Count()) Error(Index);
  FList.insert(FList.begin() + Index, Item);
  if (Item) Notify(Item, lnAdded);
}

void TList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) Error(Index);
  void* old = FList[Index];
  FList.erase(FList.begin() + Index);
  if (old) Notify(old, lnDeleted);
}

int TList::Remove(void* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

void* TList::Extract(void* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  void* r = FList[i];
  FList.erase(FList.begin() + i);
  // A null entry is reported here too, and its null result looks the same as not found.
  Notify(r, lnExtracted);
  return r;
}

int TList::IndexOf(void* Item) const {
  for (int i = 0; i < Count(); ++i)
    if (FList[i] == Item) return i;
  return -1;
}

void TList::Clear() {
  // Items are handed to Notify one by one, last first, as each leaves.
  while (!FList.empty()) {
    void* old = FList.back();
    FList.pop_back();
    if (old) Notify(old, lnDeleted);
  }
  FList.shrink_to_fit();
}

void TList::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index1 >= Count()) Error(Index1);
  if (Index2 < 0 || Index2 >= Count()) Error(Index2);
  std::swap(FList[Index1], FList[Index2]);
}

void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  if (NewIndex < 0 || NewIndex >= Count()) Error(NewIndex);
  void* item = Get(CurIndex);
  FList.erase(FList.begin() + CurIndex);
  // NewIndex is the final position, applied after the erase: moving 0 to 2 in A, B, C gives B, C,
  // A.
  FList.insert(FList.begin() + NewIndex, item);
}

void TList::Pack() {
  FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
}

void TList::Sort(const std::function<int(void*, void*)>& Compare) {
  std::stable_sort(FList.begin(), FList.end(), [&](void* a, void* b) { return Compare(a, b) < 0; });
}

void TList::SetCount(int NewCount) {
  if (NewCount < 0) Error(NewCount);
  while (Count() > NewCount) Delete(Count() - 1);
  // Delete has already reported dropped items, so this only pads growth with nulls.
  FList.resize(NewCount, nullptr);
}
