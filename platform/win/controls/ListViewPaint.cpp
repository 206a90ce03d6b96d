// The list view's painting: the rows it shows and nothing else, with every
// custom-draw stage, owner-drawn rows, group headers, grid lines, the
// insert mark and the marquee, in the classic and the themed look.
#include <algorithm>

#include "platform/win/controls/ListViewImpl.h"

namespace fotctl::lv {

namespace {

// The platform's plain themed list keeps the system's selection colours; the
// "explorer" look draws its own item backgrounds.
class TListViewRenderer : public TThemeRenderer {
public:
  // Returns false for parts it does not draw. Both group header parts get the same one-pixel line
  // along the bottom edge: an R running from 10 to 40 down is filled only from 39 to 40. The
  // header's text is drawn separately by PaintGroups.
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    if (Part != LVP_GROUPHEADER && Part != LVP_GROUPHEADERLINE) return false;
    RECT line{R.left, R.bottom - 1, R.right, R.bottom};
    FillSolid(DC, line, RGB(226, 226, 226));
    return true;
  }
  // C is written only when the result is true, so on false the caller's own default colour stays
  // as it was.
  bool Color(int Part, int, int Prop, COLORREF& C) override {
    if (Part == LVP_GROUPHEADER && Prop == TMT_HEADING1TEXTCOLOR) {
      C = RGB(30, 57, 145);
      return true;
    }
    return false;
  }
  bool Defined(int Part, int) override { return Part == LVP_GROUPHEADER || Part == LVP_GROUPHEADERLINE; }
};

// Adds item backgrounds to the plain renderer and passes the group header parts on to it. Because
// Defined answers true for LVP_LISTITEM, PaintItem sets its explorer flag and leaves out the
// system highlight colours, the image tint and the focus rectangle.
class TExplorerListViewRenderer : public TListViewRenderer {
public:
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    if (Part != LVP_LISTITEM) return TListViewRenderer::Draw(DC, Part, State, R);
    struct TLook {
      COLORREF Top, Bottom, Border;
    };
    // The switch below indexes this table by position, so the order of the rows and the values of
    // k must change together.
    static const TLook Looks[] = {
        {RGB(250, 251, 253), RGB(235, 243, 253), RGB(184, 214, 251)},  // hot
        {RGB(220, 235, 252), RGB(193, 219, 252), RGB(132, 172, 221)},  // selected
        {RGB(248, 248, 248), RGB(229, 229, 229), RGB(217, 217, 217)},  // selected, not focused
        {RGB(208, 229, 252), RGB(186, 215, 248), RGB(125, 162, 206)},  // hot and selected
    };
    int k;
    switch (State) {
      case LISS_HOT: k = 0; break;
      case LISS_SELECTED: k = 1; break;
      case LISS_SELECTEDNOTFOCUS: k = 2; break;
      case LISS_HOTSELECTED: k = 3; break;
      // An item state without a look counts as handled and draws nothing, so what lies under the
      // item stays visible.
      default: return true;
    }
    const TLook& L = Looks[k];
    // The gradient keeps one pixel inside R, which leaves the outer ring to the border strips.
    RECT in = R;
    InflateRect(&in, -1, -1);
    FillGradient(DC, in, L.Top, L.Bottom);
    // A frame with its corners cut, the rounded look at this size.
    RECT top{R.left + 1, R.top, R.right - 1, R.top + 1}, bottom{R.left + 1, R.bottom - 1, R.right - 1, R.bottom};
    // The side strips leave out the first and last pixel, as the top and bottom strips do. For an
    // R of 0,0,10,10 each strip runs from 1 to 9, so the four corner pixels keep the background.
    RECT left{R.left, R.top + 1, R.left + 1, R.bottom - 1}, right{R.right - 1, R.top + 1, R.right, R.bottom - 1};
    for (const RECT& e : {top, bottom, left, right}) FillSolid(DC, e, L.Border);
    return true;
  }
  bool Defined(int Part, int State) override { return Part == LVP_LISTITEM || TListViewRenderer::Defined(Part, State); }
};

