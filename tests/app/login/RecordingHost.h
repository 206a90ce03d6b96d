// The shell around the login manager, recording what it was asked.
#pragma once

#include <string>
#include <vector>

#include "app/login/ShellHost.h"
#include "platform/rtl/StrUtils.h"

// Takes the place of the shell that the login manager calls and keeps a trace for the tests. Most
// requests become a line of text in Calls, in the order they came; the texts of balloons and boxes
// go to Messages too, and Confirm writes only to Questions. The answers come from fields that a
// test sets beforehand. Nothing here empties the lists, so a test clears them itself between
// steps.
class TRecordingHost : public IShellHost {
public:
  void StartConnectingAnimation() override { Calls.push_back("animate"); }
  void UpdateTrayIcon() override { Calls.push_back("trayicon"); }
  void RefreshTrayIcon() override {}
  void ShowTrayBalloon(const WideString& Title, const WideString& Text, uint32_t TimeoutMs, uint8_t Kind) override {
    // Title 提示, text 网络故障, 5000 and kind 3 give "balloon 提示: 网络故障 5000 3"; tests compare the whole
    // line.
    Calls.push_back("balloon " + WideToUtf8(Title) + ": " + WideToUtf8(Text) + " " + std::to_string(TimeoutMs) + " " +
                    std::to_string(Kind));
    Messages.push_back(Text);
  }
  void ShowMainWindow() override { Calls.push_back("showmain"); }
  void OpenNextMessage() override { Calls.push_back("nextmessage"); }
  void CheckAutoAway() override { Calls.push_back("checkaway"); }
  void AutoWake() override { Calls.push_back("wake"); }
  void SetAutoAway() override { Calls.push_back("away"); }
  void BuildAwayMenu() override { Calls.push_back("awaymenu"); }
  bool LoginFormVisible() override { return LoginVisible; }
  void BringLoginFormToFront() override { Calls.push_back("loginfront"); }
  void ShowMessageBox(const WideString& Text, uint8_t Kind) override {
    Calls.push_back("box " + std::to_string(Kind) + ": " + WideToUtf8(Text));
    Messages.push_back(Text);
  }
  bool Confirm(const WideString& Text) override {
    Questions.push_back(Text);
    return ConfirmAnswer;
  }
  bool ShowUpdateNotice(const WideString& Version, uint8_t Mode, const WideString& WhatsNew) override {
    Calls.push_back("update " + WideToUtf8(Version) + " " + std::to_string(Mode) + " " + WideToUtf8(WhatsNew));
    return UpdateAnswer;
  }
  void Login(bool ShowUI, bool ByAuto) override {
    // Gives "login ui" or "login silent", with " auto" added when ByAuto is set.
    Calls.push_back(std::string("login ") + (ShowUI ? "ui" : "silent") + (ByAuto ? " auto" : ""));
    ++Logins;
    // Runs after the count and the trace, so the hook sees this login included. Calling an empty
    // std::function would throw.
    if (OnLogin) OnLogin(ShowUI, ByAuto);
  }
  void UpdateMainLayout() override {}
  void SetMainEdgeAutoHide(bool) override {}
  TCustomForm* DebugConsole() override { return nullptr; }

  bool LoginVisible = false;
  bool ConfirmAnswer = true;
  bool UpdateAnswer = false;
  int Logins = 0;
  std::function<void(bool, bool)> OnLogin;
  std::vector<std::string> Calls;
  std::vector<WideString> Messages;
  std::vector<WideString> Questions;
};
