// Skinned forms over skins written by the tests: the padded client area and
// the window image around it, repainting on activation, the form's own
// window part and the named parts of its controls, and the frameless form's
// children painted over its frame.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FTControl/ZNSkinForm.h"
#include "tests/FTControl/TestBmp.h"
#include "FTControl/ZNSkinForm2.h"
#include "Pub/IniFunc.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"
#include "platform/win/drivers/headless/Headless.h"

namespace fs = std::filesystem;
using namespace fotwin;

namespace {

void PumpAll() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The window image: two 40 x 40 states side by side, inactive (0) then
// active (1), each a 10-pixel border round a plain centre.
constexpr COLORREF Border0 = RGB(64, 64, 64), Centre0 = RGB(200, 200, 200);
constexpr COLORREF Border1 = RGB(0, 0, 0), Centre1 = RGB(0, 0, 200);
constexpr COLORREF Yellow = RGB(255, 255, 0), Cyan = RGB(0, 255, 255);
constexpr COLORREF Red = RGB(255, 0, 0), Orange = RGB(255, 128, 0), Green = RGB(0, 255, 0);
constexpr COLORREF Marker = RGB(255, 0, 255);

// Frame widths 4, 20, 4, 4; the part's own colour is yellow.
std::string WindowPart(int States, const std::string& Padding) {
  std::string s = "<Part id='0'><Margins Left='4' Top='20' Right='4' Bottom='4'/>" + Padding + "<Color>$0000FFFF</Color>";
  for (int i = 0; i < States; ++i)
    s += "<State Left='" + std::to_string(40 * i) +
         "' Top='0' Width='40' Height='40'><Margins Left='10' Top='10' Right='10' Bottom='10'/></State>";
  return s + "</Part>";
}

class SkinFormClient : public ::testing::Test {
protected:
  TVirtualClockScope Clock{true};
  void SetUp() override {
    Headless();
    SetSkinPixelsPerInch(96);
    Dir = fs::path(FOT_TEST_OUTPUT) / "skinform-fixtures" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    WriteBmp(Dir / "frame.bmp", 80, 40, [](int x, int y) {
      const int s = x / 40, lx = x % 40;
      const bool border = lx < 10 || lx >= 30 || y < 10 || y >= 30;
      return s ? (border ? Border1 : Centre1) : (border ? Border0 : Centre0);
    });
    SkinEngine->Clear();
    SkinEngine->SetSkinPath(Utf8ToWide(Dir.string()));
    Ini = (fs::path(testing::TempDir()) / ("skinformclient-" + std::to_string(::getpid()) + ".ini")).string();
    fs::remove(Ini);
    SavedConfig = AppConfig;
    AppConfig.Init(Utf8ToWide(Ini), u"Settings");
  }
  void TearDown() override {
    delete Form;
    delete Form2;
    PumpAll();
    AppConfig = SavedConfig;
    SkinEngine->Clear();
  }
  void Skin(const std::string& Item, const std::string& Body) {
    std::ofstream(Dir / (Item + ".xml")) << "<Skin><Item name='" << Item << "'><graphic name='frame.bmp'/>" << Body
                                           << "</Item></Skin>";
  }
  // Client point of the form to the screen.
  COLORREF At(TWinControl* F, int X, int Y) {
    POINT p{X, Y};
    ClientToScreen(F->Handle(), &p);
    return Headless()->ScreenPixel(p.x, p.y);
  }
  void Mark(TWinControl* F, int X, int Y) {
    HDC dc = GetDC(F->Handle());
    HBRUSH b = CreateSolidBrush(Marker);
    RECT r{X - 2, Y - 2, X + 3, Y + 3};
    FillRect(dc, &r, b);
    DeleteObject(b);
    ReleaseDC(F->Handle(), dc);
  }
  TSkinForm* ShowForm() {
    Form = new TSkinForm(nullptr);
    Form->SetBounds(50, 50, 300, 200);
    Form->SetVisible(true);
    PumpAll();
    return Form;
  }
  fs::path Dir;
  std::string Ini;
  TConfig SavedConfig;
  TSkinForm* Form = nullptr;
  TSkinForm2* Form2 = nullptr;
};

// Padding 20: the padded rectangle shows the form's colour, the band round it
// the window image as it stands in the window, borders included.
TEST_F(SkinFormClient, PaddedClientShowsTheWindowImageAround) {
  Skin("SkinForm", WindowPart(2, "<Padding Left='20' Top='20' Right='20' Bottom='20'/>"));
  TSkinForm* f = ShowForm();
  ASSERT_TRUE(f->IsCustomFrameActive());
  ASSERT_TRUE(f->HasClientSkin());
  EXPECT_EQ(f->PaddingLeft, 20);
  EXPECT_EQ(f->Color(), static_cast<TColor>(Yellow)) << "the part's colour";
  ASSERT_EQ(f->ClientWidth(), 292);
  ASSERT_EQ(f->ClientHeight(), 176);
  const COLORREF centre = f->Active ? Centre1 : Centre0, border = f->Active ? Border1 : Border0;
  RECT wr{50, 50, 350, 250};
  Headless()->SaveScreenshot((fs::path(FOT_TEST_OUTPUT) / "skinform-padded.png").string(), &wr);
  struct {
    int X, Y;
    COLORREF Want;
    const char* What;
  } rows[] = {
      {5, 50, border, "window x 9: the image's left border"},
      {7, 50, centre, "window x 11: past the border"},
      {19, 50, centre, "the band left of the padded rectangle"},
      {20, 20, Yellow, "the padded rectangle's first pixel"},
      {146, 88, Yellow, "inside"},
      {271, 155, Yellow, "its last pixel"},
      {272, 100, centre, "the band right of it"},
      {100, 160, centre, "the band under it"},
      {100, 175, border, "window y 195: the image's bottom border"},
  };
  for (auto& r : rows) EXPECT_EQ(At(f, r.X, r.Y), r.Want) << r.What;

  // Skinning the whole client area leaves no padded rectangle.
  f->SetSkinClientArea(true);
  PumpAll();
  EXPECT_EQ(At(f, 146, 88), centre);
  EXPECT_EQ(At(f, 5, 50), border);
}

TEST_F(SkinFormClient, ClientSkinAndPaddedRectangle) {
  Skin("SkinForm", WindowPart(1, ""));
  TSkinForm* f = ShowForm();
  ASSERT_TRUE(f->IsCustomFrameActive());
  struct {
    bool ClientArea;
    TBorderStyle Style;
    int Padding;
    bool HasClientSkin, Whole;
    bool EmptyRect;
  } rows[] = {
      {false, bsSizeable, 0, false, false, false}, {false, bsSizeable, 20, true, false, false},
      {true, bsSizeable, 20, true, true, true},    {false, bsNone, 0, true, true, true},
      {false, bsSizeable, 200, true, false, true},  // nothing is left inside
  };
  for (auto& r : rows) {
    f->SetBorderStyle(r.Style);
    f->SetSkinClientArea(r.ClientArea);
    f->PaddingLeft = f->PaddingTop = f->PaddingRight = f->PaddingBottom = r.Padding;
    PumpAll();
    const std::string what = std::to_string(r.ClientArea) + "/" + std::to_string(r.Style) + "/" + std::to_string(r.Padding);
    EXPECT_EQ(f->HasClientSkin(), r.HasClientSkin) << what;
    EXPECT_EQ(f->SkinsWholeClient(), r.Whole) << what;
    RECT client, window;
    f->GetPaddedRect(false, client);
    f->GetPaddedRect(true, window);
    EXPECT_EQ(IsRectEmpty(&client), r.EmptyRect) << what;
    if (r.EmptyRect) {
      EXPECT_TRUE(IsRectEmpty(&window)) << what;
      continue;
    }
    const int cw = f->ClientWidth(), ch = f->ClientHeight();
    EXPECT_EQ(client.left, r.Padding) << what;
    EXPECT_EQ(client.top, r.Padding) << what;
    EXPECT_EQ(client.right, cw - r.Padding) << what;
    EXPECT_EQ(client.bottom, ch - r.Padding) << what;
    POINT o{0, 0};
    ClientToScreen(f->Handle(), &o);
    RECT wr;
    GetWindowRect(f->Handle(), &wr);
    EXPECT_EQ(window.left, client.left + o.x - wr.left) << what;
    EXPECT_EQ(window.top, client.top + o.y - wr.top) << what;
    EXPECT_EQ(window.right - window.left, client.right - client.left) << what;
  }

  // Painting the frame alone keeps out the client area (window coordinates).
  f->SetBorderStyle(bsSizeable);
  PumpAll();
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 300);
  HGDIOBJ old = SelectObject(mem, bmp);
  ReleaseDC(nullptr, screen);
  const RECT c = ClientRectInWindow(f);
  const RECT inside{c.left, c.top, c.left + 1, c.top + 1}, frame{c.left - 1, c.top, c.left, c.top + 1};
  for (bool exclude : {true, false}) {
    const int saved = SaveDC(mem);
    SelectClipRgn(mem, nullptr);
    f->BeforePaintFrame(mem, exclude);
    EXPECT_EQ(RectVisible(mem, &inside) != FALSE, !exclude);
    EXPECT_TRUE(RectVisible(mem, &frame));
    RestoreDC(mem, saved);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

// Activation changes the image: with two states the band round the padded
// rectangle is repainted at once, the padded rectangle itself is not; with
// one state nothing in the client area changes.
TEST_F(SkinFormClient, ActivationRepaintsTheBandOfTwoStateImages) {
  for (int states : {2, 1}) {
    delete Form;
    Form = nullptr;
    Skin("SkinForm", WindowPart(states, "<Padding Left='20' Top='20' Right='20' Bottom='20'/>"));
    SkinEngine->Clear();
    TSkinForm* f = ShowForm();
    ASSERT_TRUE(f->IsCustomFrameActive());
    for (bool active : {false, true}) {
      Mark(f, 10, 50);
      Mark(f, 100, 80);
      ASSERT_EQ(At(f, 10, 50), Marker);
      SendMessageW(f->Handle(), WM_NCACTIVATE, active, 0);
      EXPECT_EQ(f->Active, active);
      if (states == 2) {
        EXPECT_EQ(At(f, 10, 50), active ? Centre1 : Centre0) << active;
      } else {
        EXPECT_EQ(At(f, 10, 50), Marker) << "one state: no client repaint";
      }
      EXPECT_EQ(At(f, 100, 80), Marker) << "the padded rectangle is left alone";
      EXPECT_EQ(At(f, 2, -2), states == 2 && active ? Border1 : Border0) << "the frame follows " << active;
    }
  }
}

// A form whose name has an item of its own: the window part sizes, colours
// and sets the font of the form; named parts without states go to the
// controls of that name (by id from 7 for the dialog form, by place in the
// list from 7 for the frameless one).
template <class TBase>
class TPartsForm : public TBase {
public:
  TPartsForm() : TBase(nullptr) {
    this->BeginLoading();
    this->SetName(u"frmParts");
    for (const char16_t* n : {u"btnEarly", u"btnLate", u"btnOk", u"lblStates", u"btnCase"}) {
      auto* c = new TGraphicControl(this);
      c->SetName(n);
      c->SetParent(this);
      c->SetBounds(1, 2, 10, 10);
    }
    (new TComponent(this))->SetName(u"tmrTick");
    this->Loaded();
  }
  TControl* Child(const WideString& N) { return dynamic_cast<TControl*>(this->FindComponent(N)); }
};

template <class F>
void CheckParts(F* f, bool ByPlace) {
  EXPECT_EQ(f->SkinItem, SkinEngine->FindItem(u"frmParts"));
  EXPECT_EQ(f->Width(), 420);
  EXPECT_EQ(f->Height(), 330);
  EXPECT_EQ(f->Color(), static_cast<TColor>(Cyan)) << "state 0's colour over the part's own";
  EXPECT_EQ(f->Font()->Name(), u"Tahoma");
  EXPECT_EQ(f->Font()->Size(), 11);
  TControl* ok = f->Child(u"btnOk");
  EXPECT_EQ(ok->Width(), 80);
  EXPECT_EQ(ok->Height(), 25);
  EXPECT_EQ(ok->Anchors(), akRight | akBottom);
  EXPECT_EQ(ok->Left() + ok->Width() + 10, f->ClientWidth());
  EXPECT_EQ(ok->Top() + ok->Height() + 10, f->ClientHeight());
  EXPECT_EQ(f->Child(u"btnCase")->Width(), 75) << "names match in any case";
  EXPECT_EQ(f->Child(u"btnEarly")->Width(), 10) << "before the controls' parts";
  EXPECT_EQ(f->Child(u"lblStates")->Width(), 10) << "a part with states is the control's own skin";
  EXPECT_EQ(f->Child(u"btnLate")->Width(), ByPlace ? 71 : 10) << "id 3 at place 7";
}

TEST_F(SkinFormClient, FormPartAndNamedPartsApplyToTheFormAndItsControls) {
  std::string parts = "<Part id='0' Width='420' Height='330'><Margins Left='4' Top='20' Right='4' Bottom='4'/>"
                      "<Font Name='Tahoma' Size='11'/><Color>$0000FFFF</Color>"
                      "<State><Color>$00FFFF00</Color></State></Part>"
                      "<Part id='1'/><Part id='2' Name='btnEarly' Width='77'/>";
  for (int id = 3; id <= 6; ++id) parts += "<Part id='" + std::to_string(id) + "'/>";
  parts += "<Part id='3' Name='btnLate' Width='71'/>"
           "<Part id='9' Name='btnOk' RelPos='3' X='10' Y='10' Width='80' Height='25'/>"
           "<Part Name='lblStates' Width='72'><State/></Part>"
           "<Part Name='tmrTick' Width='73'/><Part Name='missing' Width='74'/>"
           "<Part Name='BTNCASE' Width='75'/>";
  Skin("frmParts", parts);
  {
    auto* f = new TPartsForm<TSkinForm>();
    Form = f;
    CheckParts(f, false);
  }
  {
    auto* f = new TPartsForm<TSkinForm2>();
    Form2 = f;
    CheckParts(f, true);
  }
}

// The frameless form paints its frame image through the window DC at once
// on activation changes: windowed and opaque children are kept out, the
// other shown children are painted over the image.
class TColourBox : public TGraphicControl {
public:
  TColourBox(TWinControl* P, COLORREF C, int X, int Y, bool Opaque) : TGraphicControl(P), Colour(C) {
    if (Opaque) SetControlStyle(ControlStyle() | csOpaque);
    SetParent(P);
    SetBounds(X, Y, 40, 30);
  }
  COLORREF Colour;
  int Paints = 0;

protected:
  void Paint() override {
    ++Paints;
    HBRUSH b = CreateSolidBrush(Colour);
    RECT r{0, 0, Width(), Height()};
    FillRect(PaintDC(), &r, b);
    DeleteObject(b);
  }
};

class TColourWindow : public TCustomControl {
public:
  TColourWindow(TWinControl* P, COLORREF C, int X, int Y) : TCustomControl(P), Colour(C) {
    SetParent(P);
    SetBounds(X, Y, 40, 30);
  }
  COLORREF Colour;

protected:
  void Paint() override {
    HBRUSH b = CreateSolidBrush(Colour);
    RECT r{0, 0, Width(), Height()};
    FillRect(PaintDC(), &r, b);
    DeleteObject(b);
  }
};

TEST_F(SkinFormClient, FramelessFormPaintsChildrenOverItsFrame) {
  Skin("SkinForm", WindowPart(2, ""));
  Form2 = new TSkinForm2(nullptr);
  TSkinForm2* f = Form2;
  auto* plain = new TColourBox(f, Red, 50, 50, false);
  auto* opaque = new TColourBox(f, Orange, 120, 50, true);
  auto* windowed = new TColourWindow(f, Green, 200, 50);
  auto* hidden = new TColourBox(f, Red, 50, 120, false);
  hidden->SetVisible(false);
  f->SetBounds(50, 50, 300, 200);
  f->SetVisible(true);
  PumpAll();
  ASSERT_TRUE(f->IsCustomFrameActive());
  // A control without a window takes its clicks; the empty form drags.
  EXPECT_EQ(SendMessageW(f->Handle(), WM_NCHITTEST, 0, MAKELONG(50 + 70, 50 + 65)), HTCLIENT);
  EXPECT_EQ(SendMessageW(f->Handle(), WM_NCHITTEST, 0, MAKELONG(50 + 70, 50 + 100)), HTCAPTION);

  // The steps themselves on a memory DC.
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 300, 200);
  HGDIOBJ old = SelectObject(mem, bmp);
  ReleaseDC(nullptr, screen);
  auto visible = [&](TControl* c) {
    RECT r{c->Left() + 1, c->Top() + 1, c->Left() + c->Width() - 1, c->Top() + c->Height() - 1};
    return RectVisible(mem, &r) != FALSE;
  };
  for (bool exclude : {true, false}) {
    const int saved = SaveDC(mem);
    f->BeforePaintFrame(mem, exclude);
    EXPECT_TRUE(visible(plain)) << exclude;
    EXPECT_TRUE(visible(hidden)) << exclude;
    EXPECT_EQ(visible(opaque), !exclude);
    EXPECT_EQ(visible(windowed), !exclude);
    RestoreDC(mem, saved);
  }
  RECT all{0, 0, 300, 200};
  for (bool exclude : {false, true}) {
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(mem, &all, white);
    DeleteObject(white);
    f->AfterPaintFrame(mem, exclude);
    EXPECT_EQ(GetPixel(mem, 70, 65), exclude ? Red : RGB(255, 255, 255)) << exclude;
    EXPECT_EQ(GetPixel(mem, 89, 79), exclude ? Red : RGB(255, 255, 255)) << "its last pixel";
    EXPECT_EQ(GetPixel(mem, 90, 65), RGB(255, 255, 255)) << "clipped to the control";
    EXPECT_EQ(GetPixel(mem, 70, 135), RGB(255, 255, 255)) << "hidden controls are not painted";
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);

  // On the screen, without any message pumped: the frame changes at once.
  for (bool active : {false, true, false}) {
    const int opaquePaints = opaque->Paints;
    SendMessageW(f->Handle(), WM_NCACTIVATE, active, 0);
    EXPECT_EQ(At(f, 30, 150), active ? Centre1 : Centre0) << active;
    EXPECT_EQ(At(f, 2, 150), active ? Border1 : Border0) << active;
    EXPECT_EQ(At(f, 70, 65), Red) << "painted over the new image";
    EXPECT_EQ(At(f, 140, 65), Orange) << "kept out and left as it was";
    EXPECT_EQ(opaque->Paints, opaquePaints);
    EXPECT_EQ(At(f, 220, 65), Green) << "the child window is kept out";
    EXPECT_EQ(At(f, 70, 135), active ? Centre1 : Centre0) << "no hidden control";
  }
  RECT wr{50, 50, 350, 250};
  Headless()->SaveScreenshot((fs::path(FOT_TEST_OUTPUT) / "skinform2-children.png").string(), &wr);
}

// Invalidating the frameless form, and its activation, also invalidate the
// children that show the form's background.
TEST_F(SkinFormClient, FramelessFormInvalidatesParentBackgroundChildren) {
  Skin("SkinForm", WindowPart(2, ""));
  Form2 = new TSkinForm2(nullptr);
  TSkinForm2* f = Form2;
  auto* through = new TColourWindow(f, Green, 20, 40);
  through->SetParentBackground(true);
  auto* own = new TColourWindow(f, Green, 100, 40);
  own->SetParentBackground(false);
  f->SetBounds(50, 50, 300, 200);
  f->SetVisible(true);
  PumpAll();
  ASSERT_TRUE(f->IsCustomFrameActive());
  std::function<void()> actions[] = {[&] { f->Invalidate(); },
                                     [&] { SendMessageW(f->Handle(), WM_NCACTIVATE, FALSE, 0); }};
  for (size_t i = 0; i < std::size(actions); ++i) {
    PumpAll();
    ASSERT_FALSE(GetUpdateRect(through->Handle(), nullptr, FALSE));
    actions[i]();
    EXPECT_TRUE(GetUpdateRect(through->Handle(), nullptr, FALSE)) << i;
    EXPECT_FALSE(GetUpdateRect(own->Handle(), nullptr, FALSE)) << i;
    if (i == 0) {
      EXPECT_TRUE(GetUpdateRect(f->Handle(), nullptr, FALSE));
    }
  }
}

// A form is bound by its name first, then by its skin name; with neither
// item it keeps the system frame.
class TChatForm : public TSkinForm {
public:
  explicit TChatForm(const WideString& ASkinName) : TSkinForm(nullptr) {
    BeginLoading();
    SetName(u"frmChat");
    SetSkinName(ASkinName);
    Loaded();
  }
};

TEST_F(SkinFormClient, BindsByNameThenSkinName) {
  Skin("ChatForm", WindowPart(2, ""));
  for (const char16_t* skin : {u"ChatForm", u"NoSuchForm"}) {
    delete Form;
    Form = new TChatForm(skin);
    Form->SetBounds(50, 50, 300, 200);
    Form->SetVisible(true);
    PumpAll();
    const bool found = WideString(skin) == u"ChatForm";
    EXPECT_EQ(Form->SkinItem, found ? SkinEngine->FindItem(u"ChatForm") : nullptr);
    EXPECT_EQ(Form->HasSkin(), found);
    POINT o{0, 0};
    ClientToScreen(Form->Handle(), &o);
    EXPECT_EQ(o.x, 50 + (found ? 4 : GetSystemMetrics(SM_CXFRAME))) << WideToUtf8(skin);
  }
  Skin("frmChat", WindowPart(1, "<Padding Left='7'/>"));
  delete Form;
  Form = new TChatForm(u"ChatForm");
  EXPECT_EQ(Form->SkinItem, SkinEngine->FindItem(u"frmChat")) << "the form's own item comes first";
  EXPECT_EQ(Form->SkinName, u"frmChat");
  EXPECT_EQ(Form->PaddingLeft, 7);
}

// The window part's transparency is made consistent; a window part without
// content leaves the form as it is but the caption buttons are still bound.
TEST_F(SkinFormClient, WindowPartTransparencyAndEmptyParts) {
  const std::string close = "<Part id='6' RelPos='1' X='2' Y='2' Width='20' Height='16'><State/></Part>";
  Skin("Alpha", "<Part id='0' TransparentMode='alpha' TransparentColor='$00FF00'><Margins Top='20'/></Part>");
  Skin("NoKey", "<Part id='0' TransparentColor='clNone'><Margins Top='20'/></Part>");
  Skin("Mask", "<Part id='0' TransparentColor='$00FF00'><Margins Top='20'/></Part>");
  Skin("Empty", "<Part id='0'/>" + close);
  struct {
    const char16_t* Item;
    uint8_t Mode;
    TSkinColor Key;
  } rows[] = {{u"Alpha", 2, SkinClNone}, {u"NoKey", 0, SkinClNone}, {u"Mask", 1, 0x00FF00}};
  for (auto& r : rows) {
    delete Form;
    Form = new TSkinForm(nullptr);
    Form->SetSkinName(r.Item);
    ASSERT_EQ(Form->SkinItem, SkinEngine->FindItem(r.Item));
    TSkinItemPart* w = Form->SkinItem->FindPart(0);
    EXPECT_EQ(w->TransparentMode, r.Mode) << WideToUtf8(r.Item);
    EXPECT_EQ(w->TransparentColor, r.Key) << WideToUtf8(r.Item);
    EXPECT_EQ(Form->FrameTop, 20);
  }
  delete Form;
  Form = new TSkinForm(nullptr);
  Form->SetColor(clTeal);
  Form->SetSkinName(u"Empty");
  ASSERT_EQ(Form->SkinItem, SkinEngine->FindItem(u"Empty"));
  Form->SetVisible(true);
  PumpAll();
  EXPECT_EQ(Form->Color(), clTeal);
  EXPECT_EQ(Form->PaddingLeft + Form->PaddingTop + Form->PaddingRight + Form->PaddingBottom, 0);
  EXPECT_EQ(Form->FrameTop, Form->SysFrame.Top) << "the system's frame widths";
  EXPECT_EQ(Form->CloseButton.Part, Form->SkinItem->FindPart(6));
  EXPECT_TRUE(Form->CloseButton.Visible);
}

// Switching the frame keeps the client size, or the window size where the
// window part says "KeepingSize"="Window"; the frameless form's client is the
// whole window with the frame on.
TEST_F(SkinFormClient, FrameSwitchKeepsTheClientOrTheWindowSize) {
  const std::string part = "<Part id='0' KeepingSize='%'><Margins Left='4' Top='20' Right='4' Bottom='4'/>"
                           "<State Left='0' Top='0' Width='40' Height='40'/></Part>";
  for (const char* keep : {"Client", "Window"}) {
    std::string p = part;
    p.replace(p.find('%'), 1, keep);
    Skin("SkinForm", p);
    SkinEngine->Clear();
    const bool window = std::string(keep) == "Window";
    for (bool frameless : {false, true}) {
      delete Form;
      delete Form2;
      Form = nullptr, Form2 = nullptr;
      TBaseForm* f;
      if (frameless) f = Form2 = new TSkinForm2(nullptr);
      else f = Form = new TSkinForm(nullptr);
      f->SetBounds(50, 50, 300, 200);
      f->SetVisible(true);
      PumpAll();
      ASSERT_TRUE(f->IsCustomFrameActive());
      EXPECT_EQ(f->KeepWindowSize(), window);
      const std::string what = std::string(keep) + (frameless ? " frameless" : " dialog");
      const int cw = f->ClientWidth(), ch = f->ClientHeight();
      f->SetCustomFrame(false);
      PumpAll();
      ASSERT_FALSE(f->IsCustomFrameActive());
      if (window && !frameless) {
        EXPECT_EQ(f->Width(), 300) << what;
        EXPECT_EQ(f->Height(), 200) << what;
      } else {
        EXPECT_EQ(f->ClientWidth(), cw) << what;
        EXPECT_EQ(f->ClientHeight(), ch) << what;
      }
      f->SetCustomFrame(true);
      PumpAll();
      EXPECT_EQ(f->Width(), 300) << what << ": back";
      EXPECT_EQ(f->Height(), 200) << what << ": back";
      // A new skin with the frame as it was changes no size.
      SendMessageW(f->Handle(), WM_SKINCHANGED, 0, 0);
      EXPECT_EQ(f->Width(), 300) << what;
    }
  }
}

// A skin without a system-menu part: both skinned forms draw the form icon
// in the system-menu button, as the form base's button does.
TEST_F(SkinFormClient, SystemMenuButtonWithoutAPartDrawsTheFormIcon) {
  Skin("SkinForm", WindowPart(2, ""));
  std::vector<uint32_t> red(16 * 16, 0x00FF0000u);
  ICONINFO ii;
  ii.hbmMask = CreateBitmap(16, 16, 1, 1, nullptr);
  ii.hbmColor = CreateBitmap(16, 16, 1, 32, red.data());
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  for (bool frameless : {false, true}) {
    TBaseForm* f;
    if (frameless) f = Form2 = new TSkinForm2(nullptr);
    else f = Form = new TSkinForm(nullptr);
    f->SetBounds(50, 50, 300, 200);
    f->SetVisible(true);
    PumpAll();
    ASSERT_TRUE(f->IsCustomFrameActive());
    ASSERT_EQ(f->SysMenuButton.Part, nullptr);
    ASSERT_TRUE(f->SysMenuButton.Visible);
    SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 300, 200);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    f->PaintNonClient(dc, RECT{0, 0, 300, 200}, false, false);
    const RECT& b = f->SysMenuButton.Bounds;
    EXPECT_EQ(GetPixel(dc, (b.left + b.right) / 2, (b.top + b.bottom) / 2), Red)
        << (frameless ? "frameless" : "dialog");
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    SendMessageW(f->Handle(), WM_SETICON, ICON_SMALL, 0);
  }
  DestroyIcon(icon);
}

