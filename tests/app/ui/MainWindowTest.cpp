// The main window on the headless screen: where it opens from [MainForm],
// the compact layout and back, the name box giving up room, the close
// button's question, what it writes back, and the commands of windows that
// are not built yet.
#include <gtest/gtest.h>

#include <functional>

#include "JabberCore/JabberSysCfg.h"
#include "Pub/IniFunc.h"
#include "app/WebCommands.h"
#include "app/ui/CloseFormHint.h"
#include "app/ui/MainForm.h"
#include "platform/win/DragDrop.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/app/ui/BoxKit.h"
#include "tests/peers/Peers.h"

using fttest::OutPath;
using fttest::Pump;

namespace {

// Tests call Use before Open, because the form takes its place and layout from the global
// AppConfig, which Use points at a fresh ini file in the test's own folder. Open shows the form
// and pumps messages, so checks made after it see a laid-out window.
class MainWindow : public ::testing::Test {
protected:
  void Use(const std::string& Ini) {
    fotpeers::WriteFile(File, Ini);
    AppConfig.Init(FromSysPath(File), u"Settings");
  }
  TMainForm* Open() {
    auto* f = new TMainForm(nullptr);
    f->Show();
    Pump();
    return f;
  }
  // Frees the form of a test that did not delete it itself or stopped early at a failed ASSERT;
  // deleting null is harmless. MainForm needs no reset here because destroying the form clears it,
  // but SysCfg is a plain pointer and would dangle into the next test.
  void TearDown() override {
    delete MainForm;
    delete SysCfg;
    SysCfg = nullptr;
  }
  static TRect Work() { return Screen->WorkAreaRect(); }
  fotpeers::TempDir Dir;
  // Dir has to stay declared above File, since this initializer already uses it and members are
  // built in declaration order.
  std::string File = Dir.File("Fotarin.ini");
};

// Each row is a whole run of ini text, open, checks and delete. An empty Bounds means different
// things by state: a maximized row skips the bounds checks, while a normal row must come up
// centred at the design width.
TEST_F(MainWindow, WhereItOpens) {
  struct {
    const char* Name;
    std::string Ini;
    TWindowState State;
    TRect Bounds;  // in the normal state; empty: centred at the design size
  } rows[] = {
      {"first start", "", wsMaximized, {}},
      {"maximized", "[MainForm]\nWindowState=2\n", wsMaximized, {}},
      {"minimized opens normal", "[MainForm]\nWindowState=1\nLeft=50\nTop=40\nWidth=700\nHeight=500\n", wsNormal,
       Bounds(50, 40, 700, 500)},
      {"normal", "[MainForm]\nWindowState=0\nLeft=60\nTop=30\nWidth=720\nHeight=520\n", wsNormal,
       Bounds(60, 30, 720, 520)},
      {"normal without a size", "[MainForm]\nWindowState=0\nLeft=60\nTop=30\n", wsNormal, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    Use(r.Ini);
    TMainForm* f = Open();
    EXPECT_EQ(f->WindowState(), r.State);
    EXPECT_EQ(f->Caption(), u"Snapora2009");
    // The rows that save both place and size must get exactly those bounds back, even the one
    // saved as minimized, which opens normal at 50, 40 with 700 by 500.
    if (r.State == wsNormal && !r.Bounds.IsEmpty()) {
      EXPECT_EQ(f->BoundsRect(), r.Bounds);
    } else if (r.State == wsNormal) {
      EXPECT_EQ(f->ClientWidth(), 869);
      // Half of the spare width goes to the left: in a work area 1280 wide starting at 0, a window
      // 900 wide would stand at (1280 - 900) / 2 = 190.
      EXPECT_EQ(f->Left(), Work().Left + (Work().Width() - f->Width()) / 2) << "centred";
    }
    EXPECT_EQ(f->LayoutMode, lmFull);
    // One row is enough for the picture and for the checks of the page area.
    if (std::string(r.Name) == "normal") {
      RECT w;
      GetWindowRect(f->Handle(), &w);
      ASSERT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("app-ui-mainform.png"), &w));
      EXPECT_TRUE(f->WebFrame->Visible()) << "the page area shows in the full layout";
      EXPECT_TRUE(f->HomePage->Shown) << "the home page loads on the first show";
    }
    delete f;
    EXPECT_EQ(MainForm, nullptr) << "freed once; the global goes with it";
  }
}

