// "SysHeader32": items in display order, layout with a proposed height, hit
// tests, sizing at the dividers, clicks, dragging a column to a new place
// (and the capture it gives back), custom draw and the pressed look in both
// theme branches.
#include "platform/win/controls/Header.h"
#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/ControlHarness.h"

using namespace ctltest;

namespace {

// Fixture for a header control hosted in a test parent window. The parent records what the header
// sends in Host.Notes, and a test answers through Host.Handler. The x positions used throughout
// rest on the three columns that Make inserts: item 0 covers 0 to 100, item 1 covers 100 to 180
// and item 2 covers 180 to 240, with the rest of the 400 pixel header empty.
class HeaderTest : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    InitClasses(ICC_LISTVIEW_CLASSES);
    // The structure behind a WM_NOTIFY depends on its code. NM_RCLICK carries a bare NMHDR, so
    // taking the larger NMHEADERW size for it would reach past the sender's structure.
    Host.RecordSize = [](UINT Code, HWND) {
      return Code == NM_CUSTOMDRAW ? sizeof(NMCUSTOMDRAW) : Code == NM_RCLICK ? sizeof(NMHDR) : sizeof(NMHEADERW);
    };
  }
  HWND Make(DWORD Style = HDS_BUTTONS | HDS_HORZ) {
    HWND h = CreateWindowExW(0, WC_HEADER, u"", WS_CHILD | WS_VISIBLE | Style, 10, 10, 400, 24, Host.Wnd, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    const WideChar* texts[] = {u"名称", u"Size", u"Date"};
    const int widths[] = {100, 80, 60};
    for (int i = 0; i < 3; ++i) {
      HDITEMW it;
      it.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
      it.pszText = const_cast<WideChar*>(texts[i]);
      it.cxy = widths[i];
      it.fmt = HDF_STRING | HDF_LEFT;
      // Differs from the index, so a test can tell an item's data from its position.
      it.lParam = 10 + i;
      EXPECT_EQ(SendMessageW(h, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)), i);
    }
    // Pumping comes before the clearing, so that notifications from creation and first painting
    // are gone and each test counts only what it causes itself.
    Pump();
    Host.Notes.clear();
    return h;
  }
  static int Width(HWND H, int I) {
    HDITEMW it;
    it.mask = HDI_WIDTH;
    SendMessageW(H, HDM_GETITEMW, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&it));
    return it.cxy;
  }
  // Element k is the index of the item shown at position k, so {2, 0, 1} means item 2 is leftmost.
  // The array is sized from the item count because the message fills that many ints.
  static std::vector<int> Order(HWND H) {
    std::vector<int> o(static_cast<size_t>(SendMessageW(H, HDM_GETITEMCOUNT, 0, 0)));
    SendMessageW(H, HDM_GETORDERARRAY, o.size(), reinterpret_cast<LPARAM>(o.data()));
    return o;
  }
  // Press at X, then move through Xs (pumping each), and release at the last.
  void Gesture(HWND H, int X, std::vector<int> Xs, bool Release = true) {
    MoveTo(H, X, 10);
    Pump();
    // The press, every move and the release are pumped separately, so the header handles each one
    // by itself and the notification sequence stays predictable. With an empty Xs this is a plain
    // click at X.
    fotwin::InputMouseButton(0, true);
    Pump();
    for (int x : Xs) {
      MoveTo(H, x, 10);
      Pump();
    }
    // With Release false the button stays down, so the caller can look at the state in mid-drag
    // and has to release it afterwards.
    if (Release) {
      fotwin::InputMouseButton(0, false);
      Pump();
    }
  }
};

