// Message boxes with the product caption on the headless screen: the
// system's box in Chinese with its buttons, icons and keys; ShowMsgBox
// through the application or an owner; ShowFormMsgBox bringing the form to
// the monitor of the window the user works in and back.  Icons of the
// program's and the system's resources at their sizes, and the bitmap and
// mask conversions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pub/ZNUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/Resources.h"
#include "platform/win/drivers/headless/Headless.h"

using namespace fotwin;

namespace {

// Headless driver whose monitor layout the tests choose by filling List. The driver serves every
// test of the program, so a test that fills the list has to clear it again.
class TMonitorsDriver : public THeadlessDriver {
public:
  std::vector<TMonitor> Monitors() override { return List; }
  std::vector<TMonitor> List;
};

// The cast is unchecked: it holds only while the driver in use is the one TEnvironment::SetUp
// installed.
TMonitorsDriver* Monitors() { return static_cast<TMonitorsDriver*>(Driver()); }

// The driver has to be set before the application is made, so that the application starts on the
// headless screen. SetUp drops the pointer that new gives, and TearDown deletes through the global
// Application, which the constructor is relied on to set.
class TEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    SetDriver(std::make_unique<TMonitorsDriver>());
    new TApplication(nullptr);
  }
  void TearDown() override { delete Application; }
};
// The initialiser runs before main, which registers the environment in time for the first test.
// GoogleTest owns the object from then on and deletes it.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new TEnvironment);

// Several passes, so that messages posted while others are handled get their turn too; the fixed
// count keeps the loop finite.
void Pump() {
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
}

std::string OutPath(const std::string& Name) { return std::string(FOT_TEST_OUTPUT) + "/" + Name; }

// Runs Body inside the next modal loop, with the box that is active then.
struct TInBox {
  // The hidden window gets WM_APP from whichever message loop runs next. MessageBoxW blocks its
  // caller but pumps messages itself, so Body runs while the box is open and before the call
  // returns.
  TInBox() {
    Helper = AllocateHWnd([this](TMessage& M) {
      if (M.Msg != WM_APP) return;
      HWND box = GetActiveWindow();
      // Paints the box now, since Body may read its pixels from the screen.
      if (box) UpdateWindow(box);
      // Null when no window is active.
      Body(box);
    });
  }
  ~TInBox() { DeallocateHWnd(Helper); }
  // Call it directly before the call that opens the box. If messages were pumped in between, Body
  // would run too early, with whatever window is active then. Fn usually captures locals by
  // reference, so they must live until the box has closed.
  void Arm(std::function<void(HWND)> Fn) {
    Body = std::move(Fn);
    PostMessageW(Helper, WM_APP, 0, 0);
  }
  HWND Helper;
  std::function<void(HWND)> Body;
};

