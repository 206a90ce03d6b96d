// The real program on an Xvfb with its peers: the first login dialog.
#include <sys/wait.h>

#include "tests/app/run/ProgramFixture.h"

namespace {

TEST_F(ProgramTest, ClosingTheFirstDialogEndsTheProgram) {
  ASSERT_TRUE(Start());
  std::string dialog = WaitDialog();
  ASSERT_FALSE(dialog.empty()) << P.Log();
  // The start asked for a newer version before the dialog.
  EXPECT_EQ(Requests("check_update"), 1);
  fotrun::Xdo(Display(), {"windowfocus", "--sync", dialog});
  fotrun::Xdo(Display(), {"key", "Escape"});
  int status = 0;
  ASSERT_TRUE(P.WaitExit(fotrun::Scaled(20000), status)) << P.Log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << P.Log();
  EXPECT_EQ(Requests("login_action"), 0);
}

}  // namespace
