// Window behaviours of the form base on the headless screen and the virtual
// clock: edge auto-hide sliding out and back (also on a second monitor), the
// modal owner, message boxes centred over their form, WS_EX_COMPOSITED,
// placement inside a work area, the window menu's item states, and the
// platform's caption kept off the custom frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FTControl/FormBase.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/headless/Headless.h"

using namespace fotwin;

namespace {

// The headless screen with monitors of the test's choosing (none: the
// screen profile is the one monitor).
class TMonitorsDriver : public THeadlessDriver {
public:
  // Hands out a copy of the list on each call, so a test can change List at any time and the next
  // query sees the new screen.
  std::vector<TMonitor> Monitors() override { return List; }
  std::vector<TMonitor> List;
};

// Looks at the installed driver first and replaces it only if it is of another type. SetDriver
// takes over the object, so callers get a borrowed pointer and must not delete it. The cast after
// that needs no check, because the driver was installed on the line before.
TMonitorsDriver* MonitorsDriver() {
  if (auto* d = dynamic_cast<TMonitorsDriver*>(Driver())) return d;
  SetDriver(std::make_unique<TMonitorsDriver>());
  return static_cast<TMonitorsDriver*>(Driver());
}

// Drains the queue and returns as soon as it is empty, where a GetMessage loop would block.
// Messages posted by the handlers it calls are dispatched too, since the queue is asked again
// after each one.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The result is in screen coordinates. H must be a live window, because the return value of
// GetWindowRect is not looked at.
RECT WindowRect(HWND H) {
  RECT r;
  GetWindowRect(H, &r);
  return r;
}

class BaseFormBehaviour : public ::testing::Test {
protected:
  // Each test starts with the screen profile as the one monitor, virtual time, and the pointer
  // parked at (5, 5). Auto-advance is needed by the tests that block in a modal, menu or message
  // box loop: their timers have to come due there, while the test itself cannot call AdvanceClock.
  void SetUp() override {
    MonitorsDriver()->List.clear();
    SetVirtualClock(true);
    SetClockAutoAdvance(true);
    InputMouseMove(5, 5);
  }
  void TearDown() override {
    // The application must let go of its main form before that form is deleted below.
    Application->SetMainForm(nullptr);
    // The reverse order of creation deletes a form before the older one it was given as owner or
    // parent, so neither goes down while the other still refers to it.
    for (auto it = Forms.rbegin(); it != Forms.rend(); ++it) delete *it;
    Pump();
    ReleaseCapture();
    MonitorsDriver()->List.clear();
    SetVirtualClock(false);
  }
  // Hands the form to the fixture, which deletes it in TearDown. A test that deletes a tracked
  // form itself has to take it out of Forms first.
  TBaseForm* Track(TBaseForm* F) {
    Forms.push_back(F);
    return F;
  }
  // A plain form without show animation.
  TBaseForm* MakeForm(int X, int Y, int W, int H, TComponent* Owner = nullptr) {
    // Animation is turned off and the bounds are set before the form is shown, so it appears at
    // once at its final place. The Pump afterwards handles the messages that showing it left in
    // the queue.
    auto* f = Track(new TBaseForm(Owner));
    f->ShowAnimation = false;
    f->SetBounds(X, Y, W, H);
    f->SetVisible(true);
    Pump();
    return f;
  }
  // A form with the custom frame on.
  TBaseForm* MakeFramedForm(int X = 100, int Y = 100) {
    auto* f = Track(new TBaseForm(nullptr));
    f->ShowAnimation = false;
    f->SetBounds(X, Y, 400, 300);
    f->SetHasSkin(true);
    f->SetCustomFrame(true);
    // The widths are left 3, top 30, right 5 and bottom 6, so the client area begins at (3, 30) in
    // window coordinates. The button rectangles below count from the window's corner as well: the
    // close button ends at 395, which is the width of 400 less the right border of 5.
    f->SetFrameWidths(3, 30, 5, 6);
    f->MinimizeButton.Bounds = RECT{320, 6, 345, 26};
    f->MaximizeButton.Bounds = RECT{345, 6, 370, 26};
    f->CloseButton.Bounds = RECT{370, 6, 395, 26};
    f->SetVisible(true);
    Pump();
    return f;
  }
  // Lets the edge timer run once.
  void Tick() {
    // Moving the clock makes the timer due, and the Pump then dispatches its message, so the order
    // of the two matters.
    AdvanceClock(510);
    Pump();
  }
  // Kept in order of creation, which TearDown relies on when it walks the list backwards.
  std::vector<TBaseForm*> Forms;
};

// ---- edge auto-hide ---------------------------------------------------------------

TEST_F(BaseFormBehaviour, DockedFormSlidesOutWhenThePointerLeavesAndBackWhenItReturns) {
  // The work area of the primary monitor ends 30 pixels above its bottom. The second monitor
  // adjoins it at x = 1280 and is shorter, so the same point can count differently once the second
  // one exists.
  const TDisplayDriver::TMonitor primary{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 994}, true};
  const TDisplayDriver::TMonitor second{RECT{1280, 0, 2304, 768}, RECT{1280, 0, 2304, 768}, false};
  struct {
    const char* Name;
    bool TwoMonitors;
    // Each drop point lies 3 to 7 pixels away from its edge, so the form has to snap before it
    // reaches Shown. In the first row the right side is at 975 + 300 = 1275, and snapping moves
    // the left from 975 to 980.
    POINT DragTo;    // where the user leaves the form (300 x 200)
    uint8_t Edge;
    // Hidden leaves 2 pixels of the form in view. For the 300 x 200 form that gives a left of 1280
    // - 2 = 1278 at the right edge, 2 - 300 = -298 at the left edge, and a top of 2 - 200 = -198
    // at the top edge.
    POINT Shown, Hidden;
    POINT Return;    // a point on the 2-pixel strip
  } rows[] = {
      {"right edge of the only monitor", false, {1280 - 300 - 5, 300}, deRight, {980, 300}, {1278, 300}, {1279, 400}},
      {"left edge", false, {6, 300}, deLeft, {0, 300}, {2 - 300, 300}, {0, 400}},
      {"top edge", false, {500, 4}, deTop, {500, 0}, {500, 2 - 200}, {600, 1}},
      {"right edge of the second monitor", true, {2304 - 300 - 3, 200}, deRight, {2004, 200}, {2302, 200},
       {2303, 300}},
      {"top edge of the second monitor", true, {1600, 7}, deTop, {1600, 0}, {1600, -198}, {1700, 0}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.Name);
    MonitorsDriver()->List.clear();
    if (r.TwoMonitors) MonitorsDriver()->List = {primary, second};
    TBaseForm* f = MakeForm(400, 400, 300, 200);
    HWND h = f->Handle();
    std::vector<std::string> events;
    // EdgeHidden still holds the old state when a slide starts and the new one when it ends. That
    // is why a true value reads as "start in" here but as "end out" in the end handler.
    f->OnEdgeSlideStart = [&](TObject* S) {
      EXPECT_EQ(S, f);
      EXPECT_TRUE(f->Sliding);
      events.push_back(f->EdgeHidden ? "start in" : "start out");
    };
    f->OnEdgeSlideEnd = [&](TObject*) {
      EXPECT_FALSE(f->Sliding);
      events.push_back(f->EdgeHidden ? "end out" : "end in");
    };
    // With a window already there, switching the option on starts the timer at once.
    // EdgeTimerFollowsTheWindow covers the case without one.
    f->SetEdgeAutoHide(true);
    EXPECT_NE(f->EdgeTimer, 0u);
    // Stands in for the user's drag. SetWindowPos sends its messages directly, so the snapped
    // position and DockedEdge can be read on the next lines without a Pump.
    SetWindowPos(h, nullptr, r.DragTo.x, r.DragTo.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(f->DockedEdge, r.Edge);
    EXPECT_EQ(WindowRect(h).left, r.Shown.x);
    EXPECT_EQ(WindowRect(h).top, r.Shown.y);

    // The pointer has to have been over the form before leaving it counts.
    InputMouseMove(5, 1000);
    Tick();
    EXPECT_FALSE(f->EdgeHidden);
    // The middle of the 300 x 200 form. This tick records that the pointer is inside, which the
    // slide further down depends on.
    InputMouseMove(r.Shown.x + 150, r.Shown.y + 100);
    Tick();
    EXPECT_TRUE(f->MouseInside);
    EXPECT_FALSE(f->EdgeHidden);

    InputMouseMove(5, 1000);
    // Taken before the Tick, so the difference holds both the 510 ms the Tick adds and the time
    // the slide itself uses. A slide that took no time would stay near 510 and miss the floor of
    // 750.
    const uint64_t t0 = GetTickCount64();
    Tick();
    EXPECT_GE(GetTickCount64() - t0, 250u + 500u) << "the slide takes its 250 ms";
    EXPECT_TRUE(f->EdgeHidden);
    EXPECT_FALSE(f->MouseInside);
    EXPECT_EQ(WindowRect(h).left, r.Hidden.x);
    EXPECT_EQ(WindowRect(h).top, r.Hidden.y);
    EXPECT_EQ(WindowRect(h).right - WindowRect(h).left, 300) << "the size stays";
    EXPECT_TRUE(IsWindowVisible(h)) << "the strip stays on the screen";
    EXPECT_TRUE(f->Visible());
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) << "the strip stays above other windows";
    EXPECT_EQ(events, (std::vector<std::string>{"start out", "end out"}));

    // Another tick with the pointer away changes nothing.
    Tick();
    EXPECT_EQ(events.size(), 2u);

    // Back onto the strip: the non-client move brings it in.
    InputMouseMove(r.Return.x, r.Return.y);
    // Delivers the pointer move to the strip. Each return point lies inside the shown form as
    // well, so the Tick that follows finds the pointer still over it: x = 1279 is on the strip
    // from 1278 and also within 980 to 1279.
    Pump();
    Tick();
    EXPECT_FALSE(f->EdgeHidden);
    EXPECT_TRUE(f->MouseInside);
    EXPECT_EQ(WindowRect(h).left, r.Shown.x);
    EXPECT_EQ(WindowRect(h).top, r.Shown.y);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(events, (std::vector<std::string>{"start out", "end out", "start in", "end in"}));

    // Switched off: the timer stops and the form stays where it is.
    f->SetEdgeAutoHide(false);
    EXPECT_EQ(f->EdgeTimer, 0u);
    InputMouseMove(5, 1000);
    Tick();
    EXPECT_FALSE(f->EdgeHidden);
    // The form is the last one tracked, so this takes exactly it off the list; otherwise TearDown
    // would delete it a second time. Each row needs a new form, since the monitors change between
    // rows.
    Forms.pop_back();
    delete f;
    Pump();
  }
}

