// A composition saved at full resolution, against ImageMagick's convert and
// libvips compositing the same layers.
//
// The composition: a 4000 by 3000 JPEG base picture, a PNG photo frame with
// its "m_" mask, four PNG ornaments with alpha at 60 per cent, three texts
// (halo, gradient, shadow), a round seal and an e-mail stamp.
//
//   ours, whole:       from CreateEditorInstance to SaveComposedImage
//   ours, composing:   SaveComposedImage alone, the elements in place
//   convert, vips:     the same layers at their full-resolution size and
//                      place (exported by the editor, texts and seals
//                      rendered, outside the timing) composed over white
//                      and saved; one thread each.
//
// JPEG at quality 100 and PNG at the default compression on every side;
// median of 5.  Every ratio is printed; the target is composing and saving
// at least as fast as convert.  The outputs are compared (RMSE) so that
// the sides do the same work.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "photosmith/DevUrurora.h"
#include "photosmith/PixFactory.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"
#include "tests/photosmith/EditorTestUtil.h"

// Times the saving of one layered composition through the factory table and through two external
// command-line tools that run as child processes. Generated pictures feed Compose, and main then
// has the resulting editor give up its layers, which are written as PNG files with opacity already
// in their alpha. Those files and their positions become the command lines of the tools. The first
// editor stays on the stack during the whole run: the composing figure saves it again and again,
// while the whole figure pushes and destroys editors above it.
extern char** environ;

