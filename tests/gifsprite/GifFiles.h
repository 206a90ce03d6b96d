// Animated pictures for tests: frames of one solid colour each, and the
// gifsprite server registered in a home of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gifsprite/GifSpriteTLB.h"
#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"
#include "resources/GifWriter.h"
#include "tests/platform/win/TestHome.h"

namespace giftest {

// Width x Height, one frame per colour (0xRRGGBB), each DelayCs long.
inline void WriteSolidGif(const std::string& Path, int Width, int Height, const std::vector<uint32_t>& Colours,
                          int DelayCs = 10) {
  TGifImage g;
  g.Width = Width;
  g.Height = Height;
  g.Palette = Colours;
  for (size_t i = 0; i < Colours.size(); ++i)
    g.Frames.push_back(TGifFrame{std::vector<uint8_t>(static_cast<size_t>(Width) * Height, static_cast<uint8_t>(i)),
                                 DelayCs});
  std::string err;
  ASSERT_TRUE(WriteGif(Path, g, err)) << err;
}

// The server loaded from the program's folder and registered for the
// test's home; unregistered and let go afterwards.
class TRegisteredServer {
public:
  TRegisteredServer() {
    Module = LoadLibraryW(u"gifsprite.dll");
    EXPECT_NE(Module, nullptr) << LastLoadErrorText();
    if (!Module) return;
    auto reg = GetProcAddressAs<TDllRegisterServer>(Module, "DllRegisterServer");
    EXPECT_NE(reg, nullptr);
    if (reg) {
      EXPECT_EQ(reg(), S_OK);
    }
  }
  ~TRegisteredServer() {
    if (!Module) return;
    if (auto unreg = GetProcAddressAs<TDllRegisterServer>(Module, "DllUnregisterServer")) unreg();
    CoFreeUnusedLibraries();
    FreeLibrary(Module);
  }
  HMODULE Module = nullptr;
};

inline WideString W(const std::filesystem::path& P) { return Utf8ToWide(P.string()); }

}  // namespace giftest