// The initializer registers both renderers during static initialization. They are function-local
// statics, so the registered pointers stay valid after the lambda returns.
[[maybe_unused]] const bool kRenderers = [] {
  static TListViewRenderer Plain;
  static TExplorerListViewRenderer Explorer;
  RegisterThemeRenderer(u"ListView", &Plain);
  RegisterThemeRenderer(u"Explorer::ListView", &Explorer);
  return true;
}();

// Leaves the text colour and background mode changed in DC. PaintItem and Paint undo that with
// their SaveDC and RestoreDC pairs, and CreateDragImage by deleting its DC. Empty text or a
// rectangle without width draws nothing, which matters because callers shrink R first. DT_NOPREFIX
// makes an ampersand print as itself.
void DrawLabel(HDC DC, const WideString& Text, RECT R, UINT Flags, COLORREF Colour) {
  if (Text.empty() || R.right <= R.left) return;
  SetTextColor(DC, Colour);
  SetBkMode(DC, TRANSPARENT);
  DrawTextW(DC, Text.c_str(), static_cast<int>(Text.size()), &R, Flags | DT_NOPREFIX);
}

}  // namespace

// Marks everything PaintItem may draw for the item, which can be more than its LVIR_BOUNDS. It
// does nothing while FRedraw is off, so whoever turns redrawing back on has to invalidate for the
// changes made meanwhile.
void TListView::InvalidateItem(int I) {
  if (!Valid(I) || !FRedraw) return;
  RECT r = ItemRect(I, LVIR_BOUNDS);
  if (View() == TView::Icon) {
    // All the item draws: its cell, and the focused item's label unfolded,
    // which before a change of its text may have been longer.
    RECT reach = IconReach(I);
    UnionRect(&r, &r, &reach);
    // The focused label can hang below its cell, so the area reaches at least eight text lines
    // down from the cell's top. With a font height of 15 and a cell top of 100 it extends to 220
    // or further.
    if (I == FFocus) r.bottom = std::max<LONG>(r.bottom, IconCellRect(I).top + 8 * FontHeight());
  } else if (View() == TView::Report) {
    // A report row is invalidated over the full client width, so its cells and any full-row
    // background are redrawn together.
    RECT c;
    GetClientRect(FWnd, &c);
    r.left = c.left;
    r.right = c.right;
  }
  InvalidateRect(FWnd, &r, TRUE);
}

void TListView::Erase(HDC DC, const RECT& R) {
  NMLVCUSTOMDRAW rec;
  rec.nmcd.hdc = DC;
  rec.nmcd.rc = R;
  TCustomDraw cd(FNotifier, rec.nmcd);
  // The parent may fill the background itself and answer CDRF_SKIPDEFAULT. The post-erase stage is
  // still sent when asked for, whether or not the default fill took place.
  LRESULT a = cd.Send(CDDS_PREERASE);
  if (!(a & CDRF_SKIPDEFAULT) && FBkColor != CLR_NONE) FillSolid(DC, R, FBkColor);
  if (a & CDRF_NOTIFYPOSTERASE) cd.Send(CDDS_POSTERASE);
}

