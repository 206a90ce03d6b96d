// The display controls: the zoom steps, the zoomed picture view (fit,
// zoom about the view's centre, panning against the edges), the link label
// reaching the desktop's opener (web addresses only), the trail text and its
// ellipsis, and the skin image's fill modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNExtCtrls.h"
#include "platform/win/shell/ShellApi.h"
#include "platform/win/shell/ShlObj.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;
namespace fs = std::filesystem;

namespace {

TEST(ZoomSteps, Tables) {
  struct Row {
    bool In;
    float Current, Want;
  } rows[] = {{true, 100, 150}, {false, 5, 5},     {true, 5000, 5000}, {true, 160, 200},  {false, 160, 150},
              {true, 62.5f, 70}, {false, 100, 70}, {true, 1, 5},       {false, 9000, 5000}, {true, 9000, 5000},
              {false, 1, 5}};
  for (const Row& r : rows) EXPECT_EQ(NextZoomLevel(r.In, r.Current), r.Want) << r.In << " " << r.Current;
  EXPECT_EQ(ZoomLevelPercent(0), 5);
  EXPECT_EQ(ZoomLevelPercent(17), 5000);
  EXPECT_EQ(ZoomLevelPercent(8), 100);
  EXPECT_EQ(ZoomLevelPercent(180), 80) << "past the table: the index less 100";
  EXPECT_EQ(ZoomLevelIndex(100), 8);
  EXPECT_EQ(ZoomLevelIndex(5000), 17);
  EXPECT_EQ(ZoomLevelIndex(62.4f), 162);
}

class Views : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(Bounds(20, 20, 700, 600));
    F->SetBorderStyle(bsNone);
    F->SetColor(clWhite);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  // A picture whose pixel (x, y) is RGB(x % 256, y % 256, 0).
  static void Gradient(TPicture* P, int W, int H) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(W, H);
    const TPixelRows rows = PixelRowsOf(&b);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = rows.Row(y) + x * 3;
        p[0] = 0;
        p[1] = static_cast<uint8_t>(y % 256);
        p[2] = static_cast<uint8_t>(x % 256);
      }
    P->SetGraphic(&b);
  }
  TZNImage* NewImage(int W, int H) {
    auto* img = new TZNImage(F);
    img->SetParent(F);
    img->SetBounds(0, 0, W, H);
    return img;
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(Views, ZoomToFit) {
  TZNImage* img = NewImage(400, 400);
  F->Done();
  img->ZoomToFit(false);
  EXPECT_EQ(img->Zoom(), 0) << "nothing for a picture without size";
  EXPECT_FALSE(img->IsZoomToFit());
  Gradient(img->Picture(), 200, 100);
  img->ZoomToFit(false);
  EXPECT_EQ(img->Zoom(), 100);
  EXPECT_FALSE(img->IsZoomToFit());
  img->ZoomToFit(true);
  EXPECT_EQ(img->Zoom(), 200);
  EXPECT_TRUE(img->IsZoomToFit());
  EXPECT_EQ(img->ZoomedWidth(), 400);
  EXPECT_FALSE(img->CanScrollHorz());
  // Centred where the client is larger: the picture's first column at x 0,
  // the rows from (400 - 200) / 2.
  img->SetCenter(true);
  Pump();
  EXPECT_EQ(At(img, 10, 99), static_cast<COLORREF>(RGB(255, 255, 255)));
  const COLORREF first = At(img, 0, 100);
  EXPECT_EQ(GetGValue(first), 0);
  EXPECT_LE(GetRValue(first), 1);
  fotwin::Headless()->SaveScreenshot(OutPath("image-fit.png"));
}

TEST_F(Views, ZoomKeepsTheCentreAndPanningStopsAtTheEdges) {
  TZNImage* img = NewImage(500, 500);
  int scrolls = 0, zooms = 0;
  img->OnScroll = [&](TObject*) { ++scrolls; };
  img->OnZoomChange = [&](TObject*) { ++zooms; };
  F->Done();
  Gradient(img->Picture(), 1000, 1000);
  // From nothing to 100: the picture is centred in the view.
  img->SetZoom(100);
  EXPECT_EQ(zooms, 1);
  EXPECT_EQ(img->MaxScrollX(), 500);
  EXPECT_EQ(img->ScrollX(), 250);
  EXPECT_EQ(img->ScrollY(), 250);
  img->ScrollBy(10, 0);
  img->ScrollBy(-10, 0);
  EXPECT_EQ(scrolls, 2);
  // The screen shows the picture from (250, 250).
  EXPECT_EQ(At(img, 0, 0), static_cast<COLORREF>(RGB(250, 250, 0)));
  img->SetZoom(200);
  EXPECT_EQ(img->ScrollX(), 750);
  EXPECT_EQ(img->ScrollY(), 750);
  TPoint c;
  img->GetViewCenter(c);
  EXPECT_EQ(c, TPoint(1000, 1000)) << "picture point (500, 500) at zoom 200";
  // Scrolling past the end stops at the maximum.
  img->ScrollBy(5000, 0);
  EXPECT_EQ(img->ScrollX(), img->MaxScrollX());
  img->SetZoom(100);
  img->ScrollBy(-1000, -1000);
  ASSERT_EQ(img->ScrollX(), 0);
  // Panning: dragging right would scroll below 0 and stops there; moving
  // back moves the picture at once.
  Press(img, 100, 100);
  EXPECT_TRUE(img->Panning());
  MoveTo(img, 160, 100);
  EXPECT_EQ(img->ScrollX(), 0);
  MoveTo(img, 140, 100);
  EXPECT_EQ(img->ScrollX(), 20);
  MoveTo(img, 100, 60);
  EXPECT_EQ(img->ScrollX(), 60);
  EXPECT_EQ(img->ScrollY(), 40);
  Release();
  EXPECT_FALSE(img->Panning());
  EXPECT_EQ(At(img, 0, 0), static_cast<COLORREF>(RGB(60, 40, 0)));
  // A picture that fits the view does not pan.
  img->SetZoom(10);
  EXPECT_FALSE(img->CanScrollHorz());
  EXPECT_EQ(img->ScrollX(), 0);
  Press(img, 100, 100);
  MoveTo(img, 50, 50);
  Release();
  EXPECT_EQ(img->ScrollX(), 0);
}

TEST_F(Views, ZoomInFromAFittingPictureCentresIt) {
  TZNImage* img = NewImage(500, 500);
  F->Done();
  Gradient(img->Picture(), 1000, 1000);
  img->SetZoom(10);
  img->SetZoom(100);
  EXPECT_EQ(img->ScrollX(), 250);
  EXPECT_EQ(img->ScrollY(), 250);
  // Nothing is drawn while updates are held, all of it again after.
  img->BeginUpdate();
  img->ScrollBy(-250, -250);
  EXPECT_NE(At(img, 0, 0), static_cast<COLORREF>(RGB(0, 0, 0)));
  img->EndUpdate();
  Pump();
  EXPECT_EQ(At(img, 0, 0), static_cast<COLORREF>(RGB(0, 0, 0)));
}

// A stand-in xdg-open first on the PATH that writes its arguments, one a
// line, then their count.
class Links : public Views {
protected:
  void SetUp() override {
    Views::SetUp();
    Bin = Skin.Dir / "bin";
    Log = Skin.Dir / "opened";
    fs::create_directories(Bin);
    std::ofstream(Bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << Log.string()
                                    << ".part\nprintf '%s\\n' \"$#\" >> " << Log.string() << ".part\nmv "
                                    << Log.string() << ".part " << Log.string() << "\n";
    fs::permissions(Bin / "xdg-open", fs::perms::owner_all);
    const char* path = getenv("PATH");
    SavedPath = path ? path : "";
    setenv("PATH", (Bin.string() + ":" + SavedPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", SavedPath.c_str(), 1);
    Views::TearDown();
  }
  // What the stand-in was given, once it ran (a real process).
  std::string Opened() {
    for (int i = 0; i < 500 && !fs::exists(Log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(Log);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(Log);
    return s;
  }
  TZNLabel* NewLabel(const WideString& Caption) {
    auto* l = new TZNLabel(F);
    l->SetParent(F);
    l->SetLeft(10);
    l->SetTop(10);
    l->SetCaption(Caption);
    l->SetIsHyperLink(true);
    return l;
  }
  fs::path Bin, Log;
  std::string SavedPath;
};

TEST_F(Links, ShellOpensWebAddressesOnly) {
  struct Row {
    const char16_t* Verb;
    const char16_t* File;
    bool Opened;
  } rows[] = {
      {u"open", u"http://example.com/a?b=1&c=$(id)", true},
      {nullptr, u"HTTPS://example.com/", true},
      {u"open", u"abc", false},
      {u"open", u"", false},
      {u"open", u"file:///etc/passwd", false},
      {u"open", u"javascript:alert(1)", false},
      {u"open", u"http://", false},
      {u"open", u"http://example.com/ --help", false},
      {u"open", u"http://example.com/\nx", false},
      {u"print", u"http://example.com/", false},
  };
  for (const Row& r : rows) {
    const auto answer = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, r.Verb, r.File, nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_EQ(answer > 32, r.Opened) << WideToUtf8(r.File);
    if (r.Opened) EXPECT_EQ(Opened(), WideToUtf8(r.File) + "\n1\n") << "one argument, as given";
    else EXPECT_FALSE(fotshell::LastError().empty());
  }
  EXPECT_FALSE(fs::exists(Log)) << "no refused link reached the opener";
  // Without xdg-open the open fails and says so.
  setenv("PATH", (Skin.Dir / "nothing").string().c_str(), 1);
  EXPECT_FALSE(OpenHyperLink("http://example.com/", true));
  EXPECT_NE(fotshell::LastError().find(u"xdg-open"), WideString::npos);
  EXPECT_FALSE(OpenHyperLink("", true));
}

TEST_F(Links, ClickedLinkLabelReachesTheShell) {
  TZNLabel* link = NewLabel(u"abc");
  TZNLabel* web = NewLabel(u"Fotarin home");
  web->SetTop(40);
  web->SetHyperLink("https://example.com/home");
  TZNLabel* handled = NewLabel(u"http://example.com/handled");
  handled->SetTop(70);
  int clicks = 0;
  handled->OnClick = [&](TObject*) { ++clicks; };
  F->Done();
  EXPECT_EQ(link->Cursor(), crHandPoint);
  // The caption "abc" is the link: refused, nothing opens.
  ClickAt(link, 3, 5);
  EXPECT_NE(fotshell::LastError().find(u"abc"), WideString::npos);
  // HyperLink wins over the caption.
  ClickAt(web, 3, 5);
  EXPECT_EQ(Opened(), "https://example.com/home\n1\n");
  // An OnClick handler takes the click instead.
  ClickAt(handled, 3, 5);
  EXPECT_EQ(clicks, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(Log));
  // The caption as link: the shell gets it.
  link->SetCaption(u"http://example.com/caption");
  ClickAt(link, 3, 5);
  EXPECT_EQ(Opened(), "http://example.com/caption\n1\n");
}

TEST_F(Links, LinkColoursFollowThePointer) {
  TZNLabel* link = NewLabel(u"WWWW");
  link->Font()->SetSize(16);
  F->Done();
  auto count = [&](COLORREF Want) {
    const TPoint p = link->ClientToScreen(TPoint(0, 0));
    int n = 0;
    for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{p.X, p.Y, p.X + link->Width(), p.Y + link->Height()}))
      n += c == Want;
    return n;
  };
  const COLORREF cold = RGB(0, 0, 153), hot = RGB(204, 0, 0);
  EXPECT_GT(count(cold), 5);
  EXPECT_EQ(count(hot), 0);
  MoveTo(link, 5, 5);
  EXPECT_TRUE(link->MouseInside());
  EXPECT_GT(count(hot), 5);
  // hlCover underlines only under the pointer: more ink than hlNever.
  auto ink = [&] {
    const TPoint p = link->ClientToScreen(TPoint(0, 0));
    int n = 0;
    for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{p.X, p.Y, p.X + link->Width(), p.Y + link->Height()}))
      n += c != RGB(255, 255, 255);
    return n;
  };
  const int underlined = ink();
  fotwin::Headless()->SaveScreenshot(OutPath("label-link-hot.png"));
  MoveTo(link, 400, 400);
  EXPECT_LT(ink(), underlined);
  link->SetUnderLineType(hlNever);
  MoveTo(link, 5, 5);
  EXPECT_GT(count(hot), 5);
  EXPECT_LT(ink(), underlined);
  link->SetUnderLineType(hlAlways);
  MoveTo(link, 400, 400);
  EXPECT_EQ(ink(), underlined) << "always underlined, in the cold colour";
  EXPECT_GT(count(cold), 5);
  fotwin::Headless()->SaveScreenshot(OutPath("label-link.png"));
}

TEST_F(Links, TrailTextEllipsisAndClick) {
  TZNLabel* l = NewLabel(u"A caption much too long for the label");
  l->SetIsHyperLink(false);
  l->SetTrailLabel(u"more");
  l->SetAutoSize(false);
  l->SetBounds(10, 10, 150, 20);
  int clicks = 0, trails = 0;
  l->OnClick = [&](TObject*) { ++clicks; };
  F->Done();
  const int tw = l->TrailExtent().cx;
  ASSERT_GT(tw, 0);
  EXPECT_NE(l->LastDrawFlags() & DT_END_ELLIPSIS, 0u) << "the caption is cut to leave room for the trail";
  // The gap of TrailSpacing before the trail shows no text.
  const int gapLeft = 150 - tw - 10;
  const TPoint gp = l->ClientToScreen(TPoint(gapLeft + 2, 0));
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{gp.X, gp.Y, gp.X + 6, gp.Y + 20}))
    EXPECT_EQ(c, static_cast<COLORREF>(RGB(255, 255, 255)));
  // The trail is drawn in the rightmost trail-width pixels.
  int trailInk = 0;
  const TPoint tp = l->ClientToScreen(TPoint(150 - tw, 0));
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{tp.X, tp.Y, tp.X + tw, tp.Y + 20}))
    trailInk += c != RGB(255, 255, 255);
  EXPECT_GT(trailInk, 5);
  // With OnTrailLabelClick a click on the trail fires only that.
  l->OnTrailLabelClick = [&](TObject*) { ++trails; };
  ClickAt(l, 150 - tw / 2, 10);
  EXPECT_TRUE(l->MouseOverTrail());
  EXPECT_EQ(trails, 1);
  EXPECT_EQ(clicks, 0);
  ClickAt(l, 10, 10);
  EXPECT_FALSE(l->MouseOverTrail());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(trails, 1);
  // A caption that fits gets no ellipsis.
  l->SetCaption(u"Short");
  l->Repaint();
  EXPECT_EQ(l->LastDrawFlags() & DT_END_ELLIPSIS, 0u);
  // Auto size includes the trail and its spacing.
  l->SetAutoSize(true);
  TCanvas c;
  HDC dc = GetDC(nullptr);
  c.SetHandle(dc);
  c.Font()->Assign(l->Font());
  const int cw = c.TextWidth(u"Short");
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(l->Width(), cw + 10 + tw);
  fotwin::Headless()->SaveScreenshot(OutPath("label-trail.png"));
}

