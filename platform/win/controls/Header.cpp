/*
 * Draws and runs the column header window, a row of items that can be hovered, pressed, resized
 * and reordered. Messages enter through Proc, which edits the item data, answers the HDM queries
 * or feeds the mouse to the state machine kept in FMode. Items are stored by index in FItems,
 * while FOrder maps display positions to those indices; painting and hit testing add up the widths
 * in that order on demand. Gestures are reported to the parent, which may refuse some or change
 * items while it is being asked, so mode and index are often checked again afterwards.
 */
#include "platform/win/controls/Header.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/UxTheme.h"

namespace {

using namespace fotctl;

// ---- the themed look -------------------------------------------------------------------

class THeaderRenderer : public TThemeRenderer {
public:
  // Answers false for a part it does not paint, before anything has been drawn.
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    if (Part == HP_HEADERSORTARROW) {
      DrawArrow(DC, R, State == HSAS_SORTEDUP, RGB(110, 130, 150));
      return true;
    }
    if (Part != HP_HEADERITEM && Part != HP_HEADERITEMLEFT && Part != HP_HEADERITEMRIGHT) return false;
    struct TLook {
      COLORREF Top, Bottom, Divider;
    };
    static const TLook Looks[] = {
        {RGB(255, 255, 255), RGB(244, 246, 249), RGB(213, 216, 222)},  // normal
        {RGB(227, 247, 255), RGB(189, 237, 255), RGB(136, 203, 235)},  // hot
        {RGB(188, 228, 249), RGB(141, 214, 247), RGB(102, 167, 203)},  // pressed
    };
    int s = State;
    // The three sorted states follow the three plain ones in the same order, so HIS_SORTEDNORMAL
    // (4) becomes 1 and shares the normal look. After this a state outside 1 to 3 falls back to
    // normal as well.
    if (s >= HIS_SORTEDNORMAL) s -= 3;
    const TLook& L = Looks[(s >= 1 && s <= 3 ? s : 1) - 1];
    FillGradient(DC, R, L.Top, L.Bottom);
    // The divider is the item's own last pixel column: an item spanning 0 to 100 paints it at x
    // 99, so neighbours do not overlap.
    RECT line{R.right - 1, R.top, R.right, R.bottom};
    FillSolid(DC, line, L.Divider);
    RECT bottom{R.left, R.bottom - 1, R.right, R.bottom};
    FillSolid(DC, bottom, RGB(213, 216, 222));
    return true;
  }
  bool Color(int Part, int State, int Prop, COLORREF& C) override {
    if (Prop != TMT_TEXTCOLOR) return false;
    C = RGB(30, 57, 91);
    return true;
  }

  // Stacks four rows that are 1, 3, 5 and 7 pixels wide. Up puts the narrow row on top at cy - 2;
  // down starts it at cy + 1 and grows upwards. Both fill the same four lines, so the arrow does
  // not jump when the sort direction flips.
  static void DrawArrow(HDC DC, const RECT& R, bool Up, COLORREF C) {
    int cx = (R.left + R.right) / 2, cy = (R.top + R.bottom) / 2;
    HBRUSH b = CreateSolidBrush(C);
    for (int i = 0; i < 4; ++i) {
      int y = Up ? cy - 2 + i : cy + 1 - i;
      RECT row{cx - i, y, cx + i + 1, y + 1};
      FillRect(DC, &row, b);
    }
    DeleteObject(b);
  }
};

// Runs during static initialisation, for its side effect. The renderer is a function-local static
// because its address is handed to the registry and has to outlive this lambda.
[[maybe_unused]] const bool kRendererRegistered = [] {
  static THeaderRenderer R;
  RegisterThemeRenderer(u"Header", &R);
  return true;
}();

// ---- the control ----------------------------------------------------------------------

struct TItem {
  WideString Text;
  // When set, Text is empty and TextOf asks the parent for the string.
  bool TextCallback = false;
  int Width = 0;
  int Format = HDF_LEFT | HDF_STRING;
  LPARAM Param = 0;
  // A negative value draws no image; I_IMAGECALLBACK makes ImageOf ask the parent.
  int Image = -1;
  HBITMAP Bitmap = nullptr;
  UINT State = 0;
};

// The gesture in progress. A press on a divider starts Tracking and a press on an item starts
// Pressed, which can turn into Dragging once the pointer has moved far enough. The modes other
// than None begin with the mouse captured and finish in EndMode.
enum class TMode { None, Pressed, Tracking, Dragging };

