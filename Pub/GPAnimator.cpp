/*
 * Plays animated GDI+ images with one worker thread and a hidden window on the main thread.
 * StartAnimation puts an animator into the thread's list; Execute ticks the list, which only moves
 * frame numbers and sets change flags, and posts WM_ANIMATOR_FRAMES. The window then lets
 * ShowChangedFrames select the new frame in each image and call its handler, so handlers run on
 * the main thread. The thread goes away when the last animator is removed or after an idle wait,
 * and StartAnimation makes a new one when needed.
 */
#include "Pub/GPAnimator.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

TGPAnimatorThread* AnimatorThread = nullptr;

namespace {

// The hidden window of the process (main thread), made with the first thread
// and kept to the end; its messages go to whichever thread runs.
HWND gWindow = nullptr;
bool gInstalledHook = false;

// AnimatorThread as other threads may see it (the destroy hook).
std::mutex gThreadLock;
TGPAnimatorThread* gMirror = nullptr;

// Both pointers must change together: the main thread reads AnimatorThread without a lock, other
// threads read gMirror under gThreadLock.
void SetAnimatorThread(TGPAnimatorThread* T) {
  AnimatorThread = T;
  std::lock_guard<std::mutex> g(gThreadLock);
  gMirror = T;
}

void WindowProc(TMessage& Msg) {
  if (Msg.Msg == WM_NULL) {
    // Runs the calls that threads have queued for the main thread, such as a thread's OnTerminate.
    CheckSynchronize();
  } else if (Msg.Msg == WM_ANIMATOR_FRAMES) {
    TGPAnimatorThread* t = AnimatorThread;
    if (t && !t->Terminating()) t->List()->ShowChangedFrames();
  } else {
    Msg.Result = DefWindowProc(gWindow, Msg.Msg, Msg.WParam, Msg.LParam);
  }
}

HWND AnimatorWindow() {
  if (!gWindow) {
    gWindow = AllocateHWnd(WindowProc);
    // An existing wake hook is left alone; gInstalledHook remembers whether the one in place was
    // set here and has to be removed.
    if (!HasWakeMainThread()) {
      HWND w = gWindow;
      SetWakeMainThread([w](TObject*) { PostMessage(w, WM_NULL, 0, 0); });
      gInstalledHook = true;
    }
  }
  return gWindow;
}

void ReleaseAnimatorWindow() {
  if (gInstalledHook) {
    SetWakeMainThread(nullptr);
    gInstalledHook = false;
  }
  if (gWindow) {
    DeallocateHWnd(gWindow);
    gWindow = nullptr;
  }
}

void ShutdownAnimator() {
  FreeAnimatorThread();
  if (IsMainThread()) ReleaseAnimatorWindow();
}

// Images that have animators, for the destroy hook that may run anywhere.
std::mutex gAnimatedLock;
// A multiset, because an image has one entry per animator and stays tracked until the last is
// removed.
std::multiset<TGPImage*> gAnimated;

void Track(TGPImage* Image, bool Add) {
  std::lock_guard<std::mutex> g(gAnimatedLock);
  if (Add) {
    gAnimated.insert(Image);
  } else {
    auto it = gAnimated.find(Image);
    if (it != gAnimated.end()) gAnimated.erase(it);
  }
}

bool IsTracked(TGPImage* Image) {
  std::lock_guard<std::mutex> g(gAnimatedLock);
  return gAnimated.count(Image) > 0;
}

void ImageDestroyed(TGPImage* Image) {
  if (!IsTracked(Image)) return;
  if (IsMainThread()) {
    TGPImageAnimator::StopAnimation(Image);
    return;
  }
  // Off the main thread only the animators go; the idle thread ends itself.
  std::lock_guard<std::mutex> g(gThreadLock);
  if (gMirror) gMirror->List()->RemoveImage(Image, nullptr);
}

struct TAnimatorUnit {
  TAnimatorUnit() {
    GPStopAnimatorHook = ShutdownAnimator;
    GPImageDestroyHook = ImageDestroyed;
  }
  ~TAnimatorUnit() {
    GPImageDestroyHook = nullptr;
    GPStopAnimatorHook = nullptr;
  }
} gUnit;

struct TReadGuard {
  TMultiReadExclusiveWriteSynchronizer& L;
  explicit TReadGuard(TMultiReadExclusiveWriteSynchronizer& AL) : L(AL) { L.BeginRead(); }
  ~TReadGuard() { L.EndRead(); }
};
struct TWriteGuard {
  TMultiReadExclusiveWriteSynchronizer& L;
  explicit TWriteGuard(TMultiReadExclusiveWriteSynchronizer& AL) : L(AL) { L.BeginWrite(); }
  ~TWriteGuard() { L.EndWrite(); }
};

}  // namespace

