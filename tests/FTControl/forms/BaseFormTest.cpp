// The form base on the headless screen: hit codes of the custom frame through
// WM_NCHITTEST, the client area inside custom frame widths, a caption-button
// click closing the form, Alt+Space opening the window menu at (12, 26), and a
// modal dialog disabling only its owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FTControl/FormBase.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/headless/Headless.h"

using namespace fotwin;

namespace {

// The application object is not kept here: the tests and TearDown reach it through the global
// Application, so it has to exist before a form is made and outlive the forms of every test.
class TFormsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    Headless();
    new TApplication(nullptr);
  }
  void TearDown() override { delete Application; }
};
// Registered during static initialization, so it is in place before the test run starts.
// googletest takes ownership of the environment, so nothing here may delete gEnv.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new TFormsEnvironment);

// Handles what is queued and returns once the queue is empty, where GetMessage would block.
// Injected input and posted messages take effect on a form only when a test calls this.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Runs each test on the virtual clock and owns the forms listed in Forms. A test that puts a form
// there must not delete it as well.
class BaseForm : public ::testing::Test {
protected:
  void SetUp() override {
    Headless();
    SetVirtualClock(true);
    SetClockAutoAdvance(true);
  }
  void TearDown() override {
    // Cleared before the deletions, so the application does not keep pointing at a form that is
    // about to go.
    Application->SetMainForm(nullptr);
    // Newest first, because a later form's window can be owned by an earlier one, as the modal
    // dialog is, and destroying an owner window takes its owned windows with it.
    for (auto it = Forms.rbegin(); it != Forms.rend(); ++it) delete *it;
    // Drains what the deletions left in the queue, so the next test does not receive it.
    Pump();
    // A test that stopped between a press and its release could leave the mouse captured.
    ReleaseCapture();
    SetVirtualClock(false);
  }
  // Gives a visible, skinned 400 by 300 form. The frame widths are left 3, top 30, right 5 and
  // bottom 6, all different, so that two swapped sides show up in a test.
  TBaseForm* MakeForm(int X = 100, int Y = 100) {
    auto* f = new TBaseForm(nullptr);
    Forms.push_back(f);
    f->SetBounds(X, Y, 400, 300);
    f->SetHasSkin(true);
    f->SetCustomFrame(true);
    f->SetFrameWidths(3, 30, 5, 6);
    // Window coordinates, not client ones: the buttons lie within the 30 pixel top frame. They
    // touch at x 345 and 370 without overlapping.
    f->CloseButton.Bounds = RECT{370, 6, 395, 26};
    f->MinimizeButton.Bounds = RECT{320, 6, 345, 26};
    f->MaximizeButton.Bounds = RECT{345, 6, 370, 26};
    f->SetVisible(true);
    Pump();
    return f;
  }
  std::vector<TBaseForm*> Forms;
};

TEST_F(BaseForm, HitCodesAndClientAreaOfTheCustomFrame) {
  TBaseForm* f = MakeForm();
  HWND h = f->Handle();
  ASSERT_TRUE(f->IsCustomFrameActive());
  // Points relative to the window. The right frame starts at 400 - 5 = 395 and the bottom one at
  // 300 - 6 = 294, so (397, 298) lies in both and is a corner, while (5, 298) is past the 3 pixel
  // left frame and counts as bottom alone. (380, 15) is on the close button, which answers
  // HTOBJECT.
  struct {
    int X, Y;
    LRESULT Code;
  } rows[] = {{397, 298, HTBOTTOMRIGHT}, {5, 298, HTBOTTOM},  {2, 298, HTBOTTOMLEFT}, {200, 15, HTCAPTION},
              {380, 15, HTOBJECT},       {20, 15, HTSYSMENU}, {2, 150, HTLEFT},       {200, 150, HTCLIENT}};
  // WM_NCHITTEST carries screen coordinates, hence the form's position of 100 added to both.
  for (auto& r : rows)
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELONG(100 + r.X, 100 + r.Y)), r.Code) << r.X << "," << r.Y;
  RECT cr;
  GetClientRect(h, &cr);
  POINT o{0, 0};
  // The client origin shows the left and top widths, 100 + 3 and 100 + 30; the client size below
  // shows both pairs together, 392 by 264.
  ClientToScreen(h, &o);
  EXPECT_EQ(o.x, 103);
  EXPECT_EQ(o.y, 130);
  EXPECT_EQ(cr.right, 400 - 3 - 5);
  EXPECT_EQ(cr.bottom, 300 - 30 - 6);

  // Without the skin the system's frame and answers come back.
  f->SetHasSkin(false);
  EXPECT_FALSE(f->IsCustomFrameActive());
  // The same point as the close button above, so the different answer comes from the skin being
  // off.
  EXPECT_NE(SendMessageW(h, WM_NCHITTEST, 0, MAKELONG(100 + 380, 100 + 15)), HTOBJECT);
}

