// The transfer engine against the tools a user would compare it with, on
// 200 camera-size JPEGs (4000 x 3000, quality 90, with EXIF), upload type 2
// with the service stand-in asking for originals, and 1, 2 and 4 vsftpd
// servers on 127.0.0.1:
//  - the transfer of the prepared items until the last part is stored, in
//    MB/s, against curl -T of the same prepared files (one curl per server
//    over one connection, the servers in parallel), first unlimited, then
//    with every server limiting each session to the same rate (as file
//    servers on the Internet do); targets: at least 0.9 of curl at each
//    count, and at the limited rate 2 servers at least 1.6 times, 4 at least
//    2.5 times the one-server total;
//  - end to end, files to verified pictures: time and MB/s;
//  - TUploadPix.Prepare on one thread against vipsthumbnail making the same
//    two sizes (720x540 and 120x90, Q90, one thread): at least as fast;
//  - AddUploadTask of 1000 files (their MD5) against md5sum of the same
//    files: within 1.1 times;
//  - the peak memory (ru_maxrss) after each run.
// Transfer rounds alternate with curl's, preparation rounds with
// vipsthumbnail's; the medians are compared.
// FOT_BENCH_TRANSFER_FILES changes the number of pictures, FOT_BENCH_ROUNDS
// the rounds, FOT_BENCH_TRANSFER_RATE the servers' limit (bytes/s);
// FOT_BENCH_ONLY=md5 runs only the last part, FOT_BENCH_ONLY=prepare only the
// preparation against vipsthumbnail (one server for the upload slots).
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "Pub/CookieMgr.h"
#include "bench/BenchRatios.h"
#include "Pub/HttpGet.h"
#include "Pub/IniFunc.h"
#include "albums/transfer/TransPixController.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "tests/peers/FtpPeers.h"
#include "tests/peers/ServiceStandin.h"

using namespace fotpeers;
using fotbench::Median;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point T) { return std::chrono::duration<double>(Clock::now() - T).count(); }

void PrintMemory(const char* After) {
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  std::printf("  peak memory after %s: %.0f MB (largest child %.0f MB)\n", After, self.ru_maxrss / 1024.0,
              kids.ru_maxrss / 1024.0);
  std::fflush(stdout);
}

// Serves the main thread (results, end reports) until Done or Ms passed.
bool Pump(const std::function<bool()>& Done, int Ms) {
  auto end = Clock::now() + std::chrono::milliseconds(Ms);
  while (Clock::now() < end) {
    CheckSynchronize(1);
    if (Done()) return true;
  }
  return Done();
}

// A camera-like picture: smooth light with grain, as sensors give.
void MakeCameraJpeg(const std::string& Path, int W, int H, uint32_t Seed) {
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 3);
  uint32_t x = 2463534242u ^ (Seed * 2654435761u);
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < W; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      int grain = static_cast<int>(x & 31) - 16;
      uint8_t* p = &px[(static_cast<size_t>(y) * W + i) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(60 + i * 150 / W + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(90 + y * 120 / H + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(128 + ((i / 97 + y / 61 + static_cast<int>(Seed)) % 5) * 20 + grain, 0, 255));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), W, W * 3, H, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
  tjFree(out);
  tjDestroy(tj);
}

int64_t Env(const char* Name, int64_t Default) {
  const char* v = std::getenv(Name);
  return v && *v ? std::max<int64_t>(1, std::atoll(v)) : Default;
}

// The web login of demo through the request facade.
bool Login(ServiceStandin& S) {
  struct TReply {
    int Count = 0;
    uint8_t Status = 0;
    std::unique_ptr<TXMLTag> Tag;
    void Done(TObject*, uint8_t St, TXMLTag* R) {
      ++Count;
      Status = St;
      Tag = R ? TXMLTag::CreateCopy(R) : nullptr;
    }
  } r;
  GetCookieManager()->Clear();
  SysLogin->UserId = "demo";
  SysLogin->SetPassword(u"demo123");
  SysLogin->GetHttpGet()->PostXMLParams(S.Url("/my/index.php?module=user&submod=user&method=login_action&rt=xml"),
                                        SysLogin->WebLoginParams("full"), MakeMethod<&TReply::Done>(&r));
  if (!Pump([&] { return r.Count > 0; }, 20000) || r.Status != hrsSucceeded) return false;
  if (SysLogin->ApplyLoginReply(r.Tag.get()) != 0) return false;
  SysLogin->LoginState = 2;
  return true;
}