TEST_F(HeaderTest, ItemsKeepTheirDataInDisplayOrder) {
  HWND h = Make();
  EXPECT_EQ(SendMessageW(h, HDM_GETITEMCOUNT, 0, 0), 3);
  WideChar buf[16];
  HDITEMW it;
  it.mask = HDI_TEXT | HDI_LPARAM | HDI_ORDER | HDI_WIDTH;
  it.pszText = buf;
  it.cchTextMax = 16;
  ASSERT_TRUE(SendMessageW(h, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(WideString(buf), u"名称");
  EXPECT_EQ(it.lParam, 10);
  EXPECT_EQ(it.iOrder, 0);
  // A short buffer gets what fits and the terminating zero.
  it.cchTextMax = 3;
  ASSERT_TRUE(SendMessageW(h, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(WideString(buf), u"Si");

  // Order 2, 0, 1: the rectangles follow it.
  int order[] = {2, 0, 1};
  ASSERT_TRUE(SendMessageW(h, HDM_SETORDERARRAY, 3, reinterpret_cast<LPARAM>(order)));
  RECT r;
  ASSERT_TRUE(SendMessageW(h, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(r.left, 60);
  EXPECT_EQ(r.right, 160);
  EXPECT_EQ(SendMessageW(h, HDM_ORDERTOINDEX, 0, 0), 2);
  EXPECT_EQ(SendMessageW(h, HDM_ORDERTOINDEX, 5, 0), -1);
  // Names item 0 twice and leaves out item 2. An array that isn't a permutation is refused as a
  // whole, and the earlier order stays.
  int bad[] = {0, 0, 1};
  EXPECT_FALSE(SendMessageW(h, HDM_SETORDERARRAY, 3, reinterpret_cast<LPARAM>(bad)));
  EXPECT_EQ(Order(h), (std::vector<int>{2, 0, 1}));

  // Inserting at order 0 and deleting renumber the rest.
  it = HDITEMW();
  it.mask = HDI_WIDTH | HDI_ORDER;
  it.cxy = 30;
  it.iOrder = 0;
  // The new item takes index 1, so old items 1 and 2 become 2 and 3 and the order {2, 0, 1} reads
  // {3, 0, 2}. Putting the new item in front gives {1, 3, 0, 2}.
  EXPECT_EQ(SendMessageW(h, HDM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&it)), 1);
  EXPECT_EQ(Order(h), (std::vector<int>{1, 3, 0, 2}));
  // Removing item 0 leaves {1, 3, 2}, and each higher index drops by one: {0, 2, 1}.
  ASSERT_TRUE(SendMessageW(h, HDM_DELETEITEM, 0, 0));
  EXPECT_EQ(Order(h), (std::vector<int>{0, 2, 1}));
  EXPECT_FALSE(SendMessageW(h, HDM_DELETEITEM, 7, 0));

  // Setting an item is announced and can be refused.
  Host.Handler = [](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != HDN_ITEMCHANGINGW) return false;
    R = reinterpret_cast<NMHEADERW*>(L)->pitem->cxy > 500;
    return true;
  };
  it = HDITEMW();
  it.mask = HDI_WIDTH;
  it.cxy = 90;
  EXPECT_TRUE(SendMessageW(h, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&it)));
  it.cxy = 900;
  EXPECT_FALSE(SendMessageW(h, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(Width(h, 1), 90);
  // The accepted width of 90 gives a changing and changed pair; the refused 900 stops after the
  // first. The earlier insert, delete and reorder add nothing to the list.
  EXPECT_EQ(Host.Codes(), (std::vector<UINT>{HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW, HDN_ITEMCHANGINGW}));
}

TEST_F(HeaderTest, LayoutKeepsAProposedHeight) {
  HWND h = Make();
  struct TCase {
    const char* Name;
    int Proposed;
    DWORD Style;
    bool Fixed;  // the answer is the proposed height
  };
  // A proposed height of 0 lets the header choose its own, a nonzero one is kept, and HDS_HIDDEN
  // gives 0 whatever was proposed.
  const TCase cases[] = {{"own height", 0, 0, false}, {"proposed", 31, 0, true}, {"hidden", 31, HDS_HIDDEN, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Replaces the whole style word, so the window styles have to be repeated along with the
    // case's own bit.
    SetWindowLongPtrW(h, GWL_STYLE, WS_CHILD | WS_VISIBLE | HDS_BUTTONS | c.Style);
    RECT rc{5, 7, 305, 200};
    WINDOWPOS wp;
    wp.cy = c.Proposed;
    HDLAYOUT l{&rc, &wp};
    ASSERT_TRUE(SendMessageW(h, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&l)));
    EXPECT_EQ(wp.x, 5);
    EXPECT_EQ(wp.y, 7);
    EXPECT_EQ(wp.cx, 300);
    if (c.Style & HDS_HIDDEN)
      EXPECT_EQ(wp.cy, 0);
    else if (c.Fixed)
      EXPECT_EQ(wp.cy, 31);
    else
      EXPECT_GT(wp.cy, 12);
    // The layout also takes the header's strip off the top of the rectangle, leaving the space for
    // the content below: with 31 the top goes from 7 to 38, and hidden it stays at 7.
    EXPECT_EQ(rc.top, 7 + wp.cy);
  }
}

TEST_F(HeaderTest, HitTestsFindItemsAndDividers) {
  HWND h = Make();
  HDITEMW it;
  it.mask = HDI_WIDTH;
  it.cxy = 0;
  SendMessageW(h, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&it));  // 100, 0, 60
  struct TCase {
    POINT P;
    int Item;
    UINT Flags;
  };
  // With item 1 at zero width, item 0 ends at 100 and item 2 covers 100 to 160. At 99 the
  // collapsed item wins over item 0's own divider and is reported as HHT_ONDIVOPEN, so it can be
  // pulled open again. 300 is past the last item but inside the 400 wide window, hence
  // HHT_NOWHERE, while 420,30 is outside on two sides and combines both flags.
  const TCase cases[] = {
      {{50, 5}, 0, HHT_ONHEADER},    {{90, 5}, 0, HHT_ONHEADER}, {{99, 5}, 1, HHT_ONDIVOPEN},
      {{130, 5}, 2, HHT_ONHEADER},   {{159, 5}, 2, HHT_ONDIVIDER}, {{300, 5}, -1, HHT_NOWHERE},
      {{-3, 5}, -1, HHT_TOLEFT},     {{20, -1}, -1, HHT_ABOVE},  {{20, 30}, -1, HHT_BELOW},
      {{420, 30}, -1, HHT_TORIGHT | HHT_BELOW},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.P.x << "," << c.P.y);
    HDHITTESTINFO hit;
    hit.pt = c.P;
    EXPECT_EQ(SendMessageW(h, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), c.Item);
    EXPECT_EQ(hit.flags, c.Flags);
  }
}

TEST_F(HeaderTest, DividerTrackingTable) {
  struct TCase {
    const char* Name;
    DWORD Style;
    // 0 refuses nothing, since no header notification has that code.
    UINT Refuse;       // a notification answered TRUE
    int EndTrackSets;  // the width the parent writes in HDN_ENDTRACK (-1: none)
    bool Escape;
    int Width;  // of item 0 afterwards (it was 100)
    std::vector<UINT> Codes;
  };
  const UINT B = HDN_BEGINTRACKW, T = HDN_TRACKW, E = HDN_ENDTRACKW, C = HDN_ITEMCHANGINGW, D = HDN_ITEMCHANGEDW;
  // The press at 100 is followed by moves to 120 and 140, so item 0 grows from 100 to 140. Without
  // HDS_FULLDRAG the width is set once, after HDN_ENDTRACK, which is why the parent can still
  // change it to 150 there. With HDS_FULLDRAG every move sets it. Escape then needs one more
  // change pair to restore 100, and no HDN_ENDTRACK follows.
  const TCase cases[] = {
      {"plain", HDS_BUTTONS, 0, -1, false, 140, {B, T, T, E, C, D}},
      {"refused at the start", HDS_BUTTONS, B, -1, false, 100, {B}},
      {"parent raises to its minimum", HDS_BUTTONS, 0, 150, false, 150, {B, T, T, E, C, D}},
      {"full drag changes live", HDS_BUTTONS | HDS_FULLDRAG, 0, -1, false, 140, {B, T, C, D, T, C, D, E}},
      {"refused change", HDS_BUTTONS, C, -1, false, 100, {B, T, T, E, C}},
      {"escape", HDS_BUTTONS | HDS_FULLDRAG, 0, -1, true, 100, {B, T, C, D, T, C, D, C, D}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND h = Make(c.Style);
    // Answers every notification, with TRUE only for the refused code. The new width goes into the
    // header's own structure, which the header reads back after the call.
    Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
      if (Msg != WM_NOTIFY) return false;
      auto* n = reinterpret_cast<NMHEADERW*>(L);
      if (n->hdr.code == HDN_ENDTRACKW && c.EndTrackSets >= 0) n->pitem->cxy = c.EndTrackSets;
      R = n->hdr.code == c.Refuse;
      return true;
    };
    // Spelled out instead of calling Gesture, because Escape has to arrive between the last move
    // and the release.
    MoveTo(h, 100, 10);
    Pump();
    fotwin::InputMouseButton(0, true);
    Pump();
    for (int x : {120, 140}) {
      MoveTo(h, x, 10);
      Pump();
    }
    if (c.Escape) {
      // Key names no window, so the header is given the focus first.
      SetFocus(h);
      Key(VK_ESCAPE);
    }
    fotwin::InputMouseButton(0, false);
    Pump();
    EXPECT_EQ(Host.Codes(h), c.Codes);
    EXPECT_EQ(Width(h, 0), c.Width);
    // Holds for each case: a refused or cancelled sizing must not keep the mouse either.
    EXPECT_EQ(GetCapture(), nullptr);
    if (!c.Refuse && !c.Escape) {
      const TNote* last = Host.Last(HDN_TRACKW);
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->As<NMHEADERW>().iItem, 0);
    }
    // The handler refers to this iteration's case, so it is dropped before the window is destroyed
    // and the next case begins.
    Host.Handler = nullptr;
    DestroyWindow(h);
  }
  // Without sizing a press on the divider is a click on the item.
  HWND h = Make(HDS_BUTTONS | HDS_NOSIZING);
  Gesture(h, 100, {});
  EXPECT_EQ(Host.Codes(h), std::vector<UINT>{HDN_ITEMCLICKW});
}

TEST_F(HeaderTest, ClicksDoubleClicksAndRightClicks) {
  HWND h = Make();
  Click(h, 40, 10);
  ASSERT_EQ(Host.Codes(h), std::vector<UINT>{HDN_ITEMCLICKW});
  EXPECT_EQ(Host.Last(HDN_ITEMCLICKW)->As<NMHEADERW>().iItem, 0);
  // Pressed on one item, released outside it: no click.
  Host.Notes.clear();
  // 140 lies on item 1, and 300 is past the last item's end at 240.
  Gesture(h, 140, {300});
  EXPECT_TRUE(Host.Codes(h).empty());
  // A double click on a divider asks for the best width.
  MoveTo(h, 180, 10);
  Pump();
  // Both clicks are injected before the next pump, which keeps them at one spot and close enough
  // in time to count as a double click.
  for (int i = 0; i < 2; ++i) {
    fotwin::InputMouseButton(0, true);
    fotwin::InputMouseButton(0, false);
  }
  Pump();
  const TNote* dbl = Host.Last(HDN_DIVIDERDBLCLICKW);
  ASSERT_NE(dbl, nullptr);
  EXPECT_EQ(dbl->As<NMHEADERW>().iItem, 1);
  // A right click tells the parent; unanswered, a context menu follows.
  Host.Notes.clear();
  Host.Messages.clear();
  // The last argument selects the right button. No handler is set here, so NM_RCLICK goes
  // unanswered.
  Click(h, 40, 10, 1);
  EXPECT_EQ(Host.Codes(h), std::vector<UINT>{NM_RCLICK});
  EXPECT_NE(std::find(Host.Messages.begin(), Host.Messages.end(), WM_CONTEXTMENU), Host.Messages.end());
}

// The header window's messages after the host's answers.
std::vector<UINT> gHeaderMessages;
WNDPROC gHeaderPrevious = nullptr;
// Stands in front of the header's own window procedure, notes each WM_CAPTURECHANGED and passes
// everything on. A window procedure can't capture locals, so the list and the previous procedure
// are globals.
LRESULT WatchHeader(HWND W, UINT M, WPARAM Wp, LPARAM Lp) {
  if (M == WM_CAPTURECHANGED) gHeaderMessages.push_back(M);
  return CallWindowProcW(gHeaderPrevious, W, M, Wp, Lp);
}

TEST_F(HeaderTest, ColumnDragReordersAndGivesTheCaptureBack) {
  struct TCase {
    const char* Name;
    UINT Refuse;
    std::vector<int> Moves;
    std::vector<int> Order;
    std::vector<UINT> Codes;
    // Stays -1 when the drag is refused and HDN_ENDDRAG never comes.
    int NewOrder;  // iOrder in HDN_ENDDRAG
  };
  // Item 0 is picked up at 40, and the move to 60 or beyond starts the drag. Dropped at 150, over
  // item 1, it takes position 1; at 230, over item 2, it takes position 2. A refused drop still
  // proposes 2 in HDN_ENDDRAG, but the order stays as it was.
  const TCase cases[] = {
      {"to the end", 0, {60, 150, 230}, {1, 2, 0}, {HDN_BEGINDRAG, HDN_ENDDRAG}, 2},
      {"between the others", 0, {60, 150}, {1, 0, 2}, {HDN_BEGINDRAG, HDN_ENDDRAG}, 1},
      {"back onto itself", 0, {60, 20}, {0, 1, 2}, {HDN_BEGINDRAG, HDN_ENDDRAG}, 0},
      {"refused drop", HDN_ENDDRAG, {60, 230}, {0, 1, 2}, {HDN_BEGINDRAG, HDN_ENDDRAG}, 2},
      {"refused drag", HDN_BEGINDRAG, {60, 230}, {0, 1, 2}, {HDN_BEGINDRAG}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND h = Make(HDS_BUTTONS | HDS_DRAGDROP);
    gHeaderMessages.clear();
    // Installed after Make, so only the gesture is watched.
    gHeaderPrevious =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchHeader)));
    int dropOrder = -1;
    Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
      if (Msg != WM_NOTIFY) return false;
      auto* n = reinterpret_cast<NMHEADERW*>(L);
      if (n->hdr.code == HDN_ENDDRAG) dropOrder = n->pitem->iOrder;
      R = n->hdr.code == c.Refuse;
      return true;
    };
    // The button is kept down because the drag image exists only while the drag is running.
    Gesture(h, 40, c.Moves, false);
    if (!c.Refuse) {
      EXPECT_NE(fotwin::DragImageWindow(), nullptr);
    }
    fotwin::InputMouseButton(0, false);
    Pump();
    EXPECT_EQ(Host.Codes(h), c.Codes);
    EXPECT_EQ(Order(h), c.Order);
    EXPECT_EQ(dropOrder, c.NewOrder);
    // Null when the drag was refused at its start. Make cleared the notes, so an entry can't come
    // from an earlier case.
    if (const TNote* end = Host.Last(HDN_ENDDRAG)) {
      EXPECT_EQ(end->As<NMHEADERW>().iItem, 0);
    }
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(fotwin::DragImageWindow(), nullptr);
    // At least one WM_CAPTURECHANGED shows that the header really held the capture and lost it,
    // which the null GetCapture alone wouldn't prove. This covers the refused drag too.
    EXPECT_FALSE(gHeaderMessages.empty());
    Host.Handler = nullptr;
    DestroyWindow(h);
  }
}