TEST_F(BaseForm, CloseButtonClickGoesThroughTheCloseCommand) {
  TBaseForm* f = MakeForm();
  int closes = 0;
  std::vector<WPARAM> commands;
  // The close action is left as it came in; with that default the form hides rather than being
  // destroyed, so its handle can still be queried at the end.
  f->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  std::vector<std::string> buttonEvents;
  f->CloseButton.OnMouseDown = [&](TObject* S, TMouseButton, TShiftState, int X, int Y) {
    EXPECT_EQ(S, f);
    buttonEvents.push_back("down " + std::to_string(X) + "," + std::to_string(Y));
  };
  f->CloseButton.OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int X, int Y) {
    buttonEvents.push_back("up " + std::to_string(X) + "," + std::to_string(Y));
  };
  // Wraps the window procedure to record system commands and then passes each message on, so the
  // form behaves as usual.
  auto inner = f->WindowProc;
  f->WindowProc = [&](TMessage& M) {
    // Windows uses the low four bits of the WM_SYSCOMMAND parameter internally, so they are masked
    // off before the comparison with SC_CLOSE.
    if (M.Msg == WM_SYSCOMMAND) commands.push_back(M.WParam & 0xFFF0);
    inner(M);
  };
  // A press on another button and a release on this one is no click.
  InputMouseMove(100 + 330, 100 + 15);
  // Pressed at x 330, on the minimize button, and released at 380, on the close button.
  InputMouseButton(0, true);
  InputMouseMove(100 + 380, 100 + 15);
  InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(closes, 0);
  InputMouseMove(100 + 380, 100 + 15);
  Pump();
  EXPECT_TRUE(f->CloseButton.Hot);
  InputMouseButton(0, true);
  Pump();
  EXPECT_TRUE(f->CloseButton.Down);
  InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(commands, std::vector<WPARAM>{SC_CLOSE});
  // One pair only, from the second click. In client coordinates the point would be (377, -15).
  EXPECT_EQ(buttonEvents, (std::vector<std::string>{"down 380,15", "up 380,15"}))
      << "the release elsewhere fired nothing; window coordinates";
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(f->CloseButton.Down);
  EXPECT_FALSE(IsWindowVisible(f->Handle())) << "a closed form hides";
  // The wrapper refers to locals of this test, while the form lives until TearDown and still gets
  // messages there, so the original procedure has to go back first.
  f->WindowProc = inner;
}

TEST_F(BaseForm, AltSpaceOpensTheWindowMenuAtTheIcon) {
  TBaseForm* f = MakeForm(150, 120);
  SetForegroundWindow(f->Handle());
  SetFocus(f->Handle());
  // Static because the timer callback is a plain function pointer and its lambda cannot capture.
  // The flag is reset below so that a repeated run does not start with the last result.
  static RECT menuRect{};
  static bool seen = false;
  seen = false;
  // An open menu runs its own message loop, so Pump does not return until the menu closes. The
  // timer fires inside that loop, notes the menu's rectangle and ends the menu; without it the
  // test would hang.
  SetTimer(f->Handle(), 77, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    // #32768 is the system's window class for menus.
    HWND m = FindWindowW(u"#32768", nullptr);
    if (m && IsWindowVisible(m)) {
      GetWindowRect(m, &menuRect);
      seen = true;
      EndMenu();
    }
  });
  InputKey(VK_MENU, true);
  InputKey(VK_SPACE, true);
  InputKey(VK_SPACE, false);
  InputKey(VK_MENU, false);
  Pump();
  KillTimer(f->Handle(), 77);
  ASSERT_TRUE(seen) << "the window menu opened";
  EXPECT_EQ(menuRect.left, 150 + 12);
  EXPECT_EQ(menuRect.top, 120 + 26);
  // With FALSE, GetSystemMenu returns the window's current menu instead of resetting it to the
  // default.
  EXPECT_EQ(f->SystemMenu, GetSystemMenu(f->Handle(), FALSE));
}

