// The main window's frames on the headless screen: the shortcut bar's
// states and pages, the page area's one active page and its printing, the
// system-message viewer, the traffic console and the searching hint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "JabberCore/JabberDebug.h"
#include "app/ui/DebugOut.h"
#include "app/ui/ProcessHint.h"
#include "app/ui/ShortCutPages.h"
#include "app/ui/SysMsg.h"
#include "app/ui/Unbuilt.h"
#include "app/ui/WebFrame.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/app/OpenerKit.h"
#include "tests/app/ui/BoxKit.h"

namespace fs = std::filesystem;
using fttest::ClickAt;
using fttest::Key;
using fttest::OutPath;
using fttest::Pump;

namespace {

// A whole-window screenshot of Control's top window.
void Shot(TWinControl* Control, const std::string& Name) {
  // Control may be a child deep inside a form, so its root window is looked up first.
  // GetWindowRect gives screen coordinates, which pick the window out of the headless screen.
  RECT r;
  GetWindowRect(GetAncestor(Control->Handle(), GA_ROOT), &r);
  ASSERT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("app-ui-" + Name + ".png"), &r));
}

class Bar : public ::testing::Test {
protected:
  void SetUp() override {
    F = new fttest::TTestForm(Bounds(40, 40, 400, 500));
    Pages = new TfrmShortCutPages(F);
    Pages->SetParent(F);
    Pages->SetAlign(alLeft);
    F->Done();
  }
  // The bar was created with the form as its owner and is freed with it, so Pages needs no delete
  // of its own.
  void TearDown() override { delete F; }
  fttest::TTestForm* F;
  TfrmShortCutPages* Pages;
};

TEST_F(Bar, StatesAndWidths) {
  int resizes = 0;
  Pages->OnBarResize = [&](TObject*) { ++resizes; };
  EXPECT_EQ(Pages->GetBarState(), bsShown);
  EXPECT_EQ(Pages->GetPage(), 0);
  EXPECT_EQ(Pages->GetPageName(), u"我的相册");
  EXPECT_TRUE(Pages->btnAlbums->Down());
  // Each row: a state asked for, and the width and state it leaves.
  struct Step {
    // The rows run in order on one bar, and each starts from the state and width the row before it
    // left. Moving a row changes what the later ones should give.
    uint8_t State;
    int Width;
    uint8_t Seen;
  } steps[] = {
      {bsShown, 192, bsShown},         // already shown: nothing changes
      {bsHidden, 192, bsHidden},       // hidden keeps the width
      {bsShown, 170, bsShown},         // never collapsed: the default width
      {bsCollapsed, 0, bsCollapsed},   // the width is kept for later
      {bsCollapsed, 0, bsCollapsed},
      {bsShown, 170, bsShown},         // the width before collapsing
  };
  for (const Step& s : steps) {
    Pages->SetBarState(s.State);
    Pump();
    EXPECT_EQ(Pages->Width(), s.Width) << int(s.State);
    EXPECT_EQ(Pages->GetBarState(), s.Seen) << int(s.State);
  }
  // Rows one and five ask for the state the bar already has, which leaves four changes: hidden,
  // shown, collapsed, shown. The bound is a minimum, so further calls do not fail the test.
  EXPECT_GE(resizes, 4) << "every change is announced";
  // A width set by the user is the one that comes back.
  Pages->SetWidth(230);
  // 230 differs from both the starting width of 192 and the default of 170, so getting it back
  // proves that the user's width was remembered.
  Pages->SetBarState(bsCollapsed);
  Pages->SetBarState(bsShown);
  EXPECT_EQ(Pages->Width(), 230);
  Shot(Pages, "shortcut-bar");
}

