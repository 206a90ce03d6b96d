// The windows the start-up reaches through the data module: which login
// dialog each [Login] LoginStyle shows.
#include <gtest/gtest.h>

#include "app/ProgramWindows.h"
#include "app/login/LoginBase.h"
#include "app/ui/DataModule.h"
#include "tests/app/login/DialogKit.h"

namespace {

using logintest::WhenModal;

// Installs the program's window hooks, then drives the login hook once for each style, while a
// callback that runs inside the modal loop notes the form's name and cancels it.
TEST(ProgramWindows, EachLoginStyleShowsItsOwnDialog) {
  logintest::TTestIni ini("[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n");
  InstallProgramWindows();
  ASSERT_TRUE(DMWindows().ExecuteLogin);
  struct Case {
    int Style;
    const char16_t* Dialog;
  } cases[] = {{0, u"frmLogin"}, {1, u"frmLogin2"}, {2, u"frmLogin3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Style);
    WideString shown;
    // Queued before the call, because ExecuteLogin returns only once the dialog has been closed.
    WhenModal([&] {
      ASSERT_NE(LoginForm, nullptr);
      shown = LoginForm->Name();
      LoginForm->SetModalResult(mrCancel);
    });
    EXPECT_FALSE(DMWindows().ExecuteLogin(c.Style, false));
    EXPECT_EQ(shown, c.Dialog);
    // Deleting the form must also clear the global pointer.
    delete LoginForm;
    EXPECT_EQ(LoginForm, nullptr);
  }
  DMWindows() = TDMWindows{};
}

}  // namespace
