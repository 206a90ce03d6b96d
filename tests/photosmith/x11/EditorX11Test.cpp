// The editor's window on a private Xvfb: a drag with xdotool moves an
// element, a handle shows the library's cursor by number, a shot of the
// screen shows the composition, and another program's drag drops pictures.
#include <gtest/gtest.h>

#include <functional>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixFactory.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/DataExchange.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"
#include "tests/photosmith/EditorTestUtil.h"
#include "tests/photosmith/PixTestUtil.h"
#include "tests/platform/win/x11/X11Screen.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace pixtest;

namespace {

// Drives a real editor window through an X server and checks the outcome three ways: the editor's
// own state, pixels read back from the screen, and the cursor another client sees. Pointer input
// comes from xdotool as a separate program, so it arrives as X events that must be served before
// the editor reacts. For that reason nearly every step is followed by a PumpUntil on the state it
// should produce. Open must run first in each test, and TearDown takes apart whatever Open managed
// to build.
bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) { return x11test::ServeUntil(Done, Ms); }

// A private Xvfb with the X11 driver, the library loaded and an editor of
// 730 x 550 in a parent window at (30, 20) (the parent's place is Left, Top).
class EditorX11 : public ::testing::Test {
protected:
  // A failed ASSERT or a skip leaves only this function, not the test that called it. Callers
  // therefore check HasFatalFailure() and IsSkipped() before they touch the editor.
  void Open(int Width, int Height, int Left, int Top) {
    FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool");
    ASSERT_TRUE(x.Open({{Width, Height}})) << x.Failure();
    drv = x.Driver();
    // A second connection, apart from the driver's, so the cursor is read as the server shows it
    // and not as the driver remembers it.
    peek = XOpenDisplay(x.Display().c_str());
    ASSERT_NE(peek, nullptr);
    PixLibraryAttach();
    PixSetResourceModule(LoadLibraryW(u"photosmith.so"));
    PixFillFactoryTable(T);
    WNDCLASSW c{};
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = u"PixX11Parent";
    RegisterClassW(&c);
    // A popup has no frame, so the editor at (10, 10) starts at (Left + 10, Top + 10) on the
    // screen and exactly reaches the parent's far edges: 10 + 730 = 740 and 10 + 550 = 560.
    parent = CreateWindowExW(0, u"PixX11Parent", u"", WS_POPUP | WS_VISIBLE, Left, Top, 740, 560, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return drv->Mapped(parent); }));
    w = T.CreateEditorInstance(0, parent, 10, 10, 730, 550, nullptr, 0);
    ASSERT_NE(w, nullptr);
  }
  // Runs even when Open stopped half way, hence the null checks. The editor goes through its own
  // factory call before its parent, since destroying the parent first would take the child window
  // along.
  void TearDown() override {
    if (PixTopEditor()) T.DestroyTopEditor();
    if (parent) DestroyWindow(parent);
    peers.clear();
    if (peek) XCloseDisplay(peek);
    x.ReleaseDriver();
  }
  int Xdo(std::vector<std::string> Args) { return x.Xdotool(std::move(Args)); }

  x11test::TX11Screen x;
  fotwin::TX11Driver* drv = nullptr;
  Display* peek = nullptr;
  TFactoryTable T{};
  fotpeers::TempDir dir;
  HWND parent = nullptr, w = nullptr;
  std::vector<std::unique_ptr<fotpeers::Process>> peers;
};

TEST_F(EditorX11, AnXdotoolDragMovesAnElement) {
  Open(800, 600, 30, 20);
  if (HasFatalFailure() || IsSkipped()) return;
  {
    CDevUrurora* e = PixTopEditor();
    TPictureRecord base = PictureRecord(PlainPng(dir.File("b.png"), 720, 540, 0xFF3060A0), 0);
    ASSERT_EQ(T.AddPictureFile(&base, 1), 1);
    TPictureRecord orn = PictureRecord(PlainPng(dir.File("o.png"), 100, 80, 0xFFFFC000), 2, 100, 80);
    orn.PosX = 100;
    orn.PosY = 100;
    ASSERT_EQ(T.AddPictureFile(&orn, 1), 1);
    // Relies on the picture added last being the selected one; the pointer must grab this same
    // element.
    CPixElement* el = e->Selected;
    // The middle of the ornament: 100 + 100 / 2 and 100 + 80 / 2.
    POINT at{150, 140};
    ClientToScreen(w, &at);
    auto xdo = [&](std::vector<std::string> Args) { return Xdo(std::move(Args)); };
    ASSERT_EQ(xdo({"mousemove", std::to_string(at.x), std::to_string(at.y)}), 0);
    // The editor must have seen the pointer arrive before the button goes down, or the press could
    // be taken at an older place.
    ASSERT_TRUE(PumpUntil([&] { return e->MousePoint().x == 150; }));
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->Dragging; }));
    ASSERT_EQ(xdo({"mousemove", std::to_string(at.x + 200), std::to_string(at.y + 100)}), 0);
    // The release follows the move without a wait between them; waiting for Dragging to clear
    // covers both. The element moves by the pointer's path: 100 + 200 = 300 and 100 + 100 = 200.
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !e->Dragging; }));
    EXPECT_EQ(el->X, 300);
    EXPECT_EQ(el->Y, 200);
    // The screen shows the ornament at its new place.
    drv->Flush();
    // The middle of the moved ornament, 300 + 50 and 200 + 40. The old place ended at x = 200, so
    // its colour here proves the move was drawn.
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
    // The shot's rows are 800 pixels apart, and its pixels come without alpha, so full opacity is
    // put in before saving.
    MakePicture(pic, 800, 600, [&](int X, int Y) { return 0xFF000000u | shot[Y * 800 + X]; });
    EXPECT_TRUE(WritePng(pic, TestOutputDir() + "/x11-editor-drag.png"));

    // The bottom-right handle shows the library's cursor, hot spot and all.
    POINT handle{400, 280};
    // The moved ornament's far corner: 300 + 100 and 200 + 80.
    ClientToScreen(w, &handle);
    ASSERT_EQ(xdo({"mousemove", std::to_string(handle.x), std::to_string(handle.y)}), 0);
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->HandleHit == 3; }));
    bool shownCursor = PumpUntil([&] {
      // Each call returns a fresh image that the caller frees, so every round of the wait releases
      // its own.
      XFixesCursorImage* im = XFixesGetCursorImage(peek);
      bool ok = im && im->width == 32 && im->height == 32 && im->xhot == 15 && im->yhot == 15;
      if (im) XFree(im);
      return ok;
    });
    // Read once more so that a failure reports the size and hot spot on the screen at the end, or
    // zeros when there is no image.
    XFixesCursorImage* seen = XFixesGetCursorImage(peek);
    EXPECT_TRUE(shownCursor) << (seen ? seen->width : 0) << "x" << (seen ? seen->height : 0) << " hot "
                             << (seen ? seen->xhot : 0) << "," << (seen ? seen->yhot : 0);
    if (seen) XFree(seen);
    EXPECT_EQ(GetCursor(), LoadCursorW(PixResourceModule(), MAKEINTRESOURCEW(103)));
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    PumpUntil([&] { return e->HandleHit == 0; });
  }
}

