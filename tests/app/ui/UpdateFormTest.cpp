/*
 * Drives the modal update notice from a timer, since ShowUpdateNotice returns only after an
 * answer. The callback reads the open form into locals and clicks a button; the checks follow once
 * the call is back. A second test sends the system close command to a form shown without a modal
 * loop.
 */
#include <gtest/gtest.h>

#include "app/ui/UpdateForm.h"
#include "tests/FTControl/controls/ControlKit.h"

using fttest::ClickAt;

namespace {

TEST(UpdateNotice, ModesTextsAndAnswers) {
  struct {
    int Mode;
    bool ClickUpdate;
    const char16_t* Info;
    bool CancelEnabled;
  } cases[] = {
      {0, true, u"Snapora 2009 Build 09020101 ", true},
      {0, false, u"Snapora 2009 Build 09020101 ", true},
      {1, true, u"Snapora 2009 Build 09020101\r\n客户端需要升级后才能正常使用。", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    WideString info, memo;
    bool cancelEnabled = true, closeEnabled = true, second = true;
    // Static because the timer callback captures nothing and could not reach a local.
    static std::function<void()> act;
    act = [&] {
      ASSERT_NE(frmUpdate, nullptr);
      info = frmUpdate->lblUpdateInfo->Caption();
      memo = frmUpdate->memWhatsNew->Text();
      cancelEnabled = frmUpdate->btnCancel->Enabled();
      closeEnabled = frmUpdate->CloseButton.Enabled;
      // Called while the first notice is open; it must return false at once.
      second = ShowUpdateNotice(u"x", 0, u"");
      ClickAt(c.ClickUpdate ? frmUpdate->btnUpdate : frmUpdate->btnCancel, 10, 10);
    };
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
      // Stopped before acting, so that the callback runs once although the click may serve more
      // messages.
      KillTimer(nullptr, Id);
      if (act) act();
    });
    EXPECT_EQ(ShowUpdateNotice(u"09020101", c.Mode, u"修正：\n一\r\n二\r三"), c.ClickUpdate);
    // The function holds references to this round's locals and must not outlive them.
    act = nullptr;
    EXPECT_EQ(frmUpdate, nullptr);
    EXPECT_EQ(info, c.Info);
    EXPECT_EQ(memo, u"修正：\r\n一\r\n二\r\n三");
    EXPECT_EQ(cancelEnabled, c.CancelEnabled);
    EXPECT_FALSE(closeEnabled);
    EXPECT_FALSE(second) << "a second notice while one is shown";
  }
}

// The frame's close is ignored when there is no system menu to close by.
TEST(UpdateNotice, SystemCloseNeedsTheSystemMenu) {
  for (TBorderIcons icons : {TBorderIcons(0), TBorderIcons(biSystemMenu)}) {
    auto* f = new TfrmUpdate(Application);
    f->SetBorderIcons(icons);
    f->Show();
    fttest::Pump();
    SendMessageW(f->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    fttest::Pump();
    // Without the system menu the form stays visible; with it the close hides the form.
    EXPECT_EQ(f->Visible(), icons == 0) << icons;
    delete f;
  }
}

}  // namespace