class THeader {
public:
  explicit THeader(HWND Wnd) : FWnd(Wnd) {}
  ~THeader() {
    // The image list library keeps one drag at a time for the process, so a window destroyed in
    // the middle of a drag has to end it here.
    if (FMode == TMode::Dragging) ImageList_EndDrag();
  }

  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
  // Read from the window at each use, so a style changed at run time counts from the next message
  // on without a cached copy to refresh.
  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(FWnd, GWL_STYLE)); }
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Valid(int I) const { return I >= 0 && I < Count(); }
  RECT ItemRect(int Index) const;
  int Position(int Index) const;
  int HitTest(POINT P, UINT* Flags) const;
  int Height();
  WideString TextOf(int Index);
  int ImageOf(int Index);

  int Insert(int Index, const HDITEMW& Item);
  bool Delete(int Index);
  bool Get(int Index, HDITEMW& Item);
  // Applies the fields of Item; with Notify HDN_ITEMCHANGING may refuse.
  bool Set(int Index, const HDITEMW& Item, bool Notify);
  void Apply(TItem& It, const HDITEMW& Item);
  LRESULT NotifyHeader(UINT Code, int Index, HDITEMW* Item, int Button = 0);

  void Paint(HDC DC, const RECT& Update);
  void PaintItem(HDC DC, int Index, const RECT& R, HTHEME Theme, TCustomDraw& Cd, NMCUSTOMDRAW& Rec);
  void PaintContent(HDC DC, int Index, RECT R, bool Pressed, HTHEME Theme);
  HIMAGELIST CreateDragImage(int Index);

  void ButtonDown(POINT P, bool Double);
  void MouseMove(POINT P);
  void ButtonUp(POINT P);
  void Cancel();
  void EndMode();
  void SetHot(int Index);
  int DropPosition(int X) const;

  HWND FWnd;
  TNotifier FNotifier;
  std::vector<TItem> FItems;
  // A permutation of 0 to Count() - 1, as long as FItems. Insert, Delete, Set, a finished drag and
  // HDM_SETORDERARRAY all have to keep it so, because the painting and geometry loops index FItems
  // with its entries unchecked.
  std::vector<int> FOrder;  // display position -> index
  HFONT FFont = nullptr;
  // Handles belonging to whoever set them; the destructor leaves them alone.
  HIMAGELIST FImages = nullptr, FStateImages = nullptr;
  int FBitmapMargin = 0;
  int FHot = -1;
  // Display position before which the insertion mark is painted, or -1 for no mark. Count() puts
  // the mark after the last item.
  int FHotDivider = -1;
  int FFocused = 0;
  TMode FMode = TMode::None;
  // Index of the item the gesture acts on; -1 while FMode is None, apart from the short spans
  // where ButtonUp and Cancel clear the mode first.
  int FModeItem = -1;
  // Whether the pointer is over the pressed item now. It decides both the sunken look and whether
  // the release counts as a click.
  bool FPressedInside = false;
  bool FDragRefused = false;
  // Where the press began, in client coordinates. It is the origin for the drag threshold, and its
  // y keeps the drag image on one line.
  POINT FPress;
  int FGrab = 0;       // tracking: pointer minus the divider's place
  int FOldWidth = 0;   // tracking: the width before
  int FDragGrab = 0;   // dragging: pointer minus the item's left edge
  // Set while a WM_MOUSELEAVE request is pending, so that MouseMove does not ask again on each
  // move.
  bool FTrackingMouse = false;
};

// Turns an index back into a display position by a linear search; -1 if the index is not in the
// order.
int THeader::Position(int Index) const {
  auto it = std::find(FOrder.begin(), FOrder.end(), Index);
  return it == FOrder.end() ? -1 : static_cast<int>(it - FOrder.begin());
}

// Adds up the widths of the items displayed before Index. With widths 100 and 50 in order {1, 0},
// item 0 spans 50 to 150. A negative width counts as 0, and an unknown index gives an empty
// rectangle.
RECT THeader::ItemRect(int Index) const {
  RECT client;
  GetClientRect(FWnd, &client);
  RECT r{0, 0, 0, client.bottom};
  int x = 0;
  for (int i : FOrder) {
    int w = std::max(0, FItems[static_cast<size_t>(i)].Width);
    if (i == Index) {
      r.left = x;
      r.right = x + w;
      return r;
    }
    x += w;
  }
  return RECT{};
}

int THeader::HitTest(POINT P, UINT* Flags) const {
  RECT client;
  GetClientRect(FWnd, &client);
  UINT f = 0;
  if (P.y < 0) f |= HHT_ABOVE;
  if (P.y >= client.bottom) f |= HHT_BELOW;
  if (P.x < 0) f |= HHT_TOLEFT;
  if (P.x >= client.right) f |= HHT_TORIGHT;
  // Outside the client area no item is reported, even level with one. This matters while the mouse
  // is captured; the flags can combine, as above and to the right at once.
  if (f) {
    if (Flags) *Flags = f;
    return -1;
  }
  // A divider takes a few pixels on both sides of an item's right edge; an
  // item of width 0 is found there too, as an open divider.
  const int zone = GetSystemMetrics(SM_CXEDGE) * 2;
  int x = 0, found = -1;
  UINT what = HHT_NOWHERE;
  bool sizing = !(Style() & HDS_NOSIZING);
  for (size_t pos = 0; pos < FOrder.size(); ++pos) {
    int i = FOrder[pos];
    int w = std::max(0, FItems[static_cast<size_t>(i)].Width);
    int right = x + w;
    // The zone reaches into the next item as well. With an SM_CXEDGE of 2 the zone is 4, so an
    // item ending at x 100 owns x 96 to 103. Items of fixed width and headers with HDS_NOSIZING
    // have no such zone.
    if (sizing && !(FItems[static_cast<size_t>(i)].Format & HDF_FIXEDWIDTH) && P.x >= right - zone &&
        P.x < right + zone) {
      found = i;
      what = w == 0 ? HHT_ONDIVOPEN : HHT_ONDIVIDER;
      // A later item of width 0 at the same edge wins (it could not be
      // reached otherwise).
      x = right;
      continue;
    }
    // Testing found keeps the next item from claiming the right half of a divider already matched:
    // x 101 stays with the item that ends at 100.
    if (found < 0 && P.x >= x && P.x < right) {
      found = i;
      what = HHT_ONHEADER;
    }
    x = right;
  }
  if (Flags) *Flags = what;
  return found;
}