// Another program (a GTK one) drags picture files onto the editor over XDND:
// they land as pictures where the pointer let go.
TEST_F(EditorX11, PicturesDraggedFromAnotherProgramLandWhereTheyDrop) {
  // The parent starts at x = 300, which leaves a strip on the left of the screen for the other
  // program's window.
  Open(1100, 620, 300, 20);
  if (HasFatalFailure() || IsSkipped()) return;
  CDevUrurora* e = PixTopEditor();
  TPictureRecord base = PictureRecord(PlainPng(dir.File("b.png"), 720, 540, 0xFF3060A0), 0);
  ASSERT_EQ(T.AddPictureFile(&base, 1), 1);
  // A space and Chinese characters in the name make the path go through the escaping of a file URI
  // and back.
  const std::string a = PlainPng(dir.File("相册 one.png"), 40, 30, 0xFFFF0000);
  const std::string note = dir.File("note.txt");
  fotpeers::WriteFile(note, "not a picture");
  auto gtk = std::make_unique<fotpeers::Process>();
  const std::string log = dir.File("gtk.log");
  ASSERT_TRUE(gtk->Start({"/usr/bin/python3", std::string(FOT_SOURCE_DIR) + "/tests/platform/win/x11/gtk_dnd_peer.py",
                          "source", "20", "50", log, fotwin::FileUriOf(Utf8ToWide(a)), fotwin::FileUriOf(Utf8ToWide(note))},
                         dir.File("gtk.err")));
  peers.push_back(std::move(gtk));
  ASSERT_TRUE(PumpUntil([&] { return fotpeers::ReadFile(log).find("ready") != std::string::npos; }))
      << fotpeers::ReadFile(dir.File("gtk.err"));
  POINT at{200, 150};
  ClientToScreen(w, &at);
  // xdotool runs beside the pump: the drop arrives while we serve messages.
  auto xdo = std::make_unique<fotpeers::Process>();
  // The pointer moves in steps with pauses, so the other program can start its drag and follow it
  // to the editor. It stops 10 pixels short first, then reaches the exact spot before the release.
  xdo->Start({"sh", "-c",
              "xdotool mousemove 100 120 mousedown 1 sleep 0.2 mousemove 130 125 sleep 0.2 mousemove " +
                  std::to_string(at.x - 10) + " " + std::to_string(at.y - 10) + " sleep 0.3 mousemove " +
                  std::to_string(at.x) + " " + std::to_string(at.y) + " sleep 0.3 mouseup 1"},
             dir.File("xdotool.log"));
  peers.push_back(std::move(xdo));
  ASSERT_TRUE(PumpUntil([&] { return e->Elements.size() >= 2; })) << "GTK:\n" << fotpeers::ReadFile(log);
  ASSERT_TRUE(PumpUntil([&] { return fotpeers::ReadFile(log).find("end") != std::string::npos; }))
      << fotpeers::ReadFile(log);
  // The predicate never holds, so this simply serves messages for 300 ms; a late second element
  // would then fail the exact count below.
  PumpUntil([] { return false; }, 300);  // nothing more arrives
  ASSERT_EQ(e->Elements.size(), 2u) << "the text file is not taken";
  CPixPictureElement* added = nullptr;
  for (auto& [id, el] : e->Elements)
    if (el->Kind == PixKindPicture) added = static_cast<CPixPictureElement*>(el.get());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(WideString(added->Path), Utf8ToWide(a));
  EXPECT_EQ(added->X, 200);
  EXPECT_EQ(added->Y, 150);
}

}  // namespace
