// Thumbnails as the user waits for them: 1000 camera JPEGs (20 generated
// 4000 x 3000 pictures, quality 90, hard-linked under 1000 names) added by
// AddFolder to a photo view on the headless screen, every item asked for its
// image as a paint asks, timed to the last cell stored in the image list;
// beside vipsthumbnail over the same files (one process per size, one
// thread, its uncompressed format), at 80 x 60, 160 x 120 and 320 x 240.
//   target: at least as many thumbnails per second as vipsthumbnail (ratio of
//   rates >= 1.00) at every size.
//
// Run by hand: build/bin/bench_photo_thumbs [count]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FTControl/ZNPhotoView.h"
#include "bench/BenchPictures.h"
#include "bench/lists/ListBench.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSources = 20;

bool AllStored(TZNPhotoView* V) {
  TZNPhotoList* l = V->Items();
  for (int i = 0; i < l->Count(); ++i) {
    TZNPhotoItem* it = l->GetItem(i);
    if (it->StorePending() || !it->HasThumb || it->NeedThumb) return false;
  }
  return true;
}

// Seconds from AddFolder to the last stored cell, or a negative number when
// some picture gave no cell.
double TimeView(TThumbnailSize Size, const std::string& Folder, int Count) {
  auto* form = new listbench::TBenchForm(Bounds(0, 0, 800, 600));
  auto* view = new TZNPhotoView(form);
  view->SetParent(form);
  view->SetBounds(0, 0, 800, 600);
  view->SetThumbnailSize(Size);
  form->Done();
  auto t0 = std::chrono::steady_clock::now();
  view->Items()->AddFolder(Utf8ToWide(Folder), false);
  // The image request a paint makes for every item.
  for (int i = 0; i < view->Items()->Count(); ++i) {
    LVITEMW it{};
    it.mask = LVIF_IMAGE;
    it.iItem = i;
    SendMessageW(view->Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  auto deadline = t0 + std::chrono::minutes(10);
  bool ok = view->Items()->Count() == Count;
  while (ok && !AllStored(view)) {
    for (int i = 0; i < view->Items()->Count(); ++i)
      if (view->Items()->GetItem(i)->LoadFailed) ok = false;
    if (std::chrono::steady_clock::now() > deadline) ok = false;
    CheckSynchronize(5);
  }
  auto t1 = std::chrono::steady_clock::now();
  if (ok && view->ThumbImages()->Count() < Count + 2) ok = false;
  delete form;
  listbench::Pump();
  return ok ? fotbench::Seconds(t0, t1) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (count < 1) count = 1000;
  if (!listbench::Start()) return 1;

  fs::path root = fs::path(FOT_BENCH_OUTPUT) / "photoview";
  fs::path src = root / "sources", photos = root / "photos", out = root / "vips";
  fs::create_directories(src);
  fs::create_directories(out);
  std::vector<std::string> sources;
  for (int i = 0; i < kSources; ++i) {
    fs::path f = src / ("camera" + std::to_string(i) + ".jpg");
    if (!fs::exists(f)) fotbench::MakeCameraPicture(f.string(), static_cast<uint32_t>(i + 100));
    sources.push_back(f.string());
  }
  fs::remove_all(photos);
  fs::create_directories(photos);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    fs::path f = photos / name;
    fs::create_hard_link(sources[static_cast<size_t>(i % kSources)], f);
    files.push_back(f.string());
  }
  std::printf("%d pictures (%d of 4000 x 3000, hard-linked) in %s\n", count, kSources, photos.c_str());

  struct TSize {
    TThumbnailSize Size;
    const char* Name;
    int Box;
  } sizes[] = {{ts80x60, "80x60", 80}, {ts160x120, "160x120", 160}, {ts320x240, "320x240", 320}};
  bool met = true;
  for (const TSize& s : sizes) {
    double ours = TimeView(s.Size, photos.string(), count);
    if (ours < 0) {
      std::fprintf(stderr, "the photo view did not store a cell for every picture at %s\n", s.Name);
      return 1;
    }
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> vips = {"vipsthumbnail", "--size", std::to_string(s.Box), "-o",
                                     (out / "tn_%s.v").string()};
    vips.insert(vips.end(), files.begin(), files.end());
    auto t0 = std::chrono::steady_clock::now();
    int rc = fotbench::RunTool(vips, {"VIPS_CONCURRENCY=1"});
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "vipsthumbnail failed (%d)\n", rc);
      return 1;
    }
    double theirs = fotbench::Seconds(t0, t1);
    double ratio = theirs / ours;
    std::printf("%-8s photo view %7.1f/s (%6.3f s)   vipsthumbnail %7.1f/s (%6.3f s)   rate ratio %.2f (target >= 1.00) %s\n",
                s.Name, count / ours, ours, count / theirs, theirs, ratio, ratio >= 1.0 ? "met" : "NOT met");
    met = met && ratio >= 1.0;
  }
  fs::remove_all(photos);
  fs::remove_all(out);
  std::printf("%s\n", met ? "all targets met" : "some targets NOT met");
  delete Application;
  return 0;
}
