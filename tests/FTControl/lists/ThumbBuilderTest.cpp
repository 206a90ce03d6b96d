// The thumbnail builder: what each item gets (its own entry, the error
// picture, the empty cell), the geometry of a drawn picture, the build
// events, rebuilding in place, pending and locked files, the idle end of
// the worker, and a cleared list.
#include "Pub/WideFileUtils.h"
#include "platform/rtl/WinFiles.h"
#include "tests/FTControl/lists/PhotoTestKit.h"

using namespace phototest;

namespace {

// The tests add items to a photo view, let PaintAndWait() run the paint and the background build,
// then judge the result by each item's ImageIndex and by pixels of the entry it points to. An
// index of -1 means no entry, 0 and 1 are the shared stock pictures, and built thumbnails start at
// 2. Each test calls MakePhotos() first, because it sets up the view, and the pictures are written
// to the fixture's Dir.
class ThumbBuilder : public TPhotoFixture {
protected:
  // Both sides of a comparison go through ColorToRGB, so system colours such as the view's own
  // match what was drawn. The index must be a real entry, which is why some tests assert
  // ImageIndex first.
  COLORREF At(int Entry, int X, int Y) { return ColorToRGB(Entry_(Entry)->Canvas()->Pixels(X, Y)); }
  std::unique_ptr<TBitmap> Entry_(int Index) { return Entry(Index); }
};

}  // namespace

TEST_F(ThumbBuilder, ItemsGetTheirOwnEntryTheErrorPictureOrTheEmptyCell) {
  MakePhotos(ts80x60);
  WideString red = WritePicture(Dir, "red.png", 60, 40, clRed);
  TZNPhotoItem* good = Photos->Items()->AddFile(red);
  TZNPhotoItem* missing = Photos->Items()->AddFile(Dir.W() + u"gone.png");
  // The name is first given a valid picture, then overwritten with text: the file exists and
  // opens, but decoding it fails. That is a different path from the missing file.
  TZNPhotoItem* broken = Photos->Items()->AddFile(WritePicture(Dir, "x.png", 4, 4, clRed));
  {
    // Not a picture at all.
    FILE* f = fopen((Dir.Path() + "/x.png").c_str(), "w");
    fputs("not a png", f);
    fclose(f);
  }
  TZNPhotoItem* empty = Photos->Items()->Add();
  // With a handler assigned even an item without a picture gets a cell, so the -1 expected for the
  // empty item depends on there being none.
  Photos->OnBeforeBuildThumb = nullptr;
  EXPECT_EQ(Photos->ThumbImages()->Count(), 2) << "the stock pictures come with the first item";
  ASSERT_TRUE(PaintAndWait());
  EXPECT_GE(good->ImageIndex(), 2);
  EXPECT_TRUE(good->HasThumb);
  EXPECT_EQ(missing->ImageIndex(), 0);
  EXPECT_TRUE(missing->LoadFailed);
  EXPECT_EQ(broken->ImageIndex(), 0);
  EXPECT_EQ(empty->ImageIndex(), -1) << "nothing to draw, no event: no cell";
  // The missing file is not queued again on repaint.
  ASSERT_TRUE(PaintAndWait());
  EXPECT_FALSE(missing->NeedsThumb());
  // Two stock pictures and the good item's cell: the missing and the broken item share entry 0,
  // and the empty one has none.
  EXPECT_EQ(Photos->ThumbImages()->Count(), 3);
  // The cell: the border colour at the edge, the picture in the middle.
  EXPECT_EQ(At(good->ImageIndex(), 0, 0), ColorToRGB(Photos->ThumbBorderColor()));
  EXPECT_EQ(At(good->ImageIndex(), 41, 41), ColorToRGB(clRed));
  // 60 x 40 fitted to a width of 80 is about 53 high, which leaves some 13 rows free above it; row
  // 10 lies in them.
  EXPECT_EQ(At(good->ImageIndex(), 41, 10), ColorToRGB(clWhite)) << "a wide picture leaves room above";
  RECT wr;
  GetWindowRect(Photos->Handle(), &wr);
  fotwin::Headless()->SaveScreenshot(liststest::OutPath("photoview-cells.png"), &wr);
}