void TListView::OwnerDrawItem(HDC DC, int I) {
  DRAWITEMSTRUCT d;
  d.CtlType = ODT_LISTVIEW;
  d.CtlID = static_cast<UINT>(FNotifier.Id());
  d.itemID = static_cast<UINT>(I);
  d.itemAction = ODA_DRAWENTIRE;
  UINT s = StateOf(I, LVIS_SELECTED | LVIS_FOCUSED);
  // ODS_FOCUS needs the control itself to have the focus as well, while ODS_SELECTED follows the
  // item's state alone.
  d.itemState = ((s & LVIS_SELECTED) ? ODS_SELECTED : 0) | ((s & LVIS_FOCUSED) && FFocused ? ODS_FOCUS : 0);
  d.hwndItem = FWnd;
  d.hDC = DC;
  d.rcItem = ItemRect(I, LVIR_BOUNDS);
  d.itemData = FOwnerData ? 0 : static_cast<ULONG_PTR>(FItems[static_cast<size_t>(I)]->Param);
  if (FNotifier.Target()) SendMessageW(FNotifier.Target(), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
}

// Draws one item in a fixed order: pre-paint notification, background, state image, picture, text,
// focus rectangle, post-paint notification. Each later step draws over the earlier ones. Cd and
// Rec are shared by all items of one Paint, so the record is refilled before every notification.
// DC changes are undone by RestoreDC on both ways out after SaveDC.
void TListView::PaintItem(HDC DC, int I, TCustomDraw& Cd, NMLVCUSTOMDRAW& Rec, HTHEME Theme) {
  TView view = View();
  const bool report = view == TView::Report;
  TDisplay d = Display(I, 0, LVIF_TEXT | LVIF_IMAGE | LVIF_STATE | LVIF_INDENT);
  // The index is tested again after Display, so an item that disappeared during that call is not
  // painted.
  if (!Valid(I)) return;
  UINT state = d.State;
  bool selected = (state & LVIS_SELECTED) != 0, drop = (state & LVIS_DROPHILITED) != 0;
  bool focusItem = (state & LVIS_FOCUSED) != 0 && FFocused;
  // Tells whether the selection is visible, which is not the same as being selected. A selected
  // item in an unfocused list without LVS_SHOWSELALWAYS looks plain, yet the parent still receives
  // CDIS_SELECTED. A drop target is always shown, and in the active colours even without focus.
  bool shown = (selected && (FFocused || (Style() & LVS_SHOWSELALWAYS))) || drop;
  bool active = FFocused || drop;
  // With a theme the item under the mouse is hot in any case; without one, one of these extended
  // styles is needed.
  bool hot = I == FHot && (FEx & (LVS_EX_TRACKSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_TWOCLICKACTIVATE |
                                  LVS_EX_UNDERLINEHOT) || Theme);
  bool explorer = Theme && IsThemePartDefined(Theme, LVP_LISTITEM, LISS_SELECTED);
  bool borderSelect = (FEx & LVS_EX_BORDERSELECT) && view == TView::Icon;
  RECT bounds = ItemRect(I, LVIR_BOUNDS), icon = ItemRect(I, LVIR_ICON), label = ItemRect(I, LVIR_LABEL);
  RECT sel = ItemRect(I, LVIR_SELECTBOUNDS);
  // The focused icon's label is measured again unfolded, so the text, its background and the focus
  // rectangle all use the larger box.
  if (view == TView::Icon && focusItem) label = IconLabelRect(I, RECT{bounds.left, icon.top - 2, bounds.right, bounds.bottom}, true);

  COLORREF text = FTextColor, textBk = FTextBkColor;
  if (shown && !explorer && !borderSelect) {
    text = active ? GetSysColor(COLOR_HIGHLIGHTTEXT) : FTextColor;
    textBk = active ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_BTNFACE);
  }
  int saved = SaveDC(DC);
  HFONT font = ControlFont(FFont);
  if (hot && (FEx & LVS_EX_UNDERLINEHOT)) {
    // The underlined font is created at first use and kept in FHotFont for later paints. If
    // creation fails, the normal font is used.
    if (!FHotFont) {
      LOGFONTW lf;
      GetObjectW(font, sizeof lf, &lf);
      lf.lfUnderline = 1;
      FHotFont = CreateFontIndirectW(&lf);
    }
    if (FHotFont) font = FHotFont;
  }
  SelectObject(DC, font);
  LRESULT answer = CDRF_DODEFAULT;
  // Captures text and textBk by reference, so records filled after the pre-paint stage carry the
  // colours the parent chose there. Every field is set again because a notification handler may
  // have changed the shared record.
  auto itemRecord = [&](const RECT& R) {
    Rec.nmcd.hdc = DC;
    Rec.nmcd.rc = R;
    Rec.nmcd.dwItemSpec = static_cast<DWORD_PTR>(I);
    Rec.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (focusItem ? CDIS_FOCUS : 0) | (hot ? CDIS_HOT : 0) |
                          (drop ? CDIS_DROPHILITED : 0) | (IsWindowEnabled(FWnd) ? 0 : CDIS_DISABLED);
    Rec.nmcd.lItemlParam = d.Param;
    Rec.iSubItem = 0;
    Rec.dwItemType = LVCDI_ITEM;
    Rec.clrText = text;
    Rec.clrTextBk = textBk;
  };
  if (Cd.WantItems()) {
    itemRecord(bounds);
    answer = Cd.Send(CDDS_ITEMPREPAINT);
    if (answer & CDRF_SKIPDEFAULT) {
      RestoreDC(DC, saved);
      return;
    }
    // A handler may select a font into the DC. It is kept only if the answer includes
    // CDRF_NEWFONT; otherwise the control's font is put back.
    if (!(answer & CDRF_NEWFONT)) SelectObject(DC, font);
    text = Rec.clrText;
    textBk = Rec.clrTextBk;
  }

  // The item's background.
  auto fillBack = [&] {
    if (explorer && (shown || hot)) {
      int s = shown ? (hot ? LISS_HOTSELECTED : active ? LISS_SELECTED : LISS_SELECTEDNOTFOCUS) : LISS_HOT;
      DrawThemeBackground(Theme, DC, LVP_LISTITEM, s, &sel, nullptr);
    } else if (textBk != CLR_NONE && !borderSelect) {
      // Only a shown selection with full-row select fills the whole row; in other cases just the
      // label gets the colour.
      RECT r = shown && report && (FEx & LVS_EX_FULLROWSELECT) ? bounds : label;
      FillSolid(DC, r, textBk);
    }
  };
  if (answer & CDRF_NOTIFYPOSTERASE) {
    itemRecord(bounds);
    Rec.clrText = text;
    Rec.clrTextBk = textBk;
    LRESULT e = Cd.Send(CDDS_ITEMPREERASE);
    if (!(e & CDRF_SKIPDEFAULT)) fillBack();
    Cd.Send(CDDS_ITEMPOSTERASE);
  } else {
    fillBack();
  }

  // State image (check box), then the picture.
  if (FImages[LVSIL_STATE]) {
    // The state image number is stored one-based in bits 12 to 15, with zero meaning none. A
    // masked state of 0x2000 gives 2 - 1 = 1, the second image, and 0 gives -1, which draws
    // nothing.
    int si = static_cast<int>((state & LVIS_STATEIMAGEMASK) >> 12) - 1;
    if (si >= 0) {
      SIZE s = ImageSize(LVSIL_STATE);
      int x = icon.left - s.cx, y = view == TView::Icon ? icon.bottom - s.cy : icon.top + (icon.bottom - icon.top - s.cy) / 2;
      ImageList_Draw(FImages[LVSIL_STATE], si, DC, x, y, ILD_TRANSPARENT);
    }
  }
  HIMAGELIST images = FImages[view == TView::Icon ? LVSIL_NORMAL : LVSIL_SMALL];
  if (images && d.Image >= 0) {
    SIZE s = ImageSize(view == TView::Icon ? LVSIL_NORMAL : LVSIL_SMALL);
    UINT style = ILD_TRANSPARENT | (state & LVIS_OVERLAYMASK);
    if (shown && active && !explorer && !borderSelect) style |= ILD_SELECTED;
    if (state & LVIS_CUT) style |= ILD_BLEND50;
    int y = view == TView::Icon ? icon.top : icon.top + (icon.bottom - icon.top - s.cy) / 2;
    ImageList_DrawEx(images, d.Image, DC, icon.left, y, 0, 0, CLR_NONE,
                     (state & LVIS_CUT) ? FBkColor : CLR_DEFAULT, style);
  }
  if (borderSelect && shown) {
    RECT frame = icon;
    InflateRect(&frame, 2, 2);
    // Two nested frames make a border two pixels thick. An icon from 10 to 42 is framed at 8 to 44
    // and then at 9 to 43, so the picture itself is not covered.
    for (int k = 0; k < 2; ++k) {
      FrameSolid(DC, frame, FOutlineColor);
      InflateRect(&frame, -1, -1);
    }
  }

  // The text: in the report view column by column, each a sub-item stage
  // when the parent asked for them.
  if (report) {
    std::vector<int> order = ColumnOrder();
    RECT row = bounds;
    int x = row.left;
    // Sub-item stages are sent only if the answer to this item's pre-paint asked for them, so the
    // parent decides row by row.
    bool subStages = Cd.WantItems() && (answer & CDRF_NOTIFYSUBITEMDRAW);
    for (int c : order) {
      int w = ColumnWidth(c);
      RECT cell{x, row.top, x + w, row.bottom};
      // The position advances before any continue, so x is right for the next column whatever
      // happens to this one.
      x += w;
      if (w <= 0) continue;
      const TColumn& col = FColumns[static_cast<size_t>(c)];
      int sub = col.SubItem;
      // Column text takes the item's colour for sub-item 0, or across the row when a full-row
      // selection is shown. Otherwise highlight text would land on cells that have no highlight
      // behind them.
      COLORREF colText = (sub == 0 || (shown && (FEx & LVS_EX_FULLROWSELECT))) ? text : FTextColor;
      TDisplay sd = sub == 0 ? d : Display(I, sub, LVIF_TEXT | ((FEx & LVS_EX_SUBITEMIMAGES) ? LVIF_IMAGE : 0));
      // Display ran again for this column, so the index is checked once more. Leaving the loop
      // here is before this column's SaveDC, and the outer RestoreDC still runs.
      if (!Valid(I)) break;
      LRESULT sa = CDRF_DODEFAULT;
      int subSaved = 0;
      if (subStages) {
        subSaved = SaveDC(DC);
        itemRecord(cell);
        Rec.iSubItem = sub;
        Rec.clrText = colText;
        // Sub-items start with CLR_NONE, so a cell is filled only if the parent sets a colour.
        // Sub-item 0 already had its background from fillBack.
        Rec.clrTextBk = sub == 0 ? textBk : CLR_NONE;
        sa = Cd.Send(CDDS_ITEMPREPAINT | CDDS_SUBITEM);
        if (!(sa & CDRF_NEWFONT)) SelectObject(DC, font);
        colText = Rec.clrText;
        if (sub != 0 && Rec.clrTextBk != CLR_NONE && !(sa & CDRF_SKIPDEFAULT)) FillSolid(DC, cell, Rec.clrTextBk);
      }
      if (!(sa & CDRF_SKIPDEFAULT)) {
        RECT t = sub == 0 ? label : cell;
        if (sub != 0) {
          if ((FEx & LVS_EX_SUBITEMIMAGES) && FImages[LVSIL_SMALL] && sd.Image >= 0) {
            SIZE s = ImageSize(LVSIL_SMALL);
            ImageList_Draw(FImages[LVSIL_SMALL], sd.Image, DC, t.left + 2, t.top + (t.bottom - t.top - s.cy) / 2,
                           ILD_TRANSPARENT);
            t.left += s.cx + 2;
          }
        }
        // Sub-item text is inset by 6 pixels on each side, sub-item 0 by 2. A cell from 100 to 180
        // gives text from 106 to 174; with a 16-pixel image the left edge first moves to 118 and
        // the text starts at 124.
        InflateRect(&t, -2 - (sub == 0 ? 0 : 4), 0);
        // Column 0 is left-aligned whatever its format says. The test is on the column's index, so
        // it holds wherever the column order places it.
        int fmt = c == 0 ? LVCFMT_LEFT : col.Format & LVCFMT_JUSTIFYMASK;
        UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        DrawLabel(DC, sd.Text, t, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, colText);
      }
      if (subStages) {
        if ((sa & CDRF_NOTIFYPOSTPAINT) && !(sa & CDRF_SKIPDEFAULT)) {
          itemRecord(cell);
          Rec.iSubItem = sub;
          Cd.Send(CDDS_ITEMPOSTPAINT | CDDS_SUBITEM);
        }
        RestoreDC(DC, subSaved);
      }
    }
  } else if (!(FEx & LVS_EX_HIDELABELS) || view != TView::Icon) {
    RECT t = label;
    if (view == TView::Icon) {
      UINT flags = DT_CENTER | ((Style() & LVS_NOLABELWRAP) ? DT_SINGLELINE | DT_END_ELLIPSIS : DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS);
      InflateRect(&t, -2, -1);
      DrawLabel(DC, d.Text, t, flags, text);
    } else {
      InflateRect(&t, -2, 0);
      DrawLabel(DC, d.Text, t, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, text);
    }
  }
  if (focusItem && !(answer & CDRF_SKIPPOSTPAINT) && !explorer) {
    RECT f = view == TView::Icon ? label : sel;
    DrawFocusRect(DC, &f);
  }
  if (Cd.WantItems() && (answer & CDRF_NOTIFYPOSTPAINT)) {
    itemRecord(bounds);
    Cd.Send(CDDS_ITEMPOSTPAINT);
  }
  RestoreDC(DC, saved);
}

