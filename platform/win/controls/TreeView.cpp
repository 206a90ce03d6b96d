/*
 * Implements the tree view window class: a tree of linked items is flattened into a list of shown
 * rows, and painting, hit tests, scrolling and keys work on those rows. Messages enter at
 * TreeViewProc, which takes the TTree from the window's extra bytes and hands them to its Proc.
 * Changes to the tree's shape mark the rows dirty, and EnsureRows rebuilds them before they are
 * used again. Notifications can make the parent delete items or the window itself, so code after
 * such a call relies on Dead and Alive to tell what may still be touched. Drawing uses the theme
 * renderers registered at start-up or, without a theme, plain GDI.
 */
#include "platform/win/controls/TreeView.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/UxTheme.h"

namespace {

constexpr UINT_PTR kEditTimer = 1;
constexpr int kDefaultIndent = 19;
constexpr int kLabelPad = 2;
constexpr int kCheckWidth = 16;
constexpr int kMaxText = 1 << 16;  // a label longer than this is cut

// ---- the themed looks -------------------------------------------------------------------------------
// The standard look: the glyph is a small shaded box with + or -, rows keep
// the system's highlight.  The explorer look: triangles for glyphs (an
// outline pointing right while closed, a filled one pointing down-right while
// open) and light blue rows.
class TTreeRenderer : public fotctl::TThemeRenderer {
public:
  explicit TTreeRenderer(bool Explorer) : FExplorer(Explorer) {}
  // The result tells whether this renderer drew the part. In the standard look a row
  // (TVP_TREEITEM) is refused here and is not Defined either, which makes PaintRow fall back to
  // the system highlight colours.
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    if (Part == TVP_GLYPH || Part == TVP_HOTGLYPH) {
      Glyph(DC, Part == TVP_HOTGLYPH, State == GLPS_OPENED, R);
      return true;
    }
    if (Part == TVP_TREEITEM && FExplorer) {
      Row(DC, State, R);
      return true;
    }
    return false;
  }
  bool PartSize(int Part, int, SIZE& S) override {
    if (Part != TVP_GLYPH && Part != TVP_HOTGLYPH) return false;
    S = FExplorer ? SIZE{16, 16} : SIZE{9, 9};
    return true;
  }
  // PaintRow and PaintButton ask this before they pick a part, so it has to agree with what Draw
  // really paints in each of the two looks: rows and hot glyphs count as defined in the explorer
  // look alone.
  bool Defined(int Part, int) override {
    return Part == TVP_GLYPH || (FExplorer && (Part == TVP_HOTGLYPH || Part == TVP_TREEITEM));
  }

private:
  void Glyph(HDC DC, bool Hot, bool Open, const RECT& R) {
    // Both shapes are placed around the centre of R, not stretched to it. A rectangle from 0 to 19
    // gives the centre 9 after integer division.
    int cx = (R.left + R.right) / 2, cy = (R.top + R.bottom) / 2;
    if (FExplorer) {
      COLORREF edge = Hot ? RGB(28, 196, 247) : Open ? RGB(38, 38, 38) : RGB(166, 166, 166);
      HPEN pen = CreatePen(PS_SOLID, 1, edge);
      HBRUSH fill = Open ? CreateSolidBrush(Hot ? RGB(130, 223, 251) : RGB(89, 89, 89)) : nullptr;
      HGDIOBJ op = SelectObject(DC, pen);
      // A closed triangle gets the null brush, so that its inside shows the row behind it. The old
      // pen and brush are put back before the new ones are deleted, because a GDI object must not
      // be deleted while it is selected.
      HGDIOBJ ob = SelectObject(DC, fill ? static_cast<HGDIOBJ>(fill) : GetStockObject(NULL_BRUSH));
      if (Open) {
        POINT pts[3] = {{cx + 3, cy - 3}, {cx + 3, cy + 3}, {cx - 3, cy + 3}};
        Polygon(DC, pts, 3);
      } else {
        POINT pts[3] = {{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}};
        Polygon(DC, pts, 3);
      }
      SelectObject(DC, ob);
      SelectObject(DC, op);
      DeleteObject(pen);
      if (fill) DeleteObject(fill);
      return;
    }
    // Right and bottom edges are exclusive, so this box is 9 pixels wide and high, the size
    // PartSize reports for the standard look. The bar of the sign is 5 pixels long with the centre
    // pixel in its middle.
    RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
    fotctl::FillGradient(DC, box, RGB(255, 255, 255), Hot ? RGB(205, 232, 250) : RGB(214, 214, 214));
    fotctl::FrameSolid(DC, box, RGB(142, 143, 143));
    RECT bar{cx - 2, cy, cx + 3, cy + 1};
    fotctl::FillSolid(DC, bar, RGB(0, 0, 0));
    // The upright stroke turns the minus into a plus, so it is drawn for a closed item only.
    if (!Open) {
      RECT up{cx, cy - 2, cx + 1, cy + 3};
      fotctl::FillSolid(DC, up, RGB(0, 0, 0));
    }
  }
  static void Row(HDC DC, int State, const RECT& R) {
    struct TLook {
      COLORREF Top, Bottom, Border;
    };
    static const TLook looks[] = {
        {RGB(232, 244, 253), RGB(220, 238, 252), RGB(184, 214, 251)},  // hot
        {RGB(220, 235, 252), RGB(193, 219, 252), RGB(125, 162, 206)},  // selected
        {RGB(248, 248, 248), RGB(229, 229, 229), RGB(217, 217, 217)},  // selected, without the focus
        {RGB(211, 230, 252), RGB(183, 212, 249), RGB(102, 147, 201)},  // hot and selected
    };
    // The four states looked up here are the ones PaintRow asks for. Another state finds no look
    // and leaves the row unpainted.
    const TLook* l = State == TREIS_HOT ? &looks[0] : State == TREIS_SELECTED ? &looks[1]
                     : State == TREIS_SELECTEDNOTFOCUS ? &looks[2] : State == TREIS_HOTSELECTED ? &looks[3] : nullptr;
    if (!l) return;
    fotctl::FillGradient(DC, R, l->Top, l->Bottom);
    fotctl::FrameSolid(DC, R, l->Border);
  }
  bool FExplorer;
};

// The value itself is not needed; its initializer registers the two looks while the program
// starts. The renderers are function statics, so the pointers handed over stay valid after the
// lambda has returned.
[[maybe_unused]] const bool kRenderersRegistered = [] {
  static TTreeRenderer standard(false), explorer(true);
  fotctl::RegisterThemeRenderer(u"TreeView", &standard);
  fotctl::RegisterThemeRenderer(u"Explorer::TreeView", &explorer);
  return true;
}();

// One node of the tree, doubly linked among its siblings and holding its first and last child. Its
// address is also the HTREEITEM the program sees, so a node must not move in memory while it
// lives.
struct TItem {
  TItem* Parent = nullptr;
  TItem* First = nullptr;
  TItem* Last = nullptr;
  TItem* Next = nullptr;
  TItem* Prev = nullptr;
  WideString Text;
  bool TextCallback = false;
  // Image and SelImage may hold I_IMAGECALLBACK and Children may hold I_CHILDRENCALLBACK, which
  // means that the parent is asked through DispInfo when the value is needed. Integral is the
  // item's height in units of the common row height, at least 1.
  int Image = 0, SelImage = 0, Children = 0, Integral = 1;
  UINT State = 0;
  LPARAM Param = 0;
  // The root has -1, so that top-level items come out as 0 when Link adds one to the parent's
  // level.
  int Level = -1;
  int Row = -1;        // its row while shown, -1 while a collapsed item hides it
  int TextWidth = -1;  // measured label text, -1 until measured
};

HTREEITEM H(TItem* I) { return reinterpret_cast<HTREEITEM>(I); }

// The geometry of one row (client coordinates).
struct TRowRects {
  RECT Row;
  RECT Button;  // the column of the button and the lines (may be empty)
  RECT State;   // the state image or check box (may be empty)
  RECT Icon;    // the normal image (may be empty)
  RECT Label;
};

// The state of one tree view window. It is created on WM_NCCREATE and freed by TreeViewProc, at
// once on WM_NCDESTROY or, when a call is still running, after the outermost one returns.
class TTree {
public:
  explicit TTree(HWND Wnd, HWND Parent) : Wnd(Wnd) {
    Notifier.Bind(Wnd, Parent);
    Root.Level = -1;
    // The root counts as open and is not itself in Live or Rows. Its children are therefore the
    // first rows, with no special case in Insert's test for a shown parent.
    Root.State = TVIS_EXPANDED;
    Font = fotctl::ControlFont(nullptr);
    // At this point there are no items and ItemHeight is 0, so this creates the check box images
    // if the style asks for them but does not measure a height yet.
    UpdateCheckBoxes();
  }
  ~TTree() {
    FreeItems(&Root);
    // A state list set by the program is not freed here; the control owns just the list it drew
    // for its check boxes. The normal image list is left alone as well.
    if (OwnState) ImageList_Destroy(State);
    if (BoldFont) DeleteObject(BoldFont);
  }

  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

