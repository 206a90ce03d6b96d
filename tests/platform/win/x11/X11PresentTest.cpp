// What the X server shows of a window after each kind of change equals the
// window system's own composition of its surface: the driver puts only what
// changed, and nothing it leaves out may be stale.  Each step changes pixels
// a different way (a paint, a scroll, a row, a child moved, a DC drawn on
// without a paint, a layered window's new picture), and the whole window is
// compared after each.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win/User.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/x11/X11Screen.h"

using namespace fotwin;

namespace {

constexpr int kScreenW = 800, kScreenH = 600;
constexpr int kRowH = 14;

// A solid colour that differs for every (row, generation) pair, so that a
// pixel left over from before never matches its new value by chance.
COLORREF RowColour(int Row, int Generation) {
  unsigned v = static_cast<unsigned>(Row * 2654435761u + Generation * 40503u);
  return RGB(40 + v % 200, 40 + (v >> 8) % 200, 40 + (v >> 16) % 200);
}

// The rows of a list-like child: row i shows RowColour(i, Gen[i]), drawn
// from Scroll rows down; the parent shows Back.
struct TModel {
  std::vector<int> Gen = std::vector<int>(64, 0);
  int Scroll = 0;  // in pixels
  COLORREF Back = RGB(250, 250, 245);
};
std::map<HWND, TModel> gModels;

void Fill(HDC DC, const RECT& R, COLORREF C) {
  HBRUSH b = CreateSolidBrush(C);
  FillRect(DC, &R, b);
  DeleteObject(b);
}

LRESULT CALLBACK_Rows(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      TModel& m = gModels[Wnd];
      RECT c;
      GetClientRect(Wnd, &c);
      for (int i = 0; i < static_cast<int>(m.Gen.size()); ++i) {
        RECT r{0, i * kRowH - m.Scroll, c.right, (i + 1) * kRowH - m.Scroll};
        Fill(dc, r, RowColour(i, m.Gen[static_cast<size_t>(i)]));
        // A mark at the row's left edge, so that a row moved by a wrong
        // amount shows.
        Fill(dc, RECT{r.left, r.top, r.left + 3 + i % 5, r.top + 3}, RGB(0, 0, 0));
      }
      EndPaint(Wnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

LRESULT CALLBACK_Frame(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      RECT c;
      GetClientRect(Wnd, &c);
      Fill(dc, c, gModels[Wnd].Back);
      EndPaint(Wnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

x11test::TX11Screen* gX = nullptr;
TX11Driver* gDrv = nullptr;

class X11Present : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gX = new x11test::TX11Screen;
    if (!fotpeers::MissingPrograms({"Xvfb"}).empty()) return;
    if (!gX->Open({{kScreenW, kScreenH}})) return;
    gDrv = gX->Driver();
    WNDCLASSW c{};
    c.lpfnWndProc = &CALLBACK_Frame;
    c.lpszClassName = u"PresentFrame";
    RegisterClassW(&c);
    c.lpfnWndProc = &CALLBACK_Rows;
    c.lpszClassName = u"PresentRows";
    RegisterClassW(&c);
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = u"PresentLayered";
    RegisterClassW(&c);
  }
  static void TearDownTestSuite() {
    gDrv = nullptr;
    delete gX;
    gX = nullptr;
  }
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("Xvfb");
    ASSERT_NE(gDrv, nullptr) << gX->Failure();
  }
  void TearDown() override {
    for (HWND h : Made)
      if (IsWindow(h)) DestroyWindow(h);
    x11test::Pump();
    gModels.clear();
  }
  HWND Make(const char16_t* Class, DWORD Style, DWORD Ex, int X, int Y, int W, int H, HWND Parent = nullptr) {
    HWND h = CreateWindowExW(Ex, Class, u"present", Style, X, Y, W, H, Parent, nullptr, nullptr, nullptr);
    if (!Parent) Made.push_back(h);
    return h;
  }
  // The screen the window system composes, and what the server shows, of
  // the window's rectangle once every request sent reached the server.
  static std::vector<uint32_t> Composed(const RECT& R) {
    std::vector<uint32_t> all(static_cast<size_t>(kScreenW) * kScreenH), out;
    ComposeScreen(all.data(), kScreenW, kScreenH);
    for (int y = R.top; y < R.bottom; ++y)
      for (int x = R.left; x < R.right; ++x) out.push_back(all[static_cast<size_t>(y) * kScreenW + x] & 0xFFFFFF);
    return out;
  }
  static std::vector<uint32_t> Shown(const RECT& R) {
    x11test::Pump();  // the flush a paint posted
    gDrv->Sync();
    std::vector<uint32_t> out(static_cast<size_t>(R.right - R.left) * (R.bottom - R.top));
    if (!gDrv->ReadScreen(out.data(), R.left, R.top, R.right - R.left, R.bottom - R.top)) return {};
    for (auto& p : out) p &= 0xFFFFFF;
    return out;
  }
  std::vector<HWND> Made;
};

// The pixels that differ, and where the first one is.
std::string Differences(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B, int W) {
  if (A.size() != B.size()) return "sizes differ";
  int n = 0;
  std::string first;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i]) {
      if (!n++) first = " first at (" + std::to_string(i % W) + ", " + std::to_string(i / W) + ")";
    }
  return n ? std::to_string(n) + " pixels differ," + first : std::string();
}

