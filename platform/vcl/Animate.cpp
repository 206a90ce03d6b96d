/*
 * Wraps the Windows animation control, which plays AVI clips from a file or a resource. The clip
 * is parsed here for its frame count and size, while the window opens it again on its own to play
 * it. Open and active state live in fields, so both can be set before a window exists and are
 * applied when CreateWnd runs. Changing the source of an open clip closes and reopens it, and
 * changing a style recreates the window.
 */
#include "platform/vcl/Animate.h"

#include "platform/win/Resources.h"
#include "platform/win/controls/Animate.h"
#include "platform/win/controls/AviClip.h"

namespace {

// The shell's clips are resources of the module that holds the shell.
HMODULE ShellModule() {
  // Loaded at the first call and kept for the life of the process, so handles taken from it stay
  // valid.
  static HMODULE shell = LoadLibraryW(u"libfotshell.so");
  return shell;
}

// The clips of the common animations by their resource number; the others
// are not among the shell's resources here.
int CommonId(TCommonAVI A) { return A == aviFindFolder ? IDR_AVI_FINDFOLDER : 0; }

}  // namespace

TAnimate::TAnimate(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(FLeft, FTop, 100, 80); }

TAnimate::~TAnimate() = default;

void TAnimate::CreateParams(TCreateParams& Params) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_ANIMATE_CLASS;
  InitCommonControlsEx(&icc);
  TWinControl::CreateParams(Params);
  // Follows the inherited call, which fills in Params that the lines below adjust.
  CreateSubClass(Params, ANIMATE_CLASS);
  if (FCenter) Params.Style |= ACS_CENTER;
  if (FTransparent) Params.Style |= ACS_TRANSPARENT;
  if (FTimers) Params.Style |= ACS_TIMER;
  // Without these flags a resize no longer invalidates the whole client area, which reduces
  // flicker.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAnimate::CreateWnd() {
  TWinControl::CreateWnd();
  // A new window holds no clip, so an open one is loaded into it again before playback starts.
  if (FOpen && OpenWindow() && FActive) Play(FStartFrame, FStopFrame, FRepetitions);
}

void TAnimate::SourceChanged() {
  if (FOpen) {
    // SetOpen ignores an unchanged value, so the clip must be closed before it can be read anew.
    // Closing also ends playback, and a source that cannot be read leaves the control closed with
    // an exception.
    SetOpen(false);
    SetOpen(true);
  }
}

void TAnimate::SetCommonAVI(TCommonAVI Value) {
  FCommonAVI = Value;
  // Each source setter clears the rival sources, since a leftover file name would win over a
  // resource.
  FFileName.clear();
  FResName.clear();
  FResHandle = Value == aviNone ? nullptr : ShellModule();
  FResId = CommonId(Value);
  SourceChanged();
}

void TAnimate::SetFileName(const WideString& Value) {
  FFileName = Value;
  FCommonAVI = aviNone;
  FResHandle = nullptr;
  FResId = 0;
  FResName.clear();
  SourceChanged();
}

void TAnimate::SetResHandle(HMODULE Value) {
  // Keeps the resource number and name, so module and resource can be set separately; a file name
  // set later clears all three.
  FResHandle = Value;
  FCommonAVI = aviNone;
  FFileName.clear();
  SourceChanged();
}

void TAnimate::SetResID(int Value) {
  FResId = Value;
  FResName.clear();
  FCommonAVI = aviNone;
  FFileName.clear();
  SourceChanged();
}

void TAnimate::SetResName(const WideString& Value) {
  FResName = Value;
  FResId = 0;
  FCommonAVI = aviNone;
  FFileName.clear();
  SourceChanged();
}

// The clip's frame count and size, read beside the window.
bool TAnimate::ReadClip() {
  RawByteString bytes;
  if (!FFileName.empty()) {
    try {
      TFileStream f(FFileName, fmOpenRead | fmShareDenyNone);
      int64_t size = f.Size();
      // Rejects empty files and those above 64 << 20 = 67108864 bytes before the buffer is
      // allocated.
      if (size <= 0 || size > (64 << 20)) return false;
      bytes.resize(static_cast<size_t>(size));
      f.ReadBuffer(bytes.data(), size);
    } catch (const Exception&) {
      return false;
    }
  } else if (FResId || !FResName.empty()) {
    bytes = ResourceBytes(FResHandle, FResId ? MAKEINTRESOURCEW(static_cast<uintptr_t>(FResId)) : FResName.c_str(), RT_AVI);
  }
  fotctl::TAviClip clip;
  std::string error;
  // With no source set, bytes is empty and the read fails here, before the frame fields are
  // touched.
  if (bytes.empty() || !fotctl::ParseAviClip(bytes, clip, error)) return false;
  FFrameCount = clip.FrameCount();
  FFrameWidth = clip.Width;
  FFrameHeight = clip.Height;
  return true;
}