// Draws the headers that meet Update. EnsureLayout comes first because the loop reads FBands.
void TListView::PaintGroups(HDC DC, const RECT& Update, HTHEME Theme) {
  EnsureLayout();
  POINT o = Origin();
  RECT content = Content();
  for (const TGroupBand& b : FBands) {
    const TGroup& g = FGroups[static_cast<size_t>(b.Group)];
    if (g.State & LVGS_NOHEADER) continue;
    RECT h = b.Header;
    // Bands are stored in unscrolled coordinates. A header top of 100 with a scroll origin of 30
    // and content starting at 24 is drawn at 100 - 30 + 24 = 94.
    OffsetRect(&h, -o.x + content.left, -o.y + content.top);
    RECT meet;
    if (!IntersectRect(&meet, &h, &Update)) continue;
    COLORREF colour = GetSysColor(COLOR_HOTLIGHT);
    if (Theme) {
      DrawThemeBackground(Theme, DC, LVP_GROUPHEADER, LVGH_OPEN, &h, nullptr);
      // If the theme has no such colour, the system colour set above remains.
      GetThemeColor(Theme, LVP_GROUPHEADER, LVGH_OPEN, TMT_HEADING1TEXTCOLOR, &colour);
    } else {
      RECT line{h.left + 4, h.bottom - 3, h.right - 4, h.bottom - 2};
      FillSolid(DC, line, GetSysColor(COLOR_BTNSHADOW));
    }
    RECT t = h;
    InflateRect(&t, -8, 0);
    UINT align = (g.Align & LVGA_HEADER_CENTER) ? DT_CENTER : (g.Align & LVGA_HEADER_RIGHT) ? DT_RIGHT : DT_LEFT;
    DrawLabel(DC, g.Header, t, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, colour);
  }
}

