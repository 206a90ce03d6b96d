// Paging of a list: items per page, the number of pages and the current
// one, with notices before and after the page changes.
#pragma once

#include <functional>

#include "platform/rtl/Classes.h"

struct TPager {
  // Sender is nil in every notice.
  TNotifyEvent OnChange;      // the page index or the page count changed
  TNotifyEvent OnPageChange;  // the page index changed
  std::function<void(TObject* Sender, int NewPage, bool& Allow)> OnPageChanging;
  int32_t PageSize = 0;
  int32_t PageCount = 0;
  int32_t PageIndex = -1;  // before the first choice
  int32_t ItemCount = 0;

  // Everything cleared, the counts set, no page chosen.
  static void Init(TPager& Pager, int ItemCount, int PageSize);
  void Done() {}
  void SetPageCount(int Value);
  // Ignored outside 0..PageCount - 1, for the current page, or when
  // OnPageChanging refuses.
  void SetPageIndex(int Value);
  // The page without any check.
  void ForcePageIndex(int Value);
  void SetItemCount(int Value);
  // Pages for Items at Size per page (1 for a size of 0).
  static int PagesFor(int Items, int Size) { return Size == 0 ? 1 : (Items + Size - 1) / Size; }
};