TEST_F(Bar, PagesAndTabs) {
  std::vector<WideString> announced;
  // The handler asks the bar for its page name, so the new page must already be in place when the
  // event fires.
  Pages->OnPageChange = [&](TObject*) { announced.push_back(Pages->GetPageName()); };
  TControl* albums = Pages->PageFrame(0);
  TControl* roster = Pages->PageFrame(1);
  ASSERT_NE(albums, nullptr);
  ASSERT_NE(roster, nullptr);
  EXPECT_TRUE(albums->Visible());
  EXPECT_FALSE(roster->Visible());
  // The pages lie between the frame's top and the shortcut area.
  EXPECT_EQ(albums->Top(), Pages->imgFrame->Top() + 6);
  // Top plus height meeting the shortcut area exactly means the page neither leaves a gap nor
  // covers the buttons.
  EXPECT_EQ(albums->Top() + albums->Height(), Pages->imgShortCut->Top());
  Pages->SelectPage(0);
  EXPECT_TRUE(announced.empty()) << "the current page again changes nothing";
  // A click at a point of the button goes the way of the mouse, while the later Click() calls the
  // button directly. Both have to end in the same page change.
  ClickAt(Pages->btnRoster, 10, 10);
  EXPECT_EQ(Pages->GetPage(), 1);
  EXPECT_TRUE(roster->Visible());
  EXPECT_FALSE(albums->Visible());
  EXPECT_TRUE(Pages->btnRoster->Down());
  EXPECT_FALSE(Pages->btnAlbums->Down());
  // One click gives exactly one announcement. The count is asserted before the first entry is
  // read.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], u"我的好友");
  // A tab shows a collapsed bar again.
  Pages->SetBarState(bsCollapsed);
  Pages->btnAlbums->Click();
  EXPECT_EQ(Pages->GetBarState(), bsShown);
  EXPECT_EQ(Pages->GetPage(), 0);
  // A page added later is placed like the others and chosen by index.
  auto* extra = new TFrame(Pages);
  // Indexes 0 and 1 belong to the albums and the roster, so the new page gets 2. Adding it does
  // not select it, which is why it stays hidden until SelectPage.
  EXPECT_EQ(Pages->AddPage(u"其他", extra), 2);
  EXPECT_FALSE(extra->Visible());
  Pages->SelectPage(2);
  EXPECT_TRUE(extra->Visible());
  EXPECT_EQ(extra->Top(), albums->Top());
  Pages->SelectPage(7);
  EXPECT_EQ(Pages->GetPage(), 2) << "an index out of range is ignored";
}

TEST_F(Bar, ShortcutsOfMissingWindowsSaySo) {
  int transfers = 0;
  Pages->OnTransferClick = [&](TObject*) { ++transfers; };
  for (TZNSkinButton* b : {Pages->ShortCutBtn1, Pages->ShortCutBtn2, Pages->ShortCutBtn3}) {
    // A new collector for each button, so the texts counted are those of that button alone.
    mainui::TBoxes boxes;
    b->Click();
    const auto texts = boxes.Texts();
    ASSERT_EQ(texts.size(), 1u) << WideToUtf8(b->Caption());
    EXPECT_EQ(texts[0], NotBuiltText);
  }
  mainui::TBoxes boxes;
  // The fourth button has a handler to call, so it raises the event instead of showing the box.
  Pages->ShortCutBtn4->Click();
  EXPECT_EQ(transfers, 1);
  EXPECT_TRUE(boxes.Texts().empty());
}

// A page that records the activation messages it receives.
class TRecordingPage : public TFrame {
public:
  TRecordingPage(TComponent* AOwner, std::vector<std::pair<TRecordingPage*, bool>>& ALog) : TFrame(AOwner), Log(ALog) {}
  // A reference to the fixture's list: the pages write into the same vector, so it also records
  // the order in which different pages were told.
  std::vector<std::pair<TRecordingPage*, bool>>& Log;

protected:
  void WndProc(TMessage& Message) override {
    // True stands for WA_ACTIVE and false for other values, such as WA_INACTIVE. The message is
    // noted before the base class handles it, so anything the base class sets off is recorded
    // after it.
    if (Message.Msg == WM_ACTIVATE) Log.push_back({this, Message.WParam == WA_ACTIVE});
    TFrame::WndProc(Message);
  }
};

