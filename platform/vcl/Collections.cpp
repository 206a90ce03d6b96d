/*
 * Keeps an ordered list that owns its items and reports changes through OnUpdate. An item joins
 * and leaves through InsertItem and RemoveItem, which its constructor, destructor and
 * SetCollection call, so the list and the item's back pointer change together. Changes made while
 * FUpdateCount is above zero just set a flag, and the EndUpdate that brings the count back to zero
 * sends one Update(nullptr) for them.
 */
#include "platform/vcl/Collections.h"

#include <algorithm>

TCollectionItem::TCollectionItem(TCollection* Collection) { SetCollection(Collection); }

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (FCollection == Value) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (Value) Value->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  auto& v = FCollection->FItems;
  return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

// Value is the position in the finished list: with A B C D, moving A to 2 gives B C A D. Too large
// a value means the end; a negative one is ignored.
void TCollectionItem::SetIndex(int Value) {
  int cur = Index();
  if (cur < 0 || Value < 0 || cur == Value) return;
  auto& v = FCollection->FItems;
  Value = std::min(Value, static_cast<int>(v.size()) - 1);
  v.erase(v.begin() + cur);
  v.insert(v.begin() + Value, this);
  Changed(true);
}

WideString TCollectionItem::DisplayName() const { return ClassName(); }

void TCollectionItem::Changed(bool AllItems) {
  if (!FCollection || FCollection->FUpdateCount > 0) {
    if (FCollection) FCollection->FChangedWhileUpdating = true;
    return;
  }
  FCollection->Update(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

TCollection::TCollection(TItemFactory Factory) : FFactory(std::move(Factory)) {
  if (!FFactory) FFactory = [](TCollection* C) { return new TCollectionItem(C); };
}

// Each delete runs the item's destructor, which takes it out of FItems, so the loop ends.
TCollection::~TCollection() {
  FUpdateCount = 1;  // no notifications while going
  while (!FItems.empty()) delete FItems.back();
}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // Ids come from this collection's counter, so an item moved here gets a new id.
  Item->FID = FNextID++;
  Notify(Item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  // Sent before the erase, while Index still answers the old position.
  Notify(Item, cnExtracting);
  FItems.erase(it);
  Item->FCollection = nullptr;
  Changed();
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* i = FFactory(this);
  // A factory may pass the collection to the constructor, which has then linked the item already.
  if (i->FCollection != this) i->SetCollection(this);
  return i;
}

TCollectionItem* TCollection::Insert(int Index) {
  TCollectionItem* i = Add();
  i->SetIndex(Index);
  return i;
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return FItems[static_cast<size_t>(Index)];
}

void TCollection::Delete(int Index) {
  TCollectionItem* i = Items(Index);
  Notify(i, cnDeleting);
  delete i;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* i : FItems)
    if (i->FID == ID) return i;
  return nullptr;
}

void TCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedWhileUpdating) {
    // Cleared first, so that changes made by the handler start afresh.
    FChangedWhileUpdating = false;
    Update(nullptr);
  }
}

void TCollection::Changed() {
  if (FUpdateCount > 0) {
    FChangedWhileUpdating = true;
    return;
  }
  Update(nullptr);
}

void TCollection::Update(TCollectionItem* Item) {
  if (OnUpdate) OnUpdate(this, Item);
}

void TCollection::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TCollection*>(Source);
  if (!src) {
    TPersistent::Assign(Source);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* s : src->FItems) Add()->Assign(s);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}
