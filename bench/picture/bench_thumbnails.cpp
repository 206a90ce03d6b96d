// Thumbnails of 50 generated 12-megapixel JPEGs (4000 x 3000, quality 90):
// 120 x 90 through the picture layer (load, thumbnail, save as JPEG) beside
// vipsthumbnail doing the same in one process, both on one thread.
// Target: within 1.5x of vipsthumbnail.
//
// Run by hand: build/bin/bench_thumbnails [count]
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Pub/GPObjects.h"
#include "platform/rtl/StrUtils.h"

extern char** environ;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Photo-like content: soft shapes, a gradient and grain, different per seed.
void MakePicture(const std::string& path, uint32_t seed) {
  auto b = TGPBitmap::CreateBlank(kWidth, kHeight, PixelFormat32bppRGB);
  BitmapData d{};
  b->CheckStatus(GdipBitmapLockBits(b->NativeImage, nullptr, ImageLockModeWrite, PixelFormat32bppRGB, &d));
  uint32_t r = seed * 2654435761u + 1;
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.Scan0) + static_cast<ptrdiff_t>(y) * d.Stride);
    for (int x = 0; x < kWidth; ++x) {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      int grain = static_cast<int>(r & 15) - 8;
      int cx = x - 2000 - static_cast<int>(seed * 37 % 900), cy = y - 1500;
      int ring = ((cx * cx + cy * cy) >> (12 + seed % 3)) & 63;
      int red = (x * 255 / kWidth + ring + grain) & 255;
      int green = (y * 255 / kHeight + grain + static_cast<int>(seed * 5)) & 255;
      int blue = ((x + y) * 200 / (kWidth + kHeight) + ring * 2 + grain) & 255;
      row[x] = 0xFF000000u | (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
    }
  }
  GdipBitmapUnlockBits(b->NativeImage, &d);
  TEncoderParamList params;
  params.SetCount(1);
  params.Put(0, MakeLongEncoderParam(EncoderQuality, 90));
  b->SaveToFile(Utf8ToWide(path), FindEncoderForFormat(ImageFormatJPEG), &params);
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> a, ev;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), ev.data()) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (::stat(f.c_str(), &st) != 0) MakePicture(f, static_cast<uint32_t>(i));
    files.push_back(f);
  }
  std::printf("%d pictures of %d x %d in %s\n", count, kWidth, kHeight, dir.c_str());

  auto t0 = std::chrono::steady_clock::now();
  ImageCodecInfo jpeg = FindEncoderForFormat(ImageFormatJPEG);
  for (int i = 0; i < count; ++i) {
    auto img = LoadGPImageFromFile(Utf8ToWide(files[i]));
    auto thumb = img->MakeThumbnail(120, 90);
    if (!thumb) {
      std::fprintf(stderr, "no thumbnail for %s\n", files[i].c_str());
      return 1;
    }
    thumb->SaveToFile(Utf8ToWide(outOurs + "/photo" + std::to_string(i) + ".jpg"), jpeg, nullptr);
  }
  auto t1 = std::chrono::steady_clock::now();

  std::vector<std::string> vips = {"vipsthumbnail", "--size", "120x90", "-o", outVips + "/%s.jpg"};
  vips.insert(vips.end(), files.begin(), files.end());
  auto t2 = std::chrono::steady_clock::now();
  int rc = RunTool(vips, {"VIPS_CONCURRENCY=1"});
  auto t3 = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "vipsthumbnail failed (%d)\n", rc);
    return 1;
  }
  double ours = Seconds(t0, t1), theirs = Seconds(t2, t3);
  std::printf("picture layer   %8.3f s  (%6.1f ms per picture)\n", ours, ours * 1000 / count);
  std::printf("vipsthumbnail   %8.3f s  (%6.1f ms per picture)\n", theirs, theirs * 1000 / count);
  std::printf("ratio (layer / vipsthumbnail): %.2f  (target <= 1.50) %s\n", ours / theirs,
              ours / theirs <= 1.5 ? "met" : "NOT met");
  return 0;
}
