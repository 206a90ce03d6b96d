// "SysListView32" painting: every custom-draw stage and answer, owner-drawn
// rows, the selection in the classic and the "explorer" look, the icon view
// with border selection, and screenshots.
#include <functional>

#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/ListViewHarness.h"

using namespace ctltest;

namespace {

// A 16 x 16 image list of one blue square with a transparent rim.
HIMAGELIST SmallImages(int Side = 16, COLORREF C = RGB(0, 0, 220)) {
  // The square is painted on a magenta bitmap, and magenta is then given as the mask colour, so
  // the rim of 2 pixels turns transparent: at 16 pixels the square covers 2 to 13. The caller gets
  // the list and has to destroy it.
  HIMAGELIST il = ImageList_Create(Side, Side, ILC_COLOR24 | ILC_MASK, 1, 1);
  HBITMAP b = SolidBitmap(Side, Side, RGB(255, 0, 255));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  RECT in{2, 2, Side - 2, Side - 2};
  HBRUSH fill = CreateSolidBrush(C);
  FillRect(dc, &in, fill);
  // The bitmap has to leave this device context before ImageList_AddMasked can work on it. The
  // image list takes a copy, so the bitmap can be deleted afterwards.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(fill);
  ImageList_AddMasked(il, b, RGB(255, 0, 255));
  DeleteObject(b);
  return il;
}

class ListViewPaint : public TListViewTest {
protected:
  // Three short rows in two columns that together take 180 of the 300 pixels. The list is pumped
  // before the notes are cleared, so that its first paint is not counted.
  void Report(DWORD Style = 0, DWORD Ex = 0) {
    Make(LVS_REPORT | LVS_SHOWSELALWAYS | Style, 300, 200, Ex);
    Column(u"Name", 100);
    Column(u"Size", 80);
    Add(u"one", 0, {u"1"});
    Add(u"two", 0, {u"2"});
    Add(u"three", 0, {u"3"});
    Pump();
    Host.Notes.clear();
  }
  // Pixels of R (client coordinates of the list) that differ from C.
  int Differing(RECT R, COLORREF C) {
    // The rectangle goes in as two points and comes out in screen coordinates, which is what
    // ScreenPixels reads.
    MapWindowPoints(Lv, nullptr, reinterpret_cast<POINT*>(&R), 2);
    int n = 0;
    for (COLORREF p : fotwin::Headless()->ScreenPixels(R)) n += p != C;
    return n;
  }
};

TEST_F(ListViewPaint, CustomDrawAnswersTable) {
  const DWORD PRE = CDDS_PREPAINT, POST = CDDS_POSTPAINT, IPRE = CDDS_ITEMPREPAINT, IPOST = CDDS_ITEMPOSTPAINT,
              S = CDDS_ITEMPREPAINT | CDDS_SUBITEM, SPOST = CDDS_ITEMPOSTPAINT | CDDS_SUBITEM,
              IPREE = CDDS_ITEMPREERASE, IPOSTE = CDDS_ITEMPOSTERASE;
  using TAnswer = std::function<LRESULT(DWORD Stage, int Item, int Sub, NMLVCUSTOMDRAW& Rec)>;
  // Builds the expected list of stages: Before, then Each as often as Times says, then After. The
  // sub-item case gives PRE followed by three rounds of IPRE, S, S, ten stages in all.
  auto repeat = [](std::vector<DWORD> Each, int Times, std::vector<DWORD> Before, std::vector<DWORD> After) {
    std::vector<DWORD> out = Before;
    for (int i = 0; i < Times; ++i) out.insert(out.end(), Each.begin(), Each.end());
    out.insert(out.end(), After.begin(), After.end());
    return out;
  };
  struct TCase {
    const char* Name;
    TAnswer Answer;
    std::vector<DWORD> Stages;
  };
  // The answer to one stage decides which further stages are sent, so each case names the answers
  // and the full sequence they must produce for three rows of two columns.
  const TCase cases[] = {
      {"control default", [](DWORD, int, int, NMLVCUSTOMDRAW&) { return CDRF_DODEFAULT; }, {PRE}},
      {"items", [](DWORD St, int, int, NMLVCUSTOMDRAW&) { return St == PRE ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT; },
       repeat({IPRE}, 3, {PRE}, {})},
      {"post-paints",
       [](DWORD St, int, int, NMLVCUSTOMDRAW&) {
         // Post-paint stages are asked for at each level on its own: the answer to PRE brings the
         // one at the end, and the answer to IPRE the one after each row.
         return St == PRE ? CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT : St == IPRE ? CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
       },
       repeat({IPRE, IPOST}, 3, {PRE}, {POST})},
      {"sub-items",
       [&](DWORD St, int, int, NMLVCUSTOMDRAW&) {
         return St == PRE ? CDRF_NOTIFYITEMDRAW : St == IPRE ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
       },
       repeat({IPRE, S, S}, 3, {PRE}, {})},
      {"sub-item post-paints",
       [&](DWORD St, int, int, NMLVCUSTOMDRAW&) {
         return St == PRE ? CDRF_NOTIFYITEMDRAW : St == IPRE ? CDRF_NOTIFYSUBITEMDRAW : St == S ? CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
       },
       repeat({IPRE, S, SPOST, S, SPOST}, 3, {PRE}, {})},
      {"item erase stages",
       [](DWORD St, int, int, NMLVCUSTOMDRAW&) {
         return St == PRE ? CDRF_NOTIFYITEMDRAW : St == IPRE ? CDRF_NOTIFYPOSTERASE : CDRF_DODEFAULT;
       },
       repeat({IPRE, IPREE, IPOSTE}, 3, {PRE}, {})},
      {"skip everything",
       [](DWORD St, int, int, NMLVCUSTOMDRAW&) {
         // Skipping the default drawing wins over the other two flags: neither item stages nor a
         // closing post-paint follow.
         return St == PRE ? CDRF_SKIPDEFAULT | CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
       },
       {PRE}},
  };
  Report();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
      // The header can send NM_CUSTOMDRAW as well. Answering just what comes from the list keeps
      // other windows on their default drawing.
      if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != NM_CUSTOMDRAW ||
          reinterpret_cast<NMHDR*>(L)->hwndFrom != Lv)
        return false;
      auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(L);
      DWORD st = cd->nmcd.dwDrawStage;
      // The erase stages of the whole view are left at their default here and filtered out of the
      // result below, so the table does not list them.
      if (st == CDDS_PREERASE || st == CDDS_POSTERASE) return false;
      R = c.Answer(st, static_cast<int>(cd->nmcd.dwItemSpec), cd->iSubItem, *cd);
      return true;
    };
    Host.Notes.clear();
    Repaint();
    std::vector<DWORD> got;
    for (DWORD st : Stages())
      if (st != CDDS_PREERASE && st != CDDS_POSTERASE) got.push_back(st);
    EXPECT_EQ(got, c.Stages);
  }
  // The item stages carry the row, its state and the sub-item.
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != NM_CUSTOMDRAW) return false;
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(L);
    // Asks for items first and then for sub-items, so that the row and column carried by each
    // stage can be collected.
    R = cd->nmcd.dwDrawStage == PRE ? CDRF_NOTIFYITEMDRAW : cd->nmcd.dwDrawStage == IPRE ? CDRF_NOTIFYSUBITEMDRAW : 0;
    return true;
  };
  SetFocus(Lv);
  Select(1);
  Host.Notes.clear();
  Repaint();
  std::vector<std::pair<DWORD_PTR, int>> subs;
  for (const TNote& n : Host.Notes) {
    if (n.Code != NM_CUSTOMDRAW) continue;
    const auto& cd = n.As<NMLVCUSTOMDRAW>();
    if (cd.nmcd.dwDrawStage == S) subs.push_back({cd.nmcd.dwItemSpec, cd.iSubItem});
    // The state flags are looked at in the stage before the row is painted, where a parent would
    // choose its colours by them.
    if (cd.nmcd.dwDrawStage == IPRE && cd.nmcd.dwItemSpec == 1) {
      EXPECT_TRUE(cd.nmcd.uItemState & CDIS_SELECTED);
      EXPECT_TRUE(cd.nmcd.uItemState & CDIS_FOCUS);
      RECT r = ItemRect(1);
      EXPECT_EQ(cd.nmcd.rc.top, r.top);
    }
  }
  EXPECT_EQ(subs, (std::vector<std::pair<DWORD_PTR, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
}

TEST_F(ListViewPaint, CustomDrawCanSkipAnItemAndRecolourAnother) {
  Report();
  const COLORREF bk = GetSysColor(COLOR_WINDOW);
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != NM_CUSTOMDRAW) return false;
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(L);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      R = CDRF_NOTIFYITEMDRAW;
    } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1) {
      // Nothing at all may be painted for this row, so its whole bounds must still show the window
      // colour.
      R = CDRF_SKIPDEFAULT;
    } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 2) {
      // The colours are changed in the record itself, and the control reads them back when it
      // paints the row.
      cd->clrTextBk = RGB(255, 255, 0);
      cd->clrText = RGB(200, 0, 0);
      R = CDRF_NEWFONT;
    } else {
      R = CDRF_DODEFAULT;
    }
    return true;
  };
  Repaint();
  EXPECT_GT(Differing(ItemRect(0, LVIR_LABEL), bk), 10);  // drawn text
  EXPECT_EQ(Differing(ItemRect(1, LVIR_BOUNDS), bk), 0);   // skipped
  RECT l2 = ItemRect(2, LVIR_LABEL);
  // A point near the right edge and just under the top of the label, where the short text does not
  // reach, shows the plain background colour.
  EXPECT_EQ(Pixel(Lv, l2.right - 3, l2.top + 1), RGB(255, 255, 0));
  Shot(Host.Wnd, "listview-customdraw");
}