TEST_F(BaseFormBehaviour, NoSlideWhileMovingMaximizedOrUndocked) {
  struct {
    const char* Name;
    std::function<void(TBaseForm*)> Setup;
  } rows[] = {
      {"not docked", [](TBaseForm* f) { f->DockedEdge = deNone; }},
      {"moved by the user", [](TBaseForm* f) { SendMessageW(f->Handle(), WM_SIZING, 0, 0); }},
      {"maximized", [](TBaseForm* f) { ShowWindow(f->Handle(), SW_SHOWMAXIMIZED); }},
  };
  for (auto& r : rows) {
    TBaseForm* f = MakeForm(1280 - 300, 300, 300, 200);
    // The edge is set by hand and SlideToEdge is called directly, so neither timer nor pointer
    // plays a part. Setup runs after this line, which lets the first row take the docking away
    // again.
    f->DockedEdge = deRight;
    r.Setup(f);
    const RECT before = WindowRect(f->Handle());
    // A refused slide must stop before OnEdgeSlideStart is called, so that no handler prepares for
    // a movement that does not come.
    int events = 0;
    f->OnEdgeSlideStart = [&](TObject*) { ++events; };
    f->SlideToEdge(true);
    EXPECT_FALSE(f->EdgeHidden) << r.Name;
    EXPECT_EQ(events, 0) << r.Name;
    EXPECT_EQ(WindowRect(f->Handle()).left, before.left) << r.Name;
  }
}

// The edge timer lives with the window: it starts again when the window is
// made anew.
TEST_F(BaseFormBehaviour, EdgeTimerFollowsTheWindow) {
  auto* f = Track(new TBaseForm(nullptr));
  f->ShowAnimation = false;
  // The option is remembered while there is no window to own a timer, and takes effect once
  // SetVisible creates one.
  f->SetEdgeAutoHide(true);
  EXPECT_EQ(f->EdgeTimer, 0u) << "no window yet";
  // Starts at x = 976 with the right side at 1276, 4 pixels short of the edge, so showing the form
  // has to move it to 980.
  f->SetBounds(1280 - 300 - 4, 300, 300, 200);
  f->SetVisible(true);
  EXPECT_NE(f->EdgeTimer, 0u);
  EXPECT_EQ(f->DockedEdge, deRight) << "a shown form snaps";
  EXPECT_EQ(WindowRect(f->Handle()).left, 980);
  f->SetOwnerWindow(MakeForm(10, 10, 100, 100)->Handle());  // recreates the window
  EXPECT_NE(f->EdgeTimer, 0u);
  // A non-zero EdgeTimer could be left over from the window that was destroyed. Moving the pointer
  // in at (1100, 400) and out again proves that the timer runs on the new window.
  InputMouseMove(1100, 400);
  Tick();
  InputMouseMove(5, 1000);
  Tick();
  EXPECT_TRUE(f->EdgeHidden) << "the recreated window's timer slides it out";
}

// ---- modal owner ------------------------------------------------------------------

