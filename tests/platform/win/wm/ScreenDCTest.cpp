#include <gtest/gtest.h>

#include "platform/win/User.h"
#include "platform/win/Gdi.h"

// The screen DC shows the windows on the screen: a shown window's pixels are
// read back through GetDC(nullptr).
TEST(ScreenDC, ReadsTheComposedScreen) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ScreenDCTest";
  wc.hbrBackground = CreateSolidBrush(RGB(10, 200, 30));
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND w = CreateWindowExW(0, u"ScreenDCTest", u"", WS_POPUP | WS_VISIBLE, 40, 50, 60, 30, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  UpdateWindow(w);
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 45, 55), RGB(10, 200, 30));
  COLORREF desk = GetSysColor(COLOR_DESKTOP);
  EXPECT_EQ(GetPixel(dc, 5, 5), desk);
  ReleaseDC(nullptr, dc);
  // A later screen DC sees the window gone.
  DestroyWindow(w);
  dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 45, 55), desk);
  ReleaseDC(nullptr, dc);
}
