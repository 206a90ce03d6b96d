// The form base's frame painting on the headless screen: WM_NCPAINT paints
// only its update region, the window region clips the frame, the buffered
// path keeps the client area out through its mask (also on systems without
// masks), caption buttons repaint only their own rectangle, activation
// during a show keeps the platform's frame off the custom one, the step run
// once the form is built, and caption-button hints without a form hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FTControl/FormBase.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/headless/Headless.h"

using namespace fotwin;

namespace {

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

constexpr COLORREF kGreen = RGB(0, 200, 0), kBlue = RGB(0, 0, 230), kRed = RGB(230, 0, 0);

// Paints the whole window in one colour as its frame.
class TColourForm : public TBaseForm {
public:
  explicit TColourForm(TComponent* AOwner) : TBaseForm(AOwner) {}
  void PaintFrame(HDC DC) override {
    HBRUSH b = CreateSolidBrush(ByActivation ? (Active ? kGreen : kBlue) : Colour);
    RECT r{0, 0, Width(), Height()};
    FillRect(DC, &r, b);
    DeleteObject(b);
    ++Paints;
    if (ThrowInPaint) throw Exception(u"missing graphic");
  }
  void ApplyWindowRegion(bool Redraw) override {
    ++RegionCalls;
    // Called between the platform's activation handling and ours.
    if (InShowingChanged && RegionProbe) {
      RegionProbe = false;
      RegionProbed = Headless()->ScreenPixel(Left() + 200, Top() + 10);
    }
    if (Region.right > Region.left && HandleAllocated())
      SetWindowRgn(Handle(), CreateRectRgnIndirect(&Region), Redraw);
  }
  void LoadSkin() override {
    ++LoadSkinCalls;
    if (FailLoad) throw Exception(u"broken skin");
    TBaseForm::LoadSkin();
  }
  // The caption pixel as the first WM_NCPAINT after Probe finds it: what
  // the messages before it left on the screen.
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_NCPAINT && Probe) {
      Probe = false;
      Probed = Headless()->ScreenPixel(Left() + 200, Top() + 10);
    }
    TBaseForm::WndProc(M);
  }
  bool Probe = false, RegionProbe = false;
  COLORREF Probed = 0, RegionProbed = 0;
  COLORREF Colour = kGreen;
  bool ByActivation = false;  // green while active, blue while not
  RECT Region{};  // the window region (window coordinates), none when empty
  int Paints = 0, RegionCalls = 0, LoadSkinCalls = 0;
  bool FailLoad = false, ThrowInPaint = false;
};

class FramePaint : public ::testing::Test {
protected:
  void SetUp() override {
    Headless();
    SavedVersion = SystemVersion();
    SetVirtualClock(true);
    SetClockAutoAdvance(true);
    InputMouseMove(5, 5);
  }
  void TearDown() override {
    Application->CancelHint();
    for (auto it = Forms.rbegin(); it != Forms.rend(); ++it) delete *it;
    Pump();
    Application->OnException = nullptr;
    SetSystemVersion(SavedVersion);
    SetVirtualClock(false);
  }
  TColourForm* Track(TColourForm* F) {
    Forms.push_back(F);
    return F;
  }
  // A 400 x 300 form at 100, 100 with the custom frame (3, 30, 5, 6), not
  // shown yet.
  TColourForm* MakeForm() {
    auto* f = Track(new TColourForm(nullptr));
    f->ShowAnimation = false;
    f->SetBounds(100, 100, 400, 300);
    f->SetHasSkin(true);
    f->SetCustomFrame(true);
    f->SetFrameWidths(3, 30, 5, 6);
    f->MinimizeButton.Bounds = RECT{320, 6, 345, 26};
    f->CloseButton.Bounds = RECT{370, 6, 395, 26};
    return f;
  }
  TColourForm* ShowForm() {
    TColourForm* f = MakeForm();
    f->SetVisible(true);
    Pump();
    return f;
  }
  // Window point of F on the screen.
  COLORREF At(TBaseForm* F, int X, int Y) { return Headless()->ScreenPixel(F->Left() + X, F->Top() + Y); }
  // Fills the client area through a client DC.
  void FillClient(TBaseForm* F, COLORREF C) {
    HDC dc = GetDC(F->Handle());
    HBRUSH b = CreateSolidBrush(C);
    RECT r{0, 0, F->ClientWidth(), F->ClientHeight()};
    FillRect(dc, &r, b);
    DeleteObject(b);
    ReleaseDC(F->Handle(), dc);
  }
  TSystemVersion SavedVersion;
  std::vector<TColourForm*> Forms;
};

