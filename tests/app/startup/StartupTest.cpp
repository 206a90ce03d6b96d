// The start's reading of its first parameter and the end asked for by
// SIGTERM and SIGINT.
#include <signal.h>

#include <gtest/gtest.h>

#include "app/Startup.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"

TEST(StartupTest, FirstParameterIsALinkOnlyWithTheFullScheme) {
  struct Case {
    const char16_t* Param;
    bool Link;
  } cases[] = {
      {u"ftl://10001/openalbum", true},
      {u"FTL://10001/sendmsg", true},  // the scheme in capitals counts
      {u"Ftl://", true},
      {u"ftl:/10001", false},  // a single slash is no link
      {u"ftl:", false},
      {u"xftl://10001", false},
      {u" ftl://10001", false},
      {u"-StartPanel", false},
      {u"-Embedding", false},
      {u"", false},
      {u"ｆtl://10001", false},  // a full-width letter is another character
  };
  for (const Case& c : cases) EXPECT_EQ(IsFtlLinkParam(c.Param), c.Link) << WideToUtf8(c.Param);
}

class StopSignalsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Application) new TApplication(nullptr);
  }
  void TearDown() override {
    TStopSignals::Uninstall();
    delete Application;
  }
  // Runs the main thread's queue until Done or about five seconds passed.
  static void RunUntil(const bool& Done) {
    for (int i = 0; i < 50 && !Done; ++i) CheckSynchronize(100);
  }
};

TEST_F(StopSignalsTest, FirstSignalRunsTheStopOnTheMainThreadOnce) {
  for (int sig : {SIGTERM, SIGINT}) {
    int calls = 0;
    bool onMain = false, done = false;
    TStopSignals::Install([&] {
      ++calls;
      onMain = IsMainThread();
      done = true;
    });
    // Nothing runs before a signal arrives.
    CheckSynchronize(50);
    EXPECT_EQ(calls, 0);
    raise(sig);
    RunUntil(done);
    EXPECT_EQ(calls, 1) << sig;
    EXPECT_TRUE(onMain) << sig;
    EXPECT_EQ(TStopSignals::Received(), 1);
    TStopSignals::Uninstall();
  }
}

TEST_F(StopSignalsTest, SecondSignalEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stop never gets to run: the main thread is busy when both arrive.
  EXPECT_EXIT(
      {
        TStopSignals::Install([] { std::_Exit(3); });
        raise(SIGTERM);
        raise(SIGTERM);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST_F(StopSignalsTest, WhileTheProgramEndsASignalIsOnlyCounted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ending: the stop is not run again; kept past Uninstall: counted, and
  // the second ends the process.
  EXPECT_EXIT(
      {
        int calls = 0;
        TStopSignals::Install([&] { ++calls; });
        TStopSignals::Ending();
        raise(SIGTERM);
        for (int i = 0; i < 10; ++i) CheckSynchronize(20);
        if (calls != 0 || TStopSignals::Received() != 1) std::_Exit(5);
        TStopSignals::Uninstall(false);
        raise(SIGTERM);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  EXPECT_EXIT(
      {
        TStopSignals::Install([] { std::_Exit(3); });
        TStopSignals::Ending();
        TStopSignals::Uninstall(false);
        raise(SIGTERM);
        if (TStopSignals::Received() != 1) std::_Exit(6);
        // Installed again and restored: the default from before comes back.
        TStopSignals::Install([] { std::_Exit(3); });
        TStopSignals::Uninstall();
        raise(SIGTERM);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(StopSignalsTest, UninstallRestoresTheDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TStopSignals::Install([] { std::_Exit(3); });
        TStopSignals::Uninstall();
        raise(SIGTERM);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}