TEST_F(ThumbBuilder, ANarrowPictureIsFittedAndCentred) {
  MakePhotos(ts80x60);
  // 10 x 20 into the 80 x 80 inside of an 82 x 82 cell: 40 x 80, 20 from the left.
  TZNPhotoItem* it = Photos->Items()->AddFile(WritePicture(Dir, "tall.png", 10, 20, clBlue, clLime));
  ASSERT_TRUE(PaintAndWait());
  ASSERT_GE(it->ImageIndex(), 2);
  auto cell = Entry(it->ImageIndex());
  auto px = [&](int X, int Y) { return ColorToRGB(cell->Canvas()->Pixels(X, Y)); };
  // The 1 skips the cell's border. Inside it the picture covers columns 20 to 59, so 19 and 61 are
  // background while 21 and 58 are picture.
  EXPECT_EQ(px(1 + 19, 40), ColorToRGB(clWhite));
  EXPECT_EQ(px(1 + 21, 40), ColorToRGB(clLime));
  EXPECT_EQ(px(1 + 58, 40), ColorToRGB(clBlue));
  EXPECT_EQ(px(1 + 61, 40), ColorToRGB(clWhite));
  EXPECT_EQ(px(1 + 50, 1), ColorToRGB(clBlue)) << "the full height is used";
  EXPECT_EQ(px(1 + 50, 80), ColorToRGB(clBlue));
}

TEST_F(ThumbBuilder, GraphicWinsOverTheFileAndBuildEventsRunOnTheMainThread) {
  MakePhotos(ts80x60);
  std::vector<bool> onMain;
  Photos->OnBeforeBuildThumb = [&](TZNPhotoItem* I, TCanvas* C, TRect& R, bool& D) {
    onMain.push_back(IsMainThread());
    if (I->Caption() == u"own") {
      C->Brush()->SetColor(clYellow);
      C->FillRect(R);
      // With D false the yellow fill is what stays in the cell.
      D = false;
    }
  };
  Photos->OnAfterBuildThumb = [&](TZNPhotoItem*, TCanvas*, const TRect&) { onMain.push_back(IsMainThread()); };
  // File and graphic differ in colour, so the pixel read below tells which of them was used.
  TZNPhotoItem* both = Photos->Items()->AddFile(WritePicture(Dir, "file.png", 30, 30, clRed));
  TBitmap green(30, 30);
  green.Canvas()->Brush()->SetColor(clLime);
  green.Canvas()->FillRect(TRect(0, 0, 30, 30));
  TPNGImage g;
  g.Assign(&green);
  both->SetGraphic(&g);
  TZNPhotoItem* own = Photos->Items()->Add();
  own->SetCaption(u"own");
  ASSERT_TRUE(PaintAndWait());
  ASSERT_GE(both->ImageIndex(), 2);
  EXPECT_EQ(At(both->ImageIndex(), 41, 41), ColorToRGB(clLime)) << "drawn from the graphic";
  ASSERT_GE(own->ImageIndex(), 2) << "with a handler even an empty item gets a cell";
  EXPECT_EQ(At(own->ImageIndex(), 0, 0), ColorToRGB(Photos->Color())) << "a frame in the view's colour";
  EXPECT_EQ(At(own->ImageIndex(), 40, 40), ColorToRGB(clYellow)) << "the handler drew the rest";
  // Without this the loop would pass even if no event had run.
  ASSERT_FALSE(onMain.empty());
  for (bool m : onMain) EXPECT_TRUE(m);
}

TEST_F(ThumbBuilder, InvalidatingAnItemReplacesItsEntryInPlace) {
  MakePhotos(ts40x30);
  std::vector<TZNPhotoItem*> items;
  for (int i = 0; i < 4; ++i)
    items.push_back(Photos->Items()->AddFile(WritePicture(Dir, "p" + std::to_string(i) + ".png", 20, 20, clRed)));
  ASSERT_TRUE(PaintAndWait());
  TZNPhotoItem* five = nullptr;
  // Four items fill entries 2 to 5. Which item gets the last one depends on the build order, so it
  // is looked up and not assumed.
  for (auto* it : items)
    if (it->ImageIndex() == 5) five = it;
  ASSERT_NE(five, nullptr);
  int count = Photos->ThumbImages()->Count();
  // Same name, new colour: only a fresh read of the file can turn entry 5 blue.
  WritePicture(Dir, WideToUtf8(ExtractFileNameWide(five->FileName())), 20, 20, clBlue);
  five->InvalidateThumbnail();
  EXPECT_TRUE(five->NeedThumb);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_EQ(five->ImageIndex(), 5);
  EXPECT_EQ(Photos->ThumbImages()->Count(), count);
  EXPECT_EQ(At(5, 20, 20), ColorToRGB(clBlue));
}