// Goes to the compact layout and back in one window, because the return must restore bounds that
// the form remembered itself, not ones read again from the ini file.
TEST_F(MainWindow, CompactAndBack) {
  Use("[MainForm]\nWindowState=0\nLeft=100\nTop=50\nWidth=700\nHeight=500\n");
  TMainForm* f = Open();
  const TRect full = f->BoundsRect();
  f->SetLayout(lmCompact);
  Pump();
  EXPECT_EQ(f->GetLayoutMode(), lmCompact);
  EXPECT_TRUE(f->IsPageAreaHidden());
  EXPECT_FALSE(f->WebFrame->Visible());
  // As narrow as it may be, the bar filling it.
  EXPECT_EQ(f->ClientWidth(), std::max(196, f->Constraints().MinWidth - (f->Width() - f->ClientWidth())));
  // The bar, from its left edge and with the right border added, must use up the client width
  // exactly, so no strip of the hidden page area is left over.
  EXPECT_EQ(f->ShortCutPages->Left() + f->ShortCutPages->Width() + f->RightBorder(), f->ClientWidth());
  // The window starts at 100 and is 700 wide, so its right edge is at 800; narrowing has to move
  // Left and keep that sum.
  EXPECT_EQ(f->Left() + f->Width(), full.Right) << "the right edge stays";
  EXPECT_EQ(f->ExtraButton.Hint, u"展开");
  RECT w;
  GetWindowRect(f->Handle(), &w);
  ASSERT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("app-ui-mainform-compact.png"), &w));
  f->SetLayout(lmFull);
  Pump();
  EXPECT_EQ(f->BoundsRect(), full) << "the exact earlier bounds";
  EXPECT_EQ(f->GetLayoutMode(), lmFull);
  EXPECT_TRUE(f->WebFrame->Visible());
  EXPECT_EQ(f->ExtraButton.Hint, u"收缩");
}

// A window that starts compact has no earlier full bounds to return to, so its first widening must
// work out a size.
TEST_F(MainWindow, FirstWideningFromACompactStart) {
  // Narrow enough for the bar to fill it: it opens compact.
  Use("[MainForm]\nWindowState=0\nLeft=600\nTop=50\nWidth=260\nHeight=500\nShortCutWidth=250\n");
  TMainForm* f = Open();
  ASSERT_EQ(f->GetLayoutMode(), lmCompact);
  const int right = f->Left() + f->Width();
  f->SetLayout(lmFull);
  Pump();
  // The bar and its border get 400 more for the page, unless the client height is larger. With a
  // bar ending at 250 and a border of 4 that is 654, more than a window 500 high can have as
  // client height. The terms are read after the layout change, so they are the final ones.
  const int want = std::max(f->ShortCutPages->Left() + f->ShortCutPages->Width() + f->RightBorder() + 400,
                            f->ClientHeight());
  EXPECT_EQ(f->ClientWidth(), want);
  EXPECT_EQ(f->Left() + f->Width(), right) << "it grows to the left";
  EXPECT_EQ(f->GetLayoutMode(), lmFull);
}

// The widths are measured first with ample room and the rows are derived from them, so the test
// does not depend on the font's metrics.
TEST_F(MainWindow, NameBoxGivesUpTheDescriptionFirst) {
  Use("[MainForm]\nWindowState=0\nLeft=60\nTop=30\nWidth=720\nHeight=520\n");
  TMainForm* f = Open();
  f->HeaderNick = u"演示用户";
  f->HeaderDesc = u"今天天气很好";
  f->HeaderStatus = u"在线";
  // The widths with all the room there is.
  f->UserInforShape->SetWidth(1000);
  f->LayoutHeader();
  const int nick = f->NickWidth, desc = f->DescWidth, status = f->StatusWidth;
  ASSERT_GT(nick, 0);
  ASSERT_GT(desc, 0);
  const int natural = nick + desc + status + TMainForm::ArrowWidth;
  EXPECT_EQ(f->lbUserName->Width(), natural);
  // Missing room comes off the description until it is gone, then off the nick, and never off the
  // status or the arrow. With nick 60, description 80, status 40 and arrow 16 the natural width is
  // 196; the fourth row then has 196 - 80 - 7 = 109, which leaves 109 - 40 - 16 = 53 for the nick.
  // In the last row even the status and arrow do not fit, and the label stays 5 wider than the
  // room.
  struct {
    int Room;
    int Nick, Desc;
  } rows[] = {
      {natural, nick, desc},
      {natural - 10, nick, desc - 10},
      {natural - desc, nick, 0},
      {natural - desc - 7, nick - 7, 0},
      {status + TMainForm::ArrowWidth - 5, 0, 0},
  };
  for (const auto& r : rows) {
    // Room counts from the label's left edge to the shape's right edge, so the gap between the two
    // left edges is added: with the label at 60 and the shape at 50, a room of 186 needs a shape
    // 196 wide.
    f->UserInforShape->SetWidth(f->lbUserName->Left() + r.Room - f->UserInforShape->Left());
    f->LayoutHeader();
    EXPECT_EQ(f->NickWidth, r.Nick) << r.Room;
    EXPECT_EQ(f->DescWidth, r.Desc) << r.Room;
    EXPECT_EQ(f->StatusWidth, status) << "the status keeps its room";
    EXPECT_EQ(f->lbUserName->Width(), r.Nick + r.Desc + status + TMainForm::ArrowWidth);
  }
}

