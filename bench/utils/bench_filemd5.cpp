// FileMD5 against md5sum, side by side on the same files (in the page cache
// for both, as a user's recently copied pictures are): one file of 1 GiB and
// 1,000 files of 3 MB.  Rounds alternate between the two; the median ratio
// of each case is printed with the target of 1.2.
// FOT_BENCH_ROUNDS changes the rounds (5), FOT_BENCH_DIR the folder the
// files are written to (the temporary folder).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Pub/ZNUtils.h"
#include "bench/BenchRatios.h"
#include "platform/rtl/StrUtils.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point T) { return std::chrono::duration<double>(Clock::now() - T).count(); }

void WriteRandom(const std::string& Path, size_t Size, std::mt19937_64& G) {
  std::vector<uint64_t> block(1 << 17);
  std::ofstream f(Path, std::ios::binary);
  for (size_t done = 0; done < Size;) {
    for (auto& v : block) v = G();
    size_t n = std::min(Size - done, block.size() * 8);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// md5sum over the files, its digests thrown away like ours are kept only.
bool Md5sum(const std::vector<std::string>& Files) {
  std::vector<char*> argv{const_cast<char*>("md5sum")};
  for (const auto& f : Files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "md5sum", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Ours(const std::vector<std::string>& Files) {
  bool ok = true;
  for (const auto& f : Files) {
    int64_t size = 0;
    ok = FileMD5(FromSysPath(f), size).size() == 32 && ok;
  }
  return ok;
}

}  // namespace

int main() {
  int rounds = std::getenv("FOT_BENCH_ROUNDS") ? std::atoi(std::getenv("FOT_BENCH_ROUNDS")) : 5;
  fs::path dir = fs::path(std::getenv("FOT_BENCH_DIR") ? std::getenv("FOT_BENCH_DIR") : fs::temp_directory_path().string()) /
                 ("bench-filemd5-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::mt19937_64 g(7);
  struct Case {
    const char* Name;
    std::vector<std::string> Files;
  } cases[2] = {{"one file of 1 GiB", {}}, {"1,000 files of 3 MB", {}}};
  cases[0].Files.push_back((dir / "big.bin").string());
  WriteRandom(cases[0].Files[0], size_t(1) << 30, g);
  for (int i = 0; i < 1000; ++i) {
    cases[1].Files.push_back((dir / ("p" + std::to_string(i) + ".jpg")).string());
    WriteRandom(cases[1].Files.back(), 3000000, g);
  }
  // Digests agree, and the files are in the page cache for both sides.
  {
    int64_t size = 0;
    AnsiString ours = FileMD5(FromSysPath(cases[0].Files[0]), size);
    std::string cmd = "md5sum '" + cases[0].Files[0] + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {};
    bool same = p && std::fgets(buf, sizeof buf, p) && UpperCase(std::string(buf, 32)) == ours;
    if (p) pclose(p);
    if (!same) {
      std::fprintf(stderr, "FileMD5 and md5sum disagree\n");
      fs::remove_all(dir);
      return 1;
    }
    Ours(cases[1].Files);
    Md5sum(cases[1].Files);
  }
  bool met = true, failed = false;
  for (auto& c : cases) {
    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      failed = !Ours(c.Files) || failed;
      ours.push_back(Since(t));
      t = Clock::now();
      failed = !Md5sum(c.Files) || failed;
      theirs.push_back(Since(t));
      ratios.push_back(ours.back() / theirs.back());
    }
    double ratio = fotbench::Median(ratios);
    met = met && ratio <= 1.2;
    std::printf("FileMD5, %s: %.3f s, md5sum %.3f s, ratio %.2f (target 1.20: %s)\n", c.Name, fotbench::Median(ours),
                fotbench::Median(theirs), ratio, ratio <= 1.2 ? "met" : "NOT met");
  }
  fs::remove_all(dir);
  std::printf("%s\n", met ? "every target met" : "some targets NOT met");
  return failed ? 1 : 0;
}
