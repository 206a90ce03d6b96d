// The list view's geometry: rows, columns and cells, groups and work areas,
// item rectangles, hit tests, scrolling and the insert mark.  Items are
// placed by index where that is enough, so that a view of a million rows
// works with the rows it shows.
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/win/controls/ListViewImpl.h"

namespace fotctl::lv {

namespace {

constexpr int kGroupHeader = 26;  // height of a group's header band
// Pixels left free below each shown group, the last one too, so the height in FBounds ends with
// one such gap.
constexpr int kGroupGap = 8;

RECT Offset(RECT R, int Dx, int Dy) {
  OffsetRect(&R, Dx, Dy);
  return R;
}

}  // namespace

// ---- metrics -------------------------------------------------------------------------------

void TListView::Metrics() const {
  HFONT font = ControlFont(FFont);
  if (FMetricsKnown && FMetricsFont == font) return;
  HDC dc = GetDC(FWnd);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(FWnd, dc);
  FFontH = std::max(1, static_cast<int>(tm.tmHeight));
  FAveCharW = std::max(1, static_cast<int>(tm.tmAveCharWidth));
  FMetricsFont = font;
  FMetricsKnown = true;
}

int TListView::FontHeight() const {
  Metrics();
  return FFontH;
}

// Without an image list of its own, the large icon falls back to the system's icon size, so the
// icon view still has a picture area to lay out. The other kinds report 0 by 0.
SIZE TListView::ImageSize(WPARAM Which) const {
  int cx = 0, cy = 0;
  if (FImages[Which] && ImageList_GetIconSize(FImages[Which], &cx, &cy)) return SIZE{cx, cy};
  if (Which == LVSIL_NORMAL) return SIZE{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  return SIZE{0, 0};
}

int TListView::RowHeight() const {
  if ((Style() & LVS_OWNERDRAWFIXED) && View() == TView::Report) {
    // Zero means the parent has not been asked yet. The answer is stored as at least 1, so the
    // message goes out once and not on each call.
    if (!FOwnerRowH) {
      MEASUREITEMSTRUCT m;
      m.CtlType = ODT_LISTVIEW;
      m.CtlID = static_cast<UINT>(FNotifier.Id());
      // The default height goes in first, so a parent that leaves the field alone gets an ordinary
      // row.
      m.itemHeight = static_cast<UINT>(FontHeight() + 4);
      if (FNotifier.Target()) SendMessageW(FNotifier.Target(), WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
      FOwnerRowH = std::max(1, static_cast<int>(m.itemHeight));
    }
    return FOwnerRowH;
  }
  int h = FontHeight() + 4;
  // An image adds one pixel to its own height, so pictures of neighbouring rows do not touch. With
  // a 13 pixel font and 16 pixel images the row is max(17, 17) = 17; with 32 pixel images it is
  // 33.
  if (FImages[LVSIL_SMALL]) h = std::max(h, static_cast<int>(ImageSize(LVSIL_SMALL).cy) + 1);
  if (FImages[LVSIL_STATE]) h = std::max(h, static_cast<int>(ImageSize(LVSIL_STATE).cy) + 1);
  return h;
}

int TListView::HeaderHeight() const {
  if (View() != TView::Report || !FHeader || !IsWindowVisible(FHeader)) return 0;
  RECT r;
  GetWindowRect(FHeader, &r);
  return r.bottom - r.top;
}

// The client area below the header, in window coordinates. In a window shorter than its header the
// top is kept and the height becomes 0, so callers never see a negative height.
RECT TListView::Content() const {
  RECT r;
  GetClientRect(FWnd, &r);
  r.top += HeaderHeight();
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

SIZE TListView::IconCell() const {
  SIZE icon = ImageSize(LVSIL_NORMAL);
  int cx = FIconSpacingX ? FIconSpacingX : std::max(GetSystemMetrics(SM_CXICONSPACING), static_cast<int>(icon.cx) + 20);
  // The default height leaves room for a label of two lines. With a 32 pixel icon and a 13 pixel
  // font the cell is 32 + 26 + 14 = 72 high, while IconLabelRect ends such a label at 2 + 32 + 2 +
  // 26 + 2 = 64.
  int cy = FIconSpacingY ? FIconSpacingY : static_cast<int>(icon.cy) + 2 * FontHeight() + 14;
  return SIZE{std::max(1, cx), std::max(1, cy)};
}

int TListView::WidestLabel() const {
  if (!FWidestDirty) return FWidest;
  // The flag is cleared before the early return, so a view without stored items also keeps its 0
  // until something marks the width dirty again.
  FWidestDirty = false;
  FWidest = 0;
  if (FOwnerData || FItems.empty()) return 0;
  HDC dc = GetDC(FWnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
  // Labels the parent gives on request are not asked here; they show cut
  // when wider than the rest.
  for (const auto& it : FItems) {
    if (it->TextCallback || it->Text.empty()) continue;
    SIZE sz;
    GetTextExtentPoint32W(dc, it->Text.c_str(), static_cast<int>(it->Text.size()), &sz);
    FWidest = std::max(FWidest, static_cast<int>(sz.cx));
  }
  SelectObject(dc, old);
  ReleaseDC(FWnd, dc);
  return FWidest;
}

// A width set in FListColumnWidth wins and is not capped. Otherwise the width is images, label and
// 12 pixels of margin, at most 400. With 6 pixel average characters, no images and a widest label
// of 80, it is max(96, 80) + 12 = 108.
int TListView::ListColumnWidth() const {
  if (FListColumnWidth > 0) return FListColumnWidth;
  // FAveCharW is read directly below, so the metrics have to be fetched first.
  Metrics();
  int icons = (FImages[LVSIL_SMALL] ? ImageSize(LVSIL_SMALL).cx + 2 : 0) +
              (FImages[LVSIL_STATE] ? ImageSize(LVSIL_STATE).cx + 2 : 0);
  int label = std::max(16 * FAveCharW, WidestLabel());
  return std::max(1, std::min(icons + label + 12, 400));
}

SIZE TListView::SmallCell() const { return SIZE{ListColumnWidth(), RowHeight()}; }

// Only rows that fit whole count, with a minimum of one, since callers divide by the result. A
// content height of 205 with rows of 20 gives 10.
int TListView::RowsPerListColumn() const {
  RECT c = Content();
  return std::max(1, static_cast<int>((c.bottom - c.top) / RowHeight()));
}

RECT TListView::FirstArea() const {
  if (!FWorkAreas.empty()) return FWorkAreas[0];
  RECT client;
  GetClientRect(FWnd, &client);
  return client;
}

// A line runs down the area when items are aligned left and across it otherwise, so the same index
// arithmetic serves both alignments. An area 310 wide with cells of 75 holds 4 per line. The
// result is at least 1 because callers divide by it.
int TListView::CellsPerLine(const RECT& Area, SIZE Cell) const {
  if (AlignLeft()) return std::max(1, static_cast<int>((Area.bottom - Area.top) / Cell.cy));
  return std::max(1, static_cast<int>((Area.right - Area.left) / Cell.cx));
}

// Groups need stored items, since the layout reads each item's GroupId. The list view and owner
// data therefore ignore them even when group view is on.
bool TListView::GroupsShown() const {
  return FGroupView && !FOwnerData && !FGroups.empty() && View() != TView::List;
}

// True when a place follows from the index alone. Report and list need no table for that; for the
// icon views EnsureLayout has to run first, because it is what decides FSimple.
bool TListView::SimpleLayout() const {
  if (GroupsShown()) return false;
  if (View() == TView::Report || View() == TView::List) return true;
  EnsureLayout();
  return FSimple;
}

// ---- laying out ------------------------------------------------------------------------------

void TListView::EnsureLayout() const {
  if (!FLayoutDirty) return;
  FLayoutDirty = false;
  FBands.clear();
  FRowOrder.clear();
  FBounds = RECT{};
  TView view = View();
  RECT client;
  GetClientRect(FWnd, &client);
  const bool icons = view == TView::Icon || view == TView::SmallIcon;
  SIZE cell = view == TView::Icon ? IconCell() : view == TView::SmallIcon ? SmallCell() : SIZE{0, RowHeight()};
  if (GroupsShown()) {
    FSimple = false;
    // INT_MIN marks an item without a place: its group is hidden or collapsed, or no group has its
    // id. ItemRect and IconCellRect test x for this value and return an empty rectangle.
    FPlaces.assign(FItems.size(), POINT{INT_MIN, INT_MIN});
    int width = std::max(1, static_cast<int>(client.right));
    int y = 0;
    for (size_t g = 0; g < FGroups.size(); ++g) {
      const TGroup& grp = FGroups[g];
      if (grp.State & LVGS_HIDDEN) continue;
      TGroupBand band;
      band.Group = static_cast<int>(g);
      int top = y;
      // A group without a header still gets a band, but one of no height, so GroupAt can never hit
      // it.
      band.Header = (grp.State & LVGS_NOHEADER) ? RECT{0, y, width, y} : RECT{0, y, width, y + kGroupHeader};
      y = band.Header.bottom;
      if (!(grp.State & LVGS_COLLAPSED)) {
        int slot = 0;
        RECT area{0, y, width, INT_MAX / 4};
        int per = icons ? std::max(1, width / static_cast<int>(cell.cx)) : 1;
        // Items keep their index order inside a group. Each group that is not hidden or collapsed
        // walks all items, so the cost is groups times items.
        for (size_t i = 0; i < FItems.size(); ++i) {
          if (FItems[i]->GroupId != grp.Id) continue;
          if (icons) {
            FPlaces[i] = POINT{area.left + (slot % per) * cell.cx, area.top + (slot / per) * cell.cy};
          } else {
            FPlaces[i] = POINT{0, y + slot * cell.cy};
            // Groups are laid out downwards, so rows are appended with growing y. The binary
            // search in ItemsIn depends on this order.
            FRowOrder.push_back(static_cast<int>(i));
          }
          ++slot;
        }
        // Rounds up to whole lines: 5 items at 4 per line take (5 + 3) / 4 = 2 lines, and an empty
        // group takes none.
        int rows = icons ? (slot + per - 1) / per : slot;
        y += rows * cell.cy;
      }
      band.Whole = RECT{0, top, width, y};
      FBands.push_back(band);
      y += kGroupGap;
    }
    FBounds = RECT{0, 0, width, y};
    return;
  }
  // Report and list views stop here with empty tables, because ItemOrigin computes their places
  // from the index.
  if (!icons) return;
  // Icon views: by index in each work area, except items with places of
  // their own.
  bool any = false;
  if (!FOwnerData)
    for (const auto& it : FItems) any |= it->Placed;
  // One placed item or a second work area is enough to leave index arithmetic and fill a table for
  // all items. In the simple case the table is emptied and never read.
  FSimple = !any && FWorkAreas.size() <= 1;
  if (FSimple) {
    FPlaces.clear();
    return;
  }
  FPlaces.assign(FItems.size(), POINT{0, 0});
  // One counter for each work area, so items fill their own area from its first cell. Placed items
  // take no slot, and the items after them close up.
  std::vector<int> slots(std::max<size_t>(1, FWorkAreas.size()), 0);
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TItem& it = *FItems[i];
    if (it.Placed) {
      FPlaces[i] = it.Pos;
      continue;
    }
    // An area number beyond the present areas falls into the last one, and with no work areas each
    // item uses counter 0 and the client rectangle.
    size_t a = static_cast<size_t>(std::clamp(it.Area, 0, static_cast<int>(slots.size()) - 1));
    RECT area = FWorkAreas.empty() ? client : FWorkAreas[a];
    int per = CellsPerLine(area, cell), s = slots[a]++;
    int line = s / per, at = s % per;
    FPlaces[i] = AlignLeft() ? POINT{area.left + line * cell.cx, area.top + at * cell.cy}
                             : POINT{area.left + at * cell.cx, area.top + line * cell.cy};
  }
}

// The item's top left corner in view coordinates, before scrolling. Callers subtract Origin and
// add the corner of Content to get window coordinates.
POINT TListView::ItemOrigin(int I) const {
  TView view = View();
  if (GroupsShown()) {
    EnsureLayout();
    return static_cast<size_t>(I) < FPlaces.size() ? FPlaces[static_cast<size_t>(I)] : POINT{INT_MIN, INT_MIN};
  }
  if (view == TView::Report) return POINT{0, I * RowHeight()};
  if (view == TView::List) {
    int rows = RowsPerListColumn();
    // Items run down a column first: with 10 rows to a column, item 23 stands in column 2, row 3.
    return POINT{(I / rows) * ListColumnWidth(), (I % rows) * RowHeight()};
  }
  EnsureLayout();
  if (!FSimple) return static_cast<size_t>(I) < FPlaces.size() ? FPlaces[static_cast<size_t>(I)] : POINT{0, 0};
  SIZE cell = view == TView::Icon ? IconCell() : SmallCell();
  RECT area = FirstArea();
  int per = CellsPerLine(area, cell), line = I / per, at = I % per;
  return AlignLeft() ? POINT{area.left + line * cell.cx, area.top + at * cell.cy}
                     : POINT{area.left + at * cell.cx, area.top + line * cell.cy};
}

// The scroll position in pixels. The stored offsets have other units in two views: FScrollY counts
// rows in a report without groups, and FScrollX counts columns in the list view. Code that needs
// pixels has to come through here.
POINT TListView::Origin() const {
  switch (View()) {
    case TView::Report: return POINT{FScrollX, GroupsShown() ? FScrollY : FScrollY * RowHeight()};
    case TView::List: return POINT{FScrollX * ListColumnWidth(), 0};
    default: return POINT{FScrollX, FScrollY};
  }
}

// ---- rectangles ----------------------------------------------------------------------------

RECT TListView::IconLabelRect(int I, const RECT& Cell, bool Whole) const {
  // An empty rectangle at the cell's foot. UnionRect ignores empty rectangles, so the item's
  // bounds become the picture alone.
  if (FEx & LVS_EX_HIDELABELS) return RECT{Cell.left, Cell.bottom, Cell.left, Cell.bottom};
  SIZE icon = ImageSize(LVSIL_NORMAL);
  int top = Cell.top + 2 + icon.cy + 2;
  WideString text = const_cast<TListView*>(this)->ItemText(I, 0);
  int width = static_cast<int>(Cell.right - Cell.left) - 4;
  RECT t{0, 0, std::max(1, width), 0};
  HDC dc = GetDC(FWnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
  UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_CENTER | ((Style() & LVS_NOLABELWRAP) ? DT_SINGLELINE : DT_WORDBREAK | DT_EDITCONTROL);
  if (!text.empty()) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, flags);
  SelectObject(dc, old);
  ReleaseDC(FWnd, dc);
  // An empty text still gets the height of one line.
  int h = text.empty() ? FontHeight() : static_cast<int>(t.bottom - t.top);
  // Two lines at most unless unfolded.
  if (!Whole) h = std::min(h, 2 * FontHeight());
  // A measured line can be wider than the cell, so the width is cut to it. In a cell of 75 a text
  // 40 wide gives a label of 44, starting (75 - 44) / 2 = 15 from the cell's left.
  int w = std::min(static_cast<int>(t.right - t.left) + 4, static_cast<int>(Cell.right - Cell.left));
  int left = Cell.left + (Cell.right - Cell.left - w) / 2;
  return RECT{left, top, left + w, top + h + 2};
}

// Window coordinates for one part of an item. Bounds, icon and label are told apart by Code, and
// any other code gets the area used for selection. An invalid index or an item in no shown group
// gives an empty rectangle.
RECT TListView::ItemRect(int I, int Code) const {
  if (!Valid(I)) return RECT{};
  TView view = View();
  POINT o = Origin(), at = ItemOrigin(I);
  if (at.x == INT_MIN) return RECT{};  // in no shown group
  RECT content = Content();
  SIZE small = ImageSize(LVSIL_SMALL), state = ImageSize(LVSIL_STATE);
  int stateW = FImages[LVSIL_STATE] ? state.cx : 0;
  int iconW = FImages[LVSIL_SMALL] ? small.cx : 0;
  if (view == TView::Report) {
    int h = RowHeight();
    int top = content.top + at.y - o.y;
    std::vector<int> order = ColumnOrder();
    int x = -o.x, total = 0, col0 = x, col0w = 0;
    // Column 0 carries the icon and label but may stand anywhere in the display order, so its left
    // edge is found by adding up the widths of the columns before it.
    for (int c : order) {
      int w = ColumnWidth(c);
      if (c == 0) {
        col0 = x + total;
        col0w = w;
      }
      total += w;
    }
    RECT bounds{x, top, x + total, top + h};
    if (Code == LVIR_BOUNDS) return bounds;
    // The indent counts in widths of the small image, or in single pixels when there is none.
    // Negative values count as 0, and owner data has no stored item to read one from.
    int indent = FOwnerData ? 0 : std::max(0, FItems[static_cast<size_t>(I)]->Indent) * std::max(1, static_cast<int>(small.cx));
    int left = col0 + indent + stateW;
    RECT icon{left, top, left + iconW, top + h};
    // The label fills the rest of column 0, but its right edge never falls left of the icon's when
    // the column is narrow. With column 0 at 0 to 100, an indent of 1, 16 pixel images and no
    // state images, the icon is 16 to 32 and the label 34 to 100.
    RECT label{icon.right + (iconW ? 2 : 0), top, std::max(col0 + col0w, static_cast<int>(icon.right)), top + h};
    if (Code == LVIR_ICON) return icon;
    if (Code == LVIR_LABEL) return label;
    if (FEx & LVS_EX_FULLROWSELECT) return bounds;
    return RECT{icon.left, top, label.right, top + h};
  }
  if (view == TView::List || view == TView::SmallIcon) {
    int w = view == TView::List ? ListColumnWidth() : SmallCell().cx, h = RowHeight();
    int left = at.x - o.x + content.left, top = at.y - o.y + content.top;
    RECT icon{left + stateW, top, left + stateW + iconW, top + h};
    if (Code == LVIR_ICON) return icon;
    WideString text = const_cast<TListView*>(this)->ItemText(I, 0);
    int tw = 0;
    if (!text.empty()) {
      HDC dc = GetDC(FWnd);
      HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
      SIZE sz;
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &sz);
      SelectObject(dc, old);
      ReleaseDC(FWnd, dc);
      tw = sz.cx;
    }
    int lx = icon.right + (iconW ? 2 : 0);
    // The label is as wide as its text plus 4, cut at the cell's edge, so the bounds below follow
    // the text and usually cover less than the cell.
    RECT label{lx, top, std::min(lx + tw + 4, left + w), top + h};
    if (Code == LVIR_LABEL) return label;
    return RECT{left, top, std::max(label.right, icon.right), top + h};
  }
  // Icon view.
  SIZE big = ImageSize(LVSIL_NORMAL);
  RECT c = IconCellRect(I);
  int il = c.left + (c.right - c.left - big.cx) / 2;
  RECT icon{il, c.top + 2, il + big.cx, c.top + 2 + big.cy};
  if (Code == LVIR_ICON) return icon;
  // The focused item shows its full label only while the control has the focus, so its rectangle
  // can change with the focus although nothing moved.
  bool whole = I == FFocus && FFocused;
  RECT label = IconLabelRect(I, c, whole);
  if (Code == LVIR_LABEL) return label;
  RECT u;
  UnionRect(&u, &icon, &label);
  return u;
}

RECT TListView::IconCellRect(int I) const {
  if (!Valid(I)) return RECT{};
  POINT o = Origin(), at = ItemOrigin(I);
  if (at.x == INT_MIN) return RECT{};
  RECT content = Content();
  SIZE cell = IconCell();
  RECT c{at.x - o.x + content.left, at.y - o.y + content.top, 0, 0};
  c.right = c.left + cell.cx;
  c.bottom = c.top + cell.cy;
  return c;
}

// Gives the area an item can paint in without measuring text, except for the one item whose label
// may be unfolded. It may be larger than what is drawn.
RECT TListView::IconReach(int I) const {
  if (I == FFocus && FFocused) {
    // The label unfolded: measured.
    RECT b = ItemRect(I, LVIR_BOUNDS), c = IconCellRect(I);
    UnionRect(&b, &b, &c);
    return b;
  }
  // The label of two lines at most never leaves the cell's width; with a
  // narrow spacing it can pass the cell's bottom, and the picture's frame
  // (border selection) and the state image its sides.
  RECT c = IconCellRect(I);
  if (IsRectEmpty(&c)) return c;
  SIZE big = ImageSize(LVSIL_NORMAL), state = FImages[LVSIL_STATE] ? ImageSize(LVSIL_STATE) : SIZE{0, 0};
  int il = c.left + (c.right - c.left - big.cx) / 2;
  int labelTop = c.top + 2 + big.cy + 2;
  // In a cell 40 wide with a 32 pixel picture and 16 pixel state images, the picture starts at 4
  // and the reach at 4 - 2 - 16 = -14. With a 13 pixel font it goes down to 36 + 26 + 2 = 64, even
  // if the cell is only 50 high.
  RECT reach{std::min<LONG>(c.left, il - 2 - state.cx), c.top, std::max<LONG>(c.right, il + big.cx + 2),
             std::max<LONG>(c.bottom, labelTop + 2 * FontHeight() + 2)};
  return reach;
}

// Sub is a column's index, not its place on screen, so the display order is walked to find it. For
// column 0 the bounds are those of the whole row. A column not in the order gives an empty
// rectangle.
RECT TListView::SubItemRect(int I, int Sub, int Code) const {
  RECT row = ItemRect(I, LVIR_BOUNDS);
  if (Sub == 0 && Code == LVIR_BOUNDS) return row;
  if (Sub == 0) return ItemRect(I, Code);
  std::vector<int> order = ColumnOrder();
  int x = row.left;
  for (int c : order) {
    int w = ColumnWidth(c);
    if (c == Sub) {
      RECT cell{x, row.top, x + w, row.bottom};
      if (Code == LVIR_ICON) {
        int iw = (FEx & LVS_EX_SUBITEMIMAGES) && FImages[LVSIL_SMALL] ? ImageSize(LVSIL_SMALL).cx : 0;
        return RECT{cell.left + 2, cell.top, cell.left + 2 + iw, cell.bottom};
      }
      return cell;
    }
    x += w;
  }
  return RECT{};
}

// The items that may meet R, given in window coordinates. Report rows under groups come in display
// order, the rest by growing index. Where items are found by arithmetic the answer can hold extra
// ones, so a caller that needs an exact hit has to test the item's rectangles, as HitTest does.
std::vector<int> TListView::ItemsIn(const RECT& R) const {
  std::vector<int> out;
  int n = Count();
  if (n == 0 || R.right <= R.left || R.bottom <= R.top) return out;
  TView view = View();
  RECT content = Content();
  POINT o = Origin();
  if (GroupsShown()) {
    EnsureLayout();
    if (view == TView::Report) {
      int h = RowHeight();
      // Rows in display order; their y grows, so search the first.
      auto first = std::lower_bound(FRowOrder.begin(), FRowOrder.end(), R.top + o.y - content.top - h,
                                    [&](int i, int y) { return FPlaces[static_cast<size_t>(i)].y < y; });
      for (auto it = first; it != FRowOrder.end(); ++it) {
        int y = FPlaces[static_cast<size_t>(*it)].y - o.y + content.top;
        if (y >= R.bottom) break;
        if (y + h > R.top) out.push_back(*it);
      }
      return out;
    }
    for (int i = 0; i < n; ++i) {
      RECT b = ItemRect(i, LVIR_BOUNDS), meet;
      if (IntersectRect(&meet, &b, &R)) out.push_back(i);
    }
    return out;
  }
  // Only the height of R counts here, so a row is returned even when R lies to the right of the
  // last column.
  if (view == TView::Report) {
    int h = RowHeight();
    int first = FScrollY + std::max(0, static_cast<int>(R.top - content.top)) / h;
    // The end is exclusive and rounded up. With rows of 20, content from 24, FScrollY 5 and R from
    // 64 to 100, first is 5 + 2 = 7 and last is 5 + 95 / 20 = 9, so rows 7 and 8 are returned.
    int last = FScrollY + (std::max(R.bottom, content.top) - content.top + h - 1) / h;
    for (int i = std::max(0, first); i < std::min(n, last); ++i) out.push_back(i);
    return out;
  }
  if (view == TView::List) {
    int w = ListColumnWidth(), h = RowHeight(), rows = RowsPerListColumn();
    // Subtracting 1 from the right edge, which R does not include, keeps out a column that only
    // begins there.
    int c0 = (R.left + o.x) / w, c1 = (R.right - 1 + o.x) / w;
    int r0 = std::max(0, static_cast<int>(R.top - content.top)) / h, r1 = std::min(rows - 1, static_cast<int>(R.bottom - 1 - content.top) / h);
    for (int c = std::max(0, c0); c <= c1; ++c)
      for (int r = r0; r <= r1; ++r) {
        int i = c * rows + r;
        // The index grows through both loops, so nothing after the first one past the end can be
        // valid.
        if (i >= n) return out;
        out.push_back(i);
      }
    return out;
  }
  EnsureLayout();
  // Places from the table follow no order that could be searched, so each item's rectangle is
  // tested, at the cost of measuring its label.
  if (!FSimple) {
    for (int i = 0; i < n; ++i) {
      RECT b = ItemRect(i, LVIR_BOUNDS), meet;
      if (IntersectRect(&meet, &b, &R)) out.push_back(i);
    }
    return out;
  }
  SIZE cell = view == TView::Icon ? IconCell() : SmallCell();
  RECT area = FirstArea();
  int per = CellsPerLine(area, cell);
  // The cells under R in view coordinates, one cell of slack for labels.
  RECT v = Offset(R, o.x - content.left, o.y - content.top);
  // The slack also covers the division, which rounds towards zero: -10 / 75 is 0 and not -1.
  // Results below the first line or cell are cut to 0 in the loops.
  int x0 = (v.left - area.left) / cell.cx - 1, x1 = (v.right - area.left) / cell.cx + 1;
  int y0 = (v.top - area.top) / cell.cy - 1, y1 = (v.bottom - area.top) / cell.cy + 1;
  if (AlignLeft()) {
    for (int line = std::max(0, x0); line <= x1; ++line)
      for (int at = std::max(0, y0); at <= std::min(per - 1, y1); ++at) {
        int i = line * per + at;
        if (i < n) out.push_back(i);
      }
  } else {
    for (int line = std::max(0, y0); line <= y1; ++line)
      for (int at = std::max(0, x0); at <= std::min(per - 1, x1); ++at) {
        int i = line * per + at;
        if (i < n) out.push_back(i);
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Fills Hit and returns the item's index, or -1. Points outside the content come first, then group
// headers, then the parts of items. The area of the report's header counts as above.
int TListView::HitTest(LVHITTESTINFO& Hit, bool SubItems) const {
  Hit.iItem = -1;
  Hit.iSubItem = 0;
  Hit.iGroup = 0;
  RECT client;
  GetClientRect(FWnd, &client);
  POINT p = Hit.pt;
  UINT f = 0;
  RECT content = Content();
  if (p.y < content.top) f |= LVHT_ABOVE;
  if (p.y >= client.bottom) f |= LVHT_BELOW;
  if (p.x < 0) f |= LVHT_TOLEFT;
  if (p.x >= client.right) f |= LVHT_TORIGHT;
  if (f) {
    Hit.flags = f;
    return -1;
  }
  Hit.flags = LVHT_NOWHERE;
  RECT header;
  int g = GroupAt(p, &header);
  if (g >= 0) {
    Hit.flags = LVHT_EX_GROUP_HEADER;
    Hit.iGroup = g;
    return -1;
  }
  // One pixel in size, because ItemsIn returns nothing for an empty rectangle.
  RECT probe{p.x, p.y, p.x + 1, p.y + 1};
  std::vector<int> near = ItemsIn(probe);
  // Later items are drawn over earlier ones.
  for (auto it = near.rbegin(); it != near.rend(); ++it) {
    int i = *it;
    TView view = View();
    RECT icon = ItemRect(i, LVIR_ICON), label = ItemRect(i, LVIR_LABEL);
    // Stays empty without state images, and PtInRect is never true for an empty rectangle.
    // Otherwise the state image lies directly left of the icon, at its foot in the icon view.
    RECT state{};
    if (FImages[LVSIL_STATE]) {
      SIZE s = ImageSize(LVSIL_STATE);
      if (view == TView::Icon) {
        state = RECT{icon.left - s.cx, icon.bottom - s.cy, icon.left, icon.bottom};
      } else {
        state = RECT{icon.left - s.cx, icon.top, icon.left, icon.bottom};
      }
    }
    if (view == TView::Report) {
      RECT row = ItemRect(i, LVIR_BOUNDS);
      if (!PtInRect(&row, p)) continue;
      if (SubItems) {
        std::vector<int> order = ColumnOrder();
        int x = row.left;
        for (int c : order) {
          int w = ColumnWidth(c);
          // The column's index is reported, not its position, so the answer stays right after
          // columns are reordered.
          if (p.x >= x && p.x < x + w) Hit.iSubItem = c;
          x += w;
        }
      }
      if (PtInRect(&state, p))
        Hit.flags = LVHT_ONITEMSTATEICON;
      else if (PtInRect(&icon, p))
        Hit.flags = LVHT_ONITEMICON;
      else if (PtInRect(&label, p) || (FEx & LVS_EX_FULLROWSELECT) || SubItems)
        Hit.flags = LVHT_ONITEMLABEL;
      else
        continue;
      Hit.iItem = i;
      return i;
    }
    if (PtInRect(&state, p))
      Hit.flags = LVHT_ONITEMSTATEICON;
    else if (PtInRect(&icon, p))
      Hit.flags = LVHT_ONITEMICON;
    else if (PtInRect(&label, p))
      Hit.flags = LVHT_ONITEMLABEL;
    else
      continue;
    Hit.iItem = i;
    return i;
  }
  return -1;
}

// Returns the group's index in FGroups, not its Id. Header receives the band in window coordinates
// and is written only on a hit.
int TListView::GroupAt(POINT P, RECT* Header) const {
  if (!GroupsShown()) return -1;
  EnsureLayout();
  POINT o = Origin();
  RECT content = Content();
  for (const TGroupBand& b : FBands) {
    RECT h = Offset(b.Header, -o.x + content.left, -o.y + content.top);
    if (PtInRect(&h, P)) {
      if (Header) *Header = h;
      return b.Group;
    }
  }
  return -1;
}

// The extent of everything in view coordinates, from which UpdateScrollBars takes its ranges. The
// corner need not be (0, 0): an item placed at x -30 makes left -30.
RECT TListView::ViewBounds() const {
  int n = Count();
  TView view = View();
  if (GroupsShown()) {
    EnsureLayout();
    RECT b = FBounds;
    // FBounds is only as wide as the client area, while the columns may reach further.
    if (view == TView::Report) {
      int total = 0;
      for (int c = 0; c < ColumnCount(); ++c) total += ColumnWidth(c);
      b.right = std::max(static_cast<int>(b.right), total);
    }
    return b;
  }
  if (n == 0) return RECT{};
  if (view == TView::Report) {
    int total = 0;
    for (int c = 0; c < ColumnCount(); ++c) total += ColumnWidth(c);
    return RECT{0, 0, total, n * RowHeight()};
  }
  if (view == TView::List) {
    // Rounds up: 25 items at 10 rows to a column need (25 + 9) / 10 = 3 columns.
    int rows = RowsPerListColumn(), cols = (n + rows - 1) / rows;
    return RECT{0, 0, cols * ListColumnWidth(), std::min(n, rows) * RowHeight()};
  }
  EnsureLayout();
  SIZE cell = view == TView::Icon ? IconCell() : SmallCell();
  if (FSimple) {
    RECT area = FirstArea();
    int per = CellsPerLine(area, cell), lines = (n + per - 1) / per, across = std::min(n, per);
    if (AlignLeft()) return RECT{area.left, area.top, area.left + lines * cell.cx, area.top + across * cell.cy};
    return RECT{area.left, area.top, area.left + across * cell.cx, area.top + lines * cell.cy};
  }
  // Starts inside out, so the first place sets all four edges.
  RECT b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (const POINT& p : FPlaces) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, static_cast<LONG>(p.x + cell.cx));
    b.bottom = std::max(b.bottom, static_cast<LONG>(p.y + cell.cy));
  }
  return b;
}

// ---- scrolling -------------------------------------------------------------------------------

void TListView::UpdateScrollBars() {
  if (FInScrollUpdate || !FRedraw) return;
  FInScrollUpdate = true;
  // A bar takes room from the other direction and may make the second bar necessary, so the sizes
  // are worked out again after a change. The limit of three ends a case where the bars would
  // switch on and off forever.
  for (int round = 0; round < 3; ++round) {
    TView view = View();
    RECT content = Content();
    int cw = content.right - content.left, ch = content.bottom - content.top;
    SCROLLINFO h, v;
    h.fMask = v.fMask = SIF_ALL & ~SIF_TRACKPOS;
    bool needH = false, needV = false;
    RECT b = ViewBounds();
    if (view == TView::Report && !GroupsShown()) {
      int rowH = RowHeight(), page = std::max(1, ch / rowH);
      v.nMax = std::max(0, Count() - 1);
      v.nPage = static_cast<UINT>(page);
      needV = Count() > page;
      // Stops at the last full page: with 100 rows and 20 to a page, the largest top row is 80.
      FScrollY = std::clamp(FScrollY, 0, std::max(0, Count() - page));
      v.nPos = FScrollY;
      h.nMax = std::max(0, static_cast<int>(b.right) - 1);
      h.nPage = static_cast<UINT>(std::max(1, cw));
      needH = b.right > cw;
      FScrollX = std::clamp(FScrollX, 0, std::max(0, static_cast<int>(b.right) - cw));
      h.nPos = FScrollX;
    } else if (view == TView::List) {
      int colW = ListColumnWidth(), rows = RowsPerListColumn(), cols = (Count() + rows - 1) / rows;
      int page = std::max(1, cw / colW);
      h.nMax = std::max(0, cols - 1);
      h.nPage = static_cast<UINT>(page);
      needH = cols > page;
      FScrollX = std::clamp(FScrollX, 0, std::max(0, cols - page));
      h.nPos = FScrollX;
      FScrollY = 0;
    } else {
      // The range starts below 0 when items are placed left of or above the origin, so that they
      // can still be scrolled to.
      int left = std::min(0, static_cast<int>(b.left)), top = std::min(0, static_cast<int>(b.top));
      h.nMin = left;
      h.nMax = std::max(left, static_cast<int>(b.right) - 1);
      h.nPage = static_cast<UINT>(std::max(1, cw));
      v.nMin = top;
      v.nMax = std::max(top, static_cast<int>(b.bottom) - 1);
      v.nPage = static_cast<UINT>(std::max(1, ch));
      needH = b.right - left > cw && view != TView::Report;
      needV = b.bottom - top > ch;
      if (view == TView::Report) {
        // Group view of the report: pixels down, pixels across.
        int total = 0;
        for (int c = 0; c < ColumnCount(); ++c) total += ColumnWidth(c);
        h.nMin = 0;
        h.nMax = std::max(0, total - 1);
        needH = total > cw;
      }
      // The last position shows the right edge at the window's edge: with nMax 999 and a width of
      // 300 it is 999 - 300 + 1 = 700. Content narrower than the window is held at nMin.
      FScrollX = std::clamp(FScrollX, static_cast<int>(h.nMin), std::max(static_cast<int>(h.nMin), static_cast<int>(h.nMax) - cw + 1));
      FScrollY = std::clamp(FScrollY, static_cast<int>(v.nMin), std::max(static_cast<int>(v.nMin), static_cast<int>(v.nMax) - ch + 1));
      h.nPos = FScrollX;
      v.nPos = FScrollY;
    }
    // Only the bars are dropped. The offsets were clamped to the full range above, so the view can
    // still be scrolled from code.
    if (Style() & LVS_NOSCROLL) needH = needV = false;
    DWORD style = Style();
    bool hadH = (style & WS_HSCROLL) != 0, hadV = (style & WS_VSCROLL) != 0;
    SetScrollInfo(FWnd, SB_HORZ, &h, needH);
    SetScrollInfo(FWnd, SB_VERT, &v, needV);
    // The bars already matched before this round, so the sizes used above hold. Otherwise the
    // client area changes, and with it the number of cells per line, so the layout is marked dirty
    // and the header placed again.
    if (hadH == needH && hadV == needV) break;
    if (hadH != needH) ShowScrollBar(FWnd, SB_HORZ, needH);
    if (hadV != needV) ShowScrollBar(FWnd, SB_VERT, needV);
    FLayoutDirty = true;
    LayoutHeader();
  }
  FInScrollUpdate = false;
}

// Takes pixels and turns them into the unit of the view. Returns whether the view moved, which is
// false when it already stood at its end.
bool TListView::ScrollBy(int Dx, int Dy) {
  int oldX = FScrollX, oldY = FScrollY;
  TView view = View();
  if (view == TView::Report && !GroupsShown()) {
    int h = RowHeight();
    int rows = Dy / h;
    // A distance shorter than a row still moves one row, or small steps would do nothing. With
    // rows of 18, 50 pixels give 2 rows, 5 give 1 and -5 give -1.
    if (Dy && !rows) rows = Dy > 0 ? 1 : -1;
    FScrollY += rows;
    FScrollX += Dx;
  } else if (view == TView::List) {
    int w = ListColumnWidth();
    int cols = Dx / w;
    if (Dx && !cols) cols = Dx > 0 ? 1 : -1;
    FScrollX += cols;
  } else {
    FScrollX += Dx;
    FScrollY += Dy;
  }
  // Clamps the new offsets, so it has to run before they are compared with the old ones.
  UpdateScrollBars();
  if (FScrollX == oldX && FScrollY == oldY) return false;
  // Reached only when the view has really moved: the edit box and the tooltip belong to the old
  // position. The header follows because its left edge comes from FScrollX.
  if (FEditor.Active()) EndEdit(true);
  HideToolTip();
  LayoutHeader();
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

void TListView::ScrollMessage(int Bar, UINT Code) {
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(FWnd, Bar, &si);
  TView view = View();
  int line, page;
  // Steps in the units of the bar (rows, columns or pixels).
  if (Bar == SB_VERT) {
    line = view == TView::Icon ? IconCell().cy : view == TView::SmallIcon || (view == TView::Report && GroupsShown()) ? RowHeight() : 1;
  } else {
    line = view == TView::List ? 1 : view == TView::Icon ? IconCell().cx : 10;
  }
  page = std::max(1, static_cast<int>(si.nPage));
  int pos = si.nPos;
  switch (Code) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  int delta = pos - si.nPos;
  if (!delta) return;
  if (Bar == SB_VERT) {
    // The bar counts rows here and columns in the list view, while ScrollBy takes pixels.
    // Multiplying by the size lets it divide back to the same count.
    if (view == TView::Report && !GroupsShown())
      ScrollBy(0, delta * RowHeight());
    else
      ScrollBy(0, delta);
  } else {
    if (view == TView::List)
      ScrollBy(delta * ListColumnWidth(), 0);
    else
      ScrollBy(delta, 0);
  }
}

// Scrolls by the least amount that brings the item into view. Partial accepts an item that already
// shows in part, but a report without groups works in whole rows and does not look at it.
void TListView::EnsureVisible(int I, bool Partial) {
  if (!Valid(I)) return;
  TView view = View();
  RECT content = Content();
  if (view == TView::Report && !GroupsShown()) {
    int page = std::max(1, static_cast<int>(content.bottom - content.top) / RowHeight());
    int top = FScrollY;
    if (I < top)
      top = I;
    else if (I >= top + page)
      top = I - page + 1;
    if (top != FScrollY) ScrollBy(0, (top - FScrollY) * RowHeight());
    return;
  }
  RECT r = ItemRect(I, LVIR_BOUNDS);
  // The item is in no shown group, so there is nothing to scroll to.
  if (r.right <= r.left && r.bottom <= r.top) return;
  if (Partial) {
    RECT meet;
    if (IntersectRect(&meet, &r, &content)) return;
  }
  int dx = 0, dy = 0;
  if (view == TView::List) {
    int w = ListColumnWidth();
    // Rounded up to whole columns, since ScrollBy drops the rest of a division. With columns of
    // 100, an item 30 pixels off the left edge gives -100.
    if (r.left < content.left) dx = -((content.left - r.left + w - 1) / w) * w;
    else if (r.right > content.right) dx = ((r.right - content.right + w - 1) / w) * w;
  } else {
    if (r.left < content.left) dx = r.left - content.left;
    else if (r.right > content.right) dx = std::min(r.right - content.right, r.left - content.left);
    if (r.top < content.top) dy = r.top - content.top;
    else if (r.bottom > content.bottom) dy = std::min(r.bottom - content.bottom, r.top - content.top);
  }
  if (dx || dy) ScrollBy(dx, dy);
}

// The first item shown in report and list views. With groups it is the first row in display order,
// which need not have the lowest index. Icon views answer 0.
int TListView::TopIndex() const {
  TView view = View();
  if (GroupsShown()) {
    if (view != TView::Report) return 0;
    RECT c = Content();
    std::vector<int> rows = ItemsIn(c);
    return rows.empty() ? 0 : rows.front();
  }
  if (view == TView::Report) return std::min(FScrollY, std::max(0, Count() - 1));
  if (view == TView::List) return std::min(FScrollX * RowsPerListColumn(), std::max(0, Count() - 1));
  return 0;
}

// Counts full rows, or full columns of rows in the list view, and at least one of each. Icon views
// answer with the number of all items.
int TListView::CountPerPage() const {
  RECT c = Content();
  TView view = View();
  if (view == TView::Report) return std::max(1, static_cast<int>(c.bottom - c.top) / RowHeight());
  if (view == TView::List)
    return RowsPerListColumn() * std::max(1, static_cast<int>(c.right - c.left) / ListColumnWidth());
  return Count();
}

void TListView::Arrange(WPARAM Code) {
  if (FOwnerData) {
    InvalidateRect(FWnd, nullptr, TRUE);
    return;
  }
  EnsureLayout();
  TView view = View();
  SIZE cell = view == TView::Icon ? IconCell() : SmallCell();
  for (size_t i = 0; i < FItems.size(); ++i) {
    TItem& it = *FItems[i];
    // Places come from the layout made before the loop. The dirty flag is set only after it, so
    // clearing Placed on one item does not move the ones still to be read.
    POINT at = ItemOrigin(static_cast<int>(i));
    // Each item stays in the work area it is in.
    for (size_t k = 0; k < FWorkAreas.size(); ++k)
      if (PtInRect(&FWorkAreas[k], at)) it.Area = static_cast<int>(k);
    if (Code == LVA_SNAPTOGRID && it.Placed) {
      RECT area = FWorkAreas.empty() ? RECT{0, 0, 0, 0} : FWorkAreas[static_cast<size_t>(it.Area)];
      // Rounds to the nearest cell, counted from the area's corner. With cells of 75 and an area
      // at 0, x 100 becomes 75 and x 120 becomes 150. Items without a place of their own are
      // already on the grid.
      it.Pos.x = area.left + static_cast<LONG>(std::lround(static_cast<double>(it.Pos.x - area.left) / cell.cx)) * cell.cx;
      it.Pos.y = area.top + static_cast<LONG>(std::lround(static_cast<double>(it.Pos.y - area.top) / cell.cy)) * cell.cy;
    } else if (Code != LVA_SNAPTOGRID) {
      // Any other code gives up the item's own place, and the next layout puts it by index.
      it.Placed = false;
    }
  }
  FLayoutDirty = true;
  UpdateScrollBars();
  InvalidateRect(FWnd, nullptr, TRUE);
}

void TListView::LayoutHeader() {
  if (!FHeader) return;
  if (View() != TView::Report || (Style() & LVS_NOCOLUMNHEADER)) {
    if (IsWindowVisible(FHeader)) ShowWindow(FHeader, SW_HIDE);
    return;
  }
  RECT client;
  GetClientRect(FWnd, &client);
  // The left edge is moved by the scroll offset, so the header's columns stay above those of the
  // rows. The header answers HDM_LAYOUT by filling wp with the position and size to use.
  RECT rc{-FScrollX, 0, client.right, client.bottom};
  WINDOWPOS wp;
  wp.cy = 0;  // a subclass may propose its own height here
  HDLAYOUT l{&rc, &wp};
  SendMessageW(FHeader, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&l));
  SetWindowPos(FHeader, nullptr, wp.x, wp.y, wp.cx, wp.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// ---- neighbours ---------------------------------------------------------------------------

int TListView::NearestItem(POINT P, UINT Direction, int From) const {
  int n = Count();
  if (n == 0) return -1;
  TView view = View();
  if (view == TView::Report && !GroupsShown()) {
    RECT c = Content();
    // A row is as wide as the view, so only the height decides. Points above the first row or
    // below the last give that row.
    int i = FScrollY + (P.y - c.top) / RowHeight();
    return std::clamp(i, 0, n - 1);
  }
  // Looks up the cell instead of measuring each item, which a large view could not afford. When
  // nothing is near the point, it lies past the items and the last one is taken.
  if (view == TView::List || (SimpleLayout() && n > 4096)) {
    // Where the cell under the point would be.
    LVHITTESTINFO hit;
    hit.pt = P;
    int i = HitTest(hit, false);
    if (i >= 0) return i;
    std::vector<int> near = ItemsIn(RECT{P.x - 1, P.y - 1, P.x + 1, P.y + 1});
    return near.empty() ? n - 1 : near.front();
  }
  long best = LONG_MAX;
  int found = -1;
  for (int i = 0; i < n; ++i) {
    if (i == From) continue;
    RECT r = ItemRect(i, LVIR_ICON);
    if (r.right <= r.left && r.bottom <= r.top) r = ItemRect(i, LVIR_BOUNDS);
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int dx = cx - P.x, dy = cy - P.y;
    switch (Direction) {
      case VK_LEFT: if (dx >= 0) continue; break;
      case VK_RIGHT: if (dx <= 0) continue; break;
      case VK_UP: if (dy >= 0) continue; break;
      case VK_DOWN: if (dy <= 0) continue; break;
      default: break;
    }
    // Along the direction counts less than across it.
    long d = (Direction == VK_LEFT || Direction == VK_RIGHT) ? static_cast<long>(dx) * dx + 4L * dy * dy
             : (Direction == VK_UP || Direction == VK_DOWN) ? 4L * dx * dx + static_cast<long>(dy) * dy
                                                          : static_cast<long>(dx) * dx + static_cast<long>(dy) * dy;
    // On equal distances the lower index stays.
    if (d < best) {
      best = d;
      found = i;
    }
  }
  return found;
}

// The item an arrow key would reach from From, or -1 when there is none. Where the layout follows
// the index, so does the answer; otherwise the search goes by distance.
int TListView::Neighbour(int From, UINT Direction) const {
  int n = Count();
  if (n == 0) return -1;
  // With no valid start, moving down or right begins at the first item.
  if (!Valid(From)) return Direction == LVNI_BELOW || Direction == LVNI_TORIGHT ? 0 : -1;
  TView view = View();
  if (view == TView::Report) {
    if (GroupsShown()) {
      EnsureLayout();
      auto it = std::find(FRowOrder.begin(), FRowOrder.end(), From);
      // The item's group is hidden or collapsed, so it has no row to move from.
      if (it == FRowOrder.end()) return -1;
      if (Direction == LVNI_ABOVE) return it == FRowOrder.begin() ? -1 : *std::prev(it);
      if (Direction == LVNI_BELOW) return std::next(it) == FRowOrder.end() ? -1 : *std::next(it);
      return -1;
    }
    if (Direction == LVNI_ABOVE) return From > 0 ? From - 1 : -1;
    if (Direction == LVNI_BELOW) return From + 1 < n ? From + 1 : -1;
    return -1;
  }
  if (view == TView::List) {
    int rows = RowsPerListColumn();
    switch (Direction) {
      case LVNI_ABOVE: return From > 0 ? From - 1 : -1;
      case LVNI_BELOW: return From + 1 < n ? From + 1 : -1;
      case LVNI_TOLEFT: return From - rows >= 0 ? From - rows : -1;
      case LVNI_TORIGHT:
        if (From + rows < n) return From + rows;
        // The next column may be too short to have this row, and then its last item is taken. With
        // 10 rows and 25 items, going right from 17 finds no 27 but gives 24. From the last column
        // the answer is -1.
        return (n - 1) / rows > From / rows ? n - 1 : -1;
      default: return -1;
    }
  }
  if (SimpleLayout()) {
    SIZE cell = view == TView::Icon ? IconCell() : SmallCell();
    RECT area = FirstArea();
    int per = CellsPerLine(area, cell);
    // Along a line one step, across it one line.
    UINT along = AlignLeft() ? LVNI_BELOW : LVNI_TORIGHT, back = AlignLeft() ? LVNI_ABOVE : LVNI_TOLEFT;
    UINT next = AlignLeft() ? LVNI_TORIGHT : LVNI_BELOW, prev = AlignLeft() ? LVNI_TOLEFT : LVNI_ABOVE;
    // Steps stop at the end of a line and do not run on into the next.
    if (Direction == along) return (From % per) + 1 < per && From + 1 < n ? From + 1 : -1;
    if (Direction == back) return From % per > 0 ? From - 1 : -1;
    if (Direction == next) {
      if (From + per < n) return From + per;
      // As in the list view, a short last line gives its last item.
      return (n - 1) / per > From / per ? n - 1 : -1;
    }
    if (Direction == prev) return From - per >= 0 ? From - per : -1;
    return -1;
  }
  // With groups, placed items or several work areas the index says nothing about position, so the
  // search starts from the middle of the icon.
  RECT r = ItemRect(From, LVIR_ICON);
  POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  UINT vk = Direction == LVNI_ABOVE ? VK_UP : Direction == LVNI_BELOW ? VK_DOWN : Direction == LVNI_TOLEFT ? VK_LEFT : VK_RIGHT;
  return NearestItem(c, vk, From);
}

// ---- the insert mark -----------------------------------------------------------------------

RECT TListView::InsertMarkRect() const {
  int i = FInsertMark.iItem;
  if (!Valid(i)) return RECT{};
  RECT b = ItemRect(i, LVIR_BOUNDS);
  bool after = (FInsertMark.dwFlags & LVIM_AFTER) != 0;
  TView view = View();
  bool across = view == TView::Report || view == TView::List || ((view == TView::Icon || view == TView::SmallIcon) && AlignLeft());
  if (across) {
    int y = after ? b.bottom : b.top;
    return RECT{b.left, y - 1, b.right, y + 1};
  }
  int x = after ? b.right : b.left;
  return RECT{x - 1, b.top, x + 1, b.bottom};
}

int TListView::InsertMarkHitTest(POINT P, LVINSERTMARK& Mark) const {
  Mark.iItem = -1;
  Mark.dwFlags = 0;
  int n = Count();
  if (n == 0) return -1;
  LVHITTESTINFO hit;
  hit.pt = P;
  int i = HitTest(hit, View() == TView::Report);
  // Between items or outside them the nearest one is used, so that a drag over free space still
  // gets a mark.
  if (i < 0) i = NearestItem(P, 0, -1);
  if (i < 0) return -1;
  RECT b = ItemRect(i, LVIR_BOUNDS);
  TView view = View();
  // Has to choose the same axis as InsertMarkRect, or the mark would be drawn on an edge other
  // than the one tested here.
  bool across = view == TView::Report || view == TView::List || AlignLeft();
  // The middle belongs to the second half: for an item from 40 to 60, y 49 marks before it and y
  // 50 after it.
  bool after = across ? P.y >= (b.top + b.bottom) / 2 : P.x >= (b.left + b.right) / 2;
  Mark.iItem = i;
  Mark.dwFlags = after ? LVIM_AFTER : 0;
  return i;
}

}  // namespace fotctl::lv
