// List painting as the user sees it, in an 800 x 600 view: a report of
// 5 columns (stored items, and owner data with a progress column) and a
// photo view of built 80 x 80 cells.  For each: a full paint, one page
// scrolled, one row changed (a sub-item text, a progress value, a cell
// redrawn), each painted at once as the window system paints it.
//   - 10,000 items beside 100 items of the same views: the time must not grow
//     with the list (ratio <= 1.25);
//   - beside GTK 3 doing the same in an offscreen window under Xvfb
//     (GtkTreeView, GtkIconView; gtk_list_paint): ratio <= 1.00.  There our
//     views run on the X11 driver on the same Xvfb, in a process of their
//     own, and a round ends as GTK's does: once the server has the pixels
//     (the driver's put of the window, then a round trip).
// Every figure is the median of its repetitions; the two sizes of our views
// take turns repetition by repetition, made in both orders, and so do a view
// of ours and GTK's, in a run of their own.  Every round must draw what it
// changed, on either side: a page of rows (cells) for full and scroll, at
// least one for row; otherwise the run fails.
//
// Run by hand: build/bin/bench_list_paint [reps [report|progress|icon count[,count...]]]
// (with a kind and counts: those views of ours alone, headless, for profiling);
// build/bin/bench_list_paint reps x11 report|progress|icon (with DISPLAY set):
// the view of 10,000 of ours beside GTK's on that display, as the whole run
// does it ("<operation> <ours> <GTK's>" in microseconds).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FTControl/ZNPhotoView.h"
#include "bench/BenchPictures.h"
#include "bench/lists/ListBench.h"
#include "platform/win/drivers/x11/X11Driver.h"

// After the window-system headers: its names LOCK_WRITE and the like would
// meet this header's macros.
#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

enum TKind { kReport, kProgress, kPhoto };
const char* KindName(TKind K) { return K == kReport ? "report" : K == kProgress ? "progress" : "icon"; }
const char* kOps[] = {"full", "scroll", "row"};

// Set when our views run on the X11 driver: each round then waits for the
// server.
fotwin::TX11Driver* gX11 = nullptr;

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

std::vector<std::unique_ptr<TBitmap>>& Cells() {
  static std::vector<std::unique_ptr<TBitmap>> cells;
  if (cells.empty())
    for (int k = 0; k < 21; ++k) {
      auto b = std::make_unique<TBitmap>(80, 80);
      uint32_t c = 0x204060u + static_cast<uint32_t>(k % 20) * 0x0B0705u;
      b->Canvas()->Brush()->SetColor(static_cast<TColor>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));
      b->Canvas()->FillRect(TRect(0, 0, 80, 80));
      cells.push_back(std::move(b));
    }
  return cells;
}