// ---- animator ----------------------------------------------------------------------

TGPImageAnimator::TGPImageAnimator(TGPImage* AImage) : Image(AImage) {
  Animated = HasFrameAnimation(Image);
  if (Animated) {
    uint32_t count = 0;
    Image->CheckStatus(GdipImageGetFrameCount(Image->NativeImage, &FrameDimensionTime, &count));
    FrameCount = static_cast<int32_t>(count);
    // Zeros remain when the image has no usable delays; the frame then moves at every tick.
    Delays.assign(count, 0);
    uint32_t size = 0;
    if (GdipGetPropertyItemSize(Image->NativeImage, PropertyTagFrameDelay, &size) == Ok && size >= sizeof(PropertyItem)) {
      std::vector<uint8_t> buf(size);
      auto* item = reinterpret_cast<PropertyItem*>(buf.data());
      if (GdipGetPropertyItem(Image->NativeImage, PropertyTagFrameDelay, size, item) == Ok) {
        TPropertyItemCopy copy = CopyPropertyItem(*item);
        // Taken only when it holds a 32-bit delay for every frame.
        if (copy.Length >= 4u * count && copy.Value.size() >= 4u * count) {
          for (uint32_t i = 0; i < count; ++i) {
            int32_t d;
            std::memcpy(&d, &copy.Value[4 * i], 4);
            // Delays count hundredths of a second; 0 is replaced by 10, a tenth of a second.
            Delays[i] = d == 0 ? 10 : d;
          }
        }
      }
    }
  } else {
    FrameCount = 1;
  }
  if (Delays.empty()) Delays.assign(static_cast<size_t>(FrameCount), 0);
}

TGPImageAnimator::~TGPImageAnimator() { Animated = false; }

bool TGPImageAnimator::HasFrameAnimation(TGPImage* Image) {
  if (!Image) return false;
  uint32_t n = 0;
  Image->CheckStatus(GdipImageGetFrameDimensionsCount(Image->NativeImage, &n));
  if (n == 0) return false;
  std::vector<GUID> dims(n);
  Image->CheckStatus(GdipImageGetFrameDimensionsList(Image->NativeImage, dims.data(), n));
  for (const auto& d : dims) {
    if (d != FrameDimensionTime) continue;
    uint32_t frames = 0;
    Image->CheckStatus(GdipImageGetFrameCount(Image->NativeImage, &d, &frames));
    return frames > 1;
  }
  return false;
}

TGPImageAnimator* TGPImageAnimator::StartAnimation(TGPImage* Image, const TGPFrameHandler& Handler) {
  auto a = std::make_unique<TGPImageAnimator>(Image);
  // With the same handler the old animator is replaced. This may empty the list and free the
  // thread, so AnimatorThread is looked at only afterwards.
  StopAnimation(Image, Handler);
  if (!a->Animated) return nullptr;
  a->OnFrameChanged = Handler;
  // A thread that already ended itself is not used again; it frees itself.
  if (AnimatorThread && AnimatorThread->Terminating()) SetAnimatorThread(nullptr);
  if (!AnimatorThread) {
    auto* t = new TGPAnimatorThread();
    t->SetFreeOnTerminate(true);
    SetAnimatorThread(t);
  }
  TGPImageAnimator* p = a.release();
  // AddAnimator owns p from here and deletes it when it returns false.
  return AnimatorThread->AddAnimator(p) ? p : nullptr;
}