  HWND Wnd;
  fotctl::TNotifier Notifier;
  // A notification may destroy the window: the state then lives on until the
  // outermost call returns.
  int Depth = 0;
  // Set on WM_NCDESTROY while Depth is above 0. After a call that may reach the parent, this has
  // to be read before the window is used again.
  bool Dead = false;

private:
  // ---- model ------------------------------------------------------------------------------
  TItem Root;
  // Holds the address of each item in the tree, without the root. A handle is looked up here
  // before it is dereferenced, so that a stale or foreign one is refused without reading its
  // memory.
  std::unordered_set<TItem*> Live;
  TItem* Selected = nullptr;
  TItem* Drop = nullptr;
  TItem* Hot = nullptr;
  TItem* Mark = nullptr;  // the insert mark's item
  bool MarkAfter = false;
  TItem* Editing = nullptr;
  TItem* EditPending = nullptr;  // a click on the selected label starts editing after a pause
  // The shown items from top to bottom, including those scrolled out of view. An item's Row is its
  // index here, which makes going from item to row and back a direct lookup.
  std::vector<TItem*> Rows;
  std::vector<int> RowTop;  // the top of each row from the first, and the total at the end
  bool RowsDirty = true;
  // This is an index into Rows, not a pixel position, so vertical scrolling moves by whole rows.
  int Top = 0;      // the first row shown
  int XOffset = 0;  // pixels scrolled to the right
  int ContentWidth = 0;
  // ---- look ---------------------------------------------------------------------------------
  int Indent = kDefaultIndent;
  // Stays 0 until the first insert, a new font, an image list or a height message sets it.
  // Height() answers 16 in the meantime.
  int ItemHeight = 0;
  // True while the program has fixed the height; HeightChanged then keeps ItemHeight instead of
  // computing it from the font and the images.
  bool HeightSet = false;
  HFONT Font = nullptr;
  HFONT BoldFont = nullptr;
  HIMAGELIST Normal = nullptr;
  HIMAGELIST State = nullptr;
  bool OwnState = false;  // the check boxes' list, ours to draw and free
  // CLR_NONE for Bk and TextColor means that the parent's colours are used, and CLR_DEFAULT for
  // the other two means a system colour chosen while painting.
  COLORREF Bk = CLR_NONE, TextColor = CLR_NONE, LineColor = CLR_DEFAULT, MarkColor = CLR_DEFAULT;
  DWORD ExStyle = 0;
  bool Focused = false;
  fotctl::TTypeAhead Search;
  // A copy is kept because Select resets Search. TVM_GETISEARCHSTRINGW answers from this copy and
  // uses SearchTime to tell when it has run out.
  WideString SearchText;  // what the search looks for now
  DWORD SearchTime = 0;
  fotctl::TLabelEditor Editor;

  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)); }
  bool Has(DWORD S) const { return (Style() & S) != 0; }
  // Compares addresses and does not read the item, so it may be called with a pointer to one
  // already freed. The root counts as alive; null does not.
  bool Alive(TItem* I) const { return I && (I == &Root || Live.count(I)); }
  // Turns a handle from a message into an item, or null if it is not one of this tree's. The root
  // is not in Live, so messages that accept TVI_ROOT or null have to handle those first, as
  // ParentOf does.
  TItem* ItemOf(HTREEITEM Handle) const {
    auto* i = reinterpret_cast<TItem*>(Handle);
    return Live.count(i) ? i : nullptr;
  }
  // A parent named by a message: TVI_ROOT and null are the root.
  TItem* ParentOf(HTREEITEM Handle) const {
    if (!Handle || Handle == TVI_ROOT) return const_cast<TItem*>(&Root);
    return ItemOf(Handle);
  }

  // Sends a notification and returns the parent's answer. The parent may delete items or destroy
  // the window before this returns, so callers check Dead and Alive before they go on with an
  // item.
  LRESULT Note(UINT Code, NMHDR* Hdr = nullptr) {
    NMHDR plain;
    return Notifier.Notify(Code, Hdr ? Hdr : &plain);
  }

  // ---- rows ---------------------------------------------------------------------------------
  void Invalidate() { InvalidateRect(Wnd, nullptr, TRUE); }
  // Marks the rows as out of date and leaves the rebuilding to the next EnsureRows. A thousand
  // inserts in a row therefore cost one walk through the tree and not a thousand.
  void RowsChanged() {
    RowsDirty = true;
    Invalidate();
  }
  // Forgets the rows (before their items may go).
  void ClearRows() {
    for (TItem* r : Rows) r->Row = -1;
    Rows.clear();
    RowTop.clear();
    RowsDirty = true;
  }
  // Rebuilds Rows, RowTop and each shown item's Row if the tree has changed. With a height of 20
  // and three items of which the second has Integral 2, RowTop becomes 0, 20, 60, 80: one entry
  // more than there are rows.
  void EnsureRows() {
    if (!RowsDirty) return;
    ClearRows();
    // Has to be cleared before the end of the rebuild, because UpdateScrollBars returns at once
    // while the rows are dirty.
    RowsDirty = false;
    int y = 0;
    // Depth first through the expanded items, without recursion.
    TItem* i = Root.First;
    while (i) {
      i->Row = static_cast<int>(Rows.size());
      Rows.push_back(i);
      RowTop.push_back(y);
      y += Height() * std::max(1, i->Integral);
      // An item can be marked expanded and have no children, for instance after they were deleted,
      // so the first child is tested too.
      if ((i->State & TVIS_EXPANDED) && i->First) {
        i = i->First;
        continue;
      }
      while (i && !i->Next) i = i->Parent == &Root ? nullptr : i->Parent;
      // The loop above climbed until it met an item with a next sibling. If it reached the top
      // level without finding one, i is null and the walk is over.
      if (i) i = i->Next;
    }
    // The closing total lets RowHeight and MaxTop read the entry after the last row without a
    // special case.
    RowTop.push_back(y);
    // Rows may have gone since the last build, so Top is pulled back into range. With no rows at
    // all it becomes 0, where RowTop still has its one entry.
    Top = std::clamp(Top, 0, std::max(0, static_cast<int>(Rows.size()) - 1));
    UpdateScrollBars();
  }
  // Only while the rows are built.
  int RowY(int Row) const { return RowTop[static_cast<size_t>(Row)] - RowTop[static_cast<size_t>(Top)]; }
  int RowHeight(int Row) const {
    return RowTop[static_cast<size_t>(Row) + 1] - RowTop[static_cast<size_t>(Row)];
  }
  RECT Client() const {
    RECT r;
    GetClientRect(Wnd, &r);
    return r;
  }
  // Rows wholly inside the client area from Top.
  int VisibleCount() {
    EnsureRows();
    RECT c = Client();
    int n = 0;
    for (size_t r = static_cast<size_t>(Top); r < Rows.size(); ++r) {
      if (RowY(static_cast<int>(r)) + RowHeight(static_cast<int>(r)) > c.bottom) break;
      ++n;
    }
    return n;
  }

  // ---- measures -----------------------------------------------------------------------------
  int FontHeight() const {
    HDC dc = GetDC(Wnd);
    HGDIOBJ old = SelectObject(dc, Font);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(Wnd, dc);
    return tm.tmHeight;
  }
  // The height used while the program sets none: the font's height plus 3, raised to fit the
  // images and made even unless TVS_NONEVENHEIGHT is set. A font height of 16 with 16-pixel images
  // gives 19 and then 20.
  int DefaultHeight() const {
    int h = FontHeight() + 3;
    int cx, cy;
    if (Normal && ImageList_GetIconSize(Normal, &cx, &cy)) h = std::max(h, cy);
    if (StateList() && ImageList_GetIconSize(StateList(), &cx, &cy)) h = std::max(h, cy);
    else if (CheckBoxes()) h = std::max(h, 16);
    if ((h & 1) && !Has(TVS_NONEVENHEIGHT)) ++h;
    return h;
  }
  int Height() const { return ItemHeight > 0 ? ItemHeight : 16; }
  // To be called when the font, the images or the fixed height change. It marks the rows dirty
  // because RowTop was computed from the old height.
  void HeightChanged() {
    if (!HeightSet) ItemHeight = DefaultHeight();
    RowsChanged();
  }
  // The bold font is made from Font on first use and kept. WM_SETFONT deletes it, so that the next
  // bold item gets one that matches the new font. If it cannot be created, bold items use the
  // plain font.
  HFONT BoldOf() {
    if (!BoldFont) {
      LOGFONTW lf{};
      GetObjectW(Font, sizeof(lf), &lf);
      lf.lfWeight = FW_BOLD;
      BoldFont = CreateFontIndirectW(&lf);
    }
    return BoldFont ? BoldFont : Font;
  }
  HFONT FontOf(const TItem* I) { return (I->State & TVIS_BOLD) ? BoldOf() : Font; }
  bool CheckBoxes() const { return Has(TVS_CHECKBOXES); }
  // The state images in use: a list the program gave, else our check boxes.
  HIMAGELIST StateList() const { return State; }
  int StateWidth() const {
    if (!State) return 0;
    if (OwnState) return kCheckWidth;
    int cx = 0, cy = 0;
    ImageList_GetIconSize(State, &cx, &cy);
    return cx;
  }
  int IconWidth() const {
    int cx = 0, cy = 0;
    if (Normal) ImageList_GetIconSize(Normal, &cx, &cy);
    return cx;
  }
  // Tells whether top-level items get a column for lines and buttons. It takes TVS_LINESATROOT
  // together with at least one of lines and buttons, since Has is true when any of the given bits
  // is set.
  bool RootLines() const { return Has(TVS_LINESATROOT) && Has(TVS_HASLINES | TVS_HASBUTTONS); }
  // Items that show a button: children, or the program saying there are.
  bool HasChildren(TItem* I) {
    if (I->First) return true;
    if (I->Children == I_CHILDRENCALLBACK) {
      TVITEMW it;
      DispInfo(I, TVIF_CHILDREN, it);
      return Alive(I) && it.cChildren != 0;
    }
    return I->Children != 0;
  }
  // Returns the stored label or asks the parent for it. In the second case the item may be gone on
  // return, so callers test Alive before they use it again.
  WideString TextOf(TItem* I) {
    if (!I->TextCallback) return I->Text;
    TVITEMW it;
    WideString got = DispInfo(I, TVIF_TEXT, it);
    return got;
  }
  int TextWidth(TItem* I) {
    // A label the parent supplies is measured on each call, because its text can change without
    // the control hearing of it. A stored label keeps its width until Assign, a new font or an
    // edit resets it to -1.
    if (I->TextWidth >= 0 && !I->TextCallback) return I->TextWidth;
    WideString t = TextOf(I);
    if (!Alive(I)) return 0;
    HDC dc = GetDC(Wnd);
    HGDIOBJ old = SelectObject(dc, FontOf(I));
    SIZE sz{0, 0};
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &sz);
    SelectObject(dc, old);
    ReleaseDC(Wnd, dc);
    I->TextWidth = sz.cx;
    return sz.cx;
  }
  // Lays out one row from left to right: button column, state image, icon, label. The rows must be
  // built and the item must be shown, as its Row is used as an index. Measuring the label can call
  // the parent, so the item has to be checked with Alive afterwards.
  TRowRects RectsOf(TItem* I) {
    TRowRects r;
    int y = RowY(I->Row), h = RowHeight(I->Row);
    RECT c = Client();
    r.Row = RECT{0, y, c.right, y + h};
    // With an indent of 19 and no lines at the root, a level 1 item has x at 19 and its button
    // column from 0 to 19. With root lines each level moves one column to the right, so level 0
    // gets that place.
    int x = Indent * (I->Level + (RootLines() ? 1 : 0)) - XOffset;
    if (I->Level > 0 || RootLines()) r.Button = RECT{x - Indent, y, x, y + h};
    else r.Button = RECT{x, y, x, y + h};
    int sw = StateWidth();
    UINT si = STATEIMAGEMASKTOINDEX(I->State);
    // In a list set by the program, index 0 means no state image and the icon moves up to take its
    // place. The control's own check boxes keep their column even then.
    if (sw && (si || OwnState)) {
      r.State = RECT{x, y, x + sw, y + h};
      x += sw;
    } else {
      r.State = RECT{x, y, x, y + h};
    }
    int iw = IconWidth();
    if (iw) {
      r.Icon = RECT{x, y, x + iw, y + h};
      x += iw + 1;
    } else {
      r.Icon = RECT{x, y, x, y + h};
    }
    r.Label = RECT{x, y, x + TextWidth(I) + 2 * kLabelPad, y + h};
    return r;
  }

  // ---- notification records -------------------------------------------------------------------
  void Describe(TItem* I, TVITEMW& It) {
    It = TVITEMW();
    if (!I) return;
    It.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    It.hItem = H(I);
    It.state = I->State;
    It.stateMask = 0xFFFF;
    It.lParam = I->Param;
    It.iImage = I->Image;
    It.iSelectedImage = I->SelImage;
    It.cChildren = I->Children;
  }
  LRESULT NoteTree(UINT Code, UINT Action, TItem* Old, TItem* New, POINT Drag = POINT{}) {
    NMTREEVIEWW n;
    n.action = Action;
    Describe(Old, n.itemOld);
    Describe(New, n.itemNew);
    n.ptDrag = Drag;
    return Note(Code, &n.hdr);
  }
  // Asks the parent for what the item leaves to it (TVN_GETDISPINFO); the
  // text comes back as the answer, the rest in It.
  WideString DispInfo(TItem* I, UINT Mask, TVITEMW& It) {
    // The record first describes the item as it stands; then the mask is cut down to what is asked
    // for, plus the handle, the param and the state that let the parent recognise the item.
    NMTVDISPINFOW d;
    Describe(I, d.item);
    d.item.mask = Mask | TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    WideChar buf[260] = {};
    if (Mask & TVIF_TEXT) {
      d.item.pszText = buf;
      d.item.cchTextMax = 260;
    }
    Note(TVN_GETDISPINFOW, &d.hdr);
    It = d.item;
    WideString text;
    // The parent may have filled the buffer or put its own pointer into pszText, so the text is
    // read through the pointer that came back and not from buf. A null or a callback marker gives
    // an empty text.
    if ((Mask & TVIF_TEXT) && d.item.pszText && d.item.pszText != LPSTR_TEXTCALLBACKW) {
      const WideChar* p = d.item.pszText;
      size_t n = 0;
      // A buffer of ours is bounded; one of the parent's ends with its zero.
      size_t limit = p == buf ? 259 : static_cast<size_t>(kMaxText);
      while (n < limit && p[n]) ++n;
      text.assign(p, n);
    }
    // The answer is returned even if the item has gone, but nothing is written into it.
    if (!Alive(I)) return text;
    // TVIF_DI_SETITEM asks the control to keep the answer. It replaces a field only if that field
    // still holds its callback marker, so a value the handler set by a message in the meantime is
    // not overwritten.
    if (d.item.mask & TVIF_DI_SETITEM) {
      if ((Mask & TVIF_TEXT) && I->TextCallback) {
        I->Text = text;
        I->TextCallback = false;
        I->TextWidth = -1;
      }
      if ((Mask & TVIF_IMAGE) && I->Image == I_IMAGECALLBACK) I->Image = d.item.iImage;
      if ((Mask & TVIF_SELECTEDIMAGE) && I->SelImage == I_IMAGECALLBACK) I->SelImage = d.item.iSelectedImage;
      if ((Mask & TVIF_CHILDREN) && I->Children == I_CHILDRENCALLBACK) I->Children = d.item.cChildren;
    }
    return text;
  }

  // ---- items --------------------------------------------------------------------------------
  void Link(TItem* Parent, TItem* After, TItem* I) {
    I->Parent = Parent;
    I->Level = Parent->Level + 1;
    if (!After) {
      I->Next = Parent->First;
      if (Parent->First) Parent->First->Prev = I;
      Parent->First = I;
      if (!Parent->Last) Parent->Last = I;
    } else {
      I->Prev = After;
      I->Next = After->Next;
      if (After->Next) After->Next->Prev = I;
      After->Next = I;
      if (Parent->Last == After) Parent->Last = I;
    }
  }
  // Takes the item out of its parent's list and keeps its children attached, so the whole branch
  // leaves the tree at once. Parent stays set, and the rows and Live are left for the caller to
  // update.
  void Unlink(TItem* I) {
    TItem* p = I->Parent;
    if (I->Prev) I->Prev->Next = I->Next;
    else p->First = I->Next;
    if (I->Next) I->Next->Prev = I->Prev;
    else p->Last = I->Prev;
    I->Prev = I->Next = nullptr;
  }
  void SetLevels(TItem* I) {
    for (TItem* c = I->First; c; c = c->Next) {
      c->Level = I->Level + 1;
      SetLevels(c);
    }
  }
  // Compares the upper-case forms code unit by code unit, not by the rules of a language. Labels
  // left to the parent are asked for on each comparison.
  int CompareText(TItem* A, TItem* B) {
    WideString a = WideUpperCase(TextOf(A)), b = WideUpperCase(TextOf(B));
    return a.compare(b);
  }
  // Integral: the item's height in rows when the record is a TVITEMEXW.
  void Assign(TItem* I, const TVITEMW& It, const int* Integral) {
    if (It.mask & TVIF_TEXT) {
      if (It.pszText == LPSTR_TEXTCALLBACKW) {
        I->TextCallback = true;
        I->Text.clear();
      } else {
        I->TextCallback = false;
        I->Text.clear();
        if (It.pszText) {
          size_t n = 0;
          while (n < static_cast<size_t>(kMaxText) && It.pszText[n]) ++n;
          I->Text.assign(It.pszText, n);
        }
      }
      I->TextWidth = -1;
    }
    if (It.mask & TVIF_IMAGE) I->Image = It.iImage;
    if (It.mask & TVIF_SELECTEDIMAGE) I->SelImage = It.iSelectedImage;
    if (It.mask & TVIF_PARAM) I->Param = It.lParam;
    if (It.mask & TVIF_CHILDREN) I->Children = It.cChildren;
    if ((It.mask & TVIF_INTEGRAL) && Integral) I->Integral = std::max(1, *Integral);
    if (It.mask & TVIF_STATE) {
      UINT m = It.stateMask;
      UINT old = I->State;
      // Bits outside stateMask keep their value. State 0x1020 (first state image, expanded) with
      // mask and state 0x0010 becomes 0x1030: bold is added and the rest stays. Bold text is
      // wider, so the measured width is dropped then.
      I->State = (I->State & ~m) | (It.state & m);
      if ((old ^ I->State) & TVIS_BOLD) I->TextWidth = -1;
    }
  }
  // Creates an item and links it in. An unknown parent handle gives null and creates nothing,
  // while an unknown hInsertAfter places the item last.
  TItem* Insert(const TVINSERTSTRUCTW* Ins) {
    if (!Ins) return nullptr;
    TItem* parent = ParentOf(Ins->hParent);
    if (!parent) return nullptr;
    TItem* after = parent->Last;
    if (Ins->hInsertAfter == TVI_FIRST) {
      after = nullptr;
    } else if (Ins->hInsertAfter == TVI_LAST || !Ins->hInsertAfter || Ins->hInsertAfter == TVI_ROOT) {
      after = parent->Last;
    } else if (Ins->hInsertAfter != TVI_SORT) {
      after = ItemOf(Ins->hInsertAfter);
      // An item of another parent places the new one last.
      if (!after || after->Parent != parent) after = parent->Last;
    }
    auto* i = new TItem;
    Assign(i, Ins->item, &Ins->itemex.iIntegral);
    // With our own check boxes a new item starts unchecked, image 1, unless the caller's stateMask
    // covers the state image bits and so decides it.
    if (CheckBoxes() && OwnState && !(Ins->item.mask & TVIF_STATE && (Ins->item.stateMask & TVIS_STATEIMAGEMASK)))
      i->State = (i->State & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(1);
    // The control keeps these states itself.
    i->State &= ~(TVIS_SELECTED | TVIS_DROPHILITED);
    // Finds the last sibling that does not sort after the new item. Among B, D and F a second D
    // goes between D and F, behind the equal one. The search stops at the first larger label, so
    // it relies on the siblings being in order already.
    if (Ins->hInsertAfter == TVI_SORT) {
      after = nullptr;
      for (TItem* s = parent->First; s; s = s->Next) {
        if (CompareText(s, i) > 0) break;
        after = s;
      }
    }
    Live.insert(i);
    Link(parent, after, i);
    // Rows are rebuilt only if the new item is shown. Below a shown but closed parent, repainting
    // the parent's row is enough; below a hidden parent nothing on the screen changes.
    if (parent == &Root || (parent->Row >= 0 && (parent->State & TVIS_EXPANDED))) RowsChanged();
    else if (parent->Row >= 0) InvalidateItem(parent);  // its button appears
    return i;
  }
  // Frees everything below the item without notices. The destructor uses it for what is left,
  // while Delete is the path that tells the parent.
  void FreeItems(TItem* I) {
    TItem* c = I->First;
    while (c) {
      TItem* n = c->Next;
      FreeItems(c);
      delete c;
      c = n;
    }
    I->First = I->Last = nullptr;
  }
  // Deletes I (and everything below it), each item noticed after its
  // children; the root stays.
  void Delete(TItem* I) {
    // Ending the edit without accepting it makes EditEnded notify the parent, who may delete the
    // item in question; hence the test on the next line.
    if (Editing && (Editing == I || IsBelow(Editing, I))) Editor.End(false);
    if (!Alive(I)) return;
    bool hadSel = Selected && (Selected == I || IsBelow(Selected, I));
    TItem* next = nullptr;
    // Picks the new selection while the links are still intact: the next sibling, else the parent,
    // else, for the last top-level item, the one before it. Deleting B from the top-level items A,
    // B, C selects C; deleting C then selects B.
    if (hadSel && I != &Root) next = I->Next ? I->Next : I->Parent != &Root ? I->Parent : I->Prev;
    if (hadSel) {
      Selected = nullptr;
    }
    std::vector<TItem*> order;  // children before their parents
    std::function<void(TItem*)> collect = [&](TItem* X) {
      for (TItem* c = X->First; c; c = c->Next) collect(c);
      if (X != &Root) order.push_back(X);
    };
    collect(I);
    // Out of the tree first, so that a handler of the notices sees it gone.
    if (I == &Root) {
      Root.First = Root.Last = nullptr;
    } else {
      Unlink(I);
    }
    // This has to come before the first item is freed, since it writes -1 into the Row of each
    // item still listed.
    ClearRows();
    for (TItem* x : order) {
      // Once out of Live, the item's handle is refused by ItemOf, so a handler that sends a
      // message about it during the notice cannot reach it. The other pointers to it are cleared
      // here for the same reason.
      Live.erase(x);
      if (Drop == x) Drop = nullptr;
      if (Hot == x) Hot = nullptr;
      if (Mark == x) Mark = nullptr;
      if (EditPending == x) EditPending = nullptr;
    }
    RowsChanged();
    for (TItem* x : order) {
      // If a handler destroys the window midway, the remaining items are still freed, but without
      // notices.
      if (!Dead) {
        NMTREEVIEWW n;
        n.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
        n.itemOld.hItem = H(x);
        n.itemOld.lParam = x->Param;
        Note(TVN_DELETEITEMW, &n.hdr);
      }
      x->First = x->Last = nullptr;
      delete x;
    }
    if (Dead) return;
    // The selection moves after the last notice, and next is tested again because one of the
    // handlers may have deleted it.
    if (hadSel && next && Alive(next)) Select(next, TVC_UNKNOWN, true);
  }
  bool IsBelow(TItem* I, TItem* Ancestor) const {
    for (TItem* p = I ? I->Parent : nullptr; p; p = p->Parent)
      if (p == Ancestor) return true;
    return false;
  }

  // ---- expanding ----------------------------------------------------------------------------
  // User: asked by the mouse or the keyboard, which always notifies.
  bool Expand(TItem* I, UINT Code, bool User) {
    if (!Alive(I) || I == &Root) return false;
    UINT action = Code & TVE_TOGGLE;
    if (action == TVE_TOGGLE) action = (I->State & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == TVE_EXPAND) {
      if (I->State & TVIS_EXPANDED) return true;
      if (!HasChildren(I) || !Alive(I)) return false;
      // A call by the program notifies just until the item has been opened once, which lets the
      // parent fill in children on the first opening. TVM_EXPAND on an item opened before runs
      // silently.
      bool ask = User || !(I->State & TVIS_EXPANDEDONCE);
      if (ask) {
        if (NoteTree(TVN_ITEMEXPANDINGW, TVE_EXPAND, nullptr, I)) return false;
        // The handler may have deleted the item or the window, so the state bits are not touched
        // before this test.
        if (Dead || !Alive(I)) return false;
      }
      I->State |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
      RowsChanged();
      if (ask) NoteTree(TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, I);
      return true;
    }
    if (action != TVE_COLLAPSE) return false;
    if (!(I->State & TVIS_EXPANDED)) {
      // A closed item can still be reset: its children are removed although nothing changes on the
      // screen.
      if (Code & TVE_COLLAPSERESET) Reset(I);
      return true;
    }
    bool ask = User || !(I->State & TVIS_EXPANDEDONCE);
    if (ask) {
      if (NoteTree(TVN_ITEMEXPANDINGW, TVE_COLLAPSE, nullptr, I)) return false;
      if (Dead || !Alive(I)) return false;
    }
    I->State &= ~TVIS_EXPANDED;
    RowsChanged();
    if (ask) NoteTree(TVN_ITEMEXPANDEDW, TVE_COLLAPSE, nullptr, I);
    if (Dead || !Alive(I)) return true;
    if (Code & TVE_COLLAPSERESET) Reset(I);
    // The selection does not stay hidden: it moves to the collapsed item.
    if (Selected && IsBelow(Selected, I)) Select(I, TVC_UNKNOWN, false);
    return true;
  }
  // Deletes the children and clears TVIS_EXPANDEDONCE, so that the next opening notifies the
  // parent again and the children can be supplied anew.
  void Reset(TItem* I) {
    while (I->First && !Dead && Alive(I)) Delete(I->First);
    if (Alive(I)) I->State &= ~TVIS_EXPANDEDONCE;
  }
  // Opens the item and everything below it with a stack instead of recursion. Children are pushed
  // last to first so that the first is handled first. Handlers can delete items still waiting on
  // the stack, so each is tested as it is taken off.
  void ExpandAll(TItem* I) {
    std::vector<TItem*> todo{I};
    while (!todo.empty() && !Dead) {
      TItem* x = todo.back();
      todo.pop_back();
      if (!Alive(x)) continue;
      Expand(x, TVE_EXPAND, true);
      if (!Alive(x) || !(x->State & TVIS_EXPANDED)) continue;
      for (TItem* c = x->Last; c; c = c->Prev) todo.push_back(c);
    }
  }

  // ---- selecting and scrolling ----------------------------------------------------------------
  bool Select(TItem* I, UINT Action, bool Show) {
    if (I && !Alive(I)) return false;
    if (I == Selected) {
      if (I && Show) EnsureVisible(I);
      return true;
    }
    TItem* old = Selected;
    if (NoteTree(TVN_SELCHANGINGW, Action, old, I)) return false;
    if (Dead || (I && !Alive(I))) return false;
    // The old item is reported in the second notice too, so it is replaced by null if a handler
    // has deleted it in between. The same is done again after EnsureVisible, which can notify as
    // well.
    if (old && !Alive(old)) old = nullptr;
    if (Selected && Alive(Selected)) {
      Selected->State &= ~TVIS_SELECTED;
      InvalidateItem(Selected);
    }
    Selected = I;
    if (I) {
      I->State |= TVIS_SELECTED;
      InvalidateItem(I);
    }
    Search.Reset();
    // Shown (its parents opened) before the parent hears of the change.
    if (I && Show) {
      EnsureVisible(I);
      if (Dead) return true;
      if (!Alive(I)) I = nullptr;
      if (old && !Alive(old)) old = nullptr;
    }
    NoteTree(TVN_SELCHANGEDW, Action, old, I);
    // Single expansion follows a selection by mouse or keyboard. Selections made by messages or by
    // the control itself pass TVC_UNKNOWN and do not open anything.
    if (!Dead && I && Alive(I) && Has(TVS_SINGLEEXPAND) && (Action == TVC_BYMOUSE || Action == TVC_BYKEYBOARD))
      SingleExpand(old && Alive(old) ? old : nullptr, I);
    return true;
  }
  // The user's new selection opens and the old one closes (not when it
  // holds the new one, nor with Ctrl down), as far as the parent lets it.
  void SingleExpand(TItem* Old, TItem* New) {
    LRESULT skip = NoteTree(TVN_SINGLEEXPAND, TVC_UNKNOWN, Old, New);
    if (Dead) return;
    // Closing an old item that holds the new one would hide the new selection, so it is left open.
    // GetKeyState is negative while Ctrl is down.
    if (!(skip & TVNRET_SKIPOLD) && Old && Alive(Old) && Old != New && !IsBelow(New, Old) && GetKeyState(VK_CONTROL) >= 0)
      Expand(Old, TVE_COLLAPSE, true);
    if (!Dead && !(skip & TVNRET_SKIPNEW) && Alive(New)) Expand(New, TVE_EXPAND, true);
  }
  // Opens closed ancestors and then scrolls as little as needed. An item above the view becomes
  // the top row, one below it the last row that fits, and one already in view does not scroll.
  void EnsureVisible(TItem* I) {
    for (TItem* p = I->Parent; p && p != &Root; p = p->Parent)
      if (!(p->State & TVIS_EXPANDED)) {
        std::vector<TItem*> chain;
        for (TItem* q = I->Parent; q && q != &Root; q = q->Parent) chain.push_back(q);
        // The chain was gathered from the item upwards and is walked backwards, so the outermost
        // ancestor opens first. Each opening may notify the parent, hence the tests before and
        // after it.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
          if (!Alive(*it)) return;
          Expand(*it, TVE_EXPAND, false);
          if (Dead || !Alive(I)) return;
        }
        break;
      }
    EnsureRows();
    // An ancestor that the parent did not let open leaves the item hidden, without a row to scroll
    // to.
    if (I->Row < 0) return;
    if (I->Row < Top) {
      ScrollTo(I->Row);
      return;
    }
    RECT c = Client();
    if (RowY(I->Row) + RowHeight(I->Row) > c.bottom) {
      // The item becomes the last row that fits wholly.
      int t = I->Row;
      while (t > 0 && RowTop[static_cast<size_t>(I->Row) + 1] - RowTop[static_cast<size_t>(t) - 1] <= c.bottom) --t;
      ScrollTo(t);
    }
  }
  // The largest useful Top. Ten rows of 20 pixels in a client area 90 high give 6: rows 6 to 9
  // take 80 pixels and a fifth would need 100. A last row taller than the client area is its own
  // answer, and an empty tree gives 0.
  int MaxTop() {
    EnsureRows();
    RECT c = Client();
    int n = static_cast<int>(Rows.size());
    // The last top from which the last row still fits.
    int t = n - 1;
    while (t > 0 && RowTop[static_cast<size_t>(n)] - RowTop[static_cast<size_t>(t) - 1] <= c.bottom) --t;
    return std::max(0, t);
  }
  void ScrollTo(int Row) {
    EnsureRows();
    int t = std::clamp(Row, 0, MaxTop());
    if (t == Top) return;
    // The edit box has a fixed place in the window and would stay behind when the rows move, so
    // the edit is finished and its text offered to the parent first.
    if (Editing) Editor.End(true);
    Top = t;
    UpdateScrollBars();
    Invalidate();
  }
  void ScrollX(int X) {
    RECT c = Client();
    // The limit is the content's width beyond the client area: 300 pixels of content in 200 allow
    // offsets from 0 to 100. Content that fits allows just 0.
    int x = std::clamp(X, 0, std::max(0, ContentWidth - static_cast<int>(c.right)));
    if (x == XOffset) return;
    if (Editing) Editor.End(true);
    XOffset = x;
    UpdateScrollBars();
    Invalidate();
  }
  void UpdateScrollBars() {
    if (Has(TVS_NOSCROLL) || RowsDirty) return;
    RECT c = Client();
    // The widest row decides the horizontal range.
    int width = 0;
    for (TItem* i : Rows) {
      int x = Indent * (i->Level + (RootLines() ? 1 : 0)) + StateWidth() + (IconWidth() ? IconWidth() + 1 : 0);
      // A label not measured yet counts as empty here. Asking for its width could call the parent
      // for the text, and that from inside EnsureRows.
      width = std::max(width, x + (i->TextWidth >= 0 ? i->TextWidth : 0) + 2 * kLabelPad);
    }
    ContentWidth = width;
    int n = static_cast<int>(Rows.size());
    int fits = 0;
    for (int r = Top; r < n && RowY(r) + RowHeight(r) <= c.bottom; ++r) ++fits;
    bool vert = n > 0 && (Top > 0 || fits < n);
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // Windows lets the thumb go up to nMax - nPage + 1. With 10 rows of which 4 fit this is 9 - 4
    // + 1 = 6, the same limit that MaxTop gives.
    si.nMax = std::max(0, n - 1);
    si.nPage = static_cast<UINT>(std::max(fits, 1));
    si.nPos = Top;
    bool wasVert = Has(WS_VSCROLL), wasHorz = Has(WS_HSCROLL);
    if (vert != wasVert) ShowScrollBar(Wnd, SB_VERT, vert);
    if (vert) SetScrollInfo(Wnd, SB_VERT, &si, TRUE);
    // The client area is read again because showing or hiding the vertical bar has just changed
    // its width.
    bool horz = !Has(TVS_NOHSCROLL) && ContentWidth > Client().right;
    if (!horz && XOffset) XOffset = 0;
    if (horz != wasHorz) ShowScrollBar(Wnd, SB_HORZ, horz);
    if (horz) {
      SCROLLINFO h;
      h.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
      h.nMin = 0;
      h.nMax = ContentWidth - 1;
      h.nPage = static_cast<UINT>(std::max<LONG>(Client().right, 1));
      h.nPos = XOffset;
      SetScrollInfo(Wnd, SB_HORZ, &h, TRUE);
    }
  }
  void InvalidateItem(TItem* I) {
    // While the rows are dirty an item's place is not known, and RowsChanged has already asked for
    // the whole window to be repainted, so there is nothing to add. A hidden item has no row to
    // repaint.
    if (RowsDirty || !Alive(I) || I->Row < 0 || I->Row >= static_cast<int>(Rows.size())) return;
    RECT c = Client();
    RECT r{0, RowY(I->Row), c.right, RowY(I->Row) + RowHeight(I->Row)};
    InvalidateRect(Wnd, &r, TRUE);
  }

  // ---- hit tests ------------------------------------------------------------------------------
  TItem* HitTest(POINT P, UINT& Flags) {
    EnsureRows();
    RECT c = Client();
    Flags = 0;
    if (P.y < 0) Flags |= TVHT_ABOVE;
    if (P.y >= c.bottom) Flags |= TVHT_BELOW;
    if (P.x < 0) Flags |= TVHT_TOLEFT;
    if (P.x >= c.right) Flags |= TVHT_TORIGHT;
    if (Flags) return nullptr;
    for (int r = Top; r < static_cast<int>(Rows.size()); ++r) {
      int y = RowY(r);
      if (y > P.y) break;
      if (P.y >= y + RowHeight(r)) continue;
      TItem* i = Rows[static_cast<size_t>(r)];
      TRowRects rr = RectsOf(i);
      // Laying out the row can ask the parent for the text, and its handler may delete the item.
      if (!Alive(i)) return nullptr;
      if (P.x < rr.Button.left) Flags = TVHT_ONITEMINDENT;
      else if (P.x < rr.Button.right && rr.Button.right > rr.Button.left)
        Flags = Has(TVS_HASBUTTONS) && HasChildren(i) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
      else if (P.x < rr.State.right && rr.State.right > rr.State.left) Flags = TVHT_ONITEMSTATEICON;
      else if (P.x < rr.Icon.right && rr.Icon.right > rr.Icon.left) Flags = TVHT_ONITEMICON;
      else if (P.x < rr.Label.right) Flags = P.x < rr.Label.left ? TVHT_ONITEMINDENT : TVHT_ONITEMLABEL;
      else Flags = TVHT_ONITEMRIGHT;
      return i;
    }
    Flags = TVHT_NOWHERE;
    return nullptr;
  }

  // ---- check boxes ---------------------------------------------------------------------------
  void UpdateCheckBoxes() {
    bool want = CheckBoxes();
    if (want && !State) {
      // Our own list: 0 empty, 1 unchecked, 2 checked, drawn as the theme is
      // now (painting draws ours live).
      State = ImageList_Create(kCheckWidth, kCheckWidth, ILC_COLOR32 | ILC_MASK, 3, 0);
      OwnState = State != nullptr;
      if (State) {
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP strip = CreateCompatibleBitmap(screen, kCheckWidth * 3, kCheckWidth);
        HGDIOBJ old = SelectObject(mem, strip);
        RECT all{0, 0, kCheckWidth * 3, kCheckWidth};
        FillRect(mem, &all, GetSysColorBrush(COLOR_WINDOW));
        for (int k = 1; k <= 2; ++k) {
          // Image k fills the strip from k * 16 on; image 1 has its box from 17 to 30 and image 2
          // from 33 to 46, both 13 pixels wide. Image 0 stays blank.
          RECT box{k * kCheckWidth + 1, 1, k * kCheckWidth + 14, 14};
          DrawFrameControl(mem, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_FLAT | (k == 2 ? UINT(DFCS_CHECKED) : 0u));
        }
        SelectObject(mem, old);
        // Pixels in the window colour become transparent, which is why the strip was filled with
        // that colour before the boxes were drawn.
        ImageList_AddMasked(State, strip, GetSysColor(COLOR_WINDOW));
        DeleteObject(strip);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
      }
      // Items that existed before the style was turned on start as unchecked; one that already has
      // a state image index keeps it.
      for (TItem* i : Live)
        if (!STATEIMAGEMASKTOINDEX(i->State)) i->State |= INDEXTOSTATEIMAGEMASK(1);
    } else if (!want && OwnState) {
      ImageList_Destroy(State);
      State = nullptr;
      OwnState = false;
    }
    for (TItem* i : Live) i->TextWidth = -1;
    // A height of 0 means that nothing has been measured yet, as in the constructor; the first
    // insert computes it then.
    if (ItemHeight) HeightChanged();
  }
  int StateCount() const {
    if (OwnState) return 2;
    // Index 0 stands for no image, so a program's list of 4 images offers 3 states to step
    // through.
    return State ? ImageList_GetImageCount(State) - 1 : 0;
  }
  // The user's toggle: the next state image, around from the last to 1.
  void ToggleState(TItem* I) {
    int count = StateCount();
    if (count <= 0) return;
    UINT old = I->State;
    UINT idx = STATEIMAGEMASKTOINDEX(old);
    // With two states 1 goes to 2 and 2 back to 1; an item without a state image starts at 1.
    idx = static_cast<int>(idx) >= count ? 1 : idx + 1;
    UINT now = (old & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(idx);
    NMTVITEMCHANGE c;
    c.uChanged = TVIF_STATE;
    c.hItem = H(I);
    c.uStateOld = old;
    c.uStateNew = now;
    c.lParam = I->Param;
    // A nonzero answer refuses the change. The item is written to only after this notice, so the
    // parent still reads the old state while it decides.
    if (Note(TVN_ITEMCHANGINGW, &c.hdr)) return;
    if (Dead || !Alive(I)) return;
    I->State = now;
    InvalidateItem(I);
    NMTVITEMCHANGE d = c;
    d.hdr = NMHDR();
    Note(TVN_ITEMCHANGEDW, &d.hdr);
  }

  // ---- painting -------------------------------------------------------------------------------
  void Paint(HDC DC, const RECT& Clip);
  void PaintRow(HDC DC, TItem* I, HTHEME Theme, fotctl::TCustomDraw& CD, NMTVCUSTOMDRAW& Rec, COLORREF Text,
                COLORREF Back);
  void PaintLines(HDC DC, TItem* I, const TRowRects& R, COLORREF C);
  void PaintButton(HDC DC, TItem* I, const RECT& Col, HTHEME Theme);
  void PaintCheck(HDC DC, TItem* I, const RECT& R, HTHEME Button);
  void Erase(HDC DC) {
    RECT c = Client();
    if (Bk != CLR_NONE) {
      fotctl::FillSolid(DC, c, Bk);
      return;
    }
    HBRUSH b = Brush(DC);
    if (b) FillRect(DC, &c, b);  // the null brush fills nothing
  }
  // The parent's brush; its answer may set the DC's text colour.
  HBRUSH Brush(HDC DC) {
    bool enabled = IsWindowEnabled(Wnd);
    // Default colours are set before the parent is asked, so that its handler can replace them.
    // Paint reads the result back from the DC.
    SetTextColor(DC, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(DC, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    return fotctl::ParentColorBrush(Wnd, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, DC);
  }

  // ---- input ----------------------------------------------------------------------------------
  void ButtonDown(int Button, LPARAM LParam, bool Double);
  void KeyDown(UINT Vk);
  void Char(WideChar C);
  // The row By steps away, held at the first and last row. Without an item, or with a hidden one,
  // counting starts at row 0. An empty tree gives null.
  TItem* NextVisible(TItem* I, int By) {
    EnsureRows();
    if (Rows.empty()) return nullptr;
    int r = I && I->Row >= 0 ? I->Row : 0;
    r = std::clamp(r + By, 0, static_cast<int>(Rows.size()) - 1);
    return Rows[static_cast<size_t>(r)];
  }
  void Wheel(int Delta) {
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    int steps = Delta / 120;
    if (!steps) return;
    ScrollTo(Top - steps * static_cast<int>(std::max<UINT>(lines, 1)));
  }
  void Scroll(int Bar, WORD Code, int Pos);

  // ---- label editing --------------------------------------------------------------------------
  HWND EditLabel(TItem* I);
  void EditEnded(bool Accept);

  // ---- sorting and drag images ----------------------------------------------------------------
  void Sort(TItem* Parent, const std::function<int(TItem*, TItem*)>& Less, bool Recurse) {
    std::vector<TItem*> kids;
    for (TItem* c = Parent->First; c; c = c->Next) kids.push_back(c);
    std::stable_sort(kids.begin(), kids.end(), [&](TItem* a, TItem* b) { return Less(a, b) < 0; });
    Parent->First = Parent->Last = nullptr;
    TItem* prev = nullptr;
    for (TItem* c : kids) {
      c->Prev = prev;
      c->Next = nullptr;
      if (prev) prev->Next = c;
      else Parent->First = c;
      prev = c;
    }
    Parent->Last = prev;
    if (Recurse)
      for (TItem* c : kids) Sort(c, Less, true);
  }
  HIMAGELIST CreateDragImage(TItem* I);

  // ---- item messages --------------------------------------------------------------------------
  BOOL GetItem(TVITEMW* It);
  BOOL SetItem(const TVITEMW* It);
  HTREEITEM NextItem(UINT Code, HTREEITEM From);
};

// ---- painting ------------------------------------------------------------------------------------

void TTree::PaintLines(HDC DC, TItem* I, const TRowRects& R, COLORREF C) {
  if (!Has(TVS_HASLINES)) return;
  if (I->Level == 0 && !RootLines()) return;
  int cx = (R.Button.left + R.Button.right) / 2, cy = (R.Row.top + R.Row.bottom) / 2;
  // The end is exclusive, and a pixel is set where x + y is even. A vertical line at x 9 from y 20
  // starts at 21, and the row below goes on in the same rhythm.
  auto dotted = [&](int X0, int Y0, int X1, int Y1) {
    // Every other pixel, placed on the even ones so that rows join up.
    if (Y0 == Y1) {
      for (int x = X0 + ((X0 ^ Y0) & 1); x < X1; x += 2) SetPixelV(DC, x, Y0, C);
    } else {
      for (int y = Y0 + ((X0 ^ Y0) & 1); y < Y1; y += 2) SetPixelV(DC, X0, y, C);
    }
  };
  // Down from the row above, on to the next sibling, and across to the item.
  bool firstRoot = I->Parent == &Root && !I->Prev;
  // The first top-level item has nothing above it, so its line starts at the middle. An item
  // without a next sibling ends there as well; the + 1 takes in the corner pixel.
  dotted(cx, firstRoot ? cy : R.Row.top, cx, I->Next ? R.Row.bottom : cy + 1);
  dotted(cx, cy, R.Button.right, cy);
  // The lines of the ancestors that have siblings below.
  int x = cx;
  // Each step moves one column to the left. An ancestor without a next sibling gets no line in its
  // column, and level 0 has no column at all unless there are root lines.
  for (TItem* p = I->Parent; p && p != &Root; p = p->Parent) {
    x -= Indent;
    if (p->Level == 0 && !RootLines()) break;
    if (p->Next) dotted(x, R.Row.top, x, R.Row.bottom);
  }
}

void TTree::PaintButton(HDC DC, TItem* I, const RECT& Col, HTHEME Theme) {
  if (!Has(TVS_HASBUTTONS) || Col.right <= Col.left || !HasChildren(I)) return;
  bool open = (I->State & TVIS_EXPANDED) != 0;
  int cx = (Col.left + Col.right) / 2, cy = (Col.top + Col.bottom) / 2;
  if (Theme) {
    // The glyph lights up when the pointer is anywhere on the item, as Hot is the item and not the
    // button. A look without a hot glyph uses the normal one.
    int part = I == Hot && fotctl::ThemeRenderer(Theme)->Defined(TVP_HOTGLYPH, HGLPS_CLOSED) ? TVP_HOTGLYPH : TVP_GLYPH;
    SIZE sz{9, 9};
    GetThemePartSize(Theme, DC, part, open ? GLPS_OPENED : GLPS_CLOSED, nullptr, TS_TRUE, &sz);
    RECT g{cx - sz.cx / 2, cy - sz.cy / 2, cx - sz.cx / 2 + sz.cx, cy - sz.cy / 2 + sz.cy};
    DrawThemeBackground(Theme, DC, part, open ? GLPS_OPENED : GLPS_CLOSED, &g, nullptr);
    return;
  }
  RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
  FillRect(DC, &box, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(DC, &box, GetSysColorBrush(COLOR_BTNSHADOW));
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
  HGDIOBJ old = SelectObject(DC, pen);
  MoveToEx(DC, cx - 2, cy, nullptr);
  LineTo(DC, cx + 3, cy);
  if (!open) {
    MoveToEx(DC, cx, cy - 2, nullptr);
    LineTo(DC, cx, cy + 3);
  }
  SelectObject(DC, old);
  DeleteObject(pen);
}

void TTree::PaintCheck(HDC DC, TItem* I, const RECT& R, HTHEME Button) {
  UINT idx = STATEIMAGEMASKTOINDEX(I->State);
  if (!idx) return;
  int cy = (R.top + R.bottom) / 2;
  if (!OwnState) {
    int cx = 0, h = 0;
    ImageList_GetIconSize(State, &cx, &h);
    ImageList_Draw(State, static_cast<int>(idx), DC, R.left, cy - h / 2, ILD_TRANSPARENT);
    return;
  }
  // The control's own list has unchecked at 1 and checked at 2; a higher index set by the program
  // is drawn as checked too.
  bool checked = idx >= 2;
  bool enabled = IsWindowEnabled(Wnd);
  if (Button) {
    RECT box{R.left + 1, cy - 7, R.left + 14, cy + 6};
    // In the theme's numbering the disabled state lies 3 above the normal one for both kinds of
    // box: 1 and 4 for unchecked, 5 and 8 for checked.
    int state = (checked ? CBS_CHECKEDNORMAL : CBS_UNCHECKEDNORMAL) + (enabled ? 0 : 3);
    DrawThemeBackground(Button, DC, BP_CHECKBOX, state, &box, nullptr);
    return;
  }
  RECT box{R.left + 1, cy - 7, R.left + 14, cy + 6};
  DrawFrameControl(DC, &box, DFC_BUTTON,
                   DFCS_BUTTONCHECK | DFCS_FLAT | (checked ? UINT(DFCS_CHECKED) : 0u) | (enabled ? 0u : UINT(DFCS_INACTIVE)));
}

// Paints one row in a fixed order: colours, the parent's custom draw, background, lines and
// button, images, text, focus and insert mark. Several steps call the parent, and the row is given
// up if its item or the window goes.
void TTree::PaintRow(HDC DC, TItem* I, HTHEME Theme, fotctl::TCustomDraw& CD, NMTVCUSTOMDRAW& Rec, COLORREF Text,
                     COLORREF Back) {
  TRowRects r = RectsOf(I);
  if (!Alive(I)) return;
  bool selected = (I->State & TVIS_SELECTED) != 0;
  bool dropped = Drop == I || (I->State & TVIS_DROPHILITED);
  bool showSel = selected && (Focused || Has(TVS_SHOWSELALWAYS));
  fotctl::TThemeRenderer* renderer = Theme ? fotctl::ThemeRenderer(Theme) : nullptr;
  bool themedItem = renderer && renderer->Defined(TVP_TREEITEM, TREIS_SELECTED);
  // CLR_DEFAULT in back means that no background is filled, so what WM_ERASEBKGND painted stays
  // visible behind the label.
  COLORREF text = Text, back = CLR_DEFAULT;
  if ((showSel && Focused) || dropped) {
    if (!themedItem) {
      text = GetSysColor(COLOR_HIGHLIGHTTEXT);
      back = GetSysColor(COLOR_HIGHLIGHT);
    }
  } else if (showSel && !themedItem) {
    back = GetSysColor(COLOR_BTNFACE);
  }
  if (Hot == I && Has(TVS_TRACKSELECT) && !showSel && !dropped) text = GetSysColor(COLOR_HOTLIGHT);
  if (!IsWindowEnabled(Wnd)) text = GetSysColor(COLOR_GRAYTEXT);
  // The parent's say on this item.
  LRESULT answer = CDRF_DODEFAULT;
  if (CD.WantItems()) {
    Rec.nmcd.hdc = DC;
    Rec.nmcd.rc = r.Row;
    Rec.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(I);
    Rec.nmcd.uItemState = (selected ? CDIS_SELECTED : 0u) | (selected && Focused ? CDIS_FOCUS : 0u) |
                          (Hot == I ? CDIS_HOT : 0u) | (dropped ? CDIS_DROPHILITED : 0u) |
                          (IsWindowEnabled(Wnd) ? 0u : CDIS_DISABLED);
    Rec.nmcd.lItemlParam = I->Param;
    Rec.iLevel = I->Level;
    Rec.clrText = text;
    Rec.clrTextBk = back == CLR_DEFAULT ? Back : back;
    // The colour offered is remembered so that a change by the parent can be told from an
    // untouched field. An untouched one leaves back as it was, which may mean no fill.
    COLORREF givenBk = Rec.clrTextBk;
    // Depth is raised for the time of the call, so that this object is still there when Dead is
    // read afterwards, even if the handler destroyed the window.
    ++Depth;
    answer = CD.Send(CDDS_ITEMPREPAINT);
    --Depth;
    if (Dead || !Alive(I)) return;
    // The parent has drawn the item itself. It still gets the notice after painting if it asked
    // for one.
    if (answer & CDRF_SKIPDEFAULT) {
      if (answer & CDRF_NOTIFYPOSTPAINT) {
        ++Depth;
        CD.Send(CDDS_ITEMPOSTPAINT);
        --Depth;
      }
      return;
    }
    text = Rec.clrText;
    if (Rec.clrTextBk != givenBk) back = Rec.clrTextBk;
  }
  RECT label = r.Label;
  // A full-row highlight starts at the button column's right edge, so lines and buttons keep their
  // normal background.
  if (Has(TVS_FULLROWSELECT) && (showSel || dropped)) label = RECT{r.Button.right, r.Row.top, r.Row.right, r.Row.bottom};
  if (themedItem && (showSel || dropped || (Hot == I && Has(TVS_TRACKSELECT)))) {
    int state = dropped ? TREIS_SELECTED
                : showSel ? (Focused ? (Hot == I ? TREIS_HOTSELECTED : TREIS_SELECTED) : TREIS_SELECTEDNOTFOCUS)
                          : TREIS_HOT;
    DrawThemeBackground(Theme, DC, TVP_TREEITEM, state, &label, nullptr);
  }
  // The fill comes before the images and the text because with full-row selection it covers the
  // place where they are drawn.
  if (back != CLR_DEFAULT && back != CLR_NONE) fotctl::FillSolid(DC, label, back);
  COLORREF lines = LineColor == CLR_DEFAULT ? GetSysColor(COLOR_GRAYTEXT) : LineColor;
  PaintLines(DC, I, r, lines);
  PaintButton(DC, I, r.Button, Theme);
  if (r.State.right > r.State.left) {
    HTHEME button = OwnState ? OpenThemeData(Wnd, u"Button") : nullptr;
    PaintCheck(DC, I, r.State, button);
    if (button) CloseThemeData(button);
  }
  if (Normal && r.Icon.right > r.Icon.left) {
    int image = selected ? I->SelImage : I->Image;
    if (image == I_IMAGECALLBACK) {
      TVITEMW it;
      DispInfo(I, selected ? TVIF_SELECTEDIMAGE : TVIF_IMAGE, it);
      if (Dead || !Alive(I)) return;
      image = selected ? it.iSelectedImage : it.iImage;
    }
    int cx = 0, cy = 0;
    ImageList_GetIconSize(Normal, &cx, &cy);
    UINT style = ILD_TRANSPARENT | (I->State & TVIS_OVERLAYMASK);  // the same bits as ILD_OVERLAYMASK
    if (I->State & TVIS_CUT) style |= ILD_BLEND50;
    if (image >= 0)
      ImageList_Draw(Normal, image, DC, r.Icon.left, (r.Row.top + r.Row.bottom - cy) / 2, style);
  }
  WideString t = TextOf(I);
  if (Dead || !Alive(I)) return;
  // With CDRF_NEWFONT the parent has selected a font into the DC, and that one is used. Otherwise
  // the item's own font is selected, so a font chosen for one row does not carry over to the next.
  HGDIOBJ oldFont = SelectObject(DC, (answer & CDRF_NEWFONT) ? GetCurrentObject(DC, OBJ_FONT) : FontOf(I));
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, text);
  RECT tr = r.Label;
  tr.left += kLabelPad;
  DrawTextW(DC, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  if (Hot == I && Has(TVS_TRACKSELECT) && !themedItem) {
    SIZE sz{0, 0};
    GetTextExtentPoint32W(DC, t.c_str(), static_cast<int>(t.size()), &sz);
    // The underline sits on the bottom edge of the centred text. In a row from 0 to 20 with text
    // 16 high the text ends at 18, and the line covers pixel row 17.
    RECT u{tr.left, (tr.top + tr.bottom + sz.cy) / 2 - 1, tr.left + sz.cx, (tr.top + tr.bottom + sz.cy) / 2};
    fotctl::FillSolid(DC, u, text);
  }
  SelectObject(DC, oldFont);
  if (selected && Focused && !themedItem && Editing != I) {
    SetTextColor(DC, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(DC, GetSysColor(COLOR_WINDOW));
    DrawFocusRect(DC, &label);
  }
  if (Mark == I) {
    int y = MarkAfter ? r.Row.bottom - 1 : r.Row.top;
    // The mark is 2 pixels high. For a row from 40 to 60 it covers 39 to 41 before the item and 58
    // to 60 after it.
    RECT m{r.Label.left, y - 1, r.Row.right, y + 1};
    fotctl::FillSolid(DC, m, MarkColor == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : MarkColor);
  }
  if ((answer & CDRF_NOTIFYPOSTPAINT) && CD.WantItems()) {
    ++Depth;
    CD.Send(CDDS_ITEMPOSTPAINT);
    --Depth;
  }
}

void TTree::Paint(HDC DC, const RECT& Clip) {
  EnsureRows();
  NMTVCUSTOMDRAW rec;
  fotctl::TCustomDraw cd(Notifier, rec.nmcd);
  RECT c = Client();
  ++Depth;
  cd.PrePaint(DC, c);
  --Depth;
  if (Dead || cd.SkipAll()) return;
  // The brush is not needed here; the background is filled in Erase. The call is made for the text
  // and background colours it leaves in the DC, used where the program has set none.
  Brush(DC);  // for the colours the parent sets on DC
  COLORREF text = TextColor != CLR_NONE ? TextColor : GetTextColor(DC);
  COLORREF back = Bk != CLR_NONE ? Bk : GetBkColor(DC);
  HTHEME theme = OpenThemeData(Wnd, u"TreeView");
  HGDIOBJ oldFont = SelectObject(DC, Font);
  for (int row = Top; row < static_cast<int>(Rows.size()); ++row) {
    int y = RowY(row);
    if (y >= Clip.bottom || y >= c.bottom) break;
    if (y + RowHeight(row) <= Clip.top) continue;
    PaintRow(DC, Rows[static_cast<size_t>(row)], theme, cd, rec, text, back);
    if (Dead) break;
    // PaintRow may have let the parent insert or delete items. The rows are rebuilt before the
    // next pass reads the row count and positions again.
    EnsureRows();  // a handler may have changed the tree
  }
  if (!Dead) SelectObject(DC, oldFont);
  if (theme) CloseThemeData(theme);
  if (Dead) return;
  ++Depth;
  cd.PostPaint();
  --Depth;
}

// ---- input ---------------------------------------------------------------------------------------

void TTree::ButtonDown(int Button, LPARAM LParam, bool Double) {
  POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
  if (Editing) Editor.End(true);
  if (Dead) return;
  if (GetFocus() != Wnd) SetFocus(Wnd);
  if (Dead) return;
  // Any new press cancels an edit that was waiting. The item is kept in pending, so that this
  // press does not start the wait for the same item once more.
  KillTimer(Wnd, kEditTimer);
  TItem* pending = EditPending;
  EditPending = nullptr;
  UINT flags;
  TItem* i = HitTest(p, flags);
  if (Button == 0 && Double) {
    if (Note(NM_DBLCLK) || Dead) return;
    // TVHT_ONITEM includes the state image, so that is taken out again: a double click on a check
    // box does not open or close the item.
    if (i && Alive(i) && (flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON)) && !(flags & TVHT_ONITEMSTATEICON))
      Expand(i, TVE_TOGGLE, true);
    return;
  }
  if (Button == 0 && i && (flags & TVHT_ONITEMBUTTON)) {
    Expand(i, TVE_TOGGLE, true);
    return;
  }
  if (Button == 1) {
    // The item under the pointer shows as the target while the button is down.
    TItem* oldDrop = Drop;
    if (i && (flags & TVHT_ONITEM)) {
      Drop = i;
      InvalidateItem(i);
      if (oldDrop && oldDrop != i) InvalidateItem(oldDrop);
      // The highlight has to be painted now, before DetectDrag runs, or it would not show while
      // the button is held.
      UpdateWindow(Wnd);
    }
    fotctl::TDragResult res = fotctl::DetectDrag(Wnd, p, 1, nullptr);
    if (Dead) return;
    // The former drop target comes back only if nobody has set another one in the meantime.
    if (Drop == i && i) {
      Drop = oldDrop && Alive(oldDrop) ? oldDrop : nullptr;
      if (Alive(i)) InvalidateItem(i);
    }
    if (res == fotctl::TDragResult::Dragged && i && Alive(i) && !Has(TVS_DISABLEDRAGDROP)) {
      NoteTree(TVN_BEGINRDRAGW, 0, nullptr, i, p);
      return;
    }
    if (res != fotctl::TDragResult::Released) return;
    if (Note(NM_RCLICK) || Dead) return;
    POINT s = p;
    ClientToScreen(Wnd, &s);
    SendMessageW(Wnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Wnd), MAKELONG(s.x, s.y));
    return;
  }
  bool onState = i && (flags & TVHT_ONITEMSTATEICON);
  bool onItem = i && (flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL));
  // Has to be read before Select below, which makes i the selected item in any case the parent
  // allows.
  bool wasSelected = onItem && i == Selected;
  if (onItem || (i && Has(TVS_FULLROWSELECT) && (flags & (TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT)))) {
    // The item is selected before a drag is looked for, so TVN_BEGINDRAGW arrives after the
    // selection notices.
    Select(i, TVC_BYMOUSE, true);
    if (Dead || !Alive(i)) return;
  }
  fotctl::TDragResult res = fotctl::DetectDrag(Wnd, p, 0, nullptr);
  if (Dead) return;
  if (res == fotctl::TDragResult::Dragged) {
    if (onItem && Alive(i) && !Has(TVS_DISABLEDRAGDROP)) NoteTree(TVN_BEGINDRAGW, 0, nullptr, i, p);
    return;
  }
  if (res != fotctl::TDragResult::Released) return;
  if (Note(NM_CLICK) || Dead) return;
  if (onState && Alive(i)) {
    ToggleState(i);
    return;
  }
  // A click on the selected, closed item opens it in single-expand trees.
  if (wasSelected && Alive(i) && Has(TVS_SINGLEEXPAND) && !(i->State & TVIS_EXPANDED)) {
    Expand(i, TVE_EXPAND, true);
    return;
  }
  // A second click on the selected label edits it after a pause (a double
  // click comes first and cancels it).
  if (wasSelected && Alive(i) && (flags & TVHT_ONITEMLABEL) && Has(TVS_EDITLABELS) && pending != i) {
    EditPending = i;
    SetTimer(Wnd, kEditTimer, GetDoubleClickTime(), nullptr);
  }
}

// The parent hears of the key first. With Ctrl the listed keys scroll and leave the selection
// alone; other keys go on to the normal handling even with Ctrl down.
void TTree::KeyDown(UINT Vk) {
  NMTVKEYDOWN k;
  k.wVKey = static_cast<WORD>(Vk);
  Note(TVN_KEYDOWN, &k.hdr);
  if (Dead) return;
  EnsureRows();
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  // A page is one row less than fits, so that one row of the old view stays in sight, but at least
  // 1 so that the keys work in a very low window.
  int page = std::max(1, VisibleCount() - 1);
  if (ctrl) {
    // Scrolling without moving the selection.
    switch (Vk) {
      case VK_UP: ScrollTo(Top - 1); return;
      case VK_DOWN: ScrollTo(Top + 1); return;
      case VK_PRIOR: ScrollTo(Top - page); return;
      case VK_NEXT: ScrollTo(Top + page); return;
      case VK_HOME: ScrollTo(0); return;
      case VK_END: ScrollTo(MaxTop()); return;
      case VK_LEFT: ScrollX(XOffset - Indent); return;
      case VK_RIGHT: ScrollX(XOffset + Indent); return;
      default: break;
    }
  }
  TItem* sel = Selected;
  auto go = [&](TItem* I) {
    if (I) Select(I, TVC_BYKEYBOARD, true);
  };
  switch (Vk) {
    // Without a selection, Up and Down both select the first row.
    case VK_UP: go(sel ? NextVisible(sel, -1) : NextVisible(nullptr, 0)); return;
    case VK_DOWN: go(sel ? NextVisible(sel, 1) : NextVisible(nullptr, 0)); return;
    case VK_HOME: go(Rows.empty() ? nullptr : Rows.front()); return;
    case VK_END: go(Rows.empty() ? nullptr : Rows.back()); return;
    case VK_PRIOR: go(NextVisible(sel, -page)); return;
    case VK_NEXT: go(NextVisible(sel, page)); return;
    case VK_BACK:
      if (sel && sel->Parent != &Root) go(sel->Parent);
      return;
    case VK_RETURN: Note(NM_RETURN); return;
    default: break;
  }
  if (!sel) return;
  switch (Vk) {
    case VK_LEFT:
      // Collapses an open item, else moves to its parent.
      if ((sel->State & TVIS_EXPANDED) && HasChildren(sel)) Expand(sel, TVE_COLLAPSE, true);
      else if (Alive(sel) && sel->Parent != &Root) go(sel->Parent);
      return;
    case VK_RIGHT:
      // Opens a closed item, else moves to its first child.
      if (!HasChildren(sel) || !Alive(sel)) return;
      if (!(sel->State & TVIS_EXPANDED)) Expand(sel, TVE_EXPAND, true);
      else if (sel->First) go(sel->First);
      return;
    case VK_ADD: Expand(sel, TVE_EXPAND, true); return;
    case VK_SUBTRACT: Expand(sel, TVE_COLLAPSE, true); return;
    case VK_MULTIPLY: ExpandAll(sel); return;
    case VK_SPACE:
      if (CheckBoxes() || (State && !OwnState)) ToggleState(sel);
      return;
    default: return;
  }
}

void TTree::Char(WideChar C) {
  // Space toggles the state image in KeyDown when there are check boxes or a state list; the
  // character that follows must not start a search as well.
  if (C < 0x20 || (C == u' ' && (CheckBoxes() || (State && !OwnState)))) return;
  EnsureRows();
  if (Rows.empty()) return;
  WideString find = Search.Add(C);
  bool repeating = Search.Repeating();
  SearchText = find;
  SearchTime = GetTickCount();
  // While the search is repeating, just its first character is looked for, starting below the
  // selection, so that the same key steps through the items that begin with it.
  WideString want = WideUpperCase(repeating ? find.substr(0, 1) : find);
  int n = static_cast<int>(Rows.size());
  int start = Selected && Selected->Row >= 0 ? Selected->Row : 0;
  // A new search starts after the selection; one that grows tries it first.
  int first = (find.size() == 1 || repeating) ? start + 1 : start;
  // Goes once round the rows and wraps at the end. With 5 rows and first at 3 the order is 3, 4,
  // 0, 1, 2.
  for (int k = 0; k < n; ++k) {
    TItem* i = Rows[static_cast<size_t>((first + k) % n)];
    WideString t = WideUpperCase(TextOf(i));
    if (Dead) return;
    if (t.compare(0, want.size(), want) == 0) {
      Select(i, TVC_BYKEYBOARD, true);
      // Selecting resets the search; typing goes on with it.
      for (WideChar ch : find) Search.Add(ch);
      return;
    }
    if (!Alive(i)) return;
  }
}

// Vertical positions are row indexes and horizontal ones are pixels, matching what
// UpdateScrollBars sets. ScrollTo and ScrollX limit the values, so a step past either end is
// harmless.
void TTree::Scroll(int Bar, WORD Code, int Pos) {
  EnsureRows();
  if (Bar == SB_VERT) {
    int page = std::max(1, VisibleCount());
    switch (Code) {
      case SB_LINEUP: ScrollTo(Top - 1); break;
      case SB_LINEDOWN: ScrollTo(Top + 1); break;
      case SB_PAGEUP: ScrollTo(Top - page); break;
      case SB_PAGEDOWN: ScrollTo(Top + page); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: ScrollTo(Pos); break;
      case SB_TOP: ScrollTo(0); break;
      case SB_BOTTOM: ScrollTo(MaxTop()); break;
      default: break;
    }
    return;
  }
  RECT c = Client();
  switch (Code) {
    case SB_LINELEFT: ScrollX(XOffset - 5); break;
    case SB_LINERIGHT: ScrollX(XOffset + 5); break;
    case SB_PAGELEFT: ScrollX(XOffset - c.right); break;
    case SB_PAGERIGHT: ScrollX(XOffset + c.right); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollX(Pos); break;
    case SB_TOP: ScrollX(0); break;
    case SB_BOTTOM: ScrollX(ContentWidth); break;
    default: break;
  }
}

// ---- label editing -------------------------------------------------------------------------------

HWND TTree::EditLabel(TItem* I) {
  if (!Has(TVS_EDITLABELS)) return nullptr;
  if (Editing) Editor.End(true);
  if (Dead || !Alive(I)) return nullptr;
  KillTimer(Wnd, kEditTimer);
  EditPending = nullptr;
  // The item edited is the selected one.
  if (Selected != I && (!Select(I, TVC_UNKNOWN, true) || Dead || !Alive(I) || Selected != I)) return nullptr;
  EnsureVisible(I);
  if (Dead || !Alive(I)) return nullptr;
  EnsureRows();
  if (I->Row < 0) return nullptr;
  WideString text = TextOf(I);
  if (Dead || !Alive(I)) return nullptr;
  TRowRects r = RectsOf(I);
  RECT c = Client();
  // The box is 20 pixels wider than the label and at least 60 wide, but ends at the client's right
  // edge. A label from 40 to 70 gives 100, or 95 in a client area that wide.
  RECT er{r.Label.left, r.Label.top, std::min<LONG>(std::max<LONG>(r.Label.right + 20, r.Label.left + 60), c.right),
          r.Label.bottom};
  if (!Editor.Create(Wnd, er, text, FontOf(I), 260)) return nullptr;
  Editor.OnEnd = [this](bool Accept) { EditEnded(Accept); };
  // Set before the notice goes out, so that a handler of TVN_BEGINLABELEDITW can already get the
  // edit box with TVM_GETEDITCONTROL.
  Editing = I;
  HWND edit = Editor.Handle();
  NMTVDISPINFOW d;
  Describe(I, d.item);
  d.item.mask |= TVIF_TEXT;
  WideString copy = text;
  copy.push_back(0);
  d.item.pszText = copy.data();
  d.item.cchTextMax = static_cast<int>(copy.size());
  bool refused = Note(TVN_BEGINLABELEDITW, &d.hdr) != 0;
  if (Dead) return nullptr;
  if (refused || !Alive(I) || !IsWindow(edit)) {
    Editing = nullptr;
    // The callback is removed before the box is closed, so that EditEnded does not run and the
    // parent gets no end notice for an edit it refused.
    Editor.OnEnd = nullptr;
    Editor.End(false);
    return nullptr;
  }
  Editor.Show();
  InvalidateItem(I);
  return edit;
}

void TTree::EditEnded(bool Accept) {
  TItem* i = Editing;
  // Cleared before the parent is told, so that a handler which scrolls or deletes items does not
  // end the same edit a second time.
  Editing = nullptr;
  if (!Alive(i)) return;
  WideString text = Editor.Text();
  NMTVDISPINFOW d;
  Describe(i, d.item);
  d.item.mask |= TVIF_TEXT;
  text.push_back(0);
  // A null text tells the parent that the edit was cancelled.
  d.item.pszText = Accept ? text.data() : nullptr;
  d.item.cchTextMax = Accept ? static_cast<int>(text.size()) : 0;
  LRESULT keep = Note(TVN_ENDLABELEDITW, &d.hdr);
  if (Dead || !Alive(i)) return;
  // The new label is taken over only when the parent answers nonzero. The text is read from the
  // same buffer the parent saw, so changes it made in place are kept.
  if (Accept && keep) {
    text.pop_back();
    // The parent owns the text of a callback item, so it is handed over with TVN_SETDISPINFOW
    // instead of being stored here.
    if (i->TextCallback) {
      NMTVDISPINFOW s;
      Describe(i, s.item);
      s.item.mask |= TVIF_TEXT;
      text.push_back(0);
      s.item.pszText = text.data();
      s.item.cchTextMax = static_cast<int>(text.size());
      Note(TVN_SETDISPINFOW, &s.hdr);
    } else {
      i->Text = text;
      i->TextWidth = -1;
    }
  }
  if (!Dead && Alive(i)) {
    UpdateScrollBars();
    InvalidateItem(i);
  }
}

// ---- drag images ----------------------------------------------------------------------------------

HIMAGELIST TTree::CreateDragImage(TItem* I) {
  WideString text = TextOf(I);
  if (Dead || !Alive(I)) return nullptr;
  int iw = IconWidth(), icy = 0, icx = 0;
  if (Normal) ImageList_GetIconSize(Normal, &icx, &icy);
  int tw = TextWidth(I);
  int w = std::max(1, (iw ? iw + 1 : 0) + tw + 2 * kLabelPad), h = Height();
  HIMAGELIST list = ImageList_Create(w, h, ILC_COLOR32 | ILC_MASK, 1, 0);
  if (!list) return nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all{0, 0, w, h};
  FillRect(mem, &all, GetSysColorBrush(COLOR_WINDOW));
  if (Normal && I->Image >= 0) ImageList_Draw(Normal, I->Image, mem, 0, (h - icy) / 2, ILD_TRANSPARENT);
  HGDIOBJ of = SelectObject(mem, FontOf(I));
  SetBkMode(mem, TRANSPARENT);
  SetTextColor(mem, GetSysColor(COLOR_WINDOWTEXT));
  RECT tr{(iw ? iw + 1 : 0) + kLabelPad, 0, w, h};
  DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(mem, of);
  SelectObject(mem, old);
  ImageList_Add(list, bmp, nullptr);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return list;
}

// ---- item messages --------------------------------------------------------------------------------

BOOL TTree::GetItem(TVITEMW* It) {
  if (!It) return FALSE;
  TItem* i = ItemOf(It->hItem);
  if (!i) return FALSE;
  if (It->mask & TVIF_TEXT) {
    if (It->pszText && It->cchTextMax > 0) {
      WideString t = TextOf(i);
      if (!Alive(i)) return FALSE;
      // One place is kept for the closing zero: with cchTextMax 10 at most 9 characters are
      // copied.
      size_t n = std::min(t.size(), static_cast<size_t>(It->cchTextMax - 1));
      std::copy(t.begin(), t.begin() + static_cast<ptrdiff_t>(n), It->pszText);
      It->pszText[n] = 0;
    }
  }
  if (It->mask & TVIF_IMAGE) It->iImage = i->Image;
  if (It->mask & TVIF_SELECTEDIMAGE) It->iSelectedImage = i->SelImage;
  if (It->mask & TVIF_PARAM) It->lParam = i->Param;
  if (It->mask & TVIF_CHILDREN) It->cChildren = i->Children;
  if (It->mask & TVIF_STATE) It->state = i->State & It->stateMask;
  // This bit promises that the record is the longer TVITEMEXW; the field lies beyond the end of a
  // plain TVITEMW.
  if (It->mask & TVIF_INTEGRAL) reinterpret_cast<TVITEMEXW*>(It)->iIntegral = i->Integral;
  return TRUE;
}

BOOL TTree::SetItem(const TVITEMW* It) {
  if (!It) return FALSE;
  TItem* i = ItemOf(It->hItem);
  if (!i) return FALSE;
  UINT oldState = i->State;
  TVITEMW copy = *It;
  // Selection and drop highlight go through their own messages.
  if (copy.mask & TVIF_STATE) copy.stateMask &= ~(TVIS_SELECTED | TVIS_DROPHILITED);
  Assign(i, copy, (It->mask & TVIF_INTEGRAL) ? &reinterpret_cast<const TVITEMEXW*>(It)->iIntegral : nullptr);
  // Opening or closing through the state bits changes the rows but sends no expand notices. The
  // selection is moved up to the item if it would be hidden.
  if ((oldState ^ i->State) & TVIS_EXPANDED) {
    RowsChanged();
    if (Selected && !(i->State & TVIS_EXPANDED) && IsBelow(Selected, i)) Select(i, TVC_UNKNOWN, false);
  } else if (It->mask & TVIF_INTEGRAL) {
    RowsChanged();
  } else {
    InvalidateItem(i);
    if (It->mask & TVIF_TEXT) UpdateScrollBars();
  }
  return TRUE;
}

HTREEITEM TTree::NextItem(UINT Code, HTREEITEM From) {
  // Brings Row and Rows up to date first, as the codes for visible items use them directly.
  EnsureRows();
  TItem* i = ItemOf(From);
  switch (Code) {
    case TVGN_ROOT: return H(Root.First);
    case TVGN_CARET: return H(Selected);
    case TVGN_DROPHILITE: return H(Drop);
    case TVGN_FIRSTVISIBLE: return Rows.empty() ? nullptr : H(Rows[static_cast<size_t>(Top)]);
    // This is the last row of the opened tree, which may lie below the client area.
    case TVGN_LASTVISIBLE: return Rows.empty() ? nullptr : H(Rows.back());
    case TVGN_CHILD:
      if (!From || From == TVI_ROOT) return H(Root.First);
      return i ? H(i->First) : nullptr;
    default: break;
  }
  if (!i) return nullptr;
  switch (Code) {
    case TVGN_NEXT: return H(i->Next);
    case TVGN_PREVIOUS: return H(i->Prev);
    // The root is internal, so a top-level item is reported as having no parent.
    case TVGN_PARENT: return i->Parent == &Root ? nullptr : H(i->Parent);
    case TVGN_NEXTVISIBLE:
      if (i->Row < 0 || i->Row + 1 >= static_cast<int>(Rows.size())) return nullptr;
      return H(Rows[static_cast<size_t>(i->Row) + 1]);
    case TVGN_PREVIOUSVISIBLE:
      if (i->Row <= 0) return nullptr;
      return H(Rows[static_cast<size_t>(i->Row) - 1]);
    default: return nullptr;
  }
}

// ---- the window procedure ------------------------------------------------------------------------

LRESULT TTree::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  // The notifier gets the first look at each message and may answer it; the rest is handled below.
  if (LRESULT r = 0; Notifier.HandleCommon(Msg, WParam, LParam, r)) return r;
  switch (Msg) {
    case TVM_INSERTITEMW: {
      TItem* i = Insert(reinterpret_cast<const TVINSERTSTRUCTW*>(LParam));
      if (i && !ItemHeight) HeightChanged();
      return reinterpret_cast<LRESULT>(i);
    }
    case TVM_DELETEITEM: {
      auto h = reinterpret_cast<HTREEITEM>(LParam);
      TItem* i = (!h || h == TVI_ROOT) ? &Root : ItemOf(h);
      if (!i) return FALSE;
      Delete(i);
      return TRUE;
    }
    case TVM_EXPAND: {
      TItem* i = ItemOf(reinterpret_cast<HTREEITEM>(LParam));
      return i && Expand(i, static_cast<UINT>(WParam), false);
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      if (!r) return FALSE;
      HTREEITEM h;
      std::memcpy(&h, r, sizeof(h));  // the item comes in at the rectangle's start
      TItem* i = ItemOf(h);
      EnsureRows();
      if (!i || i->Row < 0) return FALSE;
      TRowRects rr = RectsOf(i);
      *r = WParam ? rr.Label : rr.Row;
      return TRUE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(Live.size());
    case TVM_GETINDENT: return Indent;
    case TVM_SETINDENT:
      Indent = std::max(0, static_cast<int>(WParam));
      UpdateScrollBars();
      Invalidate();
      return 0;
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(WParam == TVSIL_STATE ? State : WParam == TVSIL_NORMAL ? Normal : nullptr);
    case TVM_SETIMAGELIST: {
      auto list = reinterpret_cast<HIMAGELIST>(LParam);
      HIMAGELIST old;
      if (WParam == TVSIL_NORMAL) {
        old = Normal;
        Normal = list;
      } else if (WParam == TVSIL_STATE) {
        // Our own check box list is freed right here, so the caller gets null instead of a handle
        // that no longer exists. A list the program set is given back to it.
        old = OwnState ? nullptr : State;
        if (OwnState) ImageList_Destroy(State);
        State = list;
        OwnState = false;
        if (!list) UpdateCheckBoxes();  // back to our check boxes while the style asks for them
      } else {
        return 0;
      }
      HeightChanged();
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(NextItem(static_cast<UINT>(WParam), reinterpret_cast<HTREEITEM>(LParam)));
    case TVM_SELECTITEM: {
      auto h = reinterpret_cast<HTREEITEM>(LParam);
      TItem* i = ItemOf(h);
      if (h && !i) return FALSE;
      // The flag is masked off to find the code. It needs no further handling, as a selection with
      // TVC_UNKNOWN does not expand anything.
      switch (WParam & ~TVSI_NOSINGLEEXPAND) {
        case TVGN_CARET: return Select(i, TVC_UNKNOWN, true);
        case TVGN_DROPHILITE:
          if (Drop) InvalidateItem(Drop);
          Drop = i;
          if (i) InvalidateItem(i);
          return TRUE;
        case TVGN_FIRSTVISIBLE:
          if (!i) return FALSE;
          EnsureVisible(i);
          if (Dead || !Alive(i)) return FALSE;
          EnsureRows();
          ScrollTo(i->Row);
          return TRUE;
        default: return FALSE;
      }
    }
    case TVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(Editing ? Editor.Handle() : nullptr);
    case TVM_GETVISIBLECOUNT: return VisibleCount();
    case TVM_HITTEST: {
      auto* ht = reinterpret_cast<TVHITTESTINFO*>(LParam);
      if (!ht) return 0;
      ht->hItem = H(HitTest(ht->pt, ht->flags));
      return reinterpret_cast<LRESULT>(ht->hItem);
    }
    case TVM_CREATEDRAGIMAGE: {
      TItem* i = ItemOf(reinterpret_cast<HTREEITEM>(LParam));
      return reinterpret_cast<LRESULT>(i ? CreateDragImage(i) : nullptr);
    }
    case TVM_SORTCHILDREN: {
      TItem* p = ParentOf(reinterpret_cast<HTREEITEM>(LParam));
      if (!p) return FALSE;
      Sort(p, [this](TItem* a, TItem* b) { return CompareText(a, b); }, WParam != 0);
      RowsChanged();
      return TRUE;
    }
    case TVM_SORTCHILDRENCB: {
      auto* cb = reinterpret_cast<const TVSORTCB*>(LParam);
      if (!cb || !cb->lpfnCompare) return FALSE;
      TItem* p = ParentOf(cb->hParent);
      if (!p) return FALSE;
      PFNTVCOMPARE f = cb->lpfnCompare;
      LPARAM data = cb->lParam;
      Sort(p, [f, data](TItem* a, TItem* b) { return f(a->Param, b->Param, data); }, WParam != 0);
      RowsChanged();
      return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
      TItem* i = ItemOf(reinterpret_cast<HTREEITEM>(LParam));
      if (!i) return FALSE;
      EnsureVisible(i);
      return TRUE;
    }
    case TVM_ENDEDITLABELNOW:
      if (!Editing) return FALSE;
      Editor.End(WParam == 0);
      return TRUE;
    case TVM_SETINSERTMARK: {
      TItem* i = ItemOf(reinterpret_cast<HTREEITEM>(LParam));
      if (Mark) InvalidateItem(Mark);
      Mark = i;
      MarkAfter = WParam != 0;
      if (i) InvalidateItem(i);
      return TRUE;
    }
    case TVM_SETITEMHEIGHT: {
      int old = Height();
      int h = static_cast<int>(static_cast<SHORT>(LOWORD(WParam)));
      // -1 goes back to the computed height. An odd height is rounded down without
      // TVS_NONEVENHEIGHT, 21 to 20, and 1 ends up as 1 again through the lower limit. Zero and
      // other negative values leave the setting as it is.
      if (h == -1 || static_cast<intptr_t>(WParam) == -1) {
        HeightSet = false;
      } else if (h > 0) {
        if ((h & 1) && !Has(TVS_NONEVENHEIGHT)) --h;
        ItemHeight = std::max(1, h);
        HeightSet = true;
      }
      HeightChanged();
      return old;
    }
    case TVM_GETITEMHEIGHT: return Height();
    case TVM_SETBKCOLOR: {
      COLORREF old = Bk;
      Bk = static_cast<COLORREF>(LParam);
      Invalidate();
      // Going through a signed 32-bit value makes CLR_NONE come back as -1 in a 64-bit result as
      // well; the other colour messages do the same.
      return static_cast<LRESULT>(static_cast<int32_t>(old));
    }
    case TVM_GETBKCOLOR: return static_cast<LRESULT>(static_cast<int32_t>(Bk));
    case TVM_SETTEXTCOLOR: {
      COLORREF old = TextColor;
      TextColor = static_cast<COLORREF>(LParam);
      Invalidate();
      return static_cast<LRESULT>(static_cast<int32_t>(old));
    }
    case TVM_GETTEXTCOLOR: return static_cast<LRESULT>(static_cast<int32_t>(TextColor));
    case TVM_SETLINECOLOR: {
      COLORREF old = LineColor;
      LineColor = static_cast<COLORREF>(LParam);
      Invalidate();
      return static_cast<LRESULT>(static_cast<int32_t>(old));
    }
    case TVM_GETLINECOLOR: return static_cast<LRESULT>(static_cast<int32_t>(LineColor));
    case TVM_SETINSERTMARKCOLOR: {
      COLORREF old = MarkColor;
      MarkColor = static_cast<COLORREF>(LParam);
      return static_cast<LRESULT>(static_cast<int32_t>(old));
    }
    case TVM_GETINSERTMARKCOLOR: return static_cast<LRESULT>(static_cast<int32_t>(MarkColor));
    case TVM_GETITEMSTATE: {
      TItem* i = ItemOf(reinterpret_cast<HTREEITEM>(WParam));
      return i ? static_cast<LRESULT>(i->State & static_cast<UINT>(LParam)) : 0;
    }
    case TVM_SETEXTENDEDSTYLE: {
      // A mask of 0 means that the new value replaces all the bits.
      DWORD mask = WParam ? static_cast<DWORD>(WParam) : 0xFFFFFFFFu;
      ExStyle = (ExStyle & ~mask) | (static_cast<DWORD>(LParam) & mask);
      Invalidate();
      return S_OK;
    }
    case TVM_GETEXTENDEDSTYLE: return ExStyle;
    case TVM_GETITEMW: return GetItem(reinterpret_cast<TVITEMW*>(LParam));
    case TVM_SETITEMW: return SetItem(reinterpret_cast<const TVITEMW*>(LParam));
    case TVM_GETISEARCHSTRINGW: {
      // Only while a search goes on.
      if (GetTickCount() - SearchTime > fotctl::TTypeAhead::Timeout) SearchText.clear();
      // A null buffer gets just the length back, without the closing zero, so the caller can ask
      // for the size first and must provide one character more.
      if (auto* buf = reinterpret_cast<WideChar*>(LParam)) {
        std::copy(SearchText.begin(), SearchText.end(), buf);
        buf[SearchText.size()] = 0;
      }
      return static_cast<LRESULT>(SearchText.size());
    }
    case TVM_EDITLABELW: {
      TItem* i = ItemOf(reinterpret_cast<HTREEITEM>(LParam));
      return reinterpret_cast<LRESULT>(i ? EditLabel(i) : nullptr);
    }
    // ---- window messages ----
    case WM_DESTROY:
      // Each item goes with its notice, as when deleted.
      if (Editing) Editor.End(false);
      // This happens while the window still exists, because the notices need it; by WM_NCDESTROY
      // it would be too late.
      if (!Dead) Delete(&Root);
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
    case WM_SETFONT:
      Font = fotctl::ControlFont(reinterpret_cast<HFONT>(WParam));
      if (BoldFont) DeleteObject(BoldFont);
      BoldFont = nullptr;
      // Each width was measured with the old font. The bold font above goes too, as it was derived
      // from that one.
      for (TItem* i : Live) i->TextWidth = -1;
      HeightChanged();
      if (LOWORD(static_cast<uintptr_t>(LParam))) Invalidate();
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(Font);
    case WM_STYLECHANGED:
      if (WParam == static_cast<WPARAM>(GWL_STYLE)) {
        auto* ss = reinterpret_cast<const STYLESTRUCT*>(LParam);
        if (ss && ((ss->styleOld ^ ss->styleNew) & TVS_CHECKBOXES)) UpdateCheckBoxes();
        RowsChanged();
      }
      return 0;
    case WM_SIZE:
      if (!RowsDirty) UpdateScrollBars();
      Invalidate();
      return 0;
    case WM_ENABLE:
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      Invalidate();
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      Focused = true;
      if (Selected) InvalidateItem(Selected);
      Note(NM_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Focused = false;
      if (Selected) InvalidateItem(Selected);
      Note(NM_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      KeyDown(static_cast<UINT>(WParam));
      return 0;
    case WM_CHAR:
      Char(static_cast<WideChar>(WParam));
      return 0;
    case WM_LBUTTONDOWN:
      ButtonDown(0, LParam, false);
      return 0;
    case WM_LBUTTONDBLCLK:
      ButtonDown(0, LParam, true);
      return 0;
    case WM_RBUTTONDOWN:
      ButtonDown(1, LParam, false);
      return 0;
    case WM_MOUSEMOVE: {
      UINT flags;
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      TItem* i = HitTest(p, flags);
      // A hit beside the label does not count as pointing at the item, so nothing is hot then.
      if (!(flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON))) i = nullptr;
      if (i != Hot) {
        if (Hot) InvalidateItem(Hot);
        Hot = i;
        if (Hot) InvalidateItem(Hot);
      }
      TRACKMOUSEEVENT t;
      t.dwFlags = TME_LEAVE;
      t.hwndTrack = Wnd;
      // Windows drops the request once it has sent WM_MOUSELEAVE, so it is renewed with each move.
      TrackMouseEvent(&t);
      return 0;
    }
    case WM_MOUSELEAVE:
      if (Hot) InvalidateItem(Hot);
      Hot = nullptr;
      return 0;
    case WM_MOUSEWHEEL:
      Wheel(static_cast<SHORT>(HIWORD(WParam)));
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      SCROLLINFO si;
      si.fMask = SIF_TRACKPOS;
      int bar = Msg == WM_VSCROLL ? SB_VERT : SB_HORZ;
      GetScrollInfo(Wnd, bar, &si);
      WORD code = LOWORD(WParam);
      int pos = code == SB_THUMBTRACK ? si.nTrackPos : static_cast<SHORT>(HIWORD(WParam));
      Scroll(bar, code, pos);
      return 0;
    }
    case WM_TIMER:
      if (WParam == kEditTimer) {
        // A window timer repeats until it is killed, and this wait is to end once. Editing starts
        // only if the item still exists and is still the selected one.
        KillTimer(Wnd, kEditTimer);
        TItem* i = EditPending;
        EditPending = nullptr;
        if (Alive(i) && i == Selected) EditLabel(i);
        return 0;
      }
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
    case WM_ERASEBKGND:
      Erase(reinterpret_cast<HDC>(WParam));
      return 1;
    case WM_PRINTCLIENT:
      if (LParam & PRF_ERASEBKGND) SendMessageW(Wnd, WM_ERASEBKGND, WParam, 0);
      if (Dead) return 0;
      {
        RECT c = Client();
        Paint(reinterpret_cast<HDC>(WParam), c);
      }
      return 0;
    case WM_PAINT: {
      fotctl::TPaintScope paint(Wnd, WParam);
      if (ExStyle & TVS_EX_DOUBLEBUFFER) {
        fotctl::TBufferedPaint buffer(paint.DC(), paint.Rect());
        // Paint does not fill the background itself, so the buffer has to be erased through the
        // same message before the rows are drawn into it.
        SendMessageW(Wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(buffer.DC()), 0);
        if (!Dead) Paint(buffer.DC(), paint.Rect());
      } else {
        Paint(paint.DC(), paint.Rect());
      }
      return 0;
    }
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

LRESULT TreeViewProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto* t = reinterpret_cast<TTree*>(GetWindowLongPtrW(Wnd, 0));
  // Messages that arrive before WM_NCCREATE, or after the pointer was cleared, have no TTree and
  // get the default handling.
  if (!t) {
    if (Msg == WM_NCCREATE) {
      t = new TTree(Wnd, reinterpret_cast<CREATESTRUCTW*>(LParam)->hwndParent);
      SetWindowLongPtrW(Wnd, 0, reinterpret_cast<LONG_PTR>(t));
    }
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
  if (Msg == WM_NCDESTROY) {
    // The pointer is cleared first, so that a message sent during the default handling cannot
    // reach an object about to be freed.
    SetWindowLongPtrW(Wnd, 0, 0);
    LRESULT r = DefWindowProcW(Wnd, Msg, WParam, LParam);
    // Destroyed from inside one of its own notifications: the outer call
    // frees it when it unwinds.
    if (t->Depth > 0) t->Dead = true;
    else delete t;
    return r;
  }
  // Counts the calls in progress for this window. If a handler destroys the window two calls deep,
  // WM_NCDESTROY only sets Dead, the inner call returns with Depth 1, and the outer one frees the
  // object at 0.
  ++t->Depth;
  LRESULT r = t->Proc(Msg, WParam, LParam);
  --t->Depth;
  if (t->Dead && t->Depth == 0) delete t;
  return r;
}

const fotctl::TControlClass kTreeViewClass = [] {
  WNDCLASSW c;
  // Without CS_DBLCLKS Windows sends no WM_LBUTTONDBLCLK, and a double click would arrive as two
  // single presses.
  c.style = CS_GLOBALCLASS | CS_DBLCLKS;
  c.lpfnWndProc = &TreeViewProc;
  // Room for the one pointer that TreeViewProc stores at offset 0.
  c.cbWndExtra = sizeof(void*);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  c.lpszClassName = WC_TREEVIEW;
  return fotctl::TControlClass(c, ICC_TREEVIEW_CLASSES);
}();

}  // namespace
