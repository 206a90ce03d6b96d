/*
 * Keeps page count and current page in step with the number of items, telling listeners after each
 * change. Setting a value already held returns at once, without a notice.
 */
#include "FTControl/Pager.h"

void TPager::Init(TPager& Pager, int ItemCount, int PageSize) {
  Pager = TPager();
  Pager.ItemCount = ItemCount;
  Pager.PageSize = PageSize;
  Pager.PageCount = PagesFor(ItemCount, PageSize);
  Pager.PageIndex = -1;
}

void TPager::SetPageIndex(int Value) {
  if (Value >= PageCount || Value < 0 || Value == PageIndex) return;
  bool allow = true;
  if (OnPageChanging) OnPageChanging(nullptr, Value, allow);
  if (!allow) return;
  PageIndex = Value;
  if (OnPageChange) OnPageChange(nullptr);
  if (OnChange) OnChange(nullptr);
}

void TPager::ForcePageIndex(int Value) {
  if (Value == PageIndex) return;
  PageIndex = Value;
  if (OnPageChange) OnPageChange(nullptr);
  if (OnChange) OnChange(nullptr);
}

void TPager::SetPageCount(int Value) {
  if (Value == PageCount) return;
  PageCount = Value;
  // With 10 per page on page 2, going from 21 items to 20 leaves two pages, so page 1 is chosen.
  if (PageIndex > Value - 1) SetPageIndex(Value - 1);
  else if (OnChange) OnChange(nullptr);
}

void TPager::SetItemCount(int Value) {
  if (Value == ItemCount) return;
  ItemCount = Value;
  SetPageCount(PagesFor(Value, PageSize));
}