void TGPImageAnimator::StopAnimation(TGPImage* Image, const TGPFrameHandler& Handler) {
  if (!AnimatorThread) return;
  AnimatorThread->RemoveImage(Image, Handler.Code);
}

void TGPImageAnimator::ApplyFrame(TGPImageAnimator* Animator) {
  if (!Animator) return;
  // Cleared before the frame is read, so that a move after the read is not lost.
  if (Animator->Changed.exchange(false) && Animator->Image && Animator->Animated) {
    const int32_t frame = Animator->CurrentFrame.load();
    try {
      if (GdipImageSelectActiveFrame(Animator->Image->NativeImage, &FrameDimensionTime,
                                     static_cast<uint32_t>(frame)) == Ok)
        Animator->ShownFrame = frame;
    } catch (...) {
    }
  }
}

void TGPImageAnimator::Tick() {
  if (!Image || !Animated) return;
  // Execute sleeps 50 milliseconds between ticks, hence 5 hundredths. A delay of 10 is reached at
  // the second tick; a delay of 3 moves at every tick.
  Elapsed += 5;
  int32_t cur = CurrentFrame.load();
  if (cur < 0 || cur >= static_cast<int32_t>(Delays.size()) || Elapsed < Delays[static_cast<size_t>(cur)]) return;
  Elapsed = 0;
  MoveToFrame(cur < FrameCount - 1 ? cur + 1 : 0);
}

void TGPImageAnimator::MoveToFrame(int32_t Frame) {
  if (Frame < 0 || Frame > FrameCount - 1) Frame = 0;
  if (Frame == CurrentFrame.load()) return;
  CurrentFrame = Frame;
  if (Animated) {
    // The flag is set after the frame number and before the owner's flag, so whoever sees a flag
    // finds the new frame behind it.
    Changed = true;
    if (Owner) Owner->Changed = true;
  }
}

// ---- list --------------------------------------------------------------------------------

int TGPImageList::Count() {
  TReadGuard g(Lock);
  return static_cast<int>(Items.size());
}

void TGPImageList::Add(TGPImageAnimator* Animator) {
  TWriteGuard g(Lock);
  Animator->Owner = this;
  Items.push_back(Animator);
  Track(Animator->Image, true);
}

// Deletes under the write lock, so no tick or ApplyFrame is using the animator. The count returned
// lets the caller free the thread at zero.
int TGPImageList::RemoveImage(TGPImage* Image, const void* HandlerCode) {
  TWriteGuard g(Lock);
  for (size_t i = Items.size(); i-- > 0;) {
    TGPImageAnimator* a = Items[i];
    if (a->Image == Image && (!HandlerCode || a->OnFrameChanged.Code == HandlerCode)) {
      Items.erase(Items.begin() + static_cast<ptrdiff_t>(i));
      Track(a->Image, false);
      delete a;
    }
  }
  return static_cast<int>(Items.size());
}

void TGPImageList::Clear() {
  TWriteGuard g(Lock);
  for (auto* a : Items) {
    Track(a->Image, false);
    delete a;
  }
  Items.clear();
}

bool TGPImageList::Contains(TGPImageAnimator* Animator) {
  TReadGuard g(Lock);
  return std::find(Items.begin(), Items.end(), Animator) != Items.end();
}

void TGPImageList::ShowChangedFrames() {
  // Cleared first: a frame that moves while these are shown posts again.
  if (!Changed.exchange(false)) return;
  // Only collected here and called below without the lock, because a handler may stop its
  // animation, which takes the write lock.
  std::vector<TGPImageAnimator*> due;
  {
    TReadGuard g(Lock);
    for (auto* a : Items)
      if (a->Changed && a->OnFrameChanged.Proc) due.push_back(a);
  }
  // Local shares keep the flag and the mutex in existence when a handler frees the thread and with
  // it the list.
  std::shared_ptr<bool> alive = FAlive;
  std::shared_ptr<std::mutex> showing = FShowing;
  for (auto* a : due) {
    if (!*alive) return;
    // No tick between the frame applied and its handler's end.
    std::lock_guard<std::mutex> s(*showing);
    // A copy, since the handler may delete the animator that holds the original.
    TNotifyEvent proc;
    {
      TReadGuard g(Lock);
      // An earlier handler may have removed this animator.
      if (std::find(Items.begin(), Items.end(), a) == Items.end()) continue;
      TGPImageAnimator::ApplyFrame(a);
      proc = a->OnFrameChanged.Proc;
    }
    proc(a);
  }
}

