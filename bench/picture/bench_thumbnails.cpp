// Thumbnails of 50 generated 12-megapixel JPEGs (4000 x 3000, quality 90):
// 120 x 90 through the picture layer (load, thumbnail, save as JPEG) beside
// vipsthumbnail doing the same in one process, both on one thread.
// Target: within 1.5x of vipsthumbnail.
//
// Run by hand: build/bin/bench_thumbnails [count]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Pub/GPObjects.h"
#include "bench/BenchPictures.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Makes or reuses a set of large JPEGs, then times two ways of shrinking them: a loop through the
// picture layer, and one vipsthumbnail process given the whole list. The input is prepared before
// either clock starts, and each side writes to its own folder. A missing thumbnail or a failed
// tool ends the run with 1 before any ratio is printed.
constexpr int kWidth = 4000, kHeight = 3000;
using fotbench::RunTool;
using fotbench::Seconds;

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and, like negative counts, falls back to 50.
  int count = argc > 1 ? std::atoi(argv[1]) : 50;
  if (count < 1) count = 50;
  std::string dir = std::string(FOT_BENCH_OUTPUT) + "/picture";
  std::string outOurs = dir + "/ours", outVips = dir + "/vips";
  ::mkdir(FOT_BENCH_OUTPUT, 0755);
  ::mkdir(dir.c_str(), 0755);
  ::mkdir(outOurs.c_str(), 0755);
  ::mkdir(outVips.c_str(), 0755);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    std::string f = dir + "/photo" + std::to_string(i) + ".jpg";
    struct stat st;
    // Pictures from an earlier run are kept; the index is passed as the seed.
    if (::stat(f.c_str(), &st) != 0) fotbench::MakeCameraPicture(f, static_cast<uint32_t>(i), kWidth, kHeight);
    files.push_back(f);
  }
  std::printf("%d pictures of %d x %d in %s\n", count, kWidth, kHeight, dir.c_str());

  auto t0 = std::chrono::steady_clock::now();
  ImageCodecInfo jpeg = FindEncoderForFormat(ImageFormatJPEG);
  for (int i = 0; i < count; ++i) {
    auto img = LoadGPImageFromFile(Utf8ToWide(files[i]));
    // 4000 x 3000 and 120 x 90 are both 4:3, so neither side has to crop or pad.
    auto thumb = img->MakeThumbnail(120, 90);
    if (!thumb) {
      std::fprintf(stderr, "no thumbnail for %s\n", files[i].c_str());
      return 1;
    }
    thumb->SaveToFile(Utf8ToWide(outOurs + "/photo" + std::to_string(i) + ".jpg"), jpeg, nullptr);
  }
  auto t1 = std::chrono::steady_clock::now();

  // vipsthumbnail replaces %s with the input's base name.
  std::vector<std::string> vips = {"vipsthumbnail", "--size", "120x90", "-o", outVips + "/%s.jpg"};
  vips.insert(vips.end(), files.begin(), files.end());
  auto t2 = std::chrono::steady_clock::now();
  // The time includes starting the process, once for all pictures.
  int rc = RunTool(vips, {"VIPS_CONCURRENCY=1"});
  auto t3 = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "vipsthumbnail failed (%d)\n", rc);
    return 1;
  }
  double ours = Seconds(t0, t1), theirs = Seconds(t2, t3);
  std::printf("picture layer   %8.3f s  (%6.1f ms per picture)\n", ours, ours * 1000 / count);
  std::printf("vipsthumbnail   %8.3f s  (%6.1f ms per picture)\n", theirs, theirs * 1000 / count);
  // A missed target is just printed; the exit code stays 0.
  std::printf("ratio (layer / vipsthumbnail): %.2f  (target <= 1.50) %s\n", ours / theirs,
              ours / theirs <= 1.5 ? "met" : "NOT met");
  return 0;
}
