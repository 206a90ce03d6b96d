// What a test does when a peer program it needs is not there.  A peer that is
// installed must run: a failure to start is the test's failure, with the
// peer's log.  A peer that is absent fails the test too, unless the
// environment says FOTARIN_ALLOW_MISSING_PEERS=1: then the test is skipped
// and its suite is written to the file FOTARIN_SKIPPED_PEERS_FILE names, so
// that scripts/test can list what did not run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/peers/Peers.h"

namespace fotpeers {

// The current test's "suite.test" name.
inline std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("?");
}

}  // namespace fotpeers

// Ends the test (from a void function such as SetUp) when Why is not empty:
// skipped where missing peers are allowed, failed everywhere else.
#define FOT_PEER_UNAVAILABLE(Why)                                                                        \
  do {                                                                                                   \
    const std::string fot_why_ = (Why);                                                                  \
    if (!fot_why_.empty()) {                                                                             \
      if (::fotpeers::MissingPeersAllowed()) {                                                           \
        ::fotpeers::NoteSkipped(::fotpeers::CurrentTestName(), fot_why_);                                \
        GTEST_SKIP() << fot_why_ << " (skipped: FOTARIN_ALLOW_MISSING_PEERS=1)";                         \
      }                                                                                                  \
      FAIL() << fot_why_ << ": scripts/setup installs the test peers (FOTARIN_ALLOW_MISSING_PEERS=1 "    \
                            "skips such tests instead)";                                                 \
    }                                                                                                    \
  } while (0)

// The programs (names on PATH, or in /usr/sbin) must be installed.
#define FOT_REQUIRE_PROGRAMS(...) FOT_PEER_UNAVAILABLE(::fotpeers::MissingPrograms({__VA_ARGS__}))
