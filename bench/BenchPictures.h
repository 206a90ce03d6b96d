// Camera-like pictures for the benchmarks, and running a reference tool.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Pub/GPObjects.h"
#include "platform/rtl/StrUtils.h"

extern char** environ;

namespace fotbench {

// A Width x Height JPEG (quality 90) of photo-like content: soft shapes, a
// gradient and grain, different per seed.
inline void MakeCameraPicture(const std::string& Path, uint32_t Seed, int Width = 4000, int Height = 3000) {
  auto b = TGPBitmap::CreateBlank(Width, Height, PixelFormat32bppRGB);
  BitmapData d{};
  b->CheckStatus(GdipBitmapLockBits(b->NativeImage, nullptr, ImageLockModeWrite, PixelFormat32bppRGB, &d));
  uint32_t r = Seed * 2654435761u + 1;
  for (int y = 0; y < Height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.Scan0) + static_cast<ptrdiff_t>(y) * d.Stride);
    for (int x = 0; x < Width; ++x) {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      int grain = static_cast<int>(r & 15) - 8;
      int cx = x - Width / 2 - static_cast<int>(Seed * 37 % 900), cy = y - Height / 2;
      int ring = ((cx * cx + cy * cy) >> (12 + Seed % 3)) & 63;
      int red = (x * 255 / Width + ring + grain) & 255;
      int green = (y * 255 / Height + grain + static_cast<int>(Seed * 5)) & 255;
      int blue = ((x + y) * 200 / (Width + Height) + ring * 2 + grain) & 255;
      row[x] = 0xFF000000u | (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
    }
  }
  GdipBitmapUnlockBits(b->NativeImage, &d);
  TEncoderParamList params;
  params.SetCount(1);
  params.Put(0, MakeLongEncoderParam(EncoderQuality, 90));
  b->SaveToFile(Utf8ToWide(Path), FindEncoderForFormat(ImageFormatJPEG), &params);
}

inline double Seconds(std::chrono::steady_clock::time_point A, std::chrono::steady_clock::time_point B) {
  return std::chrono::duration<double>(B - A).count();
}

// Starts argv[0] from PATH with ExtraEnv added and the file actions given;
// its process id, -1 when it did not start.
inline pid_t SpawnTool(const std::vector<std::string>& Argv, const std::vector<std::string>& ExtraEnv,
                       const posix_spawn_file_actions_t* Actions) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), ExtraEnv.begin(), ExtraEnv.end());
  std::vector<char*> a, ev;
  for (auto& s : Argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  pid_t pid;
  return posix_spawnp(&pid, a[0], Actions, nullptr, a.data(), ev.data()) == 0 ? pid : -1;
}

// Runs argv[0] from PATH with ExtraEnv added; its exit code, -1 when it did
// not start or did not exit.  With Output, its standard output lands there.
inline int RunTool(const std::vector<std::string>& Argv, const std::vector<std::string>& ExtraEnv = {},
                   std::string* Output = nullptr) {
  int fds[2] = {-1, -1};
  if (Output && pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (Output) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
  }
  pid_t pid = SpawnTool(Argv, ExtraEnv, &fa);
  int rc = pid > 0 ? 0 : -1;
  posix_spawn_file_actions_destroy(&fa);
  if (Output) {
    close(fds[1]);
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) Output->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
  }
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace fotbench