// Collects the text of every child window, not just of buttons. Comparing the result with the
// expected list therefore also shows that the box has no other children, and that the buttons come
// in the right order.
std::vector<WideString> ButtonTexts(HWND Box) {
  std::vector<WideString> out;
  EnumChildWindows(
      Box,
      [](HWND H, LPARAM P) -> BOOL {
        // The callback is a plain function pointer and cannot capture, so the vector travels in
        // the LPARAM.
        reinterpret_cast<std::vector<WideString>*>(P)->push_back(GetWindowText(H));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Reads the screen rather than the window, so a window lying on top would be seen instead.
COLORREF ClientPixel(HWND Wnd, int X, int Y) {
  POINT p{X, Y};
  ClientToScreen(Wnd, &p);
  return Headless()->ScreenPixel(p.x, p.y);
}

// Sends both halves of the stroke, so that no key stays down for the next box.
void Press(int Vk) {
  InputKey(Vk, true);
  InputKey(Vk, false);
}

// Makes a visible window that is not a TForm, standing for a window the form classes do not know.
// The caller destroys it.
HWND PlainWindow(int X, int Y) {
  // The static's initialiser runs on the first call only, as registering the same class name twice
  // fails.
  static bool registered = [] {
    WNDCLASSW c;
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = u"MsgBoxTestWindow";
    RegisterClassW(&c);
    return true;
  }();
  (void)registered;
  return CreateWindowExW(0, u"MsgBoxTestWindow", u"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, X, Y, 300, 200,
                         nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(MessageBox, ChineseButtonsIconsAndKeys) {
  HWND owner = PlainWindow(100, 100);
  Pump();
  enum Colour { None, Red, Blue, Yellow };
  struct Case {
    UINT Flags;
    std::vector<WideString> Buttons;
    Colour Icon;
    // Escape gives IDOK where OK is the only button and IDCANCEL where there is a Cancel. A letter
    // picks the button with that mnemonic without Alt. Return takes the default button:
    // MB_DEFBUTTON2 makes that the second one, so the last row ends in IDCANCEL instead of
    // IDRETRY.
    int Key;
    int Result;
  } cases[] = {
      {MB_OK, {u"确定"}, None, VK_ESCAPE, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {u"确定", u"取消"}, Blue, VK_ESCAPE, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, {u"中止(&A)", u"重试(&R)", u"忽略(&I)"}, Red, 'I', IDIGNORE},
      {MB_YESNOCANCEL | MB_ICONEXCLAMATION, {u"是(&Y)", u"否(&N)", u"取消"}, Yellow, 'N', IDNO},
      {MB_YESNO | MB_ICONASTERISK, {u"是(&Y)", u"否(&N)"}, Blue, VK_RETURN, IDYES},
      {MB_RETRYCANCEL | MB_ICONHAND | MB_DEFBUTTON2, {u"重试(&R)", u"取消"}, Red, VK_RETURN, IDCANCEL},
  };
  TInBox in;
  int shot = 0;
  for (const auto& c : cases) {
    std::vector<WideString> seen;
    WideString cls, caption;
    COLORREF icon = 0, plain = 0;
    // Everything about the box is read in here, because its window is gone once MessageBoxW
    // returns.
    in.Arm([&](HWND Box) {
      cls = GetClassName(Box);
      caption = GetWindowText(Box);
      seen = ButtonTexts(Box);
      // Inside the icon's disc (or triangle), away from its sign; and a
      // point of the face beside the text.
      icon = ClientPixel(Box, 26, 41);
      plain = ClientPixel(Box, 4, 4);
      RECT r;
      GetWindowRect(Box, &r);
      Headless()->SaveScreenshot(OutPath("msgbox-" + std::to_string(shot++) + ".png"), &r);
      // Comes last: the key closes the box.
      Press(c.Key);
    });
    // Returns only because the armed function presses a key; without Arm the test would hang here.
    EXPECT_EQ(MessageBoxW(owner, u"照片已上传。", u"Snapora2009", c.Flags), c.Result) << c.Flags;
    // The class name of the system's dialogs. It also shows that the armed function ran, since cls
    // starts out empty.
    EXPECT_EQ(cls, u"#32770");
    EXPECT_EQ(caption, u"Snapora2009");
    EXPECT_EQ(seen, c.Buttons) << c.Flags;
    // The colours are judged by ranges of their channels, which leaves room for shading in the
    // picture.
    int r = GetRValue(icon), g = GetGValue(icon), b = GetBValue(icon);
    switch (c.Icon) {
      // Without an icon both points show the face of the box and must be equal.
      case None: EXPECT_EQ(icon, plain) << "no icon for " << c.Flags; break;
      case Red: EXPECT_TRUE(r > 150 && g < 90 && b < 90) << std::hex << icon; break;
      case Blue: EXPECT_TRUE(b > 150 && r < 90) << std::hex << icon; break;
      case Yellow: EXPECT_TRUE(r > 200 && g > 150 && b < 90) << std::hex << icon; break;
    }
  }
  DestroyWindow(owner);
}

TEST(ShowMsgBox, ThroughTheApplicationOrTheOwner) {
  // Without an owner the application's box shows it, owned by the active
  // window.
  HWND active = PlainWindow(50, 50);
  SetActiveWindow(active);
  Pump();
  ClearRecordedMessageBoxes();
  // The application's box is answered from this setting and recorded, so no modal loop has to be
  // served here.
  SetRecordedMessageBoxAnswer(IDNO);
  // Two bytes for each of the four characters expected below.
  EXPECT_EQ(ShowMsgBox(nullptr, "\xb1\xa3\xb4\xe6\xc2\xf0\xa3\xbf", MB_YESNO | MB_ICONQUESTION), IDNO);
  // The answer outlasts the call; 0 takes it back, so that later boxes get their default answer.
  SetRecordedMessageBoxAnswer(0);
  auto boxes = RecordedMessageBoxes();
  // An assertion that ends the test, since boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, u"保存吗？") << "the text is 8-bit in the system code page";
  EXPECT_EQ(boxes[0].Caption, u"Snapora2009");
  EXPECT_EQ(boxes[0].Owner, active);
  EXPECT_EQ(boxes[0].Flags, UINT(MB_YESNO | MB_ICONQUESTION));
  // With an owner, the system's box over it.
  TInBox in;
  HWND boxOwner = nullptr;
  WideString caption;
  in.Arm([&](HWND Box) {
    boxOwner = GetWindow(Box, GW_OWNER);
    caption = GetWindowText(Box);
    Press(VK_RETURN);
  });
  EXPECT_EQ(ShowMsgBox(active, "ok", MB_OKCANCEL), IDOK);
  EXPECT_EQ(boxOwner, active);
  EXPECT_EQ(caption, u"Snapora2009");
  EXPECT_TRUE(RecordedMessageBoxes().size() == 1u) << "the owner's box is not the application's";
  DestroyWindow(active);
}

TEST(ShowFormMsgBox, FormComesToTheActiveMonitorAndGoesBack) {
  // Two monitors side by side: 1024 x 768 at the origin and 1280 x 1024 to its right. The second
  // rectangle of each is shorter at the bottom, by 28 and 30 pixels.
  Monitors()->List = {{RECT{0, 0, 1024, 768}, RECT{0, 0, 1024, 740}, true},
                      {RECT{1024, 0, 2304, 1024}, RECT{1024, 0, 2304, 994}, false}};
  auto* form = new TForm(nullptr);
  form->SetBounds(100, 120, 300, 200);
  form->SetVisible(true);
  Pump();
  SetActiveWindow(form->Handle());
  Pump();
  // ShowFormMsgBox works on the active form, so the rest means nothing unless this holds.
  ASSERT_EQ(Screen->ActiveForm(), form);
  struct Case {
    int X;  // of the window the user works in
    // A window at 1500 lies on the second monitor, which spans 1024 to 2304. One at 600 is 300
    // wide, ends at 900 and so stays on the first, where the form is.
    bool Moves;
  } cases[] = {{1500, true}, {600, false}};
  TInBox in;
  for (const auto& c : cases) {
    HWND other = PlainWindow(c.X, 300);
    SetActiveWindow(other);
    Pump();
    RECT during{};
    HWND boxOwner = nullptr;
    // The form's place has to be read while the box is open, because it is moved back before
    // ShowFormMsgBox returns.
    in.Arm([&](HWND Box) {
      GetWindowRect(form->Handle(), &during);
      boxOwner = GetWindow(Box, GW_OWNER);
      Press('Y');
    });
    EXPECT_EQ(ShowFormMsgBox("?", MB_YESNO), IDYES);
    // The plain window is active but is no form, so the box still belongs to the form.
    EXPECT_EQ(boxOwner, form->Handle());
    if (c.Moves) {
      EXPECT_EQ(during.left, (1024 + 2304) / 2) << "top-left at the centre of the other monitor";
      // Half of the monitor's full height of 1024; the shorter rectangle would give 497.
      EXPECT_EQ(during.top, 512);
      EXPECT_EQ(during.right - during.left, 300) << "not resized";
    } else {
      EXPECT_EQ(during.left, 100) << "on the same monitor the form stays";
    }
    RECT after;
    GetWindowRect(form->Handle(), &after);
    // Back at the bounds set at the start. The second case relies on this, as it expects the form
    // at 100 without setting it again.
    EXPECT_EQ(after.left, 100);
    EXPECT_EQ(after.top, 120);
    EXPECT_EQ(GetActiveWindow(), other) << "the window the user worked in is active again";
    DestroyWindow(other);
  }
  delete form;
  // Lets the messages left by the form's destruction run before the active form is checked.
  Pump();
  // Later tests share this driver and should not find these monitors.
  Monitors()->List.clear();
  // Without an active form the application's box takes it.
  ASSERT_EQ(Screen->ActiveForm(), nullptr);
  ClearRecordedMessageBoxes();
  EXPECT_EQ(ShowFormMsgBox("x", MB_OK), IDOK);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].Caption, u"Snapora2009");
}

// ---- icons ------------------------------------------------------------------------

namespace {

// GetIconInfo hands out copies of the two bitmaps, which the caller must delete. An icon without a
// colour bitmap is measured by its mask, and a handle that is no icon gives 0 x 0.
SIZE IconSize(HICON Icon) {
  ICONINFO ii{};
  if (!GetIconInfo(Icon, &ii)) return SIZE{0, 0};
  BITMAP b{};
  GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof b, &b);
  DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  return SIZE{b.bmWidth, b.bmHeight};
}

}  // namespace

TEST(Icons, StockAndProgramIconsAtTheirSizes) {
  // The stock icons are shared at the system size.
  for (uintptr_t id : {IDI_APPLICATION, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK, IDI_WINLOGO, IDI_SHIELD}) {
    HICON a = LoadIconW(nullptr, MAKEINTRESOURCEW(id));
    ASSERT_NE(a, nullptr) << id;
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(id)), a) << "shared";
    // Destroying a shared icon reports success but leaves it in place, which the next load shows.
    EXPECT_TRUE(DestroyIcon(a));
    EXPECT_EQ(IconSize(LoadIconW(nullptr, MAKEINTRESOURCEW(id))).cx, 32) << id;
  }
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(32600)), nullptr) << "no such stock icon";
  // The program's icons by number at the sizes asked, private unless shared.
  struct Case {
    int Id, Size;
  } cases[] = {{100, 16}, {100, 24}, {100, 32}, {100, 48}, {100, 20}, {110, 16}, {201, 24}, {202, 24}};
  for (const auto& c : cases) {
    HICON i = LoadIconImage(MAKEINTRESOURCEW(c.Id), c.Size, c.Size, 0);
    ASSERT_NE(i, nullptr) << c.Id;
    SIZE s = IconSize(i);
    EXPECT_EQ(s.cx, c.Size) << c.Id;
    EXPECT_EQ(s.cy, c.Size) << c.Id;
    // Loaded while the first icon still exists; otherwise a freed handle could be given out again
    // and the comparison would say nothing.
    HICON again = LoadIconImage(MAKEINTRESOURCEW(c.Id), c.Size, c.Size, 0);
    EXPECT_NE(again, i) << "each call its own icon";
    DestroyIcon(again);
    DestroyIcon(i);
  }
  EXPECT_EQ(LoadIconImage(MAKEINTRESOURCEW(999), 16, 16, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  // A copy from the resource takes the sharper picture rather than scaling
  // the one it was loaded with.
  HICON small = LoadIconImage(MAKEINTRESOURCEW(100), 16, 16, 0);
  HICON fromRes = static_cast<HICON>(CopyImage(small, IMAGE_ICON, 48, 48, LR_COPYFROMRESOURCE));
  HICON scaled = static_cast<HICON>(CopyImage(small, IMAGE_ICON, 48, 48, 0));
  HICON direct = LoadIconImage(MAKEINTRESOURCEW(100), 48, 48, 0);
  // Draws the icon at 48 x 48 and returns its pixels row by row, so that icons are compared by
  // picture and not by handle.
  auto pixels = [](HICON I) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(48, 48, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    DrawIconEx(dc, 0, 0, I, 48, 48, 0, nullptr, DI_NORMAL);
    std::vector<COLORREF> px;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) px.push_back(GetPixel(dc, x, y));
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return px;
  };
  EXPECT_EQ(pixels(fromRes), pixels(direct));
  EXPECT_NE(pixels(scaled), pixels(direct));
  EXPECT_EQ(IconSize(scaled).cx, 48);
  for (HICON i : {small, fromRes, scaled, direct}) DestroyIcon(i);
}