// The font's height plus 8 pixels, or 0 for a hidden header. HDM_LAYOUT uses it when the caller
// proposes no height.
int THeader::Height() {
  if (Style() & HDS_HIDDEN) return 0;
  HDC dc = GetDC(FWnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  // The DC's former font goes back before the DC is released, so that the control's font is not
  // left selected in it.
  SelectObject(dc, old);
  ReleaseDC(FWnd, dc);
  return tm.tmHeight + 8;
}

// Gives the stored text, or asks the parent with HDN_GETDISPINFOW. The parent may fill the buffer
// of 260 characters or point pszText at a string of its own; either way the text is copied before
// the buffer goes out of scope.
WideString THeader::TextOf(int Index) {
  TItem& it = FItems[static_cast<size_t>(Index)];
  if (!it.TextCallback) return it.Text;
  NMHDDISPINFOW d;
  WideChar buf[260] = {};
  d.iItem = Index;
  d.mask = HDI_TEXT;
  d.pszText = buf;
  d.cchTextMax = 260;
  d.lParam = it.Param;
  FNotifier.Notify(HDN_GETDISPINFOW, &d.hdr);
  WideString s = d.pszText && d.pszText != LPSTR_TEXTCALLBACKW ? WideString(d.pszText) : WideString();
  // The parent asked for its answer to be kept, so the item turns into one with plain stored text
  // and later paints do not ask again.
  if (d.mask & HDI_DI_SETITEM) {
    it.Text = s;
    it.TextCallback = false;
  }
  return s;
}

// The image counterpart of TextOf: the parent is asked on each call until it sets HDI_DI_SETITEM,
// which stores its answer in the item.
int THeader::ImageOf(int Index) {
  TItem& it = FItems[static_cast<size_t>(Index)];
  if (it.Image != I_IMAGECALLBACK) return it.Image;
  NMHDDISPINFOW d;
  d.iItem = Index;
  d.mask = HDI_IMAGE;
  d.lParam = it.Param;
  FNotifier.Notify(HDN_GETDISPINFOW, &d.hdr);
  if (d.mask & HDI_DI_SETITEM) it.Image = d.iImage;
  return d.iImage;
}

// Copies the fields named in the mask and leaves the others as they were, so Insert can start from
// the defaults of TItem. HDI_ORDER is left to the callers, since the order lives in FOrder and not
// in the item.
void THeader::Apply(TItem& It, const HDITEMW& Item) {
  if (Item.mask & HDI_WIDTH) It.Width = Item.cxy;
  if (Item.mask & HDI_TEXT) {
    It.TextCallback = Item.pszText == LPSTR_TEXTCALLBACKW;
    It.Text = It.TextCallback || !Item.pszText ? WideString() : WideString(Item.pszText);
  }
  if (Item.mask & HDI_FORMAT) It.Format = Item.fmt;
  if (Item.mask & HDI_LPARAM) It.Param = Item.lParam;
  if (Item.mask & HDI_IMAGE) It.Image = Item.iImage;
  if (Item.mask & HDI_BITMAP) It.Bitmap = Item.hbm;
  if (Item.mask & HDI_STATE) It.State = Item.state;
}

// A negative index fails and one past the end appends. Without HDI_ORDER the new item's display
// position equals its index, even if the user has reordered the others.
int THeader::Insert(int Index, const HDITEMW& Item) {
  if (Index < 0) return -1;
  Index = std::min(Index, Count());
  TItem it;
  Apply(it, Item);
  FItems.insert(FItems.begin() + Index, it);
  // Indices at or above the new one move up before it is entered. Inserting at 1 into order {2, 0,
  // 1} first gives {3, 0, 2}, then {3, 1, 0, 2}.
  for (int& o : FOrder)
    if (o >= Index) ++o;
  int pos = (Item.mask & HDI_ORDER) ? Item.iOrder : Index;
  pos = std::clamp(pos, 0, static_cast<int>(FOrder.size()));
  FOrder.insert(FOrder.begin() + pos, Index);
  if (FHot >= Index) ++FHot;
  InvalidateRect(FWnd, nullptr, TRUE);
  return Index;
}

bool THeader::Delete(int Index) {
  if (!Valid(Index)) return false;
  // A running gesture ends while its item still exists, because Cancel may have to put back the
  // old width and FModeItem would otherwise name the wrong item after the shift.
  if (FMode != TMode::None) Cancel();
  FItems.erase(FItems.begin() + Index);
  FOrder.erase(std::find(FOrder.begin(), FOrder.end(), Index));
  // Closes the gap in the numbering: deleting 0 from {2, 0, 1} leaves {2, 1}, which becomes {1,
  // 0}.
  for (int& o : FOrder)
    if (o > Index) --o;
  FHot = -1;
  // Keeps the focus on an existing item when the last one goes; an empty header has focus 0.
  FFocused = std::min(FFocused, std::max(0, Count() - 1));
  InvalidateRect(FWnd, nullptr, TRUE);
  return true;
}

// Fills in the fields the mask asks for. A callback text is reported as LPSTR_TEXTCALLBACKW
// without asking the parent.
bool THeader::Get(int Index, HDITEMW& Item) {
  if (!Valid(Index)) return false;
  const TItem& it = FItems[static_cast<size_t>(Index)];
  if (Item.mask & HDI_WIDTH) Item.cxy = it.Width;
  if (Item.mask & HDI_TEXT) {
    if (it.TextCallback) {
      Item.pszText = LPSTR_TEXTCALLBACKW;
    } else if (Item.pszText && Item.cchTextMax > 0) {
      // One place is kept for the terminator: with a cchTextMax of 5, "Modified" comes back as
      // "Modi".
      size_t n = std::min(it.Text.size(), static_cast<size_t>(Item.cchTextMax - 1));
      std::copy_n(it.Text.data(), n, Item.pszText);
      Item.pszText[n] = 0;
    }
  }
  if (Item.mask & HDI_FORMAT) Item.fmt = it.Format;
  if (Item.mask & HDI_LPARAM) Item.lParam = it.Param;
  if (Item.mask & HDI_IMAGE) Item.iImage = it.Image;
  if (Item.mask & HDI_BITMAP) Item.hbm = it.Bitmap;
  if (Item.mask & HDI_ORDER) Item.iOrder = Position(Index);
  if (Item.mask & HDI_STATE) Item.state = it.State;
  return true;
}

// Wraps a code in an NMHEADERW and returns the parent's answer. Callers read a nonzero answer to
// the changing, begin and HDN_ENDDRAG codes as a refusal, and to HDN_TRACKW as a request to stop.
LRESULT THeader::NotifyHeader(UINT Code, int Index, HDITEMW* Item, int Button) {
  NMHEADERW n;
  n.iItem = Index;
  n.iButton = Button;
  n.pitem = Item;
  return FNotifier.Notify(Code, &n.hdr);
}

bool THeader::Set(int Index, const HDITEMW& Item, bool Notify) {
  if (!Valid(Index)) return false;
  // The parent is shown a copy, so fields it changes there do not alter what is applied below.
  HDITEMW copy = Item;
  if (Notify && NotifyHeader(HDN_ITEMCHANGINGW, Index, &copy)) return false;
  // The parent may have deleted items while it was being asked.
  if (!Valid(Index)) return false;
  Apply(FItems[static_cast<size_t>(Index)], Item);
  // An order out of range is ignored here while the other fields still apply; Insert clamps it
  // instead. Erasing comes first, so iOrder is the final position: item 0 of {0, 1, 2} sent to 2
  // gives {1, 2, 0}.
  if ((Item.mask & HDI_ORDER) && Item.iOrder >= 0 && Item.iOrder < Count()) {
    FOrder.erase(std::find(FOrder.begin(), FOrder.end(), Index));
    FOrder.insert(FOrder.begin() + Item.iOrder, Index);
  }
  InvalidateRect(FWnd, nullptr, TRUE);
  if (Notify) {
    copy = Item;
    NotifyHeader(HDN_ITEMCHANGEDW, Index, &copy);
  }
  return true;
}

// ---- painting --------------------------------------------------------------------------

void THeader::PaintContent(HDC DC, int Index, RECT R, bool Pressed, HTHEME Theme) {
  TItem& it = FItems[static_cast<size_t>(Index)];
  const int margin = FBitmapMargin > 0 ? FBitmapMargin : 3 * GetSystemMetrics(SM_CXEDGE);
  // Without a theme the contents move one pixel down and right, which makes the item look pushed
  // in.
  if (Pressed && !Theme) OffsetRect(&R, 1, 1);
  InflateRect(&R, -margin, 0);
  if (R.right <= R.left) return;
  int fmt = it.Format;
  int image = (fmt & HDF_IMAGE) && FImages ? ImageOf(Index) : -1;
  if (image >= 0) {
    int cx = 0, cy = 0;
    ImageList_GetIconSize(FImages, &cx, &cy);
    int y = R.top + (R.bottom - R.top - cy) / 2;
    if (fmt & HDF_BITMAP_ON_RIGHT) {
      ImageList_Draw(FImages, image, DC, R.right - cx, y, ILD_TRANSPARENT);
      R.right -= cx + margin;
    } else {
      ImageList_Draw(FImages, image, DC, R.left, y, ILD_TRANSPARENT);
      R.left += cx + margin;
    }
  }
  if (fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
    // The arrow takes 9 pixels at the right end, inside an image on that side. With R.right at 200
    // and a margin of 6 it covers 191 to 200, and the text stops at 185.
    RECT arrow{R.right - 9, R.top, R.right, R.bottom};
    if (Theme)
      DrawThemeBackground(Theme, DC, HP_HEADERSORTARROW, (fmt & HDF_SORTUP) ? HSAS_SORTEDUP : HSAS_SORTEDDOWN, &arrow,
                          nullptr);
    else
      THeaderRenderer::DrawArrow(DC, arrow, (fmt & HDF_SORTUP) != 0, GetSysColor(COLOR_BTNSHADOW));
    R.right -= 9 + margin;
  }
  if (!(fmt & HDF_STRING) && !it.TextCallback) return;
  WideString text = TextOf(Index);
  if (text.empty() || R.right <= R.left) return;
  UINT align = (fmt & HDF_JUSTIFYMASK) == HDF_RIGHT ? DT_RIGHT : (fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER : DT_LEFT;
  SetBkMode(DC, TRANSPARENT);
  // DT_NOPREFIX shows an ampersand in a column title as it is instead of underlining the next
  // letter.
  DrawTextW(DC, text.c_str(), static_cast<int>(text.size()), &R,
            align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void THeader::PaintItem(HDC DC, int Index, const RECT& R, HTHEME Theme, TCustomDraw& Cd, NMCUSTOMDRAW& Rec) {
  TItem& it = FItems[static_cast<size_t>(Index)];
  // HDS_DRAGDROP alone also starts a press, so the sunken look has to ask for HDS_BUTTONS
  // separately.
  bool pressed = FMode == TMode::Pressed && FModeItem == Index && FPressedInside && (Style() & HDS_BUTTONS);
  bool hot = FHot == Index && (Theme || (Style() & HDS_HOTTRACK));
  // Whatever the parent selects or sets in the DC during its notifications is undone by RestoreDC
  // at the end, so it does not carry over to the next item.
  int saved = SaveDC(DC);
  HFONT font = ControlFont(FFont);
  COLORREF textColour = IsWindowEnabled(FWnd) ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  if (Theme && IsWindowEnabled(FWnd)) GetThemeColor(Theme, HP_HEADERITEM, HIS_NORMAL, TMT_TEXTCOLOR, &textColour);
  SelectObject(DC, font);
  SetTextColor(DC, textColour);
  LRESULT answer = CDRF_DODEFAULT;
  if (Cd.WantItems()) {
    Rec.hdc = DC;
    Rec.rc = R;
    Rec.dwItemSpec = static_cast<DWORD_PTR>(Index);
    Rec.uItemState = (pressed ? CDIS_SELECTED : 0) | (hot ? CDIS_HOT : 0) | (FFocused == Index ? CDIS_FOCUS : 0);
    Rec.lItemlParam = it.Param;
    answer = Cd.Send(CDDS_ITEMPREPAINT);
    // The parent has to announce a changed font or colour with CDRF_NEWFONT; otherwise both are
    // put back to the defaults.
    if (!(answer & CDRF_NEWFONT)) {
      SelectObject(DC, font);
      SetTextColor(DC, textColour);
    }
  }
  if (!(answer & CDRF_SKIPDEFAULT)) {
    RECT r = R;
    if (Theme) {
      int state = pressed ? HIS_PRESSED : hot ? HIS_HOT : HIS_NORMAL;
      DrawThemeBackground(Theme, DC, HP_HEADERITEM, state, &r, nullptr);
    } else if (pressed) {
      DrawEdge(DC, &r, BDR_SUNKENOUTER, BF_RECT | BF_FLAT | BF_MIDDLE);
    } else {
      DrawEdge(DC, &r, EDGE_RAISED, BF_RECT | BF_SOFT | BF_MIDDLE);
    }
    // The background is already painted at this point, so the parent draws the contents over it.
    if (it.Format & HDF_OWNERDRAW) {
      DRAWITEMSTRUCT d;
      d.CtlType = ODT_HEADER;
      d.CtlID = static_cast<UINT>(FNotifier.Id());
      d.itemID = static_cast<UINT>(Index);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = pressed ? ODS_SELECTED : 0;
      d.hwndItem = FWnd;
      d.hDC = DC;
      d.rcItem = R;
      d.itemData = static_cast<ULONG_PTR>(it.Param);
      if (FNotifier.Target())
        SendMessageW(FNotifier.Target(), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    } else {
      PaintContent(DC, Index, R, pressed, Theme);
    }
  }
  // The one record serves the whole paint pass, so its fields are set again before the second
  // send. An item drawn entirely by the parent gets no post-paint call.
  if (Cd.WantItems() && (answer & CDRF_NOTIFYPOSTPAINT) && !(answer & CDRF_SKIPDEFAULT)) {
    Rec.hdc = DC;
    Rec.rc = R;
    Rec.dwItemSpec = static_cast<DWORD_PTR>(Index);
    Cd.Send(CDDS_ITEMPOSTPAINT);
  }
  RestoreDC(DC, saved);
}

// Walks the items in display order and draws those of nonzero width that meet Update; x advances
// for the skipped ones too, or the later ones would shift left.
void THeader::Paint(HDC Target, const RECT& Update) {
  RECT client;
  GetClientRect(FWnd, &client);
  TBufferedPaint buffer(Target, client);
  HDC dc = buffer.DC();
  NMCUSTOMDRAW rec;
  TCustomDraw cd(FNotifier, rec);
  HTHEME theme = OpenThemeData(FWnd, u"Header");
  cd.PrePaint(dc, client);
  if (!cd.SkipAll()) {
    int x = 0;
    for (int i : FOrder) {
      int w = std::max(0, FItems[static_cast<size_t>(i)].Width);
      RECT r{x, 0, x + w, client.bottom};
      x += w;
      RECT meet;
      if (w > 0 && IntersectRect(&meet, &r, &Update)) PaintItem(dc, i, r, theme, cd, rec);
    }
    // The strip after the last item gets an empty item background, so the header looks continuous
    // to its right end.
    RECT rest{x, 0, client.right, client.bottom};
    if (rest.right > rest.left) {
      if (theme)
        DrawThemeBackground(theme, dc, HP_HEADERITEM, HIS_NORMAL, &rest, nullptr);
      else
        DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT | BF_SOFT | BF_MIDDLE);
    }
    // Where a dragged item would go.
    if (FHotDivider >= 0) {
      int dx = 0;
      // Sums the widths before the drop position. For widths 100, 50 and 80 and position 2 the
      // mark covers x 149 to 151. The bound on Count() matters because HDM_SETHOTDIVIDER stores a
      // position unchecked.
      for (int pos = 0; pos < FHotDivider && pos < Count(); ++pos) dx += std::max(0, FItems[static_cast<size_t>(FOrder[static_cast<size_t>(pos)])].Width);
      RECT mark{dx - 1, 0, dx + 1, client.bottom};
      FillSolid(dc, mark, GetSysColor(COLOR_HIGHLIGHT));
    }
  }
  cd.PostPaint();
  if (theme) CloseThemeData(theme);
}

// Renders the item unpressed into a bitmap and wraps it in a new image list, which the caller has
// to destroy. An invalid index or an item without area gives null.
HIMAGELIST THeader::CreateDragImage(int Index) {
  if (!Valid(Index)) return nullptr;
  RECT r = ItemRect(Index);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the screen and not with dc, because a fresh memory DC holds a monochrome
  // bitmap and would yield another one.
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  HTHEME theme = OpenThemeData(FWnd, u"Header");
  RECT local{0, 0, w, h};
  if (theme)
    DrawThemeBackground(theme, dc, HP_HEADERITEM, HIS_NORMAL, &local, nullptr);
  else
    DrawEdge(dc, &local, EDGE_RAISED, BF_RECT | BF_SOFT | BF_MIDDLE);
  SelectObject(dc, ControlFont(FFont));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  PaintContent(dc, Index, local, false, theme);
  if (theme) CloseThemeData(theme);
  // The bitmap has to leave the DC before the image list reads it, since a bitmap can be selected
  // into one DC at a time. ImageList_Add copies the pixels, so bmp is deleted afterwards.
  SelectObject(dc, old);
  DeleteDC(dc);
  HIMAGELIST list = ImageList_Create(w, h, ILC_COLOR32, 1, 1);
  if (list) ImageList_Add(list, bmp, nullptr);
  DeleteObject(bmp);
  return list;
}

// ---- mouse ------------------------------------------------------------------------------

void THeader::SetHot(int Index) {
  if (Index == FHot) return;
  if (Valid(FHot)) {
    RECT r = ItemRect(FHot);
    InvalidateRect(FWnd, &r, FALSE);
  }
  FHot = Index;
  if (Valid(FHot)) {
    RECT r = ItemRect(FHot);
    InvalidateRect(FWnd, &r, FALSE);
  }
}

// Returns the position before which a drop at X would land, switching at the middle of each item.
// With widths 100 and 50, X 49 gives 0, X 50 gives 1 and X 125 gives 2, the end.
int THeader::DropPosition(int X) const {
  int x = 0;
  for (size_t pos = 0; pos < FOrder.size(); ++pos) {
    int w = std::max(0, FItems[static_cast<size_t>(FOrder[pos])].Width);
    if (X < x + w / 2) return static_cast<int>(pos);
    x += w;
  }
  return Count();
}

void THeader::ButtonDown(POINT P, bool Double) {
  UINT flags = 0;
  int i = HitTest(P, &flags);
  if (i < 0) return;
  if (flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) {
    if (Double) {
      NotifyHeader(HDN_DIVIDERDBLCLICKW, i, nullptr);
      return;
    }
    HDITEMW item;
    item.mask = HDI_WIDTH;
    item.cxy = FItems[static_cast<size_t>(i)].Width;
    // A nonzero answer keeps the divider where it is. The item is checked again afterwards, since
    // the parent's handler may have deleted it.
    if (NotifyHeader(HDN_BEGINTRACKW, i, &item)) return;
    if (!Valid(i)) return;
    FMode = TMode::Tracking;
    FModeItem = i;
    FOldWidth = FItems[static_cast<size_t>(i)].Width;
    RECT r = ItemRect(i);
    // Remembers how far from the edge the divider was caught, so the width does not jump at the
    // first move: an edge at 100 caught at 103 gives 3, and a move to 123 widens the item by 20.
    FGrab = P.x - r.right;
    SetCapture(FWnd);
    return;
  }
  if (Double) {
    NotifyHeader(HDN_ITEMDBLCLICKW, i, nullptr);
    return;
  }
  FFocused = i;
  if (!(Style() & (HDS_BUTTONS | HDS_DRAGDROP))) return;
  FMode = TMode::Pressed;
  FModeItem = i;
  FPressedInside = true;
  FDragRefused = false;
  FPress = P;
  SetCapture(FWnd);
  RECT r = ItemRect(i);
  InvalidateRect(FWnd, &r, FALSE);
}

void THeader::MouseMove(POINT P) {
  switch (FMode) {
    case TMode::Tracking: {
      RECT r = ItemRect(FModeItem);
      // Measured from the item's left edge and held at 0 when the pointer goes past it.
      int width = std::max(0, P.x - FGrab - r.left);
      HDITEMW item;
      item.mask = HDI_WIDTH;
      item.cxy = width;
      if (NotifyHeader(HDN_TRACKW, FModeItem, &item)) {
        // The parent asked to stop, which finishes the tracking as a release at this point would.
        ButtonUp(P);
        return;
      }
      if (FMode != TMode::Tracking) return;
      // With HDS_FULLDRAG the item changes during the drag; otherwise the new width is applied in
      // ButtonUp. The parent could edit item in HDN_TRACKW, and that edit is used here.
      if (Style() & HDS_FULLDRAG) Set(FModeItem, item, true);
      return;
    }
    case TMode::Pressed: {
      if ((Style() & HDS_DRAGDROP) && !FDragRefused && (std::abs(P.x - FPress.x) > GetSystemMetrics(SM_CXDRAG) ||
                                       std::abs(P.y - FPress.y) > GetSystemMetrics(SM_CYDRAG))) {
        HDITEMW item;
        item.mask = HDI_ORDER;
        item.iOrder = Position(FModeItem);
        // Asked once a press; a refusal leaves the press a click.
        FDragRefused = NotifyHeader(HDN_BEGINDRAG, FModeItem, &item) != 0;
        // The notification may have ended the press or removed the item, so both are tested before
        // the drag starts.
        if (!FDragRefused && FMode == TMode::Pressed && Valid(FModeItem)) {
          FMode = TMode::Dragging;
          RECT r = ItemRect(FModeItem);
          // Pressing at x 130 on an item that starts at 100 gives 30, the hot spot that keeps the
          // image under the pointer as it was caught.
          FDragGrab = FPress.x - r.left;
          if (HIMAGELIST img = CreateDragImage(FModeItem)) {
            if (ImageList_BeginDrag(img, 0, FDragGrab, FPress.y)) {
              RECT wr;
              GetWindowRect(FWnd, &wr);
              POINT o{0, 0};
              ClientToScreen(FWnd, &o);
              // ImageList_DragEnter counts from the window's corner and not the client area's, so
              // the width of the border is added. Taking y from the press makes the image slide
              // sideways only.
              ImageList_DragEnter(FWnd, P.x + (o.x - wr.left), FPress.y + (o.y - wr.top));
            }
            // ImageList_BeginDrag works from a temporary list of its own, so this one can go at
            // once.
            ImageList_Destroy(img);
          }
          InvalidateRect(FWnd, nullptr, FALSE);
          // The mode is Dragging now, so this call goes to that branch and sets the insertion mark
          // without waiting for another move.
          MouseMove(P);
          return;
        }
      }
      RECT r = ItemRect(FModeItem);
      bool inside = PtInRect(&r, P) != FALSE;
      if (inside != FPressedInside) {
        FPressedInside = inside;
        InvalidateRect(FWnd, &r, FALSE);
      }
      return;
    }
    case TMode::Dragging: {
      RECT wr;
      GetWindowRect(FWnd, &wr);
      POINT o{0, 0};
      ClientToScreen(FWnd, &o);
      ImageList_DragMove(P.x + (o.x - wr.left), FPress.y + (o.y - wr.top));
      int pos = DropPosition(P.x);
      if (pos != FHotDivider) {
        FHotDivider = pos;
        InvalidateRect(FWnd, nullptr, FALSE);
      }
      return;
    }
    case TMode::None: {
      UINT flags = 0;
      int i = HitTest(P, &flags);
      SetHot(flags & HHT_ONHEADER ? i : -1);
      // A TME_LEAVE request is used up by the WM_MOUSELEAVE it causes, so the first move after the
      // pointer returns has to ask again.
      if (!FTrackingMouse) {
        TRACKMOUSEEVENT t;
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = FWnd;
        FTrackingMouse = TrackMouseEvent(&t) != FALSE;
      }
      return;
    }
  }
}

// The common end of the gestures. The mode is cleared before ReleaseCapture because that call
// sends WM_CAPTURECHANGED straight back to Proc, which would otherwise run Cancel.
void THeader::EndMode() {
  TMode was = FMode;
  FMode = TMode::None;
  FModeItem = -1;
  FHotDivider = -1;
  if (was == TMode::Dragging) ImageList_EndDrag();
  InvalidateRect(FWnd, nullptr, FALSE);
  if (GetCapture() == FWnd) ReleaseCapture();
}

void THeader::ButtonUp(POINT P) {
  int i = FModeItem;
  switch (FMode) {
    case TMode::Tracking: {
      RECT r = ItemRect(i);
      HDITEMW item;
      item.mask = HDI_WIDTH;
      item.cxy = std::max(0, P.x - FGrab - r.left);
      // Cleared before the parent is told, so that a loss of capture inside its handler does not
      // restore the old width.
      FMode = TMode::None;
      NotifyHeader(HDN_ENDTRACKW, i, &item);
      // The parent may have changed the width it was told.
      if (Valid(i) && item.cxy != FItems[static_cast<size_t>(i)].Width) {
        HDITEMW w;
        w.mask = HDI_WIDTH;
        w.cxy = std::max(0, item.cxy);
        Set(i, w, true);
      }
      EndMode();
      return;
    }
    case TMode::Dragging: {
      int drop = DropPosition(P.x);
      int from = Position(i);
      // Dropping behind itself keeps the place.
      int to = drop > from ? drop - 1 : drop;
      // Ended here so that the image is gone while the parent handles HDN_ENDDRAG. With the mode
      // cleared as well, EndMode does not end the drag a second time.
      ImageList_EndDrag();
      FMode = TMode::None;
      FHotDivider = -1;
      HDITEMW item;
      item.mask = HDI_ORDER;
      item.iOrder = to;
      if (!NotifyHeader(HDN_ENDDRAG, i, &item) && Valid(i) && to != from && to >= 0 && to < Count()) {
        FOrder.erase(FOrder.begin() + from);
        FOrder.insert(FOrder.begin() + to, i);
      }
      EndMode();
      return;
    }
    case TMode::Pressed: {
      bool click = FPressedInside;
      // The gesture is over and the capture released before the parent hears of the click, so its
      // handler can delete items or open a window of its own.
      EndMode();
      if (click && Valid(i)) NotifyHeader(HDN_ITEMCLICKW, i, nullptr, 0);
      return;
    }
    case TMode::None:
      return;
  }
}

// Abandons the gesture. A width changed during tracking is put back through Set, with the usual
// notifications, and the mode is cleared first so that they do not lead back here.
void THeader::Cancel() {
  if (FMode == TMode::Tracking && Valid(FModeItem) && FItems[static_cast<size_t>(FModeItem)].Width != FOldWidth) {
    HDITEMW w;
    w.mask = HDI_WIDTH;
    w.cxy = FOldWidth;
    int i = FModeItem;
    FMode = TMode::None;
    Set(i, w, true);
  }
  EndMode();
}

// ---- messages ---------------------------------------------------------------------------

LRESULT THeader::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  LRESULT common;
  if (FNotifier.HandleCommon(Msg, WParam, LParam, common)) return common;
  switch (Msg) {
    case WM_CREATE:
      FNotifier.Bind(FWnd, reinterpret_cast<CREATESTRUCTW*>(LParam)->hwndParent);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      TPaintScope paint(FWnd, WParam);
      Paint(paint.DC(), paint.Rect());
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      FFont = reinterpret_cast<HFONT>(WParam);
      if (LParam) InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_SIZE:
    case WM_ENABLE:
    case WM_STYLECHANGED:
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // The GET_X_LPARAM macros keep the sign, which a captured mouse needs: 5 pixels left of the
      // window is -5, where LOWORD would give 65531.
      ButtonDown(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)}, Msg == WM_LBUTTONDBLCLK);
      return 0;
    case WM_MOUSEMOVE:
      MouseMove(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)});
      return 0;
    case WM_LBUTTONUP:
      ButtonUp(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)});
      return 0;
    case WM_MOUSELEAVE:
      FTrackingMouse = false;
      SetHot(-1);
      return 0;
    case WM_RBUTTONUP: {
      // A nonzero answer means the parent has dealt with the click. Otherwise WM_CONTEXTMENU
      // follows, which carries screen coordinates.
      if (FNotifier.Notify(NM_RCLICK)) return 0;
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      ClientToScreen(FWnd, &p);
      SendMessageW(FWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(FWnd), MAKELONG(p.x, p.y));
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the mouse in the middle of a gesture ends it unchanged.
      if (FMode != TMode::None && reinterpret_cast<HWND>(LParam) != FWnd) Cancel();
      return 0;
    case WM_KEYDOWN:
      if (WParam == VK_ESCAPE && FMode != TMode::None) {
        Cancel();
        return 0;
      }
      break;
    case WM_CANCELMODE:
      if (FMode != TMode::None) Cancel();
      return 0;
    case WM_SETCURSOR: {
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(FWnd, &p);
      UINT flags = 0;
      HitTest(p, &flags);
      // Returning TRUE keeps the sizing cursor; over the rest of the header DefWindowProcW chooses
      // it.
      if (FMode == TMode::Tracking || (flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN))) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_SIZEWE)));
        return TRUE;
      }
      break;
    }

    case HDM_GETITEMCOUNT:
      return Count();
    case HDM_INSERTITEMW:
      return LParam ? Insert(static_cast<int>(WParam), *reinterpret_cast<const HDITEMW*>(LParam)) : -1;
    case HDM_DELETEITEM:
      return Delete(static_cast<int>(WParam));
    case HDM_GETITEMW:
      return LParam ? Get(static_cast<int>(WParam), *reinterpret_cast<HDITEMW*>(LParam)) : FALSE;
    case HDM_SETITEMW:
      return LParam ? Set(static_cast<int>(WParam), *reinterpret_cast<const HDITEMW*>(LParam), true) : FALSE;
    case HDM_LAYOUT: {
      auto* l = reinterpret_cast<HDLAYOUT*>(LParam);
      if (!l || !l->prc || !l->pwpos) return FALSE;
      // A hidden header takes no height even if the caller proposes one.
      int h = (Style() & HDS_HIDDEN) ? 0 : l->pwpos->cy > 0 ? l->pwpos->cy : Height();
      l->pwpos->hwnd = FWnd;
      l->pwpos->hwndInsertAfter = nullptr;
      l->pwpos->x = l->prc->left;
      l->pwpos->y = l->prc->top;
      l->pwpos->cx = l->prc->right - l->prc->left;
      l->pwpos->cy = h;
      l->pwpos->flags = SWP_NOZORDER | SWP_NOACTIVATE;
      // Leaves the caller the area below the header: a prc of 0 to 200 and a height of 24 give a
      // top of 24. The window itself is not moved here.
      l->prc->top += h;
      return TRUE;
    }
    case HDM_HITTEST: {
      auto* h = reinterpret_cast<HDHITTESTINFO*>(LParam);
      if (!h) return -1;
      h->iItem = HitTest(h->pt, &h->flags);
      return h->iItem;
    }
    case HDM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      int i = static_cast<int>(WParam);
      if (!r || !Valid(i)) return FALSE;
      *r = ItemRect(i);
      return TRUE;
    }
    case HDM_SETIMAGELIST: {
      HIMAGELIST& slot = WParam == HDSIL_STATE ? FStateImages : FImages;
      HIMAGELIST old = slot;
      slot = reinterpret_cast<HIMAGELIST>(LParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case HDM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(WParam == HDSIL_STATE ? FStateImages : FImages);
    case HDM_ORDERTOINDEX: {
      int pos = static_cast<int>(WParam);
      return pos >= 0 && pos < Count() ? FOrder[static_cast<size_t>(pos)] : -1;
    }
    case HDM_GETORDERARRAY: {
      auto* a = reinterpret_cast<int*>(LParam);
      // WParam is the capacity of the caller's array, so a larger one is accepted.
      if (!a || static_cast<int>(WParam) < Count()) return FALSE;
      std::copy(FOrder.begin(), FOrder.end(), a);
      return TRUE;
    }
    case HDM_SETORDERARRAY: {
      auto* a = reinterpret_cast<const int*>(LParam);
      if (!a || static_cast<int>(WParam) != Count()) return FALSE;
      // Takes the array only if it is a permutation, since other code indexes FItems with it. {2,
      // 0, 2} sorts to {0, 2, 2} and fails at the second place.
      std::vector<int> order(a, a + Count()), check = order;
      std::sort(check.begin(), check.end());
      for (int i = 0; i < Count(); ++i)
        if (check[static_cast<size_t>(i)] != i) return FALSE;
      FOrder = order;
      InvalidateRect(FWnd, nullptr, TRUE);
      return TRUE;
    }
    case HDM_SETHOTDIVIDER: {
      int pos = static_cast<int>(LParam);
      // With WParam set, LParam holds a point whose x is turned into a position; otherwise it is
      // the position itself, and -1 removes the mark.
      if (WParam) pos = DropPosition(GET_X_LPARAM(LParam));
      FHotDivider = pos;
      InvalidateRect(FWnd, nullptr, FALSE);
      return pos;
    }
    case HDM_CREATEDRAGIMAGE:
      return reinterpret_cast<LRESULT>(CreateDragImage(static_cast<int>(WParam)));
    case HDM_SETBITMAPMARGIN: {
      int old = FBitmapMargin;
      FBitmapMargin = static_cast<int>(WParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return old;
    }
    case HDM_GETBITMAPMARGIN:
      return FBitmapMargin > 0 ? FBitmapMargin : 3 * GetSystemMetrics(SM_CXEDGE);
    case HDM_GETFOCUSEDITEM:
      return FFocused;
    case HDM_SETFOCUSEDITEM:
      if (!Valid(static_cast<int>(LParam))) return FALSE;
      FFocused = static_cast<int>(LParam);
      InvalidateRect(FWnd, nullptr, FALSE);
      return TRUE;
    default:
      break;
  }
  return DefWindowProcW(FWnd, Msg, WParam, LParam);
}

// CS_DBLCLKS is what makes Windows send WM_LBUTTONDBLCLK; without it ButtonDown would see two
// plain presses.
TControlClass gHeaderClass(ObjectWindowClass<THeader>(WC_HEADER, CS_DBLCLKS), ICC_LISTVIEW_CLASSES);

}  // namespace