void TListView::PaintInsertMark(HDC DC) {
  RECT r = InsertMarkRect();
  // An empty rectangle means there is no mark to draw.
  if (r.right <= r.left || r.bottom <= r.top) return;
  FillSolid(DC, r, FInsertMarkColor);
  // Small ends across the line.
  bool horizontal = r.right - r.left > r.bottom - r.top;
  // The end pieces are two pixels thick and stick out two pixels on each side. A line from 10 to
  // 110 across and 50 to 51 down gets a left end at 10 to 12 across and 48 to 53 down.
  RECT a = horizontal ? RECT{r.left, r.top - 2, r.left + 2, r.bottom + 2} : RECT{r.left - 2, r.top, r.right + 2, r.top + 2};
  RECT b = horizontal ? RECT{r.right - 2, r.top - 2, r.right, r.bottom + 2}
                      : RECT{r.left - 2, r.bottom - 2, r.right + 2, r.bottom};
  FillSolid(DC, a, FInsertMarkColor);
  FillSolid(DC, b, FInsertMarkColor);
}

void TListView::PaintMarquee(HDC DC) {
  if (!FMarquee) return;
  RECT r = FMarqueeRect;
  if (r.right <= r.left || r.bottom <= r.top) return;
  // The handle only answers whether the control is themed, so it is closed at once and nothing is
  // drawn with it.
  HTHEME theme = OpenThemeData(FWnd, u"ListView");
  if (theme) {
    CloseThemeData(theme);
    // See-through blue with a solid frame.
    HDC mem = CreateCompatibleDC(DC);
    // One pixel is enough because AlphaBlend stretches it over the marquee. The bitmap is made
    // from DC, since a new memory DC holds a monochrome one and would lose the colour.
    HBITMAP one = CreateCompatibleBitmap(DC, 1, 1);
    HGDIOBJ old = SelectObject(mem, one);
    SetPixel(mem, 0, 0, GetSysColor(COLOR_HIGHLIGHT));
    BLENDFUNCTION bf;
    // 64 of 255 lets about a quarter of the highlight colour through.
    bf.SourceConstantAlpha = 64;
    AlphaBlend(DC, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, 0, 0, 1, 1, bf);
    // The bitmap has to be selected out before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(one);
    DeleteDC(mem);
    FrameSolid(DC, r, GetSysColor(COLOR_HIGHLIGHT));
  } else {
    DrawFocusRect(DC, &r);
  }
}

