// The "LISTBOX" and "ComboLBox" window classes.
#include "platform/win/controls/ListBox.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/ControlsInternal.h"
#include "platform/win/controls/UxTheme.h"

namespace fotctl {

namespace {

constexpr UINT_PTR kScrollTimer = 1;

// Insert fills Text in a list with strings and Data in one without. Selected serves lists of
// several selections; a single selection lives in TListBox::FSel.
struct TItem {
  WideString Text;
  ULONG_PTR Data = 0;
  int Height = 0;  // variable heights only
  bool Selected = false;
};

// One list's state and window procedure. FSel, FCaret and FAnchor are item indexes or -1, and
// Insert and Delete shift them so that they follow their items. Scrolling goes through SetTop,
// which keeps FTop in range and repaints. Selection helpers such as SelectOnly and SetRange change
// flags and invalidate items but send nothing; the handlers of user input call Changed afterwards,
// so selection messages from the program stay silent.
class TListBox {
public:
  explicit TListBox(HWND Wnd) : FWnd(Wnd) { FNotifier.Bind(Wnd, GetParent(Wnd)); }
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
  HWND FWnd;
  TDropOwner* FDrop = nullptr;  // set for a combo box's list
  TNotifier FNotifier;
  std::vector<TItem> FItems;
  // FItems stays empty in such a list, so code that indexes it must rule out NoData first.
  int FNoData = 0;  // LBS_NODATA: the count alone
  int FTop = 0;     // first item shown (a column's first in multi-column lists)
  int FSel = -1;    // single selection
  int FCaret = -1;  // the focus item
  // The fixed end of a range that Shift or a drag stretches.
  int FAnchor = -1;
  // In a variable-height list this is the height offered to the owner for each new item, and the
  // height of the empty list's first row.
  int FItemHeight = 16;
  // 0 stands for the default that ColumnWidth works out from the font.
  int FColumnWidth = 0;
  int FExtent = 0, FXOffset = 0;  // horizontal extent and scroll
  HFONT FFont = nullptr;
  mutable TMeasurer FMeasure;
  bool FFocused = false;
  bool FTracking = false;  // a press holds the mouse
  // The scroll bar styles asked for at creation. The live style bits cannot tell this later,
  // because UpdateBars takes them away and puts them back as the bars hide and show.
  bool FVBarWanted = false, FHBarWanted = false;
  // Showing or hiding a bar resizes the client area, and the WM_SIZE that follows calls UpdateBars
  // again; this flag ends that nested call at once.
  bool FInBars = false;
  bool FMeasured = false;
  // In pixels from the start of the text, ready for PaintItem.
  std::vector<int> FTabStops;
  TTypeAhead FTypeAhead;