class PageArea : public ::testing::Test {
protected:
  void SetUp() override {
    F = new fttest::TTestForm(Bounds(40, 40, 420, 320));
    Area = new TfrmWebFrame(F);
    Area->SetParent(F);
    Area->SetAlign(alClient);
    F->Done();
  }
  void TearDown() override { delete F; }
  // With Client false the frame keeps its default alignment, and the area does not take it for a
  // page.
  TRecordingPage* Add(bool Client = true) {
    auto* p = new TRecordingPage(F, Log);
    // Alignment comes before the parent, because arriving in the area is what triggers the
    // activation and the control must already look like a page by then.
    if (Client) p->SetAlign(alClient);
    p->SetParent(Area);
    return p;
  }
  fttest::TTestForm* F;
  TfrmWebFrame* Area;
  // TearDown deletes the form before this member is destroyed, so pages that are told something
  // while the form goes away still write to a live list.
  std::vector<std::pair<TRecordingPage*, bool>> Log;
};

TEST_F(PageArea, OnePageIsActive) {
  using L = std::vector<std::pair<TRecordingPage*, bool>>;
  TRecordingPage* a = Add();
  EXPECT_EQ(Log, (L{{a, true}}));
  Log.clear();
  TRecordingPage* b = Add();
  EXPECT_EQ(Log, (L{{a, false}, {b, true}})) << "the others first, then the new top page";
  Log.clear();
  TRecordingPage* c = Add();
  // Page a was inactive already and is told again: the other pages are told to deactivate whatever
  // their state.
  EXPECT_EQ(Log, (L{{a, false}, {b, false}, {c, true}}));
  Log.clear();
  // A control that is not a page changes nothing.
  Add(false);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Area->ActivePage(), c);
  // For the top page the answer is the page next below it, b and not the older a. For a page lower
  // down it is the top page c.
  EXPECT_EQ(Area->FindOtherPage(c), b);
  EXPECT_EQ(Area->FindOtherPage(b), c);
  // Removing a page under the top one changes nothing; removing the top
  // page activates the one under it.
  delete a;
  EXPECT_TRUE(Log.empty());
  delete c;
  EXPECT_EQ(Log, (L{{b, true}}));
  Log.clear();
  delete b;
  EXPECT_TRUE(Log.empty()) << "no page left to activate";
  EXPECT_EQ(Area->ActivePage(), nullptr);
}

// A page that paints itself in one colour.
class TColourPage : public TFrame {
public:
  explicit TColourPage(TComponent* AOwner) : TFrame(AOwner) {}

protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(RGB(10, 200, 30));
    Canvas()->FillRect(ClientRect());
  }
};

TEST_F(PageArea, PrintsItselfWhileHidden) {
  auto* page = new TColourPage(F);
  page->SetAlign(alClient);
  page->SetParent(Area);
  Pump();
  // Hidden before printing, so the pixels cannot come from what is on the screen. The page has to
  // paint into the device context it is given.
  Area->SetVisible(false);
  Pump();
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context because a new memory context holds a monochrome bitmap, and a
  // bitmap compatible with that would lose the colour checked below.
  HBITMAP bmp = CreateCompatibleBitmap(screen, Area->Width(), Area->Height());
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  // PRF_CHILDREN is needed since the colour comes from the page, a child of the area, and not from
  // the area itself.
  Area->Perform(WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
  EXPECT_EQ(GetPixel(dc, Area->Width() / 2, Area->Height() / 2), static_cast<COLORREF>(RGB(10, 200, 30)));
  EXPECT_FALSE(IsWindowVisible(Area->Handle())) << "hidden again after printing";
  // A bitmap still selected into a context cannot be deleted, so the old one is selected back
  // first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// The skin part's margins pad the pages.
TEST_F(PageArea, SkinMarginsPadThePages) {
  fttest::TSkinFolder skin;
  skin.Picture("frame.bmp", 20, 20, [](int, int) { return RGB(255, 255, 255); });
  // The four margins all differ, so swapped sides would show in the rectangle below.
  skin.File("MainForm", "<Graphic File='frame.bmp'/><Item Name='MainForm'><Part Id='12'>"
                        "<Margins Left='3' Top='5' Right='7' Bottom='9'/>" + fttest::State(0, 0, 20, 20) +
                        "</Part></Item>");
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"MainForm"));
  TRecordingPage* p = Add();
  Area->Realign();
  // Right and bottom are edges, not sizes: the page starts at 3, 5 and ends 7 before the area's
  // width and 9 before its height.
  EXPECT_EQ(p->BoundsRect(), TRect(3, 5, Area->Width() - 7, Area->Height() - 9));
}