bool TAnimate::OpenWindow() {
  // Picks the source in the same order as ReadClip: file, number, name. They must agree, or the
  // frame count would describe a different clip from the one playing.
  LPARAM name = !FFileName.empty() ? reinterpret_cast<LPARAM>(FFileName.c_str())
                : FResId        ? reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(static_cast<uintptr_t>(FResId)))
                                : reinterpret_cast<LPARAM>(FResName.c_str());
  WPARAM module = FFileName.empty() ? reinterpret_cast<WPARAM>(FResHandle) : 0;
  return SendMessageW(FHandle, ACM_OPENW, module, name) != 0;
}

void TAnimate::SetOpen(bool Value) {
  if (Value == FOpen) return;
  if (Value) {
    if (!ReadClip()) throw EInvalidOperation(u"Cannot open AVI");
    if (FHandle && !OpenWindow()) throw EInvalidOperation(u"Cannot open AVI");
    // Set before the resize and OnOpen, so handlers already see an open clip.
    FOpen = true;
    if (FAutoSize) SetBounds(FLeft, FTop, FFrameWidth, FFrameHeight);
    if (OnOpen) OnOpen(this);
    return;
  }
  FActive = false;
  // A null name makes the control close its clip.
  if (FHandle) SendMessageW(FHandle, ACM_OPENW, 0, 0);
  FOpen = false;
  FFrameCount = FFrameWidth = FFrameHeight = 0;
  if (OnClose) OnClose(this);
}

void TAnimate::CheckOpen() {
  if (!FOpen) SetOpen(true);
}

void TAnimate::SetActive(bool Value) {
  if (Value) Play(FStartFrame, FStopFrame, FRepetitions);
  else Stop();
}

void TAnimate::Play(int FromFrame, int ToFrame, int Count) {
  CheckOpen();
  FActive = true;
  if (!FHandle) return;  // plays when the window comes
  // Frames count from 1 here and from 0 in the message, and 0xFFFF stands for the last frame.
  // Play(2, 5, 0) sends 1 and 4 with a count of -1, which repeats without end.
  int last = ToFrame <= 0 ? 0xFFFF : ToFrame - 1;
  if (!SendMessageW(FHandle, ACM_PLAY, Count <= 0 ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(Count),
                    MAKELONG(std::max(FromFrame, 1) - 1, last)))
    FActive = false;
}

void TAnimate::Stop() {
  if (FHandle) SendMessageW(FHandle, ACM_STOP, 0, 0);
  // Cleared even without a window, which cancels a start waiting for CreateWnd.
  FActive = false;
}

void TAnimate::Seek(int Frame) {
  CheckOpen();
  Stop();
  // Shows a frame by playing it alone once: Seek(3) sends 2 as both first and last.
  if (FHandle) SendMessageW(FHandle, ACM_PLAY, 1, MAKELONG(Frame - 1, Frame - 1));
}

void TAnimate::Reset() { Seek(1); }

void TAnimate::SetCenter(bool Value) {
  if (FCenter == Value) return;
  FCenter = Value;
  // The style bits are read in CreateParams, so the change needs a new window.
  RecreateWnd();
}

void TAnimate::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  RecreateWnd();
}

void TAnimate::SetTimers(bool Value) {
  if (FTimers == Value) return;
  FTimers = Value;
  RecreateWnd();
}

void TAnimate::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      if (HIWORD(Message.WParam) == ACN_START) {
        if (OnStart) OnStart(this);
      } else if (HIWORD(Message.WParam) == ACN_STOP) {
        // Cleared before OnStop, so a handler that calls Play again keeps its new active state.
        FActive = false;
        if (OnStop) OnStop(this);
      }
      return;
    default:
      break;
  }
  TWinControl::WndProc(Message);
}
