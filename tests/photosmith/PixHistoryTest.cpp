/*
 * Checks the undo history together with the files behind it. PushSnapshot keeps a picture's pixels
 * in a file of its own and makes it the current entry; Undo and Redo move the current index by one
 * and copy that entry into the picture passed in. A snapshot holds the state after an edit, so the
 * unedited picture has to be pushed first for an undo to reach it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "photosmith/PixDib.h"
#include "photosmith/PixHistory.h"
#include "photosmith/PixTemp.h"
#include "platform/rtl/StrUtils.h"
#include "tests/photosmith/PixTestUtil.h"

namespace {

bool Exists(const WideString& Path) {
  struct stat st;
  return ::stat(ToSysPath(Path).c_str(), &st) == 0;
}

// Mark goes into all three colour channels, so reading one pixel tells which snapshot came back.
// The return type is void because ASSERT_EQ needs that.
void Picture(CPixDib& P, int32_t W, int32_t H, uint8_t Mark) {
  ASSERT_EQ(P.Create(W, H, 32), 1);
  P.Fill(Bgra(Mark, Mark, Mark, 255));
}

TEST(PixHistory, TwentyOneKeepsTheLastTwenty) {
  CPixHistory h;
  CPixDib p;
  WideString first;
  for (int i = 0; i < 21; ++i) {
    Picture(p, 4, 3, uint8_t(i));
    ASSERT_EQ(h.PushSnapshot(p), 1);
    // The path is copied now, since the 21st push drops this snapshot from the list.
    if (i == 0) first = h.Snapshots()[0]->FilePath;
  }
  ASSERT_EQ(h.Snapshots().size(), 20u);
  EXPECT_EQ(h.Current(), 19);
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(Exists(first));
  std::set<WideString> names;
  for (const auto& s : h.Snapshots()) {
    EXPECT_TRUE(Exists(s->FilePath));
    names.insert(s->FilePath);
  }
  EXPECT_EQ(names.size(), 20u);  // pushes within one second never share a file
  // The oldest kept is the second pushed.
  while (h.Undo(p)) {
  }
  EXPECT_EQ(h.Current(), 0);
  // Marks 0 to 20 were pushed and 0 was dropped, so index 0 now holds mark 1.
  EXPECT_EQ(p.Get32(0, 0), Bgra(1, 1, 1, 255));
  std::vector<WideString> paths;
  for (const auto& s : h.Snapshots()) paths.push_back(s->FilePath);
  h.ClearSnapshots();
  for (const WideString& f : paths) EXPECT_FALSE(Exists(f));
  EXPECT_EQ(h.IsUndoEmpty(), 1);
  EXPECT_EQ(h.IsRedoEmpty(), 1);
}

TEST(PixHistory, UndoRedoAndPushAfterUndo) {
  CPixHistory h;
  CPixDib p;
  EXPECT_EQ(h.IsUndoEmpty(), 1);
  EXPECT_EQ(h.IsRedoEmpty(), 1);
  EXPECT_EQ(h.Undo(p), 0);
  EXPECT_EQ(h.Redo(p), 0);
  Picture(p, 5, 5, 10);
  h.PushSnapshot(p);
  // A single snapshot is the present state itself, so there is nothing to go back to.
  EXPECT_EQ(h.IsUndoEmpty(), 1);
  EXPECT_EQ(h.IsRedoEmpty(), 1);
  Picture(p, 5, 5, 20);
  h.PushSnapshot(p);
  EXPECT_EQ(h.IsUndoEmpty(), 0);
  ASSERT_EQ(h.Undo(p), 1);
  EXPECT_EQ(p.Get32(2, 2), Bgra(10, 10, 10, 255));
  EXPECT_EQ(h.IsRedoEmpty(), 0);
  EXPECT_EQ(h.IsUndoEmpty(), 1);
  // At the oldest: nothing changes.
  p.Set32(0, 0, 0x12345678);
  EXPECT_EQ(h.Undo(p), 0);
  EXPECT_EQ(h.Current(), 0);
  EXPECT_EQ(p.Get32(0, 0), 0x12345678u);
  // A push after an undo appends after the newer snapshot.
  Picture(p, 5, 5, 30);
  h.PushSnapshot(p);
  ASSERT_EQ(h.Snapshots().size(), 3u);
  // The list is now 10, 20, 30: the push jumps from index 0 to the end, and the next undo gives
  // 20, not the 10 that was showing before the push.
  EXPECT_EQ(h.Current(), 2);
  CPixDib q;
  ASSERT_EQ(h.Undo(q), 1);
  EXPECT_EQ(h.Current(), 1);
  EXPECT_EQ(q.Get32(0, 0), Bgra(20, 20, 20, 255));
  ASSERT_EQ(h.Redo(q), 1);
  EXPECT_EQ(q.Get32(0, 0), Bgra(30, 30, 30, 255));
  EXPECT_EQ(h.Redo(q), 0);
}

TEST(PixHistory, UndoingARotationRestoresTheSize) {
  CPixHistory h;
  CPixDib p;
  ASSERT_EQ(p.Create(100, 50, 32), 1);
  FillRandom(p, 21);
  CPixDib orig;
  // RotateAny reads from orig and writes into p, so the unrotated pixels stay at hand for the
  // comparison.
  orig.Assign(p);
  h.PushSnapshot(p);
  ASSERT_EQ(CPixDib::RotateAny(p, orig, 90), 1);
  h.PushSnapshot(p);
  ASSERT_EQ(h.Undo(p), 1);
  EXPECT_EQ(p.Width(), 100);
  EXPECT_EQ(p.Height(), 50);
  EXPECT_TRUE(SamePixels(p, orig));
  ASSERT_EQ(h.Redo(p), 1);
  EXPECT_EQ(p.Width(), 50);
  EXPECT_EQ(p.Height(), 100);
}

TEST(PixHistory, SnapshotWithoutMemoryRestoresNothing) {
  CPixHistory h;
  CPixDib empty, p;
  h.PushSnapshot(empty);
  Picture(p, 2, 2, 1);
  h.PushSnapshot(p);
  // An empty picture still takes a place in the list, but with no mapped view.
  EXPECT_EQ(h.Snapshots()[0]->View, nullptr);
  EXPECT_EQ(h.Undo(p), 0);  // steps back, but there is nothing to restore
  EXPECT_EQ(h.Current(), 0);
  EXPECT_EQ(p.Get32(0, 0), Bgra(1, 1, 1, 255));
}

TEST(PixHistory, FilesLiveInThePrivateFolder) {
  WideString folder = PixTempFolder();
  ASSERT_FALSE(folder.empty());
  struct stat st;
  ASSERT_EQ(::stat(ToSysPath(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  CPixHistory h;
  CPixDib p;
  Picture(p, 3, 3, 5);
  h.PushSnapshot(p);
  const WideString& f = h.Snapshots()[0]->FilePath;
  EXPECT_EQ(f.compare(0, folder.size(), folder), 0);
  EXPECT_NE(f.find(u"PFMappingPix"), WideString::npos);
  ASSERT_EQ(::stat(ToSysPath(f).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is exactly as long as the pixel data, which leaves no room for a header.
  EXPECT_EQ(size_t(st.st_size), p.ImageSize());
}

}  // namespace