TEST_F(HeaderTest, CustomDrawCanTakeOverAnItem) {
  HWND h = Make();
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != NM_CUSTOMDRAW) return false;
    auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(L);
    // Item stages are sent only if the answer to CDDS_PREPAINT asks for them. Item 1 is then
    // filled here and its default drawing skipped, while the other items draw themselves and
    // report back afterwards.
    if (cd->dwDrawStage == CDDS_PREPAINT) {
      R = CDRF_NOTIFYITEMDRAW;
    } else if (cd->dwDrawStage == CDDS_ITEMPREPAINT && cd->dwItemSpec == 1) {
      FillRect(cd->hdc, &cd->rc, green);
      R = CDRF_SKIPDEFAULT;
    } else {
      R = CDRF_NOTIFYPOSTPAINT;
    }
    return true;
  };
  // UpdateWindow paints at once, so the notes hold one complete pass when they are read below.
  InvalidateRect(h, nullptr, TRUE);
  UpdateWindow(h);
  std::vector<std::pair<DWORD, DWORD_PTR>> stages;
  for (const TNote& n : Host.Notes)
    if (n.Code == NM_CUSTOMDRAW) stages.push_back({n.As<NMCUSTOMDRAW>().dwDrawStage, n.As<NMCUSTOMDRAW>().dwItemSpec});
  // Item 1 has no post-paint entry because its answer didn't ask for one. The closing
  // CDDS_POSTPAINT of the whole control is missing for the same reason.
  EXPECT_EQ(stages, (std::vector<std::pair<DWORD, DWORD_PTR>>{{CDDS_PREPAINT, 0},
                                                             {CDDS_ITEMPREPAINT, 0},
                                                             {CDDS_ITEMPOSTPAINT, 0},
                                                             {CDDS_ITEMPREPAINT, 1},
                                                             {CDDS_ITEMPREPAINT, 2},
                                                             {CDDS_ITEMPOSTPAINT, 2}}));
  EXPECT_EQ(Pixel(h, 140, 12), RGB(0, 200, 0));
  EXPECT_NE(Pixel(h, 40, 12), RGB(0, 200, 0));
  DeleteObject(green);
}