TEST_F(Views, SkinImageFillModes) {
  Skin.Picture("pic.bmp", 20, 10, [](int x, int) { return x < 10 ? RGB(255, 0, 0) : RGB(0, 0, 255); });
  Skin.File("Pics", "<Item name='Pics'><graphic name='pic.bmp'/>"
                    "<Part id='0' FillMode='tile'>" + State(0, 0, 20, 10) + "</Part>"
                    "<Part id='1' FillMode='center'>" + State(0, 0, 20, 10) + "</Part>"
                    "<Part id='2' FillMode='stretch'>" + State(0, 0, 20, 10) + "</Part></Item>");
  auto* tile = new TZNSkinImage(F);
  tile->SetParent(F);
  tile->SetBounds(10, 10, 60, 30);
  tile->SetSkin(u"Pics", 0);
  auto* centre = new TZNSkinImage(F);
  centre->SetParent(F);
  centre->SetBounds(100, 10, 60, 30);
  centre->SetSkin(u"Pics", 1);
  auto* sized = new TZNSkinImage(F);
  sized->SetParent(F);
  sized->SetAutoSize(true);
  sized->SetBounds(200, 10, 60, 30);
  sized->SetSkin(u"Pics", 2);
  auto* missing = new TZNSkinImage(F);
  missing->SetParent(F);
  missing->SetBounds(300, 10, 60, 30);
  missing->SetSkin(u"Pics", 9);
  F->Done();
  EXPECT_TRUE(tile->Tile());
  EXPECT_EQ(tile->GetDrawRect(20, 10), Rect(0, 0, 60, 30));
  EXPECT_EQ(At(tile, 55, 25), static_cast<COLORREF>(RGB(0, 0, 255)));
  EXPECT_EQ(At(tile, 45, 25), static_cast<COLORREF>(RGB(255, 0, 0))) << "the picture repeats";
  // Centre: the natural size in the middle, white around it.
  EXPECT_EQ(centre->GetDrawRect(20, 10), Rect(20, 10, 40, 20));
  EXPECT_EQ(At(centre, 25, 15), static_cast<COLORREF>(RGB(255, 0, 0)));
  EXPECT_EQ(At(centre, 5, 5), static_cast<COLORREF>(RGB(255, 255, 255)));
  // Auto size takes the state's size.
  EXPECT_EQ(sized->Width(), 20);
  EXPECT_EQ(sized->Height(), 10);
  EXPECT_TRUE(sized->Stretch());
  // A missing part draws nothing and keeps the size.
  EXPECT_EQ(missing->Part(), nullptr);
  EXPECT_EQ(missing->Width(), 60);
  EXPECT_EQ(At(missing, 30, 15), static_cast<COLORREF>(RGB(255, 255, 255)));
  // Proportional shrinks a larger state keeping its aspect.
  centre->SetProportional(true);
  centre->SetBounds(100, 10, 10, 30);
  EXPECT_EQ(centre->GetDrawRect(20, 10), Rect(0, 12, 10, 17));
  fotwin::Headless()->SaveScreenshot(OutPath("skinimage.png"));
}

}  // namespace