// Clearing the engine frees the items and tells every window at once: the
// frame painted while a form binds its new item must not reach the parts of
// the old one through its caption buttons.
TEST_F(SkinFormClient, SkinChangeNeverPaintsThroughTheOldParts) {
  std::string buttons;
  for (int id = 2; id <= 6; ++id)
    buttons += "<Part id='" + std::to_string(id) + "' RelPos='1' X='" + std::to_string(120 - 20 * id) +
               "' Y='2' Width='18' Height='16'><State Left='0' Top='0' Width='18' Height='16'/></Part>";
  // The form's own item: found first, so the frame stays on while it binds.
  Skin("frmSkinned", WindowPart(2, "") + buttons);
  for (bool frameless : {false, true}) {
    TBaseForm* f;
    if (frameless) f = Form2 = new TSkinForm2(nullptr);
    else f = Form = new TSkinForm(nullptr);
    f->SetName(u"frmSkinned");
    f->SetBounds(50, 50, 300, 200);
    f->SetVisible(true);
    PumpAll();
    ASSERT_TRUE(f->IsCustomFrameActive());
    ASSERT_NE(f->CloseButton.Part, nullptr);
    SkinEngine->Clear();
    PumpAll();
    TSkinItem* now = SkinEngine->FindItem(u"frmSkinned");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(f->CloseButton.Part, now->FindPart(6)) << (frameless ? "frameless" : "dialog");
    EXPECT_EQ(f->SysMenuButton.Part, now->FindPart(2)) << (frameless ? "frameless" : "dialog");
  }
}