TEST_F(ListViewPaint, OwnerDrawnRowsAreMeasuredAndDrawnByTheParent) {
  std::vector<std::pair<UINT, UINT>> drawn;  // item, state
  // The handler has to stand before Report, because the row height is asked for while the list is
  // being made.
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg == WM_MEASUREITEM) {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(L);
      EXPECT_EQ(m->CtlType, ODT_LISTVIEW);
      m->itemHeight = 30;
      R = TRUE;
      return true;
    }
    if (Msg == WM_DRAWITEM) {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(L);
      EXPECT_EQ(d->CtlType, ODT_LISTVIEW);
      EXPECT_EQ(d->rcItem.bottom - d->rcItem.top, 30);
      drawn.push_back({d->itemID, d->itemState});
      HBRUSH b = CreateSolidBrush(d->itemState & ODS_SELECTED ? RGB(0, 128, 0) : RGB(128, 0, 0));
      FillRect(d->hDC, &d->rcItem, b);
      DeleteObject(b);
      R = TRUE;
      return true;
    }
    return false;
  };
  Report(LVS_OWNERDRAWFIXED);
  RECT r = ItemRect(1);
  EXPECT_EQ(r.bottom - r.top, 30);
  SetFocus(Lv);
  Select(1);
  // Drops the drawing done so far, so that the repaint accounts for exactly one entry per row.
  drawn.clear();
  Repaint();
  ASSERT_EQ(drawn.size(), 3u);
  // The entries follow the rows from the top, so index 1 is the selected row. It alone is filled
  // green.
  EXPECT_EQ(drawn[1].first, 1u);
  EXPECT_TRUE(drawn[1].second & ODS_SELECTED);
  EXPECT_TRUE(drawn[1].second & ODS_FOCUS);
  EXPECT_FALSE(drawn[0].second & ODS_SELECTED);
  EXPECT_EQ(Pixel(Lv, 50, Centre(1).y), RGB(0, 128, 0));
}