TEST_F(BaseFormBehaviour, ModalOwnerFromTheActiveWindow) {
  TBaseForm* main = MakeForm(0, 0, 300, 300);
  Application->SetMainForm(main);
  TBaseForm* chat = MakeForm(400, 0, 200, 200);
  auto* tool = Track(new TBaseForm(nullptr));
  tool->ShowAnimation = false;
  tool->SetBorderStyle(bsToolWindow);
  // The owner set here is what the search falls back to when this tool window is the active one.
  tool->SetOwnerWindow(chat->Handle());
  tool->SetBounds(650, 0, 100, 100);
  tool->SetVisible(true);
  SetWindowLongPtrW(tool->Handle(), GWL_EXSTYLE, GetWindowLongPtrW(tool->Handle(), GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  auto* lonelyTool = Track(new TBaseForm(nullptr));
  lonelyTool->ShowAnimation = false;
  lonelyTool->SetBounds(800, 0, 100, 100);
  lonelyTool->SetVisible(true);
  SetWindowLongPtrW(lonelyTool->Handle(), GWL_EXSTYLE,
                    GetWindowLongPtrW(lonelyTool->Handle(), GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  // On a top-level window this index sets the owner, so writing 0 makes sure that the tool window
  // has none to give way to.
  SetWindowLongPtrW(lonelyTool->Handle(), GWLP_HWNDPARENT, 0);
  TBaseForm* disabled = MakeForm(0, 400, 100, 100);
  auto* ownerForm = MakeForm(200, 400, 100, 100);
  auto* dlg = Track(new TBaseForm(nullptr));
  // Differs from dlg in having an owner form. With the same disabled window active, dlg falls back
  // to the main form, while this one takes its owner form first.
  auto* ownedDlg = Track(new TBaseForm(ownerForm));
  ownedDlg->ShowAnimation = false;

  // The expected handles are read while the table is built, so the forms must keep their windows
  // until the last row has run.
  struct {
    const char* Name;
    TBaseForm* Active;
    TBaseForm* Dialog;
    HWND Expected;
  } rows[] = {
      {"the active chat window", chat, dlg, chat->Handle()},
      {"a tool window gives way to its owner", tool, dlg, chat->Handle()},
      {"a tool window without owner gives way to the main form", lonelyTool, dlg, main->Handle()},
      {"a disabled window is passed over for the main form", disabled, dlg, main->Handle()},
      {"a disabled window is passed over for the owner form", disabled, ownedDlg, ownerForm->Handle()},
  };
  for (auto& r : rows) {
    SetActiveWindow(r.Active->Handle());
    // Disabled after it has been activated, so GetModalOwner meets an active window that cannot
    // serve as owner. It is enabled again below to leave the next row unaffected.
    if (r.Active == disabled) EnableWindow(disabled->Handle(), FALSE);
    EXPECT_EQ(r.Dialog->GetModalOwner(), r.Expected) << r.Name;
    EnableWindow(disabled->Handle(), TRUE);
  }
  // A form in a parent has no modal owner.
  auto* inner = Track(new TBaseForm(nullptr));
  // With a parent the form is a child inside another window and is not shown as a dialog, hence
  // the null result although a main form exists.
  inner->SetParent(main);
  EXPECT_EQ(inner->GetModalOwner(), nullptr);
}

// A dialog shown while a chat window is active disables only that window;
// the main form keeps taking input.
TEST_F(BaseFormBehaviour, ShowModalDisablesTheOwnerItFound) {
  TBaseForm* main = MakeForm(0, 0, 300, 300);
  Application->SetMainForm(main);
  TBaseForm* chat = MakeForm(400, 0, 200, 200);
  SetActiveWindow(chat->Handle());
  auto* dlg = Track(new TBaseForm(nullptr));
  dlg->ShowAnimation = false;
  dlg->SetBounds(100, 100, 200, 150);
  // Creates the window beforehand, so ShowModal has to give the owner it finds to a dialog that
  // already has a handle.
  dlg->HandleNeeded();
  // The timer callback is a plain function pointer and cannot capture anything, so what it reads
  // and what it finds travel through statics.
  static HWND owner, c, m;
  static bool chatEnabled, mainEnabled, chatProperty;
  static RECT moved;
  static TBaseForm *d, *chatForm;
  d = dlg, c = chat->Handle(), m = main->Handle(), chatForm = chat;
  dlg->OnShow = [](TObject*) {
    // The timer comes due inside the modal loop, which is the only time the owner is disabled.
    // With a null window the system picks the timer's id, and the callback needs that id to stop
    // the timer after one run.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR Id, DWORD) {
      KillTimer(nullptr, Id);
      owner = GetWindow(d->Handle(), GW_OWNER);
      chatEnabled = IsWindowEnabled(c);
      mainEnabled = IsWindowEnabled(m);
      chatProperty = chatForm->Enabled();
      // Shown modally, the form cannot be put outside the work area.
      d->SetBounds(5000, 5000, 200, 150);
      moved = WindowRect(d->Handle());
      // Ends the modal loop. Without it ShowModal would not return.
      d->SetModalResult(mrCancel);
    });
  };
  EXPECT_EQ(dlg->ShowModal(), mrCancel);
  EXPECT_EQ(owner, chat->Handle());
  EXPECT_FALSE(chatEnabled);
  EXPECT_FALSE(chatProperty) << "the disabled form's Enabled follows its window";
  EXPECT_TRUE(mainEnabled);
  EXPECT_TRUE(chat->Enabled());
  const RECT work = GetScreenProfile().WorkArea;
  // The requested (5000, 5000) is pulled back until the 200 x 150 dialog just fits into the bottom
  // right corner of the work area.
  EXPECT_EQ(moved.left, work.right - 200);
  EXPECT_EQ(moved.top, work.bottom - 150);
  EXPECT_TRUE(IsWindowEnabled(chat->Handle()));
  EXPECT_EQ(GetActiveWindow(), chat->Handle()) << "activation returns to the window that had it";
  EXPECT_FALSE(dlg->FormState() & fsModal);

  // An explicit owner window is not replaced.
  dlg->SetOwnerWindow(main->Handle());
  // The chat window is active again, so a search would pick it; getting the main form instead
  // shows that the explicit owner has priority. The OnShow handler is still attached, and it
  // refreshes the statics and closes the dialog again.
  SetActiveWindow(chat->Handle());
  EXPECT_EQ(dlg->ShowModal(), mrCancel);
  EXPECT_EQ(owner, main->Handle());

  // A visible form cannot become modal.
  chat->SetVisible(true);
  EXPECT_THROW(chat->ShowModal(), EInvalidOperation);
  // The refused call must leave nothing behind: a stray modal flag or modal level would make the
  // application believe that a dialog is still running.
  EXPECT_FALSE(chat->FormState() & fsModal);
  EXPECT_EQ(Application->ModalLevel(), 0);
}

// A form released while its handler runs a loop of its own (the window
// menu, a handler that serves messages) is deleted inside that loop: the
// message handling that called it must not touch the form afterwards.
TEST_F(BaseFormBehaviour, FormReleasedDuringANestedLoopIsNotTouchedAfterwards) {
  enum { kSysMenu, kButton } ways[] = {kSysMenu, kButton};
  for (auto way : ways) {
    // Not handed to Track, because the form is deleted through Release and TearDown would delete
    // it again.
    auto* f = new TBaseForm(nullptr);
    f->ShowAnimation = false;
    f->SetBounds(100, 100, 400, 300);
    f->SetHasSkin(true);
    f->SetCustomFrame(true);
    f->SetFrameWidths(3, 30, 5, 6);
    f->MinimizeButton.Bounds = RECT{320, 6, 345, 26};
    f->SetVisible(true);
    Pump();
    // Without an active custom frame the non-client messages below would not reach the form's own
    // caption handling, and the test would prove nothing.
    ASSERT_TRUE(f->IsCustomFrameActive());
    // The handle is kept in a local because f may be gone by the time the messages below return;
    // from there on the checks use h alone.
    const HWND h = f->Handle();
    const RECT wr = WindowRect(h);
    if (way == kSysMenu) {
      // Release does not delete at once: the form still receives the message below, and is deleted
      // when a loop dispatches the request. Here that is the loop of the window menu.
      f->Release();
      // Closes the menu from inside its own loop. Otherwise the SendMessageW below would keep
      // waiting for a choice.
      SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR Id, DWORD) {
        KillTimer(nullptr, Id);
        EndMenu();
      });
      SendMessageW(h, WM_NCLBUTTONDOWN, HTSYSMENU, MAKELONG(wr.left + 15, wr.top + 15));
    } else {
      // A click handler that serves messages, as one showing a dialog does.
      f->MinimizeButton.SysCommand = 0;
      f->MinimizeButton.OnClick = [](TObject*) { Pump(); };
      // Window point (330, 15) lies in the minimize button, which covers x 320 to 344 and y 6 to
      // 25. HTOBJECT is the hit code that goes with it in both messages.
      const LPARAM at = MAKELONG(wr.left + 330, wr.top + 15);
      SendMessageW(h, WM_NCLBUTTONDOWN, HTOBJECT, at);
      // Requested between press and release of the button, so the Pump in OnClick deletes the
      // form, and the button with it, while the click is still being handled.
      f->Release();
      SendMessageW(h, WM_NCLBUTTONUP, HTOBJECT, at);
    }
    Pump();
    EXPECT_FALSE(IsWindow(h)) << (way == kSysMenu ? "window menu" : "caption button");
  }
}

// ---- message boxes over the form --------------------------------------------------