struct TRun {
  std::vector<std::unique_ptr<Vsftpd>> Servers;
  ServiceStandin Standin;
  TempDir Dir;
};

// The files of every item as curl sends them: thumbnail and normal picture
// written out, the large picture is the source file itself.
struct TCurlFile {
  std::string Local, Remote;
};

// CPU seconds of this thread, and of the children waited for so far.
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
double ChildrenCpu() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct TTimes {
  double Wall = -1, Cpu = 0;
};

// vipsthumbnail making both sizes of every source on one thread.
TTimes VipsRound(const std::vector<std::string>& Sources, TempDir& Work) {
  std::string out = Work.File("vips");
  fs::create_directories(out);
  double cpu = ChildrenCpu();
  auto start = Clock::now();
  for (const char* size : {"720x540", "120x90"}) {
    std::vector<std::string> argv{"env", "VIPS_CONCURRENCY=1", "vipsthumbnail", "--size", size, "-o",
                                  out + "/%s_" + size + ".jpg[Q=90]"};
    argv.insert(argv.end(), Sources.begin(), Sources.end());
    if (Run(argv, Work.File("vips.log")) != 0) {
      std::fprintf(stderr, "vipsthumbnail failed: %s\n", ReadFile(Work.File("vips.log")).c_str());
      return {};
    }
  }
  TTimes t{Since(start), ChildrenCpu() - cpu};
  fs::remove_all(out);
  return t;
}

// A new upload task of the files, waited for until every item has its slot.
TTransTask* TaskWithSlots(TTransPixController& Ctl, TWideStringList& List, std::vector<TUploadPix*>& Items,
                          ServiceStandin& S) {
  TTransTask* task = Ctl.AddUploadTask(u"1", u"bench", u"", &List, nullptr, nullptr, WideString(), utOriginalPix, false);
  Items.clear();
  for (int i = 0; i < task->Items->Count(); ++i) Items.push_back(static_cast<TUploadPix*>(task->Items->GetItem(i)));
  if (!Pump([&] {
        return std::all_of(Items.begin(), Items.end(), [](TUploadPix* p) { return p->Stage == sgServerInfo; });
      }, 120000)) {
    std::fprintf(stderr, "no upload slots: %s\n", S.Log().c_str());
    return nullptr;
  }
  return task;
}

// TUploadPix.Prepare of every item of a new task on this thread.
// The time includes freeing the task and what it prepared, as vipsthumbnail's
// includes its process ending.
TTimes PrepareRound(TWideStringList& List, ServiceStandin& S) {
  auto ctl = std::make_unique<TTransPixController>();
  std::vector<TUploadPix*> items;
  if (!TaskWithSlots(*ctl, List, items, S)) return {};
  double cpu = ThreadCpu();
  auto start = Clock::now();
  for (TUploadPix* p : items)
    if (!p->Prepare()) {
      std::fprintf(stderr, "a preparation failed: %s\n", WideToUtf8(p->GetStateText()).c_str());
      return {};
    }
  ctl.reset();
  return {Since(start), ThreadCpu() - cpu};
}