namespace {

using namespace pixtest;

// Searches PATH and discards both output streams. Returns the exit code, or -1 when the program
// could not be started or ended by a signal.
int RunQuiet(const std::vector<std::string>& Argv, const std::vector<std::string>& Env = {}) {
  std::vector<char*> argv;
  for (auto& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (auto& e : Env) envs.push_back(e);
  std::vector<char*> envp;
  // Pointers are taken once envs has its final size; a later push_back could move the strings and
  // leave them dangling.
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Work runs five times, so it has to be repeatable and leave its state as it found it. After
// sorting, index 2 is the middle value, and a single slow run, such as a cold first one, does not
// shift the result much.
double Median5(const std::function<void()>& Work) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    auto a = std::chrono::steady_clock::now();
    Work();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

struct TFixture {
  fotpeers::TempDir Dir;
  std::string Base, Frame, Ornaments[4], Stamp;
};

// Pixel functions return 0xAARRGGBB. RunQuiet turns the base from PNG into JPEG, so convert must
// be present before this is called.
void MakeFixture(TFixture& F) {
  CPixDib p;
  uint32_t seed = 7;
  MakePicture(p, 4000, 3000, [&](int x, int y) {
    // The top three bits of the generator add 0 to 7 to red. The mask wraps the sum: at x = 3999,
    // 255 + 7 = 262 becomes 6.
    seed = seed * 1664525u + 1013904223u;
    return 0xFF000000u | uint32_t((x * 255 / 3999 + (seed >> 29)) & 255) << 16 | uint32_t(y * 255 / 2999) << 8 |
           uint32_t((x + y) / 30 & 255);
  });
  WritePng(p, F.Dir.File("base.png"));
  F.Base = F.Dir.File("base.jpg");
  RunQuiet({"convert", F.Dir.File("base.png"), "-quality", "92", F.Base});
  MakePicture(p, 1000, 750, [](int x, int y) { return 0xFF000000u | uint32_t(x % 200 < 100 ? 0x8B5A2B : 0xD2A060); });
  F.Frame = F.Dir.File("frame.png");
  WritePng(p, F.Frame);
  MakePicture(p, 1000, 750, [](int x, int y) {
    // A 60 pixel border is white and the inside black; 940 and 690 are 1000 - 60 and 750 - 60.
    bool border = x < 60 || y < 60 || x >= 940 || y >= 690;
    return border ? 0xFFFFFFFFu : 0xFF000000u;
  });
  WritePng(p, F.Dir.File("m_frame.png"));
  for (int i = 0; i < 4; ++i) {
    MakePicture(p, 300, 300, [i](int x, int y) {
      int dx = x - 150, dy = y - 150, r = dx * dx + dy * dy;
      // r is a squared distance: opaque inside radius 120, clear from 150 on, and falling between
      // them over 22500 - 14400 = 8100. At distance 135, r = 18225 and alpha is 255 - 120 = 135.
      uint32_t a = r < 120 * 120 ? 255 : r < 150 * 150 ? 255 - (r - 14400) * 255 / 8100 : 0;
      return a << 24 | uint32_t(60 * i) << 16 | 0x80 << 8 | uint32_t(255 - 60 * i);
    });
    F.Ornaments[i] = F.Dir.File("orn" + std::to_string(i) + ".png");
    WritePng(p, F.Ornaments[i]);
  }
  F.Stamp = PlainPng(F.Dir.File("stamp.png"), 24, 24, 0xFF20A020);
}

// Builds the composition in a new editor on top of the stack.
void Compose(TFactoryTable& T, const TFixture& F, HWND Parent) {
  T.CreateEditorInstance(0, Parent, 0, 0, 720, 540, nullptr, 0);
  TPictureRecord r = PictureRecord(F.Base, 0);
  T.AddPictureFile(&r, 1);
  r = PictureRecord(F.Frame, 1);
  T.AddPictureFile(&r, 1);
  for (int i = 0; i < 4; ++i) {
    r = PictureRecord(F.Ornaments[i], 2, 90, 90);
    r.PosX = 60 + 150 * i;
    r.PosY = 300;
    T.AddPictureFile(&r, 1);
    // The picture just added is expected to be the selected element. Its placement is copied,
    // changed and written back, so fields not touched here keep their values.
    TPlacementRecord pl = PixTopEditor()->Selected->Placement;
    pl.TRANSVAL = 60;
    pl.PosX = r.PosX;
    pl.PosY = r.PosY;
    T.SetElementPlacement(&pl);
  }
  TTextRecord t = TextRecord(u"Snapora 2024", 40);
  t.PosX = 80;
  t.PosY = 80;
  t.HalValue = 4;
  t.HalClr = 0xFFFFFF;
  T.SetTextElement(&t, 1);
  // Assigning a fresh record drops the halo settings of the previous text, which would otherwise
  // carry over.
  t = TextRecord(u"渐变文字", 36);
  SetText(t.FontName, 64, u"WenQuanYi Micro Hei");
  t.PosX = 380;
  t.PosY = 90;
  t.BrushType = 2;
  t.LinClrNum = 3;
  t.LinBeginClr = 0x0000FF;
  t.LinMidClr = 0x00FF00;
  t.LinEndClr = 0xFF0000;
  T.SetTextElement(&t, 1);
  t = TextRecord(u"shadow", 28);
  t.PosX = 100;
  t.PosY = 180;
  t.BrushType = 0;
  t.SdwOffsetX = t.SdwOffsetY = 2;
  t.SdwClr = 0x404040;
  T.SetTextElement(&t, 1);
  TRoundSealRecord s = RoundSeal(u"摄影工作室");
  s.PosX = 540;
  s.PosY = 360;
  s.Width = s.Height = 120;
  T.SetRoundSeal(&s, 1);
  TEmailStampRecord m = Stamp(u"me@snapora", F.Stamp);
  m.PosX = 40;
  m.PosY = 470;
  T.SetEmailStamp(&m, 1);
}

double Rmse(const std::string& A, const std::string& B) {
  fotpeers::TempDir d;
  std::string out = d.File("cmp.txt");
  fotpeers::Run({"compare", "-metric", "RMSE", A, B, "null:"}, out);
  std::string s = fotpeers::ReadFile(out);
  size_t open = s.find('(');
  return open == std::string::npos ? -1 : std::atof(s.c_str() + open + 1);
}

}  // namespace

int main() {
  if (!fotpeers::MissingPrograms({"convert", "vips"}).empty()) {
    std::printf("needs ImageMagick's convert and libvips' vips: %s\n", fotpeers::MissingPrograms({"convert", "vips"}).c_str());
    return 1;
  }
  PixLibraryAttach();
  TFactoryTable T{};
  PixFillFactoryTable(T);
  TFixture F;
  MakeFixture(F);
  WNDCLASSW c{};
  c.lpfnWndProc = &DefWindowProcW;
  c.lpszClassName = u"BenchParent";
  RegisterClassW(&c);
  HWND parent = CreateWindowExW(0, u"BenchParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 720, 540, nullptr, nullptr, nullptr, nullptr);

  // The layers as the editor draws them, for the other tools.
  Compose(T, F, parent);
  CDevUrurora* e = PixTopEditor();
  std::map<int32_t, CPixDib> store;
  std::vector<TPixLayer> layers;
  int32_t fw = 0, fh = 0;
  e->FullResolutionLayers(store, layers, fw, fh);
  std::vector<std::string> files;
  std::vector<std::pair<int32_t, int32_t>> at;
  for (size_t i = 0; i < layers.size(); ++i) {
    const TPixLayer& l = layers[i];
    // Layers without pixels are skipped, so file numbers may have gaps, but files and at grow
    // together and share their indexes.
    if (!l.Picture || l.Picture->Empty()) continue;
    CPixDib p;
    // Works on a copy, as the scaling below changes alpha. At 60 per cent opacity, 255 becomes
    // 153, and the tools need no opacity setting of their own.
    p.Assign(*l.Picture);
    for (int y = 0; y < p.Height(); ++y)
      for (int x = 0; x < p.Width(); ++x) p.Pixel(x, y)[3] = static_cast<uint8_t>(p.Pixel(x, y)[3] * l.Opacity / 100);
    std::string f = F.Dir.File("layer" + std::to_string(i) + ".png");
    WritePng(p, f);
    files.push_back(f);
    at.push_back({l.X, l.Y});
  }
  const std::string white = PlainPng(F.Dir.File("white.png"), fw, fh, 0xFFFFFFFF);

  struct TFormat {
    const char* Mime;
    const char* Ext;
    std::vector<std::string> ConvertOpts;
    std::string VipsSuffix;
  } formats[] = {{"image/jpeg", "jpg", {"-quality", "100"}, "[Q=100]"}, {"image/png", "png", {}, ""}};
  std::printf("composition of %dx%d, %zu layers, median of 5, one thread each\n", fw, fh, files.size());
  for (auto& fm : formats) {
    const std::string ours = F.Dir.File(std::string("ours.") + fm.Ext);
    const WideString oursW = Utf8ToWide(ours);
    // Saves the composition built before the export, which is still the top editor.
    const double composeOurs = Median5([&] { T.SaveComposedImage(oursW.c_str(), Utf8ToWide(fm.Mime).c_str()); });
    // Each run destroys the editor it created, so the earlier composition is on top again for the
    // next format.
    const double wholeOurs = Median5([&] {
      Compose(T, F, parent);
      T.SaveComposedImage(oursW.c_str(), Utf8ToWide(fm.Mime).c_str());
      T.DestroyTopEditor();
    });
    // Each layer is composited onto the result so far, starting from white, so the order of files
    // is the stacking order.
    std::vector<std::string> conv = {"convert", "-limit", "thread", "1", white};
    for (size_t i = 0; i < files.size(); ++i) {
      conv.push_back(files[i]);
      conv.push_back("-geometry");
      conv.push_back("+" + std::to_string(at[i].first) + "+" + std::to_string(at[i].second));
      conv.push_back("-composite");
    }
    for (auto& o : fm.ConvertOpts) conv.push_back(o);
    const std::string theirs = F.Dir.File(std::string("convert.") + fm.Ext);
    conv.push_back(theirs);
    const double convert = Median5([&] { RunQuiet(conv); });
    // vips takes each list as one argument separated by spaces, so the paths must not contain any.
    // There is one blend mode per layer, none for the white base: two layers give three images and
    // the modes "2 2", where 2 is "over".
    std::string in = white, modes, xs, ys;
    for (size_t i = 0; i < files.size(); ++i) {
      in += " " + files[i];
      modes += (i ? " " : "") + std::string("2");
      xs += (i ? " " : "") + std::to_string(at[i].first);
      ys += (i ? " " : "") + std::to_string(at[i].second);
    }
    const std::string vipsOut = F.Dir.File(std::string("vips.") + fm.Ext);
    // The save options are a suffix to the output name; vipsOut stays without it because Rmse
    // needs the plain path.
    std::vector<std::string> vips = {"vips", "composite", in, vipsOut + fm.VipsSuffix, modes, "--x", xs, "--y", ys};
    const double vipsT = Median5([&] { RunQuiet(vips, {"VIPS_CONCURRENCY=1"}); });
    std::printf("%s: ours composing and saving %.3f s, ours whole %.3f s, convert %.3f s, vips %.3f s\n", fm.Ext,
                composeOurs, wholeOurs, convert, vipsT);
    // Ratios are our time divided by the tool's, so below 1 means ours is faster.
    std::printf("%s: ratio ours/convert composing %.2f, whole %.2f; ours/vips composing %.2f, whole %.2f\n", fm.Ext,
                composeOurs / convert, wholeOurs / convert, composeOurs / vipsT, wholeOurs / vipsT);
    // Compares the files left by the last timed runs.
    std::printf("%s: RMSE ours-convert %.4f, ours-vips %.4f\n", fm.Ext, Rmse(ours, theirs), Rmse(ours, vipsOut));
  }
  while (PixTopEditor()) T.DestroyTopEditor();
  // The parent goes last, after the editors created in it.
  DestroyWindow(parent);
  return 0;
}
