#include <gtest/gtest.h>

#include "platform/vcl/Collections.h"

namespace {

class TColumn : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  int Width = 0;
  void SetWidth(int W) {
    Width = W;
    Changed(false);
  }
  void Assign(TPersistent* Source) override {
    if (auto* c = dynamic_cast<TColumn*>(Source)) Width = c->Width;
    else TCollectionItem::Assign(Source);
  }
};

TCollection::TItemFactory Columns() {
  return [](TCollection* C) { return new TColumn(C); };
}

}  // namespace

TEST(VclCollections, ItemsKeepOrderIdsAndNotifyOnce) {
  TCollection c(Columns());
  std::vector<TCollectionItem*> updates;
  c.OnUpdate = [&](TCollection*, TCollectionItem* I) { updates.push_back(I); };
  auto* a = static_cast<TColumn*>(c.Add());
  auto* b = static_cast<TColumn*>(c.Add());
  auto* first = static_cast<TColumn*>(c.Insert(0));
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(first->Index(), 0);
  EXPECT_EQ(a->Index(), 1);
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(c.FindItemID(2), first);
  updates.clear();
  b->SetWidth(40);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], b);  // one item changed

  // Changes inside an update come out as one whole-collection update.
  updates.clear();
  c.BeginUpdate();
  a->SetWidth(1);
  b->SetWidth(2);
  c.Delete(0);
  EXPECT_TRUE(updates.empty());
  c.EndUpdate();
  EXPECT_EQ(updates, (std::vector<TCollectionItem*>{nullptr}));
  EXPECT_EQ(c.Count(), 2);
  // Ids are not reused.
  EXPECT_EQ(c.Add()->ID(), 3);
  EXPECT_THROW(c.Items(5), EListError);

  TCollection copy(Columns());
  copy.Assign(&c);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(static_cast<TColumn*>(copy.Items(1))->Width, 2);
  // An item freed on its own leaves the collection.
  delete copy.Items(0);
  EXPECT_EQ(copy.Count(), 2);
  // An item moved to another collection leaves the first.
  TCollectionItem* moved = c.Items(0);
  moved->SetCollection(&copy);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(moved->Collection(), &copy);
}
