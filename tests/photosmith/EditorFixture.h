// The editor in this process: the library's code linked in, its table, a
// parent window on the headless display and a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixFactory.h"
#include "tests/peers/Peers.h"
#include "tests/photosmith/EditorTestUtil.h"

namespace pixtest {

// Starts the library once for the test program.
class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    PixLibraryAttach();
    // The library's own resources (its cursors) are beside its file.
    PixSetResourceModule(LoadLibraryW(u"photosmith.so"));
  }
};

// Once per test program, whichever of its files include this.
inline ::testing::Environment* const gLibraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

class EditorTest : public ::testing::Test {
protected:
  void SetUp() override {
    PixFillFactoryTable(T);
    PixSetLibraryFolder(Wide(Dir.Path()));
    Notices().clear();
    WNDCLASSW c{};
    if (!GetClassInfoW(nullptr, u"PixTestParent", &c)) {
      c.lpfnWndProc = &DefWindowProcW;
      c.lpszClassName = u"PixTestParent";
      RegisterClassW(&c);
    }
    Parent = CreateWindowExW(0, u"PixTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                             nullptr, nullptr);
  }
  void TearDown() override {
    while (PixTopEditor()) T.DestroyTopEditor();
    DestroyWindow(Parent);
    Pump();
  }
  // An editor of Mode filling W x H of the parent at its top-left.
  CDevUrurora* Create(int32_t Mode, int32_t W = 720, int32_t H = 540, TFactoryNotifyProc Notify = &Record) {
    HWND w = T.CreateEditorInstance(0, Parent, 0, 0, W, H, Notify, Mode);
    EXPECT_NE(w, nullptr);
    Pump();
    return PixTopEditor();
  }
  int32_t Add(const std::string& Path, int32_t PixType, int32_t W = 0, int32_t H = 0, int32_t IsNew = 1) {
    TPictureRecord r = PictureRecord(Path, PixType, W, H);
    return T.AddPictureFile(&r, IsNew);
  }
  std::string Png(const std::string& Name, int W, int H, uint32_t Colour) {
    return PlainPng(Dir.File(Name), W, H, Colour);
  }
  // A canvas point of the editor on the screen.
  POINT Screen(CDevUrurora* E, int X, int Y) {
    POINT p{X + E->DisplayX, Y + E->DisplayY};
    ClientToScreen(E->Window, &p);
    return p;
  }

  TFactoryTable T{};
  fotpeers::TempDir Dir;
  HWND Parent = nullptr;
};

}  // namespace pixtest