struct TBoxSeen {
  // Filled in by the timer callback while the box is open. First is where the box appeared, Again
  // is where it stands after it was moved and the activation messages were repeated.
  HWND Box = nullptr;
  RECT First{}, Again{};
  HWND Form = nullptr;
  WideChar Class[16] = {};
  int ClassLen = 0;
};
// Global because the callback cannot capture; it is reset for each row, so a box that did not open
// cannot pass with the values of the row before.
TBoxSeen gBox;

TEST_F(BaseFormBehaviour, MessageBoxCentredOverItsFormOnceAndInsideTheWorkArea) {
  const TScreenProfile p = GetScreenProfile();
  struct {
    const char* Name;
    int X, Y;
  } rows[] = {{"middle of the screen", 300, 200}, {"near the bottom right corner", p.Width - 250, p.Height - 120}};
  // In the second row the form reaches 150 pixels past the right of the screen and 180 past the
  // bottom. Its centre is 50 pixels from the right side and 30 below the screen, so a box centred
  // without a limit would end up partly outside.
  for (auto& r : rows) {
    TBaseForm* f = MakeForm(r.X, r.Y, 400, 300);
    SetActiveWindow(f->Handle());
    Pump();
    gBox = TBoxSeen{};
    gBox.Form = f->Handle();
    // Set before the call to MessageBoxW, which does not return until the box is closed.
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR Id, DWORD) {
      KillTimer(nullptr, Id);
      // The focused button is noted first, because the activation messages sent further down may
      // move the focus.
      HWND button = GetFocus();
      gBox.Box = GetActiveWindow();
      gBox.ClassLen = GetClassNameW(gBox.Box, gBox.Class, 16);
      gBox.First = WindowRect(gBox.Box);
      // Moved by the user, then the form and the box activated again: the
      // box stays where it was put.
      SetWindowPos(gBox.Box, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      SendMessageW(gBox.Form, WM_ACTIVATE, WA_ACTIVE, 0);
      // The form sees this message when a box opens over it, with the handle of the box in the
      // last parameter. CenteredDialog, checked after the box has closed, names the box that was
      // already placed, so the repeat must leave it at (10, 10).
      SendMessageW(gBox.Form, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(gBox.Box));
      gBox.Again = WindowRect(gBox.Box);
      // Posted and not sent, so the key is handled by the loop of the box after this callback has
      // returned.
      PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(MessageBoxW(f->Handle(), u"Saved.", u"Fotarin", MB_OK), IDOK) << r.Name;
    ASSERT_NE(gBox.Box, nullptr) << r.Name;
    EXPECT_EQ(WideString(gBox.Class, static_cast<size_t>(gBox.ClassLen)), u"#32770");
    const int w = gBox.First.right - gBox.First.left, h = gBox.First.bottom - gBox.First.top;
    const RECT fr{r.X, r.Y, r.X + 400, r.Y + 300};
    // The expected point comes from the library's own CenterOver, so this checks that the form
    // applies it to the right rectangle. The two limits against the work area below do not depend
    // on that function.
    const POINT want = CenterOver(fr, w, h, p.WorkArea);
    EXPECT_EQ(gBox.First.left, want.x) << r.Name;
    EXPECT_EQ(gBox.First.top, want.y) << r.Name;
    EXPECT_LE(gBox.First.right, p.WorkArea.right) << r.Name;
    EXPECT_LE(gBox.First.bottom, p.WorkArea.bottom) << r.Name;
    EXPECT_EQ(gBox.Again.left, 10) << r.Name << ": centred only once";
    EXPECT_EQ(gBox.Again.top, 10) << r.Name;
    EXPECT_EQ(f->CenteredDialog, gBox.Box) << r.Name;
  }
  // Class names are cut to the buffer.
  WideChar small[4] = {u'x', u'x', u'x', u'x'};
  TBaseForm* f = MakeForm(0, 0, 100, 100);
  // A buffer of 4 holds 3 characters and the terminating zero, and the return value counts the
  // characters without the zero.
  EXPECT_EQ(GetClassNameW(f->Handle(), small, 4), 3);
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(GetClassNameW(reinterpret_cast<HWND>(0x7FFF0001), small, 4), 0);
}

// ---- composited painting ----------------------------------------------------------

TEST_F(BaseFormBehaviour, CompositedStyleOnlyForAShownCustomFrame) {
  // The system version is shared by the whole process, so the value found here has to be put back
  // at the end.
  const TSystemVersion saved = SystemVersion();
  struct {
    const char* Name;
    DWORD Major, Minor;
    bool Buffered, Frame, Shown;
    // Composited is the window style, while PlatformBuffered is what DoubleBuffered() reports. The
    // getter does not echo the setter: with buffering switched on it returns false for version 6.1
    // and true for 5.1.
    bool Composited, PlatformBuffered;
  } rows[] = {
      {"custom frame, shown", 6, 1, true, true, true, true, false},
      {"buffering off", 6, 1, false, true, true, false, false},
      {"no custom frame", 6, 1, true, false, true, false, false},
      {"hidden", 6, 1, true, true, false, false, false},
      {"XP buffers off screen", 5, 1, true, true, true, false, true},
  };
  for (auto& r : rows) {
    TSystemVersion v = saved;
    v.Major = r.Major, v.Minor = r.Minor;
    SetSystemVersion(v);
    TBaseForm* f = MakeFramedForm();
    f->SetDoubleBuffered(r.Buffered);
    // The form is complete and visible first and loses one condition afterwards, so these rows
    // also show that the style is removed from a window that already exists.
    if (!r.Frame) f->SetCustomFrame(false);
    if (!r.Shown) f->SetVisible(false);
    const bool composited = GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_COMPOSITED;
    EXPECT_EQ(composited, r.Composited) << r.Name;
    EXPECT_EQ(f->DoubleBuffered(), r.PlatformBuffered) << r.Name;
    if (r.Composited) {
      // Hidden and shown again: off and on with it.
      f->SetVisible(false);
      EXPECT_FALSE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_COMPOSITED) << r.Name;
      f->SetVisible(true);
      EXPECT_TRUE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_COMPOSITED) << r.Name;
      f->SetHasSkin(false);
      EXPECT_FALSE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_COMPOSITED) << r.Name << ": skin dropped";
    }
  }
  // The loop uses EXPECT and no ASSERT, so a failed row still gets to this restore.
  SetSystemVersion(saved);
}

// ---- placement --------------------------------------------------------------------

TEST_F(BaseFormBehaviour, PlacementHeldInsideTheWorkArea) {
  const TScreenProfile p = GetScreenProfile();
  const RECT work = p.WorkArea;
  // PlaceAt adds DX and DY to the left and top of At: (100, 100) with (10, 20) gives (110, 120).
  // It is not passed Clamp, which matters to the SetBoundsInWorkArea rows alone. A left of
  // work.right - 100 ends at work.right - 300, because the form is 300 wide.
  struct {
    const char* Name;
    bool UsePlaceAt;
    RECT At;
    int DX, DY;
    bool Clamp;
    POINT Expected;
  } rows[] = {
      {"inside stays", true, {100, 100, 0, 0}, 10, 20, true, {110, 120}},
      {"past the right edge", true, {work.right - 100, 200, 0, 0}, 0, 0, true, {work.right - 300, 200}},
      {"past the bottom edge", true, {200, work.bottom - 50, 0, 0}, 0, 10, true, {200, work.bottom - 200}},
      {"past both", true, {work.right, work.bottom, 0, 0}, 5, 5, true, {work.right - 300, work.bottom - 200}},
      {"above and left of it", false, {-40, -30, 0, 0}, 0, 0, true, {0, 0}},
      {"without clamping", false, {work.right - 100, work.bottom - 50, 0, 0}, 0, 0, false,
       {work.right - 100, work.bottom - 50}},
  };
  for (auto& r : rows) {
    TBaseForm* f = MakeForm(50, 50, 300, 200);
    // A centred form could ignore the place it is given, so PlaceAt has to switch the position to
    // poDesigned. Starting from another value makes that switch visible.
    f->SetPosition(poScreenCenter);
    if (r.UsePlaceAt) {
      f->PlaceAt(r.At, r.DX, r.DY);
      EXPECT_EQ(f->Position(), poDesigned) << r.Name;
    } else {
      // The last two arguments are the height and then the width, the reverse of the order in
      // SetBounds. The null monitor leaves the choice of work area to the method.
      f->SetBoundsInWorkArea(r.At.left, r.At.top, r.Clamp, nullptr, 200, 300);
    }
    const RECT wr = WindowRect(f->Handle());
    EXPECT_EQ(wr.left, r.Expected.x) << r.Name;
    EXPECT_EQ(wr.top, r.Expected.y) << r.Name;
    EXPECT_EQ(wr.right - wr.left, 300) << r.Name;
  }
}

