// TTrackBar: the range holds the position, keys and the program both move
// it with one OnChange per change, and the settings reach a new window.
#include "platform/vcl/TrackBar.h"

#include "platform/win/controls/TrackBar.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

TEST(VclTrackBar, PositionStaysInTheRangeAndEveryChangeIsTold) {
  auto* f = new TTestForm();
  auto* tb = new TTrackBar(f);
  tb->SetParent(f);
  tb->SetBounds(10, 10, 200, 40);
  tb->SetParams(100, 0, 200);
  tb->SetPageSize(20);
  f->Done();
  std::vector<int> seen;
  tb->OnChange = [&](TObject*) { seen.push_back(tb->Position()); };
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETPOS, 0, 0), 100);
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETRANGEMAX, 0, 0), 200);

  tb->SetFocus();
  Key(VK_RIGHT);
  Key(VK_NEXT);
  Key(VK_END);
  Key(VK_END);  // nothing left to move
  tb->SetPosition(250);
  tb->SetPosition(200);  // the same again
  tb->SetMax(150);       // the position follows the range
  EXPECT_EQ(seen, (std::vector<int>{101, 121, 200, 150}));
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETPOS, 0, 0), 150);
  EXPECT_THROW(tb->SetParams(0, 10, 5), EInvalidOperation);

  // Turning it recreates the window as a vertical bar of swapped size.
  tb->SetOrientation(trVertical);
  EXPECT_TRUE(GetWindowLongPtrW(tb->Handle(), GWL_STYLE) & TBS_VERT);
  EXPECT_EQ(tb->Width(), 40);
  EXPECT_EQ(tb->Height(), 200);
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETPOS, 0, 0), 150);
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETPAGESIZE, 0, 0), 20);
  tb->SetTickStyle(tsManual);
  tb->SetTick(50);
  EXPECT_EQ(SendMessageW(tb->Handle(), TBM_GETNUMTICS, 0, 0), 3);
  delete f;
}