// Preparation rounds alternating with vipsthumbnail's; prints the figures and
// tells whether ours was at least as fast (medians of the rounds, wall time;
// the CPU time beside it shows what a loaded machine hides).
bool ComparePreparation(TWideStringList& List, const std::vector<std::string>& Sources, ServiceStandin& S,
                        TempDir& Work, int Rounds, int& Failures) {
  std::vector<double> ours, vips, ratios, cpuRatios;
  for (int r = 0; r < Rounds; ++r) {
    TTimes a, b;
    for (int k = 0; k < 2; ++k)
      if ((r + k) % 2 == 0) a = PrepareRound(List, S);
      else b = VipsRound(Sources, Work);
    if (a.Wall <= 0 || b.Wall <= 0) {
      ++Failures;
      return false;
    }
    ours.push_back(a.Wall);
    vips.push_back(b.Wall);
    ratios.push_back(b.Wall / a.Wall);
    if (a.Cpu > 0) cpuRatios.push_back(b.Cpu / a.Cpu);
    std::printf("  preparation round %d: ours %.2f s (CPU %.2f s), vipsthumbnail %.2f s (CPU %.2f s)\n", r + 1,
                a.Wall, a.Cpu, b.Wall, b.Cpu);
  }
  const double n = static_cast<double>(Sources.size()), ratio = Median(ratios);
  const bool ok = ratio >= 1.0;
  std::printf("\npreparation on one thread: %.1f pictures/s, vipsthumbnail (both sizes) %.1f/s, ratio %.2f (target "
              "1.00: %s); CPU time ratio %.2f\n",
              n / Median(ours), n / Median(vips), ratio, ok ? "met" : "NOT met",
              cpuRatios.empty() ? 0.0 : Median(cpuRatios));
  PrintMemory("the preparation");
  return ok;
}

}  // namespace