// On two monitors the work area is the one of the monitor the form goes to.
TEST_F(BaseFormBehaviour, PlacementOnASecondMonitor) {
  // The work areas end at different heights, 994 and 740, so the clamped top shows which monitor
  // was used.
  MonitorsDriver()->List = {{RECT{0, 0, 1280, 1024}, RECT{0, 0, 1280, 994}, true},
                            {RECT{1280, 0, 2304, 768}, RECT{1280, 0, 2304, 740}, false}};
  TBaseForm* f = MakeForm(50, 50, 300, 200);
  // The point is on the second monitor. Unclamped, the form would reach x = 2500 and y = 900, so
  // it moves back to (2004, 540).
  f->PlaceAt(RECT{2200, 700, 2300, 720}, 0, 0);
  EXPECT_EQ(WindowRect(f->Handle()).left, 2304 - 300);
  EXPECT_EQ(WindowRect(f->Handle()).top, 740 - 200);
  // An explicit monitor wins.
  HMONITOR primary = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST);
  // From x = 1250 the form would extend 270 pixels past the primary monitor. Naming that monitor
  // keeps it there, at (980, 794).
  f->SetBoundsInWorkArea(1250, 900, true, primary, 200, 300);
  EXPECT_EQ(WindowRect(f->Handle()).left, 1280 - 300);
  EXPECT_EQ(WindowRect(f->Handle()).top, 994 - 200);
}

// ---- window menu ------------------------------------------------------------------

TEST_F(BaseFormBehaviour, WindowMenuItemStatesFollowTheFormState) {
  struct {
    const char* Name;
    TBorderStyle Border;
    TBorderIcons Icons;
    int Show;
    bool Minimize, Size, Move, Restore, Maximize;
    // The default item follows the show state alone: SC_RESTORE when maximized or minimized,
    // otherwise SC_MAXIMIZE. It stays SC_MAXIMIZE even where that item is grayed, as in the dialog
    // row and the row without the maximize icon.
    UINT Default;
  } rows[] = {
      {"normal", bsSizeable, biSystemMenu | biMinimize | biMaximize, SW_SHOWNORMAL, true, true, true, false, true,
       SC_MAXIMIZE},
      {"maximized", bsSizeable, biSystemMenu | biMinimize | biMaximize, SW_SHOWMAXIMIZED, true, false, false, true,
       false, SC_RESTORE},
      {"minimized", bsSizeable, biSystemMenu | biMinimize | biMaximize, SW_SHOWMINIMIZED, false, false, false, true,
       true, SC_RESTORE},
      {"single border", bsSingle, biSystemMenu | biMinimize | biMaximize, SW_SHOWNORMAL, true, false, true, false,
       true, SC_MAXIMIZE},
      {"no maximize icon", bsSizeable, biSystemMenu | biMinimize, SW_SHOWNORMAL, true, true, true, false, false,
       SC_MAXIMIZE},
      {"dialog", bsDialog, biSystemMenu | biMinimize | biMaximize, SW_SHOWNORMAL, false, false, true, false, false,
       SC_MAXIMIZE},
  };
  for (auto& r : rows) {
    TBaseForm* f = MakeFramedForm();
    f->SetBorderStyle(r.Border);
    f->SetBorderIcons(r.Icons);
    // Brings the caption buttons in line with the new border style and icons before the menu is
    // initialised.
    f->UpdateCaptionButtons();
    ShowWindow(f->Handle(), r.Show);
    Pump();
    HMENU m = GetSystemMenu(f->Handle(), FALSE);
    ASSERT_NE(m, nullptr);
    // Initialises the menu without opening it, so no menu loop has to be ended. The 1 in the high
    // word marks it as the window menu; a form's own popup menus would come with 0.
    SendMessageW(f->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m), MAKELONG(0, 1));
    // A missing item counts as off: GetMenuState then returns -1, in which the MF_GRAYED bits are
    // set.
    auto on = [&](WPARAM Id) { return (GetMenuState(m, static_cast<UINT>(Id), MF_BYCOMMAND) & MF_GRAYED) == 0; };
    EXPECT_EQ(on(SC_MINIMIZE), r.Minimize) << r.Name;
    EXPECT_EQ(on(SC_SIZE), r.Size) << r.Name;
    EXPECT_EQ(on(SC_MOVE), r.Move) << r.Name;
    EXPECT_EQ(on(SC_RESTORE), r.Restore) << r.Name;
    EXPECT_EQ(on(SC_MAXIMIZE), r.Maximize) << r.Name;
    if (!r.Minimize) {
      EXPECT_TRUE(GetMenuState(m, SC_MINIMIZE, MF_BYCOMMAND) & MF_DISABLED) << r.Name;
    }
    EXPECT_EQ(GetMenuDefaultItem(m, FALSE, 0), r.Default) << r.Name;
    // Minimized windows keep WS_VISIBLE as well, so the check holds for each show state in the
    // table.
    EXPECT_TRUE(GetWindowLongPtrW(f->Handle(), GWL_STYLE) & WS_VISIBLE) << r.Name << ": the style comes back";
    ShowWindow(f->Handle(), SW_RESTORE);
  }
  // Without the custom frame the platform's menu stays as the platform made it.
  TBaseForm* plain = MakeForm(0, 0, 300, 200);
  HMENU m = GetSystemMenu(plain->Handle(), FALSE);
  SendMessageW(plain->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m), MAKELONG(0, 1));
  // This is the platform's own default. The custom-frame rows above expect SC_MAXIMIZE or
  // SC_RESTORE, so SC_CLOSE shows that the form left this menu alone.
  EXPECT_EQ(GetMenuDefaultItem(m, FALSE, 0), static_cast<UINT>(SC_CLOSE));
}

// The window menu from the caption's context menu request, from the
// taskbar button, and commands of menus the form shows itself.
struct TMenuSeen {
  // Stays false when no menu window was visible at the moment the timer ran, which is what the row
  // for the client area expects.
  bool Seen = false;
  RECT Rect{};
};
TMenuSeen gMenu;