// Builds a reply with Count messages, which the caller has to free. The second message's tag is
// written in capitals to test that case is ignored. Titles and days count from 1, so message 0 is
// dated 2009-01-01; the fixed zero before the day suits counts up to 9.
TXMLTag* Messages(int Count, const WideString& Content = u"内容") {
  auto* r = new TXMLTag(u"Fotarin");
  r->AddBasicTag(u"msg_nums", IntToStr(Count));
  for (int i = 0; i < Count; ++i) {
    TXMLTag* m = r->AddTag(i == 1 ? u"MSG" : u"msg");
    m->AddBasicTag(u"title", u"标题" + IntToStr(i + 1));
    m->AddBasicTag(u"creator", u"管理员");
    m->AddBasicTag(u"created", u"2009-01-0" + IntToStr(i + 1));
    m->AddBasicTag(u"content", Content);
  }
  return r;
}

TEST(SystemMessages, ThreeMessagesTwoNextsAndAClose) {
  std::unique_ptr<TXMLTag> reply(Messages(3));
  // Nothing here deletes the viewer: it has to free itself when the last message is closed.
  auto* v = new TfrmSysMsg(Application, reply.get());
  bool gone = false;
  // After closing, v may point to freed memory, so the end is watched through this flag. That is
  // also why gone is asserted to be false before v is used again.
  v->OnDestroy = [&](TObject*) { gone = true; };
  v->Show();
  Pump();
  EXPECT_EQ(v->MessageCount(), 3) << "names compare ignoring case";
  EXPECT_FALSE(v->CloseButton.Enabled);
  // The frame's close is refused.
  SendMessageW(v->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  ASSERT_FALSE(gone);
  EXPECT_EQ(v->edTitle->Text(), u"标题1");
  EXPECT_EQ(v->edSender->Text(), u"管理员");
  EXPECT_EQ(v->edTime->Text(), u"2009-01-01");
  EXPECT_EQ(v->btnCancel->Caption(), u"下一条");
  Shot(v, "sysmsg");
  ClickAt(v->btnCancel, 10, 10);
  EXPECT_EQ(v->edTitle->Text(), u"标题2");
  EXPECT_EQ(v->btnCancel->Caption(), u"下一条");
  // Escape acts as the button.
  v->edContent->SetFocus();
  Key(VK_ESCAPE);
  ASSERT_FALSE(gone);
  EXPECT_EQ(v->edTitle->Text(), u"标题3");
  // The caption changes on the last message. With three messages two presses move on, and the
  // third press closes the window.
  EXPECT_EQ(v->btnCancel->Caption(), u"关闭");
  ClickAt(v->btnCancel, 10, 10);
  Pump();
  EXPECT_TRUE(gone) << "freed when closed";
}

TEST(SystemMessages, ContentIsPlainText) {
  const WideString rtf = u"{\\rtf1\\ansi {\\b bold} \\par x}";
  std::unique_ptr<TXMLTag> reply(Messages(1, rtf));
  // Without an owner the viewer belongs to the unique_ptr, unlike the one above that frees itself.
  auto v = std::make_unique<TfrmSysMsg>(nullptr, reply.get());
  EXPECT_EQ(v->edContent->GetWideText(), rtf) << "shown as it stands, never read as rich text";
  EXPECT_EQ(v->btnCancel->Caption(), u"关闭");
  // A single message has only index 0, so 5 is brought back to 0.
  v->ShowMessageAt(5);
  EXPECT_EQ(v->MessageIndex(), 0) << "clamped";
}

class Opener : public ::testing::Test {
protected:
  apptest::TOpener Stub{"app-ui-opener"};
  // Each opened link is compared with its own address alone, and the last check wants no log file
  // at all. Both rely on this call taking away what it has read.
  std::string Opened() { return Stub.Opened(); }
};

TEST_F(Opener, LinksInMessagesOpenOnlyOnTheWeb) {
  std::unique_ptr<TXMLTag> reply(Messages(1));
  auto v = std::make_unique<TfrmSysMsg>(nullptr, reply.get());
  // Calling an empty handler would throw, so the test stops here if the viewer did not set one.
  ASSERT_TRUE(v->edContent->OnURLClick);
  struct {
    const char16_t* Url;
    TMouseButton Button;
    bool Opened;
  } rows[] = {
      {u"http://www.example.com/a?b=1", mbLeft, true},
      {u"https://www.example.com/", mbLeft, true},
      {u"http://www.example.com/", mbRight, false},
      {u"file:///etc/passwd", mbLeft, false},
      {u"javascript:alert(1)", mbLeft, false},
  };
  for (const auto& r : rows) {
    v->edContent->OnURLClick(v->edContent, nullptr, CHARRANGE{0, 1}, r.Url, r.Button);
    if (r.Opened) {
      EXPECT_EQ(Opened(), WideToUtf8(r.Url) + "\n");
    }
  }
  // The refused rows come after the opened ones, so a link let through by one of them would have
  // left a new log file.
  EXPECT_FALSE(fs::exists(Stub.Log)) << "no other link reached the opener";
}

TEST(DebugConsole, LinesAreColouredByDirection) {
  auto* d = new TfrmDebugOut(nullptr);
  // The constructor registers the console in the global pointer and connects it to the logger. The
  // Log calls below reach the window through that connection.
  ASSERT_EQ(frmDebugOut, d);
  ASSERT_TRUE(JabberDebug().HasOutput());
  d->Show();
  Pump();
  // The second argument is the direction: 0 comes out with "Send: " in front and 1 with "Recv: ".
  // AddLine adds the text without a prefix.
  JabberDebug().Log(u"<presence/>", 0);
  JabberDebug().Log(u"<message to='a@b'/>", 1);
  d->AddLine(u"connected");
  const WideString text = d->EdtDebug->GetWideText();
  struct {
    const char16_t* Line;
    // A TColor holds blue in its high byte and red in its low one, so 0x008000 is green, 0xFF0000
    // is blue and 0x0000FF is red.
    TColor Colour;
  } rows[] = {
      {u"Send: <presence/>", 0x008000},
      {u"Recv: <message to='a@b'/>", 0xFF0000},
      {u"connected", 0x0000FF},
  };
  for (const auto& r : rows) {
    const size_t at = text.find(r.Line);
    ASSERT_NE(at, WideString::npos) << WideToUtf8(r.Line);
    // Selects one character, the third of the line, so the attributes read back belong to this
    // line and not to its neighbour.
    d->EdtDebug->SetSelStart(static_cast<int>(at) + 2);
    d->EdtDebug->SetSelLength(1);
    EXPECT_EQ(d->EdtDebug->SelAttributes()->Color(), r.Colour) << WideToUtf8(r.Line);
  }
  Shot(d, "debugout");
  // Enter without a session sends nothing and empties the box.
  d->edSendXml->SetText(u"<iq/>");
  d->edSendXml->SetFocus();
  Key(VK_RETURN);
  EXPECT_EQ(d->edSendXml->Text(), u"");
  delete d;
  EXPECT_EQ(frmDebugOut, nullptr);
  EXPECT_FALSE(JabberDebug().HasOutput()) << "the logger's output goes with the console";
}

TEST(ProcessHint, PopupWithDialogFrameCancelledByTheUser) {
  auto* h = new TfrmProcessHint(nullptr);
  // Static because the timer's callback is a plain function pointer, and a lambda that captures
  // cannot become one.
  static TfrmProcessHint* shown;
  shown = h;
  // Set before ShowModal, which does not return until the window is closed. The modal loop
  // delivers the timer message, so the checks and the click run while the hint is open.
  SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
    // Removed first, so the timer does not fire again while the screenshot and the click are under
    // way.
    KillTimer(nullptr, Id);
    Shot(shown, "processhint");
    const LONG_PTR style = GetWindowLongPtrW(shown->Handle(), GWL_STYLE);
    const LONG_PTR ex = GetWindowLongPtrW(shown->Handle(), GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(ex & WS_EX_DLGMODALFRAME);
    // The click ends the modal loop, and ShowModal below then returns mrSearchCancelled. Without
    // it the test would wait there for good.
    ClickAt(shown->ZNButton1, 10, 10);
  });
  EXPECT_EQ(h->ShowModal(), mrSearchCancelled);
  delete h;
}

}  // namespace
