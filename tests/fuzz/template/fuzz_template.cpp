// Fuzz target: a watermark template whose "WTTmp.ini" is anything, in a
// template folder of real pictures.  Reading its background, opening it
// into an editor and placing it on the picture must end, and the editor
// stays whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixFactory.h"
#include "photosmith/PixTemplateStore.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Empty until the first run builds the folder; later runs in the process reuse it and rewrite only
// the ini file.
std::string gRoot;

// Saves through SaveBmp whatever the extension in Path, so the .jpg and .png names get the same
// encoding as the .bmp.
void Picture(const std::string& Path, int W, int H, uint32_t Colour) {
  CPixDib p;
  p.Create(W, H, 32);
  p.Fill(Colour);
  p.SaveBmp(FromSysPath(Path));
}

void MakeFolder() {
  char tmpl[] = "/tmp/fuzz_template.XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl has to be a writable array.
  gRoot = mkdtemp(tmpl);
  ::mkdir((gRoot + "/Watermark").c_str(), 0700);
  ::mkdir((gRoot + "/Watermark/WT7TMP").c_str(), 0700);
  ::mkdir((gRoot + "/EmailPix").c_str(), 0700);
  Picture(gRoot + "/Watermark/WT7TMP.bmp", 64, 48, 0xFF808080);
  Picture(gRoot + "/Watermark/WT7TMP/BGDPix.jpg", 64, 48, 0xFF336699);
  Picture(gRoot + "/Watermark/WT7TMP/image1.jpg", 16, 12, 0xFFFF0000);
  Picture(gRoot + "/Watermark/WT7TMP/image2.jpg", 8, 8, 0x8000FF00);
  Picture(gRoot + "/EmailPix/stamp.png", 8, 8, 0xFF0000FF);
  PixLibraryAttach();
  PixSetLibraryFolder(FromSysPath(gRoot));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (gRoot.empty()) MakeFolder();
  if (Size > 1 << 16) return 0;
  const std::string ini = gRoot + "/Watermark/WT7TMP/WTTmp.ini";
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f) abort();
  // The first byte stays out of the ini file because its bits steer the calls below. With 0x32,
  // bit 1 selects template mode, bit 0 passes 0 to OpenTemplate, and bits 4 and 5 give 3 as the
  // first layout value. Empty input leaves an empty ini file and takes the zero choices.
  if (Size) std::fwrite(Data + 1, 1, Size - 1, f);
  std::fclose(f);
  const WideString preview = FromSysPath(gRoot + "/Watermark/WT7TMP.bmp");
  CDevUrurora editor;
  editor.SetMode(Size && (Data[0] & 2) ? PixModeTemplate : PixModeComposition);
  TBackgroundInfo bg{};
  bg.Width = 64;
  bg.Height = 48;
  editor.SetBackground(bg);
  TPictureRecordEx base{};
  const WideString bgd = FromSysPath(gRoot + "/Watermark/WT7TMP/BGDPix.jpg");
  // std::copy adds no terminator, so the end of the path relies on base having been initialised
  // with empty braces.
  std::copy(bgd.begin(), bgd.end(), base.Path);
  if (!editor.AddPicture(base, 1)) abort();
  editor.Templates().ReadTemplateInfo(preview);
  editor.Templates().OpenTemplate(preview, Size ? Data[0] & 1 : 0);
  TTemplateLayout layout{Size ? Data[0] >> 4 & 3 : 0, 4, 50, 50, 50, 50, 80};
  editor.Templates().ApplyTemplateLayout(layout);
  // Whatever numbers the ini file held, no element may end up with a negative size.
  for (auto& [id, e] : editor.Elements)
    if (e->Width < 0 || e->Height < 0) abort();
  return 0;
}
