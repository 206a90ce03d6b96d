// The thumbnail worker while the main thread changes the list: items are
// deleted, sorted, reversed, moved, cleared and the cells remade while the
// worker builds, with both build events assigned (each a round trip to the
// main thread).  No freed item may be built, nothing may deadlock, and every
// surviving item ends with its own cell.  Run under ThreadSanitizer too.
#include <set>

#include "tests/FTControl/lists/PhotoTestKit.h"

using namespace phototest;

namespace {

class ThumbStress : public TPhotoFixture {
protected:
  void Fill(int N) {
    for (int i = 0; i < N; ++i) {
      TZNPhotoItem* it = Photos->Items()->AddFile(Files[static_cast<size_t>(i) % Files.size()]);
      it->SetCaption(u"p" + IntToStr(i));
      it->LoadOrder = N - i;
    }
  }
  // Asks for every picture as a paint of the whole list would.
  void AskAll() {
    for (int i = 0; i < Photos->Items()->Count(); ++i) Photos->Items()->QueueThumb(Photos->Items()->GetItem(i));
  }
  void ExpectAllBuilt() {
    ASSERT_TRUE(WaitIdle());
    for (int i = 0; i < Photos->Items()->Count(); ++i) {
      TZNPhotoItem* it = Photos->Items()->GetItem(i);
      EXPECT_GE(it->ImageIndex(), 2) << WideToUtf8(it->Caption());
    }
  }
  std::vector<WideString> Files;
  // Every item a build event saw, and the items alive at that moment.
  std::set<TZNPhotoItem*> Seen;
  int Events = 0;
};

}  // namespace

TEST_F(ThumbStress, ChangingTheListWhileBuildingNeverBuildsAFreedItem) {
  MakePhotos(ts80x60);
  for (int i = 0; i < 6; ++i)
    Files.push_back(WritePicture(Dir, "s" + std::to_string(i) + ".jpg", 640, 480, i % 2 ? clRed : clBlue, clLime));
  // The two stock pictures are drawn through a stand-in item of no file.
  auto live = [&](TZNPhotoItem* I) {
    if (I->FileName().empty() && I->Caption().empty()) return true;
    for (int i = 0; i < Photos->Items()->Count(); ++i)
      if (Photos->Items()->GetItem(i) == I) return true;
    return false;
  };
  Photos->OnBeforeBuildThumb = [&](TZNPhotoItem* I, TCanvas*, TRect&, bool&) {
    ++Events;
    EXPECT_TRUE(IsMainThread());
    EXPECT_TRUE(live(I)) << "a build of an item the list no longer has";
  };
  Photos->OnAfterBuildThumb = [&](TZNPhotoItem* I, TCanvas*, const TRect&) { EXPECT_TRUE(live(I)); };
  Fill(60);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    AskAll();
    // Deleting while the worker builds.
    for (int i = 0; i < 5 && Photos->Items()->Count() > 0; ++i) {
      CheckSynchronize(0);
      Photos->Items()->Delete(Photos->Items()->Count() / 2);
    }
    // The list view's own deletion.
    Photos->Items()->GetItem(0)->Delete();
    CheckSynchronize(0);
    Photos->Items()->Sort(static_cast<uint8_t>(round % 8), round % 2 == 0);
    AskAll();
    Photos->Items()->Reverse();
    Photos->Items()->Move(0, 3);
    AskAll();
    CheckSynchronize(0);
    Photos->Items()->GetItem(1)->InvalidateThumbnail();
    if (round == 2) Photos->SetThumbnailSize(ts40x30);
    if (round == 3) Photos->RecreateThumbnails(false);
    if (round == 4) {
      Photos->Items()->Clear();
      EXPECT_EQ(Photos->ThumbImages()->Count(), 0);
      Fill(40);
    }
    Photos->Items()->PlaceholderOnAdd = round % 2 == 1;
    Fill(6);
    AskAll();
  }
  ExpectAllBuilt();
  EXPECT_GT(Events, 0);
  // The window goes while the worker still has work: no deadlock, no leak.
  AskAll();
  for (int i = 0; i < Photos->Items()->Count(); ++i) Photos->Items()->GetItem(i)->InvalidateThumbnail();
  AskAll();
  delete Form;
  Form = nullptr;
  View = nullptr;
}

TEST_F(ThumbStress, RecreatingTheWindowWhileBuildingKeepsTheItems) {
  MakePhotos(ts80x60);
  for (int i = 0; i < 4; ++i) Files.push_back(WritePicture(Dir, "r" + std::to_string(i) + ".jpg", 800, 600, clRed));
  Photos->OnBeforeBuildThumb = [&](TZNPhotoItem*, TCanvas*, TRect&, bool&) { ++Events; };
  Fill(30);
  AskAll();
  Photos->SetHideSelection(true);  // makes the window again
  Photos->SetReadOnly(true);
  EXPECT_EQ(Photos->Items()->Count(), 30);
  Photos->Invalidate();
  UpdateWindow(Photos->Handle());
  AskAll();
  ExpectAllBuilt();
}