// An update region over part of the caption repaints that part only; the
// whole-window value repaints all of the frame and still not the client.
TEST_F(FramePaint, NcPaintRepaintsOnlyItsUpdateRegion) {
  TColourForm* f = ShowForm();
  ASSERT_TRUE(f->IsCustomFrameActive());
  f->PaintFrameNow();
  FillClient(f, kRed);
  ASSERT_EQ(At(f, 200, 10), kGreen);
  ASSERT_EQ(At(f, 200, 150), kRed);

  f->Colour = kBlue;
  HRGN part = CreateRectRgn(100 + 10, 100 + 2, 100 + 110, 100 + 20);  // screen coordinates
  EXPECT_EQ(SendMessageW(f->Handle(), WM_NCPAINT, reinterpret_cast<WPARAM>(part), 0), 0);
  EXPECT_TRUE(GetRegionData(part, 0, nullptr) > 0) << "the sender keeps its region";
  DeleteObject(part);
  EXPECT_EQ(At(f, 10, 2), kBlue);
  EXPECT_EQ(At(f, 109, 19), kBlue);
  EXPECT_EQ(At(f, 110, 10), kGreen) << "right of the region";
  EXPECT_EQ(At(f, 50, 25), kGreen) << "below the region";
  EXPECT_EQ(At(f, 1, 150), kGreen) << "the left border";
  EXPECT_EQ(At(f, 200, 150), kRed) << "the client area";

  EXPECT_EQ(SendMessageW(f->Handle(), WM_NCPAINT, 1, 0), 0);
  for (POINT p : {POINT{110, 10}, POINT{50, 25}, POINT{1, 150}, POINT{396, 296}})
    EXPECT_EQ(At(f, p.x, p.y), kBlue) << p.x << ", " << p.y;
  EXPECT_EQ(At(f, 200, 150), kRed);
}

// The buffered path copies through its mask on NT and copies the screen
// image around it on 9x; either way an excluded client area keeps its
// pixels, and one not excluded takes the frame image.
TEST_F(FramePaint, BufferedAndDirectPathsKeepTheClientOutWhenAsked) {
  TColourForm* f = ShowForm();
  struct {
    const char* Name;
    DWORD Platform;
    bool Buffered, ExcludeClient;
  } rows[] = {
      {"NT, buffered, client kept out", VER_PLATFORM_WIN32_NT, true, true},
      {"NT, buffered, client painted", VER_PLATFORM_WIN32_NT, true, false},
      {"9x, buffered, client kept out", VER_PLATFORM_WIN32_WINDOWS, true, true},
      {"9x, buffered, client painted", VER_PLATFORM_WIN32_WINDOWS, true, false},
      {"direct, client kept out", VER_PLATFORM_WIN32_NT, false, true},
      {"direct, client painted", VER_PLATFORM_WIN32_NT, false, false},
  };
  COLORREF colours[] = {kGreen, kBlue};
  int n = 0;
  for (auto& r : rows) {
    TSystemVersion v = SavedVersion;
    v.Platform = r.Platform;
    SetSystemVersion(v);
    f->Colour = colours[n++ % 2];
    FillClient(f, kRed);
    f->PaintNonClientRgn(nullptr, r.ExcludeClient, r.Buffered);
    EXPECT_EQ(At(f, 200, 10), f->Colour) << r.Name << ": caption";
    EXPECT_EQ(At(f, 398, 150), f->Colour) << r.Name << ": right border";
    EXPECT_EQ(At(f, 3, 30), r.ExcludeClient ? kRed : f->Colour) << r.Name << ": first client pixel";
    EXPECT_EQ(At(f, 200, 150), r.ExcludeClient ? kRed : f->Colour) << r.Name << ": client";
  }
}

// The window region limits frame painting, on the window and on any DC
// clipped by ClipToRegion.
TEST_F(FramePaint, WindowRegionClipsFramePainting) {
  TColourForm* f = MakeForm();
  f->Region = RECT{50, 0, 400, 300};
  f->SetVisible(true);
  Pump();
  f->ApplyWindowRegion(true);
  Pump();
  const COLORREF beside = At(f, 10, 10);
  ASSERT_NE(beside, kGreen) << "the screen under the cut-off part";
  f->Colour = kBlue;
  f->PaintFrameNow();
  EXPECT_EQ(At(f, 60, 10), kBlue);
  EXPECT_EQ(At(f, 10, 10), beside) << "outside the region";

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 300);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 400, 300};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const int saved = SaveDC(dc);
  f->ClipToRegion(dc);
  f->PaintNonClient(dc, all, false, true);
  RestoreDC(dc, saved);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 255, 255)) << "outside the region";
  EXPECT_EQ(GetPixel(dc, 49, 200), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 50, 200), kBlue);
  EXPECT_EQ(GetPixel(dc, 399, 0), kBlue);

  // Without a window region the DC keeps its own clipping.
  f->Region = RECT{};
  SetWindowRgn(f->Handle(), nullptr, TRUE);
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  IntersectClipRect(dc, 0, 0, 20, 20);
  f->ClipToRegion(dc);
  f->PaintNonClient(dc, all, false, false);
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 10, 10), kBlue);
  EXPECT_EQ(GetPixel(dc, 30, 10), RGB(255, 255, 255));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// A caption button that changes state repaints its own rectangle only.