// Paints the part of Update inside the client area, from the items up through grid lines and
// insert mark to the marquee on top. Only the double-buffered path erases here; otherwise drawing
// goes over whatever Target already holds. The saved DC state is restored before the buffer is
// destroyed at scope end.
void TListView::Paint(HDC Target, const RECT& Update) {
  RECT client;
  GetClientRect(FWnd, &client);
  RECT update;
  if (!IntersectRect(&update, &Update, &client)) return;
  const bool buffered = (FEx & LVS_EX_DOUBLEBUFFER) != 0;
  std::optional<TBufferedPaint> buffer;
  HDC dc = Target;
  if (buffered) {
    buffer.emplace(Target, update);
    dc = buffer->DC();
    Erase(dc, update);
  }
  int saved = SaveDC(dc);
  SelectObject(dc, ControlFont(FFont));
  // View, widths and order for this paint; a style or width set meanwhile
  // drops them.
  struct TPaintColumns {
    TListView& L;
    explicit TPaintColumns(TListView& V) : L(V) {
      L.FPaintView = L.View();
      std::vector<int> w;
      for (int c = 0, n = L.ColumnCount(); c < n; ++c) w.push_back(L.ColumnWidth(c));
      L.FPaintOrder = L.ColumnOrder();
      L.FPaintWidths = std::move(w);
    }
    ~TPaintColumns() {
      L.FPaintWidths.reset();
      L.FPaintOrder.reset();
      L.FPaintView.reset();
    }
  } columns(*this);
  NMLVCUSTOMDRAW rec;
  TCustomDraw cd(FNotifier, rec.nmcd);
  rec.dwItemType = LVCDI_ITEM;
  rec.clrText = FTextColor;
  rec.clrTextBk = FTextBkColor;
  cd.PrePaint(dc, client);
  if (!cd.SkipAll()) {
    HTHEME theme = OpenThemeData(FWnd, u"ListView");
    RECT content = Content();
    RECT area;
    IntersectRect(&area, &update, &content);
    // Keeps items, group headers and lines out of the client area beyond Content, even where an
    // item is only partly visible.
    IntersectClipRect(dc, content.left, content.top, content.right, content.bottom);
    std::vector<int> items = ItemsIn(area);
    if (FOwnerData && !items.empty()) {
      // The smallest and largest index are searched for because the items need not come in index
      // order. The hint is one closed range: items 12, 10 and 15 announce 10 to 15.
      auto [lo, hi] = std::minmax_element(items.begin(), items.end());
      std::pair<int, int> hint{*lo, *hi};
      if (hint != FCacheHint) {
        // Stored before notifying, so a repaint of the same range, even one started by the
        // handler, does not send the hint again.
        FCacheHint = hint;
        NMLVCACHEHINT h;
        h.iFrom = hint.first;
        h.iTo = hint.second;
        FNotifier.Notify(LVN_ODCACHEHINT, &h.hdr);
      }
    }
    if (GroupsShown()) PaintGroups(dc, area, theme);
    const bool ownerDrawn = (Style() & LVS_OWNERDRAWFIXED) && View() == TView::Report;
    // The icon view's candidates include a cell round the area; only those
    // that reach into it are painted.
    const bool icons = View() == TView::Icon;
    for (int i : items) {
      // The list of indices was made before the notifications went out, so each index is checked
      // again in case the list has shrunk since.
      if (!Valid(i)) break;
      if (icons) {
        RECT reach = IconReach(i), meet;
        if (!IntersectRect(&meet, &reach, &area)) continue;
      }
      if (ownerDrawn)
        OwnerDrawItem(dc, i);
      else
        PaintItem(dc, i, cd, rec, theme);
    }
    if ((FEx & LVS_EX_GRIDLINES) && View() == TView::Report) {
      COLORREF grid = GetSysColor(COLOR_BTNFACE);
      int h = RowHeight();
      POINT o = Origin();
      // Lines lie on the last pixel row of each item row. With content.top 24, a row height of 20
      // and no groups, the first is at 24 + 20 - 1 = 43 and the next at 63. With groups shown, the
      // part of a row scrolled off is taken away first.
      int y = content.top - (GroupsShown() ? o.y % h : 0) + h - 1;
      for (; y < content.bottom; y += h) FillSolid(dc, RECT{area.left, y, area.right, y + 1}, grid);
      int x = -o.x;
      for (int c : ColumnOrder()) {
        x += ColumnWidth(c);
        FillSolid(dc, RECT{x - 1, area.top, x, area.bottom}, grid);
      }
    }
    PaintInsertMark(dc);
    PaintMarquee(dc);
    if (theme) CloseThemeData(theme);
  }
  // The item stages left the last item's index in the shared record, so it is cleared before the
  // control-level post-paint.
  rec.nmcd.dwItemSpec = 0;
  cd.PostPaint();
  RestoreDC(dc, saved);
}