TEST_F(ListViewPaint, SelectionInBothThemeBranches) {
  for (bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "explorer" : "classic");
    // Set before the list is made, so that the control starts out under the theme setting being
    // tested.
    SetThemes(themed);
    Report();
    SendMessageW(Lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(SmallImages()));
    if (themed) SetWindowTheme(Lv, u"explorer", nullptr);
    SetFocus(Lv);
    Select(1);
    Repaint();
    Shot(Host.Wnd, themed ? "listview-selection-explorer" : "listview-selection-classic");
    RECT label = ItemRect(1, LVIR_LABEL);
    // Taken near the right end of the label, clear of the short text, so it shows the selection
    // fill.
    COLORREF in = Pixel(Lv, label.right - 4, (label.top + label.bottom) / 2);
    if (themed) {
      // The light blue of the explorer look, its frame darker.
      EXPECT_GT(GetBValue(in), 240);
      // The fill is checked by range: red between 180 and 230 with blue above 240 is a light blue,
      // whatever shade the gradient has at this height.
      EXPECT_GT(GetRValue(in), 180);
      EXPECT_LT(GetRValue(in), 230);
      RECT sel = ItemRect(1, LVIR_SELECTBOUNDS);
      EXPECT_EQ(Pixel(Lv, sel.left + 5, sel.top), RGB(132, 172, 221));
    } else {
      EXPECT_EQ(in, GetSysColor(COLOR_HIGHLIGHT));
    }
    // Without the focus: grey where it shows always.
    SetFocus(Host.Wnd);
    Pump();
    // Report sets LVS_SHOWSELALWAYS, so the selection stays visible when the parent takes the
    // focus. The themed fill counts as grey when red and blue are equal.
    COLORREF away = Pixel(Lv, label.right - 4, (label.top + label.bottom) / 2);
    if (themed)
      EXPECT_EQ(GetRValue(away), GetBValue(away));
    else
      EXPECT_EQ(away, GetSysColor(COLOR_BTNFACE));
    // The icon of the selected, focused row is blended in the classic look.
    SetFocus(Lv);
    Pump();
    RECT icon = ItemRect(1, LVIR_ICON);
    // 8 pixels into a 16 pixel image is the middle of the blue square, so a changed colour can
    // only come from the blending.
    COLORREF pic = Pixel(Lv, icon.left + 8, (icon.top + icon.bottom) / 2);
    if (themed)
      EXPECT_EQ(pic, RGB(0, 0, 220));
    else
      EXPECT_NE(pic, RGB(0, 0, 220));
    ImageList_Destroy(reinterpret_cast<HIMAGELIST>(SendMessageW(Lv, LVM_GETIMAGELIST, LVSIL_SMALL, 0)));
    DestroyWindow(Lv);
  }
}

