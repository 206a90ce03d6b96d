// The system's drag image: placement by hot spot and lock window, showing
// and hiding, the cursor picture merged in, one drag at a time.
#include "tests/platform/win/controls/ControlHarness.h"

using namespace ctltest;

namespace {

class DragImage : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    List = ImageList_Create(16, 12, ILC_COLOR24 | ILC_MASK, 2, 2);
    HBITMAP strip = SolidBitmap(32, 12, RGB(200, 0, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, strip);
    RECT b{16, 0, 32, 12};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
    FillRect(dc, &b, blue);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(blue);
    ASSERT_EQ(ImageList_Add(List, strip, nullptr), 0);
    DeleteObject(strip);
  }
  void TearDown() override {
    ImageList_EndDrag();
    ImageList_Destroy(List);
    THostTest::TearDown();
  }
  HIMAGELIST List = nullptr;
};

TEST_F(DragImage, FollowsThePointByItsHotSpotRelativeToTheLockWindow) {
  ASSERT_TRUE(ImageList_BeginDrag(List, 1, 4, 3));
  EXPECT_FALSE(ImageList_BeginDrag(List, 0, 0, 0));  // one drag at a time
  HWND w = fotwin::DragImageWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED);

  // Relative to the host's corner (20, 20).
  ASSERT_TRUE(ImageList_DragEnter(Host.Wnd, 50, 40));
  EXPECT_TRUE(IsWindowVisible(w));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 20 + 50 - 4);
  EXPECT_EQ(r.top, 20 + 40 - 3);
  EXPECT_EQ(r.right - r.left, 16);
  Pump();
  // The blue picture, slightly see-through over the host's face.
  COLORREF c = fotwin::Headless()->ScreenPixel(r.left + 8, r.top + 6);
  EXPECT_LT(GetRValue(c), 120);
  EXPECT_GT(GetBValue(c), 150);

  ASSERT_TRUE(ImageList_DragMove(60, 45));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 20 + 60 - 4);
  POINT pt, hot;
  EXPECT_EQ(ImageList_GetDragImage(&pt, &hot) != nullptr, true);
  EXPECT_EQ(pt.x, 60);
  EXPECT_EQ(hot.y, 3);

  ASSERT_TRUE(ImageList_DragShowNolock(FALSE));
  EXPECT_FALSE(IsWindowVisible(w));
  ASSERT_TRUE(ImageList_DragShowNolock(TRUE));
  EXPECT_TRUE(IsWindowVisible(w));
  ASSERT_TRUE(ImageList_DragLeave(Host.Wnd));
  EXPECT_FALSE(IsWindowVisible(w));

  ImageList_EndDrag();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(fotwin::DragImageWindow(), nullptr);
  EXPECT_FALSE(ImageList_DragMove(1, 1));
  EXPECT_EQ(ImageList_GetDragImage(nullptr, nullptr), nullptr);
}

TEST_F(DragImage, TheCursorPictureJoinsAtTheHotSpot) {
  // A 16 x 12 cursor picture with its hot spot at (10, 2), joined to a drag
  // image whose hot spot is (4, 3): the canvas grows 6 to the left.
  ASSERT_TRUE(ImageList_BeginDrag(List, 1, 4, 3));
  ASSERT_TRUE(ImageList_SetDragCursorImage(List, 0, 10, 2));
  POINT hot;
  HIMAGELIST merged = ImageList_GetDragImage(nullptr, &hot);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(hot.x, 10);
  EXPECT_EQ(hot.y, 3);
  int w = 0, h = 0;
  ImageList_GetIconSize(merged, &w, &h);
  EXPECT_EQ(w, 22);
  EXPECT_EQ(h, 13);
  ASSERT_TRUE(ImageList_DragEnter(nullptr, 100, 100));
  RECT r;
  GetWindowRect(fotwin::DragImageWindow(), &r);
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.top, 97);
  EXPECT_EQ(r.right - r.left, 22);
}

}  // namespace