// Returns a new image list that the caller must destroy, or null for an invalid index, an empty
// rectangle or a failed creation. Corner may be null; otherwise it receives the item's top left in
// the list view's client coordinates.
HIMAGELIST TListView::CreateDragImage(int I, POINT* Corner) {
  if (!Valid(I)) return nullptr;
  RECT r = View() == TView::Report ? ItemRect(I, LVIR_SELECTBOUNDS) : ItemRect(I, LVIR_BOUNDS);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return nullptr;
  if (Corner) *Corner = POINT{r.left, r.top};
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  // The picture and label as they look unselected, over a key colour.
  const COLORREF key = RGB(255, 0, 254);
  FillSolid(dc, RECT{0, 0, w, h}, key);
  // Moves the origin so that client coordinates land in the bitmap. For an item at 40,60 an icon
  // at 44,62 is drawn at 4,2. The key fill comes earlier because its rectangle starts at 0,0.
  SetWindowOrgEx(dc, r.left, r.top, nullptr);
  SelectObject(dc, ControlFont(FFont));
  TDisplay d = Display(I, 0, LVIF_TEXT | LVIF_IMAGE);
  TView view = View();
  RECT icon = ItemRect(I, LVIR_ICON), label = ItemRect(I, LVIR_LABEL);
  HIMAGELIST images = FImages[view == TView::Icon ? LVSIL_NORMAL : LVSIL_SMALL];
  if (images && d.Image >= 0) {
    SIZE s = ImageSize(view == TView::Icon ? LVSIL_NORMAL : LVSIL_SMALL);
    int y = view == TView::Icon ? icon.top : icon.top + (icon.bottom - icon.top - s.cy) / 2;
    ImageList_Draw(images, d.Image, dc, icon.left, y, ILD_TRANSPARENT);
  }
  InflateRect(&label, -2, 0);
  UINT flags = view == TView::Icon ? DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS : DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
  DrawLabel(dc, d.Text, label, flags, FTextColor);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  // The bitmap is taken out of the DC before ImageList_AddMasked uses it. The image list keeps its
  // own copy, so the bitmap is deleted whether or not the list was created.
  SelectObject(dc, old);
  DeleteDC(dc);
  HIMAGELIST list = ImageList_Create(w, h, ILC_COLOR32 | ILC_MASK, 1, 1);
  if (list) ImageList_AddMasked(list, bmp, key);
  DeleteObject(bmp);
  return list;
}

}  // namespace fotctl::lv