TEST_F(ListViewPaint, IconViewWithBorderSelectAndScreenshot) {
  Make(LVS_ICON | LVS_AUTOARRANGE | LVS_SHOWSELALWAYS, 320, 220);
  HIMAGELIST big = SmallImages(32, RGB(0, 160, 0));
  SendMessageW(Lv, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(big));
  SendMessageW(Lv, LVM_SETICONSPACING, 0, MAKELONG(80, 70));
  const WideChar* names[] = {u"风景.jpg", u"holiday-at-the-seaside.png", u"c.gif", u"d.bmp", u"e.tif"};
  for (const WideChar* n : names) {
    LVITEMW it;
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    // An index past the end appends the item, so the names keep the order in which they are
    // inserted.
    it.iItem = 100;
    it.pszText = const_cast<WideChar*>(n);
    it.iImage = 0;
    SendMessageW(Lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  // Cells of 80 x 70 from the corner, three to a row in 320 pixels (less
  // the scroll bar when one shows).
  RECT icon0 = ItemRect(0, LVIR_ICON), icon4 = ItemRect(4, LVIR_ICON);
  // A 32 pixel picture is centred in the 80 pixel cell, which leaves (80 - 32) / 2 = 24 on the
  // left. Item 4 lies in the second row, so its top is 70 + 2 = 72.
  EXPECT_EQ(icon0.left, (80 - 32) / 2);
  EXPECT_EQ(icon0.top, 2);
  EXPECT_EQ(icon4.top, 70 + 2);
  EXPECT_EQ(MAKELONG(80, 70), SendMessageW(Lv, LVM_GETITEMSPACING, FALSE, 0));
  Pump();
  EXPECT_EQ(Pixel(Lv, icon0.left + 16, icon0.top + 16), RGB(0, 160, 0));
  // The first parameter is the mask and the second the value, so just this one extended style
  // changes.
  SendMessageW(Lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
  SendMessageW(Lv, LVM_SETOUTLINECOLOR, 0, RGB(255, 0, 0));
  EXPECT_EQ(SendMessageW(Lv, LVM_GETOUTLINECOLOR, 0, 0), RGB(255, 0, 0));
  SetFocus(Lv);
  Select(1);
  Repaint();
  RECT icon1 = ItemRect(1, LVIR_ICON);
  // The border lies outside the picture, so the outline colour shows 2 pixels to its left while
  // the middle of the picture keeps its own green.
  EXPECT_EQ(Pixel(Lv, icon1.left - 2, icon1.top + 10), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(Lv, icon1.left + 16, icon1.top + 16), RGB(0, 160, 0));  // not blended
  // The focused label unfolds below its cell.
  RECT label = ItemRect(1, LVIR_LABEL);
  EXPECT_GT(label.bottom - label.top, 2 * 13);
  Shot(Host.Wnd, "listview-icons");
  // Labels hidden: only the pictures.
  SendMessageW(Lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_HIDELABELS, LVS_EX_HIDELABELS);
  Repaint();
  RECT l0 = ItemRect(0, LVIR_LABEL);
  // The label rectangle must lose its height too, not just its text.
  EXPECT_EQ(l0.bottom - l0.top, 0);
  ImageList_Destroy(big);
}

}  // namespace

namespace {

// An icon item redrawn repaints its cell, with its label unfolded where a
// focus that comes or goes shows or hides it, and leaves the view as a
// paint of the whole view shows it.
TEST_F(ListViewPaint, IconItemRedrawsPaintTheirCellAsAWholePaintDoes) {
  Make(LVS_ICON | LVS_AUTOARRANGE | LVS_SHOWSELALWAYS, 320, 300);
  HIMAGELIST big = SmallImages(32, RGB(0, 160, 0));
  HBITMAP red = SolidBitmap(32, 32, RGB(200, 0, 0));
  // The second picture gives index 1 in red beside the green index 0, so a change of picture can
  // be seen in the pixels.
  ImageList_Add(big, red, nullptr);
  DeleteObject(red);
  SendMessageW(Lv, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(big));
  SendMessageW(Lv, LVM_SETICONSPACING, 0, MAKELONG(80, 70));
  // Item 7's picture is asked of the parent, as a photo view's are.
  int asked = 0;
  for (int i = 0; i < 9; ++i) {
    WideString name = u"a picture with a rather long name number ";
    name += static_cast<WideChar>(u'0' + i);
    LVITEMW it;
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    it.iItem = i;
    it.pszText = const_cast<WideChar*>(name.c_str());
    it.iImage = i == 7 ? I_IMAGECALLBACK : 0;
    SendMessageW(Lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  // Custom draws are recorded in full because painted reads the stage and the item from them; for
  // the rest the header is enough.
  Host.RecordSize = [](UINT Code, HWND) { return Code == NM_CUSTOMDRAW ? sizeof(NMLVCUSTOMDRAW) : sizeof(NMHDR); };
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY) return false;
    auto* hdr = reinterpret_cast<NMHDR*>(L);
    if (hdr->code == LVN_GETDISPINFOW) {
      auto* d = reinterpret_cast<NMLVDISPINFOW*>(L);
      // The image index for item 7 comes from this variable, so the test can change the picture
      // without telling the control. The value goes back in the record, which is why the handler
      // can still return false.
      if (d->item.iItem == 7 && (d->item.mask & LVIF_IMAGE)) d->item.iImage = asked;
      return false;
    }
    if (hdr->code != NM_CUSTOMDRAW) return false;
    // Asking for item stages makes each painted item leave a note, and painted counts on that.
    R = reinterpret_cast<NMLVCUSTOMDRAW*>(L)->nmcd.dwDrawStage == CDDS_PREPAINT ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
    return true;
  };
  SetFocus(Lv);
  Select(1);
  Repaint();
  // Three cells to a row: the label of item 1, unfolded, reaches into item 4's cell.
  ASSERT_GT(ItemRect(1, LVIR_LABEL).bottom, ItemRect(4, LVIR_ICON).top);
  auto painted = [&] {
    std::vector<int> out;
    for (const TNote& n : Host.Notes)
      if (n.Code == NM_CUSTOMDRAW && n.As<NMLVCUSTOMDRAW>().nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
        out.push_back(static_cast<int>(n.As<NMLVCUSTOMDRAW>().nmcd.dwItemSpec));
    return out;
  };
  auto shown = [&] {
    RECT c;
    GetClientRect(Lv, &c);
    MapWindowPoints(Lv, nullptr, reinterpret_cast<POINT*>(&c), 2);
    return fotwin::Headless()->ScreenPixels(c);
  };
  auto setText = [&](int I, const WideChar* Text) {
    LVITEMW it;
    it.iSubItem = 0;
    it.pszText = const_cast<WideChar*>(Text);
    SendMessageW(Lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&it));
  };
  // The cases run in order on one list: the focus leaves item 1 for item 2, whose label is then
  // shortened and lengthened while focused, until the focus goes on to item 6. Moving or dropping
  // a case changes what the next one tests.
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    std::vector<int> Painted;  // empty: not asked
  } cases[] = {
      {"an item redrawn",
       [&] {
         // Nothing stored in the control changes here. The red picture appears only if the redraw
         // asks the parent for the image again.
         asked = 1;
         SendMessageW(Lv, LVM_REDRAWITEMS, 7, 7);
       },
       {7}},
      {"an item's picture changed",
       [&] {
         LVITEMW it;
         it.mask = LVIF_IMAGE;
         it.iItem = 3;
         it.iSubItem = 0;
         it.iImage = 1;
         SendMessageW(Lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
       },
       {3}},
      {"the focus leaves an unfolded label", [&] { Select(2); }, {}},
      {"the focused label shortened", [&] { setText(2, u"c.jpg"); }, {}},
      {"the focused label lengthened", [&] { setText(2, u"a name that unfolds over three lines or more of the cell"); }, {}},
      {"the focus leaves the lengthened label", [&] { Select(6); }, {}},
  };
  for (const TCase& c : cases) {
    // Settles paints still waiting from the previous case, so that they neither alter the first
    // snapshot nor get counted.
    Pump();
    std::vector<COLORREF> before = shown();
    Host.Notes.clear();
    c.Change();
    // Paints only what the change has invalidated. The snapshot after it is later compared with a
    // paint of the whole view.
    UpdateWindow(Lv);
    std::vector<COLORREF> got = shown();
    // Guards the comparison below, which would pass without proving anything if the change had no
    // visible effect.
    EXPECT_TRUE(got != before) << c.Name << ": the change shows nothing";
    // Exactly the changed item may be painted; a neighbour in this list means that too large an
    // area was invalidated.
    if (!c.Painted.empty()) EXPECT_EQ(painted(), c.Painted) << c.Name;
    Repaint();
    EXPECT_TRUE(got == shown()) << c.Name << ": stale pixels left";
  }
  ImageList_Destroy(big);
}

TEST_F(ListViewPaint, DragImagesHoldThePictureAndTheLabel) {
  Report();
  SendMessageW(Lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(SmallImages()));
  POINT corner;
  // The message returns an image list that the test destroys itself, and writes the picture's
  // upper left corner in client coordinates to corner.
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(Lv, LVM_CREATEDRAGIMAGE, 1, reinterpret_cast<LPARAM>(&corner)));
  ASSERT_NE(list, nullptr);
  RECT sel = ItemRect(1, LVIR_SELECTBOUNDS);
  EXPECT_EQ(corner.x, sel.left);
  EXPECT_EQ(corner.y, sel.top);
  int w = 0, h = 0;
  ImageList_GetIconSize(list, &w, &h);
  // The image is as large as the select bounds, so subtracting sel.left below turns list
  // coordinates into image coordinates.
  EXPECT_EQ(w, sel.right - sel.left);
  EXPECT_EQ(h, sel.bottom - sel.top);
  // Drawn over green: the picture where the icon is, green around it.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP b = CreateCompatibleBitmap(screen, w, h);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, b);
  RECT all{0, 0, w, h};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  FillRect(dc, &all, green);
  ImageList_Draw(list, 0, dc, 0, 0, ILD_TRANSPARENT);
  RECT icon = ItemRect(1, LVIR_ICON);
  // 8 pixels into the icon is the middle of the blue square. The next check takes the icon's left
  // edge at the very top, where the image must be transparent and let the green through.
  EXPECT_EQ(GetPixel(dc, icon.left - sel.left + 8, h / 2), RGB(0, 0, 220));
  EXPECT_EQ(GetPixel(dc, icon.left - sel.left, 0), RGB(0, 255, 0));
  // The bitmap is taken out of the device context first, since it cannot be deleted while
  // selected.
  SelectObject(dc, old);
  DeleteObject(b);
  DeleteObject(green);
  DeleteDC(dc);
  ImageList_Destroy(list);
  // The list has three rows, so index 9 does not exist and gives no image.
  EXPECT_EQ(SendMessageW(Lv, LVM_CREATEDRAGIMAGE, 9, 0), 0);
  ImageList_Destroy(reinterpret_cast<HIMAGELIST>(SendMessageW(Lv, LVM_GETIMAGELIST, LVSIL_SMALL, 0)));
}

TEST_F(ListViewPaint, HotTrackingInTheExplorerLook) {
  // With full row select the bounds reach across both columns, so the right edge sampled below
  // belongs to the row.
  Report(0, LVS_EX_FULLROWSELECT);
  SetWindowTheme(Lv, u"explorer", nullptr);
  Repaint();
  RECT sel = ItemRect(2, LVIR_SELECTBOUNDS);
  // The colour before the pointer arrives. It proves first that the row lights up and at the end
  // that it returns to just this colour.
  COLORREF before = Pixel(Lv, sel.right - 3, (sel.top + sel.bottom) / 2);
  MoveTo(Lv, sel.right - 10, (sel.top + sel.bottom) / 2);
  Pump();
  EXPECT_EQ(SendMessageW(Lv, LVM_GETHOTITEM, 0, 0), 2);
  const TNote* hot = Host.Last(LVN_HOTTRACK);
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->As<NMLISTVIEW>().iItem, 2);
  COLORREF lit = Pixel(Lv, sel.right - 3, (sel.top + sel.bottom) / 2);
  EXPECT_NE(lit, before);
  EXPECT_GT(GetBValue(lit), GetRValue(lit));
  // Leaving takes it away.
  MoveTo(Host.Wnd, 500, 400);
  Pump();
  // With the pointer off the list no item is hot, which the message reports as -1.
  EXPECT_EQ(SendMessageW(Lv, LVM_GETHOTITEM, 0, 0), -1);
  EXPECT_EQ(Pixel(Lv, sel.right - 3, (sel.top + sel.bottom) / 2), before);
}

}  // namespace