TEST_F(X11Present, EveryKindOfChangeShowsWithoutStalePixels) {
  HWND frame = Make(u"PresentFrame", WS_POPUP | WS_CLIPCHILDREN, 0, 100, 80, 360, 260);
  HWND list = Make(u"PresentRows", WS_CHILD | WS_VISIBLE, 0, 10, 10, 200, 220, frame);
  HWND side = Make(u"PresentRows", WS_CHILD | WS_VISIBLE, 0, 230, 20, 100, 90, frame);
  gModels[frame];
  gModels[list];
  gModels[side];
  ShowWindow(frame, SW_SHOWNOACTIVATE);
  UpdateWindow(frame);
  ASSERT_TRUE(x11test::ServeUntil([&] { return gDrv->Mapped(frame); }, 15000)) << "never mapped";
  RECT whole;
  GetWindowRect(frame, &whole);
  const int width = whole.right - whole.left;
  ASSERT_EQ(Differences(Shown(whole), Composed(whole), width), "") << "first paint";

  struct TStep {
    const char* Name;
    std::function<void()> Change;
  };
  int generation = 0;
  const TStep steps[] = {
      {"one row repainted",
       [&] {
         gModels[list].Gen[3] = ++generation;
         RECT r{0, 3 * kRowH, 200, 4 * kRowH};
         InvalidateRect(list, &r, FALSE);
         UpdateWindow(list);
       }},
      {"scrolled up by a row and a half",
       [&] {
         gModels[list].Scroll += kRowH + kRowH / 2;
         ScrollWindowEx(list, 0, -(kRowH + kRowH / 2), nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
         UpdateWindow(list);
       }},
      {"scrolled back down",
       [&] {
         gModels[list].Scroll -= kRowH + kRowH / 2;
         ScrollWindowEx(list, 0, kRowH + kRowH / 2, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
         UpdateWindow(list);
       }},
      {"the last rows changed",
       [&] {
         for (int i = 12; i < 16; ++i) gModels[list].Gen[static_cast<size_t>(i)] = ++generation;
         InvalidateRect(list, nullptr, FALSE);
         UpdateWindow(list);
       }},
      {"a child moved",
       [&] {
         SetWindowPos(side, nullptr, 240, 140, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
         UpdateWindow(frame);
       }},
      {"a child sized",
       [&] {
         SetWindowPos(side, nullptr, 0, 0, 80, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
         UpdateWindow(frame);
       }},
      {"drawn on through GetDC without a paint",
       [&] {
         HDC dc = GetDC(side);
         Fill(dc, RECT{5, 5, 75, 55}, RowColour(99, ++generation));
         ReleaseDC(side, dc);
       }},
      {"the frame's background",
       [&] {
         gModels[frame].Back = RowColour(7, ++generation);
         InvalidateRect(frame, nullptr, FALSE);
         UpdateWindow(frame);
       }},
  };
  for (const TStep& s : steps) {
    std::vector<uint32_t> before = Composed(whole);
    s.Change();
    std::vector<uint32_t> want = Composed(whole);
    // The step changed what the window shows, else it would test nothing.
    ASSERT_NE(Differences(before, want, width), "") << s.Name;
    EXPECT_EQ(Differences(Shown(whole), want, width), "") << s.Name;
  }
}

// A layered window's picture set with UpdateLayeredWindow is written without
// a window DC: each new one shows whole.
TEST_F(X11Present, LayeredPicturesShowEachTime) {
  HWND w = Make(u"PresentLayered", WS_POPUP, WS_EX_LAYERED, 500, 300, 120, 90);
  ShowWindow(w, SW_SHOWNOACTIVATE);
  RECT whole{500, 300, 620, 390};
  for (int k = 0; k < 3; ++k) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 120, 90);
    HGDIOBJ old = SelectObject(mem, bmp);
    Fill(mem, RECT{0, 0, 120, 90}, RowColour(k, 1));
    Fill(mem, RECT{10 + 20 * k, 10, 50 + 20 * k, 40}, RowColour(k, 2));
    POINT at{500, 300}, src{0, 0};
    SIZE size{120, 90};
    ASSERT_TRUE(UpdateLayeredWindow(w, screen, &at, &size, mem, &src, 0, nullptr, ULW_OPAQUE));
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (k == 0) ASSERT_TRUE(x11test::ServeUntil([&] { return gDrv->Mapped(w); }, 15000)) << "never mapped";
    std::vector<uint32_t> want = Composed(whole);
    // The picture is what the window system shows.
    COLORREF mark = RowColour(k, 2);
    ASSERT_EQ(want[15 * 120 + 15 + 20 * k], (GetRValue(mark) << 16) | (GetGValue(mark) << 8) | GetBValue(mark));
    EXPECT_EQ(Differences(Shown(whole), want, 120), "") << "picture " << k;
  }
}

}  // namespace