// ---- thread -----------------------------------------------------------------------------

TGPAnimatorThread::TGPAnimatorThread() : TThread(true), FList(std::make_unique<TGPImageList>()) {
  // Made here because a window belongs to the thread that creates it; the constructor therefore
  // has to run on the main thread.
  FWindow = AnimatorWindow();
  // Runs on the main thread when Execute is over, whoever frees the thread.
  OnTerminate = [this](TObject*) {
    // StartAnimation may already have put a newer thread in place, which must stay.
    if (AnimatorThread == this) SetAnimatorThread(nullptr);
  };
}

TGPAnimatorThread::~TGPAnimatorThread() = default;

bool TGPAnimatorThread::AddAnimator(TGPImageAnimator* Animator) {
  if (Terminated()) {
    delete Animator;
    return false;
  }
  {
    // One lock for removal and insertion, so the thread cannot see an empty list in between.
    // TGPImageList::Add is not used, as it takes the lock itself.
    TWriteGuard g(FList->Lock);
    for (size_t i = FList->Items.size(); i-- > 0;) {
      TGPImageAnimator* a = FList->Items[i];
      if (a->Image == Animator->Image && a->OnFrameChanged.Code == Animator->OnFrameChanged.Code) {
        FList->Items.erase(FList->Items.begin() + static_cast<ptrdiff_t>(i));
        Track(a->Image, false);
        delete a;
      }
    }
    Animator->Owner = FList.get();
    FList->Items.push_back(Animator);
    Track(Animator->Image, true);
  }
  if (Suspended()) Start();
  else Wake();
  return true;
}

void TGPAnimatorThread::RemoveImage(TGPImage* Image, const void* HandlerCode) {
  if (Terminated() || !Image) return;
  if (FList->RemoveImage(Image, HandlerCode) > 0) return;
  // Deletes this object, so nothing may follow that uses it.
  FreeAnimatorThread();
}

void TGPAnimatorThread::ClearList() { FList->Clear(); }

void TGPAnimatorThread::Execute() {
  try {
    while (!Terminated()) {
      while (FList->Count() > 0) {
        // Tried and not waited for: a handler that frees the thread holds this lock while it waits
        // in FreeAnimatorThread, and the thread must still notice Terminated.
        if (!FList->TryBeginTicks()) {
          // The main thread is showing a frame: tick when it is done.
          if (Terminated()) return;
          Sleep(1);
          continue;
        }
        {
          TReadGuard g(FList->Lock);
          for (auto* a : FList->Items) {
            // Leaves by break, because EndTicks has to run before the thread ends.
            if (Terminated()) break;
            a->Tick();
          }
        }
        FList->EndTicks();
        if (Terminated()) return;
        if (FList->Changed) PostMessage(FWindow, WM_ANIMATOR_FRAMES, 0, 0);
        Sleep(50);
      }
      if (Terminated()) return;
      // Stays ready for 8 seconds, so that a new animation soon after finds a running thread; Wake
      // ends the wait early.
      FWake.WaitFor(8000);
      if (FList->Count() == 0) {
        Terminate();
        return;
      }
      FWake.ResetEvent();
    }
  } catch (...) {
  }
}

void FreeAnimatorThread() {
  TGPAnimatorThread* t = AnimatorThread;
  if (!t) return;
  try {
    // Otherwise the thread would delete itself, and WaitFor and the delete below would use a freed
    // object.
    t->SetFreeOnTerminate(false);
    t->Terminate();
    t->ClearList();
    // Ends the idle wait, which could otherwise hold up WaitFor for 8 seconds.
    t->Wake();
    t->WaitFor();
    delete t;
  } catch (...) {
  }
  if (AnimatorThread == t) SetAnimatorThread(nullptr);
}
