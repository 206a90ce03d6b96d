// Inside of the list view: its items, columns, groups and geometry.  Not for
// use outside the list-view sources.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/ListView.h"
#include "platform/win/controls/UxTheme.h"

namespace fotctl::lv {

struct TSubItem {
  WideString Text;
  bool Callback = false;
  int Image = I_IMAGENONE;
};

struct TItem {
  WideString Text;
  bool TextCallback = false;
  int Image = 0;  // as the platform: the first picture unless told otherwise
  LPARAM Param = 0;
  UINT State = 0;
  int Indent = 0;
  int GroupId = I_GROUPIDNONE;
  UINT Id = 0;
  std::vector<TSubItem> Subs;  // Subs[i] is sub-item i + 1
  // Icon views: a place of its own (LVM_SETITEMPOSITION or a move), in
  // view coordinates, and the work area it belongs to.
  bool Placed = false;
  POINT Pos;
  int Area = 0;
};

struct TColumn {
  int Format = LVCFMT_LEFT;
  int SubItem = 0;
  int Image = I_IMAGENONE;
  int MinWidth = 0;
};

struct TGroup {
  int Id = 0;
  WideString Header, Footer, Subtitle, Task, DescriptionTop, DescriptionBottom, SubsetTitle;
  UINT State = 0;
  UINT Align = LVGA_HEADER_LEFT;
  int TitleImage = -1, ExtendedImage = -1;
};

// Half-open index ranges (owner-data selection).
class TRanges {
public:
  bool Contains(int I) const;
  void Add(int From, int To);
  void Remove(int From, int To);
  void Clear() { FRanges.clear(); }
  int Count() const;
  // The first index at or after I in a range, -1 when none.
  int NextFrom(int I) const;
  bool Empty() const { return FRanges.empty(); }
  void Clip(int Count);

private:
  std::map<int, int> FRanges;  // start -> end
};

// What the parent says about an item for one paint or hit test.
struct TDisplay {
  WideString Text;
  int Image = I_IMAGENONE;
  UINT State = 0;
  int Indent = 0;
  LPARAM Param = 0;
  int GroupId = I_GROUPIDNONE;
};

// One row or cell of the laid-out view (icon views and group view): the
// item's top-left corner in view coordinates.
struct TPlace {
  int Item;
  POINT Pos;
};
// A group's band in view coordinates.
struct TGroupBand {
  int Group;  // index into the groups
  RECT Header;
  RECT Whole;
};

enum class TView { Icon, Report, SmallIcon, List };

class TListView {
public:
  explicit TListView(HWND Wnd);
  ~TListView();
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

  // ---- state, ListView.cpp ------------------------------------------------------------
  HWND FWnd;
  TNotifier FNotifier;
  HWND FHeader = nullptr;
  HWND FToolTip = nullptr;
  DWORD FEx = 0;
  bool FOwnerData = false;
  std::vector<std::unique_ptr<TItem>> FItems;
  // The lowest index of each item data value, for finds by LVFI_PARAM (every
  // item object of the wrappers asks its own index that way); rebuilt after
  // any change but an append.
  std::unordered_map<LPARAM, int> FParamIndex;
  bool FParamIndexValid = false;
  int FCount = 0;               // owner data
  TRanges FSelRanges;           // owner data: selected
  std::map<int, UINT> FODState;  // owner data: cut and drop-highlighted rows
  int FSelCount = 0;            // items with LVIS_SELECTED (no owner data)
  int FFocus = -1;
  int FMark = -1;               // selection mark (Shift anchor)
  int FHot = -1;
  UINT FCallbackMask = 0;
  UINT FNextId = 1;
  std::vector<TColumn> FColumns;
  std::vector<TGroup> FGroups;
  bool FGroupView = false;
  std::vector<RECT> FWorkAreas;
  HIMAGELIST FImages[4] = {};  // normal, small, state, group header
  HIMAGELIST FCheckImages = nullptr;  // made for LVS_EX_CHECKBOXES
  HFONT FFont = nullptr;
  HFONT FHotFont = nullptr;    // underlined, for hot tracking
  COLORREF FBkColor, FTextColor, FTextBkColor;
  COLORREF FOutlineColor, FInsertMarkColor;
  LVINSERTMARK FInsertMark;
  DWORD FHoverTime = HOVER_DEFAULT;
  HCURSOR FHotCursor = nullptr;
  int FSelectedColumn = -1;
  bool FRedraw = true;
  bool FFocused = false;
  int FIconSpacingX = 0, FIconSpacingY = 0;  // 0: the default
  int FListColumnWidth = 0;  // list view; 0: the widest label
  // While a paint runs: the header's widths and order, asked once for the
  // whole paint instead of once per item rectangle.
  std::optional<std::vector<int>> FPaintWidths, FPaintOrder;
  // The same for the view: every rectangle of every item asks for it.  A
  // style changed meanwhile drops it.
  std::optional<TView> FPaintView;
  TTypeAhead FTypeAhead;
  std::pair<int, int> FCacheHint{-1, -1};

