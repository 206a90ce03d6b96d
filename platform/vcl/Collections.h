// TCollection and TCollectionItem: an owned, ordered list of items of one
// class, with unique ids, update batching and change notification.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/Components.h"

class TCollection;

class TCollectionItem : public TPersistent {
public:
  // Inserts itself into Collection (when given), at the end.
  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;
  TCollection* Collection() const { return FCollection; }
  void SetCollection(TCollection* Value);
  int Index() const;
  void SetIndex(int Value);
  int ID() const { return FID; }
  virtual WideString DisplayName() const;

protected:
  // Tells the collection that this item (AllItems: every item) changed.
  void Changed(bool AllItems);
  TPersistent* GetOwner() override;

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;
  // Factory makes the items Add creates (of the collection's item class).
  explicit TCollection(TItemFactory Factory);
  ~TCollection() override;

  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int Index) const;
  TCollectionItem* FindItemID(int ID) const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  // Copies the count and each item's Assign from another collection.
  void Assign(TPersistent* Source) override;

  // Item nullptr: the whole collection changed.
  std::function<void(TCollection* Sender, TCollectionItem* Item)> OnUpdate;

protected:
  virtual void Update(TCollectionItem* Item);
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action) {}
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);
  TItemFactory FFactory;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
  bool FChangedWhileUpdating = false;
};

// A collection with an owner (what GetOwner answers).
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TItemFactory Factory) : TCollection(std::move(Factory)), FOwner(AOwner) {}

protected:
  TPersistent* GetOwner() override { return FOwner; }

private:
  TPersistent* FOwner;
};
