// The X11 display: one undecorated X window per visible top-level window,
// painted from the window's surface; XShape for regions, colour keys and
// alpha where no compositor runs; an ARGB visual where one does; input
// through the connection, pumped on the thread that opened the driver.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/drivers/Driver.h"
#include "platform/win/drivers/x11/SniTray.h"

typedef struct _XDisplay Display;
typedef struct _XImage XImage;
typedef struct _XIM* XIM;
typedef struct _XIC* XIC;
union _XEvent;

namespace fotwin {

class TX11Driver : public TDisplayDriver {
public:
  // Opens the display (nullptr: $DISPLAY); nullptr with Error when it cannot.
  static std::unique_ptr<TX11Driver> Open(const char* DisplayName, std::string& Error);
  ~TX11Driver() override;

  const char* Name() const override { return "x11"; }
  void WindowsChanged() override;
  void SurfaceChanged(HWND Root, const RECT& R) override;
  void CaptureChanged(HWND Wnd) override;
  void ActiveWindowChanged(HWND Wnd) override;
  void CursorChanged(HCURSOR Cursor) override;
  void Beep(UINT Type) override;
  bool GrabKeyboard(bool On) override;
  void TaskbarButton(HWND Wnd, bool Shown) override;
  std::vector<TMonitor> Monitors() override;
  bool ReadScreen(uint32_t* Pixels, int X, int Y, int W, int H) override;
  void Flush() override;
  // Flush, then returns once the server has handled every request sent.
  void Sync();
  void ClipboardChanged() override;
  void ClipboardAtExit() override;
  void DragBegin(const std::shared_ptr<TMimeData>& Data, DWORD Allowed) override;
  bool DragOverOther(POINT Screen, DWORD KeyState, DWORD Allowed, DWORD& Effect) override;
  DWORD DragDropOther(POINT Screen) override;
  void DragEnd() override;
  bool GrabHotKey(UINT Modifiers, UINT VirtualKey, DWORD& Error) override;
  void UngrabHotKey(UINT Modifiers, UINT VirtualKey) override;
  bool HasIdleSource() override { return FXss; }
  bool IdleMilliseconds(DWORD& Ms) override;
  bool ScreenSaverShown(bool& Shown) override;
  // The tray is a StatusNotifierItem on the session bus, made on first use.
  bool TrayHostPresent() override;
  void TrayIconChanged(HWND Owner, UINT Id, bool Removed) override;
  void TrayBalloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon) override;

  // Handles the events the connection holds now (on the driver's thread);
  // true when any was handled.
  bool PumpEvents();
  // The X window shown for a top-level window (0: none).
  unsigned long XWindowOf(HWND Wnd);
  // True once the server reported the window mapped.
  bool Mapped(HWND Wnd);
  // Sets the screen profile to the X screen and the primary work area.
  void ApplyScreenProfile();
  bool Composited() const { return FComposited; }
  Display* XDisplay() const { return FDpy; }

private:
  friend class TX11Selection;
  TSniTray& Tray();
  std::unique_ptr<TSniTray> FTray;
  struct TXWin {
    unsigned long X = 0;
    bool Argb = false;
    bool Override = false;
    bool Shown = false;   // asked to map
    bool Mapped = false;  // server said so
    // Serial of our last request that placed the window: configure events
    // older than it are stale, later ones say where the window really is.
    unsigned long ConfigSerial = 0;
    unsigned long Parent = 0;  // a window manager's frame, 0: the root
    RECT Rect{};
    DWORD Style = 0, ExStyle = 0;
    WideString ClassName;
    HWND Owner = nullptr;
    HRGN Region = nullptr;
    bool Shaped = false;
    BYTE Alpha = 255;
    COLORREF Key = CLR_INVALID;
    bool PerPixel = false;
    bool Dirty = true;
    // What the next flush reads: the whole frame, or only Changed (window
    // coordinates) over the frame shown.
    bool Whole = true;
    RECT Changed{};
    void Redo() { Dirty = Whole = true; }
    XIC Ic = nullptr;
    void* Gc = nullptr;
    std::vector<uint32_t> Pixels;  // the last frame shown
    std::vector<uint32_t> Spare;   // the one before, whose memory the next takes
  };
  TX11Driver() = default;
  // The X cursor of a cursor handle (the caller frees it).
  unsigned long MakeCursor(HCURSOR Handle);
  bool Init(const char* DisplayName, std::string& Error);
  TXWin* Find(unsigned long X, HWND* Wnd);
  void Create(HWND Wnd, TXWin& W);
  void Destroy(TXWin& W);
  void Present(HWND Wnd, TXWin& W);
  void SetStates(HWND Wnd, TXWin& W);
  void Handle(_XEvent& E, bool& Input);
  void FocusLeft(HWND Wnd);
  void Configured(HWND Wnd, _XEvent& E);
  void Reader();
  void PostWake();