TEST_F(BaseFormBehaviour, WindowMenuFromContextRequestsAndRepostedCommands) {
  TBaseForm* f = MakeFramedForm(100, 100);
  HWND h = f->Handle();
  struct {
    const char* Name;
    UINT Msg;
    // The form covers (100, 100) to (500, 400). A y of 115 is in the 30-pixel caption and 250 is
    // in the client area, while (640, 500) is outside the form altogether, since the taskbar
    // request brings its own place for the menu.
    POINT At;  // screen
    bool Opens;
  } rows[] = {
      {"context menu on the caption", WM_CONTEXTMENU, {300, 115}, true},
      {"context menu in the client", WM_CONTEXTMENU, {300, 250}, false},
      {"the taskbar button's request", 0x313, {640, 500}, true},
  };
  for (auto& r : rows) {
    gMenu = TMenuSeen{};
    InputMouseMove(r.At.x, r.At.y);
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR Id, DWORD) {
      KillTimer(nullptr, Id);
      // #32768 is the window class of the system's popup menus. The visibility test is needed
      // because such a window can exist without being shown.
      HWND m = FindWindowW(u"#32768", nullptr);
      if (m && IsWindowVisible(m)) {
        gMenu.Seen = true;
        gMenu.Rect = WindowRect(m);
        EndMenu();
      }
    });
    SendMessageW(h, r.Msg, reinterpret_cast<WPARAM>(h), MAKELONG(r.At.x, r.At.y));
    // When no menu opens there is no inner loop, and the 20 ms timer is still pending at this
    // point. Moving on by 30 ms lets it run within its own row, not in the middle of the next one.
    AdvanceClock(30);
    Pump();
    EXPECT_EQ(gMenu.Seen, r.Opens) << r.Name;
    if (r.Opens) {
      EXPECT_EQ(gMenu.Rect.left, r.At.x) << r.Name;
      EXPECT_EQ(gMenu.Rect.top, r.At.y) << r.Name;
    }
  }
  // A system command chosen from a menu of the form's own comes back as one.
  SendMessageW(h, WM_COMMAND, SC_MINIMIZE, 0);
  // The command comes back through the queue, so it has to be dispatched before the minimized
  // state can be seen.
  Pump();
  EXPECT_TRUE(IsIconic(h));
  ShowWindow(h, SW_RESTORE);
}

// Older systems flash the caption of the window that keeps a disabled form
// disabled when the form is clicked.
TEST_F(BaseFormBehaviour, ClickOnADisabledFormFlashesItsPopupOnOlderSystems) {
  const TSystemVersion saved = SystemVersion();
  struct {
    const char* Name;
    DWORD Major;
    int Flashes;
  } rows[] = {{"Windows NT 4", 4, 6}, {"Windows 7", 6, 0}};
  for (auto& r : rows) {
    TSystemVersion v = saved;
    v.Major = r.Major;
    SetSystemVersion(v);
    TBaseForm* f = MakeFramedForm(100, 100);
    auto* popup = Track(new TBaseForm(nullptr));
    popup->ShowAnimation = false;
    // Owned by the form, the popup is the window that stands in front of it, and the one whose
    // caption is expected to flash.
    popup->SetOwnerWindow(f->Handle());
    popup->SetBounds(700, 100, 200, 150);
    popup->SetVisible(true);
    Pump();
    int flashes = 0;
    // The wrapper counts caption activation changes and passes each message on to the saved
    // procedure, so the popup behaves as before.
    auto inner = popup->WindowProc;
    popup->WindowProc = [&](TMessage& M) {
      if (M.Msg == WM_NCACTIVATE) ++flashes;
      inner(M);
    };
    EnableWindow(f->Handle(), FALSE);
    // A point in the form's client area and away from the popup, which starts at x = 700. The
    // click goes in as input, because a disabled window is not sent button messages.
    InputMouseMove(300, 250);
    InputMouseButton(0, true);
    InputMouseButton(0, false);
    Pump();
    EXPECT_EQ(flashes, r.Flashes) << r.Name;
    // Has to be undone inside the loop: the popup lives until TearDown, while the lambda refers to
    // flashes and inner, which end with this row.
    popup->WindowProc = inner;
    EnableWindow(f->Handle(), TRUE);
  }
  // No ASSERT can leave the loop early, so the shared system version is put back whatever the rows
  // find.
  SetSystemVersion(saved);
}

// A click on the icon opens the window menu; a second click within the
// double-click time closes the form.
struct TIconClicks {
  // Written by the timer callback while the menu is open. Icon holds the click point in screen
  // coordinates.
  bool MenuSeen = false;
  POINT Icon{};
};
TIconClicks gIcon;

TEST_F(BaseFormBehaviour, IconClickOpensTheWindowMenuAndDoubleClickCloses) {
  TBaseForm* f = MakeFramedForm(100, 100);
  int closes = 0;
  // The close action is left as it was passed in, and the form then hides. The visibility check at
  // the end of each row relies on that.
  f->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  gIcon = TIconClicks{};
  gIcon.Icon = POINT{100 + 20, 100 + 15};
  // Makes sure that the point, (20, 15) from the window's corner, hits the icon before clicks on
  // it are judged.
  ASSERT_EQ(SendMessageW(f->Handle(), WM_NCHITTEST, 0, MAKELONG(gIcon.Icon.x, gIcon.Icon.y)), HTSYSMENU);
  struct {
    const char* Name;
    // The timer that looks at the menu waits 600 ms so that the double-click time has run out, or
    // 50 ms to place the second click within it. The double click must be the last row, since it
    // hides the form that both rows use.
    UINT After;  // ms after the first click
    bool SecondClick;
    int Closes;
  } rows[] = {{"single click", 600, false, 0}, {"double click", 50, true, 1}};
  for (auto& r : rows) {
    closes = 0;
    gIcon.MenuSeen = false;
    static bool second;
    // Assigned apart from the declaration, because an initialiser on a static would run for the
    // first row only.
    second = r.SecondClick;
    SetTimer(nullptr, 0, r.After, [](HWND, UINT, UINT_PTR Id, DWORD) {
      KillTimer(nullptr, Id);
      HWND m = FindWindowW(u"#32768", nullptr);
      gIcon.MenuSeen = m && IsWindowVisible(m);
      // For the double click the second press is fed in while the menu is open, and the form has
      // to close the menu by itself. After a single click nothing else would close it, so EndMenu
      // does.
      if (second) {
        InputMouseButton(0, true);
        InputMouseButton(0, false);
      } else {
        EndMenu();
      }
    });
    InputMouseMove(gIcon.Icon.x, gIcon.Icon.y);
    InputMouseButton(0, true);
    InputMouseButton(0, false);
    // The first Pump dispatches the click and stays inside the menu's loop until the timer has
    // ended it. The second takes the messages that closing left behind.
    Pump();
    Pump();
    EXPECT_TRUE(gIcon.MenuSeen) << r.Name << ": the window menu opened";
    EXPECT_FALSE(f->SysMenuOpen) << r.Name;
    EXPECT_FALSE(f->SysMenuButton.Down) << r.Name;
    EXPECT_EQ(closes, r.Closes) << r.Name;
    EXPECT_EQ(IsWindowVisible(f->Handle()) != 0, r.Closes == 0) << r.Name;
    // Lets enough time pass that the first click of the next row is not paired with the last click
    // of this one.
    AdvanceClock(1000);
  }
}