// The modal close question answered from inside its loop.
void AnswerCloseHint(std::function<void(TdlgCloseFormHint*)> Answer) {
  // The timer callback is a plain function pointer and cannot capture, so the answer waits in
  // static storage.
  static std::function<void(TdlgCloseFormHint*)> pending;
  pending = std::move(Answer);
  // Has to be set before the button is clicked, because that call does not return until the dialog
  // is closed; the dialog's own message loop then delivers the tick.
  SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
    auto* d = dynamic_cast<TdlgCloseFormHint*>(Screen->ActiveForm());
    // A tick that comes before the dialog is the active form does nothing, and the timer tries
    // again.
    if (!d) return;
    // The timer stops and the answer is moved out before it runs, so messages served while the
    // answer works cannot start it a second time.
    KillTimer(nullptr, Id);
    auto a = std::move(pending);
    pending = nullptr;
    a(d);
  });
}

// Every row gets its own SysCfg and form, so a choice remembered in one row cannot leak into the
// next. The cancelled row ticks "never" and picks exit, yet both settings must stay true.
TEST_F(MainWindow, CloseButtonAsksAndRemembers) {
  enum Outcome { Tray, Closed, Stays };
  struct {
    const char* Name;
    bool Hint, OnTray;
    // the dialog: nothing when none is expected; else choose the tray, tick
    // "never", press OK (or Cancel)
    bool Dialog, ChooseTray, Never, Ok;
    Outcome Result;
    bool HintAfter, OnTrayAfter;
  } rows[] = {
      {"no question, to the tray", false, true, false, false, false, false, Tray, false, true},
      {"no question, closes", false, false, false, false, false, false, Closed, false, false},
      {"asked, to the tray, never again", true, false, true, true, true, true, Tray, false, true},
      {"asked, exit", true, true, true, false, false, true, Closed, true, false},
      {"asked, cancelled", true, true, true, false, true, false, Stays, true, true},
  };
  Use("[MainForm]\nWindowState=0\nLeft=60\nTop=30\nWidth=720\nHeight=520\n");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    SysCfg = new TFTSysCfg(nullptr);
    SysCfg->WriteBool(u"generic\\closeformhint", r.Hint);
    SysCfg->WriteBool(u"generic\\closeontray", r.OnTray);
    TMainForm* f = Open();
    bool closed = false, asked = false, checkedTray = false, checkedExit = false;
    WideString exitCaption;
    // OnClose tells a real close from hiding to the tray: the tray rows must leave closed false
    // although the window is no longer visible.
    f->OnClose = [&](TObject*, TCloseAction&) { closed = true; };
    // The answer refers to locals of this round, which is sound because the click below returns
    // only after the dialog is done with them.
    if (r.Dialog)
      AnswerCloseHint([&](TdlgCloseFormHint* d) {
        asked = true;
        checkedTray = d->rbCloseOnTray->Checked();
        checkedExit = d->rbExitSys->Checked();
        exitCaption = d->rbExitSys->Caption();
        RECT w;
        GetWindowRect(d->Handle(), &w);
        fotwin::Headless()->SaveScreenshot(OutPath("app-ui-closeformhint.png"), &w);
        (r.ChooseTray ? d->rbCloseOnTray : d->rbExitSys)->SetChecked(true);
        // Both choices are made before the click, since OK or Cancel ends the dialog and its
        // controls are read then.
        d->chbNeverHint->SetChecked(r.Never);
        (r.Ok ? d->btnOk : d->btnCancel)->Click();
      });
    f->CloseButton.OnClick(f);
    Pump();
    EXPECT_EQ(asked, r.Dialog);
    if (r.Dialog) {
      // The "never again" row starts with the tray setting off, so the exit button must be the one
      // checked before the test changes it.
      EXPECT_EQ(checkedTray, r.OnTray) << "the dialog starts at the saved choice";
      EXPECT_EQ(checkedExit, !r.OnTray);
      EXPECT_EQ(exitCaption, u"关闭 Snapora2009");
    }
    EXPECT_EQ(closed, r.Result == Closed);
    // Visible only after Cancel; going to the tray and closing both take the window off the
    // screen.
    EXPECT_EQ(f->Visible(), r.Result == Stays);
    EXPECT_EQ(SysCfg->ReadBool(u"generic\\closeformhint"), r.HintAfter);
    EXPECT_EQ(SysCfg->ReadBool(u"generic\\closeontray"), r.OnTrayAfter);
    delete f;
    delete SysCfg;
    SysCfg = nullptr;
  }
}