TEST_F(ThumbBuilder, PendingItemsWaitAndPlaceholdersStartOnTheEmptyCell) {
  MakePhotos(ts40x30);
  Photos->Items()->PlaceholderOnAdd = true;
  TZNPhotoItem* it = Photos->Items()->AddFile(WritePicture(Dir, "later.png", 20, 20, clRed));
  EXPECT_EQ(it->ImageIndex(), 1);
  // Set before the first paint, so that the item is not built; PaintAndWait() still returns, as it
  // does not wait for pending items.
  it->SetThumbPending(true);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_EQ(it->ImageIndex(), 1) << "still on the empty cell";
  it->SetThumbPending(false);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_GE(it->ImageIndex(), 2);
}

TEST_F(ThumbBuilder, AFileHeldByAnotherWriterIsTriedAgainLater) {
  MakePhotos(ts40x30);
  WideString path = WritePicture(Dir, "busy.png", 20, 20, clRed);
  // Share mode 0 refuses every other open of the file until the handle is closed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(IsFileLockedWide(path));
  TZNPhotoItem* it = Photos->Items()->AddFile(path);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_EQ(it->ImageIndex(), -1) << "nothing stored";
  EXPECT_FALSE(it->LoadFailed);
  // Unlike a missing file, a locked one is not marked as failed, so the item still asks for its
  // thumbnail and the next paint can build it.
  EXPECT_TRUE(it->NeedsThumb());
  CloseHandle(h);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_GE(it->ImageIndex(), 2);
}

TEST_F(ThumbBuilder, AnIdleWorkerEndsAfter20SecondsAndANewOneComes) {
  MakePhotos(ts40x30);
  TZNPhotoItem* a = Photos->Items()->AddFile(WritePicture(Dir, "a.png", 20, 20, clRed));
  ASSERT_TRUE(PaintAndWait());
  ASSERT_NE(Photos->Items()->ThumbThread(), nullptr);
  // The worker must already be waiting on the clock before it is advanced, or the 20 seconds would
  // not be counted from here. 19999 ms must leave it alive, and one more ends it.
  WaitForClockWaiters(1);
  AdvanceClock(19999);
  CheckSynchronize(0);
  EXPECT_NE(Photos->Items()->ThumbThread(), nullptr);
  AdvanceClock(1);
  // The worker ends on its own thread, so the pointer is polled and not read once.
  ASSERT_TRUE(WaitFor([&] { return Photos->Items()->ThumbThread() == nullptr; }));
  a->InvalidateThumbnail();
  ASSERT_TRUE(PaintAndWait());
  EXPECT_NE(Photos->Items()->ThumbThread(), nullptr);
  EXPECT_GE(a->ImageIndex(), 2);
}

TEST_F(ThumbBuilder, ClearingEmptiesTheImagesAndTheNextItemBringsTheStockPictures) {
  MakePhotos(ts40x30);
  Photos->Items()->AddFile(WritePicture(Dir, "a.png", 20, 20, clRed));
  ASSERT_TRUE(PaintAndWait());
  EXPECT_EQ(Photos->ThumbImages()->Count(), 3);
  Photos->Items()->Clear();
  EXPECT_EQ(Photos->ThumbImages()->Count(), 0);
  // Checked without a wait: the worker must be gone from the list by the time Clear() returns.
  EXPECT_EQ(Photos->Items()->ThumbThread(), nullptr);
  Photos->Items()->AddFile(Dir.W() + u"a.png");
  // No paint has run yet, so these two come from adding the item alone.
  EXPECT_EQ(Photos->ThumbImages()->Count(), 2);
  // Entry 0 is the error picture of the program's resources: not a plain cell.
  EXPECT_NE(At(0, 20, 20), At(1, 20, 20));
}

TEST_F(ThumbBuilder, OtherStylesShowTheShellsIcons) {
  MakePhotos(ts40x30);
  TZNPhotoItem* it = Photos->Items()->AddFile(WritePicture(Dir, "a.png", 20, 20, clRed));
  // In this style ImageIndex refers to the shell's icons and not to the cells, so no thumbnail is
  // wanted. The first paint finds the icon, and the second makes ImageIndex follow it.
  Photos->SetViewStyle(zvsReport);
  Photos->Columns()->Add()->SetWidth(100);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_GE(it->SystemIconIndex(), 0);
  EXPECT_FALSE(it->NeedsThumb());
  // The next paint shows the shell's icon; its index is none of the cells'.
  ASSERT_TRUE(PaintAndWait());
  EXPECT_EQ(it->ImageIndex(), it->SystemIconIndex());
  Photos->SetViewStyle(zvsThumbnail);
  ASSERT_TRUE(PaintAndWait());
  EXPECT_GE(it->ImageIndex(), 2);
}