// Switching the custom frame keeps the client size unless the form keeps its
// window size; a skin change that leaves the frame as it was changes nothing.
TEST_F(BaseFormBehaviour, FrameSwitchKeepsTheClientSize) {
  TBaseForm* f = MakeForm(100, 100, 400, 300);
  auto client = [&] { return std::make_pair(f->ClientWidth(), f->ClientHeight()); };
  auto window = [&] { return std::make_pair(f->Width(), f->Height()); };
  // Taken with the platform's frame, as the reference for both sizes after each switch below.
  const auto c0 = client(), w0 = window();
  f->SetFrameWidths(3, 30, 5, 6);
  f->SetHasSkin(true);
  EXPECT_EQ(window(), w0) << "a skin without the custom frame changes nothing";
  f->SetCustomFrame(true);
  ASSERT_TRUE(f->IsCustomFrameActive());
  EXPECT_EQ(client(), c0) << "custom frame on";
  // The client size stays, so the window must become the old client size plus the custom borders,
  // 3 + 5 across and 30 + 6 down.
  EXPECT_EQ(window().first, c0.first + 3 + 5);
  EXPECT_EQ(window().second, c0.second + 30 + 6);
  f->SetCustomFrame(false);
  EXPECT_EQ(client(), c0) << "custom frame off";
  EXPECT_EQ(window(), w0);

  f->SetKeepWindowSize(true);
  f->SetCustomFrame(true);
  EXPECT_EQ(window(), w0) << "the window size is kept instead";
  // With the window held at 400 x 300, the client area gives way to the borders and shrinks to 392
  // x 264.
  EXPECT_EQ(client(), std::make_pair(400 - 3 - 5, 300 - 30 - 6));
  f->SetKeepWindowSize(false);
  f->SetCustomFrame(false);
  // The client height is now 264, and the platform's top and bottom borders are added to that. The
  // window therefore ends up lower than w0 by the difference between the custom 36 and the
  // platform's two borders.
  EXPECT_EQ(window().second, w0.second - (30 + 6 - f->SysFrame.Top - f->SysFrame.Bottom))
      << "switched off without the keep: the client size is kept, from the custom one";

  // Maximized forms keep their place.
  TBaseForm* g = MakeFramedForm(50, 50);
  // A maximized window gets its size from the monitor, so keeping the client size must not resize
  // it here.
  ShowWindow(g->Handle(), SW_SHOWMAXIMIZED);
  Pump();
  const RECT before = WindowRect(g->Handle());
  g->SetCustomFrame(false);
  const RECT after = WindowRect(g->Handle());
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
}

// ---- the platform's caption -------------------------------------------------------

// Paints the whole frame in one colour and counts the caption repaints.
class TPaintedForm : public TBaseForm {
public:
  explicit TPaintedForm(TComponent* AOwner) : TBaseForm(AOwner) {}
  // The device context starts at the window's corner, so the rectangle covers borders and client
  // alike. The caption is read at the time of painting, which shows whether the new text was
  // already set when the repaint ran.
  void PaintFrame(HDC DC) override {
    HBRUSH b = CreateSolidBrush(RGB(0, 200, 0));
    RECT r{0, 0, Width(), Height()};
    FillRect(DC, &r, b);
    DeleteObject(b);
    PaintedText = GetWindowText(Handle());
  }
  // Replaces the inherited repaint with a count and by default paints nothing. Anything the
  // platform draws over the green therefore stays on the screen, where the test can find it.
  void RepaintFrame() override {
    ++Repaints;
    if (PaintOnRepaint) PaintFrameNow();
  }
  int Repaints = 0;
  bool PaintOnRepaint = false;
  WideString PaintedText;
};

TEST_F(BaseFormBehaviour, NewCaptionTextNeverPaintsThePlatformCaption) {
  auto* f = static_cast<TPaintedForm*>(Track(new TPaintedForm(nullptr)));
  f->ShowAnimation = false;
  f->SetBounds(100, 100, 400, 300);
  f->SetHasSkin(true);
  f->SetCustomFrame(true);
  f->SetFrameWidths(3, 30, 5, 6);
  f->SetVisible(true);
  Pump();
  HWND h = f->Handle();
  // Painted by hand, because the overridden RepaintFrame only counts at this stage.
  f->PaintFrameNow();
  const COLORREF green = RGB(0, 200, 0);
  auto captionPixels = [&] {
    // A strip inside the caption, which spans y 100 to 129 on the screen. It is 380 x 20 = 7600
    // pixels, and one pixel in another colour is enough to fail the comparison.
    std::vector<COLORREF> px = Headless()->ScreenPixels(RECT{110, 105, 490, 125});
    return static_cast<size_t>(std::count(px.begin(), px.end(), green));
  };
  const size_t all = 380 * 20;
  ASSERT_EQ(captionPixels(), all);

  ICONINFO ii;
  ii.hbmMask = CreateBitmap(16, 16, 1, 1, nullptr);
  ii.hbmColor = CreateBitmap(16, 16, 1, 32, nullptr);
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect makes its own copies of both bitmaps, so they can go as soon as the icon
  // exists.
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  struct {
    const char* Name;
    std::function<void()> Change;
  } rows[] = {
      {"text", [&] { SetWindowTextW(h, u"A new title"); }},
      {"icon", [&] { SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)); }},
  };
  for (auto& r : rows) {
    const int before = f->Repaints;
    r.Change();
    EXPECT_EQ(captionPixels(), all) << r.Name << ": the platform painted over the frame";
    // Exactly one repaint for each change: none would leave the old caption on the screen, and a
    // second would be wasted drawing.
    EXPECT_EQ(f->Repaints, before + 1) << r.Name << ": the frame is repainted";
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) << r.Name;
    EXPECT_TRUE(IsWindowVisible(h)) << r.Name;
  }
  EXPECT_EQ(GetWindowText(h), u"A new title");
  // From here on a repaint paints for real, so SetCaption runs through RepaintFrame into
  // PaintFrame, which records the text it sees.
  f->PaintOnRepaint = true;
  f->SetCaption(u"Third");
  EXPECT_EQ(f->PaintedText, u"Third") << "the repaint shows the new text";

  // The window menu's initialisation is quiet too.
  SendMessageW(h, WM_INITMENU, reinterpret_cast<WPARAM>(GetSystemMenu(h, FALSE)), 0);
  EXPECT_EQ(captionPixels(), all);

  // The platform's own handling would have shown through.
  DefWindowProcW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Platform caption"));
  // Calling DefWindowProcW directly goes around the form. The lower count proves that the green
  // strip does reveal platform painting, so the equal counts above mean something.
  EXPECT_LT(captionPixels(), all);
  // The window does not own an icon given by WM_SETICON, so it must drop the handle before the
  // icon is destroyed.
  SendMessageW(h, WM_SETICON, ICON_SMALL, 0);
  DestroyIcon(icon);
}

// Over a caption button the application's hint shows the button's hint.
TEST_F(BaseFormBehaviour, CaptionButtonsShowTheirHints) {
  TBaseForm* f = MakeFramedForm();
  f->SetHint(u"The form");
  struct {
    const char* Name;
    POINT At;  // window coordinates
    const char16_t* Text;
  } rows[] = {
      {"close button", {380, 15}, u"Close"},
      {"minimize button", {330, 15}, u"Minimize"},
      {"caption beside the buttons", {200, 15}, u"The form"},
  };
  for (auto& r : rows) {
    // Removes the hint of the previous row, so the window found below belongs to this one.
    Application->CancelHint();
    InputMouseMove(100 + r.At.x, 100 + r.At.y);
    Pump();
    // The hint appears after the application's pause; 20 ms more make sure that its timer is due.
    AdvanceClock(static_cast<DWORD>(Application->HintPause) + 20);
    Pump();
    THintWindow* h = Application->HintWindow();
    ASSERT_NE(h, nullptr) << r.Name;
    ASSERT_TRUE(h->HandleAllocated() && IsWindowVisible(h->Handle())) << r.Name;
    EXPECT_EQ(h->Text(), WideString(r.Text)) << r.Name;
  }
  Application->CancelHint();
}