// The form must write its own keys without dropping the two expand lists, which belong to other
// parts of the program but share the section.
TEST_F(MainWindow, ClosingWritesItsPlaceAndKeepsForeignKeys) {
  Use("[MainForm]\nWindowState=0\nLeft=60\nTop=30\nWidth=720\nHeight=520\nShortCutWidth=200\n"
      "AlbumExpandCates=1,3\nRosterExpandGroups=friends\n");
  TMainForm* f = Open();
  f->ShortCutPages->SelectPage(1);
  f->ShortCutPages->SetBarState(bsCollapsed);
  // The new bounds differ from those in the ini text, so the values checked below can only come
  // from the closing window.
  f->SetBounds(80, 40, 700, 510);
  f->Close();
  Pump();
  // ShortCutWidth must be 200 although the bar is collapsed, so the expanded width is what gets
  // saved. A key that was not written reads as "?" and fails its row.
  struct {
    const char16_t* Key;
    const char16_t* Value;
  } rows[] = {
      {u"WindowState", u"0"}, {u"Left", u"80"},          {u"Top", u"40"},
      {u"Width", u"700"},     {u"Height", u"510"},       {u"ShortCutWidth", u"200"},
      {u"ShortCutPage", u"1"}, {u"ShortCutState", u"1"}, {u"MainState", u"0"},
      {u"ShortCutLocked", u"0"}, {u"AlbumExpandCates", u"1,3"}, {u"RosterExpandGroups", u"friends"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(AppConfig.ReadStringIn("MainForm", WideToAnsi(r.Key), "?"), WideToAnsi(r.Value)) << WideToUtf8(r.Key);
  // The first window goes before a second one opens, since both use the MainForm global; TearDown
  // frees the second.
  delete f;
  // The collapsed bar comes back at its width.
  TMainForm* g = Open();
  EXPECT_EQ(g->ShortCutPages->Width(), 200);
  EXPECT_EQ(g->ShortCutPages->GetPage(), 1);
}

TEST_F(MainWindow, CommandsAndInput) {
  Use("[MainForm]\nWindowState=0\nLeft=60\nTop=30\nWidth=720\nHeight=520\n");
  // Commands registered by earlier tests are dropped first, so the two checks after opening prove
  // that this window added them.
  TWebPages::ClearCommands();
  TMainForm* f = Open();
  EXPECT_TRUE(TWebPages::HasCommand(u"PastePix"));
  EXPECT_TRUE(TWebPages::HasCommand(u"relogin"));
  // Ctrl+V and dropped files need the upload windows: each says so once.
  {
    mainui::TBoxes boxes;
    // True means the form took the key itself. Each block has its own box recorder, so the counts
    // do not add up.
    EXPECT_TRUE(f->IsShortCut('V', ssCtrl));
    EXPECT_EQ(boxes.Texts().size(), 1u);
  }
  {
    mainui::TBoxes boxes;
    const WideString file = FromSysPath(Dir.File("a.jpg"));
    fotpeers::WriteFile(Dir.File("a.jpg"), "x");
    // The drop is only posted, so nothing happens until Pump serves it.
    ASSERT_TRUE(fotwin::PostDropFiles(f->Handle(), {file}, POINT{200, 200}));
    Pump();
    EXPECT_EQ(boxes.Texts().size(), 1u);
  }
  // The transfer button shows its pane, and hides it again.
  f->btnTransform->Click();
  EXPECT_TRUE(f->TransformPane->Visible());
  EXPECT_TRUE(f->btnTransform->Down());
  f->btnTransform->Click();
  EXPECT_FALSE(f->TransformPane->Visible());
  delete f;
  EXPECT_FALSE(TWebPages::HasCommand(u"pastepix")) << "the window's commands go with it";
}

}  // namespace
