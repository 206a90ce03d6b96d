// Without RICHED20.so the 1.0 class is there and works; loading the
// library adds the 2.0 classes over the same engine, freeing it takes them
// away again.
#include "tests/platform/win/richedit/RichHarness.h"

using namespace retest;

namespace {

class RichFallback : public TRichTest {
protected:
  bool LoadsRichEdit20() const override { return false; }
};

TEST_F(RichFallback, OneClassWithoutTheLibraryThreeWithIt) {
  WNDCLASSW c;
  EXPECT_TRUE(GetClassInfoW(nullptr, RICHEDIT_CLASS10A, &c));
  EXPECT_FALSE(GetClassInfoW(nullptr, RICHEDIT_CLASSW, &c));
  EXPECT_EQ(CreateWindowExW(0, RICHEDIT_CLASSW, u"", WS_CHILD, 0, 0, 10, 10, Host.Wnd, nullptr, nullptr, nullptr),
            nullptr);
  HWND old = Make(ES_MULTILINE, 200, 60, RICHEDIT_CLASS10A);
  SendMessageW(old, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("plain\r\ntext"));
  EXPECT_EQ(Text(old), u"plain\rtext");
  EXPECT_NE(fotre::EngineOf(old), nullptr);

  HMODULE lib = LoadLibraryW(u"RICHED20.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(GetClassInfoW(nullptr, RICHEDIT_CLASSW, &c));
  EXPECT_TRUE(GetClassInfoW(nullptr, RICHEDIT_CLASSA, &c));
  HWND w = Make(ES_MULTILINE, 200, 60, RICHEDIT_CLASSW);
  SetText(w, u"宽字符");
  EXPECT_EQ(Text(w), u"宽字符");
  DestroyWindow(w);
  FreeLibrary(lib);
  EXPECT_FALSE(GetClassInfoW(nullptr, RICHEDIT_CLASSW, &c));
  EXPECT_TRUE(GetClassInfoW(nullptr, RICHEDIT_CLASS10A, &c));
}

}  // namespace