TEST_F(FramePaint, CaptionButtonRepaintsOnlyItsRectangle) {
  TColourForm* f = ShowForm();
  f->PaintFrameNow();
  f->Colour = kBlue;
  f->CloseButton.SetHot(true);
  EXPECT_EQ(At(f, 370, 6), kBlue);
  EXPECT_EQ(At(f, 394, 25), kBlue);
  EXPECT_EQ(At(f, 369, 10), kGreen) << "left of the button";
  EXPECT_EQ(At(f, 380, 26), kGreen) << "below the button";
  EXPECT_EQ(At(f, 330, 10), kGreen) << "the minimize button";
}

// Activation while the form is being shown: on Windows 6.0 and later the
// platform keeps its activation state (seen once the custom frame goes) but
// paints nothing; the custom frame shows at once with the active look, and
// the window region is set again when the form does not animate.
TEST_F(FramePaint, ActivationWhileShowingKeepsTheCustomFrame) {
  struct {
    const char* Name;
    DWORD Major;
    bool Animation;
    bool RegionAgain;
  } rows[] = {
      {"6.1, no animation", 6, false, true},
      {"6.1, animation", 6, true, false},
      {"5.1", 5, false, false},
  };
  for (auto& r : rows) {
    TSystemVersion v = SavedVersion;
    v.Major = r.Major;
    SetSystemVersion(v);
    TColourForm* f = MakeForm();
    f->HandleNeeded();
    f->ShowAnimation = r.Animation;
    f->NoShowAnimation = true;  // the show itself is not animated here
    const int regions = f->RegionCalls;
    f->Paints = 0;
    f->Probe = f->RegionProbe = true;
    f->SetVisible(true);
    if (r.RegionAgain) {
      EXPECT_FALSE(f->RegionProbe);
      EXPECT_NE(f->RegionProbed, GetSysColor(COLOR_ACTIVECAPTION)) << r.Name << ": the platform painted its caption";
      EXPECT_NE(f->RegionProbed, GetSysColor(COLOR_INACTIVECAPTION)) << r.Name << ": the platform painted its caption";
    }
    EXPECT_FALSE(f->Probe) << r.Name << ": the show paints the frame";
    EXPECT_EQ(f->Probed, kGreen) << r.Name << ": activation painted the custom frame, and only that";
    EXPECT_FALSE(f->InShowingChanged) << r.Name;
    EXPECT_TRUE(f->Active) << r.Name;
    EXPECT_GT(f->Paints, 0) << r.Name;
    // Before any queued message is served.
    EXPECT_EQ(At(f, 200, 10), kGreen) << r.Name << ": caption";
    EXPECT_EQ(At(f, 1, 150), kGreen) << r.Name << ": border";
    EXPECT_EQ(f->RegionCalls > regions, r.RegionAgain) << r.Name;
    Pump();
    if (r.Major >= 6) {
      // The platform knows the window is active: its own frame, once back,
      // has the active caption.
      f->SetCustomFrame(false);
      Pump();
      SendMessageW(f->Handle(), WM_NCPAINT, 1, 0);
      EXPECT_EQ(At(f, 200, 10), GetSysColor(COLOR_ACTIVECAPTION)) << r.Name;
    }
    f->SetVisible(false);
    Pump();
  }
}

// The active look follows every WM_NCACTIVATE, also those that come while
// the platform paints the frame (the skin gone for a moment), so that the
// frame coming back shows how things stand.
TEST_F(FramePaint, ActiveLookFollowsActivationWhileTheFrameIsOff) {
  auto* other = Track(new TColourForm(nullptr));
  other->ShowAnimation = false;
  other->SetBounds(600, 100, 200, 200);
  other->SetVisible(true);
  TColourForm* f = ShowForm();
  f->ByActivation = true;
  SetActiveWindow(f->Handle());
  Pump();
  f->PaintFrameNow();
  ASSERT_EQ(At(f, 200, 10), kGreen);
  f->SetHasSkin(false);
  SetActiveWindow(other->Handle());
  Pump();
  ASSERT_NE(GetActiveWindow(), f->Handle());
  f->SetHasSkin(true);
  Pump();
  EXPECT_FALSE(f->Active);
  EXPECT_EQ(At(f, 200, 10), kBlue) << "the frame came back with the active look of a window that is not";
}

