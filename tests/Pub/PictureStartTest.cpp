// The picture layer starts GDI+ by itself at every entry point, so nothing
// depends on which of its objects the linker keeps or in which order their
// start-up code runs.  This program is built on its own, and it decodes a
// picture during its own static initialisation, which runs before that of
// the library's objects.
#include <gtest/gtest.h>

#include <memory>

#include "Pub/GPGraphics.h"
#include "Pub/GraphicUtils.h"
#include "platform/rtl/Streams.h"

namespace {

// 4 x 2 red pixels.
const char kRedPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\xf0\xca\xea\x34\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x47\x0c\xc8\x1c\x00\x6f"
    "\xaa\x07\xf9\x80\xdc\x00\x28\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

struct TEarly {
  int Width = -1;
  std::string Error;
  TEarly() {
    try {
      TStringStream s(std::string(kRedPng, sizeof kRedPng - 1));
      TPNGImage p;
      p.LoadFromStream(&s);
      Width = p.Width();
    } catch (const std::exception& e) {
      Error = e.what();
    }
  }
} gEarly;

TEST(PictureStart, APictureDecodesBeforeTheLibrarysOwnStartUp) {
  EXPECT_EQ(gEarly.Width, 4) << gEarly.Error;
}

TEST(PictureStart, DrawingWorksWithoutAnExplicitStart) {
  TStringStream s(std::string(kRedPng, sizeof kRedPng - 1));
  TPNGImage p;
  p.LoadFromStream(&s);
  std::unique_ptr<TGPGraphic> big(ScaleGraphic(&p, &TJPEGImage::ClassRef, 5));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Width(), 20);
  EXPECT_EQ(big->Height(), 10);
}

}  // namespace
