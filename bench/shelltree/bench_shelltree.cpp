// Expanding a folder of 20,000 sub-folders (each holding one sub-folder) in
// the shell folder tree, headless, against `find DIR -mindepth 1 -maxdepth 2
// -type d` read through a pipe: both read the folder and every sub-folder
// once (the tree to know which nodes get an expand button), and both end
// with every sub-folder listed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FTControl/ZNShellCtrls.h"
#include "bench/BenchRatios.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/headless/Headless.h"

// Times a GUI tree expansion and a find child process over the same generated folders, then prints
// the ratio of their median times. main sets the folder count, brings up the headless application
// and builds the fixture before the benchmarks run, because both read gDir and the tree check
// compares against gFolders. The fixture is removed only after the ratio is printed.
extern char** environ;

namespace {

int gFolders = 20000;
std::string gDir;

void MakeFixture() {
  char tmpl[] = "/tmp/bench_shelltree.XXXXXX";
  if (!mkdtemp(tmpl)) std::exit(1);
  gDir = std::string(tmpl) + "/big";
  for (int i = 0; i < gFolders; ++i)
    std::filesystem::create_directories(gDir + "/folder" + std::to_string(i) + "/inner");
}

void BM_ShellTreeExpand(benchmark::State& State) {
  long nodes = 0;
  for (auto _ : State) {
    // The form lives inside the loop body, so building and destroying it, with the tree's nodes,
    // counts in the measured time.
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 600);
    auto* tree = new TZNShellTreeView(&form);
    tree->SetParent(&form);
    tree->SetBounds(0, 0, 300, 600);
    tree->SetRoot(Utf8ToWide(gDir));  // the root node is the folder, expanded
    form.Show();
    Application->ProcessMessages();
    TTreeNode* root = tree->Items()->GetFirstNode();
    nodes = root ? root->Count() : 0;
    // A missing root leaves nodes at 0, which differs from 20000, so the test ends before root is
    // dereferenced.
    if (nodes != gFolders || !root->Item(0)->HasChildren()) State.SkipWithError("the tree did not list the folders");
  }
  State.counters["folders"] = static_cast<double>(nodes);
}

void BM_Find(benchmark::State& State) {
  long lines = 0;
  for (auto _ : State) {
    int fds[2];
    if (pipe(fds) != 0) State.SkipWithError("no pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // argv needs mutable strings, so find gets a local copy of the path.
    std::string dir = gDir;
    char* args[] = {const_cast<char*>("find"), dir.data(), const_cast<char*>("-mindepth"), const_cast<char*>("1"),
                    const_cast<char*>("-maxdepth"), const_cast<char*>("2"), const_cast<char*>("-type"),
                    const_cast<char*>("d"), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "find", &fa, nullptr, args, environ) != 0) State.SkipWithError("find did not start");
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or read would never see end of file after find exits.
    close(fds[1]);
    char buf[65536];
    lines = 0;
    ssize_t n;
    // Counting newlines byte by byte stays right when a path is split between two reads. With
    // 20000 folders find prints 40000 lines, one per folder and one per inner.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
      for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    close(fds[0]);
    int status;
    // Reaps the child, so find's exit falls within the timed iteration too.
    waitpid(pid, &status, 0);
  }
  State.counters["folders"] = static_cast<double>(lines);
}

BENCHMARK(BM_ShellTreeExpand)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Read before MakeFixture, which creates this many folders.
  if (const char* n = std::getenv("BENCH_SHELLTREE_FOLDERS")) gFolders = std::atoi(n);
  setenv("FOTARIN_DISPLAY", "headless", 1);
  fotwin::Headless();
  new TApplication(nullptr);
  MakeFixture();
  fotbench::InitializeInterleaved(argc, argv);
  fotbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = fotbench::Median(reporter.Times["BM_ShellTreeExpand"]);
  const double find = fotbench::Median(reporter.Times["BM_Find"]);
  if (find > 0)
    std::printf("expanding %d folders: shell tree %.1f ms, find %.1f ms, ratio %.2fx (target <= 3x)\n", gFolders,
                ours, find, ours / find);
  // gDir ends in /big, so its parent is the mkdtemp folder; the error_code overload reports
  // failure without throwing.
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(gDir).parent_path(), ec);
  delete Application;
  return 0;
}
