// Per-pixel alpha blend of a 1920x1080 picture over another: the bound row
// blend (and each of its forms) beside pixman's OVER composite of the same
// picture.  Each side gets the pixel format it blends: our rows take straight
// alpha, pixman premultiplied alpha, of the same colours.  Before any timing
// the outputs are compared (colour channels; our rows blend the alpha byte
// like the others, pixman keeps an opaque destination opaque) and the bench
// stops when they differ by more than 2 levels.  Every benchmark runs
// several repetitions; the ratio is of the medians, with the spread.
//   target: BlendRow at most as slow as pixman (ratio <= 1.00).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FTControl/XBlend.h"
#include "bench/BenchRatios.h"
#include "FTControl/XCPU.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr size_t N = static_cast<size_t>(W) * H;

// Alphas spread over the whole range: no run of pixels is skipped or copied
// whole, the worst case for both.
struct TPictures {
  std::vector<uint32_t> Straight, Premultiplied, Dst;
  TPictures() : Straight(N), Premultiplied(N), Dst(N) {
    std::mt19937 rng(1);
    for (size_t i = 0; i < N; ++i) {
      uint32_t a = rng() & 255, c = rng() & 0xFFFFFF;
      uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      Straight[i] = (a << 24) | c;
      auto pm = [a](uint32_t v) { return (v * a + 127) / 255; };
      Premultiplied[i] = (a << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
    }
    for (auto& p : Dst) p = rng() | 0xFF000000;
  }
};
TPictures& Pictures() {
  static TPictures p;
  return p;
}

void BlendAll(TBlendRowProc Proc, const std::vector<uint32_t>& Src, std::vector<uint32_t>& Dst) {
  for (int y = 0; y < H; ++y) Proc(Src.data() + static_cast<size_t>(y) * W, Dst.data() + static_cast<size_t>(y) * W, W);
}

void PixmanAll(std::vector<uint32_t>& Src, std::vector<uint32_t>& Dst) {
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, Src.data(), W * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, Dst.data(), W * 4);
  pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

// The largest and the mean difference of the colour channels.
struct TDiff {
  int Max = 0;
  double Mean = 0;
};
TDiff Compare(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B) {
  TDiff d;
  uint64_t sum = 0;
  for (size_t i = 0; i < N; ++i)
    for (int shift : {0, 8, 16}) {
      int x = static_cast<int>((A[i] >> shift) & 255) - static_cast<int>((B[i] >> shift) & 255);
      x = x < 0 ? -x : x;
      d.Max = std::max(d.Max, x);
      sum += static_cast<uint64_t>(x);
    }
  d.Mean = static_cast<double>(sum) / (3.0 * N);
  return d;
}

void Rows(benchmark::State& State, TBlendRowProc Proc) {
  TPictures& p = Pictures();
  std::vector<uint32_t> dst = p.Dst;
  for (auto _ : State) {
    BlendAll(Proc, p.Straight, dst);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * W * H);
}

void BM_BlendRowSelected(benchmark::State& State) { Rows(State, BlendRow); }
void BM_BlendRowAvx2(benchmark::State& State) {
  if (!HasAVX2()) {
    State.SkipWithError("no AVX2");
    return;
  }
  Rows(State, xblend::BlendRowAvx2);
}
void BM_BlendRowSse2(benchmark::State& State) { Rows(State, xblend::BlendRowSse2); }
void BM_BlendRowPlain(benchmark::State& State) { Rows(State, xblend::BlendRowPlain); }

void BM_PixmanOver(benchmark::State& State) {
  TPictures& p = Pictures();
  std::vector<uint32_t> dst = p.Dst;
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, p.Premultiplied.data(), W * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, dst.data(), W * 4);
  for (auto _ : State) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, d, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(d);
  State.SetItemsProcessed(State.iterations() * W * H);
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_BlendRowSelected)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_BlendRowAvx2)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_BlendRowSse2)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_BlendRowPlain)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  fotbench::InitializeInterleaved(argc, argv);
  SelectBlendRoutines();
  TPictures& p = Pictures();
  // Both sides must make the same picture before their speeds mean anything.
  std::vector<uint32_t> theirs = p.Dst;
  std::vector<uint32_t> src = p.Premultiplied;
  PixmanAll(src, theirs);
  struct {
    const char* Name;
    TBlendRowProc Proc;
    bool Available;
  } forms[] = {{"selected", BlendRow, true},
               {"AVX2", xblend::BlendRowAvx2, HasAVX2()},
               {"SSE2", xblend::BlendRowSse2, true},
               {"plain", xblend::BlendRowPlain, true}};
  bool same = true;
  for (auto& f : forms) {
    if (!f.Available) continue;
    std::vector<uint32_t> ours = p.Dst;
    BlendAll(f.Proc, p.Straight, ours);
    TDiff d = Compare(ours, theirs);
    std::printf("%-8s BlendRow against pixman OVER: colour channels differ by %d at most, %.3f on average%s\n",
                f.Name, d.Max, d.Mean, d.Max <= 2 ? "" : "  -- MORE THAN 2 LEVELS");
    same = same && d.Max <= 2;
  }
  if (!same) {
    std::printf("the two sides make different pictures: no timing\n");
    return 1;
  }
  fotbench::TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto& T = rep.Times;
  std::printf("\npicture: %dx%d, %d repetitions, routines: %s\n", W, H, kRepetitions,
              SelectedBlendKind() == TBlendKind::Avx2   ? "AVX2"
              : SelectedBlendKind() == TBlendKind::Sse2 ? "SSE2"
                                                        : "plain");
  bool ok = true;
  double pix = fotbench::Median(T["BM_PixmanOver"]);
  for (const char* n : {"BM_BlendRowSelected", "BM_BlendRowPlain"}) {
    if (T[n].empty() || pix <= 0) continue;
    auto [lo, hi] = std::minmax_element(T[n].begin(), T[n].end());
    double r = fotbench::Median(T[n]) / pix;
    bool target = std::string(n) == "BM_BlendRowSelected";
    if (target) ok = r <= 1.0;
    std::printf("%-20s / pixman OVER = %.2f  (%.2f..%.2f)%s\n", n + 3, r, *lo / pix, *hi / pix,
                target ? (r <= 1.0 ? "  target <= 1.00: met" : "  target <= 1.00: MISSED") : "");
  }
  return ok ? 0 : 1;
}