// Without a skin state the system-menu button draws the form icon, copied
// once; hidden or empty buttons draw nothing.
TEST_F(BaseFormBehaviour, SystemMenuButtonDrawsTheFormIconWithoutASkin) {
  TBaseForm* f = MakeFramedForm();
  // In a 32-bit bitmap red is the third byte, hence 0x00FF0000, while in the COLORREF used for the
  // comparison it is the lowest one.
  std::vector<uint32_t> red(16 * 16, 0x00FF0000u);
  ICONINFO ii;
  ii.hbmMask = CreateBitmap(16, 16, 1, 1, nullptr);
  ii.hbmColor = CreateBitmap(16, 16, 1, 32, red.data());
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context, because a new memory context holds a monochrome bitmap and
  // would yield one without colour. The 400 x 40 pixels cover the caption strip with its buttons.
  HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 40);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 400, 40};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  struct {
    const char* Name;
    TCaptionButton* Button;
    bool Visible;
    COLORREF At;  // the pixel in the button's middle
  } rows[] = {
      {"system-menu button", &f->SysMenuButton, true, RGB(255, 0, 0)},
      {"hidden", &f->SysMenuButton, false, RGB(255, 255, 255)},
      {"other buttons draw no icon", &f->CloseButton, true, RGB(255, 255, 255)},
  };
  for (auto& r : rows) {
    // Back to white before each row, so a white pixel in a button's middle means that the button
    // drew nothing there.
    FillRect(dc, &all, white);
    r.Button->Visible = r.Visible;
    r.Button->Paint(dc);
    const RECT& b = r.Button->Bounds;
    EXPECT_EQ(GetPixel(dc, (b.left + b.right) / 2, (b.top + b.bottom) / 2), r.At) << r.Name;
    // The first two rows share a button, and the checks after the loop paint it again, so it must
    // not stay hidden.
    r.Button->Visible = true;
  }
  ASSERT_NE(f->SysMenuButton.Icon, nullptr);
  EXPECT_NE(f->SysMenuButton.Icon, icon) << "a copy of its own";
  // Painting again must keep this handle. A new one would mean that the icon is copied on each
  // paint.
  const HICON copy = f->SysMenuButton.Icon;
  f->SysMenuButton.Paint(dc);
  EXPECT_EQ(f->SysMenuButton.Icon, copy) << "copied once";
  f->SysMenuButton.FreeIcon();
  EXPECT_EQ(f->SysMenuButton.Icon, nullptr);
  DeleteObject(white);
  // A bitmap cannot be deleted while it is selected into a context, so the original one goes back
  // in first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, 0);
  DestroyIcon(icon);
}

// Printing draws the custom frame and the client into the caller's DC, also
// for a hidden, alpha-blended form, and leaves the window as it was.
TEST_F(BaseFormBehaviour, PrintDrawsTheCustomFrameAndTheClient) {
  auto* f = static_cast<TPaintedForm*>(Track(new TPaintedForm(nullptr)));
  f->ShowAnimation = false;
  f->SetBounds(100, 100, 400, 300);
  f->SetColor(clBlue);
  f->SetHasSkin(true);
  f->SetCustomFrame(true);
  f->SetFrameWidths(3, 30, 5, 6);
  f->SetVisible(true);
  Pump();
  f->SetAlphaBlend(true);
  // A value other than 255 makes a change of the blending noticeable when it is read back at the
  // end.
  f->SetAlphaBlendValue(200);
  f->SetVisible(false);
  HWND h = f->Handle();
  ASSERT_TRUE(f->IsCustomFrameActive());

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 300);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 400, 300};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  // White stands for untouched: printing the client alone must leave the caption white, and
  // printing the frame alone must leave the client white even though PaintFrame fills the whole
  // window.
  struct {
    const char* Name;
    LPARAM Flags;
    COLORREF Frame, Client;
  } rows[] = {
      {"frame and client", PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CLIENT, RGB(0, 200, 0), RGB(0, 0, 255)},
      {"client only", PRF_ERASEBKGND | PRF_CLIENT, RGB(255, 255, 255), RGB(0, 0, 255)},
      {"frame only", PRF_NONCLIENT, RGB(0, 200, 0), RGB(255, 255, 255)},
  };
  for (auto& r : rows) {
    FillRect(dc, &all, white);
    EXPECT_EQ(SendMessageW(h, WM_PRINT, reinterpret_cast<WPARAM>(dc), r.Flags), 1) << r.Name;
    EXPECT_EQ(GetPixel(dc, 200, 10), r.Frame) << r.Name << ": caption";
    EXPECT_EQ(GetPixel(dc, 1, 150), r.Frame) << r.Name << ": left border";
    // With borders of 3 and 30 pixels this is the corner where frame and client meet, so a client
    // printed one pixel off would show here.
    EXPECT_EQ(GetPixel(dc, 3, 30), r.Client) << r.Name << ": first client pixel";
    EXPECT_EQ(GetPixel(dc, 200, 150), r.Client) << r.Name;
  }
  EXPECT_FALSE(IsWindowVisible(h)) << "still hidden";
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED) << "still layered";
  BYTE alpha = 0;
  DWORD lwa = 0;
  // Reads the blending back, since printing a layered window must not leave it opaque or without
  // its attributes.
  ASSERT_TRUE(GetLayeredWindowAttributes(h, nullptr, &alpha, &lwa));
  EXPECT_EQ(alpha, 200);
  DeleteObject(white);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

}  // namespace

// Without a skin state the system-menu button never paints empty: the
// form's icon, else the application's, else the system's.
TEST_F(BaseFormBehaviour, FormIconFallsBackToTheApplicationsThenTheSystems) {
  TBaseForm* f = MakeFramedForm();
  // A shared system icon, which is not destroyed here. Because it is shared, its handle can be
  // compared directly with the result of GetFormIcon.
  const HICON system = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION));
  ASSERT_NE(system, nullptr);
  // The fallback to the system is reached only while the application has no icon, so an icon left
  // there by another test has to show up here.
  ASSERT_EQ(Application->Icon()->Handle(), nullptr);
  EXPECT_EQ(GetFormIcon(f), system);
  // A null form is allowed and passes straight on to the fallbacks.
  EXPECT_EQ(GetFormIcon(nullptr), system);
  // The system's icon paints: the middle of the button is not the background.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 40);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 400, 40};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Drops any copy the button already holds, so the following Paint has to fetch the icon again.
  f->SysMenuButton.FreeIcon();
  f->SysMenuButton.Paint(dc);
  const RECT& b = f->SysMenuButton.Bounds;
  int drawn = 0;
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x) drawn += GetPixel(dc, x, y) != RGB(255, 255, 255);
  EXPECT_GT(drawn, 20) << "the system's application icon (frame and title bar)";
  // A new form icon replaces the copy the button keeps.
  const HICON red = CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_HAND)));
  SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(red));
  // Setting an icon discards the button's copy at once, and the next Paint makes the new one.
  // Without that the button would go on showing the old icon.
  EXPECT_EQ(f->SysMenuButton.Icon, nullptr);
  f->SysMenuButton.Paint(dc);
  // Sampled 3 pixels in from the left side at half height. The check allows a range of reds and
  // does not insist on one exact shade.
  COLORREF c = GetPixel(dc, b.left + 3, (b.top + b.bottom) / 2);
  EXPECT_TRUE(GetRValue(c) > 150 && GetGValue(c) < 100) << std::hex << c;
  SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, 0);
  DestroyIcon(red);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);

  TIcon app;
  app.SetHandle(CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_QUESTION))));
  Application->SetIcon(&app);
  ASSERT_NE(Application->Icon()->Handle(), nullptr);
  EXPECT_EQ(GetFormIcon(f), Application->Icon()->Handle());
  const HICON big = CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_HAND)));
  const HICON small = CopyIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_ASTERISK)));
  // Set while the application has an icon too, so this shows that the form's big icon comes before
  // the application's. The small icon set next in turn comes before the big one.
  SendMessageW(f->Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  EXPECT_EQ(GetFormIcon(f), big);
  SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  EXPECT_EQ(GetFormIcon(f), small);
  SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, 0);
  SendMessageW(f->Handle(), WM_SETICON, ICON_BIG, 0);
  DestroyIcon(big);
  DestroyIcon(small);
  TIcon none;
  // Takes the icon off the application object, which outlives this test, and shows that an empty
  // one leads back to the system's icon.
  Application->SetIcon(&none);
  EXPECT_EQ(GetFormIcon(f), system);
}