// A frame paint that fails while a hidden, alpha-blended form prints leaves
// the window as it was: still hidden, still layered.
TEST_F(FramePaint, FailedPrintLeavesTheWindowAsItWas) {
  TColourForm* f = MakeForm();
  f->SetAlphaBlend(true);
  f->HandleNeeded();
  ASSERT_FALSE(IsWindowVisible(f->Handle()));
  ASSERT_TRUE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  std::vector<WideString> errors;
  Application->OnException = [&](TObject*, const Exception& E) { errors.push_back(E.Message()); };
  f->ThrowInPaint = true;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 300);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  SendMessageW(f->Handle(), WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT);
  EXPECT_EQ(errors, std::vector<WideString>{u"missing graphic"});
  EXPECT_FALSE(GetWindowLongPtrW(f->Handle(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(f->Handle()));
  EXPECT_TRUE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// The step once the form is built: a failing skin goes to the application's
// exception handler and the form is made anyway, once, for forms built in
// code (at Loaded) and for forms that are never loaded (at their first
// window).
TEST_F(FramePaint, AfterConstructionRunsOnceAndSurvivesABrokenSkin) {
  std::vector<WideString> errors;
  Application->OnException = [&](TObject*, const Exception& E) { errors.push_back(E.Message()); };
  for (bool loaded : {true, false}) {
    errors.clear();
    auto* f = Track(new TColourForm(nullptr));
    f->FailLoad = true;
    if (loaded) {
      f->BeginLoading();
      f->SetBounds(100, 100, 300, 200);
      static_cast<TComponent*>(f)->Loaded();
      EXPECT_TRUE(f->Constructed()) << "loaded";
      EXPECT_FALSE(f->HandleAllocated());
    } else {
      EXPECT_FALSE(f->Constructed());
      f->HandleNeeded();
      EXPECT_TRUE(f->Constructed()) << "at the first window";
    }
    EXPECT_EQ(f->LoadSkinCalls, 1) << loaded;
    ASSERT_EQ(errors.size(), 1u) << loaded;
    EXPECT_EQ(errors[0], u"broken skin");
    f->HandleNeeded();
    f->RecreateWnd();
    EXPECT_EQ(f->LoadSkinCalls, 1) << loaded << ": not again for a new window";
  }
}

// A form made maximized whose window exists before loading ends gets a new
// window, made with the custom frame: the client area starts at the custom
// frame's widths.
TEST_F(FramePaint, MaximizedFormGetsANewWindowOnceBuilt) {
  auto* f = Track(new TColourForm(nullptr));
  f->BeginLoading();
  f->ShowAnimation = false;
  f->SetBounds(100, 100, 300, 200);
  f->HandleNeeded();
  HWND first = f->Handle();
  f->SetFrameWidths(3, 30, 5, 6);
  f->SetHasSkin(true);
  f->SetCustomFrame(true);
  f->SetWindowState(wsMaximized);
  EXPECT_FALSE(f->Constructed());
  static_cast<TComponent*>(f)->Loaded();
  EXPECT_TRUE(f->HandleAllocated());
  EXPECT_NE(f->Handle(), first);
  EXPECT_FALSE(IsWindow(first));
  f->SetVisible(true);
  Pump();
  EXPECT_TRUE(IsZoomed(f->Handle()));
  RECT wr;
  GetWindowRect(f->Handle(), &wr);
  POINT o{0, 0};
  ClientToScreen(f->Handle(), &o);
  EXPECT_EQ(o.x - wr.left, 3);
  EXPECT_EQ(o.y - wr.top, 30);
}

// Caption-button hints show without a hint of the form's own, and moving
// from one button to the next shows the next one's.
TEST_F(FramePaint, CaptionButtonHintsNeedNoFormHint) {
  TColourForm* f = ShowForm();
  ASSERT_TRUE(f->Hint().empty());
  auto shownText = [&]() -> WideString {
    THintWindow* w = Application->HintWindow();
    return w && w->HandleAllocated() && IsWindowVisible(w->Handle()) ? w->Text() : u"";
  };
  struct {
    const char* Name;
    POINT At;  // window coordinates
    const char16_t* Text;
  } steps[] = {
      {"minimize button", {330, 15}, u"Minimize"},
      {"close button", {380, 15}, u"Close"},
      {"caption beside the buttons", {200, 15}, u""},
      {"close button again", {385, 10}, u"Close"},
  };
  for (auto& s : steps) {
    InputMouseMove(100 + s.At.x, 100 + s.At.y);
    Pump();
    AdvanceClock(static_cast<DWORD>(Application->HintPause) + 20);
    Pump();
    EXPECT_EQ(shownText(), WideString(s.Text)) << s.Name;
  }
}

}  // namespace