TEST_F(BaseForm, ModalDialogDisablesOnlyItsOwner) {
  TBaseForm* owner = MakeForm(50, 50);
  TBaseForm* other = MakeForm(500, 50);
  auto* dlg = new TBaseForm(nullptr);
  Forms.push_back(dlg);
  dlg->SetBounds(100, 100, 200, 150);
  // Explicit mode makes the given popup parent the owner, which is what separates the two other
  // forms in this test.
  dlg->SetPopupMode(pmExplicit);
  dlg->SetPopupParent(owner);
  // Both start with the opposite of the expected value, so a callback that never ran would not
  // pass for a result.
  static bool ownerEnabled = true, otherEnabled = false;
  static TBaseForm* d;
  static HWND o, x;
  d = dlg, o = owner->Handle(), x = other->Handle();
  dlg->OnShow = [](TObject*) {
    // ShowModal blocks, so the state has to be sampled from within its loop. The timer has no
    // window and its id is chosen by the system; the callback gets that id and kills the timer at
    // once, making it one-shot. Setting the modal result then ends the loop.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR Id, DWORD) {
      KillTimer(nullptr, Id);
      ownerEnabled = IsWindowEnabled(o);
      otherEnabled = IsWindowEnabled(x);
      d->SetModalResult(mrOk);
    });
  };
  EXPECT_EQ(dlg->ShowModal(), mrOk);
  EXPECT_FALSE(ownerEnabled);
  EXPECT_TRUE(otherEnabled);
  // Checked after ShowModal has returned, since the owner must not stay disabled once the dialog
  // is gone.
  EXPECT_TRUE(IsWindowEnabled(owner->Handle())) << "the owner is enabled again";
}

}  // namespace

