// The chat text control on the screen: the skin's border, transparency over
// its parent, printing, nothing drawn under a redraw lock; its objects: the
// IncludeOLE window, the verb menu and text with objects between two
// controls through the clipboard.
#include "platform/com/Ole.h"
#include "FTControl/ZNWinSubClass.h"
#include "platform/vcl/Menus.h"
#include "platform/win/Clipboard.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/im/RichEdit2Harness.h"
#include "tests/platform/win/richedit/TestOleObject.h"

namespace {

// Puts TRichEdit2 controls into windows on the headless screen and judges them by what comes out:
// pixels on the screen or in a memory context, the scroll position, and the objects and text the
// control reports. The three fixtures share one base and prepare what the controls depend on, a
// skin or OLE, before the base's SetUp, and take it away after the base's TearDown, when the
// controls are gone. A change to a control shows on the screen only after a repaint, so the pixel
// tests call Repaint before they look.
constexpr COLORREF Frame = RGB(200, 0, 200), Green = RGB(0, 160, 0), White = RGB(255, 255, 255);

class RichEdit2Paint : public re2test::TRichEdit2Test {
protected:
  void SetUp() override {
    Skin = std::make_unique<fttest::TSkinFolder>();
    // The colour is written blue first, so $00C800C8 is blue 200, green 0, red 200, the same as
    // Frame.
    Skin->File("RichEdit", "<Item name='RichEdit' BorderColor='$00C800C8'/>");
    ASSERT_TRUE(SkinEngine->LoadSkinFile(u"RichEdit"));
    re2test::TRichEdit2Test::SetUp();
    // A green form tells a see-through control from one that fills itself with white.
    F->SetColor(static_cast<TColor>(Green));
  }
  void TearDown() override {
    re2test::TRichEdit2Test::TearDown();
    Skin.reset();
  }
  static void Repaint(TWinControl* C) {
    // RDW_FRAME brings the border into the repaint, which invalidating the client alone would not,
    // and RDW_UPDATENOW paints before the call returns.
    RedrawWindow(C->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    vcltest::Pump();
  }
  // Pixels of the text's ink (darker than Threshold) in a client rectangle.
  static int Ink(TControl* C, const RECT& R) {
    const TPoint o = C->ClientToScreen(TPoint(0, 0));
    RECT s = R;
    OffsetRect(&s, o.X, o.Y);
    int n = 0;
    // A pixel counts when its red and its blue are both below 100, so white at 255 and the border
    // at 200 are left out.
    for (COLORREF p : fotwin::Headless()->ScreenPixels(s)) n += GetRValue(p) < 100 && GetBValue(p) < 100;
    return n;
  }
  std::unique_ptr<fttest::TSkinFolder> Skin;
};

TEST_F(RichEdit2Paint, TheSkinsBorderAndTransparencyOverTheParent) {
  TRichEdit2* r = Make(20, 20, 200, 100);
  r->SetColor(clWhite);
  r->SetWideText(u"over green");
  Repaint(r);
  EXPECT_EQ(r->BorderColor(), static_cast<TColor>(Frame));
  ASSERT_NE(r->SkinScrollBars(), nullptr);
  EXPECT_NE(GetWindowLongPtrW(r->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  // The outer pixel in the skin's colour, the inner one in the control's.
  struct Edge {
    int X, Y;
    COLORREF Want;
  };
  // Window coordinates of a control 200 by 100: columns 0 and 199 and rows 0 and 99 are the
  // outermost, column 1 and row 98 lie one pixel further in.
  for (const Edge& e : {Edge{0, 50, Frame}, Edge{199, 50, Frame}, Edge{100, 0, Frame}, Edge{100, 99, Frame},
                        Edge{1, 50, White}, Edge{100, 98, White}}) {
    SCOPED_TRACE(std::to_string(e.X) + "," + std::to_string(e.Y));
    EXPECT_EQ(fttest::WindowAt(r, e.X, e.Y), e.Want);
  }
  // Client coordinates, well below and to the right of the one short line of text, so only
  // background can be here.
  EXPECT_EQ(fttest::At(r, 150, 70), White);
  EXPECT_GT(Ink(r, RECT{0, 0, 90, 18}), 20);
  Shot(r, "richedit2_border");

  // Transparent: the parent shows through, the text still drawn; the
  // border has no inner colour.
  r->SetTransparent(true);
  Repaint(r);
  Shot(r, "richedit2_transparent");
  EXPECT_EQ(fttest::At(r, 150, 70), Green);
  EXPECT_EQ(fttest::At(r, 2, 60), Green);
  EXPECT_GT(Ink(r, RECT{0, 0, 90, 18}), 20);
  EXPECT_EQ(fttest::WindowAt(r, 0, 50), Frame);
  EXPECT_NE(fttest::WindowAt(r, 1, 50), White);
}

TEST_F(RichEdit2Paint, PrintingDrawsTheBorderAndTheTextIntoTheContext) {
  TRichEdit2* r = Make(20, 20, 200, 100);
  r->SetColor(clWhite);
  r->SetWideText(u"printed text");
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context, because a new memory context holds a monochrome bitmap and a
  // bitmap compatible with it would have no colours.
  HBITMAP bmp = CreateCompatibleBitmap(screen, 200, 100);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  auto fill = [&](COLORREF C) {
    RECT all{0, 0, 200, 100};
    HBRUSH b = CreateSolidBrush(C);
    FillRect(dc, &all, b);
    DeleteObject(b);
  };
  // Red alone is enough here: yellow and white have 255 and the border 200, so only the text falls
  // below 100. The scan starts at 2 to stay inside the border.
  auto ink = [&] {
    int n = 0;
    for (int y = 2; y < 30; ++y)
      for (int x = 2; x < 120; ++x) n += GetRValue(GetPixel(dc, x, y)) < 100;
    return n;
  };
  // Yellow is neither border, background nor ink, so a pixel that the control did not draw can be
  // told from one it did.
  fill(RGB(255, 255, 0));
  SendMessageW(r->Handle(), WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
  EXPECT_EQ(GetPixel(dc, 0, 50), Frame);
  EXPECT_EQ(GetPixel(dc, 150, 70), White);
  EXPECT_GT(ink(), 20);
  EXPECT_FALSE(r->DoubleBuffered());

  // Hidden and asked to check: nothing.
  r->SetVisible(false);
  fill(RGB(255, 255, 0));
  SendMessageW(r->Handle(), WM_PRINT, reinterpret_cast<WPARAM>(dc),
               PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHECKVISIBLE);
  EXPECT_EQ(GetPixel(dc, 0, 50), RGB(255, 255, 0));
  EXPECT_EQ(ink(), 0);
  // The client alone renders the whole text.
  SendMessageW(r->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // The control is still hidden and the context was plain yellow before this message, so the ink
  // comes from WM_PRINTCLIENT alone, which was not asked to check visibility.
  EXPECT_GT(ink(), 20);
  // The bitmap has to leave the context before it is deleted, since a selected one cannot be
  // freed.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// Locks are counted: two LockRedraw calls need two UnlockRedraw calls. Text and attributes set in
// between are taken at once, only their drawing waits.
TEST_F(RichEdit2Paint, NothingIsPaintedUnderARedrawLock) {
  TRichEdit2* r = Make(20, 20, 200, 100);
  r->SetColor(clWhite);
  Repaint(r);
  const RECT area{3, 0, 120, 40};  // right of the caret
  // The area must start empty, or the zeros checked under the lock would say nothing about it.
  ASSERT_EQ(Ink(r, area), 0);
  r->LockRedraw();
  r->LockRedraw();
  r->SetWideText(u"written while locked\rand more lines\rthree");
  r->SelAttributes()->SetSize(20);
  Repaint(r);
  Shot(r, "richedit2_locked");
  EXPECT_EQ(Ink(r, area), 0);
  r->UnlockRedraw();
  Repaint(r);
  EXPECT_EQ(Ink(r, area), 0) << "still locked once";
  r->UnlockRedraw();
  Repaint(r);
  EXPECT_GT(Ink(r, area), 50);
}

// Works with the program's own skin, which has a scroll bar item, where RichEdit2Paint writes a
// small skin with nothing but a border colour.
class RichEdit2SkinBars : public re2test::TRichEdit2Test {
protected:
  void SetUp() override {
    SkinEngine->SetSkinPath(Utf8ToWide(std::string(FOT_BIN_DIR) + "/Skin"));
    SkinEngine->Clear();
    ASSERT_TRUE(SkinEngine->LoadSkinFile(u"ControlSkin"));
    re2test::TRichEdit2Test::SetUp();
  }
  void TearDown() override {
    re2test::TRichEdit2Test::TearDown();
    // SkinEngine is shared by all tests of the program, so the path and the loaded skin must not
    // stay behind for the next one.
    SkinEngine->SetSkinPath(u"");
    SkinEngine->Clear();
  }
};

TEST_F(RichEdit2SkinBars, TheSkinsScrollBarTakesTheMouse) {
  auto* r = new TRichEdit2(F);
  r->SetParent(F);
  r->SetBounds(10, 10, 200, 100);
  r->SetScrollBars(ssVertical);
  F->DoneShown();
  WideString many;
  // Forty lines are far more than 100 pixels can show, so the vertical bar has somewhere to
  // scroll.
  for (int i = 0; i < 40; ++i) many += u"line " + IntToStr(i) + u"\r";
  r->SetWideText(many);
  vcltest::Pump();
  TSkinScrollBar* bars = r->SkinScrollBars();
  ASSERT_NE(bars, nullptr);
  ASSERT_NE(bars->ScrollBarItem, nullptr) << "the skin's bar item";
  RECT h, v, c, w;
  ASSERT_TRUE(GetScrollBarRects(r->Handle(), h, v, c));
  GetWindowRect(r->Handle(), &w);
  // The rectangles count from the window's corner while the mouse input takes screen coordinates,
  // hence the shift by the window's position.
  OffsetRect(&v, w.left, w.top);
  // Three pixels above the bar's lower end, in the middle of its width, is on the down arrow.
  fotwin::InputMouseMove((v.left + v.right) / 2, v.bottom - 3);
  fotwin::InputMouseButton(0, true);
  vcltest::Pump();
  EXPECT_EQ(bars->Pressed, TSkinScrollBar::seDown);
  fotwin::InputMouseButton(0, false);
  vcltest::Pump();
  EXPECT_EQ(bars->Pressed, TSkinScrollBar::seNone);
  // Lines count from 0, so 1 means that the single press moved the text by one line.
  EXPECT_EQ(SendMessageW(r->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 1);
}

class RichEdit2Objects : public re2test::TRichEdit2Test {
protected:
  void SetUp() override {
    // OLE counts its initialisations per thread, and S_FALSE for a repeated one is a success too;
    // each needs its OleUninitialize.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    re2test::TRichEdit2Test::SetUp();
  }
  void TearDown() override {
    re2test::TRichEdit2Test::TearDown();
    OleUninitialize();
  }
  TRichEdit2* MakeOle(int X = 10, int Y = 10) {
    TRichEdit2* r = Make(X, Y, 300, 120);
    // Switching IncludeOLE makes the window again, so a handle read before this call is no longer
    // the control's.
    r->SetIncludeOLE(true);
    return r;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  static void Insert(TRichEdit2* R, retest::TTestObject* O, LONG Cp) {
    IRichEditOle* ole = GetRichEditOle(R);
    ASSERT_NE(ole, nullptr);
    ASSERT_EQ(retest::InsertObject(ole, O, Cp), S_OK);
  }
};

TEST_F(RichEdit2Objects, TheIncludeOLEWindowHoldsAndClosesItsObjects) {
  TRichEdit2* r = Make();
  EXPECT_EQ(GetRichEditOle(r), nullptr);
  HWND before = r->Handle();
  r->SetIncludeOLE(true);
  EXPECT_NE(r->Handle(), before) << "the window is made again";
  IRichEditOle* ole = GetRichEditOle(r);
  ASSERT_NE(ole, nullptr);
  ComPtr<IRichEditOle> fromWindow;
  // The message hands out a reference of its own, which the ComPtr releases.
  SendMessageW(r->Handle(), EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(fromWindow.PutVoid()));
  EXPECT_EQ(fromWindow.Get(), ole);

  // The control's callback gives the objects their storage.
  r->SetWideText(u"ab");
  ComPtr<retest::TTestObject> one(new retest::TTestObject), two(new retest::TTestObject);
  Insert(r, one.Get(), 1);
  // Position 3 counts the first object: "ab" has become a, object, b, so 3 is the end of the text.
  Insert(r, two.Get(), 3);
  // An object takes one character, U+FFFC. The literal is split because b is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(r->GetWideText(), u"a\xFFFC" u"b\xFFFC");
  EXPECT_EQ(ole->GetObjectCount(), 2);
  r->SetSelStart(1);
  r->SetSelLength(1);
  ComPtr<IOleObject> sel = GetSelectedOleObject(r);
  EXPECT_EQ(sel.Get(), static_cast<IOleObject*>(one.Get()));
  sel = nullptr;

  // Closing leaves the objects in the text; taking them out is Clear's work below.
  r->CloseOleObjects();
  EXPECT_EQ(one->Closes, 1);
  EXPECT_EQ(two->Closes, 1);
  EXPECT_EQ(one->LastSave, static_cast<DWORD>(OLECLOSE_NOSAVE));
  // Clear closes them again and takes them out.
  r->Clear();
  EXPECT_EQ(ole->GetObjectCount(), 0);
  EXPECT_EQ(r->GetWideText(), u"");
  EXPECT_GE(one->Closes, 2);
  // The window going closes what it holds.
  ComPtr<retest::TTestObject> three(new retest::TTestObject);
  Insert(r, three.Get(), 0);
  // The test's own reference keeps the object alive after the control, so its count can still be
  // read.
  delete r;
  EXPECT_GE(three->Closes, 1);
}

TEST_F(RichEdit2Objects, TheVerbMenuOfTheSelectedObject) {
  TRichEdit2* r = MakeOle();
  auto* popup = new TPopupMenu(F);
  r->SetPopupMenu(popup);
  r->SetWideText(u"xy");
  ComPtr<retest::TTestObject> o(new retest::TTestObject), mute(new retest::TTestObject);
  // Only verbs from 0 up that carry the container menu flag reach the menu, so of these five the
  // verbs 0, 1 and 3 become entries 0, 1 and 2.
  o->Offered = {{0, u"打开", OLEVERBATTRIB_ONCONTAINERMENU},
                {-1, u"hidden", OLEVERBATTRIB_ONCONTAINERMENU},
                {1, u"编辑", OLEVERBATTRIB_ONCONTAINERMENU},
                {2, u"not on menus", 0},
                {3, u"播放", OLEVERBATTRIB_ONCONTAINERMENU}};
  Insert(r, o.Get(), 1);
  Insert(r, mute.Get(), 3);

  // Nothing selected: the control's own menu.
  r->SetSelStart(0);
  r->SetSelLength(0);
  EXPECT_EQ(r->GetPopupMenu(), popup);

  r->SetSelStart(1);
  r->SetSelLength(1);
  TPopupMenu* m = r->GetPopupMenu();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m, popup);
  ASSERT_EQ(m->Items()->Count(), 3);
  const char16_t* names[] = {u"打开", u"编辑", u"播放"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m->Items()->Items(i)->Caption(), names[i]);
    EXPECT_EQ(m->Items()->Items(i)->Default(), i == 0);
  }
  EXPECT_EQ(r->GetPopupMenu(), m) << "kept while the object stays selected";

  m->Items()->Items(2)->Click();
  // DoVerb takes a place in the menu, not a verb's number, and -65536 is accepted as well and runs
  // verb 0. The click on entry 2 before it ran verb 3.
  r->DoVerb(-65536);
  r->DoVerb(1);
  EXPECT_EQ(o->Verbs, (std::vector<LONG>{3, 0, 1}));
  EXPECT_EQ(o->VerbParent, r->Handle());
  EXPECT_EQ(o->VerbRect.right - o->VerbRect.left, r->Width());
  EXPECT_NE(o->VerbSite, nullptr);
  // 3 is the number of an offered verb but past the last entry, 2, so it is refused like -1 and
  // 100.
  for (int bad : {3, -1, 100}) {
    SCOPED_TRACE(bad);
    try {
      r->DoVerb(bad);
      ADD_FAILURE() << "no error";
    } catch (const EOleError& e) {
      EXPECT_EQ(e.Message(), u"Invalid Verb");
    }
  }

  // An object without verbs on menus: no menu at all; without the verb
  // menu: the control's.
  r->SetSelStart(3);
  r->SetSelLength(1);
  EXPECT_EQ(r->GetPopupMenu(), nullptr);
  // The selection stays on the object without verbs, so the switch alone brings the control's menu
  // back.
  r->SetAutoVerbMenu(false);
  EXPECT_EQ(r->GetPopupMenu(), popup);
}

TEST_F(RichEdit2Objects, TextWithObjectsGoesBetweenTwoControlsThroughTheClipboard) {
  TRichEdit2* a = MakeOle(10, 10);
  TRichEdit2* b = MakeOle(10, 140);
  // A bitmap on the clipboard pastes as a picture object between text.
  ASSERT_TRUE(OpenClipboard(a->Handle()));
  EmptyClipboard();
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 24, 16);
  ReleaseDC(nullptr, screen);
  // From here on the clipboard owns the bitmap, so the test must not delete it.
  SetClipboardData(CF_BITMAP, bmp);
  CloseClipboard();
  a->SetWideText(u"前后");
  a->SetSelStart(1);
  a->SetSelLength(0);
  ASSERT_TRUE(RichEditCanPaste(a));
  a->PasteFromClipboard();
  ASSERT_EQ(a->GetWideText(), u"前\xFFFC后");
  ASSERT_EQ(GetRichEditOle(a)->GetObjectCount(), 1);

  a->SelectAll();
  a->CopyToClipboard();
  b->SetWideText(u"[]");
  b->SetSelStart(1);
  // An empty selection at 1 puts the paste between the brackets without replacing either.
  b->SetSelLength(0);
  b->PasteFromClipboard();
  EXPECT_EQ(b->GetWideText(), u"[前\xFFFC后]");
  ASSERT_EQ(GetRichEditOle(b)->GetObjectCount(), 1);
  // Its own object, not the source's.
  REOBJECT ra, rb;
  ASSERT_EQ(GetRichEditOle(a)->GetObject(0, &ra, REO_GETOBJ_POLEOBJ), S_OK);
  ASSERT_EQ(GetRichEditOle(b)->GetObject(0, &rb, REO_GETOBJ_POLEOBJ), S_OK);
  EXPECT_NE(ra.poleobj, rb.poleobj);
  // The bracket is at 0 and the first character at 1, so the object is at 2.
  EXPECT_EQ(rb.cp, 2);
  // GetObject added a reference to each object it returned, and the caller gives it back.
  ra.poleobj->Release();
  rb.poleobj->Release();
  // Undone, the paste takes its object with it.
  RichEditUndo(b);
  // One undo takes back the pasted text and object together and leaves the brackets, which were
  // set before.
  EXPECT_EQ(b->GetWideText(), u"[]");
  EXPECT_EQ(GetRichEditOle(b)->GetObjectCount(), 0);
}

}  // namespace
