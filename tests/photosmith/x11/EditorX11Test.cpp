// The editor's window on a private Xvfb: a drag with xdotool moves an
// element, a handle shows the library's cursor by number, and a shot of the
// screen shows the composition.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixFactory.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"
#include "tests/photosmith/EditorTestUtil.h"
#include "tests/photosmith/PixTestUtil.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace pixtest;

namespace {

bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    Pump();
    if (Done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

TEST(EditorX11, AnXdotoolDragMovesAnElement) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool");
  fotpeers::Xvfb x;
  ASSERT_TRUE(x.Start({{800, 600}})) << x.Log();
  // The driver lets go of the server before the server stops.
  struct TDriverGuard {
    ~TDriverGuard() { fotwin::SetDriver(nullptr); }
  } guard;
  setenv("DISPLAY", x.Display().c_str(), 1);
  unsetenv("FOTARIN_DISPLAY");
  std::string err;
  ASSERT_TRUE(fotwin::SelectDisplayDriver(err)) << err;
  auto* drv = dynamic_cast<fotwin::TX11Driver*>(fotwin::Driver());
  ASSERT_NE(drv, nullptr);
  Display* peek = XOpenDisplay(x.Display().c_str());
  ASSERT_NE(peek, nullptr);
  struct TPeekGuard {
    Display* D;
    ~TPeekGuard() { XCloseDisplay(D); }
  } peekGuard{peek};
  PixLibraryAttach();
  PixSetResourceModule(LoadLibraryW(u"photosmith.so"));
  TFactoryTable T{};
  PixFillFactoryTable(T);
  fotpeers::TempDir dir;
  {
    WNDCLASSW c{};
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = u"PixX11Parent";
    RegisterClassW(&c);
    HWND parent = CreateWindowExW(0, u"PixX11Parent", u"", WS_POPUP | WS_VISIBLE, 30, 20, 740, 560, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return drv->Mapped(parent); }));
    HWND w = T.CreateEditorInstance(0, parent, 10, 10, 730, 550, nullptr, 0);
    ASSERT_NE(w, nullptr);
    CDevUrurora* e = PixTopEditor();
    TPictureRecord base = PictureRecord(PlainPng(dir.File("b.png"), 720, 540, 0xFF3060A0), 0);
    ASSERT_EQ(T.AddPictureFile(&base, 1), 1);
    TPictureRecord orn = PictureRecord(PlainPng(dir.File("o.png"), 100, 80, 0xFFFFC000), 2, 100, 80);
    orn.PosX = 100;
    orn.PosY = 100;
    ASSERT_EQ(T.AddPictureFile(&orn, 1), 1);
    CPixElement* el = e->Selected;
    POINT at{150, 140};
    ClientToScreen(w, &at);
    auto xdo = [&](std::vector<std::string> Args) {
      Args.insert(Args.begin(), "xdotool");
      return fotpeers::RunOnDisplay(x.Display(), Args);
    };
    ASSERT_EQ(xdo({"mousemove", std::to_string(at.x), std::to_string(at.y)}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->MousePoint().x == 150; }));
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->Dragging; }));
    ASSERT_EQ(xdo({"mousemove", std::to_string(at.x + 200), std::to_string(at.y + 100)}), 0);
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !e->Dragging; }));
    EXPECT_EQ(el->X, 300);
    EXPECT_EQ(el->Y, 200);
    // The screen shows the ornament at its new place.
    drv->Flush();
    POINT shown{350, 240};
    ClientToScreen(w, &shown);
    uint32_t px = 0;
    ASSERT_TRUE(PumpUntil([&] {
      drv->ReadScreen(&px, shown.x, shown.y, 1, 1);
      return px == 0xFFC000u;
    })) << std::hex << px;
    std::vector<uint32_t> shot(800 * 600);
    drv->ReadScreen(shot.data(), 0, 0, 800, 600);
    CPixDib pic;
    MakePicture(pic, 800, 600, [&](int X, int Y) { return 0xFF000000u | shot[Y * 800 + X]; });
    EXPECT_TRUE(WritePng(pic, TestOutputDir() + "/x11-editor-drag.png"));

    // The bottom-right handle shows the library's cursor, hot spot and all.
    POINT handle{400, 280};
    ClientToScreen(w, &handle);
    ASSERT_EQ(xdo({"mousemove", std::to_string(handle.x), std::to_string(handle.y)}), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->HandleHit == 3; }));
    bool shownCursor = PumpUntil([&] {
      XFixesCursorImage* im = XFixesGetCursorImage(peek);
      bool ok = im && im->width == 32 && im->height == 32 && im->xhot == 15 && im->yhot == 15;
      if (im) XFree(im);
      return ok;
    });
    XFixesCursorImage* seen = XFixesGetCursorImage(peek);
    EXPECT_TRUE(shownCursor) << (seen ? seen->width : 0) << "x" << (seen ? seen->height : 0) << " hot "
                             << (seen ? seen->xhot : 0) << "," << (seen ? seen->yhot : 0);
    if (seen) XFree(seen);
    EXPECT_EQ(GetCursor(), LoadCursorW(PixResourceModule(), MAKEINTRESOURCEW(103)));
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    PumpUntil([&] { return e->HandleHit == 0; });
    T.DestroyTopEditor();
    DestroyWindow(parent);
  }
}

}  // namespace
