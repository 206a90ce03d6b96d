// A photo view on a form, pictures written into a folder of the test's own,
// and a wait for the thumbnail worker that serves the main thread meanwhile.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "FTControl/ZNPhotoView.h"
#include "Pub/GPGraphics.h"
#include "Pub/WideFileUtils.h"
#include "tests/FTControl/lists/ListTestKit.h"

namespace phototest {

using liststest::Pump;
using liststest::TTestForm;

// A folder that goes with the object.
class TTempFolder {
public:
  TTempFolder() {
    char t[] = "/tmp/fotarin-photos-XXXXXX";
    FPath = mkdtemp(t);
  }
  ~TTempFolder() {
    std::error_code e;
    std::filesystem::remove_all(FPath, e);
  }
  const std::string& Path() const { return FPath; }
  WideString W() const { return Utf8ToWide(FPath) + u"/"; }

private:
  std::string FPath;
};

// A W x H picture of one colour (with a different left half) as PNG or JPEG.
inline WideString WritePicture(const TTempFolder& Dir, const std::string& Name, int W, int H, TColor Color,
                               TColor Left = clNone) {
  TBitmap b(W, H);
  b.Canvas()->Brush()->SetColor(Color);
  b.Canvas()->FillRect(TRect(0, 0, W, H));
  if (Left != clNone) {
    b.Canvas()->Brush()->SetColor(Left);
    b.Canvas()->FillRect(TRect(0, 0, W / 2, H));
  }
  WideString path = Dir.W() + Utf8ToWide(Name);
  if (Name.size() > 4 && Name.substr(Name.size() - 4) == ".jpg") {
    TJPEGImage j;
    j.Assign(&b);
    j.SaveToFile(path);
  } else {
    TPNGImage p;
    p.Assign(&b);
    p.SaveToFile(path);
  }
  return path;
}

// Serves the main thread until Done holds (at most 20 s of real time).
inline bool WaitFor(const std::function<bool()>& Done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CheckSynchronize(0);
    Pump();
    std::this_thread::yield();
  }
  return true;
}

class TPhotoFixture : public liststest::TListFixture {
protected:
  void TearDown() override {
    View = nullptr;
    liststest::TListFixture::TearDown();
  }
  TZNPhotoView* MakePhotos(TThumbnailSize Size = ts80x60, bool Show = true) {
    Form = new TTestForm(Bounds(100, 100, 520, 420));
    Photos = new TZNPhotoView(Form);
    Photos->SetParent(Form);
    Photos->SetBounds(10, 10, 480, 360);
    Photos->SetThumbnailSize(Size);
    View = Photos;
    if (Show) Form->Done();
    return Photos;
  }
  // Paints the view (which asks for the pictures it shows) and waits until
  // no item waits for its cell.
  bool PaintAndWait() {
    Photos->Invalidate();
    UpdateWindow(Photos->Handle());
    return WaitIdle();
  }
  // The worker has nothing queued and waits, and no cell waits to be stored.
  bool WaitIdle() {
    return WaitFor([&] {
      TThumbThread* t = Photos->Items()->ThumbThread();
      if (t && (t->QueueCount() > 0 || !t->Waiting())) return false;
      for (int i = 0; i < Photos->Items()->Count(); ++i)
        if (Photos->Items()->GetItem(i)->StorePending()) return false;
      return true;
    });
  }
  // The pixels of image-list entry Index.
  std::unique_ptr<TBitmap> Entry(int Index) {
    auto b = std::make_unique<TBitmap>();
    Photos->ThumbImages()->GetBitmap(Index, b.get());
    return b;
  }
  TZNPhotoView* Photos = nullptr;
  TTempFolder Dir;
};

}  // namespace phototest