int main() {
  const int files = static_cast<int>(Env("FOT_BENCH_TRANSFER_FILES", 200));
  const int rounds = static_cast<int>(Env("FOT_BENCH_ROUNDS", 3));
  // the per-session limit of the file servers for the scaling (bytes/s)
  const long rate = static_cast<long>(Env("FOT_BENCH_TRANSFER_RATE", 40000000));
  const std::string only = std::getenv("FOT_BENCH_ONLY") ? std::getenv("FOT_BENCH_ONLY") : "";
  const bool onlyMd5 = only == "md5", onlyPrepare = only == "prepare";
  TempDir work;
  std::string ini = work.File("Fotarin.ini");
  bool met = true;
  int failures = 0;
  if (!onlyMd5) {
  std::string pics = work.File("pictures");
  fs::create_directories(pics);
  std::printf("transfer engine: %d camera pictures (4000x3000, Q90, EXIF), upload type 2, originals asked\n", files);
  {
    // made on several threads: the making is not timed
    std::vector<std::thread> makers;
    std::atomic<int> next{0};
    for (unsigned t = 0; t < std::min(6u, std::thread::hardware_concurrency()); ++t)
      makers.emplace_back([&] {
        for (int i; (i = next++) < files;) MakeCameraJpeg(pics + "/IMG_" + std::to_string(1000 + i) + ".jpg", 4000, 3000, i);
      });
    for (auto& m : makers) m.join();
    if (Run({"exiftool", "-q", "-overwrite_original", "-Make=Zorato", "-Model=ZX-100",
             "-DateTimeOriginal=2009:01:08 10:20:30", pics},
            work.File("exiftool.log")) != 0) {
      std::fprintf(stderr, "exiftool failed: %s\n", ReadFile(work.File("exiftool.log")).c_str());
      return 1;
    }
  }
  std::vector<std::string> sources;
  int64_t sourceBytes = 0;
  for (auto& e : fs::directory_iterator(pics)) {
    sources.push_back(e.path());
    sourceBytes += static_cast<int64_t>(e.file_size());
  }
  std::sort(sources.begin(), sources.end());
  std::printf("  %.1f MB of pictures\n", sourceBytes / 1e6);

  const int counts[] = {1, 2, 4};
  double oneServer = 0, oneLimited = 0;
  for (int servers : counts) {
    if (onlyPrepare && servers > 1) break;
    TRun run;
    std::vector<std::string> ftp;
    for (int s = 0; s < servers; ++s) {
      run.Servers.push_back(std::make_unique<Vsftpd>());
      run.Servers.back()->Chroot = true;
      if (!run.Servers.back()->Start(FtpTls::None)) {
        std::fprintf(stderr, "vsftpd did not start: %s\n", run.Servers.back()->Log().c_str());
        return 1;
      }
      ftp.push_back(std::to_string(s + 1) + "=127.0.0.1:" + std::to_string(run.Servers.back()->Port()) + ":" +
                    FtpTestUser::Name() + ":" + FtpTestUser::Password() + ":" + run.Servers.back()->Root());
    }
    StandinOptions so;
    so.Ftp = ftp;
    if (!run.Standin.Start(so)) {
      std::fprintf(stderr, "the stand-in did not start: %s\n", run.Standin.Log().c_str());
      return 1;
    }
    WriteFile(ini, "[Server]\nApiHost=" + run.Standin.HostPort() + "\nAdminHost=" + run.Standin.HostPort() +
                       "\nUploadWay=1\n[Settings]\nNoServerLog=1\n");
    AppConfig.Init(FromSysPath(ini), u"Settings");
    auto login = std::make_unique<TSysLogin>();
    SysLogin = login.get();
    if (!Login(run.Standin)) {
      std::fprintf(stderr, "login failed: %s\n", run.Standin.Log().c_str());
      return 1;
    }
    run.Standin.SetUpload("upload_original", "true");
    TWideStringList list;
    for (auto& s : sources) list.Add(FromSysPath(s));
    std::printf("\n%d vsftpd server%s\n", servers, servers > 1 ? "s" : "");

    if (servers == 1) {
      met = ComparePreparation(list, sources, run.Standin, work, rounds, failures) && met;
      if (onlyPrepare) {
        SysLogin = nullptr;
        login.reset();
        GetCookieManager()->Clear();
        break;
      }
    }

    // prepared once; transferred in rounds against curl
    {
      auto ctl = std::make_unique<TTransPixController>();
      std::vector<TUploadPix*> items;
      TTransTask* task = TaskWithSlots(*ctl, list, items, run.Standin);
      if (!task) return 1;
      for (TUploadPix* p : items)
        if (!p->Prepare()) {
          std::fprintf(stderr, "a preparation failed: %s\n", WideToUtf8(p->GetStateText()).c_str());
          return 1;
        }
      int64_t bytes = 0;
      for (TUploadPix* p : items) bytes += p->TotalSize;
      // curl's files, in the folder of each item's server
      std::map<std::string, std::vector<TCurlFile>> byServer;
      std::string out = work.File("prepared");
      fs::create_directories(out);
      for (TUploadPix* p : items) {
        auto write = [&](TStream* S, const WideString& Name) {
          std::string f = out + "/" + WideToUtf8(Name);
          TMemoryStream* m = dynamic_cast<TMemoryStream*>(S);
          std::ofstream(f, std::ios::binary)
              .write(static_cast<const char*>(m->Memory()), static_cast<std::streamsize>(m->Size()));
          return f;
        };
        std::string dir = p->ServerPath;
        byServer[p->ZpsId].push_back({write(p->ThumbStream, p->ThumbName), dir + WideToUtf8(p->ThumbName)});
        byServer[p->ZpsId].push_back({write(p->NormalStream, p->NormalName), dir + WideToUtf8(p->NormalName)});
        byServer[p->ZpsId].push_back({WideToUtf8(p->SourceFile), dir + WideToUtf8(p->LargeName)});
      }
      // verification waits meanwhile: only the transfer is timed
      run.Standin.Fault("album.pix.upload_fill", "delay", 100000, "600000");
      auto clean = [&] {
        for (auto& s : run.Servers)
          for (auto& e : fs::directory_iterator(s->Root())) fs::remove_all(e.path());
      };
      struct TFigures {
        double Ours = 0, Curl = 0, Ratio = 0;  // MB/s, MB/s, curl's time over ours
      };
      auto measure = [&]() {
        std::vector<double> ours, curls, ratios;
        for (int r = 0; r < rounds; ++r) {
          for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
              for (TUploadPix* p : items) {
                p->Stage = sgPrepared;
                p->Transferred = false;
                for (auto& o : p->PartOffsets) o = 0;
              }
              auto s0 = Clock::now();
              task->DispatchItems();
              bool ok = Pump([&] { return std::all_of(items.begin(), items.end(), [](TUploadPix* p) {
                                     return p->Transferred.load() && !p->Transferring.load();
                                   }); }, 1800000);
              double secs = Since(s0);
              if (!ok) {
                std::fprintf(stderr, "the transfer did not end\n");
                ++failures;
              }
              ours.push_back(ok ? secs : 0);
            } else {
              // one curl per server, one connection each, the servers at once
              std::vector<std::unique_ptr<Process>> procs;
              auto s0 = Clock::now();
              int n = 0;
              for (auto& [id, list2] : byServer) {
                int port = run.Servers[static_cast<size_t>(std::stoi(id) - 1)]->Port();
                std::string cfg = work.File("curl" + id + ".cfg");
                std::ofstream c(cfg);
                c << "user = \"" << FtpTestUser::Name() << ":" << FtpTestUser::Password() << "\"\n--ftp-create-dirs\n";
                for (auto& f : list2)
                  c << "upload-file = \"" << f.Local << "\"\nurl = \"ftp://127.0.0.1:" << port << f.Remote << "\"\n";
                c.close();
                procs.push_back(std::make_unique<Process>());
                std::vector<std::string> argv{"curl", "-sS", "-K", cfg};
                if (std::getenv("FOT_BENCH_VERBOSE"))
                  argv.insert(argv.end(), {"--trace-time", "--trace-ascii", work.File("trace" + std::to_string(n) + ".txt"),
                                           "-w", "%{time_total} %{size_upload}\\n"});
                procs.back()->Start(argv, work.File("curl" + std::to_string(n++) + ".log"));
              }
              for (auto& p : procs)
                while (p->Running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
              curls.push_back(Since(s0));
              if (std::getenv("FOT_BENCH_VERBOSE"))
                for (int i = 0; i < n; ++i)
                  std::printf("    curl %d: %s\n%s\n", i, ReadFile(work.File("curl" + std::to_string(i) + ".log")).c_str(),
                              ReadFile(work.File("trace" + std::to_string(i) + ".txt")).c_str());
            }
            clean();
          }
          if (ours.back() > 0) ratios.push_back(curls.back() / ours.back());
        }
        return TFigures{bytes / 1e6 / Median(ours), bytes / 1e6 / Median(curls), Median(ratios)};
      };
      TFigures unlimited = measure();
      bool ok = unlimited.Ratio >= 0.9;
      met = met && ok;
      std::printf("  transfer of %.1f MB prepared: %.0f MB/s, curl -T %.0f MB/s, ratio %.2f (target 0.90: %s)\n",
                  bytes / 1e6, unlimited.Ours, unlimited.Curl, unlimited.Ratio, ok ? "met" : "NOT met");
      // Over loopback a few servers already fill the machine; file servers on
      // the Internet each have a bandwidth of their own.  Every server gets
      // the same per-session limit, for our sessions and curl's alike, and
      // the scaling across servers is measured there.
      ctl->Sessions()->LogoutAll();
      for (auto& s : run.Servers)
        if (!s->SetMaxRate(rate)) {
          std::fprintf(stderr, "vsftpd did not start again: %s\n", s->Log().c_str());
          return 1;
        }
      TFigures limited = measure();
      // end to end goes unlimited again, as before
      ctl->Sessions()->LogoutAll();
      for (auto& s : run.Servers)
        if (!s->SetMaxRate(0)) {
          std::fprintf(stderr, "vsftpd did not start again: %s\n", s->Log().c_str());
          return 1;
        }
      ok = limited.Ratio >= 0.9;
      met = met && ok;
      std::printf("  at %.0f MB/s a session: %.1f MB/s, curl -T %.1f MB/s, ratio %.2f (target 0.90: %s)\n", rate / 1e6,
                  limited.Ours, limited.Curl, limited.Ratio, ok ? "met" : "NOT met");
      if (servers == 1) {
        oneServer = unlimited.Ours;
        oneLimited = limited.Ours;
      } else {
        double scale = limited.Ours / oneLimited, want = servers == 2 ? 1.6 : 2.5;
        met = met && scale >= want;
        std::printf("  %d servers against one at %.0f MB/s a session: %.2f times (target %.1f: %s); unlimited %.2f "
                    "times\n",
                    servers, rate / 1e6, scale, want, scale >= want ? "met" : "NOT met", unlimited.Ours / oneServer);
      }
      fs::remove_all(out);
      PrintMemory("the transfer");
    }

    // ---- end to end ----
    {
      run.Standin.Clear();
      auto ctl = std::make_unique<TTransPixController>();
      std::atomic<int> done{0}, failed{0};
      std::atomic<int64_t> moved{0};
      ctl->OnItemResult = [&](uint8_t R, TTransObject* I) {
        (R == trCompleted ? done : failed)++;
        moved += I->TotalSize;
      };
      auto s0 = Clock::now();
      TTransTask* task = ctl->AddUploadTask(u"1", u"bench", u"", &list, nullptr, nullptr, WideString(), utOriginalPix,
                                            true);
      bool ok = Pump([&] { return done + failed >= files && task->Items->Count() == 0; }, 900000);
      double secs = Since(s0);
      if (!ok || failed > 0) {
        std::fprintf(stderr, "end to end: %d completed, %d failed\n", done.load(), failed.load());
        ++failures;
      }
      std::printf("  end to end, %d files to verified pictures: %.1f s, %.0f MB/s of parts, %.0f MB/s of files\n",
                  done.load(), secs, moved / 1e6 / secs, sourceBytes / 1e6 / secs);
      ctl.reset();
      PrintMemory("end to end");
    }
    SysLogin = nullptr;
    login.reset();
    GetCookieManager()->Clear();
  }
  }

  // ---- AddUploadTask of 1000 files against md5sum ----
  if (!onlyPrepare) {
    std::string dir = work.File("many");
    fs::create_directories(dir);
    std::mt19937_64 g(5);
    std::vector<char> block(256 * 1024);
    TWideStringList list;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
      for (size_t k = 0; k < block.size(); k += 8) *reinterpret_cast<uint64_t*>(&block[k]) = g();
      std::string f = dir + "/f" + std::to_string(i) + ".jpg";
      std::ofstream(f, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
      list.Add(FromSysPath(f));
      names.push_back(f);
    }
    // nobody answers the upload-slot requests: only the reading is timed
    WriteFile(ini, "[Server]\nApiHost=127.0.0.1:1\nAdminHost=127.0.0.1:1\n[Settings]\nNoServerLog=1\n");
    std::vector<std::string> md5{"md5sum"};
    md5.insert(md5.end(), names.begin(), names.end());
    Run(md5, work.File("md5.log"));  // the files in the page cache for both
    std::vector<double> ours, theirs2, ratios;
    for (int r = 0; r < rounds; ++r) {
      auto s0 = Clock::now();
      {
        TTransPixController ctl;
        TTransTask* t = ctl.AddUploadTask(u"1", u"bench", u"", &list, nullptr, nullptr, WideString(), 0, false);
        if (t->Items->Count() != 1000) ++failures;
        ours.push_back(Since(s0));
      }
      s0 = Clock::now();
      Run(md5, work.File("md5.log"));
      theirs2.push_back(Since(s0));
      ratios.push_back(ours.back() / theirs2.back());
    }
    double ratio = Median(ratios);
    met = met && ratio <= 1.1;
    std::printf("AddUploadTask of 1000 files: %.3f s, md5sum %.3f s, ratio %.2f (target 1.10: %s)\n", Median(ours),
                Median(theirs2), ratio, ratio <= 1.1 ? "met" : "NOT met");
    PrintMemory("the 1000 files");
  }
  FreeHttpThreadPool();
  std::printf("\n%s\n", met ? "every target met" : "some targets NOT met");
  return failures ? 1 : 0;
}