namespace {

TEST_F(BaseForm, EdgeSnappingWhileMovedAndTheMaximizedPlace) {
  TBaseForm* f = MakeForm(100, 100);
  const TScreenProfile p = GetScreenProfile();
  f->EdgeAutoHide = true;
  // Moved to 5 pixels from the right edge: snaps flush and docks right.
  SetWindowPos(f->Handle(), nullptr, p.Width - 400 - 5, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(f->Left(), p.Width - 400);
  EXPECT_EQ(f->DockedEdge, deRight);
  // Near the bottom, where the taskbar is: no docking there.
  SetWindowPos(f->Handle(), nullptr, 300, p.Height - 300 - 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(f->Top(), p.Height - 300 - 3);
  EXPECT_EQ(f->DockedEdge, deRight) << "no new edge, the last one stays until the user moves it";
  // WM_MOVING is what a user's drag sends; SetWindowPos alone does not clear the docked edge.
  SendMessageW(f->Handle(), WM_MOVING, 0, 0);
  EXPECT_EQ(f->DockedEdge, deNone);
  // A move that also sizes does not snap.
  SetWindowPos(f->Handle(), nullptr, 4, 200, 300, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(f->Left(), 4);
  // Switched off so that snapping plays no part in the maximize and restore checks.
  f->EdgeAutoHide = false;

  // Maximized: the work area filled, the border outside the screen.
  RECT normal;
  GetWindowRect(f->Handle(), &normal);
  f->MaximizeWindow();
  Pump();
  EXPECT_TRUE(IsZoomed(f->Handle()));
  RECT wr;
  GetWindowRect(f->Handle(), &wr);
  // The window is larger than the work area by BorderX on the left and right and BorderY at the
  // top and bottom, which pushes the border out of view.
  EXPECT_EQ(wr.left, p.WorkArea.left - f->BorderX);
  EXPECT_EQ(wr.top, p.WorkArea.top - f->BorderY);
  EXPECT_EQ(wr.right, p.WorkArea.right + f->BorderX);
  EXPECT_EQ(wr.bottom, p.WorkArea.bottom + f->BorderY);
  EXPECT_GT(f->BorderX, 0);
  // and back where it was
  f->RestoreWindow();
  Pump();
  EXPECT_FALSE(IsZoomed(f->Handle()));
  GetWindowRect(f->Handle(), &wr);
  EXPECT_EQ(wr, normal);
}

}  // namespace

namespace {

bool HasTaskbarButton(HWND H) {
  auto b = TaskbarButtons();
  return std::find(b.begin(), b.end(), H) != b.end();
}
// For a top-level window this slot holds the owner, not a parent, despite the constant's name.
HWND OwnerOf(HWND H) { return reinterpret_cast<HWND>(GetWindowLongPtrW(H, GWLP_HWNDPARENT)); }

// Follows one window through both changes of the property. The handle is read once and stays in
// use, so the switch has to restyle the existing window rather than recreate it.
TEST_F(BaseForm, TaskbarButtonFollowsShowInTaskBar) {
  TBaseForm* main = MakeForm();
  Application->SetMainForm(main);
  TBaseForm* f = MakeForm();
  HWND h = f->Handle();
  // Owned by the main form, standing for the application window.
  EXPECT_EQ(OwnerOf(h), main->Handle());
  EXPECT_FALSE(HasTaskbarButton(h));

  f->SetShowInTaskBar(true);
  EXPECT_TRUE(HasTaskbarButton(h)) << "a visible form gets its button at once";
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(OwnerOf(h), GetDesktopWindow());

  f->SetShowInTaskBar(false);
  EXPECT_FALSE(HasTaskbarButton(h));
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  // Taking the button away has to bring the main form back as owner, not leave the desktop there.
  EXPECT_EQ(OwnerOf(h), main->Handle());

  // A hidden form only changes its style and owner.
  f->SetVisible(false);
  f->SetShowInTaskBar(true);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(OwnerOf(h), GetDesktopWindow());
  EXPECT_FALSE(HasTaskbarButton(h));
  Application->SetMainForm(nullptr);
}

TEST_F(BaseForm, OwnerAtWindowCreation) {
  TBaseForm* main = MakeForm();
  TBaseForm* other = MakeForm(200, 200);
  Application->SetMainForm(main);

  // Created with a taskbar button: owned by the desktop.
  auto* tb = new TBaseForm(nullptr);
  Forms.push_back(tb);
  // Set before the form is shown, so the window is created with the button instead of being
  // changed afterwards.
  tb->SetShowInTaskBar(true);
  tb->SetBounds(50, 50, 200, 100);
  tb->SetVisible(true);
  EXPECT_EQ(OwnerOf(tb->Handle()), GetDesktopWindow());
  EXPECT_TRUE(HasTaskbarButton(tb->Handle()));

  // The rows go from one source of the owner to a stronger one: an owner form beats the main form,
  // and an explicit window beats both.
  struct {
    const char* Name;
    TComponent* OwnerComponent;
    bool PopupToOwner;
    HWND Explicit;
    HWND Expected;
  } rows[] = {
      {"owner form", other, true, nullptr, other->Handle()},
      {"main form without an owner form", nullptr, true, nullptr, main->Handle()},
      {"explicit owner wins", other, true, tb->Handle(), tb->Handle()},
  };
  for (auto& r : rows) {
    // Kept out of Forms because the loop deletes the form itself; listing it too would delete it
    // twice.
    auto* f = new TBaseForm(r.OwnerComponent);
    f->PopupToOwner = r.PopupToOwner;
    f->SetOwnerWindow(r.Explicit);
    f->SetBounds(10, 10, 100, 100);
    f->SetVisible(true);
    EXPECT_EQ(OwnerOf(f->Handle()), r.Expected) << r.Name;
    EXPECT_FALSE(HasTaskbarButton(f->Handle())) << r.Name;
    delete f;
  }

  // A new explicit owner recreates the window under it.
  auto* f = new TBaseForm(nullptr);
  Forms.push_back(f);
  f->SetBounds(10, 10, 100, 100);
  f->SetVisible(true);
  EXPECT_EQ(OwnerOf(f->Handle()), main->Handle());
  // Recreation gives the form a new window, so Handle() is asked again after this instead of
  // reusing a saved handle.
  f->SetOwnerWindow(other->Handle());
  EXPECT_EQ(OwnerOf(f->Handle()), other->Handle());
  EXPECT_TRUE(IsWindowVisible(f->Handle()));

  // A taskbar button wins over an explicit owner.
  f->SetShowInTaskBar(true);
  f->SetOwnerWindow(tb->Handle());
  EXPECT_EQ(OwnerOf(f->Handle()), GetDesktopWindow());
  Application->SetMainForm(nullptr);
}

}  // namespace

namespace {

// Mode 1 adds AW_HIDE and mode 2 AW_ACTIVATE, while mode 0 adds neither. Effect 0 blends and
// effect 1 slides, with directions 1 to 4 as right, left, down and up: mode 1, effect 1, direction
// 4 gives hide, slide and vertical negative.
TEST(AnimateFlagsTable, ModeEffectAndDirection) {
  struct {
    int Mode;
    uint8_t Effect, Direction;
    DWORD Flags;
  } rows[] = {
      {0, 0, 0, AW_BLEND | AW_CENTER},
      {1, 1, 1, AW_HIDE | AW_SLIDE | AW_HOR_POSITIVE},
      {2, 1, 2, AW_ACTIVATE | AW_SLIDE | AW_HOR_NEGATIVE},
      {2, 1, 3, AW_ACTIVATE | AW_SLIDE | AW_VER_POSITIVE},
      {1, 1, 4, AW_HIDE | AW_SLIDE | AW_VER_NEGATIVE},
  };
  for (auto& r : rows) EXPECT_EQ(AnimateFlags(r.Mode, r.Effect, r.Direction), r.Flags) << r.Mode << r.Effect << r.Direction;
}

// Showing and hiding take the animation's time on the clock; the switches
// that turn it off make both instant.
TEST_F(BaseForm, ShowAndHideAnimate) {
  // Each of the last three rows changes one switch against the blend row, so a failure points to
  // that switch.
  struct {
    const char* Name;
    bool ShowAnimation, NoShowAnimation, AlphaBlend;
    uint8_t Effect;
    bool Animates;
  } rows[] = {
      {"blend", true, false, false, 0, true},
      {"slide", true, false, false, 1, true},
      {"animation off", false, false, false, 0, false},
      {"no show animation", true, true, false, 0, false},
      {"alpha blended", true, false, true, 0, false},
  };
  for (auto& r : rows) {
    auto* f = new TBaseForm(nullptr);
    Forms.push_back(f);
    f->SetBounds(100, 100, 300, 200);
    f->ShowAnimation = r.ShowAnimation;
    f->NoShowAnimation = r.NoShowAnimation;
    f->SetAlphaBlend(r.AlphaBlend);
    f->AnimationTime = 250;
    f->SetShowEffect(r.Effect);
    f->SetShowDirection(3);
    // Measured on the virtual clock, so the duration does not depend on the speed of the machine.
    uint64_t t0 = GetTickCount64();
    f->SetVisible(true);
    const uint64_t shown = GetTickCount64() - t0;
    EXPECT_TRUE(IsWindowVisible(f->Handle())) << r.Name;
    EXPECT_FALSE(f->Sliding) << r.Name;
    // An alpha blended form needs WS_EX_LAYERED for itself, so only the other rows can check that
    // the animation removed it.
    if (!r.AlphaBlend) {
      EXPECT_FALSE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED) << r.Name << ": blend left the style";
    }
    t0 = GetTickCount64();
    f->SetVisible(false);
    const uint64_t hidden = GetTickCount64() - t0;
    EXPECT_FALSE(IsWindowVisible(f->Handle())) << r.Name;
    if (r.Animates) {
      EXPECT_GE(shown, 250u) << r.Name;
      EXPECT_GE(hidden, 250u) << r.Name;
    } else {
      EXPECT_LT(shown, 250u) << r.Name;
      EXPECT_LT(hidden, 250u) << r.Name;
    }
  }
}

// From Windows 6.0 on, and for borderless forms, loading switches the
// animation off.
TEST_F(BaseForm, LoadingKeepsTheAnimationOnlyOnOlderSystemsWithABorder) {
  // The version is shared by the whole process, so it is saved here and put back after the rows
  // for the tests that follow.
  const TSystemVersion saved = SystemVersion();
  struct {
    DWORD Major, Minor;
    TBorderStyle Border;
    bool Kept;
  } rows[] = {{5, 1, bsSizeable, true}, {5, 1, bsNone, false}, {6, 0, bsSizeable, false}, {6, 1, bsDialog, false}};
  for (auto& r : rows) {
    TSystemVersion v = saved;
    v.Major = r.Major, v.Minor = r.Minor;
    SetSystemVersion(v);
    auto* f = new TBaseForm(nullptr);
    Forms.push_back(f);
    f->SetBorderStyle(r.Border);
    // Puts the form in the loading state that Loaded then ends, the order a form read from a
    // resource goes through.
    f->BeginLoading();
    static_cast<TComponent*>(f)->Loaded();
    EXPECT_EQ(f->ShowAnimation, r.Kept) << r.Major << "." << r.Minor << " border " << r.Border;
  }
  SetSystemVersion(saved);
}

}  // namespace

namespace {

// Adds a hint window to the form fixture and keeps the two tooltip settings, which are
// system-wide, so that tests may change them freely.
class HintWindow : public BaseForm {
protected:
  void SetUp() override {
    BaseForm::SetUp();
    SystemParametersInfoW(SPI_GETTOOLTIPANIMATION, 0, &SavedAnim, 0);
    SystemParametersInfoW(SPI_GETTOOLTIPFADE, 0, &SavedFade, 0);
    Hint = new TZNHintWindow(nullptr);
  }
  void TearDown() override {
    delete Hint;
    // The set calls take the value in the pointer argument itself, not through it, so 1 means on
    // and null means off. The get calls in SetUp do write through a pointer.
    SystemParametersInfoW(SPI_SETTOOLTIPANIMATION, 0, SavedAnim ? reinterpret_cast<void*>(1) : nullptr, 0);
    SystemParametersInfoW(SPI_SETTOOLTIPFADE, 0, SavedFade ? reinterpret_cast<void*>(1) : nullptr, 0);
    BaseForm::TearDown();
  }
  // Virtual milliseconds the activation took.
  uint64_t Activate(const TRect& R, const WideString& Text) {
    const uint64_t t0 = GetTickCount64();
    Hint->ActivateHint(R, Text);
    return GetTickCount64() - t0;
  }
  // Goes straight to the window, which is how the hint learns when it was last taken away.
  void Hide() { ShowWindow(Hint->Handle(), SW_HIDE); }
  BOOL SavedAnim = FALSE, SavedFade = FALSE;
  TZNHintWindow* Hint = nullptr;
};

TEST_F(HintWindow, AnimatesUnlessHintsFollowQuickly) {
  // The quick follow-up differs from the fade row in its pause, 100 ms against 1000. A null text
  // stands for the 100 character one, built below.
  struct {
    const char* Name;
    bool Animation, Fade;
    const char16_t* Text;
    DWORD Pause;  // virtual ms since the last hint went
    bool Animates;
  } rows[] = {
      {"fade", true, true, u"first", 1000, true},
      {"slide", true, false, u"second", 1000, true},
      {"quick follow-up", true, true, u"third", 100, false},
      {"long text", true, true, nullptr, 1000, false},
      {"tooltip animation off", false, true, u"fifth", 1000, false},
  };
  const WideString longText(100, u'x');
  for (auto& r : rows) {
    SystemParametersInfoW(SPI_SETTOOLTIPANIMATION, 0, r.Animation ? reinterpret_cast<void*>(1) : nullptr, 0);
    SystemParametersInfoW(SPI_SETTOOLTIPFADE, 0, r.Fade ? reinterpret_cast<void*>(1) : nullptr, 0);
    // In the first row the window does not exist yet, and asking for its handle would create it.
    // Hiding comes before the clock moves, so the pause counts from the moment the hint went.
    if (Hint->HandleAllocated()) Hide();
    AdvanceClock(r.Pause);
    const uint64_t took = Activate(TRect(100, 100, 200, 120), r.Text ? WideString(r.Text) : longText);
    EXPECT_TRUE(IsWindowVisible(Hint->Handle())) << r.Name;
    EXPECT_FALSE(Hint->Activating) << r.Name;
    if (r.Animates) {
      EXPECT_GE(took, 100u) << r.Name;
    } else {
      EXPECT_LT(took, 100u) << r.Name;
    }
  }
}

TEST_F(HintWindow, PlacedInsideTheDesktopAndSizedToItsText) {
  const TScreenProfile p = GetScreenProfile();
  SystemParametersInfoW(SPI_SETTOOLTIPANIMATION, 0, nullptr, 0);
  Activate(TRect(100, 100, 200, 120), u"hint");
  RECT wr;
  GetWindowRect(Hint->Handle(), &wr);
  EXPECT_EQ(wr.top, 100);
  // The rectangle passed in ends at 120.
  EXPECT_EQ(wr.bottom, 124) << "four pixels more at the bottom";
  EXPECT_TRUE(GetWindowLongPtrW(Hint->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  // A hint must not take the activation from the window the user is working in.
  EXPECT_EQ(GetActiveWindow() == Hint->Handle(), false);

  // Past the bottom right corner: pulled back inside the desktop.
  Hide();
  // The rectangle is 100 by 20 and grows to a height of 24. It is moved, not clipped: the left
  // side goes from Width - 50 to Width - 100, and the size checks below hold the full width.
  Activate(TRect(p.Width - 50, p.Height - 10, p.Width + 50, p.Height + 10), u"corner");
  GetWindowRect(Hint->Handle(), &wr);
  EXPECT_EQ(wr.right, p.Width);
  EXPECT_EQ(wr.bottom, p.Height);
  EXPECT_EQ(wr.right - wr.left, 100);
  EXPECT_EQ(wr.bottom - wr.top, 24);

  // A text change outside an activation sizes the window to the text.
  Hint->SetCaption(u"a longer hint text");
  HDC dc = GetDC(nullptr);
  // The expected size is measured with the default GUI font, all 18 characters of it, then 6
  // pixels are added across and 4 down.
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  GetTextExtentPoint32W(dc, u"a longer hint text", 18, &sz);
  // The old font goes back before the release, since a shared screen context must not keep a
  // changed selection.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(Hint->Width(), sz.cx + 6);
  EXPECT_EQ(Hint->Height(), sz.cy + 4);
}

// Clicks, keys and commands hide the hint, in the client area and on the frame alike. Mouse moves,
// painting and timers must not, or the hint would vanish by itself.
TEST(ZNHintWindow, WhichMessagesHideTheHint) {
  struct {
    UINT Msg;
    bool Hides;
  } rows[] = {{WM_NCMOUSEMOVE, false},     {WM_NCLBUTTONDOWN, true}, {WM_NCXBUTTONDBLCLK, true}, {WM_NCRBUTTONUP, true},
              {WM_MOUSEMOVE, false},       {WM_LBUTTONDOWN, true},   {WM_KEYDOWN, true},         {WM_COMMAND, true},
              {WM_PAINT, false},           {WM_TIMER, false}};
  for (auto& r : rows) {
    MSG m{};
    m.message = r.Msg;
    EXPECT_EQ(TZNHintWindow::IsHintMsg(m), r.Hides) << std::hex << r.Msg;
  }
  // Forms install the class for the application's hints.
  delete new TBaseForm(nullptr);
  ASSERT_TRUE(static_cast<bool>(Application->HintWindowClass));
  // The stored class works as a factory, and the caller owns the window it returns.
  THintWindow* h = Application->HintWindowClass(nullptr);
  EXPECT_NE(dynamic_cast<TZNHintWindow*>(h), nullptr);
  delete h;
}

}  // namespace