  // ---- clipboard and drag and drop (X11Exchange.cpp) ----------------------------------
  // Atoms of the selection and XDND protocols, interned once.
  struct TAtoms {
    unsigned long Clipboard, Targets, Multiple, Incr, Timestamp, AtomPair, SaveTargets, ClipboardManager, Property,
        Utf8String, XdndAware, XdndEnter, XdndPosition, XdndStatus, XdndLeave, XdndDrop, XdndFinished,
        XdndSelection, XdndTypeList, XdndActionCopy, XdndActionMove, XdndActionLink, XdndActionAsk,
        XdndActionPrivate, XdndActionList;
  };
  // A reply too big for one property, sent piece by piece as the requestor
  // deletes each.
  struct TOutgoing {
    unsigned long Requestor = 0, Property = 0, Type = 0;
    std::vector<uint8_t> Bytes;
    size_t At = 0;
    uint64_t Deadline = 0;
  };
  // Another program's drag over one of our windows.
  struct TDndIn {
    unsigned long Source = 0, Target = 0, Time = 0;
    int Version = 0;
    DWORD Allowed = 0;
    POINT Pt{};  // the last position, on the screen
    std::shared_ptr<TMimeData> Data;
  };
  // Our drag over another program's window.
  struct TDndOut {
    std::shared_ptr<TMimeData> Data;
    DWORD Allowed = 0;
    unsigned long Target = 0;  // 0: over none of theirs
    int Version = 0;
    bool Accepted = false;
    DWORD Effect = 0;
    unsigned long GrabWindow = 0;
    bool Keyboard = false;
  };
  void InitExchange();
  void CloseExchange();
  // Selection and XDND events: true when E was one (handled here).
  bool ExchangeEvent(_XEvent& E);
  // Waits for an event that Want takes, answering our own selection
  // requests meanwhile; false when Ms pass without one.
  bool WaitExchange(const std::function<bool(_XEvent&)>& Want, _XEvent& Out, uint64_t Ms);
  // Reads Selection as Target from its owner (INCR too), within the size
  // bound; false when the owner refuses, goes quiet or sends too much.
  bool Convert(unsigned long Selection, unsigned long Target, unsigned long Time, std::vector<uint8_t>& Bytes,
               unsigned long* Type = nullptr, int* Format = nullptr);
  void AnswerRequest(_XEvent& E);
  void Stash(_XEvent& E);
  unsigned long ServerTime();
  bool Serve(unsigned long Selection, unsigned long Requestor, unsigned long Target, unsigned long Property);
  void OutgoingStep(unsigned long Requestor, unsigned long Property);
  void ClipboardOwnerChanged();
  std::vector<std::string> OfferedTypes(unsigned long Selection);
  bool OfferedBytes(unsigned long Selection, const std::string& Type, std::vector<uint8_t>& Bytes);
  unsigned long AtomOf(const std::string& Name);
  std::string AtomName(unsigned long A);
  unsigned long ActionOf(DWORD Effect);
  DWORD EffectOf(unsigned long Action);
  void SendXdnd(unsigned long To, unsigned long Type, long L1, long L2, long L3, long L4);
  unsigned long XdndWindowAt(POINT Screen, int& Version);
  void DndLeaveOther();

  TAtoms A{};
  unsigned long FSelWin = 0;  // owns our selections and receives their replies
  int FFixesEvent = -1;       // XFixes' first event, -1 without it
  bool FOwnClipboard = false;
  unsigned long FOwnTime = 0;
  std::atomic<unsigned long> FLastTime{0};  // of the last event that carried one
  // Replies the pump took while a conversion on another thread waits for
  // them (under FLock); FWaiters counts those conversions.
  std::vector<_XEvent*> FStash;
  std::atomic<int> FWaiters{0};
  std::mutex FConvertLock;      // one conversion of ours at a time
  std::vector<TOutgoing> FOutgoing;
  TDndIn FDndIn;
  TDndOut FDndOut;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

  Display* FDpy = nullptr;
  XIM FIm = nullptr;
  // Whole-screen reads (every screen DC makes one) go through a shared
  // memory image kept for them: over the socket each read would copy and
  // fault in a screen's worth of memory.  Null where the server cannot
  // share memory with us; FShmTried then keeps it from being tried again.
  XImage* FShmImage = nullptr;
  void* FShmInfo = nullptr;  // its XShmSegmentInfo
  bool FShmTried = false;
  bool SetUpShmImage(int W, int H);
  void FreeShmImage();
  int FScreen = 0;
  unsigned long FRoot = 0;
  void* FVisual = nullptr;      // default visual
  void* FArgbVisual = nullptr;  // 32-bit TrueColor, when there is one
  unsigned long FArgbColormap = 0;
  int FDepth = 24;
  bool FComposited = false;
  bool FShape = false;
  bool FXss = false;  // MIT-SCREEN-SAVER: idle time and screen saver state
  // The key code each grabbed hot key (modifiers, virtual key) was taken on.
  std::map<std::pair<UINT, UINT>, unsigned char> FHotKeyCodes;
  unsigned long FCursor = 0;
  HCURSOR FCursorHandle = nullptr;
  // Every Xlib call and the window table.  Taken after the WM lock, and the
  // WM lock is never taken while it is held.
  std::recursive_mutex FLock;
  std::map<HWND, TXWin> FWins;
  std::map<HWND, bool> FTaskbar;
  HWND FPump = nullptr;  // message-only window of the driver's thread
  std::atomic<bool> FWakePosted{false};
  std::atomic<bool> FStop{false};
  std::atomic<bool> FPaced{false};  // input waits for the thread's queue to empty
  DWORD FThread = 0;
  std::thread FReader;
  int FWakePipe[2] = {-1, -1};
  HWND FCapture = nullptr;
  HWND FFocused = nullptr;  // the window the X keyboard focus was given to
};

}  // namespace fotwin

// The entry fotwin's driver selection looks up.
extern "C" fotwin::TDisplayDriver* FotX11CreateDriver(const char* DisplayName, char* Error, size_t ErrorSize);