  // ---- items (ListView.cpp) -----------------------------------------------------------------
  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(FWnd, GWL_STYLE)); }
  TView View() const;
  int Count() const { return FOwnerData ? FCount : static_cast<int>(FItems.size()); }
  bool Valid(int I) const { return I >= 0 && I < Count(); }
  bool MultiSelect() const { return !(Style() & LVS_SINGLESEL); }
  UINT StateOf(int I, UINT Mask) const;
  // Changes the states in Mask of item I (-1: all) with LVN_ITEMCHANGING and
  // LVN_ITEMCHANGED (owner data: LVN_ITEMCHANGED only); false when refused.
  bool SetState(int I, UINT State, UINT Mask);
  bool SetStateOne(int I, UINT State, UINT Mask, bool Notify);
  // Selects From..To (inclusive) and deselects the rest (Keep: others stay).
  void SelectRange(int From, int To, bool Keep);
  void DeselectAllBut(int Keep);
  void SetFocusItem(int I, bool Select, bool Exclusive);
  LRESULT NotifyItem(UINT Code, int I, int Sub, UINT NewState, UINT OldState, UINT Changed, LPARAM Param);
  // The parent's answers for item I: the fields in Mask of sub-item Sub.
  TDisplay Display(int I, int Sub, UINT Mask);
  WideString ItemText(int I, int Sub);
  int InsertItem(const LVITEMW& Item);
  bool DeleteItem(int I);
  bool DeleteAll();
  bool GetItem(LVITEMW& Item);
  bool SetItem(const LVITEMW& Item);
  bool SetItemText(int I, const LVITEMW& Item);
  int GetItemText(int I, LVITEMW& Item);
  void SetCount(int NewCount, LPARAM Flags);
  int FindItem(int Start, const LVFINDINFOW& Find);
  int NextItem(int Start, UINT Flags);
  bool Sort(LPARAM Param, PFNLVCOMPARE Compare, bool ByIndex);
  int InsertColumn(int I, const LVCOLUMNW& Col);
  bool SetColumn(int I, const LVCOLUMNW& Col);
  bool GetColumn(int I, LVCOLUMNW& Col);
  bool DeleteColumn(int I);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  int ColumnWidth(int I) const;
  bool SetColumnWidth(int I, int Width);
  std::vector<int> ColumnOrder() const;
  void SetImageList(WPARAM Which, HIMAGELIST List);
  void UpdateCheckImages();
  DWORD SetExStyle(DWORD Mask, DWORD Value);
  int InsertGroup(int Index, const LVGROUP& G);
  bool SetGroup(int Id, const LVGROUP& G);
  bool GetGroup(int Id, LVGROUP& G) const;
  int GroupIndex(int Id) const;
  void CreateHeader();
  void NotifyHeaderOrder();
  LRESULT HeaderNotify(NMHDR* Hdr);

  // ---- geometry (ListViewLayout.cpp) -----------------------------------------------------
  // The client rectangle below the header (report view).
  RECT Content() const;
  int FontHeight() const;
  SIZE ImageSize(WPARAM Which) const;
  int RowHeight() const;
  int HeaderHeight() const;
  SIZE IconCell() const;
  SIZE SmallCell() const;
  int ListColumnWidth() const;
  int RowsPerListColumn() const;
  // The widest label (no owner data), measured once per change.
  int WidestLabel() const;
  // Icon views: how many cells fit across (AlignTop) or down (AlignLeft).
  int CellsPerLine(const RECT& Area, SIZE Cell) const;
  // Where index-placed items go: the first work area, else the client area.
  RECT FirstArea() const;
  bool AlignLeft() const { return (Style() & LVS_ALIGNMASK) == LVS_ALIGNLEFT; }
  // Whether items are laid out by index alone (no groups, no places of
  // their own, no more than one work area).
  bool SimpleLayout() const;
  bool GroupsShown() const;
  void Invalidate() {
    FLayoutDirty = true;
    FWidestDirty = true;
    FOwnerRowH = 0;
  }
  void Metrics() const;
  void EnsureLayout() const;
  // The item's top-left corner in view coordinates (icon views, group view).
  POINT ItemOrigin(int I) const;
  // The rectangle of item I in client coordinates by LVIR_ code.
  RECT ItemRect(int I, int Code) const;
  RECT SubItemRect(int I, int Sub, int Code) const;
  // Label geometry of icon views: the label's rectangle under the icon,
  // Whole: unfolded to all its lines.
  RECT IconLabelRect(int I, const RECT& Cell, bool Whole) const;
  // Icon view: the item's cell in client coordinates, and a box holding all
  // its paint draws, found without measuring its label unless it is unfolded.
  RECT IconCellRect(int I) const;
  RECT IconReach(int I) const;
  // The items that may lie in R (client coordinates), in drawing order.
  std::vector<int> ItemsIn(const RECT& R) const;
  int HitTest(LVHITTESTINFO& Hit, bool SubItems) const;
  RECT ViewBounds() const;  // of all items, view coordinates
  POINT Origin() const;     // the view coordinate at the client's corner
  void UpdateScrollBars();
  bool ScrollBy(int Dx, int Dy);  // pixels; false when nothing moved
  void ScrollMessage(int Bar, UINT Code);
  void EnsureVisible(int I, bool Partial);
  int TopIndex() const;
  int CountPerPage() const;
  void Arrange(WPARAM Code);
  void LayoutHeader();
  int NearestItem(POINT P, UINT Direction, int From) const;
  int Neighbour(int From, UINT Direction) const;
  RECT InsertMarkRect() const;
  int InsertMarkHitTest(POINT P, LVINSERTMARK& Mark) const;
  int GroupAt(POINT P, RECT* Header) const;

  mutable HFONT FMetricsFont = nullptr;
  mutable bool FMetricsKnown = false;
  mutable int FFontH = 13, FAveCharW = 6;
  mutable int FOwnerRowH = 0;  // owner-drawn rows: from WM_MEASUREITEM
  bool FInScrollUpdate = false;
  mutable bool FSimple = true;
  mutable bool FLayoutDirty = true;
  mutable bool FWidestDirty = true;
  mutable int FWidest = 0;
  mutable std::vector<POINT> FPlaces;    // per item (icon views, group view)
  mutable std::vector<int> FRowOrder;    // group report view: items in display order
  mutable std::vector<TGroupBand> FBands;
  mutable RECT FBounds{};
  int FScrollX = 0;  // report: pixels; list: columns; icon: pixels
  int FScrollY = 0;  // report: rows (pixels in group view); icon: pixels

  // ---- painting (ListViewPaint.cpp) -------------------------------------------------------
  void Paint(HDC DC, const RECT& Update);
  void Erase(HDC DC, const RECT& R);
  void PaintItem(HDC DC, int I, TCustomDraw& Cd, NMLVCUSTOMDRAW& Rec, HTHEME Theme);
  void PaintGroups(HDC DC, const RECT& Update, HTHEME Theme);
  void PaintInsertMark(HDC DC);
  void PaintMarquee(HDC DC);
  void OwnerDrawItem(HDC DC, int I);
  void InvalidateItem(int I);
  HIMAGELIST CreateDragImage(int I, POINT* Corner);

  // ---- input (ListViewInput.cpp) ----------------------------------------------------------
  void KeyDown(WPARAM Key);
  void Char(WideChar C);
  void ButtonDown(int Button, POINT P, bool Double);
  void MouseMove(POINT P);
  void Wheel(int Delta);
  void Marquee(POINT Start, POINT Now, bool Keep);
  void SelectByClick(int I, bool Ctrl, bool Shift);
  void ToggleCheck(int I);
  HWND EditLabel(int I);
  void EndEdit(bool Accept);
  void TrackHover(POINT P);
  void UpdateToolTip(POINT P);
  void HideToolTip();
  LRESULT ToolTipNotify(NMHDR* Hdr);
  void Activate(int I, POINT P);

  TLabelEditor FEditor;
  int FEditItem = -1;
  bool FMarquee = false;
  RECT FMarqueeRect{};
  bool FTrackingMouse = false;
  bool FEditPending = false;
  int FWheelCarry = 0;  // a click on a focused label starts editing after the double-click time
  int FTipItem = -1, FTipSub = 0;
  bool FTipIsLabel = false;
  WideString FTipText;

  static constexpr UINT_PTR kEditTimer = 42;
};

}  // namespace fotctl::lv