// A frame image that fails to paint during the erase leaves the caller's DC
// as it came, so the rest of the paint lands where it belongs.
class TFailingSkinForm : public TSkinForm {
public:
  TFailingSkinForm() : TSkinForm(nullptr) {}
  void PaintBackground(HDC DC) override {
    if (Fail) throw Exception(u"no image");
    TSkinForm::PaintBackground(DC);
  }
  bool Fail = false;
};

TEST_F(SkinFormClient, FailedEraseGivesTheDCBack) {
  Skin("SkinForm", WindowPart(2, "<Padding Left='20' Top='20' Right='20' Bottom='20'/>"));
  auto* f = new TFailingSkinForm;
  Form = f;
  f->SetBounds(50, 50, 300, 200);
  f->SetVisible(true);
  PumpAll();
  ASSERT_TRUE(f->HasClientSkin());
  std::vector<WideString> errors;
  Application->OnException = [&](TObject*, const Exception& E) { errors.push_back(E.Message()); };
  f->Fail = true;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 300, 200);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  SendMessageW(f->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  Application->OnException = nullptr;
  POINT org{-1, -1};
  GetWindowOrgEx(dc, &org);
  EXPECT_EQ(errors, std::vector<WideString>{u"no image"});
  EXPECT_EQ(org.x, 0);
  EXPECT_EQ(org.y, 0);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// A shaped window loses its region when the frame goes back to the system's,
// so the system frame is not cut by the skin's corners; it gets it again
// with the frame.
TEST_F(SkinFormClient, ShapeRegionFollowsTheFrameSwitch) {
  Skin("SkinForm", WindowPart(2, "<Shape type='RoundRect' width='30' height='30'/>"));
  for (bool frameless : {false, true}) {
    TBaseForm* f;
    if (frameless) f = Form2 = new TSkinForm2(nullptr);
    else f = Form = new TSkinForm(nullptr);
    f->SetBounds(50, 50, 300, 200);
    f->SetVisible(true);
    PumpAll();
    const char* what = frameless ? "frameless" : "dialog";
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    ASSERT_TRUE(f->IsCustomFrameActive());
    EXPECT_NE(GetWindowRgn(f->Handle(), r), ERROR_REGION) << what;
    f->SetCustomFrame(false);
    PumpAll();
    EXPECT_EQ(GetWindowRgn(f->Handle(), r), ERROR_REGION) << what << ": frame off";
    f->SetCustomFrame(true);
    PumpAll();
    EXPECT_NE(GetWindowRgn(f->Handle(), r), ERROR_REGION) << what << ": frame on again";
    DeleteObject(r);
  }
}

}  // namespace
