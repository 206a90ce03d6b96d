// The pixel engine against libvips and ImageMagick, and the cost of the
// engine's own operations against picture area.
//
// Part 1 (printed first): on one 6000 by 4000 picture, the operations the
// three share (5 by 5 integer kernel, nearest rotation by 90 and by 30
// degrees, bilinear downscaling to a quarter).  The tools run as programs on
// uncompressed files in their own formats, one thread each like the engine;
// their time for a plain copy of the same file is subtracted, so that the
// ratio compares the operation.  Target: within 1.5x of the faster tool.
//
// Part 2 (Google Benchmark): the operations defined only here (median keyed
// on blue, emboss, bicubic, the halo filter) at 1.5, 6 and 24 megapixels,
// with megapixels per second and the fitted complexity, which should be N.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "photosmith/PixArtText.h"
#include "photosmith/PixDib.h"
#include "photosmith/PixFilter.h"
#include "photosmith/PixTemp.h"
#include "platform/rtl/StrUtils.h"

extern char** environ;

namespace {

constexpr int32_t kW = 6000, kH = 4000;

// A picture with gradients and noise, so that no operation meets flat data.
void MakePicture(CPixDib& P, int32_t W, int32_t H) {
  P.Create(W, H, 32);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* p = P.Row(y);
    for (int32_t x = 0; x < W; ++x, p += 4) {
      seed = seed * 1664525u + 1013904223u;
      p[0] = static_cast<uint8_t>(x * 255 / W + (seed >> 28));
      p[1] = static_cast<uint8_t>(y * 255 / H + (seed >> 24 & 15));
      p[2] = static_cast<uint8_t>((x + y) & 255);
      p[3] = 255;
    }
  }
}