// One of our views of Count items on a form of its own, ready to paint.
class TOurView {
public:
  TOurView(TKind Kind, int Count) : FKind(Kind), FProgress(static_cast<size_t>(Count)) {
    FForm = new listbench::TBenchForm(Bounds(0, 0, 800, 600));
    if (Kind == kPhoto) {
      FPhotos = new TZNPhotoView(FForm);
      FPhotos->SetThumbnailSize(tsCustom);
      FPhotos->SetThumbBorder(false);
      FPhotos->SetCustomThumbWidth(80);
      FPhotos->SetCustomThumbHeight(80);
      FView = FPhotos;
    } else {
      auto* v = new TZNListView(FForm);
      v->SetViewStyleProp(vsReport);
      FView = v;
    }
    FView->SetParent(FForm);
    FView->SetBoundsRect(Bounds(0, 0, 800, 600));
    if (Kind == kProgress) FView->SetOwnerData(true);
    FForm->Done();
    if (Kind != kPhoto)
      for (int k = 0; k < 5; ++k) {
        TZNListColumn* c = FView->Columns()->Add();
        c->SetCaption(u"C" + IntToStr(k));
        c->SetWidth(150);
      }
    for (int i = 0; i < Count; ++i) FProgress[static_cast<size_t>(i)] = i % 101;
    if (Kind == kReport) {
      FView->Items()->BeginUpdate();
      for (int i = 0; i < Count; ++i) {
        TZNListItem* it = FView->Items()->Add();
        it->SetCaption(u"Item " + IntToStr(i));
        for (int k = 1; k < 5; ++k) it->SubItems()->Add(u"Sub " + IntToStr(i) + u"." + IntToStr(k));
      }
      FView->Items()->EndUpdate();
    } else if (Kind == kProgress) {
      FView->SetSkin(u"ProgressBar", 0);
      FView->SetProgressColumn(4);
      FView->OnData = [this](TObject*, TZNListItem* I) {
        int i = I->Index();
        I->SetCaption(u"Item " + IntToStr(i));
        for (int k = 1; k < 4; ++k) I->SubItems()->Add(u"Sub " + IntToStr(i) + u"." + IntToStr(k));
        I->SubItems()->Add(IntToStr(FProgress[static_cast<size_t>(i)]) + u"%");
      };
      FView->Items()->SetCount(Count);
    } else {
      FPhotos->Items()->BeginUpdate();
      for (int i = 0; i < Count; ++i) {
        TZNPhotoItem* it = FPhotos->Items()->Add();
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        it->SetCaption(Utf8ToWide(name));
        it->SetGraphic(Cells()[static_cast<size_t>(i % 20)].get());
      }
      FPhotos->Items()->EndUpdate();
      // Every cell built before the timing starts.
      for (int i = 0; i < Count; ++i) FPhotos->Items()->QueueThumb(FPhotos->Items()->GetItem(i));
      auto built = [&] {
        for (int i = 0; i < Count; ++i) {
          TZNPhotoItem* it = FPhotos->Items()->GetItem(i);
          if (!it->HasThumb || it->StorePending()) return false;
        }
        return true;
      };
      while (!built()) CheckSynchronize(5);
    }
    // Rows (cells) drawn in a round, told by their item paint; a row drawn
    // twice counts once.
    FSeen.assign(static_cast<size_t>(Count), false);
    FView->OnCustomDrawItem = [this](TZNCustomListView*, TZNListItem* I, TCustomDrawState, bool&) {
      size_t i = static_cast<size_t>(I->Index());
      if (i < FSeen.size() && !FSeen[i]) FSeen[i] = true, ++FDrawn;
    };
    FWnd = FView->Handle();
    InvalidateRect(FWnd, nullptr, TRUE);
    UpdateWindow(FWnd);
    if (gX11) gX11->Sync();
    if (Kind != kPhoto) {
      FShownPage = static_cast<int>(SendMessageW(FWnd, LVM_GETCOUNTPERPAGE, 0, 0));
    } else {
      // The icon view's count per page is all of its items: the cells wholly
      // in the window.
      RECT c;
      GetClientRect(FWnd, &c);
      for (int i = 0; i < Count; ++i) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessageW(FWnd, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        if (r.top >= c.top && r.bottom <= c.bottom && r.left >= c.left && r.right <= c.right) ++FShownPage;
      }
    }
    RECT client;
    GetClientRect(FWnd, &client);
    FPage = client.bottom - client.top;
    if (Kind != kPhoto) {
      RECT item{};
      item.left = LVIR_BOUNDS;
      SendMessageW(FWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
      FPage -= item.top;  // the header
    }
  }
  ~TOurView() {
    delete FForm;
    listbench::Pump();
  }
  // Microseconds of repetition R of operation Op, painted at once; -1 (said
  // on stderr) when it drew less than it changed.
  double Time(int Op, int R) {
    FDrawn = 0;
    std::fill(FSeen.begin(), FSeen.end(), false);
    auto t0 = std::chrono::steady_clock::now();
    if (Op == 0) {
      InvalidateRect(FWnd, nullptr, TRUE);
    } else if (Op == 1) {
      SendMessageW(FWnd, LVM_SCROLL, 0, R % 2 ? -FPage : FPage);
    } else {
      // The fourth row (cell) on the page changes.
      LVHITTESTINFO hit{};
      hit.pt = FKind == kPhoto ? POINT{40, 200} : POINT{10, 70};
      int row = static_cast<int>(SendMessageW(FWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      // Scrolled by a page, the point can fall between two rows of cells:
      // the cell just below it then.
      for (int k = 0; FKind == kPhoto && row < 0 && k < 4; ++k) {
        hit.pt.y += 8;
        row = static_cast<int>(SendMessageW(FWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      }
      if (row >= 0) {
        if (FKind == kReport) {
          // A text no view of this run has drawn yet, as on the GTK side:
          // the second view (or the second order) must not find the first
          // one's rasterised line in the text cache.
          static int changes = 0;
          FView->Items()->Item(row)->SubItems()->Put(0, u"Changed " + IntToStr(++changes));
        } else if (FKind == kProgress) {
          FProgress[static_cast<size_t>(row)] = R % 101;
          SendMessageW(FWnd, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
        } else {
          FPhotos->Items()->GetItem(row)->Redraw();
        }
      }
    }
    UpdateWindow(FWnd);
    if (gX11) {
      // As the program's message loop goes on: the driver's put of the
      // painted window, then the wait for the server, as GTK's round ends.
      Application->ProcessMessages();
      gX11->Sync();
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    int least = Op == 2 ? 1 : std::max(FShownPage, 1);
    if (FDrawn < least) {
      std::fprintf(stderr, "bench_list_paint %s %zu: %s round %d drew %d %s, fewer than %d\n", KindName(FKind),
                   FSeen.size(), kOps[Op], R, FDrawn, FKind == kPhoto ? "cells" : "rows", least);
      return -1;
    }
    return us;
  }

private:
  TKind FKind;
  std::vector<int> FProgress;
  listbench::TBenchForm* FForm = nullptr;
  TZNCustomListView* FView = nullptr;
  TZNPhotoView* FPhotos = nullptr;
  HWND FWnd = nullptr;
  int FPage = 0;
  int FShownPage = 0;  // rows (cells) a page shows
  std::vector<bool> FSeen;
  int FDrawn = 0;
};

// The GTK side (gtk_list_paint serving rounds) in a process of its own, so
// that its rounds take turns with ours.
class TGtkSide {
public:
  TGtkSide(const std::string& Program, TKind Kind, const std::vector<std::string>& ExtraEnv) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    FPid = fotbench::SpawnTool({Program, KindName(Kind), "10000", "serve"}, ExtraEnv, &fa);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]), close(out[1]);
    FTo = fdopen(in[1], "w");
    FFrom = fdopen(out[0], "r");
    FOk = FPid > 0 && FTo && FFrom && Line() == "ready";
  }
  ~TGtkSide() {
    if (FTo) fclose(FTo);  // the end of the requests ends the program
    if (FFrom) fclose(FFrom);
    if (FPid > 0) waitpid(FPid, nullptr, 0);
  }
  // False once the program failed (it says why on stderr).
  bool Ok() const { return FOk; }
  // Microseconds of its repetition R of operation Op.
  double Time(int Op, int R) {
    if (!FOk) return 0;
    std::fprintf(FTo, "%s %d\n", kOps[Op], R);
    std::fflush(FTo);
    std::string answer = Line();
    char* end = nullptr;
    double us = std::strtod(answer.c_str(), &end);
    FOk = !answer.empty() && end && *end == 0;
    return us;
  }

private:
  std::string Line() {
    char buf[64];
    if (!FFrom || !std::fgets(buf, sizeof buf, FFrom)) return std::string();
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t FPid = -1;
  FILE* FTo = nullptr;
  FILE* FFrom = nullptr;
  bool FOk = false;
};

// Median microseconds of each operation on views of the counts, their
// repetitions taken in turns so that a busy machine slows all alike; with
// Gtk, its round of each repetition takes its turn after ours, its times
// added to GtkTimes.  Empty when a round of ours drew too little.
std::vector<std::map<std::string, double>> TimeOurs(TKind Kind, const std::vector<int>& Counts, int Reps,
                                                    TGtkSide* Gtk = nullptr,
                                                    std::map<std::string, std::vector<double>>* GtkTimes = nullptr) {
  std::vector<std::unique_ptr<TOurView>> views;
  for (int c : Counts) views.push_back(std::make_unique<TOurView>(Kind, c));
  std::vector<std::map<std::string, double>> out(Counts.size());
  for (int op = 0; op < 3; ++op) {
    std::vector<std::vector<double>> t(Counts.size());
    for (int r = 0; r < Reps; ++r) {
      for (size_t v = 0; v < views.size(); ++v) {
        t[v].push_back(views[v]->Time(op, r));
        if (t[v].back() < 0) return {};
      }
      if (Gtk) (*GtkTimes)[kOps[op]].push_back(Gtk->Time(op, r));
    }
    for (size_t v = 0; v < views.size(); ++v) out[v][kOps[op]] = Median(t[v]);
  }
  return out;
}

// An X server of our own for the GTK side; its display number, -1 when it
// did not start.
int StartXvfb(pid_t& Pid) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  Pid = fotbench::SpawnTool(
      {"Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-displayfd", std::to_string(fds[1])}, {}, &fa);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (Pid < 0) {
    close(fds[0]);
    return -1;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? -1 : std::atoi(number.c_str());
}

// Our view of 10,000 items of Kind on the X11 driver beside GTK's on the
// display DISPLAY names, their rounds taking turns; prints
// "<operation> <ours> <GTK's>" (median microseconds) a line each.
int BesideGtk(TKind Kind, int Reps) {
  if (!listbench::Start(true)) return 1;
  gX11 = dynamic_cast<fotwin::TX11Driver*>(fotwin::Driver());
  if (!gX11) {
    std::fprintf(stderr, "the display driver is not the X11 one\n");
    return 1;
  }
  std::string gtk = (fs::path(FOT_BIN_DIR) / "gtk_list_paint").string();
  int rc = 1;
  {
    // DISPLAY is already in the environment GTK's side inherits.
    TGtkSide gtkSide(gtk, Kind, {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"});
    std::map<std::string, std::vector<double>> gtkTimes;
    if (gtkSide.Ok()) {
      auto ours = TimeOurs(Kind, {10000}, Reps, &gtkSide, &gtkTimes);
      if (!ours.empty() && gtkSide.Ok()) {
        for (const char* op : kOps) std::printf("%s %.1f %.1f\n", op, ours[0][op], Median(gtkTimes[op]));
        rc = 0;
      } else if (!gtkSide.Ok()) {
        std::fprintf(stderr, "gtk_list_paint %s failed\n", KindName(Kind));
      }
    } else {
      std::fprintf(stderr, "gtk_list_paint %s failed\n", KindName(Kind));
    }
  }
  delete Application;
  return rc;
}

void StopXvfb(pid_t Pid) {
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 41;
  if (reps < 1) reps = 41;
  auto kindOf = [](const std::string& Name) { return Name == "icon" ? kPhoto : Name == "progress" ? kProgress : kReport; };
  if (argc > 3 && std::string(argv[2]) == "x11") return BesideGtk(kindOf(argv[3]), reps);
  if (!listbench::Start()) return 1;
  if (argc > 3) {
    // One of our views alone, for profiling: reps kind count.
    // Counts may be listed with commas: those views then take turns.
    TKind kind = kindOf(argv[2]);
    std::vector<int> counts;
    std::istringstream list(argv[3]);
    for (std::string c; std::getline(list, c, ',');) counts.push_back(std::atoi(c.c_str()));
    auto times = TimeOurs(kind, counts, reps);
    if (times.empty()) return 1;
    for (size_t v = 0; v < counts.size(); ++v)
      for (auto& [op, us] : times[v])
        std::printf(counts.size() > 1 ? "%s %.1f (%d)\n" : "%s %.1f\n", op.c_str(), us, counts[v]);
    delete Application;
    return 0;
  }
  pid_t xvfb = -1;
  int display = StartXvfb(xvfb);
  if (display < 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Our side beside GTK runs in a process of its own on the X11 driver:
  // this one stays on the headless screen for the growth runs.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  bool growthMet = true, gtkMet = true;
  for (TKind kind : {kReport, kProgress, kPhoto}) {
    // What one view makes for the process (fonts, rasterised lines, skin
    // pieces) the other finds made, so both orders are timed and each size
    // takes the mean of its two places.
    auto first = TimeOurs(kind, {10000, 100}, reps);
    auto second = first.empty() ? first : TimeOurs(kind, {100, 10000}, reps);
    if (second.empty()) {
      StopXvfb(xvfb);
      return 1;
    }
    std::map<std::string, double> big, small;
    for (const char* op : kOps) {
      big[op] = (first[0][op] + second[1][op]) / 2;
      small[op] = (first[1][op] + second[0][op]) / 2;
    }
    std::string out;
    int rc = fotbench::RunTool({self, std::to_string(reps), "x11", KindName(kind)}, {}, &out);
    std::map<std::string, double> beside, theirs;
    std::istringstream lines(out);
    for (std::string op; lines >> op;) lines >> beside[op] >> theirs[op];
    if (rc != 0 || beside.size() != 3 || theirs.size() != 3) {
      std::fprintf(stderr, "our %s view beside GTK's on the X11 driver failed\n", KindName(kind));
      StopXvfb(xvfb);
      return 1;
    }
    const char* label = kind == kReport ? "report, stored" : kind == kProgress ? "report, owner data + progress" : "photo view";
    std::printf("%s (%s):\n", label, kind == kPhoto ? "GtkIconView" : "GtkTreeView");
    for (const char* op : kOps) {
      double growth = big[op] / small[op], ratio = beside[op] / theirs[op];
      growthMet = growthMet && growth <= 1.25;
      gtkMet = gtkMet && ratio <= 1.0;
      std::printf("  %-6s 10000: %8.1f us  100: %8.1f us  ratio %.2f (<= 1.25 %s)   on X11 10000: %8.1f us  GTK: %8.1f "
                  "us  ratio %.2f (<= 1.00 %s)\n",
                  op, big[op], small[op], growth, growth <= 1.25 ? "met" : "NOT met", beside[op], theirs[op], ratio,
                  ratio <= 1.0 ? "met" : "NOT met");
    }
    std::fflush(stdout);
  }
  StopXvfb(xvfb);
  std::printf("against 100 items: %s; against GTK 3: %s\n", growthMet ? "all met" : "NOT all met",
              gtkMet ? "all met" : "NOT all met");
  delete Application;
  return 0;
}
