// Frame animator of animated pictures: one worker thread for the whole
// process advances every registered animator in 50 ms steps; the main thread
// selects the new frames and calls the frame handlers through a private
// message to a hidden window.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Pub/GPObjects.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/win/Messages.h"

constexpr UINT WM_ANIMATOR_FRAMES = 2025;

// A frame-changed handler: the call, and the code and object it stands for
// (removal matches on the code; empty code matches every handler).
struct TGPFrameHandler {
  TNotifyEvent Proc;
  const void* Code = nullptr;
  const void* Data = nullptr;
  bool Empty() const { return Code == nullptr; }
};

class TGPAnimatorThread;
class TGPImageList;

class TGPImageAnimator : public TObject {
public:
  explicit TGPImageAnimator(TGPImage* AImage);
  ~TGPImageAnimator() override;

  // Whether the image has more than one frame in the time dimension; GDI+
  // failures raise.
  static bool HasFrameAnimation(TGPImage* Image);
  // The animator now registered for the image, nil when it cannot animate.
  // Main thread only.
  static TGPImageAnimator* StartAnimation(TGPImage* Image, const TGPFrameHandler& Handler);
  // Removes the image's animators of that handler code (all for an empty one).
  static void StopAnimation(TGPImage* Image, const TGPFrameHandler& Handler = TGPFrameHandler());
  // Selects the current frame on the image when it changed; failures ignored.
  static void ApplyFrame(TGPImageAnimator* Animator);

  // One 50 ms step (worker thread).
  void Tick();
  void MoveToFrame(int32_t Frame);

  TGPImage* Image;
  std::atomic<int32_t> CurrentFrame{0};
  int32_t FrameCount = 1;
  TGPFrameHandler OnFrameChanged;
  bool Animated = false;
  int32_t Elapsed = 0;
  std::vector<int32_t> Delays;  // hundredths of a second
  std::atomic<bool> Changed{false};
  // The frame last made the image's active one (main thread); CurrentFrame
  // runs ahead of it until the main thread applies the change.
  int32_t ShownFrame = 0;
  // The list of the thread that runs this animator (set when it is added).
  TGPImageList* Owner = nullptr;
};

class TGPImageList {
public:
  TGPImageList() = default;
  ~TGPImageList() {
    *FAlive = false;
    Clear();
  }
  int Count();
  void Add(TGPImageAnimator* Animator);
  // Frees every animator of the image with the handler code (any code when
  // empty); the number left.
  int RemoveImage(TGPImage* Image, const void* HandlerCode);
  void Clear();
  bool Contains(TGPImageAnimator* Animator);
  // Main thread: applies the changed frames, then calls their handlers with
  // no lock held (a handler may start or stop animations).
  void ShowChangedFrames();

  TMultiReadExclusiveWriteSynchronizer Lock;
  std::vector<TGPImageAnimator*> Items;
  std::atomic<bool> Changed{false};

  // Held by the main thread while it applies a frame and runs its handler,
  // and by the worker while it ticks: a handler sees the image on the frame
  // its animator names.  The worker only tries it (a handler may wait for
  // the worker to end), and ticks later when the main thread holds it.
  bool TryBeginTicks() { return FShowing->try_lock(); }
  void EndTicks() { FShowing->unlock(); }

private:
  // Shared so that a handler that frees the list leaves it to be unlocked.
  std::shared_ptr<std::mutex> FShowing = std::make_shared<std::mutex>();
  // Lets ShowChangedFrames see that a handler freed the list (and its thread).
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TGPAnimatorThread : public TThread {
public:
  TGPAnimatorThread();
  ~TGPAnimatorThread() override;

  // False (and the animator freed) once the thread is terminating.
  bool AddAnimator(TGPImageAnimator* Animator);
  void RemoveImage(TGPImage* Image, const void* HandlerCode);
  void ClearList();
  void Wake() { FWake.SetEvent(); }
  TGPImageList* List() { return FList.get(); }
  HWND Window() const { return FWindow; }
  bool Terminating() { return Terminated(); }

protected:
  void Execute() override;

private:
  std::unique_ptr<TGPImageList> FList;
  HWND FWindow = nullptr;  // the process's hidden animator window
  TEvent FWake{true, false};
};

// The one animator thread of the process, nil when none runs.  Main thread.
extern TGPAnimatorThread* AnimatorThread;
// Stops and frees the thread (exceptions swallowed); run before GDI+ stops.
void FreeAnimatorThread();