bool WritePpm(const CPixDib& P, const std::string& Path) {
  std::ofstream f(Path, std::ios::binary);
  f << "P6\n" << P.Width() << " " << P.Height() << "\n255\n";
  std::vector<char> row(static_cast<size_t>(P.Width()) * 3);
  for (int32_t y = 0; y < P.Height(); ++y) {
    const uint8_t* p = P.Row(y);
    for (int32_t x = 0; x < P.Width(); ++x) {
      row[3 * x] = static_cast<char>(p[4 * x + 2]);
      row[3 * x + 1] = static_cast<char>(p[4 * x + 1]);
      row[3 * x + 2] = static_cast<char>(p[4 * x]);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(f);
}

// Runs a program (argument vector, no shell); seconds, or -1 on failure.
double RunTool(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

double Best(int Runs, const std::function<double()>& F) {
  double best = -1;
  for (int i = 0; i < Runs; ++i) {
    double t = F();
    if (t < 0) return -1;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

double TimeOwn(const std::function<void()>& F) {
  return Best(5, [&] {
    auto t0 = std::chrono::steady_clock::now();
    F();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
}

struct TToolOp {
  const char* Name;
  std::function<void()> Own;
  std::vector<std::string> Vips, Magick;  // arguments after the program
  // The same program writing a picture of the operation's output size
  // without the operation; empty: a plain copy.
  std::vector<std::string> VipsBase = {}, MagickBase = {};
};

void CompareWithTools() {
  // Tools run single-threaded, as the engine does.
  setenv("VIPS_CONCURRENCY", "1", 1);
  setenv("MAGICK_THREAD_LIMIT", "1", 1);
  // Files in memory when the system has a memory file system, so that disk
  // writes do not blur the tools' times; a private folder either way.
  std::string base = "/dev/shm";
  struct stat st;
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    WideString wdir = PixTempFolder();
    if (wdir.empty()) return;
    base = ToSysPath(wdir);
  }
  std::string tmpl = base + "/bench-photosmith-XXXXXX";
  if (!mkdtemp(tmpl.data())) return;
  const std::string dir = tmpl;
  CPixDib src, dst;
  MakePicture(src, kW, kH);
  const std::string ppm = dir + "/in.ppm", v = dir + "/in.v", mpc = dir + "/in.mpc", mat = dir + "/k.mat";
  const std::string vout = dir + "/out.v", mout = dir + "/out.mpc";
  WritePpm(src, ppm);
  const std::string vips = "/usr/bin/vips", convert = "/usr/bin/convert";
  bool haveVips = RunTool({vips, "copy", ppm, v}) >= 0;
  bool haveMagick = RunTool({convert, ppm, mpc}) >= 0;
  {
    std::ofstream k(mat);
    k << "5 5 52 0\n0 1 2 1 0\n1 3 4 3 1\n2 4 8 4 2\n1 3 4 3 1\n0 1 2 1 0\n";
  }
  const std::string kernel = "5x5:0,1,2,1,0 1,3,4,3,1 2,4,8,4,2 1,3,4,3,1 0,1,2,1,0";
  TFactoryCommand blur{19055, 0, 0, 0, 0};
  std::vector<TToolOp> ops = {
      {"5x5 integer kernel", [&] { RunFilter(dst, src, blur); },
       {"conv", v, vout, mat, "--precision", "integer"},
       {mpc, "-define", "convolve:scale=1/52", "-morphology", "Convolve", kernel, mout}},
      {"rotate 90, nearest", [&] { CPixDib::RotateAny(dst, src, 90); },
       {"rot", v, vout, "d90"},
       {mpc, "-rotate", "90", mout}},
      {"rotate 30, nearest", [&] { CPixDib::RotateAny(dst, src, 30); },
       {"rotate", v, vout, "30", "--interpolate", "nearest"},
       {mpc, "-virtual-pixel", "white", "-filter", "point", "-interpolate", "nearest-neighbor", "+distort", "SRT",
        "30", mout}},
      {"bilinear to 1/4", [&] {
         CPixDib small;
         small.Create(kW / 4, kH / 4, 32);
         CPixDib::Resample(src, small, 1);
       },
       {"affine", v, vout, "0.25 0 0 0.25", "--interpolate", "bilinear"},
       {mpc, "-interpolate", "bilinear", "-interpolative-resize", "25%", mout},
       {"extract_area", v, vout, "0", "0", std::to_string(kW / 4), std::to_string(kH / 4)},
       {mpc, "-crop", std::to_string(kW / 4) + "x" + std::to_string(kH / 4) + "+0+0", "+repage", mout}},
  };
  constexpr int kRuns = 5;
  double vipsCopy = haveVips ? Best(kRuns, [&] { return RunTool({vips, "copy", v, vout}); }) : -1;
  double magickCopy = haveMagick ? Best(kRuns, [&] { return RunTool({convert, mpc, mout}); }) : -1;
  std::printf("\nphotosmith against libvips %s and ImageMagick %s on %dx%d (%.0f MP), one thread each\n",
              haveVips ? "" : "(missing)", haveMagick ? "" : "(missing)", kW, kH, kW * double(kH) / 1e6);
  std::printf("tool times are less the same program writing the output without the operation\n"
              "(a plain copy: vips %.3f s, convert %.3f s)\n", vipsCopy, magickCopy);
  std::printf("%-22s %10s %10s %10s %12s %8s\n", "operation", "ours s", "vips s", "magick s", "ours/faster", "target");
  for (TToolOp& op : ops) {
    double own = TimeOwn(op.Own);
    auto net = [](double t, double base) { return t < 0 || base < 0 ? -1 : std::max(t - base, 0.001); };
    // A tool time within the run-to-run spread of its baseline says little;
    // it is marked and the ratio taken against it all the same.
    std::vector<std::string> va = {vips}, ma = {convert};
    va.insert(va.end(), op.Vips.begin(), op.Vips.end());
    ma.insert(ma.end(), op.Magick.begin(), op.Magick.end());
    auto base = [&](const std::string& Prog, const std::vector<std::string>& B, double Copy) {
      if (B.empty()) return Copy;
      std::vector<std::string> a = {Prog};
      a.insert(a.end(), B.begin(), B.end());
      return Best(kRuns, [&] { return RunTool(a); });
    };
    double tv = haveVips ? net(Best(kRuns, [&] { return RunTool(va); }), base(vips, op.VipsBase, vipsCopy)) : -1;
    double tm = haveMagick ? net(Best(kRuns, [&] { return RunTool(ma); }), base(convert, op.MagickBase, magickCopy)) : -1;
    double faster = tv < 0 ? tm : tm < 0 ? tv : std::min(tv, tm);
    double ratio = faster > 0 ? own / faster : 0;
    // Below 10 ms the tool's operation is within the spread of its own
    // baseline: no ratio can be read from it.
    const bool noise = faster >= 0 && faster < 0.01;
    std::printf("%-22s %10.3f %10.3f %10.3f %12.2f %8s%s\n", op.Name, own, tv, tm, ratio,
                faster < 0 || noise ? "n/m" : ratio <= 1.5 ? "met" : "missed",
                noise ? "  (the faster tool's time is within its copy's spread)" : "");
  }
  std::printf("\n");
  for (const std::string& f : {ppm, v, mpc, dir + "/in.cache", mat, vout, mout, dir + "/out.cache"}) unlink(f.c_str());
  rmdir(dir.c_str());
}

// ---- the engine's own operations ---------------------------------------------

void Sized(benchmark::State& State, const std::function<void(CPixDib&, CPixDib&)>& Op) {
  const int32_t w = static_cast<int32_t>(State.range(0)), h = w * 2 / 3;
  CPixDib src, dst;
  MakePicture(src, w, h);
  for (auto _ : State) {
    Op(src, dst);
    benchmark::DoNotOptimize(dst.Bits());
  }
  State.SetComplexityN(int64_t(w) * h);
  State.counters["MP/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Median(benchmark::State& S) {
  Sized(S, [](CPixDib& s, CPixDib& d) { RunFilter(d, s, TFactoryCommand{19011, 0, 0, 0, 0}); });
}
void BM_Emboss(benchmark::State& S) {
  Sized(S, [](CPixDib& s, CPixDib& d) { RunFilter(d, s, TFactoryCommand{19024, 3, 0, 0, 0}); });
}
void BM_BicubicHalf(benchmark::State& S) {
  Sized(S, [](CPixDib& s, CPixDib& d) {
    d.Create(s.Width() / 2, s.Height() / 2, 32);
    CPixDib::Resample(s, d, 2);
  });
}
void BM_BicubicUp(benchmark::State& S) {
  Sized(S, [](CPixDib& s, CPixDib& d) {
    d.Create(s.Width() * 3 / 2, s.Height() * 3 / 2, 32);
    CPixDib::Resample(s, d, 2);
  });
}
void BM_Blur5(benchmark::State& S) {
  Sized(S, [](CPixDib& s, CPixDib& d) { RunFilter(d, s, TFactoryCommand{19055, 0, 0, 0, 0}); });
}
void BM_Halo(benchmark::State& S) {
  Sized(S, [](CPixDib& s, CPixDib& d) {
    d.Assign(s);
    PixBoxBlurAlpha(d, 4);
  });
}

#define SIZES ->Arg(1500)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity(benchmark::oN)
BENCHMARK(BM_Median) SIZES;
BENCHMARK(BM_Emboss) SIZES;
BENCHMARK(BM_BicubicHalf) SIZES;
BENCHMARK(BM_BicubicUp) SIZES;
BENCHMARK(BM_Halo) SIZES;
BENCHMARK(BM_Blur5) SIZES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("PHOTOSMITH_BENCH_NO_TOOLS")) CompareWithTools();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
