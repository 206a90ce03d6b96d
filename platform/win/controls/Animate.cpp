/*
 * Runs an animation control that shows a decoded clip one frame at a time. Open reads the bytes,
 * has ParseAviClip turn them into pixels and may resize the window; Play sets the range and starts
 * a timer; a tick runs Step, which moves Frame and invalidates the window; Paint then draws the
 * picture Frame points at. Frame is thus the link between timer and painting. Play needs an opened
 * clip, and Open ends a running play before it drops the old clip.
 */
#include "platform/win/controls/Animate.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Streams.h"
#include "platform/win/Resources.h"
#include "platform/win/controls/AviClip.h"
#include "platform/win/controls/ControlKit.h"

namespace {

constexpr UINT_PTR kFrameTimer = 1;
// 64 MiB. As this lies below the signed 32-bit limit, the size also survives the int32_t cast for
// ReadBuffer.
constexpr int64_t kMaxClipFile = 64 << 20;

struct TAnimate {
  explicit TAnimate(HWND W) : Wnd(W) { Notifier.Bind(W, GetParent(W)); }
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

  HWND Wnd;
  fotctl::TNotifier Notifier;
  std::unique_ptr<fotctl::TAviClip> Clip;
  int Frame = 0;  // shown now
  int From = 0, To = 0, Repeat = 0;  // Repeat: the plays left, -1 for ever
  bool Playing = false;

  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)); }
  // Playing is cleared before the parent is told, so a second Stop, even one made while ACN_STOP
  // is being handled, returns at once and a play gives one notice.
  void Stop() {
    if (!Playing) return;
    Playing = false;
    KillTimer(Wnd, kFrameTimer);
    Notifier.Command(ACN_STOP);
  }
  // Milliseconds per frame, rounded up: 66667 microseconds give 67. No clip or a rate of zero
  // gives 100, and shorter times are raised to USER_TIMER_MINIMUM.
  UINT Interval() const {
    uint32_t us = Clip ? Clip->MicroSecPerFrame : 0;
    return std::max<UINT>(USER_TIMER_MINIMUM, us ? (us + 999) / 1000 : 100);
  }
  BOOL Open(HANDLE Module, LPARAM Name);
  BOOL Play(int Times, int First, int Last);
  void Step();
  void Paint(HDC DC);
  void Erase(HDC DC) {
    RECT c;
    GetClientRect(Wnd, &c);
    if (HBRUSH b = fotctl::ParentColorBrush(Wnd, WM_CTLCOLORSTATIC, DC)) FillRect(DC, &c, b);  // the null brush fills nothing
  }
  RECT FrameRect() const;
};

// The clip's bytes from a resource or a file, bounded.
bool Bytes(HANDLE Module, LPARAM Name, RawByteString& Out) {
  const auto* name = reinterpret_cast<const WideChar*>(Name);
  // A string name without a module is a file name. Numeric names must be caught here, since they
  // are not pointers that WideString could read.
  if (Module || IS_INTRESOURCE(name)) {
    Out = ResourceBytes(Module, name, RT_AVI);
    return !Out.empty();
  }
  try {
    TFileStream f(WideString(name), fmOpenRead | fmShareDenyNone);
    int64_t size = f.Size();
    if (size <= 0 || size > kMaxClipFile) return false;
    Out.resize(static_cast<size_t>(size));
    f.ReadBuffer(Out.data(), static_cast<int32_t>(size));
    return true;
  } catch (const Exception&) {
    return false;
  }
}