  DWORD Style() const { return StyleOf(FWnd); }
  bool OwnerDraw() const { return (Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
  bool Variable() const { return (Style() & LBS_OWNERDRAWVARIABLE) && !(Style() & LBS_MULTICOLUMN); }
  bool HasStrings() const { return !OwnerDraw() || (Style() & LBS_HASSTRINGS); }
  // The style bit alone is not enough: the list must also be owner-drawn and without strings.
  bool NoData() const { return (Style() & LBS_NODATA) && OwnerDraw() && !HasStrings(); }
  bool Multi() const { return (Style() & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
  bool Extended() const { return (Style() & LBS_EXTENDEDSEL) != 0; }
  bool Columns() const { return (Style() & LBS_MULTICOLUMN) != 0; }
  // A dropped list tells its combo through TDropOwner instead.
  bool Notify() const { return (Style() & LBS_NOTIFY) && !FDrop; }
  int Count() const { return NoData() ? FNoData : static_cast<int>(FItems.size()); }
  bool Valid(int I) const { return I >= 0 && I < Count(); }
  RECT Client() const {
    RECT c;
    GetClientRect(FWnd, &c);
    return c;
  }
  int HeightOf(int I) const { return Variable() && Valid(I) ? FItems[static_cast<size_t>(I)].Height : FItemHeight; }
  // Whole rows in one column: a client height of 100 with items of 16 gives 6. The lower limit of
  // 1 lets callers divide by it even while the window has no height.
  int PerColumn() const { return std::max<int>(1, Client().bottom / std::max(FItemHeight, 1)); }
  int ColumnWidth() const { return FColumnWidth ? FColumnWidth : 15 * std::max(FMeasure.Width(u"x", 1), 1); }
  // Items that fit whole (at least one).
  int PageSize() const;
  int LastFullyVisible() const;
  RECT ItemRect(int I) const;
  int ItemAt(POINT P, bool* Outside = nullptr) const;
  // A list of several selections without data has no flags to look at, so each item reports as not
  // selected.
  bool Selected(int I) const { return Multi() ? Valid(I) && !NoData() && FItems[static_cast<size_t>(I)].Selected : I == FSel; }

  void Create();
  void SetFont(HFONT Font, bool Redraw);
  void MeasureFixed();
  int MeasureItem(int Index, ULONG_PTR Data);
  int Compare(const TItem& A, const TItem& B);
  LRESULT Insert(int Index, const WideChar* Text, LPARAM Data, bool Sorted);
  LRESULT Delete(int Index);
  void Reset();
  void SendDelete(int Index);
  void InvalidateItem(int I);
  void UpdateBars();
  void SetTop(int Top);
  void EnsureVisible(int I);
  void SetCaret(int I, bool Scroll = true);
  bool SelectOnly(int I);
  bool SetRange(int From, int To, bool On);
  void Changed() {
    if (Notify()) FNotifier.Command(LBN_SELCHANGE);
  }
  void MoveTo(int I, bool Shift, bool Ctrl);
  void KeyDown(WPARAM Key);
  void Char(WideChar C);
  void MouseDown(POINT P, WPARAM Keys, bool Double);
  void MouseMove(POINT P);
  LRESULT Find(int Start, const WideChar* Text, bool Exact) const;
  void Paint(HDC DC, const RECT& Update);
  void PaintItem(HDC DC, int I, HBRUSH Back);
};

// ---- geometry ------------------------------------------------------------------------------

int TListBox::PageSize() const {
  RECT c = Client();
  // Columns count when they fit whole, but one is counted even in a narrower window.
  if (Columns()) return PerColumn() * std::max<int>(1, c.right / std::max(ColumnWidth(), 1));
  if (!Variable()) return std::max<int>(1, c.bottom / std::max(FItemHeight, 1));
  // With variable heights the answer depends on FTop, so it must be asked again after each scroll.
  // Heights 20, 30 and 40 from the top in a client of 60 give 2. A first item taller than the
  // window still counts as one.
  int h = 0, n = 0;
  for (int i = FTop; i < Count(); ++i) {
    h += HeightOf(i);
    if (h > c.bottom) break;
    ++n;
  }
  return std::max(n, 1);
}

int TListBox::LastFullyVisible() const { return std::min(Count() - 1, FTop + PageSize() - 1); }

RECT TListBox::ItemRect(int I) const {
  RECT c = Client();
  if (Columns()) {
    int per = PerColumn(), w = ColumnWidth();
    // Columns are counted from the one FTop lies in. With 5 rows a column and FTop at 5, item 7 is
    // in column 0, row 2.
    int col = I / per - FTop / per;
    return RECT{col * w, (I % per) * FItemHeight, (col + 1) * w, (I % per + 1) * FItemHeight};
  }
  // Rows are as wide as the window or the horizontal extent, whichever is more, so a highlight
  // reaches the right edge even when scrolled sideways.
  int width = std::max<int>(c.right, FExtent);
  int y = 0;
  if (!Variable()) {
    y = (I - FTop) * FItemHeight;
  } else if (I >= FTop) {
    for (int k = FTop; k < I; ++k) y += HeightOf(k);
  } else {
    for (int k = I; k < FTop; ++k) y -= HeightOf(k);
  }
  return RECT{-FXOffset, y, width - FXOffset, y + HeightOf(I)};
}

// Gives the nearest item even for a point outside and reports that through Outside, so a drag can
// go past the edges. The answer is -1 for an empty list and otherwise a valid index.
int TListBox::ItemAt(POINT P, bool* Outside) const {
  RECT c = Client();
  bool out = !PtInRect(&c, P);
  int n = Count();
  int at = -1;
  if (n > 0) {
    if (Columns()) {
      int per = PerColumn(), w = std::max(ColumnWidth(), 1);
      int col = P.x < 0 ? -1 : P.x / w;
      // The strip under the last whole row belongs to that row; without the upper limit it would
      // give the first item of the next column.
      int row = std::clamp<int>(P.y / std::max(FItemHeight, 1), 0, per - 1);
      at = FTop + std::max(col, 0) * per + row;
    } else if (!Variable()) {
      int dy = P.y;
      // Division rounds towards zero, so -5 / 16 would give 0 and a point just above the list
      // would hit the top item. Any negative position means one item above instead.
      int rel = dy < 0 ? -1 : dy / std::max(FItemHeight, 1);
      at = FTop + rel;
    } else {
      int y = 0;
      at = FTop;
      if (P.y < 0) {
        // A point above the window means the item just before the top, which lets a drag upwards
        // scroll by one item.
        at = FTop - 1;
      } else {
        while (at < n - 1 && y + HeightOf(at) <= P.y) y += HeightOf(at++);
        // The loop stops at the last item at the latest. A point below that one moves the index to
        // n, which the check further down turns back into the last item, marked as outside.
        if (y + HeightOf(at) <= P.y) ++at;
      }
    }
    if (at >= n) {
      out = true;
      at = n - 1;
    }
    if (at < 0) {
      out = true;
      at = 0;
    }
  }
  if (Outside) *Outside = out;
  return at;
}

// ---- items ------------------------------------------------------------------------------------

void TListBox::Create() {
  DWORD st = Style();
  // Owner-drawn lists without strings keep data only; a list with data only
  // must be owner-drawn and unsorted.
  if ((st & LBS_NODATA) && (!(st & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (st & (LBS_SORT | LBS_HASSTRINGS))))
    SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(st & ~LBS_NODATA));
  if (FDrop) SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(Style() | LBS_COMBOBOX));
  // These must be read before SetFont, whose call to UpdateBars may already hide a bar and clear
  // its style bit.
  FVBarWanted = (Style() & WS_VSCROLL) != 0;
  FHBarWanted = (Style() & WS_HSCROLL) != 0;
  SetFont(nullptr, false);
}

void TListBox::SetFont(HFONT Font, bool Redraw) {
  FFont = Font;
  FMeasure.SetFont(Font);
  TEXTMETRICW tm = FMeasure.Metrics();
  // A list that draws its own text follows the font. An owner-drawn one keeps the height from its
  // first measuring, whatever font comes later.
  if (!OwnerDraw()) {
    FItemHeight = std::max<int>(1, tm.tmHeight);
  } else if (!FMeasured) {
    // The owner is asked once, as the list is made.
    FMeasured = true;
    FItemHeight = std::max<int>(1, tm.tmHeight);
    if (Style() & LBS_OWNERDRAWFIXED) MeasureFixed();
  }
  UpdateBars();
  if (Redraw) InvalidateRect(FWnd, nullptr, TRUE);
}

// The height of the items of a fixed-height owner-drawn list, asked once.
void TListBox::MeasureFixed() {
  TEXTMETRICW tm = FMeasure.Metrics();
  MEASUREITEMSTRUCT m;
  m.CtlType = ODT_LISTBOX;
  m.CtlID = static_cast<UINT>(FNotifier.Id());
  m.itemID = 0;
  // The font's height goes in as a proposal, so a parent that leaves the structure alone still
  // yields a usable height.
  m.itemHeight = static_cast<UINT>(std::max<int>(1, tm.tmHeight));
  m.itemWidth = static_cast<UINT>(Client().right);
  SendMessageW(GetParent(FWnd), WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
  FItemHeight = std::clamp<int>(static_cast<int>(m.itemHeight), 1, 255);
}

int TListBox::MeasureItem(int Index, ULONG_PTR Data) {
  MEASUREITEMSTRUCT m;
  m.CtlType = ODT_LISTBOX;
  m.CtlID = static_cast<UINT>(FNotifier.Id());
  m.itemID = static_cast<UINT>(Index);
  m.itemHeight = static_cast<UINT>(FItemHeight);
  m.itemWidth = static_cast<UINT>(Client().right);
  m.itemData = Data;
  SendMessageW(GetParent(FWnd), WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
  // The same range of 1 to 255 that LB_SETITEMHEIGHT accepts. A zero height would stack items on
  // one another and break the page arithmetic.
  return std::clamp<int>(static_cast<int>(m.itemHeight), 1, 255);
}

// Orders A against B as negative, zero or positive. Without strings the list cannot know what the
// data means, so the parent decides through WM_COMPAREITEM.
int TListBox::Compare(const TItem& A, const TItem& B) {
  if (HasStrings()) return WideCompareText(A.Text, B.Text);
  COMPAREITEMSTRUCT c;
  c.CtlType = ODT_LISTBOX;
  c.CtlID = static_cast<UINT>(FNotifier.Id());
  c.hwndItem = FWnd;
  c.itemID1 = static_cast<UINT>(-1);
  c.itemData1 = A.Data;
  c.itemData2 = B.Data;
  return static_cast<int>(SendMessageW(GetParent(FWnd), WM_COMPAREITEM, c.CtlID, reinterpret_cast<LPARAM>(&c)));
}

LRESULT TListBox::Insert(int Index, const WideChar* Text, LPARAM Data, bool Sorted) {
  if (NoData()) return LB_ERR;
  // A full list both notifies the parent and returns the error, leaving the items as they are.
  if (Count() >= LISTBOX_MAX_ITEMS) {
    FNotifier.Command(LBN_ERRSPACE);
    return LB_ERRSPACE;
  }
  TItem it;
  if (HasStrings()) it.Text = Text ? Text : u"";
  else it.Data = static_cast<ULONG_PTR>(Data);
  if (Sorted) {
    // Finds the place after the last equal item, so equal items keep the order they came in.
    // Adding b to a, b, b, c looks at index 2, then 3, and settles on 3. The search relies on the
    // items being in order already; LB_INSERTSTRING can place an item against it.
    int lo = 0, hi = Count();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (Compare(FItems[static_cast<size_t>(mid)], it) <= 0) lo = mid + 1;
      else hi = mid;
    }
    Index = lo;
  } else if (Index < 0 || Index > Count()) {
    // -1 means append; another index out of range is refused.
    if (Index != -1) return LB_ERR;
    Index = Count();
  }
  FItems.insert(FItems.begin() + Index, it);
  // Measured after the insertion, so the index the parent gets is already that of an item in the
  // list.
  if (Variable()) FItems[static_cast<size_t>(Index)].Height = MeasureItem(Index, it.Data);
  // An item put at or before a remembered one pushes it down: with FSel at 2, an insertion at 2
  // makes it 3, still the same item.
  if (FSel >= Index) ++FSel;
  if (FCaret >= Index) ++FCaret;
  if (FAnchor >= Index) ++FAnchor;
  if (FCaret < 0 && Multi()) FCaret = 0;
  UpdateBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return Index;
}

void TListBox::SendDelete(int Index) {
  if (NoData() || !Valid(Index)) return;
  const TItem& it = FItems[static_cast<size_t>(Index)];
  // An owner-drawn list reports each item, while one that draws its own text reports those to
  // which the program attached data.
  if (!OwnerDraw() && it.Data == 0) return;
  DELETEITEMSTRUCT d;
  d.CtlType = ODT_LISTBOX;
  d.CtlID = static_cast<UINT>(FNotifier.Id());
  d.itemID = static_cast<UINT>(Index);
  d.hwndItem = FWnd;
  d.itemData = it.Data;
  SendMessageW(GetParent(FWnd), WM_DELETEITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
}

LRESULT TListBox::Delete(int Index) {
  if (!Valid(Index)) return LB_ERR;
  // Must come before the erase, while the index and the data still belong to the item going away.
  SendDelete(Index);
  if (NoData()) --FNoData;
  else FItems.erase(FItems.begin() + Index);
  // A remembered item behind the deleted one moves up by one; the deleted one itself is forgotten.
  auto fix = [&](int& I) {
    if (I > Index) --I;
    else if (I == Index) I = -1;
  };
  fix(FSel);
  // Unlike the selection, the caret survives its item: it keeps the index and so lands on the next
  // item, or steps back at the end. With 5 items and the caret on 4, deleting 4 leaves it on 3;
  // deleting a sole item leaves -1.
  if (FCaret > Index || (FCaret == Index && FCaret >= Count())) --FCaret;
  fix(FAnchor);
  if (FCaret >= Count()) FCaret = Count() - 1;
  FTop = std::clamp(FTop, 0, std::max(0, Count() - 1));
  UpdateBars();
  InvalidateRect(FWnd, nullptr, TRUE);
  return Count();
}

void TListBox::Reset() {
  // Each item is reported while the list is still complete, and the clearing follows. WM_DESTROY
  // comes through here too.
  for (int i = 0; i < Count(); ++i) SendDelete(i);
  FItems.clear();
  FNoData = 0;
  FTop = 0;
  FSel = FCaret = FAnchor = -1;
  FXOffset = 0;
  UpdateBars();
  InvalidateRect(FWnd, nullptr, TRUE);
}

// Looks round the whole list, beginning after Start and trying Start itself last: with 5 items and
// Start at 3 the order is 4, 0, 1, 2, 3. A Start of -1, or one out of range, begins at item 0.
LRESULT TListBox::Find(int Start, const WideChar* Text, bool Exact) const {
  int n = Count();
  if (n == 0 || NoData()) return LB_ERR;
  if (Start < -1 || Start >= n) Start = -1;
  // Without strings Text is the item data to look for.
  WideString t = HasStrings() && Text ? Text : u"";
  for (int k = 1; k <= n; ++k) {
    int i = (Start + k) % n;
    const TItem& it = FItems[static_cast<size_t>(i)];
    if (!HasStrings()) {
      // The pointer's own value is compared here; it is not read as text.
      if (it.Data == reinterpret_cast<ULONG_PTR>(Text)) return i;
      continue;
    }
    // A prefix search cuts the item to the length of the text before comparing, so an empty text
    // matches the first item tried.
    if (Exact ? WideCompareText(it.Text, t) == 0
              : it.Text.size() >= t.size() && WideCompareText(std::u16string_view(it.Text).substr(0, t.size()), t) == 0)
      return i;
  }
  return LB_ERR;
}

// ---- view and selection --------------------------------------------------------------------------

void TListBox::InvalidateItem(int I) {
  // Callers pass -1 freely, for instance for a caret or selection that does not exist yet.
  if (!Valid(I)) return;
  RECT r = ItemRect(I);
  InvalidateRect(FWnd, &r, TRUE);
}

void TListBox::UpdateBars() {
  if (FInBars) return;
  FInBars = true;
  int n = Count(), page = PageSize();
  if (Columns()) {
    if (Style() & WS_HSCROLL) {
      int per = PerColumn();
      SCROLLINFO si;
      si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
      si.nMin = 0;
      // The bar counts columns, not items: 23 items at 5 a column make 5 columns, so the positions
      // run from 0 to 4.
      si.nMax = std::max(0, (n + per - 1) / per - 1);
      si.nPage = static_cast<UINT>(std::max(1, page / per));
      si.nPos = FTop / per;
      SetScrollInfo(FWnd, SB_HORZ, &si, TRUE);
    }
    FInBars = false;
    return;
  }
  // A bar shows when what it scrolls does not fit, or always with
  // LBS_DISABLENOSCROLL; one bar coming or going can change the other's need.
  bool always = (Style() & LBS_DISABLENOSCROLL) != 0;
  // A vertical bar narrows the client area, which can make the horizontal one necessary, and the
  // reverse. The second pass looks again with the new size, and the limit of two keeps the bars
  // from switching back and forth.
  for (int pass = 0; pass < 2; ++pass) {
    bool changed = false;
    const auto Show = [&](int Bar, DWORD Bit, bool Want) {
      if (Want == ((Style() & Bit) != 0)) return;
      ShowScrollBar(FWnd, Bar, Want);
      changed = true;
    };
    if (FVBarWanted) Show(SB_VERT, WS_VSCROLL, always || n > PageSize());
    if (FHBarWanted) Show(SB_HORZ, WS_HSCROLL, always || FExtent > Client().right);
    if (!changed) break;
  }
  // The bars may have changed the client area, so the page counted at the start no longer holds.
  page = PageSize();
  // A hidden bar keeps its values too: it stands at 0 until it shows again.
  if (!(Style() & WS_HSCROLL)) FXOffset = 0;
  if (FVBarWanted) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // A bar stops at nMax - nPage + 1. With 10 items and a page of 4 that is 9 - 4 + 1 = 6, the
    // same limit SetTop uses for fixed heights.
    si.nMax = std::max(0, n - 1);
    si.nPage = static_cast<UINT>(page);
    si.nPos = FTop;
    SetScrollInfo(FWnd, SB_VERT, &si, (Style() & WS_VSCROLL) != 0);
  }
  if (FHBarWanted) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // With an extent of 300 and a client width of 200 the last position is 299 - 200 + 1 = 100,
    // which agrees with the limit in WM_HSCROLL.
    si.nMax = std::max<int>(FExtent, Client().right) - 1;
    si.nPage = static_cast<UINT>(Client().right);
    si.nPos = FXOffset;
    SetScrollInfo(FWnd, SB_HORZ, &si, (Style() & WS_HSCROLL) != 0);
  }
  FInBars = false;
}

// Accepts any number and brings it into range, so callers may step past either end. The upper
// limit keeps the list from scrolling further than its last item needs.
void TListBox::SetTop(int Top) {
  int n = Count();
  int most = 0;
  if (Columns()) {
    int per = PerColumn();
    // The top is the first item of a column, since ItemRect and the scroll bar both work in whole
    // columns.
    Top = Top / per * per;
    int cols = std::max<int>(1, Client().right / std::max(ColumnWidth(), 1));
    // 23 items at 5 a column fill 5 columns. When 3 fit, the limit is (5 - 3) * 5 = 10, which
    // shows the last three.
    most = std::max(0, ((n + per - 1) / per - cols) * per);
  } else if (!Variable()) {
    most = std::max(0, n - PageSize());
  } else {
    // The top that shows the last item at the bottom.
    int h = 0, c = Client().bottom;
    most = n - 1;
    while (most > 0 && h + HeightOf(most) <= c) h += HeightOf(most--);
    // The loop adds heights from the last item upwards. For heights 20, 30, 40 in a client of 80
    // it takes 40 and 30 and stops at item 0, which would make 90, so the top goes back to 1. The
    // last item stays the top when it alone is too tall.
    if (h + HeightOf(most) > c && most < n - 1) ++most;
    most = std::max(most, 0);
  }
  Top = std::clamp(Top, 0, most);
  if (Top == FTop) return;
  FTop = Top;
  InvalidateRect(FWnd, nullptr, TRUE);
  // After FTop has changed, so that the bar's thumb takes the new position.
  UpdateBars();
}

void TListBox::EnsureVisible(int I) {
  if (!Valid(I)) return;
  if (Columns()) {
    int per = PerColumn();
    int cols = std::max<int>(1, Client().right / std::max(ColumnWidth(), 1));
    if (I < FTop) SetTop(I / per * per);
    else if (I >= FTop + cols * per) SetTop((I / per - cols + 1) * per);
    return;
  }
  if (I < FTop) {
    SetTop(I);
    return;
  }
  if (!Variable()) {
    if (I >= FTop + PageSize()) SetTop(I - PageSize() + 1);
    return;
  }
  int bottom = Client().bottom;
  while (FTop < I && ItemRect(I).bottom > bottom) {
    int before = FTop;
    SetTop(FTop + 1);
    if (FTop == before) break;
  }
}

void TListBox::SetCaret(int I, bool Scroll) {
  if (!Valid(I)) I = -1;
  // A caret that stays where it is may have been scrolled out of view, so it is still brought
  // back.
  if (I == FCaret) {
    if (Scroll) EnsureVisible(I);
    return;
  }
  InvalidateItem(FCaret);
  FCaret = I;
  InvalidateItem(FCaret);
  if (Scroll) EnsureVisible(I);
}

// Selects I alone; true when the selection changed.
bool TListBox::SelectOnly(int I) {
  bool changed = false;
  if (!Multi()) {
    if (FSel != I) {
      InvalidateItem(FSel);
      FSel = Valid(I) ? I : -1;
      InvalidateItem(FSel);
      changed = true;
    }
    return changed;
  }
  for (int k = 0; k < static_cast<int>(FItems.size()); ++k) {
    bool want = k == I;
    if (FItems[static_cast<size_t>(k)].Selected != want) {
      FItems[static_cast<size_t>(k)].Selected = want;
      InvalidateItem(k);
      changed = true;
    }
  }
  return changed;
}

bool TListBox::SetRange(int From, int To, bool On) {
  // The ends may come in either order and beyond the list. A range wholly outside becomes empty
  // after the limits are applied, and the result is false.
  if (!Multi() || NoData()) return false;
  if (From > To) std::swap(From, To);
  From = std::max(From, 0);
  To = std::min(To, Count() - 1);
  bool changed = false;
  for (int k = From; k <= To; ++k)
    if (FItems[static_cast<size_t>(k)].Selected != On) {
      FItems[static_cast<size_t>(k)].Selected = On;
      InvalidateItem(k);
      changed = true;
    }
  return changed;
}

// The caret goes to I as a key or a click takes it there.
void TListBox::MoveTo(int I, bool Shift, bool Ctrl) {
  if (!Valid(I)) return;
  if (Style() & LBS_NOSEL) {
    SetCaret(I);
    return;
  }
  bool changed = false;
  if (!Multi()) {
    changed = SelectOnly(I);
  } else if (Extended()) {
    if (Shift) {
      // Without an anchor the range starts at the caret, which must be read before SetCaret moves
      // it below. From anchor 2, Shift to 5 selects 2 to 5, and Shift to 3 then leaves 2 to 3,
      // since the anchor stays. With Ctrl as well, the earlier selection is kept and the range is
      // added.
      if (FAnchor < 0) FAnchor = FCaret >= 0 ? FCaret : I;
      if (!Ctrl) changed = SelectOnly(-1);
      changed |= SetRange(FAnchor, I, true);
    } else if (!Ctrl) {
      changed = SelectOnly(I);
      FAnchor = I;
    }
  }
  // The caret moves before the notification, so a parent that asks from its handler sees both the
  // new selection and the new caret. With Ctrl alone an extended list moves nothing but the caret.
  SetCaret(I);
  if (changed) Changed();
}

void TListBox::KeyDown(WPARAM Key) {
  if (Style() & LBS_WANTKEYBOARDINPUT) {
    // The parent may answer -2 for a key it has dealt with, an index to go to, or -1 for the
    // list's usual handling, which goes on below.
    LRESULT r = SendMessageW(GetParent(FWnd), WM_VKEYTOITEM, MAKELONG(Key, std::max(FCaret, 0)),
                             reinterpret_cast<LPARAM>(FWnd));
    if (r == -2) return;
    if (r >= 0) {
      MoveTo(static_cast<int>(r), false, false);
      return;
    }
  }
  int n = Count();
  if (n == 0) return;
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  // Without a caret, movement starts at the selection, and failing that at the first item.
  int cur = FCaret >= 0 ? FCaret : (FSel >= 0 ? FSel : 0);
  int to = -1;
  int per = Columns() ? PerColumn() : 1;
  switch (Key) {
    case VK_UP: to = cur - 1; break;
    case VK_DOWN: to = cur + 1; break;
    case VK_LEFT: to = Columns() ? cur - per : cur - 1; break;
    case VK_RIGHT: to = Columns() ? cur + per : cur + 1; break;
    // A page in a single column keeps one item in common with the last: from item 12 with 10 items
    // fitting, the move is 9, to item 3. Multi-column lists move by the full page.
    case VK_PRIOR: to = cur - std::max(1, PageSize() - (Columns() ? 0 : 1)); break;
    case VK_NEXT: to = cur + std::max(1, PageSize() - (Columns() ? 0 : 1)); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    case VK_SPACE:
      // Space toggles the caret item in lists of several selections.
      if (Multi() && Valid(FCaret) && !(Style() & LBS_NOSEL)) {
        // In an extended list Space without Ctrl selects as a click would, instead of toggling.
        if (Extended() && !ctrl) {
          MoveTo(FCaret, shift, false);
          return;
        }
        FItems[static_cast<size_t>(FCaret)].Selected = !FItems[static_cast<size_t>(FCaret)].Selected;
        FAnchor = FCaret;
        InvalidateItem(FCaret);
        Changed();
      }
      return;
    default:
      return;
  }
  // Moves past an end stop there, so Page Down near the bottom goes to the last item.
  to = std::clamp(to, 0, n - 1);
  if (Multi() && !Extended()) {
    SetCaret(to);  // multiple selection: the caret moves alone
    return;
  }
  MoveTo(to, shift, ctrl);
}

void TListBox::Char(WideChar C) {
  if (!HasStrings()) {
    // Data without text cannot be searched here, so the parent may name an item for the character;
    // a negative answer leaves the caret alone.
    if (!(Style() & LBS_WANTKEYBOARDINPUT)) return;
    LRESULT r = SendMessageW(GetParent(FWnd), WM_CHARTOITEM, MAKELONG(C, std::max(FCaret, 0)),
                             reinterpret_cast<LPARAM>(FWnd));
    if (r >= 0) MoveTo(static_cast<int>(r), false, false);
    return;
  }
  if (C < 32) return;
  const WideString& text = FTypeAhead.Add(C);
  int cur = FCaret >= 0 ? FCaret : FSel;
  // A new word looks from the next item on; a longer one may stay put.
  int start = (text.size() == 1 || FTypeAhead.Repeating()) ? cur : cur - 1;
  // One letter typed over and over is looked up as a single letter, so each press steps to the
  // next item beginning with it.
  WideString look = FTypeAhead.Repeating() ? text.substr(0, 1) : text;
  LRESULT at = Find(start, look.c_str(), false);
  if (at >= 0) MoveTo(static_cast<int>(at), false, false);
}

void TListBox::MouseDown(POINT P, WPARAM Keys, bool Double) {
  if (!FDrop && !FFocused) SetFocus(FWnd);
  bool outside = false;
  int at = ItemAt(P, &outside);
  // The first press of the pair has already selected or toggled the item, so the second changes
  // nothing and starts no drag.
  if (Double) {
    if (!outside && Notify() && !FDrop) FNotifier.Command(LBN_DBLCLK);
    return;
  }
  if (outside && !Valid(at)) return;
  bool shift = (Keys & MK_SHIFT) != 0, ctrl = (Keys & MK_CONTROL) != 0;
  if (Multi() && !Extended()) {
    // A click toggles an item of a multiple-selection list.
    if (!outside && !(Style() & LBS_NOSEL)) {
      FItems[static_cast<size_t>(at)].Selected = !FItems[static_cast<size_t>(at)].Selected;
      FAnchor = at;
      InvalidateItem(at);
      SetCaret(at);
      Changed();
    }
  } else if (Extended() && ctrl && !shift) {
    FItems[static_cast<size_t>(at)].Selected = !FItems[static_cast<size_t>(at)].Selected;
    FAnchor = at;
    InvalidateItem(at);
    SetCaret(at);
    Changed();
  } else {
    MoveTo(at, shift, ctrl);
    if (!shift) FAnchor = at;
  }
  // The capture brings moves from outside the window. The timer is needed as well, because a
  // pointer held still past the edge sends no moves while the list should go on scrolling.
  FTracking = true;
  SetCapture(FWnd);
  SetTimer(FWnd, kScrollTimer, 100, nullptr);
}

void TListBox::MouseMove(POINT P) {
  int at = ItemAt(P);
  if (!Valid(at)) return;
  if (Multi() && !Extended()) {
    SetCaret(at);
    return;
  }
  if (Extended()) {
    // A drag rebuilds the selection from the anchor to the pointer at each move, so items left
    // behind when it turns back lose their selection.
    bool changed = SelectOnly(-1);
    changed |= SetRange(FAnchor >= 0 ? FAnchor : at, at, true);
    SetCaret(at);
    if (changed) Changed();
    return;
  }
  MoveTo(at, false, false);
}

// ---- painting -------------------------------------------------------------------------------------

void TListBox::PaintItem(HDC DC, int I, HBRUSH Back) {
  RECT r = ItemRect(I);
  bool sel = Selected(I), focus = FFocused && I == FCaret;
  // A dropped list shows the item under the pointer as selected.
  if (FDrop) focus = false;
  bool disabled = !IsWindowEnabled(FWnd);
  if (OwnerDraw()) {
    DRAWITEMSTRUCT d;
    d.CtlType = ODT_LISTBOX;
    d.CtlID = static_cast<UINT>(FNotifier.Id());
    d.itemID = static_cast<UINT>(I);
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = (sel ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (disabled ? ODS_DISABLED : 0);
    d.hwndItem = FWnd;
    d.hDC = DC;
    d.rcItem = r;
    d.itemData = NoData() ? 0 : FItems[static_cast<size_t>(I)].Data;
    // The parent may change colours, font or clipping while it draws; restoring the DC keeps that
    // from reaching the next item.
    int saved = SaveDC(DC);
    SendMessageW(GetParent(FWnd), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    RestoreDC(DC, saved);
    return;
  }
  const WideString& t = FItems[static_cast<size_t>(I)].Text;
  int saved = SaveDC(DC);
  if (sel && !disabled) {
    SetTextColor(DC, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetBkColor(DC, GetSysColor(COLOR_HIGHLIGHT));
    SetBkMode(DC, OPAQUE);
    // With ETO_OPAQUE and no text this fills the row with the background colour just set.
    ExtTextOutW(DC, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  } else if (Back) {
    FillRect(DC, &r, Back);
  }
  if (disabled) SetTextColor(DC, GetSysColor(COLOR_GRAYTEXT));
  int x = r.left + 2;
  if ((Style() & LBS_USETABSTOPS) && t.find(u'\t') != WideString::npos) {
    // Past the last set stop, tabs fall on multiples of eight average characters: with 6 pixels
    // each that is 48, so text ending 50 pixels from its start goes on at 96.
    int tab = 8 * std::max(FMeasure.Metrics().tmAveCharWidth, 1);
    size_t i = 0;
    while (i <= t.size()) {
      size_t j = t.find(u'\t', i);
      if (j == WideString::npos) j = t.size();
      ExtTextOutW(DC, x, r.top, ETO_CLIPPED, &r, t.data() + i, static_cast<UINT>(j - i), nullptr);
      x += FMeasure.Width(t.data() + i, static_cast<int>(j - i));
      int next = 0;
      for (int stop : FTabStops)
        if (r.left + 2 + stop > x) {
          next = r.left + 2 + stop;
          break;
        }
      x = next ? next : r.left + 2 + ((x - r.left - 2) / tab + 1) * tab;
      // Skips the tab itself. After the last piece j is the text's length, so i passes it and the
      // loop ends.
      i = j + 1;
    }
  } else {
    ExtTextOutW(DC, x, r.top, ETO_CLIPPED, &r, t.data(), static_cast<UINT>(t.size()), nullptr);
  }
  RestoreDC(DC, saved);
  if (focus) DrawFocusRect(DC, &r);
}

void TListBox::Paint(HDC DC, const RECT& Update) {
  int saved = SaveDC(DC);
  // The parent's answer may set colours in the DC that the items then inherit, so this runs inside
  // the SaveDC and before any item is painted.
  HBRUSH back = ParentColorBrush(FWnd, WM_CTLCOLORLISTBOX, DC);
  SelectObject(DC, ControlFont(FFont));
  RECT c = Client();
  // What lies below the last item takes the background too.
  if (back) {
    RECT rest = c;
    // In a single column each item fills its own background, so the space below the last one is
    // left. The last column of a multi-column list may be partly empty, so there the whole client
    // is filled first.
    if (Count() > 0 && !Columns()) rest.top = std::max<LONG>(0, ItemRect(Count() - 1).bottom);
    if (Columns()) rest = c;
    FillRect(DC, &rest, back);
  }
  for (int i = FTop; i < Count(); ++i) {
    RECT r = ItemRect(i);
    // Items run downwards, or column by column to the right, so nothing after the first one beyond
    // the edge can be visible.
    if (Columns() ? r.left >= c.right : r.top >= c.bottom) break;
    RECT hit;
    if (IntersectRect(&hit, &r, &Update)) PaintItem(DC, i, back);
  }
  // An empty list shows the focus on its first row.
  if (Count() == 0 && FFocused && !FDrop) {
    RECT r{0, 0, c.right, FItemHeight};
    DrawFocusRect(DC, &r);
  }
  RestoreDC(DC, saved);
}

// ---- the window procedure ---------------------------------------------------------------------------

LRESULT TListBox::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_NCCREATE: {
      // A combo box's list knows its combo from the creation parameter.
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(LParam);
      // WM_NCCREATE comes before WM_CREATE, so Create already sees FDrop. Other lists leave it
      // null, which much of the code below takes as its sign of an ordinary list.
      if (cs && WideCompareText(GetClassName(FWnd), u"ComboLBox") == 0)
        FDrop = static_cast<TDropOwner*>(cs->lpCreateParams);
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    }
    case WM_DESTROY:
      // The parent hears of each item's data going with the window.
      Reset();
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_CREATE:
      Create();
      return 0;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(WParam), LOWORD(LParam) != 0);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_SIZE:
      UpdateBars();
      // A larger window lowers the highest allowed top, so setting the same top again pulls the
      // list back to fill the space. In a multi-column list it also moves the top to the start of
      // a column of the new length.
      SetTop(FTop);
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_WINDOWPOSCHANGING: {
      // Without LBS_NOINTEGRALHEIGHT a list shows whole items only.
      auto* p = reinterpret_cast<WINDOWPOS*>(LParam);
      if (p && !(p->flags & SWP_NOSIZE) && !(Style() & (LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE)) && !FDrop) {
        RECT m = NonClientMargins(FWnd);
        int client = p->cy - m.top - m.bottom;
        // With items of 16 and margins of 2 above and below, a height of 104 leaves a client of
        // 100, of which 96 is whole, so the window becomes 100. A window too small for one item
        // keeps its height.
        int whole = client / std::max(FItemHeight, 1) * FItemHeight;
        if (whole > 0 && whole != client) p->cy = whole + m.top + m.bottom;
      }
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    }
    case WM_ERASEBKGND:
      // Paint fills the background itself, so erasing here as well would flicker.
      return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      TPaintScope p(FWnd, WParam);
      if (p.DC()) Paint(p.DC(), p.Rect());
      return 0;
    }
    case WM_NCPAINT:
      DefWindowProcW(FWnd, Msg, WParam, LParam);
      if ((ExStyleOf(FWnd) & WS_EX_CLIENTEDGE) && IsWindowVisible(FWnd))
        DrawThemedClientEdge(FWnd, u"ListBox", LBCP_BORDER_NOSCROLL,
                             !IsWindowEnabled(FWnd) ? LBPSN_DISABLED : FFocused ? LBPSN_FOCUSED : LBPSN_NORMAL,
                             GetSysColor(COLOR_WINDOW));
      return 0;
    case WM_ENABLE:
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      FFocused = true;
      InvalidateItem(FCaret);
      // An empty list has no caret item to repaint, yet it shows the focus on its first row.
      if (Count() == 0) InvalidateRect(FWnd, nullptr, TRUE);
      if (!FDrop) FNotifier.Command(LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      FFocused = false;
      InvalidateItem(FCaret);
      if (Count() == 0) InvalidateRect(FWnd, nullptr, TRUE);
      if (!FDrop) FNotifier.Command(LBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      KeyDown(WParam);
      return 0;
    case WM_CHAR:
      Char(static_cast<WideChar>(WParam));
      return 0;
    case WM_MOUSEACTIVATE:
      // A dropped list never takes the activation from the form.
      if (FDrop) return MA_NOACTIVATE;
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      // A dropped list holds the mouse, so presses anywhere arrive here and are sorted by place:
      // inside the items, on the list's own frame or bar, or elsewhere, which goes to the combo.
      if (FDrop) {
        RECT c = Client();
        if (!PtInRect(&c, p)) {
          POINT s = p;
          ClientToScreen(FWnd, &s);
          RECT w;
          GetWindowRect(FWnd, &w);
          if (PtInRect(&w, s)) {
            // The list's own scroll bar, served as without the mouse held.
            LRESULT hit = DefWindowProcW(FWnd, WM_NCHITTEST, 0, MAKELONG(s.x, s.y));
            // The default procedure follows the scroll bar with a capture of its own, so the list
            // gives its capture up first. It takes it back afterwards if it is still on show.
            ReleaseCapture();
            DefWindowProcW(FWnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), MAKELONG(s.x, s.y));
            if (IsWindowVisible(FWnd)) SetCapture(FWnd);
            return 0;
          }
          FDrop->DropPressOutside(s);
          return 0;
        }
        // The press moves the selection to the item at once; the choice reaches the combo when the
        // button is released.
        MouseMove(p);
        FTracking = true;
        return 0;
      }
      if (Msg == WM_RBUTTONDOWN) return DefWindowProcW(FWnd, Msg, WParam, LParam);
      MouseDown(p, WParam, Msg == WM_LBUTTONDBLCLK);
      return 0;
    }
    case WM_MOUSEMOVE: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (FDrop) {
        RECT c = Client();
        // No button is needed: the item under the pointer becomes the selected one, and a pointer
        // outside leaves the last one selected.
        if (PtInRect(&c, p)) MouseMove(p);
        return 0;
      }
      if (FTracking) MouseMove(p);
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (FDrop) {
        FTracking = false;
        RECT c = Client();
        if (PtInRect(&c, p)) {
          bool outside = false;
          int at = ItemAt(p, &outside);
          // -1 tells the combo that the release was on the empty space below the last item.
          FDrop->DropRelease(outside ? -1 : at);
        }
        return 0;
      }
      if (FTracking) {
        // Cleared before the capture goes, so the WM_CAPTURECHANGED that ReleaseCapture causes
        // finds no drag to end.
        FTracking = false;
        KillTimer(FWnd, kScrollTimer);
        if (GetCapture() == FWnd) ReleaseCapture();
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // lParam is the window that gets the mouse. A visible dropped list that loses it to another
      // hands the matter to its combo.
      if (FDrop && reinterpret_cast<HWND>(LParam) != FWnd && IsWindowVisible(FWnd)) {
        FDrop->DropLostCapture();
        return 0;
      }
      if (FTracking && reinterpret_cast<HWND>(LParam) != FWnd) {
        FTracking = false;
        KillTimer(FWnd, kScrollTimer);
      }
      return 0;
    case WM_TIMER:
      if (WParam == kScrollTimer) {
        if (!FTracking) {
          KillTimer(FWnd, kScrollTimer);
          return 0;
        }
        // Held past the top or bottom: the list scrolls and the caret follows.
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(FWnd, &p);
        RECT c = Client();
        if (!Columns() && (p.y < 0 || p.y >= c.bottom)) {
          // The next item beyond the edge. At either end of the list it is not valid, and the
          // scrolling stops.
          int to = p.y < 0 ? FTop - 1 : LastFullyVisible() + 1;
          if (Valid(to)) {
            EnsureVisible(to);
            RECT r = ItemRect(to);
            // Uses a point on the item's top line, with x brought inside the window, so that
            // MouseMove lands on exactly this item. The rectangle must be taken after
            // EnsureVisible, which has moved the items.
            MouseMove(POINT{std::clamp<LONG>(p.x, 0, c.right - 1), r.top});
          }
        }
      }
      return 0;
    case WM_MOUSEWHEEL: {
      // The high word is signed, and turning the wheel away from the user is positive and scrolls
      // up. With 3 lines a notch, a delta of -240 moves the top down by 6 items; less than a full
      // notch gives 0.
      int notches = static_cast<SHORT>(HIWORD(WParam)) / 120;
      if (Columns()) SetTop(FTop - notches * PerColumn());
      else SetTop(FTop - notches * WheelScrollLines());
      return 0;
    }
    case WM_VSCROLL: {
      int page = std::max(1, PageSize() - 1);
      switch (LOWORD(WParam)) {
        case SB_LINEUP: SetTop(FTop - 1); break;
        case SB_LINEDOWN: SetTop(FTop + 1); break;
        case SB_PAGEUP: SetTop(FTop - page); break;
        case SB_PAGEDOWN: SetTop(FTop + page); break;
        case SB_TOP: SetTop(0); break;
        // Goes past the end on purpose: SetTop brings it back to the last possible top.
        case SB_BOTTOM: SetTop(Count()); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: SetTop(static_cast<SHORT>(HIWORD(WParam))); break;
        default: break;
      }
      return 0;
    }
    case WM_HSCROLL: {
      if (Columns()) {
        int per = PerColumn();
        // Sideways scrolling works on column numbers, which are turned back into an item index at
        // the end.
        int col = FTop / per;
        switch (LOWORD(WParam)) {
          case SB_LINELEFT: col -= 1; break;
          case SB_LINERIGHT: col += 1; break;
          case SB_PAGELEFT: col -= std::max(1, PageSize() / per); break;
          case SB_PAGERIGHT: col += std::max(1, PageSize() / per); break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION: col = static_cast<SHORT>(HIWORD(WParam)); break;
          default: break;
        }
        SetTop(std::max(col, 0) * per);
        return 0;
      }
      int w = Client().right, x = FXOffset;
      switch (LOWORD(WParam)) {
        case SB_LINELEFT: x -= 8; break;
        case SB_LINERIGHT: x += 8; break;
        case SB_PAGELEFT: x -= w; break;
        case SB_PAGERIGHT: x += w; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: x = static_cast<SHORT>(HIWORD(WParam)); break;
        default: break;
      }
      // The furthest offset puts the end of the extent at the right edge, or is 0 when it all
      // fits.
      x = std::clamp(x, 0, std::max(0, FExtent - w));
      if (x != FXOffset) {
        FXOffset = x;
        InvalidateRect(FWnd, nullptr, TRUE);
        UpdateBars();
      }
      return 0;
    }
    // ---- items ----
    case LB_ADDSTRING:
      // lParam goes in twice, as text and as data; Insert uses the one that suits the list.
      return Insert(-1, reinterpret_cast<const WideChar*>(LParam), LParam, (Style() & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      return Insert(static_cast<int>(static_cast<LONG>(WParam)), reinterpret_cast<const WideChar*>(LParam), LParam,
                    false);
    case LB_DELETESTRING:
      return Delete(static_cast<int>(WParam));
    case LB_RESETCONTENT:
      Reset();
      return 0;
    case LB_GETCOUNT:
      return Count();
    case LB_SETCOUNT:
      if (!NoData()) return LB_ERR;
      if (static_cast<int>(WParam) > LISTBOX_MAX_ITEMS) return LB_ERRSPACE;
      FNoData = static_cast<int>(WParam);
      // A new count drops the selection, caret and scroll position, even if the old indexes would
      // still fit.
      FSel = FCaret = FAnchor = -1;
      FTop = 0;
      UpdateBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case LB_INITSTORAGE:
      if (!NoData()) FItems.reserve(std::min<size_t>(FItems.size() + WParam, LISTBOX_MAX_ITEMS));
      return static_cast<LRESULT>(FItems.capacity());
    case LB_GETTEXTLEN: {
      int i = static_cast<int>(WParam);
      if (!Valid(i) || NoData()) return LB_ERR;
      // Without strings an item's content is its data value, so that value's size is what
      // LB_GETTEXT copies.
      return HasStrings() ? static_cast<LRESULT>(FItems[static_cast<size_t>(i)].Text.size())
                          : static_cast<LRESULT>(sizeof(ULONG_PTR));
    }
    case LB_GETTEXT: {
      int i = static_cast<int>(WParam);
      if (!Valid(i) || NoData() || !LParam) return LB_ERR;
      const TItem& it = FItems[static_cast<size_t>(i)];
      if (!HasStrings()) {
        std::memcpy(reinterpret_cast<void*>(LParam), &it.Data, sizeof(ULONG_PTR));
        return static_cast<LRESULT>(sizeof(ULONG_PTR));
      }
      // The caller's buffer must hold one character more than LB_GETTEXTLEN gives, for the closing
      // zero.
      auto* buf = reinterpret_cast<WideChar*>(LParam);
      std::copy(it.Text.begin(), it.Text.end(), buf);
      buf[it.Text.size()] = 0;
      return static_cast<LRESULT>(it.Text.size());
    }
    case LB_GETITEMDATA: {
      int i = static_cast<int>(WParam);
      if (!Valid(i) || NoData()) return LB_ERR;
      return static_cast<LRESULT>(FItems[static_cast<size_t>(i)].Data);
    }
    case LB_SETITEMDATA: {
      int i = static_cast<int>(WParam);
      if (!Valid(i) || NoData()) return LB_ERR;
      FItems[static_cast<size_t>(i)].Data = static_cast<ULONG_PTR>(LParam);
      InvalidateItem(i);
      return TRUE;
    }
    case LB_FINDSTRING:
      return Find(static_cast<int>(static_cast<LONG>(WParam)), reinterpret_cast<const WideChar*>(LParam), false);
    case LB_FINDSTRINGEXACT:
      return Find(static_cast<int>(static_cast<LONG>(WParam)), reinterpret_cast<const WideChar*>(LParam), true);
    case LB_SELECTSTRING: {
      LRESULT at = Find(static_cast<int>(static_cast<LONG>(WParam)), reinterpret_cast<const WideChar*>(LParam), false);
      if (at < 0) return LB_ERR;
      // In a list of several selections the found item gets the caret but is not selected.
      if (Multi()) SetCaret(static_cast<int>(at));
      else {
        SelectOnly(static_cast<int>(at));
        SetCaret(static_cast<int>(at));
      }
      return at;
    }
    // ---- selection ----
    case LB_SETCURSEL: {
      if (Multi()) return LB_ERR;
      int i = static_cast<int>(static_cast<LONG>(WParam));
      if (!Valid(i)) i = -1;
      SelectOnly(i);
      if (i >= 0) SetCaret(i);
      // Clearing the selection with -1 also returns LB_ERR, so a caller cannot take that result
      // for a failure to clear.
      return i < 0 ? LB_ERR : i;
    }
    case LB_GETCURSEL:
      // A list of several selections has no single current one, so the caret item is given.
      if (Multi()) return FCaret >= 0 ? FCaret : LB_ERR;
      return FSel >= 0 ? FSel : LB_ERR;
    case LB_SETSEL: {
      if (!Multi()) return LB_ERR;
      int i = static_cast<int>(static_cast<LONG>(LParam));
      if (i == -1) {
        SetRange(0, Count() - 1, WParam != 0);
        return 0;
      }
      if (!Valid(i)) return LB_ERR;
      SetRange(i, i, WParam != 0);
      if (WParam) FAnchor = i;
      return 0;
    }
    case LB_GETSEL: {
      int i = static_cast<int>(WParam);
      if (!Valid(i)) return LB_ERR;
      return Selected(i) ? 1 : 0;
    }
    case LB_GETSELCOUNT: {
      if (!Multi()) return LB_ERR;
      int n = 0;
      for (const TItem& it : FItems) n += it.Selected;
      return n;
    }
    case LB_GETSELITEMS: {
      if (!Multi()) return LB_ERR;
      auto* out = reinterpret_cast<int*>(LParam);
      int n = 0, room = static_cast<int>(WParam);
      // Stops at the size of the caller's array, so the result may be less than LB_GETSELCOUNT.
      for (int i = 0; i < static_cast<int>(FItems.size()) && n < room; ++i)
        if (FItems[static_cast<size_t>(i)].Selected) out[n++] = i;
      return n;
    }
    case LB_SELITEMRANGE:
      if (!Multi()) return LB_ERR;
      SetRange(LOWORD(LParam), HIWORD(LParam), WParam != 0);
      return 0;
    case LB_SELITEMRANGEEX: {
      if (!Multi()) return LB_ERR;
      int a = static_cast<int>(WParam), b = static_cast<int>(LParam);
      // The order of the ends carries the meaning: 2 and 5 select items 2 to 5, while 5 and 2
      // unselect the same items.
      if (a <= b) SetRange(a, b, true);
      else SetRange(b, a, false);
      return 0;
    }
    case LB_SETANCHORINDEX:
      if (!Valid(static_cast<int>(WParam))) return LB_ERR;
      FAnchor = static_cast<int>(WParam);
      return 0;
    case LB_GETANCHORINDEX:
      return FAnchor;
    case LB_SETCARETINDEX:
      if (!Valid(static_cast<int>(WParam))) return LB_ERR;
      // A nonzero lParam moves the caret without scrolling to it.
      SetCaret(static_cast<int>(WParam), LParam == 0);
      return 0;
    case LB_GETCARETINDEX:
      // A list with items but no caret yet reports the first item.
      return FCaret >= 0 ? FCaret : (Count() ? 0 : LB_ERR);
    // ---- view ----
    case LB_SETTOPINDEX:
      if (Count() && !Valid(static_cast<int>(WParam))) return LB_ERR;
      SetTop(static_cast<int>(WParam));
      return 0;
    case LB_GETTOPINDEX:
      return FTop;
    case LB_GETITEMRECT: {
      int i = static_cast<int>(WParam);
      // Item 0 of an empty list is allowed and gives the place its first row would take.
      if (!LParam || (!Valid(i) && !(i == 0 && Count() == 0))) return LB_ERR;
      *reinterpret_cast<RECT*>(LParam) = ItemRect(i);
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      bool outside = false;
      int at = ItemAt(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)}, &outside);
      // The low word is the nearest item, the high word tells whether the point was outside.
      return MAKELONG(std::max(at, 0), outside ? 1 : 0);
    }
    case LB_SETITEMHEIGHT: {
      int h = LOWORD(LParam);
      if (h <= 0 || h > 255) return LB_ERR;
      if (Variable()) {
        int i = static_cast<int>(WParam);
        if (!Valid(i)) return LB_ERR;
        FItems[static_cast<size_t>(i)].Height = h;
      } else {
        FItemHeight = h;
      }
      UpdateBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    }
    case LB_GETITEMHEIGHT:
      if (Variable()) {
        int i = static_cast<int>(WParam);
        if (!Valid(i)) return Count() ? LB_ERR : FItemHeight;
        return HeightOf(i);
      }
      return FItemHeight;
    case LB_SETHORIZONTALEXTENT:
      FExtent = static_cast<int>(WParam);
      // A smaller extent may leave the old offset too far right, so it is brought in before the
      // bars take it over.
      FXOffset = std::clamp(FXOffset, 0, std::max(0, FExtent - static_cast<int>(Client().right)));
      UpdateBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return FExtent;
    case LB_SETCOLUMNWIDTH:
      FColumnWidth = static_cast<int>(WParam);
      UpdateBars();
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case LB_SETTABSTOPS: {
      FTabStops.clear();
      auto* stops = reinterpret_cast<const int*>(LParam);
      int ave = std::max<int>(FMeasure.Metrics().tmAveCharWidth, 1);
      // Stops come in quarters of the average character width: 32 with an average of 6 becomes 48
      // pixels. They are converted once, so a later font change leaves them as they are.
      for (WPARAM i = 0; stops && i < WParam; ++i) FTabStops.push_back(stops[i] * ave / 4);
      if (WParam == 1 && stops) {
        // A single stop means one at each multiple: 48 becomes 48, 96, 144 and so on, 63 in all. A
        // width of zero or less leaves no stops, and PaintItem uses its default.
        int every = FTabStops[0];
        FTabStops.clear();
        for (int k = 1; every > 0 && k < 64; ++k) FTabStops.push_back(every * k);
      }
      InvalidateRect(FWnd, nullptr, TRUE);
      return TRUE;
    }
    case LB_GETLISTBOXINFO:
      return Columns() ? PerColumn() : 0;
    case LB_SETLOCALE:
    case LB_GETLOCALE:
      return 0x0804;  // Chinese (PRC)
    case LB_DIR:
    case LB_ADDFILE:
      return LB_ERR;
    default:
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
  }
}

WNDCLASSW ListClass(const WideChar* Name, UINT Style) {
  WNDCLASSW c = ObjectWindowClass<TListBox>(Name, Style);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  return c;
}

const TControlClass kListBox(ListClass(WC_LISTBOX, CS_DBLCLKS), 0);
// CS_SAVEBITS lets the system keep the pixels beneath a list that is shown briefly, so the windows
// below need not repaint when it closes.
const TControlClass kComboLBox(ListClass(u"ComboLBox", CS_DBLCLKS | CS_SAVEBITS), 0);

}  // namespace

}  // namespace fotctl
