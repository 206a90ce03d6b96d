// The real program on an Xvfb with its peers, driven by xdotool and window
// names: the test fixture the program's tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/run/ProgramRun.h"
#include "tests/peers/Require.h"
#include "tests/peers/Xvfb.h"

inline constexpr const char* DialogName = "^Snapora登录$";
inline constexpr const char* MainName = "^Snapora2009$";

inline std::string Shot(const std::string& Name) { return std::string(FOT_TEST_OUTPUT) + "/program_" + Name + ".png"; }

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool", "xwd", "convert", "prosody", "prosodyctl");
    ASSERT_TRUE(X.Start({{1280, 1024}})) << X.Log();
    std::string why = Peers.Start();
    ASSERT_EQ(why, "");
    Tree.WriteSettings(Peers, "[Login]\nUserName=demo@fotarin.test\n");
  }

  bool Start(const std::vector<std::string>& Args = {}) { return P.Start(Tree, X.Display(), Home.Path(), Peers.CA.CAFile(), Args); }

  // The dialog's password typed and Return pressed; the main window's id.
  std::string LogIn(const std::string& Password) {
    std::string dialog = fotrun::FindWindow(X.Display(), DialogName, fotrun::Scaled(60000));
    if (dialog.empty()) return "";
    fotrun::TypeText(X.Display(), dialog, Password, true);
    return fotrun::FindWindow(X.Display(), MainName, fotrun::Scaled(60000));
  }

  int Requests(const std::string& Method) {
    std::string log = Peers.Service.Requests();
    int n = 0;
    for (size_t at = log.find("method=" + Method); at != std::string::npos; at = log.find("method=" + Method, at + 1))
      ++n;
    return n;
  }

  fotpeers::Xvfb X;
  fotrun::TRunPeers Peers;
  fotrun::TProgramTree Tree;
  fotpeers::TempDir Home;
  fotrun::TProgram P;
};
