// The photo view's items, list and view: cell sizes, the eight sort keys,
// reordering by a drop inside the view, folders, shell drops, file names
// and the selection snapshot.
#include <sys/stat.h>

#include <fstream>

#include "tests/FTControl/lists/PhotoTestKit.h"

using namespace phototest;

namespace {

// Tests of the photo view that add items, act on the view or its list and compare the resulting
// order, selection or pixels. This class makes DragDrop callable, so a drop can be given by its
// coordinates without playing the mouse. Most tests build the view with MakePhotos, the reordering
// test with MakeOpen; both put it into Photos, which the helpers read. Thumbnails are built by a
// worker, so a test that looks at pixels first waits until nothing is queued. Many items carry
// made-up names and values, since names, sorting and selection need no files.
class TOpenPhotoView : public TZNPhotoView {
public:
  using TZNPhotoView::TZNPhotoView;
  using TZNCustomPhotoView::DragDrop;
};

class PhotoView : public TPhotoFixture {
protected:
  // Does what MakePhotos does, but with the class that opens DragDrop and with CanChangeOrder on,
  // which a reordering drop needs. Photos and View must both be set: the helpers use the first and
  // the base fixture the second.
  TOpenPhotoView* MakeOpen() {
    Form = new TTestForm(Bounds(100, 100, 520, 420));
    auto* v = new TOpenPhotoView(Form);
    v->SetParent(Form);
    v->SetBounds(10, 10, 480, 360);
    v->SetThumbnailSize(ts40x30);
    v->CanChangeOrder = true;
    Photos = v;
    View = v;
    Form->Done();
    return v;
  }
  std::vector<WideString> Order() {
    std::vector<WideString> out;
    for (int i = 0; i < Photos->Items()->Count(); ++i) out.push_back(Photos->Items()->GetItem(i)->Caption());
    return out;
  }
  // The point belongs to the place, not to an item, so it has to be asked for again after a move
  // if a certain item is meant.
  TPoint CentreOf(int Index) {
    TRect r = Photos->Items()->GetItem(Index)->DisplayRect(drIcon);
    return TPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
};

}  // namespace

TEST_F(PhotoView, CellsAreSquareWithOrWithoutTheBorder) {
  MakePhotos();
  // A fixed size gives a square with the longer side, so 80 x 60 becomes 80 x 80, and the border
  // adds one pixel on each side: 82 x 82. A custom size keeps its own shape, 50 x 30 becoming 52 x
  // 32. The last case passes 9, which ends as tsCustom with no size set.
  struct TCase {
    int Size;
    bool Border;
    int CustomW, CustomH;
    LONG W, H;
  } cases[] = {{ts40x30, false, 0, 0, 40, 40},    {ts80x60, false, 0, 0, 80, 80},   {ts80x60, true, 0, 0, 82, 82},
               {ts120x90, true, 0, 0, 122, 122}, {ts160x120, false, 0, 0, 160, 160}, {ts320x240, true, 0, 0, 322, 322},
               {tsCustom, false, 0, 0, 0, 0},     {tsCustom, true, 0, 0, 2, 2},       {tsCustom, true, 50, 30, 52, 32},
               {9, false, 0, 0, 0, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " " << c.Border);
    // Set for each case, so that the 50 x 30 of one case does not carry over to the next, which
    // expects 0 x 0.
    Photos->SetCustomThumbWidth(c.CustomW);
    Photos->SetCustomThumbHeight(c.CustomH);
    Photos->SetThumbBorder(c.Border);
    Photos->SetThumbnailSize(c.Size);
    SIZE s = Photos->GetThumbSize();
    EXPECT_EQ(s.cx, c.W);
    EXPECT_EQ(s.cy, c.H);
    // A cell without width has no image list size to compare.
    if (c.W > 0) EXPECT_EQ(Photos->ThumbImages()->Width(), c.W);
  }
  EXPECT_EQ(Photos->ThumbnailSize(), tsCustom) << "9 is clamped";
  Photos->SetThumbQuality(12);
  // Qualities above the range are brought down to its upper end, 7.
  EXPECT_EQ(Photos->ThumbQuality(), 7);
}

TEST_F(PhotoView, SortKeysOrderThePictures) {
  MakePhotos();
  // The values are chosen so that the keys disagree. By visits (1, 5, 9) the order is c, b, a; by
  // extension (GIF, jpg, png) it is c, a, b. Picture a has a file date between the other two but
  // was taken before both, so file dates alone give b, a, c, and a sort that prefers the date
  // taken gives a, b, c.
  struct TPhoto {
    const WideChar* Caption;
    int Order, Size, Visits;
    const char* Ext;
    double FileDate, Taken;
    int64_t Pix;
  } photos[] = {
      {u"b", 2, 300, 5, "png", 39000, 0, 3},      // 2006-10
      {u"a", 0, 100, 9, "jpg", 39200, 38500, 1},  // taken 2005
      {u"c", 1, 200, 1, "GIF", 39400, 0, 2},      // 2007
  };
  for (auto& p : photos) {
    TZNPhotoItem* it = Photos->Items()->Add();
    it->SetCaption(p.Caption);
    it->LoadOrder = p.Order;
    it->FileSize = static_cast<uint32_t>(p.Size);
    it->Visits = p.Visits;
    it->FileExt = p.Ext;
    it->FileDate = p.FileDate;
    it->DateTaken = p.Taken;
    it->PixID = p.Pix;
  }
  int finished = 0;
  Photos->OnSortFinished = [&](TObject*) { ++finished; };
  // Key 42 has no order of its own, yet the sort must still run and finish, here with c, b, a.
  struct TCase {
    uint8_t Key;
    bool Ascending;
    std::vector<WideString> Want;
  } cases[] = {
      {0, true, {u"a", u"c", u"b"}},  {1, true, {u"a", u"c", u"b"}},  {2, false, {u"c", u"b", u"a"}},
      {2, true, {u"a", u"b", u"c"}},  {3, false, {u"b", u"c", u"a"}}, {4, true, {u"b", u"a", u"c"}},
      {5, true, {u"c", u"a", u"b"}},  {6, true, {u"a", u"b", u"c"}},  {7, true, {u"c", u"b", u"a"}},
      {42, false, {u"c", u"b", u"a"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Key));
    Photos->Items()->Sort(c.Key, c.Ascending);
    EXPECT_EQ(Order(), c.Want);
  }
  // Ten cases, one event for each call of Sort.
  EXPECT_EQ(finished, 10);
  // The view's own comparison wins, with the key as its data.
  int seen = -1;
  Photos->OnCompare = [&](TObject*, TZNListItem* A, TZNListItem* B, int Data, int& R) {
    seen = Data;
    R = -WideCompareStr(A->Caption(), B->Caption());
  };
  Photos->Items()->Sort(5, true);
  EXPECT_EQ(seen, 5);
  // Key 5 by itself would give c, a, b, so this order can only come from the handler.
  EXPECT_EQ(Order(), (std::vector<WideString>{u"c", u"b", u"a"}));
}

TEST_F(PhotoView, DroppingOneItemReordersAndKeepsItSelected) {
  auto* v = MakeOpen();
  for (const WideChar* c : {u"p0", u"p1", u"p2", u"p3"}) v->Items()->Add()->SetCaption(c);
  Pump();
  int changes = 0;
  v->OnOrderChange = [&](TObject*) { ++changes; };
  // On its own place: nothing moves.
  v->Items()->GetItem(1)->SetSelected(true);
  TRect own = v->Items()->GetItem(1)->DisplayRect(drIcon);
  // One point lies near the left edge and one near the right, which would put the item before or
  // after itself. Both must leave the order alone.
  for (int x : {own.Left + 2, own.Right - 2}) {
    v->DragDrop(v, x, (own.Top + own.Bottom) / 2);
    EXPECT_EQ(Order(), (std::vector<WideString>{u"p0", u"p1", u"p2", u"p3"})) << x;
  }
  // Past the last item: it goes last, selected and focused.
  TRect last = v->Items()->GetItem(3)->DisplayRect(drBounds);
  // A point to the right of the last cell hits no item, so the dragged one goes to the end and the
  // two behind it move up.
  v->DragDrop(v, last.Right + 30, last.Top + 5);
  EXPECT_EQ(Order(), (std::vector<WideString>{u"p0", u"p2", u"p3", u"p1"}));
  EXPECT_TRUE(v->Items()->GetItem(3)->Selected());
  EXPECT_TRUE(v->Items()->GetItem(3)->Focused());
  EXPECT_EQ(v->SelCount(), 1);
  // Three drops were made and the event came for each, including the two that moved nothing. A
  // handler cannot take it as proof of a new order.
  EXPECT_EQ(changes, 3);
  // With every item selected nothing moves.
  v->SetMultiSelect(true);
  v->SelectAll();
  ASSERT_EQ(v->SelCount(), 4);
  // No unselected item is left to serve as a target, so the drop has nothing to do.
  TPoint first = CentreOf(0);
  v->DragDrop(v, first.X, first.Y);
  EXPECT_EQ(Order(), (std::vector<WideString>{u"p0", u"p2", u"p3", u"p1"}));
  // Two selected items move together before the drop target, in their order.
  v->ClearSelection();
  v->Items()->GetItem(2)->SetSelected(true);
  v->Items()->GetItem(3)->SetSelected(true);
  TPoint target = CentreOf(0);
  // Fifteen pixels left of the centre is in the left half of the cell, which means before the
  // item. The selected p3 and p1 go in front of p0 together, and p3 stays first.
  v->DragDrop(v, target.X - 15, target.Y);
  EXPECT_EQ(Order(), (std::vector<WideString>{u"p3", u"p1", u"p0", u"p2"}));
}

TEST_F(PhotoView, AddFolderTakesPlainAndHiddenFilesInListingOrder) {
  MakePhotos();
  namespace fs = std::filesystem;
  fs::create_directory(Dir.Path() + "/sub");
  // Each stream is a temporary that closes at the end of the statement, so one byte is on disk
  // before the folder is read; the size check below relies on it.
  for (const char* n : {"a.png", "b.jpg", ".hidden.png", "c.txt"}) std::ofstream(Dir.Path() + "/" + n) << "x";
  // A pipe is neither a plain file nor a folder. It must be skipped before the handler is asked.
  ASSERT_EQ(mkfifo((Dir.Path() + "/pipe").c_str(), 0600), 0);
  std::vector<WideString> asked;
  // Returning false keeps a file out. Four names are asked about, the three that are added and
  // c.txt.
  Photos->OnCheckAddFile = [&](TObject*, const WideString& F) {
    asked.push_back(F);
    return F.find(u"c.txt") == WideString::npos;
  };
  Photos->Items()->AddFolder(Dir.W(), true);
  EXPECT_EQ(asked.size(), 4u) << "no folder, no system file";
  ASSERT_EQ(Photos->Items()->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    TZNPhotoItem* it = Photos->Items()->GetItem(i);
    // The load order counts the files that were added, so the refused one leaves no gap.
    EXPECT_EQ(it->LoadOrder, i);
    EXPECT_EQ(it->FileSize, 1u);
    EXPECT_NE(it->FileDate, 0);
    EXPECT_EQ(it->Caption(), ExtractFileNameWide(it->FileName()));
  }
  // The place is left open, because the order in which a folder lists its files depends on the
  // file system.
  EXPECT_GE(Photos->Items()->IndexOfFile(Dir.W() + u".hidden.png"), 0);
  EXPECT_FALSE(Photos->ShowAnimate());
  // A missing folder adds nothing.
  Photos->Items()->AddFolder(Dir.W() + u"none", false);
  EXPECT_EQ(Photos->Items()->Count(), 3);
}

TEST_F(PhotoView, DroppedNamesArriveWholeInUtf16) {
  MakePhotos();
  Photos->SetAcceptDropFiles(true);
  // Longer than the classic path limit of 260 characters, so a name passed through a buffer of
  // that size would arrive cut.
  WideString longName = Dir.W() + WideString(600, u'图') + u".png";
  // The first character takes two UTF-16 units and does not exist in GBK; a detour through that
  // code page would lose it.
  WideString outsideGbk = Dir.W() + u"\U0001F600 фото.jpg";
  std::vector<WideString> refused;
  Photos->OnCheckAddFile = [&](TObject*, const WideString& F) {
    if (F.find(u"refuse") != WideString::npos) {
      refused.push_back(F);
      return false;
    }
    return true;
  };
  RECT wr;
  GetWindowRect(Photos->Handle(), &wr);
  // The point is in screen coordinates, hence the offset from the window's corner. The files do
  // not exist; the names alone are tested.
  ASSERT_TRUE(fotwin::InputDropFiles(POINT{wr.left + 50, wr.top + 50},
                                     {longName, outsideGbk, Dir.W() + u"refuse.png"}));
  Pump();
  ASSERT_EQ(Photos->Items()->Count(), 2);
  EXPECT_EQ(Photos->Items()->GetItem(0)->FileName(), longName);
  EXPECT_EQ(Photos->Items()->GetItem(1)->FileName(), outsideGbk);
  EXPECT_EQ(Photos->Items()->GetItem(1)->Caption(), u"\U0001F600 фото.jpg");
  EXPECT_EQ(Photos->Items()->GetItem(1)->FileExt, "jpg");
  EXPECT_EQ(refused.size(), 1u);
}

TEST_F(PhotoView, FileNamesKeepTheirCaseAndAreFoundWithoutIt) {
  MakePhotos();
  TZNPhotoItem* it = Photos->Items()->AddFile(u"/photos/Summer/IMG_01.JPG");
  EXPECT_EQ(it->Caption(), u"IMG_01.JPG");
  EXPECT_EQ(it->FileExt, "jpg");
  it->SetFileName(u"/photos/summer/img_01.jpg");
  // A search ignores case, but the setter must not, or it would take the new name for the old one
  // and skip it.
  EXPECT_EQ(it->FileName(), u"/photos/summer/img_01.jpg") << "a change of case is stored";
  EXPECT_EQ(Photos->Items()->IndexOfFile(u"/PHOTOS/SUMMER/IMG_01.JPG"), 0);
  // Names that one code page would make alike stay apart.
  Photos->Items()->AddFile(u"/photos/\U0001F600.png");
  // Converted to a code page that lacks them, both characters could become the same substitute and
  // the wrong item would be found.
  EXPECT_EQ(Photos->Items()->IndexOfFile(u"/photos/\U0001F601.png"), -1);
  // The number packs two 32-bit parts, 99 below and 7 above. The lookup takes the lower part
  // first, and both must match: 99 with 8 finds nothing.
  it->PixID = (static_cast<int64_t>(7) << 32) | 99;
  EXPECT_EQ(Photos->Items()->IndexOfData(99, 7), 0);
  EXPECT_EQ(Photos->Items()->FindByData(99, 7), it);
  EXPECT_EQ(Photos->Items()->FindByData(99, 8), nullptr);
}

TEST_F(PhotoView, SelectionSnapshotIsEmptiedByEveryChange) {
  MakePhotos();
  Photos->SetMultiSelect(true);
  for (int i = 0; i < 4; ++i) Photos->Items()->Add()->SetCaption(u"s" + IntToStr(i));
  EXPECT_EQ(Photos->GetSelectedItems()->Count(), 0);
  Photos->Items()->GetItem(1)->SetSelected(true);
  Photos->Items()->GetItem(3)->SetSelected(true);
  // The list belongs to the view, and the pointer stays usable after a change, but its contents do
  // not. Callers must take what they need before they alter the selection.
  TZNPhotoList* snap = Photos->GetSelectedItems();
  ASSERT_EQ(snap->Count(), 2);
  EXPECT_EQ(snap->GetItem(0), Photos->Items()->GetItem(1));
  EXPECT_EQ(snap->GetItem(1), Photos->Items()->GetItem(3));
  Photos->Items()->GetItem(0)->SetSelected(true);
  EXPECT_EQ(snap->Count(), 0) << "a state change empties the snapshot";
  // Asking again fills the list anew, now with items 0, 1 and 3.
  EXPECT_EQ(Photos->GetSelectedItems()->Count(), 3);
  // The snapshot owns nothing: the items live on.
  EXPECT_EQ(Photos->Items()->Count(), 4);
}

// A picture that changes is built again and drawn in its own cell only; the
// view then shows what a paint of the whole view shows.
TEST_F(PhotoView, AChangedPictureRedrawsItsCellOnly) {
  MakePhotos(ts40x30);
  // Keeps the bitmaps alive for the whole test. They are held by pointer, so their addresses stay
  // the same while the vector grows.
  std::vector<std::unique_ptr<TBitmap>> pictures;
  auto picture = [&](TColor C) {
    pictures.push_back(std::make_unique<TBitmap>(60, 45));
    pictures.back()->Canvas()->Brush()->SetColor(C);
    pictures.back()->Canvas()->FillRect(TRect(0, 0, 60, 45));
    return pictures.back().get();
  };
  Photos->Items()->BeginUpdate();
  for (int i = 0; i < 24; ++i) {
    TZNPhotoItem* it = Photos->Items()->Add();
    it->SetCaption(u"IMG_" + IntToStr(1000 + i) + u".jpg");
    it->SetGraphic(picture(i % 2 ? clNavy : clTeal));
  }
  Photos->Items()->EndUpdate();
  // Without this wait, thumbnails finished late would redraw other cells and be counted as wrong
  // drawing below.
  ASSERT_TRUE(PaintAndWait());
  std::vector<int> drawn;
  // Assigned after the first full paint, so it records just the drawing caused by the change.
  Photos->OnCustomDrawItem = [&](TZNCustomListView*, TZNListItem* I, TCustomDrawState, bool&) {
    drawn.push_back(I->Index());
  };
  // Reads the client area from the screen, so the comparison sees what is really shown. The
  // rectangle is mapped as two points to screen coordinates first.
  auto shown = [&] {
    RECT c;
    GetClientRect(Photos->Handle(), &c);
    MapWindowPoints(Photos->Handle(), nullptr, reinterpret_cast<POINT*>(&c), 2);
    return fotwin::Headless()->ScreenPixels(c);
  };
  std::vector<COLORREF> before = shown();
  TZNPhotoItem* changed = Photos->Items()->GetItem(9);
  // Item 9 was navy, being odd, and turns maroon, so the two pictures of the view must differ.
  changed->SetGraphic(picture(clMaroon));
  changed->InvalidateThumbnail();
  // The paint asks for the cell; the worker builds it and the item is drawn
  // again.
  UpdateWindow(Photos->Handle());
  ASSERT_TRUE(WaitIdle());
  UpdateWindow(Photos->Handle());
  std::vector<COLORREF> after = shown();
  EXPECT_TRUE(after != before) << "the new picture does not show";
  // With nothing drawn the loop below would pass without checking anything.
  ASSERT_FALSE(drawn.empty());
  for (int i : drawn) EXPECT_EQ(i, 9) << "a cell drawn that did not change";
  // A full paint gives the right picture to measure against; a difference would mean that drawing
  // the single cell left something old behind.
  Photos->Invalidate();
  UpdateWindow(Photos->Handle());
  EXPECT_TRUE(after == shown()) << "stale pixels left";
}

TEST(PhotoListWithoutView, AddsAndDeletesWithoutLockOrImages) {
  TZNPhotoList list(nullptr);
  TZNPhotoItem* a = list.AddFile(u"/x/a.png");
  list.AddFile(u"/x/b.png");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOfFile(u"/X/A.PNG"), 0);
  list.Lock();  // nothing to take
  list.Unlock();
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  // The deleted item's pointer is compared as an address and not used.
  EXPECT_NE(list.GetItem(0), a);
  EXPECT_EQ(list.ThumbThread(), nullptr);
  EXPECT_EQ(list.CellBitmap(), nullptr);
  int n = 0;
  // MoveNext has to come before the first Current, since the enumerator starts in front of the
  // first item.
  for (auto e = list.GetEnumerator(); e->MoveNext();) {
    ++n;
    EXPECT_EQ(e->Current()->Caption(), u"b.png");
  }
  EXPECT_EQ(n, 1);
}