BOOL TAnimate::Open(HANDLE Module, LPARAM Name) {
  // From here on a failure leaves the control empty; the former clip does not come back.
  Stop();
  Clip.reset();
  Frame = 0;
  InvalidateRect(Wnd, nullptr, TRUE);
  if (!Name) return TRUE;
  RawByteString bytes;
  if (!Bytes(Module, Name, bytes)) return FALSE;
  auto clip = std::make_unique<fotctl::TAviClip>();
  std::string error;
  if (!fotctl::ParseAviClip(bytes, *clip, error)) return FALSE;
  Clip = std::move(clip);
  if (!(Style() & ACS_CENTER)) {
    // The window takes the clip's size (with its frame).
    RECT w, c;
    GetWindowRect(Wnd, &w);
    GetClientRect(Wnd, &c);
    // The client area has to match the clip, so the frame's thickness is added: a window 110 wide
    // with a client width of 100 adds 10.
    SetWindowPos(Wnd, nullptr, 0, 0, Clip->Width + (w.right - w.left - c.right), Clip->Height + (w.bottom - w.top - c.bottom),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (Style() & ACS_AUTOPLAY) Play(-1, 0, 0xFFFF);
  return TRUE;
}

BOOL TAnimate::Play(int Times, int First, int Last) {
  if (!Clip) return FALSE;
  int n = Clip->FrameCount();
  if (Last == 0xFFFF) Last = n - 1;
  // Checked before Stop, so a refused range leaves a running play as it is.
  if (First < 0 || First >= n || Last < First || Last >= n) return FALSE;
  Stop();
  Frame = First;
  InvalidateRect(Wnd, nullptr, TRUE);
  if (First == Last) return TRUE;  // a seek shows the frame only
  From = First;
  To = Last;
  Repeat = Times;
  Playing = true;
  SetTimer(Wnd, kFrameTimer, Interval(), nullptr);
  // Sent last, so a parent that answers with a query or a stop finds the play fully set up.
  Notifier.Command(ACN_START);
  return TRUE;
}

void TAnimate::Step() {
  // A timer message queued before the timer was killed may still arrive and must not move the
  // frame.
  if (!Playing || !Clip) return;
  if (Frame < To) {
    ++Frame;
  } else {
    // One play ended: again from the first frame, or stop on the last.
    if (Repeat > 0) --Repeat;
    // With Repeat 2 the first end leaves 1 and starts over, the second leaves 0 and stops. A
    // negative count is never lowered and loops; a count of 0 plays once, like 1.
    if (Repeat == 0) {
      Stop();
      return;
    }
    Frame = From;
  }
  InvalidateRect(Wnd, nullptr, FALSE);
}

RECT TAnimate::FrameRect() const {
  RECT c;
  GetClientRect(Wnd, &c);
  if (!Clip) return RECT{};
  int x = 0, y = 0;
  if (Style() & ACS_CENTER) {
    // Negative when the clip is larger than the client area: a clip 140 wide in 100 starts at -20
    // and loses the same on both sides.
    x = (c.right - Clip->Width) / 2;
    y = (c.bottom - Clip->Height) / 2;
  }
  return RECT{x, y, x + Clip->Width, y + Clip->Height};
}

void TAnimate::Paint(HDC DC) {
  if (!Clip || Frame < 0 || Frame >= Clip->FrameCount()) return;
  const std::vector<uint32_t>& px = Clip->Frames[static_cast<size_t>(Frame)];
  RECT r = FrameRect();
  bool transparent = (Style() & ACS_TRANSPARENT) != 0;
  // Frames are stored top row first, so element 0 is the top-left pixel. Taking it from the first
  // frame keeps the key the same throughout a play.
  uint32_t key = Clip->Frames.front().empty() ? 0 : Clip->Frames.front().front();
  HBRUSH back = transparent ? fotctl::ParentColorBrush(Wnd, WM_CTLCOLORSTATIC, DC) : nullptr;
  // The frame into a bitmap (the background under transparent pixels), then
  // onto the DC in one copy.
  HDC mem = CreateCompatibleDC(DC);
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = Clip->Width;
  // A negative height makes the rows run top down like the decoded frame. As 32-bit rows have no
  // padding, one index serves both arrays in the copy loop.
  bi.bmiHeader.biHeight = -Clip->Height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(DC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    DeleteDC(mem);
    return;
  }
  HGDIOBJ old = SelectObject(mem, bmp);
  if (transparent) {
    RECT all{0, 0, Clip->Width, Clip->Height};
    // The brush is aligned with the parent's, as if the parent showed through.
    SetBrushOrgEx(mem, -r.left, -r.top, nullptr);
    if (back && back != static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))) FillRect(mem, &all, back);
    else BitBlt(mem, 0, 0, Clip->Width, Clip->Height, DC, r.left, r.top, SRCCOPY);
  }
  // GDI may still hold the fill or copy in its batch; carried out later, it would cover the pixels
  // written directly below.
  GdiFlush();
  auto* out = static_cast<uint32_t*>(bits);
  for (size_t i = 0; i < px.size(); ++i)
    if (!transparent || px[i] != key) out[i] = px[i];
  BitBlt(DC, r.left, r.top, Clip->Width, Clip->Height, mem, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

LRESULT TAnimate::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (LRESULT r = 0; Notifier.HandleCommon(Msg, WParam, LParam, r)) return r;
  if (LRESULT r = 0; fotctl::PaintMessage(
          Wnd, Msg, WParam, LParam, [&](HDC DC) { Erase(DC); }, [&](HDC DC) { Paint(DC); }, r))
    return r;
  switch (Msg) {
    case ACM_OPENW: return Open(reinterpret_cast<HANDLE>(WParam), LParam);
    case ACM_PLAY:
      return Play(static_cast<int>(static_cast<intptr_t>(WParam)), LOWORD(static_cast<uintptr_t>(LParam)),
                  HIWORD(static_cast<uintptr_t>(LParam)));
    case ACM_STOP:
      Stop();
      return TRUE;
    case ACM_ISPLAYING: return Playing;
    case WM_TIMER:
      // Timers with other ids are left to the default procedure.
      if (WParam == kFrameTimer) {
        Step();
        return 0;
      }
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

const fotctl::TControlClass kAnimateClass = [] {
  WNDCLASSW c = fotctl::ObjectWindowClass<TAnimate>(ANIMATE_CLASS, CS_GLOBALCLASS | CS_DBLCLKS);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  return fotctl::TControlClass(c, ICC_ANIMATE_CLASS);
}();

}  // namespace