TEST(Icons, BitmapWithMaskAndPaintingIntoIt) {
  TIcon icon;
  icon.SetHandle(LoadIconImage(MAKEINTRESOURCEW(100), 32, 32, 0));
  // The bitmap is new and belongs to the caller; an empty icon gives null, as checked further
  // down.
  std::unique_ptr<TBitmap> b(IconToBitmap(&icon));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 32);
  EXPECT_EQ(b->Height(), 32);
  // The mask is the icon's: clear outside the mark's square (the mark
  // spans 3..29 of 32), set inside.
  auto maskBit = [](TBitmap* B, int X, int Y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, B->MaskHandle());
    COLORREF c = GetPixel(dc, X, Y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c != 0;
  };
  EXPECT_TRUE(maskBit(b.get(), 0, 0));
  EXPECT_FALSE(maskBit(b.get(), 16, 16));
  // Drawing on the canvas keeps the icon's mask.
  b->Canvas()->SetPixels(1, 1, clRed);
  EXPECT_TRUE(maskBit(b.get(), 0, 0));
  EXPECT_FALSE(maskBit(b.get(), 16, 16));
  TIcon empty;
  EXPECT_EQ(IconToBitmap(&empty), nullptr);

  // A 16 x 16 overlay whose opaque part is the lower right quarter, painted
  // over a bitmap whose mask is all clear except the upper left quarter:
  // the masks combine by AND.
  HBITMAP colour = CreateBitmap(16, 16, 1, 32, nullptr), mask = CreateBitmap(16, 16, 1, 1, nullptr);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, mask);
    RECT all{0, 0, 16, 16}, quarter{8, 8, 16, 16};
    // White makes the whole overlay clear, then black makes the quarter from 8 to 16 opaque.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(dc, &quarter, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Old keeps the bitmap the context started with, so selecting it back at the end releases both
    // bitmaps.
    SelectObject(dc, colour);
    FillRect(dc, &quarter, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmMask = mask;
  ii.hbmColor = colour;
  TIcon overlay;
  overlay.SetHandle(CreateIconIndirect(&ii));
  // CreateIconIndirect has made its own copies, so the originals can go.
  DeleteObject(mask);
  DeleteObject(colour);
  TBitmap target;
  target.SetSize(32, 32);
  target.Canvas()->Brush()->SetColor(clBlue);
  target.Canvas()->FillRect(TRect(0, 0, 32, 32));
  HBITMAP targetMask = CreateBitmap(32, 32, 1, 1, nullptr);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, targetMask);
    RECT upperLeft{0, 0, 16, 16};
    FillRect(dc, &upperLeft, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  target.SetMaskHandle(targetMask);
  // Stretching 16 to 32 doubles the overlay's coordinates: its opaque quarter 8..16 lands on
  // 16..32. The point (24, 24) is therefore covered, while (4, 4) comes from (2, 2) in the clear
  // part.
  PaintIconToBitmap(&target, &overlay);
  EXPECT_EQ(target.Canvas()->Pixels(24, 24), clWhite) << "the overlay is stretched over the whole bitmap";
  EXPECT_EQ(target.Canvas()->Pixels(4, 4), clBlue) << "the overlay's clear part lets the bitmap show";
  EXPECT_TRUE(maskBit(&target, 4, 4)) << "set in both";
  EXPECT_FALSE(maskBit(&target, 20, 4)) << "set only in the overlay's";
  EXPECT_FALSE(maskBit(&target, 24, 24)) << "set in neither";
}