TEST_F(HeaderTest, PressedLookInBothThemeBranches) {
  for (bool themed : {true, false}) {
    SCOPED_TRACE(themed ? "themed" : "classic");
    // Set before Make, so the header is created under the branch being tested.
    SetThemes(themed);
    HWND h = Make();
    // Both normal colours are read before the pointer is moved onto the item, so neither shows a
    // hover or pressed look.
    COLORREF normal = Pixel(h, 140, 12), normalEdge = Pixel(h, 100, 12);
    MoveTo(h, 140, 12);
    Pump();
    fotwin::InputMouseButton(0, true);
    Pump();
    COLORREF pressed = Pixel(h, 140, 12);
    COLORREF edge = Pixel(h, 100, 12);  // the pressed item's left column
    Shot(Host.Wnd, themed ? "header-pressed-themed" : "header-pressed-classic");
    fotwin::InputMouseButton(0, false);
    // y 60 is below the 24 pixel header. The pointer has to leave, or a hover look could remain
    // and differ from the normal colour.
    MoveTo(h, 140, 60);
    Pump();
    EXPECT_EQ(Pixel(h, 140, 12), normal);
    if (themed) {
      // The pressed gradient is blue; the normal face nearly white.
      EXPECT_GT(GetRValue(normal), 230);
      EXPECT_LT(GetRValue(pressed), 200);
      EXPECT_GT(GetBValue(pressed), 230);
    } else {
      // Face colour inside; the raised edge's highlight becomes a flat
      // shadow frame.
      EXPECT_EQ(normal, GetSysColor(COLOR_BTNFACE));
      EXPECT_EQ(pressed, GetSysColor(COLOR_BTNFACE));
      EXPECT_EQ(normalEdge, GetSysColor(COLOR_BTNHIGHLIGHT));
      EXPECT_EQ(edge, GetSysColor(COLOR_BTNSHADOW));
    }
    DestroyWindow(h);
  }
}

}  // namespace
