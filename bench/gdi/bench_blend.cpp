// Per-pixel alpha blend of a 1920x1080 picture over another: the bound row
// blend (and each of its forms) beside pixman's OVER composite of the same
// pixels.  Prints the ratio at the end; the target is at most 1.00.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FTControl/XBlend.h"
#include "FTControl/XCPU.h"

namespace {

constexpr int W = 1920, H = 1080;

// Alphas spread over the whole range: no run of pixels is skipped or copied
// whole, the worst case for both.
struct TPictures {
  std::vector<uint32_t> Src, Dst;
  TPictures() : Src(static_cast<size_t>(W) * H), Dst(static_cast<size_t>(W) * H) {
    std::mt19937 rng(1);
    for (auto& p : Src) {
      uint32_t a = rng() & 255, c = rng() & 0xFFFFFF;
      // Premultiplied, so pixman reads the same picture.
      uint32_t r = ((c >> 16) & 255) * a / 255, g = ((c >> 8) & 255) * a / 255, b = (c & 255) * a / 255;
      p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    for (auto& p : Dst) p = rng() | 0xFF000000;
  }
};
TPictures& Pictures() {
  static TPictures p;
  return p;
}

void Rows(benchmark::State& State, TBlendRowProc Proc) {
  TPictures& p = Pictures();
  for (auto _ : State) {
    for (int y = 0; y < H; ++y) Proc(p.Src.data() + static_cast<size_t>(y) * W, p.Dst.data() + static_cast<size_t>(y) * W, W);
    benchmark::DoNotOptimize(p.Dst.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * W * H);
}

void BM_BlendRowSelected(benchmark::State& State) {
  SelectBlendRoutines();
  Rows(State, BlendRow);
}
void BM_BlendRowAvx2(benchmark::State& State) {
  if (!HasAVX2()) {
    State.SkipWithError("no AVX2");
    return;
  }
  Rows(State, xblend::BlendRowAvx2);
}
void BM_BlendRowSse2(benchmark::State& State) { Rows(State, xblend::BlendRowSse2); }
void BM_BlendRowPlain(benchmark::State& State) { Rows(State, xblend::BlendRowPlain); }
void BM_BlendRowMasterSelected(benchmark::State& State) {
  SelectBlendRoutines();
  TPictures& p = Pictures();
  for (auto _ : State) {
    for (int y = 0; y < H; ++y)
      BlendRowMaster(p.Src.data() + static_cast<size_t>(y) * W, p.Dst.data() + static_cast<size_t>(y) * W, W, 200);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * W * H);
}

void BM_PixmanOver(benchmark::State& State) {
  TPictures& p = Pictures();
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, p.Src.data(), W * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, p.Dst.data(), W * 4);
  for (auto _ : State) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  State.SetItemsProcessed(State.iterations() * W * H);
}

BENCHMARK(BM_BlendRowSelected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowSse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendRowMasterSelected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      Times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto t = [&](const char* n) { return rep.Times.count(n) ? rep.Times[n] : 0.0; };
  double ours = t("BM_BlendRowSelected"), pix = t("BM_PixmanOver");
  std::printf("\npicture: %dx%d, routines: %s\n", W, H,
              SelectedBlendKind() == TBlendKind::Avx2 ? "AVX2" : SelectedBlendKind() == TBlendKind::Sse2 ? "SSE2" : "plain");
  if (ours > 0 && pix > 0) std::printf("BlendRow / pixman OVER = %.2f  (target <= 1.00)\n", ours / pix);
  if (t("BM_BlendRowPlain") > 0 && pix > 0)
    std::printf("plain BlendRow / pixman OVER = %.2f\n", t("BM_BlendRowPlain") / pix);
  return 0;
}
